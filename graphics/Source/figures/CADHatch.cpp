#include "CADHatch.h"

#include <algorithm>
#include <vector>

KV_CLASS_IMPL(TPolyHatch, TEntityCollection) {}
KV_CLASS_IMPL(TFill, TPoly) {}

int FillLimit = 100;

namespace {

bool isClosedPolyLine(TEntity* e)
{
    auto* line = dynamic_cast<TPolyLine*>(e);
    return line && line->IsClosed();
}

}  // namespace

// ---- TPolyHatch

TEntity* TPolyHatch::AddEntity(TEntity* entity)
{
    if (!isClosedPolyLine(entity))
        throw Exception(QStringLiteral("填充图形添加子图错误"));
    return TEntityCollection::AddEntity(entity);
}

void TPolyHatch::AssignFrom(TDataPacket* sou)
{
    AssignChildrenAsIs(this, sou);
}

bool TPolyHatch::CheckValid()
{
    for (TEntity* e : ToArray())
        if (!isClosedPolyLine(e))
            return false;
    return true;
}

// ---- TFill

// The segments a fill is laid from. A hole is joined to its area by two bridges
// a hair apart, and the sliver between them lies outside the polygon: filled as
// it is, it shows as a line of unlit pixels. Each pair of bridges (the one out to
// the hole and the one back, found as nested pairs along the chain) is swapped
// for the two short pieces that close the sliver, one along the outline and one
// along the hole, so the fill sees the area and its holes as they are.
TPoint2DArray TFill::fillSegments() const
{
    TPoint2DArray points;
    points.reserve(2 * static_cast<size_t>(FSegCnt));
    std::vector<int> open;  // bridges out, waiting for their way back
    auto startOf = [&](int i) { return FVertex[FSeg[i].StartId].Pos; };
    auto endOf = [&](int i) { return FVertex[FSeg[i].EndId].Pos; };
    for (int i = 0; i < FSegCnt; ++i) {
        if (FSeg[i].Flag != FillSlitFlag) {
            points.push_back(startOf(i));
            points.push_back(endOf(i));
            continue;
        }
        if (!open.empty()) {
            const int t = open.back();
            const double gap = std::max((endOf(i) - startOf(t)).Length(), (startOf(i) - endOf(t)).Length());
            const double shorter =
                std::min((endOf(t) - startOf(t)).Length(), (endOf(i) - startOf(i)).Length());
            if (gap < shorter / 2) {
                open.pop_back();
                points.push_back(endOf(i));
                points.push_back(startOf(t));
                points.push_back(endOf(t));
                points.push_back(startOf(i));
                continue;
            }
        }
        open.push_back(i);
    }
    // a bridge without its partner stays as it is
    for (const int t : open) {
        points.push_back(startOf(t));
        points.push_back(endOf(t));
    }
    return points;
}

void TFill::DoDraw(ILogicalCanvas& canvas)
{
    if (FillLimit <= 0)
        return;
    // the boundary's pieces: a curved edge's chords are one piece
    int pieces = 0;
    for (int i = 0; i < FSegCnt; ++i)
        pieces += FSeg[i].Flag != FillChordFlag || i == 0 || FSeg[i - 1].Flag != FillChordFlag;
    if (pieces <= FillLimit)
        canvas.DrawFill(GetDrawID(), fillSegments(), FColor);
    else if (isOneChain()) {
        TPoint2DArray points;
        points.reserve(2 * static_cast<size_t>(FSegCnt));
        for (int i = 0; i < FSegCnt; ++i) {
            points.push_back(FVertex[FSeg[i].StartId].Pos);
            points.push_back(FVertex[FSeg[i].EndId].Pos);
        }
        canvas.DrawPolygon(GetDrawID(), points, FColor, false);
    } else
        drawOutlineRuns(canvas);
}

bool TFill::isOneChain() const
{
    for (int i = 0; i < FSegCnt; ++i)
        if (FSeg[i].Flag == FillSlitFlag || (i > 0 && FSeg[i].StartId != FSeg[i - 1].EndId))
            return false;
    return true;
}

void TFill::drawOutlineRuns(ILogicalCanvas& canvas)
{
    // a closed run is drawn as it is; an open one there and back, so that
    // closing the polygon adds no edge
    TPoint2DArray run;
    auto flush = [&](int firstStart, int lastEnd) {
        if (run.size() >= 2) {
            if (firstStart != lastEnd)
                for (size_t k = run.size() - 1; k-- > 1;)
                    run.push_back(run[k]);
            canvas.DrawPolygon(GetDrawID(), run, FColor, false);
        }
        run.clear();
    };
    int firstStart = -1, lastEnd = -1;
    for (int i = 0; i < FSegCnt; ++i) {
        const TSeg2D& s = FSeg[i];
        if (s.Flag == FillSlitFlag || (!run.empty() && s.StartId != lastEnd)) {
            flush(firstStart, lastEnd);
            if (s.Flag == FillSlitFlag)
                continue;
        }
        if (run.empty()) {
            firstStart = s.StartId;
            run.push_back(FVertex[s.StartId].Pos);
        } else if (s.EndId == firstStart) {
            lastEnd = s.EndId;  // closes the run: its start is not repeated
            flush(firstStart, lastEnd);
            continue;
        }
        run.push_back(FVertex[s.EndId].Pos);
        lastEnd = s.EndId;
    }
    flush(firstStart, lastEnd);
}

bool TFill::RealCheckValid()
{
    if (OnlyCheckValid()) {
        CheckClockWise();
        return true;
    }
    // +1 where a segment starts, -1 where one ends: an open chain leaves its
    // end at -1 and its start at +1
    std::vector<int> balance(FVertexCnt, 0);
    for (int i = 0; i < FSegCnt; ++i) {
        ++balance[FSeg[i].StartId];
        --balance[FSeg[i].EndId];
    }
    int p = -1, q = -1;
    for (int i = 0; i < FVertexCnt; ++i) {
        if (balance[i] == 0)
            continue;
        if (p < 0)
            p = i;
        else if (q < 0)
            q = i;
        else
            return false;
    }
    if (q < 0)
        return false;
    if (balance[p] > 0 && balance[q] < 0)
        std::swap(p, q);
    if (!(balance[p] < 0 && balance[q] > 0))
        return false;
    const int segCnt = FSegCnt;
    Add(FVertex[p].Pos, FVertex[q].Pos, 0, false);
    if (FSegCnt == segCnt + 1 && OnlyCheckValid()) {
        CheckClockWise();
        return true;
    }
    if (FSegCnt > segCnt) {
        FSegCnt = segCnt;
        FChangedClockWise = true;
        SetChanged(true);
    }
    return false;
}
