/*
 * Lays out blocks of bordered cells from short definition texts and stores them as segments.
 * AddDef places each segment with a cursor that remembers the last position and the start of the
 * current row, and grows the overall extents. FormCells later parses every stored text again and
 * turns it into table cells, using those extents to find the outer edge. Both go through Parse,
 * which leaves its result in the shared FFields, so each call replaces the cells of the one
 * before.
 */
#include "PageDef.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

using namespace pcell;

KV_CLASS_IMPL(TPageDefRec, TDataPacket) {}
KV_CLASS_IMPL(TPageDef, TDataPacket) {}

// ---------------------------------------------------------------- TPageDefRec

void TPageDefRec::SaveToStream(TStream& s)
{
    // The stream carries no member names, so this order, base data first, has to match
    // LoadFromStream exactly.
    TDataPacket::SaveToStream(s);
    for (int32_t v : {FTop, FLeft, FHi, FWid})
        WriteStreamInteger(s, v);
    WriteStreamString(s, FDefs);
}

void TPageDefRec::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    for (int32_t* v : {&FTop, &FLeft, &FHi, &FWid})
        ReadStreamInteger(s, *v);
    ReadStreamString(s, FDefs);
}

void TPageDefRec::AssignFrom(TDataPacket* sou)
{
    // A packet of another class leaves the segment's own members alone and only passes through the
    // base assignment.
    if (auto* r = dynamic_cast<TPageDefRec*>(sou)) {
        FTop = r->FTop;
        FLeft = r->FLeft;
        FHi = r->FHi;
        FWid = r->FWid;
        FDefs = r->FDefs;
    }
    TDataPacket::AssignFrom(sou);
}

void TPageDefRec::Clear()
{
    TDataPacket::Clear();
    FTop = FLeft = FHi = FWid = 0;
    FDefs.clear();
}

void TPageDefRec::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLInteger(node, QStringLiteral("Top"), FTop);
    WriteXMLInteger(node, QStringLiteral("Left"), FLeft);
    WriteXMLInteger(node, QStringLiteral("Hi"), FHi);
    WriteXMLInteger(node, QStringLiteral("Wid"), FWid);
    WriteXMLText(node, QStringLiteral("Defs"), FDefs);
}

void TPageDefRec::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FTop = ReadXMLInteger(node, QStringLiteral("Top"));
    FLeft = ReadXMLInteger(node, QStringLiteral("Left"));
    FHi = ReadXMLInteger(node, QStringLiteral("Hi"));
    FWid = ReadXMLInteger(node, QStringLiteral("Wid"));
    FDefs = ReadXMLText(node, QStringLiteral("Defs"));
}

// ---------------------------------------------------------------- TPageDef

TPageDef::TPageDef() = default;
TPageDef::~TPageDef() = default;

// Cells are split at "|", and the part after "@" is read as width, then an optional L, M or R,
// then the border kind. "A@20M|B@10RE" gives A at left 0, width 20, centred, with no kind, and B
// at left 20, width 10, right-aligned, with kind "E"; the result is 30.
int TPageDef::Parse(const QString& defs)
{
    const QStringList cells = defs.split(QLatin1Char('|'));
    int left = 0;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // Entries are reused by position, not reset, so a cell with an empty format inherits
        // width, alignment and kind from the previous parse. A newly added entry starts with width
        // 20, aligned left.
        if (qsizetype(FFields.size()) <= i)
            FFields.emplace_back();
        TPageDefCell& f = FFields[size_t(i)];
        const QString& cell = cells.at(i);
        const qsizetype at = cell.indexOf(QLatin1Char('@'));
        f.Caption = at < 0 ? cell : cell.left(at);
        const QString format = at < 0 ? QString() : cell.mid(at + 1).trimmed();
        if (!format.isEmpty()) {
            qsizetype k = 0;
            // The width ends at the first ASCII letter. Other letters are passed over, so they
            // land in the number, fail the conversion and make the width 0.
            while (k < format.size() && !(format.at(k).isLetter() && format.at(k).unicode() < 128))
                ++k;
            bool ok = false;
            f.Width = format.left(k).toInt(&ok);
            if (!ok)
                f.Width = 0;
            // With a width alone, the kind is reset but the alignment of the previous parse stays.
            if (k == format.size()) {
                f.Kind.clear();
            } else {
                const QChar a = format.at(k).toUpper();
                if (a == QLatin1Char('L') || a == QLatin1Char('M') || a == QLatin1Char('R')) {
                    f.Align = a == QLatin1Char('L') ? ftLeft : a == QLatin1Char('M') ? ftMid : ftRight;
                    ++k;
                } else {
                    // The letter is not consumed here, because it already belongs to the kind:
                    // "20DNSS" means left-aligned with the four borders "DNSS".
                    f.Align = ftLeft;
                }
                f.Kind = format.mid(k).toUpper();
            }
        }
        f.Left = left;
        left += f.Width;
    }
    // Surplus entries of a longer earlier text are dropped, so they can't be inherited from later
    // on.
    FFields.resize(size_t(cells.size()));
    return left;
}

// Negative positions refer to the cursor: -1 continues at the right or bottom edge of the last
// segment, -2 repeats its left or top. A Top of 0 means the top of the current row. After a
// segment of width 50 and height 20 at the origin, AddDef(-1, 0, 10, ...) lands at left 50, top 0,
// and a following AddDef(-2, -1, 10, ...) at left 50, top 10.
int TPageDef::AddDef(int Left, int Top, int Hi, const QString& Defs, int)
{
    auto* rec = new TPageDefRec;
    rec->FDefs = Defs;
    FDefs.Add(rec);
    int left = Left == -1 ? FCurLeft : Left == -2 ? FLastLeft : Left;
    int top = Top == -1 ? FCurTop : Top == -2 ? FLastTop : Top == 0 ? FLineTop : Top;
    // A segment at the left edge starts a new row whatever Top says: it goes to the bottom of the
    // last segment, and that becomes the row top for later calls with Top 0.
    if (left == 0) {
        rec->SetStatusSet(0, true);
        top = FCurTop;
        FLineTop = FCurTop;
    }
    const int width = Parse(Defs);
    rec->FLeft = left;
    rec->FTop = top;
    rec->FWid = width;
    rec->FHi = Hi;
    FLastLeft = left;
    FCurLeft = left + width;
    FLastTop = top;
    FCurTop = top + Hi;
    FMaxWidth = std::max(FMaxWidth, FCurLeft);
    FMaxHeight = std::max(FMaxHeight, FCurTop);
    return FCurLeft;
}

int TPageDef::FormCells(int Top, std::vector<std::unique_ptr<TTableCell>>& Cells, bool ClearCells)
{
    if (ClearCells)
        Cells.clear();
    for (int i = 0; i < FDefs.Count(); ++i) {
        const TPageDefRec* seg = Def(i);
        Parse(seg->FDefs);
        for (const TPageDefCell& f : FFields) {
            auto cell = std::make_unique<TTableCell>();
            cell->fleft = seg->FLeft + f.Left;
            cell->ftop = Top + seg->FTop;
            cell->fwidth = f.Width;
            cell->fheight = seg->FHi;
            cell->Align = f.Align;
            cell->SetCaption(f.Caption);
            bool grid = false;
            // Kind "E" has no borders, "F" forces a double top line, and four letters set the
            // sides one by one. Anything else gets a double top only in the block's first row. The
            // bottom stays open outside the four-letter form, so the line between rows comes from
            // the top of the cell below.
            if (f.Kind == QLatin1String("E")) {
                cell->SetBound(btNone, btNone, btNone, btNone);
            } else if (f.Kind == QLatin1String("F")) {
                cell->SetBound(btDouble, btNone, btSingle, btNone);
                grid = true;
            } else if (f.Kind.size() == 4) {
                cell->SetBoundS(f.Kind);
            } else {
                cell->SetBound(seg->FTop == 0 ? btDouble : btSingle, btNone, btSingle, btNone);
                grid = true;
            }
            // Cells with standard borders get a double line where they touch the block's outer
            // edge; explicit and borderless kinds are left as they were asked for.
            if (grid) {
                if (cell->fleft == 0)
                    cell->bdtLeft = btDouble;
                if (cell->fleft + cell->fwidth >= FMaxWidth)
                    cell->bdtRight = btDouble;
            }
            Cells.push_back(std::move(cell));
        }
    }
    return Top + FMaxHeight;
}

int TPageDef::LogStrHeight(const QString& s, int wid)
{
    // Only one separator applies to the whole text, in the order CR LF, "$", line feed. A text
    // with a CR LF therefore keeps its "$" as an ordinary character.
    const QString sep = s.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n")
                        : s.contains(QLatin1Char('$')) ? QStringLiteral("$")
                                                       : QStringLiteral("\n");
    // Two units of the width are kept free. At wid 10 the limit is 8, so ten ASCII letters take
    // two lines, while four wide characters just fill one.
    const int limit = wid - 2;
    int lines = 0;
    for (const QString& para : s.split(sep)) {
        QString rest = para;
        // The body runs before the test so that an empty paragraph still counts as a line.
        do {
            int w = 0;
            qsizetype k = 0;
            while (k < rest.size()) {
                const int cw = rest.at(k).unicode() < 128 ? 1 : 2;
                if (w + cw > limit)
                    break;
                w += cw;
                ++k;
            }
            // Not even one character fits: the rest is one line.
            rest = k == 0 ? QString() : rest.mid(k);
            ++lines;
        } while (!rest.isEmpty());
    }
    return std::max(lines, 1);
}

void TPageDef::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    WriteStreamObjList(s, &FDefs);
}

void TPageDef::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    ReadStreamObjList(s, &FDefs, TPageDefRec::StaticClass());
}

void TPageDef::AssignFrom(TDataPacket* sou)
{
    // Assigning to itself skips the list copy, where source and target would be the same list.
    if (auto* d = dynamic_cast<TPageDef*>(sou); d && d != this)
        AssignObjList(&FDefs, &d->FDefs, TPageDefRec::StaticClass());
    TDataPacket::AssignFrom(sou);
}

void TPageDef::Clear()
{
    TDataPacket::Clear();
    FDefs.Clear();
    // The cursor goes back to the origin together with the list, so the next AddDef starts a fresh
    // block. FLineHeight keeps its value.
    FCurTop = FCurLeft = FLastTop = FLastLeft = FLineTop = 0;
    FMaxWidth = FMaxHeight = 0;
    FFields.clear();
}

void TPageDef::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLObjList(node, QStringLiteral("Defs"), &FDefs);
}

void TPageDef::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    ReadXMLObjList(node, QStringLiteral("Defs"), &FDefs, TPageDefRec::StaticClass());
}
