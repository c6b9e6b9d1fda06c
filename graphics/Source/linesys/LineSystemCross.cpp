// The cross creation (bridging pipes drawn with a gap where another pipe
// crosses) and the directed walk the region finder turns along.
#include "LineSystemBase.h"

#include "Arc.h"
#include "BasicFigureFunction.h"
#include "Segment.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRad = 3.14159265358979323846 / 180;

// The tolerance is absolute up to magnitude 1 and relative above it: values near 5000 still count
// as equal when 5e-9 apart.
bool SameValue(double a, double b)
{
    const double tol = std::max(1e-12, 1e-12 * std::min(std::abs(a), std::abs(b)));
    return std::abs(a - b) <= tol;
}

// The angle between an arc's chord and its tangent, in degrees.
double ChordTangentAngle(double chord, double radius)
{
    // Half the chord over the radius is the sine of half the central angle, which equals the
    // chord-tangent angle: chord 100 on radius 100 gives 30 degrees. The clamp keeps a chord
    // longer than the diameter at 90 degrees, where asin would otherwise return NaN.
    const double s = std::clamp(chord / 2 / std::abs(radius), -1.0, 1.0);
    return std::abs(std::asin(s)) / kRad;
}

}  // namespace

double NormalizeTurn(double a)
{
    // fmod keeps the sign and leaves a value strictly between -360 and 360, so a single correction
    // is enough: 350 becomes -10, and -180 becomes 180.
    a = std::fmod(a, 360.0);
    if (a > 180)
        a -= 360;
    else if (a <= -180)
        a += 360;
    return a;
}

int TCompareCross::Compare(const TCrossNode* Left, const TCrossNode* Right)
{
    // The sign of the turn is ignored, so -2 and 2 tie and dLen decides.
    const double a = std::abs(Left->Angle), b = std::abs(Right->Angle);
    if (!SameValue(a, b))
        return a < b ? -1 : 1;
    if (SameValue(Left->dLen, Right->dLen))
        return 0;
    return Left->dLen < Right->dLen ? -1 : 1;
}

bool TLineSystemBase::CanCreateCross(TConectNode*) { return true; }

int TLineSystemBase::AddSegmentLine(const TVec2& p1, const TVec2& p2)
{
    // Returning 0 tells DoCreateCross that no bridge exists, so both ends stay available for other
    // candidates.
    if ((p2 - p1).Length() < CalcCondition()->MinPipeLenght)
        return 0;
    auto* s = new TSegment(p1, p2);
    s->SetColor(TByteColor(TColor(0xFFFF)));
    AddEntity(s);
    return 1;
}

// Both nodes must have a connection, as the first one is read unchecked. dLen stays at 100000 when
// a test fails before the joining arc is measured.
bool TLineSystemBase::ArcPairMatches(TConectNode* n, TConectNode* m, double& dLen)
{
    dLen = 100000;
    const TNextNodeVect& vn = n->NextNodes()[0];
    const TNextNodeVect& vm = m->NextNodes()[0];
    const double r1 = vn.Radius, r2 = vm.Radius;
    // The tolerance c is 6% of the larger radius, held between 5 and 800: radius 1000 gives 60,
    // radius 50 gives 5. It limits the radius difference, the centre offset and the distance to
    // the joining arc alike.
    const double c = std::clamp(0.06 * std::max(std::abs(r1), std::abs(r2)), 5.0, 800.0);
    if ((n->Pos - m->Pos).Length() > 2 * std::abs(r1) || std::abs(std::abs(r1) - std::abs(r2)) > c)
        return false;
    try {
        const TArc arc1(n->Pos, vn.Node->Pos, std::abs(r1), r1 > 0, false);
        const TArc arc2(m->Pos, vm.Node->Pos, std::abs(r2), r2 > 0, false);
        if (std::abs(arc1.Radius() - arc2.Radius()) > c || !arc1.center().Equal(arc2.center(), c))
            return false;
        // A trial arc with the mean radius spans the two far ends. It must sweep more than both
        // arcs together, which leaves room for a gap: arcs of 30 and 40 degrees need more than 70.
        const TArc j(vn.Node->Pos, vm.Node->Pos, (std::abs(r1) + std::abs(r2)) / 2, true, false);
        if (std::abs(j.SweepAngle()) <= std::abs(arc1.SweepAngle()) + std::abs(arc2.SweepAngle()))
            return false;
        const TAArc ja = j.ToAArc();
        // For two arcs dLen is the deviation of the nearer gap end from the trial arc, not the gap
        // length that PairGeometry stores for other pairs.
        dLen = std::min(DistToAArc(n->Pos, ja), DistToAArc(m->Pos, ja));
        return dLen < c;
    } catch (const Exception&) {
        // An arc that cannot be constructed means no match; the exception does not leave this
        // test.
        return false;
    }
}

// Tests whether the line into n, the gap and the line out of m run on in one direction. Angle and
// dLen can already be set when the result is false, so use them only after true.
bool TLineSystemBase::PairGeometry(TConectNode* n, TConectNode* m, double& Angle, double& dLen)
{
    const TNextNodeVect& vn = n->NextNodes()[0];
    const TNextNodeVect& vm = m->NextNodes()[0];
    TConectNode* a = vn.Node;
    TConectNode* b = vm.Node;
    if (a == b)
        return false;
    if (!vn.IsSegment() && !vm.IsSegment()) {
        Angle = 0;
        return ArcPairMatches(n, m, dLen);
    }
    const double tol = (vn.IsSegment() && vm.IsSegment()) ? CalcCondition()->SameDirectAngle : 3.0;
    // NodeDirection sees only the chord of an arc, so the tolerance grows by the angle between
    // that chord and the tangent at the gap.
    const double en = vn.IsSegment() ? 0 : ChordTangentAngle((n->Pos - a->Pos).Length(), vn.Radius);
    const double d1 = NodeDirection(a->Pos, n->Pos);
    const double dg = NodeDirection(n->Pos, m->Pos);
    if (!IsOnOneLineAngle(d1, dg, tol + en))
        return false;
    const double em = vm.IsSegment() ? 0 : ChordTangentAngle((b->Pos - m->Pos).Length(), vm.Radius);
    const double d2 = NodeDirection(m->Pos, b->Pos);
    // a raw difference across 0/360 would read as a turn of nearly a full circle
    Angle = NormalizeTurn(dg - d2 - em);
    dLen = (n->Pos - m->Pos).Length();
    return IsOnOneLineAngle(dg, d2, tol + em);
}

bool TLineSystemBase::GapIsFree(TConectNode* n, TConectNode* m)
{
    // The search box grows by the check width on each side, so lines running beside the gap are
    // tested as well as those on it.
    const double w = CalcCondition()->OverCheckWidth;
    TSegment s(n->Pos, m->Pos);
    const TARect r = s.Range();
    TEntityList near;
    Query(TARect(r.X1() - w, r.Y1() - w, r.X2() + w, r.Y2() + w), near);
    for (TEntity* e : near)
        if (e->OverLen(&s, w) > 1)
            return false;
    return true;
}

// Works in two stages: collect all acceptable pairs, then bridge them from best to worst, using
// each end at most once. A stop request ends only the collecting; pairs found by then are still
// bridged.
void TLineSystemBase::DoCreateCross(const std::vector<TConectNode*>& nodes, TConectNodeList* NodeList)
{
    TSysCondition* c = CalcCondition();
    std::vector<std::unique_ptr<TCrossNode>> cands;
    // A pair is normally met from both of its ends, so the lookup ignores the order of the nodes.
    auto known = [&](TConectNode* x, TConectNode* y) {
        for (const auto& k : cands)
            if ((k->Node1 == x && k->Node2 == y) || (k->Node1 == y && k->Node2 == x))
                return true;
        return false;
    };
    std::vector<TConectNode*> near;
    for (TConectNode* n : nodes) {
        if (Stopped())
            break;
        if (n->NextNodes().size() != 1 || !CanCreateCross(n))
            continue;
        TConectNode* a = n->NextNodes()[0].Node;
        NodeList->GetNodes(n->Pos, near, c->MaxCrossLength);
        for (TConectNode* m : near) {
            if (m == n || m->NextNodes().size() != 1 || (n->NodeType != 0 && m->NodeType != 0) ||
                !CanCreateCross(m) || known(n, m))
                continue;
            TConectNode* b = m->NextNodes()[0].Node;
            const double g = (n->Pos - m->Pos).Length();
            // The gap must be shorter than the way from either end to the other's far node, so the
            // ends face each other. On one axis with a=0, n=100, m=130, b=200, the gap of 30
            // passes against 100 and 130. With m and b swapped, the gap of 100 fails against 30.
            if (!(g < c->MaxCrossLength && g < (n->Pos - b->Pos).Length() && g < (a->Pos - m->Pos).Length()))
                continue;
            double angle = 0, dLen = 0;
            if (!PairGeometry(n, m, angle, dLen) || !GapIsFree(n, m))
                continue;
            auto k = std::make_unique<TCrossNode>();
            k->Node1 = n;
            k->Node2 = m;
            k->Angle = angle;
            k->dLen = dLen;
            cands.push_back(std::move(k));
        }
    }
    // A stable sort keeps equal candidates in the order they were found, which keeps the choice of
    // bridges repeatable.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const auto& x, const auto& y) { return TCompareCross::Compare(x.get(), y.get()) < 0; });
    std::vector<TConectNode*> used;
    auto isUsed = [&](TConectNode* x) { return std::find(used.begin(), used.end(), x) != used.end(); };
    for (const auto& k : cands) {
        TConectNode* n = k->Node1;
        TConectNode* m = k->Node2;
        if (isUsed(n) || isUsed(m))
            continue;
        const int kind = AddSegmentLine(n->Pos, m->Pos);
        if (kind == 1) {
            const TNextNodeVect& vn = n->NextNodes()[0];
            const TNextNodeVect& vm = m->NextNodes()[0];
            // vn.Radius is seen leaving n away from the gap, so its sign is reversed for the way
            // across: -500 and 500 average to 500. The return connection takes the negative. If
            // either side is straight, the bridge is straight.
            const double r = (!vn.IsSegment() && !vm.IsSegment()) ? (vm.Radius - vn.Radius) / 2 : 0;
            n->AddEndPoint(m, r, 0, 0);
            m->AddEndPoint(n, -r, 0, 1);
        } else if (kind == 2) {
            // The midpoint node is linked in both directions to each end, so the network can be
            // walked through it from either side.
            TConectNode* x = NodeList->AddStartPoint((n->Pos + m->Pos) * 0.5, 0, 0.001, 1);
            n->AddEndPoint(x, 0, 0, 0);
            m->AddEndPoint(x, 0, 0, 1);
            x->AddEndPoint(n, 0, 0, 0);
            x->AddEndPoint(m, 0, 0, 1);
        }
        if (kind > 0) {
            used.push_back(n);
            used.push_back(m);
        }
    }
}

// ---- the region walk

TNodeVect TLineSystemBase::FindStartVect(const TVec2& P, const TVec2& offset)
{
    TSegment ray(P, P - offset);
    double best = 1e100;
    TNodeVect result;
    TConectNodeList* nodes = ConectNodes();
    // Nodes are visited from last to first, and only a strictly nearer hit replaces the best, so
    // of equal distances the first one met stays.
    for (int i = nodes->GetCount() - 1; i >= 0; --i) {
        TConectNode* node = nodes->NodeAt(i);
        for (const TNextNodeVect& v : node->NextNodes()) {
            std::unique_ptr<TEntity> e(CreateVectLine(node, v));
            // Of the two directions of a connection, this keeps one that has P on its left, which
            // is the side NextVect then turns towards.
            if (!e->AtLeft(P))
                continue;
            TPoint2DArray pts;
            const int found = ray.CrossDot(e.get(), pts, 0.05);
            const int k = std::min(found, static_cast<int>(pts.size()));
            for (int j = 0; j < k; ++j) {
                const double d = (pts[static_cast<size_t>(j)] - P).Length();
                if (d < best && d > 10) {
                    best = d;
                    result = TNodeVect::Create(node, v);
                }
            }
        }
    }
    return result;
}

// At either end the angle points from the node into the line, so angles taken at a shared node can
// be compared directly.
double TLineSystemBase::VectAngle(const TNodeVect& vect, bool atStart)
{
    const TVec2 from = vect.node->Pos, to = vect.next.Node->Pos;
    TAArc arc;
    if (std::abs(vect.next.Radius) >= FloatEps)
        AArcFrom2PointsRadius(from, to, std::abs(vect.next.Radius), vect.next.Radius > 0, false, arc);
    double r;
    // an arc too small for its ends is left unmade and read as straight
    if (arc.Radius <= 0) {
        r = NodeDirection(from, to);
        if (!atStart)
            r -= 180;
    } else {
        const double sw = arc.SweepAngle;
        if (atStart) {
            // An arc is sampled a twentieth of its sweep in from the end, 4.5 degrees for a
            // quarter circle. This separates it from a straight line that is tangent to it at the
            // node.
            const double t = (arc.StartAngle + sw / 20) * kRad;
            r = NodeDirection(from, arc.Center + TVec2(std::cos(t), std::sin(t)) * arc.Radius);
        } else {
            const double t = (arc.StartAngle + sw - sw / 20) * kRad;
            r = NodeDirection(to, arc.Center + TVec2(std::cos(t), std::sin(t)) * arc.Radius);
        }
    }
    return NormalizeAngle(r);
}

// Counterclockwise angle from a to b, for inputs within the same full turn: a=350 and b=10 give
// 20.
double TLineSystemBase::AngleDiff(double a, double b)
{
    const double d = b - a;
    return d < 0 ? d + 360 : d;
}

TNodeVect TLineSystemBase::NextVect(const TNodeVect& cur)
{
    TConectNode* F = cur.next.Node;
    const double back = VectAngle(cur, false);
    double bestTurn = 360;
    TNodeVect result;
    for (const TNextNodeVect& w : F->NextNodes()) {
        // Every connection leading back to the node just left is skipped, including a second,
        // parallel one.
        if (w.Node == cur.node)
            continue;
        // Measures from the outgoing direction counterclockwise to the way back. Arriving
        // eastward, back is 180: north gives 90, straight on 180, south 270, so north wins.
        const double turn = AngleDiff(VectAngle(TNodeVect::Create(F, w), true), back);
        if (turn < bestTurn) {
            bestTurn = turn;
            result = TNodeVect::Create(F, w);
        }
    }
    return result;
}
