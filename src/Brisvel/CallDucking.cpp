#include "CallDucking.h"

bool CallDucking::update(bool callSounds, TimePoint now)
{
    const bool wasGoingOn = m_callGoingOn;
    if (callSounds) {
        m_lastCallSound = now;
        m_callGoingOn = true;
    } else if (m_callGoingOn && now - m_lastCallSound >= kHold) {
        m_callGoingOn = false;
    }
    return m_callGoingOn != wasGoingOn;
}

float CallDucking::shareFor(const AppVolumeEntry &entry) const
{
    if (!lowering() || entry.isCallApp || entry.isMuted()) {
        return 1.0F;
    }
    return remainingShare(m_amount);
}
