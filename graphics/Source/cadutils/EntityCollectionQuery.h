// TEntityCollectionQuery: an entity collection that keeps a quadtree index (or,
// once asked, a flat grid answering the same) of its children in step with
// every change of the child list (laid out from the list at its first use),
// finds the child that ends at a point and breaks its line children where
// others cross them or end on them. A child's geometry must not change while
// it is indexed: change it between taking it out and putting it back
// (UpdateEntityIndex).
#pragma once

#include "FigureManager.h"

class TEntityGridIndex;

class TEntityCollectionQuery : public TEntityCollection {
    KV_CLASS(TEntityCollectionQuery)
public:
    TEntityCollectionQuery();
    ~TEntityCollectionQuery() override;

    TEntity* AddEntity(TEntity* entity) override;
    void DeleteEntity(int index) override;
    void RemoveEntity(TEntity* entity) override;
    void ClearEntity() override;
    void Clear() override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void Reindex();
    void UpdateEntityIndex(TEntity* entity);
    // The children whose boxes meet r, in the order they were indexed. The
    // filter is accepted and not applied.
    int Query(const TARect& r, TEntityList& entities, const TQueryEnableFunc& QueryFunc = {});
    // The first child other than uninclude that starts or ends at p within LS; nil when none.
    TEntity* FindEndDot(const TVec2& p, double LS, TEntity* uninclude);
    // Breaks every child at the points where other children cross it or end on it.
    void BreakEach(double LS);

    // From now on the index is a flat grid that answers every query as the
    // tree does (same answers, same order) and takes re-indexing and added
    // children at next to no cost: for a collection about to be edited child
    // by child, as a breaking pass does. The grid grows its cells with the
    // children. Idempotent.
    void UseGridIndex();

private:
    void IndexAdd(TEntity* e);
    void IndexDel(TEntity* e);
    void IndexClear();
    // Lays the index out from the children, in their order, when it is due.
    void IndexNow();

    std::shared_ptr<ISceneQueryer2D<TEntity>> FQueryer;
    std::unique_ptr<TEntityGridIndex> FGrid;  // the index when set, in place of the tree
    // Filling and re-indexing only mark the index due: it is laid out in one
    // pass from the child list at its next use, so a collection filled and
    // then switched to the grid never builds the tree.
    bool FIndexDue = true;
};
