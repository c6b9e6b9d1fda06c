// TNearPointIndex against the scan it replaces: for points in clusters
// tighter and looser than the tolerance, on cell borders, and with
// coordinates the grid cannot file, the first point within tolerance.
#include "NearPointIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

int scanFirst(const std::vector<TVec2>& filed, const TVec2& p, double eps)
{
    for (size_t i = 0; i < filed.size(); ++i)
        if (TLinearAlgebra::Compare(p, filed[i], eps) == 0)
            return int(i);
    return -1;
}

TEST(NearPointIndex, FindsTheFirstPointAsAScanDoes)
{
    constexpr double eps = 1e-5;
    const struct {
        const char* Name;
        double Spread;  // of the points round a few centres
        double Offset;  // of the centres from the origin
        bool Hostile;   // a huge or not-finite point among them
    } table[] = {
        {"tight clusters", 2e-5, 0, false},
        {"loose clusters", 1e-3, 0, false},
        {"on cell borders", 64e-5, 0, false},
        {"far from the origin", 2e-5, 5e8, false},
        {"a huge point", 2e-5, 0, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.Name);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-row.Spread, row.Spread);
        std::uniform_int_distribution<int> centre(0, 4);
        TNearPointIndex index(eps, 8);
        std::vector<TVec2> filed;
        for (int k = 0; k < 3000; ++k) {
            // points on whole multiples of the cell width sit on cell borders
            const double c = row.Offset + centre(rng) * 64e-5;
            TVec2 p(c + u(rng), c + u(rng));
            if (row.Hostile && k == 1500)
                p = TVec2(1e12, -1e12);
            ASSERT_EQ(index.FindFirst(p), scanFirst(filed, p, eps)) << k;
            // every point is filed: later ones have several near points, the first counts
            index.Add(p, int(filed.size()));
            filed.push_back(p);
        }
    }
}

} // namespace
