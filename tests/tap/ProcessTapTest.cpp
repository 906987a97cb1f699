// The process tap's life on the simulated hardware: creation order and descriptions, failures that leave
// nothing behind, reverse teardown, the drain before the level reset, and the log lines.
#include "ProcessTap.h"
#include "AllocationHook.h"
#include "BuildConfig.h"
#include "LogCapture.h"
#include "ManualMainQueue.h"
#include "SimulatedHardware.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <string>
#include <vector>

namespace {

using Call = hal::SimulatedHardware::Call;
using Failure = hal::SimulatedHardware::Failure;

// Has to equal the category the tap logs under, or the lookups in the captured log find nothing.
const QString category = QStringLiteral(BRISVEL_APP_ID ".ProcessTap");

// Simulated hardware with one output, which is thereby the default, and one process to tap. The
// order of the members matters: the queue exists before the hardware that is built on it, and the
// devices are registered in hardware that is already there. GoogleTest makes a new fixture for
// each test, so calls, objects and log lines start afresh.
class ProcessTapTest : public testing::Test {
protected:
    hal::ManualMainQueue m_mainQueue;
    hal::SimulatedHardware m_hardware{m_mainQueue.queue()};
    hal::AudioObjectID m_speakers = m_hardware.addOutputDevice("Speakers", "speakers-uid");
    hal::AudioObjectID m_process = m_hardware.addProcess(4242, "org.example.Player");
    LogCapture m_log;

    // Reduces the recorded calls to their kinds, so that a test can compare the order without the
    // arguments. It covers what was recorded since the last clearCalls.
    [[nodiscard]] std::vector<Call> callSequence() const
    {
        std::vector<Call> sequence;
        for (const auto &record : m_hardware.calls()) {
            sequence.push_back(record.call);
        }
        return sequence;
    }
};

bool isCanonicalUUIDv4(const std::string &text)
{
    // The fixed 4 is the UUID's version, and 8, 9, A or B its variant. The anchors reject
    // surrounding text, and lower-case digits do not match either.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

TEST_F(ProcessTapTest, CreatesTapThenAggregateThenIOProcAndStartsIt)
{
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 0.5F);

    EXPECT_EQ(callSequence(),
              (std::vector<Call>{Call::makeIOQueue, Call::createProcessTap, Call::getPropertyData,
                                 Call::getStringProperty, Call::getStringProperty,
                                 Call::createAggregateDevice, Call::createIOProcID, Call::deviceStart}));
    // The indices follow the sequence above: 2 asks for the default output, 3 for that output's
    // UID and 4 for the tap's own output. A call added before them shifts all three.
    EXPECT_EQ(m_hardware.calls()[2].selector, hal::kAudioHardwarePropertyDefaultOutputDevice);
    EXPECT_EQ(m_hardware.calls()[3].object, m_speakers);
    EXPECT_EQ(m_hardware.calls()[3].selector, hal::kAudioDevicePropertyDeviceUID);
    // Nothing was chosen for the app: the tap is asked for an output its streams chose themselves.
    EXPECT_EQ(m_hardware.calls()[4].object, tap.tapID());
    EXPECT_EQ(m_hardware.calls()[4].selector, hal::kAudioTapPropertyOwnOutputUID);
    EXPECT_NE(tap.tapID(), 0U);
    EXPECT_EQ(m_hardware.aggregateOfTap(tap.tapID()), tap.aggregateID());
    EXPECT_TRUE(m_hardware.isRunning(tap.tapID()));
    // The IO queue is made first, so it heads the history.
    EXPECT_EQ(m_hardware.objectHistory().front().name, std::string(BRISVEL_APP_ID) + ".tap-io");
    EXPECT_EQ(m_log.messages(category),
              (std::vector<QString>{"Private tap active for Foo (1 process object(s))"}));
    EXPECT_EQ(m_log.lines().back().type, QtInfoMsg);

    // Audio runs: the tapped audio comes out at the gain, the level follows the input.
    const auto output = m_hardware.runIOCycle(tap.tapID(), std::vector<float>(2048, 0.8F));
    ASSERT_TRUE(output.has_value());
    // 0.8 at a gain of 0.5 gives 0.4. Even the first cycle plays at that gain, because the current
    // gain starts at the initial value and has nothing to ramp from.
    EXPECT_FLOAT_EQ(output->back(), 0.4F);
    // The level starts at 0 and one cycle brings it to 0.8 * 0.42 = 0.336. If the gain counted as
    // well, it would be 0.168.
    EXPECT_FLOAT_EQ(tap.level(), 0.8F * 0.42F);
}

TEST_F(ProcessTapTest, LogsTheNumberOfProcessObjects)
{
    // A second process with the same app identifier but another pid. Both objects go into one tap
    // and keep the order they were passed in.
    const hal::AudioObjectID helper = m_hardware.addProcess(4243, "org.example.Player");
    ProcessTap tap(m_hardware, {m_process, helper}, QStringLiteral("Foo"), 1.0F);
    EXPECT_EQ(m_log.count(category, "Private tap active for Foo (2 process object(s))"), 1);
    EXPECT_EQ(tap.processObjectIDs(), (std::vector<hal::AudioObjectID>{m_process, helper}));
}

TEST_F(ProcessTapTest, DescribesAPrivateMutedTapAndItsAggregateDevice)
{
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo Player"), 1.0F);
    const auto description = m_hardware.tapDescription(tap.tapID());
    const auto aggregate = m_hardware.aggregateDescription(tap.aggregateID());
    // Both descriptions are optional and are dereferenced below, so the test must stop here if
    // either is absent.
    ASSERT_TRUE(description && aggregate);

    EXPECT_EQ(description->processes, std::vector<hal::AudioObjectID>{m_process});
    EXPECT_EQ(description->name, "Brisvel \u2014 Foo Player");
    EXPECT_TRUE(description->isPrivate);
    EXPECT_EQ(description->muteBehavior, 2);
    EXPECT_TRUE(isCanonicalUUIDv4(description->uuid)) << description->uuid;

    EXPECT_EQ(aggregate->name, description->name);
    EXPECT_TRUE(isCanonicalUUIDv4(aggregate->uid)) << aggregate->uid;
    // The aggregate's own UID and the tap's UUID are separate identifiers; the tap is listed
    // inside the aggregate by the latter.
    EXPECT_NE(aggregate->uid, description->uuid);
    EXPECT_EQ(aggregate->master, "speakers-uid");
    EXPECT_TRUE(aggregate->isPrivate);
    EXPECT_FALSE(aggregate->stacked);
    EXPECT_TRUE(aggregate->tapAutoStart);
    ASSERT_EQ(aggregate->subdevices.size(), 1U);
    EXPECT_EQ(aggregate->subdevices[0].uid, "speakers-uid");
    ASSERT_EQ(aggregate->taps.size(), 1U);
    EXPECT_EQ(aggregate->taps[0].uid, description->uuid);
    EXPECT_TRUE(aggregate->taps[0].drift);

    // A second tap on the same process, under the same name and while the first still lives, must
    // get a UUID of its own.
    ProcessTap second(m_hardware, {m_process}, QStringLiteral("Foo Player"), 1.0F);
    EXPECT_NE(m_hardware.tapDescription(second.tapID())->uuid, description->uuid);
}

TEST_F(ProcessTapTest, InvalidateTearsDownInReverseOnceThenDrainsAndResetsTheLevel)
{
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F);
    // Both ids are kept because invalidate sets the tap's own copies to 0, and the checks below
    // still need them.
    const hal::AudioObjectID tapID = tap.tapID();
    const hal::AudioObjectID aggregateID = tap.aggregateID();
    m_hardware.runIOCycle(tapID, std::vector<float>(1024, 0.9F));
    ASSERT_GT(tap.level(), 0.0F);
    m_hardware.clearCalls();

    // The second call must add neither a hardware call nor a log line; the exact sequence and the
    // count of 1 below would show it.
    tap.invalidate();
    tap.invalidate();

    // The device stops before its IO proc goes, and the aggregate goes before the tap it contains.
    // The drain comes last, when no new cycle can be queued.
    EXPECT_EQ(callSequence(),
              (std::vector<Call>{Call::deviceStop, Call::destroyIOProcID, Call::destroyAggregateDevice,
                                 Call::destroyProcessTap, Call::drainIOQueue}));
    EXPECT_EQ(m_hardware.calls()[2].object, aggregateID);
    EXPECT_EQ(m_hardware.calls()[3].object, tapID);
    EXPECT_EQ(tap.level(), 0.0F);
    EXPECT_EQ(tap.tapID(), 0U);
    EXPECT_EQ(tap.aggregateID(), 0U);
    EXPECT_TRUE(tap.isInvalidated());
    EXPECT_EQ(m_log.count(category, "Private tap stopped for Foo"), 1);
    // The old id no longer names a running tap, so the hardware runs no cycle and returns no
    // output.
    EXPECT_FALSE(m_hardware.runIOCycle(tapID, std::vector<float>(8, 0.5F)).has_value());
    // Only the tap's own queue is left, until the tap goes.
    ASSERT_EQ(m_hardware.liveObjects().size(), 1U);
    EXPECT_EQ(m_hardware.liveObjects()[0].kind, hal::SimulatedHardware::ObjectKind::ioQueue);
}

TEST_F(ProcessTapTest, FailingStopAndDestroyCallsDoNotStopTheTeardown)
{
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Caf\u00e9"), 1.0F);
    // Three of the four stopping and destroying calls return an error. The remaining steps must
    // still follow in the same order, the ids must still become 0 and the closing log line must
    // still be written.
    for (const Call call : {Call::deviceStop, Call::destroyIOProcID, Call::destroyAggregateDevice}) {
        m_hardware.addFailure(call, {.status = -1});
    }
    m_hardware.clearCalls();
    tap.invalidate();
    EXPECT_EQ(callSequence(),
              (std::vector<Call>{Call::deviceStop, Call::destroyIOProcID, Call::destroyAggregateDevice,
                                 Call::destroyProcessTap, Call::drainIOQueue}));
    EXPECT_EQ(tap.tapID(), 0U);
    EXPECT_EQ(tap.aggregateID(), 0U);
    EXPECT_EQ(m_log.count(category, QStringLiteral("Private tap stopped for Caf\u00e9")), 1);
}

TEST_F(ProcessTapTest, ACycleStillQueuedRunsBeforeTheLevelIsReset)
{
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F);
    // Queues a cycle without running it, as if the audio side had delivered one just before the
    // teardown.
    ASSERT_TRUE(m_hardware.enqueueIOCycle(tap.tapID(), std::vector<float>(1024, 0.9F)));
    const auto cyclesBefore = m_hardware.ioCyclesRun();
    tap.invalidate();
    EXPECT_EQ(m_hardware.ioCyclesRun(), cyclesBefore + 1) << "the queued cycle ran during the drain";
    // If the level were reset before the drain, the queued cycle with its 0.9 input would raise it
    // again and leave it above 0 on a tap that has stopped.
    EXPECT_EQ(tap.level(), 0.0F) << "and the reset came after it";
}

TEST_F(ProcessTapTest, DestroyingTheTapReleasesEverything)
{
    {
        // No call to invalidate here: leaving the scope has to do the same teardown, closing log
        // line included.
        ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F);
        EXPECT_EQ(m_hardware.liveObjects().size(), 4U); // queue, tap, aggregate device, IO proc
    }
    EXPECT_TRUE(m_hardware.liveObjects().empty());
    EXPECT_EQ(m_log.count(category, "Private tap stopped for Foo"), 1);
}

TEST_F(ProcessTapTest, InitialGainIsClampedIntoBothGainCells)
{
    // The gain is held between 0 and 1: 1.7 becomes 1, -0.2 becomes 0, and 0.25 stays as it is.
    const std::vector<std::pair<float, float>> cases{{1.7F, 1.0F}, {-0.2F, 0.0F}, {0.25F, 0.25F}};
    for (const auto &[initial, expected] : cases) {
        ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), initial);
        // Both cells must start at the clamped value; if they differed, the first cycle would ramp
        // from one to the other. The expected values are exact in a float, so plain equality is
        // enough.
        EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(tap.gainState()), expected) << initial;
        EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(tap.currentGainState()), expected) << initial;
        EXPECT_EQ(tap.level(), 0.0F);
    }
}

TEST_F(ProcessTapTest, TargetGainTakesEffectAtTheNextCycleAndTheLevelIgnoresIt)
{
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F);
    tap.setTargetGain(0.0F);
    const auto first = m_hardware.runIOCycle(tap.tapID(), std::vector<float>(1024, 0.5F));
    ASSERT_TRUE(first.has_value());
    // The gain does not jump to the new target. The first sample is one small step down, 1.0 -
    // 0.001 = 0.999, so 0.5 comes out as 0.4995.
    EXPECT_FLOAT_EQ((*first)[0], 0.5F * 0.999F);
    const auto second = m_hardware.runIOCycle(tap.tapID(), std::vector<float>(1024, 0.5F));
    // By the end of the second cycle the ramp has arrived, and the output is exactly 0, not merely
    // close to it.
    EXPECT_EQ(second->back(), 0.0F);
    // The level keeps rising although the output has gone silent: one cycle at the share of 0.42
    // seen in the first test would give 0.21, and the second takes it above 0.3.
    EXPECT_GT(tap.level(), 0.3F);
}

// One hardware call that is made to fail, and the error the constructor must throw for it. The
// name becomes the end of the test's name, so it has to be unique and made of letters and digits.
struct FailureCase {
    std::string name;
    Call call;
    Failure failure;
    ProcessTapError::Case expectedCase;
    hal::OSStatus expectedStatus;
    std::string expectedText;
};

// Joins the hardware fixture with the parameter, so that each case runs on new hardware and an
// injected failure cannot reach the next one.
class ProcessTapFailure : public ProcessTapTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ProcessTapFailure, ThrowsTheCaseAndLeavesNothingBehind)
{
    const FailureCase &c = GetParam();
    // Has to be in place before the tap is built, since the constructor makes all the calls that
    // can fail here.
    m_hardware.addFailure(c.call, c.failure);
    try {
        ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F);
        FAIL() << "no error";
    } catch (const ProcessTapError &error) {
        EXPECT_EQ(error.errorCase(), c.expectedCase);
        EXPECT_EQ(error.status(), c.expectedStatus);
        EXPECT_EQ(std::string(error.what()), c.expectedText);
    }
    // A throwing constructor leaves the caller no object to invalidate, so whatever had been made
    // by then must already have been given back.
    EXPECT_TRUE(m_hardware.liveObjects().empty());
    // Exactly one line: the teardown reports itself, and the tap was never announced as active.
    EXPECT_EQ(m_log.messages(category), (std::vector<QString>{"Private tap stopped for Foo"}));
}

const std::string aggregateText = "Could not create the private audio route (-1).";

// The cases follow the order of the constructor's calls. A call may also succeed with status 0 and
// still hand out no id, which counts as a failure and puts 0 in the text. The two output queries
// drop their injected -2 and -5, because that error carries no status. The selector aims the
// failure at one property: the constructor reads two string properties, and only the device's UID
// is meant to fail.
INSTANTIATE_TEST_SUITE_P(
    ProcessTap, ProcessTapFailure,
    testing::Values(
        FailureCase{
            "TapStatus",
            Call::createProcessTap,
            {.status = -13},
            ProcessTapError::Case::tapCreationFailed,
            -13,
            "Could not hear this app (-13). Make sure PipeWire is running and Brisvel may capture app "
            "audio, then reopen it."},
        FailureCase{"TapWithoutID",
                    Call::createProcessTap,
                    {.zeroID = true},
                    ProcessTapError::Case::tapCreationFailed,
                    0,
                    "Could not hear this app (0). Make sure PipeWire is running and Brisvel may capture app "
                    "audio, then reopen it."},
        FailureCase{"DefaultOutputQuery",
                    Call::getPropertyData,
                    {.status = -2, .selector = hal::kAudioHardwarePropertyDefaultOutputDevice},
                    ProcessTapError::Case::noOutputDevice,
                    0,
                    "No default audio output is available."},
        FailureCase{"OutputUIDQuery",
                    Call::getStringProperty,
                    {.status = -5, .selector = hal::kAudioDevicePropertyDeviceUID},
                    ProcessTapError::Case::noOutputDevice,
                    0,
                    "No default audio output is available."},
        FailureCase{"AggregateStatus",
                    Call::createAggregateDevice,
                    {.status = -1},
                    ProcessTapError::Case::aggregateCreationFailed,
                    -1,
                    aggregateText},
        FailureCase{"AggregateWithoutID",
                    Call::createAggregateDevice,
                    {.zeroID = true},
                    ProcessTapError::Case::aggregateCreationFailed,
                    0,
                    "Could not create the private audio route (0)."},
        FailureCase{"IOProcStatus",
                    Call::createIOProcID,
                    {.status = 1852797029},
                    ProcessTapError::Case::ioProcCreationFailed,
                    1852797029,
                    "Could not start the private audio processor (1852797029)."},
        FailureCase{"IOProcWithoutID",
                    Call::createIOProcID,
                    {.zeroID = true},
                    ProcessTapError::Case::ioProcCreationFailed,
                    0,
                    "Could not start the private audio processor (0)."},
        FailureCase{"DeviceStart",
                    Call::deviceStart,
                    {.status = -110},
                    ProcessTapError::Case::deviceStartFailed,
                    -110,
                    "The selected output device did not start (-110)."}),
    [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// A default output whose UID cannot be read is a failure; no output at all is not (see below).
TEST_F(ProcessTapTest, ADefaultOutputWithoutAUidLeavesNothingBehind)
{
    // Two ways of having no UID: an empty text and no value at all. Both must be treated alike.
    const std::vector<std::function<void()>> withoutUid{
        [&] { m_hardware.setStringProperty(m_speakers, hal::kAudioDevicePropertyDeviceUID, std::string()); },
        [&] { m_hardware.setStringProperty(m_speakers, hal::kAudioDevicePropertyDeviceUID, std::nullopt); },
    };
    for (const auto &script : withoutUid) {
        script();
        m_hardware.clearCalls();
        // The temporary is built and thrown away inside the macro; only the constructor matters
        // here.
        EXPECT_THROW(ProcessTap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F), ProcessTapError);
        // The tap is made before the output's UID is read, so it already exists when that fails
        // and has to be destroyed. The aggregate, which needs the UID, is never attempted.
        EXPECT_EQ(m_hardware.calls(Call::createProcessTap).size(), 1U);
        EXPECT_EQ(m_hardware.calls(Call::destroyProcessTap).size(), 1U);
        EXPECT_TRUE(m_hardware.calls(Call::createAggregateDevice).empty());
        EXPECT_TRUE(m_hardware.liveObjects().empty());
        // Gives the device its UID back, so that the next round starts from a working output.
        m_hardware.setStringProperty(m_speakers, hal::kAudioDevicePropertyDeviceUID, "speakers-uid");
    }
}

// Without any output the tap still takes the app (nothing is heard) and plays nowhere until it is moved to
// the first output that appears.
TEST_F(ProcessTapTest, WithoutAnyOutputTheTapWaitsAndMovesToTheFirstOutput)
{
    // Takes away the only output, which leaves the default unknown. That differs from a default
    // output query that fails: here the query works and has nothing to name.
    m_hardware.removeOutputDevice(m_speakers);
    ASSERT_EQ(m_hardware.defaultOutput(), hal::kAudioObjectUnknown);
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 0.5F);
    EXPECT_EQ(tap.outputDevice(), hal::kAudioObjectUnknown);
    const auto description = m_hardware.aggregateDescription(tap.aggregateID());
    ASSERT_TRUE(description.has_value());
    // The aggregate is still made and started, but with no main device and no subdevices. Running
    // and reaching an output are therefore separate questions, as the checks below show.
    EXPECT_TRUE(description->master.empty());
    EXPECT_TRUE(description->subdevices.empty());
    EXPECT_TRUE(m_hardware.isRunning(tap.tapID()));
    EXPECT_FALSE(tap.reachesOutput());
    EXPECT_FALSE(tap.relinkOutput()); // nothing to link to
    const std::vector<QString> waiting{
        "Private tap active for Foo (1 process object(s)), waiting for an output"};
    EXPECT_EQ(m_log.messages(category), waiting);

    // The new device alone is not enough: the test moves the tap to it explicitly, passing both
    // its object id and its UID.
    const hal::AudioObjectID headphones = m_hardware.addOutputDevice("Headphones", "headphones-uid");
    AudioOutput output;
    output.objectID = headphones;
    output.uid = QStringLiteral("headphones-uid");
    ASSERT_TRUE(tap.moveOutput(output));
    EXPECT_EQ(tap.outputDevice(), headphones);
    // Asks the tap for its aggregate id again instead of keeping the earlier one, so the check
    // holds whether the move changes the aggregate or builds another.
    EXPECT_EQ(m_hardware.aggregateDescription(tap.aggregateID())->master, "headphones-uid");
    EXPECT_TRUE(tap.reachesOutput());
}

// The chosen output comes as the mixer listed it, and is played by its UID; one that went after it was listed
// plays on the default output, still as the chosen one (the next synchronisation moves it back).
TEST_F(ProcessTapTest, AChosenOutputPlaysByItsUIDAndOneThatWentMeanwhileOnTheDefaultOutput)
{
    const hal::AudioObjectID headphones = m_hardware.addOutputDevice("Headphones", "headphones-uid");
    // The chosen output must not be the default, otherwise the two cases could not be told apart.
    ASSERT_EQ(m_hardware.defaultOutput(), m_speakers);
    AudioOutput chosen;
    chosen.objectID = headphones;
    chosen.uid = QStringLiteral("headphones-uid");
    struct Case {
        const char *name;
        bool goneMeanwhile;
        hal::AudioObjectID plays;
        const char *uid;
        bool followsDefault;
    };
    // The order matters: the second case removes the headphones and nothing brings them back. The
    // choice passed in stays the same, so by then it carries the id and UID of a device that is
    // gone.
    const Case cases[] = {
        {"chosen and there", false, headphones, "headphones-uid", false},
        {"chosen, gone since it was listed", true, m_speakers, "speakers-uid", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.goneMeanwhile) {
            m_hardware.removeOutputDevice(headphones);
        }
        ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 0.5F, chosen);
        EXPECT_EQ(tap.outputDevice(), c.plays);
        EXPECT_EQ(tap.outputUID(), QString::fromUtf8(c.uid));
        EXPECT_EQ(tap.followsDefault(), c.followsDefault);
        const auto description = m_hardware.aggregateDescription(tap.aggregateID());
        ASSERT_TRUE(description.has_value());
        EXPECT_EQ(description->master, c.uid);
        // Stays true even where the tap fell back to the default output. So followsDefault tells
        // where the tap plays now, while masterChosen keeps that an output had been picked.
        EXPECT_TRUE(description->masterChosen);
        EXPECT_TRUE(tap.reachesOutput());
    }
}

// A path someone else cut is linked anew; one that cannot be linked stays broken and says so.
TEST_F(ProcessTapTest, ABrokenPathIsLinkedAgainWhereItCanBe)
{
    ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 0.5F);
    EXPECT_TRUE(tap.reachesOutput());
    m_hardware.breakAggregatePath(tap.aggregateID());
    EXPECT_FALSE(tap.reachesOutput());
    EXPECT_TRUE(tap.relinkOutput());
    EXPECT_TRUE(tap.reachesOutput());
    EXPECT_EQ(tap.outputDevice(), m_speakers);

    // With the second argument the cut cannot be mended: relinkOutput returns false, and the path
    // is still reported as broken afterwards.
    m_hardware.breakAggregatePath(tap.aggregateID(), true);
    EXPECT_FALSE(tap.relinkOutput());
    EXPECT_FALSE(tap.reachesOutput());
    // A failing query is a third outcome beside reached and broken. It must count as reached, or a
    // tap whose state is unknown would be linked again for nothing.
    m_hardware.addFailure(Call::getPropertyData,
                          {.status = -5, .selector = hal::kAudioAggregateDevicePropertyReachesOutput});
    EXPECT_TRUE(tap.reachesOutput()); // the hardware cannot tell: nothing to repair
    // Once invalidated the tap has no aggregate to ask about or to link, so both calls answer
    // false.
    tap.invalidate();
    EXPECT_FALSE(tap.reachesOutput());
    EXPECT_FALSE(tap.relinkOutput());
}

TEST_F(ProcessTapTest, DeviceStartFailureStopsAndDestroysTheIOProcFirst)
{
    // All the objects exist when the start fails, so this is the failure with the most to undo.
    // The device is stopped even though its start returned an error.
    m_hardware.addFailure(Call::deviceStart, {.status = -110});
    m_hardware.clearCalls();
    EXPECT_THROW(ProcessTap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F), ProcessTapError);
    const auto calls = callSequence();
    // The list begins with the calls that built the tap, up to the failed start; the last five are
    // the teardown.
    const std::vector<Call> teardown(calls.end() - 5, calls.end());
    EXPECT_EQ(teardown,
              (std::vector<Call>{Call::deviceStop, Call::destroyIOProcID, Call::destroyAggregateDevice,
                                 Call::destroyProcessTap, Call::drainIOQueue}));
}

TEST_F(ProcessTapTest, UnavailableCellsFailBeforeAnyHardwareObjectAndWithoutALogLine)
{
    // Refuses one allocation per round, from the first to the fifth. With failing at 3, the first
    // two pass and the third is refused. The fifth round throws only if the constructor asks for
    // at least five.
    for (int failing = 1; failing <= 5; ++failing) {
        // Counts from 0 again in each round. The gate refers to this variable, so it must be taken
        // away before the round ends.
        int created = 0;
        MixerAtomicsTesting::setAllocationGate([&created, failing] { return ++created != failing; });
        m_hardware.clearCalls();
        try {
            ProcessTap tap(m_hardware, {m_process}, QStringLiteral("Foo"), 1.0F);
            // Does not leave the function, unlike FAIL, so the gate is still reset below.
            ADD_FAILURE() << "no error";
        } catch (const ProcessTapError &error) {
            EXPECT_EQ(error.errorCase(), ProcessTapError::Case::atomicStateUnavailable);
            EXPECT_STREQ(error.what(),
                         "This computer does not provide the lock-free audio state required for "
                         "safe real-time mixing.");
        }
        // The gate is shared state outside the fixture: left in place, it would refer to a
        // variable that is gone and affect later tests.
        MixerAtomicsTesting::setAllocationGate({});
        // The queue is made before the cells, so it is the one call recorded, and it has to be
        // released too. No tap was attempted, which is why no line about a stopped tap follows
        // either.
        EXPECT_EQ(callSequence(), std::vector<Call>{Call::makeIOQueue}) << failing;
        EXPECT_TRUE(m_hardware.liveObjects().empty());
    }
    EXPECT_TRUE(m_log.messages(category).empty());
}

TEST(ProcessTapError, TextsOfEveryCase)
{
    using Case = ProcessTapError::Case;
    EXPECT_EQ(
        ProcessTapError::description(Case::tapCreationFailed, -1),
        "Could not hear this app (-1). Make sure PipeWire is running and Brisvel may capture app audio, then "
        "reopen it.");
    // The lowest 32-bit number, written as a difference because 2147483648 does not fit an int
    // before the minus sign is applied. It must be printed with all its digits.
    EXPECT_EQ(ProcessTapError::description(Case::aggregateCreationFailed, -2147483647 - 1),
              "Could not create the private audio route (-2147483648).");
    EXPECT_EQ(ProcessTapError::description(Case::ioProcCreationFailed, 2003332927),
              "Could not start the private audio processor (2003332927).");
    EXPECT_EQ(ProcessTapError::description(Case::deviceStartFailed, 0),
              "The selected output device did not start (0).");
    // This case and the next ignore the number passed in: their texts have no place for it.
    EXPECT_EQ(ProcessTapError::description(Case::atomicStateUnavailable, 5),
              "This computer does not provide the lock-free audio state required for safe real-time mixing.");
    EXPECT_EQ(ProcessTapError::description(Case::noOutputDevice, 5), "No default audio output is available.");

    // Passes 7 on purpose: the error must drop it and report 0.
    const ProcessTapError error(Case::noOutputDevice, 7);
    EXPECT_EQ(error.status(), 0) << "only the first four cases carry a status";
    EXPECT_EQ(error.text(), QStringLiteral("No default audio output is available."));
}

} // namespace
