// meshshot: builds one solid of the mesh generator from the command line,
// checks it with CGAL, and writes it as PREFIX.obj and as an orthographic
// wire-frame PREFIX.png (front-facing edges dark, hidden ones light).
//
//   meshshot KIND [key=value ...] [out=PREFIX]
//
// KIND (wall: ow, the half width of its openings): pipe elbow duct wall board curvedwall arcwall arch archplate arcz
// box cylinder cone sphere dome. Numbers not given keep their defaults; the
// exit code is 0 for a closed, outward, self-intersection-free solid.
// outline=1 draws the PNG as the 3D view does: the mesh made a carving mesh
// (ToCSGMesh), its faces shaded and their outlines (GetLine, small faces and
// loose ends left out) on top; sizes should then be in millimetres.
#include "Geometry3D.h"
#include "HelpOption.h"
#include "MeshChecker.h"
#include "MeshTestUtil.h"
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
using meshtest::Circle;
using meshtest::Rect;

// The parsed command line. The call operator looks a number up with its default at the place of
// use, so each kind in build states its own defaults, and a key that the chosen kind doesn't read
// has no effect.
struct TArgs {
    std::map<QString, double> Num;
    QString Out;
    double operator()(const char* key, double def) const
    {
        const auto it = Num.find(QString::fromLatin1(key));
        return it == Num.end() ? def : it->second;
    }
};



// Maps a kind to one generator call and hands the new mesh to the caller. An unknown kind gives
// null, which main reports apart from an Exception thrown while building. Counts such as n and
// slides arrive as doubles and are cut to whole numbers.
std::unique_ptr<TMesh> build(const QString& kind, const TArgs& a)
{
    if (kind == QLatin1String("pipe"))
        return TMeshGenerator::Gen(Circle(a("r", 0.5), int(a("n", 16))), TVec3(0, 0, 0), TVec3(a("length", 6), 0, 0),
                                   true);
    // A duct is built as a wall without openings, standing in the XZ plane, with its width passed
    // as the wall's thickness.
    if (kind == QLatin1String("duct"))
        return TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(a("length", 6), 0, 0),
                                       TVec3(a("length", 6), 0, a("height", 0.6)), TVec3(0, 0, a("height", 0.6)), {},
                                       {}, a("width", 1));
    // The two points lie at the same distance from the origin, a quarter turn apart in the XY
    // plane; arcz below does the same in the XZ plane.
    if (kind == QLatin1String("elbow"))
        return TMeshGenerator::GenArcXY(Circle(a("r", 0.5), int(a("n", 16))), TVec3(0, 0, 0),
                                        TVec3(a("radius", 3), 0, 0), TVec3(0, a("radius", 3), 0), int(a("slides", 0)),
                                        true);
    if (kind == QLatin1String("arcz"))
        return TMeshGenerator::GenArcZ(Rect(0.4, 0.4), TVec3(0, 0, 0), TVec3(a("radius", 3), 0, 0),
                                       TVec3(0, 0, a("radius", 3)), int(a("slides", 8)), a("big", 0) != 0);
    if (kind == QLatin1String("wall")) {
        const double L = a("length", 6), H = a("height", 3);
        const int n = int(a("openings", 2));
        TPoint3DArray c;
        TPoint2DArrayArray p;
        for (int k = 0; k < n; ++k) {
            // Openings sit in the middle of n equal bays: length 6 with two openings puts them at
            // x = 1.5 and 4.5. With openings=0 the loop is skipped, so nothing is divided by zero.
            c.push_back(TVec3(L * (k + 0.5) / n, 0, H * 0.45));
            // The half width is capped at a third of a bay, so an opening takes at most two thirds
            // of it. Six openings in a length of 6 get 0.333 instead of the default 0.5.
            p.push_back(Rect(std::min(a("ow", 0.5), L / n / 3), H / 4));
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
            // The spacing is 4 / n while the openings keep their size, so a higher count brings
            // them closer together: n = 2 puts them at x = 1 and 3.
            c.push_back(TVec3(4.0 * (k + 0.5) / n, 1.5, 0));
            p.push_back(Rect(0.4, 0.6));
        }
        return TMeshGenerator::GenBoard(TVec3(0, 0, 1), outer, c, p, a("thickness", 0.2));
    }
    if (kind == QLatin1String("curvedwall")) {
        const double R = a("radius", 5), H = a("height", 3), phi = a("angle", 2.0);
        // Point at angle t, in radians, and height z on a cylinder of radius R about the Z axis.
        // The wall's corners and the opening centres all come from it, so they share one surface.
        auto at = [&](double t, double z) { return TVec3(R * std::cos(t), R * std::sin(t), z); };
        const int n = int(a("openings", 2));
        TPoint3DArray c;
        TPoint2DArrayArray p;
        for (int k = 0; k < n; ++k) {
            // Openings are spaced by angle, not by length: the defaults, angle 2 and two openings,
            // give 0.5 and 1.5 radians.
            c.push_back(at(phi * (k + 0.5) / n, H * 0.45));
            p.push_back(Rect(0.45, H / 4));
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
        // Here openings works as a switch: any positive number gives the same single opening at
        // mid chord.
        if (a("openings", 1) > 0) {
            centres.push_back(TVec3(c / 2, 0, h * 0.45));
            pos.push_back(Rect(c / 8, h / 4));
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
    // Seventeen significant digits are enough for a double to be read back unchanged.
    s.setRealNumberPrecision(17);
    for (int32_t i = 0; i < m.VertexCnt(); ++i)
        s << "v " << m.Vertex[i].Pos.X << ' ' << m.Vertex[i].Pos.Y << ' ' << m.Vertex[i].Pos.Z << '\n';
    // OBJ counts vertices from 1, the mesh from 0.
    for (int32_t t = 0; t < m.TriangleCnt(); ++t)
        s << "f " << m.Triangle[t].VertexId[0] + 1 << ' ' << m.Triangle[t].VertexId[1] + 1 << ' '
          << m.Triangle[t].VertexId[2] + 1 << '\n';
    return s.status() == QTextStream::Ok;
}

// Orthographic view from (1, -1.3, 0.9) with Z up on the page, fitted to
// the points on an 800 pixel square.
struct TView {
    // The margins leave 720 pixels each way for the drawing.
    static constexpr int Size = 800, Margin = 40;
    // Dir points from the solid towards the viewer, so a face is turned to the viewer when its
    // normal has a positive dot product with Dir. Right and Up span the page.
    TVec3 Dir, Right, Up;
    // The bounds start inside out, so the first projected point sets all four.
    double X0 = 1e300, Y0 = 1e300, X1 = -1e300, Y1 = -1e300, Scale = 1;

    // Sets up the axes, then measures the projected points and derives the scale; the axes must
    // come first because Project uses them. Points come through a callable because the two mesh
    // types store their vertices differently.
    template <class F>
    TView(int n, F pointAt)
    {
        const double vx = 1, vy = -1.3, vz = 0.9;
        const double vl = std::sqrt(vx * vx + vy * vy + vz * vz);
        Dir = TVec3(vx / vl, vy / vl, vz / vl);
        // Right is the horizontal part of the view direction turned a quarter, about (0.793,
        // 0.610, 0), so Z has no sideways part on the page. The fixed direction is never vertical,
        // so rl can't be zero.
        const double rl = std::hypot(Dir.Y, Dir.X);
        Right = TVec3(-Dir.Y / rl, Dir.X / rl, 0);
        // Up is the cross product of Dir and Right. Its Z part is about 0.88, which makes higher
        // points appear higher on the page.
        Up = TVec3(Dir.Y * Right.Z - Dir.Z * Right.Y, Dir.Z * Right.X - Dir.X * Right.Z,
                   Dir.X * Right.Y - Dir.Y * Right.X);
        for (int i = 0; i < n; ++i) {
            const QPointF q = Project(pointAt(i));
            X0 = std::min(X0, q.x());
            X1 = std::max(X1, q.x());
            Y0 = std::min(Y0, q.y());
            Y1 = std::max(Y1, q.y());
        }
        // The larger span fills the 720 pixels: 6 by 3 units give 120 pixels per unit. The 1e-9
        // keeps the division valid when all points project to one spot.
        Scale = (Size - 2 * Margin) / std::max({X1 - X0, Y1 - Y0, 1e-9});
    }
    static double Dot(const TVec3& a, const TVec3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
    // The vertical part is negated because image rows count downwards.
    QPointF Project(const TVec3& p) const { return QPointF(Dot(p, Right), -Dot(p, Up)); }
    QPointF ToImage(const TVec3& p) const
    {
        const QPointF q = Project(p);
        // The last term centres the shorter direction: at 120 pixels per unit a span of 3 uses 360
        // of 720 and gets 180 on either side.
        return QPointF(Margin + (q.x() - X0) * Scale + (Size - 2 * Margin - (X1 - X0) * Scale) / 2,
                       Margin + (q.y() - Y0) * Scale + (Size - 2 * Margin - (Y1 - Y0) * Scale) / 2);
    }
};

bool writePng(const TMesh& m, const QString& name)
{
    const TView v(m.VertexCnt(), [&](int i) { return m.Vertex[i].Pos; });
    const TVec3& view = v.Dir;
    auto toImage = [&](const TVec3& p) { return v.ToImage(p); };
    const int size = TView::Size;
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Back faces go first, so an edge shared by a front and a back face ends up dark. A face seen
    // exactly edge-on counts as a back face.
    for (const bool front : {false, true}) {
        p.setPen(QPen(front ? QColor(20, 40, 120) : QColor(200, 200, 210), front ? 1.2 : 0.8));
        for (int32_t t = 0; t < m.TriangleCnt(); ++t) {
            const Mesh::TTriangle& tri = m.Triangle[t];
            const TVec3& n = tri.Normal;
            if ((n.X * view.X + n.Y * view.Y + n.Z * view.Z > 0) != front)
                continue;
            const QPointF c[3] = {toImage(m.Vertex[tri.VertexId[0]].Pos), toImage(m.Vertex[tri.VertexId[1]].Pos),
                                  toImage(m.Vertex[tri.VertexId[2]].Pos)};
            // No brush is set, so only the triangle's sides are drawn and the hidden ones stay
            // visible.
            p.drawPolygon(c, 3);
        }
    }
    p.end();
    return img.save(name);
}

// Faces filled far to near, then the mesh's outline segments that bound a
// face turned towards the viewer.
bool writeOutlinePng(const TMesh& m, const QString& name)
{
    const auto csg = m.ToCSGMesh(m.Id());
    csg->GenSurface();
    TPoint3DArray lines;
    csg->GetLine(lines, true);
    const TView v(csg->VertexCnt(), [&](int i) { return csg->Vertex[i]; });
    const TVec3& view = v.Dir;
    auto dot = &TView::Dot;
    auto toImage = [&](const TVec3& p) { return v.ToImage(p); };
    const int size = TView::Size;
    // Pairs of depth and triangle index, for faces turned to the viewer only. The depth is the dot
    // product of the summed corners with Dir, three times the centroid's, which sorts the same.
    // Larger means nearer, so the ascending sort paints far faces first.
    std::vector<std::pair<double, int>> tris;
    for (int32_t t = 0; t < csg->TriangleCnt(); ++t)
        if (dot(csg->Triangle[t].Normal, view) > 0)
            tris.push_back({dot(csg->Corner(t, 0) + csg->Corner(t, 1) + csg->Corner(t, 2), view), t});
    std::sort(tris.begin(), tris.end());
    // The outline sides of the faces the viewer sees.
    TDictionary<Geometry3D::TPoint3DPair, bool> seen(1024, std::make_shared<Geometry3D::TPoint3DPairHashCmper>());
    TPoint3DArray face;
    for (const auto& s : csg->Surface()) {
        if (dot(s->eN, view) <= 0)
            continue;
        s->GetLine(face, true);
        for (size_t k = 0; k + 1 < face.size(); k += 2)
            seen.AddOrSetValue({face[k], face[k + 1]}, true);
    }
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& [depth, t] : tris) {
        // For a unit normal the shade runs from 150 when nearly edge-on to 240 when facing the
        // viewer, so the blue part, 10 higher, stays within 255.
        const int shade = 150 + int(90 * dot(csg->Triangle[t].Normal, view));
        // The pen has the fill's colour, so no light seams show between neighbouring antialiased
        // triangles.
        p.setPen(QPen(QColor(shade, shade, shade + 10), 0.5));
        p.setBrush(QColor(shade, shade, shade + 10));
        const QPointF c[3] = {toImage(csg->Corner(t, 0)), toImage(csg->Corner(t, 1)), toImage(csg->Corner(t, 2))};
        p.drawPolygon(c, 3);
    }
    p.setPen(QPen(QColor(10, 20, 60), 1.6));
    int drawn = 0;
    // A segment is drawn only if the whole mesh's outline has it and a face turned to the viewer
    // has it too. The lines go on after all the fills and are not sorted by depth.
    for (size_t k = 0; k + 1 < lines.size(); k += 2)
        if (seen.ContainsKey({lines[k], lines[k + 1]})) {
            p.drawLine(toImage(lines[k]), toImage(lines[k + 1]));
            ++drawn;
        }
    p.end();
    std::printf("outline: %d faces, %zu segments, %d drawn\n", int(csg->Surface().size()), lines.size() / 2, drawn);
    return img.save(name);
}

}  // namespace

// Exit codes: 0 for a sound solid, 1 when building or writing fails or the solid is not sound, 2
// for a command line that can't be used.
int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, "usage: meshshot KIND [key=value ...] [out=PREFIX]"))
        return 0;
    // Must run before QGuiApplication is built, which picks its platform then. Offscreen lets the
    // tool run without a display, and a value already set by the user is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: meshshot KIND [key=value ...] [out=PREFIX]\n");
        return 2;
    }
    const QString kind = QString::fromLocal8Bit(argv[1]);
    TArgs args;
    // The kind is the default prefix, so "wall" writes wall.obj and wall.png unless out= replaces
    // it.
    args.Out = kind;
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // Covers both a missing sign, where indexOf gives -1, and an empty key such as "=5", where
        // it gives 0.
        if (eq <= 0) {
            std::fprintf(stderr, "meshshot: not key=value: %s\n", argv[i]);
            return 2;
        }
        const QString key = arg.left(eq), value = arg.mid(eq + 1);
        // Handled before the number conversion, since a prefix is text.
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
    // The mesh's own volume and area are printed beside CGAL's for comparison by eye; only Sound()
    // affects the exit code.
    std::printf("%s: %d vertices, %d triangles, volume %.9g (CGAL %.9g), area %.9g (CGAL %.9g), %s\n",
                argv[1], m->VertexCnt(), m->TriangleCnt(), TMesh::Volume(m.get()), c.Volume, TMesh::Area(m.get()),
                c.Area, c.Sound() ? "sound" : "NOT SOUND");
    const bool outline = args("outline", 0) != 0;
    const QString png = args.Out + QStringLiteral(".png");
    // The files are written before the verdict is returned, so a solid that is not sound can still
    // be looked at. If the OBJ can't be written, the PNG is not tried.
    if (!writeObj(*m, args.Out + QStringLiteral(".obj")) || !(outline ? writeOutlinePng(*m, png) : writePng(*m, png))) {
        std::fprintf(stderr, "meshshot: cannot write %s\n", args.Out.toLocal8Bit().constData());
        return 1;
    }
    return c.Sound() ? 0 : 1;
}
