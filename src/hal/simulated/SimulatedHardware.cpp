#include "SimulatedHardware.h"

#include "SimulatedIOQueue.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace hal {

struct SimulatedHardware::Process {
    AudioObjectID id = kAudioObjectUnknown;
    std::int32_t pid = 0;
    std::optional<std::string> bundleID;
    SimulatedTone tone;
};

struct SimulatedHardware::OutputDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::string name;
    std::string uid;
};

struct SimulatedHardware::Tap {
    TapDescription description;
    bool live = true;
};

struct SimulatedHardware::Aggregate {
    AggregateDeviceDescription description;
    bool live = true;
};

struct SimulatedHardware::IOProc {
    IOProcID id = 0;
    AudioObjectID device = kAudioObjectUnknown;
    SimulatedIOQueue *queue = nullptr; // null once the queue is gone
    std::shared_ptr<const IOBlock> block;
    bool started = false;
};

struct SimulatedHardware::Listener {
    AudioObjectID object = kAudioObjectUnknown;
    PropertyAddress address;
    ListenerCallback callback;
};

// Reached by posted listener tasks and by IO queues, which may outlive the hardware.
struct SimulatedHardware::Shared {
    SimulatedHardware *owner = nullptr;
    std::map<ListenerToken, Listener> listeners;
    std::shared_ptr<SimulatedIOCounters> counters = std::make_shared<SimulatedIOCounters>();
};

namespace {

std::string selectorText(PropertySelector selector)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        text[static_cast<std::size_t>(i)] =
            static_cast<char>((selector >> (8U * static_cast<unsigned>(3 - i))) & 0xFFU);
    }
    return text;
}

} // namespace

SimulatedHardware::SimulatedHardware(MainQueue mainQueue, SimulatedHardwareOptions options)
    : m_mainQueue(std::move(mainQueue)), m_options(std::move(options)), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

SimulatedHardware::~SimulatedHardware()
{
    for (auto &[id, proc] : m_ioProcs) {
        if (proc->queue != nullptr) {
            proc->queue->stop();
        }
    }
    m_shared->owner = nullptr;
    m_shared->listeners.clear();
    // The simulated processes end with the hardware: their proc entries go too.
    const auto processes = std::move(m_processes);
    m_processes.clear();
    for (const auto &process : processes) {
        removeCommIfUnused(process->pid);
    }
}

// --- The world -------------------------------------------------------------------------------------------

AudioObjectID SimulatedHardware::addProcess(std::int32_t pid, std::optional<std::string> bundleID,
                                            std::optional<std::string> name)
{
    auto process = std::make_unique<Process>();
    process->id = m_nextObjectID++;
    process->pid = pid;
    process->bundleID = std::move(bundleID);
    // A different pitch per process, so that a mix of several is audible as such.
    process->tone = {220.0F * static_cast<float>(1 + m_processes.size() % 4), 0.25F};
    const AudioObjectID id = process->id;
    m_processes.push_back(std::move(process));
    if (name) {
        writeComm(pid, *name);
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
    return id;
}

void SimulatedHardware::removeProcess(AudioObjectID process)
{
    const auto it = std::find_if(m_processes.begin(), m_processes.end(),
                                 [process](const auto &p) { return p->id == process; });
    if (it == m_processes.end()) {
        return;
    }
    const std::int32_t pid = (*it)->pid;
    m_processes.erase(it);
    removeCommIfUnused(pid);
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
}

void SimulatedHardware::setProcessTone(AudioObjectID process, float frequency, float amplitude)
{
    for (auto &p : m_processes) {
        if (p->id == process) {
            p->tone = {frequency, amplitude};
        }
    }
}

std::vector<AudioObjectID> SimulatedHardware::processes() const
{
    std::vector<AudioObjectID> ids;
    for (const auto &p : m_processes) {
        ids.push_back(p->id);
    }
    return ids;
}

AudioObjectID SimulatedHardware::addOutputDevice(std::string name, std::string uid)
{
    auto device = std::make_unique<OutputDevice>();
    device->id = m_nextObjectID++;
    device->name = std::move(name);
    device->uid = std::move(uid);
    const AudioObjectID id = device->id;
    m_devices.push_back(std::move(device));
    if (m_devices.size() == 1) {
        m_defaultOutput = id;
    }
    return id;
}

void SimulatedHardware::removeOutputDevice(AudioObjectID device)
{
    std::erase_if(m_devices, [device](const auto &d) { return d->id == device; });
    if (m_defaultOutput == device) {
        setDefaultOutput(kAudioObjectUnknown);
    }
}

void SimulatedHardware::setDefaultOutput(AudioObjectID device)
{
    if (m_defaultOutput == device) {
        return;
    }
    m_defaultOutput = device;
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
}

void SimulatedHardware::fireDefaultOutputListeners()
{
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
}

void SimulatedHardware::setStringProperty(AudioObjectID object, PropertySelector selector,
                                          std::optional<std::string> value)
{
    m_stringOverrides[{object, selector}] = std::move(value);
    notify(object, selector);
}

void SimulatedHardware::fireServiceRestart(bool keepCreatedObjects)
{
    if (!keepCreatedObjects) {
        for (auto &[id, proc] : m_ioProcs) {
            stopIOProc(*proc);
            markDestroyed(ObjectKind::ioProc, id);
        }
        m_ioProcs.clear();
        for (auto &[id, aggregate] : m_aggregates) {
            if (aggregate->live) {
                aggregate->live = false;
                markDestroyed(ObjectKind::aggregateDevice, id);
            }
        }
        for (auto &[id, tap] : m_taps) {
            if (tap->live) {
                tap->live = false;
                markDestroyed(ObjectKind::processTap, id);
            }
        }
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyServiceRestarted);
}

void SimulatedHardware::writeComm(std::int32_t pid, const std::string &name) const
{
    if (m_options.procRoot.empty()) {
        return;
    }
    const auto directory = m_options.procRoot / std::to_string(pid);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::ofstream(directory / "comm", std::ios::binary | std::ios::trunc) << name << '\n';
}

void SimulatedHardware::removeCommIfUnused(std::int32_t pid) const
{
    if (m_options.procRoot.empty() ||
        std::any_of(m_processes.begin(), m_processes.end(), [pid](const auto &p) { return p->pid == pid; })) {
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(m_options.procRoot / std::to_string(pid), error);
}

// --- Failures and records --------------------------------------------------------------------------------

void SimulatedHardware::addFailure(Call call, Failure failure)
{
    m_failures.emplace_back(call, failure);
}

void SimulatedHardware::clearFailures()
{
    m_failures.clear();
}

std::optional<SimulatedHardware::Failure> SimulatedHardware::takeFailure(Call call, std::uint64_t object,
                                                                         PropertySelector selector)
{
    for (auto &[failingCall, failure] : m_failures) {
        if (failingCall != call || failure.times == 0 ||
            (failure.selector && *failure.selector != selector) ||
            (failure.object && *failure.object != object)) {
            continue;
        }
        if (failure.times > 0) {
            --failure.times;
        }
        return failure;
    }
    return std::nullopt;
}

OSStatus SimulatedHardware::record(CallRecord entry)
{
    m_calls.push_back(entry);
    return entry.status;
}

std::vector<SimulatedHardware::CallRecord> SimulatedHardware::calls(Call call) const
{
    std::vector<CallRecord> matching;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(matching),
                 [call](const CallRecord &r) { return r.call == call; });
    return matching;
}

void SimulatedHardware::addObject(ObjectKind kind, std::uint64_t id, std::string name)
{
    m_objects.push_back({kind, id, std::move(name), true});
}

void SimulatedHardware::markDestroyed(ObjectKind kind, std::uint64_t id)
{
    for (auto &object : m_objects) {
        if (object.kind == kind && object.id == id && object.live) {
            object.live = false;
        }
    }
}

std::vector<SimulatedHardware::ObjectRecord> SimulatedHardware::liveObjects() const
{
    std::vector<ObjectRecord> live;
    std::copy_if(m_objects.begin(), m_objects.end(), std::back_inserter(live),
                 [](const ObjectRecord &r) { return r.live; });
    return live;
}

std::optional<TapDescription> SimulatedHardware::tapDescription(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it == m_taps.end() ? std::nullopt : std::optional(it->second->description);
}

std::optional<AggregateDeviceDescription> SimulatedHardware::aggregateDescription(AudioObjectID device) const
{
    const auto it = m_aggregates.find(device);
    return it == m_aggregates.end() ? std::nullopt : std::optional(it->second->description);
}

std::vector<AudioObjectID> SimulatedHardware::liveTaps() const
{
    std::vector<AudioObjectID> ids;
    for (const auto &[id, tap] : m_taps) {
        if (tap->live) {
            ids.push_back(id);
        }
    }
    return ids;
}

AudioObjectID SimulatedHardware::aggregateOfTap(AudioObjectID tap) const
{
    const auto tapIt = m_taps.find(tap);
    if (tapIt == m_taps.end() || !tapIt->second->live) {
        return kAudioObjectUnknown;
    }
    for (const auto &[id, aggregate] : m_aggregates) {
        if (!aggregate->live) {
            continue;
        }
        for (const auto &t : aggregate->description.taps) {
            if (t.uid == tapIt->second->description.uuid) {
                return id;
            }
        }
    }
    return kAudioObjectUnknown;
}

bool SimulatedHardware::isRunning(AudioObjectID deviceOrTap) const
{
    return startedIOProc(deviceOrTap) != nullptr;
}

std::size_t SimulatedHardware::listenerCount(PropertySelector selector) const
{
    return static_cast<std::size_t>(
        std::count_if(m_shared->listeners.begin(), m_shared->listeners.end(),
                      [selector](const auto &entry) { return entry.second.address.selector == selector; }));
}

// --- Listeners -------------------------------------------------------------------------------------------

void SimulatedHardware::notify(AudioObjectID object, PropertySelector selector)
{
    for (const auto &entry : m_shared->listeners) {
        const ListenerToken token = entry.first;
        const Listener &listener = entry.second;
        if (listener.object != object || listener.address.selector != selector || !m_mainQueue) {
            continue;
        }
        // Delivered later on the main queue, and only if the listener is still registered by then.
        m_mainQueue([weak = std::weak_ptr<Shared>(m_shared), token, address = listener.address] {
            const auto shared = weak.lock();
            if (!shared) {
                return;
            }
            const auto it = shared->listeners.find(token);
            if (it == shared->listeners.end()) {
                return;
            }
            const ListenerCallback callback = it->second.callback; // it may remove itself while running
            callback(std::span<const PropertyAddress>(&address, 1));
        });
    }
}

OSStatus SimulatedHardware::addPropertyListener(AudioObjectID object, const PropertyAddress &address,
                                                ListenerCallback callback, ListenerToken &outToken)
{
    CallRecord entry{Call::addPropertyListener, object, 0, address.selector, noErr};
    if (const auto failure = takeFailure(entry.call, object, address.selector);
        failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    if (!callback) {
        entry.status = kSimulatedIllegalOperation;
        return record(entry);
    }
    const ListenerToken token = m_nextToken++;
    m_shared->listeners[token] = {object, address, std::move(callback)};
    addObject(ObjectKind::listener, token, selectorText(address.selector));
    outToken = token;
    return record(entry);
}

OSStatus SimulatedHardware::removePropertyListener(AudioObjectID object, const PropertyAddress &address,
                                                   ListenerToken token)
{
    CallRecord entry{Call::removePropertyListener, token, 0, address.selector, noErr};
    if (const auto failure = takeFailure(entry.call, object, address.selector);
        failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_shared->listeners.find(token);
    if (it == m_shared->listeners.end() || it->second.object != object || !(it->second.address == address)) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    m_shared->listeners.erase(it);
    markDestroyed(ObjectKind::listener, token);
    return record(entry);
}

// --- Properties ------------------------------------------------------------------------------------------

const SimulatedHardware::Process *SimulatedHardware::findProcess(AudioObjectID object) const
{
    for (const auto &p : m_processes) {
        if (p->id == object) {
            return p.get();
        }
    }
    return nullptr;
}

const SimulatedHardware::OutputDevice *SimulatedHardware::findDevice(AudioObjectID object) const
{
    for (const auto &d : m_devices) {
        if (d->id == object) {
            return d.get();
        }
    }
    return nullptr;
}

bool SimulatedHardware::objectExists(AudioObjectID object) const
{
    if (object == kAudioObjectSystemObject || findProcess(object) != nullptr ||
        findDevice(object) != nullptr) {
        return true;
    }
    const auto tap = m_taps.find(object);
    if (tap != m_taps.end() && tap->second->live) {
        return true;
    }
    const auto aggregate = m_aggregates.find(object);
    return aggregate != m_aggregates.end() && aggregate->second->live;
}

OSStatus SimulatedHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress &address,
                                                std::uint32_t &outSize)
{
    CallRecord entry{Call::getPropertyDataSize, object, 0, address.selector, noErr};
    if (const auto failure = takeFailure(entry.call, object, address.selector)) {
        if (failure->status != noErr) {
            entry.status = failure->status;
            return record(entry);
        }
        if (failure->size) {
            outSize = *failure->size;
            return record(entry);
        }
    }
    if (!objectExists(object)) {
        entry.status = kSimulatedBadObject;
    } else if (object == kAudioObjectSystemObject &&
               address.selector == kAudioHardwarePropertyProcessObjectList) {
        outSize = static_cast<std::uint32_t>(m_processes.size() * sizeof(AudioObjectID));
    } else if ((object == kAudioObjectSystemObject &&
                address.selector == kAudioHardwarePropertyDefaultOutputDevice) ||
               (findProcess(object) != nullptr && address.selector == kAudioProcessPropertyPID)) {
        outSize = 4;
    } else {
        entry.status = kSimulatedUnknownProperty;
    }
    return record(entry);
}

OSStatus SimulatedHardware::getPropertyData(AudioObjectID object, const PropertyAddress &address,
                                            std::uint32_t &ioSize, void *data)
{
    CallRecord entry{Call::getPropertyData, object, 0, address.selector, noErr};
    const auto failure = takeFailure(entry.call, object, address.selector);
    if (failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    if (!objectExists(object)) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }

    // The property's bytes, then as many of them as the caller's buffer holds.
    std::vector<std::uint8_t> bytes;
    bool isList = false;
    const auto append = [&bytes](const void *value, std::size_t size) {
        const auto *begin = static_cast<const std::uint8_t *>(value);
        bytes.insert(bytes.end(), begin, begin + size);
    };
    const Process *process = findProcess(object);
    if (object == kAudioObjectSystemObject && address.selector == kAudioHardwarePropertyProcessObjectList) {
        isList = true;
        for (const auto &p : m_processes) {
            append(&p->id, sizeof p->id);
        }
    } else if (object == kAudioObjectSystemObject &&
               address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
        const AudioObjectID device = failure && failure->zeroID ? kAudioObjectUnknown : m_defaultOutput;
        append(&device, sizeof device);
    } else if (process != nullptr && address.selector == kAudioProcessPropertyPID) {
        append(&process->pid, sizeof process->pid);
    } else {
        entry.status = kSimulatedUnknownProperty;
        return record(entry);
    }
    if (!isList && ioSize < bytes.size()) {
        entry.status = kSimulatedBadPropertySize;
        return record(entry);
    }
    std::size_t returned = std::min<std::size_t>(ioSize, bytes.size());
    if (failure && failure->size) {
        returned = std::min<std::size_t>(returned, *failure->size);
    }
    if (returned > 0 && data == nullptr) {
        entry.status = kSimulatedBadPropertySize;
        return record(entry);
    }
    if (returned > 0) {
        std::memcpy(data, bytes.data(), returned);
    }
    ioSize = static_cast<std::uint32_t>(returned);
    return record(entry);
}

OSStatus SimulatedHardware::getStringProperty(AudioObjectID object, const PropertyAddress &address,
                                              std::optional<std::string> &out)
{
    CallRecord entry{Call::getStringProperty, object, 0, address.selector, noErr};
    if (const auto failure = takeFailure(entry.call, object, address.selector);
        failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    if (!objectExists(object)) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    if (const auto it = m_stringOverrides.find({object, address.selector}); it != m_stringOverrides.end()) {
        out = it->second;
        return record(entry);
    }
    const auto selector = address.selector;
    if (const Process *process = findProcess(object);
        process != nullptr && selector == kAudioProcessPropertyBundleID) {
        out = process->bundleID;
    } else if (const OutputDevice *device = findDevice(object);
               device != nullptr &&
               (selector == kAudioObjectPropertyName || selector == kAudioDevicePropertyDeviceUID)) {
        out = selector == kAudioObjectPropertyName ? device->name : device->uid;
    } else if (const auto tap = m_taps.find(object);
               tap != m_taps.end() && selector == kAudioObjectPropertyName) {
        out = tap->second->description.name;
    } else if (const auto aggregate = m_aggregates.find(object);
               aggregate != m_aggregates.end() &&
               (selector == kAudioObjectPropertyName || selector == kAudioDevicePropertyDeviceUID)) {
        out = selector == kAudioObjectPropertyName ? aggregate->second->description.name
                                                   : aggregate->second->description.uid;
    } else {
        entry.status = kSimulatedUnknownProperty;
    }
    return record(entry);
}

// --- Taps and aggregate devices --------------------------------------------------------------------------

OSStatus SimulatedHardware::createProcessTap(const TapDescription &description, AudioObjectID &outTapID)
{
    CallRecord entry{Call::createProcessTap, 0, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, 0, 0)) {
        if (failure->status != noErr || failure->zeroID) {
            entry.status = failure->status;
            outTapID = kAudioObjectUnknown;
            return record(entry);
        }
    }
    const bool processesKnown = !description.processes.empty() &&
                                std::all_of(description.processes.begin(), description.processes.end(),
                                            [this](AudioObjectID id) { return findProcess(id) != nullptr; });
    const bool uuidTaken = std::any_of(m_taps.begin(), m_taps.end(), [&description](const auto &entry) {
        return entry.second->live && entry.second->description.uuid == description.uuid;
    });
    if (!processesKnown) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    if (description.uuid.empty() || uuidTaken) {
        entry.status = kSimulatedIllegalOperation;
        return record(entry);
    }
    const AudioObjectID id = m_nextObjectID++;
    m_taps[id] = std::make_unique<Tap>(Tap{description, true});
    addObject(ObjectKind::processTap, id, description.name);
    outTapID = id;
    entry.object = id;
    return record(entry);
}

OSStatus SimulatedHardware::destroyProcessTap(AudioObjectID tapID)
{
    CallRecord entry{Call::destroyProcessTap, tapID, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, tapID, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_taps.find(tapID);
    if (it == m_taps.end() || !it->second->live) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    it->second->live = false;
    markDestroyed(ObjectKind::processTap, tapID);
    return record(entry);
}

OSStatus SimulatedHardware::createAggregateDevice(const AggregateDeviceDescription &description,
                                                  AudioObjectID &outDeviceID)
{
    CallRecord entry{Call::createAggregateDevice, 0, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, 0, 0)) {
        if (failure->status != noErr || failure->zeroID) {
            entry.status = failure->status;
            outDeviceID = kAudioObjectUnknown;
            return record(entry);
        }
    }
    const auto deviceWithUID = [this](const std::string &uid) {
        return std::any_of(m_devices.begin(), m_devices.end(),
                           [&uid](const auto &d) { return d->uid == uid; });
    };
    const auto liveTapWithUUID = [this](const std::string &uuid) {
        return std::any_of(m_taps.begin(), m_taps.end(), [&uuid](const auto &t) {
            return t.second->live && t.second->description.uuid == uuid;
        });
    };
    const bool valid = !description.uid.empty() && deviceWithUID(description.master) &&
                       std::all_of(description.subdevices.begin(), description.subdevices.end(),
                                   [&](const AggregateSubDevice &s) { return deviceWithUID(s.uid); }) &&
                       std::all_of(description.taps.begin(), description.taps.end(),
                                   [&](const AggregateTap &t) { return liveTapWithUUID(t.uid); });
    if (!valid) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    const AudioObjectID id = m_nextObjectID++;
    m_aggregates[id] = std::make_unique<Aggregate>(Aggregate{description, true});
    addObject(ObjectKind::aggregateDevice, id, description.name);
    outDeviceID = id;
    entry.object = id;
    return record(entry);
}

OSStatus SimulatedHardware::destroyAggregateDevice(AudioObjectID deviceID)
{
    CallRecord entry{Call::destroyAggregateDevice, deviceID, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, deviceID, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_aggregates.find(deviceID);
    if (it == m_aggregates.end() || !it->second->live) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    it->second->live = false;
    markDestroyed(ObjectKind::aggregateDevice, deviceID);
    return record(entry);
}

// --- IO queues and IO procs ------------------------------------------------------------------------------

std::unique_ptr<IOQueue> SimulatedHardware::makeIOQueue(const std::string &label)
{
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
    hooks.destroyed = [weak, number] {
        if (const auto shared = weak.lock(); shared && shared->owner != nullptr) {
            SimulatedHardware &owner = *shared->owner;
            owner.markDestroyed(ObjectKind::ioQueue, number);
            std::erase_if(owner.m_queues,
                          [number](const SimulatedIOQueue *q) { return q->number() == number; });
            for (auto &[id, proc] : owner.m_ioProcs) {
                if (proc->queue != nullptr && proc->queue->number() == number) {
                    proc->queue = nullptr;
                    proc->started = false;
                }
            }
        }
    };
    auto queue = std::make_unique<SimulatedIOQueue>(
        label, number, m_options.ioMode == IOMode::realtimeThreads, m_options.sampleRate,
        m_options.framesPerCycle, m_shared->counters, std::move(hooks));
    m_queues.push_back(queue.get());
    addObject(ObjectKind::ioQueue, number, label);
    record(entry);
    return queue;
}

std::vector<SimulatedTone> SimulatedHardware::tonesOf(AudioObjectID device) const
{
    std::vector<SimulatedTone> tones;
    const auto aggregate = m_aggregates.find(device);
    if (aggregate == m_aggregates.end()) {
        return tones;
    }
    for (const auto &aggregateTap : aggregate->second->description.taps) {
        for (const auto &[id, tap] : m_taps) {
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
        if (failure->status != noErr || failure->zeroID) {
            entry.status = failure->status;
            outProcID = 0;
            return record(entry);
        }
    }
    auto *simulatedQueue = dynamic_cast<SimulatedIOQueue *>(&queue);
    const auto aggregate = m_aggregates.find(deviceID);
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
    proc->block = std::make_shared<const IOBlock>(std::move(block));
    outProcID = proc->id;
    entry.ioProc = proc->id;
    addObject(ObjectKind::ioProc, proc->id, simulatedQueue->label());
    m_ioProcs[proc->id] = std::move(proc);
    return record(entry);
}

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
    if (it == m_ioProcs.end() || it->second->device != deviceID) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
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
    stopIOProc(*it->second);
    return record(entry);
}

// --- Driving IO ------------------------------------------------------------------------------------------

SimulatedHardware::IOProc *SimulatedHardware::startedIOProc(AudioObjectID deviceOrTap) const
{
    AudioObjectID device = deviceOrTap;
    if (const auto tap = m_taps.find(deviceOrTap); tap != m_taps.end()) {
        device = aggregateOfTap(deviceOrTap);
    }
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
    const auto toBuffers = [](std::vector<Buffer> &buffers) {
        std::vector<AudioBuffer> list;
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
    m_shared->counters->cycles.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::vector<float>> result;
    for (auto &b : outputs) {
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
    for (SimulatedIOQueue *queue : m_queues) {
        ran += queue->runPending();
    }
    return ran;
}

std::uint64_t SimulatedHardware::ioCyclesRun() const noexcept
{
    return m_shared->counters->cycles.load(std::memory_order_relaxed);
}

float SimulatedHardware::lastOutputPeak() const noexcept
{
    return m_shared->counters->lastOutputPeak.load(std::memory_order_relaxed);
}

} // namespace hal
