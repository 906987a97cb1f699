#include "PipeWireQuantumLimit.h"

#include "PipeWireProperties.h"

#include <algorithm>

namespace hal::pipewire {

bool ClockSettings::take(std::string_view key, std::string_view value)
{
    // Values come from the daemon as other properties do: anything but a plain number is unknown.
    if (key == "clock.max-quantum") {
        maxQuantum = parseObjectId(value);
    } else if (key == "clock.force-quantum") {
        forceQuantum = parseObjectId(value);
    } else {
        return false;
    }
    return true;
}

std::optional<std::uint32_t> largestQuantum(const ClockSettings &settings)
{
    if (!settings.maxQuantum || *settings.maxQuantum == 0) {
        return std::nullopt;
    }
    return std::max(*settings.maxQuantum, settings.forceQuantum.value_or(0));
}

} // namespace hal::pipewire
