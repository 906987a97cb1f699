// Taps on PipeWire: the private virtual sink (a capture stream) that a tapped application's streams are
// routed into, the playback stream into the output that stands for the aggregate device, the IO proc
// called from the capture stream's process callback on the data thread, and the routing itself.
#include "PipeWireImpl.h"

#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace hal::pipewire {
namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kFrameBytes = kChannels * sizeof(float);

// The data thread's cycle: one buffer of tapped audio in, one buffer out to the output, in the same graph
// cycle (the playback stream is triggered from here). Real-time: no allocation, lock, log or system call.
void onCaptureProcess(void *data)
{
    TapIO *io = static_cast<StreamHolder *>(data)->io;
    pw_buffer *in = pw_stream_dequeue_buffer(io->capture);
    const StreamHolder *holder = io->playback.load(std::memory_order_acquire);
    pw_stream *playback =
        holder != nullptr && holder->streaming.load(std::memory_order_acquire) ? holder->stream : nullptr;
    pw_buffer *out = playback != nullptr ? pw_stream_dequeue_buffer(playback) : nullptr;

    if (out != nullptr && out->buffer->n_datas > 0 && out->buffer->datas[0].data != nullptr) {
        spa_data &dst = out->buffer->datas[0];
        AudioBuffer input{kChannels, 0, nullptr};
        if (in != nullptr && in->buffer->n_datas > 0 && in->buffer->datas[0].data != nullptr) {
            const spa_data &src = in->buffer->datas[0];
            const std::uint32_t offset = std::min(src.chunk->offset, src.maxsize);
            const std::uint32_t size = std::min(src.chunk->size, src.maxsize - offset);
            input.data = static_cast<std::uint8_t *>(src.data) + offset;
            input.byteSize = size - size % kFrameBytes;
        }
        // The cycle's frame count is the tapped chunk's, not a buffer's capacity.
        const std::uint32_t frames = std::min(input.byteSize, dst.maxsize) / kFrameBytes;
        AudioBuffer output{kChannels, frames * kFrameBytes, dst.data};
        const AudioBufferList inputList{1, &input};
        AudioBufferList outputList{1, &output};
        const IOBlock *block = io->block.load(std::memory_order_acquire);
        if (block != nullptr && *block) {
            (*block)(inputList, outputList);
        } else {
            std::memset(dst.data, 0, output.byteSize);
        }
        dst.chunk->offset = 0;
        dst.chunk->stride = static_cast<std::int32_t>(kFrameBytes);
        dst.chunk->size = output.byteSize;
    }
    if (in != nullptr) {
        pw_stream_queue_buffer(io->capture, in);
    }
    if (out != nullptr) {
        pw_stream_queue_buffer(playback, out);
    }
    if (playback != nullptr) {
        pw_stream_trigger_process(playback);
    }
}

void onStreamState(void *data, pw_stream_state /*old*/, pw_stream_state state, const char *error)
{
    auto *holder = static_cast<StreamHolder *>(data);
    holder->state = state;
    holder->streaming.store(state == PW_STREAM_STATE_STREAMING, std::memory_order_release);
    if (error != nullptr) {
        holder->error = sanitizeText(error);
    }
    holder->backend->signal();
}

const pw_stream_events kPlaybackEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStreamState;
    return e;
}();

const pw_stream_events kCaptureEvents = [] {
    pw_stream_events e = kPlaybackEvents;
    e.process = onCaptureProcess;
    return e;
}();

class DataLoopQueue final : public IOQueue {
public:
    explicit DataLoopQueue(pw_data_loop *loop) : m_loop(loop) {}
    void drain() override
    {
        // Returns once the data thread has run this no-op, so every cycle queued before it has finished.
        pw_data_loop_invoke(
            m_loop, [](spa_loop *, bool, std::uint32_t, const void *, std::size_t, void *) { return 0; }, 0,
            nullptr, 0, true, nullptr);
    }

private:
    pw_data_loop *m_loop;
};

} // namespace

StreamHolder::~StreamHolder()
{
    if (stream != nullptr) {
        spa_hook_remove(&listener);
        pw_stream_destroy(stream);
    }
}

std::unique_ptr<StreamHolder> Backend::makeStream(const char *name, pw_properties *props,
                                                  pw_direction direction, std::uint32_t flags, TapIO *io,
                                                  OSStatus &status)
{
    auto holder = std::make_unique<StreamHolder>();
    holder->backend = this;
    holder->stream = pw_stream_new(m_connection->core, name, props); // takes props
    if (holder->stream == nullptr) {
        status = -errno;
        return nullptr;
    }
    pw_stream_add_listener(holder->stream, &holder->listener,
                           io != nullptr ? &kCaptureEvents : &kPlaybackEvents, holder.get());
    if (io != nullptr) {
        holder->io = io;
        io->capture = holder->stream;
    }
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    std::array<const spa_pod *, 1> params{spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int rc =
        pw_stream_connect(holder->stream, direction, PW_ID_ANY, static_cast<pw_stream_flags>(flags),
                          params.data(), static_cast<std::uint32_t>(params.size()));
    if (rc < 0) {
        status = rc;
        return nullptr;
    }
    status = waitForStream(*holder);
    return status == noErr ? std::move(holder) : nullptr;
}

OSStatus Backend::waitForStream(StreamHolder &stream)
{
    const bool settled = waitFor([&] {
        return stream.state == PW_STREAM_STATE_PAUSED || stream.state == PW_STREAM_STATE_STREAMING ||
               stream.state == PW_STREAM_STATE_ERROR || !connectedAndReady();
    });
    if (!connectedAndReady()) {
        return -ENOTCONN;
    }
    if (!settled) {
        return -ETIMEDOUT;
    }
    if (stream.state == PW_STREAM_STATE_ERROR) {
        log("A tap stream failed: " + stream.error);
        return -EIO;
    }
    return noErr;
}

void Backend::drain()
{
    DataLoopQueue(m_dataLoop).drain();
}

Tap *Backend::tapCoveringNode(std::uint32_t node)
{
    const auto process = m_graph.processOfNode(node);
    if (!process) {
        return nullptr;
    }
    Tap *best = nullptr;
    for (auto &[id, tap] : m_taps) {
        if (!tap->routing || tap->connection != m_connection) {
            continue;
        }
        if (std::find(tap->processes.begin(), tap->processes.end(), *process) == tap->processes.end()) {
            continue;
        }
        if (best == nullptr || tap->id > best->id) {
            best = tap.get(); // the newest tap wins during a rebuild
        }
    }
    return best;
}

void Backend::setTarget(std::uint32_t node, const char *sinkName)
{
    if (!m_connection || m_connection->metadata == nullptr) {
        return;
    }
    // By node.name, not serial: with a serial WirePlumber would remember the tap as the target of the
    // stream's media role and later route other applications into it.
    pw_metadata_set_property(m_connection->metadata, node, "target.object",
                             sinkName != nullptr ? "Spa:Id" : nullptr, sinkName);
}

std::optional<std::string> Backend::originalTarget(std::uint32_t node) const
{
    const auto &targets = m_graph.targetEntries();
    const auto entry = targets.find(node);
    if (entry == targets.end()) {
        return std::nullopt;
    }
    if (!entry->second.starts_with(kTapSinkPrefix)) {
        return entry->second;
    }
    for (const auto &[id, tap] : m_taps) {
        if (tap->sinkName != entry->second) {
            continue;
        }
        const auto saved = tap->priorTargets.find(node);
        return saved != tap->priorTargets.end() ? saved->second : std::nullopt;
    }
    return std::nullopt; // a tap sink of an earlier run: nothing of the user's to give back
}

std::optional<std::string> Backend::chosenOutputOf(const Tap &tap) const
{
    for (const AudioObjectID process : tap.processes) {
        for (const std::uint32_t node : m_graph.nodesOf(process)) {
            // In the order the session manager obeys them: the metadata's target.object, its target.node,
            // then the stream's own.
            if (const auto *device = m_graph.deviceNamed(originalTarget(node).value_or(std::string()))) {
                return device->uid;
            }
            if (const auto *device = m_graph.legacyTargetOf(node)) {
                return device->uid;
            }
            if (const auto *device = m_graph.deviceNamed(m_graph.ownTargetOf(node))) {
                return device->uid;
            }
        }
    }
    return std::nullopt;
}

void Backend::routeNode(Tap &tap, std::uint32_t node)
{
    if (!tap.priorTargets.contains(node)) {
        tap.priorTargets[node] = originalTarget(node);
    }
    setTarget(node, tap.sinkName.c_str());
    tap.routedNodes.insert(node);
}

void Backend::routeTap(Tap &tap)
{
    for (const AudioObjectID process : tap.processes) {
        for (const std::uint32_t node : m_graph.nodesOf(process)) {
            if (tapCoveringNode(node) == &tap) {
                routeNode(tap, node);
            }
        }
    }
}

void Backend::unrouteTap(Tap &tap)
{
    tap.routing = false;
    if (tap.connection != m_connection || !m_connection || m_connection->metadata == nullptr) {
        return;
    }
    std::set<std::uint32_t> nodes = tap.routedNodes;
    for (const AudioObjectID process : tap.processes) {
        for (const std::uint32_t node : m_graph.nodesOf(process)) {
            nodes.insert(node);
        }
    }
    const auto &targets = m_graph.targetEntries();
    for (const std::uint32_t node : nodes) {
        const auto entry = targets.find(node);
        // Entries that a newer tap took over stay as they are.
        if (entry == targets.end() || entry->second != tap.sinkName) {
            continue;
        }
        if (Tap *successor = tapCoveringNode(node); successor != nullptr) {
            successor->priorTargets.try_emplace(node, tap.priorTargets[node]);
            setTarget(node, successor->sinkName.c_str());
            successor->routedNodes.insert(node);
            continue;
        }
        // Back to where the stream was before we tapped it: the default output, or the output another
        // mixer or the user had chosen for it.
        const auto prior = tap.priorTargets.find(node);
        const bool hadTarget = prior != tap.priorTargets.end() && prior->second.has_value();
        setTarget(node, hadTarget ? prior->second->c_str() : nullptr);
    }
    tap.routedNodes.clear();
}

void Backend::clearStaleRouting()
{
    if (!m_connection || m_connection->metadata == nullptr) {
        return;
    }
    int cleared = 0;
    for (const auto &[subject, target] : m_graph.targetEntries()) {
        if (!target.starts_with(kTapSinkPrefix) || m_graph.hasNodeNamed(target)) {
            continue;
        }
        bool ours = false;
        for (const auto &[id, tap] : m_taps) {
            ours = ours || tap->sinkName == target;
        }
        if (ours) {
            continue;
        }
        setTarget(subject, nullptr);
        ++cleared;
    }
    if (cleared > 0) {
        log("Cleared " + std::to_string(cleared) + " routing entries left by an earlier run");
    }
}

void Backend::destroyAggregate(Aggregate &aggregate)
{
    const auto tap = m_taps.find(aggregate.tap);
    if (tap != m_taps.end()) {
        tap->second->io->playback.store(nullptr, std::memory_order_release);
        tap->second->io->block.store(nullptr, std::memory_order_release);
        tap->second->aggregate = kAudioObjectUnknown;
    }
    drain(); // no cycle uses the playback stream or the block any more
    if (aggregate.playback && aggregate.playback->stream != nullptr) {
        pw_stream_set_active(aggregate.playback->stream, false);
    }
    aggregate.playback.reset();
    aggregate.block.reset();
    aggregate.connection.reset();
}

void Backend::destroyTap(Tap &tap)
{
    if (tap.capture && tap.capture->stream != nullptr) {
        pw_stream_set_active(tap.capture->stream, false);
    }
    drain();
    tap.capture.reset();
    drain(); // the process callback is gone before its TapIO is freed with the tap
    tap.connection.reset();
}

} // namespace hal::pipewire
