// The real app on the private PipeWire session, driven only through `brisvel ctl` as a script would:
// two players with known tones, the app started offscreen on a session bus of the test's own, a defaults
// store and desktop entries in temporary folders, and every effect checked on the recording of test-out.
#include "AudioFiles.h"
#include "CtlDesktop.h"
#include "SessionTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

// A single recording is split into the two players' levels by frequency. The 0.2 s window in
// hear() holds a whole number of cycles of each tone, 88 of 440 Hz and 200 of 1000 Hz; keep that
// so when changing a frequency or the window.
constexpr double kToneA = 440.0;
constexpr double kToneB = 1000.0;
// The boost test depends on this level: at 150 % it gives 0.75, which still fits below full scale,
// while 250 % would give 1.25 and has to be limited.
constexpr double kAmplitudeA = 0.5;
constexpr double kAmplitudeB = 0.4;
constexpr double kSilent = 1e-4; // -80 dBFS
// The players are started once per test and keep running while the app is stopped and started
// again, so the sound has to outlast all recordings and restarts of a test.
constexpr double kPlaySeconds = 60.0;

const std::string kPlayerA = "brisvel-ctl-tone-a";
const std::string kPlayerB = "brisvel-ctl-tone-b";
// Built from the player names at start-up. Strings in one source file are initialized in the order
// they are defined, so these two must stay below kPlayerA and kPlayerB.
const std::string kIdA = "org.brisvel.test." + kPlayerA;
const std::string kIdB = "org.brisvel.test." + kPlayerB;

// One entry of the JSON list. The volume is a factor, 0.4 for 40 %, and the default of -1 matches
// no volume a test expects, so an entry that was not found cannot pass a volume check.
struct ListedApp {
    double volume = -1.0;
    bool hidden = false;
    bool listed = false;
};

// Holds the bus, the folders, the app and up to two players for one test. A test starts what it
// needs, changes something through ctl, then compares two views of the result: what the app
// reports (listed) and what is really heard (hear).
class CtlEndToEnd : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on the session
    // and the bus being there.
    void SetUp() override
    {
        ASSERT_TRUE(useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
        ASSERT_TRUE(m_desktop.start()) << "the private session bus did not start";
    }

    // Both players tapped by a freshly started app.
    void startPlayersAndApp()
    {
        // Programs, desktop entries and sound files are all in place before the first player
        // starts, and the app comes last, so it meets players that are already running.
        installPlayer(m_desktop.root(), kPlayerA, "Tone A");
        installPlayer(m_desktop.root(), kPlayerB, "Tone B");
        writeSine(m_desktop.root() / "a.wav", kPlaySeconds, kToneA, kAmplitudeA);
        writeSine(m_desktop.root() / "b.wav", kPlaySeconds, kToneB, kAmplitudeB);
        m_playerA = startPlayer(m_desktop.root() / "bin" / kPlayerA, m_desktop.root() / "a.wav",
                                m_desktop.root() / "a.log");
        m_playerB = startPlayer(m_desktop.root() / "bin" / kPlayerB, m_desktop.root() / "b.wav",
                                m_desktop.root() / "b.log");
        // A fatal assertion only leaves the function it stands in. This wrapper makes the caller
        // stop too, which is why the tests wrap their calls to these helpers as well.
        ASSERT_NO_FATAL_FAILURE(startApp());
    }

    // Kept apart from starting the players so that a test can restart the app alone. It waits for
    // exactly two tap sinks, so it fits only when both players run; tests with one player or none
    // call m_desktop.startApp() themselves.
    void startApp()
    {
        ASSERT_TRUE(m_desktop.startApp()) << "the app did not come up; its log:\n" << m_desktop.appLog();
        ASSERT_TRUE(waitUntil([] { return tapSinkCount() == 2; }, 10s))
            << "the app did not tap both players; its log:\n"
            << m_desktop.appLog();
    }

    // The app's own idea of the apps, from `brisvel ctl list --json`.
    ListedApp listed(const std::string &id)
    {
        // Each call runs the command again, so the answer is the state at that moment. Output that
        // is not a JSON array parses to an empty one, and the search then ends in the failure
        // below the loop.
        const CtlResult result = m_desktop.ctl({"list", "--json"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        for (const auto &value : QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).array()) {
            const auto app = value.toObject();
            if (app["id"].toString().toStdString() == id) {
                // A key that is absent converts to 0 or false, not to the defaults of ListedApp.
                return {app["volume"].toDouble(), app["hidden"].toBool(), app["listed"].toBool()};
            }
        }
        ADD_FAILURE() << id << " is not in the list:\n" << result.out;
        return {};
    }

    // For commands that must succeed; the list must not be empty, as the message prints its first
    // word. The assertion ends only this helper, so after a failed command the test goes on and
    // later checks may fail as a consequence.
    void ctlOk(const std::vector<std::string> &arguments)
    {
        const CtlResult result = m_desktop.ctl(arguments);
        ASSERT_EQ(result.exitCode, 0) << "brisvel ctl " << arguments.front() << ": " << result.err;
    }

    // Amplitudes of both tones on an output, measured after the gain ramps have settled.
    struct Heard {
        // The -1 of a failed recording misses every expected level but would pass a "below
        // kSilent" check; hear() therefore reports the failure itself.
        double a = -1.0;
        double b = -1.0;
    };
    Heard hear(const std::string &name, const std::string &sink = "test-out")
    {
        // Only the last 0.2 s are measured. With 500 ms recorded, the first 300 ms are left for a
        // gain change to settle.
        const Recording rec = m_desktop.record(name, 500ms, sink);
        const std::size_t window = framesOf(0.2);
        // The frame counts are unsigned: without this check a short recording would make the
        // subtraction below wrap round to a huge start frame.
        if (rec.frames() < window) {
            ADD_FAILURE() << name << ": the recording is too short";
            return {};
        }
        const std::size_t first = rec.frames() - window;
        return {toneAmplitude(rec, kToneA, first, window), toneAmplitude(rec, kToneB, first, window)};
    }

    // Declared first: the players and the app stop before the bus and the folders go.
    CtlDesktop m_desktop;
    std::unique_ptr<Child> m_playerA;
    std::unique_ptr<Child> m_playerB;
};

TEST_F(CtlEndToEnd, ScriptsAreToldWhenBrisvelIsNotRunning)
{
    // Nothing has started the app here; SetUp brings up only the bus. Reading and changing
    // commands, by name and by id, must all fail alike, with the message on the error stream and
    // nothing on the output a script would parse.
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"list"}, {"list", "--json"}, {"set", "Tone A", "40"}, {"mute", kIdA}}) {
        const CtlResult result = m_desktop.ctl(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments.front();
        EXPECT_EQ(result.err, "brisvel: Brisvel is not running.\n") << arguments.front();
        EXPECT_EQ(result.out, "") << arguments.front();
    }
}

TEST_F(CtlEndToEnd, VolumeAndMuteAreHeardAndTheVolumeOutlivesARestartUntilForgotten)
{
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    // The level before any change, within 1 %: 0.495 to 0.505 for tone A. B is checked along with
    // A after most steps to show that a change to one app leaves the other alone.
    Heard heard = hear("full");
    EXPECT_NEAR(heard.a, kAmplitudeA, kAmplitudeA * 0.01);
    EXPECT_NEAR(heard.b, kAmplitudeB, kAmplitudeB * 0.01);

    ctlOk({"set", "tone a", "40%"}); // by name, case-insensitively
    EXPECT_NEAR(listed(kIdA).volume, 0.4, 1e-6);
    heard = hear("forty");
    EXPECT_NEAR(heard.a, 0.4 * kAmplitudeA, 0.4 * kAmplitudeA * 0.01);
    EXPECT_NEAR(heard.b, kAmplitudeB, kAmplitudeB * 0.01);

    // Muting by id here and changing the volume by name elsewhere covers both ways to address an
    // app.
    ctlOk({"mute", kIdA});
    heard = hear("muted");
    EXPECT_LT(heard.a, kSilent);
    EXPECT_NEAR(heard.b, kAmplitudeB, kAmplitudeB * 0.01);

    // The app ends as a session's end ends it (SIGTERM), right after a change: muted long enough to be
    // stored, then 40 % again just before the end.
    ctlOk({"set", "Tone A", "40"});
    m_desktop.stopApp(SIGTERM);
    // Must be asked before the app starts again, since the new start taps the players anew.
    EXPECT_FALSE(tapRoutingLeft()) << "the app did not return the players to the output as it quit";
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_NEAR(listed(kIdA).volume, 0.4, 1e-6);
    heard = hear("restarted");
    EXPECT_NEAR(heard.a, 0.4 * kAmplitudeA, 0.4 * kAmplitudeA * 0.01) << "the stored volume was not restored";
    EXPECT_NEAR(heard.b, kAmplitudeB, kAmplitudeB * 0.01);

    // No volume is given to unmute, so the 0.2 heard afterwards (0.4 x 0.5) shows that muting kept
    // the earlier 40 %.
    ctlOk({"mute", "Tone A"});
    ctlOk({"unmute", "Tone A"});
    heard = hear("unmuted");
    EXPECT_NEAR(heard.a, 0.4 * kAmplitudeA, 0.4 * kAmplitudeA * 0.01);

    // Forgetting takes effect on the running player at once: the list goes back to 1.0 and the
    // tone to its full 0.5 without a restart.
    ctlOk({"forget", "Tone A"});
    EXPECT_NEAR(listed(kIdA).volume, 1.0, 1e-6);
    heard = hear("forgotten");
    EXPECT_NEAR(heard.a, kAmplitudeA, kAmplitudeA * 0.01);
    EXPECT_NEAR(heard.b, kAmplitudeB, kAmplitudeB * 0.01);
}

// Volumes above 100 % from a script: refused while they are not allowed, heard louder once they are (and held
// at -1 dBFS where louder would clip), kept across a restart, held at 100 % again while switched off.
TEST_F(CtlEndToEnd, ABoostIsRefusedUntilAllowedThenHeardLimitedAndKeptAcrossARestart)
{
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    // Called directly, not through ctlOk, because the refusal and its own exit code are what is
    // expected. The volume must then still be 1.0: a refused value is neither applied nor cut down
    // to the limit.
    const CtlResult refused = m_desktop.ctl({"set", "Tone A", "150"});
    EXPECT_EQ(refused.exitCode, 8) << refused.err;
    EXPECT_NE(refused.err.find("volumes above 100% are not allowed"), std::string::npos) << refused.err;
    EXPECT_NEAR(listed(kIdA).volume, 1.0, 1e-6);

    ctlOk({"boost", "on"});
    EXPECT_EQ(m_desktop.ctl({"boost", "status"}).out, "boost: on (volumes up to 400%)\n");
    ctlOk({"set", "Tone A", "150"});
    Heard heard = hear("boosted");
    EXPECT_NEAR(heard.a, 1.5 * kAmplitudeA, 1.5 * kAmplitudeA * 0.01)
        << "below the ceiling: 1.5 times as loud";
    EXPECT_NEAR(heard.b, kAmplitudeB, kAmplitudeB * 0.01);
    ctlOk({"set", "Tone A", "250"});
    heard = hear("limited");
    // 2.5 x 0.5 would be 1.25, beyond full scale. -1 dBFS is 10^(-1/20), about 0.891, which lies
    // within the 1 % tolerance.
    EXPECT_NEAR(heard.a, 0.8909, 0.8909 * 0.01) << "2.5 times 0.5 is held at -1 dBFS";

    m_desktop.stopApp(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_EQ(m_desktop.ctl({"boost", "status"}).out, "boost: on (volumes up to 400%)\n");
    // The list reports the volume that was set, not the limited level: 2.5 here, while the
    // recording below shows about 0.89.
    EXPECT_NEAR(listed(kIdA).volume, 2.5, 1e-6);
    heard = hear("restarted-boosted");
    EXPECT_NEAR(heard.a, 0.8909, 0.8909 * 0.01);

    ctlOk({"boost", "off"});
    heard = hear("boost-off");
    EXPECT_NEAR(heard.a, kAmplitudeA, kAmplitudeA * 0.01) << "held at 100 % while off";
    // Switching boost off limits what is heard, 0.5 instead of the boosted level, but must not
    // overwrite the stored 2.5.
    EXPECT_NEAR(listed(kIdA).volume, 2.5, 1e-6) << "and still stored";
}

// Tone A sent to the second output by its description, then to a device that is not there (stored, reported,
// and heard on the default output), across a restart, and back to the default output.
TEST_F(CtlEndToEnd, AnAppSentToAnotherOutputIsHeardOnlyThereAndKeepsItAcrossARestart)
{
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    const CtlResult outputs = m_desktop.ctl({"outputs"});
    ASSERT_EQ(outputs.exitCode, 0) << outputs.err;
    // The runs of spaces are part of the comparison, so a change of the table's column widths
    // breaks these two lines. The star stands in the row of test-out, where apps without a choice
    // of their own are heard.
    EXPECT_NE(outputs.out.find("test-out    *        Test Output\n"), std::string::npos) << outputs.out;
    EXPECT_NE(outputs.out.find("test-out-2           Test Output 2\n"), std::string::npos) << outputs.out;

    // Where each tone is heard: {A on test-out, B on test-out, A on test-out-2, B on test-out-2}.
    const auto expectHeard = [&](const std::string &name, bool aAway) {
        SCOPED_TRACE(name);
        // The outputs are recorded one after the other. Checking both shows that the tone was
        // moved, not copied: A must be at full level on one and below 1e-4 on the other.
        const Heard first = hear(name + "-1");
        const Heard second = hear(name + "-2", "test-out-2");
        EXPECT_NEAR(first.a, aAway ? 0.0 : kAmplitudeA, aAway ? kSilent : kAmplitudeA * 0.01);
        EXPECT_NEAR(second.a, aAway ? kAmplitudeA : 0.0, aAway ? kAmplitudeA * 0.01 : kSilent);
        EXPECT_NEAR(first.b, kAmplitudeB, kAmplitudeB * 0.01);
        EXPECT_LT(second.b, kSilent);
    };
    // Unlike listed(), this returns a marker text for a missing app, because an empty output is a
    // valid answer: it means the default output.
    const auto listedOutput = [&] {
        const CtlResult result = m_desktop.ctl({"list", "--json"});
        for (const auto &value : QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).array()) {
            if (value.toObject()["id"].toString().toStdString() == kIdA) {
                return value.toObject()["output"].toString().toStdString();
            }
        }
        return std::string("(not listed)");
    };

    ctlOk({"output", "Tone A", "test output 2"});
    EXPECT_EQ(listedOutput(), "test-out-2");
    expectHeard("away", true);

    // A failing exit code does not mean that nothing changed here: the unknown name is stored and
    // listed, while the tone falls back to test-out.
    const CtlResult unknown = m_desktop.ctl({"output", "Tone A", "brisvel-no-such-sink"});
    EXPECT_EQ(unknown.exitCode, 6);
    EXPECT_NE(unknown.err.find("\"brisvel-no-such-sink\""), std::string::npos) << unknown.err;
    EXPECT_EQ(listedOutput(), "brisvel-no-such-sink");
    expectHeard("unknown", false);

    // Returns to a device that exists before the restart, so that the restored choice can be heard
    // on test-out-2.
    ctlOk({"output", kIdA, "test-out-2"});
    m_desktop.stopApp(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_EQ(listedOutput(), "test-out-2");
    expectHeard("restarted", true);

    ctlOk({"output", "Tone A", "default"});
    EXPECT_EQ(listedOutput(), "");
    expectHeard("default", false);
}

TEST_F(CtlEndToEnd, AHiddenAppLeavesThePanelButKeepsItsVolume)
{
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    ctlOk({"set", kIdB, "40"});
    // The name is given in other letter case than "Tone B", which hide must accept too.
    ctlOk({"hide", "TONE B"});

    const ListedApp b = listed(kIdB);
    EXPECT_TRUE(b.hidden);
    EXPECT_FALSE(b.listed);
    EXPECT_NEAR(b.volume, 0.4, 1e-6);
    const CtlResult table = m_desktop.ctl({"list"});
    EXPECT_EQ(table.exitCode, 0);
    // The space after the id keeps a longer id that starts the same from matching.
    const auto row = table.out.find(kIdB + " ");
    ASSERT_NE(row, std::string::npos) << table.out;
    // Cuts out this app's row, so that "40%" or "hidden" in another row cannot satisfy the checks.
    // Without a final newline the length becomes huge and substr stops at the end of the text.
    const std::string line = table.out.substr(row, table.out.find('\n', row) - row);
    EXPECT_NE(line.find("40%"), std::string::npos) << line;
    EXPECT_NE(line.find("hidden"), std::string::npos) << line;

    Heard heard = hear("hidden");
    EXPECT_NEAR(heard.a, kAmplitudeA, kAmplitudeA * 0.01);
    // A hidden app is still mixed: 0.4 x 0.4 gives 0.16.
    EXPECT_NEAR(heard.b, 0.4 * kAmplitudeB, 0.4 * kAmplitudeB * 0.01);

    ctlOk({"show", kIdB});
    const ListedApp shown = listed(kIdB);
    EXPECT_FALSE(shown.hidden);
    EXPECT_TRUE(shown.listed);
}

TEST_F(CtlEndToEnd, ASecondStartHandsOverToTheRunningAppWithoutASecondMixer)
{
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    // The baseline for the loop: with one client now, a count of 1 after each second start means
    // that no other mixer stayed connected.
    ASSERT_EQ(brisvelClientCount(), 1U);
    for (const char *extra : {"", "--open-window"}) {
        // The exit code shows that the second process ended by itself after handing over, with or
        // without a request to open the window.
        const int exitCode = m_desktop.runSecondApp(extra);
        EXPECT_EQ(exitCode, 0) << "second start " << extra;
        EXPECT_EQ(tapSinkCount(), 2U) << "second start " << extra;
        EXPECT_EQ(brisvelClientCount(), 1U) << "second start " << extra;
    }
    // The first one still answers and still mixes.
    ctlOk({"set", "Tone B", "40"});
    const Heard heard = hear("after-second-start");
    EXPECT_NEAR(heard.b, 0.4 * kAmplitudeB, 0.4 * kAmplitudeB * 0.01);
}

TEST_F(CtlEndToEnd, AFifoAtTheSettingsPathNeitherHangsTheStartNorIsReplaced)
{
    // The app has not run yet, so the folder may not exist, and mkfifo does not create it. The
    // FIFO must be there before the app first looks for its settings.
    std::filesystem::create_directories(m_desktop.defaultsPath().parent_path());
    ASSERT_EQ(::mkfifo(m_desktop.defaultsPath().c_str(), 0600), 0);
    // Reading a FIFO without a writer would block the start for ever.
    ASSERT_TRUE(m_desktop.startApp(5s)) << "the app did not answer; its log:\n" << m_desktop.appLog();
    ctlOk({"set", "org.example.Anything", "40"}); // a change the store keeps in memory only
    EXPECT_NEAR(listed("org.example.Anything").volume, 0.4, 1e-6);
    m_desktop.stopApp(SIGTERM); // the quit flushes the store
    struct stat info {};
    // lstat looks at the path itself without following a link or opening it; opening the FIFO to
    // read could block the test.
    ASSERT_EQ(::lstat(m_desktop.defaultsPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
    EXPECT_NE(m_desktop.appLog().find("Could not read " + m_desktop.defaultsPath().string() + ": "),
              std::string::npos)
        << m_desktop.appLog();
}

TEST_F(CtlEndToEnd, EscapeSequencesInAnAppsNamePrintEscaped)
{
    // A hex escape takes in every hex digit that follows it. Here each is followed by a bracket or
    // a space, which ends it; a letter from a to f in that place would change the byte.
    const std::string hostileTitle = "Evil\x1b[2J\x1b]0;owned\x07 Tone";
    installPlayer(m_desktop.root(), kPlayerA, hostileTitle);
    writeSine(m_desktop.root() / "a.wav", kPlaySeconds, kToneA, kAmplitudeA);
    m_playerA = startPlayer(m_desktop.root() / "bin" / kPlayerA, m_desktop.root() / "a.wav",
                            m_desktop.root() / "a.log");
    ASSERT_TRUE(m_desktop.startApp()) << m_desktop.appLog();
    ASSERT_TRUE(waitUntil([] { return tapSinkCount() == 1; }, 10s)) << m_desktop.appLog();

    const CtlResult table = m_desktop.ctl({"list"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    // In the raw string the backslashes are plain characters: each control byte of the name has to
    // appear in the table as four visible ones, such as \x1b.
    EXPECT_NE(table.out.find(R"(Evil\x1b[2J\x1b]0;owned\x07 Tone)"), std::string::npos) << table.out;
    for (const char c : table.out) {
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative and be taken for control bytes.
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c);
    }

    const CtlResult json = m_desktop.ctl({"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const QJsonArray apps = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).array();
    ASSERT_EQ(apps.size(), 1) << json.out;
    EXPECT_EQ(apps.first().toObject()["name"].toString().toStdString(), hostileTitle)
        << "JSON holds the exact name";
}

TEST_F(CtlEndToEnd, ADesktopEntryInstalledWhileTheAppRunsTakesOverItsFallbackVolume)
{
    // A player without a desktop entry: known by its process name (at most 15 characters) only.
    const std::string player = "tone-late";
    const std::string fallbackId = "pid-name:" + player;
    const std::string desktopId = "org.brisvel.test." + player;
    installPlayer(m_desktop.root(), player, "Tone Late");
    // installPlayer has put the entry here; it is moved aside before the player and the app start,
    // so that the app first knows the player by its process name alone.
    const std::filesystem::path entry = m_desktop.root() / "data" / "applications" / (desktopId + ".desktop");
    const std::filesystem::path waiting = m_desktop.root() / (desktopId + ".desktop");
    std::filesystem::rename(entry, waiting);
    writeSine(m_desktop.root() / "a.wav", kPlaySeconds, kToneA, kAmplitudeA);
    m_playerA = startPlayer(m_desktop.root() / "bin" / player, m_desktop.root() / "a.wav",
                            m_desktop.root() / "a.log");
    ASSERT_TRUE(m_desktop.startApp()) << m_desktop.appLog();

    // Repeated until the command is accepted. It sets an absolute volume, so running it more than
    // once does no harm.
    ASSERT_TRUE(waitUntil([&] { return m_desktop.ctl({"set", fallbackId, "30"}).exitCode == 0; }, 10s));
    ASSERT_TRUE(waitUntil([] { return tapSinkCount() == 1; }, 10s)) << m_desktop.appLog();
    EXPECT_NEAR(listed(fallbackId).volume, 0.3, 1e-6);

    // Installed as package managers do: renamed into place.
    std::filesystem::rename(waiting, entry);
    // The exit code is left unchecked, since this is polled: a failed call gives a list that does
    // not match, and the wait goes on. The match needs exactly one entry, so the fallback id must
    // be gone, not listed beside the new one.
    const auto ids = [this] {
        std::vector<std::string> found;
        const CtlResult result = m_desktop.ctl({"list", "--json"});
        for (const auto &value : QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).array()) {
            found.push_back(value.toObject()["id"].toString().toStdString());
        }
        return found;
    };
    // The mixer refreshes every 2 s; a few refreshes are plenty on a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return ids() == std::vector<std::string>{desktopId}; }, 15s))
        << "listed: " << m_desktop.ctl({"list"}).out << "\nlog:\n"
        << m_desktop.appLog();
    // The 30 % was set only under the fallback id; finding it here shows that it moved with the
    // app.
    EXPECT_NEAR(listed(desktopId).volume, 0.3, 1e-6);
    EXPECT_NE(m_desktop.appLog().find("Settings stored for " + fallbackId + " moved to " + desktopId),
              std::string::npos);
    // The change of id must not leave a second tap behind, and the tone must still be heard at 0.3
    // x 0.5 = 0.15.
    EXPECT_EQ(tapSinkCount(), 1U);
    const Heard heard = hear("adopted");
    EXPECT_NEAR(heard.a, 0.3 * kAmplitudeA, 0.3 * kAmplitudeA * 0.01);
}

} // namespace
