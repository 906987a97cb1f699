// The pending taps of the tap set: made, moved and destroyed on the tap worker, handed back on the main
// thread.
#include "Logging.h"
#include "ProcessTap.h"
#include "TapSet.h"
#include "TapSetDeliveries.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>

void TapSet::keepHeldForPendingTaps(std::vector<hal::AudioObjectID> &processes) const
{
    if (m_pending.isEmpty()) {
        return;
    }
    // The processes the pending tap is made for, and those its application gained meanwhile (a new player
    // of an app whose tap is still being made): the tap, once there, takes those at the next refresh.
    std::vector<hal::AudioObjectID> pending;
    for (auto tap = m_pending.cbegin(); tap != m_pending.cend(); ++tap) {
        pending.insert(pending.end(), tap->processes.begin(), tap->processes.end());
        if (const auto app = m_apps.constFind(tap.key()); app != m_apps.cend()) {
            pending.insert(pending.end(), app->processes.begin(), app->processes.end());
        }
    }
    std::sort(pending.begin(), pending.end());
    std::erase_if(processes, [&pending](hal::AudioObjectID process) {
        return std::binary_search(pending.begin(), pending.end(), process);
    });
}

void TapSet::destroyLater(std::unique_ptr<ProcessTap> tap)
{
    if (!tap) {
        return;
    }
    // A shared pointer: the job must be copyable. The worker drops it after the job, on its own thread.
    m_worker.post([doomed = std::shared_ptr<ProcessTap>(std::move(tap))] { doomed->invalidate(); });
}

void TapSet::updatePendingGains()
{
    for (auto pending = m_pending.cbegin(); pending != m_pending.cend(); ++pending) {
        if (const auto app = m_apps.constFind(pending.key()); app != m_apps.constEnd()) {
            pending->gain->store(gainFor(pending.key(), app->volume));
        }
    }
}

bool TapSet::startTap(const TappedApp &app, bool replaces)
{
    if (m_closed) {
        return false; // nothing starts a tap again after shutdown
    }
    if (auto pause = m_retryAfter.constFind(app.key);
        pause != m_retryAfter.constEnd() && *pause > m_clock()) {
        return false;
    }
    if (app.processes.empty() || m_pending.contains(app.key)) {
        return false;
    }
    Pending pending;
    pending.job = ++m_lastJob;
    pending.replaces = replaces;
    pending.processes = app.processes;
    pending.gain = std::make_shared<std::atomic<float>>(gainFor(app.key, app.volume));
    m_pending.insert(app.key, pending);
    // The chosen output as the last sync() listed it; one not listed plays on the default output.
    std::optional<AudioOutput> chosen;
    if (const auto &uid = app.chosenOutput) {
        const auto listed = std::find_if(m_syncedOutputs.cbegin(), m_syncedOutputs.cend(),
                                         [&uid](const AudioOutput &output) { return output.uid == *uid; });
        chosen = uid->isEmpty() || listed == m_syncedOutputs.cend() ? AudioOutput{} : *listed;
    }
    // The job works on copies only; the set it reports to outlives it (the destructor waits for the worker).
    m_worker.post([this, key = app.key, name = app.name, job = pending.job, processes = app.processes,
                   gain = pending.gain, chosen, ceiling = m_gainCeiling,
                   inlineDelivery = m_worker.runsInline()] {
        Made made;
        made.key = key;
        made.name = name;
        made.job = job;
        try {
            made.tap =
                std::make_unique<ProcessTap>(m_hardware, processes, name, gain->load(), chosen, ceiling);
            made.tap->setTargetGain(gain->load()); // a volume set meanwhile
        } catch (const std::exception &error) {
            made.error = QString::fromUtf8(error.what());
        }
        handOver(std::move(made), inlineDelivery);
    });
    return true;
}

bool TapSet::startMove(const QString &key, const ProcessTap &tap, const AudioOutput &output,
                       bool followsDefault)
{
    if (m_closed || tap.aggregateID() == hal::kAudioObjectUnknown || output.uid.isEmpty()) {
        return false;
    }
    Pending pending;
    pending.moveTo = output;
    pending.moveFollowsDefault = followsDefault;
    postOutputMove(key, std::move(pending), tap.aggregateID(), output.uid);
    return true;
}

bool TapSet::startRelink(const QString &key, const ProcessTap &tap)
{
    if (m_closed || tap.aggregateID() == hal::kAudioObjectUnknown || tap.outputUID().isEmpty()) {
        return false;
    }
    Pending pending;
    pending.relinks = true;
    // Moved to the output it plays to, the aggregate keeps what is linked and makes what went.
    postOutputMove(key, std::move(pending), tap.aggregateID(), tap.outputUID());
    return true;
}

void TapSet::postOutputMove(const QString &key, Pending pending, hal::AudioObjectID aggregate,
                            const QString &outputUID)
{
    pending.job = ++m_lastJob;
    pending.gain = std::make_shared<std::atomic<float>>(0.0F); // the running tap gets its gain directly
    const std::uint64_t job = pending.job;
    m_pending.insert(key, std::move(pending));
    m_worker.post(
        [this, key, job, aggregate, uid = outputUID.toStdString(), inlineDelivery = m_worker.runsInline()] {
            Made made;
            made.key = key;
            made.job = job;
            made.moveStatus = m_hardware.moveAggregateDevice(aggregate, uid);
            handOver(std::move(made), inlineDelivery);
        });
}

void TapSet::handOver(Made made, bool inlineDelivery)
{
    {
        const std::lock_guard lock(m_deliveries->mutex);
        m_deliveries->made.push_back(std::move(made));
    }
    if (inlineDelivery) {
        deliverMade();
    } else {
        QMetaObject::invokeMethod(
            &m_context, [this] { deliverMade(); }, Qt::QueuedConnection);
    }
}

void TapSet::deliverMade()
{
    std::vector<Made> made;
    {
        const std::lock_guard lock(m_deliveries->mutex);
        made.swap(m_deliveries->made);
    }
    for (Made &one : made) {
        const auto pending = m_pending.find(one.key);
        if (m_closed || pending == m_pending.end() || pending->job != one.job) {
            destroyLater(std::move(one.tap)); // nobody waits for it any more
            continue;
        }
        const bool replaces = pending->replaces;
        const std::vector<hal::AudioObjectID> processes = pending->processes;
        const std::optional<AudioOutput> movedTo = pending->moveTo;
        const bool movedFollowsDefault = pending->moveFollowsDefault;
        const bool relinked = pending->relinks;
        m_pending.erase(pending);
        if (relinked) {
            judgeRelinkedPath(one.key, one.moveStatus == hal::noErr);
            continue;
        }
        if (movedTo) {
            ProcessTap *tap = tapFor(one.key);
            if (tap == nullptr) {
                continue;
            }
            if (one.moveStatus == hal::noErr) {
                tap->movedTo(*movedTo, movedFollowsDefault);
                m_snapshotStale = true; // it told where the tap played before
                continue;
            }
            // Where the move failed, the tap is made anew there, make-before-break; unless that output went
            // too meanwhile: the refresh its going brings decides again.
            if (!m_hardware.snapshot()->hasOutput(movedTo->objectID)) {
                qCWarning(lcAudioMixer, "The tap of %s could not move to an output that went (%d)",
                          qUtf8Printable(tap->displayName()), static_cast<int>(one.moveStatus));
                continue;
            }
            qCWarning(lcAudioMixer, "The tap of %s could not move to another output (%d); making it anew",
                      qUtf8Printable(tap->displayName()), static_cast<int>(one.moveStatus));
            if (const auto app = m_apps.constFind(one.key); app != m_apps.constEnd()) {
                replaceTap(*app);
            }
            continue;
        }
        if (!one.tap) {
            qCCritical(lcAudioMixer, "Tap failed for %s: %s", qUtf8Printable(one.name),
                       qUtf8Printable(one.error));
            m_retryAfter.insert(one.key, m_clock() + kTapRetryPause);
            m_reportError(one.error);
            // Streams held back for it play on now: no tap will take them before the pause ends. (Made at
            // once, a failure is known before the refresh lets go of what it decided.)
            if (!m_worker.runsInline()) {
                static_cast<void>(m_hardware.releaseUntappedStreams(processes));
            }
            judgeRebuiltPath(one.key, one.name, false);
            continue;
        }
        const auto app = m_apps.constFind(one.key);
        if (app == m_apps.constEnd()) {
            destroyLater(std::move(one.tap));
            continue;
        }
        one.tap->setTargetGain(gainFor(one.key, app->volume));
        if (replaces) {
            invalidate(one.key); // the new tap has the application: the old one goes
        }
        installTap(one.key, std::move(one.tap));
        judgeRebuiltPath(one.key, one.name, true);
    }
    // What changed while the taps were made (an output chosen, another process) is acted on now, not at
    // the next refresh. (Made at once, they were made inside sync() itself.)
    if (!made.empty() && !m_closed && !m_worker.runsInline()) {
        setSnapshot(m_hardware.snapshot());
        sync(m_syncedDefault, m_syncedOutputs);
    }
}
