// The basic figure kinds of the drawing (segment, arc, circle, point and
// polygon), the record conversions that hand a figure to the primitive
// routines, and the start-up registration of the kinds.
#pragma once

#include "Arc.h"
#include "CirclePoint.h"
#include "Poly.h"
#include "InsertRect.h"
#include "Segment.h"

TASegment SegmentToASegment(const TSegment& seg);
TAArc ArcToAArc(const TArc& arc);
TACircle CircleToACircle(const TCircle& circle);

// The classes of this unit: TSegment, TCircle, TArc, TPointFigure, TPoly,
// TInsertPoly, TRect.
std::vector<const TClassInfo*> FigureClasses();
// The CAD kinds built on the figures: TPolyLine, TCADPolyLine, TPolyHatch,
// TFill and TPictureEntity. All but TCADPolyLine are found by name as well.
std::vector<const TClassInfo*> CADFigureClasses();
// Registers the figure classes by name in the class registry, so that XML
// entity lists can create them, and by stream id in the object registry
// together with the entity model's own classes and Classes (kinds of the
// libraries built on this one). Running it again changes nothing.
void RegisterFigureClasses(const std::vector<const TClassInfo*>& Classes = {});
