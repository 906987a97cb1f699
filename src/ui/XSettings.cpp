/*
 * Looks up one string in the settings block that a settings manager keeps on the X server.
 * readStringSetting opens a connection, goes from the selection to its owner window and from there
 * to the property, and hands a copy of the bytes to stringSetting. That function walks the entries
 * in order through a Reader, which keeps the position and the byte order. A step that fails ends
 * the lookup with an empty string, so callers cannot tell a missing setting from a broken block.
 */
#include "XSettings.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace XSettings {
namespace {

// An entry's type decides how its value is passed over: four bytes for an integer, a length with
// padded text for a string, eight bytes for a colour.
constexpr std::uint8_t kTypeInteger = 0;
constexpr std::uint8_t kTypeString = 1;
constexpr std::uint8_t kTypeColour = 2;
// A settings block is small (a few KiB); more is not one.
constexpr std::uint32_t kMaximumBytes = 1U << 20;

// Reads the block's fields in its own byte order, never past its end.
class Reader {
public:
    // Keeps a reference to the bytes, not a copy, so they must outlive the reader.
    Reader(const QByteArray &bytes, bool bigEndian) : m_bytes(bytes), m_bigEndian(bigEndian) {}

    bool skip(qsizetype count)
    {
        // Compared with what is left rather than by adding to m_at, so a huge count cannot
        // overflow the sum.
        if (count < 0 || count > m_bytes.size() - m_at) {
            return false;
        }
        m_at += count;
        return true;
    }
    std::optional<std::uint32_t> card(int width)
    {
        if (width > m_bytes.size() - m_at) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            // Takes the most significant byte first in either order. The bytes 01 02 read with
            // width 2 give 0x0102 (258) when big-endian and 0x0201 (513) when little-endian.
            const auto byte = static_cast<std::uint8_t>(m_bytes[m_at + (m_bigEndian ? i : width - 1 - i)]);
            value = (value << 8U) | byte;
        }
        m_at += width;
        return value;
    }
    std::optional<QByteArray> text(std::uint32_t length)
    {
        if (length > static_cast<std::uint32_t>(m_bytes.size() - m_at)) {
            return std::nullopt;
        }
        QByteArray value = m_bytes.mid(m_at, static_cast<qsizetype>(length));
        m_at += static_cast<qsizetype>(length);
        // Padded to four bytes.
        if (!skip((4 - static_cast<qsizetype>(length % 4)) % 4)) {
            return std::nullopt;
        }
        return value;
    }

private:
    const QByteArray &m_bytes;
    bool m_bigEndian;
    qsizetype m_at = 0;
};

} // namespace

QString stringSetting(const QByteArray &property, const QByteArray &name)
{
    // Twelve bytes are the fixed header read below: four for the byte order and its filler, four
    // for the serial, four for the number of entries.
    if (property.size() < 12 || static_cast<std::uint32_t>(property.size()) > kMaximumBytes) {
        return {};
    }
    const auto order = static_cast<std::uint8_t>(property[0]);
    if (order > 1) {
        return {};
    }
    Reader reader(property, order == 1);
    reader.skip(4);
    const auto serial = reader.card(4);
    const auto count = reader.card(4);
    if (!serial || !count) {
        return {};
    }
    // The count comes from the block and may be far too large, but each round uses up bytes or
    // returns, so the block's size limits the loop.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = reader.card(1);
        const bool padded = reader.skip(1);
        const auto nameLength = reader.card(2);
        if (!type || !padded || !nameLength) {
            return {};
        }
        const auto settingName = reader.text(*nameLength);
        if (!settingName || !reader.card(4)) { // the serial of its last change
            return {};
        }
        switch (*type) {
        case kTypeInteger:
            if (!reader.card(4)) {
                return {};
            }
            break;
        case kTypeString: {
            const auto length = reader.card(4);
            // Read even when the name does not match, since the next entry starts only after this
            // value.
            const auto value = length ? reader.text(*length) : std::nullopt;
            if (!value) {
                return {};
            }
            // Names are compared for string entries alone; an integer or colour of the same name
            // is passed over.
            if (*settingName == name) {
                return QString::fromUtf8(*value);
            }
            break;
        }
        case kTypeColour:
            if (!reader.skip(8)) {
                return {};
            }
            break;
        default:
            return {}; // an unknown type: the rest cannot be found
        }
    }
    return {};
}

QString readStringSetting(const QByteArray &name)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return {};
    }
    int screen = 0;
    // A connection of its own, closed on every return. xcb_connect gives an object even when it
    // fails, which still has to be disconnected, and stores the default screen's number in screen.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, &screen), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return {};
    }
    xcb_connection_t *c = connection.get();
    const auto atom = [c](const QByteArray &atomName) -> xcb_atom_t {
        const auto cookie =
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(atomName.size()), atomName.constData());
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    const xcb_atom_t selection = atom("_XSETTINGS_S" + QByteArray::number(screen));
    const xcb_atom_t settings = atom("_XSETTINGS_SETTINGS");
    if (selection == XCB_ATOM_NONE || settings == XCB_ATOM_NONE) {
        return {};
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return {};
    }
    // The length is asked for in units of four bytes, hence the division: 262144 units are 1 MiB.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, owner->owner, settings, settings, 0, kMaximumBytes / 4), nullptr),
        &std::free);
    // A property that does not exist is answered with format 0, so this check covers it too.
    if (!property || property->format != 8) {
        return {};
    }
    const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(property.get())),
                           xcb_get_property_value_length(property.get()));
    return stringSetting(bytes, name);
}

} // namespace XSettings
