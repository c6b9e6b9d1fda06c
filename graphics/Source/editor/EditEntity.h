// TEditEntity: the interactive controller between a drawing (the entities of a
// TFigureManager it does not own) and a GL view form. It turns the view's
// mouse, wheel and keys into selection, hover lighting, modal point / length /
// angle / value input for commands, view control and undo recording. It is a
// table page (class id 900) so that documents can hold an editor page.
//
// The undo records of the editor (TUndoGroup and the five record kinds) live
// in this unit too: they call back into the controller's entity operations.
#pragma once

#include "DataTable.h"
#include "Document.h"
#include "Entity.h"
#include "FigureManager.h"
#include "ShiftState.h"
#include "UGForm.h"
#include "UITypes.h"

#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TCADCursor;
class TPiZhu;
class TEditEntity;
class THintExtend;
class TLayer;
class TUndoGroup;
class ILogicalCanvas;
class QMouseEvent;
class QWheelEvent;
class QKeyEvent;

// CMD_Done has two roles: it is the idle value FCurrentCmdMode starts with, and it is the mode in
// which a modal input counts as successful. Code that tests for it must know which of the two it
// means.
enum TCommandMode : uint8_t {
    CMD_GetPoint,
    CMD_GetLine,
    CMD_GetDist,
    CMD_GetAngle,
    CMD_Cancel,
    CMD_Done,
    CMD_Accept,
    CMD_Change,
    CMD_EditVertex,
    CMD_EditEdge,
    CMD_Select,
    CMD_Move,
    CMD_GetRect,
    CMD_GetValue
};

enum TMouseStatus : uint8_t { msNormal, msRotate, msTranslate };

// The values are bit positions in the one-byte TMouseOverEntitys, so there is room for positions 0
// to 7. The six kinds here use 0 to 5; a ninth kind would need a wider set type.
enum TMouseOverEntity : uint8_t { moeAll, moeLine, moeBlock, moeHacth, moeText, moeCircle };
using TMouseOverEntitys = uint8_t;  // bit per TMouseOverEntity
// Turns a kind into its mask: moeText is 4, so the result is 1 << 4 = 16. Masks are joined with
// the bitwise or; the enum values themselves must not be.
constexpr TMouseOverEntitys MouseOverBit(TMouseOverEntity e) { return TMouseOverEntitys(1u << e); }

// The order fixes the bit of each mode in TCaptureModeSet, so inserting a mode in the middle
// changes the meaning of any stored mask. The fifteen modes take bits 0 to 14 of sixteen, which
// leaves room for one more at the end.
enum TCaptureMode : uint8_t {
    cmTangent,
    cmVertical,
    cmCross,
    cmVertex,
    cmCenter,
    cmMid,
    cmNearest,
    cmAny,
    cmMidLine,
    cmWidthLine,
    cmXY,
    cmInput,
    cmExtCross,
    cmVertexNearest,
    cmExtendLine
};
using TCaptureModeSet = uint16_t;  // bit per TCaptureMode
// For example cmVertex (3) gives 8 and cmMid (5) gives 32, so a search for both passes 40. The
// cast cuts the result to 16 bits, so a mode numbered 16 or higher would yield an empty mask
// instead of a compile error.
constexpr TCaptureModeSet CaptureBit(TCaptureMode m) { return TCaptureModeSet(1u << m); }

#pragma pack(push, 1)
// Packed to one byte, so Dot follows the one-byte mode at offset 1 with no padding. Dot may
// therefore be misaligned; copy it to a local before passing its address to code that expects
// natural alignment. A default-built point carries cmAny.
struct TCapturePoint {
    TCaptureMode DotMode = cmAny;
    TVec2 Dot;
};
#pragma pack(pop)


// Receiver of prompt (1), mouse position (2), echo (3) and status (6) texts.
class IObserver {
public:
    virtual ~IObserver() = default;
    virtual void Notify(int Kind, const QString& Text) = 0;
};
using IObserverPtr = std::shared_ptr<IObserver>;

// The optional hint service; none is registered by the system itself.
class IHintToolManager {
public:
    virtual ~IHintToolManager() = default;
    virtual void HideHint() = 0;
    // True when the service shows the hints of entities of that class itself.
    virtual bool ShowsHintFor(const QString& className) { (void)className; return false; }
};

// The camera of a view.
struct TViewPosition {
    TVec3 Direction, Up, Position, TagPos;
};

// The tick count and the sleep the controller goes by; tests replace them.
struct TEditClock {
    // An unsigned 32-bit count wraps to zero after its largest value. Subtracting two counts as
    // uint32_t still gives the right span across the wrap: from 4294967280 to 16 is 32 ticks.
    // Comparing the counts directly with < does not.
    std::function<uint32_t()> TickCount;
    std::function<void(int Ms)> Sleep;
};

using TMouseTrackEvent = std::function<void(const TVec2& mousePoint)>;
using TMouseMove2DEvent = std::function<void(QObject* Sender, TShiftState Shift, TVec2& p, bool& handle)>;
using TMouseKey2DEvent =
    std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, TVec2& p, bool& handle)>;
using TEntityNotifyEnvent = std::function<void(TObject* Sender, TEntity* Entity)>;
using TDrawMouseTrackProc = std::function<void(TUniCanvas* CADCanvas, TVec2& RefPoint, TVec2& RefPointEx,
                                               double& RefValue, double& RefValueEx, const TVec2& mousePoint,
                                               bool& Handle)>;

// ---------------------------------------------------------------- undo records

class TUndoBase {
public:
    // Stores the controller without owning it and leaves FUndoGroup null; the group link has to be
    // set separately before anything uses it.
    TUndoBase(TEditEntity* EditEntity) : FEditEntity(EditEntity) {}
    // Must stay virtual: groups delete their records through unique_ptr<TUndoBase>, and the
    // derived destructors are what free the entities a record holds.
    virtual ~TUndoBase() = default;
    virtual void Redo() = 0;
    virtual void Undo() = 0;
    // Lets a record follow the renaming of a component. The three kinds that keep entities
    // implement it; the status and layer records store no name, so theirs are empty.
    virtual void ReNameComponent(const QString& oldName, const QString& newName) = 0;

    // Back pointer, not owned. Replaying a record calls into the controller, so a record taken out
    // of the controller's lists must not be replayed after the controller is gone.
    TEditEntity* FEditEntity;
    TUndoGroup* FUndoGroup = nullptr;

protected:
    // Finds an entity by id instead of by address, with a rectangle as a further argument. A
    // record can thus name an entity without holding a pointer that might no longer be valid when
    // it is replayed.
    TEntity* FindByDrawIDInArea(const TARect& r, int32_t id) const;
    TEntity* FindByDrawID(int32_t id) const;
    TEntity* KeepingCopy(TEntity* e) const;
public:
    // Static, so a record's destructor can free what it holds without going through the
    // controller. It takes the pointer by reference, and the destructors call it with no null test
    // of their own.
    static void FreeCopy(TEntity*& e);
};

// The record owns FAddEntity until it is destroyed. It must not be copied, as both copies would
// free the same entity.
class TAddUndo : public TUndoBase {
public:
    TAddUndo(TEditEntity* EditEntity, TEntity* Entity);
    ~TAddUndo() override { FreeCopy(FAddEntity); }
    void Redo() override;
    void Undo() override;
    void ReNameComponent(const QString& oldName, const QString& newName) override;
    TEntity* FAddEntity;
};

// Counterpart of TAddUndo: FDeletedEntity belongs to the record and is freed along with it, so
// nothing else may free that pointer while the record still holds it.
class TDelUndo : public TUndoBase {
public:
    TDelUndo(TEditEntity* EditEntity, TEntity* Entity);
    ~TDelUndo() override { FreeCopy(FDeletedEntity); }
    void Redo() override;
    void Undo() override;
    void ReNameComponent(const QString& oldName, const QString& newName) override;
    TEntity* FDeletedEntity;
};

class TUpdateUndo : public TUndoBase {
public:
    // The two stored pointers must be different objects. The destructor frees them one after the
    // other, and resetting one field would not reset the other, so a shared entity would be freed
    // twice.
    TUpdateUndo(TEditEntity* EditEntity, TEntity* OldEntity, TEntity* newEntity);
    ~TUpdateUndo() override
    {
        FreeCopy(FOldEntity);
        FreeCopy(FNewEntity);
    }
    void Redo() override;
    void Undo() override;
    void ReNameComponent(const QString& oldName, const QString& newName) override;
    TEntity* FOldEntity;
    TEntity* FNewEntity;
};

// Keeps an id, a rectangle and two states but no entity, hence no destructor. Undo and Redo each
// set a stored state instead of toggling: with old state A and new state B, Undo applies A
// whatever the current state is.
class TModifyStatusUndo : public TUndoBase {
public:
    TModifyStatusUndo(TEditEntity* EditEntity, TEntity* Entity, TShowStatus newState);
    void Redo() override { Apply(FNewState); }
    void Undo() override { Apply(FOldState); }
    void ReNameComponent(const QString&, const QString&) override {}
    int32_t FEntityId;
    // Together with FEntityId this has the form of the arguments of FindByDrawIDInArea, so the
    // record can look its entity up again without a pointer.
    TARect FRect;
    TShowStatus FOldState, FNewState;

private:
    void Apply(TShowStatus s);
};

// Holds the layer by raw pointer, unlike the status record, which goes by id. The layer must
// therefore live as long as any group in the undo or redo list that mentions it.
class TModifyLayerUndo : public TUndoBase {
public:
    TModifyLayerUndo(TEditEntity* EditEntity, TLayer* layer, bool show);
    void Redo() override { Apply(FNewState); }
    void Undo() override { Apply(FOldState); }
    void ReNameComponent(const QString&, const QString&) override {}
    TLayer* FLayer;
    bool FOldState, FNewState;

private:
    void Apply(bool s);
};

// One step of the undo list: all the records gathered under one name are undone or redone
// together. The group owns its records, so dropping a group also frees the entities they hold.
class TUndoGroup {
public:
    TUndoGroup(TEditEntity* EditEntity, const QString& Name) : FName(Name), FEditEntity(EditEntity) {}
    // The list stores unique_ptr, so the record passed in must come from new and belongs to the
    // group afterwards; the caller must not delete it or add it to a second group.
    void AddUndo(TUndoBase* action);
    void AddApdUndo(TEntity* Entity);
    void AddDelUndo(TEntity* Entity);
    void AddUpdateUndo(TEntity* oldEntity, TEntity* newEntity);
    void AddUpdateStatusUndo(TEntity* entity, TShowStatus state);
    void AddModifyLayerUndo(TLayer* layer, bool state);
    void Undo();
    void Redo();
    void ReNameComponent(const QString& oldName, const QString& newName);
    // Zero means that the group holds no records, which lets a caller tell an empty step from one
    // that would change something.
    int Count() const { return int(FUndoList.size()); }

    QString FName;
    std::vector<std::unique_ptr<TUndoBase>> FUndoList;
    // Plain pointers that the group does not own. An entity freed while it is still listed here
    // would leave a dangling entry for the redraw.
    std::vector<TEntity*> FReDrawList;
    TEditEntity* FEditEntity;

private:
    // Shared by Undo and Redo, with the flag giving the direction, so a change to how records are
    // replayed affects both and has to be checked both ways.
    void Replay(bool undo);
};

// ---------------------------------------------------------------- the controller

class TEditEntity : public TBaseTable {
    KV_CLASS(TEditEntity)
    friend class TUndoBase;
    // Friendship is not inherited. TUndoBase and TUndoGroup may use the controller's protected
    // members, but the derived record kinds may not; they need a public operation or a helper in
    // the base class.
    friend class TUndoGroup;

public:
    static constexpr int32_t ClassID = 900;

    TEditEntity();
    // Keep the body out of this header. Members such as FLogicCanvas and FHintExt are unique_ptr
    // to types that are only declared here, and destroying them needs the full types.
    ~TEditEntity() override;

    // Frees the editor now, or, while one of its modal inputs waits, ends the
    // wait with False and frees it once every wait has returned.
    void Release();
    // One clock serves every controller in the process. A test that replaces its functions changes
    // the timing of all editors and should put the old functions back when it ends.
    static TEditClock& Clock();

    // ---- virtual slots, in order
    virtual TFigureManager* GetFigureManager();
    virtual void SetFigureManager(TFigureManager* Value);
    virtual void NotifyMousePos(const TVec2& p);
    virtual void ShowSelected(TEntity* entity);
    virtual void SelectChanged() {}
    virtual bool GetInCmdIdle();
    virtual TEntity* ChoosePickEntity(TEntityList& list, const TVec2& p, double tol);
    virtual void ShowCaptureCursor(const TCapturePoint& capturePoint);
    virtual void CreateCaptureCursors(std::map<TCaptureMode, TCADCursor*>& dict, TUGForm* form);
    virtual void MouseOverEntity(TEntity* entity);
    virtual void MouseOver(const TVec2& p, TEntity* entity);
    // Extension point that adds nothing by default. An override appends further entities to the
    // list it receives, so it should not clear what is already there.
    virtual void AddCaptureEntities(const TVec2& p, TEntityList& list)
    {
        (void)p;
        (void)list;
    }
    virtual void GetEntityPoints(TEntity* entity, TPoint2DArray& list);
    virtual void DoViewRangeChanged();
    virtual TEntity* NearestEntity(TEntityList& list, const TVec2& p, double tol);
    virtual bool EnableCaptureDot(TEntity* entity);
    virtual bool EnableSelect(TEntity* entity);
    virtual bool EnableMove(TEntity* entity);
    virtual bool EnableEditVertex(TEntity* entity);
    virtual bool EnableEditEdge(TEntity* entity);
    // The default equates visible with not frozen. The entity is dereferenced without a test, so
    // callers must not pass null.
    virtual bool EntityVisible(TEntity* entity) { return !entity->Frozen(); }
    virtual void DoClickEntity(TEntity* entity, bool& Handled);
    virtual TEntity* FindByDrawID(int32_t id);
    virtual void LockClick() {}
    virtual void MarkClick() {}
    virtual void SpareClick() {}
    virtual void CorrectClick() {}
    virtual void SetUndoMode(bool Value) { FUndoMode = Value; }
    virtual void SetDefaultColors();
    virtual void UpdateLens();
    virtual void DoEscape();
    virtual QString GetEntityHint(TEntity* entity);
    virtual void DoHintCheck(QWidget* Source, int X, int Y, QString& HintStr, int32_t& ShowID);
    virtual void GetHintEntities(const TVec2& p, TEntity* entity, TEntityList& list);
    virtual QString GetHintListText(TEntityList& list);
    virtual bool EntityHasHint(TEntity* entity);
    // Accepts null and then returns an empty string, unlike EntityVisible.
    virtual QString GetHintClassName(TEntity* entity) { return entity ? entity->ClassName() : QString(); }
    virtual void AfterSelect() {}
    virtual bool AllowEdit() { return true; }
    // Veto point for dragging a vertex: the default permits it, and an override returns False to
    // refuse.
    virtual bool AllowDragVertex(TEntity* oldEntity, TEntity* newEntity, bool copy)
    {
        (void)oldEntity, (void)newEntity, (void)copy;
        return true;
    }
    virtual void DefParaClick() {}
    virtual void CopyPointClick() {}
    virtual void DoAfterClickEntity(TEntity* entity, TShiftState Shift) { (void)entity, (void)Shift; }
    // Not virtual on purpose of dispatch: it drops the draw id and forwards to DoAfterClickEntity,
    // so one override there handles clicks from the 2D and the 3D path alike.
    void DoAfterClickEntity3D(TEntity* entity, TShiftState Shift, int32_t drawId)
    {
        (void)drawId;
        DoAfterClickEntity(entity, Shift);
    }
    virtual void DisableInput();
    virtual void ClearCursor();
    // Key is a Qt key code, Qt::KeypadModifier added for the keypad.
    virtual void InputBoxKeyDown(QObject* Sender, int& Key, TShiftState Shift);
    virtual void DoMouseWheelEx(TShiftState Shift, int WheelDelta, const QPoint& MousePos);
    virtual void DoAfterZoom() {}
    virtual bool ReplaceEntity(TEntity* oldEntity, TEntity* newEntity, QString& errmsg);
    virtual bool UpdateLineEntity(TEntity* oldEntity, TEntity* newEntity, const TVec2& p1, const TVec2& p2,
                                  QString& errmsg);
    virtual void DoMouseMove3D(QObject* Sender, TShiftState Shift, const TVec3& p) { (void)Sender, (void)Shift, (void)p; }
    virtual void DoMouseDown3D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec3& p);
    virtual void DoMouseUp3D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec3& p)
    {
        (void)Sender, (void)Button, (void)Shift, (void)p;
    }
    virtual void DoMouseMove2D(QObject* Sender, TShiftState Shift, const TVec2& p);
    virtual void DoMouseDown2D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p);
    virtual void DoMouseUp2D(QObject* Sender, TMouseButton Button, TShiftState Shift, const TVec2& p);
    virtual void DoDblClick(QObject* Sender, const TVec2& p);
    virtual void DoKeyDown(QObject* Sender, int& Key, TShiftState Shift);
    virtual void DoInputBoxKeyDown(QObject* Sender, int& Key, TShiftState Shift);
    virtual void DoCheckKey(int& Key, TShiftState Shift, bool& Handled);
    virtual void DoAfterMove(TEntity* Entity, TEntity* des, const TVec2& Vect, bool copy)
    {
        (void)Entity, (void)des, (void)Vect, (void)copy;
    }
    virtual void DoAfterRoate(TEntity* Entity, TEntity* des, const TVec2& base, double angle)
    {
        (void)Entity, (void)des, (void)base, (void)angle;
    }
    // Mirror, Move and Roate change the entity itself, not a copy. They are virtual so that a
    // derived editor can adjust the transformation for its own kinds; the defaults need a non-null
    // entity.
    virtual void Mirror(TEntity* entity, const TALine& l) { entity->SelfMirror(l); }
    virtual void Move(TEntity* entity, const TVec2& v) { entity->Move(v); }
    virtual void Roate(TEntity* entity, const TVec2& center, double angle) { entity->Rotate(center, angle); }
    virtual void DoAfterMirror(TEntity* Entity, TEntity* des, const TALine& l) { (void)Entity, (void)des, (void)l; }
    virtual void DoAfterDragDot(TEntity* Entity, TEntity* des, const TVec2& StartPoint, const TVec2& ToPoint)
    {
        (void)Entity, (void)des, (void)StartPoint, (void)ToPoint;
    }
    virtual void Track(const std::vector<TEntity*>& Entities, const TVec2& refPoint, const std::function<void()>& proc);
    virtual void CancelCommand(bool unSelect);
    bool UnSelectAll() override;
    virtual void AddSelected(TEntity* entity);
    virtual void RemoveSelected(TEntity* entity);
    virtual void DrawEntity(TEntity* entity);
    virtual void ClearHighLight();
    virtual void DoAddEntity(TEntity* entity);
    virtual void DoRemoveEntity(TEntity* entity);
    virtual void DoUpdateEntity(TEntity* oldEntity, TEntity* newEntity);
    virtual TEntity* NewCopyEntity(TEntity* e);
    virtual void DoReNameComponent(TEntity* entity, const QString& oldName, const QString& newName)
    {
        (void)entity, (void)oldName, (void)newName;
    }
    virtual void DoAfterDrawFigures() {}
    virtual void AddEntity(TEntity* entity);
    virtual void AddNewCopyEntity(TEntity* oldentity, TEntity* newentity, QString& errmsg, const TVec2& moveVect);
    virtual bool UpdateEntity(TEntity* OldEntity, TEntity* NewEntity, QString& errmsg);
    virtual bool UpdateStatusEntity(TEntity* Entity, TShowStatus state);
    virtual bool UpdateStatusLayer(TLayer* layer, bool state);
    // By default an editor has no background: the getter returns null and the setter discards its
    // value. A derived class that supports one must override both.
    virtual TObject* GetBackground() { return nullptr; }
    virtual void SetBackground(TObject* Value) { (void)Value; }

    // ---- overrides of the table page
    void AddUndo(const QString& s) override;
    void RemoveUndo() override;
    void FreeView() override;
    void FormView() override;
    bool BtnEnabled(uint8_t btn) override;
    void DelSelectClick() override;
    bool SelectAll() override;
    void Undo() override;
    void ReDo() override;
    bool Delete() override;
    // Tests FSelected alone, so the selection map and FSelectedOrder have to be changed together
    // or the two will disagree.
    bool HaveSelected() override { return !FSelected.empty(); }
    void PopMenuClick(QAction* Item) override;
    void MenuPopup(QMenu* Menu) override;
    void SetView(QWidget* Value) override;
    QWidget* CreateView(QWidget* AOwner) override;
    QMenu* CreatePopMenu(QObject* Owner) override;
    void SetHintStyle(THintStyle Style) override;
    void ClearUndo() { ClearUndoLists(); }
    // Answers from the list alone. It does not look at FDisableUndoRedo or FInRedoUndo, so code
    // that must respect those flags has to test them separately. GetCanRedo works the same way.
    bool GetCanUndo() override { return !FUndoList.empty(); }
    bool GetCanRedo() override { return !FRedoList.empty(); }
    QString GetUndoMessage() override;
    QString GetRedoMessage() override;

    // ---- further overridable operations: rubber bands, grip editing, notes
    virtual void DrawLineTrack(const TVec2& ref, const TVec2& p);
    virtual void DrawDistTrack(const TVec2& ref, const TVec2& p);
    virtual void DrawAngleTrack(const TVec2& ref, double radius, double startAngle, const TVec2& p);
    virtual void DrawMouseTrack(const TVec2& p);
    virtual void DrawRectTrack(const TVec2& a, const TVec2& b);
    virtual void DrawMoveTrack(const TVec2& ref, const TVec2& p);
    virtual void DrawVertexTrack(const TVec2& refEx, const TVec2& p);
    virtual void DrawEdgeTrack(const TVec2& ref, const TVec2& refEx, double refValue, const TVec2& p);
    virtual void UpdateHoverCursor(const TVec2& p, TEntity* entity);
    virtual void MoveSelected(const TVec2& v, bool copy);
    virtual void DragSelectedVertex(const TVec2& from, const TVec2& to, bool copy);
    virtual void OffsetSelectedEdge(int index, double oft, bool copy);
    virtual void ModifyNote(TPiZhu* note);

    // ---- grip editing and tracking
    void DragVertex(TEntity* entity, const TVec2& p);
    bool GetPointTrack(TEntity* Curror, const TVec2& base, TVec2& point, TCaptureModeSet Capture = 0);
    bool GetPointTrack(const std::vector<TEntity*>& Curror, const TVec2& base, TVec2& point,
                       TCaptureModeSet Capture = 0);
    // CurClass makes the snap mark shown while proc runs; null keeps the marks.
    using TCADCursorClass = std::function<TCADCursor*(TUGForm*)>;
    void Trace(const TDrawMouseTrackProc& drawTrackProc, const std::function<void()>& proc);
    // A lambda selects between the two-argument forms by its own parameters, since std::function
    // accepts only a callable that fits. A bare nullptr fits both and is ambiguous; use the
    // three-argument form or name the type.
    void Trace(const TCADCursorClass& CurClass, const std::function<void()>& proc);
    void Trace(const TDrawMouseTrackProc& drawTrackProc, const TCADCursorClass& CurClass,
               const std::function<void()>& proc);
    // The caller owns the result; nil with fewer than two trace points.
    TEntity* CreateMouseTrace(double minDist, bool useLine);
    // Returns the live container, not a copy. Take a copy before running anything that handles
    // mouse events, as added points can invalidate iterators.
    const std::deque<TVec2>& MouseTrace() const { return FMouseTrace; }

    // ---- notes
    TPiZhu* CreateNoteTag(const TVec2& p1, const TVec2& p2, double size);
    TPiZhu* AddNote(const TARect& rect, const QString& id, const QString& txt, double size);
    void DeleteNote(const QString& id);
    void RedrawNotes();
    bool NoteChanged() const { return FNoteChanged; }
    void SetNoteChanged(bool v) { FNoteChanged = v; }
    // The controller keeps ownership. The result is null as long as no hint object has been
    // created, so test it before use.
    THintExtend* HintExt() const { return FHintExt.get(); }

    // ---- modal input
    bool GetPoint(TVec2& point, TCaptureModeSet Capture = 0);
    // The base point is an input and the picked point comes back through the reference. On False,
    // do not use that result. Since Release can also end a wait with False, the caller should
    // unwind then and not start the next input.
    bool GetLine(const TVec2& RefPoint, TVec2& point, TCaptureModeSet Capture = 0);
    bool GetRect(const TVec2& RefPoint, TVec2& point, TCaptureModeSet Capture = 0);
    // The distance comes back through d and the return value only tells whether the input was
    // completed, so a distance of 0 is not a sign of failure.
    bool GetDist(const TVec2& RefPoint, double& d, TCaptureModeSet Capture = 0);
    bool GetAngle(const TVec2& RefPoint, double Radius, double RefAngle, double& Angle, TCaptureModeSet Capture = 0);
    bool GetValue(double& val, TCaptureModeSet Capture = 0);
    bool WaitSelect(int count, std::vector<TEntity*>& Selected, TCaptureModeSet Capture = 0);
    bool GetPointCur(TVec2& point, TCaptureModeSet Capture, TCADCursor* cursor);

    // ---- command control
    void CommitCommand();
    void ChangeCommand();
    // Sets the same mode that WaitInput reports as success. Where a waiting input should end as
    // abandoned, this is the wrong call; CancelCommand is the separate route for that.
    void ClearCommand() { SetCommandMode(CMD_Done); }
    bool CommitPoint(const TVec2& point);
    bool CommitDouble(double value);
    void ResetHelp();

    // ---- selection and highlight
    void TogSelectEntity(TEntity* entity);
    TEntity* FirstSelect();
    // Compares addresses, so a copy of a selected entity does not count as selected, even with the
    // same draw id. Only the presence of the key matters; the bool stored with it is not read
    // here.
    bool IsInSelected(TEntity* entity) const { return FSelected.count(entity) != 0; }
    TEntity* FindEntity(const TVec2& p);
    void AddHighLight(TEntity* entity);
    // Grips of the selection: cleared and, for at most 100 selected, drawn again.
    void DrawEditPoints();

    // ---- entity editing and the canvas
    void DeleteEntity(TEntity* entity);
    void FreeEntity(TEntity*& entity);
    void ReDrawEntity(TEntity* ent);
    void MakeShadow(TEntity* entity);
    void MarkGarbageFromCanvas(TEntity* entity);
    void GarbageCollect();

    // ---- observers
    void RegisterObserver(const IObserverPtr& observer) { FObservers.push_back(observer); }
    void RemoveObserver(const IObserverPtr& observer);
    void ClearObserver() { FObservers.clear(); }
    void NotifyHelp(const QString& HelpStr) { Notify(1, HelpStr); }
    void NotifyStatus(const QString& Str) { Notify(6, Str); }

    // ---- capture and cursors
    void AddCaptureMode(TCaptureMode mode);
    void ClearCaptureMode() { FCaptureModeSet = 0; }
    TCaptureModeSet GetCaptureMode() const;
    // The search of a mode: the reference search from *refPoint, else the plain one.
    bool ComputeFirstPointEx(const TVec2& p, const TVec2* refPoint, TCapturePoint& result);
    bool ComputeFirstPointEx(TCaptureModeSet capMode, const TVec2& mousePoint, TCapturePoint& point);
    bool ComputeFirstPoint(const TVec2& mousePoint, TCapturePoint& point);
    bool ComputeNextPoint(const TVec2& refPoint, const TVec2& mousePoint, TCapturePoint& point);
    // The snap aperture in drawing units.
    double DefaultLookSize() const { return LookSizeWorld(FCaptureLookSize); }
    void SetCursorFile(const QString& cursor);
    // Only stores the pointer: nothing is redrawn and ownership does not pass. The cursor must
    // stay alive for as long as FCurCursor refers to it.
    void ShowLabelCursor(TCADCursor* cur) { FCurCursor = cur; }
    void HideLabelCursor();

    // ---- view
    void ReDraw();
    void ZoomIn();
    void ZoomOut();
    void ZoomAll();
    TARect GetViewRange();
    TViewPosition2D GetCurViewPosition();
    void SetCurViewPosition(const TViewPosition2D& vpos);
    void SetViewWindow(TARect rect, double rate, bool always, bool zoom);
    // The smallest height (drawing units) SetViewWindow zooms to; the view's
    // near plane must stay before the drawing.
    virtual double MinViewSize();
    void SetViewCenter(double x, double y);
    void SetAlphaColor(int alpha, bool refresh);
    void Invalidate();
    TViewPosition GetViewPosition();
    void SetViewPosition(const TViewPosition& v);
    // The redraw now (the timer's work).
    void DoDrawFigures();

    // ---- input boxes
    void EnableInputBox(const QPoint& p, const QString& caption);
    void EnableInputBoxEx(const QPoint& p, const QString& caption);
    void SetInputBoxValue(const QString& str);
    void SetInputBoxExValue(const QString& str);
    // A box's text through the page's evaluator; 0 when it does not evaluate.
    double InputBoxValue();
    // An entered 0 and a text that does not evaluate give the same result, so a caller that must
    // tell them apart has to look at the text itself.
    double InputBoxExValue();

    // ---- view events bound by SetView
    void FormMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void FormMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
    void FormMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void FormMouseEnter(QObject* Sender);
    void FormMouseLeave(QObject* Sender);
    void FormMouseWheel(QObject* Sender, TShiftState Shift, int WheelDelta, const QPoint& MousePos, bool& Handled);
    void FormDblClick(QObject* Sender);
    void FormKeyDown(QObject* Sender, int& Key, TShiftState Shift);

    // ---- properties
    TFigureManager* FigureManager() { return GetFigureManager(); }
    TUGShowMode ShowMode() const;
    void SetShowMode(TUGShowMode mode);
    TMouseStatus MouseStatus() const { return FMouseStatus; }
    void SetMouseStatus(TMouseStatus s);
    ILogicalCanvas* LogicalCanvas() const { return FLogicCanvas.get(); }
    TUGForm* UGForm() const;
    TCommandMode CurrentCmd() const { return FCurrentCmdMode; }
    // Returns a separate vector, so a caller can loop over it while changing the selection. The
    // entities are not copied: one freed during the loop leaves a dangling pointer in the result.
    std::vector<TEntity*> Selected() const;
    int SelectedCount() const { return int(FSelected.size()); }
    std::vector<TEntity*> HighLighted() const;
    int HighLightedCount() const { return int(FHighLight.size()); }
    bool InCmdIdle() { return GetInCmdIdle(); }
    bool MouseInForm() const { return FInUGForm; }
    TVec2 RefPoint() const { return FRefPoint; }
    TVec2 CurPos() const { return FCurPos; }
    TCapturePoint CurCapturePoint() const { return FCurCapturePoint; }
    bool DisableUndoRedo() const { return FDisableUndoRedo; }
    void SetDisableUndoRedo(bool v) { FDisableUndoRedo = v; }
    // Whether one of the modal inputs waits now.
    bool InModalWait() const { return FWaitDepth > 0; }
    // Whether Release was asked for while a wait ran: no new wait may start.
    bool ReleasePending() const { return FFreePending; }
    // The cursor the view shows for the mode (a Qt shape through the screen table).
    TCursor ModeCursor() const;

    TMouseTrackEvent FMouseTrackEvent;
    // The point and the handle flag are passed by reference, so a handler can change both. An
    // empty std::function throws when called, so test each of these callbacks before calling it.
    TMouseMove2DEvent FOnMouseMove2D;
    TMouseKey2DEvent FOnMouseDown2D, FOnMouseUp2D;
    TNotifyEvent FOnViewRangeChanged;
    TEntityNotifyEnvent FOnClickEntity;
    // Receives both reference points and both reference values by reference and can therefore
    // change them; the mouse point is read-only.
    TDrawMouseTrackProc FCurDrawMouseTrackProc;

    // Fields in the order of the class; public where hosts and tests set them.
    TMouseStatus FMouseStatus = msNormal;
    std::unique_ptr<ILogicalCanvas> FLogicCanvas;
    TCaptureModeSet FCaptureModeSet = 0;
    TVec2 FCurPos, FRefPoint, FRefPointEx;
    double FRefValue = 0, FValue = 0, FRefValueEx = 0;
    TCommandMode FCurrentCmdMode = CMD_Done;
    std::vector<IObserverPtr> FObservers;
    QPoint FMouseScreenPos;
    uint32_t FMouseDownTime = 0;
    uint32_t FSpaceTime = 500;
    int FTrackCollectEntIndex = -1;
    bool FInWaitSelect = false;
    bool FInEntityTracker = false;
    TVec2 FTrackerRefPoint;
    TVec2 FLastMouseDownPos;
    bool FInUGForm = false;
    bool FMovable = true;
    TCursor FCursor = crDefault;
    int _ColorTransValue = 100;
    TCADCursor* FCurCursor = nullptr;
    bool FUndoMode = false;
    bool FCADSelectMode = true;
    int FSelectMeshID = -1;
    bool FCaptureModeOn = true;
    bool FEnabled = true;
    int FEditPointWidth = 9;
    int FSelectLookSize = 8;
    // In screen pixels; DefaultLookSize converts it before use. Do not compare it directly with
    // distances in the drawing.
    int FCaptureLookSize = 15;
    bool FEnableFormViewTimer = true;
    TCursor FUserDefCursor = 0;
    // Starts as 1, the bit of moeAll alone. The bits of the single kinds are clear, so a test for
    // lines, say, has to accept moeAll as well as moeLine.
    TMouseOverEntitys FMouseOverEntitys = MouseOverBit(moeAll);
    TCapturePoint FCurCapturePoint;
    // Not owned and null by default, so every use needs a null test.
    IHintToolManager* FHintMan = nullptr;
    bool FInRedoUndo = false;
    bool FNoteChanged = false;
    bool FDisableUndoRedo = false;
    TByteColor FMouseTrackColor{0, 255, 255, 100};
    TByteColor FEditPointColor{0, 128, 128, 200};
    // Pending-message rounds of the last full redraw (every 1000 entities).
    int FDrawYields = 0;
    // Not owned. It can outlast the press that set it, so it has to be reset when the entity is
    // freed.
    TEntity* FMouseDownEntity = nullptr;

protected:
    void SetCommandMode(TCommandMode mode);
    void Notify(int Kind, const QString& Text);
    // The modal wait: True when the input ended in CMD_Done.
    bool WaitInput(TCommandMode mode, TCaptureModeSet Capture, const std::function<void()>& setRefs);
    void PumpOnce();
    TVec2 ScreenToWorld2DInt(int X, int Y) const;
    double LookSizeWorld(int pixels) const;
    // Entities near p within LS that may be selected, cut to 80, that InDot(p, 2 LS).
    void PickCandidates(const TVec2& p, double LS, TEntityList& list);
    void IdleClick(TShiftState Shift, const TVec2& p);
    void WindowSelect(const TVec2& q, TShiftState Shift);
    void ApplyToDrawIds(TEntity* entity, const std::function<void(int32_t)>& fn);
    // The callback is handed the group and adds its record there, for instance with AddDelUndo.
    // Callers thus need not know which group is current; they should not keep the pointer after
    // the callback returns.
    void RecordUndo(const std::function<void(TUndoGroup*)>& add);
    void ClearUndoLists();
    void ClearRubberBand();
    void StartMoveFromHold(TEntity* entity);
    void ViewDestroyed();
    void FreeCaptureCursors();
    void EndWait();
    // Snap, boxes and rubber band of a mouse move in an input or editing mode.
    void InputMouseMove(const TVec2& p);
    void ShowInputFeedback(const TVec2& cur);
    // Left clicks of the editing modes, and the grip test of a click on a selected entity.
    void EditModeClick(TShiftState Shift, const TVec2& p);
    void GripTest(TEntity* entity, const TVec2& p);
    void PlaceInputBox(TLabeledEdit* box, const QPoint& p, const QString& caption, bool first);
    // Search pieces shared by the plain and the reference search.
    bool SnapSearch(TCaptureModeSet S, const TVec2& mouse, const TVec2* ref, TCapturePoint& point);
    TEntity* EditedEntity() const;
    void FreeTrackCopies();
    void DrawPreview(TEntity* e);
    void EndSelectionEdit();

    // Keyed by raw pointers that are not owned. Before an entity is freed it must leave this map,
    // FHighLight and FSelectedOrder, or later loops will use a dead address.
    std::map<TEntity*, bool> FSelected;
    std::map<TEntity*, bool> FHighLight;
    // Needed because the map sorts by address, which has nothing to do with the order of picking.
    // Each entity added to or removed from FSelected has to be added or removed here as well.
    std::vector<TEntity*> FSelectedOrder;  // the selection in the order it was made
    // Owned by the controller, so assigning a new entity frees the previous one. Do not store an
    // entity here that belongs to the drawing.
    std::unique_ptr<TEntity> FTrackEntityDraw;
    std::unique_ptr<TEntity> FTrackEntity;
    // The map holds plain pointers, so clearing or erasing entries does not free the cursors; that
    // has to be done explicitly.
    std::map<TCaptureMode, TCADCursor*> FCursorManager;
    TFigureManager* FInnerFigureManager = nullptr;
    std::unique_ptr<TTimer> FShowTimer;
    std::deque<TVec2> FMouseTrace;
    std::unique_ptr<THintExtend> FHintExt;
    std::vector<std::unique_ptr<TUndoGroup>> FUndoList, FRedoList;
    // QPointer turns null by itself when the form is destroyed. Test it again after anything that
    // processes events, because the form may have gone in the meantime.
    QPointer<TUGForm> FUGForm;
    std::unique_ptr<QObject> FViewHook;
    // A counter and not a flag, because one input can start inside another. With two nested waits
    // it is 2; when the inner one returns it is 1 and InModalWait stays True, so a pending release
    // must hold off until it reaches 0.
    int FWaitDepth = 0;
    bool FFreePending = false;
};
