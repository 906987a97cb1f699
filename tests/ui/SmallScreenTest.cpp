// The panel and Manage Apps on a small screen with large scaling. $BRISVEL_TEST_DISPLAY describes the
// display before the application starts: "<width>x<height>" in device pixels, then any of "scale=<factor>"
// (QT_SCALE_FACTOR), "fontdpi=<dpi>" (QT_FONT_DPI) and "unscaled" (high-dpi scaling off, so that a larger
// font dpi grows the text alone).
#include "AppVolumeRow.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "PanelPopup.h"
#include "UiFixture.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

class SmallScreenTest : public UiFixture {
public:
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr) {
            describeDisplay(qEnvironmentVariable("BRISVEL_TEST_DISPLAY", QStringLiteral("800x600 scale=2")));
        }
        UiFixture::SetUpTestSuite();
        const QScreen *screen = QGuiApplication::primaryScreen();
        std::printf("display: %s; logical screen %dx%d, device pixel ratio %.2f, logical dpi %.0f\n",
                    qPrintable(qEnvironmentVariable("BRISVEL_TEST_DISPLAY")), screen->geometry().width(),
                    screen->geometry().height(), screen->devicePixelRatio(), screen->logicalDotsPerInchY());
    }

private:
    // Sets the environment Qt reads when the application starts: the offscreen screen's size (through a
    // configuration file) and the scaling variables.
    static void describeDisplay(const QString &description)
    {
        static QTemporaryDir dir;
        const QStringList words = description.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QStringList size = words.value(0).split(QLatin1Char('x'));
        const QString config = dir.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral(R"({"screens":[{"name":"small","x":0,"y":0,"width":%1,"height":%2,)"
                                      R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                           .arg(size.value(0).toInt())
                           .arg(size.value(1).toInt())
                           .toUtf8());
        }
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
        for (const QString &word : words.mid(1)) {
            if (word.startsWith(QLatin1String("scale="))) {
                qputenv("QT_SCALE_FACTOR", word.mid(6).toLatin1());
            } else if (word.startsWith(QLatin1String("fontdpi="))) {
                qputenv("QT_FONT_DPI", word.mid(8).toLatin1());
            } else if (word == QLatin1String("unscaled")) {
                qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
            }
        }
    }

protected:
    void addPlayers(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_session->addPlayer(7100 + i,
                                 QStringLiteral("org.example.Player%1").arg(i, 2, 10, QLatin1Char('0')),
                                 QStringLiteral("Player %1").arg(i), Qt::gray);
        }
        m_mixer->refresh();
    }
};

TEST_F(SmallScreenTest, ManageAppsFitsTheScreenItsListScrollsAndTheKeyboardClosesIt)
{
    startMixer();
    addPlayers(12);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QKeySequence &close : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(close.toString().toStdString());
        ManageAppsView view(*m_mixer);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        processEvents();

        EXPECT_LE(view.width(), available.width());
        EXPECT_LE(view.height(), available.height());
        EXPECT_LT(view.minimumWidth(), view.maximumWidth()) << "resizable";
        EXPECT_LT(view.minimumHeight(), view.maximumHeight()) << "resizable";
        // Nothing is cut off: the layout fits the window, and the explanation has room for all its lines.
        const QSize needed = view.layout()->minimumSize();
        EXPECT_LE(needed.width(), view.width());
        EXPECT_LE(needed.height(), view.height());
        auto *sentence = view.findChild<QLabel *>(QStringLiteral("explanation"));
        EXPECT_LE(sentence->heightForWidth(sentence->width()), sentence->height());
        // Twelve apps do not fit: the list scrolls to the last of them.
        auto *list = view.findChild<QScrollArea *>(QStringLiteral("appList"));
        QScrollBar *scroll = list->verticalScrollBar();
        EXPECT_GT(scroll->maximum(), 0);
        ManageAppsRow *last = view.rowsInOrder().last();
        list->ensureWidgetVisible(last->forgetButton());
        processEvents();
        EXPECT_TRUE(list->viewport()->rect().contains(QRect(
            last->forgetButton()->mapTo(list->viewport(), QPoint(0, 0)), last->forgetButton()->size())));

        QTest::keySequence(&view, close);
        processEvents();
        EXPECT_FALSE(view.isVisible());
    }
}

TEST_F(SmallScreenTest, ThePanelFitsTheRoomBesideTheTrayAndItsListScrolls)
{
    startMixer();
    addPlayers(12);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    PanelPopup window(new MixerView(*m_mixer, quietLaunchAtLogin()));
    auto *view = static_cast<MixerView *>(window.content());
    // As the app does before it places the panel beside the tray.
    view->setHeightLimit(available.height() - 2 * PanelPopup::kBorder);
    window.adjustSize();
    window.show();
    processEvents();

    EXPECT_LE(window.width(), available.width());
    EXPECT_LE(window.height(), available.height());
    // Nothing is cut off: the header and the footer are whole, and the list scrolls to its last row.
    const QSize needed = view->layout()->minimumSize();
    EXPECT_LE(needed.height(), view->height());
    for (const char *part : {"header", "footer"}) {
        auto *widget = view->findChild<QWidget *>(QString::fromLatin1(part));
        EXPECT_TRUE(view->rect().contains(QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()))) << part;
    }
    auto *list = view->findChild<QScrollArea *>(QStringLiteral("appList"));
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    AppVolumeRow *last = view->rowsInOrder().last();
    list->ensureWidgetVisible(last);
    processEvents();
    EXPECT_TRUE(
        list->viewport()->rect().contains(QRect(last->mapTo(list->viewport(), QPoint(0, 0)), last->size())));
    std::printf("panel %dx%d in %dx%d, list %d high\n", window.width(), window.height(), available.width(),
                available.height(), list->height());
}

TEST_F(SmallScreenTest, SymbolsAndAppIconsGrowWithTheText)
{
    startMixer();
    addPlayers(1);
    m_mixer->setVolume(0.5F, QStringLiteral("org.example.Player00"));
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    processEvents();
    AppVolumeRow *row = view.rowsInOrder().value(0);
    ASSERT_NE(row, nullptr);
    // Text sizes and the sizes beside them keep the proportions they have at the 96-dpi reference: the
    // 13-pixel name beside a 24-pixel icon, the 11-pixel percent beside 12-pixel symbols.
    const qreal namePx = QFontInfo(row->findChild<QLabel *>(QStringLiteral("name"))->font()).pixelSize();
    const qreal percentPx =
        QFontInfo(row->findChild<QLabel *>(QStringLiteral("percent"))->font()).pixelSize();
    struct Case {
        const char *what;
        int size;
        qreal textPx;
        qreal referenceRatio;
    };
    const Case cases[] = {
        {"app icon", row->findChild<QLabel *>(QStringLiteral("icon"))->width(), namePx, 24.0 / 13.0},
        {"mute symbol", row->findChild<QToolButton *>(QStringLiteral("mute"))->iconSize().width(), percentPx,
         12.0 / 11.0},
        {"reset symbol", row->findChild<QToolButton *>(QStringLiteral("reset"))->iconSize().width(),
         percentPx, 12.0 / 11.0},
        {"panel width", view.width(), namePx, 360.0 / 13.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.size / c.textPx, c.referenceRatio, c.referenceRatio * 0.12);
    }
    // The icon is drawn at its label's size, not at the reference size.
    const QPixmap icon = row->findChild<QLabel *>(QStringLiteral("icon"))->pixmap();
    EXPECT_EQ(qRound(icon.width() / icon.devicePixelRatio()),
              row->findChild<QLabel *>(QStringLiteral("icon"))->width());
}

} // namespace
