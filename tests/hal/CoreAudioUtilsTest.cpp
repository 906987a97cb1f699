// The hardware queries on the simulated hardware: every failure is an absent result or an empty list;
// process names come from a fixture proc tree.
#include "CoreAudioUtils.h"
#include "ManualMainQueue.h"
#include "SimulatedHardware.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Call = hal::SimulatedHardware::Call;
using Failure = hal::SimulatedHardware::Failure;

// The order of the members matters: the proc root is read from the temporary directory, and the
// hardware needs both the root and the queue. Destruction runs the other way, so the hardware goes
// while its queue and directory still exist.
class CoreAudioUtilsTest : public testing::Test {
protected:
    QTemporaryDir m_procDir;
    std::filesystem::path m_procRoot = m_procDir.path().toStdString();
    hal::ManualMainQueue m_mainQueue;
    // The lambda is called on the spot, so the options already hold the proc root when the
    // hardware is constructed.
    hal::SimulatedHardware m_hardware{m_mainQueue.queue(), [this] {
                                          hal::SimulatedHardwareOptions options;
                                          options.procRoot = m_procRoot;
                                          return options;
                                      }()};
    hal::AudioObjectID m_speakers = m_hardware.addOutputDevice("Speakers", "speakers-uid");

    // Writes a comm file without adding a simulated process. Binary mode keeps the bytes as given,
    // zero bytes and invalid UTF-8 included.
    void writeComm(std::int32_t pid, const std::string &bytes) const
    {
        std::filesystem::create_directories(m_procRoot / std::to_string(pid));
        std::ofstream(m_procRoot / std::to_string(pid) / "comm", std::ios::binary) << bytes;
    }
};

TEST_F(CoreAudioUtilsTest, DefaultOutputDeviceIsAbsentOnFailureOrIDZero)
{
    EXPECT_EQ(CoreAudioUtils::defaultOutputDevice(m_hardware), m_speakers);

    // The query itself succeeds here but names no device, which has to read the same as a failed
    // one.
    m_hardware.setDefaultOutput(hal::kAudioObjectUnknown);
    EXPECT_EQ(CoreAudioUtils::defaultOutputDevice(m_hardware), std::nullopt);
    m_hardware.setDefaultOutput(m_speakers);

    // zeroID gives an ID of zero, while status makes the call report an error. Each switch is good
    // for one call, so the last query shows that no failure is remembered.
    m_hardware.addFailure(Call::getPropertyData, {.zeroID = true, .times = 1});
    EXPECT_EQ(CoreAudioUtils::defaultOutputDevice(m_hardware), std::nullopt);
    m_hardware.addFailure(Call::getPropertyData, {.status = -1, .times = 1});
    EXPECT_EQ(CoreAudioUtils::defaultOutputDevice(m_hardware), std::nullopt);
    EXPECT_EQ(CoreAudioUtils::defaultOutputDevice(m_hardware), m_speakers);
}

TEST_F(CoreAudioUtilsTest, StringPropertyIsAbsentWhenMissingEmptyOrFailing)
{
    const hal::AudioObjectID player = m_hardware.addProcess(10, "org.example.Player");
    const hal::AudioObjectID bare = m_hardware.addProcess(11);
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, m_speakers, hal::kAudioObjectPropertyName),
              "Speakers");
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, m_speakers, hal::kAudioDevicePropertyDeviceUID),
              "speakers-uid");
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, player, hal::kAudioProcessPropertyBundleID),
              "org.example.Player");
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, bare, hal::kAudioProcessPropertyBundleID),
              std::nullopt);

    // An empty string is a successful read, yet callers get nullopt, so they need no second check
    // for emptiness.
    m_hardware.setStringProperty(m_speakers, hal::kAudioObjectPropertyName, std::string());
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, m_speakers, hal::kAudioObjectPropertyName),
              std::nullopt);
    m_hardware.setStringProperty(m_speakers, hal::kAudioObjectPropertyName, std::string("Kitchen \u00e9"));
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, m_speakers, hal::kAudioObjectPropertyName),
              QStringLiteral("Kitchen \u00e9"));

    m_hardware.addFailure(Call::getStringProperty, {.status = -1});
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, m_speakers, hal::kAudioObjectPropertyName),
              std::nullopt);
    EXPECT_EQ(CoreAudioUtils::stringProperty(m_hardware, 9999, hal::kAudioObjectPropertyName), std::nullopt);
}

struct ListCase {
    // Becomes part of the test's name through the generator below, where GoogleTest accepts only
    // letters, digits and underscores.
    std::string name;
    std::vector<std::pair<Call, Failure>> failures;
    std::size_t expectedCount; // of the first three process objects
};

class ProcessObjectList : public CoreAudioUtilsTest, public testing::WithParamInterface<ListCase> {};

TEST_P(ProcessObjectList, KeepsTheHardwaresOrderAndShrinksWithTheBytes)
{
    // The pids are out of order, so a list sorted by pid would fail.
    const std::vector<hal::AudioObjectID> all{m_hardware.addProcess(30), m_hardware.addProcess(10),
                                              m_hardware.addProcess(20)};
    for (const auto &[call, failure] : GetParam().failures) {
        m_hardware.addFailure(call, failure);
    }
    const auto list = CoreAudioUtils::processObjectList(m_hardware);
    // A shortened list must be the front of the full one, with no gaps and no zero entries filling
    // it up.
    EXPECT_EQ(list, std::vector<hal::AudioObjectID>(all.begin(), all.begin() + GetParam().expectedCount));
}

// An ID takes 4 bytes, so three processes make 12. Only whole IDs count: 10 bytes give two, 9 give
// two and 3 give none. The list is read in two calls, one for the size and one for the data, and
// the second may return less than the first promised. The count has to follow the second, or the
// end of the list would hold IDs that were never written: 4 bytes returned leave one.
INSTANTIATE_TEST_SUITE_P(
    CoreAudioUtils, ProcessObjectList,
    testing::Values(ListCase{"AllInOrder", {}, 3},
                    ListCase{"SizeQueryFails", {{Call::getPropertyDataSize, {.status = -1}}}, 0},
                    ListCase{"SizeZero", {{Call::getPropertyDataSize, {.size = 0U}}}, 0},
                    ListCase{"SizeNotAMultipleOfFour", {{Call::getPropertyDataSize, {.size = 10U}}}, 2},
                    ListCase{"SizeBelowFour", {{Call::getPropertyDataSize, {.size = 3U}}}, 0},
                    ListCase{"ReadFails", {{Call::getPropertyData, {.status = -1}}}, 0},
                    ListCase{"ShortSecondRead", {{Call::getPropertyData, {.size = 4U}}}, 1},
                    ListCase{"SecondReadBelowFour", {{Call::getPropertyData, {.size = 3U}}}, 0},
                    ListCase{"SecondReadWithAStrayByte", {{Call::getPropertyData, {.size = 9U}}}, 2}),
    [](const testing::TestParamInfo<ListCase> &info) { return info.param.name; });

TEST_F(CoreAudioUtilsTest, ProcessObjectListIsEmptyWithoutProcesses)
{
    EXPECT_TRUE(CoreAudioUtils::processObjectList(m_hardware).empty());
}

TEST_F(CoreAudioUtilsTest, ProcessNameComesFromTheProcTree)
{
    const hal::AudioObjectID player = m_hardware.addProcess(4242, std::nullopt, "mpv");
    EXPECT_EQ(CoreAudioUtils::processName(4242, m_procRoot), QStringLiteral("mpv"));
    // Removing the process takes its entry out of the proc tree as well, so the same pid no longer
    // has a name.
    m_hardware.removeProcess(player);
    EXPECT_EQ(CoreAudioUtils::processName(4242, m_procRoot), std::nullopt) << "the process is gone";
    EXPECT_EQ(CoreAudioUtils::processName(-1, m_procRoot), std::nullopt);

    {
        // A second hardware writes into the same tree. Its process is never removed by hand, so
        // the entry for 77 can only go when the hardware is destroyed at the end of this block.
        hal::ManualMainQueue otherQueue;
        hal::SimulatedHardwareOptions options;
        options.procRoot = m_procRoot;
        hal::SimulatedHardware other(otherQueue.queue(), options);
        other.addProcess(77, std::nullopt, "vlc");
        EXPECT_EQ(CoreAudioUtils::processName(77, m_procRoot), QStringLiteral("vlc"));
    }
    EXPECT_EQ(CoreAudioUtils::processName(77, m_procRoot), std::nullopt) << "gone with the hardware";
}

TEST_F(CoreAudioUtilsTest, ProcessNameBytesAreDecodedAndCut)
{
    // One newline at the end is dropped and inner ones stay, each invalid byte becomes U+FFFD, the
    // text ends at the first zero byte, and 1024 characters are the most kept of the long name. A
    // name with nothing left is absent. Strings with a zero byte pass their length, since the
    // constructor would otherwise stop there. The literal with invalid bytes is split because the
    // b of byte would be read as another hex digit.
    const std::vector<std::pair<std::string, std::optional<QString>>> cases{
        {"firefox\n", QStringLiteral("firefox")},
        {"no newline", QStringLiteral("no newline")},
        {"two\nlines\n", QStringLiteral("two\nlines")},
        {"caf\xc3\xa9\n", QStringLiteral("caf\u00e9")},
        {"bad\xff\xfe"
         "byte\n",
         QStringLiteral("bad\ufffd\ufffdbyte")},
        {std::string("cut\0here\n", 9), QStringLiteral("cut")},
        {"\n", std::nullopt},
        {"", std::nullopt},
        {std::string("\0x", 2), std::nullopt},
        {std::string(2000, 'a'), QString(1024, QLatin1Char('a'))},
    };
    // Each case has a pid of its own, counted from 100, so the number in the failure message is
    // the index in the table.
    std::int32_t pid = 100;
    for (const auto &[bytes, expected] : cases) {
        writeComm(pid, bytes);
        EXPECT_EQ(CoreAudioUtils::processName(pid, m_procRoot), expected) << "case " << pid - 100;
        ++pid;
    }
}

TEST(CoreAudioUtilsProc, ProcessNameReadsTheRealProcByDefault)
{
    // Reading the line with getline drops the newline, as processName does, so the two can be
    // compared directly. No root is passed below, which leaves the default in use.
    std::ifstream comm("/proc/self/comm");
    std::string own;
    std::getline(comm, own);
    const auto name = CoreAudioUtils::processName(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->toStdString(), own);
}

} // namespace
