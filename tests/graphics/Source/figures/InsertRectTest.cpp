/*
 * Builds polygons carrying an insertion point, and rectangles, changes or stores them, then
 * compares the result with coordinates worked out by hand. Stored forms are checked twice: the
 * bytes or XML text themselves, and what reading them back gives. Corner lists are compared as
 * text, so a test pins the order in which vertices are visited as well as their positions. The
 * fixture registers the figure classes before a test runs, ahead of the list round trip that turns
 * stored ids back into objects.
 */
#include "EntityCollection.h"
#include "FigureTestUtil.h"
#include "Primary.h"

#include <cmath>

using namespace figtest;

namespace {

class InsertRectTest : public FigureTest {};

// Lists the start vertex of every segment in segment order, so the text reveals both the first
// corner and the direction of travel. Ten significant digits hide rounding on ordinary values, but
// a residue beside zero such as 1e-17 would still show.
QString corners(const TPoly& p)
{
    QStringList out;
    for (int i = 0; i < p.SegCnt(); ++i)
        out << pt(p.GetPos(p.GetSeg(i).StartId));
    return out.join(QLatin1Char(' '));
}

// The caller owns the result. The insertion point lies on the bottom side and on no vertex, so a
// test cannot mistake a corner for it.
TInsertPoly* triangleWithPoint()
{
    auto* p = new TInsertPoly();
    p->Add(TVec2(0, 0), TVec2(4, 0), 0, false);
    p->Add(TVec2(4, 0), TVec2(0, 4), 0, false);
    p->Add(TVec2(0, 4), TVec2(0, 0), 0, false);
    p->SetInsertPoint(TVec2(3, 0));
    return p;
}

TEST_F(InsertRectTest, InsertPointFollowsTransformations)
{
    std::unique_ptr<TInsertPoly> p(triangleWithPoint());
    p->Move(TVec2(1, 2));
    EXPECT_VEC(p->InsertPoint(), TVec2(4, 2), 1e-12);
    // A quarter turn about the origin maps (x, y) to (-y, x), so (4, 2) becomes (-2, 4) and the
    // first vertex (1, 2) becomes (-2, 1).
    p->Rotate(TVec2(0, 0), 90);
    EXPECT_VEC(p->InsertPoint(), TVec2(-2, 4), 1e-12);
    EXPECT_VEC(p->GetPos(0), TVec2(-2, 1), 1e-12);  // the polygon moved along
    p->SelfMirror(ALineOfPoints(TVec2(0, 0), TVec2(1, 0)));
    EXPECT_VEC(p->InsertPoint(), TVec2(-2, -4), 1e-12);
    p->SelfScale(2);
    EXPECT_VEC(p->InsertPoint(), TVec2(-4, -8), 1e-12);
    // The given point becomes the new origin and is subtracted: (-4, -8) less (1, 1) is (-5, -9).
    p->TranslateOriginalTo(TVec2(1, 1));
    EXPECT_VEC(p->InsertPoint(), TVec2(-5, -9), 1e-12);
    TPoint2DArray pts;
    // The centre reported is the insertion point, not the triangle's centroid, which is near
    // (-7.67, -5.67) by now.
    p->GetCenter(pts);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_VEC(pts[0], TVec2(-5, -9), 1e-12);
}

TEST_F(InsertRectTest, InsertPolyStoredForms)
{
    std::unique_ptr<TInsertPoly> p(triangleWithPoint());
    TPoly plain;
    plain.AssignFrom(p.get());
    // The record is the plain polygon's record followed by X and Y as two doubles, 16 bytes in
    // all.
    EXPECT_EQ(save(*p), save(plain) + Bytes().vec(TVec2(3, 0)).b);
    TInsertPoly back;
    load(back, save(*p));
    EXPECT_VEC(back.InsertPoint(), TVec2(3, 0), 0);
    EXPECT_EQ(back.SegCnt(), 3);
    // short data is refused, not read past the end
    TInsertPoly shortOne;
    TMemoryStream ms;
    // Dropping 4 bytes leaves X whole and Y cut in half. The load helper is bypassed because the
    // exception has to come from LoadFromStream itself.
    ms.LoadFromBytes(save(*p).chopped(4));
    EXPECT_ANY_THROW(shortOne.LoadFromStream(ms));

    const QString xml = xmlOf(*p);
    // A zero coordinate is written as nothing after the comma, and the decoding below must turn
    // that gap back into 0.
    EXPECT_TRUE(xml.contains(QStringLiteral("InsertPoint=\"3,\""))) << xml.toStdString();
    TInsertPoly fromText;
    fromXml(fromText, xml);
    EXPECT_VEC(fromText.InsertPoint(), TVec2(3, 0), 0);
    EXPECT_EQ(fromText.SegCnt(), 3);

    // a plain polygon leaves the insertion point alone
    TInsertPoly keep;
    keep.SetInsertPoint(TVec2(9, 9));
    keep.AssignFrom(&plain);
    EXPECT_VEC(keep.InsertPoint(), TVec2(9, 9), 0);
    EXPECT_EQ(keep.SegCnt(), 3);
    EXPECT_EQ(keep.TypeID(), 5);
}

TEST_F(InsertRectTest, StreamIdsOfTheNewKinds)
{
    TObjList list;
    list.Add(triangleWithPoint());
    auto* r = new TRect();
    r->FormRect(TVec2(0, 0), TVec2(10, 5), 0);
    list.Add(r);
    TMemoryStream ms;
    WritePacketList(ms, &list);
    const QByteArray bytes = ms.ToBytes();
    EXPECT_EQ(bytes.mid(4, 2), Bytes().put<uint16_t>(16005).b);
    // The first tag sits after 4 leading bytes and takes 2, so the second tag starts at 6 plus the
    // length of the first record. Both tags equal 16000 plus the figure's TypeID, 5 and 19.
    const int second = 6 + static_cast<int>(save(*static_cast<TDataPacket*>(list[0])).size());
    EXPECT_EQ(bytes.mid(second, 2), Bytes().put<uint16_t>(16019).b);
    TObjList back;
    // Writing left the position at the end of the stream, so it must be rewound before reading.
    ms.SetPosition(0);
    ReadPacketList(ms, &back);
    ASSERT_EQ(back.Count(), 2);
    ASSERT_TRUE(back.ItemAs<TInsertPoly>(0));
    EXPECT_VEC(back.ItemAs<TInsertPoly>(0)->InsertPoint(), TVec2(3, 0), 0);
    ASSERT_TRUE(back.ItemAs<TRect>(1));
    EXPECT_DOUBLE_EQ(back.ItemAs<TRect>(1)->Length(), 10);
    EXPECT_EQ(back.ItemAs<TRect>(1)->TypeID(), 19);
}

TEST_F(InsertRectTest, FormRectCornersAndProperties)
{
    // s is the starting corner and a the one diagonally opposite; the angle gives the line of the
    // first side, not its sense. In the second row a lies to the left, so the first side runs to
    // (-10, 0) and the angle reads back as 180 though 0 was passed.
    struct Case {
        TVec2 s, a;
        double angle;
        const char* corners;
        double readAngle, length, width;
        TVec2 insert;
    } cases[] = {
        {TVec2(0, 0), TVec2(10, 5), 0, "(0,0) (10,0) (10,5) (0,5)", 0, 10, 5, TVec2(5, 2.5)},
        {TVec2(0, 0), TVec2(-10, 5), 0, "(0,0) (-10,0) (-10,5) (0,5)", 180, 10, 5, TVec2(-5, 2.5)},
        {TVec2(0, 5), TVec2(10, 0), 0, "(0,5) (10,5) (10,0) (0,0)", 0, 10, 5, TVec2(5, 2.5)},
    };
    for (const Case& c : cases) {
        TRect r;
        r.FormRect(c.s, c.a, c.angle);
        EXPECT_EQ(corners(r), QString::fromLatin1(c.corners));
        EXPECT_NEAR(r.Angle(), c.readAngle, 1e-9);
        EXPECT_NEAR(r.Length(), c.length, 1e-9);
        EXPECT_NEAR(r.Width(), c.width, 1e-9);
        EXPECT_VEC(r.InsertPoint(), c.insert, 1e-12);
        EXPECT_VEC(r.AnglePoint(), c.a, 1e-12);
        EXPECT_VEC(r.startPoint(), c.s, 1e-12);
        EXPECT_TRUE(r.CheckValid());
    }
    TRect flat;
    flat.SetLayerName(QStringLiteral("L"));
    // The diagonal runs exactly along the 45 degree side, which leaves a width of 0. The length
    // then reads 0 too, not 4.24, and the layer name set beforehand is lost.
    flat.FormRect(TVec2(0, 0), TVec2(3, 3), 45);
    EXPECT_EQ(flat.LayerName(), QString());  // the whole figure was cleared
    EXPECT_EQ(flat.Length(), 0);
    EXPECT_EQ(flat.Width(), 0);
    EXPECT_EQ(flat.Angle(), 0);
    EXPECT_FALSE(flat.CheckValid());
}

TEST_F(InsertRectTest, SameWithComparesSizeAngleAndCentre)
{
    TRect a, b, c;
    a.FormRect(TVec2(0, 0), TVec2(10, 5), 0);
    // All three rectangles cover the same area. b starts at the far corner and reads 180 degrees,
    // so it differs from a even with a tolerance of 1; c runs the other way round but shares size,
    // angle and centre, so it matches with tolerance 0.
    b.FormRect(TVec2(10, 5), TVec2(0, 0), 0);
    c.FormRect(TVec2(0, 5), TVec2(10, 0), 0);
    EXPECT_EQ(corners(b), QStringLiteral("(10,5) (0,5) (0,0) (10,0)"));
    EXPECT_NEAR(b.Angle(), 180, 1e-9);
    EXPECT_FALSE(a.SameWith(&b, 1));
    EXPECT_TRUE(a.SameWith(&c, 0));
    TPoly plain;
    plain.AssignFrom(&a);
    EXPECT_FALSE(a.SameWith(&plain, 1));
    EXPECT_FALSE(a.DoUnion(&c, 1));
    TPoint2DArray pts;
    a.GetCenter(pts);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_VEC(pts[0], TVec2(5, 2.5), 1e-12);
}

TEST_F(InsertRectTest, ExtendVertexToKeepsTheOppositeCorner)
{
    TRect r;
    r.FormRect(TVec2(0, 0), TVec2(10, 5), 0);
    // The two neighbouring corners follow the dragged one, (10, 0) to (12, 0) and (0, 5) to (0,
    // 8), so the figure stays a rectangle.
    r.ExtendVertexTo(TVec2(10, 5), TVec2(12, 8));
    EXPECT_EQ(corners(r), QStringLiteral("(0,0) (12,0) (12,8) (0,8)"));
    r.ExtendVertexTo(TVec2(3, 3), TVec2(50, 50));  // no corner: nothing
    EXPECT_EQ(corners(r), QStringLiteral("(0,0) (12,0) (12,8) (0,8)"));
}

TEST_F(InsertRectTest, EntityHelperPoints)
{
    TSegment s(TVec2(0, 0), TVec2(4, 2));
    TArc a(TVec2(0, 0), 1, 0, 90);
    TDynEntity dyn;
    dyn.SetInnerEntity(&a);
    EXPECT_VEC(TEntityHelper::GetEntityStartPoint(&s), TVec2(0, 0), 0);
    EXPECT_VEC(TEntityHelper::GetEntityEndPoint(&s), TVec2(4, 2), 0);
    EXPECT_VEC(TEntityHelper::GetEntityMidPoint(&s), TVec2(2, 1), 0);
    // Halfway along a sweep of 90 degrees from 0 is 45 degrees. The wrapper dyn must give the same
    // points as the arc inside it.
    const TVec2 mid(std::cos(M_PI / 4), std::sin(M_PI / 4));
    EXPECT_VEC(TEntityHelper::GetEntityMidPoint(&a), mid, 1e-12);
    EXPECT_VEC(TEntityHelper::GetEntityMidPoint(&dyn), mid, 1e-12);
    EXPECT_VEC(TEntityHelper::GetEntityStartPoint(&dyn), TVec2(1, 0), 1e-12);
    EXPECT_VEC(TEntityHelper::GetEntityEndPoint(&dyn), TVec2(0, 1), 1e-12);
    TCircle c(TVec2(0, 0), 1);
    struct Case {
        TVec2 (*f)(TEntity*);
        const char* text;
    } cases[] = {
        {&TEntityHelper::GetEntityStartPoint, "GetEntityStartPoint 不支持类型:TCircle"},
        {&TEntityHelper::GetEntityEndPoint, "GetEntityEndPoint 不支持类型:TCircle"},
        {&TEntityHelper::GetEntityMidPoint, "GetEntityMidPoint 不支持类型:TCircle"},
    };
    for (const Case& k : cases) {
        try {
            k.f(&c);
            // Reached only when the call returns normally, which for a circle is the failure.
            ADD_FAILURE() << k.text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(k.text));
        }
    }
}

}  // namespace
