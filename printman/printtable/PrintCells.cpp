/*
 * Measures and splits print texts, and holds the columns and bordered cells of a print table with
 * their streaming and drawing. The width functions share one character measure, so a line cut to a
 * limit and a width computed for a column agree. Cells keep two rectangles: the f-prefixed one is
 * the stored layout, while Draw works from left, top, width and height.
 */
#include "PrintCells.h"

#include "StreamUtils.h"

#include <cstdlib>

using namespace pcell;

// ---------------------------------------------------------------- pens and widths

int TablePenPixels(IPrintDevice* dev) { return RoundEven(0.15 / 25.41 * dev->GetPixelsPerInch() + 0.5); }

void SetPenPixels(IPrintDevice* dev, int px)
{
    dev->SetPenColor(clBlack);
    dev->SetPenStyle(psSolid);
    // At least one pixel, so that a line never vanishes on a coarse device.
    dev->GetCanvas()->Pen().Width = std::max(px, 1);
}

bool IsMergeMark(const QString& s) { return s.startsWith(QLatin1Char('@')); }

// Only the second character counts, in either case, and the leading "@" is not checked, so test
// with IsMergeMark first.
TFieldAlign MergeMarkAlign(const QString& s)
{
    if (s.size() > 1) {
        const QChar c = s.at(1).toUpper();
        if (c == QLatin1Char('L'))
            return ftLeft;
        if (c == QLatin1Char('R'))
            return ftRight;
    }
    return ftMid;
}

static int CharDisplayWidth(QChar c) { return c.unicode() < 129 ? 2 : 4; }

int TextDisplayWidth(const QString& s)
{
    int w = 0;
    for (const QChar c : s)
        w += CharDisplayWidth(c);
    return w;
}

// Shortens s in place and returns the part taken off. With limit 5, "abc" yields "ab" (4 units, a
// third letter would make 6) and leaves "c".
QString CutToDisplayWidth(QString& s, int limit)
{
    int w = 0;
    qsizetype i = 0;
    for (; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // Breaks are tested before the width, so a line that fills the limit exactly and is
        // followed by "$" does not produce an extra empty line. The break character itself ends up
        // in neither part.
        if (c == QLatin1Char('$') || c == QLatin1Char('\n')) {
            QString part = s.left(i);
            s.remove(0, i + 1);
            while (part.endsWith(QLatin1Char(' ')))
                part.chop(1);
            return part;
        }
        w += CharDisplayWidth(c);
        // A character wider than the limit still makes a line of its own.
        if (w > limit && i > 0)
            break;
    }
    QString part = s.left(i == 0 && !s.isEmpty() ? 1 : i);
    // The removal must come before the trimming: it uses the untrimmed length, so spaces at the
    // cut don't reappear at the start of the next line.
    s.remove(0, part.size());
    while (part.endsWith(QLatin1Char(' ')))
        part.chop(1);
    return part;
}

void SplitToDisplayWidth(QString s, QStringList& list, int limit)
{
    // Without a usable limit the text stays one entry, break characters included. Otherwise an
    // empty text adds no entry at all.
    if (limit <= 0) {
        list.append(s);
        return;
    }
    while (!s.isEmpty())
        list.append(CutToDisplayWidth(s, limit));
}

int MaxDisplayWidth(const QString& s)
{
    int best = 0;
    QString line;
    for (const QChar c : s) {
        if (c == QLatin1Char('$') || c == QLatin1Char('\n')) {
            best = std::max(best, TextDisplayWidth(line));
            line.clear();
        } else {
            line += c;
        }
    }
    // The last line has no break after it, so it is measured here: "ab$abcd" compares 4 with 8 and
    // returns 8.
    return std::max(best, TextDisplayWidth(line));
}

// ---------------------------------------------------------------- TDataField

TDataField* TDataField::CreateField(const QString& name, int width, TFieldAlign align)
{
    // The caller receives a heap object. The width goes to Width, not to the streamed FWidth.
    auto* f = new TDataField;
    f->Name = name;
    f->Width = width;
    f->Align = align;
    return f;
}

void TDataField::AssignFrom(const TDataField* sou)
{
    // These are the same members the stream holds; Width, Left, FCol, Exp, pardef and Merged keep
    // the target's values.
    Name = sou->Name;
    FLeft = sou->FLeft;
    FWidth = sou->FWidth;
    FNum = sou->FNum;
    Align = sou->Align;
    Visible = sou->Visible;
}

void TDataField::SaveToStream(TStream& s) const
{
    // The marker lets LoadFromStream recognise that a visibility flag follows.
    WriteStreamInteger(s, Marker);
    WriteStreamBoolean(s, Visible);
    WriteStreamString(s, Name);
    WriteStreamInteger(s, FLeft);
    WriteStreamInteger(s, FWidth);
    WriteStreamInteger(s, FNum);
    WriteStreamByte(s, uint8_t(Align));
}

void TDataField::LoadFromStream(TStream& s)
{
    // The position is remembered so that an integer that proves not to be the marker can be read
    // again as part of the name. In that case Visible keeps its current value.
    const int64_t start = s.Position();
    // Streams from before the marker start with the name.
    if (s.Size() - start < 4 || ReadStreamInteger(s) != Marker)
        s.SetPosition(start);
    else
        ReadStreamBoolean(s, Visible);
    ReadStreamString(s, Name);
    ReadStreamInteger(s, FLeft);
    ReadStreamInteger(s, FWidth);
    ReadStreamInteger(s, FNum);
    const uint8_t a = ReadStreamByte(s);
    // A byte beyond the last alignment falls back to left instead of becoming an invalid enum
    // value.
    Align = a <= ftBottom ? TFieldAlign(a) : ftLeft;
}

// ---------------------------------------------------------------- TTableCell

TTableCell::TTableCell() = default;

// Sets the stored rectangle only; left, top, width and height stay 0 until they are set
// separately. The top border is single here, unlike the double one of a default cell.
TTableCell* TTableCell::CreateCell(int left, int top, int width, int height, const QString& s)
{
    auto* c = new TTableCell;
    c->fleft = left;
    c->ftop = top;
    c->fwidth = width;
    c->fheight = height;
    c->bdtTop = btSingle;
    c->SetCaption(s);
    c->BackColor = 0;
    return c;
}

void TTableCell::SetBound(TBoundType btop, TBoundType bbot, TBoundType bleft, TBoundType bright)
{
    if (btop != btNoChange)
        bdtTop = btop;
    if (bbot != btNoChange)
        bdtBottom = bbot;
    if (bleft != btNoChange)
        bdtLeft = bleft;
    if (bright != btNoChange)
        bdtRight = bright;
}

void TTableCell::SetBoundS(const QString& bound)
{
    // Padding guarantees four characters to index. Missing letters become spaces, which change
    // nothing: "DN" sets a double top and no bottom and leaves both sides alone.
    const QString b = bound.toUpper().leftJustified(4, QLatin1Char(' '));
    auto kind = [](QChar c) {
        if (c == QLatin1Char('D'))
            return btDouble;
        if (c == QLatin1Char('N'))
            return btNone;
        if (c == QLatin1Char('S'))
            return btSingle;
        return btNoChange;
    };
    SetBound(kind(b.at(0)), kind(b.at(1)), kind(b.at(2)), kind(b.at(3)));
}

void TTableCell::AssignFrom(const TTableCell* sou)
{
    fleft = sou->fleft;
    ftop = sou->ftop;
    fwidth = sou->fwidth;
    fheight = sou->fheight;
    bdtLeft = sou->bdtLeft;
    bdtRight = sou->bdtRight;
    bdtTop = sou->bdtTop;
    bdtBottom = sou->bdtBottom;
    ftext = sou->ftext;
    Align = sou->Align;
    FontSize = sou->FontSize;
    FontName = sou->FontName;
    FHide = sou->FHide;
    Visible = sou->Visible;
}

// The order matters: in design mode DrawFrame fills the whole rectangle, so borders and text have
// to follow it. Note that the vertical offset comes first here but second in DrawFrame.
void TTableCell::Draw(IPrintDevice* dev, int yoft, int xoft, bool Design)
{
    if (!Visible)
        return;
    DrawFrame(dev, false, xoft, yoft, Design);
    const int l = xoft + left, t = yoft + top, r = l + width, b = t + height;
    // The 0.15 mm pen comes to 1 pixel at 96 dpi (0.57 + 0.5, rounded) and 4 pixels at 600 dpi
    // (3.54 + 0.5).
    SetPenPixels(dev, TablePenPixels(dev));
    auto line = [dev](int x1, int y1, int x2, int y2) {
        dev->MoveTo(x1, y1);
        dev->LineTo(x2, y2);
    };
    auto drawn = [](TBoundType k) { return k == btDouble || k == btSingle; };
    if (drawn(bdtTop))
        line(l, t, r, t);
    if (drawn(bdtBottom))
        line(l, b, r, b);
    if (drawn(bdtLeft))
        line(l, t, l, b);
    if (drawn(bdtRight))
        line(r, t, r, b);
    TFont* font = dev->GetFont();
    const int oldHeight = font->Height();
    const QString oldName = font->Name();
    // FontSize counts quarters of the device font's height, so 4 leaves it unchanged and 6 turns
    // 20 into 30. Multiplying first matters, as 6 / 4 alone would truncate to 1.
    font->SetHeight(oldHeight * FontSize / 4);
    if (!FontName.isEmpty())
        font->SetName(FontName);
    dev->TextRect(text, Types::TRect{l, t, r - 1, b - 1}, Align, ftCenter, true, false);
    // The font belongs to the device and is shared with whatever is drawn next, so height and name
    // are put back.
    font->SetHeight(oldHeight);
    font->SetName(oldName);
}

void TTableCell::DrawFrame(IPrintDevice* dev, bool, int xof, int yof, bool Design)
{
    if (!Design)
        return;
    TCanvas* c = dev->GetCanvas();
    const Types::TRect r{left + xof, top + yof, left + xof + width, top + yof + height};
    // Curing takes precedence over selection: such a cell keeps its background and is marked by a
    // black frame inset by 2 pixels.
    c->Brush().Color = Selected && !Curing ? clBlue : BackColor;
    c->FillRect(r);
    // Frames are drawn in the brush's colour.
    if (Curing) {
        c->Brush().Color = clBlack;
        c->FrameRect(Types::TRect{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2});
    } else {
        c->Brush().Color = clGray;
        c->FrameRect(r);
    }
    c->Brush().Color = clWhite;
}

void TTableCell::SaveToStream(TStream& s) const
{
    WriteStreamString(s, ftext);
    for (int32_t v : {fleft, ftop, fwidth, fheight})
        WriteStreamInteger(s, v);
    // Borders are stored left, right, top, bottom, which differs from the argument order of
    // SetBound; the loader relies on this order.
    for (TBoundType b : {bdtLeft, bdtRight, bdtTop, bdtBottom})
        WriteStreamByte(s, uint8_t(b));
    WriteStreamByte(s, uint8_t(Align));
    WriteStreamInteger(s, FontSize);
    WriteStreamString(s, FontName);
    WriteStreamBoolean(s, Visible);
}

void TTableCell::LoadFromStream(TStream& s)
{
    ReadStreamString(s, ftext);
    for (int32_t* v : {&fleft, &ftop, &fwidth, &fheight})
        ReadStreamInteger(s, *v);
    for (TBoundType* b : {&bdtLeft, &bdtRight, &bdtTop, &bdtBottom}) {
        const uint8_t v = ReadStreamByte(s);
        *b = v <= btNoChange ? TBoundType(v) : btNone;
    }
    const uint8_t a = ReadStreamByte(s);
    Align = a <= ftBottom ? TFieldAlign(a) : ftMid;
    ReadStreamInteger(s, FontSize);
    ReadStreamString(s, FontName);
    ReadStreamBoolean(s, Visible);
    // The hidden flag and the shown text are not in the stream, so they are derived from the
    // members just read.
    FHide = !Visible;
    text = ftext;
}
