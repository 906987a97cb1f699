#include "TapSet.h"

#include "GainDSP.h"
#include "Logging.h"
#include "ProcessTap.h"
#include "TapSetDeliveries.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// The output the tap should play to (see TapSet::sync()), as the outputs list it, and whether it is the
// default output because nothing else was chosen that is there. A default output that is not listed (it has
// no UID) has its object ID only.
struct WantedOutput {
    AudioOutput output;
    bool isTheDefault = true;
};

const AudioOutput *listedWithUID(const QString &uid, const QList<AudioOutput> &outputs)
{
    if (uid.isEmpty()) {
        return nullptr;
    }
    const auto found = std::find_if(outputs.cbegin(), outputs.cend(),
                                    [&uid](const AudioOutput &output) { return output.uid == uid; });
    return found == outputs.cend() ? nullptr : &*found;
}

WantedOutput wantedOutputOf(const TappedApp &app, const ProcessTap &tap, hal::AudioObjectID defaultOutput,
                            const QList<AudioOutput> &outputs)
{
    if (const AudioOutput *chosen =
            listedWithUID(app.chosenOutput ? *app.chosenOutput : tap.ownOutputUID(), outputs)) {
        return {*chosen, false};
    }
    const auto found =
        std::find_if(outputs.cbegin(), outputs.cend(),
                     [defaultOutput](const AudioOutput &output) { return output.objectID == defaultOutput; });
    AudioOutput output = found == outputs.cend() ? AudioOutput{} : *found;
    output.objectID = defaultOutput;
    return {output, true};
}

hal::AudioObjectID wantedOutput(const TappedApp &app, const ProcessTap &tap, hal::AudioObjectID defaultOutput,
                                const QList<AudioOutput> &outputs)
{
    return wantedOutputOf(app, tap, defaultOutput, outputs).output.objectID;
}

bool isListed(hal::AudioObjectID device, const QList<AudioOutput> &outputs)
{
    return std::any_of(outputs.cbegin(), outputs.cend(),
                       [device](const AudioOutput &output) { return output.objectID == device; });
}

} // namespace

TapSet::TapSet(hal::AudioHardware &hardware, Clock clock, ErrorReporter reportError)
    : m_hardware(hardware), m_clock(std::move(clock)), m_reportError(std::move(reportError)),
      m_deliveries(std::make_shared<Deliveries>()),
      m_worker(hardware.tapsOffTheMainThread() ? TapWorker::Mode::ownThread : TapWorker::Mode::inline_)
{
}

TapSet::~TapSet()
{
    m_worker.finish();
    const std::lock_guard lock(m_deliveries->mutex);
    m_deliveries->made.clear(); // made for nobody: destroyed here, while the hardware is still there
}

void TapSet::setApps(QMap<QString, TappedApp> apps)
{
    m_apps = std::move(apps);
}

std::optional<TappedApp> TapSet::tappedApp(const QString &key) const
{
    auto it = m_apps.constFind(key);
    if (it == m_apps.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void TapSet::setAppVolume(const QString &key, float volume)
{
    if (auto it = m_apps.find(key); it != m_apps.end()) {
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
    std::unique_ptr<ProcessTap> tap = std::move(it->second);
    m_tapByKey.remove(key);
    m_taps.erase(it);
    ++m_releasedCount;
    destroyLater(std::move(tap));
}

void TapSet::releaseAll()
{
    while (!m_taps.empty()) {
        invalidate(m_taps.begin()->first);
    }
}

void TapSet::setSnapshot(std::shared_ptr<const hal::HardwareSnapshot> snapshot)
{
    m_snapshot = std::move(snapshot);
    m_snapshotStale = false;
}

const hal::HardwareSnapshot &TapSet::snapshot()
{
    if (!m_snapshot || m_snapshotStale) {
        setSnapshot(m_hardware.snapshot());
    }
    return *m_snapshot;
}

void TapSet::sync(hal::AudioObjectID defaultOutput, const QList<AudioOutput> &outputs)
{
    // Taps made from here on resolve a chosen output among these.
    m_syncedDefault = defaultOutput;
    m_syncedOutputs = outputs;
    // The taps and the apps are both in key order: each pass walks the two side by side, so a refresh
    // costs no lookup per application.
    auto listed = m_apps.cbegin();
    for (auto tap = m_taps.begin(); tap != m_taps.end();) {
        while (listed != m_apps.cend() && listed.key() < tap->first) {
            ++listed;
        }
        if (listed != m_apps.cend() && listed.key() == tap->first) {
            ++tap;
            continue;
        }
        const QString key = tap->first;
        ++tap; // invalidate() erases the tap
        invalidate(key);
        m_retryAfter.remove(key);
        clearPathFault(key);
    }
    for (auto pending = m_pending.begin(); pending != m_pending.end();) {
        // A tap being made for an application that went is destroyed when it comes.
        pending = m_apps.contains(pending.key()) ? std::next(pending) : m_pending.erase(pending);
    }
    auto tap = m_taps.begin();
    for (auto it = m_apps.cbegin(); it != m_apps.cend(); ++it) {
        const QString &key = it.key();
        const TappedApp &app = it.value();
        while (tap != m_taps.end() && tap->first < key) {
            ++tap;
        }
        if (const auto pending = m_pending.constFind(key); pending != m_pending.constEnd()) {
            pending->gain->store(gainFor(key, app.volume));
            if (tap != m_taps.end() && tap->first == key) {
                tap->second->setTargetGain(gainFor(key, app.volume));
            }
            continue; // decided again once the tap being made is there
        }
        if (tap == m_taps.end() || tap->first != key) {
            if (!app.processes.empty()) {
                createTap(app);
                tap = m_taps.upper_bound(key);
            }
            continue;
        }
        tap->second->setTargetGain(gainFor(key, app.volume));
        if (app.processes.empty()) {
            continue; // nothing to tap anew; the running tap keeps whatever it still has
        }
        const bool processesChanged = tap->second->processObjectIDs() != app.processes;
        const WantedOutput target = wantedOutputOf(app, *tap->second, defaultOutput, outputs);
        const hal::AudioObjectID wanted = target.output.objectID;
        const bool outputMoved = wanted != hal::kAudioObjectUnknown && tap->second->outputDevice() != wanted;
        // Its output went, or it never had one (it waited for the first): nothing plays there to make the
        // new path before.
        if (outputMoved && !processesChanged && !isListed(tap->second->outputDevice(), outputs)) {
            // The output went too meanwhile (a dock takes all of them): no new tap is made on it, and the
            // refresh that its going brings decides again.
            if (!snapshot().hasOutput(wanted)) {
                continue;
            }
            if (startMove(key, *tap->second, target.output, target.isTheDefault)) {
                tap = m_taps.upper_bound(key); // a move that failed at once may have replaced the tap
                continue;
            }
        }
        // New or ended processes of the app: the tap takes the new ones and leaves the others' streams
        // where they are, so no stream is moved in the middle of its last buffers.
        if (processesChanged && !outputMoved && tap->second->setProcessObjectIDs(app.processes)) {
            continue;
        }
        // An output chosen (or no longer), both outputs there: the same tap is relinked, never silent and
        // never heard twice. Taps that follow the default output are made anew when it changes, all alike.
        const bool followsTheDefault = tap->second->followsDefault() && target.isTheDefault;
        if (outputMoved && !processesChanged && !followsTheDefault &&
            startMove(key, *tap->second, target.output, target.isTheDefault)) {
            tap = m_taps.upper_bound(key);
            continue;
        }
        if (processesChanged || outputMoved) {
            replaceTap(app);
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
        const auto app = m_apps.constFind(key);
        if (app == m_apps.constEnd() || isPending(key)) {
            continue; // a tap being replaced or moved is judged once that is done
        }
        const hal::AudioObjectID wanted = wantedOutput(*app, tap, defaultOutput, outputs);
        // Without an output there is nothing to reach (the tap waits); a tap on another output is sync()'s.
        if (wanted == hal::kAudioObjectUnknown || tap.outputDevice() != wanted) {
            clearPathFault(key);
            continue;
        }
        const auto known = m_pathFaults.find(key);
        if (tap.reachesOutput(snapshot())) {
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
        if (known == m_pathFaults.end() && !app->isAudible) {
            continue;
        }
        if (known == m_pathFaults.end()) {
            qCWarning(lcAudioMixer, "%s plays but its tap reaches no output; linking it again",
                      qUtf8Printable(app->name));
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
            // Judged when the worker has linked it: see judgeRelinkedPath().
            fault.remedy = PathFault::Remedy::relinking;
            if (startRelink(key, tap)) {
                continue;
            }
            fault.remedy = PathFault::Remedy::relinked;
        }
        if (fault.remedy == PathFault::Remedy::relinked) {
            // Judged when the new tap (or its failure) comes: see judgeRebuiltPath().
            fault.remedy = PathFault::Remedy::rebuilding;
            if (startTap(*app, true)) {
                continue;
            }
        }
        reportUnreachable(key, app->name);
    }
}

void TapSet::judgeRelinkedPath(const QString &key, bool linked)
{
    const auto fault = m_pathFaults.find(key);
    const ProcessTap *tap = tapFor(key);
    if (fault == m_pathFaults.end() || fault->remedy != PathFault::Remedy::relinking || tap == nullptr) {
        return; // the application or its tap went meanwhile: nothing left to judge
    }
    const auto app = m_apps.constFind(key);
    const QString name = app != m_apps.constEnd() ? app->name : tap->displayName();
    if (linked && tap->reachesOutput(*m_hardware.snapshot())) {
        qCInfo(lcAudioMixer, "The tap of %s reaches its output again", qUtf8Printable(name));
        fault->remedy = PathFault::Remedy::relinked;
        if (std::exchange(fault->reported, false)) {
            reportIfHealthy();
        }
        return;
    }
    // Linking it again did not do: the next remedy at once, as the path is known broken.
    fault->remedy = PathFault::Remedy::rebuilding;
    if (app != m_apps.constEnd() && startTap(*app, true)) {
        return;
    }
    reportUnreachable(key, name);
}

void TapSet::judgeRebuiltPath(const QString &key, const QString &name, bool made)
{
    const auto fault = m_pathFaults.find(key);
    if (fault == m_pathFaults.end() || fault->remedy != PathFault::Remedy::rebuilding) {
        return;
    }
    if (const ProcessTap *tap = tapFor(key);
        made && tap != nullptr && tap->reachesOutput(*m_hardware.snapshot())) {
        qCInfo(lcAudioMixer, "The new tap of %s reaches its output", qUtf8Printable(name));
        fault->remedy = PathFault::Remedy::rebuilt;
        if (std::exchange(fault->reported, false)) {
            reportIfHealthy();
        }
        return;
    }
    reportUnreachable(key, name);
}

void TapSet::reportUnreachable(const QString &key, const QString &name)
{
    PathFault &still = m_pathFaults[key];
    still.remedy = PathFault::Remedy::reported;
    still.retryAfter = m_clock() + kTapRetryPause;
    if (!still.logged) {
        still.logged = true;
        qCCritical(
            lcAudioMixer, "%s plays but reaches no output; tried again in %lld s", qUtf8Printable(name),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kTapRetryPause).count()));
    }
    still.reported = true;
    m_reportError(QStringLiteral("%1 plays but reaches no output.").arg(name));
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
    if (!faulty && m_taps.size() == static_cast<std::size_t>(m_apps.size())) {
        m_reportError(QString());
    }
}

void TapSet::applyVolume(const QString &key, float volume)
{
    if (const auto pending = m_pending.constFind(key); pending != m_pending.constEnd()) {
        pending->gain->store(gainFor(key, volume));
    }
    if (ProcessTap *tap = tapFor(key)) {
        tap->setTargetGain(gainFor(key, volume));
        return;
    }
    if (auto app = m_apps.constFind(key); app != m_apps.constEnd()) {
        createTap(*app);
    }
}

void TapSet::setGainShares(QMap<QString, float> shares)
{
    if (shares == m_gainShares) {
        return;
    }
    m_gainShares = std::move(shares);
    updatePendingGains();
    for (const auto &[key, tap] : m_taps) {
        const auto app = m_apps.constFind(key);
        if (app != m_apps.constEnd()) {
            tap->setTargetGain(gainFor(key, app->volume));
        }
    }
}

void TapSet::setGainCeiling(float ceiling)
{
    if (ceiling == m_gainCeiling) {
        return;
    }
    m_gainCeiling = ceiling;
    updatePendingGains();
    for (const auto &[key, tap] : m_taps) {
        const auto app = m_apps.constFind(key);
        if (app != m_apps.constEnd()) {
            tap->setTargetGain(gainFor(key, app->volume));
        }
    }
}

float TapSet::gainFor(const QString &key, float volume) const
{
    return GainDSP::clampedGain(volume, m_gainCeiling) * m_gainShares.value(key, 1.0F);
}

void TapSet::replaceTap(const TappedApp &app)
{
    // Made before the old tap goes, so the application never plays past a tap, not even for a moment. When
    // it cannot be made, the old tap still holds the application at its volume (tried again after the
    // pause).
    startTap(app, true);
}

void TapSet::createTap(const TappedApp &app)
{
    startTap(app, false);
}

void TapSet::installTap(const QString &key, std::unique_ptr<ProcessTap> tap)
{
    m_tapByKey.insert(key, tap.get());
    m_taps[key] = std::move(tap);
    m_retryAfter.remove(key);
    reportIfHealthy();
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
    m_pending.remove(fallback); // what comes for it is destroyed; the key's own tap is made anew if needed
}

void TapSet::close()
{
    m_closed = true;
    m_pending.clear();
    releaseAll();
    m_apps.clear();
    m_pathFaults.clear();
    // Shutdown waits for what is being made or destroyed: nothing of ours is left in the graph after it.
    m_worker.finish();
    deliverMade();
}
