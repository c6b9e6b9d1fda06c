// The macro-driven print table on a device that records its text boxes and
// lines: cells and columns, bottom-table definitions, pagination, page
// drawing, the macro functions (directly and through the real interpreter)
// and the stream.
#include "MemoryLog.h"
#include "PrintTable.h"
#include "StreamUtils.h"
#include "TestPrintTable.h"
#include "XMLUtils.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace pcell;

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// A4 at 300 dpi on image sheets; text boxes, lines and sheets are recorded.
class TRecDevice : public TLogDevice {
public:
    TRecDevice() : TLogDevice(2480, 3508, 300) {}
    struct TBox {
        QString Text;
        TRect R;
        TFieldAlign H;
        bool Wrap;
        int FontHeight;
        QString FontName;
    };
    void TextRect(const QString& Text, const TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV, bool Wrap,
                  bool DefaultFmt) override
    {
        Boxes.push_back({Text, Rect, AlignH, Wrap, GetFont()->Height(), GetFont()->Name()});
        TLogDevice::TextRect(Text, Rect, AlignH, AlignV, Wrap, DefaultFmt);
    }
    void MoveTo(int X, int Y) override
    {
        FAt = QPoint(X, Y);
        TLogDevice::MoveTo(X, Y);
    }
    void LineTo(int X, int Y) override
    {
        Lines.push_back(QLine(FAt, QPoint(X, Y)));
        FAt = QPoint(X, Y);
        TLogDevice::LineTo(X, Y);
    }
    void BeginSheet(const QString& Name) override { Calls << QStringLiteral("BeginSheet(%1)").arg(Name); }
    void EndSheet() override { Calls << QStringLiteral("EndSheet"); }

    const TBox* Box(const QString& text) const
    {
        for (const TBox& b : Boxes) {
            if (b.Text == text)
                return &b;
        }
        return nullptr;
    }
    // A line between the two points, either way round.
    bool HasLine(int x1, int y1, int x2, int y2) const
    {
        const QLine a(x1, y1, x2, y2), b(x2, y2, x1, y1);
        return std::find(Lines.begin(), Lines.end(), a) != Lines.end() ||
               std::find(Lines.begin(), Lines.end(), b) != Lines.end();
    }
    // Vertical lines at x crossing row y.
    bool VerticalAt(int x, int y) const
    {
        for (const QLine& l : Lines) {
            if (l.x1() == x && l.x2() == x && std::min(l.y1(), l.y2()) <= y && std::max(l.y1(), l.y2()) >= y)
                return true;
        }
        return false;
    }
    void Clear()
    {
        Boxes.clear();
        Lines.clear();
        Calls.clear();
    }
    std::vector<TBox> Boxes;
    std::vector<QLine> Lines;

private:
    QPoint FAt;
};

// A print table with own records of chosen heights.
class TRecTable : public TPrintTable {
public:
    int Own = 1;
    std::function<int(int)> OwnHeight;
    int GetRecCount() override { return Own; }
    int GetRecHeight(int n, TTableTotal*) override { return OwnHeight ? OwnHeight(n) : LineHi; }
    using TPrintTable::FPageHeight;
    using TPrintTable::FPageWidth;
};

// A4, 1.5 cm margins (177 pixels), 300 dpi: a text unit is 40 pixels, a design unit 10.
void Settings(const QStringList& extra = {})
{
    WritePageSettings(QStringList{S("[PRINTER0]"), S("PaperNum=9"), S("PaperWidth=21"), S("PaperHeight=29.7"),
                                  S("ORI=P")} +
                      extra);
}

void Bind(TPrintTable& t, TRecDevice& d)
{
    t.SetCanvas(&d, d.GetPageHeight(), d.GetPageWidth());
    d.BeginDoc();
}

QString WriteLib(const QString& dir, const QString& source)
{
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/PRINT.MAS"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(ToAnsi(source));
    f.close();
    return dir;
}

}  // namespace

// ---------------------------------------------------------------- cells and columns

TEST(PrintTableCells, BordersLayoutJoinsAndIds)
{
    TTableCell c;
    c.SetBound(btSingle, btSingle, btSingle, btSingle);
    c.SetBoundS(QStringLiteral("dn"));
    EXPECT_EQ(c.bdtTop, btDouble);
    EXPECT_EQ(c.bdtBottom, btNone);
    EXPECT_EQ(c.bdtLeft, btSingle);
    EXPECT_EQ(c.bdtRight, btSingle);

    Settings();
    TRecDevice d;
    TRecTable t;
    Bind(t, d);
    // Columns 0..2 of 2, 4 and 10 units; column 1 (units 2..6) hidden.
    t.Add(2, ftLeft, 0, QString(), S("a"));
    t.Add(4, ftLeft, 0, QString(), S("b"));
    t.Add(10, ftLeft, 0, QString(), S("c"));
    const int across = t.AppendCell(10, 0, 10, 5, S("across"));
    const int inside = t.AppendCell(10, 3, 2, 5, S("inside"));
    const int right = t.AppendCell(10, 8, 4, 5, S("right"));
    t.Fields[1]->Visible = false;
    t.SizeTitle();
    EXPECT_EQ(t.Cells[size_t(across)]->width, 60);  // 10 units less the 4 hidden ones
    EXPECT_FALSE(t.Cells[size_t(inside)]->Visible);
    EXPECT_TRUE(t.Cells[size_t(inside)]->FHide);
    EXPECT_EQ(t.Cells[size_t(right)]->left, 40);  // moved left by the hidden column
    EXPECT_EQ(t.Tablewidth, 120);
    // Showing the column again brings the hidden cell back.
    EXPECT_TRUE(t.ShowField(1, true));
    EXPECT_FALSE(t.ShowField(1, true));
    EXPECT_TRUE(t.Cells[size_t(inside)]->Visible);
    EXPECT_EQ(t.Tablewidth, 160);

    // joincellN over the header cells 0 and 1, 8 units.
    TRecTable j;
    j.Add(10, ftLeft, 0, QString(), S("x"));
    j.Add(20, ftLeft, 2, QString(), S("y"));
    const int n = j.joincellN({0, 1}, 8, S("top"));
    ASSERT_EQ(n, 2);
    for (int k : {0, 1}) {
        EXPECT_EQ(j.Cells[size_t(k)]->ftop, 8);
        EXPECT_EQ(j.Cells[size_t(k)]->fheight, -1);  // 7 high, 8 taken
        EXPECT_EQ(j.Cells[size_t(k)]->bdtTop, btSingle);
    }
    EXPECT_EQ(j.Cells[2]->ftop, 0);
    EXPECT_EQ(j.Cells[2]->fheight, 8);
    EXPECT_EQ(j.Cells[2]->fwidth, 30);
    EXPECT_EQ(j.Cells[2]->bdtRight, btDouble);  // the last cell's right border
    EXPECT_EQ(j.Cells[2]->text, S("top"));
    EXPECT_EQ(j.joincellN({0, 3}, 8, S("bad")), -1);
    EXPECT_EQ(j.CellCount(), 3);

    // Added cells from id 10000.
    EXPECT_EQ(j.AddExtraCell(-1, 0, 10, 5, S("sign")), 10000);
    EXPECT_EQ(j.CellById(10000)->text, S("sign"));
    EXPECT_EQ(j.CellById(10001), nullptr);
    EXPECT_EQ(j.CellById(2), j.Cells[2].get());
    EXPECT_EQ(j.CellById(3), nullptr);
    EXPECT_EQ(j.CellById(-1), nullptr);
}

TEST(PrintTableCells, SplitsCombinesAndFieldSetters)
{
    TRecTable t;
    t.Add(10, ftLeft, 0, QString(), S("a"));
    t.Add(10, ftLeft, 1, QString(), S("b"));
    t.Add(10, ftLeft, 2, QString(), S("c"));
    EXPECT_EQ(t.CombineCellN({0, 1, 2}), 0);
    EXPECT_EQ(t.Cells[0]->fwidth, 30);
    EXPECT_EQ(t.Cells[0]->bdtRight, btDouble);
    EXPECT_FALSE(t.Cells[1]->Visible);
    const int s = t.splitcell(0, 3, S("up"));
    EXPECT_EQ(t.Cells[size_t(s)]->fheight, 3);
    EXPECT_EQ(t.Cells[0]->ftop, 3);
    EXPECT_EQ(t.Cells[0]->fheight, 4);
    const int v = t.VSplitcell(0, 12, S("right"));
    EXPECT_EQ(t.Cells[size_t(v)]->fleft, 18);
    EXPECT_EQ(t.Cells[size_t(v)]->bdtLeft, btSingle);
    EXPECT_EQ(t.Cells[0]->fwidth, 18);
    EXPECT_EQ(t.Cells[0]->bdtRight, btNone);

    EXPECT_EQ(t.SetFieldAlignText(1, QStringLiteral("r")), QStringLiteral("L"));
    EXPECT_EQ(t.SetFieldAlignText(1, QStringLiteral("x")), QStringLiteral("R"));
    EXPECT_EQ(t.SetFieldAlignText(7, QStringLiteral("L")), QString());
    EXPECT_EQ(t.SetFieldWidth(1, 0), 0);
    EXPECT_EQ(t.Fields[1]->FWidth, 10);
    EXPECT_EQ(t.SetFieldWidth(1, 14), 10);
    EXPECT_EQ(t.Fields[1]->FWidth, 14);
}

TEST(PrintTableCells, MergeAndFieldDefinitions)
{
    auto log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(log);
    TRecTable t;
    for (int k = 0; k < 3; ++k)
        t.Add(10, ftLeft, 0, QString(), QString::number(k));
    TVarList p{Variant(S("汇总")), Variant(QStringLiteral("0,1")), Variant(QStringLiteral("9"))};
    Variant r;
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("ADDMERGERDEF"), p, r));
    // A line naming a cell the table lacks is skipped and logged.
    p = {Variant(S("坏")), Variant(QStringLiteral("1,7"))};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("ADDMERGERDEF"), p, r));
    p = {Variant(int32_t(2)), Variant(QStringLiteral("R")), Variant(int32_t(16))};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("ADDFIELDDEF"), p, r));
    EXPECT_EQ(r.ToInteger(), 2);
    EXPECT_EQ(t.TitleMList(), QStringList({S("MT|汇总|0,1|9"), S("MT|坏|1,7"), S("FD|2,R,16")}));
    TVarList none;
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("GENUSERMERGER"), none, r));
    ASSERT_EQ(t.CellCount(), 4);
    EXPECT_EQ(t.Cells[3]->fheight, 40);  // 9 lines clamp to 5: 40 units
    EXPECT_EQ(t.Cells[3]->text, S("汇总"));
    EXPECT_EQ(t.Fields[2]->Align, ftRight);
    EXPECT_EQ(t.Fields[2]->FWidth, 16);
    EXPECT_EQ(log->Lines().filter(S("合并定义的单元不存在：MT|坏|1,7")).size(), 1) << log->Lines().join('\n').toStdString();
    SetDefaultLogServer(nullptr);
}

TEST(PrintTableCells, FieldAndCellStreams)
{
    TDataField f;
    f.Visible = false;
    f.Name = QStringLiteral("qty");
    f.FLeft = 3;
    f.FWidth = 9;
    f.FNum = 4;
    f.Align = ftRight;
    TMemoryStream m;
    f.SaveToStream(m);
    const QByteArray want = QByteArray::fromHex("f8f8f800" "00" "0300" "71747900" "03000000" "09000000" "04000000" "02");
    EXPECT_EQ(QByteArray(static_cast<const char*>(m.Memory()), int(m.Size())).toHex(), want.toHex());

    // A stream from before the marker starts with the name and keeps Visible.
    TMemoryStream old;
    old.WriteBuffer(want.constData() + 5, want.size() - 5);
    old.SetPosition(0);
    for (bool visible : {true, false}) {
        TDataField g;
        g.Visible = visible;
        old.SetPosition(0);
        g.LoadFromStream(old);
        EXPECT_EQ(g.Visible, visible);
        EXPECT_EQ(g.Name, QStringLiteral("qty"));
        EXPECT_EQ(g.FNum, 4);
        EXPECT_EQ(g.Align, ftRight);
    }
}

// The table's own part of its stream, written by hand.
TEST(PrintTableCells, TableStreamMatchesHandWrittenBytesBothWays)
{
    TRecTable t;
    t.Add(12, ftMid, 1, QStringLiteral("n"), S("号"));
    t.topb1 = QStringLiteral("L");
    t.botb2 = QStringLiteral("B");
    TMemoryStream base;
    t.TPrintTableBase::SaveToStream(base);
    TMemoryStream all;
    t.SaveToStream(all);
    const QByteArray bytes(static_cast<const char*>(all.Memory()), int(all.Size()));
    const QByteArray tail = QByteArray::fromHex(
        "0c000000"                  // fwidth
        "01004c00" "0000" "0000" "01004200"  // topb1, topb2, botb1, botb2
        "01000000"                  // one cell
        "0200bac500"                // its text 号 in GBK
        "00000000" "00000000" "0c000000" "07000000"  // left, top, width, height
        "01" "00" "01" "00"         // left double, right none, top double, bottom none
        "01"                        // centred
        "04000000" "0000" "01"      // font size, no font name, visible
        "01000000"                  // one field
        "f8f8f800" "01" "01006e00" "00000000" "0c000000" "00000000" "01");
    ASSERT_EQ(bytes.left(int(base.Size())), QByteArray(static_cast<const char*>(base.Memory()), int(base.Size())));
    EXPECT_EQ(bytes.mid(int(base.Size())).toHex(), tail.toHex());

    TRecTable back;
    all.SetPosition(0);
    back.LoadFromStream(all);
    ASSERT_EQ(back.CellCount(), 1);
    ASSERT_EQ(back.FieldCount(), 1);
    EXPECT_EQ(back.Cells[0]->text, S("号"));
    EXPECT_EQ(back.Fields[0]->Name, QStringLiteral("n"));
    EXPECT_EQ(back.fwidth, 12);
    TMemoryStream again;
    back.SaveToStream(again);
    EXPECT_EQ(QByteArray(static_cast<const char*>(again.Memory()), int(again.Size())).toHex(), bytes.toHex());

    // A count beyond the rest of the stream is refused before anything is made.
    QByteArray cut = bytes.left(int(base.Size()) + 4 + 3 * 2 + 5);
    cut += QByteArray::fromHex("ffffff7f");
    TMemoryStream bad;
    bad.WriteBuffer(cut.constData(), cut.size());
    bad.SetPosition(0);
    TRecTable refused;
    EXPECT_THROW(refused.LoadFromStream(bad), EReadError);
}

// ---------------------------------------------------------------- bottom tables

TEST(PrintTableBottom, DefinitionsCellsAndHeights)
{
    TPageDef def;
    EXPECT_EQ(def.AddDef(0, -1, 8, S("名称@20M|数量@10RE"), 0), 30);
    ASSERT_EQ(def.CurFields().size(), 2u);
    EXPECT_EQ(def.CurFields()[0].Width, 20);
    EXPECT_EQ(def.CurFields()[0].Align, ftMid);
    EXPECT_EQ(def.CurFields()[1].Width, 10);
    EXPECT_EQ(def.CurFields()[1].Align, ftRight);
    EXPECT_EQ(def.CurFields()[1].Kind, QStringLiteral("E"));
    // A second row with a cell without a width and kind: the width of that position last time; a new one 20.
    EXPECT_EQ(def.AddDef(0, -1, 6, S("甲|乙|丙"), 0), 50);
    EXPECT_EQ(def.CurFields()[0].Width, 20);
    EXPECT_EQ(def.CurFields()[1].Width, 10);
    EXPECT_EQ(def.CurFields()[2].Width, 20);
    EXPECT_EQ(def.Width(), 50);
    EXPECT_EQ(def.Height(), 14);
    EXPECT_TRUE(def.Def(1)->GetStatusSet(0));

    std::vector<std::unique_ptr<TTableCell>> cells;
    EXPECT_EQ(def.FormCells(5, cells, true), 19);
    ASSERT_EQ(cells.size(), 5u);
    // Row 1: heavy top; the borderless cell has none; the row ends short of the widest: no right line.
    EXPECT_EQ(cells[0]->bdtTop, btDouble);
    EXPECT_EQ(cells[0]->bdtLeft, btDouble);
    EXPECT_EQ(cells[0]->bdtRight, btNone);
    EXPECT_EQ(cells[0]->ftop, 5);
    EXPECT_EQ(cells[1]->bdtTop, btNone);
    EXPECT_EQ(cells[1]->bdtLeft, btNone);
    // Row 2: thin top; only its last cell reaches the widest end.
    EXPECT_EQ(cells[2]->bdtTop, btSingle);
    EXPECT_EQ(cells[2]->ftop, 13);
    EXPECT_EQ(cells[3]->bdtRight, btNone);
    EXPECT_EQ(cells[4]->bdtRight, btDouble);
    for (auto& c : cells)
        EXPECT_EQ(c->bdtBottom, btNone);

    // Four letters, "F" and continuing a row to the right.
    TPageDef d2;
    d2.AddDef(0, -1, 5, QStringLiteral("a@10SSDD|b@10F"), 0);
    EXPECT_EQ(d2.AddDef(-1, 0, 5, QStringLiteral("c@4"), 0), 24);
    EXPECT_EQ(d2.Def(1)->Top(), 0);
    EXPECT_EQ(d2.Def(1)->Left(), 20);
    cells.clear();
    d2.FormCells(0, cells, true);
    EXPECT_EQ(cells[0]->bdtTop, btSingle);
    EXPECT_EQ(cells[0]->bdtLeft, btDouble);
    EXPECT_EQ(cells[0]->bdtRight, btDouble);
    EXPECT_EQ(cells[1]->bdtTop, btDouble);
    EXPECT_EQ(cells[1]->bdtLeft, btSingle);
    EXPECT_EQ(cells[2]->fleft, 20);
    EXPECT_EQ(cells[2]->bdtRight, btDouble);

    EXPECT_EQ(TPageDef::LogStrHeight(QStringLiteral("abcdef"), 5), 2);
    EXPECT_EQ(TPageDef::LogStrHeight(S("一二三四"), 6), 2);
    EXPECT_EQ(TPageDef::LogStrHeight(S("一$二"), 40), 2);
    EXPECT_EQ(TPageDef::LogStrHeight(S("一二"), 2), 1);  // nothing fits: one line
    EXPECT_EQ(TPageDef::LogStrHeight(QString(), 9), 1);

    def.Clear();
    cells.clear();
    EXPECT_EQ(def.FormCells(7, cells, true), 7);
    EXPECT_TRUE(cells.empty());
}

TEST(PrintTableBottom, StreamAndXmlRoundTrip)
{
    TPageDef def;
    def.AddDef(0, -1, 8, S("名称@20M|数量@10RE"), 0);
    def.AddDef(-1, 0, 8, QStringLiteral("x@5"), 0);
    TMemoryStream m;
    def.SaveToStream(m);
    m.SetPosition(0);
    TPageDef back;
    back.LoadFromStream(m);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Def(0)->Defs(), S("名称@20M|数量@10RE"));
    EXPECT_EQ(back.Def(1)->Left(), 30);
    EXPECT_EQ(back.Def(1)->Wid(), 5);
    EXPECT_TRUE(back.Def(0)->GetStatusSet(0));

    TPageDef x;
    x.SetXMLText(def.GetXMLText());
    ASSERT_EQ(x.Count(), 2);
    EXPECT_EQ(x.Def(0)->Hi(), 8);
    EXPECT_EQ(x.Def(1)->Defs(), QStringLiteral("x@5"));
    EXPECT_TRUE(def.GetXMLText().contains(QStringLiteral("<TPageDefRec>")));
    TPageDef copy;
    copy.AssignFrom(&def);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Width(), 0);  // the cursor and extents are not copied
}

// ---------------------------------------------------------------- texts and lines

TEST(PrintTableLines, DisplayWidthsAndWrappedLines)
{
    EXPECT_EQ(TextDisplayWidth(S("ab一")), 8);
    QString s = S("ab一二");
    EXPECT_EQ(CutToDisplayWidth(s, 6), QStringLiteral("ab"));
    EXPECT_EQ(s, S("一二"));
    s = S("一二");
    // A limit below the first character's width still takes it.
    EXPECT_EQ(CutToDisplayWidth(s, 1), S("一"));
    s = S("ab $cd");
    EXPECT_EQ(CutToDisplayWidth(s, 40), QStringLiteral("ab"));
    EXPECT_EQ(s, QStringLiteral("cd"));
    EXPECT_EQ(MaxDisplayWidth(S("a$一二\nb")), 8);

    TRecTable t;
    t.Add(4, ftLeft, 0, QString(), S("a"));  // limit Trunc(2 × 0.99) = 1
    t.Add(12, ftLeft, 0, QString(), S("b"));  // limit 9
    t.AddPrintLineWrapped(S("一二|abcdefghijk"), 1, QStringLiteral("n"));
    ASSERT_EQ(t.AddLineCount(), 3);
    EXPECT_EQ(t.AddLine(0), QStringList({S("一"), QStringLiteral("abcd")}));
    EXPECT_EQ(t.AddLine(1), QStringList({S("二"), QStringLiteral("efgh")}));
    EXPECT_EQ(t.AddLine(2), QStringList({QString(), QStringLiteral("ijk")}));
    EXPECT_EQ(t.AddLineCtrl(0), QStringLiteral("N"));
    EXPECT_EQ(t.AddLineCtrl(2), QStringLiteral("NN"));
    EXPECT_EQ(t.AddStatus(2), 2);
    // Pieces that fit make one line with the control text as given.
    t.AddPrintLineWrapped(QStringLiteral("a|b"), 0, QStringLiteral("ns"));
    EXPECT_EQ(t.AddLineCount(), 4);
    EXPECT_EQ(t.AddLineCtrl(3), QStringLiteral("NS"));
}

// Widths measured once are kept only while the device's font stays.
TEST(PrintTableLines, LineHeightFollowsTheDeviceFont)
{
    TRecTable t;
    t.Add(40, ftLeft, 0, QString(), S("a"));
    TRecDevice d;
    t.SetCanvas(&d, d.GetPageHeight(), d.GetPageWidth());
    const QStringList line{S("一二三四五六")};
    TFont* f = d.GetFont();
    const struct {
        int FontHeight;
        bool Wraps;
    } cases[] = {{-8, false}, {-400, true}, {-8, false}, {-400, true}};
    for (const auto& c : cases) {
        f->SetHeight(c.FontHeight);
        EXPECT_EQ(t.LineHeightStr(line) > t.LineHi, c.Wraps) << c.FontHeight;
    }
    f->SetHeight(-8);
    f->SetStyle(fsBold);
    EXPECT_EQ(t.LineHeightStr(line), t.LineHi);
    f->SetName(QStringLiteral("DejaVu Sans"));
    f->SetHeight(-400);
    EXPECT_GT(t.LineHeightStr(line), t.LineHi);
}

TEST(PrintTableLines, AddedLinesPiecesFlagsAndBreaks)
{
    TRecTable t;
    for (int k = 0; k < 3; ++k)
        t.Add(10, ftLeft, 0, QString(), QString());
    t.AddPrintLine(QStringLiteral("a|b"), true, 1, QStringLiteral("nn"));
    t.AddPrintLine(QStringLiteral("a|b|c|d"), false, 0, QString());
    t.AddPrintLine(QStringLiteral("&&Note|x|y"), false, 0, QString());
    t.AddPageBreakLine(QStringLiteral("T$U"), QStringLiteral("M"), QStringLiteral("P"), QStringLiteral("S"));
    EXPECT_EQ(t.AddLine(0), QStringList({QStringLiteral("a"), QStringLiteral("b"), QString()}));
    EXPECT_EQ(t.AddStatus(0), 3);
    EXPECT_EQ(t.AddLineCtrl(0), QStringLiteral("NN"));
    EXPECT_EQ(t.AddLine(1).size(), 3);
    EXPECT_EQ(t.AddLine(2), QStringList({QStringLiteral("Note"), QStringLiteral("x")}));
    EXPECT_EQ(t.AddLine(3), QStringList({QString(), QString(), QString(), QStringLiteral("T$U"), QStringLiteral("M"),
                                         QStringLiteral("P"), QStringLiteral("S")}));
}

TEST(PrintTableLines, TransFeatureText)
{
    const QString text = QStringLiteral("a:1\r\nb\nc:");
    EXPECT_EQ(TPrintTable::TransFeatureText(text, 2), QStringLiteral("\r\na:1"));
    EXPECT_EQ(TPrintTable::TransFeatureText(text, 4), QStringLiteral("\r\n1\r\nb"));
    EXPECT_EQ(TPrintTable::TransFeatureText(text, 9), QStringLiteral("1"));
    EXPECT_EQ(TPrintTable::TransFeatureText(text, 0), QStringLiteral("\r\na:1\r\nb\r\nc:"));
    EXPECT_EQ(TPrintTable::TransFeatureText(QStringLiteral("x"), 8), QString());
}

// ---------------------------------------------------------------- macro functions

TEST(PrintTableFuncs, NamesAndArgumentCounts)
{
    struct Case {
        const char* Name;
        int Args;
        bool Handled;
    } cases[] = {
        {"ADDFIELD", 5, true},      {"ADDFIELD", 4, false},     {"SETTITLE", 1, true},
        {"SETTITLE", 2, true},      {"SETTITLE", 3, false},     {"ADDNEWPAGE", 1, true},
        {"ADDNEWPAGE", 2, false},   {"ADDNEWPAGE", 3, true},    {"ADDNEWPAGE", 4, true},
        {"ADDLINE", 0, false},      {"ADDLINE", 3, true},       {"ADDLINE", 4, false},
        {"ADDLINE_O", 4, true},     {"ADDLINEEX", 2, true},     {"SETCELL", 2, true},
        {"setcell", 2, false},      {"addwatermark", 3, true},  {"AddWatermark", 2, false},
        {"SETBOTTOMDEF", 3, true},  {"SETBOTTOMDEF", 2, false}, {"SETHEADERDEF", 3, true},
        {"ADDBTDEF", 2, true},      {"ADDBTDEF", 3, false},     {"ADDBTDEF", 4, true},
        {"FORMBTCELLS", 1, true},   {"FORMBTCELLS", 2, false},  {"STRHEIGHT", 2, true},
        {"TRANSQDTZ", 2, true},     {"TRANSQDTZ", 1, false},    {"PAGEWIDTH", 0, true},
        {"PAGEWIDTH", 1, false},    {"SETLINECNT", 1, true},    {"ADDTOTALTEXT", 4, true},
        {"ADDTOTALTEXT", 5, false}, {"COMBINECELL", 1, false},  {"NOSUCHNAME", 0, false},
    };
    for (const Case& c : cases) {
        TRecTable t;
        t.Add(10, ftLeft, 0, QString(), QStringLiteral("a"));
        t.Add(10, ftLeft, 0, QString(), QStringLiteral("b"));
        TVarList p;
        for (int k = 0; k < c.Args; ++k)
            p.push_back(Variant(int32_t(1)));
        Variant r;
        EXPECT_EQ(t.ExpGetFunc(QString::fromLatin1(c.Name), p, r), c.Handled) << c.Name << '/' << c.Args;
    }
    // Cell numbers: the cell count itself is outside and leaves the cells alone.
    TRecTable t;
    t.Add(10, ftLeft, 0, QString(), QStringLiteral("a"));
    t.Add(10, ftLeft, 0, QString(), QStringLiteral("b"));
    Variant r;
    TVarList join{Variant(int32_t(5)), Variant(QStringLiteral("j")), Variant(int32_t(0)), Variant(int32_t(2))};
    EXPECT_FALSE(t.ExpGetFunc(QStringLiteral("JOINCELL"), join, r));
    EXPECT_EQ(t.CellCount(), 2);
    EXPECT_EQ(t.Cells[0]->ftop, 0);
    join[3] = Variant(int32_t(1));
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("JOINCELL"), join, r));
    EXPECT_EQ(r.ToInteger(), 2);
    TVarList cell{Variant(int32_t(10000)), Variant(QStringLiteral("x"))};
    EXPECT_FALSE(t.ExpGetFunc(QStringLiteral("SETCELL"), cell, r));
    TVarList add{Variant(int32_t(-1)), Variant(int32_t(0)), Variant(int32_t(10)), Variant(int32_t(5)), Variant(QStringLiteral("s"))};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("ADDCELL"), add, r));
    EXPECT_EQ(r.ToInteger(), 10000);
    EXPECT_TRUE(t.ExpGetFunc(QStringLiteral("SETCELL"), cell, r));
    EXPECT_EQ(t.CellById(10000)->text, QStringLiteral("x"));
    TVarList w{Variant(int32_t(1)), Variant(int32_t(0))};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SETFIELDWIDTH"), w, r));
    EXPECT_EQ(r.ToInteger(), 0);
    TVarList old{Variant(true)};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SETAUTOSPLITSTR"), old, r));
    EXPECT_FALSE(r.ToBool());
    EXPECT_TRUE(t.AutoSplitStr);
    TVarList q{Variant(QStringLiteral("a:1\r\nb\r\nc:")), Variant(int32_t(4))};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("TRANSQDTZ"), q, r));
    EXPECT_EQ(r.ToString(), QStringLiteral("\r\n1\r\nb"));
    TVarList one{Variant(QStringLiteral("T"))};
    t.DefTempMacName = QStringLiteral("DEFMAC");
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("ADDNEWPAGE"), one, r));
    EXPECT_EQ(t.AddLine(0).mid(2), QStringList({QStringLiteral("T"), QStringLiteral("DEFMAC"), QString(), QString()}));
}

TEST(PrintTableFuncs, PrintDefRunsInTheInterpreter)
{
    Settings();
    const QString lib = WriteLib(TestEnv::Root() + QStringLiteral("/lib1"), S(
        "RETURN 0\r\n"
        "FUNCTION PRINTDEF3\r\n"
        "X := SETTITLE(\"标题\", \"副标题\")\r\n"
        "X := ADDFIELD(0, 10, \"M\", 1, \"甲\")\r\n"
        "X := ADDFIELD(1, 20, \"r\", 0, \"乙\")\r\n"
        "X := ADDFIELD(2, 4, \"L\", 2, \"丙\")\r\n"
        "DIM A[2]\r\n"
        "A[1] := 0\r\n"
        "A[2] := 1\r\n"
        "N := JOINCELLARRAY(6, \"上\", \"a\")\r\n"
        "X := ADDTOTALCOL(1, 2)\r\n"
        "X := ADDLINE(\"1|2.5|x\")\r\n"
        "X := ADDLINEEX(\"2|3|一二三\")\r\n"
        "X := SETPAGEMACRO(\"PM\", \"p\")\r\n"
        "X := ADDBTDEF(8, \"名称@20M|数量@10RE\")\r\n"
        "H := BTDEFHEIGHT()\r\n"
        "X := SETTOP(\"左\", TRIM(STR(N)) + \"/\" + TRIM(STR(H)))\r\n"
        "RETURN 1\r\n"
        "FUNCTION PM(P)\r\n"
        "X := SETBOTTOM(P, \"\")\r\n"
        "RETURN 1\r\n"));
    TRecTable t;
    t.PageTypeNum = 3;
    ASSERT_TRUE(t.LoadPrintMacro(lib));
    t.Initial();
    EXPECT_EQ(t.title, S("标题"));
    ASSERT_EQ(t.FieldCount(), 3);
    EXPECT_EQ(t.Fields[1]->Align, ftRight);
    EXPECT_EQ(t.Fields[2]->FWidth, 4);
    ASSERT_EQ(t.CellCount(), 4);
    EXPECT_EQ(t.Cells[3]->text, S("上"));
    EXPECT_EQ(t.Cells[3]->fwidth, 30);
    EXPECT_EQ(t.topb2, QStringLiteral("3/8"));
    // "一二三" in a 4-unit column: one character a line, and the adding ended.
    ASSERT_EQ(t.AddLineCount(), 4);
    EXPECT_EQ(t.AddLine(3), QStringList({QString(), QString(), S("三")}));
    TRecDevice d;
    Bind(t, d);
    EXPECT_EQ(t.ScanTable(), 1);
    EXPECT_EQ(t.botb1, QStringLiteral("p"));  // the page macro ran with its argument
    EXPECT_EQ(t.PageMacName(0), QStringLiteral("PM"));
}

// ---------------------------------------------------------------- pagination

TEST(PrintTablePages, BreakLinesTitlesMacrosAndSheets)
{
    Settings();
    const QString lib = WriteLib(TestEnv::Root() + QStringLiteral("/lib2"),
                                 S("RETURN 0\r\nFUNCTION PM(P)\r\nX := SETTOP(P, \"右\")\r\nRETURN 1\r\n"));
    TRecTable t;
    ASSERT_TRUE(t.LoadPrintMacro(lib));
    t.Own = 3;
    t.title = S("表");
    t.Add(20, ftLeft, 0, QString(), S("a"));
    t.Add(20, ftLeft, 0, QString(), S("b"));
    t.AddPageBreakLine(S("上$下"), QStringLiteral("PM"), S("参"), S("第二页"));
    t.AddPrintLine(QStringLiteral("x|y"), false, 0, QString());
    TRecDevice d;
    Bind(t, d);
    ASSERT_EQ(t.ScanTable(), 2);
    EXPECT_EQ(t.PageStart(0), 1);
    EXPECT_EQ(t.PageStart(1), 5);
    EXPECT_EQ(t.PageStart(2), 6);
    EXPECT_EQ(t.PageTitle(0), QString());
    EXPECT_EQ(t.PageTitle(1), S("上$下"));
    EXPECT_EQ(t.PageSheetName(1), S("第二页"));
    t.PrintPage(0, 1, 1);
    EXPECT_FALSE(d.Calls.contains(S("BeginSheet(第二页)")));
    EXPECT_TRUE(d.Box(S("表")));
    d.Clear();
    t.PrintPage(0, 2, 1);
    ASSERT_GE(d.Calls.size(), 2);
    EXPECT_EQ(d.Calls.mid(0, 2), QStringList({QStringLiteral("EndSheet"), S("BeginSheet(第二页)")}));
    ASSERT_TRUE(d.Box(S("上")));
    ASSERT_TRUE(d.Box(S("下")));
    EXPECT_TRUE(d.Box(S("参")));  // the page macro's top text
    EXPECT_TRUE(d.Box(QStringLiteral("x")));
    EXPECT_EQ(t.title, S("表"));  // the page's title is put back
}

TEST(PrintTablePages, HighRecordsEmptyTablesAndTheGrandTotalLine)
{
    Settings();
    {
        // A record higher than a page stays on a fresh page of its own.
        TRecTable t;
        t.Add(20, ftLeft, 0, QString(), S("a"));
        TRecDevice d;
        Bind(t, d);
        t.Own = 3;
        t.OwnHeight = [&t](int n) { return n == 2 ? t.FPageHeight * 2 : t.LineHi; };
        ASSERT_EQ(t.ScanTable(), 3);
        EXPECT_EQ(t.PageStart(1), 2);
        EXPECT_EQ(t.PageStart(2), 3);
    }
    {
        // No own records, no lines: one page.
        TRecTable t;
        TVarList p{Variant(int32_t(0))};
        Variant r;
        ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SETLINECNT"), p, r));
        TRecDevice d;
        Bind(t, d);
        EXPECT_EQ(t.ScanTable(), 1);
        t.PrintPage(0, 1, 1);
    }
    {
        // No fields and no title: head and foot only.
        Settings({S("PHeadMid=头"), S("PFootMid=脚")});
        TRecTable t;
        TRecDevice d;
        Bind(t, d);
        ASSERT_EQ(t.ScanTable(), 1);
        t.PrintPage(0, 1, 1);
        EXPECT_TRUE(d.Lines.empty());
        for (const auto& b : d.Boxes)
            EXPECT_TRUE(b.Text.isEmpty()) << b.Text.toStdString();
        Settings();
    }
    for (bool totals : {false, true}) {
        // Filler rows leave room for the grand total on the last page.
        Settings({QStringLiteral("BGMY=1")});
        TRecTable t;
        t.Own = 0;
        t.Add(20, ftLeft, 0, QString(), S("a"));
        t.Add(20, ftRight, 0, QString(), S("b"));
        if (totals)
            t.Total()->AddTotal(1, 0);
        t.AddPrintLine(QStringLiteral("x|5"), false, 0, QString());
        TRecDevice d;
        Bind(t, d);
        ASSERT_EQ(t.ScanTable(), 1);
        t.PrintPage(0, 1, 1);
        const int room = t.FPageHeight - t.FooterHi();
        EXPECT_LE(t.PageRealHi, room) << totals;
        EXPECT_GT(t.PageRealHi + t.LineHi * (totals ? 1 : 2), room - t.LineHi) << totals;
        if (totals) {
            EXPECT_TRUE(d.Box(QStringLiteral("5")));
        }
    }
    Settings();
}

// A row higher than a whole page goes on over the next pages: its split
// cell's parts once each, in order, every text and rule inside the page's
// printable height; its other cells on its first page. It starts where it
// stands when parts of it fit there, on the table's first page or below
// other lines.
TEST(PrintTablePages, RowHigherThanItsPageGoesOnOverPages)
{
    Settings();
    for (const int lines : {0, 3, -1}) {
        TRecTable t;
        t.Own = 0;
        t.Add(20, ftLeft, 0, QString(), S("a"));
        t.Add(40, ftLeft, 0, QString(), S("b"));
        t.Add(20, ftRight, 0, QString(), S("c"));
        TRecDevice d;
        Bind(t, d);
        // Parts enough for some three pages, "$" and line feeds by turns.
        const int parts = 3 * t.FPageHeight / std::max(1, (t.LineHi + t.FontHeight) / 2);
        // -1: as many lines as fill the first page, no part's room left.
        const int before = lines >= 0 ? lines : (t.FPageHeight - t.TitleHi() - t.FooterHi()) / t.LineHi;
        QString place = QStringLiteral("P1");
        for (int k = 2; k <= parts; ++k)
            place += (k % 2 ? QStringLiteral("\n") : QStringLiteral("$")) + QStringLiteral("P%1").arg(k);
        for (int i = 0; i < before; ++i)
            t.AddPrintLine(QStringLiteral("x%1|y|1").arg(i), false, 0, QString());
        t.AddPrintLine(S("高|") + place + S("|5"), false, 0, QString());
        t.AddPrintLine(S("后|z|7"), false, 0, QString());
        const int pages = t.ScanTable();
        ASSERT_GE(pages, 3) << before;
        const int tall = before + 1;
        ASSERT_NE(t.RowPieces(tall), nullptr) << before;
        int next = 1, tallFirst = 0, tallLast = 0, afterOn = 0, amountOn = 0;
        for (int p = 1; p <= pages; ++p) {
            d.Clear();
            t.PrintPage(0, p, 1);
            const int bottom = t.PageTop() + t.FPageHeight;
            std::vector<const TRecDevice::TBox*> got;
            for (const auto& b : d.Boxes) {
                EXPECT_LE(b.R.Bottom, bottom) << before << " page " << p << " " << b.Text.toStdString();
                if (b.Text.startsWith(QLatin1Char('P')))
                    got.push_back(&b);
                if (b.Text == S("后"))
                    afterOn = p;
                if (b.Text == QStringLiteral("5"))
                    amountOn = amountOn ? -1 : p;
            }
            for (const QLine& l : d.Lines)
                EXPECT_LE(std::max(l.y1(), l.y2()), bottom) << before << " page " << p;
            std::stable_sort(got.begin(), got.end(), [](auto* a, auto* b) { return a->R.Top < b->R.Top; });
            for (const auto* b : got) {
                EXPECT_EQ(b->Text, QStringLiteral("P%1").arg(next)) << before << " page " << p;
                ++next;
            }
            if (!got.empty()) {
                tallFirst = tallFirst ? tallFirst : p;
                tallLast = p;
            }
        }
        EXPECT_EQ(next, parts + 1) << before;
        EXPECT_GE(tallLast - tallFirst, 2) << before;
        EXPECT_EQ(amountOn, tallFirst) << before;
        EXPECT_EQ(afterOn, tallLast) << before;
        // It starts where it stands below a few lines, on the next page below a full one.
        EXPECT_EQ(tallFirst, lines < 0 ? 2 : 1) << before;
    }
}

// The grand total goes on the last page below its lines; where no running
// total's line keeps its room, a last page filled to its foot leaves the
// grand total a page of its own rather than push it and the foot past the
// printable height.
TEST(PrintTablePages, GrandTotalStaysInsideThePage)
{
    Settings();
    for (const bool pageSums : {false, true}) {
        TRecTable t;
        t.Own = 0;
        t.Add(20, ftLeft, 0, QString(), S("a"));
        t.Add(20, ftRight, 0, QString(), S("b"));
        t.Total()->AddTotal(1, 0);
        t.Total()->SetHaveSubTotal(pageSums);
        TRecDevice d;
        Bind(t, d);
        const int fill = (t.FPageHeight - t.TitleHi() - t.FooterHi() - (pageSums ? t.LineHi : 0)) / t.LineHi;
        for (int i = 0; i < fill; ++i)
            t.AddPrintLine(QStringLiteral("x|1"), false, 0, QString());
        const int pages = t.ScanTable();
        bool seen = false;
        for (int p = 1; p <= pages; ++p) {
            d.Clear();
            t.PrintPage(0, p, 1);
            const int bottom = t.PageTop() + t.FPageHeight;
            for (const auto& b : d.Boxes) {
                EXPECT_LE(b.R.Bottom, bottom) << pageSums << " page " << p << " " << b.Text.toStdString();
                // The grand total (and the page sums, which hold the same).
                if (b.Text == QString::number(fill)) {
                    seen = seen || p == pages;
                    EXPECT_LE(b.R.Bottom, bottom - t.FooterHi()) << pageSums;
                }
            }
            for (const QLine& l : d.Lines)
                EXPECT_LE(std::max(l.y1(), l.y2()), bottom) << pageSums << " page " << p;
        }
        EXPECT_TRUE(seen) << pageSums;
    }
}

// The page drawing puts the default right foot text in when there is none, so
// the very first pagination already keeps its room.
TEST(PrintTablePages, FootRoomCountsTheDefaultFootText)
{
    Settings();
    TRecTable t;
    t.Add(20, ftLeft, 0, QString(), S("a"));
    TRecDevice d;
    Bind(t, d);
    ASSERT_TRUE(t.botb2.isEmpty());
    ASSERT_FALSE(t.SysBtJz.isEmpty());
    const int lh = t.FontHeight + t.FontHeight / 4;
    // The texts stand a fifth of a line below the table's bottom rule.
    EXPECT_EQ(t.FooterHi(), lh / 5 + lh);
    t.botb1 = S("一$二");
    EXPECT_EQ(t.FooterHi(), lh / 5 + 2 * lh);
    t.AddExtraCell(-1 - 50, 0, 10, 20, S("签"));  // hangs below the foot texts, 50 units down
    t.SizeTitle();
    EXPECT_EQ(t.FooterHi(), lh / 5 + 2 * lh + 700);
}

TEST(PrintTablePages, TwentyThousandPages)
{
    Settings();
    TRecTable t;
    t.Add(20, ftLeft, 0, QString(), S("a"));
    TRecDevice d;
    Bind(t, d);
    t.Own = 20000;
    t.OwnHeight = [&t](int) { return t.FPageHeight; };
    ASSERT_EQ(t.ScanTable(), 20000);
    EXPECT_EQ(t.PageStart(19999), 20000);
    EXPECT_EQ(t.PageStart(20000), 20001);
    t.AddPrintLine(QStringLiteral("last"), false, 0, QString());
    ASSERT_EQ(t.ScanTable(), 20001);
    t.PrintPage(0, 20001, 1);
    EXPECT_TRUE(d.Box(QStringLiteral("last")));
}

// ---------------------------------------------------------------- drawing

TEST(PrintTableDraw, MergedSplitAndCentredLines)
{
    Settings();
    TRecTable t;
    t.Own = 0;
    for (int k = 0; k < 4; ++k)
        t.Add(20, ftLeft, 0, QString(), QString());
    t.AddPrintLine(QStringLiteral("x|@|@R|y"), false, 0, QString());
    t.AddPrintLine(QStringLiteral("a$b|c|d|e"), false, 0, QString());
    t.AddPrintLine(QStringLiteral("p$q|c|d|e"), false, 0, QStringLiteral("N"));
    t.AddPrintLine(S("&&居中|z"), false, 0, QString());
    TRecDevice d;
    Bind(t, d);
    ASSERT_EQ(t.ScanTable(), 1);
    t.PrintPage(0, 1, 1);
    const int L = t.PageLeft(), T = t.PageTop();
    const int w = t.Fields[0]->Width;
    EXPECT_EQ(w, 200);
    // Column 1's text right-aligned over columns 1 to 3, no inner lines there.
    const TRecDevice::TBox* x = d.Box(QStringLiteral("x"));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->R.Left, L);
    EXPECT_EQ(x->R.Right, L + 3 * w - 1);
    EXPECT_EQ(x->H, ftRight);
    const int row0 = x->R.Top, h = t.LineHi;
    EXPECT_FALSE(d.VerticalAt(L + w, row0 + h / 2));
    EXPECT_FALSE(d.VerticalAt(L + 2 * w, row0 + h / 2));
    EXPECT_TRUE(d.VerticalAt(L + 3 * w, row0 + h / 2));
    EXPECT_TRUE(d.VerticalAt(L, row0 + h / 2));
    // "a$b": halves of the line with a line between them; "N" leaves it out.
    const TRecDevice::TBox* a = d.Box(QStringLiteral("a"));
    const TRecDevice::TBox* b = d.Box(QStringLiteral("b"));
    ASSERT_TRUE(a && b);
    // A split line is two text lines high, so each half holds its text.
    const int top1 = row0 + h, h2 = t.LineHi + t.FontHeight;
    EXPECT_EQ(a->R.Top, top1);
    EXPECT_EQ(a->R.Bottom, top1 + h2 / 2 - 1);
    EXPECT_EQ(b->R.Top, top1 + h2 / 2);
    EXPECT_EQ(b->R.Bottom, top1 + h2 - 1);
    EXPECT_TRUE(d.HasLine(L, top1 + h2 / 2, L + w, top1 + h2 / 2));
    const int top2 = top1 + h2;
    EXPECT_EQ(d.Box(QStringLiteral("p"))->R.Top, top2);
    EXPECT_FALSE(d.HasLine(L, top2 + h2 / 2, L + w, top2 + h2 / 2));
    EXPECT_FALSE(d.HasLine(L, top2, L + w, top2));  // nor its top line
    // "&&": one centred text across the table between the outer lines.
    const TRecDevice::TBox* c = d.Box(S("居中"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->H, ftMid);
    EXPECT_EQ(c->R.Left, L);
    EXPECT_EQ(c->R.Right, L + t.Tablewidth - 1);
    EXPECT_TRUE(d.VerticalAt(L + t.Tablewidth, c->R.Top + 2));
    EXPECT_FALSE(d.VerticalAt(L + w, c->R.Top + 2));
    (void)T;
}

// A cell split at "$" or line feeds prints every part, in order, each in a
// band of its own with a rule between them: more than two parts (or a part
// of several lines) make the row as high as they need, and the paging
// follows; none is shortened.
TEST(PrintTableDraw, EveryPartOfASplitCellPrintsInItsOwnBand)
{
    Settings();
    struct TCase {
        const char* what;
        const char* text;
        std::vector<const char*> parts;
    };
    const TCase cases[] = {
        {"three by $", "设备间31轴~77轴$GTC-2687室$标高-12.350米", {"设备间31轴~77轴", "GTC-2687室", "标高-12.350米"}},
        {"three by line feeds", "设备间31轴~77轴\nGTC-2687室\n标高-12.350米", {"设备间31轴~77轴", "GTC-2687室", "标高-12.350米"}},
        {"four, both marks", "一层$二层\n三层$Type Gpq", {"一层", "二层", "三层", "Type Gpq"}},
        {"two, one part of many lines", "甲$现浇混凝土矩形柱钢筋制作安装模板及支架脚手架搭拆土方开挖回填运输防水卷材保温层砌筑墙体抹灰涂料",
         {"甲", "现浇混凝土矩形柱钢筋制作安装模板及支架脚手架搭拆土方开挖回填运输防水卷材保温层砌筑墙体抹灰涂料"}},
        {"an empty middle part", "上$$下", {"上", "", "下"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRecTable t;
        t.Own = 0;
        t.AutoMy = false;  // no filler rows below the lines
        t.Add(14, ftLeft, 0, QString(), QString());
        t.Add(10, ftLeft, 0, QString(), QString());
        // Enough lines to fill more than a page: the grown rows page as drawn.
        for (int k = 0; k < 60; ++k)
            t.AddPrintLine(S(c.text) + QStringLiteral("|x"), false, 0, QString());
        TRecDevice d;
        Bind(t, d);
        d.ClearCutTexts();
        const int pages = t.ScanTable();
        ASSERT_GE(pages, 1);
        int rows = 0;
        for (int p = 1; p <= pages; ++p) {
            d.Clear();
            t.PrintPage(0, p, 1);
            const int L = t.PageLeft(), w = t.Fields[0]->Width;
            // Column 0's boxes, top to bottom: the parts of each row in turn.
            std::vector<const TRecDevice::TBox*> col;
            for (const TRecDevice::TBox& b : d.Boxes)
                if (b.R.Left == L && b.R.Right == L + w - 1 && b.R.Bottom > b.R.Top && b.Wrap)
                    col.push_back(&b);
            // (The heading cells above the lines are empty.)
            while (!col.empty() && col.front()->Text.isEmpty())
                col.erase(col.begin());
            QStringList seen;
            for (const TRecDevice::TBox* b : col)
                seen << b->Text + QStringLiteral("@%1,%2").arg(b->R.Top).arg(b->R.Bottom);
            ASSERT_EQ(col.size() % c.parts.size(), 0u) << "page " << p << ": " << seen.join(QLatin1Char('|')).toStdString();
            for (size_t i = 0; i < col.size(); i += c.parts.size()) {
                ++rows;
                for (size_t k = 0; k < c.parts.size(); ++k) {
                    const TRecDevice::TBox& b = *col[i + k];
                    EXPECT_EQ(b.Text, S(c.parts[k]));
                    if (k > 0) {
                        // Right under the part above, a rule between them.
                        EXPECT_EQ(b.R.Top, col[i + k - 1]->R.Bottom + 1);
                        EXPECT_TRUE(d.HasLine(L, b.R.Top, L + w, b.R.Top));
                    }
                }
                // The row's frame runs as high as its parts.
                const int top = col[i]->R.Top, bottom = col[i + c.parts.size() - 1]->R.Bottom + 1;
                EXPECT_TRUE(d.VerticalAt(L, top + 1) && d.VerticalAt(L, bottom - 1));
                EXPECT_LE(bottom, t.PageTop() + t.PageHeight()) << "page " << p;
            }
        }
        EXPECT_EQ(rows, 60);
        EXPECT_EQ(d.CutTexts().Count, 0) << "a part shortened with \"…\"";
    }
}

TEST(PrintTableDraw, TitlesAndTopTexts)
{
    Settings();
    TRecTable t;
    t.Own = 0;
    t.Add(40, ftLeft, 0, QString(), S("a"));
    t.Add(40, ftLeft, 0, QString(), S("b"));
    t.title = S("一个很长很长很长很长很长很长很长很长很长的标题");
    t.topb1 = S("左一");
    t.topb2 = S("右一$右二$右三 %页%");
    TRecDevice d;
    Bind(t, d);
    ASSERT_EQ(t.ScanTable(), 1);
    t.PrintPage(0, 1, 1);
    const TRecDevice::TBox* title = d.Box(t.title);
    ASSERT_TRUE(title);
    // Too long for one line at its 100 pixels: two lines, at the largest size
    // that holds it in two and never below 60 %.
    const int size = -title->FontHeight;
    EXPECT_LE(size, 100);
    EXPECT_GE(size, 60);
    d.GetFont()->SetStyle(fsBold);
    d.GetFont()->SetHeight(-100);
    EXPECT_GT(d.TextWidth(t.title), t.Tablewidth);
    d.GetFont()->SetHeight(-size);
    const int room = t.Tablewidth - 2 * TPrintDeviceBase::TextMarginH(size, d.GetFont()->PixelsPerInch());
    EXPECT_LE(d.TextWidth(t.title), 2 * room);
    // The band holds the two lines and their gaps, and below the last as
    // much room as between them.
    const int band = 2 * size + 3 * TPrintDeviceBase::TextLineGap(size) +
                     TPrintDeviceBase::TextMarginV(size, d.GetFont()->PixelsPerInch());
    EXPECT_GE(title->R.Bottom - title->R.Top + 1, band);
    // One left line level with the third right line.
    const TRecDevice::TBox* l = d.Box(S("左一"));
    const TRecDevice::TBox* r3 = d.Box(S("右三 1/1"));
    ASSERT_TRUE(l && r3);
    EXPECT_EQ(l->R.Top, r3->R.Top);
    EXPECT_EQ(d.Box(S("右一"))->R.Top, l->R.Top - 2 * 50);
    EXPECT_EQ(r3->H, ftRight);
    EXPECT_FALSE(r3->Wrap);
    // Three top lines: the title block is 2.75 + 3 × 1.25 text units high,
    // and as much more as the title's band grew to hold its two lines.
    EXPECT_EQ(t.TitleHi0(), RoundEven((2.75 + 3 * 1.25) * 40) + std::max(band - 110, 0));
}

// Under a table narrower than its foot texts the right one stands after the
// left one on its line, inside the page, and a click on it in the designer
// finds it where it is drawn.
TEST(PrintTableDraw, FootTextsOfANarrowTableStandApart)
{
    Settings();
    TRecTable t;
    t.Add(20, ftMid, 0, QString(), S("序号"));
    t.Add(40, ftRight, 0, QString(), S("数量"));
    struct Case {
        const char* left;
        const char* right;
    } cases[] = {
        {"编制单位：某某公司", "Halvoran软件"},
        {"", "Halvoran软件"},
        {"审核：张三$编制单位：某某公司", "复核：李四$Halvoran软件"},
    };
    for (const Case& c : cases) {
        t.botb1 = S(c.left);
        t.botb2 = S(c.right);
        TRecDevice d;
        Bind(t, d);
        ASSERT_EQ(t.ScanTable(), 1);
        t.PrintPage(0, 1, 1);
        const QStringList lefts = t.botb1.isEmpty() ? QStringList() : t.botb1.split(QLatin1Char('$'));
        const QStringList rights = t.botb2.split(QLatin1Char('$'));
        for (qsizetype k = 0; k < rights.size(); ++k) {
            const TRecDevice::TBox* r = d.Box(rights.at(k));
            ASSERT_TRUE(r) << c.right;
            d.GetFont()->SetHeight(r->FontHeight);
            const int from = r->H == ftLeft ? r->R.Left : r->R.Right - d.TextWidth(r->Text);
            EXPECT_GE(from, t.PageLeft()) << r->Text.toStdString();
            EXPECT_LE(from + d.TextWidth(r->Text), t.PageLeft() + t.FPageWidth) << r->Text.toStdString();
            if (k < lefts.size()) {
                const TRecDevice::TBox* l = d.Box(lefts.at(k));
                ASSERT_TRUE(l);
                EXPECT_EQ(l->R.Top, r->R.Top);
                EXPECT_GT(from, l->R.Left + d.TextWidth(l->Text)) << r->Text.toStdString();
            }
            // The designer's rectangle of the right text holds it.
            const Types::TRect& edit = t.Titlerect[4];
            EXPECT_LE(edit.Left, from) << r->Text.toStdString();
            EXPECT_GE(edit.Right, from + d.TextWidth(r->Text)) << r->Text.toStdString();
            EXPECT_LE(edit.Top, r->R.Top);
            EXPECT_GE(edit.Bottom, r->R.Bottom);
        }
    }
}

// A table wider than the printable width prints as it is; the table says by
// how much, which columns the edge cuts or leaves off, and what would fit it.
TEST(PrintTableDraw, TableWiderThanThePrintableWidthIsMeasuredAndNamed)
{
    Settings();
    struct Case {
        const char* what;
        std::vector<int> widths;  // design units of 10 pixels, 2.4 pt
        QStringList cut, off;
        double tablePt;
        int fitRate;
    } cases[] = {
        // 264 units, 634 pt, on A4 portrait: 2,126 pixels (510 pt) inside the margins.
        {"wider", {12, 70, 60, 10, 36, 50, 26}, {S("合价")}, {S("调整")}, 633.6, 80},
        {"as wide", {100, 112}, {}, {}, 0, 0},
        {"one cut, one off", {150, 70, 40}, {S("单位")}, {S("工程量")}, 624.0, 81},
    };
    const char* titles[] = {"序号", "项目名称", "单位", "工程量", "数量", "合价", "调整"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRecTable t;
        for (size_t i = 0; i < c.widths.size(); ++i)
            t.Add(c.widths[i], ftLeft, 0, QString(), S(titles[c.widths.size() == 3 ? i + 1 : i]));
        TRecDevice d;
        Bind(t, d);
        const TPrintTableBase::TWidthOver w = t.WidthOver();
        EXPECT_EQ(w.Over(), c.tablePt > 0);
        EXPECT_EQ(w.Cut, c.cut);
        EXPECT_EQ(w.Off, c.off);
        EXPECT_NEAR(w.TablePt, c.tablePt, 0.01);
        if (!w.Over()) {
            EXPECT_TRUE(TPrintTableBase::WidthOverText(w).isEmpty());
            continue;
        }
        EXPECT_NEAR(w.PrintablePt, 2126 * 72 / 300.0, 0.01);
        EXPECT_EQ(w.FitRate, c.fitRate);
        // Turned, the paper holds 3,154 pixels (757 pt).
        EXPECT_NEAR(w.LandscapePt, 3154 * 72 / 300.0, 0.01);
        const QString text = TPrintTableBase::WidthOverText(w);
        for (const QString& col : c.cut)
            EXPECT_TRUE(text.contains(col + S("（部分）"))) << text.toStdString();
        for (const QString& col : c.off)
            EXPECT_TRUE(text.contains(col + S("（整列）"))) << text.toStdString();
        EXPECT_TRUE(text.contains(S("横向打印"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("%1%").arg(c.fitRate))) << text.toStdString();
    }
}

// A title keeps its floor: at most two lines at 60 % of its size or more;
// one too long for that is cut to two lines ending in "…" and counted as a
// cut text, as cells are.
TEST(PrintTableDraw, TitlesKeepTheirFloorOrAreCut)
{
    Settings();
    const QString base = S("工程：某某市轨道交通三号线一期工程土建施工总承包项目车站主体结构及附属设施土建工程第一标段");
    struct Case {
        const char* what;
        int chars;
        bool cut;
    } cases[] = {
        {"two lines", 60, false},
        {"two hundred characters", 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString second;
        while (second.size() < c.chars)
            second += base;
        second.truncate(c.chars);
        TRecTable t;
        t.Own = 0;
        t.Add(100, ftLeft, 0, QString(), S("a"));
        t.Add(100, ftLeft, 0, QString(), S("b"));
        t.title = S("标题");
        t.title2 = second;
        TRecDevice d;
        Bind(t, d);
        ASSERT_EQ(t.ScanTable(), 1);
        t.PrintPage(0, 1, 1);
        // The second title's box: its own text, or its two cut lines.
        const TRecDevice::TBox* box = nullptr;
        for (const TRecDevice::TBox& b : d.Boxes)
            if (!b.Text.isEmpty() && second.startsWith(b.Text.section(QLatin1Char('$'), 0, 0)) && b.Text != S("标题"))
                box = &b;
        ASSERT_TRUE(box);
        // As drawn: the size and lines the device fits it to.
        d.GetFont()->SetStyle(fsBold);
        d.GetFont()->SetName(box->FontName);
        d.GetFont()->SetHeight(box->FontHeight);
        const TPrintDeviceBase::TTextFit fit = d.FitTextRect(box->Text, box->R, ftMid, ftCenter, true);
        const int own = RoundEven(1.75 * 40);
        EXPECT_GE(std::abs(fit.Height), TPrintDeviceBase::MinFitSize(own));
        EXPECT_LE(fit.Lines.size(), 2);
        EXPECT_FALSE(fit.Cut);
        QString shown = fit.Lines.join(QString());
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
        EXPECT_EQ(d.CutTexts().Count, c.cut ? 1 : 0);
        if (c.cut) {
            EXPECT_EQ(d.CutTexts().FirstText, second);
            EXPECT_TRUE(second.startsWith(shown.chopped(1)));
        } else {
            EXPECT_EQ(shown, second);
        }
    }
}
