// How the boundary loops of a hatch lie in one another. A CAD program fills a
// hatch even-odd over the loops it draws, and loops often touch: an island
// along the outer boundary or at one of its corners, two islands corner to
// corner. Every test here holds for such loops; a test of one vertex alone
// would take a loop touching another for one lying outside it.
#pragma once

#include "VectorTypes.h"

#include <vector>

// For each ring (closed, the last point not repeated), the others that hold
// it. A ring is held by another when its box lies in the other's and the
// first of its vertices and edge middles not on the other's edges lies inside
// the other. Of two alike rings the first holds the second.
std::vector<std::vector<size_t>> RingHolders(const std::vector<TPoint2DArray>& rings);

// For each ring, how many of the others hold it.
std::vector<int> RingDepths(const std::vector<TPoint2DArray>& rings);
