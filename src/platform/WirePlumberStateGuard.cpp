/*
 * Cleans the state files once at construction and again after the folder changes. Each change
 * starts the timer anew, so a cleaning waits for 200 ms of quiet. Replacing a file changes the
 * folder too and leads to one more pass, which writes nothing unless new lines have come.
 */
#include "WirePlumberStateGuard.h"

#include "Logging.h"
#include "WirePlumberStateCleanup.h"

#include <QFileInfo>

#include <chrono>
#include <utility>

namespace {
// WirePlumber writes a second after the last change; cleaning once its burst is over writes once.
constexpr std::chrono::milliseconds kSettle{200};
} // namespace

WirePlumberStateGuard::WirePlumberStateGuard(QString directory, QList<QByteArray> namePrefixes)
    : m_directory(std::move(directory)), m_namePrefixes(std::move(namePrefixes))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    QObject::connect(&m_settle, &QTimer::timeout, &m_settle, [this] { clean(); });
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle,
                     qOverload<>(&QTimer::start));
    if (QFileInfo(m_directory).isDir()) {
        m_watcher.addPath(m_directory);
    }
    // Runs once the folder is watched, so a write during this first pass still starts the timer.
    clean();
}

void WirePlumberStateGuard::clean()
{
    const WirePlumberStateCleanup result = removeOwnNodeLines(m_directory, m_namePrefixes);
    for (const QString &why : result.leftAlone) {
        // The text holds the reason too, so a file refused for a new reason is logged again.
        if (m_reported.contains(why)) {
            continue;
        }
        m_reported.insert(why);
        qCWarning(lcPipeWire).noquote()
            << "WirePlumber's state file left as it is:" << m_directory + u'/' + why;
    }
    if (result.removedLines > 0) {
        m_removedLines += result.removedLines;
        qCInfo(lcPipeWire) << "Removed" << result.removedLines
                           << "lines about our nodes from WirePlumber's state";
    }
}
