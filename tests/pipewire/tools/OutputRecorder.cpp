// Records several outputs at once, each with the time of every graph cycle, so that recordings of outputs
// that run on their own clocks can be laid on one time line:
//   brisvel-output-recorder DIR [--rt] [--own-output NAME] SINK...
// For each sink, DIR/<sink>.f32 gets its monitor as interleaved float32 stereo at 48 kHz and DIR/<sink>.times
// one line per captured buffer: "<CLOCK_MONOTONIC ns of the cycle> <frames>". Prints "recording" once every
// stream of a sink that was there at the start runs; stops on SIGTERM/SIGINT. A sink that goes away ends its
// stream; a sink that is not there yet, or that comes back (a new node of the same name), is recorded from
// when it appears, into the same files (its time line has the gap).
// --rt: records in the graph's cycle, on the data thread (PipeWire 1.2 and later schedule the default, a
// stream that processes on its main loop, one cycle behind; the figures agree, see docs/architecture.md).
// --own-output NAME: also makes an output of its own (node.name NAME, description "Renamable Output") and
// records what is played into it the same way; SIGUSR1 renames it to "Renamed Output".
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;

struct Capture {
    std::string sink;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    std::uint32_t node = SPA_ID_INVALID; // the sink's node while it is there (not for our own output)
    std::FILE *samples = nullptr;
    std::FILE *times = nullptr;
    bool presentAtStart = false;
    bool streaming = false;
    bool ownOutput = false; // an output of ours: ready once connected, nothing plays into it before
};

pw_main_loop *mainLoop = nullptr;
pw_core *core = nullptr;
pw_registry *registry = nullptr;
spa_hook registryListener{};
spa_hook coreListener{};
int initialSync = -1;
bool initialDone = false; // the registry's first picture is in: sinks not seen are not there
std::vector<std::unique_ptr<Capture>> captures;
bool announced = false;
bool realTime = false; // --rt: records on the data thread, in the graph's cycle

void onProcess(void *data)
{
    auto *capture = static_cast<Capture *>(data);
    pw_buffer *b = pw_stream_dequeue_buffer(capture->stream);
    if (b == nullptr) {
        return;
    }
    const spa_data &d = b->buffer->datas[0];
    if (d.data != nullptr && d.chunk != nullptr) {
        const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        const std::uint32_t frames = size / (kChannels * sizeof(float));
        pw_time time{};
        pw_stream_get_time_n(capture->stream, &time, sizeof time);
        std::fwrite(static_cast<const char *>(d.data) + offset, sizeof(float) * kChannels, frames,
                    capture->samples);
        std::fprintf(capture->times, "%lld %u\n", static_cast<long long>(time.now), frames);
    }
    pw_stream_queue_buffer(capture->stream, b);
}

void announceIfReady()
{
    if (announced || !initialDone) {
        return;
    }
    for (const auto &c : captures) {
        if ((c->presentAtStart || c->ownOutput) && !c->streaming) {
            return;
        }
    }
    announced = true;
    std::printf("recording\n");
    std::fflush(stdout);
}

void onState(void *data, pw_stream_state /*old*/, pw_stream_state state, const char *error)
{
    auto *capture = static_cast<Capture *>(data);
    std::fprintf(stderr, "%s: %s%s%s\n", capture->sink.c_str(), pw_stream_state_as_string(state),
                 error != nullptr ? ": " : "", error != nullptr ? error : "");
    capture->streaming = capture->streaming || state == PW_STREAM_STATE_STREAMING ||
                         (capture->ownOutput && state == PW_STREAM_STATE_PAUSED);
    if (state == PW_STREAM_STATE_UNCONNECTED || state == PW_STREAM_STATE_ERROR) {
        std::fflush(capture->samples);
        std::fflush(capture->times);
    }
    announceIfReady();
}

const pw_stream_events kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onState;
    e.process = onProcess;
    return e;
}();

// A stream into the capture's sink (or, for our own output, the output itself).
void connectStream(Capture &capture)
{
    pw_properties *props =
        capture.ownOutput
            ? pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, capture.sink.c_str(),
                                PW_KEY_NODE_DESCRIPTION, "Renamable Output", "audio.position", "[ FL FR ]",
                                "session.suspend-timeout-seconds", "0", nullptr)
            : pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                PW_KEY_MEDIA_ROLE, "Production", PW_KEY_TARGET_OBJECT, capture.sink.c_str(),
                                PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_DONT_RECONNECT, "true",
                                nullptr);
    capture.stream = pw_stream_new(core, ("record " + capture.sink).c_str(), props);
    pw_stream_add_listener(capture.stream, &capture.listener, &kEvents, &capture);
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    std::array<const spa_pod *, 1> params{spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // An output of our own is linked to by the session manager, never itself connected anywhere.
    auto flags = capture.ownOutput ? PW_STREAM_FLAG_MAP_BUFFERS
                                   : PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS;
    if (realTime) {
        flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_RT_PROCESS);
    }
    pw_stream_connect(capture.stream, PW_DIRECTION_INPUT, PW_ID_ANY, static_cast<pw_stream_flags>(flags),
                      params.data(), static_cast<std::uint32_t>(params.size()));
}

void disconnectStream(Capture &capture)
{
    if (capture.stream != nullptr) {
        spa_hook_remove(&capture.listener);
        pw_stream_destroy(capture.stream);
        capture.stream = nullptr;
        std::fflush(capture.samples);
        std::fflush(capture.times);
    }
}

void onGlobal(void * /*data*/, std::uint32_t id, std::uint32_t /*permissions*/, const char *type,
              std::uint32_t /*version*/, const spa_dict *props)
{
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || props == nullptr) {
        return;
    }
    const char *name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    const char *mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (name == nullptr || mediaClass == nullptr || std::strcmp(mediaClass, "Audio/Sink") != 0) {
        return;
    }
    for (const auto &capture : captures) {
        if (capture->ownOutput || capture->sink != name || capture->node != SPA_ID_INVALID) {
            continue;
        }
        capture->node = id;
        capture->presentAtStart = capture->presentAtStart || !initialDone;
        if (initialDone) {
            std::fprintf(stderr, "%s: appeared (node %u)\n", capture->sink.c_str(), id);
        }
        disconnectStream(*capture); // one that went unconnected with the last node of the name
        connectStream(*capture);
    }
}

void onGlobalRemove(void * /*data*/, std::uint32_t id)
{
    for (const auto &capture : captures) {
        if (!capture->ownOutput && capture->node == id) {
            std::fprintf(stderr, "%s: gone (node %u)\n", capture->sink.c_str(), id);
            capture->node = SPA_ID_INVALID;
            disconnectStream(*capture);
        }
    }
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    e.global_remove = onGlobalRemove;
    return e;
}();

void onCoreDone(void * /*data*/, std::uint32_t id, int seq)
{
    if (id == PW_ID_CORE && seq == initialSync && !initialDone) {
        initialDone = true;
        for (const auto &capture : captures) {
            if (!capture->ownOutput && capture->node == SPA_ID_INVALID) {
                std::fprintf(stderr, "%s: not there yet\n", capture->sink.c_str());
            }
        }
        announceIfReady();
    }
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onCoreDone;
    return e;
}();

void onSignal(void * /*data*/, int /*signal*/)
{
    pw_main_loop_quit(mainLoop);
}

void onRename(void * /*data*/, int /*signal*/)
{
    for (const auto &capture : captures) {
        if (capture->ownOutput && capture->stream != nullptr) {
            const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_DESCRIPTION, "Renamed Output");
            const spa_dict dict = SPA_DICT_INIT(&item, 1);
            pw_stream_update_properties(capture->stream, &dict);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR SINK...\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    pw_init(&argc, &argv);
    mainLoop = pw_main_loop_new(nullptr);
    pw_loop *loop = pw_main_loop_get_loop(mainLoop);
    pw_loop_add_signal(loop, SIGINT, onSignal, nullptr);
    pw_loop_add_signal(loop, SIGTERM, onSignal, nullptr);
    pw_loop_add_signal(loop, SIGUSR1, onRename, nullptr);
    pw_context *context = pw_context_new(loop, nullptr, 0);
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        std::perror("pw_context_connect");
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--rt") {
            realTime = true;
            continue;
        }
        auto capture = std::make_unique<Capture>();
        if (std::string(argv[i]) == "--own-output" && i + 1 < argc) {
            capture->ownOutput = true;
            ++i;
        }
        capture->sink = argv[i];
        capture->samples = std::fopen((dir + "/" + capture->sink + ".f32").c_str(), "wb");
        capture->times = std::fopen((dir + "/" + capture->sink + ".times").c_str(), "w");
        if (capture->samples == nullptr || capture->times == nullptr) {
            std::perror("fopen");
            return 1;
        }
        // Written from the data thread with --rt: a large buffer keeps the writes out of most cycles.
        std::setvbuf(capture->samples, nullptr, _IOFBF, std::size_t{4} << 20);
        std::setvbuf(capture->times, nullptr, _IOFBF, std::size_t{1} << 20);
        captures.push_back(std::move(capture));
    }
    for (const auto &capture : captures) {
        if (capture->ownOutput) {
            connectStream(*capture);
        }
    }
    pw_core_add_listener(core, &coreListener, &kCoreEvents, nullptr);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, nullptr);
    initialSync = pw_core_sync(core, PW_ID_CORE, 0);
    pw_main_loop_run(mainLoop);
    for (auto &capture : captures) {
        disconnectStream(*capture);
        std::fclose(capture->samples);
        std::fclose(capture->times);
    }
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(mainLoop);
    pw_deinit();
    return 0;
}
