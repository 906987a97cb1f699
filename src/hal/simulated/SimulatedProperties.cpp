// Property reads of the system object, processes, output devices, taps and aggregate devices.
#include "SimulatedHardware.h"

#include "SimulatedObjects.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hal {

const SimulatedHardware::Process *SimulatedHardware::findProcess(AudioObjectID object) const
{
    const auto found = m_processByID.find(object);
    return found != m_processByID.end() ? found->second : nullptr;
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

// Destroyed taps and aggregates stay in their maps with live cleared, so finding the entry is not
// enough for them; the flag decides.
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
    // A scripted failure may carry an error, which ends the call, or noErr with a size, which is
    // returned in place of the real one. The size is given before the object is checked, so it is
    // reported even for an object that does not exist.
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
    } else if (object == kAudioObjectSystemObject &&
               address.selector == kAudioHardwarePropertyOutputDevices) {
        outSize = static_cast<std::uint32_t>(m_devices.size() * sizeof(AudioObjectID));
    } else if ((object == kAudioObjectSystemObject &&
                address.selector == kAudioHardwarePropertyDefaultOutputDevice) ||
               (findProcess(object) != nullptr && (address.selector == kAudioProcessPropertyPID ||
                                                   address.selector == kAudioProcessPropertyIsCall)) ||
               (m_aggregates.contains(object) &&
                address.selector == kAudioAggregateDevicePropertyReachesOutput)) {
        // The device ID, the pid and the two flags are each 4 bytes, the same amount
        // getPropertyData() appends for them.
        outSize = 4;
    } else {
        entry.status = kSimulatedUnknownProperty;
    }
    return record(entry);
}

// Collects the whole value in bytes first, then checks it against the caller's buffer and copies.
// On an error, ioSize and data are left as they were. A scripted failure with noErr does not end
// the call but alters its answer: zeroID hides the default output, and size shortens what is
// returned.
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
    // Lists may be cut to the caller's buffer, as they can grow between the size query and the
    // read; single values must fit whole.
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
               address.selector == kAudioHardwarePropertyOutputDevices) {
        isList = true;
        for (const auto &d : m_devices) {
            append(&d->id, sizeof d->id);
        }
    } else if (object == kAudioObjectSystemObject &&
               address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
        // The unknown ID comes back with noErr, so the caller sees a successful read that names no
        // output.
        const AudioObjectID device = failure && failure->zeroID ? kAudioObjectUnknown : m_defaultOutput;
        append(&device, sizeof device);
    } else if (process != nullptr && address.selector == kAudioProcessPropertyPID) {
        append(&process->pid, sizeof process->pid);
    } else if (process != nullptr && address.selector == kAudioProcessPropertyIsCall) {
        const std::uint32_t isCall = process->isCall ? 1 : 0;
        // No check of live is needed here: objectExists() has already turned away destroyed
        // aggregates.
        append(&isCall, sizeof isCall);
    } else if (const auto aggregate = m_aggregates.find(object);
               aggregate != m_aggregates.end() &&
               address.selector == kAudioAggregateDevicePropertyReachesOutput) {
        const std::string &master = aggregate->second->description.master;
        const bool there = std::any_of(m_devices.begin(), m_devices.end(),
                                       [&master](const auto &d) { return d->uid == master; });
        // The master is compared with the present devices on each read, so the answer turns to 0
        // when its device goes away, without any change to the aggregate. An empty master never
        // reaches an output.
        const std::uint32_t reaches = !master.empty() && there && !aggregate->second->pathBroken ? 1 : 0;
        append(&reaches, sizeof reaches);
    } else {
        entry.status = kSimulatedUnknownProperty;
        return record(entry);
    }
    // For a pid of 4 bytes, a buffer of 2 is refused, while one of 8 is accepted and ioSize comes
    // back as 4.
    if (!isList && ioSize < bytes.size()) {
        entry.status = kSimulatedBadPropertySize;
        return record(entry);
    }
    std::size_t returned = std::min<std::size_t>(ioSize, bytes.size());
    if (failure && failure->size) {
        // Applied after the check above, so a single value can also come back short with noErr: a
        // scripted size of 2 returns 2 bytes of a 4-byte pid. Callers have to look at ioSize as
        // well as the status.
        returned = std::min<std::size_t>(returned, *failure->size);
    }
    // A null buffer is accepted when there is nothing to copy, such as an empty list.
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

// Of a scripted failure only the status matters here. One with noErr changes nothing in the
// answer, yet takeFailure() still counts it as used.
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
    // An override wins over the real value and is looked up before the kind of object is
    // considered, so it can supply a property the object would otherwise not have. The object
    // itself must exist.
    if (const auto it = m_stringOverrides.find({object, address.selector}); it != m_stringOverrides.end()) {
        out = it->second;
        return record(entry);
    }
    const auto selector = address.selector;
    if (const Process *process = findProcess(object);
        process != nullptr && selector == kAudioProcessPropertyBundleID) {
        // A process without a bundle ID gives noErr and an empty optional, which differs from
        // kSimulatedUnknownProperty for a selector the object does not support.
        out = process->bundleID;
    } else if (const OutputDevice *device = findDevice(object);
               device != nullptr &&
               (selector == kAudioObjectPropertyName || selector == kAudioDevicePropertyDeviceUID)) {
        out = selector == kAudioObjectPropertyName ? device->name : device->uid;
    } else if (const auto tap = m_taps.find(object);
               tap != m_taps.end() && selector == kAudioObjectPropertyName) {
        out = tap->second->description.name;
    } else if (const auto chosen = m_taps.find(object);
               chosen != m_taps.end() && selector == kAudioTapPropertyOwnOutputUID) {
        // The first of the tapped processes that chose an output, as a server finds it in stream order.
        out = std::nullopt;
        // With processes 7 and 9, of which only 9 has an output of its own, the result is that of
        // 9. IDs whose process is gone are skipped, and if none has chosen, the value stays empty
        // with noErr.
        for (const AudioObjectID id : chosen->second->description.processes) {
            if (const Process *tapped = findProcess(id); tapped != nullptr && tapped->ownOutput) {
                out = tapped->ownOutput;
                break;
            }
        }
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

} // namespace hal
