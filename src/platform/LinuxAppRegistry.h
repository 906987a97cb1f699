// The app registry of a Linux desktop. Processes come from a /proc tree, applications from the desktop
// entries in the "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS (Flatpak exports included).
//
// A process belongs to an application through its systemd scope or service (app-[<launcher>-]<id>-<n>.scope,
// app-[<launcher>-]<id>[@<n>].service, systemd's \x2d escapes undone; Flatpak apps run in
// app-flatpak-<id>-…), else through a desktop entry whose StartupWMClass or Exec program matches the
// process's executable.
//
// The desktop index and the scan of every process (for "the running application of this id") are made by
// an AppRegistryWorker, on a thread of its own unless the options say otherwise: the first index and scan
// are started when the registry is made, a lookup waits only for the very first one (or the first after
// invalidateCaches()), and later ones replace what lookups answer from once they are done. A scan older
// than the snapshot lifetime is answered from while the next one is made. The desktop entries are read
// again when something under an applications folder changed: a file-system watch covers every folder and
// subfolder, and the folders' modification times are compared as well, once per snapshot lifetime, for
// when no watch is possible. A process asked about by PID is read in the caller when neither the last scan
// nor an earlier question knows it (five small files), once per lifetime (re-checked through its start
// time, so a reused PID is resolved again). The /proc root and the data folders are configurable for
// fixture trees.
#pragma once

#include "AppRegistry.h"
#include "AppRegistryWorker.h"
#include "DesktopEntryWatcher.h"
#include "DesktopIndex.h"
#include "ProcessScan.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct LinuxAppRegistryOptions {
    QString procRoot = QStringLiteral("/proc");
    QString dataHome;     // holds applications/; searched first
    QStringList dataDirs; // each holds applications/; in order of precedence
    QStringList languages;
    std::chrono::milliseconds snapshotLifetime{1000};
    // The index and the scans on a thread of the registry's own; off, lookups make them when they need
    // them, from the trees as they are then.
    bool readInBackground = true;

    // /proc, $XDG_DATA_HOME (~/.local/share), $XDG_DATA_DIRS (/usr/local/share:/usr/share) plus the Flatpak
    // export folders when missing, and the languages of the environment's locale.
    [[nodiscard]] static LinuxAppRegistryOptions fromEnvironment();
};

class LinuxAppRegistry final : public AppRegistry {
public:
    explicit LinuxAppRegistry(LinuxAppRegistryOptions options = LinuxAppRegistryOptions::fromEnvironment());

    std::optional<RunningApplication> runningApplication(const QString &appId) override;
    std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
    std::optional<InstalledApplication> installedApplication(const QString &appId) override;
    std::optional<QString> appIdForPid(std::int32_t pid) override;

    // Forgets every cached answer (tests change the fixture trees in between): the next lookup answers from
    // an index and a scan made from now on.
    void invalidateCaches();

    // The application id in a cgroup path ("0::/user.slice/…/app-gnome-org.gnome.Foo-123.scope"), if any.
    [[nodiscard]] static std::optional<QString> appIdFromCgroup(const QString &cgroupFileText);
    // The application id in one systemd unit name, if it is an application unit.
    [[nodiscard]] static std::optional<QString> appIdFromUnitName(const QString &unit);

private:
    struct Process {
        ProcessRecord record;
        int indexGeneration = 0;
        std::chrono::steady_clock::time_point checkedAt{}; // last time the start time was read
    };

    // Takes the worker's newest result, asks for a new index when the folders changed and for a new scan
    // when withScan and the last is older than the lifetime; waits when there is nothing to answer from.
    void update(bool withScan);
    void adopt(std::optional<AppRegistryWorker::Result> result);
    void requestWork(bool rebuildIndex);
    [[nodiscard]] bool foldersChanged(std::chrono::steady_clock::time_point now);
    [[nodiscard]] QStringList applicationFolders() const;
    [[nodiscard]] std::vector<std::int64_t> folderStamps() const;
    const Process *resolve(std::int32_t pid);
    [[nodiscard]] RunningApplication describe(std::int32_t pid, const ProcessRecord &process) const;
    [[nodiscard]] std::optional<std::int32_t> lowestAskedPid(const QString &appId);

    LinuxAppRegistryOptions m_options;
    std::unique_ptr<DesktopEntryWatcher> m_watcher;
    std::unique_ptr<AppRegistryWorker> m_worker;

    // What lookups answer from: the newest index and scan taken from the worker.
    std::shared_ptr<const DesktopIndex> m_index;
    std::shared_ptr<const ProcessScan> m_scan;
    int m_indexGeneration = 0;
    std::uint64_t m_requested = 0;      // the newest request
    std::uint64_t m_taken = 0;          // the newest result taken
    std::uint64_t m_indexRequested = 0; // the newest request that rebuilds the desktop index
    std::uint64_t m_acceptFrom = 0;     // older results were made before invalidateCaches()
    std::vector<std::int64_t> m_folderStamps;
    std::chrono::steady_clock::time_point m_foldersCheckedAt{};

    // Processes asked about by PID, and the lowest PID of each application id among them.
    QHash<std::int32_t, Process> m_processes;
    QHash<QString, std::int32_t> m_lowestAskedPidByAppId;
    bool m_askedChanged = false;
};
