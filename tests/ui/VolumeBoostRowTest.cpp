// A row while volumes above 100 % are allowed: the slider's longer range with its 100 % mark and snap, the
// boosted percent shown apart, the limiter's cue (seen and heard by assistive technologies), and nothing of
// it while they are not allowed.
#include "AppVolumeRow.h"
#include "Palette.h"
#include "UiFixture.h"
#include "VolumeSlider.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QTest>

namespace {

class VolumeBoostRowTest : public UiFixture {
protected:
    AppVolumeRow &showRow()
    {
        startMixer();
        m_session->addPlayer(7001, kMusic, QStringLiteral("Cadence Music"), Qt::red);
        m_mixer->refresh();
        m_row = std::make_unique<AppVolumeRow>(*m_mixer, *entry(kMusic));
        m_row->resize(360, m_row->sizeHint().height());
        m_row->show();
        QObject::connect(m_mixer.get(), &AudioMixer::entriesChanged, m_row.get(), [this] {
            if (auto e = entry(kMusic)) {
                m_row->setEntry(*e);
            }
        });
        return *m_row;
    }

    template <typename T> T *child(const char *name)
    {
        return m_row->findChild<T *>(QString::fromLatin1(name));
    }

    std::unique_ptr<AppVolumeRow> m_row;
};

TEST_F(VolumeBoostRowTest, TheSliderReachesPast100OnlyWhileAllowedAndKeepsItsStepsBelow)
{
    showRow();
    auto *slider = child<VolumeSlider>("volume");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->maximum(), 1000);
    EXPECT_EQ(slider->fullMarkX(), -1) << "no mark while volumes above 100 % are not allowed";

    m_mixer->setAllowVolumeBoost(true);
    processEvents();
    EXPECT_EQ(slider->maximum(), VolumeSlider::kBoostedMaximum);
    struct Case {
        float volume;
        int position;
        const char *percent;
        bool boosted;
    };
    for (const Case c : {Case{0.37F, 370, "37%", false}, Case{1.0F, 1000, "100%", false},
                         Case{2.5F, 1150, "250%", true}, Case{4.0F, 1300, "400%", true}}) {
        m_mixer->setVolume(c.volume, kMusic);
        processEvents();
        EXPECT_EQ(slider->value(), c.position) << c.volume;
        EXPECT_EQ(child<QLabel>("percent")->text(), QString::fromLatin1(c.percent));
        EXPECT_EQ(child<QLabel>("percent")->property("boosted").toBool(), c.boosted) << c.volume;
        EXPECT_EQ(child<QLabel>("percent")->palette().color(QPalette::WindowText),
                  c.boosted ? Palette::orange(m_row->palette()) : Palette::secondary(m_row->palette()));
    }

    // The keyboard: 1 % per step up to 100 %, 10 % per step above it.
    slider->setFocus();
    m_mixer->setVolume(0.99F, kMusic);
    processEvents();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 1.0F);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 1.1F);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 4.0F);

    // Not allowed again: the slider ends at 100 % and a volume above it is shown there.
    m_mixer->setVolume(2.5F, kMusic);
    m_mixer->setAllowVolumeBoost(false);
    processEvents();
    EXPECT_EQ(slider->maximum(), 1000);
    EXPECT_EQ(slider->value(), 1000);
    EXPECT_EQ(m_mixer->volumeFor(kMusic), 2.5F) << "shown at the end, not rewritten";
}

TEST_F(VolumeBoostRowTest, TheMarkIsDrawnAt100AndADragNearItSnapsThere)
{
    showRow();
    m_mixer->setAllowVolumeBoost(true);
    m_mixer->setVolume(0.5F, kMusic);
    processEvents();
    auto *slider = child<VolumeSlider>("volume");
    const int markX = slider->fullMarkX();
    ASSERT_GT(markX, 0);
    EXPECT_NEAR(markX, slider->handleCentreX(VolumeSlider::kFullPosition), 1)
        << "where the handle is at 100 %";
    EXPECT_GT(markX, slider->width() * 2 / 3) << "0 to 100 % keeps most of the length";

    // Drawn: the mark's column differs from the groove a few pixels before it, above and below the groove.
    const QImage image = slider->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const int y = static_cast<int>((slider->height() / 2.0 - 4.0) * ratio);
    EXPECT_NE(image.pixelColor(static_cast<int>((markX + 0.5) * ratio), y),
              image.pixelColor(static_cast<int>((markX - 6) * ratio), y));

    // A drag that ends a few positions either side of 100 % lands on it; one further away does not.
    const int y0 = slider->height() / 2;
    const auto dragTo = [&](int value) {
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->handleCentreX(slider->value()), y0));
        QTest::mouseMove(slider, QPoint(slider->handleCentreX(value), y0));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->handleCentreX(value), y0));
        processEvents();
        return m_mixer->volumeFor(kMusic);
    };
    EXPECT_EQ(dragTo(1005), 1.0F);
    m_mixer->setVolume(0.5F, kMusic);
    processEvents();
    EXPECT_EQ(dragTo(995), 1.0F);
    m_mixer->setVolume(0.5F, kMusic);
    processEvents();
    EXPECT_GT(dragTo(1100), 1.5F);
}

TEST_F(VolumeBoostRowTest, TheRowSaysWhileTheLimiterHoldsTheBoostedAppDown)
{
    showRow();
    m_mixer->setAllowVolumeBoost(true);
    m_mixer->setVolume(4.0F, kMusic);
    processEvents();
    auto *limited = child<QLabel>("limited");
    auto *slider = child<VolumeSlider>("volume");
    ASSERT_TRUE(limited != nullptr && slider != nullptr);

    playThrough(kMusic, 0.1F); // 0.4 at 400 %: below the ceiling, nothing to hold down
    EXPECT_FALSE(limited->isVisible());
    EXPECT_TRUE(slider->accessibleDescription().isEmpty());

    playThrough(kMusic, 0.5F); // 2.0 at 400 %: held at -1 dBFS
    EXPECT_TRUE(entry(kMusic)->isLimiting);
    EXPECT_TRUE(limited->isVisible());
    EXPECT_TRUE(limited->text().endsWith(QStringLiteral("limited")));
    EXPECT_EQ(limited->accessibleName(), QStringLiteral("Cadence Music is held down by the limiter"));
    EXPECT_EQ(slider->accessibleDescription(), QStringLiteral("Held down by the limiter"));
    QAccessibleInterface *label = QAccessible::queryAccessibleInterface(limited);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("Cadence Music is held down by the limiter"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Description),
              QStringLiteral("Held down by the limiter"));
    EXPECT_EQ(entry(kMusic)->level, m_mixer->entries().first().level);
    EXPECT_GT(entry(kMusic)->level, 0.3F) << "the meter shows the app before its gain";

    // The reduction recovers within its release once the loud part ends.
    playThrough(kMusic, 0.1F, 60);
    EXPECT_FALSE(limited->isVisible());
}

} // namespace
