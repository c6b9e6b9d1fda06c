// The print table base on a logging device over QImage sheets: page texts,
// the print loop and how it ends, sheets of a merged page, head and foot
// lines, watermarks, fonts and paper from the page settings, and the stream.
#include "MemoryLog.h"
#include "Prompt.h"
#include "RecordingCanvas.h"
#include "StreamUtils.h"
#include "TestPictures.h"
#include "TestPrintTable.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstring>

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// A device that also logs the texts and pictures it is given.
class TTextLogDevice : public TLogDevice {
public:
    using TLogDevice::TLogDevice;
    // Logs before forwarding, as "X,Y:Text", for example "186,80:左1/1". The coordinates hold no
    // colon, so a reader can split an entry at its first one even when the text contains more.
    int TextOut(int X, int Y, const QString& Text) override
    {
        Texts << QStringLiteral("%1,%2:%3").arg(X).arg(Y).arg(Text);
        return TLogDevice::TextOut(X, Y, Text);
    }
    void StretchDraw(const TRect& r, const TGraphic* g) override
    {
        Pictures.push_back(r);
        TLogDevice::StretchDraw(r, g);
    }
    QStringList Texts;
    std::vector<TRect> Pictures;
};

// 1.5 cm margins on A4 unless the lines given say otherwise.
QStringList Section(const QStringList& extra, int type = 0)
{
    // The header line comes first, so the extra lines fall under the section of that type until
    // one of them opens another section in brackets.
    return QStringList{QStringLiteral("[PRINTER%1]").arg(type)} + extra;
}

// The prompt is installed as the service and also handed back, so a test can read which messages a
// run put to the user.
std::shared_ptr<TScriptedPrompt> ScriptPrompt()
{
    auto p = std::make_shared<TScriptedPrompt>();
    SetPromptService(p);
    return p;
}

// Splits at half grey, so the slightly tinted edge of an antialiased line still counts as white
// while its core counts as dark.
bool Dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// The file closes when f leaves scope, so the bytes are on disk before the caller uses the path.
// The same name written again replaces the earlier content.
QString WriteFile(const QString& name, const QByteArray& bytes)
{
    const QString path = TestEnv::Root() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Width of text in the head and foot face at 300 dpi, character height h.
int SongWidth(IPrintDevice& d, const QString& text, int h)
{
    // The bitmap's size is irrelevant, since it gives the canvas something to measure on and
    // nothing is drawn. Measuring at run time keeps the expected positions independent of the
    // fonts installed on the machine.
    QImage scratch(8, 8, QImage::Format_RGB32);
    TCanvas probe(&scratch);
    probe.Font().SetPixelsPerInch(300);
    probe.Font().SetName(d.TransFontName(S("宋体")));
    // A negative height asks for the character height without internal leading, the same
    // convention as the negative font sizes checked further down.
    probe.Font().SetHeight(-h);
    const int w = probe.TextWidth(text);
    probe.Release();
    return w;
}

}  // namespace

// ---------------------------------------------------------------- page texts

TEST(PrintTablePageTexts, MacrosTranslationsAndExpressions)
{
    // Each row sets the page, the counted pages, the number base and a preset total. A total of 0
    // or -1 leaves the count of 12 in force, while 20 replaces it. With base 4, page 1 gives
    // "%页码%" as 4 + 1 = 5, but "%原页码%" ignores the base. The first row also fixes that a macro is
    // replaced at its first occurrence and left alone at the second.
    struct Case {
        const char* text;
        int page, count, base, total;
        QStringList trans;
        const char* want;
    } cases[] = {
        {"第%页%页 %页%", 3, 12, 0, 0, {}, "第3/12页 %页%"},
        {"%页%", 3, 12, 0, -1, {}, "3/12"},
        {"%页%", 3, 12, 0, 20, {}, "3/20"},
        {"%页码%", 1, 12, 4, 0, {}, "5"},
        {"%总页数%-%原页码%-%原总页数%", 3, 12, 4, 20, {}, "20-3-12"},
        // Translation entries come before the page macros.
        {"%页% %单位%", 3, 12, 0, 0, {S("页=甲"), S("单位=米")}, "甲 米"},
        {"%未知% %页", 3, 12, 0, 0, {S("=空名"), S("无等号")}, "%未知% %页"},
        {"=1+2", 3, 12, 0, 0, {}, "3"},
        {"", 3, 12, 0, 0, {}, ""},
    };
    for (const Case& c : cases) {
        TTestTable t;
        t.PageNum = c.page;
        t.PageCount = c.count;
        t.PageNumBase = c.base;
        t.SetDefaultTotalPage(c.total);
        for (const QString& line : c.trans) {
            // Splits at the first equals sign. A line without one is skipped here and never
            // reaches the table, while "=空名" does reach it with an empty name and must leave the
            // text as it was.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq >= 0)
                t.UpdateTransTable(line.left(eq), line.mid(eq + 1));
        }
        EXPECT_EQ(t.TransPageText(S(c.text)), S(c.want)) << c.text;
    }
    TTestTable t;
    EXPECT_EQ(t.TransPageText(S("%年%")), QString::number(QDate::currentDate().year()));
    // A second entry under the same name replaces the value in place, so the table keeps one line
    // and not two.
    t.UpdateTransTable(S("甲"), S("1"));
    t.UpdateTransTable(S("甲"), S("2"));
    EXPECT_EQ(t.TransTable(), QStringList{S("甲=2")});
}

// ---------------------------------------------------------------- the loop

class PrintTableRun : public ::testing::Test {
protected:
    // The page settings and the default log server outlive a single test, so both are set anew
    // here, giving each test plain margins and an empty log.
    void SetUp() override
    {
        WritePageSettings(Section({}));
        SetDefaultLogServer(log);
    }
    // Takes the fixture's log out of the global slot, so that later tests do not write into it.
    void TearDown() override { SetDefaultLogServer(nullptr); }
    std::shared_ptr<TMemoryLog> log = std::make_shared<TMemoryLog>();
    // An A4 sheet at 150 dpi: 210 mm / 25.4 × 150 is 1240 pixels and 297 mm gives 1754.
    TLogDevice device{1240, 1754, 150};
    TTestTable table;
    // Narrowed to int so the result compares with plain literals without a signedness warning.
    int Count(const QString& call) const { return int(device.Calls.count(call)); }
};

TEST_F(PrintTableRun, PagesRangesAndSheets)
{
    // The drawn entries read "page.sheet". Zero sheets leaves the SheetsOf hook unset, so the
    // table's own merge grid decides; -1 installs a hook that answers 0, which the run must treat
    // as one sheet.
    struct Case {
        const char* name;
        int pages;
        TPrintRange range;
        int from, to;
        int sheets;  // 0: merge grid
        QStringList drawn;
    } cases[] = {
        {"all", 3, prAllPages, 0, 0, 0, {"1.1", "2.1", "3.1"}},
        {"range", 4, prPageNums, 2, 3, 0, {"2.1", "3.1"}},
        {"from after to", 4, prPageNums, 3, 2, 0, {}},
        {"no pages", 0, prAllPages, 0, 0, 0, {}},
        {"no sheets is one", 2, prAllPages, 0, 0, -1, {"1.1", "2.1"}},
        {"two sheets", 2, prAllPages, 0, 0, 2, {"1.1", "1.2", "2.1", "2.2"}},
    };
    for (const Case& c : cases) {
        TTestTable t;
        TLogDevice d(1240, 1754, 150);
        t.Pages = c.pages;
        // The value is captured by copy under its own name, so the hook does not depend on the
        // loop's case object.
        if (c.sheets != 0)
            t.SheetsOf = [n = c.sheets](int) { return n == -1 ? 0 : n; };
        // A range that selects nothing, such as from 3 to 2, is still a finished run and not a
        // failure.
        EXPECT_EQ(t.PrintToDevice(&d, c.range, c.from, c.to, true), prrDone) << c.name;
        EXPECT_EQ(t.Drawn, c.drawn) << c.name;
        // BeginDoc and EndDoc reach the device even when nothing is drawn.
        EXPECT_EQ(d.Calls.count(QStringLiteral("BeginDoc")), 1) << c.name;
        EXPECT_EQ(d.Calls.count(QStringLiteral("EndDoc")), 1) << c.name;
        // A new page is asked for between sheets, not before the first: four sheets give three
        // calls. The max keeps the two empty cases at 0 and not -1.
        EXPECT_EQ(d.Calls.count(QStringLiteral("NewPage")), std::max<qsizetype>(0, c.drawn.size() - 1)) << c.name;
        EXPECT_EQ(d.Calls.count(QStringLiteral("Abort")), 0) << c.name;
    }
}

TEST_F(PrintTableRun, ClosingTheProgressWindowStopsWithoutEndingTheDocument)
{
    // Five pages leave three undrawn after the stop, so an ignored click would show up in the list
    // of drawn sheets.
    table.Pages = 5;
    int endEvents = 0;
    table.SetOnEndDoc([&](TPrintTableBase*, IPrintDevice*, bool&) { ++endEvents; });
    // The hook runs after a sheet is drawn, so page 2 is already on the list when the button is
    // clicked. The ASSERT leaves just the lambda, not the test, and protects the dereferences
    // below it.
    table.AfterSheet = [&](int page, int) {
        ASSERT_NE(table.RunDialog(), nullptr);
        EXPECT_TRUE(table.RunDialog()->isVisible());
        if (page == 2)
            table.RunDialog()->StopButton()->click();
    };
    EXPECT_EQ(table.PrintToDevice(&device, prAllPages, 0, 0, false), prrCancelled);
    EXPECT_EQ(table.Drawn, (QStringList{"1.1", "2.1"}));
    EXPECT_EQ(Count(QStringLiteral("Abort")), 1);
    // A cancelled document is aborted and must not be ended as well, yet the end event still fires
    // once so that its listener can tidy up.
    EXPECT_EQ(Count(QStringLiteral("EndDoc")), 0) << device.Calls.join(' ').toStdString();
    EXPECT_EQ(endEvents, 1);
}

TEST_F(PrintTableRun, BeginAndEndEventsCanTakeOverTheDocument)
{
    // Setting done tells the run that the handler has dealt with the document itself, so the
    // device's own call is skipped. The pages in between are drawn as usual, which the last check
    // proves.
    table.SetOnBeginDoc([](TPrintTableBase*, IPrintDevice*, bool& done) { done = true; });
    table.SetOnEndDoc([](TPrintTableBase*, IPrintDevice*, bool& done) { done = true; });
    EXPECT_EQ(table.PrintToDevice(&device, prAllPages, 0, 0, true), prrDone);
    EXPECT_EQ(Count(QStringLiteral("BeginDoc")), 0);
    EXPECT_EQ(Count(QStringLiteral("EndDoc")), 0);
    EXPECT_EQ(table.Drawn.size(), 3);
}

TEST_F(PrintTableRun, AFailureIsShownAnsweredAndPutsThePrinterBack)
{
    // Two ways to fail with the same message: the first has readable PNG bytes under an extension
    // that is not accepted, the second has an accepted extension over bytes that do not decode.
    struct Case {
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"mark.TIF", Encoded("PNG", 4, 4)},
        {"broken.png", QByteArray("not a picture")},
    };
    for (const Case& c : cases) {
        // A new prompt for each case keeps the count of one call below from including the previous
        // case's message.
        auto prompt = ScriptPrompt();
        TTestTable t;
        TLogDevice d(1240, 1754, 150);
        t.SetWaterMark(10, 10, WriteFile(QString::fromUtf8(c.file), c.bytes));
        // The run picks another printer before it fails.
        t.SetOnBeginDoc([](TPrintTableBase*, IPrintDevice* prn, bool&) { prn->SetPrinterIndex(7); });
        EXPECT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, false), prrFailed) << c.file;
        EXPECT_EQ(d.GetPrinterIndex(), 2) << c.file;
        ASSERT_EQ(prompt->Calls().size(), 1u) << c.file;
        EXPECT_EQ(prompt->Calls()[0].Text, S("打印错：不支持的图片格式")) << c.file;
        // The watermark fails before the first sheet is recorded, so no page counts as drawn.
        EXPECT_TRUE(t.Drawn.isEmpty()) << c.file;
        EXPECT_EQ(log->Lines().filter(S("TPrintTableBase.PrintToDevice|")).filter(S("不支持的图片格式")).size(), 1)
            << log->Lines().join('\n').toStdString();
        // The next case expects exactly one matching log line, so it needs a log without this
        // one's.
        log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(log);
    }
    SetPromptService(std::make_shared<TScriptedPrompt>());
}

TEST_F(PrintTableRun, SetupPageTakesTheAdjustmentsFromTheSectionOrExcel)
{
    // The second number of SetupPage follows BOTTOMADJ and the fourth RIGHTADJ. In the last row
    // the section's bottom of 1 cm beats Excel's 0.5 cm, giving 59, while the right margin, absent
    // from the section, comes from Excel as 30. The fallback therefore works key by key.
    struct Case {
        QStringList lines;
        const char* want;
    } cases[] = {
        // 1.5 cm margins are 89 pixels at 150 dpi; 0.5 cm is 30, 1 cm 59.
        {{}, "SetupPage(P,89,89,89,89,100)"},
        {{"[EXCEL]", "BOTTOMADJ=0.5", "RIGHTADJ=1"}, "SetupPage(P,89,30,89,59,100)"},
        {{"[PRINTER0]", "ORI=L", "BOTTOMADJ=1", "[EXCEL]", "BOTTOMADJ=0.5", "RIGHTADJ=0.5"},
         "SetupPage(L,89,59,89,30,100)"},
    };
    for (const Case& c : cases) {
        WritePageSettings(c.lines);
        TTestTable t;
        TLogDevice d(1240, 1754, 150);
        t.Pages = 1;
        EXPECT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone);
        EXPECT_TRUE(d.Calls.contains(S(c.want))) << c.want << " / " << d.Calls.join(' ').toStdString();
    }
}

// ---------------------------------------------------------------- sheets

TEST(PrintTableSheets, VirtualPaperSpreadsThePageOverAGridWithCrosses)
{
    // 30 × 70 cm of virtual paper on A4 at 150 dpi with 1 cm overlap: two
    // columns, three rows.
    WritePageSettings(Section({"MergePage=1", "MergeUserDef=1", "VPaperWidth=30", "VPaperHeight=70", "MergeWidth=1"}));
    TTestTable t;
    TLogDevice d(1240, 1754, 150);
    t.Pages = 1;
    ASSERT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone);
    // The first column carries 1240 - 89 - 59 = 1092 pixels and the first row 1754 - 89 - 59 =
    // 1606. A page of 1772 × 4134 pixels therefore needs a second column and a third row.
    EXPECT_EQ(t.ColCnt(), 2);
    EXPECT_EQ(t.RowCnt(), 3);
    EXPECT_EQ(t.MergeSpace(), 59);
    EXPECT_EQ(t.PosLineLen(), 5);
    // Virtual paper narrower than the grid gives the page its size.
    EXPECT_EQ(t.PageWidth(), 1772);
    EXPECT_EQ(t.PageHeight(), 4134);
    // Two columns by three rows for the single page; this is an ASSERT because the loop below
    // indexes sheets up to 6.
    ASSERT_EQ(d.Sheets.size(), 6u);

    // Crosses by sheet: top-left, bottom-left, top-right, bottom-right.
    const int a = 59, r = 1240 - 59, b = 1754 - 59;
    // Sheets count along the rows, so 1 is the grid's top left and 6 its bottom right. The corner
    // lying on the outside of the whole page has no cross, as there is no neighbour to align it
    // with.
    struct Case {
        int sheet;
        bool tl, bl, tr, br;
    } cases[] = {
        {1, false, true, true, true},
        {4, true, true, true, true},  // row 1, column 1: not the last row
        {6, true, true, true, false},
    };
    for (const Case& c : cases) {
        const QImage& img = d.Sheets[size_t(c.sheet - 1)];
        const std::pair<int, int> at[] = {{a, a}, {a, b}, {r, a}, {r, b}};
        const bool want[] = {c.tl, c.bl, c.tr, c.br};
        for (int k = 0; k < 4; ++k) {
            const auto [x, y] = at[k];
            // Probes the centre of a cross, then 4 pixels along its left and its lower arm, which
            // lie within the arm length of 5. The point 3 pixels off diagonally must stay white,
            // so a filled block would not pass as a cross.
            EXPECT_EQ(Dark(img, x, y), want[k]) << "sheet " << c.sheet << " corner " << k;
            EXPECT_EQ(Dark(img, x - 4, y), want[k]) << "sheet " << c.sheet << " corner " << k;
            EXPECT_EQ(Dark(img, x, y + 4), want[k]) << "sheet " << c.sheet << " corner " << k;
            EXPECT_FALSE(Dark(img, x + 3, y + 3)) << "sheet " << c.sheet << " corner " << k;
        }
    }
    // Sub-page 4 lies in row 1, column 1 (drawing its crosses again on the last sheet).
    t.SetSubPage(1, 4);
    // With two columns, sub-page 4 has zero-based position 3: 3 / 2 gives row 1 and 3 % 2 gives
    // column 1.
    EXPECT_EQ(t.CurRow(), 1);
    EXPECT_EQ(t.CurCol(), 1);
    EXPECT_EQ(t.XOftPaper, 1240 - 89 - 59);
    EXPECT_EQ(t.YOftPaper, 1754 - 89 - 59);
    // The page origin moves off the sheet to the left, to 59 - 1092 = -1033, so that the part of
    // the page beginning at 1092 lands on the cutting line at 59.
    EXPECT_EQ(t.PageLeft(), 59 - 1092);
    EXPECT_EQ(t.PageTop(), 59 - 1606);
}

TEST(PrintTableSheets, GridWithoutOverlapAndTheSetters)
{
    WritePageSettings(Section({"MergePage=1", "RowCnt=2", "ColCnt=3"}));
    TTestTable t;
    TLogDevice d(1240, 1754, 150);
    t.Pages = 2;
    ASSERT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone);
    // Two pages on a grid of 2 × 3 give 12 sheets.
    EXPECT_EQ(t.Drawn.size(), 12);
    EXPECT_EQ(t.MergeSpace(), 0);
    // Without overlap each sheet carries its width less both margins, 1240 - 2 × 89 = 1062, and
    // the page is three of these, 3186 pixels wide.
    EXPECT_EQ(t.PaperWidth(), 1240 - 178);
    EXPECT_EQ(t.PageWidth(), (1240 - 178) * 3);
    // Sub-page 6 is row 1, column 2, so it starts two usable widths across and one usable height
    // down.
    t.SetSubPage(1, 6);
    EXPECT_EQ(t.XOftPaper, 2 * (1240 - 178));
    EXPECT_EQ(t.YOftPaper, 1754 - 178);

    // Turning merging off makes the grid count as one sheet per page at once, and the page origin
    // returns to the plain left margin, although the stored counts are still 2 and 3.
    t.SetEnMergePaper(false);
    EXPECT_EQ(t.GetPages(1), 1);
    EXPECT_EQ(t.PageLeft(), 89);
    // Values outside 1 to 9 become 1. They are not pulled to the nearest limit, as 10 shows, nor
    // is the old value kept, since the counts were 2 and 3 before the loop.
    for (int v : {0, 10, -3}) {
        t.SetRowCnt(v);
        t.SetColCnt(v);
        EXPECT_EQ(t.RowCnt(), 1) << v;
        EXPECT_EQ(t.ColCnt(), 1) << v;
    }
    t.SetColCnt(9);
    EXPECT_EQ(t.ColCnt(), 9);
}

// ---------------------------------------------------------------- head and foot

TEST(PrintTableHeadFoot, SeparatorsAndTextPlaces)
{
    // At 300 dpi: 1 cm is 118 pixels, 0.2 mm 2, 0.4 mm 5; the 0.2 mm pen is 3
    // pixels wide, the 0.4 mm one 5. Texts keep 4 pixels (0.5 pt beyond
    // half a table rule) clear of every rule: the head's above its first
    // line, the foot's below its last, a head standing on the table's top
    // edge (its position at the 1.5 cm margin) above that.
    struct Case {
        // One type is written to both the head and the foot setting, so a single row describes
        // both ends of the page.
        int type;
        // Measured from the top edge: 100 is 1 cm, or 118 pixels, and 150 is 177. Without rules a
        // 38 pixel text stands on the position, 118 - 38 = 80. In the last row 177 - 38 = 139
        // drops to 132: 4 pixels of clearance and 3 for the "/" below the em box.
        int headPos;             // 0.1 mm
        std::vector<int> lines;  // rows of the foot separator lines
        int gap;                 // a white row between them, or 0
        int headTextY;
        int footTextY;
    } cases[] = {
        {0, 100, {}, 0, 80, 3390},
        // The head's "/" reaches 3 pixels below its em box: its ink keeps the room.
        {1, 100, {3392}, 0, 73, 3398},
        {2, 100, {3392}, 0, 72, 3399},
        {3, 100, {3392, 3401}, 3396, 73, 3407},
        {0, 150, {}, 0, 132, 3390},
    };
    for (const Case& c : cases) {
        WritePageSettings(Section({QStringLiteral("PHeadLineType=%1").arg(c.type),
                                   QStringLiteral("PFootLineType=%1").arg(c.type),
                                   QStringLiteral("PHeadPos=%1").arg(c.headPos), S("PHeadLeft=左%页%"),
                                   S("PHeadRight=右"), S("PFootLeft=脚")}));
        TTestTable t;
        TTextLogDevice d(2480, 3508, 300);
        t.Pages = 1;
        ASSERT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone);
        const QImage& img = d.Sheets.at(0);
        // Head and foot have no middle text in this test, so the centre column can show their
        // rules without glyphs getting in the way.
        const int mid = 1240;
        for (int row : c.lines) {
            EXPECT_TRUE(Dark(img, mid, row)) << c.type << " foot " << row;
            // The head's lines lie as far below its position as the foot's below its own.
            EXPECT_TRUE(Dark(img, mid, 118 + row - 3390)) << c.type << " head " << row;
        }
        if (c.gap) {
            EXPECT_FALSE(Dark(img, mid, c.gap)) << c.type;
        }
        // Type 0 must draw no rule around the head's position at row 118. The last row of cases is
        // left out because its head stands at 177.
        if (c.lines.empty() && c.headPos == 100) {
            for (int y = 110; y < 135; ++y)
                EXPECT_FALSE(Dark(img, mid, y)) << y;
        }
        // 9 pt at 300 dpi is 38 pixels; texts start a quarter of that in.
        const int fh = 38;
        // 1.5 cm at 300 dpi. The quarter indent is an integer division, 38 / 4 = 9, so left texts
        // begin at 186.
        const int left = 177;
        EXPECT_TRUE(d.Texts.contains(QStringLiteral("%1,%2:").arg(left + fh / 4).arg(c.headTextY) + S("左1/1")))
            << c.type << ' ' << d.Texts.join(' ').toStdString();
        EXPECT_TRUE(d.Texts.contains(QStringLiteral("%1,%2:").arg(left + fh / 4).arg(c.footTextY) + S("脚")))
            << c.type << ' ' << d.Texts.join(' ').toStdString();
        // The right text is placed from its end, so its own measured width is needed to work out
        // where it starts: 9 pixels plus that width before the page's right edge.
        const int w = SongWidth(d, S("右"), fh);
        EXPECT_TRUE(d.Texts.contains(QStringLiteral("%1,%2:").arg(left + t.PageWidth() - w - fh / 4).arg(c.headTextY) +
                                     S("右")))
            << d.Texts.join(' ').toStdString();
    }
}

TEST(PrintTableHeadFoot, PicturesAndTextsCentredAsAWhole)
{
    // The size is chosen so that doubling gives 60 × 30, two numbers that cannot be mistaken for
    // each other if width and height are swapped.
    const QString pic = WriteFile(QStringLiteral("logo.png"), Encoded("PNG", 30, 15));
    WritePageSettings(Section({S("PFootMid=[IMG=") + pic + S("]页脚"), S("PHeadMid=[IMG=") + pic + S("][眉]"),
                               S("PHeadLeft=[IMG=/no/such.png]甲[未闭")}));
    TTestTable t;
    TTextLogDevice d(2480, 3508, 300);
    t.Pages = 1;
    ASSERT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone);
    // The picture is 30 × 15 pixels drawn at 300 / 150 times its size.
    ASSERT_EQ(d.Pictures.size(), 2u);
    const int left = 177, fh = 38;
    const QStringList texts = d.Texts;
    // Returns the place of the first entry whose text matches in full, or -1,-1 when there is
    // none, so a text that was not drawn fails the comparison below.
    auto textAt = [&](const QString& text) -> std::pair<int, int> {
        for (const QString& s : texts) {
            const qsizetype colon = s.indexOf(QLatin1Char(':'));
            if (s.mid(colon + 1) == text)
                return {s.left(colon).section(',', 0, 0).toInt(), s.left(colon).section(',', 1, 1).toInt()};
        }
        return {-1, -1};
    };
    // Head: the picture's bottom on the position, the text after it.
    const TRect head = d.Pictures[0];
    EXPECT_EQ(head.Right - head.Left, 60);
    EXPECT_EQ(head.Bottom, 118);
    EXPECT_EQ(head.Top, 118 - 30);
    EXPECT_EQ(textAt(S("眉")).first, head.Right);
    // Foot: the picture's top below the position; picture and text centred together.
    const TRect foot = d.Pictures[1];
    EXPECT_EQ(foot.Top, 3390);
    const auto [tx, ty] = textAt(S("页脚"));
    EXPECT_EQ(tx, foot.Right);
    EXPECT_EQ(ty, 3390);
    const int textW = SongWidth(d, S("页脚"), fh);
    // Picture and text are one group of 60 + textW pixels. On a page 2126 pixels wide, a text of
    // 76 would put the group (2126 - 136) / 2 = 995 pixels in from the left margin.
    EXPECT_EQ(foot.Left, left + (t.PageWidth() - (60 + textW)) / 2);
    // A missing picture takes no room; an unclosed "[" stays in the text run.
    EXPECT_EQ(textAt(S("甲[未闭")).first, left + fh / 4);
}

TEST(PrintTableHeadFoot, OverridesApplyToEverySheetAndTemplatesStay)
{
    WritePageSettings(Section({S("PHeadMid=原%页%"), S("PFootRight=%页码%")}));
    TTestTable t;
    TTextLogDevice d(1240, 1754, 150);
    t.Pages = 2;
    // Set before the run, this replaces the middle text that the settings file gives, and it must
    // survive the run's own loading of those settings.
    t.SetHeaderDef2(S("覆盖%页%"));
    ASSERT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone);
    const QString all = d.Texts.join(' ');
    EXPECT_TRUE(all.contains(S(":覆盖1/2"))) << all.toStdString();
    EXPECT_TRUE(all.contains(S(":覆盖2/2"))) << all.toStdString();
    EXPECT_FALSE(all.contains(S("原"))) << all.toStdString();
    // The added space lets the match work when the number is the last text logged, and the space
    // in the pattern keeps "2/2" from matching.
    EXPECT_TRUE((all + ' ').contains(S(":2 "))) << all.toStdString();
    // The head still holds the macro and not "覆盖2/2". Had the run stored the expanded text, page 2
    // would have repeated the number of page 1.
    EXPECT_EQ(t.PageHead()->Mid(), S("覆盖%页%"));
    EXPECT_EQ(t.PageFoot()->Right(), S("%页码%"));
}

// ---------------------------------------------------------------- watermark

TEST(PrintTableWatermark, EveryPictureKindPlacedAndSized)
{
    // The length is passed explicitly because the data contains zero bytes, at which a constructor
    // without a length would stop.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
                         "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                         43);
    // The mixed case in the names checks that extensions are recognised whatever their case.
    struct Case {
        const char* file;
        QByteArray bytes;
    } cases[] = {
        {"m.bmp", Encoded("BMP", 40, 20)}, {"m.JPG", Encoded("JPG", 40, 20)}, {"m.jpeg", Encoded("JPG", 40, 20)},
        {"m.Png", Encoded("PNG", 40, 20)}, {"m.gif", gif},                    {"m.emf", Metafile()},
    };
    for (const Case& c : cases) {
        WritePageSettings(Section({}));
        // Loading the same bytes separately gives each picture's own size, so the expected
        // rectangle needs no fixed numbers for the metafile and the GIF.
        TGraphic g;
        ASSERT_TRUE(g.LoadFromBytes(c.bytes)) << c.file;
        TTestTable t;
        TTextLogDevice d(2480, 3508, 300);
        t.Pages = 1;
        // 2 cm right and 3 cm down from the page origin.
        t.SetWaterMark(200, 300, WriteFile(QString::fromUtf8(c.file), c.bytes));
        ASSERT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone) << c.file;
        ASSERT_EQ(d.Pictures.size(), 1u) << c.file;
        const TRect r = d.Pictures[0];
        // Offsets are in 0.1 mm and count from the margins, not the sheet's edge: 200 is 2 cm or
        // 236 pixels, so the left edge is 177 + 236 = 413.
        EXPECT_EQ(r.Left, 177 + 236) << c.file;
        EXPECT_EQ(r.Top, 177 + 354) << c.file;
        // Pictures count as 150 dpi, so at 300 dpi a 40 × 20 picture covers 80 × 40 pixels.
        EXPECT_EQ(r.Right - r.Left, g.Width() * 2) << c.file;
        EXPECT_EQ(r.Bottom - r.Top, g.Height() * 2) << c.file;
        // Without this, a picture that loaded with no size would satisfy the two comparisons above
        // as 0 equal to 0.
        EXPECT_GT(g.Width(), 0) << c.file;
    }
    // A missing file draws nothing.
    TTestTable t;
    TTextLogDevice d(2480, 3508, 300);
    t.Pages = 1;
    // Unlike a picture that cannot be decoded, a file that is not there does not fail the run.
    t.SetWaterMark(0, 0, TestEnv::Root() + QStringLiteral("/gone.png"));
    EXPECT_EQ(t.PrintToDevice(&d, prAllPages, 0, 0, true), prrDone);
    EXPECT_TRUE(d.Pictures.empty());
}

// ---------------------------------------------------------------- fonts and paper

TEST(PrintTableSettings, FontSizesAreClampedAndNamesTranslated)
{
    // Sizes are percentages held between 100 and 200, so 40 becomes 100 and 250 becomes 200. Text
    // that is no number, or no text, counts as 100.
    struct Case {
        const char* size;
        int factorTimes100;
    } cases[] = {{"40", 100}, {"250", 200}, {"120", 120}, {"abc", 100}, {"", 100}};
    for (const Case& c : cases) {
        WritePageSettings(Section({QStringLiteral("TITLESIZE=%1").arg(c.size), QStringLiteral("CONTENTSIZE=%1").arg(c.size),
                                   QStringLiteral("HEADSIZE=%1").arg(c.size), S("CONTENTNAME=黑体")}));
        TTestTable t;
        TLogDevice d(2480, 3508, 300);
        // The height goes before the width here, the reverse of the order in the device's
        // constructor.
        t.SetCanvas(&d, d.GetPageHeight(), d.GetPageWidth());
        // The text unit is 24/180 inch at 100 %: 40 pixels at 300 dpi.
        EXPECT_DOUBLE_EQ(t.TextHi, 40);
        // Sizes are negative character heights: at 120 % the content is -48, and the title, with
        // twice the unit, is -96.
        EXPECT_EQ(t.FontSize, -RoundEven(40.0 * c.factorTimes100 / 100)) << c.size;
        EXPECT_EQ(t.HeadSize, t.FontSize) << c.size;
        EXPECT_EQ(t.FTitleSize, -RoundEven(80.0 * c.factorTimes100 / 100)) << c.size;
        EXPECT_EQ(t.FontName, d.TransFontName(S("黑体")));
        // Only CONTENTNAME was written, so the title keeps its default face.
        EXPECT_EQ(t.TitleFontName, S("宋体"));
        // Setting the canvas also leaves the device's font at the content size, ready for drawing.
        EXPECT_EQ(d.GetFont()->Height(), t.FontSize);
    }
}

TEST(PrintTableSettings, PaperCodesAndFlags)
{
    // Sizes are in 0.1 mm. A listed size sets just the paper code; anything else becomes code 256
    // with its width and length flagged as valid too. The match is exact, as 2960 shows by being 1
    // mm short of A4. The last row is held to the limits, 10 becoming 76 and 20000 becoming 10000.
    struct Case {
        int w, l;
        int code;
        unsigned fields;
        int wantW, wantL;
    } cases[] = {
        {2100, 2970, 9, DM_PAPERSIZE, 2100, 2970},
        {2100, 2960, 256, DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH, 2100, 2960},
        {2970, 4200, 8, DM_PAPERSIZE, 2970, 4200},
        {1480, 2100, 11, DM_PAPERSIZE, 1480, 2100},
        {2570, 3680, 12, DM_PAPERSIZE, 2570, 3680},
        {10, 20000, 256, DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH, 76, 10000},
    };
    for (const Case& c : cases) {
        TPrinter printer;
        printer.SetOutputFileName(TestEnv::Root() + QStringLiteral("/paper.pdf"));
        SetPrinterPaper(printer, c.w, c.l);
        const TPrinterPaper p = printer.Paper();
        EXPECT_EQ(p.Code, c.code) << c.w << 'x' << c.l;
        EXPECT_EQ(p.Fields, c.fields) << c.w << 'x' << c.l;
        EXPECT_EQ(p.Width, c.wantW);
        EXPECT_EQ(p.Length, c.wantL);
        // The geometry is read back as well, to show that the paper really took effect and was not
        // merely stored.
        const TPrinterGeometry g = printer.Geometry();
        EXPECT_EQ(g.PaperWidth, c.wantW) << c.w << 'x' << c.l;
        EXPECT_EQ(g.PaperLength, c.wantL) << c.w << 'x' << c.l;
    }
    TPrinter a4;
    SetPrinterPaper(a4, 2100, 2970);
    // The standard size must reach Qt as its own A4 and not as a custom size with equal
    // measurements.
    EXPECT_EQ(a4.Handle()->pageLayout().pageSize().id(), QPageSize::A4);
}

// ---------------------------------------------------------------- stream

namespace {

// Hand-written stream pieces: strings in the ANSI code page with a 16-bit
// length and a closing zero (none for an empty one), little-endian numbers.
struct TBytes {
    // Grows with each call. The writers return the object itself, so a chain of calls reads in
    // stream order.
    QByteArray b;
    TBytes& str(const QString& s)
    {
        // The length counts encoded bytes, not characters, and leaves out the closing zero: "H1"
        // has length 2 and takes 2 + 2 + 1 = 5 bytes, an empty string just the 2 length bytes.
        const QByteArray a = ToAnsi(s);
        const uint16_t n = uint16_t(a.size());
        b += char(n & 0xFF);
        b += char(n >> 8);
        if (!a.isEmpty())
            b += a + '\0';
        return *this;
    }
    TBytes& i32(int32_t v)
    {
        Le32(b, v);
        return *this;
    }
    TBytes& f64(double v)
    {
        char raw[8];
        // Copies the double's bytes in the machine's own order, which matches the stream on a
        // little-endian host.
        std::memcpy(raw, &v, 8);
        b += QByteArray(raw, 8);
        return *this;
    }
    TBytes& u8(uint8_t v)
    {
        b += char(v);
        return *this;
    }
    TBytes& u16(uint16_t v)
    {
        b += char(v & 0xFF);
        b += char(v >> 8);
        return *this;
    }
};

// The data-page part of a table stream of the version.
TBytes PageHead(int version)
{
    TBytes t;
    // The fields after this depend on the version: 200 gets neither optional group, 1000 the first
    // and 2000 both. A group missing here would shift everything that follows it.
    t.str(QStringLiteral("DEFQZ")).i32(version).str(S("表")).i32(0).str(S("工程量")).i32(0).i32(0).i32(0).str({}).i32(0);
    if (version >= 222)
        t.i32(0).str({}).i32(0);
    t.i32(0);  // no macro lines
    if (version >= 2000)
        t.str(QStringLiteral("U1")).str({});
    return t;
}

void AddHeadFoot(TBytes& t, int pos, const QString& mid)
{
    t.i32(1000).i32(0).i32(0).u16(0);  // packet base: version, id, status, no GUID
    // Left and right texts stay empty, so the middle one alone shows whether a head or foot was
    // read from the right place.
    t.u8(1).i32(pos).i32(3).str({}).str(mid).str({});
    for (int k = 0; k < 3; ++k)
        t.str(S("宋体")).i32(9).i32(0).u8(0);
    t.str({}).str({}).str({});
}

QByteArray Golden(int version)
{
    TBytes t = PageHead(version);
    t.str(S("标题")).str(S("副题")).i32(7).str(S("宋体")).str(S("黑体"));
    // Mostly distinct values, so that a field read out of order is noticed. The tests look at the
    // third, 3, as the line height, the seventh, 130, as the right margin and the tenth, 90, as
    // the rate.
    for (int32_t v : {1, 2, 3, 100, 110, 120, 130, 2000, 3000, 90})
        t.i32(v);
    t.u8(1);  // landscape
    // Version 200 ends with the orientation. Later ones add the merge settings with head and foot,
    // and those above 1000 the label and the ten texts as well.
    if (version > 200) {
        t.u8(0).i32(5).i32(6).i32(2).i32(3).i32(59).f64(1.5).u8(0).i32(19).f64(30).f64(70).u8(1);
        AddHeadFoot(t, 120, S("头"));
        AddHeadFoot(t, 80, S("脚"));
    }
    if (version > 1000) {
        t.str(S("标签"));
        for (const char* s : {"H1", "H2", "H3", "F1", "F2", "F3", "T1", "T2", "B1", "B2"})
            t.str(QString::fromLatin1(s));
    }
    return t.b;
}

void Load(TPrintTableBase& t, const QByteArray& bytes)
{
    TMemoryStream s;
    s.WriteBuffer(bytes.constData(), bytes.size());
    // Writing leaves the position at the end, so loading without this step would find nothing to
    // read.
    s.SetPosition(0);
    t.LoadFromStream(s);
}

QByteArray Save(TPrintTableBase& t)
{
    TMemoryStream s;
    t.SaveToStream(s);
    // Rewound for the same reason, so that the whole content is returned and not an empty rest.
    s.SetPosition(0);
    return s.ReadBytes(s.Size());
}

}  // namespace

TEST(PrintTableStream, VersionsLoadTheirFieldsAndCurrentWritesBackByteForByte)
{
    struct Case {
        int version;
        bool merge, texts;
    } cases[] = {{200, false, false}, {1000, true, false}, {2000, true, true}};
    for (const Case& c : cases) {
        TTestTable t;
        // The row count and the label get values of their own before loading. A version that lacks
        // these fields must leave them alone, so 4 and "旧" have to survive a load of version 200.
        t.SetRowCnt(4);
        t.TitleLabel = S("旧");
        Load(t, Golden(c.version));
        EXPECT_EQ(t.title, S("标题"));
        EXPECT_EQ(t.title2, S("副题"));
        EXPECT_EQ(t.PageTypeNum, 7);
        EXPECT_EQ(t.TitleFontName, S("黑体"));
        EXPECT_EQ(t.FLineHeight, 3);
        EXPECT_EQ(t.FPageRight, 130);
        EXPECT_EQ(t.PageRate(), 90);
        EXPECT_EQ(t.PageOri(), poLandscape);
        EXPECT_EQ(t.RowCnt(), c.merge ? 2 : 4) << c.version;
        EXPECT_EQ(t.EnMergePaper(), !c.merge) << c.version;
        EXPECT_EQ(t.VirtualPaperHeight(), c.merge ? 70 : 0) << c.version;
        EXPECT_EQ(t.PageFoot()->Mid(), c.merge ? S("脚") : QString()) << c.version;
        EXPECT_EQ(t.TitleLabel, c.texts ? S("标签") : S("旧")) << c.version;
        EXPECT_EQ(t.BotDef2(), c.texts ? QStringLiteral("B2") : QString()) << c.version;
    }
    TTestTable t;
    const QByteArray golden = Golden(2000);
    Load(t, golden);
    // Compared as hex text, so a mismatch prints legibly and zero bytes show up in the message.
    EXPECT_EQ(Save(t).toHex().toStdString(), golden.toHex().toStdString());
}

TEST(PrintTableStream, ACutStreamIsRefused)
{
    const QByteArray golden = Golden(2000);
    // Three depths of cut: the closing zero of the last string, eight of the ten 5-byte texts at
    // the end, and a point inside the data-page part. Even a single missing byte must be refused.
    for (qsizetype cut : {golden.size() - 1, golden.size() - 40, qsizetype(60)}) {
        TTestTable t;
        try {
            Load(t, golden.left(cut));
            // Reached when the load returns normally, which would mean that a short stream was
            // accepted.
            ADD_FAILURE() << "loaded a stream cut at " << cut;
        } catch (const EReadError& e) {
            EXPECT_TRUE(e.Message().startsWith(S("打印表数据不完整"))) << e.Message().toStdString();
        }
    }
}

TEST(PrintTableStream, AssignCopiesTheLayoutButNotTheTexts)
{
    TTestTable a, b;
    // The source stream fills the second title, the label and all the definitions, so finding them
    // empty in b shows that they were left out and not that there was nothing to copy.
    Load(a, Golden(2000));
    b.AssignFrom(&a);
    EXPECT_EQ(b.title, S("标题"));
    EXPECT_EQ(b.PageTypeNum, 7);
    EXPECT_EQ(b.RowCnt(), 2);
    EXPECT_EQ(b.MergeWidth(), 1.5);
    EXPECT_EQ(b.PageHead()->Mid(), S("头"));
    EXPECT_TRUE(b.title2.isEmpty());
    EXPECT_TRUE(b.TitleLabel.isEmpty());
    EXPECT_TRUE(b.HeaderDef1().isEmpty());
    EXPECT_TRUE(b.BotDef2().isEmpty());
}

TEST(PrintTableSettings, TotalPagesOnTheCurrentDeviceAndTheFirstPageNumber)
{
    // The section belongs to type 2, so the table reads it only because PageTypeNum is set to 2
    // below.
    WritePageSettings(Section({"ORI=L", "StartPageNum=5"}, 2));
    auto device = std::make_shared<TLogDevice>(1240, 1754, 150);
    SetDefaultPrinterDevice(device);
    TTestTable t;
    t.PageTypeNum = 2;
    t.Pages = 7;
    // Counting pages prepares the current device too: it sets the orientation and works out the
    // page size without printing anything.
    EXPECT_EQ(t.GetTotalPages(), 7);
    EXPECT_TRUE(device->Calls.contains(QStringLiteral("SetOrientation(L)")));
    // Landscape sheets less the 1.5 cm margins.
    EXPECT_EQ(t.PageWidth(), 1754 - 178);
    // The base is one less than the first number, so page 1 shows 4 + 1 = 5.
    EXPECT_EQ(t.PageNumBase, 4);
    // The default is taken as the base itself, so it gives 10 and not 9, and it wins over the
    // StartPageNum still in the file. The next call to GetTotalPages puts it into effect.
    t.SetDefaultStartPage(10);
    t.GetTotalPages();
    EXPECT_EQ(t.PageNumBase, 10);
    // The default device is global, so it is cleared to keep later tests from using this one.
    SetDefaultPrinterDevice(nullptr);
}
