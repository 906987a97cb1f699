// The app in front on a headless sway, from its IPC socket: the pid of the focused window as windows of two
// real programs open and take the focus, and none on an empty workspace; and the focused node found in trees
// as sway writes them (tiled, floating, nested).
#include "SwayAppInFront.h"
#include "HeadlessSway.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// True once the app in front is pid (or, with 0, once none is).
bool becomes(SwayAppInFront &front, qint64 pid)
{
    // The state is polled afresh on each pass, so a wait ends soon after the expected change and
    // only a missing one costs the full ten seconds.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const auto now = front.processId();
        // With pid 0 a missing value counts as a match. A query that fails gives no value either,
        // so a caller that needs to tell the two apart must read failure() as well.
        if ((pid == 0 && !now) || (now && *now == pid)) {
            return true;
        }
        // This blocks the thread without turning an event loop, so processId() has to get its
        // answer without one.
        QThread::msleep(50);
    }
    return false;
}

class SwayAppInFrontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            // Static because QCoreApplication keeps references to argc and argv for as long as it
            // lives.
            static int argc = 1;
            static char name[] = "sway-app-in-front-test";
            static char *argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }
    void SetUp() override
    {
        m_sway = std::make_unique<HeadlessSway>(
            HeadlessSway::Options{.withPointerAndTools = false, .asNobodyUnderRoot = true});
        if (!m_sway->failure().isEmpty()) {
            // The skip returns from SetUp, but TearDown still runs: both processes are then not
            // running and only the sway object is released.
            GTEST_SKIP() << "no headless sway here: " << m_sway->failure().toStdString();
        }
        ASSERT_TRUE(m_config.isValid());
    }
    void TearDown() override
    {
        // The windows are clients of this sway, so they are ended before it goes.
        for (QProcess *window : {&m_first, &m_second}) {
            if (window->state() != QProcess::NotRunning) {
                window->terminate();
                window->waitForFinished(10000);
            }
        }
        m_sway.reset();
    }

    // A real program's window: the app's own standalone window, on simulated audio.
    void open(QProcess &window)
    {
        QProcessEnvironment environment = m_sway->clientEnvironment();
        // Both programs share this temporary folder, so neither reads nor writes the user's own
        // settings there.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        window.setProcessEnvironment(environment);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(QStringLiteral(BRISVEL_APP_PATH),
                     {QStringLiteral("--simulate"), QStringLiteral("--open-window")});
        // Started means only that the process runs; its window comes later, which is why the tests
        // wait with becomes(). A failure here returns from this helper alone, so callers wrap it
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(window.waitForStarted());
    }

    std::unique_ptr<HeadlessSway> m_sway;
    QTemporaryDir m_config;
    QProcess m_first;
    QProcess m_second;
};

TEST_F(SwayAppInFrontTest, TheFocusedWindowsProcessFromTheIpcSocket)
{
    SwayAppInFront front(m_sway->clientEnvironment().value(QStringLiteral("SWAYSOCK")));
    EXPECT_TRUE(becomes(front, 0)) << "no window yet";
    // Tells an answer of "no window" from a query that failed, which becomes() cannot.
    EXPECT_EQ(front.failure(), QStringLiteral("No window is in front."));

    ASSERT_NO_FATAL_FAILURE(open(m_first));
    EXPECT_TRUE(becomes(front, m_first.processId())) << "a new window takes the focus";
    ASSERT_NO_FATAL_FAILURE(open(m_second));
    EXPECT_TRUE(becomes(front, m_second.processId()));
    // Focus goes back to the older window, so reporting the newest one would not pass.
    ASSERT_TRUE(
        m_sway->swaymsg({QStringLiteral("[pid=%1]").arg(m_first.processId()), QStringLiteral("focus")}));
    EXPECT_TRUE(becomes(front, m_first.processId()));
    ASSERT_TRUE(m_sway->swaymsg({QStringLiteral("workspace"), QStringLiteral("9")}));
    EXPECT_TRUE(becomes(front, 0)) << "an empty workspace has no app in front";

    SwayAppInFront gone(m_sway->clientEnvironment().value(QStringLiteral("SWAYSOCK")) +
                        QStringLiteral(".none"));
    EXPECT_FALSE(gone.processId());
    EXPECT_EQ(gone.failure(), QStringLiteral("sway did not say which window is in front."));
}

TEST(SwayTree, TheFocusedNodeIsFoundTiledFloatingAndNested)
{
    struct Case {
        const char *tree;
        std::optional<std::int32_t> pid;
    };
    // In the third tree the focused workspace has no pid, and its unfocused child's 13 must not be
    // taken instead. A negative pid, or nodes that are not an array, also gives no value.
    const Case cases[] = {
        {R"({"nodes":[{"nodes":[{"pid":10,"focused":false},{"pid":11,"focused":true}]}]})", 11},
        {R"({"nodes":[{"nodes":[],"floating_nodes":[{"pid":12,"focused":true}]}]})", 12},
        {R"({"nodes":[{"type":"workspace","focused":true,"nodes":[{"pid":13}]}]})", std::nullopt},
        {R"({"nodes":[{"pid":-4,"focused":true}]})", std::nullopt},
        {R"({"nodes":"none"})", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SwayAppInFront::focusedPid(QJsonDocument::fromJson(c.tree).object()), c.pid) << c.tree;
    }
}

} // namespace
