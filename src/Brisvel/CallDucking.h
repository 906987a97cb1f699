// When a call is going on, and which applications are lowered meanwhile. The mixer tells it at every meter
// tick whether a call app sounds now; a call lasts until its sound has been gone for kHold, so the pauses
// between words never raise the other applications for a moment (no pumping). Lowering happens only while
// the preference is on; the call itself is followed either way, for `brisvel ctl ducking status`.
// Main thread only; plain values, no timers of its own.
#pragma once

#include "AppVolumeEntry.h"
#include "DuckingAmount.h"

#include <chrono>

struct TappedApp;

class CallDucking {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Long enough to bridge the pauses of a conversation, short enough that the music is back soon after
    // the call.
    static constexpr std::chrono::seconds kHold{2};

    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] DuckingAmount amount() const { return m_amount; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setAmount(DuckingAmount amount) { m_amount = amount; }

    // Takes in whether a call app sounds at `now`; returns whether callGoingOn() changed.
    bool update(bool callSounds, TimePoint now);
    // A call app sounded within the last kHold.
    [[nodiscard]] bool callGoingOn() const { return m_callGoingOn; }
    // Whether the other applications are lowered now: the preference is on and a call is going on.
    [[nodiscard]] bool lowering() const { return m_enabled && m_callGoingOn; }

    // The share of its volume an application plays at now: the amount's remaining share while it is lowered,
    // else 1. A call app is never lowered, and neither is a muted one (it stays silent as it is).
    [[nodiscard]] float shareFor(const AppVolumeEntry &entry) const;
    [[nodiscard]] float shareFor(const TappedApp &app) const;

private:
    [[nodiscard]] float shareOf(bool isCallApp, bool isMuted) const;

    bool m_enabled = false;
    DuckingAmount m_amount = DuckingAmount::lowerBy80;
    bool m_callGoingOn = false;
    TimePoint m_lastCallSound{};
};
