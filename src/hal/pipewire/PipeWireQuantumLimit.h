// How large a quantum the graph may run at: the buffers of the nodes we make are sized for it. The daemon
// never runs a cycle above its own `default.clock.quantum-limit` (it clamps every quantum, forced or not, to
// it), so that limit is the size that holds whatever its "settings" metadata is changed to later.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hal::pipewire {

struct ClockSettings {
    std::optional<std::uint32_t> maxQuantum;   // clock.max-quantum
    std::optional<std::uint32_t> forceQuantum; // clock.force-quantum (0: none); it overrides the maximum
    std::optional<std::uint32_t> daemonLimit;  // the daemon's default.clock.quantum-limit (its core info)

    // Takes one property of the metadata (value empty: removed); false when it is not a clock setting.
    bool take(std::string_view key, std::string_view value);
    // Takes the daemon's own quantum limit from its core info (empty: it did not say).
    void takeDaemonLimit(std::string_view value);
};

// The largest quantum the settings allow now; none while the maximum is unknown.
std::optional<std::uint32_t> largestQuantum(const ClockSettings &settings);

// The largest quantum the daemon may ever run at: its own limit, or, when it does not tell it, the larger of
// the client's default limit and what its settings allow now.
std::uint32_t quantumCeiling(const ClockSettings &settings, std::uint32_t clientDefault);

} // namespace hal::pipewire
