/*
 * Turns shortcuts into what the portal expects on D-Bus. portalTrigger builds the trigger text
 * from the modifiers and the name keyName finds, and the two stream operators write and read the
 * id with its properties. The types must be registered before they are sent or received.
 */
#include "PortalShortcut.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <array>
#include <utility>

namespace {

// Keys whose xkb name is not their Qt text.
constexpr std::array<std::pair<int, const char *>, 22> kXkbNames{{
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Enter, "KP_Enter"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "Print"},
    {Qt::Key_PageUp, "Page_Up"},
    {Qt::Key_PageDown, "Page_Down"},
    {Qt::Key_Space, "space"},
    {Qt::Key_VolumeUp, "XF86AudioRaiseVolume"},
    {Qt::Key_VolumeDown, "XF86AudioLowerVolume"},
    {Qt::Key_VolumeMute, "XF86AudioMute"},
    {Qt::Key_MediaPlay, "XF86AudioPlay"},
    {Qt::Key_MediaStop, "XF86AudioStop"},
    {Qt::Key_MediaPrevious, "XF86AudioPrev"},
    {Qt::Key_MediaNext, "XF86AudioNext"},
    {Qt::Key_MicMute, "XF86AudioMicMute"},
    {Qt::Key_Menu, "Menu"},
    {Qt::Key_ScrollLock, "Scroll_Lock"},
}};

// The table goes first because Qt's own text for those keys differs, for example PgUp where xkb
// has Page_Up.
QString keyName(int key)
{
    for (const auto &[qtKey, name] : kXkbNames) {
        if (qtKey == key) {
            return QString::fromLatin1(name);
        }
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Letters are lower case, as xkb names the unshifted key: Key_M is 12 past Key_A, and 'a'
        // + 12 is 'm'. Shift is given as a modifier of its own.
        return {QChar(key - Qt::Key_A + 'a')};
    }
    // Function keys, arrows, Home, End and digits are named alike.
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

} // namespace

void registerPortalShortcutTypes()
{
    // The Activated signal is matched to its slot by argument types that must be known by then.
    qRegisterMetaType<QDBusObjectPath>();
    // The list's signature is built from that of its element, so both types need registering.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcutList>();
}

QString portalTrigger(const QKeySequence &sequence)
{
    if (sequence.isEmpty()) {
        return {};
    }
    // Only the first combination counts: "Ctrl+K, Ctrl+C" gives "CTRL+k".
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    QStringList parts;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        parts << QStringLiteral("CTRL");
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        parts << QStringLiteral("ALT");
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        parts << QStringLiteral("SHIFT");
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        parts << QStringLiteral("LOGO");
    }
    const QString key = keyName(combination.key());
    // Modifiers without a key name make no trigger, so the result is empty rather than "CTRL+".
    if (key.isEmpty()) {
        return {};
    }
    parts << key;
    return parts.join(QLatin1Char('+'));
}

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    // The order, id and then properties, is the wire format (sa{sv}); operator>> has to read in
    // the same order.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}
