#include "ExtractCADTool.h"

#include "CADBlock.h"
#include "CADPolyLine.h"
#include "CADText.h"
#include "FigureAttribute.h"
#include "FigureManager.h"
#include "SceneQueryer2D.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

int TGrouper::DoGroup(const std::vector<TEntity*>& Entities, std::vector<std::unique_ptr<TGroup>>& Groups, double eps)
{
    TQuadTreeSceneQueryer2D<TEntity> index(std::make_shared<TAABBGetter>());
    std::unordered_set<TEntity*> free;
    std::vector<TEntity*> order;
    for (TEntity* e : Entities)
        if (e && free.insert(e).second)
            order.push_back(e);
    // The entities that reach furthest go in first, so that the index's root
    // holds everything from the start and never rebuilds while filling.
    TEntity* extreme[4] = {};
    TARect far;
    for (TEntity* e : order) {
        const TARect r = e->Range();
        if (!extreme[0] || r.X1() < far.X1()) { extreme[0] = e; far.X1() = r.X1(); }
        if (!extreme[1] || r.Y1() < far.Y1()) { extreme[1] = e; far.Y1() = r.Y1(); }
        if (!extreme[2] || r.X2() > far.X2()) { extreme[2] = e; far.X2() = r.X2(); }
        if (!extreme[3] || r.Y2() > far.Y2()) { extreme[3] = e; far.Y2() = r.Y2(); }
    }
    std::unordered_set<TEntity*> added;
    for (TEntity* e : extreme)
        if (e && added.insert(e).second)
            index.Add(e);
    for (TEntity* e : order)
        if (!added.count(e))
            index.Add(e);
    std::vector<TEntity*> found;
    for (TEntity* start : order) {
        if (!free.count(start))
            continue;
        auto g = std::make_unique<TGroup>();
        free.erase(start);
        g->FEntities.push_back(start);
        std::deque<TEntity*> queue{start};
        while (!queue.empty()) {
            TEntity* cur = queue.front();
            TARect box = cur->Range();
            box.Extend(eps);
            found.clear();
            index.Query(box, found);
            for (TEntity* e : found) {
                if (!free.erase(e))
                    continue;
                g->FEntities.push_back(e);
                if (e != cur)
                    queue.push_back(e);
            }
            queue.pop_front();
        }
        Groups.push_back(std::move(g));
    }
    return static_cast<int>(Groups.size());
}

void TGrouper::MergeLines(std::vector<std::unique_ptr<TEntity>>& entities, double Eps)
{
    std::vector<TEntity*> raw;
    for (auto& e : entities)
        raw.push_back(e.get());
    std::vector<std::unique_ptr<TGroup>> groups;
    DoGroup(raw, groups, Eps);
    std::unordered_set<TEntity*> absorbed;
    for (auto& g : groups) {
        auto& m = g->FEntities;
        for (size_t i = 0; i < m.size(); ++i) {
            bool again = true;
            while (again) {
                again = false;
                for (size_t j = i + 1; j < m.size();) {
                    TARect bi = m[i]->Range();
                    bi.Extend(Eps);
                    TARect bj = m[j]->Range();
                    bool meet = !(bj.X1() > bi.X2() || bi.X1() > bj.X2() || bj.Y1() > bi.Y2() || bi.Y1() > bj.Y2());
                    if (meet && m[i]->SelfUnion(m[j], Eps)) {
                        absorbed.insert(m[j]);
                        m.erase(m.begin() + static_cast<std::ptrdiff_t>(j));
                        again = true;
                    } else {
                        ++j;
                    }
                }
            }
        }
    }
    entities.erase(std::remove_if(entities.begin(), entities.end(),
                                  [&](const std::unique_ptr<TEntity>& e) { return absorbed.count(e.get()) > 0; }),
                   entities.end());
}

int TCompareStrByPos::DoCompare(TText* const& Left, TText* const& Right) const
{
    const double h = std::max(Left->Height(), Right->Height());
    const double dy = Left->StartPoint().Y - Right->StartPoint().Y;
    if (std::fabs(dy) > h)
        return dy > 0 ? -1 : 1;
    const double dx = Left->StartPoint().X - Right->StartPoint().X;
    if (std::fabs(dx) > h)
        return dx < 0 ? -1 : 1;
    return 0;
}

bool TExtractCADTool::Allowed(TEntity* e, const TTypeFilter& AllowedTypes)
{
    return AllowedTypes.empty() || std::find(AllowedTypes.begin(), AllowedTypes.end(), e->TypeID()) != AllowedTypes.end();
}

namespace {
bool StateOk(TEntity* e) { return !e->Frozen() && !e->LightOff(); }
} // namespace

void TExtractCADTool::ExtractAllFigures(TFigureManager& Doc, std::vector<TEntity*>& Figures, const TTypeFilter& AllowedTypes)
{
    for (TEntity* e : Doc.Figures())
        if (StateOk(e) && Allowed(e, AllowedTypes))
            Figures.push_back(e);
}

void TExtractCADTool::ExtractRectFigures(TFigureManager& Doc, const TARect& Rect, std::vector<TEntity*>& Figures,
                                         const TTypeFilter& AllowedTypes)
{
    TEntityList l;
    Doc.QueryEntityWithBlock(Rect, l);
    for (TEntity* e : l)
        if (StateOk(e) && Allowed(e, AllowedTypes) && e->InBox(Rect))
            Figures.push_back(e);
}

int TExtractCADTool::SelectRectFigures(const TARect& r, TFigureManager& Doc, const TTypeFilter& AllowedTypes,
                                       std::vector<TEntity*>& entities)
{
    ExtractRectFigures(Doc, r, entities, AllowedTypes);
    return static_cast<int>(entities.size());
}

void TExtractCADTool::ExtractModel(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures,
                                   const TTypeFilter& AllowedTypes)
{
    for (TEntity* e : entities) {
        if (!e)
            continue;
        if (dynamic_cast<TBlockReference*>(e) || dynamic_cast<TPolyLine*>(e)) {
            auto* c = static_cast<TEntityCollectionBase*>(e);
            std::vector<TEntity*> members;
            for (int i = 0; i < c->GetEntityCount(); ++i)
                members.push_back(c->GetEntity(i));
            ExtractModel(members, Figures, AllowedTypes);
        } else if (Allowed(e, AllowedTypes)) {
            Figures.push_back(e);
        }
    }
}

void TExtractCADTool::ExtractSegment(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures)
{
    ExtractModel(entities, Figures, {1});
}

void TExtractCADTool::ExtractText(const std::vector<TEntity*>& entities, std::vector<TEntity*>& Figures)
{
    ExtractModel(entities, Figures, {7, 8, 9, 10});
}

void TExtractCADTool::ExtractFigures(TFigureManager& Doc, const TFigureAttribute& attr, std::vector<TEntity*>& Figures,
                                     const TTypeFilter& AllowedTypes)
{
    for (TEntity* e : Doc.Figures())
        if (StateOk(e) && Allowed(e, AllowedTypes) && attr.MatchFigure(e))
            Figures.push_back(e);
}

bool TExtractCADTool::AddAttibute(std::vector<std::unique_ptr<TFigureAttribute>>& Attributes, TFigureAttribute* attr)
{
    std::unique_ptr<TFigureAttribute> own(attr);
    for (auto& a : Attributes)
        if (attr->SameWith(a.get()))
            return false;
    Attributes.push_back(std::move(own));
    return true;
}
