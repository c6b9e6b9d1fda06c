/*
 * Turns the mouse, key and input box events of a bound TUGForm into points, values, selections and
 * entity edits. A command calls a Get function or WaitSelect, which sets FCurrentCmdMode and pumps
 * the event loop; the event handlers run inside that pump, leave their answer in FCurPos, FValue
 * or the selection, and change the mode to end the wait. Entity edits record their undo first and
 * then change the figure manager, the entity or the layer. As events run in the middle of a
 * command, the view may go or the editor be released during a wait, so deletion is put off until
 * the outermost wait has ended.
 */
#include "EditEntity.h"

#include "CADCursor.h"
#include "DrawTables.h"
#include "Controls.h"
#include "EntityCollection.h"
#include "Hints.h"
#include "ObjManager.h"
#include "OpenGLLogicalCanvas.h"
#include "ScreenCursors.h"
#include "TickCount.h"
#include "UniCanvas.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>

#include <cmath>

KV_CLASS_IMPL(TEditEntity, TBaseTable) {}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_EditEntity() {}

namespace {

// Registers the page kind with the object manager when the library loads.
const bool Registered = [] {
    ObjManager().RegisterObj(TEditEntity::ClassID, TEditEntity::StaticClass());
    return true;
}();

bool IsIdleMode(TCommandMode m) { return m == CMD_Cancel || m == CMD_Done || m == CMD_Accept; }

// Rounded half away from zero; values within 1e-5 of 0 give 0.
long long EchoRound(double v)
{
    if (std::fabs(v) < 1e-5)
        return 0;
    // The sign is taken off before rounding: -2.5 becomes floor(2.5 + 0.5) = 3 and then -3, where
    // floor(-2.5 + 0.5) would give -2.
    return v < 0 ? -static_cast<long long>(std::floor(-v + 0.5)) : static_cast<long long>(std::floor(v + 0.5));
}

QString EchoPoint(const TVec2& p)
{
    return QStringLiteral("%1,%2").arg(EchoRound(p.X)).arg(EchoRound(p.Y));
}

// At most one decimal, trailing zeros and a trailing point cut.
QString EchoValue(double v)
{
    QString s = QString::number(v, 'f', 1);
    // The test for a point protects whole numbers: 100 is first "100.0", then "100.", and loses
    // only the point after that. -0.04 comes out as "-0.0", is cut to "-0" and ends as "0".
    while (s.contains(QLatin1Char('.')) && s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

TShiftState ShiftOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier)
        s |= ssShift;
    if (mods & Qt::AltModifier)
        s |= ssAlt;
    if (mods & Qt::ControlModifier)
        s |= ssCtrl;
    if (buttons & Qt::LeftButton)
        s |= ssLeft;
    if (buttons & Qt::RightButton)
        s |= ssRight;
    if (buttons & Qt::MiddleButton)
        s |= ssMiddle;
    return s;
}

TMouseButton ButtonOf(Qt::MouseButton b)
{
    if (b == Qt::RightButton)
        return mbRight;
    if (b == Qt::MiddleButton)
        return mbMiddle;
    // Any button that is neither right nor middle is reported as the left one.
    return mbLeft;
}

// Enter, leave and double click of the view, the view's end, and the keys of
// its input boxes reach the controller through this filter.
class TViewHook : public QObject {
public:
    TViewHook(TEditEntity* editor, TUGForm* form) : FEditor(editor), FForm(form)
    {
        form->installEventFilter(this);
        for (QWidget* box : {static_cast<QWidget*>(form->InputBox), static_cast<QWidget*>(form->InputBoxEx)})
            if (box)
                box->installEventFilter(this);
    }
    ~TViewHook() override
    {
        // The form may die before the hook; FForm is then null and there is nothing left to take
        // the filter from.
        if (FForm) {
            FForm->removeEventFilter(this);
            for (QWidget* box : {static_cast<QWidget*>(FForm->InputBox), static_cast<QWidget*>(FForm->InputBoxEx)})
                if (box)
                    box->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == FForm) {
            switch (e->type()) {
            case QEvent::Enter: FEditor->FormMouseEnter(o); break;
            case QEvent::Leave: FEditor->FormMouseLeave(o); break;
            case QEvent::MouseButtonDblClick: FEditor->FormDblClick(o); break;
            default: break;
            }
        } else if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            // The keypad bit is kept in the key code, so that a keypad key can be told from the
            // same key on the main block.
            int key = k->key() | int(k->modifiers() & Qt::KeypadModifier);
            FEditor->InputBoxKeyDown(o, key, ShiftOf(k->modifiers(), {}));
            // A key of 0 after the call means that it was used up; returning True keeps the box
            // from seeing it. The form's own events are only watched and always go on to the form.
            if (key == 0)
                return true;
        }
        return false;
    }

private:
    TEditEntity* FEditor;
    QPointer<TUGForm> FForm;
};

} // namespace

TEditClock& TEditEntity::Clock()
{
    // One clock serves all editors: PumpOnce sleeps by it, and the time a mouse button is held is
    // measured with it.
    static TEditClock clock{&SystemTickCount, [](int ms) { QThread::msleep(ms); }};
    return clock;
}

TEditEntity::TEditEntity()
{
    Filter = QStringLiteral("图形编辑器[*.Edit]|*.Edit");
    DefaultExt = QStringLiteral(".Edit");
    Head.FileID = QStringLiteral(".Edit");
    Head.Version = 101;
    Head.Name = QStringLiteral("图形编辑器");
    TableName = QStringLiteral("EditEntity");
    SetTableType(ClassID);
    FHintStyle = hsDefault;
}

TEditEntity::~TEditEntity()
{
    // The view's handlers call into this object: unbind them first.
    TEditEntity::FreeView();
    // SetView(nullptr) takes off the handlers, whose lambdas hold this object's pointer and would
    // outlive it in the form.
    if (FUGForm)
        SetView(nullptr);
    ClearUndoLists();
    FObservers.clear();
    FSelected.clear();
    FSelectedOrder.clear();
    FHighLight.clear();
    FreeCaptureCursors();
}

void TEditEntity::Release()
{
    // A waiting command still has frames of this object on the stack, so it must not be deleted
    // here. The cancelled mode makes the wait loop return, and EndWait does the deletion.
    if (FWaitDepth > 0) {
        FFreePending = true;
        FCurrentCmdMode = CMD_Cancel;
        return;
    }
    delete this;
}

void TEditEntity::EndWait()
{
    // Called from ~TWaitScope with the depth already lowered. When waits are nested, the inner
    // ones find a depth above 0 and only the outermost goes on to free the editor.
    if (FWaitDepth > 0 || !FFreePending)
        return;
    // Freed from the event loop, after the command that waited has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
            if (FWaitDepth > 0)
                return;  // a new wait began; it frees the editor when it ends
            delete this;
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- view binding

TUGForm* TEditEntity::UGForm() const { return FUGForm.data(); }

QWidget* TEditEntity::CreateView(QWidget* AOwner) { return new TUGForm(AOwner); }

void TEditEntity::FreeCaptureCursors()
{
    for (auto& [mode, cursor] : FCursorManager)
        delete cursor;
    FCursorManager.clear();
}

// Unbinds the old view completely before binding the new one: hints, handlers and hook go first,
// then the canvas wrapper and the capture cursors made for it. Null, or a widget that is no
// TUGForm, leaves the editor without a view. Binding ends with the capture cursors and then the
// colours, because SetDefaultColors also colours those cursors.
void TEditEntity::SetView(QWidget* Value)
{
    FHintExt.reset();
    if (TUGForm* old = FUGForm.data()) {
        old->OnMouseWheel = nullptr;
        old->OnMouseMove = nullptr;
        old->OnMouseDown = nullptr;
        old->OnMouseUp = nullptr;
        old->OnKeyDown = nullptr;
        old->OnAfterZoom = nullptr;
        old->OnAfterTranslate = nullptr;
    }
    FViewHook.reset();
    // A command waiting for input loses its view: the wait ends with False.
    if (FWaitDepth > 0 && Value != FUGForm.data())
        FCurrentCmdMode = CMD_Cancel;
    TBaseTable::SetView(Value);
    FLogicCanvas.reset();
    FreeCaptureCursors();
    FUGForm = dynamic_cast<TUGForm*>(Value);
    if (!Value || !FUGForm) {
        FUGForm = nullptr;
        FShowTimer.reset();
        return;
    }
    TUGForm* form = FUGForm.data();
    FHintExt = std::make_unique<THintExtend>();
    FHintExt->SetControl(form);
    FHintExt->OnHintCheck = [this](QWidget* Source, int X, int Y, QString& HintStr, int32_t& ShowID) {
        DoHintCheck(Source, X, Y, HintStr, ShowID);
    };
    form->OnMouseWheel = [this](TUGForm* f, QWheelEvent* e) {
        // the zoom keeps the point under the pointer where the wheel turned
        f->SetLastX(int(std::floor(e->position().x())));
        f->SetLastY(int(std::floor(e->position().y())));
        bool handled = false;
        FormMouseWheel(f, ShiftOf(e->modifiers(), e->buttons()), e->angleDelta().y(), e->position().toPoint(),
                       handled);
        e->setAccepted(handled);
    };
    form->OnMouseMove = [this](TUGForm* f, QMouseEvent* e) {
        FormMouseMove(f, ShiftOf(e->modifiers(), e->buttons()), int(e->position().x()), int(e->position().y()));
    };
    form->OnMouseDown = [this](TUGForm* f, QMouseEvent* e) {
        FormMouseDown(f, ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), int(e->position().x()),
                      int(e->position().y()));
    };
    form->OnMouseUp = [this](TUGForm* f, QMouseEvent* e) {
        FormMouseUp(f, ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), int(e->position().x()),
                    int(e->position().y()));
    };
    form->OnKeyDown = [this](TUGForm* f, QKeyEvent* e) {
        int key = e->key();
        FormKeyDown(f, key, ShiftOf(e->modifiers(), {}));
    };
    form->OnAfterZoom = [this](TUGForm* f) {
        if (f->ShowMode() & ugsm2D)
            DoAfterZoom();
    };
    // This copies the handler, so OnAfterZoom must be set before it. Both zooming and translating
    // change the visible range.
    form->OnAfterTranslate = form->OnAfterZoom;
    FViewHook = std::make_unique<TViewHook>(this, form);
    // The hook is the context of the connection: once SetView drops the hook, the end of the old
    // form no longer reaches ViewDestroyed.
    QObject::connect(form, &QObject::destroyed, FViewHook.get(), [this] { ViewDestroyed(); });
    FLogicCanvas = std::make_unique<TOpenGLLogicalCanvas>(form->CADCanvas());
    form->SetShowMode(ugsm2D);
    // The setting is a percentage: 30 gives a factor of 0.7.
    form->CADCanvas()->SetColorFactor(float(1 - _ColorTransValue / 100.0));
    // Works as a single shot: each time it is enabled it waits 20 ms, switches itself off and
    // draws once. It switches off before drawing, so that a drawing pass can enable it again. The
    // form is looked up when it fires, which lets the timer stay when one view replaces another.
    if (!FShowTimer) {
        FShowTimer = std::make_unique<TTimer>();
        FShowTimer->SetEnabled(false);
        FShowTimer->SetInterval(20);
        FShowTimer->OnTimer = [this](TTimer* t) {
            t->SetEnabled(false);
            if (FUGForm)
                DoDrawFigures();
        };
    }
    CreateCaptureCursors(FCursorManager, form);
    SetDefaultColors();
}

// Runs inside the form's destroyed signal, delivered with the hook as its context. The hook is
// therefore released and deleted later from the event loop, not in the middle of its own call. A
// waiting command is cancelled, since no input can come any more.
void TEditEntity::ViewDestroyed()
{
    // The view is going: nothing of it may be touched any more.
    FViewHook.release()->deleteLater();
    FLogicCanvas.reset();
    FreeCaptureCursors();
    FHintExt.reset();
    FShowTimer.reset();
    FUGForm = nullptr;
    if (FWaitDepth > 0)
        FCurrentCmdMode = CMD_Cancel;
}

void TEditEntity::FreeView()
{
    FHintExt.reset();
    TBaseTable::FreeView();
    FLogicCanvas.reset();
    FreeCaptureCursors();
    FShowTimer.reset();
}

void TEditEntity::SetDefaultColors()
{
    TUGForm* form = UGForm();
    if (!form)
        return;
    TUniCanvas* c = form->CADCanvas();
    c->SetMouseOnColor({192, 64, 128, 128});
    c->SetSelectedColor({0, 0, 255, 200});
    c->SetHighlightColor({255, 50, 255, 200});
    c->SetShadowColor({0, 255, 255, 100});
    FMouseTrackColor = {0, 255, 255, 100};
    FEditPointColor = {0, 128, 128, 200};
    form->SetBackGroundColor(clBlack);
    for (auto& [mode, cursor] : FCursorManager)
        if (cursor)
            cursor->SetCursorColor({251, 251, 100, 255});
}

TUGShowMode TEditEntity::ShowMode() const { return FUGForm ? FUGForm->ShowMode() : TUGShowMode(0); }

void TEditEntity::SetShowMode(TUGShowMode mode)
{
    if (!FUGForm || FUGForm->ShowMode() == mode)
        return;
    UnSelectAll();
    FUGForm->SetShowMode(mode);
}

void TEditEntity::SetMouseStatus(TMouseStatus s)
{
    FMouseStatus = s;
    SetControlCursor(UGForm(), s == msTranslate ? crSizeAll : crArrow);
}

TFigureManager* TEditEntity::GetFigureManager() { return FInnerFigureManager; }

void TEditEntity::SetFigureManager(TFigureManager* Value) { FInnerFigureManager = Value; }

// ---------------------------------------------------------------- modes and waits

TCursor TEditEntity::ModeCursor() const
{
    // A cursor chosen through SetCursorFile outranks the one of the mode until an empty name sets
    // it back to 0.
    if (FUserDefCursor != 0)
        return FUserDefCursor;
    switch (FCurrentCmdMode) {
    case CMD_Cancel:
    case CMD_Done:
    case CMD_Accept: return crArrow;
    case CMD_EditVertex: return crSizeNWSE;
    case CMD_EditEdge: return crHSplit;
    case CMD_Move: return FSelected.size() == 1 ? crDrag : crMultiDrag;
    default: return FCurrentCmdMode >= 14 ? crArrow : crCross;
    }
}

void TEditEntity::SetCommandMode(TCommandMode mode)
{
    FCurrentCmdMode = mode;
    SetControlCursor(UGForm(), ModeCursor());
}

// WaitSelect runs in CMD_Done, which counts as an idle mode, so FInWaitSelect is needed to tell a
// command waiting for entities from no command at all.
bool TEditEntity::GetInCmdIdle() { return IsIdleMode(FCurrentCmdMode) && !FInWaitSelect; }

void TEditEntity::PumpOnce()
{
    // The sleep keeps the wait loops from using a whole processor. Any handler may run in
    // processEvents, including ones that change the mode, unbind the view or call Release, so
    // callers must read the state again afterwards.
    Clock().Sleep(10);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace {
// Restores the capture set and leaves the wait, also on an exception.
struct TWaitScope {
    TWaitScope(TCaptureModeSet& set, TCaptureModeSet capture, int& depth, std::function<void()> end)
        : Set(set), Saved(set), Depth(depth), End(std::move(end))
    {
        // A capture set of 0 means that the caller has no wish of its own, and the current set
        // stays in force.
        if (capture != 0)
            Set = capture;
        ++Depth;
    }
    ~TWaitScope()
    {
        // The depth must fall before End is called: EndWait returns at once while it is above 0,
        // and a released editor would never be freed.
        Set = Saved;
        --Depth;
        End();
    }
    TCaptureModeSet& Set;
    TCaptureModeSet Saved;
    int& Depth;
    std::function<void()> End;
};
} // namespace

// Waits until the mode becomes one of the four ending modes. A click that answers sets CMD_Done
// and gives True; CMD_Cancel, CMD_Accept and CMD_Change give False. An editor already released
// starts no new wait and answers False at once, so commands that ask in a loop come to an end.
bool TEditEntity::WaitInput(TCommandMode mode, TCaptureModeSet Capture, const std::function<void()>& setRefs)
{
    if (FFreePending)
        return false;
    TWaitScope scope(FCaptureModeSet, Capture, FWaitDepth, [this] { EndWait(); });
    SetCommandMode(mode);
    // The reference values are set before the first pump, so no mouse event sees the new mode with
    // the values of an earlier command.
    if (setRefs)
        setRefs();
    bool result = true;
    for (;;) {
        const TCommandMode m = FCurrentCmdMode;
        if (m == CMD_Cancel || m == CMD_Done || m == CMD_Accept || m == CMD_Change)
            return result;
        PumpOnce();
        const TCommandMode n = FCurrentCmdMode;
        if (n == CMD_Cancel || n == CMD_Accept || n == CMD_Change)
            result = false;
    }
}

bool TEditEntity::GetPoint(TVec2& point, TCaptureModeSet Capture)
{
    const bool r = WaitInput(CMD_GetPoint, Capture, {});
    // Written even when the wait failed; it is then just the last FCurPos, so the caller must test
    // the result before using the point. The other Get functions do the same with FCurPos or
    // FValue.
    point = FCurPos;
    return r;
}

bool TEditEntity::GetPointCur(TVec2& point, TCaptureModeSet Capture, TCADCursor* cursor)
{
    // The cursor is lent for this one wait and the former one is put back on both ways out, an
    // exception included.
    TCADCursor* saved = FCurCursor;
    FCurCursor = cursor;
    bool r = false;
    try {
        r = GetPoint(point, Capture);
    } catch (...) {
        FCurCursor = saved;
        throw;
    }
    FCurCursor = saved;
    return r;
}

bool TEditEntity::GetLine(const TVec2& RefPoint, TVec2& point, TCaptureModeSet Capture)
{
    const bool r = WaitInput(CMD_GetLine, Capture, [&] { FRefPoint = RefPoint; });
    point = FCurPos;
    return r;
}

bool TEditEntity::GetRect(const TVec2& RefPoint, TVec2& point, TCaptureModeSet Capture)
{
    const bool r = WaitInput(CMD_GetRect, Capture, [&] { FRefPoint = RefPoint; });
    point = FCurPos;
    return r;
}

bool TEditEntity::GetDist(const TVec2& RefPoint, double& d, TCaptureModeSet Capture)
{
    const bool r = WaitInput(CMD_GetDist, Capture, [&] {
        FRefPoint = RefPoint;
        // Starts from 0 because a click takes a reference value above 0 as the distance instead of
        // measuring it.
        FRefValue = 0;
        FRefValueEx = 0;
    });
    d = FValue;
    return r;
}

bool TEditEntity::GetAngle(const TVec2& RefPoint, double Radius, double RefAngle, double& Angle,
                           TCaptureModeSet Capture)
{
    const bool r = WaitInput(CMD_GetAngle, Capture, [&] {
        FRefPoint = RefPoint;
        // The click's direction is measured against this angle, in degrees; see CMD_GetAngle in
        // DoMouseDown2D.
        FRefValue = RefAngle;
        FRefValueEx = Radius;
    });
    Angle = FValue;
    return r;
}

bool TEditEntity::GetValue(double& val, TCaptureModeSet Capture)
{
    const bool r = WaitInput(CMD_GetValue, Capture, {});
    val = FValue;
    return r;
}

// With count above 0 it waits until that many entities are selected; otherwise the user selects
// freely and ends with a right click, which turns CMD_Done into CMD_Accept. The earlier selection
// is dropped first. Selected stays empty when the result is False.
bool TEditEntity::WaitSelect(int count, std::vector<TEntity*>& Selected, TCaptureModeSet Capture)
{
    Selected.clear();
    if (FFreePending)
        return false;
    TWaitScope scope(FCaptureModeSet, Capture, FWaitDepth, [this] { EndWait(); });
    UnSelectAll();
    FInWaitSelect = true;
    // CMD_Done sends left clicks to IdleClick, as when no command runs.
    SetCommandMode(CMD_Done);
    bool result = false;
    try {
        if (count > 0) {
            for (;;) {
                // The test is "at least", as several entities may have been added during one pump;
                // Selected can then hold more than count.
                if (int(FSelected.size()) >= count) {
                    result = true;
                    break;
                }
                PumpOnce();
                if (FCurrentCmdMode == CMD_Cancel || FCurrentCmdMode == CMD_Accept)
                    break;
            }
        } else {
            for (;;) {
                // Accepting with nothing selected is still True, with an empty list, so the caller
                // must be ready for that.
                if (FCurrentCmdMode == CMD_Accept) {
                    if (FSelected.empty())
                        SetCommandMode(CMD_Done);
                    result = true;
                    break;
                }
                PumpOnce();
                if (FCurrentCmdMode == CMD_Cancel)
                    break;
            }
        }
    } catch (...) {
        FInWaitSelect = false;
        throw;
    }
    FInWaitSelect = false;
    // The list is taken from FSelectedOrder, which keeps the order of selection.
    if (result)
        Selected = FSelectedOrder;
    return result;
}

void TEditEntity::ClearRubberBand()
{
    // The rubber band has a fixed draw id of its own; ClearCursor deletes -9999 in the same way,
    // so either can go without the other.
    if (TUGForm* f = UGForm())
        f->CADCanvas()->Delete(-9998);
}

void TEditEntity::CommitCommand()
{
    // Ends the wait with True, but the waiting command goes on only after the current event
    // handler has returned. That is why DoMouseDown2D may set FValue after this call.
    SetCommandMode(CMD_Done);
    ClearCursor();
    ClearRubberBand();
    Invalidate();
    DisableInput();
}

void TEditEntity::CancelCommand(bool unSelect)
{
    // Without a view nothing is done at all, not even the change of mode.
    if (!UGForm())
        return;
    SetCommandMode(CMD_Cancel);
    ClearCursor();
    if (unSelect)
        UnSelectAll();
    ClearRubberBand();
    FreeTrackCopies();
    if (UGForm())
        UGForm()->CADCanvas()->GarbageCollect();
    DisableInput();
    if (UGForm())
        UGForm()->CADCanvas()->ClearShadow();
    Invalidate();
    ResetHelp();
}

void TEditEntity::ChangeCommand()
{
    // Ends the wait with False as CancelCommand does, but leaves the selection and the input boxes
    // as they are.
    SetCommandMode(CMD_Change);
    ClearRubberBand();
    Invalidate();
}

// True means that a waiting Get command took the point and is finished. A move or a vertex edit
// uses the point too, but returns False, as does a mode that has no use for one.
bool TEditEntity::CommitPoint(const TVec2& point)
{
    switch (FCurrentCmdMode) {
    case CMD_GetPoint:
    case CMD_GetLine:
    case CMD_GetRect:
        FCurPos = point;
        CommitCommand();
        return true;
    case CMD_Move:
        FCurPos = point;
        MoveSelected(FCurPos, false);
        return false;
    case CMD_EditVertex:
        // as the typed X/Y: an offset from the fixed point
        FCurPos = FRefPoint + point;
        // With FRefPoint at (100,50), a typed 10,-5 gives (110,45) as the target.
        DragSelectedVertex(FRefPointEx, FCurPos, false);
        return false;
    default: return false;
    }
}

bool TEditEntity::CommitDouble(double value)
{
    switch (FCurrentCmdMode) {
    case CMD_GetDist:
    case CMD_GetAngle:
    case CMD_GetValue:
        FValue = value;
        CommitCommand();
        return true;
    // In this mode FRefValue holds the number of the edge, kept as a double, hence the rounding to
    // an integer.
    case CMD_EditEdge:
        // as the value of the distance box
        OffsetSelectedEdge(int(std::lround(FRefValue)), value, false);
        return false;
    default: return false;
    }
}

void TEditEntity::ResetHelp()
{
    SetCursorFile(QString());
    NotifyHelp(QStringLiteral("请选择或输入操作命令:"));
}

// ---------------------------------------------------------------- observers

void TEditEntity::RemoveObserver(const IObserverPtr& observer)
{
    auto it = std::find(FObservers.begin(), FObservers.end(), observer);
    if (it != FObservers.end())
        FObservers.erase(it);
}

void TEditEntity::Notify(int Kind, const QString& Text)
{
    const auto observers = FObservers;  // an observer may unregister itself
    for (const IObserverPtr& o : observers)
        if (o)
            o->Notify(Kind, Text);
}

void TEditEntity::NotifyMousePos(const TVec2& p) { Notify(2, EchoPoint(p)); }

// ---------------------------------------------------------------- capture and cursors

void TEditEntity::AddCaptureMode(TCaptureMode mode)
{
    // Modes above 15 are ignored without an error.
    if (mode <= 15)
        FCaptureModeSet |= CaptureBit(mode);
}

TCaptureModeSet TEditEntity::GetCaptureMode() const
{
    // Switching capture off does not touch the stored set, which is in force again once capture is
    // switched on.
    return FCaptureModeOn ? FCaptureModeSet : CaptureBit(cmAny);
}

void TEditEntity::ClearCursor()
{
    if (TUGForm* f = UGForm())
        f->CADCanvas()->Delete(-9999);
}

void TEditEntity::HideLabelCursor()
{
    // ClearCursor only removes what is drawn; forgetting FCurCursor as well leaves no label cursor
    // set.
    ClearCursor();
    FCurCursor = nullptr;
}

void TEditEntity::SetCursorFile(const QString& cursor)
{
    if (cursor.isEmpty()) {
        FUserDefCursor = 0;
        SetControlCursor(UGForm(), ModeCursor());
        return;
    }
    // Without a view or the cursor list the request is dropped and the present cursor stays.
    if (!UGForm() || !ScreenCursors)
        return;
    FUserDefCursor = ScreenCursors->GetCursor(cursor);
    SetControlCursor(UGForm(), FUserDefCursor);
}

// ---------------------------------------------------------------- input boxes

void TEditEntity::DisableInput()
{
    if (TUGForm* f = UGForm()) {
        if (f->InputBox)
            f->InputBox->hide();
        if (f->InputBoxEx)
            f->InputBoxEx->hide();
    }
    // While FEnabled is False the view ignores mouse moves, releases and leaving, so hiding the
    // boxes must switch it on again or the view would stay dead.
    FEnabled = true;
    if (FHintMan)
        FHintMan->HideHint();
}

// ---------------------------------------------------------------- view events

TVec2 TEditEntity::ScreenToWorld2DInt(int X, int Y) const
{
    double wx = 0, wy = 0;
    if (TUGForm* f = UGForm())
        f->ScreenToWorld2D(X, Y, wx, wy);
    // Cuts toward zero, not down: 12.7 gives 12 and -12.7 gives -12. Without a view the result is
    // (0,0).
    return {std::trunc(wx), std::trunc(wy)};
}

void TEditEntity::FormMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // In translate mode the left button only drags the view, which FormMouseMove does; the press
    // must not reach a command.
    if (FMouseStatus == msTranslate)
        return;
    TUGForm* form = UGForm();
    // DoMouseMove2D compares this time with its own to tell a hold from a click.
    FMouseDownTime = Clock().TickCount();
    if (form)
        form->setFocus();
    FInUGForm = true;
    if (form) {
        // The next move computes its step from here; with an older position the first step of a
        // drag would jump.
        form->SetLastX(X);
        form->SetLastY(Y);
    }
    if (Button == mbMiddle) {
        if (form) {
            // The cursor is kept for FormMouseUp to put back when the middle button is released.
            FCursor = ModeCursor();
            SetControlCursor(form, crSizeAll);
        }
        return;
    }
    if (form && (form->ShowMode() & ugsm3D)) {
        double x, y, z;
        form->ScreenToWorld3D(X, Y, x, y, z);
        FLastMouseDownPos = {x, y};
        DoMouseDown3D(Sender, Button, Shift, TVec3{x, y, z});
        return;
    }
    TVec2 p = ScreenToWorld2DInt(X, Y);
    FLastMouseDownPos = p;
    bool handle = false;
    // The outside handler sees the event first and can claim it by setting handle; moves and
    // releases work the same way.
    if (FOnMouseDown2D)
        FOnMouseDown2D(Sender, Button, Shift, p, handle);
    if (!handle)
        DoMouseDown2D(Sender, Button, Shift, p);
}

void TEditEntity::FormMouseMove(QObject* Sender, TShiftState Shift, int X, int Y)
{
    if (!FEnabled)
        return;
    TUGForm* form = UGForm();
    if (!form)
        return;
    FMouseScreenPos = QPoint(X, Y);
    const int dx = X - form->LastX(), dy = Y - form->LastY();
    const bool in3D = form->ShowMode() & ugsm3D;
    try {
        // The comparisons are exact, so a modifier key counts too: the middle button with Ctrl
        // held is no translation and goes on as an ordinary move.
        if (in3D && (Shift == ssRight || (Shift == ssLeft && FMouseStatus != msTranslate))) {
            form->RotateCamera(dx, dy);
        } else if (Shift == ssMiddle || (Shift == ssLeft && FMouseStatus == msTranslate)) {
            form->TranslateCamera(dx, dy);
            DisableInput();
            DoViewRangeChanged();
        } else if (in3D) {
            double x, y, z;
            form->ScreenToWorld3D(X, Y, x, y, z);
            DoMouseMove3D(Sender, Shift, TVec3{x, y, z});
        } else {
            TVec2 p = ScreenToWorld2DInt(X, Y);
            FMouseTrace.push_back(p);
            // Keeps the last 15 positions; the 16th pushes out the oldest.
            while (FMouseTrace.size() > 15)
                FMouseTrace.pop_front();
            bool handle = false;
            if (FOnMouseMove2D)
                FOnMouseMove2D(Sender, Shift, p, handle);
            if (!handle) {
                // The shadow is moved by the whole distance from the point where tracking began,
                // not by the step since the last move.
                if (FInEntityTracker && UGForm())
                    UGForm()->CADCanvas()->TranslateShadow(p - FTrackerRefPoint);
                DoMouseMove2D(Sender, Shift, p);
            }
        }
    } catch (const std::exception&) {
        // the next move starts afresh
    }
    // The view is looked up again, as a handler may have unbound it. The position is stored even
    // after an exception, so that the next step is measured from this move.
    if (TUGForm* f = UGForm()) {
        f->SetLastX(X);
        f->SetLastY(Y);
    }
    // Set only after the handlers have run: DoMouseMove2D skips a move that finds it False, and
    // the next one counts again.
    FMovable = true;
}

void TEditEntity::FormMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (FMouseStatus == msTranslate || !FEnabled)
        return;
    TUGForm* form = UGForm();
    if (Button == mbMiddle) {
        SetControlCursor(form, FCursor);
        return;
    }
    if (form && (form->ShowMode() & ugsm3D)) {
        double x, y, z;
        form->ScreenToWorld3D(X, Y, x, y, z);
        DoMouseUp3D(Sender, Button, Shift, TVec3{x, y, z});
        return;
    }
    TVec2 p = ScreenToWorld2DInt(X, Y);
    bool handle = false;
    if (FOnMouseUp2D)
        FOnMouseUp2D(Sender, Button, Shift, p, handle);
    if (!handle)
        DoMouseUp2D(Sender, Button, Shift, p);
}

void TEditEntity::FormMouseWheel(QObject*, TShiftState Shift, int WheelDelta, const QPoint& MousePos, bool& Handled)
{
    DoMouseWheelEx(Shift, WheelDelta, MousePos);
    Handled = true;
}

void TEditEntity::FormMouseEnter(QObject*) { FInUGForm = true; }

void TEditEntity::FormMouseLeave(QObject*)
{
    if (!FEnabled)
        return;
    TUGForm* form = UGForm();
    if (form) {
        const QPoint c = form->mapFromGlobal(QCursor::pos());
        // The top 20 pixels do not count as inside, so a pointer that leaves there ends the input
        // as it does at the other edges.
        if (c.x() >= 0 && c.x() <= form->width() && c.y() >= 20 && c.y() <= form->height())
            return;  // onto an input box inside the view
    }
    FInUGForm = false;
    DisableInput();
}

void TEditEntity::FormDblClick(QObject* Sender)
{
    // The hook passes no position, so the one stored by the last press or move is used.
    if (TUGForm* f = UGForm())
        DoDblClick(Sender, ScreenToWorld2DInt(f->LastX(), f->LastY()));
}

void TEditEntity::FormKeyDown(QObject* Sender, int& Key, TShiftState Shift)
{
    // Keys count only while the pointer is in the view, or after a press in it.
    if (FInUGForm)
        DoKeyDown(Sender, Key, Shift);
}

void TEditEntity::DoMouseDown2D(QObject*, TMouseButton Button, TShiftState Shift, const TVec2& p)
{
    if (Button == mbRight && InCmdIdle() && PopupMenu()) {
        if (FHintMan)
            FHintMan->HideHint();
        PopupMenu()->popup(QCursor::pos());
        return;
    }
    FMouseDownEntity = nullptr;
    if (Shift & ssLeft) {
        TCapturePoint cp;
        switch (FCurrentCmdMode) {
        case CMD_GetPoint:
            // When no point can be computed nothing is committed, and the command goes on waiting.
            // The point taken is cp.Dot, which need not be the clicked p.
            if (ComputeFirstPointEx(p, nullptr, cp)) {
                FCurPos = cp.Dot;
                CommitCommand();
                Notify(3, EchoPoint(FCurPos));
            }
            break;
        case CMD_GetLine:
        case CMD_GetRect:
            if (ComputeFirstPointEx(p, &FRefPoint, cp)) {
                FCurPos = cp.Dot;
                CommitCommand();
                Notify(3, EchoPoint(FCurPos));
            }
            break;
        case CMD_GetDist:
            if (ComputeFirstPointEx(p, &FRefPoint, cp)) {
                FCurPos = cp.Dot;
                CommitCommand();
                // A reference value above 0 stands in for the measured length. With 0, a click at
                // (30,40) from a reference point at (0,0) gives 50.
                if (FRefValue > 0 && std::fabs(FRefValue) >= 1e-5)
                    FValue = FRefValue;
                else
                    FValue = (FCurPos - FRefPoint).Length();
                Notify(3, EchoValue(FValue));
            }
            break;
        case CMD_GetAngle:
            if (ComputeFirstPointEx(p, &FRefPoint, cp)) {
                FCurPos = cp.Dot;
                CommitCommand();
                const TVec2 d = FCurPos - FRefPoint;
                // The result is the signed turn from the reference angle, above -180 and up to
                // 180. A click straight below the reference point gives -90, made 270; less a
                // reference angle of 30 that is 240, and above 180 it becomes -120.
                double a = std::atan2(d.Y, d.X) * 180 / M_PI;
                if (a < 0)
                    a += 360;
                a -= FRefValue;
                while (a > 360)
                    a -= 360;
                while (a < 0)
                    a += 360;
                if (a > 180)
                    a -= 360;
                FValue = a;
                Notify(3, EchoValue(FValue));
            }
            break;
        case CMD_Cancel:
        case CMD_Done:
        case CMD_Accept: IdleClick(Shift, p); break;
        case CMD_Select: WindowSelect(p, Shift); break;
        case CMD_GetValue: {
            CommitCommand();
            FValue = std::nearbyint(InputBoxValue());  // to the even neighbour on a half, as Round does
            Notify(3, EchoValue(FValue));
            break;
        }
        default: EditModeClick(Shift, p); break;
        }
        return;
    }
    if (Button != mbRight)
        return;
    switch (FCurrentCmdMode) {
    case CMD_Cancel:
    case CMD_Accept:
    case CMD_EditVertex:
    case CMD_EditEdge:
    case CMD_Move: break;
    // This is how the user ends a free selection: WaitSelect with a count of 0 waits for
    // CMD_Accept.
    case CMD_Done: SetCommandMode(CMD_Accept); break;
    default:
        // CancelCommand clears up and leaves CMD_Cancel, which is replaced before the wait looks
        // at the mode again. WaitInput returns False for either.
        CancelCommand(true);
        SetCommandMode(CMD_Accept);
        break;
    }
}

void TEditEntity::DoMouseMove2D(QObject*, TShiftState Shift, const TVec2& p)
{
    (void)Shift;
    if (!FMovable)
        return;
    NotifyMousePos(p);
    if (TUGForm* f = UGForm())
        f->CADCanvas()->ClearMouse();
    switch (FCurrentCmdMode) {
    case CMD_Cancel:
    case CMD_Done:
    case CMD_Accept:
        if (FMouseDownEntity) {
            // The unsigned difference stays right when the 32-bit counter wraps: a press at
            // 4294967290 and a move at 10 give 16. A move starts only when the hold is longer than
            // FSpaceTime and shorter than 5000, so a small jerk during a click moves nothing.
            const uint32_t held = Clock().TickCount() - FMouseDownTime;
            if (FSpaceTime < held && held < 5000 && EnableMove(FMouseDownEntity) && IsInSelected(FMouseDownEntity))
                StartMoveFromHold(FMouseDownEntity);
        } else if (FigureManager() && UGForm()) {
            const double LS = LookSizeWorld(FSelectLookSize);
            TEntityList list;
            PickCandidates(p, LS, list);
            MouseOver(p, NearestEntity(list, p, LS));
        }
        break;
    case CMD_Select: DrawMouseTrack(p); break;
    default: InputMouseMove(p); break;
    }
    Invalidate();
}

// ---------------------------------------------------------------- keys

void TEditEntity::DoEscape()
{
    // The first Escape only leaves translate mode; a running command goes on and needs a second
    // one to be cancelled.
    if (FMouseStatus == msTranslate) {
        SetMouseStatus(msNormal);
        return;
    }
    CancelCommand(true);
    // Needed besides CancelCommand(true), which returns before unselecting when there is no view.
    UnSelectAll();
}

void TEditEntity::DoKeyDown(QObject* Sender, int& Key, TShiftState Shift)
{
    const bool ctrl = Shift & ssCtrl;
    if (Key == Qt::Key_Escape)
        DoEscape();
    else if (Key == Qt::Key_Delete)
        DelSelectClick();
    else if (ctrl && Key == Qt::Key_A)
        SelectAll();
    else if (ctrl && Key == Qt::Key_Z)
        Undo();
    else if (ctrl && Key == Qt::Key_Y)
        ReDo();
    else if ((Key == Qt::Key_Return || Key == Qt::Key_Enter) && UGForm() && UGForm()->hasFocus()) {
        // Enter repeats the last pointer position as a move with the left button down, so it is
        // added to the trace like a real move.
        TVec2 p = ScreenToWorld2DInt(FMouseScreenPos.x(), FMouseScreenPos.y());
        FMouseTrace.push_back(p);
        while (FMouseTrace.size() > 15)
            FMouseTrace.pop_front();
        bool handle = false;
        if (FOnMouseMove2D)
            FOnMouseMove2D(Sender, ssLeft, p, handle);
        if (!handle)
            DoMouseMove2D(Sender, ssLeft, p);
    } else if (FInUGForm)
        SendMessageToForm(2304, WPARAM(Shift), LPARAM(Key));
}

// Handled tells the caller that the key was used here. Delete and Escape need the view to have the
// focus, so that they still edit text in an input box; undo and redo need only the pointer in the
// view.
void TEditEntity::DoCheckKey(int& Key, TShiftState Shift, bool& Handled)
{
    if (!FInUGForm)
        return;
    TUGForm* f = UGForm();
    const bool focus = f && f->hasFocus();
    const bool ctrl = Shift & ssCtrl;
    if (Key == Qt::Key_Tab && f && ((f->InputBox && f->InputBox->isVisible()) ||
                                     (f->InputBoxEx && f->InputBoxEx->isVisible()))) {
        // The box handler may change the key it is given, so it gets a copy and the caller's Key
        // stays as it was.
        int k = Key;
        InputBoxKeyDown(f, k, Shift);
        Handled = true;
    } else if (Key == Qt::Key_Delete && focus) {
        DelSelectClick();
        Handled = true;
    } else if (Key == Qt::Key_Escape && focus) {
        DoEscape();
        Handled = true;
    } else if (ctrl && Key == Qt::Key_Z) {
        Undo();
        Handled = true;
    } else if (ctrl && Key == Qt::Key_Y) {
        ReDo();
        Handled = true;
    }
}

// ---------------------------------------------------------------- permissions

namespace {
bool UsableStatus(TEntity* e) { return e->Status() == esNormal || e->Status() == esHighLight; }
bool NoStateBit(TEntity* e) { return !e->LightOff() && !e->Locked() && !e->Frozen() && !e->IsHide(); }
} // namespace

bool TEditEntity::EnableCaptureDot(TEntity* e)
{
    // Locked() is not tested here, unlike in EnableSelect: a locked entity cannot be selected, but
    // its points can still be captured.
    if (!UsableStatus(e) || e->LightOff() || e->Frozen())
        return false;
    const int k = e->TypeIDEx();
    if (k > 31)
        return true;
    return !(k == 7 || k == 8 || k == 9 || k == 10 || k == 15 || k == 16 || k == 17);
}

bool TEditEntity::EnableSelect(TEntity* e) { return UsableStatus(e) && NoStateBit(e); }

bool TEditEntity::EnableMove(TEntity* e) { return !GetReadOnly() && UsableStatus(e) && NoStateBit(e); }

bool TEditEntity::EnableEditVertex(TEntity* e)
{
    if (GetReadOnly() || !UsableStatus(e) || !NoStateBit(e))
        return false;
    switch (e->TypeIDEx()) {
    case 1: case 3: case 4: case 5: case 13: case 19: case 20: case 21: return true;
    default: return false;
    }
}

bool TEditEntity::EnableEditEdge(TEntity* e)
{
    if (GetReadOnly() || !UsableStatus(e) || !NoStateBit(e))
        return false;
    const int k = e->TypeIDEx();
    // These kinds are also in the list of EnableEditVertex, so whatever has movable edges has
    // movable vertices too.
    return k == 4 || k == 5 || k == 19;
}

// ---------------------------------------------------------------- entity editing

void TEditEntity::GetEntityPoints(TEntity* entity, TPoint2DArray& list)
{
    entity->GetVertex(list);
    entity->GetMidVertex(list);
    entity->GetCenter(list);
}

void TEditEntity::DoClickEntity(TEntity* entity, bool& Handled)
{
    // The callback is told of the click but has no means to claim it, so Handled stays False here.
    Handled = false;
    if (FOnClickEntity)
        FOnClickEntity(this, entity);
}

TEntity* TEditEntity::FindByDrawID(int32_t id)
{
    if (TFigureManager* fm = FigureManager())
        for (TEntity* e : fm->Figures())
            if (e->DrawID() == id)
                return e;
    return nullptr;
}

// Calls fn for the draw ids under which an entity stands on the canvas. A collection gives its own
// id and then those of its members, at any depth; a TDynEntity gives only those of its inner
// entity, not its own. Null gives none.
void TEditEntity::ApplyToDrawIds(TEntity* entity, const std::function<void(int32_t)>& fn)
{
    if (!entity)
        return;
    if (auto* c = dynamic_cast<TEntityCollectionBase*>(entity)) {
        fn(c->DrawID());
        for (int i = 0; i < c->EntityCount(); ++i)
            ApplyToDrawIds(c->GetEntity(i), fn);
    } else if (auto* d = dynamic_cast<TDynEntity*>(entity)) {
        ApplyToDrawIds(d->InnerEntity(), fn);
    } else {
        fn(entity->DrawID());
    }
}

void TEditEntity::MarkGarbageFromCanvas(TEntity* entity)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    // This only marks the items; GarbageCollect is a separate step, so several entities can be
    // marked before one collection.
    ApplyToDrawIds(entity, [f](int32_t id) { f->CADCanvas()->MarkGarbage(id); });
}

void TEditEntity::MakeShadow(TEntity* entity)
{
    TUGForm* f = UGForm();
    if (!f)
        return;
    ApplyToDrawIds(entity, [f](int32_t id) { f->CADCanvas()->MakeShadow(id); });
}

void TEditEntity::GarbageCollect()
{
    if (TUGForm* f = UGForm())
        f->CADCanvas()->GarbageCollect();
}

void TEditEntity::DrawEntity(TEntity* entity)
{
    // The logical canvas is made together with the view binding and dropped with it, so this test
    // covers the use of UGForm() below.
    if (!FLogicCanvas || !entity)
        return;
    const TARect r = entity->Range();
    UGForm()->CADCanvas()->SetCurrentEntityAABB(TAABB2D{r.BottomLeft, r.TopRight});
    entity->Draw(*FLogicCanvas);
}

void TEditEntity::ReDrawEntity(TEntity* ent)
{
    // The entity keeps its draw ids, so the old items are marked and collected before the new ones
    // are drawn.
    MarkGarbageFromCanvas(ent);
    GarbageCollect();
    DrawEntity(ent);
    Invalidate();
}

TEntity* TEditEntity::NewCopyEntity(TEntity* e) { return FigureManager() ? FigureManager()->NewCopy(e) : nullptr; }

void TEditEntity::FreeEntity(TEntity*& entity)
{
    if (!entity)
        return;
    // An entity that belongs to another object is freed by deleting that owner. The caller's
    // pointer is set to null, but other copies of it are not.
    if (TObject* owner = entity->RefObject(); owner && owner != entity)
        delete owner;
    else
        delete entity;
    entity = nullptr;
}

void TEditEntity::DoAddEntity(TEntity* entity)
{
    TFigureManager* fm = FigureManager();
    if (!fm)
        return;
    // An entity the manager refuses is not drawn. Without a view it is still added.
    if (fm->AddEntity(entity) && FLogicCanvas)
        DrawEntity(entity);
}

void TEditEntity::DoRemoveEntity(TEntity* entity)
{
    TFigureManager* fm = FigureManager();
    if (!fm || !entity)
        return;
    // The canvas items are marked while the entity can still be asked for its ids. Then it leaves
    // the selection, the highlight and FMouseDownEntity before the manager lets it go, so that
    // none of them keeps a pointer to it.
    MarkGarbageFromCanvas(entity);
    // FSelected and FSelectedOrder must hold the same entities: the erase relies on find meeting
    // every entity that was in the set.
    if (FSelected.erase(entity))
        FSelectedOrder.erase(std::find(FSelectedOrder.begin(), FSelectedOrder.end(), entity));
    FHighLight.erase(entity);
    if (FMouseDownEntity == entity)
        FMouseDownEntity = nullptr;
    fm->RemoveEntity(entity);
}

void TEditEntity::DoUpdateEntity(TEntity* oldEntity, TEntity* newEntity)
{
    // Only the old entity is marked on the canvas; the new one is not drawn here. A figure manager
    // must be present, which UpdateEntity has tested.
    MarkGarbageFromCanvas(oldEntity);
    FigureManager()->UpdateEntity(oldEntity, newEntity);
}

void TEditEntity::AddEntity(TEntity* entity)
{
    if (!FigureManager())
        throw Exception(QStringLiteral("无数据管理器,不能添加数据"));
    RecordUndo([entity](TUndoGroup* g) { g->AddApdUndo(entity); });
    DoAddEntity(entity);
}

void TEditEntity::AddNewCopyEntity(TEntity*, TEntity* newentity, QString&, const TVec2&) { AddEntity(newentity); }

void TEditEntity::DeleteEntity(TEntity* entity)
{
    // A missing manager or a null entity is passed over silently here, while adding and updating
    // throw without a manager.
    if (!FigureManager() || !entity)
        return;
    // The undo is recorded while the entity is still in the manager and the selection.
    RecordUndo([entity](TUndoGroup* g) { g->AddDelUndo(entity); });
    DoRemoveEntity(entity);
}

bool TEditEntity::UpdateEntity(TEntity* OldEntity, TEntity* NewEntity, QString& errmsg)
{
    (void)errmsg;
    if (!FigureManager())
        throw Exception(QStringLiteral("无数据容器，不能修改数据!"));
    // Failure is reported by the exception above; errmsg is never filled and the result is always
    // True.
    RecordUndo([&](TUndoGroup* g) { g->AddUpdateUndo(OldEntity, NewEntity); });
    DoUpdateEntity(OldEntity, NewEntity);
    return true;
}

bool TEditEntity::ReplaceEntity(TEntity* oldEntity, TEntity* newEntity, QString& errmsg)
{
    UpdateEntity(oldEntity, newEntity, errmsg);
    return true;
}

bool TEditEntity::UpdateStatusEntity(TEntity* Entity, TShowStatus state)
{
    if (!FigureManager())
        throw Exception(QStringLiteral("无数据容器，不能修改数据!"));
    // The undo is given only the new status, so it must be recorded before SetStatus, while the
    // entity still has the old one.
    RecordUndo([&](TUndoGroup* g) { g->AddUpdateStatusUndo(Entity, state); });
    MarkGarbageFromCanvas(Entity);
    Entity->SetStatus(state);
    return true;
}

bool TEditEntity::UpdateStatusLayer(TLayer* layer, bool state)
{
    if (!FigureManager())
        throw Exception(QStringLiteral("无数据容器，不能修改数据!"));
    // As with an entity's status, the record comes before the change. The state is the layer's
    // frozen flag, and nothing is marked or redrawn on the canvas here.
    RecordUndo([&](TUndoGroup* g) { g->AddModifyLayerUndo(layer, state); });
    layer->SetFrozen(state);
    return true;
}
