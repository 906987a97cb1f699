// The on-screen display of a shortcut's change: it never takes the focus (keys go on to the window the user
// works in), it says the app, the volume as a bar and a percent, "Muted", and "Not playing" for an app whose
// stored volume changed, and it goes by itself.
#include "VolumeOsd.h"
#include "EventLoopWait.h"
#include "UiFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

namespace {

class VolumeOsdTest : public UiFixture {};

VolumeChange changeOf(float volume, bool muted, bool playing)
{
    VolumeChange change;
    change.key = kMusic;
    change.name = QStringLiteral("Cadence Music");
    change.volume = volume;
    change.muted = muted;
    change.playing = playing;
    return change;
}

TEST_F(VolumeOsdTest, ShowingItLeavesTheFocusAndTheKeysWithTheWindowInUse)
{
    startMixer();
    QLineEdit editor;
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    editor.setFocus();

    VolumeOsd osd(*m_mixer);
    osd.showChange(changeOf(0.55F, false, true));
    processEvents();
    EXPECT_TRUE(osd.isVisible());
    EXPECT_TRUE(osd.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(osd.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    EXPECT_EQ(QApplication::focusWidget(), &editor);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ok"));
    EXPECT_EQ(editor.text(), QStringLiteral("ok")) << "typing goes on where it was";

    osd.showNotice(QStringLiteral("GNOME on Wayland does not tell Brisvel which app is in front."));
    processEvents();
    EXPECT_EQ(QApplication::focusWidget(), &editor);
    EXPECT_TRUE(waitFor([&osd] { return !osd.isVisible(); }, 10000)) << "it goes by itself";
}

TEST_F(VolumeOsdTest, ItSaysTheVolumeMutedAndNotPlaying)
{
    startMixer();
    VolumeOsd osd(*m_mixer);
    auto *bar = osd.findChild<QProgressBar *>();
    auto *note = osd.findChild<QLabel *>(QStringLiteral("osdNote"));
    struct Case {
        VolumeChange change;
        const char *percent;
        int bar;
        const char *spoken;
    };
    const Case cases[] = {
        {changeOf(0.55F, false, true), "55 %", 55, "Cadence Music, 55 percent"},
        {changeOf(0.0F, true, true), "Muted", 0, "Cadence Music, muted"},
        {changeOf(0.3F, false, false), "30 %", 30,
         "Cadence Music, 30 percent. Not playing: the volume applies when it plays."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spoken);
        osd.showChange(c.change);
        EXPECT_EQ(osd.percentText(), QString::fromUtf8(c.percent));
        EXPECT_EQ(bar->value(), c.bar);
        EXPECT_EQ(osd.spokenText(), QString::fromUtf8(c.spoken));
        EXPECT_EQ(note->isVisibleTo(&osd), !c.change.playing);
    }
}

} // namespace
