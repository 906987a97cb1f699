// The audio work of a process tap's IO proc: copy the tapped audio to the output with a gain that ramps
// towards the target, and measure the input's peak before the gain. Runs on the real-time IO thread:
// no allocation, lock, log or system call; it touches only the two buffer lists and the three cells.
#pragma once

#include "AudioHardware.h"
#include "MixerAtomics.h"

namespace TapRender {

// One IO cycle on plain values. Reads at most two source channels from the input (A and B), writes every
// output channel (A on even channels, B on odd ones counted across buffers; zero padding where the source
// is shorter), advances currentGain past the cycle and returns the new smoothed level.
float render(const hal::AudioBufferList &input, hal::AudioBufferList &output, float targetGain,
             float &currentGain, float previousLevel) noexcept;

// The cells an IO cycle reads and writes.
struct Cells {
    ZelgroveMixerAtomicFloatRef targetGain = nullptr;
    ZelgroveMixerAtomicFloatRef currentGain = nullptr;
    ZelgroveMixerAtomicFloatRef level = nullptr;
};

// One IO cycle on the cells: loads target, current and previous level, renders, then stores the current
// gain and the level.
void runCycle(const Cells &cells, const hal::AudioBufferList &input, hal::AudioBufferList &output) noexcept;

// The IO block registered with the hardware: it captures the three cell handles and nothing else.
[[nodiscard]] hal::IOBlock makeIOBlock(const Cells &cells);

} // namespace TapRender
