/*
 * Pins down the exact bytes a JSON value becomes, and the values for which the writer gives no
 * text at all. One test compares whole outputs and reads one back through Qt's own parser; the
 * other feeds it input that JSON or UTF-8 cannot carry faithfully.
 */
#include "Platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace tarvo;

TEST(JsonWriter, CompactSortedEscapedAndExact)
{
    // Keys are given out of order so that sorting shows. 9007199254740993 is 2^53 + 1, which a
    // double would round to ...992.
    const JsonObject object{
        {QStringLiteral("to_path"), QStringLiteral("/a/b\u00e9\"\\\n\x01")},
        {QStringLiteral("big"), std::int64_t(9007199254740993)},
        {QStringLiteral("biggest"), std::uint64_t(18446744073709551615u)},
        {QStringLiteral("moves"), JsonArray{JsonObject{}, true, nullptr, 0.5, -3}},
        {QStringLiteral("asset_id"), QStringLiteral("x")},
    };
    const auto text = JsonWriter::write(object);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QByteArray("{\"asset_id\":\"x\",\"big\":9007199254740993,\"biggest\":"
                                "18446744073709551615,\"moves\":[{},true,null,0.5,-3],"
                                "\"to_path\":\"\\/a\\/b\xc3\xa9\\\"\\\\\\n\\u0001\"}"));
    // Any reader takes "\/" back as "/".
    EXPECT_EQ(QJsonDocument::fromJson(*text).object().value(QStringLiteral("to_path")).toString(),
              QStringLiteral("/a/b\u00e9\"\\\n\x01"));
    EXPECT_EQ(*JsonWriter::write(JsonObject{{QStringLiteral("state"), QStringLiteral("closed")}}),
              QByteArray("{\"state\":\"closed\"}"));
}

TEST(JsonWriter, RefusesWhatHasNoExactText)
{
    // Half a surrogate pair has no UTF-8 form, as a value or as a key.
    EXPECT_FALSE(JsonWriter::write(QString(QChar(0xDC00))));
    EXPECT_FALSE(JsonWriter::write(JsonObject{{QString(QChar(0xD800)), 1}}));
    EXPECT_FALSE(JsonWriter::write(std::nan("")));
    EXPECT_FALSE(JsonWriter::write(JsonObject{{QStringLiteral("a"), 1}, {QStringLiteral("a"), 2}}));
    EXPECT_EQ(*JsonWriter::write(QString::fromUtf8("\xF0\x9F\x98\x80")), QByteArray("\"\xF0\x9F\x98\x80\""));
}
