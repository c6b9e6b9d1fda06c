// Clustering of items by their boxes: an item joins a group whose range,
// grown by the look size, meets its box. A negative look size asks for an
// overlap of at least that much instead. Used by the drawing recognition to
// find sheets, entity clusters and text lines.
#pragma once

#include "Entity.h"
#include "FloatUtils.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// A comparer whose direction is chosen at creation: Up compares Left with
// Right, otherwise Right with Left.
template <class T>
class TComparerEx {
public:
    explicit TComparerEx(bool up = true) : FUp(up) {}
    virtual ~TComparerEx() = default;
    bool Up() const { return FUp; }
    void SetUp(bool v) { FUp = v; }
    // Down swaps the arguments instead of negating the result, so a tie gives 0 in both directions
    // and stable sorts keep the order of equal entries.
    int Compare(const T& Left, const T& Right) const { return FUp ? DoCompare(Left, Right) : DoCompare(Right, Left); }
    // For the standard stable sort.
    bool Less(const T& Left, const T& Right) const { return Compare(Left, Right) < 0; }

protected:
    virtual int DoCompare(const T& Left, const T& Right) const = 0;
    bool FUp;
};

// Equal within 1e-12 of the smaller magnitude (at least 1e-12).
inline int CompareValueEx(double a, double b)
{
    // The tolerance grows with the values: for coordinates near 1e6 it is 1e-6, so 1000000 and
    // 1000000.0000005 tie. The floor of 1e-12 serves values near zero, where the relative part
    // vanishes.
    double eps = std::max(1e-12, std::min(std::fabs(a), std::fabs(b)) * 1e-12);
    if (std::fabs(a - b) <= eps)
        return 0;
    return a < b ? -1 : 1;
}

// The items are borrowed pointers that a group never deletes, so whoever owns them must keep them
// alive as long as the group is used.
template <class T>
class TAreaGroup {
public:
    std::vector<T*> FList;
    // This is the box at the origin, not an empty one. Whoever creates a group sets it before the
    // first AddRange or Merge, otherwise the range would also take in the origin.
    TARect FRange{0, 0, 0, 0};

    const TARect& Range() const { return FRange; }
    int Count() const { return static_cast<int>(FList.size()); }
    T* GetGrps(int i) const { return FList.at(i); }

    void AddRange(T* item, const TARect& box)
    {
        FRange.ExpandTo(box.BottomLeft);
        FRange.ExpandTo(box.TopRight);
        FList.push_back(item);
    }
    void Merge(const TAreaGroup& other)
    {
        FRange.ExpandTo(other.FRange.BottomLeft);
        FRange.ExpandTo(other.FRange.TopRight);
        FList.insert(FList.end(), other.FList.begin(), other.FList.end());
    }
    bool InRage(const TARect& r, double LSx, double LSy) const
    {
        // The boxes meet unless a gap on one axis exceeds the look size; an exact match still
        // meets. With a range ending at X = 10 and LSx = 5, a box starting at 15 meets it and one
        // at 15.1 does not; with LSx = -2 it must start at 8 or less.
        return !(r.X1() > FRange.X2() + LSx || FRange.X1() > r.X2() + LSx || r.Y1() > FRange.Y2() + LSy ||
                 FRange.Y1() > r.Y2() + LSy);
    }
    void Sort(const TComparerEx<T*>& comparer)
    {
        std::stable_sort(FList.begin(), FList.end(), [&](T* a, T* b) { return comparer.Less(a, b); });
    }
};

template <class T>
class TAreaGroupCountCompare : public TComparerEx<TAreaGroup<T>*> {
public:
    using TComparerEx<TAreaGroup<T>*>::TComparerEx;

protected:
    int DoCompare(TAreaGroup<T>* const& Left, TAreaGroup<T>* const& Right) const override
    {
        return Left->Count() < Right->Count() ? -1 : (Left->Count() > Right->Count() ? 1 : 0);
    }
};

// Texts (or any entity) by the left or the bottom edge of their boxes.
template <class T>
class TAreaEntityXCompare : public TComparerEx<T*> {
public:
    using TComparerEx<T*>::TComparerEx;

protected:
    int DoCompare(T* const& Left, T* const& Right) const override
    {
        return CompareValueEx(Left->Range().X1(), Right->Range().X1());
    }
};

template <class T>
class TAreaEntityYCompare : public TComparerEx<T*> {
public:
    using TComparerEx<T*>::TComparerEx;

protected:
    int DoCompare(T* const& Left, T* const& Right) const override
    {
        return CompareValueEx(Left->Range().Y1(), Right->Range().Y1());
    }
};

// The list owns its groups through pointers, so a group keeps its address when the list is sorted,
// but not when it is merged away or cleared.
template <class T>
class TAreaGroupList {
public:
    explicit TAreaGroupList(std::shared_ptr<IAABBGetter<T>> getter) : FAABBGetter(std::move(getter)) {}

    int Count() const { return static_cast<int>(FList.size()); }
    double LookSizeX() const { return FLookSizeX; }
    double LookSizeY() const { return FLookSizeY; }
    // Existing groups are not regrouped; the new distance counts from the next Add, FindAreaNum or
    // MergeArea.
    void SetLookSize(double v) { FLookSizeX = FLookSizeY = v; }
    void SetLookSizeX(double v) { FLookSizeX = v; }
    void SetLookSizeY(double v) { FLookSizeY = v; }
    bool AutoMerge() const { return FAutoMerge; }
    void SetAutoMerge(bool v)
    {
        FAutoMerge = v;
        if (v)
            MergeArea();
    }

    void Add(T* item)
    {
        TARect box = FAABBGetter->AABBOf(item);
        // Such an item is dropped silently and ends up in no group. One box of that size would
        // otherwise pull nearly everything into a single group.
        if (box.X1() > box.X2() || box.Width() > 1e8 || box.Height() > 1e8)
            return;
        int found = -1;
        for (int i = Count() - 1; i >= 0; --i) {
            if (!FList[i]->InRage(box, FLookSizeX, FLookSizeY))
                continue;
            if (found < 0) {
                FList[i]->AddRange(item, box);
                found = i;
                if (!FAutoMerge)
                    return;
            } else {
                // The item bridges two groups. The scan runs downward, so i is below found and
                // erasing found leaves i valid. With hits at 3 and 1, the item joins 3, then 3 is
                // merged into 1 and erased.
                FList[i]->Merge(*FList[found]);
                FList.erase(FList.begin() + found);
                found = i;
            }
        }
        if (found >= 0)
            return;
        auto g = std::make_unique<TAreaGroup<T>>();
        g->FRange = TARect(std::min(box.X1(), box.X2()), std::min(box.Y1(), box.Y2()), std::max(box.X1(), box.X2()),
                           std::max(box.Y1(), box.Y2()));
        g->FList.push_back(item);
        FList.push_back(std::move(g));
    }

    TAreaGroup<T>* GetAreaGroups(int n) const
    {
        if (n < 0 || n >= Count())
            throw Exception(QStringLiteral("区域超界"));
        return FList[n].get();
    }

    std::vector<TARect> GetRanges() const
    {
        std::vector<TARect> r;
        r.reserve(FList.size());
        for (auto& g : FList)
            r.push_back(g->FRange);
        return r;
    }

    void Sort(const TComparerEx<TAreaGroup<T>*>& comparer)
    {
        std::stable_sort(FList.begin(), FList.end(),
                         [&](const auto& a, const auto& b) { return comparer.Less(a.get(), b.get()); });
    }

    void Clear() { FList.clear(); }

    // The search goes by range, not by membership: where ranges overlap, the highest index wins,
    // even if the item is stored in another group.
    int FindAreaNum(T* item) const
    {
        TARect box = FAABBGetter->AABBOf(item);
        for (int i = Count() - 1; i >= 0; --i)
            if (FList[i]->InRage(box, FLookSizeX, FLookSizeY))
                return i;
        return -1;
    }

    // The item must belong to the group FindAreaNum gives.
    void RemoveGrp(T* item)
    {
        int n = FindAreaNum(item);
        if (n < 0)
            throw Exception(QStringLiteral("区域超界"));
        auto& l = FList[n]->FList;
        auto it = std::find(l.begin(), l.end(), item);
        if (it == l.end())
            throw Exception(QStringLiteral("区域超界"));
        // The range is not shrunk, and a group left without items stays in the list.
        l.erase(it);
    }

    // Takes over the ranges only: the new groups hold no items, and the look sizes, the merge
    // setting and the getter stay this list's own.
    void AssignAreas(const TAreaGroupList& source)
    {
        FList.clear();
        for (auto& g : source.FList) {
            auto n = std::make_unique<TAreaGroup<T>>();
            n->FRange = g->FRange;
            FList.push_back(std::move(n));
        }
    }

    void MergeArea()
    {
        if (Count() < 2)
            return;
        // A merge can make a range meet a group already passed over, hence the repeats. With look
        // size 0, take A (0,0)-(10,10), B (10,10)-(20,20) and C (15,0)-(20,5): C meets neither, B
        // joins A, and the next pass finds C inside the grown range.
        for (int pass = 0; pass < 101; ++pass) {
            bool merged = false;
            for (int k = Count() - 1; k >= 1; --k) {
                for (int n = k - 1; n >= 0; --n) {
                    if (FList[n]->InRage(FList[k]->FRange, FLookSizeX, FLookSizeY)) {
                        FList[n]->Merge(*FList[k]);
                        FList.erase(FList.begin() + k);
                        merged = true;
                        // Group k is gone, so its search must end here; the lower indexes still to
                        // be visited are unaffected.
                        break;
                    }
                }
            }
            if (!merged)
                break;
        }
    }

private:
    bool FAutoMerge = true;
    std::vector<std::unique_ptr<TAreaGroup<T>>> FList;
    double FLookSizeX = 1500;
    double FLookSizeY = 1500;
    std::shared_ptr<IAABBGetter<T>> FAABBGetter;
};
