/*
 * Drives per-application volume through the mixer against simulated hardware and compares the
 * places where a volume shows up: the saved and last audible maps, the published entry, the tap's
 * gain and the stored JSON. Most tests list an application with addApp(), call start(), then
 * change the volume with setVolume() or toggleMute(). The saved map holds custom volumes, while
 * the last audible map holds what an unmute returns to, so the two are checked separately. Signal
 * spies are created after start(), so they count only what the tested change publishes.
 */
#include "MixerFixture.h"

namespace {

using Call = hal::SimulatedHardware::Call;
using VolumeTest = MixerTest;

const QString kA = QStringLiteral("org.example.A");

TEST_F(VolumeTest, SetVolumeClampsStoresAndRemembersAudibleVolumes)
{
    struct Case {
        float volume = 0.0F;
        std::optional<float> saved;       // absent: no custom volume
        std::optional<float> lastAudible; // absent: untouched (the previous value, 0.7, stays)
        float gain = 0.0F;
    };
    // Out-of-range input is clamped first: 1.5 acts as 1.0 and -0.2 as 0. Full volume is the
    // default and leaves no saved entry, whereas 0 is a custom volume and does. The last audible
    // volume changes only above 0.01, so 0.01 itself leaves 0.7 in place and 0.0101 replaces it.
    const Case cases[] = {
        {1.5F, std::nullopt, 1.0F, 1.0F},
        {1.0F, std::nullopt, 1.0F, 1.0F},
        {-0.2F, 0.0F, std::nullopt, 0.0F},
        {0.0F, 0.0F, std::nullopt, 0.0F},
        {0.01F, 0.01F, std::nullopt, 0.01F},
        {0.0101F, 0.0101F, 0.0101F, 0.0101F},
        {0.4F, 0.4F, 0.4F, 0.4F},
    };
    addApp(101, kA, QStringLiteral("A"));
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.volume);
        // Gives every case the same past: a saved entry that 1.0 has to remove, and a last audible
        // volume of 0.7 that quiet values must leave alone.
        m_mixer->setVolume(0.7F, kA);
        m_mixer->setVolume(c.volume, kA);
        if (c.saved) {
            // The fallback of -1 is no valid volume, so a missing entry can't pass for a saved 0.
            EXPECT_EQ(m_mixer->savedVolumes().value(kA, -1.0F), *c.saved);
        } else {
            EXPECT_FALSE(m_mixer->savedVolumes().contains(kA));
        }
        EXPECT_EQ(m_mixer->lastAudibleVolumes().value(kA), c.lastAudible.value_or(0.7F));
        EXPECT_EQ(targetGain(kA), c.gain);
        EXPECT_EQ(shown(kA)->volume, c.saved.value_or(1.0F));
        EXPECT_EQ(m_mixer->tapEntry(kA)->volume, c.saved.value_or(1.0F));
        const QJsonObject stored = storedFile();
        EXPECT_EQ(stored.value(QStringLiteral("perAppVolumes")).toObject().contains(kA), c.saved.has_value());
        // JSON numbers are doubles, so the expected float is widened rather than written as a
        // double literal: 0.7F widened is not equal to 0.7.
        EXPECT_EQ(stored.value(QStringLiteral("lastAudibleVolumes")).toObject().value(kA).toDouble(),
                  static_cast<double>(c.lastAudible.value_or(0.7F)));
    }
}

TEST_F(VolumeTest, MuteAndUnmuteRestoreTheVolumeBefore)
{
    // A toggle ignores volume. An absent lastAudible here means that the map has no entry at all,
    // not that an older value stays.
    struct Step {
        enum { set, toggle } action;
        float volume;
        float expectedVolume;
        std::optional<float> lastAudible;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // Muting remembers the current volume even when setVolume() found it too quiet to remember:
    // 0.005 is not recorded when set, but the toggle records it and the next one brings it back.
    // At 0.001 or below a toggle unmutes instead, and with nothing remembered it goes to 1.0.
    const Case cases[] = {
        {"mute at 100 % and unmute", {{Step::toggle, 0, 0.0F, 1.0F}, {Step::toggle, 0, 1.0F, 1.0F}}},
        {"drag to 0, then the mute button restores the last volume above 1 %",
         {{Step::set, 0.6F, 0.6F, 0.6F},
          {Step::set, 0.005F, 0.005F, 0.6F},
          {Step::set, 0.0F, 0.0F, 0.6F},
          {Step::toggle, 0, 0.6F, 0.6F}}},
        {"0.005, mute, unmute",
         {{Step::set, 0.005F, 0.005F, std::nullopt},
          {Step::toggle, 0, 0.0F, 0.005F},
          {Step::toggle, 0, 0.005F, 0.005F}}},
        {"exactly 0.001 counts as muted",
         {{Step::set, 0.001F, 0.001F, std::nullopt}, {Step::toggle, 0, 1.0F, 1.0F}}},
        {"just above 0.001 mutes",
         {{Step::set, 0.0011F, 0.0011F, std::nullopt}, {Step::toggle, 0, 0.0F, 0.0011F}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs an empty history, or a volume remembered by the case before would
        // decide what an unmute restores. The old mixer goes before its store and processes are
        // replaced.
        m_mixer.reset();
        writeDefaults("{}");
        m_world.removeProcess(101);
        for (auto id : m_hardware->processes()) {
            m_hardware->removeProcess(id);
        }
        addApp(101, kA, QStringLiteral("A"));
        start();
        for (const Step &step : c.steps) {
            if (step.action == Step::set) {
                m_mixer->setVolume(step.volume, kA);
            } else {
                m_mixer->toggleMute(kA);
            }
            EXPECT_EQ(shown(kA)->volume, step.expectedVolume);
            EXPECT_EQ(targetGain(kA), step.expectedVolume);
            // Only full volume goes without a saved entry; a muted application keeps one with 0.
            EXPECT_EQ(m_mixer->savedVolumes().contains(kA), step.expectedVolume != 1.0F);
            if (step.lastAudible) {
                EXPECT_EQ(m_mixer->lastAudibleVolumes().value(kA, -1.0F), *step.lastAudible);
            } else {
                EXPECT_FALSE(m_mixer->lastAudibleVolumes().contains(kA));
            }
        }
        // Whatever the mute remembered is on disk too.
        const QJsonObject stored = storedFile().value(QStringLiteral("lastAudibleVolumes")).toObject();
        EXPECT_EQ(stored.value(kA).toDouble(-1.0),
                  static_cast<double>(m_mixer->lastAudibleVolumes().value(kA, -1.0F)));
    }
}

TEST_F(VolumeTest, ToggleMuteOfAnUnknownKeyChangesNothing)
{
    start();
    MixerSpies spies(*m_mixer);
    m_mixer->toggleMute(QStringLiteral("org.example.Unknown"));
    EXPECT_EQ(spies.total(), 0);
    // An ignored toggle must not even schedule a write of the store.
    EXPECT_FALSE(m_defaults->hasPendingChanges());
    EXPECT_TRUE(m_mixer->savedVolumes().isEmpty());
    EXPECT_TRUE(m_mixer->lastAudibleVolumes().isEmpty());
}

TEST_F(VolumeTest, SetVolumeOfAnUnlistedKeyOnlyStoresIt)
{
    start();
    MixerSpies spies(*m_mixer);
    m_mixer->setVolume(0.3F, QStringLiteral("org.example.Later"));
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(m_mixer->volumeFor(QStringLiteral("org.example.Later")), 0.3F);
    // A stored volume alone is no reason for a tap; there is no process to attach it to yet.
    EXPECT_EQ(m_mixer->tapCount(), 0);
    // It applies when the application appears.
    addApp(201, QStringLiteral("org.example.Later"), QStringLiteral("Later"));
    pump();
    EXPECT_EQ(targetGain(QStringLiteral("org.example.Later")), 0.3F);
}

TEST_F(VolumeTest, AVolumeChangePublishesTheListOnceAndOnlyWhenItChanged)
{
    addApp(301, kA, QStringLiteral("A"));
    start();
    // Created after start() so that the first publishing of the list is not counted.
    QSignalSpy entries(m_mixer.get(), &AudioMixer::entriesChanged);
    m_mixer->setVolume(0.4F, kA);
    EXPECT_EQ(entries.count(), 1);
    m_mixer->setVolume(0.4F, kA);
    EXPECT_EQ(entries.count(), 1);
    // A volume change never rebuilds the tap.
    EXPECT_EQ(m_hardware->calls(Call::createProcessTap).size(), 1U);
}

TEST_F(VolumeTest, AHiddenApplicationWithATapStillHearsVolumeChanges)
{
    addApp(401, kA, QStringLiteral("A"));
    start();
    m_mixer->setVolume(0.5F, kA);
    m_mixer->setHidden(true, kA);
    // Without a tap the gain check below would have nothing to look at.
    ASSERT_TRUE(m_mixer->hasTap(kA));
    QSignalSpy entries(m_mixer.get(), &AudioMixer::entriesChanged);
    m_mixer->setVolume(0.2F, kA);
    EXPECT_EQ(targetGain(kA), 0.2F);
    EXPECT_EQ(entries.count(), 0);
}

TEST_F(VolumeTest, AVolumeChangeAsksForAMissingTapOnceThePauseIsOver)
{
    addApp(501, kA, QStringLiteral("A"));
    // Makes the first attempt to create a tap fail once, so the application is listed without one
    // and later attempts can succeed.
    hal::SimulatedHardware::Failure failure;
    failure.status = -13;
    failure.times = 1;
    m_hardware->addFailure(Call::createProcessTap, failure);
    start();
    ASSERT_FALSE(m_mixer->hasTap(kA));
    // Still within the pause after the failure, so this change stores 0.3 but creates no tap.
    m_mixer->setVolume(0.3F, kA);
    EXPECT_FALSE(m_mixer->hasTap(kA));
    advance(std::chrono::seconds(8));
    m_mixer->setVolume(0.6F, kA);
    ASSERT_TRUE(m_mixer->hasTap(kA));
    // Reads the gain in effect, not the target: the new tap must not begin at 1.0 or at the
    // earlier 0.3 and ramp to 0.6.
    EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(m_mixer->tapFor(kA)->currentGainState()),
              0.6F); // starts at the new gain
}

} // namespace
