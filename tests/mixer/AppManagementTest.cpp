/*
 * Exercises how the mixer manages the apps it knows: listing, hiding, forgetting, finding icons,
 * launching outside programs, and carrying settings from a process-name key over to a desktop id.
 * The tests add apps or tools to a simulated world, call start() to bring the mixer up, drive it
 * through its public methods, and compare its state with the gains applied to the taps and with
 * the stored JSON. What is in place before start() is there when the mixer comes up, while
 * processes added afterwards are picked up through pump() or refresh().
 */
#include "BuildConfig.h"
#include "MixerFixture.h"

#include "LogCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace {

using AppManagementTest = MixerTest;

// The first test spells this id out when it adds the app and then compares against the constant,
// so the two must stay equal.
const QString kA = QStringLiteral("org.example.A");

// Keeps the order of the list, so a comparison of the result also checks the sorting.
QStringList names(const QList<KnownApp> &apps)
{
    QStringList result;
    for (const KnownApp &app : apps) {
        result << app.name;
    }
    return result;
}

// The apps arrive after start(), so the list goes from empty to filled through pump(). The tool
// coreaudiod has no row under its own name; it appears as System Sounds, sorted by that name
// between Alpha and zeta.
TEST_F(AppManagementTest, TheListHoldsEveryKnownAppSortedByNameWithSystemSoundsAmongThem)
{
    start();
    EXPECT_TRUE(m_mixer->manageableApps().isEmpty());
    addApp(101, QStringLiteral("org.example.Z"), QStringLiteral("zeta"), QStringLiteral("zeta-icon"));
    addApp(102, QStringLiteral("org.example.A"), QStringLiteral("Alpha"), QStringLiteral("alpha-icon"));
    addTool(103, QStringLiteral("coreaudiod"));
    pump();
    const QList<KnownApp> apps = m_mixer->manageableApps();
    EXPECT_EQ(names(apps), QStringList({QStringLiteral("Alpha"), QStringLiteral("System Sounds"),
                                        QStringLiteral("zeta")}));
    EXPECT_EQ(apps[0], (KnownApp{kA, QStringLiteral("Alpha"), QStringLiteral("alpha-icon"), false}));
    EXPECT_EQ(apps[1],
              (KnownApp{QStringLiteral("system-sounds"), QStringLiteral("System Sounds"), QString(), false}));
}

TEST_F(AppManagementTest, HidingSystemSoundsRemovesItFromThePanel)
{
    addTool(201, QStringLiteral("systemsoundserver"));
    start();
    ASSERT_EQ(ids(m_mixer->entries()), QStringList({QStringLiteral("system-sounds")}));
    // Created after start(), so the count covers only what the setHidden() calls below announce.
    QSignalSpy hidden(m_mixer.get(), &AudioMixer::hiddenKeysChanged);
    m_mixer->setHidden(true, QStringLiteral("system-sounds"));
    EXPECT_TRUE(m_mixer->entries().isEmpty());
    EXPECT_TRUE(m_mixer->manageableApps().first().isHidden);
    EXPECT_EQ(hidden.count(), 1);
    m_mixer->setHidden(true, QStringLiteral("system-sounds")); // already hidden: stored again, published not
    EXPECT_EQ(hidden.count(), 1);
    // Hiding twice must leave the key in the array once.
    EXPECT_EQ(storedFile().value(QStringLiteral("hiddenAppKeys")).toArray(),
              QJsonArray({QStringLiteral("system-sounds")}));
}

// Hiding takes the row away but leaves the sound processing alone: the target gain stays 0 while
// the app is hidden, and showing it again must not reset the volume to 1.
TEST_F(AppManagementTest, AHiddenMutedAppStaysMutedAndComesBackMuted)
{
    addApp(301, kA, QStringLiteral("A"));
    start();
    m_mixer->toggleMute(kA);
    m_mixer->setHidden(true, kA);
    EXPECT_FALSE(shown(kA).has_value());
    EXPECT_EQ(targetGain(kA), 0.0F);
    m_mixer->setHidden(false, kA);
    ASSERT_TRUE(shown(kA).has_value());
    EXPECT_EQ(shown(kA)->volume, 0.0F);
    EXPECT_EQ(targetGain(kA), 0.0F);
}

// forget() drops the volume, the last audible volume and the hidden flag, but the app is still
// running. It is therefore listed again within the same call, at the default volume 1.0 and with
// its name recorded anew, without a pump() or refresh() in between.
TEST_F(AppManagementTest, ForgettingARunningAppBringsItBackFreshAtOnce)
{
    addApp(401, kA, QStringLiteral("A"));
    start();
    m_mixer->setVolume(0.3F, kA);
    m_mixer->setHidden(true, kA);
    // Read before forget(), which replaces the tap; the differing id further down shows that a new
    // tap was made rather than the old one kept.
    const hal::AudioObjectID oldTap = m_mixer->tapFor(kA)->tapID();
    m_mixer->forget(kA);
    ASSERT_TRUE(shown(kA).has_value());
    EXPECT_EQ(shown(kA)->volume, 1.0F);
    EXPECT_FALSE(m_mixer->hiddenKeys().contains(kA));
    EXPECT_EQ(m_mixer->knownAppNames().value(kA), QStringLiteral("A"));
    EXPECT_FALSE(m_mixer->lastAudibleVolumes().contains(kA));
    ASSERT_TRUE(m_mixer->hasTap(kA));
    EXPECT_NE(m_mixer->tapFor(kA)->tapID(), oldTap);
    EXPECT_EQ(targetGain(kA), 1.0F);
}

TEST_F(AppManagementTest, ForgettingAnUnknownKeyStillWritesAllFourValues)
{
    start();
    m_mixer->forget(QStringLiteral("org.example.Nobody"));
    EXPECT_TRUE(m_defaults->hasPendingChanges());
    const QJsonObject stored = storedFile();
    // Only the presence of the keys is checked: a value must be written even when there was
    // nothing to remove from it.
    for (const char *key : {"knownAppNames", "perAppVolumes", "lastAudibleVolumes", "hiddenAppKeys"}) {
        EXPECT_TRUE(stored.contains(QLatin1String(key))) << key;
    }
}

// Covers a running app, an app that is installed but not running, and two keys that yield an empty
// icon: system sounds and a process-name key.
TEST_F(AppManagementTest, IconsComeFromTheRunningOrInstalledAppAndAreCached)
{
    addApp(501, kA, QStringLiteral("A"), QStringLiteral("running-icon"));
    m_world.addApplication(QStringLiteral("org.example.Installed"), QStringLiteral("Installed"),
                           QStringLiteral("/icons/installed.png"));
    start();
    EXPECT_EQ(m_mixer->managementIcon(kA), QStringLiteral("running-icon"));
    EXPECT_EQ(m_mixer->managementIcon(QStringLiteral("org.example.Installed")),
              QStringLiteral("/icons/installed.png"));
    EXPECT_EQ(m_mixer->managementIcon(QStringLiteral("system-sounds")), QString());
    EXPECT_EQ(m_mixer->managementIcon(QStringLiteral("pid-name:tool")), QString());
    // Once found, an icon stays even when the entry disappears.
    m_world.addApplication(QStringLiteral("org.example.Installed"), QStringLiteral("Installed"));
    EXPECT_EQ(m_mixer->managementIcon(QStringLiteral("org.example.Installed")),
              QStringLiteral("/icons/installed.png"));
}

// Checks the browser command only; the sound settings have their own test below. A recorded launch
// is the program followed by its arguments.
TEST_F(AppManagementTest, OpenCommandsStartTheBrowserAndTheSoundSettings)
{
    start();
    m_mixer->openZelgroveStudios();
    ASSERT_EQ(m_launched.size(), 1);
    EXPECT_EQ(m_launched.first(),
              QStringList({QStringLiteral("xdg-open"), QString::fromUtf8(BuildConfig::productPage)}));
}

TEST_F(AppManagementTest, SoundSettingsOpenTheFirstSettingsProgramFoundWithItsArguments)
{
    // The programs are looked up in PATH: a folder of stand-ins decides which ones this machine has.
    struct Case {
        QStringList installed;
        QString program; // empty: nothing to open
        QStringList arguments;
    };
    // Where two programs are present, the winner stands second in two rows and first in one, so
    // the order of the installed list cannot explain the result; the mixer's own preference does.
    const Case cases[] = {
        {{QStringLiteral("pavucontrol")}, QStringLiteral("pavucontrol"), {}},
        {{QStringLiteral("pavucontrol"), QStringLiteral("gnome-control-center")},
         QStringLiteral("gnome-control-center"),
         {QStringLiteral("sound")}},
        {{QStringLiteral("kcmshell5"), QStringLiteral("systemsettings")},
         QStringLiteral("systemsettings"),
         {QStringLiteral("kcm_pulseaudio")}},
        {{QStringLiteral("pavucontrol-qt"), QStringLiteral("pavucontrol")},
         QStringLiteral("pavucontrol-qt"),
         {}},
        {{}, QString(), {}},
    };
    start();
    // PATH belongs to the whole process, so it is put back after the loop for the tests that run
    // later.
    const QByteArray savedPath = qgetenv("PATH");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.installed.join(QLatin1Char(' ')).toStdString());
        // Deleted at the end of each pass, so no program from one case is found in the next.
        QTemporaryDir bin;
        for (const QString &name : c.installed) {
            QFile program(bin.filePath(name));
            ASSERT_TRUE(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\n");
            program.close();
            // Without the execute permission the file would not count as a program in a PATH
            // search.
            program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // Replaces PATH rather than extending it, so programs really installed on the machine
        // cannot be found. The last case relies on this to have nothing to open.
        qputenv("PATH", QFile::encodeName(bin.path()));
        m_launched.clear();
        // The query and the command must agree: true goes with exactly one launch, false with
        // none.
        EXPECT_EQ(m_mixer->canOpenPrivacySettings(), !c.program.isEmpty());
        m_mixer->openPrivacySettings();
        if (c.program.isEmpty()) {
            EXPECT_TRUE(m_launched.isEmpty());
        } else {
            ASSERT_EQ(m_launched.size(), 1);
            // The program is launched by its full path inside the folder, for example
            // gnome-control-center there, followed by sound.
            EXPECT_EQ(m_launched.first(), QStringList{bin.filePath(c.program)} + c.arguments);
        }
    }
    qputenv("PATH", savedPath);
}

// An app first known as pid-name:alpha gains a desktop entry while it runs. Its volume, last
// audible volume, hidden flag and name must move to test.Alpha, its tap must carry on, and nothing
// may remain under the old key.
TEST_F(AppManagementTest, SettingsStoredUnderAFallbackKeyMoveToTheDesktopIdOnce)
{
    const QString fallback = QStringLiteral("pid-name:alpha");
    const QString desktopId = QStringLiteral("test.Alpha");
    struct Case {
        const char *name;
        std::function<void(AudioMixer &)> store; // under the fallback key, before the entry is installed
        std::optional<float> desktopIdVolume;    // already stored for the desktop id
        QMap<QString, float> volumes;            // afterwards
        QMap<QString, float> lastAudible;        // afterwards
        bool hidden;                             // the desktop id afterwards
    };
    // In the last row both keys have a volume: 0.8 is stored for the desktop id and 0.3 is set
    // under the fallback key. The desktop id's own 0.8 wins, for the last audible volume too.
    const std::vector<Case> cases = {
        {"a volume",
         [&](AudioMixer &m) { m.setVolume(0.3F, fallback); },
         {},
         {{desktopId, 0.3F}},
         {{desktopId, 0.3F}},
         false},
        {"mute",
         [&](AudioMixer &m) {
             // Setting 0.6 and then 0.0 leaves a volume of 0.0 with 0.6 as the last audible one.
             // Both must move, or the app would lose the level it had before the mute.
             m.setVolume(0.6F, fallback);
             m.setVolume(0.0F, fallback);
         },
         {},
         {{desktopId, 0.0F}},
         {{desktopId, 0.6F}},
         false},
        {"hidden at a volume",
         [&](AudioMixer &m) {
             m.setVolume(0.4F, fallback);
             m.setHidden(true, fallback);
         },
         {},
         {{desktopId, 0.4F}},
         {{desktopId, 0.4F}},
         true},
        {"a volume the desktop id already has",
         [&](AudioMixer &m) { m.setVolume(0.3F, fallback); },
         0.8F,
         {{desktopId, 0.8F}},
         {{desktopId, 0.8F}},
         false},
    };
    // Remembers the previous case's process so that it can be removed; 0 means there is none yet.
    hal::AudioObjectID process = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old mixer goes first, so the changes to processes, entries and stored defaults below
        // are met only by the new one that start() brings up.
        m_mixer.reset();
        if (process != 0) {
            m_hardware->removeProcess(process);
        }
        QFile::remove(m_world.dataHome() + QLatin1String("/applications/test.Alpha.desktop"));
        // The registry may still remember the entry just deleted, and alpha would then be known by
        // its desktop id from the beginning.
        m_world.registry().invalidateCaches();
        // The marker %1 appears twice and a single arg() call fills both, so volume and last
        // audible volume start out equal.
        const QString stored = QStringLiteral(R"({"perAppVolumes": {"test.Alpha": %1},
                                                  "lastAudibleVolumes": {"test.Alpha": %1}})");
        writeDefaults(c.desktopIdVolume ? stored.arg(static_cast<double>(*c.desktopIdVolume)).toUtf8()
                                        : "{}");
        // A program without a desktop entry: known by its process name only.
        process = addTool(501, QStringLiteral("alpha"));
        start();
        c.store(*m_mixer);
        m_mixer->refresh(); // listed at its custom volume: its name is recorded
        // Makes sure there is something to move; otherwise the checks for the missing fallback key
        // would pass without proving anything.
        ASSERT_TRUE(m_mixer->knownAppNames().contains(fallback));
        ASSERT_TRUE(m_mixer->hasTap(fallback));
        const hal::AudioObjectID tap = m_mixer->tapFor(fallback)->tapID();

        // Its entry is installed while it runs.
        m_world.addApplication(desktopId, QStringLiteral("Alpha"), QStringLiteral("alpha-icon"),
                               QStringLiteral("/usr/bin/alpha"));
        // Capturing starts just before the two refreshes. The first moves the settings and the
        // second must find nothing left to do, hence exactly one log message.
        LogCapture log;
        m_mixer->refresh();
        m_mixer->refresh();

        // Whole maps are compared, so a leftover fallback entry fails here as well as a wrong
        // value.
        EXPECT_EQ(m_mixer->savedVolumes(), c.volumes);
        EXPECT_EQ(m_mixer->lastAudibleVolumes(), c.lastAudible);
        EXPECT_EQ(m_mixer->hiddenKeys().contains(desktopId), c.hidden);
        EXPECT_FALSE(m_mixer->hiddenKeys().contains(fallback));
        EXPECT_EQ(m_mixer->knownAppNames(), (QMap<QString, QString>{{desktopId, QStringLiteral("Alpha")}}))
            << "one row in Manage Apps";
        ASSERT_TRUE(m_mixer->hasTap(desktopId));
        EXPECT_EQ(m_mixer->tapFor(desktopId)->tapID(), tap)
            << "the app keeps its tap: never heard unprocessed";
        EXPECT_FALSE(m_mixer->hasTap(fallback));
        EXPECT_EQ(log.count(QLatin1String(mixerCategory),
                            QStringLiteral("Settings stored for pid-name:alpha moved to test.Alpha")),
                  1);
        // A hidden app has no row in the panel, so there is no entry to inspect in that case.
        if (!c.hidden) {
            ASSERT_EQ(m_mixer->entries().size(), 1);
            EXPECT_EQ(m_mixer->entries().first().id, desktopId);
            EXPECT_EQ(m_mixer->entries().first().volume, c.volumes.value(desktopId));
        }
        // Writes out pending changes first, so the file read next reflects the move.
        m_defaults->flush();
        const QJsonObject file = storedFile();
        EXPECT_FALSE(file.value(QStringLiteral("perAppVolumes")).toObject().contains(fallback));
        EXPECT_FALSE(file.value(QStringLiteral("knownAppNames")).toObject().contains(fallback));
    }
}

} // namespace
