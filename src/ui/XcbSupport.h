// What every user of the X server's protocol (xcb) in the UI needs: replies owned until they go out of
// scope, atoms by name, the application's own connection and its screen's root window.
#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace Xcb {

struct FreeDeleter {
    void operator()(void *reply) const { std::free(reply); } // NOLINT(cppcoreguidelines-no-malloc)
};
// A reply (or error) that xcb allocated; freed with it.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The atom of a name (XCB_ATOM_NONE when the server does not answer).
[[nodiscard]] xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name);

// The connection of Qt's X11 platform; null on any other platform (Wayland, offscreen).
[[nodiscard]] xcb_connection_t *appConnection();

// The screen number of $DISPLAY (":0.1" is screen 1), as Qt's X11 platform picks its default screen.
[[nodiscard]] int displayScreenNumber();

// The root window of the screen Qt uses; 0 when there is none.
[[nodiscard]] xcb_window_t rootWindow(xcb_connection_t *connection);

} // namespace Xcb
