#include "BasicFigures.h"

#include "ClassManager.h"
#include "EntityRegistry.h"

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
            TPoly::StaticClass()};
}

void RegisterFigureClasses(const std::vector<const TClassInfo*>& Classes)
{
    const std::vector<const TClassInfo*> figures = FigureClasses();
    ClassManager().RegisterClasses(figures);
    std::vector<const TClassInfo*> all = figures;
    all.insert(all.end(), Classes.begin(), Classes.end());
    RegisterEntityClasses(all);
}
