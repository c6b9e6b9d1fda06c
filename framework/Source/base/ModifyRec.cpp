/*
 * Saves, loads, copies and appends the states of one changing value. Stream and XML methods let
 * the base class handle its part first, then their own fields. The list compares a new value only
 * with its last record, so A, B, A gives three records, while A, A gives one.
 */
#include "ModifyRec.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TModifyRec, TDataPacket) {}

void TModifyRec::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    // LoadFromStream reads in this same order; a change to one side must be made in both.
    WriteStreamString(s, FValue);
    WriteStreamString(s, FModify);
    WriteStreamDouble(s, FModifyTime);
}

void TModifyRec::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    FValue = ReadStreamString(s);
    FModify = ReadStreamString(s);
    FModifyTime = ReadStreamDouble(s);
}

void TModifyRec::AssignFrom(TDataPacket* sou)
{
    // A null source or one of another class copies none of these fields.
    if (auto* src = dynamic_cast<TModifyRec*>(sou)) {
        FValue = src->FValue;
        FModify = src->FModify;
        FModifyTime = src->FModifyTime;
    }
    TDataPacket::AssignFrom(sou);
}

void TModifyRec::Clear()
{
    FValue.clear();
    FModify.clear();
}

void TModifyRec::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    if (!FValue.isEmpty())
        WriteXMLText(node, QStringLiteral("Value"), FValue);
    if (!FModify.isEmpty())
        WriteXMLText(node, QStringLiteral("Modify"), FModify);
    if (FModifyTime != 0)
        WriteXMLDateTime(node, QStringLiteral("ModifyTime"), FModifyTime);
}

void TModifyRec::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FValue = ReadXMLText(node, QStringLiteral("Value"));
    FModify = ReadXMLText(node, QStringLiteral("Modify"));
    // XMLEnCode leaves out a zero time, so an earlier value must not survive here.
    FModifyTime = 0;
    ReadXMLDateTime(node, QStringLiteral("ModifyTime"), FModifyTime);
}

KV_CLASS_IMPL(TModifyRecList, TNorDataList) {}

TModifyRecList::TModifyRecList() { SetNewRecordClass(TModifyRec::StaticClass()); }

TModifyRec* TModifyRecList::AddModify(const QString& value, const QString& modify)
{
    if (Count() > 0 && static_cast<TModifyRec*>(Items(Count() - 1))->FValue == value)
        return nullptr;
    auto* rec = new TModifyRec();
    rec->FModifyTime = Now();
    rec->FModify = modify;
    rec->FValue = value;
    Add(rec);
    return rec;
}
