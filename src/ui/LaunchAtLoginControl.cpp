#include "LaunchAtLoginControl.h"

#include <stdexcept>

// SEAM(launch-at-login): until LaunchAtLoginService is available to the UI, the item reports "off" and a
// change attempt fails with a plain message. Replace the bodies below with calls into the service.
LaunchAtLoginControl LaunchAtLoginControl::system()
{
    LaunchAtLoginControl control;
    control.isEnabled = [] { return false; };
    control.statusDetail = [] { return std::optional<QString>(); };
    control.setEnabled = [](bool) {
        throw std::runtime_error("Launch at login is not available in this build.");
    };
    control.loginItemStatus = [] { return 0; };
    return control;
}
