// An audio server in memory, for tests and for --simulate. A test scripts the world (process objects,
// output devices, the default output, failures of any call, a service restart), drives IO cycles step by
// step, and reads back a record of every call and of every object the application created and destroyed.
// With IOMode::realtimeThreads every started IO proc is instead called on its queue's own thread with
// synthetic tones of the tapped processes, as a real server would.
//
// All calls on the main thread. Listener callbacks go through the MainQueue given at construction (a test
// may pass a ManualMainQueue and pump it); a callback that was removed before its turn is not called.
#pragma once

#include "AudioHardware.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace hal {

struct SimulatedTone;

// Statuses for calls that a real server would refuse, in the four-char style of a HAL.
inline constexpr OSStatus kSimulatedBadObject = static_cast<OSStatus>(fourCharCode("!obj"));
inline constexpr OSStatus kSimulatedUnknownProperty = static_cast<OSStatus>(fourCharCode("who?"));
inline constexpr OSStatus kSimulatedBadPropertySize = static_cast<OSStatus>(fourCharCode("!siz"));
inline constexpr OSStatus kSimulatedIllegalOperation = static_cast<OSStatus>(fourCharCode("nope"));

class SimulatedIOQueue;

enum class IOMode {
    manual,          // IO cycles run only when the test asks (runIOCycle, enqueueIOCycle + drain)
    realtimeThreads, // a thread per IO queue calls its started IO proc once per period with synthetic tones
};

struct SimulatedHardwareOptions {
    IOMode ioMode = IOMode::manual;
    std::uint32_t sampleRate = 48000;
    std::uint32_t framesPerCycle = 512; // realtimeThreads: frames per cycle; the period follows from the rate
    // When set, addProcess() writes <procRoot>/<pid>/comm for processes with a name and removeProcess()
    // deletes it again, so processName() finds simulated processes there.
    std::filesystem::path procRoot;
    // Off for benchmarks, where the record would grow by every property read of every refresh.
    bool recordCalls = true;
};

class SimulatedHardware final : public AudioHardware {
public:
    // Every call of the interface (and the IO queue's drain), for failure switches and the call record.
    enum class Call {
        getPropertyDataSize,
        getPropertyData,
        getStringProperty,
        addPropertyListener,
        removePropertyListener,
        createProcessTap,
        destroyProcessTap,
        setTapProcesses,
        createAggregateDevice,
        destroyAggregateDevice,
        moveAggregateDevice,
        makeIOQueue,
        createIOProcID,
        destroyIOProcID,
        deviceStart,
        deviceStop,
        releaseUntappedStreams, // one record per process object named
        drainIOQueue,
    };

    // A failure switch. Matching calls (the call, and the selector/object when given) fail as described
    // instead of doing their work; nothing is created or changed by a failed call.
    struct Failure {
        OSStatus status = noErr; // returned when not noErr
        bool zeroID = false;     // create calls and the default output: success, but the ID is 0
        // getPropertyDataSize: success with this size; getPropertyData: success, but only this many bytes
        // come back (a short second read)
        std::optional<std::uint32_t> size = std::nullopt;
        std::optional<PropertySelector> selector = std::nullopt;
        std::optional<AudioObjectID> object = std::nullopt;
        int times = -1; // how many matching calls fail; -1 until cleared
    };

    struct CallRecord {
        Call call{};
        std::uint64_t object = 0; // object, device, tap, queue number or listener token, as the call names it
        IOProcID ioProc = 0;
        PropertySelector selector = 0;
        OSStatus status = noErr;
    };

    // What the application created. Process objects and output devices belong to the world and are not
    // listed.
    enum class ObjectKind { processTap, aggregateDevice, ioProc, ioQueue, listener };
    struct ObjectRecord {
        ObjectKind kind;
        std::uint64_t id = 0;
        std::string name; // tap and aggregate name, queue label, listened selector as four chars
        bool live = true;
    };

    // An IO buffer for runIOCycle: interleaved samples; null gives a buffer whose data pointer is null
    // (with the byte size of the samples).
    struct Buffer {
        std::uint32_t channels = 2;
        std::vector<float> samples;
        bool null = false;
    };

    explicit SimulatedHardware(MainQueue mainQueue, SimulatedHardwareOptions options = {});
    ~SimulatedHardware() override;
    SimulatedHardware(const SimulatedHardware &) = delete;
    SimulatedHardware &operator=(const SimulatedHardware &) = delete;
    SimulatedHardware(SimulatedHardware &&) = delete;
    SimulatedHardware &operator=(SimulatedHardware &&) = delete;

    // --- The world ---------------------------------------------------------------------------------------
    // A new process object (IDs are never reused). Fires the process-list listeners.
    AudioObjectID addProcess(std::int32_t pid, std::optional<std::string> bundleID = std::nullopt,
                             std::optional<std::string> name = std::nullopt);
    void removeProcess(AudioObjectID process);
    // The tone a process plays in realtimeThreads mode (default: a different pitch per process, 0.25).
    void setProcessTone(AudioObjectID process, float frequency, float amplitude);
    [[nodiscard]] std::vector<AudioObjectID> processes() const;

    // A new output device; the first one also becomes the default output (without a notification). Fires
    // the output-device listeners.
    AudioObjectID addOutputDevice(std::string name, std::string uid);
    // Removing the default output leaves no default output (and fires the default-output listeners). Fires
    // the output-device listeners.
    void removeOutputDevice(AudioObjectID device);
    // The output (a device UID) the process's streams chose themselves, reported by the taps on it as
    // kAudioTapPropertyOwnOutputUID; absent: the default output.
    void setProcessOwnOutput(AudioObjectID process, std::optional<std::string> uid);
    // Whether the process's streams play with the communication role (kAudioProcessPropertyIsCall). Fires
    // the process-list listeners when it changes: a backend reports a call stream as a process object of
    // its own.
    void setProcessIsCall(AudioObjectID process, bool isCall);
    // Fires the default-output listeners when the default changes; 0 means none.
    void setDefaultOutput(AudioObjectID device);
    [[nodiscard]] AudioObjectID defaultOutput() const noexcept { return m_defaultOutput; }
    // Fires the default-output listeners although the default stays the same device: what a backend does
    // that reports every change among the outputs.
    void fireDefaultOutputListeners();

    // Overrides a string property of any object (absent or empty values included) and fires its
    // listeners.
    void setStringProperty(AudioObjectID object, PropertySelector selector, std::optional<std::string> value);

    // The server restarted: unless keepCreatedObjects, every tap, aggregate device and IO proc the
    // application made is gone (their IDs become unknown). Fires the restart listeners.
    void fireServiceRestart(bool keepCreatedObjects = false);

    // Cuts an aggregate device's path to its output (kAudioAggregateDevicePropertyReachesOutput reads 0):
    // someone else removed its links. A move, also to the output it has, links it anew, unless forGood.
    void breakAggregatePath(AudioObjectID device, bool forGood = false);
    // Every aggregate device made from now on has a path that never reaches its output (a server that
    // cannot link there).
    void setNewAggregatePathsBroken(bool broken) { m_newPathsBroken = broken; }

    // --- Failures ----------------------------------------------------------------------------------------
    void addFailure(Call call, Failure failure);
    void clearFailures();

    // --- Records -----------------------------------------------------------------------------------------
    [[nodiscard]] const std::vector<CallRecord> &calls() const noexcept { return m_calls; }
    [[nodiscard]] std::vector<CallRecord> calls(Call call) const;
    void clearCalls() { m_calls.clear(); }
    // Every object the application created, in creation order, with whether it is still alive.
    [[nodiscard]] const std::vector<ObjectRecord> &objectHistory() const noexcept { return m_objects; }
    // The objects still alive: empty once the application released everything.
    [[nodiscard]] std::vector<ObjectRecord> liveObjects() const;
    // Descriptions as created; kept after the object is destroyed.
    [[nodiscard]] std::optional<TapDescription> tapDescription(AudioObjectID tap) const;
    [[nodiscard]] std::optional<AggregateDeviceDescription> aggregateDescription(AudioObjectID device) const;
    [[nodiscard]] std::vector<AudioObjectID> liveTaps() const;
    // The live aggregate device that reads the tap, or 0.
    [[nodiscard]] AudioObjectID aggregateOfTap(AudioObjectID tap) const;
    // Whether an IO proc of the device (or of the aggregate that reads the tap) is started.
    [[nodiscard]] bool isRunning(AudioObjectID deviceOrTap) const;
    [[nodiscard]] std::size_t listenerCount(PropertySelector selector) const;

    // --- IO (manual mode) --------------------------------------------------------------------------------
    // Calls the started IO proc of the device (or of the aggregate that reads the tap) once, on the calling
    // thread, with the interleaved stereo input split into one buffer per channel as PipeWire's ports give
    // it; returns the stereo output of as many frames, interleaved. Absent when no IO proc is started there.
    std::optional<std::vector<float>> runIOCycle(AudioObjectID deviceOrTap,
                                                 std::span<const float> stereoInput);
    // The same with any buffer layout; returns the contents of the output buffers after the call.
    std::optional<std::vector<std::vector<float>>>
    runIOCycle(AudioObjectID deviceOrTap, std::vector<Buffer> inputs, std::vector<Buffer> outputs);
    // Queues one cycle on the IO proc's queue, as a server would; it runs when the queue is drained (or at
    // pumpIOQueues()), even if the IO proc was stopped or destroyed in between. False when no IO proc is
    // started there.
    bool enqueueIOCycle(AudioObjectID deviceOrTap, std::vector<float> stereoInput);
    // Runs every queued cycle now; returns how many ran.
    int pumpIOQueues();

    // --- IO (both modes) ---------------------------------------------------------------------------------
    // IO cycles run so far on all queues, and the peak of the last output written (realtimeThreads and
    // queued cycles). Safe from any thread.
    [[nodiscard]] std::uint64_t ioCyclesRun() const noexcept;
    [[nodiscard]] float lastOutputPeak() const noexcept;

    // --- AudioHardware -----------------------------------------------------------------------------------
    OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress &address,
                                 std::uint32_t &outSize) override;
    OSStatus getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t &ioSize,
                             void *data) override;
    OSStatus getStringProperty(AudioObjectID object, const PropertyAddress &address,
                               std::optional<std::string> &out) override;
    // Read through the properties above (SimulatedSnapshot.cpp): each call is recorded and may fail.
    std::shared_ptr<const HardwareSnapshot> snapshot() override;
    OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress &address,
                                 ListenerCallback callback, ListenerToken &outToken) override;
    OSStatus removePropertyListener(AudioObjectID object, const PropertyAddress &address,
                                    ListenerToken token) override;
    OSStatus createProcessTap(const TapDescription &description, AudioObjectID &outTapID) override;
    OSStatus destroyProcessTap(AudioObjectID tapID) override;
    OSStatus setTapProcesses(AudioObjectID tapID, const std::vector<AudioObjectID> &processes) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription &description,
                                   AudioObjectID &outDeviceID) override;
    OSStatus destroyAggregateDevice(AudioObjectID deviceID) override;
    OSStatus moveAggregateDevice(AudioObjectID deviceID, const std::string &outputUID) override;
    std::unique_ptr<IOQueue> makeIOQueue(const std::string &label) override;
    OSStatus createIOProcIDWithBlock(AudioObjectID deviceID, IOQueue &queue, IOBlock block,
                                     IOProcID &outProcID) override;
    OSStatus destroyIOProcID(AudioObjectID deviceID, IOProcID procID) override;
    OSStatus deviceStart(AudioObjectID deviceID, IOProcID procID) override;
    OSStatus deviceStop(AudioObjectID deviceID, IOProcID procID) override;
    OSStatus releaseUntappedStreams(const std::vector<AudioObjectID> &processes) override;

private:
    struct Process;
    struct OutputDevice;
    struct Tap;
    struct Aggregate;
    struct IOProc;
    struct Listener;
    struct Shared; // what queues and posted listener tasks reach after the hardware is gone

    std::optional<Failure> takeFailure(Call call, std::uint64_t object, PropertySelector selector);
    OSStatus record(CallRecord entry);
    void addObject(ObjectKind kind, std::uint64_t id, std::string name);
    void markDestroyed(ObjectKind kind, std::uint64_t id);
    void notify(AudioObjectID object, PropertySelector selector);
    [[nodiscard]] IOProc *startedIOProc(AudioObjectID deviceOrTap) const;
    static void stopIOProc(IOProc &proc);
    [[nodiscard]] bool objectExists(AudioObjectID object) const;
    [[nodiscard]] const Process *findProcess(AudioObjectID object) const;
    [[nodiscard]] const OutputDevice *findDevice(AudioObjectID object) const;
    [[nodiscard]] std::vector<SimulatedTone> tonesOf(AudioObjectID device) const;
    void writeComm(std::int32_t pid, const std::string &name) const;
    void removeCommIfUnused(std::int32_t pid) const;

    MainQueue m_mainQueue;
    SimulatedHardwareOptions m_options;
    std::shared_ptr<Shared> m_shared;
    AudioObjectID m_nextObjectID = 100;
    IOProcID m_nextIOProcID = 1;
    ListenerToken m_nextToken = 1;
    std::uint64_t m_nextQueueNumber = 1;
    std::vector<SimulatedIOQueue *> m_queues; // alive, owned by the application
    AudioObjectID m_defaultOutput = kAudioObjectUnknown;
    std::vector<std::unique_ptr<Process>> m_processes; // in creation order
    // The same processes by ID: every refresh reads several properties of each, and a search through the
    // list would make the simulated server, not the mixer, cost more per process the more there are.
    std::unordered_map<AudioObjectID, const Process *> m_processByID;
    std::vector<std::unique_ptr<OutputDevice>> m_devices;
    std::map<AudioObjectID, std::unique_ptr<Tap>> m_taps;             // every tap ever made
    std::map<AudioObjectID, std::unique_ptr<Aggregate>> m_aggregates; // every aggregate ever made
    std::map<IOProcID, std::unique_ptr<IOProc>> m_ioProcs;            // live IO procs
    std::map<std::pair<AudioObjectID, PropertySelector>, std::optional<std::string>> m_stringOverrides;
    std::vector<std::pair<Call, Failure>> m_failures;
    std::vector<CallRecord> m_calls;
    std::vector<ObjectRecord> m_objects;
    bool m_newPathsBroken = false;
};

} // namespace hal
