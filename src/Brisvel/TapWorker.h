// The thread on which taps are made, replaced and destroyed, one job after another in the order they were
// posted, so that the main thread never waits while the hardware talks to its server. A job owns what it
// works on; what it made goes back to the main thread through the caller's own queued call.
//
// Without a thread (the hardware answers at once, as the simulated one does) every job runs inside post(),
// on the caller's thread: the same order, nothing left pending.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TapWorker {
public:
    enum class Mode { ownThread, inline_ };

    explicit TapWorker(Mode mode);
    // finish()
    ~TapWorker();
    TapWorker(const TapWorker &) = delete;
    TapWorker &operator=(const TapWorker &) = delete;
    TapWorker(TapWorker &&) = delete;
    TapWorker &operator=(TapWorker &&) = delete;

    // Any thread but the worker's own. After finish() the job runs at once on the caller's thread.
    void post(std::function<void()> job);
    // Runs every job posted so far, then stops the thread. Waits for it: for shutdown only. Idempotent.
    void finish();
    [[nodiscard]] bool runsInline() const noexcept { return !m_thread.joinable(); }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};
