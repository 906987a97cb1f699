// The real program in a headless sway with a bar at the top or the bottom, at scale 1 and 2: a click on the
// tray icon (the StatusNotifierItem's Activate with the icon's place, as a bar sends it) opens the panel as
// a layer surface at that corner, a few pixels from the bar, read back from grim's screenshot of the output;
// Escape, a click elsewhere and a second click on the icon close it. Runs where the build has LayerShellQt
// and sway starts headless; skipped elsewhere, with the reason.
#include "FakeStatusNotifierWatcher.h"
#include "HeadlessSway.h"
#include "PanelAnchoring.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include "EventLoopWait.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

constexpr int kPatienceMs = 20000;
// A frame or two after a change: the compositor has drawn it by then.
constexpr int kSettleMs = 1500;
// Longer than the tray's guard against a click that closed the panel reopening it.
constexpr int kPastTheReopenGuardMs = 500;

struct Layout {
    const char *name;
    bool barAtTop;
    int scale;
    // Where the tray sits, in logical coordinates: the bar's right end.
    QPoint icon;
};

// Logical 1280 × 800 in every case (2560 × 1600 at scale 2).
const Layout kLayouts[] = {
    {"bar at the top, scale 1", true, 1, {1262, 12}},
    {"bar at the bottom, scale 1", false, 1, {1262, 788}},
    {"bar at the top, scale 2", true, 2, {1262, 12}},
    {"bar at the bottom, scale 2, icon at the left end", false, 2, {20, 788}},
};

// The rows the bar covers (in logical pixels), from the output's left column, where the panel never is.
QRect barIn(const QImage &shot, int scale)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < shot.height(); ++y) {
        if (shot.pixel(1, y) != HeadlessSway::kBackground) {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    return first < 0 ? QRect() : QRect(0, first / scale, shot.width() / scale, (last - first + 1) / scale);
}

// The panel: everything drawn outside the bar, in logical pixels; empty when nothing is.
QRect panelIn(const QImage &shot, int scale, const QRect &bar)
{
    QRect found;
    for (int y = 0; y < shot.height(); ++y) {
        if (bar.isValid() && y / scale >= bar.top() && y / scale <= bar.bottom()) {
            continue;
        }
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if (line[x] != HeadlessSway::kBackground) {
                found |= QRect(x, y, 1, 1);
            }
        }
    }
    return found.isValid() ? QRect(found.left() / scale, found.top() / scale, found.width() / scale,
                                   found.height() / scale)
                           : QRect();
}

class LayerShellPanelOnSway : public ::testing::TestWithParam<Layout> {
public:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_layer_shell_panel";
            static char *argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

protected:
    void SetUp() override
    {
        if (BRISVEL_LAYER_SHELL_BUILT == 0) {
            GTEST_SKIP()
                << "built without LayerShellQt (Qt 6.5 and liblayershellqtinterface-dev are needed): "
                   "on Wayland the panel is an ordinary window";
        }
        const Layout &layout = GetParam();
        m_sway = std::make_unique<HeadlessSway>(
            HeadlessSway::Options{.resolution = {1280 * layout.scale, 800 * layout.scale},
                                  .scale = layout.scale,
                                  .barAtTop = layout.barAtTop});
        if (!m_sway->failure().isEmpty()) {
            GTEST_SKIP() << "no headless Wayland compositor here: " << m_sway->failure().toStdString();
        }
        ASSERT_TRUE(m_bus.isUp());
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_tray.appearOn(m_bus.connect(QStringLiteral("tray"))));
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
        m_sway.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tray"));
    }

    void startApp()
    {
        QProcessEnvironment environment = m_sway->clientEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        for (const char *folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            environment.insert(QString::fromLatin1(folder), m_home.filePath(QString::fromLatin1(folder)));
        }
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(BRISVEL_APP_PATH), {QStringLiteral("--simulate")});
        ASSERT_TRUE(m_app.waitForStarted(5000));
        ASSERT_TRUE(waitFor(
            [&] { return !m_tray.items().isEmpty() || m_app.state() == QProcess::NotRunning; }, kPatienceMs))
            << "no item registered; the app's log:\n"
            << m_app.readAll().toStdString();
        m_service = m_tray.items().front().section(QLatin1Char('/'), 0, 0);
    }

    // What the bar does on a left click on the icon.
    void clickTheIcon()
    {
        QDBusMessage activate = QDBusMessage::createMethodCall(
            m_service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
            QStringLiteral("Activate"));
        activate.setArguments({GetParam().icon.x(), GetParam().icon.y()});
        const QDBusMessage reply =
            QDBusConnection(QStringLiteral("tray")).call(activate, QDBus::BlockWithGui, kPatienceMs);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QTest::qWait(kSettleMs);
    }

    // The panel's place on the screen now, in logical pixels; empty when it is not shown.
    QRect panelNow(QRect *bar = nullptr)
    {
        const QImage shot = m_sway->screenshot();
        EXPECT_FALSE(shot.isNull()) << "grim failed";
        if (shot.isNull()) {
            return {};
        }
        const QRect found = barIn(shot, GetParam().scale);
        if (bar != nullptr) {
            *bar = found;
        }
        return panelIn(shot, GetParam().scale, found);
    }

    PrivateBus m_bus;
    QTemporaryDir m_home;
    FakeStatusNotifierWatcher m_tray;
    std::unique_ptr<HeadlessSway> m_sway;
    QProcess m_app;
    QString m_service;
};

} // namespace

TEST_P(LayerShellPanelOnSway, TheIconOpensThePanelAtItsCornerByTheBarAndItClosesLikeAPopup)
{
    const Layout &layout = GetParam();
    ASSERT_NO_FATAL_FAILURE(startApp());
    QRect bar;
    EXPECT_FALSE(panelNow(&bar).isValid()) << "a window opened before the click";
    ASSERT_TRUE(bar.isValid()) << "no bar on the screenshot";

    clickTheIcon();
    const QRect panel = panelNow();
    std::cout << layout.name << ": bar " << bar.y() << "+" << bar.height() << ", panel at " << panel.x()
              << "," << panel.y() << " " << panel.width() << "x" << panel.height() << "\n";
    ASSERT_TRUE(panel.isValid()) << "the panel did not open; the app's log:\n"
                                 << m_app.readAll().toStdString();
    // A few pixels from the bar, on its side of the output; one logical pixel of rounding at scale 2.
    constexpr int kGap = PanelAnchoring::kGap;
    if (layout.barAtTop) {
        EXPECT_NEAR(panel.top(), bar.bottom() + 1 + kGap, 1);
    } else {
        EXPECT_NEAR(panel.bottom(), bar.top() - 1 - kGap, 1);
    }
    // At the icon's end of the bar, centred on the icon as far as the output lets it.
    if (layout.icon.x() > 640) {
        EXPECT_NEAR(panel.right(), 1280 - 1 - kGap, 1);
    } else {
        EXPECT_NEAR(panel.left(), kGap, 1);
    }

    // Escape closes it (the panel has the keyboard focus without a click into it).
    ASSERT_TRUE(m_sway->pressKey(QStringLiteral("Escape")));
    QTest::qWait(kSettleMs);
    EXPECT_FALSE(panelNow().isValid()) << "Escape left the panel open";

    // A click elsewhere on the output closes it.
    QTest::qWait(kPastTheReopenGuardMs);
    clickTheIcon();
    ASSERT_TRUE(panelNow().isValid()) << "the second opening failed";
    const QPoint elsewhere(layout.icon.x() > 640 ? 200 : 1000, 400);
    ASSERT_TRUE(m_sway->clickAt(elsewhere.x(), elsewhere.y()));
    QTest::qWait(kSettleMs);
    EXPECT_FALSE(panelNow().isValid()) << "a click elsewhere left the panel open";

    // A second click on the icon closes it.
    QTest::qWait(kPastTheReopenGuardMs);
    clickTheIcon();
    ASSERT_TRUE(panelNow().isValid()) << "the third opening failed";
    clickTheIcon();
    EXPECT_FALSE(panelNow().isValid()) << "a second click on the icon left the panel open";
    EXPECT_EQ(m_app.state(), QProcess::Running) << m_app.readAll().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayerShellPanelOnSway, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param.barAtTop ? "Top" : "Bottom") + "Scale" +
                                    std::to_string(info.param.scale) +
                                    (info.param.icon.x() > 640 ? "Right" : "Left");
                         });
