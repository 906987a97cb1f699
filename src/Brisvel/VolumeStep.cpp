#include "VolumeStep.h"

#include "AudioMixer.h"

#include <algorithm>
#include <cmath>

namespace {

// As the mixer counts a volume as muted.
constexpr float kMutedVolume = 0.001F;

VolumeChange describe(AudioMixer &mixer, const QString &key)
{
    VolumeChange change;
    change.key = key;
    const auto entry = mixer.tapEntry(key);
    change.playing = entry.has_value();
    change.volume = entry ? entry->volume : mixer.volumeFor(key);
    change.muted = change.volume <= kMutedVolume;
    change.name = entry ? entry->name : mixer.knownAppNames().value(key, key);
    return change;
}

} // namespace

namespace VolumeStep {

VolumeChange step(AudioMixer &mixer, const QString &key, float delta)
{
    const VolumeChange before = describe(mixer, key);
    const float start = before.muted ? 0.0F : before.volume;
    const float stepped = std::clamp(start + delta, 0.0F, mixer.volumeCeiling());
    mixer.setVolume(std::round(stepped * 1000.0F) / 1000.0F, key);
    return describe(mixer, key);
}

VolumeChange toggleMute(AudioMixer &mixer, const QString &key)
{
    if (mixer.tapEntry(key)) {
        mixer.toggleMute(key);
        return describe(mixer, key);
    }
    // Not playing: the same rule on the stored volumes. setVolume keeps the last audible volume of every
    // audible volume it stores, so muting leaves it as it was.
    if (mixer.volumeFor(key) <= kMutedVolume) {
        mixer.setVolume(mixer.lastAudibleVolumes().value(key, 1.0F), key);
    } else {
        mixer.setVolume(0.0F, key);
    }
    return describe(mixer, key);
}

} // namespace VolumeStep
