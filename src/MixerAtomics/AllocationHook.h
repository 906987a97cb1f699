// Lets a test make the next cell allocations fail, to exercise the out-of-memory path of
// ZelgroveMixerAtomicFloatCreate without exhausting real memory.
#pragma once

#include <functional>

namespace MixerAtomicsTesting {

// Called before every cell allocation; returning false makes that allocation fail.
// An empty function (the default) lets every allocation through. Not thread-safe: set it from the
// thread that creates cells, with no creation running elsewhere.
using AllocationGate = std::function<bool()>;
void setAllocationGate(AllocationGate gate);

} // namespace MixerAtomicsTesting
