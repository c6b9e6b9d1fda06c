#include "CodePage.h"
#include "Primary.h"
#include "ShxFontDrawManager.h"
#include "ShxTestFonts.h"
#include "TestEnv.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace ShxTest;

namespace {

// A vertical line k units tall at the pen, advance 10 units (fonts of 10 units).
QByteArray Mark(int k, int advance = 10) { return Bytes({1, 8, 0, k, 2, 8, advance, -k, 0}); }

// Fonts whose strokes tell which one drew a code: the style's font "box"
// (marks 1, '?' 5, 'W' 50 wide, a blank 10 wide), its big font "big" (2, and 中), the fallbacks
// "txt" (3, '?' 6) and "hztxt" (4). A code none of them has is a box.
class ShxDrawer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString shape = QStringLiteral("shape");
        WriteFile(Dir.filePath(QStringLiteral("box.shx")),
                  WriteShx(Source(shape, 10, 0,
                                  {{0x41, Mark(1)}, {0x42, Mark(1)}, {0x25, Mark(1)}, {0x3F, Mark(5)},
                                   {0x57, Mark(1, 50)}, {0x20, Bytes({2, 8, 10, 0, 0})}})));
        WriteFile(Dir.filePath(QStringLiteral("big.shx")),
                  WriteShx(Source(QStringLiteral("bigfont"), 10, 0, {{0x43, Mark(2)}, {0xD6D0, Mark(2)}})));
        WriteFile(Dir.filePath(QStringLiteral("txt.shx")),
                  WriteShx(Source(shape, 10, 0, {{0x44, Mark(3)}, {0x3F, Mark(6)}})));
        WriteFile(Dir.filePath(QStringLiteral("HZTXT.SHX")), WriteShx(Source(shape, 10, 0, {{0x45, Mark(4)}})));
        Drawer = std::make_unique<TShxFontDrawManager>(Dir.path());
        TTextStyle* p = Drawer->GetdrawTextParam();
        p->FontFile = QStringLiteral("box.shx");
        p->BigFontFile = QStringLiteral("big");
        p->Height = 10;
        p->Width = 10;
    }

    // Each mark as (x, y, height).
    static std::vector<std::array<double, 3>> Marks(const TPoint2DArray& pts)
    {
        std::vector<std::array<double, 3>> out;
        for (size_t i = 0; i + 1 < pts.size(); i += 2)
            out.push_back({pts[i].X, pts[i].Y, pts[i + 1].Y - pts[i].Y});
        return out;
    }

    QTemporaryDir Dir;
    std::unique_ptr<TShxFontDrawManager> Drawer;
};

using TMarks = std::vector<std::array<double, 3>>;

void ExpectMarks(const TMarks& got, const TMarks& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[i][k], want[i][k], 1e-9) << what << " mark " << i << " value " << k;
}

void ExpectPoints(const TPoint2DArray& got, const TPoint2DArray& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].X, want[i].X) << what << " point " << i;
        EXPECT_DOUBLE_EQ(got[i].Y, want[i].Y) << what << " point " << i;
    }
}

} // namespace

TEST(ShxTextCodes, ControlCodesAndBytes)
{
    const struct {
        QString text;
        QStringList codes;
    } cases[] = {
        {QStringLiteral("%%c"), {"0081"}},
        {QStringLiteral("%%C"), {"0081"}},
        {QStringLiteral("%%d"), {"007f"}},
        {QStringLiteral("%%D"), {"007f"}},
        {QStringLiteral("%%p"), {"0080"}},
        {QStringLiteral("%%%"), {"%"}},
        {QStringLiteral("%%130"), {"0082"}},
        {QStringLiteral("x") + QChar(0x0082), {"0078", "0082"}},
        {QString(QChar(0x2205)), {"0081"}},
        {QStringLiteral("%%5A"), {"0005", "0041"}},
        {QStringLiteral("%%5"), {}},
        {QStringLiteral("AB%%5"), {"0041", "0042"}},
        {QStringLiteral("%%12"), {"0012"}},
        {QStringLiteral("%%123"), {"007B"}},
        {QStringLiteral("%%1234"), {"007B", "0034"}},
        {QStringLiteral("%%AB"), {"00AB"}},
        {QStringLiteral("%%7F"), {"0007", "0046"}},
        {QStringLiteral("%%"), {"0025", "0025"}},
        {QStringLiteral("A%%"), {"0041", "0025", "0025"}},
        {QStringLiteral("a%b"), {"0061", "0025", "0062"}},
        {QStringLiteral("中"), {"D6D0"}},
        {QStringLiteral("1号"), {"0031", "BAC5"}},
        // A blank is not a digit: "%%1 " is the code 1, then the blank and the rest.
        {QStringLiteral("%%1 x"), {"0001", "0020", "0078"}},
        {QStringLiteral("%%12 "), {"000C", "0020"}},
        // under- and overline switches, either case; the letter after them stays
        {QStringLiteral("%%uAB%%U"), {"%u", "0041", "0042", "%u"}},
        {QStringLiteral("%%OA%%o"), {"%o", "0041", "%o"}},
        {QStringLiteral("%%u"), {"%u"}},
        // Latin-1 signs GBK lacks take their Latin-1 codes; those it holds stay double-byte
        {QString::fromUtf8("m²"), {"006D", "00B2"}},
        {QString::fromUtf8("³µ¼é"), {"00B3", "00B5", "00BC", "A8A6"}},
        {QString::fromUtf8("2×3"), {"0032", "A1C1", "0033"}},
        {QString::fromUtf8("°±"), {"007f", "0080"}},
        // beyond Latin-1, a code no font has, with the character's value
        {QString::fromUtf8("x한y"), {"0078", "UD55C", "0079"}},
        {QString::fromUtf8("😀"), {"U1F600"}},
        {QString::fromUtf8("²%%"), {"00B2", "0025", "0025"}},
        {QString(), {}},
    };
    TLogScope log;
    for (const auto& c : cases)
        EXPECT_EQ(TShxFontDrawManager::TranStrToCode(c.text), c.codes) << c.text.toStdString();
    EXPECT_TRUE(log.Log->Lines().isEmpty());
}

TEST(ShxTextCodes, SingleByteCodePageGivesACodePerByte)
{
    ASSERT_TRUE(SetAnsiCodePage(QStringLiteral("windows-1252")));
    const QStringList bytes = TShxFontDrawManager::TranStrToCode(QStringLiteral("ÖÐ"));  // D6 D0
    const QStringList missing = TShxFontDrawManager::TranStrToCode(QStringLiteral("中"));
    SetAnsiCodePage(QStringLiteral("GBK"));
    EXPECT_EQ(bytes, (QStringList{"00D6", "00D0"}));
    EXPECT_EQ(missing, QStringList{"U4E2D"});
}

TEST(ShxTextCodes, CodeCharacters)
{
    const struct {
        const char* code;
        char32_t c;
    } cases[] = {
        {"A", U'A'},
        {"0041", U'A'},
        {"007F", 0xB0},  // %%d
        {"0080", 0xB1},  // %%p
        {"0081", 0xD8},  // %%c
        {"0001", 0},
        {"0082", 0},
        {"00B2", 0xB2},
        {"UD55C", 0xD55C},
        {"U1F600", 0x1F600},
        {"D6D0", U'中'},
        {"8120", 0},  // no GBK pair
        {"4181", 0},  // a lead byte with nothing after it
        {"41", 0},
        {"XYZW", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uint(TShxFontDrawManager::CodeChar(QString::fromLatin1(c.code))), uint(c.c)) << c.code;
}

TEST_F(ShxDrawer, FallbacksInOrder)
{
    const struct {
        const char* text;
        double mark;
    } cases[] = {
        {"A", 1},    // the style's font
        {"C", 2},    // its big font
        {"D", 3},    // "txt"
        {"E", 4},    // "hztxt"
        {"?", 5},    // "?" is a character like others
        {"%%%", 1},  // the percent sign, 0025
        {"中", 2},   // D6D0 of the big font
    };
    for (const auto& c : cases) {
        const TMarks m = Marks(Drawer->AnalysisText(TVec2(0, 0), QString::fromUtf8(c.text)));
        ASSERT_EQ(m.size(), 1u) << c.text;
        EXPECT_NEAR(m[0][2], c.mark, 1e-9) << c.text;
    }
    // A code no font draws is a box, 0.8 of the character width wide, its
    // sides an eighth of that in: no "?" of any font.
    const TPoint2DArray box = {{1, 0}, {7, 0}, {7, 0}, {7, 10}, {7, 10}, {1, 10}, {1, 10}, {1, 0}};
    ExpectPoints(Drawer->AnalysisText(TVec2(0, 0), QStringLiteral("Z")), box, "Z");
    Drawer->GetdrawTextParam()->FontFile.clear();
    ExpectPoints(Drawer->AnalysisText(TVec2(0, 0), QStringLiteral("Z")), box, "Z without the style's font");
    EXPECT_EQ(Drawer->CodeWidth(QStringLiteral("005A"), QString(), QStringLiteral("big"), 10, 10), 8);
    EXPECT_EQ(Drawer->CodeWidth(QStringLiteral("U1F600"), QString(), QStringLiteral("big"), 10, 10), 8);
    // the next character follows the box
    const TPoint2DArray czc = Drawer->AnalysisText(TVec2(0, 0), QStringLiteral("CZC"));
    ASSERT_EQ(czc.size(), 12u);
    EXPECT_DOUBLE_EQ(czc[10].X, 18);
    EXPECT_DOUBLE_EQ(czc[10].Y, 0);
    Drawer->DefaultShxFontName = QStringLiteral("none");
    ExpectPoints(Drawer->AnalysisText(TVec2(0, 0), QStringLiteral("D")), box, "no txt to draw D");
    // Back to the first style and fallback names: the characters found for it
    // before, not those of the style or names in between.
    Drawer->DefaultShxFontName = QStringLiteral("txt");
    Drawer->GetdrawTextParam()->FontFile = QStringLiteral("box.shx");
    for (const auto& c : cases) {
        const TMarks again = Marks(Drawer->AnalysisText(TVec2(0, 0), QString::fromUtf8(c.text)));
        ASSERT_EQ(again.size(), 1u) << c.text;
        EXPECT_NEAR(again[0][2], c.mark, 1e-9) << c.text;
    }
}

TEST_F(ShxDrawer, LinesAndColumns)
{
    Drawer->GetdrawTextParam()->Width = 7;
    EXPECT_NEAR(Drawer->CodeWidth(QStringLiteral("0041"), QStringLiteral("box"), QString(), 10, 7), 7, 1e-9);
    EXPECT_NEAR(Drawer->CodeWidth(QStringLiteral("%"), QStringLiteral("box"), QString(), 10, 7), 7, 1e-9);
    EXPECT_NEAR(Drawer->CodeWidth(QStringLiteral("0057"), QStringLiteral("box"), QString(), 10, 7), 35, 1e-9);
    ExpectMarks(Marks(Drawer->AnalysisText(TVec2(100, 50), QStringLiteral("AWB"))),
                {{100, 50, 1}, {107, 50, 1}, {142, 50, 1}}, "line");
    Drawer->GetdrawTextParam()->IsVertical = true;
    ExpectMarks(Marks(Drawer->AnalysisText(TVec2(100, 50), QStringLiteral("AWB"))),
                {{100, 50, 1}, {100, 40, 1}, {100, 30, 1}}, "column");
}

// "%%u" and "%%o" draw a line under (0.2 of the height below the base line) or
// over (1.2 above it) the characters from where they are switched on to where
// they are switched off or the text ends; they draw and advance nothing else.
TEST_F(ShxDrawer, UnderAndOverlinesFollowTheirSwitches)
{
    struct TLine {
        double y, x0, x1;
    };
    const struct {
        const char* text;
        std::vector<double> marks;  // x of each character
        std::vector<TLine> lines;
    } cases[] = {
        {"%%uAB%%u", {0, 10}, {{-2, 0, 20}}},
        {"%%UAB%%uA", {0, 10, 20}, {{-2, 0, 20}}},
        {"A%%oB", {0, 10}, {{12, 10, 20}}},
        {"%%uA%%oB%%u", {0, 10}, {{-2, 0, 20}, {12, 10, 20}}},
        {"%%u%%uA", {0}, {}},
        {"A%%u", {0}, {}},
        {"%%o?%%o", {0}, {{12, 0, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TPoint2DArray pts = Drawer->AnalysisText(TVec2(0, 0), QString::fromLatin1(c.text));
        std::vector<double> marks;
        std::vector<TLine> lines;
        for (size_t i = 0; i + 1 < pts.size(); i += 2) {
            if (pts[i].Y == pts[i + 1].Y)
                lines.push_back({pts[i].Y, pts[i].X, pts[i + 1].X});
            else
                marks.push_back(pts[i].X);
        }
        EXPECT_EQ(marks, c.marks);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_DOUBLE_EQ(lines[i].y, c.lines[i].y) << i;
            EXPECT_DOUBLE_EQ(lines[i].x0, c.lines[i].x0) << i;
            EXPECT_DOUBLE_EQ(lines[i].x1, c.lines[i].x1) << i;
        }
        EXPECT_DOUBLE_EQ(Drawer->TextAdvance(QString::fromLatin1(c.text), QStringLiteral("box"), QString(), 10),
                         10.0 * c.marks.size())
            << "advance";
    }
    // a column draws no lines
    Drawer->GetdrawTextParam()->IsVertical = true;
    EXPECT_EQ(Drawer->AnalysisText(TVec2(0, 0), QStringLiteral("%%uAB%%u")).size(), 4u);
}

TEST_F(ShxDrawer, ParagraphsMoveDownOneLineEach)
{
    const struct {
        QString text;
        TMarks marks;
    } cases[] = {
        {QStringLiteral("A\r\n\r\nB"), {{0, 0, 1}, {0, -20, 1}}},
        {QStringLiteral("A\rB\nC"), {{0, 0, 1}, {0, -10, 1}, {0, -20, 2}}},
        {QStringLiteral("A\r\n"), {{0, 0, 1}}},
        {QStringLiteral("\nA"), {{0, -10, 1}}},
        {QStringLiteral("A") + QChar(0) + QStringLiteral("\nB"), {{0, 0, 1}}},
    };
    for (const auto& c : cases)
        ExpectMarks(Marks(Drawer->AnalysisMText(c.text, 100, 10, TVec2(0, 0), 0)), c.marks, c.text.toStdString());
}

TEST_F(ShxDrawer, WrapsByCharactersAndAligns)
{
    const struct {
        int type;
        double first, second;  // x of the first mark of each row
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 2.5, 7.5}, {3, 5, 15}, {7, 0, 0}};
    for (const auto& c : cases) {
        ExpectMarks(Marks(Drawer->AnalysisMText(QStringLiteral("AAAAA"), 35, 12, TVec2(0, 100), c.type)),
                    {{c.first, 100, 1}, {c.first + 10, 100, 1}, {c.first + 20, 100, 1}, {c.second, 88, 1},
                     {c.second + 10, 88, 1}},
                    "type " + std::to_string(c.type));
    }
}

// Without a width to wrap at, rows are centred on the start point or end at
// it; blanks ending a row take no room in its alignment.
TEST_F(ShxDrawer, RowsAlignOnTheStartPointWithoutAWidth)
{
    const struct {
        int type;
        double first, second;  // x of the first mark of each row
    } cases[] = {{1, 0, 0}, {2, -10, -20}, {3, -20, -40}};
    for (const auto& c : cases)
        for (double width : {std::numeric_limits<double>::max(), UnboundedLineWidth,
                             std::numeric_limits<double>::infinity()}) {
            const double a = c.first, b = c.second;
            ExpectMarks(Marks(Drawer->AnalysisMText(QStringLiteral("AA\nAAAA"), width, 10, TVec2(0, 0), c.type)),
                        {{a, 0, 1}, {a + 10, 0, 1}, {b, -10, 1}, {b + 10, -10, 1}, {b + 20, -10, 1}, {b + 30, -10, 1}},
                        "type " + std::to_string(c.type) + " width " + std::to_string(width));
        }
    ExpectMarks(Marks(Drawer->AnalysisMText(QStringLiteral("AA "), 35, 10, TVec2(0, 0), 3)), {{15, 0, 1}, {25, 0, 1}},
                "right-aligned with a trailing blank");
    ExpectMarks(Marks(Drawer->AnalysisMText(QStringLiteral("AA "), 35, 10, TVec2(0, 0), 2)), {{7.5, 0, 1}, {17.5, 0, 1}},
                "centred with a trailing blank");
}

// A first character wider than the line stands alone; aligned by its own
// width, a right-aligned one ends at the line's right end.
TEST_F(ShxDrawer, AnOverWideCharacterStandsAlone)
{
    const struct {
        int type;
        TMarks marks;
    } cases[] = {{0, {{0, 0, 1}, {0, -10, 1}}}, {2, {{-7.5, 0, 1}, {12.5, -10, 1}}}, {3, {{-15, 0, 1}, {25, -10, 1}}}};
    for (const auto& c : cases)
        ExpectMarks(Marks(Drawer->AnalysisMText(QStringLiteral("WA"), 35, 10, TVec2(0, 0), c.type)), c.marks,
                    "type " + std::to_string(c.type));
    // Alone at the end it still moves the next paragraph down past its row.
    ExpectMarks(Marks(Drawer->AnalysisMText(QStringLiteral("W\nA"), 35, 10, TVec2(0, 0), 0)),
                {{0, 0, 1}, {0, -20, 1}}, "W, A");
}

// A tab moves on to the paragraph's next stop ("\\pt" in drawing units from
// the box's left), else to the next default stop every four text heights,
// counted on from the paragraph's last stop; it draws nothing itself.
TEST_F(ShxDrawer, TabsGoToTheirStopsAndDrawNothing)
{
    const struct {
        const char* text;
        TMarks marks;
    } cases[] = {
        {"A\tB", {{0, 0, 1}, {40, 0, 1}}},
        {"A^IB", {{0, 0, 1}, {40, 0, 1}}},
        {"AA\t\tB", {{0, 0, 1}, {10, 0, 1}, {80, 0, 1}}},
        {"\\pt25,55;A\tB\tA", {{0, 0, 1}, {25, 0, 1}, {55, 0, 1}}},
        {"\\pxi-3,l3,t25,c55;A\tB\tA", {{0, 0, 1}, {25, 0, 1}, {55, 0, 1}}},
        // past its stop already: the next default one after the last stop
        {"\\pt25;AAA\tB", {{0, 0, 1}, {10, 0, 1}, {20, 0, 1}, {65, 0, 1}}},
        {"\\pt15;A\tB\tA", {{0, 0, 1}, {15, 0, 1}, {55, 0, 1}}},
        // the settings hold for the paragraphs after them
        {"\\pt25;A\\PA\tB", {{0, 0, 1}, {0, -20, 1}, {25, -20, 1}}},
    };
    for (const auto& c : cases) {
        const auto groups = Drawer->AnalysisFormattedMText(QString::fromLatin1(c.text), 1000, 20, TVec2(0, 0), 1);
        ASSERT_EQ(groups.size(), 1u) << c.text;
        ExpectMarks(Marks(groups[0].Points), c.marks, c.text);
    }
    // a plain multi-line text's tabs go to the default stops
    ExpectMarks(Marks(Drawer->AnalysisMText(QStringLiteral("A\tB\nA\tA"), 1000, 20, TVec2(0, 0), 1)),
                {{0, 0, 1}, {40, 0, 1}, {0, -20, 1}, {40, -20, 1}}, "plain");
}

// A paragraph's own alignment stands before the text's: centred and right in
// the box's width, left against a right-aligned text, and justified rows
// (all but the paragraph's last) spread their blanks to the box's width.
TEST_F(ShxDrawer, ParagraphsAlignAsTheirSettingsSay)
{
    const struct {
        const char* text;
        int type;
        double width;
        TMarks marks;
    } cases[] = {
        {"\\pxqc;AA\\PAAAA", 1, 100,
         {{40, 0, 1}, {50, 0, 1}, {30, -20, 1}, {40, -20, 1}, {50, -20, 1}, {60, -20, 1}}},
        {"\\pxqr;AA", 1, 100, {{80, 0, 1}, {90, 0, 1}}},
        {"\\pxql;AA", 3, 100, {{0, 0, 1}, {10, 0, 1}}},
        {"AA\\P\\pxqc;AA", 1, 100, {{0, 0, 1}, {10, 0, 1}, {40, -20, 1}, {50, -20, 1}}},
        {"\\pxqj;A A A A", 1, 45, {{0, 0, 1}, {35, 0, 1}, {0, -20, 1}, {20, -20, 1}}},
    };
    for (const auto& c : cases) {
        const auto groups = Drawer->AnalysisFormattedMText(QString::fromLatin1(c.text), c.width, 20, TVec2(0, 0), c.type);
        ASSERT_EQ(groups.size(), 1u) << c.text;
        ExpectMarks(Marks(groups[0].Points), c.marks, c.text);
    }
}

// Rows spaced at least their spacing apart make room for taller pieces;
// spaced exactly, they stay their spacing apart whatever their pieces.
TEST_F(ShxDrawer, ExactSpacingKeepsRowsTheirSpacingApart)
{
    const QString text = QStringLiteral("A\\P{\\H2x;A}\\PA");
    TMTextLayout exact;
    exact.ExactSpacing = true;
    const struct {
        const TMTextLayout* layout;
        TMarks marks;
    } cases[] = {
        {nullptr, {{0, 0, 1}, {0, -40, 2}, {0, -60, 1}}},
        {&exact, {{0, 0, 1}, {0, -20, 2}, {0, -40, 1}}},
    };
    for (const auto& c : cases)
        ExpectMarks(Marks(Drawer->AnalysisFormattedMText(text, 1000, 20, TVec2(0, 0), 1, c.layout)[0].Points),
                    c.marks, c.layout ? "exactly" : "at least");
}

// Rows flow into columns: a row whose base line and descent would leave its
// column's height opens the next column at the top, a column's width and gutter
// further on; a column break ("\\N") opens it at once; a text of a fixed
// number of columns keeps its rows in the last one.
TEST_F(ShxDrawer, RowsFlowIntoColumns)
{
    auto layout = [](int count, std::vector<double> heights) {
        TMTextLayout l;
        l.ColumnCount = count;
        l.ColumnWidth = 25;
        l.ColumnGutter = 5;
        l.ColumnHeights = std::move(heights);
        return l;
    };
    const TMTextLayout dynamic = layout(0, {30}), one = layout(1, {30}), tall = layout(0, {100}),
                       stepped = layout(0, {20, 40});
    const struct {
        const char* what;
        const char* text;
        const TMTextLayout* layout;
        TMarks marks;
    } cases[] = {
        {"by height", "AA AA AA AA", &dynamic,
         {{0, 0, 1}, {10, 0, 1}, {0, -10, 1}, {10, -10, 1}, {30, 0, 1}, {40, 0, 1}, {30, -10, 1}, {40, -10, 1}}},
        {"one column", "AA AA AA", &one,
         {{0, 0, 1}, {10, 0, 1}, {0, -10, 1}, {10, -10, 1}, {0, -20, 1}, {10, -20, 1}}},
        {"column break", "AA\\NAA", &tall, {{0, 0, 1}, {10, 0, 1}, {30, 0, 1}, {40, 0, 1}}},
        {"heights of their own", "AA AA AA AA", &stepped,
         {{0, 0, 1}, {10, 0, 1}, {30, 0, 1}, {40, 0, 1}, {30, -10, 1}, {40, -10, 1}, {30, -20, 1}, {40, -20, 1}}},
    };
    for (const auto& c : cases)
        ExpectMarks(Marks(Drawer->AnalysisFormattedMText(QString::fromLatin1(c.text), 25, 10, TVec2(0, 0), 1,
                                                         c.layout)[0].Points),
                    c.marks, c.what);
}

namespace {

// The advance of each character of a face in units of its capital height
// (that of its X, or capEm ems), times scale, read straight from the font file.
class TFaceWidths {
public:
    explicit TFaceWidths(const QString& path, const char* family = nullptr, double capEm = 0, double scale = 1)
        : Scale(scale)
    {
        if (FT_Init_FreeType(&Lib))
            return;
        const QByteArray p = QFile::encodeName(path);
        for (FT_Long i = 0; !Face; ++i) {
            FT_Face f = nullptr;
            if (FT_New_Face(Lib, p.constData(), i, &f))
                return;
            if (!family || std::strcmp(f->family_name, family) == 0)
                Face = f;
            else
                FT_Done_Face(f);
        }
        FT_Load_Char(Face, 'X', FT_LOAD_NO_SCALE);
        Cap = capEm > 0 ? capEm * Face->units_per_EM : double(Face->glyph->metrics.horiBearingY);
    }
    ~TFaceWidths()
    {
        if (Face)
            FT_Done_Face(Face);
        if (Lib)
            FT_Done_FreeType(Lib);
    }
    bool Ok() const { return Face && Cap > 0; }
    double Of(uint c) const
    {
        FT_Load_Char(Face, c, FT_LOAD_NO_SCALE);
        return double(Face->glyph->metrics.horiAdvance) * Scale / Cap;
    }
    double Of(const QString& s) const
    {
        double w = 0;
        for (const uint c : s.toUcs4())
            w += Of(c);
        return w;
    }

private:
    FT_Library Lib = nullptr;
    FT_Face Face = nullptr;
    double Cap = 0, Scale = 1;
};

const QString LiberationSans = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
const QString LiberationMono = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf");
const QString NotoCJK = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

} // namespace

// A style naming a TrueType face lays its characters out at that face's
// advance widths (a text's height is the face's capital height): the named
// face when the font folder holds it, else the free face with its widths,
// at the height of the named face's capitals (Arial's are 1467 of 2048
// units, Liberation Sans's 1409) and Consolas's advance of 1126 units.
TEST(ShxTextDrawer, TrueTypeStylesTakeTheFacesWidths)
{
    const TFaceWidths own(LiberationSans), sans(LiberationSans, nullptr, 1467.0 / 2048),
        mono(LiberationMono, nullptr, 1170.0 / 2048), consolas(LiberationMono, nullptr, 1307.0 / 2048, 1126.0 / 1229),
        cjk(NotoCJK, "Noto Sans CJK SC");
    ASSERT_TRUE(sans.Ok() && mono.Ok() && cjk.Ok()) << "fonts-liberation2 and fonts-noto-cjk (scripts/install-deps)";
    QTemporaryDir dir;
    // "Times.TTF" is in the font folder: it is read itself (here Liberation Sans under that name)
    ASSERT_TRUE(QFile::copy(LiberationSans, dir.filePath(QStringLiteral("Times.TTF"))));
    TShxFontDrawManager drawer(dir.path());
    const QString text = QStringLiteral("Hello this is a single line text, 25 m");
    const struct {
        QString font;
        const TFaceWidths* face;
    } cases[] = {
        {QStringLiteral("arial.ttf"), &sans},   {QStringLiteral("ARIAL.TTF"), &sans},
        {QStringLiteral("arial"), &sans},       {QStringLiteral("tahoma.ttf"), &sans},
        {QStringLiteral("cour.ttf"), &mono},    {QStringLiteral("consola.ttf"), &consolas},
        {QStringLiteral("times.ttf"), &own},
        {QStringLiteral("simsun.ttc"), &cjk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font.toStdString());
        EXPECT_NEAR(drawer.TextAdvance(text, c.font, QString(), 2.5), 2.5 * c.face->Of(text), 1e-9);
        // drawn: each character ends where the face's advance puts it
        TTextStyle* st = drawer.GetdrawTextParam();
        st->FontFile = c.font;
        st->BigFontFile.clear();
        st->Height = 10;
        st->Width = 10;
        double x = 0;
        for (const QString& ch : {QStringLiteral("W"), QStringLiteral("i"), QStringLiteral(" ")}) {
            const TPoint2DArray one = drawer.AnalysisText(TVec2(0, 0), ch + QStringLiteral("|"));
            const TPoint2DArray bar = drawer.AnalysisText(TVec2(0, 0), QStringLiteral("|"));
            ASSERT_FALSE(bar.empty());
            x = one[one.size() - bar.size()].X - bar[0].X;
            EXPECT_NEAR(x, 10 * c.face->Of(ch[0].unicode()), 1e-4) << ch.toStdString();
        }
        // a width factor of 0.5 halves every advance
        EXPECT_NEAR(drawer.TextAdvance(text, c.font, QString(), 1.25), 1.25 * c.face->Of(text), 1e-9);
    }
    // Chinese characters of a Chinese face; a Latin face lacks them and keeps hztxt's
    EXPECT_NEAR(drawer.TextAdvance(QStringLiteral("中文"), QStringLiteral("simhei.ttf"), QString(), 1),
                cjk.Of(QStringLiteral("中文")), 1e-9);
    EXPECT_NEAR(drawer.TextAdvance(QStringLiteral("中"), QStringLiteral("arial.ttf"), QString(), 1),
                drawer.TextAdvance(QStringLiteral("中"), QStringLiteral("txt"), QString(), 1), 1e-9);
    // the signs: %%d, %%p and %%c take the widths of °, ± and Ø, "²" its own
    EXPECT_NEAR(drawer.TextAdvance(QString::fromUtf8("%%d%%p%%c²"), QStringLiteral("arial.ttf"), QString(), 1),
                sans.Of(0xB0) + sans.Of(0xB1) + sans.Of(0xD8) + sans.Of(0xB2), 1e-9);
    // a character no font has: a box as wide as the face's character
    EXPECT_NEAR(drawer.TextAdvance(QString::fromUtf8("한"), QStringLiteral("simsun.ttc"), QString(), 1),
                cjk.Of(0xD55C), 1e-9);
    // SHX styles keep their own widths (our txt's W: 24 units of 21 above the base line)
    TShxFontDrawManager fonts;
    EXPECT_NEAR(fonts.TextAdvance(QStringLiteral("W"), QStringLiteral("txt"), QString(), 21), 24, 1e-4);
    EXPECT_NEAR(fonts.TextAdvance(QStringLiteral("W"), QStringLiteral("txt.shx"), QString(), 21), 24, 1e-4);
    EXPECT_NEAR(fonts.TextAdvance(QStringLiteral("W"), QStringLiteral("arial.ttf"), QString(), 21), 21 * sans.Of('W'),
                1e-9);
}

TEST(ShxTextDrawer, RegisteredAsTheProgramsSingleton)
{
    RegisterTextDrawer();  // again: changes nothing
    const auto a = GlobalContainer()->ResolveAs<ITextDrawer>(TextDrawerKey);
    const auto b = GlobalContainer()->ResolveAs<ITextDrawer>();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(dynamic_cast<TShxFontDrawManager*>(a.get()));
    EXPECT_EQ(GlobalContainer()->GetServiceList(ITextDrawer::InterfaceInfo()).size(), 1u);
}

namespace {

// Paints the strokes of one text call into the image: drawing units are
// pixels, y up from the bottom of the image.
void Paint(QPainter& p, const TPoint2DArray& pts, int imageHeight)
{
    for (size_t i = 0; i + 1 < pts.size(); i += 2)
        p.drawLine(QPointF(pts[i].X, imageHeight - pts[i].Y), QPointF(pts[i + 1].X, imageHeight - pts[i + 1].Y));
}

} // namespace

// The text sheet of our own fonts, drawn from the strokes alone.
TEST(ShxTextDrawer, TextSheet)
{
    TLogScope log;
    TShxFontDrawManager drawer;
    TTextStyle* style = drawer.GetdrawTextParam();
    style->FontFile = QStringLiteral("txt");
    style->BigFontFile = QStringLiteral("hztxt");
    style->Height = 36;
    style->Width = 36;

    const int W = 1400, H = 640;
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.4));
    double y = H - 50;
    size_t total = 0;
    auto line = [&](const QString& text) {
        const TPoint2DArray pts = drawer.AnalysisText(TVec2(20, y), text);
        total += pts.size();
        Paint(p, pts, H);
        y -= 52;
    };
    line(QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNO"));
    line(QStringLiteral("PQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"));
    line(QStringLiteral("%%c100  25%%d  %%p0.5  %%%  %%130"));
    line(QStringLiteral("中文字体测试 配电箱 1号楼"));
    style->Height = 20;
    style->Width = 20;
    line(QStringLiteral("Height 20: 给水排水 Drawing text, GB2312 一二三 ①②③ ×÷ ㄅㄆ"));

    style->Height = 24;
    style->Width = 24;
    const QString mtext = QStringLiteral("多行文字 wraps by characters in its box\r\n第二段 centred or right");
    const double boxW = 420, lineH = 34;
    for (int k = 0; k < 3; ++k) {
        const double x0 = 20 + k * (boxW + 30), top = 320;
        p.setPen(QPen(QColor(200, 60, 60), 1));
        p.drawRect(QRectF(x0, H - top - 8, boxW, 4 * lineH + 10));
        p.setPen(QPen(Qt::black, 1.4));
        const TPoint2DArray pts = drawer.AnalysisMText(mtext, boxW, lineH, TVec2(x0, top - lineH + 8),
                                                       k == 0 ? 0 : k + 1);
        total += pts.size();
        Paint(p, pts, H);
    }
    p.end();
    EXPECT_GT(total, 5000u);
    EXPECT_TRUE(log.Log->Lines().isEmpty()) << log.Log->Lines().join(QLatin1Char('\n')).toStdString();

    QLabel label;
    label.setPixmap(QPixmap::fromImage(img));
    label.resize(img.size());
    EXPECT_FALSE(TestEnv::SaveScreenshot(&label, QStringLiteral("shx_text_sheet")).isEmpty());
}

namespace {

constexpr double DegToRad = 3.14159265358979323846 / 180.0;

// A character placed as the drawer placed every character before it kept
// them laid out per size: each point worked out from the shape in full.
TVec2 PlaceInFull(const TDraw& d, const TVec2& at, float h, float w, TPoint2DArray& out)
{
    const double xf = d.F_width != 0 ? double(w) / d.F_width : 0.0;
    const double yf = d.F_height != 0 ? double(h) / d.F_height : 0.0;
    auto place = [&](const TVec2& p) {
        return TVec2(at.X + (p.X - d.StartPoint.X) * xf, at.Y + (p.Y - d.StartPoint.Y) * yf);
    };
    size_t li = 0, ai = 0;
    for (int32_t style : d.DrawStyle) {
        if (style == 0) {
            out.push_back(place(d.BeginPoint[li]));
            out.push_back(place(d.EndPoint[li]));
            ++li;
            continue;
        }
        const TVec2 c = place(d.centerPoint[ai]);
        const double rx = double(d.RadiusX[ai]) * xf, ry = double(d.RadiusY[ai]) * yf;
        const double a0 = d.beginAngle[ai], sw = d.sweepAngle[ai];
        const int n = TDraw::ArcChordCount(sw);
        TPoint2DArray arc(n + 1);
        for (int i = 0; i <= n; ++i) {
            const double a = (a0 + sw * i / n) * DegToRad;
            arc[i] = TVec2(c.X + rx * std::cos(a), c.Y + ry * std::sin(a));
        }
        if (d.RadiusX[ai] != d.RadiusY[ai] || xf != yf) {
            arc[0] = place(d.ArcFrom[ai]);
            arc[n] = place(d.ArcTo[ai]);
        }
        for (int i = 0; i < n; ++i) {
            out.push_back(arc[i]);
            out.push_back(arc[i + 1]);
        }
        ++ai;
    }
    return place(d.EndPointF);
}

} // namespace

// Characters are laid out once per size and then only moved: the points
// must be those of placing each character in full, to the last bit, on the
// first text of a size and on every later one, at every pen and size
// (stretched ones too, where arcs are pinned to the pen positions).
TEST(ShxTextDrawer, LaidOutCharactersPlaceToTheSameBits)
{
    TShxFontDrawManager drawer;
    TTextStyle* style = drawer.GetdrawTextParam();
    style->FontFile = QStringLiteral("txt");
    style->BigFontFile.clear();
    TShxFontLib* txt = drawer.FontManager()->GetFontLib(QStringLiteral("txt"));
    ASSERT_NE(txt, nullptr);
    const QString text = QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                        "abcdefghijklmnopqrstuvwxyz{|}~%%c%%d%%p");
    const QStringList codes = TShxFontDrawManager::TranStrToCode(text);
    const struct {
        double h, w;
    } sizes[] = {{36, 36}, {2.5, 2.5}, {7.5, 11}, {350, 240}, {0.35, 0.7}, {1e5, 1e5}};
    const TVec2 pens[] = {{0, 0}, {123456.789, -98765.4321}, {-0.1, 0.3}, {4.5e7, 3.3e6}};
    size_t arcs = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& sz : sizes)
            for (const TVec2& pen : pens) {
                style->Height = sz.h;
                style->Width = sz.w;
                TPoint2DArray expect;
                TVec2 at = pen;
                for (const QString& code : codes) {
                    const TDraw* d = txt->GetBuffer(code.size() == 1 ? QStringLiteral("0025") : code);
                    if (!d)
                        d = txt->GetBuffer(QStringLiteral("003F"));
                    ASSERT_NE(d, nullptr) << code.toStdString();
                    arcs += std::count(d->DrawStyle.begin(), d->DrawStyle.end(), 1);
                    at.X = PlaceInFull(*d, at, float(sz.h), float(sz.w), expect).X;
                }
                const TPoint2DArray got = drawer.AnalysisText(pen, text);
                ASSERT_EQ(got.size(), expect.size());
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE(std::memcmp(&got[i], &expect[i], sizeof(TVec2)) == 0)
                        << "point " << i << " size " << sz.h << "x" << sz.w << " pass " << pass << ": " << got[i].X
                        << "," << got[i].Y << " against " << expect[i].X << "," << expect[i].Y;
            }
    EXPECT_GT(arcs, 100u) << "the font draws arcs too";
}
