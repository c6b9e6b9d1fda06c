/*
 * Checks the reading and writing of binary form streams against bytes assembled by hand.
 * SampleForm builds a complete form out of length-prefixed names and hex values. One test parses
 * it, compares the values and writes it back; another cuts it at every length and adds malformed
 * streams, each of which must raise an Exception. The ten-byte reals used in such streams are
 * tested separately in both directions.
 */
#include "CodePage.h"
#include "DfmStream.h"

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

// One length byte followed by the characters, so "Left" becomes 04 4C 65 66 74. The text can have
// at most 255 bytes.
QByteArray Short(const char* s) { return QByteArray(1, static_cast<char>(qstrlen(s))) + s; }

// A form as the platform writes it: every kind of tag once.
QByteArray SampleForm()
{
    // After the signature come the class name and the object name. Each property is then a name, a
    // tag byte and a value whose layout depends on the tag.
    QByteArray b("TPF0");
    b += Short("TForm1") + Short("Form1");
    // The integer tags 02, 03, 04 and 13 take one, two, four and eight bytes, lowest byte first:
    // 0A is 10, and 90 01 is 0x0190, or 400.
    b += Short("Left") + Hex("02 0A");
    b += Short("Width") + Hex("03 90 01");
    b += Short("Tag") + Hex("04 A0 86 01 00");
    b += Short("Big") + Hex("13 00 00 00 00 01 00 00 00");
    b += Short("Caption") + Hex("06") + Short("Hi");
    // The length of a wide string counts characters, so 2 covers four bytes. In the ANSI string
    // below it counts bytes, so 2 covers a single character.
    b += Short("Hint") + Hex("12 02 00 00 00 00 4E 8C 4E");  // 一二 as a wide string
    b += Short("Ansi") + Hex("0C 02 00 00 00 D2 BB");        // 一 in the ANSI code page
    // A set has no count; the empty name, a single 00, ends it.
    b += Short("Font.Style") + Hex("0B") + Short("fsBold") + Short("fsItalic") + Hex("00");
    b += Short("Ratio") + Hex("05 00 00 00 00 00 00 00 C0 FF 3F");
    b += Short("Visible") + Hex("08");
    b += Short("Enabled") + Hex("09");
    b += Short("Align") + Hex("07") + Short("alTop");
    b += Short("Lines.Strings") + Hex("01 06") + Short("a") + Hex("06") + Short("b") + Hex("00");
    // The first item has an order number, 02 00, in front of the 01 that opens it; the second
    // starts with 01 directly. Each item's properties end with 00, and one more 00 closes the
    // collection.
    b += Short("Columns") + Hex("0E 02 00 01") + Short("Width") + Hex("02 05 00") + Hex("01") + Short("Width") + Hex("02 06 00 00");
    b += Short("Glyph.Data") + Hex("0A 03 00 00 00 01 02 03");
    b += Short("OnClick") + Hex("0D");
    b += Hex("00");  // end of the form's properties
    // The low bits of F2 are the flags, here saying that a position follows; 02 01 is that
    // position, 1. The two zeros after the name end the child's properties and its own children.
    b += Hex("F2 02 01") + Short("TButton") + Short("B1") + Hex("00 00");  // a child with its position
    b += Hex("00");  // end of children
    return b;
}

} // namespace

TEST(DfmStream, ReadsEveryTagAndWritesTheSameBytes)
{
    const QByteArray bytes = SampleForm();
    TBytesReadStream in(bytes);
    const TDfmObject o = ReadComponentStream(in);
    EXPECT_EQ(in.Remaining(), 0);
    EXPECT_EQ(o.ClassName, QStringLiteral("TForm1"));
    EXPECT_EQ(o.Name, QStringLiteral("Form1"));
    // Looked up in lower case on purpose: property names match regardless of case.
    EXPECT_EQ(o.Prop(QStringLiteral("left"))->Int, 10);
    EXPECT_EQ(o.Prop(QStringLiteral("Width"))->Int, 400);
    EXPECT_EQ(o.Prop(QStringLiteral("Tag"))->Int, 100000);
    EXPECT_EQ(o.Prop(QStringLiteral("Big"))->Int, int64_t(1) << 32);
    EXPECT_EQ(o.Prop(QStringLiteral("Caption"))->Text, QStringLiteral("Hi"));
    EXPECT_EQ(o.Prop(QStringLiteral("Hint"))->Text, QStringLiteral("一二"));
    EXPECT_EQ(o.Prop(QStringLiteral("Ansi"))->Text, QStringLiteral("一"));
    EXPECT_EQ(o.Prop(QStringLiteral("Font.Style"))->Set, QStringList({QStringLiteral("fsBold"), QStringLiteral("fsItalic")}));
    EXPECT_EQ(o.Prop(QStringLiteral("Ratio"))->Real, 1.5);
    EXPECT_FALSE(o.Prop(QStringLiteral("Visible"))->ToBool());
    EXPECT_TRUE(o.Prop(QStringLiteral("Enabled"))->ToBool());
    EXPECT_EQ(o.Prop(QStringLiteral("Align"))->Text, QStringLiteral("alTop"));
    EXPECT_EQ(o.Prop(QStringLiteral("Lines.Strings"))->ToStrings(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    const auto& items = o.Prop(QStringLiteral("Columns"))->Items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].HasOrder);
    EXPECT_EQ(items[0].Props[0].Value.Int, 5);
    EXPECT_FALSE(items[1].HasOrder);
    EXPECT_EQ(items[1].Props[0].Value.Int, 6);
    EXPECT_EQ(o.Prop(QStringLiteral("Glyph.Data"))->Binary, Hex("01 02 03"));
    EXPECT_EQ(o.Prop(QStringLiteral("OnClick"))->Type, vaNil);
    ASSERT_EQ(o.Children.size(), 1u);
    EXPECT_EQ(o.Children[0].Flags, ffChildPos);
    EXPECT_EQ(o.Children[0].ChildPos, 1);
    EXPECT_EQ(o.Children[0].Name, QStringLiteral("B1"));

    // Identical output requires each value to keep the tag it was read with, such as wide or ANSI
    // for a text, and each item to remember whether it had an order number.
    TMemoryStream out;
    WriteComponentStream(out, o);
    EXPECT_EQ(out.ToBytes().toHex(' '), bytes.toHex(' '));
}

TEST(DfmStream, ExtendedReals)
{
    // Lowest byte first: a 64-bit mantissa with an explicit leading one, then the exponent plus
    // 0x3FFF with the sign in the top bit. 1024 is 2 to the 10th, so its exponent is 0x4009,
    // stored as 09 40. The 0.1 row ends in zero bits because a double has only 53 bits to give.
    const struct {
        double Value;
        const char* Bytes;
    } cases[] = {
        {0.0, "00 00 00 00 00 00 00 00 00 00"},  {1.0, "00 00 00 00 00 00 00 80 FF 3F"},
        {1.5, "00 00 00 00 00 00 00 C0 FF 3F"},  {-2.0, "00 00 00 00 00 00 00 80 00 C0"},
        {0.1, "00 D0 CC CC CC CC CC CC FB 3F"},  {1024.0, "00 00 00 00 00 00 00 80 09 40"},
        {0.25, "00 00 00 00 00 00 00 80 FD 3F"},
    };
    for (const auto& c : cases) {
        uint8_t b[10];
        DoubleToExtended(c.Value, b);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b), 10).toHex(' '), Hex(c.Bytes).toHex(' ')) << c.Value;
        EXPECT_EQ(ExtendedToDouble(reinterpret_cast<const uint8_t*>(Hex(c.Bytes).constData())), c.Value);
    }
    // The extended value nearest 0.1 (more bits than a double) reads as the double nearest it.
    EXPECT_EQ(ExtendedToDouble(reinterpret_cast<const uint8_t*>(Hex("CD CC CC CC CC CC CC CC FB 3F").constData())), 0.1);
}

TEST(DfmStream, DamagedStreamsRaise)
{
    const QByteArray bytes = SampleForm();
    // Cut anywhere: an error, never a crash or a half object taken as whole.
    for (int n = 0; n < bytes.size(); ++n) {
        TBytesReadStream in(bytes.left(n));
        EXPECT_THROW(ReadComponentStream(in), Exception) << n;
    }
    // Stops right after a property name, so the first byte added below is read as its tag.
    const QByteArray head = QByteArray("TPF0") + Short("TForm") + Short("F") + Short("P");
    // The lengths are stored lowest byte first: FF FF FF 7F is 0x7FFFFFFF, and 00 00 00 80 is
    // negative as a signed number. In the run of 01 bytes each one opens another list inside the
    // last. The first entry has a wrong signature, and the final one an empty class name.
    const QByteArray hostile[] = {
        QByteArray("TPF1") + Short("TForm") + Short("F") + Hex("00 00"),
        head + Hex("0C FF FF FF 7F"),        // a long text of 2 GB
        head + Hex("12 FF FF FF 3F 41 00"),  // a wide text of 2 GB
        head + Hex("0A 00 00 00 80"),        // a negative length
        head + Hex("16"),                    // an unknown tag
        head + QByteArray(100, '\x01'),      // lists nested too deep
        QByteArray("TPF0") + Short("") + Hex("00 00"),
    };
    for (const QByteArray& h : hostile) {
        TBytesReadStream in(h);
        EXPECT_THROW(ReadComponentStream(in), Exception) << h.toHex(' ').toStdString();
    }
}
