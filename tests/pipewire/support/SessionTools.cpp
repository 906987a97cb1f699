/*
 * Starts and stops the processes of the tests and reads the PipeWire graph through command-line
 * tools. Child owns one spawned process and reaps it; the players and recorders are Child objects
 * with prepared arguments. The graph queries go through dump(), which runs pw-dump with
 * runCommand() and parses its JSON, so each query sees a new snapshot and two in a row may differ.
 * A failed dump looks like an empty graph. useSession() works by changing the environment that
 * children inherit, so it has to come before anything meant for the private session.
 */
#include "SessionTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX, not declared by every header

namespace pwtest {
namespace fs = std::filesystem;

bool useSession()
{
    const char *dir = std::getenv("BRISVEL_PW_SESSION_DIR");
    // An empty variable counts as unset, since the paths below would otherwise start at the root
    // directory.
    if (dir == nullptr || *dir == '\0') {
        return false;
    }
    const std::string run = std::string(dir) + "/run";
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", run.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (run + "/pulse").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + run + "/pulse/native").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + run + "/bus").c_str(), 1);
    // An inherited remote name could lead clients to another daemon than the one in the private
    // runtime directory.
    unsetenv("PIPEWIRE_REMOTE");
    return true;
}

TempDir::TempDir()
{
    std::string templ = (fs::temp_directory_path() / "brisvel-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the real path is known only after the call.
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = templ;
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

namespace {

// posix_spawn's file actions, destroyed on every path out.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    posix_spawn_file_actions_t *get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
};

// Starts argv[0] with the given output files and returns its pid, which the caller must reap. argv
// must not be empty. outFlags is O_APPEND or O_TRUNC and applies to both files.
pid_t spawn(const std::vector<std::string> &argv, const fs::path &out, const fs::path &err, int outFlags)
{
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) {
        // These pointers lead into argv's own strings, which outlive the call.
        args.push_back(const_cast<char *>(a.c_str())); // NOLINT: posix_spawn's signature
    }
    args.push_back(nullptr);
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | outFlags,
                                     0644);
    // With one path for both, standard error duplicates the descriptor just opened, so the two
    // share a file offset. The actions run in the order they were added, so standard output has to
    // be open first.
    if (err == out) {
        posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | outFlags, 0644);
    }
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of -1.
    if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

} // namespace

Child::Child(const std::vector<std::string> &argv, const fs::path &log)
    : m_pid(spawn(argv, log, log, O_APPEND))
{
}

Child::Child(const std::vector<std::string> &argv, const fs::path &out, const fs::path &err)
    : m_pid(spawn(argv, out, err, O_TRUNC))
{
}

Child::~Child()
{
    stop(SIGTERM);
}

bool Child::running()
{
    // Once reaped, the pid may belong to another process, so it must not be waited for or
    // signalled again.
    if (m_reaped) {
        return false;
    }
    // WNOHANG returns 0 while the child runs. When it has ended, this call reaps it and leaves the
    // status for exitCode().
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_reaped = true;
    }
    return !m_reaped;
}

int Child::exitCode()
{
    // running() has to be evaluated first: it is what fills m_status.
    return !running() && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void Child::signal(int sig)
{
    // A child that ends after this check stays a zombie until it is reaped, so its pid cannot have
    // been reused when kill() runs.
    if (running()) {
        kill(m_pid, sig);
    }
}

void Child::stop(int sig)
{
    if (!running()) {
        return;
    }
    kill(m_pid, sig);
    // The condition does the reaping through running(). Only after a timeout is the child still
    // unreaped, and the blocking waitpid below then collects it after SIGKILL, which a process
    // cannot catch.
    if (!waitUntil([this] { return !running(); }, std::chrono::seconds(5))) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_reaped = true;
    }
}

fs::path streamPlayerTool()
{
    return BRISVEL_STREAM_PLAYER_PATH; // defined by the build
}

fs::path installPlayer(const fs::path &root, const std::string &name, const std::string &displayName,
                       const fs::path &source)
{
    fs::path from = source;
    if (from.empty()) {
        // "command -v" is built into the shell, so it needs sh to run it.
        auto pwCat = runCommand({"sh", "-c", "command -v pw-cat"});
        if (!pwCat) {
            throw std::runtime_error("pw-cat not found");
        }
        // The newline that ends the output would otherwise become part of the path.
        while (!pwCat->empty() && (pwCat->back() == '\n' || pwCat->back() == ' ')) {
            pwCat->pop_back();
        }
        from = *pwCat;
    }
    fs::create_directories(root / "bin");
    fs::create_directories(root / "data" / "applications");
    fs::path exe = root / "bin" / name;
    // A copy gives the process a binary name of its own, which streamNodesOf() can then match.
    // Installing the same name again replaces the copy.
    fs::copy_file(from, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    std::ofstream entry(root / "data" / "applications" / ("org.brisvel.test." + name + ".desktop"));
    entry << "[Desktop Entry]\nType=Application\nName=" << displayName << "\nExec=" << exe.string()
          << " %f\nIcon=audio-x-generic\n";
    return exe;
}

std::unique_ptr<Child> startPlayer(const fs::path &exe, const fs::path &file, const fs::path &log,
                                   const std::string &target)
{
    std::vector<std::string> argv{exe.string(), "--playback"};
    if (!target.empty()) {
        argv.insert(argv.end(), {"--target", target});
    }
    argv.push_back(file.string());
    return std::make_unique<Child>(argv, log);
}

std::unique_ptr<Child> startRecorder(const fs::path &file, const fs::path &log, const std::string &sink)
{
    // stream.capture.sink makes the stream record what the sink plays instead of capturing from a
    // source.
    return std::make_unique<Child>(
        std::vector<std::string>{"pw-record", "--format", "f32", "--rate", "48000", "--channels", "2",
                                 "--target", sink, "-P",
                                 "{ stream.capture.sink=true node.name=brisvel-e2e-rec }", file.string()},
        log);
}

// Goes through popen and so through a shell. A command that is not found makes the shell exit with
// 127 and gives nullopt like any other failure; standard error is dropped.
std::optional<std::string> runCommand(const std::vector<std::string> &argv)
{
    std::string cmd;
    for (const auto &a : argv) {
        cmd += '\'';
        for (char c : a) {
            // Within single quotes only the quote itself is special: it closes the string, adds an
            // escaped quote and opens it again, so it's becomes 'it'\''s'.
            cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        cmd += "' ";
    }
    cmd += "2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) {
        out.append(buf.data(), n);
    }
    // release() takes the stream from the unique_ptr, which would otherwise close it a second
    // time. The wait status is non-zero for a failed exit as well as for a signal.
    const int status = pclose(pipe.release());
    if (status != 0) {
        return std::nullopt;
    }
    return out;
}

bool waitUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Checks once more, as the condition may have come true during the last sleep. With a
            // timeout of zero it is still evaluated.
            return cond();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

namespace {

// Busy and total CPU time since boot, from the first line of /proc/stat.
std::pair<double, double> cpuTimes()
{
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    double total = 0.0;
    double idle = 0.0;
    // Sums user, nice, system, idle, iowait, irq, softirq and steal. The guest fields after them
    // are left out because user and nice already include them.
    for (int field = 0; field < 8; ++field) {
        double value = 0.0;
        in >> value;
        total += value;
        if (field == 3 || field == 4) { // idle, iowait
            idle += value;
        }
    }
    return {total - idle, total};
}

QJsonArray dump()
{
    const auto out = runCommand({"pw-dump"});
    if (!out) {
        return {};
    }
    // Text that is not valid JSON also ends up as an empty array.
    return QJsonDocument::fromJson(QByteArray::fromStdString(*out)).array();
}

} // namespace

std::vector<std::string> nodeNames()
{
    std::vector<std::string> names;
    for (const auto &v : dump()) {
        const auto o = v.toObject();
        if (o.value("type").toString() != "PipeWire:Interface:Node") {
            continue;
        }
        // Missing keys read as empty objects and strings, so a node without a name adds an empty
        // entry.
        names.push_back(o["info"].toObject()["props"].toObject()["node.name"].toString().toStdString());
    }
    return names;
}

// Returns the first match when several nodes share the name.
std::optional<unsigned> nodeIdNamed(const std::string &nodeName)
{
    for (const auto &v : dump()) {
        const auto o = v.toObject();
        if (o.value("type").toString() == "PipeWire:Interface:Node" &&
            o["info"].toObject()["props"].toObject()["node.name"].toString().toStdString() == nodeName) {
            return static_cast<unsigned>(o["id"].toInteger());
        }
    }
    return std::nullopt;
}

// An empty result means either that no node has this id or that the node has no name.
std::string nodeNameOf(unsigned globalId)
{
    for (const auto &v : dump()) {
        const auto o = v.toObject();
        if (o.value("type").toString() == "PipeWire:Interface:Node" && o["id"].toInteger() == globalId) {
            return o["info"].toObject()["props"].toObject()["node.name"].toString().toStdString();
        }
    }
    return {};
}

bool anyBrisvelNode()
{
    return std::ranges::any_of(nodeNames(), [](const auto &name) { return name.starts_with("brisvel."); });
}

bool anyTapRouting()
{
    return std::ranges::any_of(defaultMetadata(), [](const auto &entry) {
        // Searches the whole value, so a tap name inside the JSON text that defaultMetadata()
        // makes of an object is found too.
        return entry.key == "target.object" && entry.value.find("brisvel.tap.") != std::string::npos;
    });
}

bool anyHoldRouting()
{
    return std::ranges::any_of(defaultMetadata(), [](const auto &entry) {
        return entry.key == "target.object" && entry.value.starts_with("brisvel.hold.");
    });
}

std::optional<unsigned> objectSerialOf(unsigned globalId)
{
    for (const auto &v : dump()) {
        const auto o = v.toObject();
        if (o.value("id").toInteger() != globalId) {
            continue;
        }
        const auto serial = o["info"].toObject()["props"].toObject()["object.serial"];
        // Takes the serial only when it is a number; an object without one leads to nullopt.
        if (serial.isDouble()) {
            return static_cast<unsigned>(serial.toInteger());
        }
    }
    return std::nullopt;
}

std::vector<MetadataEntry> defaultMetadata()
{
    std::vector<MetadataEntry> entries;
    for (const auto &v : dump()) {
        const auto o = v.toObject();
        if (o.value("type").toString() != "PipeWire:Interface:Metadata" ||
            o["props"].toObject()["metadata.name"].toString() != "default") {
            continue;
        }
        for (const auto &e : o["metadata"].toArray()) {
            const auto m = e.toObject();
            // pw-dump prints JSON-typed values as objects. These are turned back into compact text
            // such as {"name":"test-out"}, while plain strings are taken as they are.
            const auto value = m["value"];
            entries.push_back(
                {static_cast<unsigned>(m["subject"].toInteger()), m["key"].toString().toStdString(),
                 value.isString()
                     ? value.toString().toStdString()
                     : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString()});
        }
    }
    return entries;
}

bool setDefaultSink(const std::string &nodeName)
{
    // Subject 0 holds the settings of the whole session. nodeName goes into the JSON unescaped, so
    // it must contain no quotes or backslashes. True means that pw-metadata succeeded, not that
    // the session has already switched.
    return runCommand({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                       R"({ "name": ")" + nodeName + R"(" })", "Spa:String:JSON"})
        .has_value();
}

std::vector<unsigned> streamNodesOf(const std::string &binary, const std::string &mediaClass)
{
    // Native clients carry the binary on their client only.
    const auto objects = dump();
    // First collects the clients with this binary, then the nodes that belong to them. Both passes
    // use the same dump, so the ids refer to one state of the graph.
    std::vector<qint64> clients;
    for (const auto &v : objects) {
        const auto o = v.toObject();
        const auto props = o["info"].toObject()["props"].toObject();
        if (o.value("type").toString() == "PipeWire:Interface:Client" &&
            props["application.process.binary"].toString().toStdString() == binary) {
            clients.push_back(o["id"].toInteger());
        }
    }
    std::vector<unsigned> ids;
    for (const auto &v : objects) {
        const auto o = v.toObject();
        const auto props = o["info"].toObject()["props"].toObject();
        // A node without client.id reads as 0, the id of the core, and so matches no client.
        if (o.value("type").toString() == "PipeWire:Interface:Node" &&
            props["media.class"].toString().toStdString() == mediaClass &&
            std::find(clients.begin(), clients.end(), props["client.id"].toInteger()) != clients.end()) {
            ids.push_back(static_cast<unsigned>(o["id"].toInteger()));
        }
    }
    return ids;
}

std::size_t tapSinkCount()
{
    std::size_t count = 0;
    for (const auto &name : nodeNames()) {
        if (name.starts_with("brisvel.tap.")) {
            ++count;
        }
    }
    return count;
}

// Whether the machine is too busy to keep up with the graph: it stays more than half busy over every
// second for up to twenty seconds (the load average would still count a build that has just ended).
bool machineOverloaded()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto [busy0, total0] = cpuTimes();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto [busy1, total1] = cpuTimes();
        // One second less than half busy is enough to answer false: 300 busy of 800 ticks is
        // 0.375. An idle machine thus costs one second and an overloaded one twenty. If /proc/stat
        // cannot be read, both totals are 0, the division is skipped and the result is true.
        if (total1 > total0 && (busy1 - busy0) / (total1 - total0) < 0.5) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> asyncStreamSchedulingVersion()
{
    // "Linked with libpipewire 1.4.2": the library the daemon runs with.
    const auto text = runCommand({"pipewire", "--version"});
    if (!text) {
        return std::nullopt;
    }
    // Takes the text after the marker up to the next space or newline, then compares major and
    // minor: 1.4.2 is returned, 1.0.5 gives nullopt. An unreadable version gives nullopt too, so
    // callers cannot tell it from an old one.
    const std::string marker = "Linked with libpipewire ";
    const auto at = text->find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::string version = text->substr(at + marker.size());
    version = version.substr(0, version.find_first_of(" \n"));
    int major = 0;
    int minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2) {
        return std::nullopt;
    }
    if (major > 1 || (major == 1 && minor >= 2)) {
        return version;
    }
    return std::nullopt;
}

} // namespace pwtest
