// The simulated snapshot is read through the simulated properties, so that scripted failures and the call
// record see a refresh as they did when it read the properties itself.
#include "SimulatedHardware.h"

#include "SimulatedObjects.h"

#include <algorithm>

namespace hal {

namespace {

constexpr std::uint32_t kIdSize = sizeof(AudioObjectID);

std::vector<AudioObjectID> objectList(AudioHardware &hardware, PropertySelector selector)
{
    const PropertyAddress address{selector};
    std::uint32_t size = 0;
    if (hardware.getPropertyDataSize(kAudioObjectSystemObject, address, size) != noErr || size == 0) {
        return {};
    }
    std::vector<AudioObjectID> ids(size / kIdSize, kAudioObjectUnknown);
    std::uint32_t ioSize = static_cast<std::uint32_t>(ids.size()) * kIdSize;
    if (hardware.getPropertyData(kAudioObjectSystemObject, address, ioSize, ids.data()) != noErr) {
        return {};
    }
    ids.resize(std::min<std::size_t>(ioSize / kIdSize, ids.size()));
    return ids;
}

// A string property that is there and not empty.
std::optional<std::string> text(AudioHardware &hardware, AudioObjectID object, PropertySelector selector)
{
    std::optional<std::string> value;
    if (hardware.getStringProperty(object, PropertyAddress{selector}, value) != noErr || !value ||
        value->empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::shared_ptr<const HardwareSnapshot> SimulatedHardware::snapshot()
{
    auto snapshot = std::make_shared<HardwareSnapshot>();
    {
        AudioObjectID device = kAudioObjectUnknown;
        std::uint32_t size = kIdSize;
        if (getPropertyData(kAudioObjectSystemObject,
                            PropertyAddress{kAudioHardwarePropertyDefaultOutputDevice}, size,
                            &device) == noErr) {
            snapshot->defaultOutput = device;
        }
    }
    for (const AudioObjectID device : objectList(*this, kAudioHardwarePropertyOutputDevices)) {
        auto uid = text(*this, device, kAudioDevicePropertyDeviceUID);
        if (!uid) {
            continue; // a device without a UID cannot be chosen
        }
        snapshot->outputs.push_back(
            {device, *uid, text(*this, device, kAudioObjectPropertyName).value_or("")});
    }
    for (const AudioObjectID object : objectList(*this, kAudioHardwarePropertyProcessObjectList)) {
        ProcessSnapshot process;
        process.id = object;
        std::uint32_t size = sizeof process.pid;
        if (getPropertyData(object, PropertyAddress{kAudioProcessPropertyPID}, size, &process.pid) != noErr) {
            continue;
        }
        process.appId = text(*this, object, kAudioProcessPropertyBundleID);
        std::uint32_t isCall = 0;
        size = sizeof isCall;
        process.isCall =
            getPropertyData(object, PropertyAddress{kAudioProcessPropertyIsCall}, size, &isCall) == noErr &&
            isCall != 0;
        snapshot->processes.push_back(std::move(process));
    }
    // As a backend publishes them: a read that fails leaves the aggregate out (the snapshot cannot tell).
    for (const auto &[id, aggregate] : m_aggregates) {
        if (!aggregate->live) {
            continue;
        }
        std::uint32_t reaches = 0;
        std::uint32_t size = sizeof reaches;
        if (getPropertyData(id, PropertyAddress{kAudioAggregateDevicePropertyReachesOutput}, size,
                            &reaches) == noErr &&
            size == sizeof reaches) {
            snapshot->aggregates.push_back({id, reaches != 0});
        }
    }
    return snapshot;
}

} // namespace hal
