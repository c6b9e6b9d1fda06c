/*
 * Pins down how TSysCondition gets its defaults and how its nine values travel through binary, XML
 * and AssignFrom. InitialCondition fills the defaults when given null and copies when given
 * another condition. The binary and XML layouts are compared literally, so reordering or renaming
 * a field breaks these tests. Changed values are used beside the defaults to show that a value
 * really came from the stream or the text.
 */
#include "SysCondition.h"

#include "Classes.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

namespace {

QByteArray Save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

TEST(SysCondition, DefaultsKeepTheIdAndSetTheNineValues)
{
    TSysCondition c;
    EXPECT_EQ(c.PipeCrossLookSize, 0);  // a new packet starts at zero
    c.SetID(42);
    c.InitialCondition(nullptr);
    EXPECT_EQ(c.ID(), 42);
    // Listed in the same order as got below, as the two arrays are paired by index.
    const double expect[9] = {55, 2, 10, 35, 55, 3000, 1000, 10, 0.008};
    const double got[9] = {c.PipeCrossLookSize, c.SameDirectAngle, c.EndCheckLookSize, c.ConnectDotSize, c.MinPipeLenght,
                           c.MaxCrossLength,    c.MaxCrossLength2, c.OverCheckWidth,   c.OverCheckSlope};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(got[i], expect[i]) << i;

    TSysCondition d;
    d.InitialCondition(&c);
    EXPECT_EQ(d.MaxCrossLength2, 1000);
    EXPECT_EQ(d.ID(), 42);  // a copy through AssignFrom
}

TEST(SysCondition, BinaryIsTheBaseRecordAndNineDoubles)
{
    TSysCondition c;
    c.InitialCondition(nullptr);
    // EndCheckLookSize and OverCheckWidth both default to 10; another value here makes a swap of
    // the two visible in the bytes.
    c.EndCheckLookSize = 7.25;
    c.MaxCrossLength2 = 123;
    const QByteArray b = Save(c);
    // Version 1000, id 0, status 0, no GUID: 14 bytes, then 72.
    ASSERT_EQ(b.size(), 14 + 72);
    // The first four bytes are 1000 = 0x03e8 with the low byte first.
    EXPECT_EQ(b.left(14).toHex(), QByteArray("e80300000000000000000000" "0000"));
    EXPECT_EQ(b.mid(14).toHex(),
              QByteArray("0000000000804b40"    // 55
                         "0000000000000040"    // 2
                         "0000000000001d40"    // 7.25
                         "0000000000804140"    // 35
                         "0000000000804b40"    // 55
                         "000000000070a740"    // 3000
                         "0000000000c05e40"    // 123
                         "0000000000002440"    // 10
                         "fca9f1d24d62803f")); // 0.008
    TSysCondition r;
    TMemoryStream ms;
    ms.WriteBuffer(b.constData(), b.size());
    // Writing leaves the position at the end, after 86 bytes, so it must go back before reading.
    ms.SetPosition(0);
    r.LoadFromStream(ms);
    EXPECT_EQ(Save(r), b);
    EXPECT_EQ(r.EndCheckLookSize, 7.25);
    EXPECT_EQ(r.MaxCrossLength2, 123);
}

TEST(SysCondition, XmlAttributesNamedAsTheProperties)
{
    TSysCondition c;
    c.InitialCondition(nullptr);
    c.MaxCrossLength2 = 999.5;
    const QString xml = c.GetXMLText();
    for (const char* a : {"PipeCrossLookSize=\"55\"", "SameDirectAngle=\"2\"", "EndCheckLookSize=\"10\"",
                          "ConnectDotSize=\"35\"", "MinPipeLenght=\"55\"", "MaxCrossLength=\"3000\"",
                          "MaxCrossLength2=\"999.5\"", "OverCheckWidth=\"10\"", "OverCheckSlope=\"0.008\""})
        EXPECT_TRUE(xml.contains(QString::fromLatin1(a))) << a << "\n" << xml.toStdString();
    TSysCondition r;
    r.SetXMLText(xml);
    EXPECT_EQ(r.MaxCrossLength2, 999.5);
    EXPECT_EQ(r.OverCheckSlope, 0.008);
    // Encoding the decoded packet again gives the same text, so attribute order and number format
    // are stable.
    EXPECT_EQ(r.GetXMLText(), xml);

    // Cleared: no attribute written, and decoding gives zeros, not the defaults.
    c.Clear();
    const QString empty = c.GetXMLText();
    EXPECT_FALSE(empty.contains(QStringLiteral("MinPipeLenght"))) << empty.toStdString();
    // r still holds the values decoded above, so the zeros show that a missing attribute resets
    // its field and does not leave the old value.
    r.SetXMLText(empty);
    EXPECT_EQ(r.MinPipeLenght, 0);
    EXPECT_EQ(r.MaxCrossLength, 0);
}

TEST(SysCondition, AssignFromPlainPacketCopiesOnlyTheBase)
{
    TSysCondition c;
    c.InitialCondition(nullptr);
    TDataPacket p;
    p.SetID(9);
    // A plain packet has an ID but none of the nine values, so the ID becomes 9 while
    // ConnectDotSize keeps its default of 35.
    c.AssignFrom(&p);
    EXPECT_EQ(c.ID(), 9);
    EXPECT_EQ(c.ConnectDotSize, 35);
}

} // namespace

namespace {

TEST(SysCondition, XmlTextIsExact)
{
    TSysCondition c;
    c.InitialCondition(nullptr);
    c.SetID(3);
    // The nine values are attributes in a fixed order, the ID is a child element, and the text
    // ends in a carriage return and line feed.
    EXPECT_EQ(c.GetXMLText().toStdString(), std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?>"
                          "<QzDataPacket PipeCrossLookSize=\"55\" SameDirectAngle=\"2\" EndCheckLookSize=\"10\" "
                          "ConnectDotSize=\"35\" MinPipeLenght=\"55\" MaxCrossLength=\"3000\" "
                          "MaxCrossLength2=\"1000\" OverCheckWidth=\"10\" OverCheckSlope=\"0.008\">"
                          "<!--Define by Korvane--><ID>3</ID></QzDataPacket>\r\n"));
}

} // namespace
