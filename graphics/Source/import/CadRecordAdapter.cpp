#include "CadRecordAdapter.h"

#include "Arc.h"
#include "CADHatch.h"
#include "CADLeader.h"
#include "CADPolyLine.h"
#include "CADSolid.h"
#include "CADLineType.h"
#include "CADTable.h"
#include "CirclePoint.h"
#include "Document.h"
#include "MiddleEntities.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <vector>
#include <set>
#include <unordered_map>

namespace {

using J = QJsonObject;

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
bool Flipped(const J& e)
{
    const J ex = e.value(QLatin1String("extrusionDirection")).toObject();
    return Num(ex, "z", 1) < 0;
}

// Line weight in millimetres. The DWG reader gives the table index (29 by
// layer, 30 by block, 31 default), DXF gives hundredths of a millimetre.
double LineWeightMM(int v)
{
    static const int table[] = {0,  5,  9,  13, 15, 18,  20,  25,  30,  35,  40,  50,
                                53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};
    if (v < 0)
        return 0;
    if (v < 24 && v != 0)
        return table[v] / 100.0;
    if (v >= 24 && v <= 31)
        return 0;
    return v / 100.0;
}

void SetCommon(TEntity* ent, const J& e)
{
    ent->SetLayerName(Str(e, "layer").isEmpty() ? QStringLiteral("0") : Str(e, "layer"));
    ent->SetHandle(Str(e, "handle"));
    ent->SetColor(ColorOf(e));
    const int ci = e.value(QLatin1String("colorIndex")).toInt(256);
    int state = ent->State();
    if (ci == 256)
        state |= 2;
    else if (ci == 0)
        state |= 4;
    ent->SetState(state);
    ent->SetLineWeight(LineWeightMM(e.value(QLatin1String("lineweight")).toInt(-3)));
    if (!e.value(QLatin1String("isVisible")).toBool(true))
        ent->SetIsHide(true);
}

TVec2 Ocs(const TVec2& p, bool flip) { return flip ? TVec2(-p.X, p.Y) : p; }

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

// SPLINE: the (rational) B-spline of its control points and knots, else a line through its fit points.
TEntity* MakeSpline(const J& e)
{
    const QJsonArray cps = e.value(QLatin1String("controlPoints")).toArray();
    const QJsonArray ks = e.value(QLatin1String("knots")).toArray();
    const QJsonArray ws = e.value(QLatin1String("weights")).toArray();
    const int p = e.value(QLatin1String("degree")).toInt(3);
    const int n = cps.size();
    std::vector<TVec2> pts;
    if (n >= 2 && p >= 1 && p < n && ks.size() == n + p + 1) {
        std::vector<double> u(ks.size()), w(n, 1.0);
        std::vector<TVec2> cp(n);
        for (int i = 0; i < ks.size(); ++i)
            u[i] = ks[i].toDouble();
        for (int i = 0; i < n; ++i) {
            cp[i] = TVec2(Num(cps[i].toObject(), "x"), Num(cps[i].toObject(), "y"));
            if (ws.size() == n && ws[i].toDouble() > 0)
                w[i] = ws[i].toDouble();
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
        const QJsonArray src = e.value(QLatin1String("fitPoints")).toArray().size() >= 2
                                   ? e.value(QLatin1String("fitPoints")).toArray()
                                   : cps;
        for (const QJsonValue& v : src)
            pts.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
    }
    return ChordPolyLine(pts);
}

TText* MakeText(TText* t, const J& e)
{
    const J src = e.value(QLatin1String("text")).isObject() ? e.value(QLatin1String("text")).toObject() : e;
    const double h = Num(src, "textHeight", Num(src, "height", 1));
    const bool flip = Flipped(e);
    t->SetText(src.value(QLatin1String("text")).toString());
    t->SetHeight(h);
    t->SetWidth(h * Num(src, "xScale", 1));
    const double rot = Num(src, "rotation") * M_PI / 180;
    t->SetVector(TVec2(std::cos(rot) * (flip ? -1 : 1), std::sin(rot)));
    t->SetStartPoint(Ocs(Pt(src, "startPoint"), flip));
    t->SetTextStyleName(Str(src, "styleName"));
    return t;
}

// A multi-line text's measured size when the drawing stores none: its longest
// paragraph at the canvas's character widths (0.6 of the height up to code 128,
// else the height) by its paragraphs at 5/3 of the height.
void MeasureWhenMissing(TMText* m)
{
    if (m->ActualWidth() > 0 && m->ActualHeight() > 0)
        return;
    const double h = m->TextHeight() > 0 ? m->TextHeight() : 1;
    double widest = 0;
    const QStringList paras = m->Text().split(QStringLiteral("\r\n"));
    for (const QString& p : paras) {
        double w = 0;
        for (QChar c : p)
            w += c.unicode() <= 128 ? 0.6 : 1.0;
        widest = std::max(widest, w);
    }
    if (m->ActualWidth() <= 0)
        m->SetActualWidth(widest * h * 1.001);
    if (m->ActualHeight() <= 0)
        m->SetActualHeight(paras.size() * h * 5 / 3);
}

class TBuilder {
public:
    explicit TBuilder(TDocument* d) : doc(d) {}

    TDocument* doc;
    // layers by name, line type patterns (dash lengths) by upper-cased name, the drawing's line type scale
    std::unordered_map<QString, TLayer*> layerByName;
    std::unordered_map<QString, std::vector<double>> patternByName;
    double ltscale = 1;
    std::unordered_map<QString, TBlock*> blockByHandle;
    std::unordered_map<QString, QString> nameByHandle;
    std::unordered_map<QString, TLayout*> layoutByBlock;

    TEntity* Make(const J& e);
    std::vector<TEntity*> MakeAll(const J& e);
    void Style(TEntity* ent, const J& e);
    TEntity* MakeHatch(const J& e);
    std::vector<TEntity*> MakeMultiLeader(const J& e);
};

TEntity* TBuilder::MakeHatch(const J& e)
{
    auto* h = new TMiddleHatch();
    const bool flip = Flipped(e);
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
                    double s = Num(ed, "startAngle"), en = Num(ed, "endAngle");
                    const bool ccw = ed.value(QLatin1String("isCCW")).toBool(true) ||
                                     ed.value(QLatin1String("isCCW")).toInt(1) != 0;
                    if (!ccw) {
                        s = -s;
                        en = -en;
                    }
                    double sweep = SweepOf(s, en);
                    if (!ccw)
                        sweep = -sweep;
                    auto* a = new TArc(Ocs(Pt(ed, "center"), flip), Num(ed, "radius"), s, sweep);
                    loop->AsList()->Add(a);
                }
            }
        }
        if (loop->EntityCount() > 0)
            h->AsList()->Add(loop);
        else
            delete loop;
    }
    return h;
}

// What the loader resolves from the tables: an entity by layer carries its
// layer's colour (the State bit keeps the method), and a dashed line type,
// its own or its layer's, becomes the entity's pattern, scaled by the
// drawing's and the entity's line type scales. By-block line types stay solid.
void TBuilder::Style(TEntity* ent, const J& e)
{
    const int ci = e.value(QLatin1String("colorIndex")).toInt(256);
    auto lit = layerByName.find(ent->LayerName());
    if (ci == 256 && lit != layerByName.end())
        ent->SetColor(lit->second->Color);
    QString lt = Str(e, "lineType");
    if (lt.isEmpty() || lt.compare(QLatin1String("ByLayer"), Qt::CaseInsensitive) == 0)
        lt = lit != layerByName.end() ? lit->second->LinetypeObjectName : QString();
    auto pit = patternByName.find(lt.toUpper());
    if (pit != patternByName.end() && !pit->second.empty()) {
        const double scale = ltscale * Num(e, "lineTypeScale", 1);
        auto apply = [&](TEntity* x) {
            auto* lt = new TCADLineType();
            for (double d : pit->second) {
                if (d > 0)
                    lt->Add(new TLineTypeDown(d * scale));
                else if (d < 0)
                    lt->Add(new TLineTypeUp(-d * scale));
                else
                    lt->Add(new TLineTypeDot());
            }
            x->SetLineType(lt);
            x->SetIsDash(true);
        };
        apply(ent);
        if (auto* coll = dynamic_cast<TCADPolyLine*>(ent))
            for (int i = 0; i < coll->EntityCount(); ++i)
                apply(coll->GetEntity(i));
    }
    if (auto* r = dynamic_cast<TBlockReference*>(ent)) {
        const QJsonArray as = e.value(QLatin1String("attribs")).toArray();
        for (int i = 0; i < r->Attributes()->Count() && i < as.size(); ++i)
            if (auto* a = dynamic_cast<TEntity*>(r->Attributes()->Items(i)))
                Style(a, as[i].toObject());
    }
}

// A multileader: a leader per leader line (its vertices, then the section's
// last point), the landing line, and the text or the block it points at.
std::vector<TEntity*> TBuilder::MakeMultiLeader(const J& e)
{
    std::vector<TEntity*> out;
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
        }
        const J dir = sec.value(QLatin1String("doglegVector")).toObject();
        const double len = Num(sec, "doglegLength", Num(e, "doglegLength"));
        if (dogleg && hasLast && len > 0 && (Num(dir, "x") != 0 || Num(dir, "y") != 0)) {
            const double n = std::hypot(Num(dir, "x"), Num(dir, "y"));
            out.push_back(new TSegment(last, TVec2(last.X + Num(dir, "x") / n * len, last.Y + Num(dir, "y") / n * len)));
        }
    }
    const int content = e.value(QLatin1String("contentType")).toInt();
    const QString text = Str(e, "textContent");
    if (content == 2 && !text.isEmpty()) {
        auto* m = new TMText();
        m->SetText(text);
        m->SetTextHeight(Num(e, "textHeight"));
        m->SetWidth(Num(e, "textWidth"));
        const J d = e.value(QLatin1String("textDirection")).toObject();
        m->SetRotation((Num(d, "x") != 0 || Num(d, "y") != 0) ? std::atan2(Num(d, "y"), Num(d, "x")) : 0);
        m->SetAttachment(e.value(QLatin1String("textAttachmentPoint")).toInt(1));
        m->SetInsertPoint(Pt(e, "textAnchor"));
        m->SetLocation(Pt(e, "textAnchor"));
        MeasureWhenMissing(m);
        out.push_back(m);
    }
    const J blk = e.value(QLatin1String("blockContent")).toObject();
    if (content == 1 && nameByHandle.count(Str(blk, "blockContentId"))) {
        auto* r = new TBlockReference();
        r->SetName(nameByHandle.at(Str(blk, "blockContentId")));
        r->SetPosition(Pt(blk, "position"));
        const J sc = blk.value(QLatin1String("scale")).toObject();
        r->SetXScale(Num(sc, "x", 1));
        r->SetYScale(Num(sc, "y", 1));
        r->SetRotation(Num(blk, "rotation"));
        out.push_back(r);
    }
    for (TEntity* x : out)
        SetCommon(x, e);
    return out;
}

// An MLINE gives one polyline per element line; every other record one entity or none.
std::vector<TEntity*> TBuilder::MakeAll(const J& e)
{
    if (Str(e, "type") == QLatin1String("MULTILEADER"))
        return MakeMultiLeader(e);
    if (Str(e, "type") != QLatin1String("MLINE")) {
        TEntity* r = Make(e);
        return r ? std::vector<TEntity*>{r} : std::vector<TEntity*>{};
    }
    std::vector<TEntity*> out;
    const bool closed = e.value(QLatin1String("closed")).toBool();
    for (const QJsonValue& lv : e.value(QLatin1String("lines")).toArray()) {
        std::vector<TVec2> pts;
        for (const QJsonValue& v : lv.toArray())
            pts.emplace_back(Num(v.toObject(), "x"), Num(v.toObject(), "y"));
        if (closed && pts.size() > 2)
            pts.push_back(pts.front());
        TCADPolyLine* p = ChordPolyLine(pts);
        if (p->EntityCount() == 0) {
            delete p;
            continue;
        }
        SetCommon(p, e);
        out.push_back(p);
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
    } else if (type == QLatin1String("LWPOLYLINE") || type == QLatin1String("POLYLINE2D") ||
               (type == QLatin1String("POLYLINE") && !e.value(QLatin1String("vertices")).toArray().isEmpty())) {
        auto* p = new TCADPolyLine();
        const int flag = e.value(QLatin1String("flag")).toInt();
        AddVertexPieces(p, e.value(QLatin1String("vertices")).toArray(), (flag & 1) != 0, flip);
        r = p;
    } else if (type == QLatin1String("ELLIPSE")) {
        r = MakeEllipse(e);
    } else if (type == QLatin1String("SPLINE")) {
        r = MakeSpline(e);
    } else if (type == QLatin1String("SOLID") || type == QLatin1String("TRACE")) {
        auto* s = new TSolid();
        const TVec2 c[4] = {Pt(e, "corner1"), Pt(e, "corner2"), Pt(e, "corner4"), Pt(e, "corner3")};
        const bool tri = (c[2] - c[3]).Length() < 1e-12;
        s->SetNumOfPoint(tri ? 3 : 4);
        for (int i = 0; i < (tri ? 3 : 4); ++i)
            s->SetPoint(i, Ocs(c[i], flip));
        r = s;
    } else if (type == QLatin1String("TEXT")) {
        r = MakeText(new TText(), e);
    } else if (type == QLatin1String("ATTDEF")) {
        auto* a = new TAttributeDefinition();
        MakeText(a, e);
        a->SetTag(Str(e, "tag"));
        a->SetPrompt(Str(e, "prompt"));
        r = a;
    } else if (type == QLatin1String("MTEXT")) {
        auto* m = new TMText();
        m->SetText(Str(e, "text"));
        m->SetTextHeight(Num(e, "textHeight", Num(e, "height", 1)));
        m->SetWidth(Num(e, "rectWidth", Num(e, "width")));
        const J dir = e.value(QLatin1String("direction")).toObject();
        double rot = Num(e, "rotation") * M_PI / 180;
        if (!dir.isEmpty() && (Num(dir, "x") != 0 || Num(dir, "y") != 0))
            rot = std::atan2(Num(dir, "y"), Num(dir, "x"));
        m->SetRotation(rot);
        m->SetAttachment(e.value(QLatin1String("attachmentPoint")).toInt(1));
        m->SetTextStyleName(Str(e, "styleName"));
        m->SetInsertPoint(Ocs(Pt(e, "insertionPoint"), flip));
        m->SetLocation(Ocs(Pt(e, "insertionPoint"), flip));
        m->SetActualHeight(Num(e, "extentsHeight"));
        m->SetActualWidth(Num(e, "extentsWidth"));
        MeasureWhenMissing(m);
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
            auto* ar = new TAttributeReference();
            MakeText(ar, a);
            SetCommon(ar, a);
            ar->SetTag(Str(a, "tag"));
            b->Attributes()->Add(ar);
        }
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
    } else if (type == QLatin1String("DIMENSION")) {
        auto* d = new TDimension();
        d->SetDimBlockName(Str(e, "name"));
        d->SetDimText(Str(e, "text"));
        d->SetTextPosition(Pt(e, "textPoint"));
        r = d;
    } else if (type == QLatin1String("LEADER")) {
        auto* l = new TLeader();
        const QJsonArray vs = e.value(QLatin1String("vertices")).toArray();
        l->SetNumVertex(vs.size());
        for (int i = 0; i < vs.size(); ++i)
            l->SetVertex(i, TVec2(Num(vs[i].toObject(), "x"), Num(vs[i].toObject(), "y")));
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
    return r;
}

} // namespace

// The same palette as the reader helper's (cadread.mjs aciToRgb), so a colour
// index gives one colour whichever reader read the file.
int AciRgb(int i)
{
    static const int base[] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                               0x0000FF, 0xFF00FF, 0xFFFFFF, 0x808080, 0xC0C0C0};
    auto round = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
    if (i >= 0 && i <= 9)
        return base[i];
    if (i >= 250 && i <= 255) {
        const int g = round(51 + (i - 250) * 40.8);
        return (g << 16) | (g << 8) | g;
    }
    if (i < 10 || i > 255)
        return 0xFFFFFF;
    const int hue = (i - 10) / 10 * 15, k = (i - 10) % 10;
    static const double vs[] = {1, 1, 0.8, 0.8, 0.6, 0.6, 0.5, 0.5, 0.3, 0.3};
    const double v = vs[k], sat = k % 2 == 0 ? 1 : 0.5;
    const double h = hue / 60.0, c = v * sat, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
    double r, g, b;
    if (h < 1)
        r = c, g = x, b = 0;
    else if (h < 2)
        r = x, g = c, b = 0;
    else if (h < 3)
        r = 0, g = c, b = x;
    else if (h < 4)
        r = 0, g = x, b = c;
    else if (h < 5)
        r = x, g = 0, b = c;
    else
        r = c, g = 0, b = x;
    return (round((r + m) * 255) << 16) | (round((g + m) * 255) << 8) | round((b + m) * 255);
}

int32_t BuildRawDocument(const TCadReadResult& read, TDocument* doc)
{
    TBuilder b(doc);
    std::vector<const J*> entities;
    auto* clips = new TMiddleClipList();
    TBlock* model = nullptr;
    std::vector<TBlock*> others;
    for (const J& rec : read.Records) {
        const QString k = Str(rec, "k");
        if (k == QLatin1String("layer")) {
            auto* l = new TLayer();
            l->Name = Str(rec, "name");
            l->Color = ColorOf(rec);
            l->LineWeight = rec.value(QLatin1String("lineweight")).toInt();  // as the file gives it
            l->LinetypeObjectName = Str(rec, "lineType");
            if (rec.value(QLatin1String("frozen")).toBool())
                l->Description += QStringLiteral("$#Freeze");
            if (rec.value(QLatin1String("off")).toBool())
                l->Description += QStringLiteral("$#Close");
            doc->AddLayer(l);
            b.layerByName.emplace(l->Name, l);
        } else if (k == QLatin1String("header")) {
            b.ltscale = Num(rec, "ltscale", 1) > 0 ? Num(rec, "ltscale", 1) : 1;
        } else if (k == QLatin1String("ltype")) {
            std::vector<double> pattern;
            for (const QJsonValue& v : rec.value(QLatin1String("pattern")).toArray())
                pattern.push_back(v.toDouble());
            // a pattern without a gap draws solid
            if (std::any_of(pattern.begin(), pattern.end(), [](double d) { return d < 0; }))
                b.patternByName[Str(rec, "name").toUpper()] = pattern;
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
            entities.push_back(&rec);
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
    std::unordered_map<QString, bool> firstViewportSeen;
    for (const J* e : entities) {
        const QString owner = Str(*e, "owner");
        for (TEntity* ent : b.MakeAll(*e)) {
            b.Style(ent, *e);
            // paper space is found from the owning block
            if (auto lit = b.layoutByBlock.find(owner); lit != b.layoutByBlock.end()) {
                if (auto* vp = dynamic_cast<TViewPort*>(ent)) {
                    // the first viewport of a layout is the paper sheet itself
                    if (!firstViewportSeen[owner] && e->value(QLatin1String("viewportId")).toInt(2) == 1) {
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
    return 0;
}
