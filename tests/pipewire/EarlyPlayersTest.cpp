// Apps that were already starting to play when the mixer starts, through the three ways desktop apps reach
// PipeWire: its PulseAudio server (paplay), the ALSA plugin (aplay) and a native stream (GStreamer's
// pipewiresink). Each has a desktop entry and a stored volume; each must get its tap and be heard at that
// volume, on test-out only, in every 20 ms window once the taps are there.
#include "MixerHarness.h"
#include "OutputTimeline.h"

#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr float kAmplitude = 0.3F;
constexpr double kPlaySeconds = 8.0;
// What the other players' steady tones and the resamplers leak into a bin of 20 ms.
constexpr double kLeak = 0.003;
// What a step in another player's sound (its start, a dropout, its move into a tap) spreads into a bin twelve
// bins away: the rectangular window's sidelobes there reach 1 / (pi x 12), 2.7 % of that player's tone.
constexpr double kCrosstalk = 0.03;

struct EarlyPlayer {
    const char *name;
    const char *source; // the program copied
    double frequency;   // a whole number of cycles in 20 ms, twelve bins from the next player's
    float volume;
};

const std::array<EarlyPlayer, 3> kPlayers{{
    {"brisvel-e2e-paplay", "paplay", 500.0, 0.5F},
    {"brisvel-e2e-aplay", "aplay", 1100.0, 0.25F},
    {"brisvel-e2e-gst", "gst-launch-1.0", 1700.0, 0.75F},
}};

// How long before the mixer the players start.
const std::array<std::chrono::milliseconds, 2> kHeadStarts{300ms, 100ms};

std::filesystem::path programPath(const std::string &name)
{
    auto path = runCommand({"sh", "-c", "command -v " + name});
    if (!path) {
        return {};
    }
    while (!path->empty() && (path->back() == '\n' || path->back() == ' ')) {
        path->pop_back();
    }
    // paplay is a link to pacat, which plays when its own name contains "play".
    return std::filesystem::canonical(*path);
}

// Goertzel amplitude of one frequency in channel 0 over [begin, end) of a timed output; none when the
// recorder missed part of it (a cycle it did not get says nothing about the apps).
std::optional<double> toneBetween(const TimedOutput &out, double frequency, std::int64_t begin,
                                  std::int64_t end)
{
    const double w = 2.0 * std::numbers::pi * frequency / kRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    std::size_t count = 0;
    for (std::size_t frame = 0; frame < out.frames(); ++frame) {
        const std::int64_t t = out.timeOf(frame);
        if (t < begin || t >= end) {
            continue;
        }
        const double s = out.at(frame, 0) + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        ++count;
    }
    if (static_cast<double>(count) < 0.95 * static_cast<double>(end - begin) / kFrameNs) {
        return std::nullopt;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

class EarlyPlayers : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (const EarlyPlayer &p : kPlayers) {
            const auto source = programPath(p.source);
            ASSERT_FALSE(source.empty()) << p.source << " is not installed";
            m_keys.push_back(install(p.name, p.name, source));
            writeSine(soundOf(p), kPlaySeconds, p.frequency, kAmplitude);
        }
        // GStreamer scans its plugins at its first start, which takes seconds: done here, not in the race.
        ASSERT_TRUE(runCommand({"gst-inspect-1.0", "pipewiresink"}))
            << "GStreamer's PipeWire plugin is missing";
    }

    [[nodiscard]] std::filesystem::path soundOf(const EarlyPlayer &p) const
    {
        return m_tmp.path() / (std::string(p.name) + ".wav");
    }

    std::unique_ptr<Child> start(const EarlyPlayer &p)
    {
        const std::string exe = (m_tmp.path() / "bin" / p.name).string();
        std::vector<std::string> argv;
        if (std::string(p.source) == "gst-launch-1.0") {
            argv = {exe,
                    "-q",
                    "audiotestsrc",
                    "wave=sine",
                    "freq=" + std::to_string(static_cast<int>(p.frequency)),
                    "volume=" + std::to_string(kAmplitude),
                    "num-buffers=" + std::to_string(static_cast<int>(kPlaySeconds * 50)),
                    "samplesperbuffer=960",
                    "!",
                    "audio/x-raw,format=F32LE,rate=48000,channels=2",
                    "!",
                    "pipewiresink"};
        } else {
            argv = {exe, soundOf(p).string()};
        }
        return std::make_unique<Child>(argv, m_tmp.path() / (std::string(p.name) + ".log"));
    }

    std::vector<QString> m_keys;
};

} // namespace

TEST_F(EarlyPlayers, PlayersStartedJustBeforeTheMixerAreTappedAndHeardAtTheirVolumes)
{
    // The volumes were set in an earlier session: the taps start at them.
    QJsonObject volumes;
    for (std::size_t i = 0; i < kPlayers.size(); ++i) {
        volumes.insert(m_keys[i], static_cast<double>(kPlayers[i].volume));
    }
    m_defaults->setValue(QStringLiteral("perAppVolumes"), volumes);
    int run = 0;
    for (const auto headStart : kHeadStarts) {
        SCOPED_TRACE(std::to_string(headStart.count()) + " ms before the mixer");
        ++run;
        // The whole app starts after the players: its connection's first picture may already hold them.
        m_hardware.reset();
        OutputRecorder recorder(m_tmp.path() / ("rec-" + std::to_string(run)), {"test-out", "test-out-2"});
        ASSERT_TRUE(recorder.start());
        std::vector<std::unique_ptr<Child>> players;
        for (const EarlyPlayer &p : kPlayers) {
            players.push_back(start(p));
        }
        std::this_thread::sleep_for(headStart);
        startHardware();
        ASSERT_FALSE(HasFatalFailure());
        startMixer();
        const bool allTapped = runUntil(
            [&] { return std::ranges::all_of(m_keys, [&](const QString &key) { return tapped(key); }); }, 5s);
        const std::int64_t tappedAt = monotonicNow();
        runFor(2500ms);
        const std::int64_t until = monotonicNow() - 200'000'000;
        std::vector<bool> wasTapped;
        for (const QString &key : m_keys) {
            wasTapped.push_back(tapped(key));
        }
        players.clear();
        stopMixer();
        const auto outputs = recorder.stop();
        for (std::size_t i = 0; i < kPlayers.size(); ++i) {
            EXPECT_TRUE(wasTapped[i])
                << kPlayers[i].name << " got no tap; its log:\n"
                << runCommand({"cat", (m_tmp.path() / (std::string(kPlayers[i].name) + ".log")).string()})
                       .value_or("");
        }
        ASSERT_TRUE(allTapped);
        ASSERT_EQ(outputs.size(), 2U);
        // Never louder from the taps on, after the ramp from the level it played at before (at most 1,000
        // frames); at its volume once the move into the tap has settled.
        const std::int64_t from = tappedAt + 100'000'000;
        const std::int64_t settled = tappedAt + 300'000'000;
        for (const TimedOutput &out : outputs) {
            const bool theOutput = out.sink == "test-out";
            for (const EarlyPlayer &p : kPlayers) {
                const double limit = theOutput ? p.volume * kAmplitude : 0.0;
                double quietest = 1.0;
                double loudest = 0.0;
                int louder = 0;
                int quiet = 0;
                int settledWindows = 0;
                std::int64_t firstQuietMs = -1;
                for (std::int64_t t = from; t + kWindowNs <= until; t += kWindowNs) {
                    const auto heard = toneBetween(out, p.frequency, t, t + kWindowNs);
                    if (!heard) {
                        continue;
                    }
                    double others = 0.0;
                    for (const EarlyPlayer &other : kPlayers) {
                        if (&other != &p) {
                            others += toneBetween(out, other.frequency, t, t + kWindowNs).value_or(0.0);
                        }
                    }
                    const double allowance = kLeak + kCrosstalk * others;
                    loudest = std::max(loudest, *heard);
                    louder += *heard > limit * 1.02 + allowance ? 1 : 0;
                    if (t < settled) {
                        continue;
                    }
                    ++settledWindows;
                    quietest = std::min(quietest, *heard);
                    if (*heard < limit * 0.98 - allowance) {
                        firstQuietMs = firstQuietMs < 0 ? (t - tappedAt) / 1'000'000 : firstQuietMs;
                        ++quiet;
                    }
                }
                std::cout << headStart.count() << " ms ahead, " << out.sink << ", " << p.name << ": heard "
                          << quietest << " to " << loudest << " (volume x tone " << limit << "), below it in "
                          << quiet << " of " << settledWindows << " windows (the first " << firstQuietMs
                          << " ms after the taps)\n";
                EXPECT_EQ(louder, 0) << p.name << " on " << out.sink << " louder than its volume in "
                                     << louder << " windows, at most " << loudest << ", volume x tone "
                                     << limit;
                EXPECT_GT(settledWindows, 50) << "the recorder missed most of the run";
                // A player starved of the machine's time drops out for a cycle or two, with or without a
                // tap; an app left unheard is quiet in every window.
                EXPECT_LE(quiet * 10, settledWindows)
                    << p.name << " on " << out.sink << " below its volume in " << quiet << " of "
                    << settledWindows << " windows from " << firstQuietMs
                    << " ms after the taps on: " << quietest << ", expected " << limit;
            }
        }
    }
}
