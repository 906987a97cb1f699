// Makes what the app registry answers from: the desktop index (rebuilt when asked) and a scan of /proc
// matched against it. With a thread of its own (the app: the main thread then never reads the trees, it
// takes the newest result when it next looks) or in the caller (tests that change the trees between
// questions). Requests made while one runs are merged into one, the newest; a result replaces the one
// before it.
#pragma once

#include "DesktopIndex.h"
#include "ProcessScan.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class AppRegistryWorker {
public:
    struct Result {
        std::uint64_t serial = 0; // of the request it answers
        std::shared_ptr<const DesktopIndex> index;
        std::shared_ptr<const ProcessScan> scan;
    };

    AppRegistryWorker(QStringList folders, QStringList languages, QString procRoot, bool ownThread);
    ~AppRegistryWorker();
    AppRegistryWorker(const AppRegistryWorker &) = delete;
    AppRegistryWorker &operator=(const AppRegistryWorker &) = delete;
    AppRegistryWorker(AppRegistryWorker &&) = delete;
    AppRegistryWorker &operator=(AppRegistryWorker &&) = delete;

    // Asks for a new scan, on a new desktop index when rebuildIndex (or when there is none yet); returns
    // the request's serial. Without a thread of its own the work is done before this returns.
    std::uint64_t request(bool rebuildIndex);
    // The newest result not taken yet.
    [[nodiscard]] std::optional<Result> take();
    // Waits until the request of this serial (or a later one) is done and takes its result.
    [[nodiscard]] Result waitFor(std::uint64_t serial);

private:
    struct Job {
        std::uint64_t serial = 0;
        bool rebuildIndex = false;
    };

    void run();
    [[nodiscard]] Result work(const Job &job);

    const QStringList m_folders;
    const QStringList m_languages;
    const QString m_procRoot;

    // The worker's own: read and written by the thread that does the work only.
    std::shared_ptr<const DesktopIndex> m_index;
    std::shared_ptr<const ProcessScan> m_scan;

    std::mutex m_mutex;
    std::condition_variable m_wake; // a job, or the end
    std::condition_variable m_done; // a result
    std::uint64_t m_lastSerial = 0;
    std::optional<Job> m_pending;
    std::optional<Result> m_finished;
    std::uint64_t m_finishedSerial = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: started once everything above is there
};
