// TBaseTable: the base of every table page with a view. It adds the view
// (made by the kind, docked into a host widget or shown as a modal form), a
// popup menu built by the kind and by the table's macro, toolbar buttons
// through a replaceable factory, the editing commands as virtual operations,
// the view zoom, the events the hosting form connects to, the table-page
// macro functions and a monitor that clears references to freed components.
#pragma once

#include "DataPage.h"

#include <QAction>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <new>
#include <vector>

class TBaseTable;

enum THintStyle { hsDisable, hsDefault, hsRow, hsCol, hsRowCol };

// Watches components and clears the variables that refer to them when they are freed.
class TMonComponent : public QObject {
public:
    using TComponentFreeEvent = std::function<void(QObject* Sender)>;

    explicit TMonComponent(QObject* owner = nullptr) : QObject(owner) {}

    // Lists the variable (once) and watches the component it holds.
    template <class T>
    void AddMonComponent(T*& reference)
    {
        T** address = &reference;
        AddEntry(address, [address]() -> QObject* { return *address; }, [address] { *address = nullptr; });
    }

    TComponentFreeEvent OnComponentFree;

private:
    struct TEntry {
        const void* Address;
        std::function<QObject*()> Get;
        std::function<void()> Clear;
    };
    void AddEntry(const void* address, std::function<QObject*()> get, std::function<void()> clear);
    void Notification(QObject* component);

    std::vector<TEntry> FMonComponentList;
};

// What a row drag carries: the control that started it, its page, that
// page's table type and the dragged rows. One per process; it keeps its last
// values after the drop (the page is cleared when it is freed).
struct TDragRowsState {
    QPointer<QWidget> SourceControl;
    TBaseTable* Page = nullptr;
    int32_t TableType = 0;
    std::vector<int> Rows;
};
TDragRowsState& DragRowsState();

class TBaseTable : public TDataPageBase {
    KV_CLASS(TBaseTable)
public:
    using TTableEvent = std::function<void(TBaseTable* Sender)>;
    using TTextChangeEvent = std::function<void(TBaseTable* Sender, const QString& Text)>;
    using TPostCellEvent =
        std::function<void(TBaseTable* Sender, int Row, int Col, const Variant& Value, const Variant& OldValue)>;
    using TSelectCellEvent = std::function<void(TBaseTable* Sender, int Row, int Col)>;
    // Sender is the clicked item.
    using TMenuClickEvent = std::function<void(QObject* Sender, bool& Done)>;
    using TMenuClickExEvent = std::function<void(TBaseTable* Sender, QAction* Item, bool& Done)>;
    // Sender is the menu.
    using TMenuPopupEvent = std::function<void(QObject* Sender)>;
    using TMenuPopupExEvent = std::function<void(TBaseTable* Sender, QMenu* Menu, bool& Done)>;
    using TKeyEvent = std::function<void(TBaseTable* Sender, int& Key, Qt::KeyboardModifiers Shift)>;

    // Process-wide: the style routine SetStyle calls, and the toolbar button factory.
    using TStyleProc = std::function<void(TBaseTable* Table)>;
    using TToolButtonFactory = std::function<QWidget*(QWidget* ToolBar, const QIcon& Glyph, const QString& Caption,
                                                      const QString& Hint, const std::function<void()>& OnClick,
                                                      bool AllowAllUp, int GroupIndex)>;
    static TStyleProc& StyleProc();
    static TToolButtonFactory& ToolButtonFactory();
    // The default factory: a tool button on the given control.
    static QWidget* DefaultToolButton(QWidget* ToolBar, const QIcon& Glyph, const QString& Caption,
                                      const QString& Hint, const std::function<void()>& OnClick, bool AllowAllUp,
                                      int GroupIndex);

    TBaseTable();
    ~TBaseTable() override;

    virtual void UpdataSys() {}
    virtual bool EnUnChange() { return false; }
    virtual void UnChange() {}
    virtual void SetStyle();
    virtual void OnEnter();
    virtual void OnExit();
    virtual void OnPageChanged() {}
    virtual void FreeView();
    virtual void SetViewTitle() {}
    virtual void FormView();
    virtual void UpToView() {}
    virtual void DownFromView() {}
    // Whether a page command is available now (2 paste, 4 delete; kinds give their own numbers).
    virtual bool BtnEnabled(uint8_t Button) { (void)Button; return true; }
    virtual void FreeViewEnvent();
    virtual void CopyClick() {}
    virtual void PasteClick() {}
    virtual void CutClick() {}
    virtual void DelSelectClick() {}
    virtual bool SelectAll() { return false; }
    virtual bool UnSelectAll() { return false; }
    virtual void Undo();
    virtual void ReDo();
    virtual bool Insert() { return false; }
    virtual bool Delete() { return false; }
    virtual bool AppendLine() { return true; }
    virtual bool HaveSelected() { return false; }
    virtual void PopMenuClick(QAction* Item) { (void)Item; }
    virtual void MenuPopup(QMenu* Menu) { (void)Menu; }
    virtual void BeforeMenuPopup(QMenu* Menu) { (void)Menu; }
    virtual void CopyToClipboard() {}
    virtual void SearchClick() {}
    virtual void DoVerb(int Verb);
    virtual void EditCell() {}
    virtual void PostCell() {}
    virtual QString GetStatusStr();
    virtual bool DoPrint() { return false; }
    virtual bool DoPreView() { return false; }
    virtual int ShowViewAsForm(const QString& Title, int Width, int Height);
    virtual bool EnableDrag() { return false; }
    // Source is the control the rows come from; X and Y are in the target view.
    virtual bool AcceptDrag(QObject* Source, int X, int Y) { (void)Source, (void)X, (void)Y; return false; }
    virtual bool DragDrop(QObject* Source, int X, int Y, Qt::KeyboardModifiers Shift)
    {
        (void)Source, (void)X, (void)Y, (void)Shift;
        return false;
    }
    virtual void DragOver(QObject* Sender, int X, int Y) { (void)Sender; (void)X; (void)Y; }
    virtual void SetView(QWidget* View) { FView = View; }
    virtual QWidget* CreateView(QWidget* Owner) { (void)Owner; return nullptr; }
    virtual void SetPopupMenu(QMenu* Menu) { FPopupMenu = Menu; }
    virtual void MenuItemClick(QAction* Item);
    virtual void PopupMenuPopup(QMenu* Menu);
    virtual QMenu* CreatePopMenu(QObject* Owner) { (void)Owner; return nullptr; }
    virtual void SetHintStyle(THintStyle Style) { FHintStyle = Style; }
    virtual void OnKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    virtual void SetData(TDataPacket* Record) { FData = Record; }
    virtual bool GetVisible();
    virtual void SetVisible(bool Flag);
    virtual bool GetCanUndo();
    virtual bool GetCanRedo();
    virtual bool GetCanPaste();
    virtual QString GetUndoMessage();
    virtual QString GetRedoMessage();
    virtual void DoResetCell();
    virtual QWidget* GetToolBar() { return nullptr; }
    virtual void SetViewRate(int Percent);
    virtual int GetViewRate();
    virtual bool GetInView() { return false; }

    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    void AddUndo(const QString& hint) override;
    void AddUndo(const QString& hint, TDataPacket* record) override { TDataPageBase::AddUndo(hint, record); }
    void RemoveUndo() override;
    void DoAfterReCalc() override;

    // The view, made by the kind on the first call.
    QWidget* GetView(QWidget* Owner);
    // The table's own menu, made by the kind (and the "CreatePopMenu" macro) on the first call.
    QMenu* GetMyMenu();
    void FreeMenu();
    // Raises "致命错误, 立即退出程序" when the page fails to initialise.
    void DockToWindow(QWidget* Host, bool Refresh);

    // Menu items by their tag (kept in the action's data), searched depth first.
    QAction* FindMenuItem(int Tag);
    QAction* AddMenuItem(QMenu* Menu, int Tag, const QString& Caption, bool Visible);
    QAction* AddSubMenuItem(QAction* Parent, int Tag, const QString& Caption, bool Visible);
    bool CreateMenuItem(int Tag, const QString& Caption, bool Visible);
    bool InsertMenuItem(int RefTag, int Tag, const QString& Caption, bool Visible, bool AsChild);
    void VisibleAllMenuItem(bool Flag);
    void EnabledAllMenuItem(bool Flag);
    void VisibleMenuItem(int Tag, bool Flag);
    void EnabledMenuItem(int Tag, bool Flag);
    void CheckedMenuItem(int Tag, bool Flag);
    void SetMenuItem(int Tag, const QString& Caption, bool Enabled);

    QWidget* AddToolButton(QWidget* ToolBar, const QIcon& Glyph, const QString& Caption, const QString& Hint,
                           const std::function<void()>& OnClick, bool AllowAllUp, int GroupIndex);

    // Makes a component of class T owned by Owner. The reference holds the
    // object before its constructor runs (code run during construction finds
    // it there) and is cleared when the component is freed; a constructor
    // that raises leaves nil.
    template <class T>
    T* CreateComponent(QWidget* Owner, T*& Reference)
    {
        void* memory = ::operator new(sizeof(T));
        Reference = static_cast<T*>(memory);
        try {
            new (memory) T(Owner);
        } catch (...) {
            ::operator delete(memory);
            Reference = nullptr;
            throw;
        }
        FMonComponent->AddMonComponent(Reference);
        return Reference;
    }

    void ActivateGrid(QWidget* Grid);
    int GetDefaultRowHeight();
    int GetDefaultFontHeight();

    QWidget* View() const { return FView; }
    QMenu* PopupMenu() const { return FPopupMenu; }
    QMenu* MyMenu() { return GetMyMenu(); }
    TDataPacket* Data() const { return FData; }
    TBaseTable* OwnerTable() const { return FOwnerTable; }
    void SetOwnerTable(TBaseTable* t) { FOwnerTable = t; }
    THintStyle HintStyle() const { return FHintStyle; }
    QStringList& StatusNames() { return FStatusNames; }
    const QString& StatusBarText() const { return FStatusBarText; }
    TMonComponent* MonComponent() const { return FMonComponent.get(); }
    int ViewRate() { return GetViewRate(); }
    bool Visible() { return GetVisible(); }
    bool CanUndo() { return GetCanUndo(); }
    bool CanRedo() { return GetCanRedo(); }
    bool CanPaste() { return GetCanPaste(); }
    QString UndoMessage() { return GetUndoMessage(); }
    QString RedoMessage() { return GetRedoMessage(); }
    bool InView() { return GetInView(); }
    QWidget* ToolBar() { return GetToolBar(); }

    TTableEvent OnResetCell;
    TTextChangeEvent OnTextChange;
    TTableEvent OnEnableEdit;
    TTableEvent OnDisableEdit;
    TTableEvent OnBeforeDrag;
    TPostCellEvent OnAfterPostCell;
    TSelectCellEvent OnSelectCell;
    TMenuClickEvent OnBeforeMenuClick;
    TMenuClickExEvent OnBeforeMenuClickEx;
    TMenuPopupEvent OnPopMenuPopup;
    TMenuPopupExEvent OnPopMenuPopupEx;
    TKeyEvent OnFormKeyDown;
    TTableEvent OnViewEnter;
    TTableEvent OnViewExit;
    TTableEvent OnAfterReCalc;

protected:
    // True when the macro is loaded, idle and defines name.
    bool EventMacroReady(const QString& name);
    void BindMenuItem(QAction* Item);

    QPointer<QWidget> FView;
    QPointer<QWidget> FMyView;
    QPointer<QMenu> FMyMenu;
    QPointer<QMenu> FPopupMenu;
    QString FStatusBarText;
    TDataPacket* FData = nullptr;
    TBaseTable* FOwnerTable = nullptr;
    THintStyle FHintStyle = hsDisable;
    uint32_t FBtns = 0;
    std::unique_ptr<TMonComponent> FMonComponent;
    QStringList FStatusNames;
    // Receiver of the menu connections, so they end with the table.
    std::unique_ptr<QObject> FContext;
};
