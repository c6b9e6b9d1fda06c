// A grid of the grid tests: each cell shows "col,row"; it counts the cells
// it paints and records every rectangle it invalidates.
#pragma once

#include "Grids.h"

#include <QApplication>
#include <QImage>
#include <QRegion>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

// The pixels in which two pictures differ.
inline QRegion DiffRegion(const QImage& a, const QImage& b)
{
    QRegion diff;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                diff += QRect(x, y, 1, 1);
    return diff;
}

class TTestGrid : public TCustomGrid {
public:
    explicit TTestGrid(QWidget* parent = nullptr) : TCustomGrid(parent) {}

    std::vector<TGridCoord> Painted;
    std::map<std::pair<int, int>, TGridDrawState> States;
    std::vector<Types::TRect> Invalidated;
    std::function<bool(int, int)> Selectable;
    // Cells without text: the picture then does not depend on the cells' indexes.
    bool Blank = false;

    void InvalidateRect(const Types::TRect& r, bool erase = false) override
    {
        Invalidated.push_back(r);
        TCustomGrid::InvalidateRect(r, erase);
    }
    QRegion InvalidatedRegion() const
    {
        QRegion g;
        for (const Types::TRect& r : Invalidated)
            g += r.ToQRect();
        return g;
    }
    TGridDrawState StateOf(int col, int row) const
    {
        const auto it = States.find({col, row});
        return it == States.end() ? ~0u : it->second;
    }
    // Paints what is pending and forgets what was painted and invalidated.
    void Settle()
    {
        QApplication::processEvents();
        PaintPending();
        Painted.clear();
        States.clear();
        Invalidated.clear();
    }
    void SetState(TGridState s) { FGridState = s; }
    using TCustomGrid::AutoScrollTick;

protected:
    void PaintCell(int col, int row, const Types::TRect& rect, TGridDrawState state) override
    {
        Painted.push_back({col, row});
        States[{col, row}] = state;
        if (Blank)
            return;
        // Text reads left to right also in a right-to-left grid.
        const bool mirrored = CanvasMirrored();
        Types::TRect r = rect;
        if (mirrored) {
            r = {ClientWidth() - rect.Right, rect.Top, ClientWidth() - rect.Left, rect.Bottom};
            MirrorCanvas(false);
        }
        Canvas().Brush().Style = bsClear;
        Canvas().TextRect(r, r.Left + 2, r.Top + 2, QStringLiteral("%1,%2").arg(col).arg(row));
        Canvas().Brush().Style = bsSolid;
        if (mirrored)
            MirrorCanvas(true);
    }
    bool CanSelectCell(int col, int row) override { return !Selectable || Selectable(col, row); }
};
