#include "PipeWireQuantumLimit.h"

#include <algorithm>
#include <charconv>

namespace hal::pipewire {

namespace {

// A quantum as the daemon writes it; anything else is unknown.
std::optional<std::uint32_t> parseQuantum(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool ClockSettings::take(std::string_view key, std::string_view value)
{
    if (key == "clock.max-quantum") {
        maxQuantum = parseQuantum(value);
    } else if (key == "clock.force-quantum") {
        forceQuantum = parseQuantum(value);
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
