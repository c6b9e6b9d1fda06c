#include "EntityCollectionQuery.h"

#include "BasicFigures.h"
#include "EntityGridIndex.h"
#include "EntityHelperEx.h"

#include <limits>

KV_CLASS_IMPL(TEntityCollectionQuery, TEntityCollection) {}

TEntityCollectionQuery::TEntityCollectionQuery()
    : FQueryer(std::make_shared<TQuadTreeSceneQueryer2D<TEntity>>(std::make_shared<TAABBGetter>()))
{
}

TEntityCollectionQuery::~TEntityCollectionQuery() = default;

void TEntityCollectionQuery::IndexAdd(TEntity* e)
{
    if (FIndexDue)  // taken from the child list when laid out
        return;
    if (FGrid)
        FGrid->Add(e);
    else
        FQueryer->Add(e);
}

void TEntityCollectionQuery::IndexDel(TEntity* e)
{
    if (FIndexDue)
        return;
    if (FGrid)
        FGrid->Del(e);
    else
        FQueryer->Del(e);
}

void TEntityCollectionQuery::IndexClear()
{
    if (FGrid)
        FGrid->Clear();
    else
        FQueryer->Clear();
    FIndexDue = true;
}

void TEntityCollectionQuery::IndexNow()
{
    if (!FIndexDue)
        return;
    FIndexDue = false;
    std::vector<TEntity*> all(static_cast<size_t>(GetEntityCount()));
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = GetEntity(static_cast<int>(i));
    if (FGrid)
        FGrid->Build(all);
    else
        FQueryer->AddAll(all);
}

void TEntityCollectionQuery::UseGridIndex()
{
    if (FGrid)
        return;
    if (FIndexDue) {  // no tree to read: the grid is laid out from the children at its first use
        FGrid = std::make_unique<TEntityGridIndex>();
        FGrid->Clear();
        return;
    }
    // everything the tree holds, in its order
    constexpr double big = std::numeric_limits<double>::max();
    TEntityList ordered;
    FQueryer->Query(TARect(-big, -big, big, big), ordered);
    FQueryer->Clear();
    FGrid = std::make_unique<TEntityGridIndex>();
    FGrid->Build(ordered);
}

TEntity* TEntityCollectionQuery::AddEntity(TEntity* entity)
{
    TEntityCollection::AddEntity(entity);
    IndexAdd(entity);
    return entity;
}

void TEntityCollectionQuery::DeleteEntity(int index)
{
    if (TEntity* e = GetEntity(index))
        IndexDel(e);
    TEntityCollection::DeleteEntity(index);
}

void TEntityCollectionQuery::RemoveEntity(TEntity* entity)
{
    IndexDel(entity);
    TEntityCollection::RemoveEntity(entity);
}

void TEntityCollectionQuery::ClearEntity()
{
    // the index refers to the children: empty it before they are freed
    IndexClear();
    TEntityCollection::ClearEntity();
}

void TEntityCollectionQuery::Clear()
{
    IndexClear();
    TEntityCollection::Clear();
}

void TEntityCollectionQuery::LoadFromStream(TStream& stream)
{
    IndexClear();
    TEntityCollection::LoadFromStream(stream);
    Reindex();
}

void TEntityCollectionQuery::AssignFrom(TDataPacket* sou)
{
    IndexClear();
    TEntityCollection::AssignFrom(sou);
    Reindex();
}

void TEntityCollectionQuery::XMLDecode(TXMLNode XMLNode)
{
    IndexClear();
    TEntityCollection::XMLDecode(XMLNode);
    Reindex();
}

void TEntityCollectionQuery::Reindex() { IndexClear(); }

void TEntityCollectionQuery::UpdateEntityIndex(TEntity* entity)
{
    // laid out first: the entity moves to the end of the order
    IndexNow();
    if (FGrid) {
        FGrid->Add(entity);  // moves it
        return;
    }
    FQueryer->Del(entity);
    FQueryer->Add(entity);
}

int TEntityCollectionQuery::Query(const TARect& r, TEntityList& entities, const TQueryEnableFunc&)
{
    IndexNow();
    if (FGrid)
        FGrid->Query(r, entities);
    else
        FQueryer->Query(r, entities);
    return static_cast<int>(entities.size());
}

TEntity* TEntityCollectionQuery::FindEndDot(const TVec2& p, double LS, TEntity* uninclude)
{
    TEntityList found;
    Query(TARect(p.X - LS, p.Y - LS, p.X + LS, p.Y + LS), found);
    for (TEntity* e : found) {
        if (e == uninclude)
            continue;
        if (TLinearAlgebra::Equal(TEntityHelperEx::GetEntityStartPoint(e), p, LS) ||
            TLinearAlgebra::Equal(TEntityHelperEx::GetEntityEndPoint(e), p, LS))
            return e;
    }
    return nullptr;
}

namespace {

void AddPoint(TPoint2DArray& points, const TVec2& p, double LS)
{
    for (const TVec2& q : points)
        if (TLinearAlgebra::Equal(q, p, LS))
            return;
    points.push_back(p);
}

// Splits piece at p into itself (first part) and a new second part; False when p does not split it.
template <class K>
bool SplitAs(K* piece, const TVec2& p, double LS, TEntity*& second)
{
    K *first = nullptr, *rest = nullptr;
    if (!piece->BreakByPoint(p, LS, first, rest))
        return false;
    std::unique_ptr<K> temp(first);
    piece->AssignFrom(first);
    second = rest;
    return true;
}

bool SplitPiece(TEntity* piece, const TVec2& p, double LS, TEntity*& second)
{
    if (auto* s = dynamic_cast<TSegment*>(piece))
        return SplitAs(s, p, LS, second);
    if (auto* a = dynamic_cast<TArc*>(piece))
        return SplitAs(a, p, LS, second);
    throw Exception(QStringLiteral("不正确类型: ") + piece->ClassName());
}

}  // namespace

void TEntityCollectionQuery::BreakEach(double LS)
{
    // Points gathered for earlier children stay and are tried on later ones too:
    // a point off a piece does not split it.
    TPoint2DArray breaks;
    const int n = GetEntityCount();
    for (int i = 0; i < n; ++i) {
        TEntity* E = GetEntity(i);
        TARect r = E->Range();
        TEntityList candidates;
        Query(TARect(r.X1() - LS, r.Y1() - LS, r.X2() + LS, r.Y2() + LS), candidates);
        for (TEntity* C : candidates) {
            if (C == E)
                continue;
            // only the first k points are found ones: a collection's array
            // keeps room for the duplicates it dropped
            TPoint2DArray cross;
            const int k = E->CrossDot(C, cross, LS);
            for (int j = 0; j < k && j < static_cast<int>(cross.size()); ++j)
                AddPoint(breaks, cross[static_cast<size_t>(j)], LS);
            // the helpers raise "不支持类型" for kinds without end points
            for (const bool start : {true, false}) {
                const TVec2 p = start ? TEntityHelperEx::GetEntityStartPoint(C) : TEntityHelperEx::GetEntityEndPoint(C);
                if (!TLinearAlgebra::Equal(p, TEntityHelperEx::GetEntityStartPoint(E), LS) &&
                    !TLinearAlgebra::Equal(p, TEntityHelperEx::GetEntityEndPoint(E), LS) && E->AtGrp(p, LS))
                    AddPoint(breaks, p, LS);
            }
        }
        if (E->AixeLen() < 1)
            continue;
        std::vector<TEntity*> pieces{E};
        for (const TVec2& p : breaks) {
            for (size_t k = 0; k < pieces.size(); ++k) {
                TEntity* second = nullptr;
                if (SplitPiece(pieces[k], p, LS, second)) {
                    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, second);
                    break;
                }
            }
        }
        if (pieces.size() > 1) {
            E->SetChanged(true);
            UpdateEntityIndex(E);
            for (size_t k = 1; k < pieces.size(); ++k)
                AddEntity(pieces[k]);
        }
    }
}
