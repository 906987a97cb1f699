// The application object: the exact "--open-window" rule, the tray label, the standalone window and the
// single Manage Apps window; and that every symbol draws without an icon theme.
#include "BrisvelApp.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "Symbols.h"
#include "UiFixture.h"

#include <QSystemTrayIcon>

namespace {

TEST(BrisvelAppRules, OpenWindowArgumentMatchesWholeAndCaseSensitive)
{
    struct Case {
        QStringList arguments;
        bool opens;
    };
    const Case cases[] = {
        {{QStringLiteral("brisvel")}, false},
        {{QStringLiteral("brisvel"), QStringLiteral("--open-window")}, true},
        {{QStringLiteral("--open-window")}, true}, // any position, the executable's included
        {{QStringLiteral("brisvel"), QStringLiteral("--simulate"), QStringLiteral("--open-window")}, true},
        {{QStringLiteral("brisvel"), QStringLiteral("--open-window=1")}, false},
        {{QStringLiteral("brisvel"), QStringLiteral("--OPEN-WINDOW")}, false},
        {{QStringLiteral("brisvel"), QStringLiteral("-open-window")}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BrisvelApp::wantsOpenWindow(c.arguments), c.opens) << c.arguments.join(' ').toStdString();
    }
}

TEST(BrisvelAppRules, TrayLabel)
{
    EXPECT_EQ(BrisvelApp::traySymbol(false), QStringLiteral("speaker.wave.2"));
    EXPECT_EQ(BrisvelApp::traySymbol(true), QStringLiteral("waveform.circle.fill"));
    EXPECT_EQ(BrisvelApp::trayAccessibleText(false, 0), QStringLiteral("Brisvel"));
    EXPECT_EQ(BrisvelApp::trayAccessibleText(true, 1), QStringLiteral("1 apps making sound"));
    EXPECT_EQ(BrisvelApp::trayAccessibleText(true, 3), QStringLiteral("3 apps making sound"));
}

TEST(SymbolsRules, EverySymbolDrawsFromTheBundledFallback)
{
    UiFixture::SetUpTestSuite();
    Symbols::setUseThemeIcons(false);
    for (const QString &symbol : Symbols::allNames()) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_FALSE(Symbols::themeIconName(symbol).isEmpty());
        const QImage image = Symbols::tinted(symbol, 16, QColor(255, 0, 0)).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 0) {
                    ++painted;
                    EXPECT_EQ(pixel.red(), 255); // drawn in the asked colour only
                    EXPECT_EQ(pixel.green(), 0);
                }
            }
        }
        EXPECT_GT(painted, 10);
    }
}

class BrisvelAppTest : public UiFixture {};

TEST_F(BrisvelAppTest, TrayFollowsAudibleAppsAndWindowsOpenOnce)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    BrisvelApp app(*m_mixer, quietLaunchAtLogin());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("Brisvel"));
    EXPECT_EQ(app.trayIcon()->property("symbol").toString(), QStringLiteral("speaker.wave.2"));
    EXPECT_EQ(app.trayIcon()->contextMenu(), app.panel()->optionsMenu());
    EXPECT_TRUE(app.panel()->windowFlags().testFlag(Qt::Popup));

    playThrough(kMusic, 0.5F);
    EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("1 apps making sound"));
    EXPECT_EQ(app.trayIcon()->property("symbol").toString(), QStringLiteral("waveform.circle.fill"));

    QWidget *window = app.openStandaloneWindow();
    processEvents();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brisvel"));
    EXPECT_EQ(window->size(), QSize(360, 560));
    EXPECT_TRUE(window->isVisible());
    auto *windowPanel = window->findChild<MixerView *>();
    ASSERT_NE(windowPanel, nullptr);
    EXPECT_NE(windowPanel, app.panel()); // its own panel on the same mixer
    EXPECT_EQ(app.openStandaloneWindow(), window);

    QWidget *manage = app.openManageApps();
    processEvents();
    EXPECT_EQ(app.openManageApps(), manage); // one window, raised
    EXPECT_EQ(manage->windowTitle(), QStringLiteral("Manage Apps"));
    EXPECT_EQ(manage->size(), QSize(470, 520));
    int manageWindows = 0;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        manageWindows += qobject_cast<ManageAppsView *>(top) != nullptr && top->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(manageWindows, 1);

    // Closing the window leaves the application running.
    window->close();
    processEvents();
    EXPECT_EQ(app.standaloneWindow(), nullptr);

    app.togglePanel();
    EXPECT_TRUE(app.panel()->isVisible());
    app.togglePanel();
    EXPECT_FALSE(app.panel()->isVisible());
}

} // namespace
