/*
 * Stores the clock values the daemon reports and derives the largest quantum from them, with the
 * daemon's own limit taking precedence over the settings.
 */
#include "PipeWireQuantumLimit.h"

#include "PipeWireProperties.h"

#include <algorithm>

namespace hal::pipewire {

bool ClockSettings::take(std::string_view key, std::string_view value)
{
    // Values come from the daemon as other properties do: anything but a plain number is unknown.
    if (key == "clock.max-quantum") {
        // An empty or malformed value clears the earlier one, yet the key still counts as taken.
        maxQuantum = parseObjectId(value);
    } else if (key == "clock.force-quantum") {
        forceQuantum = parseObjectId(value);
    } else {
        return false;
    }
    return true;
}

void ClockSettings::takeDaemonLimit(std::string_view value)
{
    const auto limit = parseObjectId(value);
    // Zero is stored as absent, so quantumCeiling() falls back on the settings.
    daemonLimit = limit && *limit > 0 ? limit : std::nullopt;
}

std::optional<std::uint32_t> largestQuantum(const ClockSettings &settings)
{
    if (!settings.maxQuantum || *settings.maxQuantum == 0) {
        return std::nullopt;
    }
    // A maximum of 1024 with 2048 forced gives 2048; with 256 forced it stays 1024.
    return std::max(*settings.maxQuantum, settings.forceQuantum.value_or(0));
}

std::uint32_t quantumCeiling(const ClockSettings &settings, std::uint32_t clientDefault)
{
    if (settings.daemonLimit) {
        return *settings.daemonLimit;
    }
    return std::max(clientDefault, largestQuantum(settings).value_or(0));
}

} // namespace hal::pipewire
