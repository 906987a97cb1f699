// The properties PipeWireHardware answers: sizes and values of the system's, the processes' and the
// aggregates' properties, and the string properties of devices, processes and taps. What a refresh asks
// comes from the published snapshot, without the loop lock.
#include "PipeWireHardwareImpl.h"

#include "PipeWireNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace hal {

using pipewire::isSystem;
using pipewire::Session;

OSStatus PipeWireHardware::getPropertyDataSize(AudioObjectID object, const PropertyAddress &address,
                                               std::uint32_t &outSize)
{
    Session::Lock lock(m_impl->session);
    const auto &graph = m_impl->session.graph();
    if (isSystem(object)) {
        if (address.selector == kAudioHardwarePropertyProcessObjectList) {
            outSize = static_cast<std::uint32_t>(graph.processObjectIDs().size() * sizeof(AudioObjectID));
            return noErr;
        }
        if (address.selector == kAudioHardwarePropertyOutputDevices) {
            outSize = static_cast<std::uint32_t>(graph.deviceIDs().size() * sizeof(AudioObjectID));
            return noErr;
        }
        if (address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
            outSize = sizeof(AudioObjectID);
            return noErr;
        }
        return -EINVAL;
    }
    if (graph.process(object) != nullptr && address.selector == kAudioProcessPropertyPID) {
        outSize = sizeof(std::int32_t);
        return noErr;
    }
    if (graph.process(object) != nullptr && address.selector == kAudioProcessPropertyIsCall) {
        outSize = sizeof(std::uint32_t);
        return noErr;
    }
    if (m_impl->taps.isAggregate(object)) {
        if (address.selector != kAudioAggregateDevicePropertyReachesOutput) {
            return -EINVAL;
        }
        outSize = sizeof(std::uint32_t);
        return noErr;
    }
    return graph.process(object) != nullptr || graph.device(object) != nullptr ? -EINVAL : -ENOENT;
}

OSStatus PipeWireHardware::getPropertyData(AudioObjectID object, const PropertyAddress &address,
                                           std::uint32_t &ioSize, void *data)
{
    Session::Lock lock(m_impl->session);
    const auto &graph = m_impl->session.graph();
    if (data == nullptr && ioSize > 0) {
        return -EINVAL;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyProcessObjectList) {
        const auto ids = graph.processObjectIDs();
        // Bundle identifiers are cached per process object; the ones that went are forgotten here. The list
        // is in creation order, and IDs only grow, so it is sorted.
        std::erase_if(m_impl->bundleIDs, [&](const auto &cached) {
            return !std::binary_search(ids.begin(), ids.end(), cached.first);
        });
        const std::size_t n = std::min<std::size_t>(ids.size(), ioSize / sizeof(AudioObjectID));
        if (n > 0) {
            std::memcpy(data, ids.data(), n * sizeof(AudioObjectID));
        }
        ioSize = static_cast<std::uint32_t>(n * sizeof(AudioObjectID));
        return noErr;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyOutputDevices) {
        const auto ids = graph.deviceIDs();
        const std::size_t n = std::min<std::size_t>(ids.size(), ioSize / sizeof(AudioObjectID));
        if (n > 0) {
            std::memcpy(data, ids.data(), n * sizeof(AudioObjectID));
        }
        ioSize = static_cast<std::uint32_t>(n * sizeof(AudioObjectID));
        return noErr;
    }
    if (isSystem(object) && address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
        if (ioSize < sizeof(AudioObjectID)) {
            return -EINVAL;
        }
        const AudioObjectID device = graph.defaultOutput().value_or(kAudioObjectUnknown);
        std::memcpy(data, &device, sizeof device);
        ioSize = sizeof(AudioObjectID);
        return noErr;
    }
    if (isSystem(object)) {
        return -EINVAL;
    }
    const auto *process = graph.process(object);
    if (process != nullptr && address.selector == kAudioProcessPropertyPID) {
        if (ioSize < sizeof(std::int32_t)) {
            return -EINVAL;
        }
        std::memcpy(data, &process->pid, sizeof(std::int32_t));
        ioSize = sizeof(std::int32_t);
        return noErr;
    }
    if (process != nullptr && address.selector == kAudioProcessPropertyIsCall) {
        if (ioSize < sizeof(std::uint32_t)) {
            return -EINVAL;
        }
        const std::uint32_t isCall = process->soundClass == pipewire::SoundClass::call ? 1 : 0;
        std::memcpy(data, &isCall, sizeof isCall);
        ioSize = sizeof isCall;
        return noErr;
    }
    if (m_impl->taps.isAggregate(object)) {
        if (address.selector != kAudioAggregateDevicePropertyReachesOutput ||
            ioSize < sizeof(std::uint32_t)) {
            return -EINVAL;
        }
        const std::uint32_t reaches =
            m_impl->session.connectedAndReady() && m_impl->taps.reachesOutput(object) ? 1 : 0;
        std::memcpy(data, &reaches, sizeof reaches);
        ioSize = sizeof reaches;
        return noErr;
    }
    return process != nullptr || graph.device(object) != nullptr ? -EINVAL : -ENOENT;
}

namespace {

// A string property of an output device or a process object as the snapshot has it: noErr (out set),
// -EINVAL for a property the object does not have, or -ENOENT when the snapshot does not know the object.
// A process whose application id the server does not know gives noErr, out absent, and its PID to resolve.
OSStatus snapshotStringProperty(const HardwareSnapshot &snapshot, AudioObjectID object,
                                PropertySelector selector, std::optional<std::string> &out,
                                std::optional<std::int32_t> &pidToResolve)
{
    for (const OutputSnapshot &device : snapshot.outputs) {
        if (device.id != object) {
            continue;
        }
        if (selector == kAudioObjectPropertyName) {
            out = device.name;
            return noErr;
        }
        if (selector == kAudioDevicePropertyDeviceUID) {
            out = device.uid;
            return noErr;
        }
        return -EINVAL;
    }
    for (const ProcessSnapshot &process : snapshot.processes) {
        if (process.id != object) {
            continue;
        }
        if (selector != kAudioProcessPropertyBundleID) {
            return -EINVAL;
        }
        out = process.appId; // the event sounds' id, or a portal's
        if (!out) {
            pidToResolve = process.pid;
        }
        return noErr;
    }
    return -ENOENT;
}

} // namespace

OSStatus PipeWireHardware::getStringProperty(AudioObjectID object, const PropertyAddress &address,
                                             std::optional<std::string> &out)
{
    std::optional<std::int32_t> pid;
    std::optional<std::string> known;
    // Devices and processes from the published snapshot, without the lock; only a tap's property takes it.
    const auto published = m_impl->session.publishedSnapshot();
    const OSStatus fromSnapshot =
        published ? snapshotStringProperty(*published, object, address.selector, known, pid) : -ENOENT;
    if (fromSnapshot == -EINVAL || (fromSnapshot == noErr && !pid)) {
        out = std::move(known);
        return fromSnapshot;
    }
    if (fromSnapshot == -ENOENT) {
        Session::Lock lock(m_impl->session);
        if (!m_impl->taps.hasTap(object)) {
            // Before the first connection was ready nothing is published yet.
            if (const auto *device = m_impl->session.graph().device(object); device != nullptr) {
                HardwareSnapshot early;
                early.outputs.push_back({device->id, device->uid, device->name});
                return snapshotStringProperty(early, object, address.selector, out, pid);
            }
            return -ENOENT;
        }
        if (address.selector != kAudioTapPropertyOwnOutputUID) {
            return -EINVAL;
        }
        out = m_impl->routing.chosenOutputOf(object);
        return noErr;
    }
    // The resolver reads /proc and desktop entries: outside the lock, once per process object.
    auto &cache = m_impl->bundleIDs;
    if (const auto cached = cache.find(object); cached != cache.end()) {
        out = cached->second;
        return noErr;
    }
    std::optional<std::string> id;
    if (m_impl->resolveAppId) {
        id = m_impl->resolveAppId(*pid);
    }
    if (id) {
        id = pipewire::sanitizeText(*id);
    }
    // The mixer reads the process list from the snapshot, not through getPropertyData(): the process objects
    // that went are forgotten here too, as a new one is cached, or the cache would grow with every player.
    std::vector<AudioObjectID> current;
    current.reserve(published->processes.size());
    for (const ProcessSnapshot &process : published->processes) {
        current.push_back(process.id);
    }
    std::ranges::sort(current);
    std::erase_if(cache,
                  [&](const auto &cached) { return !std::ranges::binary_search(current, cached.first); });
    cache[object] = id;
    out = id;
    return noErr;
}

} // namespace hal
