// How late the main event loop runs while the mixer, on the private PipeWire session, meets what makes it
// work: players arriving at once, the default output switching under its taps, an app's output chosen, a
// call starting, PipeWire restarting. A 1 ms precise timer probes the loop; its longest gap beyond the
// period during a case, from the event until the mixer has settled after it, is that case's stall.
//
//   bench_mainloop [--baseline FILE] [--out FILE]
//
// Runs on the session named by BRISVEL_PW_SESSION_DIR (bench/mainloop/mainloop.sh starts one). Prints each
// case's longest stall beside the figure of the baseline file (lines "<case>\t<ms>"), writes the figures in
// the same form with --out, and exits non-zero when a case did not reach its end state or the probe did
// not tick during it: a figure that was not measured is never printed.
#include "AudioFiles.h"
#include "AudioMixer.h"
#include "LinuxAppRegistry.h"
#include "PipeWireHardware.h"
#include "ProcessTap.h"
#include "QtMainQueue.h"
#include "SessionTools.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

using namespace pwtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kProbePeriod = 1ms;

// The 1 ms timer and the longest gap beyond its period while it records.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbePeriod);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }
    void begin()
    {
        m_recording = true;
        m_longest = Clock::duration::zero();
        m_ticks = 0;
    }
    void end() { m_recording = false; }
    [[nodiscard]] double longestMs() const
    {
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }
    [[nodiscard]] long ticks() const { return m_ticks; }

private:
    void tick()
    {
        const auto now = Clock::now();
        if (m_recording && m_last) {
            m_longest = std::max(m_longest, now - *m_last - kProbePeriod);
            ++m_ticks;
        }
        m_last = now;
    }

    QTimer m_timer;
    std::optional<Clock::time_point> m_last;
    bool m_recording = false;
    Clock::duration m_longest = Clock::duration::zero();
    long m_ticks = 0;
};

// Runs the event loop (a real one: the probe's timer must fire as the app's would) until cond holds or the
// timeout passes; returns whether it held.
bool runUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    if (cond()) {
        return true;
    }
    QEventLoop loop;
    bool held = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (cond()) {
            held = true;
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return held;
}

void runFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Result {
    std::string name;
    double longestMs = 0;
    long ticks = 0;
    bool reached = false;
    double doneAfterMs = 0; // from the event to the end state, beside the stall: how long the work took
    std::string note;       // what else the case showed
};

std::map<std::string, double> readBaseline(const std::string &path)
{
    std::map<std::string, double> figures;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string::npos) {
            continue;
        }
        try {
            figures[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
        } catch (const std::exception &) {
            std::cerr << "bench_mainloop: ignoring baseline line: " << line << "\n";
        }
    }
    return figures;
}

class Bench {
public:
    Bench()
    {
        m_defaults =
            std::make_unique<UserDefaults>(QString::fromStdString((m_tmp.path() / "d.json").string()));
        LinuxAppRegistryOptions options;
        options.dataHome = QString::fromStdString((m_tmp.path() / "data").string());
        options.dataDirs = {QString::fromStdString((m_tmp.path() / "no-system-apps").string())};
        m_registry = std::make_unique<LinuxAppRegistry>(options);
        for (int i = 0; i < 16; ++i) {
            const auto name = "brisvel-bench-player-" + std::to_string(i);
            installPlayer(m_tmp.path(), name, "Bench Player " + std::to_string(i), streamPlayerTool());
            m_names.push_back(name);
        }
        installPlayer(m_tmp.path(), "brisvel-bench-call", "Bench Call");
        writeSine(m_tmp.path() / "call.wav", 30.0, 300.0, 0.2);
        m_registry->invalidateCaches();
        connectHardware();
        m_mixer = std::make_unique<AudioMixer>(*m_hardware, *m_defaults, *m_registry);
    }
    ~Bench()
    {
        m_mixer->shutdown();
        m_mixer.reset();
        m_players.clear();
        m_hardware.reset();
    }
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    std::vector<Result> run()
    {
        runFor(1000ms);
        measure(
            "idle", [] {}, [] { return true; }, 1000ms);
        // The players are started on a thread of their own: posix_spawn returns once the child has run
        // exec, and 16 of them took 13 to 16 ms of the main thread on a loaded machine, which the case
        // would count as the mixer's stall.
        measureInBackground(
            "6 players arrive", [this] { return startPlayers(6); }, [this] { return allTapped(6); }, 500ms);
        stopPlayers();
        measureInBackground(
            "16 players arrive", [this] { return startPlayers(16); }, [this] { return allTapped(16); },
            500ms);
        runFor(1000ms);
        measureInBackground(
            "default output switches under 16 taps", [] { return setDefaultSink("test-out-2"); },
            [this] {
                return m_mixer->outputDeviceName() == QStringLiteral("Test Output 2") && allTapped(16);
            },
            1500ms);
        measureInBackground(
            "default output switches back", [] { return setDefaultSink("test-out"); },
            [this] { return m_mixer->outputDeviceName() == QStringLiteral("Test Output") && allTapped(16); },
            1500ms);
        const auto chosen = key(0);
        measure(
            "an app's output is chosen (16 taps)",
            [this, chosen] { m_mixer->setOutput(QStringLiteral("test-out-2"), chosen); },
            [this, chosen] {
                return m_mixer->outputFor(chosen) == QStringLiteral("test-out-2") && allTapped(16);
            },
            1000ms);
        measure(
            "a call starts (16 taps)",
            [this] {
                m_call = std::make_unique<Child>(
                    std::vector<std::string>{(m_tmp.path() / "bin" / "brisvel-bench-call").string(),
                                             "--playback", "--media-role", "Communication",
                                             (m_tmp.path() / "call.wav").string()},
                    m_tmp.path() / "call.log");
            },
            [this] { return m_mixer->callGoingOn(); }, 1000ms);
        m_call.reset();
        runFor(2500ms); // the call is over
        // Repaired at the next refresh: the case lasts until the link is there again.
        measureInBackground(
            "a link of a tap removed by someone else (16 taps)", [] { return removeALinkUntilItIsBack(); },
            [this] { return allReachTheirOutput(16); }, 1000ms);
        measureInBackground(
            "the default output destroyed under 16 taps",
            [] {
                const auto id = nodeIdNamed("test-out");
                return id && runCommand({"pw-cli", "destroy", std::to_string(*id)}).has_value();
            },
            [this] {
                return m_mixer->outputDeviceName() == QStringLiteral("Test Output 2") && allTapped(16) &&
                       allReachTheirOutput(16);
            },
            1500ms);
        m_restartsHeard = 0;
        m_defaultsHeard = 0;
        measureInBackground(
            "PipeWire restarts (16 taps)",
            [] {
                return runCommand({BRISVEL_PW_SESSION_SCRIPT, "stop"}).has_value() &&
                       runCommand({BRISVEL_PW_SESSION_SCRIPT, "start"}).has_value();
            },
            [this] { return m_hardware->isConnected(); }, 3000ms);
        // Announced once, and no default-output change on top of it.
        m_results.back().note += ", restart heard " + std::to_string(m_restartsHeard) + "x, default output " +
                                 std::to_string(m_defaultsHeard) + "x";
        m_players.clear(); // they died with the daemon
        return m_results;
    }

private:
    void connectHardware()
    {
        hal::PipeWireHardwareOptions hw;
        hw.mainQueue = qtMainQueue(&m_context);
        hw.resolveAppId = [this](std::int32_t pid) -> std::optional<std::string> {
            const auto id = m_registry->appIdForPid(pid);
            if (!id || id->isEmpty()) {
                return std::nullopt;
            }
            return id->toStdString();
        };
        hw.log = [](const std::string &message) { std::cerr << "pipewire: " << message << "\n"; };
        m_hardware = std::make_unique<hal::PipeWireHardware>(hw);
        if (!m_hardware->isConnected()) {
            throw std::runtime_error("no PipeWire session (is BRISVEL_PW_SESSION_DIR's session started?)");
        }
        // What makes the mixer rebuild its taps after a restart: the restart itself (heard once), or the new
        // connection's default output (a second rebuild).
        hal::ListenerToken token = 0;
        m_hardware->addPropertyListener(
            hal::kAudioObjectSystemObject, hal::PropertyAddress{hal::kAudioHardwarePropertyServiceRestarted},
            [this](std::span<const hal::PropertyAddress>) { ++m_restartsHeard; }, token);
        m_hardware->addPropertyListener(
            hal::kAudioObjectSystemObject,
            hal::PropertyAddress{hal::kAudioHardwarePropertyDefaultOutputDevice},
            [this](std::span<const hal::PropertyAddress>) { ++m_defaultsHeard; }, token);
    }

    [[nodiscard]] QString key(std::size_t i) const
    {
        return QString::fromStdString("org.brisvel.test." + m_names[i]);
    }
    [[nodiscard]] bool allTapped(std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (!m_mixer->hasTap(key(i))) {
                return false;
            }
        }
        return true;
    }
    // Read from the published snapshot, as the mixer reads it: asking the hardware would take the loop lock
    // on the main thread and count the benchmark's own wait for it as the mixer's stall.
    [[nodiscard]] bool allReachTheirOutput(std::size_t count) const
    {
        const auto snapshot = m_hardware->snapshot();
        for (std::size_t i = 0; i < count; ++i) {
            const ProcessTap *tap = m_mixer->tapFor(key(i));
            if (tap == nullptr || !tap->reachesOutput(*snapshot)) {
                return false;
            }
        }
        return true;
    }
    // Removes the link of one tap's left channel into test-out, as another program would, and waits (on
    // its own thread) until the mixer has made it again.
    static bool removeALinkUntilItIsBack()
    {
        const auto linked = [](const std::string &filter) {
            const auto links = runCommand({"pw-link", "-l"});
            // "<port>\n  |-> <port it is linked to>\n", one line per link
            const std::string link = filter + ":output_FL\n  |-> test-out:playback_FL\n";
            return links && links->find(link) != std::string::npos;
        };
        for (const auto &name : nodeNames()) {
            if (!name.starts_with("brisvel.out.") || !linked(name)) {
                continue;
            }
            if (!runCommand({"pw-link", "-d", name + ":output_FL", "test-out:playback_FL"})) {
                return false;
            }
            return waitUntil([&] { return linked(name); }, 8s);
        }
        return false;
    }
    bool startPlayers(std::size_t count)
    {
        for (std::size_t i = m_players.size(); i < count; ++i) {
            const auto tone = std::to_string(200 + 20 * i) + ":0.05";
            m_players.push_back(std::make_unique<Child>(
                std::vector<std::string>{(m_tmp.path() / "bin" / m_names[i]).string(), tone},
                m_tmp.path() / (m_names[i] + ".log")));
        }
        return true;
    }
    void stopPlayers()
    {
        m_players.clear();
        if (!runUntil([this] { return m_mixer->tapCount() == 0; }, 10s)) {
            throw std::runtime_error("the taps of stopped players did not go");
        }
        runFor(1000ms);
    }

    // From just before start() to `settle` after done() first holds (at most 10 s).
    void measure(const std::string &name, const std::function<void()> &start,
                 const std::function<bool()> &done, std::chrono::milliseconds settle)
    {
        Result result;
        result.name = name;
        m_probe.begin();
        const auto startedAt = std::chrono::steady_clock::now();
        start();
        result.reached = runUntil(done, 10s);
        result.doneAfterMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedAt).count();
        runFor(settle);
        m_probe.end();
        result.longestMs = m_probe.longestMs();
        result.ticks = m_probe.ticks();
        m_results.push_back(result);
        std::cerr << "bench_mainloop: " << name << ": " << result.longestMs << " ms"
                  << (result.reached ? "" : " (end state not reached)") << "\n";
        runFor(500ms);
    }
    // The same for an event caused by a command that blocks (run on a thread of its own, so that only the
    // mixer's own waits are measured).
    void measureInBackground(const std::string &name, const std::function<bool()> &command,
                             const std::function<bool()> &done, std::chrono::milliseconds settle)
    {
        std::future<bool> ran;
        measure(
            name, [&] { ran = std::async(std::launch::async, command); },
            [&] { return ran.wait_for(0s) == std::future_status::ready && done(); }, settle);
        if (ran.valid() && !ran.get()) {
            m_results.back().reached = false;
        }
    }

    TempDir m_tmp;
    QObject m_context;
    LatenessProbe m_probe;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<LinuxAppRegistry> m_registry;
    std::unique_ptr<hal::PipeWireHardware> m_hardware;
    std::unique_ptr<AudioMixer> m_mixer;
    std::vector<std::string> m_names;
    std::vector<std::unique_ptr<Child>> m_players;
    std::unique_ptr<Child> m_call;
    int m_restartsHeard = 0;
    int m_defaultsHeard = 0;
    std::vector<Result> m_results;
};

} // namespace

int main(int argc, char *argv[])
{
    std::string baselinePath;
    std::string outPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--baseline") {
            baselinePath = argv[i + 1];
        } else if (flag == "--out") {
            outPath = argv[i + 1];
        } else {
            std::cerr << "bench_mainloop: unknown argument " << flag << "\n";
            return 2;
        }
    }
    if (!useSession()) {
        std::cerr << "bench_mainloop: BRISVEL_PW_SESSION_DIR is not set (run bench/mainloop/mainloop.sh)\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::vector<Result> results;
    try {
        Bench bench;
        results = bench.run();
    } catch (const std::exception &e) {
        std::cerr << "bench_mainloop: " << e.what() << "\n";
        return 1;
    }
    const auto baseline = baselinePath.empty() ? std::map<std::string, double>{} : readBaseline(baselinePath);
    bool measuredAll = true;
    std::printf("Longest main-loop stall (ms; 1 ms probe)\n%-40s %10s %10s  %s\n", "case", "before", "now",
                "end state after");
    std::ostringstream out;
    for (const auto &r : results) {
        const auto before = baseline.find(r.name);
        std::array<char, 32> beforeText{'-', '\0'};
        if (before != baseline.end()) {
            std::snprintf(beforeText.data(), beforeText.size(), "%.1f", before->second);
        }
        if (!r.reached || r.ticks < 100) {
            std::printf("%-40s %10s %10s\n", r.name.c_str(), beforeText.data(), "NOT MEASURED");
            measuredAll = false;
            continue;
        }
        std::printf("%-40s %10s %10.1f  %.0f ms%s\n", r.name.c_str(), beforeText.data(), r.longestMs,
                    r.doneAfterMs, r.note.c_str());
        out << r.name << "\t" << r.longestMs << "\n";
    }
    if (!outPath.empty()) {
        std::ofstream(outPath) << out.str();
    }
    if (!measuredAll) {
        std::cerr
            << "bench_mainloop: a case was not measured (its end state never came or the probe stood)\n";
        return 1;
    }
    return 0;
}
