/*
 * Drives the audio hardware interface from a test: it runs queued main-thread tasks on demand,
 * reads process and device properties, and builds a tap that plays its input back at a chosen
 * gain. Tasks can be posted from any thread but run only inside pump(), which pumpUntil() calls
 * before each check of its condition. GainTap sets up its tap, aggregate device and IO proc in
 * that order and takes them down in reverse. Its IO block shares only atomics with the test's
 * thread.
 */
#include "HardwareHarness.h"

#include "SessionTools.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>

namespace pwtest {

hal::MainQueue PumpedQueue::queue()
{
    // The closure owns the mutex but only watches the task list, so it can outlive the
    // PumpedQueue: a late task then finds no list and is dropped.
    return [mutex = m_mutex, weak = std::weak_ptr(m_tasks)](std::function<void()> task) {
        std::lock_guard lock(*mutex);
        if (auto tasks = weak.lock()) {
            tasks->push_back(std::move(task));
        }
    };
}

int PumpedQueue::pump()
{
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            // The lock covers only taking a task out. It is released before the task runs, so the
            // task may post to this queue without deadlocking, and what it posts still runs in
            // this same pump.
            std::lock_guard lock(*m_mutex);
            if (m_tasks->empty()) {
                return ran;
            }
            task = std::move(m_tasks->front());
            m_tasks->pop_front();
        }
        task();
        ++ran;
    }
}

bool pumpUntil(PumpedQueue &queue, const std::function<bool()> &cond, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            queue.pump();
            return cond();
        },
        timeout);
}

std::vector<ProcessInfo> processes(hal::AudioHardware &hw)
{
    std::uint32_t size = 0;
    const hal::PropertyAddress list{hal::kAudioHardwarePropertyProcessObjectList};
    if (hw.getPropertyDataSize(hal::kAudioObjectSystemObject, list, size) != hal::noErr) {
        return {};
    }
    std::vector<hal::AudioObjectID> ids(size / 4);
    if (hw.getPropertyData(hal::kAudioObjectSystemObject, list, size, ids.data()) != hal::noErr) {
        return {};
    }
    // The list can change between the two calls, so the ids are cut to the byte count the second
    // call left in size: 12 bytes make 3 ids.
    ids.resize(size / 4);
    std::vector<ProcessInfo> out;
    for (const auto id : ids) {
        // A pid of -1 and an empty bundle id are what an entry keeps when the reads below fill
        // nothing in; the process is listed all the same.
        ProcessInfo info{id, -1, std::nullopt};
        std::uint32_t pidSize = 4;
        hw.getPropertyData(id, {hal::kAudioProcessPropertyPID}, pidSize, &info.pid);
        hw.getStringProperty(id, {hal::kAudioProcessPropertyBundleID}, info.bundleID);
        out.push_back(info);
    }
    return out;
}

std::vector<hal::AudioObjectID> processObjectsOfPid(hal::AudioHardware &hw, std::int32_t pid)
{
    std::vector<hal::AudioObjectID> ids;
    for (const auto &p : processes(hw)) {
        if (p.pid == pid) {
            ids.push_back(p.id);
        }
    }
    return ids;
}

std::optional<hal::AudioObjectID> defaultOutput(hal::AudioHardware &hw)
{
    hal::AudioObjectID device = 0;
    std::uint32_t size = 4;
    // Object id 0 stands for no device, so a successful read can still end in nullopt.
    if (hw.getPropertyData(hal::kAudioObjectSystemObject, {hal::kAudioHardwarePropertyDefaultOutputDevice},
                           size, &device) != hal::noErr ||
        device == 0) {
        return std::nullopt;
    }
    return device;
}

std::optional<std::string> stringProperty(hal::AudioHardware &hw, hal::AudioObjectID object,
                                          hal::PropertySelector s)
{
    std::optional<std::string> out;
    if (hw.getStringProperty(object, {s}, out) != hal::noErr) {
        return std::nullopt;
    }
    return out;
}

std::string newUuid()
{
    static std::mt19937_64 rng{std::random_device{}()};
    const char *hex = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        // The dash goes in before digits 8, 12, 16 and 20, which groups the 32 digits as
        // 8-4-4-4-12.
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            s += '-';
        }
        s += hex[rng() % 16];
    }
    return s;
}

GainTap::GainTap(hal::AudioHardware &hw, std::vector<hal::AudioObjectID> processes, float gain,
                 const std::string &output)
    : m_hw(hw)
{
    m_state->gain = gain;
    m_queue = hw.makeIOQueue("com.zelgrove.Brisvel.tap-io");
    // A constructor that throws never gets its destructor run, so each failed step has to undo the
    // earlier ones here before throwing.
    const auto check = [this](hal::OSStatus status, const char *step) {
        if (status != hal::noErr) {
            invalidate();
            throw std::runtime_error(std::string(step) + " failed: " + std::to_string(status));
        }
    };
    hal::TapDescription tap;
    tap.processes = std::move(processes);
    tap.uuid = newUuid();
    tap.name = "Brisvel \u2014 test";
    check(hw.createProcessTap(tap, m_tap), "tap");
    const auto device = defaultOutput(hw);
    auto uid = device ? stringProperty(hw, *device, hal::kAudioDevicePropertyDeviceUID) : std::nullopt;
    if (!output.empty()) {
        uid = output;
    }
    if (!uid) {
        // A status of -1 always throws, so uid is known to hold a value from here on.
        check(-1, "output");
    }
    hal::AggregateDeviceDescription aggregate;
    aggregate.name = tap.name;
    aggregate.uid = newUuid();
    aggregate.master = *uid;
    aggregate.subdevices = {{*uid}};
    // The aggregate names the tap by its uuid, so the tap has to be created first.
    aggregate.taps = {{tap.uuid, true}};
    check(hw.createAggregateDevice(aggregate, m_aggregate), "aggregate");
    // The block holds a plain pointer to the state. m_state is released only after the destructor
    // has run invalidate(), which stops the proc and drains the queue.
    auto block = [state = m_state.get()](const hal::AudioBufferList &in, hal::AudioBufferList &out) {
        // The gain is read once per call, so setGain() takes effect from one call to the next and
        // never in the middle of a buffer.
        const float g = state->gain.load();
        float peak = state->peak.load();
        for (std::uint32_t b = 0; b < out.count; ++b) {
            auto &dst = out.buffers[b];
            auto *o = static_cast<float *>(dst.data);
            const std::size_t n = dst.byteSize / sizeof(float);
            // Buffer b copies input buffer b (the same layout in and out), or the first when there are fewer.
            const hal::AudioBuffer *src =
                in.count > 0 ? &in.buffers[std::min<std::uint32_t>(b, in.count - 1)] : nullptr;
            // m is how many samples the input can supply. With 256 there and 512 in the output,
            // the last 256 become silence; with no input buffer or no data, all of them do.
            const std::size_t m = src != nullptr && src->data != nullptr ? src->byteSize / sizeof(float) : 0;
            for (std::size_t i = 0; i < n; ++i) {
                const float x = i < m ? static_cast<const float *>(src->data)[i] : 0.0F;
                // The peak is taken before the gain is applied, so takePeak() reports the input
                // even at a gain of 0.
                peak = std::max(peak, std::fabs(x));
                o[i] = x * g;
            }
        }
        state->peak.store(peak);
    };
    check(hw.createIOProcIDWithBlock(m_aggregate, *m_queue, block, m_proc), "io proc");
    check(hw.deviceStart(m_aggregate, m_proc), "start");
}

GainTap::~GainTap()
{
    invalidate();
}

// Stops the proc, then removes the aggregate that uses the tap, then the tap itself. Each id is
// zeroed once handled and zero ids are skipped, so this works on a half-built tap and can be
// called again, as the destructor does after an explicit call.
void GainTap::invalidate()
{
    if (m_aggregate != 0 && m_proc != 0) {
        m_hw.deviceStop(m_aggregate, m_proc);
        m_hw.destroyIOProcID(m_aggregate, m_proc);
    }
    m_proc = 0;
    if (m_aggregate != 0) {
        m_hw.destroyAggregateDevice(m_aggregate);
    }
    m_aggregate = 0;
    if (m_tap != 0) {
        m_hw.destroyProcessTap(m_tap);
    }
    m_tap = 0;
    if (m_queue) {
        // Draining comes last, when the proc is already stopped and destroyed.
        m_queue->drain();
    }
}

} // namespace pwtest
