/*
 * Checks what a refresh makes of the processes and applications it finds: which entries are
 * listed, under which names and in which order, which of them get taps, and which signals and file
 * writes follow. Processes are added to the simulated hardware, and their applications and scopes
 * to the simulated world; the mixer combines both. start() already produces the first entries, so
 * tests that count signals create their spies after it. Later changes are then picked up by an
 * explicit refresh(), or by the timers in the idle test.
 */
#include "MixerFixture.h"

#include <QThread>

#include <functional>
#include <vector>

namespace {

using RefreshTest = MixerTest;

TEST_F(RefreshTest, ProcessesOfOneApplicationFormOneEntryWithItsObjectsAscending)
{
    m_world.addApplication(QStringLiteral("com.example.Browser"), QStringLiteral("Browser"),
                           QStringLiteral("browser"));
    const auto first = addProcessOf(101, QStringLiteral("com.example.Browser"));
    // The hardware reports a helper id for pid 102, while the scope recorded here names the
    // browser. The shared pid connects the two records, so both processes can end up in one entry.
    m_world.addProcess(102, QStringLiteral("renderer"), {},
                       QStringLiteral("app-com.example.Browser-1.scope"));
    const auto second = m_hardware->addProcess(102, "com.example.Browser.helper.Renderer", "renderer");
    start();
    ASSERT_EQ(m_mixer->entries().size(), 1);
    const AppVolumeEntry &entry = m_mixer->entries().first();
    EXPECT_EQ(entry.id, QStringLiteral("com.example.Browser"));
    EXPECT_EQ(entry.name, QStringLiteral("Browser"));
    EXPECT_EQ(entry.icon, QStringLiteral("browser"));
    // The test does not rely on the order in which the hardware hands out object IDs, so the
    // ascending pair is built with min and max.
    EXPECT_EQ(entry.objectIDs,
              (std::vector<std::uint32_t>{std::min(first, second), std::max(first, second)}));
    EXPECT_FLOAT_EQ(entry.volume, 1.0F);
    EXPECT_FALSE(entry.isSystemSounds);
}

// A regular app is listed unless hidden. An accessory app or a plain tool is listed only with a
// custom volume, and system sounds are listed without one. Hiding removes an entry from the list,
// but a custom volume keeps its tap, since a hidden app set to 0 still has to stay silent.
TEST_F(RefreshTest, ListingRulesFollowVolumeRegistryAndHiddenState)
{
    addApp(201, QStringLiteral("org.example.Regular"), QStringLiteral("Regular"));
    addApp(202, QStringLiteral("org.example.Accessory"), QStringLiteral("Accessory"), {}, false);
    addApp(203, QStringLiteral("org.example.AccessoryCustom"), QStringLiteral("Accessory Custom"), {}, false);
    addTool(204, QStringLiteral("MyTool"));    // no running application at all
    addTool(205, QStringLiteral("plaintool")); // same, at 100 %
    addApp(206, QStringLiteral("org.example.Hidden"), QStringLiteral("Hidden"));
    addApp(207, QStringLiteral("org.example.HiddenMuted"), QStringLiteral("Hidden Muted"));
    addTool(208, QStringLiteral("sysagent"), "com.example.SystemSoundAgent");
    // The mixer's own process also appears in the hardware's list, but must be neither listed nor
    // tapped.
    m_hardware->addProcess(ownPid, "org.example.Self", "self");
    // The key of the tool is lower case although its process is called MyTool, so the stored
    // volume has to use "pid-name:mytool" to match.
    writeDefaults(R"({"perAppVolumes": {"org.example.AccessoryCustom": 0.5, "pid-name:mytool": 0.7,
                                        "org.example.HiddenMuted": 0},
                      "hiddenAppKeys": ["org.example.Hidden", "org.example.HiddenMuted"]})");
    start();

    EXPECT_EQ(ids(m_mixer->entries()),
              QStringList({QStringLiteral("org.example.AccessoryCustom"), QStringLiteral("pid-name:mytool"),
                           QStringLiteral("org.example.Regular"), QStringLiteral("system-sounds")}));
    EXPECT_EQ(shown(QStringLiteral("pid-name:mytool"))->name, QStringLiteral("mytool"));
    const AppVolumeEntry systemSounds = *shown(QStringLiteral("system-sounds"));
    EXPECT_EQ(systemSounds.name, QStringLiteral("System Sounds"));
    EXPECT_TRUE(systemSounds.icon.isEmpty());
    EXPECT_TRUE(systemSounds.isSystemSounds);

    // Tap entries: every listed one, plus the hidden one with a custom volume.
    EXPECT_TRUE(m_mixer->tapEntry(QStringLiteral("org.example.HiddenMuted")).has_value());
    EXPECT_FALSE(m_mixer->tapEntry(QStringLiteral("org.example.Hidden")).has_value());
    EXPECT_FALSE(m_mixer->tapEntry(QStringLiteral("org.example.Accessory")).has_value());
    EXPECT_FALSE(m_mixer->tapEntry(QStringLiteral("pid-name:plaintool")).has_value());
    EXPECT_FALSE(m_mixer->tapEntry(QStringLiteral("org.example.Self")).has_value());
    // Four listed entries plus HiddenMuted.
    EXPECT_EQ(m_mixer->tapCount(), 5);

    // Names are recorded for every kept group, hidden or not (so the Manage Apps list can show it again).
    EXPECT_TRUE(m_mixer->knownAppNames().contains(QStringLiteral("org.example.HiddenMuted")));
    EXPECT_TRUE(m_mixer->knownAppNames().contains(QStringLiteral("org.example.Hidden")));
    // An accessory app without a custom volume is dropped before names are recorded.
    EXPECT_FALSE(m_mixer->knownAppNames().contains(QStringLiteral("org.example.Accessory")));
}

// By plain character codes "Banana" would come before "apple", and by name "System Sounds" would
// come before "zeta". The expected order therefore shows both the case-insensitive comparison and
// the separate place of system sounds at the end.
TEST_F(RefreshTest, NamesSortCaseInsensitivelyWithSystemSoundsLast)
{
    addApp(301, QStringLiteral("org.example.B"), QStringLiteral("Banana"));
    addApp(302, QStringLiteral("org.example.A"), QStringLiteral("apple"));
    addApp(303, QStringLiteral("org.example.Z"), QStringLiteral("zeta"));
    addTool(304, QStringLiteral("coreaudiod"));
    start();
    QStringList names;
    for (const AppVolumeEntry &entry : m_mixer->entries()) {
        names << entry.name;
    }
    EXPECT_EQ(names, QStringList({QStringLiteral("apple"), QStringLiteral("Banana"), QStringLiteral("zeta"),
                                  QStringLiteral("System Sounds")}));
}

// A refresh takes the order it showed before when that is still the name order; each step changes the world
// so that the order shown before is wrong in another way, and the panel must show the fresh name order.
TEST_F(RefreshTest, ThePanelKeepsTheNameOrderAsApplicationsComeGoAndAreRenamed)
{
    const QString a = QStringLiteral("org.example.A");
    const QString b = QStringLiteral("org.example.B");
    const QString c = QStringLiteral("org.example.C");
    const QString d = QStringLiteral("org.example.D");
    const QString systemSounds = AppCatalog::systemSoundsKey();
    const auto processOfA = addApp(1001, a, QStringLiteral("Cello"));
    addApp(1002, b, QStringLiteral("banjo"));
    addApp(1003, c, QStringLiteral("Zither"));
    addTool(1004, QStringLiteral("coreaudiod"));
    start();
    ASSERT_EQ(ids(m_mixer->entries()), QStringList({b, a, c, systemSounds}));

    // A change to the world and the order expected after the next refresh. The text identifies the
    // step when it fails.
    struct Step {
        const char *what;
        std::function<void()> change;
        QStringList shown;
    };
    // The steps build on each other, so their order matters. In the fourth, c takes the name
    // Bassoon that d already has. The list showed d before c, and an order merely kept from before
    // would still look sorted by name; the tie must be settled by key, which puts org.example.C
    // before org.example.D.
    const std::vector<Step> steps{
        {"nothing changed", [] {}, {b, a, c, systemSounds}},
        {"a rename moves an entry to the front",
         [&] { m_world.addApplication(a, QStringLiteral("Accordion")); },
         {a, b, c, systemSounds}},
        {"a new application sorts in between",
         [&] { addApp(1005, d, QStringLiteral("Bassoon")); },
         {a, b, d, c, systemSounds}},
        {"a name that became equal follows the key order, not the order shown",
         [&] { m_world.addApplication(c, QStringLiteral("Bassoon")); },
         {a, b, c, d, systemSounds}},
        {"an application that quit leaves the others in order",
         [&] {
             // The process is known to both simulations, so quitting has to remove it from the
             // hardware and from the world.
             m_hardware->removeProcess(processOfA);
             m_world.removeProcess(1001);
         },
         {b, c, d, systemSounds}},
    };
    for (const Step &step : steps) {
        step.change();
        m_mixer->refresh();
        // The keys are joined into standard strings so that a failure prints both orders in
        // readable form.
        EXPECT_EQ(ids(m_mixer->entries()).join(u' ').toStdString(), step.shown.join(u' ').toStdString())
            << step.what;
    }
}

TEST_F(RefreshTest, ARefreshThatFindsNothingNewPublishesAndWritesNothing)
{
    addApp(401, QStringLiteral("org.example.A"), QStringLiteral("A"));
    addTool(402, QStringLiteral("systemsoundd"));
    start();
    EXPECT_TRUE(m_defaults->hasPendingChanges()); // the first names were recorded
    // start() left the recorded names pending. Without this flush, the check for pending changes
    // below would fail for that reason alone.
    m_defaults->flush();
    const int writes = m_defaults->writeCount();
    MixerSpies spies(*m_mixer);
    m_mixer->refresh();
    m_mixer->refresh();
    // The meter pass is held to the same rule: while no level changes, it publishes nothing.
    m_mixer->refreshLevels();
    EXPECT_EQ(spies.total(), 0);
    EXPECT_FALSE(m_defaults->hasPendingChanges());
    EXPECT_EQ(m_defaults->writeCount(), writes);
}

TEST_F(RefreshTest, AnIdleSystemRunningOnItsTimersPublishesAndWritesNothing)
{
    addApp(451, QStringLiteral("org.example.A"), QStringLiteral("A"));
    start();
    m_defaults->flush();
    MixerSpies spies(*m_mixer);
    const auto tapCalls = m_hardware->calls(hal::SimulatedHardware::Call::createProcessTap).size();
    // Long enough for one 2 s refresh and about 22 meter passes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
    while (std::chrono::steady_clock::now() < end) {
        // Timers fire only while events are processed, so the loop has to pump them. The short
        // sleep afterwards keeps it from spinning at full load.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    EXPECT_EQ(spies.total(), 0);
    EXPECT_FALSE(m_defaults->hasPendingChanges());
    // Unchanged since start(): the periodic refresh keeps the existing tap instead of creating it
    // again.
    EXPECT_EQ(m_hardware->calls(hal::SimulatedHardware::Call::createProcessTap).size(), tapCalls);
}

TEST_F(RefreshTest, OutputDeviceNameFollowsTheDefaultOutputAndSurvivesItsAbsence)
{
    addApp(501, QStringLiteral("org.example.A"), QStringLiteral("A"));
    start();
    EXPECT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Speakers"));
    MixerSpies spies(*m_mixer);
    // The device is still the default output but its name is now empty, so the generic name
    // replaces "Speakers".
    m_hardware->setStringProperty(m_speakers, hal::kAudioObjectPropertyName, std::string());
    m_mixer->refresh();
    EXPECT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Default Output"));
    EXPECT_EQ(spies.outputName.count(), 1);
    // Zero means that there is no default output. The last name shown is kept, so no second signal
    // follows.
    m_hardware->setDefaultOutput(0);
    m_mixer->refresh();
    EXPECT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Default Output"));
    m_hardware->setStringProperty(m_speakers, hal::kAudioObjectPropertyName, std::string("Speakers"));
    m_mixer->refresh(); // still no default output: the name stays
    EXPECT_EQ(m_mixer->outputDeviceName(), QStringLiteral("Default Output"));
    // Losing the default output does not remove the apps from the list.
    EXPECT_EQ(ids(m_mixer->entries()), QStringList({QStringLiteral("org.example.A")}));
    // The only change in the whole test was from "Speakers" to "Default Output".
    EXPECT_EQ(spies.outputName.count(), 1);
}

TEST_F(RefreshTest, NamesFallBackWhenTheRegistryKnowsNone)
{
    // A custom volume keeps these listed although no running application is found for them.
    addTool(601, QStringLiteral("x"), "org.example.Remembered");
    addTool(602, QStringLiteral("y"), "org.example.Unseen");
    addTool(603, QStringLiteral("z"), "org.example.Installed");
    m_world.addApplication(QStringLiteral("org.example.Installed"), QStringLiteral("Installed App"),
                           QStringLiteral("installed-icon"));
    // Installed, but its process is not in the application's scope: found by key as installed only.
    m_world.removeProcess(603);
    // Added back under the same pid but without a scope, so nothing connects the process to its
    // running application any more.
    m_world.addProcess(603, QStringLiteral("z"));
    writeDefaults(R"({"perAppVolumes": {"org.example.Remembered": 0.5, "org.example.Unseen": 0.5,
                                        "org.example.Installed": 0.5},
                      "knownAppNames": {"org.example.Remembered": "Remembered Name",
                                        "org.example.Installed": "Installed Name"}})");
    start();
    EXPECT_EQ(shown(QStringLiteral("org.example.Remembered"))->name, QStringLiteral("Remembered Name"));
    // Neither a stored name nor an installed application exists for this key, so its last part is
    // shown: org.example.Unseen becomes "Unseen".
    EXPECT_EQ(shown(QStringLiteral("org.example.Unseen"))->name, QStringLiteral("Unseen"));
    // The stored name wins over "Installed App", the name of the installed application. The icon
    // has no stored counterpart in the file and comes from the application.
    EXPECT_EQ(shown(QStringLiteral("org.example.Installed"))->name, QStringLiteral("Installed Name"));
    EXPECT_EQ(shown(QStringLiteral("org.example.Installed"))->icon, QStringLiteral("installed-icon"));
    // The fallback name is recorded as well, just like a name found in the registry.
    EXPECT_EQ(m_mixer->knownAppNames().value(QStringLiteral("org.example.Unseen")), QStringLiteral("Unseen"));
}

TEST_F(RefreshTest, ARunningAppWithoutNameOrIconKeepsTheLastOnesOrShowsItsKey)
{
    const QString known = QStringLiteral("org.example.Known");
    const QString fresh = QStringLiteral("org.example.Fresh");
    addApp(611, known, QStringLiteral("Known Player"), QStringLiteral("known-icon"));
    start();
    ASSERT_EQ(shown(known)->name, QStringLiteral("Known Player"));

    // Its entry loses Name and Icon (an update in progress); another app runs that never had either.
    m_world.addApplication(known, QString(), QString());
    addApp(612, fresh, QString(), QString());
    m_mixer->refresh();
    EXPECT_EQ(shown(known)->name, QStringLiteral("Known Player"));
    EXPECT_EQ(shown(known)->icon, QStringLiteral("known-icon"));
    // A running application without a name shows its whole key, org.example.Fresh, and not just
    // the last part as an app that is not running does.
    EXPECT_EQ(shown(fresh)->name, fresh);
    EXPECT_EQ(shown(fresh)->icon, QString());
}

TEST_F(RefreshTest, AFailedProcessListEmptiesEntriesAndTaps)
{
    addApp(701, QStringLiteral("org.example.A"), QStringLiteral("A"));
    start();
    ASSERT_EQ(m_mixer->tapCount(), 1);
    hal::SimulatedHardware::Failure failure;
    failure.status = -5;
    // Restricts the failure to the process list, so the size queries for other properties still
    // succeed.
    failure.selector = hal::kAudioHardwarePropertyProcessObjectList;
    m_hardware->addFailure(hal::SimulatedHardware::Call::getPropertyDataSize, failure);
    MixerSpies spies(*m_mixer);
    m_mixer->refresh();
    // A failed read counts as an empty list: the entries of the previous refresh are not kept. The
    // change is published once.
    EXPECT_TRUE(m_mixer->entries().isEmpty());
    EXPECT_EQ(spies.entries.count(), 1);
    EXPECT_EQ(m_mixer->tapCount(), 0);
    // The taps are gone from the hardware too, not just from the mixer's own count.
    EXPECT_TRUE(m_hardware->liveTaps().empty());
}

TEST_F(RefreshTest, AProcessWhosePidCannotBeReadIsSkipped)
{
    const auto broken = addApp(801, QStringLiteral("org.example.A"), QStringLiteral("A"));
    addApp(802, QStringLiteral("org.example.B"), QStringLiteral("B"));
    hal::SimulatedHardware::Failure failure;
    failure.status = -2;
    failure.selector = hal::kAudioProcessPropertyPID;
    // Limits the failure to A's process object. B's pid can still be read, which shows that one
    // unreadable process does not end the scan.
    failure.object = broken;
    // Set before start(), so the very first scan already meets the failure.
    m_hardware->addFailure(hal::SimulatedHardware::Call::getPropertyData, failure);
    start();
    EXPECT_EQ(ids(m_mixer->entries()), QStringList({QStringLiteral("org.example.B")}));
}

} // namespace

namespace {

TEST_F(RefreshTest, ARefreshThatRecordsSeveralNamesNotifiesOnce)
{
    // Starts without any apps, so no names are known yet and both names below are new to the same
    // refresh.
    start();
    QSignalSpy names(m_mixer.get(), &AudioMixer::knownAppNamesChanged);
    addApp(901, QStringLiteral("org.example.One"), QStringLiteral("One"));
    addApp(902, QStringLiteral("org.example.Two"), QStringLiteral("Two"));
    m_mixer->refresh();
    // Two names were added, but the signal announces the changed map as a whole and not each name.
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(m_mixer->knownAppNames().size(), 2);
}

} // namespace
