// Keyboard shortcuts of the real app on a real X server (Xvfb) and the private PipeWire session: key grabs
// on the root window fired by keys xdotool sends (also with NumLock on), the app in front resolved from a
// real window of a playing program (whose child plays, as a browser's does), a combination another client
// grabbed first reported, and every grab released at quit. Each effect is heard on test-out.
#include "AudioFiles.h"
#include "CtlDesktop.h"
#include "SessionTools.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

// Each frequency fits a whole number of cycles into the 0.2 s window that hearWhen measures, 440
// Hz 88 and 1000 Hz 200, so both players can be told apart in one recording of their mix.
constexpr double kToneA = 440.0;
constexpr double kToneB = 1000.0;
constexpr double kAmplitude = 0.5;
// Each player plays its file once, so the tone has to last until the test's last recording; a
// player that had finished would measure as silence.
constexpr double kPlaySeconds = 60.0;

const std::string kPlayerA = "brisvel-keys-tone-a";
const std::string kPlayerB = "brisvel-keys-tone-b";
// The bindings name the players by these ids, and volume() looks for the same ids in the output of
// "list --json".
const std::string kIdA = "org.brisvel.test." + kPlayerA;
const std::string kIdB = "org.brisvel.test." + kPlayerB;

// Not Ctrl+Alt with a function key: the X server switches to a virtual terminal on those.
// Ctrl+Shift+F9 turns A down by 20 %, Ctrl+Shift+F8 the app in front by 30 %, Ctrl+Shift+F10 mutes B.
const std::string kBindings = R"({"keyboardShortcuts": [
    {"app": ")" + kIdA + R"(", "action": "volume-down", "step": 20, "keys": "Ctrl+Shift+F9"},
    {"action": "volume-down", "step": 30, "keys": "Ctrl+Shift+F8"},
    {"app": ")" + kIdB + R"(", "action": "toggle-mute", "keys": "Ctrl+Shift+F10"},
    {"app": ")" + kIdB + R"(", "action": "volume-up", "keys": "Ctrl+Alt+F3"}]})";

// F10 is 68 in evdev, so 76 here; F9 is 67, which gives the 75 that the last test grabs.
constexpr std::uint8_t kKeycodeF10 = 76; // Xvfb's default keymap (evdev codes + 8)

// A file that does not exist yet reads as an empty string, so the callers can poll for it with
// waitUntil.
std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// libxcb allocates replies and errors with malloc and leaves them to the caller, so they must go
// through free, not delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); } // NOLINT(cppcoreguidelines-no-malloc)
};

// SetUp brings up the bus, the X server and the files but not the app: a test calls
// startPlayersAndApp itself, so it can take a key before the app does.
class ShortcutsX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
        ASSERT_TRUE(m_desktop.start()) << "the private session bus did not start";
        const auto displayFile = m_desktop.root() / "display";
        // With -displayfd 1 the server picks a free display number itself and writes it to its
        // standard output, here the file "display", so no fixed number can clash with a server
        // already running.
        m_server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                                    "800x600x24", "-nolisten", "tcp"},
                                           displayFile, m_desktop.root() / "xvfb.log");
        // The newline ends the number, so waiting for it rules out reading only the first digit
        // of, say, "12".
        ASSERT_TRUE(waitUntil([&] { return readFile(displayFile).find('\n') != std::string::npos; }, 10s))
            << "Xvfb did not start: " << readFile(m_desktop.root() / "xvfb.log");
        std::string number = readFile(displayFile);
        // Cuts from the newline to the end: "12\n" becomes "12" and the display ":12".
        number.erase(number.find('\n'));
        m_display = ":" + number;
        // Set in this process's environment so that programs started later inherit it; it has to
        // come before the app and the first xdotool call.
        setenv("DISPLAY", m_display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // xcb_connect never returns null; a failed connection shows only in
        // xcb_connection_has_error and still has to be disconnected.
        m_x = xcb_connect(m_display.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_x), 0);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;

        installPlayer(m_desktop.root(), kPlayerA, "Tone A");
        installPlayer(m_desktop.root(), kPlayerB, "Tone B");
        writeSine(m_desktop.root() / "a.wav", kPlaySeconds, kToneA, kAmplitude);
        writeSine(m_desktop.root() / "b.wav", kPlaySeconds, kToneB, kAmplitude);
        std::filesystem::create_directories(m_desktop.defaultsPath().parent_path());
        // The shortcuts have to be in place before startApp, which each test reaches only after
        // SetUp.
        std::ofstream(m_desktop.defaultsPath()) << kBindings;
    }

    // Also runs when SetUp stopped halfway, hence the null check on the connection. The X clients
    // go first and the server last, so the app quits while its display still exists.
    void TearDown() override
    {
        m_desktop.stopApp(SIGTERM);
        m_windowed.reset();
        m_playerB.reset();
        if (m_x != nullptr) {
            xcb_disconnect(m_x);
        }
        m_server.reset();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("DISPLAY");
    }

    // Player A inside a window of its own parent, player B on its own, and the app, tapping both.
    void startPlayersAndApp()
    {
        // The first argument is the file the window's id is read back from below; the rest is the
        // command line of the player that runs as the window program's child.
        m_windowed = std::make_unique<Child>(
            std::vector<std::string>{BRISVEL_WINDOWED_PLAYER_PATH, (m_desktop.root() / "window").string(),
                                     (m_desktop.root() / "bin" / kPlayerA).string(), "--playback",
                                     (m_desktop.root() / "a.wav").string()},
            m_desktop.root() / "a.log");
        m_playerB = startPlayer(m_desktop.root() / "bin" / kPlayerB, m_desktop.root() / "b.wav",
                                m_desktop.root() / "b.log");
        ASSERT_TRUE(waitUntil([&] { return !readFile(m_desktop.root() / "window").empty(); }, 10s));
        m_window = static_cast<xcb_window_t>(std::stoul(readFile(m_desktop.root() / "window")));
        ASSERT_TRUE(m_desktop.startApp()) << m_desktop.appLog();
        // Both taps must stand before a key is sent, as the tests compare the two tones.
        ASSERT_TRUE(waitUntil([] { return tapSinkCount() == 2; }, 10s)) << m_desktop.appLog();
    }

    // Asks the running app anew on each call. An app that is not listed fails the test at once,
    // even inside a waitUntil, so call this only once the app is tapped.
    double volume(const std::string &id)
    {
        const CtlResult result = m_desktop.ctl({"list", "--json"});
        for (const auto &value : QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).array()) {
            if (value.toObject()["id"].toString().toStdString() == id) {
                return value.toObject()["volume"].toDouble();
            }
        }
        ADD_FAILURE() << id << " is not listed:\n" << result.out;
        return -1.0;
    }

    bool xdotool(const std::vector<std::string> &arguments)
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv).has_value();
    }

    // Waits until the app holds a volume, then measures both tones once the ramps settled.
    struct Heard {
        // No amplitude is negative, so a recording that was too short cannot pass for silence.
        double a = -1.0;
        double b = -1.0;
    };
    Heard hearWhen(const std::string &id, double expected, const std::string &name)
    {
        EXPECT_TRUE(waitUntil([&] { return std::abs(volume(id) - expected) < 1e-4; }, 5s))
            << name << ": " << id << " is at " << volume(id) << ", not " << expected << "\n"
            << m_desktop.appLog();
        const Recording rec = m_desktop.record(name, 500ms);
        const std::size_t window = framesOf(0.2);
        if (rec.frames() < window) {
            ADD_FAILURE() << name << ": the recording is too short";
            return {};
        }
        // Only the last 0.2 s of the 0.5 s asked for are measured; what comes before leaves the
        // volume ramp time to settle.
        const std::size_t first = rec.frames() - window;
        return {toneAmplitude(rec, kToneA, first, window), toneAmplitude(rec, kToneB, first, window)};
    }

    // Sets the focused window as a window manager does.
    void activate(xcb_window_t window)
    {
        // 18 is the length of the name. The 0 before it has the server create the atom if no
        // client has yet, so the reply holds a usable atom without a window manager.
        const auto reply = std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter>(
            xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr));
        ASSERT_TRUE(reply);
        // XCB_WINDOW_NONE is written like any other window and means that none is active.
        xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, m_root, reply->atom, XCB_ATOM_WINDOW, 32, 1, &window);
        // xcb only queues the request; unflushed, it could still be waiting here when xdotool's
        // key reaches the app.
        xcb_flush(m_x);
    }

    // Grabs Ctrl+Shift+F10 on the root window for this test's own client; whether the server granted it.
    bool grabF10()
    {
        // The server refuses a combination another client has grabbed on the same window.
        // xcb_request_check waits for its verdict, and a null error means the grab was granted.
        const auto cookie = xcb_grab_key_checked(m_x, 1, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                                 kKeycodeF10, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        const std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(m_x, cookie));
        return !error;
    }

    CtlDesktop m_desktop; // first: released last
    std::unique_ptr<Child> m_server;
    std::string m_display;
    xcb_connection_t *m_x = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    std::unique_ptr<Child> m_windowed;
    std::unique_ptr<Child> m_playerB;
};

TEST_F(ShortcutsX11, AGrabbedKeyTurnsTheNamedAppDownAlsoWithNumLockOnAndNoOtherApp)
{
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F9"}));
    // Steps are points of full volume, not shares of the current one: 1.0 falls to 0.8 and then to
    // 0.6, not 0.64. At 0.8 the tone is expected at 0.4, give or take 0.008.
    Heard heard = hearWhen(kIdA, 0.8, "a-down");
    EXPECT_NEAR(heard.a, 0.8 * kAmplitude, 0.8 * kAmplitude * 0.02);
    EXPECT_NEAR(heard.b, kAmplitude, kAmplitude * 0.02) << "the other app plays on unchanged";

    // NumLock counts as a modifier in X, so a grab of exactly Ctrl+Shift+F9 does not match while
    // it is on.
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F9"}));
    heard = hearWhen(kIdA, 0.6, "a-down-numlock");
    EXPECT_NEAR(heard.a, 0.6 * kAmplitude, 0.6 * kAmplitude * 0.02);
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    EXPECT_DOUBLE_EQ(volume(kIdB), 1.0);
}

TEST_F(ShortcutsX11, TheAppInFrontIsTheWindowsProgramWhoseChildPlays)
{
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    // The window belongs to the parent process and the sound to its child, so the F8 shortcut,
    // which names no app, has to get from one to the other to reach A.
    activate(m_window);
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F8"}));
    const Heard heard = hearWhen(kIdA, 0.7, "front-down");
    EXPECT_NEAR(heard.a, 0.7 * kAmplitude, 0.7 * kAmplitude * 0.02);
    EXPECT_NEAR(heard.b, kAmplitude, kAmplitude * 0.02) << "none other";

    const CtlResult ctl = m_desktop.ctl({"down", "focused", "10"});
    EXPECT_EQ(ctl.exitCode, 0) << ctl.err;
    // Goes on from the 0.7 the shortcut left: 70 % less 10 is 60 %.
    EXPECT_EQ(ctl.out, "60%\n");

    activate(XCB_WINDOW_NONE);
    const CtlResult none = m_desktop.ctl({"down", "focused"});
    EXPECT_EQ(none.exitCode, 9);
    EXPECT_EQ(none.err, "brisvel: No window is in front.\n");
    EXPECT_DOUBLE_EQ(volume(kIdB), 1.0);
}

TEST_F(ShortcutsX11, ACombinationAnotherClientHoldsIsReportedAndEveryGrabIsReleasedAtQuit)
{
    // Has to come before the app starts, since the first client to grab a combination keeps it.
    ASSERT_TRUE(grabF10()) << "the test's own client takes Ctrl+Shift+F10 first";
    ASSERT_NO_FATAL_FAILURE(startPlayersAndApp());
    EXPECT_NE(m_desktop.appLog().find("The shortcut Ctrl+Shift+F10 is taken by another program"),
              std::string::npos)
        << m_desktop.appLog();
    EXPECT_NE(m_desktop.appLog().find("The X server keeps Ctrl+Alt+F3 for switching to a console"),
              std::string::npos)
        << "keys no program ever sees are said so";
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F10"}));
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+F9"})); // a key the app holds, pressed after: both were handled
    hearWhen(kIdA, 0.8, "after-taken");
    EXPECT_DOUBLE_EQ(volume(kIdB), 1.0) << "the key went to the client that holds it";

    xcb_ungrab_key(m_x, kKeycodeF10, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    m_desktop.stopApp(SIGTERM);
    // F9 is a key the app held, so the server would refuse this grab if the app's were still in
    // place.
    const auto cookie = xcb_grab_key_checked(m_x, 1, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 75,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC); // F9
    const std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(m_x, cookie));
    EXPECT_FALSE(error) << "the app released Ctrl+Shift+F9 when it quit";
}

} // namespace
