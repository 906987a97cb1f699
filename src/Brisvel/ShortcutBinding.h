// A keyboard shortcut the user bound: which application (one by its group key, or the application of the
// focused window), what it does (volume up, volume down by a step, mute or unmute) and the keys, as Qt's
// portable key-sequence text ("Ctrl+Alt+Up"). Brisvel binds nothing by default.
//
// Stored in the defaults file as an array of objects {"app": key or absent for the app in front, "action":
// "volume-up" | "volume-down" | "toggle-mute", "step": percent, "keys": text}; an element of the wrong shape
// is skipped, so one damaged binding does not take the others with it.
#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

enum class ShortcutAction { volumeUp, volumeDown, toggleMute };

struct ShortcutBinding {
    static constexpr int defaultStepPercent = 5;
    static constexpr int largestStepPercent = 100;

    // The group key; empty for the app in front.
    QString appKey;
    ShortcutAction action = ShortcutAction::volumeUp;
    // 1…100; used by the volume actions only.
    int stepPercent = defaultStepPercent;
    // QKeySequence::PortableText of one key combination.
    QString keys;

    [[nodiscard]] bool isForAppInFront() const { return appKey.isEmpty(); }
    // The signed volume change of a volume action (0 for mute).
    [[nodiscard]] float volumeDelta() const;

    friend bool operator==(const ShortcutBinding &, const ShortcutBinding &) = default;
};

using ShortcutBindings = QList<ShortcutBinding>;

// "volume-up", "volume-down", "toggle-mute".
[[nodiscard]] QString shortcutActionName(ShortcutAction action);
[[nodiscard]] std::optional<ShortcutAction> shortcutActionNamed(const QString &name);

[[nodiscard]] QJsonArray shortcutBindingsToJson(const ShortcutBindings &bindings);
// The bindings of a stored value: absent when it is no array; elements of the wrong shape are left out.
[[nodiscard]] std::optional<ShortcutBindings> shortcutBindingsFrom(const QJsonValue &stored);
