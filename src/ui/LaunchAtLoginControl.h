// What the panel's launch-at-login item needs from the launch-at-login service, as plain functions: whether
// it is on, its one-line status, switching it (throws a user-facing error on failure), and the raw status of
// the desktop's login-item service (3 = the service does not know the application, a preview build).
#pragma once

#include <QString>

#include <functional>
#include <optional>

struct LaunchAtLoginControl {
    static constexpr int kStatusNotFound = 3;

    std::function<bool()> isEnabled;
    std::function<std::optional<QString>()> statusDetail;
    std::function<void(bool)> setEnabled;
    std::function<int()> loginItemStatus;

    // The desktop's own service (XDG autostart through LaunchAtLoginSwitch).
    static LaunchAtLoginControl system();
};
