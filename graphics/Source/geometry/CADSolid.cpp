/*
 * Keeps a polygon as a point list and measures, hit-tests, transforms, stores and draws it. The
 * closing edge is not stored: loops over edges take the point after the last modulo the count,
 * which brings back the first. Saving, loading and copying also pass through TEntity for the base
 * data, and both stream methods handle that part before the points.
 */
#include "CADSolid.h"

#include "StreamUtils.h"

#include <algorithm>

KV_CLASS_IMPL(TSolid, TEntity) {}

// A negative count is taken as 0. Shrinking drops points from the end; growing keeps the existing
// ones and appends default points.
void TSolid::SetNumOfPoint(int32_t v)
{
    FPoints.resize(static_cast<size_t>(std::max(v, 0)));
    SetChanged(true);
}

TVec2 TSolid::GetPoint(int index) const
{
    // at() raises for a bad index; a negative one becomes a huge size_t and is caught as well.
    return FPoints.at(static_cast<size_t>(index));
}

void TSolid::SetPoint(int index, const TVec2& Value)
{
    FPoints.at(static_cast<size_t>(index)) = Value;
    SetChanged(true);
}

void TSolid::CheckToAntiClockwise()
{
    const size_t n = FPoints.size();
    // The sum is twice the signed area, negative for a clockwise outline. (0,0), (0,1), (1,1),
    // (1,0) give -2 and are reversed, so (1,0) becomes the first point. A zero sum leaves the
    // order alone.
    double s = 0;
    for (size_t i = 0; i < n; ++i)
        s += cad::Cross(FPoints[i], FPoints[(i + 1) % n]);
    if (s < 0)
        std::reverse(FPoints.begin(), FPoints.end());
}

void TSolid::Clear()
{
    TEntity::Clear();
    FPoints.clear();
}

void TSolid::AssignFrom(TDataPacket* sou)
{
    // From a source of another class only the TEntity part is taken; the points stay as they are.
    if (auto* s = dynamic_cast<TSolid*>(sou))
        FPoints = s->FPoints;
    TEntity::AssignFrom(sou);
    SetChanged(true);
}

void TSolid::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    cad::WriteCountedPoints(stream, FPoints);
}

void TSolid::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    cad::ReadCountedPoints(stream, FPoints);
    SetChanged(true);
}

void TSolid::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    cad::XMLWriteCountedPoints(XMLNode, QStringLiteral("NumOfPoint"), QStringLiteral("points"), FPoints);
}

void TSolid::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    cad::XMLReadCountedPoints(XMLNode, QStringLiteral("NumOfPoint"), QStringLiteral("points"), FPoints);
    SetChanged(true);
}

void TSolid::CheckRange(TARect& r)
{
    for (const TVec2& p : FPoints)
        r.ExpandTo(p);
}

bool TSolid::InDot(const TVec2& v, double eps)
{
    return cad::PointInOutline(FPoints, v, eps);
}

bool TSolid::AtGrp(const TVec2& v, double eps)
{
    // Unlike DistenTo, this measures to the outline even from inside, so a point deep in the fill
    // is not a hit. Without points the answer is false.
    return !FPoints.empty() && cad::DistToOutline(FPoints, v) <= eps;
}

double TSolid::DistenTo(const TVec2& v)
{
    // a filled outline: no distance from inside
    if (cad::PointInOutline(FPoints, v, 0))
        return 0;
    return cad::DistToOutline(FPoints, v);
}

double TSolid::AixeLen()
{
    double len = 0;
    const size_t n = FPoints.size();
    // The closing edge counts, so two points 3 apart give 6; a single point gives 0.
    for (size_t i = 0; i < n && n > 1; ++i)
        len += (FPoints[(i + 1) % n] - FPoints[i]).Length();
    return len;
}

void TSolid::GetVertex(TPoint2DArray& points)
{
    // Appends, so points already collected by the caller stay.
    points.insert(points.end(), FPoints.begin(), FPoints.end());
}

// Collects the feet of the perpendiculars from refPoint that fall on an edge. For the square
// (0,0), (4,0), (4,4), (0,4) and refPoint (1,2) these are (1,0), (4,2), (1,4) and (0,2). The
// caller's eps is not used, and a foot on a corner can be added once for each adjoining edge.
void TSolid::GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double)
{
    const size_t n = FPoints.size();
    for (size_t i = 0; i < n && n > 1; ++i) {
        const TVec2 a = FPoints[i];
        const TVec2 b = FPoints[(i + 1) % n];
        // Coinciding neighbours give no direction for a line to project on.
        if ((b - a).Length() <= 1e-5)
            continue;
        const TVec2 foot = ProjectToALine(refPoint, ALineOfPoints(a, b));
        if (PointOnASegment(foot, MakeASegment(a, b), 0.05))
            points.push_back(foot);
    }
}

void TSolid::DoMove(const TVec2& v)
{
    for (TVec2& p : FPoints)
        p = MovePoint(p, v);
    SetChanged(true);
}

void TSolid::DoRotate(const TVec2& center, double angle)
{
    for (TVec2& p : FPoints)
        p = RotatePoint(p, center, angle);
    SetChanged(true);
}

void TSolid::DoMirror(const TALine& l)
{
    for (TVec2& p : FPoints)
        p = MirrorPoint(p, l);
    SetChanged(true);
}

void TSolid::DoTranslateOriginalTo(const TVec2& newOrig)
{
    for (TVec2& p : FPoints)
        p = TranslatePoint(p, newOrig);
    SetChanged(true);
}

void TSolid::DoScale(double rate)
{
    // Scaling is about the coordinate origin, so the figure's position changes along with its
    // size.
    for (TVec2& p : FPoints)
        p = p * rate;
}

void TSolid::DoDraw(ILogicalCanvas& canvas)
{
    canvas.DrawPolygon(DrawID(), FPoints, Color(), true);
    // its edges too: a band narrower than a pixel (a wide polyline seen from
    // afar) gives no filled pixel, but its outline stays a line
    canvas.DrawPolygon(DrawID(), FPoints, Color(), false);
}
