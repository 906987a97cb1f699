// Volumes above 100 % from scripts: `brisvel ctl boost` switches the preference, `set` above 100 is refused
// while it is off and applied while it is on, and the bus announces the preference and takes volumes above 1
// under the same rule.
#include "ControlFixture.h"
#include "PropertiesWatcher.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

namespace {

const QString kPlayer = QStringLiteral("org.example.Player");

// Follows one app through the preference being off, on and off again, checking the stored volume
// and the gain in use separately, since they part once the preference goes off.
TEST_F(ControlTest, CtlBoostSwitchesThePreferenceAndSetAbove100IsRefusedWhileItIsOff)
{
    // Gives the player a volume that none of the commands below sets, so a refused command that
    // still changed something would show.
    m_mixer->setVolume(0.5F, kPlayer);
    EXPECT_EQ(ctl({"boost", "status"}).out, QStringLiteral("boost: off (volumes up to 100%)\n"));

    const CtlRun refused = ctl({"set", "Player", "250"});
    EXPECT_EQ(refused.exitCode, Ctl::AboveFullNotAllowed);
    EXPECT_EQ(refused.err, QStringLiteral("brisvel: volumes above 100% are not allowed; switch them on with "
                                          "\"brisvel ctl boost on\" or \"Allow volumes above 100 %\" in the "
                                          "options menu.\n"));
    EXPECT_EQ(m_mixer->volumeFor(kPlayer), 0.5F) << "nothing changed";
    EXPECT_EQ(ctl({"set", "Player", "100"}).exitCode, Ctl::Success) << "100 itself is no boost";

    EXPECT_EQ(ctl({"boost", "on"}).exitCode, Ctl::Success);
    EXPECT_TRUE(m_mixer->allowVolumeBoost());
    EXPECT_EQ(ctl({"boost", "status"}).out, QStringLiteral("boost: on (volumes up to 400%)\n"));
    struct Case {
        const char *percent;
        float volume;
    };
    // Percent become a factor: "250" gives 2.5, and "400%" with its sign gives 4.0. "900" is not
    // refused but held at the upper limit of 4.0.
    for (const Case c : {Case{"250", 2.5F}, Case{"400%", 4.0F}, Case{"900", 4.0F}}) {
        const CtlRun run = ctl({"set", "Player", c.percent});
        EXPECT_EQ(run.exitCode, Ctl::Success) << c.percent << ": " << run.err.toStdString();
        EXPECT_EQ(m_mixer->volumeFor(kPlayer), c.volume) << c.percent;
        EXPECT_EQ(targetGain(kPlayer), c.volume) << c.percent;
    }
    // The loop ended at 4.0; this puts back 2.5, which the checks after switching off rely on.
    ctl({"set", "Player", "250"});
    EXPECT_TRUE(ctl({"list"}).out.contains(QStringLiteral("250%")));

    EXPECT_EQ(ctl({"boost", "off"}).exitCode, Ctl::Success);
    // Switching off limits only what is applied: the gain falls from 2.5 to 1.0 while the stored
    // 2.5 stays.
    EXPECT_EQ(targetGain(kPlayer), 1.0F) << "held at 100 % while off";
    EXPECT_EQ(m_mixer->volumeFor(kPlayer), 2.5F) << "and still stored";

    const CtlRun wrong = ctl({"boost", "loud"});
    EXPECT_EQ(wrong.exitCode, Ctl::UsageError);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("on, off, status")));
    // A missing word is a usage error too, not a request for the status.
    EXPECT_EQ(ctl({"boost"}).exitCode, Ctl::UsageError);
}

TEST_F(ControlTest, TheBusAnnouncesThePreferenceAndTakesVolumesAbove1UnderItsRule)
{
    PropertiesWatcher watcher;
    // Subscribed before the preference changes, otherwise its announcement could be missed.
    ASSERT_TRUE(m_clientConnection.connect(Control::serviceName, Control::objectPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("PropertiesChanged"), &watcher,
                                           SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
    // Built once and sent twice, before and after the change, so both answers come from the same
    // question.
    QDBusMessage get = QDBusMessage::createMethodCall(Control::serviceName, Control::objectPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Control::interfaceName << QStringLiteral("AllowVolumesAbove100");
    const QDBusMessage before = fromClient([&] { return m_clientConnection.call(get); });
    ASSERT_EQ(before.type(), QDBusMessage::ReplyMessage) << before.errorMessage().toStdString();
    EXPECT_FALSE(before.arguments().at(0).value<QDBusVariant>().variant().toBool());

    // Off: a volume above 1 is clamped to 1, as it always was on the bus.
    EXPECT_TRUE(fromClient([&] { return m_client->setVolume(kPlayer, 2.0); }).ok);
    EXPECT_EQ(m_mixer->volumeFor(kPlayer), 1.0F);

    EXPECT_TRUE(fromClient([&] { return m_client->setAllowVolumesAbove100(true); }).ok);
    const QDeadlineTimer deadline(5000);
    // The signal arrives through the event loop, possibly after the setter has returned. The wait
    // ends with the first change and lasts five seconds at most.
    while (watcher.changed.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    // Exactly this one name is expected; the volume set before it must not show up as a changed
    // property here.
    EXPECT_EQ(watcher.changed, QStringList{QStringLiteral("AllowVolumesAbove100")});
    const QDBusMessage after = fromClient([&] { return m_clientConnection.call(get); });
    EXPECT_TRUE(after.arguments().at(0).value<QDBusVariant>().variant().toBool());

    struct Case {
        double sent;
        float stored;
    };
    // 1e300 is beyond the range of a float, whose maximum is about 3.4e38, yet must end up as 4.0;
    // -1.0 becomes 0.0. The calls report success in each case, so the sender is not told of the
    // clamping.
    for (const Case c : {Case{2.0, 2.0F}, Case{4.0, 4.0F}, Case{1e300, 4.0F}, Case{-1.0, 0.0F}}) {
        EXPECT_TRUE(fromClient([&] { return m_client->setVolume(kPlayer, c.sent); }).ok) << c.sent;
        EXPECT_EQ(m_mixer->volumeFor(kPlayer), c.stored) << c.sent;
        EXPECT_EQ(targetGain(kPlayer), c.stored) << c.sent;
    }
}

} // namespace
