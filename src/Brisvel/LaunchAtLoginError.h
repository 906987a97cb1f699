// The ways switching launch at login on or off can fail. Each case carries its complete user-facing sentence
// as what(); several validation cases deliberately share one sentence.
#pragma once

#include "UserFacingError.h"

class LaunchAtLoginError : public UserFacingError {
public:
    enum class Case {
        executableUnavailable,
        unexpectedInstallLocation,
        requiresApproval,
        registrationDidNotPersist,
        unknownServiceStatus,
        unsafeLaunchAgentsDirectory,
        unsafeLaunchAgentFile,
        unsafeLaunchAgentMetadata,
        unsafeLaunchAgentContent,
        conflictingLaunchAgent,
        verificationFailed,
        metadataUnavailable,
        launchctlFailed,
        stillStartsAtLogin, // switched off, yet the desktop would still start the app at login
    };

    explicit LaunchAtLoginError(Case errorCase);
    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    [[nodiscard]] static const char *description(Case errorCase);

private:
    Case m_case;
};
