// Annotations of imported drawings: TLeader, an open chain of vertices with an
// annotation text (drawn as its line pieces only), and TDimension, a
// collection of the dimension's ready-made graphics with its text, the name
// of the block they came from and the text position.
#pragma once

#include "CADText.h"

class TLeader : public TEntity {
    KV_CLASS(TLeader)
public:
    TLeader() = default;

    int TypeID() const override { return 15; }

    QString AnnotationString() const { return FAnnotationString; }
    void SetAnnotationString(const QString& v) { FAnnotationString = v; }
    bool HasArrowHead() const { return FHasArrowHead; }
    void SetHasArrowHead(bool v) { FHasArrowHead = v; }
    // The count is the vertex list's own: setting it resizes the list.
    int32_t NumVertex() const { return static_cast<int32_t>(FVertexes.size()); }
    void SetNumVertex(int32_t v);
    const TPoint2DArray& Vertexes() const { return FVertexes; }
    // The index must lie below NumVertex.
    TVec2 GetVertexAt(int index) const;
    void SetVertex(int index, const TVec2& Value);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    bool CheckValid() override { return FVertexes.size() > 1; }
    void CheckRange(TARect& r) override;
    bool InDot(const TVec2& v, double eps) override;
    bool AtGrp(const TVec2& v, double eps) override { return InDot(v, eps); }
    double DistenTo(const TVec2& v) override;
    double AixeLen() override;
    void GetVertex(TPoint2DArray& points) override;
    void DoMove(const TVec2& v) override;
    void DoScale(double rate) override;
    void DoTranslateOriginalTo(const TVec2& newOrig) override;
    void DoRotate(const TVec2& center, double angle) override;
    void DoMirror(const TALine& l) override;
    void DoDraw(ILogicalCanvas& canvas) override;
    bool AtLeft(const TVec2&) override { return false; }
    int DoCrossDot(TEntity*, TPoint2DArray&, double) override { return 0; }
    double DoOverLen(TEntity*, double) override { return 0; }
    bool DoUnion(TEntity*, double) override { return false; }
    bool SameWith(TEntity*, double) override { return false; }
    void DoBackGrp() override {}
    void DoOffset(double) override {}

protected:
    QString FAnnotationString;
    bool FHasArrowHead = false;
    TPoint2DArray FVertexes;
};

class TDimension : public TEntityCollection {
    KV_CLASS(TDimension)
public:
    TDimension() = default;

    int TypeID() const override { return 16; }

    QString DimText() const { return FDimText; }
    void SetDimText(const QString& v) { FDimText = v; }
    QString DimBlockName() const { return FDimBlockName; }
    void SetDimBlockName(const QString& v) { FDimBlockName = v; }
    TVec2 TextPosition() const { return FTextPosition; }
    void SetTextPosition(const TVec2& v) { FTextPosition = v; }

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    // Same text and block name, letter case ignored.
    bool SameWith(TEntity* entity, double eps) override;
    // The text position follows scaling only.
    void DoScale(double rate) override;
    bool DoUnion(TEntity*, double) override { return false; }
    int DoCrossDot(TEntity*, TPoint2DArray&, double) override { return 0; }

protected:
    QString FDimText;
    QString FDimBlockName;
    TVec2 FTextPosition;
};
