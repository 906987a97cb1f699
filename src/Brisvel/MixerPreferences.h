// The mixer's stored preferences: the custom volume of each application, the last audible volume of each
// (what an unmute restores), the hidden application keys, the name of every application listed so far and
// the output chosen for each application (an output device's UID, empty for the default output), the keys the
// user marked as call apps, whether (and how far) other applications are lowered during calls, whether
// volumes above 100 % are allowed, and the keyboard shortcuts.
// Loaded once from the defaults store; every change is handed back to it at once (the store coalesces the
// file writes). The mixer publishes the changes; this class only keeps and stores them. Main thread only.
#pragma once

#include "DuckingAmount.h"
#include "ShortcutBinding.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class UserDefaults;

class MixerPreferences {
public:
    // Loads the values. A stored value of the wrong shape counts as none stored.
    explicit MixerPreferences(UserDefaults &defaults);

    [[nodiscard]] const QMap<QString, float> &savedVolumes() const { return m_savedVolumes; }
    [[nodiscard]] const QMap<QString, float> &lastAudibleVolumes() const { return m_lastAudibleVolumes; }
    [[nodiscard]] const QSet<QString> &hiddenKeys() const { return m_hiddenKeys; }
    [[nodiscard]] const QMap<QString, QString> &knownAppNames() const { return m_knownAppNames; }
    [[nodiscard]] const QMap<QString, QString> &chosenOutputs() const { return m_chosenOutputs; }

    // The output chosen for a key: a device UID, empty for the default output, absent when none was chosen.
    [[nodiscard]] std::optional<QString> outputFor(const QString &key) const;
    // Stores the output chosen for the key (any UID, also one of a device that is not there now).
    void setOutput(const QString &key, const QString &uid);

    // Lowering the other applications during calls: off unless stored; the amount 80 % unless stored.
    [[nodiscard]] bool lowerDuringCalls() const { return m_lowerDuringCalls; }
    [[nodiscard]] DuckingAmount callLoweringAmount() const { return m_callLoweringAmount; }
    void setLowerDuringCalls(bool enabled);
    void setCallLoweringAmount(DuckingAmount amount);
    // Volumes above 100 % (up to GainDSP::boostedGainCeiling): off unless stored.
    [[nodiscard]] bool allowVolumeBoost() const { return m_allowVolumeBoost; }
    void setAllowVolumeBoost(bool enabled);
    // The keys the user treats as call apps (besides those that play with the communication role).
    [[nodiscard]] const QSet<QString> &callAppKeys() const { return m_callAppKeys; }
    // Marks or unmarks the key and stores the set; returns whether it changed.
    bool setCallApp(const QString &key, bool isCallApp);

    // The keyboard shortcuts, in the order the user added them.
    [[nodiscard]] const ShortcutBindings &shortcuts() const { return m_shortcuts; }
    // Stores the bindings; returns whether they changed.
    bool setShortcuts(const ShortcutBindings &bindings);

    // The custom volume of a key; 1.0 when none is stored.
    [[nodiscard]] float volumeFor(const QString &key) const;
    // Stores the key's volume; 1.0 is stored as no custom volume at all.
    void setSavedVolume(const QString &key, float volume);
    // Stores the volume an unmute of the key restores.
    void setLastAudibleVolume(const QString &key, float volume);
    // Hides or shows the key and stores the set (also when nothing changed); returns whether it changed.
    bool setHidden(const QString &key, bool hidden);
    // Records the display names a refresh found, given as (key, name) in key order; stored, and true, only
    // when one of them is new or renamed.
    bool recordNames(const std::vector<std::pair<QString, QString>> &names);

    // What forget() removed of the published values.
    struct Forgotten {
        bool name = false;
        bool hidden = false;
        bool shortcuts = false;
    };
    // Drops the key's name, hidden state, both volumes, chosen output, call-app mark and shortcuts, and
    // stores them all.
    Forgotten forget(const QString &key);

    // An app without a known desktop id is keyed "pid-name:<process name>". When the same process later
    // resolves to a desktop id (its entry was installed while it ran), what the user stored under the
    // fallback key moves to the desktop id, once. Values already stored under the desktop id win; the
    // fallback key is dropped either way, so Manage Apps does not list the app twice.
    //
    // Whether anything is stored under a fallback key: checked once per refresh, so that the processes of a
    // refresh look for settings to adopt only then.
    [[nodiscard]] bool holdsFallbackSettings() const;
    // Each moves one kind of value from fallback to key and stores it; returns whether there was one to move.
    // adoptVolumes moves the volume and the last audible one (the mute state) together.
    bool adoptVolumes(const QString &fallback, const QString &key);
    bool adoptHidden(const QString &fallback, const QString &key);
    bool adoptName(const QString &fallback, const QString &key);
    bool adoptOutput(const QString &fallback, const QString &key);
    bool adoptCallApp(const QString &fallback, const QString &key);
    // The shortcuts of fallback become key's (a binding key already has for the same keys wins).
    bool adoptShortcuts(const QString &fallback, const QString &key);

private:
    void persistSavedVolumes();
    void persistLastAudibleVolumes();
    void persistHiddenKeys();
    void persistKnownApps();
    void persistChosenOutputs();
    void persistCallAppKeys();
    void persistShortcuts();

    UserDefaults &m_defaults;
    QMap<QString, float> m_savedVolumes;
    QMap<QString, float> m_lastAudibleVolumes;
    QSet<QString> m_hiddenKeys;
    QMap<QString, QString> m_knownAppNames;
    QMap<QString, QString> m_chosenOutputs;
    QSet<QString> m_callAppKeys;
    ShortcutBindings m_shortcuts;
    bool m_lowerDuringCalls = false;
    DuckingAmount m_callLoweringAmount = DuckingAmount::lowerBy80;
    bool m_allowVolumeBoost = false;
};
