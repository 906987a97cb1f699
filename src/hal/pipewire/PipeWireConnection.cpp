/*
 * Holds one client connection to the PipeWire daemon and turns its C callbacks into
 * ConnectionEvents calls. open() connects, listens to the core and the registry and starts a first
 * round trip; announced objects then arrive through onGlobal(), and the bind functions attach to
 * them by id for their details. Two chained round trips, counted in onCoreDone(), must finish
 * before the connection reports itself ready. Property dictionaries pass through copyProperties()
 * on the way out, so receivers see only the kept keys, with sanitized values.
 */
#include "PipeWireConnection.h"

#include "PipeWireNames.h"

#include <pipewire/client.h>
#include <pipewire/context.h>
#include <pipewire/link.h>
#include <pipewire/node.h>
#include <pipewire/port.h>
#include <pipewire/type.h>
#include <spa/utils/result.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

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
    "priority.session",
    "pipewire.access.portal.app_id",
    "pipewire.sec.pid",
    "metadata.name",
    "link.input.node",
    "link.output.node",
    "link.input.port",
    "link.output.port",
    "node.id",
    "port.direction",
    "port.monitor",
    "port.id",
    "audio.channel",
    "object.serial",
    "target.object",
    "node.target",
    "default.clock.quantum-limit",
    kOwnNodeKey,
};

// Looks up the kept keys instead of walking the dictionary. A key that is absent gets no entry, so
// a missing property differs from an empty one; a null dictionary gives an empty result.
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

// Taking a string_view makes these comparisons go by content, not by pointer. Types without a kind
// give nullopt, which makes onGlobal() skip the object.
std::optional<GlobalKind> kindOf(std::string_view type)
{
    if (type == PW_TYPE_INTERFACE_Client) {
        return GlobalKind::client;
    }
    if (type == PW_TYPE_INTERFACE_Node) {
        return GlobalKind::node;
    }
    if (type == PW_TYPE_INTERFACE_Metadata) {
        return GlobalKind::metadata;
    }
    if (type == PW_TYPE_INTERFACE_Link) {
        return GlobalKind::link;
    }
    if (type == PW_TYPE_INTERFACE_Port) {
        return GlobalKind::port;
    }
    return std::nullopt;
}

// pw_core_sync() returns its number with an async marker bit set; this strips it so that numbers
// can be ordered: 0x40000005 becomes 5.
int seqNumber(int seq)
{
    return SPA_RESULT_ASYNC_SEQ(seq);
}

} // namespace

// A bound client or node; its proxy goes with the global.
struct Connection::BoundObject {
    ConnectionEvents *events = nullptr;
    std::uint32_t globalId = 0;
    GlobalKind kind = GlobalKind::node;
    ProxyOwner proxy;

    static void onNodeInfo(void *data, const pw_node_info *info)
    {
        // Info events also come for other changes, such as a node's state; without this test those
        // would be reported as property changes too.
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
            static_cast<BoundObject *>(data)->report(info->props);
        }
    }
    static void onClientInfo(void *data, const pw_client_info *info)
    {
        if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0) {
            static_cast<BoundObject *>(data)->report(info->props);
        }
    }
    void report(const spa_dict *props) const { events->infoChanged(globalId, kind, copyProperties(props)); }

    static const pw_node_events kNodeEvents;
    static const pw_client_events kClientEvents;
};

// Value-initialised first, so callbacks not set here stay null and PipeWire skips them. The
// version tells the library how many members the struct has.
const pw_node_events Connection::BoundObject::kNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = onNodeInfo;
    return e;
}();

const pw_client_events Connection::BoundObject::kClientEvents = [] {
    pw_client_events e{};
    e.version = PW_VERSION_CLIENT_EVENTS;
    e.info = onClientInfo;
    return e;
}();

const pw_core_events Connection::kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.info = onCoreInfo;
    e.done = onCoreDone;
    e.error = onCoreError;
    return e;
}();

const pw_registry_events Connection::kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    e.global_remove = onGlobalRemove;
    return e;
}();

const pw_metadata_events Connection::kSettingsEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = onSettingsProperty;
    return e;
}();

const pw_metadata_events Connection::kMetadataEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = onMetadataProperty;
    return e;
}();

// Returns null when the daemon cannot be reached. The listeners keep the raw address of the
// connection as their data, so it lives on the heap and must not move.
std::shared_ptr<Connection> Connection::open(pw_context *context, ConnectionEvents &events)
{
    pw_core *core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        return nullptr;
    }
    auto connection = std::make_shared<Connection>(Passkey{}, events, core);
    Connection &c = *connection;
    pw_core_add_listener(core, &c.m_coreListener, &kCoreEvents, &c);
    auto *registry = c.m_registry.adopt(pw_core_get_registry(core, PW_VERSION_REGISTRY, 0));
    pw_registry_add_listener(registry, c.m_registry.hook(), &kRegistryEvents, &c);
    // Sent after the registry request, and the daemon answers in order: when this sync is done,
    // the objects that existed at connect time have been announced.
    c.m_initialSyncSeq = c.startRoundTrip();
    return connection;
}

Connection::Connection(Passkey /*only open()*/, ConnectionEvents &events, pw_core *core)
    : m_events(events), m_core(core)
{
}

// Disconnecting destroys the proxies still on the core, so the owners here must release theirs
// first. The hook goes before the core it is linked into.
Connection::~Connection()
{
    dropRegistry();
    spa_hook_remove(&m_coreListener);
    pw_core_disconnect(m_core);
}

// Leaves the core connected. The stored metadata and settings ids are not cleared, which is why
// forget() also asks holds() before it compares them.
void Connection::dropRegistry()
{
    m_bound.clear();
    m_settings.reset();
    m_metadata.reset();
    m_registry.reset();
}

void Connection::bindObject(std::uint32_t id, GlobalKind kind)
{
    // Anything but a client is bound as a node, so kind must be one of these two.
    const bool isClient = kind == GlobalKind::client;
    // The listener gets this object's address as its data; owning it through a pointer keeps that
    // address valid when it moves into m_bound.
    auto object = std::make_unique<BoundObject>();
    object->events = &m_events;
    object->globalId = id;
    object->kind = kind;
    auto *registry = m_registry.get<pw_registry>();
    if (isClient) {
        auto *client = object->proxy.adopt(static_cast<pw_client *>(
            pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0)));
        if (client == nullptr) {
            return;
        }
        pw_client_add_listener(client, object->proxy.hook(), &BoundObject::kClientEvents, object.get());
    } else {
        auto *node = object->proxy.adopt(static_cast<pw_node *>(
            pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
        if (node == nullptr) {
            return;
        }
        pw_node_add_listener(node, object->proxy.hook(), &BoundObject::kNodeEvents, object.get());
    }
    // Reached only after a successful bind. Binding an id again replaces the earlier object.
    m_bound[id] = std::move(object);
}

void Connection::bindMetadata(std::uint32_t id)
{
    auto *metadata = m_metadata.adopt(static_cast<pw_metadata *>(pw_registry_bind(
        m_registry.get<pw_registry>(), id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0)));
    if (metadata == nullptr) {
        return;
    }
    m_metadataGlobal = id;
    pw_metadata_add_listener(metadata, m_metadata.hook(), &kMetadataEvents, this);
    // The metadata's current entries are sent in answer to the bind, so they have arrived by the
    // time this round trip is done.
    m_metadataSyncSeq = startRoundTrip();
}

void Connection::bindSettings(std::uint32_t id)
{
    auto *settings = m_settings.adopt(static_cast<pw_metadata *>(pw_registry_bind(
        m_registry.get<pw_registry>(), id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0)));
    if (settings == nullptr) {
        return;
    }
    m_settingsGlobal = id;
    pw_metadata_add_listener(settings, m_settings.hook(), &kSettingsEvents, this);
}

// Drops whatever is bound under the id; an unknown id changes nothing. True only when the metadata
// object itself went, not for the settings or a bound object.
bool Connection::forget(std::uint32_t id)
{
    if (m_settings.holds() && id == m_settingsGlobal) {
        m_settings.reset();
        m_settingsGlobal = 0;
    }
    const bool wasMetadata = m_metadata.holds() && id == m_metadataGlobal;
    if (wasMetadata) {
        m_metadata.reset();
        m_metadataGlobal = 0;
    }
    m_bound.erase(id);
    return wasMetadata;
}

void Connection::setMetadataProperty(std::uint32_t subject, const char *key, const char *type,
                                     const char *value)
{
    // Without a bound metadata object the write is dropped silently. A null value removes the key.
    if (auto *metadata = m_metadata.get<pw_metadata>(); metadata != nullptr) {
        pw_metadata_set_property(metadata, subject, key, type, value);
    }
}

int Connection::startRoundTrip()
{
    return pw_core_sync(m_core, PW_ID_CORE, 0);
}

bool Connection::hasFinished(int seq) const
{
    // Replies come in order, so a later one covers the earlier: with 7 done last, 5 has finished
    // and 8 has not.
    return seqNumber(m_lastDoneSeq) >= seqNumber(seq);
}

void Connection::onCoreInfo(void *data, const pw_core_info *info)
{
    if ((info->change_mask & PW_CORE_CHANGE_MASK_PROPS) != 0) {
        static_cast<Connection *>(data)->m_events.daemonInfoChanged(copyProperties(info->props));
    }
}

void Connection::onCoreDone(void *data, std::uint32_t id, int seq)
{
    auto &c = *static_cast<Connection *>(data);
    if (id != PW_ID_CORE) {
        return;
    }
    // Stored before any event goes out, so hasFinished() already counts this round trip inside the
    // handlers.
    c.m_lastDoneSeq = seq;
    if (seq == c.m_initialSyncSeq) {
        // A second trip, because binds made while the first announcements came in are answered
        // only after the first sync; by the end of this one their info has arrived.
        c.m_infoSyncSeq = c.startRoundTrip();
    } else if (seq == c.m_infoSyncSeq) {
        c.m_ready = true;
        // m_ready is set first. A metadata trip that ended before this point raised no
        // metadataReady(), so connectionReady() covers it; one ending later gets its own event.
        c.m_events.connectionReady(c);
    } else if (seq == c.m_metadataSyncSeq && c.m_ready) {
        c.m_events.metadataReady(c);
    }
    c.m_events.roundTripDone(c);
}

void Connection::onCoreError(void *data, std::uint32_t id, int /*seq*/, int res, const char *message)
{
    auto &c = *static_cast<Connection *>(data);
    // EPIPE on the core means the connection itself is lost. Other errors concern a single object
    // or request and are only reported.
    if (id == PW_ID_CORE && res == -EPIPE) {
        c.m_broken = true;
        c.m_events.connectionBroken(c);
    } else {
        c.m_events.errorReported(id, res, message);
    }
}

void Connection::onGlobal(void *data, std::uint32_t id, std::uint32_t /*permissions*/, const char *type,
                          std::uint32_t /*version*/, const spa_dict *props)
{
    if (type == nullptr) {
        return;
    }
    if (const auto kind = kindOf(type)) {
        static_cast<Connection *>(data)->m_events.globalAdded(id, *kind, copyProperties(props));
    }
}

void Connection::onGlobalRemove(void *data, std::uint32_t id)
{
    static_cast<Connection *>(data)->m_events.globalRemoved(id);
}

int Connection::onMetadataProperty(void *data, std::uint32_t subject, const char *key, const char * /*type*/,
                                   const char *value)
{
    // Passed on unfiltered: key is null when all of the subject's entries are cleared, and value
    // is null when one is removed.
    static_cast<Connection *>(data)->m_events.metadataChanged(subject, key, value);
    return 0;
}

int Connection::onSettingsProperty(void *data, std::uint32_t subject, const char *key, const char * /*type*/,
                                   const char *value)
{
    // Global settings sit on subject 0, the core's id; entries of other subjects and the clearing
    // of all keys are ignored.
    if (subject == PW_ID_CORE && key != nullptr) {
        static_cast<Connection *>(data)->m_events.settingChanged(key, value);
    }
    return 0;
}

} // namespace hal::pipewire
