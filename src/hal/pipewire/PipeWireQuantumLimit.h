// How large a quantum the graph may run at, from the daemon's "settings" metadata: the buffers of the nodes
// we make are sized for it instead of for the largest quantum the daemon could ever be set to.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hal::pipewire {

struct ClockSettings {
    std::optional<std::uint32_t> maxQuantum;   // clock.max-quantum
    std::optional<std::uint32_t> forceQuantum; // clock.force-quantum (0: none); it overrides the maximum

    // Takes one property of the metadata (value empty: removed); false when it is not a clock setting.
    bool take(std::string_view key, std::string_view value);
};

// The largest quantum the settings allow; none while the maximum is unknown.
std::optional<std::uint32_t> largestQuantum(const ClockSettings &settings);

} // namespace hal::pipewire
