#include "AudioMixer.h"

#include <QTimer>

#include <unistd.h>

// Placeholder while the implementation is written; the public API above is final.
class ProcessTap {};

AudioMixer::AudioMixer(hal::AudioHardware &hardware, UserDefaults &defaults, AppRegistry &registry,
                       Clock clock, std::int32_t ownPid, QObject *parent)
    : QObject(parent), m_hardware(hardware), m_defaults(defaults), m_registry(registry),
      m_clock(std::move(clock)), m_ownPid(ownPid), m_outputDeviceName(QStringLiteral("Default Output"))
{
}

AudioMixer::~AudioMixer() = default;

namespace {
AudioMixer::Services g_sharedServices;
}

void AudioMixer::configureShared(const Services &services)
{
    g_sharedServices = services;
}

AudioMixer &AudioMixer::shared()
{
    static auto *instance =
        new AudioMixer(*g_sharedServices.hardware, *g_sharedServices.defaults, *g_sharedServices.registry);
    return *instance;
}

std::chrono::steady_clock::time_point AudioMixer::steadyNow()
{
    return std::chrono::steady_clock::now();
}
std::int32_t AudioMixer::currentProcessId()
{
    return static_cast<std::int32_t>(::getpid());
}
float AudioMixer::volumeFor(const QString &key) const
{
    return m_savedVolumes.value(key, 1.0F);
}
std::optional<AppVolumeEntry> AudioMixer::tapEntry(const QString &key) const
{
    auto it = m_tapEntries.constFind(key);
    if (it == m_tapEntries.constEnd()) {
        return std::nullopt;
    }
    return *it;
}
bool AudioMixer::hasTap(const QString &key) const
{
    return m_taps.contains(key);
}
QList<KnownApp> AudioMixer::manageableApps()
{
    return {};
}
QString AudioMixer::managementIcon(const QString &)
{
    return {};
}
bool AudioMixer::canOpenPrivacySettings() const
{
    return false;
}
void AudioMixer::setLauncher(Launcher launcher)
{
    m_launcher = std::move(launcher);
}
void AudioMixer::setVolume(float, const QString &) {}
void AudioMixer::toggleMute(const QString &) {}
void AudioMixer::refresh() {}
void AudioMixer::refreshLevels() {}
void AudioMixer::shutdown() {}
void AudioMixer::setHidden(bool, const QString &) {}
void AudioMixer::forget(const QString &) {}
void AudioMixer::openPrivacySettings() {}
void AudioMixer::openZelgroveStudios() {}
