/*
 * Groups text extents into row and column ranges and joins the texts of each cell into a plain
 * table. TTextAreaEx keeps copies of the texts; Analysis feeds their boxes to TTableArea, which
 * passes the Y extent to one TDataAreaList and the X extent to another, where overlapping ranges
 * grow together. Once the ranges are complete and sorted, a second pass looks up each text's row
 * and column and fills the cells. GetCells and GetTableText read that result, so Analysis has to
 * run first, and again after the texts change.
 */
#include "DataArea.h"

#include "EntityCollection.h"
#include "EntityHelperEx.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <algorithm>

// ---------------------------------------------------------------- TDataArea

void TDataArea::AddArea(double v1, double v2)
{
    // A new range starts with min above max, so the first call simply takes over v1 and v2, in
    // either order.
    FValMin = std::min({FValMin, v1, v2});
    FValMax = std::max({FValMax, v1, v2});
}

bool TDataArea::InArea(double v1, double v2, double LS) const
{
    // Needs v1 <= v2. With the range 0..10 and LS 2, 12..20 counts as overlapping and 13..20 does
    // not. The last two tests catch an interval that encloses the range: -5..15 has neither end
    // within -2..12, but 0 lies within -7..17.
    const auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    return within(v1, FValMin - LS, FValMax + LS) || within(v2, FValMin - LS, FValMax + LS) ||
           within(FValMin, v1 - LS, v2 + LS) || within(FValMax, v1 - LS, v2 + LS);
}

void TDataArea::Merge(const TDataArea* aera) { AddArea(aera->FValMin, aera->FValMax); }

// ---------------------------------------------------------------- TDataAreaList

void TDataAreaList::Add(double v1, double v2)
{
    if (v1 > v2)
        std::swap(v1, v2);
    int hit = -1;
    // Walking down keeps the indexes right: hit is always above i, so erasing it shifts no entry
    // still to be visited. Example with look size 0: adding 8..22 to {0..10, 20..30} first grows
    // the second range to 8..30, then the first takes it in, leaving the single range 0..30.
    for (int i = Count() - 1; i >= 0; --i) {
        TDataArea* a = FList[i].get();
        if (!a->InArea(v1, v2, FLookSize))
            continue;
        // Without merging, the range goes to the last overlapping entry only, and entries may come
        // to overlap each other.
        if (!FAutoMerge) {
            a->AddArea(v1, v2);
            return;
        }
        if (hit >= 0) {
            // The range bridges two: the one hit later in the walk takes the earlier one in.
            a->Merge(FList[hit].get());
            FList.erase(FList.begin() + hit);
        } else {
            a->AddArea(v1, v2);
        }
        hit = i;
    }
    if (hit < 0) {
        auto a = std::make_unique<TDataArea>();
        a->AddArea(v1, v2);
        FList.push_back(std::move(a));
    }
}

void TDataAreaList::MergeArea()
{
    if (Count() < 2)
        return;
    int taken = Count() - 1;
    for (int i = Count() - 2; i >= 0; --i) {
        TDataArea* a = FList[i].get();
        TDataArea* t = FList[taken].get();
        if (!a->InArea(t->FValMin, t->FValMax, FLookSize))
            continue;
        a->Merge(t);
        FList.erase(FList.begin() + taken);
        taken = i;
    }
}

void TDataAreaList::AssignAreas(const TDataAreaList* sou)
{
    // Copies the ranges themselves; look size and merge setting stay as they are. sou must be
    // another list, as this one is emptied before sou is read.
    FList.clear();
    for (const auto& a : sou->FList)
        FList.push_back(std::make_unique<TDataArea>(*a));
}

int TDataAreaList::FindAreaNum(double v1, double v2) const
{
    if (v1 > v2)
        std::swap(v1, v2);
    for (int i = Count() - 1; i >= 0; --i)
        if (FList[i]->InArea(v1, v2, FLookSize))
            return i;
    return -1;
}

void TDataAreaList::Sort(bool desc)
{
    // Moves the owning pointers, not the ranges: a TDataArea* stays valid, but an index from
    // FindAreaNum does not.
    std::stable_sort(FList.begin(), FList.end(), [desc](const auto& a, const auto& b) {
        return desc ? a->FValMin > b->FValMin : a->FValMin < b->FValMin;
    });
}

TDataArea* TDataAreaList::GetAreas(int n) const { return n >= 0 && n < Count() ? FList[n].get() : nullptr; }

void TDataAreaList::SetAutoMerge(bool v)
{
    FAutoMerge = v;
    if (v)
        MergeArea();
}

// ---------------------------------------------------------------- TTableArea

void TTableArea::Add(const TARect& rect)
{
    FRows.Add(rect.Y1(), rect.Y2());
    FCols.Add(rect.X1(), rect.X2());
}

bool TTableArea::FindPosition(const TARect& rect, int& row, int& col) const
{
    // Both lookups run even if the first fails, so row or col may come back as -1.
    row = FRows.FindAreaNum(rect.Y1(), rect.Y2());
    col = FCols.FindAreaNum(rect.X1(), rect.X2());
    return row >= 0 && col >= 0;
}

void TTableArea::Sort()
{
    // Y grows upwards, so the top row is the one with the largest minimum.
    FRows.Sort(true);
    FCols.Sort(false);
}

void TTableArea::Clear()
{
    FRows.Clear();
    FCols.Clear();
}

void TTableArea::SetLookSize(double v)
{
    FRows.SetLookSize(v);
    FCols.SetLookSize(v);
}

void TTableArea::SetAutoMerge(bool v)
{
    FRows.SetAutoMerge(v);
    FCols.SetAutoMerge(v);
}

// ---------------------------------------------------------------- TTextAreaEx

KV_CLASS_IMPL(TTextAreaEx, TDataPacket) {}

TTextAreaEx::TTextAreaEx() : FOrgTexts(std::make_unique<TEntityCollection>()) {}
// Defined here because the header only forward declares TEntityCollection, and unique_ptr needs
// the full type to delete it.
TTextAreaEx::~TTextAreaEx() = default;

void TTextAreaEx::AddText(TEntity* txt)
{
    // The copy goes to the collection while txt stays with the caller; null is ignored.
    if (txt)
        FOrgTexts->AddEntity(static_cast<TEntity*>(txt->NewCopy()));
}

bool TTextAreaEx::Analysis()
{
    FTableArea.Clear();
    // Each analysis measures its own texts afresh.
    FTableArea.SetLookSize(0);
    FTableConext.clear();
    const int n = FOrgTexts->GetEntityCount();
    for (int i = 0; i < n; ++i) {
        const TARect r = FOrgTexts->GetEntity(i)->Range();
        // The first text with a height sets the tolerance for rows and columns alike. Example:
        // height 4 times the default 0.25 gives 1, so texts up to 1 apart vertically share a row.
        if (FTableArea.LookSize() <= 0)
            FTableArea.SetLookSize(r.Height() * FMinLineSpace);
        FTableArea.Add(r);
    }
    FTableArea.Sort();
    const int rows = RowCount(), cols = ColCount();
    if (rows == 0 || cols == 0)
        return false;
    FTableConext.assign(static_cast<size_t>(rows) * cols, TStringCell());
    // A separate pass, because row and column numbers can still change while ranges merge and are
    // fixed only after the sort.
    for (int i = 0; i < n; ++i) {
        TEntity* e = FOrgTexts->GetEntity(i);
        const TARect r = e->Range();
        int row = 0, col = 0;
        if (!FTableArea.FindPosition(r, row, col))
            continue;  // every added extent lies in its own ranges
        TStringCell& cell = FTableConext[static_cast<size_t>(cols) * row + col];
        const QString text = TEntityHelperEx::GetEntityText(e);
        // Each text is compared with the leftmost one so far: it goes in front if it starts
        // further left, otherwise to the end. Texts B, A, C with left edges 5, 2, 8 give "B", "A
        // B", "A B C".
        if (cell.Txt.isEmpty() || cell.MinPos > r.X1()) {
            cell.Txt = cell.Txt.isEmpty() ? text : text + QLatin1Char(' ') + cell.Txt;
            cell.MinPos = r.X1();
        } else {
            cell.Txt = cell.Txt + QLatin1Char(' ') + text;
        }
    }
    return true;
}

QString TTextAreaEx::GetCells(int row, int col) const
{
    const int cols = ColCount();
    // The size test also rejects access when the cells do not match the current ranges.
    if (row < 0 || col < 0 || row >= RowCount() || col >= cols ||
        FTableConext.size() != static_cast<size_t>(RowCount()) * cols)
        throw EListError(QStringLiteral("List index out of bounds (%1,%2)").arg(row).arg(col));
    return FTableConext[static_cast<size_t>(cols) * row + col].Txt;
}

QString TTextAreaEx::GetTableText() const
{
    QString s;
    for (int r = 0; r < RowCount(); ++r) {
        for (int c = 0; c < ColCount(); ++c) {
            if (c > 0)
                s += FColSplitChar;
            s += GetCells(r, c);
        }
        s += QStringLiteral("\r\n");
    }
    return s;
}

void TTextAreaEx::Clear()
{
    TDataPacket::Clear();
    FOrgTexts->ClearEntity();
    FTableArea.Clear();
    FTableConext.clear();
}

void TTextAreaEx::AssignFrom(TDataPacket* sou)
{
    if (sou == this)
        return;
    // A packet of another type has no texts to give; only the base part is taken then. The cells
    // are not rebuilt here, so Analysis must follow.
    if (auto* src = dynamic_cast<TTextAreaEx*>(sou))
        FOrgTexts->AssignFrom(src->FOrgTexts.get());
    TDataPacket::AssignFrom(sou);
}

void TTextAreaEx::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    FOrgTexts->SaveToStream(stream);
}

void TTextAreaEx::LoadFromStream(TStream& stream)
{
    // Must read in the order SaveToStream writes: base data, then texts. The table is not stored
    // and needs a new Analysis.
    TDataPacket::LoadFromStream(stream);
    FOrgTexts->LoadFromStream(stream);
}

void TTextAreaEx::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLPacket(XMLNode, QStringLiteral("OrgTexts"), FOrgTexts.get());
}

void TTextAreaEx::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    ReadXMLPacket(XMLNode, QStringLiteral("OrgTexts"), FOrgTexts.get());
}
