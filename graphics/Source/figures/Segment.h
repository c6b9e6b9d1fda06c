// TSegment: the straight line segment, the most common entity of a drawing.
// A segment thicker than 1 is drawn as a wide stroke, or, with IsLineCube, as
// the outline of the band of its line weight around the centre line; in that
// outline mode the hit tests look at the band's two long sides.
#pragma once

#include "Entity.h"

class TSegment : public TEntity {
    KV_CLASS(TSegment)
public:
    TSegment();
    TSegment(const TVec2& sp, const TVec2& ep);

    int TypeID() const override { return 1; }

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
    // Sideways along the right normal; a positive oft moves to the right.
    void DoOffset(double oft) override;
    // Takes in a collinear TSegment that overlaps or touches within eps; keeps this direction.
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
    void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void GetMidVertex(TPoint2DArray& points) override;
    // Cuts by the outline of the band of the line weight.
    bool DoCutLine(TEntity* entity, TObjList& CutLines, bool InPoly) override;
    void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint) override;
    double MinDist(TEntity* entity) override;

    const TVec2& startPoint() const { return FStartPoint; }
    void SetStartPoint(const TVec2& v);
    const TVec2& EndPoint() const { return FEndPoint; }
    void SetEndPoint(const TVec2& v);
    bool IsLineCube() const { return FIsLineCube; }
    void SetIsLineCube(bool v) { FIsLineCube = v; }

    void ExtendStartTo(const TVec2& p) { SetStartPoint(p); }
    void ExtendEndTo(const TVec2& p) { SetEndPoint(p); }
    // Along the direction; a negative oft shortens.
    void ExtendStart(double oft);
    void ExtendEnd(double oft);
    // Direction from start to end in degrees, [0, 360).
    double VectAngle() const;
    // Two new copies split at the projection of p; the caller owns them.
    // False, making nothing, when p is at an end, off the line or within 0.1 of an end.
    bool BreakByPoint(const TVec2& p, double eps, TSegment*& seg1, TSegment*& seg2);
    // The same break, this segment becoming the first part in place: only the
    // second part is new.
    bool SplitAt(const TVec2& p, double eps, TSegment*& second);

private:
    // Where BreakByPoint breaks at p; False when p does not break it.
    bool BreakPointOf(const TVec2& p, double eps, TVec2& q) const;

    bool OutlineMode() const;
    // The copies at +LineWeight/2 and -LineWeight/2 of outline mode.
    std::unique_ptr<TSegment> OffsetCopy(double oft);

    TVec2 FStartPoint;
    TVec2 FEndPoint;
    bool FIsLineCube = false;
};
