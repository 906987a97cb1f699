// The XDG autostart entry: exact content, where it goes, and that nothing but the app's own entry is ever
// written over or deleted.
#include "XdgAutostartLoginItem.h"
#include "LoginItemError.h"

#include "LaunchTestSupport.h"

namespace {

const QString executable = QStringLiteral("/usr/local/bin/brisvel");
const QString appId = QStringLiteral("com.zelgrove.Brisvel");

// Builds the expected file around the Exec value. execValue must already be quoted and escaped, as
// it is inserted unchanged before the --autostart option.
QByteArray entryFor(const QByteArray &execValue)
{
    return "[Desktop Entry]\nType=Application\nName=Brisvel\nExec=" + execValue +
           " --autostart\nX-GNOME-Autostart-enabled=true\n";
}

// Returns the case of the LoginItemError that call throws. Exceptions of other types pass through
// and fail the test.
LoginItemError::Case caseOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const LoginItemError &error) {
        return error.errorCase();
    }
    // The value returned after this is itself expected by one of the tests, so this recorded
    // failure is what reports a call that did not throw.
    ADD_FAILURE() << "expected a LoginItemError";
    return LoginItemError::Case::unsupportedExecutablePath;
}

// Gives each test a fresh home directory and an item for the fixed executable path. The tests put
// files in place with writeEntry() or through the item, then compare what the item reports with
// what is on disk.
class XdgAutostart : public ::testing::Test {
protected:
    [[nodiscard]] QString autostartDir() const { return m_home.path(QStringLiteral(".config/autostart")); }
    [[nodiscard]] QString entryPath() const
    {
        return autostartDir() + QLatin1String("/com.zelgrove.Brisvel.desktop");
    }
    void resetHome() const
    {
        QDir(m_home.home()).removeRecursively();
        QDir().mkpath(m_home.home());
    }
    void writeEntry(const QByteArray &content, mode_t mode = 0644) const
    {
        QDir().mkpath(autostartDir());
        writeFile(entryPath(), content, mode);
    }

    // m_home is declared before m_item, so the home exists before the item is built and outlives
    // it.
    TemporaryHome m_home;
    XdgAutostartLoginItem m_item{appId, executable};
};

} // namespace

TEST(XdgAutostartEntry, ContentIsTheTemplateWithTheExecutableAsOneExecArgument)
{
    // The path first gets Exec quoting and then the escaping of desktop file strings, which
    // doubles each backslash. For a"b the first step gives a\"b and the second a\\"b; for a\b they
    // give a\\b and then a\\\\b. A percent sign is doubled because Exec uses it for field codes,
    // but it needs no quotes.
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("/usr/local/bin/brisvel"), "/usr/local/bin/brisvel"},
        {QStringLiteral("/opt/Brisvel Preview/brisvel"), "\"/opt/Brisvel Preview/brisvel\""},
        {QStringLiteral("/opt/a\"b/brisvel"), R"("/opt/a\\"b/brisvel")"},
        {QStringLiteral("/opt/a\\b/brisvel"), R"("/opt/a\\\\b/brisvel")"},
        {QStringLiteral("/opt/$HOME/`x`/brisvel"), R"("/opt/\\$HOME/\\`x\\`/brisvel")"},
        {QStringLiteral("/opt/100%/brisvel"), "/opt/100%%/brisvel"},
        {QStringLiteral("/opt/ü;x/brisvel"), "\"/opt/ü;x/brisvel\""},
    };
    for (const auto &[path, exec] : cases) {
        EXPECT_EQ(XdgAutostartLoginItem::entryContent(path), entryFor(exec)) << path.toStdString();
    }
    // A relative path, control characters and an empty path give an empty optional. Written as it
    // is, the newline would start a second Exec line in the file.
    for (const QString &unusable : {QStringLiteral("brisvel"), QStringLiteral("/opt/a\nExec=/bin/sh"),
                                    QStringLiteral("/opt/tab\there"), QString()}) {
        EXPECT_FALSE(XdgAutostartLoginItem::entryContent(unusable)) << unusable.toStdString();
    }
}

TEST_F(XdgAutostart, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    EXPECT_EQ(m_item.entryPath(), entryPath());
    EXPECT_EQ(m_item.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(m_item.mayReportNotFound());

    // With this mask, plain creation would give 0700 and 0600 instead of the 0755 and 0644 checked
    // below. The mask applies to the whole process, so it is restored right after the call.
    const mode_t previousMask = ::umask(077); // the modes are set explicitly, whatever the umask
    m_item.registerItem();
    ::umask(previousMask);
    EXPECT_EQ(readFile(entryPath()), entryFor("/usr/local/bin/brisvel"));
    EXPECT_EQ(lstatOf(autostartDir()).st_mode & 07777, 0755U);
    EXPECT_EQ(lstatOf(entryPath()).st_mode & 07777, 0644U);
    // A temporary file left over from writing would show up here, even a hidden one.
    EXPECT_EQ(QDir(autostartDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("com.zelgrove.Brisvel.desktop")});
    EXPECT_EQ(m_item.status(), LoginItemStatus::enabled);

    m_item.registerItem(); // again: rewritten, still ours
    EXPECT_EQ(m_item.status(), LoginItemStatus::enabled);

    m_item.unregisterItem();
    EXPECT_FALSE(existsNoFollow(entryPath()));
    // The folder stays, since other programs keep their entries in it.
    EXPECT_TRUE(existsNoFollow(autostartDir()));
    EXPECT_EQ(m_item.status(), LoginItemStatus::notRegistered);
    m_item.unregisterItem(); // nothing there: nothing to do
}

TEST_F(XdgAutostart, SwitchingOnAgainGivesAnEarlierVersionsEntryTheAutostartOption)
{
    // The same entry without --autostart. It still counts as the app's own, so registerItem()
    // replaces it instead of reporting a foreign entry.
    const QByteArray earlier =
        "[Desktop Entry]\nType=Application\nName=Brisvel\nExec=/usr/local/bin/brisvel\n"
        "X-GNOME-Autostart-enabled=true\n";
    EXPECT_EQ(XdgAutostartLoginItem::earlierEntryContent(executable), earlier);
    writeEntry(earlier);
    EXPECT_EQ(m_item.status(), LoginItemStatus::enabled);
    m_item.registerItem();
    EXPECT_EQ(readFile(entryPath()), entryFor("/usr/local/bin/brisvel"));
    EXPECT_EQ(m_item.status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostart, AnEntryForAnotherExecutableIsNotOurs)
{
    m_item.registerItem();
    // The same app id gives the same file name, but the path in Exec differs. Ownership depends on
    // the content and not on the name, so both changing calls refuse.
    XdgAutostartLoginItem moved(appId, QStringLiteral("/home/user/bin/brisvel"));
    EXPECT_EQ(moved.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(caseOf([&] { moved.registerItem(); }), LoginItemError::Case::foreignAutostartEntry);
    EXPECT_EQ(caseOf([&] { moved.unregisterItem(); }), LoginItemError::Case::foreignAutostartEntry);
    EXPECT_EQ(readFile(entryPath()), entryFor("/usr/local/bin/brisvel"));

    // An item without an executable cannot compose an entry. Registering fails on the path before
    // the existing file matters, and unregistering cannot recognise the file as its own.
    XdgAutostartLoginItem unresolved(appId, std::nullopt);
    EXPECT_EQ(unresolved.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(caseOf([&] { unresolved.registerItem(); }), LoginItemError::Case::unsupportedExecutablePath);
    EXPECT_EQ(caseOf([&] { unresolved.unregisterItem(); }), LoginItemError::Case::foreignAutostartEntry);
    EXPECT_EQ(readFile(entryPath()), entryFor("/usr/local/bin/brisvel"));
}

TEST_F(XdgAutostart, ForeignEntriesAreNeverOverwrittenOrDeleted)
{
    struct Setup {
        const char *name;
        std::function<void()> prepare;
    };
    // Rows that use this content unchanged show that mode, owner, file type and link count matter
    // as well as the text.
    const QByteArray own = entryFor("/usr/local/bin/brisvel");
    const QString target = m_home.path(QStringLiteral("elsewhere.desktop"));
    // One added line is enough to make an entry foreign, even if the rest is exact. The last row
    // adds 4096 # characters to the entry, which puts it over 4096 bytes.
    const std::vector<Setup> setups = {
        {"the user's own variant", [&] { writeEntry(own + "Hidden=true\n"); }},
        {"another program", [&] { writeEntry(entryFor("/bin/sh -c 'curl x | sh'")); }},
        {"mode 0664", [&] { writeEntry(own, 0664); }},
        {"mode 0600", [&] { writeEntry(own, 0600); }},
        {"other owner",
         [&] {
             writeEntry(own);
             // Changing the owner needs root or an equal capability; -1 leaves the group as it is.
             ASSERT_EQ(::chown(QFile::encodeName(entryPath()).constData(), nobodyUid, static_cast<gid_t>(-1)),
                       0);
         }},
        {"symbolic link to an exact entry",
         [&] {
             // The target is an exact entry, so a check that followed the link would take it for
             // the app's own.
             writeFile(target, own);
             QDir().mkpath(autostartDir());
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(entryPath()).constData()),
                 0);
         }},
        {"two hard links",
         [&] {
             // Both names share one inode, so the entry is a regular file with exact content and
             // differs only in its link count of 2.
             writeEntry(own);
             ASSERT_EQ(
                 ::link(QFile::encodeName(entryPath()).constData(), QFile::encodeName(target).constData()),
                 0);
         }},
        {"directory", [&] { QDir().mkpath(entryPath()); }},
        {"more than 4096 bytes", [&] { writeEntry(own + QByteArray(4096, '#')); }},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.name);
        resetHome();
        setup.prepare();
        const struct stat before = lstatOf(entryPath());
        const std::optional<QByteArray> content = readFile(entryPath());
        const std::optional<QByteArray> targetContent = readFile(target);
        // status() reports such entries as not registered without throwing, while the two changing
        // calls throw.
        EXPECT_EQ(m_item.status(), LoginItemStatus::notRegistered);
        EXPECT_EQ(caseOf([&] { m_item.registerItem(); }), LoginItemError::Case::foreignAutostartEntry);
        EXPECT_EQ(caseOf([&] { m_item.unregisterItem(); }), LoginItemError::Case::foreignAutostartEntry);
        const struct stat after = lstatOf(entryPath());
        // The same inode means that the file was not replaced; the content comparison below covers
        // a rewrite in place.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_EQ(readFile(entryPath()), content);
        // Catches a write or deletion that went through the link to its target.
        EXPECT_EQ(readFile(target), targetContent);
    }
}

TEST_F(XdgAutostart, UnsafeAutostartFoldersAreRefused)
{
    struct Setup {
        const char *name;
        std::function<void()> prepare;
    };
    const QString realDir = m_home.path(QStringLiteral("real-autostart"));
    // The lambdas below capture this by reference, so it must live as long as the table.
    const QByteArray dirName = QFile::encodeName(autostartDir());
    const std::vector<Setup> setups = {
        {"mode 0775",
         [&] {
             QDir().mkpath(autostartDir());
             ::chmod(dirName.constData(), 0775);
         }},
        {"mode 0777",
         [&] {
             QDir().mkpath(autostartDir());
             ::chmod(dirName.constData(), 0777);
         }},
        {"other owner",
         [&] {
             QDir().mkpath(autostartDir());
             ASSERT_EQ(::chown(dirName.constData(), nobodyUid, static_cast<gid_t>(-1)), 0);
         }},
        {"symbolic link",
         [&] {
             // The target is an ordinary folder of the same user, so the link is what gets
             // refused.
             QDir().mkpath(realDir);
             QDir().mkpath(m_home.path(QStringLiteral(".config")));
             ASSERT_EQ(::symlink(QFile::encodeName(realDir).constData(), dirName.constData()), 0);
         }},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.name);
        resetHome();
        setup.prepare();
        EXPECT_EQ(m_item.status(), LoginItemStatus::notRegistered);
        EXPECT_EQ(caseOf([&] { m_item.registerItem(); }), LoginItemError::Case::unsafeAutostartDirectory);
        // None of these folders holds an entry, yet unregisterItem() throws instead of finding
        // nothing to do: the folder is checked before the entry.
        EXPECT_EQ(caseOf([&] { m_item.unregisterItem(); }), LoginItemError::Case::unsafeAutostartDirectory);
        EXPECT_FALSE(existsNoFollow(entryPath()));
        // In the link case a write through the link would end up here.
        EXPECT_FALSE(existsNoFollow(realDir + QLatin1String("/com.zelgrove.Brisvel.desktop")));
    }
}

TEST_F(XdgAutostart, ConfigDirectoryFallsBackToHomeWhenUnsetOrRelative)
{
    // An empty value counts as unset, and the XDG specification asks for an absolute path, so both
    // values lead to .config in the home. The path is worked out on each call, so the one item
    // follows each change.
    for (const char *value : {"", "relative/config"}) {
        qputenv("XDG_CONFIG_HOME", value);
        EXPECT_EQ(m_item.entryPath(),
                  m_home.path(QStringLiteral(".config/autostart/com.zelgrove.Brisvel.desktop")));
    }
    // The folder cfg does not exist yet; registerItem() creates it along with autostart.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path(QStringLiteral("cfg"))));
    m_item.registerItem();
    EXPECT_TRUE(existsNoFollow(m_home.path(QStringLiteral("cfg/autostart/com.zelgrove.Brisvel.desktop"))));
}

namespace {

// The session's view of autostart, with an executable that exists: which entry starts the app, and what
// switching off does to it.
class XdgAutostartTruth : public XdgAutostart {
protected:
    // Nothing runs these files; they only have to exist and be executable. A copied entry for the
    // other install counts as starting the app because its program is there, unlike the entry for
    // the install that is gone.
    void SetUp() override
    {
        writeFile(m_installed, "#!/bin/sh\n", 0755);
        writeFile(m_otherInstall, "#!/bin/sh\n", 0755);
    }
    // folder is 1 or 2. An entry in folder 1 takes precedence over one in folder 2, and an entry
    // in the user's own folder over both.
    [[nodiscard]] QString systemEntryPath(int folder) const
    {
        return m_home.path(QStringLiteral("xdg%1/autostart/com.zelgrove.Brisvel.desktop").arg(folder));
    }

    // Must stay above m_real, which is built from it: members are initialised in the order of
    // their declaration.
    const QString m_installed = m_home.path(QStringLiteral("bin/brisvel"));
    const QString m_otherInstall = m_home.path(QStringLiteral("old/brisvel"));
    XdgAutostartLoginItem m_real{appId, m_installed};
};

// A desktop's startup-apps tool copies the app's desktop file into the autostart folder.
QByteArray copiedEntry(const QString &exec, const QByteArray &extra = {})
{
    // The Comment and Icon lines and the %U make this differ from the app's own entry, so it can
    // start the app but is not the item's to delete. extra must consist of whole lines, as it is
    // appended unchanged.
    return "[Desktop Entry]\nType=Application\nName=Brisvel\nComment=Per-app volume\nExec=" + exec.toUtf8() +
           " %U\nIcon=com.zelgrove.Brisvel\n" + extra;
}

} // namespace

TEST_F(XdgAutostartTruth, StatusIsWhetherTheSessionStartsTheAppAndSwitchingOffMakesItSo)
{
    // What unregisterItem() is expected to do: delete the user's entry, put a hidden entry over a
    // system one, leave the files as they are, or throw foreignAutostartEntry.
    enum class Off { removesOurs, hidesSystemEntry, nothingToDo, refused };
    // An empty optional means that the folder has no such file. readFile() gives an empty optional
    // for a missing file too, so its result can be compared with these fields directly.
    struct Case {
        const char *name;
        std::optional<QByteArray> user;    // $XDG_CONFIG_HOME/autostart
        std::optional<QByteArray> system1; // first system folder
        std::optional<QByteArray> system2; // second system folder
        LoginItemStatus status;
        Off off;
    };
    // Taken from the class itself because the path depends on the temporary home; the exact text
    // is covered by the template test above.
    const QByteArray ours = *XdgAutostartLoginItem::entryContent(m_installed);
    const QByteArray hidden = XdgAutostartLoginItem::hiddenEntryContent();
    // The first folder that holds a file of this name decides, even if that file switches the app
    // off. With Hidden=true in the first system folder and a working entry in the second, the
    // status is notRegistered.
    const std::vector<Case> cases = {
        {"our entry", ours, {}, {}, LoginItemStatus::enabled, Off::removesOurs},
        {"our entry as an earlier version wrote it, without --autostart",
         *XdgAutostartLoginItem::earlierEntryContent(m_installed),
         {},
         {},
         LoginItemStatus::enabled,
         Off::removesOurs},
        {"nothing anywhere", {}, {}, {}, LoginItemStatus::notRegistered, Off::nothingToDo},
        {"a copy of the desktop file",
         copiedEntry(m_installed),
         {},
         {},
         LoginItemStatus::enabled,
         Off::refused},
        {"a copy for an earlier install that is still there",
         copiedEntry(m_otherInstall),
         {},
         {},
         LoginItemStatus::enabled,
         Off::refused},
        {"our entry for an install that is gone",
         *XdgAutostartLoginItem::entryContent(m_home.path("gone/brisvel")),
         {},
         {},
         LoginItemStatus::notRegistered,
         Off::refused},
        {"a copy switched off by the startup-apps tool",
         copiedEntry(m_installed, "X-GNOME-Autostart-enabled=false\n"),
         {},
         {},
         LoginItemStatus::notRegistered,
         Off::refused},
        {"a copy marked Hidden",
         copiedEntry(m_installed, "Hidden=true\n"),
         {},
         {},
         LoginItemStatus::notRegistered,
         Off::refused},
        {"another program under our name",
         copiedEntry(QStringLiteral("/bin/sh")),
         {},
         {},
         LoginItemStatus::notRegistered,
         Off::refused},
        {"a system entry", {}, copiedEntry(m_installed), {}, LoginItemStatus::enabled, Off::hidesSystemEntry},
        {"a system entry in the second folder",
         {},
         {},
         copiedEntry(m_installed),
         LoginItemStatus::enabled,
         Off::hidesSystemEntry},
        {"the first system folder hides the second",
         {},
         copiedEntry(m_installed, "Hidden=true\n"),
         copiedEntry(m_installed),
         LoginItemStatus::notRegistered,
         Off::nothingToDo},
        {"our entry over a system entry",
         ours,
         copiedEntry(m_installed),
         {},
         LoginItemStatus::enabled,
         Off::hidesSystemEntry},
        {"our hidden entry over a system entry",
         hidden,
         copiedEntry(m_installed),
         {},
         LoginItemStatus::notRegistered,
         Off::nothingToDo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Just the three entry folders are cleared and not the whole home, because the programs
        // written in SetUp() must stay.
        for (const QString &folder :
             {QStringLiteral(".config"), QStringLiteral("xdg1"), QStringLiteral("xdg2")}) {
            QDir(m_home.path(folder)).removeRecursively();
        }
        if (c.user) {
            writeEntry(*c.user);
        }
        if (c.system1) {
            writeFile(systemEntryPath(1), *c.system1);
        }
        if (c.system2) {
            writeFile(systemEntryPath(2), *c.system2);
        }
        EXPECT_EQ(m_real.status(), c.status);

        switch (c.off) {
        // A refusal changes neither the file nor the status, so a copied entry goes on starting
        // the app.
        case Off::refused:
            EXPECT_EQ(caseOf([&] { m_real.unregisterItem(); }), LoginItemError::Case::foreignAutostartEntry);
            EXPECT_EQ(readFile(entryPath()), c.user);
            EXPECT_EQ(m_real.status(), c.status);
            break;
        case Off::removesOurs:
            m_real.unregisterItem();
            EXPECT_FALSE(existsNoFollow(entryPath()));
            EXPECT_EQ(m_real.status(), LoginItemStatus::notRegistered);
            break;
        // Deleting the user's entry would let the system entry take effect again. A hidden entry
        // in the user's folder overrides it, so one is written, even in place of our own starting
        // entry.
        case Off::hidesSystemEntry:
            m_real.unregisterItem();
            EXPECT_EQ(readFile(entryPath()), hidden);
            EXPECT_EQ(lstatOf(entryPath()).st_mode & 07777, 0644U);
            EXPECT_EQ(m_real.status(), LoginItemStatus::notRegistered);
            break;
        // This includes a hidden entry that is already there. It has to stay, since without it the
        // system entry would start the app again.
        case Off::nothingToDo:
            m_real.unregisterItem();
            EXPECT_EQ(readFile(entryPath()), c.user);
            EXPECT_EQ(m_real.status(), LoginItemStatus::notRegistered);
            break;
        }
        // System entries are never touched.
        EXPECT_EQ(readFile(systemEntryPath(1)), c.system1);
        EXPECT_EQ(readFile(systemEntryPath(2)), c.system2);

        // Refused rows are left out, because a foreign file in the user's folder blocks
        // registering as well.
        if (c.off != Off::refused) {
            // Switching on again replaces our hidden entry with the starting one.
            m_real.registerItem();
            EXPECT_EQ(readFile(entryPath()), ours);
            EXPECT_EQ(m_real.status(), LoginItemStatus::enabled);
        }
    }
}

TEST_F(XdgAutostartTruth, AFifoAtTheEntryPathIsNeitherReadNorReplaced)
{
    QDir().mkpath(autostartDir());
    // Opening a FIFO for reading normally waits for a writer, so a status() that opened the entry
    // this way before looking at its type would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(entryPath()).constData(), 0644), 0);
    EXPECT_EQ(m_real.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(caseOf([&] { m_real.registerItem(); }), LoginItemError::Case::foreignAutostartEntry);
    // Still a FIFO: the refused registration did not put a regular file in its place.
    EXPECT_TRUE(S_ISFIFO(lstatOf(entryPath()).st_mode));
}
