// Two small polygon kinds and the end-point helper of line-like entities.
// TInsertPoly carries an insertion point that follows every transformation;
// TRect is four straight sides built from a start corner, the opposite corner
// and the direction of the first side, read back as corner, size and angle.
#pragma once

#include "Poly.h"

class TInsertPoly : public TPoly {
    KV_CLASS(TInsertPoly)
public:
    TInsertPoly() = default;

    int TypeID() const override { return 5; }

    // The polygon's data, then the insertion point.
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    // The insertion point is copied only from another TInsertPoly.
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoMove(const TVec2& v) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoScale(double rate) override;
    // The polygon's centre points, then the insertion point.
    void GetCenter(TPoint2DArray& points) override;

    const TVec2& InsertPoint() const { return FInsertPoint; }
    void SetInsertPoint(const TVec2& v) { FInsertPoint = v; }

private:
    TVec2 FInsertPoint;
};

// Side 0 runs from startPoint to the second corner, side 1 from there to
// AnglePoint (opposite startPoint), sides 2 and 3 back round.
class TRect : public TPoly {
    KV_CLASS(TRect)
public:
    TRect() = default;

    int TypeID() const override { return 19; }

    // Rebuilds the whole figure (attributes back to their defaults); Angle in
    // degrees. With AnglePoint on the first side's line two sides vanish.
    void FormRect(const TVec2& startPoint, const TVec2& AnglePoint, double Angle);

    // Defined for four vertices and four segments.
    TVec2 startPoint() const;
    TVec2 AnglePoint() const;
    TVec2 InsertPoint() const;
    // 0 unless there are four segments.
    double Angle() const;
    double Length() const;
    double Width() const;

    // Neither side length zero within 1e-5; the outline is not reoriented.
    bool CheckValid() override;
    // A TRect of the same size, angle and insertion point (within 1e-5).
    bool SameWith(TEntity* entity, double eps) override;
    bool DoUnion(TEntity*, double) override { return false; }
    // Moves the corner at startPoint to ToPoint, keeping the opposite corner
    // and the side directions; nothing when startPoint is no corner.
    void ExtendVertexTo(const TVec2& startPoint, const TVec2& ToPoint) override;
    void GetCenter(TPoint2DArray& points) override;

private:
    bool FourSides() const { return FSegCnt == 4; }
};

// Start, end and middle point of segments and arcs, looking through wrappers;
// other kinds raise "<function> 不支持类型:<class name>".
class TEntityHelper : public TObject {
public:
    static TVec2 GetEntityStartPoint(TEntity* Entity);
    static TVec2 GetEntityEndPoint(TEntity* Entity);
    static TVec2 GetEntityMidPoint(TEntity* Entity);
};
