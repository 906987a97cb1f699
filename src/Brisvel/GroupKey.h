// The group key: the string that identifies one application everywhere (entry id, the key of every map
// and of every stored map). Processes fold into one application by it.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace GroupKey {

inline constexpr const char *systemSounds = "system-sounds";
inline constexpr const char *pidNamePrefix = "pid-name:";

// The key of a process from its bundle (application) identifier and its short process name:
// "system-sounds" for system sound processes; the bundle identifier with web-content aliases applied and
// helper suffixes (".helper…", ".renderer", ".plugin") folded away; "pid-name:<lower-case name>"; or
// "pid-name:unknown-<pid>".
[[nodiscard]] QString groupKey(const std::optional<QString> &bundleID, std::int32_t pid,
                               const std::optional<QString> &processName);

// The bundle identifier with trailing helper parts dropped while at least three parts remain.
[[nodiscard]] QString foldedBundleID(const QString &bundleID);

} // namespace GroupKey
