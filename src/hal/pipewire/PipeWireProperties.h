// Property values of PipeWire objects, taken from other processes and so untrusted: copied into our own
// strings (valid UTF-8, bounded length) and parsed strictly. No libpipewire type appears here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace hal::pipewire {

// The properties of one object that the backend reads, sanitised.
using Properties = std::map<std::string, std::string, std::less<>>;

// Longest property value we keep, in bytes; longer values are cut at a character boundary.
inline constexpr std::size_t kMaxPropertyBytes = 1024;

// Valid UTF-8 of at most maxBytes bytes: invalid sequences become U+FFFD, control characters are dropped,
// the end is cut at a character boundary.
std::string sanitizeText(std::string_view raw, std::size_t maxBytes = kMaxPropertyBytes);

// A process ID written in plain decimal, 1 ... INT32_MAX; anything else (signs, blanks, hex, overflow) is
// absent.
std::optional<std::int32_t> parsePid(std::string_view text);

// A global id or serial in plain decimal below 2^32 - 1 (PipeWire's invalid id).
std::optional<std::uint32_t> parseObjectId(std::string_view text);

// A priority (priority.session) in plain decimal with an optional minus sign, within ±1,000,000,000;
// anything else is absent.
std::optional<int> parsePriority(std::string_view text);

// The node name in a metadata value such as default.audio.sink: { "name": "alsa_output.pci-…" }. Absent
// when the value is not a JSON object with a non-empty string "name".
std::optional<std::string> parseNodeNameValue(std::string_view json);

// Whether a media.role marks desktop event sounds (pipewire-pulse reports "event" as "Notification").
bool isEventRole(std::string_view role);
// Whether a media.role marks a call: "Communication" (pipewire-pulse reports the PulseAudio role "phone" as
// that; a client that sets "phone" directly counts as well).
bool isCallRole(std::string_view role);

// Value of a key, or empty.
std::string_view lookup(const Properties &props, std::string_view key);

} // namespace hal::pipewire
