/*
 * Checks how levels written into the cells of taps turn into published levels, audible counts and
 * change signals. A test adds applications, calls start() so that they get taps, writes cells with
 * setLevel() and then runs refreshLevels() or a full refresh(). Writing a cell publishes nothing
 * by itself; the pass that follows does. Spies count from their creation, so they are made after
 * the setup whose signals do not matter.
 */
#include "MixerFixture.h"

#include <functional>
#include <vector>

namespace {

using LevelsTest = MixerTest;

const QString kA = QStringLiteral("org.example.A");
const QString kB = QStringLiteral("org.example.B");

TEST_F(LevelsTest, LevelsArePublishedOnlyWhenTheyMoveOrTheAudibleFlagTurns)
{
    struct Case {
        float from;
        float to;
        float shownLevel;
        bool audible;
        bool published;
    };
    // A level counts as audible from 0.001, and a smaller step is dropped unless it turns that
    // flag. From 0.5 to 0.5008 nothing is published and 0.5 stays shown, while 0.5011 goes
    // through. From 0.0011 to 0.0009 the step is just 0.0002, yet it is published because the
    // application falls silent.
    const Case cases[] = {
        {0.0F, 0.0009F, 0.0F, false, false},     {0.0F, 0.001F, 0.001F, true, true},
        {0.5F, 0.5008F, 0.5F, true, false},      {0.5F, 0.5011F, 0.5011F, true, true},
        {0.0009F, 0.0011F, 0.0011F, true, true}, {0.0011F, 0.0009F, 0.0009F, false, true},
        {0.3F, 0.0F, 0.0F, false, true},
    };
    addApp(101, kA, QStringLiteral("A"));
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        setLevel(kA, c.from);
        m_mixer->refreshLevels();
        setLevel(kA, 0.0F);
        m_mixer->refreshLevels(); // settle at 0 first so that "from" is what is shown
        setLevel(kA, c.from);
        m_mixer->refreshLevels();
        // Made after the settling passes, so the counts below cover the single pass from "from" to
        // "to".
        QSignalSpy levels(m_mixer.get(), &AudioMixer::levelsChanged);
        QSignalSpy entries(m_mixer.get(), &AudioMixer::entriesChanged);
        setLevel(kA, c.to);
        m_mixer->refreshLevels();
        EXPECT_EQ(levels.count(), c.published ? 1 : 0);
        EXPECT_EQ(entries.count(), 0) << "a level alone is no change of the list";
        // Compared without tolerance: a published level is the cell's value itself, neither
        // smoothed nor rounded.
        EXPECT_EQ(shown(kA)->level, c.shownLevel);
        EXPECT_EQ(shown(kA)->isAudible, c.audible);
    }
}

TEST_F(LevelsTest, CountsChangeTogetherAndOnlyWhenTheyDiffer)
{
    addApp(201, kA, QStringLiteral("A"));
    addApp(202, kB, QStringLiteral("B"));
    start();
    MixerSpies spies(*m_mixer);
    m_mixer->refreshLevels(); // all silent, as at the start: nothing to publish
    EXPECT_EQ(spies.total(), 0);

    // Both cells change before one pass, so the count goes from 0 to 2 with one signal rather than
    // through 1 with two.
    setLevel(kA, 0.2F);
    setLevel(kB, 0.3F);
    m_mixer->refreshLevels();
    EXPECT_EQ(m_mixer->audibleAppCount(), 2);
    EXPECT_TRUE(m_mixer->hasAudibleApps());
    EXPECT_EQ(spies.levels.count(), 1);
    EXPECT_EQ(spies.entries.count(), 0);
    EXPECT_EQ(spies.audibleCount.count(), 1);
    EXPECT_EQ(spies.hasAudible.count(), 1);

    setLevel(kA, 0.0F);
    setLevel(kB, 0.0F);
    m_mixer->refreshLevels();
    EXPECT_EQ(m_mixer->audibleAppCount(), 0);
    EXPECT_FALSE(m_mixer->hasAudibleApps());
    EXPECT_EQ(spies.levels.count(), 2);
    EXPECT_EQ(spies.entries.count(), 0);
    EXPECT_EQ(spies.audibleCount.count(), 2);
    EXPECT_EQ(spies.hasAudible.count(), 2);
}

TEST_F(LevelsTest, AHiddenApplicationWithATapNeverCounts)
{
    addApp(301, kA, QStringLiteral("A"));
    start();
    // The custom volume has to come before hiding: a hidden application at full volume loses its
    // tap, and then there would be no cell to write a level into.
    m_mixer->setVolume(0.5F, kA);
    m_mixer->setHidden(true, kA);
    ASSERT_TRUE(m_mixer->hasTap(kA));
    setLevel(kA, 0.8F);
    // Created after the volume and hide commands, whose own signals would otherwise be counted in
    // total().
    MixerSpies spies(*m_mixer);
    m_mixer->refreshLevels();
    EXPECT_EQ(m_mixer->audibleAppCount(), 0);
    EXPECT_EQ(spies.total(), 0);
}

TEST_F(LevelsTest, AnEntryWhoseTapGoesAwayFallsSilent)
{
    addApp(401, kA, QStringLiteral("A"));
    start();
    setLevel(kA, 0.6F);
    m_mixer->refreshLevels();
    ASSERT_TRUE(shown(kA)->isAudible);
    // The tap is released at shutdown while the entry stays published.
    m_mixer->shutdown();
    // A meter pass still works after shutdown. It finds no tap for the listed entry and sets its
    // level to 0, instead of leaving the last 0.6 on display.
    m_mixer->refreshLevels();
    EXPECT_EQ(shown(kA)->level, 0.0F);
    EXPECT_FALSE(shown(kA)->isAudible);
    EXPECT_EQ(m_mixer->audibleAppCount(), 0);
}

TEST_F(LevelsTest, ARefreshGivesNewEntriesTheLevelOfTheirTap)
{
    addApp(501, kA, QStringLiteral("A"));
    start();
    setLevel(kA, 0.7F);
    m_mixer->setHidden(true, kA); // leaves the list (its tap goes too: full volume)
    m_mixer->setVolume(0.9F, kA); // a custom volume brings a tap back while hidden
    m_mixer->refresh();
    ASSERT_TRUE(m_mixer->hasTap(kA));
    // No meter pass runs between this write and the unhiding below, so the 0.4 can reach the new
    // entry only if building the list reads the tap's cell.
    setLevel(kA, 0.4F);
    m_mixer->setHidden(false, kA);
    EXPECT_EQ(shown(kA)->level, 0.4F);
    EXPECT_TRUE(shown(kA)->isAudible);
}

} // namespace

namespace {

// Which signal each kind of change raises: a meter pass only levelsChanged, a command that changes what the
// list shows only entriesChanged, and a volume step without a single hardware call.
TEST_F(LevelsTest, LevelsAndTheListAreAnnouncedApart)
{
    addApp(601, kA, QStringLiteral("A"));
    addApp(602, kB, QStringLiteral("B"));
    start();
    struct Case {
        const char *what;
        std::function<void()> change;
        int list;
        int levels;
    };
    // The rows run in order on one mixer and build on each other: A still sounds at 0.4 when its
    // volume changes, which is what lets it fall silent later. Muting B raises no levelsChanged,
    // since its measured 0.2 is unaffected by the gain.
    const std::vector<Case> cases = {
        {"a level moves", [this] { setLevel(kA, 0.4F); }, 0, 1},
        {"a second app sounds", [this] { setLevel(kB, 0.2F); }, 0, 1},
        {"a volume", [this] { m_mixer->setVolume(0.3F, kA); }, 1, 0},
        {"a mute", [this] { m_mixer->toggleMute(kB); }, 1, 0},
        {"a level falls silent", [this] { setLevel(kA, 0.0F); }, 0, 1},
        {"nothing moves", [] {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy list(m_mixer.get(), &AudioMixer::entriesChanged);
        QSignalSpy levels(m_mixer.get(), &AudioMixer::levelsChanged);
        // Both taps exist since start(), so a volume or a mute just sets a gain and a meter pass
        // just reads cells. A growing call log would mean that one of them had touched the
        // hardware.
        const std::size_t callsBefore = m_hardware->calls().size();
        c.change();
        m_mixer->refreshLevels();
        EXPECT_EQ(list.count(), c.list);
        EXPECT_EQ(levels.count(), c.levels);
        EXPECT_EQ(m_hardware->calls().size(), callsBefore); // no refresh, no property read
    }
    EXPECT_EQ(m_mixer->levelOf(kA), (AppLevel{0.0F, false, false}));
    // B is still muted from the table above, yet its new level is published and counts as audible.
    setLevel(kB, 0.25F);
    m_mixer->refreshLevels();
    EXPECT_EQ(m_mixer->levelOf(kB), (AppLevel{0.25F, true, false}));
    EXPECT_EQ(m_mixer->levelOf(QStringLiteral("org.example.Unlisted")), AppLevel{});
}

// A refresh that finds the list and the levels changed together announces both; one that finds either alone
// announces only that one.
TEST_F(LevelsTest, ARefreshAnnouncesTheListAndTheLevelsEachWhenTheyChanged)
{
    // The process object is kept because quitting has to be simulated in two places later: in the
    // hardware by object ID and in the process tree by pid.
    const hal::AudioObjectID processOfA = addApp(701, kA, QStringLiteral("A"));
    addApp(702, kB, QStringLiteral("B"));
    start();
    struct Case {
        const char *what;
        std::function<void()> change;
        int list;
        int levels;
    };
    // The order matters again. A sounds at 0.4 from the first row on, so when it quits both the
    // list and the levels change, where a silent application would change the list alone. Adding
    // an application again under the same ID replaces its display name.
    const std::vector<Case> cases = {
        {"a level alone", [this] { setLevel(kA, 0.4F); }, 0, 1},
        {"a name alone", [this] { m_world.addApplication(kB, QStringLiteral("Bee")); }, 1, 0},
        {"a name and a level",
         [this] {
             m_world.addApplication(kB, QStringLiteral("Bumble"));
             setLevel(kB, 0.3F);
         },
         1, 1},
        {"a sounding application quits",
         [this, processOfA] {
             m_hardware->removeProcess(processOfA);
             m_world.removeProcess(701);
         },
         1, 1},
        {"nothing", [] {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy list(m_mixer.get(), &AudioMixer::entriesChanged);
        QSignalSpy levels(m_mixer.get(), &AudioMixer::levelsChanged);
        c.change();
        // Called directly and without pump(), so the process removal is seen by this one refresh
        // and not also by a listener event.
        m_mixer->refresh();
        EXPECT_EQ(list.count(), c.list);
        EXPECT_EQ(levels.count(), c.levels);
    }
    // A has left the list and reads as the default level, while B keeps the 0.3 set two rows
    // before the last.
    EXPECT_EQ(m_mixer->levelOf(kA), AppLevel{});
    EXPECT_EQ(m_mixer->levelOf(kB), (AppLevel{0.3F, true, false}));
}

} // namespace
