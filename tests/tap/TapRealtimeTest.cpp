// The render callback is real-time safe: no heap allocation (and, outside the sanitizer builds, which
// intercept these functions themselves, no malloc and no mutex lock) while it runs. This binary replaces
// the global allocation functions to count what happens on the counting thread.
#include "BufferFixture.h"
#include "PeakLimiter.h"
#include "TapRender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC reports a sanitizer build through these macros, Clang through __has_feature. That query sits
// in its own nested #if because a preprocessor without it could not parse the call.
#define BRISVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRISVEL_SANITIZED 1
#endif
#endif

#ifndef BRISVEL_SANITIZED
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace {
// Per thread, so allocations and locks on other threads never reach the totals a test checks. The
// constant initial values let malloc read the flag without any initialisation code running first.
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local int locks = 0;

// Counts before allocating, so a failed attempt counts too. Where malloc is replaced below, one
// plain new adds two, here and there, so the tests compare with zero or with "at least one".
void *countedAllocation(std::size_t size)
{
    if (counting) {
        ++allocations;
    }
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // must return a real pointer even for size 0.
    void *memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void *countedAlignedAllocation(std::size_t size, std::align_val_t alignment)
{
    if (counting) {
        ++allocations;
    }
    const auto align = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
    // requires: 100 bytes at alignment 64 gives 163 / 64 * 64 = 128.
    void *memory = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
} // namespace

void *operator new(std::size_t size)
{
    return countedAllocation(size);
}
void *operator new[](std::size_t size)
{
    return countedAllocation(size);
}
void *operator new(std::size_t size, std::align_val_t alignment)
{
    return countedAlignedAllocation(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return countedAlignedAllocation(size, alignment);
}
// The nothrow forms too: otherwise the sanitizer's own would pair with this file's delete.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    // The exception has to stop here: leaving a noexcept function it would end the program, and
    // callers of this form expect null on failure.
    try {
        return countedAllocation(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return countedAllocation(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    try {
        return countedAlignedAllocation(size, alignment);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    try {
        return countedAlignedAllocation(size, alignment);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *memory, const std::nothrow_t &) noexcept
{
    // Every delete form ends in free, which accepts memory from both malloc and aligned_alloc, so
    // no form needs the size or the alignment.
    std::free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(memory);
}
void operator delete(void *memory) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
void operator delete[](void *memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

#ifndef BRISVEL_SANITIZED
namespace {
// Atomic because several threads may take their first lock at the same time. Each would look up
// and store the same address, so it does not matter who wins.
std::atomic<int (*)(pthread_mutex_t *)> realMutexLock{nullptr};
}

extern "C" {
// Lets the replacement reach the real allocator directly. Finding it through dlsym could allocate
// and re-enter malloc.
void *__libc_malloc(std::size_t size); // NOLINT(bugprone-reserved-identifier): glibc's own allocator

// Every malloc of the process goes through here; only the counting thread counts.
void *malloc(std::size_t size)
{
    if (counting) {
        ++allocations;
    }
    return __libc_malloc(size);
}

// Takes the place of the C library's function of the same name, so std::mutex ends up here as
// well. It passes the call on and returns its result unchanged.
int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    // No function-local static: its guard could take a lock and come back here.
    using Lock = int (*)(pthread_mutex_t *);
    Lock real = realMutexLock.load(std::memory_order_acquire);
    if (real == nullptr) {
        // RTLD_NEXT searches past this binary. A default lookup would find this very function and
        // recurse without end.
        real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realMutexLock.store(real, std::memory_order_release);
    }
    if (counting) {
        ++locks;
    }
    return real(mutex);
}
}
#endif

namespace {

struct Layouts {
    std::vector<TestBuffer> inputs;
    std::vector<TestBuffer> outputs;
};

// The cases pair one or two input buffers with one or two output buffers. The last input holds a
// single sample, where the others are filled with 512.
std::vector<Layouts> everyLayout()
{
    return {
        {{filledBuffer(1, 512, 0.5F)}, {filledBuffer(2, 512, 0.0F)}},
        {{filledBuffer(2, 512, 0.5F)}, {filledBuffer(2, 512, 0.0F)}},
        {{filledBuffer(1, 512, 0.5F), filledBuffer(1, 512, 0.5F)}, {filledBuffer(2, 512, 0.0F)}},
        {{filledBuffer(2, 512, 0.5F)}, {filledBuffer(1, 512, 0.0F), filledBuffer(1, 512, 0.0F)}},
        {{{1, {0.5F}, true}}, {filledBuffer(2, 512, 0.0F)}},
    };
}

TEST(RenderRealtime, NoAllocationOrLockDuringRenderOrTheIOBlock)
{
    TapRender::Cells cells{ZelgroveMixerAtomicFloatCreate(0.2F), ZelgroveMixerAtomicFloatCreate(1.0F),
                           ZelgroveMixerAtomicFloatCreate(0.0F)};
    // Each cycle runs both routes: render with gain and level in local variables, and the block,
    // which works from the cells.
    const hal::IOBlock block = TapRender::makeIOBlock(cells);
    auto layouts = everyLayout();
    std::vector<BufferListView> inViews;
    std::vector<BufferListView> outViews;
    // The views are built before counting starts, since growing a vector allocates.
    inViews.reserve(layouts.size());
    outViews.reserve(layouts.size());
    for (auto &layout : layouts) {
        inViews.emplace_back(layout.inputs);
        outViews.emplace_back(layout.outputs);
    }

    // The counter itself works.
    counting = true;
    int *volatile probe = new int(1); // volatile: the allocation cannot be elided
    counting = false;
    delete probe;
    ASSERT_GE(allocations, 1);
    // Drops the probe's own count, so the check after the loop sees just the render calls.
    allocations = 0;

    float current = 1.0F;
    float level = 0.0F;
    counting = true;
    for (int cycle = 0; cycle < 50; ++cycle) {
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            // The gain carries over between calls. At 0.001 per frame, 1.0 to 0.3 takes about 700
            // frames, more than one 512-frame call, so both the ramp and the settled gain are
            // exercised.
            level = TapRender::render(inViews[i].list(), outViews[i].list(), 0.3F, current, level);
            block(inViews[i].list(), outViews[i].list());
        }
    }
    // Switched off before the expectations, because the test framework may allocate.
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    // Shows that signal was really processed, so the zero counts do not come from a render that
    // did nothing.
    EXPECT_GT(level, 0.0F);

    ZelgroveMixerAtomicFloatDestroy(cells.targetGain);
    ZelgroveMixerAtomicFloatDestroy(cells.currentGain);
    ZelgroveMixerAtomicFloatDestroy(cells.level);
}

// Boosted to 4, the 0.5 of every layout goes over the ceiling: every cycle runs the limiter frame by frame,
// in and out of its hold, through render and through the IO block with the limiter's cells.
TEST(RenderRealtime, NoAllocationOrLockWhileTheLimiterHoldsABoostedApp)
{
    // The last two cells are the limiter's; a reduction of 1 means none.
    TapRender::Cells cells{ZelgroveMixerAtomicFloatCreate(4.0F), ZelgroveMixerAtomicFloatCreate(1.0F),
                           ZelgroveMixerAtomicFloatCreate(0.0F), ZelgroveMixerAtomicFloatCreate(1.0F),
                           ZelgroveMixerAtomicFloatCreate(0.0F)};
    const hal::IOBlock block = TapRender::makeIOBlock(cells);
    auto layouts = everyLayout();
    std::vector<BufferListView> inViews;
    std::vector<BufferListView> outViews;
    inViews.reserve(layouts.size());
    outViews.reserve(layouts.size());
    for (auto &layout : layouts) {
        inViews.emplace_back(layout.inputs);
        outViews.emplace_back(layout.outputs);
    }
    // The counters outlive a single test, so an earlier one may have left a value.
    allocations = 0;
    float current = 1.0F;
    float level = 0.0F;
    PeakLimiter::State limiter;
    counting = true;
    for (int cycle = 0; cycle < 50; ++cycle) {
        // Cycles 0 to 6 of each ten are boosted, 7 to 9 are not.
        const float target = cycle % 10 < 7 ? 4.0F : 1.0F; // into the boost, and out of it while reduced
        // Gives the block the same target that render receives as an argument.
        ZelgroveMixerAtomicFloatStore(cells.targetGain, target);
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            level = TapRender::render(inViews[i].list(), outViews[i].list(), target, current, level, limiter);
            block(inViews[i].list(), outViews[i].list());
        }
    }
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    // The run ends with cycles 47 to 49 at target 1, so this relies on the reduction not having
    // fully recovered by then.
    EXPECT_LT(ZelgroveMixerAtomicFloatLoad(cells.reduction), 1.0F);

    for (auto *cell : {cells.targetGain, cells.currentGain, cells.level, cells.reduction, cells.hold}) {
        ZelgroveMixerAtomicFloatDestroy(cell);
    }
}

#ifndef BRISVEL_SANITIZED
// Proves that a std::mutex reaches the counting function; without it, zero locks above could mean
// a counter that never fires.
TEST(RenderRealtime, LockCounterSeesAMutex)
{
    std::mutex mutex;
    locks = 0;
    counting = true;
    mutex.lock();
    counting = false;
    mutex.unlock();
    EXPECT_EQ(locks, 1);
}
#endif

} // namespace
