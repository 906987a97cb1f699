/*
 * Runs posted jobs one by one on a single thread, or on the caller's when there is none; the mutex
 * guards the queue and the stop flag, not a running job.
 */
#include "TapWorker.h"

#include <utility>

TapWorker::TapWorker(Mode mode)
{
    if (mode == Mode::ownThread) {
        // Started in the body, once every member that run() touches is constructed.
        m_thread = std::thread([this] { run(); });
    }
}

TapWorker::~TapWorker()
{
    finish();
}

void TapWorker::post(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_thread.joinable() && !m_stopping) {
            m_jobs.push_back(std::move(job));
            m_wake.notify_one();
            return;
        }
    }
    // The lock is already released here, so an inline job may itself call post().
    job();
}

void TapWorker::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TapWorker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The predicate is tested before sleeping, so a job queued before this wait is not missed.
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return; // stopping, and everything posted before has run
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what it owned goes on this thread too
        lock.lock();
    }
}
