// Texts of drawings written by ezdxf, converted and drawn by the viewer's
// OpenGL canvas, measured in the pixels of that picture: the height of
// capitals against the text height, dimension texts on one line with their
// degree sign, multileaders with frame, arrow and their text in one block,
// multi-line texts wrapped at their reference width, fit and right-aligned
// texts against their points, the inline formats of multi-line texts
// (colours, heights, lines, stacks). ezdxf's picture of each file goes beside ours
// in build/screenshots.
#include "DrawingCompare.h"
#include "GLPicture.h"

#include "CADBlock.h"
#include "CADLeader.h"
#include "CADPolyLine.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Document.h"
#include "ShxFontDrawManager.h"
#include "OpenGLLogicalCanvas.h"
#include "Segment.h"
#include "TestEnv.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <map>

namespace {

class TextCorpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CorpusReady())
            GTEST_SKIP() << "python3-ezdxf, python3-matplotlib or the reader helper missing (scripts/install-deps)";
        RegisterCADConverter();
        RegisterTextDrawer();
    }
    // Writes the case, converts each version of it and hands it to check;
    // ezdxf's picture of the file is saved beside ours.
    void ForEachVersion(const char* name, size_t versions,
                        const std::function<void(const TCorpusFile&, TDocument&)>& check)
    {
        const QString dir = TestEnv::Root() + QStringLiteral("/text_corpus");
        const std::vector<TCorpusFile> files = WriteCorpus(dir, {QString::fromLatin1(name)});
        ASSERT_EQ(files.size(), versions) << name;
        for (const TCorpusFile& f : files) {
            SCOPED_TRACE((f.Case + QLatin1Char(' ') + f.Version).toStdString());
            TDocument doc;
            ConvertForCompare(f.File, &doc);
            check(f, doc);
            CompareWithEzdxf(f.File, doc, QStringLiteral("text_") + f.Case + QLatin1Char('_') + f.Version);
        }
    }
};

} // namespace

// Capitals of txt are as tall as the text's height; so are the ideographs of hztxt.
TEST_F(TextCorpus, CapitalsAreAsTallAsTheTextHeight)
{
    ForEachVersion("textsize", 3, [](const TCorpusFile& f, TDocument& doc) {
        const TGLPicture pic(TopLevel(doc), -50, -450, 1050, 650, 1.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_textsize_") + f.Version);
        // "HHH" of height 100 on (0, 0): 100 pixels of capital
        const QRectF caps = pic.Ink(-20, -60, 600, 200);
        EXPECT_NEAR(caps.height(), 100, 4) << "capital H";
        EXPECT_NEAR(caps.bottom() - caps.height(), 0, 2) << "on its base line";  // QRectF's y grows up here
        const QRectF second = pic.Ink(-20, -380, 600, -200);
        if (f.Version == QLatin1String("2018")) {
            // ideographs fill their body: from about the base line to the text height
            EXPECT_GT(second.height(), 90) << "中文";
            EXPECT_LT(second.height(), 118) << "中文";
        } else {
            EXPECT_NEAR(second.height(), 100, 4) << "capital H";
        }
    });
}

// A TEXT of a style naming arial.ttf is as long as Liberation Sans (Arial's
// widths) draws it at that capital height, where the SHX strokes at their own
// widths ran a quarter longer; "m²" draws a raised small 2, not "?".
TEST_F(TextCorpus, TrueTypeStyleTextsTakeTheFacesWidths)
{
    const QString sansFile = QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
    const int id = QFontDatabase::addApplicationFont(sansFile);
    ASSERT_GE(id, 0) << "fonts-liberation2 (scripts/install-deps)";
    QFont sans(QFontDatabase::applicationFontFamilies(id).value(0));
    sans.setPixelSize(1000);
    sans.setHintingPreference(QFont::PreferNoHinting);
    sans.setKerning(false);
    // the face's ink of the line at capital height 10
    auto faceInk = [&](const QString& text) {
        QPainterPath x, line;
        x.addText(0, 0, sans, QStringLiteral("X"));
        line.addText(0, 0, sans, text);
        return line.boundingRect().width() * 10 / x.boundingRect().height();
    };
    ForEachVersion("ttftext", 2, [&](const TCorpusFile& f, TDocument& doc) {
        const TGLPicture pic(TopLevel(doc), -10, -80, 310, 20, 8.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_ttftext_") + f.Version);
        const QString line = QStringLiteral("Hello this is a single line text");
        const QRectF arial = pic.Ink(-5, -5, 305, 15), shx = pic.Ink(-5, -35, 305, -15);
        const double want = faceInk(line);
        EXPECT_NEAR(arial.width(), want, 0.05 * want) << "Liberation Sans's width";
        EXPECT_GT(shx.width(), 1.15 * want) << "the SHX style keeps its own widths";
        EXPECT_NEAR(arial.height(), shx.height(), 0.5) << "at the same height";
        // "m²": an m on the base line, then a small 2 raised above it
        const std::vector<QRectF> m2 = pic.Blobs(-5, -65, 60, -45);
        ASSERT_EQ(m2.size(), 2u);
        EXPECT_NEAR(m2[0].top(), -60, 0.3) << "m on the base line";
        EXPECT_GT(m2[1].top(), -60 + 3.5) << "the 2 is raised (a \"?\" has its dot on the base line)";
        EXPECT_NEAR(m2[1].bottom(), -60 + 10, 1.0) << "to about the capitals' height";
        EXPECT_LT(m2[1].height(), 7.0) << "small";
        // the Latin-1 signs are drawn
        const QRectF signs = pic.Ink(95, -70, 305, -45);
        ASSERT_FALSE(signs.isEmpty());
        EXPECT_GT(signs.width(), 8 * 5.0) << "eight signs";
    });
}

// A dimension's measurement is one line of text, whatever its measured width;
// an angle keeps its degree sign.
TEST_F(TextCorpus, DimensionTextsAreOneLineWithTheirDegreeSign)
{
    ForEachVersion("dimtexts", 3, [](const TCorpusFile& f, TDocument& doc) {
        const auto dims = Every<TDimension>(doc);
        ASSERT_EQ(dims.size(), f.Version == QLatin1String("12") ? 2u : 3u);
        QStringList seen;
        for (TDimension* d : dims) {
            // the dimension's text, drawn alone and upright at the origin
            std::unique_ptr<TEntity> upright;
            double h = 0;
            QString s;
            for (int i = 0; i < d->EntityCount(); ++i) {
                TEntity* c = d->GetEntity(i);
                if (auto* m = dynamic_cast<TMText*>(c)) {
                    auto* u = new TMText();
                    u->AssignFrom(m);
                    u->SetRotation(0);
                    u->SetInsertPoint(TVec2(0, 0));
                    upright.reset(u);
                    h = m->TextHeight();
                    s = m->Text();
                } else if (auto* t = dynamic_cast<TText*>(c)) {
                    auto* u = new TText();
                    u->AssignFrom(t);
                    u->SetVector(TVec2(1, 0));
                    u->SetStartPoint(TVec2(0, 0));
                    upright.reset(u);
                    h = t->Height();
                    s = t->Text();
                }
            }
            ASSERT_TRUE(upright) << d->DimBlockName().toStdString();
            SCOPED_TRACE(s.toStdString());
            seen << s;
            auto picture = [&](TEntity* e) { return TGLPicture({e}, -10 * h, -5 * h, 10 * h, 5 * h, 80 / h); };
            const TGLPicture pic = picture(upright.get());
            ASSERT_TRUE(pic.Ok());
            const QRectF ink = pic.Ink(-10 * h, -5 * h, 10 * h, 5 * h);
            ASSERT_FALSE(ink.isEmpty());
            EXPECT_EQ(pic.Rows(-10 * h, -5 * h, 10 * h, 5 * h, 0.3 * h).size(), 1u) << "rows";
            EXPECT_LT(ink.height(), 1.4 * h);
            if (s.contains(QChar(0x00B0))) {
                // the sign widens the text by more than a fifth of its height
                auto* bare = static_cast<TMText*>(upright.get());
                const QString full = bare->Text();
                bare->SetText(QString(full).remove(QChar(0x00B0)));
                const QRectF inkBare = picture(bare).Ink(-10 * h, -5 * h, 10 * h, 5 * h);
                EXPECT_GT(ink.width() - inkBare.width(), 0.2 * h) << "degree sign";
            }
        }
        EXPECT_TRUE(seen.contains(QStringLiteral("100"))) << seen.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(seen.contains(QStringLiteral("R25"))) << seen.join(QLatin1Char('|')).toStdString();
        if (f.Version != QLatin1String("12")) {
            EXPECT_TRUE(seen.contains(QString::fromUtf8("45°"))) << seen.join(QLatin1Char('|')).toStdString();
        }
        const TGLPicture all(TopLevel(doc), -20, -60, 420, 80, 4.0);
        all.Save(QStringLiteral("gl_text_dimtexts_") + f.Version);
    });
}

// A multileader: its leader line with a filled arrow at (0, 0), the landing,
// the frame around its text, and the text one line inside the frame beside
// the landing's end (38, 27.5).
TEST_F(TextCorpus, MultileadersDrawFrameArrowAndTextInOneBlock)
{
    ForEachVersion("mleaders", 2, [](const TCorpusFile& f, TDocument& doc) {
        const auto texts = Every<TMText>(doc);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0]->Text(), QStringLiteral("NOTE TEXT"));
        const double h = texts[0]->TextHeight();
        const TGLPicture pic(TopLevel(doc), -5, -5, 105, 45, 10.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_mleaders_") + f.Version);
        // the frame: the longest lit rows and columns right of the landing
        auto rowRun = [&](int py) {
            int best = 0, run = 0;
            for (int px = pic.Px(39); px <= pic.Px(104); ++px) {
                run = pic.Lit(px, py) ? run + 1 : 0;
                best = std::max(best, run);
            }
            return best / pic.K;
        };
        auto colRun = [&](int px) {
            int best = 0, run = 0;
            for (int py = pic.Py(44); py <= pic.Py(10); ++py) {
                run = pic.Lit(px, py) ? run + 1 : 0;
                best = std::max(best, run);
            }
            return best / pic.K;
        };
        std::vector<double> rows, cols;  // drawing y of frame rows, x of frame columns
        for (int py = pic.Py(44); py <= pic.Py(10); ++py)
            if (rowRun(py) > 4 * h)
                rows.push_back(pic.Y(py));
        for (int px = pic.Px(36); px <= pic.Px(104); ++px)
            if (colRun(px) > 1.5 * h)
                cols.push_back(pic.X(px));
        ASSERT_FALSE(rows.empty()) << "no frame rows";
        ASSERT_FALSE(cols.empty()) << "no frame columns";
        const double top = rows.front(), bottom = rows.back(), left = cols.front(), right = cols.back();
        EXPECT_GT(top - bottom, h) << "top and bottom of the frame";
        EXPECT_GT(right - left, 4 * h) << "sides of the frame";
        // the text inside: one row, starting near the landing's end
        const double m = 2 / pic.K;
        const auto textRows = pic.Rows(left + m, bottom + m, right - m, top - m, 0.3 * h);
        ASSERT_EQ(textRows.size(), 1u) << "rows of text in the frame";
        EXPECT_LT(textRows[0].height(), 1.4 * h);
        EXPECT_NEAR(left, 38, 1.5 * h) << "frame beside the landing";
        EXPECT_LT(textRows[0].left() - left, 1.5 * h) << "text at the frame's start";
        EXPECT_GT(27.5, bottom) << "landing within the frame's height";
        EXPECT_LT(27.5, top) << "landing within the frame's height";
        // the arrow: a filled triangle around the leader near its point
        const TVec2 d = TVec2(30, 27.5) * (1 / TVec2(30, 27.5).Length()), n(-d.Y, d.X);
        int across = 0;
        for (double t = -2; t <= 2; t += 0.5 / pic.K) {
            const TVec2 q = d * 3 + n * t;
            across += pic.Lit(pic.Px(q.X), pic.Py(q.Y));
        }
        EXPECT_GT(across / pic.K / 2, 0.5) << "arrow's width 3 units from its tip";
    });
}

// A multi-line text wraps at its reference width, Latin between words and
// Chinese between any two ideographs; one without a width stays one line.
TEST_F(TextCorpus, MultiLineTextsWrapAtTheirReferenceWidth)
{
    ForEachVersion("mtextwrap", 2, [](const TCorpusFile& f, TDocument& doc) {
        const auto texts = Every<TMText>(doc);
        ASSERT_EQ(texts.size(), 3u);
        TGLPicture(TopLevel(doc), -20, -300, 420, 100, 3.0).Save(QStringLiteral("gl_text_mtextwrap_") + f.Version);
        for (TMText* m : texts) {
            const double h = m->TextHeight();
            SCOPED_TRACE(m->Text().left(20).toStdString());
            const TGLPicture pic({m}, -20, -400, 420, 100, 4.0);
            ASSERT_TRUE(pic.Ok());
            const TVec2 at = m->InsertPoint();
            if (m->Width() <= 0) {
                // turned by 90: one column of text up from its insertion point
                const QRectF ink = pic.Ink(at.X - 10 * h, at.Y - 5 * h, at.X + 10 * h, at.Y + 80 * h);
                EXPECT_LT(ink.width(), 1.4 * h) << "one line";
                EXPECT_GT(ink.height(), 5 * h);
                continue;
            }
            const auto rows = pic.Rows(at.X - h, at.Y - 60 * h, at.X + 300, at.Y + h, 0.3 * h);
            double widest = 0, inkLeft = 1e300;
            for (const QRectF& r : rows) {
                widest = std::max(widest, r.width());
                inkLeft = std::min(inkLeft, r.left());
            }
            EXPECT_LE(widest, m->Width() + 1) << rows.size() << " rows";
            EXPECT_GE(widest, 0.8 * m->Width()) << rows.size() << " rows";
            EXPECT_NEAR(inkLeft, at.X, h);
            // all of the text in as few rows as its widths allow: each row ends
            // where the next row's first word (or ideograph) no longer fits
            double total = 0;
            for (const QRectF& r : rows)
                total += r.width();
            EXPECT_GE(rows.size(), size_t(std::ceil(total / m->Width())));
            EXPECT_LE(rows.size(), size_t(std::ceil(total / (0.8 * m->Width()))) + 1);
            // rows 5/3 of the height apart
            for (size_t i = 1; i < rows.size(); ++i)
                EXPECT_NEAR(rows[i - 1].top() - rows[i].top(), h * 5 / 3, 0.5) << "row " << i;
        }
    });
}

// A fit text spans its two points; a right-aligned one ends at its point.
TEST_F(TextCorpus, FitAndRightTextsMeetTheirPoints)
{
    ForEachVersion("textfit", 3, [](const TCorpusFile& f, TDocument& doc) {
        const TGLPicture pic(TopLevel(doc), -20, -30, 420, 140, 3.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_textfit_") + f.Version);
        const QRectF fit = pic.Ink(-20, -10, 420, 40);
        EXPECT_NEAR(fit.left(), 0, 0.05 * 400) << "FITTED starts at its first point";
        EXPECT_NEAR(fit.right(), 400, 0.05 * 400) << "FITTED ends at its second point";
        const QRectF right = pic.Ink(-20, 90, 420, 135);
        EXPECT_NEAR(right.right(), 400, 0.1 * 20) << "RIGHT ends at its point";
        EXPECT_NEAR(right.height(), 20, 1.5);
    });
}

namespace {

// The drawn advance of a text in a multi-line text's style at height h.
double Advance(TDocument& doc, const TMText* m, const QString& text, double h)
{
    const TTextStyle* st = doc.relTextStyleObject(m->TextStyleName());
    return MeasureTextAdvance(text, st ? st->FontFile : QString(), st ? st->BigFontFile : QString(), h);
}

// The share of the columns x0..x1 lit on the most lit pixel row between y0 and y1.
double LongestRow(const TGLPicture& pic, double x0, double x1, double y0, double y1)
{
    double best = 0;
    for (int py = pic.Py(y1); py <= pic.Py(y0); ++py) {
        int lit = 0, all = 0;
        for (int px = pic.Px(x0); px <= pic.Px(x1); ++px, ++all)
            lit += pic.Lit(px, py);
        best = std::max(best, all ? double(lit) / all : 0.0);
    }
    return best;
}

// A multi-line text drawn alone in the window x0..x1, y0..y1 about its
// insertion point, saved under name.
TGLPicture Alone(TMText* m, double x0, double y0, double x1, double y1, double k, const QString& name)
{
    const TVec2 at = m->InsertPoint();
    TGLPicture pic({m}, at.X + x0, at.Y + y0, at.X + x1, at.Y + y1, k);
    if (pic.Ok())
        pic.Save(name);
    return pic;
}

} // namespace

// Inline formats of multi-line texts on their pieces: a colour inside its
// piece only, twice the height, lines under and over, stacked fractions, and a
// taller paragraph wrapped at its reference width with rows further apart.
TEST_F(TextCorpus, MultiLineTextPiecesKeepTheirInlineFormats)
{
    ForEachVersion("mtextformat", 2, [](const TCorpusFile& f, TDocument& doc) {
        const auto texts = Every<TMText>(doc);
        const bool leader = f.Version == QLatin1String("2018");
        ASSERT_EQ(texts.size(), leader ? 9u : 8u);
        const double h = 5;
        TGLPicture(TopLevel(doc), -10, -200, 150, 10, 5.0).Save(QStringLiteral("gl_text_mtextformat_") + f.Version);
        // each part alone: a failed assertion ends only its own part
        [&] {
            SCOPED_TRACE("colours");
            TMText* m = texts[0];
            const TVec2 at = m->InsertPoint();
            const TGLPicture pic = Alone(m, -5, -15, 120, 5, 8.0,
                                         QStringLiteral("gl_text_mtextformat_colours_") + f.Version);
            ASSERT_TRUE(pic.Ok());
            const double base = at.Y - h;
            auto box = [&](const char* before, const char* piece) {
                const double x0 = at.X + Advance(doc, m, QString::fromLatin1(before), h);
                return std::pair{x0, at.X + Advance(doc, m, QString::fromLatin1(before) + QLatin1String(piece), h)};
            };
            const auto red = box("AAAA", "RRRR"), orange = box("AAAARRRRAAAA", "OOOO");
            ASSERT_GT(red.second - red.first, 2 * h);
            int redIn = 0, redOut = 0, orangeIn = 0, orangeOut = 0, plainIn = 0, plain = 0;
            for (int py = pic.Py(base + 1.5 * h); py <= pic.Py(base - 0.5 * h); ++py)
                for (int px = 0; px < pic.W; ++px) {
                    if (!pic.Lit(px, py))
                        continue;
                    const QColor c = pic.Img.pixelColor(px, py);
                    const double x = pic.X(px), edge = 1.5 / pic.K;
                    const bool inRed = x > red.first - edge && x < red.second + edge;
                    const bool inOrange = x > orange.first - edge && x < orange.second + edge;
                    const bool isRed = c.red() > 150 && c.green() < 70 && c.blue() < 70;
                    const bool isOrange = c.red() > 150 && c.green() > 80 && c.green() < 180 && c.blue() < 70;
                    (isRed ? (inRed ? redIn : redOut) : isOrange ? (inOrange ? orangeIn : orangeOut) : plain)++;
                    if (!isRed && !isOrange && ((x > red.first + edge && x < red.second - edge) ||
                                                (x > orange.first + edge && x < orange.second - edge)))
                        ++plainIn;
                }
            EXPECT_GT(redIn, 100) << "RRRR red (colour index 1)";
            EXPECT_EQ(redOut, 0) << "red outside its piece";
            EXPECT_GT(orangeIn, 100) << "OOOO orange (a true colour)";
            EXPECT_EQ(orangeOut, 0) << "orange outside its piece";
            EXPECT_EQ(plainIn, 0) << "the entity's colour inside a coloured piece";
            EXPECT_GT(plain, 300) << "the plain pieces in the entity's colour";
        }();
        [&] {
            SCOPED_TRACE("heights");
            TMText* m = texts[1];
            const TVec2 at = m->InsertPoint();
            const TGLPicture pic = Alone(m, -5, -20, 100, 5, 8.0,
                                         QStringLiteral("gl_text_mtextformat_heights_") + f.Version);
            ASSERT_TRUE(pic.Ok());
            // HH | HH twice as high | HH | HH at an absolute twice | HH
            const double a = Advance(doc, m, QStringLiteral("HH"), h);
            const double edges[] = {0, a, 3 * a, 4 * a, 6 * a, 7 * a};
            QRectF piece[5];
            for (int i = 0; i < 5; ++i)
                piece[i] = pic.Ink(at.X + edges[i] + 0.1 * a, at.Y - 20, at.X + edges[i + 1] - 0.1 * a, at.Y + 5);
            for (int i = 0; i < 5; ++i) {
                SCOPED_TRACE(i);
                ASSERT_FALSE(piece[i].isEmpty());
                EXPECT_NEAR(piece[i].height(), i % 2 ? 2 * h : h, 0.06 * h) << "cap height";
                EXPECT_NEAR(piece[i].top(), piece[0].top(), 1.5 / pic.K) << "one base line";  // y grows up
            }
            EXPECT_NEAR(piece[1].height() / piece[0].height(), 2, 0.1);
            EXPECT_NEAR(piece[3].height() / piece[4].height(), 2, 0.1);
            // the row lies lower by the taller pieces: their tops at the box's top
            EXPECT_NEAR(piece[1].bottom(), at.Y, 1.5 / pic.K);
        }();
        [&] {
            SCOPED_TRACE("under- and overline");
            TMText* m = texts[2];
            const TVec2 at = m->InsertPoint();
            const TGLPicture pic = Alone(m, -5, -15, 100, 5, 8.0,
                                         QStringLiteral("gl_text_mtextformat_lines_") + f.Version);
            ASSERT_TRUE(pic.Ok());
            const double base = at.Y - h, aa = Advance(doc, m, QStringLiteral("AA"), h);
            const double u0 = at.X + aa, u1 = at.X + Advance(doc, m, QStringLiteral("AAUNDER"), h);
            const double o0 = at.X + Advance(doc, m, QStringLiteral("AAUNDERAA "), h);
            const double o1 = at.X + Advance(doc, m, QStringLiteral("AAUNDERAA OVER"), h);
            const double below0 = base - 0.4 * h, below1 = base - 0.05 * h;
            const double above0 = base + 1.05 * h, above1 = base + 1.4 * h;
            EXPECT_GT(LongestRow(pic, u0 + 0.05 * h, u1 - 0.05 * h, below0, below1), 0.9) << "a line under UNDER";
            EXPECT_LT(LongestRow(pic, at.X + 0.1 * h, at.X + aa - 0.1 * h, below0, below1), 0.1) << "none under AA";
            EXPECT_GT(LongestRow(pic, o0 + 0.05 * h, o1 - 0.05 * h, above0, above1), 0.9) << "a line over OVER";
            EXPECT_LT(LongestRow(pic, o1 + 0.1 * h, o1 + aa - 0.1 * h, above0, above1), 0.1) << "none over AA";
            EXPECT_LT(LongestRow(pic, u0 + 0.05 * h, u1 - 0.05 * h, above0, above1), 0.1) << "none over UNDER";
        }();
        [&] {
            SCOPED_TRACE("stacks");
            // the same fraction over a bar, without one, diagonal, and inline
            std::vector<QRectF> blobs[4];
            QRectF ink[4];
            for (int i = 0; i < 4; ++i) {
                TMText* m = texts[size_t(3 + i)];
                const TVec2 at = m->InsertPoint();
                const TGLPicture pic = Alone(m, -3, -12, 25, 5, 12.0,
                                             QStringLiteral("gl_text_mtextformat_stack%1_").arg(i) + f.Version);
                ASSERT_TRUE(pic.Ok());
                blobs[i] = pic.Blobs(at.X - 3, at.Y - 12, at.X + 25, at.Y + 5);
                ink[i] = pic.Ink(at.X - 3, at.Y - 12, at.X + 25, at.Y + 5);
            }
            // inline: 1, the slash and 2 side by side on one base line
            ASSERT_EQ(blobs[3].size(), 3u);
            EXPECT_LE(blobs[3][0].right(), blobs[3][2].left());
            EXPECT_NEAR(blobs[3][0].top(), blobs[3][2].top(), 0.3);
            auto overlapX = [](const QRectF& a, const QRectF& b) {
                return std::min(a.right(), b.right()) - std::max(a.left(), b.left());
            };
            // over a bar: the numerator, the bar and the denominator one above the other
            ASSERT_EQ(blobs[0].size(), 3u);
            std::vector<QRectF> byHeight = blobs[0];
            std::sort(byHeight.begin(), byHeight.end(),
                      [](const QRectF& a, const QRectF& b) { return a.top() > b.top(); });
            const QRectF num = byHeight[0], bar = byHeight[1], den = byHeight[2];
            EXPECT_LT(bar.height(), 0.1 * h) << "a bar";
            EXPECT_GE(bar.width(), std::max(num.width(), den.width()));
            EXPECT_GT(num.top(), bar.bottom()) << "numerator above the bar";  // y grows up: top() is the lowest
            EXPECT_LT(den.bottom(), bar.top()) << "denominator below it";
            EXPECT_GT(overlapX(num, den), 0.5 * std::min(num.width(), den.width()));
            for (const QRectF& part : {num, den})
                EXPECT_LT(part.height(), 0.8 * blobs[3][0].height()) << "smaller than the inline digits";
            EXPECT_LT(ink[0].width(), 0.7 * ink[3].width()) << "narrower than the inline 1/2";
            // without a bar: two blobs, one above the other
            ASSERT_EQ(blobs[1].size(), 2u);
            const QRectF up = blobs[1][0].top() > blobs[1][1].top() ? blobs[1][0] : blobs[1][1];
            const QRectF down = blobs[1][0].top() > blobs[1][1].top() ? blobs[1][1] : blobs[1][0];
            EXPECT_GT(up.top(), down.bottom()) << "stacked without overlap";
            EXPECT_GT(overlapX(up, down), 0);
            EXPECT_LT(ink[1].width(), 0.7 * ink[3].width());
            // diagonal: the numerator raised at the left, the slash, the denominator low at the right
            ASSERT_EQ(blobs[2].size(), 3u);
            const QRectF dn = blobs[2][0], slash = blobs[2][1], dd = blobs[2][2];
            EXPECT_GT(dn.top(), dd.top() + 0.3 * h) << "numerator raised";
            EXPECT_GT(slash.height(), dn.height()) << "a slash across both";
            EXPECT_LE(dn.right(), dd.left());
        }();
        [&] {
            SCOPED_TRACE("taller paragraph");
            TMText* m = texts[7];
            const TVec2 at = m->InsertPoint();
            const TGLPicture pic = Alone(m, -5, -80, 140, 5, 6.0,
                                         QStringLiteral("gl_text_mtextformat_wrap_") + f.Version);
            ASSERT_TRUE(pic.Ok());
            const auto rows = pic.Rows(at.X - 5, at.Y - 80, at.X + 140, at.Y + 5, 0.3 * h);
            ASSERT_GE(rows.size(), 3u);
            double widest = 0;
            for (const QRectF& r : rows)
                widest = std::max(widest, r.width());
            EXPECT_LE(widest, m->Width() + 1);
            EXPECT_GE(widest, 0.7 * m->Width());
            EXPECT_NEAR(rows[0].bottom(), at.Y, 0.5) << "the first row's capitals at the top";
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_NEAR(rows[i].height(), 2 * h, 0.3) << "row " << i;
                if (i > 0) {
                    EXPECT_NEAR(rows[i - 1].top() - rows[i].top(), 2 * h * 5 / 3, 0.5) << "row " << i;
                }
            }
        }();
        [&] {
            if (!leader)
                return;
            SCOPED_TRACE("multileader");
            TMText* m = texts[8];
            ASSERT_EQ(m->Text(), QStringLiteral("LEAD NOTE"));
            const QRectF box(QPointF(m->Location().X - 60, m->Location().Y - 30), QSizeF(120, 60));
            const TGLPicture pic({m}, box.left(), box.top(), box.right(), box.bottom(), 8.0);
            ASSERT_TRUE(pic.Ok());
            pic.Save(QStringLiteral("gl_text_mtextformat_leader_") + f.Version);
            double redRight = -1e300, plainLeft = 1e300;
            int red = 0, plain = 0;
            for (int py = 0; py < pic.H; ++py)
                for (int px = 0; px < pic.W; ++px) {
                    if (!pic.Lit(px, py))
                        continue;
                    const QColor c = pic.Img.pixelColor(px, py);
                    if (c.red() > 150 && c.green() < 70 && c.blue() < 70) {
                        ++red;
                        redRight = std::max(redRight, pic.X(px));
                    } else {
                        ++plain;
                        plainLeft = std::min(plainLeft, pic.X(px));
                    }
                }
            EXPECT_GT(red, 100) << "LEAD red";
            EXPECT_GT(plain, 100) << "NOTE in the entity's colour";
            EXPECT_LT(redRight, plainLeft) << "the red piece first";
        }();
    });
}

namespace {

// A copy of a single-line text with another text, for a picture beside it.
std::unique_ptr<TText> Retexted(const TText* t, const QString& text)
{
    auto c = std::make_unique<TText>();
    c->AssignFrom(const_cast<TText*>(t));
    c->SetText(text);
    return c;
}

// The pixels lit in one picture and not the other, as a share of those lit in either.
double Differing(const TGLPicture& a, const TGLPicture& b)
{
    int either = 0, one = 0;
    for (int py = 0; py < std::min(a.H, b.H); ++py)
        for (int px = 0; px < std::min(a.W, b.W); ++px) {
            const bool la = a.Lit(px, py), lb = b.Lit(px, py);
            either += la || lb;
            one += la != lb;
        }
    return either ? double(one) / either : 0;
}

// The rows of a multi-line text drawn alone and upright about its insertion
// point, at k pixels a unit, each as its ink box (y grows up: top() is the
// lowest drawing y).
std::vector<QRectF> UprightRows(const TMText* m, double k, const QString& name, QRectF* all = nullptr)
{
    TMText upright;
    upright.AssignFrom(const_cast<TMText*>(m));
    upright.SetTextStyle(m->TextStyle());  // not copied: it is the document's
    upright.SetRotation(0);
    // the box reaches at most its width, or its widest row, to either side of
    // the point, and its height above or below it
    const double h = m->TextHeight(), rx = 2 * h + std::max(m->Width(), m->ActualWidth()),
                 ry = 4 * h + 1.5 * m->ActualHeight();
    const TVec2 at = m->InsertPoint();
    const TGLPicture pic({&upright}, at.X - rx, at.Y - ry, at.X + rx, at.Y + ry, k);
    if (!pic.Ok())
        return {};
    pic.Save(name);
    if (all)
        *all = pic.Ink(at.X - rx, at.Y - ry, at.X + rx, at.Y + ry);
    return pic.Rows(at.X - rx, at.Y - ry, at.X + rx, at.Y + ry, 0.3 * h);
}

// The widest dark stretch between lit columns of a row box (the gaps between letters and words).
double WidestGap(const TGLPicture& pic, const QRectF& row)
{
    double widest = 0, last = row.left();
    for (int px = pic.Px(row.left()); px <= pic.Px(row.right()); ++px) {
        bool lit = false;
        for (int py = pic.Py(row.bottom()); py <= pic.Py(row.top()) && !lit; ++py)
            lit = pic.Lit(px, py);
        if (lit) {
            widest = std::max(widest, pic.X(px) - last);
            last = pic.X(px);
        }
    }
    return widest;
}

// A multileader's text drawn as the CAD program draws text flowing top to
// bottom: one row, read along its direction without a gap wider than a blank
// or two, as long as the text is on one line.
void ExpectOneRun(TDocument& doc, const TMText* m, const QString& name)
{
    const double h = m->TextHeight();
    TMText upright;
    upright.AssignFrom(const_cast<TMText*>(m));
    upright.SetTextStyle(m->TextStyle());  // not copied: it is the document's
    upright.SetRotation(0);
    const TVec2 at = m->InsertPoint();
    const double reach = 2 * h + 1.5 * Advance(doc, m, m->Text(), h);
    const TGLPicture pic({&upright}, at.X - reach, at.Y - 6 * h, at.X + reach, at.Y + 6 * h, 10 / h);
    ASSERT_TRUE(pic.Ok());
    pic.Save(name);
    const auto rows = pic.Rows(at.X - reach, at.Y - 6 * h, at.X + reach, at.Y + 6 * h, 0.3 * h);
    ASSERT_EQ(rows.size(), 1u) << "rows";
    EXPECT_LT(WidestGap(pic, rows[0]), 1.6 * h) << "one run of text";
    EXPECT_NEAR(rows[0].width(), Advance(doc, m, m->Text(), h), 0.6 * h) << "the whole text on the row";
}

} // namespace

// Attribute values keep their width factor (0.167 draws a sixth as long as 1)
// and the colour of their own layer (red; white on layer 0), not the
// insertion's (blue; green); a text
// inside a cell inserted 2 x 2 in a row inserted 2 x 0.5 keeps its height of 2
// and stays inside its 40 x 10 cell.
TEST_F(TextCorpus, AttributesKeepWidthAndLayerColourAndNestedTextsTheirHeight)
{
    ForEachVersion("attribstyle", 3, [](const TCorpusFile& f, TDocument& doc) {
        const TGLPicture pic(TopLevel(doc), -5, -35, 85, 75, 10.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_attribstyle_") + f.Version);
        // the values at (1, 2) and (1, 32), 5 high, inside their frames 80 x 10
        const QRectF narrow = pic.Ink(0.5, 0.5, 79.5, 9.5), wide = pic.Ink(0.5, 30.5, 79.5, 39.5);
        ASSERT_FALSE(narrow.isEmpty());
        ASSERT_FALSE(wide.isEmpty());
        EXPECT_NEAR(wide.height(), 5, 0.3);
        EXPECT_NEAR(narrow.height(), 5, 0.3);
        EXPECT_GT(wide.width(), 25) << "WIDTHWIDTH at width 1";
        EXPECT_NEAR(narrow.width() / wide.width(), 0.167, 0.03) << "lit length at width 0.167 against width 1";
        int red = 0, other = 0;
        for (const QRectF& r : {narrow, wide})
            for (int py = pic.Py(r.bottom() - 0.05); py <= pic.Py(r.top() + 0.05); ++py)
                for (int px = pic.Px(r.left() + 0.05); px <= pic.Px(r.right() - 0.05); ++px)
                    if (pic.Lit(px, py)) {
                        const QColor c = pic.Img.pixelColor(px, py);
                        (c.red() > 150 && c.green() < 70 && c.blue() < 70 ? red : other)++;
                    }
        EXPECT_GT(red, 100) << "the values in their layer's red";
        EXPECT_EQ(other, 0) << "pixels of another colour in the values";
        // the frames in the insertion's layer colour, blue
        int blue = 0;
        for (int py = pic.Py(0.3); py <= pic.Py(-0.3); ++py)
            for (int px = pic.Px(10); px <= pic.Px(70); ++px)
                blue += pic.Img.pixelColor(px, py).blue() > 150 && pic.Img.pixelColor(px, py).red() < 70;
        EXPECT_GT(blue, 300) << "frame";
        // by layer on layer 0 in a green insertion: white as layer 0, not the insertion's green
        int white = 0, green = 0;
        for (int py = pic.Py(-21); py <= pic.Py(-29); ++py)
            for (int px = pic.Px(0.5); px <= pic.Px(79.5); ++px)
                if (pic.Lit(px, py)) {
                    const QColor c = pic.Img.pixelColor(px, py);
                    white += c.red() > 150 && c.green() > 150 && c.blue() > 150;
                    green += c.green() > 150 && c.red() < 70 && c.blue() < 70;
                }
        EXPECT_GT(white, 100) << "LAYERZERO in layer 0's white";
        EXPECT_EQ(green, 0) << "LAYERZERO in the insertion's green";
        // the nested text "AB": 2 high on (4, 62), four times as wide as at width 1;
        // the multi-line "CD" (not in R12) 2 high with its top at (4, 69) (its
        // characters keep their width: a multi-line text has no width factor)
        const QRectF ab = pic.Ink(0.5, 60.5, 39.5, 65.5);
        ASSERT_FALSE(ab.isEmpty());
        EXPECT_NEAR(ab.height(), 2, 0.3) << "height";
        EXPECT_NEAR(ab.top(), 62, 0.3) << "on its base line";  // y grows up: top() is the lowest
        EXPECT_NEAR(ab.left(), 4, 0.5);
        const double plain = MeasureTextAdvance(QStringLiteral("AB"), QStringLiteral("txt"), QString(), 2);
        EXPECT_GT(ab.width(), 3 * plain) << "stretched along x";
        if (f.Version != QLatin1String("12")) {
            const QRectF cd = pic.Ink(0.5, 65.5, 39.5, 69.5);
            ASSERT_FALSE(cd.isEmpty());
            EXPECT_NEAR(cd.height(), 2, 0.3) << "multi-line text height";
            EXPECT_NEAR(cd.bottom(), 69, 0.3) << "its top";
        }
        EXPECT_TRUE(pic.Ink(0.5, 70.5, 39.5, 74.5).isEmpty()) << "nothing above the cell";
    });
}

// "%%u" and "%%o" switch lines under and over the letters between them and
// draw nothing themselves; the signs "%%c", "%%d", "%%p" draw their own glyphs,
// "%%%" a percent sign and "%%nnn" the character of that decimal code.
TEST_F(TextCorpus, PercentCodesDrawLinesAndSigns)
{
    ForEachVersion("textcodes", 3, [](const TCorpusFile& f, TDocument& doc) {
        auto texts = Every<TText>(doc);
        ASSERT_EQ(texts.size(), 3u);
        std::sort(texts.begin(), texts.end(),
                  [](const TText* a, const TText* b) { return a->StartPoint().Y > b->StartPoint().Y; });
        const double h = 5;
        TGLPicture(TopLevel(doc), -10, -50, 150, 15, 6.0).Save(QStringLiteral("gl_text_textcodes_") + f.Version);
        auto alone = [&](TText* t) {
            const TVec2 at = t->StartPoint();
            return TGLPicture({t}, at.X - 2, at.Y - 2 * h, at.X + 130, at.Y + 2 * h, 10.0);
        };
        auto advance = [&](const char* s) {
            return MeasureTextAdvance(QString::fromLatin1(s), QStringLiteral("txt"), QString(), h);
        };
        [&] {
            SCOPED_TRACE("under- and overline");
            TText* t = texts[0];
            const TVec2 at = t->StartPoint();
            const TGLPicture pic = alone(t);
            ASSERT_TRUE(pic.Ok());
            pic.Save(QStringLiteral("gl_text_textcodes_lines_") + f.Version);
            const auto plainText = Retexted(t, QStringLiteral("UNDERLINED and OVER"));
            const TGLPicture plain = alone(plainText.get());
            const double base = at.Y, u1 = at.X + advance("UNDERLINED");
            const double o0 = at.X + advance("UNDERLINED and "), o1 = at.X + advance("UNDERLINED and OVER");
            const double below0 = base - 0.4 * h, below1 = base - 0.05 * h;
            const double above0 = base + 1.05 * h, above1 = base + 1.4 * h;
            EXPECT_GT(LongestRow(pic, at.X + 0.05 * h, u1 - 0.05 * h, below0, below1), 0.9) << "under UNDERLINED";
            EXPECT_LT(LongestRow(pic, u1 + 0.1 * h, o0 - 0.1 * h, below0, below1), 0.1) << "none under 'and'";
            EXPECT_GT(LongestRow(pic, o0 + 0.05 * h, o1 - 0.05 * h, above0, above1), 0.9) << "over OVER";
            EXPECT_LT(LongestRow(pic, at.X + 0.1 * h, o0 - 0.1 * h, above0, above1), 0.1) << "none over the rest";
            // the letters as without the codes: no "?" and none swallowed
            const QRectF letters = pic.Ink(at.X - 1, base + 0.02 * h, at.X + 129, base + 0.98 * h);
            const QRectF same = plain.Ink(at.X - 1, base + 0.02 * h, at.X + 129, base + 0.98 * h);
            EXPECT_NEAR(letters.left(), same.left(), 0.15);
            EXPECT_NEAR(letters.right(), same.right(), 0.15);
            int differ = 0, lit = 0;
            for (int py = pic.Py(base + 0.98 * h); py <= pic.Py(base + 0.02 * h); ++py)
                for (int px = 0; px < pic.W; ++px) {
                    lit += plain.Lit(px, py);
                    differ += pic.Lit(px, py) != plain.Lit(px, py);
                }
            EXPECT_GT(lit, 300);
            EXPECT_LT(differ, lit / 50) << "letters differ from the same text without codes";
        }();
        [&] {
            SCOPED_TRACE("signs");
            TText* t = texts[1];
            ASSERT_EQ(t->Text(), QStringLiteral("%%c20 %%d %%p1 %%%"));
            const struct {
                const char* code;
                const char* same;  // the text it must draw as, or none: not a "?"
            } cases[] = {{"%%c", nullptr}, {"%%d", nullptr}, {"%%p", nullptr}, {"%%%", "%"}};
            const auto question = Retexted(t, QStringLiteral("?"));
            const TGLPicture q = alone(question.get());
            for (const auto& c : cases) {
                SCOPED_TRACE(c.code);
                const auto sign = Retexted(t, QString::fromLatin1(c.code));
                const TGLPicture pic = alone(sign.get());
                ASSERT_TRUE(pic.Ok());
                EXPECT_FALSE(pic.Ink(t->StartPoint().X - 2, t->StartPoint().Y - h, t->StartPoint().X + 20,
                                     t->StartPoint().Y + 2 * h)
                                 .isEmpty());
                if (c.same) {
                    const auto as = Retexted(t, QString::fromLatin1(c.same));
                    EXPECT_LT(Differing(pic, alone(as.get())), 0.02) << c.same;
                } else {
                    EXPECT_GT(Differing(pic, q), 0.3) << "drawn as the '?' glyph";
                }
            }
        }();
        [&] {
            SCOPED_TRACE("decimal codes");
            TText* t = texts[2];
            const auto abc = Retexted(t, QStringLiteral("ABC"));
            const TGLPicture pic = alone(t), want = alone(abc.get());
            ASSERT_TRUE(pic.Ok());
            EXPECT_LT(Differing(pic, want), 0.02) << "%%65%%066C as ABC";
        }();
    });
}

// A line type with texts: "GAS" 1 high in the gaps of 4.5 between dashes of 5
// (the pattern at $LTSCALE 10: dash 5, gap 2, the text 1 back, gap 2.5), on a
// line and along a circle, and no text over the dashes.
TEST_F(TextCorpus, LineTypeTextsStandInTheGaps)
{
    ForEachVersion("gasline", 2, [](const TCorpusFile& f, TDocument& doc) {
        const double period = 9.5;
        const TGLPicture pic(TopLevel(doc), -2, -3, 2 + 10 * period, 3, 12.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_gasline_") + f.Version);
        for (int k = 0; k < 10; ++k) {
            SCOPED_TRACE(k);
            const double x = k * period;
            // the gap from 5 to 9.5: the text, about 1 high about the line
            const QRectF gas = pic.Ink(x + 5.2, -2.5, x + 9.3, 2.5);
            ASSERT_FALSE(gas.isEmpty()) << "no text in the gap";
            EXPECT_NEAR(gas.height(), 1, 0.25);
            EXPECT_NEAR(gas.top(), -0.5, 0.25) << "its base line half its height below the line";
            EXPECT_GT(gas.left(), x + 5.5);
            EXPECT_LT(gas.right(), x + 9.5);
            EXPECT_GT(gas.width(), 1.2) << "three letters";
            // over the dash only the line itself
            EXPECT_TRUE(pic.Ink(x + 0.3, 0.2, x + 4.7, 2.5).isEmpty()) << "above the dash";
            EXPECT_TRUE(pic.Ink(x + 0.3, -2.5, x + 4.7, -0.2).isEmpty()) << "below the dash";
            EXPECT_FALSE(pic.Ink(x + 0.3, -0.1, x + 4.7, 0.1).isEmpty()) << "the dash";
        }
        // along the circle (centre (100, 80), radius 50): text pixels beside its arc
        const TGLPicture round(TopLevel(doc), 45, 25, 155, 135, 8.0);
        ASSERT_TRUE(round.Ok());
        round.Save(QStringLiteral("gl_text_gasline_circle_") + f.Version);
        int beside = 0;
        for (int py = 0; py < round.H; ++py)
            for (int px = 0; px < round.W; ++px) {
                const double d = std::hypot(round.X(px) - 100, round.Y(py) - 80);
                beside += round.Lit(px, py) && std::fabs(d - 50) > 0.25 && std::fabs(d - 50) < 0.6;
            }
        EXPECT_GT(beside, 200) << "text along the circle";
    });
}

// Each row of a multi-line text lies in the text's box as its attachment
// says (left rows start at the insertion point, centred ones are centred on
// it, right ones end at it, whether the box has a width or not), and the box
// stands above, about or below the insertion point for top, middle and
// bottom attachments, wrapped rows counted.
TEST_F(TextCorpus, MultiLineRowsAlignInTheirBoxByTheirAttachment)
{
    ForEachVersion("justify", 2, [](const TCorpusFile& f, TDocument& doc) {
        const auto texts = Every<TMText>(doc);
        ASSERT_EQ(texts.size(), 11u);
        TGLPicture(TopLevel(doc), -100, -560, 400, 60, 2.0).Save(QStringLiteral("gl_text_justify_") + f.Version);
        for (TMText* m : texts) {
            const int at = m->Attachment();
            SCOPED_TRACE(at);
            SCOPED_TRACE(m->Width());
            const double h = m->TextHeight(), x = m->InsertPoint().X, y = m->InsertPoint().Y;
            const auto rows = UprightRows(m, 6.0, QStringLiteral("gl_text_justify_%1_%2_").arg(at).arg(m->Width() > 0) +
                                                     f.Version);
            ASSERT_EQ(rows.size(), m->Width() > 0 ? 5u : 3u);
            for (size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(i);
                const QRectF& r = rows[i];
                switch ((at - 1) % 3) {
                case 0: EXPECT_NEAR(r.left(), x, 0.25 * h) << "starts at the insertion point"; break;
                case 1: EXPECT_NEAR(r.center().x(), x, 0.25 * h) << "centred on it"; break;
                default: EXPECT_NEAR(r.right(), x, 0.35 * h) << "ends at it"; break;
                }
                if (m->Width() > 0) {
                    const double left = x - m->Width() * ((at - 1) % 3) / 2;
                    EXPECT_GE(r.left(), left - 0.25 * h) << "inside the box";
                    EXPECT_LE(r.right(), left + m->Width() + 0.25 * h) << "inside the box";
                }
            }
            // capitals only: the first row's top and the last base line bound the box
            const double top = rows.front().bottom(), base = rows.back().top();
            switch ((at - 1) / 3) {
            case 0: EXPECT_NEAR(top, y, 0.3 * h) << "the box below the point"; break;
            case 1: EXPECT_NEAR((top + base) / 2, y, 0.4 * h) << "the box about the point"; break;
            default: EXPECT_NEAR(base, y, 0.4 * h) << "the box above the point"; break;
            }
        }
    });
}

// Multileaders: right-aligned rows whose box keeps the landing gap beside the
// landing; a text flowing top to bottom on one line in a frame that starts at
// the landing; and blocks (balloons) drawn with their attribute value inside.
TEST_F(TextCorpus, MultileaderTextsAndBlocksSitAtTheirLanding)
{
    ForEachVersion("mleaderkinds", 2, [](const TCorpusFile& f, TDocument& doc) {
        TGLPicture(TopLevel(doc), -20, -120, 330, 100, 4.0).Save(QStringLiteral("gl_text_mleaderkinds_") + f.Version);
        const auto texts = Every<TMText>(doc);
        ASSERT_EQ(texts.size(), 2u);
        // the landing's end: the end of a dogleg (8 long) nearer the text
        auto landingOf = [&](const TMText* m) {
            TVec2 best(1e300, 1e300);
            for (TEntity* e : TopLevel(doc))
                if (auto* s = dynamic_cast<TSegment*>(e); s && std::fabs((s->EndPoint() - s->startPoint()).Length() - 8) < 1e-6 &&
                    (s->EndPoint() - m->InsertPoint()).Length() < (best - m->InsertPoint()).Length())
                    best = s->EndPoint();
            return best;
        };
        const TMText* rows3 = texts[0]->Rotation() == 0 ? texts[0] : texts[1];
        const TMText* turned = texts[0]->Rotation() == 0 ? texts[1] : texts[0];
        [&] {
            SCOPED_TRACE("right-aligned rows");
            const double h = rows3->TextHeight();
            const auto rows = UprightRows(rows3, 10.0, QStringLiteral("gl_text_mleaderkinds_rows_") + f.Version);
            ASSERT_EQ(rows.size(), 3u);
            for (const QRectF& r : rows)
                EXPECT_NEAR(r.right(), rows[0].right(), 0.35 * h) << "rows end together";
            EXPECT_LT(rows[1].width(), 0.6 * rows[0].width());
            const TVec2 landing = landingOf(rows3);
            EXPECT_NEAR(rows[0].left(), landing.X + 2, 0.5 * h) << "the landing gap beside the landing";
        }();
        [&] {
            SCOPED_TRACE("one line, turned");
            ASSERT_NEAR(turned->Rotation(), 15, 1e-6);
            ExpectOneRun(doc, turned, QStringLiteral("gl_text_mleaderkinds_oneline_") + f.Version);
            // the frame's near side runs through the landing's end
            const TVec2 landing = landingOf(turned);
            double nearest = 1e300;
            for (TCADPolyLine* p : Every<TCADPolyLine>(doc))
                for (int i = 0; p->EntityCount() == 4 && i < 4; ++i)
                    if (auto* s = dynamic_cast<TSegment*>(p->GetEntity(i)))
                        nearest = std::min(nearest, s->DistenTo(landing));
            EXPECT_LT(nearest, 0.05 * turned->TextHeight()) << "the frame at its leader";
        }();
        [&] {
            SCOPED_TRACE("balloons");
            const bool values = f.Version == QLatin1String("2018");  // attribute values came with 2007
            // upright, and turned by 30 degrees
            for (const TVec2& centre : {TVec2(40, -80), TVec2(140, -80)}) {
                SCOPED_TRACE(centre.X);
                const TGLPicture pic(TopLevel(doc), centre.X - 8, centre.Y - 8, centre.X + 8, centre.Y + 8, 20.0);
                ASSERT_TRUE(pic.Ok());
                pic.Save(QStringLiteral("gl_text_mleaderkinds_balloon%1_").arg(int(centre.X)) + f.Version);
                int ring = 0;
                for (int k = 0; k < 72; ++k) {
                    const double a = k * M_PI / 36;
                    bool lit = false;
                    for (double r = 4.8; r <= 5.2 && !lit; r += 0.05)
                        lit = pic.Lit(pic.Px(centre.X + r * std::cos(a)), pic.Py(centre.Y + r * std::sin(a)));
                    ring += lit;
                }
                EXPECT_GT(ring, 60) << "the circle of the block, of 72 samples";
                // the square inside the circle (drawn as a polygon of 20 sides)
                const QRectF inside = pic.Ink(centre.X - 3.3, centre.Y - 3.3, centre.X + 3.3, centre.Y + 3.3);
                if (!values) {
                    EXPECT_TRUE(inside.isEmpty()) << "no value to show";
                    continue;
                }
                ASSERT_FALSE(inside.isEmpty()) << "the attribute's value";
                EXPECT_NEAR(inside.center().x(), centre.X, 0.8) << "centred in the balloon";
                // the DXF reader gives a 2018 ATTDEF's vertical justification (74) as 0: the
                // value stands on the centre instead of about it
                EXPECT_NEAR(inside.center().y(), centre.Y, 2) << "inside the balloon";
                EXPECT_GT(std::max(inside.width(), inside.height()), 2.5) << "two characters, 3 high";
            }
        }();
    });
}

namespace {

// Drawings saved by the CAD program (the shared fixtures).
class TextFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (FixtureDir().isEmpty() || !HelperReady())
            GTEST_SKIP() << "fixtures or the reader helper missing";
        RegisterCADConverter();
        RegisterTextDrawer();
    }
};

} // namespace

// Multileaders turned by 15 degrees whose text flows top to bottom: the CAD
// program draws each on one line, not wrapped (two of them have a width of
// 20), and B22's frame starts at the end of its landing.
TEST_F(TextFixtures, TurnedMultileadersAreOneLineWithTheirFrameAtTheLanding)
{
    for (const QString& name : {QStringLiteral("sample_AC1032_ascii.dxf"), QStringLiteral("sample_AC1032.dwg")}) {
        SCOPED_TRACE(name.toStdString());
        TDocument doc;
        ConvertForCompare(Fixture(name), &doc);
        std::vector<TMText*> oneLine;
        for (TMText* m : Every<TMText>(doc))
            if (m->Text() == QLatin1String("MULTILEADER TEST 123"))
                oneLine.push_back(m);
        ASSERT_EQ(oneLine.size(), 3u) << "B22, B23, B24";
        for (TMText* m : oneLine) {
            SCOPED_TRACE(m->InsertPoint().X);
            EXPECT_NEAR(m->Rotation(), 15, 1e-6);
            ExpectOneRun(doc, m, QStringLiteral("gl_fixture_mleader_%1_%2").arg(int(m->InsertPoint().X)).arg(name));
        }
        // B22's landing ends at (1294.14, -429.86), on its frame's near side
        const TVec2 landing(1294.143583995439, -429.8649996499486);
        double nearest = 1e300;
        for (TCADPolyLine* p : Every<TCADPolyLine>(doc))
            for (int i = 0; p->EntityCount() == 4 && i < 4; ++i)
                if (auto* s = dynamic_cast<TSegment*>(p->GetEntity(i)))
                    nearest = std::min(nearest, s->DistenTo(landing));
        EXPECT_LT(nearest, 0.2) << "B22's frame at its leader";
        TGLPicture(TopLevel(doc), 1130, -540, 1830, -360, 2.0).Save(QStringLiteral("gl_fixture_mleaders_") + name);
    }
}

// The texts of table cells, centred (attachments 2 and 5) in their columns:
// each row's ink centred on the cell's insertion point.
TEST_F(TextFixtures, TableCellTextsAreCentredInTheirColumns)
{
    for (const QString& name : {QStringLiteral("sample_AC1032_ascii.dxf"), QStringLiteral("sample_AC1032.dwg")}) {
        SCOPED_TRACE(name.toStdString());
        TDocument doc;
        ConvertForCompare(Fixture(name), &doc);
        int cells = 0;
        for (TMText* m : Every<TMText>(doc)) {
            if (m->Text() != QLatin1String("cell text") && m->Text() != QLatin1String("Text") &&
                m->Text() != QLatin1String("Table sample"))
                continue;
            SCOPED_TRACE(m->Text().toStdString());
            ASSERT_TRUE(m->Attachment() == 2 || m->Attachment() == 5) << m->Attachment();
            ASSERT_GT(m->Width(), 10) << "the column's width";
            const auto rows = UprightRows(m, 40 / m->TextHeight(), QStringLiteral("gl_fixture_cell_%1_").arg(cells) + name);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_NEAR(rows[0].center().x(), m->InsertPoint().X, 0.25 * m->TextHeight()) << "centred in its column";
            ++cells;
        }
        EXPECT_EQ(cells, 7) << "the title, three heads and three cells";
    }
}

// Two multi-line texts of arial's style stacked 3.96 apart, two rows each in
// their width of 15.74: laid out at Arial's widths neither wraps into a third
// row, so the upper one's ink stays clear of the lower one's.
TEST_F(TextFixtures, StackedArialTextsKeepTheirTwoRows)
{
    for (const QString& name : {QStringLiteral("sample_AC1032_ascii.dxf"), QStringLiteral("sample_AC1032.dwg")}) {
        SCOPED_TRACE(name.toStdString());
        TDocument doc;
        ConvertForCompare(Fixture(name), &doc);
        std::vector<TMText*> stacked;
        for (TMText* m : Every<TMText>(doc))
            if (m->Text().startsWith(QLatin1String("this is a Mtext")))
                stacked.push_back(m);
        ASSERT_EQ(stacked.size(), 3u);
        std::sort(stacked.begin(), stacked.end(),
                  [](const TMText* a, const TMText* b) { return a->InsertPoint().Y < b->InsertPoint().Y; });
        std::vector<QRectF> boxes;
        for (TMText* m : stacked) {
            SCOPED_TRACE(m->InsertPoint().Y);
            QRectF all;
            const auto rows = UprightRows(m, 40.0, QStringLiteral("gl_fixture_stacked_%1_").arg(boxes.size()) + name, &all);
            EXPECT_EQ(rows.size(), 2u) << "this is a Mtext / with multiple lines in it";
            EXPECT_LT(all.width(), m->Width() + 0.1) << "within its width";
            boxes.push_back(all);
        }
        EXPECT_LT(boxes[0].bottom(), boxes[1].top()) << "the lower text's top under the upper one's bottom";
        EXPECT_LT(boxes[1].bottom(), boxes[2].top());
        TGLPicture(TopLevel(doc), 180, 0, 205, 20, 40.0).Save(QStringLiteral("gl_fixture_stacked_") + name);
    }
}

// The table cell "Cell with 2 blocks" (0.18 high, 1.02 wide, top-left at
// 0.06 under its row's top) wraps into two rows of Arial's widths, which end
// above its row's bottom 0.607 lower, inside its column 1.107 to its right;
// at the SHX widths it took three rows and its "2" ran into the "5" of the
// cell below.
TEST_F(TextFixtures, TableCellTextsStayInTheirCells)
{
    for (const QString& name : {QStringLiteral("sample_AC1032_ascii.dxf"), QStringLiteral("sample_AC1032_binary.dxf")}) {
        SCOPED_TRACE(name.toStdString());
        TDocument doc;
        ConvertForCompare(Fixture(name), &doc);
        int cells = 0;
        for (TMText* m : Every<TMText>(doc)) {
            if (m->Text() != QLatin1String("Cell with 2 blocks"))
                continue;
            ++cells;
            QRectF all;
            const auto rows = UprightRows(m, 400.0, QStringLiteral("gl_fixture_cellblocks_") + name, &all);
            ASSERT_EQ(rows.size(), 2u) << "Cell with 2 / blocks";
            const TVec2 at = m->InsertPoint();
            EXPECT_GT(all.top(), at.Y - (1.060 - 0.513)) << "above the row's bottom";
            EXPECT_LT(all.right(), at.X + (12.5 - 11.3935)) << "inside its column";
            EXPECT_GT(all.left(), at.X - 0.01);
        }
        EXPECT_EQ(cells, 1);
    }
}

// A top-right-attached text with a box 36.1 wide: its four rows end at the
// box's right edge (the insertion point) instead of starting at its left one
// and running over the hatch there.
TEST_F(TextFixtures, ATopRightTextEndsAtItsBoxsRightEdge)
{
    TDocument doc;
    ConvertForCompare(Fixture(QStringLiteral("export_sample.dwg")), &doc);
    TMText* m = nullptr;
    for (TMText* t : Every<TMText>(doc))
        if (t->Text() == QLatin1String("Mtext\r\nline1\r\nline2\r\nline3"))
            m = t;
    ASSERT_TRUE(m);
    ASSERT_EQ(m->Attachment(), 3);
    ASSERT_NEAR(m->Width(), 36.06, 0.01);
    const double h = m->TextHeight(), x = m->InsertPoint().X;
    const auto rows = UprightRows(m, 10 / h, QStringLiteral("gl_fixture_export_mtext"));
    ASSERT_EQ(rows.size(), 4u);
    for (const QRectF& r : rows) {
        EXPECT_NEAR(r.right(), x, 0.5 * h) << "ends at the box's right edge (less the last glyph's spacing)";
        EXPECT_GT(r.left(), x - m->Width() / 2) << "away from the box's left edge";
    }
    EXPECT_NEAR(rows[0].bottom(), m->InsertPoint().Y, 0.3 * h) << "the first row's top at the point";
    const TVec2 at = m->InsertPoint();
    TGLPicture(TopLevel(doc), at.X - 80, at.Y - 60, at.X + 20, at.Y + 10, 8.0)
        .Save(QStringLiteral("gl_fixture_export_mtext_around"));
}

// The fifteen multileaders of the sample drawings of 2000 and 2018, as text and
// binary DXF and as DWG: each text at the height its context holds (the first
// 0.18, B24 8, the others 4, drawn so), not its style's; B27, attached
// vertically, centred over its leader's end without a landing; B25's text
// ("underline bottom line") underlined from its landing along the text.
TEST_F(TextFixtures, MultileadersTakeTheirOwnHeightsAndAttachments)
{
    for (const char* file : {"sample_AC1015_ascii.dxf", "sample_AC1015_binary.dxf", "sample_AC1015.dwg",
                             "sample_AC1032_ascii.dxf", "sample_AC1032_binary.dxf", "sample_AC1032.dwg"}) {
        const QString name = QString::fromLatin1(file);
        SCOPED_TRACE(file);
        TDocument doc;
        ConvertForCompare(Fixture(name), &doc);
        std::map<double, int> heights;
        TMText *b1a = nullptr, *b25 = nullptr, *b27 = nullptr;
        for (TMText* m : Every<TMText>(doc)) {
            if (!m->Text().startsWith(QLatin1String("MULTILEADER")) && m->Text() != QLatin1String("MLeader text, hello!"))
                continue;
            ++heights[std::round(m->TextHeight() * 100) / 100];
            if (m->Text() != QLatin1String("MULTILEADER TEST"))
                continue;
            const TVec2 at = m->InsertPoint();
            if (std::fabs(at.Y + 432.34) < 0.5)
                b1a = m;
            else if (std::fabs(at.Y + 338.77) < 0.5)
                b25 = m;
            else if (std::fabs(at.Y + 343.64) < 0.5 && at.X > 400)
                b27 = m;
        }
        EXPECT_EQ(heights, (std::map<double, int>{{0.18, 1}, {4.0, 13}, {8.0, 1}}));
        ASSERT_TRUE(b1a && b25 && b27);
        // drawn 4 high: the capitals' ink
        const auto rows = UprightRows(b1a, 10, QStringLiteral("gl_fixture_mleader_b1a_") + name);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(rows[0].height(), 4.0, 0.4);
        // B27 over the end of its leader, (556.64, -349.78)
        const TVec2 end(556.6366774583011, -349.7763546538211);
        const auto vrows = UprightRows(b27, 10, QStringLiteral("gl_fixture_mleader_b27_") + name);
        ASSERT_EQ(vrows.size(), 1u);
        EXPECT_NEAR(vrows[0].center().x(), end.X, 2.0) << "centred over the leader's end";
        EXPECT_GT(vrows[0].top(), end.Y) << "above it (the box's lower edge)";
        for (TEntity* e : TopLevel(doc)) {
            if (auto* s = dynamic_cast<TSegment*>(e)) {
                EXPECT_GT((s->startPoint() - end).Length() + (s->EndPoint() - end).Length(), 1.0) << "no landing at B27";
            }
        }
        // B25's underline: from the end of its landing (176.999, -343.64) along the text
        const TVec2 landing(176.9993420247287, -343.6399290057992);
        const auto urows = UprightRows(b25, 10, QStringLiteral("gl_fixture_mleader_b25_") + name);
        ASSERT_EQ(urows.size(), 1u);
        bool underlined = false;
        for (TEntity* e : TopLevel(doc))
            if (auto* s = dynamic_cast<TSegment*>(e); s && (s->startPoint() - landing).Length() < 1e-6 &&
                                                      std::fabs(s->EndPoint().Y - landing.Y) < 1e-6 &&
                                                      s->EndPoint().X > urows[0].right())
                underlined = true;
        EXPECT_TRUE(underlined) << "a line under the text from its landing";
        TGLPicture(TopLevel(doc), 60, -460, 620, -320, 2.0).Save(QStringLiteral("gl_fixture_mleader_kinds_") + name);
    }
}

namespace {

bool Reddish(QRgb c) { return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90; }
bool Greenish(QRgb c) { return qGreen(c) > 180 && qRed(c) < 90 && qBlue(c) < 90; }

// Of n samples round the circle, how many are lit, and how many of those pass colour.
std::pair<int, int> RingSamples(const TGLPicture& pic, const TVec2& c, double r, int n, bool (*colour)(QRgb))
{
    int lit = 0, coloured = 0;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n;
        bool on = false, ok = false;
        // from a little inside (a circle is drawn as chords) to a little outside
        for (double f = 0.96; f <= 1.01; f += 0.005) {
            const int px = pic.Px(c.X + f * r * std::cos(a)), py = pic.Py(c.Y + f * r * std::sin(a));
            if (pic.Lit(px, py)) {
                on = true;
                ok = ok || colour(pic.Img.pixel(px, py));
            }
        }
        lit += on;
        coloured += ok;
    }
    return {lit, coloured};
}

// The lit pixels inside the rectangle, and of them those that pass colour.
std::pair<int, int> InkSamples(const TGLPicture& pic, double x0, double y0, double x1, double y1, bool (*colour)(QRgb))
{
    int lit = 0, coloured = 0;
    for (int py = pic.Py(y1); py <= pic.Py(y0); ++py)
        for (int px = pic.Px(x0); px <= pic.Px(x1); ++px)
            if (pic.Lit(px, py)) {
                ++lit;
                coloured += colour(pic.Img.pixel(px, py));
            }
    return {lit, coloured};
}

} // namespace

// An axis bubble: a block of a circle and a number on layer 0 and a second
// number on its own green layer, inserted on the red layer AXIS of line type
// CENTER. The circle and the number take the insertion's layer: red, the
// circle dashed; the second number stays green.
TEST_F(TextCorpus, LayerZeroPartsOfABlockTakeTheInsertionsLayer)
{
    ForEachVersion("axisbubble", 3, [](const TCorpusFile& f, TDocument& doc) {
        const auto circles = Every<TCircle>(doc);
        ASSERT_EQ(circles.size(), 1u);
        EXPECT_TRUE(circles[0]->IsDash());
        ASSERT_NE(circles[0]->LineType(), nullptr);
        const TGLPicture pic(TopLevel(doc), -8, -12, 8, 8, 40.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_axisbubble_") + f.Version);
        const auto [lit, red] = RingSamples(pic, TVec2(0, 0), 5, 360, Reddish);
        EXPECT_GT(red, 200) << "the circle red, of 360 samples";
        EXPECT_EQ(red, lit) << "nothing but red on the circle";
        EXPECT_LT(lit, 330) << "dashed: gaps in the circle";
        const auto [numLit, numRed] = InkSamples(pic, -2, -2, 1.5, 2, Reddish);
        EXPECT_GT(numLit, 50) << "the number 1";
        EXPECT_GT(numRed, numLit * 9 / 10) << "red as its insertion's layer";
        const auto [subLit, subGreen] = InkSamples(pic, -2, -9.5, 1.5, -5.5, Greenish);
        EXPECT_GT(subLit, 50) << "the letter A";
        EXPECT_GT(subGreen, subLit * 9 / 10) << "green as its own layer";
    });
}

// A multileader's block whose circle and line are coloured by block: drawn in
// the multileader's block content colour, red.
TEST_F(TextCorpus, AMultileadersBlockTakesItsContentColour)
{
    ForEachVersion("mleaderbyblock", 2, [](const TCorpusFile& f, TDocument& doc) {
        const auto circles = Every<TCircle>(doc);
        ASSERT_EQ(circles.size(), 1u);
        const TVec2 c = circles[0]->center();
        const double r = circles[0]->Radius();
        const TGLPicture pic(TopLevel(doc), c.X - 1.5 * r, c.Y - 1.5 * r, c.X + 1.5 * r, c.Y + 1.5 * r, 200 / r);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_mleaderbyblock_") + f.Version);
        const auto [lit, red] = RingSamples(pic, c, r, 360, Reddish);
        EXPECT_GT(lit, 300) << "the circle";
        EXPECT_GT(red, lit * 9 / 10) << "in the content colour";
    });
}
// The table of the sample drawings: its merged cell "This table will be
// imported as an Insert entity" shows its text over its blue background (the
// background, a hatch, is drawn where the drawing has it: before the text).
TEST_F(TextFixtures, AMergedTableCellShowsItsTextOverItsBackground)
{
    for (const char* file : {"sample_AC1015_ascii.dxf", "sample_AC1015_binary.dxf", "sample_AC1032_ascii.dxf",
                             "sample_AC1032_binary.dxf", "sample_AC1032.dwg"}) {
        SCOPED_TRACE(file);
        TDocument doc;
        ConvertForCompare(Fixture(QString::fromLatin1(file)), &doc);
        const TGLPicture pic(TopLevel(doc), 760, -20, 900, 60, 6.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_fixture_table_") + QString::fromLatin1(file));
        // the cell: x 775 to 877, y 10 to 21.7
        int blue = 0, white = 0;
        for (int py = pic.Py(21); py <= pic.Py(11); ++py)
            for (int px = pic.Px(777); px <= pic.Px(875); ++px) {
                const QRgb c = pic.Img.pixel(px, py);
                blue += qBlue(c) > 120 && qRed(c) < 120;
                white += qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
            }
        EXPECT_GT(blue, 20000) << "the cell's background";
        EXPECT_GT(white, 500) << "the cell's text over it";
    }
}

// A multi-line text's tabs go to its stops ("\\pt30,60": each column's first
// glyph 30 and 60 from the first one's, no box drawn for a tab); a spacing
// factor of 2 sets its rows twice as far apart; "\\pxqc" centres its paragraph
// in the box; three static columns (2018) keep their text inside their boxes.
TEST_F(TextCorpus, MultiLineTextsKeepTabsSpacingAlignmentAndColumns)
{
    ForEachVersion("mtextlayout", 2, [](const TCorpusFile& f, TDocument& doc) {
        const auto texts = Every<TMText>(doc);
        const bool columns = f.Version == QLatin1String("2018");
        ASSERT_EQ(texts.size(), columns ? 4u : 3u);
        const double h = 5;
        TGLPicture(TopLevel(doc), -10, -140, 120, 10, 5.0).Save(QStringLiteral("gl_text_mtextlayout_") + f.Version);
        [&] {
            SCOPED_TRACE("tabs");
            const TGLPicture pic = Alone(texts[0], -5, -10, 80, 5, 10.0,
                                         QStringLiteral("gl_text_mtextlayout_tabs_") + f.Version);
            ASSERT_TRUE(pic.Ok());
            const std::vector<QRectF> blobs = pic.Blobs(-5, -10, 80, 5);
            ASSERT_EQ(blobs.size(), 3u) << "three A, nothing for the tabs";
            EXPECT_NEAR(blobs[1].left() - blobs[0].left(), 30, 0.02 * h);
            EXPECT_NEAR(blobs[2].left() - blobs[0].left(), 60, 0.02 * h);
        }();
        [&] {
            SCOPED_TRACE("spacing");
            const auto rows = UprightRows(texts[1], 10.0, QStringLiteral("gl_text_mtextlayout_spacing_") + f.Version);
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_NEAR(rows[0].top() - rows[1].top(), 2 * h * 5 / 3, 0.2) << "twice 5/3 of the height";
        }();
        [&] {
            SCOPED_TRACE("centred paragraph");
            const TGLPicture pic = Alone(texts[2], -5, -10, 105, 5, 10.0,
                                         QStringLiteral("gl_text_mtextlayout_centre_") + f.Version);
            ASSERT_TRUE(pic.Ok());
            const QRectF ink = pic.Ink(-5, -80, 105, -60);
            ASSERT_FALSE(ink.isEmpty());
            EXPECT_NEAR(ink.center().x(), 50, 0.2 * h) << "centred in the box 100 wide";
        }();
        if (!columns)
            return;
        SCOPED_TRACE("columns");
        const TGLPicture pic = Alone(texts[3], -5, -40, 110, 5, 8.0,
                                     QStringLiteral("gl_text_mtextlayout_columns_") + f.Version);
        ASSERT_TRUE(pic.Ok());
        int outside = 0, lit = 0;
        int in[3] = {0, 0, 0};
        for (int py = 0; py < pic.H; ++py)
            for (int px = 0; px < pic.W; ++px) {
                if (!pic.Lit(px, py))
                    continue;
                ++lit;
                const double x = pic.X(px), y = pic.Y(py), m = 1.0 / pic.K;
                int box = -1;
                for (int k = 0; k < 3; ++k)
                    if (x >= 35 * k - m && x <= 35 * k + 30 + m && y <= -100 + m && y >= -130 - m)
                        box = k;
                (box < 0 ? outside : in[box])++;
            }
        EXPECT_GT(lit, 300);
        EXPECT_EQ(outside, 0) << "ink outside the three column boxes";
        for (int k = 0; k < 3; ++k)
            EXPECT_GT(in[k], 50) << "column " << k;
    });
}

// A TEXT slanted by 20 degrees leans its strokes by 20 degrees; backward,
// upside-down and mirrored-insertion texts are the mirror images of the
// upright one about their insertion points (the stem of the "L" on the
// other side, its foot at the top).
TEST_F(TextCorpus, SlantedAndMirroredTexts)
{
    ForEachVersion("textmirror", 3, [](const TCorpusFile& f, TDocument& doc) {
        const TGLPicture pic(TopLevel(doc), -50, -150, 1500, 150, 1.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_textmirror_") + f.Version);
        const QRectF upright = pic.Ink(-20, -10, 150, 140), slanted = pic.Ink(180, -10, 450, 140);
        ASSERT_FALSE(upright.isEmpty());
        ASSERT_FALSE(slanted.isEmpty());
        const double lean = std::atan((slanted.width() - upright.width()) / upright.height()) * 180 / M_PI;
        EXPECT_NEAR(lean, 20, 1) << "degrees";
        EXPECT_NEAR(slanted.height(), upright.height(), 2);
        EXPECT_GT(slanted.left(), 200 - 2) << "leaning right from its base line";
        // "L": where its ink lies in its upper half, against its box's middle
        auto stemSide = [&](const QRectF& box, bool upperHalf) {
            const double mid = (box.top() + box.bottom()) / 2;
            const QRectF half = upperHalf ? pic.Ink(box.left(), mid + 5, box.right(), box.bottom())
                                          : pic.Ink(box.left(), box.top(), box.right(), mid - 5);
            return half.center().x() - box.center().x();
        };
        const QRectF l = pic.Ink(450, -10, 620, 140);
        ASSERT_FALSE(l.isEmpty());
        EXPECT_LT(stemSide(l, true), 0) << "upright: the stem at the left";
        const struct {
            const char* what;
            double x0, x1, y0, y1;
            double at;       // the insertion point's x
            bool acrossX;    // mirrored along x (else across the base line)
        } cases[] = {
            {"backward", 650, 850, -10, 140, 800, true},
            {"mirrored insertion", 1250, 1450, -10, 140, 1400, true},
            {"upside down", 950, 1150, -140, 10, 1000, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const QRectF m = pic.Ink(c.x0, c.y0, c.x1, c.y1);
            ASSERT_FALSE(m.isEmpty());
            if (c.acrossX) {
                EXPECT_NEAR(m.left(), c.at - (l.right() - 500), 2);
                EXPECT_NEAR(m.right(), c.at - (l.left() - 500), 2);
                EXPECT_NEAR(m.top(), l.top(), 2);
                EXPECT_NEAR(m.bottom(), l.bottom(), 2);
                EXPECT_GT(stemSide(m, true), 0) << "the stem at the right";
            } else {
                EXPECT_NEAR(m.left(), c.at + (l.left() - 500), 2);
                EXPECT_NEAR(m.right(), c.at + (l.right() - 500), 2);
                EXPECT_NEAR(m.top(), -l.bottom(), 2);  // y grows up: top() is the lowest
                EXPECT_NEAR(m.bottom(), -l.top(), 2);
                EXPECT_LT(stemSide(m, false), 0) << "the stem at the left, hanging down";
            }
        }
    });
}

// Characters outside the drawing's code page, stored as "\U+XXXX" (and the
// double-byte "\M+NXXXX"), read as the characters in every kind of text and in
// the names of layers and blocks, so that what refers to a name finds it; the
// "%%" codes beside them are kept for the text drawer.
TEST_F(TextCorpus, CharacterCodesAreReadAsTheirCharactersEverywhere)
{
    ForEachVersion("charcodes", 3, [](const TCorpusFile& f, TDocument& doc) {
        QStringList texts;
        for (TText* t : Every<TText>(doc))
            texts << t->Text();
        for (TMText* t : Every<TMText>(doc))
            texts << t->Text();
        for (TDimension* d : Every<TDimension>(doc))
            texts << d->DimText();
        const std::string all = texts.join(QLatin1Char('|')).toStdString();
        for (const char* want : {"中文标题", "中文", "%%c20径%%d", "层", "属性值"})
            EXPECT_TRUE(texts.contains(QString::fromUtf8(want))) << want << " in " << all;
        if (f.Version != QLatin1String("12")) {
            EXPECT_TRUE(texts.contains(QString::fromUtf8("多行\r\n文字中"))) << all;
        }
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith(QString::fromUtf8("长度 ")); }))
            << all;
        EXPECT_FALSE(QString::fromStdString(all).contains(QStringLiteral("\\U+"))) << all;
        EXPECT_FALSE(QString::fromStdString(all).contains(QStringLiteral("\\M+"))) << all;
        // the layer's name, on a line (the program's own reader of simple
        // entities) and a text, and its colour found by it
        bool line = false;
        for (TSegment* s : Every<TSegment>(doc))
            if (std::fabs(s->startPoint().Y + 10) < 1e-9) {
                line = true;
                EXPECT_EQ(s->LayerName(), QString::fromUtf8("图层一"));
                EXPECT_EQ(s->Color().R, 255);
                EXPECT_EQ(s->Color().G, 0);
            }
        EXPECT_TRUE(line);
        // the block's name, its insertion opened up, and the attribute's tag
        bool inserted = false;
        for (TEntity* e : TopLevel(doc)) {
            auto* r = dynamic_cast<TBlockReference*>(e);
            if (!r || dynamic_cast<TDimension*>(r))
                continue;
            EXPECT_EQ(r->Name().toStdString(), "标题块");
            inserted = r->EntityCount() > 0;
            ASSERT_EQ(r->Attributes()->Count(), 1);
            EXPECT_EQ(static_cast<TAttributeReference*>(r->Attributes()->Items(0))->Tag(), QString::fromUtf8("名称"));
        }
        EXPECT_TRUE(inserted);
        const TGLPicture pic(TopLevel(doc), -10, -20, 110, 110, 4.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_charcodes_") + f.Version);
    });
}

// An invisible attribute is kept among its insertion's values but not drawn;
// a constant one (its value in the block) is drawn at each insertion, turned
// and scaled with the block's other entities; an ordinary one as it was.
TEST_F(TextCorpus, InvisibleAttributesStayUndrawnAndConstantOnesDrawAtEachInsertion)
{
    ForEachVersion("attribflags", 3, [](const TCorpusFile& f, TDocument& doc) {
        const std::vector<TBlockReference*> refs = Every<TBlockReference>(doc);
        ASSERT_EQ(refs.size(), 3u);
        for (TBlockReference* r : refs) {
            QStringList values, drawn;
            for (int i = 0; i < r->Attributes()->Count(); ++i)
                values << static_cast<TText*>(r->Attributes()->Items(i))->Text();
            for (int i = 0; i < r->EntityCount(); ++i)
                if (auto* t = dynamic_cast<TText*>(r->GetEntity(i)))
                    drawn << t->Text();
            values.sort();
            EXPECT_EQ(values.join(QLatin1Char(',')), QStringLiteral("SECRET,VIS"));
            EXPECT_FALSE(drawn.contains(QStringLiteral("SECRET"))) << drawn.join(QLatin1Char(',')).toStdString();
            EXPECT_TRUE(drawn.contains(QStringLiteral("VIS"))) << drawn.join(QLatin1Char(',')).toStdString();
            if (f.Version != QLatin1String("12")) {
                EXPECT_TRUE(drawn.contains(QStringLiteral("KONST"))) << drawn.join(QLatin1Char(',')).toStdString();
            }
        }
        const TGLPicture pic(TopLevel(doc), -30, -10, 300, 60, 4.0);
        ASSERT_TRUE(pic.Ok());
        pic.Save(QStringLiteral("gl_text_attribflags_") + f.Version);
        // per insertion (at x 0 upright, at x 100 turned 90 degrees, at x 200
        // twice the size): the row of each attribute, inside the block's frame
        const struct {
            const char* what;
            double x0, y0, x1, y1;
            bool ink;
            bool constant;
        } cases[] = {
            {"shown", 3, 14.5, 38, 18.5, true, false},
            {"hidden", 3, 8.5, 38, 12.5, false, false},
            {"constant", 3, 2.5, 38, 6.5, true, true},
            {"shown turned", 100 - 18.5, 3, 100 - 14.5, 38, true, false},
            {"hidden turned", 100 - 12.5, 3, 100 - 8.5, 38, false, false},
            {"constant turned", 100 - 6.5, 3, 100 - 2.5, 38, true, true},
            {"shown scaled", 205, 29, 275, 37, true, false},
            {"hidden scaled", 205, 17, 275, 25, false, false},
            {"constant scaled", 205, 5, 275, 13, true, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const QRectF ink = pic.Ink(c.x0, c.y0, c.x1, c.y1);
            // R12's reader reads no attribute definitions
            if (c.constant && f.Version == QLatin1String("12"))
                continue;
            EXPECT_EQ(!ink.isEmpty(), c.ink);
        }
    });
}

// A style's oblique angle slants its single- and multi-line texts alike, the
// Chinese characters as the Latin ones, SHX and TrueType styles alike; a
// multi-line text's own "\Q" overrides it. Each lean is measured against the
// same characters upright, on the OpenGL canvas and on the painter canvas.
TEST_F(TextCorpus, StylesSlantEveryTextAndEveryCharacter)
{
    ForEachVersion("obliquetexts", 2, [](const TCorpusFile& f, TDocument& doc) {
        const TGLPicture gl(TopLevel(doc), -10, -210, 800, 30, 4.0);
        ASSERT_TRUE(gl.Ok());
        gl.Save(QStringLiteral("gl_text_obliquetexts_") + f.Version);
        const TGLPicture painted(DrawDocument(doc, TARect(-10, -210, 800, 30), QSize(gl.W, gl.H)), -10, -210, 4.0);
        painted.Save(QStringLiteral("painter_text_obliquetexts_") + f.Version);
        const struct {
            const char* what;
            double x, y;    // the text's start on its base line
            double refX;    // the same characters upright, on the same base line
            double lean;    // degrees
        } cases[] = {
            {"text", 100, 0, 0, 20},
            {"Chinese text", 300, 0, 200, 20},
            {"multi-line text", 400, -50, 0, 20},
            {"its own slant 0", 500, -50, 0, 0},
            {"its own slant 20 in an upright style", 600, -50, 0, 20},
            {"Chinese multi-line text", 700, -50, 200, 20},
            {"TrueType text", 100, -100, 0, 20},
            {"Chinese TrueType text", 300, -100, 200, 20},
            {"TrueType multi-line text", 400, -150, 0, 20},
            {"Chinese TrueType multi-line text", 700, -150, 200, 20},
            {"Latin and Chinese in one text", 100, -200, 0, 20},
            {"Chinese without a big font", 300, -200, 200, 20},
            {"Chinese TrueType face", 500, -200, 400, 20},
        };
        // how far the ink of a thin band high in the text lies right of that of a
        // band low in it, against the same of the upright characters: the lean
        auto shift = [&](const TGLPicture& pic, double x, double base) {
            const QRectF low = pic.Ink(x - 2, base + 1.5, x + 60, base + 2), high = pic.Ink(x - 2, base + 7.5, x + 60, base + 8);
            return low.isEmpty() || high.isEmpty() ? std::nan("") : high.center().x() - low.center().x();
        };
        for (const TGLPicture* pic : {&gl, &painted})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + (pic == &gl ? " (OpenGL)" : " (painter)"));
                const double refY = c.y <= -200 ? -200 : c.y <= -100 ? -100 : 0;
                const double lean = std::atan((shift(*pic, c.x, c.y) - shift(*pic, c.refX, refY)) / 6) * 180 / M_PI;
                EXPECT_NEAR(lean, c.lean, 3) << "degrees";
            }
    });
}

// A multi-line text wraps at its width exactly: a row as wide as the width
// stays whole, one a hair wider breaks at its last blank. The sample's "this
// is a really long Mtext" is 15.29 wide in Arial (the CAD program stored 15.26
// as the text's measured width) in a 15.74 column: it stays one row there.
TEST_F(TextFixtures, MultiLineTextsWrapAtTheirWidthExactly)
{
    TDocument doc;
    ConvertForCompare(Fixture(QStringLiteral("sample_AC1032_ascii.dxf")), &doc);
    TMText* sample = nullptr;
    for (TMText* m : Every<TMText>(doc))
        if (m->Text().startsWith(QLatin1String("this is a really long Mtext")))
            sample = m;
    ASSERT_NE(sample, nullptr);
    const QString line = QStringLiteral("this is a really long Mtext");
    const double h = sample->TextHeight();
    const double adv = Advance(doc, sample, line, h);
    EXPECT_NEAR(adv, 15.29, 0.05) << "Arial's advance of the line";
    EXPECT_NEAR(sample->Width(), 15.74, 0.01);
    const struct {
        const char* what;
        double width;
        size_t rows;
    } cases[] = {
        {"the sample's column", sample->Width(), 1},
        {"as wide as the row", adv, 1},
        {"a hair wider", adv * (1 + 1e-6), 1},
        {"a hair narrower", adv * (1 - 1e-4), 2},
        {"one percent narrower", adv * 0.99, 2},
        {"narrower than \"this is a really long\"", adv * 0.7, 2},
        {"half as wide", adv * 0.5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMText* m = sample;  // the sample itself, in its style, rewritten
        m->SetText(line);
        m->SetFormattedText(QString());
        m->SetWidth(c.width);
        m->SetColumns(0, 0, 0, {});
        const TVec2 at = m->InsertPoint();
        const double k = 60 / h;
        const TGLPicture pic({m}, at.X - h, at.Y - 8 * h, at.X + 20 * h, at.Y + h, k);
        ASSERT_TRUE(pic.Ok());
        const auto rows = pic.Rows(at.X - h, at.Y - 8 * h, at.X + 20 * h, at.Y + h, 0.3 * h);
        EXPECT_EQ(rows.size(), c.rows) << "width " << c.width;
    }
}
