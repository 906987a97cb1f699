// The tray panel of the real program ("brisvel --simulate") on an X server with a window manager (openbox)
// and a real tray (tint2), read as a taskbar and a window manager read it: its window is off the taskbar and
// the pager and transient for no hidden window; whatever minimises it, the next click on the tray icon shows
// it; and it fits the work area beside the tray on small screens with large scaling.
#include "X11Desktop.h"

#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

namespace {

constexpr int kPatienceMs = 20000;
// Longer than the app's guard against a click that closed the panel by landing outside it.
constexpr int kBetweenClicksMs = 600;

class PanelWindow : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_panel_window";
            static char *argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

protected:
    void SetUp() override
    {
        const QString missing = X11Desktop::missingPrograms();
        if (!missing.isEmpty()) {
            GTEST_SKIP() << "not installed: " << missing.toStdString()
                         << " (scripts/install-deps.sh --desktop)";
        }
    }
    void TearDown() override
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(10000)) {
                m_app.kill();
                m_app.waitForFinished();
            }
        }
    }

    // Starts the app on the desktop and waits for its icon in the tray.
    void startApp(X11Desktop &desktop, const QProcessEnvironment &extra = {})
    {
        ASSERT_TRUE(desktop.startApp(m_app, {QStringLiteral("--simulate")}, extra));
        ASSERT_TRUE(waitFor(
            [&] { return trayIcon(desktop).has_value() || m_app.state() != QProcess::Running; }, kPatienceMs))
            << "no tray icon; the app's log:\n"
            << m_app.readAll().toStdString();
    }

    // The app's icon window in the tray: small, embedded by the tray.
    std::optional<xcb_window_t> trayIcon(const X11Desktop &desktop) const
    {
        for (const xcb_window_t window : desktop.windowsOf(m_app.processId())) {
            const QRect place = desktop.screenGeometry(window);
            if (place.width() <= 64 && place.height() <= 64) {
                return window;
            }
        }
        return std::nullopt;
    }

    // The panel's window while it is on the screen.
    std::optional<xcb_window_t> panel(const X11Desktop &desktop) const
    {
        for (const xcb_window_t window : desktop.windowsOf(m_app.processId())) {
            if (desktop.screenGeometry(window).width() > 100) {
                return window;
            }
        }
        return std::nullopt;
    }

    bool clickTrayIcon(const X11Desktop &desktop) const
    {
        const std::optional<xcb_window_t> icon = trayIcon(desktop);
        return icon.has_value() && desktop.click(desktop.screenGeometry(*icon).center());
    }

    bool waitForPanel(const X11Desktop &desktop, bool shown) const
    {
        return waitFor([&] { return panel(desktop).has_value() == shown; }, kPatienceMs);
    }

    QProcess m_app;
};

TEST_F(PanelWindow, IsOffTheTaskbarAndAfterAMinimiseTheTrayStillOpensIt)
{
    X11Desktop desktop(QSize(1280, 800));
    ASSERT_TRUE(desktop.isUp());
    QString log;
    ASSERT_TRUE(desktop.startPanel(X11Desktop::Panel::tint2, false, &log)) << log.toStdString();
    ASSERT_NO_FATAL_FAILURE(startApp(desktop));

    struct Minimise {
        const char *what;
        std::function<void(xcb_window_t)> request;
    };
    const Minimise requests[] = {
        {"xdotool windowminimize (WM_CHANGE_STATE iconic)",
         [&](xcb_window_t window) {
             desktop.xdotool({QStringLiteral("windowminimize"), QString::number(window)});
         }},
        {"_NET_WM_STATE add hidden",
         [&](xcb_window_t window) {
             desktop.sendToWindowManager(window, "_NET_WM_STATE",
                                         {1, desktop.atom("_NET_WM_STATE_HIDDEN"), 0, 1, 0});
         }},
    };
    for (const Minimise &minimise : requests) {
        SCOPED_TRACE(minimise.what);
        ASSERT_TRUE(clickTrayIcon(desktop));
        ASSERT_TRUE(waitForPanel(desktop, true)) << m_app.readAll().toStdString();
        const xcb_window_t window = *panel(desktop);

        // What a taskbar, a pager and a window switcher read.
        const QStringList states = desktop.atomNames(window, "_NET_WM_STATE");
        EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")))
            << states.join(' ').toStdString();
        EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")))
            << states.join(' ').toStdString();
        EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << states.join(' ').toStdString();
        EXPECT_EQ(desktop.atomNames(window, "_NET_WM_WINDOW_TYPE").value(0),
                  QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY"));
        const std::optional<xcb_window_t> transient = desktop.transientFor(window);
        EXPECT_TRUE(!transient.has_value() || desktop.isViewable(*transient))
            << "transient for a window that is not on the screen";

        // Managed by the window manager (which reads a request about a window only once it manages it).
        ASSERT_TRUE(waitFor([&] { return desktop.wmState(window) == 1; }, kPatienceMs));
        minimise.request(window);
        ASSERT_TRUE(waitForPanel(desktop, false)) << "not minimised";
        QTest::qWait(kBetweenClicksMs);
        // The next click shows it, on the screen and not minimised; the one after closes it; and so on.
        const bool expected[] = {true, false, true, false};
        for (const bool shown : expected) {
            ASSERT_TRUE(clickTrayIcon(desktop));
            EXPECT_TRUE(waitForPanel(desktop, shown)) << (shown ? "the click did not show it" : "still open");
            if (shown && panel(desktop)) {
                EXPECT_FALSE(desktop.atomNames(*panel(desktop), "_NET_WM_STATE")
                                 .contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
                EXPECT_TRUE(waitFor([&] { return desktop.wmState(*panel(desktop)) == 1; }, kPatienceMs));
            }
            QTest::qWait(kBetweenClicksMs);
        }
    }
    EXPECT_EQ(m_app.state(), QProcess::Running);
}

// Beside tint2 at the bottom (32 pixels, which the window manager leaves out of the work area).
TEST_F(PanelWindow, FitsTheWorkAreaBesideTheTrayOnSmallScreensWithLargeScaling)
{
    struct Display {
        QSize screen;
        const char *variable;
        const char *value;
    };
    const Display displays[] = {
        {{1280, 800}, "QT_SCALE_FACTOR", "2"},
        {{1280, 800}, "QT_FONT_DPI", "144"},
        {{800, 600}, "QT_SCALE_FACTOR", "2"},
        {{800, 600}, "QT_FONT_DPI", "144"},
    };
    for (const Display &display : displays) {
        const std::string what = std::to_string(display.screen.width()) + "x" +
                                 std::to_string(display.screen.height()) + " " + display.variable + "=" +
                                 display.value;
        SCOPED_TRACE(what);
        X11Desktop desktop(display.screen);
        ASSERT_TRUE(desktop.isUp());
        ASSERT_TRUE(desktop.startPanel(X11Desktop::Panel::tint2, false));
        QProcessEnvironment extra;
        extra.insert(QString::fromLatin1(display.variable), QString::fromLatin1(display.value));
        ASSERT_NO_FATAL_FAILURE(startApp(desktop, extra));
        ASSERT_TRUE(clickTrayIcon(desktop));
        ASSERT_TRUE(waitForPanel(desktop, true)) << m_app.readAll().toStdString();
        // Placed, then settled by the window manager.
        QTest::qWait(500);
        const QRect work = desktop.workArea();
        const QRect placed = desktop.screenGeometry(*panel(desktop));
        const QRect icon = desktop.screenGeometry(*trayIcon(desktop));
        std::cout << what << ": panel " << placed.width() << "x" << placed.height() << "+" << placed.x()
                  << "+" << placed.y() << " in the work area " << work.width() << "x" << work.height() << "+"
                  << work.x() << "+" << work.y() << "\n";
        ASSERT_TRUE(work.isValid());
        EXPECT_TRUE(work.contains(placed));
        // Beside the tray: above the bottom panel, not over the icon.
        EXPECT_FALSE(placed.intersects(icon));
        EXPECT_LE(placed.bottom(), icon.top());
        TearDown();
    }
}

} // namespace
