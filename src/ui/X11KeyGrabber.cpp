/*
 * Turns shortcut bindings into key grabs on the root window and reports presses of them by binding
 * index. bind first drops the old grabs, then translates each binding to a keycode and modifier
 * mask, grabs it and records a problem text where that fails. The native event filter matches
 * incoming presses against the same list, so m_grabs and m_problems must stay index-aligned with
 * the bindings. The NumLock mask read at construction is shared by grabbing, releasing and
 * matching.
 */
#include "X11KeyGrabber.h"

#include "XcbSupport.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QLoggingCategory>

#include <array>

namespace {

constexpr std::uint32_t kKeysymNumLock = 0xff7f;
constexpr std::uint32_t kKeysymF1 = 0xffbe;
constexpr std::uint32_t kKeysymF12 = 0xffc9;
constexpr std::uint8_t kBadAccess = 10;
// The masks that do not change which combination a key press is.
constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;

} // namespace

X11KeyGrabber *X11KeyGrabber::create(QObject *parent)
{
    xcb_connection_t *connection = Xcb::appConnection();
    const xcb_window_t root = Xcb::rootWindow(connection);
    if (connection == nullptr || root == 0) {
        return nullptr;
    }
    return new X11KeyGrabber(connection, root, parent);
}

X11KeyGrabber::X11KeyGrabber(xcb_connection_t *connection, xcb_window_t root, QObject *parent)
    : ShortcutGrabber(parent), m_connection(connection), m_root(root)
{
    // Read before any grab is made: bind, release and the event filter must agree on this mask, or
    // grabs would be left behind and presses not recognised.
    m_numLock = numLockMask();
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Qt's connection is closed after the event loop ends: released while it is still open.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &X11KeyGrabber::release);
}

X11KeyGrabber::~X11KeyGrabber()
{
    // After aboutToQuit has already released the grabs, none is marked held and this sends nothing
    // on the connection.
    release();
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

// Asks the server for the whole keyboard mapping on each call and waits for the reply. Returns 0
// when no key carries the keysym; real keycodes start at 8, so 0 is free to mean none.
xcb_keycode_t X11KeyGrabber::keycodeOf(std::uint32_t keysym) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const Xcb::Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr));
    if (!mapping || mapping->keysyms_per_keycode == 0) {
        return 0;
    }
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // The first keycode that has the keysym in any column: also a letter grabbed with Shift.
    for (int i = 0; i < length; ++i) {
        if (keysyms[i] == keysym) {
            // The mapping is a flat table with one row of keysyms per keycode. With a first
            // keycode of 8 and 7 keysyms per row, index 210 is row 30, hence keycode 38.
            return static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
        }
    }
    return 0;
}

std::uint16_t X11KeyGrabber::numLockMask() const
{
    const xcb_keycode_t numLock = keycodeOf(kKeysymNumLock);
    const Xcb::Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (numLock == 0 || !map) {
        return XCB_MOD_MASK_2; // where NumLock is on nearly every keyboard
    }
    // Eight rows, one per modifier from Shift to Mod5, each perModifier keycodes wide. NumLock's
    // keycode in row 4 gives 1 << 4 = 16, which is Mod2.
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (codes[modifier * perModifier + i] == numLock) {
                return static_cast<std::uint16_t>(1U << static_cast<unsigned>(modifier));
            }
        }
    }
    return XCB_MOD_MASK_2;
}

void X11KeyGrabber::bind(const ShortcutBindings &bindings, const QStringList & /*descriptions*/)
{
    // Must come before m_grabs is overwritten, as the old entries are what release needs to
    // ungrab.
    release();
    // One empty entry per binding, so a binding skipped below keeps its index and is not held.
    m_grabs.assign(static_cast<std::size_t>(bindings.size()), Grab{});
    m_problems = QStringList(bindings.size(), QString());
    const std::array<std::uint16_t, 4> variants{0, kLockMask, m_numLock,
                                                static_cast<std::uint16_t>(kLockMask | m_numLock)};
    for (qsizetype i = 0; i < bindings.size(); ++i) {
        const QKeySequence sequence =
            QKeySequence::fromString(bindings.at(i).keys, QKeySequence::PortableText);
        // Just the first chord of a sequence is used. An empty or unreadable text, or a key
        // without a keysym, ends as keycode 0 and is reported below.
        const auto chord = sequence.isEmpty() ? std::nullopt : x11KeyChord(sequence[0]);
        const xcb_keycode_t keycode = chord ? keycodeOf(chord->keysym) : 0;
        if (keycode == 0) {
            m_problems[i] = tr("This keyboard has no key %1.").arg(bindings.at(i).keys);
            continue;
        }
        // The X server keeps Ctrl+Alt with F1…F12 for switching to a console: no program ever sees them.
        constexpr std::uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        // Both bits must be set, and further modifiers do not matter: Ctrl+Alt+Shift+F1 has mask
        // 0x0d, and 0x0d & 0x0c is 0x0c, so it is refused too.
        if ((chord->modifiers & kCtrlAlt) == kCtrlAlt && chord->keysym >= kKeysymF1 &&
            chord->keysym <= kKeysymF12) {
            m_problems[i] = tr("The X server keeps %1 for switching to a console; choose other keys.")
                                .arg(bindings.at(i).keys);
            qCWarning(lcShortcuts, "%s", qUtf8Printable(m_problems.at(i)));
            continue;
        }
        // A combination grabbed twice is the first binding's: the later one is told so.
        bool duplicate = false;
        // The server accepts a repeated grab from the same client without an error, so duplicates
        // have to be found here. Keycodes are compared, not texts, which also catches two names
        // for one physical key.
        for (qsizetype j = 0; j < i; ++j) {
            const Grab &other = m_grabs.at(static_cast<std::size_t>(j));
            duplicate =
                duplicate || (other.held && other.keycode == keycode && other.modifiers == chord->modifiers);
        }
        if (duplicate) {
            m_problems[i] = tr("%1 is already another shortcut's.").arg(bindings.at(i).keys);
            continue;
        }
        // All four requests are sent before the first answer is awaited, which spares a round trip
        // per variant.
        std::array<xcb_void_cookie_t, 4> cookies{};
        for (std::size_t v = 0; v < variants.size(); ++v) {
            cookies.at(v) = xcb_grab_key_checked(
                m_connection, 1, m_root, static_cast<std::uint16_t>(chord->modifiers | variants.at(v)),
                keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
        bool taken = false;
        for (const xcb_void_cookie_t cookie : cookies) {
            // Each cookie is checked even once one has failed, so that no error is left to surface
            // later in the event queue. The Reply wrapper takes the error.
            const Xcb::Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
            taken = taken || (error && error->error_code == kBadAccess);
        }
        qCDebug(lcShortcuts, "Grabbing %s as keycode %u modifiers %u", qUtf8Printable(bindings.at(i).keys),
                keycode, chord->modifiers);
        Grab &grab = m_grabs.at(static_cast<std::size_t>(i));
        grab.keycode = keycode;
        grab.modifiers = chord->modifiers;
        grab.held = true; // also when partly taken: what was granted is released with the rest
        if (taken) {
            m_problems[i] = tr("Another program already uses %1.").arg(bindings.at(i).keys);
            qCWarning(lcShortcuts, "The shortcut %s is taken by another program",
                      qUtf8Printable(bindings.at(i).keys));
        }
    }
    xcb_flush(m_connection);
    // Sent once after all bindings are done, also when the list is empty and old problems have
    // just gone.
    emit problemsChanged();
}

// Can be called repeatedly: just held entries are ungrabbed, and each is then marked as not held.
// The problem texts stay until the next bind.
void X11KeyGrabber::release()
{
    bool released = false;
    for (Grab &grab : m_grabs) {
        if (!grab.held) {
            continue;
        }
        // The same four variants as in bind. Ungrabbing one that the server had refused has no
        // effect.
        for (const std::uint16_t variant :
             {std::uint16_t{0}, kLockMask, m_numLock, static_cast<std::uint16_t>(kLockMask | m_numLock)}) {
            xcb_ungrab_key(m_connection, grab.keycode, m_root,
                           static_cast<std::uint16_t>(grab.modifiers | variant));
        }
        grab.held = false;
        released = true;
    }
    if (released) {
        xcb_flush(m_connection);
    }
}

QString X11KeyGrabber::problem(int index) const
{
    // An index outside the list gives an empty string, which reads as no problem.
    return m_problems.value(index);
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray &eventType, void *message, qintptr * /*result*/)
{
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by a client and is not part of the type.
    if ((event->response_type & 0x7fU) != XCB_KEY_PRESS) {
        return false;
    }
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    // Grabbed presses are reported relative to the root window; presses for the app's own windows
    // are left to Qt.
    if (press->event != m_root) {
        return false;
    }
    // Drops CapsLock, NumLock and the mouse button bits above the low byte. Ctrl with both locks
    // on, 0x16 where NumLock is Mod2, becomes 0x04 and equals the stored modifiers.
    const auto modifiers = static_cast<std::uint16_t>(press->state & ~(kLockMask | m_numLock) & 0xffU);
    for (std::size_t i = 0; i < m_grabs.size(); ++i) {
        const Grab &grab = m_grabs.at(i);
        // A partly taken combination is held but has a problem text, so it does not fire in just
        // some lock states.
        if (grab.held && grab.keycode == press->detail && grab.modifiers == modifiers &&
            m_problems.value(static_cast<qsizetype>(i)).isEmpty()) {
            emit activated(static_cast<int>(i));
            // Keeps Qt from handling the press as well.
            return true;
        }
    }
    return false;
}
