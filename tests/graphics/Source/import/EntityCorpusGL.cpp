// Entities of ordinary drawings, written by ezdxf in each version that has them,
// read, converted and checked in the document, then drawn beside ezdxf's picture:
// attributes, MINSERT, SOLID/3DFACE, MESH, polyline widths, fit-point splines, text
// justification, dimensions (R12 through their "*D" block), hatches with islands,
// patterns and gradients, and insertions scaled differently in x and y.
#include "DrawingCompare.h"

#include "Arc.h"
#include "CADBlock.h"
#include "CADHatch.h"
#include "CADLeader.h"
#include "CADPolyLine.h"
#include "CADSolid.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Segment.h"
#include "ShxFontDrawManager.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

class EntityCorpus : public TCorpusTest {
protected:
    // Writes the case and converts each version of it; check sees every document.
    void ForEachVersion(const char* name, const std::function<void(const TCorpusFile&, TDocument&)>& check)
    {
        const QString dir = TestEnv::Root() + QStringLiteral("/entity_corpus");
        const std::vector<TCorpusFile> files = WriteCorpus(dir, {QString::fromLatin1(name)});
        ASSERT_FALSE(files.empty()) << name;
        for (const TCorpusFile& f : files) {
            SCOPED_TRACE((f.Case + QLatin1Char(' ') + f.Version).toStdString());
            TDocument doc;
            ConvertForCompare(f.File, &doc);
            check(f, doc);
        }
    }

    // Our drawing against ezdxf's, a tolerant measure: most of either's ink near the other's.
    static void LooksLikeEzdxf(const TCorpusFile& f, TDocument& doc, double recall = 0.75, double precision = 0.75)
    {
        const TPictureCompare c = CompareWithEzdxf(f.File, doc, QStringLiteral("corpus_") + f.Case + QLatin1Char('_') + f.Version);
        EXPECT_GT(c.InkRecall, recall) << c;
        EXPECT_GT(c.InkPrecision, precision) << c;
    }
};

template <class T>
std::vector<T*> TopLevel(TDocument& doc)
{
    std::vector<T*> out;
    for (int i = 0; i < doc.Entities().Count(); ++i)
        if (auto* t = dynamic_cast<T*>(static_cast<TEntity*>(doc.Entities().Items(i))))
            out.push_back(t);
    return out;
}

TText* TextOf(TDocument& doc, const QString& s)
{
    for (TText* t : Every<TText>(doc))
        if (t->Text() == s)
            return t;
    return nullptr;
}

// Where a text ends as the viewer draws it, in its style's fonts.
double DrawnEndX(TDocument& doc, TText* t)
{
    const TTextStyle* st = doc.relTextStyleObject(t->TextStyleName());
    const double a =
        MeasureTextAdvance(t->Text(), st ? st->FontFile : QString(), st ? st->BigFontFile : QString(), t->Width());
    return (t->StartPoint() + t->Vector() * a).X;
}

TPoint2DArray VerticesOf(TEntityCollection* c)
{
    TPoint2DArray pts;
    for (int i = 0; i < c->EntityCount(); ++i)
        if (auto* s = dynamic_cast<TSegment*>(c->GetEntity(i))) {
            pts.push_back(s->startPoint());
            pts.push_back(s->EndPoint());
        }
    return pts;
}

} // namespace

TEST_F(EntityCorpus, AttributeValuesOfEveryVersionReachTheDocument)
{
    ForEachVersion("attribs", [](const TCorpusFile& f, TDocument& doc) {
        TText* name = TextOf(doc, QStringLiteral("VALUE1"));
        ASSERT_NE(name, nullptr);
        EXPECT_NEAR(name->StartPoint().X, 1, 1e-9);
        EXPECT_NEAR(name->StartPoint().Y, 2, 1e-9);
        // centred on (10, -4) both ways
        TText* no = TextOf(doc, QStringLiteral("42"));
        ASSERT_NE(no, nullptr);
        EXPECT_NEAR((no->StartPoint().X + DrawnEndX(doc, no)) / 2, 10, 1e-9);
        EXPECT_NEAR(no->StartPoint().Y, -4 - 1, 1e-9);
        EXPECT_EQ(TextOf(doc, QStringLiteral("NAME")), nullptr);  // the definition stays in the block
        // our single-stroke font covers less than ezdxf's outline font
        LooksLikeEzdxf(f, doc, 0.25, 0.7);
    });
}

TEST_F(EntityCorpus, AMinsertDrawsEachOfItsRowsAndColumns)
{
    ForEachVersion("minsert", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TBlockReference*> cells = TopLevel<TBlockReference>(doc);
        ASSERT_EQ(cells.size(), 6u);
        const double r = 30 * M_PI / 180;
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col) {
                const TVec2 want(10 + 15 * col * std::cos(r) - 12 * row * std::sin(r),
                                 10 + 15 * col * std::sin(r) + 12 * row * std::cos(r));
                int found = 0;
                for (TBlockReference* c : cells)
                    found += (c->Position() - want).Length() < 1e-9 && c->EntityCount() == 3;
                EXPECT_EQ(found, 1) << row << " " << col;
            }
        LooksLikeEzdxf(f, doc);
    });
}

TEST_F(EntityCorpus, SolidsAndFacesAreDrawn)
{
    ForEachVersion("solids", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TSolid*> solids = TopLevel<TSolid>(doc);
        ASSERT_EQ(solids.size(), 2u);
        EXPECT_EQ(solids[0]->NumOfPoint(), 4);
        EXPECT_NEAR(solids[0]->Range().TopRight.X, 10, 1e-9);
        EXPECT_EQ(solids[1]->NumOfPoint(), 3);
        // the face: its closed outline
        std::vector<TCADPolyLine*> faces = TopLevel<TCADPolyLine>(doc);
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_EQ(faces[0]->EntityCount(), 4);
        EXPECT_TRUE(faces[0]->IsClosed());
        LooksLikeEzdxf(f, doc);
    });
}

TEST_F(EntityCorpus, AMeshShowsItsEdges)
{
    ForEachVersion("mesh", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TCADPolyLine*> meshes = TopLevel<TCADPolyLine>(doc);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0]->EntityCount(), 12);  // a 2 x 2 grid has 12 edges, shared ones once
        LooksLikeEzdxf(f, doc);
    });
}

TEST_F(EntityCorpus, APolyfaceMeshShowsItsEdgesNotItsFaceRecords)
{
    ForEachVersion("polyface", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TCADPolyLine*> meshes = TopLevel<TCADPolyLine>(doc);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0]->EntityCount(), 7);
        const TARect box = meshes[0]->Range();  // the face records' (0, 0) is no point of it
        EXPECT_NEAR(box.BottomLeft.X, 10, 1e-9);
        EXPECT_NEAR(box.BottomLeft.Y, 10, 1e-9);
        LooksLikeEzdxf(f, doc);
    });
}

TEST_F(EntityCorpus, PolylineWidthsBecomeTheirBands)
{
    ForEachVersion("widths", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TCADPolyLine*> lines = TopLevel<TCADPolyLine>(doc);
        ASSERT_EQ(lines.size(), 3u);
        // constant width 2: two quads 2 wide at their open ends, meeting at the
        // corner's mitre (its two corners shared, 2 sqrt 2 apart)
        ASSERT_EQ(lines[0]->EntityCount(), 2);
        auto* s0 = dynamic_cast<TSolid*>(lines[0]->GetEntity(0));
        auto* s1 = dynamic_cast<TSolid*>(lines[0]->GetEntity(1));
        ASSERT_NE(s0, nullptr);
        ASSERT_NE(s1, nullptr);
        ASSERT_EQ(s0->NumOfPoint(), 4);
        ASSERT_EQ(s1->NumOfPoint(), 4);
        EXPECT_NEAR((s0->GetPoint(0) - s0->GetPoint(1)).Length(), 2, 1e-9);
        EXPECT_NEAR((s1->GetPoint(2) - s1->GetPoint(3)).Length(), 2, 1e-9);
        EXPECT_NEAR((s0->GetPoint(3) - s1->GetPoint(0)).Length(), 0, 1e-9);
        EXPECT_NEAR((s0->GetPoint(2) - s1->GetPoint(1)).Length(), 0, 1e-9);
        EXPECT_NEAR((s1->GetPoint(0) - s1->GetPoint(1)).Length(), 2 * std::sqrt(2.0), 1e-9);
        // tapered from 4 to nothing: a triangle
        ASSERT_EQ(lines[1]->EntityCount(), 1);
        auto* tri = dynamic_cast<TSolid*>(lines[1]->GetEntity(0));
        ASSERT_NE(tri, nullptr);
        EXPECT_EQ(tri->NumOfPoint(), 3);
        EXPECT_NEAR(tri->Range().TopRight.Y - tri->Range().BottomLeft.Y, 4, 1e-9);
        // a half circle 3 wide: a band of quads around (90, 0) between radii 8.5 and 11.5
        ASSERT_GT(lines[2]->EntityCount(), 8);
        for (int i = 0; i < lines[2]->EntityCount(); ++i) {
            auto* s = dynamic_cast<TSolid*>(lines[2]->GetEntity(i));
            ASSERT_NE(s, nullptr);
            for (const TVec2& p : s->Points()) {
                const double r = (p - TVec2(90, 0)).Length();
                EXPECT_TRUE(std::fabs(r - 8.5) < 1e-6 || std::fabs(r - 11.5) < 1e-6) << r;
            }
        }
        LooksLikeEzdxf(f, doc);
    });
}

TEST_F(EntityCorpus, AFitPointSplineIsASmoothCurveThroughItsPoints)
{
    ForEachVersion("fitspline", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TCADPolyLine*> lines = TopLevel<TCADPolyLine>(doc);
        ASSERT_EQ(lines.size(), 1u);
        const TPoint2DArray pts = VerticesOf(lines[0]);
        ASSERT_GT(lines[0]->EntityCount(), 8);
        for (const TVec2& fit : {TVec2(0, 0), TVec2(10, 10), TVec2(20, 0), TVec2(30, 10), TVec2(40, 0)}) {
            double best = 1e300;
            for (const TVec2& p : pts)
                best = std::min(best, (p - fit).Length());
            EXPECT_LT(best, 1e-9) << fit.X;
        }
        // it bends above the peaks between them, not straight from point to point
        EXPECT_GT(lines[0]->Range().TopRight.Y, 10.1);
        LooksLikeEzdxf(f, doc);
    });
}

TEST_F(EntityCorpus, JustifiedTextsStartWhereTheirAlignmentPutsThem)
{
    ForEachVersion("textalign", [](const TCorpusFile& f, TDocument& doc) {
        auto at = [&](const char* s) {
            TText* t = TextOf(doc, QString::fromLatin1(s));
            EXPECT_NE(t, nullptr) << s;
            return t;
        };
        TText *left = at("LEFT"), *centre = at("CENTER"), *right = at("RIGHT"), *middle = at("MIDDLE"),
              *topRight = at("TOPRIGHT"), *midc = at("MIDC"), *fit = at("FIT"), *aligned = at("ALIGNED");
        if (!left || !centre || !right || !middle || !topRight || !midc || !fit || !aligned)
            return;
        auto end = [&](TText* t) { return DrawnEndX(doc, t); };
        EXPECT_NEAR(left->StartPoint().X, 0, 1e-9);
        EXPECT_NEAR((centre->StartPoint().X + end(centre)) / 2, 0, 1e-9);
        EXPECT_NEAR(centre->StartPoint().Y, 8, 1e-9);
        EXPECT_NEAR(end(right), 0, 1e-9);
        EXPECT_NEAR((middle->StartPoint().X + end(middle)) / 2, 0, 1e-9);
        EXPECT_NEAR(middle->StartPoint().Y, 24 - 1.5, 1e-9);
        EXPECT_NEAR(end(topRight), 0, 1e-9);
        EXPECT_NEAR(topRight->StartPoint().Y, 32 - 3, 1e-9);
        EXPECT_NEAR(midc->StartPoint().Y, 40 - 1.5, 1e-9);
        // fit: stretched between its two points at its own height; aligned: both scaled
        EXPECT_NEAR(fit->StartPoint().X, 20, 1e-9);
        EXPECT_NEAR(end(fit), 60, 1e-6);
        EXPECT_NEAR(fit->Height(), 3, 1e-9);
        EXPECT_NEAR(end(aligned), 60, 1e-6);
        EXPECT_NEAR(aligned->Height() / aligned->Width(), 1, 1e-9);
        LooksLikeEzdxf(f, doc, 0.5, 0.5);
    });
}

// A multi-line text's rotation is in degrees from the record to the screen, also
// turned with its insertion.
TEST_F(EntityCorpus, TurnedMultiLineTextsDrawAtTheirAngle)
{
    ForEachVersion("mtextrotated", [](const TCorpusFile& f, TDocument& doc) {
        std::map<QString, double> angle;
        for (TMText* m : Every<TMText>(doc))
            angle[m->Text()] = m->Rotation();
        ASSERT_EQ(angle.size(), 3u);
        EXPECT_NEAR(angle[QStringLiteral("TURNED THIRTY")], 30, 1e-9);
        EXPECT_NEAR(angle[QStringLiteral("UPRIGHT")], 90, 1e-9);
        EXPECT_NEAR(angle[QStringLiteral("IN A BLOCK")], 45, 1e-9);
        LooksLikeEzdxf(f, doc, 0.6, 0.6);
    });
}

TEST_F(EntityCorpus, DimensionsAreDrawnInEveryVersion)
{
    ForEachVersion("dimension", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TDimension*> dims = TopLevel<TDimension>(doc);
        ASSERT_EQ(dims.size(), 1u);
        EXPECT_GE(dims[0]->EntityCount(), 4);  // extension lines, dimension line, arrows, text
        const TARect box = dims[0]->Range();  // from the first extension line to the second, up to the text
        EXPECT_NEAR(box.BottomLeft.X, 0, 1);
        EXPECT_NEAR(box.TopRight.X, 40, 1);
        EXPECT_GT(box.TopRight.Y, 10);
        LooksLikeEzdxf(f, doc, 0.6, 0.6);
    });
}

TEST_F(EntityCorpus, HatchIslandsStayEmptyAndPatternsAreLines)
{
    ForEachVersion("hatches", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TFill*> fills = TopLevel<TFill>(doc);
        // 2018 adds the gradient, drawn in 48 bands
        ASSERT_EQ(fills.size(), f.Version == QLatin1String("2018") ? 49u : 1u);
        std::sort(fills.begin(), fills.end(), [](TFill* x, TFill* y) { return x->Range().BottomLeft.X < y->Range().BottomLeft.X; });
        TFill* solid = fills[0];
        EXPECT_TRUE(solid->FastInDot(TVec2(5, 5), 0));
        EXPECT_TRUE(solid->FastInDot(TVec2(35, 20), 0));
        EXPECT_FALSE(solid->FastInDot(TVec2(20, 20), 0));  // the island
        // the square and its island, each a closed ring of its own (filled even-odd)
        EXPECT_EQ(solid->SegCnt(), 8);
        // the pattern: ANSI31 lines inside the square around the island, none in it
        std::vector<TCADPolyLine*> patterns = TopLevel<TCADPolyLine>(doc);
        ASSERT_EQ(patterns.size(), 1u);
        EXPECT_GT(patterns[0]->EntityCount(), 20);
        for (int i = 0; i < patterns[0]->EntityCount(); ++i) {
            auto* s = dynamic_cast<TSegment*>(patterns[0]->GetEntity(i));
            ASSERT_NE(s, nullptr);
            const TVec2 m = (s->startPoint() + s->EndPoint()) * 0.5;
            EXPECT_TRUE(m.X > 50 - 1e-6 && m.X < 90 + 1e-6 && m.Y > -1e-6 && m.Y < 40 + 1e-6);
            EXPECT_FALSE(m.X > 60 + 1e-6 && m.X < 80 - 1e-6 && m.Y > 10 + 1e-6 && m.Y < 30 - 1e-6);
            EXPECT_NEAR(std::fabs(s->EndPoint().X - s->startPoint().X), std::fabs(s->EndPoint().Y - s->startPoint().Y), 1e-6);
        }
        // the gradient: from its first colour at the left to its second at the right
        if (fills.size() > 1) {
            EXPECT_GT(fills[1]->Color().R, 240);
            EXPECT_LT(fills[1]->Color().B, 15);
            EXPECT_LT(fills.back()->Color().R, 15);
            EXPECT_GT(fills.back()->Color().B, 240);
            EXPECT_EQ(fills[1]->ColorMethod(), 0);
        }
        LooksLikeEzdxf(f, doc, 0.7, 0.6);
    });
}

TEST_F(EntityCorpus, AHatchLoopFollowsItsEllipticEdge)
{
    ForEachVersion("hatchedges", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TFill*> fills = TopLevel<TFill>(doc);
        ASSERT_EQ(fills.size(), 1u);
        const TARect box = fills[0]->Range();
        EXPECT_NEAR(box.BottomLeft.X, -10, 1e-6);
        EXPECT_NEAR(box.TopRight.X, 10, 1e-6);
        EXPECT_NEAR(box.BottomLeft.Y, 0, 1e-6);
        EXPECT_NEAR(box.TopRight.Y, 5, 1e-6);
        EXPECT_TRUE(fills[0]->FastInDot(TVec2(0, 4), 0));
        EXPECT_FALSE(fills[0]->FastInDot(TVec2(8, 4), 0));
        LooksLikeEzdxf(f, doc);
    });
}

TEST_F(EntityCorpus, UnequalScalesStretchEveryPoint)
{
    ForEachVersion("stretched", [](const TCorpusFile& f, TDocument& doc) {
        std::vector<TBlockReference*> refs = TopLevel<TBlockReference>(doc);
        ASSERT_EQ(refs.size(), 2u);
        struct Want {
            TVec2 at;
            double sx, sy;
        };
        const Want wants[] = {{TVec2(0, 0), 1, 2}, {TVec2(50, 0), -1, 3}};
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            const Want& w = wants[k];
            auto place = [&](double x, double y) { return TVec2(w.at.X + x * w.sx, w.at.Y + y * w.sy); };
            TBlockReference* r = refs[k];
            EXPECT_EQ(Every<TCircle>(doc).size(), 0u);
            EXPECT_EQ(Every<TArc>(doc).size(), 0u);
            int circles = 0, arcs = 0, solids = 0;
            for (int i = 0; i < r->EntityCount(); ++i) {
                TEntity* e = r->GetEntity(i);
                if (auto* s = dynamic_cast<TSolid*>(e)) {
                    ++solids;
                    for (const TVec2& q : {place(12, 0), place(16, 0), place(12, 4)}) {
                        bool found = false;
                        for (const TVec2& p : s->Points())
                            found |= (p - q).Length() < 1e-9;
                        EXPECT_TRUE(found) << q.X << "," << q.Y;
                    }
                }
                auto* pl = dynamic_cast<TCADPolyLine*>(e);
                if (!pl)
                    continue;
                const TPoint2DArray pts = VerticesOf(pl);
                const bool closed = pl->IsClosed();
                // the circle (5, 5) r 3 and the arc (0, 0) r 4: on their ellipses
                const TVec2 c = closed ? place(5, 5) : place(0, 0);
                const double rad = closed ? 3 : 4;
                for (const TVec2& p : pts) {
                    const double u = (p.X - c.X) / (rad * std::fabs(w.sx)), v = (p.Y - c.Y) / (rad * std::fabs(w.sy));
                    EXPECT_NEAR(u * u + v * v, 1, 1e-9);
                }
                ++(closed ? circles : arcs);
                if (!closed) {
                    EXPECT_NEAR((pl->EndPoint() - place(0, 4)).Length(), 0, 1e-9);
                    EXPECT_NEAR((pl->StartPoint() - place(4, 0)).Length(), 0, 1e-9);
                }
            }
            EXPECT_EQ(circles, 1);
            EXPECT_EQ(arcs, 1);
            EXPECT_EQ(solids, 1);
        }
        LooksLikeEzdxf(f, doc);
    });
}

// The sample drawing's DXF (hatches of several patterns, solids, widths, texts, dimensions)
// drawn beside ezdxf's picture of it.
TEST_F(EntityCorpus, TheSampleDrawingLooksLikeEzdxf)
{
    if (FixtureDir().isEmpty())
        GTEST_SKIP() << "no drawing fixtures";
    TDocument doc;
    ConvertForCompare(Fixture(QStringLiteral("sample_AC1032_ascii.dxf")), &doc);
    const TPictureCompare c =
        CompareWithEzdxf(Fixture(QStringLiteral("sample_AC1032_ascii.dxf")), doc, QStringLiteral("corpus_sample_AC1032"),
                         QSize(1600, 500), 2);
    EXPECT_GT(c.InkRecall, 0.5) << c;
    EXPECT_GT(c.InkPrecision, 0.5) << c;
}

// Gradients of every kind cover their whole boundary with their bands, each
// place once: the fills' areas add up to the boundary's; a sphere's centre is
// its second colour.
TEST_F(EntityCorpus, GradientBandsCoverTheirBoundaryOnce)
{
    ForEachVersion("gradkinds", [](const TCorpusFile&, TDocument& doc) {
        // the four boundaries by their lower left corners (the drawing starts at 0, 0)
        const struct {
            TVec2 Corner;
            double Area;
        } shapes[] = {{{0, 0}, 1e8}, {{12000, 0}, 4e7}, {{12000, 6000}, 1.6e7}, {{0, 12000}, 4e7}};
        std::map<int, double> sum;
        for (TFill* f : TopLevel<TFill>(doc)) {
            const TARect r = f->Range();
            for (int k = 0; k < 4; ++k) {
                const TVec2 c = shapes[k].Corner;
                if (r.BottomLeft.X >= c.X - 1e-6 && r.BottomLeft.Y >= c.Y - 1e-6 &&
                    r.TopRight.X <= c.X + (k == 2 ? 4000 : 10000) + 1e-6 &&
                    r.TopRight.Y <= c.Y + (k == 0 ? 10000 : 4000) + 1e-6)
                    sum[k] += std::fabs(f->Area());
            }
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(sum[k], shapes[k].Area, 1e-6 * shapes[k].Area) << "boundary " << k;
        // and the sphere's band at its centre is its second colour (blue), at its corner the first
        auto colourAt = [&](const TVec2& p) {
            for (TFill* f : TopLevel<TFill>(doc))
                if (f->FastInDot(p, 0))
                    return f->Color();
            return TByteColor(0, 0, 0, 0);
        };
        EXPECT_GT(colourAt(TVec2(5000, 5000)).B, 230);
        EXPECT_GT(colourAt(TVec2(100, 100)).R, 230);
    });
}

// Three squares nested, hatched "normal" (style 0), "outer" (1) and "ignore"
// (2): the outer ring filled by all three; the ring between the middle and the
// inner square by none; the inner square by "normal" and "ignore" only (ignore
// fills the outermost loop whole). Seen in the drawn picture.
TEST_F(EntityCorpus, HatchStylesFillAsTheirNamesSay)
{
    ForEachVersion("hatchstyles", [](const TCorpusFile& f, TDocument& doc) {
        const TARect window(-5, -5, 145, 45);
        const QImage img = DrawDocument(doc, window, QSize(600, 200));
        auto filled = [&](double x, double y) {
            const QRgb c = img.pixel(int((x + 5) * 4), int((45 - y) * 4));
            return qRed(c) + qGreen(c) + qBlue(c) > 200;
        };
        struct Want {
            int style;
            bool ring, between, inner;
        };
        for (const Want& w : {Want{0, true, false, true}, Want{1, true, false, false}, Want{2, true, true, true}}) {
            SCOPED_TRACE(testing::Message() << "style " << w.style);
            const double x = 50 * w.style;
            EXPECT_EQ(filled(x + 5, 20), w.ring);
            EXPECT_EQ(filled(x + 12.5, 20), w.ring ? w.between : false);
            EXPECT_EQ(filled(x + 20, 20), w.inner);
        }
        LooksLikeEzdxf(f, doc, 0.7, 0.7);
    });
}
