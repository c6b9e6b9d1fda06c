/*
 * Turns loose straight lines into a graph of nodes and finds the closed regions in it. AddLine
 * collects lines in FLines, AnalysisSystem reduces them to FNodes, and FindPolayByVect then walks
 * those nodes by index. The walk sees nothing added since the last AnalysisSystem, which also
 * replaces the collected lines with their cut pieces. The tolerances in FCondition are read during
 * the analysis, so they must be set before it.
 */
#include "RectLineNet.h"

#include "CADPolyLine.h"
#include "Poly.h"
#include "Segment.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>

namespace {

double DirectOf(const TVec2& from, const TVec2& to)
{
    double a = std::atan2(to.Y - from.Y, to.X - from.X) * 180 / M_PI;
    if (a < 0)
        a += 360;
    // A tiny negative angle plus 360 can round to exactly 360, so this second check keeps the
    // result below 360.
    if (a >= 360)
        a -= 360;
    return a;
}

double Cross(const TVec2& a, const TVec2& b) { return a.X * b.Y - a.Y * b.X; }
double Dot(const TVec2& a, const TVec2& b) { return a.X * b.X + a.Y * b.Y; }
double Len(const TVec2& a) { return std::sqrt(Dot(a, a)); }

} // namespace

// The remainder makes the comparison wrap at 0: 359.9 against 0.1 differs by 0.2, not 359.8. The
// first match in link order is returned, not the closest. BuildNodes stores radius 0 in each link,
// so a search of this net must pass a radius near 0.
int TRectNetNode::FindNextVect(double angle, double radius, double agLS) const
{
    for (size_t i = 0; i < NextNodes.size(); ++i) {
        const auto& v = NextNodes[i];
        if (std::fabs(std::remainder(v.Direct - angle, 360.0)) <= agLS && std::fabs(v.Radius - radius) <= 0.01)
            return static_cast<int>(i);
    }
    return -1;
}

void TRectLineNet::Clear()
{
    FLines.clear();
    FNodes.clear();
}

void TRectLineNet::AddLine(const TVec2& p1, const TVec2& p2) { FLines.push_back({p1, p2}); }

void TRectLineNet::AddLine(TEntity* Line, bool noErr)
{
    if (auto* s = dynamic_cast<TSegment*>(Line)) {
        AddLine(s->startPoint(), s->EndPoint());
        return;
    }
    if (auto* pl = dynamic_cast<TPolyLine*>(Line)) {
        for (int i = 0; i < pl->GetEntityCount(); ++i)
            AddLine(pl->GetEntity(i), noErr);
        return;
    }
    // A null Line fails both casts and ends here too. When a polyline piece raises, the pieces
    // before it have already been added.
    if (!noErr)
        throw Exception(QStringLiteral("Not support entity type! "));
}

void TRectLineNet::AnalysisSystem()
{
    // Merging comes first because BreakEach skips parallel lines and would leave overlapping ones
    // uncut. It must not follow the breaking, since pieces that touch end to end would be joined
    // again.
    MergeOverlaps();
    BreakEach();
    BuildNodes();
    DelOneLineNodes();
}

// Lines lying on one another (same direction, within OverCheckWidth, their
// extents meeting) become one line spanning both.
void TRectLineNet::MergeOverlaps()
{
    bool changed = true;
    // The scan restarts after each merge, because the longer line may now reach one that was
    // already passed over. Each merge removes a line, so the loop ends.
    while (changed) {
        changed = false;
        for (size_t i = 0; i < FLines.size() && !changed; ++i) {
            TVec2 d = FLines[i].P2 - FLines[i].P1;
            double li = Len(d);
            if (li <= 0)
                continue;
            TVec2 u(d.X / li, d.Y / li);
            for (size_t j = i + 1; j < FLines.size(); ++j) {
                TVec2 e = FLines[j].P2 - FLines[j].P1;
                double lj = Len(e);
                if (lj <= 0)
                    continue;
                // The arcsine of the absolute sine folds opposite directions together, so a line
                // drawn backwards still matches. The clamp keeps rounding from pushing the value
                // outside the arcsine's range.
                double ang = std::fabs(std::asin(std::clamp(Cross(u, e) / lj, -1.0, 1.0))) * 180 / M_PI;
                if (ang > FCondition.SameDirectAngle)
                    continue;
                double o1 = std::fabs(Cross(u, FLines[j].P1 - FLines[i].P1));
                double o2 = std::fabs(Cross(u, FLines[j].P2 - FLines[i].P1));
                if (o1 > FCondition.OverCheckWidth || o2 > FCondition.OverCheckWidth)
                    continue;
                // Positions are measured along line i, which covers 0 to li. With li 10, a line
                // from 8 to 15 gives a merged span of 0 to 15, while one from 12 to 15 is left
                // alone. The result stays on line i's axis, and the small sideways offset of j is
                // dropped.
                double t1 = Dot(u, FLines[j].P1 - FLines[i].P1), t2 = Dot(u, FLines[j].P2 - FLines[i].P1);
                double lo = std::min(t1, t2), hi = std::max(t1, t2);
                if (hi < 0 || lo > li)
                    continue;
                double a = std::min(0.0, lo), b = std::max(li, hi);
                TVec2 p0 = FLines[i].P1;
                FLines[i] = {TVec2(p0.X + u.X * a, p0.Y + u.Y * a), TVec2(p0.X + u.X * b, p0.Y + u.Y * b)};
                FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(j));
                changed = true;
                break;
            }
        }
    }
}

// Every line is cut where another crosses it; a crossing just beyond an end
// (within ConnectDotSize) stretches the line to it, so corners drawn with a
// small gap or overshoot still meet.
void TRectLineNet::BreakEach()
{
    const double tol = FCondition.ConnectDotSize;
    std::vector<std::vector<double>> cuts(FLines.size());
    for (size_t i = 0; i < FLines.size(); ++i)
        cuts[i] = {0.0, 1.0};
    for (size_t i = 0; i < FLines.size(); ++i) {
        TVec2 di = FLines[i].P2 - FLines[i].P1;
        double li = Len(di);
        if (li <= 0)
            continue;
        for (size_t j = i + 1; j < FLines.size(); ++j) {
            TVec2 dj = FLines[j].P2 - FLines[j].P1;
            double lj = Len(dj);
            if (lj <= 0)
                continue;
            double d = Cross(di, dj);
            if (std::fabs(d) <= 1e-9 * li * lj)
                continue;
            TVec2 w = FLines[j].P1 - FLines[i].P1;
            // t and s are fractions along lines i and j. For (0,0)-(10,0) and (4,-3)-(4,5), d is
            // 80, t is 32/80 = 0.4 and s is 30/80 = 0.375. Dividing tol by each length turns the
            // distance tolerance into the same fractions.
            double t = Cross(w, dj) / d, s = Cross(w, di) / d;
            if (t < -tol / li || t > 1 + tol / li || s < -tol / lj || s > 1 + tol / lj)
                continue;
            cuts[i].push_back(t);
            cuts[j].push_back(s);
        }
    }
    std::vector<TLine> pieces;
    for (size_t i = 0; i < FLines.size(); ++i) {
        auto& c = cuts[i];
        std::sort(c.begin(), c.end());
        TVec2 p = FLines[i].P1, d = FLines[i].P2 - FLines[i].P1;
        for (size_t k = 0; k + 1 < c.size(); ++k) {
            // Several lines through one point give equal cuts, which would make empty pieces.
            if (c[k + 1] - c[k] <= 1e-12)
                continue;
            pieces.push_back({TVec2(p.X + d.X * c[k], p.Y + d.Y * c[k]), TVec2(p.X + d.X * c[k + 1], p.Y + d.Y * c[k + 1])});
        }
    }
    FLines = std::move(pieces);
}

// The first node within tolerance wins and keeps its position, so the grouping depends on the
// order of the lines. Nodes are only appended here, which keeps earlier indices valid.
int TRectLineNet::NodeOf(const TVec2& p)
{
    for (size_t i = 0; i < FNodes.size(); ++i)
        if (Len(FNodes[i].Pos - p) <= FCondition.ConnectDotSize)
            return static_cast<int>(i);
    FNodes.push_back({p, {}});
    return static_cast<int>(FNodes.size()) - 1;
}

void TRectLineNet::BuildNodes()
{
    FNodes.clear();
    std::vector<std::pair<int, int>> links;
    // All nodes are created before any linking, since NodeOf may grow FNodes and invalidate the
    // reference na held below.
    for (auto& l : FLines)
        links.emplace_back(NodeOf(l.P1), NodeOf(l.P2));
    for (auto [a, b] : links) {
        // A piece shorter than the tolerance can have both ends in one node and gives no link.
        if (a == b)
            continue;
        auto& na = FNodes[a].NextNodes;
        // Links are always added in pairs, so checking one side is enough to rule out duplicates.
        if (std::any_of(na.begin(), na.end(), [b](const TRectNetVect& v) { return v.Node == b; }))
            continue;
        na.push_back({b, 0, DirectOf(FNodes[a].Pos, FNodes[b].Pos)});
        FNodes[b].NextNodes.push_back({a, 0, DirectOf(FNodes[b].Pos, FNodes[a].Pos)});
    }
}

void TRectLineNet::DelOneLineNodes()
{
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t i = 0; i < FNodes.size(); ++i) {
            if (FNodes[i].NextNodes.size() != 1)
                continue;
            int o = FNodes[i].NextNodes[0].Node;
            // The node is emptied but not erased, because links refer to nodes by index. Unlinking
            // it may leave its neighbour with a single link, so passes repeat until nothing
            // changes and a hanging chain is eaten from its tip.
            FNodes[i].NextNodes.clear();
            auto& on = FNodes[o].NextNodes;
            on.erase(std::remove_if(on.begin(), on.end(), [i](const TRectNetVect& v) { return v.Node == int(i); }),
                     on.end());
            changed = true;
        }
    }
}

// node and vect must be valid indices, as they are not checked. The recorded path starts at the
// far end of the first link and closes on reaching that node again: on a square A-B-C-D, starting
// with A to B records BC, CD, DA, AB. Poly is untouched when two or fewer links were recorded;
// otherwise it is overwritten even if the result is false.
bool TRectLineNet::FindPolayByVect(int node, int vect, TPoly& Poly) const
{
    struct TStep {
        int Node, Vect;
    };
    const int target = FNodes[node].NextNodes[vect].Node;
    // The node count caps the walk, so it ends even if it circles without meeting target.
    int steps = static_cast<int>(FNodes.size());
    TStep cur{node, vect};
    std::vector<TStep> list;
    while (steps > 0) {
        const int from = cur.Node;
        const int f = FNodes[from].NextNodes[cur.Vect].Node;
        double back = DirectOf(FNodes[f].Pos, FNodes[from].Pos);
        int best = -1;
        double bestTurn = 360;
        const auto& nv = FNodes[f].NextNodes;
        for (size_t k = 0; k < nv.size(); ++k) {
            if (nv[k].Node == from)
                continue;
            // The turn is measured clockwise from the way back, and the smallest wins. Arriving
            // eastward, back is 180: north (90) gives 90, east (0) gives 180 and south (270) gives
            // -90, wrapped to 270, so north is taken.
            double turn = back - nv[k].Direct;
            if (turn < 0)
                turn += 360;
            if (turn < bestTurn) {
                bestTurn = turn;
                best = static_cast<int>(k);
            }
        }
        if (best < 0)
            break;
        cur = {f, best};
        list.push_back(cur);
        if (nv[best].Node == target)
            break;
        --steps;
    }
    if (list.size() <= 2)
        return false;
    Poly.Clear();
    for (auto& s : list)
        Poly.Add(FNodes[s.Node].Pos, FNodes[FNodes[s.Node].NextNodes[s.Vect].Node].Pos, 0, false);
    return Poly.CheckValid();
}

void TRectLineNet::ShowNodes(ILogicalCanvas& Canvas) const
{
    const TByteColor red{255, 0, 0, 255};
    const TByteColor green{0, 160, 0, 255};
    for (auto& n : FNodes) {
        // Nodes emptied by DelOneLineNodes are still in the list and are skipped.
        if (n.NextNodes.empty())
            continue;
        Canvas.DrawCircle(0, n.Pos.X, n.Pos.Y, 100, red, false, false);
        for (auto& v : n.NextNodes)
            Canvas.DrawLine(0, n.Pos, FNodes[v.Node].Pos, green, false);
    }
}
