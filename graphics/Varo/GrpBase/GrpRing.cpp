/*
 * Treats a list of cells as a closed ring, in which each cell ends where the next begins, and
 * measures it, tests against it or shifts it sideways. The order and direction of the cells carry
 * meaning: they decide the sign of the turning and which side an offset goes to. Point tests count
 * crossings of a ray, and the length of a cell within the ring builds on those tests. RingTurn
 * closes and tidies the list it is given, so it belongs before work that needs a closed ring.
 * OffsetRing writes to a second list, which it empties first.
 */
#include "GrpRing.h"

#include "SysFuns.h"

#include <cmath>
#include <numbers>

using APublic::TALine;
using APublic::TARect;

namespace {

// The cast is unchecked, so these lists must hold nothing but TGrpCell objects.
TGrpCell* Cell(TObjList* list, int i) { return static_cast<TGrpCell*>(list->Items(i)); }

// Makes a difference of directions the shorter turn: 10 - 350 = -340 becomes 20. One full turn at
// most is corrected, so h must lie within -540 to 540.
double InHalfTurn(double h)
{
    if (h > 180)
        h -= 360;
    else if (h < -180)
        h += 360;
    return h;
}

bool Equal(double x1, double y1, double x2, double y2) { return FloatEqual(x1, x2) && FloatEqual(y1, y2); }

} // namespace

void ClearCellList(TObjList* list)
{
    list->Clear();
}

// Adds up the turns from chord to chord, in degrees. A square run counter-clockwise gives four
// times 90, so 360; clockwise it gives -360. status is -2 with fewer than three cells left, and -1
// when a segment folds straight back, in which case the sum is incomplete.
int RingTurn(TObjList* list, int& status)
{
    status = 0;
    if (list->Count() > 0) {
        TGrpCell* first = Cell(list, 0);
        TGrpCell* last = Cell(list, list->Count() - 1);
        // An open ring is closed with a segment from the last end to the first start. The
        // comparison is exact, and a tiny closing piece is removed again by the loop below.
        if (first->ax != last->ax1 || first->ay != last->ay1) {
            auto* c = new TGrpCell;
            c->atype = 3;
            c->ax = last->ax1, c->ay = last->ay1, c->ax1 = first->ax, c->ay1 = first->ay;
            list->Add(c);
        }
    }
    // Runs backwards so that a deletion does not shift the cells still to be visited.
    for (int i = list->Count() - 1; i >= 0; --i) {
        TGrpCell* c = Cell(list, i);
        if (Equal(c->ax, c->ay, c->ax1, c->ay1))
            list->Delete(i);
    }
    if (list->Count() < 3) {
        status = -2;
        return 0;
    }
    TGrpCell* last = Cell(list, list->Count() - 1);
    // Starting from the last cell makes the first step measure the corner where the ring closes.
    double f = LineAngle(last->ax, last->ay, last->ax1, last->ay1);
    double sum = 0;
    for (int i = 0; i < list->Count(); ++i) {
        TGrpCell* c = Cell(list, i);
        double g = LineAngle(c->ax, c->ay, c->ax1, c->ay1);
        double h = InHalfTurn(g - f);
        if (h == 180 || h == -180) {
            if (c->atype == 3) {
                status = -1;
                break;
            }
            if (c->atype == 4 || c->atype == 7) {
                // A turn of exactly 180 has no clear sign, so the arc is replaced by the chords of
                // its two halves. o is a quarter of the sweep: for a half circle it is 45, and the
                // chords point to g - 45 and g + 45.
                double o = std::asin(DotDist(c->ax, c->ay, c->ax1, c->ay1) / (2 * c->aval)) / 2 * 180 / std::numbers::pi;
                if (c->atype == 7)
                    o = -o;
                sum += InHalfTurn(g - o - f);
                h = InHalfTurn(2 * o);
                g += o;
            }
        }
        sum += h;
        f = g;
    }
    return static_cast<int>(std::nearbyint(sum));
}

// Counts the crossings to one side; an odd number means inside. A point on the edge returns false
// with onEdge set, so read both results.
bool DotInRing(TObjList* list, double x, double y, bool& onEdge)
{
    onEdge = false;
    const int n = list->Count();
    for (int i = 0; i < n; ++i)
        if (Cell(list, i)->AtGrp(x, y)) {
            onEdge = true;
            return false;
        }
    // The ray goes to the right from (x, y), as crossings with X <= x are dropped. Its slope of 3
    // in 100 keeps it from running along level edges. From (5, 5) in a square of 0 to 10 it leaves
    // once, at (10, 5.15).
    const TALine ray = LineByDots(x - 100, y - 3, x, y);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        TGrpCell* c = Cell(list, i);
        TAPoint q1, q2;
        const int k = c->CrossDot(ray, q1, q2);
        auto atStart = [&](const TAPoint& q) { return Equal(q.X, q.Y, c->ax, c->ay); };
        if (k == 1) {
            // A crossing at a start is skipped because the previous cell ends there and accounts
            // for that vertex.
            if (q1.X <= x || atStart(q1))
                continue;
            if (Equal(q1.X, q1.Y, c->ax1, c->ay1)) {
                // A vertex: counted when the ring passes through, not when it touches.
                const double y0 = c->ay;
                double y1 = y0;
                for (int j = 1; j <= n; ++j) {
                    TGrpCell* d = Cell(list, (i + j) % n);
                    if (d->ay1 != y) {
                        y1 = d->ay1;
                        break;
                    }
                }
                if ((q1.Y > y0 && q1.Y < y1) || (q1.Y < y0 && q1.Y > y1))
                    ++count;
            } else {
                ++count;
            }
        } else if (k == 2) {
            for (const TAPoint& q : {q1, q2})
                if (q.X > x && !atStart(q))
                    ++count;
        }
    }
    return count % 2 == 1;
}

// A point on the edge reads as outside here.
bool DotInRing(TObjList* list, double x, double y)
{
    bool onEdge;
    return DotInRing(list, x, y, onEdge);
}

// area covers the polygon of the chords and arcArea the correction for the bulges; the result is
// their sum. A square of 1000 by 1000 gives an area of 1.
double RingArea(TObjList* list, double& area, double& arcArea)
{
    double sum = 0;
    for (int i = 0; i < list->Count(); ++i) {
        TGrpCell* c = Cell(list, i);
        sum += c->ax * c->ay1 - c->ay * c->ax1;
    }
    area = std::fabs(sum) / 2000000;
    // In a counter-clockwise ring a kind 4 arc bulges outward and adds, while kind 7 cuts inward
    // and subtracts. s reverses both when the ring runs clockwise.
    const double s = sum > 0 ? 1 : -1;
    arcArea = 0;
    for (int i = 0; i < list->Count(); ++i) {
        TGrpCell* c = Cell(list, i);
        if (c->atype == 4)
            arcArea += s * ArcArea(c->ax, c->ay, c->ax1, c->ay1, c->aval);
        else if (c->atype == 7)
            arcArea -= s * ArcArea(c->ax, c->ay, c->ax1, c->ay1, c->aval);
        else if (c->atype == 5)
            arcArea -= s * ArcBigArea(c->ax, c->ay, c->ax1, c->ay1, c->aval);
    }
    return area + arcArea;
}

// Shifts each cell and joins neighbours at their new crossing. outList must not be list itself,
// since it is emptied first.
void OffsetRing(TObjList* list, double x, TObjList* outList)
{
    ClearCellList(outList);
    const int n = list->Count();
    if (n == 0)
        return;
    TGrpCell cur, next;
    // The walk starts at the last cell and ends at the first, so each cell has both ends fitted
    // before it is output. With n = 4 there are six steps, and steps 2 to 5 output cells 0 to 3.
    for (int step = 0; step < n + 2; ++step) {
        TGrpCell* c = Cell(list, (step + n - 1) % n);
        // With x = 0 each cell uses its own rval: 200 gives -100, a shift of 100 to the left.
        c->Offset(x != 0 ? x : -c->rval / 2, &next);
        int nn = 0, k = 0;
        if (step >= 1) {
            TAPoint p1, p2;
            k = cur.GrpCrossDot1(&next, p1, p2, nn);
            // Neither crossing lies on both cells, so the one nearer to the end of cur is taken.
            if (k == 0 && nn == 2 &&
                DotDist(p2.X, p2.Y, cur.ax1, cur.ay1) < DotDist(p1.X, p1.Y, cur.ax1, cur.ay1))
                p1 = p2;
            // Carriers that meet are enough: both cells are lengthened or trimmed to the common
            // point.
            if (k > 0 || nn > 0) {
                cur.ax1 = p1.X, cur.ay1 = p1.Y;
                next.ax = p1.X, next.ay = p1.Y;
            }
        }
        if (step >= 2) {
            auto* out = new TGrpCell;
            out->Copy(&cur);
            outList->Add(out);
            // The carriers do not meet, as with parallel neighbours shifted by different amounts,
            // so a segment bridges the gap.
            if (k == 0 && nn == 0) {
                auto* join = new TGrpCell;
                join->atype = 3;
                join->aval = -1;
                join->ax = cur.ax1, join->ay = cur.ay1, join->ax1 = next.ax, join->ay1 = next.ay;
                outList->Add(join);
            }
        }
        cur.Copy(&next);
    }
    for (int i = outList->Count() - 1; i >= 0; --i) {
        TGrpCell* c = Cell(outList, i);
        if (Equal(c->ax, c->ay, c->ax1, c->ay1))
            outList->Delete(i);
    }
}

// Returns 1 when the cell runs along the ring's edge, 2 when it lies within or crosses it, and 0
// otherwise. dd is set for result 1 alone and comes from the last ring cell that overlaps.
int CellInRingLen(TGrpCell* cell, double w, TObjList* list, double& len, double& dd)
{
    len = 0;
    dd = 0;
    for (int i = 0; i < list->Count(); ++i) {
        double L = 0, D = 0;
        Cell(list, i)->OverLen1(w / 2, cell, L, D, 0.001);
        if (L > 0) {
            len += L;
            dd = D;
        }
    }
    if (len != 0)
        return 1;
    const bool b = DotInRing(list, cell->ax, cell->ay);
    const bool e = DotInRing(list, cell->ax1, cell->ay1);
    if (b && e) {
        len = cell->AixeLen();
        return 2;
    }
    TAPoint pts[2];
    int found = 0;
    for (int i = 0; i < list->Count() && found < 2; ++i) {
        TAPoint p1, p2;
        const int k = cell->GrpCrossDot(Cell(list, i), p1, p2);
        for (int j = 0; j < k && found < 2; ++j) {
            const TAPoint& p = j == 0 ? p1 : p2;
            // A crossing at a ring vertex is found on both adjoining cells and must count once.
            if (found > 0 && Equal(p.X, p.Y, pts[found - 1].X, pts[found - 1].Y))
                continue;
            pts[found++] = p;
        }
    }
    // With one crossing the length runs from it to the end that is inside. From (5, 5) to (15, 5)
    // in a square of 0 to 10 it is 5. If neither end is inside, the result is 2 with len 0.
    if (found == 1) {
        if (b)
            len = DotDist(pts[0].X, pts[0].Y, cell->ax, cell->ay);
        else if (e)
            len = DotDist(pts[0].X, pts[0].Y, cell->ax1, cell->ay1);
    } else if (found == 2) {
        len = DotDist(pts[0].X, pts[0].Y, pts[1].X, pts[1].Y);
    }
    return found > 0 ? 2 : 0;
}

int CellInRingLen(TGrpCell* cell, TObjList* list, double& len)
{
    double dd;
    return CellInRingLen(cell, 0.01, list, len, dd);
}
