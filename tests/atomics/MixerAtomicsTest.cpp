/*
 * Checks the float cell that is used through plain functions and an opaque handle. The tests cover
 * a null handle, the initial value, exact bits, a refused allocation, and one thread reading while
 * another writes. Each cell that is created is also destroyed by its test. The allocation test
 * works through a gate shared with the code under test, so it has to clear the gate again before
 * other cells are made.
 */
#include "MixerAtomics.h"
#include "AllocationHook.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

namespace {

TEST(MixerAtomics, NullHandleIsHandledByEveryFunction)
{
    EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(nullptr), 0.0F);
    // Passes by not crashing, as does the destroy below; only load and the lock-free query have a
    // result to compare.
    ZelgroveMixerAtomicFloatStore(nullptr, 1.0F);
    EXPECT_FALSE(ZelgroveMixerAtomicFloatIsLockFree(nullptr));
    ZelgroveMixerAtomicFloatDestroy(nullptr);
}

TEST(MixerAtomics, HoldsItsInitialValueUntilAStore)
{
    ZelgroveMixerAtomicFloatRef cell = ZelgroveMixerAtomicFloatCreate(0.75F);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(ZelgroveMixerAtomicFloatIsLockFree(cell));
    EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(cell), 0.75F);
    EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(cell), 0.75F);
    ZelgroveMixerAtomicFloatStore(cell, 0.25F);
    EXPECT_EQ(ZelgroveMixerAtomicFloatLoad(cell), 0.25F);
    ZelgroveMixerAtomicFloatDestroy(cell);
}

TEST(MixerAtomics, StoresAnyFloatBitForBit)
{
    const std::array values{-3.0F,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::bit_cast<float>(0x7fa00001U), // a NaN with payload
                            -0.0F,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            1e30F};
    ZelgroveMixerAtomicFloatRef cell = ZelgroveMixerAtomicFloatCreate(0.0F);
    ASSERT_NE(cell, nullptr);
    for (float v : values) {
        ZelgroveMixerAtomicFloatStore(cell, v);
        // Compared as bits because == would not do: a NaN never equals itself, and -0.0 equals
        // 0.0, so a lost sign would go unnoticed.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(ZelgroveMixerAtomicFloatLoad(cell)),
                  std::bit_cast<std::uint32_t>(v));
    }
    ZelgroveMixerAtomicFloatDestroy(cell);
}

TEST(MixerAtomics, FailedAllocationGivesANullHandle)
{
    int calls = 0;
    // Refuses only the second request: the counter gives 1, 2, 3, and just 2 makes the gate return
    // false. The third create shows that a failure does not affect later ones.
    MixerAtomicsTesting::setAllocationGate([&calls] { return ++calls != 2; });
    ZelgroveMixerAtomicFloatRef first = ZelgroveMixerAtomicFloatCreate(1.0F);
    ZelgroveMixerAtomicFloatRef second = ZelgroveMixerAtomicFloatCreate(1.0F);
    ZelgroveMixerAtomicFloatRef third = ZelgroveMixerAtomicFloatCreate(1.0F);
    // Cleared before the checks and before calls goes out of scope, since the gate holds a
    // reference to it.
    MixerAtomicsTesting::setAllocationGate({});
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_FALSE(ZelgroveMixerAtomicFloatIsLockFree(second));
    ZelgroveMixerAtomicFloatDestroy(first);
    ZelgroveMixerAtomicFloatDestroy(second);
    ZelgroveMixerAtomicFloatDestroy(third);
}

// One writer alternating two values, one reader loading as fast as it can: every value read must be one
// of the values written (no torn or invented values). Run under ThreadSanitizer in CI.
TEST(MixerAtomics, ConcurrentReaderSeesOnlyWrittenValues)
{
    const float a = 0.123456F;
    const float b = -98765.4F;
    ZelgroveMixerAtomicFloatRef cell = ZelgroveMixerAtomicFloatCreate(a);
    ASSERT_NE(cell, nullptr);
    std::atomic<bool> done{false};
    std::atomic<long> foreign{0};
    std::atomic<long> sawB{0};

    std::thread reader([&] {
        while (!done.load(std::memory_order_relaxed)) {
            const float v = ZelgroveMixerAtomicFloatLoad(cell);
            // Only b is counted as proof that the reader ran beside the writer: the cell starts
            // with a, so reading a could happen without any store. Anything else, a NaN included,
            // counts as foreign.
            if (v == b) {
                sawB.fetch_add(1, std::memory_order_relaxed);
            } else if (v != a) {
                foreign.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    // The writer goes on until the reader has seen its stores many times (a loaded machine may not run
    // the reader at all during a fixed number of stores), or gives up after ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first 200,000 stores are made regardless; only after them do the reader's count and the
    // clock decide. Even rounds write b, odd ones a.
    for (long i = 0; i < 200'000 || (sawB.load(std::memory_order_relaxed) < 1000 &&
                                     std::chrono::steady_clock::now() < deadline);
         ++i) {
        ZelgroveMixerAtomicFloatStore(cell, (i % 2 == 0) ? b : a);
    }
    done.store(true);
    // After the join the reader's counts are final and the cell has no other user, so it can be
    // destroyed.
    reader.join();

    EXPECT_EQ(foreign.load(), 0);
    EXPECT_GE(sawB.load(), 1000) << "the reader did not run beside the writer";
    ZelgroveMixerAtomicFloatDestroy(cell);
}

} // namespace
