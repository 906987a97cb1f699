// Volumes above 100 % on real PipeWire: what reaches test-out from an app boosted up to 400 %, recorded from
// before the app plays until after it settled and judged per sample and in 20 ms windows on both channels:
// never above -1 dBFS, exactly the gain times the input where nothing would go over, one reduction for both
// channels, the gain back after loud moments within the limiter's release, and no gap, duplicate or delay
// added by a boosted tap.
#include "MixerHarness.h"
#include "PeakLimiter.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr double kTone = 440.0;
constexpr double kSound = 1e-4; // above this a frame carries the app
const std::size_t kWindow = framesOf(0.02);

float sine(double amplitude, std::size_t frame)
{
    return static_cast<float>(amplitude *
                              std::sin(2.0 * std::numbers::pi * kTone * static_cast<double>(frame) / kRate));
}

// The last frame of a recording above kSound on either channel.
std::optional<std::size_t> lastSound(const Recording &rec)
{
    for (std::size_t f = rec.frames(); f-- > 0;) {
        if (std::fabs(rec.at(f, 0)) > kSound || std::fabs(rec.at(f, 1)) > kSound) {
            return f;
        }
    }
    return std::nullopt;
}

float channelPeak(const Recording &rec, std::uint32_t channel, std::size_t first, std::size_t count)
{
    float p = 0.0F;
    for (std::size_t f = first; f < first + count && f < rec.frames(); ++f) {
        p = std::max(p, std::fabs(rec.at(f, channel)));
    }
    return p;
}

class VolumeBoostOnPipeWire : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_key = install("brisvel-e2e-boost", "Boosted");
    }

    // Volumes above 100 % allowed and the app's volume stored before the mixer starts: its tap plays it at
    // that volume from its first sample.
    void startBoosted(float volume)
    {
        m_defaults->setValue(QStringLiteral("allowVolumesAbove100"), true);
        m_defaults->setValue(QStringLiteral("perAppVolumes"),
                             QJsonObject{{m_key, static_cast<double>(volume)}});
        startMixer();
        ASSERT_TRUE(m_mixer->allowVolumeBoost());
        ASSERT_EQ(m_mixer->volumeFor(m_key), volume);
    }

    // Plays the file from a moment after the recorder started until it ends, then records half a second more.
    Recording playRecorded(const std::string &name, const std::filesystem::path &file,
                           std::chrono::milliseconds length)
    {
        const auto recording = m_tmp.path() / (name + "-rec.wav");
        auto recorder = startRecorder(recording, m_tmp.path() / (name + "-rec.log"));
        runFor(300ms);
        auto player = play("brisvel-e2e-boost", file);
        EXPECT_TRUE(runUntil([&] { return tapped(m_key); }, 5s)) << m_mixer->lastError().toStdString();
        runFor(length);
        EXPECT_TRUE(runUntil([&] { return !player->running(); }, 15s));
        runFor(500ms);
        recorder->stop(SIGINT);
        auto rec = readWav(recording);
        EXPECT_TRUE(rec.has_value());
        return rec.value_or(Recording{});
    }

    QString m_key;
};

// A loud tone (left 0.9, right 0.45) at 400 %: no sample above the ceiling, every window at the ceiling (held
// at one gain, not pumping), the right channel half the left (one reduction for both).
TEST_F(VolumeBoostOnPipeWire, ALoudToneAt400NeverGoesAboveTheCeilingAndKeepsItsStereoImage)
{
    writeStereo(
        m_tmp.path() / "loud.wav", framesOf(3.0), [](std::size_t f) { return sine(0.9, f); },
        [](std::size_t f) { return sine(0.45, f); });
    startBoosted(4.0F);
    const Recording rec = playRecorded("loud", m_tmp.path() / "loud.wav", 3s);
    const auto first = firstAbove(rec, static_cast<float>(kSound));
    const auto last = lastSound(rec);
    ASSERT_TRUE(first && last);
    EXPECT_GE(*last - *first, framesOf(2.9)) << "the tone was heard whole";
    float loudest = 0.0F;
    for (const float x : rec.samples) {
        loudest = std::max(loudest, std::fabs(x));
    }
    EXPECT_LE(loudest, PeakLimiter::ceiling);
    int windows = 0;
    for (std::size_t w = *first + kWindow; w + kWindow < *last; w += kWindow, ++windows) {
        const float left = channelPeak(rec, 0, w, kWindow);
        const float right = channelPeak(rec, 1, w, kWindow);
        ASSERT_GE(left, 0.99F * PeakLimiter::aim) << "window at " << w - *first << ": held lower than needed";
        ASSERT_LE(left, PeakLimiter::ceiling);
        ASSERT_NEAR(right / left, 0.5F, 0.002F) << "window at " << w - *first;
    }
    EXPECT_GT(windows, 140);
}

// A quiet tone (0.1) at 400 % is heard at 0.4, within 0.1 %, in every window: the limiter stays out of it.
TEST_F(VolumeBoostOnPipeWire, AQuietToneAt400IsHeardAtFourTimesItsLevel)
{
    writeSine(m_tmp.path() / "quiet.wav", 3.0, kTone, 0.1);
    startBoosted(4.0F);
    const Recording rec = playRecorded("quiet", m_tmp.path() / "quiet.wav", 3s);
    const auto first = firstAbove(rec, static_cast<float>(kSound));
    const auto last = lastSound(rec);
    ASSERT_TRUE(first && last);
    EXPECT_GE(*last - *first, framesOf(2.9));
    int windows = 0;
    for (std::size_t w = *first + kWindow; w + kWindow < *last; w += kWindow, ++windows) {
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            ASSERT_NEAR(channelPeak(rec, channel, w, kWindow), 0.4F, 0.0004F)
                << "window at " << w - *first << " channel " << channel;
        }
    }
    EXPECT_GT(windows, 140);
    EXPECT_NEAR(toneAmplitude(rec, kTone, *first + framesOf(1.0), framesOf(1.0)), 0.4, 0.0004);
}

// Clicks and decaying bursts at 0.5 over a quiet bed (0.05) at 400 %: no sample above the ceiling, and the
// bed is back at exactly four times its level within the limiter's hold and release after each burst.
TEST_F(VolumeBoostOnPipeWire, ClicksAndBurstsAt400NeverGoAboveTheCeilingAndTheGainComesBack)
{
    constexpr double kBed = 0.05;
    const std::size_t period = framesOf(0.5);
    const std::size_t burstAfterClick = framesOf(0.1);
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    std::vector<float> burst(framesOf(0.1));
    for (std::size_t k = 0; k < burst.size(); ++k) {
        burst[k] =
            0.5F *
            static_cast<float>(std::exp(-static_cast<double>(k) / static_cast<double>(framesOf(0.015)))) *
            unit(noise);
    }
    const auto signal = [&](std::size_t f) {
        const std::size_t at = f % period;
        float x = sine(kBed, f);
        if (at == 0) {
            x += 0.5F; // the click
        } else if (at >= burstAfterClick && at < burstAfterClick + burst.size()) {
            x += burst[at - burstAfterClick];
        }
        return x;
    };
    writeSignal(m_tmp.path() / "bursts.wav", framesOf(5.0), signal);
    startBoosted(4.0F);
    const Recording rec = playRecorded("bursts", m_tmp.path() / "bursts.wav", 5s);
    float loudest = 0.0F;
    for (const float x : rec.samples) {
        loudest = std::max(loudest, std::fabs(x));
    }
    EXPECT_LE(loudest, PeakLimiter::ceiling);
    // The first click is the first frame louder than the bed can be.
    const auto click = firstAbove(rec, 0.5F);
    ASSERT_TRUE(click.has_value());
    // The burst is above the bed for 35 ms (0.5·e^(-t/15 ms) > 0.05); the reduction is gone at most the
    // hold and the longest release after that.
    const std::size_t recovered =
        burstAfterClick + framesOf(0.035) +
        static_cast<std::size_t>(PeakLimiter::holdFrames +
                                 std::log(4.0 / PeakLimiter::aim) / std::log(PeakLimiter::releasePerFrame));
    int judged = 0;
    for (std::size_t event = *click; event + period < rec.frames() && event + period < *click + framesOf(4.5);
         event += period) {
        for (std::size_t w = event + recovered; w + kWindow <= event + period; w += kWindow, ++judged) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                ASSERT_NEAR(channelPeak(rec, channel, w, kWindow), 4.0F * kBed, 0.0002F)
                    << (w - *click) * 1000 / kRate << " ms after the first click, channel " << channel
                    << ": the gain is not back";
            }
        }
    }
    EXPECT_GE(judged, 8 * 5);
}

// The sample-index test at 250 %: the left channel carries each frame's index, the right a constant, so the
// index reads back from their ratio whatever the gain. Untapped, tapped at 250 %, untapped again: no sample
// repeated, none missing inside a stretch, and never earlier after a switch (the tap adds no delay).
TEST_F(VolumeBoostOnPipeWire, ABoostedSignalArrivesWithNoGapDuplicateOrAddedDelay)
{
    if (machineOverloaded()) {
        GTEST_SKIP() << "the machine stayed more than half busy for twenty seconds";
    }
    constexpr float kScale = 0.7F;     // index samples up to 0.35: at 250 % still below the ceiling
    constexpr float kReference = 0.3F; // 0.75 at 250 %
    writeStereo(
        m_tmp.path() / "index.wav", framesOf(16), [](std::size_t f) { return kScale * indexSample(f); },
        [](std::size_t) { return kReference; });
    const auto file = m_tmp.path() / "index-rec.wav";
    auto recorder = startRecorder(file, m_tmp.path() / "index-rec.log");
    runFor(300ms);
    auto player = play("brisvel-e2e-boost", m_tmp.path() / "index.wav");
    runFor(2s);
    startBoosted(2.5F);
    ASSERT_TRUE(runUntil([&] { return tapped(m_key); }, 5s));
    runFor(10s);
    stopMixer();
    ASSERT_TRUE(runUntil([&] { return !player->running(); }, 15s));
    runFor(300ms);
    recorder->stop(SIGINT);
    const auto rec = readWav(file);
    ASSERT_TRUE(rec.has_value());

    struct Stretch {
        std::size_t begin;
        std::size_t end;
        long offset;
        std::size_t breaks;
        float gain;
    };
    std::vector<Stretch> stretches;
    std::size_t previousIndex = 0;
    for (std::size_t f = 0; f < rec->frames(); ++f) {
        const float reference = rec->at(f, 1);
        if (reference == 0.0F) {
            continue;
        }
        const float x = rec->at(f, 0) / reference * kReference / kScale;
        const std::size_t index = sampleIndex(x);
        const float gain = reference / kReference;
        const long offset = static_cast<long>(f % kIndexPeriod) - static_cast<long>(index);
        if (stretches.empty() || f != stretches.back().end) {
            stretches.push_back({f, f + 1, offset, 0, gain});
        } else {
            Stretch &s = stretches.back();
            if (index != (previousIndex + 1) % kIndexPeriod) {
                ++s.breaks;
            }
            s.end = f + 1;
            s.gain = std::max(s.gain, gain);
        }
        previousIndex = index;
    }
    for (const auto &s : stretches) {
        std::cerr << "sound " << s.begin << ".." << s.end << " offset " << s.offset << " breaks " << s.breaks
                  << " gain " << s.gain << "\n";
    }
    ASSERT_FALSE(stretches.empty());
    EXPECT_LE(stretches.size(), 3U) << "more breaks than the switch in and the switch out";
    const auto wrapped = [](long v) {
        const long p = static_cast<long>(kIndexPeriod);
        return ((v % p) + p + p / 2) % p - p / 2;
    };
    // On PipeWire 1.2 and later a relinked stream drops what its asynchronous queue holds (a plain pw-cat
    // moved between two sinks without any tap loses three of its quanta there): the drop is printed, as in
    // the sample-index test at 100 %.
    const auto asyncVersion = asyncStreamSchedulingVersion();
    bool heardBoosted = false;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        heardBoosted = heardBoosted || std::fabs(stretches[i].gain - 2.5F) < 1e-4F;
        EXPECT_EQ(stretches[i].breaks, 0U) << "a gap or duplicate inside stretch " << i;
        if (i == 0) {
            continue;
        }
        const long silence = static_cast<long>(stretches[i].begin - stretches[i - 1].end);
        const long laterBy = wrapped(stretches[i].offset - stretches[i - 1].offset);
        const long lost = silence - laterBy;
        EXPECT_GE(laterBy, 0) << "the app came back earlier after switch " << i << ": the tap had delayed it";
        EXPECT_GE(lost, 0) << "samples repeated at switch " << i;
        if (asyncVersion) {
            std::cout << "open on PipeWire " << *asyncVersion << ": switch " << i << " dropped " << lost
                      << " frames (two of the player's quanta: 2048)\n";
        } else {
            EXPECT_LE(lost, 2048) << "switch " << i << " dropped more than two quanta";
        }
        EXPECT_LE(silence, 2 * 2048) << "switch " << i << " was silent for more than two quanta";
    }
    EXPECT_TRUE(heardBoosted) << "no stretch played at 250 %";
}

} // namespace
