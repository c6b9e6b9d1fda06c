#include "CadRecordAdapter.h"
#include "HatchRings.h"

#include "Arc.h"
#include "CADHatch.h"
#include "CADLeader.h"
#include "CADPolyLine.h"
#include "CADSolid.h"
#include "CADLineType.h"
#include "CADPicture.h"
#include "CADTable.h"
#include "CirclePoint.h"
#include "Document.h"
#include "LogUtils.h"
#include "MiddleEntities.h"
#include "MTextFormat.h"
#include "DxfSimpleEntities.h"
#include "ShxFontDrawManager.h"

#include <QJsonArray>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <variant>
#include <optional>
#include <cmath>
#include <vector>
#include <set>
#include <unordered_map>

void SetPattern(TEntity* e, const TCADLineType* p, double scale)
{
    auto apply = [&](TEntity* x) {
        x->SetLineType(p ? new TCADLineType(*p, scale) : nullptr);
        x->SetIsDash(p != nullptr);
    };
    apply(e);
    if (auto* coll = dynamic_cast<TCADPolyLine*>(e))
        for (int i = 0; i < coll->EntityCount(); ++i)
            apply(coll->GetEntity(i));
}

namespace {

using J = QJsonObject;

// Most insertions one MINSERT may make, and most pattern line pieces one hatch may make.
constexpr int64_t MaxInsertCells = 100000;
constexpr int64_t MaxPatternPieces = 200000;
// Most line-with-edge cuts one hatch pattern may cost.
constexpr int64_t MaxPatternWork = 50000000;

double Num(const J& o, const char* k, double def = 0)
{
    const QJsonValue v = o.value(QLatin1String(k));
    return v.isDouble() ? v.toDouble() : def;
}

QString Str(const J& o, const char* k) { return o.value(QLatin1String(k)).toString(); }

TVec2 Pt(const J& o, const char* k)
{
    const J p = o.value(QLatin1String(k)).toObject();
    return TVec2(Num(p, "x"), Num(p, "y"));
}

TByteColor RgbColor(int rgb) { return TByteColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255); }

// The record's rgb; the R12 reader gives only the colour index.
TByteColor ColorOf(const J& o)
{
    if (o.contains(QLatin1String("rgb")))
        return RgbColor(o.value(QLatin1String("rgb")).toInt());
    return RgbColor(AciRgb(std::abs(o.value(QLatin1String("colorIndex")).toInt(7))));
}

// Object coordinates of a mirrored extrusion (0,0,-1) flip x; (0,0,0) counts as (0,0,1).
// (A plane tilted out of the drawing's is mapped whole: TiltedPlane.)
bool Flipped(const J& e)
{
    const J ex = e.value(QLatin1String("extrusionDirection")).toObject();
    const double x = Num(ex, "x"), y = Num(ex, "y"), z = Num(ex, "z", 1);
    const double len = std::sqrt(x * x + y * y + z * z);
    return z < 0 && std::fabs(x) < 1e-9 * len && std::fabs(y) < 1e-9 * len;
}

// How the drawing being read shows line weights: its header's $LWDISPLAY and
// $LWDEFAULT (hundredths of a millimetre), and whether its records give them
// as the DWG reader's table indexes.
struct TWeightHeader {
    bool Shown = false;
    int Default = 25;
    bool Indexes = false;
};
thread_local TWeightHeader tWeights;

// A record's line weight as a shown weight (TEntity::ShownWeight): DXF
// hundredths (-1 by layer, -2 by block, -3 default), or the DWG reader's table
// index (29, 30 and 31 those three).
int ShownWeightCode(int v)
{
    static const int table[] = {0,  5,  9,  13, 15, 18,  20,  25,  30,  35,  40,  50,
                                53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};
    const int byLayer = tWeights.Indexes ? 29 : -1, byBlock = tWeights.Indexes ? 30 : -2;
    if (v == byLayer)
        return TEntity::ShownWeightByLayer;
    if (v == byBlock)
        return TEntity::ShownWeightByBlock;
    if (tWeights.Indexes)
        return v >= 0 && v < 24 ? table[v] : TEntity::ShownWeightDefault;
    return v >= 0 && v <= 211 ? v : TEntity::ShownWeightDefault;
}

// A layer's line weight as shown: none with line weights off, its default the drawing's.
int LayerShownWeight(int v)
{
    if (!tWeights.Shown)
        return 0;
    const int w = ShownWeightCode(v);
    return w >= TEntity::ShownWeightDefault ? tWeights.Default : w;
}

// A transparency as group 440 holds it: 0x020000AA an alpha AA of its own, 0x01000000
// by block; anything else (none, 0) by layer. The alpha, or -1 by layer or by block.
int AlphaOfTransparency(double t)
{
    const int64_t v = std::isfinite(t) ? int64_t(t) : 0;
    return (v & 0x02000000) ? int(v & 0xFF) : -1;
}
bool TransparencyByBlock(double t)
{
    const int64_t v = std::isfinite(t) ? int64_t(t) : 0;
    return (v & 0x01000000) && !(v & 0x02000000);
}

// What every entity takes from its record, whichever form the record has.
struct TCommon {
    QString Layer, Handle, LineType;
    TByteColor Color;
    int ColorIndex = 256;
    int LineWeight = -1;  // by layer where the record gives none, as group 370's default
    bool Visible = true;
    double LineTypeScale = 1;
    double Transparency = 0;  // group 440 as given, 0 by layer
};

TCommon CommonOf(const J& e)
{
    TCommon c;
    c.Transparency = Num(e, "transparency");
    c.Layer = Str(e, "layer");
    c.Handle = Str(e, "handle");
    c.LineType = Str(e, "lineType");
    c.Color = ColorOf(e);
    c.ColorIndex = e.value(QLatin1String("colorIndex")).toInt(256);
    c.LineWeight = e.value(QLatin1String("lineweight")).toInt(-1);
    c.Visible = e.value(QLatin1String("isVisible")).toBool(true);
    c.LineTypeScale = Num(e, "lineTypeScale", 1);
    return c;
}

// The same from an entity read in compact form: its record would hold these values.
TCommon CommonOf(const TDxfSimpleEntity& e)
{
    TCommon c;
    c.Layer = e.Layer.value_or(QString());
    c.Handle = e.Handle.value_or(QString());
    c.LineType = e.LineType.value_or(QString());
    c.Color = RgbColor(e.Rgb);
    c.ColorIndex = QJsonValue(e.RecordColorIndex).toInt(256);
    c.LineWeight = e.LineWeight ? QJsonValue(*e.LineWeight).toInt(-1) : -1;
    c.Visible = e.Group60 ? !*e.Group60 : true;
    c.LineTypeScale = e.LineTypeScale.value_or(1);
    c.Transparency = e.Transparency.value_or(0);
    return c;
}

void SetCommon(TEntity* ent, const TCommon& c)
{
    ent->SetLayerName(c.Layer.isEmpty() ? QStringLiteral("0") : c.Layer);
    ent->SetHandle(c.Handle);
    ent->SetColor(c.Color);
    int state = ent->State();
    if (c.ColorIndex == 256)
        state |= 2;
    else if (c.ColorIndex == 0)
        state |= 4;
    ent->SetState(state);
    // a line weight is shown in pixels (TEntity::ShownWeight), never as a width
    // in the drawing's units
    ent->SetShownWeight(tWeights.Shown ? ShownWeightCode(c.LineWeight) : 0);
    if (!c.Visible)
        ent->SetIsHide(true);
}

void SetCommon(TEntity* ent, const J& e) { SetCommon(ent, CommonOf(e)); }

// An attribute's flags (1 invisible, 2 constant, 4 verify, 8 preset): the DXF
// reader names them "attributeFlag", the DWG reader "flags".
int AttributeFlags(const J& a)
{
    const QJsonValue v = a.value(QLatin1String("attributeFlag"));
    return v.isDouble() ? v.toInt() : a.value(QLatin1String("flags")).toInt();
}

TVec2 Ocs(const TVec2& p, bool flip) { return flip ? TVec2(-p.X, p.Y) : p; }

// An affine map of the drawing plane: p -> X * p.x + Y * p.y + T.
struct TAffine {
    TVec2 X{1, 0}, Y{0, 1}, T{0, 0};
    TVec2 Dir(const TVec2& v) const { return X * v.X + Y * v.Y; }
    TVec2 Point(const TVec2& p) const { return Dir(p) + T; }
    double Det() const { return X.X * Y.Y - X.Y * Y.X; }
};

// A 2D entity's own coordinates on a plane tilted out of the drawing's (its
// extrusion direction, by the arbitrary axis algorithm) as the view sees them
// from above: its (x, y) at elevation z go to X x + Y y + N z, of which the
// drawing keeps x and y. Nothing for an extrusion along z either way, which
// the entities take as before ((0, 0, -1) flips x).
std::optional<TAffine> TiltedPlane(const J& e, double z)
{
    const J ex = e.value(QLatin1String("extrusionDirection")).toObject();
    double nx = Num(ex, "x"), ny = Num(ex, "y"), nz = Num(ex, "z", 1);
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!std::isfinite(len) || !(len > 1e-12) || !std::isfinite(z))
        return std::nullopt;
    nx /= len;
    ny /= len;
    nz /= len;
    if (std::fabs(nx) < 1e-9 && std::fabs(ny) < 1e-9)
        return std::nullopt;
    // x axis: world y (near the z axis) or world z crossed with the normal
    double ax, ay, az;
    if (std::fabs(nx) < 1.0 / 64 && std::fabs(ny) < 1.0 / 64) {
        ax = nz;
        ay = 0;
        az = -nx;
    } else {
        ax = -ny;
        ay = nx;
        az = 0;
    }
    const double al = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= al;
    ay /= al;
    az /= al;
    // y axis: the normal crossed with the x axis
    const double bx = ny * az - nz * ay, by = nz * ax - nx * az;
    TAffine m;
    m.X = TVec2(ax, ay);
    m.Y = TVec2(bx, by);
    m.T = TVec2(nx * z, ny * z);
    return m;
}

// The elevation of a record's plane: where its kind keeps it.
double ElevationOf(const J& e)
{
    const QString type = Str(e, "type");
    auto z = [&](const char* k) { return Num(e.value(QLatin1String(k)).toObject(), "z"); };
    if (type == QLatin1String("LWPOLYLINE"))
        return Num(e, "elevation");
    if (type == QLatin1String("HATCH"))
        return z("elevationPoint");
    if (type == QLatin1String("CIRCLE") || type == QLatin1String("ARC"))
        return z("center");
    if (type == QLatin1String("INSERT"))
        return z("insertionPoint");
    if (type == QLatin1String("SOLID") || type == QLatin1String("TRACE")) {
        if (e.contains(QLatin1String("corner1")))
            return z("corner1");
        const QJsonArray ps = e.value(QLatin1String("points")).toArray();
        return ps.isEmpty() ? 0 : Num(ps[0].toObject(), "z");
    }
    if (type == QLatin1String("POLYLINE") || type == QLatin1String("POLYLINE2D")) {
        if (e.contains(QLatin1String("elevation")))
            return Num(e, "elevation");
        const QJsonArray vs = e.value(QLatin1String("vertices")).toArray();
        return vs.isEmpty() ? 0 : Num(vs[0].toObject(), "z");
    }
    const J src = e.value(QLatin1String("text")).isObject() ? e.value(QLatin1String("text")).toObject() : e;
    return Num(src.value(QLatin1String("startPoint")).toObject(), "z");
}

// The kinds whose coordinates are the entity's own (the others are the drawing's).
bool OnOwnPlane(const J& e)
{
    const QString type = Str(e, "type");
    if (type == QLatin1String("POLYLINE") || type == QLatin1String("POLYLINE2D"))
        return !(e.value(QLatin1String("flag")).toInt() & (8 | 16 | 64)) &&
               !e.value(QLatin1String("is3dPolyline")).toBool();
    static const QStringList kinds = {QStringLiteral("CIRCLE"), QStringLiteral("ARC"),    QStringLiteral("LWPOLYLINE"),
                                      QStringLiteral("TEXT"),   QStringLiteral("ATTDEF"), QStringLiteral("ATTRIB"),
                                      QStringLiteral("HATCH"),  QStringLiteral("SOLID"),  QStringLiteral("TRACE"),
                                      QStringLiteral("INSERT")};
    return kinds.contains(type);
}

// The chords of an arc (degrees) carried by m: 128 to the full turn, as round
// as the view draws arcs.
std::vector<TVec2> MappedArc(const TVec2& c, double r, double start, double sweep, const TAffine& m)
{
    const int n = std::clamp(int(std::ceil(std::fabs(sweep) / 360 * 128)), 4, 128);
    std::vector<TVec2> pts;
    for (int i = 0; i <= n; ++i) {
        const double a = (start + sweep * i / n) * M_PI / 180;
        pts.push_back(m.Point(TVec2(c.X + r * std::cos(a), c.Y + r * std::sin(a))));
    }
    return pts;
}

// A text carried by m: its start point moves with the map, its base line turns
// and stretches with it, its characters stand as high above the new base line
// as the map leaves their top and lean as it leans them; a map that turns the
// plane over mirrors it.
void MapText(TText* t, const TAffine& m)
{
    const TVec2 d = t->Vector();
    const TVec2 up = t->Mirrored() ? TVec2(d.Y, -d.X) : TVec2(-d.Y, d.X);
    const double o = t->Oblique() * M_PI / 180;
    const TVec2 d2 = m.Dir(d), up2 = m.Dir(up), lean2 = m.Dir(up * std::cos(o) + d * std::sin(o));
    const double along = d2.Length();
    if (!(along > 1e-300) || !std::isfinite(along))
        return;
    const TVec2 u = d2 * (1 / along);
    t->SetStartPoint(m.Point(t->StartPoint()));
    t->SetVector(u);
    t->SetWidth(t->Width() * along);
    t->SetHeight(t->Height() * std::fabs(cad::Cross(u, up2)));
    if (m.Det() < 0)
        t->SetMirrored(!t->Mirrored());
    const TVec2 upright = t->Mirrored() ? TVec2(u.Y, -u.X) : TVec2(-u.Y, u.X);
    const double lean = std::atan2(cad::Dot(lean2, u), cad::Dot(lean2, upright)) * 180 / M_PI;
    t->SetOblique(std::isfinite(lean) ? lean : 0);
}

TCADPolyLine* ChordPolyLine(const std::vector<TVec2>& pts);

// The entity carried by m: in place, or (an arc or a circle, whose image is
// elliptic) a new one in its stead, which the caller takes; nil when in place.
TEntity* MapOnPlane(TEntity* e, const TAffine& m)
{
    if (auto* a = dynamic_cast<TArc*>(e))
        return ChordPolyLine(MappedArc(a->center(), a->Radius(), a->StartAngle(), a->SweepAngle(), m));
    if (auto* c = dynamic_cast<TCircle*>(e))
        return ChordPolyLine(MappedArc(c->center(), c->Radius(), 0, 360, m));
    if (auto* s = dynamic_cast<TSegment*>(e)) {
        const TVec2 a = m.Point(s->startPoint()), b = m.Point(s->EndPoint());
        s->SetStartPoint(a);
        s->SetEndPoint(b);
    } else if (auto* so = dynamic_cast<TSolid*>(e)) {
        for (int i = 0; i < so->NumOfPoint(); ++i)
            so->SetPoint(i, m.Point(so->GetPoint(i)));
    } else if (auto* p = dynamic_cast<TPointFigure*>(e)) {
        p->Move(m.Point(p->Point()) - p->Point());
    } else if (auto* t = dynamic_cast<TText*>(e)) {
        MapText(t, m);
    } else if (auto* coll = dynamic_cast<TEntityCollection*>(e)) {
        // a polyline's arcs become its chords in line; a hatch loop's a
        // collection of chords, as its ellipse edges are
        const bool inLine = dynamic_cast<TCADPolyLine*>(e) != nullptr;
        for (int i = coll->EntityCount() - 1; i >= 0; --i) {
            TEntity* made = MapOnPlane(coll->GetEntity(i), m);
            if (!made)
                continue;
            coll->DeleteEntity(i);
            auto* chords = dynamic_cast<TCADPolyLine*>(made);
            if (inLine && chords) {
                for (int k = chords->EntityCount() - 1; k >= 0; --k)
                    coll->AsList()->Insert(i, chords->ExtractEntity(k));
                delete chords;
            } else {
                coll->AsList()->Insert(i, made);
            }
        }
        if (auto* mh = dynamic_cast<TMiddleHatch*>(e)) {
            const TVec2 g = m.Dir(TVec2(std::cos(mh->GradientAngle), std::sin(mh->GradientAngle)));
            if (g.Length() > 1e-300)
                mh->GradientAngle = std::atan2(g.Y, g.X);
        }
        coll->SetChanged(true);
    }
    return nullptr;
}

double SweepOf(double start, double end)
{
    double s = std::fmod(end - start, 360.0);
    if (s <= 1e-12)
        s += 360.0;
    return s;
}

// A polyline piece from p1 to p2 with bulge b: segment or arc.
TEntity* BulgePiece(const TVec2& p1, const TVec2& p2, double b)
{
    if (std::fabs(b) < 1e-12)
        return new TSegment(p1, p2);
    const double theta = 4 * std::atan(b);
    const TVec2 c = p2 - p1;
    const double d = std::sqrt(c.X * c.X + c.Y * c.Y);
    if (d < 1e-12)
        return new TSegment(p1, p2);
    const TVec2 mid((p1.X + p2.X) / 2, (p1.Y + p2.Y) / 2);
    const TVec2 n(-c.Y / d, c.X / d);
    const double h = d / 2 / std::tan(theta / 2);
    const TVec2 centre(mid.X + n.X * h, mid.Y + n.Y * h);
    return new TArc(centre, p1, theta * 180 / M_PI);
}

// Pieces of a vertex list with bulges into coll.
void AddVertexPieces(TEntityCollection* coll, const QJsonArray& vs, bool closed, bool flip)
{
    const int n = vs.size();
    for (int i = 0; i + (closed ? 0 : 1) < n; ++i) {
        const J a = vs[i].toObject(), b = vs[(i + 1) % n].toObject();
        const TVec2 p1 = Ocs(TVec2(Num(a, "x"), Num(a, "y")), flip), p2 = Ocs(TVec2(Num(b, "x"), Num(b, "y")), flip);
        if (n < 2 || (i == n - 1 && (p1 - p2).Length() < 1e-9))
            continue;
        coll->AsList()->Add(BulgePiece(p1, p2, flip ? -Num(a, "bulge") : Num(a, "bulge")));
    }
}

// A polyline piece with a width is the band it covers: quads from p1 to p2 whose
// width runs from w1 to w2 (a triangle where one end has none); an arc (bulge b) is
// a band of such quads along its chords. A quad's corners are named by their side
// of the way the piece runs: start left, start right, end right, end left.
struct TWideQuad {
    TVec2 SL, SR, ER, EL;
};
struct TWideBand {
    std::vector<TWideQuad> Quads;
    TVec2 Start, End;        // the vertices
    TVec2 StartDir, EndDir;  // unit directions of the way there
};

bool WideBand(const TVec2& p1, const TVec2& p2, double b, double w1, double w2, TWideBand& band)
{
    const TVec2 c = p2 - p1;
    const double d = c.Length();
    if (d < 1e-12)
        return false;
    band.Start = p1;
    band.End = p2;
    if (std::fabs(b) < 1e-12) {
        const TVec2 n(-c.Y / d, c.X / d);
        band.StartDir = band.EndDir = TVec2(c.X / d, c.Y / d);
        band.Quads.push_back({p1 + n * (w1 / 2), p1 - n * (w1 / 2), p2 - n * (w2 / 2), p2 + n * (w2 / 2)});
        return true;
    }
    const double theta = 4 * std::atan(b);
    const TVec2 mid((p1.X + p2.X) / 2, (p1.Y + p2.Y) / 2);
    const double h = d / 2 / std::tan(theta / 2);
    const TVec2 centre(mid.X - c.Y / d * h, mid.Y + c.X / d * h);
    const double r = (p1 - centre).Length(), a0 = std::atan2(p1.Y - centre.Y, p1.X - centre.X);
    // the left of the way lies towards the centre on a counter-clockwise arc
    const double left = theta > 0 ? -1 : 1, turn = theta > 0 ? 1 : -1;
    const int n = std::clamp(int(std::ceil(std::fabs(theta) / (5 * M_PI / 180))), 2, 72);
    for (int i = 0; i < n; ++i) {
        const double t0 = double(i) / n, t1 = double(i + 1) / n;
        const TVec2 u0(std::cos(a0 + theta * t0), std::sin(a0 + theta * t0));
        const TVec2 u1(std::cos(a0 + theta * t1), std::sin(a0 + theta * t1));
        const double h0 = (w1 + (w2 - w1) * t0) / 2, h1 = (w1 + (w2 - w1) * t1) / 2;
        band.Quads.push_back({centre + u0 * (r + left * h0), centre + u0 * (r - left * h0),
                              centre + u1 * (r - left * h1), centre + u1 * (r + left * h1)});
        if (i == 0)
            band.StartDir = TVec2(-u0.Y * turn, u0.X * turn);
        if (i == n - 1)
            band.EndDir = TVec2(-u1.Y * turn, u1.X * turn);
    }
    return true;
}

// Two bands meeting at vertex `at` joined as the CAD program joins them: the
// edges on each side run on to where they meet (the mitre). Nearly straight on,
// the ends meet already; where a band runs out to a point, or the turn is so
// sharp that the mitre would reach beyond ten half widths of the vertex, the
// square ends stay.
void MitreJoin(TWideQuad& before, TWideQuad& after, const TVec2& d1, const TVec2& d2, const TVec2& at)
{
    const double cr = d1.X * d2.Y - d1.Y * d2.X;
    if (std::fabs(cr) < std::sin(M_PI / 180))
        return;
    const double h1 = (before.EL - before.ER).Length() / 2, h2 = (after.SL - after.SR).Length() / 2;
    if (h1 < 1e-12 || h2 < 1e-12)
        return;
    // where the line through p along d1 meets the one through q along d2
    auto meet = [&](const TVec2& p, const TVec2& q) {
        const TVec2 w = q - p;
        return p + d1 * ((w.X * d2.Y - w.Y * d2.X) / cr);
    };
    const TVec2 l = meet(before.EL, after.SL), r = meet(before.ER, after.SR);
    const double reach = 10 * std::max(h1, h2);
    if ((l - at).Length() > reach || (r - at).Length() > reach)
        return;
    before.EL = after.SL = l;
    before.ER = after.SR = r;
}

// A quad as a solid; a triangle where two corners meet.
void AddWideQuad(TEntityCollection* coll, const TWideQuad& q)
{
    const TVec2 pts[4] = {q.SL, q.SR, q.ER, q.EL};
    std::vector<TVec2> kept;
    for (const TVec2& p : pts)
        if (kept.empty() || (p - kept.back()).Length() >= 1e-12)
            kept.push_back(p);
    if (kept.size() > 3 && (kept.back() - kept.front()).Length() < 1e-12)
        kept.pop_back();
    if (kept.size() < 3)
        return;
    auto* s = new TSolid();
    s->SetNumOfPoint(int(kept.size()));
    for (size_t k = 0; k < kept.size(); ++k)
        s->SetPoint(int(k), kept[k]);
    coll->AsList()->Add(s);
}

// A spline-fit polyline holds the curve's own vertices (flag 8) and the frame it
// was fitted to (flag 16): the curve is drawn, its frame is not. A list of frame
// vertices alone is kept as it is: it is all there is to draw.
QJsonArray CurveVertices(const QJsonArray& vs)
{
    auto frame = [](const QJsonValue& v) { return (v.toObject().value(QLatin1String("flag")).toInt() & 16) != 0; };
    if (std::none_of(vs.begin(), vs.end(), frame) || std::all_of(vs.begin(), vs.end(), frame))
        return vs;
    QJsonArray curve;
    for (const QJsonValue& v : vs)
        if (!frame(v))
            curve.append(v);
    return curve;
}

// Pieces of a polyline's vertex list; where a vertex gives a start or end width (or the
// polyline a constant or default one) the piece becomes its band.
void AddPolylinePieces(TEntityCollection* coll, const J& e, const QJsonArray& vs, bool closed, bool flip)
{
    const double constant = Num(e, "constantWidth", 0);
    const double defStart = Num(e, "startWidth", constant), defEnd = Num(e, "endWidth", constant);
    bool wide = constant > 0 || defStart > 0 || defEnd > 0;
    for (int i = 0; !wide && i < vs.size(); ++i)
        wide = Num(vs[i].toObject(), "startWidth") > 0 || Num(vs[i].toObject(), "endWidth") > 0;
    if (!wide) {
        AddVertexPieces(coll, vs, closed, flip);
        return;
    }
    const int n = vs.size();
    // the pieces in order, each a thin piece or a band; bands meeting at a vertex are mitred
    std::vector<std::variant<TEntity*, TWideBand>> pieces;
    for (int i = 0; i + (closed ? 0 : 1) < n; ++i) {
        const J a = vs[i].toObject(), b = vs[(i + 1) % n].toObject();
        const TVec2 p1 = Ocs(TVec2(Num(a, "x"), Num(a, "y")), flip), p2 = Ocs(TVec2(Num(b, "x"), Num(b, "y")), flip);
        const double bulge = flip ? -Num(a, "bulge") : Num(a, "bulge");
        const double w1 = Num(a, "startWidth", defStart), w2 = Num(a, "endWidth", defEnd);
        if (n < 2 || (p1 - p2).Length() < 1e-9)
            continue;
        TWideBand band;
        if (w1 <= 0 && w2 <= 0)
            pieces.emplace_back(BulgePiece(p1, p2, bulge));
        else if (WideBand(p1, p2, bulge, std::max(w1, 0.0), std::max(w2, 0.0), band))
            pieces.emplace_back(std::move(band));
    }
    const size_t m = pieces.size();
    for (size_t k = 0; m > 1 && k < (closed ? m : m - 1); ++k) {
        auto* x = std::get_if<TWideBand>(&pieces[k]);
        auto* y = std::get_if<TWideBand>(&pieces[(k + 1) % m]);
        if (x && y && (x->End - y->Start).Length() < 1e-9)
            MitreJoin(x->Quads.back(), y->Quads.front(), x->EndDir, y->StartDir, x->End);
    }
    for (auto& piece : pieces) {
        if (auto* band = std::get_if<TWideBand>(&piece))
            for (const TWideQuad& q : band->Quads)
                AddWideQuad(coll, q);
        else
            coll->AsList()->Add(std::get<TEntity*>(piece));
    }
}

// Curves the drawing model has no kind for become polylines of chords.
TCADPolyLine* ChordPolyLine(const std::vector<TVec2>& pts)
{
    auto* p = new TCADPolyLine();
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        if ((pts[i + 1] - pts[i]).Length() > 1e-12)
            p->AsList()->Add(new TSegment(pts[i], pts[i + 1]));
    return p;
}

// ELLIPSE: centre and major axis in world coordinates, parameters in radians;
// the minor axis is the extrusion crossed with the major axis.
TEntity* MakeEllipse(const J& e)
{
    const TVec2 c = Pt(e, "center"), m = Pt(e, "majorAxisEndPoint");
    const double ratio = Num(e, "axisRatio", 1);
    const TVec2 minor = Flipped(e) ? TVec2(m.Y * ratio, -m.X * ratio) : TVec2(-m.Y * ratio, m.X * ratio);
    const double t0 = Num(e, "startAngle"), t1 = Num(e, "endAngle", 2 * M_PI);
    double sweep = std::fmod(t1 - t0, 2 * M_PI);
    if (sweep <= 1e-9)
        sweep += 2 * M_PI;
    const int n = std::clamp(int(std::ceil(sweep / (5 * M_PI / 180))), 6, 72);
    std::vector<TVec2> pts;
    for (int i = 0; i <= n; ++i) {
        const double t = t0 + sweep * i / n;
        pts.emplace_back(c.X + m.X * std::cos(t) + minor.X * std::sin(t), c.Y + m.Y * std::cos(t) + minor.Y * std::sin(t));
    }
    return ChordPolyLine(pts);
}

// A smooth curve through fit points: the cubic spline of each coordinate over the chord
// length, with the given end tangents (unit directions) or else natural ends.
std::vector<TVec2> FitCurve(const std::vector<TVec2>& p, const TVec2& t0, const TVec2& t1)
{
    const int n = static_cast<int>(p.size());
    if (n < 3 || n > 100000)
        return p;
    std::vector<double> u(n, 0);
    for (int i = 1; i < n; ++i)
        u[i] = u[i - 1] + std::max((p[i] - p[i - 1]).Length(), 1e-12);
    const bool clampStart = t0.Length() > 1e-12, clampEnd = t1.Length() > 1e-12;
    // second derivatives M by the tridiagonal system (Thomas algorithm), per coordinate
    auto solve = [&](auto coord, double d0, double d1) {
        std::vector<double> a(n, 0), b(n, 0), c(n, 0), r(n, 0), m(n, 0);
        for (int i = 1; i + 1 < n; ++i) {
            const double h0 = u[i] - u[i - 1], h1 = u[i + 1] - u[i];
            a[i] = h0;
            b[i] = 2 * (h0 + h1);
            c[i] = h1;
            r[i] = 6 * ((coord(p[i + 1]) - coord(p[i])) / h1 - (coord(p[i]) - coord(p[i - 1])) / h0);
        }
        const double hs = u[1] - u[0], he = u[n - 1] - u[n - 2];
        b[0] = clampStart ? 2 * hs : 1;
        c[0] = clampStart ? hs : 0;
        r[0] = clampStart ? 6 * ((coord(p[1]) - coord(p[0])) / hs - d0) : 0;
        a[n - 1] = clampEnd ? he : 0;
        b[n - 1] = clampEnd ? 2 * he : 1;
        r[n - 1] = clampEnd ? 6 * (d1 - (coord(p[n - 1]) - coord(p[n - 2])) / he) : 0;
        for (int i = 1; i < n; ++i) {
            const double w = a[i] / b[i - 1];
            b[i] -= w * c[i - 1];
            r[i] -= w * r[i - 1];
        }
        m[n - 1] = r[n - 1] / b[n - 1];
        for (int i = n - 2; i >= 0; --i)
            m[i] = (r[i] - c[i] * m[i + 1]) / b[i];
        return m;
    };
    const TVec2 d0 = clampStart ? t0 * (1 / t0.Length()) : TVec2(0, 0);
    const TVec2 d1 = clampEnd ? t1 * (1 / t1.Length()) : TVec2(0, 0);
    const std::vector<double> mx = solve([](const TVec2& q) { return q.X; }, d0.X, d1.X);
    const std::vector<double> my = solve([](const TVec2& q) { return q.Y; }, d0.Y, d1.Y);
    const int per = std::clamp(2000 / n, 2, 16);
    std::vector<TVec2> out{p[0]};
    for (int i = 0; i + 1 < n; ++i) {
        const double h = u[i + 1] - u[i];
        for (int s = 1; s <= per; ++s) {
            const double t = h * s / per, A = (h - t) / h, B = t / h;
            auto at = [&](double y0, double y1, double m0, double m1) {
                return A * y0 + B * y1 + ((A * A * A - A) * m0 + (B * B * B - B) * m1) * h * h / 6;
            };
            out.emplace_back(at(p[i].X, p[i + 1].X, mx[i], mx[i + 1]), at(p[i].Y, p[i + 1].Y, my[i], my[i + 1]));
        }
    }
    return out;
}

// A closed smooth curve through fit points. With a stored start or end tangent
// it leaves the first point and comes back to it along those tangents (one given
// stands for both: the ends are one point). Without, it is the curve through the
// points continued by three of them on either side, taken from the first point
// round to it again, so that it runs on smoothly where it closes.
std::vector<TVec2> ClosedFitCurve(std::vector<TVec2> p, const TVec2& startTangent, const TVec2& endTangent)
{
    while (p.size() > 1 && (p.back() - p.front()).Length() < 1e-12)
        p.pop_back();
    const int n = static_cast<int>(p.size());
    const bool hasStart = startTangent.Length() > 1e-12, hasEnd = endTangent.Length() > 1e-12;
    if (n >= 2 && n <= 100000 && (hasStart || hasEnd)) {
        p.push_back(p.front());
        return FitCurve(p, hasStart ? startTangent : endTangent, hasEnd ? endTangent : startTangent);
    }
    if (n < 3 || n > 100000) {
        if (n >= 2)
            p.push_back(p.front());
        return p;
    }
    const int k = std::min(3, n);
    std::vector<TVec2> q;
    for (int i = n - k; i < n; ++i)
        q.push_back(p[size_t(i)]);
    q.insert(q.end(), p.begin(), p.end());
    for (int i = 0; i <= k; ++i)
        q.push_back(p[size_t(i % n)]);
    const std::vector<TVec2> all = FitCurve(q, TVec2(0, 0), TVec2(0, 0));
    const int per = (static_cast<int>(all.size()) - 1) / (static_cast<int>(q.size()) - 1);
    std::vector<TVec2> out(all.begin() + k * per, all.begin() + (k + n) * per + 1);
    out.back() = out.front();
    return out;
}

// The points a spline is drawn through: the (rational) B-spline of its control
// points and knots, else a curve through its fit points (or its control points).
// A weight comes from `ws`, else from the control point's own "weight". A closed
// spline ends where it starts: a periodic one stored with one knot more than its
// control points is laid with its control points wrapped round and its knots
// continued by their period, one of fit points through them and back to the first.
std::vector<TVec2> SplinePoints(const QJsonArray& cps, const QJsonArray& ks, const QJsonArray& ws, int p,
                                const QJsonArray& fit, const TVec2& startTangent, const TVec2& endTangent,
                                bool closed = false)
{
    const int n = cps.size();
    if (closed) {
        std::vector<TVec2> pts;
        if (n >= 2 && p >= 1 && p < n && ks.size() == n + 1 && ks[n].toDouble() > ks[0].toDouble()) {
            QJsonArray wcps, wks, wws;
            const double period = ks[n].toDouble() - ks[0].toDouble();
            for (int i = 0; i < n + p; ++i) {
                wcps.append(cps[((i - p) % n + n) % n]);
                if (ws.size() == n)
                    wws.append(ws[((i - p) % n + n) % n]);
            }
            for (int j = 0; j <= n + 2 * p; ++j) {
                const int i = j - p;
                wks.append(i < 0 ? ks[i + n].toDouble() - period : i > n ? ks[i - n].toDouble() + period : ks[i].toDouble());
            }
            pts = SplinePoints(wcps, wks, wws, p, QJsonArray(), TVec2(0, 0), TVec2(0, 0));
        } else if (!(n >= 2 && p >= 1 && p < n && ks.size() == n + p + 1) && fit.size() >= 2) {
            std::vector<TVec2> src;
            for (const QJsonValue& v : fit)
                src.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
            pts = ClosedFitCurve(src, startTangent, endTangent);
        } else {
            pts = SplinePoints(cps, ks, ws, p, fit, startTangent, endTangent);
        }
        if (pts.size() >= 2 && (pts.back() - pts.front()).Length() > 1e-9)
            pts.push_back(pts.front());
        return pts;
    }
    std::vector<TVec2> pts;
    if (n >= 2 && p >= 1 && p < n && ks.size() == n + p + 1) {
        std::vector<double> u(ks.size()), w(n, 1.0);
        std::vector<TVec2> cp(n);
        for (int i = 0; i < ks.size(); ++i)
            u[i] = ks[i].toDouble();
        for (int i = 0; i < n; ++i) {
            const J c = cps[i].toObject();
            cp[i] = TVec2(Num(c, "x"), Num(c, "y"));
            if (ws.size() == n && ws[i].toDouble() > 0)
                w[i] = ws[i].toDouble();
            else if (Num(c, "weight", 1) > 0)
                w[i] = Num(c, "weight", 1);
        }
        const int perSpan = std::max(4, 64 / (n - p));
        for (int k = p; k < n; ++k) {  // each non-empty knot span [u_k, u_k+1)
            if (!(u[k + 1] > u[k]))
                continue;
            for (int s = (pts.empty() ? 0 : 1); s <= perSpan; ++s) {
                const double t = u[k] + (u[k + 1] - u[k]) * s / perSpan;
                // de Boor in homogeneous coordinates
                std::vector<double> dx(p + 1), dy(p + 1), dw(p + 1);
                for (int j = 0; j <= p; ++j) {
                    const int i = k - p + j;
                    dx[j] = cp[i].X * w[i];
                    dy[j] = cp[i].Y * w[i];
                    dw[j] = w[i];
                }
                for (int r = 1; r <= p; ++r)
                    for (int j = p; j >= r; --j) {
                        const int i = k - p + j;
                        const double den = u[i + p - r + 1] - u[i];
                        const double a = den > 0 ? (t - u[i]) / den : 0;
                        dx[j] = (1 - a) * dx[j - 1] + a * dx[j];
                        dy[j] = (1 - a) * dy[j - 1] + a * dy[j];
                        dw[j] = (1 - a) * dw[j - 1] + a * dw[j];
                    }
                if (dw[p] != 0)
                    pts.emplace_back(dx[p] / dw[p], dy[p] / dw[p]);
            }
        }
    }
    if (pts.size() < 2) {
        pts.clear();
        std::vector<TVec2> src;
        for (const QJsonValue& v : fit.size() >= 2 ? fit : cps)
            src.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
        pts = fit.size() >= 2 ? FitCurve(src, startTangent, endTangent) : src;
    }
    return pts;
}

// SPLINE: the chords of its curve (flag 1 closed, 2 periodic: drawn closed).
TEntity* MakeSpline(const J& e)
{
    return ChordPolyLine(SplinePoints(e.value(QLatin1String("controlPoints")).toArray(),
                                      e.value(QLatin1String("knots")).toArray(),
                                      e.value(QLatin1String("weights")).toArray(),
                                      e.value(QLatin1String("degree")).toInt(3),
                                      e.value(QLatin1String("fitPoints")).toArray(), Pt(e, "startTangent"),
                                      Pt(e, "endTangent"), (e.value(QLatin1String("flag")).toInt() & 3) != 0));
}

// A justified text: the drawing places it by its alignment point (11); a fit or aligned
// text runs from its first point to that one, its width (and for aligned its height)
// stretched to the distance. The start point is where the text then begins, by the
// text's own measure of its length.
// The advance of one line of text as the viewer draws it, in the fonts of its
// style; -1 when the program has no text drawer.
double DrawnAdvance(const TDocument* doc, const QString& styleName, const QString& text, double width)
{
    const TTextStyle* st = doc ? doc->relTextStyleObject(styleName) : nullptr;
    return MeasureTextAdvance(text, st ? st->FontFile : QString(), st ? st->BigFontFile : QString(), width);
}

void Justify(TText* t, const J& src, bool flip, const TDocument* doc)
{
    const int h = src.value(QLatin1String("halign")).toInt(src.value(QLatin1String("horizontalJustification")).toInt());
    const int v = src.value(QLatin1String("valign")).toInt(src.value(QLatin1String("verticalJustification")).toInt());
    if ((h == 0 && v == 0) || h < 0 || h > 5 || v < 0 || v > 3)
        return;
    const char* alignKey = src.contains(QLatin1String("endPoint")) ? "endPoint" : "alignmentPoint";
    const TVec2 first = t->StartPoint(), align = Ocs(Pt(src, alignKey), flip);
    // the length the text is drawn with, else its own measure
    const double drawn = DrawnAdvance(doc, t->TextStyleName(), t->Text(), t->Width());
    const double length = drawn >= 0 ? drawn : (t->CalcTextEndPoint() - first).Length();
    if (h == 3 || h == 5) {
        const TVec2 d = align - first;
        if (d.Length() < 1e-12 || length < 1e-12)
            return;
        const double k = d.Length() / length;
        t->SetVector(d);
        t->SetWidth(t->Width() * k);
        if (h == 3)
            t->SetHeight(t->Height() * k);
        return;
    }
    const TVec2 dir = t->Vector(), up = t->Mirrored() ? TVec2(dir.Y, -dir.X) : TVec2(-dir.Y, dir.X);
    const double along = (h == 1 || h == 4) ? length / 2 : h == 2 ? length : 0;
    // middle (4) centres on the text's height; bottom sits on the descent, a quarter height
    const double drop = h == 4 ? t->Height() / 2 : v == 3 ? t->Height() : v == 2 ? t->Height() / 2
                                                                          : v == 1 ? -t->Height() / 4 : 0;
    t->SetStartPoint(align - dir * along - up * drop);
}

// An attribute holding a multi-line text: one attribute record a line, each
// on its own baseline (5/3 of the height apart times the spacing factor), the
// block of lines placed by its attachment point as a multi-line text is. Lines
// break where the text breaks them; they are not wrapped at its width.
std::vector<J> EmbeddedTextLines(const J& attrib)
{
    const J m = attrib.value(QLatin1String("mtext")).toObject();
    const QStringList lines = Str(m, "text").split(QStringLiteral("\r\n"));
    const double h = Num(m, "textHeight") > 0 ? Num(m, "textHeight") : Num(attrib, "textHeight", 1);
    const double step = h * 5.0 / 3.0 * (Num(m, "lineSpacingFactor", 1) > 0 ? Num(m, "lineSpacingFactor", 1) : 1);
    const J dj = m.value(QLatin1String("direction")).toObject();
    TVec2 dir(Num(dj, "x", 1), Num(dj, "y"));
    dir = dir.Length() > 1e-12 ? dir * (1 / dir.Length()) : TVec2(1, 0);
    const TVec2 up(-dir.Y, dir.X), at = Pt(m, "insertionPoint");
    const int attach = std::clamp(m.value(QLatin1String("attachmentPoint")).toInt(1), 1, 9);
    const int row = (attach - 1) / 3, column = (attach - 1) % 3;
    const double all = h + step * double(lines.size() - 1);
    // the first line's cap top: at the point, half the block above it, or the whole block
    const double top = row == 0 ? 0 : row == 1 ? all / 2 : all;
    std::vector<J> out;
    for (int i = 0; i < lines.size(); ++i) {
        const TVec2 base = at + up * (top - h - step * double(i));
        const QJsonObject p{{QStringLiteral("x"), base.X}, {QStringLiteral("y"), base.Y}, {QStringLiteral("z"), 0.0}};
        J line = attrib;
        line.remove(QLatin1String("mtext"));
        // the DXF reader fills the text's generation flags from the embedded
        // text's own codes: a multi-line text has none
        line.remove(QLatin1String("textGenerationFlag"));
        line.remove(QLatin1String("generationFlag"));
        line.insert(QStringLiteral("text"), lines[i]);
        line.insert(QStringLiteral("textHeight"), h);
        line.insert(QStringLiteral("rotation"), std::atan2(dir.Y, dir.X) * 180 / M_PI);
        line.insert(QStringLiteral("startPoint"), p);
        line.insert(QStringLiteral("alignmentPoint"), p);
        line.insert(QStringLiteral("horizontalJustification"), column);
        line.insert(QStringLiteral("verticalJustification"), 0);
        out.push_back(line);
    }
    return out;
}

// 3DFACE: its visible edges (the corners as the DXF reader lists them, or corner
// members). Edge i runs from corner i to the next; bit i of the invisible-edge
// flags (group 70) hides it. A triangle repeats its third corner: that edge has
// no length and its closing edge is the fourth.
TEntity* MakeFace(const J& e)
{
    std::vector<TVec2> pts;
    const QJsonArray vs = e.value(QLatin1String("vertices")).toArray();
    for (const QJsonValue& v : vs)
        pts.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
    if (vs.isEmpty())
        for (const char* k : {"corner1", "corner2", "corner3", "corner4"})
            if (e.value(QLatin1String(k)).isObject())
                pts.push_back(Pt(e, k));
    if (pts.size() < 3)
        return nullptr;
    if (pts.size() > 4)
        pts.resize(4);
    const int hidden = e.value(QLatin1String("invisibleEdgeFlags")).toInt(e.value(QLatin1String("flag")).toInt(0));
    auto* p = new TCADPolyLine();
    for (size_t i = 0; i < pts.size(); ++i) {
        const TVec2 a = pts[i], b = pts[(i + 1) % pts.size()];
        if (!(hidden & (1 << i)) && (b - a).Length() > 1e-12)
            p->AsList()->Add(new TSegment(a, b));
    }
    if (p->AsList()->Count() == 0) {
        // every edge hidden: nothing to draw
        delete p;
        return nullptr;
    }
    return p;
}

// MESH: its edges, each once, as the pieces of one polyline (a wire frame seen from above).
TEntity* MakeMesh(const J& e)
{
    const QJsonArray vs = e.value(QLatin1String("vertices")).toArray();
    std::set<std::pair<int, int>> edges;
    for (const QJsonValue& fv : e.value(QLatin1String("faceIndices")).toArray()) {
        const QJsonArray f = fv.toArray();
        for (int i = 0; i < f.size() && edges.size() < 200000; ++i) {
            const int a = f[i].toInt(-1), b = f[(i + 1) % f.size()].toInt(-1);
            if (a >= 0 && b >= 0 && a < vs.size() && b < vs.size() && a != b)
                edges.emplace(std::min(a, b), std::max(a, b));
        }
    }
    auto* p = new TCADPolyLine();
    auto at = [&](int i) { return TVec2(Num(vs[i].toObject(), "x"), Num(vs[i].toObject(), "y")); };
    for (const auto& [a, b] : edges)
        if ((at(a) - at(b)).Length() > 1e-12)
            p->AsList()->Add(new TSegment(at(a), at(b)));
    return p;
}

// A polyface mesh (POLYLINE flag 64): its position vertices (flags 64 and 128), then
// face records (128 alone) naming up to four of them from 1, a negative index starting an invisible edge.
// Its visible edges, each once, as the pieces of one polyline.
TEntity* MakePolyface(const J& e)
{
    std::vector<TVec2> pts;
    std::set<std::pair<int, int>> edges;
    for (const QJsonValue& vv : e.value(QLatin1String("vertices")).toArray()) {
        const J v = vv.toObject();
        const QJsonArray f = v.value(QLatin1String("faces")).toArray();
        if ((v.value(QLatin1String("flag")).toInt() & 192) != 128 || f.isEmpty()) {
            pts.emplace_back(Num(v, "x"), Num(v, "y"));
            continue;
        }
        std::vector<int> idx;
        for (const QJsonValue& i : f)
            if (i.toInt() != 0)
                idx.push_back(i.toInt());
        for (size_t i = 0; i < idx.size() && edges.size() < 200000; ++i) {
            const int a = std::abs(idx[i]) - 1, b = std::abs(idx[(i + 1) % idx.size()]) - 1;
            if (idx[i] > 0 && a != b)
                edges.emplace(std::min(a, b), std::max(a, b));
        }
    }
    auto* p = new TCADPolyLine();
    for (const auto& [a, b] : edges)
        if (b < int(pts.size()) && (pts[a] - pts[b]).Length() > 1e-12)
            p->AsList()->Add(new TSegment(pts[a], pts[b]));
    return p;
}

// A text's style: without one it is the drawing's standard style, as the DXF
// format defaults it (not an unnamed style, which only shape files have).
QString TextStyleNameOf(const J& e, const TDocument* doc)
{
    const QString name = Str(e, "styleName");
    if (!name.isEmpty() || !doc)
        return name;
    for (const QString& standard : {QStringLiteral("Standard"), QStringLiteral("STANDARD")})
        if (doc->relTextStyleObject(standard))
            return standard;
    return name;
}

// A text flagged backward (generation flag 2) or upside down (4): mirrored
// along or across its base line about its alignment point (a left-aligned
// text's start, the middle of a fit or aligned one), which stays where the
// drawing puts it.
void MirrorByFlags(TText* t, const J& src, bool flip, const TVec2& first)
{
    const int gen = src.value(QLatin1String("generationFlag")).toInt(src.value(QLatin1String("textGenerationFlag")).toInt());
    const bool back = gen & 2, down = gen & 4;
    if (!back && !down)
        return;
    const int h = src.value(QLatin1String("halign")).toInt(src.value(QLatin1String("horizontalJustification")).toInt());
    const int v = src.value(QLatin1String("valign")).toInt(src.value(QLatin1String("verticalJustification")).toInt());
    TVec2 a = first;
    if (!(h == 0 && v == 0) && h >= 0 && h <= 5 && v >= 0 && v <= 3) {
        const char* alignKey = src.contains(QLatin1String("endPoint")) ? "endPoint" : "alignmentPoint";
        const TVec2 align = Ocs(Pt(src, alignKey), flip);
        a = (h == 3 || h == 5) ? (first + align) * 0.5 : align;
    }
    const TVec2 d = t->Vector(), up = t->Mirrored() ? TVec2(d.Y, -d.X) : TVec2(-d.Y, d.X);
    TVec2 s = t->StartPoint();
    if (back) {
        s = s - d * (2 * cad::Dot(s - a, d));
        t->SetBackward(!t->Backward());
    }
    if (down) {
        s = s - up * (2 * cad::Dot(s - a, up));
        t->SetMirrored(!t->Mirrored());
    }
    t->SetStartPoint(s);
}

// Says that a text of record e slanted by what (degrees, as stored) is drawn upright.
void WarnUpright(const J& e, const QString& what)
{
    TLogUtils::Warn(QStringLiteral("TransFromDWG"), Str(e, "type"),
                    QStringLiteral("文字倾斜角 %1° 超出 ±%2°，按正体显示: %3").arg(what).arg(MaxOblique).arg(Str(e, "handle")));
}

// A text's stored slant as it is drawn; one no CAD program makes is drawn
// upright, and the log says which.
double SlantOf(const J& e, double stored)
{
    bool undrawable = false;
    const double a = ReadOblique(stored, &undrawable);
    if (undrawable)
        WarnUpright(e, QString::number(stored, 'g', 12));
    return a;
}

TText* MakeText(TText* t, const J& e, const TDocument* doc)
{
    const J src = e.value(QLatin1String("text")).isObject() ? e.value(QLatin1String("text")).toObject() : e;
    const double h = Num(src, "textHeight", Num(src, "height", 1));
    const bool flip = Flipped(e);
    t->SetText(src.value(QLatin1String("text")).toString());
    t->SetHeight(h);
    // the width factor: "xScale" of a TEXT, "scale" of a DXF attribute
    t->SetWidth(h * Num(src, "xScale", Num(src, "scale", 1)));
    const double rot = Num(src, "rotation") * M_PI / 180;
    t->SetVector(TVec2(std::cos(rot) * (flip ? -1 : 1), std::sin(rot)));
    t->SetStartPoint(Ocs(Pt(src, "startPoint"), flip));
    t->SetTextStyleName(TextStyleNameOf(src, doc));
    // seen from below its plane (a mirrored insertion's attribute) the text reads mirrored
    t->SetMirrored(flip);
    // its own slant (the reader gives its style's where the text has none)
    t->SetOblique(SlantOf(e, Num(src, "obliqueAngle")));
    const TVec2 first = t->StartPoint();
    Justify(t, src, flip, doc);
    MirrorByFlags(t, src, flip, first);
    return t;
}

// A multi-line text's measured size when the drawing stores none: its longest
// paragraph as the viewer draws it (at the character widths of 0.6 of the
// height up to code 128, else the height, without a text drawer) by its
// paragraphs' rows, at its style's width factor.
void MeasureWhenMissing(TMText* m, const TDocument* doc)
{
    if (m->ActualWidth() > 0 && m->ActualHeight() > 0)
        return;
    const double h = m->TextHeight() > 0 ? m->TextHeight() : 1;
    const TTextStyle* st = doc ? doc->relTextStyleObject(m->TextStyleName()) : nullptr;
    const double factor = st && st->Width > 0 && std::isfinite(st->Width) ? st->Width : 1;
    double widest = 0;
    if (!m->FormattedText().isEmpty()) {
        // each piece at its height, a stack as its wider part at the stack's size;
        // rows of taller pieces lie lower by as much
        double height = 0;
        bool first = true;
        for (const TMTextParagraph& p : ParseMTextFormats(m->FormattedText(), h, factor)) {
            double w = 0, tallest = 1;
            for (const TMTextRun& r : p) {
                const double size = r.Height * h, wide = size * r.Width * factor;
                tallest = std::max(tallest, r.Height);
                w += r.Stack.isNull() ? std::max(0.0, DrawnAdvance(doc, m->TextStyleName(), r.Text, wide))
                                      : 0.7 * std::max({0.0, DrawnAdvance(doc, m->TextStyleName(), r.Text, wide),
                                                        DrawnAdvance(doc, m->TextStyleName(), r.Lower, wide)}) +
                                            0.2 * size;
            }
            widest = std::max(widest, w);
            height += first ? tallest * h : std::max(1.0, tallest) * h * MTextLineSpacing;
            first = false;
        }
        if (m->ActualWidth() <= 0)
            m->SetActualWidth(widest * 1.001);
        if (m->ActualHeight() <= 0)
            m->SetActualHeight(height);
        return;
    }
    const QStringList paras = m->Text().split(QStringLiteral("\r\n"));
    auto advance = [&](const QString& s) {
        double w = DrawnAdvance(doc, m->TextStyleName(), s, h * factor);
        if (w < 0) {
            w = 0;
            for (QChar c : s)
                w += (c.unicode() <= 128 ? 0.6 : 1.0) * h * factor;
        }
        return w;
    };
    // a paragraph wider than the reference width takes a row more each time a
    // word no longer fits (a word wider than a row breaks by characters)
    const double blank = advance(QStringLiteral(" "));
    qsizetype rows = 0;
    for (const QString& p : paras) {
        const double w = advance(p);
        widest = std::max(widest, m->Width() > 0 ? std::min(w, m->Width()) : w);
        ++rows;
        if (m->Width() <= 0 || w <= m->Width())
            continue;
        double acc = -1;
        for (const QString& word : p.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const double ww = advance(word);
            if (acc >= 0 && acc + blank + ww <= m->Width()) {
                acc += blank + ww;
                continue;
            }
            if (acc >= 0)
                ++rows;
            acc = ww;
            if (ww > m->Width()) {
                rows += qsizetype(std::ceil(ww / m->Width())) - 1;
                acc = std::fmod(ww, m->Width());
            }
        }
    }
    if (m->ActualWidth() <= 0)
        m->SetActualWidth(widest * 1.001);
    if (m->ActualHeight() <= 0)
        m->SetActualHeight(h + double(std::max<qsizetype>(rows, 1) - 1) * h * MTextLineSpacing);
}

// A line type record as its pattern, unscaled: dashes (positive lengths), gaps
// (negative) and dots (0), each followed by the texts that stand at its end. A
// text is S high, or S times its style's height when the style has one. Nil
// for a pattern without a gap.
std::shared_ptr<const TCADLineType> LineTypeOf(const J& rec, const TDocument* doc)
{
    const QJsonArray dashes = rec.value(QLatin1String("pattern")).toArray();
    if (std::none_of(dashes.begin(), dashes.end(), [](const QJsonValue& v) { return v.toDouble() < 0; }))
        return nullptr;
    std::multimap<int, J> textsAt;
    for (const QJsonValue& v : rec.value(QLatin1String("texts")).toArray())
        textsAt.emplace(v.toObject().value(QLatin1String("at")).toInt(-1), v.toObject());
    auto lt = std::make_shared<TCADLineType>();
    const TTextStyle plain;
    for (int i = 0; i < dashes.size(); ++i) {
        const double d = dashes[i].toDouble();
        if (d > 0)
            lt->Add(new TLineTypeDown(d));
        else if (d < 0)
            lt->Add(new TLineTypeUp(-d));
        else
            lt->Add(new TLineTypeDot());
        for (auto [it, end] = textsAt.equal_range(i); it != end; ++it) {
            const J& t = it->second;
            const TTextStyle* st = doc ? doc->relTextStyleObject(Str(t, "style")) : nullptr;
            if (!st && doc)
                st = doc->relTextStyleObject(QStringLiteral("Standard"));
            const double scale = Num(t, "scale", 1);
            const double height = st && st->Height > 0 ? scale * st->Height : scale;
            if (height > 0 && !Str(t, "text").isEmpty())
                lt->Add(new TLineTypeText(Str(t, "text"), st ? st : &plain, height, Num(t, "rotation"),
                                          Num(t, "x"), Num(t, "y")));
        }
    }
    return lt;
}

// A colour as a multileader stores it: the high byte its kind (0xC0 by layer,
// 0xC1 by block, 0xC2 the true colour below, 0xC3 the colour index below).
void SetRawColor(TEntity* ent, int64_t raw)
{
    const int kind = int((raw >> 24) & 0xFF);
    int state = ent->State() & ~6;
    if (kind == 0xC0)
        state |= 2;
    else if (kind == 0xC1)
        state |= 4;
    else if (kind == 0xC2)
        ent->SetColor(RgbColor(int(raw & 0xFFFFFF)));
    else if (kind == 0xC3)
        ent->SetColor(RgbColor(AciRgb(int(raw & 0xFF))));
    else
        return;
    ent->SetState(state);
}

class TBuilder {
public:
    explicit TBuilder(TDocument* d) : doc(d) {}

    TDocument* doc;
    // layers by name, line type patterns (unscaled) by upper-cased name, the drawing's line type scale
    std::unordered_map<QString, TLayer*> layerByName;
    std::unordered_map<QString, std::shared_ptr<const TCADLineType>> patternByName;
    double ltscale = 1;
    std::unordered_map<QString, TBlock*> blockByHandle;
    std::unordered_map<QString, QString> nameByHandle;
    std::unordered_map<QString, TLayout*> layoutByBlock;
    // attribute definitions by handle (a multileader's block shows their values)
    std::unordered_map<QString, const J*> attdefByHandle;

    TEntity* Make(const J& e);
    std::vector<TEntity*> MakeAll(const J& e);
    void Style(TEntity* ent, const J& e);
    void Style(TEntity* ent, const TCommon& c);
    // A LINE, CIRCLE, ARC or POINT read in compact form, as Make makes it from its record.
    TEntity* MakeSimple(const TDxfSimpleEntity& e);
    TEntity* MakeHatch(const J& e);
    std::vector<TEntity*> MakeImage(const J& e);
    // the dots of the last pattern hatch made, drawn as points beside its lines
    std::vector<TVec2> patternDots;
    std::vector<TEntity*> MakeMultiLeader(const J& e);
    std::vector<TEntity*> MakeInserts(const J& e);
    std::vector<TEntity*> MakeLeader(const J& e);
    std::vector<TEntity*> MakeMLine(const J& e);
    // An insertion on a tilted plane (m) as one of the drawing's: its map turned,
    // scaled and turned again, the inner turn an insertion in a block of its own.
    void PutOnPlane(TBlockReference* b, const TAffine& m);
    std::map<QString, QString> planeBlockOf;  // block name and inner turn -> its block
    // The record whose look (colour, line type) a made piece takes instead of its
    // entity's: an MLINE's element lines, caps and fill.
    std::unordered_map<const TEntity*, J> lookOf;
};

// The edges of a hatch's loops, arcs as chords.
// (The chords of an ellipse or spline edge are a collection inside the loop.)
void AddLoopEdges(TEntityCollection* coll, std::vector<std::pair<TVec2, TVec2>>& edges)
{
    for (int k = 0; k < coll->EntityCount(); ++k) {
        TEntity* c = coll->GetEntity(k);
        if (auto* s = dynamic_cast<TSegment*>(c)) {
            edges.emplace_back(s->startPoint(), s->EndPoint());
        } else if (auto* a = dynamic_cast<TArc*>(c)) {
            TPoint2DArray pts;
            ArcPoints(a->center(), a->Radius(), a->StartAngle(), a->SweepAngle(), pts);
            for (size_t j = 1; j < pts.size(); ++j)
                edges.emplace_back(pts[j - 1], pts[j]);
        } else if (auto* sub = dynamic_cast<TEntityCollection*>(c)) {
            AddLoopEdges(sub, edges);
        }
    }
}

std::vector<std::pair<TVec2, TVec2>> LoopEdges(TEntityCollection* loops)
{
    std::vector<std::pair<TVec2, TVec2>> edges;
    for (int i = 0; i < loops->EntityCount(); ++i)
        if (auto* loop = dynamic_cast<TEntityCollection*>(loops->GetEntity(i)))
            AddLoopEdges(loop, edges);
    return edges;
}

// Hatch style 1 ("outer") fills the outermost areas only: loops inside two or
// more others go; style 2 ("ignore") fills the outermost loops whole: every
// loop inside another goes. Style 0 ("normal") keeps every loop (even-odd).
// A loop its flags mark as one the style draws (external 1 or outermost 16 for
// "outer", external for "ignore") stays wherever it lies: a hatch whose loops
// all carry the flag fills by nesting, island inside island, as the CAD
// program that wrote it shows it. flags[i] belongs to loop i.
void KeepLoopsOfStyle(TEntityCollection* hatch, int style, const std::vector<int>& flags)
{
    if (style != 1 && style != 2)
        return;
    const int drawn = style == 1 ? 1 | 16 : 1;
    std::vector<TPoint2DArray> rings;
    for (int i = 0; i < hatch->EntityCount(); ++i) {
        std::vector<std::pair<TVec2, TVec2>> edges;
        if (auto* loop = dynamic_cast<TEntityCollection*>(hatch->GetEntity(i)))
            AddLoopEdges(loop, edges);
        auto& r = rings.emplace_back();
        for (const auto& edge : edges)
            r.push_back(edge.first);
    }
    // the loops pair every loop with every other: beyond this many they all stay
    if (rings.size() < 2 || rings.size() > 2000)
        return;
    const std::vector<int> depth = RingDepths(rings);
    const int deepest = style == 1 ? 1 : 0;
    for (int i = hatch->EntityCount() - 1; i >= 0; --i)
        if (depth[size_t(i)] > deepest && !(size_t(i) < flags.size() && (flags[size_t(i)] & drawn)))
            hatch->DeleteEntity(i);
}

// The lines of a hatch pattern inside the loops (even-odd: an island stays empty), as
// the pieces of one polyline. Each definition line is a family of parallel lines through
// base + k * offset at its angle, dashed from that point on (positive dash lengths are
// drawn, negative ones are gaps, zero ones are dots: their points go to dots).
TEntity* PatternLines(TEntityCollection* loops, const QJsonArray& defs, bool flip, std::vector<TVec2>& dots)
{
    auto* out = new TCADPolyLine();
    const std::vector<std::pair<TVec2, TVec2>> edges = LoopEdges(loops);
    if (edges.empty())
        return out;
    TVec2 lo = edges[0].first, hi = lo;
    for (const auto& [a, b] : edges)
        for (const TVec2& q : {a, b}) {
            lo = TVec2(std::min(lo.X, q.X), std::min(lo.Y, q.Y));
            hi = TVec2(std::max(hi.X, q.X), std::max(hi.Y, q.Y));
        }
    const double extent = std::max((hi - lo).Length(), 1e-9);
    int64_t pieces = 0;
    bool cut = false;
    std::vector<double> ts;
    for (const QJsonValue& dv : defs) {
        const J def = dv.toObject();
        const double ang = (flip ? 180 - Num(def, "angle") : Num(def, "angle")) * M_PI / 180;
        TVec2 base = Pt(def, "base"), off = Pt(def, "offset");
        if (flip) {
            base.X = -base.X;
            off.X = -off.X;
        }
        std::vector<double> dashes;
        double period = 0;
        for (const QJsonValue& v : def.value(QLatin1String("dashLengths")).toArray()) {
            dashes.push_back(v.toDouble());
            period += std::fabs(v.toDouble());
        }
        const TVec2 d(std::cos(ang), std::sin(ang)), nrm(-d.Y, d.X);
        const double spacing = off.X * nrm.X + off.Y * nrm.Y, shift0 = base.X * nrm.X + base.Y * nrm.Y;
        if (!(std::fabs(spacing) > extent * 1e-6))
            continue;
        double nlo = 1e300, nhi = -1e300;
        for (const TVec2& q : {lo, hi, TVec2(lo.X, hi.Y), TVec2(hi.X, lo.Y)}) {
            nlo = std::min(nlo, q.X * nrm.X + q.Y * nrm.Y);
            nhi = std::max(nhi, q.X * nrm.X + q.Y * nrm.Y);
        }
        double k0 = (nlo - shift0) / spacing, k1 = (nhi - shift0) / spacing;
        if (k0 > k1)
            std::swap(k0, k1);
        if (!(std::fabs(k0) < 1e15 && std::fabs(k1) < 1e15))
            continue;
        // each line is cut with every edge: bound the lines by the work they make
        const double maxLines = std::max(1.0, double(MaxPatternWork) / double(edges.size()));
        if (k1 - k0 > maxLines) {
            k1 = k0 + maxLines;
            cut = true;
        }
        for (int64_t k = int64_t(std::ceil(k0)); k <= int64_t(std::floor(k1)) && pieces < MaxPatternPieces; ++k) {
            const TVec2 o(base.X + off.X * double(k), base.Y + off.Y * double(k));
            ts.clear();
            for (const auto& [a, b] : edges) {
                const double sa = (a.X - o.X) * nrm.X + (a.Y - o.Y) * nrm.Y;
                const double sb = (b.X - o.X) * nrm.X + (b.Y - o.Y) * nrm.Y;
                if ((sa > 0) == (sb > 0))
                    continue;
                const double f = sa / (sa - sb);
                const TVec2 x(a.X + (b.X - a.X) * f, a.Y + (b.Y - a.Y) * f);
                ts.push_back((x.X - o.X) * d.X + (x.Y - o.Y) * d.Y);
            }
            std::sort(ts.begin(), ts.end());
            auto piece = [&](double t0, double t1) {
                if (t1 - t0 > extent * 1e-9 && pieces++ < MaxPatternPieces)
                    out->AsList()->Add(new TSegment(o + d * t0, o + d * t1));
            };
            for (size_t i = 0; i + 1 < ts.size(); i += 2) {
                const double t0 = ts[i], t1 = ts[i + 1];
                if (dashes.empty() || period < extent * 1e-6) {
                    piece(t0, t1);
                    continue;
                }
                double pos = std::floor(t0 / period) * period;
                for (int64_t guard = 0; pos < t1 && pieces < MaxPatternPieces && guard < 4 * MaxPatternPieces;)
                    for (size_t j = 0; j < dashes.size() && pos < t1; ++j, ++guard) {
                        const double len = std::fabs(dashes[j]);
                        if (dashes[j] > 0)
                            piece(std::max(pos, t0), std::min(pos + len, t1));
                        else if (dashes[j] == 0 && pos >= t0 && pos <= t1 && pieces++ < MaxPatternPieces)
                            dots.push_back(o + d * pos);
                        pos += len;
                    }
            }
        }
    }
    if (cut || pieces >= MaxPatternPieces)
        TLogUtils::Warn(QStringLiteral("TransFromDWG"), QStringLiteral("HATCH"),
                        QStringLiteral("填充图案线过多，已截断"));
    return out;
}

// Start and sweep in degrees of an arc or elliptic edge of a hatch loop; a clockwise
// edge counts its angles backwards.
std::pair<double, double> EdgeAngles(const J& ed)
{
    double s = Num(ed, "startAngle"), en = Num(ed, "endAngle");
    const bool ccw = ed.value(QLatin1String("isCCW")).toBool(true) || ed.value(QLatin1String("isCCW")).toInt(1) != 0;
    if (!ccw) {
        s = -s;
        en = -en;
    }
    return {s, SweepOf(s, en) * (ccw ? 1 : -1)};
}

// IMAGE: the picture over its corners (the insertion point its lower left, the
// pixel vectors times the size in pixels its sides) when its file was found and
// reads as a picture; otherwise its frame with the file's name inside, as CAD
// programs show a picture they cannot load.
std::vector<TEntity*> TBuilder::MakeImage(const J& e)
{
    const TVec2 at = Pt(e, "position");
    const J size = e.value(QLatin1String("imageSize")).toObject();
    const TVec2 u = Pt(e, "uPixel") * Num(size, "x"), v = Pt(e, "vPixel") * Num(size, "y");
    if (!(u.Length() > 1e-12 && v.Length() > 1e-12) || !std::isfinite(u.Length() + v.Length()))
        return {};
    const QString path = Str(e, "imagePath");
    if (!path.isEmpty()) {
        try {
            if (TPictureEntity* pic = TPictureEntity::CreatePicture(path)) {
                pic->SetCorners(at, at + u, at + u + v, at + v);
                SetCommon(pic, e);
                return {pic};
            }
        } catch (const std::exception&) {
            // a file that is no picture we read: shown as a missing one
        }
    }
    TCADPolyLine* frame = ChordPolyLine({at, at + u, at + u + v, at + v, at});
    SetCommon(frame, e);
    std::vector<TEntity*> out{frame};
    QString name = Str(e, "imageFile");
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty())
        return out;
    // the name across the middle of the frame, as wide as 80 % of it at most and
    // a fifth of its height at most, reading along its bottom edge
    const double w = u.Length(), h = v.Length();
    const double advance = DrawnAdvance(doc, QStringLiteral("Standard"), name, 1);
    const double per = advance > 0 ? advance : 0.8 * double(name.size());
    const double height = std::min(h / 5, 0.8 * w / std::max(per, 1e-9));
    const TVec2 mid = at + (u + v) * 0.5;
    const double rot = std::atan2(u.Y, u.X) * 180 / M_PI;
    auto point = [](const TVec2& q) { return QJsonObject{{QStringLiteral("x"), q.X}, {QStringLiteral("y"), q.Y}}; };
    const J text{{QStringLiteral("text"), name},
                 {QStringLiteral("textHeight"), height},
                 {QStringLiteral("rotation"), rot},
                 {QStringLiteral("startPoint"), point(mid)},
                 {QStringLiteral("alignmentPoint"), point(mid)},
                 {QStringLiteral("halign"), 4},
                 {QStringLiteral("styleName"), QStringLiteral("Standard")}};
    TText* t = MakeText(new TText(), text, doc);
    SetCommon(t, e);
    out.push_back(t);
    return out;
}

TEntity* TBuilder::MakeHatch(const J& e)
{
    auto* h = new TMiddleHatch();
    const bool flip = Flipped(e);
    std::vector<int> loopFlags;  // each kept loop's path flags
    for (const QJsonValue& pv : e.value(QLatin1String("boundaryPaths")).toArray()) {
        const J p = pv.toObject();
        auto* loop = new TEntityCollection();
        if (p.contains(QLatin1String("vertices"))) {
            AddVertexPieces(loop, p.value(QLatin1String("vertices")).toArray(), true, flip);
        } else {
            for (const QJsonValue& ev : p.value(QLatin1String("edges")).toArray()) {
                const J ed = ev.toObject();
                const int t = ed.value(QLatin1String("type")).toInt();
                if (t == 1) {
                    loop->AsList()->Add(new TSegment(Ocs(Pt(ed, "start"), flip), Ocs(Pt(ed, "end"), flip)));
                } else if (t == 2) {
                    const auto [s, sweep] = EdgeAngles(ed);
                    auto* a = new TArc(Ocs(Pt(ed, "center"), flip), Num(ed, "radius"), s, sweep);
                    loop->AsList()->Add(a);
                } else if (t == 3) {
                    // elliptic arc: centre, major axis end (from the centre), minor/major ratio
                    const TVec2 c = Pt(ed, "center"), m = Pt(ed, "end");
                    const double ratio = Num(ed, "lengthOfMinorAxis", 1);
                    const TVec2 minor(-m.Y * ratio, m.X * ratio);
                    const auto [s, sweep] = EdgeAngles(ed);
                    // as many chords as an arc of that sweep is filled with
                    const int n = std::clamp(int(std::ceil(128 * std::min(std::fabs(sweep), 360.0) / 360 - 1e-9)), 4, 128);
                    std::vector<TVec2> pts;
                    for (int k = 0; k <= n; ++k) {
                        const double u = (s + sweep * k / n) * M_PI / 180;
                        pts.push_back(Ocs(TVec2(c.X + m.X * std::cos(u) + minor.X * std::sin(u),
                                                c.Y + m.Y * std::cos(u) + minor.Y * std::sin(u)), flip));
                    }
                    // the chords of a curved edge go together: a fill counts them as one edge
                    loop->AsList()->Add(ChordPolyLine(pts));
                } else if (t == 4) {
                    // spline: its chords, as a SPLINE entity's
                    std::vector<TVec2> pts = SplinePoints(
                        ed.value(QLatin1String("controlPoints")).toArray(), ed.value(QLatin1String("knots")).toArray(),
                        ed.value(QLatin1String("weights")).toArray(), ed.value(QLatin1String("degree")).toInt(3),
                        ed.value(QLatin1String("fitDatum")).toArray(), Pt(ed, "startTangent"), Pt(ed, "endTangent"));
                    for (TVec2& q : pts)
                        q = Ocs(q, flip);
                    loop->AsList()->Add(ChordPolyLine(pts));
                }
            }
        }
        if (loop->EntityCount() > 0) {
            h->AsList()->Add(loop);
            loopFlags.push_back(p.value(QLatin1String("boundaryPathTypeFlag")).toInt(0));
        } else {
            delete loop;
        }
    }
    KeepLoopsOfStyle(h, e.value(QLatin1String("hatchStyle")).toInt(0), loopFlags);
    // a pattern hatch draws its pattern's lines inside the loops, not a fill
    const QJsonArray defs = e.value(QLatin1String("definitionLines")).toArray();
    if (e.value(QLatin1String("solidFill")).toInt(1) == 0 && !defs.isEmpty()) {
        TEntity* lines = PatternLines(h, defs, flip, patternDots);
        delete h;
        return lines;
    }
    return h;
}

// What the loader resolves from the tables: an entity by layer carries its
// layer's colour (the State bit keeps the method), and a dashed line type,
// its own or its layer's, becomes the entity's pattern, scaled by the
// drawing's and the entity's line type scales. A line type by layer or by
// block is marked in State too (LineTypeByLayerBit, LineTypeByBlockBit) with
// the entity's own scale in TempVal: block content on layer 0 takes its
// insertion's layer's pattern, and by-block content the insertion's.
void TBuilder::Style(TEntity* ent, const J& e)
{
    Style(ent, CommonOf(e));
    if (auto* r = dynamic_cast<TBlockReference*>(ent)) {
        const QJsonArray as = e.value(QLatin1String("attribs")).toArray();
        for (int i = 0; i < r->Attributes()->Count() && i < as.size(); ++i)
            if (auto* a = dynamic_cast<TEntity*>(r->Attributes()->Items(i)))
                Style(a, as[i].toObject());
    }
}

void TBuilder::Style(TEntity* ent, const TCommon& c)
{
    auto lit = layerByName.find(ent->LayerName());
    // by layer as SetCommon marked it (a multileader's block takes its content colour instead)
    if (ent->GetStateSet(1) && lit != layerByName.end())
        ent->SetColor(lit->second->Color);
    QString lt = c.LineType;
    const bool byLayer = lt.isEmpty() || lt.compare(QLatin1String("ByLayer"), Qt::CaseInsensitive) == 0;
    const bool byBlock = !byLayer && lt.compare(QLatin1String("ByBlock"), Qt::CaseInsensitive) == 0;
    if (byLayer || byBlock) {
        ent->SetStateSet(byLayer ? LineTypeByLayerBit : LineTypeByBlockBit, true);
        ent->SetTempVal(c.LineTypeScale);
    }
    if (byLayer)
        lt = lit != layerByName.end() ? lit->second->LinetypeObjectName : QString();
    auto pit = patternByName.find(lt.toUpper());
    if (pit != patternByName.end() && pit->second->Count() > 0) {
        SetPattern(ent, pit->second.get(), ltscale * c.LineTypeScale);
    }
    // transparency as the colour's alpha: its own, else by block (its insertion's,
    // found when the block is expanded), else its layer's (the layer colour's alpha)
    const int own = AlphaOfTransparency(c.Transparency);
    const bool byBlockAlpha = TransparencyByBlock(c.Transparency);
    ent->SetStateSet(TransparencyByBlockBit, byBlockAlpha);
    TByteColor col = ent->Color();
    col.A = own >= 0 ? uint8_t(own) : lit != layerByName.end() && !byBlockAlpha ? lit->second->Color.A : 255;
    if (col.A != ent->Color().A)
        ent->SetColor(col);
}

TEntity* TBuilder::MakeSimple(const TDxfSimpleEntity& e)
{
    const bool flip = e.Flipped();
    const TVec2 p0(e.P0.XOr0(), e.P0.YOr0());
    const double radius = e.Radius.value_or(0);
    TEntity* r = nullptr;
    switch (e.Kind) {
    case TDxfSimpleEntity::Line: r = new TSegment(p0, TVec2(e.P1.XOr0(), e.P1.YOr0())); break;
    case TDxfSimpleEntity::Circle: r = new TCircle(Ocs(p0, flip), radius); break;
    case TDxfSimpleEntity::Arc: {
        double st = e.StartAngle.value_or(0), en = e.EndAngle.value_or(0);
        if (flip) {
            const double s2 = 180 - en, e2 = 180 - st;
            st = s2;
            en = e2;
        }
        r = new TArc(Ocs(p0, flip), radius, st, SweepOf(st, en));
        break;
    }
    case TDxfSimpleEntity::Point: r = new TPointFigure(p0); break;
    case TDxfSimpleEntity::LwPolyline: return nullptr;
    }
    return r;
}

// A multileader: a leader per leader line (its vertices, then the section's
// last point), the landing line, and the text or the block it points at.
std::vector<TEntity*> TBuilder::MakeMultiLeader(const J& e)
{
    std::vector<TEntity*> out;
    std::vector<TEntity*> doglegs;
    const bool dogleg = e.value(QLatin1String("doglegEnabled")).toBool(true);
    for (const QJsonValue& sv : e.value(QLatin1String("leaderSections")).toArray()) {
        const J sec = sv.toObject();
        const bool hasLast = sec.value(QLatin1String("lastLeaderLinePointSet")).toBool(true) &&
                             sec.contains(QLatin1String("lastLeaderLinePoint"));
        const TVec2 last = Pt(sec, "lastLeaderLinePoint");
        for (const QJsonValue& lv : sec.value(QLatin1String("leaderLines")).toArray()) {
            TPoint2DArray pts;
            for (const QJsonValue& v : lv.toObject().value(QLatin1String("vertices")).toArray())
                pts.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
            if (hasLast)
                pts.push_back(last);
            if (pts.size() < 2)
                continue;
            auto* l = new TLeader();
            l->SetNumVertex(static_cast<int32_t>(pts.size()));
            for (size_t i = 0; i < pts.size(); ++i)
                l->SetVertex(static_cast<int>(i), pts[i]);
            l->SetHasArrowHead(true);
            out.push_back(l);
            // a closed filled arrow at the leader's start, pointing along its first piece
            const double size = Num(e, "arrowheadSize");
            const TVec2 along = pts[1] - pts[0];
            if (size > 0 && along.Length() > 1e-12) {
                const TVec2 d = along * (1 / along.Length()), n(-d.Y, d.X);
                auto* a = new TSolid();
                a->SetNumOfPoint(3);
                a->SetPoint(0, pts[0]);
                a->SetPoint(1, pts[0] + d * size + n * (size / 6));
                a->SetPoint(2, pts[0] + d * size - n * (size / 6));
                out.push_back(a);
            }
        }
        const J dir = sec.value(QLatin1String("doglegVector")).toObject();
        const double len = Num(sec, "doglegLength", Num(e, "doglegLength"));
        if (dogleg && hasLast && len > 0 && (Num(dir, "x") != 0 || Num(dir, "y") != 0)) {
            const double n = std::hypot(Num(dir, "x"), Num(dir, "y"));
            out.push_back(new TSegment(last, TVec2(last.X + Num(dir, "x") / n * len, last.Y + Num(dir, "y") / n * len)));
            doglegs.push_back(out.back());
        }
    }
    const int content = e.value(QLatin1String("contentType")).toInt();
    // Text flowing top to bottom: the CAD program draws its paragraphs on one
    // line, unwrapped, in a box as tall as the text's width (at least a row).
    const bool oneLine = e.value(QLatin1String("textFlowDirection")).toInt() == 3;
    QString text = Str(e, "textContent");
    if (oneLine)
        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    if (content == 2 && !text.isEmpty()) {
        auto* m = new TMText();
        m->SetText(text);
        m->SetTextHeight(Num(e, "textHeight"));
        m->SetWidth(oneLine ? 0 : Num(e, "textWidth"));
        const J d = e.value(QLatin1String("textDirection")).toObject();
        m->SetRotation((Num(d, "x") != 0 || Num(d, "y") != 0) ? std::atan2(Num(d, "y"), Num(d, "x")) * 180 / M_PI : 0);
        // the entity's attachment, else its text's own (a DXF before 2007 gives only that)
        m->SetAttachment(e.value(QLatin1String("textAttachmentPoint")).toInt(e.value(QLatin1String("textAttachment")).toInt(1)));
        m->SetInsertPoint(Pt(e, "textAnchor"));
        m->SetLocation(Pt(e, "textAnchor"));
        const QString formatted = oneLine ? MTextJoinParagraphs(Str(e, "textFormatted")) : Str(e, "textFormatted");
        if (MTextHasFormats(formatted))
            m->SetFormattedText(MTextRelativeHeights(formatted, m->TextHeight()));
        MeasureWhenMissing(m, doc);
        out.push_back(m);
        const double a = m->Rotation() * M_PI / 180;
        const TVec2 dx(std::cos(a), std::sin(a)), u(-dx.Y, dx.X);
        const int at = m->Attachment() >= 1 && m->Attachment() <= 9 ? m->Attachment() : 1;
        const double hx = (at - 1) % 3 * 0.5, vy = (at - 1) / 3 * 0.5;
        const double w = m->Width() > 0 ? m->Width() : m->ActualWidth();
        const double h = oneLine ? std::max(Num(e, "textWidth"), m->ActualHeight()) : m->ActualHeight();
        const double gap = std::max(0.0, Num(e, "landingGap"));
        // The anchor is placed by the text's width in the CAD program's font;
        // the box keeps its near edge the landing gap beside the landings'
        // end whatever the width of the text as drawn here.
        int side = 0;
        TVec2 landing, leaderEnd;
        bool ended = false;
        for (const QJsonValue& sv : e.value(QLatin1String("leaderSections")).toArray()) {
            const J sec = sv.toObject();
            const J v = sec.value(QLatin1String("doglegVector")).toObject();
            const double n = std::hypot(Num(v, "x"), Num(v, "y"));
            if (!ended && sec.contains(QLatin1String("lastLeaderLinePoint"))) {
                leaderEnd = Pt(sec, "lastLeaderLinePoint");
                ended = true;
            }
            if (!sec.contains(QLatin1String("lastLeaderLinePoint")) || n < 1e-12)
                continue;
            const TVec2 dir(Num(v, "x") / n, Num(v, "y") / n);
            const double along = dir.X * dx.X + dir.Y * dx.Y;
            const int s = along > 0.5 ? 1 : along < -0.5 ? -1 : 0;
            const double len = Num(sec, "doglegLength", Num(e, "doglegLength"));
            if (side == 0 && s != 0) {
                side = s;
                landing = Pt(sec, "lastLeaderLinePoint") + dir * (dogleg && len > 0 ? len : 0);
            } else if (s != side) {
                side = 2;  // landings on both sides, or across the text: the anchor stays
            }
        }
        // A vertical attachment: the text stands centred above (or below) the
        // leader's end, without a landing. Files before 2010 do not say so:
        // there the file's text, though its landing points along the text, is
        // centred over the leader's end and not beside the landing (a text
        // beside its landing is centred at least half its width from it).
        const TVec2 centre = m->InsertPoint() + dx * (w * (0.5 - hx));
        const double offCentre = (centre.X - leaderEnd.X) * dx.X + (centre.Y - leaderEnd.Y) * dx.Y;
        // (a text flowing top to bottom has a box of another shape in the CAD
        // program: its file anchor says nothing of that)
        const bool vertical = ended && (e.value(QLatin1String("textAttachmentDirection")).toInt() == 1 ||
                                        (!oneLine && (side == 1 || side == -1) && std::fabs(offCentre) < w / 4));
        if (vertical) {
            m->SetInsertPoint(m->InsertPoint() - dx * offCentre);
            m->SetLocation(m->InsertPoint());
            for (TEntity* s : doglegs) {
                out.erase(std::find(out.begin(), out.end(), s));
                delete s;
            }
        } else if (side == 1 || side == -1) {
            // "underline bottom line" (5), "underline top line" (6) and "underline all"
            // (8) of the side the landing meets: a line from the landing along the text
            const int kind = side == 1 ? e.value(QLatin1String("textLeftAttachmentType")).toInt()
                                       : e.value(QLatin1String("textRightAttachmentType")).toInt();
            if (kind == 5 || kind == 6 || kind == 8)
                out.push_back(new TSegment(landing, landing + dx * (side * (w + gap))));
        }
        if (!vertical && (side == 1 || side == -1)) {
            const double left = landing.X * dx.X + landing.Y * dx.Y + (side == 1 ? gap : -gap - w);
            const TVec2 anchor = m->InsertPoint();
            const double shift = left + w * hx - (anchor.X * dx.X + anchor.Y * dx.Y);
            m->SetInsertPoint(anchor + dx * shift);
            m->SetLocation(anchor + dx * shift);
        }
        // the frame around the text, the landing gap away from it
        if (e.value(QLatin1String("textFrameEnabled")).toBool()) {
            const TVec2 tl = m->InsertPoint() - dx * (w * hx) + u * (h * vy);
            const TVec2 c[4] = {tl + (u - dx) * gap, tl + dx * (w + gap) + u * gap,
                                tl + dx * (w + gap) - u * (h + gap), tl - dx * gap - u * (h + gap)};
            auto* frame = new TCADPolyLine();
            for (int i = 0; i < 4; ++i)
                frame->AsList()->Add(new TSegment(c[i], c[(i + 1) % 4]));
            out.push_back(frame);
        }
    }
    const J blk = e.value(QLatin1String("blockContent")).toObject();
    QString blockName = Str(blk, "name");
    if (blockName.isEmpty() && nameByHandle.count(Str(blk, "blockContentId")))
        blockName = nameByHandle.at(Str(blk, "blockContentId"));
    if (content == 1 && !blockName.isEmpty()) {
        auto* r = new TBlockReference();
        r->SetName(blockName);
        r->SetPosition(Pt(blk, "position"));
        const J sc = blk.value(QLatin1String("scale")).toObject();
        r->SetXScale(Num(sc, "x", 1));
        r->SetYScale(Num(sc, "y", 1));
        r->SetRotation(Num(blk, "rotation"));
        // the attribute values it shows, each where its definition lies in the
        // block, carried to the insertion (attributes are held in the parent's space)
        const TBlock* def = doc->Blocks().FindName(blockName);
        const TVec2 base = def ? def->Origin() : TVec2(0, 0);
        for (const QJsonValue& av : e.value(QLatin1String("blockAttributes")).toArray()) {
            const J a = av.toObject();
            const auto it = attdefByHandle.find(Str(a, "id"));
            if (it == attdefByHandle.end())
                continue;
            J value = *it->second;
            value.insert(QLatin1String("text"), a.value(QLatin1String("text")).toString());
            auto* ar = new TAttributeReference();
            MakeText(ar, value, doc);
            SetCommon(ar, value);
            ar->SetTag(Str(value, "tag"));
            if (AttributeFlags(value) & 1)
                ar->SetIsHide(true);
            ar->Move(TVec2(-base.X, -base.Y));
            ar->SelfScale(std::fabs(r->XScale()));
            ar->Rotate(TVec2(0, 0), r->Rotation());
            ar->Move(r->Position());
            r->Attributes()->Add(ar);
        }
        out.push_back(r);
    }
    for (TEntity* x : out)
        SetCommon(x, e);
    // the block's colour is the content colour: by-block parts of it take that
    if (content == 1 && !out.empty())
        if (auto* r = dynamic_cast<TBlockReference*>(out.back()); r && e.contains(QLatin1String("blockContentColor")))
            SetRawColor(r, int64_t(e.value(QLatin1String("blockContentColor")).toDouble()));
    return out;
}

// An INSERT with rows and columns (MINSERT) is an insertion per cell: the cell steps
// turn with the insertion but are not scaled; the attributes stay with the first.
std::vector<TEntity*> TBuilder::MakeInserts(const J& e)
{
    const int64_t rows = std::max(1, e.value(QLatin1String("rowCount")).toInt(1));
    const int64_t cols = std::max(1, e.value(QLatin1String("columnCount")).toInt(1));
    std::vector<TEntity*> out;
    auto* first = static_cast<TBlockReference*>(Make(e));
    out.push_back(first);
    if (rows * cols <= 1)
        return out;
    if (rows * cols > MaxInsertCells) {
        TLogUtils::Warn(QStringLiteral("TransFromDWG"), QStringLiteral("MINSERT"),
                        QStringLiteral("阵列插入过多，只取第一个: ") + Str(e, "handle"));
        return out;
    }
    const double rot = first->Rotation() * M_PI / 180;
    const TVec2 cx(std::cos(rot), std::sin(rot)), cy(-std::sin(rot), std::cos(rot));
    const double dx = Num(e, "columnSpacing") * (Flipped(e) ? -1 : 1), dy = Num(e, "rowSpacing");
    J plain = e;
    plain.remove(QLatin1String("attribs"));
    const J at = e.value(QLatin1String("insertionPoint")).toObject();
    const bool tilted = TiltedPlane(e, 0).has_value();
    // on a tilted plane the cells lie in its coordinates, each placed as the first
    const double r0 = Num(e, "rotation") * M_PI / 180;
    const TVec2 px(std::cos(r0), std::sin(r0)), py(-std::sin(r0), std::cos(r0));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            if (r == 0 && c == 0)
                continue;
            if (tilted) {
                const TVec2 p = Pt(e, "insertionPoint") + px * (Num(e, "columnSpacing") * double(c)) +
                                py * (dy * double(r));
                J cellAt = at;
                cellAt.insert(QLatin1String("x"), p.X);
                cellAt.insert(QLatin1String("y"), p.Y);
                J cell = plain;
                cell.insert(QLatin1String("insertionPoint"), cellAt);
                out.push_back(Make(cell));
                continue;
            }
            auto* copy = static_cast<TBlockReference*>(Make(plain));
            copy->SetPosition(first->Position() + cx * (dx * double(c)) + cy * (dy * double(r)));
            out.push_back(copy);
        }
    return out;
}

void TBuilder::PutOnPlane(TBlockReference* b, const TAffine& m)
{
    const double r = b->Rotation() * M_PI / 180;
    const TVec2 X = m.Dir(TVec2(std::cos(r), std::sin(r)) * b->XScale());
    const TVec2 Y = m.Dir(TVec2(-std::sin(r), std::cos(r)) * b->YScale());
    // [X Y] = R(phi) diag(s1, s2) R(theta); s2 < 0 where the map turns the plane over
    const double E = (X.X + Y.Y) / 2, F = (X.X - Y.Y) / 2, G = (X.Y + Y.X) / 2, H = (X.Y - Y.X) / 2;
    const double Q = std::hypot(E, H), R = std::hypot(F, G);
    const double a1 = std::atan2(G, F), a2 = std::atan2(H, E);
    const double theta = (a2 - a1) / 2 * 180 / M_PI, phi = (a2 + a1) / 2 * 180 / M_PI;
    if (!std::isfinite(Q + R + theta + phi))
        return;
    b->SetPosition(m.Point(b->Position()));
    b->SetRotation(phi);
    b->SetXScale(Q + R);
    b->SetYScale(Q - R);
    if (std::fabs(std::remainder(theta, 360.0)) < 1e-9)
        return;
    const QString key = b->Name() + QLatin1Char('\n') + QString::number(theta, 'g', 17);
    QString& name = planeBlockOf[key];
    if (name.isEmpty()) {
        for (int k = int(planeBlockOf.size());; ++k) {
            name = QStringLiteral("*OCS%1").arg(k);
            if (!doc->Blocks().FindName(name))
                break;
        }
        // everything of the insertion's own (layer, colour, line type, transparency) by block
        TCommon c;
        c.Layer = QStringLiteral("0");
        c.ColorIndex = 0;
        c.LineType = QStringLiteral("ByBlock");
        c.Transparency = 0x01000000;
        auto* inner = new TBlockReference();
        inner->SetName(b->Name());
        inner->SetPosition(TVec2(0, 0));
        inner->SetRotation(theta);
        inner->SetXScale(1);
        inner->SetYScale(1);
        SetCommon(inner, c);
        Style(inner, c);
        inner->SetBlockName(name);
        auto* blk = new TBlock();
        blk->SetName(name);
        blk->SetOrigin(TVec2(0, 0));
        blk->AsList()->Add(inner);
        doc->AddBlock(blk);
    }
    b->SetName(name);
}

// A LEADER's line and its arrow head: a closed filled arrow (the dimension style's
// size) with its tip at the first vertex, along the first piece.
std::vector<TEntity*> TBuilder::MakeLeader(const J& e)
{
    std::vector<TEntity*> out;
    auto* l = static_cast<TLeader*>(Make(e));
    out.push_back(l);
    const double size = Num(e, "arrowheadSize");
    if (!l->HasArrowHead() || l->NumVertex() < 2 || !(size > 0))
        return out;
    const TVec2 tip = l->GetVertexAt(0), along = l->GetVertexAt(1) - tip;
    if (along.Length() < 1e-12)
        return out;
    const TVec2 d = along * (1 / along.Length()), n(-d.Y, d.X);
    auto* a = new TSolid();
    a->SetNumOfPoint(3);
    a->SetPoint(0, tip);
    a->SetPoint(1, tip + d * size + n * (size / 6));
    a->SetPoint(2, tip + d * size - n * (size / 6));
    SetCommon(a, e);
    out.push_back(a);
    return out;
}

// An MLINE gives one polyline per element line; every other record one entity or none.
std::vector<TEntity*> TBuilder::MakeAll(const J& e)
{
    if (Str(e, "type") == QLatin1String("MULTILEADER"))
        return MakeMultiLeader(e);
    if (Str(e, "type") == QLatin1String("INSERT"))
        return MakeInserts(e);
    if (Str(e, "type") == QLatin1String("LEADER"))
        return MakeLeader(e);
    if (Str(e, "type") == QLatin1String("IMAGE"))
        return MakeImage(e);
    if (Str(e, "type") != QLatin1String("MLINE")) {
        patternDots.clear();
        TEntity* r = Make(e);
        std::vector<TEntity*> out;
        // drawn on its own plane: as the view sees that plane from above
        const std::optional<TAffine> plane = OnOwnPlane(e) ? TiltedPlane(e, ElevationOf(e)) : std::nullopt;
        if (r && plane && !dynamic_cast<TBlockReference*>(r)) {
            if (TEntity* made = MapOnPlane(r, *plane)) {
                SetCommon(made, e);
                delete r;
                r = made;
            }
        }
        if (r)
            out.push_back(r);
        // a pattern's dots: each a point, on the hatch's layer in its colour
        for (const TVec2& q : patternDots) {
            auto* pt = new TPointFigure(plane ? plane->Point(q) : q);
            SetCommon(pt, e);
            out.push_back(pt);
        }
        patternDots.clear();
        return out;
    }
    return MakeMLine(e);
}

// An MLINE's pieces as the reader laid them out: the fill first (under the lines),
// then the element lines and the caps' arcs, each in its own look.
std::vector<TEntity*> TBuilder::MakeMLine(const J& e)
{
    std::vector<TEntity*> out;
    auto add = [&](TEntity* piece, const J& look) {
        J own = e;
        for (const char* k : {"colorIndex", "rgb", "lineType"}) {
            own.remove(QLatin1String(k));
            if (look.contains(QLatin1String(k)))
                own.insert(QLatin1String(k), look.value(QLatin1String(k)));
        }
        SetCommon(piece, own);
        lookOf[piece] = own;
        out.push_back(piece);
    };
    auto points = [](const QJsonArray& a) {
        std::vector<TVec2> pts;
        for (const QJsonValue& v : a)
            pts.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
        return pts;
    };
    const J fillLook = e.value(QLatin1String("fill")).toObject();
    for (const QJsonValue& fv : e.value(QLatin1String("fills")).toArray()) {
        const std::vector<TVec2> pts = points(fv.toArray());
        if (pts.size() < 3)
            continue;
        auto* f = new TMiddleFill();
        for (size_t i = 0; i < pts.size(); ++i)
            f->AsList()->Add(new TSegment(pts[i], pts[(i + 1) % pts.size()]));
        add(f, fillLook);
    }
    for (const QJsonValue& lv : e.value(QLatin1String("lines")).toArray()) {
        const J line = lv.toObject();
        TCADPolyLine* p = ChordPolyLine(points(line.value(QLatin1String("points")).toArray()));
        if (p->EntityCount() == 0) {
            delete p;
            continue;
        }
        add(p, line);
    }
    for (const QJsonValue& av : e.value(QLatin1String("arcs")).toArray()) {
        const J a = av.toObject();
        const double s = Num(a, "startAngle"), en = Num(a, "endAngle");
        if (!(Num(a, "radius") > 0))
            continue;
        add(new TArc(Pt(a, "center"), Num(a, "radius"), s, SweepOf(s, en)), a);
    }
    return out;
}

TEntity* TBuilder::Make(const J& e)
{
    const QString type = Str(e, "type");
    const bool flip = Flipped(e);
    TEntity* r = nullptr;
    if (type == QLatin1String("LINE")) {
        r = new TSegment(Pt(e, "startPoint"), Pt(e, "endPoint"));
    } else if (type == QLatin1String("CIRCLE")) {
        r = new TCircle(Ocs(Pt(e, "center"), flip), Num(e, "radius"));
    } else if (type == QLatin1String("ARC")) {
        double s = Num(e, "startAngle"), en = Num(e, "endAngle");
        if (flip) {
            const double s2 = 180 - en, e2 = 180 - s;
            s = s2;
            en = e2;
        }
        r = new TArc(Ocs(Pt(e, "center"), flip), Num(e, "radius"), s, SweepOf(s, en));
    } else if (type == QLatin1String("POINT")) {
        r = new TPointFigure(Pt(e, "position"));
    } else if (type == QLatin1String("POLYLINE") && (e.value(QLatin1String("flag")).toInt() & 64)) {
        r = MakePolyface(e);
    } else if (type == QLatin1String("LWPOLYLINE") || type == QLatin1String("POLYLINE2D") ||
               type == QLatin1String("POLYLINE3D") ||
               (type == QLatin1String("POLYLINE") && !e.value(QLatin1String("vertices")).toArray().isEmpty())) {
        auto* p = new TCADPolyLine();
        const int flag = e.value(QLatin1String("flag")).toInt();
        AddPolylinePieces(p, e, CurveVertices(e.value(QLatin1String("vertices")).toArray()), (flag & 1) != 0, flip);
        r = p;
    } else if (type == QLatin1String("ELLIPSE")) {
        r = MakeEllipse(e);
    } else if (type == QLatin1String("SPLINE")) {
        r = MakeSpline(e);
    } else if (type == QLatin1String("SOLID") || type == QLatin1String("TRACE")) {
        auto* s = new TSolid();
        TVec2 c[4] = {Pt(e, "corner1"), Pt(e, "corner2"), Pt(e, "corner4"), Pt(e, "corner3")};
        // the DXF reader lists the corners in file order
        const QJsonArray ps = e.value(QLatin1String("points")).toArray();
        for (int i = 0; !e.contains(QLatin1String("corner1")) && i < 4 && ps.size() >= 3; ++i) {
            const J q = ps[std::min(i == 2 ? 3 : i == 3 ? 2 : i, int(ps.size()) - 1)].toObject();
            c[i] = TVec2(Num(q, "x"), Num(q, "y"));
        }
        const bool tri = (c[2] - c[3]).Length() < 1e-12;
        s->SetNumOfPoint(tri ? 3 : 4);
        for (int i = 0; i < (tri ? 3 : 4); ++i)
            s->SetPoint(i, Ocs(c[i], flip));
        r = s;
    } else if (type == QLatin1String("3DFACE")) {
        r = MakeFace(e);
    } else if (type == QLatin1String("MESH")) {
        r = MakeMesh(e);
    } else if (type == QLatin1String("TEXT")) {
        r = MakeText(new TText(), e, doc);
    } else if (type == QLatin1String("ATTDEF")) {
        auto* a = new TAttributeDefinition();
        MakeText(a, e, doc);
        a->SetTag(Str(e, "tag"));
        a->SetPrompt(Str(e, "prompt"));
        const int flags = AttributeFlags(e);
        a->SetInVisibleMode(flags & 1);
        a->SetConstantMode(flags & 2);
        r = a;
    } else if (type == QLatin1String("MTEXT")) {
        auto* m = new TMText();
        m->SetText(Str(e, "text"));
        m->SetTextHeight(Num(e, "textHeight", Num(e, "height", 1)));
        m->SetWidth(Num(e, "rectWidth", Num(e, "width")));
        const J dir = e.value(QLatin1String("direction")).toObject();
        // degrees, as the drawing model holds a multi-line text's rotation
        double rot = Num(e, "rotation");
        if (!dir.isEmpty() && (Num(dir, "x") != 0 || Num(dir, "y") != 0))
            rot = std::atan2(Num(dir, "y"), Num(dir, "x")) * 180 / M_PI;
        m->SetRotation(rot);
        m->SetAttachment(e.value(QLatin1String("attachmentPoint")).toInt(1));
        m->SetTextStyleName(TextStyleNameOf(e, doc));
        m->SetInsertPoint(Ocs(Pt(e, "insertionPoint"), flip));
        m->SetLocation(Ocs(Pt(e, "insertionPoint"), flip));
        m->SetActualHeight(Num(e, "extentsHeight"));
        m->SetActualWidth(Num(e, "extentsWidth"));
        QString formatted = Str(e, "formatted");
        // its style's slant holds from its start, up to a slant code of its own
        if (MTextHasUndrawableSlant(formatted))
            WarnUpright(e, QStringLiteral("\\Q"));
        const double slant = SlantOf(e, Num(e, "obliqueAngle"));
        if (slant != 0)
            formatted = QStringLiteral("\\Q%1;").arg(slant, 0, 'g', 12) +
                        (formatted.isEmpty() ? MTextEscapePlain(m->Text()) : formatted);
        if (MTextHasFormats(formatted))
            m->SetFormattedText(MTextRelativeHeights(formatted, m->TextHeight()));
        // line spacing (44) and its style (73: 1 at least, 2 exactly)
        const double factor = Num(e, "lineSpacing", Num(e, "lineSpacingFactor", 1));
        m->SetLineSpacingFactor(std::isfinite(factor) && factor > 0 ? factor : 1);
        m->SetLineSpacingStyle(e.value(QLatin1String("lineSpacingStyle")).toInt(1) == 2 ? 2 : 1);
        // columns: static ones as high as the text's defined height, dynamic
        // ones each its own height unless they all take that one
        const J cols = e.value(QLatin1String("columns")).toObject();
        const int type = cols.value(QLatin1String("type")).toInt();
        if ((type == 1 || type == 2) && m->Width() <= 0 && Num(cols, "width") > 0)
            m->SetWidth(Num(cols, "width"));
        if ((type == 1 || type == 2) && m->Width() > 0) {
            std::vector<double> heights;
            const double defined = Num(cols, "height", Num(e, "annotationHeight", Num(e, "rectHeight")));
            if (type == 2 && !cols.value(QLatin1String("autoHeight")).toBool())
                for (const QJsonValue& v : cols.value(QLatin1String("heights")).toArray())
                    if (v.toDouble() > 0)
                        heights.push_back(v.toDouble());
            if (heights.empty() && defined > 0)
                heights.push_back(defined);
            if (!heights.empty())
                m->SetColumns(type, cols.value(QLatin1String("count")).toInt(), std::max(0.0, Num(cols, "gutter")),
                              heights);
        }
        MeasureWhenMissing(m, doc);
        r = m;
    } else if (type == QLatin1String("INSERT")) {
        auto* b = new TBlockReference();
        b->SetName(Str(e, "name"));
        b->SetPosition(Ocs(Pt(e, "insertionPoint"), flip));
        b->SetXScale(Num(e, "xScale", 1) * (flip ? -1 : 1));
        b->SetYScale(Num(e, "yScale", 1));
        b->SetRotation(flip ? -Num(e, "rotation") : Num(e, "rotation"));
        for (const QJsonValue& av : e.value(QLatin1String("attribs")).toArray()) {
            const J a = av.toObject();
            // (the DWG reader gives every attribute an empty "mtext")
            if (a.value(QLatin1String("mtext")).toObject().value(QLatin1String("text")).isString()) {
                for (const J& line : EmbeddedTextLines(a)) {
                    auto* ar = new TAttributeReference();
                    MakeText(ar, line, doc);
                    SetCommon(ar, a);
                    ar->SetTag(Str(a, "tag"));
                    if (AttributeFlags(a) & 1)
                        ar->SetIsHide(true);
                    b->Attributes()->Add(ar);
                }
                continue;
            }
            auto* ar = new TAttributeReference();
            MakeText(ar, a, doc);
            if (const auto plane = TiltedPlane(a, ElevationOf(a)))
                MapText(ar, *plane);
            SetCommon(ar, a);
            ar->SetTag(Str(a, "tag"));
            // an invisible one is kept in the insertion's values, not drawn
            if (AttributeFlags(a) & 1)
                ar->SetIsHide(true);
            b->Attributes()->Add(ar);
        }
        if (const auto plane = TiltedPlane(e, ElevationOf(e)))
            PutOnPlane(b, *plane);
        r = b;
    } else if (type == QLatin1String("ACAD_TABLE")) {
        // the table's ready-made graphics are its block, inserted at the table
        auto* t = new TTable();
        t->SetName(Str(e, "name"));
        t->SetPosition(Pt(e, "insertionPoint"));
        const J d = e.value(QLatin1String("direction")).toObject();
        t->SetRotation(std::atan2(Num(d, "y"), Num(d, "x", 1)) * 180 / M_PI);
        t->SetXScale(1);
        t->SetYScale(1);
        const QJsonArray rows = e.value(QLatin1String("rowHeights")).toArray();
        const QJsonArray cols = e.value(QLatin1String("columnWidths")).toArray();
        t->NumRows = rows.size();
        t->NumColumns = cols.size();
        for (const QJsonValue& v : rows)
            t->Height += v.toDouble();
        for (const QJsonValue& v : cols)
            t->Width += v.toDouble();
        r = t;
    } else if (type == QLatin1String("WIPEOUT")) {
        // its frame: the masking itself has no kind in the drawing model
        const QJsonArray vs = e.value(QLatin1String("boundary")).toArray();
        auto* p = new TMiddlePoly();
        for (int i = 0; vs.size() > 2 && i < vs.size(); ++i) {
            const J a = vs[i].toObject(), b = vs[(i + 1) % vs.size()].toObject();
            const TVec2 p1(Num(a, "x"), Num(a, "y")), p2(Num(b, "x"), Num(b, "y"));
            if ((p2 - p1).Length() > 1e-9)
                p->AsList()->Add(new TSegment(p1, p2));
        }
        r = p;
    } else if (type == QLatin1String("DIMENSION") || type == QLatin1String("ARC_DIMENSION")) {
        auto* d = new TDimension();
        d->SetDimBlockName(Str(e, "name"));
        d->SetDimText(Str(e, "text"));
        d->SetTextPosition(Pt(e, "textPoint"));
        r = d;
    } else if (type == QLatin1String("LEADER")) {
        auto* l = new TLeader();
        std::vector<TVec2> pts;
        for (const QJsonValue& v : e.value(QLatin1String("vertices")).toArray())
            pts.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
        // a spline leader: the smooth curve through its vertices, leaving the arrow
        // and reaching the last vertex along its first and last pieces
        if (e.value(QLatin1String("isSpline")).toBool() && pts.size() >= 3)
            pts = FitCurve(pts, pts[1] - pts[0], pts.back() - pts[pts.size() - 2]);
        l->SetNumVertex(int(pts.size()));
        for (size_t i = 0; i < pts.size(); ++i)
            l->SetVertex(int(i), pts[i]);
        l->SetHasArrowHead(e.value(QLatin1String("isArrowheadEnabled")).toBool(true));
        r = l;
    } else if (type == QLatin1String("HATCH")) {
        r = MakeHatch(e);
    } else if (type == QLatin1String("VIEWPORT")) {
        auto* v = new TViewPort();
        const J c = e.value(QLatin1String("viewportCenter")).toObject();
        v->SetCenter(TVec3(Num(c, "x"), Num(c, "y"), 0));
        v->SetWidth(Num(e, "width"));
        v->SetHeight(Num(e, "height"));
        v->SetViewCenter(Pt(e, "displayCenter"));
        v->SetViewHeight(Num(e, "viewHeight"));
        v->SetTwistAngle(Num(e, "viewTwistAngle"));
        QString frozen;
        for (const QJsonValue& f : e.value(QLatin1String("frozenLayers")).toArray())
            frozen += QLatin1Char('*') + f.toString() + QLatin1Char('*');
        v->SetFrozenLayers(frozen);
        r = v;
    }
    if (r)
        SetCommon(r, e);
    // a gradient: its first colour for the whole, and both ends for the converter's bands
    const QJsonArray grad = e.value(QLatin1String("gradientColors")).toArray();
    if (r && type == QLatin1String("HATCH") && e.value(QLatin1String("gradientFlag")).toInt() != 0 && !grad.isEmpty()) {
        auto colourOf = [](const J& c) {
            return c.contains(QLatin1String("rgb")) ? RgbColor(int(int64_t(c.value(QLatin1String("rgb")).toDouble()) & 0xFFFFFF))
                                                    : RgbColor(AciRgb(c.value(QLatin1String("colorIndex")).toInt(7)));
        };
        r->SetColor(colourOf(grad[0].toObject()));
        r->SetState(r->State() & ~6);
        const bool oneColour = e.value(QLatin1String("gradientColorFlag")).toInt() == 1;
        if (auto* mh = dynamic_cast<TMiddleHatch*>(r); mh && (grad.size() >= 2 || oneColour)) {
            mh->Gradient = true;
            mh->GradientFrom = colourOf(grad[0].toObject());
            // one colour runs to its shade (tint 0, black) or its tint (1, white)
            const double tint = std::clamp(Num(e, "colorTint"), 0.0, 1.0);
            auto toward = [](const TByteColor& c, int to, double f) {
                auto ch = [&](uint8_t x) { return uint8_t(std::lround(x + (to - x) * f)); };
                return TByteColor(ch(c.R), ch(c.G), ch(c.B), c.A);
            };
            mh->GradientTo = !oneColour ? colourOf(grad[1].toObject())
                             : tint < 0.5 ? toward(mh->GradientFrom, 0, 1 - 2 * tint)
                                          : toward(mh->GradientFrom, 255, 2 * tint - 1);
            mh->GradientName = Str(e, "gradientName").trimmed().toUpper();
            const double a = Num(e, "gradientRotation");
            mh->GradientAngle = (Flipped(e) ? M_PI - a : a);
        }
    }
    return r;
}

} // namespace

namespace {

// The default line weight put in where an entity takes it, and by block in
// model and paper space (no insertion to take it from): the pieces of
// collections too.
void ResolveDefaultWeights(TDocument* doc)
{
    std::function<void(TEntity*, bool)> resolve = [&](TEntity* e, bool top) {
        const int w = e->ShownWeight();
        if (w == TEntity::ShownWeightDefault || (top && w == TEntity::ShownWeightByBlock))
            e->SetShownWeight(tWeights.Default);
        if (auto* c = dynamic_cast<TEntityCollectionBase*>(e))
            for (int i = 0; i < c->EntityCount(); ++i)
                resolve(c->GetEntity(i), top);
    };
    for (int i = 0; i < doc->BlockCount(); ++i) {
        TBlock* blk = doc->GetBlock(i);
        const bool top = i == 0 || blk->Name().startsWith(QLatin1String("*Paper_Space"), Qt::CaseInsensitive);
        for (int k = 0; k < blk->EntityCount(); ++k)
            resolve(blk->GetEntity(k), top);
    }
}

} // namespace

void MapTextThrough(TText* t, const TVec2& X, const TVec2& Y, const TVec2& T)
{
    TAffine m;
    m.X = X;
    m.Y = Y;
    m.T = T;
    MapText(t, m);
}

int32_t BuildRawDocument(const TCadReadResult& read, TDocument* doc)
{
    tWeights = TWeightHeader();
    TBuilder b(doc);
    // an entity's record, or its compact form and owner
    struct TSource {
        const J* Json = nullptr;
        const TDxfSimpleEntity* Simple = nullptr;
        const QString* Owner = nullptr;
    };
    std::vector<TSource> entities;
    const bool compact = read.Compact && read.CompactOf.size() == read.Records.size();
    size_t recordNo = 0;
    auto* clips = new TMiddleClipList();
    TBlock* model = nullptr;
    std::vector<TBlock*> others;
    for (const J& rec : read.Records) {
        if (compact) {
            if (const int32_t c = read.CompactOf[recordNo++]; c >= 0) {
                entities.push_back({nullptr, &read.Compact->Simple[size_t(c)], &read.Compact->OwnerOf(size_t(c))});
                continue;
            }
        }
        const QString k = Str(rec, "k");
        if (k == QLatin1String("layer")) {
            auto* l = new TLayer();
            l->Name = Str(rec, "name");
            l->Color = ColorOf(rec);
            // the layer's transparency rides on its colour's alpha, for what it holds
            if (const int alpha = AlphaOfTransparency(Num(rec, "transparency")); alpha >= 0)
                l->Color.A = uint8_t(alpha);
            l->LineWeight = LayerShownWeight(rec.value(QLatin1String("lineweight")).toInt(-3));
            l->LinetypeObjectName = Str(rec, "lineType");
            if (rec.value(QLatin1String("frozen")).toBool())
                l->Description += QStringLiteral("$#Freeze");
            if (rec.value(QLatin1String("off")).toBool())
                l->Description += QStringLiteral("$#Close");
            doc->AddLayer(l);
            b.layerByName.emplace(l->Name, l);
        } else if (k == QLatin1String("header")) {
            b.ltscale = Num(rec, "ltscale", 1) > 0 ? Num(rec, "ltscale", 1) : 1;
            tWeights.Shown = Num(rec, "lwdisplay", 0) != 0;
            const double d = Num(rec, "lwdefault", 25);
            tWeights.Default = d >= 0 && d <= 211 ? int(d) : 25;
            tWeights.Indexes = Str(rec, "format") == QLatin1String("dwg");
        } else if (k == QLatin1String("ltype")) {
            // a pattern without a gap draws solid
            if (auto lt = LineTypeOf(rec, doc))
                b.patternByName[Str(rec, "name").toUpper()] = std::move(lt);
        } else if (k == QLatin1String("style")) {
            auto* s = new TTextStyle();
            s->Name = Str(rec, "name");
            s->FontFile = Str(rec, "font");
            s->BigFontFile = Str(rec, "bigFont");
            s->Height = Num(rec, "height");
            s->Width = Num(rec, "width", 1);
            doc->AddTextStyle(s);
        } else if (k == QLatin1String("block")) {
            auto* blk = new TBlock();
            blk->SetName(Str(rec, "name"));
            blk->SetOrigin(Pt(rec, "base"));
            const QString h = Str(rec, "handle");
            b.blockByHandle[h] = blk;
            b.nameByHandle[h] = blk->Name();
            if (!model && blk->Name().compare(QLatin1String("*Model_Space"), Qt::CaseInsensitive) == 0)
                model = blk;
            else
                others.push_back(blk);
        } else if (k == QLatin1String("layout")) {
            if (Str(rec, "name").compare(QLatin1String("Model"), Qt::CaseInsensitive) == 0)
                continue;
            auto* lo = new TLayout();
            lo->SetLaoutName(Str(rec, "name"));
            lo->SetOrderTab(rec.value(QLatin1String("tab")).toInt());
            b.layoutByBlock[Str(rec, "block")] = lo;
            doc->Layouts().Add(lo);
        } else if (k == QLatin1String("entity")) {
            entities.push_back({&rec});
            if (Str(rec, "type") == QLatin1String("ATTDEF"))
                b.attdefByHandle[Str(rec, "handle")] = &rec;
        } else if (k == QLatin1String("clip")) {
            const QJsonArray vs = rec.value(QLatin1String("vertices")).toArray();
            auto pt = [&](int i) { return TVec2(Num(vs[i].toObject(), "x"), Num(vs[i].toObject(), "y")); };
            TEntity* c = nullptr;
            if (rec.value(QLatin1String("rect")).toBool() && vs.size() == 2) {
                auto* r = new TMiddleClip_Rect();
                r->SetStartPoint(pt(0));
                r->SetEndPoint(pt(1));
                c = r;
            } else if (vs.size() > 2) {
                auto* p = new TMiddleClip_Poly();
                for (int i = 0; i < vs.size(); ++i)
                    p->AsList()->Add(new TSegment(pt(i), pt((i + 1) % vs.size())));
                c = p;
            }
            if (c) {
                c->SetBlockName(Str(rec, "insert"));
                clips->AsList()->Add(c);
            }
        }
    }
    if (!model)
        model = new TBlock();
    doc->AddBlock(model);  // block 0 is model space
    if (clips->EntityCount() > 0)
        model->AsList()->Add(clips);
    else
        delete clips;
    for (TBlock* blk : others)
        doc->AddBlock(blk);
    // a layer's dash pattern, for block content on layer 0 that takes its insertion's
    for (auto& [name, l] : b.layerByName)
        if (auto pit = b.patternByName.find(l->LinetypeObjectName.toUpper());
            pit != b.patternByName.end() && pit->second->Count() > 0)
            l->Pattern = std::make_shared<const TCADLineType>(*pit->second, b.ltscale);
    std::unordered_map<QString, bool> firstViewportSeen;
    J expanded;
    for (TSource src : entities) {
        if (src.Simple && (src.Simple->Kind == TDxfSimpleEntity::LwPolyline || src.Simple->Tilted())) {
            // polylines take the record's path: widths, bulges and closing are worked out there,
            // as does what lies on a tilted plane
            expanded = src.Simple->ToJson(*src.Owner);
            src = {&expanded};
        }
        const J* e = src.Json;
        const QString owner = e ? Str(*e, "owner") : *src.Owner;
        std::vector<TEntity*> made;
        std::optional<TCommon> common;
        if (e)
            made = b.MakeAll(*e);
        else if (TEntity* one = b.MakeSimple(*src.Simple)) {
            common = CommonOf(*src.Simple);
            SetCommon(one, *common);
            made.push_back(one);
        }
        for (TEntity* ent : made) {
            if (auto look = b.lookOf.find(ent); look != b.lookOf.end()) {
                b.Style(ent, look->second);
                b.lookOf.erase(look);
            } else if (e)
                b.Style(ent, *e);
            else
                b.Style(ent, *common);
            // paper space is found from the owning block
            if (auto lit = b.layoutByBlock.find(owner); lit != b.layoutByBlock.end()) {
                if (auto* vp = dynamic_cast<TViewPort*>(ent)) {
                    // the first viewport of a layout is the paper sheet itself
                    if (!firstViewportSeen[owner] && e && e->value(QLatin1String("viewportId")).toInt(2) == 1) {
                        firstViewportSeen[owner] = true;
                        delete vp;
                        continue;
                    }
                    firstViewportSeen[owner] = true;
                    lit->second->ViewPorts()->Add(vp);
                } else {
                    ent->SetBlockName(lit->second->Block()->Name());
                    lit->second->Block()->AsList()->Add(ent);
                }
                continue;
            }
            auto bit = b.blockByHandle.find(owner);
            if (bit == b.blockByHandle.end() || dynamic_cast<TViewPort*>(ent)) {
                delete ent;
                continue;
            }
            ent->SetBlockName(bit->second->Name());
            bit->second->AsList()->Add(ent);
        }
    }
    // a dimension block is held relative to its text position
    std::set<QString> moved;
    auto relate = [&](TEntityCollection* coll) {
        for (int i = 0; i < coll->EntityCount(); ++i) {
            auto* dim = dynamic_cast<TDimension*>(coll->GetEntity(i));
            if (!dim || moved.count(dim->DimBlockName()))
                continue;
            TBlock* blk = doc->Blocks().FindName(dim->DimBlockName());
            if (!blk)
                continue;
            bool hasText = false;
            for (int k = 0; k < blk->EntityCount() && !hasText; ++k)
                hasText = dynamic_cast<TMText*>(blk->GetEntity(k)) != nullptr;
            if (!hasText)
                continue;
            moved.insert(dim->DimBlockName());
            const TVec2 p = dim->TextPosition();
            for (int k = 0; k < blk->EntityCount(); ++k)
                blk->GetEntity(k)->Move(TVec2(-p.X, -p.Y));
        }
    };
    for (int i = 0; i < doc->BlockCount(); ++i)
        relate(doc->GetBlock(i));
    for (auto& [h, lo] : b.layoutByBlock)
        relate(lo->Block());
    // layout blocks live in their layouts
    for (auto& [h, lo] : b.layoutByBlock)
        if (auto it = b.blockByHandle.find(h); it != b.blockByHandle.end())
            lo->Block()->SetName(it->second->Name());
    ResolveDefaultWeights(doc);
    return 0;
}
