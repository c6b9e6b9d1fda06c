#include "Dijkstra.h"

#include "LinearAlgebra.h"

#include <cmath>
#include <functional>
#include <queue>

std::vector<TPathNode*> TPathNode::Path() const
{
    std::vector<TPathNode*> path;
    for (TPathNode* p = Prev; p; p = p->Prev)
        path.push_back(p);
    return {path.rbegin(), path.rend()};
}

double TDijkstra::ConnectionLength(const TConectNode* node, const TNextNodeVect& next)
{
    const TVec2 p1 = node->Pos, p2 = next.Node->Pos;
    if (std::abs(next.Radius) <= 1e-12)
        return TLinearAlgebra::DistBetween(p1, p2);
    const double chord = TLinearAlgebra::DistBetween(p1, p2);
    if (chord <= 1e-12)
        return 0;
    double r = std::abs(next.Radius);
    if (chord > 2 * r)
        r = chord / 2;
    TAArc arc;
    AArcFrom2PointsRadius(p1, p2, r, next.Radius > 0, false, arc);
    return arc.Radius * std::abs(arc.SweepAngle) * 3.141592653589793 / 180;
}

bool TDijkstra::GetMinPath(TConectNodeList* Nodes, TConectNode* node1, TConectNode* node2,
                           std::vector<TConectNode*>& path)
{
    FS.clear();
    FRecords.clear();
    path.clear();
    const int count = Nodes->GetCount();
    for (int i = 0; i < count; ++i) {
        TConectNode* n = Nodes->GetNodeItems(i);
        for (TNextNodeVect& v : n->NextNodes())
            v.Value = ConnectionLength(n, v);
    }
    if (!node1)
        return false;
    int others = 0;
    for (int i = 0; i < count; ++i)
        others += Nodes->GetNodeItems(i) != node1;
    FRecords.resize(static_cast<size_t>(others) + 1);
    TPathNode* first = &FRecords[0];
    first->Node = node1;
    first->Value = 0;
    first->IsPass = true;
    first->FOrder = -1;
    first->FSettled = true;
    node1->AddObj = first;
    size_t k = 1;
    for (int i = 0; i < count; ++i) {
        TConectNode* n = Nodes->GetNodeItems(i);
        if (n == node1)
            continue;
        TPathNode& r = FRecords[k++];
        r.Node = n;
        r.FOrder = i;
        n->AddObj = &r;
    }
    FS.push_back(first);

    // The open record of least distance, the earlier in the list among equals,
    // is settled next: a heap on (distance, list position) with stale entries
    // skipped gives the same picks as a scan of the open records in list order.
    struct TEntry {
        double value;
        int32_t order;
        TPathNode* rec;
        bool operator>(const TEntry& o) const { return value != o.value ? value > o.value : order > o.order; }
    };
    std::priority_queue<TEntry, std::vector<TEntry>, std::greater<TEntry>> open;
    size_t unsettled = FRecords.size() - 1;
    TPathNode* r = first;
    while (unsettled > 0) {
        for (const TNextNodeVect& v : r->Node->NextNodes()) {
            TPathNode* t = RecordOf(v.Node->AddObj);
            // A target outside the searched list has no record of this run.
            if (!t || t->Node != v.Node || t->FSettled)
                continue;
            const double d = r->Value + v.Value;
            if (d < t->Value) {
                t->Value = d;
                t->Prev = r;
                open.push({d, t->FOrder, t});
            }
        }
        TPathNode* pick = nullptr;
        while (!open.empty()) {
            const TEntry e = open.top();
            open.pop();
            if (!e.rec->FSettled && e.value == e.rec->Value) {
                pick = e.rec;
                break;
            }
        }
        if (!pick)
            break;  // the rest cannot be reached
        pick->FSettled = true;
        FS.push_back(pick);
        --unsettled;
        r = pick;
    }

    TPathNode* target = node2 ? RecordOf(node2->AddObj) : nullptr;
    if (!target || target->Node != node2)
        return false;
    for (TPathNode* p : target->Path())
        path.push_back(p->Node);
    if (!path.empty())
        path.push_back(node2);
    return !path.empty();
}

TPathNode* TDijkstra::RecordOf(TObject* obj) const
{
    if (FRecords.empty() || !obj)
        return nullptr;
    const std::less<const void*> before;
    const void* lo = &FRecords.front();
    const void* hi = &FRecords.back();
    if (before(obj, lo) || before(hi, obj))
        return nullptr;
    return static_cast<TPathNode*>(obj);
}

bool TDijkstra::GetMinPathList(TConectNodeList* Nodes, TConectNode* node1, TConectNode* node2,
                               std::vector<TConectNode*>& path)
{
    TDijkstra d;
    return d.GetMinPath(Nodes, node1, node2, path);
}
