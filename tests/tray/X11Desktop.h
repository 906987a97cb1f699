// A desktop of the test's own for the real program: an X server (Xvfb) of a chosen size, a session bus,
// openbox as the window manager, and a panel with a system tray: tint2 (an XEmbed tray, at the bottom) or
// xfce4-panel (a StatusNotifierItem tray, at the top), light or dark. Panels can be stopped and others
// started while the app runs, as when a user replaces one panel by another. Every process it starts ends with
// it.
//
// It reads the X server as a window manager or a taskbar does (xcb): the app's windows by their _NET_WM_PID,
// their properties and places, the work area, and the pixels on the screen.
#pragma once

#include "PrivateBus.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class X11Desktop {
public:
    enum class Panel { tint2, xfce };

    // The programs it needs that are not installed, joined by spaces; empty when all are there.
    static QString missingPrograms();

    explicit X11Desktop(QSize screen);
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;
    X11Desktop(X11Desktop &&) = delete;
    X11Desktop &operator=(X11Desktop &&) = delete;

    // The X server, the bus and the window manager are up.
    [[nodiscard]] bool isUp() const { return m_up; }
    [[nodiscard]] const PrivateBus &bus() const { return m_bus; }
    // The environment of a program on this desktop (display, bus, private config and data folders).
    [[nodiscard]] QProcessEnvironment environment() const;

    // Starts the panel and waits until its tray is up; false (and the panel's output in log) if not.
    bool startPanel(Panel panel, bool dark, QString *log = nullptr);
    // Ends the panel, as when its process quits, and waits until its tray has gone.
    void stopPanel();

    // Starts the app (with args) on this desktop; extra variables on top of environment().
    bool startApp(QProcess &app, const QStringList &args, const QProcessEnvironment &extra = {}) const;

    // The viewable windows of a process, also those a window manager reparented or a tray embedded.
    [[nodiscard]] std::vector<xcb_window_t> windowsOf(qint64 pid) const;
    // Where a window is on the screen.
    [[nodiscard]] QRect screenGeometry(xcb_window_t window) const;
    // The atoms a window property lists (names); empty when it is not set.
    [[nodiscard]] QStringList atomNames(xcb_window_t window, const char *property) const;
    // WM_TRANSIENT_FOR; nullopt when not set.
    [[nodiscard]] std::optional<xcb_window_t> transientFor(xcb_window_t window) const;
    [[nodiscard]] bool isViewable(xcb_window_t window) const;
    // The ICCCM state the window manager gives a window it manages (1 normal, 3 iconic); -1 while none.
    [[nodiscard]] int wmState(xcb_window_t window) const;
    // The work area the window manager announces (_NET_WORKAREA of the first desktop).
    [[nodiscard]] QRect workArea() const;
    // The screen's pixels in a rectangle, as 0xRRGGBB.
    [[nodiscard]] std::vector<std::uint32_t> pixels(const QRect &rect) const;
    // A client message about window to the root window, as a pager or a taskbar sends one to the window
    // manager.
    void sendToWindowManager(xcb_window_t window, const char *type, std::array<std::uint32_t, 5> data) const;
    // The atom of a name.
    [[nodiscard]] xcb_atom_t atom(const char *name) const;
    // A click with the first button at a place on the screen, through xdotool.
    bool click(QPoint at) const;
    // Runs xdotool with these arguments.
    bool xdotool(const QStringList &args) const;
    [[nodiscard]] QString display() const { return m_display; }

private:
    void stop(QProcess &process);

    PrivateBus m_bus;
    QTemporaryDir m_home;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_panel;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_up = false;
    std::optional<Panel> m_panelKind;
};
