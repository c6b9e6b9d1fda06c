// Texts at every obliquing angle a CAD program stores (0 to 85, 275 to 359
// for the negative ones, whole turns more), single-line texts, attributes,
// multi-line texts slanted inline and by their style and dimension texts, in
// inserts of every sign and nesting, written by ezdxf (slantset.py), read,
// converted and drawn as the viewer, the thumbnails and a package draw them.
// ezdxf says where each text's characters stand: its base line and its slanted
// upright through the inserts' matrices. Each lit pixel is taken back into that
// frame: the characters must stand as high as the text, lean as ezdxf leans
// them (the left and right edges of the capitals' tops over those of their
// feet) and be no wider than 1.3 times as they stand.
#include "DrawingCompare.h"
#include "GLPicture.h"

#include "DrawRecordPlayer.h"
#include "Document.h"
#include "MemoryLog.h"
#include "Classes.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>

namespace {

struct TSlantCell {
    QString File, Kind, Map;
    double Angle = 0, Stored = 0;
    TVec2 O, U, V;  // characters at O + s U + t V
    double S0 = 0, S1 = 0;  // the cell's own ink along the base line
};

std::vector<TSlantCell> WriteSlantSet(const QString& dir)
{
    std::vector<TSlantCell> out;
    const QByteArray lines = RunCorpusPython({CorpusScript("slantset.py"), dir});
    auto vec = [](const QJsonValue& v) { return TVec2(v.toArray().at(0).toDouble(), v.toArray().at(1).toDouble()); };
    for (const QByteArray& line : lines.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        out.push_back({o.value(QLatin1String("file")).toString(), o.value(QLatin1String("kind")).toString(),
                       o.value(QLatin1String("map")).toString(), o.value(QLatin1String("angle")).toDouble(),
                       o.value(QLatin1String("stored")).toDouble(), vec(o.value(QLatin1String("o"))),
                       vec(o.value(QLatin1String("u"))), vec(o.value(QLatin1String("v"))),
                       o.value(QLatin1String("span")).toArray().at(0).toDouble(),
                       o.value(QLatin1String("span")).toArray().at(1).toDouble()});
    }
    return out;
}

// What the lit pixels of a picture say in a cell's frame.
struct TFrameInk {
    int Pixels = 0;
    double T0 = 0, T1 = 0;          // how high the characters stand, in heights
    double LowLeft = 0, HighLeft = 0, LowRight = 0, HighRight = 0;  // edges of the feet and tops
    double Wide = 0, Standing = 0;  // the width of all ink, and of the characters' middle
};

TFrameInk InkInFrame(const TGLPicture& pic, const TSlantCell& c)
{
    const double det = c.U.X * c.V.Y - c.U.Y * c.V.X;
    std::vector<std::pair<double, double>> st;
    for (int py = 0; py < pic.H; ++py)
        for (int px = 0; px < pic.W; ++px) {
            if (!pic.Lit(px, py))
                continue;
            const double dx = pic.X(px) - c.O.X, dy = pic.Y(py) - c.O.Y;
            const double s = (dx * c.V.Y - dy * c.V.X) / det, t = (c.U.X * dy - c.U.Y * dx) / det;
            if (t >= -0.35 && s >= c.S0 && s <= c.S1)  // a dimension's own lines lie lower and aside
                st.emplace_back(s, t);
        }
    TFrameInk r;
    r.Pixels = int(st.size());
    if (st.empty())
        return r;
    r.T0 = r.T1 = st[0].second;
    for (const auto& [s, t] : st) {
        r.T0 = std::min(r.T0, t);
        r.T1 = std::max(r.T1, t);
    }
    const double band = (r.T1 - r.T0) / 4;
    double l0 = 1e300, l1 = 1e300, r0 = -1e300, r1 = -1e300, m0 = 1e300, m1 = -1e300, a0 = 1e300, a1 = -1e300;
    for (const auto& [s, t] : st) {
        a0 = std::min(a0, s), a1 = std::max(a1, s);
        if (t <= r.T0 + band)
            l0 = std::min(l0, s), r0 = std::max(r0, s);
        if (t >= r.T1 - band)
            l1 = std::min(l1, s), r1 = std::max(r1, s);
        if (std::fabs(t - (r.T0 + r.T1) / 2) <= band / 2)
            m0 = std::min(m0, s), m1 = std::max(m1, s);
    }
    r.LowLeft = l0, r.HighLeft = l1, r.LowRight = r0, r.HighRight = r1;
    r.Wide = a1 - a0;
    r.Standing = m1 - m0;
    return r;
}

using SlantCorpus = TCorpusTest;

} // namespace

TEST_F(SlantCorpus, EveryStoredAngleLeansAsEzdxfReadsIt)
{
    const std::vector<TSlantCell> cells = WriteSlantSet(TestEnv::Root() + QStringLiteral("/slant_set"));
    ASSERT_GT(cells.size(), 900u);
    // a stored slant beyond 85 either way (ezdxf stores such for attributes of some stretched
    // inserts) is drawn upright, and the log says so
    auto log = std::make_shared<TMemoryLog>();
    SetDefaultLogServer(log);
    int beyond = 0;
    for (const TSlantCell& c : cells)
        beyond += std::fabs(std::remainder(c.Stored, 360.0)) > 85;
    EXPECT_GT(beyond, 0);
    std::map<QString, std::unique_ptr<TDocument>> docs;
    std::map<QString, int> wrong;  // by canvas
    std::map<QString, QString> names;
    int judged = 0;
    for (const TSlantCell& c : cells) {
        auto& doc = docs[c.File];
        if (!doc) {
            doc = std::make_unique<TDocument>();
            ConvertForCompare(c.File, doc.get());
        }
        const QString what = QStringLiteral("%1 %2 %3 (stored %4) in %5")
                                 .arg(c.Kind, c.Map)
                                 .arg(c.Angle)
                                 .arg(c.Stored)
                                 .arg(c.File.endsWith(QLatin1String("_12.dxf")) ? QStringLiteral("R12")
                                                                                : QStringLiteral("2018"));
        SCOPED_TRACE(what.toStdString());
        // the thumbnails and a package lay texts out as the view does: each is judged as the view is
        for (const char* name : {"viewer", "thumbnail", "package"}) {
            const bool package = QLatin1String(name) == QLatin1String("package");
            SCOPED_TRACE(name);
            const TSlantCell& f = c;
            // the window: the cell's part of the frame, from below the text's feet to well above its top
            const double high = std::fabs(f.U.X * f.V.Y - f.U.Y * f.V.X) / f.U.Length();
            const TVec2 first = f.O + f.U * f.S0 + f.V * -0.4;
            TARect box(first.X, first.Y, first.X, first.Y);
            for (double s : {f.S0, f.S1})
                for (double t : {-0.4, 1.8})
                    box.ExpandTo(f.O + f.U * s + f.V * t);
            const double x0 = box.BottomLeft.X, y0 = box.BottomLeft.Y, x1 = box.TopRight.X, y1 = box.TopRight.Y;
            // characters 40 pixels high, a text stretched far along in a picture of at most 6000 pixels
            const double k = std::min(40 / high, 6000 / std::max(x1 - x0, y1 - y0));
            std::vector<TEntity*> ents;
            for (TEntity* e : TopLevel(*doc))
                if (const TARect r = e->Range();
                    r.BottomLeft.X <= x1 && r.TopRight.X >= x0 && r.BottomLeft.Y <= y1 && r.TopRight.Y >= y0)
                    ents.push_back(e);
            if (ents.empty()) {
                names[QLatin1String(name)] += QStringLiteral(" [not drawn] ") + what;
                ++wrong[QLatin1String(name)];
                continue;
            }
            std::unique_ptr<TGLPicture> pic;
            if (QLatin1String(name) == QLatin1String("viewer")) {
                pic = std::make_unique<TGLPicture>(ents, x0, y0, x1, y1, k);
            } else if (!package) {
                pic = std::make_unique<TGLPicture>(
                    DrawEntities(ents, box, QSize(int(std::lround((x1 - x0) * k)), int(std::lround((y1 - y0) * k)))),
                    x0, y0, k);
            } else {
                // the records the entities draw, played on the viewer's canvas
                TMemoryStream ms;
                TPVGRecordWriter w(ms);
                for (TEntity* e : ents)
                    e->Draw(w);
                w.Finish();
                const QByteArray records = ms.ToBytes();
                pic = std::make_unique<TGLPicture>(
                    [&records](ILogicalCanvas& l) {
                        TBytesReadStream s(records);
                        TPVGDrawer(s).Draw(&l, 0);
                    },
                    x0, y0, x1, y1, k);
            }
            ASSERT_TRUE(pic->Ok());
            const TFrameInk ink = InkInFrame(*pic, f);
            ++judged;
            const bool ok = ink.Pixels > 0 && ink.T1 - ink.T0 > 0.8 && ink.T1 - ink.T0 < 1.25 &&
                            std::fabs(ink.HighLeft - ink.LowLeft) < 0.3 && std::fabs(ink.HighRight - ink.LowRight) < 0.3 &&
                            ink.Wide <= 1.3 * ink.Standing;
            if (!ok) {
                names[QLatin1String(name)] += QLatin1Char(' ') + what;
                // the first few of each canvas in full, with their pictures
                if (wrong[QLatin1String(name)]++ < 6) {
                    ADD_FAILURE() << "pixels " << ink.Pixels << ", standing " << ink.T0 << " to " << ink.T1
                                  << " heights, feet " << ink.LowLeft << " to " << ink.LowRight << ", tops "
                                  << ink.HighLeft << " to " << ink.HighRight << ", " << ink.Wide << " wide where "
                                  << ink.Standing << " standing";
                    pic->Save(QStringLiteral("slant_%1_%2_%3_%4").arg(QLatin1String(name), c.Kind, c.Map).arg(c.Angle));
                }
            }
        }
    }
    SetDefaultLogServer(nullptr);
    EXPECT_EQ(log->Lines().filter(QStringLiteral("按正体显示")).size(), beyond) << log->Lines().join(QLatin1Char('\n')).toStdString();
    for (const auto& [name, n] : wrong)
        ADD_FAILURE() << n << " texts drawn otherwise than ezdxf reads them by the " << name.toStdString() << ":"
                      << names[name].toStdString();
    EXPECT_EQ(judged, int(cells.size()) * 3);
}
