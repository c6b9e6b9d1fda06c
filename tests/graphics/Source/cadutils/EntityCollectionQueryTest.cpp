// The indexed collection: the index follows the child list, end-point
// lookups, and breaking lines where others cross them or end on them.
#include "EntityCollectionQuery.h"
#include "CADPolyLine.h"
#include "EntityHelperEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

TSegment* Seg(double x1, double y1, double x2, double y2) { return new TSegment(TVec2(x1, y1), TVec2(x2, y2)); }

const TARect All(-1000, -1000, 1000, 1000);

int Ends(TEntityCollectionQuery& q, const TVec2& p)
{
    int n = 0;
    for (int i = 0; i < q.GetEntityCount(); ++i) {
        TEntity* e = q.GetEntity(i);
        n += TLinearAlgebra::Equal(TEntityHelperEx::GetEntityStartPoint(e), p, 1e-6);
        n += TLinearAlgebra::Equal(TEntityHelperEx::GetEntityEndPoint(e), p, 1e-6);
    }
    return n;
}

}  // namespace

TEST(EntityCollectionQuery, TwoCrossingSegmentsBreakIntoFour)
{
    TEntityCollectionQuery q;
    q.AddEntity(Seg(0, 5, 10, 5));
    q.AddEntity(Seg(5, 0, 5, 10));
    q.BreakEach(0.01);
    ASSERT_EQ(q.GetEntityCount(), 4);
    EXPECT_EQ(Ends(q, TVec2(5, 5)), 4);  // every piece ends at the crossing
    double total = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(q.GetEntity(i)->AixeLen(), 5, 1e-9);
        total += q.GetEntity(i)->AixeLen();
    }
    EXPECT_NEAR(total, 20, 1e-9);
    TEntityList found;
    EXPECT_EQ(q.Query(All, found), 4);
    // the index holds the new geometry: a box round the left half finds only its piece
    EXPECT_EQ(q.Query(TARect(0, 4.9, 4, 5.1), found), 1);
}

TEST(EntityCollectionQuery, EndOnAnotherBreaksItAndShortOnesStay)
{
    TEntityCollectionQuery q;
    q.AddEntity(Seg(0, 0, 10, 0));
    q.AddEntity(Seg(4, 0, 4, 6));       // ends on the first
    q.AddEntity(Seg(7.5, -0.4, 7.5, 0.4));  // crosses, but shorter than 1 itself
    q.BreakEach(0.01);
    // the long one breaks at 4 and 7.5; the short one is never broken
    EXPECT_EQ(q.GetEntityCount(), 5);
    EXPECT_EQ(Ends(q, TVec2(4, 0)), 3);
    EXPECT_EQ(Ends(q, TVec2(7.5, 0)), 2);
}

// A segment through the joint of a polyline crosses both of its pieces there:
// one break point, and no other point, however long the crossing array grew.
TEST(EntityCollectionQuery, CrossingAtAJointAddsOnePoint)
{
    TEntityCollectionQuery q;
    q.AddEntity(Seg(5, -5, 5, 5));
    q.AddEntity(Seg(-3, -3, 3, 3));  // crosses nothing; passes through (0, 0)
    auto* v = new TPolyLine();        // a small V whose joint sits on the first segment
    v->AddEntity(Seg(4.8, 0.2, 5, 0));
    v->AddEntity(Seg(5, 0, 5.2, 0.2));
    q.AddEntity(v);                   // shorter than 1: never broken itself
    q.BreakEach(0.01);
    ASSERT_EQ(q.GetEntityCount(), 4);
    EXPECT_EQ(Ends(q, TVec2(5, 0)), 2);  // the first segment broke at the joint
    EXPECT_EQ(Ends(q, TVec2(0, 0)), 0);  // the second stayed whole
    EXPECT_NEAR(q.GetEntity(1)->AixeLen(), 6 * std::sqrt(2.0), 1e-9);
}

TEST(EntityCollectionQuery, OtherKindsThatMustSplitFail)
{
    // a solid has end points; its start lies on the segment, so it must split
    TEntityCollectionQuery q;
    q.AddEntity(Seg(-10, 0, 10, 0));
    auto* solid = new TSolid();
    solid->SetNumOfPoint(3);
    solid->SetPoint(0, TVec2(0, 0));
    solid->SetPoint(1, TVec2(0, 5));
    solid->SetPoint(2, TVec2(5, 5));
    q.AddEntity(solid);
    try {
        q.BreakEach(0.01);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("不正确类型: TSolid"));
    }
    EXPECT_EQ(q.GetEntityCount(), 3);  // what was split before stays split
}

// The end points of a candidate (or of the child itself) are asked of the entity
// helpers, which know none for circles, texts and the like.
TEST(EntityCollectionQuery, KindsWithoutEndPointsFail)
{
    const struct {
        const char* what;
        std::function<TEntity*()> other;
        bool otherFirst;
        QString message;
    } cases[] = {
        {"circle as candidate", [] { return new TCircle(TVec2(0, 0), 5); }, false, QStringLiteral("不支持类型TCircle")},
        {"circle as child", [] { return new TCircle(TVec2(0, 0), 5); }, true, QStringLiteral("不支持类型TCircle")},
        {"point on the line", [] { return new TPointFigure(TVec2(3, 0)); }, false,
         QStringLiteral("不支持类型TPointFigure")},
    };
    for (const auto& c : cases) {
        TEntityCollectionQuery q;
        if (c.otherFirst)
            q.AddEntity(c.other());
        q.AddEntity(Seg(-10, 0, 10, 0));
        if (!c.otherFirst)
            q.AddEntity(c.other());
        try {
            q.BreakEach(0.01);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
        EXPECT_EQ(q.GetEntityCount(), 2) << c.what;  // nothing broken yet
    }
}

TEST(EntityCollectionQuery, IndexFollowsTheChildList)
{
    TEntityCollectionQuery q;
    TSegment* a = Seg(0, 0, 10, 0);
    TSegment* b = Seg(10, 0, 10, 10);
    q.AddEntity(a);
    q.AddEntity(b);
    TEntityList found, filtered;
    EXPECT_EQ(q.Query(All, filtered, [](TEntity*) { return false; }), q.Query(All, found));
    EXPECT_EQ(q.FindEndDot(TVec2(10, 0.001), 0.01, a), b);
    EXPECT_EQ(q.FindEndDot(TVec2(10, 0.001), 0.01, nullptr), a);
    EXPECT_EQ(q.FindEndDot(TVec2(5, 5), 0.01, nullptr), nullptr);

    q.RemoveEntity(a);
    EXPECT_EQ(q.Query(All, found), 1);
    b->Move(TVec2(100, 0));
    q.UpdateEntityIndex(b);
    EXPECT_EQ(q.Query(TARect(105, -1, 115, 11), found), 1);

    TEntityCollectionQuery copy;
    copy.AssignFrom(&q);
    EXPECT_EQ(copy.Query(All, found), 1);
    EXPECT_NE(found[0], b);
    q.ClearEntity();
    EXPECT_EQ(q.Query(All, found), 0);
}

// Edits made before the index is first used (filling, re-indexing, putting
// back, deleting, switching to the grid) and after it, on the tree and on the
// grid: every query answers the children whose boxes meet it, in the order
// they were last added or put back (a re-index puts them all back in child
// order). Script: a adds a child, uN moves child N and puts it back, dN
// deletes child N, r re-indexes, g switches to the grid, q checks.
TEST(EntityCollectionQuery, AnswersInTheOrderChildrenWereLastPutIn)
{
    struct TCase {
        const char* what;
        const char* script;
    };
    const TCase cases[] = {
        {"put back after a re-index, before any query", "aaaa r u1 q"},
        {"put back while filling", "aa u0 aa q"},
        {"deleted before any query", "aaa d1 q u0 q"},
        {"deleted after a re-index", "aaa r d0 u0 q"},
        {"the grid asked for before any query", "aaa r u0 g q a q"},
        {"the grid asked for after a query", "aaa q g u2 q"},
        {"re-indexed on the grid", "aaa g q u0 q r q u1 q"},
        {"the grid asked for empty", "g aaa u1 q"},
        {"emptied and filled again", "aaa u0 q r aa u3 q"},
    };
    for (const TCase& c : cases) {
        for (const bool grid : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (grid ? ", on the grid" : ""));
            TEntityCollectionQuery q;
            std::vector<TEntity*> order;  // the index order the answers must keep
            int made = 0;
            if (grid)
                q.UseGridIndex();
            auto toEnd = [&](TEntity* e) {
                order.erase(std::remove(order.begin(), order.end(), e), order.end());
                order.push_back(e);
            };
            auto check = [&](const TARect& r) {
                std::vector<TEntity*> want;
                for (TEntity* e : order) {
                    const TARect b = e->Range();
                    if (!(b.X1() > r.X2() || r.X1() > b.X2() || b.Y1() > r.Y2() || r.Y1() > b.Y2()))
                        want.push_back(e);
                }
                TEntityList found;
                q.Query(r, found);
                EXPECT_EQ(found, want);
            };
            for (const char* s = c.script; *s; ++s) {
                const auto arg = [&] { return std::atoi(s + 1); };
                switch (*s) {
                case 'a':
                    order.push_back(q.AddEntity(Seg(made * 10, 0, made * 10 + 5, 5)));
                    ++made;
                    break;
                case 'u': {
                    auto* e = static_cast<TSegment*>(q.GetEntity(arg()));
                    e->SetEndPoint(e->EndPoint() + TVec2(0, 100));
                    q.UpdateEntityIndex(e);
                    toEnd(e);
                    break;
                }
                case 'd':
                    order.erase(std::find(order.begin(), order.end(), q.GetEntity(arg())));
                    q.DeleteEntity(arg());
                    break;
                case 'r':
                    q.Reindex();
                    order.clear();
                    for (int i = 0; i < q.GetEntityCount(); ++i)
                        order.push_back(q.GetEntity(i));
                    break;
                case 'g': q.UseGridIndex(); break;
                case 'q':
                    check(All);
                    for (int i = 0; i < q.GetEntityCount(); ++i)
                        check(q.GetEntity(i)->Range());
                    check(TARect(0, 50, 1000, 1000));  // only those moved
                    break;
                default: break;
                }
            }
        }
    }
}
