/*
 * Pins down the binary and XML forms of a drawing record and the look-ups in its lists of areas
 * and attached items. The golden test builds the expected bytes by hand with a small writer,
 * compares them with what SaveToStream gives, then loads them and checks the fields. Nested
 * polygons and segments are written by their own SaveToStream, so their layout is taken as given
 * here. One sample record feeds the golden, truncation and XML tests, so changing it also means
 * changing the hand-made bytes.
 */
#include "CodePage.h"
#include "DrawIntf.h"
#include "ObjManager.h"
#include "Poly.h"
#include "Segment.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Bytes written by hand, little-endian.
struct Bytes {
    QByteArray b;
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& i16(int16_t v) { return raw(&v, 2); }
    Bytes& u8(uint8_t v) { return raw(&v, 1); }
    Bytes& dbl(double v) { return raw(&v, 8); }
    Bytes& raw(const void* p, int n)
    {
        // Values are copied as they lie in memory, so the result is little-endian only on a
        // little-endian machine.
        b.append(static_cast<const char*>(p), n);
        return *this;
    }
    // int16 length, the ANSI bytes and a NUL; nothing but the length when empty
    Bytes& str(const QString& s)
    {
        const QByteArray a = ToAnsi(s);
        // The length counts ANSI bytes, not characters, and leaves out the NUL: 一 becomes 02 00 D2
        // BB 00.
        i16(static_cast<int16_t>(a.size()));
        if (!a.isEmpty())
            b.append(a).append('\0');
        return *this;
    }
    // the base record without GUID
    Bytes& head(int32_t version, int32_t id = 0, int32_t status = 0) { return i32(version).i32(id).i32(status).i16(0); }
    Bytes& rect(double x1, double y1, double x2, double y2) { return dbl(x1).dbl(y1).dbl(x2).dbl(y2); }
    Bytes& packet(TDataPacket& p)
    {
        TMemoryStream ms;
        p.SaveToStream(ms);
        b.append(ms.ToBytes());
        return *this;
    }
};

// Adds the four edges in order round the corners; the modulo makes the last one end at the first
// corner, so the outline is closed. It only adds, so p should start empty.
void Square(TPoly& p, double x1, double y1, double x2, double y2)
{
    const TVec2 v[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    for (int k = 0; k < 4; ++k)
        p.Add(v[k], v[(k + 1) % 4], 0, false);
}

QByteArray StreamOf(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

// The position check at the end fails a loader that leaves bytes unread, even when the fields it
// did read look right.
void LoadBytes(TDataPacket& p, const QByteArray& b)
{
    TMemoryStream ms;
    ms.LoadFromBytes(b);
    ms.SetPosition(0);
    p.LoadFromStream(ms);
    EXPECT_EQ(ms.Position(), ms.Size());
}

// The record the golden describes: two areas, one with two attached items (one nil).
void MakeSample(TDrawAttrib& a, TPoly& poly1, TPoly& poly2, TSegment& seg)
{
    a.Fingerprint = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    a.Url = QStringLiteral("/图纸/a.dwg");
    a.Text = QStringLiteral("一层平面图\r\nA\r\n");
    a.ViewRange = TARect(0, 0, 1000, 500);
    TModelArea* m1 = a.Areas()->AddArea(&poly1, true, false);
    m1->Title = QStringLiteral("一层");
    m1->Color = 255;
    m1->Locked = true;
    m1->Range = TARect(0, 0, 400, 300);
    m1->Memo = QStringLiteral("备注");
    m1->Attribs()->AddAttrib(7, &seg);
    m1->Attribs()->AddAttrib(9, nullptr);
    // Color, Locked and Memo keep their defaults, which the golden writes as 0, 0 and an empty
    // string.
    TModelArea* m2 = a.Areas()->AddArea(&poly2, true, false);
    m2->Title = QStringLiteral("区域2");
    m2->Range = TARect(500, 0, 900, 300);
}

struct Sample {
    TPoly poly1, poly2;
    TSegment seg{{1, 2}, {3, 4}};
    TDrawAttrib a;
    Sample()
    {
        Square(poly1, 0, 0, 400, 300);
        Square(poly2, 500, 0, 900, 300);
        MakeSample(a, poly1, poly2, seg);
    }
};

} // namespace

TEST(DrawAttrib, StreamMatchesTheHandMadeGolden)
{
    Sample smp;
    TDrawAttrib& a = smp.a;
    TPoly &poly1 = smp.poly1, &poly2 = smp.poly2;
    TSegment& seg = smp.seg;
    const int segId = ObjManager().GetClassID(QStringLiteral("TSegment"));
    // Class id 0 in the stream stands for an item without data, so a registered class must have a
    // higher one.
    ASSERT_GT(segId, 0);

    Bytes g;
    g.head(1001).str(a.Fingerprint).str(a.Url).str(a.Text).rect(0, 0, 1000, 500);
    g.head(1000).i32(0).i32(2);  // the area list: MaxID, count
    // area 1
    g.head(1001).str(QStringLiteral("一层")).i32(255).u8(1).packet(poly1);
    g.head(1000).i32(0).i32(2);                                   // its attribute list
    g.head(1000).i16(static_cast<int16_t>(segId)).packet(seg).i32(7);  // with a packet
    g.head(1000).i16(0).i32(9);                                   // nil: the id 0 alone
    g.rect(0, 0, 400, 300).str(QStringLiteral("备注"));
    // area 2
    g.head(1001).str(QStringLiteral("区域2")).i32(0).u8(0).packet(poly2);
    g.head(1000).i32(0).i32(0);
    g.rect(500, 0, 900, 300).str(QString());

    // "一" is D2 BB in the ANSI code page
    ASSERT_TRUE(g.b.contains(QByteArray("\xD2\xBB", 2)));
    EXPECT_EQ(StreamOf(a).toHex(), g.b.toHex());

    TDrawAttrib back;
    LoadBytes(back, g.b);
    EXPECT_EQ(back.Fingerprint, a.Fingerprint);
    EXPECT_EQ(back.Url, a.Url);
    EXPECT_EQ(back.Text, a.Text);
    EXPECT_EQ(back.ViewRange.X2(), 1000);
    ASSERT_EQ(back.Areas()->Count(), 2);
    TModelArea* m = back.Areas()->Items(0);
    EXPECT_EQ(m->Title, QStringLiteral("一层"));
    EXPECT_EQ(m->Color, 255);
    EXPECT_TRUE(m->Locked);
    EXPECT_EQ(m->Memo, QStringLiteral("备注"));
    EXPECT_EQ(m->Range.Y2(), 300);
    ASSERT_EQ(m->Attribs()->Count(), 2);
    // The loader has only the class id to tell it which object to create, so the cast shows that
    // the right type came out.
    auto* d = dynamic_cast<TSegment*>(m->Attribs()->Items(0)->Data());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->EndPoint().Y, 4);
    EXPECT_EQ(m->Attribs()->Items(1)->Data(), nullptr);
    EXPECT_EQ(m->Attribs()->Items(1)->DataType, 9);
    // Saving what was loaded has to give the same bytes, which also covers fields not compared
    // above.
    EXPECT_EQ(StreamOf(back).toHex(), g.b.toHex());
}

TEST(DrawAttrib, Version1000HasNoBoxes)
{
    TPoly poly;
    Square(poly, 10, 20, 110, 70);
    Bytes g;
    g.head(1000).str(QStringLiteral("ABC")).str(QStringLiteral("u")).str(QString());
    g.head(1000).i32(1).i32(1);
    g.head(1000, 1).str(QStringLiteral("t")).i32(0).u8(0).packet(poly);
    g.head(1000).i32(0).i32(0);
    g.str(QStringLiteral("m"));

    TDrawAttrib a;
    // A box set beforehand shows that loading a version without one resets it to zero instead of
    // keeping old values.
    a.ViewRange = TARect(1, 2, 3, 4);
    LoadBytes(a, g.b);
    EXPECT_EQ(a.Fingerprint, QStringLiteral("ABC"));
    EXPECT_TRUE(a.ViewRange.IsZero());
    ASSERT_EQ(a.Areas()->Count(), 1);
    // With no box in the stream, the area's range comes from its polygon, here 10, 20 to 110, 70.
    const TARect r = a.Areas()->Items(0)->Range;
    EXPECT_EQ(r.X1(), 10);
    EXPECT_EQ(r.Y1(), 20);
    EXPECT_EQ(r.X2(), 110);
    EXPECT_EQ(r.Y2(), 70);
    EXPECT_EQ(a.Areas()->Items(0)->Memo, QStringLiteral("m"));
    // written again, it is a version 1001 record
    TDrawAttrib b;
    LoadBytes(b, StreamOf(a));
    EXPECT_EQ(b.LoadVersion(), 1001);
    EXPECT_EQ(b.Areas()->Items(0)->Range.X2(), 110);
}

TEST(DrawAttrib, TruncatedStreamRaises)
{
    Sample smp;
    TDrawAttrib& a = smp.a;
    const QByteArray all = StreamOf(a);
    // 3 stops inside the first int32. 30 stops inside the fingerprint, whose text starts after 14
    // bytes of header and 2 of length. Size minus 1 leaves half of the last int16, the length of
    // the empty memo.
    for (int cut : {3, 30, int(all.size() / 2), int(all.size() - 1)}) {
        TDrawAttrib b;
        TMemoryStream ms;
        ms.LoadFromBytes(all.left(cut));
        ms.SetPosition(0);
        EXPECT_ANY_THROW(b.LoadFromStream(ms)) << cut;
    }
}

TEST(DrawAttrib, XmlRoundTripAndOmittedAttributes)
{
    Sample smp;
    TDrawAttrib& a = smp.a;
    const QString xml = a.GetXMLText();

    TDrawAttrib b;
    b.SetXMLText(xml);
    EXPECT_EQ(b.Fingerprint, a.Fingerprint);
    EXPECT_EQ(b.Url, a.Url);
    EXPECT_EQ(b.Text, a.Text);
    EXPECT_EQ(b.ViewRange.X2(), 1000);
    ASSERT_EQ(b.Areas()->Count(), 2);
    TModelArea* m = b.Areas()->Items(0);
    EXPECT_EQ(m->Title, QStringLiteral("一层"));
    EXPECT_TRUE(m->Locked);
    EXPECT_EQ(m->Color, 255);
    EXPECT_EQ(m->Range.X2(), 400);
    // 400 by 300 gives 120000; the sign depends on the direction of the outline, hence fabs.
    EXPECT_NEAR(std::fabs(m->Area()->Area()), 120000, 1e-6);
    ASSERT_EQ(m->Attribs()->Count(), 2);
    EXPECT_NE(dynamic_cast<TSegment*>(m->Attribs()->Items(0)->Data()), nullptr);
    EXPECT_EQ(m->Attribs()->Items(1)->Data(), nullptr);
    EXPECT_EQ(m->Attribs()->Items(1)->DataType, 9);
    EXPECT_EQ(b.GetXMLText(), xml);

    // an area with Color 0 and Locked False carries neither attribute
    TModelArea plain;
    plain.Title = QStringLiteral("x");
    const QString px = plain.GetXMLText();
    EXPECT_TRUE(px.contains(QStringLiteral("Title=\"x\"")));
    EXPECT_FALSE(px.contains(QStringLiteral("Color=")));
    EXPECT_FALSE(px.contains(QStringLiteral("Locked=")));

    // no "Areas" element clears the list
    TDrawAttrib c;
    c.AssignFrom(&a);
    ASSERT_EQ(c.Areas()->Count(), 2);
    c.SetXMLText(QStringLiteral("<QzDataPacket Fingerprint=\"F\"/>"));
    EXPECT_EQ(c.Fingerprint, QStringLiteral("F"));
    EXPECT_EQ(c.Areas()->Count(), 0);
}

TEST(AddAttribList, FirstOfATypeAndCopies)
{
    TAddAttribList list;
    TSegment s1({0, 0}, {1, 1}), s2({5, 5}, {6, 6});
    auto* r1 = new TAddAttribRec();
    r1->DataType = 3;
    list.Add(r1);
    auto* r2 = new TAddAttribRec();
    r2->DataType = 3;
    list.Add(r2);
    EXPECT_EQ(list.GetAttribByType(3), r1);
    EXPECT_EQ(list.GetAttribByType(4), nullptr);
    // AddAttrib looks for a record of the type first: for 3 it fills r1, the first match, and
    // leaves r2 alone; for 4 it finds none and appends a new record.
    list.AddAttrib(3, &s1);
    ASSERT_NE(r1->Data(), nullptr);
    EXPECT_NE(r1->Data(), &s1);  // a copy
    EXPECT_EQ(r2->Data(), nullptr);
    list.AddAttrib(4, &s2);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(2)->DataType, 4);
    EXPECT_EQ(static_cast<TSegment*>(list.Items(2)->Data())->startPoint().X, 5);

    TAddAttribRec c;
    // AssignFrom makes its own copy of the data, so the two records do not share one object.
    c.AssignFrom(r1);
    EXPECT_EQ(c.DataType, 3);
    ASSERT_NE(c.Data(), nullptr);
    EXPECT_NE(c.Data(), r1->Data());
    c.Clear();
    EXPECT_EQ(c.Data(), nullptr);
    EXPECT_EQ(c.DataType, -1);
}

TEST(ModelAreaList, LookUps)
{
    TModelAreaList list;
    TPoly outer, inner, apart;
    Square(outer, 0, 0, 1000, 1000);
    Square(inner, 100, 100, 300, 300);
    Square(apart, 2000, 0, 2100, 100);
    // Order matters: FindAreaPoint returns the first hit in the list, so the outer square goes in
    // before the inner.
    TModelArea* a = list.AddArea(&outer, true, false);
    TModelArea* b = list.AddArea(&inner, true, false);
    TModelArea* c = list.AddArea(&apart, true, false);
    ASSERT_EQ(list.Count(), 3);

    // FindAreaPoint takes the first area hit and, with igLock, passes over locked ones;
    // FindAreaPointSource takes the smallest, at 200, 200 the inner one with 40000 against
    // 1000000. A point half a unit outside the edge still counts, one two units outside does not.
    struct Case {
        double x, y;
        bool igLock;
        TModelArea* point;
        TModelArea* source;
    } cases[] = {
        {200, 200, false, a, b},      // nested: the first, and the inner one
        {200, 200, true, b, b},       // the outer is locked below
        {1000.5, 500, false, a, a},   // on the boundary within 1.0
        {1002, 500, false, nullptr, nullptr},
        {2050, 50, false, c, c},
    };
    a->Locked = false;
    for (const Case& k : cases) {
        a->Locked = k.igLock;
        EXPECT_EQ(list.FindAreaPoint(k.x, k.y, k.igLock), k.point) << k.x << "," << k.y;
        EXPECT_EQ(list.FindAreaPointSource(k.x, k.y), k.source) << k.x << "," << k.y;
    }
    a->Locked = false;

    // equal areas: the earlier one
    TModelAreaList twins;
    TModelArea* t1 = twins.AddArea(&inner, true, false);
    twins.AddArea(&inner, true, false);
    EXPECT_EQ(twins.FindAreaPointSource(200, 200), t1);

    // Asking b for its id gives it one; a, which stands earlier in the list, must stay without one
    // after the search.
    const QString id = b->UniqIDStr();
    EXPECT_EQ(list.FindById(id), b);
    EXPECT_EQ(list.FindById(QStringLiteral("{00000000-0000-0000-0000-000000000000}")), nullptr);
    EXPECT_FALSE(a->HasUniqID());  // the look-up gave no GUID to the others
}

#if __has_include("CSG2D.h")
TEST(ModelAreaList, FindAreaNeedsMoreThanOneHundred)
{
    // The overlap must exceed 100 in area: from 990 to 1000 both ways it is just 100 and fails,
    // while starting at 989.5 gives 10.5 x 10 = 105 and passes.
    struct Case {
        double x1, y1, x2, y2;
        bool found;
    } cases[] = {
        {990, 990, 2000, 2000, false},     // 10 x 10: exactly 100
        {989.5, 990, 2000, 2000, true},    // 10.5 x 10
        {3000, 3000, 4000, 4000, false},   // apart
        {200, 200, 300, 300, true},        // inside
    };
    TModelAreaList list;
    TPoly sheet;
    Square(sheet, 0, 0, 1000, 1000);
    TModelArea* a = list.AddArea(&sheet, true, false);
    for (const Case& c : cases) {
        TPoly p;
        Square(p, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(list.FindArea(&p, false), c.found ? a : nullptr) << c.x1;
    }
    // a duplicate is refused unless forced, and a locked area is passed over with igLock
    EXPECT_EQ(list.AddArea(&sheet, false, false), nullptr);
    EXPECT_NE(list.AddArea(&sheet, true, false), nullptr);
    // The refused call added nothing, so the list holds the original and one forced twin.
    EXPECT_EQ(list.Count(), 2);
    a->Locked = true;
    // a is locked, so the search goes on to the twin at index 1, which covers the same square.
    EXPECT_EQ(list.FindArea(&sheet, true), list.Items(1));
}
#endif
