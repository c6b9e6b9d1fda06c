// The 3D model table page: one record per model part (floor, elevation,
// placement and entities) that the 3D floor view loads from a building model.
#pragma once

#include "BasicFigureFunction.h"
#include "DataPage.h"
#include "StrRec.h"
#include "VectorTypes.h"

#include <memory>

class TDoc;
class TEntityCollection;
class TNorDataList;

class TModel3D : public TStrRec {
    KV_CLASS(TModel3D)
public:
    TModel3D();
    ~TModel3D() override;

    // Columns: 0 row, 1 title, 2 kind, 3 area, 4 floor, 5 elevation.
    QString GetValue(int Col) override;
    QString GetDspValue(int Col) override;
    void SetValue(int Col, const QString& v) override;
    bool EnableEdit(int col) override;

    // FRange moved by FOffset.
    TARect OffsetRange() const;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    QString FModelId;
    QString FTitle;
    QString FLb;
    QString FArea;
    QString FFloor;
    double FBg = 0;
    TVec2 FOffset;
    std::unique_ptr<TEntityCollection> FModel;
    // Not stored:
    TByteColor FColor;
    TVec2 FRoatPoint;
    double FRoatAngle = 0;
    TARect FRange;
    bool FIsBzc = false;
};

// The elevation text of the table: two decimals, empty for 0.
QString Model3DElevationText(double v);

class TModel3DTable : public TDataPageBase {
    KV_CLASS(TModel3DTable)
public:
    static constexpr int32_t TableTypeId = 2119;

    explicit TModel3DTable(TDoc* Doc = nullptr);
    ~TModel3DTable() override;

    QString TableTypeName() const override { return QStringLiteral("3D模型"); }
    void ClearAll() override;
    void AssignFrom(TDataPageBase* source) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    // The model whose GUID text equals modelId; nil when none.
    TModel3D* FindModel(const QString& modelId) const;

    TNorDataList* Models() const { return FModels.get(); }
    TARect& MaxRange() { return FMaxRange; }

private:
    std::unique_ptr<TNorDataList> FModels;
    TARect FMaxRange;
};
