#include "DesktopEntryWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// Every folder below root, root included; links to folders are followed once (their real path is kept, so
// a link cycle ends).
QSet<QString> foldersBelow(const QString &root)
{
    QSet<QString> folders{root};
    QSet<QString> seen{QFileInfo(root).canonicalFilePath()};
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString real = QFileInfo(path).canonicalFilePath();
        if (!real.isEmpty() && !seen.contains(real)) {
            seen.insert(real);
            folders.insert(path);
        }
    }
    return folders;
}

QString nearestExistingParent(const QString &folder)
{
    QString parent = QFileInfo(folder).path();
    while (!QFileInfo(parent).isDir() && parent != QLatin1String("/") && parent != QLatin1String(".")) {
        parent = QFileInfo(parent).path();
    }
    return parent;
}

} // namespace

DesktopEntryWatcher::DesktopEntryWatcher(QStringList folders, std::chrono::milliseconds settleTime)
    : m_folders(std::move(folders))
{
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleTime);
    QObject::connect(&m_settle, &QTimer::timeout, &m_watcher, [this] { updateWatches(); });
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_watcher,
                     [this](const QString &path) { onChanged(path); });
    updateWatches();
}

bool DesktopEntryWatcher::takeChange()
{
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

QStringList DesktopEntryWatcher::watchedFolders() const
{
    return m_watcher.directories();
}

void DesktopEntryWatcher::onChanged(const QString &path)
{
    // A change in the parent of a missing folder is most often unrelated; it counts once the folder exists.
    if (!m_parentsOfMissing.contains(path)) {
        m_changed = true;
    }
    // Restarted by every event of a burst: the watched set is updated once, after it.
    m_settle.start();
}

void DesktopEntryWatcher::updateWatches()
{
    QSet<QString> wanted;
    QSet<QString> parents;
    for (const QString &folder : m_folders) {
        if (QFileInfo(folder).isDir()) {
            wanted.unite(foldersBelow(folder));
        } else if (const QString parent = nearestExistingParent(folder); QFileInfo(parent).isDir()) {
            parents.insert(parent);
        }
    }
    m_parentsOfMissing = parents - wanted;
    wanted.unite(parents);
    const QStringList before = m_watcher.directories();
    const QSet<QString> watched(before.cbegin(), before.cend());
    const QSet<QString> gone = watched - wanted;
    if (!gone.isEmpty()) {
        m_watcher.removePaths(QStringList(gone.cbegin(), gone.cend()));
    }
    const QSet<QString> added = (wanted - watched) - m_parentsOfMissing;
    const QSet<QString> toWatch = wanted - watched;
    if (!toWatch.isEmpty()) {
        m_watcher.addPaths(QStringList(toWatch.cbegin(), toWatch.cend()));
    }
    // A folder that appeared after the first look may have gained entries before it was watched.
    if (m_watchedOnce && !added.isEmpty()) {
        m_changed = true;
    }
    m_watchedOnce = true;
}
