// The grid table page without a window: the field model and its mapping to
// display columns, the binary and XML stored forms against hand-written
// fixtures, the zoom conversions, text lines, the colour list, merged titles,
// the bottom line and the fixed columns of a bound grid.
#include "Gridtbl.h"
#include "IniFiles.h"
#include "StreamUtils.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "XMLUtils.h"

#include <QDir>
#include <gtest/gtest.h>

#include <memory>

using namespace advdrawgrid;

namespace {

// Splits a macro source at its line feeds, one list entry per line.
QStringList Lines(const char* text) { return QString::fromUtf8(text).split(u'\n'); }

// A page without rows; it records the document messages it receives.
class TPlainPage : public TGridTable {
public:
    // Accepts any position: the comma expression stores row and column and yields true.
    bool SetCurPos(int row, int col) override { return FCurRow = row, FCurCol = col, true; }
    bool EnableEdit(int, int) override { return true; }
    // Says yes without storing anything, so the editing path can run on a page that has no data.
    bool UpdataCell(int, int, const QString&) override { return true; }
    QString GetOrgData(int, int) override { return {}; }
    // Notes the message and its parameters, then hands it to the base class so that the page
    // behaves as usual.
    int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& m) override
    {
        Received.push_back(m.msg);
        Params.push_back({int(m.p1), int(m.p2), int(m.p3)});
        return TGridTable::DispatchMsg(sender, m);
    }
    std::vector<int> Received;
    // Runs parallel to Received: entry i holds the three parameters of message i.
    std::vector<std::array<int, 3>> Params;
};

// Fields with IDs 0 visible, 1 hidden, 2 visible.
void AddThreeFields(TGridTable& p)
{
    p.AddField(5, QStringLiteral("a"), {}, tdaLeft);
    p.AddField(5, QStringLiteral("b"), {}, tdaRight)->SetShow(dsHide);
    p.AddField(5, QStringLiteral("c"), {}, tdaMid);
}

// The blanks only group the bytes for reading and are dropped before the conversion.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

}  // namespace

// Checks the translations between display columns, field positions and field IDs, first without
// fields, then with a hidden field in the middle, and again after hiding is suspended and fields
// are moved.
TEST(GridTableFields, MappingOfDisplayColumnsToFields)
{
    TPlainPage none;
    EXPECT_EQ(none.ColCount(), 0);
    // With no field to match, the column comes back as its absolute value, and GetDisplayNum
    // returns the ID negated.
    EXPECT_EQ(none.TransDisplayCol(3), 3);
    EXPECT_EQ(none.TransDisplayCol(-2), 2);
    EXPECT_EQ(none.GetDisplayNum(5), -5);
    EXPECT_EQ(none.GetDisplayData(0, 0), QString());

    TPlainPage p;
    AddThreeFields(p);
    EXPECT_EQ(p.ColCount(), 2);
    EXPECT_EQ(p.CountFields(true), 1);
    // Display columns 0 and 1 are the fields at positions 0 and 2, as the hidden one is skipped.
    // Column 2 is already out of range and comes back unchanged, just like 5; -1 comes back as 1.
    struct {
        int col, trans;
    } trans[] = {{0, 0}, {1, 2}, {2, 2}, {5, 5}, {-1, 1}};
    for (auto c : trans)
        EXPECT_EQ(p.TransDisplayCol(c.col), c.trans) << c.col;
    // The ID 1 exists but is hidden, the ID 7 does not exist; both give the negated ID.
    struct {
        int id, num;
    } nums[] = {{0, 0}, {2, 1}, {1, -1}, {7, -7}};
    for (auto c : nums)
        EXPECT_EQ(p.GetDisplayNum(c.id), c.num) << c.id;
    // The flag picks hidden or visible fields and the number counts within that group: the first
    // hidden field is at position 1, the second visible one at position 2, and a third visible one
    // is not there.
    EXPECT_EQ(p.GetFieldIndex(0, true), 1);
    EXPECT_EQ(p.GetFieldIndex(1, false), 2);
    EXPECT_EQ(p.GetFieldIndex(2, false), -1);
    EXPECT_EQ(p.GetFieldAlign(0, 1), tdaMid);  // title row
    EXPECT_EQ(p.GetFieldAlign(1, 1), tdaMid);  // display column 1 is the field with ID 2
    // A column beyond the visible ones falls back to left.
    EXPECT_EQ(p.GetFieldAlign(1, 5), tdaLeft);
    EXPECT_EQ(p.GetDisplayData(0, 1), QStringLiteral("c"));
    EXPECT_EQ(p.GetDisplayData(1, 1), QString());

    // Status bit 0 suspends the hiding: the field counts as visible everywhere.
    ASSERT_TRUE(p.DisHideOrgField(1));
    EXPECT_EQ(p.ColCount(), 3);
    EXPECT_EQ(p.TransDisplayCol(1), 1);
    // The stored setting is still "hide"; only its effect is suspended. Writing it over would lose
    // it when hiding is allowed again.
    EXPECT_EQ(p.Field(1)->RawShow(), dsHide);
    EXPECT_FALSE(p.ShowHideField(0));  // no hidden field left
    EXPECT_TRUE(p.HideField(1));       // the visible field with ID 1
    EXPECT_TRUE(p.EnHideOrgField(1));
    EXPECT_EQ(p.ColCount(), 2);
    // The number counts hidden fields, so 0 means the first of them, the field with ID 1.
    EXPECT_TRUE(p.ShowHideField(0));
    EXPECT_EQ(p.ColCount(), 3);
    EXPECT_FALSE(p.HideOrgField(9));

    p.MoveField(2, 0);  // the field with ID 2 first
    EXPECT_EQ(p.Field(0)->ID, 2);
    // Moving the first field to position 2 brings the field with ID 0 back to the front. A target
    // beyond the last field is refused.
    EXPECT_TRUE(p.MoveLogicField(0, 2));
    EXPECT_EQ(p.Field(0)->ID, 0);
    EXPECT_FALSE(p.MoveLogicField(0, 9));
}

// Covers the defaults of a new field and the setters that take an ID. Each setter returns the
// value it replaced, or a fixed answer when the ID is unknown.
TEST(GridTableFields, AddFieldAndSettingsById)
{
    TPlainPage p;
    TTableField* a = p.AddField(10, QStringLiteral("名"), {}, tdaLeft);
    // The same name twice is allowed; the IDs tell the fields apart.
    TTableField* b = p.AddField(10, QStringLiteral("名"), {}, tdaLeft);
    EXPECT_EQ(a->ID, 0);
    EXPECT_EQ(b->ID, 1);
    EXPECT_EQ(b->Displaylabel, QStringLiteral("名"));
    EXPECT_EQ(b->Width, 80);
    EXPECT_EQ(b->DecNum, 2);

    struct {
        const char* text;
        TDataAlign align;
    } aligns[] = {{"m", tdaMid}, {"R", tdaRight}, {"x", tdaLeft}, {"r", tdaRight}, {"", tdaLeft}};
    TDataAlign previous = tdaLeft;
    // Carries the last alignment along, since each call must return what the previous one had set.
    // "m" means centred, "r" in either case right, and anything else, the empty text included,
    // left.
    for (auto c : aligns) {
        EXPECT_EQ(p.SetFieldAlignText(1, QString::fromLatin1(c.text)), previous) << c.text;
        EXPECT_EQ(p.Field(1)->Align, c.align) << c.text;
        previous = c.align;
    }
    EXPECT_EQ(p.SetFieldAlignText(9, QStringLiteral("R")), tdaLeft);
    EXPECT_EQ(p.SetFieldWidth(1, 30), 80);
    EXPECT_EQ(p.SetFieldWidth(9, 30), -1);
    // -1 is accepted as a number of decimals. The 2 returned is the default that was replaced.
    EXPECT_EQ(p.SetFieldDecNum(1, -1), 2);
    EXPECT_EQ(p.SetFieldDecNum(9, 1), -1);
    EXPECT_EQ(p.SetFieldLabel(1, QStringLiteral("新")), QStringLiteral("名"));
    EXPECT_EQ(p.GetFieldLabel(1), QStringLiteral("新"));
    EXPECT_EQ(p.SetFieldLabel(9, QStringLiteral("x")), QString());
    EXPECT_EQ(p.GetFieldLabel(9), QString());
}

// The stored form: the page part, the field count, the fields, the status set.
class GridTableStored : public ::testing::Test {
protected:
    // The data-page part of a page as the landed page model writes it.
    static QByteArray PagePart(TGridTable& p)
    {
        // The qualified name bypasses the grid table's own SaveToStream, so only the base part is
        // written.
        TMemoryStream s;
        p.TDataPageBase::SaveToStream(s);
        return s.ToBytes();
    }
    // One field: ID 7, name "名称" (GBK), no label, check box, right, edit,
    // hidden, width 80, DecNum -1, Status 1, DataType 3, colours.
    static QByteArray FieldBytes()
    {
        // Numbers are stored low byte first: the tests read the last four bytes as 0x123456 and
        // FFFF as -1. One such field takes 33 bytes.
        return Hex("07000000 0400 C3FBB3C6 00 0000 03 02 01 02 50000000 FFFF 01 03 FF000000 56341200");
    }
    static QByteArray Fixture(TGridTable& p)
    {
        // One field, and a status set that is read as 0x80000001: both the lowest and the highest
        // bit are set.
        return PagePart(p) + Hex("01000000") + FieldBytes() + Hex("01000080");
    }
};

TEST_F(GridTableStored, BinaryFormByteExactBothWays)
{
    TPlainPage blank;
    // The base part is taken from a blank page, so the fixture pins only the bytes that the grid
    // table adds.
    const QByteArray fixture = Fixture(blank);

    TPlainPage loaded;
    TBytesReadStream in(fixture);
    loaded.LoadFromStream(in);
    ASSERT_EQ(loaded.FieldCount(), 1);
    const TTableField* f = loaded.Field(0);
    EXPECT_EQ(f->ID, 7);
    EXPECT_EQ(f->name, QStringLiteral("名称"));
    EXPECT_EQ(f->Displaylabel, QString());
    EXPECT_EQ(f->DisplayType, dstCheck);
    EXPECT_EQ(f->Align, tdaRight);
    EXPECT_EQ(f->Edit, deEdit);
    EXPECT_EQ(f->RawShow(), dsHide);
    EXPECT_EQ(f->GetShow(), dsNormal);  // Status bit 0
    EXPECT_EQ(f->Width, 80);
    EXPECT_EQ(f->DecNum, -1);
    EXPECT_EQ(f->Status, 1);
    EXPECT_EQ(f->DataType, 3);
    EXPECT_EQ(f->FrontColor, 0xFF);
    EXPECT_EQ(f->BackColor, 0x123456);
    EXPECT_EQ(loaded.StatusSetValue(), 0x80000001u);
    // The reader must stop exactly at the end. A byte too many or too few would shift whatever
    // follows the page in a larger stream.
    EXPECT_EQ(in.Position(), in.Size());

    TMemoryStream out;
    loaded.SaveToStream(out);
    // Compared as spaced hex text, so that a failure shows the differing byte.
    EXPECT_EQ(out.ToBytes().toHex(' '), fixture.toHex(' '));
}

// Loads truncated streams and false field counts. Either must throw EReadError, and the page then
// holds just the fields that were read completely.
TEST_F(GridTableStored, CutStreamOrHostileCountFailsClearlyKeepingFieldsRead)
{
    TPlainPage blank;
    const QByteArray part = PagePart(blank);
    const QByteArray two = part + Hex("02000000") + FieldBytes() + FieldBytes() + Hex("00000000");
    {
        // The control case: the same bytes, uncut, load without an error.
        TPlainPage p;  // whole: both fields
        TBytesReadStream in(two);
        p.LoadFromStream(in);
        EXPECT_EQ(p.FieldCount(), 2);
    }
    // After the count, the first cut leaves 61 bytes, which pass the check for two fields and fail
    // while the second is read. The next leaves 43, too few for two fields, so not even the first
    // is read.
    struct {
        qsizetype cut;
        int kept;
    } cuts[] = {
        {part.size() + 4 + FieldBytes().size() + 28, 1},  // in the second field's colours
        {part.size() + 4 + FieldBytes().size() + 10, 0},  // too short for two fields: the count is refused
        {part.size() + 4 + 3, 0},
        {two.size() - 2, 2},                              // inside the status set
    };
    for (auto c : cuts) {
        TPlainPage p;
        // This field has to be gone even when nothing is loaded; a kept count of 0 shows that it
        // was dropped.
        p.AddField(1, QStringLiteral("old"), {}, tdaLeft);
        TBytesReadStream in(two.left(c.cut));
        EXPECT_THROW(p.LoadFromStream(in), EReadError) << c.cut;
        EXPECT_EQ(p.FieldCount(), c.kept) << c.cut;
    }
    // A count far beyond what remains is refused before any field is made.
    for (const char* count : {"FFFFFF7F", "FFFFFFFF", "03000000"}) {
        TPlainPage p;
        // "FFFFFF7F" is 0x7FFFFFFF, the largest signed count. The count 3 is only one too many: 70
        // bytes remain, not enough for three fields.
        TBytesReadStream in(part + Hex(count) + FieldBytes() + FieldBytes() + Hex("00000000"));
        EXPECT_THROW(p.LoadFromStream(in), EReadError) << count;
        EXPECT_EQ(p.FieldCount(), 0) << count;
    }
}

TEST_F(GridTableStored, XmlFormReadsAnyChildNamesInOrderAndLosesDataType)
{
    // The element names "Col" and "X" are arbitrary on purpose. DataStatus 257 is 256 + 1, so its
    // low byte is 1.
    const QString text = QStringLiteral(
        "<QzData><Fields>"
        "<Col><ID>4</ID><Name>金额</Name><Displaylabel>合计</Displaylabel><Align>2</Align><DecNum>-1</DecNum>"
        "<Width>120</Width><DataStatus>257</DataStatus><Show>2</Show></Col>"
        "<X><ID>1</ID><DisplayType>3</DisplayType><BackColor>255</BackColor></X>"
        "</Fields><StatusSet>4294967295</StatusSet></QzData>");
    TXMLDocument doc;
    ASSERT_TRUE(doc.LoadXML(text)) << doc.ParseError().toStdString();
    TPlainPage p;
    p.AddField(1, QStringLiteral("old"), {}, tdaLeft);
    p.XMLDecode(doc.DocumentElement());
    ASSERT_EQ(p.FieldCount(), 2);
    EXPECT_EQ(p.Field(0)->ID, 4);
    EXPECT_EQ(p.Field(0)->name, QStringLiteral("金额"));
    EXPECT_EQ(p.Field(0)->Displaylabel, QStringLiteral("合计"));
    EXPECT_EQ(p.Field(0)->Align, tdaRight);
    EXPECT_EQ(p.Field(0)->DecNum, -1);
    EXPECT_EQ(p.Field(0)->Width, 120);
    EXPECT_EQ(p.Field(0)->Status, 1);  // the low byte
    EXPECT_EQ(p.Field(0)->RawShow(), dsHide);
    EXPECT_EQ(p.Field(1)->ID, 1);
    EXPECT_EQ(p.Field(1)->DisplayType, dstCheck);
    EXPECT_EQ(p.Field(1)->BackColor, 255);
    // This differs from a field made by AddField, whose DecNum starts at 2.
    EXPECT_EQ(p.Field(1)->DecNum, 0);  // missing elements read 0
    // The value does not fit a signed 32-bit number, so it has to be read as unsigned.
    EXPECT_EQ(p.StatusSetValue(), 0xFFFFFFFFu);

    // Written back: numbered element names, zeros and empty texts left out, no DataType.
    p.Field(1)->DataType = 3;
    TXMLDocument out;
    // XMLEnCode writes into an element it is given, so the root has to be created first.
    out.SetDocumentElement(out.CreateElement(QStringLiteral("QzData")));
    p.XMLEnCode(out.DocumentElement());
    const QString xml = out.XML();
    // Searched for as one piece, which fixes the order of the elements while leaving room for
    // other parts of the page around them.
    EXPECT_TRUE(xml.contains(QStringLiteral(
        "<Fields><TTableField0><ID>4</ID><Name>金额</Name><Displaylabel>合计</Displaylabel><Align>2</Align>"
        "<DecNum>-1</DecNum><Width>120</Width><DataStatus>1</DataStatus><Show>2</Show></TTableField0>"
        "<TTableField1><ID>1</ID><DisplayType>3</DisplayType><BackColor>255</BackColor></TTableField1></Fields>"
        "<StatusSet>4294967295</StatusSet>")))
        << xml.toStdString();
    TPlainPage back;
    back.XMLDecode(out.DocumentElement());
    ASSERT_EQ(back.FieldCount(), 2);
    EXPECT_EQ(back.Field(0)->DecNum, -1);
    EXPECT_EQ(back.Field(1)->DataType, 0);

    // Without "Fields" the page has none.
    TXMLDocument empty;
    ASSERT_TRUE(empty.LoadXML(QStringLiteral("<QzData/>")));
    // The page still holds two fields from the previous decoding; they must be cleared and the
    // status set reset to 0.
    back.XMLDecode(empty.DocumentElement());
    EXPECT_EQ(back.FieldCount(), 0);
    EXPECT_EQ(back.StatusSetValue(), 0u);
}

// Exact halves go to the even neighbour, so 0.5 gives 0 but 1.5 gives 2. The values 2.4999 and
// 2.5001 show that nothing else is bent towards even.
TEST(GridTableZoom, ConversionsRoundHalvesToEven)
{
    struct {
        double v;
        int r;
    } halves[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {2.5001, 3}};
    for (auto c : halves)
        EXPECT_EQ(RoundHalfEven(c.v), c.r) << c.v;

    TPlainPage p;
    // The stored size is px * 100 / rate and the screen size is px * rate / 100. Both start from
    // the same px, so the two columns are not a round trip: 45 at rate 150 is stored as 30 and
    // shown as 68.
    struct {
        int rate, px, stored, screen;
    } cases[] = {
        {100, 45, 45, 45}, {150, 45, 30, 68},  // 45 * 150 / 100 = 67.5 -> 68
        {200, 5, 2, 10},                        // 5 / 2 = 2.5 -> 2
        {200, 7, 4, 14},                        // 3.5 -> 4
        {20, 45, 45, 45},                       // refused: the rate stays 100
        {400, 45, 45, 45},
    };
    for (auto c : cases) {
        // Set directly, so that a refused rate leaves 100 and not the rate of the case before.
        p.FViewRate = 100;
        p.SetViewRate(c.rate);
        EXPECT_EQ(p.ScreenToColWidth(c.px), c.stored) << c.rate;
        EXPECT_EQ(p.ScreenToRowHeight(c.px), c.stored) << c.rate;
        EXPECT_EQ(p.ColWidthToScreen(c.px), c.screen) << c.rate;
        EXPECT_EQ(p.RowHeightToScreen(c.px), c.screen) << c.rate;
    }
}

// CR LF counts as one line end, a lone CR or LF as one each, so "a\n\rb" has an empty line in the
// middle and gives 3. A line end at the very end opens no further line: "a\n" is 1 line, "\r\n" is
// one empty line, and an empty text has none.
TEST(GridTableText, LinesOfACellText)
{
    struct {
        const char* text;
        int lines;
    } cases[] = {{"", 0},          {"a", 1},        {"a\r\nb\r\n", 2}, {"a\r\n\r\nb", 3},
                 {"a\rb\nc", 3},   {"a\n\rb", 3},   {"\r\n", 1},       {"a\n", 1}};
    for (auto c : cases)
        EXPECT_EQ(CellTextLines(QString::fromLatin1(c.text)).size(), c.lines) << c.text;
    EXPECT_EQ(CellTextLines(QStringLiteral("一\r\n二")), (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
}

TEST(GridTableColours, ColourListOnTheSettingsFile)
{
    TSysIni ini(QDir(TestEnv::Root()).filePath(QStringLiteral("prog.exe")));
    TPlainPage p;
    // The table name is part of the section: "ColorDef" followed by "T1".
    p.TableName = QStringLiteral("T1");
    p.LoadColorDef(ini);
    // With no section yet, the list falls back to one entry with the value white.
    ASSERT_EQ(p.ColorDef(), QStringList{QStringLiteral("自动")});
    EXPECT_EQ(p.ColorValues(), std::vector<TColor>{0xFFFFFF});

    ini.WriteString(QStringLiteral("ColorDefT1"), QStringLiteral("红"), QStringLiteral("FF"));
    // Not a hex number. The entry stays with the value 0, which keeps the names and the values
    // parallel.
    ini.WriteString(QStringLiteral("ColorDefT1"), QStringLiteral("坏"), QStringLiteral("xyz"));
    // The number ends at the semicolon, so the remark after it is ignored.
    ini.WriteString(QStringLiteral("ColorDefT1"), QStringLiteral("蓝"), QStringLiteral("00FF0000;注"));
    p.LoadColorDef(ini);
    EXPECT_EQ(p.ColorDef(), (QStringList{QStringLiteral("红"), QStringLiteral("坏"), QStringLiteral("蓝")}));
    EXPECT_EQ(p.ColorValues(), (std::vector<TColor>{0xFF, 0, 0xFF0000}));

    // Both lists are replaced through references and must be kept the same length.
    p.ColorDef() = {QStringLiteral("绿")};
    p.ColorValues() = {0xFF00};
    p.SaveColorDef(ini);
    QStringList keys;
    ini.ReadSection(QStringLiteral("ColorDefT1"), keys);
    // Saving drops the three older keys; if it only added to the section, they would come back at
    // the next load.
    EXPECT_EQ(keys, QStringList{QStringLiteral("绿")});
    // Written as eight hex digits with leading zeros.
    EXPECT_EQ(ini.ReadString(QStringLiteral("ColorDefT1"), QStringLiteral("绿"), {}), QStringLiteral("0000FF00"));
}

TEST(GridTableMergedTitles, BlocksStylesAndAutomaticTitles)
{
    TMergeTitleInfos m;
    // The block covers columns 2 and 3 in rows 0 and 1.
    m.FLeft = 2, m.FTop = 0, m.FExpandCols = 2, m.FExpandRows = 2;
    // The answer is 2 for the block's upper left cell, 3 for its other cells and 1 for cells
    // outside.
    struct {
        int col, row, in;
    } cells[] = {{2, 0, 2}, {3, 0, 3}, {2, 1, 3}, {3, 1, 3}, {1, 0, 1}, {4, 0, 1}, {2, 2, 1}};
    for (auto c : cells)
        EXPECT_EQ(m.InMergeCell(c.col, c.row), c.in) << c.col << "," << c.row;
    // A block without width contains no cell, not even its own upper left one.
    m.FExpandCols = 0;
    for (auto c : cells)
        EXPECT_EQ(m.InMergeCell(c.col, c.row), 1);

    TPlainPage p;
    for (int i = 0; i < 4; ++i)
        p.AddField(5, QStringLiteral("f%1").arg(i), {}, tdaLeft);
    // Three title rows, the last of them an added one, so automatic titles may fill only the upper
    // two.
    p.SetTitleRows(3);
    p.SetAddTitleRows(1);
    p.MergeTitleCell(1, 0, 0, 2, QStringLiteral("零宽"), halLeft, valTop);  // never found
    // Covers fields 1 and 2 in the top row. The block added after it starts inside this one, and a
    // lookup returns the earlier block.
    p.MergeTitleCell(1, 0, 2, 1, QStringLiteral("组"), halLeft, valTop);
    p.MergeTitleCell(2, 0, 1, 1, QStringLiteral("后加"), halLeft, valTop);  // covered by the first
    EXPECT_EQ(p.GetMergeInfos(2, 0)->FTitle, QStringLiteral("组"));
    ASSERT_TRUE(p.Initial());
    // Fields 0 and 3 get a block of one column and two rows; 1 and 2 keep theirs.
    ASSERT_EQ(p.MergeTitleCount(), 5);
    for (int id : {0, 3}) {
        TMergeTitleInfos* b = p.GetMergeInfos(id, 1);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->FLeft, id);
        EXPECT_EQ(b->FExpandCols, 1);
        EXPECT_EQ(b->FExpandRows, 2);
        EXPECT_EQ(b->FTitle, QStringLiteral("f%1").arg(id));
        EXPECT_EQ(b->FHorAlign, halCenter);
    }
    EXPECT_EQ(p.GetMergeInfos(1, 2), nullptr);  // the added title row stays free
    int extCol = 0, extRow = 0;
    // For the block at column 1, two wide and one high, the answers 2 and 0 are its last column
    // and its last row.
    ASSERT_TRUE(p.GetMergeColRows(2, 0, extCol, extRow));
    EXPECT_EQ(extCol, 2);
    EXPECT_EQ(extRow, 0);
    EXPECT_FALSE(p.GetMergeColRows(1, 2, extCol, extRow));
    // GetDisplayData takes row then column, while the merge methods take column then row.
    EXPECT_EQ(p.GetDisplayData(0, 1), QStringLiteral("组"));
    EXPECT_EQ(p.GetDisplayData(0, 2), QString());  // covered
    // The lower cell of the automatic block of field 0 is covered by the cell above it.
    EXPECT_EQ(p.GetDisplayData(1, 0), QString());
    EXPECT_EQ(p.GetDisplayData(2, 1), QStringLiteral("f1"));  // outside any block

    TCellStyle origin;
    p.GetMergeCellStyle(1, 0, origin);
    // Counts the columns beyond the cell's own: a block two columns wide gives 1.
    EXPECT_EQ(origin.ExtCols, 1);
    EXPECT_EQ(origin.ExtRows, 0);
    EXPECT_EQ(origin.Horz, halLeft);
    TCellStyle covered;
    covered.BLeft = btDouble;
    p.GetMergeCellStyle(3, 1, covered);
    // The offsets lead from a covered cell back to the block's first cell: one row up and no
    // column to the left.
    EXPECT_EQ(covered.OftTop, -1);
    EXPECT_EQ(covered.OftLeft, 0);
    EXPECT_EQ(covered.BLeft, btDouble);  // borders untouched
    TCellStyle outside;
    p.GetMergeCellStyle(2, 2, outside);
    // Outside any block the style must be left exactly as it was passed in.
    EXPECT_EQ(outside, TCellStyle());

    // Naming a covered cell changes the title of its block, so column 1 reads the new text as
    // well.
    EXPECT_TRUE(p.SetMergeTitle(2, 0, QStringLiteral("改")));
    EXPECT_EQ(p.GetMergeInfos(1, 0)->FTitle, QStringLiteral("改"));
    EXPECT_FALSE(p.SetMergeTitle(1, 2, QStringLiteral("x")));

    TPlainPage one;
    one.AddField(5, QStringLiteral("a"), {}, tdaLeft);
    // With a single title row there is nothing to merge, and no blocks are made.
    ASSERT_TRUE(one.Initial());
    EXPECT_EQ(one.MergeTitleCount(), 0);
}

TEST(GridTableMergedTitles, TitleRowsFromThePageMacro)
{
    TPlainPage p;
    EXPECT_EQ(p.GetMultTitleRows(), 1);
    // The macro has a function, but not the one asked for, so the count stays at 1. The RETURN in
    // front ends the main part before the functions.
    p.SetMacroList(Lines("RETURN\nFUNCTION OTHER\nRETURN 5"));
    EXPECT_EQ(p.GetMultTitleRows(), 1);
    p.SetMacroList(Lines("RETURN\nFUNCTION GETMULTTITLEROWS\nRETURN 3"));
    ASSERT_TRUE(p.MacroLoaded());
    EXPECT_EQ(p.GetMultTitleRows(), 3);
}

// The texts belong to field positions, hidden fields included. Positions outside 0 to 2 are
// ignored when writing and read as empty.
TEST(GridTableBottomLine, TextsByField)
{
    TPlainPage p;
    AddThreeFields(p);
    p.SetBottomText(3, QStringLiteral("越界"));
    p.SetBottomText(-1, QStringLiteral("越界"));
    EXPECT_EQ(p.GetBottomText(3), QString());
    EXPECT_EQ(p.GetBottomText(1), QString());
    p.SetBottomText(2, QStringLiteral("合计"));
    EXPECT_EQ(p.GetBottomText(2), QStringLiteral("合计"));
    EXPECT_EQ(p.GetBottomText(0), QString());
    EXPECT_FALSE(p.IsBottomLineRow(1));  // no grid
    // Preset to 1, so that a colour of 0 is seen to be written and not left over.
    TColor f = 1, b = 1;
    EXPECT_TRUE(p.GetBottomLineColors(f, b));
    EXPECT_EQ(f, 0);
    EXPECT_EQ(b, 0xFFFFC0);
}

// Binds the page to a real grid and watches a partner page for the messages that keep both in
// step. Without a grid nothing is changed or sent.
TEST(GridTableView, FixedColumnsOfTheBoundGrid)
{
    TPlainPage p, partner;
    AddThreeFields(p);
    p.AddField(5, QStringLiteral("d"), {}, tdaLeft);  // three visible fields
    p.SetSynTable(&partner);
    EXPECT_EQ(p.SetFixCols(1, 1, false), -1);  // no grid
    p.SetRowHeight(1, 30);
    EXPECT_TRUE(partner.Received.empty());

    TDrawGrid grid;
    p.SetView(&grid);
    // Four fields, one of them hidden, give three columns.
    ASSERT_EQ(grid.ColCount(), 3);
    // The answer is the fixed column count from before the call, so each row depends on the one
    // above it. A refused number changes nothing and sends nothing. The grid starts with 1 fixed
    // column.
    struct {
        int n;
        int answer;
        int fixedAfter;
        bool sent;
    } cases[] = {
        {2, 1, 2, true},   // accepted
        {3, 2, 2, false},  // as many as the grid has columns: refused
        {4, 2, 2, false},  // the page's field count (hidden field included): refused
        {-1, 2, 2, false},
        {0, 2, 0, true},
    };
    for (auto c : cases) {
        // Cleared for each case, so that a message from an earlier one cannot satisfy the check.
        partner.Received.clear();
        partner.Params.clear();
        EXPECT_EQ(p.SetFixCols(c.n, 1, true), c.answer) << c.n;
        EXPECT_EQ(grid.FixedCols(), c.fixedAfter) << c.n;
        ASSERT_EQ(partner.Received.size(), c.sent ? 1u : 0u) << c.n;
        if (c.sent) {
            EXPECT_EQ(partner.Received[0], 1063);
            EXPECT_EQ(partner.Params[0], (std::array<int, 3>{c.n, 1, -1}));
            EXPECT_TRUE(grid.ShowFixedEdit());
        }
    }
    partner.Received.clear();
    p.SetRowHeight(1, 30);
    EXPECT_EQ(grid.GetRowHeights(1), 30);
    // The same call without a grid sent nothing; now it sends exactly one message.
    EXPECT_EQ(partner.Received, std::vector<int>{1069});
    p.SetView(nullptr);
    EXPECT_EQ(p.ShowGrid(), nullptr);
    EXPECT_EQ(grid.OnDrawCell, nullptr);

    QWidget other;
    // A plain widget is not a grid. The page then has a view but no grid, so code that draws must
    // ask ShowGrid and not View.
    EXPECT_THROW(p.SetView(&other), EInvalidCast);
    EXPECT_EQ(p.View(), &other);  // the base has taken it already
    EXPECT_EQ(p.ShowGrid(), nullptr);
    // The widget is destroyed before the page, so it has to be released here.
    p.SetView(nullptr);
}

// A grid that outlives its page must hold no handler that calls into the page.
TEST(GridTableView, UnbindingClearsEveryHandlerThePageSet)
{
    // Makes the protected MouseDown callable from the test.
    struct TOpenGrid : TDrawGrid {
        using TDrawGrid::MouseDown;
    } grid;
    {
        // The page is destroyed while still bound, without SetView(nullptr), so its destructor has
        // to do the unbinding.
        TPlainPage p;
        AddThreeFields(p);
        p.SetView(&grid);
        // Shows that a handler was set at all; otherwise the checks below would pass on a grid
        // that was never bound.
        ASSERT_TRUE(grid.OnMouseLeftDown);
    }  // the page is gone; the grid stays
    // A handler that the page sets but that is not in this list goes unchecked, so new ones belong
    // here too.
    const struct {
        const char* name;
        bool set;
    } events[] = {
        {"OnMouseLeftDown", bool(grid.OnMouseLeftDown)}, {"OnMouseDown", bool(grid.OnMouseDown)},
        {"OnMouseMove", bool(grid.OnMouseMove)},         {"OnMouseUp", bool(grid.OnMouseUp)},
        {"OnClick", bool(grid.OnClick)},                 {"OnDblClick", bool(grid.OnDblClick)},
        {"OnKeyDown", bool(grid.OnKeyDown)},             {"OnKeyPress", bool(grid.OnKeyPress)},
        {"OnKeyUp", bool(grid.OnKeyUp)},                 {"OnBeforePaint", bool(grid.OnBeforePaint)},
        {"OnAfterPaint", bool(grid.OnAfterPaint)},       {"OnDrawFocusRect", bool(grid.OnDrawFocusRect)},
        {"OnDrawCell", bool(grid.OnDrawCell)},           {"OnEnter", bool(grid.OnEnter)},
        {"OnExit", bool(grid.OnExit)},                   {"OnTopLeftChanged", bool(grid.OnTopLeftChanged)},
    };
    for (const auto& e : events)
        EXPECT_FALSE(e.set) << e.name;
    // A left press on a cell of the unbound grid reaches nothing freed.
    grid.resize(300, 200);
    grid.MouseDown(mbLeft, {}, 100, 30);
}

TEST(GridTableEditing, PostingIsNotReenteredAndSelectionCounts)
{
    // A store that posts again from inside: the inner call returns at once.
    class TReentrant : public TPlainPage {
    public:
        int Stores = 0;
        bool UpdataCell(int, int, const QString&) override
        {
            ++Stores;
            // Without the guard in PostCell this call would store again and again without end.
            PostCell();
            return true;
        }
        QString GetOrgData(int, int) override { return QStringLiteral("old"); }
    } p;
    p.AddField(5, QStringLiteral("a"), {}, tdaLeft);
    int after = 0;
    // Called once for a post, with the new value and the one GetOrgData gave before.
    p.OnAfterPostCell = [&](TBaseTable*, int, int col, const Variant& v, const Variant& old) {
        ++after;
        EXPECT_EQ(col, 0);
        EXPECT_EQ(v.ToString(), QStringLiteral("new"));
        EXPECT_EQ(old.ToString(), QStringLiteral("old"));
    };
    p.PostCell();  // nothing pending
    EXPECT_EQ(p.Stores, 0);
    // Leaves a text pending; PostCell then stores it and ends the editing state.
    p.EditCell(QStringLiteral("new"));
    p.PostCell();
    EXPECT_EQ(p.Stores, 1);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(p.Editing());

    TPlainPage none;  // refuses every row
    EXPECT_EQ(none.SelectRows(), 0);
    EXPECT_FALSE(none.SelectAll());
}

TEST(GridTableEditing, ChangedCellsReachThePageMacro)
{
    TPlainPage p;
    // A variable assigned inside a macro function is read back under the function's name and its
    // own, joined by an underscore.
    p.SetMacroList(Lines("RETURN\nFUNCTION ONCHANGED(R, C)\nSEEN := R * 10 + C\nRETURN 0"));
    ASSERT_TRUE(p.MacroLoaded()) << p.Macro()->ErrorMessage().toStdString();
    // Set first, so that its clearing by DataChanged can be seen.
    p.SetCalculated(true);
    p.DataChanged(3, 2);
    EXPECT_FALSE(p.Calculated());
    // Row 3 and column 2 give 3 * 10 + 2 = 32, which also proves the order of the two arguments.
    EXPECT_EQ(p.Macro()->GetGloabVar(QStringLiteral("ONCHANGED_SEEN")).ToInteger(), 32);
}

// Clipboard text tables: what spreadsheet programs put on the clipboard.
TEST(ExcelTable, ParsesRowsCellsAndQuotes)
{
    struct Case {
        const char* name;
        const char* text;
        // A row lists only its own cells; maxCol is the width of the widest row.
        std::vector<QStringList> rows;  // as GetCells gives them
        int maxCol;
    };
    const std::vector<Case> cases = {
        {"two rows of two, final CR LF adds no row", "a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}, 2},
        {"one cell and a TAB keeps one cell", "a\t", {{"a"}}, 1},
        {"two TABs give an empty middle cell", "a\t\tb", {{"a", "", "b"}}, 3},
        {"an empty line is a row of one empty cell", "a\r\n\r\nb\r\n", {{"a"}, {""}, {"b"}}, 1},
        {"a lone CR ends a row, a bare LF does not", "a\rb\nc\r\n", {{"a"}, {"b\nc"}}, 1},
        {"a quoted TAB and a quoted line end stay", "\"x\ty\"\t\"p\r\nq\"\r\n", {{"x\ty", "p\r\nq"}}, 2},
        {"doubled quotes come out single", "\"say \"\"hi\"\"\"\tz", {{"say \"hi\"", "z"}}, 2},
        {"two quotes alone are one quote", "\"\"\tz", {{"\"", "z"}}, 2},
        {"blanks after a closing quote keep the cell open", "\"a\"  \tb\"\tc", {{"a\"  \tb", "c"}}, 2},
        {"inner blanks stay, outer ones are trimmed", "  a b  \tc", {{"a b", "c"}}, 2},
        {"a text ending inside a quote keeps its opening quote", "\"ab\tc", {{"\"ab\tc"}}, 1},
        {"rows of different width", "a\r\nb\tc\td", {{"a"}, {"b", "c", "d"}}, 3},
        {"empty text", "", {}, 0},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure message in this round.
        SCOPED_TRACE(c.name);
        TExcelTable t;
        t.FormTable(QString::fromUtf8(c.text));
        ASSERT_EQ(t.MaxRow(), int(c.rows.size()));
        EXPECT_EQ(t.MaxCol(), c.maxCol);
        for (int r = 0; r < t.MaxRow(); ++r) {
            for (int k = 0; k < c.rows[size_t(r)].size(); ++k)
                EXPECT_EQ(t.GetCells(k, r), c.rows[size_t(r)][k]) << "row " << r << " cell " << k;
            // The cell after a row's last one reads as empty, also when another row is wider.
            EXPECT_EQ(t.GetCells(int(c.rows[size_t(r)].size()), r), QString());  // outside the row
        }
        EXPECT_EQ(t.GetCells(0, t.MaxRow()), QString());
        EXPECT_EQ(t.GetCells(-1, 0), QString());
    }
    // A new text replaces the old content.
    TExcelTable t;
    // Leaves two rows and three columns behind, so that any rest of them would show after the next
    // text.
    t.FormTable(QStringLiteral("a\tb\tc\r\nd"));
    t.FormTable(QStringLiteral("x"));
    EXPECT_EQ(t.MaxRow(), 1);
    EXPECT_EQ(t.MaxCol(), 1);
    EXPECT_EQ(t.GetCells(1, 0), QString());
}

TEST(ExcelTable, QuotedCellsRoundTrip)
{
    // An empty text stays empty without quotes. Any other text is enclosed in quotes and its inner
    // quotes are doubled, so a single quote becomes four.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString(), QString()},
        {QStringLiteral("a"), QStringLiteral("\"a\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("\""), QStringLiteral("\"\"\"\"")},
        {QStringLiteral("x\ty"), QStringLiteral("\"x\ty\"")},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(TGridTable::QuoteCellText(text), quoted);
    // The other direction: the quoted forms are parsed back to the plain texts, and the quoted TAB
    // does not split its cell.
    TExcelTable t;
    t.FormTable(QStringLiteral("\"a\"\t\"say \"\"hi\"\"\"\t\"x\ty\"\r\n"));
    EXPECT_EQ(t.GetCells(0, 0), QStringLiteral("a"));
    EXPECT_EQ(t.GetCells(1, 0), QStringLiteral("say \"hi\""));
    EXPECT_EQ(t.GetCells(2, 0), QStringLiteral("x\ty"));
}
