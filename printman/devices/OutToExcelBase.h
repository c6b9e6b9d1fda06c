// The cell-addressed writer a print table writes itself through into a
// spreadsheet: column widths, row heights, merges, texts, fonts, alignments,
// borders and page breaks by sheet row and column (1-based, ranges inclusive).
// It holds back range-border requests while asked to, so that a page's frame
// can be drawn first and the borders asked for earlier on top of it.
#pragma once

#include "PrintDevice.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Border lines of the print engine; the grid's cells have kinds of their own (advdrawgrid).
namespace pcell {
enum TBoundType { btNone = 0, btDouble = 1, btSingle = 2, btNoChange = 3 };
}

// Spreadsheet alignment codes; 0 is "not set".
enum : int32_t {
    xlHAlignLeft = -4131,
    xlHAlignCenter = -4108,
    xlHAlignRight = -4152,
    xlVAlignTop = -4160,
    xlVAlignCenter = -4108,
    xlVAlignBottom = -4107,
};

struct TRangeBorderRec {
    int32_t row1, col1, row2, col2;
    pcell::TBoundType bdtTop, bdtLeft, bdtBottom, bdtRight, InHorz, InVert;
};

class TOutToExcelBase {
public:
    TOutToExcelBase();
    virtual ~TOutToExcelBase();
    TOutToExcelBase(const TOutToExcelBase&) = delete;
    TOutToExcelBase& operator=(const TOutToExcelBase&) = delete;

    virtual double GetRowHeights(int row) = 0;
    virtual void SetRowHeights(int row, double hi) = 0;
    virtual double GetColWidths(int col) = 0;
    virtual void SetColWidths(int col, double wid) = 0;
    virtual uint32_t GetRowVAligns(int row) = 0;
    virtual void SetRowVAligns(int row, uint32_t align) = 0;
    virtual bool GetRowWrapTexts(int row) = 0;
    virtual void SetRowWrapTexts(int row, bool v) = 0;
    // ftLeft left, ftMid centre, anything else right.
    virtual void SetColAlign(int col, TFieldAlign align) = 0;
    // Margins in points, zoom in percent.
    virtual void InitPageSetup(TPrinterOrientation PageOri, double PageLeft, double PageRight, double PageTop,
                               double PageBottom, int RZoom) = 0;
    // The paper of the page laid out on, in millimetres; nothing here.
    virtual void SetPaper(double WidthMM, double HeightMM);
    // A manual page break before Row.
    virtual void SetPageBreak(int Row, int Col) = 0;
    virtual void SetMergeCell(int srow1, int scol1, int srow2, int scol2) = 0;
    virtual void PutStr(int row, int col, const QString& txt, bool Wrap, uint32_t HAlign, uint32_t VAlign) = 0;
    virtual void SetCellAlign(int row, int col, uint32_t HAlign, uint32_t VAlign) = 0;
    // Size in units of 12 points.
    virtual void SetCellFont(int row, int col, const QString& FName, double Size, bool Blod, uint32_t align,
                             uint32_t VAlign) = 0;
    // The frame of one page's block: rows ExcelRow .. top - 1, columns ExcelCol .. FEndCol.
    virtual void DoSetPageEndBorder(int top, int ExcelRow, int ExcelCol, int FEndCol) = 0;
    // The frame, then the requests held back, in the order they came.
    virtual void SetPageEndBorder(int top, int ExcelRow, int ExcelCol, int FEndCol);
    virtual void SetCellBorder(int row, int col, pcell::TBoundType bdtTop, pcell::TBoundType bdtLeft, pcell::TBoundType bdtBottom,
                               pcell::TBoundType bdtRight) = 0;
    virtual void DoSetRangeBorder(int row1, int col1, int row2, int col2, pcell::TBoundType bdtTop, pcell::TBoundType bdtLeft,
                                  pcell::TBoundType bdtBottom, pcell::TBoundType bdtRight, pcell::TBoundType InHorz,
                                  pcell::TBoundType InVert) = 0;
    // Applies the request, or holds it back while CacheSetBoard is on.
    virtual void SetRangeBorder(int row1, int col1, int row2, int col2, pcell::TBoundType bdtTop, pcell::TBoundType bdtLeft,
                                pcell::TBoundType bdtBottom, pcell::TBoundType bdtRight, pcell::TBoundType InHorz, pcell::TBoundType InVert);
    virtual void AddSheet(const QString& Name);
    virtual void SelectSheet(const QString& Name);
    virtual void SetSheetName(int n, const QString& Name);
    virtual void PutRictText(int row, int col, const QString& txt);

    bool CacheSetBoard() const { return FCacheSetBoard; }
    void SetCacheSetBoard(bool v) { FCacheSetBoard = v; }
    bool InApplayBorderCache() const { return FInApplayBorderCache; }
    QString FileName() const { return FFileName; }
    void SetFileName(const QString& v) { FFileName = v; }
    int CachedBorderCount() const { return int(FSaveRangeBorad.size()); }

protected:
    std::vector<std::unique_ptr<TRangeBorderRec>> FSaveRangeBorad;
    bool FCacheSetBoard = false;
    bool FInApplayBorderCache = false;
    QString FFileName;
};
