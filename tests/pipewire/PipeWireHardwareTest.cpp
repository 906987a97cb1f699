// PipeWireHardware against the private session: what it reports of real players and outputs, and a tap
// driven through the hardware interface, heard on test-out.
#include "AudioFiles.h"
#include "HardwareHarness.h"
#include "SessionTools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace pwtest;
using namespace std::chrono_literals;

namespace {

constexpr double kToneA = 440.0;
constexpr double kToneB = 1000.0;

class PipeWireHardwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(useSession()) << "BRISVEL_PW_SESSION_DIR is not set";
        m_toneA = installPlayer(m_tmp.path(), "brisvel-hw-tone-a", "Tone A");
        m_toneB = installPlayer(m_tmp.path(), "brisvel-hw-tone-b", "Tone B");
        writeSine(m_tmp.path() / "a.wav", 30.0, kToneA, 0.5);
        writeSine(m_tmp.path() / "b.wav", 30.0, kToneB, 0.4);
        hal::PipeWireHardwareOptions options;
        options.mainQueue = m_queue.queue();
        options.resolveAppId = [this](std::int32_t pid) -> std::optional<std::string> {
            if (m_playerA && pid == m_playerA->pid()) {
                return "org.brisvel.test.brisvel-hw-tone-a";
            }
            return std::nullopt;
        };
        m_hw = std::make_unique<hal::PipeWireHardware>(options);
        ASSERT_TRUE(m_hw->isConnected());
    }

    void startPlayers()
    {
        m_playerA = startPlayer(m_toneA, m_tmp.path() / "a.wav", m_tmp.path() / "a.log");
        m_playerB = startPlayer(m_toneB, m_tmp.path() / "b.wav", m_tmp.path() / "b.log");
        ASSERT_TRUE(pumpUntil(
            m_queue,
            [&] {
                return !processObjectsOfPid(*m_hw, m_playerA->pid()).empty() &&
                       !processObjectsOfPid(*m_hw, m_playerB->pid()).empty();
            },
            3s));
    }

    // Records test-out for a while and returns the part after the recorder settled.
    Recording record(const std::string &name, std::chrono::milliseconds length = 700ms)
    {
        const auto file = m_tmp.path() / (name + ".wav");
        auto recorder = startRecorder(file, m_tmp.path() / (name + ".log"));
        std::this_thread::sleep_for(length);
        m_queue.pump();
        recorder->stop(SIGINT);
        auto rec = readWav(file);
        EXPECT_TRUE(rec.has_value()) << name;
        return rec.value_or(Recording{});
    }

    static double amplitude(const Recording &rec, double frequency)
    {
        // The last 0.2 s: a whole number of periods of both tones.
        const std::size_t window = framesOf(0.2);
        if (rec.frames() < window) {
            return -1.0;
        }
        return toneAmplitude(rec, frequency, rec.frames() - window, window);
    }

    TempDir m_tmp;
    PumpedQueue m_queue;
    std::filesystem::path m_toneA;
    std::filesystem::path m_toneB;
    std::unique_ptr<Child> m_playerA;
    std::unique_ptr<Child> m_playerB;
    std::unique_ptr<hal::PipeWireHardware> m_hw;
};

} // namespace

TEST_F(PipeWireHardwareTest, ReportsPlayersWithTheirPidAndTheDefaultOutput)
{
    int processListEvents = 0;
    hal::ListenerToken token = 0;
    ASSERT_EQ(m_hw->addPropertyListener(
                  hal::kAudioObjectSystemObject, {hal::kAudioHardwarePropertyProcessObjectList},
                  [&](auto) { ++processListEvents; }, token),
              hal::noErr);
    startPlayers();
    EXPECT_GE(processListEvents, 1);

    const auto a = processObjectsOfPid(*m_hw, m_playerA->pid());
    ASSERT_EQ(a.size(), 1U);
    EXPECT_EQ(stringProperty(*m_hw, a[0], hal::kAudioProcessPropertyBundleID),
              "org.brisvel.test.brisvel-hw-tone-a");
    const auto b = processObjectsOfPid(*m_hw, m_playerB->pid());
    ASSERT_EQ(b.size(), 1U);
    EXPECT_EQ(stringProperty(*m_hw, b[0], hal::kAudioProcessPropertyBundleID), std::nullopt);

    const auto output = defaultOutput(*m_hw);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(stringProperty(*m_hw, *output, hal::kAudioObjectPropertyName), "Test Output");
    EXPECT_EQ(stringProperty(*m_hw, *output, hal::kAudioDevicePropertyDeviceUID), "test-out");

    // A player that quits takes its process object with it, and its cached bundle identifier.
    EXPECT_EQ(m_hw->cachedBundleIDCount(), 2U);
    m_playerB->stop(SIGTERM);
    EXPECT_TRUE(pumpUntil(
        m_queue, [&] { return processObjectsOfPid(*m_hw, m_playerB->pid()).empty(); }, 3s));
    EXPECT_EQ(m_hw->cachedBundleIDCount(), 1U);
    EXPECT_EQ(m_hw->removePropertyListener(hal::kAudioObjectSystemObject,
                                           {hal::kAudioHardwarePropertyProcessObjectList}, token),
              hal::noErr);
}

TEST_F(PipeWireHardwareTest, TapAppliesItsGainToOneAppOnlyAndLeavesNothingBehind)
{
    startPlayers();
    auto tap = std::make_unique<GainTap>(*m_hw, processObjectsOfPid(*m_hw, m_playerA->pid()), 1.0F);

    // At 100 % the tap is transparent: nothing lost, nothing doubled.
    auto rec = record("unity");
    EXPECT_NEAR(amplitude(rec, kToneA), 0.5, 0.005);
    EXPECT_NEAR(amplitude(rec, kToneB), 0.4, 0.004);

    tap->setGain(0.4F);
    rec = record("forty");
    EXPECT_NEAR(amplitude(rec, kToneA), 0.2, 0.002);
    EXPECT_NEAR(amplitude(rec, kToneB), 0.4, 0.004);

    tap->setGain(0.0F);
    tap->takePeak();
    rec = record("muted");
    EXPECT_LT(amplitude(rec, kToneA), 1e-4); // below -80 dBFS
    EXPECT_NEAR(amplitude(rec, kToneB), 0.4, 0.004);
    EXPECT_NEAR(tap->takePeak(), 0.5F, 0.01F); // the tap still hears the app

    tap.reset();
    EXPECT_FALSE(anyBrisvelNode());
    EXPECT_FALSE(anyTapRouting());
    rec = record("released");
    EXPECT_NEAR(amplitude(rec, kToneA), 0.5, 0.005);
}

TEST_F(PipeWireHardwareTest, AMutedAppStaysSilentWhileItsTapIsReplacedByANewOne)
{
    m_playerA = startPlayer(m_toneA, m_tmp.path() / "a.wav", m_tmp.path() / "a.log");
    ASSERT_TRUE(pumpUntil(
        m_queue, [&] { return !processObjectsOfPid(*m_hw, m_playerA->pid()).empty(); }, 3s));
    const auto processes = processObjectsOfPid(*m_hw, m_playerA->pid());
    auto oldTap = std::make_unique<GainTap>(*m_hw, processes, 0.0F);
    std::this_thread::sleep_for(300ms);
    const auto file = m_tmp.path() / "rebuild.wav";
    auto recorder = startRecorder(file, m_tmp.path() / "rebuild.log");
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
        // New before old, as the mixer rebuilds.
        auto newTap = std::make_unique<GainTap>(*m_hw, processes, 0.0F);
        oldTap = std::move(newTap);
        std::this_thread::sleep_for(200ms);
    }
    recorder->stop(SIGINT);
    const auto rec = readWav(file);
    ASSERT_TRUE(rec.has_value());
    ASSERT_GT(rec->frames(), framesOf(0.8));
    const auto heard = firstAbove(*rec, 1e-4F);
    EXPECT_EQ(heard, std::nullopt) << "the muted app was heard at frame " << heard.value_or(0);
}

// The app is moved into a tap only once the tap's output side is linked: a tap whose output the session
// manager never links fails, and the app plays on where it was instead of going silent.
TEST_F(PipeWireHardwareTest, AnAppIsNeverMovedIntoATapWhoseOutputIsNotLinked)
{
    startPlayers();
    const auto a = processObjectsOfPid(*m_hw, m_playerA->pid());
    ASSERT_EQ(a.size(), 1U);
    // Another application's playback stream: a node that exists, but no output can be linked into it.
    const auto names = nodeNames();
    const auto b = std::find_if(names.begin(), names.end(), [](const auto &name) {
        return name.find("brisvel-hw-tone-b") != std::string::npos;
    });
    ASSERT_NE(b, names.end());
    EXPECT_THROW(GainTap(*m_hw, a, 0.0F, *b), std::runtime_error);
    for (const auto &entry : defaultMetadata()) {
        EXPECT_NE(entry.key, "target.object") << "the app was routed: " << entry.value;
    }
    EXPECT_FALSE(anyBrisvelNode());
    // Heard, not silenced by the tap at gain 0 (a level check would only measure how busy the machine is).
    const auto rec = record("unlinked", 500ms);
    EXPECT_GT(amplitude(rec, kToneA), 0.25) << "the app went silent";
}

// A refresh learns whether a tap reaches its output from the published snapshot, not from a property read
// under the loop lock: the snapshot follows a link someone else removes, and the move that makes it again.
TEST_F(PipeWireHardwareTest, TheSnapshotSaysWhenATapsPathIsCutAndWhenItIsWholeAgain)
{
    startPlayers();
    GainTap tap(*m_hw, processObjectsOfPid(*m_hw, m_playerA->pid()), 1.0F);
    const auto reaches = [&] { return m_hw->snapshot()->reachesOutput(tap.aggregate()); };
    EXPECT_EQ(reaches(), std::optional<bool>(true));
    const auto output = defaultOutput(*m_hw);
    ASSERT_TRUE(output.has_value());
    const auto outputName = stringProperty(*m_hw, *output, hal::kAudioDevicePropertyDeviceUID);
    ASSERT_TRUE(outputName.has_value());
    const auto names = nodeNames();
    const auto filter = std::find_if(names.begin(), names.end(),
                                     [](const auto &name) { return name.starts_with("brisvel.out."); });
    ASSERT_NE(filter, names.end());
    ASSERT_TRUE(
        runCommand({"pw-link", "-d", *filter + ":output_FL", *outputName + ":playback_FL"}).has_value());
    EXPECT_TRUE(pumpUntil(
        m_queue, [&] { return reaches() == std::optional<bool>(false); }, 3s));

    // Linked again: published before the move returns.
    ASSERT_EQ(m_hw->moveAggregateDevice(tap.aggregate(), *outputName), hal::noErr);
    EXPECT_EQ(reaches(), std::optional<bool>(true));
    const hal::AudioObjectID aggregate = tap.aggregate();
    tap.invalidate();
    EXPECT_FALSE(m_hw->snapshot()->reachesOutput(aggregate).has_value());
}

TEST_F(PipeWireHardwareTest, APulseAudioClientIsKnownByItsOwnPidNotPipeWirePulses)
{
    // Through pipewire-pulse the daemon-set PID is pipewire-pulse's own; the application's is used instead.
    Child paplay({"paplay", (m_tmp.path() / "b.wav").string()}, m_tmp.path() / "paplay.log");
    EXPECT_TRUE(pumpUntil(
        m_queue, [&] { return !processObjectsOfPid(*m_hw, paplay.pid()).empty(); }, 5s));
    const auto pulse =
        runCommand({"cat", std::string(std::getenv("BRISVEL_PW_SESSION_DIR")) + "/pids/pipewire-pulse"});
    ASSERT_TRUE(pulse.has_value());
    EXPECT_TRUE(processObjectsOfPid(*m_hw, std::stoi(*pulse)).empty());
}
