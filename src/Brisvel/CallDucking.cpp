/*
 * Bridges the pauses in a call's sound into one steady call state, and derives each application's
 * volume share from it.
 */
#include "CallDucking.h"

#include "TappedApp.h"

bool CallDucking::update(bool callSounds, TimePoint now)
{
    const bool wasGoingOn = m_callGoingOn;
    if (callSounds) {
        m_lastCallSound = now;
        m_callGoingOn = true;
    } else if (m_callGoingOn && now - m_lastCallSound >= kHold) {
        // Sound last heard at 10.0 s keeps the call going at 11.9 s; an update at 12.0 s ends it.
        m_callGoingOn = false;
    }
    return m_callGoingOn != wasGoingOn;
}

float CallDucking::shareFor(const AppVolumeEntry &entry) const
{
    return shareOf(entry.isCallApp, entry.isMuted());
}

float CallDucking::shareFor(const TappedApp &app) const
{
    return shareOf(app.isCallApp, app.isMuted());
}

float CallDucking::shareOf(bool isCallApp, bool isMuted) const
{
    if (!lowering() || isCallApp || isMuted) {
        return 1.0F;
    }
    return remainingShare(m_amount);
}
