#include "UserDefaults.h"
#include "LogCapture.h"
#include "RegistryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    [[nodiscard]] QString path() const { return m_dir.path() + QLatin1String("/brisvel/defaults.json"); }

    void writeRaw(const QByteArray &content) const
    {
        QDir().mkpath(m_dir.path() + QLatin1String("/brisvel"));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    [[nodiscard]] QByteArray readRaw() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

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
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(UserDefaultsTest, ValuesSurviveARestartInAFileOnlyTheUserCanRead)
{
    {
        UserDefaults defaults(path());
        defaults.setValue(QStringLiteral("perAppVolumes"),
                          QJsonObject{{QStringLiteral("org.example.Player"), static_cast<double>(0.3F)}});
        defaults.setValue(QStringLiteral("hiddenAppKeys"),
                          QJsonArray{QStringLiteral("a"), QStringLiteral("b")});
    } // destruction flushes
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // A float widened exactly to double keeps all its digits in the file.
    EXPECT_TRUE(readRaw().contains("0.30000001192092896")) << readRaw().constData();

    UserDefaults reloaded(path());
    const auto volumes = reloaded.dictionary(QStringLiteral("perAppVolumes"));
    ASSERT_TRUE(volumes.has_value());
    EXPECT_EQ(static_cast<float>(volumes->value(QStringLiteral("org.example.Player")).toDouble()), 0.3F);
    EXPECT_EQ(reloaded.stringArray(QStringLiteral("hiddenAppKeys")),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(UserDefaultsTest, ManyChangesInQuickSuccessionCauseOneWriteWithTheLastValue)
{
    UserDefaults defaults(path(), std::chrono::milliseconds(250));
    for (int i = 0; i <= 100; ++i) {
        defaults.setValue(
            QStringLiteral("perAppVolumes"),
            QJsonObject{{QStringLiteral("k"), static_cast<double>(static_cast<float>(i) / 100.0F)}});
    }
    EXPECT_EQ(defaults.writeCount(), 0);
    EXPECT_TRUE(defaults.hasPendingChanges());
    // The coalescing timer writes once after its interval.
    for (int waited = 0; waited < 2000 && defaults.writeCount() == 0; waited += 10) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    EXPECT_EQ(defaults.writeCount(), 1);
    EXPECT_FALSE(defaults.hasPendingChanges());
    const QJsonObject stored = QJsonDocument::fromJson(readRaw()).object();
    EXPECT_EQ(stored.value(QStringLiteral("perAppVolumes")).toObject().value(QStringLiteral("k")).toDouble(),
              1.0);
}

TEST_F(UserDefaultsTest, FlushWritesPendingChangesAtOnceAndOnlyOnce)
{
    UserDefaults defaults(path(), std::chrono::hours(1));
    defaults.setValue(QStringLiteral("knownAppNames"),
                      QJsonObject{{QStringLiteral("k"), QStringLiteral("Name")}});
    EXPECT_TRUE(defaults.flush());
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
    EXPECT_EQ(defaults.writeCount(), 1);
    EXPECT_TRUE(readRaw().contains("\"x\""));
}

TEST_F(UserDefaultsTest, UnparsableFilesAreMovedAsideAndLoggedNeverOverwritten)
{
    const QByteArray cases[] = {"{\"perAppVolumes\": {\"a\": 0.5", "[1, 2, 3]", "\"text\"",
                                "\xff\xfe garbage"};
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.constData());
        for (const QString &old : corruptFiles()) {
            QFile::remove(m_dir.path() + QLatin1String("/brisvel/") + old);
        }
        writeRaw(content);
        LogCapture log;
        {
            UserDefaults defaults(path());
            EXPECT_FALSE(defaults.contains(QStringLiteral("perAppVolumes")));
            defaults.setValue(QStringLiteral("hiddenAppKeys"), QJsonArray{});
        }
        const QStringList aside = corruptFiles();
        ASSERT_EQ(aside.size(), 1);
        QFile moved(m_dir.path() + QLatin1String("/brisvel/") + aside.first());
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), content);
        EXPECT_EQ(log.messages(QStringLiteral("com.zelgrove.Brisvel.UserDefaults")).size(), 1U);
        EXPECT_TRUE(QJsonDocument::fromJson(readRaw()).isObject());
    }
}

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
        EXPECT_EQ(log.messages(QStringLiteral("com.zelgrove.Brisvel.UserDefaults")).size(), 2U);
    }
    UserDefaults reloaded(path());
    EXPECT_EQ(reloaded.dictionary(QStringLiteral("perAppVolumes")),
              QJsonObject({{QStringLiteral("a"), 0.5}}));
    EXPECT_EQ(reloaded.value(QStringLiteral("list")).toArray(), QJsonArray({1.0, 2.0}));
    EXPECT_TRUE(corruptFiles().isEmpty());
}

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
    EXPECT_FALSE(defaults.stringArray(QStringLiteral("mixed")).has_value());
    EXPECT_FALSE(defaults.stringArray(QStringLiteral("notArray")).has_value());
    EXPECT_EQ(defaults.stringArray(QStringLiteral("empty")), QStringList());
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheChangesPending)
{
    const QString blocked = m_dir.path() + QLatin1String("/file-not-folder");
    QFile block(blocked);
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    LogCapture log;
    UserDefaults defaults(blocked + QLatin1String("/defaults.json"), std::chrono::hours(1));
    defaults.setValue(QStringLiteral("k"), 1.0);
    EXPECT_FALSE(defaults.flush());
    EXPECT_TRUE(defaults.hasPendingChanges());
    EXPECT_EQ(defaults.writeCount(), 0);
}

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
