/*
 * Writes the window's type and state properties straight to the X server over Qt's own connection,
 * then removes its transient hint. The state list is read, extended and written back, which costs
 * one round trip at each call.
 */
#include "PanelWindowHints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#endif

#include "XcbSupport.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Xcb::internAtom;
template <typename T> using Reply = Xcb::Reply<T>;

} // namespace

void PanelWindowHints::applyBeforeMapping(QWidget *window)
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Qt has no X11 interface on other platforms, such as Wayland, so the call ends here.
    if (x11 == nullptr || x11->connection() == nullptr || window == nullptr) {
        return;
    }
    xcb_connection_t *c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t type = internAtom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t utility = internAtom(c, "_NET_WM_WINDOW_TYPE_UTILITY");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32, 1, &utility);

    // Added to the states already there: Qt merges its own (above, stays on top) into the list at mapping.
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> states;
    // The length of 64 counts 32-bit units, so up to 64 atoms are read.
    const Reply<xcb_get_property_reply_t> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr));
    // A property that was never set comes back with format 0, and the list then starts empty.
    if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(current.get()));
        // The length is in bytes and an atom takes 4, so 12 bytes give 3 atoms.
        states.assign(atoms, atoms + xcb_get_property_value_length(current.get()) / 4);
    }
    for (const QByteArray &name :
         {QByteArray("_NET_WM_STATE_SKIP_TASKBAR"), QByteArray("_NET_WM_STATE_SKIP_PAGER")}) {
        const xcb_atom_t atom = internAtom(c, name);
        // A state already in the list is not added twice.
        if (std::find(states.begin(), states.end(), atom) == states.end()) {
            states.push_back(atom);
        }
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_flush(c);
#else
    Q_UNUSED(window);
#endif
}
