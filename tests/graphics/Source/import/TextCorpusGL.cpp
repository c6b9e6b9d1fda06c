// Texts of drawings written by ezdxf, converted and drawn by the viewer's
// OpenGL canvas, measured in the pixels of that picture: the height of
// capitals against the text height, dimension texts on one line with their
// degree sign, multileaders with frame, arrow and their text in one block,
// multi-line texts wrapped at their reference width, fit and right-aligned
// texts against their points. ezdxf's picture of each file goes beside ours
// in build/screenshots.
#include "DrawingCompare.h"
#include "../render/GLTestHarness.h"

#include "CADLeader.h"
#include "CADText.h"
#include "OpenGLLogicalCanvas.h"
#include "TestEnv.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>

#include <functional>

namespace {

// A window of the drawing drawn through the OpenGL logical canvas, white on black.
class TGLPicture {
public:
    // x0..x1, y0..y1 in drawing units at pxPerUnit pixels a unit.
    TGLPicture(const std::vector<TEntity*>& ents, double x0, double y0, double x1, double y1, double pxPerUnit)
        : X0(x0), Y0(y0), K(pxPerUnit), W(int(std::lround((x1 - x0) * pxPerUnit))),
          H(int(std::lround((y1 - y0) * pxPerUnit)))
    {
        RegisterTextDrawer();
        TGLHarness gl(W, H);
        if (!gl.Ok())
            return;
        TCADCanvasContainer root(nullptr);
        TUniCanvas u(&root);
        TOpenGLLogicalCanvas l(&u);
        int id = 0;
        for (TEntity* e : ents) {
            e->SetDrawID(++id);
            e->Draw(l);
        }
        gl.BeginFrame(x0 / 1000, x1 / 1000, y0 / 1000, y1 / 1000, Qt::black);
        gl.Draw(root);
        Img = gl.Image().convertToFormat(QImage::Format_RGB32);
    }
    bool Ok() const { return !Img.isNull(); }
    bool Lit(int px, int py) const { return qGray(Img.pixel(px, py)) > 60; }
    double X(int px) const { return X0 + (px + 0.5) / K; }
    double Y(int py) const { return Y0 + (H - py - 0.5) / K; }
    int Px(double x) const { return std::clamp(int(std::floor((x - X0) * K)), 0, W - 1); }
    int Py(double y) const { return std::clamp(H - 1 - int(std::floor((y - Y0) * K)), 0, H - 1); }

    // The box of the lit pixels inside the drawing rectangle, in drawing units; empty when none.
    QRectF Ink(double x0, double y0, double x1, double y1) const
    {
        int l = W, r = -1, t = H, b = -1;
        for (int py = Py(y1); py <= Py(y0); ++py)
            for (int px = Px(x0); px <= Px(x1); ++px)
                if (Lit(px, py)) {
                    l = std::min(l, px);
                    r = std::max(r, px);
                    t = std::min(t, py);
                    b = std::max(b, py);
                }
        if (r < 0)
            return QRectF();
        return QRectF(QPointF(X0 + l / K, Y0 + (H - b - 1) / K), QPointF(X0 + (r + 1) / K, Y0 + (H - t) / K));
    }
    // The bands of lit rows inside the rectangle (rows of text), each as its
    // ink box; rows closer than gap units join one band.
    std::vector<QRectF> Rows(double x0, double y0, double x1, double y1, double gap) const
    {
        std::vector<QRectF> out;
        double top = 0, last = 0;
        bool open = false;
        for (int py = Py(y1); py <= Py(y0); ++py) {
            bool lit = false;
            for (int px = Px(x0); px <= Px(x1) && !lit; ++px)
                lit = Lit(px, py);
            if (!lit)
                continue;
            const double y = Y(py);
            if (open && last - y > gap) {
                out.push_back(Ink(x0, last - 0.5 / K, x1, top));
                open = false;
            }
            if (!open)
                top = y + 0.5 / K;
            open = true;
            last = y;
        }
        if (open)
            out.push_back(Ink(x0, last - 0.5 / K, x1, top));
        return out;
    }
    void Save(const QString& name) const
    {
        QLabel label;
        label.setPixmap(QPixmap::fromImage(Img));
        label.resize(Img.size());
        TestEnv::SaveScreenshot(&label, name);
    }

    double X0, Y0, K;
    int W, H;
    QImage Img;
};

std::vector<TEntity*> TopLevel(TDocument& doc)
{
    std::vector<TEntity*> out;
    for (int i = 0; i < doc.Entities().Count(); ++i)
        out.push_back(static_cast<TEntity*>(doc.Entities().Items(i)));
    return out;
}

template <class T>
std::vector<T*> Every(TDocument& doc)
{
    std::vector<T*> out;
    std::function<void(TEntity*)> walk = [&](TEntity* e) {
        if (auto* t = dynamic_cast<T*>(e))
            out.push_back(t);
        if (auto* c = dynamic_cast<TEntityCollection*>(e))
            for (int i = 0; i < c->EntityCount(); ++i)
                walk(c->GetEntity(i));
    };
    for (TEntity* e : TopLevel(doc))
        walk(e);
    return out;
}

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
