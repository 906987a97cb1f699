// Other applications lowered during a call, on the private session: a player at 100 % (a constant on the
// left channel) and a call app whose stream plays with the Communication role (a constant on the right
// channel while "someone talks": three words of 1 s with pauses of 1 s, then the stream ends). The default
// output is recorded from before the call to after the player is back, and judged over the whole recording:
// per frame (no step larger than the gain ramp allows) and in windows of 20 ms (the player's level before,
// during, in the pauses and after the call; the call's own level).
#include "MixerHarness.h"
#include "OutputTimeline.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr float kLevel = 0.5F;          // both constants
constexpr float kHeard = 0.05F;         // a sample of the call
constexpr float kTolerance = 0.01F;     // of a level, absolute
constexpr float kRampPerFrame = 0.001F; // the render callback's gain ramp
constexpr double kWordSeconds = 1.0;
constexpr double kPauseSeconds = 1.0;
constexpr int kWords = 3;
const std::string kPlayer = "brisvel-e2e-lower-player";
const std::string kCaller = "brisvel-e2e-lower-call";

// What one recording showed.
struct Findings {
    std::size_t windows = 0;
    float playerBefore = 0.0F; // the player's quietest window before the call was heard
    float playerLowest = 1.0F; // its quietest window anywhere
    float playerAfter = 0.0F;  // its quietest window of the last 0.5 s
    std::size_t loweredWindows = 0;
    std::size_t loweredRuns = 0;    // stretches of lowered windows: more than one is pumping
    double dropMs = -1;             // first frame below full to first frame at the lowered level
    double riseMs = -1;             // the same upwards
    double callToDropMs = -1;       // first sound of the call to the start of the drop
    double lastSoundToRiseMs = -1;  // last sound of the call to the start of the rise
    float largestStep = 0.0F;       // of the player's samples from one frame to the next
    float callQuietestHeard = 1.0F; // the call's quietest sample while it is heard
    std::size_t callHeardWindows = 0;
    std::int64_t lastCallAt = -1; // monotonic ns, on the recording's time line

    void print(const char *what) const
    {
        std::cout << what << ": " << windows << " windows; player before " << playerBefore << ", lowest "
                  << playerLowest << ", lowered in " << loweredWindows << " windows (" << loweredRuns
                  << " stretches), after " << playerAfter << "; drop " << dropMs << " ms (" << callToDropMs
                  << " ms after the call's first sound), rise " << riseMs << " ms (" << lastSoundToRiseMs
                  << " ms after its last sound); largest step " << largestStep << " per frame; call heard in "
                  << callHeardWindows << " windows, quietest heard sample " << callQuietestHeard << "\n";
    }
};

Findings judge(const TimedOutput &out, const JudgedSpan &span, float lowered)
{
    Findings f;
    f.windows = span.windows();
    std::vector<float> player(f.windows, 0.0F);
    std::vector<float> call(f.windows, 0.0F);
    const float full = kLevel;
    std::int64_t firstCall = -1;
    std::int64_t lastCall = -1;
    std::int64_t dropStart = -1;
    std::int64_t dropEnd = -1;
    std::int64_t riseStart = -1;
    std::int64_t riseEnd = -1;
    std::int64_t previousTime = 0;
    float previous = 0.0F;
    for (std::size_t frame = 0; frame < out.frames(); ++frame) {
        const std::int64_t t = out.timeOf(frame);
        if (t < span.begin || t > span.end) {
            continue;
        }
        const float p = std::fabs(out.at(frame, 0));
        const float c = std::fabs(out.at(frame, 1));
        const auto w = span.windowOf(t);
        player[w] = std::max(player[w], p);
        call[w] = std::max(call[w], c);
        if (c > kHeard) {
            firstCall = firstCall < 0 ? t : firstCall;
            lastCall = t;
            f.callQuietestHeard = std::min(f.callQuietestHeard, c);
        }
        // Consecutive frames only: a buffer the recorder missed is no step of the gain.
        if (frame > 0 && t - previousTime < 2 * kFrameNs && t > span.begin) {
            f.largestStep = std::max(f.largestStep, std::fabs(p - previous));
        }
        if (dropStart < 0 && p < full - kTolerance) {
            dropStart = t;
        }
        if (dropStart >= 0 && dropEnd < 0 && p <= lowered + kTolerance) {
            dropEnd = t;
        }
        if (dropEnd >= 0 && riseStart < 0 && p > lowered + kTolerance) {
            riseStart = t;
        }
        if (riseStart >= 0 && riseEnd < 0 && p >= full - kTolerance) {
            riseEnd = t;
        }
        previous = p;
        previousTime = t;
    }
    const auto ms = [](std::int64_t from, std::int64_t to) {
        return from < 0 || to < 0 ? -1.0 : static_cast<double>(to - from) / 1e6;
    };
    f.dropMs = ms(dropStart, dropEnd);
    f.riseMs = ms(riseStart, riseEnd);
    f.callToDropMs = ms(firstCall, dropStart);
    f.lastSoundToRiseMs = ms(lastCall, riseStart);
    f.lastCallAt = lastCall;
    const std::size_t firstCallWindow = firstCall < 0 ? f.windows : span.windowOf(firstCall);
    bool wasLow = false;
    for (std::size_t w = 0; w < f.windows; ++w) {
        if (w < firstCallWindow) {
            f.playerBefore = w == 0 ? player[w] : std::min(f.playerBefore, player[w]);
        }
        f.playerLowest = std::min(f.playerLowest, player[w]);
        f.callHeardWindows += call[w] > kHeard ? 1 : 0;
        // With nothing to lower to (lowering off), no window counts as lowered.
        const bool low = lowered < full - 2 * kTolerance && player[w] <= lowered + kTolerance;
        f.loweredWindows += low ? 1 : 0;
        f.loweredRuns += low && !wasLow ? 1 : 0;
        wasLow = low;
    }
    const auto tail = static_cast<std::size_t>(500'000'000 / kWindowNs);
    f.playerAfter = 1.0F;
    for (std::size_t w = f.windows > tail ? f.windows - tail : 0; w < f.windows; ++w) {
        f.playerAfter = std::min(f.playerAfter, player[w]);
    }
    return f;
}

class CallLowering : public MixerEndToEnd {
protected:
    void SetUp() override
    {
        MixerEndToEnd::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_playerKey = install(kPlayer, "Lowering Player");
        m_callKey = install(kCaller, "Lowering Call");
        writeStereo(
            m_tmp.path() / "player.wav", framesOf(120), [](std::size_t) { return kLevel; },
            [](std::size_t) { return 0.0F; });
        const std::size_t wordFrames = framesOf(kWordSeconds);
        const std::size_t cycle = wordFrames + framesOf(kPauseSeconds);
        writeStereo(
            m_tmp.path() / "call.wav", cycle * (kWords - 1) + wordFrames, [](std::size_t) { return 0.0F; },
            [=](std::size_t frame) { return frame % cycle < wordFrames ? kLevel : 0.0F; });
    }

    QString m_playerKey;
    QString m_callKey;
};

} // namespace

TEST_F(CallLowering, OtherAppsDropToTheAmountDuringACallWithoutPumpingAndComeBackAfterIt)
{
    struct Case {
        const char *what;
        bool enabled;
        DuckingAmount amount;
    };
    const Case cases[] = {
        {"off", false, DuckingAmount::lowerBy80},
        {"lower by 50%", true, DuckingAmount::lowerBy50},
        {"lower by 80%", true, DuckingAmount::lowerBy80},
        {"mute", true, DuckingAmount::mute},
    };
    const auto player = play(kPlayer, m_tmp.path() / "player.wav");
    ASSERT_TRUE(waitUntil([] { return !streamNodesOf(kPlayer).empty(); }, 3s));
    startMixer();
    ASSERT_TRUE(runUntil([&] { return tapped(m_playerKey); }, 5s)) << m_mixer->lastError().toStdString();
    const auto callShownLowered = [this] {
        const auto &entries = m_mixer->entries();
        return std::any_of(entries.cbegin(), entries.cend(),
                           [this](const AppVolumeEntry &e) { return e.id == m_callKey && e.isLowered; });
    };
    int recording = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_mixer->setCallLoweringAmount(c.amount);
        m_mixer->setLowerDuringCalls(c.enabled);
        runFor(300ms);
        int callChanges = 0;
        const QObject counting; // the connection goes with it
        std::int64_t callEndedAt = -1;
        QObject::connect(m_mixer.get(), &AudioMixer::callGoingOnChanged, &counting,
                         [&callChanges, &callEndedAt, this] {
                             ++callChanges;
                             callEndedAt = m_mixer->callGoingOn() ? callEndedAt : monotonicNow();
                         });
        std::int64_t callerGoneAt = -1;
        bool callLowered = false;
        OutputRecorder recorder(m_tmp.path() / ("rec-" + std::to_string(++recording)), {"test-out"});
        ASSERT_TRUE(recorder.start());
        runFor(500ms);
        const std::int64_t from = monotonicNow();
        {
            const auto caller = playTones(kCaller, {"--playback", "--media-role", "Communication",
                                                    (m_tmp.path() / "call.wav").string()});
            ASSERT_TRUE(runUntil(
                [&] {
                    callLowered = callLowered || callShownLowered();
                    const bool gone = !caller->running();
                    callerGoneAt = gone ? monotonicNow() : callerGoneAt;
                    return gone;
                },
                15s));
        }
        ASSERT_TRUE(runUntil([&] { return !m_mixer->callGoingOn(); }, 5s));
        runFor(1000ms);
        const auto outputs = recorder.stop();
        ASSERT_EQ(outputs.size(), 1U);
        const auto span = judgedSpan(outputs, from - 300'000'000);
        ASSERT_TRUE(span.has_value());
        const float share = c.enabled ? remainingShare(c.amount) : 1.0F;
        const float lowered = kLevel * share;
        const Findings f = judge(outputs.front(), *span, lowered);
        f.print(c.what);
        // On PipeWire 1.2 and later the call's process can be gone before its last sound is heard.
        std::cout << c.what << ": the caller's process was gone " << (callerGoneAt - f.lastCallAt) / 1e6
                  << " ms after the call's last sound, the mixer ended the call "
                  << (callEndedAt - f.lastCallAt) / 1e6 << " ms after it\n";

        EXPECT_EQ(callChanges, 2) << "the call was followed: it started and ended once";
        EXPECT_FALSE(callLowered) << "the call app itself is never lowered";
        EXPECT_GE(f.callQuietestHeard, kLevel - kTolerance) << "the call is heard at its own volume";
        EXPECT_GE(f.callHeardWindows, static_cast<std::size_t>(kWords * kWordSeconds * 1e9 / kWindowNs) - 3);
        EXPECT_GE(f.playerBefore, kLevel - kTolerance);
        EXPECT_GE(f.playerAfter, kLevel - kTolerance) << "the player came back";
        // The ramp moves the gain by at most 0.001 per frame: the player's samples by 0.0005.
        EXPECT_LE(f.largestStep, kLevel * kRampPerFrame * 1.01F);
        if (!c.enabled) {
            EXPECT_GE(f.playerLowest, kLevel - kTolerance) << "off: nothing changes";
            continue;
        }
        EXPECT_LE(f.playerLowest, lowered + kTolerance);
        // Down and up each within the ramp's time (the level steps over at 0.0005 per frame)...
        const double rampMs = (kLevel - lowered) / (kLevel * kRampPerFrame) / 48.0;
        EXPECT_GE(f.dropMs, 0.0);
        EXPECT_LE(f.dropMs, rampMs + 1.0);
        EXPECT_GE(f.riseMs, 0.0);
        EXPECT_LE(f.riseMs, rampMs + 1.0);
        // ...lowered through the pauses between words: one stretch of lowered windows, no rise in between...
        EXPECT_EQ(f.loweredRuns, 1U);
        EXPECT_GE(f.loweredWindows,
                  static_cast<std::size_t>((kWords * kWordSeconds + (kWords - 1) * kPauseSeconds) * 1e9 /
                                           kWindowNs));
        // ...and back no sooner than two seconds after the call's last sound.
        EXPECT_GE(f.lastSoundToRiseMs, 2000.0);
    }
    EXPECT_FLOAT_EQ(m_mixer->volumeFor(m_playerKey), 1.0F) << "the stored volume never changed";
    EXPECT_FALSE(m_mixer->savedVolumes().contains(m_playerKey));
    m_defaults->flush();
    QFile file(QString::fromStdString((m_tmp.path() / "defaults.json").string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_FALSE(stored.value(QStringLiteral("perAppVolumes")).toObject().contains(m_playerKey));
}

// Which apps count as a call on the real session, beside the player with lowering at 80 %: a PulseAudio
// client with the role "phone" (pipewire-pulse reports it as Communication) does; the two usual shapes of
// an app that both records and plays without that role do not: a voice recorder playing back what it has
// (capture + playback, role Music), a game with voice chat (capture + playback with the role Game).
TEST_F(CallLowering, APhoneRoleIsACallAndAppsThatRecordAndPlayWithoutItAreNot)
{
    struct Case {
        const char *what;
        std::string binary;
        std::filesystem::path source; // the player copied (pw-cat when empty)
        std::vector<std::vector<std::string>> processes;
        bool records;
        bool isCall;
    };
    const auto tone = (m_tmp.path() / "player.wav").string();
    const auto recorded = [this](const char *name) { return (m_tmp.path() / name).string(); };
    const Case cases[] = {
        {"a PulseAudio client with the role phone",
         "brisvel-e2e-lower-phone",
         "/usr/bin/paplay",
         {{"--property=media.role=phone", tone}},
         false,
         true},
        {"a voice recorder playing back",
         "brisvel-e2e-lower-recorder",
         {},
         {{"--record", recorded("memo.wav")}, {"--playback", tone}},
         true,
         false},
        {"a game with voice chat",
         "brisvel-e2e-lower-game",
         {},
         {{"--record", recorded("chat.wav")}, {"--playback", "--media-role", "Game", tone}},
         true,
         false},
    };
    const auto player = play(kPlayer, m_tmp.path() / "player.wav");
    ASSERT_TRUE(waitUntil([] { return !streamNodesOf(kPlayer).empty(); }, 3s));
    startMixer();
    m_mixer->setCallLoweringAmount(DuckingAmount::lowerBy80);
    m_mixer->setLowerDuringCalls(true);
    ASSERT_TRUE(runUntil([&] { return tapped(m_playerKey); }, 5s)) << m_mixer->lastError().toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = install(c.binary, c.what, c.source);
        int callStarts = 0;
        const QObject counting; // the connection goes with it
        QObject::connect(m_mixer.get(), &AudioMixer::callGoingOnChanged, &counting,
                         [&callStarts, this] { callStarts += m_mixer->callGoingOn() ? 1 : 0; });
        bool playerLowered = false;
        {
            std::vector<std::unique_ptr<Child>> children;
            for (const auto &arguments : c.processes) {
                children.push_back(playTones(c.binary, arguments));
            }
            ASSERT_TRUE(runUntil(
                [&] {
                    return tapped(key) &&
                           (!c.records || !streamNodesOf(c.binary, "Stream/Input/Audio").empty());
                },
                5s));
            // Long enough for the meter to hear the app and for a call to lower the player.
            ASSERT_TRUE(runUntil(
                            [&] {
                                playerLowered = playerLowered || m_mixer->loweredKeys().contains(m_playerKey);
                                return playerLowered;
                            },
                            1500ms) == c.isCall);
        }
        std::cout << c.what << ": " << callStarts << " call(s) started; the player was "
                  << (playerLowered ? "lowered" : "not lowered") << "\n";
        EXPECT_EQ(callStarts, c.isCall ? 1 : 0);
        EXPECT_EQ(playerLowered, c.isCall);
        ASSERT_TRUE(runUntil([&] { return !m_mixer->callGoingOn(); }, 5s));
    }
}
