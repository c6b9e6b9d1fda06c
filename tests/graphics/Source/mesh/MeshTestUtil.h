// Small meshes the mesh tests share.
#pragma once

#include "GeoMath.h"
#include "Mesh.h"

#include <QString>
#include <array>
#include <cmath>
#include <functional>

namespace meshtest {

// The message of the assertion f fails, or "no assertion".
inline QString AssertText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return e.Message();
    }
    return QStringLiteral("no assertion");
}

// An axis-aligned box from origin with edge lengths size, built with
// TMesh::Add quads; outward faces run counterclockwise seen from outside.
inline void AddBox(Mesh::TMesh& m, const TVec3& origin, double size, bool outward = true)
{
    auto c = [&](int i) {
        return TVec3(origin.X + size * (i & 1), origin.Y + size * ((i >> 1) & 1), origin.Z + size * ((i >> 2) & 1));
    };
    static const std::array<std::array<int, 4>, 6> faces = {
        {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}};
    for (const auto& f : faces) {
        if (outward)
            m.Add(c(f[0]), c(f[1]), c(f[2]), c(f[3]));
        else
            m.Add(c(f[3]), c(f[2]), c(f[1]), c(f[0]));
    }
}

// A regular n-gon of radius r about the origin, counter-clockwise.
inline TPoint2DArray Circle(double r, int n)
{
    TPoint2DArray p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(r * std::cos(2 * M_PI * i / n), r * std::sin(2 * M_PI * i / n));
    return p;
}

// A rectangle of half sizes hw, hh about the origin, counter-clockwise.
inline TPoint2DArray Rect(double hw, double hh)
{
    return {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
}

}  // namespace meshtest
