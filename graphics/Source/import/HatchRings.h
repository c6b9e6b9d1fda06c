// How the boundary loops of a hatch lie in one another. A CAD program fills a
// hatch even-odd over the loops it draws, and loops often touch: an island
// along the outer boundary or at one of its corners, two islands corner to
// corner. Every test here holds for such loops; a test of one vertex alone
// would take a loop touching another for one lying outside it.
#pragma once

#include "VectorTypes.h"

#include <vector>

// For each ring (closed, the last point not repeated), how many of the others
// hold it. A ring is held by another when its box lies in the other's and the
// first of its vertices and edge middles not on the other's edges lies inside
// the other. A ring alike to another holds it when it comes first.
std::vector<int> RingDepths(const std::vector<TPoint2DArray>& rings);

// The rings in groups that can share a part of the plane (their boxes meet):
// each group is one even-odd area; rings apart from each other need not share
// a fill. Each group lists ring numbers in their order.
std::vector<std::vector<size_t>> RingGroups(const std::vector<TPoint2DArray>& rings);
