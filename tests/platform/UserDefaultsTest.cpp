/*
 * Checks a settings store that keeps a JSON object in memory and writes it to a file after a
 * delay, on flush, on application quit or on destruction. Most tests work on a path in a temporary
 * folder: they put something there or nothing, run a store in an inner block so that its end
 * triggers the last write, and then look at the file, the files moved aside and the captured log.
 * Long write delays keep the timer out of tests about the other triggers. Content that was read
 * but is unusable gets moved aside, while a path that cannot be read is left alone.
 */
#include "UserDefaults.h"
#include "LogCapture.h"
#include "RegistryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // The store's delayed write and its flush on quit both depend on the application object.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    // The brisvel folder does not exist at first, so a store that writes has to create it.
    [[nodiscard]] QString path() const { return m_dir.path() + QLatin1String("/brisvel/defaults.json"); }

    // Puts exact bytes at the settings path before a store is created, bypassing the store's own
    // writer.
    void writeRaw(const QByteArray &content) const
    {
        QDir().mkpath(m_dir.path() + QLatin1String("/brisvel"));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Gives empty content when the file cannot be opened, so the checks on it fail instead of
    // crashing.
    [[nodiscard]] QByteArray readRaw() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The names of files moved aside, without their folder. The list is empty when there are none.
    [[nodiscard]] QStringList corruptFiles() const
    {
        return QDir(m_dir.path() + QLatin1String("/brisvel"))
            .entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    }

    QTemporaryDir m_dir;
};

TEST_F(UserDefaultsTest, MissingFileIsAnEmptyStoreAndNothingIsWrittenUntilSomethingIsSet)
{
    {
        UserDefaults defaults(path());
        EXPECT_FALSE(defaults.contains(QStringLiteral("perAppVolumes")));
        EXPECT_FALSE(defaults.dictionary(QStringLiteral("perAppVolumes")).has_value());
    }
    // Checked after the block, since destruction would have written anything pending.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UserDefaultsTest, ValuesSurviveARestartInAFileOnlyTheUserCanRead)
{
    {
        UserDefaults defaults(path());
        // Volumes are floats, while JSON numbers are doubles. Widening is exact, so the value can
        // be narrowed back later without loss.
        defaults.setValue(QStringLiteral("perAppVolumes"),
                          QJsonObject{{QStringLiteral("org.example.Player"), static_cast<double>(0.3F)}});
        defaults.setValue(QStringLiteral("hiddenAppKeys"),
                          QJsonArray{QStringLiteral("a"), QStringLiteral("b")});
    } // destruction flushes
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask leaves the nine permission bits: read and write for the owner, nothing for group
    // and others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // A float widened exactly to double keeps all its digits in the file.
    EXPECT_TRUE(readRaw().contains("0.30000001192092896")) << readRaw().constData();

    // The first store is gone by now, so these values can come from nowhere but the file.
    UserDefaults reloaded(path());
    const auto volumes = reloaded.dictionary(QStringLiteral("perAppVolumes"));
    ASSERT_TRUE(volumes.has_value());
    EXPECT_EQ(static_cast<float>(volumes->value(QStringLiteral("org.example.Player")).toDouble()), 0.3F);
    EXPECT_EQ(reloaded.stringArray(QStringLiteral("hiddenAppKeys")),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
}

// Covers something like a dragged volume slider: 101 values in a row, from 0.0 to 1.0, must not
// cost 101 writes.
TEST_F(UserDefaultsTest, ManyChangesInQuickSuccessionCauseOneWriteWithTheLastValue)
{
    UserDefaults defaults(path(), std::chrono::milliseconds(250));
    for (int i = 0; i <= 100; ++i) {
        defaults.setValue(
            QStringLiteral("perAppVolumes"),
            QJsonObject{{QStringLiteral("k"), static_cast<double>(static_cast<float>(i) / 100.0F)}});
    }
    // The loop above never returned to the event loop, so the timer had no chance to fire and the
    // changes are still in memory.
    EXPECT_EQ(defaults.writeCount(), 0);
    EXPECT_TRUE(defaults.hasPendingChanges());
    // The coalescing timer writes once after its interval.
    for (int waited = 0; waited < 2000 && defaults.writeCount() == 0; waited += 10) {
        // The timer fires in here. The loop ends at the first write, or after 200 rounds if none
        // comes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    EXPECT_EQ(defaults.writeCount(), 1);
    EXPECT_FALSE(defaults.hasPendingChanges());
    const QJsonObject stored = QJsonDocument::fromJson(readRaw()).object();
    // 100 / 100 = 1.0 was the last value set, so the single write took the state at the time of
    // writing, not that of the first change.
    EXPECT_EQ(stored.value(QStringLiteral("perAppVolumes")).toObject().value(QStringLiteral("k")).toDouble(),
              1.0);
}

TEST_F(UserDefaultsTest, FlushWritesPendingChangesAtOnceAndOnlyOnce)
{
    // With an hour's delay the timer cannot be the one that writes.
    UserDefaults defaults(path(), std::chrono::hours(1));
    defaults.setValue(QStringLiteral("knownAppNames"),
                      QJsonObject{{QStringLiteral("k"), QStringLiteral("Name")}});
    EXPECT_TRUE(defaults.flush());
    // With nothing pending a flush still reports success, but it does not write again, so the
    // count stays at 1.
    EXPECT_TRUE(defaults.flush());
    EXPECT_EQ(defaults.writeCount(), 1);
    EXPECT_TRUE(readRaw().contains("\"Name\""));
}

TEST_F(UserDefaultsTest, ApplicationQuitFlushes)
{
    UserDefaults defaults(path(), std::chrono::hours(1));
    defaults.setValue(QStringLiteral("hiddenAppKeys"), QJsonArray{QStringLiteral("x")});
    // aboutToQuit is what QCoreApplication::exec() emits on quit.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    // Checked while the store still exists, so the write is due to the signal and not to
    // destruction.
    EXPECT_EQ(defaults.writeCount(), 1);
    EXPECT_TRUE(readRaw().contains("\"x\""));
}

// Whatever the file held may still matter to the user, so its bytes are kept under another name
// before a new file takes its place.
TEST_F(UserDefaultsTest, UnparsableFilesAreMovedAsideAndLoggedNeverOverwritten)
{
    // An object cut off before its closing braces, an array and a string where an object is
    // required, and bytes that are no JSON at all.
    const QByteArray cases[] = {R"({"perAppVolumes": {"a": 0.5)", "[1, 2, 3]", "\"text\"",
                                "\xff\xfe garbage"};
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.constData());
        // Files moved aside in earlier cases are removed so that exactly one can be expected
        // below.
        for (const QString &old : corruptFiles()) {
            QFile::remove(m_dir.path() + QLatin1String("/brisvel/") + old);
        }
        writeRaw(content);
        LogCapture log;
        {
            UserDefaults defaults(path());
            EXPECT_FALSE(defaults.contains(QStringLiteral("perAppVolumes")));
            // A change is needed for the store to write a new file when the block ends.
            defaults.setValue(QStringLiteral("hiddenAppKeys"), QJsonArray{});
        }
        const QStringList aside = corruptFiles();
        ASSERT_EQ(aside.size(), 1);
        QFile moved(m_dir.path() + QLatin1String("/brisvel/") + aside.first());
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        // Compared byte by byte: moving aside must not reformat or shorten the content.
        EXPECT_EQ(moved.readAll(), content);
        EXPECT_EQ(log.messages(QStringLiteral("com.zelgrove.Brisvel.UserDefaults")).size(), 1U);
        // The new file stands at the original path and is a valid object again.
        EXPECT_TRUE(QJsonDocument::fromJson(readRaw()).isObject());
    }
}

// What sits at the settings path and must be neither read as settings nor replaced.
struct UnreadablePath {
    // Shown in the test trace to tell the cases apart.
    const char *name;
    // Puts the object at path; returns false when this machine cannot produce it.
    bool (*make)(const QString &path);
};

// Its mode lets the owner read it, so the obstacle is the file type and not permission. Opening a
// FIFO for reading normally blocks until a writer appears, so a store that simply opened it would
// hang here.
bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool makeDirectory(const QString &path)
{
    return QDir().mkpath(path);
}

// The settings path itself is a link; a check of the type has to look at what it leads to.
bool makeLinkToFifo(const QString &path)
{
    return makeFifo(path + QLatin1String(".fifo")) && QFile::link(path + QLatin1String(".fifo"), path);
}

// Two links that point at each other. The first can be made while its target is missing, and
// following either one never reaches a file.
bool makeLinkLoop(const QString &path)
{
    return QFile::link(path + QLatin1String(".loop"), path) &&
           QFile::link(path, path + QLatin1String(".loop"));
}

bool makeFileWithoutReadPermission(const QString &path)
{
    // Permission bits do not stop root, so the case cannot be produced and is skipped.
    if (::geteuid() == 0) {
        return false; // root reads it anyway
    }
    // The content is valid settings, so a store that managed to read it would contain
    // perAppVolumes and fail the test. Permissions change after the write.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(R"({"perAppVolumes": {"a": 0.5}})") > 0 &&
           file.setPermissions(QFileDevice::WriteOwner);
}

// The type and identity of what is at path (lstat), to tell it was left untouched.
std::pair<mode_t, ino_t> identity(const QString &path)
{
    // lstat describes a link itself, not its target, so replacing the link by a file would show.
    // Zeros mean that nothing is there.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return {0, 0};
    }
    return {info.st_mode, info.st_ino};
}

// The store cannot know what is behind such a path, so it works in memory and refuses to write for
// as long as it lives.
TEST_F(UserDefaultsTest, APathThatCannotBeReadIsLeftAsItIsAndTheStoreRunsOnDefaults)
{
    const UnreadablePath cases[] = {{"FIFO", makeFifo},
                                    {"directory", makeDirectory},
                                    {"link to a FIFO", makeLinkToFifo},
                                    {"link loop", makeLinkLoop},
                                    {"file without read permission", makeFileWithoutReadPermission}};
    for (const UnreadablePath &unreadable : cases) {
        SCOPED_TRACE(unreadable.name);
        // Clears the object of the previous case, since all of them use the same path.
        QDir(m_dir.path() + QLatin1String("/brisvel")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + QLatin1String("/brisvel")));
        if (!unreadable.make(path())) {
            continue;
        }
        const auto before = identity(path());
        LogCapture log;
        {
            UserDefaults defaults(path(), std::chrono::hours(1));
            EXPECT_FALSE(defaults.contains(QStringLiteral("perAppVolumes")));
            // Changes live in memory; none is written over the path.
            defaults.setValue(QStringLiteral("perAppVolumes"), QJsonObject{{QStringLiteral("b"), 0.25}});
            EXPECT_EQ(defaults.dictionary(QStringLiteral("perAppVolumes")),
                      QJsonObject({{QStringLiteral("b"), 0.25}}));
            // A failed flush tells the caller that the change is not on disk. The second one
            // further down shows that this does not change with a later attempt.
            EXPECT_FALSE(defaults.flush());
            defaults.setValue(QStringLiteral("hiddenAppKeys"), QJsonArray{});
            EXPECT_FALSE(defaults.flush());
        }
        // Compared after destruction, because the destructor is one more occasion to write.
        EXPECT_EQ(identity(path()), before);
        // Moving aside is meant for content that was read and found unusable, or for files that
        // are too large, not for this.
        EXPECT_TRUE(corruptFiles().isEmpty());
        const auto messages = log.messages(QStringLiteral("com.zelgrove.Brisvel.UserDefaults"));
        // One message for the whole life of the store, although several writes were refused.
        ASSERT_EQ(messages.size(), 1U);
        EXPECT_TRUE(messages.front().startsWith(QLatin1String("Could not read ") + path()))
            << messages.front().toStdString();
    }
}

TEST_F(UserDefaultsTest, AFileLargerThanTheLimitIsMovedAsideUnreadAndKept)
{
    struct Case {
        const char *name;
        qsizetype size;
        // Whether the settings are expected to be taken in or the file to be moved aside.
        bool loads;
    };
    // Valid JSON padded with spaces to the size: only the size decides.
    const Case cases[] = {{"at the limit", UserDefaults::maxFileSize, true},
                          {"one byte over", UserDefaults::maxFileSize + 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dir.path() + QLatin1String("/brisvel")).removeRecursively();
        QByteArray content = R"({"perAppVolumes": {"a": 0.5}})";
        // The JSON text is 29 bytes long, so size minus 29 spaces follow it and the file gets
        // exactly the wanted size.
        content.append(QByteArray(c.size - content.size(), ' '));
        writeRaw(content);
        {
            UserDefaults defaults(path());
            EXPECT_EQ(defaults.contains(QStringLiteral("perAppVolumes")), c.loads);
            defaults.setValue(QStringLiteral("hiddenAppKeys"), QJsonArray{});
        }
        EXPECT_EQ(corruptFiles().size(), c.loads ? 0 : 1);
        if (!c.loads) {
            QFile moved(m_dir.path() + QLatin1String("/brisvel/") + corruptFiles().first());
            // The moved file keeps its full length, so nothing was cut to the limit.
            EXPECT_EQ(moved.size(), c.size);
        }
        // Holds in both cases: either the old settings with the new key, or a new file next to the
        // one moved aside.
        EXPECT_TRUE(QJsonDocument::fromJson(readRaw()).isObject());
    }
}

TEST_F(UserDefaultsTest, AHugeFileIsMovedAsideWhole)
{
    // Sparse: 300 MiB on paper, nothing on disk.
    writeRaw("{");
    // Extends the one-byte file to 314572800 bytes; the added part reads as zeros without taking
    // up blocks on file systems with sparse files.
    ASSERT_EQ(::truncate(QFile::encodeName(path()).constData(), 300LL * 1024 * 1024), 0);
    LogCapture log;
    {
        UserDefaults defaults(path());
        EXPECT_FALSE(defaults.contains(QStringLiteral("perAppVolumes")));
    }
    ASSERT_EQ(corruptFiles().size(), 1);
    // The full length after the move shows that the file was not shortened on the way.
    EXPECT_EQ(QFileInfo(m_dir.path() + QLatin1String("/brisvel/") + corruptFiles().first()).size(),
              300LL * 1024 * 1024);
    EXPECT_EQ(log.messages(QStringLiteral("com.zelgrove.Brisvel.UserDefaults")).size(), 1U);
}

// JSON has no notation for NaN or infinity, so such numbers are dropped before they reach the
// file.
TEST_F(UserDefaultsTest, NonFiniteNumbersAreNeverStored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    {
        LogCapture log;
        UserDefaults defaults(path());
        defaults.setValue(
            QStringLiteral("perAppVolumes"),
            QJsonObject{{QStringLiteral("a"), 0.5}, {QStringLiteral("b"), nan}, {QStringLiteral("c"), inf}});
        defaults.setValue(QStringLiteral("list"), QJsonArray{1.0, -inf, 2.0});
        // One message per setValue call, not per number: the first call drops two values and the
        // second drops one.
        EXPECT_EQ(log.messages(QStringLiteral("com.zelgrove.Brisvel.UserDefaults")).size(), 2U);
    }
    UserDefaults reloaded(path());
    // Just the offending keys go; the finite 0.5 beside them is kept.
    EXPECT_EQ(reloaded.dictionary(QStringLiteral("perAppVolumes")),
              QJsonObject({{QStringLiteral("a"), 0.5}}));
    // The element is taken out and not replaced, so [1.0, -inf, 2.0] closes up to two elements.
    EXPECT_EQ(reloaded.value(QStringLiteral("list")).toArray(), QJsonArray({1.0, 2.0}));
    EXPECT_TRUE(corruptFiles().isEmpty());
}

// A value of the wrong type reads as absent, the same as a key that is not there, so callers have
// a single case to handle.
TEST_F(UserDefaultsTest, TypedReadsRefuseValuesOfAnotherShape)
{
    writeRaw(R"({"dict": {"a": 1}, "notDict": [1], "strings": ["a", "b"], "mixed": ["a", 1],
                "notArray": "a", "empty": []})");
    UserDefaults defaults(path());
    EXPECT_TRUE(defaults.dictionary(QStringLiteral("dict")).has_value());
    EXPECT_FALSE(defaults.dictionary(QStringLiteral("notDict")).has_value());
    EXPECT_FALSE(defaults.dictionary(QStringLiteral("absent")).has_value());
    EXPECT_EQ(defaults.stringArray(QStringLiteral("strings")),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // One element that is no string refuses the whole list; a shortened list with just "a" would
    // hide the problem.
    EXPECT_FALSE(defaults.stringArray(QStringLiteral("mixed")).has_value());
    EXPECT_FALSE(defaults.stringArray(QStringLiteral("notArray")).has_value());
    // An empty array is a valid value and must stay distinct from no value.
    EXPECT_EQ(defaults.stringArray(QStringLiteral("empty")), QStringList());
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheChangesPending)
{
    // A regular file stands where the settings folder would have to be, so neither the folder nor
    // the file in it can be created.
    const QString blocked = m_dir.path() + QLatin1String("/file-not-folder");
    QFile block(blocked);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    LogCapture log;
    UserDefaults defaults(blocked + QLatin1String("/defaults.json"), std::chrono::hours(1));
    defaults.setValue(QStringLiteral("k"), 1.0);
    EXPECT_FALSE(defaults.flush());
    // The change stays in memory and marked as pending, so a later flush can try again.
    EXPECT_TRUE(defaults.hasPendingChanges());
    // Counts successful writes, not attempts.
    EXPECT_EQ(defaults.writeCount(), 0);
}

// The XDG rules accept absolute paths only, so a relative XDG_CONFIG_HOME is ignored and the
// default, .config in the home folder, applies.
TEST_F(UserDefaultsTest, StandardPathFollowsXdgConfigHome)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/somewhere");
    EXPECT_EQ(UserDefaults::standardPath(), QStringLiteral("/tmp/somewhere/brisvel/defaults.json"));
    qputenv("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(UserDefaults::standardPath(),
              QDir::homePath() + QLatin1String("/.config/brisvel/defaults.json"));
    qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
