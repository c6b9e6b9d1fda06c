// TSolid: a filled polygon given by a plain point list (the solid and trace
// figures of CAD drawings); its outline closes from the last point back to
// the first.
#pragma once

#include "CADText.h"

class TSolid : public TEntity {
    KV_CLASS(TSolid)
public:
    TSolid() = default;

    int TypeID() const override { return 14; }

    // The count is the point list's own: setting it resizes the list.
    int32_t NumOfPoint() const { return static_cast<int32_t>(FPoints.size()); }
    void SetNumOfPoint(int32_t v);
    const TPoint2DArray& Points() const { return FPoints; }
    // The index must lie below NumOfPoint.
    TVec2 GetPoint(int index) const;
    void SetPoint(int index, const TVec2& Value);
    // Reverses the point order when the outline runs clockwise.
    void CheckToAntiClockwise();

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool CheckValid() override { return FPoints.size() > 2; }
    void CheckRange(TARect& r) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override;
    double DistenTo(const TVec2& v) override;
    double AixeLen() override;
    void GetVertex(TPoint2DArray& points) override;
    void GetVerticalVertex(const TVec2& refPoint, TPoint2DArray& points, double eps) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoScale(double rate) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool AtLeft(const TVec2&) override { return false; }
    int DoCrossDot(TEntity*, TPoint2DArray&, double) override { return 0; }
    double DoOverLen(TEntity*, double) override { return 0; }
    bool DoUnion(TEntity*, double) override { return false; }
    bool SameWith(TEntity*, double) override { return false; }
    void DoBackGrp() override {}
    void DoOffset(double) override {}

protected:
    TPoint2DArray FPoints;
};
