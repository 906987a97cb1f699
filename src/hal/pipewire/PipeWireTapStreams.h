// The nodes behind taps, aggregate devices and IO procs. A tap is a capture stream whose node is a private
// virtual Audio/Sink/Internal (the sink the application's streams are routed into). Its aggregate device is a
// passive filter node grouped with it: we link the sink's monitor ports into the filter's inputs (so the
// filter runs after the sink, in the same cycle) and the filter's outputs into the output's playback ports.
// The IO proc is the block the filter's process callback calls on the data thread.
//
// Every call with the session's lock held, from the tap worker or the main thread (one tap's calls from one
// of them at a time; the lock is let go only inside waitFor()).
#pragma once

#include "PipeWireChannelRoutes.h"
#include "PipeWireLinkSet.h"
#include "PipeWireStream.h"
#include "PipeWireTapFilter.h"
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
    // Reports the aggregates' paths in every snapshot the session publishes from now on.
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
    // The filter that plays the tap into the output (a node.name or object.serial of an output device),
    // named after the tap, shown as displayName. Its links are made at start().
    OSStatus createAggregate(AudioObjectID tap, std::string_view displayName, const std::string &output,
                             AudioObjectID &outDeviceID);
    OSStatus destroyAggregate(AudioObjectID device);
    // Plays the aggregate to another output (a node.name) without stopping it: the filter is linked there
    // first, then its links to the old output are let go. The tapped streams stay linked to the tap
    // throughout. Moved to the output it plays to already, only the links of its path that are missing
    // (someone else removed them) are made again; the others stay.
    OSStatus moveAggregate(AudioObjectID device, const std::string &output);
    [[nodiscard]] bool isAggregate(AudioObjectID device) const { return m_aggregates.contains(device); }
    // Whether the aggregate's whole path is linked: the tap sink's monitor into the filter, and the filter
    // into every playback port of its output (which is there). False for one that plays nowhere, or that
    // has not started.
    [[nodiscard]] bool reachesOutput(AudioObjectID device) const;
    // Every aggregate and whether it reaches its output (false while the daemon is away).
    void describeAggregates(HardwareSnapshot &snapshot) const;

    // --- IO procs ---
    OSStatus createIOProc(AudioObjectID device, IOBlock block, IOProcID &outProcID);
    OSStatus destroyIOProc(AudioObjectID device, IOProcID proc);
    // The tap an aggregate's IO proc reads; none when the device, the proc or the tap is unknown.
    [[nodiscard]] std::optional<AudioObjectID> tapOfIOProc(AudioObjectID device, IOProcID proc) const;
    // Activates the sink and the filter with the IO proc, waits until the session manager has taken the tap
    // sink in (its ports exist), then links the sink's monitor into the filter and the filter into the output
    // and waits for those links: only then may anything be routed there. -ETIMEDOUT, -ENOENT when the output
    // is gone, or -ENOTCONN when the daemon went away meanwhile. The device and proc must be known
    // (tapOfIOProc()).
    OSStatus start(AudioObjectID device);
    // Deactivates the sink and the filter; no cycle runs the IO proc when it returns.
    OSStatus stop(AudioObjectID device, IOProcID proc);

    // An IO queue whose drain waits for the data thread.
    [[nodiscard]] std::unique_ptr<IOQueue> makeIOQueue() const;

private:
    struct Tap {
        AudioObjectID id = kAudioObjectUnknown;
        std::string uuid;     // lower case
        std::string sinkName; // brisvel.tap.<uuid>
        std::shared_ptr<Connection> connection;
        std::unique_ptr<Stream> capture;
        AudioObjectID aggregate = kAudioObjectUnknown;
    };
    struct Aggregate {
        AudioObjectID id = kAudioObjectUnknown;
        AudioObjectID tap = kAudioObjectUnknown;
        std::shared_ptr<Connection> connection;
        std::string output;                                    // where it plays: a node.name or object.serial
        std::unique_ptr<TapIO> io = std::make_unique<TapIO>(); // what the filter's cycles read
        std::unique_ptr<TapFilter> filter;
        LinkSet monitorLinks; // the tap sink's monitor into the filter
        LinkSet outputLinks;  // the filter into the output
        IOProcID proc = 0;    // 0: none
        std::unique_ptr<IOBlock> block;
    };

    // Waits for the output's playback ports, links the filter's outputs there (into `links`) and waits for
    // the links: -ENOENT when the output is not there, else as waitWhileConnected().
    OSStatus linkOutput(Aggregate &aggregate, const std::string &output, LinkSet &links);
    // Wakes whoever waits for links (a link the daemon refused ends the wait at once).
    [[nodiscard]] std::function<void()> wakeWaiters() const;
    // The links the aggregate's path needs, port to port, that the graph does not hold: the tap sink's
    // monitor into the filter, and the filter into the output's playback ports (with whether the output
    // sums both channels). False when a node or port of the path is not there.
    struct MissingLinks {
        std::vector<LinkEnds> monitor;
        std::vector<LinkEnds> output;
        bool halve = false;
    };
    [[nodiscard]] bool missingLinks(const Aggregate &aggregate, MissingLinks &missing) const;
    // Makes the links of the aggregate's path that are missing and waits for them.
    OSStatus relink(Aggregate &aggregate);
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
