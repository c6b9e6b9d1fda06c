#include "CADConverter.h"
#include "OrgDrawCacheDb.h"

#include "Arc.h"
#include "CADHatch.h"
#include "CADLeader.h"
#include "CADLineType.h"
#include "CADPicture.h"
#include "CADPolyLine.h"
#include "CADSolid.h"
#include "CADTable.h"
#include "CadRecordAdapter.h"
#include "HatchRings.h"
#include "CirclePoint.h"
#include "IdDrawRegen.h"
#include "BasicFigures.h"
#include "ClassManager.h"
#include "InsertRect.h"
#include "LogUtils.h"
#include "Prompt.h"
#include "WindsorContainer.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

const QString Freeze = QStringLiteral("$#Freeze");
const QString Close = QStringLiteral("$#Close");

TEntity* CopyOf(TEntity* e)
{
    TDataPacket* p = e->TDataPacket::NewCopy();
    auto* c = dynamic_cast<TEntity*>(p);
    if (!c) {
        delete p;
    } else {
        c->SetColorMethod(e->ColorMethod());  // the packet copy leaves it out
        c->SetStateSet(LineTypeByLayerBit, false);
        c->SetStateSet(LineTypeByBlockBit, false);
        c->SetStateSet(TransparencyByBlockBit, false);
        // and so it does for an insertion's attributes: one by block inside a
        // block would keep the colour it was read with
        auto* r = dynamic_cast<TBlockReference*>(e);
        auto* cr = dynamic_cast<TBlockReference*>(c);
        for (int i = 0; r && cr && i < r->Attributes()->Count() && i < cr->Attributes()->Count(); ++i) {
            auto* a = dynamic_cast<TEntity*>(r->Attributes()->Items(i));
            auto* ca = dynamic_cast<TEntity*>(cr->Attributes()->Items(i));
            if (a && ca)
                ca->SetColorMethod(a->ColorMethod());
        }
    }
    return c;
}

// Colour method from the loader's State bits (1 by layer, 2 by block).
void MoveColorMethod(TEntity* e)
{
    if (e->GetStateSet(1)) {
        e->SetColorMethod(1);
        e->SetStateSet(1, false);
    } else if (e->GetStateSet(2)) {
        e->SetColorMethod(2);
        e->SetStateSet(2, false);
    }
    if (auto* r = dynamic_cast<TBlockReference*>(e))
        for (int i = 0; i < r->Attributes()->Count(); ++i)
            if (auto* a = dynamic_cast<TEntity*>(r->Attributes()->Items(i)))
                MoveColorMethod(a);
}

// The chords of a fill's boundary arc: as many as the view gives an arc at its
// finest (128 to the full circle), so a round end stays round when zoomed in.
int FillArcPoints(const TArc* a, TPoint2DArray& pts)
{
    const double sweep = a->SweepAngle();
    const int n = std::clamp(int(std::ceil(128 * std::min(std::fabs(sweep), 360.0) / 360 - 1e-9)), 1, 128);
    pts.resize(size_t(n + 1));
    const double s = a->StartAngle() * M_PI / 180, w = sweep * M_PI / 180;
    for (int i = 0; i <= n; ++i) {
        const double t = s + w * i / n;
        pts[size_t(i)] = TVec2(a->center().X + a->Radius() * std::cos(t), a->center().Y + a->Radius() * std::sin(t));
    }
    return n + 1;
}

// Polygon through the segments and arcs of coll (chords for arcs); nil when it has no edge.
// The chords of an arc, and the segments of a collection inside coll (the chords an
// ellipse or a spline edge was laid as), carry chordFlag.
TPoly* PolyOf(TEntityCollection* coll, TPoly* poly, int chordFlag = 0, int segFlag = 0)
{
    for (int i = 0; i < coll->EntityCount(); ++i) {
        TEntity* c = coll->GetEntity(i);
        if (auto* s = dynamic_cast<TSegment*>(c)) {
            poly->AddEPS(s->startPoint(), s->EndPoint(), segFlag, 1e-5, false);
        } else if (auto* a = dynamic_cast<TArc*>(c)) {
            TPoint2DArray pts;
            FillArcPoints(a, pts);
            for (size_t k = 1; k < pts.size(); ++k)
                poly->AddEPS(pts[k - 1], pts[k], chordFlag, 1e-5, false);
        } else if (auto* sub = dynamic_cast<TEntityCollection*>(c)) {
            PolyOf(sub, poly, chordFlag, chordFlag);
        }
    }
    return poly;
}

// The outline of a hatch loop as a point ring in chain order (arcs as chords);
// flags[k] tells whether the side leaving point k is a chord of a curved edge.
TPoint2DArray RingOf(TEntityCollection* loop, std::vector<int32_t>* flags = nullptr)
{
    TPoint2DArray r;
    std::vector<int32_t> f;
    // a point and the flag of the side leaving it; a repeated point takes the new flag
    auto add = [&](const TVec2& p, int32_t flag) {
        if (r.empty() || (r.back() - p).Length() > 1e-9) {
            r.push_back(p);
            f.push_back(flag);
        } else
            f.back() = flag;
    };
    auto walk = [&](auto&& self, TEntityCollection* coll, bool chords) -> void {
        for (int i = 0; i < coll->EntityCount(); ++i) {
            TEntity* c = coll->GetEntity(i);
            if (auto* s = dynamic_cast<TSegment*>(c)) {
                add(s->startPoint(), chords ? FillChordFlag : 0);
                add(s->EndPoint(), 0);
            } else if (auto* a = dynamic_cast<TArc*>(c)) {
                TPoint2DArray pts;
                FillArcPoints(a, pts);
                for (size_t k = 0; k < pts.size(); ++k)
                    add(pts[k], k + 1 < pts.size() ? FillChordFlag : 0);
            } else if (auto* sub = dynamic_cast<TEntityCollection*>(c)) {
                self(self, sub, true);
            }
        }
    };
    walk(walk, loop, false);
    while (r.size() > 1 && (r.back() - r.front()).Length() <= 1e-9) {
        r.pop_back();
        f.pop_back();
    }
    if (flags)
        *flags = std::move(f);
    return r;
}

double RingArea(const TPoint2DArray& r)
{
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const TVec2 &a = r[i], &b = r[(i + 1) % r.size()];
        s += a.X * b.Y - b.X * a.Y;
    }
    return s / 2;
}

// The ring run the other way; flags[k] (the side leaving point k) follows its side.
void ReverseRing(TPoint2DArray& r, std::vector<int32_t>& f)
{
    const size_t m = r.size();
    f.resize(m, 0);
    std::vector<int32_t> g(m);
    for (size_t k = 0; k < m; ++k)
        g[k] = f[(2 * m - 2 - k) % m];
    std::reverse(r.begin(), r.end());
    f.swap(g);
}

// The fills of a hatch: its loops even-odd, as a CAD program fills them, so an
// island is a hole wherever it lies, also where it touches the boundary or
// another island along an edge or at a corner. A loop and the loops inside it
// share one fill that holds each of them as a closed ring (the fill's
// triangles keep what lies inside an odd number of rings); a ring runs
// counter-clockwise at an even depth and clockwise at an odd one, so that the
// fill's point test (a winding sum) agrees with the picture. Loops side by
// side, touching or not, get fills of their own (a tiled floor stays filled
// tile by tile, each within the fill limit).
std::vector<TFill*> HatchFills(TEntityCollection* hatch)
{
    std::vector<TPoint2DArray> rings;
    std::vector<std::vector<int32_t>> ringFlags;
    for (int k = 0; k < hatch->EntityCount(); ++k)
        if (auto* loop = dynamic_cast<TEntityCollection*>(hatch->GetEntity(k))) {
            std::vector<int32_t> flags;
            TPoint2DArray r = RingOf(loop, &flags);
            if (r.size() >= 3 && RingArea(r) != 0) {
                rings.push_back(std::move(r));
                ringFlags.push_back(std::move(flags));
            }
        }
    // the nesting pairs every loop with every other: beyond this many, a fill per loop
    const size_t maxLoops = 2000;
    const std::vector<std::vector<size_t>> holders =
        rings.size() <= maxLoops ? RingHolders(rings) : std::vector<std::vector<size_t>>(rings.size());
    // a loop goes with the loops that hold it
    std::vector<size_t> group(rings.size());
    for (size_t i = 0; i < rings.size(); ++i)
        group[i] = i;
    auto root = [&](size_t i) {
        while (group[i] != i)
            i = group[i] = group[group[i]];
        return i;
    };
    for (size_t i = 0; i < rings.size(); ++i)
        for (const size_t j : holders[i])
            group[root(i)] = root(j);
    std::vector<TFill*> fills;
    std::vector<TFill*> fillOf(rings.size(), nullptr);
    for (size_t i = 0; i < rings.size(); ++i) {
        TFill*& f = fillOf[root(i)];
        if (!f)
            fills.push_back(f = new TFill());
        if ((RingArea(rings[i]) > 0) != (holders[i].size() % 2 == 0))
            ReverseRing(rings[i], ringFlags[i]);
        f->AddClosedChainEPS(rings[i], ringFlags[i], 1e-5);
    }
    return fills;
}

// A gradient hatch as bands, each band the hatch's loops cut to it
// (even-odd, so the cut edges along a band's sides cancel) and filled in the
// colour of the band's middle. The name lays the second colour: LINEAR at the
// end of the direction, CYLINDER along its middle, CURVED at the side right of
// it, bending; SPHERICAL at the centre and HEMISPHERICAL at the middle of
// that side, in rings. "INV" in front swaps the colours.
constexpr int GradientBands = 48;
constexpr int GradientRings = 32, GradientSectors = 32;

double dot(const TVec2& a, const TVec2& b) { return a.X * b.X + a.Y * b.Y; }

std::vector<std::pair<TFill*, TByteColor>> GradientFills(TMiddleHatch* hatch)
{
    std::vector<TPoint2DArray> rings;
    for (int k = 0; k < hatch->EntityCount(); ++k)
        if (auto* loop = dynamic_cast<TEntityCollection*>(hatch->GetEntity(k)))
            if (TPoint2DArray r = RingOf(loop); r.size() >= 3)
                rings.push_back(std::move(r));
    QString name = hatch->GradientName;
    const bool inv = name.startsWith(QLatin1String("INV"));
    if (inv)
        name = name.mid(3);
    const TVec2 d(std::cos(hatch->GradientAngle), std::sin(hatch->GradientAngle)), n(-d.Y, d.X);
    double ulo = 1e300, uhi = -1e300, vlo = 1e300, vhi = -1e300;
    for (const TPoint2DArray& r : rings)
        for (const TVec2& p : r) {
            ulo = std::min(ulo, dot(p, d));
            uhi = std::max(uhi, dot(p, d));
            vlo = std::min(vlo, dot(p, n));
            vhi = std::max(vhi, dot(p, n));
        }
    std::vector<std::pair<TFill*, TByteColor>> out;
    if (!(uhi > ulo) || !(vhi > vlo))
        return out;
    // the ring's part on the side of t where sign * (p . a - t) >= 0
    auto clip = [](const TPoint2DArray& in, const TVec2& a, double t, double sign) {
        TPoint2DArray res;
        for (size_t i = 0; i < in.size(); ++i) {
            const TVec2 &p = in[i], &q = in[(i + 1) % in.size()];
            const double fp = sign * (dot(p, a) - t), fq = sign * (dot(q, a) - t);
            if (fp >= 0)
                res.push_back(p);
            if ((fp >= 0) != (fq >= 0)) {
                const double f = fp / (fp - fq);
                res.push_back(TVec2(p.X + (q.X - p.X) * f, p.Y + (q.Y - p.Y) * f));
            }
        }
        return res;
    };
    // second colour's share f (0 the first colour, 1 the second)
    auto colourAt = [&](double f) {
        if (inv)
            f = 1 - f;
        const TByteColor &a = hatch->GradientFrom, &b = hatch->GradientTo;
        auto c = [f](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (double(y) - x) * f)); };
        return TByteColor(c(a.R, b.R), c(a.G, b.G), c(a.B, b.B), c(a.A, b.A));
    };
    // without repeated points and points on a straight run (a cut through a
    // corner gives both), which the fill's triangles trip on
    auto tidy = [](const TPoint2DArray& in) {
        TPoint2DArray c = in;
        for (bool again = true; again && c.size() >= 3;) {
            again = false;
            for (size_t i = 0; i < c.size() && c.size() >= 3; ++i) {
                const TVec2 &p = c[(i + c.size() - 1) % c.size()], &q = c[i], &r = c[(i + 1) % c.size()];
                const TVec2 a = q - p, b = r - q;
                const double la = a.Length(), lb = b.Length();
                if (la < 1e-9 || lb < 1e-9 || std::fabs(a.X * b.Y - a.Y * b.X) <= 1e-9 * la * lb) {
                    c.erase(c.begin() + long(i));
                    again = true;
                    break;
                }
            }
        }
        return c;
    };
    auto addBand = [&](const std::vector<TPoint2DArray>& loops, const TByteColor& colour) {
        TEntityCollection part;
        for (const TPoint2DArray& raw : loops) {
            const TPoint2DArray c = tidy(raw);
            if (c.size() < 3)
                continue;
            auto* loop = new TEntityCollection();
            for (size_t i = 0; i < c.size(); ++i)
                if ((c[(i + 1) % c.size()] - c[i]).Length() > 1e-9)
                    loop->AsList()->Add(new TSegment(c[i], c[(i + 1) % c.size()]));
            part.AsList()->Add(loop);
        }
        for (TFill* f : HatchFills(&part))
            out.emplace_back(f, colour);
    };
    if (name == QLatin1String("SPHERICAL") || name == QLatin1String("HEMISPHERICAL")) {
        const double umid = (ulo + uhi) / 2, vc = name == QLatin1String("SPHERICAL") ? (vlo + vhi) / 2 : vlo;
        const TVec2 centre = d * umid + n * vc;
        double R = 0;
        for (const TPoint2DArray& r : rings)
            for (const TVec2& p : r)
                R = std::max(R, (p - centre).Length());
        // rings of sectors: each piece a convex quadrilateral (a triangle at the
        // centre), so a loop cut to it needs no holes
        const double reach = R / std::cos(M_PI / GradientSectors);
        auto at = [&](double rad, int sector) {
            const double a = 2 * M_PI * sector / GradientSectors;
            return centre + TVec2(std::cos(a), std::sin(a)) * rad;
        };
        for (int band = 0; band < GradientRings; ++band) {
            const double r0 = reach * band / GradientRings, r1 = reach * (band + 1) / GradientRings;
            const TByteColor colour = colourAt(1 - (band + 0.5) / GradientRings);
            for (int sector = 0; sector < GradientSectors; ++sector) {
                const TVec2 piece[4] = {at(r0, sector), at(r1, sector), at(r1, sector + 1), at(r0, sector + 1)};
                std::vector<TPoint2DArray> loops;  // one piece at a time: its neighbours share its edges
                for (const TPoint2DArray& r : rings) {
                    TPoint2DArray c = r;
                    for (int e = 0; e < 4 && c.size() >= 3; ++e) {
                        const TVec2 p = piece[e], q = piece[(e + 1) % 4];
                        if ((q - p).Length() < 1e-12)
                            continue;
                        const TVec2 left(p.Y - q.Y, q.X - p.X);
                        c = clip(c, left, dot(p, left), 1);
                    }
                    if (c.size() >= 3)
                        loops.push_back(std::move(c));
                }
                if (!loops.empty())
                    addBand(loops, colour);
            }
        }
        return out;
    }
    const bool curved = name == QLatin1String("CURVED");
    const TVec2 a = curved ? n : d;
    const double lo = curved ? vlo : ulo, hi = curved ? vhi : uhi;
    for (int band = 0; band < GradientBands; ++band) {
        const double t0 = lo + (hi - lo) * band / GradientBands, t1 = lo + (hi - lo) * (band + 1) / GradientBands;
        std::vector<TPoint2DArray> loops;
        for (const TPoint2DArray& r : rings)
            loops.push_back(clip(clip(r, a, t0, 1), a, t1, -1));
        const double s = (band + 0.5) / GradientBands;
        const double f = name == QLatin1String("CYLINDER") ? 1 - std::fabs(2 * s - 1)
                         : curved                          ? (1 - s) * (1 - s)
                                                           : s;
        addBand(loops, colourAt(f));
    }
    return out;
}

// An entity's shown line weight by layer (layerWeight, that of the layer it
// takes) or by block (ByBlock); its own stays. The reader has put the
// drawing's default in already: a default still left is the thinnest line.
void ResolveShownWeight(TEntity* e, int layerWeight, int ByBlock)
{
    const int w = e->ShownWeight();
    if (w == TEntity::ShownWeightByLayer)
        e->SetShownWeight(layerWeight);
    else if (w == TEntity::ShownWeightByBlock)
        e->SetShownWeight(ByBlock);
    else if (w == TEntity::ShownWeightDefault)
        e->SetShownWeight(0);
}

void TakeProps(TEntity* to, TEntity* from)
{
    to->SetLayerName(from->LayerName());
    to->SetColor(from->Color());
    to->SetColorMethod(from->ColorMethod());
    to->SetLineWeight(from->LineWeight());
    to->SetShownWeight(from->ShownWeight());
    to->SetBlockName(from->BlockName());
    to->SetHandle(from->Handle());
    // a fill made of a hatch still takes its insertion's transparency by block
    to->SetStateSet(TransparencyByBlockBit, from->GetStateSet(TransparencyByBlockBit));
}

// About the origin, by r radians.
TVec2 RotatePointAbout(const TVec2& p, double r)
{
    const double c = std::cos(r), s = std::sin(r);
    return TVec2(p.X * c - p.Y * s, p.X * s + p.Y * c);
}

bool BoxesOverlap(const TARect& a, const TARect& b, double tol)
{
    return a.BottomLeft.X <= b.TopRight.X + tol && b.BottomLeft.X <= a.TopRight.X + tol &&
           a.BottomLeft.Y <= b.TopRight.Y + tol && b.BottomLeft.Y <= a.TopRight.Y + tol;
}

} // namespace


bool AskGoOnWithoutReferences(const QString& drawing, const QStringList& references)
{
    // the drawing and the references as it names them; closing the box opens
    // the drawing without them, as Yes does (No would leave nothing shown)
    QStringList refs;
    for (const QString& r : references)
        refs << QStringLiteral("“%1”").arg(r);
    QString named = refs.mid(0, 5).join(QStringLiteral("、"));
    if (refs.size() > 5)
        named += QStringLiteral(" 等 %1 个").arg(refs.size());
    return PromptMessageBox(QStringLiteral("    图纸“%1”无法定位或读取一个或多个参照文件%2。您可以忽略本消息或者"
                                           "打开“CAD软件”更新参照位置后重新打开。您是否需要继续打开？")
                                .arg(QFileInfo(drawing).fileName(), named.isEmpty() ? QString() : QStringLiteral("：") + named),
                            QStringLiteral("警告"), MB_YESNO | MB_ICONWARNING | MB_CLOSEASDEFAULT) != IDNO;
}

KV_CLASS_IMPL(TCADConverter, TObject) { DefineInterface<TCADConverter, ICADConverter>(ci); }

TCADConverter::TCADConverter() : Setup(TCadReadSetup::Default()), Limits(TCadReadLimits::FromSettings()) {}
TCADConverter::~TCADConverter() = default;

void TCADConverter::ResetState()
{
    FDoc = nullptr;
    FCurLayer = nullptr;
    FBlockDict.clear();
    FLayerDict.clear();
    FClipPtsDict.clear();
    FTrans.clear();
    FClips.clear();
    FClipTranIndexs.clear();
    FIsTranLayloutModelData = false;
    FExpanding.clear();
    FExpanded = 0;
    FCapLogged = false;
    FDeferIndex = false;
    FDeferredIndex = false;
    FDeferred.clear();
}

void TCADConverter::TransFromDWG(const QString& CADFilePath, TDocument* document, bool clearBlks, bool loadTZ)
{
    ResetState();
    document->Clear();
    document->SetFileName(CADFilePath);
    FDoc = document;
    try {
        if (CADFilePath.toLower().contains(QLatin1String(".qzdwg"))) {
            // the path as given: Linux file names are case-sensitive
            document->LoadFromFile(CADFilePath);
        } else {
            if (!LoadStep(CADFilePath, loadTZ)) {
                // the user has been told why (or chose not to open it): no
                // second message, but the caller must not take it for a drawing
                ResetState();
                throw EAbort(QStringLiteral("图纸未能打开"));
            }
            FDeferIndex = true;
            Rewrite(document);
        }
        if (clearBlks)
            document->ClearBlock();
        // the drawing's main region starts at the origin
        const TARect box = TIdDrawRegen::IdEntityMainRegen(*document, 0.95);
        document->TranslateOriginalTo(box.BottomLeft, false);
        IndexDeferred();
    } catch (...) {
        IndexDeferred();
        ResetState();
        throw;
    }
    ResetState();
}

bool TCADConverter::InsideIndexLimit(const TARect& r)
{
    // the limit the rewriting adds entities to the index under
    const double L = 1e10;
    return !(r.X1() < -L || r.X2() > L || r.Y1() < -L || r.Y2() > L);
}

void TCADConverter::IndexDeferred()
{
    if (!FDeferredIndex || !FDoc)
        return;
    FDeferredIndex = false;
    FDoc->SetIncludeIndex(true);
    FDoc->Queryer().Clear();
    FDoc->Queryer().AddAll(FDeferred);
    FDeferred.clear();
}

bool TCADConverter::LoadStep(const QString& path, bool loadTZ)
{
    const QString caption = QStringLiteral("错误");
    // every box names the drawing it is about
    auto tell = [&](const QString& why) {
        PromptMessageBox(QStringLiteral("无法打开图纸“%1”: %2").arg(QFileInfo(path).fileName(), why), caption,
                         MB_OK | MB_ICONERROR);
    };
    if (Setup.Node.isEmpty() || Setup.HelperDir.isEmpty() || !QFileInfo(Setup.Node).isExecutable() ||
        !QFileInfo::exists(Setup.HelperDir + QStringLiteral("/cadread.mjs"))) {
        if (loadTZ) {
            tell(QStringLiteral("NETDWGCOM接口创建失败"));
            return false;
        }
        throw Exception(QStringLiteral("调用Com接口异常: NETDWGCOM接口创建失败"));
    }
    try {
        TCadReadResult read;
        try {
            TCadReadSetup setup = Setup;
            setup.CompactSimpleDxf = true;  // the adapter builds from the compact form
            read = ReadCadFile(path, setup, Limits);
        } catch (const ECadReadError& e) {
            if (loadTZ) {
                tell(e.Message);
                return false;
            }
            throw Exception(QStringLiteral("调用Com接口异常:") + e.Message);
        }
        const int cut = read.End.value(QLatin1String("textsCut")).toInt();
        const int dropped = read.End.value(QLatin1String("recordsDropped")).toInt();
        if (cut > 0 || dropped > 0) {
            TLogUtils::Warn(QStringLiteral("TransFromDWG"), QStringLiteral("LoadFileByCom"),
                            QStringLiteral("图纸:%1 %2 个文字超过 %3 个字符，已截断；%4 个图元数据过长，已略去")
                                .arg(path)
                                .arg(cut)
                                .arg(Limits.MaxTextChars)
                                .arg(dropped));
            // the drawing opens without them: the user is told what is missing
            if (loadTZ) {
                QStringList what;
                if (cut > 0)
                    what << QStringLiteral("%1 个文字超过 %2 个字符，只显示了每个文字的前 %2 个字符")
                                .arg(cut)
                                .arg(Limits.MaxTextChars);
                if (dropped > 0)
                    what << QStringLiteral("%1 个图元的数据超过 %2 MB，没有显示").arg(dropped).arg(Limits.MaxRecordBytes >> 20);
                PromptMessageBox(QStringLiteral("    图纸“%1”中有%2。")
                                     .arg(QFileInfo(path).fileName(), what.join(QStringLiteral("；"))),
                                 QStringLiteral("警告"), MB_OK | MB_ICONWARNING);
            }
        }
        const int32_t flags = read.End.value(QLatin1String("flags")).toInt();
        if (flags & CadFlagTZ) {
            if (!loadTZ)
                throw Exception(QStringLiteral("天正格式图纸，需转换成T3后调入！"));
            if (PromptMessageBox(QStringLiteral("    您正打开的图纸包括有天正格式的数据，如果您选择继续打开，由天正创建的图"
                                                "形将不能正常显示。您可以打开“天正软件”另存为T3格式后再重新打开。您是否"
                                                "需要继续打开？"),
                                 QStringLiteral("警告"), MB_YESNO | MB_ICONWARNING) == IDNO)
                return false;
        }
        if (flags & CadFlagMissingXref) {
            QStringList refs;
            for (const QJsonValue& v : read.End.value(QLatin1String("missingReferences")).toArray())
                if (const QString r = v.toString(); !r.isEmpty())
                    refs << r;
            if (!AskGoOnWithoutReferences(path, refs))
                return false;
        }
        try {
            BuildRawDocument(read, FDoc);
        } catch (const std::exception& e) {
            const QString msg = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).Message()
                                                                    : QString::fromUtf8(e.what());
            if (loadTZ) {
                tell(msg);
                return false;
            }
            throw Exception(QStringLiteral("Com返回数据转换异常:") + msg);
        }
    } catch (const Exception& e) {
        if (loadTZ) {
            tell(e.Message());
            return false;
        }
        TLogUtils::Error(QStringLiteral("TransFromDWG"), QStringLiteral("LoadFileByCom"),
                         QStringLiteral("图纸:") + path + QStringLiteral(" 错误:") + e.Message());
    }
    return true;
}

TLayer* TCADConverter::LayerOf(const QString& name)
{
    if (FCurLayer && FCurLayer->Name == name)
        return FCurLayer;
    auto it = FLayerDict.find(name);
    if (it == FLayerDict.end())
        return nullptr;
    FCurLayer = it->second;
    return FCurLayer;
}

void TCADConverter::PrepareBlock(TBlock* block)
{
    const TVec2 o = block->Origin();
    if (std::fabs(o.X) > 1e-5 || std::fabs(o.Y) > 1e-5) {
        for (int i = 0; i < block->EntityCount(); ++i)
            block->GetEntity(i)->Move(TVec2(-o.X, -o.Y));
        block->SetOrigin(TVec2(0, 0));
    }
    std::vector<TEntity*> made;
    for (int i = block->EntityCount() - 1; i >= 0; --i) {
        TEntity* e = block->GetEntity(i);
        if (auto* clips = dynamic_cast<TMiddleClipList*>(e)) {
            for (int k = 0; k < clips->EntityCount(); ++k) {
                TEntity* c = clips->GetEntity(k);
                std::unique_ptr<TPoly> boundary;
                if (auto* r = dynamic_cast<TMiddleClip_Rect*>(c)) {
                    auto rect = std::make_unique<TRect>();
                    rect->FormRect(r->startPoint(), r->EndPoint(), 0);
                    boundary = std::move(rect);
                } else if (auto* p = dynamic_cast<TMiddleClip_Poly*>(c)) {
                    boundary.reset(PolyOf(p, new TPoly()));
                }
                if (!boundary || !boundary->CheckValid())
                    continue;
                const QString key = c->BlockName();
                if (FClipPtsDict.count(key)) {
                    // a second boundary for one insertion: the first one stays
                    TLogUtils::Warn(QStringLiteral("TransFromDWG"), QStringLiteral("Clip"),
                                    QStringLiteral("重复的裁剪边界: ") + key);
                    continue;
                }
                FClipPtsDict[key] = std::move(boundary);
            }
            block->DeleteEntity(i);
            continue;
        }
        MoveColorMethod(e);
        if (auto* s = dynamic_cast<TSolid*>(e))
            s->CheckToAntiClockwise();
        std::vector<TEntity*> polys;
        std::vector<TByteColor> bandColours;  // one per poly when a gradient gives them
        // a hatch's fill holds its loops as rings, each closed: no single chain
        const bool rings = dynamic_cast<TMiddleHatch*>(e) != nullptr;
        if (auto* mh = dynamic_cast<TMiddleHatch*>(e); mh && mh->Gradient) {
            for (const auto& [f, colour] : GradientFills(mh)) {
                polys.push_back(f);
                bandColours.push_back(colour);
            }
        } else if (dynamic_cast<TMiddleHatch*>(e)) {
            for (TFill* f : HatchFills(static_cast<TMiddleHatch*>(e)))
                polys.push_back(f);
        } else if (auto* mf = dynamic_cast<TMiddleFill*>(e)) {
            auto* f = new TFill();
            PolyOf(mf, f, FillChordFlag);
            polys.push_back(f);
        } else if (auto* mp = dynamic_cast<TMiddlePoly*>(e)) {
            polys.push_back(PolyOf(mp, new TPoly()));
        }
        bool any = false;
        for (size_t k = 0; k < polys.size(); ++k) {
            auto* poly = static_cast<TPoly*>(polys[k]);
            if (rings ? poly->SegCnt() < 3 : !poly->OnlyCheckValid() || !poly->CheckValid()) {
                delete poly;
                continue;
            }
            TakeProps(poly, e);
            if (k < bandColours.size()) {
                poly->SetColor(bandColours[k]);
                poly->SetColorMethod(0);
            }
            if (dynamic_cast<TFill*>(poly))
                poly->SetFilled(true);
            made.push_back(poly);
            any = true;
        }
        if (any)
            block->DeleteEntity(i);
    }
    for (TEntity* p : made)
        block->AsList()->Add(p);
}

void TCADConverter::Rewrite(TDocument* document)
{
    FDoc = document;
    const double savedLimit = IndexCoordLimit;
    IndexCoordLimit = 1e10;
    try {
        for (int i = 0; i < FDoc->BlockCount(); ++i)
            PrepareBlock(FDoc->GetBlock(i));
        for (int i = 0; i < FDoc->Layouts().Count(); ++i)
            PrepareBlock(FDoc->Layouts().Layout(i)->Block());
        FLayerDict.clear();
        FBlockDict.clear();
        FCurLayer = nullptr;
        for (int i = 0; i < FDoc->LayerCount(); ++i)
            FLayerDict.emplace(FDoc->GetLayer(i)->Name, FDoc->GetLayer(i));
        for (int i = 0; i < FDoc->BlockCount(); ++i)
            FBlockDict.emplace(FDoc->GetBlock(i)->Name(), FDoc->GetBlock(i));
        if (FDoc->BlockCount() > 0) {
            // indexed once when all are in: growing the index entity by entity
            // rebuilds it whenever one falls outside its root
            const bool indexed = FDoc->IncludeIndex();
            FDoc->SetIncludeIndex(false);
            TBlock* model = FDoc->GetBlock(0);
            try {
                for (int i = 0; i < model->EntityCount(); ++i)
                    ConvertTopLevel(model->GetEntity(i), nullptr, true);
            } catch (...) {
                FDoc->SetIncludeIndex(indexed);
                FDoc->ReindexAll();
                throw;
            }
            bool viewports = false;
            for (int i = 0; i < FDoc->Layouts().Count() && !viewports; ++i)
                viewports = FDoc->Layouts().Layout(i)->ViewPorts()->Count() > 0;
            if (FDeferIndex && indexed && !viewports) {
                // the caller indexes them when it has moved them: one build, not two
                FDeferred.clear();
                for (TEntity* e : FDoc->Figures())
                    if (!ARectIsEmpty(e->Range()) && InsideIndexLimit(e->Range()))
                        FDeferred.push_back(e);
                FDeferredIndex = true;
            } else {
                FDoc->SetIncludeIndex(indexed);
                FDoc->ReindexAll();  // the viewports' contents are looked up in it
            }
        }
        for (int i = 0; i < FDoc->Layouts().Count(); ++i) {
            TLayout* lo = FDoc->Layouts().Layout(i);
            lo->Entities()->ClearEntity();
            FIsTranLayloutModelData = false;
            for (int k = 0; k < lo->Block()->EntityCount(); ++k)
                ConvertTopLevel(lo->Block()->GetEntity(k), lo->Entities(), false);
            for (int k = 0; k < lo->ViewPorts()->Count(); ++k)
                if (auto* v = dynamic_cast<TViewPort*>(lo->ViewPorts()->Items(k)))
                    AddViewportContent(lo, v);
        }
    } catch (...) {
        IndexCoordLimit = savedLimit;
        throw;
    }
    IndexCoordLimit = savedLimit;
}

void TCADConverter::ConvertTopLevel(TEntity* e, TEntityCollection* target, bool toDocument)
{
    TLayer* layer = LayerOf(e->LayerName());
    const QString desc = layer ? layer->Description : QString();
    if (desc.contains(Freeze))
        return;
    if (!dynamic_cast<TBlockReference*>(e) && desc.contains(Close))
        return;
    const TByteColor layerColor = layer ? layer->Color : e->Color();
    ResolveShownWeight(e, layer ? layer->LineWeight : 0, 0);
    FLayer0Weight = layer ? layer->LineWeight : 0;
    FByBlockWeight = 0;
    TByteColor entColor = e->Color();
    if (e->ColorMethod() == 1)
        entColor = layerColor;
    else if (e->ColorMethod() == 2)
        if (auto it = FBlockDict.find(e->BlockName()); it != FBlockDict.end())
            entColor = it->second->Color();
    TEntity* r = Convert(e, layerColor, entColor, desc);
    if (!r)
        return;
    if (auto* ad = dynamic_cast<TAttributeDefinition*>(r))
        ad->SetText(ad->Tag());
    if (!dynamic_cast<TFill*>(r) && !r->CheckValid()) {
        delete r;
        return;
    }
    if (toDocument) {
        if (!FDoc->AddEntity(r))
            delete r;
    } else {
        target->AsList()->Add(r);
    }
}

void TCADConverter::ApplyTransform(TEntity* e, const TTransFactor& t)
{
    const double s = std::fabs(t.ScaleX);
    const bool mx = t.ScaleX < 0, my = t.ScaleY < 0;
    const bool unequal = std::fabs(std::fabs(t.ScaleX) - std::fabs(t.ScaleY)) > 1e-12;
    if (auto* tx = dynamic_cast<TText*>(e)) {
        // through the map whole: a negative scale turns the text's direction
        // with its axis, one negative scale also mirrors it (both a half turn),
        // unequal ones stretch and lean it
        const double r = t.Rotation * M_PI / 180;
        MapTextThrough(tx, RotatePointAbout(TVec2(t.ScaleX, 0), r), RotatePointAbout(TVec2(0, t.ScaleY), r),
                       TVec2(t.OffsetX, t.OffsetY));
        return;
    }
    if (auto* m = dynamic_cast<TMText*>(e)) {
        const double r = t.Rotation * M_PI / 180;
        auto map = [&](const TVec2& v) { return RotatePointAbout(TVec2(v.X * t.ScaleX, v.Y * t.ScaleY), r); };
        m->SetInsertPoint(map(m->InsertPoint()) + TVec2(t.OffsetX, t.OffsetY));
        m->SetLocation(map(m->Location()) + TVec2(t.OffsetX, t.OffsetY));
        // The text goes through the map whole: its layout stays the block's (it
        // wraps where it wraps there) and the map stretches, leans and mirrors
        // what is laid out. Its frame: the base line's direction as wide as its
        // characters are stretched, and its up direction as far as they lean.
        const double a = m->Rotation() * M_PI / 180;
        const TVec2 d(std::cos(a), std::sin(a)), up = m->Mirrored() ? TVec2(d.Y, -d.X) : TVec2(-d.Y, d.X);
        const TVec2 fx = map(d * m->Stretch()), fy = map(d * m->Shear() + up);
        const double along = fx.Length();
        const TVec2 d2 = along > 1e-300 ? fx * (1 / along) : d;
        const double high = cad::Cross(d2, fy), lean = cad::Dot(d2, fy);
        if (!(along > 1e-300) || !(std::fabs(high) > 1e-300) || !std::isfinite(along + high + lean)) {
            m->SetTextHeight(0);  // a map that flattens the text leaves nothing to read
            return;
        }
        const double across = std::fabs(high), grow = map(d).Length();
        m->SetTextHeight(m->TextHeight() * across);
        m->SetWidth(m->Width() * grow);
        m->SetActualHeight(m->ActualHeight() * across);
        m->SetActualWidth(m->ActualWidth() * grow);
        if (m->ColumnType() != 0) {
            std::vector<double> heights = m->ColumnHeights();
            for (double& h : heights)
                h *= across;
            m->SetColumns(m->ColumnType(), m->ColumnCount(), m->ColumnGutter() * grow, heights);
        }
        m->SetStretch(along / across);
        m->SetShear(lean / across);
        m->SetMirrored(high < 0);
        // the nearest turn to the one it had and the insertion's, in degrees
        const double turned = m->Rotation() + t.Rotation;
        m->SetRotation(turned + std::remainder(std::atan2(d2.Y, d2.X) * 180 / M_PI - turned, 360.0));
        return;
    }
    const double r = t.Rotation * M_PI / 180;
    auto place = [&](TVec2 p) {
        p = RotatePointAbout(TVec2(p.X * t.ScaleX, p.Y * t.ScaleY), r);
        return TVec2(p.X + t.OffsetX, p.Y + t.OffsetY);
    };
    // a picture goes where its corners go, mirrored and stretched with them
    if (auto* pic = dynamic_cast<TPictureEntity*>(e)) {
        pic->SetCorners(place(pic->BottomLeft()), place(pic->BottomRight()), place(pic->TopRight()),
                        place(pic->TopLeft()));
        return;
    }
    // unequal scales: every point exactly (arcs and circles were made chords before)
    auto* seg = dynamic_cast<TSegment*>(e);
    auto* solid = dynamic_cast<TSolid*>(e);
    auto* leader = dynamic_cast<TLeader*>(e);
    auto* poly = dynamic_cast<TPoly*>(e);
    auto* point = dynamic_cast<TPointFigure*>(e);
    if (unequal && point) {
        point->Move(place(point->Point()) - point->Point());
    } else if (unequal && seg) {
        const TVec2 a = place(seg->startPoint()), b = place(seg->EndPoint());
        seg->SetStartPoint(a);
        seg->SetEndPoint(b);
    } else if (unequal && solid) {
        for (int i = 0; i < solid->NumOfPoint(); ++i)
            solid->SetPoint(i, place(solid->GetPoint(i)));
        solid->CheckToAntiClockwise();
    } else if (unequal && leader) {
        for (int i = 0; i < leader->NumVertex(); ++i)
            leader->SetVertex(i, place(leader->GetVertexAt(i)));
    } else if (unequal && poly) {
        for (int i = 0; i < poly->VertexCnt(); ++i)
            poly->SetPos(i, place(poly->GetPos(i)));
        poly->SetChanged(true);
    } else {
        if (mx)
            e->SelfMirror(TALine{TVec2(0, 0), TVec2(0, 1)});
        if (my)
            e->SelfMirror(TALine{TVec2(0, 0), TVec2(1, 0)});
        if (std::fabs(s - 1) > 1e-15)
            e->SelfScale(s);
        if (t.Rotation != 0)
            e->Rotate(TVec2(0, 0), t.Rotation);
        e->Move(TVec2(t.OffsetX, t.OffsetY));
        if (solid)
            solid->CheckToAntiClockwise();
    }
    if (dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e)) {
        const double lw = e->GetLineWeight();
        if (lw < 0 || FIsTranLayloutModelData)
            e->SetLineWeight(lw * s);
    }
}

void TCADConverter::ApplyStack(TEntity* e, const std::vector<TTransFactor>& stack)
{
    // A line's dash pattern is laid in its block's units: it grows with the
    // insertions as the line does (a segment by its own length's growth, which
    // differs from the scale when the scales of x and y differ).
    const TCADLineType* pattern = e->LineType();
    auto* seg = dynamic_cast<TSegment*>(e);
    const double before = seg ? (seg->EndPoint() - seg->startPoint()).Length() : 0;
    double grow = 1;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        ApplyTransform(e, *it);
        grow *= std::fabs(it->ScaleX);
    }
    if (seg && before > 0)
        grow = (seg->EndPoint() - seg->startPoint()).Length() / before;
    if (pattern && pattern->Count() > 0 && std::isfinite(grow) && grow > 0 && std::fabs(grow - 1) > 1e-12)
        e->SetLineType(new TCADLineType(*pattern, grow));
}

namespace {

bool UnequalScales(const std::vector<TTransFactor>& stack)
{
    for (const TTransFactor& t : stack)
        if (std::fabs(std::fabs(t.ScaleX) - std::fabs(t.ScaleY)) > 1e-12)
            return true;
    return false;
}

// The chords of an arc or a circle as segments (an ellipse once scaled unequally).
std::vector<TSegment*> ChordsOf(TEntity* e)
{
    TPoint2DArray pts;
    if (auto* a = dynamic_cast<TArc*>(e))
        ArcPoints(a->center(), a->Radius(), a->StartAngle(), a->SweepAngle(), pts);
    else if (auto* c = dynamic_cast<TCircle*>(e))
        ArcPoints(c->center(), c->Radius(), 0, 360, pts);
    std::vector<TSegment*> out;
    for (size_t k = 1; k < pts.size(); ++k)
        out.push_back(new TSegment(pts[k - 1], pts[k]));
    return out;
}

} // namespace

TEntity* TCADConverter::Convert(TEntity* e, const TByteColor& a, const TByteColor& b, const QString& d)
{
    if (auto* r = dynamic_cast<TBlockReference*>(e))
        return ExpandInsert(r, a, b, d);
    if (auto* dim = dynamic_cast<TDimension*>(e))
        return ExpandDimension(dim, a, b, d);
    const bool unequal = UnequalScales(FTrans);
    if (unequal && (dynamic_cast<TArc*>(e) || dynamic_cast<TCircle*>(e))) {
        // scaled unequally an arc or a circle is an elliptic curve: its chord polyline
        if (auto* arc = dynamic_cast<TArc*>(e)) {
            double r = arc->Radius();
            for (const TTransFactor& t : FTrans)
                r *= std::fabs(t.ScaleX);
            if (r < 2.0)
                return nullptr;  // as a small arc in a block is dropped
        }
        auto* c = new TCADPolyLine();
        TakeProps(c, e);
        for (TSegment* s : ChordsOf(e)) {
            ApplyStack(s, FTrans);
            s->SetLineWeight(std::fabs(e->GetLineWeight()));
            s->SetColor(e->Color());
            c->AsList()->Add(s);
        }
        c->SetChanged(true);
        return c;
    }
    if (auto* pl = dynamic_cast<TCADPolyLine*>(e)) {
        auto* c = static_cast<TCADPolyLine*>(CopyOf(pl));
        for (int i = unequal ? c->EntityCount() - 1 : -1; i >= 0; --i)
            if (dynamic_cast<TArc*>(c->GetEntity(i))) {
                const std::vector<TSegment*> chords = ChordsOf(c->GetEntity(i));
                c->DeleteEntity(i);
                for (size_t k = 0; k < chords.size(); ++k)
                    c->AsList()->Insert(i + int(k), chords[k]);
            }
        for (int i = 0; i < c->EntityCount(); ++i) {
            TEntity* ch = c->GetEntity(i);
            ApplyStack(ch, FTrans);
            ch->SetLineWeight(std::fabs(ch->GetLineWeight()));
            ch->SetColor(c->Color());
        }
        // its own pattern (its pieces draw theirs) as its arcs' grows
        double grow = 1;
        for (const TTransFactor& t : FTrans)
            grow *= std::fabs(t.ScaleX);
        if (c->LineType() && c->LineType()->Count() > 0 && grow > 0 && std::fabs(grow - 1) > 1e-12)
            c->SetLineType(new TCADLineType(*c->LineType(), grow));
        c->SetChanged(true);
        return c;
    }
    if (dynamic_cast<TEntityCollection*>(e))
        return nullptr;
    const bool line = dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e);
    const bool other = dynamic_cast<TCircle*>(e) || dynamic_cast<TSolid*>(e) || dynamic_cast<TText*>(e) ||
                       dynamic_cast<TMText*>(e) || dynamic_cast<TLeader*>(e) || dynamic_cast<TPoly*>(e) ||
                       dynamic_cast<TPointFigure*>(e) || dynamic_cast<TPictureEntity*>(e);
    if (!line && !other)
        return nullptr;
    TEntity* c = CopyOf(e);
    if (!c)
        return nullptr;
    ApplyStack(c, FTrans);
    if (line)
        c->SetLineWeight(std::fabs(c->GetLineWeight()));
    return c;
}

TEntity* TCADConverter::ExpandInsert(TBlockReference* R, const TByteColor& a, const TByteColor& b, const QString& d)
{
    auto bit = FBlockDict.find(R->Name());
    // a block of attribute definitions alone (an R12 DXF's, whose reader leaves
    // them out) still shows the insertion's attributes
    if (bit == FBlockDict.end() || (bit->second->EntityCount() == 0 && R->Attributes()->Count() == 0))
        return nullptr;
    TBlock* block = bit->second;
    if (FExpanding.count(block->Name()) || static_cast<int>(FTrans.size()) >= MaxInsertDepth) {
        // a block inserting itself would never end
        TLogUtils::Warn(QStringLiteral("TransFromDWG"), QStringLiteral("ExpandInsert"),
                        QStringLiteral("块递归插入，已跳过: ") + block->Name());
        return nullptr;
    }
    TBlockReference* result = dynamic_cast<TTable*>(R) ? static_cast<TBlockReference*>(new TTable())
                                                        : new TBlockReference();
    result->AssignFrom(R);
    result->SetColorMethod(R->ColorMethod());
    result->SetStateSet(LineTypeByLayerBit, false);
    result->SetStateSet(LineTypeByBlockBit, false);
    result->SetStateSet(TransparencyByBlockBit, false);
    result->ClearEntity();
    const TVec2 org = block->Origin();
    FTrans.emplace_back(R->Position().X - org.X, R->Position().Y - org.Y, R->Rotation(), R->XScale(), R->YScale());
    bool clipped = false;
    if (auto cit = FClipPtsDict.find(R->Handle()); cit != FClipPtsDict.end()) {
        FClips.push_back(cit->second.get());
        FClipTranIndexs.push_back(static_cast<int>(FTrans.size()) - 1);
        clipped = true;
    }
    FExpanding.insert(block->Name());
    TBlockReference* const outerRef = FInsertRef;
    TLayer* const outerLayer = FInsertLayer;
    FInsertRef = R;
    if (R->LayerName() != QLatin1String("0") || !FInsertLayer)
        FInsertLayer = LayerOf(R->LayerName());
    const int outerByBlock = FByBlockWeight, outerLayer0 = FLayer0Weight;
    FByBlockWeight = R->ShownWeight();
    if (R->LayerName() != QLatin1String("0"))
        FLayer0Weight = FInsertLayer ? FInsertLayer->LineWeight : 0;
    try {
        AddBlockContent(result, block, a, b, d);
    } catch (...) {
        FExpanding.erase(block->Name());
        FInsertRef = outerRef;
        FInsertLayer = outerLayer;
        FByBlockWeight = outerByBlock;
        FLayer0Weight = outerLayer0;
        delete result;
        throw;
    }
    FInsertRef = outerRef;
    FInsertLayer = outerLayer;
    FByBlockWeight = outerByBlock;
    FLayer0Weight = outerLayer0;
    // its content carries the weights it takes from it; drawn, the insertion gives none
    result->SetShownWeight(0);
    FExpanding.erase(block->Name());
    if (clipped) {
        FClips.pop_back();
        FClipTranIndexs.pop_back();
    }
    FTrans.pop_back();
    // attribute records, already placed in R's parent space
    TLayer* rLayer = LayerOf(R->LayerName());
    for (int i = 0; i < result->Attributes()->Count(); ++i) {
        auto* attr = dynamic_cast<TEntity*>(result->Attributes()->Items(i));
        auto* src = i < R->Attributes()->Count() ? dynamic_cast<TEntity*>(R->Attributes()->Items(i)) : nullptr;
        if (!attr)
            continue;
        TLayer* l = LayerOf(attr->LayerName());
        const bool named = attr->LayerName() != QLatin1String("0") && l;
        const QString closeDesc = named ? l->Description : d;
        const QString freezeDesc = named ? l->Description : (rLayer ? rLayer->Description : QString());
        if (freezeDesc.contains(Freeze) || closeDesc.contains(Close))
            attr->SetLightOff(true);
        // an invisible attribute stays among the insertion's values, undrawn
        if (attr->IsHide())
            continue;
        const int method = src ? src->ColorMethod() : attr->ColorMethod();
        // by layer, an attribute on layer 0 takes its insertion's layer's
        // colour, one on a named layer that layer's
        if (method == 1)
            attr->SetColor(named ? l->Color : a);
        else if (method == 2)
            attr->SetColor(b);
        ResolveShownWeight(attr, named ? l->LineWeight : (rLayer ? rLayer->LineWeight : 0), R->ShownWeight());
        if (TEntity* conv = Convert(attr, a, b, closeDesc))
            result->AsList()->Add(conv);
    }
    if (result->EntityCount() == 0) {
        delete result;
        return nullptr;
    }
    return result;
}

TEntity* TCADConverter::ExpandDimension(TDimension* D, const TByteColor& a, const TByteColor& b, const QString& d)
{
    auto bit = FBlockDict.find(D->DimBlockName());
    if (bit == FBlockDict.end() || bit->second->EntityCount() == 0)
        return nullptr;
    TBlock* block = bit->second;
    auto* result = static_cast<TDimension*>(CopyOf(D));
    result->ClearEntity();
    bool pushed = false;
    for (int i = 0; i < block->EntityCount(); ++i)
        if (auto* mt = dynamic_cast<TMText*>(block->GetEntity(i))) {
            result->SetDimText(mt->Text());
            FTrans.emplace_back(D->TextPosition().X, D->TextPosition().Y, 0, 1, 1);
            pushed = true;
            break;
        }
    const int outerByBlock = FByBlockWeight, outerLayer0 = FLayer0Weight;
    FByBlockWeight = D->ShownWeight();
    if (D->LayerName() != QLatin1String("0"))
        if (TLayer* l = LayerOf(D->LayerName()))
            FLayer0Weight = l->LineWeight;
    try {
        AddBlockContent(result, block, a, b, d);
    } catch (...) {
        FByBlockWeight = outerByBlock;
        FLayer0Weight = outerLayer0;
        delete result;
        throw;
    }
    FByBlockWeight = outerByBlock;
    FLayer0Weight = outerLayer0;
    result->SetShownWeight(0);
    if (pushed)
        FTrans.pop_back();
    return result;
}

void TCADConverter::AddBlockContent(TEntityCollection* C, TBlock* B, const TByteColor& a, const TByteColor& b,
                                    const QString& d)
{
    TLayer* cLayer = LayerOf(C->LayerName());
    const bool cNamed = C->LayerName() != QLatin1String("0") && cLayer;
    for (int i = 0; i < B->EntityCount(); ++i) {
        if (++FExpanded > MaxExpandedEntities) {
            if (!FCapLogged)
                TLogUtils::Warn(QStringLiteral("TransFromDWG"), QStringLiteral("ExpandInsert"),
                                QStringLiteral("块展开图元数超限"));
            FCapLogged = true;
            return;
        }
        TEntity* E = B->GetEntity(i);
        TLayer* l = LayerOf(E->LayerName());
        const bool named = E->LayerName() != QLatin1String("0") && l;
        const QString dE = named ? l->Description : d;
        const TByteColor aE = named ? l->Color : a;
        const bool insert = dynamic_cast<TBlockReference*>(E) != nullptr;
        if (named && l->Description.contains(Freeze))
            continue;
        if (!insert && dE.contains(Close))
            continue;
        if (!insert && !named && cNamed && cLayer->Description.contains(Close))
            continue;
        auto* ad = dynamic_cast<TAttributeDefinition*>(E);
        // a constant attribute is drawn at each insertion as the text it holds; the
        // others are the insertion's own attributes, or not shown
        if (ad && (!ad->ConstantMode() || ad->InVisibleMode() || ad->IsHide()))
            continue;
        std::unique_ptr<TEntity> copy(CopyOf(E));
        if (ad && copy) {
            auto* t = new TText();
            t->AssignFrom(copy.get());
            t->SetColorMethod(copy->ColorMethod());
            copy.reset(t);
        }
        if (!copy)
            continue;
        // by layer on layer 0 the insertion's layer's line type; by block the insertion's own
        if (!named && E->GetStateSet(LineTypeByLayerBit))
            SetPattern(copy.get(), FInsertLayer ? FInsertLayer->Pattern.get() : nullptr, E->TempVal());
        else if (E->GetStateSet(LineTypeByBlockBit) && FInsertRef)
            SetPattern(copy.get(), FInsertRef->LineType(), 1);
        // the colour by layer or by block; the alpha (transparency) the entity's own,
        // or by block the insertion's
        const uint8_t alpha = E->GetStateSet(TransparencyByBlockBit) && FInsertRef ? FInsertRef->Color().A
                                                                                 : copy->Color().A;
        if (copy->ColorMethod() == 1)
            copy->SetColor(aE);
        else if (copy->ColorMethod() == 2)
            copy->SetColor(b);
        ResolveShownWeight(copy.get(), named ? l->LineWeight : FLayer0Weight, FByBlockWeight);
        if (copy->Color().A != alpha) {
            TByteColor c = copy->Color();
            c.A = alpha;
            copy->SetColor(c);
        }
        if (!ClipPasses(copy.get()))
            continue;
        TEntity* r = Convert(copy.get(), aE, copy->Color(), dE);
        if (!r)
            continue;
        const bool keep = dynamic_cast<TFill*>(r) ||
                          (r->CheckValid() && !(dynamic_cast<TArc*>(r) && static_cast<TArc*>(r)->Radius() < 2.0));
        if (keep)
            C->AsList()->Add(r);
        else
            delete r;
    }
}

bool TCADConverter::ClipPasses(TEntity* e)
{
    for (int k = static_cast<int>(FClips.size()) - 1; k >= 0; --k) {
        TPoly* boundary = FClips[k];
        const std::vector<TTransFactor> stack(FTrans.begin() + FClipTranIndexs[k], FTrans.end());
        auto test = [&](TEntity* x) -> bool {
            std::unique_ptr<TEntity> conv;
            TEntity* t = x;
            if (!stack.empty()) {
                if (dynamic_cast<TEntityCollection*>(x))
                    return true;
                conv.reset(CopyOf(x));
                if (!conv)
                    return true;
                ApplyStack(conv.get(), stack);
                t = conv.get();
            }
            if (dynamic_cast<TRect*>(boundary))
                return BoxesOverlap(t->Range(), boundary->Range(), 0.05);
            TPoint2DArray pts;
            if (boundary->CrossDot(t, pts, 0.05) > 0)
                return true;
            TPoint2DArray vs;
            t->GetVertex(vs);
            return !vs.empty() && boundary->FastInDot(vs.front(), -1e-9);
        };
        if (auto* r = dynamic_cast<TBlockReference*>(e)) {
            for (int i = r->Attributes()->Count() - 1; i >= 0; --i)
                if (auto* at = dynamic_cast<TEntity*>(r->Attributes()->Items(i)); at && !test(at))
                    r->Attributes()->Delete(i);
            continue;
        }
        if (!test(e))
            return false;
    }
    return true;
}

void TCADConverter::AddViewportContent(TLayout* layout, TViewPort* V)
{
    const TVec2 vc = V->ViewCenter();
    const double vh = V->ViewHeight();
    const double vw = V->Height() != 0 ? vh / V->Height() * V->Width() : 0;
    TPoint2DArray corners = {TVec2(vc.X - vw / 2, vc.Y - vh / 2), TVec2(vc.X + vw / 2, vc.Y - vh / 2),
                             TVec2(vc.X + vw / 2, vc.Y + vh / 2), TVec2(vc.X - vw / 2, vc.Y + vh / 2)};
    const double twist = V->TwistAngle();
    TARect query(1e300, 1e300, -1e300, -1e300);
    for (TVec2& p : corners) {
        if (twist != 0) {
            const TVec2 d = RotatePointAbout(TVec2(p.X - vc.X, p.Y - vc.Y), -twist);
            p = TVec2(vc.X + d.X, vc.Y + d.Y);
        }
        query.BottomLeft.X = std::min(query.BottomLeft.X, p.X);
        query.BottomLeft.Y = std::min(query.BottomLeft.Y, p.Y);
        query.TopRight.X = std::max(query.TopRight.X, p.X);
        query.TopRight.Y = std::max(query.TopRight.Y, p.Y);
    }
    TTransFactor place(0, 0, 0, 1, 1);
    if (V->Height() != 0 && vh != 0) {
        const double c = V->Height() / vh;
        place = TTransFactor(V->Center().X - vc.X * c, V->Center().Y - vc.Y * c, 0, c, c);
    }
    const TARect paper(V->Center().X - V->Width() / 2, V->Center().Y - V->Height() / 2,
                       V->Center().X + V->Width() / 2, V->Center().Y + V->Height() / 2);
    TEntityList found;
    FDoc->QueryEntityWithBlock(query, found);
    const QString frozen = V->FrozenLayers();
    std::function<bool(TEntity*)> keep = [&](TEntity* x) -> bool {
        const TARect r = x->Range();
        if (!BoxesOverlap(r, paper, 0))
            return false;
        if (auto* coll = dynamic_cast<TEntityCollection*>(x)) {
            for (int i = coll->EntityCount() - 1; i >= 0; --i)
                if (!keep(coll->GetEntity(i)))
                    coll->DeleteEntity(i);
            return coll->EntityCount() > 0;
        }
        return true;
    };
    TRect window;
    window.FormRect(paper.BottomLeft, paper.TopRight, 0);
    for (TEntity* e : found) {
        if (frozen.contains(QLatin1Char('*') + e->LayerName() + QLatin1Char('*')))
            continue;
        std::unique_ptr<TEntity> copy(CopyOf(e));
        if (!copy)
            continue;
        if (twist != 0)
            copy->Rotate(vc, twist * 180 / M_PI);
        FIsTranLayloutModelData = dynamic_cast<TEntityCollection*>(copy.get()) != nullptr;
        ApplyTransform(copy.get(), place);
        FIsTranLayloutModelData = false;
        if (!keep(copy.get()))
            continue;
        TrimToWindow(window, copy.get());
        layout->Entities()->AsList()->Add(copy.release());
    }
}

namespace {

// Points of a crossing query, each once (a collection reports a shared vertex per child).
TPoint2DArray Crossings(TRect& window, TEntity* e)
{
    TPoint2DArray raw, out;
    const int n = window.CrossDot(e, raw, 0.05);
    for (int i = 0; i < n && i < static_cast<int>(raw.size()); ++i) {
        bool seen = false;
        for (const TVec2& q : out)
            seen |= q.Equal(raw[i], 1e-9);
        if (!seen)
            out.push_back(raw[i]);
    }
    return out;
}

void TrimLine(TRect& window, TEntity* line, const TPoint2DArray& whole)
{
    TPoint2DArray pts;
    for (const TVec2& p : whole)
        if (line->InDot(p, 0.005))
            pts.push_back(p);
    if (pts.empty()) {
        const TPoint2DArray own = Crossings(window, line);
        if (own.size() <= 2)
            pts = own;
    }
    if (pts.empty() || pts.size() > 2)
        return;
    TVec2 ends[2];
    if (auto* s = dynamic_cast<TSegment*>(line)) {
        ends[0] = s->startPoint();
        ends[1] = s->EndPoint();
    } else {
        auto* a = static_cast<TArc*>(line);
        ends[0] = a->GetStartPoint();
        ends[1] = a->GetEndPoint();
    }
    // both ends are decided before either moves
    const bool out[2] = {!window.InDot(ends[0], 0.5), !window.InDot(ends[1], 0.5)};
    for (int k = 0; k < 2; ++k) {
        if (!out[k])
            continue;
        const TVec2* best = &pts.front();
        for (const TVec2& p : pts)
            if ((p - ends[k]).Length() < (*best - ends[k]).Length())
                best = &p;
        TVec2 from;
        if (auto* s = dynamic_cast<TSegment*>(line))
            from = k == 0 ? s->startPoint() : s->EndPoint();
        else
            from = k == 0 ? static_cast<TArc*>(line)->GetStartPoint() : static_cast<TArc*>(line)->GetEndPoint();
        line->ExtendVertexTo(from, *best);
    }
}

void TrimIn(TRect& window, TEntity* e, const TPoint2DArray& whole)
{
    if (dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e)) {
        TrimLine(window, e, whole);
    } else if (auto* coll = dynamic_cast<TEntityCollection*>(e)) {
        for (int i = 0; i < coll->EntityCount(); ++i)
            TrimIn(window, coll->GetEntity(i), whole);
        coll->SetChanged(true);
    }
}

} // namespace

void TCADConverter::TrimToWindow(TRect& window, TEntity* copy)
{
    TrimIn(window, copy, Crossings(window, copy));
}

void RegisterCADConverter()
{
    RegisterFigureClasses(MiddleEntityClasses());
    ClassManager().RegisterClasses(MiddleEntityClasses());
    static std::once_flag once;
    std::call_once(once, [] {
        GlobalContainer()->AddComponent(QStringLiteral("CADConverter"), ICADConverter::InterfaceInfo(),
                                        TCADConverter::StaticClass(), lsTransient);
    });
}

// Unit start: a program linking the import library has the converter and the
// intermediate classes from the beginning. The library's link option names
// this function, so the linker keeps this unit even when nothing calls into it.
extern "C" void korvane_import_unit_start() {}

namespace {
const bool registeredAtStart = [] {
    RegisterCADConverter();
    RegisterOrgDrawCache();
    return true;
}();
} // namespace
