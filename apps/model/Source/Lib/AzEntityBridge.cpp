// Cable trays: the horizontal run with its size texts and the vertical riser.
#include "AzEntity.h"

#include "BasicFigures.h"
#include "CADBlock.h"
#include "CADPolyLine.h"
#include "ElmProps.h"
#include "ElmRuns.h"
#include "EntityHelperEx.h"
#include "FigureTranslator.h"
#include "GeoMath.h"
#include "StreamUtils.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <cmath>

using elmprops::Attr;
using elmprops::Prop;

namespace {

// Fallback width of a run built without a positive width, and the basis of the riser's plan
// symbol, whose square spans 350 whatever size the riser carries.
constexpr double DefaultTrayWidth = 350;
// Sizes below this count as not given; HintText prints them as "?" and IsValidSize rejects them.
constexpr double SizeEps = 0.0001;

// Accepts 0 to 9 alone, unlike QChar::isDigit, so a full-width digit acts as a separator when size
// text is scanned.
bool isAsciiDigit(QChar c)
{
    return c.unicode() < 256 && c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString num(double v)
{
    return FloatToStrShort(v);
}

// A polyline does not count as a line here, so the constructor that also takes polylines tests for
// them separately.
bool isLine(TEntity* e)
{
    return dynamic_cast<TSegment*>(e) || dynamic_cast<TArc*>(e);
}

// Segments and arcs each have their own setter, hence the two casts. Other entity types, and null,
// pass through untouched.
void setLineCube(TEntity* e)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        s->SetIsLineCube(true);
    else if (auto* a = dynamic_cast<TArc*>(e))
        a->SetIsLineCube(true);
}

TVec3 zeroVec()
{
    return TVec3(0, 0, 0, 0);
}

}  // namespace

// ---- TElmBridge

KV_CLASS_IMPL(TElmBridge, TModelElement)
{
    SetClassEditAttribute(ci, QStringLiteral("桥架"));
    // The end points are worked out from the inner entity and the heights, so they are registered
    // without a setter. To move a run, change its inner entity or its heights.
    Prop<TElmBridge>(ci, QStringLiteral("StartPoint"), &TElmBridge::StartPoint, nullptr);
    Prop<TElmBridge>(ci, QStringLiteral("EndPoint"), &TElmBridge::EndPoint, nullptr);
    Prop<TElmBridge>(ci, QStringLiteral("StartPoint3D"), &TElmBridge::StartPoint3D, nullptr);
    Prop<TElmBridge>(ci, QStringLiteral("EndPoint3D"), &TElmBridge::EndPoint3D, nullptr);
    Prop<TElmBridge>(ci, QStringLiteral("StartHi"), &TElmBridge::StartHi, &TElmBridge::SetStartHi);
    Prop<TElmBridge>(ci, QStringLiteral("EndHi"), &TElmBridge::EndHi, &TElmBridge::SetEndHi);
    Prop<TElmBridge>(ci, QStringLiteral("DefaultColor"), &TElmBridge::DefaultColor, &TElmBridge::SetDefaultColor);
    Attr(Prop<TElmBridge>(ci, QStringLiteral("Gg"), &TElmBridge::Gg, &TElmBridge::SetGg), QStringLiteral("规格"));
    Prop<TElmBridge>(ci, QStringLiteral("Width"), &TElmBridge::Width, &TElmBridge::SetWidth);
    Prop<TElmBridge>(ci, QStringLiteral("Height"), &TElmBridge::Height, &TElmBridge::SetHeight);
    Attr(Prop<TElmBridge>(ci, QStringLiteral("Bg"), &TElmBridge::Bg, &TElmBridge::SetBg), QStringLiteral("高差(m)"));
    Prop<TElmBridge>(ci, QStringLiteral("HintText"), &TElmBridge::HintText, nullptr);
    Prop<TElmBridge>(ci, QStringLiteral("IsValidSize"), &TElmBridge::IsValidSize, nullptr);
    Prop<TElmBridge>(ci, QStringLiteral("Vect"), &TElmBridge::Vect, &TElmBridge::SetVect);
    Prop<TElmBridge>(ci, QStringLiteral("OftSpVect"), &TElmBridge::OftSpVect, &TElmBridge::SetOftSpVect);
    Prop<TElmBridge>(ci, QStringLiteral("OftEpVect"), &TElmBridge::OftEpVect, &TElmBridge::SetOftEpVect);
}

// A zero or negative width falls back to DefaultTrayWidth, so a run built from coordinates starts
// with a positive line weight.
TElmBridge::TElmBridge(double x, double y, double x1, double y1, double width)
{
    auto seg = std::make_unique<TSegment>(TVec2(x, y), TVec2(x1, y1));
    seg->SetLineWeight(width > 0 ? width : DefaultTrayWidth);
    seg->SetIsLineCube(true);
    FInnerEntity = std::move(seg);
}

// Builds the run from a drawing cell and throws when the cell yields no figure. The width is
// applied as given, with no fallback to the default.
TElmBridge::TElmBridge(TGrpCell* grp, double width)
{
    std::unique_ptr<TEntity> made(TFigureTranslator::CreateEntity(grp));
    if (!made)
        throw EAssertionFailed(QStringLiteral("桥架: 图元无法转换为图形"));
    SetInnerEntity(made.get());
    // The temporary figure is destroyed when the constructor ends, so from here on work goes
    // through FInnerEntity and not through made.
    FInnerEntity->SetLineWeight(width);
    setLineCube(FInnerEntity.get());
}

// Accepts a segment, an arc or a polyline and asserts on the rest. The inner entity must be set
// first because the two lines after it dereference FInnerEntity. A polyline gets the line weight
// but no line cube flag.
TElmBridge::TElmBridge(TEntity* grp)
{
    geo::Assert(isLine(grp) || dynamic_cast<TPolyLine*>(grp), "Assertion failure (TElmBridge)");
    SetInnerEntity(grp);
    FInnerEntity->SetLineWeight(Width());
    setLineCube(FInnerEntity.get());
}

// Reduces free size text to "width*height" with a four-state scan: 0 reads the first number, 3 is
// inside it just after a zero, 1 waits for the second number, 2 reads the second. "200x100" gives
// "200*100", and "75x50" gives "75*50". Text without digits gives an empty string, which the SetGg
// methods take as nothing to do.
QString TElmBridge::TrnasBzTextGg(const QString& BzText)
{
    QString out;
    int state = 0;
    for (const QChar c : BzText) {
        const bool digit = isAsciiDigit(c);
        if (state == 0) {
            if (digit) {
                out += c;
                // A zero may be the end of the first number, so the scan moves to state 3, where
                // further zeros still belong to that number.
                if (c == QLatin1Char('0'))
                    state = 3;
            } else if (!out.isEmpty()) {
                // Separators before the first digit are dropped because out is still empty; the
                // first one after a digit becomes the star.
                out += QLatin1Char('*');
                state = 1;
            }
        } else if (state == 1) {
            // Further separators are skipped here, so "200 x 100" still yields a single star.
            if (digit) {
                out += c;
                state = 2;
            }
        } else if (state == 2) {
            // The first non-digit after the second number leaves the loop, so trailing text, or a
            // third number, is ignored.
            if (!digit)
                break;
            out += c;
        } else {
            if (c == QLatin1Char('0')) {
                out += c;
            } else {
                // A non-zero digit straight after a zero starts the second number even without a
                // separator: "200100" becomes "200*100". The digit that triggers the split is kept
                // as the first digit of that number.
                out += QLatin1Char('*');
                if (digit)
                    out += c;
                state = 1;
            }
        }
    }
    return out;
}

// Normalises the text first, so raw labels and stored block names both work. Without a star the
// whole text is the width: "350" gives 350.
double TElmBridge::GetWidthByText(const QString& bz)
{
    const QString t = TrnasBzTextGg(bz);
    const int star = t.indexOf(QLatin1Char('*'));
    return StrToIntRound(star < 0 ? t : t.left(star));
}

// Text holding just one number has no height part and gives 0, which IsValidSize later treats as
// incomplete.
double TElmBridge::GetHeightByText(const QString& bz)
{
    const QString t = TrnasBzTextGg(bz);
    const int star = t.indexOf(QLatin1Char('*'));
    return star < 0 ? 0 : StrToIntRound(t.mid(star + 1));
}

// Returns the four corners of a tray section. With Vect false the section stands on cy: 200 by 100
// at the origin runs from (-100,0) to (100,100). With Vect true it is turned and centred on both
// axes, so the same size runs from (-50,-100) to (50,100).
TPoint2DArray TElmBridge::CreateRectPoints(double Width, double Height, bool Vect, double cx, double cy)
{
    const double w = Width / 2, h = Height / 2;
    if (!Vect)
        return {TVec2(cx - w, cy), TVec2(cx + w, cy), TVec2(cx + w, cy + Height), TVec2(cx - w, cy + Height)};
    return {TVec2(cx - h, cy - w), TVec2(cx + h, cy - w), TVec2(cx + h, cy + w), TVec2(cx - h, cy + w)};
}

TVec2 TElmBridge::StartPoint() const
{
    return TEntityHelperEx::GetEntityStartPoint(InnerAs<TEntity>());
}

TVec2 TElmBridge::EndPoint() const
{
    return TEntityHelperEx::GetEntityEndPoint(InnerAs<TEntity>());
}

QString TElmBridge::Gg() const
{
    return num(Width()) + QLatin1Char('*') + num(Height());
}

// Compares after normalising, so typing "200x100" on a 200*100 tray changes nothing and sends no
// notification. Empty results are ignored too, which keeps the old size.
void TElmBridge::SetGg(const QString& V)
{
    const QString t = TrnasBzTextGg(V);
    if (t.isEmpty() || t == Gg())
        return;
    SetBlockName(t);
    SetElmSize(t);
    Notify(elmnSizeText, nullptr);
}

void TElmBridge::SetWidth(double v)
{
    // Sizes are kept as whole, non-negative numbers: -199.6 becomes 200. Rounding before the
    // comparison also stops fractional input from notifying when the stored value would not
    // change.
    const double a = RoundDecimals(std::fabs(v), 0);
    if (a == Width())
        return;
    SetLineWeight(a);
    SetBlockName(num(a) + QLatin1Char('*') + num(Height()));
    Notify(elmnSizeText, nullptr);
}

void TElmBridge::SetHeight(double v)
{
    const double a = RoundDecimals(std::fabs(v), 0);
    if (a == Height())
        return;
    // The block name holds the whole size text, so the current width has to be written back along
    // with the new height.
    SetBlockName(num(Width()) + QLatin1Char('*') + num(a));
    SetElmSize(BlockName());
    Notify(elmnSizeText, nullptr);
}

// Gives both heights as "start,end", divided by 1000 to match the metre label: 2500 and 3000 give
// 2.5 and 3. Heights within 0.001 of each other print the start value twice, so tiny differences
// do not show up as a slope.
QString TElmBridge::Bg() const
{
    const QString s = num(FStartHi / 1000);
    if (std::fabs(FStartHi - FEndHi) <= 0.001)
        return s + QLatin1Char(',') + s;
    return s + QLatin1Char(',') + num(FEndHi / 1000);
}

void TElmBridge::SetBg(const QString& V)
{
    // The input is brought to the same format as Bg before comparing, so retyping the current
    // heights does not notify.
    if (TAzPublicFunction::GetFormatText(V) == Bg())
        return;
    elmruns::ParseHeights(V, FStartHi, FEndHi);
    Notify(elmnHeights, nullptr);
}

// A missing dimension shows as a question mark: width 200 with height 0 reads "200×?".
QString TElmBridge::HintText() const
{
    const double w = Width(), h = Height();
    return (std::fabs(w) < SizeEps ? QStringLiteral("?×") : num(w) + QStringLiteral("×")) +
           (std::fabs(h) < SizeEps ? QStringLiteral("?") : num(h));
}

bool TElmBridge::IsValidSize() const
{
    return std::fabs(Width()) >= SizeEps && std::fabs(Height()) >= SizeEps;
}

TElmColorRec TElmBridge::GetColor2D()
{
    TElmColorRec r;
    r.Tag = 1000;
    // A run whose width or height is missing is shown in a fixed colour instead of its own, which
    // marks it in plan until both are set.
    r.Color = IsValidSize() ? Color() : TByteColor(TColor(0x0000FF));
    r.Color.SetAlpha(180);
    return r;
}

void TElmBridge::DoDraw(ILogicalCanvas& canvas)
{
    // The flag is set again on each draw, so an inner entity that has since replaced the
    // constructor's one gets it as well.
    setLineCube(FInnerEntity.get());
    TByteColor c = Color();
    c.SetAlpha(255);
    // This stores the opaque colour on the element itself, so drawing changes its state and
    // Color() returns full alpha afterwards.
    SetColor(c);
    canvas.SetLayerDeep(210);
    TModelElement::DoDraw(canvas);
}

void TElmBridge::Draw2D(ILogicalCanvas& Canvas)
{
    TModelElement::Draw2D(Canvas);
    // Starting from GetColor2D keeps the missing-size colour in the band drawn along the run; just
    // the alpha is lowered. Inner entities other than segments and arcs get no band.
    TByteColor c = GetColor2D().Color;
    c.SetAlpha(80);
    if (auto* s = dynamic_cast<TSegment*>(FInnerEntity.get()))
        TEntityHelperEx::DrawArray(s, Canvas, c, 1000);
    else if (auto* a = dynamic_cast<TArc*>(FInnerEntity.get()))
        TEntityHelperEx::DrawArray(a, Canvas, c, 1000);
}

// Hit test against the two long edges and the end points of the centre line. With a line weight of
// 200 the edges are copies of the line offset by 100 and -100. An inner entity that is neither
// segment nor arc is never hit.
bool TElmBridge::InDot(const TVec2& v, double eps)
{
    const double half = LineWeight() / 2;
    if (auto* s = dynamic_cast<TSegment*>(FInnerEntity.get())) {
        for (double d : {half, -half}) {
            // Offset hands back a new entity on each pass, and the unique_ptr frees it whether or
            // not the point matched.
            std::unique_ptr<TEntity> off(s->Offset(d));
            if (PointOnASegment(v, SegmentToASegment(*static_cast<TSegment*>(off.get())), eps))
                return true;
        }
        return v.Equal(s->startPoint(), eps) || v.Equal(s->EndPoint(), eps);
    }
    if (auto* a = dynamic_cast<TArc*>(FInnerEntity.get())) {
        for (double d : {half, -half}) {
            std::unique_ptr<TEntity> off(a->Offset(d));
            if (PointOnAArc(v, ArcToAArc(*static_cast<TArc*>(off.get())), eps))
                return true;
        }
        return v.Equal(a->GetStartPoint(), eps) || v.Equal(a->GetEndPoint(), eps);
    }
    return false;
}

void TElmBridge::Draw3D(ILogicalCanvas& Canvas, bool)
{
    // The end offsets count only while FNeedOftLen is set; otherwise the box runs between the true
    // end points.
    const TVec3 os = FNeedOftLen ? FOftSpVect : zeroVec();
    const TVec3 oe = FNeedOftLen ? FOftEpVect : zeroVec();
    const TVec2 sp = StartPoint();
    const TVec2 ep = EndPoint();
    // A run counts as vertical when its plan points coincide but its heights differ. Such a run
    // has no plan direction, so FVect supplies one below.
    const bool vertical = std::fabs(FEndHi - FStartHi) > 1e-12 && sp.Equal(ep, 1e-5);
    TVec3 A, B;
    double W, H;
    if (vertical) {
        const double h = Height();
        // The box axis is laid horizontally through the point along FVect, and the rise becomes
        // the box height H. With height 100 and FVect (1,0) at the origin, A and B lie at x -50
        // and 50. These distances hold only if FVect has unit length.
        const TVec2 q = sp - FVect * std::max(h / 2, 5.0);
        A = TVec3(q.X + os.X, q.Y + os.Y, FStartHi + os.Z + h / 2);
        const TVec2 b = TVec2(A.X, A.Y) + FVect * std::max(h, 5.0);
        B = TVec3(b.X, b.Y, A.Z);
        const double d = (FEndHi + oe.Z) - (FStartHi + os.Z);
        // For a falling run the base is shifted down by the drop so that it sits at the lower end.
        // Height 100 without offsets gives z 1050 both for 1000 to 3000 and for 3000 to 1000 (3050
        // minus 2000).
        if (d < 0) {
            A.Z -= std::fabs(d);
            B.Z -= std::fabs(d);
        }
        W = std::max(Width(), 5.0);
        H = std::fabs(d);
    } else {
        A = TVec3(sp.X + os.X, sp.Y + os.Y, FStartHi + os.Z);
        B = TVec3(ep.X + oe.X, ep.Y + oe.Y, FEndHi + oe.Z);
        // Sizes are raised to at least 5 and then cut by 2, so a run without a size is still
        // drawn, 3 wide and 3 high, and a width of 200 is drawn as 198.
        W = std::max(Width(), 5.0) - 2;
        H = std::max(Height(), 5.0) - 2;
    }
    if (auto* arc = dynamic_cast<TArc*>(FInnerEntity.get()))
        Draw3DArc(Canvas, DrawID(), CreateRectPoints(W, H, false, 0, 0), A, B,
                  TVec3(arc->center().X, arc->center().Y, (FEndHi + FStartHi) / 2), arc->SweepAngle());
    else
        Draw3DRectLine(Canvas, DrawID(), W, H, A, B, false);
}

bool TElmBridge::BreakByPoint(const TVec2& p, TElmBridge*& pipe1, TElmBridge*& pipe2, double eps)
{
    return elmruns::BreakRun(this, p, pipe1, pipe2, eps);
}

void TElmBridge::Clear()
{
    TModelElement::Clear();
    FStartHi = 0;
    FEndHi = 0;
    FOftSpVect = zeroVec();
    FOftEpVect = zeroVec();
}

void TElmBridge::AssignFrom(TDataPacket* sou)
{
    // The tray fields are copied only from another tray; the base copy below runs for any source,
    // so a different element type still passes on what the base handles.
    if (auto* e = dynamic_cast<TElmBridge*>(sou); e && e != this) {
        FEndHi = e->FEndHi;
        FStartHi = e->FStartHi;
        FVect = e->FVect;
        FOftSpVect = e->FOftSpVect;
        FOftEpVect = e->FOftEpVect;
    }
    TModelElement::AssignFrom(sou);
}

// The base record comes first, then start and end height. LoadFromStream reads in the same order,
// so the two must change together.
void TElmBridge::SaveToStream(TStream& stream)
{
    TModelElement::SaveToStream(stream);
    WriteStreamDouble(stream, FStartHi);
    WriteStreamDouble(stream, FEndHi);
}

void TElmBridge::LoadFromStream(TStream& stream)
{
    TModelElement::LoadFromStream(stream);
    // Records up to version 1031 hold no heights. Reading them regardless would consume bytes of
    // whatever follows, so the fields keep their present values instead.
    if (LoadVersion() > 1031) {
        ReadStreamDouble(stream, FStartHi);
        ReadStreamDouble(stream, FEndHi);
    }
}

void TElmBridge::XMLEnCode(TXMLNode XMLNode)
{
    TModelElement::XMLEnCode(XMLNode);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("StartHi"), FStartHi);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("EndHi"), FEndHi);
}

void TElmBridge::XMLDecode(TXMLNode XMLNode)
{
    TModelElement::XMLDecode(XMLNode);
    FStartHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("StartHi"));
    FEndHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("EndHi"));
}

// ---- TElmVertBridge

KV_CLASS_IMPL(TElmVertBridge, TModelElement)
{
    Prop<TElmVertBridge>(ci, QStringLiteral("Position"), &TElmVertBridge::Position, &TElmVertBridge::SetPosition);
    Prop<TElmVertBridge>(ci, QStringLiteral("Vect"), &TElmVertBridge::Vect, &TElmVertBridge::SetVect);
    Prop<TElmVertBridge>(ci, QStringLiteral("StartHi"), &TElmVertBridge::StartHi, &TElmVertBridge::SetStartHi);
    Prop<TElmVertBridge>(ci, QStringLiteral("EndHi"), &TElmVertBridge::EndHi, &TElmVertBridge::SetEndHi);
    Prop<TElmVertBridge>(ci, QStringLiteral("Width"), &TElmVertBridge::Width, &TElmVertBridge::SetWidth);
    Prop<TElmVertBridge>(ci, QStringLiteral("Height"), &TElmVertBridge::Height, &TElmVertBridge::SetHeight);
    Prop<TElmVertBridge>(ci, QStringLiteral("OftSize"), &TElmVertBridge::OftSize, &TElmVertBridge::SetOftSize);
    Prop<TElmVertBridge>(ci, QStringLiteral("IsDj"), &TElmVertBridge::IsDj, &TElmVertBridge::SetIsDj);
    Attr(Prop<TElmVertBridge>(ci, QStringLiteral("Gg"), &TElmVertBridge::Gg, &TElmVertBridge::SetGg),
         QStringLiteral("规格"));
    Attr(Prop<TElmVertBridge>(ci, QStringLiteral("LgGd"), &TElmVertBridge::LgGd, &TElmVertBridge::SetLgGd),
         QStringLiteral("高度(m)"));
    Attr(Prop<TElmVertBridge>(ci, QStringLiteral("ConnectPdx"), &TElmVertBridge::ConnectPdx,
                         &TElmVertBridge::SetConnectPdx), QStringLiteral("连接配电箱"), QString(), true);
}

// Builds the plan symbol as a block of segments: a six-point ring when DjStatus is true, otherwise
// a square with side DefaultTrayWidth. The symbol does not depend on the riser's width and height.
TElmVertBridge::TElmVertBridge(double x, double y, bool DjStatus)
{
    auto block = std::make_unique<TBlockReference>();
    if (DjStatus) {
        const TPoint2DArray pts = CreateCirclePoints(DefaultTrayWidth - 100, 6, x, y);
        // The modulo closes the ring by joining the last point to the first: with six points,
        // index 5 connects back to 0.
        for (size_t i = 0; i < pts.size(); ++i)
            block->AddEntity(new TSegment(pts[i], pts[(i + 1) % pts.size()]));
    } else {
        const double r = DefaultTrayWidth / 2;
        // The square is drawn around the origin, from -175 to 175, and moved to x, y afterwards;
        // the ring's points are computed around x, y from the start.
        block->AddEntity(new TSegment(TVec2(r, r), TVec2(-r, r)));
        block->AddEntity(new TSegment(TVec2(-r, r), TVec2(-r, -r)));
        block->AddEntity(new TSegment(TVec2(-r, -r), TVec2(r, -r)));
        block->AddEntity(new TSegment(TVec2(r, -r), TVec2(r, r)));
        block->SetXScale(1);
        block->SetYScale(1);
        block->SetRotation(0);
        block->Move(TVec2(x, y));
    }
    block->SetPosition(TVec2(x, y));
    FInnerEntity = std::move(block);
    FIsDj = DjStatus;
}

// The position is held by the inner block and not in a field here, so the inner entity has to be a
// block reference for this and for the drawing code that calls it.
TVec2 TElmVertBridge::Position() const
{
    return InnerAs<TBlockReference>()->Position();
}

void TElmVertBridge::SetPosition(const TVec2& v)
{
    InnerAs<TBlockReference>()->SetPosition(v);
}

QString TElmVertBridge::GetGg() const
{
    return num(GetWidth()) + QLatin1Char('*') + num(Height());
}

// Uses the same scan as the horizontal run, so both accept the same size texts. The block name
// must be set because GetWidth reads the width back from it.
void TElmVertBridge::SetGg(const QString& V)
{
    const QString t = TElmBridge::TrnasBzTextGg(V);
    if (t.isEmpty() || t == GetGg())
        return;
    SetBlockName(t);
    SetElmSize(t);
    Notify(elmnSizeText, nullptr);
}

// The width has no field of its own here; it is parsed from the block name on each call, so
// "200*100" gives 200.
double TElmVertBridge::GetWidth() const
{
    return TElmBridge::GetWidthByText(BlockName());
}

// Takes the riser's length in metres, rounded to three decimals, and moves the end height while
// the start stays put. With a start of 1000, 2.5 gives an end of 3500; a negative value puts the
// end below the start.
void TElmVertBridge::SetLgGd(double v)
{
    FEndHi = FStartHi + RoundDecimals(v, 3) * 1000;
    Notify(elmnHeights, nullptr);
}

void TElmVertBridge::SetConnectPdx(bool v)
{
    FConnectPdx = v;
    Notify(elmnConnect, nullptr);
}

TElmColorRec TElmVertBridge::GetColor2D()
{
    TElmColorRec r;
    r.Color = Color();
    r.Color.SetAlpha(180);
    return r;
}

TElmColorRec TElmVertBridge::GetColor3D()
{
    TElmColorRec r;
    r.Color = Color();
    r.Color.SetAlpha(255);
    return r;
}

// Lays a translucent fill over the block that the base has drawn. The outline is rebuilt from
// Position and FIsDj on each call, not taken from the block's segments.
void TElmVertBridge::DoDraw(ILogicalCanvas& canvas)
{
    TModelElement::DoDraw(canvas);
    TByteColor fill = Color();
    fill.SetAlpha(150);
    const TVec2 p = Position();
    const double r = DefaultTrayWidth / 2;
    const TPoint2DArray poly = FIsDj ? CreateCirclePoints(DefaultTrayWidth - 50, 6, p.X, p.Y)
                                     : TPoint2DArray{p + TVec2(-r, -r), p + TVec2(r, -r), p + TVec2(r, r),
                                                     p + TVec2(-r, r)};
    const int32_t id = DrawID();
    if (FConnectPdx)
        canvas.DrawWLine(id, poly[0].X, poly[0].Y, poly[2].X, poly[2].Y, 5, TByteColor(TColor(0x00FFFF)));
    canvas.DrawPolygon(id, poly, fill, true);
}

// Draws the riser as a box whose axis lies along FVect, centred on Position when the height is at
// least 5, with the rise as the box height. FVect must have unit length for the distances to hold.
void TElmVertBridge::DrawRiserBox(ILogicalCanvas& Canvas)
{
    const double h = Height();
    const TVec2 q = Position() - FVect * (h / 2);
    const double d = FEndHi - FStartHi;
    // FOftSize is trimmed from the start end in both directions. With height 100 and offset 200, a
    // rise from 0 to 3000 gives z 250 and H 2800. The fall from 3000 to 0 keeps its base at the
    // end, z 50, and the same H shortens it at the top.
    const double z = d >= 0 ? FStartHi + FOftSize + h / 2 : FEndHi + h / 2;
    const TVec3 A(q.X, q.Y, z);
    const TVec2 b = q + FVect * std::max(h, 5.0);
    const TVec3 B(b.X, b.Y, z);
    const double W = std::max(GetWidth(), 5.0) - 2;
    const double H = std::fabs(d) - FOftSize;
    if (auto* arc = dynamic_cast<TArc*>(FInnerEntity.get()))
        Draw3DArc(Canvas, DrawID(), TElmBridge::CreateRectPoints(W, H, false, 0, 0), A, B,
                  TVec3(arc->center().X, arc->center().Y, 0), arc->SweepAngle());
    else
        Draw3DRectLine(Canvas, DrawID(), W, H, A, B, false);
}

void TElmVertBridge::Draw3D(ILogicalCanvas& Canvas, bool)
{
    DrawRiserBox(Canvas);
}

void TElmVertBridge::Clear()
{
    TModelElement::Clear();
    FStartHi = 0;
    FEndHi = 0;
}

void TElmVertBridge::AssignFrom(TDataPacket* sou)
{
    if (auto* e = dynamic_cast<TElmVertBridge*>(sou); e && e != this) {
        FEndHi = e->FEndHi;
        FStartHi = e->FStartHi;
        FVect = e->FVect;
        FIsDj = e->FIsDj;
        FConnectPdx = e->FConnectPdx;
    }
    TModelElement::AssignFrom(sou);
}

// The write order is heights, FConnectPdx, FIsDj, the order in which the fields joined the format.
// A new field belongs at the end with its own version check in LoadFromStream, or existing records
// would be misread.
void TElmVertBridge::SaveToStream(TStream& stream)
{
    TModelElement::SaveToStream(stream);
    WriteStreamDouble(stream, FStartHi);
    WriteStreamDouble(stream, FEndHi);
    WriteStreamBoolean(stream, FConnectPdx);
    WriteStreamBoolean(stream, FIsDj);
}

void TElmVertBridge::LoadFromStream(TStream& stream)
{
    TModelElement::LoadFromStream(stream);
    // A version 1033 record, for example, supplies the heights and FConnectPdx but leaves FIsDj as
    // it was.
    const int32_t v = LoadVersion();
    if (v > 1031) {
        ReadStreamDouble(stream, FStartHi);
        ReadStreamDouble(stream, FEndHi);
    }
    // each flag joined the record one version after the one before it
    if (v > 1032)
        ReadStreamBoolean(stream, FConnectPdx);
    if (v > 1033)
        ReadStreamBoolean(stream, FIsDj);
}

void TElmVertBridge::XMLEnCode(TXMLNode XMLNode)
{
    TModelElement::XMLEnCode(XMLNode);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("StartHi"), FStartHi);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("EndHi"), FEndHi);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("IsDj"), FIsDj);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("ConnectPdx"), FConnectPdx);
}

// Attributes are matched by name, so their order is free, but each name must stay the same as in
// XMLEnCode.
void TElmVertBridge::XMLDecode(TXMLNode XMLNode)
{
    TModelElement::XMLDecode(XMLNode);
    FStartHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("StartHi"));
    FEndHi = ReadXMLAttrFloat(XMLNode, QStringLiteral("EndHi"));
    FIsDj = ReadXMLAttrBoolean(XMLNode, QStringLiteral("IsDj"));
    FConnectPdx = ReadXMLAttrBoolean(XMLNode, QStringLiteral("ConnectPdx"));
}
