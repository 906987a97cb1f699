// The control interface end to end on a private session bus: calls made by a client on its own thread (its
// calls block, as `brisvel ctl`'s do) reach the mixer through the same commands as the panel.
#include "ControlFixture.h"
#include "PropertiesWatcher.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>

namespace {

using namespace std::chrono_literals;

// Both apps are playing. The changed volume keeps the radio among the entries and hiding takes the
// player out of them, so the radio must come first although SetUp added the player (101) before it
// (102).
TEST_F(ControlTest, ListAppsReportsEntriesThenOtherKnownApps)
{
    m_mixer->setVolume(0.4F, QStringLiteral("org.example.Radio"));
    m_mixer->setHidden(true, QStringLiteral("org.example.Player"));

    ControlClient::Result result;
    // Capturing locals by reference works here because fromClient does not return before the
    // thread's result is ready. The call has to go through fromClient: the service answers from
    // the main thread's event loop, so a blocking call made on the main thread itself would wait
    // for an answer that nobody is free to give.
    const auto apps = fromClient([&] { return m_client->listApps(result); });
    ASSERT_TRUE(apps.has_value());
    ASSERT_EQ(apps->size(), 2);
    const Control::AppInfo radioInfo = apps->at(0);
    EXPECT_EQ(radioInfo.id, QStringLiteral("org.example.Radio"));
    EXPECT_EQ(radioInfo.name, QStringLiteral("Radio"));
    // The comparison is made in float, so the stored 0.4F and the double literal 0.4 meet although
    // they differ as doubles.
    EXPECT_FLOAT_EQ(radioInfo.volume, 0.4);
    EXPECT_TRUE(radioInfo.listed);
    EXPECT_FALSE(radioInfo.hidden);
    const Control::AppInfo playerInfo = apps->at(1);
    EXPECT_EQ(playerInfo.id, QStringLiteral("org.example.Player"));
    EXPECT_TRUE(playerInfo.hidden);
    EXPECT_FALSE(playerInfo.listed) << "hidden apps are not among the panel's entries";
}

// Each finite value is accepted and brought into 0 to 1: 1.5 ends as 1.0 and -3.0 as 0.0. NaN and
// infinity get an error reply instead and leave the stored volume alone.
TEST_F(ControlTest, SetVolumeClampsLikeTheSliderAndRefusesNonFiniteValues)
{
    const QString key = QStringLiteral("org.example.Player");
    struct Case {
        double sent;
        float stored;
    };
    // 1e300 fits a double but not a float, so it has to be limited before it is narrowed. It comes
    // last and leaves 1.0 behind, the value the loop over the non-finite numbers expects to find
    // untouched; a case added after it would change that expectation.
    for (const Case c : {Case{0.4, 0.4F}, Case{1.5, 1.0F}, Case{-3.0, 0.0F}, Case{1e300, 1.0F}}) {
        const auto result = fromClient([&] { return m_client->setVolume(key, c.sent); });
        EXPECT_TRUE(result.ok) << c.sent;
        EXPECT_EQ(m_mixer->volumeFor(key), c.stored) << c.sent;
        EXPECT_EQ(targetGain(key), c.stored) << "the running tap follows at once";
    }
    // Infinity is refused while 1e300 passes: what counts is whether the number is finite, not how
    // large it is.
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto result = fromClient([&] { return m_client->setVolume(key, bad); });
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorName, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        EXPECT_EQ(m_mixer->volumeFor(key), 1.0F) << "nothing changed";
    }
}

// Setting a volume does not need a known app. The value is kept under the id as sent and the call
// succeeds, unlike SetMuted, which refuses an id it does not know. 0.25 is exact in binary, so
// float and double compare equal.
TEST_F(ControlTest, SetVolumeOfAnUnknownIdIsStoredAsTheCommandStoresIt)
{
    const auto result =
        fromClient([&] { return m_client->setVolume(QStringLiteral("org.example.Later"), 0.25); });
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(m_mixer->savedVolumes().value(QStringLiteral("org.example.Later")), 0.25F);
}

// The volume goes 0.6, 0.0, 0.0, 0.6. A bare toggle would bring 0.6 back on the second mute, so
// the request has to be compared with the present state first.
TEST_F(ControlTest, SetMutedTogglesOnlyWhenTheStateDiffers)
{
    const QString key = QStringLiteral("org.example.Radio");
    m_mixer->setVolume(0.6F, key);
    ASSERT_TRUE(fromClient([&] { return m_client->setMuted(key, true); }).ok);
    EXPECT_EQ(m_mixer->volumeFor(key), 0.0F);
    ASSERT_TRUE(fromClient([&] { return m_client->setMuted(key, true); }).ok);
    EXPECT_EQ(m_mixer->volumeFor(key), 0.0F) << "muting a muted app keeps it muted";
    ASSERT_TRUE(fromClient([&] { return m_client->setMuted(key, false); }).ok);
    EXPECT_EQ(m_mixer->volumeFor(key), 0.6F) << "unmute restores the last audible volume";

    // An id that belongs to no app has no state to compare with, so the answer is the interface's
    // own unknown-app error.
    const auto unknown =
        fromClient([&] { return m_client->setMuted(QStringLiteral("org.example.Nobody"), true); });
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.errorName, Control::unknownAppError);
}

// The counters are raised by the callbacks the fixture handed to the service. By the time
// fromClient returns, the reply is in, so the callbacks have run and the counts can be read
// without waiting.
TEST_F(ControlTest, ShowPanelAndOpenWindowReachTheUserInterface)
{
    EXPECT_TRUE(fromClient([&] { return m_client->showPanel(); }).ok);
    EXPECT_TRUE(fromClient([&] { return m_client->openWindow(); }).ok);
    EXPECT_EQ(m_panelShown, 1);
    EXPECT_EQ(m_windowOpened, 1);
}

// The loser gets NameTaken from exportOn, and the first service must go on answering after the
// failed attempt.
TEST_F(ControlTest, ASecondInstanceCannotTakeTheName)
{
    // A bus name belongs to a connection, so the rival needs one of its own; on the service's
    // connection the name would already be held by the asker. TearDown closes this connection by
    // the same name, "second".
    QDBusConnection second = m_bus.connect(QStringLiteral("second"));
    ControlService other(*m_mixer, {});
    EXPECT_EQ(other.exportOn(second), ControlService::ExportResult::NameTaken);
    EXPECT_TRUE(fromClient([&] { return m_client->isRunning(); }));
}

// Claiming and exporting are two steps that may lie apart. The claim reserves the name for one
// connection, and a later exportOn over that same connection must treat the name it already holds
// as success, not as taken.
TEST_F(ControlTest, ClaimingTheNameEarlyStillLetsItsOwnerExportAndKeepsOthersOut)
{
    m_service.reset(); // releases the name
    QDBusConnection second = m_bus.connect(QStringLiteral("second"));
    ASSERT_EQ(ControlService::claimName(second), ControlService::ExportResult::Exported);
    // The roles are swapped here: the connection that served until the reset is now the one turned
    // away.
    EXPECT_EQ(ControlService::claimName(m_serviceConnection), ControlService::ExportResult::NameTaken)
        << "a racing second start loses before it makes a mixer";
    ControlService owner(*m_mixer, {});
    EXPECT_EQ(owner.exportOn(second), ControlService::ExportResult::Exported)
        << "the claimant exports after all";
    // The client reaches the service by its name, so an answer here shows that the new owner's
    // object is really exported and not just that the name is held.
    EXPECT_TRUE(fromClient([&] { return m_client->refresh(); }).ok);
}

TEST_F(ControlTest, PropertiesFollowTheMixerAndAnnounceChanges)
{
    // The message is built by hand to go through the standard Properties interface, the way a
    // generic D-Bus client would read the property.
    QDBusMessage get = QDBusMessage::createMethodCall(Control::serviceName, Control::objectPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Control::interfaceName << QStringLiteral("OutputDeviceName");
    const QDBusMessage reply = fromClient([&] { return m_clientConnection.call(get); });
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Get wraps its value in a D-Bus variant, so the QDBusVariant has to be opened before the
    // string inside can be read.
    EXPECT_EQ(reply.arguments().at(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Speakers"));

    PropertiesWatcher watcher;
    ASSERT_TRUE(m_clientConnection.connect(Control::serviceName, Control::objectPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("PropertiesChanged"), &watcher,
                                           SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
    // The match rule goes to the bus without a reply; a call on the same connection comes after it, so
    // once that returns the bus forwards the signal.
    ASSERT_EQ(fromClient([&] { return m_clientConnection.call(get); }).type(), QDBusMessage::ReplyMessage);
    // Watching the mixer's own signal as well tells the two halves apart: if this count is right
    // but the watcher stays empty, the fault lies on the way to the bus.
    QSignalSpy spy(m_mixer.get(), &AudioMixer::outputDeviceNameChanged);
    const auto headphones = m_hardware->addOutputDevice("Headphones", "headphones-uid");
    m_hardware->setDefaultOutput(headphones);
    pump();
    // The new default could be noticed in pump() and again in this refresh. The count of 1 below
    // says that one change gives one signal, however often the mixer looks.
    m_mixer->refresh();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(m_service->outputDeviceName(), QStringLiteral("Headphones"));
    // The signal travels through the bus daemon, so its arrival has to be waited for. The loop
    // ends with the first announcement; after five seconds it gives up and lets the comparison
    // below fail instead of hanging the run.
    const QDeadlineTimer deadline(5000);
    while (watcher.changed.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    // The whole list is compared, so a second property announced along with this one would fail
    // the test too.
    EXPECT_EQ(watcher.changed, QStringList{QStringLiteral("OutputDeviceName")});
    EXPECT_EQ(watcher.interfaceName, Control::interfaceName);
}

// The meter's 10 Hz passes announce nothing on the bus but the count of apps making sound when it changes;
// the levels themselves are read with ListApps.
TEST_F(ControlTest, LevelPassesAnnounceOnlyTheAudibleCountAndListAppsReadsTheLatestLevel)
{
    const QString radio = QStringLiteral("org.example.Radio");
    QDBusMessage get = QDBusMessage::createMethodCall(Control::serviceName, Control::objectPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Control::interfaceName << QStringLiteral("OutputDeviceName");
    PropertiesWatcher watcher;
    ASSERT_TRUE(m_clientConnection.connect(Control::serviceName, Control::objectPath,
                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("PropertiesChanged"), &watcher,
                                           SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
    // This round trip makes sure the match rule is in place before the first pass. Without it an
    // early announcement could be missed and the list at the end would come out short.
    ASSERT_EQ(fromClient([&] { return m_clientConnection.call(get); }).type(), QDBusMessage::ReplyMessage);
    QSignalSpy levels(m_mixer.get(), &AudioMixer::levelsChanged);
    constexpr int passes = 10; // one second of meter passes, each with a new level
    for (int pass = 1; pass <= passes; ++pass) {
        // The level climbs from 0.05 to 0.5 in steps of 0.05. It has to differ in each pass, since
        // a repeated level might give the mixer nothing to report.
        setLevel(radio, 0.05F * static_cast<float>(pass));
        m_mixer->refreshLevels();
    }
    // Ten signals inside the process prove that the levels did change, so silence on the bus
    // cannot be put down to an idle mixer.
    ASSERT_EQ(levels.count(), passes);
    ControlClient::Result result;
    const auto apps = fromClient([&] { return m_client->listApps(result); });
    ASSERT_TRUE(apps.has_value()) << result.errorMessage.toStdString();
    const auto found = std::find_if(apps->cbegin(), apps->cend(),
                                    [&radio](const Control::AppInfo &app) { return app.id == radio; });
    ASSERT_NE(found, apps->cend());
    // The last pass set 0.05 * 10 = 0.5. ListApps must give that value although no level was
    // announced on the bus.
    EXPECT_FLOAT_EQ(found->level, 0.05F * passes);
    EXPECT_TRUE(found->audible);

    // A change the bus announces for certain, after the passes: once it is there, so is all before it.
    m_mixer->setAllowVolumeBoost(!m_mixer->allowVolumeBoost());
    const QDeadlineTimer deadline(5000);
    // The wait is for this one name and not for a non-empty list: AudibleAppCount arrives earlier
    // and would end the loop before the closing announcement is in.
    while (!watcher.changed.contains(QStringLiteral("AllowVolumesAbove100")) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    // The first pass makes the radio audible and the other nine leave the count as it is, so the
    // count appears once, followed by the boost setting. Anything announced per pass would show up
    // between the two.
    EXPECT_EQ(watcher.changed,
              QStringList({QStringLiteral("AudibleAppCount"), QStringLiteral("AllowVolumesAbove100")}));
}

// The commands run one after another on the same mixer, so later steps build on earlier ones. Each
// is checked on the mixer itself and not through another command, which could hide an error shared
// by both.
TEST_F(ControlTest, CtlSetsMutesHidesAndForgetsByNameOrId)
{
    EXPECT_EQ(ctl({"set", "radio", "40"}).exitCode, Ctl::Success);
    EXPECT_EQ(m_mixer->volumeFor(QStringLiteral("org.example.Radio")), 0.4F)
        << "names match case-insensitively";
    // The percent sign is optional: "40" gives 0.4 and "25%" gives 0.25.
    EXPECT_EQ(ctl({"set", "org.example.Radio", "25%"}).exitCode, Ctl::Success);
    EXPECT_EQ(m_mixer->volumeFor(QStringLiteral("org.example.Radio")), 0.25F);

    EXPECT_EQ(ctl({"mute", "Player"}).exitCode, Ctl::Success);
    EXPECT_EQ(m_mixer->volumeFor(QStringLiteral("org.example.Player")), 0.0F);
    // The player's volume was never set in this test, so unmuting goes back to full volume, 1.0.
    EXPECT_EQ(ctl({"unmute", "Player"}).exitCode, Ctl::Success);
    EXPECT_EQ(m_mixer->volumeFor(QStringLiteral("org.example.Player")), 1.0F);

    EXPECT_EQ(ctl({"hide", "player"}).exitCode, Ctl::Success);
    EXPECT_TRUE(m_mixer->hiddenKeys().contains(QStringLiteral("org.example.Player")));
    EXPECT_EQ(ctl({"show", "player"}).exitCode, Ctl::Success) << "a hidden app is still found by name";
    EXPECT_FALSE(m_mixer->hiddenKeys().contains(QStringLiteral("org.example.Player")));

    // The two set commands above left a saved volume for the radio, so there is an entry for
    // forget to remove.
    EXPECT_EQ(ctl({"forget", "Radio"}).exitCode, Ctl::Success);
    EXPECT_FALSE(m_mixer->savedVolumes().contains(QStringLiteral("org.example.Radio")));
}

// An unknown name is taken as an id and its volume is stored, so the exit code is Success. The
// notice goes to the error stream and the normal output stays empty, which keeps it out of the way
// of scripts that read the output.
TEST_F(ControlTest, CtlSetForAnUnknownAppStoresTheVolumeAndSaysForWhichId)
{
    const CtlRun unknown = ctl({"set", "nosuch", "50"});
    EXPECT_EQ(unknown.exitCode, Ctl::Success);
    EXPECT_TRUE(unknown.out.isEmpty());
    EXPECT_EQ(unknown.err,
              QStringLiteral("brisvel: no app named \"nosuch\" is known; the volume was stored for "
                             "the id \"nosuch\" and applies when an app with that id plays.\n"));
    EXPECT_EQ(m_mixer->savedVolumes().value(QStringLiteral("nosuch")), 0.5F) << "stored all the same";

    // A known app, by name or by id, is set without a word.
    for (const char *app : {"radio", "org.example.Radio"}) {
        // The same command with a known app must leave the error stream empty, so text there
        // together with Success means that no app matched.
        const CtlRun known = ctl({"set", app, "40"});
        EXPECT_EQ(known.exitCode, Ctl::Success);
        EXPECT_TRUE(known.err.isEmpty()) << app << ": " << known.err.toStdString();
    }
}

TEST_F(ControlTest, CtlListPrintsATableAndJson)
{
    // No mute command is used: a volume of 0 by itself is what both the table and the JSON report
    // as muted.
    m_mixer->setVolume(0.0F, QStringLiteral("org.example.Player"));
    const CtlRun table = ctl({"list"});
    EXPECT_EQ(table.exitCode, Ctl::Success);
    EXPECT_TRUE(table.out.startsWith(QStringLiteral("ID"))) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QStringLiteral("org.example.Player"))) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QStringLiteral("muted")));

    const CtlRun json = ctl({"list", "--json"});
    ASSERT_EQ(json.exitCode, Ctl::Success);
    const QJsonArray apps = QJsonDocument::fromJson(json.out.toUtf8()).array();
    // The count is asserted first because the loop below checks nothing if the array is empty.
    ASSERT_EQ(apps.size(), 2);
    for (const auto &value : apps) {
        const QJsonObject app = value.toObject();
        if (app.value("id").toString() == QLatin1String("org.example.Player")) {
            EXPECT_EQ(app.value("volume").toDouble(), 0.0);
            EXPECT_TRUE(app.value("muted").toBool());
            EXPECT_TRUE(app.value("listed").toBool());
        }
    }
}

// Names and ids come from other programs and may hold sequences that a terminal obeys. The table
// shows such characters as a visible \x and two hex digits, while the JSON gives back the exact
// name for programs to use.
TEST_F(ControlTest, CtlListShowsControlCharactersInNamesAndIdsEscapedAndJsonExact)
{
    struct Case {
        const char *id;
        QString inDesktopFile; // the Name value as the desktop file holds it
        // The name after the desktop file is parsed. It differs from inDesktopFile in the Lines
        // case, where the file holds a backslash and a letter and the parsed name holds a real
        // newline, tab and carriage return.
        QString name;
        const char *printed;
    };
    // Traced for Lines: the file's \n becomes character 0x0a in the name and is printed as the
    // four characters \x0a. In C1 the 0x9b is added as a QChar, since a \x escape inside the
    // literal would also swallow the digits 31 after it. Plain holds accents and a check mark,
    // which must come through unescaped: the rule is about control characters, not about
    // everything outside ASCII.
    const Case cases[] = {
        {"org.example.Clear", QStringLiteral("Clear\x1b[2J\x1b[H"), QStringLiteral("Clear\x1b[2J\x1b[H"),
         "Clear\\x1b[2J\\x1b[H"},
        {"org.example.Title", QStringLiteral("Title\x1b]0;owned\x07"),
         QStringLiteral("Title\x1b]0;owned\x07"), "Title\\x1b]0;owned\\x07"},
        {"org.example.Lines", QStringLiteral("Two\\nLines\\tand\\rreturn"),
         QStringLiteral("Two\nLines\tand\rreturn"), R"(Two\x0aLines\x09and\x0dreturn)"},
        {"org.example.C1", QStringLiteral("Csi") + QChar(0x9b) + QStringLiteral("31m") + QChar(0x7f),
         QStringLiteral("Csi") + QChar(0x9b) + QStringLiteral("31m") + QChar(0x7f), "Csi\\x9b31m\\x7f"},
        {"org.example.Plain", QStringLiteral("Plain Ünïcödé ✓"), QStringLiteral("Plain Ünïcödé ✓"),
         "Plain Ünïcödé ✓"},
    };
    std::int32_t pid = 200;
    // The pids run from 201 to 205 here and the tool gets 206, clear of the 101 and 102 that SetUp
    // uses.
    for (const Case &c : cases) {
        addApp(++pid, QString::fromUtf8(c.id), c.inDesktopFile);
    }
    // An id is chosen by another process too: here a bundle id that no desktop entry knows.
    addTool(++pid, QStringLiteral("tool"), "org.example\x1b[1mBold");
    m_mixer->setVolume(0.5F,
                       QStringLiteral("org.example\x1b[1mBold")); // listed: not a desktop app, but custom
    m_mixer->refresh();

    const CtlRun table = ctl({"list"});
    ASSERT_EQ(table.exitCode, Ctl::Success);
    // The table may hold newlines, which end its rows, but no other character below 0x20, no 0x7f
    // and nothing from 0x80 to 0x9f. Scanning the whole output also covers text that none of the
    // cases names.
    for (const QChar ch : table.out) {
        EXPECT_TRUE(ch == QLatin1Char('\n') || (ch.unicode() >= 0x20 && ch.unicode() != 0x7f &&
                                                !(ch.unicode() >= 0x80 && ch.unicode() <= 0x9f)))
            << "control character " << static_cast<int>(ch.unicode()) << " reached the terminal";
    }
    // The expected texts are read as UTF-8, which matters for the Plain case; read as Latin-1 its
    // letters would not match.
    for (const Case &c : cases) {
        EXPECT_TRUE(table.out.contains(QString::fromUtf8(c.printed))) << c.printed;
    }
    EXPECT_TRUE(table.out.contains(QStringLiteral("org.example\\x1b[1mBold")));

    const CtlRun json = ctl({"list", "--json"});
    ASSERT_EQ(json.exitCode, Ctl::Success);
    QJsonParseError error{};
    const QJsonArray apps = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
    // JSON does not allow raw control characters inside a string, so parsing without an error
    // already shows that they were written as JSON escapes.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    for (const Case &c : cases) {
        const auto found = std::find_if(apps.begin(), apps.end(), [&](const QJsonValue &app) {
            return app.toObject().value("id").toString() == QString::fromUtf8(c.id);
        });
        ASSERT_NE(found, apps.end()) << c.id;
        EXPECT_EQ(found->toObject().value("name").toString(), c.name) << "JSON carries the exact name";
    }
}

// The name typed by the user is repeated in the error text, so it needs the same escaping as the
// table. Two apps share the name here, which makes the command fail and lists both ids to choose
// from.
TEST_F(ControlTest, CtlEscapesControlCharactersInItsErrors)
{
    const QString name = QStringLiteral("Twin\x1b]0;x\x07");
    addApp(301, QStringLiteral("org.example.Twin"), name);
    addApp(302, QStringLiteral("org.other.Twin"), name);
    m_mixer->refresh();
    const CtlRun run = ctl({"mute", name});
    EXPECT_EQ(run.exitCode, Ctl::AmbiguousApp);
    EXPECT_EQ(run.err, QStringLiteral("brisvel: \"Twin\\x1b]0;x\\x07\" names more than one app; use one of "
                                      "these ids: org.example.Twin, org.other.Twin\n"));
}

// The stored 1e300 is read as the largest float, about 3.40282e38. As a percentage that is
// 3.40282e+40, which a float cannot hold, so the multiplication by 100 needs a wider type or the
// table would show infinity.
TEST_F(ControlTest, CtlListShowsAVolumeStoredBeyondTheFloatRangeAsANumber)
{
    // The service works on a reference to the mixer, so it goes first. The defaults have to be
    // written before start(), so that the new mixer finds them when it loads. The client can stay,
    // since it finds the service by its name.
    m_service.reset();
    m_mixer.reset();
    writeDefaults(R"({"perAppVolumes": {"org.example.Radio": 1e300}})");
    start();
    m_service = std::make_unique<ControlService>(*m_mixer, ControlService::Actions{[] {}, [] {}, {}, {}});
    ASSERT_EQ(m_service->exportOn(m_serviceConnection), ControlService::ExportResult::Exported);

    const CtlRun table = ctl({"list"});
    ASSERT_EQ(table.exitCode, Ctl::Success);
    const QStringList lines = table.out.split(QLatin1Char('\n'));
    // The id is the first column, so the radio's row is the line that begins with it.
    const auto radio = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QLatin1String("org.example.Radio"));
    });
    ASSERT_NE(radio, lines.end()) << table.out.toStdString();
    EXPECT_TRUE(radio->contains(QStringLiteral(" 3.40282e+40% "))) << radio->toStdString();

    const CtlRun json = ctl({"list", "--json"});
    QJsonParseError error{};
    const QJsonArray apps = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    for (const auto &app : apps) {
        if (app.toObject().value("id").toString() == QLatin1String("org.example.Radio")) {
            // JSON has no way to write infinity. The volume is given here as a factor and not as a
            // percentage, so it is the largest float itself, widened to double.
            EXPECT_EQ(app.toObject().value("volume").toDouble(),
                      static_cast<double>(std::numeric_limits<float>::max()));
        }
    }
}

TEST_F(ControlTest, CtlErrorsHaveDistinctExitCodes)
{
    // Two applications with the same name: a name is then ambiguous, the ids still work.
    addApp(103, QStringLiteral("org.other.Radio"), QStringLiteral("Radio"));
    m_mixer->refresh();

    struct Case {
        QStringList arguments;
        int exitCode = 0;
    };
    // "nan" is listed beside "loud" because number parsers commonly accept it, so it needs a
    // refusal of its own. An exact id gets past an ambiguous name: "Radio" fails while
    // "org.other.Radio" is muted. "Nobody" is an error for mute, though set would store a volume
    // for it.
    const Case cases[] = {
        {{}, Ctl::UsageError},
        {{"frobnicate"}, Ctl::UsageError},
        {{"set", "Player"}, Ctl::UsageError},
        {{"set", "Player", "loud"}, Ctl::UsageError},
        {{"set", "Player", "nan"}, Ctl::UsageError},
        {{"list", "--xml"}, Ctl::UsageError},
        {{"mute", "Radio"}, Ctl::AmbiguousApp},
        {{"mute", "org.other.Radio"}, Ctl::Success},
        {{"mute", "Nobody"}, Ctl::UnknownApp},
    };
    for (const auto &c : cases) {
        const CtlRun run = ctl(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode)
            << c.arguments.join(' ').toStdString() << ": " << run.err.toStdString();
        if (c.exitCode != Ctl::Success) {
            EXPECT_FALSE(run.err.isEmpty()) << "every failure says why";
        }
    }
}

// The client's connection to the bus stays open; what is missing is an owner of the service name.
// That case has its own exit code and a plain sentence instead of a D-Bus error text.
TEST_F(ControlTest, CtlSaysWhenBrisvelIsNotRunning)
{
    m_service.reset(); // releases the name
    const CtlRun run = ctl({"list"});
    EXPECT_EQ(run.exitCode, Ctl::NotRunning);
    EXPECT_EQ(run.err, QStringLiteral("brisvel: Brisvel is not running.\n"));
}

TEST_F(ControlTest, OutputsAreListedChosenByNameDescriptionOrDefaultAndReadBackPerApp)
{
    // The two dock speakers share a description and differ in name, so the description alone
    // cannot choose between them.
    m_hardware->addOutputDevice("USB Headset", "usb-headset");
    m_hardware->addOutputDevice("Dock Speaker", "dock-a");
    m_hardware->addOutputDevice("Dock Speaker", "dock-b");
    pump();

    ControlClient::Result result;
    const auto outputs = fromClient([&] { return m_client->listOutputs(result); });
    ASSERT_TRUE(outputs.has_value()) << result.errorMessage.toStdString();
    EXPECT_EQ(*outputs,
              (Control::OutputInfoList{{QStringLiteral("speakers-uid"), QStringLiteral("Speakers"), true},
                                       {QStringLiteral("usb-headset"), QStringLiteral("USB Headset"), false},
                                       {QStringLiteral("dock-a"), QStringLiteral("Dock Speaker"), false},
                                       {QStringLiteral("dock-b"), QStringLiteral("Dock Speaker"), false}}));

    // Each command, then the exit code and the player's output as ListAppOutputs and `list --json` give it.
    struct Case {
        QStringList arguments;
        int exitCode = 0;
        // The output after the command, whether it succeeded or not.
        const char *output = "";
    };
    // Each row starts from the state the row before it left. The ambiguous "Dock Speaker" changes
    // nothing, so usb-headset stays. "bluez-gone" reports UnknownOutput and is stored all the
    // same, and the usage error after it leaves that choice in place. Reordering the rows changes
    // the expected outputs.
    const Case cases[] = {
        {{"output", "Player", "usb-headset"}, Ctl::Success, "usb-headset"},
        {{"output", "Player", "default"}, Ctl::Success, ""},
        {{"output", "player", "usb HEADSET"}, Ctl::Success, "usb-headset"},
        {{"output", "Player", "Dock Speaker"}, Ctl::AmbiguousOutput, "usb-headset"},
        {{"output", "Player", "dock-b"}, Ctl::Success, "dock-b"},
        {{"output", "Player", "bluez-gone"}, Ctl::UnknownOutput, "bluez-gone"},
        {{"output", "Player"}, Ctl::UsageError, "bluez-gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CtlRun run = ctl(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(run.err.isEmpty(), c.exitCode == Ctl::Success) << run.err.toStdString();
        const auto perApp = fromClient([&] { return m_client->listAppOutputs(result); });
        ASSERT_TRUE(perApp.has_value());
        EXPECT_EQ(perApp->value(QStringLiteral("org.example.Player")), QString::fromLatin1(c.output));
        // The fallback "missing" tells an absent entry from an empty one: the radio must be in the
        // map, with an empty string standing for the default output.
        EXPECT_EQ(perApp->value(QStringLiteral("org.example.Radio"), QStringLiteral("missing")), QString());
        const QJsonArray apps = QJsonDocument::fromJson(ctl({"list", "--json"}).out.toUtf8()).array();
        for (const auto &value : apps) {
            const QJsonObject app = value.toObject();
            if (app.value("id").toString() == QLatin1String("org.example.Player")) {
                EXPECT_EQ(app.value("output").toString(), QString::fromLatin1(c.output));
            }
        }
    }
    EXPECT_TRUE(ctl({"output", "Player", "bluez-gone"}).err.contains(QStringLiteral("\"bluez-gone\"")));

    // The table: the description while the output is there, the node name while it is not, else "default".
    ctl({"output", "Radio", "USB Headset"});
    const CtlRun table = ctl({"list"});
    const QStringList lines = table.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A heading and one row for each of the two apps. SkipEmptyParts drops the empty piece after
    // the last newline, which would otherwise count as a fourth line.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("  OUTPUT  "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("org.example.Player")) &&
                lines[1].contains(QStringLiteral("bluez-gone")))
        << table.out.toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("USB Headset"))) << table.out.toStdString();
    ctl({"output", "Radio", "default"});
    // The player is still set to bluez-gone, so the word can only come from the radio's row.
    EXPECT_TRUE(ctl({"list"}).out.contains(QStringLiteral(" default "))) << table.out.toStdString();

    const CtlRun listed = ctl({"outputs"});
    EXPECT_EQ(listed.exitCode, Ctl::Success);
    // The first column is as wide as its longest entry, speakers-uid with 12 characters, plus two
    // spaces. The text is compared whole, so the padding and the order of the devices are part of
    // what is checked.
    EXPECT_EQ(listed.out, QStringLiteral("NAME          DEFAULT  DESCRIPTION\n"
                                         "speakers-uid  *        Speakers\n"
                                         "usb-headset            USB Headset\n"
                                         "dock-a                 Dock Speaker\n"
                                         "dock-b                 Dock Speaker\n"));
    const QJsonArray json = QJsonDocument::fromJson(ctl({"outputs", "--json"}).out.toUtf8()).array();
    ASSERT_EQ(json.size(), 4);
    EXPECT_EQ(json[0].toObject(),
              (QJsonObject{{"name", "speakers-uid"}, {"description", "Speakers"}, {"default", true}}));
}

// An error reply does not mean that nothing happened: the choice is stored before the caller
// learns that no such device is present. An empty device name returns the app to the default
// output and succeeds.
TEST_F(ControlTest, SetOutputOnTheBusStoresAnUnknownDeviceAndAnswersWithAnError)
{
    ControlClient::Result result = fromClient(
        [&] { return m_client->setOutput(QStringLiteral("org.example.Radio"), QStringLiteral("nowhere")); });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorName, Control::unknownOutputError);
    EXPECT_EQ(m_mixer->chosenOutputs().value(QStringLiteral("org.example.Radio")), QStringLiteral("nowhere"));
    EXPECT_TRUE(m_mixer->hasTap(QStringLiteral("org.example.Radio"))); // still playing, on the default output
    result = fromClient([&] { return m_client->setOutput(QStringLiteral("org.example.Radio"), QString()); });
    EXPECT_TRUE(result.ok) << result.errorMessage.toStdString();
}

} // namespace

TEST_F(ControlTest, CtlDuckingSwitchesTheLoweringSetsTheAmountAndReportsTheCallAndTheLoweredApps)
{
    EXPECT_EQ(ctl({"ducking", "status"}).out, QStringLiteral("ducking: off\ncall: none\nlowered: -\n"));
    struct Case {
        const char *argument;
        bool enabled;
        DuckingAmount amount;
    };
    // The rows build on each other. "on" leaves the amount at 80, an amount also switches the
    // lowering on, and "off" keeps the 50 set before it. The last row leaves the lowering on at
    // 80%, which the status text further down relies on.
    const Case cases[] = {
        {"on", true, DuckingAmount::lowerBy80},   {"50%", true, DuckingAmount::lowerBy50},
        {"off", false, DuckingAmount::lowerBy50}, {"MUTE", true, DuckingAmount::mute},
        {"80", true, DuckingAmount::lowerBy80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        const CtlRun run = ctl({"ducking", c.argument});
        EXPECT_EQ(run.exitCode, Ctl::Success) << run.err.toStdString();
        EXPECT_EQ(m_mixer->lowerDuringCalls(), c.enabled);
        EXPECT_EQ(m_mixer->callLoweringAmount(), c.amount);
    }

    // The radio becomes a call app and talks: the player is lowered, and says so in `list` and `status`.
    m_mixer->setCallApp(true, QStringLiteral("org.example.Radio"));
    // Being marked as a call app is not enough for a call; the app also has to make sound, and the
    // mixer learns of the level in refreshLevels().
    setLevel(QStringLiteral("org.example.Radio"), 0.3F);
    m_mixer->refreshLevels();
    EXPECT_EQ(ctl({"ducking", "status"}).out,
              QStringLiteral("ducking: on (by 80%)\ncall: going on\nlowered: Player\n"));
    const QJsonArray apps = QJsonDocument::fromJson(ctl({"list", "--json"}).out.toUtf8()).array();
    for (const auto &value : apps) {
        const QJsonObject listed = value.toObject();
        // True for the player and false for the radio: the app that carries the call is not
        // lowered itself.
        EXPECT_EQ(listed.value("lowered").toBool(),
                  listed.value("id") == QLatin1String("org.example.Player"));
    }
    EXPECT_TRUE(ctl({"list"}).out.contains(QStringLiteral("lowered")));

    // The same on the bus, with the amount checked.
    ControlClient::Result result;
    const auto state = fromClient([&] { return m_client->callLowering(result); });
    ASSERT_TRUE(state.has_value()) << result.errorMessage.toStdString();
    EXPECT_EQ(state->value(QStringLiteral("LoweredApps")).toStringList(),
              QStringList{QStringLiteral("org.example.Player")});
    EXPECT_TRUE(state->value(QStringLiteral("CallGoingOn")).toBool());
    // 90 is a sensible percentage but not one of the amounts on offer, so the service refuses it
    // instead of rounding to the nearest one.
    const auto refused = fromClient([&] { return m_client->setCallLoweringAmount(QStringLiteral("90")); });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.errorName, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));

    const CtlRun wrong = ctl({"ducking", "loud"});
    EXPECT_EQ(wrong.exitCode, Ctl::UsageError);
    EXPECT_EQ(wrong.err, QStringLiteral("brisvel: \"loud\" is not one of on, off, status, 50, 80, mute\n"));
    // Without an argument the command is a usage error; it does not fall back to printing the
    // status.
    EXPECT_EQ(ctl({"ducking"}).exitCode, Ctl::UsageError);
}
