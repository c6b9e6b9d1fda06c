/*
 * Holds the definitions that tie a template identity, a child identity and a cost type to a report
 * directory, a group index and a list of report names treated as different. The list fills itself
 * when constructed, from an XML file if there is one, else with a single built-in record. Callers
 * then look a definition up by identity or by directory and pass it to CheckReportIsDiff with a
 * report name. Records and lists can also be written to a stream, where order counts, or to XML,
 * where values are found by name.
 */
#include "ReportSameSelDefs.h"

#include "StreamUtils.h"
#include "SysDir.h"
#include "SysFuns.h"
#include "XMLUtils.h"

#include <QFileInfo>

KV_CLASS_IMPL(TReportDiffRec, TDataPacket) {}
KV_CLASS_IMPL(TReportDiffList, TNorDataList) {}
KV_CLASS_IMPL(TReportSameSelDefRec, TDataPacket) {}
KV_CLASS_IMPL(TReportSameSelDefList, TNorDataList) {}

#define S QStringLiteral

// ---------------------------------------------------------------- TReportDiffRec

void TReportDiffRec::Clear()
{
    TDataPacket::Clear();
    FPrintName.clear();
}

void TReportDiffRec::AssignFrom(TDataPacket* sou)
{
    // The base part is copied for any source, the name only from a record of the same class.
    TDataPacket::AssignFrom(sou);
    if (auto* r = dynamic_cast<TReportDiffRec*>(sou))
        FPrintName = r->FPrintName;
}

void TReportDiffRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FPrintName);
}

void TReportDiffRec::LoadFromStream(TStream& stream)
{
    // The base part must be read first, as it was written first.
    TDataPacket::LoadFromStream(stream);
    FPrintName = ReadStreamString(stream);
}

void TReportDiffRec::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLText(node, S("PrintName"), FPrintName);
}

void TReportDiffRec::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FPrintName = ReadXMLText(node, S("PrintName"));
}

TReportDiffList::TReportDiffList() { SetNewRecordClass(TReportDiffRec::StaticClass()); }

// ---------------------------------------------------------------- TReportSameSelDefRec

TReportSameSelDefRec::TReportSameSelDefRec() : FReportDiffList(std::make_unique<TReportDiffList>()) {}
// The list is made in the constructor and never replaced, so the other methods use FReportDiffList
// without a null check.
TReportSameSelDefRec::~TReportSameSelDefRec() = default;

void TReportSameSelDefRec::Clear()
{
    TDataPacket::Clear();
    FTemIdentity.clear();
    FTemChildIdentity.clear();
    FCostType = 0;
    FReportDirectory.clear();
    FReportChildDirectory.clear();
    // Only the entries go; the list object itself has to stay for the next load or copy.
    FReportDiffList->Clear();
    FReportGroupIndex = 0;
}

void TReportSameSelDefRec::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    auto* r = dynamic_cast<TReportSameSelDefRec*>(sou);
    if (!r)
        return;
    FTemIdentity = r->FTemIdentity;
    FTemChildIdentity = r->FTemChildIdentity;
    FCostType = r->FCostType;
    FReportDirectory = r->FReportDirectory;
    FReportChildDirectory = r->FReportChildDirectory;
    // The entries are passed through the list's own AssignFrom, because each record is the sole
    // owner of its list object.
    FReportDiffList->AssignFrom(r->FReportDiffList.get());
    FReportGroupIndex = r->FReportGroupIndex;
}

void TReportSameSelDefRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FTemIdentity);
    WriteStreamString(stream, FTemChildIdentity);
    WriteStreamInteger(stream, FCostType);
    WriteStreamString(stream, FReportDirectory);
    WriteStreamString(stream, FReportChildDirectory);
    // The nested list stands between the directories and the group index. Reading has to take it
    // at the same place, or the index would be read from the middle of the list's data.
    FReportDiffList->SaveToStream(stream);
    WriteStreamInteger(stream, FReportGroupIndex);
}

void TReportSameSelDefRec::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    FTemIdentity = ReadStreamString(stream);
    FTemChildIdentity = ReadStreamString(stream);
    FCostType = ReadStreamInteger(stream);
    FReportDirectory = ReadStreamString(stream);
    FReportChildDirectory = ReadStreamString(stream);
    FReportDiffList->LoadFromStream(stream);
    FReportGroupIndex = ReadStreamInteger(stream);
}

void TReportSameSelDefRec::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLText(node, S("TemIdentity"), FTemIdentity);
    WriteXMLText(node, S("TemChildIdentity"), FTemChildIdentity);
    WriteXMLInteger(node, S("CostType"), FCostType);
    WriteXMLText(node, S("ReportDirectory"), FReportDirectory);
    WriteXMLText(node, S("ReportChildDirectory"), FReportChildDirectory);
    // The names get a child node of their own, which keeps them apart from the record's values.
    FReportDiffList->XMLEnCode(AddXMLChild(node, S("ReportDiffList")));
    WriteXMLInteger(node, S("ReportGroupIndex"), FReportGroupIndex);
}

void TReportSameSelDefRec::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FTemIdentity = ReadXMLText(node, S("TemIdentity"));
    FTemChildIdentity = ReadXMLText(node, S("TemChildIdentity"));
    FCostType = ReadXMLInteger(node, S("CostType"));
    FReportDirectory = ReadXMLText(node, S("ReportDirectory"));
    FReportChildDirectory = ReadXMLText(node, S("ReportChildDirectory"));
    // Cleared before the search, since the node may be absent and names from an earlier load would
    // then remain.
    FReportDiffList->Clear();
    if (TXMLNode list = FindXMLChild(node, S("ReportDiffList")))
        FReportDiffList->XMLDecode(list);
    FReportGroupIndex = ReadXMLInteger(node, S("ReportGroupIndex"));
}

// ---------------------------------------------------------------- TReportSameSelDefList

TReportSameSelDefList::TReportSameSelDefList()
{
    // The record class is set before LoadFrom, so that it is already known when records are read
    // from the file.
    SetNewRecordClass(TReportSameSelDefRec::StaticClass());
    LoadFrom(SysDir().System() + S("ReportSameSelDefs.cfg"));
}

TReportSameSelDefList::TReportSameSelDefList(const QString& fileName)
{
    // The same order as in the default constructor; only the source file differs.
    SetNewRecordClass(TReportSameSelDefRec::StaticClass());
    LoadFrom(fileName);
}

void TReportSameSelDefList::LoadFrom(const QString& fileName)
{
    // The path is noted even when there is no file at it and the built-in record is used.
    FDefaultFile = fileName;
    // A missing file or a folder of that name leads to AddRecs. An existing file is taken as it
    // is, and the built-in record is not added to it.
    if (QFileInfo(fileName).isFile())
        LoadFromXMLFile(fileName);
    else
        AddRecs();
}

void TReportSameSelDefList::Clear()
{
    TNorDataList::Clear();
    // Clearing the list also forgets the path, so code that needs FDefaultFile afterwards must set
    // it again.
    FDefaultFile.clear();
}

void TReportSameSelDefList::SaveToStream(TStream& stream)
{
    TNorDataList::SaveToStream(stream);
    // The path follows the records and is read back after them.
    WriteStreamString(stream, FDefaultFile);
}

void TReportSameSelDefList::LoadFromStream(TStream& stream)
{
    TNorDataList::LoadFromStream(stream);
    FDefaultFile = ReadStreamString(stream);
}

void TReportSameSelDefList::XMLEnCode(TXMLNode node)
{
    TNorDataList::XMLEnCode(node);
    WriteXMLText(node, S("DefaultFile"), FDefaultFile);
}

void TReportSameSelDefList::XMLDecode(TXMLNode node)
{
    TNorDataList::XMLDecode(node);
    // This replaces the path that the list held before with the one stored in the node.
    FDefaultFile = ReadXMLText(node, S("DefaultFile"));
}

void TReportSameSelDefList::AddRecs()
{
    // The unique_ptr holds the record while it is being filled; release() at the end hands it over
    // to the list.
    auto rec = std::make_unique<TReportSameSelDefRec>();
    rec->FTemIdentity = S("XNDM_SYDE");
    rec->FTemChildIdentity = S("XNDM_SYDE_AZ");
    rec->FCostType = 0;
    rec->FReportDirectory = S("石油计价");
    auto* diff = new TReportDiffRec;
    // CheckReportIsDiff compares the whole name, so the full-width brackets are part of the match.
    diff->FPrintName = S("建筑工程概（预结）算表");
    rec->FReportDiffList->Add(diff);
    rec->FReportGroupIndex = 0;
    Add(rec.release());
}

TReportSameSelDefRec* TReportSameSelDefList::FindSameSelDefRec(const QString& ATemIdentity,
                                                               const QString& ATemChildIdentity,
                                                               int ACostType) const
{
    // All three values must be equal, with case counted, and the first match wins. The built-in
    // record is found with "XNDM_SYDE", "XNDM_SYDE_AZ" and 0, but not with cost type 1. The result
    // still belongs to the list.
    for (int i = 0; i < Count(); ++i) {
        TReportSameSelDefRec* r = Item(i);
        if (r && r->FTemIdentity == ATemIdentity && r->FTemChildIdentity == ATemChildIdentity &&
            r->FCostType == ACostType)
            return r;
    }
    return nullptr;
}

TReportSameSelDefRec* TReportSameSelDefList::FindSameSelDefRecBy(const QString& AReportDirectory,
                                                                 const QString& AReportChildDirectory) const
{
    // Here too the first match wins, so of two records that share both directories the later one
    // is not returned.
    for (int i = 0; i < Count(); ++i) {
        TReportSameSelDefRec* r = Item(i);
        if (r && r->FReportDirectory == AReportDirectory && r->FReportChildDirectory == AReportChildDirectory)
            return r;
    }
    return nullptr;
}

void TReportSameSelDefList::SetSameSelGroupIndex(const QString& AReportDirectory, int GroupIndex)
{
    // Unlike the searches above, this does not stop at the first match: every record of the
    // directory gets the index, whatever its child directory. The change is made in memory only;
    // nothing is saved here.
    for (int i = 0; i < Count(); ++i)
        if (TReportSameSelDefRec* r = Item(i); r && r->FReportDirectory == AReportDirectory)
            r->FReportGroupIndex = GroupIndex;
}

bool TReportSameSelDefList::CheckReportIsDiff(const TReportSameSelDefRec* rec, const QString& ReportName)
{
    // A null record answers false, so the result of a search that found nothing can be passed in
    // directly.
    if (!rec)
        return false;
    // One equal name is enough; a longer name that merely contains a listed one does not count.
    for (int i = 0; i < rec->FReportDiffList->Count(); ++i)
        if (const TReportDiffRec* d = rec->FReportDiffList->Item(i); d && d->FPrintName == ReportName)
            return true;
    return false;
}
