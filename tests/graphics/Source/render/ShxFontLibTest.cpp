/*
 * Checks the SHX stroke interpreter, the character cache, the file parsers and the font manager
 * against results worked out by hand. The interpreter tests build a small font in memory from
 * opcode bytes, then call DrawSingleFont for the raw strokes or GetBuffer for the cached character
 * at height 100, which Draw places as pairs of points. The layout tests assemble whole files byte
 * by byte for Parse. The manager tests write fonts into temporary folders, because lookup, loading
 * and remembered failures all start from files on disk.
 */
#include "ShxFontManager.h"
#include "ShxTestFonts.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <thread>

using namespace ShxTest;

namespace {

// An arc that starts at 45 degrees has its centre r * R2 / 2 away from the pen in x and in y, so
// radius 2 gives an offset of exactly R2.
const double R2 = std::sqrt(2.0);

struct TLine {
    double x0, y0, x1, y1;
};
// Angles are in degrees, counter-clockwise positive: begin is where the pen stands on the circle,
// and a negative sweep runs clockwise from there. One radius is enough because the opcode cases
// use equal scales, so both stored radii must match it.
struct TArc {
    double cx, cy, r, begin, sweep;
};

// Lines and Arcs are listed apart, as TDraw keeps them, so Styles is what ties them into one
// order. EndX and EndY give the final pen position, which counts even where nothing is drawn.
struct TOpcodeCase {
    const char* Name;
    QByteArray Bytes;
    QString Styles;  // 'L' line, 'A' arc, in drawing order
    std::vector<TLine> Lines;
    std::vector<TArc> Arcs;
    double EndX, EndY;
    // The default lets a case leave the name out; the definition then still begins with the zero
    // byte that ends the empty name.
    QByteArray ShapeName = QByteArray();
};

// The size assertions protect the indexing after them. A failed ASSERT leaves this helper but not
// the calling test, which goes on with its next case.
void ExpectStrokes(const TDraw& d, const TOpcodeCase& c)
{
    QString styles;
    for (int s : d.DrawStyle)
        styles += s == 0 ? QLatin1Char('L') : QLatin1Char('A');
    EXPECT_EQ(styles, c.Styles);
    ASSERT_EQ(d.BeginPoint.size(), c.Lines.size());
    for (size_t i = 0; i < c.Lines.size(); ++i) {
        EXPECT_NEAR(d.BeginPoint[i].X, c.Lines[i].x0, 1e-4) << "line " << i;
        EXPECT_NEAR(d.BeginPoint[i].Y, c.Lines[i].y0, 1e-4) << "line " << i;
        EXPECT_NEAR(d.EndPoint[i].X, c.Lines[i].x1, 1e-4) << "line " << i;
        EXPECT_NEAR(d.EndPoint[i].Y, c.Lines[i].y1, 1e-4) << "line " << i;
    }
    ASSERT_EQ(d.centerPoint.size(), c.Arcs.size());
    for (size_t i = 0; i < c.Arcs.size(); ++i) {
        EXPECT_NEAR(d.centerPoint[i].X, c.Arcs[i].cx, 1e-3) << "arc " << i;
        EXPECT_NEAR(d.centerPoint[i].Y, c.Arcs[i].cy, 1e-3) << "arc " << i;
        EXPECT_NEAR(d.RadiusY[i], c.Arcs[i].r, 1e-3) << "arc " << i;
        EXPECT_NEAR(d.RadiusX[i], c.Arcs[i].r, 1e-3) << "arc " << i;
        EXPECT_NEAR(d.beginAngle[i], c.Arcs[i].begin, 1e-3) << "arc " << i;
        EXPECT_NEAR(d.sweepAngle[i], c.Arcs[i].sweep, 1e-3) << "arc " << i;
    }
}

} // namespace

// Each opcode on its own, interpreted in font units (Height and Width not
// given), with the strokes worked out by hand.
TEST(ShxFontLib, OpcodesGiveTheirStrokes)
{
    // Start offset 128 is half an octant, 128 * 45 / 256 = 22.5 degrees, and the expected arc
    // begins at whole 22 degrees. Its sweep is then 90 - 22 = 68.
    const double c22 = std::cos(22 * M_PI / 180), s22 = std::sin(22 * M_PI / 180);
    // A vector byte has its length in the high four bits and its direction in the low four: 0x14
    // goes 1 up, 0x21 goes 2 right and 1 up. An octant byte has the start octant and the octant
    // count, with the top bit for clockwise: 0x12 begins at 45 degrees and sweeps 90, 0x94 begins
    // there and sweeps -180. The pen stands on the arc's start, so the centre is worked back from
    // it: radius 2 at 45 degrees puts it at (-R2, -R2).
    const std::vector<TOpcodeCase> cases = {
        {"vector bytes", Bytes({0x14, 0x21, 0}), "LL", {{0, 0, 0, 1}, {0, 1, 2, 2}}, {}, 2, 2},
        {"pen up, move, pen down", Bytes({2, 8, 3, -4, 1, 8, 1, 1, 0}), "L", {{3, -4, 4, -3}}, {}, 4, -3},
        {"scale up then down", Bytes({4, 3, 8, 1, 0, 3, 3, 8, 1, 0, 0}), "LL", {{0, 0, 3, 0}, {3, 0, 4, 0}}, {}, 4, 0},
        {"push and pop", Bytes({5, 8, 2, 0, 6, 8, 0, 2, 0}), "LL", {{0, 0, 2, 0}, {0, 0, 0, 2}}, {}, 0, 2},
        {"code 9 series", Bytes({9, 1, 0, 0, 1, 0, 0, 0x10, 0}), "LLL", {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 2, 1}}, {}, 2, 1},
        {"octant arc counter-clockwise", Bytes({10, 2, 0x12, 0}), "A", {}, {{-R2, -R2, 2, 45, 90}}, -2 * R2, 0},
        {"octant arc clockwise", Bytes({10, 1, 0x94, 0}), "A", {}, {{-R2 / 2, -R2 / 2, 1, 45, -180}}, -R2, -R2},
        {"radius byte 200 is unsigned", Bytes({10, 200, 0x12, 0}), "A", {}, {{-100 * R2, -100 * R2, 200, 45, 90}}, -200 * R2, 0},
        {"fractional arc", Bytes({11, 0, 0, 0, 3, 0x02, 0}), "A", {}, {{-3, 0, 3, 0, 90}}, -3, 3},
        {"fractional arc with a start offset", Bytes({11, 128, 0, 0, 3, 0x02, 0}), "A", {}, {{-3 * c22, -3 * s22, 3, 22, 68}}, -3 * c22, 3 - 3 * s22},
        {"bulge half circle", Bytes({12, 4, 0, 127, 0}), "A", {}, {{2, 0, 2, 180, 180}}, 4, 0},
        {"bulge clockwise", Bytes({12, 4, 0, -127, 0}), "A", {}, {{2, 0, 2, 180, -180}}, 4, 0},
        {"bulge series", Bytes({13, 4, 0, 127, -4, 0, 127, 0, 0, 0}), "AA", {}, {{2, 0, 2, 180, 180}, {2, 0, 2, 0, 180}}, 0, 0},
        {"zero bulge is a line", Bytes({12, 3, 4, 0, 0}), "L", {{0, 0, 3, 4}}, {}, 3, 4},
        {"code 14 skips a code 9 series with its terminator", Bytes({14, 9, 1, 0, 2, 0, 0, 0, 0x10, 0}), "L", {{0, 0, 1, 0}}, {}, 1, 0},
        {"code 14 skips one command", Bytes({14, 0x10, 0x14, 0}), "L", {{0, 0, 0, 1}}, {}, 0, 1},
        {"pop on an empty stack leaves the pen", Bytes({2, 8, 2, 3, 6, 0}), "", {}, {}, 2, 3},
        {"one-byte sub-shape", Bytes({7, 1, 8, 0, 1, 0}), "LL", {{0, 0, 1, 0}, {1, 0, 1, 1}}, {}, 1, 1},
        {"two-byte sub-shape leaves the pen", Bytes({7, 0, 0, 1, 2, 3, 10, 10, 8, 1, 1, 0}), "LL", {{2, 3, 3, 3}, {0, 0, 1, 1}}, {}, 1, 1},
        {"missing sub-shape draws nothing", Bytes({7, 9, 0x10, 0}), "L", {{0, 0, 1, 0}}, {}, 1, 0},
        {"code 15, pen up and down", Bytes({15, 2, 0x10, 1, 0x10, 0}), "L", {{1, 0, 2, 0}}, {}, 2, 0},
        {"code 0 ends the shape", Bytes({0x10, 0, 0x10}), "L", {{0, 0, 1, 0}}, {}, 1, 0},
        {"a named shape starts after its name", Bytes({0x10, 0}), "L", {{0, 0, 1, 0}}, {}, 1, 0, QByteArrayLiteral("AB")},
    };
    for (const TOpcodeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Shape 0001, a line one unit to the right, serves the code 7 cases. Shape 0009, which one
        // case calls, is not in the font, so that call has nothing to draw.
        auto font = Font(10, 0, {{0x01, Bytes({8, 1, 0, 0})}, {0x41, c.Bytes, c.ShapeName}});
        ASSERT_TRUE(font);
        TDraw d;
        // The flag goes in as false, yet cases without an opening pen-down expect strokes, so the
        // call has to put the pen down itself.
        bool isDraw = false;
        const TVec2 end = font->DrawSingleFont(QStringLiteral("0041"), font->GetFontDefine(QStringLiteral("0041")),
                                               TVec2(0, 0), -1, -1, false, isDraw, &d);
        EXPECT_NEAR(end.X, c.EndX, 1e-3);
        EXPECT_NEAR(end.Y, c.EndY, 1e-3);
        ExpectStrokes(d, c);
    }
}

TEST(ShxFontLib, AnEmptyNameStartsAtTheSecondByte)
{
    auto font = Font(10, 0, {{0x41, Bytes({0x10, 0})}});
    const QByteArray def = font->GetFontDefine(QStringLiteral("0041"));
    // The first zero ends the empty name. Taken for an opcode, it would be code 0 and end the
    // shape before its only stroke.
    ASSERT_EQ(def, Bytes({0, 0x10, 0}));
    TDraw* d = font->GetBuffer(QStringLiteral("0041"));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->DrawStyle.size(), 1u);
    EXPECT_DOUBLE_EQ(d->EndPoint[0].X, 10);  // one unit of a 10-unit font at 100
}

// The cache interprets at 100 for the height above the base line (capitals as
// tall as the text); F is above, else above + below, 10 when both are 0.
TEST(ShxFontLib, CacheScaleFollowsTheFontExtent)
{
    const struct {
        int above, below;
        // Width of one font unit at height 100: 8 above and 2 below give 100 / 8 = 12.5, with the
        // part below not counted, while 0 above and 4 below fall back to 100 / 4 = 25.
        double advance;
    } cases[] = {{0, 0, 10}, {8, 2, 12.5}, {20, 0, 5}, {15, 5, 100.0 / 15}, {100, 0, 1}, {0, 4, 25}};
    for (const auto& c : cases) {
        auto font = Font(c.above, c.below, {{0x41, Bytes({0x10, 0})}});
        TDraw* d = font->GetBuffer(QStringLiteral("0041"));
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->EndPointF.X, c.advance, 1e-5) << c.above << "+" << c.below;
        // Draw takes its scale from the size recorded here, so a cached character has to carry the
        // 100 it was interpreted at.
        EXPECT_EQ(d->F_height, 100);
        EXPECT_EQ(d->F_width, 100);
        EXPECT_EQ(d->StrFont(), QStringLiteral("0041"));
    }
}

// The chord count is the sweep over ten without its sign, rounded and kept between 4 and 24. Exact
// halves go to the even number: 55 degrees gives 5.5 and so 6 chords, 45 gives 4.5 and so 4, 225
// gives 22.5 and so 22. The limits show at 20 degrees, where 2 is raised to 4, and at 360, where
// 36 is cut to 24.
TEST(ShxFontLib, ArcsAreFlattenedIntoATenthOfTheirSweep)
{
    const struct {
        double sweep;
        int chords;
    } cases[] = {{90, 9}, {-90, 9}, {225, 22}, {20, 4}, {360, 24}, {0, 4}, {55, 6}, {45, 4}, {35, 4}, {1000, 24}};
    for (const auto& c : cases)
        EXPECT_EQ(TDraw::ArcChordCount(c.sweep), c.chords) << c.sweep;

    // An octant arc of 90 degrees, radius 2 units of a 10-unit font: 9 chords on the circle.
    auto font = Font(10, 0, {{0x41, Bytes({10, 2, 0x12, 0})}});
    TDraw* d = font->GetBuffer(QStringLiteral("0041"));
    ASSERT_TRUE(d);
    TPoint2DArray pts;
    const TVec2 end = d->Draw(TVec2(100, 50), 10, 10, pts);
    // Each chord adds both of its end points, so 9 chords make 18 points.
    ASSERT_EQ(pts.size(), 18u);
    // Text height 10 on a 10-unit font leaves one unit as it is, so the centre lies R2 to the left
    // of the start point (100, 50) and R2 below it.
    const TVec2 c(100 - R2, 50 - R2);
    for (const TVec2& p : pts)
        EXPECT_NEAR(std::hypot(p.X - c.X, p.Y - c.Y), 2, 1e-5);
    EXPECT_NEAR(pts.front().X, 100, 1e-5);
    EXPECT_NEAR(pts.front().Y, 50, 1e-5);
    EXPECT_NEAR(pts.back().X, end.X, 1e-5);
    EXPECT_NEAR(pts.back().Y, end.Y, 1e-5);
    EXPECT_NEAR(end.X, 100 - 2 * R2, 1e-5);
}

TEST(ShxFontLib, PlacementScalesAndMoves)
{
    // A line to (2, 3), then a move by (4, 0) with the pen up. The move adds no points but carries
    // the end position on to (6, 3).
    auto font = Font(10, 0, {{0x41, Bytes({8, 2, 3, 2, 8, 4, 0, 0})}});
    TDraw* d = font->GetBuffer(QStringLiteral("0041"));
    // The point already in the array has to stay: Draw appends, so a caller can collect several
    // characters in one array.
    TPoint2DArray pts{TVec2(-1, -1)};
    const TVec2 end = d->Draw(TVec2(5, 7), 10, 30, pts);  // 3 times as wide as tall
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_NEAR(pts[1].X, 5, 1e-9);
    EXPECT_NEAR(pts[1].Y, 7, 1e-9);
    EXPECT_NEAR(pts[2].X, 5 + 2 * 3, 1e-5);
    EXPECT_NEAR(pts[2].Y, 7 + 3, 1e-5);
    EXPECT_NEAR(end.X, 5 + 6 * 3, 1e-5);
    EXPECT_NEAR(end.Y, 7 + 3, 1e-5);
}

// A character stretched by unequal scales: its arcs are ellipses that begin
// and end where the neighbouring lines do.
TEST(ShxFontLib, StretchedArcsStayJoined)
{
    // Line, octant arc, bulge arc, line: the joints checked are line to arc, arc to arc and arc to
    // line.
    const QByteArray bytes = Bytes({8, 3, 0, 10, 2, 0x12, 12, -2, 3, 60, 8, 0, 3, 0});
    auto font = Font(10, 0, {{0x41, bytes}});
    TDraw d;
    bool isDraw = true;
    // Twice as wide as tall at interpretation, then placed 1.5 times wider again.
    const TVec2 end = font->DrawSingleFont(QStringLiteral("0041"), font->GetFontDefine(QStringLiteral("0041")),
                                           TVec2(0, 0), 10, 20, false, isDraw, &d);
    // GetBuffer is bypassed, so the test records the interpretation size and the end point itself.
    // Draw works out its factors from them: 10 / 10 in height and 30 / 20 = 1.5 in width.
    d.F_height = 10;
    d.F_width = 20;
    d.EndPointF = end;
    ASSERT_EQ(d.DrawStyle, (std::vector<int32_t>{0, 1, 1, 0}));
    EXPECT_FLOAT_EQ(d.RadiusX[0], 2 * d.RadiusY[0]);
    TPoint2DArray pts;
    d.Draw(TVec2(0, 0), 10, 30, pts);
    // Every stroke starts where the one before it ended.
    for (size_t i = 2; i + 1 < pts.size(); i += 2) {
        // Points come in pairs, so an even index starts a line or chord and the index before it
        // ends the previous one.
        EXPECT_NEAR(pts[i].X, pts[i - 1].X, 1e-9) << i;
        EXPECT_NEAR(pts[i].Y, pts[i - 1].Y, 1e-9) << i;
    }
    // The arc's middle lies on the ellipse of radii (2 * 2 * 1.5, 2).
    const TVec2 c(d.centerPoint[0].X * 1.5, d.centerPoint[0].Y);
    // Points 0 and 1 belong to the first line. Chord k of the arc, counted from 0, has points 2 +
    // 2k and 3 + 2k, so the fifth chord ends at 11.
    const TVec2 mid = pts[2 + 2 * 4 + 1];  // the end of the fifth chord of nine
    // Dividing by the radii 6 and 2 turns the ellipse into a unit circle, where the squares must
    // add up to 1.
    const double u = (mid.X - c.X) / 6, v = (mid.Y - c.Y) / 2;
    EXPECT_NEAR(u * u + v * v, 1, 1e-4);
}

// Measuring still follows the whole pen path, arcs included: to (3, 1), one unit right to (4, 1),
// then an arc of radius 1 from 45 to 135 degrees, which moves the pen by -R2 in x and by 0 in y.
// No strokes are stored, and the flag passed in as true comes back false.
TEST(ShxFontLib, MeasuringDrawsNothing)
{
    auto font = Font(10, 0, {{0x41, Bytes({8, 3, 1, 1, 0x10, 10, 1, 0x12, 0})}});
    TDraw d;
    bool isDraw = true;
    const TVec2 end = font->DrawSingleFont(QStringLiteral("0041"), font->GetFontDefine(QStringLiteral("0041")),
                                           TVec2(0, 0), -1, -1, true, isDraw, &d);
    EXPECT_TRUE(d.DrawStyle.empty());
    EXPECT_FALSE(isDraw);
    EXPECT_NEAR(end.X, 4 - R2, 1e-5);
    EXPECT_NEAR(end.Y, 1, 1e-5);
}

// An unbalanced push in one character must not move a later one: the stack
// is cleared for every character, whichever was interpreted first.
TEST(ShxFontLib, EachCharacterStartsWithAnEmptyStack)
{
    // 0041 moves to (3, 3), pushes and never pops; 0042 moves to (5, 0) and pops before it draws.
    // With an entry left on the stack, 0042 would begin at x = 30 instead of 50, as one font unit
    // is 10 in the cache.
    const QByteArray pushes = Bytes({2, 8, 3, 3, 5, 0});
    const QByteArray pops = Bytes({2, 8, 5, 0, 6, 1, 8, 0, 1, 0});
    auto first = Font(10, 0, {{0x41, pushes}, {0x42, pops}});
    // This font never interprets 0041, so its 0042 is the reference for one drawn after an
    // unbalanced push.
    auto second = Font(10, 0, {{0x41, pushes}, {0x42, pops}});
    ASSERT_TRUE(first->GetBuffer(QStringLiteral("0041")));
    TDraw* afterPush = first->GetBuffer(QStringLiteral("0042"));
    TDraw* alone = second->GetBuffer(QStringLiteral("0042"));
    ASSERT_EQ(afterPush->BeginPoint.size(), 1u);
    ASSERT_EQ(alone->BeginPoint.size(), 1u);
    EXPECT_DOUBLE_EQ(afterPush->BeginPoint[0].X, 50);
    EXPECT_DOUBLE_EQ(afterPush->BeginPoint[0].X, alone->BeginPoint[0].X);
    EXPECT_DOUBLE_EQ(afterPush->BeginPoint[0].Y, alone->BeginPoint[0].Y);
}

// A sub-shape keeps the stack of the character that calls it.
TEST(ShxFontLib, SubShapesShareTheStack)
{
    // Shape 0001 does nothing but pop. The caller pushes the origin, moves to (4, 4) with the pen
    // up and calls it. With a stack of its own the sub-shape would find nothing to pop, and the
    // line would begin at x = 40.
    auto font = Font(10, 0, {{0x01, Bytes({6, 0})}, {0x41, Bytes({5, 2, 8, 4, 4, 7, 1, 1, 0x10, 0})}});
    TDraw* d = font->GetBuffer(QStringLiteral("0041"));
    ASSERT_EQ(d->BeginPoint.size(), 1u);
    EXPECT_DOUBLE_EQ(d->BeginPoint[0].X, 0);  // popped back to the pushed origin
    EXPECT_DOUBLE_EQ(d->EndPoint[0].X, 10);
}

// Broken characters are cut where they break, with one log line, never read past.
TEST(ShxFontLib, MalformedCharactersAreCutAndLogged)
{
    // Each level calls the next 200 times and the last one draws 200 lines, so without a limit the
    // character would make 200 * 200 * 200 * 200 = 1.6 billion strokes. The nesting stays shallow,
    // so the depth limit does not stop this; a limit on the amount of work has to.
    QByteArray fanOut1, fanOut2, fanOut3, leaves;
    for (int i = 0; i < 200; ++i) {
        fanOut1 += Bytes({7, 0x11});
        fanOut2 += Bytes({7, 0x12});
        fanOut3 += Bytes({7, 0x13});
        leaves += Bytes({0x10});
    }
    const struct {
        const char* name;
        QByteArray bytes;
        // Strokes kept up to the cut: an exact count below 1000, an upper bound from there on. The
        // self-calling case gets 16 added to its value.
        size_t strokes;
        const char* logged;
    } cases[] = {
        {"arguments past the definition", Bytes({0x10, 8, 1}), 1, "arguments past the end"},
        {"code 9 without its terminator", Bytes({9, 1, 0, 1}), 1, "arguments past the end"},
        {"arc without its octant byte", Bytes({10, 1}), 0, "arguments past the end"},
        {"two-byte sub-shape cut short", Bytes({7, 0, 0, 1, 2}), 0, "arguments past the end"},
        {"scale divisor 0 is ignored", Bytes({3, 0, 0x10, 0}), 1, "divisor 0"},
        {"a sub-shape calling itself", Bytes({7, 0x20, 0}), 0, "nested deeper"},
        {"sub-shapes calling each other", Bytes({0x10, 7, 0x21, 0}), 1, "nested deeper"},
        {"sub-shapes calling many others", fanOut1 + Bytes({0}), 1u << 20, "more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captured anew for each case, so the line counts below belong to one font alone.
        TLogScope log;
        auto font = Font(10, 0,
                         {{0x20, Bytes({0x10, 7, 0x20, 0})},
                          {0x21, Bytes({7, 0x22, 0})},
                          {0x22, Bytes({7, 0x21, 0})},
                          {0x10, fanOut1 + Bytes({0})},
                          {0x11, fanOut2 + Bytes({0})},
                          {0x12, fanOut3 + Bytes({0})},
                          {0x13, leaves + Bytes({0})},
                          {0x41, c.bytes}});
        TDraw* d = font->GetBuffer(QStringLiteral("0041"));
        ASSERT_TRUE(d);
        // Shape 0020 draws one line and then calls itself, so 16 strokes mean that 16 nested
        // levels were interpreted before the next call was refused.
        if (c.strokes < 1000)
            EXPECT_EQ(d->DrawStyle.size(), c.strokes + (QByteArray(c.name).contains("itself") ? 16 : 0));
        else
            EXPECT_LE(d->DrawStyle.size(), c.strokes);
        const QStringList lines = log.Log->Lines();
        // One line is expected for the fan-out too, where callers on several levels are still open
        // when the limit is reached and must stop without logging again.
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("DrawSingleFont|"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.logged))) << lines[0].toStdString();
        // The cut character is cached as it is: asking again logs nothing more.
        EXPECT_EQ(font->GetBuffer(QStringLiteral("0041")), d);
        EXPECT_EQ(log.Log->Lines().size(), 1);
    }
}

// ---- file layouts

namespace {

// Numbers in the file are stored low byte first: 0x4E2D becomes 2D 4E.
QByteArray Le16(int v) { return Bytes({v & 0xFF, (v >> 8) & 0xFF}); }
// The low half comes first. The argument is unsigned, so a position such as 0xFFFFFF00 keeps its
// top bits through the shift.
QByteArray Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

} // namespace

TEST(ShxFontLib, ReadsTheThreeKinds)
{
    // Shape: index of 0000 and two shapes, 0041 registered twice (the first wins).
    const QByteArray info = QByteArrayLiteral("Demo") + Bytes({0, 21, 7, 2, 0});
    const QByteArray a1 = Bytes({0, 0x10, 0}), a2 = Bytes({0, 0x20, 0}), b = QByteArrayLiteral("b") + Bytes({0, 0x14, 0});
    // After the header come the first number, the last number and the entry count, then pairs of
    // number and size. No positions are stored: the definitions follow in index order, and each
    // begins where the sizes before it add up to.
    QByteArray shape = QByteArrayLiteral("AutoMade SHAPES 9\r\n\x1a") + Le16(0) + Le16(0x42) + Le16(4);
    shape += Le16(0) + Le16(info.size()) + Le16(0x41) + Le16(a1.size()) + Le16(0x41) + Le16(a2.size()) + Le16(0x42) +
             Le16(b.size()) + info + a1 + a2 + b;
    auto s = TShxFontLib::Parse(shape, QStringLiteral("/fonts/My.Font.SHX"));
    // The folder is dropped, the name is cut at its first dot and made lower case.
    EXPECT_EQ(s->FileName(), QStringLiteral("my"));
    EXPECT_EQ(s->FontType(), QStringLiteral("shape"));
    EXPECT_EQ(s->Version(), QStringLiteral("automade shapes 9"));
    EXPECT_EQ(s->HeadInfo(), QStringLiteral("Demo") + QChar(0));
    // FontCount counts distinct codes, 0000 among them, while Defines keeps the repeated 0041 as
    // an entry too.
    EXPECT_EQ(s->FontCount(), 3);
    EXPECT_EQ(s->Defines().size(), 4u);
    EXPECT_EQ(s->TopHeight(), 21);
    EXPECT_EQ(s->BottomHeight(), 7);
    EXPECT_EQ(s->HorizontalAndVerticalType(), 2);
    EXPECT_EQ(s->GetFontDefine(QStringLiteral("0041")), a1);
    EXPECT_TRUE(s->HasCode(QStringLiteral("0042")));
    EXPECT_FALSE(s->HasCode(QStringLiteral("0043")));
    EXPECT_TRUE(s->GetFontDefine(QStringLiteral("0043")).isEmpty());
    EXPECT_EQ(s->GetBuffer(QStringLiteral("0043")), nullptr);

    // Big font: positions from the start of the file; an all-zero entry is skipped.
    const QByteArray head = QByteArrayLiteral("bigfont\r\n\x1a");
    const QByteArray zh = Bytes({0, 0x14, 0x10, 0});
    QByteArray big = head + Le16(0) + Le16(3) + Le16(1) + Le16(0xA1) + Le16(0xFE);
    // The file has 20 bytes so far and three index entries of 8 follow, so the definitions begin
    // at 20 + 24 = 44. The second one starts after the 9-byte information record, at 53.
    const int defs = big.size() + 3 * 8;
    big += Le16(0) + Le16(info.size()) + Le32(defs) + QByteArray(8, '\0') + Le16(0xD6D0) + Le16(zh.size()) +
           Le32(defs + info.size()) + info + zh;
    auto bf = TShxFontLib::Parse(big, QStringLiteral("hz.shx"));
    EXPECT_EQ(bf->FontType(), QStringLiteral("bigfont"));
    EXPECT_EQ(bf->FontCount(), 2);
    EXPECT_EQ(bf->Defines().size(), 2u);
    EXPECT_EQ(bf->GetFontDefine(QStringLiteral("d6d0")), zh);
    EXPECT_EQ(bf->TopHeight(), 21);

    // Unicode font: the 32-bit count's upper half and the information block form entry 0000.
    QByteArray uni = QByteArrayLiteral("unifont 1.0\r\n\x1a") + Le32(2) + Le16(info.size()) + info + Le16(0x4E2D) +
                     Le16(zh.size()) + zh;
    // The count of 2 includes the information record, so just one more entry follows it.
    auto uf = TShxFontLib::Parse(uni, QStringLiteral("u.shx"));
    EXPECT_EQ(uf->FontType(), QStringLiteral("unifont"));
    EXPECT_EQ(uf->FontCount(), 2);
    EXPECT_EQ(uf->GetFontDefine(QStringLiteral("4E2D")), zh);
    EXPECT_EQ(uf->HeadInfo(), QStringLiteral("Demo") + QChar(0));

    // Unknown header: no shapes.
    auto unk = TShxFontLib::Parse(QByteArrayLiteral("something else\r\n\x1a") + Le16(1), QStringLiteral("x.shx"));
    // An unknown header is not an error: Parse returns a font without shapes, and its queries
    // answer with null or 0.
    EXPECT_EQ(unk->FontType(), QStringLiteral("unknown"));
    EXPECT_EQ(unk->FontCount(), 0);
    EXPECT_EQ(unk->GetBuffer(QStringLiteral("0041")), nullptr);
    EXPECT_EQ(unk->TopHeight(), 0);
}

TEST(ShxFontLib, MalformedFilesAreRefused)
{
    const QByteArray info = QByteArrayLiteral("i") + Bytes({0, 10, 0, 0, 0});
    const QByteArray shapeHead = QByteArrayLiteral("shapes\r\n\x1a");
    const QByteArray bigHead = QByteArrayLiteral("bigfont\r\n\x1a");
    const QByteArray uniHead = QByteArrayLiteral("unifont\r\n\x1a");
    // Several cases claim far more data than follows. 0xFFFF index entries would need 65535 * 4 =
    // 262140 bytes, and the position 0xFFFFFF00 would turn into -256 if it were taken as a signed
    // 32-bit number.
    const struct {
        const char* name;
        QByteArray data;
        // Part of the expected message, so that a case cannot pass by failing some other check.
        const char* why;
    } cases[] = {
        {"no header terminator", QByteArrayLiteral("shapes\r\n") + Le16(0), "header terminator"},
        {"truncated body", shapeHead + Le16(0), "last shape number"},
        {"truncated index", shapeHead + Le16(0) + Le16(0) + Le16(3) + Le16(0) + Le16(1), "shape index"},
        {"index count far beyond the file", shapeHead + Le16(0) + Le16(0) + Le16(0xFFFF), "shape index"},
        {"definition past the end", shapeHead + Le16(0) + Le16(0) + Le16(1) + Le16(0x41) + Le16(50) + Bytes({0, 0x10}), "shape definition"},
        {"big-font position past the end",
         bigHead + Le16(0) + Le16(1) + Le16(0) + Le16(0x41) + Le16(3) + Le32(0xFFFFFF00u) + Bytes({0, 0x10, 0}),
         "big-font definition"},
        {"big-font escape ranges beyond the file", bigHead + Le16(0) + Le16(0) + Le16(500), "escape ranges"},
        {"big-font index beyond the file", bigHead + Le16(0) + Le16(40) + Le16(0) + QByteArray(16, '\1'), "big-font index"},
        {"unicode-font count beyond the file", uniHead + Le16(30000) + Le16(0), "unicode-font entries"},
        {"unicode-font length beyond the file", uniHead + Le32(1) + Le16(400) + info, "unicode-font definition"},
        {"information record too short", shapeHead + Le16(0) + Le16(0) + Le16(1) + Le16(0) + Le16(3) + Bytes({'i', 0, 10}), "information record"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TShxFontLib::Parse(c.data, QStringLiteral("bad.shx"));
            ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.why))) << e.Message().toStdString();
        }
        // The same bytes now go through the manager, which has to turn the exception into a null
        // result and one log line instead of passing it on.
        TLogScope log;
        const QString path = dir.filePath(QStringLiteral("bad.shx"));
        WriteFile(path, c.data);
        EXPECT_EQ(TShxFontManager::GetShxFileInfo(path), nullptr);
        ASSERT_EQ(log.Log->Lines().size(), 1);
        EXPECT_TRUE(log.Log->Lines()[0].startsWith(QStringLiteral("GetShxFileInfo|读取形文件出错 ")));
    }
}

// ---- the manager

TEST(ShxFontManager, KeysDropTheExtensionAndIgnoreCase)
{
    const QByteArray font = WriteShx(Source(QStringLiteral("shape"), 10, 0, {{0x41, Bytes({0x10, 0})}}));
    for (const QString& name : {QStringLiteral("TXT.SHX"), QStringLiteral("txt.shx"), QStringLiteral("Txt.Shx")}) {
        // Each spelling gets its own folder: side by side, the three would be one file on a file
        // system that ignores case, and three files with the same key on others.
        QTemporaryDir dir;
        WriteFile(dir.filePath(name), font);
        WriteFile(dir.filePath(QStringLiteral("readme.txt")), "x");
        TShxFontManager m(dir.path());
        EXPECT_EQ(m.ShxFiles().keys(), QStringList{QStringLiteral("TXT")}) << name.toStdString();
        // Keys are upper case, but the path keeps the spelling found on disk, which a
        // case-sensitive file system needs to open the file.
        EXPECT_EQ(m.FindShxFile(QStringLiteral("tXt")), dir.filePath(name));
        TShxFontLib* lib = m.GetFontLib(QStringLiteral("txt"));
        ASSERT_TRUE(lib);
        EXPECT_EQ(m.GetFontLib(QStringLiteral("TXT")), lib);
        EXPECT_TRUE(lib->GetBuffer(QStringLiteral("0041")));
    }
}

TEST(ShxFontManager, MissingAndBrokenFonts)
{
    TLogScope log;
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.shx"));
    WriteFile(bad, QByteArrayLiteral("shapes without terminator"));
    TShxFontManager m(dir.path());
    EXPECT_EQ(m.GetFontLib(QStringLiteral("none")), nullptr);
    EXPECT_TRUE(m.LoadedFontNames().isEmpty());  // nothing stored for an unknown name
    EXPECT_EQ(m.GetFontLib(QStringLiteral("bad")), nullptr);
    // The failure is remembered under its key, so BAD is listed although no font came of it.
    EXPECT_EQ(m.LoadedFontNames(), QStringList{QStringLiteral("BAD")});
    // Mended on disk, it is still the remembered failure: never read again.
    WriteFile(bad, WriteShx(Source(QStringLiteral("shape"), 10, 0, {{0x41, Bytes({0x10, 0})}})));
    EXPECT_EQ(m.GetFontLib(QStringLiteral("BAD")), nullptr);
    // The one line comes from the first read of the broken file; the unknown name and the repeated
    // request add none.
    EXPECT_EQ(log.Log->Lines().size(), 1);

    TShxFontManager none(dir.filePath(QStringLiteral("no such folder")));
    EXPECT_TRUE(none.ShxFiles().isEmpty());
    EXPECT_EQ(none.GetFontLib(QStringLiteral("bad")), nullptr);
}

TEST(ShxFontManager, OneInterpretationPerCharacterAcrossThreads)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("t.shx")),
              WriteShx(Source(QStringLiteral("shape"), 10, 0, {{0x41, Bytes({5, 0x10, 6, 0x14, 0})}})));
    TShxFontManager m(dir.path());
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates. The index is captured by value because the loop goes on changing it.
    std::vector<TDraw*> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            TShxFontLib* lib = m.GetFontLib(QStringLiteral("t"));
            got[i] = lib ? lib->GetBuffer(QStringLiteral("0041")) : nullptr;
        });
    for (auto& t : threads)
        t.join();
    for (TDraw* d : got) {
        ASSERT_TRUE(d);
        // All threads must get the same object: a late interpretation may not replace a character
        // whose pointer was already handed out.
        EXPECT_EQ(d, got[0]);
    }
    // The character pushes, draws right, pops and draws up. More than two strokes would mean that
    // it was interpreted into the same object again.
    EXPECT_EQ(got[0]->DrawStyle.size(), 2u);
}
