// Gives freed memory back to the system (returnFreedMemory, a malloc_trim that walks every arena: over
// 10 ms after a burst of dropped taps) on a short-lived thread of its own, so the caller's thread never
// waits for it. One trim at a time: asked while one runs, it runs once more after it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class FreedMemoryTrimmer {
public:
    // trim is what a trim does (returnFreedMemory unless a test gives another); it runs on the trim thread.
    explicit FreedMemoryTrimmer(std::function<void()> trim = {});
    // Waits for a trim that runs and starts none: no trim outlives its owner.
    ~FreedMemoryTrimmer();
    FreedMemoryTrimmer(const FreedMemoryTrimmer &) = delete;
    FreedMemoryTrimmer &operator=(const FreedMemoryTrimmer &) = delete;
    FreedMemoryTrimmer(FreedMemoryTrimmer &&) = delete;
    FreedMemoryTrimmer &operator=(FreedMemoryTrimmer &&) = delete;

    // Starts a trim without waiting for it; one that runs already runs once more instead.
    void trimSoon();
    // Whether a trim runs or is about to.
    [[nodiscard]] bool isBusy() const;

private:
    void run();

    std::function<void()> m_trim;
    mutable std::mutex m_mutex; // held only to look at or change the state below, never during a trim
    bool m_running = false;
    bool m_again = false;
    std::thread m_thread;
};
