// Figures of ordinary drawings written by ezdxf (cadcorpus.py), read, converted
// and drawn by the viewer's OpenGL canvas, checked in the pixels of that picture:
// the hidden edges of 3DFACEs, closed splines, wipeout frames, the dots of hatch
// patterns and line types, transparency, and raster images found and missing.
#include "DrawingCompare.h"
#include "GLPicture.h"

#include "CADPicture.h"
#include "CADPolyLine.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Classes.h"
#include "Document.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cmath>
#include <functional>

namespace {

std::vector<TEntity*> TopLevelOf(TDocument& doc)
{
    std::vector<TEntity*> out;
    for (int i = 0; i < doc.Entities().Count(); ++i)
        out.push_back(static_cast<TEntity*>(doc.Entities().Items(i)));
    return out;
}

class FigureCorpus : public TCorpusTest {
protected:
    // Writes the case, converts each version of it and draws the window of it.
    void ForEachVersion(const char* name, double x0, double y0, double x1, double y1, double pxPerUnit,
                        const std::function<void(const TCorpusFile&, TDocument&, const TGLPicture&)>& check)
    {
        const QString dir = TestEnv::Root() + QStringLiteral("/figure_corpus");
        const std::vector<TCorpusFile> files = WriteCorpus(dir, {QString::fromLatin1(name)});
        ASSERT_FALSE(files.empty()) << name;
        for (const TCorpusFile& f : files) {
            SCOPED_TRACE((f.Case + QLatin1Char(' ') + f.Version).toStdString());
            TDocument doc;
            ConvertForCompare(f.File, &doc);
            const TGLPicture pic(TopLevelOf(doc), x0, y0, x1, y1, pxPerUnit);
            ASSERT_TRUE(pic.Ok()) << "no OpenGL context";
            pic.Save(QStringLiteral("figures_%1_%2").arg(f.Case, f.Version));
            check(f, doc, pic);
        }
    }
};

} // namespace

// Quad i and triangle i carry the invisible-edge flags i: an edge is drawn
// exactly when its bit is clear (the triangle's closing edge is the fourth).
TEST_F(FigureCorpus, AFacesInvisibleEdgesAreLeftOut)
{
    ForEachVersion("faceedges", -2, -2, 322, 32, 4, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        for (int i = 0; i < 16; ++i) {
            const double x = 20 * i;
            struct TEdge {
                int Bit;
                TVec2 Mid;
            };
            const TEdge quad[] = {{0, {x + 5, 0}}, {1, {x + 10, 5}}, {2, {x + 5, 10}}, {3, {x, 5}}};
            const TEdge tri[] = {{0, {x + 5, 20}}, {1, {x + 7.5, 25}}, {3, {x + 2.5, 25}}};
            for (const TEdge& e : quad)
                EXPECT_EQ(pic.LitNear(e.Mid.X, e.Mid.Y), !(i & (1 << e.Bit)))
                    << "quad with flags " << i << ", edge " << e.Bit + 1;
            for (const TEdge& e : tri)
                EXPECT_EQ(pic.LitNear(e.Mid.X, e.Mid.Y), !(i & (1 << e.Bit)))
                    << "triangle with flags " << i << ", edge " << e.Bit + 1;
        }
    });
}

// Each closed spline is a loop all round: lit at every 30 degrees within its
// ring, also on the way back to its first point; the clamped one is closed by
// the chord from its end to its start.
TEST_F(FigureCorpus, ClosedSplinesAreDrawnClosed)
{
    ForEachVersion("closedsplines", -14, -14, 124, 14, 6, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        struct TLoop {
            const char* Name;
            TVec2 Centre;
            double Inner, Outer;  // the ring the curve keeps to
        } const loops[] = {{"fit points", {0, 0}, 8.5, 11.5},
                           {"periodic, control points repeated", {40, 0}, 5, 9},
                           {"periodic, one knot more than control points", {80, 0}, 5, 9}};
        for (const TLoop& l : loops)
            for (int deg = 0; deg < 360; deg += 30) {
                const double a = deg * M_PI / 180;
                bool lit = false;
                for (double r = l.Inner; r <= l.Outer && !lit; r += 0.1)
                    lit = pic.LitNear(l.Centre.X + r * std::cos(a), l.Centre.Y + r * std::sin(a), 0);
                EXPECT_TRUE(lit) << l.Name << " at " << deg << " degrees";
            }
        for (double x : {111.5, 115.0, 118.5})
            EXPECT_TRUE(pic.LitNear(x, 0)) << "closing chord of the clamped spline at x " << x;
        EXPECT_TRUE(pic.LitNear(115, 7.5)) << "the clamped spline's curve";
    });
}

// The frame of every wipeout, polygonal or a rectangle of two corners: lit in
// the middle of each edge, dark inside (nothing is drawn over the area).
TEST_F(FigureCorpus, EveryWipeoutShowsItsFrame)
{
    ForEachVersion("wipeouts", -2, -2, 52, 12, 8, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        struct TShape {
            const char* Name;
            std::vector<TVec2> Corners;
            TVec2 Inside;
        } const shapes[] = {{"triangle", {{0, 0}, {10, 0}, {5, 10}}, {5, 3}},
                            {"four-sided", {{20, 0}, {32, 0}, {34, 10}, {18, 8}}, {26, 4}},
                            {"rectangle of two corners", {{40, 0}, {50, 0}, {50, 8}, {40, 8}}, {45, 4}}};
        for (const TShape& s : shapes) {
            for (size_t k = 0; k < s.Corners.size(); ++k) {
                const TVec2 a = s.Corners[k], b = s.Corners[(k + 1) % s.Corners.size()];
                EXPECT_TRUE(pic.LitNear((a.X + b.X) / 2, (a.Y + b.Y) / 2)) << s.Name << ", edge " << k + 1;
            }
            EXPECT_FALSE(pic.LitNear(s.Inside.X, s.Inside.Y, 2)) << s.Name << " inside";
        }
    });
}

// The dots of hatch patterns are points, each drawn: DOTS (every dot of its
// grid inside the square lit), AR-SAND and AR-CONC (every point of the
// pattern lit); and the dots of the DOT line type stand apart, dark between.
TEST_F(FigureCorpus, PatternDotsAreDrawn)
{
    ForEachVersion("patterndots", -2, -12, 142, 42, 4, [](const TCorpusFile&, TDocument& doc, const TGLPicture& pic) {
        // the thumbnails' canvas draws the same dots, a pixel each
        const QImage gdi = DrawDocument(doc, TARect(-2, -12, 142, 42), QSize(576, 216));
        auto gdiLit = [&](const TVec2& q) {
            const int cx = int(std::lround(4 * (q.X + 2))), cy = 216 - int(std::lround(4 * (q.Y + 12)));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (gdi.rect().contains(cx + dx, cy + dy) && qGray(gdi.pixel(cx + dx, cy + dy)) > 60)
                        return true;
            return false;
        };
        // DOTS at scale 4: lines k through k * (3.175, 6.35), a dot every 6.35 along x
        int grid = 0;
        for (int k = 0; k < 8; ++k)
            for (int j = -8; j < 8; ++j) {
                const TVec2 q(3.175 * k + 6.35 * j, 6.35 * k);
                if (q.X < 1 || q.X > 39 || q.Y < 1 || q.Y > 39)
                    continue;
                ++grid;
                EXPECT_TRUE(pic.LitNear(q.X, q.Y)) << "DOTS dot at " << q.X << "," << q.Y;
                EXPECT_TRUE(gdiLit(q)) << "DOTS dot in the thumbnail at " << q.X << "," << q.Y;
                EXPECT_FALSE(pic.LitNear(q.X + 3.175, q.Y + 3.175, 1)) << "DOTS between dots at " << q.X << "," << q.Y;
            }
        EXPECT_GT(grid, 30);
        int points[3] = {0, 0, 0}, inner = 0;
        for (TEntity* e : TopLevelOf(doc))
            if (auto* p = dynamic_cast<TPointFigure*>(e)) {
                const TVec2 q = p->Point();
                const int square = int(std::floor(q.X / 50));
                ASSERT_TRUE(square >= 0 && square < 3 && q.X - 50 * square <= 40 && q.Y >= 0 && q.Y <= 40)
                    << "a dot outside its hatch at " << q.X << "," << q.Y;
                ++points[square];
                inner += square == 0 && q.X >= 1 && q.X <= 39 && q.Y >= 1 && q.Y <= 39;
                EXPECT_TRUE(pic.LitNear(q.X, q.Y)) << q.X << "," << q.Y;
            }
        EXPECT_EQ(inner, grid);
        EXPECT_GT(points[1], 20) << "AR-SAND";
        EXPECT_GT(points[2], 20) << "AR-CONC";
        // DOT at $LTSCALE 20: a dot every 10.16 from x 0, nothing halfway
        for (int j = 1; j < 13; ++j) {
            EXPECT_TRUE(pic.LitNear(10.16 * j, -10)) << "line type dot " << j;
            EXPECT_FALSE(pic.LitNear(10.16 * j + 5.08, -10, 1)) << "line type gap " << j;
        }
    });
}

// Red solids over black: 60 % transparent of their own, 50 % by their layer,
// opaque, and 70 % by block from their insertion; each blends as its alpha says.
TEST_F(FigureCorpus, TransparencyBlendsByEntityLayerAndBlock)
{
    ForEachVersion("transparency", -2, -2, 72, 12, 6, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        struct TCase {
            const char* Name;
            double X;
            int Red;  // 255 times the opacity
        } const cases[] = {{"own 60 %", 5, 102}, {"by layer 50 %", 25, 127}, {"opaque", 45, 255}, {"by block 70 %", 65, 76}};
        for (const TCase& c : cases) {
            const QColor got = pic.At(c.X, 5);
            EXPECT_NEAR(got.red(), c.Red, 8) << c.Name;
            EXPECT_LT(got.green() + got.blue(), 16) << c.Name;
        }
    });
}

// A raster image whose file is missing is its frame with the file's name in
// it; one whose file lies beside the drawing shows its pixels.
TEST_F(FigureCorpus, RasterImagesShowTheirPictureOrTheirFrameAndName)
{
    ForEachVersion("images", -2, -2, 92, 22, 8, [](const TCorpusFile&, TDocument& doc, const TGLPicture& pic) {
        for (const TVec2& mid : {TVec2(20, 0), TVec2(40, 10), TVec2(20, 20), TVec2(0, 10)})
            EXPECT_TRUE(pic.LitNear(mid.X, mid.Y)) << "missing picture's frame at " << mid.X << "," << mid.Y;
        bool named = false;
        for (TEntity* e : TopLevelOf(doc))
            if (auto* t = dynamic_cast<TText*>(e))
                named = named || t->Text() == QLatin1String("site-photo.png");
        EXPECT_TRUE(named) << "the missing file's name";
        const QRectF ink = pic.Ink(2, 2, 38, 18);
        ASSERT_FALSE(ink.isEmpty()) << "no name inside the frame";
        EXPECT_GT(ink.width(), 15);
        EXPECT_NEAR(ink.center().x(), 20, 2);
        EXPECT_NEAR(ink.center().y(), 10, 2);
        for (const TVec2& q : {TVec2(55, 5), TVec2(70, 10), TVec2(85, 15)}) {
            const QColor c = pic.At(q.X, q.Y);
            EXPECT_TRUE(c.green() > 200 && c.red() < 60 && c.blue() < 60)
                << "found picture at " << q.X << "," << q.Y << ": " << c.name().toStdString();
        }
    });
}

// Spline-fit polylines draw their curve alone: lit along the curve (points of the
// B-spline of each frame), dark at the frame's corners off the curve and along
// the chord from the curve's end back to the frame's start; the closed one closes
// on its curve. The closed fit-point spline leaves and reaches its first point
// along its stored tangents (1, 1), not along the way a curve without them runs.
TEST_F(FigureCorpus, SplineFitPolylinesDrawTheirCurveAndSplinesTheirTangents)
{
    ForEachVersion("splinefits", -15, -60, 100, 25, 8, [](const TCorpusFile& f, TDocument&, const TGLPicture& pic) {
        struct TKind {
            const char* Name;
            std::vector<TVec2> Curve;  // on the curve
            std::vector<TVec2> Off;    // frame corners and chords off it
        } const kinds[] = {
            {"open quadratic, curve first",
             {{0, 0}, {8.75, 12.5}, {15, 10}, {20, 5}, {25, 10}, {31.25, 12.5}, {40, 0}},
             {{10, 20}, {20, 0}, {30, 20}, {12, 0}, {28, 0}, {5, 10}}},
            {"open cubic, frame first",
             {{50, 0}, {56.641, 10}, {61.875, 12.5}, {70, 10}, {78.125, 12.5}, {83.359, 10}, {90, 0}},
             {{60, 20}, {70, 0}, {80, 20}, {60, 0}, {80, 0}, {55, 10}}},
            {"closed quadratic, curve first",
             {{10, -50}, {17.5, -47.5}, {20, -40}, {17.5, -32.5}, {10, -30}, {2.5, -32.5}, {0, -40}, {2.5, -47.5}},
             {{0, -50}, {20, -50}, {20, -30}, {0, -30}, {5, -50}, {0, -45}}},
        };
        for (const TKind& k : kinds) {
            for (const TVec2& q : k.Curve)
                EXPECT_TRUE(pic.LitNear(q.X, q.Y, 2)) << k.Name << ": curve at " << q.X << "," << q.Y;
            for (const TVec2& q : k.Off)
                EXPECT_FALSE(pic.LitNear(q.X, q.Y, 2)) << k.Name << ": frame or chord at " << q.X << "," << q.Y;
        }
        if (f.Version == QLatin1String("12"))
            return;
        // 0.8 from the first point (70, -30) both ways along (1, 1), and where a
        // curve leaving it level would be
        const double s = 0.8 / std::sqrt(2.0);
        EXPECT_TRUE(pic.LitNear(70 + s, -30 + s, 2)) << "leaving along the start tangent";
        EXPECT_TRUE(pic.LitNear(70 - s, -30 - s, 2)) << "arriving along the end tangent";
        EXPECT_FALSE(pic.LitNear(70.8, -30.05, 1)) << "leaving level";
        EXPECT_FALSE(pic.LitNear(69.2, -30.05, 1)) << "arriving level";
        for (const TVec2& q : {TVec2(70, -30), TVec2(80, -40), TVec2(70, -50), TVec2(60, -40)})
            EXPECT_TRUE(pic.LitNear(q.X, q.Y)) << "the closed spline through its fit point " << q.X << "," << q.Y;
    });
}

// A "normal" hatch of three nested squares fills the outer ring and the inner
// square and leaves the ring between empty, whatever flags its loops carry
// (all outermost, all external, none) and in whatever order they are listed.
// "Outer" and "ignore" leave out the loops inside others unless the loops'
// flags mark them as ones the style draws (outermost or external for "outer",
// external for "ignore"): marked, they fill by nesting as "normal" does.
TEST_F(FigureCorpus, HatchIslandsAreFoundByNesting)
{
    ForEachVersion("hatchnesting", -5, -5, 195, 195, 4, [](const TCorpusFile&, TDocument& doc, const TGLPicture& pic) {
        // as converted, and as the drawing cache stores it and reads it back
        TDocument stored;
        TMemoryStream bin;
        doc.SaveToStream(bin);
        bin.SetPosition(0);
        stored.LoadFromStream(bin);
        const TGLPicture again(TopLevelOf(stored), -5, -5, 195, 195, 4);
        const char* names[] = {"all outermost (16)", "all external (1)", "no flags", "1, 16, 0 innermost first"};
        struct TRow {
            double Y;
            const char* What;
            bool Between[4], Inner[4];  // per flag set: the ring between filled, the inner square filled
        };
        const TRow rows[] = {
            {0, "normal, polyline paths", {false, false, false, false}, {true, true, true, true}},
            {50, "normal, paths of line edges", {false, false, false, false}, {true, true, true, true}},
            {100, "outer", {false, false, false, false}, {true, true, false, false}},
            {150, "ignore", {true, false, true, true}, {true, true, true, true}},
        };
        for (const TGLPicture* p : {&pic, &again})
            for (const TRow& r : rows)
                for (int i = 0; i < 4; ++i) {
                    SCOPED_TRACE(p == &pic ? "converted" : "stored and read back");
                    SCOPED_TRACE(r.What);
                    const double x = 50 * i;
                    auto filled = [&](double dx) { return p->At(x + dx, r.Y + 20).red() > 100; };
                    EXPECT_TRUE(filled(5)) << names[i] << ": the outer ring";
                    EXPECT_EQ(filled(12.5), r.Between[i]) << names[i] << ": the ring between";
                    EXPECT_EQ(filled(20), r.Inner[i]) << names[i] << ": the island inside the island";
                }
    });
}

// A solid hatch whose transparency is by block takes its insertion's: red over
// black at 40 % opacity in the insertion at 60 %; as a fill where the insertion
// has none.
TEST_F(FigureCorpus, HatchTransparencyByBlockBlends)
{
    ForEachVersion("hatchbyblock", -2, -2, 32, 12, 6, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        const QColor blended = pic.At(5, 5), plain = pic.At(25, 5);
        EXPECT_NEAR(blended.red(), 102, 8) << "in the insertion at 60 %";
        EXPECT_LT(blended.green() + blended.blue(), 16);
        EXPECT_NEAR(plain.red(), 200, 8) << "in the insertion without transparency, as any fill";
    });
}

// Every text takes its style's width factor, TrueType or SHX, TEXT or MTEXT, and
// an inline "\W" overrides it: each row's ink as wide as the row of the same text
// and font at width 1 times the factor drawn.
TEST_F(FigureCorpus, TextsTakeTheirStylesWidthFactor)
{
    ForEachVersion("widthfactors", -2, -225, 140, 15, 6, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        auto width = [&](int row) {
            const double y = -30.0 * row;
            return pic.Ink(-1, y - 4, 139, y + 13).width();
        };
        struct TRow {
            const char* Name;
            int Row, Reference;
            double Factor;
        } const rows[] = {{"MTEXT, TrueType 0.7", 0, 1, 0.7},   {"MTEXT, SHX 0.7", 2, 3, 0.7},
                          {"TEXT, TrueType 0.7", 4, 1, 0.7},    {"TEXT, SHX 0.7", 5, 3, 0.7},
                          {"MTEXT, TrueType 0.7, \\W1;", 6, 1, 1}, {"MTEXT, SHX 0.7, \\W1;", 7, 3, 1}};
        for (const TRow& r : rows) {
            const double ref = width(r.Reference);
            ASSERT_GT(ref, 40) << r.Name << ": reference row " << r.Reference;
            EXPECT_NEAR(width(r.Row) / ref, r.Factor, 0.03) << r.Name;
        }
    });
}

namespace {

// Whether a pixel within r of (x, y) is of the colour's hue: its full channels
// bright (over 150; a fill is drawn a little darker than its lines), its empty
// ones dark (under 60).
bool ColourNear(const TGLPicture& pic, double x, double y, QColor want, int r = 1)
{
    auto like = [](int got, int wanted) { return wanted > 128 ? got > 150 : got < 60; };
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const QColor c = pic.At(x + dx / pic.K, y + dy / pic.K);
            if (like(c.red(), want.red()) && like(c.green(), want.green()) && like(c.blue(), want.blue()))
                return true;
        }
    return false;
}

} // namespace

// Each MLINE draws its style: the elements at the style's offsets times the MLINE's
// scale in their own colours (WALL3's middle one dashed by CENTER), the caps the style
// names at either end (a square start, a round end; a round start and square end; inner
// arcs only), and FILLED's fill between its outer lines.
TEST_F(FigureCorpus, AnMLineDrawsItsStylesElementsCapsAndFill)
{
    ForEachVersion("mlinestyles", -20, -135, 220, 20, 4, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        const QColor red(255, 0, 0), yellow(255, 255, 0), blue(0, 0, 255), green(0, 255, 0), cyan(0, 255, 255);
        for (double x : {20.0, 100.0, 180.0}) {
            EXPECT_TRUE(ColourNear(pic, x, 10, red)) << "WALL3 top element at x " << x;
            EXPECT_TRUE(ColourNear(pic, x, -10, blue)) << "WALL3 bottom element at x " << x;
            EXPECT_TRUE(ColourNear(pic, x, -50, green)) << "FILLED top element at x " << x;
            EXPECT_TRUE(ColourNear(pic, x, -60, cyan, 0)) << "FILLED's fill at x " << x;
            for (double y : {-114.0, -118.0, -122.0, -126.0})
                EXPECT_TRUE(pic.LitNear(x, y)) << "FOUR element at y " << y << ", x " << x;
        }
        // CENTER at $LTSCALE 4 (dashes of 5 and 1, gaps of 1): yellow, with gaps
        int lit = 0, dark = 0;
        for (double x = 10; x < 190; x += 0.25) {
            const bool on = ColourNear(pic, x, 0, yellow, 0) || ColourNear(pic, x, -0.25, yellow, 0);
            lit += on;
            dark += !on && !pic.LitNear(x, 0, 1);
        }
        EXPECT_GT(lit, 400) << "the yellow middle element";
        EXPECT_GT(dark, 80) << "the gaps of its CENTER line type";
        // WALL3: a square start across at x 0 (its halves in the outer elements'
        // colours), a round end (through x 210)
        EXPECT_TRUE(ColourNear(pic, 0, 5, red)) << "WALL3 square start cap, upper half";
        EXPECT_TRUE(ColourNear(pic, 0, -5, blue)) << "WALL3 square start cap, lower half";
        EXPECT_TRUE(pic.LitNear(210, 0)) << "WALL3 round end cap";
        EXPECT_FALSE(pic.LitNear(-10, 0, 2)) << "no round cap at WALL3's start";
        EXPECT_TRUE(pic.LitNear(200 + 10 * std::cos(M_PI / 4), 10 * std::sin(M_PI / 4))) << "WALL3 end arc at 45 degrees";
        // FILLED: a round start (through x -10, filled), a square end
        EXPECT_TRUE(ColourNear(pic, -10, -60, green)) << "FILLED round start cap";
        EXPECT_TRUE(ColourNear(pic, -5, -60, cyan, 0)) << "FILLED's fill inside its round cap";
        EXPECT_TRUE(pic.LitNear(200, -55) && pic.LitNear(200, -65)) << "FILLED square end cap";
        EXPECT_FALSE(pic.LitNear(205, -60, 2)) << "nothing past FILLED's square end";
        // FOUR: inner arcs (through x -2 and 202), no outer ones (x -6 and 206 dark)
        EXPECT_TRUE(pic.LitNear(-2, -120)) << "FOUR inner start arc";
        EXPECT_TRUE(pic.LitNear(202, -120)) << "FOUR inner end arc";
        EXPECT_FALSE(pic.LitNear(-6, -120, 2)) << "no outer start arc";
        EXPECT_FALSE(pic.LitNear(206, -120, 2)) << "no outer end arc";
    });
}

// A spline LEADER is the curve through its vertices, the same as the SPLINE through
// the same points beside it: above its straight pieces (dark at their middles),
// through every vertex.
TEST_F(FigureCorpus, ASplineLeaderIsTheCurveThroughItsVertices)
{
    ForEachVersion("splineleader", -5, -5, 145, 50, 6, [](const TCorpusFile&, TDocument&, const TGLPicture& pic) {
        for (const TVec2& v : {TVec2(0, 0), TVec2(20, 40), TVec2(40, 0)})
            EXPECT_TRUE(pic.LitNear(v.X, v.Y, 2)) << "vertex " << v.X << "," << v.Y;
        EXPECT_FALSE(pic.LitNear(10, 20, 2)) << "the straight first piece";
        EXPECT_FALSE(pic.LitNear(30, 20, 2)) << "the straight second piece";
        // column by column, the leader's ink where the spline's is
        for (double x : {4.0, 8.0, 12.0, 16.0, 24.0, 28.0, 32.0, 36.0}) {
            const QRectF leader = pic.Ink(x - 0.1, -2, x + 0.1, 48), spline = pic.Ink(x + 99.9, -2, x + 100.1, 48);
            ASSERT_FALSE(leader.isEmpty() || spline.isEmpty()) << "column x " << x;
            EXPECT_NEAR(leader.center().y(), spline.center().y(), 0.5) << "column x " << x;
        }
    });
}

// A dashed line in a block inserted at x100 and at x0.5 draws its pattern scaled with
// the insertion: dash for dash as its model-space twin in the pattern scaled alike.
TEST_F(FigureCorpus, LineTypesInABlockScaleWithTheInsertion)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/figure_corpus");
    const std::vector<TCorpusFile> files = WriteCorpus(dir, {QStringLiteral("blocklinetypes")});
    ASSERT_EQ(files.size(), 3u);
    for (const TCorpusFile& f : files) {
        SCOPED_TRACE((f.Case + QLatin1Char(' ') + f.Version).toStdString());
        TDocument doc;
        ConvertForCompare(f.File, &doc);
        struct TTwin {
            const char* Name;
            double X0, X1, Y, TwinY, PxPerUnit;
        } const twins[] = {{"x100", -10, 1010, 0, 100, 0.5}, {"x0.5", -1, 6, -10, -12, 40}};
        for (const TTwin& t : twins) {
            const TGLPicture pic(TopLevelOf(doc), t.X0, std::min(t.Y, t.TwinY) - 1 / t.PxPerUnit * 8, t.X1,
                                 std::max(t.Y, t.TwinY) + 1 / t.PxPerUnit * 8, t.PxPerUnit);
            ASSERT_TRUE(pic.Ok()) << "no OpenGL context";
            pic.Save(QStringLiteral("figures_blocklinetypes_%1_%2").arg(f.Version, QString::fromLatin1(t.Name)));
            const double len = t.Name[1] == '1' ? 1000 : 5;
            int samples = 0, differ = 0, dark = 0, twinLit = 0;
            for (double x = len * 0.01; x < len * 0.99; x += 1 / t.PxPerUnit) {
                const bool block = pic.LitNear(x, t.Y, 1), twin = pic.LitNear(x, t.TwinY, 1);
                ++samples;
                differ += block != twin;
                dark += !block;
                twinLit += twin;
            }
            EXPECT_GT(twinLit, samples / 2) << t.Name << ": the twin's dashes";
            EXPECT_LT(differ, samples / 20) << t.Name << ": pixels where the insertion and its twin differ";
            EXPECT_GT(dark, samples / 20) << t.Name << ": the gaps of the insertion's dashes";
        }
    }
}
