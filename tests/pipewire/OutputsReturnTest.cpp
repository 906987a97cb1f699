// Outputs that vanish and come back while tapped apps play, on a session whose only real outputs are the ones
// each case makes (the session's own test-out and test-out-2 are destroyed first, and the session is started
// anew after the case): both outputs removed and added back with the default set again, no real output at
// all for 5 s, the default metadata cleared and restored, the default pointing at a name that appears later,
// and a chosen output that returns after the default changed. Every output is recorded from before the event
// until after it settled (an output that comes back is recorded again), and judged in 20 ms windows on one
// time line: no app is ever louder than its volume or heard twice, each ends on the output it should use,
// and is heard there again within two of the session's quanta of that output's first cycle.
#include "LogCapture.h"
#include "MixerHarness.h"
#include "OutputTimeline.h"
#include "ProcessTap.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <thread>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

// The largest quantum of the session (pw-cat asks for more and is clamped to it).
constexpr std::int64_t kMaxQuantum = 2048;

// Each app plays on one channel of its own a signal whose every sample names its own frame:
// 0.25 + (frame + 1) / 2^24, exact in float32 and still exact at half gain.
constexpr double kIndexScale = 16777216.0; // 2^24
constexpr std::size_t kIndexFrames = std::size_t{1} << 21;
constexpr float kIndexPeak = 0.375F;

float indexedSample(std::size_t frame)
{
    return static_cast<float>(0.25 + static_cast<double>(frame % kIndexFrames + 1) / kIndexScale);
}

// The frame a sample played at `gain` (1 or 0.5) names, when it is one.
std::optional<std::size_t> indexedFrame(float x, double gain)
{
    const double v = static_cast<double>(x) / gain;
    const double k = std::round((v - 0.25) * kIndexScale);
    if (k < 1.0 || k > static_cast<double>(kIndexFrames) || 0.25 + k / kIndexScale != v) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(k) - 1;
}

// The two apps: one at 100 % on the left channel, one at 50 % on the right.
struct App {
    const char *binary;
    const char *display;
    int channel;
    float volume;
};
constexpr App kFull{"brisvel-e2e-ret-full", "Full Player", 0, 1.0F};
constexpr App kHalf{"brisvel-e2e-ret-half", "Half Player", 1, 0.5F};

// A time in ns as frames, to the nearest frame.
std::int64_t framesIn(std::int64_t ns)
{
    return std::llround(static_cast<double>(ns) * 48000.0 / 1e9);
}

// What the recordings show of one app.
struct Heard {
    std::size_t windows = 0;
    float peak = 0.0F;
    std::size_t loudWindows = 0; // louder than its volume (2 % over)
    std::size_t heardTwice = 0;  // samples that reached an output more than once
    std::size_t frames = 0;      // samples heard
    std::string where;           // the output it was heard on last
    std::int64_t late = -1;      // ns from the output's first cycle after it came back to the app (-1: never)
    std::int64_t longestSilence = 0;    // ns, in the span judged for silences
    std::vector<std::int64_t> silences; // frames, every silence of a millisecond or more there

    void print(const char *app) const
    {
        std::cout << "  " << app << ": " << windows << " windows, peak " << peak << " (" << loudWindows
                  << " too loud), " << heardTwice << " of " << frames << " samples heard twice, last on "
                  << where << ", heard again " << (late < 0 ? -1 : framesIn(late))
                  << " frames after the output's first cycle, longest silence " << framesIn(longestSilence)
                  << " frames; silences:";
        for (const auto s : silences) {
            std::cout << " " << s;
        }
        std::cout << "\n";
    }
};

// The first buffer of an output at or after `from` (ns), if any: its first cycle after it came back.
std::optional<std::int64_t> firstCycleAfter(const TimedOutput &out, std::int64_t from)
{
    for (const auto &[time, first] : out.buffers) {
        if (time >= from) {
            return time;
        }
    }
    return std::nullopt;
}

// Judges one app over every output: from the first recorded moment to the last (five windows off each end,
// where a capture stream's buffers may be empty). Silences count from `silencesFrom` (ns) on; `returnedAt`
// is the first cycle of the output that came back (0: none did).
Heard judge(const std::vector<TimedOutput> &outputs, const App &app, std::int64_t silencesFrom,
            std::int64_t returnedAt)
{
    Heard h;
    std::int64_t begin = std::numeric_limits<std::int64_t>::max();
    std::int64_t end = 0;
    for (const auto &out : outputs) {
        if (out.frames() > 0) {
            begin = std::min(begin, out.timeOf(0));
            end = std::max(end, out.timeOf(out.frames() - 1));
        }
    }
    begin += 5 * kWindowNs;
    end -= 5 * kWindowNs;
    if (end <= begin) {
        return h;
    }
    const JudgedSpan span{begin, end};
    h.windows = span.windows();
    std::vector<float> byWindow(h.windows, 0.0F);
    std::vector<std::uint8_t> seen(kIndexFrames, 0);
    HeardStretches heard;
    std::int64_t lastHeard = 0;
    const double gain = app.volume;
    const float present = 0.2F * app.volume; // its samples lie in (0.25, 0.375] times its volume
    const float bound = 1.02F * kIndexPeak * app.volume;
    for (const auto &out : outputs) {
        constexpr std::int64_t kNone = -1;
        std::int64_t stretchStart = kNone;
        std::int64_t previous = 0;
        for (std::size_t frame = 0; frame < out.frames(); ++frame) {
            const std::int64_t t = out.timeOf(frame);
            const float x = out.at(frame, app.channel);
            const bool isPresent = std::fabs(x) > present;
            // A gap in the output's time line (it was gone) ends a stretch as well.
            if (stretchStart != kNone && (!isPresent || t - previous > 2 * kWindowNs)) {
                heard.emplace_back(stretchStart, previous + kFrameNs);
                stretchStart = kNone;
            }
            if (isPresent && stretchStart == kNone) {
                stretchStart = t;
            }
            previous = t;
            if (t < begin || t > end) {
                continue;
            }
            if (isPresent && t >= lastHeard) {
                lastHeard = t;
                h.where = out.sink;
            }
            const auto w = span.windowOf(t);
            byWindow[w] = std::max(byWindow[w], std::fabs(x));
            if (const auto index = indexedFrame(x, gain); isPresent && index) {
                ++h.frames;
                if (seen[*index]++ > 0) {
                    ++h.heardTwice;
                }
            }
        }
        if (stretchStart != kNone) {
            heard.emplace_back(stretchStart, previous + kFrameNs);
        }
    }
    for (const float peak : byWindow) {
        h.peak = std::max(h.peak, peak);
        h.loudWindows += peak > bound ? 1 : 0;
    }
    std::sort(heard.begin(), heard.end());
    if (returnedAt > 0) {
        for (const auto &[start, stop] : heard) {
            if (stop > returnedAt) {
                h.late = std::max<std::int64_t>(0, start - returnedAt);
                break;
            }
        }
    }
    const JudgedSpan silenceSpan{std::max(begin, silencesFrom), end};
    if (silenceSpan.end > silenceSpan.begin) {
        const Silences silences = silencesBetween(heard, silenceSpan, 1'000'000);
        for (const std::int64_t s : silences.each) {
            h.silences.push_back(std::llround(static_cast<double>(s) * 48000.0 / 1e9));
        }
        h.longestSilence = silences.longest;
    }
    return h;
}

// A node's global id by its node.name, from pw-dump.
std::optional<unsigned> nodeIdNamed(const std::string &name)
{
    const auto out = runCommand({"pw-dump"});
    if (!out) {
        return std::nullopt;
    }
    for (const auto &v : QJsonDocument::fromJson(QByteArray::fromStdString(*out)).array()) {
        const auto o = v.toObject();
        if (o.value("type").toString() == "PipeWire:Interface:Node" &&
            o["info"].toObject()["props"].toObject()["node.name"].toString().toStdString() == name) {
            return static_cast<unsigned>(o.value("id").toInteger());
        }
    }
    return std::nullopt;
}

bool hasNode(const std::string &name)
{
    const auto names = nodeNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

const std::string kDesk = "brisvel-e2e-desk";
const std::string kUsb = "brisvel-e2e-usb";
const std::string kHdmi = "brisvel-e2e-hdmi";
const std::string kLater = "brisvel-e2e-later";

class OutputsReturn;

// One case: the outputs there before, the default among them, an output chosen for the app at 50 % (if
// any), the events, the outputs to record, where each app must end, and the output that comes back (whose
// first cycle the apps are heard again after; empty: the outputs never all went, and every silence is
// bounded instead).
struct Case {
    const char *name;
    std::vector<std::string> before;
    std::string defaultOutput;
    std::string halfChosen;
    std::function<void(OutputsReturn &)> events;
    std::vector<std::string> recorded;
    std::string fullEndsOn;
    std::string halfEndsOn;
    std::string returning;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class OutputsReturn : public MixerEndToEnd, public ::testing::WithParamInterface<Case> {
public:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_fullKey = install(kFull.binary, kFull.display);
        m_halfKey = install(kHalf.binary, kHalf.display);
        const std::size_t frames = framesOf(40);
        writeStereo(m_tmp.path() / "full.wav", frames, indexedSample, [](std::size_t) { return 0.0F; });
        writeStereo(m_tmp.path() / "half.wav", frames, [](std::size_t) { return 0.0F; }, indexedSample);
    }

    void TearDown() override
    {
        MixerEndToEnd::TearDown();
        m_full.reset();
        m_half.reset();
        for (const auto &[name, module] : m_modules) {
            runCommand({"pactl", "unload-module", module});
        }
        if (m_testOutputsGone) {
            // test-out and test-out-2 are the session's own: the next test gets a whole new session.
            runCommand({BRISVEL_PW_SESSION_SCRIPT, "stop"});
            runCommand({BRISVEL_PW_SESSION_SCRIPT, "start"});
        }
    }

    // A null output through pipewire-pulse, as a dock or a USB hub's device would come.
    void load(const std::string &name)
    {
        const auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                                        "sink_properties=session.suspend-timeout-seconds=0"});
        ASSERT_TRUE(module.has_value()) << name;
        std::string id = *module;
        while (!id.empty() && id.back() == '\n') {
            id.pop_back();
        }
        m_modules[name] = id;
    }
    void unload(const std::string &name)
    {
        ASSERT_TRUE(m_modules.contains(name)) << name;
        EXPECT_TRUE(runCommand({"pactl", "unload-module", m_modules[name]}).has_value()) << name;
        m_modules.erase(name);
    }
    // The user's choice of default output, as pactl (an output that is there) or the desktop's settings
    // (wpctl, pavucontrol: also a name no output has yet) make it.
    static void setDefault(const std::string &name)
    {
        EXPECT_TRUE(runCommand({"pactl", "set-default-sink", name}).has_value()) << name;
    }
    static void setDefaultName(const std::string &name) { EXPECT_TRUE(setDefaultSink(name)) << name; }
    // The moment the output that comes back is asked for: its first cycle is looked for from here on.
    void markReturn() { m_returnAsked = monotonicNow(); }
    // Runs the mixer's event loop meanwhile.
    // On the events' thread.
    static void wait(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
    // Whether both apps were tapped a moment ago (read on the events' thread).
    [[nodiscard]] bool wereBothTapped() const { return m_bothTapped; }
    [[nodiscard]] bool mixerDefaultIs(const std::string &uid) const
    {
        return std::any_of(m_mixer->outputs().begin(), m_mixer->outputs().end(), [&](const AudioOutput &o) {
            return o.isDefault && o.uid.toStdString() == uid;
        });
    }
    [[nodiscard]] bool bothTapped() const { return tapped(m_fullKey) && tapped(m_halfKey); }

protected:
    // Only the case's outputs are real outputs: the session's own go.
    void destroyTestOutputs()
    {
        m_testOutputsGone = true;
        for (const char *name : {"test-out", "test-out-2"}) {
            const auto id = nodeIdNamed(name);
            ASSERT_TRUE(id.has_value()) << name;
            ASSERT_TRUE(runCommand({"pw-cli", "destroy", std::to_string(*id)}).has_value()) << name;
        }
        ASSERT_TRUE(waitUntil([] { return !hasNode("test-out") && !hasNode("test-out-2"); }, 3s));
    }

    void startTapped(const Case &c)
    {
        m_full = play(kFull.binary, m_tmp.path() / "full.wav");
        m_half = play(kHalf.binary, m_tmp.path() / "half.wav");
        ASSERT_TRUE(waitUntil(
            [] { return !streamNodesOf(kFull.binary).empty() && !streamNodesOf(kHalf.binary).empty(); }, 3s));
        startMixer();
        m_mixer->setVolume(kFull.volume, m_fullKey);
        m_mixer->setVolume(kHalf.volume, m_halfKey);
        if (!c.halfChosen.empty()) {
            ASSERT_TRUE(m_mixer->setOutput(QString::fromStdString(c.halfChosen), m_halfKey));
        }
        ASSERT_TRUE(runUntil([&] { return bothTapped() && mixerDefaultIs(c.defaultOutput); }, 5s))
            << m_mixer->lastError().toStdString();
        runFor(700ms); // the taps are where they should be, the gain ramps are done
    }

    QString m_fullKey;
    QString m_halfKey;
    std::unique_ptr<Child> m_full;
    std::unique_ptr<Child> m_half;
    std::map<std::string, std::string> m_modules; // output -> module
    bool m_testOutputsGone = false;
    std::atomic<std::int64_t> m_returnAsked = 0;
    std::atomic<bool> m_bothTapped = false;
};

} // namespace

TEST_P(OutputsReturn, EveryAppPlaysAgainAtItsVolumeWithinTwoQuantaOfItsOutput)
{
    const Case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(destroyTestOutputs());
    for (const auto &name : c.before) {
        ASSERT_NO_FATAL_FAILURE(load(name));
    }
    ASSERT_TRUE(waitUntil([&] { return std::all_of(c.before.begin(), c.before.end(), hasNode); }, 3s));
    setDefault(c.defaultOutput);
    ASSERT_NO_FATAL_FAILURE(startTapped(c));
    const bool busy = machineOverloaded();

    OutputRecorder recorder(m_tmp.path() / "rec", c.recorded);
    ASSERT_TRUE(recorder.start());
    runFor(300ms);
    // The events come from other processes, as a dock's or a sound server's would: on a thread of their own,
    // while the mixer's event loop runs on.
    std::atomic<bool> done = false;
    std::thread events([&] {
        c.events(*this);
        done = true;
    });
    while (!done) {
        runFor(5ms);
        m_bothTapped = bothTapped();
    }
    events.join();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return mixerDefaultIs(c.fullEndsOn); }, 5s))
        << "the mixer's default output is not " << c.fullEndsOn;
    runFor(1500ms);
    const auto outputs = recorder.stop();

    std::int64_t returnedAt = 0;
    if (!c.returning.empty()) {
        const auto out = std::find_if(outputs.begin(), outputs.end(),
                                      [&](const TimedOutput &o) { return o.sink == c.returning; });
        ASSERT_NE(out, outputs.end());
        const auto first = firstCycleAfter(*out, m_returnAsked);
        ASSERT_TRUE(first.has_value()) << c.returning << " was not recorded after it came back";
        returnedAt = *first;
    }
    std::cout << c.name << ":\n";
    struct Judged {
        const App &app;
        const std::string &endsOn;
        std::int64_t silencesFrom;
    };
    // An app that ends on the output that came back is judged for silences from that output's first cycle
    // on (before, it had nowhere to play, or its output was destroyed under it); any other app over the
    // whole time, as at a switch of the default.
    const auto silencesFrom = [&](const std::string &endsOn) {
        return endsOn == c.returning ? returnedAt : 0;
    };
    const Judged judged[] = {
        {kFull, c.fullEndsOn, silencesFrom(c.fullEndsOn)},
        {kHalf, c.halfEndsOn, silencesFrom(c.halfEndsOn)},
    };
    for (const Judged &j : judged) {
        SCOPED_TRACE(j.app.display);
        const Heard h = judge(outputs, j.app, j.silencesFrom, returnedAt);
        h.print(j.app.display);
        EXPECT_GT(h.frames, 0U);
        EXPECT_EQ(h.loudWindows, 0U) << "louder than its volume, up to " << h.peak;
        EXPECT_EQ(h.heardTwice, 0U);
        EXPECT_EQ(h.where, j.endsOn);
        if (busy) {
            std::cout << "the machine was too busy to judge silences\n";
            continue;
        }
        if (returnedAt > 0 && j.endsOn == c.returning) {
            EXPECT_GE(h.late, 0) << "never heard after " << c.returning << " came back";
            EXPECT_LE(framesIn(h.late), 2 * kMaxQuantum)
                << "heard too late after " << c.returning << " came back";
        }
        // An app still heard when the output came (or that had an output throughout) was switched there,
        // make-before-break: on PipeWire 1.2 and later the second app of a switch is still open
        // (docs/architecture.md, "When outputs vanish and come back").
        const bool switched = returnedAt == 0 || h.late == 0 || j.endsOn != c.returning;
        if (const auto version = asyncStreamSchedulingVersion(); switched && version) {
            std::cout << "open on PipeWire " << *version << ": " << j.app.display << " silent for "
                      << framesIn(h.longestSilence) << " frames at a switch (two quanta: " << 2 * kMaxQuantum
                      << ")\n";
        } else {
            EXPECT_LE(framesIn(h.longestSilence), 2 * kMaxQuantum);
        }
    }
    EXPECT_TRUE(mixerDefaultIs(c.fullEndsOn));
    EXPECT_TRUE(bothTapped());
    EXPECT_TRUE(m_mixer->lastError().isNull()) << m_mixer->lastError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    OutputsReturn, OutputsReturn,
    testing::Values(
        Case{"both outputs removed and added back, the default set again",
             {kDesk, kUsb},
             kDesk,
             "",
             [](OutputsReturn &t) {
                 t.unload(kDesk);
                 t.unload(kUsb);
                 OutputsReturn::wait(300ms);
                 t.markReturn();
                 t.load(kDesk);
                 t.load(kUsb);
                 OutputsReturn::setDefault(kDesk);
             },
             {kDesk, kUsb},
             kDesk,
             kDesk,
             kDesk},
        Case{"both outputs removed and added back at once (a sound server restarting its devices)",
             {kDesk, kUsb},
             kDesk,
             "",
             [](OutputsReturn &t) {
                 t.unload(kDesk);
                 t.unload(kUsb);
                 t.markReturn();
                 t.load(kDesk);
                 t.load(kUsb);
                 OutputsReturn::setDefault(kDesk);
             },
             {kDesk, kUsb},
             kDesk,
             kDesk,
             kDesk},
        Case{"no real output at all for 5 s, then one appears",
             {kDesk},
             kDesk,
             "",
             [](OutputsReturn &t) {
                 t.unload(kDesk);
                 OutputsReturn::wait(5000ms);
                 // The taps waited: the apps are still on them, and nothing is reported.
                 EXPECT_TRUE(t.wereBothTapped());
                 t.markReturn();
                 t.load(kUsb);
             },
             {kDesk, kUsb},
             kUsb,
             kUsb,
             kUsb},
        Case{"the default metadata cleared and restored",
             {kDesk, kUsb},
             kDesk,
             "",
             [](OutputsReturn &) {
                 for (const char *key : {"default.audio.sink", "default.configured.audio.sink"}) {
                     EXPECT_TRUE(runCommand({"pw-metadata", "-n", "default", "-d", "0", key}).has_value());
                 }
                 OutputsReturn::wait(1000ms);
                 OutputsReturn::setDefault(kDesk);
             },
             {kDesk, kUsb},
             kDesk,
             kDesk,
             ""},
        Case{"the default pointing at a name that appears later",
             {kDesk},
             kDesk,
             "",
             [](OutputsReturn &t) {
                 OutputsReturn::setDefaultName(kLater); // not there: the session manager keeps the desk
                 OutputsReturn::wait(1000ms);
                 t.markReturn();
                 t.load(kLater);
             },
             {kDesk, kLater},
             kLater,
             kLater,
             kLater},
        Case{"the default pointing at a name that appears later, while no output is there",
             {kDesk},
             kDesk,
             "",
             [](OutputsReturn &t) {
                 t.unload(kDesk);
                 OutputsReturn::setDefaultName(kLater);
                 OutputsReturn::wait(1000ms);
                 t.markReturn();
                 t.load(kLater);
             },
             {kDesk, kLater},
             kLater,
             kLater,
             kLater},
        Case{"a chosen output that returns after the default changed",
             {kDesk, kUsb, kHdmi},
             kDesk,
             kUsb,
             [](OutputsReturn &t) {
                 t.unload(kUsb); // the app at 50 % plays on the default meanwhile
                 OutputsReturn::wait(1000ms);
                 OutputsReturn::setDefault(kHdmi);
                 OutputsReturn::wait(1000ms);
                 t.markReturn();
                 t.load(kUsb);
             },
             {kDesk, kUsb, kHdmi},
             kHdmi,
             kUsb,
             kUsb}),
    [](const testing::TestParamInfo<Case> &info) {
        std::string name;
        bool upper = true;
        for (const char *p = info.param.name; *p != '\0'; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p)) != 0) {
                name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
                upper = false;
            } else {
                upper = true;
            }
        }
        return name;
    });

namespace {

// An app that Brisvel believes audible but that reaches no output: its tap's path is cut by someone else.
class TapPath : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_halfKey = install(kHalf.binary, kHalf.display);
        writeStereo(m_tmp.path() / "half.wav", framesOf(40), [](std::size_t) { return 0.0F; }, indexedSample);
    }
    void TearDown() override
    {
        m_breaker.reset();
        MixerEndToEnd::TearDown();
        m_half.reset();
        if (!m_module.empty()) {
            runCommand({"pactl", "unload-module", m_module});
        }
        setDefaultSink("test-out");
    }

    void startTapped(const std::string &output = {})
    {
        m_half = play(kHalf.binary, m_tmp.path() / "half.wav");
        ASSERT_TRUE(waitUntil([] { return !streamNodesOf(kHalf.binary).empty(); }, 3s));
        startMixer();
        m_mixer->setVolume(kHalf.volume, m_halfKey);
        if (!output.empty()) {
            ASSERT_TRUE(m_mixer->setOutput(QString::fromStdString(output), m_halfKey));
        }
        ASSERT_TRUE(runUntil(
            [&] {
                const ProcessTap *tap = m_mixer->tapFor(m_halfKey);
                return tap != nullptr && tap->reachesOutput() && levelOf(m_halfKey) > 0.01F;
            },
            5s))
            << m_mixer->lastError().toStdString();
        runFor(700ms);
    }
    [[nodiscard]] int logged(const LogCapture &log, const std::string &message) const
    {
        return log.count(QStringLiteral("com.zelgrove.Brisvel.AudioMixer"), QString::fromStdString(message));
    }
    // The node name of the one tap's filter.
    static std::string filterName()
    {
        for (const auto &name : nodeNames()) {
            if (name.starts_with("brisvel.out.")) {
                return name;
            }
        }
        return {};
    }

    QString m_halfKey;
    std::unique_ptr<Child> m_half;
    std::unique_ptr<Child> m_breaker;
    std::string m_module;
};

} // namespace

TEST_F(TapPath, ALinkOfAPlayingAppThatSomeoneRemovesIsMadeAgain)
{
    ASSERT_NO_FATAL_FAILURE(startTapped());
    LogCapture log;
    const hal::AudioObjectID tap = m_mixer->tapFor(m_halfKey)->tapID();
    const std::string filter = filterName();
    ASSERT_FALSE(filter.empty());
    OutputRecorder recorder(m_tmp.path() / "rec", {"test-out"});
    ASSERT_TRUE(recorder.start());
    runFor(300ms);
    for (const char *channel : {"FL", "FR"}) {
        ASSERT_TRUE(runCommand({"pw-link", "-d", filter + ":output_" + channel,
                                std::string("test-out:playback_") + channel})
                        .has_value());
    }
    EXPECT_TRUE(runUntil([&] { return m_mixer->tapFor(m_halfKey)->reachesOutput(); }, 4s));
    runFor(1000ms);
    const Heard h = judge(recorder.stop(), kHalf, 0, 0);
    std::cout << "a link of the tap removed:\n";
    h.print(kHalf.display);
    EXPECT_EQ(h.loudWindows, 0U);
    EXPECT_EQ(h.heardTwice, 0U);
    EXPECT_EQ(h.where, "test-out");
    EXPECT_GT(h.frames, 0U);
    // Heard again at the next refresh (every 2 s) at the latest.
    EXPECT_LE(h.longestSilence, 2'300'000'000);
    EXPECT_EQ(m_mixer->tapFor(m_halfKey)->tapID(), tap); // linked again, not rebuilt
    EXPECT_EQ(logged(log, "Half Player plays but its tap reaches no output; linking it again"), 1);
    EXPECT_EQ(logged(log, "The tap of Half Player reaches its output again"), 1);
    EXPECT_TRUE(m_mixer->lastError().isNull()) << m_mixer->lastError().toStdString();
}

TEST_F(TapPath, AnAppWhoseTapCanNeverReachItsOutputIsShownAsAnErrorUntilItCanAgain)
{
    const std::string sink = "brisvel-e2e-unreachable";
    const auto module = runCommand({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                    "sink_properties=session.suspend-timeout-seconds=0"});
    ASSERT_TRUE(module.has_value());
    m_module = module->substr(0, module->find('\n'));
    ASSERT_TRUE(waitUntil([&] { return hasNode(sink); }, 3s));
    ASSERT_NO_FATAL_FAILURE(startTapped(sink));
    LogCapture log;

    // From now on every link from a tap into that output is destroyed as soon as it appears.
    const auto breakerLog = m_tmp.path() / "breaker.log";
    m_breaker =
        std::make_unique<Child>(std::vector<std::string>{BRISVEL_LINK_BREAKER_PATH, sink}, breakerLog);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto text = runCommand({"cat", breakerLog.string()});
            return text && text->find("breaking") != std::string::npos;
        },
        3s));
    OutputRecorder recorder(m_tmp.path() / "rec", {"test-out"});
    ASSERT_TRUE(recorder.start());
    const QString text = QStringLiteral("Half Player plays but reaches no output.");
    EXPECT_TRUE(runUntil([&] { return m_mixer->lastError() == text; }, 15s))
        << m_mixer->lastError().toStdString();
    EXPECT_TRUE(tapped(m_halfKey)); // still held on its tap: never heard anywhere at full level
    runFor(2500ms);
    EXPECT_EQ(m_mixer->lastError(), text);
    EXPECT_EQ(logged(log, "Half Player plays but its tap reaches no output; linking it again"), 1);
    EXPECT_EQ(logged(log, "Half Player plays but reaches no output; tried again in 8 s"), 1);
    const Heard elsewhere = judge(recorder.stop(), kHalf, 0, 0);
    std::cout << "while its output cannot be reached:\n";
    elsewhere.print(kHalf.display);
    EXPECT_EQ(elsewhere.frames, 0U) << "heard on the default output instead";

    // The links can be made again: after the pause the app reaches its output, and the error goes.
    m_breaker.reset();
    EXPECT_TRUE(runUntil([&] { return m_mixer->lastError().isNull(); }, 15s))
        << m_mixer->lastError().toStdString();
    EXPECT_TRUE(m_mixer->tapFor(m_halfKey) != nullptr && m_mixer->tapFor(m_halfKey)->reachesOutput());
    if (HasFailure()) {
        for (const LogLine &line : log.lines()) {
            std::cout << "  log: " << line.category.toStdString() << ": " << line.message.toStdString()
                      << "\n";
        }
    }
}
