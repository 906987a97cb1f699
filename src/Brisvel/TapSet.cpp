#include "TapSet.h"

#include "CoreAudioUtils.h"
#include "GainDSP.h"
#include "Logging.h"
#include "ProcessTap.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

constexpr auto kTapRetryPause = std::chrono::milliseconds(8000);

// The output the tap should play to: see TapSet::sync().
hal::AudioObjectID wantedOutput(const AppVolumeEntry &entry, const ProcessTap &tap,
                                hal::AudioObjectID defaultOutput, const QList<AudioOutput> &outputs)
{
    const QString &uid = entry.outputChosen ? entry.output : tap.ownOutputUID();
    if (!uid.isEmpty()) {
        const auto found = std::find_if(outputs.cbegin(), outputs.cend(),
                                        [&uid](const AudioOutput &output) { return output.uid == uid; });
        if (found != outputs.cend()) {
            return found->objectID;
        }
    }
    return defaultOutput;
}

bool isListed(hal::AudioObjectID device, const QList<AudioOutput> &outputs)
{
    return std::any_of(outputs.cbegin(), outputs.cend(),
                       [device](const AudioOutput &output) { return output.objectID == device; });
}

} // namespace

TapSet::TapSet(hal::AudioHardware &hardware, Clock clock, ErrorReporter reportError)
    : m_hardware(hardware), m_clock(std::move(clock)), m_reportError(std::move(reportError))
{
}

TapSet::~TapSet() = default;

void TapSet::setEntries(QMap<QString, AppVolumeEntry> entries)
{
    m_entries = std::move(entries);
}

std::optional<AppVolumeEntry> TapSet::entry(const QString &key) const
{
    auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void TapSet::setEntryVolume(const QString &key, float volume)
{
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        it->volume = volume;
    }
}

bool TapSet::hasTap(const QString &key) const
{
    return m_tapByKey.contains(key);
}

ProcessTap *TapSet::tapFor(const QString &key) const
{
    return m_tapByKey.value(key, nullptr);
}

float TapSet::levelOf(const QString &key) const
{
    const ProcessTap *tap = tapFor(key);
    return tap == nullptr ? 0.0F : tap->level();
}

bool TapSet::isLimiting(const QString &key) const
{
    const ProcessTap *tap = tapFor(key);
    return tap != nullptr && tap->isLimiting();
}

void TapSet::invalidate(const QString &key)
{
    const auto it = m_taps.find(key);
    if (it == m_taps.end()) {
        return;
    }
    it->second->invalidate();
    m_tapByKey.remove(key);
    m_taps.erase(it);
    ++m_releasedCount;
}

void TapSet::releaseAll()
{
    while (!m_taps.empty()) {
        invalidate(m_taps.begin()->first);
    }
}

void TapSet::sync(hal::AudioObjectID defaultOutput, const QList<AudioOutput> &outputs)
{
    // The taps and the entries are both in key order: each pass walks the two side by side, so a refresh
    // costs no lookup per application.
    auto listed = m_entries.cbegin();
    for (auto tap = m_taps.begin(); tap != m_taps.end();) {
        while (listed != m_entries.cend() && listed.key() < tap->first) {
            ++listed;
        }
        if (listed != m_entries.cend() && listed.key() == tap->first) {
            ++tap;
            continue;
        }
        const QString key = tap->first;
        ++tap; // invalidate() erases the tap
        invalidate(key);
        m_retryAfter.remove(key);
        clearPathFault(key);
    }
    auto tap = m_taps.begin();
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const QString &key = it.key();
        const AppVolumeEntry &entry = it.value();
        while (tap != m_taps.end() && tap->first < key) {
            ++tap;
        }
        if (tap == m_taps.end() || tap->first != key) {
            if (!entry.objectIDs.empty()) {
                createTap(entry);
                tap = m_taps.upper_bound(key);
            }
            continue;
        }
        tap->second->setTargetGain(gainFor(key, entry.volume));
        if (entry.objectIDs.empty()) {
            continue; // nothing to tap anew; the running tap keeps whatever it still has
        }
        const bool processesChanged = tap->second->processObjectIDs() != entry.objectIDs;
        const hal::AudioObjectID wanted = wantedOutput(entry, *tap->second, defaultOutput, outputs);
        const bool outputMoved = wanted != hal::kAudioObjectUnknown && tap->second->outputDevice() != wanted;
        // Its output went, or it never had one (it waited for the first): nothing plays there to make the
        // new path before.
        if (outputMoved && !processesChanged && !isListed(tap->second->outputDevice(), outputs)) {
            if (tap->second->moveOutput(wanted)) {
                continue;
            }
            // The output went too meanwhile (a dock takes all of them): no new tap is made on it, and the
            // refresh that its going brings decides again.
            const auto now = CoreAudioUtils::outputDeviceList(m_hardware);
            if (std::find(now.begin(), now.end(), wanted) == now.end()) {
                continue;
            }
        }
        // New or ended processes of the app: the tap takes the new ones and leaves the others' streams
        // where they are, so no stream is moved in the middle of its last buffers.
        if (processesChanged && !outputMoved && tap->second->setProcessObjectIDs(entry.objectIDs)) {
            continue;
        }
        if (processesChanged || outputMoved) {
            replaceTap(key, entry);
            tap = m_taps.upper_bound(key);
        }
    }
}

void TapSet::repairPaths(hal::AudioObjectID defaultOutput, const QList<AudioOutput> &outputs)
{
    const auto now = m_clock();
    for (auto it = m_taps.begin(); it != m_taps.end();) {
        const QString key = it->first;
        ProcessTap &tap = *it->second;
        ++it; // a replacement erases the key's tap and installs another under it
        const auto entry = m_entries.constFind(key);
        if (entry == m_entries.constEnd()) {
            continue;
        }
        const hal::AudioObjectID wanted = wantedOutput(*entry, tap, defaultOutput, outputs);
        // Without an output there is nothing to reach (the tap waits); a tap on another output is sync()'s.
        if (wanted == hal::kAudioObjectUnknown || tap.outputDevice() != wanted) {
            clearPathFault(key);
            continue;
        }
        const auto known = m_pathFaults.find(key);
        if (tap.reachesOutput()) {
            if (known != m_pathFaults.end()) {
                if (known->reported) {
                    known->reported = false;
                    reportIfHealthy();
                }
                // The episode ends once the path has held for a retry pause.
                if (now - known->lastRemedy >= kTapRetryPause) {
                    m_pathFaults.erase(known);
                }
            }
            continue;
        }
        // A silent application is not heard missing. Once it was, its remedies go on while it is silent: a
        // tap whose path never reached its output has no level to show (nothing schedules its filter).
        if (known == m_pathFaults.end() && !entry->isAudible) {
            continue;
        }
        if (known == m_pathFaults.end()) {
            qCWarning(lcAudioMixer, "%s plays but its tap reaches no output; linking it again",
                      qUtf8Printable(entry->name));
        }
        PathFault &fault = m_pathFaults[key];
        if (fault.remedy == PathFault::Remedy::reported) {
            if (now < fault.retryAfter) {
                continue;
            }
            fault.remedy = PathFault::Remedy::none; // after the pause, from the first remedy again
        }
        fault.lastRemedy = now;
        // Each time the path is found broken again within the episode, the next remedy: link it again, make
        // the tap anew (make-before-break: the old one plays on until the new one has the app), report.
        if (fault.remedy == PathFault::Remedy::none) {
            if (tap.relinkOutput()) {
                qCInfo(lcAudioMixer, "The tap of %s reaches its output again", qUtf8Printable(entry->name));
                fault.remedy = PathFault::Remedy::relinked;
                if (std::exchange(fault.reported, false)) {
                    reportIfHealthy();
                }
                continue;
            }
            fault.remedy = PathFault::Remedy::relinked;
        }
        if (fault.remedy == PathFault::Remedy::relinked) {
            replaceTap(key, *entry);
            PathFault &rebuilt = m_pathFaults[key];
            if (const ProcessTap *replacement = tapFor(key);
                replacement != nullptr && replacement != &tap && replacement->reachesOutput()) {
                qCInfo(lcAudioMixer, "The new tap of %s reaches its output", qUtf8Printable(entry->name));
                rebuilt.remedy = PathFault::Remedy::rebuilt;
                if (std::exchange(rebuilt.reported, false)) {
                    reportIfHealthy();
                }
                continue;
            }
        }
        PathFault &still = m_pathFaults[key];
        still.remedy = PathFault::Remedy::reported;
        still.retryAfter = now + kTapRetryPause;
        if (!still.logged) {
            still.logged = true;
            qCCritical(lcAudioMixer, "%s plays but reaches no output; tried again in %lld s",
                       qUtf8Printable(entry->name),
                       static_cast<long long>(
                           std::chrono::duration_cast<std::chrono::seconds>(kTapRetryPause).count()));
        }
        still.reported = true;
        m_reportError(QStringLiteral("%1 plays but reaches no output.").arg(entry->name));
    }
}

void TapSet::clearPathFault(const QString &key)
{
    const auto fault = m_pathFaults.constFind(key);
    if (fault == m_pathFaults.constEnd()) {
        return;
    }
    const bool wasReported = fault->reported;
    m_pathFaults.erase(fault);
    if (wasReported) {
        reportIfHealthy();
    }
}

void TapSet::reportIfHealthy()
{
    const bool faulty = std::any_of(m_pathFaults.cbegin(), m_pathFaults.cend(),
                                    [](const PathFault &fault) { return fault.reported; });
    if (!faulty && m_taps.size() == static_cast<std::size_t>(m_entries.size())) {
        m_reportError(QString());
    }
}

void TapSet::applyVolume(const QString &key, float volume)
{
    if (ProcessTap *tap = tapFor(key)) {
        tap->setTargetGain(gainFor(key, volume));
        return;
    }
    if (auto entry = m_entries.constFind(key); entry != m_entries.constEnd()) {
        createTap(*entry);
    }
}

void TapSet::setGainShares(QMap<QString, float> shares)
{
    if (shares == m_gainShares) {
        return;
    }
    m_gainShares = std::move(shares);
    for (const auto &[key, tap] : m_taps) {
        const auto entry = m_entries.constFind(key);
        if (entry != m_entries.constEnd()) {
            tap->setTargetGain(gainFor(key, entry->volume));
        }
    }
}

void TapSet::setGainCeiling(float ceiling)
{
    if (ceiling == m_gainCeiling) {
        return;
    }
    m_gainCeiling = ceiling;
    for (const auto &[key, tap] : m_taps) {
        const auto entry = m_entries.constFind(key);
        if (entry != m_entries.constEnd()) {
            tap->setTargetGain(gainFor(key, entry->volume));
        }
    }
}

float TapSet::gainFor(const QString &key, float volume) const
{
    return GainDSP::clampedGain(volume, m_gainCeiling) * m_gainShares.value(key, 1.0F);
}

void TapSet::replaceTap(const QString &key, const AppVolumeEntry &entry)
{
    // Made before the old tap goes, so the application never plays past a tap, not even for a moment.
    std::unique_ptr<ProcessTap> replacement = makeTap(entry);
    if (!replacement) {
        return; // the old tap still holds the application at its volume; tried again after the pause
    }
    invalidate(key);
    installTap(key, std::move(replacement));
}

std::unique_ptr<ProcessTap> TapSet::makeTap(const AppVolumeEntry &entry)
{
    if (m_closed) {
        return nullptr; // nothing starts a tap again after shutdown
    }
    if (auto pause = m_retryAfter.constFind(entry.id);
        pause != m_retryAfter.constEnd() && *pause > m_clock()) {
        return nullptr;
    }
    if (entry.objectIDs.empty()) {
        return nullptr;
    }
    try {
        return std::make_unique<ProcessTap>(
            m_hardware, entry.objectIDs, entry.name, gainFor(entry.id, entry.volume),
            entry.outputChosen ? std::optional<QString>(entry.output) : std::nullopt, m_gainCeiling);
    } catch (const std::exception &error) {
        const QString description = QString::fromUtf8(error.what());
        qCCritical(lcAudioMixer, "Tap failed for %s: %s", qUtf8Printable(entry.name),
                   qUtf8Printable(description));
        m_retryAfter.insert(entry.id, m_clock() + kTapRetryPause);
        m_reportError(description);
        return nullptr;
    }
}

void TapSet::installTap(const QString &key, std::unique_ptr<ProcessTap> tap)
{
    m_tapByKey.insert(key, tap.get());
    m_taps[key] = std::move(tap);
    m_retryAfter.remove(key);
    reportIfHealthy();
}

void TapSet::createTap(const AppVolumeEntry &entry)
{
    if (std::unique_ptr<ProcessTap> tap = makeTap(entry)) {
        installTap(entry.id, std::move(tap));
    }
}

void TapSet::rebuild(const QString &reason, RebuildOrder order)
{
    qCInfo(lcAudioMixer, "Rebuilding taps: %s", qUtf8Printable(reason));
    if (order == RebuildOrder::releaseFirst) {
        releaseAll();
    }
    m_retryAfter.clear();
}

void TapSet::moveToKey(const QString &fallback, const QString &key)
{
    if (const auto tap = m_taps.find(fallback); tap != m_taps.end() && !m_taps.contains(key)) {
        m_tapByKey.insert(key, tap->second.get());
        m_tapByKey.remove(fallback);
        m_taps[key] = std::move(tap->second);
        m_taps.erase(tap);
    }
    m_retryAfter.remove(fallback);
    m_pathFaults.remove(fallback);
}

void TapSet::close()
{
    m_closed = true;
    releaseAll();
    m_entries.clear();
    m_pathFaults.clear();
}
