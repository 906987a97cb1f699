#include "AudioMixer.h"

#include "AudioHardware.h"
#include "BuildConfig.h"
#include "CoreAudioUtils.h"
#include "GainDSP.h"
#include "GroupKey.h"
#include "Logging.h"
#include "ProcessTap.h"
#include "ProcessTapError.h"
#include "UserDefaults.h"

#include <QCollator>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unistd.h>

namespace {

constexpr auto kRefreshInterval = std::chrono::milliseconds(2000);
constexpr auto kMeterInterval = std::chrono::milliseconds(100);
constexpr auto kTapRetryPause = std::chrono::milliseconds(8000);
constexpr float kAudibleLevel = 0.001F;
constexpr float kLevelChangeThreshold = 0.001F;
constexpr float kMutedVolume = 0.001F;
constexpr float kRememberedVolumeFloor = 0.01F;

const QString kPerAppVolumesKey = QStringLiteral("perAppVolumes");
const QString kLastAudibleVolumesKey = QStringLiteral("lastAudibleVolumes");
const QString kHiddenAppKeysKey = QStringLiteral("hiddenAppKeys");
const QString kKnownAppNamesKey = QStringLiteral("knownAppNames");

QString systemSoundsKey()
{
    return QString::fromLatin1(GroupKey::systemSounds);
}

// Locale-aware, case-insensitive name order. Main thread only, so one collator serves every sort.
QCollator &nameCollator()
{
    static QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// A desktop's sound settings: the nearest thing a PipeWire desktop has to an audio-capture permission.
struct SettingsProgram {
    const char *program = nullptr;
    QStringList arguments;
};

std::optional<std::pair<QString, QStringList>> findSoundSettings()
{
    const std::array<SettingsProgram, 6> candidates{{
        {"gnome-control-center", {QStringLiteral("sound")}},
        {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
        {"kcmshell6", {QStringLiteral("kcm_pulseaudio")}},
        {"kcmshell5", {QStringLiteral("kcm_pulseaudio")}},
        {"pavucontrol-qt", {}},
        {"pavucontrol", {}},
    }};
    for (const SettingsProgram &candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (!path.isEmpty()) {
            return std::pair{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

// The nearest finite float: a double beyond the float range is clamped to it (a plain cast of such a value
// is undefined behaviour, and an infinity would reach every reader of the volume, `ctl list` included).
float narrowed(double value)
{
    constexpr auto largest = static_cast<double>(std::numeric_limits<float>::max());
    return static_cast<float>(std::clamp(value, -largest, largest));
}

std::optional<QMap<QString, float>> volumesFrom(const std::optional<QJsonObject> &stored)
{
    if (!stored) {
        return std::nullopt;
    }
    QMap<QString, float> volumes;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (!it->isDouble()) {
            return std::nullopt;
        }
        volumes.insert(it.key(), narrowed(it->toDouble()));
    }
    return volumes;
}

QJsonObject volumesToJson(const QMap<QString, float> &volumes)
{
    QJsonObject object;
    for (auto it = volumes.cbegin(); it != volumes.cend(); ++it) {
        object.insert(it.key(), static_cast<double>(it.value())); // exact widening
    }
    return object;
}

} // namespace

struct AudioMixer::Group {
    std::vector<std::uint32_t> objectIDs;
    std::vector<std::int32_t> pids;
};

// --- Construction and teardown ---------------------------------------------------------------------------

AudioMixer::AudioMixer(hal::AudioHardware &hardware, UserDefaults &defaults, AppRegistry &registry,
                       Clock clock, AudioMixerOptions options, QObject *parent)
    : QObject(parent), m_hardware(hardware), m_defaults(defaults), m_registry(registry),
      m_clock(std::move(clock)), m_ownPid(options.ownPid != 0 ? options.ownPid : currentProcessId()),
      m_procRoot(std::move(options.procRoot)),
      m_launcher([](const QString &program, const QStringList &arguments) {
          return QProcess::startDetached(program, arguments);
      }),
      m_outputDeviceName(QStringLiteral("Default Output"))
{
    loadPreferences();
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
    // Listeners stay registered: each holds the mixer weakly and does nothing once it is gone.
    stopTimers();
    m_taps.clear(); // each tap invalidates itself before its cells are freed
}

namespace {
AudioMixer::Services g_sharedServices;
AudioMixerOptions g_sharedOptions;
} // namespace

void AudioMixer::configureShared(const Services &services, AudioMixerOptions options)
{
    g_sharedServices = services;
    g_sharedOptions = std::move(options);
}

AudioMixer &AudioMixer::shared()
{
    if (g_sharedServices.hardware == nullptr || g_sharedServices.defaults == nullptr ||
        g_sharedServices.registry == nullptr) {
        qFatal("AudioMixer::shared() used before AudioMixer::configureShared()");
    }
    // Lives until the process ends, like the services it uses.
    static auto *instance = new AudioMixer(*g_sharedServices.hardware, *g_sharedServices.defaults,
                                           *g_sharedServices.registry, steadyClock(), g_sharedOptions);
    return *instance;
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
    m_launcher = std::move(launcher);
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
}

void AudioMixer::stopTimers()
{
    for (QTimer **timer : {&m_refreshTimer, &m_meterTimer}) {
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
    return m_savedVolumes.value(key, 1.0F);
}

std::optional<AppVolumeEntry> AudioMixer::tapEntry(const QString &key) const
{
    auto it = m_tapEntries.constFind(key);
    if (it == m_tapEntries.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

bool AudioMixer::hasTap(const QString &key) const
{
    return m_taps.contains(key);
}

ProcessTap *AudioMixer::tapFor(const QString &key) const
{
    const auto it = m_taps.find(key);
    return it == m_taps.end() ? nullptr : it->second.get();
}

// --- Refresh ---------------------------------------------------------------------------------------------

std::optional<RunningApplication> AudioMixer::runningApp(const QString &key,
                                                         const std::vector<std::int32_t> &pids)
{
    if (auto app = m_registry.runningApplication(key)) {
        return app;
    }
    for (std::int32_t pid : pids) {
        if (auto app = m_registry.runningApplication(pid)) {
            return app;
        }
    }
    return std::nullopt;
}

std::pair<QString, QString> AudioMixer::displayInfo(const QString &key, const std::vector<std::int32_t> &pids,
                                                    const std::optional<RunningApplication> *knownApp)
{
    if (key == systemSoundsKey()) {
        return {QStringLiteral("System Sounds"), QString()};
    }
    const std::optional<RunningApplication> app = knownApp != nullptr ? *knownApp : runningApp(key, pids);
    if (app) {
        if (!app->icon.isEmpty()) {
            m_iconCache.insert(key, app->icon);
        }
        QString name = app->name;
        if (name.isEmpty()) {
            name = m_knownAppNames.contains(key) ? m_knownAppNames.value(key) : key;
        }
        const QString icon = !app->icon.isEmpty() ? app->icon : m_iconCache.value(key);
        return {name, icon};
    }
    if (key.startsWith(QLatin1String(GroupKey::pidNamePrefix))) {
        return {key.sliced(qstrlen(GroupKey::pidNamePrefix)), m_iconCache.value(key)};
    }
    if (m_knownAppNames.contains(key)) {
        return {m_knownAppNames.value(key), managementIcon(key)};
    }
    // The last part of a dotted id ("com.example.Player" → "Player"); a key ending in "." keeps its full
    // text rather than showing an empty name.
    QString name = key.section(QLatin1Char('.'), -1);
    if (name.isEmpty()) {
        name = key;
    }
    return {name, managementIcon(key)};
}

float AudioMixer::levelOfTap(const QString &key) const
{
    const auto it = m_taps.find(key);
    return it == m_taps.end() ? 0.0F : it->second->level();
}

void AudioMixer::refresh()
{
    const auto device = CoreAudioUtils::defaultOutputDevice(m_hardware);
    m_defaultOutput = device.value_or(hal::kAudioObjectUnknown);
    if (device) {
        const auto name = CoreAudioUtils::stringProperty(m_hardware, *device, hal::kAudioObjectPropertyName);
        setOutputDeviceName(name.value_or(QStringLiteral("Default Output")));
    }

    // Grouping. An ordered map gives entries with equal names a stable order (by key).
    std::map<QString, Group> groups;
    const bool fallbackSettingsStored = holdsFallbackSettings();
    for (const hal::AudioObjectID object : CoreAudioUtils::processObjectList(m_hardware)) {
        std::int32_t pid = -1;
        std::uint32_t size = sizeof pid;
        const hal::PropertyAddress address{hal::kAudioProcessPropertyPID};
        if (m_hardware.getPropertyData(object, address, size, &pid) != hal::noErr || pid == m_ownPid) {
            continue;
        }
        auto bundleID =
            CoreAudioUtils::stringProperty(m_hardware, object, hal::kAudioProcessPropertyBundleID);
        if (!bundleID) {
            // The backend resolves a process's app id once; a desktop entry installed since is found here.
            bundleID = m_registry.appIdForPid(pid);
        }
        const auto processName = CoreAudioUtils::processName(pid, m_procRoot.toStdString());
        const QString key = GroupKey::groupKey(bundleID, pid, processName);
        if (fallbackSettingsStored) {
            adoptFallbackSettings(GroupKey::groupKey(std::nullopt, pid, processName), key);
        }
        Group &group = groups[key];
        group.objectIDs.push_back(object);
        group.pids.push_back(pid);
    }

    // Building.
    QList<AppVolumeEntry> list;
    QMap<QString, AppVolumeEntry> tapEntries;
    bool namesChanged = false;
    for (auto &[key, group] : groups) {
        const float volume = m_savedVolumes.value(key, 1.0F);
        const bool isCustom = !(volume == 1.0F); // NaN counts as custom
        const bool isSystemSounds = key == systemSoundsKey();
        std::optional<RunningApplication> app;
        bool haveApp = false;
        if (!isSystemSounds && !isCustom) {
            app = runningApp(key, group.pids);
            haveApp = true;
            if (!app || !app->isRegular) {
                continue;
            }
        }
        const auto [name, icon] = displayInfo(key, group.pids, haveApp ? &app : nullptr);
        if (auto known = m_knownAppNames.constFind(key);
            known == m_knownAppNames.constEnd() || *known != name) {
            m_knownAppNames.insert(key, name);
            namesChanged = true;
        }
        AppVolumeEntry entry;
        entry.id = key;
        entry.name = name;
        entry.icon = icon;
        entry.isSystemSounds = isSystemSounds;
        entry.volume = volume;
        entry.level = levelOfTap(key);
        entry.isAudible = entry.level >= kAudibleLevel;
        entry.objectIDs = group.objectIDs;
        std::sort(entry.objectIDs.begin(), entry.objectIDs.end());
        entry.objectIDs.erase(std::unique(entry.objectIDs.begin(), entry.objectIDs.end()),
                              entry.objectIDs.end());
        const bool hidden = m_hiddenKeys.contains(key);
        if (!hidden || isCustom) {
            tapEntries.insert(key, entry);
        }
        if (!hidden) {
            list.append(std::move(entry));
        }
    }
    if (namesChanged) {
        // One notification for all names a refresh recorded, so that a view reloads once, not per name.
        emit knownAppNamesChanged();
        persistKnownApps();
    }

    QCollator &collator = nameCollator();
    std::stable_sort(list.begin(), list.end(), [&collator](const AppVolumeEntry &a, const AppVolumeEntry &b) {
        if (a.isSystemSounds != b.isSystemSounds) {
            return !a.isSystemSounds;
        }
        return collator.compare(a.name, b.name) < 0;
    });

    m_tapEntries = std::move(tapEntries);
    publishEntries(std::move(list));
    syncTaps();
    refreshLevels();
}

// --- Tap synchronisation ---------------------------------------------------------------------------------

void AudioMixer::invalidateAndRemoveTap(const QString &key)
{
    const auto it = m_taps.find(key);
    if (it == m_taps.end()) {
        return;
    }
    it->second->invalidate();
    m_taps.erase(it);
}

void AudioMixer::syncTaps()
{
    std::vector<QString> existing;
    existing.reserve(m_taps.size());
    for (const auto &[key, tap] : m_taps) {
        existing.push_back(key);
    }
    for (const QString &key : existing) {
        if (!m_tapEntries.contains(key)) {
            invalidateAndRemoveTap(key);
            m_tapRetryAfter.remove(key);
        }
    }
    for (auto it = m_tapEntries.cbegin(); it != m_tapEntries.cend(); ++it) {
        const QString &key = it.key();
        const AppVolumeEntry &entry = it.value();
        const auto tap = m_taps.find(key);
        if (tap == m_taps.end()) {
            if (!entry.objectIDs.empty()) {
                createTap(entry);
            }
            continue;
        }
        tap->second->setTargetGain(GainDSP::clampedGain(entry.volume));
        if (entry.objectIDs.empty()) {
            continue; // nothing to tap anew; the running tap keeps whatever it still has
        }
        const bool processesChanged = tap->second->processObjectIDs() != entry.objectIDs;
        const bool outputMoved =
            m_defaultOutput != hal::kAudioObjectUnknown && tap->second->outputDevice() != m_defaultOutput;
        if (processesChanged || outputMoved) {
            replaceTap(key, entry);
        }
    }
}

void AudioMixer::replaceTap(const QString &key, const AppVolumeEntry &entry)
{
    // Made before the old tap goes, so the application never plays past a tap, not even for a moment.
    std::unique_ptr<ProcessTap> replacement = makeTap(entry);
    if (!replacement) {
        return; // the old tap still holds the application at its volume; tried again after the pause
    }
    invalidateAndRemoveTap(key);
    installTap(key, std::move(replacement));
}

std::unique_ptr<ProcessTap> AudioMixer::makeTap(const AppVolumeEntry &entry)
{
    if (m_shutDown) {
        return nullptr; // nothing starts a tap again after shutdown
    }
    if (auto pause = m_tapRetryAfter.constFind(entry.id);
        pause != m_tapRetryAfter.constEnd() && *pause > m_clock()) {
        return nullptr;
    }
    if (entry.objectIDs.empty()) {
        return nullptr;
    }
    try {
        return std::make_unique<ProcessTap>(m_hardware, entry.objectIDs, entry.name, entry.volume);
    } catch (const std::exception &error) {
        const QString description = QString::fromUtf8(error.what());
        qCCritical(lcAudioMixer, "Tap failed for %s: %s", qUtf8Printable(entry.name),
                   qUtf8Printable(description));
        m_tapRetryAfter.insert(entry.id, m_clock() + kTapRetryPause);
        setLastError(description);
        return nullptr;
    }
}

void AudioMixer::installTap(const QString &key, std::unique_ptr<ProcessTap> tap)
{
    m_taps[key] = std::move(tap);
    m_tapRetryAfter.remove(key);
    if (m_taps.size() == static_cast<std::size_t>(m_tapEntries.size())) {
        setLastError(QString());
    }
}

void AudioMixer::createTap(const AppVolumeEntry &entry)
{
    if (std::unique_ptr<ProcessTap> tap = makeTap(entry)) {
        installTap(entry.id, std::move(tap));
    }
}

void AudioMixer::rebuildAllTaps(const QString &reason, RebuildOrder order)
{
    qCInfo(lcAudioMixer, "Rebuilding taps: %s", qUtf8Printable(reason));
    if (order == RebuildOrder::releaseFirst) {
        while (!m_taps.empty()) {
            invalidateAndRemoveTap(m_taps.begin()->first);
        }
    }
    m_tapRetryAfter.clear();
    // The refresh reads the new default output; its synchronisation replaces every tap built on another.
    refresh();
}

// --- Volume and mute -------------------------------------------------------------------------------------

void AudioMixer::setVolume(float volume, const QString &key)
{
    if (std::isnan(volume)) {
        return; // no volume to apply, and none that could be stored
    }
    const float v = GainDSP::clampedGain(volume);
    if (v > kRememberedVolumeFloor) {
        m_lastAudibleVolumes.insert(key, v);
        persistLastAudibleVolumes();
    }
    if (v == 1.0F) {
        m_savedVolumes.remove(key);
    } else {
        m_savedVolumes.insert(key, v);
    }
    persistSavedVolumes();

    if (auto entry = m_tapEntries.find(key); entry != m_tapEntries.end()) {
        entry->volume = v;
    }
    const auto shown = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&key](const AppVolumeEntry &entry) { return entry.id == key; });
    if (shown != m_entries.cend() && !(shown->volume == v)) {
        m_entries[shown - m_entries.cbegin()].volume = v;
        emit entriesChanged();
    }

    if (const auto tap = m_taps.find(key); tap != m_taps.end()) {
        tap->second->setTargetGain(v);
        return;
    }
    if (auto entry = m_tapEntries.constFind(key); entry != m_tapEntries.constEnd()) {
        createTap(*entry);
    }
}

void AudioMixer::toggleMute(const QString &key)
{
    const auto entry = m_tapEntries.constFind(key);
    if (entry == m_tapEntries.constEnd()) {
        return;
    }
    const float current = entry->volume;
    if (current <= kMutedVolume) {
        setVolume(m_lastAudibleVolumes.value(key, 1.0F), key);
        return;
    }
    m_lastAudibleVolumes.insert(key, current);
    persistLastAudibleVolumes();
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
        if (const auto tap = m_taps.find(entry.id); tap != m_taps.end()) {
            level = tap->second->level();
            audible = level >= kAudibleLevel;
            if (audible) {
                ++audibleCount;
            }
        }
        if (std::fabs(entry.level - level) > kLevelChangeThreshold || entry.isAudible != audible) {
            AppVolumeEntry &target = working[i];
            target.level = level;
            target.isAudible = audible;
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
}

// --- Listeners and shutdown ------------------------------------------------------------------------------

void AudioMixer::installListeners()
{
    if (m_processListListenerSet || m_defaultOutputListenerSet || m_serviceRestartListenerSet) {
        return;
    }
    struct Slot {
        Listener which;
        hal::PropertySelector selector;
        const char *logName;
        std::uint64_t *token;
        bool *filled;
    };
    const std::array<Slot, 3> listenerSlots{{
        {Listener::ProcessList, hal::kAudioHardwarePropertyProcessObjectList, "process list",
         &m_processListListener, &m_processListListenerSet},
        {Listener::DefaultOutput, hal::kAudioHardwarePropertyDefaultOutputDevice, "default output",
         &m_defaultOutputListener, &m_defaultOutputListenerSet},
        {Listener::ServiceRestart, hal::kAudioHardwarePropertyServiceRestarted, "service restart",
         &m_serviceRestartListener, &m_serviceRestartListenerSet},
    }};
    std::array<hal::OSStatus, 3> statuses{};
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
    const std::array<ListenerSlot, 3> listenerSlots{
        ListenerSlot{hal::kAudioHardwarePropertyProcessObjectList, &m_processListListener,
                     &m_processListListenerSet},
        ListenerSlot{hal::kAudioHardwarePropertyDefaultOutputDevice, &m_defaultOutputListener,
                     &m_defaultOutputListenerSet},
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
        rebuildAllTaps(QStringLiteral("default output changed"), RebuildOrder::replaceRunning);
        break;
    }
    case Listener::ServiceRestart:
        removeListeners();
        installListeners();
        rebuildAllTaps(QStringLiteral("PipeWire service restarted"), RebuildOrder::releaseFirst);
        m_announcedDefaultOutput = m_defaultOutput;
        break;
    }
}

void AudioMixer::shutdown()
{
    qCInfo(lcAudioMixer, "Graceful shutdown started");
    m_shutDown = true;
    stopTimers();
    while (!m_taps.empty()) {
        invalidateAndRemoveTap(m_taps.begin()->first);
    }
    m_tapEntries.clear();
    removeListeners();
    qCInfo(lcAudioMixer, "Graceful shutdown complete");
}

// --- Stored preferences -----------------------------------------------------------------------------------

void AudioMixer::loadPreferences()
{
    m_savedVolumes = volumesFrom(m_defaults.dictionary(kPerAppVolumesKey)).value_or(QMap<QString, float>());
    m_lastAudibleVolumes =
        volumesFrom(m_defaults.dictionary(kLastAudibleVolumesKey)).value_or(QMap<QString, float>());
    if (const auto hidden = m_defaults.stringArray(kHiddenAppKeysKey)) {
        m_hiddenKeys = QSet<QString>(hidden->cbegin(), hidden->cend());
    }
    if (const auto names = m_defaults.dictionary(kKnownAppNamesKey)) {
        QMap<QString, QString> loaded;
        bool allStrings = true;
        for (auto it = names->begin(); it != names->end() && allStrings; ++it) {
            allStrings = it->isString();
            loaded.insert(it.key(), it->toString());
        }
        if (allStrings) {
            m_knownAppNames = std::move(loaded);
        }
    }
}

void AudioMixer::persistSavedVolumes()
{
    m_defaults.setValue(kPerAppVolumesKey, volumesToJson(m_savedVolumes));
}

void AudioMixer::persistLastAudibleVolumes()
{
    m_defaults.setValue(kLastAudibleVolumesKey, volumesToJson(m_lastAudibleVolumes));
}

void AudioMixer::persistHiddenKeys()
{
    QStringList keys(m_hiddenKeys.cbegin(), m_hiddenKeys.cend());
    keys.sort(); // any order is allowed; a stable one keeps the file diffable
    m_defaults.setValue(kHiddenAppKeysKey, QJsonArray::fromStringList(keys));
}

void AudioMixer::persistKnownApps()
{
    QJsonObject object;
    for (auto it = m_knownAppNames.cbegin(); it != m_knownAppNames.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    m_defaults.setValue(kKnownAppNamesKey, object);
}

// --- Settings stored under a fallback key ---------------------------------------------------------------

// An app without a known desktop id is keyed "pid-name:<process name>". When the same process later resolves
// to a desktop id (its entry was installed while it ran), what the user stored under the fallback key moves
// to the desktop id, once: volume, mute (the volume and the last audible one), hidden state and name. Values
// already stored under the desktop id win; the fallback key is dropped either way, so Manage Apps does not
// list the app twice.
bool AudioMixer::holdsFallbackSettings() const
{
    const QString prefix = QString::fromLatin1(GroupKey::pidNamePrefix);
    const auto holdsFallbackKey = [&prefix](const auto &map) {
        const auto it = map.lowerBound(prefix);
        return it != map.end() && it.key().startsWith(prefix);
    };
    return holdsFallbackKey(m_savedVolumes) || holdsFallbackKey(m_lastAudibleVolumes) ||
           holdsFallbackKey(m_knownAppNames) ||
           std::any_of(m_hiddenKeys.cbegin(), m_hiddenKeys.cend(),
                       [&prefix](const QString &k) { return k.startsWith(prefix); });
}

void AudioMixer::adoptFallbackSettings(const QString &fallback, const QString &key)
{
    if (key.startsWith(QString::fromLatin1(GroupKey::pidNamePrefix)) || key == systemSoundsKey()) {
        return;
    }
    const auto move = [&fallback, &key](auto &map) {
        const auto it = map.find(fallback);
        if (it == map.end()) {
            return false;
        }
        const auto value = it.value();
        map.remove(fallback);
        if (!map.contains(key)) {
            map.insert(key, value);
        }
        return true;
    };
    bool moved = false;
    if (move(m_savedVolumes)) {
        persistSavedVolumes();
        moved = true;
    }
    if (move(m_lastAudibleVolumes)) {
        persistLastAudibleVolumes();
        moved = true;
    }
    if (m_hiddenKeys.remove(fallback)) {
        m_hiddenKeys.insert(key);
        persistHiddenKeys();
        emit hiddenKeysChanged();
        moved = true;
    }
    if (move(m_knownAppNames)) {
        persistKnownApps();
        emit knownAppNamesChanged();
        moved = true;
    }
    if (moved) {
        // The tap goes along: replacing it would let the app be heard unprocessed for a moment.
        if (const auto tap = m_taps.find(fallback); tap != m_taps.end() && !m_taps.contains(key)) {
            m_taps[key] = std::move(tap->second);
            m_taps.erase(tap);
        }
        m_tapRetryAfter.remove(fallback);
        m_iconCache.remove(fallback);
        qCInfo(lcAudioMixer, "Settings stored for %s moved to %s", qUtf8Printable(fallback),
               qUtf8Printable(key));
    }
}

// --- App management ---------------------------------------------------------------------------------------

QList<KnownApp> AudioMixer::manageableApps()
{
    QList<KnownApp> apps;
    apps.reserve(m_knownAppNames.size());
    for (auto it = m_knownAppNames.cbegin(); it != m_knownAppNames.cend(); ++it) {
        apps.append(
            KnownApp{it.key(), it.value(), managementIcon(it.key()), m_hiddenKeys.contains(it.key())});
    }
    QCollator &collator = nameCollator();
    std::stable_sort(apps.begin(), apps.end(), [&collator](const KnownApp &a, const KnownApp &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return apps;
}

QString AudioMixer::managementIcon(const QString &key)
{
    if (key == systemSoundsKey()) {
        return {};
    }
    if (auto cached = m_iconCache.constFind(key); cached != m_iconCache.constEnd()) {
        return *cached;
    }
    if (const auto app = m_registry.runningApplication(key); app && !app->icon.isEmpty()) {
        m_iconCache.insert(key, app->icon);
        return app->icon;
    }
    if (const auto installed = m_registry.installedApplication(key);
        installed && !installed->icon.isEmpty()) {
        m_iconCache.insert(key, installed->icon);
        return installed->icon;
    }
    return {};
}

void AudioMixer::setHidden(bool hidden, const QString &key)
{
    const bool changed = hidden ? !m_hiddenKeys.contains(key) : m_hiddenKeys.contains(key);
    if (hidden) {
        m_hiddenKeys.insert(key);
    } else {
        m_hiddenKeys.remove(key);
    }
    if (changed) {
        emit hiddenKeysChanged();
    }
    persistHiddenKeys();
    refresh();
}

void AudioMixer::forget(const QString &key)
{
    if (m_knownAppNames.remove(key) > 0) {
        emit knownAppNamesChanged();
    }
    if (m_hiddenKeys.remove(key)) {
        emit hiddenKeysChanged();
    }
    m_savedVolumes.remove(key);
    m_lastAudibleVolumes.remove(key);
    persistKnownApps();
    persistSavedVolumes();
    persistLastAudibleVolumes();
    persistHiddenKeys();
    invalidateAndRemoveTap(key);
    refresh();
}

bool AudioMixer::canOpenPrivacySettings() const
{
    return findSoundSettings().has_value();
}

void AudioMixer::openPrivacySettings()
{
    if (const auto settings = findSoundSettings(); settings && m_launcher) {
        m_launcher(settings->first, settings->second);
    }
}

void AudioMixer::openZelgroveStudios()
{
    const QUrl url(QString::fromUtf8(BuildConfig::productPage), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || !m_launcher) {
        return;
    }
    m_launcher(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}
