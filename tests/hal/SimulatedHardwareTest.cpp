// The simulated hardware itself: the properties it serves, its failure switches, listener delivery through
// the main queue, a service restart, the object record and step-by-step IO.
#include "SimulatedHardware.h"
#include "ManualMainQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Call = hal::SimulatedHardware::Call;
using Kind = hal::SimulatedHardware::ObjectKind;

hal::PropertyAddress address(hal::PropertySelector selector)
{
    return {selector};
}

// The queue is declared before the hardware that posts to it and so outlives it. The speakers are
// the first output device added, which makes them the default output at the start of each test.
class SimulatedHardwareTest : public testing::Test {
protected:
    hal::ManualMainQueue m_mainQueue;
    hal::SimulatedHardware m_hardware{m_mainQueue.queue()};
    hal::AudioObjectID m_speakers = m_hardware.addOutputDevice("Speakers", "speakers-uid");

    // Selectors in the order of delivery, repeats included. Nothing arrives here until a test
    // pumps the main queue.
    std::vector<hal::PropertySelector> m_heard;
    // Registers a listener that adds each changed selector to m_heard. The callback holds the
    // fixture's this pointer, so it must not run once the fixture is gone. The token is needed
    // only by a test that removes the listener itself.
    hal::ListenerToken listen(hal::AudioObjectID object, hal::PropertySelector selector)
    {
        hal::ListenerToken token = 0;
        EXPECT_EQ(m_hardware.addPropertyListener(
                      object, address(selector),
                      [this](std::span<const hal::PropertyAddress> changed) {
                          for (const auto &a : changed) {
                              m_heard.push_back(a.selector);
                          }
                      },
                      token),
                  hal::noErr);
        return token;
    }

    // A started IO proc on an aggregate device over a tap of `process`, as a tap would make it.
    struct Route {
        // Owned by the route, while the IO proc only gets a reference to it. Dropping the route
        // therefore ends the queue, and the IO proc has to be destroyed before that.
        std::unique_ptr<hal::IOQueue> queue;
        hal::AudioObjectID tap = 0;
        hal::AudioObjectID device = 0;
        hal::IOProcID proc = 0;
    };
    // Builds in order of dependence: the queue, the tap, the aggregate device that names the tap
    // by its uuid, the IO proc on that device, and the start. A failed expectation does not leave
    // the function, so a route with IDs of 0 can come back; the test is then already marked as
    // failed.
    Route makeRoute(hal::AudioObjectID process, hal::IOBlock block)
    {
        Route route;
        route.queue = m_hardware.makeIOQueue("test.tap-io");
        hal::TapDescription tap{
            {process}, "0E2A3C4B-0000-4000-8000-000000000001", "Brisvel \u2014 T", true, 2};
        EXPECT_EQ(m_hardware.createProcessTap(tap, route.tap), hal::noErr);
        hal::AggregateDeviceDescription aggregate;
        aggregate.name = tap.name;
        aggregate.uid = "0E2A3C4B-0000-4000-8000-000000000002";
        // Must be the UID of a device that exists, or creation is refused; the fixture has added
        // this one.
        aggregate.master = "speakers-uid";
        aggregate.subdevices = {{"speakers-uid"}};
        aggregate.taps = {{tap.uuid, true}};
        EXPECT_EQ(m_hardware.createAggregateDevice(aggregate, route.device), hal::noErr);
        EXPECT_EQ(
            m_hardware.createIOProcIDWithBlock(route.device, *route.queue, std::move(block), route.proc),
            hal::noErr);
        EXPECT_EQ(m_hardware.deviceStart(route.device, route.proc), hal::noErr);
        return route;
    }
};

TEST_F(SimulatedHardwareTest, ServesTheScriptedWorld)
{
    const hal::AudioObjectID a = m_hardware.addProcess(501, "org.example.A");
    // Without a bundle ID and with a negative pid, to show that a missing string is reported as
    // missing and that the pid is read as a signed number.
    const hal::AudioObjectID b = m_hardware.addProcess(-7);

    std::uint32_t size = 0;
    ASSERT_EQ(m_hardware.getPropertyDataSize(hal::kAudioObjectSystemObject,
                                             address(hal::kAudioHardwarePropertyProcessObjectList), size),
              hal::noErr);
    // Two process objects at 4 bytes each.
    EXPECT_EQ(size, 8U);
    std::vector<hal::AudioObjectID> ids(2);
    ASSERT_EQ(m_hardware.getPropertyData(hal::kAudioObjectSystemObject,
                                         address(hal::kAudioHardwarePropertyProcessObjectList), size,
                                         ids.data()),
              hal::noErr);
    EXPECT_EQ(ids, (std::vector<hal::AudioObjectID>{a, b}));

    std::int32_t pid = -1;
    // size still holds the 8 bytes of the list. It has to be set to the size of the buffer passed,
    // here one 4-byte pid, before each read of another kind.
    size = 4;
    ASSERT_EQ(m_hardware.getPropertyData(b, address(hal::kAudioProcessPropertyPID), size, &pid), hal::noErr);
    EXPECT_EQ(pid, -7);

    hal::AudioObjectID device = 0;
    size = 4;
    ASSERT_EQ(m_hardware.getPropertyData(hal::kAudioObjectSystemObject,
                                         address(hal::kAudioHardwarePropertyDefaultOutputDevice), size,
                                         &device),
              hal::noErr);
    EXPECT_EQ(device, m_speakers) << "the first output device is the default";

    std::optional<std::string> text;
    EXPECT_EQ(m_hardware.getStringProperty(a, address(hal::kAudioProcessPropertyBundleID), text), hal::noErr);
    EXPECT_EQ(text, "org.example.A");
    // A process without a bundle ID is no error: the call succeeds and clears the text left by the
    // read before, so the status alone does not say that there is a string.
    EXPECT_EQ(m_hardware.getStringProperty(b, address(hal::kAudioProcessPropertyBundleID), text), hal::noErr);
    EXPECT_EQ(text, std::nullopt);

    // Refusals a real server would give.
    EXPECT_EQ(m_hardware.getStringProperty(777, address(hal::kAudioObjectPropertyName), text),
              hal::kSimulatedBadObject);
    // The object exists but has no such property, which gives another status than an object that
    // does not exist.
    EXPECT_EQ(m_hardware.getStringProperty(a, address(hal::kAudioObjectPropertyName), text),
              hal::kSimulatedUnknownProperty);
    // Two bytes cannot hold a 4-byte pid, and the read is refused instead of cut short.
    size = 2;
    EXPECT_EQ(m_hardware.getPropertyData(b, address(hal::kAudioProcessPropertyPID), size, &pid),
              hal::kSimulatedBadPropertySize);
}

TEST_F(SimulatedHardwareTest, FailureSwitchesMatchCallSelectorObjectAndCount)
{
    const hal::AudioObjectID a = m_hardware.addProcess(1);
    // A switch applies only where call, selector and object all match, and only matching calls use
    // it up. The query for the default device leaves both failures for the pid reads, so the third
    // pid read succeeds.
    m_hardware.addFailure(Call::getPropertyData,
                          {.status = -5, .selector = hal::kAudioProcessPropertyPID, .object = a, .times = 2});
    std::int32_t pid = 0;
    std::uint32_t size = 4;
    hal::AudioObjectID device = 0;
    EXPECT_EQ(m_hardware.getPropertyData(hal::kAudioObjectSystemObject,
                                         address(hal::kAudioHardwarePropertyDefaultOutputDevice), size,
                                         &device),
              hal::noErr)
        << "another selector";
    EXPECT_EQ(m_hardware.getPropertyData(a, address(hal::kAudioProcessPropertyPID), size, &pid), -5);
    EXPECT_EQ(m_hardware.getPropertyData(a, address(hal::kAudioProcessPropertyPID), size, &pid), -5);
    EXPECT_EQ(m_hardware.getPropertyData(a, address(hal::kAudioProcessPropertyPID), size, &pid), hal::noErr);
    EXPECT_EQ(m_hardware.calls(Call::getPropertyData).back().status, hal::noErr);
    // The record also holds calls that no switch touched: index 0 is the query for the default
    // device, index 1 the first failed pid read.
    EXPECT_EQ(m_hardware.calls(Call::getPropertyData)[1].status, -5);

    // The call reports success but hands out ID 0, so a caller has to check the ID besides the
    // status. No count is given, and the switch stays until clearFailures.
    m_hardware.addFailure(Call::createProcessTap, {.zeroID = true});
    // Starts at 99 so that the 0 afterwards must have been written by the call.
    hal::AudioObjectID tap = 99;
    EXPECT_EQ(m_hardware.createProcessTap({{a}, "U", "T", true, 2}, tap), hal::noErr);
    EXPECT_EQ(tap, 0U);
    EXPECT_TRUE(m_hardware.liveObjects().empty()) << "a failed call creates nothing";
    m_hardware.clearFailures();
    EXPECT_EQ(m_hardware.createProcessTap({{a}, "U", "T", true, 2}, tap), hal::noErr);
    EXPECT_NE(tap, 0U);
}

TEST_F(SimulatedHardwareTest, ListenersHearChangesOnlyThroughTheMainQueue)
{
    listen(hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyProcessObjectList);
    listen(hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyDefaultOutputDevice);
    listen(hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyServiceRestarted);

    // The process comes and goes before the queue is pumped, and both changes are still delivered,
    // one call each.
    const hal::AudioObjectID a = m_hardware.addProcess(1);
    m_hardware.removeProcess(a);
    const hal::AudioObjectID headphones = m_hardware.addOutputDevice("Headphones", "hp");
    m_hardware.setDefaultOutput(headphones);
    m_hardware.setDefaultOutput(headphones); // no change, no call
    m_hardware.fireServiceRestart();
    EXPECT_TRUE(m_heard.empty()) << "nothing is delivered synchronously";

    // One call each for the process added, the process removed, the new default output and the
    // restart. Adding the headphones did not change the default, and choosing them a second time
    // posted nothing.
    EXPECT_EQ(m_mainQueue.pump(), 4);
    EXPECT_EQ(m_heard, (std::vector<hal::PropertySelector>{hal::kAudioHardwarePropertyProcessObjectList,
                                                           hal::kAudioHardwarePropertyProcessObjectList,
                                                           hal::kAudioHardwarePropertyDefaultOutputDevice,
                                                           hal::kAudioHardwarePropertyServiceRestarted}));

    m_heard.clear();
    // The speakers are still there, yet the default output becomes unknown and does not fall back
    // to them.
    m_hardware.removeOutputDevice(headphones); // the default output goes with it
    m_mainQueue.pump();
    EXPECT_EQ(m_heard, std::vector<hal::PropertySelector>{hal::kAudioHardwarePropertyDefaultOutputDevice});
    EXPECT_EQ(m_hardware.defaultOutput(), hal::kAudioObjectUnknown);
}

TEST_F(SimulatedHardwareTest, ARemovedListenerIsNotCalledEvenIfAlreadyPosted)
{
    const hal::ListenerToken token =
        listen(hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyProcessObjectList);
    // A listener counts as a live object until it is removed; the speakers do not, as they belong
    // to the simulated world and not to the application.
    EXPECT_EQ(m_hardware.liveObjects().size(), 1U);
    // Posts the callback while the listener is still registered. The removal below has to reach
    // this posted call too, or a caller could be called back after it has let go of its listener.
    m_hardware.addProcess(1);
    EXPECT_EQ(m_hardware.removePropertyListener(hal::kAudioObjectSystemObject,
                                                address(hal::kAudioHardwarePropertyProcessObjectList), token),
              hal::noErr);
    m_mainQueue.pump();
    EXPECT_TRUE(m_heard.empty());
    EXPECT_TRUE(m_hardware.liveObjects().empty());
    // A token is good for one removal; the second is refused as an unknown object.
    EXPECT_EQ(m_hardware.removePropertyListener(hal::kAudioObjectSystemObject,
                                                address(hal::kAudioHardwarePropertyProcessObjectList), token),
              hal::kSimulatedBadObject);
}

TEST_F(SimulatedHardwareTest, PostedCallbacksOutliveTheHardwareHarmlessly)
{
    // A second hardware on the fixture's queue, so that it can be destroyed while the queue lives
    // on with its callback inside.
    auto other = std::make_unique<hal::SimulatedHardware>(m_mainQueue.queue());
    hal::ListenerToken token = 0;
    int calls = 0;
    other->addPropertyListener(
        hal::kAudioObjectSystemObject, address(hal::kAudioHardwarePropertyProcessObjectList),
        [&calls](auto) { ++calls; }, token);
    other->addProcess(1);
    other.reset();
    // Runs what the destroyed hardware had posted. The callback must find out that its hardware is
    // gone and leave the listener alone.
    m_mainQueue.pump();
    EXPECT_EQ(calls, 0);
}

TEST_F(SimulatedHardwareTest, RecordsEveryObjectAndStepsIOCycles)
{
    const hal::AudioObjectID process = m_hardware.addProcess(1);
    // Captured by reference in the block below, so it has to outlive every cycle, including the
    // one that runs at the drain.
    int blockCalls = 0;
    Route route =
        makeRoute(process, [&blockCalls](const hal::AudioBufferList &in, hal::AudioBufferList &out) {
            ++blockCalls;
            for (std::uint32_t i = 0; i < out.count && i < in.count; ++i) { // a copy of every channel
                std::memcpy(out.buffers[i].data, in.buffers[i].data, out.buffers[i].byteSize);
            }
        });
    EXPECT_EQ(m_hardware.aggregateOfTap(route.tap), route.device);
    EXPECT_TRUE(m_hardware.isRunning(route.tap));

    const std::vector<float> input{0.1F, 0.2F, 0.3F, 0.4F};
    // A cycle can be addressed by the tap or by its aggregate device; both reach the same IO proc,
    // and the copy returns the input unchanged.
    EXPECT_EQ(m_hardware.runIOCycle(route.tap, input), input);
    EXPECT_EQ(m_hardware.runIOCycle(route.device, input), input);
    // Here the buffers are laid out by hand, one for input and two for output. The block stops at
    // the shorter list, so only the first output buffer is compared.
    auto layered =
        m_hardware.runIOCycle(route.device, {{1, {0.5F, 0.6F}}}, {{1, {0.0F, 0.0F}}, {1, {9.0F}, true}});
    ASSERT_TRUE(layered.has_value());
    EXPECT_EQ((*layered)[0], (std::vector<float>{0.5F, 0.6F}));
    EXPECT_EQ(blockCalls, 3);

    // A cycle already queued runs at the drain, after the IO proc is gone.
    EXPECT_TRUE(m_hardware.enqueueIOCycle(route.tap, {0.7F, 0.7F}));
    EXPECT_EQ(m_hardware.deviceStop(route.device, route.proc), hal::noErr);
    EXPECT_FALSE(m_hardware.isRunning(route.tap));
    // A stopped device runs no cycle and returns no output at all, which is different from
    // returning silence.
    EXPECT_FALSE(m_hardware.runIOCycle(route.tap, input).has_value());
    EXPECT_EQ(m_hardware.destroyIOProcID(route.device, route.proc), hal::noErr);
    EXPECT_EQ(blockCalls, 3);
    // The block has stayed at 3 calls through the stop and the destruction of its IO proc; the
    // drain makes the fourth, with a peak of 0.7. Whoever frees what the block uses must drain the
    // queue first.
    route.queue->drain();
    EXPECT_EQ(blockCalls, 4);
    EXPECT_FLOAT_EQ(m_hardware.lastOutputPeak(), 0.7F);

    // The aggregate goes before the tap it contains, the reverse of the order in makeRoute.
    EXPECT_EQ(m_hardware.destroyAggregateDevice(route.device), hal::noErr);
    EXPECT_EQ(m_hardware.destroyProcessTap(route.tap), hal::noErr);
    EXPECT_EQ(m_hardware.destroyProcessTap(route.tap), hal::kSimulatedBadObject) << "destroyed once";
    // Only the queue is left, because the route still owns it.
    EXPECT_EQ(m_hardware.liveObjects().size(), 1U);
    route.queue.reset();
    EXPECT_TRUE(m_hardware.liveObjects().empty());

    std::vector<Kind> kinds;
    // The history keeps objects after their destruction, in the order of creation, which lets a
    // test check both that nothing leaked and what was made.
    for (const auto &object : m_hardware.objectHistory()) {
        kinds.push_back(object.kind);
        EXPECT_FALSE(object.live);
    }
    EXPECT_EQ(kinds,
              (std::vector<Kind>{Kind::ioQueue, Kind::processTap, Kind::aggregateDevice, Kind::ioProc}));
    EXPECT_EQ(m_hardware.tapDescription(route.tap)->name, "Brisvel \u2014 T") << "kept after destruction";
}

TEST_F(SimulatedHardwareTest, RefusesObjectsThatDoNotFit)
{
    auto queue = m_hardware.makeIOQueue("q");
    hal::AudioObjectID id = 0;
    // No process with this object ID was added. A tap on it is refused, and no live object may
    // remain from the attempt.
    EXPECT_EQ(m_hardware.createProcessTap({{12345}, "U", "T", true, 2}, id), hal::kSimulatedBadObject)
        << "unknown process object";
    const hal::AudioObjectID process = m_hardware.addProcess(1);
    hal::AggregateDeviceDescription aggregate;
    aggregate.uid = "A";
    // The aggregate names its output by UID, and no device has this one.
    aggregate.master = "no-such-uid";
    EXPECT_EQ(m_hardware.createAggregateDevice(aggregate, id), hal::kSimulatedBadObject);
    hal::IOProcID proc = 0;
    EXPECT_EQ(m_hardware.createIOProcIDWithBlock(
                  4711, *queue, [](const auto &, auto &) {}, proc),
              hal::kSimulatedBadObject);
    // The speakers exist, but no IO proc 42 was ever created on them.
    EXPECT_EQ(m_hardware.deviceStart(m_speakers, 42), hal::kSimulatedBadObject);
    EXPECT_EQ(m_hardware.liveObjects().size(), 1U); // the queue
    (void)process;
}

TEST_F(SimulatedHardwareTest, ServiceRestartTakesTheApplicationsObjectsAway)
{
    const hal::AudioObjectID process = m_hardware.addProcess(1);
    Route route = makeRoute(process, [](const auto &, auto &) {});
    listen(hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyServiceRestarted);
    // The tap, the aggregate device and the IO proc vanish at once, before the queue is pumped. An
    // application may thus hold IDs that are already dead before it hears of the restart, and has
    // to accept a refusal when it destroys them.
    m_hardware.fireServiceRestart();
    EXPECT_TRUE(m_hardware.liveTaps().empty());
    EXPECT_FALSE(m_hardware.isRunning(route.tap));
    EXPECT_EQ(m_hardware.destroyAggregateDevice(route.device), hal::kSimulatedBadObject);
    m_mainQueue.pump();
    // The listener survives the restart; otherwise the application could not learn that its tap is
    // gone.
    EXPECT_EQ(m_heard, std::vector<hal::PropertySelector>{hal::kAudioHardwarePropertyServiceRestarted});
    // What is left: the application's own queue and its listener.
    EXPECT_EQ(m_hardware.liveObjects().size(), 2U);
}

} // namespace

// The snapshot carries each aggregate's reach of its output, as its property reads it: a cut path, a failed
// read (left out: the snapshot cannot tell) and a destroyed aggregate.
TEST_F(SimulatedHardwareTest, TheSnapshotSaysWhichAggregatesReachTheirOutput)
{
    const hal::AudioObjectID process = m_hardware.addProcess(4242, std::string("org.example.A"));
    const Route route = makeRoute(process, [](const hal::AudioBufferList &, hal::AudioBufferList &) {});
    // The answer has three states: true, false, and no value where it could not be read. Treating
    // no value as false would report a cut path that nobody has seen.
    EXPECT_EQ(m_hardware.snapshot()->reachesOutput(route.device), std::optional<bool>(true));
    m_hardware.breakAggregatePath(route.device);
    EXPECT_EQ(m_hardware.snapshot()->reachesOutput(route.device), std::optional<bool>(false));
    // The switch names the selector but no object, so it hits this property on any aggregate. It
    // takes effect here because the snapshot reads the property through the same call.
    m_hardware.addFailure(Call::getPropertyData,
                          {.status = -5, .selector = hal::kAudioAggregateDevicePropertyReachesOutput});
    EXPECT_FALSE(m_hardware.snapshot()->reachesOutput(route.device).has_value());
    // Must come before the move, since the switch has no count and would also spoil the next
    // snapshot.
    m_hardware.clearFailures();
    // Moves the aggregate to the output it already had. That is enough to mend the path, so a new
    // aggregate is not needed.
    EXPECT_EQ(m_hardware.moveAggregateDevice(route.device, "speakers-uid"), hal::noErr);
    EXPECT_EQ(m_hardware.snapshot()->reachesOutput(route.device), std::optional<bool>(true));
    // The device was never stopped; destroying its IO proc is accepted all the same. The tap stays
    // alive, and only the list of aggregates has to be empty below.
    EXPECT_EQ(m_hardware.destroyIOProcID(route.device, route.proc), hal::noErr);
    EXPECT_EQ(m_hardware.destroyAggregateDevice(route.device), hal::noErr);
    EXPECT_TRUE(m_hardware.snapshot()->aggregates.empty());
}
