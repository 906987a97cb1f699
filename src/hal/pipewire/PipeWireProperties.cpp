/*
 * Checks and converts property text: text is cleaned to bounded UTF-8, numbers are read digit by
 * digit, and a node name is taken out of a JSON object. Malformed input to the parsers gives
 * nullopt, not a partial value. parsePid() narrows the result of parseObjectId(), and
 * parseNodeNameValue() passes its string through sanitizeText().
 */
#include "PipeWireProperties.h"

#include <spa/utils/json.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace hal::pipewire {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid (overlong forms, surrogates and
// code points above U+10FFFF included).
std::size_t validSequenceLength(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte's high bits give the length, its low bits the start of the code point. For
    // 0xC3 0xA9 that start is 3, and the loop below makes it (3 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0U) == 0xC0) {
        len = 2;
        cp = c & 0x1FU;
    } else if ((c & 0xF0U) == 0xE0) {
        len = 3;
        cp = c & 0x0FU;
    } else if ((c & 0xF8U) == 0xF0) {
        len = 4;
        cp = c & 0x07U;
    } else {
        // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0U) != 0x80) {
            return 0;
        }
        cp = (cp << 6U) | (byte(i + k) & 0x3FU);
    }
    // The smallest code point that needs each length, indexed by length. 0xC0 0x80 decodes to 0
    // with length 2, which is below 0x80, so it is refused.
    static constexpr std::array<std::uint32_t, 5> minimum{0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

} // namespace

std::string sanitizeText(std::string_view raw, std::size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(raw.size(), maxBytes));
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t len = validSequenceLength(raw, i);
        std::string_view piece = len == 0 ? kReplacement : raw.substr(i, len);
        // An invalid byte is stepped over alone, so a valid character right behind it is still
        // found.
        i += len == 0 ? 1 : len;
        if (piece.size() == 1 && std::iscntrl(static_cast<unsigned char>(piece[0])) != 0) {
            continue;
        }
        // Text is cut between whole characters: with a limit of 4 and 3 bytes written, a two-byte
        // character ends the result at 3 bytes.
        if (out.size() + piece.size() > maxBytes) {
            break;
        }
        out.append(piece);
    }
    return out;
}

std::optional<std::int32_t> parsePid(std::string_view text)
{
    const auto id = parseObjectId(text);
    // Values above 2147483647 are valid object ids but would not fit the signed result.
    if (!id || *id == 0 || *id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*id);
}

std::optional<int> parsePriority(std::string_view text)
{
    const bool negative = text.starts_with('-');
    const std::string_view digits = negative ? text.substr(1) : text;
    // Ten digits cannot overflow the 64-bit sum, so the range check can wait until after the loop.
    // A lone minus sign leaves no digits and is refused.
    if (digits.empty() || digits.size() > 10) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    constexpr std::int64_t kLimit = 1'000'000'000;
    if (value > kLimit) {
        return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

std::optional<std::uint32_t> parseObjectId(std::string_view text)
{
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // 4294967295 itself is refused too, so the largest id returned is 4294967294.
    if (value >= std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> parseNodeNameValue(std::string_view json)
{
    if (json.empty() || json.size() > 4 * kMaxPropertyBytes) {
        return std::nullopt;
    }
    // The first iterator walks the text, the second the inside of the object.
    std::array<spa_json, 2> it{};
    spa_json_init(it.data(), json.data(), json.size());
    if (spa_json_enter_object(it.data(), &it[1]) <= 0) {
        return std::nullopt;
    }
    std::array<char, 64> key{};
    while (spa_json_get_string(&it[1], key.data(), static_cast<int>(key.size())) > 0) {
        // The value is read for unwanted keys too; otherwise the next round would take it for a
        // key.
        const char *value = nullptr;
        const int len = spa_json_next(&it[1], &value);
        if (len <= 0) {
            return std::nullopt;
        }
        if (std::string_view(key.data()) != "name") {
            continue;
        }
        if (!spa_json_is_string(value, len)) {
            return std::nullopt;
        }
        // Unescaping does not lengthen the quoted token, so its length plus one for the terminator
        // is enough.
        std::string decoded(static_cast<std::size_t>(len) + 1, '\0');
        if (spa_json_parse_stringn(value, len, decoded.data(), static_cast<int>(decoded.size())) <= 0) {
            return std::nullopt;
        }
        // Cuts off the unused tail at the first NUL, so that an empty name is recognised below.
        decoded.resize(std::char_traits<char>::length(decoded.c_str()));
        if (decoded.empty()) {
            return std::nullopt;
        }
        return sanitizeText(decoded);
    }
    return std::nullopt;
}

namespace {

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // The parameter is unsigned because tolower is undefined for negative char values, which UTF-8
    // bytes can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

// Compares the whole word in any case: "Event" matches, "events" does not.
bool isEventRole(std::string_view role)
{
    const std::string lower = lowerCase(role);
    return lower == "event" || lower == "notification";
}

bool isCallRole(std::string_view role)
{
    const std::string lower = lowerCase(role);
    return lower == "communication" || lower == "phone";
}

// A missing key and an empty value look alike to the caller. The view points into props, so it
// must not outlive that entry.
std::string_view lookup(const Properties &props, std::string_view key)
{
    const auto it = props.find(key);
    return it == props.end() ? std::string_view{} : std::string_view(it->second);
}

} // namespace hal::pipewire
