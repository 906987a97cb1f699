// One tapped application: a private process tap on its process objects (which silences the application's
// own output while it is read), an aggregate device that combines an output with that tap (the output chosen
// for the application while it is there, else the output its streams had chosen themselves, else the
// default output), an IO
// proc on it that plays the tapped audio with the application's gain (TapRender), the serial IO queue that
// proc runs on, and the atomic cells the mixer and the IO proc share.
//
// Main thread only, except the cells: the IO proc loads the target gain and writes the current gain, the
// level and the limiter's state. A tap is never restarted: after invalidate() it is dropped and, if needed, a
// new one is made.
#pragma once

#include "AudioHardware.h"
#include "AudioOutput.h"
#include "MixerAtomics.h"
#include "ProcessTapError.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ProcessTap {
public:
    // Creates the tap, the aggregate device and the IO proc and starts audio, at initialGain clamped into
    // 0...gainCeiling (1, or GainDSP::boostedGainCeiling while volumes above 100 % are allowed), on
    // chosenOutput (the output chosen for the application as the mixer lists it; one without an object ID,
    // or one that is no longer there: the default output, chosen; absent: none chosen, the output the
    // streams had chosen themselves, if any). Throws ProcessTapError; a failed creation leaves no hardware
    // object behind. The hardware must outlive the tap.
    ProcessTap(hal::AudioHardware &hardware, std::vector<hal::AudioObjectID> processObjectIDs, QString name,
               float initialGain, const std::optional<AudioOutput> &chosenOutput = std::nullopt,
               float gainCeiling = 1.0F);
    // invalidate(), then the cells are freed.
    ~ProcessTap();

    ProcessTap(const ProcessTap &) = delete;
    ProcessTap &operator=(const ProcessTap &) = delete;
    ProcessTap(ProcessTap &&) = delete;
    ProcessTap &operator=(ProcessTap &&) = delete;

    // The tapped process objects, compared by tap synchronisation.
    [[nodiscard]] const std::vector<hal::AudioObjectID> &processObjectIDs() const noexcept
    {
        return m_processObjectIDs;
    }
    [[nodiscard]] const QString &displayName() const noexcept { return m_displayName; }

    // The target gain for the IO proc, which ramps towards it from its next cycle. The caller clamps it
    // into 0...1, or 0...GainDSP::boostedGainCeiling while volumes above 100 % are allowed.
    void setTargetGain(float gain) noexcept;
    // The smoothed peak level of the tapped audio before the gain; 0.0 after invalidate().
    [[nodiscard]] float level() const noexcept;
    // Whether the limiter holds the application below its volume now (its reduction at the end of the last
    // cycle is below 1); false after invalidate().
    [[nodiscard]] bool isLimiting() const noexcept;

    // Covers another list of process objects of the application, keeping the streams it has where they
    // are (a stream moved while it drains its last buffers may never end). False when the hardware could
    // not; the tap then covers what it did.
    bool setProcessObjectIDs(const std::vector<hal::AudioObjectID> &processObjectIDs);

    // Plays to another output device without letting the application go: for an output that went away,
    // where nothing is left to keep playing while a new tap is made; followsDefault: the device is the
    // default output because nothing else was chosen. False when the hardware could not; the tap then plays
    // where it did.
    bool moveOutput(const AudioOutput &output, bool followsDefault = true);
    // Records that the hardware now plays the tap's aggregate device on another output (moved by the caller
    // through moveAggregateDevice, with the output's UID), and whether that is the default output because
    // nothing else was chosen.
    void movedTo(const AudioOutput &output, bool followsDefault);
    // Whether the tap plays the default output because no output was chosen for it (nor by its streams):
    // such taps are made anew when the default output changes, all alike.
    [[nodiscard]] bool followsDefault() const noexcept { return m_followsDefault; }
    // Whether the tap's whole path is linked, from the tap into the output it plays to (the hardware says);
    // false for a tap that plays nowhere, true when the hardware cannot tell.
    [[nodiscard]] bool reachesOutput() const;
    // The same as a snapshot of the hardware has it (the main thread's answer: no call to the hardware);
    // true when the snapshot cannot tell (it predates the aggregate).
    [[nodiscard]] bool reachesOutput(const hal::HardwareSnapshot &snapshot) const;
    // Links the tap's path to the output it plays to anew where it is broken; what is still linked stays,
    // so nothing that is heard stops. False when the hardware could not, or the path is still broken.
    bool relinkOutput();

    // Stops and destroys the IO proc, the aggregate device and the tap (in that order), waits for any IO
    // cycle still running or queued, then resets the level to 0. Safe to call any number of times; never
    // from the IO queue.
    void invalidate();
    [[nodiscard]] bool isInvalidated() const noexcept { return m_invalidated; }

    // The hardware objects, 0 when there is none (before creation or after invalidate()).
    [[nodiscard]] hal::AudioObjectID tapID() const noexcept { return m_tapID; }
    [[nodiscard]] hal::AudioObjectID aggregateID() const noexcept { return m_aggregateID; }
    // The output device this tap plays to; a tap whose device is no longer the one it should play to is
    // replaced.
    [[nodiscard]] hal::AudioObjectID outputDevice() const noexcept { return m_outputDevice; }
    // The UID of that device, the name the hardware plays it by; empty while the tap plays nowhere.
    [[nodiscard]] const QString &outputUID() const noexcept { return m_outputUID; }
    // The UID of the output the tapped streams had chosen themselves, if they had one that was there when
    // the tap was made and no output was chosen for the application; empty otherwise.
    [[nodiscard]] const QString &ownOutputUID() const noexcept { return m_ownOutputUID; }

    // The cells themselves, for code that talks to them directly (ZelgroveMixerAtomicFloat*).
    [[nodiscard]] ZelgroveMixerAtomicFloatRef gainState() const noexcept { return m_cells.gain; }
    [[nodiscard]] ZelgroveMixerAtomicFloatRef currentGainState() const noexcept { return m_cells.current; }
    [[nodiscard]] ZelgroveMixerAtomicFloatRef levelState() const noexcept { return m_cells.level; }
    [[nodiscard]] ZelgroveMixerAtomicFloatRef limiterReductionState() const noexcept
    {
        return m_cells.reduction;
    }

private:
    // Owns the cells and frees them in the order target, current, level, reduction, hold.
    struct AtomicState {
        ZelgroveMixerAtomicFloatRef gain = nullptr;
        ZelgroveMixerAtomicFloatRef current = nullptr;
        ZelgroveMixerAtomicFloatRef level = nullptr;
        ZelgroveMixerAtomicFloatRef reduction = nullptr; // the limiter's; written by the IO proc only
        ZelgroveMixerAtomicFloatRef hold = nullptr;
        AtomicState() = default;
        AtomicState(const AtomicState &) = delete;
        AtomicState &operator=(const AtomicState &) = delete;
        AtomicState(AtomicState &&) = delete;
        AtomicState &operator=(AtomicState &&) = delete;
        ~AtomicState();
    };

    static void makeAtomicState(AtomicState &state, float initialGain);
    void activate(const QString &name, const std::optional<AudioOutput> &chosenOutput);

    hal::AudioHardware &m_hardware;
    std::vector<hal::AudioObjectID> m_processObjectIDs;
    const QString m_displayName;
    hal::AudioObjectID m_tapID = hal::kAudioObjectUnknown;
    hal::AudioObjectID m_aggregateID = hal::kAudioObjectUnknown;
    hal::AudioObjectID m_outputDevice = hal::kAudioObjectUnknown;
    QString m_outputUID;
    QString m_ownOutputUID;
    bool m_followsDefault = false;
    hal::IOProcID m_ioProcID = 0;
    std::unique_ptr<hal::IOQueue> m_ioQueue;
    AtomicState m_cells; // declared after the queue: freed before it, and only after invalidate() drained it
    bool m_invalidated = false;
};
