// The running taps, one per application key, and the apps they are kept for. Tap synchronisation lives
// here: which taps to make, to replace (make-before-break) or to release, and the retry pause after a tap
// failed. A failure is logged and reported through the error callback, and so is the moment every app has
// its tap again. Main thread only.
//
// Taps are made and destroyed on the tap worker (TapWorker) when the hardware allows it: a key whose tap is
// being made is pending (it has no new tap yet, and nothing else is started for it) until the made tap, or
// its failure, comes back on the main thread. A replacement is installed, and the old tap sent away to be
// destroyed, only once the new one has the application; one that failed leaves the old tap in place.
#pragma once

#include "AudioHardware.h"
#include "AudioOutput.h"
#include "TapWorker.h"
#include "TappedApp.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class ProcessTap;

class TapSet {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Called with the text of a tap failure, or with a null string once every app has its tap.
    using ErrorReporter = std::function<void(const QString &error)>;

    // How a rebuild treats the taps that run: replaced one by one (the default output changed: the old taps
    // still work and keep their applications at their volume until the new ones have them), or released
    // first (the service restarted: the old taps belong to a connection that is gone).
    enum class RebuildOrder { replaceRunning, releaseFirst };

    // The clock times the retry pause after a failed tap. The hardware must outlive the set.
    TapSet(hal::AudioHardware &hardware, Clock clock, ErrorReporter reportError);
    // Waits for the tap worker's jobs; each tap invalidates itself before its cells are freed.
    ~TapSet();
    TapSet(const TapSet &) = delete;
    TapSet &operator=(const TapSet &) = delete;
    TapSet(TapSet &&) = delete;
    TapSet &operator=(TapSet &&) = delete;

    // The applications to keep a tap for (also hidden ones with a custom volume), by key. sync() acts on
    // them.
    void setApps(QMap<QString, TappedApp> apps);
    [[nodiscard]] std::optional<TappedApp> tappedApp(const QString &key) const;
    [[nodiscard]] const QMap<QString, TappedApp> &apps() const { return m_apps; }
    // Records a new volume for the key's application, if it has a tap kept for it; the tap is left alone
    // (see applyVolume).
    void setAppVolume(const QString &key, float volume);

    [[nodiscard]] bool hasTap(const QString &key) const;
    // Whether a tap for the key is being made (a first one or a replacement).
    [[nodiscard]] bool isPending(const QString &key) const { return m_pending.contains(key); }
    // Takes out of processes those a pending tap is about to take: their new streams stay held for it.
    void keepHeldForPendingTaps(std::vector<hal::AudioObjectID> &processes) const;
    [[nodiscard]] int count() const { return static_cast<int>(m_taps.size()); }
    // The running tap of a key, or null. The set keeps ownership.
    [[nodiscard]] ProcessTap *tapFor(const QString &key) const;
    // The key's tap level; 0.0 without a tap.
    [[nodiscard]] float levelOf(const QString &key) const;
    // Whether the key's tap limiter holds it below its volume now; false without a tap.
    [[nodiscard]] bool isLimiting(const QString &key) const;

    // What the hardware knew at the refresh that calls sync() and repairPaths(): whether an output is still
    // there and whether each tap reaches its output are read here, not asked of the hardware.
    void setSnapshot(std::shared_ptr<const hal::HardwareSnapshot> snapshot);
    // Releases the taps of keys without an app to tap, makes the missing ones, sends each app's volume to its
    // tap, hands a tap whose process objects changed the new list (replacing it where the hardware cannot)
    // and replaces a tap that plays to another output than it should: the app's chosen output while it
    // is among outputs, else the output its streams had chosen while that is there, else defaultOutput (0:
    // none known, no tap is replaced for the default output). A tap whose output went, or that never had
    // one, is moved (its path is made anew, the app stays on the tap); one whose output is there but another
    // than it should be is replaced make-before-break.
    void sync(hal::AudioObjectID defaultOutput, const QList<AudioOutput> &outputs = {});
    // Finds the taps whose application plays (it is audible) while their path ends before the output
    // they should play to, which is there: someone else removed a link, or it was never made. The fault is
    // logged once per episode (until the path has held for the retry pause), and each time the path is found
    // broken within it the next remedy is tried: link it again (what is still linked stays), replace the tap
    // make-before-break, report it ("<App> plays but reaches no output.", shown until it reaches its output)
    // and start again after the retry pause. Arguments as for sync(), which should run first.
    void repairPaths(hal::AudioObjectID defaultOutput, const QList<AudioOutput> &outputs = {});
    // Sends an (already clamped) volume to the key's tap, or makes the tap when the key has an app to tap but
    // no tap yet.
    void applyVolume(const QString &key, float volume);
    // The share of its volume each key plays at (lowered during a call); 1 for a key not in shares. Running
    // taps whose share changed ramp to their new gain at once; the stored volumes stay as they are.
    void setGainShares(QMap<QString, float> shares);
    // The largest gain a volume plays at: 1, or GainDSP::boostedGainCeiling while volumes above 100 % are
    // allowed. A stored volume above the ceiling plays at the ceiling; running taps ramp to their new gain.
    void setGainCeiling(float ceiling);
    // Logs the reason, releases every tap first when the order says so, and ends every retry pause. The next
    // sync() makes or replaces the taps.
    void rebuild(const QString &reason, RebuildOrder order);
    // Invalidates and drops the key's tap, if any.
    void invalidate(const QString &key);
    // The settings of fallback moved to key: the tap goes along (replacing it would let the application be
    // heard unprocessed for a moment) unless key has one already, and fallback's retry pause ends.
    void moveToKey(const QString &fallback, const QString &key);
    // Releases every tap and drops the apps. Nothing makes a tap again afterwards.
    void close();

    // How many taps were released since the last call; the mixer gives freed memory back after a burst.
    [[nodiscard]] int takeReleasedCount() noexcept { return std::exchange(m_releasedCount, 0); }

private:
    // A tap being made on the worker, and what it plays at meanwhile (sent to it once it runs); or a running
    // tap being moved to another output there, or having its path linked anew.
    struct Pending {
        std::uint64_t job = 0;
        bool replaces = false;
        std::vector<hal::AudioObjectID> processes;
        std::shared_ptr<std::atomic<float>> gain;
        bool relinks = false; // the running tap's path is being linked anew there
        std::optional<AudioOutput> moveTo;
        bool moveFollowsDefault = false;
    };
    // What the worker made, kept until the main thread takes it (defined beside the code).
    struct Made;
    struct Deliveries;

    void createTap(const TappedApp &app);
    // Starts making the tap for app on the worker, unless after close(), while its retry pause runs,
    // without process objects, or while one is being made. False when none was started.
    bool startTap(const TappedApp &app, bool replaces);
    // Moves the running tap to another output on the worker: its filter is linked to the new output, then
    // unlinked from the old one. False when none was started.
    bool startMove(const QString &key, const ProcessTap &tap, const AudioOutput &output, bool followsDefault);
    // Links the running tap's path to the output it plays to anew on the worker, where it is broken (what
    // is still linked stays); judged by judgeRelinkedPath(). False when none was started.
    bool startRelink(const QString &key, const ProcessTap &tap);
    // Marks the key pending and moves its tap's aggregate to the output on the worker.
    void postOutputMove(const QString &key, Pending pending, hal::AudioObjectID aggregate,
                        const QString &outputUID);
    // Hands what the worker made (or failed to make) to the main thread, or delivers it at once when the
    // worker runs inline.
    void handOver(Made made, bool inlineDelivery);
    // Main thread: installs what the worker made (a replacement in place of the old tap), or logs, pauses
    // and reports its failure; a tap nobody waits for any more is destroyed.
    void deliverMade();
    // The tap is destroyed on the worker, after everything posted before it.
    void destroyLater(std::unique_ptr<ProcessTap> tap);
    void installTap(const QString &key, std::unique_ptr<ProcessTap> tap);
    // Replaces the key's tap by a new one made for app. The new tap takes the application's streams
    // before the old one lets go of them; when it cannot be made, the old tap stays.
    void replaceTap(const TappedApp &app);
    void releaseAll();
    // Reports that all is well (a null error) when every app has its tap and no tap reaches no output.
    void reportIfHealthy();
    // The worker linked the key's broken path anew (linked) or could not: it reaches its output, or the
    // tap is made anew make-before-break, or the fault is reported.
    void judgeRelinkedPath(const QString &key, bool linked);
    // The tap made anew for a path fault came (made) or failed: it reaches its output, or the fault is
    // reported.
    void judgeRebuiltPath(const QString &key, const QString &name, bool made);
    // "<App> plays but reaches no output.", until the retry pause ends.
    void reportUnreachable(const QString &key, const QString &name);
    // The key's path is no longer a fault (it reaches its output, or there is nothing to reach).
    void clearPathFault(const QString &key);
    // What the key's tap plays at: the (clamped) volume times the key's share.
    [[nodiscard]] float gainFor(const QString &key, float volume) const;
    // Sends the pending taps what they play at now (a share or the ceiling changed).
    void updatePendingGains();
    // The snapshot sync() and repairPaths() read: the refresh's, unless a tap moved since (made at once,
    // inside sync()), or none was given; then the hardware's newest.
    [[nodiscard]] const hal::HardwareSnapshot &snapshot();

    hal::AudioHardware &m_hardware;
    std::shared_ptr<const hal::HardwareSnapshot> m_snapshot;
    bool m_snapshotStale = false; // a tap moved after m_snapshot was taken
    Clock m_clock;
    ErrorReporter m_reportError;
    bool m_closed = false;
    // Receives the worker's queued deliveries on the main thread; gone with the set, and with it what is
    // still queued.
    QObject m_context;
    std::shared_ptr<Deliveries> m_deliveries;
    QHash<QString, Pending> m_pending;
    // The default output of the last sync().
    hal::AudioObjectID m_syncedDefault = hal::kAudioObjectUnknown;
    // The outputs of the last sync(): a tap that comes from the worker is checked against them again (its
    // app may have changed while it was made).
    QList<AudioOutput> m_syncedOutputs;
    std::uint64_t m_lastJob = 0;
    std::map<QString, std::unique_ptr<ProcessTap>> m_taps;
    // The same taps by key for lookups: the refresh and the meter ask for every app's tap, and a walk down
    // the ordered map compares strings at every level and misses the cache once the taps number thousands.
    QHash<QString, ProcessTap *> m_tapByKey;
    QMap<QString, TappedApp> m_apps;
    QMap<QString, float> m_gainShares;
    float m_gainCeiling = 1.0F;
    QMap<QString, std::chrono::steady_clock::time_point> m_retryAfter;
    // Taps found to reach no output while their application plays, from the first time until the path has
    // held for a retry pause (an episode): what was tried last, and whether it is reported.
    struct PathFault {
        enum class Remedy { none, relinking, relinked, rebuilding, rebuilt, reported };
        Remedy remedy = Remedy::none;
        bool reported = false; // the error is shown
        bool logged = false;   // the failure to repair it was logged
        std::chrono::steady_clock::time_point lastRemedy{};
        std::chrono::steady_clock::time_point retryAfter{};
    };
    QMap<QString, PathFault> m_pathFaults;
    int m_releasedCount = 0; // since the last takeReleasedCount()
    // Last: destroyed first, so no job runs while the rest goes.
    TapWorker m_worker;
};
