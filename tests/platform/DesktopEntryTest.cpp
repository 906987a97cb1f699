#include "DesktopEntry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(entry->executableName(), QStringLiteral("player"));
    EXPECT_TRUE(entry->isVisibleApplication());
}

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
    EXPECT_EQ(DesktopEntry::unescapeValue(QStringLiteral(R"(a\sb\tc\nd\re\\f\;g)")),
              QStringLiteral("a b\tc\nd\re\\f\\;g"));
    EXPECT_EQ(DesktopEntry::unescapeValue(QStringLiteral("trailing\\")), QStringLiteral("trailing\\"));
    const auto entry = DesktopEntry::parse("[Desktop Entry]\nName=My\\sPlayer\n");
    EXPECT_EQ(entry->name, QStringLiteral("My Player"));
}

TEST(DesktopEntryTest, ExecIsSplitWithQuotesAndFieldCodes)
{
    struct Case {
        QString exec;
        std::optional<QStringList> arguments;
    };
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

TEST(DesktopEntryTest, BinaryGarbageNeverCrashes)
{
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i) {
        garbage.append(static_cast<char>((i * 7919) % 256));
    }
    static_cast<void>(DesktopEntry::parse(garbage));
    static_cast<void>(DesktopEntry::parse("[Desktop Entry]\n" + garbage));
    static_cast<void>(DesktopEntry::splitExec(QString::fromUtf8(garbage)));
    SUCCEED();
}

} // namespace
