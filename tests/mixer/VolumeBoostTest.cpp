// Volumes above 100 %: the preference, how volumes are clamped, stored and sent to the taps with it on and
// off, mute and unmute of a boosted volume, lowering during calls on top of a boost, and the limiter's cue.
#include "MixerFixture.h"

#include "GainDSP.h"

#include <QSignalSpy>

namespace {

using VolumeBoostTest = MixerTest;

// The tests follow an app's volume through the saved value, the entry shown and the gain its tap
// is given. The preference sets the ceiling for both setVolume and the tap, but at different
// moments: setVolume clamps before saving, while a boost that is already saved is limited only on
// its way to the tap. That is why switching the preference off and on again brings a stored boost
// back. Lowering during calls likewise changes the gain and leaves the shown volume alone.
const QString kA = QStringLiteral("org.example.A");
const QString kCall = QStringLiteral("org.example.Call");
const QString kBoostKey = QStringLiteral("allowVolumesAbove100");

TEST_F(VolumeBoostTest, OffByDefaultInOldFilesAndStoredWhenSwitched)
{
    struct Case {
        const char *name;
        QByteArray file;
        bool expected;
    };
    const Case cases[] = {
        {"no file", {}, false},
        {"written before the preference", R"({"perAppVolumes": {"org.example.A": 0.5}})", false},
        {"on", R"({"allowVolumesAbove100": true})", true},
        {"not a boolean", R"({"allowVolumesAbove100": "yes"})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the defaults file unwritten, so the mixer starts without one.
        if (!c.file.isEmpty()) {
            writeDefaults(c.file);
        }
        start();
        EXPECT_EQ(m_mixer->allowVolumeBoost(), c.expected);
        EXPECT_EQ(m_mixer->volumeCeiling(), c.expected ? GainDSP::boostedGainCeiling : 1.0F);
        m_mixer.reset();
        // Clears the preference for what follows; the part after the loop also starts from this
        // empty object.
        writeDefaults("{}");
    }

    start();
    QSignalSpy spy(m_mixer.get(), &AudioMixer::allowVolumeBoostChanged);
    m_mixer->setAllowVolumeBoost(true);
    m_mixer->setAllowVolumeBoost(true);
    EXPECT_EQ(spy.count(), 1) << "an equal value publishes nothing";
    // The fallback given to toBool is the opposite of the expected value, here and below, so a
    // missing or non-boolean entry fails the check.
    EXPECT_EQ(storedFile().value(kBoostKey).toBool(false), true);
    m_mixer->setAllowVolumeBoost(false);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(storedFile().value(kBoostKey).toBool(true), false);
}

TEST_F(VolumeBoostTest, SetVolumeClampsToTheCeilingOfThePreference)
{
    struct Case {
        bool allowed;
        float volume;
        float expected; // saved, shown and sent to the tap
    };
    // With the preference off 2.5 is saved as 1.0; with it on 2.5 stays, 9.0 is cut to 4.0 and
    // -1.0 rises to 0.0.
    const Case cases[] = {
        {false, 2.5F, 1.0F}, {false, 0.4F, 0.4F}, {true, 2.5F, 2.5F},
        {true, 4.0F, 4.0F},  {true, 9.0F, 4.0F},  {true, -1.0F, 0.0F},
    };
    addApp(101, kA, QStringLiteral("A"));
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.allowed << " " << c.volume);
        // Must come before setVolume, which clamps to the ceiling in force at the time of the
        // call.
        m_mixer->setAllowVolumeBoost(c.allowed);
        m_mixer->setVolume(c.volume, kA);
        EXPECT_EQ(m_mixer->volumeFor(kA), c.expected);
        EXPECT_EQ(shown(kA)->volume, c.expected);
        EXPECT_EQ(targetGain(kA), c.expected);
    }
}

TEST_F(VolumeBoostTest, AStoredBoostPlaysWhileAllowedAndIsHeldAt100WithoutBeingRewrittenWhileNot)
{
    addApp(101, kA, QStringLiteral("A"));
    // A boost can only be stored while the preference is off by writing the file directly, since
    // setVolume would cut it to 1.0.
    writeDefaults(R"({"perAppVolumes": {"org.example.A": 2.5}})");
    start();
    EXPECT_EQ(shown(kA)->volume, 2.5F);
    EXPECT_EQ(targetGain(kA), 1.0F) << "off: held at 100 %";
    m_mixer->setAllowVolumeBoost(true);
    EXPECT_EQ(targetGain(kA), 2.5F) << "applied at once, no refresh needed";
    m_mixer->setAllowVolumeBoost(false);
    EXPECT_EQ(targetGain(kA), 1.0F);
    m_mixer->refresh();
    EXPECT_EQ(targetGain(kA), 1.0F);
    EXPECT_EQ(shown(kA)->volume, 2.5F);
    // Neither the switch nor the refresh saved the held value of 1.0 over the stored 2.5.
    EXPECT_EQ(storedFile().value(QStringLiteral("perAppVolumes")).toObject().value(kA).toDouble(), 2.5);
}

TEST_F(VolumeBoostTest, MuteAndUnmuteKeepABoostedVolume)
{
    addApp(101, kA, QStringLiteral("A"));
    start();
    m_mixer->setAllowVolumeBoost(true);
    m_mixer->setVolume(3.0F, kA);
    m_mixer->toggleMute(kA);
    EXPECT_EQ(targetGain(kA), 0.0F);
    // Muting sets the gain to 0 but remembers 3.0 here, and the second toggle brings that back
    // rather than 1.0.
    EXPECT_EQ(m_mixer->lastAudibleVolumes().value(kA), 3.0F);
    m_mixer->toggleMute(kA);
    EXPECT_EQ(shown(kA)->volume, 3.0F);
    EXPECT_EQ(targetGain(kA), 3.0F);
}

TEST_F(VolumeBoostTest, LoweringDuringACallAppliesOnTopOfABoost)
{
    addApp(101, kA, QStringLiteral("A"));
    const hal::AudioObjectID call = addApp(203, kCall, QStringLiteral("Call"));
    m_hardware->setProcessIsCall(call, true);
    start();
    m_mixer->setAllowVolumeBoost(true);
    m_mixer->setLowerDuringCalls(true);
    m_mixer->setCallLoweringAmount(DuckingAmount::lowerBy50);
    m_mixer->setVolume(3.0F, kA);
    // The call app has to be heard before others are lowered; refreshLevels then picks up this
    // level and adjusts the gains.
    setLevel(kCall, 0.5F);
    m_mixer->refreshLevels();
    // Lowering by 50 % halves the boosted gain, 3.0 × 0.5 = 1.5, which is still above 100 %.
    // Halving a gain already held at 1.0 would give 0.5.
    EXPECT_FLOAT_EQ(targetGain(kA), 1.5F);
    EXPECT_EQ(shown(kA)->volume, 3.0F);
}

TEST_F(VolumeBoostTest, TheEntryShowsWhileTheLimiterHoldsTheAppDown)
{
    addApp(101, kA, QStringLiteral("A"));
    start();
    QSignalSpy spy(m_mixer.get(), &AudioMixer::levelsChanged);
    QSignalSpy list(m_mixer.get(), &AudioMixer::entriesChanged);
    ProcessTap *tap = m_mixer->tapFor(kA);
    ASSERT_NE(tap, nullptr);
    // Written straight into the tap's state in place of real audio. The value is a factor: 0.5
    // means the limiter is holding the app down, 1.0 that it leaves the sound as it is.
    ZelgroveMixerAtomicFloatStore(tap->limiterReductionState(), 0.5F);
    m_mixer->refreshLevels();
    EXPECT_TRUE(shown(kA)->isLimiting);
    EXPECT_EQ(spy.count(), 1);
    ZelgroveMixerAtomicFloatStore(tap->limiterReductionState(), 1.0F);
    m_mixer->refreshLevels();
    EXPECT_FALSE(shown(kA)->isLimiting);
    // One announcement for the hold beginning and one for it ending.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(list.count(), 0); // the limiter's hold is a level: the rows read it, the list is as it was
}

} // namespace
