// The app registry as the app runs it: the desktop index and the scans of /proc made on the registry's own
// thread while the main thread asks. Run under ThreadSanitizer as well.
#include "LinuxAppRegistry.h"
#include "RegistryFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

class AppRegistryInBackgroundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    [[nodiscard]] std::unique_ptr<LinuxAppRegistry> makeRegistry(std::chrono::milliseconds lifetime) const
    {
        LinuxAppRegistryOptions options = m_world.options();
        options.readInBackground = true;
        options.snapshotLifetime = lifetime;
        return std::make_unique<LinuxAppRegistry>(options);
    }

    // Asks until the answer is what is expected (the next index or scan is made meanwhile), or gives up
    // after a generous while; returns whether it came.
    static bool eventually(const std::function<bool()> &answered)
    {
        for (int round = 0; round < 1000; ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (answered()) {
                return true;
            }
            QThread::msleep(5);
        }
        return false;
    }

    static std::optional<QString> nameOf(const std::optional<RunningApplication> &app)
    {
        return app ? std::optional<QString>(app->name) : std::nullopt;
    }

    RegistryFixture m_world;
};

TEST_F(AppRegistryInBackgroundTest, TheFirstAnswersAreThoseOfTheTreesWhenTheRegistryWasMade)
{
    m_world.addApplication(QStringLiteral("org.example.Browser"), QStringLiteral("Browser"),
                           QStringLiteral("browser"));
    m_world.addProcess(410, QStringLiteral("renderer"), {},
                       QStringLiteral("app-org.example.Browser-1.scope"));
    m_world.addProcess(405, QStringLiteral("browser"), {}, QStringLiteral("app-org.example.Browser-1.scope"));
    const auto registry = makeRegistry(std::chrono::hours(1));

    const auto app = registry->runningApplication(QStringLiteral("org.example.Browser"));
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->pid, 405);
    EXPECT_EQ(app->name, QStringLiteral("Browser"));
    EXPECT_EQ(app->icon, QStringLiteral("browser"));
    EXPECT_TRUE(app->isRegular);
    EXPECT_EQ(registry->appIdForPid(410), QStringLiteral("org.example.Browser"));
    ASSERT_TRUE(registry->installedApplication(QStringLiteral("org.example.Browser")).has_value());
    EXPECT_FALSE(registry->runningApplication(QStringLiteral("org.example.Other")).has_value());
}

TEST_F(AppRegistryInBackgroundTest, AProcessThatStartedAfterTheScanIsKnownFromTheQuestionAboutIt)
{
    m_world.addApplication(QStringLiteral("org.example.Player"), QStringLiteral("Player"));
    m_world.addApplication(QStringLiteral("org.example.Browser"), QStringLiteral("Browser"));
    m_world.addProcess(405, QStringLiteral("browser"), {}, QStringLiteral("app-org.example.Browser-1.scope"));
    const auto registry = makeRegistry(std::chrono::hours(1)); // no rescan while the test runs
    ASSERT_TRUE(registry->runningApplication(QStringLiteral("org.example.Browser")).has_value());

    m_world.addProcess(900, QStringLiteral("player"), {}, QStringLiteral("app-org.example.Player-2.scope"));
    m_world.addProcess(950, QStringLiteral("renderer"), {},
                       QStringLiteral("app-org.example.Browser-1.scope"));
    EXPECT_EQ(registry->appIdForPid(900), QStringLiteral("org.example.Player"));
    EXPECT_EQ(registry->appIdForPid(950), QStringLiteral("org.example.Browser"));
    const auto player = registry->runningApplication(QStringLiteral("org.example.Player"));
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ(player->pid, 900);
    EXPECT_EQ(player->name, QStringLiteral("Player"));
    // The scan's process stays the lowest of its application.
    EXPECT_EQ(registry->runningApplication(QStringLiteral("org.example.Browser"))->pid, 405);
}

TEST_F(AppRegistryInBackgroundTest, LaterScansAndIndexesReplaceWhatIsAnsweredFrom)
{
    m_world.addApplication(QStringLiteral("org.example.Player"), QStringLiteral("Player"));
    m_world.addProcess(300, QStringLiteral("player"), {}, QStringLiteral("app-org.example.Player-1.scope"));
    const auto registry = makeRegistry(std::chrono::milliseconds(0)); // every question asks for a new scan
    const QString id = QStringLiteral("org.example.Player");
    ASSERT_EQ(nameOf(registry->runningApplication(id)), QStringLiteral("Player"));

    m_world.addProcess(200, QStringLiteral("player"), {}, QStringLiteral("app-org.example.Player-1.scope"));
    EXPECT_TRUE(eventually([&] {
        const auto app = registry->runningApplication(id);
        return app && app->pid == 200;
    }));
    // An entry replaced while the registry runs, as package managers do it (seen by the watch or the folder
    // times).
    m_world.writeDesktopFile(QStringLiteral("org.example.Player.desktop.new"),
                             QStringLiteral("[Desktop Entry]\nType=Application\nName=New Player\n"));
    const QString applications = m_world.dataHome() + QLatin1String("/applications/");
    ASSERT_TRUE(::rename(QFile::encodeName(applications + "org.example.Player.desktop.new").constData(),
                         QFile::encodeName(applications + "org.example.Player.desktop").constData()) == 0);
    EXPECT_TRUE(
        eventually([&] { return nameOf(registry->runningApplication(id)) == QStringLiteral("New Player"); }));
    m_world.removeProcess(200);
    m_world.removeProcess(300);
    EXPECT_TRUE(eventually([&] { return !registry->runningApplication(id).has_value(); }));
}

TEST_F(AppRegistryInBackgroundTest, AfterInvalidationTheAnswersAreThoseOfTheTreesFromThen)
{
    const auto registry = makeRegistry(std::chrono::hours(1));
    const QString id = QStringLiteral("org.example.Late");
    // Asked again and again while its work runs: the answers are from one index and scan or the next.
    for (int round = 0; round < 20; ++round) {
        EXPECT_FALSE(registry->runningApplication(id).has_value());
        registry->invalidateCaches();
    }
    m_world.addApplication(id, QStringLiteral("Late"), QStringLiteral("late-icon"));
    m_world.addProcess(700, QStringLiteral("late"), {}, QStringLiteral("app-org.example.Late-1.scope"));
    registry->invalidateCaches();
    EXPECT_EQ(nameOf(registry->runningApplication(id)), QStringLiteral("Late"));
    EXPECT_EQ(registry->installedApplication(id)->icon, QStringLiteral("late-icon"));
}

} // namespace
