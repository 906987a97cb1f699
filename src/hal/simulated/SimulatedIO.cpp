// IO queues and IO procs, and the IO cycles a test drives or queues.
#include "SimulatedHardware.h"

#include "SimulatedObjects.h"

#include <utility>

namespace hal {

std::unique_ptr<IOQueue> SimulatedHardware::makeIOQueue(const std::string &label)
{
    // The number is used up even when the call fails, so the record of a failed call has a number
    // that no queue bears.
    const std::uint64_t number = m_nextQueueNumber++;
    CallRecord entry{Call::makeIOQueue, number, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, 0, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        record(entry);
        return nullptr;
    }
    // The queue belongs to the application and may outlive the hardware: its hooks reach the hardware
    // only while it exists.
    const std::weak_ptr<Shared> weak = m_shared;
    SimulatedIOQueue::Hooks hooks;
    hooks.drained = [weak, number] {
        if (const auto shared = weak.lock(); shared && shared->owner != nullptr) {
            shared->owner->record({Call::drainIOQueue, number, 0, 0, noErr});
        }
    };
    // The queue is found by number, also by asking the dying queue itself, so this hook has to run
    // while the queue's number can still be read.
    hooks.destroyed = [weak, number] {
        if (const auto shared = weak.lock(); shared && shared->owner != nullptr) {
            SimulatedHardware &owner = *shared->owner;
            owner.markDestroyed(ObjectKind::ioQueue, number);
            // pumpIOQueues() calls through these plain pointers, so a queue that is gone must not
            // stay in the list.
            std::erase_if(owner.m_queues,
                          [number](const SimulatedIOQueue *q) { return q->number() == number; });
            // The IO proc itself stays until destroyIOProcID(). Without a queue it can still be
            // stopped and destroyed, but deviceStart() refuses it.
            for (auto &[id, proc] : owner.m_ioProcs) {
                if (proc->queue != nullptr && proc->queue->number() == number) {
                    proc->queue = nullptr;
                    proc->started = false;
                }
            }
        }
    };
    // Every queue gets the same counters, the ones that ioCyclesRun() and lastOutputPeak() read,
    // so the cycle count is a total over all queues.
    auto queue = std::make_unique<SimulatedIOQueue>(
        label, number, m_options.ioMode == IOMode::realtimeThreads, m_options.sampleRate,
        m_options.framesPerCycle, m_shared->counters, std::move(hooks));
    m_queues.push_back(queue.get());
    addObject(ObjectKind::ioQueue, number, label);
    record(entry);
    return queue;
}

// Goes from the aggregate's taps by UID to the live taps, and from those to their processes. A
// device that is no aggregate gives no tones, a process that has gone is skipped, and a process in
// two of the taps counts twice. A tap on the first two processes added, with their default tones,
// gives 220 and 440.
std::vector<SimulatedTone> SimulatedHardware::tonesOf(AudioObjectID device) const
{
    std::vector<SimulatedTone> tones;
    const auto aggregate = m_aggregates.find(device);
    if (aggregate == m_aggregates.end()) {
        return tones;
    }
    for (const auto &aggregateTap : aggregate->second->description.taps) {
        for (const auto &[id, tap] : m_taps) {
            // m_taps keeps destroyed taps too, so without the live check their processes would
            // still be heard.
            if (!tap->live || tap->description.uuid != aggregateTap.uid) {
                continue;
            }
            for (const AudioObjectID process : tap->description.processes) {
                if (const Process *p = findProcess(process)) {
                    tones.push_back(p->tone);
                }
            }
        }
    }
    return tones;
}

OSStatus SimulatedHardware::createIOProcIDWithBlock(AudioObjectID deviceID, IOQueue &queue, IOBlock block,
                                                    IOProcID &outProcID)
{
    CallRecord entry{Call::createIOProcID, deviceID, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, deviceID, 0)) {
        // With zeroID and a status of noErr the caller sees success but gets the ID 0, and no IO
        // proc is made. A switch with neither set falls through to the normal work.
        if (failure->status != noErr || failure->zeroID) {
            entry.status = failure->status;
            outProcID = 0;
            return record(entry);
        }
    }
    // The cast gives null for a queue of another implementation, which is refused below as an
    // illegal operation, just like an empty block.
    auto *simulatedQueue = dynamic_cast<SimulatedIOQueue *>(&queue);
    const auto aggregate = m_aggregates.find(deviceID);
    // The aggregate map also holds destroyed ones, so being found there is not enough. A plain
    // output device is accepted as well.
    const bool deviceLive =
        (aggregate != m_aggregates.end() && aggregate->second->live) || findDevice(deviceID) != nullptr;
    if (!deviceLive) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    if (simulatedQueue == nullptr || !block) {
        entry.status = kSimulatedIllegalOperation;
        return record(entry);
    }
    auto proc = std::make_unique<IOProc>();
    proc->id = m_nextIOProcID++;
    proc->device = deviceID;
    proc->queue = simulatedQueue;
    // Shared, so that a cycle already queued by enqueueIOCycle() keeps the block alive after the
    // IO proc is destroyed.
    proc->block = std::make_shared<const IOBlock>(std::move(block));
    // Written only once all checks have passed: a call refused for its device, queue or block
    // leaves the caller's variable as it was.
    outProcID = proc->id;
    entry.ioProc = proc->id;
    addObject(ObjectKind::ioProc, proc->id, simulatedQueue->label());
    // std::move is only a cast here, so proc->id is still read as the key before the assignment
    // empties proc.
    m_ioProcs[proc->id] = std::move(proc);
    return record(entry);
}

// The common end for deviceStop(), destroyIOProcID() and a service restart. It may be called on an
// IO proc that never started or whose queue is already gone.
void SimulatedHardware::stopIOProc(IOProc &proc)
{
    proc.started = false;
    if (proc.queue != nullptr) {
        proc.queue->stop();
    }
}

OSStatus SimulatedHardware::destroyIOProcID(AudioObjectID deviceID, IOProcID procID)
{
    CallRecord entry{Call::destroyIOProcID, deviceID, procID, 0, noErr};
    if (const auto failure = takeFailure(entry.call, deviceID, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_ioProcs.find(procID);
    // An IO proc answers only to the device it was created on; a valid ID with another device is a
    // bad object.
    if (it == m_ioProcs.end() || it->second->device != deviceID) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    // Stopping comes first, so an IO proc may be destroyed while started. No deviceStop record is
    // written for that.
    stopIOProc(*it->second);
    m_ioProcs.erase(it);
    markDestroyed(ObjectKind::ioProc, procID);
    return record(entry);
}

OSStatus SimulatedHardware::deviceStart(AudioObjectID deviceID, IOProcID procID)
{
    CallRecord entry{Call::deviceStart, deviceID, procID, 0, noErr};
    if (const auto failure = takeFailure(entry.call, deviceID, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_ioProcs.find(procID);
    if (it == m_ioProcs.end() || it->second->device != deviceID || it->second->queue == nullptr) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    IOProc &proc = *it->second;
    proc.started = true;
    // In manual mode the started flag is all there is: cycles come from runIOCycle() or
    // enqueueIOCycle(). Here the queue gets the block and the tones as they are at this moment.
    if (m_options.ioMode == IOMode::realtimeThreads) {
        proc.queue->start(proc.block, tonesOf(deviceID));
    }
    return record(entry);
}

OSStatus SimulatedHardware::deviceStop(AudioObjectID deviceID, IOProcID procID)
{
    CallRecord entry{Call::deviceStop, deviceID, procID, 0, noErr};
    if (const auto failure = takeFailure(entry.call, deviceID, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_ioProcs.find(procID);
    if (it == m_ioProcs.end() || it->second->device != deviceID) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    // Stopping an IO proc that is not started succeeds too.
    stopIOProc(*it->second);
    return record(entry);
}

bool SimulatedHardware::isRunning(AudioObjectID deviceOrTap) const
{
    return startedIOProc(deviceOrTap) != nullptr;
}

SimulatedHardware::IOProc *SimulatedHardware::startedIOProc(AudioObjectID deviceOrTap) const
{
    AudioObjectID device = deviceOrTap;
    // A tap stands for the aggregate that reads it. If there is none the device becomes 0, which
    // no IO proc has, so the result is null.
    if (const auto tap = m_taps.find(deviceOrTap); tap != m_taps.end()) {
        device = aggregateOfTap(deviceOrTap);
    }
    // The map is ordered by ID, so among several started IO procs of a device the oldest is taken.
    // The queue is checked here so that callers can use it without a test of their own.
    for (const auto &[id, proc] : m_ioProcs) {
        if (proc->device == device && proc->started && proc->queue != nullptr) {
            return proc.get();
        }
    }
    return nullptr;
}

std::optional<std::vector<float>> SimulatedHardware::runIOCycle(AudioObjectID deviceOrTap,
                                                                std::span<const float> stereoInput)
{
    IOProc *proc = startedIOProc(deviceOrTap);
    if (proc == nullptr || m_options.ioMode != IOMode::manual) {
        return std::nullopt;
    }
    // The block is called directly, past the IO proc's queue, so cycles still waiting there stay
    // where they are.
    return SimulatedIOQueue::runStereoCycle(*proc->block, {stereoInput.begin(), stereoInput.end()},
                                            *m_shared->counters);
}

std::optional<std::vector<std::vector<float>>> SimulatedHardware::runIOCycle(AudioObjectID deviceOrTap,
                                                                             std::vector<Buffer> inputs,
                                                                             std::vector<Buffer> outputs)
{
    IOProc *proc = startedIOProc(deviceOrTap);
    if (proc == nullptr || m_options.ioMode != IOMode::manual) {
        return std::nullopt;
    }
    // The buffers point into the samples without a copy, so those vectors must not be resized or
    // moved until the block has returned. The size is in bytes: 512 frames of 2 channels are 1024
    // floats, or 4096 bytes.
    const auto toBuffers = [](std::vector<Buffer> &buffers) {
        std::vector<AudioBuffer> list;
        list.reserve(buffers.size());
        for (auto &b : buffers) {
            list.push_back({b.channels, static_cast<std::uint32_t>(b.samples.size() * sizeof(float)),
                            b.null ? nullptr : b.samples.data()});
        }
        return list;
    };
    std::vector<AudioBuffer> inBuffers = toBuffers(inputs);
    std::vector<AudioBuffer> outBuffers = toBuffers(outputs);
    const AudioBufferList inList{static_cast<std::uint32_t>(inBuffers.size()), inBuffers.data()};
    AudioBufferList outList{static_cast<std::uint32_t>(outBuffers.size()), outBuffers.data()};
    (*proc->block)(inList, outList);
    // This overload calls the block itself, so it has to count the cycle itself. It leaves the
    // last output peak unchanged.
    m_shared->counters->cycles.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::vector<float>> result;
    result.reserve(outputs.size());
    for (auto &b : outputs) {
        // The block wrote straight into these vectors. An output marked null gave it no pointer,
        // so its samples come back as they were passed in.
        result.push_back(std::move(b.samples));
    }
    return result;
}

bool SimulatedHardware::enqueueIOCycle(AudioObjectID deviceOrTap, std::vector<float> stereoInput)
{
    IOProc *proc = startedIOProc(deviceOrTap);
    if (proc == nullptr || m_options.ioMode != IOMode::manual) {
        return false;
    }
    proc->queue->enqueue(proc->block, std::move(stereoInput));
    return true;
}

int SimulatedHardware::pumpIOQueues()
{
    int ran = 0;
    // A cycle run here must not make or destroy a queue, because both change m_queues while the
    // loop walks it.
    for (SimulatedIOQueue *queue : m_queues) {
        ran += queue->runPending();
    }
    return ran;
}

std::uint64_t SimulatedHardware::ioCyclesRun() const noexcept
{
    // Relaxed order is enough for a number read by itself, but it says nothing about other data,
    // such as whether the peak belongs to the same cycle.
    return m_shared->counters->cycles.load(std::memory_order_relaxed);
}

float SimulatedHardware::lastOutputPeak() const noexcept
{
    return m_shared->counters->lastOutputPeak.load(std::memory_order_relaxed);
}

} // namespace hal
