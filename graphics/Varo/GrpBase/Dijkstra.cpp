#include "Dijkstra.h"


#include <cmath>
#include <functional>
#include <numbers>
#include <algorithm>
#include <bit>
#include <cstdint>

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

namespace {

inline bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

} // namespace

bool TDijkstra::LayoutFits(TConectNodeList* Nodes, TConectNode* node1, int32_t& start)
{
    start = -1;
    const int count = Nodes->GetCount();
    if (!FKeptPlain || FKeptNodes.size() != static_cast<size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        TConectNode* n = Nodes->NodeAt(i);
        if (n != FKeptNodes[static_cast<size_t>(i)])
            return false;
        if (n == node1)
            start = i;
    }
    return start >= 0;
}

void TDijkstra::BuildLayout(TConectNodeList* Nodes)
{
    const auto count = static_cast<size_t>(Nodes->GetCount());
    FKeptNodes.resize(count);
    FKeptPos.resize(count);
    FKeptBegin.assign(count + 1, 0);
    FKeptNext.clear();
    FKeptTarget.clear();
    FKeptLength.clear();
    // Each node marked with the record at its list position, to find targets
    // by position without a search; a node listed twice keeps the later mark.
    FRecords.assign(count, TPathNode());
    for (size_t i = 0; i < count; ++i) {
        TConectNode* n = Nodes->NodeAt(static_cast<int>(i));
        FKeptNodes[i] = n;
        FKeptPos[i] = n->Pos;
        FRecords[i].Node = n;
        n->AddObj = &FRecords[i];
    }
    FKeptPlain = true;
    for (size_t i = 0; i < count; ++i)
        FKeptPlain = FKeptPlain && FKeptNodes[i]->AddObj == &FRecords[i];
    for (size_t i = 0; i < count; ++i) {
        TConectNode* n = FKeptNodes[i];
        FKeptBegin[i] = static_cast<int32_t>(FKeptNext.size());
        for (TNextNodeVect& v : n->NextNodes()) {
            v.Value = LengthOf(n, v);
            TPathNode* t = RecordOf(v.Node->AddObj);
            FKeptNext.push_back({v.Node, v.Radius});
            FKeptTarget.push_back(t && t->Node == v.Node ? static_cast<int32_t>(t - FRecords.data()) : -1);
            FKeptLength.push_back(v.Value);
        }
    }
    FKeptBegin[count] = static_cast<int32_t>(FKeptNext.size());
    FRecords.clear();
    if (!FKeptPlain)
        return;
    // The search's arrays by list position, without targets outside the list.
    FKeptSearchBegin.resize(count + 1);
    FKeptSearchTarget.clear();
    FKeptSearchLength.clear();
    for (size_t i = 0; i < count; ++i) {
        FKeptSearchBegin[i] = static_cast<int32_t>(FKeptSearchTarget.size());
        for (auto e = static_cast<size_t>(FKeptBegin[i]); e < static_cast<size_t>(FKeptBegin[i + 1]); ++e)
            if (FKeptTarget[e] >= 0) {
                FKeptSearchTarget.push_back(FKeptTarget[e]);
                FKeptSearchLength.push_back(FKeptLength[e]);
            }
    }
    FKeptSearchBegin[count] = static_cast<int32_t>(FKeptSearchTarget.size());
}

namespace {

// The record index of list position i when the start sits at list position start.
inline size_t RecordIndex(size_t i, size_t start) { return i == start ? 0 : i < start ? i + 1 : i; }

} // namespace

bool TDijkstra::WriteValuesFromLayout(int32_t start)
{
    const size_t count = FKeptNodes.size();
    const int32_t* begin = FKeptBegin.data();
    for (size_t i = 0; i < count; ++i) {
        TConectNode* n = FKeptNodes[i];
        if (!SameBits(n->Pos.X, FKeptPos[i].X) || !SameBits(n->Pos.Y, FKeptPos[i].Y))
            return false;
        std::vector<TNextNodeVect>& next = n->NextNodes();
        const auto b = static_cast<size_t>(begin[i]);
        if (next.size() != static_cast<size_t>(begin[i + 1]) - b)
            return false;
        for (size_t j = 0; j < next.size(); ++j) {
            TNextNodeVect& v = next[j];
            const TKeptNext& k = FKeptNext[b + j];
            if (v.Node != k.Node || !SameBits(v.Radius, k.Radius))
                return false;
            // a target outside the list may have moved: measured afresh
            v.Value = FKeptTarget[b + j] >= 0 ? FKeptLength[b + j] : LengthOf(n, v);
        }
        n->AddObj = &FRecords[RecordIndex(i, static_cast<size_t>(start))];
    }
    return true;
}

void TDijkstra::LayoutByRecords(TConectNodeList* Nodes)
{
    const int count = Nodes->GetCount();
    TConectNode* node1 = FRecords[0].Node;
    for (int i = 0, k = 1; i < count; ++i) {
        TConectNode* n = Nodes->NodeAt(i);
        if (n == node1)
            continue;
        FRecords[static_cast<size_t>(k)].Node = n;
        n->AddObj = &FRecords[static_cast<size_t>(k++)];
    }
    node1->AddObj = &FRecords[0];
    const size_t nrec = FRecords.size();
    FBegin.assign(nrec + 1, 0);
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
    }
    FBegin[nrec] = static_cast<int32_t>(FTarget.size());
}

namespace {

// (distance, index) as one unsigned number ordered as the pair: a distance
// is a sum of lengths, never negative nor NaN (a NaN length relaxes
// nothing), and the bits of a non-negative double order as the double does
// (+ 0.0 makes -0 read as 0).
using THeapKey = unsigned __int128;
inline THeapKey HeapKey(double dist, int32_t index)
{
    return (static_cast<THeapKey>(std::bit_cast<uint64_t>(dist + 0.0)) << 32) | static_cast<uint32_t>(index);
}
inline int32_t IndexOf(THeapKey key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

} // namespace

void TDijkstra::Search(const int32_t* begin, const int32_t* target, const double* length, size_t n, int32_t start)
{
    // The open index of least distance, the lower among equals, is settled
    // next: a four-way heap on (distance, index) that moves an index up when
    // its distance drops picks as a scan of the open indices in order does.
    // An index is reached only through a strictly shorter distance, so it
    // keeps the first path that gave it its best one. Equal distances abound
    // and would foil branch prediction: a node picks its least child by two
    // rounds of comparisons without branching.
    FState.assign(n, TState{Infinity, Open, -1});
    FHeap.clear();
    FOrder.clear();
    TState* state = FState.data();
    state[start].Dist = 0;
    state[start].Pos = Done;
    FOrder.push_back(start);
    auto up = [&](size_t i, THeapKey key) {
        THeapKey* heap = FHeap.data();
        while (i > 0) {
            const size_t parent = (i - 1) / 4;
            if (heap[parent] <= key)
                break;
            heap[i] = heap[parent];
            state[IndexOf(heap[i])].Pos = static_cast<int32_t>(i);
            i = parent;
        }
        heap[i] = key;
        state[IndexOf(key)].Pos = static_cast<int32_t>(i);
    };
    auto down = [&](THeapKey key) {
        THeapKey* heap = FHeap.data();
        const size_t size = FHeap.size();
        size_t i = 0;
        for (;;) {
            const size_t c = 4 * i + 1;
            size_t best;
            if (c + 4 <= size) {
                const size_t a = heap[c + 1] < heap[c] ? c + 1 : c;
                const size_t b = heap[c + 3] < heap[c + 2] ? c + 3 : c + 2;
                best = heap[b] < heap[a] ? b : a;
            } else if (c < size) {
                best = c;
                for (size_t j = c + 1; j < size; ++j)
                    best = heap[j] < heap[best] ? j : best;
            } else
                break;
            if (key < heap[best])
                break;
            heap[i] = heap[best];
            state[IndexOf(heap[i])].Pos = static_cast<int32_t>(i);
            i = best;
        }
        heap[i] = key;
        state[IndexOf(key)].Pos = static_cast<int32_t>(i);
    };
    size_t unsettled = n - 1;
    int32_t r = start;
    while (unsettled > 0) {
        const double base = state[r].Dist;
        for (int32_t e = begin[r]; e < begin[r + 1]; ++e) {
            const int32_t t = target[e];
            TState& st = state[t];
            if (st.Pos == Done)
                continue;
            const double d = base + length[e];
            if (d < st.Dist) {
                st.Dist = d;
                st.Prev = r;
                if (st.Pos == Open) {
                    FHeap.push_back(0);
                    up(FHeap.size() - 1, HeapKey(d, t));
                } else {
                    up(static_cast<size_t>(st.Pos), HeapKey(d, t));
                }
            }
        }
        if (FHeap.empty())
            break;  // the rest cannot be reached
        const int32_t pick = IndexOf(FHeap.front());
        const THeapKey last = FHeap.back();
        FHeap.pop_back();
        if (!FHeap.empty())
            down(last);
        state[pick].Pos = Done;
        FOrder.push_back(pick);
        --unsettled;
        r = pick;
    }
}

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
    int32_t start = -1;
    bool kept = LayoutFits(Nodes, node1, start);
    if (kept) {
        FRecords.resize(static_cast<size_t>(count));
        // Every connection measured (Value) from the kept layout while it
        // still holds; the first change found lays the list out again.
        kept = WriteValuesFromLayout(start);
        if (!kept)
            FRecords.clear();
    }
    if (!kept) {
        BuildLayout(Nodes);
        if (FKeptPlain) {
            for (int i = 0; i < count; ++i)
                if (FKeptNodes[static_cast<size_t>(i)] == node1)
                    start = i;
            kept = start >= 0;
        }
        if (kept) {
            FRecords.resize(static_cast<size_t>(count));
            for (size_t i = 0; i < FKeptNodes.size(); ++i)
                FKeptNodes[i]->AddObj = &FRecords[RecordIndex(i, static_cast<size_t>(start))];
        }
    }
    if (kept) {
        // The search by list position: the start never waits among the open
        // ones, so list positions order every other node as record indices do.
        const auto s = static_cast<size_t>(start);
        for (size_t i = 0; i < FKeptNodes.size(); ++i)
            FRecords[RecordIndex(i, s)].Node = FKeptNodes[i];
        FRecords[0].IsPass = true;
        Search(FKeptSearchBegin.data(), FKeptSearchTarget.data(), FKeptSearchLength.data(), FKeptNodes.size(), start);
        for (size_t i = 0; i < FKeptNodes.size(); ++i) {
            TPathNode& rec = FRecords[RecordIndex(i, s)];
            rec.Value = FState[i].Dist;
            rec.Prev = FState[i].Prev >= 0 ? &FRecords[RecordIndex(static_cast<size_t>(FState[i].Prev), s)] : nullptr;
        }
        FS.reserve(FOrder.size());
        for (int32_t i : FOrder)
            FS.push_back(&FRecords[RecordIndex(static_cast<size_t>(i), s)]);
    } else {
        // The start outside the list, or a node listed twice: laid out by records.
        int others = 0;
        for (int i = 0; i < count; ++i)
            others += Nodes->NodeAt(i) != node1;
        FRecords.resize(static_cast<size_t>(others) + 1);
        FRecords[0].Node = node1;
        FRecords[0].IsPass = true;
        LayoutByRecords(Nodes);
        const size_t nrec = FRecords.size();
        Search(FBegin.data(), FTarget.data(), FLength.data(), nrec, 0);
        for (size_t i = 0; i < nrec; ++i) {
            TPathNode& rec = FRecords[i];
            rec.Value = FState[i].Dist;
            rec.Prev = FState[i].Prev >= 0 ? &FRecords[static_cast<size_t>(FState[i].Prev)] : nullptr;
        }
        for (int32_t i : FOrder)
            FS.push_back(&FRecords[static_cast<size_t>(i)]);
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
