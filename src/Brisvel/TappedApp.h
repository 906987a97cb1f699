// One application as the tap set keeps a tap for it: what its tap is made, played and judged by, and the
// name its messages use. The mixer builds one per listed (or hidden but custom) application at each refresh.
// A value type.
#pragma once

#include "AudioHardware.h"

#include <QString>

#include <optional>
#include <vector>

struct TappedApp {
    // The group key (see AppVolumeEntry::id).
    QString key;
    // What log lines and errors call it.
    QString name;
    // Its process objects, without duplicates, ascending.
    std::vector<hal::AudioObjectID> processes;
    // The stored volume, as AppVolumeEntry::volume; the tap plays it clamped, times the app's share.
    float volume = 1.0F;
    // The UID of the output the user chose for it ("": the default output, chosen); absent: none chosen.
    std::optional<QString> chosenOutput;
    // Whether it made sound at the last refresh: a tap that reaches no output is a fault only then.
    bool isAudible = false;
    // Whether it counts as a call (it is not lowered during one).
    bool isCallApp = false;

    [[nodiscard]] bool isMuted() const { return volume <= 0.001F; }
};
