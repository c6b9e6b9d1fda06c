// Texts of blocks inserted with unequal, negative and nested scales, read
// from DXF written here, converted and drawn by the viewer's OpenGL canvas.
// A multi-line text goes through the insertion as its lines and arcs do: every
// lit pixel of the text drawn in its block, carried by the insertion's map,
// must be lit in the drawing, and every lit pixel of the drawing must come
// back from a pixel of the block's text. Attributes by block take their
// insertion's colour at every level of nesting.
#include "GLPicture.h"

#include "CADBlock.h"
#include "CADText.h"
#include "Document.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

namespace {

// ---- DXF writing

QByteArray N(double v) { return QByteArray::number(v, 'g', 17); }

struct TDxfWriter {
    int Handle = 0x100;
    QByteArray H() { return QByteArray::number(++Handle, 16).toUpper(); }

    QByteArray MText(double x, double y, double h, double w, const QByteArray& text, int attach = 1,
                     double dx = 1, double dy = 0)
    {
        return "  0\nMTEXT\n  5\n" + H() + "\n  8\n0\n 10\n" + N(x) + "\n 20\n" + N(y) + "\n 30\n0\n 40\n" + N(h) +
               "\n 41\n" + N(w) + "\n 71\n" + QByteArray::number(attach) + "\n 11\n" + N(dx) + "\n 21\n" + N(dy) +
               "\n 31\n0\n  1\n" + text + "\n";
    }
    QByteArray Text(double x, double y, double h, const QByteArray& text)
    {
        return "  0\nTEXT\n  5\n" + H() + "\n  8\n0\n 10\n" + N(x) + "\n 20\n" + N(y) + "\n 30\n0\n 40\n" + N(h) +
               "\n  1\n" + text + "\n";
    }
    QByteArray Line(double x1, double y1, double x2, double y2, int colour = 256)
    {
        return "  0\nLINE\n  5\n" + H() + "\n  8\n0\n 62\n" + QByteArray::number(colour) + "\n 10\n" + N(x1) +
               "\n 20\n" + N(y1) + "\n 30\n0\n 11\n" + N(x2) + "\n 21\n" + N(y2) + "\n 31\n0\n";
    }
    QByteArray AttDef(double x, double y, double h, const QByteArray& tag)
    {
        return "  0\nATTDEF\n  5\n" + H() + "\n  8\n0\n 10\n" + N(x) + "\n 20\n" + N(y) + "\n 30\n0\n 40\n" + N(h) +
               "\n  1\n\n  3\n" + tag + "\n  2\n" + tag + "\n 70\n0\n";
    }
    QByteArray Attrib(double x, double y, double h, const QByteArray& value, const QByteArray& tag, int colour)
    {
        return "  0\nATTRIB\n  5\n" + H() + "\n  8\n0\n 62\n" + QByteArray::number(colour) + "\n 10\n" + N(x) +
               "\n 20\n" + N(y) + "\n 30\n0\n 40\n" + N(h) + "\n  1\n" + value + "\n  2\n" + tag + "\n 70\n0\n";
    }
    // attribs: ATTRIB records, followed by their SEQEND
    QByteArray Insert(const QByteArray& block, double x, double y, double sx, double sy, double rot, int colour,
                      const QByteArray& attribs = {})
    {
        QByteArray s = "  0\nINSERT\n  5\n" + H() + "\n  8\n0\n 62\n" + QByteArray::number(colour) +
                       (attribs.isEmpty() ? QByteArray() : QByteArray("\n 66\n1")) + "\n  2\n" + block + "\n 10\n" +
                       N(x) + "\n 20\n" + N(y) + "\n 30\n0\n 41\n" + N(sx) + "\n 42\n" + N(sy) + "\n 43\n1\n 50\n" +
                       N(rot) + "\n";
        if (!attribs.isEmpty())
            s += attribs + "  0\nSEQEND\n  5\n" + H() + "\n  8\n0\n";
        return s;
    }
    // A DXF 2000 of the blocks (name, content; base point 0, 0) and the model's entities.
    QByteArray Drawing(const std::vector<std::pair<QByteArray, QByteArray>>& blocks, const QByteArray& entities)
    {
        QByteArray records, defs;
        for (const auto& [name, content] : blocks) {
            records += "  0\nBLOCK_RECORD\n  5\n" + H() + "\n  2\n" + name + "\n";
            defs += "  0\nBLOCK\n  5\n" + H() + "\n  8\n0\n  2\n" + name + "\n 70\n" +
                    (content.contains("ATTDEF") ? "2" : "0") + "\n 10\n0\n 20\n0\n 30\n0\n  3\n" + name + "\n" +
                    content + "  0\nENDBLK\n  5\n" + H() + "\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockEnd\n";
        }
        return "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  0\nENDSEC\n"
               "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n  0\nLAYER\n  2\n0\n 70\n0\n 62\n7\n  6\nCONTINUOUS\n"
               "  0\nENDTAB\n  0\nTABLE\n  2\nBLOCK_RECORD\n  0\nBLOCK_RECORD\n  5\n1F\n  2\n*Model_Space\n"
               "  0\nBLOCK_RECORD\n  5\n1B\n  2\n*Paper_Space\n" +
               records +
               "  0\nENDTAB\n  0\nENDSEC\n"
               "  0\nSECTION\n  2\nBLOCKS\n  0\nBLOCK\n  5\n20\n  8\n0\n  2\n*Model_Space\n 70\n0\n 10\n0\n 20\n0\n 30\n0\n"
               "  3\n*Model_Space\n  0\nENDBLK\n  5\n21\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockEnd\n"
               "  0\nBLOCK\n  5\n1C\n  8\n0\n  2\n*Paper_Space\n 70\n0\n 10\n0\n 20\n0\n 30\n0\n  3\n*Paper_Space\n"
               "  0\nENDBLK\n  5\n1D\n100\nAcDbEntity\n  8\n0\n100\nAcDbBlockEnd\n" +
               defs + "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n" + entities + "  0\nENDSEC\n  0\nEOF\n";
    }
};

// ---- the insertion's map, by the DXF's own rule: p -> P + R(rotation) (sx p.x, sy p.y)

struct TMap {
    TVec2 X{1, 0}, Y{0, 1}, T{0, 0};
    TVec2 operator()(const TVec2& p) const { return X * p.X + Y * p.Y + T; }
    double Det() const { return X.X * Y.Y - X.Y * Y.X; }
    TVec2 Back(const TVec2& q) const
    {
        const TVec2 d = q - T;
        const double k = 1 / Det();
        return TVec2((Y.Y * d.X - Y.X * d.Y) * k, (X.X * d.Y - X.Y * d.X) * k);
    }
    // the smallest stretch the map gives any direction
    double Smallest() const
    {
        const double a = X.X * X.X + X.Y * X.Y, b = X.X * Y.X + X.Y * Y.Y, c = Y.X * Y.X + Y.Y * Y.Y;
        const double m = (a + c) / 2, r = std::sqrt((a - c) * (a - c) / 4 + b * b);
        return std::sqrt(std::max(0.0, m - r));
    }
};

TMap InsertMap(double x, double y, double sx, double sy, double rotDeg)
{
    const double r = rotDeg * M_PI / 180;
    TMap m;
    m.X = TVec2(std::cos(r), std::sin(r)) * sx;
    m.Y = TVec2(-std::sin(r), std::cos(r)) * sy;
    m.T = TVec2(x, y);
    return m;
}

// outer after inner: an insertion of a block holding the inner insertion
TMap Then(const TMap& outer, const TMap& inner)
{
    TMap m;
    m.X = outer.X * inner.X.X + outer.Y * inner.X.Y;
    m.Y = outer.X * inner.Y.X + outer.Y * inner.Y.Y;
    m.T = outer(inner.T);
    return m;
}

class InsertTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HelperReady())
            GTEST_SKIP() << "reader helper not installed (scripts/install-deps)";
        ASSERT_TRUE(Dir.isValid());
        RegisterCADConverter();
        RegisterTextDrawer();
    }
    void Convert(const QString& name, const QByteArray& dxf, TDocument& doc)
    {
        const QString p = Dir.filePath(name);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(dxf);
        f.close();
        ConvertForCompare(p, &doc);
    }
    QTemporaryDir Dir;
};

// How much of a's ink b holds where m carries it (a's lit pixel centres, each
// looked for within r pixels of b).
double Carried(const TGLPicture& a, const TGLPicture& b, const std::function<TVec2(const TVec2&)>& m, int r)
{
    int lit = 0, found = 0;
    for (int py = 0; py < a.H; ++py)
        for (int px = 0; px < a.W; ++px)
            if (a.Lit(px, py)) {
                ++lit;
                const TVec2 q = m(TVec2(a.X(px), a.Y(py)));
                found += b.LitNear(q.X, q.Y, r) ? 1 : 0;
            }
    return lit ? double(found) / lit : 0;
}

} // namespace

// A multi-line text of two words and a second of two rows (wrapped at its
// reference width in the block) inserted with each sign of the scales,
// turned, and inside another insertion that turns and stretches it again:
// the drawing is the block's text carried by the insertion, pixel for pixel,
// mirrored where one scale is negative, and it wraps where it wraps in the block.
TEST_F(InsertTexts, MultiLineTextsGoThroughTheInsertionsMap)
{
    const double kRef = 3;  // pixels a block unit of the block's own picture
    struct {
        const char* name;
        bool nested;  // through a block holding the insertion
        double sx, sy, rot;
        double ix = 0, iy = 0, isx = 1, isy = 1, irot = 0;  // the inner insertion, when nested
    } cases[] = {
        {"+,+ stretched along x", false, 2, 1, 0},
        {"+,- turned -30", false, 0.5, -2, -30},
        {"-,+ turned 135", false, -2, 0.5, 135},
        {"-,- turned 200", false, -0.7, -1.4, 200},
        {"+,- equal, turned 90", false, 1.5, -1.5, 90},
        {"nested: turned 30 inside a 2 by 0.5", true, 2, 0.5, 0, 20, 10, 1, 1, 30},
        {"nested: mirrored inside a mirrored one", true, -1.5, 0.75, 20, 5, -5, 0.8, -1.2, -40},
    };
    TDxfWriter w;
    // the texts in the block: "MT1 row" on one line at its width; "wrap these
    // words" in two rows at a width of about two thirds of its length; one of
    // inline formats (underlined in part), drawn its own way; one placed by
    // its middle; a TEXT; and one of a width factor and a slant of its own, in two rows
    const QByteArray block = w.MText(0, 0, 10, 160, "MT1 row") + w.MText(0, -30, 10, 110, "wrap these words") +
                             w.MText(0, -62, 8, 160, "\\LMT2\\l under") + w.MText(150, -80, 6, 60, "mid 5", 5) +
                             w.Text(0, -92, 8, "TX1 row") +
                             w.MText(0, -104, 8, 80, "\\W2;wide \\Q20;lean");
    TDocument ref;
    Convert(QStringLiteral("block_texts.dxf"), w.Drawing({}, block), ref);
    ASSERT_EQ(Every<TMText>(ref).size(), 5u);
    const TGLPicture own(TopLevel(ref), -20, -140, 200, 20, kRef);
    ASSERT_TRUE(own.Ok());
    own.Save(QStringLiteral("gl_insert_mtext_block"));
    // the block's text: two rows under "MT1 row", none of them a single character
    const std::vector<QRectF> rows = own.Rows(-20, -59, 200, -15, 3);
    ASSERT_EQ(rows.size(), 2u) << "wrap these / words";
    EXPECT_GT(rows[1].width(), 25);
    ASSERT_EQ(own.Rows(-20, -140, 200, -98, 3).size(), 2u) << "wide / lean";

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMap outer = InsertMap(300, 200, c.sx, c.sy, c.rot);
        const TMap map = c.nested ? Then(outer, InsertMap(c.ix, c.iy, c.isx, c.isy, c.irot)) : outer;
        const QByteArray model = c.nested ? w.Insert("HOLDER", 300, 200, c.sx, c.sy, c.rot, 256)
                                          : w.Insert("TEXTS", 300, 200, c.sx, c.sy, c.rot, 256);
        std::vector<std::pair<QByteArray, QByteArray>> blocks;
        blocks.emplace_back("TEXTS", block);
        if (c.nested)
            blocks.emplace_back("HOLDER", w.Insert("TEXTS", c.ix, c.iy, c.isx, c.isy, c.irot, 0));
        TDocument doc;
        Convert(QStringLiteral("mtext_insert_%1.dxf").arg(++n), w.Drawing(blocks, model), doc);
        ASSERT_EQ(Every<TMText>(doc).size(), 5u);
        // the window: the block's picture carried by the map, and a margin
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const TVec2& p : {TVec2(-20, -140), TVec2(200, -140), TVec2(200, 20), TVec2(-20, 20)}) {
            const TVec2 q = map(p);
            x0 = std::min(x0, q.X), y0 = std::min(y0, q.Y), x1 = std::max(x1, q.X), y1 = std::max(y1, q.Y);
        }
        const double k = 2.5;
        const TGLPicture pic(TopLevel(doc), x0 - 10, y0 - 10, x1 + 10, y1 + 10, k);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_insert_mtext_%1").arg(n));
        // a pixel of the drawing maps back into the block within a pixel of the
        // drawing, which is this many of the block's pixels where the map shrinks most
        const int back = int(std::ceil(kRef / (k * map.Smallest()))) + 1;
        const double carried = Carried(own, pic, [&](const TVec2& p) { return map(p); }, 1);
        const double from = Carried(pic, own, [&](const TVec2& p) { return map.Back(p); }, back);
        EXPECT_GT(carried, 0.97) << "of the block's text lit in the drawing where the insertion puts it";
        EXPECT_GT(from, 0.97) << "of the drawing's text ink where the block's text is";
    }
}

// An attribute by block of an insertion inside a block is drawn in the colour
// that insertion takes: its own, or by block its insertion's, through every
// level; beside it the same attribute of colour 2 stays yellow, and the block's
// line by block takes the same colour as the attribute.
TEST_F(InsertTexts, AttributesByBlockTakeTheirInsertionsColourAtEveryLevel)
{
    TDxfWriter w;
    const QByteArray mark = w.Line(0, -5, 0, -25, 0) + w.AttDef(5, 0, 10, "A") + w.AttDef(5, -30, 10, "B");
    auto inner = [&](double x, int colour) {
        return w.Insert("MARK", x, 0, 1, 1, 0, colour,
                        w.Attrib(x + 5, 0, 10, "BYB", "A", 0) + w.Attrib(x + 5, -30, 10, "YEL", "B", 2));
    };
    const struct {
        const char* name;
        std::vector<std::pair<QByteArray, QByteArray>> blocks;
        QByteArray model;
        QColor colour;  // of the attribute by block and of the line
    } cases[] = {
        {"top level, red", {{"MARK", mark}}, inner(0, 1), Qt::red},
        {"in a block, by block, of a green insertion",
         {{"MARK", mark}, {"ROW", inner(0, 0)}},
         w.Insert("ROW", 0, 0, 1, 1, 0, 3),
         Qt::green},
        {"in a block, magenta of its own, in a red insertion",
         {{"MARK", mark}, {"ROW", inner(0, 6)}},
         w.Insert("ROW", 0, 0, 1, 1, 0, 1),
         Qt::magenta},
        {"two levels down, by block, of a red insertion",
         {{"MARK", mark}, {"ROW", inner(0, 0)}, {"SHEET", w.Insert("ROW", 0, 0, 1, 1, 0, 0)}},
         w.Insert("SHEET", 0, 0, 1, 1, 0, 1),
         Qt::red},
        {"two levels down, by block, turned and stretched, of a green insertion",
         {{"MARK", mark}, {"ROW", inner(0, 0)}, {"SHEET", w.Insert("ROW", 0, 0, 1, 1, 0, 0)}},
         w.Insert("SHEET", 0, 0, 1.5, 1, 0, 3),
         Qt::green},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDocument doc;
        Convert(QStringLiteral("attrib_byblock_%1.dxf").arg(++n), w.Drawing(c.blocks, c.model), doc);
        const TGLPicture pic(TopLevel(doc), -10, -50, 90, 20, 4);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_insert_attrib_byblock_%1").arg(n));
        // the colours of the lit pixels of a region
        auto colours = [&](double xa, double ya, double xb, double yb) {
            std::map<QRgb, int> seen;
            for (int py = pic.Py(yb); py <= pic.Py(ya); ++py)
                for (int px = pic.Px(xa); px <= pic.Px(xb); ++px)
                    if (pic.Lit(px, py))
                        ++seen[pic.Img.pixel(px, py) & 0xFFFFFF];
            return seen;
        };
        const auto byBlock = colours(3, -2, 80, 14), yellow = colours(3, -32, 80, -16), line = colours(-3, -24, 3, -6);
        ASSERT_FALSE(byBlock.empty()) << "the attribute by block is drawn";
        ASSERT_FALSE(yellow.empty()) << "the attribute of colour 2 is drawn";
        ASSERT_FALSE(line.empty()) << "the line by block is drawn";
        auto only = [](const std::map<QRgb, int>& seen, QColor want) {
            int right = 0, all = 0;
            for (const auto& [rgb, count] : seen) {
                all += count;
                // by hue: a pixel the line covers in part is darker
                const QColor got(rgb);
                const double top = std::max({got.red(), got.green(), got.blue(), 1});
                if (std::abs(got.red() / top - want.redF()) < 0.25 && std::abs(got.green() / top - want.greenF()) < 0.25 &&
                    std::abs(got.blue() / top - want.blueF()) < 0.25)
                    right += count;
            }
            return all ? double(right) / all : 0;
        };
        EXPECT_GT(only(byBlock, c.colour), 0.9) << "the attribute by block in the insertion's colour";
        EXPECT_GT(only(line, c.colour), 0.9) << "the line by block in the insertion's colour";
        EXPECT_GT(only(yellow, Qt::yellow), 0.9) << "the attribute of colour 2";
    }
}
