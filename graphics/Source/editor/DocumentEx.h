// TDocumentEx: a drawing document that shows the figures of a second figure
// manager, its background, as its own for queries and extents while they stay
// stored in the background. Background entities carry status bit 8.
#pragma once

#include "Document.h"

class TDocumentEx : public TDocument {
    KV_CLASS(TDocumentEx)
public:
    TDocumentEx() = default;

    TFigureManager* Background() const { return FBackground; }
    // Not owned. The same manager again changes nothing.
    void SetBackground(TFigureManager* Value);

    // A background entity without a background is freed and nil returned.
    TEntity* AddEntity(TEntity* Entity) override;
    void AddEntities(const TEntityList& Entities) override;
    void RemoveEntity(TEntity* Entity) override;
    void UpdateEntity(TEntity* OldEntity, TEntity* newEntity) override;
    TARect Range() override;

    static bool IsBackgroundEntity(const TEntity* Entity) { return Entity->GetStatusSet(8); }
    static void SetBackgroundEntity(TEntity* Entity, bool val) { Entity->SetStatusSet(8, val); }

private:
    TFigureManager* FBackground = nullptr;
};
