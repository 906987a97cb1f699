// Saves PNG screenshots of the panel (empty, three rows with one muted, one audible and one on another
// output, that row's output picker open, with the error card, during a call that lowers the other apps, with
// apps boosted above 100 % and one held down by the limiter, in its popup window), of the Manage Apps window
// (empty and filled), of the Keyboard Shortcuts window (one row with keys another program holds, one with the
// keys of another row), of the on-screen display of a shortcut's change, and of the tray icon on a panel, in
// the light and the dark palette, into $BRISVEL_SCREENSHOT_DIR (default: <build dir>/screenshots). The Manage
// Apps images are checked for their first size and the tray icon for its contrast with the panel; how they
// all look is for people to judge.
#include "AppVolumeRow.h"
#include "KeyboardShortcuts.h"
#include "KeyboardShortcutsView.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "PanelPopup.h"
#include "ShortcutGrabber.h"
#include "TrayIconArt.h"
#include "UiFixture.h"
#include "VolumeOsd.h"

#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>

namespace {

class ScreenshotTest : public UiFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        const QByteArray dir = qgetenv("BRISVEL_SCREENSHOT_DIR");
        m_outputDir =
            dir.isEmpty() ? QStringLiteral(BRISVEL_SCREENSHOT_DEFAULT_DIR) : QString::fromLocal8Bit(dir);
        QDir().mkpath(m_outputDir);
        QApplication::setPalette(GetParam() ? darkPalette() : QApplication::style()->standardPalette());
    }
    void TearDown() override
    {
        QApplication::setPalette(QApplication::style()->standardPalette());
        UiFixture::TearDown();
    }

    void save(QWidget &widget, const QString &name, QSize expectedSize = {})
    {
        widget.show();
        processEvents();
        const QImage image = widget.grab().toImage();
        if (expectedSize.isValid()) {
            EXPECT_EQ(image.size() / image.devicePixelRatio(), expectedSize);
        }
        saveImage(image, name);
    }

    void saveImage(const QImage &image, const QString &name)
    {
        const QString file =
            QDir(m_outputDir)
                .filePath(name + (GetParam() ? QStringLiteral("-dark.png") : QStringLiteral(".png")));
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        std::printf("screenshot: %s (%dx%d)\n", qPrintable(file), image.width(), image.height());
    }

    void addThreePlayersOneMutedOneAudible()
    {
        m_session->addStandardPlayers();
        m_session->addSystemSounds(41010);
        m_mixer->refresh();
        m_mixer->setVolume(0.0F, kBrowser);
        m_mixer->setVolume(0.65F, kCalls);
        // The calls play on headphones, the rest on the default output.
        m_session->hardware().addOutputDevice("USB Headphones", "demo-usb-headphones");
        processEvents();
        m_mixer->setOutput(QStringLiteral("demo-usb-headphones"), kCalls);
        playThrough(kMusic, 0.45F);
    }

    QString m_outputDir;
};

TEST_P(ScreenshotTest, PanelEmpty)
{
    startMixer();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    save(view, QStringLiteral("panel-empty"));
    EXPECT_EQ(view.width(), 360);
}

TEST_P(ScreenshotTest, PanelWithRows)
{
    startMixer();
    addThreePlayersOneMutedOneAudible();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    save(view, QStringLiteral("panel-rows"));
    EXPECT_EQ(view.rowsInOrder().size(), 4);
}

// The output picker of the row that plays on headphones, open over the panel.
TEST_P(ScreenshotTest, PanelWithTheOutputPickerOpen)
{
    startMixer();
    addThreePlayersOneMutedOneAudible();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    processEvents();
    const QList<AppVolumeRow *> rows = view.rowsInOrder();
    const auto calls =
        std::find_if(rows.begin(), rows.end(), [](AppVolumeRow *row) { return row->entry().id == kCalls; });
    ASSERT_NE(calls, rows.end());
    auto *button = (*calls)->findChild<QToolButton *>(QStringLiteral("output"));
    auto *menu = button->findChild<QMenu *>();
    ASSERT_TRUE(button != nullptr && menu != nullptr);
    // Opened below the button, its right edge on the button's.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    processEvents();
    const QPoint below = button->mapTo(&view, QPoint(button->width(), button->height()));
    QImage image = view.grab().toImage();
    {
        QPainter painter(&image);
        const QImage popup = menu->grab().toImage();
        painter.drawImage(
            QPoint(below.x() - popup.width() / static_cast<int>(popup.devicePixelRatio()), below.y()), popup);
    }
    menu->close();
    saveImage(image, QStringLiteral("panel-output-picker"));
}

// A call going on: the calls app sounds, the music and the browser play lowered ("· lowered" in their rows).
TEST_P(ScreenshotTest, PanelWithACallLoweringTheOtherApps)
{
    startMixer();
    m_session->addStandardPlayers();
    m_mixer->refresh();
    m_mixer->setVolume(0.7F, kBrowser);
    m_mixer->setLowerDuringCalls(true);
    m_mixer->setCallApp(true, kCalls);
    playThrough(kMusic, 0.45F);
    playThrough(kCalls, 0.3F);
    MixerView view(*m_mixer, quietLaunchAtLogin());
    save(view, QStringLiteral("panel-call-lowering"));
    EXPECT_EQ(m_mixer->loweredKeys(), QStringList({kMusic, kBrowser}));
}

TEST_P(ScreenshotTest, PanelWithBoostedApps)
{
    startMixer();
    m_session->addStandardPlayers();
    m_mixer->refresh();
    m_mixer->setAllowVolumeBoost(true);
    m_mixer->setVolume(4.0F, kMusic); // loud enough that the limiter holds it down
    m_mixer->setVolume(1.8F, kCalls); // a faint voice made louder, below the ceiling
    m_mixer->setVolume(0.6F, kBrowser);
    playThrough(kMusic, 0.45F);
    playThrough(kCalls, 0.1F);
    MixerView view(*m_mixer, quietLaunchAtLogin());
    save(view, QStringLiteral("panel-boost"));
    EXPECT_TRUE(entry(kMusic)->isLimiting);
    EXPECT_FALSE(entry(kCalls)->isLimiting);
}

TEST_P(ScreenshotTest, PanelInItsPopupWindow)
{
    startMixer();
    addThreePlayersOneMutedOneAudible();
    auto *view = new MixerView(*m_mixer, quietLaunchAtLogin());
    PanelPopup popup(view);
    save(popup, QStringLiteral("panel-popup"));
}

// WCAG's contrast ratio of two colours.
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_P(ScreenshotTest, TrayIconOnAPanel)
{
    UiFixture::SetUpTestSuite();
    // Light: a light grey panel. Dark: xfce's dark grey and tint2's black. On each, the icon as an XEmbed
    // tray gets it (drawn in the colour that contrasts with the background the app reads) at the usual tray
    // sizes, idle and while apps make sound; a StatusNotifierItem host colours the installed symbolic icon
    // in its own text colour, which these panels' text colours match.
    const QList<QColor> panels = GetParam() ? QList<QColor>{QColor(0x3C, 0x3C, 0x3C), QColor(Qt::black)}
                                            : QList<QColor>{QColor(0xE8, 0xE8, 0xE8), QColor(Qt::white)};
    const QList<int> sizes{16, 22, 24, 32};
    constexpr int kRowHeight = 44;
    constexpr int kSlot = 44;
    const int width = 16 + static_cast<int>(sizes.size()) * 2 * kSlot;
    QImage image(width * 2, kRowHeight * static_cast<int>(panels.size()) * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2.0);
    QPainter painter(&image);
    for (int row = 0; row < panels.size(); ++row) {
        const QColor background = panels[row];
        const QColor colour = TrayIconArt::contrastingColour(background);
        EXPECT_GE(contrastRatio(colour, background), 7.0) << background.name().toStdString();
        const QRect strip(0, row * kRowHeight, width, kRowHeight);
        painter.fillRect(strip, background);
        int x = 16;
        for (const bool audible : {false, true}) {
            const QIcon icon = TrayIconArt::icon(audible, colour);
            for (int size : sizes) {
                icon.paint(&painter, QRect(x, strip.top() + (kRowHeight - size) / 2, size, size));
                x += kSlot;
            }
        }
    }
    painter.end();
    saveImage(image, QStringLiteral("tray-icon"));
}

TEST_P(ScreenshotTest, PanelWithErrorCard)
{
    startMixer();
    m_session->addStandardPlayers();
    m_mixer->refresh();
    m_mixer->setVolume(0.0F, kBrowser);
    playThrough(kMusic, 0.45F);
    // The next tap (System Sounds) is refused.
    hal::SimulatedHardware::Failure failure;
    failure.status = -13;
    failure.times = 1;
    m_session->hardware().addFailure(hal::SimulatedHardware::Call::createProcessTap, failure);
    m_session->addSystemSounds(41010);
    m_mixer->refresh();
    ASSERT_FALSE(m_mixer->lastError().isNull());
    MixerView view(*m_mixer, quietLaunchAtLogin());
    save(view, QStringLiteral("panel-error"));
}

TEST_P(ScreenshotTest, ManageApps)
{
    startMixer();
    addThreePlayersOneMutedOneAudible();
    m_mixer->setHidden(true, kBrowser);
    ManageAppsView view(*m_mixer);
    save(view, QStringLiteral("manage-apps"), QSize(470, 520));
}

TEST_P(ScreenshotTest, ManageAppsEmpty)
{
    startMixer();
    ManageAppsView view(*m_mixer);
    save(view, QStringLiteral("manage-apps-empty"), QSize(470, 520));
}

// Root-window grabs where one combination is another program's.
class GrabberWithOneTaken : public ShortcutGrabber {
public:
    void bind(const ShortcutBindings & /*bindings*/, const QStringList & /*descriptions*/) override {}
    void release() override {}
    [[nodiscard]] QString problem(int index) const override
    {
        return index == 1 ? QStringLiteral("Another program already uses Ctrl+Shift+F10.") : QString();
    }
    [[nodiscard]] bool desktopOwnsKeys() const override { return false; }
};

TEST_P(ScreenshotTest, KeyboardShortcuts)
{
    startMixer();
    addThreePlayersOneMutedOneAudible();
    const auto binding = [](const QString &app, ShortcutAction action, const char *keys, int step) {
        ShortcutBinding b;
        b.appKey = app;
        b.action = action;
        b.keys = QString::fromLatin1(keys);
        b.stepPercent = step;
        return b;
    };
    m_mixer->setShortcuts({binding({}, ShortcutAction::volumeUp, "Meta+Up", 5),
                           binding(kMusic, ShortcutAction::toggleMute, "Ctrl+Shift+F10", 5),
                           binding(kCalls, ShortcutAction::volumeDown, "Ctrl+Shift+F9", 10),
                           binding(kBrowser, ShortcutAction::volumeUp, "Meta+Up", 5)});
    KeyboardShortcuts shortcuts(*m_mixer, nullptr, new GrabberWithOneTaken);
    KeyboardShortcutsView view(*m_mixer, &shortcuts);
    view.resize(640, 380);
    save(view, QStringLiteral("keyboard-shortcuts"));
}

TEST_P(ScreenshotTest, OnScreenDisplay)
{
    startMixer();
    addThreePlayersOneMutedOneAudible();
    VolumeOsd osd(*m_mixer);
    VolumeChange change;
    change.key = kMusic;
    change.name = QStringLiteral("Cadence Music");
    change.volume = 0.55F;
    change.playing = true;
    osd.showChange(change);
    save(osd, QStringLiteral("on-screen-display"));
}

INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
