// The model of the whole application: which applications hold audio, what the user chose for each, which
// are hidden, and which taps run. One long-lived object on the main thread; the views read its properties
// (each with its own change signal, emitted only when the value really changed) and call its commands.
//
// Work is driven by a 2.0 s refresh timer, a 0.1 s meter timer, four hardware listeners (process list,
// default output, output devices, service restart) and the commands. Timers fire and listeners are called
// on the main thread (the hardware queues its events there) and hold the mixer weakly, so none of them keeps
// a released mixer alive. A refresh reads one hal::HardwareSnapshot, never the hardware's objects one by one.
//
// The mixer is the one public face; its rooms do the work behind it: MixerPreferences (what is stored),
// AppCatalog (group keys, names, icons, the name order), TapSet (the taps and their synchronisation) and
// DesktopLinks (the outside programs it opens). CallDucking decides when a call is going on; the mixer lowers
// the other applications through their taps meanwhile.
#pragma once

#include "AppLevel.h"
#include "AppVolumeEntry.h"
#include "AudioOutput.h"
#include "CallDucking.h"
#include "DesktopLinks.h"
#include "KnownApp.h"
#include "MixerPreferences.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace hal {
class AudioHardware;
struct HardwareSnapshot;
} // namespace hal
class AppCatalog;
class AppRegistry;
class FreedMemoryTrimmer;
class ProcessTap;
class QTimer;
class TapSet;
class UserDefaults;

// Settings of one mixer that are not services.
struct AudioMixerOptions {
    // The process whose audio is never listed: the application itself (0: the current process).
    std::int32_t ownPid = 0;
    // Where process names are read (<procRoot>/<pid>/comm).
    QString procRoot = QStringLiteral("/proc");
};

class AudioMixer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AppVolumeEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(bool hasAudibleApps READ hasAudibleApps NOTIFY hasAudibleAppsChanged)
    Q_PROPERTY(int audibleAppCount READ audibleAppCount NOTIFY audibleAppCountChanged)
    Q_PROPERTY(QString outputDeviceName READ outputDeviceName NOTIFY outputDeviceNameChanged)
    Q_PROPERTY(QList<AudioOutput> outputs READ outputs NOTIFY outputsChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QSet<QString> hiddenKeys READ hiddenKeys NOTIFY hiddenKeysChanged)
    Q_PROPERTY(QMap<QString, QString> knownAppNames READ knownAppNames NOTIFY knownAppNamesChanged)
    Q_PROPERTY(bool lowerDuringCalls READ lowerDuringCalls NOTIFY callLoweringChanged)
    Q_PROPERTY(bool callGoingOn READ callGoingOn NOTIFY callGoingOnChanged)
    Q_PROPERTY(bool allowVolumeBoost READ allowVolumeBoost NOTIFY allowVolumeBoostChanged)

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Starts an outside program detached; returns whether it started. Replaceable so tests open nothing.
    using Launcher = DesktopLinks::Launcher;

    // The services (hardware, defaults store, app registry) are owned by the caller and must outlive the
    // mixer. Loads the stored preferences, follows application quit (QCoreApplication::aboutToQuit →
    // shutdown()), runs one refresh, installs the listeners and starts both timers, in that order. The clock
    // times the retry pause after a failed tap.
    AudioMixer(hal::AudioHardware &hardware, UserDefaults &defaults, AppRegistry &registry,
               Clock clock = steadyClock(), AudioMixerOptions options = {}, QObject *parent = nullptr);
    ~AudioMixer() override;
    AudioMixer(const AudioMixer &) = delete;
    AudioMixer &operator=(const AudioMixer &) = delete;
    AudioMixer(AudioMixer &&) = delete;
    AudioMixer &operator=(AudioMixer &&) = delete;

    static std::chrono::steady_clock::time_point steadyNow();
    static Clock steadyClock() { return &AudioMixer::steadyNow; }
    static std::int32_t currentProcessId();

    // Published values.
    [[nodiscard]] const QList<AppVolumeEntry> &entries() const { return m_entries; }
    // The meter of a listed application as the last meter pass found it (silent when it is not listed):
    // each row reads its own on levelsChanged(). The entries carry the same values; entriesChanged() does not
    // fire for them.
    [[nodiscard]] AppLevel levelOf(const QString &key) const;
    [[nodiscard]] bool hasAudibleApps() const { return m_hasAudibleApps; }
    [[nodiscard]] int audibleAppCount() const { return m_audibleAppCount; }
    [[nodiscard]] const QString &outputDeviceName() const { return m_outputDeviceName; }
    // The output devices, in the hardware's order.
    [[nodiscard]] const QList<AudioOutput> &outputs() const { return m_outputs; }
    // Text of the most recent tap failure; a null (empty) string when there is none.
    [[nodiscard]] const QString &lastError() const { return m_lastError; }
    [[nodiscard]] const QSet<QString> &hiddenKeys() const { return m_preferences.hiddenKeys(); }
    [[nodiscard]] const QMap<QString, QString> &knownAppNames() const
    {
        return m_preferences.knownAppNames();
    }

    // Lowering the other applications during calls: the preference, its amount, and whether a call is going
    // on now (a call app sounded within the last two seconds; followed also while the preference is off).
    [[nodiscard]] bool lowerDuringCalls() const { return m_ducking.enabled(); }
    [[nodiscard]] DuckingAmount callLoweringAmount() const { return m_ducking.amount(); }
    [[nodiscard]] bool callGoingOn() const { return m_ducking.callGoingOn(); }
    // The keys that play lowered now (listed or hidden), in key order.
    [[nodiscard]] QStringList loweredKeys() const;
    // Whether the user marked the key as a call app.
    [[nodiscard]] bool isMarkedCallApp(const QString &key) const
    {
        return m_preferences.callAppKeys().contains(key);
    }

    // Whether volumes above 100 % are allowed (up to GainDSP::boostedGainCeiling, through the limiter), and
    // the largest volume that plays now: GainDSP::boostedGainCeiling while they are, else 1.
    [[nodiscard]] bool allowVolumeBoost() const { return m_preferences.allowVolumeBoost(); }
    [[nodiscard]] float volumeCeiling() const;

    // Read-only views of the working state, for the control interface and for tests.
    // The custom volume of a key; 1.0 when none is stored.
    [[nodiscard]] float volumeFor(const QString &key) const;
    // The UID of the output a key is sent to (chosen, or its streams' own while it runs); empty for the
    // default output.
    [[nodiscard]] QString outputFor(const QString &key) const;
    [[nodiscard]] const QMap<QString, QString> &chosenOutputs() const
    {
        return m_preferences.chosenOutputs();
    }
    [[nodiscard]] const QMap<QString, float> &savedVolumes() const { return m_preferences.savedVolumes(); }
    [[nodiscard]] const QMap<QString, float> &lastAudibleVolumes() const
    {
        return m_preferences.lastAudibleVolumes();
    }
    // The application tap synchronisation keeps a tap for (also a hidden one), if any, as an entry: its
    // name, volume, process objects, chosen output and call mark as the last refresh saw them, and its level
    // now. Icon, lowering and output name are the panel's and stay empty.
    [[nodiscard]] std::optional<AppVolumeEntry> tapEntry(const QString &key) const;
    [[nodiscard]] bool hasTap(const QString &key) const;
    [[nodiscard]] int tapCount() const;
    // The running tap of a key, or null. For diagnostics and tests; the mixer keeps ownership.
    [[nodiscard]] ProcessTap *tapFor(const QString &key) const;

    // Every application the mixer has listed and not forgotten, sorted by name.
    [[nodiscard]] QList<KnownApp> manageableApps();
    // Icon of an application that may not be running: cached, running app, installed app; empty if none.
    [[nodiscard]] QString managementIcon(const QString &key);
    // Whether a desktop sound-settings program was found for openPrivacySettings().
    [[nodiscard]] static bool canOpenPrivacySettings();
    // The program's one order of display names (locale-aware, case-insensitive): negative, zero or positive
    // as a sorts before, with or after b. Every list of names sorts by it.
    [[nodiscard]] int compareNames(const QString &a, const QString &b) const;

    void setLauncher(Launcher launcher);

    // The keyboard shortcuts the user bound (none by default), stored with the other preferences; an app's
    // move to its desktop id takes its shortcuts along, forget() drops them.
    [[nodiscard]] const ShortcutBindings &shortcuts() const { return m_preferences.shortcuts(); }
    void setShortcuts(const ShortcutBindings &bindings);
    // The key of the application a process belongs to, folded as the processes that play are: the key of
    // the listed application that has the process, else of one that has a process the process started (a
    // browser's window belongs to a process whose children play), else the key the process itself would
    // have.
    [[nodiscard]] QString keyForProcess(std::int32_t pid);

public slots:
    // Clamps into 0…volumeCeiling() and applies at once: stored, shown, and sent to the running tap. NaN is
    // ignored.
    void setVolume(float volume, const QString &key);
    // Mutes (volume 0, remembering the volume before) or restores the last audible volume.
    void toggleMute(const QString &key);
    // Sends the key's application to the output with the UID (empty: the default output) and stores the
    // choice, also for a UID no output has now: the application plays on the default output until one with
    // that UID is there. Returns whether the UID is empty or an output's.
    bool setOutput(const QString &uid, const QString &key);
    // Rereads the hardware's process objects and rebuilds the entry list and the taps.
    void refresh();
    // Copies each tap's level into the entries; publishes only what moved.
    void refreshLevels();
    // Stops the timers, releases every tap and removes the listeners. Idempotent; nothing restarts after.
    void shutdown();
    void setHidden(bool hidden, const QString &key);
    // Switches the lowering of other applications during calls on or off, and sets how far; stored.
    void setLowerDuringCalls(bool enabled);
    void setCallLoweringAmount(DuckingAmount amount);
    // Allows volumes above 100 % or no longer; stored. While they are not, a stored volume above 1 plays at
    // 100 % and stays stored until the user sets another.
    void setAllowVolumeBoost(bool enabled);
    // Treats the key's application as a call app (or no longer), whatever roles its streams play with;
    // stored per key.
    void setCallApp(bool isCallApp, const QString &key);
    // Drops everything stored about an application: name, hidden state, volumes and its tap.
    void forget(const QString &key);
    // Opens the desktop's sound settings (the closest a PipeWire desktop has to an audio-capture permission).
    void openPrivacySettings();
    // Opens the maker's product page in the default browser.
    void openZelgroveStudios();

signals:
    // Membership, order, names, icons, volumes, outputs, call marks or lowering changed; never levels alone.
    void entriesChanged();
    // levelOf() answers differently for a key: a listed application's level, audibility or limiter hold
    // moved (the meter pass, at most 10 Hz, or a refresh), or a sounding one left the list.
    void levelsChanged();
    void hasAudibleAppsChanged();
    void audibleAppCountChanged();
    void outputDeviceNameChanged();
    void outputsChanged();
    void lastErrorChanged();
    void hiddenKeysChanged();
    void knownAppNamesChanged();
    // The preference or its amount changed.
    void callLoweringChanged();
    void callGoingOnChanged();
    void allowVolumeBoostChanged();
    void shortcutsChanged();

private:
    // A tap level at or above this counts as sound.
    static constexpr float kAudibleLevel = 0.001F;

    enum class Listener { ProcessList, DefaultOutput, OutputDevices, ServiceRestart };

    // Refresh helpers.
    // Moves what is stored under a process's fallback key to key, once key is a desktop id.
    void adoptFallbackSettings(const QString &fallback, const QString &key);
    // Whether the running taps go before their replacements are made (after a restart, when the old ones no
    // longer play) or are replaced make-before-break.
    enum class Rebuild { replaceRunning, releaseFirst };
    void rebuildAllTaps(const QString &reason, Rebuild order);
    // Gives memory the allocator holds free back to the system.
    void trimFreedMemory();

    // Listeners.
    void installListeners();
    void removeListeners();
    // Installs a new set of listeners, then removes the old set.
    void reinstallListeners();
    void onListenerEvent(Listener which);

    // Publication with compare-before-write.
    void publishEntries(QList<AppVolumeEntry> entries);
    void setLastError(const QString &text);
    void setOutputDeviceName(const QString &name);
    // Reads the output devices from the snapshot and publishes them when they changed.
    void readOutputs(const hal::HardwareSnapshot &snapshot);
    // Fills in where each entry plays: the chosen output, or the one its streams had chosen themselves.
    void describeOutputs(QList<AppVolumeEntry> &list) const;

    // Follows the call apps' sound (tap level, or a call stream's presence where there is no tap) and
    // lowers or restores the other applications.
    void updateLowering();
    // The share of each application that plays lowered now, by key (the others play at their volume).
    [[nodiscard]] QMap<QString, float> loweredShares() const;
    // Sends each tap its share for the current state and marks the shown entries that play lowered;
    // markLowered() returns whether a shown entry changed, applyLowering() announces it.
    [[nodiscard]] bool markLowered();
    void applyLowering();

    void startTimers();
    void stopTimers();

    hal::AudioHardware &m_hardware;
    bool m_shutDown = false;

    // Published (the hidden keys and known names live in m_preferences).
    QList<AppVolumeEntry> m_entries;
    bool m_hasAudibleApps = false;
    int m_audibleAppCount = 0;
    QString m_outputDeviceName;
    QList<AudioOutput> m_outputs;
    QString m_lastError;

    // The rooms, after the published values that m_taps reports its errors into, so that they are released
    // first.
    MixerPreferences m_preferences;
    std::unique_ptr<AppCatalog> m_catalog;
    std::unique_ptr<TapSet> m_taps;
    DesktopLinks m_links;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_lastTrim{}; // the last time freed memory went back
    std::unique_ptr<FreedMemoryTrimmer> m_trimmer;      // off the main thread
    CallDucking m_ducking;
    // The call apps that have process objects now: key -> whether one of them plays with the communication
    // role (a user-marked app that does not is followed only by its tap's level).
    QMap<QString, bool> m_presentCallApps;

    // The default output as the last refresh read it, and as the last default-output event found it
    // (0 when there is none). Taps built on another device than the first are replaced.
    std::uint32_t m_defaultOutput = 0;
    std::uint32_t m_announcedDefaultOutput = 0;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_meterTimer = nullptr;
    QTimer *m_trimTimer = nullptr;
    std::uint64_t m_processListListener = 0;
    std::uint64_t m_defaultOutputListener = 0;
    std::uint64_t m_serviceRestartListener = 0;
    std::uint64_t m_outputDevicesListener = 0;
    bool m_processListListenerSet = false;
    bool m_defaultOutputListenerSet = false;
    bool m_outputDevicesListenerSet = false;
    bool m_serviceRestartListenerSet = false;
};
