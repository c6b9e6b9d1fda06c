// The editor's own undo history: named steps of records that find the live
// entity again by its draw id.
#include "EditEntity.h"

#include "DrawTables.h"
#include "UniCanvas.h"

namespace {
// Sets the controller's replay flag while a record runs.
struct TReplayScope {
    // While the flag is up RecordUndo returns at once, so changes made by a replay are not
    // recorded as new ones.
    explicit TReplayScope(bool& f) : Flag(f) { Flag = true; }
    // Runs on early returns and exceptions too. It writes false and not the former value, so these
    // scopes must not be nested.
    ~TReplayScope() { Flag = false; }
    bool& Flag;
};
} // namespace

// ---------------------------------------------------------------- record helpers

TEntity* TUndoBase::FindByDrawIDInArea(const TARect& r, int32_t id) const
{
    // Asking for the recorded area spares a walk over all figures, but finds the entity only while
    // it still touches that area.
    TFigureManager* fm = FEditEntity->FigureManager();
    if (!fm)
        return nullptr;
    TEntityList list;
    fm->QueryEntityWithBlock(r, list);
    for (TEntity* e : list)
        if (e->DrawID() == id)
            return e;
    return nullptr;
}

TEntity* TUndoBase::FindByDrawID(int32_t id) const
{
    TFigureManager* fm = FEditEntity->FigureManager();
    if (!fm)
        return nullptr;
    // This search goes over all figures and so also finds an entity that has been moved since the
    // record was made.
    for (TEntity* e : fm->Figures())
        if (e->DrawID() == id)
            return e;
    return nullptr;
}

TEntity* TUndoBase::KeepingCopy(TEntity* e) const
{
    TFigureManager* fm = FEditEntity->FigureManager();
    if (!fm || !e)
        return nullptr;
    // The copy is given the original's draw id, because that id is the only link from a record to
    // the live entity.
    TEntity* copy = fm->NewCopy(e);
    copy->SetDrawID(e->DrawID());
    return copy;
}

// Takes the pointer by reference to null the caller's field, which makes a second call harmless.
void TUndoBase::FreeCopy(TEntity*& e)
{
    if (!e)
        return;
    // Keeping copies never get an owner object (copies do not take the reference).
    delete e;
    e = nullptr;
}

// ---------------------------------------------------------------- records

TAddUndo::TAddUndo(TEditEntity* EditEntity, TEntity* Entity) : TUndoBase(EditEntity)
{
    // A copy is kept and not the pointer, since the live entity may be deleted and created anew
    // while the record waits.
    FAddEntity = KeepingCopy(Entity);
}

void TAddUndo::Undo()
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    if (!FAddEntity)
        return;
    // The live entity may be another object than the one first added, for example after an earlier
    // undo and redo; the id still matches.
    if (TEntity* live = FindByDrawID(FAddEntity->DrawID()))
        FEditEntity->DoRemoveEntity(live);
}

void TAddUndo::Redo()
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    // Each redo hands a fresh copy to the drawing and keeps its own for the next round. Drawing
    // waits in FReDrawList until the group has finished.
    if (TEntity* e = KeepingCopy(FAddEntity)) {
        FEditEntity->DoAddEntity(e);
        FUndoGroup->FReDrawList.push_back(e);
    }
}

void TAddUndo::ReNameComponent(const QString& oldName, const QString& newName)
{
    FEditEntity->DoReNameComponent(FAddEntity, oldName, newName);
}

TDelUndo::TDelUndo(TEditEntity* EditEntity, TEntity* Entity) : TUndoBase(EditEntity)
{
    FDeletedEntity = KeepingCopy(Entity);
}

void TDelUndo::Undo()
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    // The mirror of TAddUndo: undoing puts a new copy back under the old draw id, so older records
    // about this entity find it again.
    if (TEntity* e = KeepingCopy(FDeletedEntity)) {
        FEditEntity->DoAddEntity(e);
        FUndoGroup->FReDrawList.push_back(e);
    }
}

void TDelUndo::Redo()
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    if (!FDeletedEntity)
        return;
    if (TEntity* live = FindByDrawID(FDeletedEntity->DrawID()))
        FEditEntity->DoRemoveEntity(live);
}

void TDelUndo::ReNameComponent(const QString& oldName, const QString& newName)
{
    FEditEntity->DoReNameComponent(FDeletedEntity, oldName, newName);
}

TUpdateUndo::TUpdateUndo(TEditEntity* EditEntity, TEntity* OldEntity, TEntity* newEntity) : TUndoBase(EditEntity)
{
    FOldEntity = KeepingCopy(OldEntity);
    FNewEntity = KeepingCopy(newEntity);
    // Both states share the old id. If the old entity has 7 and the new one 12, the stored new
    // state gets 7, and undo and redo look for the same live entity.
    if (FNewEntity && OldEntity)
        FNewEntity->SetDrawID(OldEntity->DrawID());
}

void TUpdateUndo::Undo()
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    if (!FNewEntity || !FOldEntity)
        return;
    if (TEntity* live = FindByDrawID(FNewEntity->DrawID())) {
        // The live object stays in place and takes over the stored state; it is then queued for
        // drawing.
        FEditEntity->DoUpdateEntity(live, FOldEntity);
        FUndoGroup->FReDrawList.push_back(live);
    }
}

void TUpdateUndo::Redo()
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    if (!FNewEntity || !FOldEntity)
        return;
    if (TEntity* live = FindByDrawID(FOldEntity->DrawID())) {
        FEditEntity->DoUpdateEntity(live, FNewEntity);
        FUndoGroup->FReDrawList.push_back(live);
    }
}

void TUpdateUndo::ReNameComponent(const QString& oldName, const QString& newName)
{
    FEditEntity->DoReNameComponent(FOldEntity, oldName, newName);
    FEditEntity->DoReNameComponent(FNewEntity, oldName, newName);
}

// Reads the present status and range, so the record has to be created before the status is
// changed.
TModifyStatusUndo::TModifyStatusUndo(TEditEntity* EditEntity, TEntity* Entity, TShowStatus newState)
    : TUndoBase(EditEntity), FEntityId(Entity->DrawID()), FRect(Entity->Range()), FOldState(Entity->Status()),
      FNewState(newState)
{
}

void TModifyStatusUndo::Apply(TShowStatus s)
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    if (TEntity* e = FindByDrawIDInArea(FRect, FEntityId)) {
        // Marked before the status changes, so that the group's collection removes the old drawing
        // ahead of the new one.
        FEditEntity->MarkGarbageFromCanvas(e);
        e->SetStatus(s);
        FUndoGroup->FReDrawList.push_back(e);
    }
}

// Takes the old state from the layer itself and therefore has to be created before the layer is
// switched.
TModifyLayerUndo::TModifyLayerUndo(TEditEntity* EditEntity, TLayer* layer, bool show)
    : TUndoBase(EditEntity), FLayer(layer), FOldState(layer->Frozen()), FNewState(show)
{
}

void TModifyLayerUndo::Apply(bool s)
{
    TReplayScope scope(FEditEntity->FInRedoUndo);
    FLayer->SetFrozen(s);
    // No entity is queued for drawing here; the change of the layer is passed on by this
    // notification alone.
    FEditEntity->DispatchNotify(FEditEntity, 1030, FLayer);
}

// ---------------------------------------------------------------- groups

void TUndoGroup::AddUndo(TUndoBase* action)
{
    // The links are set before the record is stored, as replaying needs both the editor and the
    // group's redraw list.
    action->FEditEntity = FEditEntity;
    action->FUndoGroup = this;
    FUndoList.emplace_back(action);
}

void TUndoGroup::AddApdUndo(TEntity* Entity) { AddUndo(new TAddUndo(FEditEntity, Entity)); }
void TUndoGroup::AddDelUndo(TEntity* Entity) { AddUndo(new TDelUndo(FEditEntity, Entity)); }
void TUndoGroup::AddUpdateUndo(TEntity* oldEntity, TEntity* newEntity)
{
    AddUndo(new TUpdateUndo(FEditEntity, oldEntity, newEntity));
}
void TUndoGroup::AddUpdateStatusUndo(TEntity* entity, TShowStatus state)
{
    AddUndo(new TModifyStatusUndo(FEditEntity, entity, state));
}
void TUndoGroup::AddModifyLayerUndo(TLayer* layer, bool state)
{
    AddUndo(new TModifyLayerUndo(FEditEntity, layer, state));
}

void TUndoGroup::Replay(bool undo)
{
    FReDrawList.clear();
    // Undo runs backwards. If a step added an entity and then updated it, the update is taken back
    // while the entity still exists, and the addition after that.
    if (undo)
        for (auto it = FUndoList.rbegin(); it != FUndoList.rend(); ++it)
            (*it)->Undo();
    else
        for (auto& r : FUndoList)
            r->Redo();
    // Collecting once after all records and before drawing keeps old and new drawings of an entity
    // from standing side by side.
    FEditEntity->GarbageCollect();
    for (TEntity* e : FReDrawList)
        FEditEntity->DrawEntity(e);
    FEditEntity->Invalidate();
    // The pointers are dropped because later edits may delete these entities.
    FReDrawList.clear();
}

void TUndoGroup::Undo() { Replay(true); }
void TUndoGroup::Redo() { Replay(false); }

void TUndoGroup::ReNameComponent(const QString& oldName, const QString& newName)
{
    for (auto& r : FUndoList)
        r->ReNameComponent(oldName, newName);
}

// ---------------------------------------------------------------- the controller's history

void TEditEntity::AddUndo(const QString& s)
{
    if (FDisableUndoRedo)
        return;
    // A new step starts another branch of history, on which the steps undone before no longer fit.
    FRedoList.clear();
    FUndoList.push_back(std::make_unique<TUndoGroup>(this, s));
}

void TEditEntity::RecordUndo(const std::function<void(TUndoGroup*)>& add)
{
    // Without an open step a change goes unrecorded. The callback is not even called then, so no
    // copies are made.
    if (FUndoList.empty() || FDisableUndoRedo || FInRedoUndo)
        return;
    add(FUndoList.back().get());
}

void TEditEntity::RemoveUndo()
{
    // Going backwards keeps the indices still to be visited valid when a step is erased.
    for (int i = int(FUndoList.size()) - 1; i >= 0; --i)
        if (FUndoList[i]->Count() == 0)
            FUndoList.erase(FUndoList.begin() + i);
}

void TEditEntity::Undo()
{
    if (FUndoList.empty())
        return;
    // The replay may delete selected entities, so the selection gives up its pointers first.
    UnSelectAll();
    std::unique_ptr<TUndoGroup> g = std::move(FUndoList.back());
    FUndoList.pop_back();
    g->Undo();
    FRedoList.push_back(std::move(g));
}

void TEditEntity::ReDo()
{
    if (FRedoList.empty())
        return;
    UnSelectAll();
    std::unique_ptr<TUndoGroup> g = std::move(FRedoList.back());
    FRedoList.pop_back();
    g->Redo();
    // Pushed directly and not through AddUndo, which would clear the steps still waiting for redo.
    FUndoList.push_back(std::move(g));
}

void TEditEntity::ClearUndoLists()
{
    FUndoList.clear();
    FRedoList.clear();
}

QString TEditEntity::GetUndoMessage() { return FUndoList.empty() ? QString() : FUndoList.back()->FName; }

QString TEditEntity::GetRedoMessage() { return FRedoList.empty() ? QString() : FRedoList.back()->FName; }
