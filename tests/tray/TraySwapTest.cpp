// The real program ("brisvel --simulate") while the desktop's tray changes under it, on a desktop of the
// test's own (Xvfb, openbox): its icon's colour follows the tray's background (a light tint2 restarted dark),
// and the icon follows the tray when a panel of the other kind replaces it (xfce4-panel, a StatusNotifierItem
// tray, by tint2, an XEmbed tray, and back). A second "brisvel" then opens the panel beside the icon.
// With $BRISVEL_SCREENSHOT_DIR set, the screen is saved at each step.
#include "X11Desktop.h"

#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

constexpr int kPatienceMs = 20000;

class TraySwap : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_tray_swap";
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
        ASSERT_TRUE(m_desktop.isUp());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("test ") + m_desktop.display());
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(10000)) {
                m_app.kill();
                m_app.waitForFinished();
            }
        }
    }

    // The app's icon window docked in an XEmbed tray.
    [[nodiscard]] std::optional<QRect> xembedIcon() const
    {
        for (const xcb_window_t window : m_desktop.windowsOf(m_app.processId())) {
            const QRect place = m_desktop.screenGeometry(window);
            if (place.width() <= 64 && place.height() <= 64) {
                return place;
            }
        }
        return std::nullopt;
    }

    // Whether the panel's StatusNotifierItem watcher lists an item of the app.
    [[nodiscard]] bool statusNotifierItemRegistered() const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.kde.StatusNotifierWatcher"),
                          QStringLiteral("RegisteredStatusNotifierItems")});
        const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
        const QStringList items =
            reply.arguments().isEmpty()
                ? QStringList()
                : reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList();
        // An item is "<bus name>/<object path>" or a bus name; the app's is one its process owns.
        return std::any_of(items.begin(), items.end(), [&](const QString &item) {
            const QString service = item.section(QLatin1Char('/'), 0, 0);
            const QDBusReply<uint> pid = m_bus.interface()->servicePid(service);
            return pid.isValid() && qint64(pid.value()) == m_app.processId();
        });
    }

    // The icon's ink: the pixels that stand out from the tray's background (read at the icon's corner), and
    // their mean grey, high for an icon drawn for a dark tray, low for a light one.
    struct IconInk {
        int pixels = 0;
        int meanGrey = -1;
    };
    [[nodiscard]] IconInk ink(const QRect &icon) const
    {
        const std::vector<std::uint32_t> pixels = m_desktop.pixels(icon);
        IconInk counted;
        if (pixels.empty()) {
            return counted;
        }
        const auto grey = [](std::uint32_t pixel) {
            return int(((pixel >> 16U) & 0xFFU) + ((pixel >> 8U) & 0xFFU) + (pixel & 0xFFU)) / 3;
        };
        const int background = grey(pixels.front());
        long sum = 0;
        for (const std::uint32_t pixel : pixels) {
            if (std::abs(grey(pixel) - background) > 0x60) {
                ++counted.pixels;
                sum += grey(pixel);
            }
        }
        counted.meanGrey = counted.pixels > 0 ? int(sum / counted.pixels) : -1;
        return counted;
    }

    void saveScreen(const char *name) const
    {
        const QString folder = qEnvironmentVariable("BRISVEL_SCREENSHOT_DIR");
        if (folder.isEmpty()) {
            return;
        }
        const QSize size = m_screen;
        const std::vector<std::uint32_t> pixels = m_desktop.pixels(QRect(QPoint(0, 0), size));
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                image.setPixel(x, y, pixels[std::size_t(y) * size.width() + x]);
            }
        }
        QDir().mkpath(folder);
        image.save(QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    }

    // A second start of the program hands over to the running one, which shows its panel. (A second start
    // with "--simulate" would run a demo of its own.)
    void startAgain()
    {
        QProcess second;
        ASSERT_TRUE(m_desktop.startApp(second, {}));
        const bool finished = second.waitForFinished(kPatienceMs);
        if (!finished) {
            second.kill();
            second.waitForFinished();
        }
        ASSERT_TRUE(finished) << second.readAll().toStdString();
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    }

    // The panel's place on the screen once it is open.
    [[nodiscard]] std::optional<QRect> panel() const
    {
        for (const xcb_window_t window : m_desktop.windowsOf(m_app.processId())) {
            const QRect place = m_desktop.screenGeometry(window);
            if (place.width() > 100) {
                return place;
            }
        }
        return std::nullopt;
    }

    QSize m_screen{1280, 800};
    X11Desktop m_desktop{m_screen};
    QDBusConnection m_bus = m_desktop.bus().connect(QStringLiteral("test ") + m_desktop.display());
    QProcess m_app;
};

TEST_F(TraySwap, TheIconIsDrawnForTheTraysBackgroundWhenALightTint2IsRestartedDark)
{
    ASSERT_TRUE(m_desktop.startPanel(X11Desktop::Panel::tint2, false));
    ASSERT_TRUE(m_desktop.startApp(m_app, {QStringLiteral("--simulate")}));
    struct Step {
        bool darkTray;
        const char *screenshot;
    };
    const Step steps[] = {
        {false, "tray-tint2-light"}, {true, "tray-tint2-dark"}, {false, "tray-tint2-light-again"}};
    bool first = true;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.darkTray ? "dark tint2" : "light tint2");
        if (!first) {
            ASSERT_TRUE(m_desktop.startPanel(X11Desktop::Panel::tint2, step.darkTray));
        }
        first = false;
        ASSERT_TRUE(waitFor([&] { return xembedIcon().has_value(); }, kPatienceMs))
            << m_app.readAll().toStdString();
        // Drawn in the colour that stands out: light on the dark tray, dark on the light one.
        const bool drawnForIt = waitFor(
            [&] {
                const std::optional<QRect> icon = xembedIcon();
                const IconInk counted = icon ? ink(*icon) : IconInk{};
                return counted.pixels > 20 &&
                       (step.darkTray ? counted.meanGrey > 0xC0 : counted.meanGrey < 0x40);
            },
            kPatienceMs);
        const IconInk counted = xembedIcon() ? ink(*xembedIcon()) : IconInk{};
        EXPECT_TRUE(drawnForIt) << counted.pixels << " pixels of ink, of mean grey " << counted.meanGrey;
        std::cout << (step.darkTray ? "dark" : "light") << " tint2: " << counted.pixels
                  << " pixels of ink, of mean grey " << counted.meanGrey << "\n";
        saveScreen(step.screenshot);
    }
    EXPECT_EQ(m_app.state(), QProcess::Running);
}

TEST_F(TraySwap, TheIconFollowsThePanelFromXfceToTint2AndBackAndASecondStartOpensThePanelBesideIt)
{
    QString log;
    ASSERT_TRUE(m_desktop.startPanel(X11Desktop::Panel::xfce, false, &log)) << log.toStdString();
    ASSERT_TRUE(m_desktop.startApp(m_app, {QStringLiteral("--simulate")}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        // xfce4-panel: the StatusNotifierItem goes to its watcher; no XEmbed icon beside it.
        if (round > 0) {
            ASSERT_TRUE(m_desktop.startPanel(X11Desktop::Panel::xfce, false));
        }
        EXPECT_TRUE(waitFor([&] { return statusNotifierItemRegistered(); }, kPatienceMs))
            << m_app.readAll().toStdString();
        EXPECT_TRUE(waitFor([&] { return !xembedIcon().has_value(); }, kPatienceMs))
            << "an XEmbed icon as well";
        QTest::qWait(1000);
        saveScreen(round == 0 ? "tray-swap-xfce" : "tray-swap-xfce-again");
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_TRUE(waitFor([&] { return panel().has_value(); }, kPatienceMs))
            << "no panel after a second start";
        EXPECT_TRUE(m_desktop.workArea().contains(*panel()));
        m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([&] { return !panel().has_value(); }, kPatienceMs));

        // Replaced by tint2: the icon docks there.
        m_desktop.stopPanel();
        ASSERT_TRUE(m_desktop.startPanel(X11Desktop::Panel::tint2, false));
        ASSERT_TRUE(waitFor([&] { return xembedIcon().has_value(); }, kPatienceMs))
            << "no icon in tint2; the app's log:\n"
            << m_app.readAll().toStdString();
        const QRect icon = *xembedIcon();
        // A second start opens the panel beside the icon: above the bottom panel, over the icon's place.
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_TRUE(waitFor([&] { return panel().has_value(); }, kPatienceMs))
            << "no panel after a second start";
        QTest::qWait(300);
        const QRect placed = *panel();
        std::cout << "tint2: icon at " << icon.x() << "," << icon.y() << ", panel " << placed.width() << "x"
                  << placed.height() << "+" << placed.x() << "+" << placed.y() << "\n";
        EXPECT_TRUE(m_desktop.workArea().contains(placed));
        EXPECT_LE(placed.bottom(), icon.top());
        EXPECT_LE(icon.top() - placed.bottom(), 16);
        EXPECT_TRUE(placed.left() <= icon.center().x() && icon.center().x() <= placed.right());
        saveScreen(round == 0 ? "tray-swap-tint2-panel" : "tray-swap-tint2-panel-again");
        m_desktop.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(waitFor([&] { return !panel().has_value(); }, kPatienceMs));
        m_desktop.stopPanel();
    }
    EXPECT_EQ(m_app.state(), QProcess::Running);
}

} // namespace
