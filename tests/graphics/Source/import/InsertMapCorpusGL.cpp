// Every entity kind through the whole map of an insertion: one block per kind
// (points, lines, circles, arcs, polylines with bulges, solids, ellipses,
// splines, hatches, texts, multi-line texts, dimensions) inserted unequally
// scaled, with negative scales, turned and nested two and three deep, written
// by ezdxf (insertmaps.py), read, converted and drawn by the viewer's OpenGL
// canvas. ezdxf's own decomposition of each insert is the judge: its points
// and its texts' insertion points are ours to within a millionth, and its
// curves, flattened, are lit in our picture, and our ink lies along them.
#include "DrawingCompare.h"
#include "GLPicture.h"

#include "CADText.h"
#include "CirclePoint.h"
#include "Document.h"
#include "TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>

namespace {

struct TMapCell {
    QString File, Kind, Map;
    std::vector<TVec2> Points, Texts, MTexts;
    std::vector<std::pair<std::vector<TVec2>, bool>> Paths;  // flattened, closed
};

std::vector<TVec2> Vecs(const QJsonValue& v)
{
    std::vector<TVec2> out;
    for (const QJsonValue& p : v.toArray())
        out.emplace_back(p.toArray().at(0).toDouble(), p.toArray().at(1).toDouble());
    return out;
}

std::vector<TMapCell> WriteInsertMaps(const QString& dir)
{
    std::vector<TMapCell> out;
    for (const QByteArray& line : RunCorpusPython({CorpusScript("insertmaps.py"), dir}).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        TMapCell c{o.value(QLatin1String("file")).toString(), o.value(QLatin1String("kind")).toString(),
                   o.value(QLatin1String("map")).toString(), Vecs(o.value(QLatin1String("points"))),
                   Vecs(o.value(QLatin1String("texts"))), Vecs(o.value(QLatin1String("mtexts"))), {}};
        for (const QJsonValue& p : o.value(QLatin1String("paths")).toArray())
            c.Paths.emplace_back(Vecs(p.toObject().value(QLatin1String("pts"))),
                                 p.toObject().value(QLatin1String("closed")).toBool());
        out.push_back(std::move(c));
    }
    return out;
}

// Whether some of the points lies within eps of p.
bool Near(const std::vector<TVec2>& pts, const TVec2& p, double eps)
{
    return std::any_of(pts.begin(), pts.end(), [&](const TVec2& q) { return (q - p).Length() <= eps; });
}

using InsertMapCorpus = TCorpusTest;

} // namespace

TEST_F(InsertMapCorpus, EveryKindGoesThroughTheInsertionsWholeMap)
{
    const std::vector<TMapCell> cells = WriteInsertMaps(TestEnv::Root() + QStringLiteral("/insert_maps"));
    ASSERT_EQ(cells.size(), 60u);
    TDocument doc;
    ConvertForCompare(cells[0].File, &doc);
    // ours, of every insertion
    std::vector<TVec2> points, texts, mtexts;
    for (TPointFigure* p : Every<TPointFigure>(doc))
        points.push_back(p->Point());
    for (TText* t : Every<TText>(doc))
        texts.push_back(t->StartPoint());
    for (TMText* m : Every<TMText>(doc))
        mtexts.push_back(m->InsertPoint());
    size_t theirPoints = 0;
    for (const TMapCell& c : cells) {
        SCOPED_TRACE((c.Kind + QLatin1Char(' ') + c.Map).toStdString());
        theirPoints += c.Points.size();
        for (const TVec2& p : c.Points)
            EXPECT_TRUE(Near(points, p, 1e-6)) << "a point at " << p.X << ", " << p.Y;
        for (const TVec2& p : c.Texts)
            EXPECT_TRUE(Near(texts, p, 1e-6)) << "a text at " << p.X << ", " << p.Y;
        for (const TVec2& p : c.MTexts)
            EXPECT_TRUE(Near(mtexts, p, 1e-6)) << "a multi-line text at " << p.X << ", " << p.Y;
        if (c.Paths.empty())
            continue;
        // the curves: the window about them, 4 pixels a unit
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const auto& [pts, closed] : c.Paths)
            for (const TVec2& p : pts)
                x0 = std::min(x0, p.X), y0 = std::min(y0, p.Y), x1 = std::max(x1, p.X), y1 = std::max(y1, p.Y);
        x0 -= 10, y0 -= 10, x1 += 10, y1 += 10;
        const double k = 4;
        std::vector<TEntity*> ents;
        for (TEntity* e : TopLevel(doc))
            if (const TARect r = e->Range();
                r.BottomLeft.X <= x1 && r.TopRight.X >= x0 && r.BottomLeft.Y <= y1 && r.TopRight.Y >= y0)
                ents.push_back(e);
        const TGLPicture pic(ents, x0, y0, x1, y1, k);
        ASSERT_TRUE(pic.Ok());
        // ezdxf's curves, 2 pixels either side, areas filled: where our ink may lie
        QImage theirs(pic.W, pic.H, QImage::Format_RGB32);
        theirs.fill(Qt::black);
        {
            QPainter p(&theirs);
            p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            for (const auto& [pts, closed] : c.Paths) {
                QPainterPath pp;
                for (size_t i = 0; i < pts.size(); ++i) {
                    const QPointF q((pts[i].X - x0) * k, pic.H - (pts[i].Y - y0) * k);
                    i ? pp.lineTo(q) : pp.moveTo(q);
                }
                if (closed) {
                    pp.closeSubpath();
                    p.fillPath(pp, Qt::white);
                }
                p.drawPath(pp);
            }
        }
        // each of ezdxf's curve points lit within 2 pixels, every 2 pixels along
        int samples = 0, lit = 0;
        for (const auto& [pts, closed] : c.Paths)
            for (size_t i = 0; i + 1 < pts.size(); ++i) {
                const TVec2 a = pts[i], b = pts[i + 1];
                const int n = std::max(1, int((b - a).Length() * k / 2));
                for (int j = 0; j < n; ++j) {
                    const TVec2 q = a + (b - a) * (double(j) / n);
                    ++samples;
                    lit += pic.LitNear(q.X, q.Y, 2);
                }
            }
        // and each of our lit pixels on ezdxf's (a dimension's text aside, which ezdxf lays out otherwise)
        int ours = 0, along = 0;
        for (int py = 0; py < pic.H; ++py)
            for (int px = 0; px < pic.W; ++px)
                if (pic.Lit(px, py)) {
                    ++ours;
                    along += qGray(theirs.pixel(px, py)) > 60;
                }
        EXPECT_GT(lit, 0.98 * samples) << "of ezdxf's curve points lit in ours";
        if (c.Kind != QLatin1String("dimension"))
            EXPECT_GT(along, 0.98 * ours) << "of our ink along ezdxf's curves";
        if (lit <= 0.98 * samples || (c.Kind != QLatin1String("dimension") && along <= 0.98 * ours))
            pic.Save(QStringLiteral("insertmap_%1_%2").arg(c.Kind, c.Map));
    }
    EXPECT_EQ(points.size(), theirPoints) << "no point more";
}
