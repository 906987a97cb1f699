// Process taps and aggregate devices: their creation, destruction and what a test reads back of them.
#include "SimulatedHardware.h"

#include "SimulatedObjects.h"

#include <algorithm>

namespace hal {

OSStatus SimulatedHardware::createProcessTap(const TapDescription &description, AudioObjectID &outTapID)
{
    CallRecord entry{Call::createProcessTap, 0, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, 0, 0)) {
        // An error or zeroID ends the creation here. With zeroID and noErr the caller is told of
        // success but gets the unknown ID, and no tap is made.
        if (failure->status != noErr || failure->zeroID) {
            entry.status = failure->status;
            outTapID = kAudioObjectUnknown;
            return record(entry);
        }
    }
    // The test for an empty list is needed because std::all_of is true for one.
    const bool processesKnown = !description.processes.empty() &&
                                std::all_of(description.processes.begin(), description.processes.end(),
                                            [this](AudioObjectID id) { return findProcess(id) != nullptr; });
    // Only live taps hold their uuid, so that of a destroyed tap can be used again.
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
    // Taps and aggregates draw their IDs from the same counter, which keeps the two apart. It
    // advances only once the checks have passed, so a refused call uses up no ID.
    const AudioObjectID id = m_nextObjectID++;
    m_taps[id] = std::make_unique<Tap>(Tap{description, true});
    addObject(ObjectKind::processTap, id, description.name);
    outTapID = id;
    // The call is recorded with object 0 unless a tap was made; then it carries the new ID.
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
    // The entry stays in m_taps, so tapDescription() still answers for it, while a second destroy
    // gets kSimulatedBadObject.
    it->second->live = false;
    markDestroyed(ObjectKind::processTap, tapID);
    return record(entry);
}

OSStatus SimulatedHardware::setTapProcesses(AudioObjectID tapID, const std::vector<AudioObjectID> &processes)
{
    CallRecord entry{Call::setTapProcesses, tapID, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, tapID, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_taps.find(tapID);
    const bool processesKnown =
        !processes.empty() && std::all_of(processes.begin(), processes.end(),
                                          [this](AudioObjectID id) { return findProcess(id) != nullptr; });
    if (it == m_taps.end() || !it->second->live || !processesKnown) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    // The new list replaces the old one whole. If one process is unknown or the list is empty, the
    // call is refused above and the old list stays.
    it->second->description.processes = processes;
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
    // An aggregate needs a uid, but its master may be empty, and so may its lists of subdevices
    // and taps, as std::all_of is true for them. Whatever it does name must be there: outputs by
    // their uid, taps by the uuid of a live one.
    const bool valid = !description.uid.empty() &&
                       (description.master.empty() || deviceWithUID(description.master)) &&
                       std::all_of(description.subdevices.begin(), description.subdevices.end(),
                                   [&](const AggregateSubDevice &s) { return deviceWithUID(s.uid); }) &&
                       std::all_of(description.taps.begin(), description.taps.end(),
                                   [&](const AggregateTap &t) { return liveTapWithUUID(t.uid); });
    if (!valid) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    const AudioObjectID id = m_nextObjectID++;
    // m_newPathsBroken sets both pathBroken and keepBroken, so an aggregate made while it is on
    // starts without a path, and a move does not mend it.
    m_aggregates[id] =
        std::make_unique<Aggregate>(Aggregate{description, true, m_newPathsBroken, m_newPathsBroken});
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
    // The taps it names are left alone; they have to be destroyed on their own.
    it->second->live = false;
    markDestroyed(ObjectKind::aggregateDevice, deviceID);
    return record(entry);
}

OSStatus SimulatedHardware::moveAggregateDevice(AudioObjectID deviceID, const std::string &outputUID)
{
    CallRecord entry{Call::moveAggregateDevice, deviceID, 0, 0, noErr};
    if (const auto failure = takeFailure(entry.call, deviceID, 0); failure && failure->status != noErr) {
        entry.status = failure->status;
        return record(entry);
    }
    const auto it = m_aggregates.find(deviceID);
    const bool deviceThere = std::any_of(m_devices.begin(), m_devices.end(),
                                         [&outputUID](const auto &d) { return d->uid == outputUID; });
    if (it == m_aggregates.end() || !it->second->live || !deviceThere) {
        entry.status = kSimulatedBadObject;
        return record(entry);
    }
    it->second->description.master = outputUID;
    // The new output becomes the sole subdevice, whatever the list held before; the taps stay as
    // they are.
    it->second->description.subdevices = {{outputUID}};
    // After breakAggregatePath(id, false) a move clears the break; after breakAggregatePath(id,
    // true) the path stays broken although the move itself succeeds.
    it->second->pathBroken = it->second->keepBroken;
    return record(entry);
}

// An unknown device is ignored. The last call decides on forGood, so a later one with false lets
// the next move mend the path.
void SimulatedHardware::breakAggregatePath(AudioObjectID device, bool forGood)
{
    if (const auto it = m_aggregates.find(device); it != m_aggregates.end()) {
        it->second->pathBroken = true;
        it->second->keepBroken = forGood;
    }
}

std::optional<TapDescription> SimulatedHardware::tapDescription(AudioObjectID tap) const
{
    const auto it = m_taps.find(tap);
    return it == m_taps.end() ? std::nullopt : std::optional(it->second->description);
}

// Answers for destroyed aggregates too, with the description as the last move left it; only an ID
// that was not created here gives nothing.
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
    // A destroyed tap is turned away first, since its uuid may since belong to a newer tap and
    // would lead to that one's aggregate.
    if (tapIt == m_taps.end() || !tapIt->second->live) {
        return kAudioObjectUnknown;
    }
    for (const auto &[id, aggregate] : m_aggregates) {
        if (!aggregate->live) {
            continue;
        }
        for (const auto &t : aggregate->description.taps) {
            // Aggregates refer to taps by uuid and not by object ID. If several live ones name the
            // tap, the first in map order is returned.
            if (t.uid == tapIt->second->description.uuid) {
                return id;
            }
        }
    }
    return kAudioObjectUnknown;
}

// Leaves one record for each process, and none for an empty list. Scripted failures are not
// consulted, so the result is noErr in every case.
OSStatus SimulatedHardware::releaseUntappedStreams(const std::vector<AudioObjectID> &processes)
{
    // Nothing is held back here: the calls are recorded for the tests of who is let go when.
    for (const AudioObjectID process : processes) {
        record(CallRecord{Call::releaseUntappedStreams, process, 0, 0, noErr});
    }
    return noErr;
}

} // namespace hal
