/*
 * Builds and changes the simulated world: process objects, output devices, the default output and
 * service restarts. A change that listeners hear of is made in the members first and announced
 * with notify() afterwards, so a listener that reads back finds the new state. Processes are held
 * twice, in an owning list and in an index of plain pointers by ID, and both have to change
 * together. With a procRoot set, a process's name also lives on disk until the last process with
 * its pid is gone.
 */
#include "SimulatedHardware.h"

#include "SimulatedObjects.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

namespace hal {

SimulatedHardware::SimulatedHardware(MainQueue mainQueue, SimulatedHardwareOptions options)
    : m_mainQueue(std::move(mainQueue)), m_options(std::move(options)), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

SimulatedHardware::~SimulatedHardware()
{
    // The application owns the queues, and they may run on after this object. A null queue means
    // the application destroyed it first.
    for (auto &[id, proc] : m_ioProcs) {
        if (proc->queue != nullptr) {
            proc->queue->stop();
        }
    }
    // From here on the hooks of a surviving queue find no owner and leave the hardware's members
    // alone.
    m_shared->owner = nullptr;
    m_shared->listeners.clear();
    // The simulated processes end with the hardware: their proc entries go too.
    const auto processes = std::move(m_processes);
    // The list has to be empty before the loop below: removeCommIfUnused() keeps an entry while a
    // listed process has its pid.
    m_processes.clear();
    m_processByID.clear();
    for (const auto &process : processes) {
        removeCommIfUnused(process->pid);
    }
}

// --- The world -------------------------------------------------------------------------------------------

AudioObjectID SimulatedHardware::addProcess(std::int32_t pid, std::optional<std::string> bundleID,
                                            std::optional<std::string> name)
{
    // The tone depends on how many processes exist before this one joins: the first gets 220, the
    // second 440, the fourth 880, and the fifth 220 again.
    auto process = std::make_unique<Process>();
    process->id = m_nextObjectID++;
    process->pid = pid;
    process->bundleID = std::move(bundleID);
    // A different pitch per process, so that a mix of several is audible as such.
    process->tone = {220.0F * static_cast<float>(1 + m_processes.size() % 4), 0.25F};
    const AudioObjectID id = process->id;
    // The pointer stays valid when the vector grows, because only the unique_ptr moves, not the
    // Process.
    m_processByID.emplace(id, process.get());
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
    // Copied now, because the erase below destroys the process, and its comm entry may only be
    // judged unused after that.
    const std::int32_t pid = (*it)->pid;
    m_processByID.erase(process);
    m_processes.erase(it);
    removeCommIfUnused(pid);
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
}

// deviceStart() collects the tones when IO begins; nothing here passes a change on to a queue
// already running.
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
    // Also true for the first device added after all were removed. If one of two devices was the
    // default and is removed, the next one added makes two again, and there is still no default.
    if (m_devices.size() == 1) {
        m_defaultOutput = id;
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyOutputDevices);
    return id;
}

void SimulatedHardware::removeOutputDevice(AudioObjectID device)
{
    std::erase_if(m_devices, [device](const auto &d) { return d->id == device; });
    if (m_defaultOutput == device) {
        setDefaultOutput(kAudioObjectUnknown);
    }
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyOutputDevices);
}

void SimulatedHardware::setProcessOwnOutput(AudioObjectID process, std::optional<std::string> uid)
{
    for (auto &p : m_processes) {
        if (p->id == process) {
            p->ownOutput = std::move(uid);
            return;
        }
    }
}

void SimulatedHardware::setProcessIsCall(AudioObjectID process, bool isCall)
{
    for (auto &p : m_processes) {
        if (p->id == process && p->isCall != isCall) {
            p->isCall = isCall;
            notify(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
            return;
        }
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
    // An absent value is stored as an entry of its own, which differs from having no override.
    m_stringOverrides[{object, selector}] = std::move(value);
    notify(object, selector);
}

void SimulatedHardware::fireServiceRestart(bool keepCreatedObjects)
{
    if (!keepCreatedObjects) {
        // IO procs are stopped before they are erased. Taps and aggregates stay in their maps with
        // live off, so their descriptions can still be read, and those destroyed earlier are not
        // marked twice.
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
    // Without the check for an empty root, pid 42 would name the relative path "42" in the working
    // directory. Several process objects may share a pid, so callers take theirs off the list
    // first.
    if (m_options.procRoot.empty() ||
        std::any_of(m_processes.begin(), m_processes.end(), [pid](const auto &p) { return p->pid == pid; })) {
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(m_options.procRoot / std::to_string(pid), error);
}

} // namespace hal
