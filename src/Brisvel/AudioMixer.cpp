#include "AudioMixer.h"

#include "AppCatalog.h"
#include "TapSet.h"

#include "AudioHardware.h"
#include "FreedMemoryTrimmer.h"
#include "GainDSP.h"
#include "GroupKey.h"
#include "Logging.h"
#include "ProcessTap.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cmath>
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
constexpr float kMutedVolume = 0.001F;
constexpr float kRememberedVolumeFloor = 0.01F;

AppLevel levelIn(const AppVolumeEntry &entry)
{
    return {entry.level, entry.isAudible, entry.isLimiting};
}

// Whether levelOf() answers differently for any key after the list changed (a key not listed is silent).
bool levelsDiffer(const QList<AppVolumeEntry> &before, const QList<AppVolumeEntry> &after)
{
    QHash<QString, AppLevel> previous;
    previous.reserve(before.size());
    for (const AppVolumeEntry &entry : before) {
        previous.insert(entry.id, levelIn(entry));
    }
    for (const AppVolumeEntry &entry : after) {
        if (!(previous.take(entry.id) == levelIn(entry))) {
            return true;
        }
    }
    return std::any_of(previous.cbegin(), previous.cend(),
                       [](const AppLevel &gone) { return !(gone == AppLevel{}); });
}

} // namespace

// --- Construction and teardown ---------------------------------------------------------------------------

AudioMixer::AudioMixer(hal::AudioHardware &hardware, UserDefaults &defaults, AppRegistry &registry,
                       Clock clock, AudioMixerOptions options, QObject *parent)
    : QObject(parent), m_hardware(hardware), m_outputDeviceName(QStringLiteral("Default Output")),
      m_preferences(defaults),
      m_catalog(std::make_unique<AppCatalog>(
          registry, options.ownPid != 0 ? options.ownPid : currentProcessId(), std::move(options.procRoot))),
      m_taps(
          std::make_unique<TapSet>(hardware, clock, [this](const QString &error) { setLastError(error); })),
      m_clock(std::move(clock)), m_trimmer(std::make_unique<FreedMemoryTrimmer>())
{
    m_lastTrim = m_clock(); // nothing was freed before the mixer started
    m_ducking.setEnabled(m_preferences.lowerDuringCalls());
    m_ducking.setAmount(m_preferences.callLoweringAmount());
    m_taps->setGainCeiling(volumeCeiling());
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
    const bool listMoved = entries.size() != m_entries.size() ||
                           !std::equal(entries.cbegin(), entries.cend(), m_entries.cbegin(),
                                       &AppVolumeEntry::sameApartFromLevel);
    // Only a change of the list can change levels with it; it is rare, and then the levels are compared.
    const bool levelsMoved = !listMoved || levelsDiffer(m_entries, entries);
    m_entries = std::move(entries);
    if (listMoved) {
        emit entriesChanged();
    }
    if (levelsMoved) {
        emit levelsChanged();
    }
}

AppLevel AudioMixer::levelOf(const QString &key) const
{
    for (const AppVolumeEntry &entry : m_entries) {
        if (entry.id == key) {
            return levelIn(entry);
        }
    }
    return {};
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
    if (const auto app = m_taps->tappedApp(key)) {
        const ProcessTap *tap = m_taps->tapFor(key);
        if (!app->chosenOutput && tap != nullptr) {
            return tap->ownOutputUID();
        }
        return app->chosenOutput.value_or(QString());
    }
    return m_preferences.outputFor(key).value_or(QString());
}

void AudioMixer::readOutputs(const hal::HardwareSnapshot &snapshot)
{
    QList<AudioOutput> outputs;
    outputs.reserve(static_cast<qsizetype>(snapshot.outputs.size()));
    for (const hal::OutputSnapshot &device : snapshot.outputs) {
        if (device.uid.empty()) {
            continue; // a device without a UID cannot be chosen
        }
        AudioOutput output;
        output.objectID = device.id;
        output.uid = QString::fromStdString(device.uid);
        output.name = device.name.empty() ? output.uid : QString::fromStdString(device.name);
        output.isDefault = device.id == m_defaultOutput;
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
            const ProcessTap *tap = m_taps->tapFor(entry.id);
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

int AudioMixer::tapCount() const
{
    return m_taps->count();
}

std::optional<AppVolumeEntry> AudioMixer::tapEntry(const QString &key) const
{
    const auto app = m_taps->tappedApp(key);
    if (!app) {
        return std::nullopt;
    }
    AppVolumeEntry entry;
    entry.id = app->key;
    entry.name = app->name;
    entry.volume = app->volume;
    entry.level = m_taps->levelOf(key);
    entry.isAudible = entry.level >= kAudibleLevel;
    entry.objectIDs = app->processes;
    entry.outputChosen = app->chosenOutput.has_value();
    entry.output = app->chosenOutput.value_or(QString());
    entry.isCallApp = app->isCallApp;
    entry.isLimiting = m_taps->isLimiting(key);
    return entry;
}

bool AudioMixer::hasTap(const QString &key) const
{
    return m_taps->hasTap(key);
}

ProcessTap *AudioMixer::tapFor(const QString &key) const
{
    return m_taps->tapFor(key);
}

int AudioMixer::compareNames(const QString &a, const QString &b) const
{
    return m_catalog->compareNames(a, b);
}

// --- Refresh ---------------------------------------------------------------------------------------------

void AudioMixer::refresh()
{
    // A call app's sound goes on until its tap is let go, which this refresh may do: its process can go a
    // quantum or more before the tap has played the last of it (PipeWire 1.2 and later schedule a stream
    // that processes on its main loop one cycle behind its peers). So the call apps are heard once more now,
    // and a call that sounded up to here is held from here, not from the meter tick before.
    updateLowering();
    // One copy of what the hardware knows, made when it last reported a change: nothing below goes back
    // to it per process or per output.
    const std::shared_ptr<const hal::HardwareSnapshot> snapshot = m_hardware.snapshot();
    m_defaultOutput = snapshot->defaultOutput;
    if (m_defaultOutput != hal::kAudioObjectUnknown) {
        QString name = QStringLiteral("Default Output");
        for (const hal::OutputSnapshot &output : snapshot->outputs) {
            if (output.id == m_defaultOutput && !output.name.empty()) {
                name = QString::fromStdString(output.name);
            }
        }
        setOutputDeviceName(name);
    }
    readOutputs(*snapshot);
    m_taps->setSnapshot(snapshot);

    // Grouping. What is stored under a fallback key is looked for only when there is any.
    AppCatalog::FallbackVisitor adopt;
    if (m_preferences.holdsFallbackSettings()) {
        adopt = [this](const QString &fallback, const QString &key) { adoptFallbackSettings(fallback, key); };
    }
    const std::map<QString, AppCatalog::Group> &groups = m_catalog->groups(*snapshot, adopt);

    // Building.
    QList<AppVolumeEntry> list;
    list.reserve(static_cast<qsizetype>(groups.size()));
    QMap<QString, TappedApp> tapEntries;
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
            app = m_catalog->runningApp(key, group.pids);
            haveApp = true;
            if (!app || !app->isRegular) {
                continue;
            }
        }
        const auto [name, icon] =
            m_catalog->displayInfo(key, group.pids, m_preferences.knownAppNames(), haveApp ? &app : nullptr);
        names.emplace_back(key, name); // groups come in key order
        AppVolumeEntry entry;
        entry.id = key;
        entry.name = name;
        entry.icon = icon;
        entry.isSystemSounds = isSystemSounds;
        entry.volume = volume;
        entry.level = m_taps->levelOf(key);
        entry.isAudible = entry.level >= kAudibleLevel;
        entry.isCallApp = isCallApp;
        entry.isLowered = m_ducking.shareFor(entry) < 1.0F;
        entry.isLimiting = m_taps->isLimiting(key);
        entry.objectIDs = group.objectIDs;
        std::sort(entry.objectIDs.begin(), entry.objectIDs.end());
        entry.objectIDs.erase(std::unique(entry.objectIDs.begin(), entry.objectIDs.end()),
                              entry.objectIDs.end());
        const auto chosenOutput = m_preferences.outputFor(key);
        entry.outputChosen = chosenOutput.has_value();
        entry.output = chosenOutput.value_or(QString());
        const bool hidden = m_preferences.hiddenKeys().contains(key);
        if (!hidden || isCustom) {
            tapEntries.insert(
                tapEntries.cend(), key,
                TappedApp{key, name, entry.objectIDs, volume, chosenOutput, entry.isAudible, isCallApp});
        }
        if (!hidden) {
            list.append(std::move(entry));
        }
    }
    if (m_preferences.recordNames(names)) {
        // One notification for all names a refresh recorded, so that a view reloads once, not per name.
        emit knownAppNamesChanged();
    }

    m_catalog->sortForPanel(list, m_entries);
    m_taps->setApps(std::move(tapEntries));
    // Before the taps are made: a tap of an application that starts during a call starts lowered.
    m_taps->setGainShares(loweredShares());
    m_taps->sync(m_defaultOutput, m_outputs);
    // An application that plays through a tap whose path ends before its output is heard nowhere.
    m_taps->repairPaths(m_defaultOutput, m_outputs);
    // New streams the backend held back for a tap: those that no tap took now (an application left alone,
    // a tap that failed or waits for its retry) play on at once instead of after the backend's bound.
    m_taps->keepHeldForPendingTaps(decided); // until their tap, being made, has them
    m_hardware.releaseUntappedStreams(decided);
    describeOutputs(list);
    publishEntries(std::move(list));
    if (m_taps->takeReleasedCount() > 0 && m_trimTimer != nullptr) {
        m_trimTimer->start(); // restarted by every release of a burst
    }
    if (m_clock() - m_lastTrim >= kIdleTrimInterval) {
        trimFreedMemory(); // on the periodic refresh: no wakeup of its own
    }
    refreshLevels();
}

void AudioMixer::trimFreedMemory()
{
    // malloc_trim walks every arena: over 10 ms after a burst of freed taps, so never on this thread.
    m_trimmer->trimSoon();
    m_lastTrim = m_clock();
}

void AudioMixer::rebuildAllTaps(const QString &reason, Rebuild order)
{
    m_taps->rebuild(reason, order == Rebuild::releaseFirst ? TapSet::RebuildOrder::releaseFirst
                                                           : TapSet::RebuildOrder::replaceRunning);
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
    if (m_preferences.adoptShortcuts(fallback, key)) {
        emit shortcutsChanged();
        moved = true;
    }
    if (m_preferences.adoptHidden(fallback, key)) {
        emit hiddenKeysChanged();
        moved = true;
    }
    if (m_preferences.adoptName(fallback, key)) {
        emit knownAppNamesChanged();
        moved = true;
    }
    if (moved) {
        m_taps->moveToKey(fallback, key);
        m_catalog->forgetIcon(fallback);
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

    // This entry alone, in the list and at its tap: nothing else is reread.
    m_taps->setAppVolume(key, v);
    bool shownChanged = false;
    const auto shown = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&key](const AppVolumeEntry &entry) { return entry.id == key; });
    if (shown != m_entries.cend() && !(shown->volume == v)) {
        m_entries[shown - m_entries.cbegin()].volume = v;
        shownChanged = true;
    }
    m_taps->applyVolume(key, v);
    // Only during a call does a volume change a share (a muted application is not lowered, an unmuted one
    // is again); out of one every share is whole already.
    if (m_ducking.lowering()) {
        shownChanged = markLowered() || shownChanged;
    }
    if (shownChanged) {
        emit entriesChanged(); // once, for the volume and the lowering together
    }
}

void AudioMixer::toggleMute(const QString &key)
{
    const auto app = m_taps->tappedApp(key);
    if (!app) {
        return;
    }
    const float current = app->volume;
    if (current <= kMutedVolume) {
        setVolume(m_preferences.lastAudibleVolumes().value(key, 1.0F), key);
        return;
    }
    m_preferences.setLastAudibleVolume(key, current);
    setVolume(0.0F, key);
}

// --- App management ---------------------------------------------------------------------------------------

QList<KnownApp> AudioMixer::manageableApps()
{
    return m_catalog->manageableApps(m_preferences.knownAppNames(), m_preferences.hiddenKeys());
}

QString AudioMixer::managementIcon(const QString &key)
{
    return m_catalog->managementIcon(key);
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
    if (forgotten.shortcuts) {
        emit shortcutsChanged();
    }
    m_taps->invalidate(key);
    refresh();
}

void AudioMixer::setShortcuts(const ShortcutBindings &bindings)
{
    if (m_preferences.setShortcuts(bindings)) {
        emit shortcutsChanged();
    }
}

QString AudioMixer::keyForProcess(std::int32_t pid)
{
    return m_catalog->keyForProcess(pid);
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
