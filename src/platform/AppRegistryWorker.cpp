/*
 * Runs index and scan jobs either on a worker thread or directly in the caller. A request leaves a
 * job in a single pending slot, the thread works on it without holding the mutex, and the result
 * goes into a single finished slot, which take() or waitFor() empties. Serials grow with each
 * request, so a waiter can tell whether a result is recent enough.
 */
#include "AppRegistryWorker.h"

#include <utility>

AppRegistryWorker::AppRegistryWorker(QStringList folders, QStringList languages, QString procRoot,
                                     bool ownThread)
    : m_folders(std::move(folders)), m_languages(std::move(languages)), m_procRoot(std::move(procRoot))
{
    if (ownThread) {
        m_thread = std::thread([this] { run(); });
    }
}

AppRegistryWorker::~AppRegistryWorker()
{
    // A job already running is finished before the join returns; one still pending is dropped,
    // because run() checks m_stopping first.
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
}

std::uint64_t AppRegistryWorker::request(bool rebuildIndex)
{
    std::unique_lock lock(m_mutex);
    // A replaced job passes its rebuild on: if {5, true} is pending, request(false) stores {6,
    // true}.
    const Job job{++m_lastSerial, rebuildIndex || (m_pending && m_pending->rebuildIndex)};
    if (!m_thread.joinable()) {
        lock.unlock();
        Result result = work(job);
        lock.lock();
        m_finished = std::move(result);
        m_finishedSerial = job.serial;
        return job.serial;
    }
    m_pending = job;
    lock.unlock();
    m_wake.notify_one();
    return job.serial;
}

std::optional<AppRegistryWorker::Result> AppRegistryWorker::take()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_finished, std::nullopt);
}

AppRegistryWorker::Result AppRegistryWorker::waitFor(std::uint64_t serial)
{
    std::unique_lock lock(m_mutex);
    // The result must still be there: if take() has already emptied the slot, this waits for a
    // later one.
    m_done.wait(lock, [&] { return m_finishedSerial >= serial && m_finished; });
    return *std::exchange(m_finished, std::nullopt);
}

void AppRegistryWorker::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_pending; });
        if (m_stopping) {
            return;
        }
        const Job job = *std::exchange(m_pending, std::nullopt);
        lock.unlock();
        Result result = work(job);
        lock.lock();
        m_finished = std::move(result);
        m_finishedSerial = job.serial;
        m_done.notify_all();
    }
}

AppRegistryWorker::Result AppRegistryWorker::work(const Job &job)
{
    if (job.rebuildIndex || !m_index) {
        m_index = DesktopIndex::build(m_folders, m_languages);
    }
    // The previous scan is passed in and stays alive until the new one has been built, as m_scan
    // is assigned only afterwards.
    m_scan = std::make_shared<const ProcessScan>(ProcessFiles::scan(m_procRoot, m_index, m_scan.get()));
    return Result{job.serial, m_index, m_scan};
}
