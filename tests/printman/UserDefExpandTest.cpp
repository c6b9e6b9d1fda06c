// Expansion of user-defined reports over hand-written templates and data:
// section pages, list rows per data element with nested lists, paths of bound
// cells, totals, ranges laid across slot columns, "GENXH", number formats,
// merges growing over repeated rows, errors, and column expansion.
#include "PrnPage.h"
#include "TableTotal.h"
#include "UserDefExpand.h"
#include "UserDefReport.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

using prnpage::TPrnPage;
using DCell = ReportTableAdv::TCell;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Aliases come in two forms here: "单价=Price" lets a cell ask for [单价] and read the attribute
// Price, while a bare Qty or Name is asked for under its own name. Lines sits inside each Item,
// which gives the second list level.
const char* const kTemplate = R"(<QzDataPacket _AtrAlias="标题=Title"><Title/>
  <Items _ItemType="Item"><Item Price="" Qty="" Name="" _AtrAlias="单价=Price,Qty,Name">
    <Detail><Lines _ItemType="Line"><Line Code="" _AtrAlias="Code"/></Lines></Detail></Item></Items>
</QzDataPacket>)";

// Only A carries Detail, so B and C can add no nested rows to the expected output.
const char* const kData = R"(<QzDataPacket><Title>月报</Title><Items>
  <Item Price="2.5" Qty="4" Name="A"><Detail><Lines><Line Code="a1"/><Line Code="a2"/></Lines></Detail></Item>
  <!-- a comment between items -->
  <Item Price="10" Qty="1" Name="B"/>
  <Item Price="1" Qty="3" Name="C"/>
</Items></QzDataPacket>)";

// Each test fills a small report R and expands it into the print table T. Template and Data load
// the two documents, Size must come before Row because Row writes into rows and columns that
// already exist, and Run comes last. The framework builds a new fixture for each test, but a loop
// inside one test keeps using the same R, data and T.
class Expand : public ::testing::Test {
protected:
    // A failed ASSERT in this helper only returns from the helper. The calling test goes on, so a
    // template that does not parse shows up as further failures later in the test.
    void Template(const char* xml)
    {
        ASSERT_TRUE(tpl.LoadXML(QString::fromUtf8(xml)));
        R.FDataSource->LoadFromXml(TUserDefReportBase::GetRootNode(tpl), QString(), 0);
    }
    void Data(const char* xml) { ASSERT_TRUE(data.LoadXML(QString::fromUtf8(xml))); }
    // Takes rows first, while Cell, SetValue and GetValue take the column first. Swapping the two
    // is an easy mistake when adding a test.
    void Size(int rows, int cols)
    {
        R.SetColCount(cols);
        R.SetRowCount(rows);
    }
    // Page type, data source, level and cell texts of row r; a text starting
    // with "*" makes a data-bound cell.
    void Row(int r, int pageType, const char* ds, int level, std::initializer_list<const char*> texts)
    {
        R.RptRow(r)->FPageType = pageType;
        // The source path is read as Latin-1, unlike the cell texts, which go through S as UTF-8.
        // Paths given to Row must therefore stay within plain ASCII names.
        R.RptRow(r)->FDataSource = QString::fromLatin1(ds);
        R.RptRow(r)->FLevel = level;
        // Report columns count from 1. Cells beyond the end of the list are not touched, so a
        // second Row call on the same row keeps their former text, marks and merges.
        int c = 1;
        for (const char* t : texts) {
            QString s = S(t);
            if (s.startsWith(u'*')) {
                // The cell is addressed with c before SetValue below advances it, so the mark and
                // the text land in the same column. The star is cut off and never becomes part of
                // the cell text.
                Cell(c, r)->SetCellTypeSet(DCell::ctDataBind, true);
                s.remove(0, 1);
            }
            R.SetValue(c++, r, s);
        }
    }
    DCell* Cell(int c, int r) { return R.GetCell(c, r); }
    // Looked up anew on each call, so a later Data call takes effect with the next Run.
    TXMLNode Root() { return TUserDefReportBase::GetRootNode(data); }
    void Run() { R.CreatePages(Root(), &T, false); }
    int PageCount() { return T.FPageData.Count(); }
    // Pages count from 0, but the rows and columns inside a page count from 1.
    TPrnPage* Page(int i) { return T.FPageData.ItemAs<TPrnPage>(i); }
    QStringList Column(TPrnPage* p, int c)
    {
        QStringList l;
        for (int r = 1; r <= p->RowCount(); ++r)
            l << p->GetValue(c, r);
        return l;
    }
    // Reads the report definition R and not the printed pages, which is how the column tests see
    // the texts rewritten by the expansion itself.
    QStringList RowTexts(int r)
    {
        QStringList l;
        for (int c = 1; c <= R.GetColCount(); ++c)
            l << R.GetValue(c, r);
        return l;
    }

    TUserDefReportBase R;
    TXMLDocument tpl, data;
    prnpage::TPrnTable T;
};

// Five rows give three pages: rows 2 and 3 share type 3 and so share one page, and the row of type
// -1 is printed nowhere. No template is loaded, since none of the cells asks for data.
TEST_F(Expand, WithoutDataSourcesEveryRowOnceInItsSection)
{
    Data("<QzDataPacket/>");
    Size(5, 2);
    Row(1, 2, "", 0, {"H"});
    Row(2, 3, "", 0, {"B1"});
    Row(3, 3, "", 0, {"B2"});
    Row(4, -1, "", 0, {"X"});
    Row(5, 5, "", 0, {"Bot"});
    Run();
    ASSERT_EQ(PageCount(), 3);
    // The bottom page is moved to the front.
    EXPECT_EQ(Page(0)->PageType(), prnpage::prtBottom);
    EXPECT_EQ(Column(Page(0), 1), QStringList{"Bot"});
    EXPECT_EQ(Page(1)->PageType(), prnpage::prtHead);
    EXPECT_EQ(Column(Page(2), 1), (QStringList{"B1", "B2"}));
    EXPECT_TRUE(T.FNoEndPagedLine);
    EXPECT_EQ(T.FieldCount(), 2);
}

// Row 2 runs once per Item and row 3 once per Line of that Item, so A is followed by a1 and a2
// before B and C come. A Line has no Name, so [Name] in row 3 is answered by the Item around it
// and gives A twice.
TEST_F(Expand, ListRowsPerItemWithNestedListsPathsAndFormats)
{
    Template(kTemplate);
    Data(kData);
    Size(4, 3);
    Row(1, 2, "", 0, {"[标题]"});
    // The third cell multiplies two values of the same item: 4 * 2.5 gives 10.00 for A, 1 * 10
    // gives 10.00 for B and 3 * 1 gives 3.00 for C. The second cell is bound, so its printed cell
    // also carries the path of its value.
    Row(2, 3, "Items.Item", 1, {"[Name]", "*[单价]", "[Qty]*[单价]"});
    Row(3, 3, "Detail.Lines.Line", 2, {"[Code]", "[Name]", ""});
    Row(4, 5, "QzDataPacket", 0, {"end"});
    Cell(3, 2)->SetFormat(QStringLiteral("0.00"));
    // This cell has a format but no text, and the expected result is an empty string, not 0.00.
    Cell(3, 3)->SetFormat(QStringLiteral("0.00"));
    // Height and status bit belong to the report row and are copied to what it prints. Body row 1
    // comes from report row 2 and has them; body row 2 comes from report row 3 and lacks the bit.
    R.RptRow(2)->FHeight = 64;
    R.RptRow(2)->SetStatusSet(2, true);
    Run();
    ASSERT_EQ(PageCount(), 3);
    EXPECT_EQ(Column(Page(1), 1), QStringList{S("月报")});
    TPrnPage* body = Page(2);
    EXPECT_EQ(Column(body, 1), (QStringList{"A", "a1", "a2", "B", "C"}));
    EXPECT_EQ(Column(body, 2), (QStringList{"2.5", "A", "A", "10", "1"}));
    EXPECT_EQ(Column(body, 3), (QStringList{"10.00", "", "", "10.00", "3.00"}));
    // The comment counts in the positions: B is the third child node.
    EXPECT_EQ(body->GetCell(2, 1)->FExpress, QStringLiteral("Items/Item[1]/@Price"));
    EXPECT_EQ(body->GetCell(2, 4)->FExpress, QStringLiteral("Items/Item[3]/@Price"));
    EXPECT_EQ(body->GetCell(2, 5)->FExpress, QStringLiteral("Items/Item[4]/@Price"));
    // Type bit 1 marks a printed cell that came from a bound one, here for the last item. The
    // unbound first column keeps an empty path, as the next check shows.
    EXPECT_TRUE(body->GetCell(2, 5)->GetCellTypeSet(1));
    EXPECT_EQ(body->GetCell(1, 1)->FExpress, QString());
    EXPECT_EQ(body->GetRowHeights(1), 64);
    EXPECT_TRUE(body->GetRows(1)->GetStatusSet(2));
    EXPECT_FALSE(body->GetRows(2)->GetStatusSet(2));
}

// Aliases as cells ask for them, item after item: names in any case, a
// name the item's node lacks taken from the node below it on the stack, an
// attribute missing from one item, a name XPath has to read, an element's
// text, and bound cells' paths.
TEST_F(Expand, AliasesFromTheStackItemAfterItem)
{
    // Who exists on both levels: on the root it means the element Owner, on the item the attribute
    // Owner. Top exists only on the root, and Note is an alias for a child element instead of an
    // attribute.
    Template(R"(<QzDataPacket _AtrAlias="Who=Owner,Top=Owner"><Owner/>
      <Items _ItemType="Item"><Item Name="" Price="" a·b="" Owner="" _AtrAlias="Name,价=Price,Dot=a·b,Who=Owner,Note">
        <Note/></Item></Items></QzDataPacket>)");
    Data(R"(<QzDataPacket><Owner>root</Owner><Items>
      <Item Name="A" Price="1" a·b="x" Owner="own"><Note>n1</Note></Item>
      <Item Name="B&amp;C" a·b=""/>
      <Item Name="D" Price="4" a·b="y"><Note>n3</Note></Item>
    </Items></QzDataPacket>)");
    // A value missing from an item is looked for further down the stack. The second and third
    // items have no Owner attribute, so [Who] gives "root" for them, whereas [价] is unknown to the
    // root and gives an empty text for the second item. Only the first item's path is compared.
    const struct {
        const char* text;
        QStringList values;
        const char* path;  // of the first item's bound cell
    } cases[] = {
        {"[Name]", {"A", "B&C", "D"}, "Items/Item[1]/@Name"},
        {"[name]", {"A", "B&C", "D"}, "Items/Item[1]/@Name"},
        {"[NAME]", {"A", "B&C", "D"}, "Items/Item[1]/@Name"},
        {"[价]", {"1", "", "4"}, "Items/Item[1]/@Price"},
        {"[Dot]", {"x", "", "y"}, "Items/Item[1]/@a·b"},
        {"[Who]", {"own", "root", "root"}, "Items/Item[1]/@Owner"},
        {"[Top]", {"root", "root", "root"}, "Owner"},
        {"[Note]", {"n1", "", "n3"}, "Items/Item[1]/Note"},
    };
    // Each case gets its own column, so a single run asks for all the names on one item before it
    // moves to the next. That shows whether anything remembered from one item leaks into the
    // following one.
    const int n = int(std::size(cases));
    Size(1, n);
    R.RptRow(1)->FPageType = 3;
    R.RptRow(1)->FDataSource = QStringLiteral("Items.Item");
    R.RptRow(1)->FLevel = 1;
    for (int c = 1; c <= n; ++c) {
        Cell(c, 1)->SetCellTypeSet(DCell::ctDataBind, true);
        R.SetValue(c, 1, S(cases[c - 1].text));
    }
    Run();
    ASSERT_EQ(PageCount(), 1);
    TPrnPage* body = Page(0);
    for (int c = 1; c <= n; ++c) {
        EXPECT_EQ(Column(body, c), cases[c - 1].values) << cases[c - 1].text;
        EXPECT_EQ(body->GetCell(c, 1)->FExpress, S(cases[c - 1].path)) << cases[c - 1].text;
    }
}

// Two rows of type 7 play different parts: the first is printed as a page of its own, the last is
// not printed but fills T.FTotal. The printed one interrupts the list after A, so the body falls
// into two pages, A and then B with C.
TEST_F(Expand, TotalRowsOnceAndTheLastDefinesTheTotals)
{
    Template(kTemplate);
    Data(kData);
    Size(3, 3);
    Row(1, 3, "Items.Item", 1, {"[Name]", "[Qty]", "[单价]"});
    // The byte array behind constData is a temporary that lives until the end of this whole
    // statement, so the pointer stays valid while Row runs. It must not be kept in a variable for
    // later use.
    Row(2, 7, "", 0, {S("小计").toUtf8().constData(), "[1]", ""});
    Row(3, 7, "", 0, {"合计", "", "[2]"});
    Cell(3, 3)->SetAlignH(halRight);
    Run();
    // The first total row is emitted once, where it is first met: after the first item.
    ASSERT_EQ(PageCount(), 3);
    EXPECT_EQ(Page(0)->PageType(), prnpage::prtTotal);
    EXPECT_EQ(Column(Page(0), 1), QStringList{S("小计")});
    EXPECT_EQ(Column(Page(1), 1), QStringList{"A"});
    EXPECT_EQ(Column(Page(2), 1), (QStringList{"B", "C"}));
    ASSERT_EQ(T.FTotal->ColCount(), 2);
    EXPECT_EQ(T.FTotal->GetTotalCols(0)->tp, Pcell::tttDouble);
    EXPECT_EQ(T.FTotal->GetTotalCols(0)->sou, 2);
    EXPECT_EQ(T.FTotal->GetTotalCols(0)->dec, 2);
    EXPECT_EQ(T.FTotal->GetTotalCols(1)->tp, Pcell::tttText);
    EXPECT_EQ(T.FTotal->GetTotalCols(1)->sou, 0);
    // The text entry joins all the columns, each followed by a bar. A column holding a total
    // reference adds nothing but its bar, so "合计", "" and "[2]" become "合计|||".
    EXPECT_EQ(T.FTotal->GetTotalCols(1)->txt, S("合计|||"));
    // The field index counts from 0, so 2 is the third column, whose total cell was aligned right
    // above.
    EXPECT_EQ(prnpage::PrnDefsFieldAlign(T.Defs(), 2), 2);  // ftRight
}

// With total references in the first two columns, the text entry gets source 1 where the previous
// test got 0. The joined text is "||t|", as the references leave only their bars. Option 0 set on
// the report must also arrive on the print table.
TEST_F(Expand, TotalColumnsOneAndTwoPutTheTextInColumnTwo)
{
    Data("<QzDataPacket/>");
    Size(2, 3);
    Row(1, 3, "", 0, {"x"});
    Row(2, 7, "", 0, {"[0]", "[1]", "t"});
    R.SetOptionsSet(0, true);
    R.SetOptionsSet(2, true);
    Run();
    ASSERT_EQ(T.FTotal->ColCount(), 3);
    EXPECT_EQ(T.FTotal->GetTotalCols(2)->sou, 1);
    EXPECT_EQ(T.FTotal->GetTotalCols(2)->txt, QStringLiteral("||t|"));
    EXPECT_TRUE(T.FTotal->HaveSubTotal2());
    EXPECT_FALSE(T.FTotal->HaveSubTotal());
    EXPECT_TRUE(T.GetOptionsSet(0));
}

const char* const kListTemplate = R"(<QzDataPacket><L _ItemType="I"><I v="" _AtrAlias="v"/></L></QzDataPacket>)";

// Builds n items whose v runs from 1 to n; with n = 0 the list element is there but empty. Callers
// pass constData of the returned temporary straight to Data, which is valid for that one call.
QByteArray ItemsData(int n)
{
    QByteArray d = "<QzDataPacket><L>";
    for (int i = 1; i <= n; ++i)
        d += "<I v=\"" + QByteArray::number(i) + "\"/>";
    return d + "</L></QzDataPacket>";
}

// The range covers columns 2 to 4 of one row, so each printed row takes three items and 7 items
// need three rows, the last padded with blanks. An empty list still prints one row with blank
// slots, and so does a range without a source, even though the data holds two items.
TEST_F(Expand, RangesLayItemsAcrossSlotColumns)
{
    struct TCase {
        int items;
        const char* source;
        QList<QStringList> rows;
    } cases[] = {
        {7, "QzDataPacket.L.I", {{"n", "1", "2", "3"}, {"n", "4", "5", "6"}, {"n", "7", "", ""}}},
        {0, "QzDataPacket.L.I", {{"n", "", "", ""}}},
        {2, "", {{"n", "", "", ""}}},
    };
    for (const TCase& c : cases) {
        TUserDefReportBase r;
        // R outlives the loop pass, so each pass starts by assigning a blank report to it before
        // building the next case.
        R.AssignFrom(&r);
        Template(kListTemplate);
        Data(ItemsData(c.items).constData());
        Size(1, 4);
        // Only column 2 has a text. Columns 3 and 4 show values in the result because the first
        // slot's cell serves as the pattern for the other slots.
        Row(1, 3, "", 0, {"n", "*[v]"});
        auto* g = new TCellRangeRpt;
        g->FTop = g->FBottom = 1, g->FLeft = 2, g->FRight = 4;
        g->FDataSource = QString::fromLatin1(c.source);
        R.FRangeDefs->Add(g);
        Run();
        ASSERT_EQ(PageCount(), 1) << c.items;
        TPrnPage* p = Page(0);
        ASSERT_EQ(p->RowCount(), c.rows.size()) << c.items;
        for (int i = 0; i < c.rows.size(); ++i)
            for (int k = 1; k <= 4; ++k)
                EXPECT_EQ(p->GetValue(k, i + 1), c.rows[i][k - 1]) << c.items << " row " << i << " col " << k;
        if (c.items == 7) {
            // Row 2, column 3 holds item (2 - 1) * 3 + 2 = 5. In row 3 only item 7 is left, so
            // column 2 stays bound, while the two padded slots lose the bound mark although their
            // pattern has it.
            EXPECT_EQ(p->GetCell(3, 2)->FExpress, QStringLiteral("L/I[5]/@v"));
            EXPECT_TRUE(p->GetCell(2, 3)->GetCellTypeSet(1));
            EXPECT_FALSE(p->GetCell(3, 3)->GetCellTypeSet(1));
            EXPECT_FALSE(p->GetCell(4, 3)->GetCellTypeSet(1));
        }
    }
}

// When a range has no column in which a slot could start, its row is dropped as a whole, including
// the plain texts "a" and "b", however many items the source has. The next row is printed as
// usual.
TEST_F(Expand, ARangeRowWithoutSlotColumnsEmitsNothing)
{
    Template(kListTemplate);
    Data(ItemsData(3).constData());
    Size(2, 3);
    Row(1, 3, "", 0, {"a", "b", "c"});
    Row(2, 3, "", 0, {"d"});
    // Column 3 of row 1 is covered by the merge from column 2, which lies outside the range.
    Cell(2, 1)->Style().ExtCols = 1;
    Cell(3, 1)->Style().OftLeft = -1;
    auto* g = new TCellRangeRpt;
    g->FTop = g->FBottom = 1, g->FLeft = g->FRight = 3;
    g->FDataSource = QStringLiteral("QzDataPacket.L.I");
    R.FRangeDefs->Add(g);
    Run();
    ASSERT_EQ(PageCount(), 1);
    EXPECT_EQ(Column(Page(0), 1), QStringList{"d"});
}

// The arguments are the key, a prefix and the number of digits. Keys ignore case, so "A" in the
// bottom row continues the count of "a" and gives 4, without prefix or padding. The bottom page
// comes first in the table, yet its number is drawn after the three of the body.
TEST_F(Expand, SequenceNumbersPerKey)
{
    Template(kListTemplate);
    Data(ItemsData(3).constData());
    Size(2, 1);
    Row(1, 3, "L.I", 1, {R"([GENXH("a","No.",3)])"});
    Row(2, 5, "QzDataPacket", 0, {R"([GENXH("A")])"});
    Run();
    ASSERT_EQ(PageCount(), 2);
    EXPECT_EQ(Column(Page(1), 1), (QStringList{"No.001", "No.002", "No.003"}));
    EXPECT_EQ(Column(Page(0), 1), QStringList{"4"});

    TNodeStack stack;
    TPageExpress e(&stack);
    EXPECT_EQ(e.GenXh(QStringLiteral("k"), QString(), 0), QStringLiteral("1"));
    // A very large width is limited: asking for 15 digits gives fewer. After ClearXhs the same key
    // starts again at 1.
    EXPECT_EQ(e.GenXh(QStringLiteral("K"), QStringLiteral("#"), 15), QStringLiteral("#0000000000002"));
    e.ClearXhs();
    EXPECT_EQ(e.GenXh(QStringLiteral("k"), QString(), 2), QStringLiteral("01"));
    EXPECT_THROW(stack.Pop(), Exception);
}

// A percent format multiplies by 100, and "_(" puts a negative number in brackets in place of the
// minus sign. The text in brackets after the semicolon stands for zero and for input that is no
// number; without it zero prints as nothing. 1.005 must round up to 1.01, although the nearest
// double lies slightly below 1.005, so rounding the plain double would give 1.00. For -123 no
// separator may follow the minus sign.
TEST(TransRealFormat, NumberFormats)
{
    struct {
        const char* text;
        const char* format;
        const char* out;
    } cases[] = {
        {"1234.5", "#,##0.00", "1,234.50"},
        {"0.125", "0.00%", "12.50%"},
        {"-3", "0.00_(", "(3.00)"},
        {"0", "0.00;[-]", "-"},
        {"0", "0.00", ""},
        {"abc", "0.00;[无]", "无"},
        {"1234567", "#,##0", "1,234,567"},
        {"-1234567.5", "#,##0.0", "-1,234,567.5"},
        {"-123", "#,##0.00", "-123.00"},
        {"2.50", "0.0#", "2.5"},
        {"1.005", "0.00", "1.01"},
        {"12.5", "[RMB]0.00", "壹拾贰圆伍角整"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUserDefReportBase::TransRealFormat(S(c.text), S(c.format)), S(c.out)) << c.text << " " << c.format;
}

// Two report rows repeated for three items give six printed rows. Without the mark the merge of
// column 1 grows into one block: ExtRows 5 on row 1, and each row below points back to it by 1 -
// r. With ctDisRowExtend each item keeps a merge of its own two rows.
TEST_F(Expand, VerticalMergesGrowAcrossRepetitionsUnlessBit14)
{
    for (bool restart : {false, true}) {
        TUserDefReportBase fresh;
        R.AssignFrom(&fresh);
        Template(kListTemplate);
        Data(ItemsData(3).constData());
        Size(2, 2);
        Row(1, 3, "L.I", 1, {"m", "[v]"});
        // This row names no source, but its level 1 keeps it inside the item loop, so it repeats
        // together with row 1.
        Row(2, 3, "", 1, {"", "x"});
        Cell(1, 1)->Style().ExtRows = 1;
        Cell(1, 2)->Style().OftTop = -1;
        Cell(1, 1)->SetCellTypeSet(DCell::ctDisRowExtend, restart);
        Run();
        ASSERT_EQ(PageCount(), 1);
        TPrnPage* p = Page(0);
        ASSERT_EQ(p->RowCount(), 6);
        if (!restart) {
            EXPECT_EQ(p->GetCell(1, 1)->FStyle.ExtRows, 5);
            for (int r = 2; r <= 6; ++r)
                EXPECT_EQ(p->GetCell(1, r)->FStyle.OftTop, 1 - r) << r;
        } else {
            for (int r : {1, 3, 5}) {
                EXPECT_EQ(p->GetCell(1, r)->FStyle.ExtRows, 1) << r;
                EXPECT_EQ(p->GetCell(1, r + 1)->FStyle.OftTop, -1) << r;
                EXPECT_FALSE(p->GetCell(1, r)->IsCombine()) << r;
            }
        }
    }
}

// Both errors are found while expanding and must leave CreatePages as exceptions with their
// message intact. The second Run uses the same R and T after the first one failed.
TEST_F(Expand, ErrorsReachTheCaller)
{
    Template(kListTemplate);
    Data(ItemsData(2).constData());
    Size(2, 1);
    Row(1, 3, "L.I", 1, {"[v]"});
    Row(2, 3, "Nope.X", 1, {"x"});
    try {
        Run();
        // FAIL returns from the test and throws nothing by default, so a run without an error
        // cannot end up in the catch below.
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The message names the report row, 2, and the source that could not be resolved.
        EXPECT_EQ(e.Message(), S("数据源定义错误:2 : Nope.X"));
    }

    // A merge still growing when the section kind changes.
    Row(2, 5, "", 1, {""});
    R.RptRow(2)->FDataSource.clear();
    // The merge starts in row 1 of type 3 and ends in row 2 of type 5. The two rows print into
    // different sections, so no single page could hold the merged cell.
    Cell(1, 1)->Style().ExtRows = 1;
    Cell(1, 2)->Style().OftTop = -1;
    try {
        Run();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("合并单元不能跨类别"));
    }
}

const char* const kAmtTemplate =
    R"(<QzDataPacket V="" _AtrAlias="Val=V"><Rows _ItemType="Row"><Row Amt="" N="" _AtrAlias="Amount=Amt,N"/></Rows></QzDataPacket>)";

// Amount stands for Amt, and the data has Amt1 to Amt3, so the marked column becomes three and the
// report grows from 2 to 4 columns. Expressions get the number appended, plain headings are copied
// as they are. The source tree also gains the numbered aliases, without which [Amount3] would find
// nothing.
TEST_F(Expand, ColumnExpansionRepeatsMarkedGroups)
{
    Template(kAmtTemplate);
    Data(R"(<QzDataPacket><Rows><Row N="x" Amt1="1" Amt2="2" Amt3="3"/><Row N="y" Amt1="4" Amt2="5" Amt3="6"/></Rows></QzDataPacket>)");
    Size(2, 2);
    Row(1, 2, "", 0, {"名", "金额"});
    Row(2, 3, "Rows.Row", 1, {"[N]", "[Amount]"});
    Cell(2, 2)->SetCellTypeSet(DCell::ctColExtend, true);
    Run();
    EXPECT_EQ(R.GetColCount(), 4);
    EXPECT_EQ(RowTexts(2), (QStringList{"[N]", "[Amount1]", "[Amount2]", "[Amount3]"}));
    EXPECT_EQ(RowTexts(1), (QStringList{S("名"), S("金额"), S("金额"), S("金额")}));
    // The mark is gone after a successful expansion, which is why the second Run below leaves the
    // count at 4.
    EXPECT_FALSE(Cell(4, 2)->IsColExtend());
    TNodeValueItem* n = R.FDataSource->GetNode(QStringLiteral("QzDataPacket.Rows.Row"));
    ASSERT_NE(n->FindAttrib(QStringLiteral("Amount3")), nullptr);
    EXPECT_EQ(n->FindAttrib(QStringLiteral("Amount3"))->Name(), QStringLiteral("@Amt3"));
    ASSERT_EQ(PageCount(), 2);
    EXPECT_EQ(Column(Page(1), 4), (QStringList{"3", "6"}));
    EXPECT_EQ(Column(Page(1), 2), (QStringList{"1", "4"}));
    // Expanding again does not repeat the columns.
    Run();
    EXPECT_EQ(R.GetColCount(), 4);
}

// A single numbered attribute is not enough to expand. The call then returns false and changes
// neither the text nor the mark, so the report can still expand later with other data.
TEST_F(Expand, ColumnExpansionEdgeCases)
{
    // One match only, and none: nothing inserted, the mark stays.
    for (const char* d : {R"(<QzDataPacket><Rows><Row N="x" Amt7="1"/></Rows></QzDataPacket>)",
                          R"(<QzDataPacket><Rows><Row N="x"/></Rows></QzDataPacket>)"}) {
        TUserDefReportBase fresh;
        R.AssignFrom(&fresh);
        Template(kAmtTemplate);
        Data(d);
        Size(1, 2);
        Row(1, 3, "Rows.Row", 1, {"[N]", "[Amount]"});
        Cell(2, 1)->SetCellTypeSet(DCell::ctColExtend, true);
        EXPECT_FALSE(R.PreProcessColExpand(Root()));
        EXPECT_EQ(R.GetColCount(), 2);
        EXPECT_EQ(R.GetValue(2, 1), QStringLiteral("[Amount]"));
        EXPECT_TRUE(Cell(2, 1)->IsColExtend());
    }
}

// The marked cell is merged over columns 2 and 3, so the group to repeat is two columns wide: 1 +
// 2 * 2 = 5 columns. Row 2 has no mark of its own, but its cells in the group are numbered as
// well, and each copy gets its own merge.
TEST_F(Expand, ColumnExpansionOfATwoColumnGroup)
{
    Template(kAmtTemplate);
    Data(R"(<QzDataPacket><Rows><Row N="x" Amt1="1" Amt2="2"/></Rows></QzDataPacket>)");
    Size(2, 3);
    Row(1, 3, "Rows.Row", 1, {"[N]", "[Amount]"});
    Row(2, 3, "", 1, {"", "[Amount]", "[Amount]"});
    Cell(2, 1)->SetCellTypeSet(DCell::ctColExtend, true);
    Cell(2, 1)->Style().ExtCols = 1;
    Cell(3, 1)->Style().OftLeft = -1;
    ASSERT_TRUE(R.PreProcessColExpand(Root()));
    EXPECT_EQ(RowTexts(2), (QStringList{"", "[Amount1]", "[Amount1]", "[Amount2]", "[Amount2]"}));
    EXPECT_EQ(R.GetValue(2, 1), QStringLiteral("[Amount1]"));
    EXPECT_EQ(R.GetValue(4, 1), QStringLiteral("[Amount2]"));
    EXPECT_EQ(Cell(4, 1)->Style().ExtCols, 1);
    EXPECT_EQ(Cell(5, 1)->Style().OftLeft, -1);
    EXPECT_EQ(Cell(3, 1)->Style().OftLeft, -1);
}

// Here the merge lies in another row and reaches past the marked column, so it is stretched
// instead of copied. Three matches insert two columns, ExtCols goes from 1 to 3, and the covered
// cells in columns 3 to 5 point back by -1, -2 and -3.
TEST_F(Expand, ColumnExpansionWidensAHeadingMerge)
{
    Template(kAmtTemplate);
    Data(R"(<QzDataPacket><Rows><Row N="x" Amt1="1" Amt2="2" Amt3="3"/></Rows></QzDataPacket>)");
    Size(2, 3);
    Row(1, 2, "", 0, {"", "金额及备注"});
    Row(2, 3, "Rows.Row", 1, {"[N]", "[Amount]", "备注"});
    Cell(2, 1)->Style().ExtCols = 1;
    Cell(3, 1)->Style().OftLeft = -1;
    Cell(2, 2)->SetCellTypeSet(DCell::ctColExtend, true);
    ASSERT_TRUE(R.PreProcessColExpand(Root()));
    EXPECT_EQ(RowTexts(2), (QStringList{"[N]", "[Amount1]", "[Amount2]", "[Amount3]", S("备注")}));
    EXPECT_EQ(Cell(2, 1)->Style().ExtCols, 3);
    for (int c = 3; c <= 5; ++c)
        EXPECT_EQ(Cell(c, 1)->Style().OftLeft, 2 - c) << c;
}

// The row names no source, so the numbered attributes V1 and V2 are searched on the root element
// itself.
TEST_F(Expand, ColumnExpansionOfARowBoundToTheRoot)
{
    Template(kAmtTemplate);
    Data(R"(<QzDataPacket V1="a" V2="b"><Rows/></QzDataPacket>)");
    Size(1, 1);
    Row(1, 2, "", 0, {"[Val]"});
    Cell(1, 1)->SetCellTypeSet(DCell::ctColExtend, true);
    Run();
    EXPECT_EQ(RowTexts(1), (QStringList{"[Val1]", "[Val2]"}));
    ASSERT_EQ(PageCount(), 1);
    EXPECT_EQ(Page(0)->GetValue(1, 1), QStringLiteral("a"));
    EXPECT_EQ(Page(0)->GetValue(2, 1), QStringLiteral("b"));
}

// The numbers mean the columns as they were before the call. Removing 2 first and then 5 from the
// shortened row would take F in place of E, and honouring the second 5 would remove a column too
// many.
TEST_F(Expand, DeletingColumnsTakesEachNamedColumnOnce)
{
    Size(1, 6);
    Row(1, 3, "", 0, {"A", "B", "C", "D", "E", "F"});
    EXPECT_FALSE(R.PreProcessDelCols({}));
    EXPECT_TRUE(R.PreProcessDelCols({5, 2, 5}));
    EXPECT_EQ(RowTexts(1), (QStringList{"A", "C", "D", "F"}));
}

}  // namespace

namespace {

TEST_F(Expand, ElementValuesAndBindingAttributes)
{
    Template(R"(<QzDataPacket><L _ItemType="I"><I n="" _AtrAlias="n,Sub"><Sub/></I></L></QzDataPacket>)");
    Data(R"(<QzDataPacket><L><I n="A"><Sub><x>1</x></Sub></I><I n="B"><Sub>plain</Sub></I></L></QzDataPacket>)");
    Size(1, 2);
    Row(1, 3, "L.I", 1, {"[Sub]", "*[n]"});
    TDataBindDef def;
    def.SetSource(QStringLiteral("uri"));
    // In a user attribute the bracketed name is replaced by the item's value, trimmed and put in
    // quotes, so the second item gives code="B"; a line without brackets passes unchanged.
    def.SetUserAttribs(QStringLiteral("code= [n] \r\nfixed=1"));
    // The binding changes place on the way: the report cell holds its XML in FExpress, while the
    // printed cell has it in FDataSource and uses FExpress for the path of the value.
    Cell(2, 1)->FExpress = def.GetXMLText();
    Run();
    ASSERT_EQ(PageCount(), 1);
    TPrnPage* p = Page(0);
    // An element whose first child is an element gives its markup, another its text.
    EXPECT_EQ(p->GetValue(1, 1), QStringLiteral("<Sub><x>1</x></Sub>"));
    EXPECT_EQ(p->GetValue(1, 2), QStringLiteral("plain"));
    TDataBindDef out;
    out.SetXMLText(p->GetCell(2, 2)->FDataSource);
    EXPECT_EQ(out.UserAttribs(), QStringLiteral("code=\"B\"\r\nfixed=1"));
    EXPECT_EQ(out.Source(), QStringLiteral("uri"));
    EXPECT_EQ(p->GetCell(2, 2)->FExpress, QStringLiteral("L/I[2]/@n"));
}

}  // namespace
