#include "PipeWireSession.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace hal::pipewire {

Session::Session(SessionOptions options)
    : m_options(std::move(options)), m_listeners(m_options.mainQueue),
      m_graph(m_options.ownPid != 0 ? m_options.ownPid : static_cast<std::int32_t>(getpid()),
              [this] { return nextID(); })
{
    pw_init(nullptr, nullptr);
    // The loop and data threads inherit this thread's signal mask: with SIGINT and SIGTERM blocked there,
    // those signals always reach a thread of the application, which shuts down cleanly.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): made with the signals blocked
    m_loop = pw_thread_loop_new("brisvel-pipewire", nullptr);
    pw_properties *props = pw_properties_new(PW_KEY_APP_NAME, m_options.applicationName.c_str(), nullptr);
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), props, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): the context's, made just above
    m_dataLoop = pw_context_get_data_loop(m_context);
    if (const pw_properties *own = pw_context_get_properties(m_context); own != nullptr) {
        const char *limit = pw_properties_get(own, "default.clock.quantum-limit");
        if (const auto value = limit != nullptr ? parseObjectId(limit) : std::nullopt; value && *value > 0) {
            m_defaultQuantumLimit = *value;
        }
    }
    m_reconnectTimer = pw_loop_add_timer(
        pw_thread_loop_get_loop(m_loop),
        [](void *data, std::uint64_t /*expirations*/) { static_cast<Session *>(data)->onReconnectTimer(); },
        this);
    m_postedEvent = pw_loop_add_event(
        pw_thread_loop_get_loop(m_loop),
        [](void *data, std::uint64_t /*count*/) { static_cast<Session *>(data)->runPosted(); }, this);
    pw_thread_loop_start(m_loop);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Session::~Session()
{
    {
        Lock lock(*this);
        m_connection.reset();
        pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_reconnectTimer);
        pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_postedEvent);
        dropPosted();
    }
    pw_thread_loop_stop(m_loop);
    pw_context_destroy(m_context);
    pw_thread_loop_destroy(m_loop);
}

void Session::start()
{
    Lock lock(*this);
    connect();
    if (m_connection) {
        waitFor([this] {
            return m_connection == nullptr || m_connection->isReady() || m_connection->isBroken();
        });
    }
}

void Session::log(const std::string &message) const
{
    if (m_options.log) {
        m_options.log(message);
    }
}

bool Session::refusedOnLoopThread(const char *call) const
{
    if (!pw_thread_loop_in_thread(m_loop)) {
        return false;
    }
    // The loop thread would wait for an answer that only it can handle: a deadlock until the timeout.
    log(std::string("Refused a blocking ") + call + " on PipeWire's loop thread");
    return true;
}

void Session::post(std::function<void()> task)
{
    {
        const std::lock_guard guard(m_postedMutex);
        m_posted.push_back(std::move(task));
    }
    // An eventfd write: safe from any thread, and it never waits for the loop.
    pw_loop_signal_event(pw_thread_loop_get_loop(m_loop), m_postedEvent);
}

void Session::dropPosted()
{
    std::vector<std::function<void()>> dropped;
    {
        const std::lock_guard guard(m_postedMutex);
        dropped.swap(m_posted);
    }
}

void Session::runPosted()
{
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard guard(m_postedMutex);
        tasks.swap(m_posted);
    }
    for (const auto &task : tasks) {
        task();
    }
}

bool Session::isCurrent(const std::weak_ptr<Connection> &connection) const
{
    const auto held = connection.lock();
    return held != nullptr && held == m_connection;
}

void Session::setMetadataProperty(std::uint32_t subject, const char *key, const char *type, const char *value)
{
    if (m_connection) {
        m_connection->setMetadataProperty(subject, key, type, value);
    }
}

int Session::sync()
{
    if (refusedOnLoopThread("sync")) {
        return -EDEADLK;
    }
    if (!m_connection || m_connection->isBroken()) {
        return -ENOTCONN;
    }
    auto connection = m_connection;
    const int seq = connection->startRoundTrip();
    if (seq < 0) {
        return seq;
    }
    const bool done = waitFor([&] { return connection->isBroken() || connection->hasFinished(seq); });
    if (connection->isBroken()) {
        return -ENOTCONN;
    }
    return done ? 0 : -ETIMEDOUT;
}

// --- Connecting and reconnecting ------------------------------------------------------------------------

void Session::connect()
{
    m_connection = Connection::open(m_context, *this);
    if (!m_connection) {
        m_failedConnect = true;
        scheduleReconnect(kReconnectInterval);
    }
}

void Session::scheduleReconnect(std::chrono::milliseconds delay)
{
    timespec value{};
    value.tv_sec = delay.count() / 1000;
    value.tv_nsec = (delay.count() % 1000) * 1000000 + 1; // never all zero: that disarms the timer
    pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_reconnectTimer, &value, nullptr, false);
}

void Session::onReconnectTimer()
{
    if (m_connection && m_connection->isBroken()) {
        handleDisconnect(); // the next attempt follows after the interval
        return;
    }
    if (!m_connection) {
        connect();
    }
}

void Session::handleDisconnect()
{
    log("PipeWire connection lost; reconnecting every 500 ms");
    m_connection->dropRegistry();
    m_connection.reset(); // taps made on it keep the core until they are destroyed
    m_lostConnection = true;
    m_graph.clear();
    publishSnapshot();
    m_clock = {}; // the next daemon may be set up otherwise
    // The restart reported once the daemon is back rebuilds every tap; the default output that went with
    // the connection is not reported on its own.
    if (m_graph.takeChanges().processList) {
        m_listeners.post(kAudioHardwarePropertyProcessObjectList);
    }
    scheduleReconnect(kReconnectInterval);
    signal();
}

void Session::connectionReady(Connection & /*connection*/)
{
    if (m_hadConnection) {
        log("PipeWire connection restored");
    }
    if (m_observer != nullptr) {
        m_observer->connectionReady();
    }
    // The default output found with a connection is no change of it: no tap was built on an older one
    // that this connection knows. At the first connection a refresh picks it up; after a lost one,
    // listeners hear one restart, which rebuilds every tap. Reported on its own as well, a default
    // output would rebuild the taps twice in a row, and WirePlumber, given a stream's new target while
    // it is still moving the stream to the last one, keeps the old link too: the application would be
    // heard twice.
    publishChanges(DefaultOutputChange::Withhold);
    if (m_readyTask) {
        m_readyTask();
    }
    m_listeners.post(m_lostConnection || m_hadConnection || m_failedConnect
                         ? kAudioHardwarePropertyServiceRestarted
                         : kAudioHardwarePropertyProcessObjectList);
    m_hadConnection = true;
    m_lostConnection = false;
}

void Session::metadataReady(Connection & /*connection*/)
{
    if (m_observer != nullptr) {
        m_observer->metadataReady();
    }
}

void Session::roundTripDone(Connection & /*connection*/)
{
    signal();
}

void Session::connectionBroken(Connection &connection)
{
    if (&connection == m_connection.get()) {
        scheduleReconnect(std::chrono::milliseconds(1));
    }
    signal();
}

void Session::errorReported(std::uint32_t object, int result, const char *message)
{
    if (result != -ENOENT) { // objects that vanished before we bound them are routine
        log("PipeWire error on object " + std::to_string(object) + ": " + sanitizeText(spa_strerror(result)) +
            " (" + sanitizeText(message != nullptr ? message : "") + ")");
    }
    signal();
}

// --- The registry, folded into the graph -----------------------------------------------------------------

void Session::globalAdded(std::uint32_t id, GlobalKind kind, const Properties &props)
{
    if (!m_connection) {
        return;
    }
    Connection &c = *m_connection;
    switch (kind) {
    case GlobalKind::metadata:
        if (lookup(props, "metadata.name") == "default" && !c.hasMetadata()) {
            c.bindMetadata(id);
        } else if (lookup(props, "metadata.name") == "settings" && !c.hasSettings()) {
            c.bindSettings(id);
        }
        return;
    case GlobalKind::link: {
        const auto stream = m_graph.addLink(id, props);
        republish(); // an aggregate's path may be whole now
        if (stream && m_observer != nullptr && m_connection->isReady()) {
            m_observer->streamLinked(*stream);
        }
        signal();
        return;
    }
    case GlobalKind::port:
        m_graph.addPort(id, props);
        republish();
        signal(); // deviceStart() waits for its sink's ports
        return;
    case GlobalKind::client:
        m_graph.addClient(id, props);
        break;
    case GlobalKind::node: {
        const auto mediaClass = lookup(props, "media.class");
        if (mediaClass != "Stream/Output/Audio" && mediaClass != "Audio/Sink" &&
            mediaClass != kTapSinkMediaClass) {
            return;
        }
        m_graph.addNode(id, props);
        break;
    }
    }
    c.bindObject(id, kind);
    publishChanges();
}

void Session::globalRemoved(std::uint32_t id)
{
    if (!m_connection) {
        return;
    }
    if (m_connection->forget(id)) {
        m_graph.clearMetadata();
        log("The \"default\" metadata went away; routing waits for a new one");
    }
    if (m_observer != nullptr) {
        m_observer->globalRemoved(id);
    }
    m_graph.removeGlobal(id);
    publishChanges();
    signal(); // destroyProcessTap() waits for the links into its sink to go
}

void Session::infoChanged(std::uint32_t id, GlobalKind kind, const Properties &props)
{
    if (kind == GlobalKind::client) {
        m_graph.updateClient(id, props);
    } else {
        m_graph.updateNode(id, props);
    }
    publishChanges();
}

void Session::settingChanged(const char *key, const char *value)
{
    m_clock.take(key, value != nullptr ? value : "");
}

void Session::daemonInfoChanged(const Properties &props)
{
    m_clock.takeDaemonLimit(lookup(props, "default.clock.quantum-limit"));
}

void Session::applyQuantumLimit()
{
    const std::uint32_t limit = quantumCeiling(m_clock, m_defaultQuantumLimit);
    if (limit == m_appliedQuantumLimit) {
        return;
    }
    const std::string value = std::to_string(limit);
    const spa_dict_item item = SPA_DICT_ITEM_INIT("default.clock.quantum-limit", value.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_context_update_properties(m_context, &dict);
    m_appliedQuantumLimit = limit;
}

void Session::metadataChanged(std::uint32_t subject, const char *key, const char *value)
{
    if (key == nullptr) { // every property of the subject removed
        m_graph.setMetadata(subject, "target.object", "");
        m_graph.setMetadata(subject, "target.node", "");
        if (subject == 0) {
            m_graph.setMetadata(0, "default.audio.sink", "");
            m_graph.setMetadata(0, "default.configured.audio.sink", "");
            m_graph.setMetadata(0, "default.configured.audio.source", "");
        }
    } else {
        m_graph.setMetadata(subject, key, value != nullptr ? value : "");
    }
    publishChanges();
}

void Session::publishSnapshot()
{
    auto copy = std::make_shared<HardwareSnapshot>(m_graph.snapshot());
    if (m_snapshotExtras) {
        m_snapshotExtras(*copy);
    }
    std::shared_ptr<const HardwareSnapshot> snapshot = std::move(copy);
    const std::lock_guard guard(m_snapshotMutex);
    m_snapshot.swap(snapshot); // the old copy is freed outside the mutex, by snapshot's destructor
}

std::shared_ptr<const HardwareSnapshot> Session::publishedSnapshot() const
{
    const std::lock_guard guard(m_snapshotMutex);
    return m_snapshot;
}

void Session::republish()
{
    if (m_connection && m_connection->isReady()) {
        publishSnapshot();
    }
}

void Session::publishChanges(DefaultOutputChange defaultOutputChange)
{
    // Before the first picture is complete, changes accumulate and are reported as one.
    if (!m_connection || !m_connection->isReady()) {
        return;
    }
    auto changes = m_graph.takeChanges();
    publishSnapshot();
    if (m_observer != nullptr) {
        for (const std::uint32_t node : changes.resolvedNodes) {
            m_observer->streamResolved(node);
        }
    }
    if (changes.processList) {
        m_listeners.post(kAudioHardwarePropertyProcessObjectList);
    }
    if (changes.defaultOutput && defaultOutputChange == DefaultOutputChange::Report) {
        m_listeners.post(kAudioHardwarePropertyDefaultOutputDevice);
    }
    if (changes.outputDevices) {
        m_listeners.post(kAudioHardwarePropertyOutputDevices);
    }
}

} // namespace hal::pipewire
