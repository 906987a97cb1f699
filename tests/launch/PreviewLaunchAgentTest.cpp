// The preview LaunchAgent file: where it lives, what is accepted, what is written, and that nothing but the
// exact agent file is ever written, replaced or deleted.
#include "LaunchAtLoginError.h"
#include "LaunchAtLoginService.h"

#include "LaunchTestSupport.h"

#include <QDirIterator>

#include <cerrno>

namespace las = LaunchAtLoginService;
using Case = LaunchAtLoginError::Case;

namespace {

// The one executable path the fixture's config accepts. argumentsEntry below spells out the same
// path, and the two must stay equal, or the hand-written agent files no longer verify.
const QString expectedExecutable = QStringLiteral("/opt/brisvel-test/bin/brisvel");

// Puts body between the property list header and footer. Nothing here checks or escapes it, so
// body must consist of whole key and value elements.
QByteArray agentXml(const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n") +
            body + QStringLiteral("</dict>\n</plist>\n"))
        .toUtf8();
}

// The label is the app identifier from the fixture's config plus ".login", the value jobLabel()
// gives for it.
const QString labelEntry = QStringLiteral("<key>Label</key><string>com.zelgrove.Brisvel.login</string>\n");
const QString argumentsEntry = QStringLiteral(
    "<key>ProgramArguments</key><array><string>/opt/brisvel-test/bin/brisvel</string></array>\n");
const QString runAtLoadEntry = QStringLiteral("<key>RunAtLoad</key><true/>\n");

// Holds the three entries verification asks for and nothing more. Each key shares a line with its
// value, unlike in the file install() writes, so the two differ in bytes while both verify.
QByteArray exactAgent()
{
    return agentXml(labelEntry + argumentsEntry + runAtLoadEntry);
}

// Pads a valid agent file with an XML comment to exactly size bytes.
QByteArray exactAgentOfSize(qsizetype size)
{
    QByteArray data = exactAgent();
    // The comment goes after the closing plist tag, where XML still allows one, so the parsed
    // content stays the same. If the agent were 400 bytes long, a size of 4096 would give 4096 -
    // 400 - 7 = 3689 filler characters. The size must be at least 7 bytes above the agent's own.
    const qsizetype padding = size - data.size() - 7; // "<!--" + "-->"
    data.append("<!--").append(QByteArray(padding, 'x')).append("-->");
    EXPECT_EQ(data.size(), size);
    return data;
}

// Returns the case of the LaunchAtLoginError that call throws, so one EXPECT_EQ checks both that
// it failed and why. Exceptions of other types pass through and fail the test.
Case caseOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const LaunchAtLoginError &error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "expected a LaunchAtLoginError";
    // No test in this file expects this case, so a call that does not throw also fails the
    // caller's comparison.
    return Case::executableUnavailable;
}

// Gives each test its own home directory, fake launchctl and config, since gtest builds a new
// fixture object per test. The wrappers pass the fixture's agent path and config to the service,
// so a test varies only the executable path or the files on disk.
class PreviewLaunchAgent : public ::testing::Test {
protected:
    PreviewLaunchAgent()
    {
        m_config.expectedExecutablePath = expectedExecutable;
        // Launchctl calls made with this config run the fake program, which records them, so no
        // real job is touched.
        m_config.launchctlProgram = m_launchctl.program();
        m_config.appIdentifier = QStringLiteral("com.zelgrove.Brisvel");
    }

    [[nodiscard]] QString agentsDir() const { return m_home.path(QStringLiteral("Library/LaunchAgents")); }
    [[nodiscard]] QString agentPath() const
    {
        return agentsDir() + QLatin1String("/com.zelgrove.Brisvel.login.plist");
    }
    // False means that there is no agent file; a file that exists but is not acceptable makes the
    // call throw.
    [[nodiscard]] bool verify(const QString &exe = expectedExecutable) const
    {
        return las::verifyPreviewFallback(agentPath(), exe, m_config);
    }
    void install(const QString &exe = expectedExecutable) const
    {
        las::installPreviewFallback(agentPath(), exe, m_config);
    }
    void remove(const QString &exe = expectedExecutable) const
    {
        las::removePreviewFallbackFile(agentPath(), exe, m_config);
    }
    // Empties the home directory between the cases of a table.
    void resetHome() const
    {
        // Removing the whole home, not just the agent file, also drops links, odd modes and
        // foreign owners left by the previous case.
        QDir(m_home.home()).removeRecursively();
        QDir().mkpath(m_home.home());
    }
    void writeAgent(const QByteArray &content, mode_t mode = 0644) const
    {
        // mkpath() leaves the mode to the umask, which may make the folder group-writable. The
        // chmod below sets 0755, so that a refusal comes from the file under test and not from its
        // folder.
        QDir().mkpath(agentsDir());
        ::chmod(QFile::encodeName(agentsDir()).constData(), 0755);
        writeFile(agentPath(), content, mode);
    }

    TemporaryHome m_home;
    FakeLaunchctl m_launchctl;
    las::Config m_config;
};

} // namespace

TEST_F(PreviewLaunchAgent, NamesFollowTheAppIdentifierAndTheHomeDirectory)
{
    EXPECT_EQ(las::jobLabel(m_config), QStringLiteral("com.zelgrove.Brisvel.login"));
    // For user 501 the target is gui/501/com.zelgrove.Brisvel.login.
    EXPECT_EQ(las::serviceTarget(m_config),
              QStringLiteral("gui/%1/com.zelgrove.Brisvel.login").arg(::getuid()));
    EXPECT_EQ(las::defaultLaunchAgentPath(m_config), agentPath());

    // HOME is read again on each call, so changing it moves the path at once. It belongs to the
    // whole process, so the old value is put back afterwards.
    const QByteArray previous = qgetenv("HOME");
    qputenv("HOME", "/elsewhere/home");
    EXPECT_EQ(las::defaultLaunchAgentPath(m_config),
              QStringLiteral("/elsewhere/home/Library/LaunchAgents/com.zelgrove.Brisvel.login.plist"));
    qputenv("HOME", previous);
}

TEST_F(PreviewLaunchAgent, InstallWritesTheExactFileInANewPrivateDirectory)
{
    // A mask of 077 would cut 0755 to 0700 and 0644 to 0600 if install() relied on the creation
    // modes alone.
    const mode_t previousMask = ::umask(077); // the modes are set explicitly, whatever the umask
    install();
    ::umask(previousMask);
    const struct stat dir = lstatOf(agentsDir());
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    // 07777 keeps the set-id and sticky bits along with the permissions, so an extra special bit
    // would fail too.
    EXPECT_EQ(dir.st_mode & 07777, 0755U);
    const struct stat file = lstatOf(agentPath());
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0644U);
    EXPECT_EQ(file.st_nlink, 1U);

    const QByteArray written = readFile(agentPath()).value();
    EXPECT_TRUE(written.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(written.contains("<key>Label</key>\n\t<string>com.zelgrove.Brisvel.login</string>"));
    EXPECT_TRUE(written.contains("<string>/opt/brisvel-test/bin/brisvel</string>"));
    EXPECT_TRUE(written.contains("<key>RunAtLoad</key>\n\t<true/>"));
    // KeepAlive would make launchd start the app again after it exits, and verification refuses an
    // agent that has it.
    EXPECT_FALSE(written.contains("KeepAlive"));
    EXPECT_TRUE(verify());
    // Only the agent file is left behind: no temporary files.
    EXPECT_EQ(QDir(agentsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("com.zelgrove.Brisvel.login.plist")});
    // Installation never loads the job.
    EXPECT_TRUE(m_launchctl.calls().empty());
}

TEST_F(PreviewLaunchAgent, AFileWrittenByHandInAnyEncodingIsAccepted)
{
    // Acceptance rests on the parsed entries and not on a byte comparison with what install()
    // would write, so neither the compact layout nor the trailing comment matters.
    writeAgent(exactAgent());
    EXPECT_TRUE(verify());
    writeAgent(exactAgentOfSize(4096));
    EXPECT_TRUE(verify());
}

TEST_F(PreviewLaunchAgent, MissingFileIsNotVerifiedButNotAnError)
{
    // First the folder itself is absent, then it exists but is empty.
    EXPECT_FALSE(verify());
    QDir().mkpath(agentsDir());
    EXPECT_FALSE(verify());
}

TEST_F(PreviewLaunchAgent, AnyOtherExecutablePathIsRefusedBeforeAnyFileIsLookedAt)
{
    // Both the content and the mode would be refused with another error if the file were examined.
    // Getting unexpectedInstallLocation shows that the path check comes first.
    writeAgent("not even a property list", 0600);
    // Near misses: another folder, a longer name, the parent folder, a sibling name and the path
    // without its leading slash. Nothing is created at them, so the path alone decides.
    const QString wrongPaths[] = {
        QStringLiteral("/usr/bin/brisvel"),
        QStringLiteral("/opt/brisvel-test/bin/brisvel2"),
        QStringLiteral("/opt/brisvel-test/bin"),
        QStringLiteral("/opt/brisvel-test/bin/link-to-brisvel"),
        QStringLiteral("opt/brisvel-test/bin/brisvel"),
    };
    for (const QString &exe : wrongPaths) {
        EXPECT_EQ(caseOf([&] { (void)verify(exe); }), Case::unexpectedInstallLocation) << exe.toStdString();
        EXPECT_EQ(caseOf([&] { install(exe); }), Case::unexpectedInstallLocation) << exe.toStdString();
        EXPECT_EQ(caseOf([&] { remove(exe); }), Case::unexpectedInstallLocation) << exe.toStdString();
    }
    EXPECT_EQ(readFile(agentPath()), QByteArray("not even a property list"));
    // "." and ".." segments are removed before the comparison.
    ::unlink(QFile::encodeName(agentPath()).constData());
    // Cleaning turns /opt/./brisvel-test/lib/../bin/brisvel into /opt/brisvel-test/bin/brisvel,
    // the expected path. The call then gets as far as the file, which was just deleted, so the
    // result is false instead of an exception.
    EXPECT_FALSE(verify(QStringLiteral("/opt/./brisvel-test/lib/../bin/brisvel")));
}

TEST_F(PreviewLaunchAgent, UnsafeDirectoriesAreRefused)
{
    // name labels a failure through SCOPED_TRACE, and prepare builds the situation in an empty
    // home. An ASSERT inside prepare returns from that lambda only.
    struct Setup {
        const char *name;
        std::function<void()> prepare;
    };
    const QString realDir = m_home.path(QStringLiteral("real-agents"));
    const std::vector<Setup> setups = {
        {"mode 0775",
         [&] {
             QDir().mkpath(agentsDir());
             ::chmod(QFile::encodeName(agentsDir()).constData(), 0775);
         }},
        {"mode 0757",
         [&] {
             QDir().mkpath(agentsDir());
             ::chmod(QFile::encodeName(agentsDir()).constData(), 0757);
         }},
        {"other owner",
         [&] {
             QDir().mkpath(agentsDir());
             ::chmod(QFile::encodeName(agentsDir()).constData(), 0755);
             // Giving a folder to another user needs root or an equal capability, so the test must
             // run with it. The group value -1 leaves the group unchanged.
             ASSERT_EQ(::chown(QFile::encodeName(agentsDir()).constData(), nobodyUid, static_cast<gid_t>(-1)),
                       0);
         }},
        {"symbolic link to a good directory",
         [&] {
             // The target has mode 0755 and the right owner, so only the link can be the cause of
             // the refusal.
             QDir().mkpath(realDir);
             ::chmod(QFile::encodeName(realDir).constData(), 0755);
             QDir().mkpath(m_home.path(QStringLiteral("Library")));
             ASSERT_EQ(::symlink(QFile::encodeName(realDir).constData(),
                                 QFile::encodeName(agentsDir()).constData()),
                       0);
         }},
        {"a regular file", [&] { writeFile(agentsDir(), "x"); }},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.name);
        resetHome();
        setup.prepare();
        // lstat describes the link and not its target, so replacing the link with a real folder
        // would change the mode compared below.
        const struct stat before = lstatOf(agentsDir());
        // install() must refuse the folder and not repair it, so the mode and owner have to stay
        // as prepared.
        EXPECT_EQ(caseOf([&] { install(); }), Case::unsafeLaunchAgentsDirectory);
        EXPECT_EQ(caseOf([&] { las::verifyLaunchAgentsDirectory(agentsDir()); }),
                  Case::unsafeLaunchAgentsDirectory);
        const struct stat after = lstatOf(agentsDir());
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_FALSE(existsNoFollow(agentPath()));
        // In the link case a write through the link would land in realDir.
        EXPECT_FALSE(existsNoFollow(realDir + QLatin1String("/com.zelgrove.Brisvel.login.plist")));
    }
    // This function refuses a missing folder, whereas install() creates one.
    EXPECT_EQ(caseOf([&] { las::verifyLaunchAgentsDirectory(m_home.path(QStringLiteral("missing"))); }),
              Case::unsafeLaunchAgentsDirectory);
}

TEST_F(PreviewLaunchAgent, UnsafeFilesAreRefusedAndLeftUntouched)
{
    // expected follows the kind of defect: a link, a folder or a second hard link gives
    // unsafeLaunchAgentFile, a wrong mode or owner unsafeLaunchAgentMetadata, and a wrong size or
    // wrong entries unsafeLaunchAgentContent.
    struct Setup {
        const char *name;
        std::function<void()> prepare;
        Case expected;
    };
    const QString target = m_home.path(QStringLiteral("elsewhere.plist"));
    const std::vector<Setup> setups = {
        {"symbolic link to an exact agent file",
         [&] {
             // The target has exact content, so reading through the link would find nothing wrong
             // with it.
             writeFile(target, exactAgent());
             QDir().mkpath(agentsDir());
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(agentPath()).constData()),
                 0);
         },
         Case::unsafeLaunchAgentFile},
        {"directory", [&] { QDir().mkpath(agentPath()); }, Case::unsafeLaunchAgentFile},
        {"two hard links",
         [&] {
             // A hard link is a second name for the same inode. agentPath() is still a regular
             // file with exact content, and only its link count of 2 gives it away.
             writeAgent(exactAgent());
             ASSERT_EQ(
                 ::link(QFile::encodeName(agentPath()).constData(), QFile::encodeName(target).constData()),
                 0);
         },
         Case::unsafeLaunchAgentFile},
        {"mode 0600", [&] { writeAgent(exactAgent(), 0600); }, Case::unsafeLaunchAgentMetadata},
        {"mode 0664", [&] { writeAgent(exactAgent(), 0664); }, Case::unsafeLaunchAgentMetadata},
        {"other owner",
         [&] {
             writeAgent(exactAgent());
             ASSERT_EQ(::chown(QFile::encodeName(agentPath()).constData(), nobodyUid, static_cast<gid_t>(-1)),
                       0);
         },
         Case::unsafeLaunchAgentMetadata},
        {"4097 bytes", [&] { writeAgent(exactAgentOfSize(4097)); }, Case::unsafeLaunchAgentContent},
        {"KeepAlive added",
         [&] {
             // The three required entries are right here; one extra key is enough for a refusal.
             writeAgent(
                 agentXml(labelEntry + argumentsEntry + runAtLoadEntry + "<key>KeepAlive</key><true/>"));
         },
         Case::unsafeLaunchAgentContent},
        {"KeepAlive instead of RunAtLoad",
         [&] { writeAgent(agentXml(labelEntry + argumentsEntry + "<key>KeepAlive</key><true/>")); },
         Case::unsafeLaunchAgentContent},
        {"two program arguments",
         [&] {
             // The first argument is the right program, yet the array must hold just that one
             // string.
             writeAgent(
                 agentXml(labelEntry +
                          "<key>ProgramArguments</key><array><string>/opt/brisvel-test/bin/brisvel</string>"
                          "<string>--open-window</string></array>" +
                          runAtLoadEntry));
         },
         Case::unsafeLaunchAgentContent},
        {"RunAtLoad false",
         [&] { writeAgent(agentXml(labelEntry + argumentsEntry + "<key>RunAtLoad</key><false/>")); },
         Case::unsafeLaunchAgentContent},
        {"RunAtLoad as a string",
         [&] {
             // The value has to be a boolean; the text "true" does not count.
             writeAgent(agentXml(labelEntry + argumentsEntry + "<key>RunAtLoad</key><string>true</string>"));
         },
         Case::unsafeLaunchAgentContent},
        {"another label",
         [&] {
             writeAgent(agentXml("<key>Label</key><string>com.zelgrove.Brisvel</string>" + argumentsEntry +
                                 runAtLoadEntry));
         },
         Case::unsafeLaunchAgentContent},
        {"another program",
         [&] {
             writeAgent(agentXml(labelEntry +
                                 "<key>ProgramArguments</key><array><string>/bin/sh</string></array>" +
                                 runAtLoadEntry));
         },
         Case::unsafeLaunchAgentContent},
        {"Program key instead of ProgramArguments",
         [&] {
             // launchd also understands Program, but the check accepts the path only in
             // ProgramArguments.
             writeAgent(agentXml(labelEntry +
                                 "<key>Program</key><string>/opt/brisvel-test/bin/brisvel</string>" +
                                 runAtLoadEntry));
         },
         Case::unsafeLaunchAgentContent},
        {"root is an array",
         [&] { writeAgent("<plist version=\"1.0\"><array><string>x</string></array></plist>"); },
         Case::unsafeLaunchAgentContent},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.name);
        resetHome();
        setup.prepare();
        // The state is recorded between prepare() and the three calls, so a later difference comes
        // from the service.
        const struct stat before = lstatOf(agentPath());
        const std::optional<QByteArray> content = readFile(agentPath());
        const std::optional<QByteArray> targetContent = readFile(target);
        EXPECT_EQ(caseOf([&] { (void)verify(); }), setup.expected);
        EXPECT_EQ(caseOf([&] { install(); }), setup.expected);
        EXPECT_EQ(caseOf([&] { remove(); }), setup.expected);
        const struct stat after = lstatOf(agentPath());
        // Replacing the file would give a new inode, while rewriting it in place keeps the inode
        // but touches the modification time, so both are compared.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        EXPECT_EQ(readFile(agentPath()), content);
        EXPECT_EQ(readFile(target), targetContent); // nor what a link points to
    }
}

TEST_F(PreviewLaunchAgent, SizeAloneRefusesOnlyAbove4096Bytes)
{
    // The two files differ by a single filler character, 4096 bytes against 4097, so the limit
    // itself is still allowed.
    writeAgent(exactAgentOfSize(4096));
    EXPECT_TRUE(verify());
    writeAgent(exactAgentOfSize(4097));
    EXPECT_EQ(caseOf([&] { (void)verify(); }), Case::unsafeLaunchAgentContent);
}

TEST_F(PreviewLaunchAgent, ANonPropertyListFailsWithTheParsersErrorNotALaunchAtLoginError)
{
    // Mode and size are acceptable here, so checking reaches the parser. An empty file is a parse
    // failure too and is not treated like a missing one.
    for (const QByteArray &content : {QByteArray("[Desktop Entry]\nExec=/bin/sh\n"), QByteArray()}) {
        resetHome();
        writeAgent(content);
        try {
            (void)verify();
            FAIL() << "expected an error";
        } catch (const LaunchAtLoginError &) {
            FAIL() << "a parse failure is not a LaunchAtLoginError";
        } catch (const SystemError &error) {
            EXPECT_EQ(error.text(), QStringLiteral("The Preview startup file is not a valid property list."));
        }
        // install() examines the old file before writing, so one that it cannot parse stays as it
        // was.
        EXPECT_THROW(install(), SystemError);
        EXPECT_EQ(readFile(agentPath()), content);
    }
}

TEST_F(PreviewLaunchAgent, ReinstallOverTheExactFileRewritesIt)
{
    writeAgent(exactAgent()); // hand-written form, so the rewrite is visible
    const ino_t before = lstatOf(agentPath()).st_ino;
    install();
    // A new inode shows that install() puts a new file in place of the old one instead of writing
    // into it.
    EXPECT_NE(lstatOf(agentPath()).st_ino, before);
    EXPECT_NE(readFile(agentPath()), exactAgent());
    EXPECT_TRUE(verify());
}

TEST_F(PreviewLaunchAgent, RemoveDeletesOnlyTheExactFile)
{
    remove(); // nothing there: nothing happens
    EXPECT_FALSE(existsNoFollow(agentsDir()));

    install();
    remove();
    EXPECT_FALSE(existsNoFollow(agentPath()));
    // The folder stays, since other programs keep their agents there too.
    EXPECT_TRUE(existsNoFollow(agentsDir()));
    remove();
}

TEST_F(PreviewLaunchAgent, MetadataThatCannotBeReadIsReportedAsSuch)
{
    // With a regular file as "Library", lstat of the agent path fails with ENOTDIR and not ENOENT.
    // That does not mean "no agent installed", so it is an error and not false.
    writeFile(m_home.path(QStringLiteral("Library")), "a file where a directory belongs");
    EXPECT_EQ(caseOf([&] { (void)las::launchAgentMetadata(agentPath()); }), Case::metadataUnavailable);
    EXPECT_EQ(caseOf([&] { (void)verify(); }), Case::metadataUnavailable);
    EXPECT_EQ(caseOf([&] { install(); }), Case::metadataUnavailable);
    // A path that is simply missing gives an empty optional and no exception.
    EXPECT_FALSE(las::launchAgentMetadata(m_home.path(QStringLiteral("nothing-here"))));
    const std::optional<FileMetadata> metadata =
        las::launchAgentMetadata(m_home.path(QStringLiteral("Library")));
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(metadata->isRegularFile());
    EXPECT_EQ(metadata->linkCount, 1U);
    EXPECT_EQ(metadata->owner, ::getuid());
}

TEST_F(PreviewLaunchAgent, FailedDirectoryCreationPassesTheSystemErrorThrough)
{
    // A dangling symbolic link where "Library" belongs: lstat sees the link, creation through it fails.
    ASSERT_EQ(::symlink("/nonexistent/target",
                        QFile::encodeName(m_home.path(QStringLiteral("Library"))).constData()),
              0);
    try {
        install();
        FAIL() << "expected SystemError";
    } catch (const LaunchAtLoginError &error) {
        FAIL() << error.what();
    } catch (const SystemError &) {
    }
    EXPECT_FALSE(existsNoFollow(QStringLiteral("/nonexistent")));
}

TEST_F(PreviewLaunchAgent, LaunchctlRunsWithTheGivenArguments)
{
    las::runLaunchctl({QStringLiteral("print"), las::serviceTarget(m_config)}, m_config);
    m_launchctl.setExitStatus(QStringLiteral("bootout"), 3);
    EXPECT_EQ(caseOf([&] {
                  las::runLaunchctl({QStringLiteral("bootout"), QStringLiteral("gui/0/x y")}, m_config);
              }),
              Case::launchctlFailed);
    const std::vector<QStringList> calls = m_launchctl.calls();
    // The failed call is recorded as well. This is an ASSERT because the indexes below need both
    // entries.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("print"), las::serviceTarget(m_config)}));
    // The argument with a space comes back as one element, so the list is not joined and split
    // again on the way.
    EXPECT_EQ(calls[1], (QStringList{QStringLiteral("bootout"), QStringLiteral("gui/0/x y")}));
}

TEST_F(PreviewLaunchAgent, JobIsLoadedFollowsTheExitStatusOfPrint)
{
    EXPECT_TRUE(las::previewJobIsLoaded(m_config));
    m_launchctl.setExitStatus(QStringLiteral("print"), 113);
    // A non-zero status of print is an answer here, whereas runLaunchctl() reports a non-zero
    // status as launchctlFailed.
    EXPECT_FALSE(las::previewJobIsLoaded(m_config));
    EXPECT_EQ(m_launchctl.calls().back(),
              (QStringList{QStringLiteral("print"), las::serviceTarget(m_config)}));
}

TEST_F(PreviewLaunchAgent, MissingLaunchctlMeansNotLoadedWithoutAnError)
{
    m_config.launchctlProgram = m_home.path(QStringLiteral("no/launchctl"));
    // The program cannot be started in either call: previewJobIsLoaded() turns that into false,
    // while runLaunchctl() lets the SystemError out.
    EXPECT_FALSE(las::previewJobIsLoaded(m_config));
    EXPECT_THROW(las::runLaunchctl({QStringLiteral("print")}, m_config), SystemError);
}
