// The backend's life on PipeWire: the loop thread, the context, the connection to the daemon (reconnected
// every 500 ms after it went away), the registry folded into the graph model, and the listener events that
// go from the loop thread to the main thread.
//
// Locking: the graph, the connection and everything the observer keeps are guarded by the thread loop's
// lock. PipeWire's loop thread holds it while it runs the event handlers; the tap worker takes it (Lock)
// for its calls. The main thread reads the published snapshot (a pointer swapped under a mutex of its own)
// and hands work to the loop thread (post()) instead of taking it. The data thread never takes it.
#pragma once

#include "PipeWireConnection.h"
#include "PipeWireGraph.h"
#include "PipeWireListeners.h"
#include "PipeWireQuantumLimit.h"

#include <pipewire/context.h>
#include <pipewire/data-loop.h>
#include <pipewire/thread-loop.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hal::pipewire {

inline constexpr std::chrono::milliseconds kCallTimeout{2000};
inline constexpr std::chrono::milliseconds kReconnectInterval{500};

// What the routing hears of the graph, on the loop thread with the lock held.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    SessionObserver() = default;
    SessionObserver(const SessionObserver &) = delete;
    SessionObserver &operator=(const SessionObserver &) = delete;
    SessionObserver(SessionObserver &&) = delete;
    SessionObserver &operator=(SessionObserver &&) = delete;

    // A connection's first complete picture, before the listeners hear of it.
    virtual void connectionReady() = 0;
    // The "default" metadata's entries arrived on a connection that was ready before.
    virtual void metadataReady() = 0;
    // A stream node now belongs to a process object (a new stream, or its client's info came).
    virtual void streamResolved(std::uint32_t node) = 0;
    // A link out of an application's stream node appeared.
    virtual void streamLinked(std::uint32_t node) = 0;
    // A global went away; the graph still knows it.
    virtual void globalRemoved(std::uint32_t id) = 0;
};

struct SessionOptions {
    MainQueue mainQueue;                                 // see PipeWireHardwareOptions
    std::function<void(const std::string &message)> log; // may be empty
    std::string applicationName;
    std::int32_t ownPid = 0; // our process, whose streams are never process objects
};

class Session final : private ConnectionEvents {
public:
    // Starts the loop thread; connects only at start().
    explicit Session(SessionOptions options);
    // Drops the connection, then stops the loop thread.
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    Session(Session &&) = delete;
    Session &operator=(Session &&) = delete;

    // RAII holder of the loop lock for the main thread.
    class Lock {
    public:
        explicit Lock(const Session &session) : m_loop(session.m_loop) { pw_thread_loop_lock(m_loop); }
        ~Lock() { pw_thread_loop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        Lock(Lock &&) = delete;
        Lock &operator=(Lock &&) = delete;

    private:
        pw_thread_loop *m_loop;
    };

    // Connects, waiting up to 2 s for the first picture of the graph. When PipeWire is not running it
    // keeps trying every 500 ms. Main thread, without the lock; once, after the observer is set.
    void start();
    // Told about the graph from then on (null: nobody). With the lock held.
    void setObserver(SessionObserver *observer) { m_observer = observer; }
    // Run on the loop thread once a connection is ready, after its first picture was published (empty:
    // nothing). With the lock held.
    void setReadyTask(std::function<void()> task) { m_readyTask = std::move(task); }
    // Adds what the graph alone does not know (the aggregates' paths) to each published snapshot; called
    // with the lock held on whichever thread publishes (empty: nothing). With the lock held.
    void setSnapshotExtras(std::function<void(HardwareSnapshot &)> extras)
    {
        m_snapshotExtras = std::move(extras);
    }

    // Any thread, without the lock and without waiting: runs task on the loop thread, with the lock held,
    // soon; tasks run in the order they were posted.
    void post(std::function<void()> task);
    // With the lock held: the tasks posted and not yet run are dropped (their owners are going).
    void dropPosted();

    // Main thread only (no lock needed).
    [[nodiscard]] Listeners &listeners() { return m_listeners; }

    // --- called with the lock held, from the main thread ---
    // Waits (releasing the lock meanwhile) until pred holds or the timeout passes. Refused on the loop
    // thread, which would wait for itself: returns pred() at once.
    template <typename Pred> bool waitFor(Pred pred, std::chrono::milliseconds timeout = kCallTimeout);
    // A core round trip on the current connection: everything sent before it has been handled. -ENOTCONN
    // without a connection, -ETIMEDOUT after 2 s, -EDEADLK (logged) when called on the loop thread.
    int sync();

    // --- called with the lock held ---
    [[nodiscard]] bool connectedAndReady() const
    {
        return m_connection && m_connection->isReady() && !m_connection->isBroken();
    }
    [[nodiscard]] const PipeWireGraph &graph() const { return m_graph; }
    // Any thread, without the loop lock: the graph as the last published change left it (copied on the
    // loop thread once per change, before its events are posted, and after every change of a link, a port
    // or an aggregate); null before the first connection is ready.
    [[nodiscard]] std::shared_ptr<const HardwareSnapshot> publishedSnapshot() const;
    // Publishes the graph and the extras again now (once the connection is ready): for a change that the
    // registry does not announce, such as an aggregate that started or went.
    void republish();
    // The current connection (null while the daemon is away). Streams made on it hold it: its core must
    // outlive them.
    [[nodiscard]] const std::shared_ptr<Connection> &connection() const { return m_connection; }
    [[nodiscard]] bool isCurrent(const std::weak_ptr<Connection> &connection) const;
    // The current connection's core, for new streams; null while the daemon is away.
    [[nodiscard]] pw_core *core() const { return m_connection ? m_connection->core() : nullptr; }
    [[nodiscard]] bool hasMetadata() const { return m_connection && m_connection->hasMetadata(); }
    // Sets or removes (value null) a property of the "default" metadata; nothing without one.
    void setMetadataProperty(std::uint32_t subject, const char *key, const char *type, const char *value);
    // Sizes the format converters of the streams made from now on for the largest quantum the daemon may ever
    // run at (quantumCeiling()). Call before making a stream. Sized for less, a converter is unsafe: from
    // PipeWire 1.4 a sink stream's converter copies a whole cycle into buffers sized for its limit, so a
    // quantum forced above it writes past them on the data thread.
    void applyQuantumLimit();
    // Object IDs of the graph, taps and aggregates: never reused in a run (0 = unknown, 1 = the system).
    AudioObjectID nextID() { return m_nextID++; }
    // Wakes the main thread waiting in waitFor() to check its condition again.
    void signal() { pw_thread_loop_signal(m_loop, false); }
    [[nodiscard]] pw_data_loop *dataLoop() const { return m_dataLoop; }
    // The loop thread's loop, for timers whose callbacks run there with the lock held.
    [[nodiscard]] pw_loop *loop() const { return pw_thread_loop_get_loop(m_loop); }
    void log(const std::string &message) const;

private:
    enum class DefaultOutputChange { Report, Withhold };

    [[nodiscard]] bool refusedOnLoopThread(const char *call) const;
    void connect();
    void scheduleReconnect(std::chrono::milliseconds delay);
    void onReconnectTimer();
    void handleDisconnect();
    void publishChanges(DefaultOutputChange defaultOutputChange = DefaultOutputChange::Report);

    // ConnectionEvents
    void globalAdded(std::uint32_t id, GlobalKind kind, const Properties &props) override;
    void globalRemoved(std::uint32_t id) override;
    void infoChanged(std::uint32_t id, GlobalKind kind, const Properties &props) override;
    void metadataChanged(std::uint32_t subject, const char *key, const char *value) override;
    void settingChanged(const char *key, const char *value) override;
    void daemonInfoChanged(const Properties &props) override;
    void connectionReady(Connection &connection) override;
    void metadataReady(Connection &connection) override;
    void roundTripDone(Connection &connection) override;
    void connectionBroken(Connection &connection) override;
    void errorReported(std::uint32_t object, int result, const char *message) override;

    SessionOptions m_options;
    Listeners m_listeners;
    AudioObjectID m_nextID = 2;
    PipeWireGraph m_graph;
    void publishSnapshot();
    void runPosted();
    mutable std::mutex m_snapshotMutex; // held only to swap or copy the pointer
    std::shared_ptr<const HardwareSnapshot> m_snapshot;
    std::function<void(HardwareSnapshot &)> m_snapshotExtras;
    std::function<void()> m_readyTask;
    std::mutex m_postedMutex; // held only to add or take the posted tasks
    std::vector<std::function<void()>> m_posted;
    spa_source *m_postedEvent = nullptr; // wakes the loop thread for the posted tasks
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_data_loop *m_dataLoop = nullptr; // the context's
    spa_source *m_reconnectTimer = nullptr;
    std::shared_ptr<Connection> m_connection;
    SessionObserver *m_observer = nullptr;
    ClockSettings m_clock;
    std::uint32_t m_defaultQuantumLimit = 8192; // the context's own, for unknown settings
    std::uint32_t m_appliedQuantumLimit = 0;    // what streams were last made for (0: the context's own)
    bool m_hadConnection = false;
    bool m_lostConnection = false;
    bool m_failedConnect = false;
};

template <typename Pred> bool Session::waitFor(Pred pred, std::chrono::milliseconds timeout)
{
    if (refusedOnLoopThread("waitFor")) {
        return pred();
    }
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
