// What the tap worker hands back to the tap set: the taps it made or moved, kept until the main thread
// takes them. Shared by the tap set's files only.
#pragma once

#include "AudioHardware.h"
#include "ProcessTap.h"
#include "TapSet.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// How long a key waits after its tap failed before one is made again.
inline constexpr auto kTapRetryPause = std::chrono::milliseconds(8000);

// What a job made: the tap, or the text of its failure.
struct TapSet::Made {
    QString key;
    QString name;
    std::uint64_t job = 0;
    std::unique_ptr<ProcessTap> tap;
    QString error;
    hal::OSStatus moveStatus = hal::noErr; // of a move
};

// Filled by the worker, emptied on the main thread.
struct TapSet::Deliveries {
    std::mutex mutex;
    std::vector<Made> made;
};
