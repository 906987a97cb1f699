// Inside of PipeWireHardware: the libpipewire objects and the bookkeeping around them. Included only by the
// backend's own .cpp files.
//
// Locking: everything here is guarded by the thread loop's lock. PipeWire's loop thread holds it while it
// runs our callbacks; the main thread takes it for every call. The data thread never takes it: it sees only
// a tap's TapIO (atomics) and its own stream buffers.
#pragma once

#include "PipeWireGraph.h"
#include "PipeWireHardware.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hal::pipewire {

inline constexpr std::chrono::milliseconds kCallTimeout{2000};
inline constexpr std::chrono::milliseconds kReconnectInterval{500};
// How long a new tap waits for the session manager to link the streams routed into it.
inline constexpr std::chrono::milliseconds kRoutedLinkTimeout{500};

class Backend;

// A bound Node or Client proxy with its listener; destroyed with the global.
struct BoundObject {
    Backend *backend = nullptr;
    std::uint32_t globalId = 0;
    bool isClient = false;
    pw_proxy *proxy = nullptr;
    spa_hook listener{};
    BoundObject() = default;
    BoundObject(const BoundObject &) = delete;
    BoundObject &operator=(const BoundObject &) = delete;
    BoundObject(BoundObject &&) = delete;
    BoundObject &operator=(BoundObject &&) = delete;
    ~BoundObject();
};

// One connection to the daemon. After the daemon went away the connection is retired: its registry and
// proxies go at once, the core itself lives on until the last tap stream made on it is destroyed.
struct Connection {
    Backend *backend = nullptr;
    pw_core *core = nullptr;
    spa_hook coreListener{};
    pw_registry *registry = nullptr;
    spa_hook registryListener{};
    std::map<std::uint32_t, std::unique_ptr<BoundObject>> bound;
    pw_metadata *metadata = nullptr;
    spa_hook metadataListener{};
    std::uint32_t metadataGlobal = 0;
    int lastDoneSeq = -1;
    int initialSyncSeq = -1;  // first round: every global announced and bound
    int infoSyncSeq = -1;     // second round: the bound objects' info arrived
    int metadataSyncSeq = -1; // the metadata's existing properties arrived
    bool ready = false;
    bool broken = false;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Connection(Connection &&) = delete;
    Connection &operator=(Connection &&) = delete;
    ~Connection();
    void dropRegistry();
};

// What the data thread reads of one tap. Lives at a stable address until both streams are gone and the
// data loop has been drained.
struct StreamHolder;

struct TapIO {
    std::atomic<const IOBlock *> block{nullptr};
    std::atomic<StreamHolder *> playback{nullptr};
    pw_stream *capture = nullptr;
};

// A pw_stream with its listener and the state the main thread waits for.
struct StreamHolder {
    Backend *backend = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    std::string error;
    // Set by the loop thread while the stream is streaming, read by the data thread: a playback stream is
    // driven from the capture's process callback only then. Driving it while the server starts or pauses
    // its node races with that node's own reconfiguration on the loop thread (a crash in audioconvert).
    std::atomic<bool> streaming{false};
    TapIO *io = nullptr; // capture streams: what the process callback works on (set before connecting)
    StreamHolder() = default;
    StreamHolder(const StreamHolder &) = delete;
    StreamHolder &operator=(const StreamHolder &) = delete;
    StreamHolder(StreamHolder &&) = delete;
    StreamHolder &operator=(StreamHolder &&) = delete;
    ~StreamHolder();
};

struct Tap {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uuid;     // lower case
    std::string sinkName; // brisvel.tap.<uuid>
    std::vector<AudioObjectID> processes;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<TapIO> io = std::make_unique<TapIO>();
    std::unique_ptr<StreamHolder> capture;
    AudioObjectID aggregate = kAudioObjectUnknown;
    bool routing = false;
    std::set<std::uint32_t> routedNodes;
    // The "target.object" entry each routed node had before any tap of ours took it over (none: no entry),
    // given back when the node leaves our taps. Passed on from tap to tap through rebuilds.
    std::map<std::uint32_t, std::optional<std::string>> priorTargets;
};

struct Aggregate {
    AudioObjectID id = kAudioObjectUnknown;
    AudioObjectID tap = kAudioObjectUnknown;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<StreamHolder> playback;
    IOProcID proc = 0;
    std::unique_ptr<IOBlock> block;
    bool started = false;
};

class Backend {
public:
    explicit Backend(PipeWireHardwareOptions options);
    ~Backend();
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;
    Backend(Backend &&) = delete;
    Backend &operator=(Backend &&) = delete;

    // RAII holder of the loop lock for the main thread.
    class Lock {
    public:
        explicit Lock(Backend &b) : m_loop(b.m_loop) { pw_thread_loop_lock(m_loop); }
        ~Lock() { pw_thread_loop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        Lock(Lock &&) = delete;
        Lock &operator=(Lock &&) = delete;

    private:
        pw_thread_loop *m_loop;
    };

    // --- called with the lock held ---
    // Waits (releasing the lock meanwhile) until pred holds or the timeout passes.
    template <typename Pred> bool waitFor(Pred pred, std::chrono::milliseconds timeout = kCallTimeout);
    // A core round trip on the current connection: everything sent before it has been handled.
    int sync();
    [[nodiscard]] bool connectedAndReady() const
    {
        return m_connection && m_connection->ready && !m_connection->broken;
    }
    AudioObjectID nextID() { return m_nextID++; }
    enum class DefaultOutputChange { Report, Withhold };
    void publishChanges(DefaultOutputChange defaultOutputChange = DefaultOutputChange::Report);
    void routeTap(Tap &tap);
    void routeNode(Tap &tap, std::uint32_t node);
    void unrouteTap(Tap &tap);
    // The entry a node had before our taps routed it: the current one, or what the tap holding it saved.
    [[nodiscard]] std::optional<std::string> originalTarget(std::uint32_t node) const;
    // The output the user gave one of the tap's streams (another mixer's routing, or the stream's own
    // target), if it names an output device: the tap plays there instead of the default output.
    [[nodiscard]] std::optional<std::string> chosenOutputOf(const Tap &tap) const;
    void clearStaleRouting();
    void setTarget(std::uint32_t node, const char *sinkName);
    void signal() { pw_thread_loop_signal(m_loop, false); }

    // Loop-thread event handlers.
    void onGlobal(std::uint32_t id, const char *type, const spa_dict *props);
    void onGlobalRemove(std::uint32_t id);
    void onObjectInfo(BoundObject &object, const spa_dict *props);
    void onCoreDone(Connection &connection, std::uint32_t id, int seq);
    void onCoreError(Connection &connection, std::uint32_t id, int res, const char *message);
    void onMetadataProperty(std::uint32_t subject, const char *key, const char *value);
    void onReconnectTimer();

    void connect();
    void scheduleReconnect(std::chrono::milliseconds delay);
    void handleDisconnect();
    void post(PropertySelector selector);
    void deliver(PropertySelector selector);
    void log(const std::string &message) const;

    // Taps and aggregates (PipeWireTaps.cpp).
    std::unique_ptr<StreamHolder> makeStream(const char *name, pw_properties *props, pw_direction direction,
                                             std::uint32_t flags, TapIO *io, OSStatus &status);
    OSStatus waitForStream(StreamHolder &stream);
    void drain();
    void destroyTap(Tap &tap);
    void destroyAggregate(Aggregate &aggregate);
    Tap *tapCoveringNode(std::uint32_t node);

    PipeWireHardwareOptions m_options;
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_data_loop *m_dataLoop = nullptr;
    spa_source *m_reconnectTimer = nullptr;
    std::shared_ptr<Connection> m_connection;
    PipeWireGraph m_graph;
    AudioObjectID m_nextID = 2; // 0 = unknown, 1 = the system object
    IOProcID m_nextProc = 1;
    std::map<AudioObjectID, std::unique_ptr<Tap>> m_taps;
    std::map<AudioObjectID, std::unique_ptr<Aggregate>> m_aggregates;
    bool m_hadConnection = false;
    bool m_lostConnection = false;
    bool m_failedConnect = false;

    // Main thread only.
    std::map<ListenerToken, std::pair<PropertySelector, ListenerCallback>> m_listeners;
    ListenerToken m_nextToken = 1;
    std::map<AudioObjectID, std::optional<std::string>> m_bundleIDs;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::atomic<bool> m_pendingProcessList{false};
    std::atomic<bool> m_pendingDefaultOutput{false};
    std::atomic<bool> m_pendingRestart{false};
};

template <typename Pred> bool Backend::waitFor(Pred pred, std::chrono::milliseconds timeout)
{
    timespec deadline{};
    pw_thread_loop_get_time(m_loop, &deadline, std::chrono::nanoseconds(timeout).count());
    while (!pred()) {
        if (pw_thread_loop_timed_wait_full(m_loop, &deadline) != 0) {
            return pred();
        }
    }
    return true;
}

} // namespace hal::pipewire

struct hal::PipeWireHardware::Impl : hal::pipewire::Backend {
    using Backend::Backend;
};
