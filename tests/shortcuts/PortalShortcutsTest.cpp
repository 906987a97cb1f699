// Keyboard shortcuts through the GlobalShortcuts portal, against a stand-in portal on a private session bus
// (brisvel-fake-shortcuts-portal, which holds to the portal's documented interface): the portal is found, a
// session is made, the bindings are bound with our preferred triggers, an Activated signal changes the bound
// app's volume, a changed list is bound again in the same session, and a session the desktop closes is made
// again with the bindings.
#include "EventLoopWait.h"
#include "KeyboardShortcuts.h"
#include "MixerFixture.h"
#include "PortalShortcut.h"
#include "PortalShortcutGrabber.h"
#include "PrivateBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QSignalSpy>

namespace {

const QString kPlayer = QStringLiteral("org.example.Player");
const QString kRadio = QStringLiteral("org.example.Radio");

struct Bound {
    QString id;
    QString trigger;
    friend bool operator==(const Bound &, const Bound &) = default;
};

class PortalShortcutsTest : public MixerTest {
protected:
    // The portal runs as a child process that is handed the private bus's address, so it and the
    // test meet there and not on the desktop's own session bus.
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isUp());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        m_portal.setProcessEnvironment(environment);
        m_portal.setProcessChannelMode(QProcess::ForwardedChannels);
        m_portal.start(QStringLiteral(BRISVEL_FAKE_PORTAL_PATH), {});
        ASSERT_TRUE(m_portal.waitForStarted());
        // The code under test and the test's own control calls use separate connections, so the
        // portal sees them as two different clients.
        m_connection = m_bus.connect(QStringLiteral("app"));
        m_control = m_bus.connect(QStringLiteral("control"));
        // A started process may not be answering on the bus yet, so the probe is repeated until it
        // reports a version above zero.
        ASSERT_TRUE(waitFor([this] { return portalVersion() > 0; }, 5000))
            << "the stand-in portal did not come up";
        addApp(101, kPlayer, QStringLiteral("Player"));
        addApp(102, kRadio, QStringLiteral("Radio"));
    }

    // Takes things down against their order of use: the spy, then the shortcuts with the grabber
    // they own, while the portal and the connections still exist, then the portal, then the
    // connections.
    void TearDown() override
    {
        m_answers.reset();
        m_shortcuts.reset();
        m_portal.terminate();
        m_portal.waitForFinished();
        // QtDBus keeps connections by name for the whole process. Dropping them frees the names
        // for the next test, which has a bus of its own.
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("control"));
    }

    // Turns the asynchronous probe into a plain call by running the event loop until the callback
    // has stored the version. Zero stands both for an answer of zero and for no answer within two
    // seconds.
    unsigned portalVersion()
    {
        unsigned version = 0;
        bool answered = false;
        PortalShortcutGrabber::probe(m_connection, &m_context, [&](unsigned v) {
            version = v;
            answered = true;
        });
        waitFor([&] { return answered; }, 2000);
        return version;
    }

    // Blocks until the portal has replied. Callers read the result with value(0), which gives an
    // invalid QVariant for a reply without arguments, so that reads as 0 or false.
    QDBusMessage control(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/brisvel/test/FakePortal"),
            QStringLiteral("org.brisvel.test.FakePortal"), method);
        call.setArguments(arguments);
        return m_control.call(call);
    }
    // Counts the sessions made so far, closed ones included: after one was closed and made again
    // the tests expect 2.
    int sessions() { return control(QStringLiteral("Sessions")).arguments().value(0).toInt(); }
    std::vector<Bound> bound()
    {
        std::vector<Bound> result;
        // Being const matters: QDBusArgument's const overloads of beginArray and beginStructure
        // read, the others write. Each structure has to be opened before its two strings and
        // closed after them, or the next element is read from the wrong place.
        const QDBusArgument list =
            control(QStringLiteral("Bound")).arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Bound b;
            list.beginStructure();
            list >> b.id >> b.trigger;
            list.endStructure();
            result.push_back(b);
        }
        list.endArray();
        return result;
    }

    // The mixer with these bindings, its shortcuts on the portal; waits for the first bind.
    void startWith(const ShortcutBindings &bindings)
    {
        start();
        // The bindings are in the mixer before KeyboardShortcuts is built, so the first bind
        // already has them to send.
        m_mixer->setShortcuts(bindings);
        m_grabber = new PortalShortcutGrabber(m_connection);
        m_shortcuts = std::make_unique<KeyboardShortcuts>(*m_mixer, nullptr, m_grabber);
        // Attached before waitFor turns the event loop, so that the first answer is counted. Tests
        // that wait for a further bind therefore start from a count of at least 1.
        m_answers = std::make_unique<QSignalSpy>(m_grabber, &PortalShortcutGrabber::bound);
        // The desktop's answer has come back: its signals reach the app from now on.
        ASSERT_TRUE(waitFor([this] { return m_answers->count() >= 1; }, 5000));
        EXPECT_EQ(bound().size(), static_cast<std::size_t>(m_mixer->shortcuts().size()));
    }

    // An empty app key means the app in front, which shows up as "@front" in the shortcut's id.
    // The step is in percent of full volume: 20 takes 1.0 down to 0.8.
    static ShortcutBinding binding(const QString &app, ShortcutAction action, const QString &keys,
                                   int step = 5)
    {
        ShortcutBinding b;
        b.appKey = app;
        b.action = action;
        b.keys = keys;
        b.stepPercent = step;
        return b;
    }

    // Declared first and so destroyed last, after the portal process and the connections that use
    // it.
    PrivateBus m_bus;
    QProcess m_portal;
    QObject m_context;
    // QDBusConnection has no default constructor; a name nobody registered gives an unconnected
    // object until SetUp assigns the real one.
    QDBusConnection m_connection{QStringLiteral("none")};
    QDBusConnection m_control{QStringLiteral("none")};
    PortalShortcutGrabber *m_grabber = nullptr; // owned by m_shortcuts
    std::unique_ptr<KeyboardShortcuts> m_shortcuts;
    std::unique_ptr<QSignalSpy> m_answers;
};

TEST_F(PortalShortcutsTest, ASessionIsMadeAndTheShortcutsAreBoundWithOurTriggers)
{
    // A fatal assertion inside startWith leaves only that helper. This wrapper makes the test stop
    // as well, before it uses a grabber that may not be ready.
    ASSERT_NO_FATAL_FAILURE(
        startWith({binding(kPlayer, ShortcutAction::volumeUp, QStringLiteral("Ctrl+Shift+F9")),
                   binding({}, ShortcutAction::toggleMute, QStringLiteral("Meta+M")),
                   binding(kPlayer, ShortcutAction::volumeUp, QStringLiteral("Volume Up")),
                   binding(kRadio, ShortcutAction::volumeDown, QStringLiteral("Alt+PgDown"))}));
    EXPECT_EQ(sessions(), 1);
    // An id is the action, a slash and the app key. The third binding repeats the first one's
    // action and app with other keys, so it gets "#2" to stay unique. Triggers use other key names
    // than the bindings: Meta becomes LOGO, the letter M is in lower case and PgDown becomes
    // Page_Down.
    EXPECT_EQ(bound(), (std::vector<Bound>{{"volume-up/org.example.Player", "CTRL+SHIFT+F9"},
                                           {"toggle-mute/@front", "LOGO+m"},
                                           {"volume-up/org.example.Player#2", "XF86AudioRaiseVolume"},
                                           {"volume-down/org.example.Radio", "ALT+Page_Down"}}));
    // Index 1 is the place in the list of bindings, here the mute shortcut for the app in front.
    ASSERT_TRUE(waitFor([this] { return m_grabber->assignedKeys(1) == QLatin1String("LOGO+m"); }, 2000))
        << "the keys the desktop assigned are kept for the window";
    EXPECT_TRUE(m_grabber->desktopOwnsKeys());
    EXPECT_TRUE(m_grabber->problem(0).isEmpty());
}

TEST_F(PortalShortcutsTest, AnActivatedShortcutChangesItsAppsVolumeAndNoOther)
{
    ASSERT_NO_FATAL_FAILURE(
        startWith({binding(kPlayer, ShortcutAction::volumeDown, QStringLiteral("Ctrl+F9"), 20),
                   binding(kRadio, ShortcutAction::toggleMute, QStringLiteral("Ctrl+F10"))}));
    std::vector<VolumeChange> changes;
    QObject::connect(m_shortcuts.get(), &KeyboardShortcuts::volumeChanged,
                     [&](const VolumeChange &change) { changes.push_back(change); });
    ASSERT_TRUE(control(QStringLiteral("Activate"), {QStringLiteral("volume-down/org.example.Player")})
                    .arguments()
                    .value(0)
                    .toBool());
    // The signal comes back over the app's connection, so the change shows only after the event
    // loop has turned. One step of 20 percent from 1.0 gives 0.8.
    ASSERT_TRUE(waitFor([this] { return m_mixer->volumeFor(kPlayer) < 1.0F; }, 2000));
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kPlayer), 0.8F);
    EXPECT_FLOAT_EQ(targetGain(kPlayer), 0.8F);
    EXPECT_EQ(m_mixer->volumeFor(kRadio), 1.0F);
    // One key press must announce exactly one change, and it carries the app's display name, not
    // its key.
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes.front().name, QStringLiteral("Player"));

    control(QStringLiteral("Activate"), {QStringLiteral("toggle-mute/org.example.Radio")});
    ASSERT_TRUE(waitFor([this] { return m_mixer->volumeFor(kRadio) == 0.0F; }, 2000));
    // An id that no binding has must change nothing; the event loop turns once before the volume
    // is looked at again.
    control(QStringLiteral("Activate"), {QStringLiteral("no-such-shortcut")});
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kPlayer), 0.8F);
}

TEST_F(PortalShortcutsTest, AChangedListIsBoundAgainInTheSameSession)
{
    ASSERT_NO_FATAL_FAILURE(
        startWith({binding(kPlayer, ShortcutAction::volumeUp, QStringLiteral("Ctrl+F9"))}));
    m_mixer->setShortcuts({binding(kRadio, ShortcutAction::volumeUp, QStringLiteral("Ctrl+F11"))});
    // Waits for the list's content, not for a number of answers. The check for an empty list comes
    // first because front() needs an element.
    ASSERT_TRUE(waitFor([this] { return !bound().empty() && bound().front().trigger == "CTRL+F11"; }, 5000));
    EXPECT_EQ(sessions(), 1);
}

TEST_F(PortalShortcutsTest, ASessionTheDesktopClosedIsMadeAgainWithTheBindings)
{
    ASSERT_NO_FATAL_FAILURE(
        startWith({binding(kPlayer, ShortcutAction::volumeDown, QStringLiteral("Ctrl+F9"), 10)}));
    const QString first = m_grabber->sessionHandle();
    ASSERT_TRUE(control(QStringLiteral("CloseSession")).arguments().value(0).toBool());
    // startWith already saw one answer, so a second one together with a second session means the
    // bindings were sent again and not just a session opened.
    ASSERT_TRUE(waitFor([this] { return sessions() == 2 && m_answers->count() >= 2; }, 5000));
    EXPECT_EQ(bound().size(), 1U);
    ASSERT_TRUE(waitFor(
        [this, &first] {
            // The handle may be empty between two sessions, so being different from the first one
            // is not enough.
            return !m_grabber->sessionHandle().isEmpty() && m_grabber->sessionHandle() != first;
        },
        5000));
    QCoreApplication::processEvents();
    control(QStringLiteral("Activate"), {QStringLiteral("volume-down/org.example.Player")});
    ASSERT_TRUE(waitFor([this] { return m_mixer->volumeFor(kPlayer) < 1.0F; }, 2000))
        << "the new session's shortcut works";
    // The binding's step is 10 percent, and a single activation takes 1.0 to 0.9.
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(kPlayer), 0.9F);
}

TEST_F(PortalShortcutsTest, WithoutThePortalTheProbeAnswersZero)
{
    // Waits for the process to exit, so that the probe cannot still be answered by it.
    m_portal.terminate();
    m_portal.waitForFinished();
    EXPECT_EQ(portalVersion(), 0U);
}

} // namespace
