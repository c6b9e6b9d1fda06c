// TEntityGridIndex: a flat grid of entities by their boxes that answers a box
// query as the quadtree does (boxes that touch meet; answers in index order,
// oldest first), made for bursts of edits: putting an item back is a new
// place at the end of the order and, while its box stays within the cells it
// was filed in, touches no cell at all. An entity collection switches to it
// while a pass edits many of its children (see TEntityCollectionQuery's hold).
#pragma once

#include "FigureManager.h"

#include <cstdint>
#include <vector>

class TEntityGridIndex {
public:
    // Files the items, oldest first; the cells are sized from their boxes.
    void Build(const std::vector<TEntity*>& ordered);
    void Clear();
    // Files the item at the end of the order (an item already filed moves
    // there, as if taken out first); an item with an empty box is not filed.
    void Add(TEntity* e);
    void Del(TEntity* e);
    // Results is emptied first.
    void Query(const TARect& r, TEntityList& results);
    // The filed items, oldest first.
    std::vector<TEntity*> Ordered() const;

private:
    // What a query reads of a record (the stamp, the live mark, the box) lies
    // together: a query visits records in no order, each one place to fetch.
    struct TRec {
        TEntity* Item;
        TARect Box;
        uint64_t Rank;
        uint32_t Stamp;  // the query that last saw it
        bool Live;
        bool Wide;  // in the list read by every query instead of in cells
        int32_t CX1, CY1, CX2, CY2;  // the cells it was last filed in
    };
    struct TEntry {
        int32_t Rec;
        int32_t Next;
    };
    void Layout(const std::vector<int32_t>& recs);
    void File(int32_t rec);
    // The record of an item, -1 when none; records are never taken out.
    int32_t Find(TEntity* e) const;
    // The place of an item's record, -1 until it is given one; valid until the next call.
    int32_t& Slot(TEntity* e);
    int32_t CellX(double x) const;
    int32_t CellY(double y) const;

    std::vector<TRec> FRecs;
    std::vector<std::pair<TEntity*, int32_t>> FByItem;  // open addressing, a power of two long
    std::vector<int32_t> FHeads;  // first entry of each cell, -1 when none
    std::vector<TEntry> FEntries;
    std::vector<int32_t> FWide;
    std::vector<std::pair<uint64_t, TEntity*>> FHits;
    uint32_t FQueryNo = 0;
    uint64_t FNextRank = 0;
    size_t FLive = 0, FLaidOut = 0, FOutside = 0;
    double FX0 = 0, FY0 = 0, FCell = 1;
    int32_t FNX = 1, FNY = 1;
};
