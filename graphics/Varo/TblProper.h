// TAttribTblBase: the attribute table page. It lists the properties of one
// data object (or of several at once) that carry a PropertyEditAttribute as
// rows of a levelled record table, title and value, with detail objects
// unfolded below their row; it offers pick lists, a calendar or a property
// editor per row and writes accepted values back into the objects with change
// notifications to them and their owners. Registered as table type 1000.
#pragma once

#include "ProperRec.h"
#include "PropSaver.h"
#include "PropertyEditor.h"
#include "StrTableN.h"
#include "GeoMath.h"  // EAssertionFailed
#include "UnitPropEditAttr.h"

#include <memory>
#include <vector>

// Several objects handed over as one; the objects are not owned.
class TContainerList : public TDataPacket {
    KV_CLASS(TContainerList)
public:
    QList<TDataPacket*>& List() { return FList; }
    const QList<TDataPacket*>& List() const { return FList; }

private:
    QList<TDataPacket*> FList;
};

// The remembered open or closed state of a parent row, by its title.
class TRecAttribStatus : public TObject {
    KV_CLASS(TRecAttribStatus)
public:
    QString FName;
    TDataShow FStatus = dsNone;
};

// The remembered states; an owner of the table provides it (none by default).
class TAttribStatusList : public TObject {
    KV_CLASS(TAttribStatusList)
public:
    TRecAttribStatus* Find(const QString& Name) const;
    TRecAttribStatus* Add(const QString& Name);
    int Count() const { return int(FItems.size()); }

private:
    std::vector<std::unique_ptr<TRecAttribStatus>> FItems;
};

// The property a value was written into, as the item of notification 1011.
class TPropHandle : public TObject {
    KV_CLASS(TPropHandle)
public:
    const TPropInfo* Prop = nullptr;
};

// Notifications and messages of the attribute table.
enum : int {
    anWritten = 1010,      // a value was written through the table (to the owner; to each changed object)
    anPropWritten = 1011,  // to the object holding the property
    anSharedApplied = 1012,
    anPrivateDone = 1016,
    anAskChange = 1017,    // question before a private value is applied; item a TModifyProp
};
enum : int32_t { amShowData = 1100, amOpenAutoEditor = 1101, amMouseLeave = 1103 };

class TAttribTblBase : public TAdvStrtblN {
    KV_CLASS(TAttribTblBase)
public:
    static constexpr int32_t ClassId = 1000;
    static constexpr int kMaxLevel = 3;

    TAttribTblBase();
    ~TAttribTblBase() override;

    // ---- added virtual operations (hooks), in slot order
    virtual void AfterSetData(TDataList& rows, TDataPacket* rec) { (void)rows; (void)rec; }
    virtual bool DoCheckPickList(TDataPacket* obj, TAttribRec* row) { (void)obj; (void)row; return false; }
    // Without an IAttribChecker on the object: Hide, ReadOnly and Title as they are.
    virtual bool DoCheckPropHide(TObject* obj, const QString& Title, bool Hide);
    virtual bool DoCheckPropReadOnly(TObject* obj, const QString& Title, bool ReadOnly);
    virtual QString DoCheckPropName(TObject* obj, const QString& Title);
    virtual bool DoCheckAutoDialog(TObject* obj, const QString& Name);

    void SetSytle(int NameWidth, int PropWidth, bool ShowTree, TDataAlign al);
    void OpenAutoEditor();
    void RefreshAttribStates();
    void SetGridRowCount();
    // The text of a live property value.
    static QString ValueText(const TPropInfo* p, const TPropValue& v);
    static QString ObjectText(TObject* o);
    // Writes a text into a property by its kind; class-typed ones are left alone.
    static void SetPropValueFromText(TObject* obj, const TPropInfo* p, const QString& text);
    static bool IsEditableProperty(const TPropInfo* p);

    TAttribRec* RowAt(int gridRow) { return dynamic_cast<TAttribRec*>(GetRowRec(gridRow)); }
    TDataPacket* ModiData() const { return FModiData; }
    bool IsMultModify() const { return FIsMultModify; }
    const QList<TDataPacket*>& MuliList() const { return FMuliList; }
    TAttribStatusList* AttribStatus() const { return FAttribStatus; }
    // Not owned.
    void SetAttribStatus(TAttribStatusList* list) { FAttribStatus = list; }
    int AttribTopRow() const { return FAttribTopRow; }
    bool EnabledViewer() const { return FEnabledViewr; }
    void SetEnabledViewer(bool v) { FEnabledViewr = v; }
    uint16_t CurKeyDown() const { return FCurKeyDown; }

    // ---- replaced operations
    QString TableTypeName() const override { return QStringLiteral("属性编辑"); }
    void ReCalcTable() override {}
    int32_t DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg) override;
    void SetViewTitle() override;
    void FormView() override;
    void PopMenuClick(QAction* Item) override { (void)Item; }
    void MenuPopup(QMenu* Menu) override { (void)Menu; }
    QMenu* CreatePopMenu(QObject* Owner) override;
    void GridKeyDown(TCustomGrid* Sender, int& Key, TShiftState Shift) override;
    void SetData(TDataPacket* Record) override;
    bool UpdataCell(int row, int col, const QString& v) override;
    QString GetOrgData(int row, int col) override;
    QString GetDisplayData(int row, int col) override;
    bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb) override;
    void MouseClick(int row, int col, TShiftState Shift) override;
    void DataChanged(int row, int col) override;
    void OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State) override;
    bool CanSelect(int row, int col) override { (void)row; (void)col; return false; }
    int GetPickItems(QStringList& Items, int Row, int Col) override;
    bool PickedItem(const QString& Item, int num, int Row, int Col) override;
    bool PickDialogs(int Row, int Col, QString& ans) override;
    int PickWinType(int Row, int Col) override;
    TStrRec* NewRecord() override { return new TAttribRec(); }
    void ReSetLineNum() override;
    void DoCreatePickWindow(TDrawGrid* Grid, TListBox*& ctrl) override;

protected:
    void AddProperties(TDataList& rows, const QString& prefix, TObject* obj, int level);
    TAttribRec* AddProperty(TDataList& rows, const QString& path, TObject* obj, const TPropInfo* p,
                            const PropertyEditAttribute* a, int level);
    void MarkDifferences(TContainerList* container);
    void ApplyToAll(TAttribRec* row);
    bool SetByPath(TDataPacket* o, TAttribRec* row, const TPropValue& v);
    void WriteBack(TAttribRec* row);
    IPropertyEditorPtr LookupEditor(TAttribRec* row);
    bool CanEditValue(TAttribRec* row) { (void)row; return true; }
    void MouseLeave(TCustomGrid* Sender);
    // Tells the holder of the property and the owner of the shown object that a value was written.
    void NotifyWritten(TAttribRec* row);
    void Warn(const QString& text);

    TDataPacket* FModiData = nullptr;
    std::unique_ptr<TDataPacket> FModiDataCp;
    bool FIsMultModify = false;
    QList<TDataPacket*> FMuliList;
    TAttribStatusList* FAttribStatus = nullptr;
    int32_t FAttribTopRow = 0;
    bool FEnabledViewr = true;
    uint16_t FCurKeyDown = 0;
    std::shared_ptr<IPropertyDefault> FSvrPropDefault;
};

// Registers the table under its type id with the object manager (status 0).
void RegisterAttribTable();
