// One listed application as the panel shows it. A value type; entries are compared field by field so that
// an unchanged list is not published again.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <vector>

struct AppVolumeEntry {
    // The group key: "system-sounds", an application id, or "pid-name:…".
    QString id;
    // Display name.
    QString name;
    // Icon as a freedesktop icon-theme name or an absolute file path; empty when there is none (always for
    // System Sounds). The views resolve it (QIcon::fromTheme or QIcon(path)); the model stays QtCore-only.
    QString icon;
    // True only for the entry whose id is "system-sounds"; not part of equality.
    bool isSystemSounds = false;
    // 0.0 … 1.0 (up to 4.0 while volumes above 100 % are allowed; a stored volume above 1 is kept while they
    // are not, and plays at 1); a mute is 0.0 and an entry counts as muted at 0.001 or less.
    float volume = 1.0F;
    // Smoothed peak of the tapped audio, 0.0 without a tap.
    float level = 0.0F;
    // level >= 0.001.
    bool isAudible = false;
    // The application's process objects, without duplicates, ascending.
    std::vector<std::uint32_t> objectIDs;
    // The UID (node name) of the output the application is sent to; empty for the default output. The
    // user's choice when outputChosen, else the output its own streams had chosen, if any.
    QString output;
    // Whether the user chose the output for this application (also when the choice is the default output).
    bool outputChosen = false;
    // The description of the output the application plays to when that is not the default output; empty
    // while it plays to the default output (also when the chosen output is not there).
    QString outputName;
    // Whether the application counts as a call: it plays with the communication role, or the user marked it.
    bool isCallApp = false;
    // Whether it plays lowered now because a call is going on (its volume stays what the user set).
    bool isLowered = false;
    // Whether the limiter holds the boosted application below its volume now (a peak would go over -1 dBFS).
    bool isLimiting = false;

    [[nodiscard]] bool isMuted() const { return volume <= 0.001F; }

    // Floats compare numerically, so a NaN volume or level never compares equal.
    friend bool operator==(const AppVolumeEntry &a, const AppVolumeEntry &b)
    {
        return a.level == b.level && a.isAudible == b.isAudible && a.isLimiting == b.isLimiting &&
               sameApartFromLevel(a, b);
    }
    // Equal but for the level, its audibility and the limiter's hold: what the 10 Hz meter pass changes.
    [[nodiscard]] static bool sameApartFromLevel(const AppVolumeEntry &a, const AppVolumeEntry &b)
    {
        return a.id == b.id && a.name == b.name && a.icon == b.icon && a.volume == b.volume &&
               a.objectIDs == b.objectIDs && a.output == b.output && a.outputChosen == b.outputChosen &&
               a.outputName == b.outputName && a.isCallApp == b.isCallApp && a.isLowered == b.isLowered;
    }
};

Q_DECLARE_METATYPE(AppVolumeEntry)
