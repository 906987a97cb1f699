// The app in front on X11: the window manager's _NET_ACTIVE_WINDOW on the root window, and the
// _NET_WM_PID of that window (set by the toolkits of nearly every application).
#pragma once

#include "AppInFront.h"

#include <xcb/xcb.h>

class X11AppInFront : public AppInFront {
public:
    X11AppInFront(xcb_connection_t *connection, xcb_window_t root);

    [[nodiscard]] std::optional<std::int32_t> processId() override;
    [[nodiscard]] QString failure() const override { return m_failure; }

private:
    [[nodiscard]] std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property,
                                                        xcb_atom_t type) const;

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    xcb_atom_t m_activeWindow;
    xcb_atom_t m_wmPid;
    QString m_failure;
};
