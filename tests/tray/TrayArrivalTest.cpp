// The app and a tray that comes and goes, on a private session bus, with real widgets offscreen: a login
// start waits for the tray for its grace period and opens no window when the tray comes in time; without one
// the window opens, and a tray that comes later still gets the icon; the window quits the app only while no
// tray shows the icon. The tray is a StatusNotifierItem watcher of the test's own on the bus.
#include "BrisvelApp.h"
#include "FakeStatusNotifierWatcher.h"
#include "PanelPopup.h"
#include "PrivateBus.h"
#include "TrayHostWatcher.h"
#include "UiFixture.h"

#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "EventLoopWait.h"

#include <memory>

namespace {

// Far longer than any answer on the bus takes: a wait ends as soon as its condition holds.
constexpr int kPatienceMs = 10000;

class TrayArrival : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        ASSERT_TRUE(m_bus.isUp());
        startMixer();
    }
    void TearDown() override
    {
        m_app.reset();
        m_panel.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
        UiFixture::TearDown();
    }

    BrisvelApp &makeApp()
    {
        m_app = std::make_unique<BrisvelApp>(*m_mixer, quietLaunchAtLogin(),
                                             new TrayHostWatcher(m_bus.connect(QStringLiteral("app"))));
        return *m_app;
    }
    void trayComesUp()
    {
        m_panel = std::make_unique<FakeStatusNotifierWatcher>();
        ASSERT_TRUE(m_panel->appearOn(m_bus.connect(QStringLiteral("panel"))));
    }

    PrivateBus m_bus;
    std::unique_ptr<FakeStatusNotifierWatcher> m_panel;
    std::unique_ptr<BrisvelApp> m_app;
};

} // namespace

TEST_F(TrayArrival, ALoginStartWaitsForTheTrayAndOpensNoWindowWhenItComes)
{
    BrisvelApp &app = makeApp();
    app.start({.openWindow = false, .autostart = true, .trayGracePeriodMs = 3000});
    processEvents();
    EXPECT_TRUE(app.waitingForTray());
    EXPECT_EQ(app.standaloneWindow(), nullptr);
    EXPECT_EQ(app.trayIcon(), nullptr) << "an icon made before the tray never reaches it";

    trayComesUp();
    ASSERT_TRUE(waitFor([&] { return app.trayIconShown(); }, kPatienceMs));
    EXPECT_TRUE(app.trayIcon()->isVisible());
    EXPECT_FALSE(app.waitingForTray()) << "the window would still open when the grace period ends";
    EXPECT_EQ(app.standaloneWindow(), nullptr);
    EXPECT_FALSE(app.closingWindowQuits());
}

TEST_F(TrayArrival, WithoutATrayTheWindowOpensAfterTheGracePeriodAndALaterTrayStillGetsTheIcon)
{
    BrisvelApp &app = makeApp();
    QSignalSpy quit(&app, &BrisvelApp::quitRequested);
    app.start({.openWindow = false, .autostart = true, .trayGracePeriodMs = 200});
    processEvents();
    EXPECT_EQ(app.standaloneWindow(), nullptr) << "opened before the grace period ended";
    ASSERT_TRUE(waitFor([&] { return app.standaloneWindow() != nullptr; }, kPatienceMs));
    QPointer<QWidget> window = app.standaloneWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(app.waitingForTray());
    EXPECT_TRUE(app.closingWindowQuits()) << "the window is the only way to reach the app";

    trayComesUp();
    ASSERT_TRUE(waitFor([&] { return app.trayIconShown(); }, kPatienceMs));
    EXPECT_TRUE(window->isVisible()) << "the window the user may be using stays";
    EXPECT_FALSE(app.closingWindowQuits());
    window->close();
    processEvents();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(quit.count(), 0) << "closing the window quit although the tray has the icon";
}

TEST_F(TrayArrival, ASecondStartDuringTheWaitOpensTheWindowAndEndsTheWait)
{
    BrisvelApp &app = makeApp();
    app.start({.openWindow = false, .autostart = true, .trayGracePeriodMs = 3000});
    ASSERT_TRUE(app.waitingForTray());
    app.showPanel(); // what a second start asks for
    ASSERT_NE(app.standaloneWindow(), nullptr);
    EXPECT_TRUE(app.standaloneWindow()->isVisible());
    EXPECT_FALSE(app.waitingForTray());
}

TEST_F(TrayArrival, APlainStartWithoutATrayOpensTheWindowAtOnceAndClosingItQuits)
{
    BrisvelApp &app = makeApp();
    QSignalSpy quit(&app, &BrisvelApp::quitRequested);
    app.start({});
    EXPECT_FALSE(app.waitingForTray());
    ASSERT_NE(app.standaloneWindow(), nullptr);
    EXPECT_TRUE(app.standaloneWindow()->isVisible());
    app.standaloneWindow()->close();
    ASSERT_TRUE(waitFor([&] { return quit.count() == 1; }, kPatienceMs));
}

TEST_F(TrayArrival, WhenTheTrayGoesTheWindowIsTheWayInAgainAndTheIconReturnsWithTheTray)
{
    BrisvelApp &app = makeApp();
    QSignalSpy quit(&app, &BrisvelApp::quitRequested);
    app.start({.openWindow = false, .autostart = true, .trayGracePeriodMs = 3000});
    trayComesUp();
    ASSERT_TRUE(waitFor([&] { return app.trayIconShown(); }, kPatienceMs));
    QSystemTrayIcon *icon = app.trayIcon();

    // The panel restarts: its watcher leaves the bus.
    m_panel->disappear();
    ASSERT_TRUE(waitFor([&] { return !app.trayIconShown(); }, kPatienceMs));
    EXPECT_TRUE(app.closingWindowQuits());
    // A second start asks for the panel: with no tray to open it at, the window opens.
    app.showPanel();
    ASSERT_NE(app.standaloneWindow(), nullptr);
    EXPECT_TRUE(app.standaloneWindow()->isVisible());
    EXPECT_FALSE(app.panelWindow()->isVisible());

    // Back again: the same icon, and the window no longer quits the app.
    ASSERT_TRUE(m_panel->appearOn(m_bus.connect(QStringLiteral("panel"))));
    ASSERT_TRUE(waitFor([&] { return app.trayIconShown(); }, kPatienceMs));
    EXPECT_EQ(app.trayIcon(), icon);
    app.standaloneWindow()->close();
    processEvents();
    EXPECT_EQ(quit.count(), 0);
}
