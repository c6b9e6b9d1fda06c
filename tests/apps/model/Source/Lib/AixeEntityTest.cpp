// The axis grid: its stored form at each version, axes without or with too
// few children, building an axis from drawing entities, and the substitute
// bubble at the edge of a view.
#include "ModelTestUtil.h"

#include "AixeEntity.h"
#include "Arc.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "GeoMath.h"
#include "RecordingCanvas.h"
#include "Segment.h"
#include "SysUtils.h"

using namespace modeltest;

namespace {

// An axis named A1: bubble at (-2000, 500) radius 500, line to the right.
std::unique_ptr<TAixeRec> sampleAxis()
{
    TCircle c(TVec2(-2000, 500), 500);
    TText t;
    // The space is there to be dropped: the axis ends up named A1.
    t.SetText(QStringLiteral("A 1"));
    // Given far end first on purpose, so that building has to swap the ends. The near end, -1500,
    // is where the bubble's edge lies: -2000 + 500.
    TSegment l(TVec2(10000, 500), TVec2(-1500, 500));
    // The axis outlives these local entities, so it has to hold copies of them.
    std::unique_ptr<TAixeRec> a(TAixeRec::CreateAixeEntity(&c, &t, &l, nullptr));
    return a;
}

// The children of an axis as a plain collection writes them, then the name.
QByteArray axisBytes(TAixeRec& a)
{
    TEntityCollection plain;
    for (int i = 0; i < a.GetEntityCount(); ++i) {
        // The collection takes over what is added, so it gets copies and the axis keeps its own
        // children.
        std::unique_ptr<TEntity> c(static_cast<TEntity*>(a.GetEntity(i)->NewCopy()));
        plain.AddEntity(c.release());
    }
    Rec r;
    r.raw(bytesOf(plain)).str(a.AixeName());
    return r.b;
}

class AixeGrid : public ::testing::Test {
protected:
    void SetUp() override { Register(); }
};

// Points and colours are compared in the recording canvas's text form, which also makes failures
// readable.
QString txt(const TVec2& v) { return TRecordingCanvas::P(v); }
QString txt(TByteColor c) { return TRecordingCanvas::C(c); }

// Gives a recorded bubble position a box of zero size, so the quadtree indexes it as a point.
struct PosBox : IAABBGetter<TDrawPostion> {
    TARect AABBOf(TDrawPostion* p) override { return TARect(p->FPoint.X, p->FPoint.Y, p->FPoint.X, p->FPoint.Y); }
};

}  // namespace

TEST_F(AixeGrid, BuildsAnAxisFromDrawingEntities)
{
    auto a = sampleAxis();
    EXPECT_EQ(a->AixeName(), QStringLiteral("A1"));
    // The children are the name, the bubble and the line, in that order.
    ASSERT_EQ(a->GetEntityCount(), 3);
    EXPECT_EQ(txt(a->NameEnt()->Color()), txt(TByteColor(255, 255, 255, 255)));
    EXPECT_EQ(txt(a->Circle()->Color()), txt(TByteColor(200, 0, 0, 255)));
    EXPECT_EQ(txt(a->BzLine()->Color()), txt(TByteColor(0, 128, 0, 255)));
    // the end nearer the bubble becomes the start
    EXPECT_EQ(txt(a->BzLine()->startPoint()), txt(TVec2(-1500, 500)));
    EXPECT_EQ(txt(a->CheckPoint()), txt(TVec2(-1500, 500)));
    EXPECT_TRUE(a->BzLineVs().empty());

    TCircle c(TVec2(0, 0), 100);
    TText t;
    t.SetText(QStringLiteral("B"));
    TSegment l(TVec2(100, 0), TVec2(900, 0));
    TArc arc(TVec2(0, 0), 900, 0, 90);
    TSegment more(TVec2(900, 0), TVec2(2000, 0));
    // Set so that the check below can show that the axis's copy loses the dash.
    more.SetIsDash(true);
    std::vector<TEntity*> vs{&more, &arc};
    std::unique_ptr<TAixeRec> b(TAixeRec::CreateAixeEntity(&c, &t, &l, &vs));
    // Three fixed children plus the two extra pieces.
    ASSERT_EQ(b->GetEntityCount(), 5);
    ASSERT_EQ(b->BzLineVs().size(), 2u);
    EXPECT_NE(dynamic_cast<TArc*>(b->BzLineVs()[1]), nullptr);
    EXPECT_EQ(txt(b->BzLineVs()[0]->Color()), txt(TByteColor(0, 128, 128, 255)));
    EXPECT_FALSE(b->BzLineVs()[0]->IsDash());

    // a piece that is neither segment nor arc stops building there; the axis keeps the rest
    TCircle odd(TVec2(5, 5), 1);
    // Pieces are taken in order: the segment makes four children, the circle ends the loop, and
    // the arc after it is never reached.
    std::vector<TEntity*> bad{&more, &odd, &arc};
    std::unique_ptr<TAixeRec> part(TAixeRec::CreateAixeEntity(&c, &t, &l, &bad));
    EXPECT_EQ(part->GetEntityCount(), 4);
}

TEST_F(AixeGrid, StreamAtEachVersionByteForByte)
{
    auto a = sampleAxis();
    TAixeEntitys g;
    // The grid takes ownership of the axis.
    g.Add(a.release());
    g.SetMainArea(TARect(1, 2, 3, 4));
    g.SetOffset(TVec2(5, 6));
    g.SetRoatPoint(TVec2(7, 8));
    g.SetRoatAngle(9);
    const QByteArray rec = axisBytes(*g.Aixe(0));
    Rec r;
    // After the version come, among others, the identified flag (third value), the highest ID
    // (fifth) and the axis count (sixth), then the axis records.
    r.i32(1012).i32(0).i32(0).u16(0).i32(0).i32(1).raw(rec);
    // Nine doubles close the stream: four for the main area, two for the offset, two for the
    // rotation point and one for the angle.
    r.f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).f64(7).f64(8).f64(9);
    ASSERT_EQ(bytesOf(g).toHex(), r.b.toHex());

    auto back = loadAs<TAixeEntitys>(r.b);
    EXPECT_EQ(bytesOf(*back).toHex(), r.b.toHex());
    EXPECT_EQ(back->Aixe(0)->AixeName(), QStringLiteral("A1"));
    EXPECT_EQ(back->Aixe(0)->Circle()->Radius(), 500);

    struct Case {
        int32_t version;
        int doubles;  // stored after the records
        TARect area;
        TVec2 offset;
    };
    // Version 1009 stores no doubles, so area and offset keep their defaults; 1010 stores the area
    // only; 1012 stores all nine.
    const Case cases[] = {
        {1009, 0, TARect(), TVec2()},
        {1010, 4, TARect(1, 2, 3, 4), TVec2()},
        {1012, 9, TARect(1, 2, 3, 4), TVec2(5, 6)},
    };
    for (const Case& c : cases) {
        Rec old;
        old.i32(c.version).i32(0).i32(1).u16(0).i32(3).i32(1).raw(rec);
        for (int i = 1; i <= c.doubles; ++i)
            old.f64(i);
        auto g2 = loadAs<TAixeEntitys>(old.b);
        EXPECT_EQ(g2->Count(), 1) << c.version;
        EXPECT_TRUE(g2->HaveIdent()) << c.version;
        EXPECT_EQ(g2->MaxID(), 3) << c.version;
        EXPECT_EQ(g2->MainArea().ToString(), c.area.ToString()) << c.version;
        EXPECT_EQ(txt(g2->Offset()), txt(c.offset)) << c.version;
        // written back always at the current version, all seven parts
        EXPECT_EQ(bytesOf(*g2).size(), old.b.size() + (9 - c.doubles) * 8) << c.version;
    }
}

TEST_F(AixeGrid, AxisRecordsWithTooFewChildren)
{
    // A record with no children at all is accepted and filled with three default ones, so the
    // accessors still have something to return. The stored name is kept.
    TEntityCollection empty;
    Rec none;
    none.raw(bytesOf(empty)).str(QStringLiteral("C"));
    auto a = loadAs<TAixeRec>(none.b);
    ASSERT_EQ(a->GetEntityCount(), 3);
    EXPECT_EQ(a->NameEnt()->Text(), QString());
    EXPECT_EQ(a->Circle()->Radius(), 0);
    EXPECT_EQ(txt(a->BzLine()->startPoint()), txt(TVec2()));
    EXPECT_EQ(a->AixeName(), QStringLiteral("C"));

    // One or two children are neither the empty case nor a complete axis, so loading raises an
    // error instead of filling the gap.
    for (int n : {1, 2}) {
        TEntityCollection few;
        few.AddEntity(new TText());
        if (n == 2)
            few.AddEntity(new TCircle());
        Rec r;
        r.raw(bytesOf(few)).str(QStringLiteral("D"));
        TMemoryStream ms;
        ms.LoadFromBytes(r.b);
        ms.SetPosition(0);
        TAixeRec b;
        EXPECT_THROW(b.LoadFromStream(ms), EAssertionFailed) << n;
    }
    // children of the wrong class
    TEntityCollection wrong;
    // The count of three is enough here, but a circle stands where the name text belongs, so the
    // cast fails.
    wrong.AddEntity(new TCircle());
    wrong.AddEntity(new TCircle());
    wrong.AddEntity(new TSegment());
    Rec w;
    w.raw(bytesOf(wrong)).str(QString());
    TMemoryStream ms;
    ms.LoadFromBytes(w.b);
    ms.SetPosition(0);
    TAixeRec b;
    EXPECT_THROW(b.LoadFromStream(ms), EInvalidCast);
}

TEST_F(AixeGrid, CopiesKeepTheGridAndTheAxisParts)
{
    TAixeEntitys g;
    g.Add(sampleAxis().release());
    g.SetOffset(TVec2(1, 1));
    g.SetMainArea(TARect(0, 0, 9, 9));
    TAixeEntitys c;
    c.AssignFrom(&g);
    EXPECT_EQ(bytesOf(c).toHex(), bytesOf(g).toHex());
    // The copy has its own children, and its bubble accessor must point at its own child 1, not
    // into the source grid.
    EXPECT_NE(c.Aixe(0)->Circle(), g.Aixe(0)->Circle());
    EXPECT_EQ(c.Aixe(0)->Circle(), c.Aixe(0)->GetEntity(1));
    // Clearing drops the axes and the main area but leaves the offset as it was.
    c.Clear();
    EXPECT_EQ(c.Count(), 0);
    EXPECT_TRUE(c.MainArea().IsZero());
    EXPECT_EQ(txt(c.Offset()), txt(TVec2(1, 1)));

    TAixeEntitys x;
    // The XML form must carry everything the binary stream does, since the bytes are compared
    // after the round trip.
    x.SetXMLText(g.GetXMLText());
    EXPECT_EQ(bytesOf(x).toHex(), bytesOf(g).toHex());
}

TEST_F(AixeGrid, SubstituteBubbleAtTheViewEdge)
{
    const TARect view(0, 0, 10000, 10000);
    auto a = sampleAxis();
    TQuadTreeSceneQueryer2D<TDrawPostion> q(std::make_shared<PosBox>());
    TRecordingCanvas cv;
    TVec2 c;
    ASSERT_TRUE(a->DoDrawTrack(cv, view, 300, &q, c));
    // The axis line enters the view at (0, 500), and the substitute's centre sits one radius
    // further in, at X = 300, so the bubble just touches the edge.
    EXPECT_EQ(txt(c), txt(TVec2(300, 500)));
    ASSERT_EQ(cv.Log.size(), 3);
    EXPECT_EQ(cv.Log[0], QStringLiteral("DrawCircle 35 (300,500) r=300 200,0,0,255 dash=0 filled=0"));
    EXPECT_TRUE(cv.Log[1].startsWith(QStringLiteral("DrawText 35 "))) << cv.Log[1].toStdString();
    EXPECT_TRUE(cv.Log[1].contains(QStringLiteral("'A1'")));
    // The stub line starts at the bubble's inner side, 300 + 300 = 600, and is 1000 long.
    EXPECT_EQ(cv.Log[2], QStringLiteral("DrawWLine 35 (600,500)-(1600,500) w=2 0,128,0,255"));

    // a second bubble within 60 of one recorded is not drawn
    TDrawPostion drawn{c};
    // The tree is given a pointer, so the position must stay alive while the tree is queried.
    q.Add(&drawn);
    auto twin = sampleAxis();
    // Its substitute would be centred at (300, 550), only 50 from the recorded one. The axis moved
    // by 200 is clear of the limit and is drawn.
    twin->Move(TVec2(0, 50));
    TRecordingCanvas cv2;
    TVec2 c2;
    EXPECT_FALSE(twin->DoDrawTrack(cv2, view, 300, &q, c2));
    EXPECT_TRUE(cv2.Log.isEmpty());
    auto far = sampleAxis();
    far->Move(TVec2(0, 200));
    EXPECT_TRUE(far->DoDrawTrack(cv2, view, 300, &q, c2));

    // half a unit outside counts as inside: the view is grown by 1
    TCircle circ(TVec2(-500.5, 500), 500);
    TText t;
    t.SetText(QStringLiteral("B"));
    TSegment l(TVec2(-0.5, 500), TVec2(9000, 500));
    std::unique_ptr<TAixeRec> near(TAixeRec::CreateAixeEntity(&circ, &t, &l, nullptr));
    TRecordingCanvas cv3;
    EXPECT_FALSE(near->DoDrawTrack(cv3, view, 300, nullptr, c2));
    EXPECT_TRUE(cv3.Log.isEmpty());

    // a line that never enters the view
    TSegment away(TVec2(-1500, 500), TVec2(-9000, 500));
    std::unique_ptr<TAixeRec> out(TAixeRec::CreateAixeEntity(&circ, &t, &away, nullptr));
    EXPECT_FALSE(out->DoDrawTrack(cv3, view, 300, nullptr, c2));
}
