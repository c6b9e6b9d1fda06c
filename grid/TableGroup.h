// Table groups: a table page of a document that shows other table pages of
// the same document in one view. TTrunTable hands everything the framework
// asks of a table to its current member and re-raises that member's events;
// TGroupBase keeps the member names, stores them, adds, deletes and hides
// members and carries the menu actions both kinds share. The kinds (tabs,
// tree) build the view.
#pragma once

#include "DataPacket.h"
#include "DataTable.h"

#include <QStringList>
#include <memory>
#include <vector>

class TDoc;

// Window messages a group sends to the forms.
constexpr uint32_t WM_TABLEENTER = 3136;      // wParam 0, lParam the table that became current
constexpr uint32_t WM_TABLEEXIT = 3137;       // wParam 0, lParam the table that stopped being current
constexpr uint32_t WM_GETTABLEMENU = 3138;    // wParam table type, lParam QMenu** to fill
constexpr uint32_t WM_GROUPCURCHANGED = 2066; // wParam 0, lParam the new current table or null
constexpr uint32_t WM_GROUPTABLEDELETED = 3127;  // wParam 0, lParam the deleted table (identity only)

// Status bits a group sets on its members.
constexpr uint32_t GroupHiddenStatus = 1;
constexpr uint32_t GroupMemberStatus = 2;

// A program may register this service to replace the groups' own dialogs.
class ITableTools : public virtual IInterface {
    KV_INTERFACE(ITableTools, IInterface, "{19D5DE4D-4C9A-4AF4-9771-6C93F07C9AB4}")
public:
    virtual const TClassInfo* SelectTable(int Reserved, bool Develop, TDoc* Doc, QString& FileName,
                                          QString& TableName, QString& Label) = 0;
    virtual void SaveAsTemplate(TBaseTable* Table, const QString& Caption, const QString& Label, int Reserved) = 0;
    virtual void SaveTable(TBaseTable* Table, const QString& Caption, int Reserved, const QString& DefaultExt,
                           const QString& Label) = 0;
    virtual bool LoadTable(TBaseTable* Table, TDoc* Doc, const QString& Caption, int Reserved,
                           const QString& Filter, const QString& DefaultExt) = 0;
};

// A table page that delegates to a current table.
class TTrunTable : public TBaseTable {
    KV_CLASS(TTrunTable)
public:
    TTrunTable();

    TBaseTable* CurTable() const { return FCurTable; }
    const QString& CurTableName() const { return FCurTableName; }
    bool EnableTabChange() const { return FEnableTabChange; }
    void SetEnableTabChange(bool v) { FEnableTabChange = v; }
    ITableTools* Tools() const { return FTools.get(); }

    virtual void SetCurTable(TBaseTable* Value);
    virtual void ChangeCurTable(TBaseTable* Value, bool Quiet);
    virtual void DoDisableEdit(TBaseTable* Sender);
    virtual void DoEnableEdit(TBaseTable* Sender);
    using TBaseTable::DoResetCell;
    virtual void DoResetCell(TBaseTable* Sender);
    virtual void DoSelectCell(TBaseTable* Sender, int Row, int Col);
    virtual void DoAfterPostCell(TBaseTable* Sender, int Row, int Col, const Variant& Value, const Variant& OldValue);
    virtual void DoBeforeMenuClick(QObject* Sender, bool& Done);
    virtual void DoPopMenuPopup(QObject* Sender);
    virtual void DoKeyDown(TBaseTable* Sender, int& Key, Qt::KeyboardModifiers Shift);
    virtual void DoBeforeMenuClickEx(TBaseTable* Sender, QAction* Item, bool& Done);
    virtual void DoPopMenuPopupEx(TBaseTable* Sender, QMenu* Menu, bool& Done);
    virtual void DoViewEnter(TBaseTable* Sender);
    virtual void DoChanged(TObject* Sender);
    using TBaseTable::DoAfterReCalc;
    virtual void DoAfterReCalc(TBaseTable* Sender);
    void DoTextChange(TBaseTable* Sender, const QString& Text);

    // Delegated to the current table.
    void SetStyle() override;
    void OnEnter() override;
    void OnExit() override;
    void OnPageChanged() override;
    void CopyClick() override;
    void PasteClick() override;
    void CutClick() override;
    void DelSelectClick() override;
    void Undo() override;
    void ReDo() override;
    void BeforeUndoRedo() override;
    void AfterUndoRedo() override;
    void PopMenuClick(QAction* Item) override;
    void MenuPopup(QMenu* Menu) override;
    void BeforeMenuPopup(QMenu* Menu) override;
    void CopyToClipboard() override;
    void EditCell() override;
    void PostCell() override;
    void UnChange() override;
    void SearchClick() override;
    void DoVerb(int Verb) override;
    void AppIdle() override;
    void SetViewTitle() override;
    void FormView() override;
    void UpToView() override;
    void DownFromView() override;
    void ReCalc() override;
    void SetCalculated(bool flag) override;
    bool BtnEnabled(uint8_t Button) override;
    bool SelectAll() override;
    bool UnSelectAll() override;
    bool Insert() override;
    bool Delete() override;
    bool HaveSelected() override;
    bool DoPrint() override;
    bool DoPreView() override;
    bool EnUnChange() override;
    QString GetStatusStr() override;
    QWidget* GetToolBar() override;
    QString GetPrintFile() override;
    int32_t GetPrintNum() override;
    int32_t GetCalcLevel() override;
    void SetCalcLevel(int32_t level) override;
    void AddUndo(const QString& hint) override;
    void AddUndo(const QString& hint, TDataPacket* record) override;
    void RemoveUndo() override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;

protected:
    // A table whose own undo belongs to the group's (a member with an owner table).
    bool UndoToCurrent() const;
    void ReleaseEvents(TBaseTable* Table);
    void BindEvents(TBaseTable* Table);

    TBaseTable* FCurTable = nullptr;
    // Tables whose OnChanged this page set (it outlives a switch).
    std::vector<TBaseTable*> FChangedBound;
    bool FEnableTabChange = true;
    QString FCurTableName;
    std::shared_ptr<ITableTools> FTools;
};

// One member of a group: the member's table name and its level in a tree group.
class TGroupTableRec : public TDataPacket {
    KV_CLASS(TGroupTableRec)
public:
    const QString& TableName() const { return FTableName; }
    void SetTableName(const QString& v) { FTableName = v; }
    int32_t Deep() const { return FDeep; }
    void SetDeep(int32_t v) { FDeep = v; }

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;

private:
    QString FTableName;
    int32_t FDeep = 0;
};
using TGroupTableRecClass = const TClassInfo*;

class TGroupBase : public TTrunTable {
    KV_CLASS(TGroupBase)
public:
    static constexpr int HideSlots = 30;

    explicit TGroupBase(TDoc* OwnerDoc = nullptr);
    ~TGroupBase() override;

    virtual TGroupTableRec* AddTable(TBaseTable* Table, int32_t Deep);
    virtual bool DeleteTable(TBaseTable* Table);
    virtual void BuildView() = 0;
    virtual void RefreshView() { BuildView(); }
    virtual TBaseTable* CreateChildTable(const QString& Name, const QString& TypeName, const QString& Label,
                                         const QString& PrintFile, bool Visible);
    virtual TBaseTable* GetChildTable(int n);
    virtual TBaseTable* TableAtIndex(int n) { return GetChildTable(n); }
    virtual TBaseTable* TableOfRec(TGroupTableRec* Rec);
    virtual void LoadCurTable();

    TBaseTable* ChildTables(int n) { return GetChildTable(n); }
    int ChildTableCnt() const { return int(FTableList.size()); }
    int ChildTableValidCnt();
    TDoc* OwnerDoc() const { return FOwnerDoc; }
    // Raises "有子表格时组不能改变OwnerDoc" when members exist and another document is given.
    void SetOwnerDoc(TDoc* Value);
    QStringList& HideTables() { return FHideTables; }
    const std::vector<TBaseTable*>& HideTableObjects() const { return FHideTableObjects; }
    int32_t RemI() const { return FRemI; }

    TGroupTableRec* FindTableRec(const QString& Name);
    TBaseTable* FindChildTable(const QString& Name);
    TGroupTableRec* GetTableRec(int i);
    TGroupTableRec* GetValidTableRec(int n);
    void MoveTableRec(TGroupTableRec* Rec, int NewIndex);
    void MoveTableRecIndex(int CurIndex, int NewIndex);
    TGroupTableRec* AddNewTable();
    void AttachTableView(TBaseTable* Table, QWidget* Parent);
    void SaveCurTable();
    void SaveCurTableAsTemplate();
    void FreeChildViews();
    void FreeChildViewEvents();
    QString GetChildTableName(int n);
    QString GetChildTableLabel(const QString& Name);

    void SetView(QWidget* View) override;
    void FreeView() override;
    void FreeViewEnvent() override;
    void SetParentDoc(TDoc* doc) override;
    // The group's own menu skips the member tables' popup steps.
    void BeforeMenuPopup(QMenu* Menu) override;
    int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& message) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;

    THintStyle SysHintStyle = hsDisable;

protected:
    // Tags of the menu items both views show, from "删除表格" on.
    struct TGroupMenuTags {
        int Delete, Rename, Save, Load, SaveTemplate, Sep, Hide, Show, ShowFirst, Style, PrintDesign;
        int Spare[3];
    };
    // Adds the shared items, "删除表格" to the spare ones, in the views' order.
    void AddGroupMenuItems(QMenu* Menu, const TGroupMenuTags& Tags);
    // The same click actions of both views (save, load, template, style, design); false for others.
    bool GroupMenuClick(int Tag, const TGroupMenuTags& Tags);
    // The member table of a record whose table exists as a table page, else null.
    TBaseTable* ValidTableOfRec(TGroupTableRec* Rec);
    // Adds the show-table item's 30 sub-items under Parent, tags from FirstTag.
    void AddHideSlots(QAction* Parent, int FirstTag);
    // The shared steps when the group's own menu opens; false for other menus.
    bool PrepareGroupMenu(QMenu* Menu);
    // The start of both views' MenuPopup: another menu gets the base steps; true
    // when the group's own menu is open for the view's items (not read-only).
    bool OpenGroupMenu(QMenu* Menu);
    // The group's macro words, then the current member table's.
    bool GroupOrTableFunc(const QString& name, TVarList& args, Variant& result);
    // The set-style action shared by both kinds.
    void SetCurTableStyle();
    // Removes the record at index i and frees it.
    void RemoveRec(int i);

    TGroupTableRecClass FTableRecClass;
    std::vector<std::unique_ptr<TGroupTableRec>> FTableList;
    QStringList FHideTables;
    std::vector<TBaseTable*> FHideTableObjects;  // the object of each FHideTables entry
    int32_t FRemI = 0;
    TDoc* FOwnerDoc = nullptr;
    QAction* FTblHideMenuItems[HideSlots + 1] = {};
    bool FDestroying = false;
};

// Registers the two group kinds (4008 tabs, 4009 tree) in the table-class registry; runs once.
void RegisterTableGroups();
