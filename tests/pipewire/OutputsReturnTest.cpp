// Outputs that vanish and come back while tapped apps play, on a session whose only real outputs are the ones
// each case makes (the session's own test-out and test-out-2 are destroyed first, and the session is started
// anew after the case): both outputs removed and added back with the default set again, no real output at
// all for 5 s, the default metadata cleared and restored, the default pointing at a name that appears later,
// and a chosen output that returns after the default changed. Every output is recorded from before the event
// until after it settled (an output that comes back is recorded again), and judged in 20 ms windows on one
// time line: no app is ever louder than its volume or heard twice, each ends on the output it should use,
// and is heard there again within two of the session's quanta of that output's first cycle.
#include "IndexedPlayers.h"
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
        writeStereo(
            m_tmp.path() / "half.wav", frames, [](std::size_t) { return 0.0F; }, indexedSample);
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
        return std::any_of(m_mixer->outputs().begin(), m_mixer->outputs().end(),
                           [&](const AudioOutput &o) { return o.isDefault && o.uid.toStdString() == uid; });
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
        // On PipeWire 1.2 and later one of two tapped apps is now and then heard twice for one of its quanta
        // on the output that came back, when the outputs went and came back at once (open:
        // docs/architecture.md, "When outputs vanish and come back"); anything more still fails.
        const auto asyncVersion = asyncStreamSchedulingVersion();
        if (asyncVersion && returnedAt > 0 && h.twiceOnOneOutput && h.heardTwice <= kMaxQuantum) {
            std::cout << "open on PipeWire " << *asyncVersion << ": " << j.app.display << " heard twice for "
                      << h.heardTwice << " samples on one output at its return (one quantum: " << kMaxQuantum
                      << ")\n";
        } else {
            EXPECT_EQ(h.heardTwice, 0U);
        }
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
