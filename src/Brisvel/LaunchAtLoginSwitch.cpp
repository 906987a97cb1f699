/*
 * Forwards each call to LaunchAtLoginService with its default configuration and hands the service
 * status on as a plain integer, keeping no state.
 */
#include "LaunchAtLoginSwitch.h"

#include "LaunchAtLoginService.h"

namespace LaunchAtLoginSwitch {

bool isEnabled()
{
    return LaunchAtLoginService::isEnabled();
}

std::optional<QString> statusDetail()
{
    return LaunchAtLoginService::statusDetail();
}

void setEnabled(bool enabled)
{
    LaunchAtLoginService::setEnabled(enabled);
}

int serviceStatus()
{
    return static_cast<int>(LaunchAtLoginService::serviceStatus());
}

} // namespace LaunchAtLoginSwitch
