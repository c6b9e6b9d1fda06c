/*
 * Checks what one entity does by itself, with a plain TEntity for the base behaviour and test
 * segments where geometry is needed. The binary tests compare exact bytes, so they fix the order
 * of the stored fields. Others follow the change mark: a change sets it, Range() clears it and
 * keeps the box until the next marked change. Counters in the test segment show whether CrossDot
 * or CutLine got as far as the class's own computation or stopped earlier.
 */
#include "Entity.h"
#include "EntityTestKinds.h"
#include "RecordingCanvas.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

std::unique_ptr<TCADLineType> dotPattern()
{
    auto lt = std::make_unique<TCADLineType>();
    lt->Add(new TLineTypeDot());
    return lt;
}

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestKinds(); }
};

}  // namespace

TEST_F(EntityTest, BaseBinaryForm)
{
    TEntity e;
    e.SetBlockName(QStringLiteral("B"));
    e.SetLayerName(QStringLiteral("L1"));
    e.SetColor(TByteColor(1, 2, 3, 4));
    e.SetLineWeight(0.5);
    e.SetIsDash(true);
    // The first four bytes are the version, low byte first: 0x3F3 is 1011.
    // OldPacketsHaveNoLineTypeByte alters the first of them to get 1010.
    const QByteArray primary = QByteArray::fromHex("f3030000"
                                                   "00000000"
                                                   "00000000"
                                                   "0000"
                                                   "0000"
                                                   "0000"
                                                   "00000000");
    // The fields follow in the order of the setters above: two names, four colour bytes, the line
    // weight as an eight-byte double and the dash flag. Another order would make stored data
    // unreadable.
    const QByteArray own = QByteArray::fromHex("01004200"
                                               "02004c3100"
                                               "01020304"
                                               "000000000000e03f"
                                               "01");
    // without a line type the base part ends with a 0 byte
    EXPECT_EQ(save(e).toHex(), (primary + own + QByteArray::fromHex("00")).toHex());

    e.SetLineType(dotPattern());
    EXPECT_EQ(save(e).toHex(), (primary + own + QByteArray::fromHex("01" "01000000" "03")).toHex());

    TEntity back;
    // A new entity starts out marked as changed. Clearing the mark first makes the check after
    // load prove that loading sets it.
    back.Range();
    EXPECT_EQ(load(back, save(e)), 0);
    EXPECT_TRUE(back.Changed());
    EXPECT_EQ(back.BlockName(), QStringLiteral("B"));
    EXPECT_EQ(back.LayerName(), QStringLiteral("L1"));
    EXPECT_EQ(back.Color().Color, TByteColor(1, 2, 3, 4).Color);
    EXPECT_EQ(back.LineWeight(), 0.5);
    EXPECT_TRUE(back.IsDash());
    ASSERT_NE(back.LineType(), nullptr);
    EXPECT_EQ(back.LineType()->Count(), 1);
    EXPECT_EQ(save(back), save(e));

    // a 0 byte leaves the entity without line type
    TEntity plain;
    // back still has the dot pattern from the first load, so the null below means that loading
    // removed it.
    EXPECT_EQ(load(back, save(plain)), 0);
    EXPECT_EQ(back.LineType(), nullptr);
}

TEST_F(EntityTest, OldPacketsHaveNoLineTypeByte)
{
    TTestSeg seg(TVec2(1, 2), TVec2(3, 4));
    QByteArray bytes = save(seg);
    // The line type flag is the last byte of the base part. A plain entity has the same base
    // length as this segment, as neither has names, so its size gives the position.
    const int flagAt = static_cast<int>(save(*std::make_unique<TEntity>()).size()) - 1;
    ASSERT_EQ(bytes[flagAt], char(0));
    bytes[0] = char(0xF2);  // version 1010
    // The flag must go together with the version change. A reader that still expected it would
    // take the first coordinate byte for the flag and read sp and ep shifted.
    bytes.remove(flagAt, 1);

    TTestSeg back;
    back.SetLineType(dotPattern());
    EXPECT_EQ(load(back, bytes), 0);
    EXPECT_EQ(back.LoadVersion(), 1010);
    EXPECT_EQ(back.sp.X, 1);
    EXPECT_EQ(back.ep.Y, 4);
    // nothing was read for it, so the line type is what it was
    EXPECT_NE(back.LineType(), nullptr);
}

TEST_F(EntityTest, ChangeMarkAndCachedRange)
{
    TEntity e;
    EXPECT_TRUE(e.Changed());
    EXPECT_EQ(rectText(e.Range()), QStringLiteral("1e+100 1e+100 -1e+100 -1e+100"));
    EXPECT_FALSE(e.Changed());

    TTestSeg s(TVec2(0, 0), TVec2(10, 5));
    EXPECT_EQ(rectText(s.Range()), QStringLiteral("0 0 10 5"));
    s.sp = TVec2(-3, -3);  // behind the entity's back: the cache stays
    EXPECT_EQ(rectText(s.Range()), QStringLiteral("0 0 10 5"));
    // Move() sets the mark, so the next box is computed afresh and shows the direct write as well:
    // -3 + 1 = -2.
    s.Move(TVec2(1, 1));
    EXPECT_TRUE(s.Changed());
    TAABBGetter getter;
    EXPECT_EQ(rectText(getter.AABBOf(&s)), QStringLiteral("-2 -2 11 6"));
    s.SetLineWeight(2);
    EXPECT_TRUE(s.Changed());
}

TEST_F(EntityTest, InBoxHasFiveHundredthsToSpare)
{
    TTestSeg s(TVec2(0, 0), TVec2(10, 10));
    // The segment sticks out of the box by 0.04 at both ends, which is within the allowance; 0.06
    // is not.
    EXPECT_TRUE(s.InBox(TARect(0.04, 0.04, 9.96, 9.96)));
    EXPECT_FALSE(s.InBox(TARect(0.06, 0.06, 9.94, 9.94)));
    for (const TARect& r : {TARect(0.06, 0, 10, 10), TARect(0, 0.06, 10, 10), TARect(0, 0, 9.94, 10),
                            TARect(0, 0, 10, 9.94)})
        EXPECT_FALSE(s.InBox(r));

    // partly inside: the boxes overlap and the segment crosses the border
    EXPECT_TRUE(s.PartInBox(TARect(5, 0, 20, 20)));
    EXPECT_FALSE(s.PartInBox(TARect(20, 20, 30, 30)));
    // Inside this box x is at least 6 and y at most 3, but on the diagonal y equals x, so the
    // segment never enters it.
    EXPECT_FALSE(s.PartInBox(TARect(6, 0, 20, 3)));  // boxes overlap, segment misses
}

TEST_F(EntityTest, CrossDotAndOverLenShortCuts)
{
    TTestSeg a(TVec2(0, 0), TVec2(10, 10));
    TTestSeg b(TVec2(0, 10), TVec2(10, 0));
    TTestSeg far(TVec2(50, 50), TVec2(60, 50));
    TPoint2DArray pts;
    EXPECT_EQ(a.CrossDot(&a, pts, 1e-5), 0);
    EXPECT_EQ(a.CrossDot(nullptr, pts, 1e-5), 0);
    EXPECT_EQ(a.CrossDot(&far, pts, 1e-5), 0);
    // The counter is still 0: the entity itself, null and an entity with a distant box are turned
    // away before the real crossing computation.
    EXPECT_EQ(a.CrossCalls, 0);
    EXPECT_EQ(a.CrossDot(&b, pts, 1e-5), 1);
    EXPECT_EQ(a.CrossCalls, 1);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_TRUE(pts[0].Equal(TVec2(5, 5), 1e-9));

    EXPECT_DOUBLE_EQ(a.OverLen(&a, 0.1), std::sqrt(200.0));
    EXPECT_EQ(a.OverLen(nullptr, 0.1), 0);
    EXPECT_EQ(a.OverLen(&far, 0.1), 0);
}

TEST_F(EntityTest, CutLineNeedsAreaAndALine)
{
    TTestSeg line(TVec2(0, 0), TVec2(10, 0));
    struct Case {
        double weight;
        bool cuts;
    };
    // The limit is a line weight of exactly 1. Below it CutLine returns false without reaching the
    // class's own cutting, which CutCalls shows.
    for (const Case c : {Case{0.5, false}, Case{0.99, false}, Case{1.0, true}}) {
        SCOPED_TRACE(c.weight);
        TTestSeg cutter(TVec2(5, -5), TVec2(5, 5));
        cutter.SetLineWeight(c.weight);
        TObjList pieces;
        EXPECT_EQ(cutter.CutLine(&line, pieces, true), c.cuts);
        EXPECT_EQ(cutter.CutCalls, c.cuts ? 1 : 0);
        EXPECT_EQ(pieces.Count(), c.cuts ? 1 : 0);
    }
    // only segments and arcs are cut
    TTestSeg cutter(TVec2(5, -5), TVec2(5, 5));
    // This is thick enough to cut, so the refusals below come from the argument and not from the
    // weight.
    cutter.SetLineWeight(2);
    TEntityCollection notALine;
    TObjList pieces;
    EXPECT_FALSE(cutter.CutLine(&notALine, pieces, true));
    EXPECT_FALSE(cutter.CutLine(nullptr, pieces, true));
}

TEST_F(EntityTest, PenStyle)
{
    TEntity e;
    EXPECT_EQ(e.PenStyle(), 0);
    e.SetIsDash(true);
    EXPECT_EQ(e.PenStyle(), 1);
    auto lt = std::make_unique<TCADLineType>();
    lt->Add(new TLineTypeDown(5));
    lt->Add(new TLineTypeUp(5));
    lt->Add(new TLineTypeDown(2.5));
    e.SetLineType(std::move(lt));
    // The lengths 5 + 5 + 2.5 make 12.5, which rounds to 12, and 3 + 12 = 15. Rounding the half up
    // would give 16.
    EXPECT_EQ(e.PenStyle(), 15);  // 3 items + 12.5 rounded to even
    e.SetIsDash(false);
    EXPECT_EQ(e.PenStyle(), 0);
}

TEST_F(EntityTest, UnionOnlyWithExactlyTheSameClass)
{
    TTestSeg a(TVec2(0, 0), TVec2(5, 0));
    TTestSeg b(TVec2(5, 0), TVec2(9, 0));
    TTestSegChild child(TVec2(5, 0), TVec2(9, 0));
    // Union() returns a new entity that the caller owns, or null. a ends where b begins, at x = 5,
    // so they join into one segment.
    std::unique_ptr<TEntity> u(a.Union(&b, 1e-5));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->ClassType(), TTestSeg::StaticClass());
    EXPECT_EQ(static_cast<TTestSeg*>(u.get())->ep.X, 9);
    EXPECT_EQ(a.ep.X, 5);  // the original is unchanged
    // The child has the same ends as b and would fit; its class alone rules it out, in both
    // directions.
    EXPECT_EQ(a.Union(&child, 1e-5), nullptr);
    EXPECT_EQ(child.Union(&a, 1e-5), nullptr);
    TTestSeg apart(TVec2(6, 0), TVec2(9, 0));
    EXPECT_EQ(a.Union(&apart, 1e-5), nullptr);
}

TEST_F(EntityTest, CopiesKeepTheirOwnDrawId)
{
    TTestSeg a(TVec2(0, 0), TVec2(5, 0));
    a.SetColorMethod(3);
    a.SetTempVal(2.5);
    a.SetAutoLineWeight(false);
    a.SetLineType(dotPattern());
    a.SetLayerName(QStringLiteral("L"));
    TObject marker;
    a.SetRefObject(&marker);

    TTestSeg b;
    const int32_t id = b.DrawID();
    EXPECT_NE(id, a.DrawID());
    // Assigning takes over the layer name, TempVal, the automatic line weight setting and a copy
    // of the line type. The drawing id, the colour method and the reference object are not taken
    // from the source.
    b.AssignFrom(&a);
    EXPECT_EQ(b.DrawID(), id);
    EXPECT_EQ(b.ColorMethod(), 0);
    EXPECT_EQ(b.RefObject(), nullptr);
    EXPECT_EQ(b.TempVal(), 2.5);
    EXPECT_FALSE(b.AutoLineWeight());
    EXPECT_EQ(b.LayerName(), QStringLiteral("L"));
    ASSERT_NE(b.LineType(), nullptr);
    EXPECT_NE(b.LineType(), a.LineType());

    // a source without line type leaves the own one
    TTestSeg c;
    TCADLineType* own = b.LineType();
    // This differs from the binary load, where a source without line type removes the existing
    // one.
    b.AssignFrom(&c);
    EXPECT_EQ(b.LineType(), own);

    std::unique_ptr<TTestSeg> made(CreateEntity<TTestSeg>(&a));
    EXPECT_EQ(made->ep.X, 5);
    EXPECT_NE(made->DrawID(), a.DrawID());

    std::unique_ptr<TEntity> copy(a.Scale(2));
    EXPECT_NE(copy->DrawID(), a.DrawID());

    // Clear keeps the drawing id and the callers' values
    a.Clear();
    EXPECT_EQ(a.LineType(), nullptr);
    EXPECT_EQ(a.Color().Color, TByteColor(0, 0, 0, 255).Color);
    EXPECT_EQ(a.LayerName(), QString());
    // Unlike TempVal and the reference object, the colour method does not survive Clear().
    EXPECT_EQ(a.ColorMethod(), 0);
    EXPECT_EQ(a.TempVal(), 2.5);
    EXPECT_FALSE(a.AutoLineWeight());
    EXPECT_EQ(a.RefObject(), &marker);
    EXPECT_TRUE(a.Changed());
}

TEST_F(EntityTest, XmlForm)
{
    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("E")));
    TEntity e;
    e.XMLEnCode(root);
    // Values still at their defaults are left out, except the colour, which reading cannot do
    // without. The single blank after the first comma belongs to the expected text.
    EXPECT_EQ(root.XML(), QStringLiteral("<E><Color>0, 0,0,255</Color></E>"));

    doc.SetDocumentElement(doc.CreateElement(QStringLiteral("E")));
    TXMLNode full = doc.DocumentElement();
    TEntity f;
    f.SetBlockName(QStringLiteral("块"));
    f.SetLayerName(QStringLiteral("L"));
    f.SetColor(TByteColor(10, 20, 30, 40));
    f.SetLineWeight(0.25);
    f.SetIsDash(true);
    f.SetLineType(dotPattern());
    f.XMLEnCode(full);
    EXPECT_EQ(full.XML(), QStringLiteral("<E><BlockName>块</BlockName><LayerName>L</LayerName>"
                                         "<Color>10, 20,30,40</Color><LineWeight>0.25</LineWeight>"
                                         "<IsDash>TRUE</IsDash></E>"));

    TEntity back;
    back.SetLineType(dotPattern());
    TCADLineType* kept = back.LineType();
    back.Range();
    back.XMLDecode(full);
    EXPECT_TRUE(back.Changed());
    EXPECT_EQ(back.BlockName(), QStringLiteral("块"));
    EXPECT_EQ(back.Color().Color, TByteColor(10, 20, 30, 40).Color);
    EXPECT_EQ(back.LineWeight(), 0.25);
    EXPECT_TRUE(back.IsDash());
    EXPECT_EQ(back.LineType(), kept);  // line types have no XML form

    // every element this system writes has a colour
    doc.SetDocumentElement(doc.CreateElement(QStringLiteral("E")));
    // Without a colour element there is no text to convert, and decoding raises an error instead
    // of falling back to a default.
    EXPECT_THROW(back.XMLDecode(doc.DocumentElement()), EConvertError);
}

TEST_F(EntityTest, DrawSkipsHiddenSwitchedOffAndInvalid)
{
    TRecordingCanvas canvas;
    TTestSeg s(TVec2(0, 0), TVec2(10, 0));
    s.SetColor(TByteColor(0, 128, 0, 255));
    s.SetIsDash(true);
    const QString id = QString::number(s.DrawID());
    s.Draw(canvas);
    EXPECT_EQ(canvas.Log, QStringList({"DrawLineV " + id + " (0,0)-(10,0) 0,128,0,255 dash=1"}));

    canvas.Log.clear();
    s.SetIsHide(true);
    s.Draw(canvas);
    s.SetIsHide(false);
    s.SetLightOff(true);
    s.Draw(canvas);
    s.SetLightOff(false);
    TTestSeg point(TVec2(3, 3), TVec2(3, 3));
    point.Draw(canvas);
    TEntity bare;
    bare.Draw(canvas);
    EXPECT_TRUE(canvas.Log.isEmpty());

    auto lt = std::make_unique<TCADLineType>();
    lt->Add(new TLineTypeDown(40));
    lt->Add(new TLineTypeUp(20));
    s.SetLineType(std::move(lt));
    // The pattern draws 40 and skips 20. Over a length of 100 that gives a stroke from 0 to 40, a
    // gap up to 60 and a second stroke from 60 to 100.
    s.ep = TVec2(100, 0);
    s.Draw(canvas);
    EXPECT_EQ(canvas.Log, QStringList({"DrawLinePattern " + id + " (0,0)-(100,0) 0,128,0,255",
                                       "  line (0,0)-(40,0)", "  line (60,0)-(100,0)"}));
}

TEST_F(EntityTest, GeometryWrappers)
{
    TTestSeg s(TVec2(1, 0), TVec2(3, 0));
    s.Rotate(TVec2(0, 0), 90);
    EXPECT_TRUE(s.ep.Equal(TVec2(0, 3), 1e-12));
    s.BackGrp();
    EXPECT_TRUE(s.sp.Equal(TVec2(0, 3), 1e-12));
    // The given point becomes the new origin, so it is subtracted: (0,3) turns into (0,2).
    s.TranslateOriginalTo(TVec2(0, 1));
    EXPECT_TRUE(s.sp.Equal(TVec2(0, 2), 1e-12));

    TTestSeg m(TVec2(1, 1), TVec2(2, 3));
    std::unique_ptr<TEntity> mirrored(m.Mirror(MakeALine(TVec2(0, 0), TVec2(1, 0))));
    auto* ms = static_cast<TTestSeg*>(mirrored.get());
    EXPECT_TRUE(ms->ep.Equal(TVec2(2, -3), 1e-12));
    EXPECT_EQ(m.ep.Y, 3);
    EXPECT_EQ(rectText(mirrored->Range()), QStringLiteral("1 -3 2 -1"));

    // The centre (1,1) stays fixed while the other end doubles its distance from it: 1 + 2 * (2 -
    // 1) = 3 and 1 + 2 * (3 - 1) = 5.
    std::unique_ptr<TEntity> scaled(m.Scale(TVec2(1, 1), 2));
    EXPECT_TRUE(static_cast<TTestSeg*>(scaled.get())->ep.Equal(TVec2(3, 5), 1e-12));
    EXPECT_TRUE(static_cast<TTestSeg*>(scaled.get())->sp.Equal(TVec2(1, 1), 1e-12));
    m.Range();
    m.SelfScale(3);
    EXPECT_TRUE(m.Changed());
    EXPECT_EQ(rectText(m.Range()), QStringLiteral("3 3 6 9"));
    m.SelfScale(TVec2(3, 3), 0.5);
    EXPECT_EQ(rectText(m.Range()), QStringLiteral("3 3 4.5 6"));
    EXPECT_EQ(m.Len(), m.AixeLen());
}

TEST_F(EntityTest, BaseDefaults)
{
    TEntity e;
    TPoint2DArray pts;
    TObjList cut;
    // The base class gives neutral answers: distances too large to win a search for the nearest,
    // no length, no cut and no points. Even a union with itself is refused.
    EXPECT_EQ(e.DistenTo(TVec2(0, 0)), 1e100);
    EXPECT_EQ(e.MinDist(&e), std::numeric_limits<double>::max());
    EXPECT_FALSE(e.CheckValid());
    EXPECT_EQ(e.AixeLen(), 0);
    EXPECT_FALSE(e.DoCutLine(&e, cut, true));
    e.GetVertex(pts);
    e.GetCenter(pts);
    e.GetMidVertex(pts);
    EXPECT_TRUE(pts.empty());
    EXPECT_FALSE(e.SelfUnion(&e, 1));
}
