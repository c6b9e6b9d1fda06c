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
        return static_cast<TPathNode*>(obj);
    }

    std::vector<TPathNode> FRecords;  // sized once per run: AddObj points into it
    // The search's own layout of the network, by record index.
    std::vector<int32_t> FBegin, FEnd, FTarget, FPrev, FPos, FHeap;
    std::vector<double> FLength, FDist;
    std::vector<char> FDone;
    std::vector<TPathNode*> FS;
};
