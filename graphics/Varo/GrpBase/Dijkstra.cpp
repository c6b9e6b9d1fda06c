#include "Dijkstra.h"


#include <cmath>
#include <functional>
#include <numbers>
#include <algorithm>

std::vector<TPathNode*> TPathNode::Path() const
{
    std::vector<TPathNode*> path;
    for (TPathNode* p = Prev; p; p = p->Prev)
        path.push_back(p);
    return {path.rbegin(), path.rend()};
}

namespace {

inline double LengthOf(const TConectNode* node, const TNextNodeVect& next)
{
    const TVec2 p1 = node->Pos, p2 = next.Node->Pos;
    const double dx = p1.X - p2.X, dy = p1.Y - p2.Y;
    const double chord = std::sqrt(dx * dx + dy * dy);  // as TLinearAlgebra::DistBetween
    if (std::abs(next.Radius) <= 1e-12)
        return chord;
    if (chord <= 1e-12)
        return 0;
    double r = std::abs(next.Radius);
    if (chord > 2 * r)
        r = chord / 2;
    // The minor arc over the chord: its sweep is 2 asin(chord / 2r), a half
    // circle when the chord is the diameter within 1e-5 (as the arc record
    // from two points and a radius has it).
    const double sweep = std::abs(chord - 2 * r) <= 1e-5 ? 180.0 : 2 * std::asin(chord / (2 * r)) * 180 / std::numbers::pi;
    return r * sweep * 3.141592653589793 / 180;
}

} // namespace

double TDijkstra::ConnectionLength(const TConectNode* node, const TNextNodeVect& next) { return LengthOf(node, next); }

bool TDijkstra::GetMinPath(TConectNodeList* Nodes, TConectNode* node1, TConectNode* node2,
                           std::vector<TConectNode*>& path)
{
    FS.clear();
    FRecords.clear();
    path.clear();
    const int count = Nodes->GetCount();
    if (!node1) {
        for (int i = 0; i < count; ++i) {
            TConectNode* n = Nodes->NodeAt(i);
            for (TNextNodeVect& v : n->NextNodes())
                v.Value = ConnectionLength(n, v);
        }
        return false;
    }
    // Records: the start first, then every other node in list order, so that
    // a record's index orders equal distances as the list does.
    int others = 0;
    for (int i = 0; i < count; ++i)
        others += Nodes->NodeAt(i) != node1;
    FRecords.resize(static_cast<size_t>(others) + 1);
    FRecords[0].Node = node1;
    FRecords[0].IsPass = true;
    node1->AddObj = &FRecords[0];
    for (int i = 0, k = 1; i < count; ++i) {
        TConectNode* n = Nodes->NodeAt(i);
        if (n == node1)
            continue;
        FRecords[static_cast<size_t>(k)].Node = n;
        n->AddObj = &FRecords[static_cast<size_t>(k++)];
    }
    const size_t nrec = FRecords.size();

    // Every connection measured, and the network laid out as arrays of record
    // indices and lengths: the search then reads memory in order instead of
    // chasing each node's pointers, and the loads of this pass overlap.
    FBegin.assign(nrec, 0);
    FEnd.assign(nrec, 0);
    FTarget.clear();
    FLength.clear();
    for (size_t r = 0; r < nrec; ++r) {
        TConectNode* n = FRecords[r].Node;
        FBegin[r] = static_cast<int32_t>(FTarget.size());
        for (TNextNodeVect& v : n->NextNodes()) {
            v.Value = LengthOf(n, v);
            TPathNode* t = RecordOf(v.Node->AddObj);
            // A target outside the searched list has no record of this run.
            if (!t || t->Node != v.Node)
                continue;
            FTarget.push_back(static_cast<int32_t>(t - FRecords.data()));
            FLength.push_back(v.Value);
        }
        FEnd[r] = static_cast<int32_t>(FTarget.size());
    }

    // The open record of least distance, the earlier in the list among equals,
    // is settled next: a four-way heap on (distance, record index) that moves
    // a record up when its distance drops picks as a scan of the open records
    // in list order does. A record is reached only through a strictly shorter
    // distance, so it keeps the first path that gave it its best one.
    FDist.assign(nrec, Infinity);
    FPrev.assign(nrec, -1);
    FPos.assign(nrec, -1);
    FDone.assign(nrec, 0);
    FHeap.clear();
    FDist[0] = 0;
    FDone[0] = 1;
    FS.push_back(&FRecords[0]);
    const double* dist = FDist.data();
    auto before = [dist](int32_t a, int32_t b) { return dist[a] != dist[b] ? dist[a] < dist[b] : a < b; };
    auto place = [this](size_t i, int32_t rec) {
        FHeap[i] = rec;
        FPos[static_cast<size_t>(rec)] = static_cast<int32_t>(i);
    };
    auto up = [&](size_t i) {
        const int32_t rec = FHeap[i];
        while (i > 0) {
            const size_t parent = (i - 1) / 4;
            if (!before(rec, FHeap[parent]))
                break;
            place(i, FHeap[parent]);
            i = parent;
        }
        place(i, rec);
    };
    auto down = [&](size_t i) {
        const int32_t rec = FHeap[i];
        const size_t n = FHeap.size();
        for (;;) {
            const size_t c = 4 * i + 1;
            if (c >= n)
                break;
            size_t best = c;
            for (size_t j = c + 1; j < std::min(c + 4, n); ++j)
                if (before(FHeap[j], FHeap[best]))
                    best = j;
            if (!before(FHeap[best], rec))
                break;
            place(i, FHeap[best]);
            i = best;
        }
        place(i, rec);
    };
    size_t unsettled = nrec - 1;
    int32_t r = 0;
    while (unsettled > 0) {
        const double base = FDist[static_cast<size_t>(r)];
        for (int32_t e = FBegin[static_cast<size_t>(r)]; e < FEnd[static_cast<size_t>(r)]; ++e) {
            const auto t = static_cast<size_t>(FTarget[static_cast<size_t>(e)]);
            if (FDone[t])
                continue;
            const double d = base + FLength[static_cast<size_t>(e)];
            if (d < FDist[t]) {
                FDist[t] = d;
                FPrev[t] = r;
                if (FPos[t] < 0) {
                    FHeap.push_back(static_cast<int32_t>(t));
                    up(FHeap.size() - 1);
                } else {
                    up(static_cast<size_t>(FPos[t]));
                }
            }
        }
        if (FHeap.empty())
            break;  // the rest cannot be reached
        const int32_t pick = FHeap.front();
        const int32_t last = FHeap.back();
        FHeap.pop_back();
        if (!FHeap.empty()) {
            FHeap[0] = last;
            down(0);
        }
        FPos[static_cast<size_t>(pick)] = -1;
        FDone[static_cast<size_t>(pick)] = 1;
        FS.push_back(&FRecords[static_cast<size_t>(pick)]);
        --unsettled;
        r = pick;
    }
    for (size_t i = 0; i < nrec; ++i) {
        TPathNode& rec = FRecords[i];
        rec.Value = FDist[i];
        rec.Prev = FPrev[i] >= 0 ? &FRecords[static_cast<size_t>(FPrev[i])] : nullptr;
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

bool TDijkstra::GetMinPathList(TConectNodeList* Nodes, TConectNode* node1, TConectNode* node2,
                               std::vector<TConectNode*>& path)
{
    TDijkstra d;
    return d.GetMinPath(Nodes, node1, node2, path);
}
