// Ducts: the duct run with its size rules, the end cap and the vertical duct;
// and the area element.
#include "AzEntity.h"

#include "BasicFigures.h"
#include "CADBlock.h"
#include "CADPolyLine.h"
#include "ElmProps.h"
#include "ElmRuns.h"
#include "EntityHelperEx.h"
#include "FigureTranslator.h"
#include "GeoMath.h"
#include "RegexUtils.h"
#include "SysFuns.h"

#include <cmath>

using elmprops::Attr;
using elmprops::Prop;

namespace {

// A size nearer to zero than this counts as missing: HintText shows a question mark for it and
// IsValidSize fails.
constexpr double SizeEps = 0.0001;

// Only 0 to 9 pass. A full-width digit fails the test and so acts as a separator in TrnasBzTextGg.
bool isAsciiDigit(QChar c)
{
    return c.unicode() < 256 && c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString num(double v)
{
    return FloatToStrShort(v);
}

// Expects text that went through TrnasBzTextGg, where a lone size carries a leading D and a
// rectangular one starts with a digit.
bool isCircleText(const QString& t)
{
    return t.startsWith(QLatin1Char('D'));
}

// The width of a duct size text: the diameter of a round one.
double ductWidth(const QString& bz, bool circle)
{
    if (circle) {
        double dim = 0;
        // dim stays 0 when the text has no round mark in front, so a circle flag set on a text
        // like 500*300 gives width 0.
        TElmFg::GetDimsByText(bz, dim);
        return dim;
    }
    return TElmFg::GetWidthByText(bz);
}

}  // namespace

// ---- TElmFg

KV_CLASS_IMPL(TElmFg, TElmPipeBase)
{
    SetClassEditAttribute(ci, QStringLiteral("风管"));
    Prop<TElmFg>(ci, QStringLiteral("StartPoint"), &TElmFg::StartPoint, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("EndPoint"), &TElmFg::EndPoint, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("StartPoint3D"), &TElmFg::StartPoint3D, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("EndPoint3D"), &TElmFg::EndPoint3D, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("DefaultColor"), &TElmFg::DefaultColor, &TElmFg::SetDefaultColor);
    Prop<TElmFg>(ci, QStringLiteral("IsCircle"), &TElmFg::IsCircle, &TElmFg::SetIsCircle);
    Attr(Prop<TElmFg>(ci, QStringLiteral("NoGcl"), &TElmFg::NoGcl, &TElmFg::SetNoGcl),
         QStringLiteral("不计量"), QString(), true);
    // Width, BzText, HintText and IsValidSize are computed from the stored size, so they get a
    // null setter; Gg is the property to write.
    Prop<TElmFg>(ci, QStringLiteral("Width"), &TElmFg::Width, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("Height"), &TElmFg::Height, nullptr);
    Attr(Prop<TElmFg>(ci, QStringLiteral("Gg"), &TElmFg::Gg, &TElmFg::SetGg), QStringLiteral("规格"));
    Attr(Prop<TElmFg>(ci, QStringLiteral("Bg"), &TElmFg::Bg, &TElmFg::SetBg), QStringLiteral("高差(m)"));
    Prop<TElmFg>(ci, QStringLiteral("BzText"), &TElmFg::BzText, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("HintText"), &TElmFg::HintText, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("IsValidSize"), &TElmFg::IsValidSize, nullptr);
    Prop<TElmFg>(ci, QStringLiteral("Vect"), &TElmFg::Vect, &TElmFg::SetVect);
}

TElmFg::TElmFg()
{
    // 1020 is also the version from which TElmPipeBase::LoadFromStream reads the two heights.
    RaiseVersion(1020);
}

TElmFg::TElmFg(double x, double y, double x1, double y1, double Width) : TElmFg()
{
    FInnerEntity = std::make_unique<TSegment>(TVec2(x, y), TVec2(x1, y1));
    // Width is the line weight of the drawn segment here. The width of the duct itself comes from
    // the size text.
    FInnerEntity->SetLineWeight(Width);
}

TElmFg::TElmFg(TGrpCell* grp) : TElmFg()
{
    std::unique_ptr<TEntity> made(TFigureTranslator::CreateEntity(grp));
    // A figure that cannot be converted ends construction with an exception, because the line
    // weight below needs an inner entity.
    if (!made)
        throw EAssertionFailed(QStringLiteral("风管: 图元无法转换为图形"));
    // made is passed without being released, so it still owns the converted entity and frees it
    // when the constructor ends.
    SetInnerEntity(made.get());
    FInnerEntity->SetLineWeight(40);
}

TElmFg::TElmFg(TEntity* grp, double Width) : TElmFg()
{
    // A duct path is a segment, an arc or a polyline. A null grp fails the test as well, since
    // casting null gives null.
    geo::Assert(dynamic_cast<TSegment*>(grp) || dynamic_cast<TArc*>(grp) || dynamic_cast<TPolyLine*>(grp),
                "Assertion failure (TElmFg)");
    SetInnerEntity(grp);
    FInnerEntity->SetLineWeight(Width);
}

// Brings a typed size into its stored form: two numbers become width*height, a lone number gets a
// D in front. 500x300 becomes 500*300, while Φ200 and 200 both become D200. Empty text stays
// empty, which the SetGg methods take as nothing to change.
QString TElmFg::TrnasBzTextGg(const QString& BzText)
{
    // the same number twice around one separator: the separator becomes "*"
    if (RegexIsMatch(QStringLiteral("^([1-9][0-9]*)[^0-9]\\1$"), BzText, true)) {
        // Both numbers stay whole on this path. The scan below would cut 1005x1005 after the 100,
        // because it splits where another digit follows the zeros.
        QString t = BzText;
        for (QChar& c : t)
            if (!isAsciiDigit(c))
                c = QLatin1Char('*');
        return t;
    }
    // First reads the first number, Zeros follows a zero at its third place or later, Between
    // waits for the next digit, Second and Single read up to the next non-digit.
    enum { First, Zeros, Between, Second, Single } state = First;
    QString out;
    for (const QChar c : BzText) {
        const bool digit = isAsciiDigit(c);
        bool stop = false;
        switch (state) {
        case First:
            if (digit) {
                out += c;
                // From the third place on, a zero may end the first number, so digits typed
                // without a separator can still be split: 500300 gives 500*300, and 1000500 gives
                // 1000*500.
                if (c == QLatin1Char('0') && out.size() >= 3)
                    state = Zeros;
            } else if (out.isEmpty()) {
                // Whatever non-digit comes first is replaced by D, so the mark itself is not
                // checked.
                out += QLatin1Char('D');
                state = Single;
            } else {
                out += QLatin1Char('*');
                state = Between;
            }
            break;
        case Zeros:
            if (c == QLatin1Char('0')) {
                out += c;
            } else {
                out += QLatin1Char('*');
                // A non-zero digit already belongs to the second number and must be kept; another
                // character was the separator and is replaced by the star.
                if (digit)
                    out += c;
                state = Between;
            }
            break;
        case Between:
            // Further non-digits are skipped, so 500 x 300 typed with blanks still gives one star.
            if (digit) {
                out += c;
                state = Second;
            }
            break;
        case Second:
        case Single:
            if (digit)
                out += c;
            else
                stop = true;
            break;
        }
        // A break inside the switch leaves just the switch, so stop carries the end out to the
        // loop. Text behind the last number is dropped: 500x300mm gives 500*300.
        if (stop)
            break;
    }
    // The text ended within the first number, so there is one size and it is a diameter: 250 ends
    // in Zeros and becomes D250.
    if ((state == First || state == Zeros) && !out.isEmpty())
        return QLatin1Char('D') + out;
    return out;
}

// Accepts D or the Greek capital phi (0x03A6) as the round mark. dim is cleared first, so it is
// defined even when the result is false.
bool TElmFg::GetDimsByText(const QString& bz, double& dim)
{
    dim = 0;
    if (bz.isEmpty() || (bz[0] != QLatin1Char('D') && bz[0] != QChar(0x03A6)))
        return false;
    dim = StrToIntRound(bz.mid(1));
    return true;
}

// For 500*300 the part before the star counts, 500. D200 has no star, so its diameter 200 is the
// width. A bare 500 has neither mark and gives 0.
double TElmFg::GetWidthByText(const QString& bz)
{
    const int star = bz.indexOf(QLatin1Char('*'));
    if (star >= 0)
        return StrToIntRound(bz.left(star));
    double dim = 0;
    GetDimsByText(bz, dim);
    return dim;
}

// Reads everything after the first star, 300 for 500*300. A round size has no star and therefore
// height 0.
double TElmFg::GetHeightByText(const QString& bz)
{
    const int star = bz.indexOf(QLatin1Char('*'));
    return star < 0 ? 0 : StrToIntRound(bz.mid(star + 1));
}

TVec2 TElmFg::StartPoint() const
{
    return TEntityHelperEx::GetEntityStartPoint(InnerAs<TEntity>());
}

TVec2 TElmFg::EndPoint() const
{
    return TEntityHelperEx::GetEntityEndPoint(InnerAs<TEntity>());
}

double TElmFg::Width() const
{
    return ductWidth(BlockName(), IsCircle());
}

// Stores the normalised size as block name and element size and derives the circle flag before it
// notifies, so a listener finds all three in step. Empty text, or the size already stored, changes
// nothing and sends no notice.
void TElmFg::SetGg(const QString& V)
{
    const QString t = TrnasBzTextGg(V);
    if (t.isEmpty() || t == BlockName())
        return;
    SetBlockName(t);
    SetElmSize(t);
    SetIsCircle(isCircleText(t));
    Notify(elmnSizeText, nullptr);
}

// Rebuilt from the parsed numbers and not from the stored text.
QString TElmFg::BzText() const
{
    if (IsCircle())
        return QLatin1Char('D') + FloatToStrTrimDef(Width());
    return FloatToStrTrimDef(Width()) + QLatin1Char('*') + FloatToStrTrimDef(Height());
}

QString TElmFg::HintText() const
{
    // Each missing dimension is marked on its own, so a width of 500 without a height reads 500×?.
    const double w = Width(), h = Height();
    if (IsCircle())
        return std::fabs(w) < SizeEps ? QStringLiteral("Φ?") : QStringLiteral("Φ") + num(w);
    return (std::fabs(w) < SizeEps ? QStringLiteral("?×") : num(w) + QStringLiteral("×")) +
           (std::fabs(h) < SizeEps ? QStringLiteral("?") : num(h));
}

bool TElmFg::IsValidSize() const
{
    // A round duct needs just its diameter, a rectangular one both dimensions.
    if (IsCircle())
        return std::fabs(Width()) >= SizeEps;
    return std::fabs(Width()) >= SizeEps && std::fabs(Height()) >= SizeEps;
}

void TElmFg::SetNoGcl(bool Value)
{
    // Ducts keep this flag in status 12, while TElmPipe keeps its own in status 11. The dashes set
    // below are the visible sign of it.
    SetStatusSet(12, Value);
    SetElmPipeDash(InnerAs<TEntity>(), Value);
    Notify(elmnQuantity, nullptr);
}

TElmColorRec TElmFg::GetColor2D()
{
    TElmColorRec r;
    r.Tag = 1000;
    // While the size is incomplete, a fixed colour replaces the duct's own. Alpha is set
    // afterwards, so both cases end up with 220.
    r.Color = IsValidSize() ? Color() : TByteColor(255, 0, 0, 255);
    r.Color.SetAlpha(220);
    return r;
}

void TElmFg::DoDraw(ILogicalCanvas& canvas)
{
    // Set before the base class draws, so the duct goes out at this depth. End caps use 178.
    canvas.SetLayerDeep(180);
    TElmPipeBase::DoDraw(canvas);
}

// Moves a section from A to B. A normal duct follows its run; a vertical one is moved across its
// small depth in plan, with the rise taken as the height of the section.
void TElmFg::Draw3D(ILogicalCanvas& Canvas, bool)
{
    const TVec2 sp = StartPoint();
    const TVec2 ep = EndPoint();
    // Vertical means different heights over the same plan point, within 1e-5.
    const bool vertical = std::fabs(FEndHi - FStartHi) > 1e-12 && sp.Equal(ep, 1e-5);
    const double w = Width(), h = Height();
    TVec3 A, B;
    // The floors of 5, and 20 for a circle, give a duct without a size a body that can still be
    // seen.
    double W = std::max(w, 5.0), H;
    if (vertical) {
        // A vertical duct has no run in plan, so a short line along FVect through the point takes
        // its place. With h 300 and a unit vector it goes from 150 before the point to 150 behind
        // it.
        const TVec2 a = sp - FVect * std::max(h / 2, 5.0);
        const TVec2 b = a + FVect * std::max(h, 5.0);
        const double z = std::min(FStartHi, FEndHi);
        A = TVec3(a.X, a.Y, z);
        B = TVec3(b.X, b.Y, z);
        // The section has to cover the rise as well: h 300 between heights 0 and 3000 gives 3300.
        H = h + std::fabs(FStartHi - FEndHi);
    } else {
        A = TVec3(sp.X, sp.Y, FStartHi);
        B = TVec3(ep.X, ep.Y, FEndHi);
        H = h;
    }
    H = std::max(H, 5.0);
    auto* arc = dynamic_cast<TArc*>(FInnerEntity.get());
    TVec3 C = arc ? TVec3(arc->center().X, arc->center().Y, (FStartHi + FEndHi) / 2) : TVec3();
    TPoint2DArray section;
    if (IsCircle()) {
        const double R = std::max(w, 20.0) / 2;
        // The path is lifted by the radius, so a D200 duct stored at height 3000 runs at 3100. The
        // arc centre is lifted too and stays level with the ends.
        A.Z += R;
        B.Z += R;
        C.Z += R;
        section = CreateCirclePoints(R, 0, 0, 0);
    } else {
        section = TElmBridge::CreateRectPoints(W, H, false, 0, 0);
    }
    // An arc takes either kind of section. Straight runs are told apart because the rectangular
    // call wants W and H in place of a point list.
    if (arc)
        Draw3DArc(Canvas, DrawID(), section, A, B, C, arc->SweepAngle());
    else if (IsCircle())
        Draw3DLine(Canvas, DrawID(), section, A, B, false);
    else
        Draw3DRectLine(Canvas, DrawID(), W, H, A, B, false);
}

bool TElmFg::BreakByPoint(const TVec2& p, TElmFg*& pipe1, TElmFg*& pipe2, double eps)
{
    // TElmPipe::BreakByPoint uses the same BreakRun, so a change there affects ducts and pipes
    // alike.
    return elmruns::BreakRun(this, p, pipe1, pipe2, eps);
}

// ---- TElmFgFt

KV_CLASS_IMPL(TElmFgFt, TElmCountDot)
{
    SetClassEditAttribute(ci, QStringLiteral("封头"));
    Attr(Prop<TElmFgFt>(ci, QStringLiteral("Gg"), &TElmFgFt::Gg, &TElmFgFt::SetGg), QStringLiteral("规格"));
    Prop<TElmFgFt>(ci, QStringLiteral("Width"), &TElmFgFt::Width, nullptr);
    Prop<TElmFgFt>(ci, QStringLiteral("Height"), &TElmFgFt::Height, nullptr);
    Prop<TElmFgFt>(ci, QStringLiteral("IsCircle"), &TElmFgFt::IsCircle, &TElmFgFt::SetIsCircle);
    Prop<TElmFgFt>(ci, QStringLiteral("InnerLine"), &TElmFgFt::InnerLine, nullptr);
    Prop<TElmFgFt>(ci, QStringLiteral("OftLen"), &TElmFgFt::OftLen, nullptr);
    Prop<TElmFgFt>(ci, QStringLiteral("Vect"), &TElmFgFt::Vect, &TElmFgFt::SetVect);
}

TElmFgFt::TElmFgFt()
{
    // Draw3D adds this to the section, which makes the cap stand out around the duct it closes.
    FOftLen = 20;
    FNodeTyp = 10;
}

TElmFgFt::TElmFgFt(double x, double y)
{
    // SetPosition builds the inner block on its first call. The qualified name fixes which version
    // runs while the object is under construction.
    TElmFgFt::SetPosition(TVec2(x, y));
}

void TElmFgFt::SetPosition(const TVec2& P)
{
    // The block is built once, at scale 1 and without rotation; later calls just move it.
    if (!FInnerEntity) {
        auto block = std::make_unique<TBlockReference>();
        auto* seg = new TSegment(TVec2(-200, -200), TVec2(200, 200));
        seg->SetLineWeight(50);
        // InnerLine reads this segment back as entity 0, so it has to be the first one added.
        block->AddEntity(seg);
        block->SetXScale(1);
        block->SetYScale(1);
        block->SetRotation(0);
        block->Move(P);
        FInnerEntity = std::move(block);
    }
    InnerAs<TBlockReference>()->SetPosition(P);
}

// Normalises like TElmFg::SetGg, but sets no element size and sends no notice.
void TElmFgFt::SetGg(const QString& V)
{
    const QString t = TElmFg::TrnasBzTextGg(V);
    if (t.isEmpty() || t == BlockName())
        return;
    SetBlockName(t);
    SetIsCircle(isCircleText(t));
}

double TElmFgFt::Width() const
{
    return ductWidth(BlockName(), IsCircle());
}

TSegment* TElmFgFt::InnerLine() const
{
    auto* block = InnerAs<TBlockReference>();
    // An empty block gives null, so callers must test the result. A first entity of another type
    // is treated as an error and throws.
    if (block->EntityCount() == 0)
        return nullptr;
    auto* seg = dynamic_cast<TSegment*>(block->GetEntity(0));
    if (!seg)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return seg;
}

TElmColorRec TElmFgFt::GetColor2D()
{
    TElmColorRec r;
    r.Tag = 995;
    // Unlike the duct's colour, this one does not depend on the size.
    r.Color = TByteColor(0, 128, 0, 255);
    return r;
}

void TElmFgFt::DoDraw(ILogicalCanvas& canvas)
{
    canvas.SetLayerDeep(178);
    TElmCountDot::DoDraw(canvas);
}

bool TElmFgFt::InDot(const TVec2& v, double eps)
{
    // The insertion point alone decides a hit, not the drawn diagonal.
    return GetPosition().Equal(v, eps);
}

void TElmFgFt::Draw3D(ILogicalCanvas& Canvas, bool)
{
    const TVec2 p = GetPosition();
    // With a unit FVect the cap is a slab 50 thick that starts at its own point.
    const TVec2 q = p + FVect * 50;
    TVec3 A(p.X, p.Y, FHi);
    TVec3 B(q.X, q.Y, FHi);
    const double W = std::max(Width(), 5.0);
    const double H = std::max(Height(), 5.0);
    TPoint2DArray section;
    if (IsCircle()) {
        // With FOftLen at 20 a D200 cap gets radius 120 where the duct has 100.
        const double R = std::max(Width(), 20.0) / 2 + FOftLen;
        A.Z += R;
        B.Z += R;
        section = CreateCirclePoints(R, 0, 0, 0);
    } else {
        // The width grows by the full offset and the height by half of it: 500*300 is drawn as 520
        // by 310.
        section = TElmBridge::CreateRectPoints(W + FOftLen, H + FOftLen / 2, false, 0, 0);
    }
    Draw3DLine(Canvas, DrawID(), section, A, B, false);
}

void TElmFgFt::AssignFrom(TDataPacket* sou)
{
    // The cap's own fields come from another cap only; the base call below runs for other sources
    // too.
    if (auto* e = dynamic_cast<TElmFgFt*>(sou); e && e != this) {
        FOftLen = e->FOftLen;
        FVect = e->FVect;
    }
    TElmCountDot::AssignFrom(sou);
}

// ---- TElmVertFg

KV_CLASS_IMPL(TElmVertFg, TElmVertBridge)
{
    Prop<TElmVertFg>(ci, QStringLiteral("Gg"), &TElmVertFg::Gg, &TElmVertFg::SetGg);
    Prop<TElmVertFg>(ci, QStringLiteral("IsCircle"), &TElmVertFg::IsCircle, &TElmVertFg::SetIsCircle);
    Prop<TElmVertFg>(ci, QStringLiteral("Width"), &TElmVertFg::Width, &TElmVertFg::SetWidth);
}

void TElmVertFg::SetGg(const QString& V)
{
    // Uses the duct run's normaliser, so vertical and horizontal ducts store sizes in one form.
    // Keep the steps here in line with TElmFg::SetGg.
    const QString t = TElmFg::TrnasBzTextGg(V);
    if (t.isEmpty() || t == BlockName())
        return;
    SetBlockName(t);
    SetElmSize(t);
    SetIsCircle(isCircleText(t));
    Notify(elmnSizeText, nullptr);
}

double TElmVertFg::GetWidth() const
{
    if (IsCircle()) {
        double dim = 0;
        // The round form with its D goes through the duct parser; TElmBridge reads the rectangular
        // text.
        TElmFg::GetDimsByText(BlockName(), dim);
        return dim;
    }
    return TElmBridge::GetWidthByText(BlockName());
}

void TElmVertFg::Draw2D(ILogicalCanvas& Canvas)
{
    if (!IsCircle()) {
        TElmVertBridge::Draw2D(Canvas);
        return;
    }
    TByteColor c = GetColor2D().Color;
    c.SetAlpha(80);
    const TVec2 p = Position();
    // The plan symbol has a fixed radius of 200, whatever the diameter of the duct.
    Canvas.DrawCircle(DrawID(), p.X, p.Y, 200, c, false, true);
}

void TElmVertFg::Draw3D(ILogicalCanvas& Canvas, bool)
{
    const TVec2 p = Position();
    if (IsCircle()) {
        // A round duct is swept straight up from start to end height, with a diameter of at least
        // 20.
        Draw3DLine(Canvas, DrawID(), CreateCirclePoints(std::max(Width(), 20.0) / 2, 0, 0, 0),
                   TVec3(p.X, p.Y, FStartHi), TVec3(p.X, p.Y, FEndHi), false);
        return;
    }
    const double h = Height();
    // Steps back half of h so that the body is centred on the position: with h 300 it reaches 150
    // to either side along FVect.
    const TVec2 q = p - FVect * (h / 2);
    const double z = std::min(FStartHi, FEndHi) + h / 2;
    const TVec2 b = q + FVect * std::max(h, 5.0);
    // The rise is passed as the height of the rectangle, as in the vertical case of
    // TElmFg::Draw3D, but without h added to it.
    Draw3DRectLine(Canvas, DrawID(), std::max(Width(), 5.0) - 2, std::fabs(FEndHi - FStartHi), TVec3(q.X, q.Y, z),
                   TVec3(b.X, b.Y, z), false);
}

// ---- TElmArea

KV_CLASS_IMPL(TElmArea, TModelElement)
{
    SetClassEditAttribute(ci, QStringLiteral("面积"));
}

TElmArea::TElmArea(TPoly* Poly)
{
    SetInnerEntity(Poly);
    // The cast relies on FInnerEntity holding a TPoly after SetInnerEntity. Filling is off on the
    // entity because DoDraw paints the area itself.
    static_cast<TPoly*>(FInnerEntity.get())->SetFilled(false);
}

TElmColorRec TElmArea::GetColor2D()
{
    TElmColorRec r;
    r.Color = Color();
    r.Color.SetAlpha(255);
    return r;
}

void TElmArea::DoDraw(ILogicalCanvas& canvas)
{
    if (!FInnerEntity)
        return;
    if (auto* poly = dynamic_cast<TPoly*>(FInnerEntity.get())) {
        // on a copy: laying out the points turns the polygon, and drawing changes nothing stored
        TPoly copy;
        copy.AssignFrom(poly);
        TPoint2DArray pts;
        copy.GetPolyStandardPoint(pts, 24);
        TByteColor fill = Color();
        fill.SetAlpha(20);
        // The faint fill goes out before the base class draws the element.
        canvas.DrawPolygon(DrawID(), pts, fill, true);
    }
    TModelElement::DoDraw(canvas);
}

// A hit means being near an edge; a point deep inside the area does not count.
bool TElmArea::InDot(const TVec2& v, double eps)
{
    auto* poly = dynamic_cast<TPoly*>(FInnerEntity.get());
    if (!poly)
        return false;
    for (int i = 0; i < poly->SegCnt(); ++i) {
        const TSeg2D sg = poly->GetSeg(i);
        std::unique_ptr<TEntity> piece;
        // An edge with a sweep angle is an arc around its stored centre, others are straight. A
        // temporary entity of the matching type does the test with the caller's eps.
        if (sg.SweepAngle != 0)
            piece = std::make_unique<TArc>(sg.center, poly->GetPos(sg.StartId), sg.SweepAngle);
        else
            piece = std::make_unique<TSegment>(poly->GetPos(sg.StartId), poly->GetPos(sg.EndId));
        if (piece->InDot(v, eps))
            return true;
    }
    return false;
}
