// Property lists as plain values, read and written through libplist. Only the kinds the app inspects are
// told apart (boolean, string, array, dictionary); every other kind reads as Other and cannot be written.
#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PlistEntry;

struct PlistValue {
    enum class Kind { Boolean, String, Array, Dictionary, Other };

    Kind kind = Kind::Other;
    bool boolean = false;
    std::string string;
    std::vector<PlistValue> array;
    std::vector<PlistEntry> dictionary; // one entry per key

    [[nodiscard]] static PlistValue makeBoolean(bool value);
    [[nodiscard]] static PlistValue makeString(std::string value);
    [[nodiscard]] static PlistValue makeArray(std::vector<PlistValue> items);
    [[nodiscard]] static PlistValue makeDictionary(std::vector<PlistEntry> entries);

    // The value of a dictionary entry, or null when absent (or when this is not a dictionary).
    [[nodiscard]] const PlistValue *find(std::string_view key) const;
};

struct PlistEntry {
    std::string key;
    PlistValue value;
};

// Parses any encoding libplist accepts (XML, binary). None when the data is not a property list: libplist
// gives no reason.
[[nodiscard]] std::optional<PlistValue> parsePropertyList(const QByteArray &data);

// The XML form (version 1.0) of a value made of booleans, strings, arrays and dictionaries; none when the
// value holds a kind that cannot be written.
[[nodiscard]] std::optional<QByteArray> xmlPropertyList(const PlistValue &root);
