// TTable: a table of an imported drawing, a block reference whose children
// are the table's ready-made grid lines and cell texts, with its layout
// numbers kept alongside.
#pragma once

#include "CADBlock.h"

class TTable : public TBlockReference {
    KV_CLASS(TTable)
public:
    TTable() = default;

    int TypeID() const override { return 17; }

    int32_t NumColumns = 0;
    int32_t NumRows = 0;
    double Height = 0;
    double Width = 0;
    double HorizontalCellMargin = 0;
    double VerticalCellMargin = 0;
    bool IsHeaderSuppressed = false;
    bool IsTitleSuppressed = false;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void DoScale(double rate) override;
    int DoCrossDot(TEntity*, TPoint2DArray&, double) override { return 0; }
};
