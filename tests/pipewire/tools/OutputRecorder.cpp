// Records several outputs at once, each with the time of every graph cycle, so that recordings of outputs
// that run on their own clocks can be laid on one time line:
//   brisvel-output-recorder DIR [--own-output NAME] SINK...
// For each sink, DIR/<sink>.f32 gets its monitor as interleaved float32 stereo at 48 kHz and DIR/<sink>.times
// one line per captured buffer: "<CLOCK_MONOTONIC ns of the cycle> <frames>". Prints "recording" once every
// stream runs; stops on SIGTERM/SIGINT. A sink that goes away ends its own file only.
// --own-output NAME: also makes an output of its own (node.name NAME, description "Renamable Output") and
// records what is played into it the same way; SIGUSR1 renames it to "Renamed Output".
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <array>
#include <csignal>
#include <cstdio>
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
    std::FILE *samples = nullptr;
    std::FILE *times = nullptr;
    bool streaming = false;
    bool ownOutput = false; // an output of ours: ready once connected, nothing plays into it before
};

pw_main_loop *mainLoop = nullptr;
std::vector<std::unique_ptr<Capture>> captures;
bool announced = false;
std::size_t expected = 0; // streams to make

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
    bool all = captures.size() == expected;
    for (const auto &c : captures) {
        all = all && c->streaming;
    }
    if (all && !announced) {
        announced = true;
        std::printf("recording\n");
        std::fflush(stdout);
    }
}

const pw_stream_events kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onState;
    e.process = onProcess;
    return e;
}();

void onSignal(void * /*data*/, int /*signal*/)
{
    pw_main_loop_quit(mainLoop);
}

void onRename(void * /*data*/, int /*signal*/)
{
    for (const auto &capture : captures) {
        if (capture->ownOutput) {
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
    pw_core *core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        std::perror("pw_context_connect");
        return 1;
    }
    expected = static_cast<std::size_t>(argc - 2);
    for (int i = 2; i < argc; ++i) {
        auto capture = std::make_unique<Capture>();
        if (std::string(argv[i]) == "--own-output" && i + 1 < argc) {
            capture->ownOutput = true;
            ++i;
            --expected;
        }
        capture->sink = argv[i];
        capture->samples = std::fopen((dir + "/" + capture->sink + ".f32").c_str(), "wb");
        capture->times = std::fopen((dir + "/" + capture->sink + ".times").c_str(), "w");
        if (capture->samples == nullptr || capture->times == nullptr) {
            std::perror("fopen");
            return 1;
        }
        pw_properties *props =
            capture->ownOutput
                ? pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                    PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME, capture->sink.c_str(),
                                    PW_KEY_NODE_DESCRIPTION, "Renamable Output", "audio.position",
                                    "[ FL FR ]", "session.suspend-timeout-seconds", "0", nullptr)
                : pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                    PW_KEY_MEDIA_ROLE, "Production", PW_KEY_TARGET_OBJECT,
                                    capture->sink.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true",
                                    PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
        capture->stream = pw_stream_new(core, ("record " + capture->sink).c_str(), props);
        pw_stream_add_listener(capture->stream, &capture->listener, &kEvents, capture.get());
        std::array<std::uint8_t, 1024> buffer{};
        spa_pod_builder builder =
            SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = kRate;
        info.channels = kChannels;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        std::array<const spa_pod *, 1> params{
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        // An output of our own is linked to by the session manager, never itself connected anywhere.
        const auto flags = capture->ownOutput ? PW_STREAM_FLAG_MAP_BUFFERS
                                              : PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS;
        pw_stream_connect(capture->stream, PW_DIRECTION_INPUT, PW_ID_ANY, static_cast<pw_stream_flags>(flags),
                          params.data(), static_cast<std::uint32_t>(params.size()));
        captures.push_back(std::move(capture));
    }
    pw_main_loop_run(mainLoop);
    for (auto &capture : captures) {
        pw_stream_destroy(capture->stream);
        std::fclose(capture->samples);
        std::fclose(capture->times);
    }
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(mainLoop);
    pw_deinit();
    return 0;
}
