// A fixture world for the app registry: a /proc tree and XDG data folders in a temporary directory, and a
// LinuxAppRegistry that reads them (in the caller, without caching between snapshots, so changes show at
// once).
#pragma once

#include "LinuxAppRegistry.h"

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

// Makes sure a QCoreApplication exists (timers, queued calls, aboutToQuit).
void ensureCoreApplication();

class RegistryFixture {
public:
    RegistryFixture();

    [[nodiscard]] QString root() const { return m_dir.path(); }
    [[nodiscard]] QString procRoot() const { return m_dir.path() + QLatin1String("/proc"); }
    [[nodiscard]] QString dataHome() const { return m_dir.path() + QLatin1String("/data-home"); }
    [[nodiscard]] QString dataDir() const { return m_dir.path() + QLatin1String("/data-dir"); }
    [[nodiscard]] LinuxAppRegistryOptions options() const;
    [[nodiscard]] LinuxAppRegistry &registry() { return *m_registry; }

    // A process: comm, stat with the start time, exe link (when exe is not empty) and cgroup (when unit is
    // not empty, e.g. "app-gnome-org.example.Player-4711.scope").
    void addProcess(std::int32_t pid, const QString &comm, const QString &exe = {}, const QString &unit = {},
                    std::uint64_t startTime = 1);
    void removeProcess(std::int32_t pid);
    // Writes <folder>/applications/<relativePath> (e.g. "org.example.Player.desktop") with the given text.
    void writeDesktopFile(const QString &relativePath, const QString &text, bool inDataHome = true);
    // A visible application entry with Name and Icon (and Exec when given).
    void addApplication(const QString &desktopId, const QString &name, const QString &icon = {},
                        const QString &exec = {}, bool visible = true);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LinuxAppRegistry> m_registry;
};
