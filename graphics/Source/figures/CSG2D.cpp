#include "CSG2D.h"

#include "LogUtils.h"
#include "SegGrid.h"
#include "SysFuns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

constexpr double kBoxSpare = 0.05;
constexpr double kCoincide = 1.0;
constexpr double kDeadZone = 1e-4;
constexpr int kSlides = 24;
// Segments farther apart than this are not compared.
constexpr double kNear = 2.0;

bool boxesApart(TPoly* a, TPoly* b)
{
    const TARect r1 = a->Range();
    const TARect r2 = b->Range();
    return r1.X1() > r2.X2() + kBoxSpare || r2.X1() > r1.X2() + kBoxSpare || r1.Y1() > r2.Y2() + kBoxSpare ||
           r2.Y1() > r1.Y2() + kBoxSpare;
}

bool coincide(const TVec2& a, const TVec2& b)
{
    return std::abs(a.X - b.X) <= kCoincide && std::abs(a.Y - b.Y) <= kCoincide;
}

int side(const TVec2& x, const TVec2& base, const TVec2& n)
{
    if (coincide(x, base))
        return 0;
    const double d = TLinearAlgebra::Dot(base - x, n);
    if (d < -kDeadZone)
        return -1;
    if (d > kDeadZone)
        return 1;
    return 0;
}

TARect segBox(const TVec2& a, const TVec2& b)
{
    return TARect(std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y));
}

// An inconsistency of the classification; caught by the core.
struct TClassifyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

void TCSG2D::Standardize(TPoly* mesh)
{
    mesh->CheckClockWise();
    if (!mesh->IsStandard())
        mesh->DoStandardize(kSlides);
}

bool TCSG2D::SplitSegAt(TPoly* P, int i, const TVec2& X)
{
    TSeg2D& seg = P->FSeg[i];
    const TVec2 pa = P->FVertex[seg.StartId].Pos;
    const TVec2 pb = P->FVertex[seg.EndId].Pos;
    const bool atA = coincide(X, pa), atB = coincide(X, pb);
    if (atA || atB) {
        if (atA)
            P->FVertex[seg.StartId].Status = vsOn;
        if (atB)
            P->FVertex[seg.EndId].Status = vsOn;
        return false;
    }
    {
        std::unique_ptr<TEntity> e(P->CreateSegEntity(i));
        if (!e->InDot(X, kCoincide))
            return false;
    }
    const int v = P->AppendVertex(X);
    P->FVertex[v].Status = vsOn;
    // appending may move the records: read segment i again
    const TSeg2D old = P->FSeg[i];
    P->AppendSeg(v, old.EndId, TVec2(), 0, old.Flag);
    TSeg2D& piece = P->FSeg[P->FSegCnt - 1];
    piece.n = old.n;
    piece.Status = ssUnknown;
    P->FSeg[i].EndId = v;
    return true;
}

void TCSG2D::SplitSegments(TPoly* P, TPoly* Q)
{
    // Q does not change here: its segments are filed once. Pairs whose boxes
    // lie more than 2 apart are skipped; they could only mark a vertex lying
    // on the far segment's infinite line, which the classification answers alike.
    std::vector<TARect> qBoxes;
    for (int j = 0; j < Q->FSegCnt; ++j)
        qBoxes.push_back(segBox(Q->FVertex[Q->FSeg[j].StartId].Pos, Q->FVertex[Q->FSeg[j].EndId].Pos));
    TSegGrid grid(qBoxes, kNear);
    // pieces appended by a split are tested in turn
    for (int i = 0; i < P->FSegCnt; ++i) {
        // the segment only shortens while it is split: its first box covers the pieces
        const std::vector<int> candidates =
            grid.Candidates(segBox(P->FVertex[P->FSeg[i].StartId].Pos, P->FVertex[P->FSeg[i].EndId].Pos));
        for (int j : candidates) {
            const TSeg2D& ps = P->FSeg[i];
            const TVec2 pa = P->FVertex[ps.StartId].Pos;
            const TVec2 pb = P->FVertex[ps.EndId].Pos;
            const TVec2 np = ps.n;
            const TSeg2D& qs = Q->FSeg[j];
            const TVec2 q1 = Q->FVertex[qs.StartId].Pos;
            const TVec2 q2 = Q->FVertex[qs.EndId].Pos;
            const TVec2 nq = qs.n;
            const int s1 = side(pa, q1, nq), s2 = side(pb, q1, nq);
            const int t1 = side(q1, pa, np), t2 = side(q2, pa, np);
            if (s1 == 0)
                P->FVertex[ps.StartId].Status = vsOn;
            if (s2 == 0)
                P->FVertex[ps.EndId].Status = vsOn;
            if (s1 * s2 < 0 && t1 * t2 < 0) {
                const TVec2 D = pb - pa;
                const double t = TLinearAlgebra::Dot(q1 - pa, nq) / TLinearAlgebra::Dot(D, nq);
                SplitSegAt(P, i, pa + D * t);
            } else if (s1 * s2 < 0 && t1 * t2 == 0) {
                SplitSegAt(P, i, t1 == 0 ? q1 : q2);
            } else if (s1 == 0 && s2 == 0 && t1 == 0 && t2 == 0) {
                const double L = (pb - pa).Length();
                if (L <= 0)
                    continue;
                const TVec2 u = (pb - pa) / L;
                const double d1 = TLinearAlgebra::Dot(q1 - pa, u), d2 = TLinearAlgebra::Dot(q2 - pa, u);
                const double dmax = std::max(d1, d2), dmin = std::min(d1, d2);
                // the farther point first, so that the nearer still lies on the shortened segment
                if (dmax > kDeadZone && dmax < L - kDeadZone)
                    SplitSegAt(P, i, pa + u * dmax);
                if (dmin > kDeadZone && dmin < L - kDeadZone)
                    SplitSegAt(P, i, pa + u * dmin);
            }
        }
    }
}

struct TCSG2D::TBands {
    TARect range;
    double eps = 0;
    double y0 = 0, height = 1;
    int count = 1;
    // x slack of the windows below: beyond it a segment can neither touch
    // the point nor cross its ray on the other side of it
    double pad = 0;
    // the segments of band k whose every piece is tested (arcs, and straight
    // ones that begin and end within it), ascending: entries[first[k] .. first[k + 1])
    std::vector<int> first, entries;
    // The other straight segments, in runs sorted by their left x. A run
    // holds segments of one width class that a ray at the point's height
    // crosses all (spanning: filed in the nodes of a binary tree over the
    // bands, covering the bands they reach across), none (horizontal), or
    // all when the height is at or above their common lower end, or below
    // their common upper end. A point tests only the segments of a run whose
    // x range comes near it; the crossed ones right of them are counted
    // untested. Long parallel edges, as of a comb, reach across bands by the
    // hundred, and the pieces cut from them end at a few common heights. A
    // node of few segments keeps them in one run that is tested whole.
    enum TRule : char { kAll, kNone, kFromKey, kBelowKey, kTest };
    struct TSpan {
        double minX;
        int seg;
    };
    struct TRun {
        int from, to;
        double width, key;
        TRule rule;
    };
    // false: the plain layout, every segment in the tested lists
    bool tree = false;
    int leaves = 1;
    std::vector<TSpan> spans;
    std::vector<TRun> runs;
    // the runs of tree node v (root 1, band k's leaf leaves + k): runs[runFirst[v] .. runFirst[v + 1])
    std::vector<int> runFirst;

    int BandOf(double y) const { return std::clamp(static_cast<int>((y - y0) / height), 0, count - 1); }
};

void TCSG2D::BuildBands(TPoly* Q, double eps, TBands& b)
{
    b.range = Q->Range();
    b.eps = eps;
    // a segment is filed in every band its y range, grown beyond the tolerance, meets
    const double margin = 2 * eps + 1e-6;
    const double H = b.range.Y2() - b.range.Y1();
    b.y0 = b.range.Y1();
    // First the plain layout, every segment tested in every band it meets:
    // bands a quarter of the mean span high, so that a segment is filed in
    // some five bands and a band holds little more than the segments that
    // cross its height anyway. Bands much lower than the spans would file
    // the long edges of a jagged outline many times over (quadratic work)
    // without making a band hold fewer of them.
    double spans = 0;
    for (int j = 0; j < Q->FSegCnt; ++j)
        spans += std::abs(Q->FVertex[Q->FSeg[j].StartId].Pos.Y - Q->FVertex[Q->FSeg[j].EndId].Pos.Y) + 2 * margin;
    const double fit = spans > 0 ? 4 * double(Q->FSegCnt) * H / spans : 1;
    b.count = std::clamp(static_cast<int>(std::min(fit, 4096.0)), 1, std::max(1, std::min(Q->FSegCnt, 4096)));
    b.height = std::max(H / b.count, 1e-9);
    int64_t filed = 0;
    for (int j = 0; j < Q->FSegCnt; ++j) {
        const double ya = Q->FVertex[Q->FSeg[j].StartId].Pos.Y, yb = Q->FVertex[Q->FSeg[j].EndId].Pos.Y;
        filed += b.BandOf(std::max(ya, yb) + margin) - b.BandOf(std::min(ya, yb) - margin) + 1;
    }
    // Kept while a point meets few segments in its band; crowded bands (long
    // edges side by side) take the tree below.
    constexpr int64_t kCrowded = 48;
    b.tree = filed > kCrowded * b.count;
    if (!b.tree) {
        b.leaves = 1;
        b.spans.clear();
        b.runs.clear();
        b.runFirst.assign(3, 0);
        // counted first, then filled: one array for all bands
        std::vector<int> lo(static_cast<size_t>(Q->FSegCnt)), hi(static_cast<size_t>(Q->FSegCnt));
        b.first.assign(static_cast<size_t>(b.count) + 1, 0);
        for (int j = 0; j < Q->FSegCnt; ++j) {
            const double ya = Q->FVertex[Q->FSeg[j].StartId].Pos.Y, yb = Q->FVertex[Q->FSeg[j].EndId].Pos.Y;
            lo[j] = b.BandOf(std::min(ya, yb) - margin);
            hi[j] = b.BandOf(std::max(ya, yb) + margin);
            for (int k = lo[j]; k <= hi[j]; ++k)
                ++b.first[k + 1];
        }
        for (int k = 0; k < b.count; ++k)
            b.first[k + 1] += b.first[k];
        b.entries.resize(static_cast<size_t>(b.first[b.count]));
        std::vector<int> at(b.first.begin(), b.first.end() - 1);
        for (int j = 0; j < Q->FSegCnt; ++j)
            for (int k = lo[j]; k <= hi[j]; ++k)
                b.entries[at[k]++] = j;
        return;
    }
    // About a band per segment: a long segment is filed in a few tree nodes,
    // not in every band it crosses.
    b.count = std::clamp(Q->FSegCnt, 1, 4096);
    b.height = std::max(H / b.count, 1e-9);
    b.leaves = 1;
    while (b.leaves < b.count)
        b.leaves *= 2;
    // Rounding of the band and crossing arithmetic stays far within these.
    const double xMax = std::max(std::abs(b.range.X1()), std::abs(b.range.X2())) + 4 * eps + 1;
    b.pad = 4 * eps + 1e-6 + 64 * std::numeric_limits<double>::epsilon() * xMax;
    const double ySlack = 1e-7 * (std::abs(b.y0) + H + b.height);
    // the end bands take every point beyond the outline's box
    auto bottom = [&](int k) { return k == 0 ? -HUGE_VAL : b.y0 + k * b.height - ySlack; };
    auto top = [&](int k) { return k == b.count - 1 ? HUGE_VAL : b.y0 + (k + 1) * b.height + ySlack; };
    const int n = Q->FSegCnt;
    std::vector<double> minX(static_cast<size_t>(n)), width(static_cast<size_t>(n));
    std::vector<int> cls(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        const TVec2 s = Q->FVertex[Q->FSeg[j].StartId].Pos, e = Q->FVertex[Q->FSeg[j].EndId].Pos;
        minX[j] = std::min(s.X, e.X);
        width[j] = std::max(s.X, e.X) - minX[j];
        // width classes by powers of eight, so that a wide segment does not widen the window of narrow ones
        cls[j] = width[j] > 1 ? std::min(std::ilogb(width[j]) / 3 + 1, 400) : 0;
    }
    // Each segment's filings, in one pass that first counts and then fills:
    // tested in band k, or in node v by rule and key.
    struct TItem {
        TBands::TRule rule;
        int cls;
        double key, minX;
        int seg;
    };
    const size_t nodes = 2 * static_cast<size_t>(b.leaves);
    std::vector<int> itemFirst(nodes + 1, 0), itemAt;
    std::vector<TItem> items;
    b.first.assign(static_cast<size_t>(b.count) + 1, 0);
    b.entries.clear();
    std::vector<int> entryAt;
    for (int pass = 0; pass < 2; ++pass) {
        auto file = [&](size_t v, TBands::TRule rule, double key, int j) {
            if (pass == 0)
                ++itemFirst[v + 1];
            else
                items[static_cast<size_t>(itemAt[v]++)] = {rule, cls[j], key, minX[j], j};
        };
        auto test = [&](int k, int j) {
            if (pass == 0)
                ++b.first[k + 1];
            else
                b.entries[static_cast<size_t>(entryAt[k]++)] = j;
        };
        for (int j = 0; j < n; ++j) {
            const TSeg2D& sg = Q->FSeg[j];
            const TVec2 s = Q->FVertex[sg.StartId].Pos, e = Q->FVertex[sg.EndId].Pos;
            const double lowY = std::min(s.Y, e.Y), highY = std::max(s.Y, e.Y);
            const int lo = b.BandOf(lowY - margin), hi = b.BandOf(highY + margin);
            if (sg.IsArc()) {
                for (int k = lo; k <= hi; ++k)
                    test(k, j);
                continue;
            }
            if (s.Y == e.Y) {
                for (int k = lo; k <= hi; ++k)
                    file(static_cast<size_t>(b.leaves + k), TBands::kNone, 0, j);
                continue;
            }
            // the bands it reaches across, bottom to top: consecutive
            int k1 = lo, k2 = hi;
            while (k1 <= hi && !(lowY < bottom(k1) && highY > top(k1)))
                ++k1;
            while (k2 >= k1 && !(lowY < bottom(k2) && highY > top(k2)))
                --k2;
            for (int k = lo; k <= hi; ++k) {
                if (k == k1 && k1 <= k2) {
                    for (size_t l = size_t(k1 + b.leaves), r = size_t(k2 + b.leaves) + 1; l < r; l /= 2, r /= 2) {
                        if (l & 1)
                            file(l++, TBands::kAll, 0, j);
                        if (r & 1)
                            file(--r, TBands::kAll, 0, j);
                    }
                    k = k2;
                    continue;
                }
                const size_t leaf = static_cast<size_t>(b.leaves + k);
                if (highY > top(k))
                    file(leaf, TBands::kFromKey, lowY, j);
                else if (lowY < bottom(k))
                    file(leaf, TBands::kBelowKey, highY, j);
                else
                    test(k, j);
            }
        }
        if (pass == 0) {
            for (size_t v = 0; v < nodes; ++v)
                itemFirst[v + 1] += itemFirst[v];
            items.resize(static_cast<size_t>(itemFirst[nodes]));
            itemAt.assign(itemFirst.begin(), itemFirst.end() - 1);
            for (int k = 0; k < b.count; ++k)
                b.first[k + 1] += b.first[k];
            b.entries.resize(static_cast<size_t>(b.first[b.count]));
            entryAt.assign(b.first.begin(), b.first.end() - 1);
        }
    }
    // a node's runs: its items by rule, key, width class and left x
    b.spans.clear();
    b.runs.clear();
    b.runFirst.assign(nodes + 1, 0);
    b.spans.reserve(items.size());
    auto before = [](const TItem& x, const TItem& y) {
        if (x.rule != y.rule)
            return x.rule < y.rule;
        if (x.key != y.key)
            return x.key < y.key;
        if (x.cls != y.cls)
            return x.cls < y.cls;
        return x.minX != y.minX ? x.minX < y.minX : x.seg < y.seg;
    };
    // below this many, windows would cost more than they spare
    constexpr int kFew = 16;
    for (size_t v = 0; v < nodes; ++v) {
        const auto from = items.begin() + itemFirst[v], to = items.begin() + itemFirst[v + 1];
        if (to - from <= kFew) {
            if (from != to) {
                b.runs.push_back({static_cast<int>(b.spans.size()), static_cast<int>(b.spans.size() + (to - from)), 0.0,
                                  0.0, TBands::kTest});
                for (auto it = from; it != to; ++it)
                    b.spans.push_back({minX[it->seg], it->seg});
            }
            b.runFirst[v + 1] = static_cast<int>(b.runs.size());
            continue;
        }
        std::sort(from, to, before);
        for (auto it = from; it != to; ++it) {
            const int j = it->seg;
            if (it == from || it->rule != (it - 1)->rule || it->key != (it - 1)->key || it->cls != (it - 1)->cls)
                b.runs.push_back({static_cast<int>(b.spans.size()), static_cast<int>(b.spans.size()), 0.0, it->key,
                                  it->rule});
            TBands::TRun& run = b.runs.back();
            run.to = static_cast<int>(b.spans.size()) + 1;
            run.width = std::max(run.width, width[j]);
            b.spans.push_back({minX[j], j});
        }
        b.runFirst[v + 1] = static_cast<int>(b.runs.size());
    }
}

TPointInMesh2DStatus TCSG2D::Relation(TPoly* Q, const TBands& b, const TVec2& p, PSeg2D& touched)
{
    // the polygon's own answers: outside its box, on a segment (the first in
    // index order), else inside when a ray to +x crosses the outline an odd number of times
    const double far = 4 * b.eps;
    if (p.X < b.range.X1() - far || p.X > b.range.X2() + far || p.Y < b.range.Y1() - far ||
        p.Y > b.range.Y2() + far)
        return pimOut;
    const int band = b.BandOf(p.Y);
    const int* const from = b.entries.data() + b.first[band];
    const int* const to = b.entries.data() + b.first[band + 1];
    auto touches = [&](int j) {
        const TSeg2D& sg = Q->FSeg[j];
        const double d = TLinearAlgebra::Dot(sg.n, p - Q->FVertex[sg.StartId].Pos);
        return std::abs(d) <= b.eps && Q->PointOnSeg(p, sg, b.eps);
    };
    auto crosses = [&](int j) {
        const TVec2& s = Q->FVertex[Q->FSeg[j].StartId].Pos;
        const TVec2& e = Q->FVertex[Q->FSeg[j].EndId].Pos;
        return (s.Y > p.Y) != (e.Y > p.Y) && s.X + (p.Y - s.Y) / (e.Y - s.Y) * (e.X - s.X) > p.X;
    };
    // the runs' segments near p: those whose x range reaches within pad of it
    auto window = [&](const TBands::TRun& run, const TBands::TSpan*& wFrom, const TBands::TSpan*& wTo) {
        const TBands::TSpan* const rFrom = b.spans.data() + run.from;
        const TBands::TSpan* const rTo = b.spans.data() + run.to;
        if (run.rule == TBands::kTest) {
            wFrom = rFrom;
            wTo = rTo;
            return 0;
        }
        const double left = p.X - run.width - b.pad, right = p.X + b.pad;
        wFrom = std::lower_bound(rFrom, rTo, left, [](const TBands::TSpan& t, double x) { return t.minX < x; });
        wTo = std::upper_bound(wFrom, rTo, right, [](double x, const TBands::TSpan& t) { return x < t.minX; });
        return static_cast<int>(rTo - wTo);
    };
    // the tree nodes over p's band, its leaf first
    auto forRuns = [&](auto f) {
        if (!b.tree)
            return;
        for (size_t v = static_cast<size_t>(b.leaves + band); v >= 1; v /= 2)
            for (int r = b.runFirst[v]; r < b.runFirst[v + 1]; ++r)
                f(b.runs[static_cast<size_t>(r)]);
    };
    int first = -1;
    for (const int* it = from; it != to; ++it)
        if (touches(*it)) {
            first = *it;
            break;
        }
    forRuns([&](const TBands::TRun& run) {
        const TBands::TSpan *wFrom, *wTo;
        window(run, wFrom, wTo);
        for (const TBands::TSpan* t = wFrom; t != wTo; ++t)
            if ((first < 0 || t->seg < first) && touches(t->seg))
                first = t->seg;
    });
    if (first >= 0) {
        touched = &Q->FSeg[first];
        return pimOn;
    }
    bool inside = false;
    for (const int* it = from; it != to; ++it)
        if (crosses(*it))
            inside = !inside;
    forRuns([&](const TBands::TRun& run) {
        const bool crossed = run.rule == TBands::kAll || run.rule == TBands::kTest ||
                             (run.rule == TBands::kFromKey && run.key <= p.Y) ||
                             (run.rule == TBands::kBelowKey && p.Y < run.key);
        if (!crossed)
            return;
        const TBands::TSpan *wFrom, *wTo;
        // every segment right of the window crosses the ray
        if (window(run, wFrom, wTo) % 2)
            inside = !inside;
        for (const TBands::TSpan* t = wFrom; t != wTo; ++t)
            if (crosses(t->seg))
                inside = !inside;
    });
    return inside ? pimIn : pimOut;
}

void TCSG2D::ClassifySegments(TPoly* P, TPoly* Q)
{
    TBands bands;
    BuildBands(Q, kDeadZone, bands);
    for (int k = 0; k < P->FVertexCnt; ++k) {
        TVertex2D& v = P->FVertex[k];
        if (v.Status != vsUnknown)
            continue;
        PSeg2D unused = nullptr;
        const TPointInMesh2DStatus r = Relation(Q, bands, v.Pos, unused);
        if (r == pimIn)
            v.Status = vsInside;
        else if (r == pimOut)
            v.Status = vsOutside;
        else
            throw TClassifyError("vertex on the other boundary without a split mark");
    }
    for (int k = 0; k < P->FSegCnt; ++k) {
        TSeg2D& seg = P->FSeg[k];
        const TVertex2DStatus a = P->FVertex[seg.StartId].Status, b = P->FVertex[seg.EndId].Status;
        if (a == vsInside || b == vsInside)
            seg.Status = ssInside;
        else if (a == vsOutside || b == vsOutside)
            seg.Status = ssOutSide;
        else if (a == vsOn && b == vsOn) {
            const TVec2 mid = (P->FVertex[seg.StartId].Pos + P->FVertex[seg.EndId].Pos) / 2;
            PSeg2D touched = nullptr;
            const TPointInMesh2DStatus r = Relation(Q, bands, mid, touched);
            if (r == pimOn && touched)
                seg.Status = TLinearAlgebra::Dot(seg.n, touched->n) > 0 ? ssSame : ssOpposite;
            else if (r == pimIn)
                seg.Status = ssInside;
            else if (r == pimOut)
                seg.Status = ssOutSide;
            else
                throw TClassifyError("segment midpoint without a clear relation");
        } else
            throw TClassifyError("segment ends neither inside, outside nor both on");
    }
}

TPoly* TCSG2D::Core(TOp op, TPoly* mesh1, TPoly* mesh2, bool std1, bool std2, int snap)
{
    std::unique_ptr<TPoly> P(new TPoly(mesh1));
    std::unique_ptr<TPoly> Q(new TPoly(mesh2));
    if (std1)
        Standardize(P.get());
    if (std2)
        Standardize(Q.get());
    if (op == TOp::Difference && snap >= 0)
        for (TPoly* m : {P.get(), Q.get()}) {
            for (int k = 0; k < m->FVertexCnt; ++k) {
                TVec2& p = m->FVertex[k].Pos;
                p = TVec2(RoundDecimals(p.X, snap), RoundDecimals(p.Y, snap));
            }
            m->UpdateNormals();
            m->SetChanged(true);
            m->FChangedClockWise = true;
        }
    const bool dict = op != TOp::HalfIntersect;
    std::unique_ptr<TPoly> R(new TPoly(dict));
    try {
        SplitSegments(P.get(), Q.get());
        SplitSegments(Q.get(), P.get());
        ClassifySegments(P.get(), Q.get());
        ClassifySegments(Q.get(), P.get());
        auto keep = [&](TPoly* m, int k, bool reversed, int flag) {
            const TSeg2D& s = m->FSeg[k];
            const TVec2 a = m->FVertex[s.StartId].Pos, b = m->FVertex[s.EndId].Pos;
            if (reversed)
                R->Add(b, a, flag, dict);
            else
                R->Add(a, b, flag, dict);
        };
        for (int k = 0; k < P->FSegCnt; ++k) {
            const TSeg2DStatus st = P->FSeg[k].Status;
            switch (op) {
            case TOp::Intersect:
            case TOp::HalfIntersect:
                if (st == ssInside || st == ssSame)
                    keep(P.get(), k, false, 0);
                break;
            case TOp::Union:
                if (st == ssOutSide || st == ssSame)
                    keep(P.get(), k, false, 0);
                break;
            case TOp::Difference:
                if (st == ssOutSide || st == ssOpposite)
                    keep(P.get(), k, false, P->FSeg[k].Flag);
                break;
            }
        }
        if (op != TOp::HalfIntersect)
            for (int k = 0; k < Q->FSegCnt; ++k) {
                const TSeg2DStatus st = Q->FSeg[k].Status;
                if (op == TOp::Intersect && st == ssInside)
                    keep(Q.get(), k, false, 0);
                else if (op == TOp::Union && st == ssOutSide)
                    keep(Q.get(), k, false, 0);
                else if (op == TOp::Difference && st == ssInside)
                    keep(Q.get(), k, true, 3);
            }
        R->SetIsStandard(true);
    } catch (...) {
        return nullptr;
    }
    return R.release();
}

TPoly* TCSG2D::Intersect(TPoly* mesh1, TPoly* mesh2)
{
    if (!mesh1 || !mesh2 || boxesApart(mesh1, mesh2))
        return nullptr;
    return Core(TOp::Intersect, mesh1, mesh2, true, true, -1);
}

TPoly* TCSG2D::HalfIntersect(TPoly* mesh1, TPoly* mesh2)
{
    if (!mesh1 || !mesh2 || boxesApart(mesh1, mesh2))
        return nullptr;
    return Core(TOp::HalfIntersect, mesh1, mesh2, true, true, -1);
}

TPoly* TCSG2D::UnionOrNil(TPoly* mesh1, TPoly* mesh2, bool std1, bool std2)
{
    if (!mesh1 && !mesh2)
        return new TPoly();
    if (!mesh1)
        return new TPoly(mesh2);
    if (!mesh2)
        return new TPoly(mesh1);
    if (boxesApart(mesh1, mesh2)) {
        std::unique_ptr<TPoly> copy(new TPoly(mesh1));
        // merges only a polygon of exactly this class; otherwise the copy alone
        if (auto* merged = static_cast<TPoly*>(copy->Union(mesh2, kBoxSpare)))
            return merged;
        return copy.release();
    }
    return Core(TOp::Union, mesh1, mesh2, std1, std2, -1);
}

TPoly* TCSG2D::DifferenceOrNil(TPoly* mesh1, TPoly* mesh2, bool std1, bool std2, int snap)
{
    if (!mesh1)
        return new TPoly();
    if (!mesh2 || boxesApart(mesh1, mesh2))
        return new TPoly(mesh1);
    return Core(TOp::Difference, mesh1, mesh2, std1, std2, snap);
}

TPoly* TCSG2D::Union(TPoly* mesh1, TPoly* mesh2, bool StandardizeMesh1, bool StandardizeMesh2)
{
    TPoly* r = UnionOrNil(mesh1, mesh2, StandardizeMesh1, StandardizeMesh2);
    return r ? r : new TPoly();
}

TPoly* TCSG2D::Difference(TPoly* mesh1, TPoly* mesh2, bool StandardizeMesh1, bool StandardizeMesh2, int snap)
{
    TPoly* r = DifferenceOrNil(mesh1, mesh2, StandardizeMesh1, StandardizeMesh2, snap);
    return r ? r : new TPoly();
}

void TCSG2D::Union1(TPoly*& AccMesh, TPoly* mesh)
{
    TPoly* r = UnionOrNil(AccMesh, mesh, false, true);
    if (!r) {
        // an empty answer would throw away everything accumulated so far
        TLogUtils::Error(QString(), QStringLiteral("TCSG2D.Union1"),
                         QStringLiteral("union failed; the accumulated outline is kept"));
        return;
    }
    delete AccMesh;
    AccMesh = r;
}

void TCSG2D::Difference1(TPoly*& AccMesh, TPoly* DiffMesh)
{
    TPoly* r = DifferenceOrNil(AccMesh, DiffMesh, false, true, -1);
    if (!r) {
        TLogUtils::Error(QString(), QStringLiteral("TCSG2D.Difference1"),
                         QStringLiteral("difference failed; the accumulated outline is kept"));
        return;
    }
    delete AccMesh;
    AccMesh = r;
}
