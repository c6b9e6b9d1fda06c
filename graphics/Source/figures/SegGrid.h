// TSegGrid: boxes (of the segments of an outline) filed in a uniform grid,
// grown by a margin, so that a box meets only the candidates of its cells.
// Pairs farther apart than the margin can neither cross, touch nor overlap.
#pragma once

#include "BasicFigureFunction.h"
#include "VectorTypes.h"

#include <algorithm>
#include <cmath>
#include <vector>

class TSegGrid {
public:
    TSegGrid(const std::vector<TARect>& boxes, double margin)
    {
        FBoxes = boxes;
        ClearARect(FAll);
        for (TARect& b : FBoxes) {
            b.Extend(margin);
            FAll.ExpandTo(b.BottomLeft);
            FAll.ExpandTo(b.TopRight);
        }
        const int n = std::max<int>(1, static_cast<int>(FBoxes.size()));
        const double w = std::max(FAll.Width(), 1.0), h = std::max(FAll.Height(), 1.0);
        // About one cell per box, shaped like the mean box: where the boxes
        // are mostly tall and thin (the long teeth of a comb), square cells
        // would each hold dozens of them side by side and a query along one
        // would meet them all, cell after cell.
        double sumW = 0, sumH = 0;
        for (const TARect& b : FBoxes) {
            sumW += b.X2() - b.X1();
            sumH += b.Y2() - b.Y1();
        }
        const double aspect = sumW > 0 && sumH > 0 ? std::clamp(std::sqrt(sumW / sumH), 1e-3, 1e3) : 1.0;
        const double side = std::sqrt(w * h / n);
        FCellX = std::max({side * aspect, w / 1023, 1e-9});
        FCellY = std::max({side / aspect, h / 1023, 1e-9});
        FNx = std::clamp(static_cast<int>(w / FCellX) + 1, 1, 1024);
        FNy = std::clamp(static_cast<int>(h / FCellY) + 1, 1, 1024);
        FCells.resize(static_cast<size_t>(FNx) * FNy);
        for (int j = 0; j < static_cast<int>(FBoxes.size()); ++j)
            forCells(FBoxes[j], [&](std::vector<int>& c) { c.push_back(j); });
        FSeen.assign(FBoxes.size(), -1);
    }

    // The segments whose grown boxes meet box, in ascending order.
    const std::vector<int>& Candidates(const TARect& box)
    {
        ++FStamp;
        FOut.clear();
        forCells(box, [&](std::vector<int>& c) {
            for (int j : c)
                if (FSeen[j] != FStamp && overlap(FBoxes[j], box)) {
                    FSeen[j] = FStamp;
                    FOut.push_back(j);
                }
        });
        std::sort(FOut.begin(), FOut.end());
        return FOut;
    }

private:
    static bool overlap(const TARect& a, const TARect& b)
    {
        return a.X1() <= b.X2() && b.X1() <= a.X2() && a.Y1() <= b.Y2() && b.Y1() <= a.Y2();
    }
    template <class F>
    void forCells(const TARect& b, F f)
    {
        auto ix = [&](double x) { return std::clamp(static_cast<int>((x - FAll.X1()) / FCellX), 0, FNx - 1); };
        auto iy = [&](double y) { return std::clamp(static_cast<int>((y - FAll.Y1()) / FCellY), 0, FNy - 1); };
        for (int y = iy(b.Y1()); y <= iy(b.Y2()); ++y)
            for (int x = ix(b.X1()); x <= ix(b.X2()); ++x)
                f(FCells[static_cast<size_t>(y) * FNx + x]);
    }

    std::vector<TARect> FBoxes;
    TARect FAll;
    double FCellX = 1, FCellY = 1;
    int FNx = 1, FNy = 1;
    std::vector<std::vector<int>> FCells;
    std::vector<int> FSeen;
    std::vector<int> FOut;
    int FStamp = 0;
};

