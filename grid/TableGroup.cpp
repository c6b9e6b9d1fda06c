/*
 * Lets one page hold several tables and stand in for the one being worked in: operations go to the
 * current table, and its events come back out through the group. Members are kept as records with
 * a name and a level; the tables are looked up in the owner document by that name when needed.
 * Switching unhooks the old table, tells the children, hooks up the new one and reports to the
 * form. Streams carry the records and the current table's name, so the document must hold the
 * tables under the same names after loading.
 */
#include "TableGroup.h"

#include "DatapageEnv.h"
#include "Doc.h"
#include "GroupTabSheet.h"
#include "GroupTree.h"
#include "Mbsm.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "SelectFileBox.h"
#include "SelectTableDlg.h"
#include "StorageDef.h"
#include "StreamUtils.h"
#include "SysDir.h"
#include "SysIni.h"
#include "WindsorContainer.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QStackedWidget>
#include <algorithm>

KV_CLASS_IMPL(TTrunTable, TBaseTable) {}
KV_CLASS_IMPL(TGroupTableRec, TDataPacket) {}
KV_CLASS_IMPL(TGroupBase, TTrunTable) {}

namespace {

LPARAM Ptr(const void* p) { return reinterpret_cast<LPARAM>(p); }

// Lowers NoInitialOnLoad again whatever happens.
struct TNoInitialScope {
    // The former value is kept rather than assumed false, so a scope opened inside another one
    // leaves the flag raised for the outer scope.
    bool Saved = std::exchange(DatapageConfig().NoInitialOnLoad, true);
    ~TNoInitialScope() { DatapageConfig().NoInitialOnLoad = Saved; }
};

}  // namespace

// ---------------------------------------------------------------- TTrunTable

TTrunTable::TTrunTable()
{
    // The service is optional. While FTools stays empty, the add, save and load commands use the
    // built-in dialogs instead.
    const std::shared_ptr<IWindsorContainer>& c = GlobalContainer();
    if (c && c->HasService(ITableTools::InterfaceInfo()))
        FTools = c->ResolveAs<ITableTools>();
}

void TTrunTable::SetCurTable(TBaseTable* Value) { ChangeCurTable(Value, false); }

// Clears what BindEvents sets, except OnChanged: a table that was current once goes on reporting
// its changes to the group. The group's destructor cuts that last link through FChangedBound.
void TTrunTable::ReleaseEvents(TBaseTable* t)
{
    t->OnTextChange = nullptr;
    t->OnEnableEdit = nullptr;
    t->OnDisableEdit = nullptr;
    t->OnResetCell = nullptr;
    t->OnAfterPostCell = nullptr;
    t->OnSelectCell = nullptr;
    t->OnBeforeMenuClick = nullptr;
    t->OnPopMenuPopup = nullptr;
    t->OnBeforeMenuClickEx = nullptr;
    t->OnPopMenuPopupEx = nullptr;
    t->OnFormKeyDown = nullptr;
    t->OnViewEnter = nullptr;
    t->OnAfterReCalc = nullptr;
}

// Hooks the table's events to the group's Do methods. The lambdas capture this, so they must not
// outlive the group. An event added here needs its counterpart in ReleaseEvents, or a table that
// is no longer current keeps reporting.
void TTrunTable::BindEvents(TBaseTable* t)
{
    t->OnTextChange = [this](TBaseTable* s, const QString& x) { DoTextChange(s, x); };
    t->OnEnableEdit = [this](TBaseTable* s) { DoEnableEdit(s); };
    t->OnDisableEdit = [this](TBaseTable* s) { DoDisableEdit(s); };
    t->OnResetCell = [this](TBaseTable* s) { DoResetCell(s); };
    t->OnAfterPostCell = [this](TBaseTable* s, int r, int c, const Variant& v, const Variant& o) {
        DoAfterPostCell(s, r, c, v, o);
    };
    t->OnSelectCell = [this](TBaseTable* s, int r, int c) { DoSelectCell(s, r, c); };
    t->OnBeforeMenuClick = [this](QObject* s, bool& d) { DoBeforeMenuClick(s, d); };
    t->OnPopMenuPopup = [this](QObject* s) { DoPopMenuPopup(s); };
    t->OnBeforeMenuClickEx = [this](TBaseTable* s, QAction* i, bool& d) { DoBeforeMenuClickEx(s, i, d); };
    t->OnPopMenuPopupEx = [this](TBaseTable* s, QMenu* m, bool& d) { DoPopMenuPopupEx(s, m, d); };
    t->OnFormKeyDown = [this](TBaseTable* s, int& k, Qt::KeyboardModifiers sh) { DoKeyDown(s, k, sh); };
    t->OnViewEnter = [this](TBaseTable* s) { DoViewEnter(s); };
    t->OnChanged = [this](TObject* s) { DoChanged(s); };
    // Selecting a table again must not add a second entry, as the list outlives each switch.
    if (std::find(FChangedBound.begin(), FChangedBound.end(), t) == FChangedBound.end())
        FChangedBound.push_back(t);
    t->OnAfterReCalc = [this](TBaseTable* s) { DoAfterReCalc(s); };
}

// Makes Value current, or no table when it is null. Quiet leaves out the enter and exit calls, the
// children's notice, the recalculation and the redraw, but the events are rebound and the form is
// told either way. Passing the table that is already current runs the whole sequence again.
void TTrunTable::ChangeCurTable(TBaseTable* Value, bool Quiet)
{
    // The group's destructor lowers this flag, so a late request during teardown changes nothing.
    if (!FEnableTabChange)
        return;
    TBaseTable* previous = FCurTable;
    // The old table's exit comes before its events are released, so whatever it raises while
    // leaving still reaches the group's listeners.
    if (previous) {
        if (!Quiet) {
            previous->OnExit();
            if (previous->ParentDoc())
                previous->ParentDoc()->SendMessageToForm(WM_TABLEEXIT, 0, Ptr(previous));
        }
        ReleaseEvents(previous);
    }
    if (Value && !Quiet) {
        // The children hear of the switch while FCurTable still holds the old table. The new table
        // goes along as sender and the old one, possibly null, in obj.
        for (int i = 0, n = GetTableCount(); i < n; ++i) {
            if (TDataPageBase* child = GetTables(i)) {
                TDocMessage m;
                m.msg = 1026;
                m.obj = previous;
                child->DispatchMsg(Value, m);
            }
        }
    }
    FCurTable = Value;
    // The name is kept beside the pointer because it is the part that SaveToStream can store.
    FCurTableName = Value ? Value->TableName : QString();
    if (Value) {
        // Binding comes before OnEnter, so that events raised while entering or recalculating
        // already pass through the group.
        BindEvents(Value);
        if (!Quiet) {
            Value->OnEnter();
            if (Value->ParentDoc())
                Value->ParentDoc()->SendMessageToForm(WM_TABLEENTER, 0, Ptr(Value));
            DoTextChange(this, QString());
            // A failed calculation is reported but does not undo the switch: the table stays
            // current, is still drawn, and the form still gets its message.
            try {
                Value->ReCalc();
            } catch (const std::exception&) {
                PromptMessageBox(QStringLiteral("表格计算失败"), QStringLiteral("错误"), MB_OK | MB_ICONERROR);
            }
            Value->FormView();
        }
    }
    if (!Quiet)
        DoResetCell(this);
    // Sent for quiet switches too, and with a null pointer when no table is current any more.
    SendMessageToForm(WM_GROUPCURCHANGED, 0, Ptr(Value));
}

// This and the Do methods below pass a child's event on to the listener set on the group, if there
// is one. The sender stays the child, so the listener can tell which table spoke. Reference
// arguments such as a done flag or a key carry the listener's answer back to the child.
void TTrunTable::DoDisableEdit(TBaseTable* s)
{
    if (OnDisableEdit)
        OnDisableEdit(s);
}
void TTrunTable::DoEnableEdit(TBaseTable* s)
{
    if (OnEnableEdit)
        OnEnableEdit(s);
}
void TTrunTable::DoResetCell(TBaseTable* s)
{
    if (OnResetCell)
        OnResetCell(s);
}
void TTrunTable::DoSelectCell(TBaseTable* s, int r, int c)
{
    if (OnSelectCell)
        OnSelectCell(s, r, c);
}
void TTrunTable::DoAfterPostCell(TBaseTable* s, int r, int c, const Variant& v, const Variant& o)
{
    if (OnAfterPostCell)
        OnAfterPostCell(s, r, c, v, o);
}
void TTrunTable::DoBeforeMenuClick(QObject* s, bool& d)
{
    if (OnBeforeMenuClick)
        OnBeforeMenuClick(s, d);
}
void TTrunTable::DoPopMenuPopup(QObject* s)
{
    if (OnPopMenuPopup)
        OnPopMenuPopup(s);
}
void TTrunTable::DoKeyDown(TBaseTable* s, int& k, Qt::KeyboardModifiers sh)
{
    if (OnFormKeyDown)
        OnFormKeyDown(s, k, sh);
}
void TTrunTable::DoBeforeMenuClickEx(TBaseTable* s, QAction* i, bool& d)
{
    if (OnBeforeMenuClickEx)
        OnBeforeMenuClickEx(s, i, d);
}
void TTrunTable::DoPopMenuPopupEx(TBaseTable* s, QMenu* m, bool& d)
{
    if (OnPopMenuPopupEx)
        OnPopMenuPopupEx(s, m, d);
}
void TTrunTable::DoViewEnter(TBaseTable* s)
{
    if (OnViewEnter)
        OnViewEnter(s);
}
void TTrunTable::DoChanged(TObject* s)
{
    if (OnChanged)
        OnChanged(s);
}
void TTrunTable::DoAfterReCalc(TBaseTable* s)
{
    if (OnAfterReCalc)
        OnAfterReCalc(s);
}
void TTrunTable::DoTextChange(TBaseTable* s, const QString& t)
{
    if (OnTextChange)
        OnTextChange(s, t);
}

// With no current table the group's own style is set instead of doing nothing.
void TTrunTable::SetStyle()
{
    if (FCurTable)
        FCurTable->SetStyle();
    else
        TBaseTable::SetStyle();
}

// Repeats the enter step of ChangeCurTable for when the group page itself is entered: the current
// table was not switched, but the form must hear that it is active again.
void TTrunTable::OnEnter()
{
    if (!FCurTable)
        return;
    FCurTable->OnEnter();
    if (FCurTable->ParentDoc())
        FCurTable->ParentDoc()->SendMessageToForm(WM_TABLEENTER, 0, Ptr(FCurTable));
}

void TTrunTable::OnPageChanged()
{
    TBaseTable::OnPageChanged();
    if (FCurTable)
        FCurTable->OnPageChanged();
}

// Operations that do nothing without a current table.
#define KV_TRUN_VOID(Op, Decl, Args) \
    void TTrunTable::Op Decl         \
    {                                \
        if (FCurTable)               \
            FCurTable->Op Args;      \
    }
// For example, PopMenuClick(Item) becomes a call of FCurTable->PopMenuClick(Item). The base
// class's version is not run in either case, so a descendant that needs it must call it by name.
KV_TRUN_VOID(OnExit, (), ())
KV_TRUN_VOID(CopyClick, (), ())
KV_TRUN_VOID(PasteClick, (), ())
KV_TRUN_VOID(CutClick, (), ())
KV_TRUN_VOID(DelSelectClick, (), ())
KV_TRUN_VOID(Undo, (), ())
KV_TRUN_VOID(ReDo, (), ())
KV_TRUN_VOID(BeforeUndoRedo, (), ())
KV_TRUN_VOID(AfterUndoRedo, (), ())
KV_TRUN_VOID(PopMenuClick, (QAction * Item), (Item))
KV_TRUN_VOID(MenuPopup, (QMenu * Menu), (Menu))
KV_TRUN_VOID(BeforeMenuPopup, (QMenu * Menu), (Menu))
KV_TRUN_VOID(CopyToClipboard, (), ())
KV_TRUN_VOID(EditCell, (), ())
KV_TRUN_VOID(PostCell, (), ())
KV_TRUN_VOID(UnChange, (), ())
KV_TRUN_VOID(SearchClick, (), ())
KV_TRUN_VOID(DoVerb, (int Verb), (Verb))
KV_TRUN_VOID(AppIdle, (), ())
KV_TRUN_VOID(SetViewTitle, (), ())
KV_TRUN_VOID(FormView, (), ())
KV_TRUN_VOID(UpToView, (), ())
KV_TRUN_VOID(DownFromView, (), ())
KV_TRUN_VOID(ReCalc, (), ())
KV_TRUN_VOID(SetCalculated, (bool flag), (flag))
#undef KV_TRUN_VOID

bool TTrunTable::BtnEnabled(uint8_t b) { return FCurTable && FCurTable->BtnEnabled(b); }
// In this run of methods false, null or an empty string also stands for having no current table,
// so a caller cannot tell that from a table that declined.
bool TTrunTable::SelectAll() { return FCurTable && FCurTable->SelectAll(); }
bool TTrunTable::UnSelectAll() { return FCurTable && FCurTable->UnSelectAll(); }
bool TTrunTable::Insert() { return FCurTable && FCurTable->Insert(); }
bool TTrunTable::Delete() { return FCurTable && FCurTable->Delete(); }
bool TTrunTable::HaveSelected() { return FCurTable && FCurTable->HaveSelected(); }
bool TTrunTable::DoPrint() { return FCurTable && FCurTable->DoPrint(); }
bool TTrunTable::DoPreView() { return FCurTable && FCurTable->DoPreView(); }
bool TTrunTable::EnUnChange() { return FCurTable && FCurTable->EnUnChange(); }
QString TTrunTable::GetStatusStr() { return FCurTable ? FCurTable->GetStatusStr() : QString(); }
QWidget* TTrunTable::GetToolBar() { return FCurTable ? FCurTable->GetToolBar() : nullptr; }
// These three fall back to the group's own value, because an empty answer would not be a usable
// print file, print number or calculation level.
QString TTrunTable::GetPrintFile() { return FCurTable ? FCurTable->GetPrintFile() : TBaseTable::GetPrintFile(); }
int32_t TTrunTable::GetPrintNum() { return FCurTable ? FCurTable->GetPrintNum() : TBaseTable::GetPrintNum(); }
int32_t TTrunTable::GetCalcLevel() { return FCurTable ? FCurTable->GetCalcLevel() : TBaseTable::GetCalcLevel(); }

// Writes to the same place GetCalcLevel reads. A level set while no table is current stays with
// the group and is not handed to a table selected later.
void TTrunTable::SetCalcLevel(int32_t level)
{
    if (FCurTable)
        FCurTable->SetCalcLevel(level);
    else
        TBaseTable::SetCalcLevel(level);
}

// Undo steps go to the current table unless it has an owner table; then, or with no table at all,
// the group records them. AddUndo and RemoveUndo share this test, so a step is removed from the
// place it was added to as long as the current table has not changed in between.
bool TTrunTable::UndoToCurrent() const { return FCurTable && !FCurTable->OwnerTable(); }

void TTrunTable::AddUndo(const QString& hint)
{
    if (UndoToCurrent())
        FCurTable->AddUndo(hint);
    else
        TBaseTable::AddUndo(hint);
}

void TTrunTable::AddUndo(const QString& hint, TDataPacket* record)
{
    if (UndoToCurrent())
        FCurTable->AddUndo(hint, record);
    else
        TBaseTable::AddUndo(hint, record);
}

void TTrunTable::RemoveUndo()
{
    if (UndoToCurrent())
        FCurTable->RemoveUndo();
    else
        TBaseTable::RemoveUndo();
}

// The name follows the base page's data, and LoadFromStream relies on that order.
void TTrunTable::SaveToStream(TStream& s)
{
    TBaseTable::SaveToStream(s);
    WriteStreamString(s, FCurTableName);
}

// Restores the name alone and leaves FCurTable as it is, since the table must first be found in a
// document and selected.
void TTrunTable::LoadFromStream(TStream& s)
{
    TBaseTable::LoadFromStream(s);
    FCurTableName = ReadStreamString(s);
}

// Takes over the name but not the pointer, which would refer to the source group's table. A source
// that is not a group leaves the name unchanged.
void TTrunTable::AssignFrom(TDataPageBase* source)
{
    if (auto* t = dynamic_cast<TTrunTable*>(source))
        FCurTableName = t->FCurTableName;
    TBaseTable::AssignFrom(source);
}

// ---------------------------------------------------------------- TGroupTableRec

void TGroupTableRec::SaveToStream(TStream& s)
{
    // The order of base data, name and level is the stored form; a field added here must be read
    // at the same place in LoadFromStream.
    TDataPacket::SaveToStream(s);
    WriteStreamString(s, FTableName);
    WriteStreamInteger(s, FDeep);
}

void TGroupTableRec::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    FTableName = ReadStreamString(s);
    FDeep = ReadStreamInteger(s);
}

// A packet of another class gives only its base part; name and level then keep their values.
void TGroupTableRec::AssignFrom(TDataPacket* sou)
{
    if (auto* r = dynamic_cast<TGroupTableRec*>(sou)) {
        FTableName = r->FTableName;
        FDeep = r->FDeep;
    }
    TDataPacket::AssignFrom(sou);
}

// ---------------------------------------------------------------- TGroupBase

TGroupBase::TGroupBase(TDoc* OwnerDoc) : FTableRecClass(TGroupTableRec::StaticClass()), FOwnerDoc(OwnerDoc)
{
    // Read once for each group, with 0 when the setting is absent. AttachTableView hands it to the
    // children's views.
    SysHintStyle = THintStyle(RegSysIni().ReadInteger(QStringLiteral("System"), QStringLiteral("TableHint"), 0));
}

TGroupBase::~TGroupBase()
{
    FDestroying = true;
    FEnableTabChange = false;
    // Cleared directly and not through SetCurTable, so no exit call or message goes out during
    // destruction.
    FCurTable = nullptr;
    // Members still in the document lose their membership; a document being
    // freed holds none any more.
    for (auto& rec : FTableList) {
        // The lookup by name skips records whose table has already gone, so only tables the
        // document still holds are touched.
        if (TBaseTable* t = ValidTableOfRec(rec.get())) {
            // State 1 marks membership in a group: AddTable raises it, and it is lowered here and
            // in DeleteTable.
            t->SetStateSet(1, false);
            t->FreeViewEnvent();
            t->FreeView();
            // A member that stays must not call back into a freed group.
            if (std::find(FChangedBound.begin(), FChangedBound.end(), t) != FChangedBound.end())
                t->OnChanged = nullptr;
        }
    }
    // The views' signals reach this page through the context object: cut them
    // before the page's view goes.
    FContext = std::make_unique<QObject>();
}

// Finds the table afresh on each call, since a record stores only a name. A table deleted from the
// document therefore gives null instead of a stale pointer, and so does a page that is not a
// TBaseTable.
TBaseTable* TGroupBase::ValidTableOfRec(TGroupTableRec* Rec)
{
    if (!Rec || !FOwnerDoc)
        return nullptr;
    return dynamic_cast<TBaseTable*>(FOwnerDoc->TableByName(Rec->TableName()));
}

TBaseTable* TGroupBase::TableOfRec(TGroupTableRec* Rec) { return ValidTableOfRec(Rec); }

TGroupTableRec* TGroupBase::GetValidTableRec(int n)
{
    if (n < 0)
        return nullptr;
    // n goes down only at records whose table exists, because the && skips the decrement for the
    // others. With records A, B, C and B's table missing, n = 1 drops to 0 at A, passes B
    // unchanged and returns C.
    for (auto& rec : FTableList)
        if (ValidTableOfRec(rec.get()) && n-- == 0)
            return rec.get();
    return nullptr;
}

TBaseTable* TGroupBase::GetChildTable(int n) { return ValidTableOfRec(GetValidTableRec(n)); }

// Gives the upper bound for the numbers GetValidTableRec and GetChildTable accept: 0 up to this
// count minus one.
int TGroupBase::ChildTableValidCnt()
{
    int n = 0;
    for (auto& rec : FTableList)
        n += ValidTableOfRec(rec.get()) ? 1 : 0;
    return n;
}

void TGroupBase::SetOwnerDoc(TDoc* Value)
{
    // The records' names are resolved in the owner document, so another document would turn them
    // into other tables or none. The change is allowed while the list is empty or no document was
    // set.
    if (!FTableList.empty() && FOwnerDoc && Value != FOwnerDoc)
        throw Exception(QStringLiteral("有子表格时组不能改变OwnerDoc"));
    FOwnerDoc = Value;
}

// Ignores case by raising the searched name only; the records must already hold upper-case names,
// as AddTable stores them.
TGroupTableRec* TGroupBase::FindTableRec(const QString& Name)
{
    const QString up = Name.toUpper();
    for (auto& rec : FTableList)
        if (rec->TableName() == up)
            return rec.get();
    return nullptr;
}

// Null for a table that is in the document but not in this group. Unlike ValidTableOfRec, a page
// of the wrong class raises an exception here.
TBaseTable* TGroupBase::FindChildTable(const QString& Name)
{
    TGroupTableRec* rec = FindTableRec(Name);
    if (!rec || !FOwnerDoc)
        return nullptr;
    TDataPageBase* t = FOwnerDoc->TableByName(rec->TableName());
    if (t && !dynamic_cast<TBaseTable*>(t))
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return static_cast<TBaseTable*>(t);
}

// Counts all records, also those whose table is missing, so this index can differ from the number
// GetChildTable takes.
TGroupTableRec* TGroupBase::GetTableRec(int i)
{
    return i >= 0 && i < int(FTableList.size()) ? FTableList[size_t(i)].get() : nullptr;
}

// NewIndex is the record's final position. Moving 0 to 2 in A, B, C, D first leaves B, C, D and
// then gives B, C, A, D. The largest index still fits after the erase, as inserting at the end is
// allowed. Indexes out of range change nothing.
void TGroupBase::MoveTableRecIndex(int CurIndex, int NewIndex)
{
    const int n = int(FTableList.size());
    if (CurIndex < 0 || CurIndex >= n || NewIndex < 0 || NewIndex >= n || CurIndex == NewIndex)
        return;
    auto rec = std::move(FTableList[size_t(CurIndex)]);
    FTableList.erase(FTableList.begin() + CurIndex);
    FTableList.insert(FTableList.begin() + NewIndex, std::move(rec));
}

// A record that is not in the list is ignored.
void TGroupBase::MoveTableRec(TGroupTableRec* Rec, int NewIndex)
{
    for (size_t i = 0; i < FTableList.size(); ++i)
        if (FTableList[i].get() == Rec) {
            MoveTableRecIndex(int(i), NewIndex);
            return;
        }
}

// Frees the record but not its table. The index is not checked, so the caller must pass a valid
// one.
void TGroupBase::RemoveRec(int i) { FTableList.erase(FTableList.begin() + i); }

// Makes Table a member and gives it to the document if that does not hold it yet. Null means the
// name is taken or Table is null; the table then still belongs to the caller, who has to free it.
TGroupTableRec* TGroupBase::AddTable(TBaseTable* Table, int32_t Deep)
{
    if (!Table)
        return nullptr;
    bool inDoc = false;
    if (FOwnerDoc) {
        TDataPageBase* same = FOwnerDoc->TableByName(Table->TableName);
        // The same name is accepted only when it is this very table, already in the document; it
        // then gets a record but is not added to the document a second time.
        if (same && same != Table)
            return nullptr;
        inDoc = same == Table;
    } else if (FindTableRec(Table->TableName)) {
        return nullptr;
    }
    auto* rec = static_cast<TGroupTableRec*>(TDataPacket::CreatePacket(FTableRecClass));
    rec->SetTableName(Table->TableName.toUpper());
    rec->SetDeep(Deep);
    Table->SetStateSet(1, true);
    FTableList.emplace_back(rec);
    SetChanged(true);
    // By now the record is in the list, so the table already counts as a member while the document
    // takes it in.
    if (FOwnerDoc && !inDoc)
        FOwnerDoc->AddTable(Table);
    return rec;
}

// Removes the record and frees the table, so Table must not be used after a true result. False
// means it has no record here, and nothing is freed.
bool TGroupBase::DeleteTable(TBaseTable* Table)
{
    if (!Table)
        return false;
    // The switch calls the table's OnExit and clears its handlers, so it must happen while the
    // table is still alive.
    if (Table == FCurTable)
        SetCurTable(nullptr);
    const QString up = Table->TableName.toUpper();
    for (size_t i = 0; i < FTableList.size(); ++i) {
        if (FTableList[i]->TableName() != up)
            continue;
        Table->SetStateSet(1, false);
        RemoveRec(int(i));
        if (FOwnerDoc)
            FOwnerDoc->DeleteTable(Table);  // frees it
        else
            delete Table;
        return true;
    }
    return false;
}

// Only builds the table; adding it to the group and initialising it are left to the caller, who
// owns the result. Null means the name is taken in the document or the type name is not a
// registered page class.
TBaseTable* TGroupBase::CreateChildTable(const QString& Name, const QString& TypeName, const QString& Label,
                                         const QString& PrintFile, bool Visible)
{
    if (FOwnerDoc && FOwnerDoc->TableByName(Name))
        return nullptr;
    const TClassInfo* cls = ObjManager().GetByName(TypeName);
    if (!cls || !cls->InheritsFrom(TDataPageBase::StaticClass()))
        return nullptr;
    // The holder frees the object if the cast below fails and the exception leaves the method.
    std::unique_ptr<TObject> obj(cls->Create());
    auto* table = dynamic_cast<TBaseTable*>(obj.get());
    if (!table)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    obj.release();
    // State 0 marks a hidden table; PrepareGroupMenu lists the tables that carry it.
    if (!Visible)
        table->SetStateSet(0, true);
    table->TableName = Name;
    if (!Label.isEmpty())
        table->Head.Name = Label;
    if (!PrintFile.isEmpty())
        table->FPrintFile = PrintFile;
    return table;
}

// Lets the user choose a table, by the service or the built-in dialog, and makes it a member. A
// file name in the answer means the table is loaded from that file, otherwise the chosen class is
// created empty. Null is returned when nothing was chosen or the table could not be added.
TGroupTableRec* TGroupBase::AddNewTable()
{
    const TClassInfo* cls = nullptr;
    QString file, name, label;
    if (FTools) {
        const bool develop = RegSysIni().ReadBoolean(QStringLiteral("SYSTEM"), QStringLiteral("DEVELOPE"), false);
        cls = FTools->SelectTable(0, develop, FOwnerDoc, file, name, label);
    } else {
        cls = SelectNewTable(FOwnerDoc, file, name, label);
    }
    if (!cls)
        return nullptr;
    SetChanged(true);
    std::unique_ptr<TBaseTable> table;
    if (!file.isEmpty()) {
        std::unique_ptr<TObject> obj;
        {
            // The flag is raised just for the load. Initial is called further down, once the table
            // has its name, document and group.
            TNoInitialScope scope;
            obj.reset(LoadMbFile(file));
        }
        // An object of another class stays with obj and is freed at the end of the block, leaving
        // table empty for the check below.
        if (auto* t = dynamic_cast<TBaseTable*>(obj.get())) {
            obj.release();
            table.reset(t);
            table->SetParentDoc(FOwnerDoc);
        }
    } else {
        std::unique_ptr<TObject> obj(cls->Create());
        if (auto* t = dynamic_cast<TBaseTable*>(obj.get())) {
            obj.release();
            table.reset(t);
            table->SetParentDoc(FOwnerDoc);
        }
    }
    if (!table) {
        PromptMessageBox(QStringLiteral("表格添加失败,请重新选择"), QStringLiteral("警告"), MB_OK | MB_ICONWARNING);
        return nullptr;
    }
    // The chosen name and label replace those that came with a loaded file.
    table->TableName = name;
    table->Head.Name = label;
    table->SetCalculated(false);
    // A name the service chose that the document already uses is refused here.
    TGroupTableRec* rec = AddTable(table.get(), 0);
    if (!rec) {
        PromptMessageBox(QStringLiteral("表格添加失败,请重新选择"), QStringLiteral("警告"), MB_OK | MB_ICONWARNING);
        return nullptr;
    }
    // Released only now that AddTable has accepted the table; on the refusal above the holder
    // still frees it.
    TBaseTable* t = table.release();
    t->SetGroup(Group());
    t->Initial();
    t->FisrtAppend();
    return rec;
}

// Puts the table's view into Parent, then gives it a menu, the hint style and its initial state.
// Without a view the menu, hint and initial steps are still carried out.
void TGroupBase::AttachTableView(TBaseTable* Table, QWidget* Parent)
{
    QWidget* view = Table->GetView(nullptr);
    if (view) {
        view->setParent(Parent);
        // The stack is tested first because a QStackedWidget also has a layout of its own; pages
        // should go in through the stack itself.
        if (auto* stack = qobject_cast<QStackedWidget*>(Parent))
            stack->addWidget(view);
        else if (Parent && Parent->layout())
            Parent->layout()->addWidget(view);
    }
    // The form may supply a menu by writing to this local variable, so it has to answer before the
    // call returns. If it leaves the pointer null, the table's own menu is used.
    QMenu* menu = nullptr;
    if (Table->ParentDoc())
        Table->ParentDoc()->SendMessageToForm(WM_GETTABLEMENU, WPARAM(Table->TableType()), Ptr(&menu));
    if (!menu)
        menu = Table->GetMyMenu();
    Table->SetPopupMenu(menu);
    if (view && view != Table->View())
        Table->SetView(view);
    Table->SetHintStyle(SysHintStyle);
    if (view)
        view->show();
    if (!Table->Initial())
        PromptMessageBox(QStringLiteral("致命错误, 立即退出程序"), QStringLiteral("错误"), MB_OK | MB_ICONERROR);
}

void TGroupBase::SaveCurTable()
{
    if (!FCurTable)
        return;
    if (FTools) {
        FTools->SaveTable(FCurTable, QStringLiteral("保存表格"), 0, FCurTable->DefaultExt, FCurTable->Head.Name);
        return;
    }
    QFileDialog dlg(FView, QStringLiteral("保存表格"), SysDir().MbDef());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setNameFilters(FileFilterToQt(FCurTable->Filter));
    // The suffix is passed without its dot: ".abc" loses one character and becomes "abc", while
    // "abc" loses none.
    dlg.setDefaultSuffix(QString(FCurTable->DefaultExt).remove(0, FCurTable->DefaultExt.startsWith('.') ? 1 : 0));
    dlg.selectFile(FCurTable->Head.Name);
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        FCurTable->SaveToAloneFile(dlg.selectedFiles().first());
}

void TGroupBase::SaveCurTableAsTemplate()
{
    if (!FCurTable)
        return;
    if (FTools)
        FTools->SaveAsTemplate(FCurTable, QStringLiteral("保存为表格模板"), FCurTable->Head.Name, 0);
    else
        SaveAsMb(FCurTable);
}

// Replaces the current table's content from a file while the table object, its name and its
// membership remain. With the service present, the whole task is left to it.
void TGroupBase::LoadCurTable()
{
    TBaseTable* cur = FCurTable;
    if (!cur)
        return;
    if (FTools) {
        SetChanged(FTools->LoadTable(cur, cur->ParentDoc(), QStringLiteral("调入表格"), 0, cur->Filter, cur->DefaultExt));
        return;
    }
    QFileDialog dlg(FView, QStringLiteral("调入表格"), SysDir().MbDef());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(FileFilterToQt(cur->Filter));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    const QString file = dlg.selectedFiles().first();
    // The file is read into a separate table of the same type, so a file that cannot be read
    // leaves the current one untouched.
    std::unique_ptr<TDataPageBase> scratch(ObjManager().CreateTable(cur->TableType(), cur->ParentDoc()));
    try {
        if (!scratch)
            throw Exception(QStringLiteral("未注册的表格类型"));
        // AssignFrom may bring the file's own identity along. The name matters most: the group's
        // record finds the table by it.
        const QString name = cur->TableName;
        const uint32_t group = cur->Group();
        const uint32_t status = cur->Status();
        auto in = FileStreamOpener()(file, fmOpenRead | fmShareDenyWrite);
        scratch->LoadFromStream(*in);
        // Recorded after the read succeeded and before the content changes, so a failed read
        // leaves no undo step and undo returns to the old content.
        cur->AddUndo(QStringLiteral("调入表格数据"));
        cur->AssignFrom(scratch.get());
        cur->TableName = name;
        cur->SetGroup(group);
        cur->SetStatus(status);
        cur->Initial();
        cur->SetCalculated(false);
        cur->ReCalc();
        cur->SetViewTitle();
        cur->FormView();
        SetChanged(true);
    } catch (const std::exception&) {
        PromptMessageBox(QStringLiteral("调入表格错: ") + QFileInfo(file).fileName(), QStringLiteral("错误"),
                         MB_OK | MB_ICONERROR);
    }
}

// Frees the members' views and keeps the tables. Each tool bar is first taken out of its parent,
// since Qt deletes child widgets together with their parent.
void TGroupBase::FreeChildViews()
{
    for (auto& rec : FTableList)
        if (TBaseTable* t = ValidTableOfRec(rec.get())) {
            if (QWidget* bar = t->ToolBar())
                bar->setParent(nullptr);
            t->FreeView();
        }
}

void TGroupBase::FreeChildViewEvents()
{
    for (auto& rec : FTableList)
        if (TBaseTable* t = ValidTableOfRec(rec.get()))
            t->FreeViewEnvent();
}

// n counts as in GetChildTable; a number out of range gives an empty string.
QString TGroupBase::GetChildTableName(int n)
{
    TBaseTable* t = GetChildTable(n);
    return t ? t->TableName : QString();
}

QString TGroupBase::GetChildTableLabel(const QString& Name)
{
    TBaseTable* t = FindChildTable(Name);
    return t ? t->Head.Name : QString();
}

// The view is stored first, so BuildView can work with it. A null view builds nothing.
void TGroupBase::SetView(QWidget* View)
{
    TTrunTable::SetView(View);
    if (View)
        BuildView();
}

void TGroupBase::FreeView()
{
    // The children go first, while the group's view that may contain their widgets still exists.
    FreeChildViews();
    TTrunTable::FreeView();
}

void TGroupBase::FreeViewEnvent()
{
    FreeChildViewEvents();
    TTrunTable::FreeViewEnvent();
}

void TGroupBase::SetParentDoc(TDoc* doc)
{
    TTrunTable::SetParentDoc(doc);
    // Only a group without an owner document adopts the parent, so a later parent does not run
    // into the exception of SetOwnerDoc.
    if (!FOwnerDoc)
        SetOwnerDoc(doc);
}

int32_t TGroupBase::DispatchMsg(TDataPageBase* sender, TDocMessage& m)
{
    // The group answers this message itself through p1. Others go straight to TDataPageBase, past
    // any handling in the classes between.
    if (m.msg == 6) {
        m.p1 = 1;
        return 0;
    }
    return TDataPageBase::DispatchMsg(sender, m);
}

// Runs a macro function of the group. True means the name was handled, while result tells whether
// it worked. Names are compared exactly, in upper case, and together with the argument count:
// DELTABLE with two arguments is left to the base class.
bool TGroupBase::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    if (is("ADDTABLE", 2) || is("ADDTABLE", 3)) {
        std::unique_ptr<TBaseTable> t(CreateChildTable(p[0].ToString(), p[1].ToString(),
                                                       n == 3 ? p[2].ToString() : QString(), QString(), true));
        // A table the group refuses is freed here; none leaks.
        if (!t || !AddTable(t.get(), 0)) {
            result = false;
            return true;
        }
        TBaseTable* added = t.release();
        // Same order as in AddNewTable: the table is initialised only after it has joined the
        // group and the document.
        added->Initial();
        added->FisrtAppend();
        result = true;
    } else if (is("DELTABLE", 1)) {
        TBaseTable* t = FindChildTable(p[0].ToString());
        const bool done = t && DeleteTable(t);
        result = done;
        if (done && FOwnerDoc)
            FOwnerDoc->SendMessageToForm(WM_GROUPTABLEDELETED, 0, Ptr(t));
    } else if (is("REFRESH", 0)) {
        RefreshView();
        result = true;
    } else if (is("CHILDTABLENAME", 1)) {
        result = GetChildTableName(int(p[0].ToInteger()));
    } else if (is("CHILDTABLECOUNT", 0)) {
        result = int32_t(ChildTableCnt());
    } else if (is("CURRENTCHILDTABLE", 0)) {
        result = FCurTable ? FCurTable->TableName : QString();
    } else if (is("CHILDTABLELABEL", 1)) {
        result = GetChildTableLabel(p[0].ToString());
    } else {
        return TTrunTable::ExpGetFunc(name, p, result);
    }
    return true;
}

void TGroupBase::SaveToStream(TStream& s)
{
    // Stored as base data, record count, records, then FRemI. The tables' contents are not written
    // here.
    TTrunTable::SaveToStream(s);
    WriteStreamInteger(s, int32_t(FTableList.size()));
    for (auto& rec : FTableList)
        rec->SaveToStream(s);
    WriteStreamInteger(s, FRemI);
}

void TGroupBase::LoadFromStream(TStream& s)
{
    TTrunTable::LoadFromStream(s);
    // Emptied before reading, so a read that fails later leaves an empty list and not the former
    // records.
    FTableList.clear();
    // The smallest record: a version, an empty name and a level. The list
    // takes the records only once all were read.
    const int32_t n = ReadStreamCount(s, 10);
    std::vector<std::unique_ptr<TGroupTableRec>> recs;
    for (int32_t i = 0; i < n; ++i) {
        // Records are made from FTableRecClass, so a group with its own record class must have
        // that class set before loading.
        std::unique_ptr<TGroupTableRec> rec(static_cast<TGroupTableRec*>(TDataPacket::CreatePacket(FTableRecClass)));
        rec->LoadFromStream(s);
        recs.push_back(std::move(rec));
    }
    FTableList = std::move(recs);
    FRemI = ReadStreamInteger(s);
}

void TGroupBase::AssignFrom(TDataPageBase* source)
{
    // Assigning a group to itself must skip this block, since clearing the list would also empty
    // the source. The records are copied as new objects; the tables they name are not.
    if (auto* g = dynamic_cast<TGroupBase*>(source); g && g != this) {
        FTableList.clear();
        for (auto& r : g->FTableList) {
            std::unique_ptr<TGroupTableRec> c(static_cast<TGroupTableRec*>(TDataPacket::CreatePacket(FTableRecClass)));
            c->AssignFrom(r.get());
            FTableList.push_back(std::move(c));
        }
        FRemI = g->FRemI;
    }
    TTrunTable::AssignFrom(source);
}

// Slot i gets tag FirstTag + i: with FirstTag 500 the third slot has tag 502 and the number 3 in
// its caption. PrepareGroupMenu later replaces the caption with a table's label.
void TGroupBase::AddHideSlots(QAction* Parent, int FirstTag)
{
    for (int i = 0; i < HideSlots; ++i)
        FTblHideMenuItems[i] = AddSubMenuItem(Parent, FirstTag + i, QStringLiteral("表") + QString::number(i + 1), true);
}

void TGroupBase::BeforeMenuPopup(QMenu* Menu)
{
    // The group's own menu is kept from the current table, which would otherwise prepare items
    // that are not its own.
    if (Menu != FMyMenu.data())
        TTrunTable::BeforeMenuPopup(Menu);
}

// Fills the menu with tags supplied by the caller, so groups with different tag numbers share the
// same items. GroupMenuClick must be given the same set.
void TGroupBase::AddGroupMenuItems(QMenu* m, const TGroupMenuTags& t)
{
    AddMenuItem(m, t.Delete, QStringLiteral("删除表格"), true);
    AddMenuItem(m, t.Rename, QStringLiteral("表格更名"), true);
    AddMenuItem(m, t.Save, QStringLiteral("保存表格"), true);
    AddMenuItem(m, t.Load, QStringLiteral("调入表格"), true);
    AddMenuItem(m, t.SaveTemplate, QStringLiteral("保存表格模板"), true);
    AddMenuItem(m, t.Sep, QStringLiteral("-"), true);
    AddMenuItem(m, t.Hide, QStringLiteral("隐藏表格"), true);
    AddHideSlots(AddMenuItem(m, t.Show, QStringLiteral("显示表格"), true), t.ShowFirst);
    AddMenuItem(m, t.Style, QStringLiteral("设置表格风格"), true);
    AddMenuItem(m, t.PrintDesign, QStringLiteral("打印报表设计"), true);
    for (int tag : t.Spare)
        AddMenuItem(m, tag, QString(), false);
}

// True means the tag was dealt with. Deleting, renaming, hiding and showing return false, which
// leaves them to the caller.
bool TGroupBase::GroupMenuClick(int tag, const TGroupMenuTags& t)
{
    if (tag == t.Save)
        SaveCurTable();
    else if (tag == t.Load)
        LoadCurTable();
    else if (tag == t.SaveTemplate)
        SaveCurTableAsTemplate();
    else if (tag == t.Style)
        SetCurTableStyle();
    else if (tag != t.PrintDesign)  // no action exists for the report design
        return false;
    return true;
}

// Refreshes the list of hidden tables each time the group's menu opens. Entry i of FHideTables and
// of FHideTableObjects belongs to menu slot i, so the two lists must grow together. Another menu
// gives false and leaves the lists alone.
bool TGroupBase::PrepareGroupMenu(QMenu* Menu)
{
    if (!Menu || Menu != FMyMenu.data())
        return false;
    FHideTables.clear();
    FHideTableObjects.clear();
    int k = -1;
    for (auto& rec : FTableList) {
        TDataPageBase* t = FOwnerDoc ? FOwnerDoc->TableByName(rec->TableName()) : nullptr;
        if (!t)
            continue;
        // Counts every page found in the document, hidden or not, and skips records without one.
        // With A visible, B missing and C hidden, C is stored as "1".
        ++k;
        auto* table = dynamic_cast<TBaseTable*>(t);
        if (!table || !table->GetStateSet(0))
            continue;
        // Hidden tables beyond the available slots still enter the lists but get no menu item.
        if (FHideTables.size() <= HideSlots) {
            if (QAction* slot = FHideTables.size() < HideSlots ? FTblHideMenuItems[FHideTables.size()] : nullptr) {
                slot->setVisible(true);
                slot->setText(table->Head.Name);
            }
        }
        FHideTables << QString::number(k);
        FHideTableObjects.push_back(table);
    }
    // Slots left over from an earlier opening with more hidden tables must disappear. The loop
    // ends at the first slot that was not created.
    for (int i = int(FHideTables.size()); i < HideSlots && FTblHideMenuItems[i]; ++i)
        FTblHideMenuItems[i]->setVisible(false);
    if (GetReadOnly())
        EnabledAllMenuItem(false);
    return true;
}

// True only for the group's own menu while editing is allowed, so the caller can go on to set its
// items. Another menu is passed to the current table.
bool TGroupBase::OpenGroupMenu(QMenu* Menu)
{
    if (!PrepareGroupMenu(Menu)) {
        // The qualified name avoids the virtual call, which would come back into a descendant's
        // MenuPopup when that is the caller.
        TGroupBase::MenuPopup(Menu);
        return false;
    }
    return !GetReadOnly();
}

// The group's functions come first, so a name both know is answered by the group. The current
// table is asked only when the group did not handle the call.
bool TGroupBase::GroupOrTableFunc(const QString& name, TVarList& args, Variant& result)
{
    return TGroupBase::ExpGetFunc(name, args, result) || (FCurTable && FCurTable->ExpGetFunc(name, args, result));
}

// The title and view are rebuilt after the style is set, and the table rather than the group is
// marked as changed.
void TGroupBase::SetCurTableStyle()
{
    if (!FCurTable)
        return;
    FCurTable->SetStyle();
    FCurTable->SetViewTitle();
    FCurTable->FormView();
    FCurTable->SetChanged(true);
}

void RegisterTableGroups()
{
    // The static is initialised on the first call only, so calling the function again registers
    // nothing twice.
    static const bool done = [] {
        ObjManager().RegisterObj(4008, TGroupTabSheet::StaticClass(), 1);
        ObjManager().RegisterObj(4009, TGroupTree::StaticClass(), 1);
        return true;
    }();
    (void)done;
}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_TableGroup() {}

namespace {
// Runs the registration while the program's static objects are set up. The comma expression drops
// the void result and gives the constant its value.
const bool registered = (RegisterTableGroups(), true);
}
