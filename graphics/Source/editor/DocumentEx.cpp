/*
 * Extends a document with a background figure manager whose entities are drawn into the document's
 * index but kept in their own manager. The background flag on an entity decides the route: flagged
 * ones go to FBackground and the index, the others to TDocument.
 */
#include "DocumentEx.h"

#include "BasicFigureFunction.h"

KV_CLASS_IMPL(TDocumentEx, TDocument) {}

void TDocumentEx::SetBackground(TFigureManager* Value)
{
    if (Value == FBackground)
        return;
    if (FBackground)
        AppendIndex();  // drops the old background's figures from the list and index
    FBackground = Value;
    if (!FBackground)
        return;
    for (TEntity* e : FBackground->Figures()) {
        // The flag is what later sends removals and updates of this entity to the background.
        SetBackgroundEntity(e, true);
        AddEntityIndex(e);
    }
}

TEntity* TDocumentEx::AddEntity(TEntity* Entity)
{
    if (!IsBackgroundEntity(Entity))
        return TDocument::AddEntity(Entity);
    if (!FBackground) {
        // With no background to hold it, the entity is destroyed; the caller must use the returned
        // pointer, not its own.
        delete Entity;
        return nullptr;
    }
    AddEntityIndex(Entity);
    return FBackground->AddEntity(Entity);
}

void TDocumentEx::AddEntities(const TEntityList& Entities)
{
    TEntityList own;
    own.reserve(Entities.size());
    for (TEntity* e : Entities)
        if (IsBackgroundEntity(e))
            AddEntity(e);
        else
            own.push_back(e);
    // The ordinary entities go to the base class as one batch.
    TDocument::AddEntities(own);
}

void TDocumentEx::RemoveEntity(TEntity* Entity)
{
    if (!IsBackgroundEntity(Entity)) {
        TDocument::RemoveEntity(Entity);
        return;
    }
    if (FBackground) {
        RemoveEntityIndex(Entity);
        FBackground->RemoveEntity(Entity);
    } else {
        delete Entity;
    }
}

void TDocumentEx::UpdateEntity(TEntity* OldEntity, TEntity* newEntity)
{
    if (!IsBackgroundEntity(OldEntity) || !FBackground) {
        TDocument::UpdateEntity(OldEntity, newEntity);
        return;
    }
    // Taken out before its content changes and put back afterwards, so the index holds its new
    // extent. OldEntity remains the live object.
    RemoveEntityIndex(OldEntity);
    FBackground->UpdateEntity(OldEntity, newEntity);
    AddEntityIndex(OldEntity);
}

TARect TDocumentEx::Range()
{
    TARect r = TDocument::Range();
    if (FBackground) {
        const TARect b = FBackground->Range();
        // An empty box has no real corners and would distort the result.
        if (!ARectIsEmpty(b)) {
            ARectIncludePoint(r, b.TopRight);
            ARectIncludePoint(r, b.BottomLeft);
        }
    }
    return r;
}
