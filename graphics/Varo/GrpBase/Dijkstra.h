// Shortest paths over a connection node network, each connection measured
// along its line (chord or arc length). The search settles every node it can
// reach; among equal distances the node earlier in the list is settled first,
// and a node keeps the first path that reached it with its best distance.
//
// A search overwrites the network: every connection's Value becomes its
// length and every node's AddObj points at its TPathNode (owned by the
// TDijkstra). Run it on a working copy.
#pragma once

#include "NodeModel.h"

#include <functional>
#include <memory>
#include <vector>

class TPathNode : public TObject {
public:
    // The records from the start up to, not including, this one, in walking order.
    std::vector<TPathNode*> Path() const;

    double Value = 1e199;        // best distance found; 1e199 until reached
    TConectNode* Node = nullptr;
    bool IsPass = false;         // True for the start record
    // The record this one was reached from (nil for the start and unreached ones):
    // the path is kept as a chain of links instead of a copied list.
    TPathNode* Prev = nullptr;

};

class TDijkstra : public TObject {
public:
    static constexpr double Infinity = 1e199;

    // path: node1 .. node2; False (path empty) when node2 cannot be reached or is node1.
    bool GetMinPath(TConectNodeList* Nodes, TConectNode* node1, TConectNode* node2, std::vector<TConectNode*>& path);
    static bool GetMinPathList(TConectNodeList* Nodes, TConectNode* node1, TConectNode* node2,
                               std::vector<TConectNode*>& path);

    // The length of a connection from node along its line; an arc whose ends lie
    // farther apart than its diameter is measured with the radius raised to
    // half the chord, as the network builder stores it.
    static double ConnectionLength(const TConectNode* node, const TNextNodeVect& next);

    // The settled records in the order they were settled, the start first.
    const std::vector<TPathNode*>& Settled() const { return FS; }

private:
    // The record of this run for a node's AddObj; nil for anything else
    // (a node outside the searched list, a record of an earlier run).
    TPathNode* RecordOf(TObject* obj) const
    {
        if (FRecords.empty() || !obj)
            return nullptr;
        const std::less<const void*> before;
        if (before(obj, &FRecords.front()) || before(&FRecords.back(), obj))
            return nullptr;
        // a record of another run may lie inside this run's array out of step with it
        const auto offset = reinterpret_cast<uintptr_t>(obj) - reinterpret_cast<uintptr_t>(FRecords.data());
        if (offset % sizeof(TPathNode) != 0)
            return nullptr;
        return static_cast<TPathNode*>(obj);
    }

    // The settling order and distances over a network laid out as arrays:
    // begin has one entry per index and one more, targets and lengths one per
    // connection. Equal distances go by index.
    void Search(const int32_t* begin, const int32_t* target, const double* length, size_t n, int32_t start);
    // The network of the last list searched, by list position, kept while the
    // list stays as it was (same nodes in the same order, positions,
    // connections, targets and radii); each run checks that before using it.
    bool LayoutFits(TConectNodeList* Nodes, TConectNode* node1, int32_t& start);
    void BuildLayout(TConectNodeList* Nodes);
    // Measures every connection into Value from the kept layout and points
    // each node's AddObj at its record; False (stopped) at the first change found.
    bool WriteValuesFromLayout(int32_t start);
    // The list laid out afresh in record order (the start first), for a list
    // the kept layout cannot serve (the start outside it, a node twice).
    void LayoutByRecords(TConectNodeList* Nodes);

    std::vector<TPathNode> FRecords;  // sized once per run: AddObj points into it
    std::vector<TPathNode*> FS;
    // The search's arrays, by index.
    // What the search knows of an index.
    struct TState {
        double Dist;
        int32_t Pos;   // in the heap, or one of:
        int32_t Prev;  // the index it was reached from; -1 when none
    };
    static constexpr int32_t Open = -1, Done = -2;
    std::vector<TState> FState;
    std::vector<unsigned __int128> FHeap;  // (distance, index), see HeapKey
    std::vector<int32_t> FOrder;
    std::vector<int32_t> FBegin, FTarget;  // the list laid out by records, when the kept layout cannot serve
    std::vector<double> FLength;
    // The kept layout.
    struct TKeptNext {
        const TConectNode* Node;
        double Radius;
    };
    std::vector<TConectNode*> FKeptNodes;
    std::vector<TVec2> FKeptPos;
    std::vector<TKeptNext> FKeptNext;   // per connection, in list order
    std::vector<int32_t> FKeptBegin;    // per node and one more
    std::vector<int32_t> FKeptTarget;   // list position; -1 for a target outside the list
    std::vector<double> FKeptLength;
    std::vector<int32_t> FKeptSearchBegin, FKeptSearchTarget;  // the search's arrays by list position
    std::vector<double> FKeptSearchLength;
    bool FKeptPlain = false;            // every node once in the list
};
