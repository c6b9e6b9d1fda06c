/*
 * Gives a data page its visible side: a view made on demand, a popup menu whose items are known by
 * integer tags, and the callbacks and event macros around both. GetView builds the view and its
 * menu once, DockToWindow puts the view into a host and initialises the page, and FreeView takes
 * both down again. A menu click or popup passes through outside handlers and a macro as well as
 * the page's own methods. ExpGetFunc opens the same operations to macros by name and hands other
 * names to the base class. Lambdas connected to menus use FContext as receiver, so destroying it
 * cuts them off from the table.
 */
#include "DataTable.h"

#include "Cliper.h"
#include "Doc.h"
#include "PageSaver.h"

#include <QAction>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

KV_CLASS_IMPL(TBaseTable, TDataPageBase) {}

namespace {

// An action without data yields 0, so a search for tag 0 stops at the first untagged item.
int TagOf(const QAction* item) { return item->data().toInt(); }

struct TFound {
    QAction* Item = nullptr;
    QMenu* Parent = nullptr;
};

// Depth first in item order: an item, then what hangs below it, then the next item.
TFound FindIn(QMenu* menu, int tag)
{
    // The null test also covers callers that pass a popup menu not built yet. With duplicate tags
    // the first match wins, and Parent is the menu that directly holds it, which InsertMenuItem
    // needs for inserting beside it.
    if (!menu)
        return {};
    for (QAction* a : menu->actions()) {
        if (TagOf(a) == tag)
            return {a, menu};
        if (a->menu()) {
            const TFound f = FindIn(a->menu(), tag);
            if (f.Item)
                return f;
        }
    }
    return {};
}

void ForAll(QMenu* menu, const std::function<void(QAction*)>& fn)
{
    if (!menu)
        return;
    for (QAction* a : menu->actions()) {
        fn(a);
        ForAll(a->menu(), fn);
    }
}

QAction* NewItem(QMenu* menu, QAction* before = nullptr)
{
    // The menu is the item's parent and deletes it along with itself.
    auto* item = new QAction(menu);
    if (before)
        menu->insertAction(before, item);
    else
        menu->addAction(item);
    return item;
}

// The menu below an item, made when the item has none yet.
QMenu* SubMenuOf(QAction* item)
{
    if (QMenu* sub = item->menu())
        return sub;
    // QAction::setMenu does not take ownership, so the new menu gets as parent the first widget
    // that shows the item and is deleted with it.
    QWidget* owner = nullptr;
    for (QObject* o : item->associatedObjects())
        if ((owner = qobject_cast<QWidget*>(o)))
            break;
    auto* sub = new QMenu(owner);
    item->setMenu(sub);
    return sub;
}

}  // namespace

// ---- TMonComponent

void TMonComponent::AddEntry(const void* address, std::function<QObject*()> get, std::function<void()> clear)
{
    // The address of the watched field is the key: registering the same field again changes
    // nothing, even if it holds another component by now.
    for (const TEntry& e : FMonComponentList)
        if (e.Address == address)
            return;
    QObject* component = get();
    FMonComponentList.push_back({address, std::move(get), std::move(clear)});
    // One component may be registered through several fields; the unique connection keeps
    // Notification to one call per destruction.
    if (component)
        connect(component, &QObject::destroyed, this, &TMonComponent::Notification, Qt::UniqueConnection);
}

// Runs from the component's QObject destructor, when its derived parts are already gone, so the
// pointer serves for comparison and must not be used as a widget. The matching entry clears its
// field and is dropped, which lets the field be registered again later. OnComponentFree is told
// even when no entry matched.
void TMonComponent::Notification(QObject* component)
{
    for (auto it = FMonComponentList.begin(); it != FMonComponentList.end(); ++it)
        if (it->Get() == component) {
            it->Clear();
            FMonComponentList.erase(it);
            break;
        }
    if (OnComponentFree)
        OnComponentFree(component);
}

// ---- TBaseTable

TBaseTable::TStyleProc& TBaseTable::StyleProc()
{
    // A function-local static exists from the first call on, so code in other static initialisers
    // can assign the hook through the reference without depending on initialisation order.
    static TStyleProc proc;
    return proc;
}

TBaseTable::TToolButtonFactory& TBaseTable::ToolButtonFactory()
{
    static TToolButtonFactory factory = &TBaseTable::DefaultToolButton;
    return factory;
}

QWidget* TBaseTable::DefaultToolButton(QWidget* ToolBar, const QIcon& Glyph, const QString& Caption,
                                       const QString& Hint, const std::function<void()>& OnClick, bool AllowAllUp,
                                       int GroupIndex)
{
    auto* b = new QToolButton(ToolBar);
    b->setAutoRaise(true);
    b->setText(Caption);
    b->setIcon(Glyph);
    b->setToolTip(Hint);
    if (GroupIndex > 0) {
        // A speed button of a group: one down at a time, and with AllowAllUp none.
        b->setCheckable(true);
        b->setProperty("GroupIndex", GroupIndex);
        // The clicked signal comes after the button has toggled, so down is the new state.
        // Clicking the pressed button of a group raises it; without AllowAllUp it is pressed again
        // at once. The siblings are looked up through the parent at click time, because adding the
        // button to a tool bar may change its parent. setChecked emits no clicked signal, so the
        // handlers of the released buttons do not run.
        QObject::connect(b, &QToolButton::clicked, b, [b, GroupIndex, AllowAllUp](bool down) {
            if (!down) {
                if (!AllowAllUp)
                    b->setChecked(true);
                return;
            }
            if (QWidget* p = b->parentWidget())
                for (QToolButton* other : p->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
                    if (other != b && other->property("GroupIndex").toInt() == GroupIndex)
                        other->setChecked(false);
        });
    }
    // Connected after the group handler, and Qt calls slots in connection order, so OnClick sees
    // the group already settled.
    if (OnClick)
        QObject::connect(b, &QToolButton::clicked, b, [OnClick] { OnClick(); });
    if (auto* bar = qobject_cast<QToolBar*>(ToolBar))
        bar->addWidget(b);
    return b;
}

// The base class leaves FViewRate at 0, which lies outside the accepted 25 to 300; 100 starts the
// page at normal size.
TBaseTable::TBaseTable() : FMonComponent(std::make_unique<TMonComponent>()), FContext(std::make_unique<QObject>())
{
    FViewRate = 100;
}

TDragRowsState& DragRowsState()
{
    static TDragRowsState state;
    return state;
}

TBaseTable::~TBaseTable()
{
    // The drag state outlives the pages, so a page that is the current drag source has to take its
    // pointer out.
    if (DragRowsState().Page == this)
        DragRowsState().Page = nullptr;
    // Derived parts are already destroyed here, so the call names this class's version outright.
    TBaseTable::FreeView();
    FContext.reset();  // no menu of another owner calls back into this table
}

bool TBaseTable::EventMacroReady(const QString& name)
{
    // The order matters: FMacro is touched once a macro is known to be loaded, and a running
    // interpreter is not entered again.
    return MacroLoaded() && !FMacro->Runing() && FMacro->GetFuncEnter(name) != 0;
}

void TBaseTable::SetStyle()
{
    if (StyleProc())
        StyleProc()(this);
}

void TBaseTable::OnEnter()
{
    Variant r;
    CallEventMacro(QStringLiteral("ONENTER"), {}, r);
}

void TBaseTable::OnExit()
{
    Variant r;
    CallEventMacro(QStringLiteral("ONEXIT"), {}, r);
}

// Owner counts for the call that creates the view; later calls return the existing view whatever
// owner they pass.
QWidget* TBaseTable::GetView(QWidget* Owner)
{
    if (!FMyView) {
        FMyView = CreateView(Owner);
        FPopupMenu = GetMyMenu();
    }
    return FMyView;
}

// FMyMenu is set before the CreatePopMenu macro runs, so CreateMenuItem and InsertMenuItem can
// already reach the new menu while FPopupMenu is still empty. The pointer is read again after the
// macro.
QMenu* TBaseTable::GetMyMenu()
{
    if (FMyMenu)
        return FMyMenu;
    FMyMenu = CreatePopMenu(nullptr);
    Variant r;
    CallEventMacro(QStringLiteral("CreatePopMenu"), {}, r);
    if (QMenu* menu = FMyMenu) {
        // Removes an earlier connection to this table first, so that one popup does not run
        // PopupMenuPopup twice.
        QObject::disconnect(menu, &QMenu::aboutToShow, FContext.get(), nullptr);
        QObject::connect(menu, &QMenu::aboutToShow, FContext.get(), [this, menu] { PopupMenuPopup(menu); });
    }
    return FMyMenu;
}

void TBaseTable::FreeMenu() { delete FMyMenu.data(); }

// Deletes just the view this table created; a view set from elsewhere is hidden and left to its
// owner. SetView(nullptr) comes before the delete so that the table no longer refers to the view
// while it is being destroyed.
void TBaseTable::FreeView()
{
    if (FView)
        FView->hide();
    if (FMyView) {
        QWidget* mine = FMyView;
        SetView(nullptr);
        delete mine;
    }
    FreeMenu();
}

void TBaseTable::FormView()
{
    if (FView)
        FView->update();
}

// Detaches the table from its surroundings without deleting the view: the callbacks may capture
// objects of the form that set them, and must not be called once that form is gone.
void TBaseTable::FreeViewEnvent()
{
    if (FView)
        FView->hide();
    SetPopupMenu(nullptr);
    OnTextChange = nullptr;
    OnEnableEdit = nullptr;
    OnDisableEdit = nullptr;
    OnResetCell = nullptr;
    OnAfterPostCell = nullptr;
    OnSelectCell = nullptr;
    OnBeforeMenuClick = nullptr;
    OnPopMenuPopup = nullptr;
    OnBeforeMenuClickEx = nullptr;
    OnPopMenuPopupEx = nullptr;
    OnAfterReCalc = nullptr;
}

void TBaseTable::DockToWindow(QWidget* Host, bool Refresh)
{
    if (QWidget* view = GetView(Host)) {
        // A view that is a window of its own becomes a borderless child here.
        view->setParent(Host);
        if (Host) {
            // A layout the host already has is kept and the view is added to it; a new one gets no
            // margins, so the view fills the host.
            if (!Host->layout()) {
                auto* l = new QVBoxLayout(Host);
                l->setContentsMargins(0, 0, 0, 0);
                l->setSpacing(0);
            }
            Host->layout()->addWidget(view);
        }
        SetView(view);
        view->show();
    }
    // Initial runs even when there is no view, and by then the view is already showing. A failure
    // leaves by exception, so the caller has to free the view, as ShowViewAsForm does.
    if (!Initial())
        throw Exception(QStringLiteral("致命错误, 立即退出程序"));
    if (Refresh) {
        SetViewTitle();
        FormView();
    }
}

// Shows the page modally and returns the dialog's result code. The view is a child of the local
// dialog, which would delete it on leaving scope, so both the normal and the exception path call
// FreeView while the dialog still exists.
int TBaseTable::ShowViewAsForm(const QString& Title, int Width, int Height)
{
    QDialog form;
    form.resize(Width, Height);
    form.setWindowTitle(Title);
    // Centres on the usable screen area: an 800 by 600 form on a free area of 1920 by 1040 at the
    // origin goes to 959 - 399 = 560, 519 - 299 = 220.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    int result = 0;
    try {
        DockToWindow(&form, false);
        OnEnter();
        // Zero for both sizes asks for a maximised window; a single zero does not.
        if (Width == 0 && Height == 0)
            form.setWindowState(form.windowState() | Qt::WindowMaximized);
        result = form.exec();
    } catch (...) {
        FreeView();
        throw;
    }
    FreeView();
    return result;
}

// Changes no data itself: it sends WM_DOUNDO to the registered forms, which have to carry it out.
// A table without a document does nothing.
void TBaseTable::Undo()
{
    if (!FParentDoc)
        return;
    // The project's forms when there is a project, else the document's.
    TData* target = dynamic_cast<TData*>(FParentDoc->Parent());
    (target ? target : FParentDoc)->SendMessageToForm(WM_DOUNDO, 0, 0);
}

void TBaseTable::ReDo()
{
    if (!FParentDoc)
        return;
    TData* target = dynamic_cast<TData*>(FParentDoc->Parent());
    (target ? target : FParentDoc)->SendMessageToForm(WM_DOREDO, 0, 0);
}

// A table inside another records its undo steps with its owner, and so on up to the outermost
// table, so the change is undone as part of that one.
void TBaseTable::AddUndo(const QString& hint)
{
    if (FOwnerTable)
        FOwnerTable->AddUndo(hint);
    else
        TDataPageBase::AddUndo(hint);
}

void TBaseTable::RemoveUndo()
{
    if (FOwnerTable)
        FOwnerTable->RemoveUndo();
    else
        TDataPageBase::RemoveUndo();
}

void TBaseTable::DoAfterReCalc()
{
    if (OnAfterReCalc)
        OnAfterReCalc(this);
}

// Maps the negative verb numbers -1 to -11 to editing commands; other numbers are ignored here.
void TBaseTable::DoVerb(int Verb)
{
    switch (Verb) {
    case -1: CopyClick(); break;
    case -2: PasteClick(); break;
    case -3: CutClick(); break;
    case -4: DelSelectClick(); break;
    case -5: SelectAll(); break;
    case -6: UnSelectAll(); break;
    case -7: Undo(); break;
    case -8: ReDo(); break;
    case -9: Insert(); break;
    case -10: Delete(); break;
    case -11: SearchClick(); break;
    default: break;
    }
}

// A text set through SETSTATUSTEXT takes precedence; setting it back to empty lets the macro
// answer again.
QString TBaseTable::GetStatusStr()
{
    if (!FStatusBarText.isEmpty())
        return FStatusBarText;
    const QString name = QStringLiteral("GetStatusStr");
    Variant r;
    if (EventMacroReady(name) && CallEventMacro(name, {}, r))
        return r.ToString();
    return {};
}

// Offers the click in a fixed order: the extended handler, the plain handler, the macro with the
// item's tag as its argument, then PopMenuClick. The first to report it done stops the rest.
void TBaseTable::MenuItemClick(QAction* Item)
{
    bool done = false;
    if (OnBeforeMenuClickEx)
        OnBeforeMenuClickEx(this, Item, done);
    if (!done && OnBeforeMenuClick)
        OnBeforeMenuClick(Item, done);
    const QString name = QStringLiteral("OnPopMenuClick");
    if (!done && EventMacroReady(name)) {
        Variant r;
        if (CallEventMacro(name, {Variant(TagOf(Item))}, r)) {
            try {
                done = r.ToBool();
            } catch (const std::exception&) {
                done = false;  // an answer that is no truth value leaves the click to the page
            }
        }
    }
    if (!done)
        PopMenuClick(Item);
}

// The page prepares the menu first, then the macro and the handlers may adjust it, and
// BeforeMenuPopup has the last word in every case. The done flag merely keeps the plain handler
// from running after the extended one; the macro's answer is not used.
void TBaseTable::PopupMenuPopup(QMenu* Menu)
{
    MenuPopup(Menu);
    Variant r;
    CallEventMacro(QStringLiteral("OnMenuPopup"), {}, r);
    bool done = false;
    if (OnPopMenuPopupEx)
        OnPopMenuPopupEx(this, Menu, done);
    if (!done && OnPopMenuPopup)
        OnPopMenuPopup(Menu);
    BeforeMenuPopup(Menu);
}

void TBaseTable::OnKeyDown(QObject*, int& Key, Qt::KeyboardModifiers Shift)
{
    if (OnFormKeyDown)
        OnFormKeyDown(this, Key, Shift);
}

// isHidden reports whether the view itself was hidden, so a view in a window not yet shown still
// counts as visible, which isVisible would deny.
bool TBaseTable::GetVisible() { return FView && !FView->isHidden(); }

void TBaseTable::SetVisible(bool Flag)
{
    if (FView)
        FView->setVisible(Flag);
}

bool TBaseTable::GetCanUndo() { return FParentDoc && FParentDoc->PageSaver() && FParentDoc->PageSaver()->GetUndoCount() > 0; }

bool TBaseTable::GetCanRedo() { return FParentDoc && FParentDoc->PageSaver() && FParentDoc->PageSaver()->GetRedoCount() > 0; }

bool TBaseTable::GetCanPaste() { return CliperBoard().GetObjCount(0u) > 0 && BtnEnabled(2); }

QString TBaseTable::GetUndoMessage()
{
    return FParentDoc && FParentDoc->PageSaver() ? FParentDoc->PageSaver()->GetUndoMessage() : QString();
}

QString TBaseTable::GetRedoMessage()
{
    return FParentDoc && FParentDoc->PageSaver() ? FParentDoc->PageSaver()->GetRedoMessage() : QString();
}

void TBaseTable::DoResetCell()
{
    if (OnResetCell)
        OnResetCell(this);
}

// A percentage outside 25 to 300 is ignored and the former rate stays.
void TBaseTable::SetViewRate(int Percent)
{
    if (Percent >= 25 && Percent <= 300)
        FViewRate = Percent;
}

// FViewRate is a public field and can be set past SetViewRate, so the range is checked again on
// reading.
int TBaseTable::GetViewRate() { return FViewRate >= 25 && FViewRate <= 300 ? FViewRate : 100; }

// Scales a 16 pixel row. The added 0.5 makes fractions go up: 110 percent gives 17.6 + 0.5 = 18.1,
// so 18. Whole results stay: 100 percent gives 16.5, which rounds to the even 16.
int TBaseTable::GetDefaultRowHeight()
{
    if (FViewRate < 25 || FViewRate > 300)
        return 16;
    // Halves round to even, as the run-time's Round does.
    return static_cast<int>(std::nearbyint(FViewRate * 16.0 / 100.0 + 0.5));
}

int TBaseTable::GetDefaultFontHeight()
{
    if (FViewRate < 25 || FViewRate > 300)
        return -12;
    // Negative as in Windows font heights, where the sign means character height rather than cell
    // height. A rate of 150 gives -18, and 110 gives 13.2, so -13.
    return -static_cast<int>(std::nearbyint(FViewRate * 12.0 / 100.0));
}

void TBaseTable::ActivateGrid(QWidget* Grid)
{
    // Qt has no separate UI-activation message: the focus is all a grid needs.
    if (Grid)
        Grid->setFocus(Qt::OtherFocusReason);
}

QWidget* TBaseTable::AddToolButton(QWidget* ToolBar, const QIcon& Glyph, const QString& Caption, const QString& Hint,
                                   const std::function<void()>& OnClick, bool AllowAllUp, int GroupIndex)
{
    const TToolButtonFactory& make = ToolButtonFactory();
    return make ? make(ToolBar, Glyph, Caption, Hint, OnClick, AllowAllUp, GroupIndex) : nullptr;
}

// ---- menus

void TBaseTable::BindMenuItem(QAction* Item)
{
    // Items are reused when their tag exists already, so the old connection goes first; otherwise
    // one click would run MenuItemClick twice. Connections to other receivers stay.
    QObject::disconnect(Item, &QAction::triggered, FContext.get(), nullptr);
    QObject::connect(Item, &QAction::triggered, FContext.get(), [this, Item] { MenuItemClick(Item); });
}

namespace {
void SetItem(QAction* item, int tag, const QString& caption, bool visible)
{
    item->setText(caption);
    item->setSeparator(caption == QLatin1String("-"));  // "-" is a separator line, as in Windows menus
    item->setData(tag);
    item->setVisible(visible);
}
}  // namespace

// Gives null without a popup menu or for an unknown tag, and the setters below then do nothing.
QAction* TBaseTable::FindMenuItem(int Tag) { return FindIn(FPopupMenu, Tag).Item; }

QAction* TBaseTable::AddMenuItem(QMenu* Menu, int Tag, const QString& Caption, bool Visible)
{
    if (!Menu)
        return nullptr;
    // The tag identifies the item at any depth: a match in a submenu is updated where it stands,
    // not moved to the top level.
    QAction* item = FindIn(Menu, Tag).Item;
    if (!item)
        item = NewItem(Menu);
    SetItem(item, Tag, Caption, Visible);
    BindMenuItem(item);
    return item;
}

QAction* TBaseTable::AddSubMenuItem(QAction* Parent, int Tag, const QString& Caption, bool Visible)
{
    if (!Parent)
        return nullptr;
    QMenu* sub = SubMenuOf(Parent);
    // The search covers the parent's own submenu, so the same tag elsewhere in the menu is not
    // found here.
    QAction* item = FindIn(sub, Tag).Item;
    if (!item)
        item = NewItem(sub);
    SetItem(item, Tag, Caption, Visible);
    BindMenuItem(item);
    return item;
}

bool TBaseTable::CreateMenuItem(int Tag, const QString& Caption, bool Visible)
{
    QMenu* menu = FPopupMenu ? FPopupMenu.data() : FMyMenu.data();
    if (!menu)
        return false;
    AddMenuItem(menu, Tag, Caption, Visible);
    return true;
}

// An item with this tag is updated in place and RefTag is ignored. Otherwise, with RefTag 10 and
// Tag 11, item 11 goes directly before item 10 in the same menu, or with AsChild to the end of the
// submenu of item 10. If there is no item 10, it goes to the end of the top level.
bool TBaseTable::InsertMenuItem(int RefTag, int Tag, const QString& Caption, bool Visible, bool AsChild)
{
    QMenu* menu = FPopupMenu ? FPopupMenu.data() : FMyMenu.data();
    if (!menu)
        return false;
    QAction* item = FindIn(menu, Tag).Item;
    if (!item) {
        const TFound ref = FindIn(menu, RefTag);
        if (!ref.Item)
            item = NewItem(menu);
        else if (AsChild)
            item = NewItem(SubMenuOf(ref.Item));
        else
            item = NewItem(ref.Parent, ref.Item);
    }
    SetItem(item, Tag, Caption, Visible);
    BindMenuItem(item);
    return true;
}

void TBaseTable::VisibleAllMenuItem(bool Flag)
{
    ForAll(FPopupMenu, [Flag](QAction* a) { a->setVisible(Flag); });
}

// Works on the top level alone, unlike VisibleAllMenuItem, which goes through the submenus too; a
// disabled item does not open its submenu.
void TBaseTable::EnabledAllMenuItem(bool Flag)
{
    if (FPopupMenu)
        for (QAction* a : FPopupMenu->actions())
            a->setEnabled(Flag);
}

void TBaseTable::VisibleMenuItem(int Tag, bool Flag)
{
    if (QAction* a = FindMenuItem(Tag))
        a->setVisible(Flag);
}

void TBaseTable::EnabledMenuItem(int Tag, bool Flag)
{
    if (QAction* a = FindMenuItem(Tag))
        a->setEnabled(Flag);
}

void TBaseTable::CheckedMenuItem(int Tag, bool Flag)
{
    if (QAction* a = FindMenuItem(Tag)) {
        // Qt shows a check mark just on checkable items, so this has to be set along with the
        // state.
        a->setCheckable(true);
        a->setChecked(Flag);
    }
}

void TBaseTable::SetMenuItem(int Tag, const QString& Caption, bool Enabled)
{
    if (QAction* a = FindMenuItem(Tag)) {
        a->setText(Caption);
        a->setVisible(true);
        a->setEnabled(Enabled);
    }
}

// ---- macro functions

bool TBaseTable::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    // A name counts together with its number of arguments, so p[0] to p[2] below are known to
    // exist. A known name with another count falls through to the base class. The comparison is
    // case-sensitive and expects upper case.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };

    if (is("CLPCOPY", 0)) {
        CopyClick();
    } else if (is("CLPPASTE", 0)) {
        PasteClick();
    } else if (is("CLPCUT", 0)) {
        CutClick();
    } else if (is("DELSELECTED", 0)) {
        DelSelectClick();
    } else if (is("SELECTALL", 0)) {
        SelectAll();
    } else if (is("UNSELECTALL", 0)) {
        UnSelectAll();
    } else if (is("DISPLAY", 0)) {
        FormView();
    } else if (is("SETHINTSTYLE", 1)) {
        const int style = p[0].ToInteger();
        if (style >= hsDisable && style <= hsRowCol)  // other numbers name no style
            SetHintStyle(static_cast<THintStyle>(style));
    } else if (is("SETVIEWTITLE", 0)) {
        SetViewTitle();
    } else if (is("SETSTATUSTEXT", 1)) {
        // The macro gets the previous text back, so it can restore it afterwards.
        const QString old = FStatusBarText;
        FStatusBarText = p[0].ToString();
        result = old;
        return true;
    } else if (is("STATUSNAME", 1)) {
        const int i = p[0].ToInteger();
        // An index outside the list gives an empty text instead of an error.
        result = i >= 0 && i < FStatusNames.size() ? FStatusNames[i] : QString();
        return true;
    } else if (is("VISIBLEALLMENUITEM", 1)) {
        VisibleAllMenuItem(p[0].ToBool());
    } else if (is("ENABLEDALLMENUITEM", 1)) {
        EnabledAllMenuItem(p[0].ToBool());
    } else if (is("VISIBLEMENUITEM", 2)) {
        VisibleMenuItem(p[0].ToInteger(), p[1].ToBool());
    } else if (is("ENABLEDMENUITEM", 2)) {
        EnabledMenuItem(p[0].ToInteger(), p[1].ToBool());
    } else if (is("CHECKEDMENUITEM", 2)) {
        CheckedMenuItem(p[0].ToInteger(), p[1].ToBool());
    } else if (is("SETMENUITEM", 3)) {
        SetMenuItem(p[0].ToInteger(), p[1].ToString(), p[2].ToBool());
    } else if (is("CREATEMENUITEM", 3)) {
        result = CreateMenuItem(p[0].ToInteger(), p[1].ToString(), p[2].ToBool());
        return true;
    } else if (name == QLatin1String("INSERTMENUITEM") && (n == 4 || n == 5)) {
        // The fifth argument is optional; without it the item goes before the reference item, not
        // below it.
        result = InsertMenuItem(p[0].ToInteger(), p[1].ToInteger(), p[2].ToString(), p[3].ToBool(),
                                n == 5 && p[4].ToBool());
        return true;
    } else if (is("FINDMENUITEM", 1)) {
        result = FindMenuItem(p[0].ToInteger()) != nullptr;
        return true;
    } else if (is("SETVIEWRATE", 1)) {
        SetViewRate(p[0].ToInteger());
    } else {
        return TDataPageBase::ExpGetFunc(name, p, result);
    }
    // Commands without an answer of their own report true, which says that the name was handled,
    // not that anything changed: SETVIEWRATE with 500 also gives true.
    result = true;
    return true;
}
