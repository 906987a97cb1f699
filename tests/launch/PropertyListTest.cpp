/*
 * Checks the conversion between PlistValue trees and property list data in both directions. A tree
 * is written as XML and parsed back, and a binary list built directly with libplist is parsed.
 * Input that is no property list, and values that cannot be written, must give an empty optional
 * instead of a partial result.
 */
#include "PropertyList.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The path has a non-ASCII letter and the characters & < >, so the round trip covers UTF-8 and XML
// escaping.
PlistValue agentLike()
{
    return PlistValue::makeDictionary({
        {"Label", PlistValue::makeString("com.example.job")},
        {"ProgramArguments", PlistValue::makeArray({PlistValue::makeString("/usr/bin/täst & <x>")})},
        {"RunAtLoad", PlistValue::makeBoolean(true)},
    });
}

} // namespace

TEST(PropertyList, WritesXmlVersion1AndReadsItBack)
{
    const std::optional<QByteArray> xml = xmlPropertyList(agentLike());
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(xml->contains("<plist version=\"1.0\">"));
    EXPECT_TRUE(xml->contains("<string>/usr/bin/täst &amp; &lt;x&gt;</string>"));

    const std::optional<PlistValue> back = parsePropertyList(*xml);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->kind, PlistValue::Kind::Dictionary);
    ASSERT_EQ(back->dictionary.size(), 3U);
    EXPECT_EQ(back->find("Label")->string, "com.example.job");
    ASSERT_EQ(back->find("ProgramArguments")->array.size(), 1U);
    EXPECT_EQ(back->find("ProgramArguments")->array[0].string, "/usr/bin/täst & <x>");
    EXPECT_TRUE(back->find("RunAtLoad")->boolean);
    EXPECT_EQ(back->find("KeepAlive"), nullptr);
}

TEST(PropertyList, ReadsTheBinaryEncoding)
{
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the new nodes, so plist_free(dict) releases them too.
    plist_dict_set_item(dict, "RunAtLoad", plist_new_bool(0));
    plist_dict_set_item(dict, "Count", plist_new_uint(7));
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    // QByteArray copies the buffer, which can therefore be freed before parsing.
    const QByteArray data(bin, static_cast<qsizetype>(length));
    std::free(bin);

    const std::optional<PlistValue> value = parsePropertyList(data);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->dictionary.size(), 2U);
    EXPECT_EQ(value->find("RunAtLoad")->kind, PlistValue::Kind::Boolean);
    EXPECT_FALSE(value->find("RunAtLoad")->boolean);
    // An integer does not make parsing fail; it is kept under its key as Other.
    EXPECT_EQ(value->find("Count")->kind, PlistValue::Kind::Other);
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList)
{
    // The binary inputs give their length, because a constructor without one stops at the first
    // zero byte and would turn the ten zero bytes into an empty array.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("plain text, not a property list"),
        QByteArray("plain"),
        QByteArray("{ Label = com.example.job; RunAtLoad = YES; }"),      // OpenStep text
        QByteArray(R"({"Label": "com.example.job", "RunAtLoad": true})"), // JSON
        QByteArray("<html><body>not ours</body></html>"),
        QByteArray(R"(<?xml version="1.0"?><plist version="1.0"><dict><key>A</key>)"),
        QByteArray("bplist00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 18),
        QByteArray("\0\0\0\0\0\0\0\0\0\0", 10),
    };
    for (const QByteArray &data : cases) {
        EXPECT_FALSE(parsePropertyList(data)) << data.toHex().toStdString();
    }
}

TEST(PropertyList, ReadsXmlAfterAByteOrderMarkAndWhiteSpace)
{
    const QByteArray body = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Label</key><string>com.example.job</string></dict></plist>)";
    for (const QByteArray &prefix : {QByteArray(), QByteArray("\xEF\xBB\xBF"), QByteArray("\n  \t")}) {
        const std::optional<PlistValue> value = parsePropertyList(prefix + body);
        ASSERT_TRUE(value) << prefix.toHex().toStdString();
        EXPECT_EQ(value->find("Label")->string, "com.example.job");
    }
}

TEST(PropertyList, RefusesToWriteWhatItCannotWriteFaithfully)
{
    EXPECT_FALSE(xmlPropertyList(PlistValue{}));
    // The length 3 keeps the NUL in the string; XML has no way to write that character.
    EXPECT_FALSE(xmlPropertyList(PlistValue::makeString(std::string("a\0b", 3))));
    // One unwritable element makes the whole array fail and is not silently left out.
    EXPECT_FALSE(xmlPropertyList(PlistValue::makeArray({PlistValue{}})));
}
