// The expanded report: hand-written streams of every version, stored pages
// that disagree with their grid, XML, the grid operations with their merge
// fix-ups, and row heights from estimated character widths.
#include "CodePage.h"
#include "PrnPage.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace advdrawgrid;

using namespace prnpage;

namespace {

// Checks that report pages are read, written, edited and measured exactly, by building a small
// input and comparing literal results. The stream tests put most of their bytes together by hand,
// so the expected layout does not depend on the code that saves it. The grid tests start from
// cells whose text names their original row and column, which shows where a cell has moved, and
// they print the merge fields as four numbers. The height tests set a base font size first,
// because character widths and the default line height follow from it. One test replaces the
// shared prompt service and installs a fresh one when it ends.
QString S(const char* t) { return QString::fromUtf8(t); }

// Little-endian bytes written by hand.
struct TBytes {
    // The bytes so far. Each method appends here and returns the object, so a chain of calls reads
    // in stream order.
    QByteArray B;
    TBytes& i32(int32_t v)
    {
        // Lowest byte first on any machine: 1000 (0x3E8) goes out as E8 03 00 00. The unsigned
        // cast makes the shift of a negative value bring in zeros.
        for (int k = 0; k < 4; ++k)
            B += char((uint32_t(v) >> (8 * k)) & 0xFF);
        return *this;
    }
    TBytes& u8(uint8_t v)
    {
        B += char(v);
        return *this;
    }
    TBytes& str(const QString& s)
    {
        // The length counts bytes after conversion, not characters, and leaves out the closing
        // zero: "a" becomes 01 00 61 00. An empty string is just its two length bytes, with no
        // closing zero.
        const QByteArray a = ToAnsi(s);
        B += char(a.size() & 0xFF);
        B += char((a.size() >> 8) & 0xFF);
        if (!a.isEmpty()) {
            B += a;
            B += char(0);
        }
        return *this;
    }
    // The packet record: version 1000, id 0, status, no GUID.
    TBytes& packet(int32_t status = 0)
    {
        i32(1000).i32(0).i32(status);
        B += char(0);
        B += char(0);
        return *this;
    }
    TBytes& ints(std::initializer_list<int32_t> v)
    {
        // The count always goes first, so an empty list still takes four bytes.
        i32(int32_t(v.size()));
        for (int32_t x : v)
            i32(x);
        return *this;
    }
    // A cell with its value; style: vertical centre, borders as given.
    TBytes& cell(const QString& value, TCellStyle st = [] {
        TCellStyle s;
        s.Vert = valCenter;
        return s;
    }())
    {
        str(value).str(QString()).i32(0).i32(0);
        // The style goes out as its raw memory, so this relies on the stream holding TCellStyle
        // with the same layout and size.
        B.append(reinterpret_cast<const char*>(&st), sizeof st);
        return str(QString()).i32(0).i32(0).u8(0);
    }
};

TBytes EmptyPage()
{
    TBytes b;
    // Row count, column count, first widths, number of stored rows, position, page type, second
    // widths. An empty page still writes all of these, so a reader that skips one loses its place
    // in everything after it.
    b.packet().i32(0).i32(0).ints({}).i32(0).i32(0).i32(0).ints({});
    return b;
}

// The cast is unchecked, so m must really be a TMemoryStream. The bytes are copied, so the result
// may outlive the stream.
QByteArray Bytes(TStream& m) { return QByteArray(static_cast<const char*>(static_cast<TMemoryStream&>(m).Memory()), int(m.Size())); }

std::unique_ptr<TMemoryStream> Stream(const QByteArray& b)
{
    auto m = std::make_unique<TMemoryStream>();
    m->WriteBuffer(b.constData(), b.size());
    // Writing leaves the position at the end; without this the first read would find nothing.
    m->SetPosition(0);
    return m;
}

// A data page that writes the given version.
class TVersioned : public TDataPageBase {
public:
    explicit TVersioned(int v) { SetVersion(v); }
};

// A page of rows × cols with values "r,c".
std::unique_ptr<TPrnPage> Grid(int rows, int cols)
{
    auto p = std::make_unique<TPrnPage>();
    // GetCell, GetValue and SetValue take the column first, while the text is row first: the cell
    // at column 2, row 1 holds "1,2".
    p->SetColCount(cols);
    p->SetRowCount(rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            p->SetValue(c, r, QStringLiteral("%1,%2").arg(r).arg(c));
    return p;
}

QString Merge(const TCell* c)
{
    // Top offset, left offset, extra rows, extra columns. A head has zero offsets and counts only
    // the cells beyond itself, so a 2 × 2 block gives "0 0 1 1". A covered cell has negative
    // offsets back to its head, such as "-1 -1 0 0" at the opposite corner.
    const TCellStyle& s = c->FStyle;
    return QStringLiteral("%1 %2 %3 %4").arg(s.OftTop).arg(s.OftLeft).arg(s.ExtRows).arg(s.ExtCols);
}

}  // namespace

// ---------------------------------------------------------------- streams

TEST(PrnStream, CellsLoseExpressionAndBindingAndTheSecondWidthsWin)
{
    TCell c;
    c.FExpress = QStringLiteral("=A1");
    c.FDataSource = QStringLiteral("<x/>");
    c.FValue = S("值");
    c.FFontStyle = 5;
    TMemoryStream m;
    c.SaveToStream(m);
    m.SetPosition(0);
    TCell back;
    // Filled beforehand so that the check below shows loading clears the expression instead of
    // leaving the old one in place.
    back.FExpress = QStringLiteral("old");
    back.LoadFromStream(m);
    EXPECT_EQ(back.FExpress, QString());
    EXPECT_EQ(back.FDataSource, QString());
    EXPECT_EQ(back.FValue, S("值"));
    EXPECT_EQ(back.FFontStyle, 5);

    TBytes page;
    // One row of two cells, with first widths 5 and 6. After the cells come the row's height 9 and
    // its own page type, then the position, the page's type and the second widths 30 and 40. Row
    // and page types differ on purpose, so mixing them up would show.
    page.packet().i32(1).i32(2).ints({5, 6}).i32(1).packet().i32(2).cell(QStringLiteral("a")).cell(QStringLiteral("b"))
        .i32(9).i32(int32_t(prtBody)).i32(0).i32(int32_t(prtHead)).ints({30, 40});
    auto pm_ = Stream(page.B);
    TMemoryStream& pm = *pm_;
    TPrnPage p;
    p.LoadFromStream(pm);
    EXPECT_EQ(p.ColWidths(), TIntArray({30, 40}));
    EXPECT_EQ(p.RowCount(), 1);
    EXPECT_EQ(p.GetValue(2, 1), QStringLiteral("b"));
    EXPECT_EQ(p.GetCell(2, 1)->Col, 2);
    EXPECT_EQ(p.GetRowHeights(1), 9);
    EXPECT_EQ(p.PageType(), prtHead);
    // Nothing may be left over: pages follow each other without a separator, so a short read would
    // shift whatever comes next.
    EXPECT_EQ(pm.Position(), pm.Size());
}

// Builds the same report once for each version, adding the parts that version introduced, and
// loads it into a table filled with marker values. A part missing from the stream must leave its
// marker alone, and a part present must replace it.
TEST(PrnStream, VersionsLoadTheirPartsAndTheCurrentWritesBackByteForByte)
{
    TPageInfoBase info;
    TMemoryStream infoBytes;
    info.SaveToStream(infoBytes);
    for (int v : {2001, 2002, 2003, 2004}) {
        TVersioned base(v);
        TMemoryStream head;
        // The qualified call writes the base class part alone, which carries the version number;
        // the rest of the report is appended by hand.
        base.TDataPageBase::SaveToStream(head);
        TBytes b;
        b.B = Bytes(head);
        // Title: one cell "标题" in a 1 × 1 grid 25 wide; Top .. Bottom empty.
        b.packet().i32(1).i32(1).ints({25}).i32(1).packet().i32(1).cell(S("标题")).i32(0).i32(0).i32(0).i32(0).ints({25});
        for (int k = 0; k < 5; ++k)
            b.B += EmptyPage().B;
        // This part is the newest but stands before the two totals. A 2003 stream therefore goes
        // straight from the five empty sections to PageTotal, so the reader must decide by version
        // and not by position.
        if (v >= 2004)
            b.B += EmptyPage().B;  // AddBottom
        if (v >= 2003) {
            b.B += EmptyPage().B;  // PageTotal
            b.B += EmptyPage().B;  // PageSubTotal
        }
        b.packet().i32(0).i32(1).packet().i32(7).str(QStringLiteral("p")).i32(1);  // one command
        b.str(S("甲")).str(S("乙")).str(QStringLiteral("L")).str(QStringLiteral("R")).str(QString()).str(QString());
        b.i32(12);                 // Width
        b.i32(0).i32(0);           // no fields, no header cells
        b.i32(0);                  // PageData
        b.u8(1);                   // NoEndPagedLine
        if (v >= 2001)
            b.i32(3).i32(2);       // Options, BottomType
        if (v >= 2002) {
            b.packet().i32(0).i32(0).i32(4);  // no printed pages, base font 4
            b.B += Bytes(infoBytes);
        }
        TPrnTable t;
        // Marker values. A 2002 stream, for example, replaces the 64 and the 99 but leaves 3 and 2
        // columns in the totals and AddBottom; a 2003 stream also empties PageTotal, and only 2004
        // empties AddBottom.
        t.FOptions = 64;
        t.FPageTotal->SetColCount(3);
        t.FAddBottom->SetColCount(2);
        t.FPages->FBaseFontSize = 99;
        auto m_ = Stream(b.B);
        TMemoryStream& m = *m_;
        ASSERT_NO_THROW(t.LoadFromStream(m)) << v;
        EXPECT_EQ(m.Position(), m.Size()) << v;
        EXPECT_EQ(t.FTitle->GetValue(1, 1), S("标题")) << v;
        EXPECT_EQ(t.FTitle1, S("甲"));
        EXPECT_EQ(t.Top1(), QStringLiteral("L"));
        EXPECT_EQ(t.FWidth, 12);
        EXPECT_TRUE(t.FNoEndPagedLine);
        ASSERT_EQ(t.FCmds->Count(), 1);
        EXPECT_EQ(t.FCmds->ItemAs<TPrnCmd>(0)->FPara, QStringLiteral("p"));
        EXPECT_EQ(t.FOptions, 3) << v;
        EXPECT_EQ(t.FPages->FBaseFontSize, v >= 2002 ? 4 : 99) << v;
        EXPECT_EQ(t.FPageTotal->ColCount(), v >= 2003 ? 0 : 3) << v;
        EXPECT_EQ(t.FAddBottom->ColCount(), v >= 2004 ? 0 : 2) << v;
        if (v == 2004) {
            TMemoryStream out;
            t.SaveToStream(out);
            // Only 2004 can match, since saving writes the current version. Hex text makes the
            // first differing byte readable when the check fails.
            EXPECT_EQ(Bytes(out).toHex(), b.B.toHex());
        }
    }
}

TEST(PrnStream, PagesThatDisagreeWithTheirGridAreRefused)
{
    TCellStyle head;
    head.Vert = valCenter;
    head.ExtCols = 1;
    TCellStyle covered;
    covered.Vert = valCenter;
    covered.OftLeft = -1;
    TCellStyle stray = covered;
    // From column 2 this points to column 0, which lies outside the grid.
    stray.OftLeft = -2;
    TCellStyle wide = head;
    // From column 1 this reaches column 4 of a grid with two columns.
    wide.ExtCols = 3;
    auto page = [](int cols, std::initializer_list<int32_t> widths, const std::vector<std::vector<TCellStyle>>& rows,
                   int cur) {
        TBytes b;
        // The column count is given apart from the rows, so a case can state two columns and store
        // a row with one cell. The first widths stay empty in the good page too, so they are not
        // what causes a refusal.
        b.packet().i32(int32_t(rows.size())).i32(cols).ints({}).i32(int32_t(rows.size()));
        for (const auto& row : rows) {
            b.packet().i32(int32_t(row.size()));
            for (const TCellStyle& st : row)
                b.cell(QStringLiteral("x"), st);
            b.i32(0).i32(0);
        }
        b.i32(cur).i32(0).ints(widths);
        return b.B;
    };
    TCellStyle plain;
    plain.Vert = valCenter;
    // Each case breaks one rule and keeps the rest valid, so a missing check is named by its own
    // entry.
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"a row with fewer cells", page(2, {10, 10}, {{plain, plain}, {plain}}, 0)},
        {"widths for another column count", page(2, {10}, {{plain, plain}}, 0)},
        {"a position adding rows beyond any report", page(2, {10, 10}, {{plain, plain}}, 2000000)},
        {"a merge beyond the grid", page(2, {10, 10}, {{wide, covered}}, 0)},
        {"a covered cell outside the grid", page(2, {10, 10}, {{plain, stray}}, 0)},
        {"a covered cell whose head is no head", page(2, {10, 10}, {{plain, covered}}, 0)},
    };
    for (const auto& c : cases) {
        TPrnPage p;
        auto m_ = Stream(c.Bytes);
        TMemoryStream& m = *m_;
        EXPECT_THROW(p.LoadFromStream(m), EReadError) << c.Name;
    }
    // The good one loads.
    TPrnPage ok;
    // The head covers one extra column and the cell beside it points back by one, so the two
    // agree. Position 3 exceeds the single stored row.
    auto m_ = Stream(page(2, {10, 10}, {{head, covered}}, 3));
    TMemoryStream& m = *m_;
    ASSERT_NO_THROW(ok.LoadFromStream(m));
    EXPECT_EQ(ok.RowCount(), 3);  // the stored position grows the grid
    // A huge row count is refused before anything is made.
    TBytes huge;
    // The stored row count contradicts the stated single row, and the stream ends right after it.
    huge.packet().i32(1).i32(1).ints({}).i32(0x7FFFFFF0);
    auto hm_ = Stream(huge.B);
    TMemoryStream& hm = *hm_;
    TPrnPage h;
    EXPECT_THROW(h.LoadFromStream(hm), EReadError);
    // XML the same way.
    auto g = Grid(2, 2);
    // MergerCells takes row before column, unlike GetCell: this joins columns 1 and 2 of row 1.
    g->MergerCells(1, 1, 1, 2, 1, 4, false);
    TPrnPage x;
    x.SetXMLText(g->GetXMLText());
    EXPECT_EQ(Merge(x.GetCell(1, 1)), QStringLiteral("0 0 0 1"));
    QString bad = g->GetXMLText();
    bad.replace(QStringLiteral("ColCount=\"2\""), QStringLiteral("ColCount=\"3\""));
    TXMLDocument badDoc;
    // The altered text must still parse, so that the exception below comes from decoding the page
    // and not from broken XML.
    ASSERT_TRUE(badDoc.LoadXML(bad));
    TPrnPage y;
    EXPECT_THROW(y.XMLDecode(badDoc.DocumentElement()), EReadError);
}

TEST(PrnStream, XmlRoundTripFontStylesAndOverrides)
{
    TPrnTable t;
    t.FTitle1 = S("标题");
    t.FBottomType = 2;
    t.FHead->SetColCount(2);
    t.FHead->SetRowCount(1);
    TCell* c = t.FHead->GetCell(2, 1);
    c->FValue = QStringLiteral("v");
    c->FFontStyle = 1 | 4;
    // Unlike the binary stream, XML keeps the expression, as checked below.
    c->FExpress = QStringLiteral("=x");
    c->FStyle.BTop = btDouble;
    t.FCmds->Add(TPrnCmd::CreateCmd(3, QStringLiteral("q"), 0));
    TXMLDocument doc = CreateXMLDocument();
    TXMLNode root = doc.CreateElement(QStringLiteral("T"));
    doc.SetDocumentElement(root);
    t.XMLEnCode(root);
    TPrnTable back;
    back.XMLDecode(root);
    EXPECT_EQ(back.FTitle1, S("标题"));
    EXPECT_EQ(back.FBottomType, 2);
    ASSERT_EQ(back.FHead->ColCount(), 2);
    const TCell* b = back.FHead->GetCell(2, 1);
    EXPECT_EQ(b->FValue, QStringLiteral("v"));
    EXPECT_EQ(b->FFontStyle, 5);
    EXPECT_EQ(b->FExpress, QStringLiteral("=x"));
    EXPECT_EQ(b->FStyle.BTop, btDouble);
    EXPECT_EQ(back.FCmds->Count(), 1);

    for (const auto& [text, style] : {std::pair{"BU", 5}, std::pair{"bu", 0}, std::pair{"SIB", 11}}) {
        TXMLDocument d = CreateXMLDocument();
        TXMLNode n = d.CreateElement(QStringLiteral("TCell"));
        d.SetDocumentElement(n);
        WriteXMLAttr(n, QStringLiteral("FontStyle"), QString::fromLatin1(text));
        TCell x;
        x.XMLDecode(n);
        EXPECT_EQ(x.FFontStyle, style) << text;
    }

    EXPECT_EQ(t.Top1(), QString());
    t.FTop1 = QStringLiteral("plain");
    EXPECT_EQ(t.Top1(), QStringLiteral("plain"));
    // Assigning an empty override is not the same as having none: it still hides FTop1.
    t.FDefTop1 = QString();
    EXPECT_EQ(t.Top1(), QString());
    t.FDefBottom2 = QStringLiteral("over");
    EXPECT_EQ(t.Bottom2(), QStringLiteral("over"));
}

// ---------------------------------------------------------------- grid operations

TEST(PrnGrid, MergesAndTheirRefusal)
{
    // Records the prompts instead of showing them, so the test can count messages and read their
    // text.
    auto prompt = std::make_shared<TScriptedPrompt>();
    SetPromptService(prompt);
    auto p = Grid(3, 3);
    p->GetCell(1, 1)->FStyle.BLeft = btDouble;
    p->GetCell(1, 1)->FStyle.BRight = btSingle;
    p->GetCell(1, 1)->FStyle.BBottom = btNone;
    // 1 × 1: no merge fields, but the borders and alignment.
    p->MergerCells(1, 1, 1, 1, 2, 5, false);
    EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 0 0"));
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.Horz, halRight);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.Vert, valBottom);

    p->GetCell(2, 1)->FStyle.BRight = btDouble;
    // The head takes over the right border of the block's upper right cell, and the covered cell
    // below the head gets the head's left border, so the block's outline is complete along its
    // edges.
    p->MergerCells(1, 1, 2, 2, 1, 4, false);
    EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 1 1"));
    EXPECT_EQ(Merge(p->GetCell(2, 2)), QStringLiteral("-1 -1 0 0"));
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BRight, btDouble);
    EXPECT_EQ(p->GetCell(1, 2)->FStyle.BLeft, btDouble);
    EXPECT_TRUE(prompt->Calls().empty());

    // Over a merge: refused with the message, the old merge kept.
    p->MergerCells(2, 2, 3, 3, 1, 4, false);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, S("不能合并已合并单元"));
    // The refusal must leave both blocks untouched: the old head keeps its extent and the far
    // corner of the new rectangle stays unmerged.
    EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 1 1"));
    EXPECT_EQ(Merge(p->GetCell(3, 3)), QStringLiteral("0 0 0 0"));
    // Forced: the old block goes whole, also outside the new rectangle.
    p->MergerCells(2, 2, 3, 3, 1, 4, true);
    // Column 1 lies outside the new rectangle. Had only the overlap been cleared, this head would
    // still claim cells that now belong to another block.
    EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 0 0"));
    EXPECT_EQ(Merge(p->GetCell(2, 1)), QStringLiteral("0 0 0 0"));
    EXPECT_EQ(Merge(p->GetCell(2, 2)), QStringLiteral("0 0 1 1"));
    EXPECT_EQ(Merge(p->GetCell(3, 3)), QStringLiteral("-1 -1 0 0"));
    EXPECT_EQ(prompt->Calls().size(), 1u);
    // The service is shared, so later tests must not meet the calls recorded here.
    SetPromptService(std::make_shared<TScriptedPrompt>());
}

TEST(PrnGrid, DeletingAndInsertingRowsAndColumnsAcrossMerges)
{
    {
        // The first row of a merge: its head moves down with text and style.
        auto p = Grid(4, 2);
        p->MergerCells(1, 1, 3, 1, 1, 4, false);
        p->GetCell(1, 1)->FFontSize = 12;
        p->DeleteRow(1);
        EXPECT_EQ(p->RowCount(), 3);
        // The row that moved up held a covered cell in column 1, so the head's text and font had
        // to be carried into it. Column 2 is outside the merge and keeps the moved row's own
        // "2,2".
        EXPECT_EQ(p->GetValue(1, 1), QStringLiteral("1,1"));
        EXPECT_EQ(p->GetCell(1, 1)->FFontSize, 12);
        EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 1 0"));
        EXPECT_EQ(Merge(p->GetCell(1, 2)), QStringLiteral("-1 0 0 0"));
        EXPECT_EQ(p->GetValue(2, 1), QStringLiteral("2,2"));
        // The cells' stored row numbers must follow the move: this one was in row 4.
        EXPECT_EQ(p->GetCell(2, 3)->Row, 3);
    }
    {
        // The last row of a two-row merge: a one-row head is left.
        auto p = Grid(3, 2);
        p->MergerCells(1, 1, 2, 2, 1, 4, false);
        p->DeleteRow(2);
        // Only the row extent shrinks, from 1 to 0; the extra column stays, so the cell is still a
        // head.
        EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 0 1"));
        EXPECT_EQ(Merge(p->GetCell(2, 1)), QStringLiteral("0 -1 0 0"));
        EXPECT_EQ(p->GetValue(1, 2), QStringLiteral("3,1"));
    }
    {
        // Just below a merge: the merge stays as it was.
        auto p = Grid(3, 2);
        p->MergerCells(1, 1, 2, 1, 1, 4, false);
        p->DeleteRow(3);
        // Only two rows are left, so this does nothing, as the row count below confirms.
        p->DeleteRow(9);
        EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 1 0"));
        EXPECT_EQ(Merge(p->GetCell(1, 2)), QStringLiteral("-1 0 0 0"));
        EXPECT_EQ(p->RowCount(), 2);
    }
    {
        // A row inserted inside a merge joins it and takes the borders above it elsewhere.
        auto p = Grid(3, 2);
        p->MergerCells(1, 1, 2, 1, 1, 4, false);
        p->GetCell(2, 1)->FStyle.BTop = btDouble;
        p->InsertRow(2);
        EXPECT_EQ(p->RowCount(), 4);
        // The block covered rows 1 and 2 and now covers 1 to 3. The old covered cell moves to row
        // 3, so its offset must grow from -1 to -2.
        EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 2 0"));
        EXPECT_EQ(Merge(p->GetCell(1, 2)), QStringLiteral("-1 0 0 0"));
        EXPECT_EQ(Merge(p->GetCell(1, 3)), QStringLiteral("-2 0 0 0"));
        EXPECT_EQ(p->GetCell(2, 2)->FStyle.BTop, btDouble);
        EXPECT_EQ(p->GetValue(1, 4), QStringLiteral("3,1"));
        // Inserted right below the block: nothing grows.
        p->InsertRow(4);
        EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 2 0"));
        EXPECT_EQ(Merge(p->GetCell(1, 4)), QStringLiteral("0 0 0 0"));
    }
    {
        auto p = Grid(2, 3);
        p->MergerCells(1, 1, 2, 2, 1, 4, false);
        // The same rule for columns: the extent grows from 1 to 2, and the column pushed right
        // points back by 2. The new column gets the width 20 that the others have.
        p->InsertCol(2);
        EXPECT_EQ(p->ColCount(), 4);
        EXPECT_EQ(p->ColWidths(), TIntArray({20, 20, 20, 20}));
        EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 1 2"));
        EXPECT_EQ(Merge(p->GetCell(2, 2)), QStringLiteral("-1 -1 0 0"));
        EXPECT_EQ(Merge(p->GetCell(3, 2)), QStringLiteral("-1 -2 0 0"));
        EXPECT_EQ(p->GetValue(4, 1), QStringLiteral("1,3"));
        // Removes the head's own column, so head and text move into the next one and the extent
        // drops back to 1.
        p->DeleteCol(1);
        EXPECT_EQ(Merge(p->GetCell(1, 1)), QStringLiteral("0 0 1 1"));
        EXPECT_EQ(p->GetValue(1, 1), QStringLiteral("1,1"));
        EXPECT_EQ(Merge(p->GetCell(2, 2)), QStringLiteral("-1 -1 0 0"));
    }
}

TEST(PrnGrid, SharedEdgesStoredOnce)
{
    auto one = Grid(1, 1);
    // A single cell has no neighbour to hold the edge, so its right border must survive.
    one->GetCell(1, 1)->FStyle.BRight = btDot;
    one->PreProcessBound();
    EXPECT_EQ(one->GetCell(1, 1)->FStyle.BRight, btDot);
    auto p = Grid(2, 2);
    // The left cell's single right border meets the right cell's double left border; only the
    // latter is kept. The dash over a dot in column 1 is expected to leave none on either cell,
    // while the single top edge in column 2 stays.
    p->GetCell(1, 1)->FStyle.BRight = btSingle;
    p->GetCell(2, 1)->FStyle.BLeft = btDouble;
    p->GetCell(1, 1)->FStyle.BBottom = btDash;
    p->GetCell(1, 2)->FStyle.BTop = btDot;
    p->GetCell(2, 2)->FStyle.BTop = btSingle;
    p->PreProcessBound();
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BRight, btNone);
    EXPECT_EQ(p->GetCell(2, 1)->FStyle.BLeft, btDouble);
    EXPECT_EQ(p->GetCell(1, 2)->FStyle.BTop, btNone);
    EXPECT_EQ(p->GetCell(2, 2)->FStyle.BTop, btSingle);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BBottom, btNone);
}

TEST(PrnGrid, BordersAlignmentsAndCodes)
{
    auto p = Grid(2, 2);
    // Code 1 gives double, 2 single and 0 none. The four ones go to the outer edges, 2 to the line
    // between the rows and 0 to the line between the columns, so a cell's border depends on where
    // it lies in the range.
    p->SetRangeBorder(1, 1, 2, 2, 1, 1, 1, 1, 2, 0);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BTop, btDouble);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BBottom, btSingle);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BRight, btNone);
    EXPECT_EQ(p->GetCell(2, 2)->FStyle.BLeft, btNone);
    EXPECT_EQ(p->GetCell(2, 2)->FStyle.BRight, btDouble);
    // Code 3 leaves a border as it is, so the top stays double while 0 clears the left.
    p->SetCellBorder(1, 1, 3, 0, 3, 3);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BTop, btDouble);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BLeft, btNone);
    p->GetCell(1, 1)->SetBoundS(QStringLiteral("sn"));
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BTop, btSingle);
    EXPECT_EQ(p->GetCell(1, 1)->FStyle.BBottom, btNone);
    p->GetCell(1, 1)->FFontStyle = 4;
    p->SetCellFont(1, 1, QString(), 1.5, true, 1, 5);
    EXPECT_EQ(p->GetCell(1, 1)->FFontSize, 14);
    EXPECT_EQ(p->GetCell(1, 1)->FFontStyle, 5);
    for (int code : {0, 1, 2})
        EXPECT_EQ(CodeFromBound(BoundFromCode(code)), code);
    // Other line styles share the code that means no change in SetCellBorder, so a dotted border
    // does not survive the trip through codes.
    EXPECT_EQ(CodeFromBound(btDot), 3);
    EXPECT_EQ(BoundFromCode(7), btNoChange);
    EXPECT_EQ(HorzFromLetter(QStringLiteral("m")), halCenter);
    EXPECT_EQ(VertFromLetter(QStringLiteral("x")), valCenter);
    TCell c;
    c.SetDataBindType(4);
    // The binding type is kept among the cell type flags: type 4 shows up as flag 5.
    EXPECT_TRUE(c.GetCellTypeSet(5));
    EXPECT_EQ(c.DataBindType(), 4);
    // An unknown type resets the binding to 0 instead of keeping the earlier 4.
    c.SetDataBindType(9);
    EXPECT_EQ(c.DataBindType(), 0);
}

// ---------------------------------------------------------------- row heights

TEST(PrnHeights, WidthsBreaksAndHeights)
{
    TPrnTable t;
    t.SetBaseFontSize(4);
    EXPECT_EQ(t.CharWidth(9), 4);
    // Size 0 is measured like size 9.
    EXPECT_EQ(t.CharWidth(0), 4);
    TPrnTable u;
    u.SetBaseFontSize(32);
    EXPECT_EQ(u.CharWidth(9), 34);

    const int L = t.DefaultLineHi();
    QString broken;
    EXPECT_EQ(t.BreakText(QString(), broken, 100, 9), 0);
    EXPECT_EQ(t.BreakText(QStringLiteral("ab$cd"), broken, 100, 9), 2);
    // A "$" becomes a carriage return and line feed, while the wraps added below are a bare line
    // feed, so the two kinds of break can be told apart.
    EXPECT_EQ(broken, QStringLiteral("ab\r\ncd"));
    // 4 units a character at base 4: "一二" fills 8 of w = Trunc(10 × 0.99) = 9.
    EXPECT_EQ(t.BreakText(S("一二，三"), broken, 12, 9), 2);
    // The comma would bring the line to 12 of 9, yet it stays with the text before it, since it
    // may not begin a line.
    EXPECT_EQ(broken, S("一二，\n三"));
    // A column narrower than one character ends, a character a line.
    EXPECT_EQ(t.BreakText(S("一二三"), broken, 4 + 2, 9), 3);
    EXPECT_EQ(broken, S("一\n二\n三"));

    TCell empty;
    t.CalcCellHeight(&empty, 40);
    EXPECT_EQ(empty.Height, L);
    TCell nowrap;
    nowrap.FValue = S("一二三四五六七八九十$x");
    t.CalcCellHeight(&nowrap, 12);
    // Without cell type flag 8 the text is not wrapped, though ten characters far exceed the
    // width. The "$" is still replaced, and the result is stored in the cell's value.
    EXPECT_EQ(nowrap.FValue, S("一二三四五六七八九十\r\nx"));
    TCell nine, zero;
    for (TCell* c : {&nine, &zero}) {
        c->FValue = QStringLiteral("a\nb");
        c->SetCellTypeSet(8, true);
    }
    nine.FFontSize = 9;
    t.CalcCellHeight(&nine, 40);
    t.CalcCellHeight(&zero, 40);
    EXPECT_EQ(zero.Height, nine.Height);
    // Each line before the last counts half the gap between line height and character width plus
    // that width, and the last counts a full line: with L = 6 this is 5 + 6 = 11.
    EXPECT_EQ(nine.Height, int(std::nearbyint(((L - 4) / 2.0 + 4) + L)));
}

// A text taken as one line without breaking is one BreakText leaves whole;
// anything else is left to BreakText.
TEST(PrnHeights, OneLineOnlyWhereBreakingLeavesTheText)
{
    TPrnTable t;
    t.SetBaseFontSize(4);
    const struct {
        const char* text;
        int width, size;
        bool one;
    } cases[] = {
        {"", 40, 9, true},
        {"abc", 40, 9, true},
        {"abcdefghij", 12, 9, false},  // 2 units a letter: 20 of w = 9
        {"abcd", 12, 9, true},         // 8 of 9
        {"abcde", 12, 9, false},
        {"一二", 12, 9, true},
        {"一二，", 12, 9, false},  // past the width; the comma keeps its line: left to BreakText
        {"一二", 12, 18, false},  // twice as wide at size 18
        {"ab$cd", 100, 9, false},
        {"a\nb", 100, 9, false},
        {"abc\n", 100, 9, false},  // one line, but trimmed: left to BreakText
        {"一二三四五六七八九十", INT_MAX - 1, 9, true},
        {"一二三", 2, 9, true},  // no room at all: BreakText leaves it whole
    };
    for (const auto& c : cases) {
        const QString text = S(c.text);
        QString broken;
        const int lines = t.BreakText(text, broken, c.width, c.size);
        // A false answer does not mean several lines. "abc\n" ends up as one line, but its text
        // changes, so the shortcut must not be taken for it.
        EXPECT_EQ(t.OneLine(text, c.width, c.size), c.one) << c.text << " " << c.width;
        if (c.one) {
            // At most one and not exactly one, because empty text counts as 0 lines.
            EXPECT_LE(lines, 1) << c.text;
            EXPECT_EQ(broken, text) << c.text;
        }
    }
}

TEST(PrnHeights, MergedHeightsSpreadOverTheirRows)
{
    TPrnTable t;
    t.SetBaseFontSize(4);
    const int L = t.DefaultLineHi();
    // Stops here if the line height differs, since the literal heights below are worked out from
    // 6.
    ASSERT_EQ(L, 6);  // (4 × 3) div 2: the page description has no line height
    auto p = Grid(2, 2);
    p->MergerCells(1, 1, 2, 1, 1, 4, false);
    p->SetValue(1, 1, QStringLiteral("a$b$c$d"));
    // Four lines: Round(3 × ((6 − 4) / 2 + 4) + 6) = 21 beside two rows of 6: the 9
    // above them spread, 4 to the first row, the rest to the last.
    t.FinishSection(p.get());
    // The head's height is that of the whole merged text and not of its row; the row heights 10
    // and 11 together make up this 21.
    EXPECT_EQ(p->GetCell(1, 1)->Height, 21);
    EXPECT_EQ(p->GetCell(2, 1)->Height, L);
    EXPECT_EQ(p->GetRowHeights(1), 10);
    EXPECT_EQ(p->GetRowHeights(2), 11);
    // A row with a height set before keeps it.
    auto q = Grid(2, 2);
    q->SetRowHeights(2, 30);
    t.FinishSection(q.get());
    EXPECT_EQ(q->GetRowHeights(1), L);
    EXPECT_EQ(q->GetRowHeights(2), 30);
}
