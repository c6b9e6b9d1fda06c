/*
 * Keeps entity pointers in insertion order and places those it adds in a quadtree, so that drawing
 * walks the list while hit tests ask the tree. Adding, removing and updating change list and tree
 * together, raise the dirty flags and fire the callbacks. The overall box is cached and rebuilt on
 * the next request after a change. Queries take candidates from the tree, filter them and may open
 * collections; the single-result finders then pick the nearest candidate by real distance.
 */
#include "FigureManager.h"

#include "SysUtils.h"

#include <algorithm>

// A variable, not a constant: raising or lowering it affects later InsideLimit tests and leaves
// entities already indexed where they are.
double IndexCoordLimit = 1e8;

KV_CLASS_IMPL(TFigureManager, TDataPacket) {}

bool IsEntityOfClass(const TObject* entity, const QString& className)
{
    // Climbs the parent chain, so a derived class also matches its ancestors' names; a null entity
    // skips the loop and gives false.
    for (const TClassInfo* c = entity ? entity->ClassType() : nullptr; c; c = c->Parent)
        if (c->ClassName == className)
            return true;
    return false;
}

TFigureManager::TFigureManager()
    : FQueryer(std::make_shared<TQuadTreeSceneQueryer2D<TEntity>>(std::make_shared<TAABBGetter>()))
{
    ClearARect(FRange);
}

TFigureManager::~TFigureManager() = default;

bool TFigureManager::InsideLimit(const TARect& r)
{
    const double L = IndexCoordLimit;
    // The limit is inclusive: a box edge exactly at L still passes.
    return !(r.X1() < -L || r.X2() > L || r.Y1() < -L || r.Y2() > L);
}

bool TFigureManager::GetChanged() const
{
    if (FChanged)
        return true;
    for (TEntity* e : FFigures)
        if (e->Changed())
            return true;
    return false;
}

void TFigureManager::SetChanged(bool Value)
{
    FChanged = Value;
    // Passed on to the entities because GetChanged asks them too; resetting FChanged alone would
    // leave the manager reporting a change. SetManagerChanged touches just the flag.
    for (TEntity* e : FFigures)
        e->SetChanged(Value);
}

TARect TFigureManager::Range()
{
    if (FRangeChanged) {
        ClearARect(FRange);
        for (TEntity* e : FFigures) {
            TARect r = e->Range();
            // Skipped so that the corner values of an empty box cannot stretch the union.
            if (ARectIsEmpty(r))
                continue;
            ARectIncludePoint(FRange, r.TopRight);
            ARectIncludePoint(FRange, r.BottomLeft);
        }
        FRangeChanged = false;
    }
    return FRange;
}

void TFigureManager::Draw(ILogicalCanvas& canvas)
{
    for (TEntity* e : FFigures)
        e->Draw(canvas);
}

TEntity* TFigureManager::AddEntity(TEntity* Entity)
{
    FFigures.push_back(Entity);
    // An entity beyond the limit is still listed, drawn and counted in Range, but box queries do
    // not find it through the tree.
    if (FIncludeIndex && InsideLimit(Entity->Range()))
        FQueryer->Add(Entity);
    MarkChanged();
    if (OnAfterAddEntity)
        OnAfterAddEntity(this, Entity);
    return Entity;
}

void TFigureManager::AddEntities(const TEntityList& Entities)
{
    FFigures.insert(FFigures.end(), Entities.begin(), Entities.end());
    // With 300 entities indexed, a batch of 500 goes through AddAll in one go, while a batch of 20
    // is added one by one.
    if (FIncludeIndex) {
        TEntityList inside;
        inside.reserve(Entities.size());
        for (TEntity* e : Entities)
            if (InsideLimit(e->Range()))
                inside.push_back(e);
        // a batch larger than what is indexed: one layout for all beats going down the tree leaf by leaf
        if (inside.size() >= static_cast<size_t>(FQueryer->Count()))
            FQueryer->AddAll(inside);
        else
            for (TEntity* e : inside)
                FQueryer->Add(e);
    }
    MarkChanged();
    // The callbacks wait until the whole batch is listed and indexed, so the handler for the first
    // entity already sees the last one.
    if (OnAfterAddEntity)
        for (TEntity* e : Entities)
            OnAfterAddEntity(this, e);
}

void TFigureManager::RemoveEntity(TEntity* Entity)
{
    // Fired first, while the entity is still in the list and the tree.
    if (OnBeforeRemoveEntity)
        OnBeforeRemoveEntity(this, Entity);
    FQueryer->Del(Entity);
    auto it = std::find(FFigures.begin(), FFigures.end(), Entity);
    // An entity that is not listed leaves the list alone, but the manager is marked changed all
    // the same. The pointer is dropped here, not deleted.
    if (it != FFigures.end())
        FFigures.erase(it);
    MarkChanged();
}

void TFigureManager::UpdateEntity(TEntity* OldEntity, TEntity* newEntity)
{
    // The content is copied into the existing object, which cannot change its class, so both must
    // be of the same type.
    if (OldEntity->TypeID() != newEntity->TypeID())
        throw Exception(QStringLiteral("类型不同，不允许切换"));
    if (OnBeforeUpdateEntity)
        OnBeforeUpdateEntity(this, OldEntity);
    // Taken out while it still has its old box; AssignFrom may move it. OldEntity keeps its
    // address, so pointers to it stay valid, and newEntity is neither stored nor freed here.
    FQueryer->Del(OldEntity);
    OldEntity->AssignFrom(newEntity);
    if (FIncludeIndex)
        FQueryer->Add(OldEntity);
    MarkChanged();
    if (OnAfterUpdateEntity)
        OnAfterUpdateEntity(this, OldEntity);
}

void TFigureManager::Reindex(TEntity* Entity)
{
    FQueryer->Del(Entity);
    if (FIncludeIndex)
        FQueryer->Add(Entity);
    MarkChanged();
}

void TFigureManager::ReindexAll()
{
    // Emptied even when indexing is switched off, so no old hits remain. The dirty flags are not
    // touched here, which is why Scale calls MarkChanged itself.
    FQueryer->Clear();
    if (!FIncludeIndex)
        return;
    TEntityList inside;
    inside.reserve(FFigures.size());
    for (TEntity* e : FFigures)
        if (InsideLimit(e->Range()))
            inside.push_back(e);
    FQueryer->AddAll(inside);
}

void TFigureManager::ClearFigure()
{
    FFigures.clear();
    FQueryer->Clear();
    MarkChanged();
}

void TFigureManager::Clear()
{
    TDataPacket::Clear();
    // The qualified name bypasses virtual dispatch: a ClearFigure override in a derived class does
    // not run from here, unlike the call in AssignFrom.
    TFigureManager::ClearFigure();
}

void TFigureManager::AssignFrom(TDataPacket* sou)
{
    TDataPacket::AssignFrom(sou);
    // A source that is a manager too empties this list, and none of its pointers are taken over,
    // so this step does not make the two share entities.
    if (dynamic_cast<TFigureManager*>(sou))
        ClearFigure();
}

void TFigureManager::Scale(double Rate)
{
    for (TEntity* e : FFigures)
        e->SelfScale(Rate);
    // Scaling alters the boxes of the whole list, so the tree is rebuilt once instead of entity by
    // entity.
    ReindexAll();
    MarkChanged();
}

TEntity* TFigureManager::GetFigures(int index) const
{
    if (index < 0 || index >= FigureCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FFigures[index];
}

TEntity* TFigureManager::NewCopy(TEntity* Entity)
{
    // Qualified, so TDataPacket's own NewCopy runs whatever the entity's class declares under that
    // name.
    TDataPacket* p = Entity->TDataPacket::NewCopy();
    auto* e = dynamic_cast<TEntity*>(p);
    if (!e) {
        // Freed here because the caller gets no pointer once the exception is thrown.
        delete p;
        throw Exception(QStringLiteral("The copy of %1 is not an entity").arg(Entity->ClassName()));
    }
    return e;
}

int TFigureManager::QueryEntityWithBlock(const TARect& r, TEntityList& entities, const TQueryEnableFunc& QueryFunc)
{
    if (!QueryFunc) {
        FQueryer->Query(r, entities);
        return static_cast<int>(entities.size());
    }
    TEntityList tmp;
    FQueryer->Query(r, tmp);
    for (TEntity* e : tmp)
        if (QueryFunc(e))
            entities.push_back(e);
    // The size of the whole list, so entities the caller already had in it are counted as well.
    return static_cast<int>(entities.size());
}

int TFigureManager::AddCollectionChildren(TEntityCollectionBase* collection, const TARect& box,
                                          TEntityList& entities, const TQueryEnableFunc& QueryFunc)
{
    for (int i = 0; i < collection->GetEntityCount(); ++i) {
        TEntity* child = collection->GetEntity(i);
        TARect c = child->Range();
        // The margin keeps near misses: with box.X2 = 10, a child starting at 10.04 passes and one
        // at 10.06 is skipped.
        if (c.X1() > box.X2() + 0.05 || box.X1() > c.X2() + 0.05 || c.Y1() > box.Y2() + 0.05 ||
            box.Y1() > c.Y2() + 0.05)
            continue;
        // The filter sees a nested collection before its parts, so rejecting the collection drops
        // its children too.
        if (QueryFunc && !QueryFunc(child))
            continue;
        if (auto* sub = dynamic_cast<TEntityCollectionBase*>(child))
            AddCollectionChildren(sub, box, entities, QueryFunc);
        else
            entities.push_back(child);
    }
    return static_cast<int>(entities.size());
}

int TFigureManager::QueryEntityWithOutBlock(const TARect& r, TEntityList& entities, const TQueryEnableFunc& QueryFunc)
{
    TEntityList tmp;
    FQueryer->Query(r, tmp);
    for (TEntity* e : tmp) {
        if (QueryFunc && !QueryFunc(e))
            continue;
        auto* coll = dynamic_cast<TEntityCollectionBase*>(e);
        // A dimension is returned whole even if it is a collection, whereas FindEntityWithoutBlock
        // opens every collection it meets.
        if (coll && !IsEntityOfClass(e, QStringLiteral("TDimension")))
            AddCollectionChildren(coll, r, entities, QueryFunc);
        else
            entities.push_back(e);
    }
    return static_cast<int>(entities.size());
}

int TFigureManager::FindEntityWithBlock(const TVec2& p, double LS, TEntityList& entities,
                                        const TQueryEnableFunc& QueryFunc)
{
    // A square around p: p = (5, 5) with LS = 1 searches from (4, 4) to (6, 6).
    return QueryEntityWithBlock(ARectOfPoints(p - TVec2(LS, LS), p + TVec2(LS, LS)), entities, QueryFunc);
}

int TFigureManager::FindEntityWithoutBlock(const TVec2& p, double LS, TEntityList& entities,
                                           const TQueryEnableFunc& QueryFunc)
{
    TARect box = ARectOfPoints(p - TVec2(LS, LS), p + TVec2(LS, LS));
    TEntityList tmp;
    FQueryer->Query(box, tmp);
    for (TEntity* e : tmp) {
        if (QueryFunc && !QueryFunc(e))
            continue;
        if (auto* coll = dynamic_cast<TEntityCollectionBase*>(e))
            AddCollectionChildren(coll, box, entities, QueryFunc);
        else
            entities.push_back(e);
    }
    return static_cast<int>(entities.size());
}

// The first strictly nearest non-polygon below 2 LS; polygons only when none.
static TEntity* NearestOf(const TEntityList& list, const TVec2& p, double LS)
{
    // Non-polygons get the first pass, so with LS = 1 a segment 1.5 away wins over a polygon at
    // distance 0.
    for (bool polygons : {false, true}) {
        TEntity* best = nullptr;
        double bestDist = 2 * LS;
        for (TEntity* e : list) {
            if (IsEntityOfClass(e, QStringLiteral("TPoly")) != polygons)
                continue;
            double d = e->DistenTo(p);
            if (d < bestDist) {
                bestDist = d;
                best = e;
            }
        }
        if (best)
            return best;
    }
    return nullptr;
}

TEntity* TFigureManager::FindEntityWithBlock(const TVec2& p, double LS, const TQueryEnableFunc& QueryFunc)
{
    TEntityList tmp;
    // Meeting the search box only makes a candidate; a long diagonal whose box covers p can still
    // be too far away for NearestOf.
    FindEntityWithBlock(p, LS, tmp, QueryFunc);
    return NearestOf(tmp, p, LS);
}

TEntity* TFigureManager::FindEntityWithoutBlock(const TVec2& p, double LS, const TQueryEnableFunc& QueryFunc)
{
    TEntityList tmp;
    // Collections are opened here, so the result can be a child that is not itself in FFigures.
    FindEntityWithoutBlock(p, LS, tmp, QueryFunc);
    return NearestOf(tmp, p, LS);
}
