/*
 * Reads audio-hardware properties through the caller's AudioHardware and process names from the
 * proc file system. Each hardware query goes to the global scope and main element of an object.
 * The process and device lists share one two-step read, first the size and then the IDs, and the
 * device check searches a list read afresh on every call.
 */
#include "CoreAudioUtils.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>

namespace CoreAudioUtils {

namespace {

constexpr std::uint32_t idSize = sizeof(hal::AudioObjectID);
// As much of a process name as is ever read, like a fixed name buffer.
constexpr std::size_t processNameLimit = 1024;

hal::PropertyAddress globalAddress(hal::PropertySelector selector)
{
    return {selector, hal::kAudioObjectPropertyScopeGlobal, hal::kAudioObjectPropertyElementMain};
}

} // namespace

std::optional<hal::AudioObjectID> defaultOutputDevice(hal::AudioHardware &hardware)
{
    // Starting from the unknown ID makes a query that succeeds without writing a device count as
    // absent too.
    hal::AudioObjectID device = hal::kAudioObjectUnknown;
    std::uint32_t size = idSize;
    const hal::OSStatus status = hardware.getPropertyData(
        hal::kAudioObjectSystemObject, globalAddress(hal::kAudioHardwarePropertyDefaultOutputDevice), size,
        &device);
    if (status != hal::noErr || device == hal::kAudioObjectUnknown) {
        return std::nullopt;
    }
    return device;
}

std::optional<QString> stringProperty(hal::AudioHardware &hardware, hal::AudioObjectID object,
                                      hal::PropertySelector selector)
{
    std::optional<std::string> value;
    const hal::OSStatus status = hardware.getStringProperty(object, globalAddress(selector), value);
    if (status != hal::noErr || !value || value->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(*value);
}

namespace {

std::vector<hal::AudioObjectID> objectList(hal::AudioHardware &hardware, hal::PropertySelector selector)
{
    const hal::PropertyAddress address = globalAddress(selector);
    std::uint32_t size = 0;
    if (hardware.getPropertyDataSize(hal::kAudioObjectSystemObject, address, size) != hal::noErr ||
        size == 0) {
        return {};
    }
    // Integer division drops a partial ID: a reported size of 10 bytes gives two IDs, and the
    // second read is offered 8 bytes.
    std::vector<hal::AudioObjectID> ids(size / idSize, hal::kAudioObjectUnknown);
    // The buffer holds whole IDs only: never let the hardware write past them.
    std::uint32_t ioSize = static_cast<std::uint32_t>(ids.size()) * idSize;
    if (hardware.getPropertyData(hal::kAudioObjectSystemObject, address, ioSize, ids.data()) != hal::noErr) {
        return {};
    }
    // The list can change between the two reads. If five IDs were announced but 12 bytes came
    // back, three remain; the cap keeps a larger returned size from appending IDs that were never
    // read.
    ids.resize(std::min<std::size_t>(ioSize / idSize, ids.size()));
    return ids;
}

} // namespace

std::vector<hal::AudioObjectID> processObjectList(hal::AudioHardware &hardware)
{
    return objectList(hardware, hal::kAudioHardwarePropertyProcessObjectList);
}

std::vector<hal::AudioObjectID> outputDeviceList(hal::AudioHardware &hardware)
{
    return objectList(hardware, hal::kAudioHardwarePropertyOutputDevices);
}

bool isOutputDevice(hal::AudioHardware &hardware, hal::AudioObjectID device)
{
    const auto devices = outputDeviceList(hardware);
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

std::optional<QString> processName(std::int32_t pid, const std::filesystem::path &procRoot)
{
    std::ifstream comm(procRoot / std::to_string(pid) / "comm", std::ios::binary);
    if (!comm) {
        return std::nullopt;
    }
    std::array<char, processNameLimit> buffer{};
    comm.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A name shorter than the buffer ends the read at end of file and sets the stream's fail
    // state, so the byte count, not the stream, tells what was read.
    auto length = static_cast<std::size_t>(comm.gcount());
    length =
        static_cast<std::size_t>(std::find(buffer.begin(), buffer.begin() + length, '\0') - buffer.begin());
    // "firefox" plus newline is 8 bytes and becomes 7. The length test comes first because length
    // - 1 would wrap around at zero; a lone newline ends up empty and so absent.
    if (length > 0 && buffer.at(length - 1) == '\n') {
        --length;
    }
    if (length == 0) {
        return std::nullopt;
    }
    // fromUtf8 replaces every invalid sequence with U+FFFD.
    return QString::fromUtf8(buffer.data(), static_cast<qsizetype>(length));
}

} // namespace CoreAudioUtils
