// The session manager's remembered state on the private session, with the real app: taps made and gone
// leave no line about our nodes in it, and lines an earlier run left go when the app starts, also when the
// session manager read them at its own start (it writes back all it read after every change).
#include "AudioFiles.h"
#include "CtlDesktop.h"
#include "SessionTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {
namespace fs = std::filesystem;

// Both versions' files that remember nodes by name: 0.4's restore-stream, 0.5's stream-properties.
const char *const kStreamFiles[] = {"restore-stream", "stream-properties"};
const char *const kAllFiles[] = {"restore-stream", "stream-properties", "default-nodes"};
const std::string kStale = "brisvel.tap.left-by-an-earlier-run";
const std::string kForeign = "Output/Audio:application.name:brisvel-foreign-player";

fs::path stateDir()
{
    return fs::path(std::getenv("BRISVEL_PW_SESSION_DIR")) / "state" / "wireplumber";
}

std::vector<std::string> lines(const char *file)
{
    std::ifstream in(stateDir() / file);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

bool isAboutOurNodes(const std::string &line)
{
    return line.find("brisvel.tap.") != std::string::npos ||
           line.find("brisvel.hold.") != std::string::npos || line.find("brisvel.out.") != std::string::npos;
}

// Lines about our nodes in every state file, "<file>: <line>".
std::vector<std::string> ownLines()
{
    std::vector<std::string> result;
    for (const char *file : kAllFiles) {
        for (const std::string &line : lines(file)) {
            if (isAboutOurNodes(line)) {
                result.push_back(std::string(file) + ": " + line);
            }
        }
    }
    return result;
}

// Whether the session manager has written the second test output's volume as set by the test (90 %, a
// cubic 0.729), which it stores beside everything else it remembers, on both versions.
bool sinkVolumeWritten()
{
    for (const char *file : kStreamFiles) {
        for (const std::string &line : lines(file)) {
            // 0.4: "<key>:volume=…", 0.5: "<key>={…}".
            const std::string key = "Audio/Sink:node.name:test-out-2";
            const bool ofTheSink = line.starts_with(key) && line.size() > key.size() &&
                                   (line[key.size()] == ':' || line[key.size()] == '=');
            if (ofTheSink && line.find("0.72") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

bool hasLineStartingWith(const char *file, const std::string &start)
{
    for (const std::string &line : lines(file)) {
        if (line.starts_with(start)) {
            return true;
        }
    }
    return false;
}

std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items) {
        text += item + "\n";
    }
    return text;
}

class SessionStateOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
        ASSERT_TRUE(m_desktop.start()) << "the private session bus did not start";
    }

    // The planted stale line is the session manager's again once the app has quit: a session manager
    // started afresh leaves the later tests a session that remembers nothing of ours.
    void TearDown() override
    {
        m_desktop.stopApp(SIGTERM);
        EXPECT_TRUE(runCommand({BRISVEL_PW_SESSION_SCRIPT, "restart-wireplumber"}).has_value());
    }

    // Plants a stale line and a foreign one in both versions' files, then restarts the session manager so
    // that it reads them (and will write them back).
    static void plantAndRestartSessionManager()
    {
        fs::create_directories(stateDir());
        std::ofstream(stateDir() / "restore-stream")
            << "[restore-stream]\nAudio/Sink:media.name:" << kStale << ":volume=1.0\n"
            << kForeign << ":volume=0.25\n";
        std::ofstream(stateDir() / "stream-properties")
            << "[stream-properties]\nAudio/Sink:media.name:" << kStale << "={\"volume\":1.0}\n"
            << kForeign << "={\"volume\":0.25}\n";
        setenv("BRISVEL_PW_KEEP_STREAM_STATE", "1", 1);
        const bool restarted = runCommand({BRISVEL_PW_SESSION_SCRIPT, "restart-wireplumber"}).has_value();
        unsetenv("BRISVEL_PW_KEEP_STREAM_STATE");
        ASSERT_TRUE(restarted);
    }

    // A player of its own process, tapped by the app, then gone with its tap.
    void playTappedAndStop(int index)
    {
        const std::string name = "brisvel-state-player-" + std::to_string(index);
        installPlayer(m_desktop.root(), name, "State " + std::to_string(index));
        auto player = startPlayer(m_desktop.root() / "bin" / name, m_desktop.root() / "tone.wav",
                                  m_desktop.root() / (name + ".log"));
        ASSERT_TRUE(waitUntil([] { return tapSinkCount() == 1; }, 10s))
            << "player " << index << " was not tapped; the app's log:\n"
            << m_desktop.appLog();
        player->stop(SIGTERM);
        ASSERT_TRUE(waitUntil([] { return tapSinkCount() == 0; }, 10s))
            << "the tap of player " << index << " stayed";
    }

    CtlDesktop m_desktop;
};

TEST_F(SessionStateOnPipeWire, TapsLeaveNoLineAndLinesOfAnEarlierRunGoAtStartWhileOthersStay)
{
    ASSERT_NO_FATAL_FAILURE(plantAndRestartSessionManager());
    writeSine(m_desktop.root() / "tone.wav", 30.0, 440.0, 0.3);
    ASSERT_TRUE(m_desktop.startApp()) << "the app did not come up; its log:\n" << m_desktop.appLog();

    constexpr int kTaps = 5;
    for (int i = 1; i <= kTaps; ++i) {
        ASSERT_NO_FATAL_FAILURE(playTappedAndStop(i));
    }
    // A sink's volume changed makes the session manager write its whole file (all it read, the stale line
    // too, and whatever it took in of the taps); the app cleans it again, so once the volume is in it,
    // nothing of ours is, and the foreign line is. (The players' own lines are no sign: the session manager
    // writes one only after it saw the stream's volume, which a short-lived player may never show.)
    ASSERT_TRUE(runCommand({"pactl", "set-sink-volume", "test-out-2", "90%"}).has_value());
    const auto writtenAndClean = [] { return sinkVolumeWritten() && ownLines().empty(); };
    const bool clean = waitUntil(writtenAndClean, 15s);
    EXPECT_TRUE(runCommand({"pactl", "set-sink-volume", "test-out-2", "100%"}).has_value());
    EXPECT_TRUE(clean) << "the state files after " << kTaps << " taps:\nrestore-stream:\n"
                       << joined(lines("restore-stream")) << "stream-properties:\n"
                       << joined(lines("stream-properties")) << "the app's log:\n"
                       << m_desktop.appLog();
    for (const char *file : kStreamFiles) {
        EXPECT_TRUE(hasLineStartingWith(file, kForeign)) << file << " lost the foreign line:\n"
                                                         << joined(lines(file));
    }

    // The app gone, the session manager may write back the stale line it read at its start (the next start
    // of the app takes it out again), but never one about a node of this run.
    m_desktop.stopApp(SIGTERM);
    installPlayer(m_desktop.root(), "brisvel-state-late", "Late");
    auto late = startPlayer(m_desktop.root() / "bin" / "brisvel-state-late", m_desktop.root() / "tone.wav",
                            m_desktop.root() / "late.log");
    std::this_thread::sleep_for(3s); // the session manager writes a second after the last change
    late->stop(SIGTERM);
    for (const std::string &line : ownLines()) {
        EXPECT_NE(line.find(kStale), std::string::npos) << "a line about a node of this run: " << line;
    }
}

// A default output and input that an earlier run left naming nodes of ours: the session manager reads them
// from its state at its start and puts them into the "default" metadata; the app's start takes them out of
// both, and the desktop's defaults are the real output again.
TEST_F(SessionStateOnPipeWire, DefaultsLeftNamingOurNodesArePutBackAtStart)
{
    fs::create_directories(stateDir());
    std::ofstream(stateDir() / "default-nodes") << "[default-nodes]\n"
                                                << "default.configured.audio.sink=brisvel.hold.1.1\n"
                                                << "default.configured.audio.source=" << kStale << "\n";
    setenv("BRISVEL_PW_KEEP_STREAM_STATE", "all", 1);
    const bool restarted = runCommand({BRISVEL_PW_SESSION_SCRIPT, "restart-wireplumber"}).has_value();
    unsetenv("BRISVEL_PW_KEEP_STREAM_STATE");
    ASSERT_TRUE(restarted);
    const auto configuredOurs = [] {
        return std::ranges::any_of(defaultMetadata(), [](const MetadataEntry &e) {
            return e.key.starts_with("default.configured.") && e.value.find("brisvel.") != std::string::npos;
        });
    };
    ASSERT_TRUE(waitUntil(configuredOurs, 5s)) << "the session manager did not restore the planted defaults";

    ASSERT_TRUE(m_desktop.startApp()) << "the app did not come up; its log:\n" << m_desktop.appLog();
    EXPECT_TRUE(waitUntil([&] { return !configuredOurs(); }, 5s)) << m_desktop.appLog();
    // The session manager writes its file a second after the change.
    EXPECT_TRUE(waitUntil([] { return ownLines().empty(); }, 5s)) << joined(ownLines());
    const auto info = runCommand({"pactl", "info"}).value_or("");
    EXPECT_NE(info.find("Default Sink: test-out\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Default Source: test-out.monitor\n"), std::string::npos) << info;
    EXPECT_NE(m_desktop.appLog().find("left by an earlier run: it named our node brisvel.hold.1.1"),
              std::string::npos)
        << m_desktop.appLog();
}

} // namespace
