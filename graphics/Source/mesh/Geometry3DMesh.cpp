// TBaseMesh, the surface mesh of solid tests and outline drawing, and the
// carving meshes TCSGMesh and TOBBMesh built on it.
#include "Geometry3D.h"

#include "Classes.h"
#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "Mesh.h"
#include "StreamUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Geometry3D {

namespace {

using LA = TLinearAlgebra;

// Distance within which a point counts as lying on a face plane. The solid-angle rule, the plane
// rule and the box rule share it, so that they agree on where a surface begins.
constexpr double kOnPlane = 0.4;
// Margin for the box tests that come before a real intersection test. It is wider than kOnPlane,
// so near contacts still reach the exact test.
constexpr double kSlack = 1.6;
constexpr double kShortSeg = 0.2;
// Allowed gap between the dot product of two unit vectors and 1. A gap of 1e-5 is an angle of
// about 0.26 degrees.
constexpr double kNormalEps = 1e-5;
constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kVertexCapacity = 8;
constexpr int32_t kTriangleCapacity = 16;
constexpr int64_t kVertexBytes = 32;
// Three 4-byte vertex numbers plus a normal of 32 bytes: 3 * 4 + 32 = 44. It must stay in step
// with what SaveToStream writes for a triangle.
constexpr int64_t kTriangleBytes = 44;

// Throws instead of aborting and is not tied to a debug build, so the preconditions tested with it
// hold in release builds too.
void Check(bool cond)
{
    if (!cond)
        throw EAssertionFailed(QStringLiteral("Assertion failure (Geometry3D)"));
}

// Only X, Y and Z are passed on; the W of a does not reach the result.
TVec3 Scaled(const TVec3& a, double k)
{
    return TVec3(a.X * k, a.Y * k, a.Z * k);
}

std::unique_ptr<TTreeDict<TVec3, int32_t>> NewVertexDict()
{
    return std::make_unique<TTreeDict<TVec3, int32_t>>(std::make_shared<TVec3Cmper>());
}

// The unit vector of a, or an assertion when it is within 1e-5 of zero.
TVec3 UnitOrFail(TVec3 a)
{
    Check(LA::Normalize(a));
    return a;
}

// The length is taken before Dir is normalized, and N after it, so N is a unit vector when n is a
// unit normal. For a triangle running counterclockwise about n, N points out of the triangle: Dir
// (1, 0, 0) with n (0, 0, 1) gives (0, -1, 0).
TEdge3D EdgeOf(const TVec3& a, const TVec3& b, const TVec3& n)
{
    TEdge3D e;
    e.Dir = b - a;
    e.Len = LA::LengthOf(e.Dir);
    LA::Normalize(e.Dir);
    e.N = LA::Cross(e.Dir, n);
    return e;
}

}  // namespace

// ---------------------------------------------------------------- TBaseMesh

TBaseMesh::TBaseMesh(bool UseUniqueVertex)
    : Vertex(kVertexCapacity),
      Triangle(kTriangleCapacity),
      FIsUniqueVertex(UseUniqueVertex),
      FAABB(std::make_unique<TAABB3D>())
{
    // The dictionary is what makes vertices unique. Without it AddVertex appends a new entry on
    // every call.
    if (UseUniqueVertex)
        FVertexDict = NewVertexDict();
}

// Starting without a dictionary is only provisional, since AssignFrom takes over the mode and the
// dictionary of aMesh. The qualified call shows that no override in a derived class can run during
// construction.
TBaseMesh::TBaseMesh(const TBaseMesh* aMesh) : TBaseMesh(false)
{
    TBaseMesh::AssignFrom(aMesh);
}

TBaseMesh::~TBaseMesh() = default;

// Keeps FID, the vertex mode and the dictionary object. The arrays are refilled to their starting
// capacity, so Vertex.size() and Triangle.size() are not the number of used entries; loops must go
// by FVertexCnt and FTriangleCnt.
void TBaseMesh::Clear()
{
    FSurface.clear();
    FAABB->Clear();
    FVertexCnt = 0;
    FTriangleCnt = 0;
    FVertexCapacity = kVertexCapacity;
    FTriangleCapacity = kTriangleCapacity;
    Vertex.assign(kVertexCapacity, TVec3());
    Triangle.assign(kTriangleCapacity, TTriangle());
    if (FVertexDict)
        FVertexDict->Clear();
    if (FTriAABB)
        FTriAABB->clear();
    FCenterOfGravity.clear();
}

void TBaseMesh::AssignFrom(const TBaseMesh* aMesh)
{
    // Without this test, clearing FSurface below would destroy the surfaces that are about to be
    // copied.
    if (aMesh == this)
        return;
    FVertexCnt = aMesh->FVertexCnt;
    FTriangleCnt = aMesh->FTriangleCnt;
    FVertexCapacity = aMesh->FVertexCapacity;
    FTriangleCapacity = aMesh->FTriangleCapacity;
    FIsUniqueVertex = aMesh->FIsUniqueVertex;
    Vertex = aMesh->Vertex;
    Triangle = aMesh->Triangle;
    FSurface.clear();
    for (const auto& s : aMesh->FSurface) {
        // The copy is built for this mesh, not for the source. Its triangle numbers stay valid
        // because Triangle was copied whole and in order.
        auto copy = std::make_unique<TSurface>(this);
        copy->AssignFrom(s.get());
        FSurface.push_back(std::move(copy));
    }
    FAABB->AssignFrom(*aMesh->FAABB);
    FHasTriAABB = aMesh->FHasTriAABB;
    // The flag is only kept when the boxes are really there; otherwise it is lowered so that the
    // two agree.
    if (aMesh->FHasTriAABB && aMesh->FTriAABB) {
        FTriAABB = std::make_unique<std::vector<std::unique_ptr<TAABB3D>>>();
        for (const auto& b : *aMesh->FTriAABB)
            FTriAABB->push_back(std::make_unique<TAABB3D>(*b));
    } else {
        FHasTriAABB = false;
        FTriAABB.reset();
    }
    FCenterOfGravity = aMesh->FCenterOfGravity;
    // The entries are copied one by one into a dictionary of this mesh's own, so vertices added
    // later to one mesh do not turn up in the other. The stored indices still fit because Vertex
    // was copied whole.
    if (aMesh->FVertexDict) {
        FVertexDict = NewVertexDict();
        auto e = aMesh->FVertexDict->GetEnumerator();
        while (e->MoveNext())
            FVertexDict->AddOrSet(e->Current().Key, e->Current().Value);
    } else {
        FVertexDict.reset();
    }
    FID = aMesh->FID;
}

// Unlike AssignFrom, this sends each triangle through Add: normals are computed afresh, degenerate
// triangles drop out and vertices are merged according to this mesh's own mode. aMesh must be a
// different mesh, as Clear comes first.
void TBaseMesh::AssignTriangleFrom(const TBaseMesh* aMesh)
{
    Clear();
    for (int32_t i = 0; i < aMesh->FTriangleCnt; ++i)
        Add(aMesh->Corner(i, 0), aMesh->Corner(i, 1), aMesh->Corner(i, 2));
    FID = aMesh->FID;
}

// Returns the index of P, reusing an existing one when the dictionary knows the point. P must not
// refer into this mesh's own Vertex, because growing the array moves it before P is read.
int32_t TBaseMesh::AddVertex(const TVec3& P)
{
    int32_t id;
    if (FVertexDict && FVertexDict->TryGetValue(P, id))
        return id;
    if (FVertexCnt >= FVertexCapacity) {
        // Doubles the used count, but never goes below the starting capacity. That floor matters
        // after AjustMemory on an empty mesh, where doubling 0 would leave no room; 5 used entries
        // grow to 10.
        FVertexCapacity = std::max(FVertexCnt * 2, kVertexCapacity);
        Vertex.resize(FVertexCapacity);
    }
    Vertex[FVertexCnt] = P;
    if (FVertexDict)
        FVertexDict->AddOrSet(P, FVertexCnt);
    return FVertexCnt++;
}

// Merged vertices can give two corners the same index, which leaves a triangle without area; it is
// dropped here. The vertices added for it stay in Vertex. The normal is stored as given and not
// compared with the winding.
void TBaseMesh::AddTriangleByIds(int32_t a, int32_t b, int32_t c, const TVec3& n)
{
    if (a == b || b == c || a == c)
        return;
    if (FTriangleCnt >= FTriangleCapacity) {
        FTriangleCapacity = std::max(FTriangleCnt * 2, kTriangleCapacity);
        Triangle.resize(FTriangleCapacity);
    }
    TTriangle& t = Triangle[FTriangleCnt++];
    t.Normal = n;
    t.VertexId[0] = a;
    t.VertexId[1] = b;
    t.VertexId[2] = c;
}

void TBaseMesh::Add(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    TVec3 n;
    // The normal is computed before any vertex is added, so a triangle too thin to have one leaves
    // the mesh unchanged.
    try {
        n = TRobustElementFunction::NormalOf(p1, p2, p3);
    } catch (const EInvalidNormalException&) {
        return;
    }
    AddNormal(p1, p2, p3, n);
}

// Splits the quad along the diagonal from p1 to p3, so the corners must go round the outline in
// order and that diagonal must lie inside it. Each half gets its own normal and can be dropped on
// its own.
void TBaseMesh::Add(const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& p4)
{
    Add(p1, p2, p3);
    Add(p1, p3, p4);
}

void TBaseMesh::AddNormal(const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& n)
{
    const int32_t a = AddVertex(p1);
    const int32_t b = AddVertex(p2);
    const int32_t c = AddVertex(p3);
    AddTriangleByIds(a, b, c, n);
}

// Trims the arrays to the used entries. Adding is still possible afterwards, but the next new
// vertex or triangle causes a reallocation.
void TBaseMesh::AjustMemory()
{
    Vertex.resize(FVertexCnt);
    Vertex.shrink_to_fit();
    Triangle.resize(FTriangleCnt);
    Triangle.shrink_to_fit();
    FVertexCapacity = FVertexCnt;
    FTriangleCapacity = FTriangleCnt;
}

// Rebuilds the data derived from the vertices: the overall box, the triangle centres and, on
// request, one box per triangle. Call it again after vertices move as well as after triangles are
// added, because the checks elsewhere compare counts and do not notice moved points.
void TBaseMesh::GenAABB(bool NeedTriAABB)
{
    FHasTriAABB = NeedTriAABB;
    if (NeedTriAABB) {
        auto boxes = std::make_unique<std::vector<std::unique_ptr<TAABB3D>>>();
        boxes->reserve(FTriangleCnt);
        for (int32_t i = 0; i < FTriangleCnt; ++i) {
            auto b = std::make_unique<TAABB3D>();
            for (int k = 0; k < 3; ++k)
                b->Include(Corner(i, k));
            boxes->push_back(std::move(b));
        }
        FTriAABB = std::move(boxes);
    }
    // All stored vertices count, including those that no triangle uses.
    FAABB->Clear();
    for (int32_t i = 0; i < FVertexCnt; ++i)
        FAABB->Include(Vertex[i]);
    // The relations read one centre per triangle.
    FCenterOfGravity.resize(FTriangleCnt);
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        FCenterOfGravity[i] = TRobustElementFunction::CenterOfGravity(Corner(i, 0), Corner(i, 1), Corner(i, 2));
}

// Turns each vertex and boxes the results, which fits more tightly than boxing the turned corners
// of FAABB. The mesh itself is not changed.
std::unique_ptr<TAABB3D> TBaseMesh::GenRotatedAABB(const TVec3& Center, const TVec3& N, double Angle) const
{
    auto box = std::make_unique<TAABB3D>();
    for (int32_t i = 0; i < FVertexCnt; ++i) {
        TVec3 p = Vertex[i] - Center;
        LA::RotateBy(p, N, Angle);
        box->Include(p + Center);
    }
    return box;
}

// Sorts the triangles into groups by plane and makes one surface per group. Adjacency is not
// tested, so separate patches in the same plane share a surface. What counts as the same plane is
// decided by TPlaneHashCmper.
void TBaseMesh::GenSurface()
{
    TDictionary<TPlane, std::vector<int32_t>> planes(1024, std::make_shared<TPlaneHashCmper>(100));
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        const TPlane key{Corner(i, 0), Triangle[i].Normal};
        // This list only receives the result of the lookup; the new number has to be appended to
        // the list inside the dictionary.
        std::vector<int32_t> ids;
        if (planes.TryGetValue(key, ids)) {
            planes.Items(key).push_back(i);
        } else {
            planes.Add(key, {i});
        }
    }
    FSurface.clear();
    for (const auto& p : planes) {
        auto s = std::make_unique<TSurface>(this);
        s->TriId() = p.Value;
        // A group whose outline cannot be built yields no surface. Its triangles stay in Triangle,
        // but they are missing from everything that walks FSurface, such as GetLine and
        // TriangulateByCarve.
        if (s->GenOuterLineByTri())
            FSurface.push_back(std::move(s));
    }
    // InterCarve reads these boxes to pair up faces, so they must exist before the mesh is carved.
    for (const auto& s : FSurface)
        s->GenAABB();
}

void TBaseMesh::GetMesh(TPoint3DArray& Triangles) const
{
    Triangles.clear();
    Triangles.reserve(3 * size_t(FTriangleCnt));
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        for (int k = 0; k < 3; ++k)
            Triangles.push_back(Corner(i, k));
}

namespace {
void PairsToLines(const TDictionary<TPoint3DPair, bool>& d, TPoint3DArray& Lines)
{
    Lines.clear();
    for (const auto& p : d) {
        Lines.push_back(p.Key.P1);
        Lines.push_back(p.Key.P2);
    }
}

// The dictionary serves as a set, so an edge shared by two triangles or faces is kept once.
// TPoint3DPairHashCmper decides which pairs are equal.
void AddPair(TDictionary<TPoint3DPair, bool>& d, const TVec3& a, const TVec3& b)
{
    const TPoint3DPair key{a, b};
    if (!d.ContainsKey(key))
        d.Add(key, true);
}
}  // namespace

// Collects the edges of the triangles themselves, including those inside a flat face. GetLine asks
// the surfaces for their lines instead.
void TBaseMesh::GetTriLine(TPoint3DArray& Lines) const
{
    TDictionary<TPoint3DPair, bool> d(1024, std::make_shared<TPoint3DPairHashCmper>());
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        for (int k = 0; k < 3; ++k)
            AddPair(d, Corner(i, k), Corner(i, (k + 1) % 3));
    PairsToLines(d, Lines);
}

// Works from FSurface, so GenSurface must have run; without surfaces the result is empty.
void TBaseMesh::GetLine(TPoint3DArray& Lines, bool Discard1DegreeVertex) const
{
    TDictionary<TPoint3DPair, bool> d(1024, std::make_shared<TPoint3DPairHashCmper>());
    TPoint3DArray face;
    for (const auto& s : FSurface) {
        s->GetLine(face, Discard1DegreeVertex);
        for (size_t k = 0; k + 1 < face.size(); k += 2)
            AddPair(d, face[k], face[k + 1]);
    }
    PairsToLines(d, Lines);
}

namespace {
// The solid-angle rule of TBaseMesh, also behind PointInMesh of derived meshes.
TPointMeshRelation SolidAngleRelation(const TBaseMesh& m, const TVec3& Pos, const TVec3& Dir)
{
    // A quick way out for far points. It relies on the box being current, so GenAABB must have run
    // since the last change.
    if (!m.AABB().PointIn(Pos))
        return pmrOutside;
    // Adds up the signed solid angles under which Pos sees the triangles. For a closed mesh with
    // consistent normals the total is 4 pi in size from inside and 0 from outside.
    double sum = 0;
    for (int32_t i = 0; i < m.TriangleCnt(); ++i) {
        const TVec3 &A = m.Corner(i, 0), &B = m.Corner(i, 1), &C = m.Corner(i, 2);
        const TVec3& n = m.Triangle[i].Normal;
        const double s = LA::Dot(n, Pos - A);
        // A point this close to the plane is either on the triangle, which settles the answer at
        // once, or beside it, in which case the triangle is counted as contributing nothing. A Dir
        // at right angles to the normal gives pmrSame.
        if (std::abs(s) <= kOnPlane) {
            if (TRobustElementFunction::PointInTriangle(Pos, A, B, C, n))
                return LA::Dot(Dir, n) < 0 ? pmrOpposite : pmrSame;
            continue;
        }
        const TVec3 a = A - Pos, b = B - Pos, c = C - Pos;
        // The cross product of two corner vectors vanishes when Pos is in line with an edge. Such
        // a point lies in the triangle's plane and was dealt with above, so the assertion is not
        // expected to fire for sound triangles.
        const TVec3 u = UnitOrFail(LA::Cross(a, b));
        const TVec3 v = UnitOrFail(LA::Cross(b, c));
        const TVec3 w = UnitOrFail(LA::Cross(c, a));
        // Rounding can push the dot product of two unit vectors just past 1, where acos would
        // return NaN and spoil the whole sum.
        auto ac = [](double d) { return std::acos(std::clamp(d, -1.0, 1.0)); };
        // The angles between the three side-plane normals, taken from 2 pi, give the solid angle.
        // For corners on the three axes at distance 1 the normals are at right angles, so 2 pi - 3
        // * pi / 2 = pi / 2, one eighth of the full sphere.
        const double add = 2 * M_PI - (ac(LA::Dot(u, v)) + ac(LA::Dot(v, w)) + ac(LA::Dot(w, u)));
        sum += s < 0 ? -add : add;
    }
    // The limit lies halfway between 0 and 4 pi, leaving the most room for rounding and skipped
    // triangles. Taking the absolute value makes it irrelevant whether the normals all point out
    // or all point in.
    return std::abs(sum) > kTwoPi ? pmrInside : pmrOutside;
}
}  // namespace

TPointMeshRelation TBaseMesh::RelationWith(const TVec3& Pos, const TVec3& Dir) const
{
    return SolidAngleRelation(*this, Pos, Dir);
}

// Points on the surface count as in the mesh. The direction passed is arbitrary, since it only
// chooses between pmrSame and pmrOpposite.
bool TBaseMesh::PointInMesh(const TVec3& p) const
{
    return SolidAngleRelation(*this, p, TVec3(0, 0, 1)) != pmrOutside;
}

// Finds the parts of the segment inside the mesh by cutting it at every triangle it hits and
// testing the middle of each piece. With length 10 and hits at 3 and 7, the middles are 1.5, 5 and
// 8.5; for a convex solid only 5 is inside, so the piece from 3 to 7 is returned.
bool TBaseMesh::InterSeg(const TVec3& Sp1, const TVec3& Sp2, std::vector<TSegLine>& InterSegs) const
{
    if (!FAABB->Intersected(Sp1, Sp2))
        return false;
    InterSegs.clear();
    const double L = LA::LengthOf(Sp2 - Sp1);
    // Also keeps the division by L below away from zero.
    if (L <= kShortSeg)
        return false;
    const TVec3 D = Scaled(Sp2 - Sp1, 1 / L);
    // Both ends are put in beforehand so that the pieces cover the whole segment, even when no
    // triangle is hit.
    std::vector<double> d{0, L};
    TSegLine seg;
    seg.Line = TLine{Sp1, D};
    seg.s = 0;
    seg.t = L;
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        double t;
        if (TRobustElementFunction::SegInterTriangle(seg, Corner(i, 0), Corner(i, 1), Corner(i, 2),
                                                     Triangle[i].Normal, t))
            d.push_back(t);
    }
    std::sort(d.begin(), d.end());
    for (size_t k = 0; k + 1 < d.size(); ++k) {
        if (!PointInMesh(Sp1 + Scaled(D, (d[k] + d[k + 1]) / 2)))
            continue;
        TSegLine r;
        r.Line = TLine{Sp1, D};
        r.s = d[k];
        r.t = d[k + 1];
        r.StartP = Sp1 + Scaled(D, d[k]);
        r.EndP = Sp1 + Scaled(D, d[k + 1]);
        InterSegs.push_back(r);
    }
    return !InterSegs.empty();
}

// Cuts each triangle with the plane and joins collinear pieces as they arrive. InterSegs is not
// cleared on entry: segments already in it take part in the joining and count towards the return
// value.
bool TBaseMesh::InterPlane(const TPlane& Plane, std::vector<TSegLine>& InterSegs, double MinDistEPS) const
{
    if (!FAABB->Intersected(Plane))
        return false;
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        TSegLine S;
        if (!TRobustElementFunction::PlaneInterTriangle(Plane, Corner(i, 0), Corner(i, 1), Corner(i, 2),
                                                        Triangle[i].Normal, S))
            continue;
        // Runs backwards because a joined segment is erased at e, which would shift the entries
        // still to be visited in a forward loop.
        for (int e = static_cast<int>(InterSegs.size()) - 1; e >= 0; --e) {
            const TSegLine& E = InterSegs[e];
            // Two segments are on the same line when their directions, either way round, differ by
            // no more than about 8 degrees and E starts within MinDistEPS of the line of S.
            if (!(std::abs(std::abs(LA::Dot(E.Line.Dir, S.Line.Dir)) - 1) <= 0.01 &&
                  LA::SquareLengthOf(LA::Cross(E.StartP - S.StartP, S.Line.Dir)) < MinDistEPS * MinDistEPS))
                continue;
            // Expresses E as a range along S. The ends are swapped when E runs the other way.
            double a = LA::Dot(E.StartP - S.StartP, S.Line.Dir);
            double b = LA::Dot(E.EndP - S.StartP, S.Line.Dir);
            if (a > b)
                std::swap(a, b);
            // Overlapping or touching ranges are joined: S from 0 to 5 and E from 5 to 9 become
            // one segment from 0 to 9.
            if ((a > S.s - MinDistEPS && S.t + MinDistEPS > a) || (S.s > a - MinDistEPS && S.s < b + MinDistEPS)) {
                const TVec3 p0 = S.Line.Pos + Scaled(S.Line.Dir, std::min(S.s, a));
                const TVec3 p1 = S.Line.Pos + Scaled(S.Line.Dir, std::max(S.t, b));
                // Both end points must be computed before the line is overwritten. S then carries
                // the joined range on to the remaining entries, so one triangle's cut can close
                // the gap between two stored segments.
                S.Line.Pos = p0;
                S.Line.Dir = p1 - p0;
                S.s = 0;
                S.t = LA::LengthOf(S.Line.Dir);
                LA::Normalize(S.Line.Dir);
                S.StartP = p0;
                S.EndP = p1;
                InterSegs.erase(InterSegs.begin() + e);
            }
        }
        InterSegs.push_back(S);
    }
    return !InterSegs.empty();
}

// Removes T-junctions: where a corner of one triangle lies on an edge of another facing the same
// way, the second is split at that corner. Centres and surfaces are not extended to the added
// triangles, so GenAABB and GenSurface must run again before those are used.
void TBaseMesh::CheckConformal()
{
    // Boxes missing or left from before the last change are rebuilt.
    if (!FTriAABB || FTriAABB->size() != static_cast<size_t>(FTriangleCnt))
        GenAABB(true);
    std::vector<TEdge3D> edges;
    auto edgesOf = [&](int32_t t, TEdge3D* e) {
        for (int k = 0; k < 3; ++k)
            e[k] = EdgeOf(Corner(t, k), Corner(t, (k + 1) % 3), Triangle[t].Normal);
    };
    auto boxOf = [&](int32_t t) {
        auto b = std::make_unique<TAABB3D>();
        for (int k = 0; k < 3; ++k)
            b->Include(Corner(t, k));
        return b;
    };
    edges.resize(3 * size_t(FTriangleCnt));
    for (int32_t t = 0; t < FTriangleCnt; ++t)
        edgesOf(t, &edges[3 * size_t(t)]);
    int32_t i = 0;
    // The count is read anew each round, so appended triangles get their turn too. After a split i
    // stays put, because the smaller triangle left in its place may have further corners on its
    // edges.
    while (i < FTriangleCnt) {
        const int32_t passCnt = FTriangleCnt;
        bool splitI = false;
        for (int32_t j = 0; j < passCnt && !splitI; ++j) {
            // The dot product must be close to 1, so triangles facing opposite ways are left alone
            // even when they touch.
            if (j == i || !(*FTriAABB)[j]->Intersected(*(*FTriAABB)[i], kSlack) ||
                std::abs(LA::Dot(Triangle[j].Normal, Triangle[i].Normal) - 1) > kNormalEps)
                continue;
            for (int c = 0; c < 3 && !splitI; ++c) {
                const int32_t cid = Triangle[j].VertexId[c];
                int k = 0;
                const TEdge3D* e = &edges[3 * size_t(i)];
                if (TRobustElementFunction::PointWithTriangle(Vertex[cid], Corner(i, 0), Corner(i, 1), Corner(i, 2),
                                                              Triangle[i].Normal, e[0], e[1], e[2],
                                                              k) != ptrOnEdge)
                    continue;
                // Here k is the edge that holds the corner, running from h to a, with l opposite.
                // For vertex numbers (4, 5, 6), k = 1 and corner 9, the new triangle is (5, 9, 4)
                // and the old one becomes (9, 6, 4), both with the original winding.
                const int32_t h = Triangle[i].VertexId[k];
                const int32_t a = Triangle[i].VertexId[(k + 1) % 3];
                const int32_t l = Triangle[i].VertexId[(k + 2) % 3];
                // A copy is needed: adding a triangle may reallocate Triangle, and a reference to
                // the stored normal would then dangle.
                const TVec3 n = Triangle[i].Normal;
                AddTriangleByIds(h, cid, l, n);
                // Boxes and edges are found by triangle number, so both lists must grow with
                // Triangle. The resize can move the edges, after which e must not be used.
                FTriAABB->push_back(boxOf(FTriangleCnt - 1));
                edges.resize(3 * size_t(FTriangleCnt));
                edgesOf(FTriangleCnt - 1, &edges[3 * size_t(FTriangleCnt - 1)]);
                Triangle[i].VertexId[0] = cid;
                Triangle[i].VertexId[1] = a;
                Triangle[i].VertexId[2] = l;
                (*FTriAABB)[i] = boxOf(i);
                edgesOf(i, &edges[3 * size_t(i)]);
                splitI = true;
            }
        }
        if (!splitI)
            ++i;
    }
}

double TBaseMesh::Area() const
{
    double s = 0;
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        s += TRobustElementFunction::Area(Corner(i, 0), Corner(i, 1), Corner(i, 2));
    return s;
}

// Sums signed tetrahedra with the first vertex as common apex. For a closed mesh the parts outside
// cancel, so the choice of apex makes no difference; an open mesh gives no meaningful volume.
double TBaseMesh::Volume() const
{
    if (FVertexCnt == 0 || FTriangleCnt == 0)
        return 0;
    double s = 0;
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        s += TRobustElementFunction::Volume(Vertex[0], Corner(i, 0), Corner(i, 1), Corner(i, 2), Triangle[i].Normal);
    return -s;
}

// A shift leaves normals as they are. Like the other transforms below, this does not update boxes,
// centres or dictionary keys, so run GenAABB before any test that reads them.
void TBaseMesh::TranslateBy(const TVec3& Dir)
{
    for (int32_t i = 0; i < FVertexCnt; ++i)
        LA::AccMinus(Vertex[i], Dir);
}

// The angle is in degrees, and a positive one turns clockwise when seen from +Z: 90 degrees takes
// (1, 0) to (0, -1). The normals turn along with the vertices, as the inside tests depend on them.
void TBaseMesh::RotateByZ(double angle)
{
    const double r = angle * M_PI / 180;
    const double c = std::cos(r), s = std::sin(r);
    auto turn = [&](TVec3& v) {
        const double x = v.X, y = v.Y;
        v.X = x * c + y * s;
        v.Y = -x * s + y * c;
    };
    for (int32_t i = 0; i < FVertexCnt; ++i) {
        turn(Vertex[i]);
        Vertex[i].W = 1;
    }
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        turn(Triangle[i].Normal);
}

// Normals are directions, so they are turned without the origin. The origin comes last here but
// first in ToLocalCor; all four arguments have the same type, so the compiler will not notice a
// mix-up.
void TBaseMesh::ToGlobalCor(const TVec3& eU, const TVec3& eV, const TVec3& eN, const TVec3& Origin)
{
    for (int32_t i = 0; i < FVertexCnt; ++i)
        Vertex[i] = LA::PosToGlobal(eU, eV, eN, Origin, Vertex[i]);
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        Triangle[i].Normal = LA::VecToGlobal(eU, eV, eN, Triangle[i].Normal);
}

void TBaseMesh::ToLocalCor(const TVec3& Origin, const TVec3& eU, const TVec3& eV, const TVec3& eN)
{
    for (int32_t i = 0; i < FVertexCnt; ++i) {
        Vertex[i] = LA::PosToLocal(eU, eV, eN, Origin, Vertex[i]);
        Vertex[i].W = 0;
    }
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        Triangle[i].Normal = LA::VecToLocal(eU, eV, eN, Triangle[i].Normal);
        Triangle[i].Normal.W = 0;
    }
}

// Writes the ID, the vertices and then the triangles, each as three vertex numbers followed by its
// normal. Surfaces and boxes are not written, so a loaded mesh needs GenSurface and GenAABB again.
void TBaseMesh::SaveToStream(TStream& Stream) const
{
    // Widened to 64 bits so that the layout does not depend on the pointer size of the platform.
    const int64_t id = FID;
    Stream.WriteBuffer(&id, 8);
    WriteStreamInteger(Stream, FVertexCnt);
    for (int32_t i = 0; i < FVertexCnt; ++i)
        StreamWriteVec3(Stream, Vertex[i]);
    WriteStreamInteger(Stream, FTriangleCnt);
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        for (int32_t id3 : Triangle[i].VertexId)
            WriteStreamInteger(Stream, id3);
        StreamWriteVec3(Stream, Triangle[i].Normal);
    }
}

void TBaseMesh::LoadFromStream(TStream& Stream)
{
    Clear();
    // 8 bytes of ID plus 4 bytes of vertex count.
    Stream.CheckRemaining(12);
    int64_t id = 0;
    Stream.ReadBuffer(&id, 8);
    int32_t vertCnt = ReadStreamInteger(Stream);
    // The vertices and the triangle count must be there before anything is sized.
    if (vertCnt < 0)
        throw EReadError(QStringLiteral("Stream read error"));
    // Computed in 64 bits because a large count times 32 would overflow an int32_t. Ten vertices
    // need 10 * 32 + 4 = 324 bytes, the last 4 being the triangle count.
    Stream.CheckRemaining(int64_t(vertCnt) * kVertexBytes + 4);
    TPoint3DArray verts(static_cast<size_t>(vertCnt));
    for (TVec3& v : verts)
        StreamReadVec3(Stream, v);
    const int32_t triCnt = ReadStreamInteger(Stream);
    if (triCnt < 0)
        throw EReadError(QStringLiteral("Stream read error"));
    Stream.CheckRemaining(int64_t(triCnt) * kTriangleBytes);
    FID = static_cast<intptr_t>(id);
    Vertex = std::move(verts);
    FVertexCnt = FVertexCapacity = vertCnt;
    Triangle.assign(static_cast<size_t>(triCnt), TTriangle());
    FTriangleCapacity = triCnt;
    // Counts up only for triangles that are kept, so a skipped one leaves no gap, but those after
    // it move down by one.
    FTriangleCnt = 0;
    for (int32_t i = 0; i < triCnt; ++i) {
        TTriangle t;
        for (int32_t& v : t.VertexId)
            v = ReadStreamInteger(Stream);
        StreamReadVec3(Stream, t.Normal);
        // A triangle naming a vertex that is not there would read past them.
        if (std::any_of(std::begin(t.VertexId), std::end(t.VertexId),
                        [&](int32_t v) { return v < 0 || v >= vertCnt; }))
            continue;
        Triangle[FTriangleCnt++] = t;
    }
    // Refilled so that vertices added after loading are merged with the loaded ones.
    if (FVertexDict)
        for (int32_t i = 0; i < FVertexCnt; ++i)
            FVertexDict->AddOrSet(Vertex[i], i);
}

// Uses the stored normals instead of computing new ones. A tag listed twice adds its triangles
// twice. The result has no surfaces or boxes yet.
std::unique_ptr<TBaseMesh> TBaseMesh::CreateBySurfaceTag(const std::vector<int32_t>& Tag) const
{
    auto m = std::make_unique<TBaseMesh>(true);
    for (const auto& s : FSurface)
        for (int32_t tag : Tag)
            if (tag == s->Tag())
                for (int32_t t : s->TriId())
                    m->AddNormal(Corner(t, 0), Corner(t, 1), Corner(t, 2), Triangle[t].Normal);
    return m;
}

// ---------------------------------------------------------------- TCSGMesh

TCSGMesh::TCSGMesh(const TBaseMesh* aMesh) : TBaseMesh(false)
{
    TCSGMesh::AssignFrom(aMesh);
}

void TCSGMesh::Clear()
{
    TBaseMesh::Clear();
    FInterCarveMeshID.clear();
    FTriMeshRelation.clear();
}

void TCSGMesh::AssignFrom(const TBaseMesh* aMesh)
{
    TBaseMesh::AssignFrom(aMesh);
    const auto* c = dynamic_cast<const TCSGMesh*>(aMesh);
    // For the mesh itself, clearing the relations below would empty the very lists being copied.
    if (!c || c == this)
        return;
    FInterCarveMeshID = c->FInterCarveMeshID;
    FTriMeshRelation.clear();
    for (const auto& list : c->FTriMeshRelation) {
        std::vector<std::unique_ptr<TRelationRec>> copy;
        for (const auto& r : list)
            copy.push_back(std::make_unique<TRelationRec>(r.get()));
        FTriMeshRelation.push_back(std::move(copy));
    }
}

void TCSGMesh::AddInterCarveMeshID(intptr_t ID)
{
    // InterCarve reports the same mesh once per crossing triangle pair, so repeats are normal and
    // are dropped here.
    if (std::find(FInterCarveMeshID.begin(), FInterCarveMeshID.end(), ID) == FInterCarveMeshID.end())
        FInterCarveMeshID.push_back(ID);
}

namespace {
// The boxes of a list filed in a uniform grid, so that the boxes meeting a
// query box are found without testing all of them. Candidates come back in
// ascending index order, as a plain scan would meet them.
class TBoxGrid {
public:
    // Only a reference to Boxes is kept, so the list and the boxes it points to must outlive the
    // grid and stay unchanged.
    TBoxGrid(const std::vector<const TAABB3D*>& Boxes, double Slack) : FBoxes(Boxes), FSlack(Slack)
    {
        TAABB3D all;
        for (const TAABB3D* b : Boxes)
            all.Include(*b);
        FFrom = all.FromPos();
        // The cell count follows the number of boxes: 1000 boxes give about 20 cells per axis. The
        // cap of 128 holds the grid to 2,097,152 cells.
        const int n = std::clamp(static_cast<int>(2 * std::cbrt(double(Boxes.size()))), 1, 128);
        for (int k = 0; k < 3; ++k) {
            const double extent = Boxes.empty() ? 0 : all.ToPos().v[k] - FFrom.v[k];
            // A direction without extent gets a single cell of size 1, so that Cell does not
            // divide by zero.
            FCells[k] = extent > 0 ? n : 1;
            FSize[k] = extent > 0 ? extent / n : 1;
        }
        FGrid.resize(size_t(FCells[0]) * FCells[1] * FCells[2]);
        // Boxes are filed at their true size, in every cell they touch. The slack is applied once,
        // when querying.
        for (size_t i = 0; i < Boxes.size(); ++i)
            ForCells(*Boxes[i], 0, [&](size_t c) { FGrid[c].push_back(static_cast<int32_t>(i)); });
        FStamp.assign(Boxes.size(), -1);
    }

    // The boxes meeting Box within the slack.
    const std::vector<int32_t>& Near(const TAABB3D& Box)
    {
        // A new query number makes all old stamps out of date at once, so nothing has to be reset.
        // A box spanning several cells is thus tested once per query. The returned list is reused,
        // so the next call overwrites it.
        ++FQuery;
        FFound.clear();
        ForCells(Box, FSlack, [&](size_t c) {
            for (int32_t i : FGrid[c])
                if (FStamp[i] != FQuery) {
                    FStamp[i] = FQuery;
                    if (FBoxes[i]->Intersected(Box, FSlack))
                        FFound.push_back(i);
                }
        });
        std::sort(FFound.begin(), FFound.end());
        return FFound;
    }

private:
    template <class F>
    void ForCells(const TAABB3D& b, double grow, F f) const
    {
        int lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = Cell(b.FromPos().v[k] - grow, k);
            hi[k] = Cell(b.ToPos().v[k] + grow, k);
            if (lo[k] > hi[k])
                return;
        }
        // Cells are numbered with z running fastest: in a grid of 4 by 5 by 6, cell (1, 2, 3) has
        // number (1 * 5 + 2) * 6 + 3 = 45.
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int z = lo[2]; z <= hi[2]; ++z)
                    f((size_t(x) * FCells[1] + y) * FCells[2] + z);
    }
    int Cell(double v, int k) const
    {
        // Clamped while still a double, because converting a value outside the int range is
        // undefined. Positions beyond the grid land in its border cells, and the exact box test in
        // Near sorts them out.
        const double c = std::floor((v - FFrom.v[k]) / FSize[k]);
        return static_cast<int>(std::clamp(c, 0.0, double(FCells[k] - 1)));
    }

    const std::vector<const TAABB3D*>& FBoxes;
    double FSlack;
    TVec3 FFrom;
    int FCells[3] = {1, 1, 1};
    double FSize[3] = {1, 1, 1};
    std::vector<std::vector<int32_t>> FGrid;
    // For each box, the number of the last query that met it. It starts at -1, which no query
    // uses.
    std::vector<int> FStamp;
    std::vector<int32_t> FFound;
    int FQuery = 0;
};
}  // namespace

// Finds where the two meshes cut each other and records each cut on both. It does not change any
// triangles; TriangulateByCarve turns the recorded cuts into new ones.
bool TCSGMesh::InterCarve(TCSGMesh* aMesh)
{
    if (!FAABB->Intersected(*aMesh->FAABB, kSlack))
        return false;
    // Both need their triangle boxes from after their last change.
    Check(FTriAABB && FTriAABB->size() == static_cast<size_t>(FTriangleCnt) && aMesh->FTriAABB &&
          aMesh->FTriAABB->size() == static_cast<size_t>(aMesh->FTriangleCnt));
    // Face pairs and triangle pairs are met in the order of a plain double
    // scan; the grids only skip the pairs whose boxes are apart.
    std::vector<const TAABB3D*> faceBoxes;
    // The grid's indices are positions in this list, and so also positions in aMesh's FSurface.
    for (const auto& T : aMesh->FSurface)
        faceBoxes.push_back(&T->AABB());
    TBoxGrid faces(faceBoxes, kSlack);
    bool any = false;
    for (const auto& S : FSurface) {
        if (!S->AABB().Intersected(*aMesh->FAABB, kSlack))
            continue;
        for (int32_t t : faces.Near(S->AABB())) {
            TSurface* T = aMesh->FSurface[t].get();
            for (int32_t a : S->TriId())
                for (int32_t b : T->TriId()) {
                    if (!(*FTriAABB)[a]->Intersected(*(*aMesh->FTriAABB)[b], kSlack))
                        continue;
                    TVec3 p, q;
                    if (!TRobustElementFunction::TriangleInterTriangle(
                            Corner(a, 0), Corner(a, 1), Corner(a, 2), Triangle[a].Normal, aMesh->Corner(b, 0),
                            aMesh->Corner(b, 1), aMesh->Corner(b, 2), aMesh->Triangle[b].Normal, p, q))
                        continue;
                    // Both faces get the same segment, each with the ID of the other mesh, so the
                    // cut runs through the same points on both sides.
                    S->AddConstraint(p, q, aMesh->FID);
                    AddInterCarveMeshID(aMesh->FID);
                    T->AddConstraint(p, q, FID);
                    aMesh->AddInterCarveMeshID(FID);
                    any = true;
                }
        }
    }
    return any;
}

// Builds the carved mesh from the faces, leaving this one as it is. Every piece takes the normal
// of its face, which avoids computing one from thin slivers. The result has no surfaces, triangle
// boxes or centres, so GenAABB must run before RelatedWith.
std::unique_ptr<TCSGMesh> TCSGMesh::TriangulateByCarve(bool UseUniqueVertex) const
{
    auto m = std::make_unique<TCSGMesh>(UseUniqueVertex);
    m->FID = FID;
    m->FAABB->AssignFrom(*FAABB);
    TPoint3DArray tris;
    for (const auto& s : FSurface) {
        s->Triangulate(tris);
        for (size_t k = 0; k + 2 < tris.size(); k += 3)
            m->AddNormal(tris[k], tris[k + 1], tris[k + 2], s->eN);
    }
    return m;
}

std::unique_ptr<TCSGMesh> TCSGMesh::ForceTriangulate()
{
    // The mode and the flags are put back whatever the triangulation does.
    struct TRestore {
        std::vector<std::pair<TSurface*, bool>> Flags;
        ~TRestore()
        {
            // TriangulateMode is not tied to one mesh, and it goes back to 0, not to an earlier
            // value. Calls must therefore not be nested or overlap.
            for (auto& f : Flags)
                f.first->SetHasConstraint(f.second);
            TriangulateMode = 0;
        }
    } restore;
    TriangulateMode = 1;
    for (const auto& s : FSurface) {
        // The old flag is saved before it is changed, so an exception later in the loop still
        // restores the surfaces already visited.
        restore.Flags.emplace_back(s.get(), s->HasConstraint());
        s->SetHasConstraint(true);
    }
    return TriangulateByCarve(true);
}

// A flat mesh encloses nothing, so its plane is taken as endless and the side its normal points to
// counts as inside. A distance of 3 gives pmrInside, -3 gives pmrOutside, and 0.3 counts as on the
// plane, where the normals decide.
TPointMeshRelation TCSGMesh::RelationOf(const TVec3& P, const TVec3& n, const TBaseMesh* aMesh) const
{
    if (aMesh->ManifordType() != mtPlane)
        return aMesh->RelationWith(P, n);
    // The plane of the other mesh's first triangle.
    Check(aMesh->TriangleCnt() > 0);
    const TVec3& Q = aMesh->Corner(0, 0);
    const TVec3& m = aMesh->Triangle[0].Normal;
    const double v = LA::Dot(P - Q, m);
    if (std::abs(v) <= kOnPlane)
        return LA::Dot(n, m) > 0 ? pmrSame : pmrOpposite;
    return v > 0 ? pmrInside : pmrOutside;
}

namespace {
TTriMeshRelation ToTriRelation(TPointMeshRelation r)
{
    switch (r) {
    case pmrInside:
        return tmrInside;
    case pmrOutside:
        return tmrOutside;
    case pmrSame:
        return tmrSame;
    case pmrOpposite:
        return tmrOpposite;
    default:
        return tmrUnknown;
    }
}
}  // namespace

TTriMeshRelation TCSGMesh::RelatedWith(int32_t SelfTriId, const TBaseMesh* aMesh) const
{
    if (!FAABB->Intersected(aMesh->AABB(), kOnPlane))
        return tmrOutside;
    // The centre stands for the whole triangle, which holds only once the mesh has been cut along
    // the other one, so that no triangle crosses its surface. The centres come from GenAABB.
    Check(SelfTriId >= 0 && static_cast<size_t>(SelfTriId) < FCenterOfGravity.size());
    return ToTriRelation(RelationOf(FCenterOfGravity[SelfTriId], Triangle[SelfTriId].Normal, aMesh));
}

void TCSGMesh::RelatedWith(const TBaseMesh* aMesh)
{
    // Done before the box test, so that there is a list per triangle even when the meshes are far
    // apart.
    if (FTriMeshRelation.empty())
        FTriMeshRelation.resize(FTriangleCnt);
    if (!FAABB->Intersected(aMesh->AABB(), kSlack))
        return;
    Check(FCenterOfGravity.size() >= static_cast<size_t>(FTriangleCnt));
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        const TPointMeshRelation r = RelationOf(FCenterOfGravity[i], Triangle[i].Normal, aMesh);
        // Outside and unknown results are not stored; a triangle without a record for a mesh had
        // one of these or was never tested.
        if (r == pmrInside || r == pmrSame || r == pmrOpposite)
            SetTriMeshRelation(i, aMesh->ID(), ToTriRelation(r));
    }
}

void TCSGMesh::SetTriMeshRelation(int32_t i, intptr_t MeshID, TTriMeshRelation Relation)
{
    Check(i >= 0 && static_cast<size_t>(i) < FTriMeshRelation.size());
    auto& list = FTriMeshRelation[i];
    for (const auto& r : list)
        if (r->MeshID == MeshID) {
            // Testing the same mesh again is allowed but must give the same answer. A different
            // one means the geometry changed after the first test.
            Check(r->Relation == Relation);
            return;
        }
    auto rec = std::make_unique<TRelationRec>();
    rec->MeshID = MeshID;
    rec->Relation = Relation;
    list.push_back(std::move(rec));
}

void TCSGMesh::UnCarve(intptr_t)
{
    Check(false);
}

// ---------------------------------------------------------------- TOBBMesh

void TOBBMesh::AssignFrom(const TBaseMesh* aMesh)
{
    TCSGMesh::AssignFrom(aMesh);
    const auto* o = dynamic_cast<const TOBBMesh*>(aMesh);
    if (!o || o == this)
        return;
    // RelationWith tests against this frame and not the triangles, so both must describe the same
    // box.
    eU = o->eU;
    eV = o->eV;
    eN = o->eN;
    Origin = o->Origin;
    Dx = o->Dx;
    Dy = o->Dy;
    Dz = o->Dz;
}

TPointMeshRelation TOBBMesh::RelationWith(const TVec3& Pos, const TVec3& Dir) const
{
    if (!FAABB->PointIn(Pos))
        return pmrOutside;
    // In its own frame the box runs from -Dx to Dx, from -Dy to Dy and from 0 to Dz: Dx and Dy are
    // half sizes, Dz is the full height, and the origin is the centre of the bottom face.
    const TVec3 l = LA::PosToLocal(eU, eV, eN, Origin, Pos);
    const double x = l.X, y = l.Y, z = l.Z;
    if (x < -Dx - kOnPlane || x > Dx + kOnPlane || y < -Dy - kOnPlane || y > Dy + kOnPlane || z < -kOnPlane ||
        z > Dz + kOnPlane)
        return pmrOutside;
    // Inside means clear of every face by more than kOnPlane. With Dx = 5, x must lie between -4.6
    // and 4.6; beyond 5.4 is outside, and what lies between is the surface band handled below.
    if (-Dx + kOnPlane < x && x < Dx - kOnPlane && -Dy + kOnPlane < y && y < Dy - kOnPlane && kOnPlane < z &&
        z < Dz - kOnPlane)
        return pmrInside;
    const TVec3 D = LA::VecToLocal(eU, eV, eN, Dir);
    struct TFace {
        double Value, Plane;
        TVec3 n;
    };
    const TFace faces[6] = {{x, -Dx, TVec3(-1, 0, 0)}, {x, Dx, TVec3(1, 0, 0)},  {y, -Dy, TVec3(0, -1, 0)},
                            {y, Dy, TVec3(0, 1, 0)},   {z, 0, TVec3(0, 0, -1)}, {z, Dz, TVec3(0, 0, 1)}};
    double d = 0;
    // The first face in the list that is near enough decides, so close to an edge the order of the
    // table matters.
    for (const TFace& f : faces)
        if (std::abs(f.Value - f.Plane) <= kOnPlane) {
            d = LA::Dot(D, f.n);
            break;
        }
    // Dir must be a unit vector along the face normal, either way. One at 45 degrees gives about
    // 0.707 and so pmrUnknown, where the solid-angle rule would go by the sign alone.
    if (std::abs(d - 1) <= kNormalEps)
        return pmrSame;
    if (std::abs(d + 1) <= kNormalEps)
        return pmrOpposite;
    return pmrUnknown;
}

}  // namespace Geometry3D

std::unique_ptr<Geometry3D::TBaseMesh> Mesh::TMesh::ToCSGMesh(intptr_t ID) const
{
    using namespace Geometry3D;
    std::unique_ptr<TCSGMesh> m;
    // Without an attribute the cast yields null and the plain mesh is built. A box keeps its
    // frame, which lets TOBBMesh answer RelationWith without visiting triangles.
    if (const auto* box = dynamic_cast<const TOBBAttr*>(Attr.get())) {
        auto o = std::make_unique<TOBBMesh>(true);
        o->eU = box->eU;
        o->eV = box->eV;
        o->eN = box->eN;
        o->Origin = box->Origin;
        o->Dx = box->Dx;
        o->Dy = box->Dy;
        o->Dz = box->Dz;
        m = std::move(o);
    } else {
        m = std::make_unique<TCSGMesh>(true);
    }
    m->SetID(ID);
    for (int32_t i = 0; i < TriangleCnt(); ++i) {
        const TTriangle& t = Triangle[i];
        m->Add(Vertex[t.VertexId[0]].Pos, Vertex[t.VertexId[1]].Pos, Vertex[t.VertexId[2]].Pos);
    }
    // Surfaces and triangle boxes are both needed before InterCarve can be called. The arrays are
    // trimmed last, once no more triangles will be added.
    m->GenSurface();
    m->GenAABB(true);
    m->AjustMemory();
    return m;
}
