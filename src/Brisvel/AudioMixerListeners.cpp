// The mixer's hardware listeners: installed once, each event turned into a refresh or a rebuild of the taps.
#include "AudioMixer.h"

#include "AppCatalog.h"
#include "TapSet.h"

#include "AudioHardware.h"
#include "Logging.h"

#include <array>
#include <tuple>

// --- Listeners and shutdown ------------------------------------------------------------------------------

void AudioMixer::installListeners()
{
    if (m_processListListenerSet || m_defaultOutputListenerSet || m_outputDevicesListenerSet ||
        m_serviceRestartListenerSet) {
        return;
    }
    struct Slot {
        Listener which;
        hal::PropertySelector selector;
        const char *logName;
        std::uint64_t *token;
        bool *filled;
    };
    const std::array<Slot, 4> listenerSlots{{
        {Listener::ProcessList, hal::kAudioHardwarePropertyProcessObjectList, "process list",
         &m_processListListener, &m_processListListenerSet},
        {Listener::DefaultOutput, hal::kAudioHardwarePropertyDefaultOutputDevice, "default output",
         &m_defaultOutputListener, &m_defaultOutputListenerSet},
        {Listener::OutputDevices, hal::kAudioHardwarePropertyOutputDevices, "output devices",
         &m_outputDevicesListener, &m_outputDevicesListenerSet},
        {Listener::ServiceRestart, hal::kAudioHardwarePropertyServiceRestarted, "service restart",
         &m_serviceRestartListener, &m_serviceRestartListenerSet},
    }};
    std::array<hal::OSStatus, listenerSlots.size()> statuses{};
    for (std::size_t i = 0; i < listenerSlots.size(); ++i) {
        const Slot &slot = listenerSlots.at(i);
        // The hardware calls it on the main thread, queued already: the mixer acts at once. It holds the
        // mixer weakly.
        hal::ListenerCallback callback = [weak = QPointer<AudioMixer>(this),
                                          which = slot.which](std::span<const hal::PropertyAddress>) {
            if (!weak.isNull()) {
                weak->onListenerEvent(which);
            }
        };
        hal::ListenerToken token = 0;
        statuses.at(i) = m_hardware.addPropertyListener(
            hal::kAudioObjectSystemObject, hal::PropertyAddress{slot.selector}, std::move(callback), token);
        *slot.token = token;
        *slot.filled = true; // also after a failure: it is neither retried nor registered twice
    }
    for (std::size_t i = 0; i < listenerSlots.size(); ++i) {
        if (statuses.at(i) != hal::noErr) {
            qCCritical(lcAudioMixer, "Listener registration failed for %s: %d", listenerSlots.at(i).logName,
                       static_cast<int>(statuses.at(i)));
        }
    }
}

namespace {

using ListenerSlot = std::tuple<hal::PropertySelector, std::uint64_t *, bool *>;

} // namespace

void AudioMixer::removeListeners()
{
    const std::array<ListenerSlot, 4> listenerSlots{
        ListenerSlot{hal::kAudioHardwarePropertyProcessObjectList, &m_processListListener,
                     &m_processListListenerSet},
        ListenerSlot{hal::kAudioHardwarePropertyDefaultOutputDevice, &m_defaultOutputListener,
                     &m_defaultOutputListenerSet},
        ListenerSlot{hal::kAudioHardwarePropertyOutputDevices, &m_outputDevicesListener,
                     &m_outputDevicesListenerSet},
        ListenerSlot{hal::kAudioHardwarePropertyServiceRestarted, &m_serviceRestartListener,
                     &m_serviceRestartListenerSet},
    };
    for (const auto &[selector, token, filled] : listenerSlots) {
        if (!*filled) {
            continue;
        }
        static_cast<void>(m_hardware.removePropertyListener(hal::kAudioObjectSystemObject,
                                                            hal::PropertyAddress{selector}, *token));
        *token = 0;
        *filled = false;
    }
}

void AudioMixer::reinstallListeners()
{
    // The new listeners come before the old ones go: the process list is never left without a listener,
    // so the hardware keeps its hold sink through the change instead of dropping it (a round trip, on the
    // main thread) only to make it again for the new one.
    const std::array<std::tuple<hal::PropertySelector, std::uint64_t, bool>, 4> old{{
        {hal::kAudioHardwarePropertyProcessObjectList, m_processListListener, m_processListListenerSet},
        {hal::kAudioHardwarePropertyDefaultOutputDevice, m_defaultOutputListener, m_defaultOutputListenerSet},
        {hal::kAudioHardwarePropertyOutputDevices, m_outputDevicesListener, m_outputDevicesListenerSet},
        {hal::kAudioHardwarePropertyServiceRestarted, m_serviceRestartListener, m_serviceRestartListenerSet},
    }};
    m_processListListenerSet = m_defaultOutputListenerSet = m_outputDevicesListenerSet =
        m_serviceRestartListenerSet = false;
    installListeners();
    for (const auto &[selector, token, filled] : old) {
        if (filled) {
            static_cast<void>(m_hardware.removePropertyListener(hal::kAudioObjectSystemObject,
                                                                hal::PropertyAddress{selector}, token));
        }
    }
}

void AudioMixer::onListenerEvent(Listener which)
{
    if (m_shutDown) {
        return;
    }
    switch (which) {
    case Listener::ProcessList:
    case Listener::OutputDevices: // a chosen output that came or went moves its applications
        refresh();
        break;
    case Listener::DefaultOutput: {
        // Only another device counts: an output added, removed or renamed beside the default, or the
        // default's own properties, change nothing the taps play to.
        const hal::AudioObjectID device = m_hardware.snapshot()->defaultOutput;
        if (device == m_announcedDefaultOutput) {
            refresh();
            break;
        }
        m_announcedDefaultOutput = device;
        rebuildAllTaps(QStringLiteral("default output changed"), Rebuild::replaceRunning);
        break;
    }
    case Listener::ServiceRestart:
        reinstallListeners();
        rebuildAllTaps(QStringLiteral("PipeWire service restarted"), Rebuild::releaseFirst);
        m_announcedDefaultOutput = m_defaultOutput;
        break;
    }
}

void AudioMixer::shutdown()
{
    qCInfo(lcAudioMixer, "Graceful shutdown started");
    m_shutDown = true;
    stopTimers();
    m_taps->close();
    removeListeners();
    qCInfo(lcAudioMixer, "Graceful shutdown complete");
}
