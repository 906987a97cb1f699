// The tap worker on its own: jobs run one after another in the order they were posted, on a thread that is
// not the caller's; finish() runs what was posted before it; without a thread, or after finish(), a job
// runs inside post().
#include "TapWorker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(TapWorker, RunsEveryJobInOrderOnItsOwnThreadAndFinishesWhatWasPosted)
{
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    TapWorker worker(TapWorker::Mode::ownThread);
    EXPECT_FALSE(worker.runsInline());
    for (int i = 0; i < 50; ++i) {
        worker.post([&, i] {
            const std::lock_guard lock(mutex);
            ran.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    worker.finish();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(ran, expected);
    for (const auto id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
    }

    // After finish() nothing is left to wait for: a job runs at once, here.
    bool late = false;
    worker.post([&late] { late = true; });
    EXPECT_TRUE(late);
}

TEST(TapWorker, WithoutAThreadEachJobRunsInsidePost)
{
    TapWorker worker(TapWorker::Mode::inline_);
    EXPECT_TRUE(worker.runsInline());
    std::vector<int> ran;
    worker.post([&] {
        ran.push_back(1);
        worker.post([&] { ran.push_back(2); }); // a job that posts another, as a delivery does
        ran.push_back(3);
    });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

} // namespace
