/*
 * Fixes the byte layout of the stream helpers by comparing written bytes with hex text and then
 * reading them back. The plain helpers work on a TMemoryStream directly. Wrapping it in
 * TWriteStream or TReadStream adds a string table, so a repeated string is written as an index
 * into the strings met so far. The reader rebuilds that table as it goes, so strings must be read
 * in the order they were written. Damaged lengths, prefixes and indexes must end in exceptions.
 */
#include "StreamUtils.h"

#include <gtest/gtest.h>

namespace {

QByteArray bytesOf(TMemoryStream& ms) { return ms.ToBytes(); }

// Expected bytes are given as adjacent literals, one per field, which the compiler joins before
// they are decoded.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

} // namespace

TEST(StreamPrimitives, FixedWidthValuesAreLittleEndian)
{
    TMemoryStream ms;
    WriteStreamInteger(ms, -2);
    WriteStreamCardinal(ms, 0x01020304u);
    WriteStreamWord(ms, 0xBEEF);
    WriteStreamDouble(ms, 1.0);
    WriteStreamBoolean(ms, true);
    WriteStreamByte(ms, 0x7F);
    // The low byte comes first: -2 is feffffff, and 1.0 ends in f03f because its sign and exponent
    // sit in the last bytes.
    EXPECT_EQ(bytesOf(ms), hex("feffffff" "04030201" "efbe" "000000000000f03f" "01" "7f"));

    // Reading continues from the stream's position, so it is rewound first. After the six values
    // it stands at the end, and one more byte raises.
    ms.SetPosition(0);
    EXPECT_EQ(ReadStreamInteger(ms), -2);
    EXPECT_EQ(ReadStreamCardinal(ms), 0x01020304u);
    EXPECT_EQ(ReadStreamWord(ms), 0xBEEF);
    EXPECT_EQ(ReadStreamDouble(ms), 1.0);
    EXPECT_TRUE(ReadStreamBoolean(ms));
    EXPECT_EQ(ReadStreamByte(ms), 0x7F);
    EXPECT_THROW(ReadStreamByte(ms), EReadError);
}

TEST(StreamPrimitives, BooleanIsAnyNonZeroByteAndSingleReads)
{
    TMemoryStream ms;
    // The byte 02 must count as true, so a reader may not compare with 1. 0000803f is 1.0 as a
    // four-byte float.
    ms.LoadFromBytes(hex("02" "0000803f"));
    EXPECT_TRUE(ReadStreamBoolean(ms));
    float f;
    ReadStreamSingle(ms, f);
    EXPECT_EQ(f, 1.0f);
}

TEST(StreamStrings, PlainFormBytes)
{
    // A string is a 16-bit byte count, the bytes, and a NUL that is not counted; an empty string
    // is the zero count alone. The count is in encoded bytes, so one Chinese character, d2bb in
    // GBK, gives 0200.
    struct Case {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QString(), hex("0000")},
        {QStringLiteral("A"), hex("0100" "41" "00")},
        {QStringLiteral("一"), hex("0200" "d2bb" "00")},
    };
    for (const Case& c : cases) {
        TMemoryStream ms;
        WriteStreamString(ms, c.text);
        EXPECT_EQ(bytesOf(ms), c.bytes) << c.text.toStdString();
        ms.SetPosition(0);
        EXPECT_EQ(ReadStreamString(ms), c.text);
        // Ending exactly at Size shows that the NUL was consumed too; otherwise the next value
        // would be read one byte early.
        EXPECT_EQ(ms.Position(), ms.Size());
    }
}

TEST(StreamStrings, LongFormStartsAt65520Bytes)
{
    // 65519 is the last length that fits the short form, as efff. From 65520 on, the prefix is
    // ffff and a 32-bit length follows, which makes 2 + 4 + 1 = 7 extra bytes instead of 2 + 1 =
    // 3.
    for (int len : {65519, 65520, 70000}) {
        const QByteArray body(len, 'q');
        TMemoryStream ms;
        WriteStreamRawAnsiString(ms, body);
        const QByteArray b = bytesOf(ms);
        if (len < 65520) {
            ASSERT_EQ(b.size(), len + 3);
            EXPECT_EQ(b.left(2), hex("efff"));
        } else {
            ASSERT_EQ(b.size(), len + 7);
            EXPECT_EQ(b.left(2), hex("ffff"));
            int32_t l;
            std::memcpy(&l, b.constData() + 2, 4);
            EXPECT_EQ(l, len);
        }
        EXPECT_EQ(b.back(), '\0');
        ms.SetPosition(0);
        QByteArray back;
        ReadStreamRawAnsiString(ms, back);
        EXPECT_EQ(back, body);

        // The same through the string table.
        TMemoryStream ts;
        {
            // A first occurrence has the same form with a string table as without one, so the
            // bytes must be equal.
            TWriteStream w(ts);
            WriteStreamString(w, QString::fromLatin1(body));
        }
        EXPECT_EQ(bytesOf(ts), b);
        ts.SetPosition(0);
        TReadStream r(ts);
        EXPECT_EQ(ReadStreamString(r), QString::fromLatin1(body));
    }
}

TEST(StreamStrings, InvalidPrefixesFail)
{
    // These values lie above the longest short length. feff marks a back reference, which means
    // nothing to a reader without a table.
    for (const char* prefix : {"f0ff", "fdff", "feff"}) {
        TMemoryStream ms;
        ms.LoadFromBytes(hex(prefix) + QByteArray(8, 'a'));
        try {
            ReadStreamString(ms);
            FAIL() << prefix;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("读字符串错."));
        }
    }
    TMemoryStream ts;
    // The table reader refuses f0ff as well, but with its own message.
    ts.LoadFromBytes(hex("f0ff") + QByteArray(8, 'a'));
    TReadStream r(ts);
    try {
        ReadStreamString(r);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("读字符串流错."));
    }
}

TEST(StreamStrings, TruncatedOrHostileLengthsRaiseBeforeAllocating)
{
    // A claimed 2 GiB string, a claimed huge array and a cut body all end in the read error.
    const QByteArray hostile[] = {hex("ffff" "ffffff7f") + "abc", hex("ffff" "00000080"), hex("0500" "6162")};
    // In turn: a length of 2147483647 with three bytes behind it, a negative length, and five
    // promised bytes of which two are there.
    for (const QByteArray& h : hostile) {
        TMemoryStream ms;
        ms.LoadFromBytes(h);
        QByteArray out;
        EXPECT_ANY_THROW(ReadStreamRawAnsiString(ms, out));
    }
    TMemoryStream arr;
    arr.LoadFromBytes(hex("ffffff7f" "01000000"));
    TIntArray ia;
    EXPECT_THROW(ReadStreamIntArray(arr, ia), EReadError);
    // A failed read must leave the array empty, not sized to the claimed count.
    EXPECT_TRUE(ia.empty());
    TMemoryStream neg;
    // A count of -1 is an error too; it may not pass as an empty array.
    neg.LoadFromBytes(hex("ffffffff"));
    TDoubleArray da;
    EXPECT_THROW(ReadStreamDoubleArray(neg, da), EReadError);
    TMemoryStream lines;
    lines.LoadFromBytes(hex("00000010"));
    QStringList sl;
    EXPECT_THROW(ReadStreamStrings(lines, sl), EReadError);
}

TEST(StreamStrings, ListsAndArrays)
{
    TMemoryStream ms;
    WriteStreamStrings(ms, {QStringLiteral("a"), QString(), QStringLiteral("一")});
    WriteStreamIntArray(ms, {10, -2, 7});
    WriteStreamDoubleArray(ms, {0.5});
    // Lists and arrays open with a 32-bit count. List items use the plain string form, so the
    // empty middle item is just 0000.
    EXPECT_EQ(bytesOf(ms), hex("03000000" "01006100" "0000" "0200d2bb00" "03000000" "0a000000" "feffffff" "07000000"
                               "01000000" "000000000000e03f"));
    ms.SetPosition(0);
    QStringList sl{QStringLiteral("old")};
    ReadStreamStrings(ms, sl);
    EXPECT_EQ(sl, (QStringList{QStringLiteral("a"), QString(), QStringLiteral("一")}));
    TIntArray ia;
    ReadStreamIntArray(ms, ia);
    EXPECT_EQ(ia, (TIntArray{10, -2, 7}));
    TDoubleArray da;
    ReadStreamDoubleArray(ms, da);
    EXPECT_EQ(da, (TDoubleArray{0.5}));
}

TEST(StringTable, RepeatsBecomeBackReferences)
{
    TMemoryStream ms;
    {
        TWriteStream w(ms);
        for (const char* t : {"A", "B", "", "A", "B"})
            WriteStreamString(w, QString::fromLatin1(t));
    }
    // A and B are entries 0 and 1, and each repeat becomes feff plus a 32-bit index. The empty
    // string stays 0000, which is shorter than a reference.
    EXPECT_EQ(bytesOf(ms), hex("01004100" "01004200" "0000" "feff00000000" "feff01000000"));
    ms.SetPosition(0);
    TReadStream r(ms);
    QStringList got;
    for (int i = 0; i < 5; ++i)
        got << ReadStreamString(r);
    EXPECT_EQ(got, (QStringList{"A", "B", "", "A", "B"}));
}

TEST(StringTable, RewindStartsAFreshTableAndPositionIsRelative)
{
    TMemoryStream ms;
    // The 100 bytes in front show that the wrapper counts from where it was created: its position
    // 4 is byte 104 of the memory stream.
    ms.WriteBuffer(QByteArray(100, 'z').constData(), 100);
    TWriteStream w(ms);
    EXPECT_EQ(w.Position(), 0);
    WriteStreamString(w, QStringLiteral("A"));
    EXPECT_EQ(w.Position(), 4);
    EXPECT_EQ(w.Seek(0, soBeginning), 0);
    EXPECT_EQ(ms.Position(), 100);
    // The rewind must have emptied the table, or this A would refer to a string that is about to
    // be overwritten.
    WriteStreamString(w, QStringLiteral("A"));
    EXPECT_EQ(ms.ToBytes().mid(100, 4), hex("01004100"));
    WriteStreamString(w, QStringLiteral("A"));
    EXPECT_EQ(ms.ToBytes().mid(104), hex("feff00000000"));
}

TEST(StringTable, UnsupportedOperationsAndUnknownIndex)
{
    TMemoryStream ms;
    TWriteStream w(ms);
    char c;
    // Runs f and returns its exception message, or a null string if nothing was thrown, which then
    // fails the comparison.
    auto msgOf = [](auto&& f) {
        try {
            f();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(msgOf([&] { w.Read(&c, 1); }), QStringLiteral("不支持Read操作."));
    // A jump into the middle would leave the table out of step with the bytes, so only the rewind
    // is tested as allowed.
    EXPECT_EQ(msgOf([&] { w.Seek(5, soBeginning); }), QStringLiteral("不支持的操作."));
    EXPECT_EQ(msgOf([&] { w.Size(); }), QStringLiteral("不支持的操作."));
    TReadStream r(ms);
    EXPECT_EQ(msgOf([&] { r.Write(&c, 1); }), QStringLiteral("不支持Write操作."));
    EXPECT_EQ(msgOf([&] { r.Seek(0, soEnd); }), QStringLiteral("不支持的操作."));

    TMemoryStream bad;
    // Index 7 points into a table that is still empty.
    bad.LoadFromBytes(hex("feff07000000"));
    TReadStream rb(bad);
    EXPECT_THROW(ReadStreamString(rb), EKeyNotFound);
}

TEST(StringTable, AnsiStringsGoThroughTheTextTable)
{
    TMemoryStream ms;
    {
        TWriteStream w(ms);
        // These two bytes are the GBK form of the text written next, so both calls must share
        // entry 0.
        WriteStreamAnsiString(w, QByteArray("\xD2\xBB"));
        WriteStreamString(w, QStringLiteral("一"));
    }
    EXPECT_EQ(bytesOf(ms), hex("0200d2bb00" "feff00000000"));
    ms.SetPosition(0);
    TReadStream r(ms);
    QByteArray a;
    ReadStreamAnsiString(r, a);
    EXPECT_EQ(a, QByteArray("\xD2\xBB"));
    ReadStreamAnsiString(r, a);
    EXPECT_EQ(a, QByteArray("\xD2\xBB"));
}
