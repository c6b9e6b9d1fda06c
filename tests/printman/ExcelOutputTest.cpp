// The Excel outputs read back with openpyxl: the device's grid from drawn
// positions (columns, merges, borders from lines, pictures, breaks, header),
// the writer over the workbook, the workbook's own rules and its limits.
#include "ExcelDevice.h"
#include "FileSizeLimit.h"
#include "MemoryLog.h"
#include "PageInfoBase.h"
#include "PdfDevice.h"
#include "PrinterDevice.h"
#include "PrnPage.h"
#include "Prompt.h"
#include "ReadBook.h"
#include "ReportTransEngine.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sys/stat.h>

using namespace pcell;

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QString Book(const char* name) { return TestEnv::Root() + QLatin1Char('/') + QLatin1String(name); }

QByteArray Png(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes;
}

// A device without a printer: 600 dpi, texts 1/12 inch high.
struct TDevice {
    TExcelDevice d;
    explicit TDevice(const QString& file, bool noPaged = false) : d(file, noPaged, &NoPrinter())
    {
        d.SetFont(S("宋体"), 0, -50);
    }
    static TPrinter& NoPrinter()
    {
        static TPrinter* p = new TPrinter(static_cast<QPrinter*>(nullptr));
        return *p;
    }
    void Text(const char* t, int l, int top, int r, int b, TFieldAlign h = ftLeft, bool wrap = false)
    {
        d.TextRect(S(t), TRect{l, top, r, b}, h, ftCenter, wrap, false);
    }
    void Line(int x1, int y1, int x2, int y2, double width180)
    {
        d.SetPenWidth(width180);
        d.MoveTo(x1, y1);
        d.LineTo(x2, y2);
    }
};

}  // namespace

TEST(ExcelDevice, ColumnsFromTextEdgesWithinTheTolerance)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    struct Case {
        int offset;
        int columns;  // positions on the column axis
    } cases[] = {{5, 3}, {6, 4}, {-5, 3}, {0, 3}};
    for (const Case& c : cases) {
        TDevice t(Book("cols.xlsx"));
        t.d.BeginDoc();
        t.Text("甲", 100, 100, 299, 149);
        t.Text("乙", 300, 150, 499, 199);
        // Its left edge lies offset pixels from 300, where the first text ends.
        t.Text("丙", 300 + c.offset, 200, 499, 249);
        t.d.EndDoc();
        EXPECT_EQ(int(t.d.ColumnAxis().size()), c.columns) << c.offset;
        // The position recorded first stays.
        EXPECT_EQ(t.d.ColumnAxis()[1], 300) << c.offset;
        ASSERT_TRUE(t.d.Finish().Ok);
        const QJsonObject sheet = SheetOf(ReadBook(Book("cols.xlsx")));
        const char* where = c.columns == 3 ? "C3" : "D3";
        EXPECT_EQ(CellOf(sheet, where).value(QStringLiteral("v")).toString(), S("丙")) << c.offset;
        EXPECT_EQ(CellOf(sheet, "B1").value(QStringLiteral("v")).toString(), S("甲"));
        EXPECT_EQ(CellOf(sheet, "C2").value(QStringLiteral("v")).toString(), S("乙"));
    }
}

TEST(ExcelDevice, AlignmentWrappingBordersAndFormats)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    TDevice t(Book("cells.xlsx"));
    t.d.SetNumDefaultFmt(QStringLiteral("@"));
    t.d.BeginDoc();
    // Four column edges: 100, 200, 300, 400; rows at 100, 150, 200, 250, 300.
    t.Text("a", 100, 100, 199, 149);
    t.Text("b", 200, 100, 299, 149);
    t.Text("c", 300, 100, 399, 149);
    t.Text("右", 100, 150, 399, 199, ftRight, false);
    t.Text("换$行", 100, 200, 399, 249, ftMid, true);
    t.Text("0012", 100, 250, 199, 299);
    // Lines: across the top (thick), across the bottom (one pixel: thin), a
    // vertical one at 200, and one that meets no edge.
    t.Line(100, 100, 400, 100, 2);
    t.Line(100, 300, 400, 300, 0);
    t.Line(200, 150, 200, 250, 0);
    t.Line(150, 120, 260, 120, 2);
    t.d.EndDoc();
    ASSERT_TRUE(t.d.Finish().Ok);
    const QJsonObject sheet = SheetOf(ReadBook(Book("cells.xlsx")));
    // Right-aligned, not wrapped: alone in its last column.
    EXPECT_EQ(CellOf(sheet, "D2").value(QStringLiteral("v")).toString(), S("右"));
    EXPECT_EQ(CellOf(sheet, "D2").value(QStringLiteral("h")).toString(), QStringLiteral("right"));
    EXPECT_TRUE(CellOf(sheet, "B2").value(QStringLiteral("v")).toString().isEmpty());
    // Wrapped over three columns: merged, with its line break.
    const QJsonArray merges = sheet.value(QStringLiteral("merges")).toArray();
    ASSERT_EQ(merges.size(), 1);
    EXPECT_EQ(merges[0].toString(), QStringLiteral("B3:D3"));
    EXPECT_EQ(CellOf(sheet, "B3").value(QStringLiteral("v")).toString(), S("换\n行"));
    EXPECT_TRUE(CellOf(sheet, "B3").value(QStringLiteral("wrap")).toBool());
    EXPECT_EQ(CellOf(sheet, "B3").value(QStringLiteral("h")).toString(), QStringLiteral("center"));
    // Text cells keep their digits as text.
    EXPECT_EQ(CellOf(sheet, "B4").value(QStringLiteral("v")).toString(), QStringLiteral("0012"));
    EXPECT_EQ(CellOf(sheet, "B4").value(QStringLiteral("fmt")).toString(), QStringLiteral("@"));
    EXPECT_EQ(CellOf(sheet, "B1").value(QStringLiteral("font")).toString(), S("宋体"));
    EXPECT_DOUBLE_EQ(CellOf(sheet, "B1").value(QStringLiteral("size")).toDouble(), 6);
    // The top line: medium top borders of row 1; the bottom line: thin bottom
    // borders of the last row; the vertical line: left borders at column C.
    for (const char* ref : {"B1", "C1", "D1"})
        EXPECT_EQ(Borders(CellOf(sheet, ref))[0], QStringLiteral("medium")) << ref;
    for (const char* ref : {"B4", "C4", "D4"})
        EXPECT_EQ(Borders(CellOf(sheet, ref))[2], QStringLiteral("thin")) << ref;
    EXPECT_EQ(Borders(CellOf(sheet, "C2"))[1], QStringLiteral("thin"));
    EXPECT_EQ(Borders(CellOf(sheet, "C4"))[1], QStringLiteral("-"));
    // The stray line left nothing below row 1's top.
    EXPECT_EQ(Borders(CellOf(sheet, "C1")), (QStringList{"medium", "-", "-", "-"}));
}

TEST(ExcelDevice, APageOfAGivenGridKeepsItsRowsAndMergedBlocks)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    // Columns at 100, 200, 300, 400, rows at 100 .. 300 every 50 pixels: a
    // right-aligned title over the three columns, an empty row, a row of three
    // texts, an empty block over the last two columns.
    const struct Case {
        const char* name;
        bool grid;
        const char* title;
        QStringList merges;
        int rows;
    } cases[] = {
        {"grid given", true, "B1", {"B1:D1", "C4:D4"}, 4},
        // Seen only in the drawing: the last row, drawn empty, is lost; the title stands at the right.
        {"drawing only", false, "D1", {}, 3},
    };
    for (const Case& c : cases) {
        TDevice t(Book("grid.xlsx"));
        t.d.BeginDoc();
        if (c.grid)
            t.d.SetPageGrid({100, 200, 300, 400}, {100, 150, 200, 250, 300},
                            {TRect{100, 100, 400, 150}, TRect{200, 250, 400, 300}});
        t.Text("题", 100, 100, 400, 150, ftRight);
        t.Text("a", 100, 200, 200, 250);
        t.Text("b", 200, 200, 300, 250);
        t.Text("c", 300, 200, 400, 250);
        t.d.EndDoc();
        ASSERT_TRUE(t.d.Finish().Ok);
        const QJsonObject sheet = SheetOf(ReadBook(Book("grid.xlsx")));
        EXPECT_EQ(CellOf(sheet, c.title).value(QStringLiteral("v")).toString(), S("题")) << c.name;
        EXPECT_EQ(CellOf(sheet, c.title).value(QStringLiteral("h")).toString(), QStringLiteral("right")) << c.name;
        EXPECT_EQ(CellOf(sheet, "B3").value(QStringLiteral("v")).toString(), QStringLiteral("a")) << c.name;
        QStringList merges;
        for (const QJsonValue& m : sheet.value(QStringLiteral("merges")).toArray())
            merges << m.toString();
        EXPECT_EQ(merges, c.merges) << c.name;
        const QJsonObject rows = sheet.value(QStringLiteral("rows")).toObject();
        EXPECT_EQ(rows.size(), c.rows) << c.name;
        // The grid's rows are 50 pixels at 600 dpi: 6 points.
        for (auto it = rows.begin(); c.grid && it != rows.end(); ++it)
            EXPECT_DOUBLE_EQ(it.value().toDouble(), 6) << "row " << it.key().toStdString();
    }
}

TEST(ExcelDevice, LaysOutOnThePageOfAPdfOutput)
{
    // A4 at 1200 dpi whose printable area leaves 5 mm a side.
    TPrinterGeometry g;
    g.HasPrinter = g.HasDeviceMode = true;
    g.PaperWidth = 2100;
    g.PaperLength = 2970;
    g.PixelsPerInch = 1200;
    g.PageRect = {236, 236, 9685, 13795};
    for (const bool portrait : {true, false}) {
        g.Portrait = portrait;
        TPrinter printer(static_cast<QPrinter*>(nullptr));
        printer.SetGeometryOverride(g);
        TExcelDevice book(Book("layout.xlsx"), false, &printer);
        TPdfEmfDevice pdf(Book("layout.pdf"), &printer);
        EXPECT_EQ(book.GetPixelsPerInch(), TPdfEmfDevice::Resolution) << portrait;
        EXPECT_EQ(book.GetPageWidth(), pdf.GetPageWidth()) << portrait;
        EXPECT_EQ(book.GetPageHeight(), pdf.GetPageHeight()) << portrait;
        EXPECT_EQ(book.GetPageWidth(), portrait ? 4961 : 7016) << portrait;
        book.Discard();
        pdf.Abort();
    }
}

TEST(ExcelDevice, PicturesPagesBreaksAndHeader)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    TGraphic logo, other;
    ASSERT_TRUE(logo.LoadFromBytes(Png(40, 20)));
    ASSERT_TRUE(other.LoadFromBytes(Png(30, 30)));
    TPageHeadFootBase head, foot;
    head.SetLeft(S("工程"));
    head.SetMid(S("报表"));
    head.FontLeft()->SetName(S("宋体"));
    head.FontLeft()->SetSize(9);
    head.FontMid()->SetName(S("黑体"));
    head.FontMid()->SetSize(12);
    foot.SetRight(S("第%页码%页 共%总页数%页"));
    foot.FontRight()->SetName(S("宋体"));
    foot.FontRight()->SetSize(9);
    head.SetPos(100);
    foot.SetPos(100);
    EXPECT_EQ(HeadFootText(&head), S("&L&\"宋体\"&9 工程&C&\"黑体\"&12 报表"));
    EXPECT_EQ(HeadFootText(&foot), S("&R&\"宋体\"&9 第&P页 共&N页"));
    for (bool noPaged : {false, true}) {
        TDevice t(Book("pages.xlsx"), noPaged);
        t.d.BeginDoc();
        EXPECT_TRUE(t.d.SetHeadFoot(&head, &foot));
        t.d.SetupPage(true, 600, 600, 600, 600, 100);
        for (int page = 0; page < 10; ++page) {
            if (page > 0)
                t.d.NewPage();
            t.Text("x", 100, 100, 399, 199);
            t.Text("y", 100, 200, 399, 299);
            t.d.DrawPicture(S("logo"), TRect{150, 120, 250, 170}, &logo);
            t.d.StretchDraw(TRect{120, 210, 200, 280}, &other);
        }
        t.d.EndDoc();
        // The named picture is added once and placed ten times; the unnamed one is added each time.
        EXPECT_EQ(t.d.ExcelFile()->PictureCount(), 11);
        ASSERT_TRUE(t.d.Finish().Ok);
        const QJsonObject book = ReadBook(Book("pages.xlsx"));
        const QJsonObject sheet = SheetOf(book);
        EXPECT_EQ(sheet.value(QStringLiteral("images")).toInt(), 20);
        // Equal pictures end in one file of the workbook.
        EXPECT_EQ(book.value(QStringLiteral("media")).toInt(), 2);
        EXPECT_EQ(sheet.value(QStringLiteral("breaks")).toArray().size(), noPaged ? 0 : 10) << noPaged;
        if (!noPaged) {
            EXPECT_EQ(sheet.value(QStringLiteral("breaks")).toArray().at(0).toInt(), 2);
        }
        // Ten pages of two rows each.
        EXPECT_EQ(CellOf(sheet, "B19").value(QStringLiteral("v")).toString(), QStringLiteral("x"));
        EXPECT_EQ(sheet.value(QStringLiteral("orientation")).toString(), QStringLiteral("landscape"));
        EXPECT_EQ(sheet.value(QStringLiteral("scale")).toInt(), 98);
        const QJsonArray h = sheet.value(QStringLiteral("header")).toArray();
        EXPECT_EQ(h.at(0).toString(), S("工程"));
        EXPECT_EQ(h.at(1).toString(), S("报表"));
        EXPECT_EQ(sheet.value(QStringLiteral("footer")).toArray().at(2).toString(), S("第&P页 共&N页"))
            << sheet.value(QStringLiteral("footer")).toArray().at(2).toString().toStdString();
    }
}

TEST(ExcelWorkbook, SheetsOverlaysAndTheWriterReplay)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    TOutToExcelXLSRW2 w(Book("writer.xlsx"));
    TExcelWorkbook& wb = *w.ExcelFile();
    w.SetSheetName(0, S("封面"));
    w.AddSheet(S("明细"));
    // Out of order: a later row first, a font before its text.
    w.SetCellFont(3, 2, S("黑体"), 1.0, true, xlHAlignRight, xlVAlignTop);
    w.PutStr(3, 2, S("合计"), false, xlHAlignRight, xlVAlignTop);
    w.PutStr(1, 2, S("表头"), false, 0, 0);
    w.SetColWidths(2, 20);
    w.SetRowHeights(1, 30);
    // The frame of rows 1..2, then a heavy bottom asked for earlier.
    w.SetCacheSetBoard(true);
    w.SetRangeBorder(2, 2, 2, 3, btNoChange, btNoChange, btDouble, btNoChange, btNoChange, btNoChange);
    w.SetPageEndBorder(3, 1, 2, 3);
    w.SetCacheSetBoard(false);
    // "Unchanged" leaves each side as it was.
    w.SetCellBorder(1, 2, btNoChange, btNone, btNoChange, btNoChange);
    w.SelectSheet(S("封面"));
    w.PutStr(1, 1, S("首页"), false, 0, 0);
    EXPECT_THROW(w.SelectSheet(S("没有")), Exception);
    EXPECT_EQ(wb.SheetCount(), 2);
    ASSERT_TRUE(w.Finish().Ok);

    const QJsonObject book = ReadBook(Book("writer.xlsx"));
    EXPECT_EQ(SheetOf(book, 0).value(QStringLiteral("name")).toString(), S("封面"));
    EXPECT_EQ(CellOf(SheetOf(book, 0), "A1").value(QStringLiteral("v")).toString(), S("首页"));
    const QJsonObject sheet = SheetOf(book, 1);
    EXPECT_EQ(sheet.value(QStringLiteral("name")).toString(), S("明细"));
    const QJsonObject total = CellOf(sheet, "B3");
    EXPECT_EQ(total.value(QStringLiteral("v")).toString(), S("合计"));
    EXPECT_EQ(total.value(QStringLiteral("font")).toString(), S("黑体"));
    EXPECT_DOUBLE_EQ(total.value(QStringLiteral("size")).toDouble(), 12);
    EXPECT_TRUE(total.value(QStringLiteral("bold")).toBool());
    EXPECT_EQ(total.value(QStringLiteral("h")).toString(), QStringLiteral("right"));
    // The file keeps the width with the padding of the column's pixels.
    EXPECT_NEAR(sheet.value(QStringLiteral("cols")).toObject().value(QStringLiteral("B")).toDouble(), 20, 0.75);
    EXPECT_DOUBLE_EQ(sheet.value(QStringLiteral("rows")).toObject().value(QStringLiteral("1")).toDouble(), 30);
    // Frame: top thin, sides and bottom medium, inner lines thin; the
    // cached heavy bottom of row 2 wins over nothing, the unchanged sides stay.
    EXPECT_EQ(Borders(CellOf(sheet, "B1")), (QStringList{"thin", "-", "thin", "thin"}));
    EXPECT_EQ(Borders(CellOf(sheet, "C2")), (QStringList{"thin", "thin", "medium", "medium"}));
    EXPECT_EQ(Borders(CellOf(sheet, "B2")), (QStringList{"thin", "medium", "medium", "thin"}));
}

namespace {

// A sheet's XML as the file holds it: each cell's style index, type and
// value (a shared string's text), each row's attributes, the dimension.
struct TRawSheet {
    QString Dimension;
    std::map<QString, std::array<QString, 3>> Cells;  // ref -> s, t, text or value
    std::map<int, QString> Rows;                      // r -> attributes after r
    int Count = 0;                                    // <c> elements, each place once
    int Longest = 0;                                  // characters of the longest shared string
};

TRawSheet RawSheet(const QString& file, int sheet)
{
    static const char* script = R"py(
import json, re, sys, zipfile
from xml.etree import ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
m = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
shared = ["".join(t.text or "" for t in si.iter(m + "t"))
          for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall(m + "si")] \
    if "xl/sharedStrings.xml" in z.namelist() else []
xml = z.read("xl/worksheets/sheet%s.xml" % sys.argv[2]).decode()
root = ET.fromstring(xml)
out = {"dimension": root.find(m + "dimension").get("ref"), "cells": {}, "rows": {},
       "count": len(root.findall(".//" + m + "c")), "longest": max(map(len, shared), default=0)}
for row in root.iter(m + "row"):
    a = re.search(r'<row r="%s"([^>]*?)/?>' % row.get("r"), xml).group(1)
    out["rows"][row.get("r")] = a
    for c in row.findall(m + "c"):
        v = c.find(m + "v")
        text = "" if v is None else v.text
        if c.get("t") == "s":
            text = shared[int(text)]
        out["cells"][c.get("r")] = [c.get("s") or "", c.get("t") or "", text]
print(json.dumps(out, ensure_ascii=False))
)py";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file, QString::number(sheet)});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    TRawSheet out;
    out.Dimension = o.value(QStringLiteral("dimension")).toString();
    out.Count = o.value(QStringLiteral("count")).toInt();
    out.Longest = o.value(QStringLiteral("longest")).toInt();
    const QJsonObject cells = o.value(QStringLiteral("cells")).toObject();
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        const QJsonArray a = it.value().toArray();
        out.Cells[it.key()] = {a.at(0).toString(), a.at(1).toString(), a.at(2).toString()};
    }
    const QJsonObject rows = o.value(QStringLiteral("rows")).toObject();
    for (auto it = rows.begin(); it != rows.end(); ++it)
        out.Rows[it.key().toInt()] = it.value().toString();
    return out;
}

}  // namespace

// The cells go into the sheet as the workbook writer itself puts them: a
// merged range's first text and its blanks in the first cell's format, a
// cell written inside the range over its blank, a later range over an
// earlier one, a blank without a format over nothing, a text too long for a
// cell not kept for the range; rows hidden (height 0), high or low without
// cells; nothing past the last column or before the first row; each sheet its own.
TEST(ExcelWorkbook, CellsAndRowsAsTheWriterPutsThem)
{
    const QString file = Book("cells.xlsx");
    TExcelWorkbook book;
    // Sheet 1: B2:D3 merged under a bold "甲", a plain "乙" written at C3.
    book.SetCellFont(2, 2, S("黑体"), 12, true, 0, 0);
    book.PutStr(2, 2, S("甲"), false, 0, 0);
    book.SetMergeCell(2, 2, 3, 4);
    book.PutStr(3, 3, S("乙"), false, 0, 0);
    // An empty text without a format inside the range leaves its blank.
    book.PutStr(3, 2, QString(), false, 0, 0);
    // F2:G3 under a framed "丙", then G3:H4 under "丁": G3 is the later one's.
    book.SetCellBorder(2, 6, 2, 2, 2, 2, false);
    book.PutStr(2, 6, S("丙"), false, 0, 0);
    book.SetMergeCell(2, 6, 3, 7);
    book.SetCellFont(3, 7, S("宋体"), 9, false, 0, 0);
    book.SetMergeCell(3, 7, 4, 8);
    book.PutStr(3, 7, S("丁"), false, 0, 0);
    book.PutStr(5, 2, S("9663.37"), false, 0, 0);
    book.SetRowHeight(6, 0);
    book.SetRowHeight(9, 40);
    book.SetRowHeight(10, 0.00001);
    // A row before the first the writer refuses.
    book.SetRowHeight(0, 30);
    // J2:K3 under a text longer than a cell holds: the cell keeps its cut.
    const QString tooLong(40000, QChar(0x5B57));
    book.SetCellFont(2, 10, S("黑体"), 10, false, 0, 0);
    book.PutStr(2, 10, tooLong, false, 0, 0);
    book.SetMergeCell(2, 10, 3, 11);
    book.PutStr(7, 16385, S("过界"), false, 0, 0);
    book.AddSheet(S("二"));
    book.SelectSheet(S("二"));
    book.PutStr(1, 1, S("乙"), false, 0, 0);
    book.SaveToFile(file);
    ASSERT_EQ(book.GetSaveError(), 0);

    const TRawSheet one = RawSheet(file, 1);
    auto cell = [&](const char* ref) {
        const auto it = one.Cells.find(QLatin1String(ref));
        return it == one.Cells.end() ? std::array<QString, 3>{S("none")} : it->second;
    };
    const QString bold = cell("B2")[0], framed = cell("F2")[0], late = cell("G3")[0], longFmt = cell("J2")[0];
    EXPECT_FALSE(bold.isEmpty());
    EXPECT_NE(bold, framed);
    EXPECT_NE(late, framed);
    const struct {
        const char* Ref;
        QString S, T, Text;
    } cases[] = {
        {"B2", bold, S("s"), S("甲")},  {"C2", bold, {}, {}},       {"D2", bold, {}, {}},
        {"B3", bold, {}, {}},           {"C3", {}, S("s"), S("乙")}, {"D3", bold, {}, {}},
        {"F2", framed, S("s"), S("丙")}, {"G2", framed, {}, {}},     {"F3", framed, {}, {}},
        {"G3", late, S("s"), S("丁")},   {"H3", late, {}, {}},       {"G4", late, {}, {}},
        {"H4", late, {}, {}},           {"B5", cell("B5")[0], {}, S("9663.37")},
        {"J2", longFmt, S("s"), tooLong.left(TExcelWorkbook::MaxCellText)},
        {"K2", longFmt, {}, {}},        {"J3", longFmt, {}, {}},     {"K3", longFmt, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ref);
        EXPECT_EQ(cell(c.Ref), (std::array<QString, 3>{c.S, c.T, c.Text}));
    }
    EXPECT_EQ(one.Cells.size(), std::size(cases));
    EXPECT_EQ(one.Count, int(std::size(cases)));
    EXPECT_FALSE(longFmt.isEmpty());
    EXPECT_EQ(one.Longest, TExcelWorkbook::MaxCellText);
    EXPECT_EQ(one.Rows.at(2), S(" spans=\"2:11\""));
    EXPECT_EQ(one.Rows.at(6), S(" hidden=\"1\""));
    EXPECT_EQ(one.Rows.at(9), S(" ht=\"40\" customHeight=\"1\""));
    EXPECT_EQ(one.Rows.at(10), S(" ht=\"1E-05\" customHeight=\"1\""));
    EXPECT_EQ(one.Rows.count(7), 0u);
    EXPECT_EQ(one.Rows.count(0), 0u);
    // Rows given a height count from column A, as the writer counts them.
    EXPECT_EQ(one.Dimension, S("A2:K10"));
    const TRawSheet two = RawSheet(file, 2);
    EXPECT_EQ(two.Dimension, S("A1"));
    EXPECT_EQ(two.Cells.size(), 1u);
    EXPECT_EQ(two.Cells.at(S("A1"))[2], S("乙"));
    QFile::remove(file);
}

// The sheet prints on the paper its pages were laid out on, at a scale at
// which each page between two breaks fits one sheet of it.
TEST(ExcelWorkbook, PaperAndAScaleThatFitsEachPage)
{
    struct Paper {
        double w, h;
        int code;
    };
    // Printable areas a little inside their paper take that paper.
    for (const Paper& p : {Paper{210, 297, 9}, Paper{297, 210, 9}, Paper{200.3, 287.1, 9}, Paper{215.9, 279.4, 1},
                           Paper{297, 420, 8}, Paper{148, 210, 11}, Paper{182, 257, 13}, Paper{1000, 1000, 0}})
        EXPECT_EQ(TExcelWorkbook::PaperCodeOf(p.w, p.h), p.code) << p.w << " x " << p.h;

    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    struct Case {
        const char* what;
        int rows;          // on each of two pages, 20 points high
        double colWidth;   // of six columns
        bool landscape;
        int scale;         // printed
    };
    // A4: 595 x 842 points, margins of 36 points all round.
    const Case cases[] = {
        {"pages that fit keep the asked scale", 30, 10, false, 98},
        // 60 rows of 20 points on a page 770 points high: 770 * 0.97 / 1200.
        {"tall pages", 60, 10, false, 62},
        // Six columns of 80 units (565 pixels, 423.75 points each in Excel's
        // Calibri; a third wider in DejaVu Sans, which stands in for it on a
        // machine without Calibri, as here) in 523 points.
        {"wide pages", 30, 80, false, 14},
        // Landscape: 523 points high for 600.
        {"landscape", 30, 10, true, 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TOutToExcelXLSRW2 w(Book("paper.xlsx"));
        w.InitPageSetup(c.landscape ? poLandscape : poPortrait, 36, 36, 36, 36, 98);
        w.SetPaper(c.landscape ? 297 : 210, c.landscape ? 210 : 297);
        w.SetColWidths(1, 1.0);
        for (int col = 2; col <= 7; ++col)
            w.SetColWidths(col, c.colWidth);
        for (int r = 1; r <= 2 * c.rows; ++r) {
            w.PutStr(r, 2, QString::number(r), false, 0, 0);
            w.SetRowHeights(r, 20);
        }
        w.SetPageBreak(c.rows + 1, 2);
        ASSERT_TRUE(w.Finish().Ok);
        const QJsonObject sheet = SheetOf(ReadBook(Book("paper.xlsx")));
        EXPECT_EQ(sheet.value(QStringLiteral("paper")).toInt(), 9);
        EXPECT_EQ(sheet.value(QStringLiteral("scale")).toInt(), c.scale);
        EXPECT_EQ(sheet.value(QStringLiteral("orientation")).toString(),
                  c.landscape ? QStringLiteral("landscape") : QStringLiteral("portrait"));
    }
}

TEST(ExcelWorkbook, MetafilesGoInAsPng)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    // A small enhanced metafile: header, one rectangle, end of file.
    QByteArray emf;
    auto le32 = [&](int32_t v) { emf += QByteArray(reinterpret_cast<const char*>(&v), 4); };
    for (int32_t v : {1, 88, 0, 0, 99, 49, 0, 0, 2645, 1322, 0x464D4520, 0x10000, 132, 3})
        le32(v);
    emf += QByteArray("\x01\x00\x00\x00", 4);
    for (int32_t v : {0, 0, 0, 1024, 768, 320, 240})
        le32(v);
    for (int32_t v : {43, 24, 10, 10, 90, 40})
        le32(v);
    for (int32_t v : {14, 20, 0, 16, 20})
        le32(v);
    TExcelWorkbook wb;
    wb.PutStr(1, 1, QStringLiteral("x"), false, 0, 0);
    wb.AddPicture(-(2 * 1024), -(2 * 1024), -(6 * 1024 + 500), -(4 * 1024), 3, emf);
    EXPECT_THROW(wb.AddPicture(-1024, -1024, -2048, -2048, 4, QByteArray("no picture")), Exception);
    ASSERT_TRUE(wb.Finish(Book("emf.xlsx")).Ok);
    const QJsonObject book = ReadBook(Book("emf.xlsx"));
    EXPECT_EQ(SheetOf(book).value(QStringLiteral("images")).toInt(), 1);
    const QJsonArray media = book.value(QStringLiteral("media_names")).toArray();
    ASSERT_EQ(media.size(), 1);
    EXPECT_TRUE(media[0].toString().endsWith(QStringLiteral(".png"))) << media[0].toString().toStdString();
}

TEST(ExcelWorkbook, LimitsAndFailedSaves)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    auto log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(log);
    TExcelWorkbook wb;
    for (const char* bad : {"a[b", "x:y", "a*", "q?", "s/t", "b\\c", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二"}) {
        try {
            wb.AddSheet(S(bad));
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(S("工作表名称"))) << e.Message().toStdString();
        }
    }
    wb.PutStr(1, 1, QString(40000, QLatin1Char('x')), false, 0, 0);
    for (int row = 2; row <= 1100; ++row)
        wb.SetPageBreak(row, 1);
    ASSERT_TRUE(wb.Finish(Book("limits.xlsx")).Ok);
    const QJsonObject sheet = SheetOf(ReadBook(Book("limits.xlsx")));
    EXPECT_EQ(CellOf(sheet, "A1").value(QStringLiteral("v")).toString().size(), 32767);
    EXPECT_EQ(sheet.value(QStringLiteral("breaks")).toArray().size(), 1023);
    EXPECT_EQ(log->Lines().filter(QStringLiteral("cut to 32767")).size(), 1);
    EXPECT_EQ(log->Lines().filter(QStringLiteral("page breaks")).size(), 1);

    // A folder that is not there: the save fails clearly and nothing is left.
    const QString target = TestEnv::Root() + QStringLiteral("/none/out.xlsx");
    wb.SaveToFile(target);
    EXPECT_NE(wb.GetSaveError(), 0);
    EXPECT_TRUE(wb.SaveErrorText().startsWith(S("保存文件: ") + target + S(" 失败"))) << wb.SaveErrorText().toStdString();
    // An old file is replaced whole or not at all.
    const QString old = Book("old.xlsx");
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    ASSERT_TRUE(wb.Finish(old).Ok);
    EXPECT_EQ(SheetOf(ReadBook(old)).value(QStringLiteral("name")).toString(), QStringLiteral("Sheet1"));
    SetDefaultLogServer(nullptr);
}

// A PDF or Excel output released without Finish whose write fails then: the
// user is told through the prompt service and the old file stays whole.
TEST(OutputDevices, AFailedWriteAtReleaseIsReportedAndKeepsTheOldFile)
{
    TPrinter printer;
    printer.SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
    struct {
        const char* name;
        QString file;
        std::function<std::unique_ptr<TPrintDeviceBase>(const QString&)> make;
    } devices[] = {
        {"pdf", Book("release.pdf"), [&](const QString& f) {
             auto d = std::make_unique<TPdfEmfDevice>(f, &printer);
             d->BeginDoc();
             return std::unique_ptr<TPrintDeviceBase>(std::move(d));
         }},
        {"excel", Book("release.xlsx"), [](const QString& f) {
             return std::unique_ptr<TPrintDeviceBase>(std::make_unique<TExcelDevice>(f, false, &TDevice::NoPrinter()));
         }},
    };
    for (auto& dev : devices) {
        SCOPED_TRACE(dev.name);
        QFile old(dev.file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old output");
        old.close();
        TScopedPrompt prompt;
        {
            auto d = dev.make(dev.file);
            d->SetFont(S("宋体"), 0, -50);
            for (int i = 0; i < 200; ++i)
                d->TextOut(100, 100 + i * 60, S("第%1行的报表内容").arg(i));
            // Released here, with the disk "full" at 512 bytes.
            WithFileSizeLimit(512, [&] { d.reset(); });
        }
        ASSERT_EQ(prompt->Calls().size(), 1u);
        EXPECT_TRUE(prompt->Calls()[0].Text.startsWith(dev.file)) << prompt->Calls()[0].Text.toStdString();
        QFile kept(dev.file);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("old output"));
    }
}

// Every writer of the print outputs keeps an earlier file the user made
// read-only (root as much as its owner: the system would let root write it)
// and says so; a writable one is replaced and keeps its mode, a new one gets
// a new file's. Each writer answers its failure text, empty when it wrote.
TEST(OutputDevices, AReadOnlyEarlierOutputIsKeptByEveryWriter)
{
    TPrinter layout;
    layout.SetOutputFileName(TestEnv::Root() + QStringLiteral("/layout.pdf"));
    const auto draw = [](TPrintDeviceBase& d) {
        d.SetFont(S("宋体"), 0, -50);
        d.TextOut(100, 100, S("新的报表"));
    };
    struct {
        const char* name;
        std::function<QString(const QString&)> write;
    } writers[] = {
        {"pdf device", [&](const QString& f) {
             TPdfEmfDevice d(f, &layout);
             d.BeginDoc();
             draw(d);
             d.EndDoc();
             return d.Finish().Reason;
         }},
        {"excel device", [&](const QString& f) {
             TExcelDevice d(f, false, &TDevice::NoPrinter());
             draw(d);
             return d.Finish().Reason;
         }},
        {"workbook", [](const QString& f) {
             TExcelWorkbook wb;
             wb.PutStr(1, 1, S("新的报表"), false, 0, 0);
             return wb.Finish(f).Reason;
         }},
        {"printer writing a file", [&](const QString& f) {
             TPrinter printer;
             printer.SetOutputFileName(f);
             TPrinterDevice d(&printer);
             try {
                 d.BeginDoc();
                 draw(d);
                 d.EndDoc();
             } catch (const Exception& e) {
                 return e.Message();
             }
             return QString();
         }},
        {"html page", [](const QString& f) {
             prnpage::TPrnPages pages;
             TReportTransEngine e;
             try {
                 e.FormHtmlFile(f, &pages, QString(), false);
             } catch (const Exception& x) {
                 return x.Message();
             }
             return QString();
         }},
    };
    const QString folder = TestEnv::Root() + QStringLiteral("/kept");
    ASSERT_TRUE(QDir().mkpath(folder));
    const mode_t mask = ::umask(022);
    for (auto& w : writers) {
        SCOPED_TRACE(w.name);
        const QString file = folder + QStringLiteral("/out");
        for (const mode_t mode : {mode_t(0444), mode_t(0400), mode_t(0640), mode_t(0)}) {
            SCOPED_TRACE(mode);
            QFile::remove(file);
            const bool before = mode != 0;
            if (before) {
                QFile old(file);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                old.write("old output");
                old.close();
                ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
            }
            const QString why = w.write(file);
            const bool readOnly = before && (mode & 0200) == 0;
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << why.toStdString();
            QFile now(file);
            ASSERT_TRUE(now.open(QIODevice::ReadOnly));
            if (readOnly) {
                EXPECT_TRUE(why.contains(S("文件只读，未覆盖"))) << why.toStdString();
                EXPECT_EQ(now.readAll(), QByteArray("old output"));
                EXPECT_EQ(st.st_mode & 07777, mode);
            } else {
                EXPECT_TRUE(why.isEmpty()) << why.toStdString();
                EXPECT_NE(now.readAll(), QByteArray("old output"));
                EXPECT_EQ(st.st_mode & 07777, before ? mode : mode_t(0644));
            }
            // Nothing of the run is left beside it.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out")});
        }
        ::chmod(QFile::encodeName(file).constData(), 0644);
    }
    ::umask(mask);
}
