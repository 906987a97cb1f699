// The service behind the panel's switch: the order of its calls, its status lines and its log lines, driven
// through a scripted login-item service, and end to end through the real XDG autostart entry.
#include "LaunchAtLoginService.h"
#include "LaunchAtLoginError.h"
#include "LoginItemError.h"

#include "LaunchTestSupport.h"
#include "LogCapture.h"

namespace las = LaunchAtLoginService;
using Case = LaunchAtLoginError::Case;

namespace {

// The path the configuration expects the app at. It is also the fixture's default running path, so
// a test must change m_executable to be somewhere else.
const QString expectedExecutable = QStringLiteral("/opt/brisvel-test/bin/brisvel");
const QString category = QStringLiteral("com.zelgrove.Brisvel.launch-at-login");
const QString enabledLine = QStringLiteral("Launch at Login enabled with XDG autostart");
const QString previewLine = QStringLiteral("Launch at Login configured with the narrow Preview LaunchAgent");
const QString disabledLine = QStringLiteral("Launch at Login disabled");
// Plain integers, because the fake service casts them to LoginItemStatus. That lets a test also
// script values with no name, such as 7 and 42.
constexpr int notRegistered = 0;
constexpr int enabled = 1;
constexpr int requiresApproval = 2;
constexpr int notFound = 3;

// Starts each test with an empty home, a service that answers notRegistered, a job launchd does
// not know and the app running from its expected path. Tests change one or more of these and then
// throw the switch.
class LaunchAtLogin : public ::testing::Test {
protected:
    LaunchAtLogin()
    {
        m_config.expectedExecutablePath = expectedExecutable;
        m_config.launchctlProgram = m_launchctl.program();
        // Reads m_executable at each call, so a test can move or remove the executable after the
        // configuration is built.
        m_config.executablePath = [this] { return m_executable; };
        m_config.loginItems = m_service;
        m_launchctl.setExitStatus(QStringLiteral("print"), 113); // launchd does not know the job
    }

    [[nodiscard]] QString agentPath() const
    {
        return m_home.path(QStringLiteral("Library/LaunchAgents/com.zelgrove.Brisvel.login.plist"));
    }
    // Throws the switch and returns the case of the expected LaunchAtLoginError. Errors of
    // unrelated types pass through, so tests for those catch them themselves.
    Case caseOf(bool wanted) const
    {
        try {
            las::setEnabled(wanted, m_config);
        } catch (const LaunchAtLoginError &error) {
            return error.errorCase();
        }
        ADD_FAILURE() << "expected a LaunchAtLoginError";
        // Only there to return something: the failure recorded above has already failed the test.
        return Case::executableUnavailable;
    }
    [[nodiscard]] std::vector<QString> logged() const { return m_log.messages(category); }
    // Puts a valid agent file in place, then clears the log so that later checks see only what the
    // switch writes. It uses the path in m_config, which a test may have changed before.
    void installAgent() const
    {
        las::installPreviewFallback(agentPath(), m_config.expectedExecutablePath, m_config);
        m_log.clear();
    }

    // Declared first, so the environment points at the temporary home before the other members are
    // built and is restored after they are gone.
    TemporaryHome m_home;
    FakeLaunchctl m_launchctl;
    std::shared_ptr<FakeLoginItemService> m_service =
        std::make_shared<FakeLoginItemService>(std::initializer_list<int>{notRegistered});
    std::optional<QString> m_executable = expectedExecutable;
    las::Config m_config;
    mutable LogCapture m_log;
};

} // namespace

TEST_F(LaunchAtLogin, EnabledServiceIsOnAndSwitchingOnAgainDoesNothing)
{
    // A single queued status is repeated for every read, so the service stays enabled throughout.
    m_service->setStatuses({enabled});
    EXPECT_TRUE(las::isEnabled(m_config));
    EXPECT_FALSE(las::statusDetail(m_config));
    las::setEnabled(true, m_config);
    EXPECT_EQ(m_service->registerCalls, 0);
    EXPECT_TRUE(logged().empty());
    EXPECT_FALSE(existsNoFollow(agentPath()));
    EXPECT_EQ(las::serviceStatus(m_config), LoginItemStatus::enabled);
}

TEST_F(LaunchAtLogin, RequiresApprovalIsReportedAndRefused)
{
    m_service->setStatuses({requiresApproval});
    // The refusal comes from the first status read, before any registration, as the zero count
    // below shows.
    EXPECT_EQ(caseOf(true), Case::requiresApproval);
    EXPECT_EQ(las::statusDetail(m_config), QStringLiteral("Approval is required in your desktop settings."));
    EXPECT_FALSE(las::isEnabled(m_config));
    EXPECT_EQ(m_service->registerCalls, 0);
}

// Each row gives the status read after registration and what must follow from it: an error and no
// log line, or success and one line.
TEST_F(LaunchAtLogin, RegistrationIsJudgedByTheStatusReadAfterIt)
{
    struct Row {
        int after;
        std::optional<Case> error;
        QString line;
    };
    const Row rows[] = {
        {enabled, std::nullopt, enabledLine},
        {notRegistered, Case::registrationDidNotPersist, QString()},
        {requiresApproval, Case::requiresApproval, QString()},
        {notFound, std::nullopt, previewLine},
        {7, Case::unknownServiceStatus, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.after);
        // The first read sees notRegistered and so leads to a registration; the second sees the
        // row's status. With notFound, for instance, the switch falls back to the agent file and
        // logs the preview line.
        m_service->setStatuses({notRegistered, row.after});
        m_service->registerCalls = 0;
        m_log.clear();
        ::unlink(QFile::encodeName(agentPath()).constData());
        if (row.error) {
            EXPECT_EQ(caseOf(true), *row.error);
            EXPECT_TRUE(logged().empty());
        } else {
            las::setEnabled(true, m_config);
            EXPECT_EQ(logged(), std::vector<QString>{row.line});
        }
        // One registration for each row, also for those that end in an error: it is not tried
        // again.
        EXPECT_EQ(m_service->registerCalls, 1);
        // Only the notFound row may leave an agent file. The unlink above keeps one row's file
        // from showing up in the next.
        EXPECT_EQ(existsNoFollow(agentPath()), row.after == notFound);
    }
}

TEST_F(LaunchAtLogin, AFailedRegistrationPassesTheServicesErrorThrough)
{
    // The first status is still notRegistered, so the switch does reach the registration that
    // fails.
    m_service->failRegistration = true;
    try {
        las::setEnabled(true, m_config);
        FAIL() << "expected the service's error";
    } catch (const LaunchAtLoginError &) {
        FAIL() << "the service's own error must pass through";
    } catch (const SystemError &error) {
        // The text is the one the fake throws, which shows that the message arrives unchanged.
        EXPECT_EQ(error.text(), QStringLiteral("The service refused the registration."));
    }
    EXPECT_TRUE(logged().empty());
}

TEST_F(LaunchAtLogin, UnknownStatusRefusesBothWays)
{
    // A value outside the named statuses: the app counts as off, and neither direction of the
    // switch may touch the service.
    m_service->setStatuses({42});
    EXPECT_EQ(caseOf(true), Case::unknownServiceStatus);
    EXPECT_EQ(caseOf(false), Case::unknownServiceStatus);
    EXPECT_FALSE(las::isEnabled(m_config));
    EXPECT_FALSE(las::statusDetail(m_config));
    EXPECT_EQ(m_service->registerCalls + m_service->unregisterCalls, 0);
}

TEST_F(LaunchAtLogin, PreviewAtTheExpectedPathWritesTheAgentFile)
{
    m_service->setStatuses({notFound});
    // Off at first, since notFound alone says nothing is set up. After the switch the same status
    // counts as on, because the agent file is there.
    EXPECT_FALSE(las::isEnabled(m_config));
    EXPECT_EQ(las::statusDetail(m_config), QStringLiteral("Preview startup uses an app-owned LaunchAgent."));

    las::setEnabled(true, m_config);
    EXPECT_EQ(logged(), std::vector<QString>{previewLine});
    EXPECT_TRUE(las::verifyPreviewFallback(agentPath(), expectedExecutable, m_config));
    EXPECT_TRUE(las::isEnabled(m_config));
    // The wording follows the exit status of "print": 113 from the constructor means saved but not
    // loaded, and 0, set below, means active.
    EXPECT_EQ(las::statusDetail(m_config),
              QStringLiteral("Preview LaunchAgent is saved; it starts next sign-in."));
    m_launchctl.setExitStatus(QStringLiteral("print"), 0);
    EXPECT_EQ(las::statusDetail(m_config), QStringLiteral("Preview LaunchAgent is active."));
    // Only "print" was ever run: switching on never loads the job.
    for (const QStringList &call : m_launchctl.calls()) {
        EXPECT_EQ(call, (QStringList{QStringLiteral("print"), las::serviceTarget(m_config)}));
    }
}

TEST_F(LaunchAtLogin, PreviewElsewhereAsksForInstallationAndRefuses)
{
    m_service->setStatuses({notFound});
    m_executable = QStringLiteral("/home/user/Downloads/brisvel");
    EXPECT_EQ(las::statusDetail(m_config), QStringLiteral("Install this preview build to enable startup."));
    EXPECT_EQ(caseOf(true), Case::unexpectedInstallLocation);
    // Not even the Library folder exists, so the location is refused before anything is created on
    // disk.
    EXPECT_FALSE(existsNoFollow(m_home.path(QStringLiteral("Library"))));
    EXPECT_TRUE(logged().empty());
}

TEST_F(LaunchAtLogin, SwitchingOffWithAForeignAgentFileChangesNothing)
{
    m_service->setStatuses({enabled});
    writeFile(agentPath(), "<plist version=\"1.0\"><dict><key>KeepAlive</key><true/></dict></plist>");
    // The content is checked before anything is undone: the service, the file and launchctl are
    // all left alone.
    EXPECT_EQ(caseOf(false), Case::unsafeLaunchAgentContent);
    EXPECT_EQ(m_service->unregisterCalls, 0);
    EXPECT_TRUE(existsNoFollow(agentPath()));
    EXPECT_TRUE(m_launchctl.calls().empty());
    EXPECT_TRUE(logged().empty());

    // With a file there, an executable elsewhere stops it too.
    m_executable = QStringLiteral("/tmp/brisvel");
    // The foreign file is still there, yet the error is now about the location, so the path is
    // checked before the content.
    EXPECT_EQ(caseOf(false), Case::unexpectedInstallLocation);
    EXPECT_EQ(m_service->unregisterCalls, 0);
}

TEST_F(LaunchAtLogin, SwitchingOffUndoesBothWaysInOrder)
{
    // The first answer makes the switch unregister, the second confirms it. Installing the agent
    // must not read the status, or it would use up the first answer.
    m_service->setStatuses({enabled, notRegistered});
    installAgent();
    // With 0 the job counts as loaded, so "print" must be followed by "bootout".
    m_launchctl.setExitStatus(QStringLiteral("print"), 0);
    las::setEnabled(false, m_config);
    EXPECT_EQ(m_service->unregisterCalls, 1);
    EXPECT_FALSE(existsNoFollow(agentPath()));
    const std::vector<QStringList> expectedCalls{{QStringLiteral("print"), las::serviceTarget(m_config)},
                                                 {QStringLiteral("bootout"), las::serviceTarget(m_config)}};
    EXPECT_EQ(m_launchctl.calls(), expectedCalls);
    EXPECT_EQ(logged(), std::vector<QString>{disabledLine});
}

TEST_F(LaunchAtLogin, SwitchingOffIsReportedOnlyWhenTheAppNoLongerStartsAtLogin)
{
    // The service unregisters without an error, yet still reports that the app starts at login.
    m_service->setStatuses({enabled, enabled});
    EXPECT_EQ(caseOf(false), Case::stillStartsAtLogin);
    EXPECT_EQ(m_service->unregisterCalls, 1);
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(las::isEnabled(m_config));
}

TEST_F(LaunchAtLogin, SwitchingOffALoadedJobWhoseFileIsGoneOnlyBootsItOut)
{
    m_service->setStatuses({notFound});
    m_launchctl.setExitStatus(QStringLiteral("print"), 0);
    las::setEnabled(false, m_config);
    // The notFound status leaves nothing to unregister, while the loaded job is still found by
    // asking launchctl rather than by looking for a file.
    EXPECT_EQ(m_service->unregisterCalls, 0);
    // An ASSERT, because the next line indexes the second call.
    ASSERT_EQ(m_launchctl.calls().size(), 2U);
    EXPECT_EQ(m_launchctl.calls()[1], (QStringList{QStringLiteral("bootout"), las::serviceTarget(m_config)}));
    EXPECT_EQ(logged(), std::vector<QString>{disabledLine});
}

TEST_F(LaunchAtLogin, AFailedBootoutIsReportedAfterTheFileIsGone)
{
    m_service->setStatuses({notFound});
    installAgent();
    m_launchctl.setExitStatus(QStringLiteral("print"), 0);
    m_launchctl.setExitStatus(QStringLiteral("bootout"), 1);
    // The file is removed before bootout runs, so a failure there leaves the job loaded but the
    // file gone, and no "disabled" line is logged.
    EXPECT_EQ(caseOf(false), Case::launchctlFailed);
    EXPECT_FALSE(existsNoFollow(agentPath()));
    EXPECT_TRUE(logged().empty());
}

TEST_F(LaunchAtLogin, SwitchingOffWithoutAnythingToUndoStillSucceeds)
{
    // Neither status calls for an unregistration, and no agent file exists, but the switch still
    // logs that it is off.
    for (const int status : {notRegistered, notFound}) {
        m_service->setStatuses({status});
        m_log.clear();
        las::setEnabled(false, m_config);
        EXPECT_EQ(m_service->unregisterCalls, 0);
        EXPECT_EQ(logged(), std::vector<QString>{disabledLine});
    }
    // The job is unknown to launchd: "print" is asked, "bootout" never run.
    for (const QStringList &call : m_launchctl.calls()) {
        EXPECT_EQ(call.value(0), QStringLiteral("print"));
    }
}

TEST_F(LaunchAtLogin, AFailedUnregistrationStopsBeforeTheFile)
{
    // An item waiting for approval is registered all the same, so switching off has to unregister
    // it.
    m_service->setStatuses({requiresApproval});
    m_service->failUnregistration = true;
    installAgent();
    // Checked with EXPECT_THROW because caseOf() handles only LaunchAtLoginError. The agent file
    // survives, which shows that the service is dealt with first.
    EXPECT_THROW(las::setEnabled(false, m_config), SystemError);
    EXPECT_EQ(m_service->unregisterCalls, 1);
    EXPECT_TRUE(existsNoFollow(agentPath()));
    EXPECT_TRUE(logged().empty());
}

TEST_F(LaunchAtLogin, WithoutAnExecutableNothingCanBeSwitched)
{
    m_executable = std::nullopt;
    for (const int status : {notRegistered, enabled, notFound}) {
        m_service->setStatuses({status});
        EXPECT_EQ(caseOf(true), Case::executableUnavailable);
        EXPECT_EQ(caseOf(false), Case::executableUnavailable);
        // Reading the state needs no executable path: an enabled service still shows as on,
        // although it cannot be switched either way.
        EXPECT_EQ(las::isEnabled(m_config), status == enabled);
        EXPECT_FALSE(las::statusDetail(m_config));
    }
    EXPECT_EQ(m_service->registerCalls + m_service->unregisterCalls, 0);
}

TEST_F(LaunchAtLogin, TheExecutablePathIsStandardisedFirst)
{
    // "lib/.." cancels out and "." is dropped, which leaves /opt/brisvel-test/bin/brisvel. Without
    // that step the preview would be refused as installed elsewhere.
    m_executable = QStringLiteral("/opt/brisvel-test/lib/../bin/./brisvel");
    EXPECT_EQ(las::currentExecutablePath(m_config), expectedExecutable);
    m_service->setStatuses({notFound});
    las::setEnabled(true, m_config);
    EXPECT_TRUE(las::isEnabled(m_config));
}

TEST(RunningExecutable, IsTheAbsolutePathOfThisProgram)
{
    const std::optional<QString> path = las::runningExecutablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(QLatin1Char('/')));
    // Tied to the name of the test executable: renaming that target breaks this check.
    EXPECT_TRUE(path->endsWith(QLatin1String("/test_launch_at_login")));
    // A default configuration already carries a function for finding the executable; the fixture
    // replaces it.
    EXPECT_TRUE(las::Config().executablePath);
}

TEST_F(LaunchAtLogin, TheRealAutostartEntryEndToEnd)
{
    // Without a scripted service the switch works on the real autostart entry, inside the
    // temporary home.
    m_config.loginItems = nullptr;
    m_executable = QStringLiteral("/usr/local/bin/brisvel");
    // A stray agent file means nothing where the login-item service always knows the app.
    m_config.expectedExecutablePath = *m_executable;
    // Runs after the expected path is changed, since it installs the agent for the path held in
    // m_config.
    installAgent();

    EXPECT_EQ(las::serviceStatus(m_config), LoginItemStatus::notRegistered);
    EXPECT_FALSE(las::isEnabled(m_config));
    EXPECT_FALSE(las::statusDetail(m_config));

    las::setEnabled(true, m_config);
    EXPECT_EQ(logged(), std::vector<QString>{enabledLine});
    // Looks at the lines of every category, not only the switch's own, so a warning from a lower
    // layer fails the test too.
    for (const LogLine &line : m_log.lines()) {
        EXPECT_EQ(line.type, QtInfoMsg) << line.message.toStdString();
    }
    // Compared byte for byte, so a change in key order, in the --autostart argument or in the
    // final newline shows up here.
    EXPECT_EQ(readFile(m_home.path(QStringLiteral(".config/autostart/com.zelgrove.Brisvel.desktop"))),
              QByteArray(
                  "[Desktop Entry]\nType=Application\nName=Brisvel\nExec=/usr/local/bin/brisvel --autostart\n"
                  "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_TRUE(las::isEnabled(m_config));
    EXPECT_FALSE(las::statusDetail(m_config));

    m_log.clear();
    las::setEnabled(false, m_config);
    EXPECT_EQ(logged(), std::vector<QString>{disabledLine});
    EXPECT_FALSE(
        existsNoFollow(m_home.path(QStringLiteral(".config/autostart/com.zelgrove.Brisvel.desktop"))));
    EXPECT_FALSE(las::isEnabled(m_config));
    EXPECT_TRUE(existsNoFollow(agentPath())); // not the login item's to remove
    EXPECT_TRUE(m_launchctl.calls().empty()); // and no launchd on this desktop
}

TEST_F(LaunchAtLogin, TheRealAutostartEntryRefusesAForeignEntry)
{
    m_config.loginItems = nullptr;
    const QString entry = m_home.path(QStringLiteral(".config/autostart/com.zelgrove.Brisvel.desktop"));
    // Same file name as our entry but with another command, so switching on must neither overwrite
    // it nor take it over.
    writeFile(entry,
              "[Desktop Entry]\nType=Application\nName=Brisvel\nExec=/usr/bin/brisvel --open-window\n");
    try {
        las::setEnabled(true, m_config);
        FAIL() << "expected LoginItemError";
    } catch (const LoginItemError &error) {
        EXPECT_EQ(error.errorCase(), LoginItemError::Case::foreignAutostartEntry);
    }
    las::setEnabled(false, m_config); // not ours: nothing to unregister
    // Still the bytes written above, after both switching on and switching off.
    EXPECT_EQ(readFile(entry), QByteArray("[Desktop Entry]\nType=Application\nName=Brisvel\n"
                                          "Exec=/usr/bin/brisvel --open-window\n"));
}

TEST_F(LaunchAtLogin, TheSwitchShowsAnEntryThatIsNotOursAndSwitchingOffSaysWhatHappened)
{
    m_config.loginItems = nullptr;
    m_executable = m_home.path(QStringLiteral("bin/brisvel"));
    // The program is really created and made executable, so the Exec line of the copied entry
    // names a file that exists.
    writeFile(*m_executable, "#!/bin/sh\n", 0755);
    const QString entry = m_home.path(QStringLiteral(".config/autostart/com.zelgrove.Brisvel.desktop"));
    // TemporaryHome lists xdg1 first in XDG_CONFIG_DIRS, so this stands for an entry installed for
    // the whole system.
    const QString systemEntry = m_home.path(QStringLiteral("xdg1/autostart/com.zelgrove.Brisvel.desktop"));
    const QByteArray copy =
        "[Desktop Entry]\nType=Application\nName=Brisvel\nExec=" + QFile::encodeName(*m_executable) +
        " %U\nIcon=com.zelgrove.Brisvel\n";

    // The desktop's startup-apps tool copied the desktop file: the app starts at login, and that entry is
    // not Brisvel's to change.
    writeFile(entry, copy);
    // On, although the entry is not ours: what counts is whether the app starts at login, not who
    // wrote the entry.
    EXPECT_TRUE(las::isEnabled(m_config));
    las::setEnabled(true, m_config); // already on
    try {
        las::setEnabled(false, m_config);
        FAIL() << "expected LoginItemError";
    } catch (const LoginItemError &error) {
        EXPECT_EQ(error.errorCase(), LoginItemError::Case::foreignAutostartEntry);
    }
    // Neither call logs a line: the first had nothing to do and the second failed.
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(readFile(entry), copy);
    EXPECT_TRUE(las::isEnabled(m_config));

    // A system-wide entry: switching off hides it with an entry of ours.
    QFile::remove(entry);
    writeFile(systemEntry, copy);
    EXPECT_TRUE(las::isEnabled(m_config));
    las::setEnabled(false, m_config);
    EXPECT_EQ(logged(), std::vector<QString>{disabledLine});
    EXPECT_FALSE(las::isEnabled(m_config));
    // The system file stays as it was. Switching off works through an entry of the same name in
    // the user's folder that says Hidden=true.
    EXPECT_EQ(readFile(systemEntry), copy);
    EXPECT_TRUE(readFile(entry).value_or(QByteArray()).contains("Hidden=true"));

    m_log.clear();
    // Starts from the hidden entry just written, so switching on has to undo our own override.
    las::setEnabled(true, m_config);
    EXPECT_EQ(logged(), std::vector<QString>{enabledLine});
    EXPECT_TRUE(las::isEnabled(m_config));
}
