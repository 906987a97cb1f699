// Which process started which, read from <procRoot>/<pid>/stat: a window's process is often not the one that
// plays (a browser's window belongs to its main process, a child of it plays).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ProcessAncestry {

// The parent of a process; absent when the process is gone or its stat cannot be read.
[[nodiscard]] std::optional<std::int32_t> parentOf(std::int32_t pid, const std::filesystem::path &procRoot);

// Whether ancestor started pid, directly or through its children (a process is not its own descendant).
[[nodiscard]] bool descendsFrom(std::int32_t pid, std::int32_t ancestor,
                                const std::filesystem::path &procRoot);

} // namespace ProcessAncestry
