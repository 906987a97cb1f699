// Keyboard shortcuts as key grabs on the X server's root window (an X11 session without the
// GlobalShortcuts portal). Each binding is grabbed four times: with and without NumLock and CapsLock, which
// would otherwise make the same keys a different combination. A combination another program grabbed first is
// reported as such, never silently lost; grabs are released when the bindings change and on quit.
//
// The key presses arrive on Qt's own connection, through a native event filter; the grabber owns nothing
// of that connection but its grabs.
#pragma once

#include "ShortcutGrabber.h"
#include "X11KeySymbols.h"

#include <QAbstractNativeEventFilter>
#include <QStringList>

#include <xcb/xcb.h>

#include <vector>

class X11KeyGrabber : public ShortcutGrabber, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Null when Qt does not run on X11.
    static X11KeyGrabber *create(QObject *parent = nullptr);
    ~X11KeyGrabber() override;
    X11KeyGrabber(const X11KeyGrabber &) = delete;
    X11KeyGrabber &operator=(const X11KeyGrabber &) = delete;
    X11KeyGrabber(X11KeyGrabber &&) = delete;
    X11KeyGrabber &operator=(X11KeyGrabber &&) = delete;

    void bind(const ShortcutBindings &bindings, const QStringList &descriptions) override;
    void release() override;
    [[nodiscard]] QString problem(int index) const override;
    [[nodiscard]] bool desktopOwnsKeys() const override { return false; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    X11KeyGrabber(xcb_connection_t *connection, xcb_window_t root, QObject *parent);

    struct Grab {
        xcb_keycode_t keycode = 0;
        std::uint16_t modifiers = 0;
        bool held = false; // ours on the server
    };
    [[nodiscard]] xcb_keycode_t keycodeOf(std::uint32_t keysym) const;
    // The modifier mask NumLock is on in this keyboard's modifier map (Mod2 on most).
    [[nodiscard]] std::uint16_t numLockMask() const;

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    std::uint16_t m_numLock = 0;
    std::vector<Grab> m_grabs; // one per binding, by index
    QStringList m_problems;
};
