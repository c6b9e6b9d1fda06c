// Polygon pairs for the polygon boolean checks and benchmark: random simple
// polygons (random_polygon_2 over integer points) and combs, placed so that
// no vertex comes within kClear of the other outline and no crossing within
// kClear of another crossing or vertex (the booleans treat points within 1.0
// as one).
#pragma once

#define CGAL_DONT_SHUFFLE_IN_RANDOM_POLYGON_2

#include "VectorTypes.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/random_polygon_2.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace csgpairs {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Polygon = CGAL::Polygon_2<K>;
using Rng = std::mt19937_64;
using Pts = std::vector<TVec2>;

constexpr double kClear = 2.0;

inline Polygon exact(const Pts& pts)
{
    Polygon p;
    for (const TVec2& v : pts)
        p.push_back(K::Point_2(v.X, v.Y));
    if (p.is_clockwise_oriented())
        p.reverse_orientation();
    return p;
}

inline Pts randomPolygon(Rng& rng, size_t n, double x0, double y0, double size)
{
    std::uniform_int_distribution<int> d(0, static_cast<int>(size));
    std::vector<K::Point_2> in, out;
    std::set<std::pair<int, int>> used;
    while (in.size() < n) {
        const int x = d(rng), y = d(rng);
        if (used.insert({x, y}).second)
            in.emplace_back(x0 + x, y0 + y);
    }
    CGAL::random_polygon_2(in.size(), std::back_inserter(out), in.begin());
    Pts pts;
    for (const K::Point_2& p : out)
        pts.emplace_back(CGAL::to_double(p.x()), CGAL::to_double(p.y()));
    return pts;
}

inline double distToPiece(const TVec2& p, const TVec2& a, const TVec2& b)
{
    const TVec2 d = b - a;
    const double len2 = d.SquareLength();
    const double t = len2 > 0 ? std::clamp(((p.X - a.X) * d.X + (p.Y - a.Y) * d.Y) / len2, 0.0, 1.0) : 0;
    return (p - (a + d * t)).Length();
}

inline bool crossing(const TVec2& a, const TVec2& b, const TVec2& c, const TVec2& d, TVec2& x)
{
    const TVec2 r = b - a, s = d - c;
    const double den = r.X * s.Y - r.Y * s.X;
    if (den == 0)
        return false;
    const TVec2 w = c - a;
    const double t = (w.X * s.Y - w.Y * s.X) / den, u = (w.X * r.Y - w.Y * r.X) / den;
    if (t < 0 || t > 1 || u < 0 || u > 1)
        return false;
    x = a + r * t;
    return true;
}

// No vertex within kClear of the other outline, no crossing within kClear of another point.
inline bool clearPair(const Pts& a, const Pts& b)
{
    auto vertexClear = [](const Pts& v, const Pts& o) {
        for (const TVec2& p : v)
            for (size_t j = 0; j < o.size(); ++j)
                if (distToPiece(p, o[j], o[(j + 1) % o.size()]) <= kClear)
                    return false;
        return true;
    };
    if (!vertexClear(a, b) || !vertexClear(b, a))
        return false;
    Pts points(a);
    points.insert(points.end(), b.begin(), b.end());
    const size_t vertices = points.size();
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            TVec2 x;
            if (!crossing(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()], x))
                continue;
            for (size_t k = 0; k < points.size(); ++k)
                if ((points[k] - x).Length() <= kClear)
                    return false;
            points.push_back(x);
        }
    return points.size() > vertices;  // the outlines cross
}

// The teeth of a comb of n vertices, and their pitch, in a square of size.
inline size_t combTeeth(size_t n) { return n / 4 - 1; }
inline double combPitch(size_t n, double size) { return std::floor(size / double(combTeeth(n))); }

// A comb of n integer vertices (n a multiple of 4) with its lower left
// corner at (x0, y0): a base a tenth of size high whose bottom dips in two
// edges across the whole width, and n / 4 - 1 teeth up to between three
// quarters and all of size, each a fifth to two fifths of the pitch wide
// and starting a quarter pitch into it.
inline Pts comb(Rng& rng, size_t n, double x0, double y0, double size)
{
    std::uniform_real_distribution<double> u(0, 1);
    const size_t t = combTeeth(n);
    const double p = combPitch(n, size), base = std::round(0.1 * size), right = x0 + double(t) * p;
    Pts pts{{x0, y0},
            {std::round(x0 + (right - x0) / 3), std::round(y0 - base / 2)},
            {std::round(x0 + 2 * (right - x0) / 3), std::round(y0 - base / 3)},
            {right, y0}};
    for (size_t k = t; k-- > 0;) {
        const double l = x0 + double(k) * p + std::round(p / 4), w = std::round(p * (0.2 + 0.2 * u(rng)));
        const double top = std::round(y0 + size * (0.75 + 0.25 * u(rng)));
        pts.insert(pts.end(), {{l + w, y0 + base}, {l + w, top}, {l, top}, {l, y0 + base}});
    }
    return pts;
}

}  // namespace csgpairs
