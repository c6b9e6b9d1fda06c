#include "CSG2D.h"

#include "LogUtils.h"
#include "SegGrid.h"
#include "SysFuns.h"

#include <algorithm>
#include <cmath>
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
    // the segment indices of band k, ascending: entries[first[k] .. first[k + 1])
    std::vector<int> first, entries;

    int BandOf(double y) const { return std::clamp(static_cast<int>((y - y0) / height), 0, count - 1); }
};

void TCSG2D::BuildBands(TPoly* Q, double eps, TBands& b)
{
    b.range = Q->Range();
    b.eps = eps;
    // a segment is filed in every band its y range, grown beyond the tolerance, meets
    const double margin = 2 * eps + 1e-6;
    const double H = b.range.Y2() - b.range.Y1();
    // Bands a quarter of the mean span high: a segment is filed in some five
    // bands, and a band holds little more than the segments that cross its
    // height anyway. Bands much lower than the spans would file the long
    // edges of a jagged outline many times over (quadratic work) without
    // making a band hold fewer of them.
    double spans = 0;
    for (int j = 0; j < Q->FSegCnt; ++j)
        spans += std::abs(Q->FVertex[Q->FSeg[j].StartId].Pos.Y - Q->FVertex[Q->FSeg[j].EndId].Pos.Y) + 2 * margin;
    const double fit = spans > 0 ? 4 * double(Q->FSegCnt) * H / spans : 1;
    b.count = std::clamp(static_cast<int>(std::min(fit, 4096.0)), 1, std::max(1, std::min(Q->FSegCnt, 4096)));
    b.y0 = b.range.Y1();
    b.height = std::max(H / b.count, 1e-9);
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
    for (const int* it = from; it != to; ++it) {
        const int j = *it;
        TSeg2D& sg = Q->FSeg[j];
        const double d = TLinearAlgebra::Dot(sg.n, p - Q->FVertex[sg.StartId].Pos);
        if (std::abs(d) <= b.eps && Q->PointOnSeg(p, sg, b.eps)) {
            touched = &sg;
            return pimOn;
        }
    }
    bool inside = false;
    for (const int* it = from; it != to; ++it) {
        const int j = *it;
        const TVec2& s = Q->FVertex[Q->FSeg[j].StartId].Pos;
        const TVec2& e = Q->FVertex[Q->FSeg[j].EndId].Pos;
        if ((s.Y > p.Y) != (e.Y > p.Y) && s.X + (p.Y - s.Y) / (e.Y - s.Y) * (e.X - s.X) > p.X)
            inside = !inside;
    }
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
