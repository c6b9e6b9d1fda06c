// TSurface: one flat face of a surface mesh, its outline, its constraint
// segments and their mutual splitting, and its triangulation.
#include "Geometry3D.h"

#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "TriangulationDLL.h"

#include <algorithm>
#include <cmath>

namespace Geometry3D {

// Zero makes Triangulate pass loose pairs of end points to TriangulateSegments; other values pass
// the shared vertex list and one-based index pairs to TriangulatePoints. Zero also forces the
// centroid test on every triangle, while the other path runs it only for a concave outline.
uint8_t TriangulateMode = 0;

namespace {

using LA = TLinearAlgebra;

constexpr double kSegEps = 0.2;       // shortest segment, positions along lines
// Compared with the cross product of two unit directions, which is the sine of their angle. At
// this limit a segment 1000 long drifts 0.1 sideways, still under kSegEps.
constexpr double kParallelEps = 1e-4; // parallel unit directions
constexpr double kBoxSlack = 1.6;
// Serves PointInOuterLine both as box margin and as the distance at which a side is ignored, and
// StrayAlongSide as the greatest height of a flat triangle.
constexpr double kOutlineEps = 0.4;
constexpr double kMinDrawnArea = 900;  // faces this small draw no outline
constexpr double kSliver = 1e-3;       // thinnest triangle kept, over its longest side

// A crossing point a hair inside an outline side gives a triangle along that
// whole side: the neighbouring face splits the side at the point, so the
// sliver would leave the side unmatched.
bool IsSliver(const TVec2& a, const TVec2& b, const TVec2& c)
{
    // Twice the area over the longest side is the height above that side: a side of 1000 with a
    // height of 0.0005 gives 0.5 / 1000, which is under kSliver. Coinciding corners are caught by
    // the longest <= 0 test before the division.
    const double twiceArea = std::abs(LA::Cross(b - a, c - a));
    const double longest = std::max({LA::LengthOf(b - a), LA::LengthOf(c - b), LA::LengthOf(a - c)});
    return longest <= 0 || twiceArea / longest <= kSliver;
}

bool NearZero(double x, double e)
{
    return std::abs(x) <= e;
}

// One piece of a split: from Pos0 to Pos1 along Dir; SignedLen < 0 marks a
// part of the new segment, > 0 a part of the segment it met.
struct TPiece {
    TVec2 Pos0, Pos1, Dir;
    double SignedLen;
};

struct TSplit {
    // The classifiers add at most four pieces, two for each segment of a full crossing, so the
    // array has room to spare.
    TPiece Pieces[8];
    int Count = 0;  // -1: the new segment duplicates the old one
    bool RemoveB = false;

    // t1 - t0 below the shortest segment produces nothing.
    void Add(const TVec2& O, const TVec2& D, double t0, double t1, bool PartOfB)
    {
        // This also keeps Count from growing for empty stretches, so callers can pass a range
        // without checking its length first.
        if (t1 - t0 < kSegEps)
            return;
        Pieces[Count++] = TPiece{O + D * t0, O + D * t1, D, PartOfB ? t1 - t0 : t0 - t1};
    }
};

void ClassifyParallel(const TVec2& A0, const TVec2& A1, const TVec2& B0, const TVec2& dirB, double L, TSplit& r)
{
    const TVec2 nB(-dirB.Y, dirB.X);
    const double dist = std::min(std::abs(LA::Dot(A0 - B0, nB)), std::abs(LA::Dot(A1 - B0, nB)));
    if (dist >= kSegEps)
        return;
    double lo = LA::Dot(A0 - B0, dirB), hi = LA::Dot(A1 - B0, dirB);
    // A may run against B. After the swap lo <= hi holds, which the cases below rely on, and A's
    // pieces take B's direction.
    if (lo > hi)
        std::swap(lo, hi);
    auto nearTo = [](double x, double v) { return std::abs(x - v) <= kSegEps; };
    auto inside = [&](double x) { return x > kSegEps && x < L - kSegEps; };
    const bool hiEnd = nearTo(hi, L), hiIn = inside(hi), hiBeyond = hi > L + kSegEps;
    auto B = [&](double t0, double t1) { r.Add(B0, dirB, t0, t1, true); };
    auto A = [&](double t0, double t1) { r.Add(B0, dirB, t0, t1, false); };
    // Segments that merely touch end to end match no case: with L = 10, lo = 10 and hi = 15, r
    // stays empty and both segments survive unchanged.
    if (nearTo(lo, 0)) {
        if (hiEnd) {
            // RemoveB stays false, so the old segment remains in FSeg while SplitBySegs drops the
            // new one without queuing any piece.
            r.Count = -1;
        } else if (hiIn) {
            // A lies wholly on B here, so no piece of A is added; B is replaced by two parts that
            // meet at A's far end.
            r.RemoveB = true;
            B(0, hi);
            B(hi, L);
        } else if (hiBeyond) {
            r.RemoveB = true;
            B(0, L);
            A(L, hi);
        }
    } else if (inside(lo)) {
        if (hiEnd) {
            r.RemoveB = true;
            B(0, lo);
            B(lo, L);
        } else if (hiIn) {
            r.RemoveB = true;
            B(0, lo);
            B(lo, hi);
            B(hi, L);
        } else if (hiBeyond) {
            r.RemoveB = true;
            B(0, lo);
            B(lo, L);
            A(L, hi);
        }
    } else if (lo < -kSegEps) {
        if (hiEnd) {
            r.RemoveB = true;
            A(lo, 0);
            B(0, L);
        } else if (hiIn) {
            r.RemoveB = true;
            A(lo, 0);
            B(0, hi);
            B(hi, L);
        } else if (hiBeyond) {
            r.RemoveB = true;
            A(lo, 0);
            B(0, L);
            A(L, hi);
        }
    }
}

// Finds where the two lines meet, as distance c along A and h along B. For A from (0,0) to (10,0)
// and B from (4,-3) to (4,5), c is 4 and h is 3, so A breaks into 4 and 6 and B into 3 and 5.
void ClassifyCrossing(const TVec2& A0, const TVec2& A1, const TVec2& dirA, double lenA, const TVec2& B0,
                      const TVec2& B1, const TVec2& dirB, double lenB, TSplit& r)
{
    // Segments that already share an end need no new vertex, so r stays empty and neither is
    // touched.
    for (const TVec2* a : {&A0, &A1})
        for (const TVec2* b : {&B0, &B1})
            if (LA::Equal(*a, *b, kSegEps))
                return;
    const TVec2 nA(-dirA.Y, dirA.X), nB(-dirB.Y, dirB.X);
    // Both divisors have the size of the cross product of the two directions. SplitBySegs sends
    // only pairs above kParallelEps here, so they cannot be zero.
    const double c = (LA::Dot(B0, nB) - LA::Dot(A0, nB)) / LA::Dot(dirA, nB);
    const double h = (LA::Dot(A0, nA) - LA::Dot(B0, nA)) / LA::Dot(dirB, nA);
    if (!(c > -kSegEps && c < lenA + kSegEps) || !(h > -kSegEps && h < lenB + kSegEps))
        return;
    const bool splitA = c > kSegEps && c < lenA - kSegEps;
    const bool splitB = h > kSegEps && h < lenB - kSegEps;
    // The lines meet at an end of both segments, within the tolerance, so there is nothing to cut.
    if (!splitA && !splitB)
        return;
    if (splitA) {
        r.Add(A0, dirA, 0, c, false);
        r.Add(A0, dirA, c, lenA, false);
    }
    if (splitB) {
        r.Add(B0, dirB, 0, h, true);
        r.Add(B0, dirB, h, lenB, true);
    }
    // B is withdrawn even when only A is cut. The caller discards both originals once pieces
    // exist, so the uncut one has to be returned whole as a piece of its own or it would be lost.
    r.RemoveB = true;
    if (!splitA)
        r.Add(A0, dirA, 0, lenA, false);
    if (!splitB)
        r.Add(B0, dirB, 0, lenB, true);
}

}  // namespace

// ---------------------------------------------------------------- TSurface

TSurface::TSurface(TBaseMesh* Owner)
    : FOwner(Owner),
      FSegIndexHash(16, std::make_shared<TIndexPairHashCmper>()),
      FVertexDict(NewVec2Cmper())
{
    LA::ClearAABB(FAABB2D);
}

TSurface::~TSurface() = default;

// The offset along eN is dropped, so a point off the plane is projected onto it and ToGlobal
// cannot bring it back. GetVertexId can keep the original 3D position for that reason.
TVec2 TSurface::ToLocal(const TVec3& P) const
{
    const TVec3 l = LA::PosToLocal(eU, eV, eN, Origin, P);
    return TVec2(l.X, l.Y);
}

TVec3 TSurface::ToGlobal(const TVec2& P) const
{
    return LA::PosToGlobal(eU, eV, eN, Origin, TVec3(P.X, P.Y, 0));
}

void TSurface::ClearAll()
{
    FTriId.clear();
    FSeg.clear();
    FSegIndexHash.Clear();
    FOuterLine.clear();
    FVertexDict.Clear();
    FVertex.clear();
    FAABB.Clear();
    FHasConstraint = false;
    FIsConcave = false;
}

// The argument must be a different surface, because this one is emptied first. FOwner is not
// copied: the triangle ids taken over are looked up in this surface's own owner.
void TSurface::AssignFrom(const TSurface* aSurface)
{
    ClearAll();
    FTriId = aSurface->FTriId;
    for (const auto& s : aSurface->FSeg)
        FSeg.push_back(std::make_unique<TSeg>(s.get()));
    for (const auto& s : aSurface->FOuterLine)
        FOuterLine.push_back(std::make_unique<TSeg>(s.get()));
    for (const auto& v : aSurface->FVertex)
        FVertex.push_back(std::make_unique<TSegVertex>(v.get()));
    // The ids stored as values stay right because FVertex was copied in the same order.
    auto e = aSurface->FVertexDict.GetEnumerator();
    while (e->MoveNext())
        FVertexDict.AddOrSet(e->Current().Key, e->Current().Value);
    for (const auto& p : aSurface->FSegIndexHash)
        FSegIndexHash.AddOrSetValue(p.Key, p.Value);
    eU = aSurface->eU;
    eV = aSurface->eV;
    eN = aSurface->eN;
    Origin = aSurface->Origin;
    FAABB.AssignFrom(aSurface->FAABB);
    FAABB2D = aSurface->FAABB2D;
    FHasConstraint = aSurface->FHasConstraint;
    FIsConcave = aSurface->FIsConcave;
    FTag = aSurface->FTag;
}

// Returns the id of a position already known, or appends a new vertex. The first caller decides:
// when the position is found, Global is ignored and the vertex keeps what it had. Within these
// methods vertices are only appended until ClearAll, so ids held by segments stay valid.
int32_t TSurface::GetVertexId(const TVec2& P, const TVec3* Global)
{
    int32_t id;
    if (FVertexDict.TryGetValue(P, id))
        return id;
    auto v = std::make_unique<TSegVertex>();
    v->Pos = P;
    if (Global) {
        v->Global = *Global;
        v->HasGlobal = true;
    }
    FVertex.push_back(std::move(v));
    id = static_cast<int32_t>(FVertex.size()) - 1;
    FVertexDict.AddOrSet(P, id);
    return id;
}

// Only builds the segment; it enters FSeg and its index when handed to AddSeg. Both ids must
// already exist in FVertex.
std::unique_ptr<TSeg> TSurface::MakeSeg(int32_t a, int32_t b) const
{
    auto s = std::make_unique<TSeg>();
    s->VId[0] = a;
    s->VId[1] = b;
    const TVec2 &p = FVertex[a]->Pos, &q = FVertex[b]->Pos;
    s->Dir = q - p;
    // The length has to be taken before Normalize, which overwrites Dir.
    s->Len = LA::LengthOf(s->Dir);
    LA::Normalize(s->Dir);
    s->AABB = LA::GenAABB(p, q);
    return s;
}

// Takes ownership, and silently destroys a segment whose ends are the same vertex or whose pair is
// already present. FSeg and FSegIndexHash must change together, since the lookups trust the index
// alone.
void TSurface::AddSeg(std::unique_ptr<TSeg> seg)
{
    const TIndexPair key = TIndexPair::Create(seg->VId[0], seg->VId[1]);
    if (seg->VId[0] == seg->VId[1] || FSegIndexHash.ContainsKey(key))
        return;
    FSeg.push_back(std::move(seg));
    FSegIndexHash.Add(key, true);
}

// The key is read from the segment, so it goes out of the index before the erase. Segments above
// index move down by one.
void TSurface::DeleteSeg(int index)
{
    FSegIndexHash.Remove(TIndexPair::Create(FSeg[index]->VId[0], FSeg[index]->VId[1]));
    FSeg.erase(FSeg.begin() + index);
}

// Counts how often each triangle edge occurs: an edge between two triangles is met from both, so
// those counted once form the outline. Also sets up the local frame, and returns false when no
// usable side remains.
bool TSurface::GenOuterLineByTri()
{
    FSeg.clear();
    FSegIndexHash.Clear();
    FOuterLine.clear();
    TDictionary<TIndexPair, int32_t> uses(1024, std::make_shared<TIndexPairHashCmper>());
    for (int32_t t : FTriId) {
        const TTriangle& tri = FOwner->Triangle[t];
        for (int k = 0; k < 3; ++k) {
            const TIndexPair key = TIndexPair::Create(tri.VertexId[k], tri.VertexId[(k + 1) % 3]);
            int32_t n = 0;
            if (uses.TryGetValue(key, n))
                uses.AddOrSetValue(key, n + 1);
            else
                uses.Add(key, 1);
        }
    }
    bool first = true;
    for (const auto& p : uses) {
        if (p.Value != 1)
            continue;
        const TVec3& a = FOwner->Vertex[p.Key.ID[0]];
        const TVec3& b = FOwner->Vertex[p.Key.ID[1]];
        if (first) {
            first = false;
            // The first outline edge fixes the origin and the U axis, and eV follows from the
            // normal. This must be done before the first ToLocal below. FTriId[0] exists, because
            // the pair came from a triangle.
            Origin = a;
            eN = FOwner->Triangle[FTriId[0]].Normal;
            eU = b - a;
            LA::Normalize(eU);
            eV = LA::Cross(eN, eU);
        }
        const int32_t ia = GetVertexId(ToLocal(a), &a);
        const int32_t ib = GetVertexId(ToLocal(b), &b);
        auto seg = MakeSeg(ia, ib);
        // Welded ends give a zero length too.
        if (NearZero(seg->Len, kSegEps))
            continue;
        AddSeg(std::move(seg));
    }
    if (FSeg.empty())
        return false;
    // The outline gets its own copies, since AddConstraint2D later splits and removes entries of
    // FSeg while FOuterLine must keep the original sides.
    for (const auto& s : FSeg)
        FOuterLine.push_back(std::make_unique<TSeg>(s.get()));
    try {
        FIsConcave = CheckConcave();
    } catch (const std::exception&) {
        // Concave is the cautious answer: it keeps the centroid test in Triangulate switched on.
        FIsConcave = true;
    }
    return true;
}

// Follows the outline from vertex to vertex and reports a right turn as concave. Coming from (0,0)
// to (10,0) and going on to (10,-5) gives a cross product of -50, hence true. Needs a non-empty
// FOuterLine, which GenOuterLineByTri ensures.
bool TSurface::CheckConcave()
{
    const int32_t n = static_cast<int32_t>(FVertex.size());
    auto valid = [&](int32_t i) { return i >= 0 && i < n; };
    for (const auto& s : FOuterLine)
        FVertex[s->VId[0]]->Outer_NextId = s->VId[1];
    int32_t a = FOuterLine[0]->VId[0];
    if (!valid(a))
        return false;
    std::vector<bool> marked(n, false);
    while (!marked[a]) {
        marked[a] = true;
        const int32_t nx = FVertex[a]->Outer_NextId;
        if (!valid(nx))
            return false;
        const int32_t m = FVertex[nx]->Outer_NextId;
        if (m == -1 || !valid(m))
            return false;
        const TVec2 &pa = FVertex[a]->Pos, &pn = FVertex[nx]->Pos, &pm = FVertex[m]->Pos;
        if (LA::Cross(pn - pa, pm - pn) < 0)
            return true;
        a = nx;
    }
    // The walk closed without a right turn. Vertices it never reached, such as those of a second
    // loop, still make the face count as concave.
    return std::find(marked.begin(), marked.end(), false) != marked.end();
}

// The 3D box comes from the owner's triangles, the 2D box from FVertex, so the vertices must have
// been generated first. PointInOuterLine rejects points by the 2D box.
void TSurface::GenAABB()
{
    FAABB.Clear();
    for (int32_t t : FTriId)
        for (int k = 0; k < 3; ++k)
            FAABB.Include(FOwner->Corner(t, k));
    LA::ClearAABB(FAABB2D);
    for (const auto& v : FVertex)
        LA::Include(FAABB2D, v->Pos);
}

void TSurface::AddConstraint(const TVec3& StartPos, const TVec3& EndPos, intptr_t FromMeshID)
{
    // The original 3D ends go along with the projected ones, so that CornerToGlobal can give them
    // back unrounded.
    AddConstraint2D(ToLocal(StartPos), ToLocal(EndPos), FromMeshID, &StartPos, &EndPos);
}

void TSurface::AddConstraint2D(const TVec2& A, const TVec2& B, intptr_t, const TVec3* GlobalA, const TVec3* GlobalB)
{
    const int32_t ia = GetVertexId(A, GlobalA);
    const int32_t ib = GetVertexId(B, GlobalB);
    if (FSegIndexHash.ContainsKey(TIndexPair::Create(ia, ib)))
        return;
    if (NearZero(LA::LengthOf(B - A), kSegEps) || ia == ib)
        return;
    // From here on Triangulate builds new triangles from FSeg instead of copying the owner's. The
    // early returns above leave that unchanged.
    FHasConstraint = true;
    std::vector<std::unique_ptr<TSeg>> list;
    list.push_back(MakeSeg(ia, ib));
    SplitBySegs(list);
    for (auto& s : list)
        AddSeg(std::move(s));
}

// Works through a queue that starts with the one new segment. On return List holds its pieces and
// also the parts of old segments taken out of FSeg, so the caller must add every entry back.
void TSurface::SplitBySegs(std::vector<std::unique_ptr<TSeg>>& List)
{
    if (List.size() != 1)
        throw EAssertionFailed(QStringLiteral("Assertion failure (Geometry3D)"));
    // Per entry: the highest FSeg index still to test it against.
    std::vector<int> from{static_cast<int>(FSeg.size()) - 1};
    size_t i = 0;
    while (i < List.size()) {
        bool split = false;
        // Running downwards lets DeleteSeg(j) shift only indices already passed. The clamp is
        // needed because deletions made for another entry may have shortened FSeg since this one
        // was queued.
        for (int j = std::min(from[i], static_cast<int>(FSeg.size()) - 1); j >= 0; --j) {
            const TSeg& a = *List[i];
            const TSeg& b = *FSeg[j];
            if (!LA::AABBOverlap(a.AABB, b.AABB, kBoxSlack))
                continue;
            const TVec2 &A0 = FVertex[a.VId[0]]->Pos, &A1 = FVertex[a.VId[1]]->Pos;
            const TVec2 &B0 = FVertex[b.VId[0]]->Pos, &B1 = FVertex[b.VId[1]]->Pos;
            TSplit r;
            if (std::abs(LA::Cross(a.Dir, b.Dir)) <= kParallelEps)
                ClassifyParallel(A0, A1, B0, b.Dir, b.Len, r);
            else
                ClassifyCrossing(A0, A1, a.Dir, a.Len, B0, B1, b.Dir, b.Len, r);
            if (r.RemoveB)
                DeleteSeg(j);
            // A count of -1 passes this test on purpose: the entry is erased below and the piece
            // loop does not run, which drops the duplicate.
            if (r.Count == 0)
                continue;
            // The pieces hold copies of positions and directions, so the segments they came from
            // may go. The next entry slides into place i, which is why i does not advance after a
            // split.
            List.erase(List.begin() + static_cast<long>(i));
            from.erase(from.begin() + static_cast<long>(i));
            for (int k = 0; k < r.Count; ++k) {
                const TPiece& p = r.Pieces[k];
                auto s = std::make_unique<TSeg>();
                s->VId[0] = GetVertexId(p.Pos0);
                s->VId[1] = GetVertexId(p.Pos1);
                s->Dir = p.Dir;
                s->Len = std::abs(p.SignedLen);
                s->AABB = LA::GenAABB(p.Pos0, p.Pos1);
                List.push_back(std::move(s));
                // Parts of the new segment have passed everything above j and continue below it: a
                // hit at j = 3 resumes at 2. Parts of the old segment get -1, as they were already
                // split against the rest of FSeg.
                from.push_back(p.SignedLen < 0 ? j - 1 : -1);
            }
            split = true;
            break;
        }
        if (!split)
            ++i;
    }
}

// Shoelace sum, signed by the direction of the sides. A counterclockwise 40 by 20 rectangle gives
// 800, which GetLine treats as too small to draw.
double TSurface::OuterArea() const
{
    double s = 0;
    for (const auto& seg : FOuterLine) {
        const TVec2 &p0 = FVertex[seg->VId[0]]->Pos, &p1 = FVertex[seg->VId[1]]->Pos;
        s += (p0.X * p1.Y - p1.X * p0.Y) / 2;
    }
    return s;
}

// Adds up the signed angles under which P sees the sides: about 2 pi in total from inside and
// about 0 from outside, so pi divides the two. From the centre of a square each side adds pi / 2.
bool TSurface::PointInOuterLine(const TVec2& P) const
{
    if (!LA::PointInAABB(P, FAABB2D, kOutlineEps))
        return false;
    double sum = 0;
    for (const auto& seg : FOuterLine) {
        const TVec2 n(seg->Dir.Y, -seg->Dir.X);
        TVec2 v = FVertex[seg->VId[0]]->Pos - P;
        // Close to a side's line the angle is near 0 or pi and its sign depends on rounding, so
        // such a side is left out. This also skips a P that lies on a corner, where v would have
        // no direction.
        if (std::abs(LA::Dot(n, v)) <= kOutlineEps)
            continue;
        TVec2 w = FVertex[seg->VId[1]]->Pos - P;
        LA::Normalize(v);
        LA::Normalize(w);
        // Rounding can push the product of two unit vectors slightly past 1, where acos returns
        // NaN.
        const double a = std::acos(std::clamp(LA::Dot(v, w), -1.0, 1.0));
        sum += LA::Cross(v, w) < 0 ? -a : a;
    }
    return std::abs(sum) > 3.141592653589793;
}

// Without constraints the owner's triangles are copied; otherwise FSeg is triangulated in 2D,
// filtered and mapped back. If the triangulation yields nothing, Results stays empty.
void TSurface::Triangulate(TPoint3DArray& Results) const
{
    Results.clear();
    if (!FHasConstraint) {
        for (int32_t t : FTriId)
            for (int k = 0; k < 3; ++k)
                Results.push_back(FOwner->Corner(t, k));
        return;
    }
    TPoint2DArray tris;
    bool filter = true;
    if (TriangulateMode == 0) {
        TPoint2DArray segs;
        segs.reserve(2 * FSeg.size());
        for (const auto& s : FSeg) {
            segs.push_back(FVertex[s->VId[0]]->Pos);
            segs.push_back(FVertex[s->VId[1]]->Pos);
        }
        if (TriangulateSegments(segs, tris) <= 0)
            tris.clear();
    } else {
        TPoint2DArray pts;
        pts.reserve(FVertex.size());
        for (const auto& v : FVertex)
            pts.push_back(v->Pos);
        std::vector<int32_t> segs;
        segs.reserve(2 * FSeg.size());
        for (const auto& s : FSeg) {
            // TriangulatePoints is given vertex numbers that start at 1, while the ids here start
            // at 0.
            segs.push_back(s->VId[0] + 1);
            segs.push_back(s->VId[1] + 1);
        }
        if (TriangulatePoints(pts, segs, tris, 0) <= 0)
            tris.clear();
        filter = FIsConcave;
    }
    TPoint2DArray kept;
    kept.reserve(tris.size());
    // The centroid stands for the whole triangle, which drops those filling a notch or hole. The
    // cheap height test runs first.
    for (size_t k = 0; k + 2 < tris.size(); k += 3)
        if (!IsSliver(tris[k], tris[k + 1], tris[k + 2]) && !StrayAlongSide(tris[k], tris[k + 1], tris[k + 2]) &&
            (!filter || PointInOuterLine((tris[k] + tris[k + 1] + tris[k + 2]) / 3)))
            kept.insert(kept.end(), tris.begin() + long(k), tris.begin() + long(k) + 3);
    tris.swap(kept);
    Results.reserve(tris.size());
    for (size_t k = 0; k + 2 < tris.size(); k += 3)
        for (size_t c = 0; c < 3; ++c)
            Results.push_back(CornerToGlobal(tris[k + c]));
}

// Recognises a flat triangle whose apex lies within kOutlineEps of its longest side and that does
// not belong to the face. All three corners must be known vertices; otherwise the triangle is
// kept.
bool TSurface::StrayAlongSide(const TVec2& a, const TVec2& b, const TVec2& c) const
{
    const TVec2* p[3] = {&a, &b, &c};
    int longest = 0;
    double len = -1;
    for (int k = 0; k < 3; ++k) {
        const double l = LA::LengthOf(*p[(k + 1) % 3] - *p[k]);
        if (l > len) {
            len = l;
            longest = k;
        }
    }
    const TVec2 &s0 = *p[longest], &s1 = *p[(longest + 1) % 3], &apex = *p[(longest + 2) % 3];
    if (len <= 0 || std::abs(LA::Cross(s1 - s0, apex - s0)) / len > kOutlineEps)
        return false;
    int32_t i0, i1, ia;
    if (!FVertexDict.TryGetValue(s0, i0) || !FVertexDict.TryGetValue(s1, i1) || !FVertexDict.TryGetValue(apex, ia))
        return false;
    if (FSegIndexHash.ContainsKey(TIndexPair::Create(i0, i1))) {
        // The side is whole: only a loose end of a crossing is a stray
        // point; one that runs on past the side is a corner of the face.
        int ends = 0;
        for (const auto& seg : FSeg)
            ends += (seg->VId[0] == ia) + (seg->VId[1] == ia);
        return ends == 1;
    }
    // The side was an outline side, split at the apex: the triangle lies
    // between the split side and its old line when the apex is inside.
    if (!FSegIndexHash.ContainsKey(TIndexPair::Create(i0, ia)) || !FSegIndexHash.ContainsKey(TIndexPair::Create(ia, i1)))
        return false;
    for (const auto& seg : FOuterLine) {
        // The triangle may list the side in either direction, so both are matched; the sign test
        // then uses the outline's own direction, in which inside is to the left.
        if (!((seg->VId[0] == i0 && seg->VId[1] == i1) || (seg->VId[0] == i1 && seg->VId[1] == i0)))
            continue;
        const TVec2 &o0 = FVertex[size_t(seg->VId[0])]->Pos, &o1 = FVertex[size_t(seg->VId[1])]->Pos;
        return LA::Cross(o1 - o0, apex - o0) > 0;
    }
    return false;
}

// Prefers the 3D position given when the vertex was created, so corners coming from the mesh or a
// constraint return exactly. Points born from a split have none and are computed from the plane.
TVec3 TSurface::CornerToGlobal(const TVec2& P) const
{
    int32_t id;
    if (FVertexDict.TryGetValue(P, id) && FVertex[size_t(id)]->HasGlobal)
        return FVertex[size_t(id)]->Global;
    return ToGlobal(P);
}

// Returns the original outline as pairs of points, without constraint segments. The flag does two
// things: it suppresses the whole face when its area is at most kMinDrawnArea, and it leaves out
// sides with a loose end.
void TSurface::GetLine(TPoint3DArray& Lines, bool Discard1DegreeVertex) const
{
    Lines.clear();
    std::vector<int> degree;
    if (Discard1DegreeVertex) {
        if (std::abs(OuterArea()) <= kMinDrawnArea)
            return;
        degree.assign(FVertex.size(), 0);
        for (const auto& s : FOuterLine) {
            ++degree[s->VId[0]];
            ++degree[s->VId[1]];
        }
    }
    for (const auto& s : FOuterLine) {
        // In a closed loop each vertex ends two sides, so a degree of 1 marks a side that hangs
        // free. Only that side goes; its neighbour is judged by the same unchanged counts.
        if (Discard1DegreeVertex && (degree[s->VId[0]] <= 1 || degree[s->VId[1]] <= 1))
            continue;
        Lines.push_back(ToGlobal(FVertex[s->VId[0]]->Pos));
        Lines.push_back(ToGlobal(FVertex[s->VId[1]]->Pos));
    }
}

}  // namespace Geometry3D
