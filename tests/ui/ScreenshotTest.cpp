// Saves PNG screenshots of the panel (empty, three rows with one muted and one audible, with the error card)
// and of the Manage Apps window (empty and filled), in the light and the dark palette, into
// $BRISVEL_SCREENSHOT_DIR (default: <build dir>/screenshots). The Manage Apps images are checked for
// their fixed size; how they all look is for people to judge.
#include "ManageAppsView.h"
#include "MixerView.h"
#include "UiFixture.h"

#include <QDir>
#include <QStyle>
#include <QStyleFactory>

namespace {

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
    p.setColor(QPalette::WindowText, QColor(0xEC, 0xEC, 0xEE));
    p.setColor(QPalette::Base, QColor(0x1F, 0x1F, 0x22));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x37));
    p.setColor(QPalette::Text, QColor(0xEC, 0xEC, 0xEE));
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    p.setColor(QPalette::ButtonText, QColor(0xEC, 0xEC, 0xEE));
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x4D, 0xA3, 0xFF));
    p.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3E));
    p.setColor(QPalette::ToolTipText, QColor(0xEC, 0xEC, 0xEE));
    return p;
}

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

INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
