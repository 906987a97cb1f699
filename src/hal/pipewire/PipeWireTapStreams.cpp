#include "PipeWireTapStreams.h"

#include "PipeWireNames.h"
#include "PipeWireProperties.h"
#include "PipeWireSession.h"

#include <pipewire/keys.h>

#include <cerrno>

namespace hal::pipewire {

TapStreams::TapStreams(Session &session) : m_session(session) {}

TapStreams::~TapStreams()
{
    Session::Lock lock(m_session);
    for (auto &[id, aggregate] : m_aggregates) {
        release(*aggregate);
    }
    m_aggregates.clear();
    for (auto &[id, tap] : m_taps) {
        release(*tap);
    }
    m_taps.clear();
}

void TapStreams::drain()
{
    drainDataLoop(m_session.dataLoop());
}

std::unique_ptr<IOQueue> TapStreams::makeIOQueue() const
{
    return std::make_unique<DataLoopQueue>(m_session.dataLoop());
}

// --- Taps ------------------------------------------------------------------------------------------------

OSStatus TapStreams::createTap(const std::string &uuid, std::string_view displayName, AudioObjectID &outTapID)
{
    auto tap = std::make_unique<Tap>();
    tap->uuid = uuid;
    tap->sinkName = tapSinkName(uuid);
    tap->connection = m_session.connection();
    const std::string description = sanitizeText(displayName);
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, "Audio/Sink",
        PW_KEY_NODE_NAME, tap->sinkName.c_str(), PW_KEY_NODE_DESCRIPTION, description.c_str(),
        PW_KEY_NODE_VIRTUAL, "true", PW_KEY_NODE_GROUP, tap->sinkName.c_str(), PW_KEY_NODE_LINK_GROUP,
        tap->sinkName.c_str(), PW_KEY_PRIORITY_SESSION, "0", "priority.driver", "0", "audio.position",
        "[ FL FR ]",
        // WirePlumber 0.4.13 crashes when a sink is destroyed shortly before its suspend timer fires.
        "session.suspend-timeout-seconds", "0", kOwnNodeKey, "tap", nullptr);
    OSStatus status = noErr;
    tap->capture = Stream::open(m_session, tap->sinkName.c_str(), props, PW_DIRECTION_INPUT,
                                PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                    PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE,
                                tap->io.get(), status);
    if (!tap->capture) {
        release(*tap);
        return status != noErr ? status : -EIO;
    }
    tap->id = m_session.nextID();
    outTapID = tap->id;
    m_taps.emplace(tap->id, std::move(tap));
    return noErr;
}

void TapStreams::destroyTap(AudioObjectID tap)
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return;
    }
    release(*it->second);
    m_taps.erase(it);
}

void TapStreams::release(Tap &tap)
{
    if (tap.capture) {
        tap.capture->setActive(false);
    }
    drain();
    tap.capture.reset();
    drain(); // the process callback is gone before its TapIO is freed with the tap
    tap.connection.reset();
}

std::optional<AudioObjectID> TapStreams::tapWithUuid(std::string_view uuid) const
{
    for (const auto &[id, tap] : m_taps) {
        if (tap->uuid == uuid) {
            return id;
        }
    }
    return std::nullopt;
}

bool TapStreams::isOnCurrentConnection(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() && it->second->connection == m_session.connection();
}

std::string TapStreams::sinkNameOf(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() ? it->second->sinkName : std::string();
}

std::uint32_t TapStreams::sinkNodeOf(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() && it->second->capture ? it->second->capture->nodeId() : PW_ID_ANY;
}

std::weak_ptr<Connection> TapStreams::connectionOf(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    if (it == m_taps.end()) {
        return {};
    }
    return it->second->connection;
}

// --- Aggregate devices -----------------------------------------------------------------------------------

bool TapStreams::hasAggregate(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it != m_taps.end() && it->second->aggregate != kAudioObjectUnknown;
}

std::unique_ptr<Stream> TapStreams::openPlayback(const Tap &tap, const std::string &description,
                                                 const std::string &output, OSStatus &status)
{
    const std::string name = tapOutputName(tap.uuid);
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_NODE_GROUP, tap.sinkName.c_str(),
        PW_KEY_NODE_LINK_GROUP, tap.sinkName.c_str(), PW_KEY_TARGET_OBJECT, output.c_str(),
        // Passive: the output may suspend while the application is paused (an active playback stream
        // would keep the whole graph running for nothing).
        PW_KEY_NODE_PASSIVE, "true",
        // Never moved to another sink by the session manager: that could be a tap sink, feeding itself.
        PW_KEY_NODE_DONT_RECONNECT, "true", "audio.position", "[ FL FR ]", kOwnNodeKey, "output", nullptr);
    return Stream::open(m_session, name.c_str(), props, PW_DIRECTION_OUTPUT,
                        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                            PW_STREAM_FLAG_TRIGGER | PW_STREAM_FLAG_INACTIVE,
                        nullptr, status);
}

OSStatus TapStreams::createAggregate(AudioObjectID tapID, std::string_view displayName,
                                     const std::string &output, AudioObjectID &outDeviceID)
{
    const auto tapIt = m_taps.find(tapID);
    if (tapIt == m_taps.end()) {
        return -ENOENT;
    }
    Tap &tap = *tapIt->second;
    auto aggregate = std::make_unique<Aggregate>();
    aggregate->connection = m_session.connection();
    aggregate->description = sanitizeText(displayName);
    OSStatus status = noErr;
    aggregate->playback = openPlayback(tap, aggregate->description, output, status);
    if (!aggregate->playback) {
        return status != noErr ? status : -EIO;
    }
    aggregate->id = m_session.nextID();
    aggregate->tap = tap.id;
    tap.aggregate = aggregate->id;
    tap.io->playback.store(aggregate->playback.get(), std::memory_order_release);
    outDeviceID = aggregate->id;
    m_aggregates.emplace(aggregate->id, std::move(aggregate));
    return noErr;
}

OSStatus TapStreams::moveAggregate(AudioObjectID device, const std::string &output)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end() || !m_taps.contains(it->second->tap)) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    Tap &tap = *m_taps.at(aggregate.tap);
    OSStatus status = noErr;
    std::unique_ptr<Stream> playback = openPlayback(tap, aggregate.description, output, status);
    if (!playback) {
        return status != noErr ? status : -EIO;
    }
    const bool started = tap.io->block.load(std::memory_order_acquire) != nullptr;
    if (started) {
        playback->setActive(true);
        const std::uint32_t outputNode = playback->nodeId();
        const PipeWireGraph &graph = m_session.graph();
        if (const OSStatus linked = waitWhileConnected([&] { return graph.hasLinkFrom(outputNode); });
            linked != noErr) {
            return linked;
        }
    }
    // The next cycle plays into the new stream; the old one is let go once no cycle can still use it.
    tap.io->playback.store(playback.get(), std::memory_order_release);
    drain();
    aggregate.playback->stopDriving();
    aggregate.playback->setActive(false);
    aggregate.playback = std::move(playback);
    return noErr;
}

OSStatus TapStreams::destroyAggregate(AudioObjectID device)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end()) {
        return -ENOENT;
    }
    release(*it->second);
    m_aggregates.erase(it);
    return noErr;
}

void TapStreams::release(Aggregate &aggregate)
{
    const auto tap = m_taps.find(aggregate.tap);
    if (tap != m_taps.end()) {
        tap->second->io->playback.store(nullptr, std::memory_order_release);
        tap->second->io->block.store(nullptr, std::memory_order_release);
        tap->second->aggregate = kAudioObjectUnknown;
    }
    drain(); // no cycle uses the playback stream or the block any more
    if (aggregate.playback) {
        aggregate.playback->setActive(false);
    }
    aggregate.playback.reset();
    aggregate.block.reset();
    aggregate.connection.reset();
}

// --- IO procs --------------------------------------------------------------------------------------------

TapStreams::Aggregate *TapStreams::aggregateWithProc(AudioObjectID device, IOProcID proc) const
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end() || it->second->proc != proc || proc == 0) {
        return nullptr;
    }
    return it->second.get();
}

OSStatus TapStreams::createIOProc(AudioObjectID device, IOBlock block, IOProcID &outProcID)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end()) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    if (aggregate.proc != 0) {
        return -EBUSY;
    }
    aggregate.block = std::make_unique<IOBlock>(std::move(block));
    aggregate.proc = m_nextProc++;
    outProcID = aggregate.proc;
    return noErr;
}

OSStatus TapStreams::destroyIOProc(AudioObjectID device, IOProcID proc)
{
    Aggregate *aggregate = aggregateWithProc(device, proc);
    if (aggregate == nullptr) {
        return -ENOENT;
    }
    if (const auto tap = m_taps.find(aggregate->tap); tap != m_taps.end()) {
        tap->second->io->block.store(nullptr, std::memory_order_release);
    }
    drain(); // no cycle still runs the block
    aggregate->block.reset();
    aggregate->proc = 0;
    return noErr;
}

std::optional<AudioObjectID> TapStreams::tapOfIOProc(AudioObjectID device, IOProcID proc) const
{
    const Aggregate *aggregate = aggregateWithProc(device, proc);
    if (aggregate == nullptr || !m_taps.contains(aggregate->tap)) {
        return std::nullopt;
    }
    return aggregate->tap;
}

OSStatus TapStreams::start(AudioObjectID device)
{
    const auto it = m_aggregates.find(device);
    if (it == m_aggregates.end() || !m_taps.contains(it->second->tap)) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    Tap &tap = *m_taps.at(aggregate.tap);
    tap.io->block.store(aggregate.block.get(), std::memory_order_release);
    aggregate.playback->setActive(true);
    tap.capture->setActive(true);
    // The session manager must have taken the sink in before anything is routed there: a target it does not
    // know yet makes it fall back to the default output for a cycle, unmuted. It configures the sink's
    // ports once the stream is active; they are our sign.
    // Nor is anything routed before the tap's output side is linked to the output: the application would be
    // silent, or heard nowhere, until the next rebuild.
    const std::uint32_t sinkNode = tap.capture->nodeId();
    const std::uint32_t outputNode = aggregate.playback->nodeId();
    const PipeWireGraph &graph = m_session.graph();
    return waitWhileConnected(
        [&] { return graph.inputPortsOf(sinkNode) >= 2 && graph.hasLinkFrom(outputNode); });
}

OSStatus TapStreams::waitWhileConnected(const std::function<bool()> &done)
{
    if (!m_session.waitFor([&] { return !m_session.connectedAndReady() || done(); })) {
        return -ETIMEDOUT;
    }
    return m_session.connectedAndReady() ? noErr : -ENOTCONN;
}

OSStatus TapStreams::stop(AudioObjectID device, IOProcID proc)
{
    Aggregate *aggregate = aggregateWithProc(device, proc);
    if (aggregate == nullptr) {
        return -ENOENT;
    }
    // The routing stays: a tap keeps its application silent until it is destroyed.
    if (const auto tap = m_taps.find(aggregate->tap); tap != m_taps.end() && tap->second->capture) {
        tap->second->capture->setActive(false);
    }
    // No cycle drives the playback stream while the server pauses its node.
    aggregate->playback->stopDriving();
    drain();
    aggregate->playback->setActive(false);
    return noErr;
}

} // namespace hal::pipewire
