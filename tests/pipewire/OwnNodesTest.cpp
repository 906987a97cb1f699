// Our nodes as the rest of the desktop sees them while the outputs come and go: with the real outputs, with
// none at all (only our tap and hold sinks), when a PulseAudio null output appears (no session priority, as a
// dock's device) and when the real ones come back, the defaults that pipewire-pulse (`pactl info`) and the
// session manager (`wpctl status`) name are a real output and its monitor whenever one exists, and the hold
// sink, never a tap sink, while none does. pactl lists none of our tap sinks as a sink or a source at any
// time, and of ours only the hold sink (and its monitor). Two tapped apps, a PipeWire one and a PulseAudio
// one (which opens a second stream while tapped), are heard at their volumes on the output throughout, in 20
// ms windows.
#include "MixerHarness.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

// The PipeWire app: a constant 0.5 on both channels at 40 %; the PulseAudio app: 0.25 on the left only at
// 80 %. Tapped at their volumes the right channel is 0.2 (the first alone) and the left 0.4 (both).
constexpr float kNativeLevel = 0.5F;
constexpr float kNativeVolume = 0.4F;
constexpr float kPulseLevel = 0.25F;
constexpr float kPulseVolume = 0.8F;
constexpr float kRight = kNativeLevel * kNativeVolume;
constexpr float kPulseShare = kPulseLevel * kPulseVolume; // per stream of the PulseAudio app
constexpr float kTolerance = 0.002F;
constexpr std::size_t kWindowFrames = 960; // 20 ms at 48 kHz

// The two test outputs as the session script makes them; made again (lingering, so they outlive pw-cli)
// when a case has destroyed them.
struct TestOutput {
    const char *name;
    const char *description;
    int priority;
};
const TestOutput kTestOutputs[] = {{"test-out", "Test Output", 2000}, {"test-out-2", "Test Output 2", 1500}};

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// What the desktop's tools say about devices and defaults.
struct DesktopView {
    std::string pulseSink;                   // pactl info "Default Sink:"
    std::string pulseSource;                 // pactl info "Default Source:"
    std::vector<std::string> sinks, sources; // pactl list short sinks / sources: names
    std::vector<std::string> wpctlDefaults;  // node names of the entries wpctl status marks as defaults
    std::vector<std::string> wpctlSettings;  // its "Settings" lines (the configured defaults)

    // The defaults that are not what they should be: none of ours while another sink exists; while none
    // does, only the hold sink (and its monitor), never a tap sink. The configured defaults never name ours.
    [[nodiscard]] std::vector<std::string> wrongDefaults(bool holdExpected) const
    {
        std::vector<std::string> found;
        const auto check = [&](const char *where, const std::vector<std::string> &names) {
            for (const auto &name : names) {
                const bool ours = name.find("brisvel.") != std::string::npos;
                const bool hold = name.starts_with("brisvel.hold.");
                if (holdExpected ? !hold : ours) {
                    found.push_back(std::string(where) + ": " + name);
                }
            }
        };
        check("pactl default sink", {pulseSink});
        check("pactl default source", {pulseSource});
        check("wpctl default", wpctlDefaults);
        for (const auto &line : wpctlSettings) {
            if (line.find("brisvel.") != std::string::npos) {
                found.push_back("wpctl settings: " + line);
            }
        }
        return found;
    }
    // What pactl lists of ours beyond the hold sink and its monitor: any tap sink, or a second node.
    [[nodiscard]] std::vector<std::string> wronglyListed() const
    {
        std::vector<std::string> found;
        std::set<std::string> ourNodes;
        for (const auto &[where, names] :
             {std::pair{"pactl sink", &sinks}, std::pair{"pactl source", &sources}}) {
            for (const auto &name : *names) {
                if (!name.starts_with("brisvel.")) {
                    continue;
                }
                std::string node = name;
                if (node.ends_with(".monitor")) {
                    node.resize(node.size() - std::string_view(".monitor").size());
                }
                ourNodes.insert(node);
                if (!node.starts_with("brisvel.hold.")) {
                    found.push_back(std::string(where) + ": " + name);
                }
            }
        }
        if (ourNodes.size() > 1) {
            found.push_back(std::to_string(ourNodes.size()) + " of our nodes listed");
        }
        return found;
    }
    // How many of ours pactl lists as sinks and sources (each sink also as its monitor source).
    [[nodiscard]] std::size_t oursListed() const
    {
        const auto count = [](const std::vector<std::string> &names) {
            return static_cast<std::size_t>(
                std::ranges::count_if(names, [](const std::string &n) { return n.starts_with("brisvel."); }));
        };
        return count(sinks) + count(sources);
    }
    void print(const char *what) const
    {
        std::cout << what << ": pactl default sink " << pulseSink << ", source " << pulseSource << "; sinks";
        for (const auto &s : sinks) {
            std::cout << " " << s;
        }
        std::cout << "; wpctl defaults";
        for (const auto &s : wpctlDefaults) {
            std::cout << " " << s;
        }
        std::cout << "; " << oursListed() << " of ours in pactl's lists\n";
    }
};

std::string after(const std::string &line, const std::string &prefix)
{
    return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
}

// The global id of a line wpctl marks as its section's default (" │  *   31. Test Output  [vol: 1.00]"):
// a "*" after nothing but box drawing and spaces, then the id and a dot.
std::optional<unsigned> markedDefaultId(const std::string &line)
{
    std::size_t i = 0;
    while (i < line.size() && line[i] != '*' &&
           !(std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '_')) {
        ++i;
    }
    if (i == line.size() || line[i] != '*') {
        return std::nullopt;
    }
    std::size_t digits = ++i;
    while (digits < line.size() && std::isspace(static_cast<unsigned char>(line[digits])) != 0) {
        ++digits;
    }
    if (digits == i) {
        return std::nullopt; // the id follows at least one space
    }
    std::size_t end = digits;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])) != 0) {
        ++end;
    }
    if (end == digits || end == line.size() || line[end] != '.' || end - digits > 9) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(line.substr(digits, end - digits)));
}

DesktopView desktopView()
{
    DesktopView view;
    for (const auto &line : lines(runCommand({"pactl", "info"}).value_or(""))) {
        if (const auto v = after(line, "Default Sink: "); !v.empty()) {
            view.pulseSink = v;
        }
        if (const auto v = after(line, "Default Source: "); !v.empty()) {
            view.pulseSource = v;
        }
    }
    for (const auto &[kind, names] : {std::pair{"sinks", &view.sinks}, std::pair{"sources", &view.sources}}) {
        for (const auto &line : lines(runCommand({"pactl", "list", "short", kind}).value_or(""))) {
            std::istringstream fields(line);
            std::string index;
            std::string name;
            if (fields >> index >> name) {
                names->push_back(name);
            }
        }
    }
    // " │  *   31. Test Output    [vol: 1.00]": the default of its section, by global id.
    bool settings = false;
    for (const auto &line : lines(runCommand({"wpctl", "status"}).value_or(""))) {
        settings = settings || line.starts_with("Settings");
        if (settings) {
            view.wpctlSettings.push_back(line);
        } else if (const auto id = markedDefaultId(line)) {
            view.wpctlDefaults.push_back(nodeNameOf(*id));
        }
    }
    return view;
}

// Per 20 ms window of a channel: its loudest and its quietest sample.
struct WindowRange {
    float low = 0.0F;
    float high = 0.0F;
};

std::vector<WindowRange> windowsOf(const std::vector<float> &interleaved, int channel)
{
    std::vector<WindowRange> windows;
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t start = 0; start + kWindowFrames <= frames; start += kWindowFrames) {
        WindowRange w{1.0F, -1.0F};
        for (std::size_t f = start; f < start + kWindowFrames; ++f) {
            const float x = interleaved[f * 2 + static_cast<std::size_t>(channel)];
            w.low = std::min(w.low, x);
            w.high = std::max(w.high, x);
        }
        windows.push_back(w);
    }
    return windows;
}

// How the windows of a recording compare with the apps at their volumes.
struct Judged {
    std::size_t windows = 0;
    std::size_t louder = 0;   // a window above the volumes on either channel
    std::size_t atVolume = 0; // both channels at the apps' volumes over the whole window
    std::optional<std::size_t> firstAtVolume;
    WindowRange middleLeft, middleRight; // the window in the middle, for the log
    std::size_t offAfterFirst = 0;       // windows not at the volumes after the first one that was

    void print(const char *what) const
    {
        std::cout << what << ": " << windows << " windows, " << louder << " louder than the volumes, "
                  << atVolume << " at the volumes, first at " << (firstAtVolume ? *firstAtVolume * 20 : 0)
                  << " ms, " << offAfterFirst << " off the volumes after it; the middle window: left "
                  << middleLeft.low << " to " << middleLeft.high << ", right " << middleRight.low << " to "
                  << middleRight.high << "\n";
    }
};

// kLeft: the left channel's level, which counts the PulseAudio app's streams.
Judged judgeWindows(const std::vector<float> &interleaved, float kLeft)
{
    const auto left = windowsOf(interleaved, 0);
    const auto right = windowsOf(interleaved, 1);
    Judged j;
    // A capture stream's first and last buffers may be empty: they say nothing about the apps.
    constexpr std::size_t kEdge = 5;
    if (left.size() <= 2 * kEdge) {
        return j;
    }
    const auto near = [](const WindowRange &w, float level) {
        return std::fabs(w.low - level) <= kTolerance && std::fabs(w.high - level) <= kTolerance;
    };
    for (std::size_t i = kEdge; i + kEdge < left.size(); ++i) {
        ++j.windows;
        j.louder += (left[i].high > kLeft + kTolerance || right[i].high > kRight + kTolerance) ? 1 : 0;
        if (i == left.size() / 2) {
            j.middleLeft = left[i];
            j.middleRight = right[i];
        }
        const bool at = near(left[i], kLeft) && near(right[i], kRight);
        j.atVolume += at ? 1 : 0;
        if (at && !j.firstAtVolume) {
            j.firstAtVolume = i - kEdge;
        } else if (!at && j.firstAtVolume) {
            ++j.offAfterFirst;
        }
    }
    return j;
}

class OwnNodesOnPipeWire : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_nativeKey = install("brisvel-e2e-own-native", "Own Native", streamPlayerTool());
        const auto paplay = runCommand({"sh", "-c", "command -v paplay"});
        ASSERT_TRUE(paplay.has_value() && !paplay->empty()) << "paplay not found";
        std::string path = *paplay;
        path.erase(path.find_last_not_of(" \n") + 1);
        // Named so that it still plays a file: pacat's mode follows the name it is started by.
        m_pulseKey = install("brisvel-e2e-own-paplay", "Own Paplay", path);
        writeStereo(
            m_tmp.path() / "left.wav", framesOf(60.0), [](std::size_t) { return kPulseLevel; },
            [](std::size_t) { return 0.0F; });
    }

    void TearDown() override
    {
        MixerEndToEnd::TearDown();
        m_native.reset();
        m_pulse.reset();
        m_latePulse.reset();
        if (m_outputsDestroyed) {
            // The test outputs made again are not the session's own: the next test gets a whole new session.
            runCommand({BRISVEL_PW_SESSION_SCRIPT, "stop"});
            runCommand({BRISVEL_PW_SESSION_SCRIPT, "start"});
        }
    }

    static void restoreTestOutputs()
    {
        for (const auto &output : kTestOutputs) {
            if (nodeIdNamed(output.name)) {
                continue;
            }
            runCommand({"pw-cli", "create-node", "adapter",
                        std::string("{ factory.name=support.null-audio-sink node.name=") + output.name +
                            " node.description=\"" + output.description +
                            "\" media.class=Audio/Sink audio.position=[ FL FR ] monitor.channel-volumes=true"
                            " priority.session=" +
                            std::to_string(output.priority) +
                            " session.suspend-timeout-seconds=0 object.linger=true }"});
        }
        waitUntil([] { return nodeIdNamed("test-out") && nodeIdNamed("test-out-2"); }, 5s);
    }

    void destroyTestOutputs()
    {
        m_outputsDestroyed = true;
        for (const auto &output : kTestOutputs) {
            if (const auto id = nodeIdNamed(output.name)) {
                runCommand({"pw-cli", "destroy", std::to_string(*id)});
            }
        }
    }

    // Both apps playing, tapped at their volumes.
    void startTappedApps()
    {
        m_native = playTones("brisvel-e2e-own-native", {"0:0.5"});
        m_pulse = std::make_unique<Child>(
            std::vector<std::string>{(m_tmp.path() / "bin" / "brisvel-e2e-own-paplay").string(),
                                     (m_tmp.path() / "left.wav").string()},
            m_tmp.path() / "pulse.log");
        // Both play before the mixer starts, as apps already playing do (a PulseAudio client that starts
        // right beside the mixer's start is another matter).
        ASSERT_TRUE(waitUntil(
            [] {
                return !streamNodesOf("brisvel-e2e-own-native").empty() &&
                       std::ranges::any_of(
                           lines(runCommand({"pactl", "list", "short", "sink-inputs"}).value_or("")),
                           [](const std::string &line) { return !line.empty(); });
            },
            5s));
        runFor(1s);
        startMixer();
        m_mixer->setVolume(kNativeVolume, m_nativeKey);
        m_mixer->setVolume(kPulseVolume, m_pulseKey);
        ASSERT_TRUE(runUntil([&] { return tapped(m_nativeKey) && tapped(m_pulseKey); }, 10s))
            << m_mixer->lastError().toStdString();
        runFor(500ms);
    }

    // Watches the desktop's view for a while (the event loop runs meanwhile): every wrong default seen.
    std::vector<std::string> watchView(std::chrono::milliseconds length, bool holdExpected = false)
    {
        std::vector<std::string> sightings;
        const auto end = std::chrono::steady_clock::now() + length;
        do {
            const DesktopView view = desktopView();
            for (const auto &s : view.wrongDefaults(holdExpected)) {
                sightings.push_back(s);
            }
            for (const auto &s : view.wronglyListed()) {
                sightings.push_back(s);
            }
            runFor(100ms);
        } while (std::chrono::steady_clock::now() < end);
        return sightings;
    }

    QString m_nativeKey;
    QString m_pulseKey;
    std::unique_ptr<Child> m_native;
    std::unique_ptr<Child> m_pulse;
    std::unique_ptr<Child> m_latePulse;
    std::string m_nullModule; // unloaded with the session
    bool m_outputsDestroyed = false;
};

} // namespace

TEST_F(OwnNodesOnPipeWire, OurNodesAreADefaultOnlyWhileNoOtherSinkExistsAndThenTheHoldSink)
{
    ASSERT_NO_FATAL_FAILURE(startTappedApps());
    struct Case {
        const char *what;
        std::function<void()> act;
        const char *defaultSink; // what pactl and wpctl name once the case settled ("": the hold sink)
        int pulseStreams;        // streams of the PulseAudio app playing
    };
    const Case cases[] = {
        {"with the real outputs",
         [&] {
             // A second stream of the tapped PulseAudio app goes straight into its tap: it must still be
             // created (pipewire-pulse answers a new stream once it is linked to a sink).
             m_latePulse = std::make_unique<Child>(
                 std::vector<std::string>{(m_tmp.path() / "bin" / "brisvel-e2e-own-paplay").string(),
                                          (m_tmp.path() / "left.wav").string()},
                 m_tmp.path() / "late-pulse.log");
         },
         "test-out", 2},
        {"no real output at all", [&] { destroyTestOutputs(); }, "", 2},
        {"a PulseAudio output appears",
         [&] {
             auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=e2e-desk",
                                       "sink_properties=session.suspend-timeout-seconds=0"});
             ASSERT_TRUE(module.has_value());
             m_nullModule = module->substr(0, module->find_last_not_of(" \n") + 1);
         },
         "e2e-desk", 2},
        {"the real outputs are back", [] { restoreTestOutputs(); }, "test-out", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.act());
        const bool holdExpected = *c.defaultSink == '\0';
        // The session manager and pipewire-pulse settle within a few cycles; watched for 3 s from the event.
        const auto sightings = watchView(3s, holdExpected);
        EXPECT_TRUE(sightings.empty())
            << sightings.size() << " wrong defaults or listings, the first: " << sightings.front();
        const DesktopView view = desktopView();
        view.print(c.what);
        EXPECT_TRUE(view.wrongDefaults(holdExpected).empty());
        EXPECT_TRUE(view.wronglyListed().empty()) << view.wronglyListed().front();
        EXPECT_LE(view.oursListed(), 2U); // the hold sink and its monitor
        if (!holdExpected) {
            EXPECT_EQ(view.pulseSink, c.defaultSink);
            EXPECT_EQ(view.pulseSource, std::string(c.defaultSink) + ".monitor");
            EXPECT_EQ(view.wpctlDefaults.size(), 1U);
            EXPECT_EQ(view.wpctlDefaults.empty() ? "" : view.wpctlDefaults.front(), c.defaultSink);
            const auto rec = record(std::string("own-") + c.defaultSink, 1500ms, c.defaultSink);
            const Judged j =
                judgeWindows(rec.samples, kRight + static_cast<float>(c.pulseStreams) * kPulseShare);
            j.print(c.what);
            EXPECT_GE(j.windows, 50U);
            EXPECT_EQ(j.louder, 0U);
            EXPECT_EQ(j.atVolume, j.windows);
        } else {
            EXPECT_TRUE(view.pulseSink.starts_with("brisvel.hold.")) << view.pulseSink;
            EXPECT_TRUE(view.pulseSource.starts_with("brisvel.hold.")) << view.pulseSource;
        }
    }
    EXPECT_TRUE(tapped(m_nativeKey));
    EXPECT_TRUE(tapped(m_pulseKey));
    // The second PulseAudio stream went into its tap through the hold sink, not by the fallback that lets it
    // play on the default output for a moment.
    for (const auto &line : hardwareLog()) {
        EXPECT_EQ(line.find("PulseAudio stream"), std::string::npos) << line;
    }
}

// A default that an earlier run left naming one of our nodes ("default.configured.audio.sink" and
// ".source" in the "default" metadata, as the session manager restores them from its state at its start) is
// removed when the backend connects, and the session manager's default is a real output again.
TEST_F(OwnNodesOnPipeWire, ADefaultLeftNamingOurNodeIsPutBackAtStart)
{
    m_hardware.reset();
    for (const auto &[key, name] :
         {std::pair{"default.configured.audio.sink", "brisvel.hold.1.1"},
          std::pair{"default.configured.audio.source", "brisvel.tap.earlier-run"}}) {
        ASSERT_TRUE(runCommand({"pw-metadata", "-n", "default", "0", key,
                                std::string(R"({ "name": ")") + name + R"(" })", "Spa:String:JSON"})
                        .has_value());
    }
    const auto configuredOurs = [] {
        return std::ranges::any_of(defaultMetadata(), [](const MetadataEntry &e) {
            return e.key.starts_with("default.configured.") && e.value.find("brisvel.") != std::string::npos;
        });
    };
    ASSERT_TRUE(waitUntil(configuredOurs, 2s));

    std::vector<std::string> log;
    hal::PipeWireHardwareOptions options;
    options.log = [&log](const std::string &message) { log.push_back(message); };
    m_hardware = std::make_unique<hal::PipeWireHardware>(options);
    EXPECT_TRUE(waitUntil([&] { return !configuredOurs(); }, 2s));
    const auto sightings = watchView(1s);
    EXPECT_TRUE(sightings.empty()) << sightings.front();
    const DesktopView view = desktopView();
    view.print("after the start");
    EXPECT_EQ(view.pulseSink, "test-out");
    EXPECT_EQ(view.pulseSource, "test-out.monitor");
    EXPECT_TRUE(std::ranges::any_of(log, [](const std::string &line) {
        return line.find("left by an earlier run: it named our node brisvel.hold.1.1") != std::string::npos;
    }));
}
