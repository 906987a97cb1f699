/*
 * Maps each failure case to a fixed sentence, which the constructor passes to the base class while
 * keeping the case itself for callers that must tell failures apart.
 */
#include "LaunchAtLoginError.h"

LaunchAtLoginError::LaunchAtLoginError(Case errorCase)
    : UserFacingError(description(errorCase)), m_case(errorCase)
{
}

const char *LaunchAtLoginError::description(Case errorCase)
{
    switch (errorCase) {
    case Case::executableUnavailable:
        return "The app executable could not be resolved.";
    case Case::unexpectedInstallLocation:
        return "Install Brisvel before enabling startup.";
    case Case::requiresApproval:
        return "Approve Brisvel in your desktop's background apps settings.";
    case Case::registrationDidNotPersist:
        return "The desktop did not retain the login-item registration.";
    case Case::unknownServiceStatus:
        return "The desktop returned an unknown login-item status.";
    case Case::unsafeLaunchAgentsDirectory:
        return "The user LaunchAgents directory failed validation.";
    // These four cases read the same to the user; only errorCase() distinguishes them.
    case Case::unsafeLaunchAgentFile:
    case Case::unsafeLaunchAgentMetadata:
    case Case::unsafeLaunchAgentContent:
    case Case::conflictingLaunchAgent:
        return "The existing Preview startup file failed validation.";
    case Case::verificationFailed:
        return "The Preview startup file could not be verified.";
    case Case::metadataUnavailable:
        return "The Preview startup file metadata could not be read.";
    case Case::launchctlFailed:
        return "The exact Preview login job could not be removed.";
    case Case::stillStartsAtLogin:
        return "Brisvel still starts at login through an autostart entry it cannot change.";
    }
    // Reached only by a value outside the enumerators, since every named case returns above.
    return "Launch at Login could not be changed.";
}
