#include "TriangulationDLL.h"

#include "Classes.h"
#include "LogUtils.h"
#include "SysDir.h"
#include "SysUtils.h"

#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <limits>

static_assert(sizeof(TVec2) == sizeof(TTriPoint2D), "points are passed to the library as they lie");

namespace {

constexpr double kSnapGrid = 1000.0;  // 0.001
constexpr double kScale = 100.0;
constexpr double kDegenerate = 1e-5;
constexpr double kInsideEps = 1e-5;

// Nearest multiple of 0.001 (halves away from zero), times 100.
double snapScaled(double v)
{
    return std::round(v * kSnapGrid) * kScale / kSnapGrid;
}

double cross(const TVec2& p0, const TVec2& p1, const TVec2& p2)
{
    return (p2.X - p1.X) * (p0.Y - p1.Y) - (p2.Y - p1.Y) * (p0.X - p1.X);
}

TVec2 centroid(const TPoint2DArray& t, size_t k)
{
    return TVec2((t[k].X + t[k + 1].X + t[k + 2].X) / 3, (t[k].Y + t[k + 1].Y + t[k + 2].Y) / 3);
}

// A failed dump must not turn a failed triangulation into an I/O error.
void dumpQuietly(const TPoint2DArray& points)
{
    try {
        DumpEdgeDebug(points);
    } catch (const Exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("TriangulationDLL"),
                         QStringLiteral("EdgeDebug.md not written: ") + e.Message());
    }
}

std::unique_ptr<TPoly> polyOf(const TPoint2DArray& segments)
{
    auto poly = std::make_unique<TPoly>(false);
    for (size_t k = 0; k + 1 < segments.size(); k += 2)
        poly->AddEPS(segments[k], segments[k + 1], 0, kInsideEps, false);
    return poly;
}

// Triangulates `segments` and keeps the triangles whose centroid passes `keep`.
template <class Keep>
int32_t triangulateFiltered(const TPoint2DArray& segments, TPoint2DArray& Triangles, Keep keep)
{
    TPoint2DArray all;
    const int32_t status = TriangulateNonDegenerate(segments, all);
    if (status > 0) {
        Triangles.clear();
        for (size_t k = 0; k + 2 < all.size(); k += 3)
            if (keep(centroid(all, k)))
                Triangles.insert(Triangles.end(), all.begin() + long(k), all.begin() + long(k) + 3);
    }
    return status;
}

int32_t triangulateWithHolePolys(const TPoint2DArray& segments, const TPoint2DArray& Outer,
                                 const TPoint2DArrayArray& Holes, TPoint2DArray& Triangles)
{
    const auto outer = polyOf(Outer);
    std::vector<std::unique_ptr<TPoly>> holes;
    for (const TPoint2DArray& h : Holes)
        holes.push_back(polyOf(h));
    return triangulateFiltered(segments, Triangles, [&](const TVec2& c) {
        if (!outer->FastInDot(c, kInsideEps))
            return false;
        for (const auto& h : holes)
            if (h->FastInDot(c, kInsideEps))
                return false;
        return true;
    });
}

} // namespace

TTriangulationLibrary& TriangulationLibrary()
{
    static TTriangulationLibrary lib;
    return lib;
}

int32_t TriangulateSegments(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    const size_t n = Segments.size() / 2;
    if (n < 3)
        return -1;
    TTriangulationLibrary& lib = TriangulationLibrary();
    TTriTriangle2D* out = nullptr;
    int32_t status;
    try {
        std::vector<TTriSegment2D> work;
        work.reserve(n);
        for (size_t k = 0; k < n; ++k) {
            const TVec2& a = Segments[2 * k];
            const TVec2& b = Segments[2 * k + 1];
            const TTriSegment2D s{{snapScaled(a.X), snapScaled(a.Y)}, {snapScaled(b.X), snapScaled(b.Y)}};
            if (std::fabs(s.P1.X - s.P2.X) <= 0.001 && std::fabs(s.P1.Y - s.P2.Y) <= 0.001)
                continue;
            work.push_back(s);
        }
        if (work.size() < 3)
            return -1;
        if (work.size() > size_t(std::numeric_limits<int32_t>::max()))
            return -1;
        Triangles.clear();
        int32_t cnt = 0;
        status = lib.TriangulateRobust(int32_t(work.size()), work.data(), &cnt, &out);
        if (status > 0 && cnt > 0) {
            Triangles.reserve(3 * size_t(cnt));
            for (int32_t t = 0; t < cnt; ++t)
                for (const TTriPoint2D& p : {out[t].P1, out[t].P2, out[t].P3})
                    Triangles.emplace_back(p.X / kScale, p.Y / kScale);
        }
    } catch (const Exception&) {
        status = -1;
        Triangles.clear();
        dumpQuietly(Segments);
    }
    if (out)
        lib.DoFree(out);
    return status;
}

int32_t TriangulateNonDegenerate(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    TPoint2DArray all;
    const int32_t status = TriangulateSegments(Segments, all);
    if (status > 0) {
        Triangles.clear();
        for (size_t k = 0; k + 2 < all.size(); k += 3)
            if (std::fabs(cross(all[k], all[k + 1], all[k + 2])) > kDegenerate)
                Triangles.insert(Triangles.end(), all.begin() + long(k), all.begin() + long(k) + 3);
    }
    return status;
}

int32_t TriangulateInside(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    return triangulateFiltered(Segments, Triangles,
                               [&](const TVec2& c) { return PointInOutline(Segments, c, kInsideEps) == pimIn; });
}

int32_t TriangulateInsidePoly(const TPoint2DArray& Segments, TPoint2DArray& Triangles)
{
    const auto poly = polyOf(Segments);
    return triangulateFiltered(Segments, Triangles, [&](const TVec2& c) { return poly->FastInDot(c, kInsideEps); });
}

int32_t TriangulateOutlineWithHoles(const TPoint2DArray& Outer, const TPoint2DArrayArray& Holes,
                                    TPoint2DArray& Triangles)
{
    TPoint2DArray all(Outer);
    for (const TPoint2DArray& h : Holes)
        all.insert(all.end(), h.begin(), h.end());
    return triangulateWithHolePolys(all, Outer, Holes, Triangles);
}

int32_t TriangulateOutlineWithSegments(const TPoint2DArray& Outer, const TPoint2DArray& Inner,
                                       const TPoint2DArrayArray& Holes, TPoint2DArray& Triangles)
{
    TPoint2DArray all(Outer);
    all.insert(all.end(), Inner.begin(), Inner.end());
    for (const TPoint2DArray& h : Holes)
        all.insert(all.end(), h.begin(), h.end());
    return triangulateWithHolePolys(all, Outer, Holes, Triangles);
}

int32_t TriangulatePoints(const TPoint2DArray& Points, const std::vector<int32_t>& Segs, TPoint2DArray& Triangles,
                          int32_t Option)
{
    TTriangulationLibrary& lib = TriangulationLibrary();
    TTriPoint2D* outPoints = nullptr;
    int32_t* outTris = nullptr;
    int32_t result = -1;
    try {
        int32_t pointCnt = 0;
        int32_t triCnt = 0;
        if (Points.size() <= size_t(std::numeric_limits<int32_t>::max()) &&
            Segs.size() / 2 <= size_t(std::numeric_limits<int32_t>::max()))
            lib.Triangluate(int32_t(Points.size()), reinterpret_cast<const TTriPoint2D*>(Points.data()),
                            int32_t(Segs.size() / 2), Segs.data(), Option, &pointCnt, &outPoints, &triCnt, &outTris);
        Triangles.clear();
        if (triCnt >= 1 && outTris && outPoints) {
            Triangles.reserve(3 * size_t(triCnt));
            for (int64_t i = 0; i < 3 * int64_t(triCnt); ++i) {
                const int32_t id = outTris[i];
                if (id < 1 || id > pointCnt) {
                    Triangles.clear();
                    break;
                }
                Triangles.emplace_back(outPoints[id - 1].X, outPoints[id - 1].Y);
            }
            if (!Triangles.empty())
                result = triCnt;
        }
    } catch (const Exception&) {
        result = -1;
        Triangles.clear();
        dumpQuietly(Points);
    }
    if (outTris)
        lib.DoFree(outTris);
    if (outPoints)
        lib.DoFree(outPoints);
    return result;
}

TPointInMesh2DStatus PointInOutline(const TPoint2DArray& Segments, const TVec2& p, double eps)
{
    int count = 0;
    for (size_t k = 0; k + 1 < Segments.size(); k += 2) {
        const TVec2& a = Segments[k];
        const TVec2& b = Segments[k + 1];
        if (std::fabs(b.Y - a.Y) <= eps || p.Y - eps > std::max(a.Y, b.Y) || std::min(a.Y, b.Y) > p.Y + eps)
            continue;
        const double x = (b.X - a.X) / (b.Y - a.Y) * (p.Y - a.Y) + a.X;
        if (x <= p.X)
            continue;
        // Through an end point: count the segment only when that end is its
        // lower one, so a ray through a vertex counts once where the outline
        // passes and twice or not at all where it only touches, whichever
        // way the segments run.
        const TVec2 q(x, p.Y);
        if (q.Equal(a, eps)) {
            if (b.Y > a.Y)
                ++count;
            continue;
        }
        if (q.Equal(b, eps)) {
            if (a.Y > b.Y)
                ++count;
            continue;
        }
        ++count;
    }
    return count % 2 ? pimIn : pimOut;
}

QString EdgeDebugFileName()
{
    return SysDir().Tmp() + QStringLiteral("EdgeDebug.md");
}

void DumpEdgeDebug(const TPoint2DArray& Points)
{
    const QString name = EdgeDebugFileName();
    const bool exists = QFileInfo::exists(name);
    TFileStream f(name, exists ? (fmOpenReadWrite | fmShareDenyWrite) : fmCreate);
    const int64_t end = f.Seek(0, soEnd);
    if (end >= EdgeDebugLimit)
        return;
    const int32_t count = int32_t(std::min<size_t>(Points.size() / 2, size_t(std::numeric_limits<int32_t>::max())));
    QByteArray rec;
    rec.reserve(4 + 32 * qsizetype(count));
    const int32_t le = qToLittleEndian(count);
    rec.append(reinterpret_cast<const char*>(&le), 4);
    for (int64_t i = 0; i < 2 * int64_t(count); ++i)
        for (const double v : {Points[size_t(i)].X, Points[size_t(i)].Y}) {
            const double lv = qToLittleEndian(v);
            rec.append(reinterpret_cast<const char*>(&lv), 8);
        }
    f.WriteBuffer(rec.constData(), rec.size());
}
