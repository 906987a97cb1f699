// The audio-hardware layer: the few operations of an audio server that the mixer relies on, with object
// IDs, statuses and property addresses in the style of a hardware abstraction layer. Two implementations:
// SimulatedHardware (tests, --simulate) and PipeWireHardware (the real one). Nothing above this layer sees
// an audio-server type.
//
// Threading: every call is made from the main thread. Listener callbacks are delivered on the main thread
// through the MainQueue given to the implementation. IO blocks run on the tap's IO queue (a real-time
// thread): they may touch only their buffers and the atomic cells they captured.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hal {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t; // 0 = success; PipeWireHardware returns negative errno values
using PropertySelector = std::uint32_t;
using IOProcID = std::uint64_t; // 0 = none

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr OSStatus noErr = 0;

// Four-char code, big-endian like the classic 'abcd' literal: fourCharCode("prs#").
// NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): takes the literal itself
constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24U) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16U) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8U) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// Selectors the mixer uses. Scope is always global, element always main.
inline constexpr PropertySelector kAudioHardwarePropertyProcessObjectList = fourCharCode("prs#");
inline constexpr PropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");
inline constexpr PropertySelector kAudioHardwarePropertyServiceRestarted = fourCharCode("srst");
// The output devices (a list of IDs, like 'prs#'); its listeners hear outputs added, removed or renamed.
inline constexpr PropertySelector kAudioHardwarePropertyOutputDevices = fourCharCode("out#");
inline constexpr PropertySelector kAudioProcessPropertyPID = fourCharCode("ppid");
inline constexpr PropertySelector kAudioProcessPropertyBundleID = fourCharCode("pbid");
// A UInt32, 1 when the process object's streams play with the communication media role (a call, a voice
// chat), else 0.
inline constexpr PropertySelector kAudioProcessPropertyIsCall = fourCharCode("pcal");
inline constexpr PropertySelector kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr PropertySelector kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
// Of a process tap: the UID of the output device the tapped processes had chosen themselves (another mixer's
// routing, or a stream's own target), absent when they play to the default output.
inline constexpr PropertySelector kAudioTapPropertyOwnOutputUID = fourCharCode("town");
// Of an aggregate device: a UInt32, 1 while its whole path is linked (the tap into it, it into every
// playback port of the output it plays to), 0 while part of that path is missing or it plays nowhere.
inline constexpr PropertySelector kAudioAggregateDevicePropertyReachesOutput = fourCharCode("rout");
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;

struct PropertyAddress {
    PropertySelector selector = 0;
    std::uint32_t scope = kAudioObjectPropertyScopeGlobal;
    std::uint32_t element = kAudioObjectPropertyElementMain;
    friend bool operator==(const PropertyAddress &, const PropertyAddress &) = default;
};

// One channel's 32-bit float samples (channels is 1): a list holds one buffer per channel, left first, as
// PipeWire's DSP ports carry them. data may be null.
struct AudioBuffer {
    std::uint32_t channels = 0;
    std::uint32_t byteSize = 0;
    void *data = nullptr;
};

// A non-owning list of buffers, in order.
struct AudioBufferList {
    std::uint32_t count = 0;
    AudioBuffer *buffers = nullptr;
    [[nodiscard]] std::span<AudioBuffer> span() const { return {buffers, count}; }
};

// Called once per IO cycle on the tap's IO queue with the tapped audio and the output buffers to fill.
// Must be real-time safe: no allocation, lock, log or system call.
using IOBlock = std::function<void(const AudioBufferList &input, AudioBufferList &output)>;

// Called on the main thread after a change of the listened properties.
using ListenerCallback = std::function<void(std::span<const PropertyAddress> changed)>;
using ListenerToken = std::uint64_t; // 0 = none

// A private tap on processes, mixed down to stereo.
struct TapDescription {
    std::vector<AudioObjectID> processes; // process object IDs, stereo mixdown of all of them
    std::string uuid;                     // canonical upper-case text form, 36 characters
    std::string name;
    bool isPrivate = true;
    int muteBehavior = 2; // 2: the processes are muted while the tap is read
};

struct AggregateSubDevice {
    std::string uid;
};
struct AggregateTap {
    std::string uid;
    bool drift = true;
};

// The aggregate device that combines a tap (input) with an output device (output).
struct AggregateDeviceDescription {
    std::string name;
    std::string uid;
    // The output device's UID. Empty while there is no output at all: the aggregate then plays nowhere (its
    // tap still silences the processes) until moveAggregateDevice() gives it an output.
    std::string master;
    // Whether master is the output the user chose for the tapped application. When it is not, an output
    // the tapped processes had chosen themselves (see kAudioTapPropertyOwnOutputUID) wins over master.
    bool masterChosen = false;
    bool isPrivate = true;
    bool stacked = false;
    bool tapAutoStart = true;
    std::vector<AggregateSubDevice> subdevices;
    std::vector<AggregateTap> taps;
};

// The serial queue an IO block runs on.
class IOQueue {
public:
    virtual ~IOQueue() = default;
    IOQueue() = default;
    IOQueue(const IOQueue &) = delete;
    IOQueue &operator=(const IOQueue &) = delete;
    IOQueue(IOQueue &&) = delete;
    IOQueue &operator=(IOQueue &&) = delete;
    // Returns once every IO block that was running or queued on this queue has finished. Never call it
    // from the queue itself.
    virtual void drain() = 0;
};

// The system objects a refresh reads, copied at once: what the backend knew when it last reported a change.
struct ProcessSnapshot {
    AudioObjectID id = kAudioObjectUnknown;
    std::int32_t pid = -1;
    // The application id the audio server itself knows (desktop event sounds, a sandboxed client's portal
    // id); absent when it knows none, and the caller resolves the PID itself.
    std::optional<std::string> appId;
    bool isCall = false; // one of its streams plays with the communication role
};
struct OutputSnapshot {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid;
    std::string name; // empty when the device has none
};
// An aggregate device the application made, and whether its whole path is linked
// (kAudioAggregateDevicePropertyReachesOutput).
struct AggregateSnapshot {
    AudioObjectID id = kAudioObjectUnknown;
    bool reachesOutput = false;
};
struct HardwareSnapshot {
    std::vector<ProcessSnapshot> processes; // in the process list's order
    std::vector<OutputSnapshot> outputs;    // in the output list's order
    AudioObjectID defaultOutput = kAudioObjectUnknown;
    // The live aggregate devices, in ID order; one the backend could not judge is left out.
    std::vector<AggregateSnapshot> aggregates;

    [[nodiscard]] bool hasOutput(AudioObjectID device) const
    {
        return std::ranges::any_of(outputs,
                                   [device](const OutputSnapshot &output) { return output.id == device; });
    }
    // Whether the aggregate reaches its output; absent when the snapshot cannot tell.
    [[nodiscard]] std::optional<bool> reachesOutput(AudioObjectID aggregate) const
    {
        const auto known = std::ranges::find_if(
            aggregates, [aggregate](const AggregateSnapshot &entry) { return entry.id == aggregate; });
        return known == aggregates.end() ? std::nullopt : std::optional<bool>(known->reachesOutput);
    }
};

// Runs a function on the main thread, later (never synchronously inside the call).
using MainQueue = std::function<void(std::function<void()>)>;

class AudioHardware {
public:
    virtual ~AudioHardware() = default;
    AudioHardware() = default;
    AudioHardware(const AudioHardware &) = delete;
    AudioHardware &operator=(const AudioHardware &) = delete;
    AudioHardware(AudioHardware &&) = delete;
    AudioHardware &operator=(AudioHardware &&) = delete;

    // Size in bytes of a POD property (e.g. 4 × the number of process objects for 'prs#').
    virtual OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address,
                                         std::uint32_t &outSize) = 0;
    // Reads a POD property into data; ioSize is the buffer's size on entry and the bytes written on return.
    virtual OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address,
                                     std::uint32_t &ioSize, void *data) = 0;
    // Reads a string property. On success out is the value, which may be absent (a null reference) or empty.
    virtual OSStatus getStringProperty(AudioObjectID object, const PropertyAddress &address,
                                       std::optional<std::string> &out) = 0;

    // The process objects, the output devices, the default output and the aggregates' paths in one copy,
    // as the backend's most recent change found them: a refresh reads this instead of one property after
    // another. Never waits for the audio server (no lock it shares with the server's thread). Never null.
    virtual std::shared_ptr<const HardwareSnapshot> snapshot() = 0;

    virtual OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress &address,
                                         ListenerCallback callback, ListenerToken &outToken) = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object, const PropertyAddress &address,
                                            ListenerToken token) = 0;

    virtual OSStatus createProcessTap(const TapDescription &description, AudioObjectID &outTapID) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tapID) = 0;
    // Makes a tap cover another list of process objects without letting go of what it already has: the
    // streams it holds stay where they are, those of added processes join it. For an application whose
    // processes come and go, where a new tap would move every stream still playing (or draining) into it.
    virtual OSStatus setTapProcesses(AudioObjectID tapID, const std::vector<AudioObjectID> &processes) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription &description,
                                           AudioObjectID &outDeviceID) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID deviceID) = 0;
    // Plays a running aggregate device to another output (its main subdevice, by UID) without stopping its
    // IO proc or letting its tap go: the tapped processes stay silenced throughout. For an output that went
    // away, where nothing is left to make the new path before, and for an aggregate that plays nowhere yet
    // or whose path to its output was broken (moved to the output it has: linked there anew).
    virtual OSStatus moveAggregateDevice(AudioObjectID deviceID, const std::string &outputUID) = 0;

    // A new serial IO queue with the given label (the app identifier + ".tap-io").
    virtual std::unique_ptr<IOQueue> makeIOQueue(const std::string &label) = 0;
    virtual OSStatus createIOProcIDWithBlock(AudioObjectID deviceID, IOQueue &queue, IOBlock block,
                                             IOProcID &outProcID) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID deviceID, IOProcID procID) = 0;
    virtual OSStatus deviceStart(AudioObjectID deviceID, IOProcID procID) = 0;
    virtual OSStatus deviceStop(AudioObjectID deviceID, IOProcID procID) = 0;

    // The caller has decided about these process objects (tapped, left alone, or a tap that failed): new
    // streams of theirs that the backend holds back until a tap takes them, and that no tap took, play on
    // now. A backend that holds nothing back does nothing.
    virtual OSStatus releaseUntappedStreams(const std::vector<AudioObjectID> &processes) = 0;

    // Whether taps may be made, moved and destroyed on a thread of the caller's other than the main thread
    // (one at a time), while the main thread reads properties and sets up listeners. A backend whose calls
    // wait for its server says yes, so that the main thread never waits with them.
    [[nodiscard]] virtual bool tapsOffTheMainThread() const { return false; }
};

} // namespace hal
