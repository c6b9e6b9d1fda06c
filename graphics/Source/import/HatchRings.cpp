/*
 * Finds which rings lie within which others: RingHolders lists the holders of each ring and
 * RingDepths counts them. BoxesOf supplies a box per ring and one tolerance for all, and pairs
 * whose boxes do not nest are dropped before the costlier edge tests. Side then places points of
 * one ring against the other; a point on an edge decides nothing, so the next is tried.
 */
#include "HatchRings.h"

#include <algorithm>
#include <cmath>

namespace {

// Starts inverted, so the first point added sets all four sides.
struct TBox {
    double X0 = 1e300, Y0 = 1e300, X1 = -1e300, Y1 = -1e300;
    void Add(const TVec2& p)
    {
        X0 = std::min(X0, p.X), Y0 = std::min(Y0, p.Y), X1 = std::max(X1, p.X), Y1 = std::max(Y1, p.Y);
    }
    bool Within(const TBox& o, double eps) const
    {
        return X0 >= o.X0 - eps && X1 <= o.X1 + eps && Y0 >= o.Y0 - eps && Y1 <= o.Y1 + eps;
    }
};

std::vector<TBox> BoxesOf(const std::vector<TPoint2DArray>& rings, double& eps)
{
    std::vector<TBox> boxes(rings.size());
    TBox all;
    for (size_t i = 0; i < rings.size(); ++i)
        for (const TVec2& p : rings[i]) {
            boxes[i].Add(p);
            all.Add(p);
        }
    const double size = std::max(all.X1 - all.X0, all.Y1 - all.Y0);
    // Scales with the larger overall extent: rings spanning 50,000 get 0.00005. Without any extent
    // a fixed value serves.
    eps = std::isfinite(size) && size > 0 ? size * 1e-9 : 1e-9;
    return boxes;
}

double DistToSegment(const TVec2& p, const TVec2& a, const TVec2& b)
{
    const TVec2 ab = b - a, ap = p - a;
    const double len2 = ab.X * ab.X + ab.Y * ab.Y;
    // A segment of zero length is treated as the point a, which avoids dividing by zero.
    const double t = len2 > 0 ? std::clamp((ap.X * ab.X + ap.Y * ab.Y) / len2, 0.0, 1.0) : 0;
    return (p - (a + ab * t)).Length();
}

// -1 outside, 0 on an edge (within eps), 1 inside.
int Side(const TPoint2DArray& r, const TVec2& p, double eps)
{
    bool in = false;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const TVec2 &a = r[j], &b = r[i];
        if (DistToSegment(p, a, b) <= eps)
            return 0;
        // Exactly one end must lie above p, so a horizontal edge never reaches the division and a
        // vertex at p's height is not counted twice.
        if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < a.X + (p.Y - a.Y) * (b.X - a.X) / (b.Y - a.Y))
            in = !in;
    }
    return in ? 1 : -1;
}

} // namespace

std::vector<std::vector<size_t>> RingHolders(const std::vector<TPoint2DArray>& rings)
{
    double eps;
    const std::vector<TBox> boxes = BoxesOf(rings, eps);
    std::vector<std::vector<size_t>> holders(rings.size());
    for (size_t i = 0; i < rings.size(); ++i) {
        const TPoint2DArray& ri = rings[i];
        if (ri.size() < 3)
            continue;
        for (size_t j = 0; j < rings.size(); ++j) {
            const TPoint2DArray& rj = rings[j];
            if (i == j || rj.size() < 3 || !boxes[i].Within(boxes[j], eps))
                continue;
            int side = 0;
            for (size_t k = 0; k < ri.size() && side == 0; ++k) {
                side = Side(rj, ri[k], eps);
                if (side == 0)
                    side = Side(rj, (ri[k] + ri[(k + 1) % ri.size()]) * 0.5, eps);
            }
            // Side 0 here means that every probe lay on an edge. The index then decides, or two
            // alike rings would hold each other.
            if (side > 0 || (side == 0 && j < i))
                holders[i].push_back(j);
        }
    }
    return holders;
}

std::vector<int> RingDepths(const std::vector<TPoint2DArray>& rings)
{
    std::vector<int> depth;
    for (const std::vector<size_t>& h : RingHolders(rings))
        depth.push_back(int(h.size()));
    return depth;
}
