// TEntityHelperEx: questions about line-, text- and point-like entities of any
// kind (start and end points, texts, extensions, distances between parallel
// lines, polyline and polygon conversions, arrows), so that callers need not
// test the kind themselves. Every function looks through wrapper entities.
#pragma once

#include "CADSolid.h"
#include "BasicFigures.h"

class TPolyLine;

// An entity kind an extension function cannot handle.
class ENotSupportException : public Exception {
public:
    using Exception::Exception;
};

class TEntityHelperEx : public TEntityHelper {
public:
    static bool IsLine(TEntity* entity);
    static bool IsText(TEntity* entity);
    static bool IsDot(TEntity* entity);

    static TVec2 GetEntityStartPoint(TEntity* entity);
    static TVec2 GetEntityEndPoint(TEntity* entity);
    // Length along the line from its start (end) to p; 0 when p is not on an arc.
    static double LenToLineStart(TEntity* entity, const TVec2& p);
    static double LenToLineEnd(TEntity* entity, const TVec2& p);

    static QString GetEntityText(TEntity* entity);
    static TVec2 GetTextVector(TEntity* entity);
    static TVec2 GetInsertDot(TEntity* entity);
    static TARect GetBoradRect(TEntity* entity);
    static double GetLineWeight(TEntity* entity);

    static void ExtendedLineStart(TEntity* entity, const TVec2& p);
    static void ExtendedLineEnd(TEntity* entity, const TVec2& p);
    // Lengthens both ends by d; d <= 0 as far as possible.
    static void ExtendedLine(TEntity* entity, double d);

    // The caller owns the results.
    static TPolyLine* CreatePloyLine(TPoly* poly, double Width);
    // Tightens the polyline's own joints first, so its pieces may change.
    static TPoly* CreatePloy(TPolyLine* poly);

    static bool DistenBetween(TSegment* line1, TSegment* line2, double& dist, double direps);
    static bool DistenBetween(TArc* line1, TArc* line2, double& dist, double arceps);
    static bool DistenBetween(TPolyLine* line1, TPolyLine* line2, double& dist, double direps, double arceps);
    static bool DistenBetween(TSegment* line1, TPolyLine* line2, double& dist, double direps);
    static bool DistenBetween(TArc* line1, TPolyLine* line2, double& dist, double arceps);
    // By kind; pairs it does not know (a segment and an arc, say) give False.
    static bool DistenBetween(TEntity* line1, TEntity* line2, double& dist, double direps, double arceps);

    static void DrawArray(int32_t DrawId, const TVec2& p1, const TVec2& p2, ILogicalCanvas& Canvas, TByteColor cl,
                          int32_t deep, double size);
    static void DrawArray(TSegment* Entity, ILogicalCanvas& Canvas, TByteColor cl, int32_t deep);
    static void DrawArray(TArc* Entity, ILogicalCanvas& Canvas, TByteColor cl, int32_t deep);
    static void DrawArray(int32_t DrawId, const TVec2& CenterPoint, double Radius, double StartAngle,
                          double SweepAngle, ILogicalCanvas& Canvas, TByteColor cl, int32_t deep);
};
