// The harness itself: the private session plays a named player's tone onto test-out, and the recorder
// hears it at the amplitude it was written with.
#include "AudioFiles.h"
#include "SessionTools.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pwtest;
using namespace std::chrono_literals;

TEST(PipeWireSession, PlayerReachesTheRecordedDefaultOutput)
{
    ASSERT_TRUE(useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
    TempDir tmp;
    const auto exe = installPlayer(tmp.path(), "brisvel-smoke-tone", "Smoke Tone");
    writeSine(tmp.path() / "tone.wav", 3.0, 440.0, 0.5);

    auto recorder = startRecorder(tmp.path() / "rec.wav", tmp.path() / "rec.log");
    std::this_thread::sleep_for(300ms);
    auto player = startPlayer(exe, tmp.path() / "tone.wav", tmp.path() / "player.log");
    ASSERT_TRUE(waitUntil([] { return !streamNodesOf("brisvel-smoke-tone").empty(); }, 3s));
    std::this_thread::sleep_for(1500ms);
    recorder->stop(SIGINT);

    const auto rec = readWav(tmp.path() / "rec.wav");
    ASSERT_TRUE(rec.has_value());
    ASSERT_EQ(rec->channels, 2U);
    const auto start = firstAbove(*rec, 0.01F);
    ASSERT_TRUE(start.has_value()) << "nothing reached test-out";
    // 0.5 s of steady tone, well after the start.
    EXPECT_NEAR(toneAmplitude(*rec, 440.0, *start + framesOf(0.2), framesOf(0.5)), 0.5, 0.005);
}
