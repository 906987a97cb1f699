// The audio work of a process tap's IO proc: copy the tapped audio to the output with a gain that ramps
// towards the target (through the peak limiter while the gain is above 1), and measure the input's peak
// before the gain. Runs on the real-time IO thread:
// no allocation, lock, log or system call; it touches only the two buffer lists and the three cells.
#pragma once

#include "AudioHardware.h"
#include "MixerAtomics.h"
#include "PeakLimiter.h"

namespace TapRender {

// One IO cycle on plain values. Reads at most two source channels from the input (A and B), writes every
// output channel (A on even channels, B on odd ones counted across buffers; zero padding where the source
// is shorter), advances currentGain past the cycle and returns the new smoothed level.
// While the current or the target gain is above 1, or the limiter still recovers from a reduction, every
// frame's gain goes through the limiter (advanced past the cycle); otherwise the limiter is left alone and
// the output is exactly what it is without one.
float render(const hal::AudioBufferList &input, hal::AudioBufferList &output, float targetGain,
             float &currentGain, float previousLevel, PeakLimiter::State &limiter) noexcept;
// The same with a limiter at rest that is dropped after the cycle.
float render(const hal::AudioBufferList &input, hal::AudioBufferList &output, float targetGain,
             float &currentGain, float previousLevel) noexcept;

// The cells an IO cycle reads and writes. Without the two limiter cells each cycle starts at rest.
struct Cells {
    ZelgroveMixerAtomicFloatRef targetGain = nullptr;
    ZelgroveMixerAtomicFloatRef currentGain = nullptr;
    ZelgroveMixerAtomicFloatRef level = nullptr;
    ZelgroveMixerAtomicFloatRef reduction = nullptr; // the limiter's reduction, 1 at rest
    ZelgroveMixerAtomicFloatRef hold = nullptr;      // frames the reduction is still held
};

// One IO cycle on the cells: loads target, current, previous level and the limiter, renders, then stores
// the current gain, the level and the limiter.
void runCycle(const Cells &cells, const hal::AudioBufferList &input, hal::AudioBufferList &output) noexcept;

// The IO block registered with the hardware: it captures the cell handles and nothing else.
[[nodiscard]] hal::IOBlock makeIOBlock(const Cells &cells);

} // namespace TapRender
