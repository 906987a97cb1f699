// The app registry of a Linux desktop. Processes come from a /proc tree, applications from the desktop
// entries in the "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS (Flatpak exports included).
//
// A process belongs to an application through its systemd scope or service (app-[<launcher>-]<id>-<n>.scope,
// app-[<launcher>-]<id>[@<n>].service, systemd's \x2d escapes undone; Flatpak apps run in
// app-flatpak-<id>-…), else through a desktop entry whose StartupWMClass or Exec program matches the
// process's executable.
//
// Lookups are cached so that a mixer refresh every 2 s stays cheap: each process is resolved once per
// lifetime (re-checked through its start time, so a reused PID is resolved again), the list of running
// processes is rescanned at most once per snapshot lifetime, and the desktop entries are reread only when
// something under an applications folder changed: a file-system watch covers every folder and subfolder, so
// an entry installed, changed (replaced) or removed while the app runs is used at the next lookup; the
// folders' modification times are compared as well, once per snapshot lifetime, for when no watch is
// possible. The /proc root and the data folders are configurable for fixture trees.
#pragma once

#include "AppRegistry.h"
#include "DesktopEntry.h"
#include "DesktopEntryWatcher.h"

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

    // Forgets every cached answer (tests change the fixture trees in between).
    void invalidateCaches();

    // The application id in a cgroup path ("0::/user.slice/…/app-gnome-org.gnome.Foo-123.scope"), if any.
    [[nodiscard]] static std::optional<QString> appIdFromCgroup(const QString &cgroupFileText);
    // The application id in one systemd unit name, if it is an application unit.
    [[nodiscard]] static std::optional<QString> appIdFromUnitName(const QString &unit);

private:
    struct Application {
        QString desktopId;
        DesktopEntry entry;
    };
    struct Process {
        std::uint64_t startTime = 0;
        int indexGeneration = 0;
        std::chrono::steady_clock::time_point checkedAt{}; // last time the start time was read
        QString appId;                                     // empty when unknown
        int application = -1; // index into m_applications, -1 when no entry matched
    };

    void ensureDesktopIndex();
    void rebuildDesktopIndex();
    [[nodiscard]] QStringList applicationFolders() const;
    [[nodiscard]] std::vector<std::int64_t> folderStamps() const;
    const Process *resolve(std::int32_t pid);
    [[nodiscard]] int matchApplication(const QString &appId, const QStringList &programNames) const;
    [[nodiscard]] RunningApplication describe(std::int32_t pid, const Process &process) const;
    void ensureSnapshot();

    LinuxAppRegistryOptions m_options;

    // Desktop index.
    std::vector<Application> m_applications;
    QHash<QString, int> m_byId;
    QHash<QString, int> m_byIdLower;
    QHash<QString, int> m_byWMClass;    // lower-case StartupWMClass
    QHash<QString, int> m_byExecutable; // program base name of Exec and TryExec
    std::vector<std::int64_t> m_folderStamps;
    std::chrono::steady_clock::time_point m_foldersCheckedAt{};
    std::unique_ptr<DesktopEntryWatcher> m_watcher; // created with the first index
    bool m_indexBuilt = false;
    int m_indexGeneration = 0;

    // Processes.
    QHash<std::int32_t, Process> m_processes;
    QHash<QString, std::int32_t> m_lowestPidByAppId;
    std::chrono::steady_clock::time_point m_snapshotAt{};
    bool m_snapshotValid = false;
};
