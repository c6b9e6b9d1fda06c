// The document's operations that build figure kinds live with the kinds.
#include "BasicFigures.h"
#include "Document.h"

// Each overload owns its new figure until AddEntity accepts it; on refusal it deletes the figure
// and returns nullptr.
TRect* TDocument::AddRect(const TVec2& p1, const TVec2& p2, double angle)
{
    auto* r = new TRect();
    r->FormRect(p1, p2, angle);
    if (!AddEntity(r)) {
        delete r;
        return nullptr;
    }
    return r;
}

TRect* TDocument::AddRect(const TVec2& p1, double width, double height, double angle)
{
    // The offset runs along the axes whatever the angle: (1, 2) with 3 and 4 gives (4, 6).
    return AddRect(p1, p1 + TVec2(width, height), angle);
}

TArc* TDocument::AddArc(const TVec2& center, double radius, double startAngle, double SweepAngle)
{
    auto* a = new TArc(center, radius, startAngle, SweepAngle);
    if (!AddEntity(a)) {
        delete a;
        return nullptr;
    }
    return a;
}
