/*
 * Collects entries folder by folder into one vector and answers lookups through hashes that hold
 * positions in it. build() runs add() for the folders in order of precedence and then
 * indexPrograms(), which compares entries by visibility and position. Positions stay valid because
 * entries are only appended.
 */
#include "DesktopIndex.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

std::shared_ptr<const DesktopIndex> DesktopIndex::build(const QStringList &folders,
                                                        const QStringList &languages)
{
    auto index = std::make_shared<DesktopIndex>();
    for (const QString &folder : folders) {
        index->add(folder, languages);
    }
    index->indexPrograms();
    return index;
}

void DesktopIndex::add(const QString &folder, const QStringList &languages)
{
    const QDir base(folder);
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        // Subfolders become part of the id: kde/konsole.desktop below the folder gives
        // "kde-konsole".
        QString desktopId = base.relativeFilePath(path);
        desktopId.chop(8); // ".desktop"
        desktopId.replace(QLatin1Char('/'), QLatin1Char('-'));
        if (m_byId.contains(desktopId)) {
            continue; // an earlier folder takes precedence
        }
        std::optional<DesktopEntry> entry = DesktopEntry::load(path, languages);
        // A file that does not load leaves its id unclaimed, so a later folder can still supply
        // it.
        if (!entry) {
            continue;
        }
        const int index = static_cast<int>(m_applications.size());
        // Asked before the entry is moved from on the next line.
        const bool visible = entry->isVisibleApplication();
        m_applications.push_back({desktopId, std::move(*entry), visible});
        m_byId.insert(desktopId, index);
        m_byIdLower.insert(desktopId.toLower(), index);
    }
}

void DesktopIndex::indexPrograms()
{
    // Secondary indexes prefer visible applications and, among equals, the entry of higher precedence.
    auto insertPreferred = [this](QHash<QString, int> &map, const QString &key, int index) {
        if (key.isEmpty()) {
            return;
        }
        auto existing = map.find(key);
        if (existing == map.end()) {
            map.insert(key, index);
        } else if (!m_applications[*existing].isVisible && m_applications[index].isVisible) {
            *existing = index;
        }
    };
    // Walking in the order of adding settles ties: if positions 2 (hidden), 5 and 7 (both visible)
    // share a key, 5 replaces 2 and 7 changes nothing.
    for (int index = 0; index < static_cast<int>(m_applications.size()); ++index) {
        const DesktopEntry &entry = m_applications[index].entry;
        if (entry.type != QLatin1String("Application")) {
            continue;
        }
        insertPreferred(m_byWMClass, entry.startupWMClass.toLower(), index);
        insertPreferred(m_byExecutable, entry.executableName(), index);
        // TryExec may be a full path, so only its last part becomes the key: /usr/bin/foo is found
        // as "foo".
        if (!entry.tryExec.isEmpty()) {
            insertPreferred(m_byExecutable, QFileInfo(entry.tryExec).fileName(), index);
        }
    }
}

int DesktopIndex::match(const QString &appId, const QStringList &programNames) const
{
    if (!appId.isEmpty()) {
        if (auto it = m_byId.constFind(appId); it != m_byId.constEnd()) {
            return *it;
        }
        if (auto it = m_byIdLower.constFind(appId.toLower()); it != m_byIdLower.constEnd()) {
            return *it;
        }
    }
    // Every name is tried as a window class before any is tried as an executable, so a class match
    // on the second name beats an executable match on the first.
    for (const QString &program : programNames) {
        if (auto it = m_byWMClass.constFind(program.toLower()); it != m_byWMClass.constEnd()) {
            return *it;
        }
    }
    for (const QString &program : programNames) {
        // Unlike the class, the executable name is compared with its case.
        if (auto it = m_byExecutable.constFind(program); it != m_byExecutable.constEnd()) {
            return *it;
        }
    }
    return -1;
}
