#include "ProcessTap.h"

#include "BuildConfig.h"
#include "CoreAudioUtils.h"
#include "GainDSP.h"
#include "Logging.h"
#include "TapRender.h"

#include <QUuid>

#include <string>
#include <utility>

namespace {

// The separator is a space, an em dash (U+2014) and a space.
std::string objectName(const QString &name)
{
    return (QStringLiteral("Brisvel \u2014 ") + name).toStdString();
}

// The output device with the UID, if it is there.
std::optional<hal::AudioObjectID> deviceWithUID(hal::AudioHardware &hardware, const QString &uid)
{
    if (uid.isEmpty()) {
        return std::nullopt;
    }
    for (const hal::AudioObjectID device : CoreAudioUtils::outputDeviceList(hardware)) {
        if (CoreAudioUtils::stringProperty(hardware, device, hal::kAudioDevicePropertyDeviceUID) == uid) {
            return device;
        }
    }
    return std::nullopt;
}

// The default output; kAudioObjectUnknown when there is none (no output at all). Throws when it cannot be
// read.
hal::AudioObjectID defaultOutputOrNone(hal::AudioHardware &hardware)
{
    hal::AudioObjectID device = hal::kAudioObjectUnknown;
    std::uint32_t size = sizeof device;
    if (hardware.getPropertyData(hal::kAudioObjectSystemObject,
                                 hal::PropertyAddress{hal::kAudioHardwarePropertyDefaultOutputDevice}, size,
                                 &device) != hal::noErr ||
        size != sizeof device) {
        throw ProcessTapError(ProcessTapError::Case::noOutputDevice);
    }
    return device;
}

// A random (version 4) UUID in canonical text form: 36 characters, upper-case hexadecimal, 8-4-4-4-12.
std::string newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

} // namespace

ProcessTap::AtomicState::~AtomicState()
{
    ZelgroveMixerAtomicFloatDestroy(gain);
    ZelgroveMixerAtomicFloatDestroy(current);
    ZelgroveMixerAtomicFloatDestroy(level);
    ZelgroveMixerAtomicFloatDestroy(reduction);
    ZelgroveMixerAtomicFloatDestroy(hold);
}

ProcessTap::ProcessTap(hal::AudioHardware &hardware, std::vector<hal::AudioObjectID> processObjectIDs,
                       QString name, float initialGain, const std::optional<AudioOutput> &chosenOutput,
                       float gainCeiling)
    : m_hardware(hardware), m_processObjectIDs(std::move(processObjectIDs)), m_displayName(std::move(name)),
      m_ioQueue(hardware.makeIOQueue(std::string(BuildConfig::appIdentifier) + ".tap-io"))
{
    // Without usable cells nothing is created yet: no invalidate(), no log line. The cells made so far
    // are freed with m_cells when the constructor unwinds.
    makeAtomicState(m_cells, GainDSP::clampedGain(initialGain, gainCeiling));
    try {
        activate(m_displayName, chosenOutput);
    } catch (...) {
        // Destroys whatever part of the activation succeeded; the cells go with the unwinding object.
        invalidate();
        throw;
    }
}

ProcessTap::~ProcessTap()
{
    invalidate();
}

void ProcessTap::makeAtomicState(AtomicState &state, float initialGain)
{
    state.gain = ZelgroveMixerAtomicFloatCreate(initialGain);
    state.current = ZelgroveMixerAtomicFloatCreate(initialGain);
    state.level = ZelgroveMixerAtomicFloatCreate(0.0F);
    state.reduction = ZelgroveMixerAtomicFloatCreate(1.0F);
    state.hold = ZelgroveMixerAtomicFloatCreate(0.0F);
    // IsLockFree is false for a null handle, so one test per cell covers both failures.
    if (!ZelgroveMixerAtomicFloatIsLockFree(state.gain) ||
        !ZelgroveMixerAtomicFloatIsLockFree(state.current) ||
        !ZelgroveMixerAtomicFloatIsLockFree(state.level) ||
        !ZelgroveMixerAtomicFloatIsLockFree(state.reduction) ||
        !ZelgroveMixerAtomicFloatIsLockFree(state.hold)) {
        throw ProcessTapError(ProcessTapError::Case::atomicStateUnavailable);
    }
}

void ProcessTap::activate(const QString &name, const std::optional<AudioOutput> &chosenOutput)
{
    hal::TapDescription tap;
    tap.processes = m_processObjectIDs;
    tap.uuid = newUUID();
    tap.name = objectName(name);
    tap.isPrivate = true;
    tap.muteBehavior = 2; // muted while tapped

    hal::AudioObjectID tapID = hal::kAudioObjectUnknown;
    hal::OSStatus status = m_hardware.createProcessTap(tap, tapID);
    if (status != hal::noErr || tapID == hal::kAudioObjectUnknown) {
        throw ProcessTapError(ProcessTapError::Case::tapCreationFailed, status);
    }
    m_tapID = tapID;

    // The chosen output while it is there (it may have gone since the mixer listed it); else the default
    // output, which the streams' own choice (when nothing was chosen for the application) overrides in the
    // hardware. Without any output the tap waits: it takes the application's streams (nothing is heard)
    // and plays nowhere until it is moved to the first output that appears.
    std::optional<QString> outputUID;
    if (chosenOutput && chosenOutput->objectID != hal::kAudioObjectUnknown && !chosenOutput->uid.isEmpty() &&
        CoreAudioUtils::isOutputDevice(m_hardware, chosenOutput->objectID)) {
        m_outputDevice = chosenOutput->objectID;
        outputUID = chosenOutput->uid;
    } else {
        m_outputDevice = defaultOutputOrNone(m_hardware);
        m_followsDefault = true;
        if (m_outputDevice != hal::kAudioObjectUnknown) {
            outputUID = CoreAudioUtils::stringProperty(m_hardware, m_outputDevice,
                                                       hal::kAudioDevicePropertyDeviceUID);
            if (!outputUID) {
                throw ProcessTapError(ProcessTapError::Case::noOutputDevice);
            }
        }
    }
    if (!chosenOutput) {
        const auto own =
            CoreAudioUtils::stringProperty(m_hardware, m_tapID, hal::kAudioTapPropertyOwnOutputUID);
        if (const auto device = deviceWithUID(m_hardware, own.value_or(QString()))) {
            m_ownOutputUID = *own;
            m_outputDevice = *device;
            m_followsDefault = false;
            m_outputUID = m_ownOutputUID; // the hardware plays the streams' own output over the master
            if (!outputUID) {
                outputUID = m_ownOutputUID;
            }
        }
    }
    if (m_ownOutputUID.isEmpty()) {
        m_outputUID = outputUID.value_or(QString());
    }

    hal::AggregateDeviceDescription aggregate;
    aggregate.name = tap.name;
    aggregate.uid = newUUID();
    aggregate.master = outputUID.value_or(QString()).toStdString();
    aggregate.masterChosen = chosenOutput.has_value();
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    aggregate.tapAutoStart = true;
    if (!aggregate.master.empty()) {
        aggregate.subdevices = {{aggregate.master}};
    }
    aggregate.taps = {{tap.uuid, true}};

    hal::AudioObjectID aggregateID = hal::kAudioObjectUnknown;
    status = m_hardware.createAggregateDevice(aggregate, aggregateID);
    if (status != hal::noErr || aggregateID == hal::kAudioObjectUnknown) {
        throw ProcessTapError(ProcessTapError::Case::aggregateCreationFailed, status);
    }
    m_aggregateID = aggregateID;

    if (!m_ioQueue) {
        throw ProcessTapError(ProcessTapError::Case::ioProcCreationFailed, hal::noErr);
    }
    hal::IOProcID ioProcID = 0;
    status = m_hardware.createIOProcIDWithBlock(
        m_aggregateID, *m_ioQueue,
        TapRender::makeIOBlock(
            {m_cells.gain, m_cells.current, m_cells.level, m_cells.reduction, m_cells.hold}),
        ioProcID);
    if (status != hal::noErr || ioProcID == 0) {
        throw ProcessTapError(ProcessTapError::Case::ioProcCreationFailed, status);
    }
    m_ioProcID = ioProcID;

    status = m_hardware.deviceStart(m_aggregateID, m_ioProcID);
    if (status != hal::noErr) {
        throw ProcessTapError(ProcessTapError::Case::deviceStartFailed, status);
    }

    if (m_outputDevice == hal::kAudioObjectUnknown) {
        qCInfo(lcProcessTap, "Private tap active for %s (%ld process object(s)), waiting for an output",
               qUtf8Printable(name), static_cast<long>(m_processObjectIDs.size()));
    } else {
        qCInfo(lcProcessTap, "Private tap active for %s (%ld process object(s))", qUtf8Printable(name),
               static_cast<long>(m_processObjectIDs.size()));
    }
}

bool ProcessTap::setProcessObjectIDs(const std::vector<hal::AudioObjectID> &processObjectIDs)
{
    if (m_invalidated || m_tapID == hal::kAudioObjectUnknown ||
        m_hardware.setTapProcesses(m_tapID, processObjectIDs) != hal::noErr) {
        return false;
    }
    m_processObjectIDs = processObjectIDs;
    return true;
}

bool ProcessTap::moveOutput(const AudioOutput &output, bool followsDefault)
{
    if (m_invalidated || m_aggregateID == hal::kAudioObjectUnknown || output.uid.isEmpty()) {
        return false;
    }
    if (const hal::OSStatus status = m_hardware.moveAggregateDevice(m_aggregateID, output.uid.toStdString());
        status != hal::noErr) {
        qCWarning(lcProcessTap, "Private tap for %s could not move to another output (%d)",
                  qUtf8Printable(m_displayName), static_cast<int>(status));
        return false;
    }
    movedTo(output, followsDefault);
    return true;
}

void ProcessTap::movedTo(const AudioOutput &output, bool followsDefault)
{
    m_outputDevice = output.objectID;
    m_outputUID = output.uid;
    m_followsDefault = followsDefault;
    if (m_ownOutputUID != output.uid) {
        m_ownOutputUID.clear(); // as a tap made now would see it: the streams' own output is not there
    }
    qCInfo(lcProcessTap, "Private tap for %s moved to another output", qUtf8Printable(m_displayName));
}

bool ProcessTap::reachesOutput() const
{
    if (m_invalidated || m_aggregateID == hal::kAudioObjectUnknown) {
        return false;
    }
    std::uint32_t reaches = 1;
    std::uint32_t size = sizeof reaches;
    const hal::PropertyAddress address{hal::kAudioAggregateDevicePropertyReachesOutput};
    if (m_hardware.getPropertyData(m_aggregateID, address, size, &reaches) != hal::noErr ||
        size != sizeof reaches) {
        return true; // the hardware cannot tell: nothing to repair
    }
    return reaches != 0;
}

bool ProcessTap::reachesOutput(const hal::HardwareSnapshot &snapshot) const
{
    if (m_invalidated || m_aggregateID == hal::kAudioObjectUnknown) {
        return false;
    }
    return snapshot.reachesOutput(m_aggregateID).value_or(true);
}

bool ProcessTap::relinkOutput()
{
    if (m_invalidated || m_aggregateID == hal::kAudioObjectUnknown || m_outputUID.isEmpty() ||
        m_hardware.moveAggregateDevice(m_aggregateID, m_outputUID.toStdString()) != hal::noErr) {
        return false;
    }
    return reachesOutput();
}

void ProcessTap::invalidate()
{
    if (m_invalidated) {
        return;
    }
    m_invalidated = true;

    // Statuses of stop and destroy calls are not examined: there is nothing left to do about them.
    if (m_aggregateID != hal::kAudioObjectUnknown && m_ioProcID != 0) {
        m_hardware.deviceStop(m_aggregateID, m_ioProcID);
        m_hardware.destroyIOProcID(m_aggregateID, m_ioProcID);
    }
    m_ioProcID = 0;
    if (m_aggregateID != hal::kAudioObjectUnknown) {
        m_hardware.destroyAggregateDevice(m_aggregateID);
        m_aggregateID = hal::kAudioObjectUnknown;
    }
    if (m_tapID != hal::kAudioObjectUnknown) {
        m_hardware.destroyProcessTap(m_tapID);
        m_tapID = hal::kAudioObjectUnknown;
    }

    // The IO proc can no longer be called; wait for a cycle that was already running or queued, so that
    // nothing writes the level after the reset below and the cells may be freed afterwards.
    if (m_ioQueue) {
        m_ioQueue->drain();
    }
    ZelgroveMixerAtomicFloatStore(m_cells.level, 0.0F);
    ZelgroveMixerAtomicFloatStore(m_cells.reduction, 1.0F);

    qCInfo(lcProcessTap, "Private tap stopped for %s", qUtf8Printable(m_displayName));
}

// Not const: it changes what the tap plays, even though the cell is reached through a handle.
void ProcessTap::setTargetGain(float gain) noexcept // NOLINT(readability-make-member-function-const)
{
    ZelgroveMixerAtomicFloatStore(m_cells.gain, gain);
}

float ProcessTap::level() const noexcept
{
    return ZelgroveMixerAtomicFloatLoad(m_cells.level);
}

bool ProcessTap::isLimiting() const noexcept
{
    return ZelgroveMixerAtomicFloatLoad(m_cells.reduction) < 1.0F;
}
