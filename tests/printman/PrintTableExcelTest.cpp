// A print table written into a workbook, read back with openpyxl: the title
// block, the header block on its edges, field lines with merge marks, texts
// across the table, the foot with its heavy lines, page breaks, page ranges,
// the unpaged form, page setup, and how a run ends.
#include "ExcelDevice.h"
#include "MemoryLog.h"
#include "PrintTable.h"
#include "Prompt.h"
#include "ReadBook.h"
#include "TestPrintTable.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

using namespace pcell;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

class TXTable : public TPrintTable {
public:
    int GetRecCount() override { return 0; }
    // As while a header block is being written.
    void SetHeaderEdges(const std::vector<int>* edges) { FXAixeList = edges; }
};

// A4 portrait at 300 dpi, 1.5 cm margins.
void Settings(const QStringList& extra = {})
{
    WritePageSettings(QStringList{S("[PRINTER0]"), S("PaperNum=9"), S("PaperWidth=21"), S("PaperHeight=29.7"),
                                  S("ORI=P"), S("LEFT=1.5"), S("RIGHT=1.5"), S("TOP=1.5"), S("BOTTOM=1.5")} +
                      extra);
}

TTableCell* Cell(TPrintTable& t, int l, int top, int w, int h, const char* text)
{
    auto* c = new TTableCell;
    c->fleft = l;
    c->ftop = top;
    c->fwidth = w;
    c->fheight = h;
    c->SetCaption(S(text));
    c->SetBound(btSingle, btSingle, btSingle, btSingle);
    t.AddCell(c);
    return c;
}

// Three fields of 20 units under a header of two levels:
// "上" over the first two, "右" two rows high over the third.
void TwoLevelHeader(TPrintTable& t)
{
    t.ClearBT(true);
    for (int k = 0; k < 3; ++k) {
        auto* f = new TDataField;
        f->FLeft = 20 * k;
        f->FWidth = 20;
        f->Align = k == 0 ? ftMid : ftLeft;
        t.AddField(f);
    }
    t.fwidth = 60;
    Cell(t, 0, 0, 40, 7, "上");
    Cell(t, 40, 0, 20, 14, "右");
    Cell(t, 0, 7, 20, 7, "甲");
    Cell(t, 20, 7, 20, 7, "乙");
}

struct TBound {
    TLogDevice Device{2480, 3508, 300};
    explicit TBound(TPrintTable& t) { t.SetCanvas(&Device, Device.GetPageHeight(), Device.GetPageWidth()); }
};

QString Book(const QString& name) { return TestEnv::Root() + QLatin1Char('/') + name; }

QString Value(const QJsonObject& sheet, const char* ref) { return CellOf(sheet, ref).value(QStringLiteral("v")).toString(); }

QStringList Merges(const QJsonObject& sheet)
{
    QStringList out;
    for (const auto& v : sheet.value(QStringLiteral("merges")).toArray())
        out << v.toString();
    return out;
}

QList<int> Breaks(const QJsonObject& sheet)
{
    QList<int> out;
    for (const auto& v : sheet.value(QStringLiteral("breaks")).toArray())
        out << v.toInt();
    return out;
}

// Every cell whose text starts with prefix, by its reference.
QStringList CellsStartingWith(const QJsonObject& sheet, const QString& prefix)
{
    QStringList out;
    const QJsonObject cells = sheet.value(QStringLiteral("cells")).toObject();
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        const QJsonValue v = it.value().toObject().value(QStringLiteral("v"));
        if (v.isString() && v.toString().startsWith(prefix))
            out << it.key() + QLatin1Char('=') + v.toString();
    }
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return out;
}

double RowHeight(const QJsonObject& sheet, int row)
{
    return sheet.value(QStringLiteral("rows")).toObject().value(QString::number(row)).toDouble();
}

double ColWidth(const QJsonObject& sheet, const char* col)
{
    return sheet.value(QStringLiteral("cols")).toObject().value(QLatin1String(col)).toDouble();
}

// Writes t with a writer of its own making into name; the run's result.
TPrintRunResult Write(TPrintTable& t, const QString& file, TPrintRange range = prAllPages, int from = 0, int to = 0)
{
    TOutToExcelXLSRW2 w(file);
    const TPrintRunResult r = t.PrintExcel(range, from, to, &w);
    EXPECT_TRUE(w.Finish().Ok);
    return r;
}

}  // namespace

TEST(PrintTableExcel, TitleHeaderBlockLinesAndFoot)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    Settings({S("TITLESIZE=150"), S("TITLENAME=黑体")});
    TXTable t;
    TwoLevelHeader(t);
    t.title = S("标题");
    t.topb1 = S("左");
    t.topb2 = S("右文");
    t.botb1 = S("审核");
    t.botb2 = S("复核");
    t.AddPrintLine(S("1|a|b"), false, 0, QString());
    t.AddPrintLine(S("长文本|@|@R"), false, 0, QString());
    t.AddPrintLine(S("f|g|h"), true, 0, QString());  // drawn without its top line
    t.AddPrintLine(S("&&across|z"), false, 0, QString());
    TBound b(t);
    const QString file = Book(QStringLiteral("lines.xlsx"));
    ASSERT_EQ(Write(t, file), prrDone);
    const QJsonObject s = SheetOf(ReadBook(file));

    // Title merged over the table in TITLESIZE × 2 of 12 points, bold; top texts below it.
    EXPECT_EQ(Value(s, "B1"), S("标题"));
    const QJsonObject title = CellOf(s, "B1");
    EXPECT_EQ(title.value(QStringLiteral("font")).toString(), S("黑体"));
    EXPECT_DOUBLE_EQ(title.value(QStringLiteral("size")).toDouble(), 36);
    EXPECT_TRUE(title.value(QStringLiteral("bold")).toBool());
    EXPECT_EQ(title.value(QStringLiteral("h")).toString(), QStringLiteral("center"));
    EXPECT_FALSE(title.value(QStringLiteral("wrap")).toBool());
    EXPECT_DOUBLE_EQ(RowHeight(s, 1), t.ExcelHeight(t.LineHi) * 2);
    EXPECT_EQ(Value(s, "B2"), S("左"));
    EXPECT_EQ(CellOf(s, "B2").value(QStringLiteral("h")).toString(), QStringLiteral("left"));
    EXPECT_EQ(Value(s, "D2"), S("右文"));
    EXPECT_EQ(CellOf(s, "D2").value(QStringLiteral("h")).toString(), QStringLiteral("right"));

    // One column per x edge, one row per y edge; spanning cells merged.
    EXPECT_EQ(Value(s, "B3"), S("上"));
    EXPECT_EQ(Value(s, "D3"), S("右"));
    EXPECT_EQ(Value(s, "B4"), S("甲"));
    EXPECT_EQ(Value(s, "C4"), S("乙"));
    const QStringList merges = Merges(s);
    for (const char* m : {"B1:D1", "B3:C3", "D3:D4", "B6:D6", "B8:D8"})
        EXPECT_TRUE(merges.contains(QLatin1String(m))) << m << " in " << merges.join(' ').toStdString();
    EXPECT_EQ(merges.size(), 5) << merges.join(' ').toStdString();
    const QJsonObject cols = s.value(QStringLiteral("cols")).toObject();
    EXPECT_EQ(cols.keys(), (QStringList{"A", "B", "C", "D"}));
    EXPECT_DOUBLE_EQ(ColWidth(s, "B"), ColWidth(s, "C"));
    EXPECT_DOUBLE_EQ(ColWidth(s, "C"), ColWidth(s, "D"));
    EXPECT_LT(ColWidth(s, "A"), ColWidth(s, "B"));
    EXPECT_DOUBLE_EQ(RowHeight(s, 3), t.ExcelHeight(t.Cells[0]->height));

    // Field lines: "@" and "@R" merge three columns right-aligned (the row's wrapping covers them too).
    // The number is a number cell, shown as printed.
    EXPECT_TRUE(CellOf(s, "B5").value(QStringLiteral("v")).isDouble());
    EXPECT_EQ(CellOf(s, "B5").value(QStringLiteral("v")).toDouble(), 1.0);
    EXPECT_EQ(CellOf(s, "B5").value(QStringLiteral("fmt")).toString(), QStringLiteral("0"));
    EXPECT_EQ(CellOf(s, "B5").value(QStringLiteral("h")).toString(), QStringLiteral("center"));
    EXPECT_EQ(CellOf(s, "C5").value(QStringLiteral("h")).toString(), QStringLiteral("left"));
    EXPECT_TRUE(CellOf(s, "C5").value(QStringLiteral("wrap")).toBool());
    EXPECT_EQ(Value(s, "B6"), S("长文本"));
    EXPECT_EQ(CellOf(s, "B6").value(QStringLiteral("h")).toString(), QStringLiteral("right"));
    // The frame's inner lines, except the top lines the flagged line drops.
    EXPECT_EQ(Borders(CellOf(s, "C5"))[0], QStringLiteral("thin"));
    for (const char* ref : {"B7", "C7", "D7"})
        EXPECT_EQ(Borders(CellOf(s, ref))[0], QStringLiteral("-")) << ref;
    // A text across the table: centred, its top line drawn.
    EXPECT_EQ(Value(s, "B8"), QStringLiteral("across"));
    EXPECT_EQ(CellOf(s, "B8").value(QStringLiteral("h")).toString(), QStringLiteral("center"));
    EXPECT_EQ(Borders(CellOf(s, "B8"))[0], QStringLiteral("thin"));

    // The heavy lines under the header block and the last body row win over the frame.
    for (const char* ref : {"B4", "C4", "D8", "C8"})
        EXPECT_EQ(Borders(CellOf(s, ref))[2], QStringLiteral("medium")) << ref;
    EXPECT_EQ(Borders(CellOf(s, "B5"))[1], QStringLiteral("medium"));
    EXPECT_EQ(Borders(CellOf(s, "D5"))[3], QStringLiteral("medium"));
    EXPECT_EQ(Borders(CellOf(s, "B5"))[2], QStringLiteral("thin"));
    EXPECT_EQ(Value(s, "B9"), S("审核"));
    EXPECT_EQ(CellOf(s, "B9").value(QStringLiteral("h")).toString(), QStringLiteral("left"));
    EXPECT_EQ(Value(s, "D9"), S("复核"));
    EXPECT_EQ(CellOf(s, "D9").value(QStringLiteral("h")).toString(), QStringLiteral("right"));
    EXPECT_EQ(Breaks(s), QList<int>{9});

    // Page setup: margins in points of the device's pixels, zoom by the page and Excel rates.
    const double k = 72.0 / 300;
    const QJsonArray m = s.value(QStringLiteral("margins")).toArray();
    EXPECT_NEAR(m.at(0).toDouble() * 72, RoundEven(t.PageLeft() * k), 1e-6);
    EXPECT_NEAR(m.at(2).toDouble() * 72, RoundEven(t.PageTop() * k), 1e-6);
    EXPECT_NEAR(m.at(1).toDouble() * 72, RoundEven(t.PageRight() * k), 1e-6);
    EXPECT_EQ(s.value(QStringLiteral("scale")).toInt(), 75);
    t.SetPageRate(120);
    t.SetExcelPageRate(50);
    ASSERT_EQ(Write(t, file), prrDone);
    EXPECT_EQ(SheetOf(ReadBook(file)).value(QStringLiteral("scale")).toInt(), 45);
}

TEST(PrintTableExcel, PagesRangesAndTheUnpagedForm)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    Settings();
    TXTable t;
    TwoLevelHeader(t);
    t.title = S("T");
    t.botb1 = S("脚%页%");
    for (int p = 1; p <= 5; ++p) {
        t.AddPrintLine(QStringLiteral("p%1|x|y").arg(p), false, 0, QString());
        if (p < 5)
            t.AddPageBreakLine(QString(), QString(), QString(), QString());
    }
    TBound b(t);
    ASSERT_EQ(t.ScanTable(), 5);
    const QString file = Book(QStringLiteral("pages.xlsx"));

    ASSERT_EQ(Write(t, file), prrDone);
    QJsonObject s = SheetOf(ReadBook(file));
    EXPECT_EQ(CellsStartingWith(s, QStringLiteral("T")).size(), 5);
    EXPECT_EQ(Breaks(s).size(), 5);
    EXPECT_EQ(CellsStartingWith(s, S("脚")).size(), 5);
    EXPECT_EQ(CellsStartingWith(s, S("脚1")), QStringList{S("B6=脚1/5")});

    ASSERT_EQ(Write(t, file, prPageNums, 3, 4), prrDone);
    s = SheetOf(ReadBook(file));
    EXPECT_EQ(CellsStartingWith(s, QStringLiteral("p")), (QStringList{"B5=p3", "B11=p4"}));
    EXPECT_EQ(Breaks(s).size(), 2);
    EXPECT_EQ(CellsStartingWith(s, S("脚")), (QStringList{S("B6=脚3/5"), S("B12=脚4/5")}));

    // Unpaged: one title block, no breaks, each page's records over the last foot.
    t.SetExcelNoPaged(true);
    ASSERT_EQ(Write(t, file), prrDone);
    s = SheetOf(ReadBook(file));
    EXPECT_EQ(CellsStartingWith(s, QStringLiteral("T")), QStringList{"B1=T"});
    EXPECT_TRUE(Breaks(s).isEmpty());
    EXPECT_EQ(CellsStartingWith(s, QStringLiteral("p")), (QStringList{"B5=p1", "B6=p2", "B7=p3", "B8=p4", "B9=p5"}));
    EXPECT_EQ(CellsStartingWith(s, S("脚")), QStringList{S("B10=脚5/5")});
}

TEST(PrintTableExcel, TitleWithoutHeaderCellsStartsRecordsBelowTheTopTexts)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    Settings();
    TXTable t;
    TwoLevelHeader(t);
    t.Cells.clear();
    t.title = S("T");
    t.AddPrintLine(QStringLiteral("r|s|t"), false, 0, QString());
    TBound b(t);
    const QString file = Book(QStringLiteral("nohead.xlsx"));
    ASSERT_EQ(Write(t, file), prrDone);
    const QJsonObject s = SheetOf(ReadBook(file));
    EXPECT_EQ(Value(s, "B3"), QStringLiteral("r"));
    EXPECT_EQ(Value(s, "D3"), QStringLiteral("t"));
    // The title still spans the fields' columns.
    EXPECT_TRUE(Merges(s).contains(QStringLiteral("B1:D1")));
}

// Each run lays its columns out on its own first header block.
TEST(PrintTableExcel, EachRunTakesTheColumnsOfItsOwnHeader)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    Settings();
    TXTable t;
    TwoLevelHeader(t);
    t.AddPrintLine(QStringLiteral("1|2|3"), false, 0, QString());
    TBound b(t);
    const QString first = Book(QStringLiteral("first.xlsx")), second = Book(QStringLiteral("second.xlsx"));
    ASSERT_EQ(Write(t, first), prrDone);
    // The first column grows from 20 to 30 units, the second shrinks to 10.
    t.Fields[0]->FWidth = 30;
    t.Fields[1]->FLeft = 30;
    t.Fields[1]->FWidth = 10;
    t.Cells[0]->fwidth = 40;
    t.Cells[2]->fwidth = 30;
    t.Cells[3]->fleft = 30;
    t.Cells[3]->fwidth = 10;
    t.SizeTitle();
    ASSERT_EQ(Write(t, second), prrDone);
    const QJsonObject s1 = SheetOf(ReadBook(first)), s2 = SheetOf(ReadBook(second));
    EXPECT_DOUBLE_EQ(ColWidth(s1, "B"), ColWidth(s1, "C"));
    EXPECT_GT(ColWidth(s2, "B"), ColWidth(s1, "B"));
    EXPECT_LT(ColWidth(s2, "C"), ColWidth(s1, "C"));
    EXPECT_DOUBLE_EQ(ColWidth(s2, "D"), ColWidth(s1, "D"));
}

// A stop after the first page; the pages so far stay in the workbook.
class TStoppingWriter : public TOutToExcelXLSRW2 {
public:
    using TOutToExcelXLSRW2::TOutToExcelXLSRW2;
    void SetPageBreak(int Row, int Col) override
    {
        TOutToExcelXLSRW2::SetPageBreak(Row, Col);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TRunPrintDlg*>(w))
                w->hide();
    }
};

TEST(PrintTableExcel, TheRunAnswersDoneCancelledOrFailed)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    Settings();
    TScopedPrompt prompt;
    auto log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(log);
    TXTable t;
    TwoLevelHeader(t);
    t.AddPrintLine(QStringLiteral("p1|x|y"), false, 0, QString());
    t.AddPageBreakLine(QString(), QString(), QString(), QString());
    t.AddPrintLine(QStringLiteral("p2|x|y"), false, 0, QString());
    TBound b(t);

    // A workbook that cannot be saved is a failed run, shown and logged.
    t.Head.Name = Book(QStringLiteral("missing/dir/out.xlsx"));
    EXPECT_EQ(t.PrintExcel(prAllPages, 0, 0, nullptr), prrFailed);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_TRUE(prompt->Calls()[0].Text.startsWith(S("打印错："))) << prompt->Calls()[0].Text.toStdString();
    EXPECT_FALSE(log->Lines().filter(QStringLiteral("TPrintTable.PrintExcel")).isEmpty());
    EXPECT_EQ(t.FOutExcel, nullptr);

    // ".xls" is written as ".xlsx".
    t.Head.Name = Book(QStringLiteral("old.xls"));
    EXPECT_EQ(t.PrintExcel(prAllPages, 0, 0, nullptr), prrDone);
    EXPECT_TRUE(QFile::exists(Book(QStringLiteral("old.xlsx"))));
    EXPECT_FALSE(QFile::exists(Book(QStringLiteral("old.xls"))));
    EXPECT_EQ(CellsStartingWith(SheetOf(ReadBook(Book(QStringLiteral("old.xlsx")))), QStringLiteral("p")).size(), 2);

    // Stopped after the first page: cancelled, the first page kept.
    const QString file = Book(QStringLiteral("stopped.xlsx"));
    {
        TStoppingWriter w(file);
        EXPECT_EQ(t.PrintExcel(prAllPages, 0, 0, &w), prrCancelled);
        EXPECT_TRUE(w.Finish().Ok);
    }
    EXPECT_EQ(CellsStartingWith(SheetOf(ReadBook(file)), QStringLiteral("p")), QStringList{"B3=p1"});
    EXPECT_EQ(prompt->Calls().size(), 1u);
}

TEST(PrintTableExcel, FieldColumnsByCountOrOnTheHeaderBlocksEdges)
{
    TXTable t;
    TwoLevelHeader(t);
    t.Fields[1]->Visible = false;
    const int base = t.ExcelCol;
    const std::vector<int> fine{0, 10, 20, 30, 40, 60}, coarse{0, 40, 60};
    const struct {
        const std::vector<int>* edges;
        int field, col1, col2;
    } cases[] = {
        // Without a header block being written: visible fields counted.
        {nullptr, 0, 0, 0},
        {nullptr, 2, 1, 1},
        // On its edges: the columns the field's edges span.
        {&fine, 0, 0, 1},
        {&fine, 1, 2, 3},
        {&fine, 2, 4, 4},
        {&coarse, 0, 0, 0},
        {&coarse, 1, 0, 0},
        {&coarse, 2, 1, 1},
    };
    for (const auto& c : cases) {
        t.SetHeaderEdges(c.edges);
        int col1 = -9, col2 = -9;
        EXPECT_EQ(t.GetFieldColRange(t.Fields[size_t(c.field)].get(), col1, col2), base + c.col2) << c.field;
        EXPECT_EQ(col1, base + c.col1) << c.field;
        EXPECT_EQ(col2, base + c.col2) << c.field;
    }
    // A field beyond the block's edges keeps its place by count.
    const std::vector<int> narrow{0, 20, 40};
    t.SetHeaderEdges(&narrow);
    int col1 = 0, col2 = 0;
    t.GetFieldColRange(t.Fields[2].get(), col1, col2);
    EXPECT_EQ(col1, base + 1);
    EXPECT_EQ(col2, base + 1);
    t.SetHeaderEdges(nullptr);
}

// A second title keeps to the page's rule in the sheet too: one line,
// smaller where wider than the table, not under 60 % of its size; else two
// wrapped lines at 60 % or more; else the two lines that fit at 60 %, the
// second ending in "…", counted with the shortened texts.
TEST(PrintTableExcel, SecondTitlesKeepTheFloorOnTwoLinesAtMost)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    Settings();
    struct Case {
        int chars;
        int lines;
        bool cut;
    } cases[] = {{4, 1, false}, {24, 2, false}, {200, 2, true}};
    const double size = 16.8, floor = size * 0.6;
    for (const Case& c : cases) {
        TXTable t;
        TwoLevelHeader(t);
        t.title = S("标题");
        t.title2 = QString(c.chars, QChar(0x6D4B));  // 测
        t.AddPrintLine(S("1|a|b"), false, 0, QString());
        TBound b(t);
        const QString file = Book(QStringLiteral("title2.xlsx"));
        ASSERT_EQ(Write(t, file), prrDone) << c.chars;
        const QJsonObject s = SheetOf(ReadBook(file));
        const QJsonObject cell = CellOf(s, "B2");
        const QString v = cell.value(QStringLiteral("v")).toString();
        const double pt = cell.value(QStringLiteral("size")).toDouble();
        // The lines the sheet shows: each of the cell's lines wrapped in the
        // table's columns at that size (an ideograph one em wide, "…" about half).
        double room = -4;
        for (const char* col : {"B", "C", "D"})
            room += std::trunc(ColWidth(s, col) * 7 + 5) * 0.75;
        int shown = 0;
        for (const QString& l : v.split(QRegularExpression(QStringLiteral("\r?\n"))))
            shown += std::max(1, int(std::ceil((l.count(QChar(0x6D4B)) + 0.55 * l.count(QChar(0x2026))) * pt / room -
                                               1e-9)));
        EXPECT_EQ(shown, c.lines) << c.chars << ": " << v.toStdString() << " at " << pt;
        EXPECT_EQ(cell.value(QStringLiteral("wrap")).toBool(), c.lines > 1) << c.chars;
        EXPECT_GE(pt, floor - 1e-9) << c.chars;
        EXPECT_LE(pt, size + 1e-9) << c.chars;
        EXPECT_EQ(v.endsWith(QChar(0x2026)), c.cut) << c.chars;
        if (!c.cut)
            EXPECT_EQ(QString(v).remove(QLatin1Char('\r')).remove(QLatin1Char('\n')), t.title2) << c.chars;
        if (c.lines > 1)
            EXPECT_GE(RowHeight(s, 2), c.lines * pt * 1.45 - 1e-6) << c.chars << " room " << room;
        auto* dev = dynamic_cast<TPrintDeviceBase*>(&b.Device);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->CutTexts().Count > 0, c.cut) << c.chars;
    }
}
