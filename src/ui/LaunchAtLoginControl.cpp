#include "LaunchAtLoginControl.h"

#include "LaunchAtLoginService.h"

LaunchAtLoginControl LaunchAtLoginControl::system()
{
    LaunchAtLoginControl control;
    control.isEnabled = [] { return LaunchAtLoginService::isEnabled(); };
    control.statusDetail = [] { return LaunchAtLoginService::statusDetail(); };
    control.setEnabled = [](bool enabled) { LaunchAtLoginService::setEnabled(enabled); };
    control.loginItemStatus = [] { return static_cast<int>(LaunchAtLoginService::serviceStatus()); };
    return control;
}
