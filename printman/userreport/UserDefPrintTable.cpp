/*
 * Turns a report design and an XML data node into a print table. Either CreateTbl fills a private
 * report, FMyTempTable, from a given report or from a file, and FormData expands it into FContext;
 * FTempTable is set only once that has succeeded. Saving writes the base table and then the
 * report. Loading reads them in the same order and calls AnsysTotal in place of FormData.
 */
#include "UserDefPrintTable.h"

#include "IniFiles.h"
#include "SysFuns.h"

#include <cmath>

KV_CLASS_IMPL(TUserDefPrintTable, TGenGridPrintTbl) {}

TUserDefPrintTable::TUserDefPrintTable()
{
    SetTableType(TableTypeId);
    SetTableTypeSub(TableTypeId);
    FContext->SetBaseFontSize(DefaultBaseFontSize());
}

TUserDefPrintTable::~TUserDefPrintTable() = default;

std::unique_ptr<TUserDefPrintTable> TUserDefPrintTable::CreateTbl(TXMLNode root, TUserDefReportBase* tpl)
{
    auto t = std::make_unique<TUserDefPrintTable>();
    TDoc* doc = tpl ? tpl->ParentDoc() : nullptr;
    t->SetParentDoc(doc);
    t->FMyTempTable = std::make_unique<TUserDefReportBase>();
    t->FMyTempTable->SetParentDoc(doc);
    if (tpl)
        t->FMyTempTable->AssignFrom(tpl);
    t->FAutoSplitLine = false;
    t->FormData(root, t->FMyTempTable.get());
    t->FTempTable = t->FMyTempTable.get();
    return t;
}

std::unique_ptr<TUserDefPrintTable> TUserDefPrintTable::CreateTbl(TDoc* doc, TXMLNode root, const QString& fileName)
{
    auto t = std::make_unique<TUserDefPrintTable>();
    t->SetParentDoc(doc);
    t->FMyTempTable = std::make_unique<TUserDefReportBase>();
    t->FMyTempTable->SetParentDoc(doc);
    t->FMyTempTable->LoadFromAloneFile(fileName);
    t->FAutoSplitLine = false;
    t->FormData(root, t->FMyTempTable.get());
    t->FTempTable = t->FMyTempTable.get();
    return t;
}

void TUserDefPrintTable::FormData(TXMLNode root, TUserDefReportBase* rpt)
{
    const int B = DefaultBaseFontSize();
    // A number already set is kept; zero takes one derived from the report. It picks the section
    // of the settings file, so it must be known before LineHeight is read.
    if (PageTypeNum == 0)
        PageTypeNum = rpt->GetPageNum();
    double factor = 1.75;
    {
        TIniFile ini(PageSettingsFileName());
        if (!TryStrToFloat(ini.ReadString(PageSectionName(PageTypeNum), QStringLiteral("LineHeight"),
                                          QStringLiteral("1.75")),
                           factor))
            factor = 1.75;
    }
    rpt->BaseFontSize = B;
    FContext->FPages->PageInfo()->AssignFrom(rpt->FPaper.get());
    // Writing the base font size recomputes the line height from the paper:
    // the print type's own line height is set after it, so that it holds.
    FContext->SetBaseFontSize(B);
    FContext->FDefaultLineHi = int(std::nearbyint(B * factor));
    rpt->CreatePages(root, FContext.get(), FAutoSplitLine);
    SetWaterMark(rpt->FWaterMarkX, rpt->FWaterMarkY, rpt->FWaterMarkFile);
}

void TUserDefPrintTable::SaveToStream(TStream& stream)
{
    TGenGridPrintTbl::SaveToStream(stream);
    // LoadFromStream reads a report unconditionally, so a table without one writes an empty report
    // to keep the stream complete.
    if (!FTempTable) {
        FMyTempTable = std::make_unique<TUserDefReportBase>();
        FTempTable = FMyTempTable.get();
    }
    FTempTable->SaveToStream(stream);
}

void TUserDefPrintTable::LoadFromStream(TStream& stream)
{
    TGenGridPrintTbl::LoadFromStream(stream);
    if (!FMyTempTable)
        FMyTempTable = std::make_unique<TUserDefReportBase>();
    FMyTempTable->LoadFromStream(stream);
    FTempTable = FMyTempTable.get();
    FTempTable->AnsysTotal(FContext.get());
    SetWaterMark(FTempTable->FWaterMarkX, FTempTable->FWaterMarkY, FTempTable->FWaterMarkFile);
}
