// libFuzzer target over the triangulation library's C contract: soups of
// loose segments, and point lists with index segments and hole points.
// Coordinates come from a small grid (to provoke crossings, overlaps and
// repeats) or as raw doubles (NaN, infinities, huge values); indices may lie
// outside the points. Every returned array goes back through DoFree once.
#include "NewTri64.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

double coord(FuzzedDataProvider& in)
{
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        return in.ConsumeFloatingPoint<double>();
    return in.ConsumeIntegralInRange<int>(-8, 8) * 0.5;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void soup(FuzzedDataProvider& in)
{
    std::vector<TTriSegment2D> segs(in.ConsumeIntegralInRange<size_t>(0, 64));
    for (TTriSegment2D& s : segs)
        s = {{coord(in), coord(in)}, {coord(in), coord(in)}};
    int32_t cnt = -1;
    TTriTriangle2D* tris = nullptr;
    const int32_t status = TriangulateRobust(int32_t(segs.size()), segs.data(), &cnt, &tris);
    check(tris != nullptr && cnt >= 0 && (status > 0) == (cnt > 0));
    for (int32_t t = 0; t < cnt; ++t) {
        const TTriTriangle2D& a = tris[t];
        // counter-clockwise, up to the rounding of this check itself
        const double l = (a.P2.X - a.P1.X) * (a.P3.Y - a.P1.Y);
        const double r = (a.P2.Y - a.P1.Y) * (a.P3.X - a.P1.X);
        check(l - r >= -1e-12 * (std::fabs(l) + std::fabs(r)));
    }
    DoFree(tris);
}

void indexed(FuzzedDataProvider& in, bool withHoles)
{
    std::vector<TTriPoint2D> pts(in.ConsumeIntegralInRange<size_t>(0, 48));
    for (TTriPoint2D& p : pts)
        p = {coord(in), coord(in)};
    std::vector<int32_t> segs(2 * in.ConsumeIntegralInRange<size_t>(0, 48));
    for (int32_t& i : segs)
        i = pts.empty() || in.ConsumeIntegralInRange<int>(0, 9) == 0
                ? in.ConsumeIntegral<int32_t>()
                : in.ConsumeIntegralInRange<int32_t>(1, int32_t(pts.size()));
    std::vector<TTriPoint2D> holes(withHoles ? in.ConsumeIntegralInRange<size_t>(0, 4) : 0);
    for (TTriPoint2D& h : holes)
        h = {coord(in), coord(in)};
    int32_t pc = -1, tc = -1;
    TTriPoint2D* op = nullptr;
    int32_t* ot = nullptr;
    const int32_t status =
        withHoles ? TriangulateWithHole(int32_t(pts.size()), pts.data(), int32_t(segs.size() / 2), segs.data(),
                                        int32_t(holes.size()), holes.empty() ? nullptr : holes.data(), &pc, &op, &tc,
                                        &ot)
                  : Triangluate(int32_t(pts.size()), pts.data(), int32_t(segs.size() / 2), segs.data(), 0, &pc, &op,
                                &tc, &ot);
    check(op != nullptr && ot != nullptr && pc >= 0 && tc >= 0 && (status > 0) == (tc > 0));
    if (status > 0)
        check(pc >= int32_t(pts.size()));
    for (int32_t i = 0; i < 3 * tc; ++i)
        check(ot[i] >= 1 && ot[i] <= pc);
    // either order of release is allowed
    if (in.ConsumeBool()) {
        DoFree(op);
        DoFree(ot);
    } else {
        DoFree(ot);
        DoFree(op);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        soup(in);
        break;
    case 1:
        indexed(in, true);
        break;
    default:
        indexed(in, false);
        break;
    }
    return 0;
}
