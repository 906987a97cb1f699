// A test player that opens several audio streams in one process, each at its own time:
//   brisvel-stream-player [--paused] TONE...     TONE = <frequency>:<amplitude>[:<start delay in s>]
// A frequency of 0 plays a constant value (amplitude) instead of a sine. Plays until SIGTERM/SIGINT.
// --paused: the streams are opened but never started, as a paused media player keeps them.
// The tests copy it under a distinct name with a desktop entry, like their pw-cat players.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// One stream and what its callbacks need. The listener and the timer keep raw pointers to it, so
// its address must not change while the loop runs.
struct Tone {
    double frequency = 440.0;
    double amplitude = 0.5;
    double delay = 0.0;
    // Radians, carried from one buffer to the next so that the sine has no jump at a buffer's
    // edge.
    double phase = 0.0;
    // Null until the timer has fired: openStream and the cleanup in main both go by it.
    pw_stream *stream = nullptr;
    spa_hook listener{};
    spa_source *timer = nullptr;
};

pw_main_loop *mainLoop = nullptr;
pw_core *core = nullptr;
bool paused = false;

// Fills one buffer per call. With PW_STREAM_FLAG_RT_PROCESS it runs on PipeWire's data thread, so
// it must not block.
void onProcess(void *data)
{
    auto *tone = static_cast<Tone *>(data);
    pw_buffer *b = pw_stream_dequeue_buffer(tone->stream);
    if (b == nullptr) {
        return;
    }
    spa_data &d = b->buffer->datas[0];
    if (d.data == nullptr) {
        return;
    }
    // Capacity in stereo frames of 8 bytes: 8192 bytes hold 1024 frames.
    std::uint32_t frames = d.maxsize / (2 * sizeof(float));
    // A request of 0 means that the graph names no amount, and the whole buffer is filled;
    // otherwise the request can only lower the count.
    if (b->requested != 0) {
        frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(b->requested));
    }
    auto *out = static_cast<float *>(d.data);
    for (std::size_t i = 0; i < frames; ++i) {
        auto v = static_cast<float>(tone->amplitude);
        if (tone->frequency > 0) {
            v = static_cast<float>(tone->amplitude * std::sin(tone->phase));
            // At 440 Hz the step is about 0.0576 rad, so a period takes about 109 frames. Taking
            // off a full turn keeps the phase small and the sine exact over long runs.
            tone->phase += 2.0 * std::numbers::pi * tone->frequency / 48000.0;
            if (tone->phase > 2.0 * std::numbers::pi) {
                tone->phase -= 2.0 * std::numbers::pi;
            }
        }
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    // The chunk tells the consumer which bytes are valid, so it has to be filled in before the
    // buffer is queued.
    d.chunk->offset = 0;
    d.chunk->stride = 2 * sizeof(float);
    d.chunk->size = static_cast<std::uint32_t>(sizeof(float) * 2 * frames);
    pw_stream_queue_buffer(tone->stream, b);
}

const pw_stream_events streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = onProcess;
    return e;
}();

// Timer callback on the main loop: creates the stream and connects it. A tone that already has its
// stream is left alone.
void openStream(void *data, std::uint64_t /*expirations*/)
{
    auto *tone = static_cast<Tone *>(data);
    if (tone->stream != nullptr) {
        return;
    }
    tone->stream = pw_stream_new(core, "tone",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                   "Playback", PW_KEY_MEDIA_ROLE, "Music",
                                                   PW_KEY_NODE_LATENCY, "1024/48000", nullptr));
    pw_stream_add_listener(tone->stream, &tone->listener, &streamEvents, tone);
    // The format pod is built inside this stack buffer, so it has to be handed to
    // pw_stream_connect before the function returns.
    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = 2;
    info.rate = 48000;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    pw_stream_connect(tone->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                   PW_STREAM_FLAG_RT_PROCESS |
                                                   (paused ? PW_STREAM_FLAG_INACTIVE : PW_STREAM_FLAG_NONE)),
                      params, 1);
}

// Called by the loop as an ordinary event, not in signal context.
void quit(void * /*data*/, int /*signal*/)
{
    pw_main_loop_quit(mainLoop);
}

} // namespace

int main(int argc, char *argv[])
{
    pw_init(&argc, &argv);
    // Held by pointer, as growing the vector must not move a Tone.
    std::vector<std::unique_ptr<Tone>> tones;
    for (int i = 1; i < argc; ++i) {
        // Only read when a stream opens, so the option may stand anywhere among the tones.
        if (std::string(argv[i]) == "--paused") {
            paused = true;
            continue;
        }
        auto tone = std::make_unique<Tone>();
        // Frequency and amplitude are required: "440" converts one field and is refused, "440:0.5"
        // converts two and keeps the delay of 0.
        if (std::sscanf(argv[i], "%lf:%lf:%lf", &tone->frequency, &tone->amplitude, &tone->delay) < 2) {
            std::fprintf(stderr, "bad tone: %s\n", argv[i]);
            return 2;
        }
        tones.push_back(std::move(tone));
    }
    mainLoop = pw_main_loop_new(nullptr);
    pw_loop *loop = pw_main_loop_get_loop(mainLoop);
    pw_loop_add_signal(loop, SIGINT, quit, nullptr);
    pw_loop_add_signal(loop, SIGTERM, quit, nullptr);
    pw_context *context = pw_context_new(loop, nullptr, 0);
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        std::perror("connect");
        return 1;
    }
    for (auto &tone : tones) {
        tone->timer = pw_loop_add_timer(loop, openStream, tone.get());
        // Whole seconds and the rest in nanoseconds: 1.5 gives 1 s and 500000001 ns. The extra
        // nanosecond matters for a delay of 0, since an all-zero time would disarm the timer.
        timespec value{static_cast<time_t>(tone->delay),
                       static_cast<long>((tone->delay - std::floor(tone->delay)) * 1e9) + 1};
        pw_loop_update_timer(loop, tone->timer, &value, nullptr, false);
    }
    pw_main_loop_run(mainLoop);
    // Streams belong to the core's connection, so they go before it; one whose delay had not run
    // out was never made.
    for (auto &tone : tones) {
        if (tone->stream != nullptr) {
            pw_stream_destroy(tone->stream);
        }
    }
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(mainLoop);
    pw_deinit();
    return 0;
}
