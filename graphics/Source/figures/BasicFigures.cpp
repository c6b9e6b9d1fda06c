/*
 * Turns figures into the plain records the primitive routines take, and lists the figure classes
 * for start-up. The two class lists feed RegisterFigureClasses, which gives names to the class
 * registry first and then passes both lists, joined with the caller's kinds, to the entity
 * registry in one call.
 */
#include "BasicFigures.h"

#include "CADHatch.h"
#include "CADPicture.h"

#include "ClassManager.h"
#include "EntityRegistry.h"
#include "InsertRect.h"

TASegment SegmentToASegment(const TSegment& seg)
{
    return MakeASegment(seg.startPoint(), seg.EndPoint());
}

TAArc ArcToAArc(const TArc& arc)
{
    return arc.ToAArc();
}

TACircle CircleToACircle(const TCircle& circle)
{
    return circle.ToACircle();
}

std::vector<const TClassInfo*> FigureClasses()
{
    return {TSegment::StaticClass(), TCircle::StaticClass(), TArc::StaticClass(), TPointFigure::StaticClass(),
            TPoly::StaticClass(), TInsertPoly::StaticClass(), TRect::StaticClass()};
}

std::vector<const TClassInfo*> CADFigureClasses()
{
    return {TPolyLine::StaticClass(), TCADPolyLine::StaticClass(), TPolyHatch::StaticClass(),
            TFill::StaticClass(), TPictureEntity::StaticClass()};
}

void RegisterFigureClasses(const std::vector<const TClassInfo*>& Classes)
{
    const std::vector<const TClassInfo*> figures = FigureClasses();
    ClassManager().RegisterClasses(figures);
    // Differs from CADFigureClasses by leaving out TCADPolyLine; a new CAD kind has to be added
    // here and there to be found both by name and by stream id.
    ClassManager().RegisterClasses({TPolyLine::StaticClass(), TPolyHatch::StaticClass(), TFill::StaticClass(),
                                    TPictureEntity::StaticClass()});
    std::vector<const TClassInfo*> all = figures;
    const std::vector<const TClassInfo*> cad = CADFigureClasses();
    all.insert(all.end(), cad.begin(), cad.end());
    all.insert(all.end(), Classes.begin(), Classes.end());
    RegisterEntityClasses(all);
}
