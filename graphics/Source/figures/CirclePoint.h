// TCircle, the full circle (outlined or filled), and TPointFigure, a single
// marked point. The circle has no outline mode: its line weight only widens
// its hit test and its box; a filled circle is hit over its whole disc.
#pragma once

#include "Entity.h"

// The whole own state is centre, radius and fill flag. Area, length and the arc form are worked
// out from it on each call, so this class has no cached value to refresh when a field changes.
class TCircle : public TEntity {
    KV_CLASS(TCircle)
public:
    TCircle();
    TCircle(const TVec2& center, double Radius);

    // A fixed number that differs from the 6 of TPointFigure, so the two can be told apart without
    // a cast.
    int TypeID() const override { return 2; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void CheckRange(TARect& r) override;
    int DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps) override;
    double DoOverLen(TEntity* entity, double eps) override;
    // Re-expresses the centre relative to newOrig through TranslatePoint; the radius does not
    // depend on the origin.
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoOffset(double oft) override;
    // Cuts by the circle as four quarter arcs.
    bool DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool IsOverCrossBox(const TARect& r) override;
    void DoScale(double rate) override;
    bool InDot(const TVec2& v, double eps) override;
    // Tests the outline with eps alone: neither the fill nor the line weight changes the answer,
    // unlike in InDot.
    bool AtGrp(const TVec2& v, double eps) override;
    bool AtLeft(const TVec2& v) override;
    double DistenTo(const TVec2& v) override;
    // The circumference, 2 * pi * radius, whether or not the circle is filled.
    double AixeLen() override;
    bool CheckValid() override;
    bool SameWith(TEntity* entity, double eps) override;
    // A circle has no corners, so it offers its centre here, the same point as GetCenter. Points
    // are appended and earlier ones in the array stay.
    void GetVertex(TPoint2DArray& points) override;
    void GetCenter(TPoint2DArray& points) override;
    void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    // Appends the points where lines from refPoint touch the circle. By geometry there are two for
    // a refPoint outside and none for one inside. The eps argument is not used.
    void GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;

    const TVec2& center() const { return FCenter; }
    void SetCenter(const TVec2& v);
    double Radius() const { return FRadius; }
    void SetRadius(double v);
    bool Filled() const { return FFilled; }
    void SetFilled(bool v) { FFilled = v; }
    double Area() const;
    TACircle ToACircle() const { return MakeACircle(FCenter, FRadius); }
    // The circle as the arc from 0 round by 360.
    TAArc FullTurn() const { return MakeAArc(FCenter, FRadius, 0, 360); }

private:
    TVec2 FCenter;
    // Starts at 0, so a default-built circle is not valid until it gets a radius above 1e-5.
    double FRadius = 0;
    // Switches InDot and DistenTo from outline to disc, and makes drawing ignore the line type.
    bool FFilled = false;
};

// A figure whose only own state is one position. It does not override crossing, overlap or offset,
// so those keep the behaviour of TEntity.
class TPointFigure : public TEntity {
    KV_CLASS(TPointFigure)
public:
    TPointFigure();
    explicit TPointFigure(const TVec2& p);

    int TypeID() const override { return 6; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void CheckRange(TARect& r) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    // The point lies in r grown by 0.05, bounds included.
    bool IsOverCrossBox(const TARect& r) override;
    void DoScale(double rate) override;
    bool InDot(const TVec2& v, double eps) override;
    // Gives the same answer as InDot: the distance to the point is compared with eps, with no
    // allowance for line weight.
    bool AtGrp(const TVec2& v, double eps) override;
    double DistenTo(const TVec2& v) override;
    // Any position is acceptable, as there is no size that could collapse to nothing.
    bool CheckValid() override { return true; }
    bool SameWith(TEntity* entity, double eps) override;
    void GetVertex(TPoint2DArray& points) override;

    const TVec2& Point() const { return FPoint; }
    // Stores the position and marks the entity as changed; DoScale and DoTranslateOriginalTo write
    // the field without this mark.
    void SetPoint(const TVec2& v);

private:
    TVec2 FPoint;
};
