/*
 * Searches a drawing for large rectangular frames of horizontal and vertical lines and returns
 * their boxes. CollectLines sorts long lines into groups, FindRects turns each group into a
 * network in the shared FModel and walks it for closed polygons, and TestRegion filters these.
 * GetRegens then removes near-duplicates, resolves nesting and merges overlaps. IdRegens falls
 * back to a box round the main entity clusters when no frame is found. The line groups collect in
 * the object, so use a new one for each drawing, as IdRegens does.
 */
#include "IdDrawRegen.h"

#include "AreaGroupList.h"
#include "CADBlock.h"
#include "CADPolyLine.h"
#include "FigureManager.h"
#include "LineCollect.h"
#include "Poly.h"
#include "RegexUtils.h"
#include "Segment.h"
#include "SysIni.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Apart from trailing blanks the name must end with one of the words, and DOTE, ZX and AXIS must
// also begin it: AXIS matches, AXIS1 and A-AXIS do not.
const QString AixePattern = QStringLiteral("(^(\\s)*DOTE|(.|\\n)*轴线|^(\\s)*ZX|^(\\s)*AXIS|GRID)(\\s)*$");

double BoxArea(const TARect& r) { return std::fabs((r.X2() - r.X1()) * (r.Y2() - r.Y1())); }

// Puts the corners in order, since TestRegion and Contains rely on X1 <= X2 and Y1 <= Y2.
TARect Normalized(const TARect& r)
{
    return TARect(std::min(r.X1(), r.X2()), std::min(r.Y1(), r.Y2()), std::max(r.X1(), r.X2()),
                  std::max(r.Y1(), r.Y2()));
}

// c holds r with a tolerance of 100.
bool Contains(const TARect& c, const TARect& r)
{
    return c.X1() <= r.X1() + 100 && c.Y1() <= r.Y1() + 100 && r.X2() <= c.X2() + 100 && r.Y2() <= c.Y2() + 100;
}

int CountIn(TFigureManager& doc, const TARect& r)
{
    TEntityList l;
    return doc.QueryEntityWithBlock(r, l);
}

class TCompareDrawRege : public TComparerEx<TDrawRegen> {
public:
    using TComparerEx<TDrawRegen>::TComparerEx;

protected:
    int DoCompare(const TDrawRegen& Left, const TDrawRegen& Right) const override
    {
        return CompareValueEx(BoxArea(Left.Rect), BoxArea(Right.Rect));
    }
};

class TAABBGetterDrawRegen : public IAABBGetter<TDrawRegen> {
public:
    TARect AABBOf(TDrawRegen* Item) override { return Item->Rect; }
};

// The entities clustered with a look size of 10,000.
TAreaGroupList<TEntity> EntityClusters(TFigureManager& doc)
{
    // The groups point to the document's entities, so the result is usable only while those exist.
    TAreaGroupList<TEntity> groups(std::make_shared<TAABBGetter>());
    groups.SetAutoMerge(true);
    groups.SetLookSize(10000);
    for (TEntity* e : doc.Figures())
        groups.Add(e);
    groups.MergeArea();
    return groups;
}

} // namespace

TIdDrawRegen::TIdDrawRegen() : FModel(std::make_unique<TLineCollect>())
{
    TRegSysIni& ini = RegSysIni();
    const QString sec = QStringLiteral("System\\IdRegen");
    // The factors are doubles because the products can exceed a 32-bit integer. With the defaults
    // a frame's area must lie between 1e8 and 1e12, and a line must be longer than 10,000.
    FMinRegenSize = ini.ReadInteger(sec, QStringLiteral("MinRegenSize"), 100) * 1000000.0;
    FMinLineLength = ini.ReadInteger(sec, QStringLiteral("MinLineLength"), 10) * 1000.0;
    FMaxRegenSize = ini.ReadInteger(sec, QStringLiteral("MaxRegenSize"), 1000000) * 1000000.0;
    FAngleEps = 2;
}

bool TIdDrawRegen::IsAxisLayer(const QString& layer)
{
    // ASCII \s and \d, caseless, as the PCRE2 service reads them
    return RegexIsMatch(AixePattern, layer, true);
}

// Takes degrees from 0 to 360. 360 is tested beside 0 because 359 is nearly horizontal too. With a
// tolerance of 2, 88.5 passes and 87 does not.
bool TIdDrawRegen::IsHorzOrVert(double a) const
{
    auto near = [this, a](double t) { return std::fabs(a - t) < FAngleEps; };
    return near(0) || near(180) || near(360) || near(90) || near(270);
}

// Recurses into polylines and block references, so each child is tested again by its own
// visibility and layer. An entity rejected here takes its children with it.
void TIdDrawRegen::CollectLines(TEntity* e)
{
    if (!e || e->IsHide() || e->LightOff())
        return;
    // The verdict is cached by layer name, so the expression runs once per layer and not once per
    // entity.
    auto axis = FAxisLayers.find(e->LayerName());
    if (axis == FAxisLayers.end())
        axis = FAxisLayers.emplace(e->LayerName(), IsAxisLayer(e->LayerName())).first;
    if (axis->second)
        return;
    // FGroups keeps the groups in order of first appearance, which later fixes the order of the
    // regions found; FGroupIndex maps a key to its position there. Positions are stored because
    // growing the vector may move its elements.
    auto addTo = [this](const QString& key, TEntity* ent) {
        auto it = FGroupIndex.find(key);
        if (it == FGroupIndex.end()) {
            it = FGroupIndex.emplace(key, FGroups.size()).first;
            FGroups.emplace_back(key, std::vector<TEntity*>{});
        }
        FGroups[it->second].second.push_back(ent);
    };
    if (auto* s = dynamic_cast<TSegment*>(e)) {
        if (s->AixeLen() > FMinLineLength && IsHorzOrVert(s->VectAngle()))
            addTo(e->LayerName(), e);
        return;
    }
    if (auto* pl = dynamic_cast<TPolyLine*>(e)) {
        int n = pl->GetEntityCount();
        // The average length per piece decides: 36,000 over 4 pieces gives 9,000, and the polyline
        // is dropped at the default limit of 10,000. The test for 0 pieces must come first, as it
        // guards the division.
        if (n == 0 || pl->AixeLen() / n <= FMinLineLength)
            return;
        bool rect = n == 4;
        TPoly poly;
        for (int i = 0; rect && i < n; ++i) {
            auto* seg = dynamic_cast<TSegment*>(pl->GetEntity(i));
            if (!seg || !IsHorzOrVert(seg->VectAngle()))
                rect = false;
            else
                poly.Add(seg->startPoint(), seg->EndPoint(), 0, false);
        }
        if (rect && poly.IsRect()) {
            // The key holds the polyline's address, so a rectangle forms a group of its own and
            // other lines of its layer cannot cut it up.
            addTo(QStringLiteral("_PL") + QString::number(reinterpret_cast<quintptr>(pl), 16), e);
            return;
        }
        for (int i = 0; i < n; ++i)
            CollectLines(pl->GetEntity(i));
        return;
    }
    if (auto* br = dynamic_cast<TBlockReference*>(e)) {
        // A block no larger than the smallest accepted frame cannot hold one, so its contents are
        // skipped.
        if (BoxArea(br->Range()) <= FMinRegenSize)
            return;
        for (int i = 0; i < br->GetEntityCount(); ++i)
            CollectLines(br->GetEntity(i));
    }
}

bool TIdDrawRegen::TestRegion(TFigureManager& doc, TPoly& poly, TARect& box) const
{
    box = Normalized(poly.Range());
    double a = BoxArea(box);
    // Written as a negated condition so that an area that is not a number is rejected too.
    if (!(a > FMinRegenSize && a < FMaxRegenSize))
        return false;
    // The polygon must fill more than 95 percent of its box, which rules out L shapes and other
    // stepped outlines.
    if (!(poly.Area() / a > 0.95))
        return false;
    double w = box.X2() - box.X1(), h = box.Y2() - box.Y1();
    // Rules out narrow strips: 100 by 15 gives 0.15 and fails, 100 by 25 gives 0.25 and passes.
    if (!(std::min(w, h) / std::max(w, h) > 0.2))
        return false;
    // Shrunk by 10 on each side to look inside the frame instead of along its border. At least six
    // entities must be found there.
    TARect inner(box.X1() + 10, box.Y1() + 10, box.X2() - 10, box.Y2() - 10);
    return CountIn(doc, inner) > 5;
}

void TIdDrawRegen::FindRects(TFigureManager& doc, const std::vector<TEntity*>& lines, std::vector<TDrawRegen>& out)
{
    // The model is reused for every group; without this, lines of earlier groups would join the
    // network.
    FModel->Clear();
    TSysCondition& c = *FModel->CalcCondition();
    c.PipeCrossLookSize = 150;
    c.SameDirectAngle = 1.5;
    c.EndCheckLookSize = 100;
    c.ConnectDotSize = 150;
    c.MinPipeLenght = 200;
    c.MaxCrossLength = 1000;
    c.MaxCrossLength2 = 2000;
    c.OverCheckWidth = 100;
    c.OverCheckSlope = 0.008;
    for (TEntity* l : lines)
        FModel->AddLine(l, 0, false);
    FModel->AnalysisSystem({aopOverCheck, aopBreakEach, aopDelOneLineNode});
    TConectNodeList* nodes = FModel->ConectNodes();
    for (int i = 0; i < nodes->GetCount(); ++i) {
        TConectNode* n = nodes->NodeAt(i);
        if (n->NextNodes().size() <= 1)
            continue;
        // A search starts only at a node with links towards both 0 and 90 degrees, so a plain
        // rectangle is entered from one corner and not from all four. A negative result means no
        // such link, and v0 must be checked before it serves as an index.
        const int v0 = n->FindNextVect(0, 0, FAngleEps);
        if (v0 < 0 || n->FindNextVect(90, 0, FAngleEps) < 0)
            continue;
        TPoly poly;
        if (!FModel->FindPolayByVect(TNodeVect::Create(n, n->NextNodes()[static_cast<size_t>(v0)]), &poly, false))
            continue;
        TARect box;
        // The list is shared by all groups, so the order numbers run on from one group to the
        // next.
        if (TestRegion(doc, poly, box))
            out.push_back({box, static_cast<int>(out.size())});
    }
}

TIdDrawRegen::~TIdDrawRegen() = default;

std::vector<TARect> TIdDrawRegen::GetRegens(TFigureManager& doc)
{
    for (TEntity* e : doc.Figures())
        CollectLines(e);

    std::vector<TDrawRegen> regs;
    for (auto& [key, lines] : FGroups)
        FindRects(doc, lines, regs);

    // near-duplicates: the outer of two close frames stays
    TCompareDrawRege byAreaDown(false);
    std::stable_sort(regs.begin(), regs.end(),
                     [&](const TDrawRegen& a, const TDrawRegen& b) { return byAreaDown.Less(a, b); });
    // Each frame is compared with the first in the list that holds it. Areas 100 and 85 differ by
    // 0.15 and the held frame goes; with 100 and 70 both stay. Running backwards keeps the indexes
    // still to be visited valid after an erase.
    for (int i = static_cast<int>(regs.size()) - 1; i >= 0; --i) {
        const TARect r = regs[i].Rect;
        for (int k = 0; k < static_cast<int>(regs.size()); ++k) {
            if (k == i || !Contains(regs[k].Rect, r))
                continue;
            double ac = BoxArea(regs[k].Rect);
            if ((ac - BoxArea(r)) / ac < 0.2)
                regs.erase(regs.begin() + i);
            break;
        }
    }

    // nesting: a border round several sheets goes, a sheet's inner frames go
    for (int i = static_cast<int>(regs.size()) - 1; i >= 0; --i) {
        if (i >= static_cast<int>(regs.size()))
            continue;
        const TARect R = regs[i].Rect;
        std::vector<int> inner;
        for (int k = 0; k < static_cast<int>(regs.size()); ++k)
            if (k != i && Contains(R, regs[k].Rect))
                inner.push_back(k);
        if (inner.empty())
            continue;
        double a = CountIn(doc, R), s = 0;
        for (int k : inner)
            s += CountIn(doc, regs[k].Rect);
        // Compares the entities in R with the sum over its inner frames. With 1,000 and 985 only
        // 1.5 percent lie outside them, so R is a mere border and goes; with 1,000 and 900 R is
        // the sheet and the inner frames go.
        if (a > 0 && (a - s) / a < 0.02) {
            regs.erase(regs.begin() + i);
        } else {
            // Erases from the highest index down so that the remaining ones stay valid. A frame
            // removed below i shifts R down by one, and i follows it.
            for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
                regs.erase(regs.begin() + *it);
                if (*it < i)
                    --i;
            }
        }
    }

    // overlapping regions become one
    TAreaGroupList<TDrawRegen> groups(std::make_shared<TAABBGetterDrawRegen>());
    groups.SetAutoMerge(true);
    groups.SetLookSize(-50);
    // The groups keep pointers into regs, so regs must not grow or shrink from here on.
    for (int i = static_cast<int>(regs.size()) - 1; i >= 0; --i)
        groups.Add(&regs[i]);
    groups.MergeArea();
    // in the drawing's order (the sorts above are by size): a merged region
    // takes the place of its first frame
    std::vector<std::pair<int, TARect>> found;
    for (int g = 0; g < groups.Count(); ++g) {
        const TAreaGroup<TDrawRegen>* grp = groups.GetAreaGroups(g);
        int first = std::numeric_limits<int>::max();
        for (int k = 0; k < grp->Count(); ++k)
            first = std::min(first, grp->GetGrps(k)->Order);
        found.emplace_back(first, grp->Range());
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TARect> r;
    for (const auto& f : found)
        r.push_back(f.second);
    return r;
}

// Shows the network of the last group analysed, since FindRects clears the model each time.
void TIdDrawRegen::ShowDebugInfo(ILogicalCanvas& canvas) const { FModel->ShowNodes(canvas); }

// The result always has at least one box. The inner block frees the finder and its model before
// the fallback runs.
std::vector<TARect> TIdDrawRegen::IdRegens(TFigureManager& doc)
{
    std::vector<TARect> r;
    {
        TIdDrawRegen id;
        r = id.GetRegens(doc);
    }
    if (r.empty())
        r.push_back(IdEntityMainRegen(doc, 0.95));
    return r;
}

// Joins clusters in sorted order until they hold the share pp of all entities. With clusters of
// 80, 16 and 4 out of 100 and pp 0.95, the first two reach 0.96 and the last stays out. Without
// clusters the box is all zeros, which also keeps the division below from meeting a zero count.
TARect TIdDrawRegen::IdEntityMainRegen(TFigureManager& doc, double pp)
{
    auto groups = EntityClusters(doc);
    groups.Sort(TAreaGroupCountCompare<TEntity>(false));
    if (groups.Count() == 0)
        return TARect(0, 0, 0, 0);
    const double all = doc.FigureCount();
    TARect r = groups.GetAreaGroups(0)->Range();
    double total = 0;
    for (int i = 0; i < groups.Count(); ++i) {
        auto* g = groups.GetAreaGroups(i);
        total += g->Count();
        r.ExpandTo(g->Range().BottomLeft);
        r.ExpandTo(g->Range().TopRight);
        if (total / all >= pp)
            break;
    }
    return r;
}

std::vector<TARect> TIdDrawRegen::IdEntityRegens(TFigureManager& doc)
{
    auto groups = EntityClusters(doc);
    return groups.GetRanges();
}
