// New processes on real PipeWire: each short sound is a process of its own, whose tap cannot exist before
// its stream does. The backend holds such a stream back (on its hold sink, unscheduled) until its tap takes
// it, so an application is never louder than its volume, not even for its first cycle; and nothing it holds
// stays held: streams no tap takes play on, and stopping leaves neither a hold entry nor a hold node.
#include "MixerHarness.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr double kTone = 440.0;
constexpr float kAmplitude = 0.5F;
constexpr double kToneSeconds = 0.5;
constexpr double kSilent = 1e-4;            // -80 dBFS
constexpr std::size_t kWindow = kRate / 50; // 20 ms

// The loudest 20 ms window of a recording (peak over both channels).
float loudestWindow(const Recording &rec)
{
    float loudest = 0.0F;
    for (std::size_t first = 0; first < rec.frames(); first += kWindow) {
        loudest = std::max(loudest, peak(rec, first, std::min(kWindow, rec.frames() - first)));
    }
    return loudest;
}

// The span from the first to the last frame above threshold (0 when none is).
std::size_t heardSpan(const Recording &rec, float threshold)
{
    const auto first = firstAbove(rec, threshold);
    if (!first) {
        return 0;
    }
    std::size_t last = *first;
    for (std::size_t f = *first; f < rec.frames(); ++f) {
        if (std::fabs(rec.at(f, 0)) > threshold || std::fabs(rec.at(f, 1)) > threshold) {
            last = f;
        }
    }
    return last - *first + 1;
}

class NewStreamHold : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_key = install(kPlayer, "Ping");
        writeSine(m_tmp.path() / "ping.wav", kToneSeconds, kTone, kAmplitude);
        writeSine(m_tmp.path() / "long.wav", 30.0, kTone, kAmplitude);
        writeSignal(m_tmp.path() / "silence.wav", framesOf(30.0), [](std::size_t) { return 0.0F; });
    }

    // A process-list listener of the hardware alone: someone who would decide about new streams, but
    // never does.
    void listenWithoutMixer()
    {
        const hal::PropertyAddress address{hal::kAudioHardwarePropertyProcessObjectList};
        ASSERT_EQ(m_hardware->addPropertyListener(
                      hal::kAudioObjectSystemObject, address, [](std::span<const hal::PropertyAddress>) {},
                      m_token),
                  hal::noErr);
    }
    void stopListening()
    {
        const hal::PropertyAddress address{hal::kAudioHardwarePropertyProcessObjectList};
        EXPECT_EQ(m_hardware->removePropertyListener(hal::kAudioObjectSystemObject, address, m_token),
                  hal::noErr);
    }

    static constexpr const char *kPlayer = "brisvel-e2e-ping";
    QString m_key;
    hal::ListenerToken m_token = 0;
};

struct QuietAppCase {
    const char *name;
    float volume;
    bool alreadyPlaying; // another process of the app is tapped (playing silence) when the new one starts
};

const QuietAppCase kQuietAppCases[] = {
    {"tenth", 0.1F, false},
    {"muted", 0.0F, false},
    {"tenth-beside-a-tapped-process", 0.1F, true},
};

} // namespace

TEST_F(NewStreamHold, ANewProcessOfAQuietAppIsNeverLouderThanItsVolumeFromItsFirstFrame)
{
    // What pw-cat plays of the sound when nothing holds or taps it: it ends before its last buffer is out,
    // so the span heard is compared with this one.
    std::unique_ptr<Child> direct;
    const auto plain = record("direct", 1500ms, "test-out", [&] {
        direct = startPlayer("pw-cat", m_tmp.path() / "ping.wav", m_tmp.path() / "direct.log");
    });
    const std::size_t directSpan = heardSpan(plain, 0.2F * kAmplitude);
    ASSERT_GT(directSpan, framesOf(kToneSeconds / 2));
    const auto msAt = [](std::optional<std::size_t> frame) {
        return frame ? static_cast<double>(*frame) * 1000.0 / kRate : -1.0;
    };
    std::cout << "unheld: heard from " << msAt(firstAbove(plain, 0.2F * kAmplitude))
              << " ms into the recording (the player started at about 300 ms)\n";
    startMixer();
    // The hold sink is there while the mixer runs, and it is never an output.
    EXPECT_TRUE(
        std::ranges::any_of(nodeNames(), [](const auto &name) { return name.starts_with("brisvel.hold."); }));
    ASSERT_FALSE(m_mixer->outputs().isEmpty());
    for (const AudioOutput &output : m_mixer->outputs()) {
        EXPECT_FALSE(output.uid.startsWith(QStringLiteral("brisvel."))) << output.uid.toStdString();
    }
    for (const QuietAppCase &c : kQuietAppCases) {
        SCOPED_TRACE(c.name);
        m_mixer->setVolume(c.volume, m_key);
        std::unique_ptr<Child> first;
        if (c.alreadyPlaying) {
            first = play(kPlayer, m_tmp.path() / "silence.wav");
            ASSERT_TRUE(runUntil([&] { return tapped(m_key); }, 5s));
            runFor(300ms);
        }
        std::unique_ptr<Child> ping;
        // From 300 ms before the process starts until well after its sound has ended.
        const auto rec =
            record(c.name, 1500ms, "test-out", [&] { ping = play(kPlayer, m_tmp.path() / "ping.wav"); });
        ASSERT_GT(rec.frames(), framesOf(1.5));
        const float limit = c.volume * kAmplitude;
        const float loudest = loudestWindow(rec);
        const std::size_t span = c.volume > 0.0F ? heardSpan(rec, 0.2F * limit) : 0;
        std::cout << c.name << ": loudest 20 ms window " << loudest << " (volume x tone " << limit
                  << "), heard " << span << " frames of the " << directSpan << " pw-cat plays unheld, from "
                  << msAt(firstAbove(rec, 0.2F * limit)) << " ms into the recording\n";
        RecordProperty(std::string(c.name) + "_loudest", std::to_string(loudest));
        EXPECT_LE(loudest, limit * 1.02F + kSilent) << "louder than its volume";
        if (c.volume > 0.0F) {
            // Heard whole: nothing of its start lost beyond a few frames of the sine's rise.
            ASSERT_GT(span, 0U) << "never heard";
            RecordProperty(std::string(c.name) + "_heard_frames", static_cast<int>(span));
            EXPECT_GE(span + 64, directSpan) << "the start of the sound was lost";
            // 100 ms hold a whole number of the tone's cycles.
            EXPECT_NEAR(toneAmplitude(rec, kTone, *firstAbove(rec, 0.2F * limit) + kWindow, framesOf(0.1)),
                        limit, 0.01 * limit + kSilent);
        }
        EXPECT_TRUE(runUntil([&] { return !ping->running(); }, 3s));
        EXPECT_FALSE(anyHoldRouting());
        first.reset();
        ASSERT_TRUE(runUntil([&] { return !tapped(m_key); }, 5s));
    }
}

TEST_F(NewStreamHold, AStreamNoTapTakesIsHeardOnTheDefaultOutput)
{
    // pw-cat has no desktop entry here: the mixer lists it as no application and leaves it alone at full
    // volume, and lets it go at once. The hardware alone with a listener that never decides lets it go after
    // its bound.
    struct Case {
        const char *name;
        bool mixer;
    };
    for (const Case c : {Case{"left-alone-by-the-mixer", true}, Case{"no-one-decides", false}}) {
        SCOPED_TRACE(c.name);
        if (c.mixer) {
            startMixer();
        } else {
            listenWithoutMixer();
        }
        std::unique_ptr<Child> player;
        const auto rec = record(c.name, 2500ms, "test-out", [&] {
            player = startPlayer("pw-cat", m_tmp.path() / "long.wav",
                                 m_tmp.path() / (std::string(c.name) + ".log"));
        });
        ASSERT_GT(rec.frames(), framesOf(2.5));
        const auto start = firstAbove(rec, 0.2F * kAmplitude);
        ASSERT_TRUE(start.has_value()) << "never heard";
        std::cout << c.name << ": heard from " << (static_cast<double>(*start) / kRate) * 1000.0
                  << " ms into the recording (the player started at about 300 ms)\n";
        EXPECT_NEAR(tailAmplitude(rec, kTone), kAmplitude, 0.01);
        EXPECT_FALSE(anyHoldRouting());
        player.reset();
        if (c.mixer) {
            stopMixer();
        } else {
            stopListening();
        }
        EXPECT_FALSE(anyBrisvelNode());
    }
}

TEST_F(NewStreamHold, StoppingLetsEveryHeldStreamGoAndLeavesNoHoldBehind)
{
    // Held streams are let go when the last process-list listener goes, and when the backend goes.
    for (const bool destroyBackend : {false, true}) {
        SCOPED_TRACE(destroyBackend ? "backend destroyed" : "listener removed");
        if (!m_hardware) {
            hal::PipeWireHardwareOptions options;
            m_hardware = std::make_unique<hal::PipeWireHardware>(options);
        }
        listenWithoutMixer();
        auto player = startPlayer("pw-cat", m_tmp.path() / "long.wav", m_tmp.path() / "held.log");
        ASSERT_TRUE(waitUntil(anyHoldRouting, 2s)) << "the new stream was not held";
        if (destroyBackend) {
            m_hardware.reset();
        } else {
            stopListening();
        }
        EXPECT_FALSE(anyHoldRouting());
        EXPECT_FALSE(anyBrisvelNode());
        const auto rec = record(destroyBackend ? "after-backend" : "after-listener", 500ms);
        EXPECT_NEAR(tailAmplitude(rec, kTone), kAmplitude, 0.01) << "not heard after the hold";
    }
}

TEST_F(NewStreamHold, HoldEntriesOfACrashedInstanceAreClearedAtConnect)
{
    auto player = startPlayer("pw-cat", m_tmp.path() / "long.wav", m_tmp.path() / "stale.log");
    ASSERT_TRUE(waitUntil([] { return !streamNodesOf("pw-cat").empty(); }, 3s));
    const unsigned node = streamNodesOf("pw-cat").front();
    // What a crashed instance leaves: an entry naming a hold sink that went with it.
    ASSERT_TRUE(
        runCommand({"pw-metadata", std::to_string(node), "target.object", "brisvel.hold.1.1", "Spa:Id"}));
    ASSERT_TRUE(waitUntil(anyHoldRouting, 2s));
    m_hardware.reset();
    hal::PipeWireHardwareOptions options;
    m_hardware = std::make_unique<hal::PipeWireHardware>(options);
    EXPECT_TRUE(waitUntil([] { return !anyHoldRouting(); }, 2s));
}
