// What the mixer knows about applications: the group key of every process that plays audio, the running
// application behind a key, display names and icons (icons cached, so an application keeps its icon after it
// quit), the Manage Apps list, and the one locale-aware name order the whole program sorts by. Main thread
// only.
#pragma once

#include "AppRegistry.h"
#include "AppVolumeEntry.h"
#include "AudioHardware.h"
#include "KnownApp.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class AppCatalog {
public:
    // The process objects and PIDs of one application.
    struct Group {
        std::vector<std::uint32_t> objectIDs;
        std::vector<std::int32_t> pids;
        // Whether one of the process objects plays with the communication role.
        bool playsCall = false;
    };
    // Called for each process with the key it would have without an application id and the key it has.
    using FallbackVisitor = std::function<void(const QString &fallback, const QString &key)>;

    // Processes of ownPid are never listed; process names are read from <procRoot>/<pid>/comm. The registry
    // must outlive the catalog.
    AppCatalog(AppRegistry &registry, std::int32_t ownPid, QString procRoot);

    [[nodiscard]] static QString systemSoundsKey();

    // The snapshot's process objects folded into applications by group key (an ordered map gives entries
    // with equal names a stable order, by key). The application id of a process the audio server knows
    // none for is resolved here, by the registry, and nowhere else. visitFallback, when set, sees every
    // process in the snapshot's order, before the catalog goes on to the next one. Valid until the next call.
    [[nodiscard]] const std::map<QString, Group> &groups(const hal::HardwareSnapshot &snapshot,
                                                         const FallbackVisitor &visitFallback);
    // The key of the application a process belongs to: the group of the last listing that has the process,
    // else one that has a descendant of it (the first by key), else the key the process would have itself.
    [[nodiscard]] QString keyForProcess(std::int32_t pid);
    // The running application of a key, else of one of its processes.
    [[nodiscard]] std::optional<RunningApplication> runningApp(const QString &key,
                                                               const std::vector<std::int32_t> &pids);
    // Name and icon of a group; knownNames are the names recorded so far, app is the result of runningApp()
    // for it when the caller already has one.
    [[nodiscard]] std::pair<QString, QString>
    displayInfo(const QString &key, const std::vector<std::int32_t> &pids,
                const QMap<QString, QString> &knownNames,
                const std::optional<RunningApplication> *app = nullptr);
    // Icon of an application that may not be running: cached, running app, installed app; empty if none.
    [[nodiscard]] QString managementIcon(const QString &key);
    void forgetIcon(const QString &key);
    // Every application with a known name, its icon and hidden state, sorted by name.
    [[nodiscard]] QList<KnownApp> manageableApps(const QMap<QString, QString> &knownNames,
                                                 const QSet<QString> &hiddenKeys);

    // Locale-aware, case-insensitive order of display names: negative, zero or positive as a sorts before,
    // with or after b.
    [[nodiscard]] int compareNames(const QString &a, const QString &b) const;
    // The panel's order: by name, System Sounds last; equal names keep their order.
    void sortForPanel(QList<AppVolumeEntry> &entries) const;
    // The same order, taken from the list shown before when it still holds: a steady world comes back in
    // the order it was shown, and checking that costs one name comparison per entry, where sorting anew
    // costs one per entry and halving.
    void sortForPanel(QList<AppVolumeEntry> &entries, const QList<AppVolumeEntry> &shownBefore) const;

private:
    AppRegistry &m_registry;
    std::int32_t m_ownPid;
    QString m_procRoot;
    using Groups = std::map<QString, Group>;
    // What a listed process object was grouped by, and the keys that gave. Object IDs are never reused and
    // an object's process stays the same, so its command name is read once and its keys are worked out
    // again only when its application id changes. Entries of objects that left the list are dropped at the
    // next refresh.
    struct ProcessInfo {
        std::int32_t pid = -1;
        std::optional<std::string> hardwareID; // the backend's bundle id; absent when it gave none
        std::optional<QString> registryID;     // the registry's app id, asked for when the backend gave none
        std::optional<QString> processName;
        QString key;
        QString fallbackKey;
        std::uint64_t listing = 0; // the last listing that had the object
        // The group of key in m_groups, once looked up; the group stays while the object is listed.
        std::optional<Groups::iterator> group;
    };
    std::unordered_map<hal::AudioObjectID, ProcessInfo> m_processes;
    std::uint64_t m_listing = 0;
    // The groups of the last listing. They are emptied and refilled rather than built anew, so that a
    // process whose key stays the same finds its group without a search by key, which compares strings at
    // every level of the tree and misses the cache once there are thousands.
    Groups m_groups;
    QHash<QString, QString> m_iconCache;
    QCollator m_collator;
};
