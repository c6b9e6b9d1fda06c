/*
 * Turns range-border calls into immediate drawing or into records kept for the page's end.
 * SetRangeBorder fills the store while caching is on, and SetPageEndBorder draws the frame, then
 * empties the store through DoSetRangeBorder.
 */
#include "OutToExcelBase.h"

using namespace pcell;

TOutToExcelBase::TOutToExcelBase() = default;
TOutToExcelBase::~TOutToExcelBase() = default;

void TOutToExcelBase::SetRangeBorder(int row1, int col1, int row2, int col2, TBoundType bdtTop, TBoundType bdtLeft,
                                     TBoundType bdtBottom, TBoundType bdtRight, TBoundType InHorz, TBoundType InVert)
{
    if (!FCacheSetBoard) {
        DoSetRangeBorder(row1, col1, row2, col2, bdtTop, bdtLeft, bdtBottom, bdtRight, InHorz, InVert);
        return;
    }
    FSaveRangeBorad.push_back(std::make_unique<TRangeBorderRec>(
        TRangeBorderRec{row1, col1, row2, col2, bdtTop, bdtLeft, bdtBottom, bdtRight, InHorz, InVert}));
}

void TOutToExcelBase::SetPageEndBorder(int top, int ExcelRow, int ExcelCol, int FEndCol)
{
    // The frame is drawn even when no request is waiting.
    DoSetPageEndBorder(top, ExcelRow, ExcelCol, FEndCol);
    if (FSaveRangeBorad.empty())
        return;
    // The store empties and the flag drops however the replay ends.
    struct TReplay {
        TOutToExcelBase& w;
        std::vector<std::unique_ptr<TRangeBorderRec>> requests;
        ~TReplay() { w.FInApplayBorderCache = false; }
    } replay{*this, std::move(FSaveRangeBorad)};
    FSaveRangeBorad.clear();
    FInApplayBorderCache = true;
    // The replay calls DoSetRangeBorder directly: caching may still be on, and SetRangeBorder
    // would then put each request back into the store.
    for (const auto& r : replay.requests)
        DoSetRangeBorder(r->row1, r->col1, r->row2, r->col2, r->bdtTop, r->bdtLeft, r->bdtBottom, r->bdtRight,
                         r->InHorz, r->InVert);
}

// Sheet and rich-text calls do nothing unless a derived writer overrides them.
void TOutToExcelBase::AddSheet(const QString&) {}
void TOutToExcelBase::SelectSheet(const QString&) {}
void TOutToExcelBase::SetSheetName(int, const QString&) {}
void TOutToExcelBase::PutRictText(int, int, const QString&) {}

void TOutToExcelBase::SetPaper(double, double) {}
