// The line network the sheet finder walks: straight lines are merged where
// they lie on one another, broken at every crossing, joined into nodes, and
// stripped of dangling ends, so that only closed paths remain. A walk from a
// node turns as sharply left as it can until it comes back, which traces the
// smallest region on its left.
#pragma once

#include "BasicFigureFunction.h"
#include "LogicCanvas.h"
#include "SysCondition.h"

#include <vector>

class TEntity;
class TPoly;

struct TRectNetVect {
    int Node = -1;       // the neighbour
    double Radius = 0;   // straight connections only here
    double Direct = 0;   // degrees in [0, 360)
};

struct TRectNetNode {
    TVec2 Pos;
    std::vector<TRectNetVect> NextNodes;
    // The next-node vector along angle within agLS degrees with that radius within 0.01; -1 when none.
    int FindNextVect(double angle, double radius, double agLS) const;
};

class TRectLineNet {
public:
    void Clear();
    TSysCondition& GetCalcCondition() { return FCondition; }
    // Segments and the pieces of polylines; other kinds raise unless noErr.
    void AddLine(TEntity* Line, bool noErr = false);
    void AddLine(const TVec2& p1, const TVec2& p2);
    // Overlap merging, breaking at crossings, nodes and removal of dangling ends.
    void AnalysisSystem();
    const std::vector<TRectNetNode>& ConectNodes() const { return FNodes; }
    // The walk from node along its next-node vector vect; Poly gets the region on
    // the left. False when the path does not close.
    bool FindPolayByVect(int node, int vect, TPoly& Poly) const;
    void ShowNodes(ILogicalCanvas& Canvas) const;

private:
    struct TLine {
        TVec2 P1, P2;
    };
    void MergeOverlaps();
    void BreakEach();
    void BuildNodes();
    void DelOneLineNodes();
    int NodeOf(const TVec2& p);

    TSysCondition FCondition;
    std::vector<TLine> FLines;
    std::vector<TRectNetNode> FNodes;
};
