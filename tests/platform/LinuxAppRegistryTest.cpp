/*
 * Checks how processes are matched to desktop applications and how desktop entries are looked up.
 * The first tests feed unit names and cgroup text straight to two static parsers. The next group
 * builds a fake process tree and entry folders through RegistryFixture, then asks its registry by
 * pid, by application id or for an installed entry; that registry keeps no snapshot between
 * questions, so a change made by a test shows in the next answer. The last group builds registries
 * of its own with an hour-long snapshot lifetime and runs the event loop, so that a changed entry
 * has to arrive through the file-system watch.
 */
#include "LinuxAppRegistry.h"
#include "RegistryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Systemd names application units app-[launcher-]id-number.scope or
// app-[launcher-]id[@instance].service, and the launcher may be absent in both forms. A "-" inside
// the id has to be escaped, because the plain "-" separates the parts.
TEST(AppRegistryUnitNames, ApplicationIdsComeFromSystemdUnits)
{
    struct Case {
        const char *unit = nullptr;
        std::optional<QString> appId;
    };
    // For example, app-gnome-org.gnome.Rhythmbox3-4711.scope loses the prefix, the launcher
    // "gnome" and the number 4711, which leaves org.gnome.Rhythmbox3. In the escaped case \x2d
    // turns back into "-" after the split, giving my-player. The last five yield no id: an empty
    // id, more parts than the scheme allows, a session scope without the prefix, a slice, and a
    // unit type that is neither scope nor service.
    const Case cases[] = {
        {"app-gnome-org.gnome.Rhythmbox3-4711.scope", QStringLiteral("org.gnome.Rhythmbox3")},
        {"app-org.example.Player-12.scope", QStringLiteral("org.example.Player")},
        {"app-flatpak-com.spotify.Client-98765.scope", QStringLiteral("com.spotify.Client")},
        {"app-org.kde.elisa@0a1b2c.service", QStringLiteral("org.kde.elisa")},
        {"app-kde-org.kde.elisa@0a1b2c.service", QStringLiteral("org.kde.elisa")},
        {"app-org.kde.elisa.service", QStringLiteral("org.kde.elisa")},
        {R"(app-gnome-my\x2dplayer-33.scope)", QStringLiteral("my-player")},
        {"app-.scope", std::nullopt},
        {"app-a-b-c-d.scope", std::nullopt},
        {"session-2.scope", std::nullopt},
        {"app.slice", std::nullopt},
        {"app-x.mount", std::nullopt},
    };
    for (const Case &c : cases) {
        // Names the unit in a failure, since the cases share one expectation line.
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(LinuxAppRegistry::appIdFromUnitName(QString::fromUtf8(c.unit)), c.appId);
    }
}

TEST(AppRegistryUnitNames, TheInnermostApplicationUnitOfACgroupCounts)
{
    EXPECT_EQ(
        LinuxAppRegistry::appIdFromCgroup(QStringLiteral(
            "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.A-1.scope\n")),
        QStringLiteral("org.example.A"));
    // Several hierarchies may be listed, one per line as number:controllers:path. Neither /x nor
    // the session scope is an application unit, so there is no id.
    EXPECT_EQ(
        LinuxAppRegistry::appIdFromCgroup(QStringLiteral("12:pids:/x\n0::/user.slice/session-3.scope\n")),
        std::nullopt);
    // Text that does not have the number:controllers:path form, and empty text, give no id instead
    // of a wrong one.
    EXPECT_EQ(LinuxAppRegistry::appIdFromCgroup(QStringLiteral("garbage without colons")), std::nullopt);
    EXPECT_EQ(LinuxAppRegistry::appIdFromCgroup(QString()), std::nullopt);
}

// GoogleTest makes a new object for each test, so each starts with empty process and entry folders
// and its own registry.
class LinuxAppRegistryTest : public ::testing::Test {
protected:
    RegistryFixture m_world;
};

// The id comes from the scope name, and the desktop entry of that id then supplies name and icon.
TEST_F(LinuxAppRegistryTest, AProcessInAnApplicationScopeIsThatApplication)
{
    m_world.addApplication(QStringLiteral("org.example.Player"), QStringLiteral("Player"),
                           QStringLiteral("org.example.Player"));
    // The executable is called player-bin and the entry has no Exec line, so neither could lead to
    // org.example.Player; only the scope does.
    m_world.addProcess(100, QStringLiteral("player-bin"), QStringLiteral("/usr/lib/player/player-bin"),
                       QStringLiteral("app-gnome-org.example.Player-100.scope"));
    const auto app = m_world.registry().runningApplication(100);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->appId, QStringLiteral("org.example.Player"));
    EXPECT_EQ(app->name, QStringLiteral("Player"));
    EXPECT_EQ(app->icon, QStringLiteral("org.example.Player"));
    EXPECT_TRUE(app->isRegular);
    // The short question for the id alone has to agree with the full answer above.
    EXPECT_EQ(m_world.registry().appIdForPid(100), QStringLiteral("org.example.Player"));
}

// These processes are added without a unit, so the fixture puts them in a plain session scope that
// names no application. The registry has to fall back to what the desktop entries say about their
// programs.
TEST_F(LinuxAppRegistryTest, WithoutAScopeTheExecutableFindsTheEntry)
{
    // The Exec line carries an argument that the process's executable path lacks; the match has to
    // rest on the program part, /tmp/bin/toneA.
    m_world.addApplication(QStringLiteral("toneA"), QStringLiteral("Tone A"), {},
                           QStringLiteral("/tmp/bin/toneA --x"));
    // Exec=launcher does not fit the process, so StartupWMClass is the one link to it, and
    // ClassyApp has to match classyapp regardless of case.
    m_world.writeDesktopFile(
        QStringLiteral("vendor/wm.desktop"),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=By Class\nExec=launcher\n"
                       "StartupWMClass=ClassyApp\n"));
    m_world.addProcess(200, QStringLiteral("toneA"), QStringLiteral("/tmp/bin/toneA"));
    m_world.addProcess(201, QStringLiteral("classyapp"), QStringLiteral("/opt/classy/classyapp"));
    // No entry mentions this program, which makes it the counterexample for both kinds of match.
    m_world.addProcess(202, QStringLiteral("plain"), QStringLiteral("/usr/bin/plain"));

    const auto byExec = m_world.registry().runningApplication(200);
    ASSERT_TRUE(byExec.has_value());
    EXPECT_EQ(byExec->appId, QStringLiteral("toneA"));
    EXPECT_EQ(byExec->name, QStringLiteral("Tone A"));
    EXPECT_TRUE(byExec->isRegular);

    const auto byClass = m_world.registry().runningApplication(201);
    ASSERT_TRUE(byClass.has_value());
    EXPECT_EQ(byClass->appId, QStringLiteral("vendor-wm")); // subfolders join the id with "-"
    EXPECT_EQ(byClass->name, QStringLiteral("By Class"));

    // An unmatched process gives no application at all, not one with an empty id. The same holds
    // for 999, a pid that was never added.
    EXPECT_FALSE(m_world.registry().runningApplication(202).has_value());
    EXPECT_FALSE(m_world.registry().appIdForPid(202).has_value());
    EXPECT_FALSE(m_world.registry().runningApplication(999).has_value());
}

// Two ways of not being regular: an entry that asks not to be displayed, and a scope whose id has
// no entry. Both processes still get an application.
TEST_F(LinuxAppRegistryTest, HiddenEntriesAndUnknownScopesAreNoRegularApplications)
{
    // The last argument makes the entry invisible by adding NoDisplay=true.
    m_world.addApplication(QStringLiteral("org.example.Daemon"), QStringLiteral("Daemon"), {}, {}, false);
    m_world.addProcess(300, QStringLiteral("daemon"), {}, QStringLiteral("app-org.example.Daemon-1.scope"));
    m_world.addProcess(301, QStringLiteral("tool"), {},
                       QStringLiteral("app-gnome-org.example.NoEntry-2.scope"));

    const auto hidden = m_world.registry().runningApplication(300);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FALSE(hidden->isRegular);

    const auto noEntry = m_world.registry().runningApplication(301);
    ASSERT_TRUE(noEntry.has_value());
    // The id is taken from the scope name alone, so it survives without an entry; the name has no
    // such source and stays empty.
    EXPECT_EQ(noEntry->appId, QStringLiteral("org.example.NoEntry"));
    EXPECT_TRUE(noEntry->name.isEmpty());
    EXPECT_FALSE(noEntry->isRegular);
}

// An application may have several processes, and the answer must not depend on the order in which
// they are found.
TEST_F(LinuxAppRegistryTest, RunningApplicationByIdIsItsLowestProcess)
{
    m_world.addApplication(QStringLiteral("org.example.Browser"), QStringLiteral("Browser"),
                           QStringLiteral("browser"));
    // The higher pid is added first, so returning the first process added would give 410 and fail.
    m_world.addProcess(410, QStringLiteral("renderer"), {},
                       QStringLiteral("app-org.example.Browser-1.scope"));
    m_world.addProcess(405, QStringLiteral("browser"), {}, QStringLiteral("app-org.example.Browser-1.scope"));
    const auto app = m_world.registry().runningApplication(QStringLiteral("org.example.Browser"));
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->pid, 405);
    EXPECT_FALSE(m_world.registry().runningApplication(QStringLiteral("org.example.Other")).has_value());
    // An empty id must match nothing, not the processes that have no application.
    EXPECT_FALSE(m_world.registry().runningApplication(QString()).has_value());

    // With both processes gone the desktop entry is still there, which shows that an installed
    // application alone does not count as running.
    m_world.removeProcess(405);
    m_world.removeProcess(410);
    EXPECT_FALSE(m_world.registry().runningApplication(QStringLiteral("org.example.Browser")).has_value());
}

// The same relative path exists in both data folders, so both files claim one id and the one in
// the user's folder has to hide the other.
TEST_F(LinuxAppRegistryTest, InstalledApplicationsAreFoundByIdWithTheUsersFolderFirst)
{
    // The false at the end writes to the system data folder, the true below to the user's.
    m_world.writeDesktopFile(
        QStringLiteral("org.example.Player.desktop"),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=System Player\nIcon=sys\n"), false);
    m_world.writeDesktopFile(
        QStringLiteral("org.example.Player.desktop"),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=My Player\nIcon=/icons/p.png\n"), true);
    const auto installed = m_world.registry().installedApplication(QStringLiteral("org.example.Player"));
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->name, QStringLiteral("My Player"));
    // An absolute icon path is handed on as written, just like an icon name.
    EXPECT_EQ(installed->icon, QStringLiteral("/icons/p.png"));
    // An id that stands for no desktop entry is simply not installed.
    EXPECT_FALSE(m_world.registry().installedApplication(QStringLiteral("pid-name:tool")).has_value());
}

// A pid alone does not identify a process, because the system hands numbers out again; pid and
// start time together do.
TEST_F(LinuxAppRegistryTest, AReusedPidIsResolvedAgain)
{
    m_world.addApplication(QStringLiteral("org.example.A"), QStringLiteral("A"));
    m_world.addApplication(QStringLiteral("org.example.B"), QStringLiteral("B"));
    m_world.addProcess(500, QStringLiteral("a"), {}, QStringLiteral("app-org.example.A-1.scope"), 1000);
    // Asked before the change on purpose: without a first answer there would be nothing stale to
    // return for the second process.
    EXPECT_EQ(m_world.registry().appIdForPid(500), QStringLiteral("org.example.A"));
    m_world.removeProcess(500);
    // Same pid, but start time 2000 instead of 1000 and another scope. An answer remembered for
    // the pid alone would still say org.example.A.
    m_world.addProcess(500, QStringLiteral("b"), {}, QStringLiteral("app-org.example.B-1.scope"), 2000);
    EXPECT_EQ(m_world.registry().appIdForPid(500), QStringLiteral("org.example.B"));
}

// The fixture's languages are de_DE and then de. The entry has no Name[de_DE], so the search goes
// on to Name[de] and finds Spieler before it would settle for the plain Name.
TEST_F(LinuxAppRegistryTest, LocalizedNamesFollowTheConfiguredLanguages)
{
    m_world.writeDesktopFile(
        QStringLiteral("org.example.L.desktop"),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=Player\nName[de]=Spieler\n"));
    m_world.addProcess(600, QStringLiteral("l"), {}, QStringLiteral("app-org.example.L-1.scope"));
    EXPECT_EQ(m_world.registry().runningApplication(600)->name, QStringLiteral("Spieler"));
}

// One file is no desktop entry and the other has an Exec line with an unclosed quote. Reading the
// folder must get past both and still answer for other processes.
TEST_F(LinuxAppRegistryTest, BrokenFilesInTheTreesAreIgnored)
{
    m_world.writeDesktopFile(QStringLiteral("broken.desktop"), QStringLiteral("\x01\x02 not an entry"));
    m_world.writeDesktopFile(
        QStringLiteral("noexec.desktop"),
        QStringLiteral("[Desktop Entry]\nType=Application\nName=X\nExec=\"unbalanced\n"));
    // ZZ are not hexadecimal digits, so \xZZ is no valid escape. The id keeps the text as it
    // stands instead of being refused.
    m_world.addProcess(700, QStringLiteral("x"), {}, QStringLiteral("app-\\xZZ-1.scope"));
    const auto app = m_world.registry().runningApplication(700);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->appId, QStringLiteral("\\xZZ"));
    EXPECT_FALSE(m_world.registry().installedApplication(QStringLiteral("broken")).has_value());
}

// Desktop entries that change while the registry runs, seen through the file-system watch alone: the
// registry here never compares folder times again after its first index.
class DesktopIndexWatchTest : public ::testing::Test {
protected:
    // The watch reports changes through the event loop, which needs an application object before a
    // registry is created.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    // The user's folder, which the cases below empty, fill and remove.
    [[nodiscard]] QString applications() const { return m_world.dataHome() + QLatin1String("/applications"); }

    // Static, like entry(), so that the captureless lambdas in the case table can call it. It
    // creates missing parent folders, which is how some cases bring new subfolders into being.
    static void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // ASSERT_TRUE leaves just this helper, not the test that called it, and it requires a void
        // return type.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    static QByteArray entry(const char *name)
    {
        return QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\n";
    }

    // Runs the event loop until the registry's answer for id is name (none: no entry), or gives up after
    // a generous while; returns the last answer.
    static std::optional<QString> waitForName(LinuxAppRegistry &registry, const QString &id,
                                              const std::optional<QString> &name)
    {
        std::optional<QString> seen;
        // Each round sleeps 10 ms besides handling events, so 500 rounds wait at least 5 seconds
        // before giving up.
        for (int round = 0; round < 500; ++round) {
            // Notifications and queued results are delivered here; without it the registry could
            // not learn of a change however long the loop slept.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const auto installed = registry.installedApplication(id);
            // "No entry" becomes nullopt, so waiting for a removal works with the same comparison
            // as waiting for a name.
            seen = installed ? std::optional<QString>(installed->name) : std::nullopt;
            if (seen == name) {
                break;
            }
            QThread::msleep(10);
        }
        return seen;
    }

    RegistryFixture m_world;
};

// Each case prepares the folder, lets a registry look at it once, changes it and waits for the new
// answer.
TEST_F(DesktopIndexWatchTest, EntriesInstalledChangedOrRemovedWhileRunningAreSeen)
{
    struct Case {
        const char *name;
        std::function<void(const QString &applications)> before; // before the registry's first look
        // Runs after the first look, so the registry has to notice it.
        std::function<void(const QString &applications)> change;
        const char *id;
        std::optional<QString> expected;
    };
    // Writes the new content under another name and then moves it into place, so the entry's path
    // receives a finished file and not one being filled.
    const auto replace = [](const QString &path, const QByteArray &content) {
        write(path + QLatin1String(".tmp"), content);
        // QFile::rename does not overwrite. When the target exists the first attempt fails, and
        // the old file is removed before the second.
        ASSERT_TRUE(QFile::rename(path + QLatin1String(".tmp"), path) ||
                    (QFile::remove(path) && QFile::rename(path + QLatin1String(".tmp"), path)));
    };
    // Ids follow the path below the applications folder: a/b/test.Gamma.desktop becomes
    // a-b-test.Gamma. The cases with subfolders need the watch to reach below the top folder, and
    // Gamma's folders do not even exist at the first look.
    const std::vector<Case> cases = {
        {"installed in the folder",
         {},
         [](const QString &apps) { write(apps + "/test.Alpha.desktop", entry("Alpha")); },
         "test.Alpha",
         QStringLiteral("Alpha")},
        {"installed in a subfolder", [](const QString &apps) { QDir().mkpath(apps + "/vendor"); },
         [](const QString &apps) { write(apps + "/vendor/test.Beta.desktop", entry("Beta")); },
         "vendor-test.Beta", QStringLiteral("Beta")},
        {"installed in a new subfolder two levels down",
         {},
         [](const QString &apps) { write(apps + "/a/b/test.Gamma.desktop", entry("Gamma")); },
         "a-b-test.Gamma",
         QStringLiteral("Gamma")},
        {"replaced in a subfolder",
         [](const QString &apps) { write(apps + "/vendor/test.Delta.desktop", entry("Old Delta")); },
         [&replace](const QString &apps) {
             replace(apps + "/vendor/test.Delta.desktop", entry("New Delta"));
         },
         "vendor-test.Delta", QStringLiteral("New Delta")},
        {"removed from a subfolder",
         [](const QString &apps) { write(apps + "/vendor/test.Eps.desktop", entry("Eps")); },
         [](const QString &apps) { QFile::remove(apps + "/vendor/test.Eps.desktop"); }, "vendor-test.Eps",
         std::nullopt},
        {"installed in an applications folder that did not exist",
         [](const QString &apps) { QDir(apps).removeRecursively(); },
         [](const QString &apps) { write(apps + "/test.Zeta.desktop", entry("Zeta")); }, "test.Zeta",
         QStringLiteral("Zeta")},
    };
    // Read in the caller (rebuilt at the next question) and in the background (taken in once rebuilt).
    for (const bool inBackground : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inBackground ? " (in the background)" : ""));
            // The cases share one data folder, so leftovers of the previous case or round are
            // cleared before the new registry looks.
            QDir(applications()).removeRecursively();
            QDir().mkpath(applications());
            if (c.before) {
                c.before(applications());
            }
            LinuxAppRegistryOptions options = m_world.options();
            // Far longer than the test runs, so an expired snapshot cannot be what brings the new
            // answer.
            options.snapshotLifetime = std::chrono::hours(1);
            options.readInBackground = inBackground;
            LinuxAppRegistry registry(options);
            const QString id = QString::fromLatin1(c.id);
            // This question makes the registry read the folder before the change.
            const auto initially = registry.installedApplication(id);
            // The first answer must differ from the expected one, or the wait below would succeed
            // at once and prove nothing. In the removal case it is "Eps" where none is expected
            // later.
            EXPECT_NE(initially ? std::optional<QString>(initially->name) : std::nullopt, c.expected);
            c.change(applications());
            // Comparing the returned value again makes a timeout fail with the last answer seen.
            EXPECT_EQ(waitForName(registry, id, c.expected), c.expected);
        }
    }
}

} // namespace
