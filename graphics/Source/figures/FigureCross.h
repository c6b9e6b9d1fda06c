// Where two entities cross and how long they run on top of each other. Every
// pair is reduced to the primitive routines on segment, arc and circle records;
// a polygon segment counts as straight when its sweep is within 1e-5 of zero.
// None of these routines changes an entity.
#pragma once

#include "Poly.h"

// Crossing points of two entities, dispatched by kind; points gets the count's length.
int EntityCrossDot(TEntity* self, TEntity* entity, TPoint2DArray& points, double eps);
// Two figures among segment, circle and arc; 0 to 2 points, any other pair 0.
int BasicFigureCrossDot(TEntity* self, TEntity* entity, TPoint2DArray& points, double eps);
// The polygon's crossings with entity, points equal within 1e-5 kept once.
int PolyCrossDot(TPoly* poly, TEntity* entity, TPoint2DArray& points, double eps);
// One segment of poly against entity (every segment of it when it is a polygon).
int Seg2DEntityCrossDot(const TPoly& poly, const TSeg2D& seg, TEntity* entity, TPoint2DArray& points, double eps);

// Overlap length of two entities, dispatched by kind (wrappers before collections).
double EntityOverLen(TEntity* self, TEntity* entity, double eps);
// Two figures among segment, circle and arc; a segment never overlaps a curve.
double BasicFigureOverLen(TEntity* self, TEntity* entity, double eps);
double PolyOverLen(TPoly* poly, TEntity* entity, double eps);
