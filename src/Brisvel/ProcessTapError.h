// The ways a process tap cannot be created. what() is the complete sentence shown to the user as the
// mixer's last error; the first four cases carry the status the audio hardware returned.
#pragma once

#include "AudioHardware.h"
#include "UserFacingError.h"

#include <string>

class ProcessTapError : public UserFacingError {
public:
    enum class Case {
        tapCreationFailed,
        aggregateCreationFailed,
        ioProcCreationFailed,
        deviceStartFailed,
        atomicStateUnavailable,
        noOutputDevice,
    };

    // status is used by the first four cases only; the others ignore it and report 0.
    explicit ProcessTapError(Case errorCase, hal::OSStatus status = hal::noErr);

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    [[nodiscard]] hal::OSStatus status() const noexcept { return m_status; }

    // The user-facing text of a case, the status written in signed decimal.
    [[nodiscard]] static std::string description(Case errorCase, hal::OSStatus status);

private:
    Case m_case;
    hal::OSStatus m_status;
};
