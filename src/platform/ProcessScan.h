// What /proc tells the app registry about processes: the application id and desktop entry of one process
// (its systemd scope or service, else its executable's names matched against a desktop index), and a scan
// of every process. Functions on plain values, so that a scan runs on the registry's own thread while the
// main thread reads the one before.
#pragma once

#include "DesktopIndex.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

struct ProcessRecord {
    std::uint64_t startTime = 0;
    QString appId;        // empty when unknown
    int application = -1; // into the desktop index it was matched against; -1 when no entry matched
};

struct ProcessScan {
    std::chrono::steady_clock::time_point startedAt;
    std::shared_ptr<const DesktopIndex> index; // what the records were matched against
    QHash<std::int32_t, ProcessRecord> processes;
    QHash<QString, std::int32_t> lowestPidByAppId;
};

namespace ProcessFiles {

// Field 22 of <procRoot>/<pid>/stat; 0 when it cannot be read.
[[nodiscard]] std::uint64_t startTime(const QString &procRoot, std::int32_t pid);
[[nodiscard]] bool exists(const QString &procRoot, std::int32_t pid);
// The process pid, whose start time was just read as startTime; absent when it is gone.
[[nodiscard]] std::optional<ProcessRecord> read(const QString &procRoot, std::int32_t pid,
                                                std::uint64_t startTime, const DesktopIndex &index);
// Every process under procRoot. The records of previous, when it was matched against the same index, are
// taken over for processes whose start time is the same, so a rescan reads one file per known process.
[[nodiscard]] ProcessScan scan(const QString &procRoot, std::shared_ptr<const DesktopIndex> index,
                               const ProcessScan *previous);

// The application id in a cgroup file's text ("0::/user.slice/…/app-gnome-org.gnome.Foo-123.scope").
[[nodiscard]] std::optional<QString> appIdFromCgroup(const QString &cgroupFileText);
// The application id in one systemd unit name, if it is an application unit.
[[nodiscard]] std::optional<QString> appIdFromUnitName(const QString &unit);

} // namespace ProcessFiles
