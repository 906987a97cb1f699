/*
 * Runs the real app binary in child processes and collects what they leave behind: exit codes,
 * logs and recordings, with the files kept under root(). start() has to come first, because it
 * sets the environment that later children inherit. startApp() then keeps one instance running,
 * while ctl() and runSecondApp() launch the same binary again for a short, time-limited run. The
 * free functions at the end ask PipeWire itself, so they also work once the app has stopped.
 */
#include "CtlDesktop.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pwtest {
namespace fs = std::filesystem;

namespace {

const char *const kAppPath = BRISVEL_APP_PATH; // defined by the build

// A file that can't be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv with stdout and stderr into the given files; its exit code, or -1 when it could not start, did
// not exit normally or was still running after the timeout (it is killed then).
int runToEnd(const std::vector<std::string> &argv, const fs::path &out, const fs::path &err,
             std::chrono::milliseconds timeout)
{
    try {
        Child child(argv, out, err);
        if (!waitUntil([&] { return !child.running(); }, timeout)) {
            // SIGKILL can't be caught or ignored, so a hung process does not hold up the test any
            // longer.
            child.stop(SIGKILL);
            return -1;
        }
        return child.exitCode();
    } catch (const std::runtime_error &) {
        return -1;
    }
}

// A failed command or output that is not a JSON array gives an empty array, so
// brisvelClientCount() then returns 0.
QJsonArray dump()
{
    const auto out = runCommand({"pw-dump"});
    return out ? QJsonDocument::fromJson(QByteArray::fromStdString(*out)).array() : QJsonArray{};
}

} // namespace

// The app is stopped while its bus still exists. m_root is declared before both children and is
// therefore destroyed after them.
CtlDesktop::~CtlDesktop()
{
    stopApp(SIGTERM);
    m_bus.reset();
}

bool CtlDesktop::start()
{
    const fs::path config = root() / "config";
    const fs::path data = root() / "data";
    const fs::path systemData = root() / "no-system-apps";
    for (const auto &dir : {config, data / "applications", systemData}) {
        fs::create_directories(dir);
    }
    const fs::path socket = root() / "bus";
    // With --nofork the daemon stays in the process that m_bus holds instead of moving to a forked
    // one.
    m_bus = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                             "--nopidfile",
                                                             "--address=unix:path=" + socket.string()},
                                    root() / "bus.log");
    // The daemon creates the socket file itself, so its presence shows that the bus has come up.
    // On a timeout the environment is left as it was.
    if (!waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(5))) {
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", systemData.c_str(), 1); // only the players' entries are applications
    // The app cleans the session manager's state folder: the private session's, never the user's.
    if (const char *session = std::getenv("BRISVEL_PW_SESSION_DIR")) {
        setenv("XDG_STATE_HOME", (std::string(session) + "/state").c_str(), 1);
    }
    // Qt's offscreen platform needs no display server.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

bool CtlDesktop::startApp(std::chrono::milliseconds patience)
{
    m_app = std::make_unique<Child>(std::vector<std::string>{kAppPath}, root() / "app.log");
    // The wait also ends when the app exits, so a crash at startup doesn't use up the whole
    // patience. The second running() check then tells that case from a successful list.
    return waitUntil([this] { return !m_app->running() || ctl({"list"}).exitCode == 0; }, patience) &&
           m_app->running();
}

void CtlDesktop::stopApp(int sig)
{
    if (m_app) {
        m_app->stop(sig);
    }
    // With the pointer cleared a further call does nothing, so the destructor can follow a test
    // that already stopped the app.
    m_app.reset();
}

std::string CtlDesktop::appLog() const
{
    return readFile(root() / "app.log");
}

CtlResult CtlDesktop::ctl(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> argv{kAppPath, "ctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CtlResult result;
    // The two output files have fixed names shared by all calls, so calls must not overlap; the
    // results are read back before returning.
    result.exitCode = runToEnd(argv, root() / "ctl.out", root() / "ctl.err", std::chrono::seconds(30));
    result.out = readFile(root() / "ctl.out");
    result.err = readFile(root() / "ctl.err");
    return result;
}

int CtlDesktop::runSecondApp(const std::string &argument) const
{
    std::vector<std::string> argv{kAppPath};
    // An empty argument means none is passed, not an empty string on the command line.
    if (!argument.empty()) {
        argv.push_back(argument);
    }
    return runToEnd(argv, root() / "second.log", root() / "second.log", std::chrono::seconds(10));
}

Recording CtlDesktop::record(const std::string &name, std::chrono::milliseconds length,
                             const std::string &sink) const
{
    const fs::path file = root() / (name + ".wav");
    auto recorder = startRecorder(file, root() / (name + ".rec.log"), sink);
    // Frames of float32 stereo, plus room for the header.
    const auto bytes =
        static_cast<std::uintmax_t>(length.count()) * kRate / 1000 * kChannels * sizeof(float) + 4096;
    waitUntil(
        [&] {
            // The file may not exist yet; the error code turns that into another round of waiting
            // instead of an exception.
            std::error_code ignored;
            const auto size = fs::file_size(file, ignored);
            return !ignored && size >= bytes;
        },
        std::chrono::seconds(10));
    // Stopped before reading, so the file no longer grows under readWav(). After a timeout this
    // still returns whatever was recorded, or an empty Recording if the file can't be read.
    recorder->stop(SIGINT);
    return readWav(file).value_or(Recording{});
}

std::size_t brisvelClientCount()
{
    std::size_t count = 0;
    for (const auto &value : dump()) {
        const auto object = value.toObject();
        // Missing JSON keys read as empty strings, so objects without these properties are passed
        // over. It counts connections, not processes: one process with two clients adds two.
        if (object["type"].toString() == QLatin1String("PipeWire:Interface:Client") &&
            object["info"].toObject()["props"].toObject()["application.process.binary"].toString() ==
                QLatin1String("brisvel")) {
            ++count;
        }
    }
    return count;
}

bool tapRoutingLeft()
{
    const auto entries = defaultMetadata();
    return std::ranges::any_of(entries, [](const MetadataEntry &entry) {
        // Looks for the tap prefix anywhere in the value, so the rest of the sink's name doesn't
        // matter.
        return entry.key == "target.object" && entry.value.find("brisvel.tap.") != std::string::npos;
    });
}

} // namespace pwtest
