// TArc: the circular arc of a drawing, by centre, radius, start angle and
// signed sweep (degrees; a negative sweep runs clockwise). The StartAngle and
// SweepAngle writers bring their value into range; constructors, loading and
// the scaling hooks store the numbers as given. Thick arcs follow the
// conventions of TSegment (wide stroke, or the outline of a band).
#pragma once

#include "Entity.h"

class TArc : public TEntity {
    KV_CLASS(TArc)
public:
    TArc();
    explicit TArc(const TAArc& arc);
    TArc(const TVec2& center, double Radius, double StartAngle, double SweepAngle);
    // Through three points; raises "圆弧创建错误" when they are collinear.
    TArc(const TVec2& p1, const TVec2& p2, const TVec2& p3);
    // From p1 to p2 with that radius; raises "圆弧创建错误" when the points are
    // farther apart than the diameter by more than 1.
    TArc(const TVec2& p1, const TVec2& p2, double Radius, bool isAntiClockWise, bool isBig);
    TArc(const TVec2& center, const TVec2& startPoint, double SweepAngle);

    int TypeID() const override { return 3; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void CheckRange(TARect& r) override;
    int DoCrossDot(TEntity* entity, TPoint2DArray& points, double eps) override;
    double DoOverLen(TEntity* entity, double eps) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoBackGrp() override;
    void DoMirror(const TALine& l) override;
    // Outwards for a counter-clockwise arc, inwards for a clockwise one.
    void DoOffset(double oft) override;
    // Takes in an arc of the same circle that overlaps or touches this one;
    // keeps this arc's turning direction.
    bool DoUnion(TEntity* entity, double eps) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool IsOverCrossBox(const TARect& r) override;
    void DoScale(double rate) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override;
    bool AtLeft(const TVec2& v) override;
    double DistenTo(const TVec2& v) override;
    double AixeLen() override;
    bool CheckValid() override;
    bool SameWith(TEntity* entity, double eps) override;
    void GetVertex(TPoint2DArray& points) override;
    void GetCenter(TPoint2DArray& points) override;
    void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void GetTangentVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void GetMidVertex(TPoint2DArray& points) override;
    // Cuts by the outline of the band of the line weight.
    bool DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly) override;
    void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint) override;
    double MinDist(TEntity* entity) override;

    const TVec2& center() const { return FCenter; }
    void SetCenter(const TVec2& v);
    double Radius() const { return FRadius; }
    void SetRadius(double v);
    double StartAngle() const { return FStartAngle; }
    // Brought into [0, 360); beyond +-3600 it becomes 0.
    void SetStartAngle(double v);
    double SweepAngle() const { return FSweepAngle; }
    // Brought into [-360, 360]; beyond +-3600 it becomes a full turn, 360.
    void SetSweepAngle(double v);
    bool IsLineCube() const { return FIsLineCube; }
    void SetIsLineCube(bool v) { FIsLineCube = v; }

    TVec2 GetStartPoint() const;
    TVec2 GetEndPoint() const;
    // The same arc as a start and a non-negative sweep.
    void GetAntiClockWiseAngle(double& StartAngle, double& SweepAngle) const;
    // Through the normalising writers.
    void AssignFromAArc(const TAArc& arc);
    TAArc ToAArc() const;

    // By the arc length oft; a negative oft shortens.
    void ExtendStart(double oft);
    void ExtendEnd(double oft);
    void ExtendStartTo(const TVec2& p) { ExtendStartToEx(p, true); }
    void ExtendEndTo(const TVec2& p) { ExtendEndToEx(p, true); }
    // Moves the end to the direction of p seen from the centre; with around, a
    // sweep that would change its turning direction goes the other way round.
    void ExtendStartToEx(const TVec2& p, bool around);
    void ExtendEndToEx(const TVec2& p, bool around);
    void ExtendVertexToEx(const TVec2& startPoint, const TVec2& ToPoint, bool around);
    // Two new arcs split at p on the arc; the caller owns them. False, with
    // nothing made, when p is at an end or not on the arc.
    bool BreakByPoint(const TVec2& p, double eps, TArc*& arc1, TArc*& arc2);

private:
    // Another arc and this one as anticlockwise forms, with eps as an angle.
    struct TArcPair {
        TArc* other = nullptr;
        double e = 0, s1 = 0, w1 = 0, s2 = 0, w2 = 0;
    };
    // False unless entity is an arc of this circle (centres and radii within eps).
    bool PairForms(TEntity* entity, double eps, TArcPair& pair) const;
    bool OutlineMode() const;
    std::unique_ptr<TArc> OffsetCopy(double oft);
    TVec2 PointAt(double angle) const;
    void SetFields(const TAArc& arc);

    TVec2 FCenter;
    double FRadius = 0;
    double FStartAngle = 0;
    double FSweepAngle = 0;
    bool FIsLineCube = false;
};
