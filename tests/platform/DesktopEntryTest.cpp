/*
 * Checks how desktop entries are read, from raw text to the answers drawn from them. Parsing or
 * loading gives an optional entry; its fields then decide the program's name, whether a menu shows
 * it and whether it starts at login. Most tests walk a table of inputs, with a trace that names
 * the failing row. The tests share no state, but several expect /bin/sh to exist and sh to be
 * found by its bare name.
 */
#include "DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The action group repeats Name and Exec after the main group, so a parser that ignored group
// headers would end up with "New Window" and "other". The comment, the unknown key and the line
// without an equals sign must not spoil the rest.
TEST(DesktopEntryTest, ReadsTheKeysOfTheMainGroupOnly)
{
    const auto entry = DesktopEntry::parse(R"(# comment
[Desktop Entry]
Type=Application
Name=Player
Icon=org.example.Player
Exec=/usr/bin/player --new-window %U
TryExec=/bin/sh
StartupWMClass=player-main
NoDisplay=false
Hidden=false
Unknown=ignored
no equals sign here

[Desktop Action New]
Name=New Window
Exec=/usr/bin/other
)");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->type, QStringLiteral("Application"));
    EXPECT_EQ(entry->name, QStringLiteral("Player"));
    EXPECT_EQ(entry->icon, QStringLiteral("org.example.Player"));
    EXPECT_EQ(entry->exec, QStringLiteral("/usr/bin/player --new-window %U"));
    EXPECT_EQ(entry->startupWMClass, QStringLiteral("player-main"));
    // Taken from Exec: the folder and the arguments are dropped.
    EXPECT_EQ(entry->executableName(), QStringLiteral("player"));
    EXPECT_TRUE(entry->isVisibleApplication());
}

// Keys before any group, a foreign group, empty text and a file that can't be opened all give no
// entry, rather than an entry with empty fields.
TEST(DesktopEntryTest, WithoutTheMainGroupThereIsNoEntry)
{
    EXPECT_FALSE(DesktopEntry::parse("Name=Loose\n").has_value());
    EXPECT_FALSE(DesktopEntry::parse("[Other Group]\nName=x\n").has_value());
    EXPECT_FALSE(DesktopEntry::parse("").has_value());
    EXPECT_FALSE(DesktopEntry::load(QStringLiteral("/nonexistent/x.desktop")).has_value());
}

TEST(DesktopEntryTest, NameTakesTheMostSpecificMatchingLocaleInAnyOrder)
{
    struct Case {
        QString locale;
        QString expected;
    };
    // The order defeats simple parsers: if the last match won, de_DE would get "Spieler", and if
    // the first won, de_AT would get "Player", as the plain Name stands before Name[de].
    const QByteArray text = "[Desktop Entry]\nName[sr@latin]=Latin\nName[de_DE]=Spieler DE\nName=Player\n"
                            "Name[de]=Spieler\nName[fr]=Lecteur\n";
    const Case cases[] = {
        {QStringLiteral("de_DE.UTF-8"), QStringLiteral("Spieler DE")},
        {QStringLiteral("de_AT.UTF-8"), QStringLiteral("Spieler")},
        {QStringLiteral("fr_FR"), QStringLiteral("Lecteur")},
        {QStringLiteral("sr_RS@latin"), QStringLiteral("Latin")},
        {QStringLiteral("it_IT"), QStringLiteral("Player")},
        {QStringLiteral("C"), QStringLiteral("Player")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.toStdString());
        const auto entry = DesktopEntry::parse(text, DesktopEntry::languagesFor(c.locale));
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, c.expected);
    }
}

// Most specific first: the encoding is dropped, and language with country comes before language
// with modifier. A bare language gives one candidate, without repeats, and POSIX none, which
// leaves the unlocalized Name.
TEST(DesktopEntryTest, LocaleCandidatesFollowTheMatchingRules)
{
    EXPECT_EQ(DesktopEntry::languagesFor(QStringLiteral("sr_RS.UTF-8@latin")),
              QStringList({QStringLiteral("sr_RS@latin"), QStringLiteral("sr_RS"), QStringLiteral("sr@latin"),
                           QStringLiteral("sr")}));
    EXPECT_EQ(DesktopEntry::languagesFor(QStringLiteral("de")), QStringList({QStringLiteral("de")}));
    EXPECT_TRUE(DesktopEntry::languagesFor(QStringLiteral("POSIX")).isEmpty());
}

TEST(DesktopEntryTest, ValueEscapesAreUndone)
{
    // The escapes for space, tab, newline, return and backslash are decoded, while an escaped
    // semicolon keeps its backslash. A lone backslash at the end also stays.
    EXPECT_EQ(DesktopEntry::unescapeValue(QStringLiteral(R"(a\sb\tc\nd\re\\f\;g)")),
              QStringLiteral("a b\tc\nd\re\\f\\;g"));
    EXPECT_EQ(DesktopEntry::unescapeValue(QStringLiteral("trailing\\")), QStringLiteral("trailing\\"));
    // Goes through parse to show that it undoes the escapes in Name itself.
    const auto entry = DesktopEntry::parse("[Desktop Entry]\nName=My\\sPlayer\n");
    EXPECT_EQ(entry->name, QStringLiteral("My Player"));
}

TEST(DesktopEntryTest, ExecIsSplitWithQuotesAndFieldCodes)
{
    struct Case {
        QString exec;
        // No value means that the line can't be split; an empty list means that it was split and
        // holds nothing.
        std::optional<QStringList> arguments;
    };
    // An argument that is only a field code disappears, but one inside a longer argument leaves
    // the rest, so --file=%f becomes "--file=". A doubled percent sign gives one. An empty pair of
    // quotes still counts as an argument, unlike an empty line.
    const Case cases[] = {
        {QStringLiteral("player %U"), QStringList{QStringLiteral("player")}},
        {QStringLiteral("player --file=%f -x"),
         QStringList{QStringLiteral("player"), QStringLiteral("--file="), QStringLiteral("-x")}},
        {QStringLiteral(R"("/opt/My App/run" "a \"quoted\" \$word" 100%%)"),
         QStringList{QStringLiteral("/opt/My App/run"), QStringLiteral(R"(a "quoted" $word)"),
                     QStringLiteral("100%")}},
        {QStringLiteral("  spaced   out  "), QStringList{QStringLiteral("spaced"), QStringLiteral("out")}},
        {QStringLiteral("app %i %c %k %F"), QStringList{QStringLiteral("app")}},
        {QStringLiteral("\"\""), QStringList{QString()}},
        {QStringLiteral("\"unbalanced"), std::nullopt},
        {QString(), QStringList{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exec.toStdString());
        EXPECT_EQ(DesktopEntry::splitExec(c.exec), c.arguments);
    }
}

// A leading env and its assignments are passed over, so the second row reaches /opt/app/bin/app
// and gives "app". With env alone, a broken quote or no Exec, the name is empty.
TEST(DesktopEntryTest, ExecutableNameSkipsEnvAndPaths)
{
    struct Case {
        const char *exec;
        const char *name;
    };
    const Case cases[] = {
        {"/usr/lib/firefox/firefox %u", "firefox"},
        {"env GDK_BACKEND=x11 FOO=1 /opt/app/bin/app --flag", "app"},
        {"\"/opt/My App/run\"", "run"},
        {"env", ""},
        {"\"broken", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exec);
        // Only exec is set, without parse, so the row's text reaches the splitting as it stands.
        DesktopEntry entry;
        entry.exec = QString::fromUtf8(c.exec);
        EXPECT_EQ(entry.executableName(), QString::fromUtf8(c.name));
    }
}

TEST(DesktopEntryTest, OnlyShownApplicationsAreVisible)
{
    struct Case {
        const char *text;
        bool visible;
    };
    // The type must be Application, and a missing type counts as not shown. TryExec may be a path
    // or a bare name to be looked up; either hides the entry if no such program is found.
    const Case cases[] = {
        {"Type=Application\n", true},
        {"Type=Link\n", false},
        {"", false},
        {"Type=Application\nNoDisplay=true\n", false},
        {"Type=Application\nHidden=true\n", false},
        {"Type=Application\nTryExec=/bin/sh\n", true},
        {"Type=Application\nTryExec=sh\n", true},
        {"Type=Application\nTryExec=/nonexistent/program\n", false},
        {"Type=Application\nTryExec=no-such-program-brisvel\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto entry = DesktopEntry::parse(QByteArray("[Desktop Entry]\nName=x\n") + c.text);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->isVisibleApplication(), c.visible);
    }
}

// Differs from menu visibility in two ways: NoDisplay doesn't matter, and Exec must name a program
// that can be found. For "env A=1 /bin/sh" that is /bin/sh, not env.
TEST(DesktopEntryTest, StartsAtLoginAsAnAutostartFolderReadsIt)
{
    struct Case {
        const char *text;
        bool starts;
    };
    const Case cases[] = {
        {"Type=Application\nExec=/bin/sh -c true\n", true},
        {"Type=Application\nExec=sh\n", true},
        {"Type=Application\nExec=env A=1 /bin/sh\n", true},
        {"Type=Application\nExec=/bin/sh\nNoDisplay=true\n", true}, // menus only
        {"Type=Application\nExec=/bin/sh\nX-GNOME-Autostart-enabled=true\n", true},
        {"Type=Application\nExec=/bin/sh\nX-GNOME-Autostart-enabled=false\n", false},
        {"Type=Application\nExec=/bin/sh\nHidden=true\n", false},
        {"Type=Link\nExec=/bin/sh\n", false},
        {"Type=Application\n", false},
        {"Type=Application\nExec=/nonexistent/brisvel\n", false},
        {"Type=Application\nExec=/bin/sh\nTryExec=/nonexistent/program\n", false},
        {"Type=Application\nExec=\"/bin/sh\n", false}, // unbalanced quote
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto entry = DesktopEntry::parse(QByteArray("[Desktop Entry]\nName=x\n") + c.text);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->startsAtLogin(), c.starts);
    }
}

TEST(DesktopEntryTest, OnlyRegularFilesAreLoaded)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.desktop"));
    // Opening a FIFO for reading normally blocks until a writer comes, so a load that didn't check
    // the file type would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    EXPECT_FALSE(DesktopEntry::load(fifo).has_value()); // returns instead of waiting for a writer
    const QString folder = dir.filePath(QStringLiteral("folder.desktop"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(DesktopEntry::load(folder).has_value());
    const QString regular = dir.filePath(QStringLiteral("regular.desktop"));
    QFile file(regular);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Fine\n");
    file.close();
    // A symbolic link to a regular file still loads: the type that counts is the target's.
    ASSERT_TRUE(QFile::link(regular, dir.filePath(QStringLiteral("link.desktop"))));
    EXPECT_EQ(DesktopEntry::load(dir.filePath(QStringLiteral("link.desktop")))->name, QStringLiteral("Fine"));
}

TEST(DesktopEntryTest, BinaryGarbageNeverCrashes)
{
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i) {
        // 7919 is odd, so every run of 256 steps yields each byte value once, zero bytes included;
        // 4096 bytes hold 16 such runs. The data is the same on every run, so a failure can be
        // repeated.
        garbage.append(static_cast<char>((i * 7919) % 256));
    }
    static_cast<void>(DesktopEntry::parse(garbage));
    // With the header in front, the garbage is read as lines of the main group instead of standing
    // outside any group.
    static_cast<void>(DesktopEntry::parse("[Desktop Entry]\n" + garbage));
    static_cast<void>(DesktopEntry::splitExec(QString::fromUtf8(garbage)));
    SUCCEED();
}

} // namespace
