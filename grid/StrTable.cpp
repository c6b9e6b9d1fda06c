/*
 * Shows a list of records as grid rows and translates between the two. EnsureRows builds running
 * row totals and a record index, ListRowRec and GetRecRow read them, and code that changes the
 * list must drop them with ResetRowCache. The list is the table's own or one set by its owner; for
 * the latter CheckForeignList detects changes through global counters. FNewer separates two
 * generations, which differ in record class, storage and macro functions. A linked table may
 * answer row questions first, through messages.
 */
#include "StrTable.h"

#include "Cliper.h"
#include "DataListChanges.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <memory>

KV_CLASS_IMPL(TStrTable, TGridTable) {}

namespace {
// Sent by GetSynRowRec, as the next one is by GetSynRecRow, and answered in DispatchMsg; linked
// tables have to agree on the numbers.
constexpr int32_t kMsgRowRec = 1057;
constexpr int32_t kMsgRecRow = 1058;
constexpr int32_t kMsgReFormSID = 1062;
// The smallest stored record: packet header without GUID and the row's fixed fields.
constexpr int64_t kMinRecordBytes = 14 + 18;

// Sets a flag for the length of a scope, also when it is left by an exception.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : FFlag(flag), FOld(flag) { FFlag = true; }
    // Puts back the earlier value, not false, so an inner scope does not switch the flag off for
    // the outer one.
    ~TFlagScope() { FFlag = FOld; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
    bool FOld;
};
} // namespace

TStrTable::TStrTable() = default;
TStrTable::~TStrTable() = default;

// Hands the caller a new record to own. It never returns null: a newer table whose list has no
// usable record class gets an exception.
TStrRec* TStrTable::NewRecord()
{
    if (!FNewer)
        return new TStrRec();
    // The newer tables make records of their list's class; the owner must have set one.
    TDataList& list = Getrecs();
    const TClassInfo* cls = list.NewRecordClass();
    if (!cls)
        throw EInvalidOperation(QStringLiteral("%1: the record list has no record class to create records with")
                                    .arg(ClassName()));
    if (!cls->InheritsFrom(TStrRec::StaticClass()))
        throw EInvalidOperation(QStringLiteral("%1: the record class %2 is not a record row")
                                    .arg(ClassName(), cls->ClassName));
    TObject* o = cls->Create();
    if (auto* r = dynamic_cast<TStrRec*>(o))
        return r;
    delete o;
    throw EInvalidOperation(QStringLiteral("%1: the record class %2 cannot be created").arg(ClassName(), cls->ClassName));
}

void TStrTable::SetRecsList(TDataList* list)
{
    // A null FRecs stands for the inner list, so passing that list itself is the same as passing
    // null.
    FRecs = list == &FInnerRecs ? nullptr : list;
    FListSeen.clear();
    // Values the counters do not start from, so the next CheckForeignList cannot take its early
    // exit and compares the new list in full.
    FListChangesSeen = FRowsChangesSeen = UINT64_MAX;
    CurRec = CalcCurRec = LastCheckRec = nullptr;
    FOptionList.clear();
    ResetRowCache();
    ReSetLineNum();
}

bool TStrTable::SameGeneration(TDataPageBase* source) const
{
    // Records are copied only between two different tables of the same generation; AssignFrom
    // relies on this before its static_cast.
    auto* sou = dynamic_cast<TStrTable*>(source);
    return sou && sou != this && sou->FNewer == FNewer;
}

void TStrTable::CheckForeignList()
{
    const uint64_t lists = DataListChangeCount();
    const uint64_t rows = TStrRec::RowsChangeCount();
    // The counters cover all lists and records in the process. Equal values prove that nothing
    // changed; different ones only call for a closer look.
    if (lists == FListChangesSeen && rows == FRowsChangesSeen)
        return;
    // Changed rows move the row totals but not the list positions, so the record index stays
    // valid.
    if (rows != FRowsChangesSeen)
        InvalidateRows();
    // Stored before the work below, because ListRowRec at the end comes back here through
    // EnsureRows and must then leave at once.
    FListChangesSeen = lists;
    FRowsChangesSeen = rows;
    // The table's own list needs no comparison: the methods here reset the caches themselves when
    // they change it.
    if (!FRecs)
        return;
    const TDataList& list = *FRecs;
    const int n = list.Count();
    bool same = n == int(FListSeen.size());
    for (int i = 0; same && i < n; ++i)
        same = list.Items(i) == FListSeen[size_t(i)];
    if (same)
        return;
    FListSeen.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        FListSeen[size_t(i)] = list.Items(i);
    // The list differs, so both the row totals and the index are void.
    ResetRowCache();
    // Records the owner took away may be freed: forget every pointer to one.
    auto gone = [&](TStrRec* r) { return r && list.IndexOf(r) < 0; };
    CalcCurRec = nullptr;
    if (gone(LastCheckRec))
        LastCheckRec = nullptr;
    FOptionList.removeIf(gone);
    // The current row stays where it was: its record is the one now shown there.
    CurRec = FCurRow >= TitleRows() ? ListRowRec(FCurRow) : nullptr;
}

// Finds the record by binary search in the running totals. With one title row and records showing
// 1, 3, 0 and 2 rows the totals are 0, 1, 4, 4, 6. Row 4 gives k = 4, first reached at position 2,
// so i = 1 and b = 1, and record 1 is asked for its row 2, counted from 0. The hidden record
// repeats a total and is never hit first. Callers pass no row below TitleRows.
TStrRec* TStrTable::ListRowRec(int row)
{
    EnsureRows();
    // The first record whose rows reach the asked row.
    const int k = row - TitleRows() + 1;
    auto it = std::lower_bound(FFirstRows.begin() + 1, FFirstRows.end(), k);
    if (it == FFirstRows.end())
        return nullptr;
    const int i = int(it - FFirstRows.begin()) - 1;
    const int b = TitleRows() - 1 + FFirstRows[size_t(i)];
    return RecAt(i)->InRowRec(row - b - 1);
}

// Position in the list, or -1 for null and for a record that is not in it.
int TStrTable::IndexOfRec(TStrRec* rec)
{
    if (!rec)
        return -1;
    CheckForeignList();
    // The index can be valid while the row totals are not, and then no record has to be asked for
    // its rows.
    if (!FIndexValid)
        EnsureRows();
    auto it = FIndexOf.find(rec);
    return it == FIndexOf.end() ? -1 : it->second;
}

void TStrTable::EnsureRows()
{
    CheckForeignList();
    if (FRowsValid)
        return;
    TDataList& list = Getrecs();
    const int n = list.Count();
    // One entry more than there are records: entry i is the number of rows shown before record i,
    // and the last is the total.
    FFirstRows.assign(size_t(n) + 1, 0);
    if (!FIndexValid) {
        FIndexOf.clear();
        FIndexOf.reserve(size_t(n));
    }
    for (int i = 0; i < n; ++i) {
        auto* r = dynamic_cast<TStrRec*>(list.Items(i));
        // An item that is not a TStrRec takes no rows but keeps its place, so positions here match
        // those in the list.
        FFirstRows[size_t(i) + 1] = FFirstRows[size_t(i)] + (r ? r->ShowRows() : 0);
        if (r && !FIndexValid)
            FIndexOf.emplace(r, i);  // the first position wins, as a walk would find it
    }
    FRowsValid = true;
    FIndexValid = true;
}

// For a changed list. Clearing both flags keeps the rule that an invalid index goes with invalid
// rows, without which EnsureRows would return before rebuilding the index.
void TStrTable::ResetRowCache()
{
    InvalidateRows();
    FIndexValid = false;
}

// For changed visibility or expansion with the list order intact. The -1 values also retire the
// one-row caches of GetRowRec and EnableEdit.
void TStrTable::InvalidateRows()
{
    LastCheckRow = -1;
    CalcCurRow = -1;
    FRowsValid = false;
}

// Asks in a fixed order: the cache of the last row, the linked table, the current record, then the
// list. Title rows normally end up as null.
TStrRec* TStrTable::GetRowRec(int row)
{
    CheckForeignList();
    // The cache is trusted only while a cell is drawn, when the columns of one row ask for the
    // same record in turn.
    if (FEnabledCurCache && row == CalcCurRow)
        return CalcCurRec;
    TStrRec* rec = nullptr;
    if (!GetSynRowRec(row, rec)) {
        // The current row is answered from CurRec without a search, so code that moves FCurRow
        // must keep CurRec in step.
        if (row == FCurRow) {
            rec = CurRec;
        } else if (row >= TitleRows()) {
            rec = ListRowRec(row);
        }
    }
    CalcCurRow = row;
    CalcCurRec = rec;
    return rec;
}

int TStrTable::GetRowCount()
{
    CheckForeignList();
    if (Getrecs().Count() == 0)
        return 0;
    EnsureRows();
    // This is the number of the last record row, not a count from 0: two title rows and 6 shown
    // rows give 7, with records on rows 2 to 7.
    return TitleRows() - 1 + FFirstRows.back();
}

// First grid row of the record, or 0 when it is not in the list or shows no row. A positive answer
// from the linked table takes precedence.
int TStrTable::GetRecRow(TStrRec* rec)
{
    const int syn = GetSynRecRow(rec);
    if (syn > 0)
        return syn;
    const int i = IndexOfRec(rec);
    if (i < 0)
        return 0;
    // Finding the index may have left the row totals invalid, so they are brought up to date
    // separately.
    EnsureRows();
    // Equal neighbours in the totals mean that the record shows no row.
    if (FFirstRows[size_t(i) + 1] == FFirstRows[size_t(i)])
        return 0;
    return TitleRows() + FFirstRows[size_t(i)];
}

// Returns true when the linked table has answered, even with a null record for a blank row; false
// tells GetRowRec to find the record itself.
bool TStrTable::GetSynRowRec(int row, TStrRec*& rec)
{
    // While this table is answering its partner it must not ask back, or two linked tables would
    // call each other without end.
    if (!FSynTable || FInSynRecRow)
        return false;
    TDocMessage m;
    m.msg = kMsgRowRec;
    m.p1 = row;
    // Stays negative when nobody answers, which the test below takes as no answer.
    m.p2 = -1;
    if (!SendToSyn(m) || m.p2 < 0)
        return false;
    if (!m.obj) {
        // With p3 set, the object is itself the record to show and p2 is the row just before its
        // first one; with p3 at 0, it is only matched by ID to a record of this table.
        rec = nullptr;
    } else if (m.p3 != 0) {
        auto* r = dynamic_cast<TStrRec*>(m.obj);
        rec = r ? r->InRowRec(row - int(m.p2) - 1) : nullptr;
    } else {
        auto* p = dynamic_cast<TDataPacket*>(m.obj);
        rec = p ? FindRecBySID(p->ID()) : nullptr;
    }
    return true;
}

int TStrTable::GetSynRecRow(TStrRec* rec)
{
    if (!FSynTable || FInSynRecRow)
        return -1;
    TDocMessage m;
    m.msg = kMsgRecRow;
    // The value returned when the message stays unanswered; GetRecRow then looks in its own list.
    m.p1 = -1;
    m.obj = rec;
    SendToSyn(m);
    return int(m.p1);
}

void TStrTable::DoSynRowRec(TDocMessage& msg)
{
    // Makes GetRowRec below answer from this table's own data.
    TFlagScope in(FInSynRecRow);
    TStrRec* rec = GetRowRec(int(msg.p1));
    msg.p2 = 1;
    // Tells the asking table to look for its own record with the same ID rather than use this one.
    msg.p3 = 0;
    msg.obj = rec;
}

void TStrTable::DoSynRecRow(TDocMessage& msg)
{
    TFlagScope in(FInSynRecRow);
    // The record belongs to the asking table, so its counterpart here is found by ID. Without one,
    // p1 is left as it came.
    auto* p = dynamic_cast<TDataPacket*>(msg.obj);
    if (TStrRec* own = p ? FindRecBySID(p->ID()) : nullptr)
        msg.p1 = GetRecRow(own);
}

int32_t TStrTable::DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg)
{
    switch (Msg.msg) {
    case kMsgRowRec:
        DoSynRowRec(Msg);
        return 0;
    case kMsgRecRow:
        DoSynRecRow(Msg);
        return 0;
    case kMsgReFormSID:
        ReFormSID();
        return 0;
    default:
        return TGridTable::DispatchMsg(Sender, Msg);
    }
}

// Linear walk in which the first match wins; linked tables depend on equal IDs for rows that
// belong together.
TStrRec* TStrTable::FindRecBySID(int32_t RID)
{
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->ID() == RID)
            return r;
    return nullptr;
}

TStrRec* TStrTable::GetRecByIndex(int index)
{
    return index >= 0 && index < Getrecs().Count() ? RecAt(index) : nullptr;
}

bool TStrTable::MoveRec(int CurIndex, int NewIndex)
{
    const int n = Getrecs().Count();
    if (CurIndex < 0 || CurIndex >= n || NewIndex < 0 || NewIndex >= n)
        return false;
    Getrecs().Move(CurIndex, NewIndex);
    ResetRowCache();
    return true;
}

void TStrTable::ChangeVisibility(TStrRec* rec, bool show)
{
    const int i = IndexOfRec(rec);
    if (i < 0)
        return;
    // The record and every following deeper one, counted once each.
    for (int j = i; j < Getrecs().Count() && (j == i || RecAt(j)->deep > rec->deep); ++j)
        show ? RecAt(j)->Show() : RecAt(j)->Hide();
    InvalidateRows();
}

void TStrTable::HideRec(TStrRec* rec) { ChangeVisibility(rec, false); }

void TStrTable::ShowRec(TStrRec* rec) { ChangeVisibility(rec, true); }

void TStrTable::ReSetLineNum()
{
    // Line numbers run from 1 in list order, hidden records included, unless the numbering is
    // switched off.
    if (FDisAutoLineNum)
        return;
    int n = 0;
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o))
            r->row = ++n;
}

// Gives out IDs from 1 in list order, so two tables with rows in the same order end up with IDs
// that FindRecBySID can match.
void TStrTable::ReFormSID()
{
    int n = 0;
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o))
            r->SetID(++n);
}

void TStrTable::AfterListChange()
{
    // The row and its record are forgotten together, since the old current record may just have
    // been removed.
    FCurRow = 0;
    CurRec = nullptr;
    ResetRowCache();
    ReSetCurPos();
}

// Removes one record from the list. rec is a copy of the pointer, so a caller may pass CurRec
// itself although it is cleared first. RunBeforeDelete has to come earlier, while the record is
// still there.
void TStrTable::ExtractAndFree(TStrRec* rec)
{
    if (rec == CurRec)
        CurRec = nullptr;
    const int i = IndexOfRec(rec);
    if (i < 0)
        return;
    Getrecs().Delete(i);
    ResetRowCache();
}

bool TStrTable::Insert()
{
    PostCell();
    // The new record goes before the current one, or becomes the first of an empty list; a filled
    // list without a current record stays as it is.
    if (CurRec && IndexOfRec(CurRec) >= 0) {
        Getrecs().Insert(IndexOfRec(CurRec), NewRecord());
    } else if (Getrecs().Count() == 0) {
        Getrecs().Add(NewRecord());
    }
    AfterListChange();
    return true;
}

bool TStrTable::AppendNewLine()
{
    PostCell();
    std::unique_ptr<TStrRec> r(NewRecord());  // first: a table that cannot make one records no undo step
    AddUndo(QStringLiteral("添加数据"));
    r->rtype = dtData;
    r->deep = 1;
    Getrecs().Add(r.release());
    AfterListChange();
    return true;
}

// Records no undo step; Delete and DelSelectClick do that before they call it.
bool TStrTable::DeleteSelected()
{
    bool any = false;
    // Runs backwards, so a removal shifts only positions that have already been visited.
    for (int i = Getrecs().Count() - 1; i >= 0; --i) {
        TStrRec* r = RecAt(i);
        if (r && r->Selected) {
            RunBeforeDelete(r);
            ExtractAndFree(r);
            any = true;
        }
    }
    if (any) {
        // Position and line numbers are renewed once, after the last removal.
        AfterListChange();
        ReSetLineNum();
        DataChanged(0, 0);
        if (FShowGrid && FShowGrid->isVisible())
            FShowGrid->setFocus();
    }
    return any;
}

bool TStrTable::Delete()
{
    PostCell();
    bool deleted = false;
    if (HaveSelected()) {
        AddUndo(QStringLiteral("删除数据"));
        deleted = DeleteSelected();
    }
    // The current record is deleted only when no selected one was, so a single call never removes
    // both.
    if (!deleted && CurRec && IndexOfRec(CurRec) >= 0) {
        AddUndo(QStringLiteral("删除数据"));
        RunBeforeDelete(CurRec);
        ExtractAndFree(CurRec);
        AfterListChange();
        deleted = true;
        if (FShowGrid && FShowGrid->isVisible())
            FShowGrid->setFocus();
    }
    return deleted;
}

void TStrTable::DelSelectClick()
{
    if (HaveSelected())
        AddUndo(QStringLiteral("删除数据"));
    if (DeleteSelected())
        FormView();
}

bool TStrTable::DeleteRec(TStrRec* rec)
{
    // Refuses null and foreign records before anything is changed. Unlike Delete, it adds no undo
    // step.
    if (IndexOfRec(rec) < 0)
        return false;
    RunBeforeDelete(rec);
    ExtractAndFree(rec);
    FCurRow = 0;
    ResetRowCache();
    ReSetLineNum();
    DataChanged(0, 0);
    return true;
}

void TStrTable::ClearAll()
{
    Getrecs().Clear();
    SetChanged(true);
    SetCalculated(false);
    // The resting row differs by generation, -1 for newer tables and 0 for the others, as after
    // loading.
    FCurRow = FNewer ? -1 : 0;
    CurRec = nullptr;
    CalcCurRec = LastCheckRec = nullptr;
    ResetRowCache();
}

// ---- selection

bool TStrTable::CanSelect(int row, int col)
{
    // Newer tables let rows be selected only from columns 0 and 1.
    if (col < 0 || (FNewer && col > 1))
        return false;
    return GetRowRec(row) != nullptr;
}

void TStrTable::SetSelected(int row, int col)
{
    (void)col;
    // Toggles the whole row, since the mark sits on the record; a second call takes it back.
    if (TStrRec* r = GetRowRec(row))
        r->Selected = !r->Selected;
}

bool TStrTable::GetSelected(int row, int col)
{
    (void)col;
    TStrRec* r = GetRowRec(row);
    return r && r->Selected;
}

int TStrTable::UnSelectRows()
{
    int n = 0;
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->Selected) {
            r->Selected = false;
            ++n;
        }
    return n;
}

bool TStrTable::HaveSelected()
{
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->Selected)
            return true;
    return false;
}

void TStrTable::AddDragRows(std::vector<int>& List)
{
    List.clear();
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->Selected)
            List.push_back(GetRecRow(r));
}

// The selected records or, without any, the current one. The result refers to a member that the
// next call refills, and CheckForeignList may take entries out of it.
const QList<TStrRec*>& TStrTable::GetOptionList()
{
    FOptionList.clear();
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->Selected)
            FOptionList.append(r);
    if (FOptionList.isEmpty() && CurRec)
        FOptionList.append(CurRec);
    return FOptionList;
}

// ---- position and cells

bool TStrTable::SetCurPos(int row, int col)
{
    bool changed = false;
    if (row != FCurRow) {
        const int old = FCurRow;
        CalcCurRow = -1;
        FCurRow = -1;  // the lookup must not answer from the old current record
        CurRec = GetRowRec(row);
        FCurRow = row;
        RefreshRow(row);
        RefreshRow(old);
        changed = true;
    }
    if (col != FCurCol) {
        FCurCol = col;
        changed = true;
    }
    // Primes the cache of EnableEdit, so a question about the new current row needs no search.
    LastCheckRow = FCurRow;
    LastCheckRec = CurRec;
    CalcCurRow = -1;
    return changed;
}

void TStrTable::SetData(TDataPacket* Record)
{
    TGridTable::SetData(Record);
    CalcCurRow = -1;
}

void TStrTable::FormView()
{
    // The current position is dropped even without a grid; only the drawing and the return to a
    // position need one.
    FCurRow = 0;
    CurRec = nullptr;
    if (FShowGrid) {
        DoFormView();
        ReSetCurPos();
    }
}

QString TStrTable::GetDisplayData(int row, int col)
{
    // Title rows have no record, so their texts come from the base class.
    if (row < TitleRows())
        return TGridTable::GetDisplayData(row, col);
    TStrRec* r = GetRowRec(row);
    return r ? r->GetDspValue(TransDisplayCol(col)) : QString();
}

QString TStrTable::GetOrgData(int row, int col)
{
    // Reads the cell through GetValue, while GetDisplayData uses GetDspValue; the two texts may
    // differ.
    TStrRec* r = GetRowRec(row);
    return r ? r->GetValue(TransDisplayCol(col)) : QString();
}

bool TStrTable::UpdataCell(int row, int col, const QString& v)
{
    SetChanged(true);
    TStrRec* r = GetRowRec(row);
    if (!r)
        return false;
    const int field = TransDisplayCol(col);
    r->SetValue(field, v);
    // A new value may change what the record shows, so nothing cached is kept.
    ResetRowCache();
    DataChanged(row, field);
    // FormView clears CurRec, which macro functions without a row argument work on, so it is put
    // off while a macro call runs.
    if (!FInMacro)
        FormView();
    return true;
}

bool TStrTable::EnableEdit(int row, int col)
{
    TStrRec* r;
    // Repeated questions about one row reuse the record; InvalidateRows retires this by setting
    // the row to -1.
    if (row == LastCheckRow) {
        r = LastCheckRec;
    } else {
        r = GetRowRec(row);
        LastCheckRow = row;
        LastCheckRec = r;
    }
    return r && r->EnableEdit(TransDisplayCol(col));
}

bool TStrTable::GetDisplayColorEx(int row, int col, TColor& cf, TColor& cb)
{
    (void)cf;
    TStrRec* r = GetRowRec(row);
    // Colour 0 means none, so pure black cannot serve as a row background.
    if (!r || r->BackColor() == 0)
        return false;
    // The grey columns at the left keep their own colour.
    if (FShowGrid && col < FShowGrid->ShowGrayCols())
        return false;
    cb = r->BackColor();
    return true;
}

bool TStrTable::DoubleClick(int row, int col)
{
    // Moves first, so that CurRec is the record that was clicked.
    SetCurPos(row, col);
    return DblClick(CurRec, col);
}

TDataPacket* TStrTable::GetDataPacket(int row, int col)
{
    (void)col;
    return GetRowRec(row);
}

TDataPacket* TStrTable::GetCellPacket(int row, int col, int& index)
{
    index = col;
    return GetRowRec(row);
}

void TStrTable::OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State)
{
    // Lets GetRowRec reuse the last record while the base class asks for the cell's text, colour
    // and so on.
    TFlagScope cache(FEnabledCurCache);
    TGridTable::OnDrawCell(Sender, Col, Row, Rect, State);
}

void TStrTable::GotoRecCell(TStrRec* rec, int rowOffset, int col)
{
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    const int r = GetRecRow(rec);
    // A hidden or unknown record has row 0, and the grid stays where it is.
    if (r < 1)
        return;
    const int target = r + rowOffset;
    // Older tables grow the grid to make room, with five rows to spare.
    if (!FNewer && g->RowCount() < target)
        g->SetRowCount(target + 5);
    // When the grid already stands on the target, a step to the next row and back makes the last
    // SetRow a real move.
    if (g->Row() == target && target + 1 < g->RowCount())
        g->SetRow(target + 1);
    g->SetRow(target);
    g->SetCol(GetDisplayNum(col));
    SetLastPos(-1, -1);
}

QString TStrTable::GetRecTypeName(TStrRec* rec)
{
    // A null record and an unknown type share one code; the RECTYPE macro function turns null into
    // an empty text before it gets here.
    if (!rec)
        return QStringLiteral("NONE");
    switch (rec->rtype) {
    case dtEmpty: return QStringLiteral("EMPT");
    case dtSpace: return QStringLiteral("SPAC");
    case dtData: return QStringLiteral("DATA");
    case dtSubData: return QStringLiteral("SDAT");
    case dtSubTotal: return QStringLiteral("STOT");
    case dtTotal: return QStringLiteral("TOTA");
    case dtEnd: return QStringLiteral("DEND");
    default: return QStringLiteral("NONE");
    }
}

// ---- clipboard

void TStrTable::CopyClick()
{
    TClipperBoard& cb = CliperBoard();
    // Cleared first, so copying without a selection leaves the object clipboard empty.
    cb.Clear();
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TStrRec*>(o); r && r->Selected)
            cb.Add(r);
    cb.CopyToSysCliperBoard(0u, GetMemoManagerBuffer());
}

void TStrTable::PasteClick()
{
    // Made only to learn which record class this table uses; the clipboard is then asked for
    // objects of that class.
    std::unique_ptr<TStrRec> sample(NewRecord());
    const TClassInfo* cls = sample->ClassType();
    sample.reset();
    const QList<TDataPacket*>& list = CliperBoard().GetObjs(cls, 0u);
    // Leaves before the undo step, so pasting nothing adds none.
    if (list.isEmpty())
        return;
    AddUndo(QStringLiteral("粘贴"));
    // The old selection goes before PasteRecs marks the pasted records.
    UnSelectAll();
    PasteRecs(CurRec, list);
    ReSetLineNum();
    AfterListChange();
    DataChanged(0, 0);
    FormView();
}

void TStrTable::PasteRecs(TStrRec* rec, const QList<TDataPacket*>& list)
{
    (void)rec;
    // The given record is not used as a place: each pasted one goes through AppendNewRec.
    for (TDataPacket* p : list)
        if (auto* r = dynamic_cast<TStrRec*>(p)) {
            r->Selected = true;
            AppendNewRec(r);
        }
    ResetRowCache();
}

void TStrTable::CutClick()
{
    // Has to come first, while the selected records still exist.
    CopyClick();
    DelSelectClick();
    FormView();
}

QString TStrTable::ClipboardText()
{
    // Without selected records the base selection supplies the text; otherwise the display texts
    // of whole rows are joined, tabs between cells and a carriage return between rows.
    if (!HaveSelected())
        return SelectionText();
    QStringList lines;
    const int cols = CountFields(false);
    for (TObject* o : Getrecs()) {
        auto* r = dynamic_cast<TStrRec*>(o);
        if (!r || !r->Selected)
            continue;
        QStringList cells;
        for (int c = 0; c < cols; ++c)
            cells << r->GetDspValue(TransDisplayCol(c));
        lines << cells.join(u'\t');
    }
    return lines.join(u'\r');
}

void TStrTable::CopyToClipboard()
{
    if (FShowGrid)
        QGuiApplication::clipboard()->setText(ClipboardText());
}

// ---- stored forms

void TStrTable::SaveToStream(TStream& stream)
{
    TGridTable::SaveToStream(stream);
    // A newer list writes itself. The older form is a count followed by the records, without a
    // class name from this method, so loading relies on NewRecord making the same class.
    if (FNewer) {
        Getrecs().SaveToStream(stream);
        return;
    }
    WriteStreamInteger(stream, Getrecs().Count());
    for (TObject* o : Getrecs())
        dynamic_cast<TDataPacket&>(*o).SaveToStream(stream);
}

void TStrTable::LoadFromStream(TStream& stream)
{
    TGridTable::LoadFromStream(stream);
    // Dropped before the list is emptied, because they point to records about to go.
    CurRec = CalcCurRec = LastCheckRec = nullptr;
    if (FNewer) {
        LoadNewerList(stream);
        return;
    }
    Getrecs().ClearItems();
    ResetRowCache();
    const int32_t n = ReadStreamCount(stream, kMinRecordBytes);
    for (int32_t i = 0; i < n; ++i) {
        // Owned here until fully read, so a failing stream leaves no half-read record in the list
        // or in memory.
        std::unique_ptr<TStrRec> r(NewRecord());
        r->LoadFromStream(stream);
        Getrecs().Add(r.release());
    }
    FCurRow = 0;
    FCurCol = 0;
    CurRec = nullptr;
    ResetRowCache();
}

void TStrTable::LoadNewerList(TStream& stream)
{
    TDataList& list = Getrecs();
    // The list makes the records; check its class first so no foreign item gets in.
    const TClassInfo* cls = list.NewRecordClass();
    if (!cls || !cls->InheritsFrom(TStrRec::StaticClass())) {
        // NewRecord throws for just these two cases, a missing class or one that is not a record
        // row, so the load below is not reached.
        delete NewRecord();  // raises the clear error
    }
    ResetRowCache();
    list.LoadFromStream(stream);
    FCurRow = -1;
    FCurCol = 0;
    CurRec = nullptr;
    ResetRowCache();
}

void TStrTable::XMLEnCode(TXMLNode node)
{
    TGridTable::XMLEnCode(node);
    TXMLNode list = AddXMLChild(node, QStringLiteral("recs"));
    for (int i = 0; i < Getrecs().Count(); ++i) {
        auto* r = dynamic_cast<TDataPacket*>(Getrecs().Items(i));
        // The number keeps the element names distinct; reading ignores them and keeps the order.
        r->XMLEnCode(AddXMLChild(list, r->ClassName() + QString::number(i)));
    }
}

void TStrTable::XMLDecode(TXMLNode node)
{
    TGridTable::XMLDecode(node);
    Getrecs().ClearItems();
    CurRec = CalcCurRec = LastCheckRec = nullptr;
    ResetRowCache();
    // Without a recs element the table ends up empty, as the list has been cleared above.
    if (TXMLNode list = FindXMLChild(node, QStringLiteral("recs")))
        for (TXMLNode child : list.ChildElements()) {
            std::unique_ptr<TStrRec> r(NewRecord());
            r->XMLDecode(child);
            Getrecs().Add(r.release());
        }
    ResetRowCache();
}

void TStrTable::AssignFrom(TDataPageBase* source)
{
    // A source of another kind or generation hands over only the base class's part, and the
    // records here stay.
    if (!SameGeneration(source)) {
        TGridTable::AssignFrom(source);
        return;
    }
    auto* sou = static_cast<TStrTable*>(source);
    if (FNewer) {
        Getrecs().AssignFrom(&sou->Getrecs());
        FCurRow = -1;
        FCurCol = 0;
        CurRec = CalcCurRec = LastCheckRec = nullptr;
        ResetRowCache();
    } else {
        Getrecs().ClearItems();
        for (TObject* o : sou->Getrecs()) {
            // Copies into records of this table's own, so the two tables share none.
            std::unique_ptr<TStrRec> r(NewRecord());
            r->AssignFrom(dynamic_cast<TDataPacket*>(o));
            Getrecs().Add(r.release());
        }
        FCurRow = 0;
        FCurCol = 0;
        CurRec = CalcCurRec = LastCheckRec = nullptr;
        ResetRowCache();
    }
    TGridTable::AssignFrom(source);
}

int TStrTable::CopyMemoBuffer(IMemoManagerBuffer* dest, IMemoManagerBuffer* source, bool newIds)
{
    const int n = TGridTable::CopyMemoBuffer(dest, source, newIds);
    for (TObject* o : Getrecs())
        if (auto* r = dynamic_cast<TDataPacket*>(o))
            r->CopyMemoBuffer(dest, source, newIds);
    // This is the base class's result; those of the records are not added.
    return n;
}

// ---- macro methods

bool TStrTable::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    // Covers the base class call at the end too, so cells written from there do not trigger
    // FormView.
    TFlagScope inMacro(FInMacro);
    const size_t n = p.size();
    // A function matches by name and number of arguments together. The comparison is
    // case-sensitive, so names have to arrive in upper case.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    auto num = [&](size_t i) { return int32_t(p[i].ToInteger()); };
    auto recArg = [&](size_t i) { return GetRecByIndex(num(i)); };
    if (is("DEEP", 0) || is("DEEP", 1)) {
        // DEEP takes a grid row, whereas RECDEEP takes a position in the list; without an argument
        // both use the current record.
        TStrRec* r = n == 0 ? CurRec : GetRowRec(num(0));
        result = int32_t(r ? r->deep : 0);
    } else if (is("RECDEEP", 0) || is("RECDEEP", 1)) {
        TStrRec* r = n == 0 ? CurRec : recArg(0);
        result = int32_t(r ? r->deep : 0);
    } else if (is("RECTYPE", 0) || is("RECTYPE", 1)) {
        TStrRec* r = n == 0 ? CurRec : recArg(0);
        result = r ? GetRecTypeName(r) : QString();
    } else if (is("RECHANDLE", 0) || is("RECHANDLE", 1)) {
        TStrRec* r = n == 0 ? CurRec : GetRowRec(num(0));
        // Turns a grid row into the list position that the other REC functions expect, or -1 when
        // the row has no record.
        result = int32_t(IndexOfRec(r));
    } else if (is("RECCELLS", 2)) {
        TStrRec* r = recArg(0);
        // Display text; RECFORMULAS below reads the same cell through GetValue instead.
        result = r ? r->GetDspValue(num(1)) : QString();
    } else if (is("RECSETCELLS", 3)) {
        // An index out of range writes nothing, yet the table counts as changed and the result is
        // 0 either way.
        if (TStrRec* r = recArg(0))
            r->SetValue(num(1), p[2].ToString());
        SetChanged(true);
        result = int32_t(0);
    } else if (!FNewer && (is("RECAPDAMENDMENT", 4) || is("RECAPDAMENDMENT", 5))) {
        TStrRec* r = recArg(0);
        if (r)
            AddAmendmentEx(r, num(1), p[2].ToString(), p[3].ToString(), n == 5 ? p[4].ToBool() : true);
        result = r != nullptr;
    } else if (is("RECFORMULAS", 2)) {
        TStrRec* r = recArg(0);
        result = r ? r->GetValue(num(1)) : QString();
    } else if (is("RECCOUNT", 0)) {
        result = int32_t(Getrecs().Count());
    } else if (is("RECHIDE", 1)) {
        TStrRec* r = recArg(0);
        // ChangeVisibility ignores a null record, so a bad index only makes the result false.
        HideRec(r);
        result = r != nullptr;
    } else if (is("RECSHOW", 1)) {
        TStrRec* r = recArg(0);
        ShowRec(r);
        result = r != nullptr;
    } else if (!FNewer && is("RECDELETE", 1)) {
        TStrRec* r = recArg(0);
        result = r ? DeleteRec(r) : false;
    } else if (!FNewer && is("DELETESELECTED", 0)) {
        result = DeleteSelected();
    } else if (!FNewer && is("MOVEREC", 2)) {
        result = MoveRec(num(0), num(1));
    } else if (is("RECBACKKCOLOR", 1)) {
        // Only a read: the argument is an index, never a colour to store.
        TStrRec* r = recArg(0);
        result = int32_t(r ? r->BackColor() : 0);
    } else {
        // Unknown names, wrong argument counts and, for newer tables, the functions barred above
        // are left to the base class.
        return TGridTable::ExpGetFunc(name, p, result);
    }
    return true;
}
