#include "ProcessAncestry.h"

#include <array>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kStatLimit = 4096;
// Far deeper than any real process tree; a loop in a damaged fixture tree ends here.
constexpr int kDeepestAncestry = 128;

} // namespace

namespace ProcessAncestry {

std::optional<std::int32_t> parentOf(std::int32_t pid, const std::filesystem::path &procRoot)
{
    std::ifstream stat(procRoot / std::to_string(pid) / "stat", std::ios::binary);
    if (!stat) {
        return std::nullopt;
    }
    std::array<char, kStatLimit> buffer{};
    stat.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::string_view text(buffer.data(), static_cast<std::size_t>(stat.gcount()));
    // "pid (comm) state ppid …": the command name may hold spaces and parentheses, so the fields after it
    // start at its last closing parenthesis.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos || nameEnd + 4 >= text.size()) {
        return std::nullopt;
    }
    const std::string_view fields = text.substr(nameEnd + 2); // "S ppid …"
    const std::size_t ppidStart = fields.find(' ');
    if (ppidStart == std::string_view::npos) {
        return std::nullopt;
    }
    std::int32_t parent = 0;
    const char *first = fields.data() + ppidStart + 1;
    const char *last = fields.data() + fields.size();
    const auto [end, error] = std::from_chars(first, last, parent);
    if (error != std::errc() || end == first || parent < 0) {
        return std::nullopt;
    }
    return parent;
}

bool descendsFrom(std::int32_t pid, std::int32_t ancestor, const std::filesystem::path &procRoot)
{
    if (ancestor <= 0) {
        return false;
    }
    std::int32_t current = pid;
    for (int depth = 0; depth < kDeepestAncestry; ++depth) {
        const auto parent = parentOf(current, procRoot);
        if (!parent || *parent <= 0) {
            return false;
        }
        if (*parent == ancestor) {
            return true;
        }
        current = *parent;
    }
    return false;
}

} // namespace ProcessAncestry
