// The print tree of chosen projects: rebuilt from the project rows (summary
// reports of whole projects, sub-summary reports of intermediate nodes, the
// per-project reports of each unit project, or the fixed choice of a
// same-selection definition), with a previous selection and order carried
// over, quick and user selections applied, and one unit project's choice
// copied to others.
#pragma once

#include "PrintManTree.h"
#include "ReportSameSelDefs.h"

class TAllDoc;
class TListBox;
class TNorDataList;

class TProjectPrintTree : public TPrintTreeTbl {
    KV_CLASS(TProjectPrintTree)
public:
    TProjectPrintTree();
    // defs: the same-selection definitions (their file's); null reads the system folder's.
    explicit TProjectPrintTree(std::unique_ptr<TReportSameSelDefList> defs);
    ~TProjectPrintTree() override;

    // PrintRecs: the print records; DocRecs: the project rows
    // (TPrintRptsTblRec); PreDefRecs: an earlier tree's rows, to restore
    // checks and order (pruned of rows without counterpart).
    void FormAllPrints(TObjList* PrintRecs, TObjList* DocRecs, TObjList* PreDefRecs) override;
    void AddTotalRpts(TDoc* RefDoc, TObjList* PrintRecs, bool AddHzNode);
    void AddSelPrintTblToGCEx(TDoc* RefDoc, int StartLevel, TObjList& SouList);
    void AddSelPrintTblToGC(TDoc* RefDoc, TObjList* PrintRecs, int StartLevel, int PrType);
    std::unique_ptr<TObjList> GetPrintSelectList(TObjList* PrintRecs, int PrType);
    std::unique_ptr<TObjList> GetPrintSelectListBySelDef(TObjList* PrintRecs, TReportSameSelDefRec* ASameDefRec);
    void ApplyFastSelectDef(TNorDataList& List);
    void ApplyUserDef(TObjList* DefRecs);
    void InitPrintDefsBy(TObjList* DefRecs);
    bool GetHaveChanged(TObjList* PreDefRecs);
    void SynDwgcSelPrints(const QString& RefDocGUID, TObjList* DestDocs);
    void InitZtViewRecs(TObjList* DefRecs);
    void InitZtViewDocOfRecs(TAllDoc* FRefAllDoc);
    void SetReportSameSelGroupIndex(TListBox* ListBox);

    TReportSameSelDefList* ReportSameSelDefs() const { return FReportSameSelDefs.get(); }
    static int GetDocCostType(TDoc* Doc);

private:
    void PrunePreDefRecs(TObjList* PreDefRecs);
    // The row a saved record stands for: by file name, else by name and definition.
    TPrintTreeTblRec* MatchingRow(TPrintTreeTblRec* rec);
    void AppendRow(TPrintTreeTblRec* rec);
    void Redraw();

    std::unique_ptr<TReportSameSelDefList> FReportSameSelDefs;
};
