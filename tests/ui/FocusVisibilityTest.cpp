// Every control that takes keyboard focus shows it, in the light and the dark palette: the control drawn
// with focus differs visibly from the control drawn without (a ring in the highlight colour).
#include "Contrast.h"
#include "ManageAppsView.h"
#include "MixerView.h"
#include "UiFixture.h"

#include <QStyle>
#include <QTest>

namespace {

// How many pixels of two images of one control differ clearly (by at least a quarter of the range in
// some channel).
int clearlyDifferentPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y) {
        for (int x = 0; x < qMin(a.width(), b.width()); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            const int difference =
                qMax(qAbs(p.red() - q.red()), qMax(qAbs(p.green() - q.green()), qAbs(p.blue() - q.blue())));
            count += difference >= 64 ? 1 : 0;
        }
    }
    return count;
}

// How many pixels of the focused image stand out (3:1, as a focus indicator must) from the same pixel
// without focus: a ring in a colour close to what it is drawn on (a switch's track that is on) counts none.
int contrastingPixels(const QImage &unfocused, const QImage &focused)
{
    int count = 0;
    for (int y = 0; y < qMin(unfocused.height(), focused.height()); ++y) {
        for (int x = 0; x < qMin(unfocused.width(), focused.width()); ++x) {
            count +=
                Contrast::ratio(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= Contrast::kSymbol
                    ? 1
                    : 0;
        }
    }
    return count;
}

class FocusVisibilityTest : public UiFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        QApplication::setPalette(GetParam() ? darkPalette() : QApplication::style()->standardPalette());
    }
    void TearDown() override
    {
        QApplication::setPalette(QApplication::style()->standardPalette());
        UiFixture::TearDown();
    }

    // The control and a margin of a few pixels around it, as the window shows it.
    static QImage around(QWidget *window, QWidget *control)
    {
        const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
        return window->grab(area.adjusted(-3, -3, 3, 3)).toImage();
    }

    // Checks each control that the keyboard can reach in an active window.
    static void expectFocusVisibleOnEveryControl(QWidget &window, int expectedControls)
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        int checked = 0;
        for (QWidget *control : window.findChildren<QWidget *>()) {
            if ((control->focusPolicy() & Qt::TabFocus) == 0 || !control->isVisibleTo(&window) ||
                !control->isEnabled()) {
                continue;
            }
            SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
            window.setFocus(Qt::OtherFocusReason);
            processEvents();
            const QImage unfocused = around(&window, control);
            control->setFocus(Qt::TabFocusReason);
            processEvents();
            ASSERT_TRUE(control->hasFocus());
            const QImage focused = around(&window, control);
            EXPECT_GE(clearlyDifferentPixels(unfocused, focused), 12) << "focus is not visible";
            // A ring, not a dot: at least as many contrasting pixels as the control is wide.
            EXPECT_GE(contrastingPixels(unfocused, focused), qMin(control->width(), 24))
                << "focus does not stand out";
            if (qEnvironmentVariableIsSet("BRISVEL_FOCUS_IMAGES")) {
                focused.save(qEnvironmentVariable("BRISVEL_FOCUS_IMAGES") + QLatin1Char('/') +
                             control->objectName() +
                             (GetParam() ? QStringLiteral("-dark") : QStringLiteral("-light")) +
                             QStringLiteral(".png"));
            }
            ++checked;
        }
        EXPECT_EQ(checked, expectedControls);
    }
};

TEST_P(FocusVisibilityTest, InThePanel)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_mixer->refresh();
    m_mixer->setVolume(0.5F, kMusic); // the reset button is enabled
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.setFocusPolicy(Qt::ClickFocus); // somewhere for the focus to rest between two controls
    // Options, mute, slider, reset, output picker, maker's link.
    expectFocusVisibleOnEveryControl(view, 6);
}

TEST_P(FocusVisibilityTest, InManageApps)
{
    startMixer();
    m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
    m_session->addPlayer(7002, kBrowser, QStringLiteral("Wayfarer Browser"), Qt::blue);
    m_mixer->refresh();
    ManageAppsView view(*m_mixer);
    view.setFocusPolicy(Qt::ClickFocus);
    // Per row: the show switch and Forget.
    expectFocusVisibleOnEveryControl(view, 4);
}

INSTANTIATE_TEST_SUITE_P(Themes, FocusVisibilityTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
