// TNearPointIndex: points filed by number, asked for the first one (the
// smallest number) within a tolerance of a point on both axes, as a scan of
// TLinearAlgebra::Compare over all of them in order would answer, without
// the scan: points lie in a hash grid of cells many tolerances wide, and a
// point looks into a neighbour cell only when it lies near that side of its
// own. Coordinates a grid cannot file (not finite, or huge) turn it into the
// plain scan.
#pragma once

#include "LinearAlgebra.h"
#include "VectorTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

class TNearPointIndex {
public:
    TNearPointIndex(double eps, size_t expected) : FEps(eps), FCell(64 * eps), FPlain(!(eps > 0)) { Reset(expected); }

    // Empty again, for about `expected` points, keeping the memory it holds.
    void Reset(size_t expected)
    {
        size_t cap = 16;
        while (cap < 2 * expected)
            cap *= 2;
        FPoints.clear();
        FTable.assign(cap, TSlot{});
        FPlain = !(FEps > 0);
    }

    size_t CapacityBytes() const { return FPoints.capacity() * sizeof(TPoint) + FTable.capacity() * sizeof(TSlot); }

    // The smallest number filed within eps of p; -1 when none.
    int FindFirst(const TVec2& p) const
    {
        if (FPlain || !griddable(p))
            return scan(p);
        const double fx = p.X / FCell, fy = p.Y / FCell;
        const double flx = std::floor(fx), fly = std::floor(fy);
        const int64_t cx = int64_t(flx), cy = int64_t(fly);
        // twice the tolerance, in cells: rounding cannot hide a neighbour
        const double border = 2 * FEps / FCell;
        const int x0 = fx - flx < border ? -1 : 0, x1 = fx - flx > 1 - border ? 1 : 0;
        const int y0 = fy - fly < border ? -1 : 0, y1 = fy - fly > 1 - border ? 1 : 0;
        int found = -1;
        for (int dx = x0; dx <= x1; ++dx)
            for (int dy = y0; dy <= y1; ++dy) {
                const TSlot& slot = FTable[slotOf(cx + dx, cy + dy)];
                for (int i = slot.Head; i >= 0; i = FPoints[size_t(i)].Next)
                    if ((found < 0 || FPoints[size_t(i)].Id < found) &&
                        TLinearAlgebra::Compare(p, FPoints[size_t(i)].Pos, FEps) == 0)
                        found = FPoints[size_t(i)].Id;
            }
        return found;
    }

    void Add(const TVec2& p, int id)
    {
        FPoints.push_back(TPoint{p, id, -1});
        if (FPlain)
            return;
        if (!griddable(p)) {
            FPlain = true;
            return;
        }
        if (2 * FPoints.size() > FTable.size())
            regrid(2 * FTable.size());  // files the new point too
        else
            file(FPoints.size() - 1);
    }

    // The first point within eps of p, filed under the next number when there is none.
    template <class Append>
    int FindOrAdd(const TVec2& p, Append append)
    {
        const int found = FindFirst(p);
        if (found >= 0)
            return found;
        const int id = append(p);
        Add(p, id);
        return id;
    }

private:
    struct TPoint {
        TVec2 Pos;
        int Id;
        int Next;  // the next older point of the same cell
    };
    struct TSlot {
        int64_t X = 0, Y = 0;
        int Head = -1;  // newest point of the cell; -1 for a free slot
    };

    bool griddable(const TVec2& p) const { return std::abs(p.X) <= 1e9 && std::abs(p.Y) <= 1e9; }

    int scan(const TVec2& p) const
    {
        int found = -1;
        for (const TPoint& q : FPoints)
            if ((found < 0 || q.Id < found) && TLinearAlgebra::Compare(p, q.Pos, FEps) == 0)
                found = q.Id;
        return found;
    }

    // The slot of a cell, or the free slot where it would go.
    size_t slotOf(int64_t x, int64_t y) const
    {
        const size_t mask = FTable.size() - 1;
        size_t i = size_t(((uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full)) >> 7) & mask;
        while (FTable[i].Head >= 0 && (FTable[i].X != x || FTable[i].Y != y))
            i = (i + 1) & mask;
        return i;
    }

    void file(size_t k)
    {
        TPoint& pt = FPoints[k];
        const int64_t cx = int64_t(std::floor(pt.Pos.X / FCell)), cy = int64_t(std::floor(pt.Pos.Y / FCell));
        TSlot& slot = FTable[slotOf(cx, cy)];
        slot.X = cx;
        slot.Y = cy;
        pt.Next = slot.Head;
        slot.Head = int(k);
    }

    void regrid(size_t cap)
    {
        FTable.assign(cap, TSlot{});
        for (size_t k = 0; k < FPoints.size(); ++k)
            file(k);
    }

    double FEps, FCell;
    bool FPlain;
    std::vector<TPoint> FPoints;
    std::vector<TSlot> FTable;  // open addressing, never more than half full
};
