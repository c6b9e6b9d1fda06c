/*
 * Implements two text entities: a single-line text measured by estimate from its characters, and a
 * multi-line text that relies on a stored measured box. Both derive their geometry on demand: the
 * first builds an outline from start point, direction and estimated length, the second from
 * location, measured size, rotation and shear, and hit tests, ranges and distances work on those
 * shapes. Drawing picks one canvas call by the slant, mirror and format settings in force. Saving
 * raises the version only when optional fields are present, and loading uses that version to
 * decide which fields to read, so the two must change together.
 */
#include "CADText.h"

#include "StreamUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

KV_CLASS_IMPL(TText, TEntity) {}
KV_CLASS_IMPL(TMText, TEntity) {}

namespace cad {

// True within eps of an edge, otherwise by the even-odd rule: a ray to the right of v flips the
// answer at each edge it crosses. For a square from 0 to 10, the point (5,5) crosses only the edge
// at X 10 and is inside, while (-5,5) crosses two edges and is outside. An empty outline contains
// nothing.
bool PointInOutline(const TPoint2DArray& outline, const TVec2& v, double eps)
{
    const size_t n = outline.size();
    if (n == 0)
        return false;
    bool inside = false;
    // j trails i by one and starts at the last point, so the closing edge is covered without
    // repeating the first point in the outline.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const TVec2& a = outline[i];
        const TVec2& b = outline[j];
        if (DistToASegmentClamped(v, a, b) <= eps)
            return true;
        // Comparing both ends with the same strict test counts a corner shared by two edges once,
        // and also guarantees that a.Y and b.Y differ before the division.
        if ((a.Y > v.Y) != (b.Y > v.Y) && v.X < (b.X - a.X) * (v.Y - a.Y) / (b.Y - a.Y) + a.X)
            inside = !inside;
    }
    return inside;
}

// Measures to the edges only, so a point inside gets its distance to the nearest edge and not 0;
// callers that want 0 there test for containment first. An empty outline gives 1e100.
double DistToOutline(const TPoint2DArray& outline, const TVec2& v)
{
    double d = 1e100;
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i)
        d = std::min(d, DistToASegmentClamped(v, outline[i], outline[(i + 1) % n]));
    return d;
}

// Tests the edges, the closing one included through the modulo, and not the area: a box lying
// wholly inside the outline meets no edge. An empty outline gives false.
bool OutlineCrossBox(const TPoint2DArray& outline, const TARect& r)
{
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i)
        if (ASegmentCrossARect(MakeASegment(outline[i], outline[(i + 1) % n]), r))
            return true;
    return false;
}

}  // namespace cad

using cad::Cross;
using cad::Dot;

// ---------------------------------------------------------------- TText

TText::TText() = default;

void TText::SetStartPoint(const TVec2& v)
{
    FStartPoint = v;
    SetChanged(true);
}

// Stored at unit length, because CalcTextEndPoint and DoUnion multiply it by lengths: (3,4) is
// kept as (0.6,0.8).
void TText::SetVector(const TVec2& v)
{
    TVec2 n = v;
    n.Normalize();
    FVector = n;
    SetChanged(true);
}

void TText::SetHeight(double v)
{
    FHeight = v;
    SetChanged(true);
}

void TText::SetWidth(double v)
{
    FWidth = v;
    SetChanged(true);
}

void TText::SetTextStyle(TTextStyle* v)
{
    FTextStyle = v;
    SetChanged(true);
}

void TText::SetText(const QString& v)
{
    FText = v;
    SetChanged(true);
}

// The length is an estimate and no font is consulted: characters from code 128 up count a full
// FWidth, the others 0.67 of it. With FWidth 300, "abc" gives 3 * 201 = 603. The outline, the hit
// tests and the rotation all build on this point, so a change here moves them together.
TVec2 TText::CalcTextEndPoint() const
{
    double advance = 0;
    for (const QChar c : FText)
        advance += c.unicode() >= 128 ? FWidth : 0.67 * FWidth;
    // each "%%" control code stands for one character drawn in place of three
    const int len = FText.length();
    int pos = FText.indexOf(QLatin1String("%%"));  // 0-based
    while (pos >= 0) {
        advance -= 2 * FWidth;
        if (pos + 1 >= len)
            break;
        pos = FText.indexOf(QLatin1String("%%"), pos + 5);
    }
    return FStartPoint + FVector * advance;
}

// Kept as a status flag of the entity, number 4, and not as a field of this class; TMText uses the
// same number.
void TText::SetMirrored(bool v)
{
    SetStatusSet(4, v);
    SetChanged(true);
}

void TText::SetBackward(bool v)
{
    SetStatusSet(5, v);
    SetChanged(true);
}

void TText::SetOblique(double v)
{
    FOblique = v;
    SetChanged(true);
}

// Corners run from above the start, to the start, to the end, to above the end, so the base line
// is the edge between the second and third. An empty text has start and end at one point, which is
// why CheckRange and InDot handle it before coming here.
TPoint2DArray TText::Outline() const
{
    TVec2 e = CalcTextEndPoint();
    // A backward text runs the other way from its start, so the end is reflected about the start:
    // with a start at X 100 and an end at 400, the new end is at -200.
    if (Backward())
        e = FStartPoint * 2 - e;
    TVec2 n = e - FStartPoint;
    n.Normalize();
    // The height is laid off square to the base line, and its sign puts a mirrored text's box on
    // the opposite side.
    n = n.Perp() * (Mirrored() ? -FHeight : FHeight);
    return {FStartPoint + n, FStartPoint, e, e + n};
}

void TText::Clear()
{
    TEntity::Clear();
    FText.clear();
    FStartPoint = TVec2();
    FVector = TVec2();
    FHeight = 400;
    FWidth = 300;
    FTextStyleName.clear();
    FTextStyle = nullptr;
}

// The style pointer is copied as it is, so both texts refer to the same style object.
void TText::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    if (auto* s = dynamic_cast<TText*>(sou)) {
        FText = s->FText;
        FStartPoint = s->FStartPoint;
        FVector = s->FVector;
        FHeight = s->FHeight;
        FWidth = s->FWidth;
        FTextStyleName = s->FTextStyleName;
        FTextStyle = s->FTextStyle;
        FOblique = s->FOblique;
    }
    SetChanged(true);
}

namespace {
// A lean kept by an older build as the drawing stored it (345 for -15): the
// same angle within a quarter turn of upright, else none. Leans a map made
// (beyond 85, short of 90) stay as they are.
double StoredLean(double v)
{
    // Infinity and NaN are turned away first, since they would otherwise spread into the slant
    // passed on by DoDraw.
    if (!std::isfinite(v))
        return 0;
    // std::remainder gives the nearest equivalent angle between -180 and 180: 345 becomes -15 and
    // is kept, while 270 becomes -90 and is dropped to 0.
    const double a = std::remainder(v, 360.0);
    return a == 0 || std::fabs(a) >= 90 ? 0 : a;
}
} // namespace

// Version of a text whose oblique angle follows its fields; an upright one
// is written as before.
constexpr int32_t TextObliqueVersion = 1013;

// The optional angle is announced only through the version, so the version and the trailing field
// depend on the same test. Only the style's name is written, not the pointer.
void TText::SaveToStream(TStream& stream)
{
    const int32_t version = FVersion;
    const bool oblique = FOblique != 0;
    // Raised just for the base's write and put back afterwards, so saving does not alter the
    // object. std::max keeps a version that is already higher.
    if (oblique)
        FVersion = std::max(FVersion, TextObliqueVersion);
    TEntity::SaveToStream(stream);
    FVersion = version;
    WriteStreamString(stream, FText);
    StreamWriteVec2(stream, FStartPoint);
    StreamWriteVec2(stream, FVector);
    WriteStreamDouble(stream, FHeight);
    WriteStreamDouble(stream, FWidth);
    WriteStreamString(stream, FTextStyleName);
    if (oblique)
        WriteStreamDouble(stream, FOblique);
}

// Reads in the order SaveToStream writes. The style pointer cannot come from a stream, so it is
// null afterwards and only the style's name is known.
void TText::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    ReadStreamString(stream, FText);
    StreamReadVec2(stream, FStartPoint);
    StreamReadVec2(stream, FVector);
    ReadStreamDouble(stream, FHeight);
    ReadStreamDouble(stream, FWidth);
    ReadStreamString(stream, FTextStyleName);
    // Reset before the version check, so that a reused object does not keep its former slant when
    // the stream has none.
    FOblique = 0;
    if (LoadVersion() >= TextObliqueVersion)
        ReadStreamDouble(stream, FOblique);
    FOblique = StoredLean(FOblique);
    FTextStyle = nullptr;
    SetChanged(true);
}

// The keys "FontSize" and "FontName" hold the height and the style name. XMLDecode looks for the
// same spellings, so renaming one side alone loses the value.
void TText::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Text"), FText);
    XMLWriteVec2Node(XMLNode, QStringLiteral("StartPoint"), FStartPoint);
    XMLWriteVec2Node(XMLNode, QStringLiteral("Vector"), FVector);
    WriteXMLFloat(XMLNode, QStringLiteral("FontSize"), FHeight);
    WriteXMLFloat(XMLNode, QStringLiteral("Width"), FWidth);
    WriteXMLText(XMLNode, QStringLiteral("FontName"), FTextStyleName);
    WriteXMLFloat(XMLNode, QStringLiteral("Oblique"), FOblique);
}

void TText::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    FText = ReadXMLText(XMLNode, QStringLiteral("Text"));
    XMLReadVec2Node(XMLNode, QStringLiteral("StartPoint"), FStartPoint);
    XMLReadVec2Node(XMLNode, QStringLiteral("Vector"), FVector);
    FHeight = ReadXMLFloat(XMLNode, QStringLiteral("FontSize"));
    FWidth = ReadXMLFloat(XMLNode, QStringLiteral("Width"));
    FTextStyleName = ReadXMLText(XMLNode, QStringLiteral("FontName"));
    FOblique = StoredLean(ReadXMLFloat(XMLNode, QStringLiteral("Oblique")));
    SetChanged(true);
}

// An empty text still contributes its start point, so it is not lost from the drawing's extent.
void TText::CheckRange(TARect& r)
{
    if (FText.isEmpty()) {
        r.ExpandTo(FStartPoint);
        return;
    }
    for (const TVec2& p : Outline())
        r.ExpandTo(p);
}

bool TText::InDot(const TVec2& v, double eps)
{
    if (FText.isEmpty())
        return v.Equal(FStartPoint, eps);
    return cad::PointInOutline(Outline(), v, eps);
}

// The sign of the cross product tells the side of the base line, seen from start to end. The small
// negative limit lets points on the line count as left.
bool TText::AtLeft(const TVec2& v)
{
    return Cross(CalcTextEndPoint() - FStartPoint, v - FStartPoint) >= -1e-5;
}

// Outside the outline the distance is taken to the base line and not to the box, so a point just
// above a text 400 high is about 400 away, not close to 0.
double TText::DistenTo(const TVec2& v)
{
    // A point on the text is on it, as for a multi-line text: the distance to
    // the base line alone let a pick take only the text's lowest part.
    if (!FText.isEmpty() && cad::PointInOutline(Outline(), v, 0))
        return 0;
    const TVec2 e = CalcTextEndPoint();
    const double len = (e - FStartPoint).Length();
    // Guards the division by len: an empty or extremely short text falls through to the distances
    // to its two ends.
    if (len > 2e-5) {
        const TVec2 u = (e - FStartPoint) / len;
        const double t = Dot(v - FStartPoint, u);
        // The perpendicular distance holds only where the foot of the perpendicular falls between
        // the ends; beyond them the nearer end counts.
        if (t > 1e-5 && t < len - 1e-5)
            return std::abs(Cross(u, v - FStartPoint));
    }
    return std::min((v - FStartPoint).Length(), (v - e).Length());
}

double TText::AixeLen()
{
    return (CalcTextEndPoint() - FStartPoint).Length();
}

// Text and style name are compared without regard to case. eps applies to the start point alone;
// the sizes and the direction have fixed tolerances.
bool TText::SameWith(TEntity* entity, double eps)
{
    auto* o = dynamic_cast<TText*>(entity);
    return o && std::abs(FHeight - o->FHeight) <= 1e-5 && std::abs(FWidth - o->FWidth) <= 1e-5 &&
           FTextStyleName.compare(o->FTextStyleName, Qt::CaseInsensitive) == 0 &&
           FText.compare(o->FText, Qt::CaseInsensitive) == 0 && FStartPoint.Equal(o->FStartPoint, eps) &&
           FVector.Equal(o->FVector, 0.1);
}

void TText::GetVertex(TPoint2DArray& points)
{
    points.push_back(FStartPoint);
    points.push_back(CalcTextEndPoint());
}

// Only the base line is tested, so a box that touches just the upper part of the letters does not
// count.
bool TText::IsOverCrossBox(const TARect& r)
{
    return ASegmentCrossARect(MakeASegment(FStartPoint, CalcTextEndPoint()), r);
}

void TText::DoMove(const TVec2& v)
{
    FStartPoint = MovePoint(FStartPoint, v);
}

// Rotates both ends and takes the new direction from their difference, which SetVector brings back
// to unit length. The end has to be computed before FStartPoint changes, because it is derived
// from it.
void TText::DoRotate(const TVec2& center, double angle)
{
    TVec2 e = CalcTextEndPoint();
    // an empty text has no end point of its own: its direction turns alone
    if ((e - FStartPoint).Length() <= 1e-5)
        e = FStartPoint + FVector;
    const TVec2 s = RotatePoint(FStartPoint, center, angle);
    e = RotatePoint(e, center, angle);
    FStartPoint = s;
    SetVector(e - s);
}

void TText::DoMirror(const TALine& l)
{
    TVec2 e = CalcTextEndPoint();
    if ((e - FStartPoint).Length() <= 1e-5)
        e = FStartPoint + FVector;
    const TVec2 s = MirrorPoint(FStartPoint, l);
    e = MirrorPoint(e, l);
    FStartPoint = s;
    SetVector(e - s);
}

// Scales about the origin. FVector is left alone because it must stay a unit vector; the length
// grows through FWidth.
void TText::DoScale(double rate)
{
    FStartPoint = FStartPoint * rate;
    FHeight *= rate;
    FWidth *= rate;
}

void TText::DoTranslateOriginalTo(const TVec2& newOrig)
{
    FStartPoint = TranslatePoint(FStartPoint, newOrig);
}

void TText::DoOffset(double oft)
{
    FStartPoint = FStartPoint + FVector.Perp() * oft;
}

// Swaps the ends, so the text covers the same base line in the opposite direction. The start must
// move first: the end point depends on the old direction. A text from 0 to 603 then starts at 603
// and ends at 0.
void TText::DoBackGrp()
{
    FStartPoint = CalcTextEndPoint();
    FVector = -FVector;
}

// Joins another text of nearly the same direction whose base line passes within half a height of
// this start. On success this text takes over the other's characters and true is returned; the
// other is left unchanged. On false neither has changed.
bool TText::DoUnion(TEntity* entity, double eps)
{
    auto* o = dynamic_cast<TText*>(entity);
    if (!o || !FVector.Equal(o->FVector, 0.01))
        return false;
    if (DistToALine(FStartPoint, MakeALine(o->FStartPoint, o->FVector)) > FHeight / 2)
        return false;
    // Signed distance along the direction from this start to the other's: negative means the other
    // text begins earlier.
    const double d = Dot(FVector, o->FStartPoint - FStartPoint);
    const int n = FText.length();
    const int m = o->FText.length();
    const TVec2 otherEnd = o->FStartPoint + o->FVector * (FWidth * m);
    // Both reaches count a full FWidth per character, unlike CalcTextEndPoint. With three
    // characters of width 300 this text reaches 900, so another starting at 850 is joined, and one
    // at 950 only if eps is at least 50. The second half asks that a text lying earlier reaches
    // back to this start.
    if (d <= FWidth * n + eps && Dot(FVector, otherEnd - FStartPoint) >= -eps) {
        // Characters must stay in reading order, so an earlier text goes in front and also
        // supplies the new start point.
        if (d < 0) {
            FStartPoint = o->FStartPoint;
            FText = o->FText + FText;
        } else {
            FText = FText + o->FText;
        }
        return true;
    }
    return false;
}

// The slanted call is checked first because it alone carries the slant and the backward flag, and
// it takes the mirrored flag along. A text that is only mirrored gets its own call, and the rest
// take the plain one.
void TText::DoDraw(ILogicalCanvas& canvas)
{
    if (FOblique != 0 || Backward()) {
        canvas.DrawSlantedText(DrawID(), FStartPoint.X, FStartPoint.Y, FVector.X, FVector.Y, FText, FTextStyle,
                               FHeight, FWidth, Color(), FOblique, Backward(), Mirrored());
        return;
    }
    if (Mirrored()) {
        canvas.DrawMirroredText(DrawID(), FStartPoint.X, FStartPoint.Y, FVector.X, FVector.Y, FText, FTextStyle,
                                FHeight, FWidth, Color());
        return;
    }
    canvas.DrawText(DrawID(), FStartPoint.X, FStartPoint.Y, FVector.X, FVector.Y, FText, FTextStyle, FHeight, FWidth,
                    Color());
}

// ---------------------------------------------------------------- TMText

TMText::TMText() = default;

// Call this before SetFormattedText when both change: a different text throws the formats away,
// while setting the same text again keeps them.
void TMText::SetText(const QString& v)
{
    // formats of another text would draw that text
    if (v != FText)
        FFormattedText.clear();
    FText = v;
    SetChanged(true);
}
void TMText::SetFormattedText(const QString& v)
{
    FFormattedText = v;
    SetChanged(true);
}
void TMText::SetTextHeight(double v)
{
    FTextHeight = v;
    SetChanged(true);
}
void TMText::SetWidth(double v)
{
    FWidth = v;
    SetChanged(true);
}
void TMText::SetRotation(double v)
{
    FRotation = v;
    SetChanged(true);
}
void TMText::SetTextStyle(TTextStyle* v)
{
    FTextStyle = v;
    SetChanged(true);
}
void TMText::SetTextStyleName(const QString& v)
{
    FTextStyleName = v;
    SetChanged(true);
}
void TMText::SetAttachment(int32_t v)
{
    FAttachment = v;
    SetChanged(true);
}
void TMText::SetActualHeight(double v)
{
    FActualHeight = v;
    SetChanged(true);
}
void TMText::SetActualWidth(double v)
{
    FActualWidth = v;
    SetChanged(true);
}
void TMText::SetLocation(const TVec2& v)
{
    FLocation = v;
    SetChanged(true);
}
void TMText::SetInsertPoint(const TVec2& v)
{
    FInsertPoint = v;
    SetChanged(true);
}
void TMText::SetLineSpacingFactor(double v)
{
    FLineSpacingFactor = v;
    SetChanged(true);
}
void TMText::SetLineSpacingStyle(int32_t v)
{
    FLineSpacingStyle = v;
    SetChanged(true);
}
// The four values only make sense together, so they are set in one step. Layout uses them only for
// type 1 or 2 with a positive reference width and a positive first height.
void TMText::SetColumns(int32_t Type, int32_t Count, double Gutter, const std::vector<double>& Heights)
{
    FColumnType = Type;
    FColumnCount = Count;
    FColumnGutter = Gutter;
    FColumnHeights = Heights;
    SetChanged(true);
}

void TMText::SetStretch(double v)
{
    FStretch = v;
    SetChanged(true);
}
void TMText::SetShear(double v)
{
    FShear = v;
    SetChanged(true);
}

// Gathers what the canvas needs beyond the plain text, replacing a stretch that is zero, negative
// or not finite by 1. Columns are passed on only if complete; otherwise the layout keeps its own
// defaults for them.
TMTextLayout TMText::Layout() const
{
    TMTextLayout l;
    l.ExactSpacing = FLineSpacingStyle == 2;
    l.Stretch = FStretch > 0 && std::isfinite(FStretch) ? FStretch : 1;
    if ((FColumnType == 1 || FColumnType == 2) && FWidth > 0 && !FColumnHeights.empty() &&
        FColumnHeights.front() > 0) {
        // a static text has its number of columns; a dynamic one takes as many as its rows need
        l.ColumnCount = FColumnType == 1 ? std::max(FColumnCount, 1) : 0;
        // Each column is as wide as the reference width. Type 1 with a count of 3, a width of 500
        // and a gutter of 50 asks for three columns of 500 with 50 between them; type 2 passes a
        // count of 0.
        l.ColumnWidth = FWidth;
        l.ColumnGutter = FColumnGutter;
        l.ColumnHeights = FColumnHeights;
    }
    return l;
}

// Finds where the first row's base line begins, starting from the insertion point and the
// attachment, 1 to 9 in rows of three from top left. With no rotation or shear, an insertion point
// at (0,0), width 1000, measured height 600 and text height 200, attachment 5 gives (-500,100),
// and attachment 1 gives (0,-200). Outside 1 to 9 the insertion point itself is returned.
// Mirroring is not applied here; DoDraw adds it.
TVec2 TMText::GetBeginPoint() const
{
    const double a = FRotation * M_PI / 180;
    const TVec2 d(std::cos(a), std::sin(a));
    TVec2 p = FInsertPoint;
    if (FAttachment < 1 || FAttachment > 9)
        return p;
    // without a reference width the text is one line per paragraph: its measured width places it
    const double w = FWidth > 0 ? FWidth : FActualWidth;
    switch (FAttachment % 3) {
    case 2: p = p + d * (-w / 2); break;  // 2, 5, 8: centre
    case 0: p = p + d * (-w); break;      // 3, 6, 9: right
    default: break;                       // 1, 4, 7: left
    }
    // the first base line lies a text height below the top of the measured box
    const double h = std::max(FActualHeight, FTextHeight);
    const double down = FAttachment <= 3 ? -FTextHeight : FAttachment <= 6 ? h / 2 - FTextHeight : h - FTextHeight;
    // a sheared text leans its rows from the insertion point
    return p + d.Perp() * down + d * (FShear * down);
}

// FLocation is the top left corner before mirroring; the corners go down the left side, along the
// bottom and up the right side. The box is built unrotated, with Y falling from 0 to
// -FActualHeight, and then turned.
TPoint2DArray TMText::BoxCorners() const
{
    // Shear moves a point sideways in proportion to its Y: with a height of 600 and a shear of 0.5
    // the bottom edge shifts by -300 while the top edge stays.
    const double lean = -FActualHeight * FShear;
    TPoint2DArray box{FLocation, FLocation + TVec2(lean, -FActualHeight).Roate(FRotation),
                      FLocation + TVec2(FActualWidth + lean, -FActualHeight).Roate(FRotation),
                      FLocation + TVec2(FActualWidth, 0).Roate(FRotation)};
    if (Mirrored())
        for (TVec2& p : box)
            p = MirroredPoint(p);
    return box;
}

// Reflects across the line through the insertion point along the text's direction. Without
// rotation and with the insertion point at Y 100, a point at Y 130 goes to 70. Applied twice it
// gives the point back, so InDot can use it to undo the mirroring.
TVec2 TMText::MirroredPoint(const TVec2& p) const
{
    const double a = FRotation * M_PI / 180;
    const TVec2 u = TVec2(std::cos(a), std::sin(a)).Perp();
    return p - u * (2 * cad::Dot(p - FInsertPoint, u));
}

void TMText::SetMirrored(bool v)
{
    SetStatusSet(4, v);
    SetChanged(true);
}

void TMText::Clear()
{
    TEntity::Clear();
    FText.clear();
    FFormattedText.clear();
    FTextStyleName.clear();
    FTextHeight = FWidth = FRotation = 0;
    FAttachment = 0;
    FActualHeight = FActualWidth = 0;
    FTextStyle = nullptr;
    FLineSpacingFactor = 1;
    FLineSpacingStyle = 1;
    FColumnType = FColumnCount = 0;
    FColumnGutter = 0;
    FColumnHeights.clear();
    FStretch = 1;
    FShear = 0;
}

// Formats are copied along with the text as fields, without SetText, so they cannot be dropped on
// the way. The style pointer is not among the copied fields; the style's name is.
void TMText::AssignFrom(TDataPacket* sou)
{
    TEntity::AssignFrom(sou);
    if (auto* s = dynamic_cast<TMText*>(sou)) {
        FText = s->FText;
        FTextHeight = s->FTextHeight;
        FWidth = s->FWidth;
        FRotation = s->FRotation;
        FTextStyleName = s->FTextStyleName;
        FAttachment = s->FAttachment;
        FActualHeight = s->FActualHeight;
        FActualWidth = s->FActualWidth;
        FLocation = s->FLocation;
        FInsertPoint = s->FInsertPoint;
        FFormattedText = s->FFormattedText;
        FLineSpacingFactor = s->FLineSpacingFactor;
        FLineSpacingStyle = s->FLineSpacingStyle;
        FColumnType = s->FColumnType;
        FColumnCount = s->FColumnCount;
        FColumnGutter = s->FColumnGutter;
        FColumnHeights = s->FColumnHeights;
        FStretch = s->FStretch;
        FShear = s->FShear;
    }
    SetChanged(true);
}

// Version of a multi-line text whose inline formats follow its fields; one
// without formats is written as before. Kinds made from it number their own
// versions (a note's are above this one) and store no formats.
constexpr int32_t MTextFormatsVersion = 1012;
// Version whose formats (written even when empty) are followed by the line
// spacing and the columns; a text with the default spacing and no columns is
// written as before.
constexpr int32_t MTextLayoutVersion = 1013;
// Version whose layout is followed by the stretch and the shear; a text drawn
// as laid out is written as before.
constexpr int32_t MTextMapVersion = 1014;

namespace {
// The binary form carries the formats: for this kind itself only.
bool StoresFormats(const TMText& m) { return m.ClassType() == TMText::StaticClass(); }
} // namespace

void TMText::SaveToStream(TStream& stream)
{
    const int32_t version = FVersion;
    // Each of the three flags includes the one before it, because the reader takes every section
    // up to its version. A text with only a shear of 0.2 is thus written as version 1014, with an
    // empty format string, the default spacing and no columns ahead of the stretch and shear.
    const bool mapped = StoresFormats(*this) && (FStretch != 1 || FShear != 0);
    const bool layout = mapped || (StoresFormats(*this) && (FLineSpacingFactor != 1 || FLineSpacingStyle != 1 ||
                                                            FColumnType != 0 || !FColumnHeights.empty()));
    const bool formats = layout || (!FFormattedText.isEmpty() && StoresFormats(*this));
    if (formats)
        FVersion = std::max(FVersion, mapped   ? MTextMapVersion
                                      : layout ? MTextLayoutVersion
                                               : MTextFormatsVersion);
    TEntity::SaveToStream(stream);
    FVersion = version;
    WriteStreamString(stream, FText);
    StreamWriteVec2(stream, FLocation);
    WriteStreamDouble(stream, FTextHeight);
    WriteStreamDouble(stream, FWidth);
    WriteStreamDouble(stream, FRotation);
    WriteStreamString(stream, FTextStyleName);
    WriteStreamInteger(stream, FAttachment);
    WriteStreamDouble(stream, FActualHeight);
    WriteStreamDouble(stream, FActualWidth);
    StreamWriteVec2(stream, FInsertPoint);
    if (formats)
        WriteStreamString(stream, FFormattedText);
    if (layout) {
        WriteStreamDouble(stream, FLineSpacingFactor);
        WriteStreamInteger(stream, FLineSpacingStyle);
        WriteStreamInteger(stream, FColumnType);
        WriteStreamInteger(stream, FColumnCount);
        WriteStreamDouble(stream, FColumnGutter);
        WriteStreamInteger(stream, int32_t(FColumnHeights.size()));
        for (double h : FColumnHeights)
            WriteStreamDouble(stream, h);
    }
    if (mapped) {
        WriteStreamDouble(stream, FStretch);
        WriteStreamDouble(stream, FShear);
    }
}

// Reads the common fields first, then as many optional sections as the version announces, in the
// order they are saved.
void TMText::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    ReadStreamString(stream, FText);
    StreamReadVec2(stream, FLocation);
    ReadStreamDouble(stream, FTextHeight);
    ReadStreamDouble(stream, FWidth);
    ReadStreamDouble(stream, FRotation);
    ReadStreamString(stream, FTextStyleName);
    ReadStreamInteger(stream, FAttachment);
    ReadStreamDouble(stream, FActualHeight);
    ReadStreamDouble(stream, FActualWidth);
    StreamReadVec2(stream, FInsertPoint);
    // Everything optional goes back to its default first: an older stream says nothing about these
    // fields, and a reused object would otherwise keep its previous ones.
    FFormattedText.clear();
    FLineSpacingFactor = 1;
    FLineSpacingStyle = 1;
    FColumnType = FColumnCount = 0;
    FColumnGutter = 0;
    FColumnHeights.clear();
    FStretch = 1;
    FShear = 0;
    if (LoadVersion() >= MTextFormatsVersion && StoresFormats(*this))
        ReadStreamString(stream, FFormattedText);
    if (LoadVersion() >= MTextLayoutVersion && StoresFormats(*this)) {
        ReadStreamDouble(stream, FLineSpacingFactor);
        ReadStreamInteger(stream, FLineSpacingStyle);
        ReadStreamInteger(stream, FColumnType);
        ReadStreamInteger(stream, FColumnCount);
        ReadStreamDouble(stream, FColumnGutter);
        // The count is checked before the list is sized, so a damaged number ends in an exception
        // and not in a huge allocation. The product is taken in 64 bits because a large count
        // times 8 would overflow 32. A count of 0 passes and leaves the list empty.
        int32_t n = 0;
        ReadStreamInteger(stream, n);
        // each height is eight bytes: a count the stream cannot hold is no list
        if (n < 0 || int64_t(n) * 8 > stream.Size() - stream.Position())
            throw Exception(QStringLiteral("column heights: bad count %1").arg(n));
        FColumnHeights.resize(size_t(n));
        for (double& h : FColumnHeights)
            ReadStreamDouble(stream, h);
    }
    if (LoadVersion() >= MTextMapVersion && StoresFormats(*this)) {
        ReadStreamDouble(stream, FStretch);
        ReadStreamDouble(stream, FShear);
    }
    SetChanged(true);
}

void TMText::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Text"), FText);
    XMLWriteVec2Node(XMLNode, QStringLiteral("Location"), FLocation);
    WriteXMLFloat(XMLNode, QStringLiteral("TextHeight"), FTextHeight);
    WriteXMLFloat(XMLNode, QStringLiteral("Width"), FWidth);
    // the key's spelling is the stored format's
    WriteXMLFloat(XMLNode, QStringLiteral("Ratotion"), FRotation);
    WriteXMLText(XMLNode, QStringLiteral("TextStyleName"), FTextStyleName);
    WriteXMLInteger(XMLNode, QStringLiteral("Attachment"), FAttachment);
    WriteXMLFloat(XMLNode, QStringLiteral("ActualHeight"), FActualHeight);
    WriteXMLFloat(XMLNode, QStringLiteral("ActualWidth"), FActualWidth);
    XMLWriteVec2Node(XMLNode, QStringLiteral("InsertPoint"), FInsertPoint);
    WriteXMLText(XMLNode, QStringLiteral("FormattedText"), FFormattedText);
    // Left out at the default of 1, which XMLDecode puts back when it reads 0. The shear needs no
    // such step, as its default is 0 itself.
    if (FLineSpacingFactor != 1)
        WriteXMLFloat(XMLNode, QStringLiteral("LineSpacingFactor"), FLineSpacingFactor);
    if (FLineSpacingStyle != 1)
        WriteXMLInteger(XMLNode, QStringLiteral("LineSpacingStyle"), FLineSpacingStyle);
    WriteXMLInteger(XMLNode, QStringLiteral("ColumnType"), FColumnType);
    WriteXMLInteger(XMLNode, QStringLiteral("ColumnCount"), FColumnCount);
    WriteXMLFloat(XMLNode, QStringLiteral("ColumnGutter"), FColumnGutter);
    // Heights share one comma-separated value; 17 significant digits are enough for a double to be
    // read back exactly.
    QStringList heights;
    for (double h : FColumnHeights)
        heights << QString::number(h, 'g', 17);
    WriteXMLText(XMLNode, QStringLiteral("ColumnHeights"), heights.join(QLatin1Char(',')));
    if (FStretch != 1)
        WriteXMLFloat(XMLNode, QStringLiteral("Stretch"), FStretch);
    WriteXMLFloat(XMLNode, QStringLiteral("Shear"), FShear);
}

void TMText::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    FText = ReadXMLText(XMLNode, QStringLiteral("Text"));
    XMLReadVec2Node(XMLNode, QStringLiteral("Location"), FLocation);
    FTextHeight = ReadXMLFloat(XMLNode, QStringLiteral("TextHeight"));
    FWidth = ReadXMLFloat(XMLNode, QStringLiteral("Width"));
    FRotation = ReadXMLFloat(XMLNode, QStringLiteral("Ratotion"));
    FTextStyleName = ReadXMLText(XMLNode, QStringLiteral("TextStyleName"));
    FAttachment = ReadXMLInteger(XMLNode, QStringLiteral("Attachment"));
    FActualHeight = ReadXMLFloat(XMLNode, QStringLiteral("ActualHeight"));
    FActualWidth = ReadXMLFloat(XMLNode, QStringLiteral("ActualWidth"));
    XMLReadVec2Node(XMLNode, QStringLiteral("InsertPoint"), FInsertPoint);
    FFormattedText = ReadXMLText(XMLNode, QStringLiteral("FormattedText"));
    // left out: the default spacing of 1, at least
    FLineSpacingFactor = ReadXMLFloat(XMLNode, QStringLiteral("LineSpacingFactor"));
    if (FLineSpacingFactor == 0)
        FLineSpacingFactor = 1;
    FLineSpacingStyle = ReadXMLInteger(XMLNode, QStringLiteral("LineSpacingStyle"));
    if (FLineSpacingStyle == 0)
        FLineSpacingStyle = 1;
    FColumnType = ReadXMLInteger(XMLNode, QStringLiteral("ColumnType"));
    FColumnCount = ReadXMLInteger(XMLNode, QStringLiteral("ColumnCount"));
    FColumnGutter = ReadXMLFloat(XMLNode, QStringLiteral("ColumnGutter"));
    // Skipping empty parts makes an empty value mean no heights, where a plain split would give
    // one height of 0. A part that is not a number becomes 0.
    FColumnHeights.clear();
    for (const QString& h : ReadXMLText(XMLNode, QStringLiteral("ColumnHeights")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        FColumnHeights.push_back(h.toDouble());
    // left out: a text drawn as laid out
    FStretch = ReadXMLFloat(XMLNode, QStringLiteral("Stretch"));
    if (FStretch == 0)
        FStretch = 1;
    FShear = ReadXMLFloat(XMLNode, QStringLiteral("Shear"));
    SetChanged(true);
}

void TMText::CheckRange(TARect& r)
{
    for (const TVec2& p : BoxCorners())
        r.ExpandTo(p);
}

// Carries the point back into the upright box instead of testing against the turned one: undo the
// mirroring, measure from FLocation, turn back, then remove the lean. With a shear of 0.5, the
// bottom left corner at (-300,-600) returns to X 0. The order is the reverse of BoxCorners and
// must stay so.
bool TMText::InDot(const TVec2& v, double eps)
{
    TVec2 q = ((Mirrored() ? MirroredPoint(v) : v) - FLocation).Roate(-FRotation);
    q.X -= q.Y * FShear;
    return q.X >= -eps && q.X <= FActualWidth + eps && q.Y >= -FActualHeight - eps && q.Y <= eps;
}

// Containment is asked first because DistToOutline would give a point inside its distance to the
// nearest edge.
double TMText::DistenTo(const TVec2& v)
{
    if (InDot(v, 0))
        return 0;
    return cad::DistToOutline(BoxCorners(), v);
}

// The caller's tolerance is ignored: positions and measured sizes may differ by 100 units and the
// rotation by 1 degree. Formats are not compared.
bool TMText::SameWith(TEntity* entity, double)
{
    auto* o = dynamic_cast<TMText*>(entity);
    return o && FText.compare(o->FText, Qt::CaseInsensitive) == 0 &&
           std::abs(FActualWidth - o->FActualWidth) <= 100 && std::abs(FActualHeight - o->FActualHeight) <= 100 &&
           std::abs(FRotation - o->FRotation) <= 1 && FLocation.Equal(o->FLocation, 100) &&
           FInsertPoint.Equal(o->FInsertPoint, 100);
}

void TMText::GetVertex(TPoint2DArray& points)
{
    points.push_back(FLocation);
    points.push_back(FInsertPoint);
}

void TMText::DoMove(const TVec2& v)
{
    FLocation = MovePoint(FLocation, v);
    FInsertPoint = MovePoint(FInsertPoint, v);
}

// The angle is added to FRotation, which is in degrees, and both points turn with it so that the
// box and the insertion point keep their relation.
void TMText::DoRotate(const TVec2& center, double angle)
{
    FLocation = RotatePoint(FLocation, center, angle);
    FInsertPoint = RotatePoint(FInsertPoint, center, angle);
    FRotation += angle;
}

void TMText::DoMirror(const TALine& l)
{
    FLocation = MirrorPoint(FLocation, l);
    FInsertPoint = MirrorPoint(FInsertPoint, l);
}

// Every length scales, the column gutter and heights included. Stretch, shear and line spacing
// factor are ratios and stay. A reference width of 0 stays 0 and goes on meaning that there is
// none.
void TMText::DoScale(double rate)
{
    FTextHeight *= rate;
    FWidth *= rate;
    FActualHeight *= rate;
    FActualWidth *= rate;
    FLocation = FLocation * rate;
    FInsertPoint = FInsertPoint * rate;
    FColumnGutter *= rate;
    for (double& h : FColumnHeights)
        h *= rate;
}

void TMText::DoTranslateOriginalTo(const TVec2& newOrig)
{
    FLocation = TranslatePoint(FLocation, newOrig);
    FInsertPoint = TranslatePoint(FInsertPoint, newOrig);
}

// Falls back to 1 without a style, or when the style's width is zero, negative or not finite, so
// characters never collapse to no width.
double TMText::WidthFactor() const
{
    const double w = FTextStyle ? FTextStyle->Width : 0;
    return w > 0 && std::isfinite(w) ? w : 1;
}

// Settles the start point, wrap width, row spacing and alignment once, then passes them to exactly
// one of four canvas calls.
void TMText::DoDraw(ILogicalCanvas& canvas)
{
    const double a = FRotation * M_PI / 180;
    const TVec2 d(std::cos(a), std::sin(a));
    TVec2 p = GetBeginPoint();
    // Paragraphs wrap at the reference width; without one each stays one line
    // (a dimension's measurement). Rows lie 5/3 of the text height apart, as
    // in CAD, times the text's spacing factor.
    const double lineWidth = FWidth > 0 ? FWidth : std::numeric_limits<double>::max();
    const double spacing = FTextHeight * MTextLineSpacing * (FLineSpacingFactor > 0 ? FLineSpacingFactor : 1);
    // Each row is aligned in the box as the attachment says: 2, 5, 8 centred,
    // 3, 6, 9 to the right. A box without a reference width is as wide as its
    // widest row as drawn, so the rows are aligned on the insertion point.
    const int align = FAttachment >= 1 && FAttachment <= 9 ? (FAttachment - 1) % 3 + 1 : 1;
    // Takes back the sideways shift GetBeginPoint made from the measured width: with FActualWidth
    // 800 and centred rows it went 400 back, and 800 * 1 / 2 = 400 is added here.
    if (FWidth <= 0 && align > 1)
        p = p + d * (FActualWidth * (align - 1) / 2);
    const TMTextLayout layout = Layout();
    // Character width is the text height times the style's factor and the stretch: 200 * 0.8 * 1.5
    // = 240.
    const double width = FTextHeight * WidthFactor() * (FStretch > 0 && std::isfinite(FStretch) ? FStretch : 1);
    // Exact spacing and columns need the formatted call even for plain text, since DrawMText
    // receives no layout. The plain text is then escaped to stand in for the formatted string.
    const bool formats = !FFormattedText.isEmpty() || layout.ExactSpacing || layout.HasColumns();
    const QString formatted = !formats                   ? QString()
                              : FFormattedText.isEmpty() ? MTextEscapePlain(FText)
                                                         : FFormattedText;
    if (Mirrored())
        p = MirroredPoint(p);
    // Checked before mirroring because this call takes the mirrored flag as well. A shear that is
    // not finite is ignored and the text is drawn by one of the calls below.
    if (FShear != 0 && std::isfinite(FShear)) {
        canvas.DrawShearedMText(DrawID(), p.X, p.Y, d.X, d.Y, FText, formatted, FTextStyle, FTextHeight, width,
                                Color(), lineWidth, spacing, align, &layout, FShear, Mirrored());
        return;
    }
    // Handles formatted and plain texts alike; for a plain one the formatted string is empty.
    if (Mirrored()) {
        canvas.DrawMirroredMText(DrawID(), p.X, p.Y, d.X, d.Y, FText, formatted, FTextStyle, FTextHeight, width,
                                 Color(), lineWidth, spacing, align, &layout);
        return;
    }
    if (formats) {
        canvas.DrawFormattedMText(DrawID(), p.X, p.Y, d.X, d.Y, FText, formatted, FTextStyle, FTextHeight, width,
                                  Color(), lineWidth, spacing, align, &layout);
        return;
    }
    canvas.DrawMText(DrawID(), p.X, p.Y, d.X, d.Y, FText, FTextStyle, FTextHeight, width, Color(), lineWidth,
                     spacing, align);
}
