// Keeps WirePlumber's state files free of lines about our nodes for as long as the app runs. WirePlumber (0.4
// and 0.5) reads each state file once, at its own start, keeps it in memory and writes all of it back after
// every change, with no way to forget a key: lines an earlier run left come back with its next write. So the
// files are cleaned at the start and again after each write of WirePlumber's (it replaces the file, which
// changes the folder); when it starts again it reads a clean file.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>

class WirePlumberStateGuard {
public:
    // Cleans directory now and watches it; a folder that does not exist yet holds nothing to clean.
    WirePlumberStateGuard(QString directory, QList<QByteArray> namePrefixes);
    WirePlumberStateGuard(const WirePlumberStateGuard &) = delete;
    WirePlumberStateGuard &operator=(const WirePlumberStateGuard &) = delete;
    WirePlumberStateGuard(WirePlumberStateGuard &&) = delete;
    WirePlumberStateGuard &operator=(WirePlumberStateGuard &&) = delete;
    ~WirePlumberStateGuard() = default;

    // Lines taken out since the start.
    [[nodiscard]] int removedLines() const { return m_removedLines; }

private:
    void clean();

    QString m_directory;
    QList<QByteArray> m_namePrefixes;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;          // a burst of writes is cleaned once
    QSet<QString> m_reported; // each file left alone is logged once, not at every write
    int m_removedLines = 0;
};
