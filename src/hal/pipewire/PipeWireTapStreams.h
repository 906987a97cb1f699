// The streams behind taps, aggregate devices and IO procs. A tap is a capture stream whose node is a
// private virtual Audio/Sink (the sink the application's streams are routed into); its aggregate device is a
// passive playback stream into the output, grouped with the capture stream and triggered from its process
// callback; the IO proc is the block that callback calls on the data thread.
//
// Every call on the main thread with the session's lock held.
#pragma once

#include "PipeWireStream.h"
#include "PipeWireTapIO.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hal::pipewire {

class Connection;
class Session;

class TapStreams {
public:
    explicit TapStreams(Session &session);
    // Every aggregate, then every tap (takes the lock).
    ~TapStreams();
    TapStreams(const TapStreams &) = delete;
    TapStreams &operator=(const TapStreams &) = delete;
    TapStreams(TapStreams &&) = delete;
    TapStreams &operator=(TapStreams &&) = delete;

    // --- Taps ---
    // A tap named brisvel.tap.<uuid> (lower-case uuid), shown as displayName, on the current connection,
    // which must be ready. Its streams stay inactive until start().
    OSStatus createTap(const std::string &uuid, std::string_view displayName, AudioObjectID &outTapID);
    void destroyTap(AudioObjectID tap);
    [[nodiscard]] bool hasTap(AudioObjectID tap) const { return m_taps.contains(tap); }
    [[nodiscard]] std::optional<AudioObjectID> tapWithUuid(std::string_view uuid) const;
    [[nodiscard]] bool isOnCurrentConnection(AudioObjectID tap) const;
    // The tap sink's node name (the routing key) and global id.
    [[nodiscard]] std::string sinkNameOf(AudioObjectID tap) const;
    [[nodiscard]] std::uint32_t sinkNodeOf(AudioObjectID tap) const;
    // The connection the tap was made on, for those that must know whether it is still the current one.
    [[nodiscard]] std::weak_ptr<Connection> connectionOf(AudioObjectID tap) const;

    // --- Aggregate devices ---
    [[nodiscard]] bool hasAggregate(AudioObjectID tap) const;
    // The playback stream into the output (a node.name), named after the tap, shown as displayName.
    OSStatus createAggregate(AudioObjectID tap, std::string_view displayName, const std::string &output,
                             AudioObjectID &outDeviceID);
    OSStatus destroyAggregate(AudioObjectID device);
    // Plays the aggregate to another output (a node.name) without stopping it: a new output stream is
    // linked there first, then the tap's cycles play into it and the old stream is let go. The tapped
    // streams stay linked to the tap throughout.
    OSStatus moveAggregate(AudioObjectID device, const std::string &output);

    // --- IO procs ---
    OSStatus createIOProc(AudioObjectID device, IOBlock block, IOProcID &outProcID);
    OSStatus destroyIOProc(AudioObjectID device, IOProcID proc);
    // The tap an aggregate's IO proc reads; none when the device, the proc or the tap is unknown.
    [[nodiscard]] std::optional<AudioObjectID> tapOfIOProc(AudioObjectID device, IOProcID proc) const;
    // Activates both streams with the IO proc, then waits until the session manager has taken the tap sink
    // in (its ports exist) and linked the output stream to the output: only then may anything be routed
    // there. -ETIMEDOUT, or -ENOTCONN when the daemon went away meanwhile. The device and proc must be
    // known (tapOfIOProc()).
    OSStatus start(AudioObjectID device);
    // Deactivates both streams; no cycle runs the IO proc when it returns.
    OSStatus stop(AudioObjectID device, IOProcID proc);

    // An IO queue whose drain waits for the data thread.
    [[nodiscard]] std::unique_ptr<IOQueue> makeIOQueue() const;

private:
    struct Tap {
        AudioObjectID id = kAudioObjectUnknown;
        std::string uuid;     // lower case
        std::string sinkName; // brisvel.tap.<uuid>
        std::shared_ptr<Connection> connection;
        std::unique_ptr<TapIO> io = std::make_unique<TapIO>();
        std::unique_ptr<Stream> capture;
        AudioObjectID aggregate = kAudioObjectUnknown;
    };
    struct Aggregate {
        AudioObjectID id = kAudioObjectUnknown;
        AudioObjectID tap = kAudioObjectUnknown;
        std::shared_ptr<Connection> connection;
        std::string description; // the output stream's node.description
        std::unique_ptr<Stream> playback;
        IOProcID proc = 0; // 0: none
        std::unique_ptr<IOBlock> block;
    };

    std::unique_ptr<Stream> openPlayback(const Tap &tap, const std::string &description,
                                         const std::string &output, OSStatus &status);
    // Waits until done() holds: -ETIMEDOUT when it does not in time, -ENOTCONN when the daemon went away.
    OSStatus waitWhileConnected(const std::function<bool()> &done);
    [[nodiscard]] Aggregate *aggregateWithProc(AudioObjectID device, IOProcID proc) const;
    void release(Tap &tap);
    void release(Aggregate &aggregate);
    void drain();

    Session &m_session;
    std::map<AudioObjectID, std::unique_ptr<Tap>> m_taps;
    std::map<AudioObjectID, std::unique_ptr<Aggregate>> m_aggregates;
    IOProcID m_nextProc = 1;
};

} // namespace hal::pipewire
