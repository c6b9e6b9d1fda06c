// meshshot: builds one solid of the mesh generator from the command line,
// checks it with CGAL, and writes it as PREFIX.obj and as an orthographic
// wire-frame PREFIX.png (front-facing edges dark, hidden ones light).
//
//   meshshot KIND [key=value ...] [out=PREFIX]
//
// KIND: pipe elbow duct wall board curvedwall arcwall arch archplate arcz
// box cylinder cone sphere dome. Numbers not given keep their defaults; the
// exit code is 0 for a closed, outward, self-intersection-free solid.
#include "MeshChecker.h"
#include "MeshGenerator.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

using Mesh::TMesh;
using Mesh::TMeshGenerator;

struct TArgs {
    std::map<QString, double> Num;
    QString Out;
    double operator()(const char* key, double def) const
    {
        const auto it = Num.find(QString::fromLatin1(key));
        return it == Num.end() ? def : it->second;
    }
};

TPoint2DArray circle(double r, int n)
{
    TPoint2DArray p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(r * std::cos(2 * M_PI * i / n), r * std::sin(2 * M_PI * i / n));
    return p;
}

TPoint2DArray rect(double hw, double hh)
{
    return {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
}

std::unique_ptr<TMesh> build(const QString& kind, const TArgs& a)
{
    if (kind == QLatin1String("pipe"))
        return TMeshGenerator::Gen(circle(a("r", 0.5), int(a("n", 16))), TVec3(0, 0, 0), TVec3(a("length", 6), 0, 0),
                                   true);
    if (kind == QLatin1String("duct"))
        return TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(a("length", 6), 0, 0),
                                       TVec3(a("length", 6), 0, a("height", 0.6)), TVec3(0, 0, a("height", 0.6)), {},
                                       {}, a("width", 1));
    if (kind == QLatin1String("elbow"))
        return TMeshGenerator::GenArcXY(circle(a("r", 0.5), int(a("n", 16))), TVec3(0, 0, 0),
                                        TVec3(a("radius", 3), 0, 0), TVec3(0, a("radius", 3), 0), int(a("slides", 0)),
                                        true);
    if (kind == QLatin1String("arcz"))
        return TMeshGenerator::GenArcZ(rect(0.4, 0.4), TVec3(0, 0, 0), TVec3(a("radius", 3), 0, 0),
                                       TVec3(0, 0, a("radius", 3)), int(a("slides", 8)), a("big", 0) != 0);
    if (kind == QLatin1String("wall")) {
        const double L = a("length", 6), H = a("height", 3);
        const int n = int(a("openings", 2));
        TPoint3DArray c;
        TPoint2DArrayArray p;
        for (int k = 0; k < n; ++k) {
            c.push_back(TVec3(L * (k + 0.5) / n, 0, H * 0.45));
            p.push_back(rect(std::min(0.5, L / n / 3), H / 4));
        }
        return TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(L, 0, 0), TVec3(L, 0, H), TVec3(0, 0, H), c, p,
                                       a("thickness", 0.24));
    }
    if (kind == QLatin1String("board")) {
        const TPoint3DArray outer = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}};
        const int n = int(a("openings", 1));
        TPoint3DArray c;
        TPoint2DArrayArray p;
        for (int k = 0; k < n; ++k) {
            c.push_back(TVec3(4.0 * (k + 0.5) / n, 1.5, 0));
            p.push_back(rect(0.4, 0.6));
        }
        return TMeshGenerator::GenBoard(TVec3(0, 0, 1), outer, c, p, a("thickness", 0.2));
    }
    if (kind == QLatin1String("curvedwall")) {
        const double R = a("radius", 5), H = a("height", 3), phi = a("angle", 2.0);
        auto at = [&](double t, double z) { return TVec3(R * std::cos(t), R * std::sin(t), z); };
        const int n = int(a("openings", 2));
        TPoint3DArray c;
        TPoint2DArrayArray p;
        for (int k = 0; k < n; ++k) {
            c.push_back(at(phi * (k + 0.5) / n, H * 0.45));
            p.push_back(rect(0.45, H / 4));
        }
        return TMeshGenerator::GenArc(TVec2(0, 0), at(0, 0), at(phi, 0), at(phi, H), at(0, H), c, p,
                                      a("thickness", 0.24), int(a("slides", 12)));
    }
    if (kind == QLatin1String("arcwall"))
        return TMeshGenerator::GenArc(TVec3(0, 0, 0), TVec3(a("radius", 5), 0, 0), TVec3(0, a("radius", 5), 0),
                                      a("height", 3), a("thickness", 0.24), int(a("slides", 12)));
    if (kind == QLatin1String("arch")) {
        const double c = a("chord", 4), h = a("h", 1.6);
        TPoint3DArray centres;
        TPoint2DArrayArray pos;
        if (a("openings", 1) > 0) {
            centres.push_back(TVec3(c / 2, 0, h * 0.45));
            pos.push_back(rect(c / 8, h / 4));
        }
        return TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(c, 0, 0), centres, pos, h, a("thickness", 0.24),
                                          int(a("slides", 16)));
    }
    if (kind == QLatin1String("archplate"))
        return TMeshGenerator::GenArcWM(TVec3(0, 0, 1), TVec3(0, 0, 0), TVec3(a("chord", 4), 0, 0),
                                        a("sagitta", 1.2), a("width", 3), a("thickness", 0.15), int(a("slides", 16)));
    if (kind == QLatin1String("box")) {
        TAABB box;
        box.ExpandTo(TVec3(0, 0, 0));
        box.ExpandTo(TVec3(a("x", 1), a("y", 2), a("z", 3)));
        return TMeshGenerator::GenBox(box);
    }
    if (kind == QLatin1String("cylinder"))
        return TMeshGenerator::GenCylinder(TVec3(0, 0, 0), a("r", 1), a("height", 2), int(a("slides", 16)));
    if (kind == QLatin1String("cone"))
        return TMeshGenerator::GenCone(TVec3(0, 0, 0), a("r", 1), a("top", 0.4), a("height", 2), int(a("slides", 16)));
    if (kind == QLatin1String("sphere"))
        return TMeshGenerator::GenSphere(TVec3(0, 0, 0), a("r", 1), int(a("slides", 12)));
    if (kind == QLatin1String("dome"))
        return TMeshGenerator::GenSphereWM(TVec3(0, 0, 0), a("sagitta", 1.5), a("r", 2), a("thickness", 0.2),
                                           int(a("slides", 16)));
    return nullptr;
}

bool writeObj(const TMesh& m, const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream s(&f);
    s.setRealNumberPrecision(17);
    for (int32_t i = 0; i < m.VertexCnt(); ++i)
        s << "v " << m.Vertex[i].Pos.X << ' ' << m.Vertex[i].Pos.Y << ' ' << m.Vertex[i].Pos.Z << '\n';
    for (int32_t t = 0; t < m.TriangleCnt(); ++t)
        s << "f " << m.Triangle[t].VertexId[0] + 1 << ' ' << m.Triangle[t].VertexId[1] + 1 << ' '
          << m.Triangle[t].VertexId[2] + 1 << '\n';
    return s.status() == QTextStream::Ok;
}

// Orthographic view from (1, -1.3, 0.9) with Z up on the page.
bool writePng(const TMesh& m, const QString& name)
{
    const double vx = 1, vy = -1.3, vz = 0.9;
    const double vl = std::sqrt(vx * vx + vy * vy + vz * vz);
    const TVec3 view(vx / vl, vy / vl, vz / vl);
    TVec3 right(-view.Y, view.X, 0);
    const double rl = std::hypot(right.X, right.Y);
    right = TVec3(right.X / rl, right.Y / rl, 0);
    const TVec3 up(view.Y * right.Z - view.Z * right.Y, view.Z * right.X - view.X * right.Z,
                   view.X * right.Y - view.Y * right.X);
    auto project = [&](const TVec3& p) {
        return QPointF(p.X * right.X + p.Y * right.Y + p.Z * right.Z, -(p.X * up.X + p.Y * up.Y + p.Z * up.Z));
    };
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int32_t i = 0; i < m.VertexCnt(); ++i) {
        const QPointF q = project(m.Vertex[i].Pos);
        x0 = std::min(x0, q.x());
        x1 = std::max(x1, q.x());
        y0 = std::min(y0, q.y());
        y1 = std::max(y1, q.y());
    }
    const int size = 800, margin = 40;
    const double scale = (size - 2 * margin) / std::max({x1 - x0, y1 - y0, 1e-9});
    auto toImage = [&](const TVec3& p) {
        const QPointF q = project(p);
        return QPointF(margin + (q.x() - x0) * scale + (size - 2 * margin - (x1 - x0) * scale) / 2,
                       margin + (q.y() - y0) * scale + (size - 2 * margin - (y1 - y0) * scale) / 2);
    };
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (const bool front : {false, true}) {
        p.setPen(QPen(front ? QColor(20, 40, 120) : QColor(200, 200, 210), front ? 1.2 : 0.8));
        for (int32_t t = 0; t < m.TriangleCnt(); ++t) {
            const Mesh::TTriangle& tri = m.Triangle[t];
            const TVec3& n = tri.Normal;
            if ((n.X * view.X + n.Y * view.Y + n.Z * view.Z > 0) != front)
                continue;
            const QPointF c[3] = {toImage(m.Vertex[tri.VertexId[0]].Pos), toImage(m.Vertex[tri.VertexId[1]].Pos),
                                  toImage(m.Vertex[tri.VertexId[2]].Pos)};
            p.drawPolygon(c, 3);
        }
    }
    p.end();
    return img.save(name);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: meshshot KIND [key=value ...] [out=PREFIX]\n");
        return 2;
    }
    const QString kind = QString::fromLocal8Bit(argv[1]);
    TArgs args;
    args.Out = kind;
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            std::fprintf(stderr, "meshshot: not key=value: %s\n", argv[i]);
            return 2;
        }
        const QString key = arg.left(eq), value = arg.mid(eq + 1);
        if (key == QLatin1String("out")) {
            args.Out = value;
            continue;
        }
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!ok || !std::isfinite(v)) {
            std::fprintf(stderr, "meshshot: not a number: %s\n", argv[i]);
            return 2;
        }
        args.Num[key] = v;
    }
    std::unique_ptr<TMesh> m;
    try {
        m = build(kind, args);
    } catch (const Exception& e) {
        std::fprintf(stderr, "meshshot: %s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    if (!m) {
        std::fprintf(stderr, "meshshot: no solid for %s\n", argv[1]);
        return 2;
    }
    const auto c = meshtest::CheckMesh(*m);
    std::printf("%s: %d vertices, %d triangles, volume %.9g (CGAL %.9g), area %.9g (CGAL %.9g), %s\n",
                argv[1], m->VertexCnt(), m->TriangleCnt(), TMesh::Volume(m.get()), c.Volume, TMesh::Area(m.get()),
                c.Area, c.Sound() ? "sound" : "NOT SOUND");
    if (!writeObj(*m, args.Out + QStringLiteral(".obj")) || !writePng(*m, args.Out + QStringLiteral(".png"))) {
        std::fprintf(stderr, "meshshot: cannot write %s\n", args.Out.toLocal8Bit().constData());
        return 1;
    }
    return c.Sound() ? 0 : 1;
}
