/*
 * Fills the struct with lambdas that forward to LaunchAtLoginSwitch. They capture nothing, so
 * copies of the control behave alike and each call asks the switch afresh.
 */
#include "LaunchAtLoginControl.h"

#include "LaunchAtLoginSwitch.h"

LaunchAtLoginControl LaunchAtLoginControl::system()
{
    LaunchAtLoginControl control;
    control.isEnabled = [] { return LaunchAtLoginSwitch::isEnabled(); };
    control.statusDetail = [] { return LaunchAtLoginSwitch::statusDetail(); };
    control.setEnabled = [](bool enabled) { LaunchAtLoginSwitch::setEnabled(enabled); };
    control.loginItemStatus = [] { return LaunchAtLoginSwitch::serviceStatus(); };
    return control;
}
