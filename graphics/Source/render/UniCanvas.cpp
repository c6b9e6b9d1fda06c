/*
 * Turns drawing calls into shapes in scene metres and lists them by entity ID. A call subtracts
 * the drawing origin, divides by 1000, builds its shape on the canvas that matches the current pen
 * state, kind and detail level, and registers it through AddShape; pen state and ID must therefore
 * be set before the call. Arcs, patterns and texts may be made separately for detail levels 1 to
 * 3, with level 0 for what looks the same at every distance. The ID lists then serve deletion,
 * two-step garbage collection, marking on control canvases and mesh picking.
 */
#include "UniCanvas.h"

#include "CADLineType.h"
#include "GLCamera.h"
#include "Geometry3D.h"
#include "Mesh.h"
#include "MeshGenerator.h"
#include "SysUtils.h"
#include "TextDrawerDef.h"
#include "WindsorContainer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;
// Longest side, in pixels, of a bitmap that goes into one quad; DrawTexQuad cuts larger pictures
// into tiles of this size.
constexpr int kTile = 1024;

// The fallback covers the zero vector, which has no direction and would otherwise give a division
// by zero.
TVec2 unitOr(const TVec2& v, const TVec2& fallback)
{
    const double l = std::sqrt(v.X * v.X + v.Y * v.Y);
    return l > 0 ? TVec2(v.X / l, v.Y / l) : fallback;
}

// Scales without moving: the point must already be relative to the origin.
TVec2 metres(const TVec2& p)
{
    return TVec2(p.X / 1000, p.Y / 1000);
}

TPoint2DArray metresOf(const TPoint2DArray& p)
{
    TPoint2DArray m;
    m.reserve(p.size());
    for (const TVec2& q : p)
        m.push_back(metres(q));
    return m;
}

// Positive degrees turn from X towards Y: (1, 0) turned by 90 becomes (0, 1).
TVec2 rotated(const TVec2& v, double degrees)
{
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    return TVec2(v.X * c - v.Y * s, v.X * s + v.Y * c);
}

// ShapesOf returns a reference, so its answer for an unknown ID has to be an object that outlives
// the call.
const TShapeList kNoShapes;

} // namespace

// Copies the pointers, not the shapes, so both lists then refer to the same ones. The capacity
// already held is kept and reused. Without the self check, setting FSize to 0 would empty the list
// before it is read.
TShapeList& TShapeList::operator=(const TShapeList& o)
{
    if (this != &o) {
        FSize = 0;
        for (TCADShape* s : o)
            push_back(s);
    }
    return *this;
}

// A list starts with room for one pointer inside itself and moves to the heap at the second.
// Capacity doubles from there, so the third push finds 2 of 2 used and makes room for 4.
void TShapeList::push_back(TCADShape* s)
{
    if (FSize == FCap) {
        const uint32_t cap = FCap * 2;
        auto* heap = new TCADShape*[cap];
        // The old pointers must be copied before release frees their block, and FHeap and FCap set
        // after it, since release resets the capacity to 1.
        std::copy(begin(), end(), heap);
        release();
        FHeap = heap;
        FCap = cap;
    }
    data()[FSize++] = s;
}

// FCap above 1 is the sign that a heap block is owned. FSize is left as it is, which push_back
// relies on when it swaps blocks.
void TShapeList::release()
{
    if (FCap > 1)
        delete[] FHeap;
    FOne = nullptr;
    FCap = 1;
}

// Moves the contents over and leaves o empty with capacity 1, so that o no longer frees the block.
// A block this list still holds is not freed here; it must be released first.
void TShapeList::take(TShapeList& o)
{
    FSize = o.FSize;
    FCap = o.FCap;
    if (o.FCap > 1)
        FHeap = o.FHeap;
    else
        FOne = o.FOne;
    o.FOne = nullptr;
    o.FSize = 0;
    o.FCap = 1;
}

// The owner has to be a TCADCanvasContainer; a null owner fails the cast as well and throws. The
// two render styles are made once and shared by the features MakeFeature builds.
TUniCanvas::TUniCanvas(TGLBaseSceneObject* Owner)
{
    FCADContainer = dynamic_cast<TCADCanvasContainer*>(Owner);
    if (!FCADContainer)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    FCanvas = std::make_unique<TCanvasManager>(FCADContainer);
    FShapeFont = std::make_unique<TTextStyle>();
    FNormalRenderStyle = std::make_shared<TRenderNormal>();
    FColorChangeStyle = std::make_shared<TRenderColorChange>();
    FTextDrawer = GlobalContainer()->ResolveAs<ITextDrawer>();
}

TUniCanvas::~TUniCanvas() = default;

void TUniCanvas::SetShapeFont(const TTextStyle& s)
{
    FShapeFont->AssignFrom(const_cast<TTextStyle*>(&s));
}

// The box is stored relative to the origin and in metres. MakeFeature copies it into each feature
// until it is set again, so it belongs before the entity's drawing calls.
void TUniCanvas::SetCurrentEntityAABB(const TAABB2D& Box)
{
    FCurrentEntityAABB.FromPos = Local(Box.FromPos) * 0.001;
    FCurrentEntityAABB.ToPos = Local(Box.ToPos) * 0.001;
}

// Refused with false once shapes exist, because their coordinates were stored relative to the old
// origin and would no longer agree with new ones.
bool TUniCanvas::SetOrigin(const TVec2& Origin)
{
    if (!Shapes.empty())
        return false;
    // Moves the camera against the shift so that it keeps its place over the drawing: an origin
    // going from X 0 to X 5000 moves it by -5 metres. Drawing Y is scene Z.
    if (FCamera)
        FCamera->Translate({(FOrigin.X - Origin.X) / 1000, 0, (FOrigin.Y - Origin.Y) / 1000});
    FOrigin = Origin;
    return true;
}

TPoint2DArray TUniCanvas::LocalOf(const TPoint2DArray& p) const
{
    TPoint2DArray m;
    m.reserve(p.size());
    for (const TVec2& q : p)
        m.push_back(Local(q));
    return m;
}

float TUniCanvas::ColorFactor() const
{
    return FColorChangeStyle->ColorFactor;
}

// One style object serves the features made with FColorChangable set, so the factor is changed in
// one place for them all.
void TUniCanvas::SetColorFactor(float f)
{
    FColorChangeStyle->ColorFactor = f;
}

void TUniCanvas::SetZBias(double Bias)
{
    // There is one slot for the old bias, so SetZBias calls do not nest: a second one before
    // RestoreZBias would overwrite the value to go back to.
    FBackZBias = FCADContainer->FZBias;
    // Bias comes in drawing units. With the target 2 metres away, a bias of 1000 becomes 1 and is
    // then limited to 0.5.
    double b = Bias / 1000;
    // a mark lifted towards the camera stays before it however near the wheel brings it
    if (FCamera && FCamera->DistanceToTarget() > 0)
        b = std::clamp(b, -FCamera->DistanceToTarget() / 4, FCamera->DistanceToTarget() / 4);
    FCADContainer->FZBias = float(b);
}

void TUniCanvas::RestoreZBias()
{
    FCADContainer->FZBias = float(FBackZBias);
}

double TUniCanvas::ZBias() const
{
    return FCADContainer->FZBias;
}

// ---- making shapes

TCanvasFeature TUniCanvas::MakeFeature(int Kind, int Level) const
{
    TCanvasFeature f;
    f.Color = FCurrentColor;
    f.PointWidth = FPointWidth;
    f.LineWidth = FLineWidth;
    f.DashStyle = FDashStyle;
    f.LayerID = FLayerID;
    f.ColorChangable = FColorChangable;
    f.ShapeAABB2D = FCurrentEntityAABB;
    f.RenderStyle = FColorChangable ? PRenderStyle(FColorChangeStyle) : FNormalRenderStyle;
    // The kinds used in this class are 0 points, 1 thin lines, 2 wide lines, 3 filled areas, 4
    // pictures, 5 meshes, 6 HUD text and 7 lines in space. Those from 5 up count as 3D.
    f.ShapeID = Kind;
    f.Is3D = Kind > 4;
    f.LevelID = Level;
    f.OpXOR = false;
    f.IgnoreLOD = FIgnoreLOD;
    return f;
}

// Reads the pen state at the moment of the call, so a caller can change FCurrentColor between two
// shapes and put it back, as DrawTextGroups does.
TCADCanvas* TUniCanvas::CanvasFor(int Kind, int Level)
{
    return FCanvas->GetCanvas(MakeFeature(Kind, Level));
}

// The shape got its canvas in its constructor; here it gets the current ID and joins that ID's
// list, which is created by the first shape. Delete, MarkGarbage, MarkCopy and SelectMesh find
// shapes through these lists, so a shape that skips this step is unknown to them.
void TUniCanvas::AddShape(TCADShape* Shape)
{
    Shape->SetID(FCurrentID);
    Shapes[FCurrentID].push_back(Shape);
    FCanvas->SetToGenAABB();
}

void TUniCanvas::DrawPoint(double x, double y)
{
    x -= FOrigin.X;
    y -= FOrigin.Y;
    AddShape(new TCADPoint(CanvasFor(0, 0), x / 1000, y / 1000));
}

void TUniCanvas::DrawLine(double sx, double sy, double ex, double ey)
{
    sx -= FOrigin.X, sy -= FOrigin.Y, ex -= FOrigin.X, ey -= FOrigin.Y;
    AddShape(new TCADLine(CanvasFor(1, 0), sx / 1000, sy / 1000, ex / 1000, ey / 1000));
}

// Adds two shapes under the same ID: the wide band and a thin line along its centre. Wide arcs and
// wide patterns are built in the same way.
void TUniCanvas::DrawWLine(double sx, double sy, double ex, double ey, double Width)
{
    sx -= FOrigin.X, sy -= FOrigin.Y, ex -= FOrigin.X, ey -= FOrigin.Y;
    AddShape(new TCADWLine(CanvasFor(2, 0), sx / 1000, sy / 1000, ex / 1000, ey / 1000, Width / 1000));
    AddShape(new TCADLine(CanvasFor(1, 0), sx / 1000, sy / 1000, ex / 1000, ey / 1000));
}

// The centre must already be relative to the origin, in drawing units. The wide and thin arcs of a
// level share one piece count, so their corners fall at the same angles.
void TUniCanvas::DrawArcLevels(double cx, double cy, double Radius, double StartAngle, double SweepAngle, int Slides,
                               double Width, bool Wide)
{
    auto drawAt = [&](int level, int n) {
        if (Wide)
            AddShape(new TCADWArcLine(CanvasFor(2, level), cx / 1000, cy / 1000, StartAngle, SweepAngle,
                                      Radius / 1000, Width / 1000, n));
        AddShape(new TCADArcLine(CanvasFor(1, level), cx / 1000, cy / 1000, StartAngle, SweepAngle, Radius / 1000,
                                 n));
    };
    SplitByRadius(Radius, SweepAngle, Slides, drawAt);
}

// Level of detail follows the size on screen: each level's shape is made for
// the nearest camera of its band, where it is largest. A fixed piece count
// per level drew every circle of a mid-sized drawing as a diamond.
double TUniCanvas::PixelsPerMetreAt(int Level) const
{
    // the camera's height in pixels over the height it sees at one metre. The
    // shapes stay as made when the view grows (maximised by a window manager
    // only after the drawing was drawn, say): made for a smaller view, a small
    // text would have no strokes in the band it is readable in.
    const int h = std::max(FCamera ? FCamera->Height : 0, FTallestViewHeight);
    // At one metre from the camera the view is 2 * tan(HalfFovY) metres high, so this is the
    // number of pixels a metre covers there. Dividing by a distance gives the scale at that
    // distance.
    const double k = std::max(h, MinLODViewHeight) / (2 * std::tan(TGLCamera::HalfFovY));
    // The nearest distance of the level's band. With FLODDist 10 it is 10 for level 2 and 40 for
    // level 3, so level 3 has a quarter of the scale of level 2.
    const double near = Level <= 1 ? FLODDist / NearLevelZoom : Level == 2 ? FLODDist : 4 * FLODDist;
    // Without a level distance the scale is 0, which leaves ArcPiecesFor at its smallest count.
    return near > 0 ? k / near : 0;
}

// Finds the fewest pieces whose chords stay within ChordErrorPx of the true arc. For n pieces in a
// full circle the gap is r * (1 - cos(pi / n)), which solves to n = pi / acos(1 - error / r). A
// radius of 100 times the error gives acos(0.99) = 0.1415 and so 22.2, rounded up to 23 before the
// clamp.
int TUniCanvas::ArcPiecesFor(double RadiusPx, double SweepAngle)
{
    int full = 4;
    // Below half the allowed error the cosine would leave the range of acos; so small a circle
    // takes the least count.
    if (RadiusPx > ChordErrorPx / 2) {
        const double c = 1 - ChordErrorPx / RadiusPx;
        full = c > -1 ? int(std::ceil(kPi / std::acos(c))) : 4;
    }
    full = std::clamp(full, 4, MaxCirclePieces);
    // The arc gets its share of the full circle, rounded up: 23 pieces and a sweep of 90 give 5.75
    // and so 6. The 1e-9 keeps an exact share, such as 8 of 32, from becoming 9 through rounding
    // error. A zero sweep still gives one piece.
    return std::max(1, int(std::ceil(full * std::min(std::fabs(SweepAngle), 360.0) / 360 - 1e-9)));
}

// Calls drawAt(level, pieces) once for level 0 or once for each of levels 1 to 3. Without
// splitting, the caller's own piece count is used as it is. Radius is in drawing units and may be
// negative, since its size alone matters here.
template <class Fn>
void TUniCanvas::SplitByRadius(double Radius, double SweepAngle, int Slides, Fn drawAt)
{
    if (!Splitting()) {
        drawAt(0, Slides);
        return;
    }
    const double r = std::fabs(Radius) / 1000;
    int n[4] = {0, 0, 0, 0};
    for (int level = 1; level <= 3; ++level)
        n[level] = ArcPiecesFor(r * PixelsPerMetreAt(level), SweepAngle);
    // the near level never has fewer pieces than asked for
    n[1] = std::max(n[1], Slides);
    // Equal counts would make three identical shapes, so one at level 0 stands for them. With
    // Slides 64 and computed counts of 40, 20 and 10 the levels get 64, 20 and 10 instead.
    if (n[1] == n[2] && n[2] == n[3]) {
        drawAt(0, n[1]);
        return;
    }
    for (int level = 1; level <= 3; ++level)
        drawAt(level, n[level]);
}

void TUniCanvas::DrawArc(double cx, double cy, double Radius, double StartAngle, double SweepAngle, int Slides)
{
    DrawArcLevels(cx - FOrigin.X, cy - FOrigin.Y, Radius, StartAngle, SweepAngle, Slides, 0, false);
}

void TUniCanvas::DrawWArc(double cx, double cy, double Radius, double StartAngle, double SweepAngle, double Width,
                          int Slides)
{
    DrawArcLevels(cx - FOrigin.X, cy - FOrigin.Y, Radius, StartAngle, SweepAngle, Slides, Width, true);
}

void TUniCanvas::DrawCircle(double cx, double cy, double Radius, int Slides)
{
    cx -= FOrigin.X;
    cy -= FOrigin.Y;
    // Builds the disc as a fan of n triangles around the centre, three points each, so 4 pieces
    // give 12 points.
    auto disc = [&](int level, int n) {
        // Reached when splitting is off and the caller passes no slides; the counts from
        // ArcPiecesFor are at least 1.
        if (n <= 0)
            return;
        TPoint2DArray tri;
        tri.reserve(3 * size_t(n));
        const TVec2 c(cx / 1000, cy / 1000);
        auto at = [&](int i) {
            const double a = 2 * kPi * i / n;
            return TVec2(c.X + Radius / 1000 * std::cos(a), c.Y + Radius / 1000 * std::sin(a));
        };
        for (int i = 0; i < n; ++i) {
            tri.push_back(c);
            tri.push_back(at(i));
            // The modulo brings the last triangle back to point 0 itself, so the rim closes
            // without a rounding gap.
            tri.push_back(at((i + 1) % n));
        }
        AddShape(TCADPolygon::CreateByTri(CanvasFor(3, level), tri));
    };
    SplitByRadius(Radius, 360, Slides, disc);
}

void TUniCanvas::DrawPolygon(const TPoint2DArray& p)
{
    if (p.size() < 3)
        return;
    AddShape(new TCADPolygon(CanvasFor(3, 0), metresOf(LocalOf(p))));
}

// An outer ring of fewer than three points draws nothing, while a hole that small is left out and
// the polygon is still drawn.
void TUniCanvas::DrawPolygon(const TPoint2DArray& OuterP, const TPoint2DArrayArray& HolePs)
{
    if (OuterP.size() < 3)
        return;
    TPoint2DArrayArray holes;
    for (const TPoint2DArray& h : HolePs)
        if (h.size() >= 3)
            holes.push_back(metresOf(LocalOf(h)));
    AddShape(new TCADPolygon(CanvasFor(3, 0), metresOf(LocalOf(OuterP)), holes));
}

void TUniCanvas::DrawFill(const TPoint2DArray& p)
{
    if (p.size() < 6)
        return;
    // The feature is changed by hand instead of through CanvasFor, so the altered colour and layer
    // apply to this fill and the pen state stays as it was.
    TCanvasFeature f = MakeFeature(3, 0);
    // slightly translucent, or as translucent as the colour is
    f.Color.A = std::min<uint8_t>(f.Color.A, 200);
    f.LayerID += 1000000;
    AddShape(TCADPolygon::DirectCreate(FCanvas->GetCanvas(f), metresOf(LocalOf(p))));
}

// ---- patterns

// A pattern shows at the levels where one repeat of it is at least
// MinPatternPx long on screen; where finer it would only grey the line, so
// those levels get the plain line or arc. The pieces are laid once and go to
// level 0 when every level shows them.
void TUniCanvas::DrawPattern(const TCADLineType* Pattern, bool Arc, const TVec2& s, const TVec2& e, double Radius,
                             double StartAngle, double SweepAngle, double Width, bool Wide, int Slides)
{
    if (!Pattern)
        return;
    const double period = Pattern->Length();
    // Length along the arc or the line, in the same units as the pattern's period, so their ratio
    // is the number of repeats.
    const double length = Arc ? std::fabs(Radius * SweepAngle) * kPi / 180 : (e - s).Length();
    const bool split = Splitting();
    // The period is tested first, which keeps the division from meeting a zero. The limit bounds
    // how many pieces one call can lay.
    const bool fits = period > 0 && length / period <= MaxPatternRepeats;
    // Without splitting, level 0 alone decides, and the size of a repeat on screen plays no part.
    bool show[4] = {!split && fits, false, false, false};
    int firstShown = 0;
    // Runs from far to near so that firstShown ends on the lowest level that shows the pattern. At
    // 100 pixels per metre a period of 20 covers 2 pixels.
    if (split && fits)
        for (int level = 3; level >= 1; --level)
            if (period / 1000 * PixelsPerMetreAt(level) >= MinPatternPx) {
                show[level] = true;
                firstShown = level;
            }
    // a pattern that cannot be laid (nothing to advance, too many repeats) or is
    // too fine at every distance is the plain piece
    const bool any = show[0] || show[1] || show[2] || show[3];
    if (!any) {
        if (Arc)
            DrawArcLevels(s.X, s.Y, Radius, StartAngle, SweepAngle, Slides, Width, Wide);
        else if (Wide)
            DrawWLine(s.X, s.Y, e.X, e.Y, Width);
        else
            DrawLine(s.X, s.Y, e.X, e.Y);
        return;
    }

    // Point lists in metres. In thin and texts each two neighbours form one segment, so additions
    // have to come in pairs.
    TPoint2DArray dots, thin, texts;
    {
        TLineItemList items;
        if (Arc)
            LayArcPattern(*Pattern, s, Radius, StartAngle, SweepAngle, items);
        else
            LayLinePattern(*Pattern, s, e, items);
        // Least number of pieces for one arc dash: an eighth of Slides, but at least 1, so 64
        // gives 8 and 12 gives 1.
        const int leastPieces = Slides / 8 < 2 ? 1 : Slides / 8;
        const double radiusPx =
            split ? std::fabs(Radius) / 1000 * PixelsPerMetreAt(firstShown) : 0;
        for (const auto& item : items) {
            if (auto* d = dynamic_cast<TLineDot*>(item.get())) {
                dots.push_back(metres(d->p));
            } else if (auto* l = dynamic_cast<TLineLine*>(item.get())) {
                if (!Arc) {
                    thin.push_back(metres(l->sp));
                    thin.push_back(metres(l->ep));
                    continue;
                }
                // the chord of an arc dash, bent back onto the arc as finely as an arc is
                const TVec2 u1 = unitOr(l->sp - s, TVec2(1, 0)), u2 = unitOr(l->ep - s, TVec2(1, 0));
                // Rounding can push the product of two unit vectors just past 1, where acos gives
                // no number.
                const double dot = std::clamp(u1.X * u2.X + u1.Y * u2.Y, -1.0, 1.0);
                // acos yields an angle from 0 to 180 without a direction, so the sweep's sign says
                // which way the dash runs.
                const double sign = SweepAngle < 0 ? -1 : 1;
                const double angle = std::acos(dot) * 180 / kPi;
                // With splitting, the count follows the scale of firstShown, as the same pieces
                // serve the other levels that show the pattern. Without it, the dash takes its
                // share of Slides: with 64 over a sweep of 180, a dash of 10 degrees asks for 4
                // pieces and the least count raises that to 8.
                const int pieces = split ? std::max(leastPieces, ArcPiecesFor(radiusPx, angle))
                                         : std::max(leastPieces, int(std::ceil(Slides * angle /
                                                                     std::max(std::fabs(SweepAngle), 1e-9) - 1e-9)));
                const double step = sign * angle / pieces;
                // Turning the dash's own start vector keeps its distance from the centre, and prev
                // joins each piece to the one before.
                TVec2 v = l->sp - s, prev = l->sp;
                for (int i = 0; i < pieces; ++i) {
                    v = rotated(v, step);
                    const TVec2 q = s + v;
                    thin.push_back(metres(prev));
                    thin.push_back(metres(q));
                    prev = q;
                }
            } else if (auto* t = dynamic_cast<TLineText*>(item.get())) {
                if (t->Text.isEmpty())
                    continue;
                double bw = 0, bh = 0;
                const TPoint2DArray strokes =
                    TextStrokes(t->Style ? *t->Style : *FShapeFont, t->Text, false, 0, 0, 0, bw, bh);
                // In arcs and wide lines the strokes go to a list of their own, because thin is
                // also drawn at full width there and would turn the letters into thick bars.
                PlaceStrokes(strokes, t->cp, unitOr(t->Dir, TVec2(1, 0)), (!Arc && !Wide) ? thin : texts);
            }
        }
    }

    // Adds the laid pieces at one level; it can run for several levels because it leaves the lists
    // unchanged. For a wide straight line the thin dashes are skipped here, as they are added once
    // at level 0 below and would otherwise be doubled.
    auto piecesAt = [&](int level) {
        if (!dots.empty())
            AddShape(new TCADPoints(CanvasFor(0, level), dots));
        // in the plain line the text strokes ride with the thin dashes
        if (!thin.empty() && !(Wide && !Arc))
            AddShape(new TCADMLine(CanvasFor(1, level), thin));
        if (!texts.empty())
            AddShape(new TCADMLine(CanvasFor(1, level), texts));
        if (Wide && !thin.empty())
            AddShape(new TCADWMLine(CanvasFor(2, level), thin, Width / 1000));
    };
    // the wide line's thin centres show at every distance
    if (Wide && !Arc && !thin.empty())
        AddShape(new TCADMLine(CanvasFor(1, 0), thin));
    if (!split || (show[1] && show[2] && show[3])) {
        piecesAt(0);
        return;
    }
    // Levels too coarse for the pattern get the plain line or arc, so the piece does not vanish
    // when the camera moves away.
    for (int level = 1; level <= 3; ++level) {
        if (show[level]) {
            piecesAt(level);
            continue;
        }
        if (!Arc) {
            if (Wide)
                AddShape(new TCADWLine(CanvasFor(2, level), s.X / 1000, s.Y / 1000, e.X / 1000, e.Y / 1000,
                                       Width / 1000));
            AddShape(new TCADLine(CanvasFor(1, level), s.X / 1000, s.Y / 1000, e.X / 1000, e.Y / 1000));
            continue;
        }
        // The plain arc needs its own count for this level, since the dashes were divided for the
        // scale of firstShown.
        const int n = ArcPiecesFor(std::fabs(Radius) / 1000 * PixelsPerMetreAt(level), SweepAngle);
        if (Wide)
            AddShape(new TCADWArcLine(CanvasFor(2, level), s.X / 1000, s.Y / 1000, StartAngle, SweepAngle,
                                      Radius / 1000, Width / 1000, n));
        AddShape(new TCADArcLine(CanvasFor(1, level), s.X / 1000, s.Y / 1000, StartAngle, SweepAngle, Radius / 1000,
                                 n));
    }
}

void TUniCanvas::DrawLinePattern(double sx, double sy, double ex, double ey, const TCADLineType* Pattern)
{
    DrawPattern(Pattern, false, Local(sx, sy), Local(ex, ey), 0, 0, 0, 0, false, 0);
}

void TUniCanvas::DrawWLinePattern(double sx, double sy, double ex, double ey, double Width,
                                  const TCADLineType* Pattern)
{
    DrawPattern(Pattern, false, Local(sx, sy), Local(ex, ey), 0, 0, 0, Width, true, 0);
}

// For arcs DrawPattern takes the centre as its first point and ignores the second.
void TUniCanvas::DrawArcPattern(double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                                const TCADLineType* Pattern, int Slides)
{
    DrawPattern(Pattern, true, Local(cx, cy), TVec2(), Radius, StartAngle, SweepAngle, 0, false, Slides);
}

void TUniCanvas::DrawWArcPattern(double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                                 double Width, const TCADLineType* Pattern, int Slides)
{
    DrawPattern(Pattern, true, Local(cx, cy), TVec2(), Radius, StartAngle, SweepAngle, Width, true, Slides);
}

// ---- texts

namespace {

// The width and height of the strokes' box, in scene metres.
void StrokesBox(const std::vector<TTextStrokes>& groups, double& BoxW, double& BoxH)
{
    BoxW = BoxH = 0;
    bool any = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (const TTextStrokes& g : groups)
        for (const TVec2& p : g.Points) {
            // The first point sets the box, so that strokes lying away from (0, 0) do not stretch
            // it to there. Without points the box stays 0 by 0.
            if (!any) {
                x0 = x1 = p.X;
                y0 = y1 = p.Y;
                any = true;
            }
            x0 = std::min(x0, p.X);
            x1 = std::max(x1, p.X);
            y0 = std::min(y0, p.Y);
            y1 = std::max(y1, p.Y);
        }
    BoxW = (x1 - x0) / 1000;
    BoxH = (y1 - y0) / 1000;
}

} // namespace

// Returns strokes placed around (0, 0) in drawing units, while the box comes back in metres.
// LineWidth, LineHeight and HorizontalType matter for Multi alone. No drawer or an empty text
// gives no strokes and a zero box.
TPoint2DArray TUniCanvas::TextStrokes(const TTextStyle& Style, const QString& Text, bool Multi, double LineWidth,
                                      double LineHeight, int HorizontalType, double& BoxW, double& BoxH)
{
    BoxW = BoxH = 0;
    if (!FTextDrawer || Text.isEmpty())
        return {};
    TTextStyle* param = FTextDrawer->GetdrawTextParam();
    // The drawer takes its style from its own parameter object, so the style is loaded before each
    // analysis. Style may be that very object, and then there is nothing to copy.
    if (param != &Style)
        param->AssignFrom(const_cast<TTextStyle*>(&Style));
    std::vector<TTextStrokes> s(1);
    s[0].Points = Multi ? FTextDrawer->AnalysisMText(Text, LineWidth, LineHeight, TVec2(0, 0), HorizontalType)
                        : FTextDrawer->AnalysisText(TVec2(0, 0), Text);
    StrokesBox(s, BoxW, BoxH);
    // The move is spelled out because a member of a vector element would otherwise be copied on
    // return.
    return std::move(s[0].Points);
}

// Uses d as cosine and sine to turn the strokes, then shifts by c and scales, so d must have
// length 1 and c be in drawing units. With d (0, 1) and c (1000, 0) the point (200, 0) lands at
// (1, 0.2). Results are appended to what out already holds.
void TUniCanvas::PlaceStrokes(const TPoint2DArray& s, const TVec2& c, const TVec2& d, TPoint2DArray& out)
{
    out.reserve(out.size() + s.size());
    for (const TVec2& p : s)
        out.emplace_back((p.X * d.X - p.Y * d.Y + c.X) / 1000, (p.X * d.Y + p.Y * d.X + c.Y) / 1000);
}

void TUniCanvas::DrawTextAt(double cx, double cy, const TVec2& Dir, const QString& Text, double Oblique,
                            bool Backward, bool UpsideDown)
{
    if (!FTextDrawer || Text.isEmpty())
        return;
    // The drawer may have been left with another style by an earlier text, so the shape font is
    // loaded afresh before the strokes are made.
    TTextStyle* param = FTextDrawer->GetdrawTextParam();
    if (param != FShapeFont.get())
        param->AssignFrom(FShapeFont.get());
    std::vector<TTextStrokes> groups(1);
    groups[0].Points = TextLineStrokes(*FTextDrawer, Text, Oblique, Backward, UpsideDown);
    double bw = 0, bh = 0;
    StrokesBox(groups, bw, bh);
    DrawTextGroups(cx, cy, Dir, groups, bw, bh, false);
}

void TUniCanvas::DrawTextGroups(double cx, double cy, const TVec2& Dir, const std::vector<TTextStrokes>& groups,
                                double bw, double bh, bool Multi)
{
    cx -= FOrigin.X;
    cy -= FOrigin.Y;
    // a direction of any length turns the text; it must not scale it
    const TVec2 d = unitOr(Dir, TVec2(1, 0));
    // strokes wherever the text can be read at the near end of a level's band;
    // a baseline stands for it where it cannot
    bool readable[4] = {true, true, true, true};
    // Level 1 stays readable by definition. Level 3 has a quarter of the scale of level 2, so text
    // 12 pixels high at level 2 is 3 pixels high at level 3, and text readable at level 3 is
    // readable at level 2 too.
    if (Splitting())
        for (int level = 2; level <= 3; ++level)
            readable[level] = bh * PixelsPerMetreAt(level) >= ReadableTextPx;
    // CanvasFor takes its colour from FCurrentColor, so strokesAt changes that for each group and
    // restores the text's colour from this copy.
    const TByteColor own = FCurrentColor;
    std::vector<std::pair<TByteColor, TPoint2DArray>> placed;
    for (const TTextStrokes& g : groups) {
        if (g.Points.empty())
            continue;
        // a piece of its own colour keeps the opacity of the text
        placed.emplace_back(g.OwnColor ? TByteColor(g.Color.R, g.Color.G, g.Color.B, own.A) : own, TPoint2DArray());
        PlaceStrokes(g.Points, TVec2(cx, cy), d, placed.back().second);
    }
    // Blank text ends here. Past this point at least one stroke point exists, which the search for
    // the leftmost one below depends on.
    if (placed.empty())
        return;
    auto strokesAt = [&](int level) {
        for (const auto& [colour, points] : placed) {
            FCurrentColor = colour;
            AddShape(new TCADMLine(CanvasFor(1, level), points));
        }
        FCurrentColor = own;
    };
    // Readable in every band: one set of strokes at level 0 replaces three equal ones.
    if (readable[2] && readable[3]) {
        strokesAt(0);
        return;
    }
    strokesAt(1);
    // a multi-line text's rows may start left of its start point (centred or
    // right-aligned), a backward text runs back from it: the baseline runs
    // under the strokes
    double x0 = Multi ? std::numeric_limits<double>::max() : 0;
    for (const TTextStrokes& g : groups)
        for (const TVec2& p : g.Points)
            x0 = std::min(x0, p.X);
    // x0 is in drawing units and bw in metres, so the start is scaled and the width is not. A
    // centred row from -300 to 300 at cx 1000 gives a baseline from 0.7 to 1.3.
    const TVec2 s = (TVec2(cx, cy) + d * x0) * (1.0 / 1000), e = s + d * bw;
    // An unreadable multi-line text gets its baseline at level 2 and nothing at level 3, while a
    // single line keeps its baseline at both.
    for (int level : {3, 2}) {
        if (readable[level])
            strokesAt(level);
        else if (!Multi || level == 2)
            AddShape(new TCADLine(CanvasFor(1, level), s.X, s.Y, e.X, e.Y));
    }
}

void TUniCanvas::DrawText(double cx, double cy, const TVec2& Dir, const QString& Text)
{
    DrawTextAt(cx, cy, Dir, Text);
}

void TUniCanvas::DrawText(double cx, double cy, double dirx, double diry, const QString& Text)
{
    DrawTextAt(cx, cy, TVec2(dirx, diry), Text);
}

// Mirroring is done by the UpsideDown flag, with no slant and not backward.
void TUniCanvas::DrawMirroredText(double cx, double cy, double dirx, double diry, const QString& Text)
{
    DrawTextAt(cx, cy, TVec2(dirx, diry), Text, 0, false, true);
}

void TUniCanvas::DrawSlantedText(double cx, double cy, double dirx, double diry, const QString& Text, double Oblique,
                                 bool Backward, bool UpsideDown)
{
    DrawTextAt(cx, cy, TVec2(dirx, diry), Text, Oblique, Backward, UpsideDown);
}

void TUniCanvas::DrawMText(double cx, double cy, const TVec2& Dir, const QString& Text, double LineWidth,
                           double LineHeight, int HorizontalType, bool Mirrored, double Shear)
{
    DrawMTextAt(cx, cy, Dir, Text, QString(), LineWidth, LineHeight, HorizontalType, nullptr, Mirrored, Shear);
}

void TUniCanvas::DrawFormattedMText(double cx, double cy, const TVec2& Dir, const QString& Formatted,
                                    double LineWidth, double LineHeight, int HorizontalType,
                                    const TMTextLayout* Layout, bool Mirrored, double Shear)
{
    if (!Formatted.isEmpty())
        DrawMTextAt(cx, cy, Dir, QString(), Formatted, LineWidth, LineHeight, HorizontalType, Layout, Mirrored,
                    Shear);
}

// DrawMText and DrawFormattedMText each fill one of the two strings and leave the other empty.
// Blank input is not tested here: it yields no strokes, and DrawTextGroups then adds nothing.
void TUniCanvas::DrawMTextAt(double cx, double cy, const TVec2& Dir, const QString& Text, const QString& Formatted,
                             double LineWidth, double LineHeight, int HorizontalType, const TMTextLayout* Layout,
                             bool Mirrored, double Shear)
{
    if (!FTextDrawer)
        return;
    TTextStyle* param = FTextDrawer->GetdrawTextParam();
    if (param != FShapeFont.get())
        param->AssignFrom(FShapeFont.get());
    const std::vector<TTextStrokes> groups = MTextStrokes(*FTextDrawer, Text, Formatted, LineWidth, LineHeight,
                                                          HorizontalType, Layout, Shear, Mirrored);
    double bw = 0, bh = 0;
    StrokesBox(groups, bw, bh);
    DrawTextGroups(cx, cy, Dir, groups, bw, bh, true);
}

void TUniCanvas::DrawHUDText(const QString& Text, double cx, double cy, double cz)
{
    double bw = 0, bh = 0;
    const TPoint2DArray strokes = TextStrokes(*FShapeFont, Text, false, 0, 0, 0, bw, bh);
    if (strokes.empty())
        return;
    // The anchor is put into scene axes, with drawing Y as scene Z and height as negative scene Y.
    // The strokes stay relative to the anchor, so the origin is not taken from them.
    AddShape(new TCADHUDLine(CanvasFor(6, 0), TVec3((cx - FOrigin.X) / 1000, -cz / 1000, (cy - FOrigin.Y) / 1000, 1),
                             metresOf(strokes)));
}

// ---- pictures

void TUniCanvas::DrawTexQuad(const TVec2& BottomLeftAt, const TVec2& BottomRightAt, const TVec2& TopRightAt,
                             const TVec2& TopLeftAt, const QImage* Bitmap)
{
    const TVec2 BottomLeft = Local(BottomLeftAt), BottomRight = Local(BottomRightAt), TopRight = Local(TopRightAt),
                TopLeft = Local(TopLeftAt);
    const int alpha = FCurrentColor.A;
    const int W = Bitmap ? Bitmap->width() : 0, H = Bitmap ? Bitmap->height() : 0;
    // A null bitmap counts as 0 by 0 and takes this path too, giving a single quad without a
    // picture.
    if (W <= kTile && H <= kTile) {
        AddShape(new TCADTexQuad(CanvasFor(4, 0), BottomLeft, BottomRight, TopRight, TopLeft, Bitmap, alpha));
        return;
    }
    // Tiles are laid along the bottom and left edges from the bottom left corner. TopRight is not
    // read here, so the tiled form expects a parallelogram.
    const TVec2 eu = BottomRight - BottomLeft, ev = TopLeft - BottomLeft;
    const double lu = std::sqrt(eu.X * eu.X + eu.Y * eu.Y), lv = std::sqrt(ev.X * ev.X + ev.Y * ev.Y);
    const TVec2 u = unitOr(eu, TVec2()), v = unitOr(ev, TVec2());
    // Rounds up so that a remainder gets its own tile: a width of 2500 gives 3 tiles, the last 452
    // pixels wide.
    const int nx = (W + kTile - 1) / kTile, ny = (H + kTile - 1) / kTile;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int tw = std::min(kTile, W - i * kTile), th = std::min(kTile, H - j * kTile);
            // Pixel offsets are scaled to the edge lengths: for a width of 2048 on an edge of
            // 4000, tile 1 starts at 2000.
            const TVec2 lb = BottomLeft + u * (double(i) * kTile * lu / W) + v * (double(j) * kTile * lv / H);
            // Sized by the tile's real pixels, so a narrower last tile ends exactly on the
            // picture's edge.
            const TVec2 su = u * (tw * lu / W), sv = v * (th * lv / H);
            // row band j counts from the picture's bottom edge
            const QImage tile = Bitmap->copy(i * kTile, H - j * kTile - th, tw, th);
            // The tile image ends with this turn of the loop, so the quad must not hold on to its
            // address.
            AddShape(new TCADTexQuad(CanvasFor(4, 0), lb, lb + su, lb + su + sv, lb + sv, &tile, alpha));
        }
}

void TUniCanvas::DrawTexQuad(const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                             const TVec2& TopLeft, TGLTexture* Texture)
{
    AddShape(new TCADTexQuad(CanvasFor(4, 0), Local(BottomLeft), Local(BottomRight), Local(TopRight), Local(TopLeft),
                             Texture, FCurrentColor.A));
}

void TUniCanvas::DrawLines(const TPoint3DArray& VertexArray)
{
    // One point makes no line; this also lets DrawMesh pass an empty edge list without a test of
    // its own.
    if (VertexArray.size() < 2)
        return;
    TPoint3DArray m;
    m.reserve(VertexArray.size());
    for (const TVec3& p : VertexArray)
        m.push_back(TVec3((p.X - FOrigin.X) / 1000, (p.Y - FOrigin.Y) / 1000, p.Z / 1000, 1));
    AddShape(new TCADMLine(CanvasFor(7, 0), m));
}

void TUniCanvas::DrawMesh(const Mesh::TMesh* aMesh, bool ShowMesh, bool ShowWireFrame)
{
    if (!aMesh || aMesh->TriangleCnt() == 0)
        return;
    if (ShowMesh)
        AddShape(new TCADMesh(CanvasFor(5, 0), aMesh, FOrigin * 0.001));
    if (ShowWireFrame) {
        // the outline of the coplanar faces, not every triangle edge
        const std::unique_ptr<Geometry3D::TBaseMesh> csg = aMesh->ToCSGMesh(0);
        csg->GenSurface();
        TPoint3DArray lines;
        csg->GetLine(lines, true);
        DrawLines(lines);
    }
}

void TUniCanvas::DrawMesh(const Geometry3D::TBaseMesh* aMesh, bool ShowMesh, bool ShowWireFrame)
{
    if (!aMesh)
        return;
    if (ShowMesh) {
        TPoint3DArray tris;
        aMesh->GetMesh(tris);
        // The origin has to be subtracted here for the triangles, whereas the edges below go in
        // untouched because DrawLines subtracts it itself.
        for (TVec3& p : tris) {
            p.X -= FOrigin.X;
            p.Y -= FOrigin.Y;
        }
        if (!tris.empty())
            AddShape(new TCADMesh(CanvasFor(5, 0), tris));
    }
    if (ShowWireFrame) {
        TPoint3DArray lines;
        aMesh->GetLine(lines, true);
        DrawLines(lines);
    }
}

// Draws a tube around the line and the line itself. When both ends coincide the tube is skipped,
// but DrawLines is still called.
void TUniCanvas::DrawMeshLine(const TVec3& StartP, const TVec3& EndP, double Radius, int Slides)
{
    // a tube of no length has no direction to sweep along
    if (StartP.X != EndP.X || StartP.Y != EndP.Y || StartP.Z != EndP.Z) {
        TPoint2DArray section;
        section.reserve(size_t(std::max(Slides, 0)));
        // The section is a regular polygon around (0, 0): 4 slides and radius 10 give corners at
        // (10, 0), (0, 10), (-10, 0) and (0, -10).
        for (int i = 0; i < Slides; ++i)
            section.push_back(TVec2(Radius * std::cos(2 * M_PI * i / Slides), Radius * std::sin(2 * M_PI * i / Slides)));
        // The tube is freed at the end of this block, so the shape made from it must not keep the
        // pointer.
        const std::unique_ptr<Mesh::TMesh> tube = Mesh::TMeshGenerator::Gen(section, StartP, EndP, true);
        DrawMesh(tube.get(), true, false);
    }
    DrawLines(TPoint3DArray{StartP, EndP});
}

// ---- by ID

const TShapeList& TUniCanvas::ShapesOf(int ID) const
{
    auto it = Shapes.find(ID);
    return it == Shapes.end() ? kNoShapes : it->second;
}

// Takes pointers out of the garbage list without freeing shapes. The set lets one pass over
// Garbage do, however long List is.
void TUniCanvas::DropFromGarbage(const std::vector<TCADShape*>& List)
{
    const std::unordered_set<TCADShape*> gone(List.begin(), List.end());
    std::erase_if(Garbage, [&gone](TCADShape* s) { return gone.count(s) != 0; });
}

void TUniCanvas::Delete(int ID)
{
    auto it = Shapes.find(ID);
    if (it == Shapes.end())
        return;
    // Erasing the map entry destroys its list, so the pointers are copied first. The shapes leave
    // the map and the garbage list before DelSelf runs, which means neither is left pointing at a
    // freed shape.
    const std::vector<TCADShape*> list(it->second.begin(), it->second.end());
    Shapes.erase(it);
    // a marked shape freed now must not be collected later
    DropFromGarbage(list);
    for (TCADShape* s : list)
        s->DelSelf();
    FCanvas->SetToGenAABB();
}

// First half of a deferred delete: shapes are flagged and noted but stay registered under their ID
// until GarbageCollect.
void TUniCanvas::MarkGarbage(int ID)
{
    auto it = Shapes.find(ID);
    if (it == Shapes.end())
        return;
    for (TCADShape* s : it->second) {
        // Marking an ID again must not put a shape into Garbage twice.
        if (s->FGarbage)
            continue;
        s->MarkGarbage();
        Garbage.push_back(s);
    }
}

void TUniCanvas::GarbageCollect()
{
    // Empties Garbage on every way out, an exception included, so that pointers to collected
    // shapes are not met again in the next run.
    struct TEmptyAtEnd {
        std::vector<TCADShape*>& G;
        ~TEmptyAtEnd() { G.clear(); }
    } emptyAtEnd{Garbage};
    if (Garbage.empty())
        return;
    std::unordered_set<int> ids;
    std::unordered_set<TCADCanvas*> canvases;
    // IDs and canvases are gathered while the shapes are still alive, since both are read from the
    // shapes.
    for (TCADShape* s : Garbage) {
        ids.insert(s->ID());
        canvases.insert(s->Owner());
    }
    // only the garbage leaves an ID: shapes drawn under it since stay registered
    for (int id : ids) {
        auto it = Shapes.find(id);
        if (it == Shapes.end())
            continue;
        // Has to come before the canvases collect, because the test reads the flag from the shape
        // itself.
        it->second.EraseIf([](TCADShape* s) { return s->FGarbage; });
        if (it->second.empty())
            Shapes.erase(it);
    }
    for (TCADCanvas* c : canvases)
        c->CollectGarbage();
    FCanvas->SetToGenAABB();
}

// Gives the control canvas kind for a shape's class, or -1 for a class that has none. This is not
// always the kind it was drawn with: HUD text and lines in space, made as 6 and 7, count as thin
// lines here.
int TUniCanvas::ShapeKindOf(const TCADShape* s)
{
    if (dynamic_cast<const TCADPoint*>(s) || dynamic_cast<const TCADPoints*>(s))
        return 0;
    if (dynamic_cast<const TCADLine*>(s) || dynamic_cast<const TCADArcLine*>(s) || dynamic_cast<const TCADMLine*>(s) ||
        dynamic_cast<const TCADHUDLine*>(s))
        return 1;
    if (dynamic_cast<const TCADWLine*>(s) || dynamic_cast<const TCADWArcLine*>(s) ||
        dynamic_cast<const TCADWMLine*>(s))
        return 2;
    if (dynamic_cast<const TCADPolygon*>(s))
        return 3;
    if (dynamic_cast<const TCADTexQuad*>(s))
        return 4;
    if (dynamic_cast<const TCADMesh*>(s))
        return 5;
    return -1;
}

// Copies an entity's shapes in the mark's colour onto control canvases and leaves the originals
// alone. Control must be 0 to 3, as it indexes both FMarked and the colour table without a check.
void TUniCanvas::MarkCopy(int Control, int ID)
{
    auto& marked = FMarked[size_t(Control)];
    auto it = Shapes.find(ID);
    // An ID already marked is not copied a second time, so a repeated call while the mouse rests
    // on an entity costs little.
    if (marked.count(ID) || it == Shapes.end())
        return;
    // Pointers to members, so the colour is read from this canvas at the time of marking.
    static constexpr TByteColor TUniCanvas::* colours[4] = {&TUniCanvas::FSelectedColor, &TUniCanvas::FMouseOnColor,
                                                             &TUniCanvas::FShadowColor, &TUniCanvas::FHighlightColor};
    const TVector4f colour = ByteColorToVector4f(this->*colours[Control]);
    for (TCADShape* s : it->second) {
        const int kind = ShapeKindOf(s);
        // Meshes are copied for selection but not for the other three marks.
        if (kind < 0 || (kind == 5 && Control != 0))
            continue;
        TCADCanvas* c = FCanvas->GetControlCanvas(Control, kind);
        if (!c)
            continue;
        TVector4f cc = colour;
        // A marked mesh is made opaque whatever the alpha of the selection colour.
        if (kind == 5)
            cc.W = 1;
        c->SetColor(cc);
        s->CopyTo(c);
    }
    marked.insert(ID);
}

// Canvas and ID set must be cleared together: an ID left in the set would make the next MarkCopy
// return without drawing.
void TUniCanvas::ClearMark(int Control)
{
    FCanvas->ClearControlCanvas(Control);
    FMarked[size_t(Control)].clear();
}

// The control numbers are fixed by the order of the colour table in MarkCopy: 0 selection, 1
// mouse, 2 shadow, 3 highlight.
void TUniCanvas::Select(int ID) { MarkCopy(0, ID); }
void TUniCanvas::OnMouse(int ID) { MarkCopy(1, ID); }
void TUniCanvas::MakeShadow(int ID) { MarkCopy(2, ID); }
void TUniCanvas::MakeHighlight(int ID) { MarkCopy(3, ID); }
void TUniCanvas::UnSelect() { ClearMark(0); }
void TUniCanvas::ClearMouse() { ClearMark(1); }
void TUniCanvas::ClearShadow() { ClearMark(2); }
void TUniCanvas::ClearHighlight() { ClearMark(3); }

// Unlike MarkCopy this accepts any control number and answers false outside 0 to 3.
bool TUniCanvas::IsMarked(int Control, int ID) const
{
    return Control >= 0 && Control < 4 && FMarked[size_t(Control)].count(ID) != 0;
}

void TUniCanvas::TranslateShadow(const TVec2& Dir)
{
    FCanvas->TranslateShadow(Dir);
}

bool TUniCanvas::SelectMesh(const TVec3& Pos, int& ID) const
{
    // Same change of axes as in DrawHUDText: drawing Y becomes scene Z and height becomes negative
    // scene Y.
    const TVec3 q((Pos.X - FOrigin.X) / 1000, -Pos.Z / 1000, (Pos.Y - FOrigin.Y) / 1000);
    double best = 1e100;
    for (const auto& [id, list] : Shapes)
        for (TCADShape* s : list) {
            const auto* m = dynamic_cast<const TCADMesh*>(s);
            if (!m || !m->Owner()->Visible())
                continue;
            const GLScene::TAABB& b = m->FAABB;
            // A cheap box test spares the distance computation for most misses; a point outside a
            // mesh's box does not pick it, however close it is.
            if (q.X < b.min.X || q.X > b.max.X || q.Y < b.min.Y || q.Y > b.max.Y || q.Z < b.min.Z || q.Z > b.max.Z)
                continue;
            // The sign tells the side of the surface, which does not matter for picking.
            const double d = std::fabs(m->SignDist(q));
            if (d < best) {
                best = d;
                ID = s->ID();
            }
        }
    return best < 0.1;
}

// ---- the view

void TUniCanvas::Clear()
{
    // Shapes, garbage, canvases and marks are emptied together, so no pointer or ID is left over
    // from the old drawing. With Shapes empty, SetOrigin is accepted again.
    Shapes.clear();
    Garbage.clear();
    FCanvas->Clear();
    for (auto& m : FMarked)
        m.clear();
}

void TUniCanvas::GenAABB() { FCanvas->GenAABB(); }
const GLScene::TAABB& TUniCanvas::AABB() const { return FCanvas->AABB(); }
const TBSphere& TUniCanvas::BSphere() const { return FCanvas->BSphere(); }
const TVec3& TUniCanvas::CenterPos() const { return FCanvas->CenterPos(); }
bool TUniCanvas::IsNilAABB() const { return AABBIsNil(FCanvas->AABB()); }

void TUniCanvas::SetAABB2D(double StartX, double StartY, double EndX, double EndY)
{
    // The flat box lies in the scene's XZ plane, so drawing Y goes to Z and the height is 0.
    const TVec2 s = Local(StartX, StartY) * 0.001, e = Local(EndX, EndY) * 0.001;
    FCanvas->SetAABB(s.X, 0, s.Y, e.X, 0, e.Y);
}

void TUniCanvas::EnableLattice(double StartX, double StartY, double EndX, double EndY)
{
    const TVec2 s = Local(StartX, StartY) * 0.001, e = Local(EndX, EndY) * 0.001;
    FCanvas->EnableLattice(s.X, s.Y, e.X, e.Y);
}

void TUniCanvas::EnableLOD(double DistFlag)
{
    // FLODDist is read while shapes are being made, so those already drawn keep their piece
    // counts; set it before drawing.
    FEnableLOD = true;
    FLODDist = DistFlag;
    FCanvas->EnableLOD(DistFlag);
}

void TUniCanvas::ApplyLOD(const TAABB2D& CameraAABB, double CameraDist)
{
    TAABB2D box;
    box.FromPos = Local(CameraAABB.FromPos);
    box.ToPos = Local(CameraAABB.ToPos);
    FCanvas->ApplyLOD(box, CameraDist);
}
void TUniCanvas::Hide2D() { FCanvas->Hide2D(); }
void TUniCanvas::Reveal2D() { FCanvas->Reveal2D(); }
void TUniCanvas::Hide3D() { FCanvas->Hide3D(); }
void TUniCanvas::Reveal3D() { FCanvas->Reveal3D(); }
int64_t TUniCanvas::VGASize() const { return FCanvas->VGASize(); }
// Adds the object's own size alone; what the ID lists and mark sets hold on the heap is not
// counted.
int64_t TUniCanvas::MemSize() const { return FCanvas->MemSize() + int64_t(sizeof(TUniCanvas)); }
