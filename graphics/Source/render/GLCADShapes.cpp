/*
 * Turns geometry into vertex entries for the canvases: each constructor computes its points and,
 * textured quads apart, appends them to the owning canvas's store. The base constructor first
 * hands the new shape to the canvas, then BeginRun notes where the run starts, and only then are
 * entries added, since the start index is the store's current end. Filled outlines pass through a
 * triangulation and then AddTriangles, which settles the winding. Meshes store a position and a
 * normal in turn, so their counts are twice the number of corners. Textured quads keep just their
 * corners and a texture.
 */
#include "GLCADGraph.h"

#include "Geometry3D.h"
#include "Mesh.h"
#include "SysUtils.h"
#include "TriangulationDLL.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

// Angles are in degrees and grow from the x axis towards the second axis: radius 2 and angle 90
// about (1, 1) give (1, 3).
TVec2 arcPoint(double cx, double cz, double radius, double angle)
{
    return TVec2(radius * std::cos(angle * kPi / 180) + cx, radius * std::sin(angle * kPi / 180) + cz);
}

TVec2 unit(const TVec2& v)
{
    const double l = std::sqrt(v.X * v.X + v.Y * v.Y);
    // A zero-length vector gives a default TVec2 instead of a division by zero.
    return l > 0 ? TVec2(v.X / l, v.Y / l) : TVec2();
}

// The closed segment list of a ring of points.
TPoint2DArray ringSegments(const TPoint2DArray& p)
{
    TPoint2DArray s;
    s.reserve(2 * p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        s.push_back(p[i]);
        // The modulo joins the last point to the first: A, B, C become AB, BC, CA, six entries. A
        // ring that already repeats its first point would gain a zero-length segment.
        s.push_back(p[(i + 1) % p.size()]);
    }
    return s;
}

// The triangulation snaps its input to a grid of 0.001, a millimetre of the
// scene's metres, which would merge the chords of a small outline's curves:
// an outline under 100 m across is triangulated as large as that about its
// centre, and its triangles are brought back.
class TTriangulationFrame {
public:
    explicit TTriangulationFrame(const TPoint2DArray& p)
    {
        if (p.empty())
            return;
        double x0 = p[0].X, x1 = x0, y0 = p[0].Y, y1 = y0;
        for (const TVec2& v : p) {
            x0 = std::min(x0, v.X), x1 = std::max(x1, v.X), y0 = std::min(y0, v.Y), y1 = std::max(y1, v.Y);
        }
        const double extent = std::max(x1 - x0, y1 - y0);
        // The negated comparison also catches a NaN extent. Outlines rejected here, among them
        // those whose points all coincide, keep scale 1 and pass through In and Out unchanged.
        if (!(extent > 0) || !std::isfinite(extent) || extent >= kSize)
            return;
        FCentre = TVec2((x0 + x1) / 2, (y0 + y1) / 2);
        // An outline from x = 10 to x = 12 has centre 11 and scale 50, so its ends go in as −50
        // and 50, and the 0.001 grid amounts to 0.00002 m of the real outline.
        FScale = kSize / extent;
    }
    TPoint2DArray In(TPoint2DArray p) const
    {
        if (FScale != 1)
            for (TVec2& v : p)
                v = TVec2((v.X - FCentre.X) * FScale, (v.Y - FCentre.Y) * FScale);
        return p;
    }
    TPoint2DArray Out(TPoint2DArray p) const
    {
        // Exact inverse order of In: divide first, then add the centre. Triangles must come back
        // through the same frame object that sent the outline in.
        if (FScale != 1)
            for (TVec2& v : p)
                v = TVec2(v.X / FScale + FCentre.X, v.Y / FScale + FCentre.Y);
        return p;
    }

private:
    static constexpr double kSize = 100;
    TVec2 FCentre;
    double FScale = 1;
};

// Three points one triangle, four two on p0–p2, more through the triangulation.
TPoint2DArray outlineTriangles(const TPoint2DArray& p)
{
    // Fewer than three points leave this empty, and the polygon then gets a run of no entries.
    TPoint2DArray tris;
    if (p.size() == 3)
        tris = {p[0], p[1], p[2]};
    else if (p.size() == 4)
        tris = {p[0], p[1], p[2], p[0], p[2], p[3]};
    else if (p.size() >= 5) {
        const TTriangulationFrame frame(p);
        // The triangulation takes segments, two points each, so the ring of points is expanded
        // first.
        TriangulateInsidePoly(ringSegments(frame.In(p)), tris);
        tris = frame.Out(std::move(tris));
    }
    return tris;
}

} // namespace

// ---- base

TCADShape::TCADShape(TCADCanvas* Owner) : FOwner(Owner)
{
    // The canvas owns the shape from here on, even before the derived constructor has run. Shapes
    // must therefore be made with new and not deleted by the caller.
    Owner->FChild.emplace_back(this);
}

float TCADShape::Bias() const
{
    // The bias is written into the entries when a shape is built; changing FZBias later does not
    // move entries already stored.
    return FOwner->Container() ? FOwner->Container()->FZBias : 0.0f;
}

void TCADShape::BeginRun(int Count)
{
    // Must run before the shape's entries are added. With 6 entries in the store and Count 4, the
    // run is entries 6 to 9; called afterwards, it would point past them.
    FIndex = FOwner->VertexCnt();
    FVertexCnt = Count;
}

void TCADShape::AppendPlanePoints(const TPoint2DArray& p)
{
    BeginRun(int(p.size()));
    FOwner->AddPlanePoints(p.data(), p.size(), Bias());
}

void TCADShape::DelSelf()
{
    // The canvas holds the shape in a unique_ptr, so neither the caller nor this object may use it
    // after this call.
    FOwner->Delete(this);
}

TCADShape* TCADShape::CopyTo(TCADCanvas* Canvas)
{
    if (FOwner->FLODLevel >= 2)
        return nullptr;
    // The copy is a bare TCADShape: it takes the new canvas's colour, and neither the ID nor
    // members of derived classes, such as a HUD line's centre, go with it.
    auto* copy = new TCADShape(Canvas);
    copy->BeginRun(FVertexCnt);
    TVertexArray v;
    // FIndex stays −1 until BeginRun has been called, so such a shape has no run to read.
    if (FVertexCnt > 0 && FIndex >= 0) {
        FOwner->GetVertexOfRange(FIndex, FVertexCnt, v);
        Canvas->AddVertices(v);
    } else {
        copy->FVertexCnt = 0;
    }
    return copy;
}

// ---- points and lines

TCADPoint::TCADPoint(TCADCanvas* Owner, double cx, double cz) : TCADShape(Owner)
{
    BeginRun(1);
    Owner->AddVertex(Plane(cx, cz));
}

TCADPoints::TCADPoints(TCADCanvas* Owner, const TPoint2DArray& p) : TCADShape(Owner)
{
    AppendPlanePoints(p);
}

TCADLine::TCADLine(TCADCanvas* Owner, const TVector4f& StartP, const TVector4f& EndP) : TCADShape(Owner)
{
    BeginRun(2);
    // These points are already scene coordinates: the W part is dropped and no bias is added,
    // unlike the constructor below.
    Owner->AddVertex({StartP.X, StartP.Y, StartP.Z});
    Owner->AddVertex({EndP.X, EndP.Y, EndP.Z});
}

TCADLine::TCADLine(TCADCanvas* Owner, double sx, double sz, double ex, double ez) : TCADShape(Owner)
{
    BeginRun(2);
    Owner->AddVertex(Plane(sx, sz));
    Owner->AddVertex(Plane(ex, ez));
}

TCADArcLine::TCADArcLine(TCADCanvas* Owner, double cx, double cz, double StartAngle, double SweepAngle, double Radius,
                         int Slides)
    : TCADShape(Owner)
{
    const int n = std::max(Slides, 0);
    BeginRun(2 * n);
    TVertexArray v;
    v.reserve(2 * size_t(n));
    // Sweep 90 in 3 slides gives steps of 30 degrees and 6 entries: 0–30, 30–60 and 60–90. Zero or
    // negative Slides give an empty run, and the test avoids dividing by zero.
    const double step = n ? SweepAngle / n : 0;
    double a = StartAngle;
    for (int i = 0; i < n; ++i) {
        const TVec2 p0 = arcPoint(cx, cz, Radius, a), p1 = arcPoint(cx, cz, Radius, a + step);
        v.push_back(Plane(p0.X, p0.Y));
        v.push_back(Plane(p1.X, p1.Y));
        // The next chord starts at the same sum that ended this one, so neighbouring chords meet.
        a += step;
    }
    Owner->AddVertices(v);
}

TCADMLine::TCADMLine(TCADCanvas* Owner, const TPoint2DArray& p) : TCADShape(Owner)
{
    AppendPlanePoints(p);
}

TCADMLine::TCADMLine(TCADCanvas* Owner, const TPoint3DArray& p) : TCADShape(Owner)
{
    BeginRun(int(p.size()));
    TVertexArray v;
    v.reserve(p.size());
    // Model height becomes negative scene y and model Y becomes scene z: (1, 2, 3) with bias 0 is
    // stored as (1, −3, 2).
    for (const TVec3& q : p)
        v.push_back({float(q.X), float(Bias() - q.Z), float(q.Y)});
    Owner->AddVertices(v);
}

TCADHUDLine::TCADHUDLine(TCADCanvas* Owner, const TVec3& Center, const TPoint2DArray& p)
    : TCADShape(Owner), FCenter(Center)
{
    AppendPlanePoints(p);
}

// ---- wide lines and arcs: quads counter-clockwise in drawing coordinates

namespace {
void wideQuad(TVertexArray& v, const TVec2& s, const TVec2& e, double width, float bias)
{
    const TVec2 d = unit(e - s);
    // The normal points left of the direction, which makes the corner order below
    // counter-clockwise. From (0, 0) to (10, 0) with width 2 it yields (0, 1), (0, −1), (10, −1),
    // (10, 1).
    const TVec2 n(-d.Y, d.X);
    const double h = width / 2;
    for (const TVec2& q : {s + n * h, s - n * h, e - n * h, e + n * h})
        v.push_back({float(q.X), bias, float(q.Y)});
}
} // namespace

TCADWLine::TCADWLine(TCADCanvas* Owner, double sx, double sz, double ex, double ez, double Width) : TCADShape(Owner)
{
    BeginRun(4);
    TVertexArray v;
    wideQuad(v, TVec2(sx, sz), TVec2(ex, ez), Width, Bias());
    for (const TVector3f& q : v)
        Owner->AddVertex(q);
}

TCADWMLine::TCADWMLine(TCADCanvas* Owner, const TPoint2DArray& p, double Width) : TCADShape(Owner)
{
    // an odd trailing point adds nothing and is not counted
    const size_t pairs = p.size() / 2;
    BeginRun(int(4 * pairs));
    TVertexArray v;
    v.reserve(4 * pairs);
    // Points are taken in pairs, each a separate segment: five points give two quads and 8
    // entries. To draw a connected line the caller must repeat the inner points, and corners
    // between segments are not filled.
    for (size_t k = 0; k + 1 < p.size(); k += 2)
        wideQuad(v, p[k], p[k + 1], Width, Bias());
    Owner->AddVertices(v);
}

TCADWArcLine::TCADWArcLine(TCADCanvas* Owner, double cx, double cz, double StartAngle, double SweepAngle,
                           double Radius, double Width, int Slides)
    : TCADShape(Owner)
{
    const int n = std::max(Slides, 0);
    BeginRun(4 * n);
    const double step = n ? SweepAngle / n : 0;
    const double h = Width / 2;
    const TVec2 c(cx, cz);
    double a = StartAngle;
    for (int i = 0; i < n; ++i) {
        const TVec2 p0 = arcPoint(cx, cz, Radius, a), p1 = arcPoint(cx, cz, Radius, a + step);
        // The offsets are radial, so neighbouring quads share an edge: radius 10 and width 2 reach
        // from 9 to 11. A backward sweep visits the ends in the opposite order, so inner and outer
        // are swapped to keep the quad counter-clockwise.
        const TVec2 r0 = unit(p0 - c) * h, r1 = unit(p1 - c) * h;
        // inner, outer, outer, inner forwards; outer, inner, inner, outer backwards
        const std::array<TVec2, 4> quad = SweepAngle >= 0 ? std::array<TVec2, 4>{p0 - r0, p0 + r0, p1 + r1, p1 - r1}
                                                          : std::array<TVec2, 4>{p0 + r0, p0 - r0, p1 - r1, p1 + r1};
        for (const TVec2& q : quad)
            Owner->AddVertex(Plane(q.X, q.Y));
        a += step;
    }
}

// ---- polygons

void TCADPolygon::AddTriangles(const TPoint2DArray& tris)
{
    // Rounds down to whole triangles: 7 points give 6 entries, and the leftover point is ignored.
    const size_t n = tris.size() / 3 * 3;
    BeginRun(int(n));
    TVertexArray v;
    v.reserve(n);
    for (size_t k = 0; k < n; k += 3) {
        const TVec2 &a = tris[k], &b = tris[k + 1], &c = tris[k + 2];
        // back faces are culled: a clockwise triangle is turned round
        const bool cw = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X) < 0;
        // For (0, 0), (0, 1), (1, 0) the cross product is −1, so the corners go out as a, c, b. A
        // triangle of zero area is kept in its given order.
        for (const TVec2* q : {&a, cw ? &c : &b, cw ? &b : &c})
            v.push_back(Plane(q->X, q->Y));
    }
    FOwner->AddVertices(v);
}

TCADPolygon::TCADPolygon(TCADCanvas* Owner, const TPoint2DArray& p) : TCADShape(Owner)
{
    AddTriangles(outlineTriangles(p));
}

TCADPolygon::TCADPolygon(TCADCanvas* Owner, const TPoint2DArray& OuterP, const TPoint2DArrayArray& HolePs)
    : TCADShape(Owner)
{
    TPoint2DArray tris;
    if (HolePs.empty()) {
        tris = outlineTriangles(OuterP);
    } else {
        // The outer outline alone sets the frame, and the holes go through it too. A frame per
        // hole would shift and scale them away from the outline.
        const TTriangulationFrame frame(OuterP);
        TPoint2DArrayArray holes;
        for (const TPoint2DArray& h : HolePs)
            holes.push_back(ringSegments(frame.In(h)));
        TriangulateOutlineWithHoles(ringSegments(frame.In(OuterP)), holes, tris);
        tris = frame.Out(std::move(tris));
    }
    AddTriangles(tris);
}

TCADPolygon* TCADPolygon::DirectCreate(TCADCanvas* Owner, const TPoint2DArray& p)
{
    // The canvas owns the returned shape; the caller may keep the pointer but must not delete it.
    auto* s = new TCADPolygon(Owner);
    // Each segment is two points, so the even entries are the corners, provided the segments
    // follow one another round the outline. From five segments up, the list goes to the
    // triangulation as it is, since it already has the form needed.
    const size_t n = p.size() / 2;
    TPoint2DArray tris;
    if (n == 3)
        tris = {p[0], p[2], p[4]};
    else if (n == 4)
        tris = {p[0], p[2], p[4], p[0], p[4], p[6]};
    else if (n >= 5) {
        const TTriangulationFrame frame(p);
        TriangulateInside(frame.In(p), tris);
        tris = frame.Out(std::move(tris));
    }
    s->AddTriangles(tris);
    return s;
}

TCADPolygon* TCADPolygon::CreateByTri(TCADCanvas* Owner, const TPoint2DArray& p)
{
    auto* s = new TCADPolygon(Owner);
    // No triangulation here, but clockwise triples are still turned round and one or two leftover
    // points dropped.
    s->AddTriangles(p);
    return s;
}

// ---- meshes

void TCADMesh::CheckOwner(TCADCanvas* Owner)
{
    if (!dynamic_cast<TCADMeshCanvas*>(Owner)) {
        // unhook before raising: the canvas must not keep a shape that is not made
        Owner->FChild.back().release();
        // The pointer was released first, so popping it deletes nothing. Otherwise the object
        // would be destroyed here and its memory freed again when the throwing constructor
        // unwinds.
        Owner->FChild.pop_back();
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    }
    // Fixes the start of the run while the store's end is still the right place; Append sets the
    // count once the entries are in.
    BeginRun(0);
}

TCADMesh::TCADMesh(TCADCanvas* Owner, const Mesh::TMesh* aMesh, const TVec2& Origin) : TCADShape(Owner)
{
    CheckOwner(Owner);
    const float bias = Bias();
    TVertexArray v;
    v.reserve(6 * size_t(aMesh->TriangleCnt()));
    for (int32_t t = 0; t < aMesh->TriangleCnt(); ++t) {
        const Mesh::TTriangle& tri = aMesh->Triangle[size_t(t)];
        // The normal takes the same turn of axes as the positions, but neither the scale nor the
        // bias, as it is a direction.
        const TVector3f n{float(tri.Normal.X), float(-tri.Normal.Z), float(tri.Normal.Y)};
        for (int j = 0; j < 3; ++j) {
            const TVec3& p = aMesh->Vertex[size_t(tri.VertexId[j])].Pos;
            // Origin is subtracted before narrowing to float. Near 500000 m a float steps by about
            // 0.03 m, so 500000.01 would lose its last centimetre, while relative to an origin of
            // 500000 it is kept as 0.01.
            v.push_back({float(p.X / 1000 - Origin.X), float(bias - p.Z / 1000), float(p.Y / 1000 - Origin.Y)});
            v.push_back(n);
        }
    }
    Append(v);
}

double TCADMesh::SignDist(const TVec3& p) const
{
    TVertexArray e;
    if (FVertexCnt > 0)
        FOwner->GetVertexOfRange(FIndex, FVertexCnt, e);
    // Stands for no hit, and the final division turns it into the documented 1e97. The search
    // itself runs in millimetres.
    double best = 1e100;
    const TVec3 P(p.X * 1000, p.Y * 1000, p.Z * 1000);
    auto mm = [](const TVector3f& q) { return TVec3(q.X * 1000.0, q.Y * 1000.0, q.Z * 1000.0); };
    for (size_t k = 0; k + 5 < e.size(); k += 6) {
        const TVec3 A = mm(e[k]), B = mm(e[k + 2]), C = mm(e[k + 4]);
        // Corner normals sit at the odd entries. Both constructors give a triangle's three corners
        // the same normal, so the mean equals it.
        const TVec3 N((double(e[k + 1].X) + e[k + 3].X + e[k + 5].X) / 3,
                      (double(e[k + 1].Y) + e[k + 3].Y + e[k + 5].Y) / 3,
                      (double(e[k + 1].Z) + e[k + 3].Z + e[k + 5].Z) / 3);
        // Positive on the side the normal points to. With the triangle in the plane y = 0, normal
        // (0, 1, 0) and p at y = 0.2, d is 200 and the result 0.2.
        const double d = (P.X - A.X) * N.X + (P.Y - A.Y) * N.Y + (P.Z - A.Z) * N.Z;
        const TVec3 Q(P.X - N.X * d, P.Y - N.Y * d, P.Z - N.Z * d);
        // Magnitudes are compared but the signed value is kept, so a point 0.1 behind one face
        // beats one 0.3 in front of another and returns −0.1.
        if (std::fabs(d) < std::fabs(best) && Geometry3D::TRobustElementFunction::PointInTriangle(Q, A, B, C, N))
            best = d;
    }
    return best / 1000;
}

TCADMesh::TCADMesh(TCADCanvas* Owner, const TPoint3DArray& VertexArray) : TCADShape(Owner)
{
    CheckOwner(Owner);
    const float bias = Bias();
    TVertexArray v;
    v.reserve(2 * VertexArray.size());
    for (size_t k = 0; k + 2 < VertexArray.size(); k += 3) {
        const TVec3 &a = VertexArray[k], &b = VertexArray[k + 1], &c = VertexArray[k + 2];
        const double ux = b.X - a.X, uy = b.Y - a.Y, uz = b.Z - a.Z;
        const double wx = c.X - a.X, wy = c.Y - a.Y, wz = c.Z - a.Z;
        double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
        // A triangle of zero area keeps a zero normal instead of NaN. Corners (0, 0, 0), (1000, 0,
        // 0), (0, 1000, 0) give (0, 0, 1), stored as (0, −1, 0) after the turn of axes.
        if (l > 0) {
            nx /= l;
            ny /= l;
            nz /= l;
        }
        for (const TVec3* p : {&a, &b, &c}) {
            v.push_back({float(p->X / 1000), float(bias - p->Z / 1000), float(p->Y / 1000)});
            v.push_back({float(nx), float(-nz), float(ny)});
        }
    }
    Append(v);
}

void TCADMesh::Append(const TVertexArray& entries)
{
    // the run counts only what reached the store
    try {
        // A failure to store is not passed on: the shape stays in the canvas with a count of 0 and
        // a nil box.
        FOwner->AddVertices(entries);
        FVertexCnt = int(entries.size());
    } catch (const std::exception&) {
        FVertexCnt = 0;
    }
    NilAABB(FAABB);
    // Steps over the normals; taken as points, they would stretch the box towards the origin.
    for (size_t i = 0; i < entries.size() && FVertexCnt; i += 2)
        IncludeInAABB(FAABB, entries[i]);
    // The box is made larger than the triangles, so it suits a coarse test and not exact
    // measuring. A nil box has no size to scale.
    if (!AABBIsNil(FAABB))
        ScaleAABB(FAABB, 1.2);
}

// ---- textured quads

void TCADTexQuad::SetCorners(const TVec2& LeftBottom, const TVec2& RightBottom, const TVec2& RightTop,
                             const TVec2& LeftTop)
{
    lb = LeftBottom * 0.001;
    rb = RightBottom * 0.001;
    rt = RightTop * 0.001;
    lt = LeftTop * 0.001;
    // Nothing enters the vertex store, so the canvas is told here that its box, which comes from
    // the quads' corners, has to be made again.
    FOwner->FToGenAABB = true;
}

TCADTexQuad::TCADTexQuad(TCADCanvas* Owner, const TVec2& LeftBottom, const TVec2& RightBottom, const TVec2& RightTop,
                         const TVec2& LeftTop, const QImage* Bitmap, int alpha)
    : TCADShape(Owner)
{
    SetCorners(LeftBottom, RightBottom, RightTop, LeftTop);
    FTexture = new TGLTexture;
    // This texture belongs to the quad and goes with it in the destructor. The constructor below
    // leaves the flag false, so a shared texture stays with its owner.
    FFreeTex = true;
    if (Bitmap)
        FTexture->SetImage(*Bitmap);
    FTexture->StampAlpha(alpha);
}

TCADTexQuad::TCADTexQuad(TCADCanvas* Owner, const TVec2& LeftBottom, const TVec2& RightBottom, const TVec2& RightTop,
                         const TVec2& LeftTop, TGLTexture* Texture, int alpha)
    : TCADShape(Owner), FTexture(Texture)
{
    SetCorners(LeftBottom, RightBottom, RightTop, LeftTop);
    if (FTexture)
        FTexture->StampAlpha(alpha);
}

TCADTexQuad::~TCADTexQuad()
{
    if (FFreeTex)
        delete FTexture;
}

TCADShape* TCADTexQuad::CopyTo(TCADCanvas* Canvas)
{
    // A null Canvas fails the cast as well and gives nil.
    if (FOwner->FLODLevel >= 2 || !dynamic_cast<TCADTriCanvas*>(Canvas))
        return nullptr;
    // The corners are already in metres, as the polygon expects, and are split along lb–rt. The
    // picture is not carried over: the copy is filled with the canvas's colour.
    return new TCADPolygon(Canvas, TPoint2DArray{lb, rb, rt, lt});
}
