// Polygon helpers of the figure tests: building outlines and reading back
// the loops of a polygon whose segments are joined only by shared vertices.
#pragma once

#include "LogUtils.h"
#include "Poly.h"

#include <QStringList>

#include <map>
#include <vector>

namespace figtest {

// Log records captured while a test installs it as the program's log.
class TCaptureLog : public TLogServerBase {
public:
    TCaptureLog() : TLogServerBase(llAll) {}
    int Add(const QString&, const QString& Action, const QString& Msg) override
    {
        records << Action + QStringLiteral(": ") + Msg;
        return 0;
    }
    QStringList records;
};

// Straight segments through pts, closing back to the first.
inline void chainPoly(TPoly& p, const std::vector<TVec2>& pts)
{
    for (size_t i = 0; i < pts.size(); ++i)
        p.Add(pts[i], pts[(i + 1) % pts.size()], 0, false);
}

inline std::vector<TVec2> box(double x1, double y1, double x2, double y2)
{
    return {TVec2(x1, y1), TVec2(x2, y1), TVec2(x2, y2), TVec2(x1, y2)};
}

struct TLoops {
    bool degreeTwo = true;           // every vertex starts one and ends one segment
    std::vector<double> areas;       // signed area of each loop (straight segments)
    int outer() const { int n = 0; for (double a : areas) n += a > 0; return n; }
    int holes() const { int n = 0; for (double a : areas) n += a < 0; return n; }
    double total() const { double s = 0; for (double a : areas) s += a; return s; }
};

// The loops of p, walking from each unvisited segment to the one starting at its end.
inline TLoops loopsOf(const TPoly& p)
{
    TLoops r;
    std::vector<int> out(p.VertexCnt(), 0), in(p.VertexCnt(), 0);
    std::map<int, int> next;
    for (int i = 0; i < p.SegCnt(); ++i) {
        ++out[p.GetSeg(i).StartId];
        ++in[p.GetSeg(i).EndId];
        next[p.GetSeg(i).StartId] = i;
    }
    for (int v = 0; v < p.VertexCnt(); ++v)
        if (out[v] != 1 || in[v] != 1)
            r.degreeTwo = false;
    if (!r.degreeTwo)
        return r;
    std::vector<bool> seen(p.SegCnt(), false);
    for (int i = 0; i < p.SegCnt(); ++i) {
        if (seen[i])
            continue;
        double a = 0;
        int k = i;
        while (!seen[k]) {
            seen[k] = true;
            const TVec2 s = p.GetPos(p.GetSeg(k).StartId), e = p.GetPos(p.GetSeg(k).EndId);
            a += (s.X * e.Y - e.X * s.Y) / 2;
            k = next[p.GetSeg(k).EndId];
        }
        r.areas.push_back(a);
    }
    return r;
}

}  // namespace figtest
