// TStrTable: a grid table page whose rows come from an ordered, owned list of
// record rows. Each record takes ShowRows grid rows below the title rows; the
// page maps rows to records and back, keeps a current record, lets the user
// and macros select, insert, delete, hide, show, copy and move records,
// numbers them and stores them with the page.
#pragma once

#include "Gridtbl.h"
#include "StrRec.h"

#include <QList>
#include <cstdint>
#include <unordered_map>
#include <vector>

class TStrTable : public TGridTable {
    KV_CLASS(TStrTable)
public:
    TStrTable();
    ~TStrTable() override;

    // ---- operations descendants override
    virtual TStrRec* NewRecord();
    // Receives each pasted record; the record stays the clipboard's, a table that keeps it copies it.
    virtual void AppendNewRec(TStrRec* rec) { (void)rec; }
    virtual bool DblClick(TStrRec* rec, int col) { (void)rec; (void)col; return false; }
    virtual bool AppendNewLine();
    virtual int GetRecRow(TStrRec* rec);
    virtual void ReFormSID();
    virtual void ReSetLineNum();
    virtual TStrRec* GetRowRec(int row);
    virtual void PasteRecs(TStrRec* rec, const QList<TDataPacket*>& list);
    virtual bool DeleteSelected();
    // The caller's list when one is set, else the table's own.
    virtual TDataList& Getrecs() { return FRecs ? *FRecs : FInnerRecs; }
    virtual void GotoRecCell(TStrRec* rec, int rowOffset, int col);
    virtual QString GetRecTypeName(TStrRec* rec);
    virtual bool GetSynRowRec(int row, TStrRec*& rec);
    virtual int GetSynRecRow(TStrRec* rec);
    virtual void DoSynRowRec(TDocMessage& msg);
    virtual void DoSynRecRow(TDocMessage& msg);
    virtual void BeforeDeleteRec(TStrRec* rec) { (void)rec; }
    virtual bool DeleteRec(TStrRec* rec);

    TDataList& recs() { return Getrecs(); }
    int RecCount() { return recs().Count(); }
    TStrRec* FindRecBySID(int32_t RID);
    bool MoveRec(int CurIndex, int NewIndex);
    TStrRec* GetRecByIndex(int index);
    void HideRec(TStrRec* rec);
    void ShowRec(TStrRec* rec);
    // Forgets the row caches: call after changing records' visibility or the list from outside.
    void ResetRowCache();
    // The marked records in order, or the current record alone when none is marked.
    const QList<TStrRec*>& GetOptionList();
    const QList<TStrRec*>& OptionList() { return GetOptionList(); }
    TStrRec* CurRecord() const { return CurRec; }
    bool InMacro() const { return FInMacro; }
    // The text CopyToClipboard puts on the clipboard.
    QString ClipboardText();

    // ---- overrides
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    int CopyMemoBuffer(IMemoManagerBuffer* dest, IMemoManagerBuffer* source, bool newIds) override;
    void ClearAll() override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    int32_t DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg) override;
    void FormView() override;
    void CopyClick() override;
    void PasteClick() override;
    void CutClick() override;
    void DelSelectClick() override;
    int UnSelectRows() override;
    bool Insert() override;
    bool Delete() override;
    bool HaveSelected() override;
    void CopyToClipboard() override;
    void SetData(TDataPacket* Record) override;
    bool SetCurPos(int row, int col) override;
    bool EnableEdit(int row, int col) override;
    bool UpdataCell(int row, int col, const QString& v) override;
    QString GetOrgData(int row, int col) override;
    QString GetDisplayData(int row, int col) override;
    bool GetDisplayColorEx(int row, int col, TColor& cf, TColor& cb) override;
    bool DoubleClick(int row, int col) override;
    TDataPacket* GetDataPacket(int row, int col) override;
    TDataPacket* GetCellPacket(int row, int col, int& index) override;
    void OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State) override;
    int GetRowCount() override;
    void AddDragRows(std::vector<int>& List) override;
    bool CanSelect(int row, int col) override;
    void SetSelected(int row, int col) override;
    bool GetSelected(int row, int col) override;

protected:
    TStrRec* RecAt(int index) { return dynamic_cast<TStrRec*>(Getrecs().Items(index)); }
    int IndexOfRec(TStrRec* rec);
    // The position after a change of the list: current row 0, caches cleared, the grid's position applied again.
    void AfterListChange();
    // Removes rec through the list, which frees it.
    void ExtractAndFree(TStrRec* rec);
    void RunBeforeDelete(TStrRec* rec)
    {
        if (!FNewer)
            BeforeDeleteRec(rec);
    }
    void ChangeVisibility(TStrRec* rec, bool show);
    // The newer form: the list's own packet form, its records made by the list.
    void LoadNewerList(TStream& stream);
    // Prefix sums of ShowRows, rebuilt on the next lookup after any change.
    void EnsureRows();
    // Visibility changed, the list did not: only the rows are counted again.
    void InvalidateRows();

    QList<TStrRec*> FOptionList;
    TStrRec* LastCheckRec = nullptr;
    bool FInMacro = false;
    bool FEnabledCurCache = false;
    int32_t CalcCurRow = -1;
    TStrRec* CalcCurRec = nullptr;
    bool FInSynRecRow = false;
    int32_t LastCheckRow = -1;
    TDataList* FRecs = nullptr;  // a caller's list, not owned
    TNorDataList FInnerRecs;
    TStrRec* CurRec = nullptr;
    // The newer tables keep their records in a list a caller may supply and
    // differ in the few places this flag decides.
    bool FNewer = false;
    bool FDisAutoLineNum = false;

    // Shows a caller's list (null: the own list again); the records stay that list's.
    void SetRecsList(TDataList* list);
    // Whether source is a table of the same generation, so its records may be taken.
    bool SameGeneration(TDataPageBase* source) const;

private:
    // A caller's list, or a record's rows, change without telling the table:
    // before the caches are used, the process's change counts are compared with
    // those last seen; only when one moved are a caller's list's items compared
    // with those the caches were built from, and the rows counted again.
    void CheckForeignList();
    // The record shown in a grid row, found in the list (not the current record).
    TStrRec* ListRowRec(int row);
    std::vector<TDataPacket*> FListSeen;
    uint64_t FListChangesSeen = UINT64_MAX;
    uint64_t FRowsChangesSeen = UINT64_MAX;
    bool FRowsValid = false;
    bool FIndexValid = false;
    std::vector<int> FFirstRows;  // FFirstRows[i]: rows of the records before i; one entry more than records
    std::unordered_map<TStrRec*, int> FIndexOf;
};
