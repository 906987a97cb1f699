/*
 * Checks how lines naming the program's own nodes are taken out of WirePlumber's state files. A
 * table of texts drives withoutOwnNodeLines first, without touching a disk. The later tests work
 * on real files in a temporary folder that is new for each test: one pass of removeOwnNodeLines,
 * the files it must refuse, a replacement that loses a race, and a guard that cleans after later
 * rewrites. Expected file contents come from paired "before" and "after" fixtures with the same
 * file name.
 */
#include "EventLoopWait.h"
#include "FileOperations.h"
#include "RegistryFixture.h"
#include "UserDirectories.h"
#include "WirePlumberStateCleanup.h"
#include "WirePlumberStateGuard.h"
#include "WirePlumberStateText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The closing dot is part of each prefix: it is what keeps "brisvel.tapx" from counting as a tap.
const QList<QByteArray> kPrefixes = {"brisvel.tap.", "brisvel.hold.", "brisvel.out."};

QByteArray fixture(const QString &which, const QString &name)
{
    // EXPECT rather than ASSERT, because gtest's fatal checks only compile in functions returning
    // void. An unreadable fixture fails the test here and then yields empty bytes.
    QFile file(QStringLiteral(BRISVEL_WIREPLUMBER_FIXTURES "/") + which + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

struct TextCase {
    const char *what;
    // A literal converted to QByteArray ends at its first NUL, so the NUL case passes its length:
    // 4 bytes of group line, 2 of "K=", 13 of node name, the NUL and the newline make 21.
    QByteArray before;
    QByteArray after; // empty: left alone (none)
    // A negative count marks a text that must be refused as a whole, and the loop then ignores the
    // expected text. The empty-file case shows why the count decides: its expected text is empty
    // too, yet it must succeed with 0 removed.
    int removed;
};

// Each case a shape WirePlumber writes, or one it does not (which is left alone).
const TextCase kTextCases[] = {
    {"nothing of ours: unchanged", "[s]\nA:media.name:x={}\n", "[s]\nA:media.name:x={}\n", 0},
    {"a key naming a tap goes", "[s]\nA:media.name:brisvel.tap.u={}\nB=1\n", "[s]\nB=1\n", 1},
    {"a value naming a hold sink goes (0.4 target)", "[s]\nO:application.name:mpv:target=brisvel.hold.7.1\n",
     "[s]\n", 1},
    {"a foreign line that mentions us inside is kept", "[s]\nO:app={\"target\":\"brisvel.tap.u\"}\n",
     "[s]\nO:app={\"target\":\"brisvel.tap.u\"}\n", 0},
    {"similar names are not ours", "[s]\nA:media.name:brisvel-tap.u=1\nB=brisvel.tapx\n",
     "[s]\nA:media.name:brisvel-tap.u=1\nB=brisvel.tapx\n", 0},
    {"comments, blanks and CRLF kept byte for byte", "# c\r\n\r\n[s]\r\nK=brisvel.tap.u\r\nL = v \r\n",
     "# c\r\n\r\n[s]\r\nL = v \r\n", 1},
    {"no final newline", "[s]\nL=v\nK=brisvel.tap.u", "[s]\nL=v\n", 1},
    {"spaces around '=' as GLib allows", "[s]\nK = brisvel.tap.u\n", "[s]\n", 1},
    {"defaults move up over a gap",
     "[d]\ndefault.configured.audio.sink=a\ndefault.configured.audio.sink.0=brisvel.tap.u\n"
     "default.configured.audio.sink.1=b\n",
     "[d]\ndefault.configured.audio.sink=a\ndefault.configured.audio.sink.0=b\n", 1},
    {"defaults after an existing gap are not moved",
     "[d]\ndefault.configured.video.source=brisvel.tap.u\ndefault.configured.video.source.3=c\n",
     "[d]\ndefault.configured.video.source.3=c\n", 1},
    {"an empty file", "", "", 0},
    {"a key before any group", "K=brisvel.tap.u\n[s]\n", {}, -1},
    {"a line without '='", "[s]\nbrisvel.tap.u\n", {}, -1},
    {"an empty key", "[s]\n=brisvel.tap.u\n", {}, -1},
    {"a NUL byte", QByteArray("[s]\nK=brisvel.tap.u\0\n", 21), {}, -1},
    {"not UTF-8", "[s]\nK=brisvel.tap.\xff\n", {}, -1},
    {"one default position twice",
     "[d]\ndefault.configured.audio.sink=a\ndefault.configured.audio.sink=b\n",
     {},
     -1},
};

TEST(WirePlumberStateText, TakesOutOnlyLinesAboutOurNodes)
{
    for (const TextCase &c : kTextCases) {
        SCOPED_TRACE(c.what);
        const auto edit = withoutOwnNodeLines(c.before, kPrefixes);
        if (c.removed < 0) {
            EXPECT_FALSE(edit.has_value());
            continue;
        }
        // Stops the test before the empty optional would be dereferenced below.
        ASSERT_TRUE(edit.has_value());
        EXPECT_EQ(edit->text, c.after);
        // Only lines taken out count, not lines renamed: when "sink.0" goes and "sink.1" becomes
        // "sink.0", the count is 1.
        EXPECT_EQ(edit->removedLines, c.removed);
    }
    // Every string starts with the empty string, so an empty prefix would claim foreign lines as
    // well. The call must refuse it even though this text names no node of ours.
    EXPECT_FALSE(withoutOwnNodeLines("[s]\nK=v\n", {"brisvel.tap.", ""}).has_value()) << "an empty prefix";
}

class WirePlumberStateFiles : public ::testing::Test {
protected:
    // gtest runs this once before the first test of the suite, not before each one; Qt allows one
    // application object per process.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    [[nodiscard]] QString path(const QString &name) const { return m_dir.path() + u'/' + name; }

    // A failed ASSERT in here only leaves this helper; the calling test is marked failed but runs
    // on.
    void write(const QString &name, const QByteArray &content, mode_t mode = 0644) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        // Set explicitly, since the umask filters the mode of a new file and truncating an
        // existing one keeps its old mode.
        ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), mode), 0);
    }

    [[nodiscard]] QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        // The marker keeps a vanished file distinct from an empty one in comparisons.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
};

TEST_F(WirePlumberStateFiles, BothVersionsFilesAreCleanedAndEverythingElseStays)
{
    for (const QString &name : wirePlumberStateFiles()) {
        // 0600 differs from the helper's default 0644, so a replacement made with ordinary
        // permissions would show up in the mode check below.
        write(name, fixture(QStringLiteral("before"), name), 0600);
    }
    // Not a file that names nodes; and the temporary file WirePlumber leaves when killed mid-write.
    const QByteArray routes = "[default-routes]\nalsa_card.x:output:brisvel.tap.u=1\n";
    // The content names a tap on purpose: it survives only if files are chosen by name and not by
    // what they contain.
    write(QStringLiteral("default-routes"), routes);
    write(QStringLiteral("stream-properties.XPUI03"), fixture(QStringLiteral("before"), "stream-properties"));

    const WirePlumberStateCleanup result = removeOwnNodeLines(m_dir.path(), kPrefixes);

    EXPECT_TRUE(result.leftAlone.isEmpty()) << result.leftAlone.join(u'\n').toStdString();
    // One term per state file, 11 lines in all; the 3 is the share of stream-properties, which the
    // guard test relies on too.
    EXPECT_EQ(result.removedLines, 3 + 6 + 2);
    for (const QString &name : wirePlumberStateFiles()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(read(name), fixture(QStringLiteral("after"), name));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file keeps its permissions";
    }
    EXPECT_EQ(read(QStringLiteral("default-routes")), routes);
    EXPECT_EQ(read(QStringLiteral("stream-properties.XPUI03")),
              fixture(QStringLiteral("before"), "stream-properties"));
    // Three state files plus default-routes and the leftover copy. Hidden entries are listed as
    // well, so a temporary file with a leading dot would raise the count.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 5) << "no temporary file left";

    // A second pass over cleaned files must find nothing, which the guard also depends on: its own
    // write must not lead to further removals.
    const WirePlumberStateCleanup again = removeOwnNodeLines(m_dir.path(), kPrefixes);
    EXPECT_EQ(again.removedLines, 0);
    EXPECT_TRUE(again.leftAlone.isEmpty());
}

TEST_F(WirePlumberStateFiles, OddFilesAreLeftAsTheyAre)
{
    const QByteArray stale = "[stream-properties]\nA:media.name:brisvel.tap.u={}\n";
    // The link targets live outside the state folder, so the cleanup can reach them only through
    // the links.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QLatin1String("/target");
    QFile targetFile(target);
    ASSERT_TRUE(targetFile.open(QIODevice::WriteOnly));
    targetFile.write(stale);
    targetFile.close();
    // On Unix QFile::link makes a symbolic link, the first of the three odd files.
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("stream-properties"))));
    write(QStringLiteral("default-nodes"), stale);
    // A hard link gives default-nodes a second name. Renaming a new file over one name would split
    // the two, leaving the old content under the other.
    ASSERT_EQ(::link(QFile::encodeName(path(QStringLiteral("default-nodes"))).constData(),
                     QFile::encodeName(elsewhere.path() + QLatin1String("/second-link")).constData()),
              0);
    // No group and no '=', so the text cannot be parsed and must be refused although it contains
    // one of our names.
    write(QStringLiteral("restore-stream"), "not a key file with brisvel.tap.u\n");

    const WirePlumberStateCleanup result = removeOwnNodeLines(m_dir.path(), kPrefixes);

    EXPECT_EQ(result.removedLines, 0);
    // Each refused file is reported once: the symbolic link, the hard-linked file and the
    // unparsable one.
    EXPECT_EQ(result.leftAlone.size(), 3) << result.leftAlone.join(u'\n').toStdString();
    QFile linked(target);
    ASSERT_TRUE(linked.open(QIODevice::ReadOnly));
    EXPECT_EQ(linked.readAll(), stale) << "a link is not followed";
    EXPECT_EQ(read(QStringLiteral("default-nodes")), stale);
    EXPECT_EQ(read(QStringLiteral("restore-stream")), "not a key file with brisvel.tap.u\n");
}

TEST_F(WirePlumberStateFiles, AFileReplacedBetweenReadAndRenameIsNotOverwritten)
{
    const QString file = path(QStringLiteral("stream-properties"));
    write(QStringLiteral("stream-properties"), "[stream-properties]\nA:media.name:brisvel.tap.u={}\n");
    // Taken before the rename below, so it describes the file that is about to be displaced.
    const auto before = readFileMetadata(file);
    ASSERT_TRUE(before.has_value());
    // WirePlumber's own write lands first (a new file renamed into place).
    write(QStringLiteral("newer"), "[stream-properties]\nB=1\n");
    ASSERT_EQ(::rename(QFile::encodeName(path(QStringLiteral("newer"))).constData(),
                       QFile::encodeName(file).constData()),
              0);

    // The path now holds a different file than the metadata describes, so the replacement must
    // report failure and leave the newer content.
    EXPECT_FALSE(replaceFileIfUnchanged(file, "[stream-properties]\n", 0644, *before));
    EXPECT_EQ(read(QStringLiteral("stream-properties")), "[stream-properties]\nB=1\n");
    // "newer" was renamed away, so stream-properties is the only entry expected.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

// WirePlumber writes back what it read at its start; the guard cleans again after each of its writes.
TEST_F(WirePlumberStateFiles, TheGuardCleansAtItsStartAndAfterEveryRewrite)
{
    const QByteArray stale = fixture(QStringLiteral("before"), "stream-properties");
    write(QStringLiteral("stream-properties"), stale);

    WirePlumberStateGuard guard(m_dir.path(), kPrefixes);
    // No event loop has run yet, so this first cleaning has to happen inside the constructor.
    EXPECT_EQ(guard.removedLines(), 3);
    EXPECT_EQ(read(QStringLiteral("stream-properties")),
              fixture(QStringLiteral("after"), "stream-properties"));

    // Several rounds, because each rename puts a new file under the name: the guard must keep
    // noticing after the file it first saw is gone.
    for (int rewrite = 1; rewrite <= 3; ++rewrite) {
        SCOPED_TRACE(rewrite);
        write(QStringLiteral(".stream-properties.new"), stale);
        ASSERT_EQ(::rename(QFile::encodeName(path(QStringLiteral(".stream-properties.new"))).constData(),
                           QFile::encodeName(path(QStringLiteral("stream-properties"))).constData()),
                  0);
        // The count is a running total: 3 from the start plus 3 per rewrite, so 6, 9 and 12.
        // Testing for equality also catches a line counted twice.
        EXPECT_TRUE(waitFor([&] { return guard.removedLines() == 3 * (rewrite + 1); }, 5000));
        EXPECT_EQ(read(QStringLiteral("stream-properties")),
                  fixture(QStringLiteral("after"), "stream-properties"));
    }
}

TEST_F(WirePlumberStateFiles, TheStateFolderFollowsXdgStateHome)
{
    // Kept apart from the value, because qgetenv returns an empty array both for an unset variable
    // and for one set to nothing.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/state/home");
    EXPECT_EQ(wirePlumberStateDirectory(), QStringLiteral("/state/home/wireplumber"));
    // The XDG base directory rules make a relative path invalid, so the default below the home
    // folder is expected.
    qputenv("XDG_STATE_HOME", "relative");
    EXPECT_EQ(wirePlumberStateDirectory(),
              userHomeDirectory().value() + QLatin1String("/.local/state/wireplumber"));
    // The environment belongs to the whole process, so later tests would see the change. The
    // checks above are EXPECTs, so a mismatch still reaches this restore.
    if (wasSet) {
        qputenv("XDG_STATE_HOME", saved);
    } else {
        qunsetenv("XDG_STATE_HOME");
    }
}

} // namespace
