// Tells when the desktop entries under a set of "applications" folders may have changed: a file-system
// watch on every folder and every subfolder of them (a folder that does not exist yet is seen through its
// nearest existing parent, so that it is noticed when it appears). A burst of changes (a package
// installing many entries) is coalesced: the watched set is brought up to date once the burst is over, and
// the owner asks takeChange() when it next needs the entries.
//
// Main thread only (the watch reports through the event loop). Without a QCoreApplication nothing is watched
// and takeChange() never reports a change.
#pragma once

#include <QFileSystemWatcher>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

class DesktopEntryWatcher {
public:
    static constexpr std::chrono::milliseconds defaultSettleTime{100};

    explicit DesktopEntryWatcher(QStringList folders,
                                 std::chrono::milliseconds settleTime = defaultSettleTime);
    ~DesktopEntryWatcher() = default;
    DesktopEntryWatcher(const DesktopEntryWatcher &) = delete;
    DesktopEntryWatcher &operator=(const DesktopEntryWatcher &) = delete;
    DesktopEntryWatcher(DesktopEntryWatcher &&) = delete;
    DesktopEntryWatcher &operator=(DesktopEntryWatcher &&) = delete;

    // True once after something under the folders changed (an entry or folder created, removed, renamed or
    // its attributes changed).
    [[nodiscard]] bool takeChange();
    // The folders watched now (for tests).
    [[nodiscard]] QStringList watchedFolders() const;

private:
    void onChanged(const QString &path);
    // Watches every existing folder and subfolder, and the nearest existing parent of a missing folder.
    void updateWatches();

    QStringList m_folders;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QSet<QString> m_parentsOfMissing;
    bool m_changed = false;
    bool m_watchedOnce = false;
};
