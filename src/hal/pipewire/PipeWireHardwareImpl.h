// The PipeWire backend's state, shared by the files that implement PipeWireHardware: private to the
// backend.
#pragma once

#include "PipeWireHardware.h"
#include "PipeWireHoldSink.h"
#include "PipeWireRouting.h"
#include "PipeWireSession.h"
#include "PipeWireTapStreams.h"

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace hal {

// Released in reverse order of declaration: the routing first (the streams go back to where they were and
// held streams are let go, confirmed), then the hold sink and the tap streams, then the session with the
// connection and the loop thread.
struct PipeWireHardware::Impl {
    explicit Impl(PipeWireHardwareOptions options);
    // Nothing posted runs once the members it reaches begin to go.
    ~Impl();
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    Impl(Impl &&) = delete;
    Impl &operator=(Impl &&) = delete;

    // On the loop thread (posted when the listeners change, and run when a connection is ready), so the
    // main thread never waits for it. New streams are held back only while someone listens to the process
    // list: the listener is who decides about them (taps them or lets them go). The current connection has
    // its hold sink while there is one, and the routing knows it; without, held streams are let go and the
    // sink goes after them (on one connection the server takes the entries' removal first).
    void updateHoldSink();
    // Main thread: the listeners of the process list changed.
    void processListListenersChanged(int change);

    std::function<std::optional<std::string>(std::int32_t pid)> resolveAppId;
    pipewire::Session session;
    pipewire::TapStreams taps;
    pipewire::HoldSink hold;
    pipewire::Routing routing;
    // Written on the main thread, read on the loop thread: how many listeners of the process list there are.
    std::atomic<int> processListListeners{0};
    // Main thread only: bundle identifiers resolved per process object.
    std::map<AudioObjectID, std::optional<std::string>> bundleIDs;
};

namespace pipewire {

inline bool isSystem(AudioObjectID object)
{
    return object == kAudioObjectSystemObject;
}

} // namespace pipewire

} // namespace hal
