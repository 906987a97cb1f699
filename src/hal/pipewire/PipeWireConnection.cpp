// The connection side of the PipeWire backend: loop thread, context, core, registry, bound objects, the
// "default" metadata, reconnection after the daemon went away, and listener events for the main thread.
#include "PipeWireImpl.h"

#include <spa/utils/result.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace hal::pipewire {
namespace {

// The keys the backend reads; every other property of other processes' objects is ignored.
constexpr std::array kKeptKeys{
    "application.process.id",
    "client.api",
    "client.id",
    "media.class",
    "media.role",
    "node.description",
    "node.name",
    "pipewire.access.portal.app_id",
    "pipewire.sec.pid",
    "metadata.name",
    "link.input.node",
    "link.output.node",
    "node.id",
    "port.direction",
    "object.serial",
    "target.object",
    "node.target",
    kOwnNodeKey,
};

Properties copyProperties(const spa_dict *dict)
{
    Properties props;
    if (dict == nullptr) {
        return props;
    }
    for (const char *key : kKeptKeys) {
        if (const char *value = spa_dict_lookup(dict, key); value != nullptr) {
            props.emplace(key, sanitizeText(value));
        }
    }
    return props;
}

void onCoreDoneEvent(void *data, std::uint32_t id, int seq)
{
    auto *c = static_cast<Connection *>(data);
    c->backend->onCoreDone(*c, id, seq);
}

void onCoreErrorEvent(void *data, std::uint32_t id, int /*seq*/, int res, const char *message)
{
    auto *c = static_cast<Connection *>(data);
    c->backend->onCoreError(*c, id, res, message);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onCoreDoneEvent;
    e.error = onCoreErrorEvent;
    return e;
}();

void onRegistryGlobal(void *data, std::uint32_t id, std::uint32_t /*permissions*/, const char *type,
                      std::uint32_t /*version*/, const spa_dict *props)
{
    static_cast<Backend *>(data)->onGlobal(id, type, props);
}

void onRegistryGlobalRemove(void *data, std::uint32_t id)
{
    static_cast<Backend *>(data)->onGlobalRemove(id);
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onRegistryGlobal;
    e.global_remove = onRegistryGlobalRemove;
    return e;
}();

void onNodeInfo(void *data, const pw_node_info *info)
{
    auto *o = static_cast<BoundObject *>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
        o->backend->onObjectInfo(*o, info->props);
    }
}

void onClientInfo(void *data, const pw_client_info *info)
{
    auto *o = static_cast<BoundObject *>(data);
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0) {
        o->backend->onObjectInfo(*o, info->props);
    }
}

const pw_node_events kNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = onNodeInfo;
    return e;
}();

const pw_client_events kClientEvents = [] {
    pw_client_events e{};
    e.version = PW_VERSION_CLIENT_EVENTS;
    e.info = onClientInfo;
    return e;
}();

int onMetadataPropertyEvent(void *data, std::uint32_t subject, const char *key, const char * /*type*/,
                            const char *value)
{
    static_cast<Backend *>(data)->onMetadataProperty(subject, key, value);
    return 0;
}

const pw_metadata_events kMetadataEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = onMetadataPropertyEvent;
    return e;
}();

void onReconnectTimerEvent(void *data, std::uint64_t /*expirations*/)
{
    static_cast<Backend *>(data)->onReconnectTimer();
}

int seqNumber(int seq)
{
    return SPA_RESULT_ASYNC_SEQ(seq);
}

} // namespace

BoundObject::~BoundObject()
{
    spa_hook_remove(&listener);
    if (proxy != nullptr) {
        pw_proxy_destroy(proxy);
    }
}

void Connection::dropRegistry()
{
    bound.clear();
    if (metadata != nullptr) {
        spa_hook_remove(&metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(metadata));
        metadata = nullptr;
    }
    if (registry != nullptr) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
        registry = nullptr;
    }
}

Connection::~Connection()
{
    dropRegistry();
    if (core != nullptr) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
    }
}

Backend::Backend(PipeWireHardwareOptions options)
    : m_options(std::move(options)),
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
    m_loop = pw_thread_loop_new("brisvel-pipewire", nullptr);
    pw_properties *props = pw_properties_new(PW_KEY_APP_NAME, m_options.applicationName.c_str(), nullptr);
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), props, 0);
    m_dataLoop = pw_context_get_data_loop(m_context);
    m_reconnectTimer = pw_loop_add_timer(pw_thread_loop_get_loop(m_loop), onReconnectTimerEvent, this);
    pw_thread_loop_start(m_loop);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    Lock lock(*this);
    connect();
    if (m_connection) {
        waitFor([this] { return m_connection == nullptr || m_connection->ready || m_connection->broken; });
    }
}

Backend::~Backend()
{
    {
        Lock lock(*this);
        // Streams first go back to the default output, confirmed before we disconnect.
        bool cleared = false;
        for (auto &[id, tap] : m_taps) {
            if (tap->routing) {
                unrouteTap(*tap);
                cleared = true;
            }
        }
        if (cleared) {
            sync();
        }
        for (auto &[id, aggregate] : m_aggregates) {
            destroyAggregate(*aggregate);
        }
        m_aggregates.clear();
        for (auto &[id, tap] : m_taps) {
            destroyTap(*tap);
        }
        m_taps.clear();
        m_connection.reset();
        pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_reconnectTimer);
    }
    pw_thread_loop_stop(m_loop);
    pw_context_destroy(m_context);
    pw_thread_loop_destroy(m_loop);
}

void Backend::log(const std::string &message) const
{
    if (m_options.log) {
        m_options.log(message);
    }
}

void Backend::connect()
{
    pw_core *core = pw_context_connect(m_context, nullptr, 0);
    if (core == nullptr) {
        m_failedConnect = true;
        scheduleReconnect(kReconnectInterval);
        return;
    }
    auto c = std::make_shared<Connection>();
    c->backend = this;
    c->core = core;
    pw_core_add_listener(core, &c->coreListener, &kCoreEvents, c.get());
    c->registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(c->registry, &c->registryListener, &kRegistryEvents, this);
    c->initialSyncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    m_connection = std::move(c);
}

void Backend::scheduleReconnect(std::chrono::milliseconds delay)
{
    timespec value{};
    value.tv_sec = delay.count() / 1000;
    value.tv_nsec = (delay.count() % 1000) * 1000000 + 1; // never all zero: that disarms the timer
    pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_reconnectTimer, &value, nullptr, false);
}

void Backend::onReconnectTimer()
{
    if (m_connection && m_connection->broken) {
        handleDisconnect(); // the next attempt follows after the interval
        return;
    }
    if (!m_connection) {
        connect();
    }
}

void Backend::handleDisconnect()
{
    log("PipeWire connection lost; reconnecting every 500 ms");
    m_connection->dropRegistry();
    m_connection.reset(); // taps made on it keep the core until they are destroyed
    m_lostConnection = true;
    m_graph.clear();
    // The restart reported once the daemon is back rebuilds every tap; the default output that went with
    // the connection is not reported on its own.
    if (m_graph.takeChanges().processList) {
        post(kAudioHardwarePropertyProcessObjectList);
    }
    scheduleReconnect(kReconnectInterval);
    signal();
}

int Backend::sync()
{
    if (!m_connection || m_connection->broken) {
        return -ENOTCONN;
    }
    auto connection = m_connection;
    const int seq = pw_core_sync(connection->core, PW_ID_CORE, 0);
    if (seq < 0) {
        return seq;
    }
    const bool done =
        waitFor([&] { return connection->broken || seqNumber(connection->lastDoneSeq) >= seqNumber(seq); });
    if (connection->broken) {
        return -ENOTCONN;
    }
    return done ? 0 : -ETIMEDOUT;
}

void Backend::onCoreDone(Connection &connection, std::uint32_t id, int seq)
{
    if (id != PW_ID_CORE) {
        return;
    }
    connection.lastDoneSeq = seq;
    if (seq == connection.initialSyncSeq) {
        connection.infoSyncSeq = pw_core_sync(connection.core, PW_ID_CORE, 0);
    } else if (seq == connection.infoSyncSeq) {
        connection.ready = true;
        if (m_hadConnection) {
            log("PipeWire connection restored");
        }
        clearStaleRouting();
        // The default output found with a connection is no change of it: no tap was built on an older one
        // that this connection knows. At the first connection a refresh picks it up; after a lost one,
        // listeners hear one restart, which rebuilds every tap. Reported on its own as well, a default
        // output would rebuild the taps twice in a row, and WirePlumber, given a stream's new target while
        // it is still moving the stream to the last one, keeps the old link too: the application would be
        // heard twice.
        publishChanges(DefaultOutputChange::Withhold);
        post(m_lostConnection || m_hadConnection || m_failedConnect
                 ? kAudioHardwarePropertyServiceRestarted
                 : kAudioHardwarePropertyProcessObjectList);
        m_hadConnection = true;
        m_lostConnection = false;
    } else if (seq == connection.metadataSyncSeq && connection.ready) {
        clearStaleRouting();
        for (auto &[tapId, tap] : m_taps) {
            if (tap->routing && tap->connection == m_connection) {
                routeTap(*tap);
            }
        }
    }
    signal();
}

void Backend::onCoreError(Connection &connection, std::uint32_t id, int res, const char *message)
{
    if (id == PW_ID_CORE && res == -EPIPE) {
        connection.broken = true;
        if (&connection == m_connection.get()) {
            scheduleReconnect(std::chrono::milliseconds(1));
        }
    } else if (res != -ENOENT) { // objects that vanished before we bound them are routine
        log("PipeWire error on object " + std::to_string(id) + ": " + sanitizeText(spa_strerror(res)) + " (" +
            sanitizeText(message != nullptr ? message : "") + ")");
    }
    signal();
}

void Backend::onGlobal(std::uint32_t id, const char *type, const spa_dict *dict)
{
    if (!m_connection || type == nullptr) {
        return;
    }
    Connection &c = *m_connection;
    const std::string_view kind(type);
    const bool isClient = kind == PW_TYPE_INTERFACE_Client;
    if (kind == PW_TYPE_INTERFACE_Metadata) {
        const Properties props = copyProperties(dict);
        if (lookup(props, "metadata.name") != "default" || c.metadata != nullptr) {
            return;
        }
        c.metadata =
            static_cast<pw_metadata *>(pw_registry_bind(c.registry, id, type, PW_VERSION_METADATA, 0));
        if (c.metadata == nullptr) {
            return;
        }
        c.metadataGlobal = id;
        pw_metadata_add_listener(c.metadata, &c.metadataListener, &kMetadataEvents, this);
        c.metadataSyncSeq = pw_core_sync(c.core, PW_ID_CORE, 0);
        return;
    }
    if (kind == PW_TYPE_INTERFACE_Link) {
        m_graph.addLink(id, copyProperties(dict));
        signal();
        return;
    }
    if (kind == PW_TYPE_INTERFACE_Port) {
        m_graph.addPort(id, copyProperties(dict));
        signal(); // deviceStart() waits for its sink's ports
        return;
    }
    if (!isClient && kind != PW_TYPE_INTERFACE_Node) {
        return;
    }
    const Properties props = copyProperties(dict);
    if (isClient) {
        m_graph.addClient(id, props);
    } else {
        const auto mediaClass = lookup(props, "media.class");
        if (mediaClass != "Stream/Output/Audio" && mediaClass != "Audio/Sink") {
            return;
        }
        m_graph.addNode(id, props);
    }
    auto object = std::make_unique<BoundObject>();
    object->backend = this;
    object->globalId = id;
    object->isClient = isClient;
    object->proxy = static_cast<pw_proxy *>(
        pw_registry_bind(c.registry, id, type, isClient ? PW_VERSION_CLIENT : PW_VERSION_NODE, 0));
    if (object->proxy != nullptr) {
        if (isClient) {
            pw_client_add_listener(reinterpret_cast<pw_client *>(object->proxy), &object->listener,
                                   &kClientEvents, object.get());
        } else {
            pw_node_add_listener(reinterpret_cast<pw_node *>(object->proxy), &object->listener, &kNodeEvents,
                                 object.get());
        }
        c.bound[id] = std::move(object);
    }
    publishChanges();
}

void Backend::onGlobalRemove(std::uint32_t id)
{
    if (!m_connection) {
        return;
    }
    Connection &c = *m_connection;
    if (c.metadata != nullptr && id == c.metadataGlobal) {
        spa_hook_remove(&c.metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(c.metadata));
        c.metadata = nullptr;
        c.metadataGlobal = 0;
        m_graph.clearMetadata();
        log("The \"default\" metadata went away; routing waits for a new one");
    }
    c.bound.erase(id);
    for (auto &[tapId, tap] : m_taps) {
        tap->routedNodes.erase(id);
    }
    m_graph.removeGlobal(id);
    publishChanges();
    signal(); // destroyProcessTap() waits for the links into its sink to go
}

void Backend::onObjectInfo(BoundObject &object, const spa_dict *dict)
{
    const Properties props = copyProperties(dict);
    if (object.isClient) {
        m_graph.updateClient(object.globalId, props);
    } else {
        m_graph.updateNode(object.globalId, props);
    }
    publishChanges();
}

void Backend::onMetadataProperty(std::uint32_t subject, const char *key, const char *value)
{
    if (key == nullptr) { // every property of the subject removed
        m_graph.setMetadata(subject, "target.object", "");
        m_graph.setMetadata(subject, "target.node", "");
        if (subject == 0) {
            m_graph.setMetadata(0, "default.audio.sink", "");
        }
    } else {
        m_graph.setMetadata(subject, key, value != nullptr ? value : "");
    }
    publishChanges();
}

void Backend::publishChanges(DefaultOutputChange defaultOutputChange)
{
    // Before the first picture is complete, changes accumulate and are reported as one.
    if (!m_connection || !m_connection->ready) {
        return;
    }
    auto changes = m_graph.takeChanges();
    for (const std::uint32_t node : changes.resolvedNodes) {
        // A new stream of a tapped process goes straight into its tap, on the registry event, before the
        // session manager's first link to the default output carries a sample.
        if (Tap *tap = tapCoveringNode(node); tap != nullptr && tap->routing) {
            routeNode(*tap, node);
        }
    }
    if (changes.processList) {
        post(kAudioHardwarePropertyProcessObjectList);
    }
    if (changes.defaultOutput && defaultOutputChange == DefaultOutputChange::Report) {
        post(kAudioHardwarePropertyDefaultOutputDevice);
    }
}

void Backend::post(PropertySelector selector)
{
    std::atomic<bool> &pending = selector == kAudioHardwarePropertyProcessObjectList ? m_pendingProcessList
                                 : selector == kAudioHardwarePropertyDefaultOutputDevice
                                     ? m_pendingDefaultOutput
                                     : m_pendingRestart;
    // One delivery per burst: a change that comes while one is pending is covered by it.
    if (pending.exchange(true) || !m_options.mainQueue) {
        return;
    }
    m_options.mainQueue([weak = std::weak_ptr<int>(m_alive), this, selector, &pending] {
        if (weak.expired()) {
            return;
        }
        pending.store(false);
        deliver(selector);
    });
}

void Backend::deliver(PropertySelector selector)
{
    std::vector<ListenerToken> tokens;
    for (const auto &[token, listener] : m_listeners) {
        if (listener.first == selector) {
            tokens.push_back(token);
        }
    }
    const PropertyAddress address{selector};
    for (const ListenerToken token : tokens) {
        const auto it = m_listeners.find(token); // a callback may remove the others
        if (it == m_listeners.end()) {
            continue;
        }
        const ListenerCallback callback = it->second.second;
        callback(std::span<const PropertyAddress>(&address, 1));
    }
}

} // namespace hal::pipewire
