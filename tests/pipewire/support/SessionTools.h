// Processes of the end-to-end tests on the private PipeWire session: players that the app registry knows
// as desktop applications (distinctly named copies of pw-cat with a desktop entry each), the recorder of
// test-out, and the command-line tools whose output the tests inspect.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pwtest {

// Points this process (and the children it starts) at the private session named by
// BRISVEL_PW_SESSION_DIR. Returns false when the variable is not set.
bool useSession();

// A temporary directory removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A child process with its own argv (looked up in PATH unless it is a path), standard input from the null
// device, stopped (SIGTERM, then SIGKILL) on destruction. Throws when it cannot be started.
class Child {
public:
    // Standard output and standard error appended to one log.
    Child(const std::vector<std::string> &argv, const std::filesystem::path &log);
    // Standard output and standard error into files of their own, each truncated first.
    Child(const std::vector<std::string> &argv, const std::filesystem::path &out,
          const std::filesystem::path &err);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] bool running();
    // Its exit code once it has ended normally; -1 while it runs or when a signal ended it.
    [[nodiscard]] int exitCode();
    void signal(int sig);
    // Sends sig and waits for the exit (up to 5 s, then SIGKILL).
    void stop(int sig);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
};

// Installs `name` as a copy of a player (pw-cat unless source is given) under <root>/bin with a desktop entry
// <root>/data/applications/org.brisvel.test.<name>.desktop whose Exec= is that copy. Returns its path.
std::filesystem::path installPlayer(const std::filesystem::path &root, const std::string &name,
                                    const std::string &displayName, const std::filesystem::path &source = {});
// The test tool that plays several streams from one process (built next to the tests).
std::filesystem::path streamPlayerTool();

// Plays a WAV file through the copy: `exe --playback file`, optionally onto a given sink.
std::unique_ptr<Child> startPlayer(const std::filesystem::path &exe, const std::filesystem::path &file,
                                   const std::filesystem::path &log, const std::string &target = {});

// Records test-out (or another sink) as float32 until stopped.
std::unique_ptr<Child> startRecorder(const std::filesystem::path &file, const std::filesystem::path &log,
                                     const std::string &sink = "test-out");

// Runs a command and returns its standard output (nullopt when it could not run or exited non-zero).
std::optional<std::string> runCommand(const std::vector<std::string> &argv);

// Whether the machine is too busy to keep up with the graph: it stays more than half busy over every
// second for up to twenty seconds. Sample-exact timing says nothing about the code on such a machine.
bool machineOverloaded();

// The daemon's version ("1.4.2") when it schedules a stream that processes on its main loop (pw-cat, most
// players) one cycle behind its peers, as PipeWire does since 1.2 (links with link.async); nullopt before.
// On those versions two of the end-to-end timing bounds are still open (docs/architecture.md, "PipeWire 0.3
// and 1.4"): their tests print the figure and name the version instead of failing.
std::optional<std::string> asyncStreamSchedulingVersion();

// Polls cond every 20 ms until it holds or the timeout passes; returns its last value.
bool waitUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout);

// From pw-dump: node.name values of every Node, and the subjects/values of every "target.object" entry of
// the "default" metadata.
std::vector<std::string> nodeNames();
// From pw-dump: the global id of the node of that node.name, and the node.name of a global id.
std::optional<unsigned> nodeIdNamed(const std::string &nodeName);
std::string nodeNameOf(unsigned globalId);
// How many tap sinks (nodes named brisvel.tap.*) the graph holds.
std::size_t tapSinkCount();
struct MetadataEntry {
    unsigned subject = 0;
    std::string key;
    std::string value;
};
std::vector<MetadataEntry> defaultMetadata();
// Whether any node of ours (named brisvel.*) is in the graph, and whether any "target.object" entry still
// routes a stream into a tap sink.
bool anyBrisvelNode();
bool anyTapRouting();
// Whether any "target.object" entry holds a stream on a hold sink (brisvel.hold.*).
bool anyHoldRouting();
// A node's object.serial: the index PulseAudio clients know a stream by.
std::optional<unsigned> objectSerialOf(unsigned globalId);
// Sets default.configured.audio.sink (what wpctl set-default does) to a sink's node.name.
bool setDefaultSink(const std::string &nodeName);
// Node ids (global ids) of the stream nodes of a media class (output streams unless another is given) whose
// application.process.binary is `binary`.
std::vector<unsigned> streamNodesOf(const std::string &binary,
                                    const std::string &mediaClass = "Stream/Output/Audio");

} // namespace pwtest
