// Which application is in front: the process of the focused window, as the window system tells it. One
// kind per window system (X11: _NET_ACTIVE_WINDOW and its _NET_WM_PID; sway and Hyprland: their sockets);
// where nothing tells (GNOME on Wayland), processId() is absent and failure() says why.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class AppInFront {
public:
    AppInFront() = default;
    virtual ~AppInFront() = default;
    AppInFront(const AppInFront &) = delete;
    AppInFront &operator=(const AppInFront &) = delete;
    AppInFront(AppInFront &&) = delete;
    AppInFront &operator=(AppInFront &&) = delete;

    // The process of the focused window now; absent when there is none or it cannot be told.
    [[nodiscard]] virtual std::optional<std::int32_t> processId() = 0;
    // Why processId() is absent, for the user.
    [[nodiscard]] virtual QString failure() const = 0;

    // The kind this session offers: sway where $SWAYSOCK is set, Hyprland where its instance is named, else
    // X11 on an X11 platform, else one that says the desktop does not tell.
    static std::unique_ptr<AppInFront> forThisSession();
};
