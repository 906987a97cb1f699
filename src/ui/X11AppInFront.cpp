/*
 * Answers which process owns the active window with two chained property reads: the root window
 * yields a window id, and that window yields its pid. Both go through cardinal, which blocks for
 * the server's reply. A failed step stores a translated reason for failure(), and a full success
 * clears it.
 */
#include "X11AppInFront.h"

#include "XcbSupport.h"

#include <QCoreApplication>

X11AppInFront::X11AppInFront(xcb_connection_t *connection, xcb_window_t root)
    : m_connection(connection), m_root(root),
      m_activeWindow(Xcb::internAtom(connection, "_NET_ACTIVE_WINDOW")),
      m_wmPid(Xcb::internAtom(connection, "_NET_WM_PID"))
{
}

std::optional<std::uint32_t> X11AppInFront::cardinal(xcb_window_t window, xcb_atom_t property,
                                                     xcb_atom_t type) const
{
    const Xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1), nullptr));
    // An absent property or one of another type still gets a reply, but without a value, so type,
    // format and length are checked before the four bytes are read.
    if (!reply || reply->format != 32 || reply->type != type ||
        xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
}

std::optional<std::int32_t> X11AppInFront::processId()
{
    const auto window = cardinal(m_root, m_activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) {
        m_failure = QCoreApplication::translate("AppInFront", "No window is in front.");
        return std::nullopt;
    }
    const auto pid = cardinal(*window, m_wmPid, XCB_ATOM_CARDINAL);
    // A pid beyond the kernel's range is no process (the property is any client's to write).
    if (!pid || *pid == 0 || *pid > 0x3fffffffU) {
        m_failure =
            QCoreApplication::translate("AppInFront", "The window in front does not say which app it is.");
        return std::nullopt;
    }
    m_failure.clear();
    // At most 1073741823 after the check above, so the cast cannot turn negative.
    return static_cast<std::int32_t>(*pid);
}
