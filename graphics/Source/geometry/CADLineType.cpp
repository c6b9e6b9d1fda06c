/*
 * Lays a cyclic pattern of gaps, dashes, dots and texts along a line or an arc, and stores such
 * patterns in streams. The two Lay functions work out start, direction and total length, then
 * walkPattern hands the items in turn to Move or ArcMove. The steps share AccLen, the length
 * walked so far, and the end of one step is the start of the next. Gaps and dashes advance it and
 * end the walk by refusing a step; dots and texts leave their piece where the walk stands. Pieces
 * are appended to the caller's list, which is not cleared first.
 */
#include "CADLineType.h"

#include "GeoMath.h"
#include "StreamUtils.h"

#include <cmath>
#include <numbers>

namespace {

// A remainder this small counts as used up, so rounding in the summed lengths leaves no sliver of
// a dash at the end.
constexpr double kStepEps = 1e-5;

// The length a gap or dash walks, or false when the line is used up.
bool stepLength(double Len, double MaxLen, double AccLen, double& b)
{
    if (MaxLen <= AccLen + kStepEps)
        return false;
    // The last step is cut to what remains: with MaxLen 10, AccLen 8 and Len 5 it walks 2. AccLen
    // then reaches MaxLen, so the next gap or dash is refused.
    b = AccLen + Len > MaxLen ? MaxLen - AccLen : Len;
    return true;
}

// Positive when b points anticlockwise from a, negative when clockwise.
double cross(const TVec2& a, const TVec2& b)
{
    return a.X * b.Y - a.Y * b.X;
}

}  // namespace

// ---- gaps and dashes

bool TLineTypeLenItem::Move(const TVec2& StartPos, const TVec2& Dir, double MaxLen, double& AccLen, TVec2& EndPos,
                            TLineItemList& Graphics)
{
    double b;
    if (!stepLength(Len, MaxLen, AccLen, b))
        return false;
    AccLen += b;
    EndPos = StartPos + Dir * b;
    if (PenDown())
        Graphics.push_back(std::make_unique<TLineLine>(StartPos, EndPos));
    return true;
}

bool TLineTypeLenItem::ArcMove(const TVec2& CenterPos, const TVec2& StartPos, double Radius, double MaxLen,
                               double& AccLen, TVec2& Dir, TVec2& EndPos, TLineItemList& Graphics)
{
    double b;
    if (!stepLength(Len, MaxLen, AccLen, b))
        return false;
    AccLen += b;
    TVec2 v = StartPos - CenterPos;
    // Arc length over radius gives radians, turned into degrees for Roate: 5 along a radius of 10
    // is 0.5 rad, about 28.65 degrees.
    double angle = geo::Div(b, Radius) * 180 / std::numbers::pi;
    // The walking sense is not passed in; it follows from which side of the radius the tangent
    // points to. A clockwise tangent needs a negative turn.
    if (cross(v, Dir) <= 0)
        angle = -angle;
    v = v.Roate(angle);
    // The tangent turns by the same angle as the radius, so it stays perpendicular for the next
    // step, which reads its sense from it.
    Dir = Dir.Roate(angle);
    EndPos = CenterPos + v;
    if (PenDown())
        Graphics.push_back(std::make_unique<TLineLine>(StartPos, EndPos));
    return true;
}

void TLineTypeLenItem::SaveToStream(TStream& Stream)
{
    WriteStreamDouble(Stream, Len);
}

void TLineTypeLenItem::LoadFromStream(TStream& Stream)
{
    ReadStreamDouble(Stream, Len);
}

// ---- dots

bool TLineTypeDot::Move(const TVec2& StartPos, const TVec2&, double, double&, TVec2& EndPos,
                        TLineItemList& Graphics)
{
    // Ending where it starts and leaving AccLen alone, a dot never refuses a step; a pattern
    // without gaps or dashes relies on walkPattern to stop.
    EndPos = StartPos;
    Graphics.push_back(std::make_unique<TLineDot>(StartPos));
    return true;
}

bool TLineTypeDot::ArcMove(const TVec2&, const TVec2& StartPos, double, double MaxLen, double& AccLen, TVec2& Dir,
                           TVec2& EndPos, TLineItemList& Graphics)
{
    // Without an advance the arc does not matter, and Dir remains the tangent at this point.
    return Move(StartPos, Dir, MaxLen, AccLen, EndPos, Graphics);
}

// ---- texts

TLineTypeText::TLineTypeText() : Style(std::make_unique<TTextStyle>()) {}

TLineTypeText::TLineTypeText(const TLineTypeText& AText)
    : Text(AText.Text),
      Style(std::make_unique<TTextStyle>()),
      Height(AText.Height),
      RotationAngle(AText.RotationAngle),
      Offset(AText.Offset)
{
    // The style is held by a unique_ptr, so its content is copied into a new object; item copies
    // can then be changed or destroyed independently.
    Style->AssignFrom(AText.Style.get());
}

TLineTypeText::TLineTypeText(const QString& AText, const TTextStyle* AStyle, double AHeight, double ARotationAngle,
                             double XOffset, double YOffset)
    : Text(AText),
      Style(std::make_unique<TTextStyle>()),
      Height(AHeight),
      RotationAngle(ARotationAngle),
      Offset(XOffset, YOffset)
{
    Style->AssignFrom(const_cast<TTextStyle*>(AStyle));
}

// Neither the remaining length nor AccLen is looked at, so a text is not shortened near the end of
// the line. With Dir (0, 1) and Offset (2, 1) its point lies at StartPos + (-1, 2): 2 along the
// line and 1 to its left.
bool TLineTypeText::Move(const TVec2& StartPos, const TVec2& Dir, double, double&, TVec2& EndPos,
                         TLineItemList& Graphics)
{
    EndPos = StartPos;
    auto piece = std::make_unique<TLineText>();
    // the offset is given in the frame of the line's direction
    piece->cp = StartPos + TVec2(Offset.X * Dir.X - Offset.Y * Dir.Y, Offset.Y * Dir.X + Offset.X * Dir.Y);
    // The rotation is relative to the line, so the text turns with it.
    piece->Dir = Dir.Roate(RotationAngle);
    piece->Text = Text;
    piece->Style = std::make_unique<TTextStyle>();
    piece->Style->AssignFrom(Style.get());
    // The item's Height replaces both sizes in the piece's copy of the style; the item's own style
    // keeps its values.
    piece->Style->Height = Height;
    piece->Style->Width = Height;
    Graphics.push_back(std::move(piece));
    return true;
}

bool TLineTypeText::ArcMove(const TVec2&, const TVec2& StartPos, double, double MaxLen, double& AccLen, TVec2& Dir,
                            TVec2& EndPos, TLineItemList& Graphics)
{
    return Move(StartPos, Dir, MaxLen, AccLen, EndPos, Graphics);
}

void TLineTypeText::ScaleBy(double Factor)
{
    Offset = Offset * Factor;
    Height *= Factor;
}

void TLineTypeText::SaveToStream(TStream& Stream)
{
    WriteStreamString(Stream, Text);
    WriteStreamDouble(Stream, RotationAngle);
    WriteStreamDouble(Stream, Height);
    WriteStreamDouble(Stream, Offset.X);
    WriteStreamDouble(Stream, Offset.Y);
    Style->SaveToStream(Stream);
}

// The fields must be read in the order SaveToStream writes them, with the style last.
void TLineTypeText::LoadFromStream(TStream& Stream)
{
    ReadStreamString(Stream, Text);
    ReadStreamDouble(Stream, RotationAngle);
    ReadStreamDouble(Stream, Height);
    ReadStreamDouble(Stream, Offset.X);
    ReadStreamDouble(Stream, Offset.Y);
    Style->LoadFromStream(Stream);
}

// An estimate from the character count, not a measured width: 3 characters of Height 2 with
// Offset.X 1 give 4.6. Move does not advance by it, so Length of a pattern with texts can differ
// from what one cycle walks.
double TLineTypeText::GetLen() const
{
    return Offset.X + Height * 0.6 * Text.size();
}

// ---- the pattern

TCADLineType::TCADLineType(const TCADLineType& LineType)
{
    for (const auto& item : LineType.FItems)
        FItems.push_back(item->NewCopy());
}

TCADLineType::TCADLineType(const TCADLineType& LineType, double Scale)
{
    for (const auto& item : LineType.FItems) {
        FItems.push_back(item->NewCopy());
        // Only the new copy is scaled; the source pattern keeps its lengths.
        FItems.back()->ScaleBy(Scale);
    }
}

void TCADLineType::Add(std::unique_ptr<TLineTypeItem> Item)
{
    FItems.push_back(std::move(Item));
}

TLineTypeItem* TCADLineType::GetItem(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return FItems[static_cast<size_t>(Index)].get();
}

double TCADLineType::Length() const
{
    double len = 0;
    for (const auto& item : FItems)
        len += item->GetLen();
    return len;
}

void TCADLineType::SaveToStream(TStream& Stream) const
{
    WriteStreamInteger(Stream, Count());
    for (const auto& item : FItems) {
        // The tag comes from the item's actual class. A new item kind needs a branch here and a
        // case in LoadFromStream, otherwise saving raises after the count has already been
        // written.
        TLineTypeItem* p = item.get();
        uint8_t tag;
        if (dynamic_cast<TLineTypeUp*>(p))
            tag = ltUp;
        else if (dynamic_cast<TLineTypeDown*>(p))
            tag = ltDown;
        else if (dynamic_cast<TLineTypeDot*>(p))
            tag = ltDot;
        else if (dynamic_cast<TLineTypeText*>(p))
            tag = ltText;
        else
            throw EAssertionFailed(QStringLiteral("Assertion failure"));
        WriteStreamByte(Stream, tag);
        p->SaveToStream(Stream);
    }
}

void TCADLineType::LoadFromStream(TStream& Stream)
{
    FItems.clear();
    // every entry takes at least its tag byte
    const int32_t n = ReadStreamCount(Stream, 1);
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<TLineTypeItem> item;
        switch (ReadStreamByte(Stream)) {
        case ltUp:
            item = std::make_unique<TLineTypeUp>();
            break;
        case ltDown:
            item = std::make_unique<TLineTypeDown>();
            break;
        case ltDot:
            item = std::make_unique<TLineTypeDot>();
            break;
        case ltText:
            item = std::make_unique<TLineTypeText>();
            break;
        default:
            // Only the tag byte has been consumed here, so the next byte is taken as the following
            // entry's tag. The list may therefore end up shorter than the count.
            continue;
        }
        item->LoadFromStream(Stream);
        FItems.push_back(std::move(item));
    }
}

// ---- laying walks

namespace {

// Calls step(item) from item 0 on, cyclically, until a step answers false or
// a whole cycle has advanced less than the tolerance.
template <class Step>
void walkPattern(const TCADLineType& Pattern, const double& AccLen, Step step)
{
    // AccLen is a reference to the caller's variable, which the step changes; a copy would make
    // each cycle look as if it had not advanced. Dash 5 and gap 3 on a line of 20 reach 5, 8, 13,
    // 16, then a dash cut to 4 reaches 20 and the next gap ends the walk.
    const int n = Pattern.Count();
    if (n == 0)
        return;
    double cycleStart = AccLen;
    for (int i = 0;;) {
        if (!step(*Pattern.GetItem(i)))
            return;
        if (++i == n) {
            // Without this check a pattern of only dots and texts would loop forever, adding
            // pieces.
            if (AccLen - cycleStart < LineTypeCycleTolerance)
                return;
            i = 0;
            cycleStart = AccLen;
        }
    }
}

}  // namespace

void LayLinePattern(const TCADLineType& Pattern, const TVec2& A, const TVec2& B, TLineItemList& Graphics)
{
    const double L = (B - A).Length();
    if (L <= LineTypeCycleTolerance)
        return;
    // Move multiplies Dir by a length, so it must be a unit vector; the check above keeps the
    // division away from zero.
    const TVec2 Dir = (B - A) / L;
    double AccLen = 0;
    TVec2 pos = A;
    walkPattern(Pattern, AccLen, [&](TLineTypeItem& item) {
        TVec2 end;
        if (!item.Move(pos, Dir, L, AccLen, end, Graphics))
            return false;
        pos = end;
        return true;
    });
}

void LayArcPattern(const TCADLineType& Pattern, const TVec2& Center, double Radius, double StartAngle,
                   double SweepAngle, TLineItemList& Graphics)
{
    // The length takes the sweep without its sign: radius 10 and sweep -90 give about 15.71. The
    // sign is used only for the tangent below.
    const double MaxLen = Radius * std::abs(SweepAngle) * std::numbers::pi / 180;
    if (Radius <= LineTypeCycleTolerance || MaxLen <= LineTypeCycleTolerance)
        return;
    const double s = StartAngle * std::numbers::pi / 180;
    TVec2 pos = Center + TVec2(std::cos(s), std::sin(s)) * Radius;
    TVec2 u = pos - Center;
    u.Normalize();
    // This first tangent sets the sense of the whole walk, as ArcMove reads it and turns it in
    // place. From angle 0 with a negative sweep it is (0, -1), clockwise.
    TVec2 Dir = u.Roate(SweepAngle > 0 ? 90 : -90);
    double AccLen = 0;
    walkPattern(Pattern, AccLen, [&](TLineTypeItem& item) {
        TVec2 end;
        if (!item.ArcMove(Center, pos, Radius, MaxLen, AccLen, Dir, end, Graphics))
            return false;
        pos = end;
        return true;
    });
}

void WriteOptionalLineType(TStream& Stream, const TCADLineType* LineType)
{
    WriteStreamByte(Stream, LineType ? 1 : 0);
    if (LineType)
        LineType->SaveToStream(Stream);
}

void ReadOptionalLineType(TStream& Stream, std::unique_ptr<TCADLineType>& LineType)
{
    if (ReadStreamByte(Stream) == 0) {
        LineType.reset();
        return;
    }
    // Loading goes into a local object, so the old line type stays in place if reading raises.
    auto lt = std::make_unique<TCADLineType>();
    lt->LoadFromStream(Stream);
    LineType = std::move(lt);
}
