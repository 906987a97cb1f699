// A desktop session of the test's own for the real app: a private session bus, a configuration folder (the
// defaults store), a data folder with the players' desktop entries, the app started offscreen on the private
// PipeWire session, and `brisvel ctl` run as a script runs it.
#pragma once

#include "AudioFiles.h"
#include "SessionTools.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pwtest {

struct CtlResult {
    int exitCode = -1; // -1: did not run or did not end in time
    std::string out;
    std::string err;
};

class CtlDesktop {
public:
    CtlDesktop() = default;
    ~CtlDesktop();
    CtlDesktop(const CtlDesktop &) = delete;
    CtlDesktop &operator=(const CtlDesktop &) = delete;

    // Starts the session bus and points this process's environment (inherited by every child) at the
    // desktop. Call after useSession(), whose bus address it replaces.
    bool start();
    [[nodiscard]] const std::filesystem::path &root() const { return m_root.path(); }

    // Starts the app; true once `brisvel ctl list` succeeds, within the given patience.
    bool startApp(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // The defaults store's file, as the app finds it through XDG_CONFIG_HOME.
    [[nodiscard]] std::filesystem::path defaultsPath() const
    {
        return root() / "config" / "brisvel" / "defaults.json";
    }
    void stopApp(int sig);
    [[nodiscard]] std::string appLog() const;

    // `brisvel ctl <arguments>`, waited for.
    CtlResult ctl(const std::vector<std::string> &arguments) const;
    // A further start of the app (with one optional argument); its exit code, or -1 when it kept running.
    int runSecondApp(const std::string &argument) const;

    // Records an output (test-out unless told) until the recording holds at least `length` of audio (or 10 s
    // have passed: a busy machine may take a while to connect the recorder).
    Recording record(const std::string &name, std::chrono::milliseconds length,
                     const std::string &sink = "test-out") const;

private:
    TempDir m_root;
    std::unique_ptr<Child> m_bus;
    std::unique_ptr<Child> m_app;
};

// From pw-dump: the PipeWire clients of brisvel processes, and whether a stream is still sent to a tap sink
// by the "default" metadata.
std::size_t brisvelClientCount();
bool tapRoutingLeft();

} // namespace pwtest
