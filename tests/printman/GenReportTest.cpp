// The grid report designer page without a view: a new page, formulas and
// their propagation, the .GPT stream against hand-made files of the stored
// layout, the XML form, the formatting, border and merge commands with their
// undo texts, rows and columns with formula adjustment, and the macro methods.
#include "CodePage.h"
#include "Doc.h"
#include "PageSaver.h"
#include "Prompt.h"
#include "ReportTableAdv.h"
#include "SetCellFormat.h"
#include "StreamBytes.h"
#include "XMLUtils.h"

#include <QDir>
#include <QFile>

#include <array>
#include <functional>

#include <gtest/gtest.h>

using namespace advdrawgrid;

using ReportTableAdv::TCell;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the global
// namespace where QString lives; inside the unnamed namespace below it would not be found. Failed
// comparisons then show quoted UTF-8 text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The literals hold Chinese text, so they must be decoded as UTF-8; a Latin-1 conversion would
// turn each ideograph into several wrong characters.
QString S(const char* t) { return QString::fromUtf8(t); }

// The members stand in the order in which GptFile writes them. The defaults describe a plain cell,
// so each fixture cell sets only what differs. Font name and size are fixed in the writer, only
// the style varies.
struct TFixtureCell {
    QString Express, Value, Format;
    int32_t Color = 0, CellType = 0;
    // Index 1 loads as the top border and kind 4 as btSingle; the stream test relies on both
    // through B1.
    uint8_t Borders[6] = {0, 0, 0, 0, 0, 0};
    uint8_t Vert = 1, Horz = 0;
    // A covered cell holds its distance to the anchor as zero or negative offsets, and the anchor
    // holds how many rows and columns it covers beyond its own. For A2 merged over B2 that is
    // ExtCols 1 in A2 and OftLeft -1 in B2.
    int32_t OftTop = 0, OftLeft = 0, ExtRows = 0, ExtCols = 0;
    uint8_t FontStyle = 0;
};

// A page of 2 rows and 2 columns: A1 12, B1 =A1*2 wrapped, bold, ".##",
// yellow, top border, centred; A2 a check box merged over B2.
QByteArray GptFile(int version)
{
    // The version switches three parts of the layout: from 230 on each row starts with a 14-byte
    // header and the file ends with the current row and column, and from 2000 on the unique id and
    // the remarks follow the macro lines. Everything else is the same for all versions, so one
    // function can serve the loading tests and the byte comparison.
    TBytes f;
    f.str("GPTB").i32(version).str(S("基本报表")).i32(0).str("GPTB").i32(0).i32(4023).i32(10).str({}).i32(0);
    f.i32(0).str({}).i32(0);  // tag, attributes, zoom
    f.i32(0);                 // no macro lines
    if (version >= 2000)
        f.str({}).str({});  // unique id, remarks
    // Fields: the row numbers, then one per column.
    f.i32(3);
    const char* names[] = {"", "A", "B"};
    for (int i = 0; i < 3; ++i)
        f.i32(i).str(names[i]).str(names[i]).u8(0).u8(i == 0 ? 1 : 0).u8(0).u8(1).i32(0).u16(2).u8(0).u8(0).i32(0).i32(0);
    f.i32(0);  // status set
    // Row count and column count, then two size lists. Each list starts with its own length, 16,
    // and holds real sizes only for the two rows or columns in use; the other 14 entries are 0.
    // The test with altered files searches for these very numbers, so a change here must be made
    // there too.
    f.i32(2).i32(2);
    f.i32(16).i32(20).i32(25);
    for (int i = 2; i < 16; ++i)
        f.i32(0);
    f.i32(16).i32(80).i32(60);
    for (int i = 2; i < 16; ++i)
        f.i32(0);
    // Express and value are stored side by side. B1 carries the finished result "24" next to its
    // formula, yet after loading it still counts as not computed.
    TFixtureCell a1{S("12"), S("12"), {}};
    TFixtureCell b1{S("=A1*2"), S("24"), S(".##"), 0x00FFFF, 0x100};
    b1.Borders[1] = 4;
    b1.Horz = 1;
    b1.FontStyle = 1;
    TFixtureCell a2{S("是,Paid"), S("是,Paid"), {}, 0, 4};
    a2.ExtCols = 1;
    a2.Horz = 1;
    TFixtureCell b2;
    b2.OftLeft = -1;
    const TFixtureCell* rows[2][2] = {{&a1, &b1}, {&a2, &b2}};
    f.i32(2);
    for (auto& row : rows) {
        if (version >= 230)
            f.i32(1000).i32(0).i32(0).u16(0);
        // Each row repeats its own cell count. It has to match the page's column count, or the
        // load is refused.
        f.i32(2);
        for (const TFixtureCell* c : row) {
            f.str(c->Express).str(c->Value).str(c->Format).i32(c->Color).i32(c->CellType);
            for (uint8_t b : c->Borders)
                f.u8(b);
            f.u8(c->Vert).u8(c->Horz).i32(c->OftTop).i32(c->OftLeft).i32(c->ExtRows).i32(c->ExtCols);
            f.str(S("宋体")).i32(9).i32(0).u8(c->FontStyle);
        }
    }
    f.u8(1);
    if (version >= 230)
        f.i32(2).i32(1);
    return f.b;
}

QByteArray Saved(TGenReportBase& page)
{
    // Comparing these bytes checks the whole stored state of a page at once, which is how the
    // tests prove that a refused load left nothing behind.
    TMemoryStream ms;
    page.SaveToStream(ms);
    return ms.ToBytes();
}

void Load(TGenReportBase& page, const QByteArray& bytes)
{
    // Exceptions from the load pass through to the caller, since the tests for damaged files
    // depend on them.
    TBytesReadStream s(bytes);
    page.LoadFromStream(s);
}

// A project that knows three names a cell formula may use.
class TNamesParent : public TDocParent {
public:
    void SetChanged(bool) override {}
    bool GetReadOnly() override { return false; }
    bool GetStatusSet(int) override { return false; }
    bool ExpGetValue(const QString& name, Variant& value) override
    {
        // The three values 100, 10 and 1 differ by a decimal place each, so the sum 111 shows that
        // every name was answered exactly once and none was mixed up with another.
        if (name == QLatin1String("A0") || name == QLatin1String("A") || name == QLatin1String("SUM")) {
            value = Variant(name == QLatin1String("A0") ? 100.0 : name == QLatin1String("A") ? 10.0 : 1.0);
            Asked << name;
            return true;
        }
        return false;
    }
    bool ExpGetFunc(const QString&, TVarList&, Variant&) override { return false; }
    void NeedLoadDoc(TDoc*) override {}
    // Names in the order in which formulas asked for them. A cell reference that was resolved on
    // the page does not show up here, and that is what the formula test checks.
    QStringList Asked;
};

// A page inside a document, so that commands leave undo steps.
class GenReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The page goes on the heap and is handed to the document; nothing in the fixture deletes
        // it. The parent is set before the page is added, so formulas can ask it for names from
        // the start.
        page = new TGenReportBase;
        doc.SetParent(&parent);
        doc.AddTable(page);
        doc.PageSaver()->SetSize(100);
    }
    int UndoCount() { return doc.PageSaver()->GetUndoCount(); }
    // The store names the page kind before the command.
    QString UndoText() { return doc.PageSaver()->GetUndoMessage().section(u':', 1); }
    // Turns a name such as "AA1" into column and row. The letters count in base 26 without a zero
    // digit: "AA" gives 1 * 26 + 1 = 27. Only upper-case letters work. GetCell answers null
    // outside the page, and most callers use the result without a check, so name existing cells
    // only.
    TCell* Cell(const char* name)
    {
        const QString n = QString::fromLatin1(name);
        int i = 0, col = 0;
        while (i < n.size() && n[i].isLetter())
            col = col * 26 + (n[i++].unicode() - 'A' + 1);
        return page->GetCell(col, n.mid(i).toInt());
    }

    TScopedPrompt prompt;
    // Members are destroyed in reverse order, so the parent has to be declared before doc, which
    // keeps a pointer to it.
    TNamesParent parent;
    TDoc doc;
    // Not owned here. Undo rebuilds the page from its stream, so a test that undoes must fetch the
    // page from the document again instead of using this pointer.
    TGenReportBase* page = nullptr;
};

}  // namespace

TEST(GenReportPage, NewPageAndColumnTitles)
{
    TGenReportBase page;
    EXPECT_EQ(page.RowCount(), 20);
    EXPECT_EQ(page.ColCount(), 10);
    // The size lists grow in blocks of 16 and stay longer than the count: 20 rows give 32, 10
    // columns give 16, and further down 32 rows already give 48.
    EXPECT_EQ(page.RowSizeCount(), 32);
    EXPECT_EQ(page.ColSizeCount(), 16);
    EXPECT_EQ(page.GetRowSize(1), 20);
    EXPECT_EQ(page.GetRowSize(20), 20);
    EXPECT_EQ(page.GetColSize(10), 80);
    EXPECT_EQ(page.GetRowHeight(20), 20);
    EXPECT_EQ(page.GetColWidth(1), 80);
    EXPECT_EQ(page.TableTypeName(), S("基本报表"));
    EXPECT_EQ(page.Head.FileID, S("GPTB"));
    EXPECT_EQ(page.TableType(), 4023);
    EXPECT_EQ(page.TableTypeSub(), 10);
    EXPECT_TRUE(page.AutoSplitCell());
    EXPECT_TRUE(page.EnabledRangeEdit());
    EXPECT_TRUE(page.GridOn());
    for (int r = 1; r <= 20; ++r)
        for (int c = 1; c <= 10; ++c) {
            TCell* cell = page.GetCell(c, r);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->Row, r);
            EXPECT_EQ(cell->Col, c);
            EXPECT_EQ(cell->Font().Name(), S("宋体"));
            EXPECT_EQ(cell->Font().Size(), 9);
            EXPECT_EQ(cell->AlignV(), valCenter);
        }
    // Column and row 0 are the title strips. They have display text but no cells, so GetCell
    // answers null for them just as it does past the last row or column.
    EXPECT_EQ(page.GetCell(11, 1), nullptr);
    EXPECT_EQ(page.GetCell(1, 21), nullptr);
    EXPECT_EQ(page.GetCell(0, 1), nullptr);
    QStringList titles;
    // GetDisplayData takes the row first, whereas GetCell, GetValue and SetValue take the column
    // first. Row 0 shows the column letters and column 0 the row numbers.
    for (int c = 1; c <= 10; ++c)
        titles << page.GetDisplayData(0, c);
    EXPECT_EQ(titles.join(u','), S("A,B,C,D,E,F,G,H,I,J"));
    EXPECT_EQ(page.GetDisplayData(7, 0), S("7"));
    // One field for the row numbers and one per column, named by the title.
    EXPECT_EQ(page.FieldCount(), 11);
    EXPECT_EQ(page.Field(10)->name, S("J"));

    // The pairs sit on the carries of the lettering, where an off-by-one would show: 26 is still
    // "Z" and 27 starts "AA". The last column a page may have is 255 = 9 * 26 + 21, hence "IU".
    // Index 0 has an empty title.
    const std::pair<int, const char*> names[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {255, "IU"},
                                                 {0, ""}};
    for (auto [n, t] : names)
        EXPECT_EQ(ColTitle(n), QString::fromLatin1(t)) << n;

    page.SetColCount(30);
    EXPECT_EQ(page.GetDisplayData(0, 30), S("AD"));
    EXPECT_EQ(page.GetColSize(30), 80);
    EXPECT_EQ(page.ColSizeCount(), 32);
    // Column 27 is "AA", so this checks that two-letter references resolve as well: A2 becomes 7 +
    // 1 = 8.
    page.SetValue(27, 1, S("7"));
    page.SetValue(1, 2, S("=AA1+1"));
    EXPECT_EQ(page.GetValue(1, 2), S("8"));
}

TEST(GenReportPage, SizesOutsideThePageRaise)
{
    TGenReportBase page;
    // Answers the exception's text, or an empty string when nothing was thrown, so a setter that
    // silently accepts the index fails the comparison.
    auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    // The texts of the two setter pairs differ by the blank after the colon, which tells
    // SetRowSize and SetColSize from SetRowHeight and SetColWidth. The comparison is exact, so the
    // blank counts.
    EXPECT_EQ(message([&] { page.SetRowSize(21, 5); }), S("行超界:21"));
    EXPECT_EQ(message([&] { page.SetColSize(11, 5); }), S("列超界:11"));
    EXPECT_EQ(message([&] { page.SetRowHeight(0, 5); }), S("行超界: 0"));
    EXPECT_EQ(message([&] { page.SetColWidth(11, 5); }), S("列超界: 11"));
    // Reading outside the page answers 0 where writing raises.
    EXPECT_EQ(page.GetRowSize(21), 0);
    EXPECT_EQ(page.GetColWidth(0), 0);
    // Height and size are one stored value under two names: what SetRowHeight writes, GetRowSize
    // reads.
    page.SetRowHeight(3, 33);
    EXPECT_EQ(page.GetRowSize(3), 33);
}

TEST_F(GenReport, FormulasFollowTheCellsTheyName)
{
    page->SetValue(1, 1, S("12"));
    page->SetValue(2, 1, S("=a1*2"));
    EXPECT_EQ(page->GetExpress(2, 1), S("=A1*2"));  // upper-cased as a whole
    EXPECT_EQ(page->GetValue(2, 1), S("24"));
    page->SetValue(3, 1, S("=A10"));
    // A10 is empty, so the formula shows an empty text, not 0. The reference also starts with the
    // characters "A1", so a plain search for the name would wrongly invalidate C1 when A1 changes.
    EXPECT_EQ(page->GetValue(3, 1), S(""));
    page->SetValue(1, 1, S("5"));
    EXPECT_EQ(Cell("B1")->Status(), 0);  // invalid, computed when read
    EXPECT_EQ(Cell("C1")->Status(), 1);  // A10 is not A1
    EXPECT_EQ(page->GetValue(2, 1), S("10"));
    // A chain: C2 names B1 which names A1.
    page->SetValue(3, 2, S("=B1+1"));
    EXPECT_EQ(page->GetValue(3, 2), S("11"));
    // C2 does not name A1 itself, so the change has to travel through B1: A1 = 1 makes B1 = 2 and
    // C2 = 3. If only direct users were invalidated, C2 would still show 11.
    page->SetValue(1, 1, S("1"));
    EXPECT_EQ(page->GetValue(3, 2), S("3"));

    struct Case {
        const char* formula;
        const char* value;
    } cases[] = {
        {"=A0+A+SUM", "111"},       // not cell references: the project answers
        {"=B2X", "7"},              // the name's rest after the row is ignored
        {"=A1 [note] + B2", "8"},   // blanks and bracketed parts are dropped
        {"=\"abc\"", "ABC"},        // string constants are upper-cased too
    };
    // With A1 = 1 from the step above, B2 = 7 makes the expected values below: "=B2X" gives 7 and
    // "=A1 [note] + B2" gives 1 + 7 = 8.
    page->SetValue(2, 2, S("7"));
    for (const Case& c : cases) {
        page->SetValue(4, 4, S(c.formula));
        EXPECT_EQ(page->GetValue(4, 4), S(c.value)) << c.formula;
    }
    // Exactly three questions, asked from left to right. "A0" has no valid row and "A" no row at
    // all, so they go to the project, while "B2X" and the other references were answered by the
    // page without asking.
    EXPECT_EQ(parent.Asked, (QStringList{S("A0"), S("A"), S("SUM")}));

    // A data-bound cell keeps what is written, "=" and all; its express is the source.
    TCell* d = Cell("E5");
    d->SetCellTypeSet(TCell::ctDataBind, true);
    d->SetDataSource(S("项目.名称"));
    page->SetValue(5, 5, S("=A1"));
    EXPECT_EQ(page->GetValue(5, 5), S("=A1"));
    EXPECT_EQ(d->DataSource(), S("项目.名称"));
    d->SetCellTypeSet(TCell::ctDataBind, false);
    // The source is only visible while the cell is data-bound; with the flag gone the same cell
    // answers an empty text.
    EXPECT_EQ(d->DataSource(), S(""));

    TCell* k = Cell("F6");
    k->SetDataBindType(6);
    EXPECT_EQ(k->DataBindType(), 6);
    EXPECT_TRUE(k->IsChart());
    // Of the two bind types tried, 6 counts as a chart and 7 does not. Setting the type back to 0
    // must leave the whole cell type at 0, with no bit of the earlier types behind.
    k->SetDataBindType(7);
    EXPECT_EQ(k->DataBindType(), 7);
    EXPECT_FALSE(k->IsChart());
    k->SetDataBindType(0);
    EXPECT_EQ(k->CellType(), 0);
}

TEST_F(GenReport, ACycleIsReportedOnceAndStops)
{
    // The answer tells whether the cell's text changed, not whether the formula could be computed.
    // The cycle itself shows up as an empty value and one message.
    EXPECT_TRUE(page->UpdataCell(1, 1, S("=A1")));
    EXPECT_EQ(page->GetValue(1, 1), S(""));
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, S("循环公式调用"));
    EXPECT_FALSE(page->RepeatCalc());
    // A two-cell cycle.
    page->UpdataCell(2, 1, S("=B2+1"));
    // UpdataCell takes the row first, unlike SetValue. These two calls therefore fill A2 with
    // "=B2+1" and B2 with "=A2+1", which closes the circle. The second cycle adds only one message
    // to the first.
    page->UpdataCell(2, 2, S("=A2+1"));
    EXPECT_EQ(prompt->Calls().size(), 2u);
    EXPECT_FALSE(page->UpdataCell(2, 2, page->GetValue(2, 2)));  // an equal text changes nothing
    EXPECT_TRUE(page->Changed());
}

TEST(GenReportPage, TextToVariantScansNumbers)
{
    // A text made up only of digits, points and signs counts as a number even when it is
    // malformed, and then has the value 0, as "1.2.3" and "-" do. An exponent needs at least one
    // digit behind it, and any other letter makes the whole text plain text, which is returned
    // unchanged.
    struct Case {
        const char* text;
        bool number;
        double value;
    } cases[] = {
        {"1.2.3", true, 0}, {"-", true, 0},      {".", true, 0},       {"1E5", true, 100000}, {"12", true, 12},
        {"-3.5", true, -3.5}, {"1E+2", true, 100}, {"1E", false, 0},   {"1E5x", false, 0},    {"", false, 0},
        {"12abc", false, 0}, {"abc", false, 0},  {"E5", false, 0},
    };
    for (const Case& c : cases) {
        const Variant v = TextToVariant(S(c.text));
        EXPECT_EQ(v.IsText(), !c.number) << c.text;
        if (c.number)
            EXPECT_DOUBLE_EQ(v.ToDouble(), c.value) << c.text;
        else
            EXPECT_EQ(v.ToString(), S(c.text));
    }
}

// ---------------------------------------------------------------- the .GPT stream

TEST(GenReportStream, HandWrittenFilesLoadAndWriteTheCurrentLayout)
{
    // The three versions sit on both sides of the layout's switches: 229 has neither row headers
    // nor a current position, 230 has both, and 2000 also has the id and the remarks.
    for (int version : {230, 229, 2000}) {
        SCOPED_TRACE(version);
        TGenReportBase page;
        Load(page, GptFile(version));
        EXPECT_EQ(page.LoadingVer(), version);
        EXPECT_EQ(page.RowCount(), 2);
        EXPECT_EQ(page.ColCount(), 2);
        EXPECT_EQ(page.GetRowSize(2), 25);
        EXPECT_EQ(page.GetColSize(2), 60);
        EXPECT_EQ(page.RowSizeCount(), 16);
        TCell* b1 = page.GetCell(2, 1);
        ASSERT_NE(b1, nullptr);
        EXPECT_EQ(b1->Status(), 0);  // not stored: computed when read
        EXPECT_EQ(b1->Value(), S("24"));
        EXPECT_EQ(b1->Format(), S(".##"));
        EXPECT_TRUE(b1->IsWrap());
        EXPECT_EQ(b1->Color(), 0x00FFFF);
        EXPECT_EQ(b1->Style().BTop, btSingle);
        EXPECT_EQ(b1->AlignH(), halCenter);
        EXPECT_TRUE(b1->Font().Style() & fsBold);
        EXPECT_EQ(page.GetCell(1, 2)->Style().ExtCols, 1);
        EXPECT_EQ(page.GetCell(2, 2)->Style().OftLeft, -1);
        EXPECT_EQ(page.GetCell(1, 2)->Row, 2);
        EXPECT_EQ(page.CurRow(), version >= 230 ? 2 : 0);
        EXPECT_EQ(page.CurCol(), version >= 230 ? 1 : 0);
        // Written back: the current version with row headers, byte for byte,
        // except the position a 229 file did not hold.
        QByteArray want = GptFile(2000);
        // The position is two 32-bit numbers, so the last 8 bytes are replaced by zeros. This
        // matches a page loaded from a 229 file, whose current row and column are both 0.
        if (version < 230)
            want.chop(8), want.append(QByteArray(8, '\0'));
        // B1 was read above, so its value text is "24" again when the page is written, as in the
        // fixture. Hex text keeps a mismatch readable in the failure message.
        EXPECT_EQ(Saved(page).toHex(), want.toHex());
        TGenReportBase again;
        Load(again, Saved(page));
        EXPECT_EQ(Saved(again), Saved(page));
        // A formula still follows its cell after loading.
        page.SetValue(1, 1, S("4"));
        // Loading has to rebuild the link from A1 to B1, not just the texts: without it B1 would
        // keep showing 24 after the write.
        EXPECT_EQ(page.GetValue(2, 1), S("8"));
    }
}

TEST(GenReportStream, ANewPageWritesAndReadsItself)
{
    TGenReportBase page;
    page.SetValue(3, 4, S("=1+2"));
    page.SetRowHeight(4, 31);
    const QByteArray bytes = Saved(page);
    TGenReportBase copy;
    Load(copy, bytes);
    EXPECT_EQ(copy.RowCount(), 20);
    EXPECT_EQ(copy.GetValue(3, 4), S("3"));
    EXPECT_EQ(copy.GetRowSize(4), 31);
    EXPECT_EQ(Saved(copy), bytes);
}

TEST(GenReportStream, WrongHeadCutAndHostileFilesAreRefused)
{
    TGenReportBase page;
    page.SetValue(1, 1, S("keep"));
    const QByteArray before = Saved(page);
    QByteArray wrong = GptFile(230);
    // The text starts behind a 2-byte length, so index 2 is the first letter of the head.
    wrong[2] = 'X';  // "XPTB"
    try {
        Load(page, wrong);
        ADD_FAILURE() << "a foreign head loaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), S("错误的文件类型"));
    }
    // Every cut of a good file is refused, and the cells stay as they were.
    const QByteArray good = GptFile(2000);
    // Tries each shorter length, from no bytes at all to only the last byte missing. A load
    // therefore has to read and check everything before it replaces any cell: a page changed
    // halfway would lose "keep" or its 10 columns.
    for (int n = 0; n < good.size(); ++n) {
        TGenReportBase p;
        p.SetValue(1, 1, S("keep"));
        EXPECT_ANY_THROW(Load(p, good.left(n))) << n;
        EXPECT_EQ(p.GetValue(1, 1), S("keep")) << n;
        EXPECT_EQ(p.ColCount(), 10) << n;
    }
    // Hostile values inside a whole file.
    auto patched = [&](int offsetFromRows, const QByteArray& with) {
        QByteArray b = good;
        // The first row header is the number 1000 followed by zeros, e8 03 in little-endian order.
        // Offsets are counted from there, so a change in the parts before the rows does not move
        // them.
        const int rows = b.indexOf(QByteArray::fromHex("e8030000000000000000000000"));  // first row header
        b.replace(rows + offsetFromRows, with.size(), with);
        return b;
    };
    // Offset 14 skips the row header and reaches the cell count. Behind it come 4 bytes of count,
    // 5 each for the two texts "12", 2 for the empty format and 4 each for colour and cell type,
    // so 14 + 24 = 38 is A1's first border. Six borders and two alignment bytes later, at +8, is
    // OftTop, where 00ffffff reads as -256; +16 is ExtRows, where ffffffff reads as -1.
    const QByteArray hostile[] = {
        patched(14, QByteArray::fromHex("ffffff7f")),  // a cell count past the end
        patched(14, QByteArray::fromHex("01000000")),  // a row narrower than the page
        patched(14 + 4 + 5 + 5 + 2 + 4 + 4, QByteArray::fromHex("09")),  // a border kind 9 in A1
        patched(14 + 4 + 5 + 5 + 2 + 4 + 4 + 8, QByteArray::fromHex("00ffffff")),  // A1 covered from far above
        patched(14 + 4 + 5 + 5 + 2 + 4 + 4 + 16, QByteArray::fromHex("ffffffff")),  // a negative span
    };
    // No rows but a width of 2^31 - 1.
    QByteArray wide = good;
    // Row count 2, column count 2, list length 16, then the row sizes 20 and 25. The column count
    // therefore lies 4 bytes into the match.
    const int counts = wide.indexOf(QByteArray::fromHex("0200000002000000100000001400000019000000"));
    ASSERT_GT(counts, 0);
    wide.replace(counts + 4, 4, QByteArray::fromHex("ffffff7f"));
    const int rowCount = wide.indexOf(QByteArray::fromHex("02000000e8030000"));
    ASSERT_GT(rowCount, 0);
    // Keeps everything before the rows, then writes a row count of 0, the single byte that follows
    // the rows and the 8 bytes of position. With no rows left, no row's cell count can contradict
    // the huge width, so the width itself must be checked.
    wide = wide.left(rowCount) + QByteArray::fromHex("00000000") + QByteArray::fromHex("01") + wide.right(8);
    {
        // The same file with its true width loads: a page of no rows.
        QByteArray narrow = wide;
        // A counter-check: the same bytes with a sensible width load, so the refusal further down
        // is due to the width and not to the way the file was cut together.
        narrow.replace(counts + 4, 4, QByteArray::fromHex("02000000"));
        TGenReportBase p;
        Load(p, narrow);
        EXPECT_EQ(p.RowCount(), 0);
        EXPECT_EQ(p.ColCount(), 2);
    }
    for (const QByteArray& h : {hostile[0], hostile[1], hostile[2], hostile[3], hostile[4], wide}) {
        TGenReportBase p;
        EXPECT_ANY_THROW(Load(p, h));
        EXPECT_EQ(p.RowCount(), 20);
    }
    // The file loader answers false and keeps nothing half read.
    const QString fn = QDir::temp().filePath(QStringLiteral("p76-hostile.GPT"));
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(hostile[0]);
    f.close();
    // Unlike LoadFromStream, this loader reports a bad or absent file by its answer and lets no
    // exception out.
    EXPECT_FALSE(page.LoadFromAloneFile(fn));
    EXPECT_FALSE(page.LoadFromAloneFile(fn + S(".missing")));
    EXPECT_EQ(page.GetValue(1, 1), S("keep"));
    QFile::remove(fn);
    // Covers the foreign head and both failed file loads at once: byte for byte, none of them
    // touched the page.
    EXPECT_EQ(Saved(page), before);
}

TEST(GenReportStream, XmlRoundTripComputesAlike)
{
    TGenReportBase page;
    Load(page, GptFile(2000));
    page.SetValue(1, 1, S("3"));
    TXMLDocument xml = CreateXMLDocument();
    TXMLNode root = xml.AppendChild(xml.CreateElement(QStringLiteral("Page")));
    page.XMLEnCode(root);
    const QString text = root.XML();
    EXPECT_TRUE(text.contains(S("RowCount=\"2\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(S("GridOn=\"TRUE\"")));
    // As in the stream, the list begins with its own length, 16, followed by the row sizes.
    EXPECT_TRUE(text.contains(S("<RowSize>16,20,25,")));
    EXPECT_TRUE(text.contains(S("FontStyle=\"B\"")));
    EXPECT_TRUE(text.contains(S("<TCellRow>")));
    TGenReportBase copy;
    copy.XMLDecode(root);
    EXPECT_EQ(copy.RowCount(), 2);
    EXPECT_EQ(copy.ColCount(), 2);
    EXPECT_EQ(copy.GetColSize(2), 60);
    EXPECT_EQ(copy.GetValue(2, 1), S("6"));
    EXPECT_TRUE(copy.GetCell(2, 1)->Font().Style() & fsBold);
    EXPECT_EQ(copy.GetCell(1, 2)->Style().ExtCols, 1);
    EXPECT_EQ(copy.GetCell(2, 2)->Row, 2);
    copy.SetValue(1, 1, S("10"));
    EXPECT_EQ(copy.GetValue(2, 1), S("20"));
    // Written again, the stream of the copy matches the original's.
    page.SetValue(1, 1, S("10"));
    // The write to A1 left B1 uncomputed, while the copy's B1 has already been read. Reading it
    // here brings both pages to the same state before their streams are compared. The opening 40
    // bytes of the head take no part in the comparison.
    page.GetValue(2, 1);
    EXPECT_EQ(Saved(copy).mid(40), Saved(page).mid(40));
    // A negative size count is refused (decoding took the elements it read: encode again).
    TXMLDocument xml2 = CreateXMLDocument();
    root = xml2.AppendChild(xml2.CreateElement(QStringLiteral("Page")));
    page.XMLEnCode(root);
    TXMLNode sizes = FindXMLChild(root, QStringLiteral("RowSize"));
    ASSERT_TRUE(bool(sizes));
    sizes.SetText(QStringLiteral("-1"));
    TGenReportBase bad;
    EXPECT_ANY_THROW(bad.XMLDecode(root));
    EXPECT_EQ(bad.RowCount(), 20);
    // A width the rows do not have, or one far too large, is refused and the page stays.
    for (const char* cols : {"3", "1000000000"}) {
        TXMLDocument x = CreateXMLDocument();
        TXMLNode r = x.AppendChild(x.CreateElement(QStringLiteral("Page")));
        page.XMLEnCode(r);
        // The stored rows still have two cells each, so a width of 3 contradicts them, and the
        // very large one must be refused before anything is sized by it.
        r.SetAttribute(QStringLiteral("ColCount"), QString::fromLatin1(cols));
        TGenReportBase p;
        p.SetValue(1, 1, S("keep"));
        EXPECT_ANY_THROW(p.XMLDecode(r)) << cols;
        EXPECT_EQ(p.ColCount(), 10);
        EXPECT_EQ(p.GetValue(1, 1), S("keep"));
    }
}

// ---------------------------------------------------------------- commands

TEST_F(GenReport, CommandsRecordTheirUndoTexts)
{
    // The cases run in order on one selection and build on each other: the second CombineClick
    // undoes the first, and SetDataBindClick(false) takes back the earlier binding. An empty undo
    // text marks a command that changes the page but leaves no undo step. A new case belongs where
    // its effect is not already in place.
    struct Case {
        const char* undo;  // empty: no step
        std::function<void()> run;
        std::function<bool()> effect;
    };
    // B2 and C3 are opposite corners of the selection; an effect seen on C3 shows that the command
    // went beyond the top left cell. The pointers are used through the whole loop, so the undo,
    // which rebuilds the page, has to wait until after it.
    TCell* b2 = Cell("B2");
    TCell* c3 = Cell("C3");
    const Case cases[] = {
        {"字体", [&] { page->FontNameChange(S("黑体")); }, [&] { return c3->Font().Name() == S("黑体"); }},
        {"字号", [&] { page->FontSizeChange(14); }, [&] { return c3->Font().Size() == 14; }},
        {"加粗", [&] { page->FontBoldClick(true); }, [&] { return bool(c3->Font().Style() & fsBold); }},
        {"倾斜", [&] { page->FontItalicClick(true); }, [&] { return bool(c3->Font().Style() & fsItalic); }},
        {"下划线", [&] { page->FontUnderClick(true); }, [&] { return bool(b2->Font().Style() & fsUnderline); }},
        {"文字颜色", [&] { page->FontColorClick(0xFF); }, [&] { return c3->Font().Color() == 0xFF; }},
        {"背景颜色", [&] { page->FontBackGroundClick(0xFF00); }, [&] { return c3->Color() == 0xFF00; }},
        {"右对齐", [&] { page->TextRightClick(true); }, [&] { return c3->AlignH() == halRight; }},
        {"居中", [&] { page->BtnTextMidClick(true); }, [&] { return c3->AlignH() == halCenter; }},
        {"左对齐", [&] { page->TextLeftClick(true); }, [&] { return c3->AlignH() == halLeft; }},
        {"上对齐", [&] { page->TextTopClick(true); }, [&] { return c3->AlignV() == valTop; }},
        {"下对齐", [&] { page->TextBottomClick(true); }, [&] { return c3->AlignV() == valBottom; }},
        {"垂直居中", [&] { page->TextCenterClick(true); }, [&] { return c3->AlignV() == valCenter; }},
        {"单元格式", [&] { page->TextFormatClick(S("0.00")); }, [&] { return c3->Format() == S("0.00"); }},
        {"自动换行", [&] { page->TextWrapClick(); }, [&] { return c3->IsWrap(); }},
        {"数据绑定", [&] { page->DataBindClick(); }, [&] { return c3->IsDataBind(); }},
        {"行扩展", [&] { page->RowExtendClick(true); }, [&] { return c3->IsRowExtend(); }},
        {"禁止本行扩展", [&] { page->DisRowExtendClick(true); }, [&] { return c3->IsDisRowExtend(); }},
        {"列扩展", [&] { page->ColExtendClick(true); }, [&] { return c3->IsColExtend(); }},
        {"", [&] { page->ProtectedClick(); }, [&] { return c3->IsProtected(); }},
        {"", [&] { page->CheckBoxClick(); }, [&] { return c3->IsCheckBox(); }},
        {"", [&] { page->PickListClick(); }, [&] { return c3->IsPickList(); }},
        {"", [&] { page->DateTimeClick(); }, [&] { return c3->IsDateTime(); }},
        {"", [&] { page->SetDataBindClick(false); }, [&] { return !c3->IsDataBind(); }},
        {"边框线", [&] { page->BtnBoundClick(6); }, [&] { return c3->Style().BRight == btSingle; }},
        {"合并单元格", [&] { page->CombineClick(); }, [&] { return b2->Style().ExtCols == 1; }},
        {"取消合并单元格", [&] { page->CombineClick(); }, [&] { return b2->Style().ExtCols == 0; }},
        {"", [&] { page->UnCombineClick(); }, [&] { return prompt->Calls().size() == 1; }},  // nothing merged
    };
    page->SetRange(2, 2, 3, 3);
    for (const Case& c : cases) {
        const int before = UndoCount();
        // Reset before each command, or the flag left by an earlier one would hide a command that
        // forgets to set it.
        page->SetChanged(false);
        c.run();
        EXPECT_TRUE(c.effect()) << c.undo;
        // The last case is recognised by its address, which works because the loop variable is a
        // reference into the array.
        EXPECT_TRUE(page->Changed() || &c == &cases[std::size(cases) - 1]) << c.undo;  // unmerging nothing changes nothing
        if (*c.undo) {
            EXPECT_EQ(UndoCount(), before + 1) << c.undo;
            EXPECT_EQ(UndoText(), S(c.undo));
        } else {
            EXPECT_EQ(UndoCount(), before) << UndoText().toStdString();
        }
    }
    EXPECT_EQ(prompt->Calls()[0].Text, S("请选择合并单元"));
    // Undo restores the page through its stream.
    doc.PageSaver()->Undo(&doc);
    // The last recorded step is the unmerging, so undoing it brings the merge of B2 back. The page
    // is looked up by its type number, as undo may have put a new object into the document.
    auto* restored = dynamic_cast<TGenReportBase*>(doc.TableByType(4023));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetCell(2, 2)->Style().ExtCols, 1);
}

TEST_F(GenReport, TogglesFollowTheTopLeftCellAndDecimalsItsFormat)
{
    Cell("B2")->Font().SetStyle(fsBold);
    page->SetRange(2, 2, 3, 3);
    page->FontBoldClick(true);
    for (const char* n : {"B2", "C2", "B3", "C3"})
        EXPECT_TRUE(Cell(n)->Font().Style() & fsBold) << n;
    page->FontBoldClick(false);
    for (const char* n : {"B2", "C2", "B3", "C3"})
        EXPECT_FALSE(Cell(n)->Font().Style() & fsBold) << n;

    // Only B2 wraps at this point. The command takes the opposite of the top left cell's state and
    // gives it to the whole range, so the first click clears wrapping everywhere instead of
    // flipping each cell, and the second sets it everywhere.
    Cell("B2")->SetCellTypeSet(TCell::ctWrap, true);
    page->TextWrapClick();
    for (const char* n : {"B2", "C2", "B3", "C3"})
        EXPECT_FALSE(Cell(n)->IsWrap()) << n;
    page->TextWrapClick();
    EXPECT_TRUE(Cell("C3")->IsWrap());

    // Expected formats in order: two clicks add a place each, then three take one away. At "." no
    // place is left and a further click changes nothing.
    const char* formats[] = {".#", ".##", ".#", ".", "."};
    page->AddDecClick();
    EXPECT_EQ(Cell("C3")->Format(), S(formats[0]));
    page->AddDecClick();
    EXPECT_EQ(Cell("C3")->Format(), S(formats[1]));
    for (int i = 2; i < 5; ++i) {
        page->DecDecClick();
        EXPECT_EQ(Cell("C3")->Format(), S(formats[i])) << i;
    }

    // A selection starting on the title row has no reference cell: nothing changes.
    page->SetRange(2, 0, 3, 3);
    const int before = UndoCount();
    page->ProtectedClick();
    page->TextWrapClick();
    EXPECT_FALSE(Cell("B2")->IsProtected());
    EXPECT_TRUE(Cell("B2")->IsWrap());
    EXPECT_EQ(UndoCount(), before + 1);  // the wrap command's step stays recorded

    // Binding a merged area binds its anchor only; the forced form binds all.
    page->SetRange(5, 5, 6, 6);
    page->CombineClick();
    page->DataBindClick();
    EXPECT_TRUE(Cell("E5")->IsDataBind());
    EXPECT_FALSE(Cell("F6")->IsDataBind());
    // The selection and the merge are unchanged since the last click, so F6 becoming bound here
    // comes from the forced form alone.
    page->SetDataBindClick(true);
    EXPECT_TRUE(Cell("F6")->IsDataBind());
}

TEST_F(GenReport, BordersOnB2ToC3)
{
    // Expected kinds after each command on a page with no borders: B2 top, C3
    // bottom, B1 bottom, C4 top, B2 left, A3 right, C3 right, D2 left, B2 right (inner).
    struct Case {
        // Each line between cells is kept twice, as the edge of the cell inside and as the
        // opposite edge of its neighbour, so the samples come in pairs. In type 1, C3's bottom and
        // C4's top both become 4. Only type 6 also rules the inner line, the last value; 7 and 8
        // draw the outer box in kinds 4 and 5.
        int type;
        std::array<int, 9> want;
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}}, {1, {0, 4, 0, 4, 0, 0, 0, 0, 0}}, {2, {4, 0, 4, 0, 0, 0, 0, 0, 0}},
        {3, {0, 0, 0, 0, 4, 4, 0, 0, 0}}, {4, {0, 0, 0, 0, 0, 0, 4, 4, 0}}, {5, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, {4, 4, 4, 4, 4, 4, 4, 4, 4}}, {7, {4, 4, 4, 4, 4, 4, 4, 4, 0}}, {8, {5, 5, 5, 5, 5, 5, 5, 5, 0}},
        {9, {0, 5, 0, 5, 0, 0, 0, 0, 0}}, {10, {0, 5, 0, 5, 0, 0, 0, 0, 0}}, {11, {4, 4, 4, 4, 0, 0, 0, 0, 0}},
        {12, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh page for each type, so no border from an earlier command can pass as the result
        // of this one.
        TGenReportBase p;
        p.SetRange(2, 2, 3, 3);
        p.BtnBoundClick(c.type);
        auto st = [&](int col, int row) { return p.GetCell(col, row)->Style(); };
        const std::array<int, 9> got = {st(2, 2).BTop,  st(3, 3).BBottom, st(2, 1).BBottom,
                                        st(3, 4).BTop,  st(2, 2).BLeft,   st(1, 3).BRight,
                                        st(3, 3).BRight, st(4, 2).BLeft,  st(2, 2).BRight};
        EXPECT_EQ(got, c.want) << c.type;
        EXPECT_TRUE(p.Changed());
    }
    // Clearing leaves the neighbours; no lines writes "not defined" into them too.
    TGenReportBase p;
    // Types 0 and 5 look alike in the table, because they start there from a page without borders.
    // Ruling everything first makes them differ: after 0, B1 still has its bottom line, after 5 it
    // has lost it.
    p.SetRange(2, 2, 3, 3);
    p.BtnBoundClick(6);
    p.BtnBoundClick(0);
    EXPECT_EQ(p.GetCell(2, 2)->Style().BTop, btNodef);
    EXPECT_EQ(p.GetCell(2, 1)->Style().BBottom, btSingle);
    p.BtnBoundClick(6);
    p.BtnBoundClick(5);
    EXPECT_EQ(p.GetCell(2, 1)->Style().BBottom, btNodef);
    // A selection over a merge anchor is widened to the whole merge.
    TGenReportBase m;
    m.SetRange(2, 2, 3, 3);
    m.CombineClick();
    // Only the anchor B2 is selected, but the box has to go around B2:C3. C3's bottom and D3's
    // left would stay bare if the command worked on the selection as given.
    m.SetRange(2, 2, 2, 2);
    m.BtnBoundClick(7);
    EXPECT_EQ(m.GetCell(3, 3)->Style().BBottom, btSingle);
    EXPECT_EQ(m.GetCell(4, 3)->Style().BLeft, btSingle);
}

TEST_F(GenReport, MergeAndUnmergeWithTheirMessages)
{
    page->SetRange(1, 1, 2, 2);
    page->CombineClick();
    EXPECT_EQ(Cell("A1")->Style().ExtRows, 1);
    EXPECT_EQ(Cell("A1")->Style().ExtCols, 1);
    EXPECT_EQ(Cell("A1")->AlignH(), halCenter);
    // Each covered cell holds its own way back to A1: B1 one column left, A2 one row up, B2 both.
    // A lookup from any covered cell depends on these offsets agreeing with the anchor's ExtRows
    // and ExtCols.
    EXPECT_EQ(Cell("B1")->Style().OftLeft, -1);
    EXPECT_EQ(Cell("B1")->Style().OftTop, 0);
    EXPECT_EQ(Cell("A2")->Style().OftTop, -1);
    EXPECT_EQ(Cell("B2")->Style().OftTop, -1);
    EXPECT_EQ(Cell("B2")->Style().OftLeft, -1);
    EXPECT_TRUE(page->IsRangeCombine());
    // A merged range is not merged again.
    page->Combine(page->GetCellRange(), false);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, S("不能合并已合并单元"));
    // Forced, it is unmerged first and merged again.
    page->SetRange(1, 1, 3, 2);
    page->Combine(page->GetCellRange(), true);
    // The old 2 x 2 merge becomes A1:C2. C2 was a plain cell before and must now point two columns
    // back, and the old cells must not keep a stale extent.
    EXPECT_EQ(Cell("A1")->Style().ExtCols, 2);
    EXPECT_EQ(Cell("C2")->Style().OftLeft, -2);
    // Merging the merge again unmerges it; borders and alignment stay.
    page->CombineClick();
    EXPECT_FALSE(Cell("A1")->IsExtCell());
    EXPECT_FALSE(Cell("C2")->IsCombine());
    EXPECT_EQ(Cell("A1")->AlignH(), halCenter);
    // A single plain cell asks for a merge.
    page->SetRange(4, 4, 4, 4);
    page->CombineClick();
    EXPECT_EQ(prompt->Calls().back().Text, S("请选择合并单元"));

    // A selection ending on the anchor of a 2 x 3 merge grows over it.
    page->SetRange(2, 5, 4, 6);
    page->CombineClick();
    // The selection is A4:B5 and the merge covers B5:D6. Touching the anchor pulls the right edge
    // from column 2 to 4 and the bottom edge from row 5 to 6, while the left and top edges stay.
    page->SetRange(1, 4, 2, 5);
    const Types::TRect r = page->MouseRange1();
    EXPECT_EQ(r.Right, 4);
    EXPECT_EQ(r.Bottom, 6);
    EXPECT_EQ(r.Left, 1);
    EXPECT_EQ(r.Top, 4);
}

// ---------------------------------------------------------------- rows, columns, formulas

TEST_F(GenReport, RowInsertAndDeleteAdjustFormulas)
{
    page->SetValue(2, 1, S("=A3+A4"));
    page->SetValue(3, 1, S("=A2"));
    page->SetValue(4, 1, S("=A3+A4 ;含税"));
    // Two selected rows mean two inserted rows, placed above row 3. References from row 3 on move
    // by 2, so A3 + A4 becomes A5 + A6, while A2 lies above the gap and stays.
    page->SetRange(1, 3, 1, 4);
    ASSERT_TRUE(page->Insert());
    EXPECT_EQ(UndoText(), S("插入行"));
    EXPECT_EQ(page->RowCount(), 22);
    EXPECT_EQ(page->GetExpress(2, 1), S("=A5+A6"));
    EXPECT_EQ(page->GetExpress(3, 1), S("=A2"));
    EXPECT_EQ(page->GetExpress(4, 1), S("=A5+A6;含税"));  // the note is kept
    EXPECT_EQ(page->RowSizeCount(), 32);

    // Written anew, since the formula now names rows 5 and 6. After row 3 is deleted, the
    // reference to it becomes the constant 0, which keeps the formula computable, and A4 moves up
    // to A3.
    page->SetValue(2, 1, S("=A3+A4"));
    page->SetRange(1, 3, 1, 3);
    ASSERT_TRUE(page->Delete());
    EXPECT_EQ(UndoText(), S("删除行"));
    EXPECT_EQ(page->RowCount(), 21);
    EXPECT_EQ(page->GetExpress(2, 1), S("=0+A3"));
    EXPECT_EQ(page->ChgRlType(), 1);
    // Cells carry their own row number, so each row below a change must be renumbered.
    for (int r = 1; r <= page->RowCount(); ++r)
        EXPECT_EQ(page->GetCell(1, r)->Row, r);
}

TEST_F(GenReport, ColumnInsertAndDeleteAdjustFormulas)
{
    page->SetColCount(30);
    page->SetValue(1, 2, S("=C1"));
    page->SetValue(2, 2, S("=B1"));
    page->SetValue(3, 2, S("=Z1"));
    page->SetValue(4, 2, S("=AA1+AB7"));
    page->SetValue(5, 2, S("=D1"));
    // SetCurPos takes row, then column, so the new column goes in at C. Formulas must change in
    // two ways at once: the cells from C2 on move right, and their references from column C on
    // move by one. "=Z1" becomes "=AA1", where the name grows by a letter.
    page->SetCurPos(1, 3);
    ASSERT_TRUE(page->InsertColumn());
    EXPECT_EQ(page->ColCount(), 31);
    // C2 moved to D2 and so on; the formulas moved with their cells.
    EXPECT_EQ(page->GetExpress(1, 2), S("=D1"));
    EXPECT_EQ(page->GetExpress(2, 2), S("=B1"));
    EXPECT_EQ(page->GetExpress(4, 2), S("=AA1"));
    EXPECT_EQ(page->GetExpress(5, 2), S("=AB1+AC7"));
    EXPECT_EQ(page->GetExpress(6, 2), S("=E1"));
    EXPECT_EQ(page->GetColSize(3), 80);
    EXPECT_EQ(page->Field(31)->name, S("AE"));
    for (int r = 1; r <= page->RowCount(); ++r)
        EXPECT_EQ(page->GetRows(r)->ColCount(), 31);

    page->SetCurPos(1, 3);
    // Deleting the column just inserted restores the earlier formulas exactly. The second deletion
    // hits the original column C, so A2's reference to it becomes 0, and the "=D1" that moves from
    // E2 to D2 becomes "=C1".
    ASSERT_TRUE(page->DeleteColumn());
    EXPECT_EQ(page->ColCount(), 30);
    EXPECT_EQ(page->GetExpress(1, 2), S("=C1"));
    EXPECT_EQ(page->GetExpress(4, 2), S("=AA1+AB7"));
    page->SetCurPos(1, 3);
    ASSERT_TRUE(page->DeleteColumn());
    EXPECT_EQ(page->GetExpress(1, 2), S("=0"));
    EXPECT_EQ(page->GetExpress(4, 2), S("=C1"));  // was =D1
    for (int r = 1; r <= page->RowCount(); ++r) {
        // The row's column count and its number of cells are checked separately, since a deletion
        // that updates only one of them would leave them at odds.
        EXPECT_EQ(page->GetRows(r)->ColCount(), 29);
        EXPECT_EQ(page->GetRows(r)->CellNumber(), 29);
    }
}

TEST(GenReportFormula, RewritesTokenByToken)
{
    TGenReportBase page;
    // Type 1 with index 3 rewrites as for one row inserted at row 3: row numbers from 3 on grow by
    // 1, smaller ones stay.
    page.SetChgRlType(1);
    page.SetInsertedIndex(3);
    // The output is exact, blanks included. Blanks between tokens are dropped, even around words,
    // but a number constant is followed by one, as in "=A1*2 " and "1.5 )". Quoted text,
    // everything behind the semicolon and a name behind "￥" are copied without rewriting, so the
    // A3 in a note stays A3.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"=A1 * 2", "=A1*2 "},
        {"=A3+A4", "=A4+A5"},
        {"=A2+AB3", "=A2+AB4"},
        {"=SUM(A3, 1.5)", "=SUM(A4,1.5 )"},
        {"=A3+A4 ;含税", "=A4+A5;含税"},
        {"=A3+1 ; A3 备注", "=A4+1 ; A3 备注"},
        {"=A3 + \"x\"", "=A4+\"x\""},
        {"=IF A3>0 THEN A4 ELSE 0", "=IFA4>0 THENA5ELSE0 "},
        {"=A3 + ￥A4", "=A4+￥A4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(page.AdjustFormula(S(c.in)), S(c.out)) << c.in;
}

TEST_F(GenReport, RowsInsideMergesKeepBordersAndSizes)
{
    // A ruled 2 x 3 merge at B2:D3 and a ruled cell B5.
    page->SetRange(2, 2, 4, 3);
    page->CombineClick();
    page->SetRange(1, 1, 6, 6);
    page->BtnBoundClick(6);
    page->SetRange(1, 3, 1, 3);
    ASSERT_TRUE(page->Insert());
    // Row 3 lies inside the merge, so the new row has to join it: B2 now covers two more rows
    // instead of one, the new cells point one row up, and the old bottom row points two rows up.
    EXPECT_EQ(Cell("B2")->Style().ExtRows, 2);
    for (const char* n : {"B3", "C3", "D3"}) {
        EXPECT_EQ(Cell(n)->Style().OftTop, -1) << n;
        EXPECT_TRUE(Cell(n)->IsCombine()) << n;
    }
    EXPECT_EQ(Cell("C3")->Style().OftLeft, -1);
    EXPECT_EQ(Cell("D4")->Style().OftTop, -2);
    EXPECT_EQ(Cell("A3")->Style().BLeft, btSingle);  // the new row is ruled
    EXPECT_EQ(Cell("F3")->Style().BRight, btSingle);

    // Deleting the anchor's row makes the cell below the anchor, with its texts.
    Cell("B2")->SetValue(S("合并"));
    // Removes the row holding the anchor. The merge had three rows, B2:D4, and must survive with
    // two, so the cell moving up into B2 takes over the text and the extent, with ExtRows down
    // from 2 to 1.
    page->SetRange(1, 2, 1, 2);
    ASSERT_TRUE(page->Delete());
    EXPECT_EQ(Cell("B2")->Value(), S("合并"));
    EXPECT_EQ(Cell("B2")->Style().ExtRows, 1);
    EXPECT_EQ(Cell("B2")->Style().ExtCols, 2);
    EXPECT_EQ(Cell("B2")->Style().OftTop, 0);
    EXPECT_EQ(Cell("D3")->Style().OftTop, -1);

    // Columns: inserting inside the merge widens it, deleting its anchor column moves the anchor.
    page->SetCurPos(2, 3);
    // The merge was three columns wide. A column inserted at C lies inside it, so ExtCols grows
    // from 2 to 3 and the last column points three columns back. Deleting column B afterwards
    // takes the anchor away and returns the width to three columns.
    ASSERT_TRUE(page->InsertColumn());
    EXPECT_EQ(Cell("B2")->Style().ExtCols, 3);
    EXPECT_EQ(Cell("C3")->Style().OftLeft, -1);
    EXPECT_EQ(Cell("E2")->Style().OftLeft, -3);
    EXPECT_EQ(Cell("C1")->Style().BBottom, btSingle);  // borders of the left neighbour
    page->SetCurPos(2, 2);
    ASSERT_TRUE(page->DeleteColumn());
    EXPECT_EQ(Cell("B2")->Style().ExtCols, 2);
    EXPECT_EQ(Cell("B2")->Style().OftLeft, 0);
    EXPECT_EQ(Cell("D3")->Style().OftLeft, -2);
    EXPECT_EQ(page->GetColSize(2), 80);
}

TEST_F(GenReport, MacroMethodsFromATableMacro)
{
    // Each FUNCTION line names a macro and the RETURN line behind it is its body, so a test reads
    // the result of one grid method through one call.
    page->SetMacroList(QStringList{S("RETURN"), S("FUNCTION T1"), S("RETURN SETROWCOUNT(1024)"),
                                   S("FUNCTION T2"), S("RETURN SETROWCOUNT(30)"), S("FUNCTION T3"),
                                   S("RETURN INSERTROW(31)"), S("FUNCTION T4"), S("RETURN INSERTROW(2)"),
                                   S("FUNCTION T5"), S("RETURN GETCELLREGION(2, 2)"), S("FUNCTION T6"),
                                   S("RETURN GETCELLREADONLY(1, 1)"), S("FUNCTION T7"), S("RETURN APPENDROW()"),
                                   S("FUNCTION T8"), S("RETURN SETCOLOR(1, 1, 255, 65280)"), S("FUNCTION T9"),
                                   S("RETURN CELLTYPE(1, 1, 2, 2, 1)"), S("FUNCTION T10"),
                                   S("RETURN CELLALIGN(3, 3, 2, \".##\")"), S("FUNCTION T11"),
                                   S("RETURN DELETEROW(0)"), S("FUNCTION T12"), S("RETURN SETCOLCOUNT(256)")});
    auto call = [&](const char* name) {
        Variant r;
        EXPECT_TRUE(page->CallMacro(QString::fromLatin1(name), {}, r)) << name;
        return r;
    };
    // 1024 rows are one too many: the call changes nothing and answers the count in force.
    EXPECT_EQ(call("T1").ToInteger(), 20);
    EXPECT_EQ(page->RowCount(), 20);
    // The answer is the count before the change, not the new one: 20 comes back while the page
    // already has 30 rows.
    EXPECT_EQ(call("T2").ToInteger(), 20);
    EXPECT_EQ(page->RowCount(), 30);
    // With 30 rows, row 31 does not exist yet, so nothing can be inserted there and the call
    // answers false.
    EXPECT_FALSE(call("T3").ToBool());
    EXPECT_EQ(page->RowCount(), 30);
    EXPECT_TRUE(call("T4").ToBool());
    EXPECT_EQ(page->RowCount(), 31);
    page->SetRange(2, 2, 3, 3);
    page->CombineClick();
    EXPECT_EQ(call("T5").ToString(), S("2,2;3,3"));
    EXPECT_FALSE(call("T6").ToBool());
    Cell("A1")->SetCellType(1);
    // The answer is true only when the cell type is exactly 1. With 1 | 4 the protected bit is
    // still set, but the call says false.
    EXPECT_TRUE(call("T6").ToBool());
    Cell("A1")->SetCellType(1 | 4);
    EXPECT_FALSE(call("T6").ToBool());  // protected and more
    EXPECT_EQ(call("T8").ToInteger(), 0);
    EXPECT_EQ(Cell("A1")->Color(), 255);
    EXPECT_EQ(Cell("A1")->Font().Color(), 65280);
    EXPECT_TRUE(call("T9").ToBool());
    EXPECT_EQ(Cell("B2")->CellType(), 1);
    EXPECT_TRUE(call("T10").ToBool());
    EXPECT_EQ(Cell("C3")->AlignH(), halCenter);
    EXPECT_EQ(Cell("C3")->Format(), S(".##"));
    EXPECT_FALSE(call("T11").ToBool());
    // One column over the limit of 255. As with the rows, the count stays and the current one, 10,
    // is the answer.
    EXPECT_EQ(call("T12").ToInteger(), 10);
    EXPECT_EQ(page->ColCount(), 10);
    EXPECT_FALSE(page->InMacro());


    // A formula naming the appended row's first cell follows a write into it.
    page->SetValue(2, 1, S("=A32*3"));
    // The page has 31 rows, so A32 does not exist yet and counts as 0. The formula must still be
    // linked once the row is appended: writing 2 into A32 has to invalidate B1 and give 6.
    EXPECT_EQ(page->GetValue(2, 1), S("0"));
    EXPECT_TRUE(call("T7").ToBool());
    EXPECT_EQ(page->RowCount(), 32);
    EXPECT_EQ(page->GetCell(1, 32)->Row, 32);
    EXPECT_EQ(page->RowSizeCount(), 48);
    page->SetValue(1, 32, S("2"));
    EXPECT_EQ(Cell("B1")->Status(), 0);
    EXPECT_EQ(page->GetValue(2, 1), S("6"));

    // "SENDTOEXCEL" loads the page from a file: 0, or -1 when that fails.
    const QString fn = QDir::temp().filePath(QStringLiteral("p76-macro.GPT"));
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GptFile(230));
    f.close();
    TVarList args{Variant(fn)};
    Variant r;
    ASSERT_TRUE(page->ExpGetFunc(QStringLiteral("SENDTOEXCEL"), args, r));
    EXPECT_EQ(r.ToInteger(), 0);
    EXPECT_EQ(page->RowCount(), 2);
    QFile::remove(fn);
    ASSERT_TRUE(page->ExpGetFunc(QStringLiteral("SENDTOEXCEL"), args, r));
    EXPECT_EQ(r.ToInteger(), -1);
    // The failed load leaves the page with the two rows it got from the file before.
    EXPECT_EQ(page->RowCount(), 2);
}

TEST(GenReportFormat, ParseAndBuildFormatStrings)
{
    // Rest is what stands behind the decimal point, or the whole number part when there is no
    // point. Decimals counts both "0" and "#" there, so "0.0#" has 2. The text for zero is taken
    // only from brackets in the part behind the semicolon: "[-]" gives "-", while a bare "x" is
    // ignored.
    struct Case {
        const char* fmt;
        const char* rest;
        int decimals;
        const char* zero;
        bool thousands, percent, brackets, trailing, rmb;
    } cases[] = {
        {"#,##0.0#_(%;[-]", "0#", 2, "-", true, true, true, true, false},
        {"[RMB]0.00", "00", 2, "", false, false, false, false, true},
        {"0.", "", 0, "", false, false, false, false, false},
        {"0", "0", 0, "", false, false, false, false, false},
        {"0#", "0#", 0, "", false, false, false, true, false},
        {"常规", "常规", 0, "", false, false, false, false, false},
        {"0.000;x", "000", 3, "", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const TCellFormatParts p = ParseCellFormat(S(c.fmt));
        EXPECT_EQ(p.Rest, S(c.rest)) << c.fmt;
        EXPECT_EQ(p.Decimals, c.decimals) << c.fmt;
        EXPECT_EQ(p.ZeroText, S(c.zero)) << c.fmt;
        EXPECT_EQ((std::array<bool, 5>{p.Thousands, p.Percent, p.Brackets, p.TrailingZero, p.RMB}),
                  (std::array<bool, 5>{c.thousands, c.percent, c.brackets, c.trailing, c.rmb}))
            << c.fmt;
    }
}

TEST_F(GenReport, CountDialogsTakeOnlyCountsInRange)
{
    // Counts carry over from case to case, so a refused or cancelled input must leave the value of
    // the last accepted one. Accepted are 1 to 1023 rows and up to 255 columns; each limit is
    // tried together with the number just past it.
    struct Case {
        bool rows;
        const char* input;  // nullptr: cancelled
        int want;
    } cases[] = {
        {true, "30", 30}, {true, "1024", 30}, {true, nullptr, 30}, {true, "0", 30}, {true, "1023", 1023},
        {false, "12", 12}, {false, "256", 12}, {false, "abc", 12}, {false, "255", 255},
    };
    for (const Case& c : cases) {
        // A cancelled dialog is played by leaving the queue of inputs empty.
        if (c.input)
            prompt->PushInput(S(c.input));
        const size_t before = prompt->Calls().size();
        if (c.rows)
            page->ChangRowsClick();
        else
            page->ChangeColsClick();
        EXPECT_EQ(c.rows ? page->RowCount() : page->ColCount(), c.want) << (c.input ? c.input : "cancel");
        // One prompt for each command, even for a refused number: bad input is dropped without a
        // second message.
        ASSERT_EQ(prompt->Calls().size(), before + 1);
        EXPECT_EQ(prompt->Calls().back().Text, S("数量"));
    }
    // The columns were added after the rows, so the last row must have received all 255 cells as
    // well.
    EXPECT_EQ(page->GetRows(1023)->ColCount(), 255);
    EXPECT_EQ(page->ColSizeCount(), 256);
    EXPECT_EQ(page->RowSizeCount(), 1024);
}

TEST(GenReportDrawing, WrappingAndCheckValues)
{
    TGenReportBase page;
    QImage image(400, 200, QImage::Format_RGB32);
    TCanvas canvas(&image);
    canvas.Font().SetName(S("宋体"));
    canvas.Font().SetSize(9);
    const QString text = S("钢筋混凝土基础及地下室外墙防水工程 waterproofing of the basement");
    const int m = canvas.TextWidth(S("汉"));
    // From just over one ideograph up to several words. Removing the line feeds must give the text
    // back, so wrapping may only insert feeds and may not drop the blanks it breaks at.
    for (int maxw : {m + 1, 40, 72, 150}) {
        const QString wrapped = page.WrapText(canvas, text, maxw);
        EXPECT_EQ(QString(wrapped).remove(u'\n'), text) << maxw;
        for (const QString& line : wrapped.split(u'\n'))
            EXPECT_LE(canvas.TextWidth(line), maxw) << maxw << " " << line.toStdString();
        EXPECT_GT(wrapped.count(u'\n'), 0) << maxw;
    }
    EXPECT_EQ(page.WrapText(canvas, text, m), text);  // too narrow for one ideograph: unchanged
    EXPECT_EQ(page.WrapText(canvas, S("甲\n乙"), 100), S("甲\n乙"));

    // "是", "T" and "TRUE" count as checked and turn to "否"; all other states here, even an empty
    // or unknown one, turn to "是". The caption behind the first comma is kept, so "x,a,b" becomes
    // "是,a,b", but a comma with nothing behind it is dropped.
    const std::pair<const char*, const char*> toggles[] = {
        {"是,Paid", "否,Paid"}, {"否,Paid", "是,Paid"}, {"T", "否"},       {"TRUE", "否"},
        {"", "是"},             {"是,", "否"},          {"x,a,b", "是,a,b"},
    };
    for (auto [from, to] : toggles)
        EXPECT_EQ(page.ToggleCheckValue(S(from)), S(to)) << from;
}

TEST(GenReportDrawing, LineFeedsSplitOnlyWithAutoSplitOrWrap)
{
    // Bands of rows holding dark pixels: one per text line drawn.
    auto bands = [](bool autoSplit, bool wrap) {
        TGenReportBase page;
        page.SetAutoSplitCell(autoSplit);
        QImage image(80, 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        TCanvas canvas(&image);
        canvas.Font().SetName(S("宋体"));
        canvas.Font().SetSize(9);
        canvas.Font().SetColor(0);
        canvas.Brush().Color = 0xFFFFFF;
        page.DrawCellText(canvas, {0, 0, 79, 59}, S("上行\n下行"), halLeft, valCenter, wrap);
        // The canvas lets go of the image before its pixels are read.
        canvas.Release();
        int n = 0;
        // A band is counted where a dark row follows a light one, so the rows of one text line
        // count once. Two lines with a white gap between them give 2; the same text drawn on a
        // single line gives 1.
        bool inBand = false;
        for (int y = 0; y < image.height(); ++y) {
            bool dark = false;
            for (int x = 0; x < image.width(); ++x)
                dark = dark || qGray(image.pixel(x, y)) < 128;
            if (dark && !inBand)
                ++n;
            inBand = dark;
        }
        return n;
    };
    EXPECT_EQ(bands(true, false), 2);
    EXPECT_EQ(bands(false, true), 2);
    EXPECT_EQ(bands(false, false), 1);
}

TEST_F(GenReport, RangeCommandsRecordTheirSteps)
{
    page->SetValue(2, 2, S("甲"));
    page->SetValue(3, 2, S("=B2"));
    page->SetRange(2, 2, 3, 2);
    page->SetChanged(false);
    const int steps = UndoCount();
    page->CutRangeClick();
    EXPECT_EQ(UndoText(), S("剪切"));
    EXPECT_EQ(UndoCount(), steps + 1);  // one step, its erase included
    EXPECT_TRUE(page->Changed());
    EXPECT_EQ(page->GetValue(2, 2), S(""));
    page->SetRange(2, 5, 2, 5);
    page->PasteRangeClick();
    EXPECT_EQ(UndoText(), S("粘贴"));  // what arrives is the clipboard's (the grid tests read it back)
    // B5 gets a known text here, so the erase check does not depend on what the clipboard
    // delivered.
    page->SetValue(2, 5, S("乙"));
    page->SetRange(2, 5, 2, 5);
    page->EraseRange();
    EXPECT_EQ(UndoText(), S("清除"));
    EXPECT_EQ(page->GetValue(2, 5), S(""));
    const int before = UndoCount();
    page->CopyRangeClick();
    EXPECT_EQ(UndoCount(), before);  // copying changes nothing
}

TEST_F(GenReport, CommandsTellTheToolbarAboutTheCurrentCell)
{
    std::vector<std::pair<QString, int>> plain;
    page->OnUpdateCellStatus = [&](TObject*, TFont* f, THorzAlign a) { plain.push_back({f->Name(), int(a)}); };
    std::vector<std::pair<int, int>> selected;
    page->OnCellSelected = [&](TObject*, int row, int col) { selected.push_back({row, col}); };
    EXPECT_TRUE(page->SetCurPos(2, 3));
    EXPECT_FALSE(page->SetCurPos(2, 3));  // unchanged, still announced
    // The event passes row, then column, and fires for the second call as well, although that one
    // moved nothing and answered false.
    EXPECT_EQ(selected, (std::vector<std::pair<int, int>>{{2, 3}, {2, 3}}));
    page->SetRange(3, 2, 3, 2);
    page->TextRightClick(true);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], (std::pair<QString, int>{S("宋体"), int(halRight)}));
    // The cell form of the event wins when both are set.
    int cells = 0;
    // The comparison adds 1 only if the event delivers C2, so the count checks both that the event
    // came and for which cell.
    page->OnUpdateCellStatusEx = [&](TObject*, TCell* c) { cells += c == Cell("C2"); };
    page->FontNameChange(S("黑体"));  // no status for the font commands
    page->TextLeftClick(true);
    EXPECT_EQ(cells, 1);
    EXPECT_EQ(plain.size(), 1u);
    QString ans;
    page->SetValue(3, 2, S("答"));
    EXPECT_TRUE(page->GetAnsText(ans));
    EXPECT_EQ(ans, S("答"));
    EXPECT_FALSE(page->GetSouText(ans));
}
