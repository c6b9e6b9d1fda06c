/*
 * Pins down how TGrpCell is stored and what its basic operations do. Expected binary records are
 * built by hand with Bytes and compared with what SaveToStream writes; other records, including
 * older layouts, truncated data and bad point counts, go through LoadFromStream. The XML tests
 * cover the same fields, with their own rules for zero values and malformed points. FillAll and
 * FullBody describe one cell in two forms and must change together. The last tests cover bounds,
 * centres, status and the different copy operations.
 */
#include "GrpCell.h"

#include "Classes.h"
#include "DatapageEnv.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using APublic::TALine;
using APublic::TARect;

namespace {

// Builds an expected record by hand, little-endian.
struct Bytes {
    QByteArray b;
    Bytes& i32(int32_t v)
    {
        char x[4];
        qToLittleEndian(v, x);
        b.append(x, 4);
        return *this;
    }
    Bytes& u16(uint16_t v)
    {
        char x[2];
        qToLittleEndian(v, x);
        b.append(x, 2);
        return *this;
    }
    Bytes& u8(uint8_t v)
    {
        b.append(char(v));
        return *this;
    }
    Bytes& f64(double v)
    {
        char x[8];
        qToLittleEndian(v, x);
        b.append(x, 8);
        return *this;
    }
    // The 16-bit length doesn't count the closing zero byte, and an empty string is the length
    // alone. "N" thus takes the four bytes 01 00 4E 00.
    Bytes& str(const QByteArray& s)
    {
        u16(uint16_t(s.size()));
        if (!s.isEmpty())
            b.append(s).append('\0');
        return *this;
    }
};

QByteArray Save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

void Load(TDataPacket& p, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    // Reading has to begin at the first byte of the record.
    ms.SetPosition(0);
    p.LoadFromStream(ms);
}

// Everything after the base record and up to the reserved bytes.
Bytes FullBody()
{
    Bytes e;
    e.i32(7).i32(3).str("N").u8(3);
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
        e.f64(v);
    // The text and the default text share one string, joined by a carriage return. The byte 1
    // after it is the status gsSelect.
    e.i32(9).f64(0.5).i32(2).i32(0x0000FF).str("F").f64(2.5).str("T\rD").u8(1).u8(0).u8(0).u8(0);
    return e;
}

void FillAll(TGrpCell& c)
{
    c.SetGrpID(7);
    c.SetBlockNum(3);
    c.SetName("N");
    c.atype = 3;
    c.ax = 1, c.ay = 2, c.ax1 = 3, c.ay1 = 4, c.aval = 5, c.rval = 6;
    c.ival = 9;
    c.SetWidth(0.5);
    c.SetStyle(2);
    c.SetColor(0x0000FF);
    c.SetFontName("F");
    c.SetFontSize(2.5);
    c.SetText("T");
    c.SetDefaultText("D");
    c.SetStatus(gsSelect);
    // The list must be sized first, because SetPoints raises for an index outside it.
    c.SetPointCount(2);
    c.SetPoints(0, {1, 2});
    c.SetPoints(1, {3, 4});
}

// Switches the process-wide layout setting for one scope. The destructor sets it to false rather
// than to its earlier value, so guards can't be nested; it also runs when an assertion leaves the
// test early, which keeps later tests on the normal layout.
struct LegacyFlag {
    explicit LegacyFlag(bool v) { DatapageConfig().LegacyStreamLayout = v; }
    ~LegacyFlag() { DatapageConfig().LegacyStreamLayout = false; }
};

TEST(GrpCell, NewCellDefaultsAndDotSize)
{
    TGrpCell c;
    EXPECT_EQ(c.Color(), clWhite);
    EXPECT_GE(c.Version(), 210);
    EXPECT_EQ(c.atype, 0);
    EXPECT_EQ(c.DotSize(), 2.0);
    // Zero and negative sizes both fall back to 2.
    c.aval = -1;
    EXPECT_EQ(c.DotSize(), 2.0);
    c.aval = 3.5;
    EXPECT_EQ(c.DotSize(), 3.5);
}

TEST(GrpCell, FullRecordBytes)
{
    TGrpCell c;
    FillAll(c);
    Bytes e;
    e.i32(1000).i32(0).i32(0).u16(0);
    e.b += FullBody().b;
    // The point list closes the record: a 32-bit count, then two doubles for each point, here 4 +
    // 2 * 16 = 36 bytes. The tests of bad counts cut off exactly this tail.
    e.i32(2).f64(1).f64(2).f64(3).f64(4);
    const QByteArray got = Save(c);
    // Hex strings make a mismatch readable in the test output.
    EXPECT_EQ(got.toHex().toStdString(), e.b.toHex().toStdString());

    TGrpCell r;
    Load(r, got);
    EXPECT_EQ(Save(r), got);
    EXPECT_EQ(r.Text(), "T");
    EXPECT_EQ(r.DefaultText(), "D");
    EXPECT_EQ(r.Status(), gsSelect);
    EXPECT_EQ(r.GetPoints(1).Y, 4);
}

TEST(GrpCell, TextWithCrReloadsSplitAtTheFirstCr)
{
    TGrpCell c;
    // The empty default text still adds its separator, so "A\rB\r" is stored. Loading splits at
    // the first carriage return, leaving "A" as the text and "B\r" as the default text: a text
    // containing one doesn't survive the round trip.
    c.SetText("A\rB");
    TGrpCell r;
    r.SetDefaultText("old");
    Load(r, Save(c));
    EXPECT_EQ(r.Text(), "A");
    EXPECT_EQ(r.DefaultText(), "B\r");
}

TEST(GrpCell, Version209LoadsWithoutPointsAndKeepsTheList)
{
    Bytes e;
    e.i32(209).i32(0);  // old base record: version, then id and status in one word
    e.b += FullBody().b;
    TGrpCell r;
    // This record ends without a point list, so the point set here must still be there after
    // loading.
    r.SetPointCount(1);
    r.SetPoints(0, {8, 9});
    Load(r, e.b);
    EXPECT_EQ(r.LoadVersion(), 209);
    EXPECT_EQ(r.GrpID(), 7);
    EXPECT_EQ(r.FontSize(), 2.5);
    ASSERT_EQ(r.PointCount(), 1);
    EXPECT_EQ(r.GetPoints(0).X, 8);
}

TEST(GrpCell, LegacyLayoutReadsOnlyTheGeometry)
{
    Bytes e;
    // The legacy record has no base part and no strings: 1 byte of kind, six doubles and a 32-bit
    // integer, 53 bytes in all. The position check proves that nothing beyond them is read.
    e.u8(4);
    for (double v : {10.0, 20.0, 30.0, 40.0, 50.0, 60.0})
        e.f64(v);
    e.i32(-5);
    TGrpCell r;
    FillAll(r);
    const LegacyFlag flag(true);
    TMemoryStream ms;
    ms.LoadFromBytes(e.b);
    ms.SetPosition(0);
    r.LoadFromStream(ms);
    EXPECT_EQ(ms.Position(), e.b.size());
    EXPECT_EQ(r.atype, 4);
    EXPECT_EQ(r.ax, 10);
    EXPECT_EQ(r.rval, 60);
    EXPECT_EQ(r.ival, -5);
    EXPECT_EQ(r.GrpID(), 7);
    EXPECT_EQ(r.Name(), "N");
    EXPECT_EQ(r.Color(), 0x0000FF);
    EXPECT_EQ(r.PointCount(), 2);

    // A short legacy record changes nothing.
    TGrpCell s;
    FillAll(s);
    // Twenty bytes hold the kind, two doubles and part of a third. The kind and ax could be read,
    // yet both must keep their old values, so fields may be stored only once the whole record has
    // arrived. The flag is still set here.
    EXPECT_THROW(Load(s, e.b.left(20)), EReadError);
    EXPECT_EQ(s.atype, 3);
    EXPECT_EQ(s.ax, 1);
}

TEST(GrpCell, HostileStreamsFailWithAReadError)
{
    TGrpCell c;
    FillAll(c);
    const QByteArray full = Save(c);
    // Every proper prefix, from zero bytes to one byte short, has to raise EReadError rather than
    // load a partial cell quietly.
    for (qsizetype n = 0; n < full.size(); ++n) {
        TGrpCell r;
        EXPECT_THROW(Load(r, full.left(n)), EReadError) << n;
    }
    // A huge point count is refused before anything is allocated, and the old list stays.
    QByteArray huge = full.left(full.size() - 36);
    Bytes tail;
    // Announces 2147483647 points but supplies one; at 16 bytes each the full list would need
    // about 34 GB.
    tail.i32(0x7FFFFFFF).f64(1).f64(2);
    huge += tail.b;
    TGrpCell r;
    r.SetPointCount(3);
    EXPECT_THROW(Load(r, huge), EReadError);
    EXPECT_EQ(r.PointCount(), 3);
    Bytes neg;
    neg.i32(-1);
    EXPECT_THROW(Load(r, full.left(full.size() - 36) + neg.b), EReadError);
}

TEST(GrpCell, PointIndexOutsideTheListRaises)
{
    TGrpCell c;
    c.SetPointCount(2);
    // With two points the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (int n : {-1, 2, 1000}) {
        EXPECT_THROW(c.GetPoints(n), EListError) << n;
        EXPECT_THROW(c.SetPoints(n, {1, 1}), EListError) << n;
    }
    EXPECT_NO_THROW(c.SetPoints(1, {1, 1}));
}

TEST(GrpCell, XmlZeroValuesWriteNothing)
{
    TGrpCell c;
    // A new cell is white, which isn't zero, so the colour must be cleared before its key can be
    // absent.
    c.SetColor(0);
    const QString xml = c.GetXMLText();
    for (const char* k : {"GrpID", "atype", "ax=", "aval", "ival", "Width", "Color", "FontSize", "GrpStatus", "<Text",
                          "<Points"})
        EXPECT_FALSE(xml.contains(QString::fromLatin1(k))) << k << "\n" << xml.toStdString();
}

TEST(GrpCell, XmlRoundTripAndPointsText)
{
    TGrpCell c;
    FillAll(c);
    // Zeros inside a point are written out, unlike zero attributes, since leaving them out would
    // lose the point.
    c.SetPoints(0, {0, 0});
    c.SetPoints(1, {120.5, 30});
    const QString xml = c.GetXMLText();
    EXPECT_TRUE(xml.contains("<Points>(0,0),(120.5,30)</Points>")) << xml.toStdString();
    for (const char* k : {"GrpID=\"7\"", "atype=\"3\"", "rval=\"6\"", "Color=\"255\"", "GrpStatus=\"1\"",
                          "<DefaultText>D</DefaultText>"})
        EXPECT_TRUE(xml.contains(QString::fromLatin1(k))) << k;
    TGrpCell r;
    r.SetXMLText(xml);
    EXPECT_EQ(Save(r), Save(c));
    EXPECT_EQ(r.GetXMLText(), xml);
}

TEST(GrpCell, XmlPointsDecoding)
{
    struct Case {
        const char* points;
        std::vector<TAPoint> expect;
    };
    // In these rows each opening bracket yields one point, and a coordinate that can't be read
    // becomes 0. So "(5,6)(" gives a second point (0,0), and "((7,8)" gives two points, the first
    // with x = 0.
    const Case cases[] = {
        {"(1.25,-2),(3,4)", {{1.25, -2}, {3, 4}}},
        {"(1,2),(x,y)", {{1, 2}, {0, 0}}},
        {"(5,6)(", {{5, 6}, {0, 0}}},
        {"((7,8)", {{0, 8}, {7, 8}}},
    };
    for (const Case& k : cases) {
        TGrpCell r;
        r.SetXMLText(QStringLiteral("<QzDataPacket><Points>%1</Points></QzDataPacket>").arg(k.points));
        ASSERT_EQ(size_t(r.PointCount()), k.expect.size()) << k.points;
        for (size_t i = 0; i < k.expect.size(); ++i) {
            EXPECT_EQ(r.Points()[i].X, k.expect[i].X) << k.points << i;
            EXPECT_EQ(r.Points()[i].Y, k.expect[i].Y) << k.points << i;
        }
    }
    // Missing or empty Points keep the list; the other keys read as zero.
    for (const char* body : {"", "<Points></Points>"}) {
        TGrpCell r;
        r.SetPointCount(1);
        r.SetPoints(0, {4, 4});
        // Set to a nonzero value to show the contrast: an absent attribute resets its field to 0,
        // while absent points leave the list alone.
        r.ax = 9;
        TXMLDocument doc;
        ASSERT_TRUE(doc.LoadXML(QStringLiteral("<QzDataPacket>%1</QzDataPacket>").arg(QLatin1String(body))));
        r.XMLDecode(doc.DocumentElement());
        ASSERT_EQ(r.PointCount(), 1) << body;
        EXPECT_EQ(r.GetPoints(0).X, 4);
        EXPECT_EQ(r.ax, 0);
    }
}

TEST(GrpCell, RangeAndCenterByKind)
{
    struct Case {
        int atype;
        double ax, ay, ax1, ay1, aval;
        TARect r;
    };
    // The kind 11 row has aval 0, so the fallback size 2 applies and the box runs from 1 - 2 = -1
    // to 1 + 2 = 3. The kind 3 row gives its larger end first and still expects an ordered box.
    const Case cases[] = {
        {1, 0, 0, 0, 0, 7, {7, 0, 7, 0}},
        {2, 0, 0, 0, 0, 7, {0, 7, 0, 7}},
        {3, 5, 6, 1, 2, 0, {1, 2, 5, 6}},
        {6, 1, 1, 0, 0, 2, {-1, -1, 3, 3}},
        {11, 1, 1, 0, 0, 0, {-1, -1, 3, 3}},
        {15, 1, 1, 0, 0, 0.5, {0.5, 0.5, 1.5, 1.5}},
        // Quarter arc from (10,0) to (0,10) about the origin; the chord box grows by nothing.
        {4, 10, 0, 0, 10, 10, {0, 0, 10, 10}},
        // The same, clockwise from (0,10) to (10,0): the same arc.
        {7, 0, 10, 10, 0, 10, {0, 0, 10, 10}},
        // Major arc: the rest of the circle reaches -10 on both axes.
        {5, 10, 0, 0, 10, 10, {-10, -10, 10, 10}},
    };
    for (const Case& k : cases) {
        TGrpCell c;
        c.atype = uint8_t(k.atype);
        c.ax = k.ax, c.ay = k.ay, c.ax1 = k.ax1, c.ay1 = k.ay1, c.aval = k.aval;
        TARect r;
        c.Range(r);
        EXPECT_NEAR(r.x1, k.r.x1, 1e-9) << k.atype;
        EXPECT_NEAR(r.y1, k.r.y1, 1e-9) << k.atype;
        EXPECT_NEAR(r.x2, k.r.x2, 1e-9) << k.atype;
        EXPECT_NEAR(r.y2, k.r.y2, 1e-9) << k.atype;
    }
    TGrpCell p;
    p.atype = 20;
    // Kind 20 takes its box from the point list, with the smallest and largest x and y coming from
    // different points.
    p.SetPointCount(3);
    p.SetPoints(0, {0, 0});
    p.SetPoints(1, {5, 5});
    p.SetPoints(2, {-3, 2});
    TARect r;
    p.Range(r);
    EXPECT_EQ(r.x1, -3);
    EXPECT_EQ(r.y1, 0);
    EXPECT_EQ(r.x2, 5);
    EXPECT_EQ(r.y2, 5);

    TGrpCell t;
    t.atype = 13;
    t.SetName("abcd");
    t.ax = 1, t.ay = 1;
    t.SetFontSize(2);
    t.Range(r);
    EXPECT_EQ(r.x1, 0);
    EXPECT_EQ(r.x2, 5);
    EXPECT_EQ(r.y2, 3);

    double x = -1, y = -1;
    TGrpCell a;
    a.atype = 7;
    a.ax = 0, a.ay = 10, a.ax1 = 10, a.ay1 = 0, a.aval = 10;
    ASSERT_TRUE(a.Center(x, y));
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
    // The chord from (0,10) to (10,0) is about 14.14 long, so any radius under 7.07 leaves no
    // centre.
    a.aval = 1;  // smaller than half the chord
    EXPECT_FALSE(a.Center(x, y));
    a.atype = 12;
    // The 42 shows that a kind without a centre leaves the output arguments alone.
    x = y = 42;
    EXPECT_FALSE(a.Center(x, y));
    EXPECT_EQ(x, 42);
}

TEST(GrpCell, StatusAndCopies)
{
    TGrpCell c;
    c.InvStatus();
    EXPECT_EQ(c.Status(), gsSelect);
    c.InvStatus();
    EXPECT_EQ(c.Status(), gsNormal);
    // InvStatus only swaps normal and selected; a deleted cell stays deleted.
    c.SetStatus(gsDelete);
    c.InvStatus();
    EXPECT_EQ(c.Status(), gsDelete);

    TGrpCell full;
    FillAll(full);
    // The action isn't copied, and as the two saved records still match, it isn't part of the
    // stream either.
    full.SetAction(5);
    TGrpCell a;
    a.AssignFrom(&full);
    EXPECT_EQ(Save(a), Save(full));
    EXPECT_EQ(a.Action(), 0);

    TGrpCell b;
    // Copy takes less than AssignFrom: geometry and width come across, but the colour stays at the
    // new cell's white.
    b.Copy(&full);
    EXPECT_EQ(b.ax1, 3);
    EXPECT_EQ(b.Width(), 0.5);
    EXPECT_EQ(b.Color(), clWhite);

    // From a plain packet only base fields such as the ID can be taken, so the cell's own fields
    // keep their values.
    TDataPacket plain;
    plain.SetID(11);
    TGrpCell d;
    FillAll(d);
    d.AssignFrom(&plain);
    EXPECT_EQ(d.ID(), 11);
    EXPECT_EQ(d.GrpID(), 7);

    TPen pen;
    d.SetStatus(gsSelect);
    // A selected cell's pen is dotted with width 0 in place of the cell's 0.5, but keeps the
    // cell's colour.
    d.SetStatusPen(pen);
    EXPECT_EQ(pen.Style, psDot);
    EXPECT_EQ(pen.Width, 0);
    EXPECT_EQ(pen.Color, 0x0000FF);
}

} // namespace
