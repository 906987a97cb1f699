// One connection to the PipeWire daemon: its core, the registry, the bound clients and nodes, and the
// "default" metadata. Registry, info and metadata events reach the owner as plain values (only the
// whitelisted properties, sanitised); the core's round trips tell it when the first complete picture of the
// graph has arrived.
//
// After the daemon went away the connection is retired: its registry and proxies go at once, the core lives
// on until the last tap stream made on it is destroyed (the streams hold the connection).
//
// Loop thread, or any thread holding the loop lock.
#pragma once

#include "PipeWireProperties.h"
#include "PipeWireProxy.h"

#include <pipewire/core.h>
#include <pipewire/extensions/metadata.h>

#include <cstdint>
#include <map>
#include <memory>

namespace hal::pipewire {

class Connection;

// The registry objects the backend looks at.
enum class GlobalKind { client, node, metadata, link, port };

// What a connection reports, on the loop thread with the lock held.
class ConnectionEvents {
public:
    virtual ~ConnectionEvents() = default;
    ConnectionEvents() = default;
    ConnectionEvents(const ConnectionEvents &) = delete;
    ConnectionEvents &operator=(const ConnectionEvents &) = delete;
    ConnectionEvents(ConnectionEvents &&) = delete;
    ConnectionEvents &operator=(ConnectionEvents &&) = delete;

    virtual void globalAdded(std::uint32_t id, GlobalKind kind, const Properties &props) = 0;
    virtual void globalRemoved(std::uint32_t id) = 0;
    // The full properties of a bound client or node (the registry's announcement carries only some).
    virtual void infoChanged(std::uint32_t id, GlobalKind kind, const Properties &props) = 0;
    // A property of the "default" metadata; key null: every property of the subject removed.
    virtual void metadataChanged(std::uint32_t subject, const char *key, const char *value) = 0;
    // A property of the daemon's "settings" metadata (its clock settings, subject 0); value null: removed.
    virtual void settingChanged(const char *key, const char *value) = 0;
    // The daemon's own properties (its core info; it sends them before the first round trip ends).
    virtual void daemonInfoChanged(const Properties &props) = 0;
    // Every global was announced and every bound object's info arrived.
    virtual void connectionReady(Connection &connection) = 0;
    // The "default" metadata's existing entries arrived after the connection was ready.
    virtual void metadataReady(Connection &connection) = 0;
    // A core round trip finished (a waiting sync() may be done).
    virtual void roundTripDone(Connection &connection) = 0;
    // The daemon went away.
    virtual void connectionBroken(Connection &connection) = 0;
    virtual void errorReported(std::uint32_t object, int result, const char *message) = 0;
};

class Connection {
    struct Passkey {};

public:
    // Connects on the context; null when the daemon is not there. Starts the first round trip at once.
    static std::shared_ptr<Connection> open(pw_context *context, ConnectionEvents &events);

    Connection(Passkey /*only open()*/, ConnectionEvents &events, pw_core *core);
    // The registry side first, then the core.
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Connection(Connection &&) = delete;
    Connection &operator=(Connection &&) = delete;

    // Binds a client or node and listens to its info.
    void bindObject(std::uint32_t id, GlobalKind kind);
    // Binds the "default" metadata and asks for a round trip after its existing entries.
    void bindMetadata(std::uint32_t id);
    // Binds the "settings" metadata and listens to its properties.
    void bindSettings(std::uint32_t id);
    [[nodiscard]] bool hasSettings() const { return m_settings.holds(); }
    // Forgets a global that went away; true when it was the bound "default" metadata.
    bool forget(std::uint32_t id);
    // Drops the registry, the bound objects and the metadata (the daemon went away); the core stays.
    void dropRegistry();

    [[nodiscard]] bool hasMetadata() const { return m_metadata.holds(); }
    // Sets (type and value given) or removes (value null) a property of the "default" metadata.
    void setMetadataProperty(std::uint32_t subject, const char *key, const char *type, const char *value);

    // Starts a core round trip; its sequence number, or a negative errno.
    int startRoundTrip();
    // Whether the round trip of that sequence number has finished.
    [[nodiscard]] bool hasFinished(int seq) const;

    [[nodiscard]] pw_core *core() const { return m_core; }
    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] bool isBroken() const { return m_broken; }

private:
    struct BoundObject;
    static void onCoreInfo(void *data, const pw_core_info *info);
    static void onCoreDone(void *data, std::uint32_t id, int seq);
    static void onCoreError(void *data, std::uint32_t id, int seq, int res, const char *message);
    static void onGlobal(void *data, std::uint32_t id, std::uint32_t permissions, const char *type,
                         std::uint32_t version, const spa_dict *props);
    static void onGlobalRemove(void *data, std::uint32_t id);
    static int onMetadataProperty(void *data, std::uint32_t subject, const char *key, const char *type,
                                  const char *value);
    static int onSettingsProperty(void *data, std::uint32_t subject, const char *key, const char *type,
                                  const char *value);
    static const pw_core_events kCoreEvents;
    static const pw_registry_events kRegistryEvents;
    static const pw_metadata_events kMetadataEvents;
    static const pw_metadata_events kSettingsEvents;

    ConnectionEvents &m_events;
    pw_core *m_core;
    spa_hook m_coreListener{};
    ProxyOwner m_registry;
    std::map<std::uint32_t, std::unique_ptr<BoundObject>> m_bound;
    ProxyOwner m_metadata;
    std::uint32_t m_metadataGlobal = 0;
    ProxyOwner m_settings;
    std::uint32_t m_settingsGlobal = 0;
    int m_lastDoneSeq = -1;
    int m_initialSyncSeq = -1;  // first round: every global announced and bound
    int m_infoSyncSeq = -1;     // second round: the bound objects' info arrived
    int m_metadataSyncSeq = -1; // the metadata's existing properties arrived
    bool m_ready = false;
    bool m_broken = false;
};

} // namespace hal::pipewire
