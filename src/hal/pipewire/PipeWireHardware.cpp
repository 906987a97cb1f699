// The audio-hardware interface on top of the backend: property reads from the graph model, listeners, and
// the life cycle of taps, aggregates and IO procs. Every call runs on the main thread under the loop lock.
#include "PipeWireHardware.h"

#include "PipeWireImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hal {
namespace {

using pipewire::Aggregate;
using pipewire::Backend;
using pipewire::Tap;

bool isSystem(AudioObjectID object)
{
    return object == kAudioObjectSystemObject;
}

std::string lowerUuid(std::string_view text)
{
    if (text.size() != 36) {
        return {};
    }
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const auto c = static_cast<unsigned char>(out[i]);
        if (dash ? c != '-' : std::isxdigit(c) == 0) {
            return {};
        }
        out[i] = static_cast<char>(std::tolower(c));
    }
    return out;
}

bool knownSelector(PropertySelector s)
{
    return s == kAudioHardwarePropertyProcessObjectList || s == kAudioHardwarePropertyDefaultOutputDevice ||
           s == kAudioHardwarePropertyServiceRestarted;
}

} // namespace

PipeWireHardware::PipeWireHardware(PipeWireHardwareOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options)))
{
}

PipeWireHardware::~PipeWireHardware() = default;

bool PipeWireHardware::isConnected() const
{
    Backend::Lock lock(*m_impl);
    return m_impl->connectedAndReady();
}

std::size_t PipeWireHardware::cachedBundleIDCount() const
{
    return m_impl->m_bundleIDs.size();
}

OSStatus PipeWireHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress &address,
                                               std::uint32_t &outSize)
{
    Backend::Lock lock(*m_impl);
    auto &graph = m_impl->m_graph;
    if (isSystem(object)) {
        if (address.selector == kAudioHardwarePropertyProcessObjectList) {
            outSize = static_cast<std::uint32_t>(graph.processObjectIDs().size() * sizeof(AudioObjectID));
            return noErr;
        }
        if (address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
            outSize = sizeof(AudioObjectID);
            return noErr;
        }
        return -EINVAL;
    }
    if (graph.process(object) != nullptr && address.selector == kAudioProcessPropertyPID) {
        outSize = sizeof(std::int32_t);
        return noErr;
    }
    return graph.process(object) != nullptr || graph.device(object) != nullptr ? -EINVAL : -ENOENT;
}

OSStatus PipeWireHardware::getPropertyData(AudioObjectID object, const PropertyAddress &address,
                                           std::uint32_t &ioSize, void *data)
{
    Backend::Lock lock(*m_impl);
    auto &graph = m_impl->m_graph;
    if (data == nullptr && ioSize > 0) {
        return -EINVAL;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyProcessObjectList) {
        const auto ids = graph.processObjectIDs();
        // Bundle identifiers are cached per process object; the ones that went are forgotten here. The list
        // is in creation order, and IDs only grow, so it is sorted.
        std::erase_if(m_impl->m_bundleIDs, [&](const auto &cached) {
            return !std::binary_search(ids.begin(), ids.end(), cached.first);
        });
        const std::size_t n = std::min<std::size_t>(ids.size(), ioSize / sizeof(AudioObjectID));
        if (n > 0) {
            std::memcpy(data, ids.data(), n * sizeof(AudioObjectID));
        }
        ioSize = static_cast<std::uint32_t>(n * sizeof(AudioObjectID));
        return noErr;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
        if (ioSize < sizeof(AudioObjectID)) {
            return -EINVAL;
        }
        const AudioObjectID device = graph.defaultOutput().value_or(kAudioObjectUnknown);
        std::memcpy(data, &device, sizeof device);
        ioSize = sizeof(AudioObjectID);
        return noErr;
    }
    if (isSystem(object)) {
        return -EINVAL;
    }
    const auto *process = graph.process(object);
    if (process != nullptr && address.selector == kAudioProcessPropertyPID) {
        if (ioSize < sizeof(std::int32_t)) {
            return -EINVAL;
        }
        std::memcpy(data, &process->pid, sizeof(std::int32_t));
        ioSize = sizeof(std::int32_t);
        return noErr;
    }
    return process != nullptr || graph.device(object) != nullptr ? -EINVAL : -ENOENT;
}

OSStatus PipeWireHardware::getStringProperty(AudioObjectID object, const PropertyAddress &address,
                                             std::optional<std::string> &out)
{
    std::int32_t pid = 0;
    {
        Backend::Lock lock(*m_impl);
        auto &graph = m_impl->m_graph;
        if (const auto *device = graph.device(object); device != nullptr) {
            if (address.selector == kAudioObjectPropertyName) {
                out = device->name;
                return noErr;
            }
            if (address.selector == kAudioDevicePropertyDeviceUID) {
                out = device->uid;
                return noErr;
            }
            return -EINVAL;
        }
        const auto *process = graph.process(object);
        if (process == nullptr) {
            return -ENOENT;
        }
        if (address.selector != kAudioProcessPropertyBundleID) {
            return -EINVAL;
        }
        if (process->soundClass == pipewire::SoundClass::event) {
            out = std::string(pipewire::kSystemSoundBundleID);
            return noErr;
        }
        if (!process->portalAppId.empty()) {
            out = process->portalAppId;
            return noErr;
        }
        pid = process->pid;
    }
    // The resolver reads /proc and desktop entries: outside the lock, once per process object.
    auto &cache = m_impl->m_bundleIDs;
    if (const auto cached = cache.find(object); cached != cache.end()) {
        out = cached->second;
        return noErr;
    }
    std::optional<std::string> id;
    if (m_impl->m_options.resolveAppId) {
        id = m_impl->m_options.resolveAppId(pid);
    }
    if (id) {
        id = pipewire::sanitizeText(*id);
    }
    cache[object] = id;
    out = id;
    return noErr;
}

OSStatus PipeWireHardware::addPropertyListener(AudioObjectID object, const PropertyAddress &address,
                                               ListenerCallback callback, ListenerToken &outToken)
{
    if (!isSystem(object)) {
        return -ENOENT;
    }
    if (!knownSelector(address.selector) || !callback) {
        return -EINVAL;
    }
    outToken = m_impl->m_nextToken++;
    m_impl->m_listeners.emplace(outToken, std::make_pair(address.selector, std::move(callback)));
    return noErr;
}

OSStatus PipeWireHardware::removePropertyListener(AudioObjectID object, const PropertyAddress &address,
                                                  ListenerToken token)
{
    if (!isSystem(object)) {
        return -ENOENT;
    }
    const auto it = m_impl->m_listeners.find(token);
    if (it == m_impl->m_listeners.end() || it->second.first != address.selector) {
        return -ENOENT;
    }
    m_impl->m_listeners.erase(it);
    return noErr;
}

OSStatus PipeWireHardware::createProcessTap(const TapDescription &description, AudioObjectID &outTapID)
{
    outTapID = kAudioObjectUnknown;
    const std::string uuid = lowerUuid(description.uuid);
    if (uuid.empty() || description.processes.empty()) {
        return -EINVAL;
    }
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    if (!b.connectedAndReady()) {
        return -ENOTCONN;
    }
    for (const AudioObjectID process : description.processes) {
        if (b.m_graph.process(process) == nullptr) {
            return -ENOENT;
        }
    }
    for (const auto &[id, tap] : b.m_taps) {
        if (tap->uuid == uuid) {
            return -EEXIST;
        }
    }
    auto tap = std::make_unique<Tap>();
    tap->uuid = uuid;
    tap->sinkName = std::string(pipewire::kTapSinkPrefix) + uuid;
    tap->processes = description.processes;
    tap->connection = b.m_connection;
    const std::string description_ = pipewire::sanitizeText(description.name);
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, "Audio/Sink",
        PW_KEY_NODE_NAME, tap->sinkName.c_str(), PW_KEY_NODE_DESCRIPTION, description_.c_str(),
        PW_KEY_NODE_VIRTUAL, "true", PW_KEY_NODE_GROUP, tap->sinkName.c_str(), PW_KEY_NODE_LINK_GROUP,
        tap->sinkName.c_str(), PW_KEY_PRIORITY_SESSION, "0", "priority.driver", "0", "audio.position",
        "[ FL FR ]",
        // WirePlumber 0.4.13 crashes when a sink is destroyed shortly before its suspend timer fires.
        "session.suspend-timeout-seconds", "0", pipewire::kOwnNodeKey, "tap", nullptr);
    OSStatus status = noErr;
    tap->capture = b.makeStream(tap->sinkName.c_str(), props, PW_DIRECTION_INPUT,
                                PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                    PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE,
                                tap->io.get(), status);
    if (!tap->capture) {
        b.destroyTap(*tap);
        return status != noErr ? status : -EIO;
    }
    tap->id = b.nextID();
    outTapID = tap->id;
    b.m_taps.emplace(tap->id, std::move(tap));
    return noErr;
}

OSStatus PipeWireHardware::destroyProcessTap(AudioObjectID tapID)
{
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    const auto it = b.m_taps.find(tapID);
    if (it == b.m_taps.end()) {
        return -ENOENT;
    }
    Tap &tap = *it->second;
    for (auto &[id, aggregate] : b.m_aggregates) {
        if (aggregate->tap == tapID) {
            aggregate->started = false;
        }
    }
    const bool wasRouting = tap.routing;
    b.unrouteTap(tap);
    if (wasRouting && tap.connection == b.m_connection && b.sync() == noErr && tap.capture) {
        // The sink goes only once the session manager has moved every stream out of it (back to the default
        // output, or into a newer tap): a stream whose sink vanished under it would be linked anew.
        const std::uint32_t sinkNode = pw_stream_get_node_id(tap.capture->stream);
        b.waitFor([&] { return !b.connectedAndReady() || !b.m_graph.hasLinkInto(sinkNode); });
    }
    b.destroyTap(tap);
    b.m_taps.erase(it);
    return noErr;
}

OSStatus PipeWireHardware::createAggregateDevice(const AggregateDeviceDescription &description,
                                                 AudioObjectID &outDeviceID)
{
    outDeviceID = kAudioObjectUnknown;
    if (description.taps.size() != 1 || description.master.empty()) {
        return -EINVAL;
    }
    const std::string tapUuid = lowerUuid(description.taps.front().uid);
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    if (!b.connectedAndReady()) {
        return -ENOTCONN;
    }
    Tap *tap = nullptr;
    for (auto &[id, t] : b.m_taps) {
        if (t->uuid == tapUuid) {
            tap = t.get();
        }
    }
    if (tap == nullptr || tap->connection != b.m_connection) {
        return -ENOENT;
    }
    if (tap->aggregate != kAudioObjectUnknown) {
        return -EBUSY;
    }
    bool outputExists = false;
    if (const auto def = b.m_graph.defaultOutput()) {
        const auto *device = b.m_graph.device(*def);
        outputExists = device != nullptr && device->uid == description.master;
    }
    if (!outputExists && !b.m_graph.hasNodeNamed(description.master)) {
        return -ENOENT;
    }
    if (description.master.starts_with(pipewire::kTapSinkPrefix)) {
        return -EINVAL;
    }

    // A stream that was sent to an output of its own before we tapped it goes on playing there.
    const std::string output = b.chosenOutputOf(*tap).value_or(description.master);

    auto aggregate = std::make_unique<Aggregate>();
    aggregate->connection = b.m_connection;
    const std::string name = std::string(pipewire::kTapOutputPrefix) + tap->uuid;
    const std::string description_ = pipewire::sanitizeText(description.name);
    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, description_.c_str(), PW_KEY_NODE_GROUP, tap->sinkName.c_str(),
        PW_KEY_NODE_LINK_GROUP, tap->sinkName.c_str(), PW_KEY_TARGET_OBJECT, output.c_str(),
        // Passive: the output may suspend while the application is paused (an active playback stream
        // would keep the whole graph running for nothing).
        PW_KEY_NODE_PASSIVE, "true",
        // Never moved to another sink by the session manager: that could be a tap sink, feeding itself.
        PW_KEY_NODE_DONT_RECONNECT, "true", "audio.position", "[ FL FR ]", pipewire::kOwnNodeKey, "output",
        nullptr);
    OSStatus status = noErr;
    aggregate->playback =
        b.makeStream(name.c_str(), props, PW_DIRECTION_OUTPUT,
                     PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                         PW_STREAM_FLAG_TRIGGER | PW_STREAM_FLAG_INACTIVE,
                     nullptr, status);
    if (!aggregate->playback) {
        return status != noErr ? status : -EIO;
    }
    aggregate->id = b.nextID();
    aggregate->tap = tap->id;
    tap->aggregate = aggregate->id;
    tap->io->playback.store(aggregate->playback.get(), std::memory_order_release);
    outDeviceID = aggregate->id;
    b.m_aggregates.emplace(aggregate->id, std::move(aggregate));
    return noErr;
}

OSStatus PipeWireHardware::destroyAggregateDevice(AudioObjectID deviceID)
{
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    const auto it = b.m_aggregates.find(deviceID);
    if (it == b.m_aggregates.end()) {
        return -ENOENT;
    }
    b.destroyAggregate(*it->second);
    b.m_aggregates.erase(it);
    return noErr;
}

std::unique_ptr<IOQueue> PipeWireHardware::makeIOQueue(const std::string & /*label*/)
{
    // Every IO proc runs on PipeWire's one data thread; the queue's drain waits for that thread.
    class Queue final : public IOQueue {
    public:
        explicit Queue(Backend &b) : m_backend(b) {}
        void drain() override { m_backend.drain(); }

    private:
        Backend &m_backend;
    };
    return std::make_unique<Queue>(*m_impl);
}

OSStatus PipeWireHardware::createIOProcIDWithBlock(AudioObjectID deviceID, IOQueue & /*queue*/, IOBlock block,
                                                   IOProcID &outProcID)
{
    outProcID = 0;
    if (!block) {
        return -EINVAL;
    }
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    const auto it = b.m_aggregates.find(deviceID);
    if (it == b.m_aggregates.end()) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    if (aggregate.proc != 0) {
        return -EBUSY;
    }
    aggregate.block = std::make_unique<IOBlock>(std::move(block));
    aggregate.proc = b.m_nextProc++;
    outProcID = aggregate.proc;
    return noErr;
}

OSStatus PipeWireHardware::destroyIOProcID(AudioObjectID deviceID, IOProcID procID)
{
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    const auto it = b.m_aggregates.find(deviceID);
    if (it == b.m_aggregates.end() || it->second->proc != procID || procID == 0) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    if (const auto tap = b.m_taps.find(aggregate.tap); tap != b.m_taps.end()) {
        tap->second->io->block.store(nullptr, std::memory_order_release);
    }
    b.drain(); // no cycle still runs the block
    aggregate.block.reset();
    aggregate.proc = 0;
    aggregate.started = false;
    return noErr;
}

OSStatus PipeWireHardware::deviceStart(AudioObjectID deviceID, IOProcID procID)
{
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    const auto it = b.m_aggregates.find(deviceID);
    if (it == b.m_aggregates.end() || it->second->proc != procID || procID == 0) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    const auto tapIt = b.m_taps.find(aggregate.tap);
    if (tapIt == b.m_taps.end()) {
        return -ENOENT;
    }
    Tap &tap = *tapIt->second;
    if (!b.connectedAndReady() || tap.connection != b.m_connection) {
        return -ENOTCONN;
    }
    // Without the "default" metadata nothing can be routed: the application would not be tapped at all.
    if (b.m_connection->metadata == nullptr) {
        return -ENOENT;
    }
    tap.io->block.store(aggregate.block.get(), std::memory_order_release);
    pw_stream_set_active(aggregate.playback->stream, true);
    pw_stream_set_active(tap.capture->stream, true);
    aggregate.started = true;
    // The session manager must have taken the sink in before anything is routed there: a target it does not
    // know yet makes it fall back to the default output for a cycle, unmuted. It configures the sink's
    // ports once the stream is active; they are our sign.
    // Nor is anything routed before the tap's output side is linked to the output: the application would be
    // silent, or heard nowhere, until the next rebuild.
    const std::uint32_t sinkNode = pw_stream_get_node_id(tap.capture->stream);
    const std::uint32_t outputNode = pw_stream_get_node_id(aggregate.playback->stream);
    if (!b.waitFor([&] {
            return !b.connectedAndReady() ||
                   (b.m_graph.inputPortsOf(sinkNode) >= 2 && b.m_graph.hasLinkFrom(outputNode));
        })) {
        return -ETIMEDOUT;
    }
    if (!b.connectedAndReady()) {
        return -ENOTCONN;
    }
    tap.routing = true;
    b.routeTap(tap);
    if (const OSStatus status = b.sync(); status != noErr) {
        return status;
    }
    // The session manager has the new targets; wait until it has linked the streams here. A stream given
    // another target while it is still being moved keeps its old link as well (WirePlumber 0.4): a rebuild
    // that follows at once would leave the application heard twice. Streams it never links (one that is
    // going away) hold the main thread back only briefly.
    b.waitFor(
        [&] {
            return !b.connectedAndReady() ||
                   std::all_of(tap.routedNodes.begin(), tap.routedNodes.end(), [&](auto node) {
                       return b.m_graph.hasLink(node, sinkNode) ||
                              b.m_graph.processOfNode(node) == std::nullopt;
                   });
        },
        pipewire::kRoutedLinkTimeout);
    return noErr;
}

OSStatus PipeWireHardware::deviceStop(AudioObjectID deviceID, IOProcID procID)
{
    Backend::Lock lock(*m_impl);
    Backend &b = *m_impl;
    const auto it = b.m_aggregates.find(deviceID);
    if (it == b.m_aggregates.end() || it->second->proc != procID || procID == 0) {
        return -ENOENT;
    }
    Aggregate &aggregate = *it->second;
    // The routing stays: a tap keeps its application silent until it is destroyed.
    if (const auto tap = b.m_taps.find(aggregate.tap); tap != b.m_taps.end() && tap->second->capture) {
        pw_stream_set_active(tap->second->capture->stream, false);
    }
    // No cycle drives the playback stream while the server pauses its node.
    aggregate.playback->streaming.store(false, std::memory_order_release);
    b.drain();
    pw_stream_set_active(aggregate.playback->stream, false);
    aggregate.started = false;
    return noErr;
}

std::unique_ptr<AudioHardware> makePipeWireHardware(PipeWireHardwareOptions options)
{
    return std::make_unique<PipeWireHardware>(std::move(options));
}

} // namespace hal
