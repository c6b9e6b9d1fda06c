// Filled areas of imported drawings: TPolyHatch, a hatch whose boundary
// loops are closed polylines held as children, and TFill, a filled polygon
// on the polygon figure that can close a chain left open by one gap.
#pragma once

#include "CADPolyLine.h"
#include "Poly.h"

// Above this many segments a fill is drawn as its outline only; 0 or less
// draws no fill at all.
extern int FillLimit;

// The segment flag of a slit joining a hole to the area around it: a fill
// drawn as its outline leaves such segments out.
constexpr int FillSlitFlag = 0x51170000;
// The segment flag of the chords of a curved edge (an arc, a bulge, an ellipse or
// a spline): a run of them counts as one segment against FillLimit, so a
// boundary keeps its fill however finely its curves are laid.
constexpr int FillChordFlag = 0x51170001;

class TPolyHatch : public TEntityCollection {
    KV_CLASS(TPolyHatch)
public:
    TPolyHatch() = default;

    int TypeID() const override { return 18; }

    // Takes closed polylines only; anything else raises "填充图形添加子图错误"
    // and is not taken.
    TEntity* AddEntity(TEntity* entity) override;
    // Copies the loops as they are, closed or not.
    void AssignFrom(TDataPacket* sou) override;
    // Every loop a closed polyline; True without loops.
    bool CheckValid() override;
    bool DoUnion(TEntity*, double) override { return false; }
    bool SameWith(TEntity*, double) override { return false; }
};

class TFill : public TPoly {
    KV_CLASS(TFill)
public:
    TFill() = default;

    int TypeID() const override { return 32; }

    bool CheckValid() override { return true; }
    // The fast point test: chords only.
    bool InDot(const TVec2& v, double eps) override { return FastInDot(v, eps); }
    // DrawFill of the segments' end vertex pairs (even-odd: a fill may hold
    // several closed rings, a hole one inside another), or the outline above
    // FillLimit segments (a run of chords counted once; drawn without the
    // slits, each ring and each unbroken run of edges on its own).
    void DoDraw(ILogicalCanvas& canvas) override;

    // The polygon's validity; a chain open at exactly one gap is first closed
    // with a straight segment from its end back to its start. When True the
    // polygon is made counter-clockwise; when False it is left as it was.
    bool RealCheckValid();

private:
    void drawOutlineRuns(ILogicalCanvas& canvas);
    // One closed chain of segments, each starting where the one before ends, without slits.
    bool isOneChain() const;
    TPoint2DArray fillSegments() const;
};
