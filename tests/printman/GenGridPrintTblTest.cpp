// Printing the expanded report: the print function found by type or path
// (a path outside the library runs as that file's code), pages made once,
// cells drawn with their texts, check boxes, merged edges and pictures, and
// the code cells read back by a decoder: QR codes of the percent-encoded or
// deflated value and Code 128 set A bars.
#include "ChartInfo.h"
#include "GenGridPrintTbl.h"
#include "MacroTrust.h"
#include "PrintService.h"
#include "SysDir.h"
#include "SuperMacro.h"
#include "TestPrintTable.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace advdrawgrid;

using namespace prnpage;
using Types::TRect;

namespace {

// Decodes the literal as UTF-8, so the Chinese texts below match only if the compiler stores
// string literals in that encoding.
QString S(const char* t) { return QString::fromUtf8(t); }

// A4 at 300 dpi; text boxes, lines and pictures are recorded.
class TCellDevice : public TLogDevice {
public:
    // 21 cm by 29.7 cm at 300 dots an inch is 2480 by 3508 pixels, the same paper that Settings()
    // writes, so page settings and device agree.
    TCellDevice() : TLogDevice(2480, 3508, 300) {}
    struct TBox {
        QString Text;
        TRect R;
    };
    void TextRect(const QString& Text, const TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV, bool Wrap,
                  bool DefaultFmt) override
    {
        // Recorded before the base class gets its turn, so Boxes holds the texts in the order they
        // were drawn.
        Boxes.push_back({Text, Rect});
        TLogDevice::TextRect(Text, Rect, AlignH, AlignV, Wrap, DefaultFmt);
    }
    // Only the pen position is kept here; LineTo turns it into a segment and moves the pen on, so
    // a chain of LineTo calls gives one entry a stroke.
    void MoveTo(int X, int Y) override { FAt = QPoint(X, Y); }
    void LineTo(int X, int Y) override
    {
        Lines.push_back(QLine(FAt, QPoint(X, Y)));
        FAt = QPoint(X, Y);
    }
    void StretchDraw(const TRect& Rect, const TGraphic* Graphic) override
    {
        // A graphic without an image still adds an entry, with a null QImage, so the size of
        // Pictures counts the draw calls.
        Pictures.push_back({Rect, Graphic->Image() ? *Graphic->Image() : QImage()});
    }
    // Finds the first box with exactly this text, or null. The pointer goes into Boxes and is
    // valid only until that vector is cleared or grows, so tests copy the rectangle when they need
    // it for longer.
    const TBox* Box(const QString& text) const
    {
        for (const TBox& b : Boxes) {
            if (b.Text == text)
                return &b;
        }
        return nullptr;
    }
    // Direction does not matter, but both ends must match exactly: an edge drawn in two pieces is
    // not found as one line.
    bool HasLine(QPoint a, QPoint b) const
    {
        for (const QLine& l : Lines) {
            if ((l.p1() == a && l.p2() == b) || (l.p1() == b && l.p2() == a))
                return true;
        }
        return false;
    }
    std::vector<TBox> Boxes;
    std::vector<QLine> Lines;
    std::vector<std::pair<TRect, QImage>> Pictures;

private:
    QPoint FAt;
};

// The extra lines are appended after ORI=P and so fall into the same [PRINTER12] section. Tests
// that rely on these settings use page type 12 to match.
void Settings(const QStringList& extra = {})
{
    WritePageSettings(QStringList{S("[PRINTER12]"), S("PaperNum=9"), S("PaperWidth=21"), S("PaperHeight=29.7"),
                                  S("ORI=P")} +
                      extra);
}

// Writes the source in the ANSI encoding, not in UTF-8, replacing an existing file of that name.
// Returns the folder, which is what LoadPrintMacro and the path form of FunName are given.
QString WriteMacro(const QString& dir, const QString& name, const QString& source)
{
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(ToAnsi(source));
    return dir;
}

// Body shared by the print functions below: two fields, then two lines whose cells are split at
// the bar. The second line gives 乙 in column 1 of row 2, which the tests look up as GetValue(1,
// 2).
const char* const Lines =
    "X := ADDFIELD(0, 20, \"L\", 0, \"名称\")\r\n"
    "X := ADDFIELD(1, 20, \"R\", 0, \"数量\")\r\n"
    "X := STARTPRINT(TRUE)\r\n"
    "X := ADDLINE(\"甲|1\")\r\n"
    "X := ADDLINE(\"乙|2\")\r\n";

// A report of one page of two fields (20 units) and the given body rows of height 10.
void HandMade(TGenGridPrintTbl& t, int rows)
{
    // Fills the context directly, with no macro run. Only a body page is added, so it is item 0
    // here, while a report made by the macro has its head at 0 and its body at 1.
    TPrnTable& c = *t.Context();
    c.AddNewField(20, 0, QStringLiteral("a"));
    c.AddNewField(20, 0, QStringLiteral("b"));
    auto* p = new TPrnPage;
    p->SetColCount(2);
    p->SetPageType(prtBody);
    for (int r = 1; r <= rows; ++r) {
        // Rows count from 1, and the line is added first so that row r exists when its height is
        // set.
        p->AddNewLine();
        p->SetRowHeights(r, 10);
    }
    c.FPageData.Add(p);
}

// Valid only after HandMade(); in a macro-made report item 0 is the head.
TPrnPage* Body(TGenGridPrintTbl& t) { return static_cast<TPrnPage*>(t.Context()->FPageData.Items(0)); }

std::string Decode(const QImage& img, ZXing::BarcodeFormat format)
{
    // One byte a pixel is what the Lum format expects. The row stride is passed along as well,
    // since QImage pads its rows to a multiple of four bytes.
    const QImage gray = img.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    const auto r = ZXing::ReadBarcode({gray.bits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                       int(gray.bytesPerLine())},
                                      hints);
    if (!r.isValid())
        return "<none>";
    const auto& b = r.bytes();
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(GenGridPrint, CodeCellsReadBack)
{
    // The blank becomes %20 and not a plus sign, "&" and "=" stay, and ü is encoded as its two
    // UTF-8 bytes C3 BC.
    EXPECT_EQ(PercentEncodeQuery(S("a b&c=ü")), QStringLiteral("a%20b&c=%C3%BC"));
    // The emoji is a surrogate pair in a QString and must come out as one four-byte sequence, F0
    // 9F 98 80, not as two halves encoded apart. "+" is encoded, while "?", "/", ":" and "=" are
    // kept.
    EXPECT_EQ(PercentEncodeQuery(S("*<>#%\"{}|\\^[]`+?/:=é😀")),
              QStringLiteral("%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60%2B?/:=%C3%A9%F0%9F%98%80"));

    const QImage qr = MakeCodeImage(QStringLiteral("qrcode"), S("a b&c=ü"));
    ASSERT_FALSE(qr.isNull());
    // The code holds the percent-encoded value, 14 bytes long, which is short enough for version
    // 1.
    EXPECT_EQ(Decode(qr, ZXing::BarcodeFormat::QRCode), "a%20b&c=%C3%BC");
    // Version 1 (21 modules) with a quiet zone of 4, 8 pixels a module.
    EXPECT_EQ(qr.width(), (21 + 8) * 8);

    const QString long1 = S("工程量清单：给排水工程 DN50 截止阀 4 个");
    const std::string z = Decode(MakeCodeImage(QStringLiteral("CPQRCODE"), long1), ZXing::BarcodeFormat::QRCode);
    ASSERT_GE(z.size(), 2u);
    // 78 9C is the usual start of a zlib stream: deflate with a 32 KB window, at the default
    // compression level.
    EXPECT_EQ(uint8_t(z[0]), 0x78);
    EXPECT_EQ(uint8_t(z[1]), 0x9C);
    QByteArray out(4096, '\0');
    // On entry n is the room in the buffer; uncompress sets it to the real length, which is then
    // used to cut off the unused zeros.
    uLongf n = uLongf(out.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                         uLong(z.size())),
              Z_OK);
    EXPECT_EQ(QString::fromUtf8(out.left(int(n))), long1);

    // Set A has no lower-case letters. Each one is replaced by a blank, so "ab-12" gives the same
    // bars as two blanks followed by "-12".
    EXPECT_EQ(Code128AValues(QStringLiteral("ab-12")), Code128AValues(QStringLiteral("  -12")));
    EXPECT_EQ(Decode(MakeCodeImage(QStringLiteral("bar"), QStringLiteral("ab-12")), ZXing::BarcodeFormat::Code128),
              "  -12");
    EXPECT_EQ(Decode(MakeCodeImage(QStringLiteral("bar"), QStringLiteral("AZ_09 [X]")), ZXing::BarcodeFormat::Code128),
              "AZ_09 [X]");

    // Beyond what version 40 holds: no picture.
    EXPECT_TRUE(MakeCodeImage(QStringLiteral("qrcode"), QString(3000, QLatin1Char('x'))).isNull());
    // An unknown kind of code is answered with a null image too, not with an exception.
    EXPECT_TRUE(MakeCodeImage(QStringLiteral("other"), QStringLiteral("x")).isNull());
}

TEST(GenGridPrint, PrintFunctionsByTypeAndByPath)
{
    Settings();
    const QString lib = WriteMacro(TestEnv::Root() + QStringLiteral("/genlib"), QStringLiteral("PRINT.MAS"),
                                   S("RETURN 0\r\nFUNCTION PrintDef12\r\n") + S(Lines) + S("RETURN 1\r\n"));
    {
        TGenGridPrintTbl t;
        ASSERT_TRUE(t.LoadPrintMacro(lib));
        // FunName stays unset, so the function is chosen by number: type 12 runs PrintDef12. The
        // library and the type have to be set before Initial(), which runs the function.
        t.PageTypeNum = 12;
        t.Initial();
        ASSERT_EQ(t.Context()->FPageData.Count(), 2);  // head and body
        const auto* body = static_cast<TPrnPage*>(t.Context()->FPageData.Items(1));
        EXPECT_EQ(body->PageType(), prtBody);
        EXPECT_EQ(body->GetValue(1, 2), S("乙"));
        // A function found in the library leaves the origin null; the next block is the opposite
        // case.
        EXPECT_FALSE(t.PrintMacro()->Origin());
    }
    // A path ending in Daily: loaded from its own folder, outside the library,
    // so its code runs with that file's origin.
    const QString other = WriteMacro(TestEnv::Root() + QStringLiteral("/elsewhere"), QStringLiteral("Daily.MAS"),
                                     S("RETURN 0\r\nFUNCTION Daily\r\n") + S(Lines) + S("RETURN 1\r\n"));
    {
        TGenGridPrintTbl t;
        ASSERT_TRUE(t.LoadPrintMacro(lib));
        // The path form is the folder, a separator and the function name, without the extension
        // .MAS.
        t.FunName = other + QStringLiteral("/Daily");
        t.Initial();
        ASSERT_EQ(t.Context()->FPageData.Count(), 2);
        ASSERT_TRUE(t.PrintMacro()->Origin());
        EXPECT_EQ(t.PrintMacro()->Origin()->DocumentName(), QStringLiteral("Daily"));
        // The expected folder goes through ResolveMacroPath because the origin keeps the resolved
        // form of the path, not the text given in FunName.
        EXPECT_EQ(t.PrintMacro()->Origin()->DocumentFolder(), ResolveMacroPath(other));
    }
    // The same name inside the library folder stays trusted; a missing one runs nothing.
    WriteMacro(lib, QStringLiteral("Weekly.MAS"), S("RETURN 0\r\nFUNCTION Weekly\r\n") + S(Lines) + S("RETURN 1\r\n"));
    {
        TGenGridPrintTbl t;
        ASSERT_TRUE(t.LoadPrintMacro(lib));
        // The separator is a backslash this time, and the path is still recognised as lying in the
        // library folder, so no origin is set.
        t.FunName = lib + QStringLiteral("\\Weekly");
        t.Initial();
        EXPECT_EQ(t.Context()->FPageData.Count(), 2);
        EXPECT_FALSE(t.PrintMacro()->Origin());
        EXPECT_FALSE(t.RunPrintFunction(QStringLiteral("NoSuchFunction")));
    }
    // Lower-case AddWatermark is handled, lower-case SETTYPENUM is not.
    TGenGridPrintTbl t;
    // This table has no library loaded; the built-in functions are called directly with their
    // arguments.
    TVarList wm{Variant(int32_t(10)), Variant(int32_t(20)), Variant(QStringLiteral("m.png"))};
    Variant r;
    EXPECT_TRUE(t.ExpGetFunc(QStringLiteral("addwatermark"), wm, r));
    EXPECT_EQ(t.WaterMarkFile(), QStringLiteral("m.png"));
    TVarList one{Variant(int32_t(5))};
    EXPECT_FALSE(t.ExpGetFunc(QStringLiteral("settypenum"), one, r));
    EXPECT_TRUE(t.ExpGetFunc(QStringLiteral("SETTYPENUM"), one, r));
    EXPECT_EQ(t.PageTypeNum, 5);
}

// Draws a hand-made page once and checks check box texts, pixel rounding, merged edges and the
// reuse of pages by a second scan.
TEST(GenGridPrint, PagesCellsAndEdges)
{
    Settings();
    TGenGridPrintTbl t;
    t.PageTypeNum = 12;
    HandMade(t, 3);
    TPrnPage* b = Body(t);
    // In a check cell the text before the comma is the state and the rest is the caption. "true"
    // gives a ticked box and "F" an empty one, and 是 without a comma is a ticked box with no
    // caption.
    b->SetValue(1, 1, QStringLiteral("true,Done"));
    b->GetCell(1, 1)->SetCellTypeSet(1, true);
    b->GetCell(1, 1)->SetCellTypeSet(2, true);
    b->SetValue(2, 1, QStringLiteral("F,Done"));
    b->GetCell(2, 1)->SetCellTypeSet(1, true);
    b->GetCell(2, 1)->SetCellTypeSet(2, true);
    b->SetValue(1, 2, S("是"));
    b->GetCell(1, 2)->SetCellTypeSet(1, true);
    b->GetCell(1, 2)->SetCellTypeSet(2, true);
    // With type 5 in place of 2 the text is not read as a state: it is drawn unchanged.
    b->SetValue(2, 2, S("单选"));
    b->GetCell(2, 2)->SetCellTypeSet(1, true);
    b->GetCell(2, 2)->SetCellTypeSet(5, true);
    // A block of rows 2-3 in column 1 whose bottom-right cell has a double bottom edge.
    b->MergerCells(2, 1, 3, 1, 1, 4, true);
    // The upper cell has no bottom edge, so a line under the block can only come from the lower
    // cell.
    b->GetCell(1, 2)->FStyle.BBottom = btNone;
    b->GetCell(1, 3)->FStyle.BBottom = btDouble;
    b->GetCell(1, 2)->FStyle.BLeft = btSingle;
    b->GetCell(2, 3)->FStyle.BTop = btDot;
    t.Context()->FNoEndPagedLine = true;

    TCellDevice d;
    // The height is passed before the width.
    t.SetCanvas(&d, d.GetPageHeight(), d.GetPageWidth());
    d.BeginDoc();
    // 300 dpi at 100 %: an eighth of an inch is 37.5 pixels, a logical unit 9.375.
    EXPECT_DOUBLE_EQ(t.TextWid, 37.5);
    // The scan makes the pages that PrintPage draws, so it has to come first.
    ASSERT_EQ(t.ScanTable(), 1);
    t.PrintPage(0, 1, 1);
    ASSERT_TRUE(d.Box(S("☑Done")));
    ASSERT_TRUE(d.Box(S("□Done")));
    ASSERT_TRUE(d.Box(S("单选")));
    const TRect checked = d.Box(S("☑"))->R;
    // Columns of 20 units: 187.5 rounded per column; rows of 10: 93.75 rounded per row.
    const int x0 = t.PageLeft(), y0 = t.PageTop();
    const TRect first = d.Box(S("☑Done"))->R;
    EXPECT_EQ(first.Left, x0);
    EXPECT_EQ(first.Right, x0 + 188);
    // A column is 20 × 9.375 = 187.5, rounded to 188, and a row is 10 × 9.375 = 93.75, rounded to
    // 94.
    EXPECT_EQ(first.Bottom, y0 + 94);
    // The merged block spans rows 2 and 3 and takes the double bottom of its last cell.
    EXPECT_EQ(checked.Top, y0 + 94);
    EXPECT_EQ(checked.Bottom, y0 + 94 + 188);
    // The block ends at 3 × 94 = 282. Rounding only the total of 281.25 would give 281, so this
    // line also shows that each row is rounded by itself.
    EXPECT_TRUE(d.HasLine(QPoint(x0, y0 + 282), QPoint(x0 + 188, y0 + 282)));
    // The left edge runs down both merged rows as one segment.
    EXPECT_TRUE(d.HasLine(QPoint(x0, y0 + 94), QPoint(x0, y0 + 282)));
    // Dotted edges are not drawn.
    EXPECT_FALSE(d.HasLine(QPoint(x0 + 188, y0 + 188), QPoint(x0 + 376, y0 + 188)));

    // A second scan keeps the pages made by the first, whatever the settings say now.
    Settings({QStringLiteral("BGMY=1")});
    // Emptied so that the last check sees only what is drawn from here on.
    d.Boxes.clear();
    EXPECT_EQ(t.ScanTable(), 1);
    EXPECT_EQ(t.Context()->FPages->Page(0)->RowCount(), 3);
    // Printed pages outside the range draw nothing.
    t.PrintPage(0, 2, 1);
    EXPECT_TRUE(d.Boxes.empty());
}

TEST(GenGridPrint, PictureCellsFromTheImageRoot)
{
    Settings();
    const QString root = TestEnv::Root() + QStringLiteral("/images");
    QDir().mkpath(root + QStringLiteral("/pics"));
    QImage wide(200, 50, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(root + QStringLiteral("/pics/a.png")));
    // An empty file is enough: it exists, so the error at the end comes from the type of the file
    // and not from a missing one.
    QFile(root + QStringLiteral("/pics/a.tif")).open(QIODevice::WriteOnly);

    TGenGridPrintTbl t;
    t.SetImageRoot(root);
    // The root is stored with a slash at its end, ready for a relative path to be appended.
    EXPECT_EQ(t.ImageRoot(), root + QLatin1Char('/'));
    t.PageTypeNum = 12;
    HandMade(t, 1);
    TPrnPage* b = Body(t);
    // With a height of 20 units the row is 187.5 pixels, rounded to 188, so the cells are square.
    b->SetRowHeights(1, 20);
    TDataBindDef bind;
    bind.SetSource(QStringLiteral("URI"));
    for (int c = 1; c <= 2; ++c) {
        b->GetCell(c, 1)->SetCellTypeSet(1, true);
        b->GetCell(c, 1)->SetCellTypeSet(12, true);
        // The binding is kept in the cell as XML text. Its source "URI", together with cell types
        // 1 and 12, makes the value a picture path.
        b->GetCell(c, 1)->FDataSource = bind.XMLText();
    }
    // Relative, so it is looked up under the image root; the backslash has to be turned into a
    // slash to reach pics/a.png.
    b->SetValue(1, 1, QStringLiteral("pics\\a.png"));
    b->GetCell(1, 1)->FStyle.Horz = halCenter;
    b->GetCell(1, 1)->FStyle.Vert = valCenter;
    b->SetValue(2, 1, QStringLiteral("\\no\\such.png"));  // used as it is: missing, nothing drawn
    TCellDevice d;
    t.SetCanvas(&d, d.GetPageHeight(), d.GetPageWidth());
    d.BeginDoc();
    t.ScanTable();
    t.PrintPage(0, 1, 1);
    // One picture for two cells: the missing file is skipped without an error.
    ASSERT_EQ(d.Pictures.size(), 1u);
    const TRect r = d.Pictures[0].first;
    const int x0 = t.PageLeft(), y0 = t.PageTop();
    // Cell 188 × 188: inner 185 × 185 wide, the picture 4:1 centred vertically.
    EXPECT_EQ(r.Left, x0 + 2);
    EXPECT_EQ(r.Right, x0 + 186);
    // The height is 185 / 4 = 46. The spare 139 pixels are halved to 69 and taken off at both
    // ends, from 71 to 117.
    EXPECT_EQ(r.Top, y0 + 2 + 69);
    EXPECT_EQ(r.Bottom, y0 + 186 - 69);

    // An unknown picture type ends the run with its message.
    t.Context()->FPages->Page(0)->SetValue(2, 1, QStringLiteral("pics/a.tif"));
    try {
        t.PrintPage(0, 1, 1);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("不支持的图片格式"));
    }
}

TEST(GenGridPrint, FitRectByAlignment)
{
    // The usable area keeps 2 pixels from the edges, so it runs from 2 to 101 across and from 2 to
    // 51 down. A 200 × 50 picture shrinks to 100 × 25; centred, half the spare 25 is 12, which
    // gives 14 to 39.
    const TRect cell{0, 0, 103, 53};  // inner 100 × 50
    const struct {
        int W, H;
        THorzAlign Horz;
        TVertAlign Vert;
        TRect Want;
    } cases[] = {
        {200, 50, halCenter, valCenter, {2, 14, 101, 39}},  // twice as wide: full width, centred
        {200, 50, halCenter, valTop, {2, 2, 101, 27}},
        {200, 50, halCenter, valBottom, {2, 26, 101, 51}},
        {50, 50, halLeft, valCenter, {2, 2, 51, 51}},
        {50, 50, halRight, valCenter, {52, 2, 101, 51}},
        {50, 50, halCenter, valCenter, {27, 2, 76, 51}},
    };
    for (const auto& c : cases) {
        const TRect r = TGenGridPrintTbl::FitRect(cell, c.W, c.H, c.Horz, c.Vert);
        // Both sides are turned into a QRect so that one comparison covers the four edges.
        EXPECT_EQ(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top),
                  QRect(c.Want.Left, c.Want.Top, c.Want.Right - c.Want.Left, c.Want.Bottom - c.Want.Top))
            << c.W << "x" << c.H << " " << int(c.Horz) << int(c.Vert);
    }
}

TEST(GenGridPrint, ChartDefinitionsRoundTrip)
{
    TChartInfo c;
    c.SetChartType(QStringLiteral("bar"));
    c.SetTitle(S("产值"));
    c.SetDataGroupType(2);
    c.SetShowlegend(true);
    c.SetSvrURL(QStringLiteral("http://127.0.0.1/chart"));
    c.LineBarInfo()->SetYname2(QStringLiteral("y2"));
    c.LineBarInfo()->SetGroupType2(3);
    const QString xml = c.XMLText();
    // Values left at false or 0 are not written at all; after reading, ShowLb and Rotate are back
    // at those defaults.
    EXPECT_FALSE(xml.contains(QStringLiteral("ShowLb")));
    EXPECT_FALSE(xml.contains(QStringLiteral("<Rotate")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Showlegend>TRUE</Showlegend>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<LineBarInfo")));
    TChartInfo x;
    x.SetXMLText(xml);
    EXPECT_EQ(x.Title(), S("产值"));
    EXPECT_EQ(x.DataGroupType(), 2);
    EXPECT_FALSE(x.ShowLb());
    EXPECT_EQ(x.Rotate(), 0);
    EXPECT_EQ(x.SvrURL(), QStringLiteral("http://127.0.0.1/chart"));
    EXPECT_EQ(x.LineBarInfo()->GroupType2(), 3);

    TMemoryStream s;
    c.SaveToStream(s);
    // Writing leaves the position at the end, so the stream has to be rewound before it is read.
    s.SetPosition(0);
    TChartInfo y;
    y.LoadFromStream(s);
    EXPECT_EQ(y.XMLText(), xml);
    // The reader stops exactly where the writer did, which matters when more data follows in the
    // same stream.
    EXPECT_EQ(s.Position(), s.Size());

    // Without "LineBarInfo" the second series is cleared.
    QString bare = xml;
    // The dot has to match line breaks, as the element may span several lines. The second
    // alternative covers the short form of an empty element.
    bare.remove(QRegularExpression(QStringLiteral("<LineBarInfo.*</LineBarInfo>|<LineBarInfo/>"),
                                   QRegularExpression::DotMatchesEverythingOption));
    // x still holds "y2" and 3 from the first reading, so the empty values below show a real reset
    // and not the state of a new object.
    x.SetXMLText(bare);
    EXPECT_EQ(x.LineBarInfo()->Yname2(), QString());
    EXPECT_EQ(x.LineBarInfo()->GroupType2(), 0);

    // Another class's packet copies only the packet part.
    TLineBarChart other;
    other.SetDataStatus(7);
    y.AssignFrom(&other);
    EXPECT_EQ(y.DataStatus(), 7);
    // The title comes from the stream read earlier and survives the assignment.
    EXPECT_EQ(y.Title(), S("产值"));
}

TEST(PrintServices, TheThreeCallsAndTheFileLists)
{
    RegisterPrintServices();
    Settings();
    const QString lib = WriteMacro(TestEnv::Root() + QStringLiteral("/svclib"), QStringLiteral("PRINT.MAS"),
                                   S("RETURN 0\r\nFUNCTION PrintDef12\r\n") + S(Lines) + S("RETURN 1\r\n"));
    const QString system = SysDir().System();
    // The system folder is switched only while the two tables are created. It is put back before
    // the first assertion, so a failing ASSERT cannot leave the changed folder to later tests.
    SysDir().SetSystem(lib);
    std::unique_ptr<TPrintTableBase> table(printcalls::CreatePrintTable(QStringLiteral("PrintDef12"), nullptr));
    std::unique_ptr<TPrintTableBase> none(printcalls::CreatePrintTable(QStringLiteral("NoSuch"), nullptr));
    SysDir().SetSystem(system);
    auto* g = dynamic_cast<TGenGridPrintTbl*>(table.get());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->FunName, QStringLiteral("PrintDef12"));
    // Head and body are already there: creating the table also ran its print function.
    EXPECT_EQ(g->Context()->FPageData.Count(), 2);
    EXPECT_FALSE(none);

    // Only ".PTB" files, and only through the grid print table's reader.
    EXPECT_EQ(printcalls::LoadPrintTable(QStringLiteral("x.ini"), nullptr), nullptr);
    // The extension is right, but no loader has been set in this test yet, so the result is still
    // null.
    EXPECT_EQ(printcalls::LoadPrintTable(QStringLiteral("x.PTB"), nullptr), nullptr);
    QString asked;
    // The loader captures a local variable by reference and must therefore be taken out again
    // before the test ends, which the empty SetPtbLoader call does.
    SetPtbLoader([&asked](const QString& f, TDoc*) -> TObject* {
        asked = f;
        return new TGenGridPrintTbl;
    });
    std::unique_ptr<TObject> loaded(printcalls::LoadPrintTable(QStringLiteral("a.ptb"), nullptr));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(asked, QStringLiteral("a.ptb"));
    SetPtbLoader({});

    const std::shared_ptr<IPrintManager> m = GetPrintManagerIntf();
    ASSERT_TRUE(m);
    const QString sys = TestEnv::Root() + QStringLiteral("/sysprint");
    QDir().mkpath(sys);
    m->SetSysDir(sys, 0);
    // Owner 1 is the system folder and owner 2 the user's own; both are returned with a slash at
    // the end.
    EXPECT_EQ(m->GetRootDir(1), sys + QLatin1Char('/'));
    const QString user = m->GetRootDir(2);
    EXPECT_TRUE(user.endsWith(QStringLiteral("/print/")));
    QDir().mkpath(user);
    // The extensions differ in case on purpose, and c.txt must be left out of the list.
    for (const QString& f : {sys + QStringLiteral("/a.ini"), sys + QStringLiteral("/B.INI"), sys + QStringLiteral("/c.txt"),
                             user + QStringLiteral("/u.Ini")})
        QFile(f).open(QIODevice::WriteOnly);
    const struct {
        int Owner;
        // a.ini comes before B.INI, so the order ignores case; by character code the capital B
        // would be first.
        QStringList Files;
    } owners[] = {{1, {QStringLiteral("a.ini"), QStringLiteral("B.INI")}}, {2, {QStringLiteral("u.Ini")}}};
    for (const auto& o : owners) {
        TObjList list;
        // The result 0 is the status of the call; the files themselves arrive in the list.
        EXPECT_EQ(m->GetFileList(QStringLiteral(".INI"), o.Owner, list), 0);
        QStringList names;
        for (int i = 0; i < list.Count(); ++i) {
            const auto* item = static_cast<TPrintFileItem*>(list.Items(i));
            names << item->FileName;
            EXPECT_EQ(item->Folder, m->GetRootDir(o.Owner));
        }
        EXPECT_EQ(names, o.Files) << o.Owner;
    }
}
