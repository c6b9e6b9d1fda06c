// The print table of a user-defined report: a private copy of the report
// expanded over an XML data node into its expanded report, paginated and
// printed like every expanded report, in logical units of 1/256 inch.
#pragma once

#include "GenGridPrintTbl.h"
#include "UserDefReport.h"

class TUserDefPrintTable : public TGenGridPrintTbl {
    KV_CLASS(TUserDefPrintTable)
public:
    static constexpr int32_t TableTypeId = 21600;

    TUserDefPrintTable();
    ~TUserDefPrintTable() override;

    // Over a copy of tpl, on tpl's document. Raises what the expansion raises.
    static std::unique_ptr<TUserDefPrintTable> CreateTbl(TXMLNode root, TUserDefReportBase* tpl);
    // Over the report file (a missing file leaves the report empty).
    static std::unique_ptr<TUserDefPrintTable> CreateTbl(TDoc* doc, TXMLNode root, const QString& fileName);

    // Numbering, line height and expansion into the context (not paginated here).
    void FormData(TXMLNode root, TUserDefReportBase* rpt);
    int DefaultBaseFontSize() const override { return 32; }
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;

    TUserDefReportBase* TempTable() const { return FTempTable; }

    std::unique_ptr<TUserDefReportBase> FMyTempTable;
    TUserDefReportBase* FTempTable = nullptr;
    bool FAutoSplitLine = false;
};
