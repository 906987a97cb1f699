/*
 * Turns a failure case and a hardware status into the sentence the user reads and the values a
 * caller can query; the text is built first because the base class takes it.
 */
#include "ProcessTapError.h"

namespace {

// Must list the same cases whose sentence in description() prints the status, or status() and the
// text would disagree.
bool carriesStatus(ProcessTapError::Case errorCase)
{
    switch (errorCase) {
    case ProcessTapError::Case::tapCreationFailed:
    case ProcessTapError::Case::aggregateCreationFailed:
    case ProcessTapError::Case::ioProcCreationFailed:
    case ProcessTapError::Case::deviceStartFailed:
        return true;
    case ProcessTapError::Case::atomicStateUnavailable:
    case ProcessTapError::Case::noOutputDevice:
        return false;
    }
    return false;
}

} // namespace

// A status passed with noOutputDevice is dropped: given -1, status() returns noErr and the text
// shows no number.
ProcessTapError::ProcessTapError(Case errorCase, hal::OSStatus status)
    : UserFacingError(description(errorCase, status)), m_case(errorCase),
      m_status(carriesStatus(errorCase) ? status : hal::noErr)
{
}

// A status of 0 is still printed: ioProcCreationFailed thrown for a missing IO queue reads "(0)".
std::string ProcessTapError::description(Case errorCase, hal::OSStatus status)
{
    // Signed decimal, no grouping: -1 reads "-1".
    const std::string s = std::to_string(status);
    switch (errorCase) {
    case Case::tapCreationFailed:
        return "Could not hear this app (" + s +
               "). Make sure PipeWire is running and Brisvel may capture app audio, then reopen it.";
    case Case::aggregateCreationFailed:
        return "Could not create the private audio route (" + s + ").";
    case Case::ioProcCreationFailed:
        return "Could not start the private audio processor (" + s + ").";
    case Case::deviceStartFailed:
        return "The selected output device did not start (" + s + ").";
    case Case::atomicStateUnavailable:
        return "This computer does not provide the lock-free audio state required for safe real-time mixing.";
    case Case::noOutputDevice:
        return "No default audio output is available.";
    }
    return "No default audio output is available.";
}
