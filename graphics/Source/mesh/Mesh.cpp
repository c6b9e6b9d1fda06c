/*
 * Builds, edits, measures and stores an indexed triangle mesh. Points come in directly, where Add
 * welds corners by a linear search and hands the ids to AddTriangle, or through DeferredAdd, whose
 * triangles hold provisional ids until UpdateDeferredResults turns them into vertex indices. Both
 * routes fill the same growable arrays, where the counts and not the array lengths mark the live
 * part, and both widen the mesh box. Boxes per triangle are made for new triangles only while
 * FGenAABBOfTri is on. The geometric tests at the end read corners through a triangle's Owner, so
 * that pointer must name the mesh holding its vertices.
 */
#include "Mesh.h"

#include "FaceClusters.h"
#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "Scanf.h"
#include "StreamUtils.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace Mesh {

namespace {

using LA = TLinearAlgebra;

constexpr int32_t kMinGrowSize = 16;
constexpr double kWeldEps = 0.1;
constexpr double kSamePointEps = 0.001;
constexpr double kDeferredEps = 1e-5;
constexpr double kSignEps = 1e-5;
constexpr int kDeferredCapacity = 128;
constexpr int kRingCapacity = 128;
// A stored capacity beyond its count by more than this is kept as a number
// and allocated only as the mesh fills.
constexpr int64_t kCapacitySlack = 1 << 16;

// Throws in release builds too, so code after a Check can rely on the condition.
void Check(bool cond)
{
    if (!cond)
        throw EAssertionFailed(QStringLiteral("Assertion failure (Mesh)"));
}

// An entry of the deferred table: Pos is the sort key, Id the provisional number given when the
// point was first seen.
struct TDeferredItem {
    TVec3 Pos;
    int32_t Id;
};

// Id takes no part in the comparison, so a search with Id 0 still finds the stored entry for that
// point.
int CompareVertexKey(const void* a, const void* b)
{
    return LA::Compare(static_cast<const TDeferredItem*>(a)->Pos, static_cast<const TDeferredItem*>(b)->Pos,
                       kDeferredEps);
}

int32_t SatAdd(int32_t a, int32_t b)
{
    // Summed in 64 bits, so 2147483640 + 16 gives 2147483647 instead of overflowing. Only the
    // upper end is clamped; callers pass nonnegative values.
    const int64_t s = int64_t(a) + b;
    return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

// The length to allocate for a capacity: itself unless far beyond the count.
size_t AllocFor(int32_t capacity, int32_t count)
{
    // With a count of 10, a capacity of 65546 is allocated in full, while 65547 allocates just 10
    // and leaves the rest to the growers.
    return static_cast<size_t>(capacity <= int64_t(count) + kCapacitySlack ? capacity : count);
}

// Values within 1e-5 of zero count as on the plane, so rounding noise does not pick a side.
int SignOf(double d)
{
    if (d > kSignEps)
        return 1;
    if (d < -kSignEps)
        return -1;
    return 0;
}

TVec3 Scaled(const TVec3& a, double k)
{
    return TVec3(a.X * k, a.Y * k, a.Z * k);
}

}  // namespace

// ---------------------------------------------------------------- attributes

void TMeshAttr::AssignFrom(const TMeshAttr*) {}

void TOBBAttr::AssignFrom(const TMeshAttr* Attr)
{
    // The cast gives null both for a null source and for another kind of attribute, and then the
    // fields stay as they were.
    const auto* o = dynamic_cast<const TOBBAttr*>(Attr);
    if (!o)
        return;
    eU = o->eU;
    eV = o->eV;
    eN = o->eN;
    Origin = o->Origin;
    Dx = o->Dx;
    Dy = o->Dy;
    Dz = o->Dz;
}

// ---------------------------------------------------------------- construction

TMesh::TMesh()
    : AABB(std::make_unique<TAABB>()),
      FDeferredTable(std::make_unique<TLinearStructTable>(static_cast<int>(sizeof(TDeferredItem)), kDeferredCapacity,
                                                          CompareVertexKey, nullptr)),
      FFaceClusters(std::make_unique<TFaceClusters>(this))
{
}

// Triangles come first here but vertices come first in SetCapacity, so the arguments are swapped
// on the way.
TMesh::TMesh(int32_t TriangleCapacity, int32_t VertexCapacity) : TMesh()
{
    SetCapacity(VertexCapacity, TriangleCapacity);
}

TMesh::TMesh(const TMesh* mesh) : TMesh()
{
    Check(mesh != nullptr);
    AssignFrom(mesh);
}

// Defined here because the header only declares TFaceClusters, and unique_ptr needs the complete
// type to delete it.
TMesh::~TMesh() = default;

void TMesh::SetGrowSize(int32_t Value)
{
    // The floor keeps growth from stalling: with a step of 0 the growers would return without a
    // free slot for the write that follows.
    FGrowSize = Value > 15 ? Value : kMinGrowSize;
}

// Leaves the capacity fields alone, as the callers set them afterwards. The box array keeps its
// length and only loses its contents.
void TMesh::ReleaseArrays()
{
    Vertex.clear();
    Vertex.shrink_to_fit();
    Triangle.clear();
    Triangle.shrink_to_fit();
    FVertexCnt = 0;
    FTriangleCnt = 0;
    // The per-triangle boxes belong to the triangles.
    for (auto& b : FAABBOfTri)
        b.reset();
}

void TMesh::SetCapacity(int32_t VertexCap, int32_t TriangleCap)
{
    Check(VertexCap >= 0 && TriangleCap >= 0);
    ReleaseArrays();
    FVertexCapacity = VertexCap;
    FTriangleCapacity = TriangleCap;
    Vertex.resize(VertexCap);
    Triangle.resize(TriangleCap);
    if (FGenAABBOfTri)
        FAABBOfTri.resize(TriangleCap);
}

// Afterwards length, count and capacity agree, so the next vertex or triangle added makes its
// array grow again.
void TMesh::AdjustMemory()
{
    Triangle.resize(FTriangleCnt);
    Triangle.shrink_to_fit();
    Vertex.resize(FVertexCnt);
    Vertex.shrink_to_fit();
    if (FGenAABBOfTri)
        FAABBOfTri.resize(FTriangleCnt);
    FTriangleCapacity = FTriangleCnt;
    FVertexCapacity = FVertexCnt;
}

// Makes sure that slot FVertexCnt exists. Capacity and array length are tested apart because the
// capacity may run ahead: with count and capacity 16 and a step of 16 both go to 32, while with
// count 10, length 10 and capacity 1000000 only the array grows, to 26.
void TMesh::GrowVertices()
{
    if (FVertexCnt == FVertexCapacity)
        FVertexCapacity = SatAdd(FVertexCapacity, FGrowSize);
    if (Vertex.size() <= static_cast<size_t>(FVertexCnt))
        Vertex.resize(std::min<int64_t>(FVertexCapacity, int64_t(FVertexCnt) + FGrowSize));
}

void TMesh::GrowTriangles()
{
    if (FTriangleCnt == FTriangleCapacity)
        FTriangleCapacity = SatAdd(FTriangleCapacity, FGrowSize);
    if (Triangle.size() <= static_cast<size_t>(FTriangleCnt))
        Triangle.resize(std::min<int64_t>(FTriangleCapacity, int64_t(FTriangleCnt) + FGrowSize));
    // The box array has to follow the triangles, because the adding methods write a box at the
    // same index as the new triangle.
    if (FGenAABBOfTri && FAABBOfTri.size() < Triangle.size())
        FAABBOfTri.resize(Triangle.size());
}

// ---------------------------------------------------------------- adding

int32_t TMesh::AddVertex(const TVec3& aPos)
{
    GrowVertices();
    TVertex& v = Vertex[FVertexCnt];
    v.Pos = aPos;
    v.Ring1Id.clear();
    v.Ring1Cnt = 0;
    return FVertexCnt++;
}

int32_t TMesh::AddVertex(const TVertex& aVertex)
{
    // The copy is taken before GrowVertices, whose resize may move the array and leave aVertex
    // dangling.
    const TVertex copy = aVertex;  // aVertex may live in the array that grows
    GrowVertices();
    Vertex[FVertexCnt] = copy;
    return FVertexCnt++;
}

// A scan from the start, so the lowest matching index wins and the cost of welding rises with the
// number of vertices.
int32_t TMesh::FindVertex(const TVec3& p) const
{
    for (int32_t i = 0; i < FVertexCnt; ++i)
        if (LA::Equal(Vertex[i].Pos, p, kWeldEps))
            return i;
    return -1;
}

int32_t TMesh::AddUniqueVertex(const TVec3& p)
{
    // A match keeps the stored position unchanged; nothing is averaged. With X at 0, 0.08 and 0.16
    // the second point joins the first, but the third becomes a new vertex, being 0.16 from the
    // stored one.
    const int32_t i = FindVertex(p);
    return i >= 0 ? i : AddVertex(p);
}

void TMesh::AddTriangle(int32_t p0Id, int32_t p1Id, int32_t p2Id)
{
    // An id outside the vertices would read past them.
    for (int32_t id : {p0Id, p1Id, p2Id})
        if (id < 0 || id >= FVertexCnt)
            return;
    try {
        GrowTriangles();
        TTriangle& t = Triangle[FTriangleCnt];
        t.Owner = this;
        t.VertexId[0] = p0Id;
        t.VertexId[1] = p1Id;
        t.VertexId[2] = p2Id;
        const TVec3 &v0 = Vertex[p0Id].Pos, &v1 = Vertex[p1Id].Pos, &v2 = Vertex[p2Id].Pos;
        // Corners (0,0,0), (1,0,0), (0,1,0) give (-1,1,0) x (-1,0,0) = (0,0,1), so
        // counterclockwise corners face the viewer. The result of Normalize is not tested here,
        // whereas DeferredAdd drops a triangle when it fails.
        t.Normal = LA::Cross(v2 - v1, v0 - v1);
        LA::Normalize(t.Normal);
        // GetAABB reads the corners through Owner and VertexId, so both must be set before this
        // point.
        if (FGenAABBOfTri)
            FAABBOfTri[FTriangleCnt] = TElementDealer::GetAABB(t);
        AABB->ExpandTo(v0);
        AABB->ExpandTo(v1);
        AABB->ExpandTo(v2);
        // Counted last: an exception thrown above leaves the half-written slot outside the live
        // range, where the next triangle overwrites it.
        ++FTriangleCnt;
    } catch (const std::exception&) {
    }
}

void TMesh::AddRect(int32_t p0Id, int32_t p1Id, int32_t p2Id, int32_t p3Id)
{
    // Cut along the diagonal from p1 to p3. Both halves keep the corner order, so they face the
    // same way.
    AddTriangle(p0Id, p1Id, p3Id);
    AddTriangle(p1Id, p2Id, p3Id);
}

void TMesh::Add(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    // Tested before a vertex is added, so a rejected triangle leaves no stray vertices behind.
    if (LA::Equal(p1, p2, kSamePointEps) || LA::Equal(p2, p3, kSamePointEps) || LA::Equal(p1, p3, kSamePointEps))
        return;
    const int32_t a = AddUniqueVertex(p1);
    const int32_t b = AddUniqueVertex(p2);
    const int32_t c = AddUniqueVertex(p3);
    AddTriangle(a, b, c);
}

void TMesh::Add(const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& p4)
{
    // Cut along the diagonal from the first to the third corner, unlike AddRect, which joins its
    // second and fourth.
    Add(p1, p2, p3);
    Add(p3, p4, p1);
}

void TMesh::AddMesh(const TMesh* mesh)
{
    if (!mesh)
        return;
    // The count is read once and the corners are copied, so adding a mesh to itself comes to an
    // end and does not read through references into arrays that have grown.
    const int32_t n = mesh->FTriangleCnt;
    for (int32_t i = 0; i < n; ++i) {
        const TTriangle t = mesh->Triangle[i];
        const TVec3 a = mesh->Corner(t, 0), b = mesh->Corner(t, 1), c = mesh->Corner(t, 2);
        Add(a, b, c);
    }
    // Rebuilds the box from the stored vertices, which may differ slightly from the points passed
    // in because of welding.
    GenSelfAABB();
    AdjustMemory();
}

// Closes the gap by shifting, so the order is kept but the ids of later triangles drop by one. The
// vertices stay, even if no triangle uses them now, and the mesh box is not shrunk.
void TMesh::DelTriangle(int32_t Id)
{
    Check(Id >= 0 && Id < FTriangleCnt);
    if (FGenAABBOfTri && static_cast<size_t>(Id) < FAABBOfTri.size()) {
        FAABBOfTri[Id].reset();
        // The box array may be longer than the count; only the live part is shifted.
        const size_t end = std::min<size_t>(FTriangleCnt, FAABBOfTri.size());
        for (size_t i = Id; i + 1 < end; ++i)
            FAABBOfTri[i] = std::move(FAABBOfTri[i + 1]);
    }
    for (int32_t i = Id; i + 1 < FTriangleCnt; ++i)
        Triangle[i] = Triangle[i + 1];
    --FTriangleCnt;
}

// ---------------------------------------------------------------- deferred building

void TMesh::ClearDeferredState()
{
    FDeferredTable->Clear();
    // The next provisional id. It restarts with the emptied table, since ids are handed out from 0
    // in the order points are first seen.
    FDeferredFlag = 0;
}

// Adds a triangle without touching the vertex list. Two triangles sharing an edge show the
// numbering: the first gets ids 0, 1 and 2, the second finds two of them in the table and gets
// only 3 as a new id.
void TMesh::DeferredAdd(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    TVec3 normal = LA::Cross(p3 - p2, p1 - p2);
    // Dropped before the table is searched, so a triangle without a usable normal leaves no points
    // in it.
    if (!LA::Normalize(normal))
        return;
    int32_t ids[3];
    const TVec3* pts[3] = {&p1, &p2, &p3};
    for (int k = 0; k < 3; ++k) {
        TDeferredItem key{*pts[k], 0};
        int pos = 0;
        // On a miss pos is the place that keeps the table sorted, and Insert uses it as it stands.
        if (FDeferredTable->Search(&key, pos)) {
            ids[k] = static_cast<const TDeferredItem*>(FDeferredTable->GetItem(pos))->Id;
        } else {
            key.Id = FDeferredFlag;
            FDeferredTable->Insert(&key, pos);
            ids[k] = FDeferredFlag++;
        }
    }
    GrowTriangles();
    TTriangle& t = Triangle[FTriangleCnt];
    t.Owner = this;
    t.Normal = normal;
    std::copy(ids, ids + 3, t.VertexId);
    AABB->ExpandTo(p1);
    AABB->ExpandTo(p2);
    AABB->ExpandTo(p3);
    // Built from the points themselves and not by GetAABB, because the ids do not index Vertex
    // until UpdateDeferredResults has run.
    if (FGenAABBOfTri) {
        auto box = std::make_unique<TAABB>();
        box->ExpandTo(p1);
        box->ExpandTo(p2);
        box->ExpandTo(p3);
        FAABBOfTri[FTriangleCnt] = std::move(box);
    }
    ++FTriangleCnt;
}

// Replaces the vertex list with the table and renumbers the triangles. The ids are checked before
// anything changes, so a bad one throws with the mesh intact. Since the flag ends at 0, a second
// call while triangles exist fails that check.
void TMesh::UpdateDeferredResults()
{
    // Only deferred triangles may be waiting for their vertices.
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        for (int32_t id : Triangle[i].VertexId)
            Check(id >= 0 && id < FDeferredFlag);
    const int n = FDeferredTable->Count();
    // Maps a provisional id to its place in sorted order. If X = 5 came first (id 0) and X = 1
    // second (id 1), the table holds 1 then 5 and the map is {1, 0}.
    std::vector<int32_t> map(FDeferredFlag, -1);
    Vertex.resize(n);
    for (int k = 0; k < n; ++k) {
        const auto* item = static_cast<const TDeferredItem*>(FDeferredTable->GetItem(k));
        Vertex[k].Pos = item->Pos;
        Check(item->Id >= 0 && item->Id < FDeferredFlag);
        map[item->Id] = k;
    }
    FVertexCnt = n;
    FVertexCapacity = n;
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        for (int32_t& id : Triangle[i].VertexId)
            id = map[id];
    ClearDeferredState();
}

// ---------------------------------------------------------------- boxes and status

void TMesh::GenSelfAABB()
{
    AABB->Zero();
    for (int32_t i = 0; i < FVertexCnt; ++i)
        AABB->ExpandTo(Vertex[i].Pos);
}

void TMesh::GenAABBs()
{
    ClearAABBOfTri();
    // Must follow ClearAABBOfTri, which switches the flag off. From here on, added triangles get
    // their own boxes.
    FGenAABBOfTri = true;
    AABB->Zero();
    FAABBOfTri.resize(std::max<size_t>(Triangle.size(), FTriangleCnt));
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        FAABBOfTri[i] = TElementDealer::GetAABB(Triangle[i]);
        // The mesh box becomes the union of the triangle boxes, so vertices used by no triangle do
        // not count, as they do in GenSelfAABB.
        AABB->Include(*FAABBOfTri[i]);
    }
}

void TMesh::ClearAABBOfTri()
{
    FAABBOfTri.clear();
    FGenAABBOfTri = false;
}

// The box stays owned by the mesh. The limit is the array length, not the triangle count, so a
// spare slot passes the check and gives null.
TAABB* TMesh::GetAABBOfTri(int32_t index) const
{
    Check(index >= 0 && static_cast<size_t>(index) < FAABBOfTri.size());
    return FAABBOfTri[index].get();
}

namespace {
TCSGStatus GetStatus(const TCSGArray& a, int32_t capacity, int32_t index)
{
    // Reading outside the range is harmless and does not grow the array, while SetStatus throws on
    // a negative index.
    return index < 0 || index >= capacity ? csgUnknown : a[index];
}

// Beyond the capacity it becomes index + 16, new entries unknown.
void SetStatus(TCSGArray& a, int32_t& capacity, int32_t index, TCSGStatus Status)
{
    Check(index >= 0);
    if (index >= capacity) {
        // Setting index 5 on an empty array gives capacity 21, so a run of rising indices does not
        // resize at each step.
        capacity = SatAdd(index, 16);
        a.resize(capacity, csgUnknown);
    }
    a[index] = Status;
}
}  // namespace

TCSGStatus TMesh::GetcsgVertex(int32_t index) const
{
    return GetStatus(FcsgVertex, FcsgVertexCapacity, index);
}

TCSGStatus TMesh::GetcsgTriangle(int32_t index) const
{
    return GetStatus(FcsgTriangle, FcsgTriangleCapacity, index);
}

void TMesh::SetcsgVertex(int32_t index, TCSGStatus Status)
{
    SetStatus(FcsgVertex, FcsgVertexCapacity, index, Status);
}

void TMesh::SetcsgTriangle(int32_t index, TCSGStatus Status)
{
    SetStatus(FcsgTriangle, FcsgTriangleCapacity, index, Status);
}

void TMesh::ClearCSGStatus()
{
    FcsgVertex.clear();
    FcsgTriangle.clear();
    FcsgVertexCapacity = 0;
    FcsgTriangleCapacity = 0;
}

// ---------------------------------------------------------------- topology and measures

void TMesh::GenRing1Neighbor()
{
    for (int32_t i = 0; i < FVertexCnt; ++i) {
        Vertex[i].Ring1Cnt = 0;
        // Room for 128 neighbours is set up front, and Ring1Cnt marks how much is used. The last
        // loop trims the arrays to that count.
        Vertex[i].Ring1Id.assign(kRingCapacity, 0);
    }
    for (int32_t t = 0; t < FTriangleCnt; ++t) {
        const int32_t* ids = Triangle[t].VertexId;
        for (int i = 0; i < 3; ++i) {
            Check(ids[i] >= 0 && ids[i] < FVertexCnt);
            TVertex& v = Vertex[ids[i]];
            // Takes the other two corners of the triangle: for ids {4, 7, 9} and i = 1 these are 9
            // and then 4.
            for (int j = 1; j <= 2; ++j) {
                const int32_t n = ids[(i + j) % 3];
                const auto end = v.Ring1Id.begin() + v.Ring1Cnt;
                // An edge shared by two triangles offers the same neighbour twice, so only the
                // used part is searched for it.
                if (std::find(v.Ring1Id.begin(), end, n) != end)
                    continue;
                if (v.Ring1Cnt == static_cast<int32_t>(v.Ring1Id.size()))
                    v.Ring1Id.resize(v.Ring1Id.size() * 2);
                v.Ring1Id[v.Ring1Cnt++] = n;
            }
        }
    }
    for (int32_t i = 0; i < FVertexCnt; ++i) {
        Vertex[i].Ring1Id.resize(Vertex[i].Ring1Cnt);
        Vertex[i].Ring1Id.shrink_to_fit();
    }
}

double TMesh::Area(const TMesh* mesh)
{
    if (!mesh || mesh->FVertexCnt == 0)
        return 0;
    double s = 0;
    for (int32_t i = 0; i < mesh->FTriangleCnt; ++i)
        s += TElementDealer::Area(mesh->Triangle[i]);
    return s;
}

// Sums signed pyramids from the first vertex to the triangles, each area times height over 3. An
// outward normal puts P behind the plane, which makes the height negative, hence the minus. For a
// unit cube the faces touching P give 0 and the other three give -1 each, so the result is 3 / 3 =
// 1.
double TMesh::Volume(const TMesh* mesh)
{
    if (!mesh || mesh->FVertexCnt == 0)
        return 0;
    const TVec3 P = mesh->Vertex[0].Pos;
    double s = 0;
    for (int32_t i = 0; i < mesh->FTriangleCnt; ++i) {
        const TTriangle& t = mesh->Triangle[i];
        s += TElementDealer::Area(t) * TElementDealer::Dist(P, t);
    }
    return -s / 3;
}

// ---------------------------------------------------------------- transforms

void TMesh::TranslateBy(const TVec3& direct)
{
    // Normals are directions, so moving the mesh leaves them as they are.
    for (int32_t i = 0; i < FVertexCnt; ++i)
        LA::AccAdd(Vertex[i].Pos, direct);
    LA::AccAdd(AABB->FromPos, direct);
    LA::AccAdd(AABB->ToPos, direct);
}

// Positive angles turn clockwise seen from +Z: 90 degrees takes (1, 0) to (0, -1).
void TMesh::RotateByZ(double angle)
{
    const double a = angle * M_PI / 180;
    const double c = std::cos(a), s = std::sin(a);
    auto turn = [&](TVec3& v) {
        // Both old values are saved first, because the new Y needs the X from before the turn.
        const double x = v.X, y = v.Y;
        v.X = x * c + y * s;
        v.Y = -x * s + y * c;
    };
    for (int32_t i = 0; i < FVertexCnt; ++i) {
        turn(Vertex[i].Pos);
        Vertex[i].Pos.W = 1;
    }
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        turn(Triangle[i].Normal);
}

void TMesh::ToGlobalCor(const TVec3& eU, const TVec3& eV, const TVec3& eN, const TVec3& Origin)
{
    for (int32_t i = 0; i < FVertexCnt; ++i)
        Vertex[i].Pos = LA::PosToGlobal(eU, eV, eN, Origin, Vertex[i].Pos);
    // Directions take the axes only; adding Origin would spoil them.
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        Triangle[i].Normal = LA::VecToGlobal(eU, eV, eN, Triangle[i].Normal);
    AABB->ToGlobalCor(eU, eV, eN, Origin);
}

// ---------------------------------------------------------------- copy

void TMesh::AssignFrom(const TMesh* mesh)
{
    Check(mesh != nullptr);
    if (mesh == this)
        return;
    FId = mesh->FId;
    FIsAlignedCube = mesh->FIsAlignedCube;
    FGrowSize = mesh->FGrowSize;
    FVertexCapacity = mesh->FVertexCapacity;
    FTriangleCapacity = mesh->FTriangleCapacity;
    FVertexCnt = mesh->FVertexCnt;
    FTriangleCnt = mesh->FTriangleCnt;
    FColor = mesh->FColor;
    AABB = std::make_unique<TAABB>(mesh->AABB.get());
    Triangle = mesh->Triangle;
    // The copied triangles still name the source as Owner; left so, their corners would be read
    // from the other mesh.
    for (TTriangle& t : Triangle)
        t.Owner = this;
    Vertex = mesh->Vertex;
    if (FGenAABBOfTri && FAABBOfTri.size() < Triangle.size())
        FAABBOfTri.resize(Triangle.size());
    Attr.reset();
    if (mesh->Attr)
        Attr = std::make_unique<TMeshAttr>(mesh->Attr.get());
}

// ---------------------------------------------------------------- storage

void TMesh::SaveToStream(TStream& stream) const
{
    // The order of fields must match LoadFromStream. Normals are not written, as AddTriangle
    // computes them again on loading.
    WriteStreamInteger(stream, FGrowSize);
    WriteStreamInteger(stream, FId);
    WriteStreamInteger(stream, FTriangleCapacity);
    WriteStreamInteger(stream, FTriangleCnt);
    WriteStreamInteger(stream, FVertexCapacity);
    WriteStreamInteger(stream, FVertexCnt);
    AABB->SaveToStream(stream);
    for (int32_t i = 0; i < FVertexCnt; ++i)
        StreamWriteVec3(stream, Vertex[i].Pos);
    for (int32_t i = 0; i < FTriangleCnt; ++i)
        for (int32_t id : Triangle[i].VertexId)
            WriteStreamInteger(stream, id);
}

void TMesh::LoadFromStream(TStream& stream)
{
    ReleaseArrays();
    int32_t grow, id, triCap, triCnt, vertCap, vertCnt;
    ReadStreamInteger(stream, grow);
    ReadStreamInteger(stream, id);
    ReadStreamInteger(stream, triCap);
    ReadStreamInteger(stream, triCnt);
    ReadStreamInteger(stream, vertCap);
    ReadStreamInteger(stream, vertCnt);
    // Negative counts are refused first, since they would lower the byte total required below. For
    // 4 vertices and 2 triangles that total is 64 + 128 + 24 = 216.
    if (triCnt < 0 || vertCnt < 0)
        throw EReadError(QStringLiteral("Stream read error"));
    // The box, the positions and the ids must all be there before anything is sized.
    stream.CheckRemaining(64 + int64_t(vertCnt) * 32 + int64_t(triCnt) * 12);
    SetGrowSize(grow);
    FId = id;
    // A stored capacity below the count is raised to it, which also rules out a negative one.
    FTriangleCapacity = std::max(triCap, triCnt);
    FVertexCapacity = std::max(vertCap, vertCnt);
    AABB->LoadFromStream(stream);
    // The counts are backed by bytes in the stream but the capacities are not, so a huge capacity
    // must not decide the allocation.
    Vertex.resize(AllocFor(FVertexCapacity, vertCnt));
    Triangle.resize(AllocFor(FTriangleCapacity, triCnt));
    if (FGenAABBOfTri)
        FAABBOfTri.resize(Triangle.size());
    for (int32_t i = 0; i < vertCnt; ++i) {
        TVec3 p;
        StreamReadVec3(stream, p);
        AddVertex(p);
    }
    // Runs after the vertices because AddTriangle checks ids against the vertex count. A triangle
    // with a bad id is skipped, so the final count can be below triCnt.
    for (int32_t i = 0; i < triCnt; ++i) {
        int32_t a, b, c;
        ReadStreamInteger(stream, a);
        ReadStreamInteger(stream, b);
        ReadStreamInteger(stream, c);
        AddTriangle(a, b, c);
    }
}

void TMesh::SaveToString(QString& str) const
{
    const QString blank = QStringLiteral(" "), crlf = QStringLiteral("\r\n");
    str = QStringLiteral("%1 %2").arg(FVertexCnt).arg(FTriangleCnt) + crlf;
    for (int32_t i = 0; i < FVertexCnt; ++i) {
        const TVec3& p = Vertex[i].Pos;
        str += geo::FormatGeneral(p.X) + blank + geo::FormatGeneral(p.Y) + blank + geo::FormatGeneral(p.Z) + blank +
               crlf;
    }
    str += crlf;
    for (int32_t i = 0; i < FTriangleCnt; ++i) {
        for (int32_t id : Triangle[i].VertexId)
            str += QString::number(id) + blank;
        str += crlf;
    }
}

void TMesh::LoadFromString(const QString& str)
{
    ReleaseArrays();
    QString text = str;
    int32_t vertCnt = 0, triCnt = 0;
    ScanDecimal(text, 0, &vertCnt);
    ScanDecimal(text, 0, &triCnt);
    // Every number takes a character and a separator: the counts cannot ask
    // for more than the text holds.
    const int64_t numbers = (int64_t(vertCnt) + triCnt) * 3;
    // n numbers need at least 2n - 1 characters. A text of 11 characters can hold 6, which is just
    // enough for one vertex and one triangle.
    if (vertCnt < 0 || triCnt < 0 || numbers > (int64_t(text.size()) + 1) / 2)
        throw EConvertError(QStringLiteral("Mesh text: %1 vertices and %2 triangles do not fit the text")
                                .arg(vertCnt)
                                .arg(triCnt));
    FVertexCapacity = vertCnt;
    FTriangleCapacity = triCnt;
    Vertex.resize(vertCnt);
    Triangle.resize(triCnt);
    if (FGenAABBOfTri)
        FAABBOfTri.resize(triCnt);
    double x = 0, y = 0, z = 0;
    for (int32_t i = 0; i < vertCnt; ++i) {
        ScanDecimal(text, 1, &x);
        ScanDecimal(text, 1, &y);
        ScanDecimal(text, 1, &z);
        AddVertex(TVec3(x, y, z, 1));
    }
    int32_t a = 0, b = 0, c = 0;
    for (int32_t i = 0; i < triCnt; ++i) {
        ScanDecimal(text, 0, &a);
        ScanDecimal(text, 0, &b);
        ScanDecimal(text, 0, &c);
        AddTriangle(a, b, c);
    }
}

// ---------------------------------------------------------------- TElementDealer

namespace {
// Needs a non-null Owner. The reference points into its vertex array and is lost when that array
// is resized.
const TVec3& V(const TTriangle& t, int k)
{
    return t.Owner->Vertex[t.VertexId[k]].Pos;
}
}  // namespace

double TElementDealer::Area(const TTriangle& tri)
{
    // The cross product of the two edges at corner 1 is twice the area: legs of 3 and 4 give 12 /
    // 2 = 6.
    return LA::LengthOf(LA::Cross(V(tri, 0) - V(tri, 1), V(tri, 2) - V(tri, 1))) / 2;
}

double TElementDealer::Dist(const TVec3& P, const TTriangle& tri)
{
    // Positive on the side the normal points to, and a true length only while Normal is a unit
    // vector.
    return LA::Dot(tri.Normal, P - V(tri, 0));
}

double TElementDealer::Dist(const TVec3& p1, const TVec3& p2)
{
    return LA::LengthOf(p1 - p2);
}

TVec3 TElementDealer::CenterOfGravity(const TTriangle& Tri)
{
    return Scaled(V(Tri, 0) + V(Tri, 1) + V(Tri, 2), 0.3333333333333333);
}

std::unique_ptr<TAABB> TElementDealer::GetAABB(const TTriangle& tri)
{
    auto box = std::make_unique<TAABB>();
    for (int k = 0; k < 3; ++k)
        box->ExpandTo(V(tri, k));
    return box;
}

// Uses the same corner order as AddTriangle, so the facing rule stays the same.
void TElementDealer::ReGenNormal(TTriangle& tri)
{
    tri.Normal = LA::Cross(V(tri, 2) - V(tri, 1), V(tri, 0) - V(tri, 1));
    LA::Normalize(tri.Normal);
}

TLine TElementDealer::GetLine(const TVec3& p, const TVec3& n)
{
    TLine l{p, n};
    LA::Normalize(l.Direct);
    return l;
}

double TElementDealer::ProjDist(const TVec3& P, const TLine& Line)
{
    // Signed position along the line measured from Line.P, negative behind it; it is a length only
    // when Direct is a unit vector.
    return LA::Dot(P - Line.P, Line.Direct);
}

bool TElementDealer::HitPlane(const TLine& Line, const TTriangle& Tri, TVec3& HitPos)
{
    const double d = LA::Dot(Line.Direct, Tri.Normal);
    if (std::abs(d) <= 1e-5)
        return false;
    // The line is endless both ways, so t may be negative and the hit may lie outside the
    // triangle. From (0,0,5) along (0,0,-1) to the plane Z = 0, t = -5 / -1 = 5.
    const double t = LA::Dot(V(Tri, 0) - Line.P, Tri.Normal) / d;
    LA::Assign(HitPos, Line.P.X + t * Line.Direct.X, Line.P.Y + t * Line.Direct.Y, Line.P.Z + t * Line.Direct.Z);
    return true;
}

bool TElementDealer::GetLine(const TTriangle& tri1, const TTriangle& tri2, TLine& ans)
{
    const TVec3 D = LA::Cross(tri1.Normal, tri2.Normal);
    if (LA::LengthOf(D) <= 1e-5)
        return false;
    ans.Direct = D;
    const TVec3 &N1 = tri1.Normal, &N2 = tri2.Normal;
    const double c1 = -LA::Dot(N1, V(tri1, 0));
    const double c2 = -LA::Dot(N2, V(tri2, 0));
    // The largest component of D becomes the divisor, which keeps the division stable, and its
    // coordinate is set to 0 to pick one point on the line. For the planes X = 2 and Y = 3, D is
    // (0,0,1) and P is (2,3,0).
    double m = std::abs(D.X) > std::abs(D.Y) ? D.X : D.Y;
    if (std::abs(D.Z) > std::abs(m))
        m = D.Z;
    // The exact comparison works because m is a copy of one of the components; if two are equal,
    // either branch divides by the same value.
    if (m == D.X)
        LA::Assign(ans.P, 0, (c2 * N1.Z - c1 * N2.Z) / D.X, (c1 * N2.Y - c2 * N1.Y) / D.X);
    else if (m == D.Y)
        LA::Assign(ans.P, (c1 * N2.Z - c2 * N1.Z) / D.Y, 0, (c2 * N1.X - c1 * N2.X) / D.Y);
    else
        LA::Assign(ans.P, (c2 * N1.Y - c1 * N2.Y) / D.Z, (c1 * N2.X - c2 * N1.X) / D.Z, 0);
    LA::Normalize(ans.Direct);
    return true;
}

TLinearSystemResult TElementDealer::Intersect(const TLine& Line1, const TLine& Line2, TVec3& ans)
{
    const TVec3 &d1 = Line1.Direct, &d2 = Line2.Direct;
    const TVec3 w = Line2.P - Line1.P;
    // One row for each axis of t * d1 - s * d2 = w, with w as the last column. r[0] is the
    // parameter on Line1.
    TMatrix m = LA::GetMatrix(3, 3, {d1.X, -d2.X, w.X, d1.Y, -d2.Y, w.Y, d1.Z, -d2.Z, w.Z});
    std::vector<double> r(2, 0.0);
    const TLinearSystemResult res = LA::Solve(m, r);
    if (res == lsrUnique)
        LA::Assign(ans, Line1.P.X + r[0] * d1.X, Line1.P.Y + r[0] * d1.Y, Line1.P.Z + r[0] * d1.Z);
    return res;
}

bool TElementDealer::Intersect1(const TLine& L1, const TLine& L2, TVec3& ans)
{
    const TVec3 &d1 = L1.Direct, &d2 = L2.Direct;
    const double cXY = d1.Y * d2.X - d1.X * d2.Y;
    const double cXZ = d1.Z * d2.X - d1.X * d2.Z;
    const double cYZ = d1.Y * d2.Z - d1.Z * d2.Y;
    // Solves in the pair of axes with the largest determinant and leaves the third unchecked, so
    // for skew lines the answer lies on L1 but not on L2.
    double m = std::abs(cXY) > std::abs(cXZ) ? cXY : cXZ;
    if (std::abs(cYZ) > std::abs(m))
        m = cYZ;
    if (std::abs(m) <= 1e-5)
        return false;
    const TVec3 dl = L2.P - L1.P;
    double t;
    if (m == cXY)
        t = (d2.X * dl.Y - d2.Y * dl.X) / cXY;
    else if (m == cXZ)
        t = (d2.X * dl.Z - d2.Z * dl.X) / cXZ;
    else
        t = (d2.Z * dl.Y - d2.Y * dl.Z) / cYZ;
    // With L1 along X from the origin and L2 along Y from (3,-1,0), cXY is -1 and t is -3 / -1 =
    // 3, giving (3,0,0).
    LA::Assign(ans, L1.P.X + t * d1.X, L1.P.Y + t * d1.Y, L1.P.Z + t * d1.Z);
    return true;
}

// True means that each triangle reaches across or touches the other's plane, not that they meet:
// they may still lie apart along the line where the planes cross.
bool TElementDealer::IsOverlap(const TTriangle& tri1, const TTriangle& tri2)
{
    int s[3];
    for (int k = 0; k < 3; ++k)
        s[k] = SignOf(Dist(V(tri1, k), tri2));
    if (s[0] == s[1] && s[1] == s[2])
        return false;
    for (int k = 0; k < 3; ++k)
        s[k] = SignOf(Dist(V(tri2, k), tri1));
    return !(s[0] == s[1] && s[1] == s[2]);
}

bool TElementDealer::IsIn(const TVec3& p, const TTriangle& Tri)
{
    const TVec3& v0 = V(Tri, 0);
    const TVec3& N = Tri.Normal;
    // Written as a negated test so that a NaN distance is rejected as well.
    if (!(std::abs(LA::Dot(p - v0, N)) < 0.001))
        return false;
    int f;
    // Drops the axis where the normal is largest, so the projected triangle cannot shrink to a
    // line.
    if (std::abs(N.Z) > std::max(std::abs(N.X), std::abs(N.Y)))
        f = 2;
    else
        f = std::abs(N.X) > std::abs(N.Y) ? 0 : 1;
    const int u = (f + 1) % 3, v = (f + 2) % 3;
    const TVec3 a = V(Tri, 1) - v0, b = V(Tri, 2) - v0, w = p - v0;
    auto cross2 = [&](const TVec3& x, const TVec3& y) { return x.v[u] * y.v[v] - x.v[v] * y.v[u]; };
    // beta and gamma are the weights of corners 1 and 2. For (0,0,0), (4,0,0), (0,4,0) and p =
    // (1,1,0), det is 16 and both are 4 / 16 = 0.25. Being ratios, they do not depend on the
    // winding.
    const double det = cross2(a, b);
    const double beta = geo::Div(cross2(w, b), det);
    const double gamma = geo::Div(cross2(a, w), det);
    // The sum is allowed twice the slack of a single weight, as both may be off by 1e-5.
    return beta > -1e-5 && gamma > -1e-5 && beta + gamma < 1.00002;
}

}  // namespace Mesh
