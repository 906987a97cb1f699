// The mixer's 10 Hz pass: each tap's level into the entries, and the lowering of the other applications
// while a call sounds.
#include "AudioMixer.h"

#include "AppCatalog.h"
#include "TapSet.h"

#include "GainDSP.h"
#include "Logging.h"
#include "ProcessTap.h"

#include <cmath>
#include <utility>

namespace {

constexpr float kLevelChangeThreshold = 0.001F;

} // namespace

// --- Level metering --------------------------------------------------------------------------------------

void AudioMixer::refreshLevels()
{
    // The working copy shares the published list until the first entry really changes, so a pass over
    // steady levels allocates nothing.
    QList<AppVolumeEntry> working = m_entries;
    bool changed = false;
    int audibleCount = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const AppVolumeEntry &entry = m_entries.at(i);
        float level = 0.0F;
        bool audible = false;
        bool limiting = false;
        if (const ProcessTap *tap = m_taps->tapFor(entry.id)) {
            level = tap->level();
            audible = level >= kAudibleLevel;
            limiting = tap->isLimiting();
            if (audible) {
                ++audibleCount;
            }
        }
        if (std::fabs(entry.level - level) > kLevelChangeThreshold || entry.isAudible != audible ||
            entry.isLimiting != limiting) {
            AppVolumeEntry &target = working[i];
            target.level = level;
            target.isAudible = audible;
            target.isLimiting = limiting;
            changed = true;
        }
    }
    if (changed) {
        m_entries = std::move(working);
        emit levelsChanged(); // the rows read their own level; the list's subscribers hear nothing
    }
    if (m_audibleAppCount != audibleCount) {
        m_audibleAppCount = audibleCount;
        emit audibleAppCountChanged();
    }
    if (m_hasAudibleApps != (audibleCount > 0)) {
        m_hasAudibleApps = audibleCount > 0;
        emit hasAudibleAppsChanged();
    }
    updateLowering();
}

// --- Lowering during calls -------------------------------------------------------------------------------

void AudioMixer::updateLowering()
{
    bool callSounds = false;
    for (auto it = m_presentCallApps.cbegin(); it != m_presentCallApps.cend() && !callSounds; ++it) {
        if (const ProcessTap *tap = m_taps->tapFor(it.key())) {
            callSounds = tap->level() >= kAudibleLevel;
        } else if (m_taps->isPending(it.key())) {
            callSounds = false; // held back until its tap, being made, has it: not heard yet
        } else {
            callSounds = it.value(); // no level to read: a call stream that is there counts as sound
        }
    }
    // Only a call that starts or ends changes the shares (the commands and the refresh apply their own), so
    // a meter pass over a steady call allocates nothing.
    if (m_ducking.update(callSounds, m_clock())) {
        qCInfo(lcAudioMixer, "%s", m_ducking.callGoingOn() ? "A call started" : "The call ended");
        applyLowering();
        emit callGoingOnChanged();
    }
}

QMap<QString, float> AudioMixer::loweredShares() const
{
    QMap<QString, float> shares;
    const QMap<QString, TappedApp> &tapEntries = m_taps->apps();
    for (auto it = tapEntries.cbegin(); it != tapEntries.cend(); ++it) {
        if (const float share = m_ducking.shareFor(*it); share < 1.0F) {
            shares.insert(shares.cend(), it.key(), share); // in key order: append at the end
        }
    }
    return shares;
}

void AudioMixer::applyLowering()
{
    if (markLowered()) {
        emit entriesChanged();
    }
}

bool AudioMixer::markLowered()
{
    QMap<QString, float> shares = loweredShares();
    bool changed = false;
    // By index: the published list, shared with the views, is detached only when an entry really changes.
    for (qsizetype i = 0; i < m_entries.size(); ++i) { // NOLINT(modernize-loop-convert)
        const bool lowered = shares.contains(m_entries.at(i).id);
        if (m_entries.at(i).isLowered != lowered) {
            m_entries[i].isLowered = lowered;
            changed = true;
        }
    }
    m_taps->setGainShares(std::move(shares));
    return changed;
}

QStringList AudioMixer::loweredKeys() const
{
    return loweredShares().keys();
}

void AudioMixer::setLowerDuringCalls(bool enabled)
{
    m_preferences.setLowerDuringCalls(enabled);
    if (m_ducking.enabled() == enabled) {
        return;
    }
    m_ducking.setEnabled(enabled);
    emit callLoweringChanged();
    applyLowering();
}

void AudioMixer::setCallLoweringAmount(DuckingAmount amount)
{
    m_preferences.setCallLoweringAmount(amount);
    if (m_ducking.amount() == amount) {
        return;
    }
    m_ducking.setAmount(amount);
    emit callLoweringChanged();
    applyLowering();
}

float AudioMixer::volumeCeiling() const
{
    return m_preferences.allowVolumeBoost() ? GainDSP::boostedGainCeiling : 1.0F;
}

void AudioMixer::setAllowVolumeBoost(bool enabled)
{
    if (m_preferences.allowVolumeBoost() == enabled) {
        return;
    }
    m_preferences.setAllowVolumeBoost(enabled);
    // Stored volumes above 1 play again (or are held at 100 %) at once; none of them is rewritten.
    m_taps->setGainCeiling(volumeCeiling());
    emit allowVolumeBoostChanged();
}

void AudioMixer::setCallApp(bool isCallApp, const QString &key)
{
    m_preferences.setCallApp(key, isCallApp);
    refresh(); // the entry's mark, and whether it is lowered
}
