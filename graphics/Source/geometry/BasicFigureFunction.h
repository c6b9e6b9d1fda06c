// Primitive 2D geometry: the box TARect, infinite lines, segments, circles and
// arcs, with the functions that build, measure, test and intersect them, and
// the binary and text forms of boxes and point arrays.
//
// Coordinates are drawing units. Angles are degrees counter-clockwise from +X;
// a direction angle is in [0, 360); a positive SweepAngle runs
// counter-clockwise. A value is zero within e when abs(value) <= e (e = 0
// means 1e-12). Infinite lines are handed to the segment routines of
// TLinearAlgebra as the segment from Point to Point + 1000 * Vector. Functions
// with two out points put the first accepted point in the first.
#pragma once

#include "VectorTypes.h"

#include <QString>

struct TARect {
    TVec2 BottomLeft;
    TVec2 TopRight;

    TARect() = default;
    TARect(double x1, double y1, double x2, double y2) : BottomLeft(x1, y1), TopRight(x2, y2) {}

    double& X1() { return BottomLeft.X; }
    double& Y1() { return BottomLeft.Y; }
    double& X2() { return TopRight.X; }
    double& Y2() { return TopRight.Y; }
    double X1() const { return BottomLeft.X; }
    double Y1() const { return BottomLeft.Y; }
    double X2() const { return TopRight.X; }
    double Y2() const { return TopRight.Y; }

    // The square of half-side radius about p.
    static TARect Create(const TVec2& p, double radius);
    // The box spanned by two points.
    static TARect Create(const TVec2& p1, const TVec2& p2);
    // The box of that size centred on p.
    static TARect Create(const TVec2& p, double width, double height);

    double Width() const;
    double Height() const;
    double Area() const;
    TVec2 Center() const;
    TARect& Extend(double x, double y);
    TARect& Extend(double size);
    TARect& ExpandTo(const TVec2& p);
    void Zero();
    bool IsZero() const;
    bool IsValid() const;
    // "(%g,%g,%g,%g)," with the process locale's decimal separator.
    QString ToString() const;
    // Reads the ToString form; the box is zero first.
    void FromString(const QString& str);
};

// The empty box that growing starts from.
constexpr double EmptyRectCoord = 1e100;

struct TALine {
    TVec2 Point;
    TVec2 Vector;  // unit direction when built by MakeALine or ALineOfPoints
};

struct TASegment {
    TVec2 StartPoint;
    TVec2 EndPoint;
};

struct TACircle {
    TVec2 Center;
    double Radius = 0;
};

// Every arc reads as its circle.
struct TAArc : TACircle {
    double StartAngle = 0;
    double SweepAngle = 0;
};

// ---- construction and boxes
TALine MakeALine(const TVec2& point, const TVec2& direction);
TALine ALineOfPoints(const TVec2& p1, const TVec2& p2);
TASegment MakeASegment(const TVec2& p1, const TVec2& p2);
TACircle MakeACircle(const TVec2& centre, double radius);
TAArc MakeAArc(const TVec2& centre, double radius, double startAngle, double sweepAngle);
TAArc AArcFromCenterStart(const TVec2& centre, const TVec2& startPoint, double sweepAngle);
// The arc from p1 to p2; arc is left unchanged when the chord is longer than the diameter.
void AArcFrom2PointsRadius(const TVec2& p1, const TVec2& p2, double radius, bool counterClockwise, bool largeArc,
                           TAArc& arc);
// The arc through three points; arc is left unchanged for collinear points.
void AArcFrom3Points(const TVec2& startPoint, const TVec2& middlePoint, const TVec2& endPoint, TAArc& arc);
TARect ARectOfPoints(const TVec2& p1, const TVec2& p2);
TARect ARectOfCoords(double x1, double y1, double x2, double y2);
void ClearARect(TARect& box);
void ARectIncludePoint(TARect& box, const TVec2& p);
bool ARectIsEmpty(const TARect& box);

// ---- angles
// 0 beyond +-3600, else brought into [0, 360] (360 stays 360).
double NormalizeAngle(double angle);
double PointsAngle(const TVec2& from, const TVec2& to);
double ALineAngle(const TALine& line);
// The arc as a counter-clockwise range [start, end]; returns end.
double GetArcAngles(const TAArc& arc, double& start, double& end);
bool AngleInArc(double angle, double start, double sweep, double tolerance);

// ---- point tests
bool PointOnALine(const TVec2& p, const TALine& line, double t);
bool PointOnASegment(const TVec2& p, const TASegment& seg, double t);
bool PointOnACircle(const TVec2& p, const TACircle& circle, double t);
bool PointInACircle(const TACircle& circle, const TVec2& p, double t);
bool PointOnAArc(const TVec2& p, const TAArc& arc, double t);
bool PointsContain(const TPoint2DArray& points, const TVec2& p, int count);
bool PointsCounterClockwise(const TVec2& a, const TVec2& b, const TVec2& c);
int ProjectionSign(const TVec2& origin, const TVec2& p, const TVec2& dir, double t);

// ---- projections and distances
TVec2 ProjectToALine(const TVec2& p, const TALine& line);
double DistToALine(const TVec2& p, const TALine& line);
double DistToASegment(const TVec2& p, const TASegment& seg);
double DistToASegmentClamped(const TVec2& p, const TVec2& a, const TVec2& b);
double DistToAArc(const TVec2& p, const TAArc& arc);
double DistBetweenASegments(const TASegment& s1, const TASegment& s2);

// ---- line and segment intersections
// False when there is no single crossing, or (p written) when it lies beyond 1e7 of l1.Point.
bool ALineInterALine(const TALine& l1, const TALine& l2, TVec2& p);
bool ALineCrossALine(const TALine& l1, const TALine& l2, TVec2& p, double minCross);
bool ALineInterASegment(const TALine& line, const TASegment& seg, TVec2& p, double t);
bool ASegmentInterASegment(const TASegment& s1, const TASegment& s2, TVec2& p, double t);
bool SegmentsSameLine(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2, double dirEps,
                      double distEps);

// ---- arc polylines
// round(|sweep| / 5), halves to even, kept within 6..32.
int ArcSegmentCount(double sweep);
int ArcPoints(const TVec2& centre, double radius, double start, double sweep, TPoint2DArray& points);

// ---- binary and text forms
void StreamWriteARect(TStream& s, const TARect& r);
void StreamReadARect(TStream& s, TARect& r);
void StreamWritePoints(TStream& s, const TPoint2DArray& points);
void StreamReadPoints(TStream& s, TPoint2DArray& points);
// "(x,y)," per point with the last comma removed.
QString PointsToStr(const TPoint2DArray& points);
void StrToPoints(const QString& str, TPoint2DArray& points);

// Text forms in XML, as child element (or attribute) Name of node: a box as
// its ToString form, points as their PointsToStr form, always with "." as the
// decimal point so that the reader (which takes ".") gets the numbers back
// whatever the locale. Nothing is written for an empty point array; the
// points reader takes the element away and leaves the array alone when the
// text is empty.
void XMLWriteARectNode(TXMLNode node, const QString& Name, const TARect& r);
void XMLReadARectNode(TXMLNode node, const QString& Name, TARect& r);
void XMLWriteARectAttr(TXMLNode node, const QString& Name, const TARect& r);
void XMLReadARectAttr(TXMLNode node, const QString& Name, TARect& r);
void XMLWritePointsNode(TXMLNode node, const QString& Name, const TPoint2DArray& points);
void XMLReadPointsNode(TXMLNode node, const QString& Name, TPoint2DArray& points);

// ---- intersections with circles and arcs (counts of accepted points)
int ALineInterACircle(const TALine& line, const TACircle& circle, TVec2& p1, TVec2& p2);
int ALineInterAArc(const TALine& line, const TAArc& arc, TVec2& p1, TVec2& p2, double t);
int ASegmentInterACircle(const TASegment& seg, const TACircle& circle, TVec2& p1, TVec2& p2, double t);
int ASegmentInterAArc(const TASegment& seg, const TAArc& arc, TVec2& p1, TVec2& p2, double t);
// Circles whose centres are 1 drawing unit apart or closer never intersect.
int ACircleInterACircle(const TACircle& c1, const TACircle& c2, TVec2& p1, TVec2& p2);
int ACircleInterAArc(const TACircle& circle, const TAArc& arc, TVec2& p1, TVec2& p2, double t);
int AArcInterAArc(const TAArc& a1, const TAArc& a2, TVec2& p1, TVec2& p2, double t);
// The end point two touching arcs of one circle share.
bool AArcCommonEnd(const TAArc& a1, const TAArc& a2, TVec2& p, double t);

// ---- overlap lengths
double IntervalOverlapLen(double a1, double a2, double b1, double b2);
double AngleRangeOverlap(double s1, double e1, double s2, double e2);
double ASegmentOverlapLen(const TASegment& s1, const TASegment& s2, double t);
double ACircleOverlapLen(const TACircle& c1, const TACircle& c2, double t);
double ACircleAArcOverlapLen(const TACircle& circle, const TAArc& arc, double t);
double AArcOverlapLen(const TAArc& a1, const TAArc& a2, double t);

// ---- tangents and box crossings
int ACircleTangentPoints(const TACircle& circle, const TVec2& p, TVec2& t1, TVec2& t2);
int AArcTangentPoints(const TAArc& arc, const TVec2& p, TVec2& t1, TVec2& t2, double t);
bool ASegmentCrossARect(const TASegment& seg, const TARect& box);
bool AArcCrossARect(const TAArc& arc, const TARect& box);
