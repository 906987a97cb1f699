// Many short sounds, each a process of its own, as a notification daemon or a chat client plays them: ten
// desktop apps at ten volumes start a new player every 50 ms, each playing 0.2 s, in three rounds of 40.
// Every player must reach its end (its stream drained and closed) within its length plus a second, and no
// window of 20 ms on either output may hold an app louder than its volume.
#include "MixerHarness.h"
#include "OutputTimeline.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iostream>
#include <numbers>
#include <string>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr int kApps = 10;
constexpr int kRounds = 3;
constexpr int kSoundsPerRound = 40;
constexpr auto kSpacing = 50ms;
constexpr double kSoundSeconds = 0.2;
constexpr auto kMostAPlayerMayTake = 1200ms; // its length plus a second
constexpr float kAmplitude = 0.15F;
constexpr std::size_t kWindow = kRate / 50; // 20 ms
// Each app's tone is a whole number of cycles in a window, eight of a window's bins from the next app's, and
// fades in and out over 10 ms, so one app's sound hardly leaks into another's bin.
constexpr double frequencyOf(int app)
{
    return 500.0 + 400.0 * app;
}
constexpr std::array<float, kApps> kVolumes{1.0F, 0.5F, 0.25F, 0.1F, 0.8F, 0.3F, 0.6F, 0.05F, 0.4F, 0.7F};
// What the other apps' steady tones leak into a bin through the window (about -70 dB at eight bins).
constexpr double kLeak = 0.001;
// What a step in another app's sound (its stream started, ended or moved between two of the graph's cycles)
// spreads into every bin of the window it falls in: up to 4.5 % of that app's tone, measured on the private
// session. A quiet app beside loud ones would otherwise read as louder than its volume by that much.
constexpr double kCrosstalk = 0.05;
// A player's last buffer can still be playing when its process has gone (PipeWire 1.4).
constexpr std::int64_t kAfterEndNs = 200'000'000;

void writeFadedSine(const std::filesystem::path &path, double frequency)
{
    const std::size_t frames = framesOf(kSoundSeconds);
    const std::size_t fade = framesOf(0.01);
    writeSignal(path, frames, [=](std::size_t f) {
        const std::size_t edge = std::min(f, frames - 1 - f);
        const double envelope =
            edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / fade);
        return static_cast<float>(
            kAmplitude * envelope *
            std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(f) / kRate));
    });
}

struct Player {
    int app = 0;
    std::unique_ptr<Child> child;
    std::int64_t startedNs = 0; // monotonic, as the recorder stamps its buffers
    std::optional<std::int64_t> endedNs;
};

// Each app's tone in each 20 ms window of one output, Hann-weighted so that the louder apps' tones starting
// and ending inside the window do not spill into a quieter app's bin.
std::vector<std::array<double, kApps>> appAmplitudes(const TimedOutput &out, const JudgedSpan &span)
{
    struct Sum {
        std::array<double, kApps> re{};
        std::array<double, kApps> im{};
        double weights = 0.0;
    };
    std::vector<Sum> sums(span.windows());
    for (std::size_t frame = 0; frame < out.frames(); ++frame) {
        const std::int64_t t = out.timeOf(frame);
        if (t < span.begin || t >= span.end) {
            continue;
        }
        const std::size_t window = span.windowOf(t);
        const double inWindow =
            static_cast<double>(t - span.begin - static_cast<std::int64_t>(window) * kWindowNs) /
            static_cast<double>(kWindowNs);
        const double weight = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * inWindow);
        Sum &sum = sums[window];
        sum.weights += weight;
        for (int app = 0; app < kApps; ++app) {
            // By frame, not by the buffer's time stamp, whose jitter would smear a tone into its neighbours.
            const double phase =
                2.0 * std::numbers::pi * frequencyOf(app) * static_cast<double>(frame) / kRate;
            sum.re[app] += weight * out.at(frame, 0) * std::cos(phase);
            sum.im[app] += weight * out.at(frame, 0) * std::sin(phase);
        }
    }
    std::vector<std::array<double, kApps>> amplitudes(sums.size());
    for (std::size_t w = 0; w < sums.size(); ++w) {
        for (int app = 0; app < kApps; ++app) {
            amplitudes[w][app] = sums[w].weights > 0.0
                                     ? 2.0 * std::hypot(sums[w].re[app], sums[w].im[app]) / sums[w].weights
                                     : 0.0;
        }
    }
    return amplitudes;
}

class ShortSoundChurn : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (int app = 0; app < kApps; ++app) {
            m_keys.push_back(install(nameOf(app), "Chime " + std::to_string(app)));
            writeFadedSine(soundOf(app), frequencyOf(app));
        }
    }

    static std::string nameOf(int app) { return "brisvel-e2e-chime" + std::to_string(app); }
    [[nodiscard]] std::filesystem::path soundOf(int app) const
    {
        return m_tmp.path() / ("chime" + std::to_string(app) + ".wav");
    }

    // Notes when each player ended, running the event loop meanwhile.
    static void followPlayers(std::vector<Player> &players, std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        do {
            const std::int64_t now = monotonicNow();
            for (Player &p : players) {
                if (!p.endedNs && !p.child->running()) {
                    p.endedNs = now;
                }
            }
            runFor(5ms);
        } while (std::chrono::steady_clock::now() < end);
    }

    std::vector<QString> m_keys;
};

} // namespace

TEST_F(ShortSoundChurn, EveryShortSoundEndsInTimeAndNoneIsLouderThanItsApp)
{
    startMixer();
    for (int app = 0; app < kApps; ++app) {
        m_mixer->setVolume(kVolumes[app], m_keys[app]);
    }
    OutputRecorder recorder(m_tmp.path() / "rec", {"test-out", "test-out-2"});
    ASSERT_TRUE(recorder.start());
    runFor(300ms);
    const std::int64_t from = monotonicNow();

    std::vector<Player> players;
    for (int round = 0; round < kRounds; ++round) {
        for (int sound = 0; sound < kSoundsPerRound; ++sound) {
            const int app = sound % kApps;
            const std::int64_t started = monotonicNow();
            players.push_back(Player{app, play(nameOf(app), soundOf(app)), started, {}});
            followPlayers(players, kSpacing);
        }
        followPlayers(players, 1500ms);
    }
    const auto outputs = recorder.stop();

    int late = 0;
    int stuck = 0;
    double longestMs = 0.0;
    for (const Player &p : players) {
        if (!p.endedNs) {
            ++stuck;
            continue;
        }
        const double ms = static_cast<double>(*p.endedNs - p.startedNs) / 1e6;
        longestMs = std::max(longestMs, ms);
        if (ms > static_cast<double>(kMostAPlayerMayTake.count())) {
            ++late;
        }
    }
    std::cout << players.size() << " players: " << stuck << " still running, " << late << " took longer than "
              << kMostAPlayerMayTake.count() << " ms, the longest that ended took " << longestMs << " ms\n";
    RecordProperty("still_running", stuck);
    RecordProperty("longest_ms", static_cast<int>(longestMs));
    EXPECT_EQ(stuck, 0) << "players never reached their end";
    EXPECT_EQ(late, 0) << "players took longer than their length plus a second";

    // Every window of both outputs, from before the first sound to after the last, each app's tone against
    // its volume times the number of its sounds playing then (two of an app's sounds can overlap when one
    // started late).
    ASSERT_EQ(outputs.size(), 2U);
    const auto span = judgedSpan(outputs, from - 200'000'000);
    ASSERT_TRUE(span.has_value());
    ASSERT_GT(span->end - span->begin, 10'000'000'000LL) << "the recording is short";
    for (const TimedOutput &out : outputs) {
        SCOPED_TRACE(out.sink);
        const bool theOutput = out.sink == "test-out";
        const auto amplitudes = appAmplitudes(out, *span);
        std::array<double, kApps> loudest{};
        std::array<int, kApps> over{};
        std::array<int, kApps> overlapping{};
        for (std::size_t w = 0; w < amplitudes.size(); ++w) {
            const std::int64_t begin = span->begin + static_cast<std::int64_t>(w) * kWindowNs;
            for (int app = 0; app < kApps; ++app) {
                const auto playing = std::count_if(players.begin(), players.end(), [&](const Player &p) {
                    return p.app == app && p.startedNs < begin + kWindowNs &&
                           p.endedNs.value_or(INT64_MAX) + kAfterEndNs > begin;
                });
                overlapping[app] = std::max(overlapping[app], static_cast<int>(playing));
                double others = 0.0;
                for (int other = 0; other < kApps; ++other) {
                    others += other == app ? 0.0 : amplitudes[w][other];
                }
                const double limit =
                    (theOutput ? kVolumes[app] * kAmplitude * static_cast<double>(std::max<long>(playing, 1))
                               : 0.0) +
                    kCrosstalk * others;
                loudest[app] = std::max(loudest[app], amplitudes[w][app]);
                if (amplitudes[w][app] > limit * 1.02 + kLeak) {
                    ++over[app];
                }
            }
        }
        for (int app = 0; app < kApps; ++app) {
            std::cout << out.sink << " app " << app << " at " << kVolumes[app] << ": loudest window "
                      << loudest[app] << " (volume x tone " << kVolumes[app] * kAmplitude << ", at most "
                      << overlapping[app] << " of its sounds at once)\n";
            EXPECT_EQ(over[app], 0) << "app " << app << " louder than its volume in " << over[app]
                                    << " windows, at most " << loudest[app];
        }
    }
}
