/*
 * Runs an interactive drawing page on top of the edit controller: commands become drawing tool
 * runs, tool results become document entities, and text can be edited in place. The page owns its
 * document, which it saves and loads, while queries and edits go through FigureManager(), which
 * starts out as that same document. Mouse and menu events go first to an optional modify tool and
 * reach the controller only when the tool leaves them unhandled. FChain is set while a chain tool
 * runs, and then tool commands and undo keys act on the chain instead of the document. The modify
 * tool is installed by OnEnter and dropped by OnExit or FreeView.
 */
#include "GrpEditor.h"

#include "AsmTextDlg.h"
#include "CADBlock.h"
#include "CADText.h"
#include "Cliper.h"
#include "DocumentEx.h"
#include "DrawTables.h"
#include "InsertRect.h"
#include "ObjManager.h"
#include "PropertyEditor.h"
#include "UGForm.h"
#include "UniCanvas.h"
#include "WindsorContainer.h"
#include "XMLUtils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

KV_CLASS_IMPL(TGrpEditor, TEditEntity) {}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_GrpEditor() {}

namespace {

// Only the initialiser's side effect matters: it makes the class known to the object manager under
// its ClassID, before any page is created by that id.
const bool Registered = [] {
    ObjManager().RegisterObj(TGrpEditor::ClassID, TGrpEditor::StaticClass());
    return true;
}();

constexpr TByteColor Yellow{255, 255, 0, 255};

// Closes the in-place text editor on leaving it, Enter or Escape.
class TMemoEditorHook : public QObject {
public:
    // The hook is a child of the control and dies with it, so nobody deletes it. The page is only
    // borrowed.
    TMemoEditorHook(QWidget* control, TGrpEditor* page) : QObject(control), FPage(page)
    {
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Focus loss is passed on so that the widget still does its own handling. The closing keys
        // are swallowed, otherwise Enter would also reach the editor as input.
        if (e->type() == QEvent::FocusOut) {
            FPage->CloseInputMemo();
        } else if (e->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(e)->key();
            if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape) {
                FPage->CloseInputMemo();
                return true;
            }
        }
        return false;
    }

private:
    TGrpEditor* FPage;
};

// Creates an object of the entity's runtime class, not just a TEntity, then copies the contents.
// The caller owns the result.
TEntity* CloneOf(TEntity* e)
{
    auto* c = static_cast<TEntity*>(e->ClassType()->Create());
    c->AssignFrom(e);
    return c;
}

// Windows key flags of a wheel message to a shift state.
TShiftState ShiftOfKeyFlags(intptr_t f)
{
    // The flags are independent bits and add up: 0x0C gives ssShift and ssCtrl together, 0 gives
    // an empty state.
    TShiftState s = 0;
    if (f & 0x01)
        s |= ssLeft;
    if (f & 0x02)
        s |= ssRight;
    if (f & 0x04)
        s |= ssShift;
    if (f & 0x08)
        s |= ssCtrl;
    if (f & 0x10)
        s |= ssMiddle;
    return s;
}

}  // namespace

// Returned by reference, so a program can assign another class before it creates pages; pages that
// already exist keep their document. The class must derive from TDocument because the constructor
// casts without a check, and from TDocumentEx if the page is to have a background.
const TClassInfo*& GrpDocumentClass()
{
    static const TClassInfo* cls = TDocument::StaticClass();
    return cls;
}

TGrpEditor::TGrpEditor()
{
    Filter = QStringLiteral("通用绘图页文件[*.GPP]|*.GPP");
    DefaultExt = QStringLiteral(".GPP");
    Head.FileID = QStringLiteral("GRPEDIT");
    TableName = QStringLiteral("GRPEDIT");
    Head.Name = QStringLiteral("绘图页");
    // A floor, not an assignment: a higher version set by the base class stays.
    if (Head.Version < 100)
        Head.Version = 100;
    SetTableType(ClassID);

    // FMyFigureMan is the owned document that streams, XML and ClearAll work on. Installing it as
    // figure manager makes it the one that drawing and selecting use too.
    FMyFigureMan = static_cast<TDocument*>(GrpDocumentClass()->Create());
    FMyFigureMan->SetOwnerTable(this);
    SetFigureManager(FMyFigureMan);

    // Names must be in upper case, since DrawTool converts the name it looks for. Tags must be
    // unique, since DrawByType finds a tool by its tag.
    AddToolEntry(QStringLiteral("_LINE"), new TDrawLineTool(this), draw_Line);
    AddToolEntry(QStringLiteral("_POLYLINE"), new TDrawPolyLineTool(this), draw_PolyLine);
    AddToolEntry(QStringLiteral("_CIRCLE"), new TDrawCircleTool(this), draw_Circle);
    AddToolEntry(QStringLiteral("_DCIRCLE"), new TDrawDotCircleTool(this), draw_DCircle);
    AddToolEntry(QStringLiteral("_POLY"), new TDrawPolyTool(this), draw_Poly);
    AddToolEntry(QStringLiteral("_RECT"), new TDrawRectTool(this), draw_Rect);
    AddToolEntry(QStringLiteral("_DRECT"), new TDrawDotRectTool(this), draw_DRect);
    AddToolEntry(QStringLiteral("_ARC"), new TDrawTwoDotArcTool(this), draw_Arc);
    AddToolEntry(QStringLiteral("_DARC"), new TDrawDotArcTool(this), draw_DArc);
    AddToolEntry(QStringLiteral("_SARC"), new TDrawStartCenterAngleArcTool(this), draw_SArc);
    AddToolEntry(QStringLiteral("_CARC"), new TDrawCenterStartAngleArcTool(this), draw_CArc);
    // One tool class serves four commands through two switches: _ARC keeps the defaults
    // (anticlockwise, not big), _AARC turns the direction, _BARC takes the big arc and _ABARC does
    // both.
    auto* aarc = new TDrawTwoDotArcTool(this);
    aarc->SetIsAntiClockWise(false);
    AddToolEntry(QStringLiteral("_AARC"), aarc, draw_AArc);
    auto* barc = new TDrawTwoDotArcTool(this);
    barc->SetIsBig(true);
    AddToolEntry(QStringLiteral("_BARC"), barc, draw_BArc);
    auto* abarc = new TDrawTwoDotArcTool(this);
    abarc->SetIsAntiClockWise(false);
    abarc->SetIsBig(true);
    AddToolEntry(QStringLiteral("_ABARC"), abarc, draw_ABArc);
    AddToolEntry(QStringLiteral("_POINT"), new TDrawPointTool(this), draw_Point);

    AddCaptureMode(cmCross);
    AddCaptureMode(cmVertex);
    AddCaptureMode(cmVertical);
    AddCaptureMode(cmNearest);
    AddCaptureMode(cmAny);
    FCaptureLookSize = 12;
    FSelectLookSize = 8;
    FEditPointWidth = 8;
    FEnableFormViewTimer = false;
    // Owned by the page and never added to the document, so it is neither saved nor found by
    // document queries. It is only drawn on the canvas by the search range messages.
    FSearchRect = new TRect;
}

TGrpEditor::~TGrpEditor()
{
    // Reset directly rather than through SetModifyTool, which would cancel the command and call
    // Detach on a page that is being destroyed.
    FModifyTool.reset();  // the tool is not called any more
    delete FBzEditorWin;
    FBzEditorWin = nullptr;
    FDrawTools.clear();
    delete FSearchRect;
    FSearchRect = nullptr;
    // The controller's destructor unbinds the view; it must not see the document any more.
    TEditEntity::FreeView();
    // Undo steps, selection and highlights refer to entities of the document, so they go before it
    // does. The figure manager is then unset so that the base destructor finds no pointer to a
    // deleted document.
    ClearUndo();
    FSelected.clear();
    FSelectedOrder.clear();
    FHighLight.clear();
    SetFigureManager(nullptr);
    delete FMyFigureMan;
    FMyFigureMan = nullptr;
}

// Takes ownership of the tool. A second entry under the same name frees the first one, so this
// must not be used to replace a tool that is running.
void TGrpEditor::AddToolEntry(const QString& name, TDrawToolBase* tool, int tag)
{
    tool->SetTag(tag);
    tool->SetInChain(false);
    FDrawTools[name].reset(tool);
}

// Case does not matter to the caller. The page keeps ownership, and an unknown name gives null.
TDrawToolBase* TGrpEditor::DrawTool(const QString& name) const
{
    const auto it = FDrawTools.find(name.toUpper());
    return it == FDrawTools.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- stored forms

void TGrpEditor::ClearAll()
{
    // Selection and undo are emptied before the document, while the entities they refer to still
    // exist.
    TEditEntity::ClearAll();
    UnSelectAll();
    ClearUndo();
    FMyFigureMan->Clear();
}

void TGrpEditor::SaveToStream(TStream& stream)
{
    // The page's own data comes first and the document after it, with no marker between them;
    // LoadFromStream has to read in exactly this order.
    TEditEntity::SaveToStream(stream);
    FMyFigureMan->SaveToStream(stream);
}

void TGrpEditor::LoadFromStream(TStream& stream)
{
    TEditEntity::LoadFromStream(stream);
    FMyFigureMan->LoadFromStream(stream);
}

void TGrpEditor::XMLEnCode(TXMLNode node)
{
    TEditEntity::XMLEnCode(node);
    WriteXMLPacket(node, QStringLiteral("Elems"), FMyFigureMan);
}

void TGrpEditor::XMLDecode(TXMLNode node)
{
    TEditEntity::XMLDecode(node);
    ReadXMLPacket(node, QStringLiteral("Elems"), FMyFigureMan);  // no element: an empty document
}

void TGrpEditor::AssignFrom(TDataPageBase* sou)
{
    TEditEntity::AssignFrom(sou);
    // A source page of another kind passes on only what the base class copies; the document here
    // then stays as it was.
    if (auto* g = dynamic_cast<TGrpEditor*>(sou))
        FMyFigureMan->AssignFrom(g->FMyFigureMan);
}

// ---------------------------------------------------------------- focus and view

void TGrpEditor::OnEnter()
{
    TEditEntity::OnEnter();
    InitialModifyTool();
    if (TUGForm* f = UGForm())
        f->setFocus();
}

void TGrpEditor::OnExit()
{
    TEditEntity::OnExit();
    SetModifyTool(nullptr);
}

void TGrpEditor::FreeView()
{
    // Comes first because, with a tool installed, it cancels the running command, and that can
    // still save an open text editor. This needs both the view and the editor window alive.
    SetModifyTool(nullptr);
    delete FBzEditorWin;
    FBzEditorWin = nullptr;
    TEditEntity::FreeView();
}

void TGrpEditor::CancelCommand(bool unSelect)
{
    TEditEntity::CancelCommand(unSelect);
    if (UGForm()) {
        // Without this the next tool command would be taken as a change of segment tool for a
        // chain that has ended.
        FChain = nullptr;
        CloseInputMemo();
    }
    // Pending events are handled before returning, so other page methods may run inside this call.
    // Callers must not rely on state they read before it.
    QApplication::processEvents();
}

void TGrpEditor::DrawEntity(TEntity* entity)
{
    // The depth has to be set before the base class draws, since it applies to the calls that
    // follow. Background entities share 9999 whatever their layer; others use their layer's depth,
    // 1000 when none was set.
    if (FLogicCanvas && entity)
        FLogicCanvas->SetLayerDeep(TDocumentEx::IsBackgroundEntity(entity) ? 9999 : GetLayerDeep(entity->LayerName()));
    TEditEntity::DrawEntity(entity);
}

// ---------------------------------------------------------------- modify tool

void TGrpEditor::SetModifyTool(const IModifyToolPtr& Value)
{
    // The running command is cancelled while the old tool is still installed. The member is then
    // cleared before Detach, so a call back into the page finds no tool, and the local pointer
    // keeps the tool alive until Detach returns. Null just removes the tool.
    if (FModifyTool) {
        CancelCommand(false);
        IModifyToolPtr old = FModifyTool;
        FModifyTool.reset();
        old->Detach();
    }
    FModifyTool = Value;
}

void TGrpEditor::InitialModifyTool()
{
    const auto& c = GlobalContainer();
    // The configured service is tried first, then the basic one. If neither resolves, the page
    // works without a modify tool, which is why every use tests FModifyTool.
    IModifyToolPtr tool = c->ResolveAs<IModifyTool>(ModifyToolServiceName());
    if (!tool)
        tool = c->ResolveAs<IModifyTool>(QStringLiteral("ModifyTool.Basic"));
    SetModifyTool(tool);
    if (FModifyTool)
        FModifyTool->SetPage(this);
}

void TGrpEditor::ClearDrawToolState()
{
    if (FModifyTool)
        FModifyTool->ClearDrawToolState();
}

void TGrpEditor::DoMouseDown2D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p)
{
    if (FModifyTool) {
        // The tool claims the event by setting handled; otherwise the controller sees it as if
        // there were no tool. Move and release follow the same rule.
        bool handled = false;
        FModifyTool->MouseDown(Sender, Button, Shift, p, handled);
        if (handled)
            return;
    }
    TEditEntity::DoMouseDown2D(Sender, Button, Shift, p);
}

void TGrpEditor::DoMouseMove2D(QObject* Sender, TShiftState Shift, const TVec2& p)
{
    if (FModifyTool) {
        bool handled = false;
        FModifyTool->MouseMove(Sender, Shift, p, handled);
        if (handled)
            return;
    }
    // A running tool previews on every move; when the controller's own
    // feedback did not pass the move on, it is passed here.
    TMouseTrackEvent track = FMouseTrackEvent;
    bool tracked = false;
    // The wrapper notes whether the base class called the handler and forwards the point. It
    // refers to the local flag, so the real handler is put back right after the base call. If
    // nothing was forwarded and a command is running, the preview is called here, so a move is not
    // previewed twice.
    if (track)
        FMouseTrackEvent = [&tracked, track](const TVec2& q) {
            tracked = true;
            track(q);
        };
    TEditEntity::DoMouseMove2D(Sender, Shift, p);
    if (track) {
        FMouseTrackEvent = track;
        if (!tracked && !InCmdIdle()) {
            track(p);
            Invalidate();
        }
    }
}

void TGrpEditor::DoMouseUp2D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p)
{
    if (FModifyTool) {
        bool handled = false;
        FModifyTool->MouseUp(Sender, Button, Shift, p, handled);
        if (handled)
            return;
    }
    TEditEntity::DoMouseUp2D(Sender, Button, Shift, p);
}

QMenu* TGrpEditor::CreatePopMenu(QObject* Owner)
{
    QMenu* m = TEditEntity::CreatePopMenu(Owner);
    if (FModifyTool)
        FModifyTool->MenuCreated(m);
    return m;
}

void TGrpEditor::MenuPopup(QMenu* Menu)
{
    TEditEntity::MenuPopup(Menu);
    if (FModifyTool) {
        // The tool also gets MenuCreated from CreatePopMenu, so it may be told of the same menu
        // repeatedly and must not add its items again each time.
        FModifyTool->MenuCreated(Menu);
        FModifyTool->MenuPopup(Menu);
    }
}

void TGrpEditor::PopMenuClick(QAction* Item)
{
    // A menu command the tool carries out counts as a change of the page; one it declines goes to
    // the controller.
    if (FModifyTool && FModifyTool->MenuClick(Item)) {
        SetChanged(true);
        return;
    }
    TEditEntity::PopMenuClick(Item);
}

// ---------------------------------------------------------------- drawing tools

void TGrpEditor::RunDrawTool(const QString& name0, const QString& segTool)
{
    const QString name = name0.toUpper();
    if (name == QStringLiteral("_SHOWALL")) {
        ShowAllClick();
        Notify(1, QStringLiteral("请选择或输入操作命令:"));
        return;
    }
    TDrawToolBase* tool = DrawTool(name);
    if (!tool)
        return;
    // A chain is waiting for input further up the call stack. The command only swaps its segment
    // tool and returns, and the outer call goes on and collects the pieces. A class the chain does
    // not take, such as a circle, cancels the command.
    if (FChain) {
        FChain->SetTool(tool);
        return;
    }
    TEntityList list;
    auto* chain = dynamic_cast<TDrawToolChain*>(tool);
    try {
        if (chain) {
            // Set before the tool runs, because key presses and tool commands arriving during Edit
            // look at it. Without a known segment tool the chain starts with lines.
            FChain = chain;
            TDrawToolBase* seg = segTool.isEmpty() ? nullptr : DrawTool(segTool);
            chain->SetTool(seg ? seg : DrawTool(QStringLiteral("_LINE")));
        }
        tool->Edit(list, true);
    } catch (...) {
        // Until AddDrawEntity takes them, the made entities belong to the list, so they are freed
        // here before the exception goes on.
        FChain = nullptr;
        for (TEntity* e : list)
            delete e;
        throw;
    }
    // All entities of one run share one undo step.
    AddUndo(QStringLiteral("绘制"));
    for (TEntity* e : list)
        AddDrawEntity(e, true);
    RemoveUndo();  // drops the step when nothing was added
    FChain = nullptr;
}

bool TGrpEditor::AddDrawEntity(TEntity* entity, bool Show)
{
    // Takes ownership in every case: a vetoed entity is deleted at once, so after a false result
    // the caller's pointer is invalid. With Show false the entity goes straight to the figure
    // manager, past the controller's AddEntity.
    bool canAdd = true;
    if (OnBeforeAddEntity)
        OnBeforeAddEntity(this, entity, canAdd);
    if (!canAdd) {
        delete entity;
        return false;
    }
    if (Show)
        AddEntity(entity);
    else
        FigureManager()->AddEntity(entity);
    return true;
}

TDrawType TGrpEditor::DrawByType(TDrawType typ, TDrawType typ1)
{
    auto nameOfTag = [this](int tag) {
        for (const auto& [name, tool] : FDrawTools)
            if (tool->Tag() == tag)
                return name;
        return QString();
    };
    QString seg;
    // The range test relies on the arc kinds standing together in TDrawType. For example
    // draw_PolyLine with draw_Arc runs _POLYLINE with _ARC segments, while draw_Circle as second
    // kind is ignored and lines are used. A kind without a tool, such as draw_Text, runs nothing.
    if (typ1 == draw_Line || (typ1 >= draw_Arc && typ1 <= draw_ABArc))
        seg = nameOfTag(typ1);
    const QString name = nameOfTag(typ);
    if (!name.isEmpty())
        RunDrawTool(name, seg);
    return typ;
}

void TGrpEditor::DoBackDraw()
{
    if (FChain)
        FChain->Pop();
}

TRect* TGrpEditor::DoGetRect()
{
    TDrawToolBase* tool = DrawTool(QStringLiteral("_RECT"));
    if (!tool)
        return nullptr;
    TEntityList list;
    tool->Edit(list, true);
    // The rectangle is handed to the caller, who owns it; it is not added to the document and
    // makes no undo step. Anything else the tool made is freed, and an abandoned input gives null.
    TRect* r = list.empty() ? nullptr : dynamic_cast<TRect*>(list.front());
    for (TEntity* e : list)
        if (e != r)
            delete e;
    return r;
}

std::vector<TEntity*> TGrpEditor::WaitSelectEx(int count, TCaptureModeSet Capture)
{
    std::vector<TEntity*> sel;
    if (!WaitSelect(count, sel, Capture))
        return {};
    return sel;
}

std::vector<TEntity*> TGrpEditor::GetEntityList(const TClassInfo* AClass, const QString& hint, TCADCursor*,
                                                bool multi)
{
    UnSelectAll();
    NotifyHelp(hint);
    // EnableSelect reads this filter while the user picks; null admits every class. It must be
    // cleared on the exception path too, or later selections would stay limited to this class.
    FEnSelectClass = AClass;
    std::vector<TEntity*> r;
    try {
        r = WaitSelectEx(multi ? -1 : 1, CaptureBit(cmAny));
    } catch (...) {
        FEnSelectClass = nullptr;
        throw;
    }
    FEnSelectClass = nullptr;
    return r;
}

bool TGrpEditor::ZoomAllView()
{
    ZoomAll();
    return false;
}

void TGrpEditor::ShowAllClick()
{
    CancelCommand(true);
    ZoomAll();
}

void TGrpEditor::ShowFigure(TEntity* fg)
{
    TUGForm* f = UGForm();
    if (!f || !fg)
        return;
    // Earlier shadows are removed first so that only this figure stands out. The view then takes
    // in its extents with a factor of 1.1.
    f->CADCanvas()->ClearShadow();
    MakeShadow(fg);
    SetViewWindow(fg->Range(), 1.1, true, true);
    Invalidate();
}

// ---------------------------------------------------------------- layers and permissions

void TGrpEditor::ClearLayer(const QString& layerName)
{
    TDocument* doc = GetActiveDocument();
    // Runs backwards because deleting an entity may shrink the list and shift those behind it. The
    // canvas is cleaned once, after the loop.
    for (int i = doc->Entities().Count() - 1; i >= 0; --i) {
        auto* e = static_cast<TEntity*>(doc->Entities().Items(i));
        if (e->LayerName() == layerName)
            DeleteEntity(e);
    }
    GarbageCollect();
}

int TGrpEditor::GetLayerDeep(const QString& layerName)
{
    // Looked up with find, so asking for an unknown layer does not add an entry.
    const auto it = FDrawLayerId.find(layerName);
    return it == FDrawLayerId.end() ? 1000 : it->second;
}

void TGrpEditor::SetLayerDeep(const QString& layerName, int Id) { FDrawLayerId[layerName] = Id; }

bool TGrpEditor::LayerBits(TEntity* entity, bool& bit1, bool& bit2)
{
    // Both bits are set on every path, which lets the callers ignore the result. An entity without
    // a layer, or with one the document does not know, is therefore unrestricted. The callers take
    // bit 1 as barring selection, moving and editing, and bit 2 as barring these, capture and
    // display.
    bit1 = bit2 = false;
    auto* doc = dynamic_cast<TDocument*>(FigureManager());
    if (!doc || entity->LayerName().isEmpty())
        return false;
    TLayer* layer = doc->relLayerObject(entity->LayerName());
    if (!layer)
        return false;
    bit1 = layer->GetStateSet(1);
    bit2 = layer->GetStateSet(2);
    return true;
}

bool TGrpEditor::EnableCaptureDot(TEntity* entity)
{
    bool b1, b2;
    LayerBits(entity, b1, b2);
    // Bit 1 is left out on purpose of the rule: points of figures on such a layer can still be
    // captured though the figures cannot be selected.
    return TEditEntity::EnableCaptureDot(entity) && !GetReadOnly() && !b2;
}

bool TGrpEditor::EnableSelect(TEntity* entity)
{
    bool b1, b2;
    LayerBits(entity, b1, b2);
    return TEditEntity::EnableSelect(entity) && !GetReadOnly() &&
           (!FEnSelectClass || entity->InheritsFrom(FEnSelectClass)) && !b1 && !b2;
}

bool TGrpEditor::EnableMove(TEntity* entity)
{
    bool b1, b2;
    LayerBits(entity, b1, b2);
    return TEditEntity::EnableMove(entity) && !b1 && !b2;
}

bool TGrpEditor::EnableEditVertex(TEntity* entity)
{
    bool b1, b2;
    LayerBits(entity, b1, b2);
    return TEditEntity::EnableEditVertex(entity) && !b1 && !b2;
}

bool TGrpEditor::EnableEditEdge(TEntity* entity)
{
    bool b1, b2;
    LayerBits(entity, b1, b2);
    return TEditEntity::EnableEditEdge(entity) && !b1 && !b2;
}

bool TGrpEditor::EntityVisible(TEntity* entity)
{
    if (entity->Status() == esHide)
        return false;
    bool b1, b2;
    LayerBits(entity, b1, b2);
    return !b2;
}

// ---------------------------------------------------------------- background

TDocument* TGrpEditor::GetActiveDocument()
{
    auto* doc = dynamic_cast<TDocument*>(FigureManager());
    // A missing figure manager fails the cast as well, so callers never get null.
    if (!doc)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return doc;
}

TObject* TGrpEditor::GetBackground()
{
    // Needs a TDocumentEx. The default document class is plain TDocument, so reading or setting
    // the background then raises, while SetBackGroundState and DrawBackGround quietly skip it.
    auto* doc = dynamic_cast<TDocumentEx*>(FigureManager());
    if (!doc)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return doc->Background();
}

void TGrpEditor::SetBackground(TObject* Value)
{
    auto* doc = dynamic_cast<TDocumentEx*>(FigureManager());
    if (!doc)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    // The old figures leave selection and canvas before the switch, since afterwards the document
    // no longer leads to them. They are not deleted; the background is not owned.
    if (TFigureManager* old = doc->Background()) {
        for (TEntity* e : old->Figures()) {
            if (IsInSelected(e))
                RemoveSelected(e);
            MarkGarbageFromCanvas(e);
        }
        GarbageCollect();
    }
    // Null, or an object that is not a figure manager, leaves the page without a background.
    doc->SetBackground(dynamic_cast<TFigureManager*>(Value));
    if (TFigureManager* bg = doc->Background())
        for (TEntity* e : bg->Figures()) {
            e->SetStateSet(1, FBackgroundState > 0);
            DrawEntity(e);
        }
    Invalidate();
}

void TGrpEditor::SetBackGroundState(int state)
{
    // Kept even without a background, because SetBackground applies it to the figures of the next
    // one.
    FBackgroundState = state;
    auto* doc = dynamic_cast<TDocumentEx*>(FigureManager());
    if (doc && doc->Background())
        for (TEntity* e : doc->Background()->Figures())
            e->SetStateSet(1, state > 0);
}

void TGrpEditor::DrawBackGround()
{
    auto* doc = dynamic_cast<TDocumentEx*>(FigureManager());
    if (doc && doc->Background())
        for (TEntity* e : doc->Background()->Figures())
            if (EntityVisible(e))
                DrawEntity(e);
    Invalidate();
}

// ---------------------------------------------------------------- clipboard

void TGrpEditor::CopyClick()
{
    TClipperBoard& cb = CliperBoard();
    cb.Clear();
    for (TEntity* e : Selected())
        cb.Add(e);
    cb.CopyToSysCliperBoard(0u, GetMemoManagerBuffer());
}

void TGrpEditor::CopyPointClick()
{
    TClipperBoard& cb = CliperBoard();
    cb.Clear();
    NotifyHelp(QStringLiteral("请选择插入点："));
    TVec2 p;
    if (GetPoint(p)) {
        TBlock blk;
        // Copies go into the block, so the selected entities stay where they are in the document.
        for (TEntity* e : Selected())
            blk.AddEntity(CloneOf(e));
        // The picked point becomes the block's origin, which PasteClick uses as the base for its
        // offset.
        blk.SetOrigin(p);
        cb.Add(&blk);
        cb.CopyToSysCliperBoard(0u, GetMemoManagerBuffer());
    }
    ResetHelp();
}

bool TGrpEditor::GetCanPaste() { return CliperBoard().GetObjCount(0u) > 0; }

void TGrpEditor::BeforePaste(TEntity* entity)
{
    // Bit 8 would make the document treat the pasted entity as part of its background, so it is
    // cleared unless the page works on the background itself.
    if (!FUseBackGround)
        TDocumentEx::SetBackgroundEntity(entity, false);
}

void TGrpEditor::PasteEntities(const QList<TDataPacket*>& objs, const TVec2* offset)
{
    TDocument* doc = dynamic_cast<TDocument*>(FigureManager());
    UnSelectAll();
    for (TDataPacket* o : objs) {
        auto* e = dynamic_cast<TEntity*>(o);
        if (!e)
            continue;
        if (offset) {
            e->Move(*offset);
            BeforePaste(e);
            // A block may bring entities from another drawing. A layer the document lacks is
            // created with just the name, so that the pasted entity's layer can be found.
            if (doc && !e->LayerName().isEmpty() && !doc->relLayerObject(e->LayerName())) {
                auto* layer = new TLayer;
                layer->Name = e->LayerName();
                doc->AddLayer(layer);
            }
        } else {
            BeforePaste(e);
        }
        // The document receives a new copy; the clipboard object is neither added nor freed here.
        AddEntity(NewCopyEntity(e));
    }
    Invalidate();
}

void TGrpEditor::PasteClick()
{
    const QList<TDataPacket*>& objs = CliperBoard().GetObjs(TEntity::StaticClass(), 0u);
    // Only the first object decides: a block is placed by a picked point, anything else is pasted
    // where it was copied from.
    auto* blk = objs.isEmpty() ? nullptr : dynamic_cast<TBlock*>(objs.first());
    if (!blk) {
        AddUndo(QStringLiteral("粘贴"));
        if (!objs.isEmpty())
            PasteEntities(objs, nullptr);
        RemoveUndo();
        return;
    }
    NotifyHelp(QStringLiteral("请选择插入点："));
    const TVec2 origin = blk->Origin();
    TVec2 p;
    const bool got = GetPointTrack(blk, origin, p);  // the block follows the mouse from its origin
    if (got) {
        // With origin (10, 10) and picked point (15, 12) each child moves by (5, 2), which keeps
        // their positions relative to each other.
        const TVec2 offset = p - origin;
        AddUndo(QStringLiteral("粘贴"));
        if (blk->GetEntityCount() > 0) {
            QList<TDataPacket*> children;
            for (int i = 0; i < blk->GetEntityCount(); ++i)
                children.append(blk->GetEntity(i));
            PasteEntities(children, &offset);
        }
        RemoveUndo();
    }
    ResetHelp();
    Invalidate();
}

void TGrpEditor::CutClick()
{
    // The copy must come first, as deleting empties the selection it is made from.
    CopyClick();
    DelSelectClick();
    FormView();
}

// ---------------------------------------------------------------- keys

void TGrpEditor::DoKeyDown(QObject* Sender, int& Key, TShiftState Shift)
{
    if (Shift & ssCtrl) {
        if (Key == Qt::Key_V) {
            PasteClick();
            return;
        }
        if (Key == Qt::Key_C) {
            CopyClick();
            return;
        }
        if (Key == Qt::Key_X) {
            CutClick();
            return;
        }
    }
    TEditEntity::DoKeyDown(Sender, Key, Shift);
}

void TGrpEditor::DoCheckKey(int& Key, TShiftState Shift, bool& Handled)
{
    if (!UGForm())
        return;
    if (FChain) {
        if (Key == Qt::Key_R && !(Shift & ssCtrl)) {
            FChain->Pop();
            Handled = true;
            return;
        }
        // Ctrl+Z takes back chain pieces only while there are some; with an empty chain it goes to
        // the base class like any other key.
        if (Key == Qt::Key_Z && (Shift & ssCtrl) && FChain->ChainCount() > 0) {
            FChain->Pop();
            Handled = true;
            return;
        }
    }
    TEditEntity::DoCheckKey(Key, Shift, Handled);
}

void TGrpEditor::InputBoxKeyDown(QObject* Sender, int& Key, TShiftState Shift)
{
    if (FChain && Key == Qt::Key_R) {
        FChain->Pop();
        // The key has been used up as a command; zero leaves the caller nothing to act on.
        Key = 0;
        return;
    }
    TEditEntity::InputBoxKeyDown(Sender, Key, Shift);
}

// ---------------------------------------------------------------- search

void TGrpEditor::SearchClick()
{
    if (UGForm())
        TAsmTextDlg::RunSearchDlg(this);
}

void TGrpEditor::ClearSearch()
{
    ClearHighLight();
    FInSearchText.clear();
}

void TGrpEditor::SearchText(TDocMessage& m)
{
    auto* rec = reinterpret_cast<TTxSearchPara*>(m.p1);
    QString text;
    int type = 0;
    bool forward = true, ignoreCase = false;
    // A record in p1 brings all settings, including the position to step from. Without one they
    // come from sp1, p2, p4 and p5, and the position of the last search is kept.
    if (rec) {
        FSearchTxtPos = rec->CurPos;
        text = rec->Key;
        type = rec->FsType;
        forward = rec->Down;
        ignoreCase = rec->IngCase;
    } else {
        text = m.sp1;
        type = int(m.p2);
        forward = m.p4 != 0;
        ignoreCase = m.p5 != 0;
    }
    TSearchEntityList temp;
    auto* holder = dynamic_cast<TSearchEntityList*>(m.obj);
    // A caller that passes a list holder gets the matches in it; otherwise they go into a local
    // list and only the count is returned.
    TEntityList& list = holder ? holder->Items : temp.Items;
    if (text.isEmpty()) {
        m.p1 = 0;
        return;
    }
    // The pattern only tells whether the search changed, which clears the old highlights. For
    // "abc" type 0 gives %abc%, type 2 abc% and type 3 %abc. The document is searched with the
    // plain text and the type.
    QString pattern = ignoreCase ? text.toUpper() : text;
    switch (type) {
    case 0: pattern = QLatin1Char('%') + pattern + QLatin1Char('%'); break;
    case 2: pattern += QLatin1Char('%'); break;
    case 3: pattern = QLatin1Char('%') + pattern; break;
    default: break;
    }
    if (pattern != FInSearchText)
        ClearHighLight();
    const int n = GetActiveDocument()->SearchText(list, text, type, ignoreCase, true, QString());
    if (n >= 1) {
        // The old position is clamped because the new search may find fewer matches, then moved
        // one step round the ring. With 3 matches, forward from 2 gives 0 and backward from 0
        // gives 2.
        int pos = std::clamp(FSearchTxtPos, 0, n - 1);
        if (forward)
            pos = pos + 1 > n - 1 ? 0 : pos + 1;
        else
            pos = pos - 1 < 0 ? n - 1 : pos - 1;
        FSearchTxtPos = pos;
        for (TEntity* e : list)
            AddHighLight(e);
        ShowFigure(list[size_t(pos)]);
    }
    if (rec)
        rec->RetPos = FSearchTxtPos;
    FInSearchText = pattern;
    // p1 carries the record's address in and the match count out, so it must be set again before
    // the message is reused.
    m.p1 = n;
}

// ---------------------------------------------------------------- messages

int32_t TGrpEditor::DispatchMsg(TDataPageBase* sender, TDocMessage& m)
{
    switch (m.msg) {
    case 1417:
        // p4 holds the key flags, p1 the wheel value and p2, p3 the position.
        DoMouseWheelEx(ShiftOfKeyFlags(m.p4), int(m.p1), QPoint(int(m.p2), int(m.p3)));
        return 0;
    case 1419:
        if (auto* t = dynamic_cast<TMText*>(m.obj)) {
            // The drawn form of the old text has to be discarded before the new one is drawn under
            // the same entity.
            MarkGarbageFromCanvas(t);
            GarbageCollect();
            DrawEntity(t);
            Invalidate();
        }
        return 0;
    case 3107: SearchText(m); return 0;
    case 3112:
        ClearSearch();
        MarkGarbageFromCanvas(FSearchRect);
        GarbageCollect();
        return 0;
    case 3156: {
        TVec2 a, b;
        NotifyHelp(QStringLiteral("绘制矩形搜索范围，指定起点 "));
        if (GetPoint(a, CaptureBit(cmAny))) {
            NotifyHelp(QStringLiteral("绘制矩形搜索范围，指定终点 "));
            // The corners reach the sender in ap1 to ap4 only when both inputs succeed; after a
            // cancel these fields and the old rectangle are unchanged.
            if (GetRect(a, b, CaptureBit(cmAny))) {
                m.ap1 = a.X;
                m.ap2 = a.Y;
                m.ap3 = b.X;
                m.ap4 = b.Y;
                FSearchRect->FormRect(a, b, 0);
                FSearchRect->SetColor(Yellow);
                FSearchRect->SetLineWeight(10);
                FSearchRect->SetIsDash(true);
                MarkGarbageFromCanvas(FSearchRect);
                GarbageCollect();
                DrawEntity(FSearchRect);
                Invalidate();
            }
        }
        ResetHelp();
        return 0;
    }
    case 3160:
        MarkGarbageFromCanvas(FSearchRect);
        GarbageCollect();
        Invalidate();
        return 0;
    default: return TEditEntity::DispatchMsg(sender, m);
    }
}

// ---------------------------------------------------------------- in-place text editor

void TGrpEditor::PopModiyMemo(TEntity* entity)
{
    auto* text = dynamic_cast<TMText*>(entity);
    if (!text)
        return;
    IPropertyEditorPtr editor = PropertyEditorManager()->GetEditor(entity->ClassName());
    if (!editor)
        return;
    TControlClass make = editor->ControlClass();
    TUGForm* view = UGForm();
    if (!make || !view)
        return;
    // The controller stays disabled while the text editor is open; CloseInputMemo enables it
    // again. The closing guard is reset here, since it stays set after each close.
    FEnabled = false;
    FCurEditBianZhu = text;
    FInCloseInputMemo = false;
    delete FBzEditorWin;
    FBzEditorWin = make(view);
    MonComponent()->AddMonComponent(FBzEditorWin);
    FBzEditorWin->hide();
    QWidget* parent = view->parentWidget() ? view->parentWidget() : view;
    FBzEditorWin->setParent(parent);
    new TMemoEditorHook(FBzEditorWin, this);
    // sendEvent returns after the editor has handled the event, so the text is loaded before the
    // window is shown.
    TEntityTextEvent load(TEntityTextEvent::LoadText, entity);
    QCoreApplication::sendEvent(FBzEditorWin, &load);
    const TARect r = entity->Range();
    int sx = 0, sy = 0;
    // The window's top left corner goes to the smallest X and largest Y of the entity's extents.
    // mapTo requires an ancestor of the view, which the chosen parent is, or the view itself.
    view->WorldToScreen2D(std::min(r.X1(), r.X2()), std::max(r.Y1(), r.Y2()), sx, sy);
    FBzEditorWin->move(view->mapTo(parent, QPoint(sx, sy)));
    FBzEditorWin->show();
    FBzEditorWin->setFocus();
}

void TGrpEditor::CloseInputMemo()
{
    // Hiding the window makes it lose focus, and the hook then calls this method again; the guard
    // keeps the text from being saved twice.
    if (FInCloseInputMemo || !FCurEditBianZhu)
        return;
    FInCloseInputMemo = true;
    TEntity* edited = FCurEditBianZhu;
    if (FBzEditorWin) {
        TEntityTextEvent save(TEntityTextEvent::SaveText, edited);
        QCoreApplication::sendEvent(FBzEditorWin, &save);
        // Only hidden, not deleted, because this call may come from the window's own event
        // handling. The next PopModiyMemo, FreeView or the destructor frees it.
        FBzEditorWin->hide();
    }
    // Runs after the save event, so it sees the edited text.
    AfterNoteEdit(edited);
    FCurEditBianZhu = nullptr;
    FEnabled = true;
    if (TUGForm* f = UGForm())
        f->setFocus();
}
