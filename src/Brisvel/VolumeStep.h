// The volume actions of keyboard shortcuts and of `brisvel ctl up|down|toggle-mute`: a step up or down, and
// mute or unmute, for an application that plays or not. One that does not play has its stored volume
// changed, which applies when it plays next; the result says which it was, so that the caller can say so.
#pragma once

#include <QString>

class AudioMixer;

struct VolumeChange {
    QString key;
    // The application's display name; its key when no name is known.
    QString name;
    float volume = 1.0F;
    bool muted = false;
    // Whether the application has a tap now (its sound changed at once).
    bool playing = false;
};

namespace VolumeStep {

// Volume changed by delta (a fraction, -1…1), clamped to 0…volumeCeiling() and rounded to a tenth of a
// percent, so that steps up and down meet the same volumes again. A step up from muted starts at 0.
VolumeChange step(AudioMixer &mixer, const QString &key, float delta);

// Mutes, or restores the last audible volume; for an application without a tap, on its stored volume.
VolumeChange toggleMute(AudioMixer &mixer, const QString &key);

} // namespace VolumeStep
