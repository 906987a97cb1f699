// The objects of the simulated world and of what the application created, shared by the files that
// implement SimulatedHardware (world, records, listeners, properties, taps, IO). Not part of its interface.
#pragma once

#include "SimulatedHardware.h"
#include "SimulatedIOQueue.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace hal {

struct SimulatedHardware::Process {
    AudioObjectID id = kAudioObjectUnknown;
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> ownOutput;
    bool isCall = false;
    SimulatedTone tone;
};

struct SimulatedHardware::OutputDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::string name;
    std::string uid;
};

struct SimulatedHardware::Tap {
    TapDescription description;
    bool live = true;
};

struct SimulatedHardware::Aggregate {
    AggregateDeviceDescription description;
    bool live = true;
    // Its path to the output was cut (breakAggregatePath); a move, also to the output it has, links it anew
    // unless keepBroken.
    bool pathBroken = false;
    bool keepBroken = false;
};

struct SimulatedHardware::IOProc {
    IOProcID id = 0;
    AudioObjectID device = kAudioObjectUnknown;
    SimulatedIOQueue *queue = nullptr; // null once the queue is gone
    std::shared_ptr<const IOBlock> block;
    bool started = false;
};

struct SimulatedHardware::Listener {
    AudioObjectID object = kAudioObjectUnknown;
    PropertyAddress address;
    ListenerCallback callback;
};

// Reached by posted listener tasks and by IO queues, which may outlive the hardware.
struct SimulatedHardware::Shared {
    SimulatedHardware *owner = nullptr;
    std::map<ListenerToken, Listener> listeners;
    std::shared_ptr<SimulatedIOCounters> counters = std::make_shared<SimulatedIOCounters>();
};

} // namespace hal
