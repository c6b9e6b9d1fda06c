/*
 * Keeps a table page of model parts, each record pairing editable text columns and an elevation
 * with a placement offset and its own entity collection. The page owns the record list and hands
 * clearing, copying and storing on to it; each record treats its entities the same way. Base class
 * data goes first in both the binary and the XML form, and each loader mirrors its saver. The
 * page's overall range is not worked out from the records here: it is set through MaxRange() and
 * stored beside them.
 */
#include "Model3D.h"

#include "DataList.h"
#include "EntityCollection.h"
#include "Express2.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <cmath>


// ---------------------------------------------------------------- TModel3D

KV_CLASS_IMPL(TModel3D, TStrRec) {}

TModel3D::TModel3D() : FModel(std::make_unique<TEntityCollection>()) {}
// Defined here because the header only forward-declares TEntityCollection and the unique_ptr needs
// the complete type to delete it; the table's destructor does the same for TNorDataList.
TModel3D::~TModel3D() = default;

QString Model3DElevationText(double v)
{
    // Rounds the magnitude to two decimals and puts the sign back below. The extra 0.000001 lifts
    // halves that binary storage leaves slightly low: 1.005 * 100 is just under 100.5, yet the sum
    // truncates to 101 and gives "1.01". For -0.004 the result is 0, so the text is empty and not
    // "-0.00".
    const double r = std::trunc(std::abs(v) * 100 + 0.500001) / 100;
    if (r == 0)
        return {};
    return QString::number(v < 0 ? -r : r, 'f', 2);
}

QString TModel3D::GetValue(int Col)
{
    switch (Col) {
    case 0:
        return QString::number(row);
    case 1:
        return FTitle;
    case 2:
        return FLb;
    case 3:
        return FArea;
    case 4:
        return FFloor;
    case 5:
        // The text is rounded while FBg keeps its full precision, so writing a shown value back
        // through SetValue stores the rounded number.
        return Model3DElevationText(FBg);
    default:
        return {};
    }
}

QString TModel3D::GetDspValue(int Col) { return GetValue(Col); }

void TModel3D::SetValue(int Col, const QString& v)
{
    switch (Col) {
    case 1:
        FTitle = v;
        break;
    case 2:
        FLb = v;
        break;
    case 3:
        FArea = v;
        break;
    case 4:
        FFloor = v;
        break;
    case 5:
        // Text that raises an error, or yields infinity or NaN, sets the elevation to 0 instead of
        // keeping the former value.
        try {
            FBg = ExpressToFloat(v);
        } catch (const std::exception&) {
            FBg = 0;
        }
        if (!std::isfinite(FBg))
            FBg = 0;
        break;
    default:
        break;
    }
}

bool TModel3D::EnableEdit(int col) { return col >= 1 && col <= 6; }

TARect TModel3D::OffsetRange() const
{
    return TARect(FRange.X1() + FOffset.X, FRange.Y1() + FOffset.Y, FRange.X2() + FOffset.X,
                  FRange.Y2() + FOffset.Y);
}

void TModel3D::Clear()
{
    TStrRec::Clear();
    FModelId.clear();
    FTitle.clear();
    FLb.clear();
    FArea.clear();
    FFloor.clear();
    FBg = 0;
    // The collection is emptied, not replaced, so FModel stays non-null, as saving and loading
    // rely on.
    FModel->ClearEntity();
    FIsBzc = false;
}

void TModel3D::AssignFrom(TDataPacket* sou)
{
    if (sou == this)
        return;
    // A source of another class skips this block and reaches only the base copy. Entities go into
    // this record's own collection, so the unique_ptr ownership stays separate.
    if (auto* src = dynamic_cast<TModel3D*>(sou)) {
        FModelId = src->FModelId;
        FTitle = src->FTitle;
        FLb = src->FLb;
        FArea = src->FArea;
        FFloor = src->FFloor;
        FBg = src->FBg;
        FOffset = src->FOffset;
        FModel->AssignFrom(src->FModel.get());
        FColor = src->FColor;
        FRoatPoint = src->FRoatPoint;
        FRoatAngle = src->FRoatAngle;
        FRange = src->FRange;
    }
    TStrRec::AssignFrom(sou);
}

void TModel3D::SaveToStream(TStream& stream)
{
    // The fields are written without names, so this order is the format: LoadFromStream must read
    // the same sequence, and a field added on one side alone would shift everything after it.
    TStrRec::SaveToStream(stream);
    WriteStreamString(stream, FModelId);
    WriteStreamString(stream, FTitle);
    WriteStreamString(stream, FLb);
    WriteStreamString(stream, FArea);
    WriteStreamString(stream, FFloor);
    WriteStreamDouble(stream, FBg);
    WriteStreamDouble(stream, FOffset.X);
    WriteStreamDouble(stream, FOffset.Y);
    FModel->SaveToStream(stream);
}

void TModel3D::LoadFromStream(TStream& stream)
{
    TStrRec::LoadFromStream(stream);
    ReadStreamString(stream, FModelId);
    ReadStreamString(stream, FTitle);
    ReadStreamString(stream, FLb);
    ReadStreamString(stream, FArea);
    ReadStreamString(stream, FFloor);
    ReadStreamDouble(stream, FBg);
    ReadStreamDouble(stream, FOffset.X);
    ReadStreamDouble(stream, FOffset.Y);
    FModel->LoadFromStream(stream);
}

void TModel3D::XMLEnCode(TXMLNode XMLNode)
{
    TStrRec::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("ModelId"), FModelId);
    WriteXMLAttr(XMLNode, QStringLiteral("Title"), FTitle);
    WriteXMLAttr(XMLNode, QStringLiteral("Lb"), FLb);
    WriteXMLAttr(XMLNode, QStringLiteral("Area"), FArea);
    WriteXMLAttr(XMLNode, QStringLiteral("Floor"), FFloor);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("Bg"), FBg);
    WriteXMLAttr(XMLNode, QStringLiteral("Offset"), XMLFloatToStr(FOffset.X) + QLatin1Char(',') + XMLFloatToStr(FOffset.Y));
    WriteXMLPacket(XMLNode, QStringLiteral("Model"), FModel.get());
}

void TModel3D::XMLDecode(TXMLNode XMLNode)
{
    TStrRec::XMLDecode(XMLNode);
    FModelId = ReadXMLAttr(XMLNode, QStringLiteral("ModelId"));
    FTitle = ReadXMLAttr(XMLNode, QStringLiteral("Title"));
    FLb = ReadXMLAttr(XMLNode, QStringLiteral("Lb"));
    FArea = ReadXMLAttr(XMLNode, QStringLiteral("Area"));
    FFloor = ReadXMLAttr(XMLNode, QStringLiteral("Floor"));
    FBg = ReadXMLAttrFloat(XMLNode, QStringLiteral("Bg"));
    // "12.5,3" splits into two parts and gives X 12.5 and Y 3. Any other number of parts leaves
    // the default vector, and a part that is not a number reads as 0.
    const QStringList xy = ReadXMLAttr(XMLNode, QStringLiteral("Offset")).split(QLatin1Char(','));
    FOffset = TVec2();
    if (xy.size() == 2) {
        FOffset.X = xy[0].trimmed().toDouble();
        FOffset.Y = xy[1].trimmed().toDouble();
    }
    ReadXMLPacket(XMLNode, QStringLiteral("Model"), FModel.get());
}

// ---------------------------------------------------------------- TModel3DTable

KV_CLASS_IMPL(TModel3DTable, TDataPageBase) {}

TModel3DTable::TModel3DTable(TDoc* Doc) : FModels(std::make_unique<TNorDataList>())
{
    Filter = QStringLiteral("3D模型数据文件[*.DOC3D]|*.DOC3D");
    DefaultExt = QStringLiteral(".DOC3D");
    Head.FileID = QStringLiteral(".DOC3D");
    Head.Version = 101;
    Head.Name = QStringLiteral("3D模型");
    TableName = QStringLiteral("DOC3D");
    SetTableType(TableTypeId);
    SetVersion(2002);
    FModels->SetNewRecordClass(TModel3D::StaticClass());
    ClearARect(FMaxRange);
    if (Doc)
        SetParentDoc(Doc);
}

TModel3DTable::~TModel3DTable() = default;

void TModel3DTable::ClearAll()
{
    TDataPageBase::ClearAll();
    FModels->ClearItems();
    ClearARect(FMaxRange);
}

void TModel3DTable::AssignFrom(TDataPageBase* source)
{
    if (source == this)
        return;
    if (auto* src = dynamic_cast<TModel3DTable*>(source)) {
        FModels->AssignFrom(src->FModels.get());
        FMaxRange = src->FMaxRange;
    }
    TDataPageBase::AssignFrom(source);
}

void TModel3DTable::SaveToStream(TStream& stream)
{
    TDataPageBase::SaveToStream(stream);
    FModels->SaveToStream(stream);
    WriteStreamDouble(stream, FMaxRange.X1());
    WriteStreamDouble(stream, FMaxRange.Y1());
    WriteStreamDouble(stream, FMaxRange.X2());
    WriteStreamDouble(stream, FMaxRange.Y2());
}

void TModel3DTable::LoadFromStream(TStream& stream)
{
    TDataPageBase::LoadFromStream(stream);
    FModels->LoadFromStream(stream);
    ClearARect(FMaxRange);
    // The four bounds exist in streams above version 2001, such as the 2002 the constructor sets.
    // For 2001 and below nothing more is read and the range stays cleared.
    if (LoadingVer() > 2001) {
        ReadStreamDouble(stream, FMaxRange.X1());
        ReadStreamDouble(stream, FMaxRange.Y1());
        ReadStreamDouble(stream, FMaxRange.X2());
        ReadStreamDouble(stream, FMaxRange.Y2());
    }
}

void TModel3DTable::XMLEnCode(TXMLNode node)
{
    TDataPageBase::XMLEnCode(node);
    WriteXMLPacket(node, QStringLiteral("Models"), FModels.get());
    WriteXMLText(node, QStringLiteral("MaxRange"), FMaxRange.ToString());
}

void TModel3DTable::XMLDecode(TXMLNode node)
{
    TDataPageBase::XMLDecode(node);
    ReadXMLPacket(node, QStringLiteral("Models"), FModels.get());
    const QString box = TakeXMLText(node, QStringLiteral("MaxRange"));
    // Without a stored text the range is cleared, so the one held before the load does not
    // survive.
    if (box.isEmpty())
        ClearARect(FMaxRange);
    else
        FMaxRange.FromString(box);
}

TModel3D* TModel3DTable::FindModel(const QString& modelId) const
{
    // Searches in list order and ends at the first match. It compares the record's unique ID, not
    // FModelId, and the list keeps ownership of the result.
    for (TDataPacket* p : *FModels) {
        // Only a model that has a GUID can match; asking for it would make one.
        if (p->HasUniqID() && p->UniqIDStr() == modelId)
            return dynamic_cast<TModel3D*>(p);
    }
    return nullptr;
}
