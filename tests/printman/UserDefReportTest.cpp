// The user-defined report without a view: the data-source tree from template
// markup, the option records, the report's numbers and units, rows, levels
// and ranges, and its ".uRpt" stream against hand-made files of v2008 and
// v2003 (cut and hostile files refused, the report left as it was).
#include "CodePage.h"
#include "StreamBytes.h"
#include "StreamUtils.h"
#include "UserDefReport.h"
#include "XMLUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// gtest finds this printer by argument-dependent lookup, so it has to stand in the same global
// namespace as QString. A failed comparison then shows the text as UTF-8 in quotes.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// _ItemType names the element that repeats inside its owner. _AtrAlias lists the bound attributes
// or child elements, either as alias=name or as a bare name. The blanks around Qty and the unknown
// name Missing are there on purpose, to exercise trimming and skipping.
const char* const kTemplate = R"(<QzDataPacket _AtrAlias="标题=Title">
  <Title>t</Title>
  <Items _ItemType="Item" _Alias="明细">
    <Item Price="" Qty="" Name="" _AtrAlias="单价=Price, Qty ,Name,Missing">
      <Detail><Lines _ItemType="Line" _Alias="行"><Line Code="" _AtrAlias="Code"/></Lines></Detail>
    </Item>
  </Items>
</QzDataPacket>)";

// Holds the parsed document for as long as a test uses nodes from it. The check in the constructor
// is an EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
// constructor, so a bad template is reported and the test goes on.
struct TTemplate {
    TXMLDocument doc;
    explicit TTemplate(const char* xml) { EXPECT_TRUE(doc.LoadXML(QString::fromUtf8(xml))) << doc.ParseError().toStdString(); }
    TXMLNode Root() { return TUserDefReportBase::GetRootNode(doc); }
};

TEST(DataSourceTree, TemplateMarkupGivesListsAndAliases)
{
    TTemplate t(kTemplate);
    TNodeValueItem root;
    root.LoadFromXml(t.Root(), QString(), 0);
    EXPECT_EQ(root.Name(), QStringLiteral("QzDataPacket"));
    EXPECT_EQ(root.NodeType(), TNodeValueItem::ntElement);
    // Title is a child element, so its name is stored plain, while real XML attributes below get
    // an @ in front. Both kinds land in ChildAttribs and differ in NodeType.
    ASSERT_EQ(root.ChildAttribs()->Count(), 1);
    EXPECT_EQ(root.Attrib(0)->Name(), QStringLiteral("Title"));
    EXPECT_EQ(root.Attrib(0)->Alias(), S("标题"));
    EXPECT_EQ(root.Attrib(0)->NodeType(), TNodeValueItem::ntElement);
    ASSERT_EQ(root.ChildListAttribs()->Count(), 1);
    TNodeValueItem* items = root.ListNode(0);
    // The wrapper element and the repeating element fold into one list node with a dotted name.
    // Items gets no node of its own, and further down Detail, Lines and Line together become one
    // node.
    EXPECT_EQ(items->Name(), QStringLiteral("Items.Item"));
    EXPECT_EQ(items->Alias(), S("明细"));
    EXPECT_EQ(items->Level(), 1);
    EXPECT_EQ(items->NodeType(), TNodeValueItem::ntList);
    // 单价=Price and Qty (trimmed); Missing names nothing and is left out.
    ASSERT_EQ(items->ChildAttribs()->Count(), 3);
    EXPECT_EQ(items->Attrib(0)->Name(), QStringLiteral("@Price"));
    EXPECT_EQ(items->Attrib(0)->Alias(), S("单价"));
    EXPECT_EQ(items->Attrib(1)->Name(), QStringLiteral("@Qty"));
    EXPECT_EQ(items->Attrib(1)->Alias(), QStringLiteral("Qty"));
    // An attribute sits one level below its owner: the list is at level 1, so Qty is at 2. A
    // nested list counts the same way.
    EXPECT_EQ(items->Attrib(1)->Level(), 2);
    EXPECT_EQ(items->Attrib(1)->NodeType(), TNodeValueItem::ntAttrib);
    ASSERT_EQ(items->ChildListAttribs()->Count(), 1);
    TNodeValueItem* lines = items->ListNode(0);
    EXPECT_EQ(lines->Name(), QStringLiteral("Detail.Lines.Line"));
    EXPECT_EQ(lines->Level(), 2);
    EXPECT_EQ(lines->Attrib(0)->Name(), QStringLiteral("@Code"));

    // The three path forms differ in use of marks: the default path puts [1] after each list node
    // but not after the root, the node path has no index, and the alias path joins the aliases
    // with a slash.
    EXPECT_EQ(root.GetDefaultNodePath(lines), QStringLiteral("QzDataPacket.Items.Item[1].Detail.Lines.Line[1]"));
    EXPECT_EQ(root.GetNodePath(lines), QStringLiteral("QzDataPacket.Items.Item.Detail.Lines.Line"));
    EXPECT_EQ(root.GetAliasPath(lines), S("QzDataPacket/明细/行"));
    // Lookup by path ignores case. An unknown step gives nullptr and no exception.
    EXPECT_EQ(root.GetNode(QStringLiteral("qzdatapacket.ITEMS.item.detail.lines.LINE")), lines);
    EXPECT_EQ(root.GetNode(QStringLiteral("QzDataPacket.Items.Item")), items);
    EXPECT_EQ(root.GetNode(QStringLiteral("QzDataPacket.Nothing")), nullptr);
    EXPECT_EQ(items->FindAttrib(QStringLiteral("qty")), items->Attrib(1));
    EXPECT_EQ(items->FindAttrib(QStringLiteral("None")), nullptr);
    std::vector<TNodeValueItem*> path;
    root.GetPathList(path, nullptr);
    EXPECT_TRUE(path.empty());

    // The tree's stream and XML coding give the same tree back.
    TMemoryStream ms;
    root.SaveToStream(ms);
    TNodeValueItem back;
    // Saving leaves the position at the end of the stream, so it must go back to the start before
    // the load.
    ms.SetPosition(0);
    back.LoadFromStream(ms);
    TMemoryStream again;
    back.SaveToStream(again);
    // Comparing the bytes of a second save checks each stored field of the whole tree without a
    // separate tree comparison.
    EXPECT_EQ(again.ToBytes(), ms.ToBytes());
    TXMLDocument d;
    TXMLNode e = d.AppendChild(d.CreateElement(QStringLiteral("Tree")));
    root.XMLEnCode(e);
    TNodeValueItem fromXml;
    fromXml.XMLDecode(e);
    TMemoryStream third;
    fromXml.SaveToStream(third);
    // The tree decoded from XML is written in stream form too, so both codings are measured
    // against the same bytes.
    EXPECT_EQ(third.ToBytes(), ms.ToBytes());
}

TEST(DataSourceTree, PlainRootAndMissingItemElement)
{
    // A has an attribute but no markup, so it yields neither an attribute node nor a list node.
    // The root has no alias of its own and falls back to its element name.
    TTemplate plain("<QzDataPacket><A x='1'/></QzDataPacket>");
    TNodeValueItem root;
    root.LoadFromXml(plain.Root(), QString(), 0);
    EXPECT_EQ(root.Alias(), QStringLiteral("QzDataPacket"));
    EXPECT_EQ(root.ChildAttribs()->Count(), 0);
    EXPECT_EQ(root.ChildListAttribs()->Count(), 0);

    // The list promises Item elements but holds only Other, which is an error, unlike an unknown
    // name in _AtrAlias. The message carries the dotted name Items.Item.
    TTemplate bad("<QzDataPacket><Items _ItemType='Item'><Other/></Items></QzDataPacket>");
    try {
        root.LoadFromXml(bad.Root(), QString(), 0);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("模板定义错：列表子节点 Items.Item不存在"));
    }
}

TEST(DataSourceTree, DeeplyNestedStreamIsRefused)
{
    // 300 list nodes each inside the last: refused, no stack overflow.
    TNodeValueItem root, *cur = &root;
    for (int i = 0; i < 300; ++i) {
        auto* n = new TNodeValueItem;
        cur->ChildListAttribs()->Add(n);
        cur = n;
    }
    // Saving stands outside the EXPECT_THROW, so a tree of this depth must still be writable; the
    // refusal belongs to the reader.
    TMemoryStream ms;
    root.SaveToStream(ms);
    ms.SetPosition(0);
    TNodeValueItem back;
    EXPECT_THROW(back.LoadFromStream(ms), EReadError);
}

TEST(OptionRecords, ColumnsAndNormalisation)
{
    // A new record is of type 0, Boolean, with TRUE in both value columns 4 and 5. Column 6 holds
    // the type and column 7 the pick items.
    TOptionTblRec fresh;
    EXPECT_EQ(fresh.GetValue(4), QStringLiteral("TRUE"));
    EXPECT_EQ(fresh.GetValue(5), QStringLiteral("TRUE"));
    EXPECT_EQ(fresh.GetDspValue(6), QStringLiteral("Boolean"));
    EXPECT_FALSE(fresh.EnableEdit(0));
    EXPECT_TRUE(fresh.EnableEdit(1));
    EXPECT_TRUE(fresh.EnableEdit(7));
    EXPECT_FALSE(fresh.EnableEdit(8));

    // Type 2 rounds halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and text gives
    // 0. Type 3 keeps four decimals and drops trailing zeros. Type 0 takes t and 是 as true but not
    // yes. Type 1 keeps its blanks. Under the unknown type 7 the input x is not stored and the
    // column reads TRUE, as in a new record.
    struct TCase {
        int type, col;
        const char* in;
        const char* stored;
    } cases[] = {
        {2, 4, "2.5", "2"},     {2, 4, "3.5", "4"},     {2, 4, "abc", "0"},    {3, 4, "1.23456", "1.2346"},
        {3, 5, "2.50", "2.5"},  {0, 4, "t", "TRUE"},    {0, 4, "是", "TRUE"},   {0, 4, "yes", "FALSE"},
        {1, 4, " a b ", " a b "}, {7, 4, "x", "TRUE"},  {7, 5, "x", "TRUE"},
    };
    for (const TCase& c : cases) {
        TOptionTblRec r;
        // The type goes in first because the value is normalised by the type the record has when
        // the value is set.
        r.SetValue(6, QString::number(c.type));
        r.SetValue(c.col, S(c.in));
        EXPECT_EQ(r.GetValue(c.col), S(c.stored)) << "type " << c.type << " input " << c.in;
    }
    TOptionTblRec r;
    // An unknown type number is kept as it is and merely has no display name, whereas text that is
    // no number turns into type 0.
    r.SetValue(6, QStringLiteral("7"));
    EXPECT_EQ(r.GetDspValue(6), QString());
    EXPECT_EQ(r.GetValue(6), QStringLiteral("7"));
    r.SetValue(6, QStringLiteral("abc"));
    EXPECT_EQ(r.FAType, 0);
    // The pick list is split at line breaks on the way in. On the way out each entry ends with CR
    // LF, the last one too, so the text read back is longer than the text set.
    r.SetValue(7, QStringLiteral("a\r\nb"));
    EXPECT_EQ(r.FPickItems, (QStringList{"a", "b"}));
    EXPECT_EQ(r.GetValue(7), QStringLiteral("a\r\nb\r\n"));
    // Column 0 answers the row field, so the 9 written before does not show once row is 3.
    r.SetValue(0, QStringLiteral("9"));
    r.row = 3;
    EXPECT_EQ(r.GetValue(0), QStringLiteral("3"));

    // List stream and XML round trips.
    TAttribItems items;
    items.FName = QStringLiteral("opts");
    items.FCaption = S("选项");
    auto* a = new TOptionTblRec;
    a->FVarName = QStringLiteral("V");
    a->FAType = 3;
    a->FValues = QStringLiteral("1.5");
    // One Chinese and one plain entry, so both codings have to carry the list and its text
    // encoding.
    a->FPickItems = {S("一"), QStringLiteral("2")};
    items.Add(a);
    TMemoryStream ms;
    items.SaveToStream(ms);
    ms.SetPosition(0);
    TAttribItems back;
    back.LoadFromStream(ms);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.FCaption, S("选项"));
    EXPECT_EQ(back.Item(0)->FPickItems, a->FPickItems);
    TXMLDocument d;
    TXMLNode e = d.AppendChild(d.CreateElement(QStringLiteral("A")));
    items.XMLEnCode(e);
    TAttribItems fromXml;
    fromXml.XMLDecode(e);
    ASSERT_EQ(fromXml.Count(), 1);
    EXPECT_EQ(fromXml.Item(0)->FValues, QStringLiteral("1.5"));
    EXPECT_EQ(fromXml.Item(0)->FAType, 3);
    EXPECT_EQ(fromXml.Item(0)->FPickItems, a->FPickItems);
    EXPECT_EQ(fromXml.FName, QStringLiteral("opts"));
}

TEST(UserDefReport, PageNumbersUnitsAndCaptions)
{
    // Vectors from Python's hashlib over the GBK bytes.
    struct {
        // The number comes from both file name and title, and either may be empty. It is a signed
        // 32-bit value, hence the negative ones. The print test saves a report's paper under this
        // number, so a change in the hash or the text encoding would no longer find settings
        // stored before.
        const char* fileName;
        const char* title;
        int num;
    } cases[] = {
        {"报表一.uRpt", "", -156409562},
        {"", "月报", 1411095563},
        {"C:\\Reports\\成本分析.uRpt", "月报", -851331543},
        {"a", "x", 1769416289},
    };
    for (const auto& c : cases) {
        TUserDefReportBase r;
        r.FFileName = S(c.fileName);
        r.FTitle = S(c.title);
        EXPECT_EQ(r.GetPageNum(), c.num) << c.fileName;
    }
    // Logic units are 8/3 of the screen size: 12 * 8 / 3 = 32 and 3 * 8 / 3 = 8. GetScreenSize
    // goes the other way, 32 * 3 / 8 = 12.
    EXPECT_EQ(TUserDefReportBase::GetLogicSize(12.0), 32);
    EXPECT_EQ(TUserDefReportBase::GetLogicSize(3.0), 8);
    EXPECT_EQ(TUserDefReportBase::GetScreenSize(32), 12);
    EXPECT_EQ(TUserDefReportBase::GetPageTypeCaption(7), S("表合计"));
    // Numbers outside the caption table on either side give an empty string, which matters because
    // -1 is the page type of a new row.
    EXPECT_EQ(TUserDefReportBase::GetPageTypeCaption(-1), QString());
    EXPECT_EQ(TUserDefReportBase::GetPageTypeCaption(10), QString());

    TUserDefReportBase r;
    EXPECT_EQ(r.Head.FileID, QStringLiteral("UDRPT"));
    EXPECT_EQ(r.TableType(), 1003);
    EXPECT_EQ(r.FPaper->StartPageNum(), 1);
    EXPECT_NE(r.RptRow(1), nullptr);
    EXPECT_EQ(r.RptRow(1)->FPageType, -1);
    // The bit number wraps at 32: 35 - 32 = 3. Setting 35 and then clearing 3 therefore leaves no
    // option set.
    r.SetOptionsSet(35, true);  // bit 3
    EXPECT_TRUE(r.GetOptionsSet(3));
    r.SetOptionsSet(3, false);
    EXPECT_EQ(r.FOptions, 0);
    // A4 portrait 21 cm, margins 1.5 cm: 2100 - 150 - 150.
    EXPECT_EQ(r.GetPageClientWidth(), 1800);
    r.FPaper->SetIsPortrait(false);
    // PaperHeight keeps the sheet's own long side after the turn, and the client width is now
    // taken from it: 2970 - 300 = 2670 for A4. Rounding is needed because 29.7 * 100 may not come
    // out as a whole number in floating point.
    EXPECT_EQ(r.GetPageClientWidth(), int(std::nearbyint(r.FPaper->PaperHeight() * 100)) - 300);
}

// Rows at levels 1, 2, 2, 1, 2 with their own data sources.
TEST(UserDefReport, RowDataNodesFollowTheLevelAbove)
{
    // Two separate branches, each with a list inside a list, so a level 2 source such as T.L
    // exists under B.K only. A row tied to the wrong parent would find no node.
    TTemplate t(R"(<QzDataPacket>
      <A _ItemType="I"><I><S _ItemType="J"><J/></S></I></A>
      <B _ItemType="K"><K><T _ItemType="L"><L/></T></K></B></QzDataPacket>)");
    TUserDefReportBase r;
    r.FDataSource->LoadFromXml(t.Root(), QString(), 0);
    r.SetRowCount(6);
    const struct {
        const char* ds;
        int level;
    } rows[] = {{"A.I", 1}, {"S.J", 2}, {"", 0}, {"B.K", 1}, {"T.L", 2}, {"", 0}};
    for (int i = 0; i < 6; ++i) {
        // Report rows count from 1 and the table from 0. Rows 3 and 6 have no source and level 0,
        // so they must take theirs from above.
        r.RptRow(i + 1)->FDataSource = QString::fromLatin1(rows[i].ds);
        r.RptRow(i + 1)->FLevel = rows[i].level;
    }
    TNodeValueItem* root = r.FDataSource.get();
    EXPECT_EQ(r.GetRowDataNode(1), root->GetNode(QStringLiteral("QzDataPacket.A.I")));
    EXPECT_EQ(r.GetRowDataNode(2), root->GetNode(QStringLiteral("QzDataPacket.A.I.S.J")));
    // A row without a source shares the node of the nearest row above that has one, here row 2.
    EXPECT_EQ(r.GetRowDataNode(3), r.GetRowDataNode(2));
    EXPECT_EQ(r.GetRowDataNode(4), root->GetNode(QStringLiteral("QzDataPacket.B.K")));
    // Through its level-1 row above (B.K), not through the first one (A.I).
    EXPECT_NE(r.GetRowDataNode(5), nullptr);
    EXPECT_EQ(r.GetRowDataNode(5), root->GetNode(QStringLiteral("QzDataPacket.B.K.T.L")));
    EXPECT_EQ(r.GetDataSourceRow(6), r.RptRow(5));
    // InitialLevel stores what the lookups above only compute: rows without a source get the level
    // and the data node of their source row, so rows 3 and 6 go from level 0 to 2.
    r.InitialLevel();
    EXPECT_EQ(r.RptRow(3)->FLevel, 2);
    EXPECT_EQ(r.RptRow(6)->FLevel, 2);
    EXPECT_EQ(r.RptRow(6)->FDataNode, r.GetRowDataNode(5));

    // A source that does not resolve stops InitialLevel with an exception naming the row number
    // and the source text.
    r.RptRow(4)->FDataSource = QStringLiteral("Nope.X");
    try {
        r.InitialLevel();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("数据源定义错误:4 : Nope.X"));
    }
    // With no source in any row the lookup ends at the root of the data tree, not at nullptr.
    TUserDefReportBase empty;
    EXPECT_EQ(empty.GetRowDataNode(3), empty.FDataSource.get());
}

TEST(UserDefReport, RangesSplitsAndPageTypes)
{
    TUserDefReportBase r;
    r.SetColCount(6);
    r.SetRowCount(6);
    // The helper takes top, left, bottom, right, but SetRange takes left, top, right, bottom and
    // FindRange takes column, row. Mixing the orders up gives a valid call on other cells.
    auto range = [&](int top, int left, int bottom, int right) {
        auto* g = new TCellRangeRpt;
        g->FTop = top, g->FLeft = left, g->FBottom = bottom, g->FRight = right;
        r.FRangeDefs->Add(g);
        return g;
    };
    TCellRangeRpt* a = range(2, 4, 3, 5);
    TCellRangeRpt* b = range(3, 2, 4, 3);  // later in the list, further left in row 3
    EXPECT_EQ(r.FindRangeRow(2), a);
    // Both ranges cover row 3. The one with the smaller left column wins, 2 against 4, whatever
    // the order in the list.
    EXPECT_EQ(r.FindRangeRow(3), b);
    EXPECT_EQ(r.FindRangeRow(4), b);
    EXPECT_EQ(r.FindRangeRow(5), nullptr);
    EXPECT_EQ(r.FindRange(4, 3), a);

    // A split first row and an unsplit second: both end unsplit.
    r.RptRow(2)->SetStatusSet(TCellRowRpt::rsAutoSplit, true);
    r.SetRange(1, 2, 3, 3);
    // The first selected row decides, and all selected rows get the opposite of its state.
    // Toggling each row by itself would leave row 3 split.
    r.SetPageAutoSplit();
    EXPECT_FALSE(r.RptRow(2)->GetStatusSet(TCellRowRpt::rsAutoSplit));
    EXPECT_FALSE(r.RptRow(3)->GetStatusSet(TCellRowRpt::rsAutoSplit));
    r.LineNotTotal();
    EXPECT_TRUE(r.RptRow(2)->GetStatusSet(TCellRowRpt::rsNotTotal));
    EXPECT_TRUE(r.RptRow(3)->GetStatusSet(TCellRowRpt::rsNotTotal));
    r.SetPageType(3);
    EXPECT_EQ(r.RptRow(2)->FPageType, 3);
    // Row 4 lies just below the selection of rows 2 to 3 and must keep its type.
    EXPECT_EQ(r.RptRow(4)->FPageType, -1);

    // Toggling a selection that touches a range removes it; again adds one.
    r.SetRange(5, 3, 6, 3);
    r.TogRangeSelect();
    EXPECT_EQ(r.FRangeDefs->Count(), 1);
    EXPECT_EQ(r.FindRange(4, 3), nullptr);
    r.TogRangeSelect();
    ASSERT_EQ(r.FRangeDefs->Count(), 2);
    EXPECT_EQ(r.FindRange(6, 3)->FLeft, 5);

    // An inserted row takes the page type the current row had.
    r.RptRow(4)->FPageType = 5;
    // SetCurPos takes the row first, unlike SetRange, so both calls point to column 1 of row 4.
    r.SetCurPos(4, 1);
    r.SetRange(1, 4, 1, 4);
    ASSERT_TRUE(r.Insert());
    // The new row is at 4 and the old one has moved to 5, so both show type 5.
    EXPECT_EQ(r.RptRow(4)->FPageType, 5);
    EXPECT_EQ(r.RptRow(5)->FPageType, 5);
    r.SetRowHeightEx(1, 12.0);
    EXPECT_EQ(r.RptRow(1)->FHeight, 32);
}

// ---------------------------------------------------------------- stored form

// The paper of the files: the program's defaults with a head font that is no Chinese face.
QByteArray PaperBytes(bool normalised)
{
    // With normalised set, the faces are already what the loader would make of them, which a byte
    // for byte round trip needs. Without it they stay Arial, so that a load has something to
    // change.
    TPageInfo p;
    p.Initial();
    p.SetStartPageNum(1);
    // A file this system writes has its six head and foot faces normalised.
    for (TPageHeadFootBase* hf : {p.PageHead(), p.PageFoot()})
        for (TFontEx* f : {hf->FontLeft(), hf->FontMid(), hf->FontRight()})
            f->SetName(normalised ? CheckHeadFootFontName(f->Name()) : QStringLiteral("Arial"));
    p.SetLineHeight(2.0);
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

// A report of 2 rows and 2 columns at the given version: row 1 a head row
// with "[标题]", row 2 a body row bound to Items.Item with "[单价]" bound;
// the tree of the template; settings, attribute items and one range.
QByteArray UrptFile(int version, int row2Version = 1001)
{
    // The order of the calls is the file format: a field added, dropped or moved shifts all that
    // follow. The version tests near the end append what each later version added, so 2003 stops
    // after the cover fields and 2008 has everything.
    TBytes f;
    f.str("UDRPT").i32(version).str(S("用户定义报表")).i32(0).str("UDRPT").i32(0).i32(1003).i32(1003).str({}).i32(0);
    f.i32(0).str({}).i32(0);
    f.i32(0);
    f.str({}).str({});
    f.i32(3);
    // Column 0 is stored as well, so a report of two columns has three column records.
    const char* names[] = {"", "A", "B"};
    for (int i = 0; i < 3; ++i)
        f.i32(i).str(names[i]).str(names[i]).u8(0).u8(i == 0 ? 1 : 0).u8(0).u8(1).i32(0).u16(2).u8(0).u8(0).i32(0).i32(0);
    f.i32(0);
    f.i32(2).i32(2);
    // A count of 16 and then 16 values: two that are set and 14 zeros from the loop. The next
    // block has the same form.
    f.i32(16).i32(20).i32(25);
    for (int i = 2; i < 16; ++i)
        f.i32(0);
    f.i32(16).i32(80).i32(60);
    for (int i = 2; i < 16; ++i)
        f.i32(0);
    f.i32(2);
    // Writes one cell record; express, value and type vary, the rest is the same for each cell.
    auto cell = [&](const QString& express, const QString& value, int32_t type) {
        f.str(express).str(value).str({}).i32(0).i32(type);
        f.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(1).u8(0).i32(0).i32(0).i32(0).i32(0);
        f.str(S("宋体")).i32(9).i32(0).u8(0);
    };
    // Row 1: head row, status bit 1.
    f.packet(1001, 2).i32(2);
    cell(S("[标题]"), S("[标题]"), 0);
    cell({}, {}, 0);
    f.i32(40).str({}).str({}).i32(0).i32(0).i32(2);
    // Row 2: body row of the list, A2 bound to 单价.
    f.packet(row2Version).i32(2);
    cell({}, {}, 0);
    cell(QStringLiteral("<b/>"), S("[单价]"), 2);
    // The row height exists only in row records above version 1000. The file version has no part
    // in it, so a v2008 file may hold such an older row.
    if (row2Version > 1000)
        f.i32(64);
    f.str(QStringLiteral("Items.Item")).str(S("明细")).i32(2).i32(1).i32(3);
    f.u8(1).i32(2).i32(1);
    // The tree: root with the alias 标题, one list with 单价.
    f.packet().str(QStringLiteral("QzDataPacket")).str(QStringLiteral("QzDataPacket")).i32(1).i32(0);
    f.packet().i32(0).i32(1);
    f.packet().str(QStringLiteral("Title")).str(S("标题")).i32(1).i32(1);
    f.packet().i32(0).i32(0).packet().i32(0).i32(0);
    f.packet().i32(0).i32(1);
    f.packet().str(QStringLiteral("Items.Item")).str(S("明细")).i32(2).i32(1);
    f.packet().i32(0).i32(1);
    f.packet().str(QStringLiteral("@Price")).str(S("单价")).i32(0).i32(2);
    f.packet().i32(0).i32(0).packet().i32(0).i32(0);
    f.packet().i32(0).i32(0);
    f.str(S("<QzDataPacket/>")).str(S("月报"));
    f.i32(100).i32(200).str(QStringLiteral("wm.png"));
    if (version > 2002)
        f.i32(13).bytes(PaperBytes(version >= 2008));
    if (version > 2001)
        f.u8(1).str(S("封面")).str(QStringLiteral("T1")).str(QStringLiteral("Fn")).str(S("备注")).u8(0).u8(1);
    if (version >= 2004)
        f.str(QStringLiteral("PD7"));
    if (version > 2004)
        f.u8(1);
    if (version > 2005)
        f.i32(5);
    if (version > 2006)
        f.packet().i32(0).i32(0).str(QStringLiteral("opts")).str(S("选项"));
    if (version >= 2008) {
        f.packet().i32(0).i32(1);
        f.packet().i32(0).i32(2).i32(1).i32(2).i32(2);
        f.str(QStringLiteral("QzDataPacket.Items.Item")).str(S("QzDataPacket/明细")).i32(2);
    }
    return f.b;
}

// The saved bytes serve as a full picture of a report, so two reports are compared, or one before
// and after a failed load, with a single check.
QByteArray Saved(TUserDefReportBase& r)
{
    TMemoryStream ms;
    r.SaveToStream(ms);
    return ms.ToBytes();
}

void Load(TUserDefReportBase& r, const QByteArray& bytes)
{
    TBytesReadStream s(bytes);
    r.LoadFromStream(s);
}

TEST(UserDefReportStream, HandMadeV2008LoadsAndWritesItselfByteForByte)
{
    const QByteArray file = UrptFile(2008);
    TUserDefReportBase r;
    Load(r, file);
    EXPECT_EQ(r.FTitle, S("月报"));
    EXPECT_EQ(r.FWaterMarkFile, QStringLiteral("wm.png"));
    EXPECT_EQ(r.FOptions, 13);
    EXPECT_EQ(r.FFLName, S("封面"));
    EXPECT_TRUE(r.FIsFxb);
    EXPECT_EQ(r.FPrintDef, QStringLiteral("PD7"));
    EXPECT_TRUE(r.FSubHzTable);
    EXPECT_EQ(r.FBottomType, 5);
    EXPECT_EQ(r.FAttribItems->FCaption, S("选项"));
    ASSERT_EQ(r.FRangeDefs->Count(), 1);
    EXPECT_EQ(r.FRangeDefs->Item(0)->FRight, 2);
    EXPECT_EQ(r.FPaper->LineHeight(), 2.0);
    EXPECT_EQ(r.RptRow(1)->FPageType, 2);
    EXPECT_EQ(r.RptRow(1)->FHeight, 40);
    EXPECT_TRUE(r.RptRow(1)->GetStatusSet(1));
    EXPECT_EQ(r.RptRow(2)->FDataSource, QStringLiteral("Items.Item"));
    EXPECT_EQ(r.RptRow(2)->FHeight, 64);
    EXPECT_EQ(r.GetValue(2, 2), S("[单价]"));
    EXPECT_EQ(r.FDataSource->GetNode(QStringLiteral("QzDataPacket.Items.Item"))->FindAttrib(S("单价"))->Name(),
              QStringLiteral("@Price"));
    // Equal bytes also cover the fields not checked one by one above.
    EXPECT_EQ(Saved(r), file);

    // A copy through AssignFrom and the XML coding write the same file.
    TUserDefReportBase copy;
    copy.AssignFrom(&r);
    // The cursor position is part of the stream, so the copy has to be put where the file has it
    // before the bytes can match. The XML coding below carries the cursor itself and needs no such
    // step.
    copy.SetCurPos(2, 1);  // the cursor is not copied
    EXPECT_EQ(Saved(copy), file);
    TXMLDocument d;
    TXMLNode e = d.AppendChild(d.CreateElement(QStringLiteral("R")));
    r.XMLEnCode(e);
    TUserDefReportBase fromXml;
    fromXml.XMLDecode(e);
    EXPECT_EQ(Saved(fromXml), file);
}

TEST(UserDefReportStream, V2003EmptiesPrintDefinitionAndRangesAndNormalisesFonts)
{
    TUserDefReportBase r;
    // These values are set before the load to tell apart two treatments of fields that a v2003
    // file lacks: the print definition and the ranges are emptied, the bottom type and the
    // attribute items are left alone.
    r.FPrintDef = QStringLiteral("old");
    r.FRangeDefs->Add(new TCellRangeRpt);
    r.FBottomType = 6;
    r.FAttribItems->FName = QStringLiteral("kept");
    Load(r, UrptFile(2003));
    EXPECT_EQ(r.FPrintDef, QString());
    EXPECT_EQ(r.FRangeDefs->Count(), 0);
    EXPECT_EQ(r.FOptions, 13);
    EXPECT_EQ(r.FFLName, S("封面"));
    // The file holds Arial in the six head and foot fonts, and loading turns it into 宋体.
    EXPECT_EQ(r.FPaper->PageHead()->FontLeft()->Name(), S("宋体"));
    EXPECT_EQ(r.FPaper->PageFoot()->FontRight()->Name(), S("宋体"));
    // Fields of later versions keep their values.
    EXPECT_EQ(r.FBottomType, 6);
    EXPECT_EQ(r.FAttribItems->FName, QStringLiteral("kept"));
    // LoadingVer keeps the version that was read, although saving writes the current one.
    EXPECT_EQ(r.LoadingVer(), 2003);
    // It is written back as v2008.
    TBytesReadStream head(Saved(r));
    EXPECT_EQ(ReadStreamString(head), QStringLiteral("UDRPT"));
    EXPECT_EQ(ReadStreamInteger(head), 2008);
}

TEST(UserDefReportStream, AV1000RowLoadsWithoutItsHeight)
{
    TUserDefReportBase r;
    Load(r, UrptFile(2008, 1000));
    EXPECT_EQ(r.RptRow(2)->FHeight, 0);
    EXPECT_EQ(r.RptRow(2)->FDataSource, QStringLiteral("Items.Item"));
    EXPECT_EQ(r.RptRow(2)->FPageType, 3);
    // The title stands after all rows and the tree, so a right title shows that the reader did not
    // take four bytes too many for the absent height.
    EXPECT_EQ(r.FTitle, S("月报"));
}

TEST(UserDefReportStream, CutAndHostileFilesAreRefusedAndLeaveTheReport)
{
    const QByteArray file = UrptFile(2008);
    TUserDefReportBase r;
    Load(r, file);
    int refused = 0;
    // Cuts at 0, 7, 14 and so on below the file size fall inside fields as well as between them. A
    // fresh report is used for each, so one failed load cannot hide the next.
    for (int n = 0; n < file.size(); n += 7) {
        TUserDefReportBase t;
        t.FTitle = QStringLiteral("before");
        const QByteArray before = Saved(t);
        try {
            Load(t, file.left(n));
        } catch (const std::exception&) {
            ++refused;
            EXPECT_EQ(Saved(t), before) << "cut at " << n;
        }
    }
    // Each cut must be refused, and the loop makes size / 7 of them, rounded up: 15 bytes would
    // give cuts at 0, 7 and 14, and (15 + 6) / 7 = 3.
    EXPECT_EQ(refused, (file.size() + 6) / 7);
    // A huge count where the range list's count stands.
    QByteArray hostile = file;
    // Size of the one range record at the end of the file: 14 bytes of packet, five numbers, two
    // strings with 2 bytes of length before and 1 byte after the text, and a last number. With 23
    // and 17 bytes of text that is 14 + 20 + 26 + 20 + 4 = 84, so the count starts 88 bytes before
    // the end. A change to that record in UrptFile must be followed here.
    const int itemSize = 14 + 20 + (2 + 23 + 1) + (2 + int(ToAnsi(S("QzDataPacket/明细")).size()) + 1) + 4;
    const int countAt = int(file.size()) - itemSize - 4;
    // In little-endian order these bytes are 2147483647, the largest signed 32-bit count, with
    // only one record behind it.
    hostile.replace(countAt, 4, QByteArray("\xff\xff\xff\x7f", 4));
    TUserDefReportBase h;
    h.FTitle = QStringLiteral("before");
    EXPECT_THROW(Load(h, hostile), std::exception);
    EXPECT_EQ(h.FTitle, QStringLiteral("before"));
    // The wrong file kind.
    TUserDefReportBase w;
    QByteArray gpt = file;
    // The replacement skips the 2 length bytes and is as long as UDRPT, so the file differs in its
    // kind alone.
    gpt.replace(2, 5, "GPTBX");
    EXPECT_THROW(Load(w, gpt), std::exception);
}

}  // namespace

namespace {

TEST(UserDefReport, TemplateFilesAndReportFiles)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    const QString dir = QDir::tempPath() + QStringLiteral("/udr-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    // The file is closed when f goes out of scope, so its content is written out before the caller
    // opens the returned path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir + u'/' + name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    TUserDefReportBase r;
    r.LoadTemplate(write(QStringLiteral("t.xml"), QByteArray(kTemplate)));
    EXPECT_NE(r.FDataSource->GetNode(QStringLiteral("QzDataPacket.Items.Item.Detail.Lines.Line")), nullptr);
    EXPECT_TRUE(r.FTemplateSource.contains(QStringLiteral("_ItemType=\"Line\""))) << r.FTemplateSource.toStdString();
    const QString kept = r.FTemplateSource;
    // Another root, a broken file and a missing one change nothing.
    r.LoadTemplate(write(QStringLiteral("other.xml"), "<Other/>"));
    r.LoadTemplate(write(QStringLiteral("broken.xml"), "<QzDataPacket>"));
    r.LoadTemplate(dir + QStringLiteral("/missing.xml"));
    EXPECT_EQ(r.FTemplateSource, kept);
    EXPECT_NE(r.FDataSource->GetNode(QStringLiteral("QzDataPacket.Items.Item")), nullptr);

    r.FTitle = S("月报");
    // A Chinese file name, so the path itself has to survive saving and loading.
    const QString file = dir + S("/月报.uRpt");
    r.SaveReportToFile(file);
    TUserDefReportBase back;
    ASSERT_TRUE(back.LoadFromAloneFile(file));
    EXPECT_EQ(back.FTitle, S("月报"));
    // The template text travels inside the report file, so the loaded report has it without t.xml.
    EXPECT_EQ(back.FTemplateSource, kept);
    QDir(dir).removeRecursively();
}

}  // namespace
