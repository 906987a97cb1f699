// The volume actions from scripts and the bus: `brisvel ctl up|down <app|focused> [step]` and
// `toggle-mute`, their exit statuses, the app in front as the desktop tells it, and an app that does not play
// (its stored volume changes, and ctl says so).
#include "ControlFixture.h"

namespace {

const QString kPlayer = QStringLiteral("org.example.Player");
const QString kRadio = QStringLiteral("org.example.Radio");
const QString kAbsent = QStringLiteral("org.example.Absent");

TEST_F(ControlTest, UpAndDownStepTheNamedAppByTheStepGivenAndPrintTheNewVolume)
{
    // The cases share one stored volume, so each expected value starts from the one before: 0.5
    // plus the default step of 0.05 is 0.55, plus 0.10 is 0.65, minus 0.15 is 0.5 again.
    // Reordering them changes every result after the move.
    m_mixer->setVolume(0.5F, kPlayer);
    struct Case {
        QStringList arguments;
        float volume;
        const char *out;
    };
    // Stepping down by 100 from 0.5 stops at 0 and prints the word muted. A step of 2.5 then
    // stores 0.025, which is only rounded for printing, to 3%.
    const std::vector<Case> cases{
        {{"up", "Player"}, 0.55F, "55%\n"},        {{"up", "player", "10"}, 0.65F, "65%\n"},
        {{"down", kPlayer, "15%"}, 0.5F, "50%\n"}, {{"down", "Player", "100"}, 0.0F, "muted\n"},
        {{"up", "Player", "2.5"}, 0.025F, "3%\n"}, {{"up", "Player", "100"}, 1.0F, "100%\n"},
        {{"up", "Player"}, 1.0F, "100%\n"}, // held at 100 % while volumes above it are not allowed
    };
    for (const Case &c : cases) {
        const CtlRun run = ctl(c.arguments);
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.exitCode, Ctl::Success) << what << ": " << run.err.toStdString();
        EXPECT_EQ(run.out.toStdString(), c.out) << what;
        EXPECT_TRUE(run.err.isEmpty()) << what << ": " << run.err.toStdString();
        EXPECT_FLOAT_EQ(m_mixer->volumeFor(kPlayer), c.volume) << what;
        EXPECT_FLOAT_EQ(targetGain(kPlayer), c.volume) << what << ": the tap plays it at once";
    }
    EXPECT_EQ(m_mixer->volumeFor(kRadio), 1.0F) << "no other app changed";
    // The count includes the last case, which leaves the volume at 1.0: an action that moves
    // nothing is still reported.
    ASSERT_EQ(m_changes.size(), cases.size()) << "every action reported for the on-screen display";
    EXPECT_EQ(m_changes.back().name, QStringLiteral("Player"));
    EXPECT_TRUE(m_changes.back().playing);
}

TEST_F(ControlTest, ToggleMuteMutesAndRestoresTheLastAudibleVolume)
{
    m_mixer->setVolume(0.4F, kPlayer);
    const CtlRun muted = ctl({"toggle-mute", "Player"});
    EXPECT_EQ(muted.exitCode, Ctl::Success) << muted.err.toStdString();
    EXPECT_EQ(muted.out, QStringLiteral("muted\n"));
    EXPECT_EQ(targetGain(kPlayer), 0.0F);
    // The stored volume is 0 by now, so the 0.4 must have been remembered apart from it by the
    // first toggle.
    const CtlRun unmuted = ctl({"toggle-mute", "Player"});
    EXPECT_EQ(unmuted.out, QStringLiteral("40%\n"));
    EXPECT_FLOAT_EQ(targetGain(kPlayer), 0.4F);
    EXPECT_TRUE(m_changes.at(0).muted);
    EXPECT_FALSE(m_changes.at(1).muted);
}

TEST_F(ControlTest, FocusedGoesToTheAppInFrontAndFailsWithItsOwnStatusWhereNoneIsKnown)
{
    // Starting at 1.0, a step of 20 gives 0.8 and the toggle then gives 0. The last check of this
    // test relies on the radio staying at that 0.
    m_appInFront = kRadio;
    EXPECT_EQ(ctl({"down", "focused", "20"}).out, QStringLiteral("80%\n"));
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kRadio), 0.8F);
    EXPECT_EQ(ctl({"toggle-mute", "focused"}).out, QStringLiteral("muted\n"));
    EXPECT_EQ(m_mixer->volumeFor(kPlayer), 1.0F);

    m_appInFront.clear();
    // The reason is passed through to the user: ctl prints it after its own prefix on the error
    // output and leaves the normal output empty.
    m_noAppInFrontReason = QStringLiteral("GNOME on Wayland does not tell which app is in front.");
    for (const QStringList &arguments :
         {QStringList{"up", "focused"}, QStringList{"toggle-mute", "focused"}}) {
        const CtlRun run = ctl(arguments);
        EXPECT_EQ(run.exitCode, Ctl::NoAppInFront) << arguments.join(' ').toStdString();
        EXPECT_EQ(run.err,
                  QStringLiteral("brisvel: GNOME on Wayland does not tell which app is in front.\n"));
        EXPECT_TRUE(run.out.isEmpty());
    }
    EXPECT_EQ(m_mixer->volumeFor(kPlayer), 1.0F) << "the wrong app is never changed instead";
    EXPECT_EQ(m_mixer->volumeFor(kRadio), 0.0F);
}

TEST_F(ControlTest, AnAppThatDoesNotPlayHasItsStoredVolumeChangedAndCtlSaysSo)
{
    // 0.3 plus the default step is 0.35. An app that does not play is no failure: the status is
    // Success and the normal output is the same as for a playing app, with the notice kept to the
    // error output.
    m_mixer->setVolume(0.3F, kAbsent);
    const CtlRun up = ctl({"up", kAbsent});
    EXPECT_EQ(up.exitCode, Ctl::Success);
    EXPECT_EQ(up.out, QStringLiteral("35%\n"));
    EXPECT_EQ(up.err,
              QStringLiteral("brisvel: org.example.Absent is not playing; its stored volume is now 35% "
                             "and applies when it plays.\n"));
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kAbsent), 0.35F);
    EXPECT_EQ(ctl({"toggle-mute", kAbsent}).out, QStringLiteral("muted\n"));
    EXPECT_EQ(m_mixer->volumeFor(kAbsent), 0.0F);
    EXPECT_EQ(ctl({"toggle-mute", kAbsent}).out, QStringLiteral("35%\n")) << "restored as a playing app's is";
    EXPECT_FALSE(m_changes.back().playing);
}

TEST_F(ControlTest, BadVolumeActionsAreUsageErrorsAndChangeNothing)
{
    // In turn: no app, a step of zero, one above 100, one that parses as NaN, one that is no
    // number, an argument too many for toggle-mute, and no app for it.
    for (const QStringList &arguments :
         {QStringList{"up"}, QStringList{"down", "Player", "0"}, QStringList{"up", "Player", "101"},
          QStringList{"up", "Player", "nan"}, QStringList{"up", "Player", "loud"},
          QStringList{"toggle-mute", "Player", "5"}, QStringList{"toggle-mute"}}) {
        EXPECT_EQ(ctl(arguments).exitCode, Ctl::UsageError) << arguments.join(' ').toStdString();
    }
    EXPECT_EQ(m_mixer->volumeFor(kPlayer), 1.0F);
    EXPECT_TRUE(m_changes.empty());

    // The bus refuses a step that is no fraction of the volume.
    for (const double step : {0.0, -0.1, 1.5, std::nan("")}) {
        // The client is called directly, past the argument checks of ctl, so the refusal has to
        // come over the bus. Steps there are fractions and not percent: 0.05 stands for 5%.
        ControlClient::Result result;
        EXPECT_FALSE(fromClient([&] { return m_client->volumeUp(kPlayer, step, result); })) << step;
        EXPECT_EQ(result.errorName, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) << step;
    }
}

TEST_F(ControlTest, VolumeActionsSayWhenBrisvelIsNotRunning)
{
    // With the service gone, even the focused form must give NotRunning and not NoAppInFront, so a
    // script can tell the two apart.
    m_service.reset();
    EXPECT_EQ(ctl({"up", "Player"}).exitCode, Ctl::NotRunning);
    EXPECT_EQ(ctl({"toggle-mute", "focused"}).exitCode, Ctl::NotRunning);
}

} // namespace
