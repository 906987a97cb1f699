// The mixer on real PipeWire: players that the app registry knows as desktop applications, the mixer's
// commands, and what reaches test-out, recorded as float32.
#include "MixerHarness.h"

#include <cmath>
#include <csignal>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr double kToneA = 440.0;
constexpr double kToneB = 1000.0;
constexpr double kSilent = 1e-4; // -80 dBFS

class MixerOnPipeWire : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        keyA = install("brisvel-e2e-tone-a", "Tone A");
        keyB = install("brisvel-e2e-tone-b", "Tone B");
        writeSine(tmp.path() / "a.wav", 30.0, kToneA, 0.5);
        writeSine(tmp.path() / "b.wav", 30.0, kToneB, 0.4);
    }

    void startBothTapped()
    {
        playerA = play("brisvel-e2e-tone-a", tmp.path() / "a.wav");
        playerB = play("brisvel-e2e-tone-b", tmp.path() / "b.wav");
        startMixer();
        ASSERT_TRUE(runUntil([&] { return tapped(keyA) && tapped(keyB); }, 5s))
            << "lastError: " << mixer->lastError().toStdString();
    }

    QString keyA;
    QString keyB;
    std::unique_ptr<Child> playerA;
    std::unique_ptr<Child> playerB;
};

} // namespace

TEST_F(MixerOnPipeWire, TwoAppsAtFullVolumeAreListedTappedAndHeardExactlyOnce)
{
    startBothTapped();
    QStringList listed;
    for (const auto &entry : mixer->entries())
        listed << entry.id;
    EXPECT_TRUE(listed.contains(keyA));
    EXPECT_TRUE(listed.contains(keyB));

    // The recording equals the direct mix: nothing lost, nothing doubled.
    const auto rec = record("both", 700ms);
    EXPECT_NEAR(tailAmplitude(rec, kToneA), 0.5, 0.005);
    EXPECT_NEAR(tailAmplitude(rec, kToneB), 0.4, 0.004);
}

TEST_F(MixerOnPipeWire, VolumeScalesOneAppAndMuteSilencesItWhileItsMeterMoves)
{
    startBothTapped();
    mixer->setVolume(0.4F, keyA);
    auto rec = record("forty", 700ms);
    EXPECT_NEAR(tailAmplitude(rec, kToneA), 0.2, 0.002);
    EXPECT_NEAR(tailAmplitude(rec, kToneB), 0.4, 0.004);

    mixer->toggleMute(keyA);
    rec = record("muted", 700ms);
    EXPECT_LT(tailAmplitude(rec, kToneA), kSilent);
    EXPECT_NEAR(tailAmplitude(rec, kToneB), 0.4, 0.004);
    EXPECT_GT(levelOf(keyA), 0.1F) << "the meter shows the muted app's own level";

    mixer->toggleMute(keyA);
    rec = record("unmuted", 700ms);
    EXPECT_NEAR(tailAmplitude(rec, kToneA), 0.2, 0.002);
}

TEST_F(MixerOnPipeWire, AVolumeChangeRampsWithoutAStep)
{
    // A constant signal shows the gain itself, sample by sample.
    const QString key = install("brisvel-e2e-dc", "DC", streamPlayerTool());
    auto player = playTones("brisvel-e2e-dc", {"0:0.5"});
    startMixer();
    ASSERT_TRUE(runUntil([&] { return tapped(key); }, 5s));
    const auto rec = record("ramp", 500ms, "test-out", [&] { mixer->setVolume(0.4F, key); });
    ASSERT_GT(rec.frames(), framesOf(0.5));
    float largestStep = 0.0F;
    for (std::size_t f = framesOf(0.05); f + 1 < rec.frames(); ++f)
        largestStep = std::max(largestStep, std::fabs(rec.at(f + 1, 0) - rec.at(f, 0)));
    EXPECT_LE(largestStep, 0.5F * 0.001F + 1e-6F); // at most 0.001 of gain per frame
    EXPECT_NEAR(rec.at(rec.frames() - 1, 0), 0.2F, 1e-4F);
}

TEST_F(MixerOnPipeWire, ANewStreamOfAMutedAppNeverReachesTheOutput)
{
    const QString key = install("brisvel-e2e-late", "Late Streams", streamPlayerTool());
    startMixer();
    mixer->setVolume(0.0F, key); // muted before it ever played
    auto player = playTones("brisvel-e2e-late", {"440:0.5", "1000:0.5:2.5"});
    ASSERT_TRUE(runUntil([&] { return tapped(key); }, 2s));
    runFor(200ms);
    ASSERT_EQ(streamNodesOf("brisvel-e2e-late").size(), 1U);
    // The second stream opens 2.5 s after the first, while the app is tapped and muted.
    const auto rec = record("late", 3000ms);
    ASSERT_GT(rec.frames(), framesOf(2.0));
    EXPECT_EQ(firstAbove(rec, kSilent), std::nullopt) << "a sample of the muted app reached test-out";
    EXPECT_EQ(streamNodesOf("brisvel-e2e-late").size(), 2U);
}
