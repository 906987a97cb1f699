#include "AllocatorSettings.h"

#include <malloc.h>

namespace {
// glibc's default starting threshold; fixing it (any explicit value) turns the dynamic raise off.
constexpr int kMmapThresholdBytes = 128 * 1024;
} // namespace

void useFixedMmapThreshold()
{
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

void returnFreedMemory()
{
    malloc_trim(0);
}
