#include "AudioMixer.h"

#include "AllocatorSettings.h"
#include "AudioHardware.h"
#include "CoreAudioUtils.h"
#include "GainDSP.h"
#include "GroupKey.h"
#include "Logging.h"
#include "ProcessTap.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr auto kRefreshInterval = std::chrono::milliseconds(2000);
constexpr auto kMeterInterval = std::chrono::milliseconds(100);
// Freed memory goes back to the system once taps have stopped going for this long: one trim per burst of
// short sounds, not one per tap.
constexpr auto kTrimDelay = std::chrono::seconds(3);
// And at the latest this long after it was freed: a burst's trim can come before the last of its frees
// (measured: 4.5 MiB of the heap still resident but free 40 s after a busy day), and memory freed without a
// tap going has no burst at all. A trim on a heap that was trimmed already costs well under a millisecond.
constexpr auto kIdleTrimInterval = std::chrono::seconds(10);
constexpr float kAudibleLevel = 0.001F;
constexpr float kLevelChangeThreshold = 0.001F;
constexpr float kMutedVolume = 0.001F;
constexpr float kRememberedVolumeFloor = 0.01F;

} // namespace

// --- Construction and teardown ---------------------------------------------------------------------------

AudioMixer::AudioMixer(hal::AudioHardware &hardware, UserDefaults &defaults, AppRegistry &registry,
                       Clock clock, AudioMixerOptions options, QObject *parent)
    : QObject(parent), m_hardware(hardware), m_outputDeviceName(QStringLiteral("Default Output")),
      m_preferences(defaults),
      m_catalog(hardware, registry, options.ownPid != 0 ? options.ownPid : currentProcessId(),
                std::move(options.procRoot)),
      m_taps(hardware, clock, [this](const QString &error) { setLastError(error); }),
      m_clock(std::move(clock))
{
    m_lastTrim = m_clock(); // nothing was freed before the mixer started
    m_ducking.setEnabled(m_preferences.lowerDuringCalls());
    m_ducking.setAmount(m_preferences.callLoweringAmount());
    m_taps.setGainCeiling(volumeCeiling());
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &AudioMixer::shutdown);
    }
    refresh();
    m_announcedDefaultOutput = m_defaultOutput;
    installListeners();
    startTimers();
}

AudioMixer::~AudioMixer()
{
    // Listeners stay registered: each holds the mixer weakly and does nothing once it is gone. The taps go
    // with m_taps, after the timers; each invalidates itself before its cells are freed.
    stopTimers();
}

std::chrono::steady_clock::time_point AudioMixer::steadyNow()
{
    return std::chrono::steady_clock::now();
}

std::int32_t AudioMixer::currentProcessId()
{
    return static_cast<std::int32_t>(::getpid());
}

void AudioMixer::setLauncher(Launcher launcher)
{
    m_links.setLauncher(std::move(launcher));
}

void AudioMixer::startTimers()
{
    // Each fire only queues the work on the main thread, holding the mixer weakly.
    auto queued = [this](void (AudioMixer::*action)()) {
        return [weak = QPointer<AudioMixer>(this), action] {
            QMetaObject::invokeMethod(
                weak.data(),
                [weak, action] {
                    if (!weak.isNull() && !weak->m_shutDown) {
                        (weak.data()->*action)();
                    }
                },
                Qt::QueuedConnection);
        };
    };
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(kRefreshInterval);
    connect(m_refreshTimer, &QTimer::timeout, this, queued(&AudioMixer::refresh));
    m_refreshTimer->start();
    m_meterTimer = new QTimer(this);
    m_meterTimer->setInterval(kMeterInterval);
    connect(m_meterTimer, &QTimer::timeout, this, queued(&AudioMixer::refreshLevels));
    m_meterTimer->start();
    m_trimTimer = new QTimer(this);
    m_trimTimer->setSingleShot(true);
    m_trimTimer->setInterval(kTrimDelay);
    connect(m_trimTimer, &QTimer::timeout, this, [this] { trimFreedMemory(); });
}

void AudioMixer::stopTimers()
{
    for (QTimer **timer : {&m_refreshTimer, &m_meterTimer, &m_trimTimer}) {
        if (*timer != nullptr) {
            (*timer)->stop();
            delete *timer;
            *timer = nullptr;
        }
    }
}

// --- Published values ------------------------------------------------------------------------------------

void AudioMixer::publishEntries(QList<AppVolumeEntry> entries)
{
    if (entries == m_entries) {
        return;
    }
    m_entries = std::move(entries);
    emit entriesChanged();
}

void AudioMixer::setLastError(const QString &text)
{
    if (text == m_lastError && text.isNull() == m_lastError.isNull()) {
        return;
    }
    m_lastError = text;
    emit lastErrorChanged();
}

void AudioMixer::setOutputDeviceName(const QString &name)
{
    if (name == m_outputDeviceName) {
        return;
    }
    m_outputDeviceName = name;
    emit outputDeviceNameChanged();
}

float AudioMixer::volumeFor(const QString &key) const
{
    return m_preferences.volumeFor(key);
}

QString AudioMixer::outputFor(const QString &key) const
{
    if (const auto entry = m_taps.entry(key)) {
        const ProcessTap *tap = m_taps.tapFor(key);
        if (!entry->outputChosen && tap != nullptr) {
            return tap->ownOutputUID();
        }
        return entry->output;
    }
    return m_preferences.outputFor(key).value_or(QString());
}

void AudioMixer::readOutputs()
{
    QList<AudioOutput> outputs;
    for (const hal::AudioObjectID device : CoreAudioUtils::outputDeviceList(m_hardware)) {
        auto uid = CoreAudioUtils::stringProperty(m_hardware, device, hal::kAudioDevicePropertyDeviceUID);
        if (!uid) {
            continue; // a device without a UID cannot be chosen
        }
        AudioOutput output;
        output.objectID = device;
        output.name =
            CoreAudioUtils::stringProperty(m_hardware, device, hal::kAudioObjectPropertyName).value_or(*uid);
        output.uid = std::move(*uid);
        output.isDefault = device == m_defaultOutput;
        outputs.append(std::move(output));
    }
    if (outputs != m_outputs) {
        m_outputs = std::move(outputs);
        emit outputsChanged();
    }
}

void AudioMixer::describeOutputs(QList<AppVolumeEntry> &list) const
{
    for (AppVolumeEntry &entry : list) {
        if (!entry.outputChosen) {
            const ProcessTap *tap = m_taps.tapFor(entry.id);
            entry.output = tap != nullptr ? tap->ownOutputUID() : QString();
        }
        entry.outputName.clear();
        if (entry.output.isEmpty()) {
            continue;
        }
        const auto found = std::find_if(m_outputs.cbegin(), m_outputs.cend(),
                                        [&entry](const AudioOutput &o) { return o.uid == entry.output; });
        if (found != m_outputs.cend() && !found->isDefault) {
            entry.outputName = found->name;
        }
    }
}

bool AudioMixer::setOutput(const QString &uid, const QString &key)
{
    m_preferences.setOutput(key, uid);
    // The refresh gives the entry its choice; its tap is replaced, make-before-break, onto the output.
    refresh();
    return uid.isEmpty() || std::any_of(m_outputs.cbegin(), m_outputs.cend(),
                                        [&uid](const AudioOutput &o) { return o.uid == uid; });
}

std::optional<AppVolumeEntry> AudioMixer::tapEntry(const QString &key) const
{
    return m_taps.entry(key);
}

bool AudioMixer::hasTap(const QString &key) const
{
    return m_taps.hasTap(key);
}

ProcessTap *AudioMixer::tapFor(const QString &key) const
{
    return m_taps.tapFor(key);
}

int AudioMixer::compareNames(const QString &a, const QString &b) const
{
    return m_catalog.compareNames(a, b);
}

// --- Refresh ---------------------------------------------------------------------------------------------

void AudioMixer::refresh()
{
    // A call app's sound goes on until its tap is let go, which this refresh may do: its process can go a
    // quantum or more before the tap has played the last of it (PipeWire 1.2 and later schedule a stream
    // that processes on its main loop one cycle behind its peers). So the call apps are heard once more now,
    // and a call that sounded up to here is held from here, not from the meter tick before.
    updateLowering();
    const auto device = CoreAudioUtils::defaultOutputDevice(m_hardware);
    m_defaultOutput = device.value_or(hal::kAudioObjectUnknown);
    if (device) {
        const auto name = CoreAudioUtils::stringProperty(m_hardware, *device, hal::kAudioObjectPropertyName);
        setOutputDeviceName(name.value_or(QStringLiteral("Default Output")));
    }
    readOutputs();

    // Grouping. What is stored under a fallback key is looked for only when there is any.
    AppCatalog::FallbackVisitor adopt;
    if (m_preferences.holdsFallbackSettings()) {
        adopt = [this](const QString &fallback, const QString &key) { adoptFallbackSettings(fallback, key); };
    }
    const std::map<QString, AppCatalog::Group> &groups = m_catalog.groups(adopt);

    // Building.
    QList<AppVolumeEntry> list;
    list.reserve(static_cast<qsizetype>(groups.size()));
    QMap<QString, AppVolumeEntry> tapEntries;
    std::vector<std::pair<QString, QString>> names; // (key, name) in key order
    names.reserve(groups.size());
    std::vector<hal::AudioObjectID> decided; // every process object this refresh has read
    decided.reserve(groups.size());
    m_presentCallApps.clear();
    for (const auto &[key, group] : groups) {
        decided.insert(decided.end(), group.objectIDs.begin(), group.objectIDs.end());
        const bool isCallApp = group.playsCall || m_preferences.callAppKeys().contains(key);
        if (isCallApp) {
            m_presentCallApps.insert(key, group.playsCall); // also one that is not listed
        }
        const float volume = m_preferences.volumeFor(key);
        const bool isCustom = !(volume == 1.0F); // NaN counts as custom
        const bool isSystemSounds = key == AppCatalog::systemSoundsKey();
        std::optional<RunningApplication> app;
        bool haveApp = false;
        if (!isSystemSounds && !isCustom) {
            app = m_catalog.runningApp(key, group.pids);
            haveApp = true;
            if (!app || !app->isRegular) {
                continue;
            }
        }
        const auto [name, icon] =
            m_catalog.displayInfo(key, group.pids, m_preferences.knownAppNames(), haveApp ? &app : nullptr);
        names.emplace_back(key, name); // groups come in key order
        AppVolumeEntry entry;
        entry.id = key;
        entry.name = name;
        entry.icon = icon;
        entry.isSystemSounds = isSystemSounds;
        entry.volume = volume;
        entry.level = m_taps.levelOf(key);
        entry.isAudible = entry.level >= kAudibleLevel;
        entry.isCallApp = isCallApp;
        entry.isLowered = m_ducking.shareFor(entry) < 1.0F;
        entry.isLimiting = m_taps.isLimiting(key);
        entry.objectIDs = group.objectIDs;
        std::sort(entry.objectIDs.begin(), entry.objectIDs.end());
        entry.objectIDs.erase(std::unique(entry.objectIDs.begin(), entry.objectIDs.end()),
                              entry.objectIDs.end());
        const auto chosenOutput = m_preferences.outputFor(key);
        entry.outputChosen = chosenOutput.has_value();
        entry.output = chosenOutput.value_or(QString());
        const bool hidden = m_preferences.hiddenKeys().contains(key);
        if (!hidden || isCustom) {
            tapEntries.insert(tapEntries.cend(), key, entry);
        }
        if (!hidden) {
            list.append(std::move(entry));
        }
    }
    if (m_preferences.recordNames(names)) {
        // One notification for all names a refresh recorded, so that a view reloads once, not per name.
        emit knownAppNamesChanged();
    }

    m_catalog.sortForPanel(list, m_entries);
    m_taps.setEntries(std::move(tapEntries));
    // Before the taps are made: a tap of an application that starts during a call starts lowered.
    m_taps.setGainShares(loweredShares());
    m_taps.sync(m_defaultOutput, m_outputs);
    // An application that plays through a tap whose path ends before its output is heard nowhere.
    m_taps.repairPaths(m_defaultOutput, m_outputs);
    // New streams the backend held back for a tap: those that no tap took now (an application left alone,
    // a tap that failed or waits for its retry) play on at once instead of after the backend's bound.
    m_taps.keepHeldForPendingTaps(decided); // until their tap, being made, has them
    m_hardware.releaseUntappedStreams(decided);
    describeOutputs(list);
    publishEntries(std::move(list));
    if (m_taps.takeReleasedCount() > 0 && m_trimTimer != nullptr) {
        m_trimTimer->start(); // restarted by every release of a burst
    }
    if (m_clock() - m_lastTrim >= kIdleTrimInterval) {
        trimFreedMemory(); // on the periodic refresh: no wakeup of its own
    }
    refreshLevels();
}

void AudioMixer::trimFreedMemory()
{
    returnFreedMemory();
    m_lastTrim = m_clock();
}

void AudioMixer::rebuildAllTaps(const QString &reason, TapSet::RebuildOrder order)
{
    m_taps.rebuild(reason, order);
    // The refresh reads the new default output; its synchronisation replaces every tap built on another.
    refresh();
}

// Settings stored under a process's fallback key ("pid-name:…") move to its desktop id once it has one (see
// MixerPreferences), and so do its tap and the published hidden state and name.
void AudioMixer::adoptFallbackSettings(const QString &fallback, const QString &key)
{
    if (key.startsWith(QString::fromLatin1(GroupKey::pidNamePrefix)) ||
        key == AppCatalog::systemSoundsKey()) {
        return;
    }
    bool moved = m_preferences.adoptVolumes(fallback, key);
    moved = m_preferences.adoptOutput(fallback, key) || moved;
    moved = m_preferences.adoptCallApp(fallback, key) || moved;
    if (m_preferences.adoptHidden(fallback, key)) {
        emit hiddenKeysChanged();
        moved = true;
    }
    if (m_preferences.adoptName(fallback, key)) {
        emit knownAppNamesChanged();
        moved = true;
    }
    if (moved) {
        m_taps.moveToKey(fallback, key);
        m_catalog.forgetIcon(fallback);
        qCInfo(lcAudioMixer, "Settings stored for %s moved to %s", qUtf8Printable(fallback),
               qUtf8Printable(key));
    }
}

// --- Volume and mute -------------------------------------------------------------------------------------

void AudioMixer::setVolume(float volume, const QString &key)
{
    if (std::isnan(volume)) {
        return; // no volume to apply, and none that could be stored
    }
    const float v = GainDSP::clampedGain(volume, volumeCeiling());
    if (v > kRememberedVolumeFloor) {
        m_preferences.setLastAudibleVolume(key, v);
    }
    m_preferences.setSavedVolume(key, v);

    m_taps.setEntryVolume(key, v);
    const auto shown = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&key](const AppVolumeEntry &entry) { return entry.id == key; });
    if (shown != m_entries.cend() && !(shown->volume == v)) {
        m_entries[shown - m_entries.cbegin()].volume = v;
        emit entriesChanged();
    }
    m_taps.applyVolume(key, v);
    applyLowering(); // a muted application is not lowered, an unmuted one is again
}

void AudioMixer::toggleMute(const QString &key)
{
    const auto entry = m_taps.entry(key);
    if (!entry) {
        return;
    }
    const float current = entry->volume;
    if (current <= kMutedVolume) {
        setVolume(m_preferences.lastAudibleVolumes().value(key, 1.0F), key);
        return;
    }
    m_preferences.setLastAudibleVolume(key, current);
    setVolume(0.0F, key);
}

// --- Level metering --------------------------------------------------------------------------------------

void AudioMixer::refreshLevels()
{
    // The working copy shares the published list until the first entry really changes, so a pass over
    // steady levels allocates nothing.
    QList<AppVolumeEntry> working = m_entries;
    bool changed = false;
    int audibleCount = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const AppVolumeEntry &entry = m_entries.at(i);
        float level = 0.0F;
        bool audible = false;
        bool limiting = false;
        if (const ProcessTap *tap = m_taps.tapFor(entry.id)) {
            level = tap->level();
            audible = level >= kAudibleLevel;
            limiting = tap->isLimiting();
            if (audible) {
                ++audibleCount;
            }
        }
        if (std::fabs(entry.level - level) > kLevelChangeThreshold || entry.isAudible != audible ||
            entry.isLimiting != limiting) {
            AppVolumeEntry &target = working[i];
            target.level = level;
            target.isAudible = audible;
            target.isLimiting = limiting;
            changed = true;
        }
    }
    if (changed) {
        m_entries = std::move(working);
        emit entriesChanged();
    }
    if (m_audibleAppCount != audibleCount) {
        m_audibleAppCount = audibleCount;
        emit audibleAppCountChanged();
    }
    if (m_hasAudibleApps != (audibleCount > 0)) {
        m_hasAudibleApps = audibleCount > 0;
        emit hasAudibleAppsChanged();
    }
    updateLowering();
}

// --- Lowering during calls -------------------------------------------------------------------------------

void AudioMixer::updateLowering()
{
    bool callSounds = false;
    for (auto it = m_presentCallApps.cbegin(); it != m_presentCallApps.cend() && !callSounds; ++it) {
        if (const ProcessTap *tap = m_taps.tapFor(it.key())) {
            callSounds = tap->level() >= kAudibleLevel;
        } else if (m_taps.isPending(it.key())) {
            callSounds = false; // held back until its tap, being made, has it: not heard yet
        } else {
            callSounds = it.value(); // no level to read: a call stream that is there counts as sound
        }
    }
    // Only a call that starts or ends changes the shares (the commands and the refresh apply their own), so
    // a meter pass over a steady call allocates nothing.
    if (m_ducking.update(callSounds, m_clock())) {
        qCInfo(lcAudioMixer, "%s", m_ducking.callGoingOn() ? "A call started" : "The call ended");
        applyLowering();
        emit callGoingOnChanged();
    }
}

QMap<QString, float> AudioMixer::loweredShares() const
{
    QMap<QString, float> shares;
    const QMap<QString, AppVolumeEntry> &tapEntries = m_taps.entries();
    for (auto it = tapEntries.cbegin(); it != tapEntries.cend(); ++it) {
        if (const float share = m_ducking.shareFor(*it); share < 1.0F) {
            shares.insert(shares.cend(), it.key(), share); // in key order: append at the end
        }
    }
    return shares;
}

void AudioMixer::applyLowering()
{
    QMap<QString, float> shares = loweredShares();
    bool changed = false;
    // By index: the published list, shared with the views, is detached only when an entry really changes.
    for (qsizetype i = 0; i < m_entries.size(); ++i) { // NOLINT(modernize-loop-convert)
        const bool lowered = shares.contains(m_entries.at(i).id);
        if (m_entries.at(i).isLowered != lowered) {
            m_entries[i].isLowered = lowered;
            changed = true;
        }
    }
    m_taps.setGainShares(std::move(shares));
    if (changed) {
        emit entriesChanged();
    }
}

QStringList AudioMixer::loweredKeys() const
{
    return loweredShares().keys();
}

void AudioMixer::setLowerDuringCalls(bool enabled)
{
    m_preferences.setLowerDuringCalls(enabled);
    if (m_ducking.enabled() == enabled) {
        return;
    }
    m_ducking.setEnabled(enabled);
    emit callLoweringChanged();
    applyLowering();
}

void AudioMixer::setCallLoweringAmount(DuckingAmount amount)
{
    m_preferences.setCallLoweringAmount(amount);
    if (m_ducking.amount() == amount) {
        return;
    }
    m_ducking.setAmount(amount);
    emit callLoweringChanged();
    applyLowering();
}

float AudioMixer::volumeCeiling() const
{
    return m_preferences.allowVolumeBoost() ? GainDSP::boostedGainCeiling : 1.0F;
}

void AudioMixer::setAllowVolumeBoost(bool enabled)
{
    if (m_preferences.allowVolumeBoost() == enabled) {
        return;
    }
    m_preferences.setAllowVolumeBoost(enabled);
    // Stored volumes above 1 play again (or are held at 100 %) at once; none of them is rewritten.
    m_taps.setGainCeiling(volumeCeiling());
    emit allowVolumeBoostChanged();
}

void AudioMixer::setCallApp(bool isCallApp, const QString &key)
{
    m_preferences.setCallApp(key, isCallApp);
    refresh(); // the entry's mark, and whether it is lowered
}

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
        // The callback only queues the action on the main thread; it holds the mixer weakly.
        hal::ListenerCallback callback = [weak = QPointer<AudioMixer>(this),
                                          which = slot.which](std::span<const hal::PropertyAddress>) {
            if (weak.isNull()) {
                return;
            }
            QMetaObject::invokeMethod(
                weak.data(),
                [weak, which] {
                    if (!weak.isNull()) {
                        weak->onListenerEvent(which);
                    }
                },
                Qt::QueuedConnection);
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

void AudioMixer::removeListeners()
{
    using ListenerSlot = std::tuple<hal::PropertySelector, std::uint64_t *, bool *>;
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
        const auto device =
            CoreAudioUtils::defaultOutputDevice(m_hardware).value_or(hal::kAudioObjectUnknown);
        if (device == m_announcedDefaultOutput) {
            refresh();
            break;
        }
        m_announcedDefaultOutput = device;
        rebuildAllTaps(QStringLiteral("default output changed"), TapSet::RebuildOrder::replaceRunning);
        break;
    }
    case Listener::ServiceRestart:
        removeListeners();
        installListeners();
        rebuildAllTaps(QStringLiteral("PipeWire service restarted"), TapSet::RebuildOrder::releaseFirst);
        m_announcedDefaultOutput = m_defaultOutput;
        break;
    }
}

void AudioMixer::shutdown()
{
    qCInfo(lcAudioMixer, "Graceful shutdown started");
    m_shutDown = true;
    stopTimers();
    m_taps.close();
    removeListeners();
    qCInfo(lcAudioMixer, "Graceful shutdown complete");
}

// --- App management ---------------------------------------------------------------------------------------

QList<KnownApp> AudioMixer::manageableApps()
{
    return m_catalog.manageableApps(m_preferences.knownAppNames(), m_preferences.hiddenKeys());
}

QString AudioMixer::managementIcon(const QString &key)
{
    return m_catalog.managementIcon(key);
}

void AudioMixer::setHidden(bool hidden, const QString &key)
{
    if (m_preferences.setHidden(key, hidden)) {
        emit hiddenKeysChanged();
    }
    refresh();
}

void AudioMixer::forget(const QString &key)
{
    const MixerPreferences::Forgotten forgotten = m_preferences.forget(key);
    if (forgotten.name) {
        emit knownAppNamesChanged();
    }
    if (forgotten.hidden) {
        emit hiddenKeysChanged();
    }
    m_taps.invalidate(key);
    refresh();
}

// --- Outside programs -------------------------------------------------------------------------------------

bool AudioMixer::canOpenPrivacySettings()
{
    return DesktopLinks::canOpenSoundSettings();
}

void AudioMixer::openPrivacySettings()
{
    m_links.openSoundSettings();
}

void AudioMixer::openZelgroveStudios()
{
    m_links.openProductPage();
}
