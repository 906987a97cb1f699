// The few audio-hardware properties the mixer reads: the default output device, string properties of an
// object (name, UID, bundle identifier), the lists of process objects and output devices, and the short name
// of a process. Stateless: nothing here throws, logs or caches. Every failure becomes an absent result or an
// empty list, and the caller decides what that means. Main thread only.
#pragma once

#include "AudioHardware.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace CoreAudioUtils {

// Where processName() looks for processes unless told otherwise.
inline constexpr const char *defaultProcRoot = "/proc";

// The default output device; absent when the query fails or reports no device (ID 0).
[[nodiscard]] std::optional<hal::AudioObjectID> defaultOutputDevice(hal::AudioHardware &hardware);

// A string property {selector, global, main} of an object, e.g. kAudioObjectPropertyName,
// kAudioProcessPropertyBundleID or kAudioDevicePropertyDeviceUID. Absent when the query fails or the
// value is missing or empty.
[[nodiscard]] std::optional<QString> stringProperty(hal::AudioHardware &hardware, hal::AudioObjectID object,
                                                    hal::PropertySelector selector);

// The process objects in the order the hardware gives them, neither sorted nor filtered; empty when the
// query fails. A size that is not a multiple of 4 is rounded down; a second read that returns fewer bytes
// than the first gives a correspondingly shorter list.
[[nodiscard]] std::vector<hal::AudioObjectID> processObjectList(hal::AudioHardware &hardware);

// The output devices, read like processObjectList().
[[nodiscard]] std::vector<hal::AudioObjectID> outputDeviceList(hal::AudioHardware &hardware);
// Whether the device is among the output devices now.
[[nodiscard]] bool isOutputDevice(hal::AudioHardware &hardware, hal::AudioObjectID device);

// The short name of a process: <procRoot>/<pid>/comm without its trailing newline (at most 1024 bytes, cut
// at the first zero byte), decoded as UTF-8 with invalid sequences replaced by U+FFFD. Absent when the
// process does not exist or has an empty name.
[[nodiscard]] std::optional<QString> processName(std::int32_t pid,
                                                 const std::filesystem::path &procRoot = defaultProcRoot);

} // namespace CoreAudioUtils
