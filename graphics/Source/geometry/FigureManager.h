// TFigureManager: the flat list of a drawing's entities with a spatial index of
// their boxes, for hit tests and box queries. It holds references only; the
// document that derives from it owns the entities.
#pragma once

#include "Entity.h"
#include "EntityCollection.h"
#include "SceneQueryer2D.h"

#include <functional>
#include <memory>
#include <vector>

// Entities whose range reaches beyond +-IndexCoordLimit stay out of the index
// when added and are dropped by the document's binary load. The drawing import
// raises it while it converts.
extern double IndexCoordLimit;

using TEntityChangedEnvent = std::function<void(TObject* Sender, TEntity* Entity)>;
// An empty filter lets every entity pass.
using TQueryEnableFunc = std::function<bool(TEntity* entity)>;
using TEntityList = std::vector<TEntity*>;

// Class membership by name, so that the index works with kinds it does not link to.
bool IsEntityOfClass(const TObject* entity, const QString& className);

class TFigureManager : public TDataPacket {
    KV_CLASS(TFigureManager)
public:
    TFigureManager();
    ~TFigureManager() override;

    virtual bool GetChanged() const;
    virtual void SetChanged(bool Value);
    virtual TARect Range();
    virtual void Draw(ILogicalCanvas& canvas);
    virtual void RemoveEntity(TEntity* Entity);
    virtual TEntity* AddEntity(TEntity* Entity);
    // As AddEntity for each in turn, the index built once for all of them
    // when it holds fewer; an owning manager frees those it does not take.
    virtual void AddEntities(const TEntityList& Entities);
    virtual void UpdateEntity(TEntity* OldEntity, TEntity* newEntity);
    virtual void ClearFigure();
    // A new entity of the same class with the same content; the caller owns it.
    virtual TEntity* NewCopy(TEntity* Entity);

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;

    void Reindex(TEntity* Entity);
    void ReindexAll();
    void Scale(double Rate);
    TEntity* GetFigures(int index) const;
    void SetManagerChanged(bool Value) { FChanged = Value; }

    int QueryEntityWithBlock(const TARect& r, TEntityList& entities, const TQueryEnableFunc& QueryFunc = {});
    int QueryEntityWithOutBlock(const TARect& r, TEntityList& entities, const TQueryEnableFunc& QueryFunc = {});
    int FindEntityWithBlock(const TVec2& p, double LS, TEntityList& entities, const TQueryEnableFunc& QueryFunc = {});
    int FindEntityWithoutBlock(const TVec2& p, double LS, TEntityList& entities,
                               const TQueryEnableFunc& QueryFunc = {});
    // The entity nearest to p (below 2 LS), polygons only when nothing else is near; nil when none.
    TEntity* FindEntityWithBlock(const TVec2& p, double LS, const TQueryEnableFunc& QueryFunc = {});
    TEntity* FindEntityWithoutBlock(const TVec2& p, double LS, const TQueryEnableFunc& QueryFunc = {});

    bool IncludeIndex() const { return FIncludeIndex; }
    void SetIncludeIndex(bool v) { FIncludeIndex = v; }
    bool Changed() const { return GetChanged(); }
    const TEntityList& Figures() const { return FFigures; }
    int FigureCount() const { return static_cast<int>(FFigures.size()); }
    ISceneQueryer2D<TEntity>& Queryer() { return *FQueryer; }

    TEntityChangedEnvent OnBeforeRemoveEntity;
    TEntityChangedEnvent OnAfterAddEntity;
    TEntityChangedEnvent OnAfterUpdateEntity;
    TEntityChangedEnvent OnBeforeUpdateEntity;

protected:
    // Appends the children of a collection that meet box (grown by 0.05), descending into collections.
    int AddCollectionChildren(TEntityCollectionBase* collection, const TARect& box, TEntityList& entities,
                              const TQueryEnableFunc& QueryFunc);
    void MarkChanged()
    {
        FChanged = true;
        FRangeChanged = true;
    }
    static bool InsideLimit(const TARect& r);

    TEntityList FFigures;
    std::shared_ptr<ISceneQueryer2D<TEntity>> FQueryer;
    bool FChanged = true;
    bool FRangeChanged = true;
    TARect FRange;
    bool FIncludeIndex = true;
};
