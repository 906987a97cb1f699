/*
 * Converts between property list bytes and PlistValue trees by way of libplist. Reading goes from
 * parsePropertyList() through encodingOf(), which picks the parser, to fromNode(), which copies
 * the nodes into plain values. Writing goes from xmlPropertyList() through hasEmbeddedNul() and
 * toNode() to XML text. The libplist trees and the strings it allocates live only within a call,
 * so the results hold no library memory. Failures come back as an absent value, not as exceptions.
 */
#include "PropertyList.h"

#include <plist/plist.h>

#include <QByteArrayView>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace {

struct PlistDeleter {
    // plist_free releases a node with everything below it, so a handle may own only a node that
    // has no parent.
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// libplist hands out strings and iterators allocated with malloc, to be released with free.
struct MallocDeleter {
    void operator()(void *memory) const { std::free(memory); } // NOLINT(cppcoreguidelines-no-malloc)
};
using MallocString = std::unique_ptr<char, MallocDeleter>;
using MallocIterator = std::unique_ptr<void, MallocDeleter>;

enum class Encoding { binary, xml, other };

constexpr const char *kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// An XML property list starts with its declaration, a doctype or the plist element, after optional white
// space and a UTF-8 byte order mark; a binary one with its magic.
Encoding encodingOf(const QByteArray &data)
{
    if (data.startsWith("bplist00")) {
        return Encoding::binary;
    }
    QByteArrayView text(data);
    // The mark has to go before the trimming, because its bytes are not white space and would
    // shield any that follows. A mark, a line break and "<plist" are thus still recognised as XML.
    if (text.startsWith(kUtf8ByteOrderMark)) {
        text = text.sliced(3);
    }
    text = text.trimmed();
    for (const char *start : {"<?xml", "<!DOCTYPE plist", "<plist"}) {
        if (text.startsWith(start)) {
            return Encoding::xml;
        }
    }
    return Encoding::other;
}

// Copies a node and everything below it; the node stays owned by its tree. Types without a case
// here, such as numbers, dates and data, give a default PlistValue, so their content is lost on
// reading.
PlistValue fromNode(plist_t node)
{
    PlistValue value;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        value = PlistValue::makeBoolean(flag != 0);
        break;
    }
    case PLIST_STRING: {
        char *raw = nullptr;
        plist_get_string_val(node, &raw);
        const MallocString text(raw);
        value = PlistValue::makeString(text ? std::string(text.get()) : std::string());
        break;
    }
    case PLIST_ARRAY: {
        value.kind = PlistValue::Kind::Array;
        const uint32_t count = plist_array_get_size(node);
        value.array.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            value.array.push_back(fromNode(plist_array_get_item(node, i)));
        }
        break;
    }
    case PLIST_DICT: {
        value.kind = PlistValue::Kind::Dictionary;
        plist_dict_iter rawIter = nullptr;
        plist_dict_new_iter(node, &rawIter);
        // The iterator and each key are allocated for the caller, so both need an owner; the items
        // are only borrowed from the dictionary.
        const MallocIterator iter(rawIter);
        for (;;) {
            char *rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter.get(), &rawKey, &item);
            const MallocString key(rawKey);
            // The end of the dictionary shows as a null item, not as a null key.
            if (item == nullptr) {
                break;
            }
            value.dictionary.push_back({key ? std::string(key.get()) : std::string(), fromNode(item)});
        }
        break;
    }
    default:
        break;
    }
    return value;
}

// Builds the libplist tree; null when a value cannot be written.
PlistHandle toNode(const PlistValue &value)
{
    switch (value.kind) {
    case PlistValue::Kind::Boolean:
        return PlistHandle(plist_new_bool(value.boolean ? 1 : 0));
    case PlistValue::Kind::String:
        return PlistHandle(plist_new_string(value.string.c_str()));
    case PlistValue::Kind::Array: {
        PlistHandle array(plist_new_array());
        for (const PlistValue &item : value.array) {
            PlistHandle child = toNode(item);
            if (!child) {
                // One value that cannot be written makes the whole conversion fail, so no list is
                // written with an item silently dropped. The partly built array is freed by its
                // handle.
                return nullptr;
            }
            plist_array_append_item(array.get(), child.release()); // the array owns it now
        }
        return array;
    }
    case PlistValue::Kind::Dictionary: {
        PlistHandle dict(plist_new_dict());
        for (const PlistEntry &entry : value.dictionary) {
            PlistHandle child = toNode(entry.value);
            if (!child) {
                return nullptr;
            }
            // The dictionary takes over the child, so the handle must let go of it or the node
            // would be freed twice; the key is copied.
            plist_dict_set_item(dict.get(), entry.key.c_str(), child.release());
        }
        return dict;
    }
    case PlistValue::Kind::Other:
        break;
    }
    return nullptr;
}

// Looks through nested values and dictionary keys as well: a key of "a", NUL, "b" would otherwise
// be written as "a".
bool hasEmbeddedNul(const PlistValue &value)
{
    if (value.string.find('\0') != std::string::npos) {
        return true;
    }
    return std::ranges::any_of(value.array, hasEmbeddedNul) ||
           std::ranges::any_of(value.dictionary, [](const PlistEntry &entry) {
               return entry.key.find('\0') != std::string::npos || hasEmbeddedNul(entry.value);
           });
}

} // namespace

// This and the next three set kind together with the one field that belongs to it; the other
// fields keep their defaults.
PlistValue PlistValue::makeBoolean(bool value)
{
    PlistValue result;
    result.kind = Kind::Boolean;
    result.boolean = value;
    return result;
}

PlistValue PlistValue::makeString(std::string value)
{
    PlistValue result;
    result.kind = Kind::String;
    result.string = std::move(value);
    return result;
}

PlistValue PlistValue::makeArray(std::vector<PlistValue> items)
{
    PlistValue result;
    result.kind = Kind::Array;
    result.array = std::move(items);
    return result;
}

PlistValue PlistValue::makeDictionary(std::vector<PlistEntry> entries)
{
    PlistValue result;
    result.kind = Kind::Dictionary;
    result.dictionary = std::move(entries);
    return result;
}

// Goes through the entries in order, so the first of several equal keys wins. The pointer leads
// into this value and is valid only while its dictionary is unchanged; a value without entries
// gives null.
const PlistValue *PlistValue::find(std::string_view key) const
{
    for (const PlistEntry &entry : dictionary) {
        if (entry.key == key) {
            return &entry.value;
        }
    }
    return nullptr;
}

std::optional<PlistValue> parsePropertyList(const QByteArray &data)
{
    // libplist takes 32-bit lengths, so larger input is refused here before the cast below could
    // cut its size.
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    // Only the two encodings launchd reads: newer libplist also takes JSON and OpenStep text, in which almost
    // any text (a stray file, a half-written one) parses as a string.
    plist_t raw = nullptr;
    const auto length = static_cast<uint32_t>(data.size());
    switch (encodingOf(data)) {
    case Encoding::binary:
        plist_from_bin(data.constData(), length, &raw);
        break;
    case Encoding::xml: {
        // libplist 2.2 takes a byte order mark for text before the declaration.
        const qsizetype skip = data.startsWith(kUtf8ByteOrderMark) ? 3 : 0;
        plist_from_xml(data.constData() + skip, length - static_cast<uint32_t>(skip), &raw);
        break;
    }
    case Encoding::other:
        return std::nullopt;
    }
    const PlistHandle root(raw);
    // raw is still null when the parser rejected the data. The root may be of any type; callers
    // that need a dictionary must check kind.
    if (!root) {
        return std::nullopt;
    }
    return fromNode(root.get());
}

std::optional<QByteArray> xmlPropertyList(const PlistValue &root)
{
    // libplist takes C strings: a NUL inside a value would silently cut it short.
    if (hasEmbeddedNul(root)) {
        return std::nullopt;
    }
    const PlistHandle node = toNode(root);
    if (!node) {
        return std::nullopt;
    }
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &xml, &length);
    if (xml == nullptr) {
        return std::nullopt;
    }
    // The bytes are copied with their explicit length before the library's buffer is released,
    // which needs libplist's own function; the build setting chooses which one.
    QByteArray out(xml, static_cast<qsizetype>(length));
#if BRISVEL_PLIST_HAS_MEM_FREE
    plist_mem_free(xml);
#else
    plist_to_xml_free(xml);
#endif
    return out;
}
