// The trim of freed memory runs on a thread of its own: the caller never waits for it, two never run at
// once, and none outlives its owner.
#include "FreedMemoryTrimmer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A trim that waits until the test lets it end, and counts who ran it and how many ran at once.
class HeldTrim {
public:
    void operator()()
    {
        const int running = ++m_running;
        int seen = widest.load();
        while (running > seen && !widest.compare_exchange_weak(seen, running)) {
        }
        {
            std::unique_lock lock(m_mutex);
            m_thread = std::this_thread::get_id();
            ++m_started;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released >= m_started; });
        }
        --m_running;
        ++finished;
    }
    void releaseOne()
    {
        const std::lock_guard lock(m_mutex);
        ++m_released;
        m_changed.notify_all();
    }
    bool waitForStarts(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_started >= count; });
    }
    [[nodiscard]] std::thread::id thread()
    {
        const std::lock_guard lock(m_mutex);
        return m_thread;
    }
    [[nodiscard]] int started()
    {
        const std::lock_guard lock(m_mutex);
        return m_started;
    }
    std::atomic<int> finished{0};
    std::atomic<int> widest{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread::id m_thread;
    int m_started = 0;
    int m_released = 0;
    std::atomic<int> m_running{0};
};

bool waitUntil(const std::function<bool()> &cond)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(FreedMemoryTrimmer, TrimsOnAnotherThreadWithoutTheCallerWaiting)
{
    HeldTrim trim;
    FreedMemoryTrimmer trimmer([&trim] { trim(); });
    trimmer.trimSoon(); // returns while the trim is held
    ASSERT_TRUE(trim.waitForStarts(1));
    EXPECT_NE(trim.thread(), std::this_thread::get_id());
    EXPECT_TRUE(trimmer.isBusy());
    trim.releaseOne();
    EXPECT_TRUE(waitUntil([&] { return !trimmer.isBusy(); }));
    EXPECT_EQ(trim.finished.load(), 1);

    // A later trim gets a thread again.
    trimmer.trimSoon();
    ASSERT_TRUE(trim.waitForStarts(2));
    trim.releaseOne();
    EXPECT_TRUE(waitUntil([&] { return !trimmer.isBusy(); }));
    EXPECT_EQ(trim.finished.load(), 2);
}

TEST(FreedMemoryTrimmer, TrimsAskedForWhileOneRunsRunOnceMoreAfterIt)
{
    HeldTrim trim;
    FreedMemoryTrimmer trimmer([&trim] { trim(); });
    trimmer.trimSoon();
    ASSERT_TRUE(trim.waitForStarts(1));
    for (int i = 0; i < 3; ++i) {
        trimmer.trimSoon();
    }
    trim.releaseOne();
    ASSERT_TRUE(trim.waitForStarts(2));
    trim.releaseOne();
    EXPECT_TRUE(waitUntil([&] { return !trimmer.isBusy(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(trim.started(), 2);
    EXPECT_EQ(trim.finished.load(), 2);
    EXPECT_EQ(trim.widest.load(), 1);
}

TEST(FreedMemoryTrimmer, ItsOwnerGoesOnlyAfterTheTrimThatRunsAndStartsNoOther)
{
    HeldTrim trim;
    std::thread release;
    {
        FreedMemoryTrimmer trimmer([&trim] { trim(); });
        trimmer.trimSoon();
        ASSERT_TRUE(trim.waitForStarts(1));
        trimmer.trimSoon(); // asked again, but its owner goes first
        release = std::thread([&trim] {
            std::this_thread::sleep_for(50ms);
            trim.releaseOne();
        });
    }
    EXPECT_EQ(trim.finished.load(), 1);
    EXPECT_EQ(trim.started(), 1);
    release.join();
}
