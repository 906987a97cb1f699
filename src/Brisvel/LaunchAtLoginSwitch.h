// The launch-at-login service as the panel sees it: the desktop's own service with the build's settings,
// through plain types only, so that the views need nothing of the platform layer the service is built on.
#pragma once

#include <QString>

#include <optional>

namespace LaunchAtLoginSwitch {

[[nodiscard]] bool isEnabled();
[[nodiscard]] std::optional<QString> statusDetail();
// Throws an exception derived from std::exception whose what() is the text to show.
void setEnabled(bool enabled);
// The login-item service's status as its raw value (3: the service does not know the application).
[[nodiscard]] int serviceStatus();

} // namespace LaunchAtLoginSwitch
