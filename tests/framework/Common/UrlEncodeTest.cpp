/*
 * Checks by table that UrlEncodeUtf8 keeps unreserved characters, escapes other UTF-8 bytes as
 * %XX, and writes a space as + or %20.
 */
#include "UrlEncode.h"

#include <gtest/gtest.h>

TEST(UrlEncodeUtf8, KeptBytesSpacesAndEscapes)
{
    struct TCase {
        const char* in;
        bool plus;
        const char* out;
    } cases[] = {
        {"AZaz09-._~", true, "AZaz09-._~"},
        {"a b", true, "a+b"},
        {"a b", false, "a%20b"},
        {"+&=/?%", true, "%2B%26%3D%2F%3F%25"},
        {"单价", true, "%E5%8D%95%E4%BB%B7"},
        {"\"<>", false, "%22%3C%3E"},
        {"", true, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(UrlEncodeUtf8(QString::fromUtf8(c.in), c.plus), QByteArray(c.out)) << c.in;
    // Control characters are escaped too, with two digits: 0x01 gives %01.
    EXPECT_EQ(UrlEncodeUtf8(QString(QChar(0x7F)) + QChar(0x1), true), QByteArray("%7F%01"));
}
