/*
 * Checks the entity container and the wrapper around a single entity through their public calls.
 * Children built on the heap are handed to a collection, which combines their boxes, distances,
 * crossings and cuts, while the wrapper passes calls on to one inner entity. Results are read from
 * return values, from byte and XML forms and from the log of a recording canvas. Several tests
 * call Range() just to clear the change mark, so the order of calls inside a test matters.
 */
#include "EntityCollection.h"
#include "EntityTestKinds.h"
#include "GeoMath.h"
#include "ObjManager.h"
#include "RecordingCanvas.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TTestSeg* seg(double x1, double y1, double x2, double y2)
{
    return new TTestSeg(TVec2(x1, y1), TVec2(x2, y2));
}

// A stored record that is no entity.
class TNotEntity : public TDataPacket {
    KV_CLASS(TNotEntity)
};
KV_CLASS_IMPL(TNotEntity, TDataPacket) {}

// googletest runs SetUp before each test, so the registration is repeated and has to tolerate
// that. The load tests need it, because children are rebuilt from a stored id or class name.
class EntityCollectionTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestKinds(); }
};

}  // namespace

TEST_F(EntityCollectionTest, EmptyCollection)
{
    TEntityCollection c;
    EXPECT_EQ(rectText(c.Range()), QStringLiteral("1e+100 1e+100 -1e+100 -1e+100"));
    EXPECT_FALSE(c.CheckValid());
    // The two distance calls report "nothing there" by different values, 1e100 here and the
    // largest double for MinDist, so one constant cannot serve to test both.
    EXPECT_EQ(c.DistenTo(TVec2(0, 0)), 1e100);
    EXPECT_EQ(c.MinDist(&c), std::numeric_limits<double>::max());
    EXPECT_EQ(c.GetEntity(0), nullptr);
    EXPECT_EQ(c.ExtractEntity(0), nullptr);
    TRecordingCanvas canvas;
    c.Draw(canvas);
    EXPECT_TRUE(canvas.Log.isEmpty());

    // cutting by no children keeps one copy of the line
    TTestSeg line(TVec2(0, 0), TVec2(4, 0));
    TObjList cut;
    EXPECT_TRUE(c.DoCutLine(&line, cut, true));
    ASSERT_EQ(cut.Count(), 1);
    EXPECT_NE(cut.Items(0), &line);
    EXPECT_EQ(cut.ItemAs<TTestSeg>(0)->ep.X, 4);
}

TEST_F(EntityCollectionTest, ChildrenMakeTheRangeAndDrawInOrder)
{
    TEntityCollection c;
    TTestSeg* a = static_cast<TTestSeg*>(c.AddEntity(seg(0, 0, 10, 0)));
    TTestSeg* hidden = static_cast<TTestSeg*>(c.AddEntity(seg(0, 0, 0, 50)));
    // If this switched-off child counted, the left edge of the range below would be -70 instead of
    // 0.
    TTestSeg* off = static_cast<TTestSeg*>(c.AddEntity(seg(-70, 0, 0, 0)));
    TTestSeg* b = static_cast<TTestSeg*>(c.AddEntity(seg(0, 5, 3, 8)));
    hidden->SetIsHide(true);
    off->SetLightOff(true);
    // switched-off children stay out of the range; hidden ones count
    EXPECT_EQ(rectText(c.Range()), QStringLiteral("0 0 10 50"));
    EXPECT_TRUE(c.CheckValid());

    TRecordingCanvas canvas;
    c.Draw(canvas);
    EXPECT_EQ(canvas.Log, QStringList({QStringLiteral("DrawLineV %1 (0,0)-(10,0) 0,0,0,255 dash=0").arg(a->DrawID()),
                                       QStringLiteral("DrawLineV %1 (0,5)-(3,8) 0,0,0,255 dash=0").arg(b->DrawID())}));

    c.Move(TVec2(1, 1));
    EXPECT_TRUE(c.Changed());
    EXPECT_EQ(rectText(c.Range()), QStringLiteral("1 1 11 51"));
    EXPECT_FALSE(a->Changed());  // its range was recomputed by the collection's
    // After the first move b stands at (1,6)-(4,9), so this one takes its right end to x = 104 and
    // just that edge of the range changes.
    b->Move(TVec2(100, 0));
    EXPECT_TRUE(c.Changed());  // a changed child marks the collection
    EXPECT_EQ(rectText(c.Range()), QStringLiteral("1 1 104 51"));

    c.SetGroupColor(TByteColor(9, 9, 9, 255));
    EXPECT_EQ(a->Color().Color, TByteColor(9, 9, 9, 255).Color);
    EXPECT_EQ(c.Color().Color, TByteColor(0, 0, 0, 255).Color);
    c.SetLineWeight(2);
    EXPECT_EQ(b->LineWeight(), 2);
    c.SetStatus(esHighLight);
    EXPECT_EQ(a->Status(), esHighLight);
    // The length adds up the hidden and the switched-off child as well: 10, 50, 70, and the root
    // of 3*3 + 3*3 for b.
    EXPECT_DOUBLE_EQ(c.AixeLen(), 10 + 50 + 70 + std::sqrt(18.0));
}

// Both diagonals meet the line y = 5 at the same point (5,5), so two children cross it but the
// collection counts one crossing.
TEST_F(EntityCollectionTest, CrossPointsAreCountedOnce)
{
    TEntityCollection c;
    c.AddEntity(seg(0, 0, 10, 10));
    c.AddEntity(seg(0, 10, 10, 0));
    TTestSeg third(TVec2(0, 5), TVec2(10, 5));
    TPoint2DArray pts;
    EXPECT_EQ(c.DoCrossDot(&third, pts, 1e-5), 1);
    ASSERT_GE(pts.size(), 1u);
    EXPECT_TRUE(pts[0].Equal(TVec2(5, 5), 1e-9));
    EXPECT_EQ(c.CrossDot(&third, pts, 1e-5), 1);
}

TEST_F(EntityCollectionTest, FindSegPrefersTheNearerThenTheFirst)
{
    TEntityCollection c;
    c.AddEntity(seg(0, 0, 10, 0));
    c.AddEntity(seg(0, 1, 10, 1));
    c.AddEntity(seg(0, -1, 10, -1));
    // The distances are 0.8 to child 0, 0.2 to child 1 and 1.8 to child 2, so a tolerance of 0.5
    // admits child 1 alone.
    EXPECT_EQ(c.FindSegIndex(TVec2(5, 0.8), 0.5), 1);
    EXPECT_EQ(c.FindSeg(TVec2(5, 0.8), 0.5), c.GetEntity(1));
    EXPECT_EQ(c.FindSegIndex(TVec2(5, 0.5), 0.6), 0);   // equal distance: the first
    EXPECT_EQ(c.FindSegIndex(TVec2(5, -0.5), 0.6), 0);
    EXPECT_EQ(c.FindSegIndex(TVec2(5, 3), 0.5), -1);
    EXPECT_EQ(c.FindSeg(TVec2(5, 3), 0.5), nullptr);
    // the child's line weight widens its reach
    static_cast<TEntity*>(c.GetEntity(1))->SetLineWeight(2);
    // The point lies 2 away from child 1. The tolerance 0.5 plus the weight 2 reaches it, whereas
    // adding half the weight, 1.5 in total, would not.
    EXPECT_EQ(c.FindSegIndex(TVec2(5, 3), 0.5), 1);

    // Child 1 still has weight 2, but the distance is measured to its axis: 1 - 0.8 = 0.2. MinDist
    // below does the same, 4 - 1 = 3.
    EXPECT_DOUBLE_EQ(c.DistenTo(TVec2(5, 0.8)), 0.2);
    TTestSeg above(TVec2(0, 4), TVec2(1, 4));
    EXPECT_DOUBLE_EQ(c.MinDist(&above), 3);
}

TEST_F(EntityCollectionTest, ChangeMarksOfTheListOperations)
{
    TEntityCollection c;
    c.AddEntity(seg(0, 0, 1, 0));
    c.AddEntity(seg(0, 0, 2, 0));
    TTestSeg* third = static_cast<TTestSeg*>(c.AddEntity(seg(0, 0, 3, 0)));
    c.AddEntity(seg(0, 0, 4, 0));
    // Range() recomputes the box and clears the change mark. It is called again between the
    // operations so that a mark seen afterwards comes from the latest operation.
    c.Range();
    ASSERT_FALSE(c.Changed());

    std::unique_ptr<TEntity> taken(c.ExtractEntity(0));
    EXPECT_TRUE(c.Changed());
    EXPECT_EQ(static_cast<TTestSeg*>(taken.get())->ep.X, 1);
    c.Range();
    c.RemoveEntity(third);
    EXPECT_TRUE(c.Changed());
    c.Range();
    c.DeleteEntity(0);
    EXPECT_TRUE(c.Changed());
    EXPECT_EQ(c.EntityCount(), 1);
    EXPECT_THROW(c.DeleteEntity(5), EListError);
    c.Range();
    // Unlike extracting, removing and deleting, emptying the collection does not set the mark, so
    // Changed() does not tell a caller that the children are gone.
    c.ClearEntity();
    EXPECT_FALSE(c.Changed());
    EXPECT_EQ(c.EntityCount(), 0);
    c.AddEntity(seg(0, 0, 1, 1));
    EXPECT_TRUE(c.Changed());
}

TEST_F(EntityCollectionTest, EnumeratorAndArray)
{
    TEntityCollection c;
    c.AddEntity(seg(0, 0, 1, 0));
    c.AddEntity(seg(0, 0, 2, 0));
    // The caller owns the enumerator. It starts before the first child, so MoveNext() has to come
    // ahead of the first GetCurrent().
    std::unique_ptr<TEntityEnumerator> en(c.GetEnumerator());
    std::vector<TEntity*> seen;
    while (en->MoveNext())
        seen.push_back(en->GetCurrent());
    EXPECT_EQ(seen, c.ToArray());
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(en->MoveNext());
}

TEST_F(EntityCollectionTest, CutLineRunsThroughEveryChild)
{
    TEntityCollection c;
    TTestSeg* a = static_cast<TTestSeg*>(c.AddEntity(seg(2, -1, 2, 1)));
    TTestSeg* b = static_cast<TTestSeg*>(c.AddEntity(seg(4, -1, 4, 1)));
    a->SetLineWeight(1);
    b->SetLineWeight(1);
    TTestSeg line(TVec2(0, 0), TVec2(9, 0));
    TObjList cut;
    EXPECT_TRUE(c.DoCutLine(&line, cut, false));
    EXPECT_EQ(a->CutCalls, 1);
    EXPECT_EQ(b->CutCalls, 1);
    // The children work in turn, b on the piece that a left, so the result is one piece and not
    // one per child.
    EXPECT_EQ(cut.Count(), 1);

    // a thin child cuts nothing, so every piece is dropped
    b->SetLineWeight(0.2);
    TObjList none;
    // a is still thick enough to cut, but b refuses at 0.2, and one refusal is enough to empty the
    // result.
    EXPECT_FALSE(c.DoCutLine(&line, none, false));
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(EntityCollectionTest, BinaryAndXmlForms)
{
    TEntityCollection c;
    c.SetLayerName(QStringLiteral("G"));
    c.AddEntity(seg(0, 0, 1, 2));
    c.AddEntity(new TTestSegChild(TVec2(3, 4), TVec2(5, 6)));
    const QByteArray bytes = save(c);
    // A plain entity with the same layer name measures where the base part ends. The name is
    // stored in the bytes, so a name of another length would shift the offset.
    TEntity base;
    base.SetLayerName(QStringLiteral("G"));
    const int baseLen = static_cast<int>(save(base).size());
    // the children follow the base part: count, then id and form of each
    EXPECT_EQ(bytes.mid(baseLen, 6).toHex(), QByteArray("02000000" "4971"));

    TEntityCollection back;
    // This child has to disappear: loading replaces the list, which gives 2 children and not 3.
    back.AddEntity(seg(9, 9, 9, 9));
    EXPECT_EQ(load(back, bytes), 0);
    ASSERT_EQ(back.EntityCount(), 2);
    EXPECT_EQ(back.GetEntity(1)->ClassType(), TTestSegChild::StaticClass());
    EXPECT_EQ(save(back), bytes);

    TMemoryStream ms;
    WritePacket(ms, &c);
    EXPECT_EQ(ms.ToBytes().left(2).toHex(), QByteArray("943e"));  // 16020

    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("C")));
    c.XMLEnCode(root);
    TXMLNode entities = FindXMLChild(root, QStringLiteral("Entities"));
    ASSERT_TRUE(entities);
    EXPECT_EQ(entities.ChildElements().size(), 2u);
    EXPECT_EQ(entities.LastChild().NodeName(), QStringLiteral("TTestSegChild"));
    TEntityCollection x;
    x.XMLDecode(root);
    EXPECT_EQ(save(x), bytes);

    TEntityCollection empty;
    doc.SetDocumentElement(doc.CreateElement(QStringLiteral("C")));
    empty.XMLEnCode(doc.DocumentElement());
    EXPECT_FALSE(FindXMLChild(doc.DocumentElement(), QStringLiteral("Entities")));
}

TEST_F(EntityCollectionTest, ChildThatIsNoEntityIsRefused)
{
    // a registered packet class that is not an entity, stored as a child
    ObjManager().RegisterObj(29020, TNotEntity::StaticClass(), 0);
    TEntityCollection c;
    QByteArray bytes = save(c);
    // An empty collection ends with its four-byte child count. Cutting that off lets the test
    // append a count of 1 and a child of its own choice.
    bytes.chop(4);
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.Seek(0, soEnd);
    WriteStreamInteger(ms, 1);
    WriteStreamWord(ms, 29020);
    TNotEntity item;
    item.SaveToStream(ms);
    ms.SetPosition(0);
    // The id is registered, so the object can be created; it is the check for an entity that stops
    // the load, before the child enters the list.
    EXPECT_THROW(c.LoadFromStream(ms), EAssertionFailed);
    EXPECT_EQ(c.EntityCount(), 0);
}

TEST_F(EntityCollectionTest, AssignAndUnionCopyChildren)
{
    TEntityCollection a;
    a.AddEntity(seg(0, 0, 1, 0));
    a.AddEntity(new TTestSegChild(TVec2(0, 0), TVec2(2, 0)));
    TEntityCollection b;
    b.AddEntity(seg(5, 5, 6, 6));
    b.AssignFrom(&a);
    ASSERT_EQ(b.EntityCount(), 2);
    EXPECT_NE(b.GetEntity(0), a.GetEntity(0));
    EXPECT_EQ(b.GetEntity(1)->ClassType(), TTestSegChild::StaticClass());

    b.Range();
    // The incoming children equal those b already holds, yet they are added, 2 + 2 = 4: a union
    // does not merge duplicates.
    EXPECT_TRUE(b.SelfUnion(&a, 0));
    EXPECT_EQ(b.EntityCount(), 4);
    EXPECT_TRUE(b.Changed());
    TTestSeg s;
    EXPECT_FALSE(b.SelfUnion(&s, 0));

    b.Clear();
    EXPECT_EQ(b.EntityCount(), 0);
}

TEST_F(EntityCollectionTest, WrapperForwardsToItsInnerEntity)
{
    TDynEntity d;
    EXPECT_EQ(d.TypeID(), 31);
    // Without an inner entity both type calls give the wrapper's own 31. Once one is set,
    // TypeIDEx() gives the type of the inner entity.
    EXPECT_EQ(d.TypeIDEx(), 31);
    TTestSeg src(TVec2(0, 0), TVec2(4, 0));
    src.SetLayerName(QStringLiteral("In"));
    d.SetInnerEntity(&src);
    ASSERT_NE(d.InnerEntity(), nullptr);
    EXPECT_EQ(d.TypeIDEx(), 1);
    EXPECT_EQ(d.DrawID(), d.InnerEntity()->DrawID());
    EXPECT_EQ(d.InnerEntity()->LayerName(), QStringLiteral("In"));

    d.SetColor(TByteColor(1, 1, 1, 255));
    EXPECT_EQ(d.Color().Color, TByteColor(1, 1, 1, 255).Color);
    EXPECT_EQ(d.InnerEntity()->Color().Color, TByteColor(1, 1, 1, 255).Color);

    EXPECT_EQ(rectText(d.Range()), QStringLiteral("0 0 4 0"));
    // a moved wrapper reports the moved box
    d.Move(TVec2(0, 3));
    EXPECT_EQ(rectText(d.Range()), QStringLiteral("0 3 4 3"));
    // A quarter turn takes (0,3)-(4,3) to (-3,0)-(-3,4), so the upper right corner is (-3,4),
    // apart from rounding.
    d.Rotate(TVec2(0, 0), 90);
    EXPECT_TRUE(d.Range().TopRight.Equal(TVec2(-3, 4), 1e-12));
    EXPECT_DOUBLE_EQ(d.AixeLen(), 4);
    d.SetLineWeight(1.5);
    EXPECT_EQ(d.InnerEntity()->LineWeight(), 1.5);
    EXPECT_EQ(d.LineWeight(), 1.5);

    TRecordingCanvas canvas;
    d.Draw(canvas);
    ASSERT_EQ(canvas.Log.size(), 1);
    EXPECT_TRUE(canvas.Log[0].startsWith(QStringLiteral("DrawLineV %1 ").arg(d.DrawID())));

    // the same class is cleared and kept, another one replaces it
    TEntity* inner = d.InnerEntity();
    // The equal pointer shows that the object survives and is merely reset. A change of class
    // replaces it, so inner must not be used after the next SetInnerEntity call.
    d.SetInnerEntity(TTestSeg::StaticClass());
    EXPECT_EQ(d.InnerEntity(), inner);
    EXPECT_EQ(static_cast<TTestSeg*>(inner)->LayerName(), QString());
    d.SetInnerEntity(TTestSegChild::StaticClass());
    EXPECT_EQ(d.InnerEntity()->ClassType(), TTestSegChild::StaticClass());
    d.SetDrawID(77);
    EXPECT_EQ(d.InnerEntity()->DrawID(), 77);

    // an inner entity without extent leaves the wrapper's box empty
    TDynEntity wrap;
    TEntity bare;
    wrap.SetInnerEntity(&bare);
    EXPECT_EQ(rectText(wrap.Range()), QStringLiteral("1e+100 1e+100 -1e+100 -1e+100"));
}

TEST_F(EntityCollectionTest, WrapperWithoutInnerEntity)
{
    TDynEntity d;
    TRecordingCanvas canvas;
    const QString empty = QStringLiteral("内含图形为空");
    // The text says that the inner entity is empty. Calls that need one raise it, and Draw does so
    // before anything reaches the canvas.
    EXPECT_EQ(messageOf([&] { d.Range(); }), empty);
    EXPECT_EQ(messageOf([&] { d.Draw(canvas); }), empty);
    EXPECT_EQ(messageOf([&] { d.Move(TVec2(1, 1)); }), empty);
    EXPECT_EQ(messageOf([&] { d.SetStatus(esHide); }), empty);
    EXPECT_EQ(messageOf([&] { d.GetLineWeight(); }), empty);
    TDynEntity copy;
    // Both sides are empty here. WrapperForms copies a filled wrapper into an empty one without
    // error, so it is the source that must have an inner entity.
    EXPECT_EQ(messageOf([&] { copy.AssignFrom(&d); }), empty);
    EXPECT_TRUE(canvas.Log.isEmpty());

    // its own fields serve the marks and the drawing id
    d.SetDrawID(5);
    EXPECT_EQ(d.DrawID(), 5);
    d.SetChanged(false);
    EXPECT_FALSE(d.Changed());
    d.SetIsDash(true);
    EXPECT_TRUE(d.IsDash());
}

TEST_F(EntityCollectionTest, WrapperForms)
{
    TDynEntity d;
    const QByteArray none = save(d);
    TEntity base;
    // The base part is as long as that of a plain entity, so the rest is the inner part: a zero id
    // that stands for none.
    EXPECT_EQ(none.mid(save(base).size()).toHex(), QByteArray("0000"));  // no inner entity

    TTestSeg src(TVec2(1, 2), TVec2(3, 4));
    d.SetInnerEntity(&src);
    const QByteArray bytes = save(d);
    EXPECT_EQ(bytes.mid(save(base).size(), 2).toHex(), QByteArray("4971"));

    TDynEntity back;
    EXPECT_EQ(load(back, bytes), 0);
    ASSERT_NE(back.InnerEntity(), nullptr);
    EXPECT_EQ(static_cast<TTestSeg*>(back.InnerEntity())->ep.Y, 4);
    EXPECT_EQ(save(back), bytes);
    EXPECT_EQ(load(back, none), 0);
    EXPECT_EQ(back.InnerEntity(), nullptr);

    TXMLDocument doc;
    TXMLNode root = doc.AppendChild(doc.CreateElement(QStringLiteral("D")));
    d.XMLEnCode(root);
    TXMLNode inner = FindXMLChild(root, QStringLiteral("Inner"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner.Attribute(QStringLiteral("TypeName")), QStringLiteral("TTestSeg"));
    TDynEntity x;
    x.XMLDecode(root);
    ASSERT_NE(x.InnerEntity(), nullptr);
    EXPECT_EQ(save(x), bytes);

    TDynEntity copy;
    copy.AssignFrom(&d);
    ASSERT_NE(copy.InnerEntity(), nullptr);
    // The copy gets an inner object of its own, so clearing it below leaves d untouched.
    EXPECT_NE(copy.InnerEntity(), d.InnerEntity());
    EXPECT_EQ(save(copy), bytes);
    copy.Clear();
    ASSERT_NE(copy.InnerEntity(), nullptr);  // it stays, cleared
    EXPECT_EQ(static_cast<TTestSeg*>(copy.InnerEntity())->LayerName(), QString());

    // a wrapper inside a collection stores, but cannot be read back from XML
    TEntityCollection c;
    c.AddEntity(static_cast<TEntity*>(d.NewCopy()));
    TEntityCollection cb;
    EXPECT_EQ(load(cb, save(c)), 0);
    ASSERT_EQ(cb.EntityCount(), 1);
    EXPECT_EQ(cb.GetEntity(0)->TypeIDEx(), 1);
    doc.SetDocumentElement(doc.CreateElement(QStringLiteral("C")));
    c.XMLEnCode(doc.DocumentElement());
    // Above, the same wrapper was read back from XML on its own. It fails as a child of a
    // collection, although the binary form works there too.
    EXPECT_THROW(cb.XMLDecode(doc.DocumentElement()), EAssertionFailed);
}
