// The application object: the exact "--open-window" rule, the tray label and its icon's colour, the panel's
// popup behaviour, the standalone window and the single Manage Apps window; and that every symbol draws
// without an icon theme.
#include "BrisvelApp.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "PanelPopup.h"
#include "Symbols.h"
#include "TrayIconArt.h"
#include "UiFixture.h"

#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <vector>

namespace {

TEST(BrisvelAppRules, TrayLabelSharesThePanelHeadersPluralRule)
{
    UiFixture::SetUpTestSuite(); // the bundled English translation carries the plural forms
    EXPECT_EQ(BrisvelApp::traySymbol(false), QStringLiteral("com.zelgrove.Brisvel-symbolic"));
    EXPECT_EQ(BrisvelApp::traySymbol(true), QStringLiteral("com.zelgrove.Brisvel-playing-symbolic"));
    EXPECT_EQ(BrisvelApp::trayAccessibleText(false, 0), QStringLiteral("Brisvel"));
    struct Case {
        int count;
        const char *text;
    };
    const Case cases[] = {{1, "1 app making sound"},
                          {2, "2 apps making sound"},
                          {3, "3 apps making sound"},
                          {21, "21 apps making sound"}};
    for (const Case &c : cases) {
        EXPECT_EQ(BrisvelApp::trayAccessibleText(true, c.count), QString::fromLatin1(c.text));
        EXPECT_EQ(MixerView::activitySummary(c.count), QString::fromLatin1(c.text)) << "one wording for both";
    }
}

TEST(TrayIconArtRules, TheIconIsItsOwnMixerSymbolInOneContrastingColour)
{
    UiFixture::SetUpTestSuite();
    struct Case {
        QColor background;
        QColor expected;
    };
    const QColor dark(0x1E, 0x1E, 0x1E);
    const QColor light(0xF2, 0xF2, 0xF2);
    const Case cases[] = {
        {QColor(0x00, 0x00, 0x00), light},                                   // tint2's black panel
        {QColor(0x3C, 0x3C, 0x3C), light},                                   // xfce's dark grey
        {QColor(0x80, 0x80, 0x80), dark},  {QColor(0xF0, 0xF0, 0xF0), dark}, // light panels
        {QColor(0x00, 0x3F, 0x8F), light},                                   // a saturated dark blue
        {QColor(0xFF, 0xD6, 0x0A), dark},                                    // a bright yellow
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TrayIconArt::contrastingColour(c.background), c.expected)
            << c.background.name().toStdString();
    }

    // Drawn in the asked colour only, from the bundled drawing; named only when the icon theme has it.
    for (const bool audible : {false, true}) {
        const QIcon icon = TrayIconArt::icon(audible, QColor(Qt::red));
        EXPECT_EQ(icon.name(), QIcon::hasThemeIcon(TrayIconArt::iconName(audible))
                                   ? TrayIconArt::iconName(audible)
                                   : QString());
        const QImage image = icon.pixmap(22, 22).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 0) {
                    ++painted;
                    EXPECT_EQ(pixel.red(), 255);
                    EXPECT_EQ(pixel.green(), 0);
                }
            }
        }
        EXPECT_GT(painted, 60);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corners stay clear: the tray's background shows";
    }
}

TEST(TrayIconArtRules, TheBackgroundIsReadFromTheScreenAroundTheIcon)
{
    UiFixture::SetUpTestSuite();
    // A panel strip on screen, in tint2's black and in a light grey.
    for (const QColor &panelColour : {QColor(Qt::black), QColor(0xE8, 0xE8, 0xE8)}) {
        QWidget strip;
        strip.setWindowFlags(Qt::FramelessWindowHint);
        QPalette palette = strip.palette();
        palette.setColor(QPalette::Window, panelColour);
        strip.setPalette(palette);
        strip.setAutoFillBackground(true);
        strip.setGeometry(100, 100, 300, 30);
        strip.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
        const QColor read = TrayIconArt::backgroundAt(QRect(200, 104, 22, 22));
        EXPECT_EQ(read, panelColour);
        EXPECT_NE(TrayIconArt::contrastingColour(read), panelColour);
    }
    EXPECT_FALSE(TrayIconArt::backgroundAt(QRect()).isValid()) << "a StatusNotifierItem reports no geometry";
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
    EXPECT_EQ(app.trayIcon(), nullptr) << "made only once a tray is there";
    app.showTrayIcon();
    EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("Brisvel"));
    EXPECT_EQ(app.trayIcon()->property("symbol").toString(), QStringLiteral("com.zelgrove.Brisvel-symbolic"));
    EXPECT_EQ(app.trayIcon()->contextMenu(), app.panel()->optionsMenu());
    // A plain frameless window, not a Qt::Popup (popups are left out of the accessibility tree) and not a
    // Qt::Tool (Qt makes those transient for a hidden window, which taskbars list); on X11 it is a utility
    // window off the taskbar (tests/tray reads its properties).
    EXPECT_EQ(app.panelWindow()->windowType(), Qt::Window);
    EXPECT_TRUE(app.panelWindow()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(app.panelWindow()->content(), app.panel());

    playThrough(kMusic, 0.5F);
    EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("1 app making sound"));
    EXPECT_EQ(app.trayIcon()->property("symbol").toString(),
              QStringLiteral("com.zelgrove.Brisvel-playing-symbolic"));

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
    EXPECT_EQ(manage->size(), QSize(470, 520)); // the first size, where the screen has room
    int manageWindows = 0;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        manageWindows += qobject_cast<ManageAppsView *>(top) != nullptr && top->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(manageWindows, 1);

    // Closing the window releases it (whether the app quits then is up to the tray: TrayArrivalTest).
    window->close();
    processEvents();
    EXPECT_EQ(app.standaloneWindow(), nullptr);

    app.togglePanel();
    EXPECT_TRUE(app.panel()->isVisible());
    app.togglePanel();
    EXPECT_FALSE(app.panel()->isVisible());
}

TEST_F(BrisvelAppTest, ThePanelClosesAsAPopupDoes)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    BrisvelApp app(*m_mixer, quietLaunchAtLogin());
    PanelPopup *window = app.panelWindow();
    // Past the guard that keeps the click which closed the panel from reopening it.
    const auto reopen = [&] {
        QTest::qWait(350);
        app.togglePanel();
        processEvents();
        ASSERT_TRUE(window->isVisible());
    };

    reopen();
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "Escape";

    reopen();
    // With the pointer grabbed, a press anywhere on the screen reaches the window; one outside closes it.
    const QPoint outside(window->width() + 40, window->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, outside, window->mapToGlobal(outside), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    EXPECT_FALSE(window->isVisible()) << "a click outside";

    reopen();
    const QPoint inside(window->width() / 2, 4);
    QMouseEvent pressInside(QEvent::MouseButtonPress, inside, window->mapToGlobal(inside), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &pressInside);
    EXPECT_TRUE(window->isVisible()) << "a click inside keeps it";

    // Another window takes the focus.
    QWidget other;
    other.setGeometry(500, 500, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    processEvents();
    EXPECT_FALSE(window->isVisible()) << "another window took the focus";

    // A second tray click closes it; one right after that does not reopen it.
    reopen();
    app.togglePanel();
    EXPECT_FALSE(window->isVisible());
    app.togglePanel();
    EXPECT_FALSE(window->isVisible()) << "the click that closed it";
}

TEST_F(BrisvelAppTest, EscapeInTheOptionsMenuClosesTheMenuOnly)
{
    startMixer();
    BrisvelApp app(*m_mixer, quietLaunchAtLogin());
    PanelPopup *window = app.panelWindow();
    QMenu *menu = app.panel()->optionsMenu();
    auto *options = app.panel()->findChild<QToolButton *>(QStringLiteral("options"));
    ASSERT_NE(options, nullptr);

    struct Way {
        const char *name;
        std::function<void()> openMenu;
    };
    const std::vector<Way> ways = {
        {"a click on the options button", [&] { QTest::mouseClick(options, Qt::LeftButton); }},
        {"Space on the focused options button",
         [&] {
             options->setFocus(Qt::TabFocusReason);
             QTest::keyClick(window->windowHandle(), Qt::Key_Space);
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        QTest::qWait(350); // past the guard that keeps a closing click from reopening the panel
        app.togglePanel();
        processEvents();
        ASSERT_TRUE(window->isVisible());

        // The menu runs a loop of its own; Escape is pressed there as the user would, through the window
        // system to the window that had the keyboard.
        bool menuWasOpen = false;
        QTimer::singleShot(0, menu, [&] {
            menuWasOpen = QTest::qWaitForWindowExposed(menu) && QApplication::activePopupWidget() == menu;
            QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
            if (menu->isVisible()) {
                menu->close(); // let the test go on; the expectation below reports it
            }
        });
        way.openMenu();
        processEvents(); // the panel's grab comes back on a zero timer after the menu
        EXPECT_TRUE(menuWasOpen);
        EXPECT_FALSE(menu->isVisible());
        EXPECT_TRUE(window->isVisible()) << "Escape in the menu closed the panel too";

        // The next Escape is the panel's.
        QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
        processEvents();
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(BrisvelAppTest, TheStandaloneWindowHasAFixedSizeSoTilingManagersFloatIt)
{
    startMixer();
    BrisvelApp app(*m_mixer, quietLaunchAtLogin());
    QWidget *window = app.openStandaloneWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QSize size(BrisvelApp::kWindowWidth, BrisvelApp::kWindowHeight);
    EXPECT_EQ(size, QSize(360, 560));
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(window->minimumSize(), size);
    EXPECT_EQ(window->maximumSize(), size);
    // What the window system is told (WM_NORMAL_HINTS on X11, the toplevel's min and max on Wayland).
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->minimumSize(), size);
    EXPECT_EQ(window->windowHandle()->maximumSize(), size);
    // Still a normal window with a taskbar entry: without a tray it is the way back to the app.
    EXPECT_EQ(window->windowType(), Qt::Window);
}

TEST_F(BrisvelAppTest, ThePopupHasAOnePixelBorderInThePalettesMidColour)
{
    startMixer();
    BrisvelApp app(*m_mixer, quietLaunchAtLogin());
    app.togglePanel();
    processEvents();
    const QImage image = app.panelWindow()->grab().toImage();
    const QColor mid = app.panelWindow()->palette().color(QPalette::Mid);
    const QSize size = image.size();
    for (const QPoint &edge :
         {QPoint(size.width() / 2, 0), QPoint(0, size.height() / 2),
          QPoint(size.width() - 1, size.height() / 2), QPoint(size.width() / 2, size.height() - 1)}) {
        EXPECT_EQ(image.pixelColor(edge).rgb(), mid.rgb()) << edge.x() << "," << edge.y();
    }
    // Inside the border, the panel's own background.
    EXPECT_EQ(image.pixelColor(size.width() / 2, 1).rgb(),
              app.panel()->palette().color(QPalette::Window).rgb());
    EXPECT_EQ(app.panelWindow()->size(), app.panel()->size() + QSize(2, 2));
}

} // namespace

namespace {

class TrayGestureTest : public UiFixture {};

// What the user does on the tray icon, as the trays report it, and whether the panel is open after it.
TEST_F(TrayGestureTest, ADoubleClickEndsOpenASecondClickClosesAndTheTooltipIsAwayWhileOpen)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    const auto click = [](BrisvelApp &app, QSystemTrayIcon::ActivationReason reason) {
        emit app.trayIcon()->activated(reason);
        processEvents();
    };
    // The second press of a double click, taken by the open panel's pointer grab where the pointer is.
    const auto pressOnTheGrab = [](BrisvelApp &app) {
        PanelPopup *window = app.panelWindow();
        const QPoint at = window->mapFromGlobal(QCursor::pos());
        ASSERT_FALSE(window->rect().contains(at)) << "the panel opens beside the pointer";
        QMouseEvent press(QEvent::MouseButtonPress, at, QCursor::pos(), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        processEvents();
    };
    struct Case {
        const char *gesture;
        std::function<void(BrisvelApp &)> act;
        bool open;
    };
    const Case cases[] = {
        {"a click", [&](BrisvelApp &app) { click(app, QSystemTrayIcon::Trigger); }, true},
        {"a double click reported as two clicks (StatusNotifierItem)",
         [&](BrisvelApp &app) {
             click(app, QSystemTrayIcon::Trigger);
             click(app, QSystemTrayIcon::Trigger);
         },
         true},
        {"a double click reported as a click and a double click (XEmbed)",
         [&](BrisvelApp &app) {
             click(app, QSystemTrayIcon::Trigger);
             click(app, QSystemTrayIcon::DoubleClick);
         },
         true},
        {"a double click whose second press the panel's grab takes",
         [&](BrisvelApp &app) {
             click(app, QSystemTrayIcon::Trigger);
             pressOnTheGrab(app);
         },
         true},
        {"two clicks apart",
         [&](BrisvelApp &app) {
             click(app, QSystemTrayIcon::Trigger);
             QTest::qWait(QApplication::doubleClickInterval() + 50);
             click(app, QSystemTrayIcon::Trigger);
         },
         false},
        {"two clicks apart, the second on the grab",
         [&](BrisvelApp &app) {
             click(app, QSystemTrayIcon::Trigger);
             QTest::qWait(QApplication::doubleClickInterval() + 50);
             pressOnTheGrab(app);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gesture);
        BrisvelApp app(*m_mixer, quietLaunchAtLogin());
        app.showTrayIcon();
        QCursor::setPos(QPoint(600, 10));
        c.act(app);
        EXPECT_EQ(app.panelWindow()->isVisible(), c.open);
        // While the panel is open the tray's tooltip would cover its header: there is none.
        EXPECT_EQ(app.trayIcon()->toolTip(), c.open ? QString() : QStringLiteral("Brisvel"));
        if (c.open) {
            app.togglePanel();
            processEvents();
            EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("Brisvel")) << "back once it closed";
        }
    }
}

} // namespace
