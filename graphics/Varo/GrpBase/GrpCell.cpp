/*
 * Stores, copies, measures and draws one drawing element whose shape is chosen by atype. The same
 * few numbers (two points, aval, rval, ival) mean different things for each kind, so Range, Center
 * and Show each switch on it and have to read them alike. Text kinds share ShownText, and arcs
 * share one end order. The stream and XML pairs mirror each other field by field, and ShowXor
 * draws through Show after temporarily replacing the cell's colour and width.
 */
#include "GrpCell.h"

#include "ColorDefs.h"
#include "DatapageEnv.h"
#include "Out.h"
#include "StreamUtils.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <numbers>

using APublic::TALine;
using APublic::TARect;

KV_CLASS_IMPL(TGrpCell, TDataPacket) {}

namespace {

// Records of this version and later carry the point list at their end; LoadFromStream checks it
// before reading one.
constexpr int32_t kPointsVersion = 210;
constexpr double kDeg = std::numbers::pi / 180.0;

// The general number format: up to 15 significant digits, no trailing zeros,
// C locale, exponent as "E-7".
QString GeneralFloat(double v)
{
    QString s = QString::number(v, 'g', 15);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e < 0)
        return s;
    const QString mant = s.left(e);
    // Converting the exponent to an integer drops the plus sign and leading zeros: "1e-07" becomes
    // "1E-7" and "1e+20" becomes "1E20".
    int exp = s.mid(e + 1).toInt();
    return mant + QStringLiteral("E") + QString::number(exp);
}

// Surrounding blanks are ignored and text that is not a number counts as 0, so one bad coordinate
// does not stop the loading of a point list.
double ReadNumber(const QString& s)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(s.trimmed(), &ok);
    return ok ? v : 0.0;
}

} // namespace

TGrpCell::TGrpCell()
{
    RaiseVersion(kPointsVersion);
}

// The order and width of these writes are the record format. LoadFromStream reads them back in the
// same sequence, so a field added or moved here must change there too, guarded by the version.
void TGrpCell::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamInteger(stream, FGrpID);
    WriteStreamInteger(stream, FBlockNum);
    WriteStreamString(stream, FName);
    WriteStreamByte(stream, atype);
    for (double v : {ax, ay, ax1, ay1, aval, rval})
        WriteStreamDouble(stream, v);
    WriteStreamInteger(stream, ival);
    WriteStreamDouble(stream, FWidth);
    WriteStreamInteger(stream, FStyle);
    WriteStreamInteger(stream, static_cast<int32_t>(FColor));
    WriteStreamString(stream, FFontName);
    WriteStreamDouble(stream, FFontSize);
    // Both texts share one string, split again at the first carriage return: "A" with default "B"
    // is stored as "A\rB".
    WriteStreamString(stream, FText + QLatin1Char('\r') + FDefaultText);
    WriteStreamByte(stream, static_cast<uint8_t>(FStatus));
    const uint8_t reserved[3] = {0, 0, 0};
    stream.WriteBuffer(reserved, 3);
    WriteStreamInteger(stream, static_cast<int32_t>(FPoints.size()));
    for (const TAPoint& p : FPoints) {
        WriteStreamDouble(stream, p.X);
        WriteStreamDouble(stream, p.Y);
    }
}

// Has two layouts. The legacy one holds just the kind, six numbers and ival, without the packet
// header, and leaves all other fields alone. The full one reads straight into the fields, so a
// failure partway leaves those already read changed.
void TGrpCell::LoadFromStream(TStream& stream)
{
    if (DatapageConfig().LegacyStreamLayout) {
        // Read into locals first: a short record leaves the cell as it was.
        uint8_t t = ReadStreamByte(stream);
        double v[6];
        for (double& d : v)
            d = ReadStreamDouble(stream);
        const int32_t iv = ReadStreamInteger(stream);
        atype = t;
        ax = v[0], ay = v[1], ax1 = v[2], ay1 = v[3], aval = v[4], rval = v[5];
        ival = iv;
        return;
    }
    TDataPacket::LoadFromStream(stream);
    FGrpID = ReadStreamInteger(stream);
    FBlockNum = ReadStreamInteger(stream);
    FName = ReadStreamString(stream);
    atype = ReadStreamByte(stream);
    for (double* d : {&ax, &ay, &ax1, &ay1, &aval, &rval})
        *d = ReadStreamDouble(stream);
    ival = ReadStreamInteger(stream);
    FWidth = ReadStreamDouble(stream);
    FStyle = ReadStreamInteger(stream);
    FColor = static_cast<TColor>(ReadStreamInteger(stream));
    FFontName = ReadStreamString(stream);
    FFontSize = ReadStreamDouble(stream);
    const QString both = ReadStreamString(stream);
    const qsizetype cr = both.indexOf(QLatin1Char('\r'));
    if (cr >= 0) {
        FText = both.left(cr);
        FDefaultText = both.mid(cr + 1);
    } else {
        FText = both;
        FDefaultText.clear();
    }
    FStatus = static_cast<TGrpStatus>(ReadStreamByte(stream));
    uint8_t reserved[3];
    stream.ReadBuffer(reserved, 3);
    if (FLoadVersion >= kPointsVersion) {
        // Stored cells are outside input: the count must fit in what remains.
        const int32_t n = ReadStreamCount(stream, 16);
        TAPointArray pts(static_cast<size_t>(n));
        for (TAPoint& p : pts) {
            p.X = ReadStreamDouble(stream);
            p.Y = ReadStreamDouble(stream);
        }
        // The list is replaced after every point has been read, so a read that throws partway
        // leaves the old points in place.
        FPoints = std::move(pts);
    }
}

// A source that is not a TGrpCell contributes just its packet part. The points need their own copy
// at the end because neither AssignAttrib nor AssignPosition includes them.
void TGrpCell::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    auto* s = dynamic_cast<TGrpCell*>(sou);
    if (!s || s == this)
        return;
    FGrpID = s->FGrpID;
    SetStatus(s->FStatus);
    AssignAttrib(s);
    AssignPosition(s);
    FPoints = s->FPoints;
}

void TGrpCell::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("GrpID"), FGrpID);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("BlockNum"), FBlockNum);
    WriteXMLAttr(XMLNode, QStringLiteral("Name"), FName);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("atype"), atype);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("ax"), ax);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("ay"), ay);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("ax1"), ax1);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("ay1"), ay1);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("aval"), aval);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("rval"), rval);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("ival"), ival);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Width"), FWidth);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Style"), FStyle);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Color"), static_cast<int32_t>(FColor));
    WriteXMLAttr(XMLNode, QStringLiteral("FontName"), FFontName);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("FontSize"), FFontSize);
    WriteXMLText(XMLNode, QStringLiteral("Text"), FText);
    WriteXMLText(XMLNode, QStringLiteral("DefaultText"), FDefaultText);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("GrpStatus"), static_cast<int32_t>(FStatus));
    // The element is left out when there are no points. Two points give "(1,2),(3.5,4)", with the
    // comma after the last one cut off.
    if (!FPoints.empty()) {
        QString s;
        for (const TAPoint& p : FPoints)
            s += QLatin1Char('(') + GeneralFloat(p.X) + QLatin1Char(',') + GeneralFloat(p.Y) + QStringLiteral("),");
        s.chop(1);
        WriteXMLText(XMLNode, QStringLiteral("Points"), s);
    }
}

// Reads the same attribute names XMLEnCode writes. Without a Points text it returns early and
// leaves FPoints as it was.
void TGrpCell::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FGrpID = ReadXMLAttrInteger(XMLNode, QStringLiteral("GrpID"));
    FBlockNum = ReadXMLAttrInteger(XMLNode, QStringLiteral("BlockNum"));
    FName = ReadXMLAttr(XMLNode, QStringLiteral("Name"));
    atype = static_cast<uint8_t>(ReadXMLAttrInteger(XMLNode, QStringLiteral("atype")));
    ax = ReadXMLAttrFloat(XMLNode, QStringLiteral("ax"));
    ay = ReadXMLAttrFloat(XMLNode, QStringLiteral("ay"));
    ax1 = ReadXMLAttrFloat(XMLNode, QStringLiteral("ax1"));
    ay1 = ReadXMLAttrFloat(XMLNode, QStringLiteral("ay1"));
    aval = ReadXMLAttrFloat(XMLNode, QStringLiteral("aval"));
    rval = ReadXMLAttrFloat(XMLNode, QStringLiteral("rval"));
    ival = ReadXMLAttrInteger(XMLNode, QStringLiteral("ival"));
    FWidth = ReadXMLAttrFloat(XMLNode, QStringLiteral("Width"));
    FStyle = ReadXMLAttrInteger(XMLNode, QStringLiteral("Style"));
    FColor = static_cast<TColor>(ReadXMLAttrInteger(XMLNode, QStringLiteral("Color")));
    FFontName = ReadXMLAttr(XMLNode, QStringLiteral("FontName"));
    FFontSize = ReadXMLAttrFloat(XMLNode, QStringLiteral("FontSize"));
    FText = ReadXMLText(XMLNode, QStringLiteral("Text"));
    FDefaultText = ReadXMLText(XMLNode, QStringLiteral("DefaultText"));
    FStatus = static_cast<TGrpStatus>(ReadXMLAttrInteger(XMLNode, QStringLiteral("GrpStatus")));
    const QString s = TakeXMLText(XMLNode, QStringLiteral("Points"));
    if (s.isEmpty())
        return;
    // The number of opening brackets fixes the number of points, so the loop below finds one
    // bracket per entry: "(1,2),(3.5,4)" has two, at positions 0 and 6.
    TAPointArray pts(static_cast<size_t>(s.count(QLatin1Char('('))));
    // Every "(" starts a point of its own, whatever came before it.
    qsizetype open = -1;
    for (TAPoint& p : pts) {
        open = s.indexOf(QLatin1Char('('), open + 1);
        const qsizetype comma = s.indexOf(QLatin1Char(','), open + 1);
        // A point without a comma keeps its initial value but still takes its place in the list,
        // so the points after it keep their index.
        if (comma < 0)
            continue;
        p.X = ReadNumber(s.mid(open + 1, comma - open - 1));
        const qsizetype close = s.indexOf(QLatin1Char(')'), comma + 1);
        if (close >= 0)
            p.Y = ReadNumber(s.mid(comma + 1, close - comma - 1));
    }
    FPoints = std::move(pts);
}

// Kind 13 shows its name while it has no text. Range and Show both go through here, so the
// measured box fits the string that is drawn.
QString TGrpCell::ShownText() const
{
    if (atype == 13 && FText.isEmpty())
        return FName;
    return FText;
}

// Gives the bounding box in drawing units. Kinds 1 and 2 are endless lines at position aval, so
// one axis is meaningful and the other is 0. Kind 20 without points leaves r untouched, so the
// caller should set it beforehand.
void TGrpCell::Range(TARect& r)
{
    switch (atype) {
    case 1:
        r = {aval, 0, aval, 0};
        break;
    case 2:
        r = {0, aval, 0, aval};
        break;
    case 4:
    case 5:
    case 7: {
        // The two ends alone miss the bulge: an arc of radius 5 about (0, 0) from (3, 4) to (-3,
        // 4) would get a box without height. The horizontal and vertical lines through the centre
        // add the extreme points where they cross the arc, here (0, 5).
        r = MakeARect(ax, ay, ax1, ay1);
        double cx, cy;
        if (Center(cx, cy)) {
            TAPoint p1, p2;
            const TALine lines[2] = {LineByDots(cx, cy, cx + 1, cy), LineByDots(cx, cy, cx, cy + 1)};
            for (const TALine& L : lines) {
                const int n = CrossDot(L, p1, p2);
                if (n >= 1)
                    ARectAddDot(r, p1.X, p1.Y);
                if (n >= 2)
                    ARectAddDot(r, p2.X, p2.Y);
            }
        }
        break;
    }
    case 12:
    case 13: {
        const double n = ShownText().size();
        // The width is an estimate of half the font size per character: four characters at size 10
        // reach from ax - 1 to ax + 20. Show frames the text with the same formula, so the two
        // must change together.
        r = {ax - 1, ay, ax + FFontSize * n * 0.5, ay + FFontSize};
        break;
    }
    case 14: {
        r = MakeARect(ax, ay, ax1, ay1);
        // The text stands on the line from the first point to the second, so its height is laid
        // off at a right angle: a base from (0, 0) to (10, 0) with size 2 adds (0, 2) and (10, 2).
        const double a = (LineAngle(ax, ay, ax1, ay1) + 90) * kDeg;
        const double dx = FFontSize * std::cos(a), dy = FFontSize * std::sin(a);
        ARectAddDot(r, ax + dx, ay + dy);
        ARectAddDot(r, ax1 + dx, ay1 + dy);
        break;
    }
    case 11:
    case 15: {
        const double d = DotSize();
        r = {ax - d, ay - d, ax + d, ay + d};
        break;
    }
    case 6:
        r = {ax - aval, ay - aval, ax + aval, ay + aval};
        break;
    case 20:
        if (!FPoints.empty()) {
            r = {FPoints[0].X, FPoints[0].Y, FPoints[0].X, FPoints[0].Y};
            for (size_t i = 1; i < FPoints.size(); ++i)
                ARectAddDot(r, FPoints[i].X, FPoints[i].Y);
        }
        break;
    default:
        r = MakeARect(ax, ay, ax1, ay1);
        break;
    }
}

// On False for a kind without a centre, x and y are not set, so check the result before using
// them.
bool TGrpCell::Center(double& x, double& y) const
{
    switch (atype) {
    case 3:
    case 8:
    case 14:
        x = (ax + ax1) / 2;
        y = (ay + ay1) / 2;
        return true;
    case 4:
    case 5:
        return ArcCenter(x, y, ax, ay, ax1, ay1, aval);
    case 7:
        // ArcCenter depends on the order of the ends; kind 7 runs clockwise, so they are swapped
        // to describe the same arc counterclockwise.
        return ArcCenter(x, y, ax1, ay1, ax, ay, aval);
    case 6:
    case 11:
    case 15:
        x = ax;
        y = ay;
        return true;
    default:
        return false;
    }
}

// Valid indices run from 0 to PointCount() - 1; any other raises EListError, as does every index
// on an empty list. SetPoints keeps the same rule and cannot extend the list.
TAPoint TGrpCell::GetPoints(int n) const
{
    if (n < 0 || n >= PointCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(n));
    return FPoints[static_cast<size_t>(n)];
}

void TGrpCell::SetPoints(int n, const TAPoint& p)
{
    if (n < 0 || n >= PointCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(n));
    FPoints[static_cast<size_t>(n)] = p;
}

// Copies the look and, through AssignMainAttrib, the texts, name and block number. Group id,
// status and geometry stay as they are.
void TGrpCell::AssignAttrib(TGrpCell* sou)
{
    FWidth = sou->FWidth;
    FStyle = sou->FStyle;
    FColor = sou->FColor;
    FFontName = sou->FFontName;
    FFontSize = sou->FFontSize;
    AssignMainAttrib(sou);
}

void TGrpCell::AssignMainAttrib(TGrpCell* sou)
{
    FBlockNum = sou->FBlockNum;
    FText = sou->FText;
    FDefaultText = sou->FDefaultText;
    FName = sou->FName;
}

// Copies the kind together with its numbers, since they mean nothing without it. The point list is
// not included; a caller that needs it copies FPoints as well, as AssignFrom does.
void TGrpCell::AssignPosition(TGrpCell* sou)
{
    atype = sou->atype;
    ax = sou->ax;
    ay = sou->ay;
    ax1 = sou->ax1;
    ay1 = sou->ay1;
    aval = sou->aval;
    rval = sou->rval;
    ival = sou->ival;
}

// Takes over geometry and line width but keeps this cell's own colour, style, texts and status.
void TGrpCell::Copy(TGrpCell* sou)
{
    AssignPosition(sou);
    FWidth = sou->FWidth;
}

// Deleted cells are painted in the background colour, which makes drawing them again wipe them
// out. In the cursor state the pen stays as the caller set it.
void TGrpCell::SetStatusPen(TPen& pen)
{
    switch (FStatus) {
    case gsNormal:
        pen.Color = FColor;
        break;
    case gsSelect:
        pen.Width = 0;
        pen.Color = FColor;
        pen.Style = psDot;
        break;
    case gsDelete:
        pen.Color = DefBackGroundColor();
        break;
    case gsCursor:
        break;
    }
}

// Switches between normal and selected; a deleted or cursor cell is left alone.
void TGrpCell::InvStatus()
{
    if (FStatus == gsNormal)
        SetStatus(gsSelect);
    else if (FStatus == gsSelect)
        SetStatus(gsNormal);
}

// With UseBGK the cell sets pen, brush and text colours from its own attributes and status;
// without it the caller's colours and pen are used, which allows drawing in a foreign colour. The
// pen is put back at the end, while brush colour and font settings stay on the canvas.
void TGrpCell::Show(TOut* Canvas, bool UseBGK)
{
    TCanvas* c = Canvas->Canvas();
    const TPen oldPen = c->Pen();
    // Restoring in a destructor also covers leaving through an exception.
    struct RestorePen {
        TCanvas* c;
        TPen p;
        ~RestorePen() { c->Pen() = p; }
    } restore{c, oldPen};

    if (UseBGK) {
        c->Pen().Width = Canvas->SysWidth(FWidth);
        c->Brush().Color = DefBackGroundColor();
        SetStatusPen(c->Pen());
    }
    const bool isXor = c->Pen().Mode == pmXor;
    auto setFontHeight = [&] {
        // A font size of 0 keeps the canvas's current height. Otherwise at least one device unit
        // is used, so that strongly reduced text does not round to height 0, which would select a
        // default size.
        if (FFontSize != 0)
            c->Font().SetHeight(-std::max(Canvas->SysWidth(FFontSize), 1));
    };
    auto withClearBrush = [&](auto draw) {
        const TBrushStyle old = c->Brush().Style;
        if (Canvas->Transparent())
            c->Brush().Style = bsClear;
        draw();
        c->Brush().Style = old;
    };

    switch (atype) {
    case 1:
        Canvas->VertLine(aval);
        break;
    case 2:
        Canvas->HorzLine(aval);
        break;
    case 3:
    case 10: {
        // The style number selects a line pattern; without a manager, or with fewer than two items
        // in the pattern, a plain line is drawn.
        const TLineType* lt = LineTypeManager ? LineTypeManager->GetLineItems(FStyle) : nullptr;
        if (lt && lt->Count() >= 2) {
            // A broken pen leaves gaps, so the pattern is first drawn solid in the background
            // colour and then again with the real pen over it.
            if (c->Pen().Style != psSolid) {
                const TColor oc = c->Pen().Color;
                const TPenStyle os = c->Pen().Style;
                c->Pen().Color = DefBackGroundColor();
                c->Pen().Style = psSolid;
                Canvas->DrawLine(*lt, ax, ay, ax1, ay1);
                c->Pen().Color = oc;
                c->Pen().Style = os;
            }
            Canvas->DrawLine(*lt, ax, ay, ax1, ay1);
        } else {
            Canvas->MoveTo(ax, ay);
            Canvas->LineTo(ax1, ay1);
        }
        break;
    }
    case 4:
        Canvas->Arc(ax, ay, ax1, ay1, aval);
        break;
    case 5:
        Canvas->ArcBig(ax, ay, ax1, ay1, aval);
        break;
    case 6:
        Canvas->Circle(ax, ay, aval);
        break;
    case 7:
        // The ends are swapped for the same reason as in Center: Arc is given them in
        // counterclockwise order.
        Canvas->Arc(ax1, ay1, ax, ay, aval);
        break;
    case 8:
        Canvas->Rectangle(ax, ay, ax1, ay1);
        break;
    case 11:
        if (UseBGK)
            c->Pen().Color = FStatus == gsSelect ? clGray : FColor;
        Canvas->FillCircle(ax, ay, DotSize());
        break;
    case 12:
    case 13: {
        if (!FFontName.isEmpty())
            c->Font().SetName(FFontName);
        setFontHeight();
        if (UseBGK)
            c->Font().SetColor(FStatus == gsSelect   ? DefSelectedColor()
                               : FStatus == gsDelete ? DefBackGroundColor()
                                                     : FColor);
        const QString s = ShownText();
        // Under an xor pen the text is replaced by its box, which can be traced with the pen
        // alone; kind 13 gets the box in normal drawing as well.
        if (!isXor)
            withClearBrush([&] { Canvas->OutText(ax, ay, s); });
        if (isXor || atype == 13)
            Canvas->Rectangle(ax - 1, ay, ax + FFontSize * s.size() / 2, ay + FFontSize);
        break;
    }
    case 14: {
        c->Font().SetName(FFontName.isEmpty() ? QStringLiteral("宋体") : FFontName);
        setFontHeight();
        if (UseBGK)
            c->Font().SetColor(FStatus == gsSelect ? DefSelectedColor() : FColor);
        // The xor outline walks the same four corners that Range measures and closes at the
        // starting point.
        if (isXor) {
            const double a = (LineAngle(ax, ay, ax1, ay1) + 90) * kDeg;
            const double dx = FFontSize * std::cos(a), dy = FFontSize * std::sin(a);
            Canvas->MoveTo(ax, ay);
            Canvas->LineTo(ax1, ay1);
            Canvas->LineTo(ax1 + dx, ay1 + dy);
            Canvas->LineTo(ax + dx, ay + dy);
            Canvas->LineTo(ax, ay);
        } else {
            withClearBrush([&] { Canvas->OutTextLine(ax, ay, ax1, ay1, FFontSize, FText); });
        }
        break;
    }
    case 15: {
        const double d = DotSize();
        Canvas->Rectangle(ax - d, ay - d, ax + d, ay + d);
        break;
    }
    case 16:
        Canvas->FillRect(ax, ay, ax1, ay1);
        break;
    default:
        break;
    }
}

// Draws the cell as a tracking figure. Drawing it a second time in the same place with the same
// settings removes it, since xor undoes itself.
void TGrpCell::ShowXor(TOut* Canvas, int wid)
{
    TCanvas* c = Canvas->Canvas();
    const TColor oldColor = FColor;
    const double oldWidth = FWidth;
    const TPenMode oldMode = c->Pen().Mode;
    const TPenStyle oldStyle = c->Pen().Style;
    // The cell's own fields are changed for the duration of the call, so they are restored here
    // together with the pen, even if drawing throws.
    struct Restore {
        TGrpCell* g;
        TCanvas* c;
        TColor color;
        double width;
        TPenMode mode;
        TPenStyle style;
        ~Restore()
        {
            g->FColor = color;
            g->FWidth = width;
            c->Pen().Mode = mode;
            c->Pen().Style = style;
        }
    } restore{this, c, oldColor, oldWidth, oldMode, oldStyle};
    c->Pen().Mode = pmXor;
    c->Pen().Style = psDash;
    // Show takes pen colour and width from the cell, so setting them on the pen would be
    // overwritten. The width goes through UserWidth because Show converts FWidth back with
    // SysWidth.
    FColor = DefTrackColor();
    FWidth = Canvas->UserWidth(wid);
    Show(Canvas, true);
}
