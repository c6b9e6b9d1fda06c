// TLineCollect: a line system that finds the closed region around a point by
// walking its network, turning as sharply left as possible at every node.
#pragma once

#include "LineSystemBase.h"

class TPoly;

class TLineCollect : public TLineSystemBase {
    KV_CLASS(TLineCollect)
public:
    TLineCollect();

    // The pressing, then the dangling nodes go: only closed paths are walked.
    void DoPressLines(TAnsysOptions option) override;

    // Presses first. With outSide False: whether P lies in a closed region,
    // Poly being that region; with outSide True: whether P lies outside the
    // outline next to it, Poly being that outline (counter-clockwise). Poly
    // may be changed also when the result is False.
    bool FindPolay(const TVec2& P, TPoly* Poly, bool outSide);
    // The walk from vect until it comes back; no pressing.
    bool FindPolayByVect(const TNodeVect& vect, TPoly* Poly, bool outSide);
};

// Installs the outline tracer of the polygon's full offset (a line collection
// with fine tolerances). Done when the library is loaded; callable again.
void RegisterLineCollectOffsetTracer();
