// The change history of one value: each state with who made it and when.
#pragma once

#include "DataList.h"
#include "DataPacket.h"
#include "DateUtils.h"

class TModifyRec : public TDataPacket {
    KV_CLASS(TModifyRec)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    // Both texts; the time stays.
    void Clear() override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    QString FValue;
    QString FModify;  // empty for the value before the first recorded change
    TDateTime FModifyTime = 0;
};

// Oldest first.
class TModifyRecList : public TNorDataList {
    KV_CLASS(TModifyRecList)
public:
    TModifyRecList();
    // nullptr when the last record already holds exactly this value.
    TModifyRec* AddModify(const QString& value, const QString& modify);
};
