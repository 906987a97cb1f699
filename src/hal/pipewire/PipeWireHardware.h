// The audio-hardware layer on PipeWire (libpipewire-0.3 through a pw_thread_loop). Every PipeWire type stays
// in the .cpp files: the rest of the program sees only hal::AudioHardware.
//
// Mapping, in short:
// - process object: one per (PID, sound class) that owns at least one Stream/Output/Audio node, ours
//   excluded; the PID is the client's pipewire.sec.pid, or application.process.id for clients served by
//   pipewire-pulse. Event-role streams form their own object with the system-sound bundle id.
// - output device: an Audio/Sink node that is not one of ours (name = node.description, UID = node.name);
//   the default output is the one the "default" metadata's default.audio.sink names, else the one
//   default.configured.audio.sink names, else the one of the highest priority.session: never one of our
//   nodes, absent only without any output.
// - process tap: a capture stream whose node is a private virtual Audio/Sink/Internal named
//   brisvel.tap.<uuid>; the tapped processes' stream nodes are routed into it with target.object in the
//   "default" metadata from deviceStart() on, also streams that appear later (a PulseAudio client's stream
//   once it has been linked to a plain sink, the hold sink at first), and the routing is cleared again when
//   the tap goes.
// - aggregate device: a passive filter linked from the tap sink's monitor and into the output (master; or,
//   unless masterChosen, the output the tapped streams had chosen themselves, which a tap reports as
//   kAudioTapPropertyOwnOutputUID; no master: no output yet, linked nowhere until it is moved), so the
//   tapped audio leaves in the same graph cycle. kAudioAggregateDevicePropertyReachesOutput says whether
//   every link of that path is there.
// - IO proc: the block, called from the filter's process callback on PipeWire's data thread;
//   the IO queue's drain() is a blocking invoke on that thread.
// - hold sink: one inactive virtual Audio/Sink per connection (brisvel.hold.<pid>.<n>). A new stream that no
//   tap covers waits there, unscheduled, until a tap takes it, releaseUntappedStreams() names its process,
//   or 1 s has passed; then its entry goes and the session manager links it to the default output.
// - listeners: process list, default output, output devices (added, removed, renamed), and service restart
// (reported after the daemon went away and
//   a new connection, retried every 500 ms, succeeded).
//
// Statuses are negative errno values: -ENOENT for an object that does not exist (or vanished), -ETIMEDOUT
// when PipeWire did not answer within 2 s, -ENOTCONN while the daemon is away, -EINVAL for a bad argument.
#pragma once

#include "AudioHardware.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hal {

// The node-name prefixes of every node the PipeWire backend makes (taps, hold sinks, outputs), so that the
// session manager's remembered state can be cleaned of them.
[[nodiscard]] std::vector<std::string> pipeWireOwnNodeNamePrefixes();

struct PipeWireHardwareOptions {
    // Delivers listener callbacks on the main thread. Called from PipeWire's loop thread, so it must accept
    // tasks from any thread (a queued Qt call does).
    MainQueue mainQueue;
    // The application id of a process (systemd scope, Flatpak, desktop entry), asked on the main thread
    // when 'pbid' is read and cached per process object. May be empty. snapshot() never asks it: its
    // readers resolve what the server does not know themselves.
    std::function<std::optional<std::string>(std::int32_t pid)> resolveAppId;
    // Diagnostics of the backend (connection lost, reconnected, stale routing cleared). May be empty.
    std::function<void(const std::string &message)> log;
    std::string applicationName = "Brisvel";
    // Our own process, whose streams are never process objects.
    std::int32_t ownPid = 0; // 0: the calling process
};

class PipeWireHardware final : public AudioHardware {
public:
    // Connects at once (waiting up to 2 s for the first picture of the graph). When PipeWire is not
    // running the object still works, reports nothing, and keeps trying to connect every 500 ms.
    explicit PipeWireHardware(PipeWireHardwareOptions options);
    // Clears the routing of every tap still alive, then disconnects and stops the loop thread.
    ~PipeWireHardware() override;
    PipeWireHardware(const PipeWireHardware &) = delete;
    PipeWireHardware &operator=(const PipeWireHardware &) = delete;
    PipeWireHardware(PipeWireHardware &&) = delete;
    PipeWireHardware &operator=(PipeWireHardware &&) = delete;

    [[nodiscard]] bool isConnected() const;
    // How many process objects have a cached bundle identifier (diagnostics: the cache forgets the ones
    // that went when the process list is read).
    [[nodiscard]] std::size_t cachedBundleIDCount() const;

    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address,
                                 std::uint32_t &outSize) override;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t &ioSize,
                             void *data) override;
    // The copy published with the last change (of the registry, a link or an aggregate), without the loop
    // lock; empty before the first connection is ready.
    std::shared_ptr<const HardwareSnapshot> snapshot() override;
    OSStatus getStringProperty(AudioObjectID object, const PropertyAddress &address,
                               std::optional<std::string> &out) override;
    OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress &address,
                                 ListenerCallback callback, ListenerToken &outToken) override;
    OSStatus removePropertyListener(AudioObjectID object, const PropertyAddress &address,
                                    ListenerToken token) override;
    OSStatus createProcessTap(const TapDescription &description, AudioObjectID &outTapID) override;
    OSStatus destroyProcessTap(AudioObjectID tapID) override;
    // Checks the processes against the published snapshot and posts the change to the loop thread; a tap that
    // is not there (any more) is not reported, it takes nothing.
    OSStatus setTapProcesses(AudioObjectID tapID, const std::vector<AudioObjectID> &processes) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription &description,
                                   AudioObjectID &outDeviceID) override;
    OSStatus destroyAggregateDevice(AudioObjectID deviceID) override;
    OSStatus moveAggregateDevice(AudioObjectID deviceID, const std::string &outputUID) override;
    std::unique_ptr<IOQueue> makeIOQueue(const std::string &label) override;
    OSStatus createIOProcIDWithBlock(AudioObjectID deviceID, IOQueue &queue, IOBlock block,
                                     IOProcID &outProcID) override;
    OSStatus destroyIOProcID(AudioObjectID deviceID, IOProcID procID) override;
    OSStatus deviceStart(AudioObjectID deviceID, IOProcID procID) override;
    OSStatus deviceStop(AudioObjectID deviceID, IOProcID procID) override;
    // Posted to the loop thread; returns at once.
    OSStatus releaseUntappedStreams(const std::vector<AudioObjectID> &processes) override;
    // The tap calls take the session's lock, and their waits release it; the main thread's reads do not
    // take it.
    [[nodiscard]] bool tapsOffTheMainThread() const override { return true; }

private:
    struct Impl; // the session, the tap streams and the routing (PipeWireHardware.cpp)
    std::unique_ptr<Impl> m_impl;
};

// The backend the application uses unless --simulate is given.
std::unique_ptr<AudioHardware> makePipeWireHardware(PipeWireHardwareOptions options);

} // namespace hal
