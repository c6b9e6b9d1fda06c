// The grid control: a rectangular array of cells with fixed columns at the
// left and fixed rows at the top, a current cell, a rectangular selection and
// scrolling by whole cells. TCustomGrid owns the state, the layout on which
// every pixel decision rests, painting, the current cell and scrolling, and
// changes of the number and order of columns and rows; descendants draw the
// cells (PaintCell).
#pragma once

#include "Controls.h"
#include "ExtCtrls.h"
#include "SysUtils.h"

#include <QLine>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QScrollBar;

KORVANE_EXCEPTION(EInvalidGridOperation, Exception)

struct TGridCoord {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TGridCoord&) const = default;
};

// An inclusive range of cells.
struct TGridRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    TGridCoord TopLeft() const { return {Left, Top}; }
    TGridCoord BottomRight() const { return {Right, Bottom}; }
    void SetTopLeft(TGridCoord c) { Left = c.X, Top = c.Y; }
    void SetBottomRight(TGridCoord c) { Right = c.X, Bottom = c.Y; }
    bool operator==(const TGridRect&) const = default;
};

enum TGridOption : uint8_t {
    goFixedVertLine = 0,
    goFixedHorzLine = 1,
    goVertLine = 2,
    goHorzLine = 3,
    goRangeSelect = 4,
    goDrawFocusSelected = 5,
    goRowSizing = 6,
    goColSizing = 7,
    goRowMoving = 8,
    goColMoving = 9,
    goEditing = 10,
    goTabs = 11,
    goRowSelect = 12,
    goAlwaysShowEditor = 13,
    goThumbTracking = 14,
};

// A set of grid options in 16 bits, bit n for option n.
class TGridOptions {
public:
    constexpr TGridOptions() = default;
    constexpr TGridOptions(std::initializer_list<TGridOption> options)
    {
        for (TGridOption o : options)
            FBits |= uint16_t(1u << o);
    }
    static constexpr TGridOptions FromBits(uint16_t bits)
    {
        TGridOptions o;
        o.FBits = bits;
        return o;
    }
    constexpr uint16_t Bits() const { return FBits; }
    constexpr bool Contains(TGridOption o) const { return FBits & (1u << o); }
    constexpr TGridOptions& operator+=(TGridOption o) { return FBits |= uint16_t(1u << o), *this; }
    constexpr TGridOptions& operator-=(TGridOption o) { return FBits &= uint16_t(~(1u << o)), *this; }
    constexpr TGridOptions operator+(TGridOptions o) const { return FromBits(FBits | o.FBits); }
    constexpr bool operator==(const TGridOptions&) const = default;

private:
    uint16_t FBits = 0;
};

enum TGridState { gsNormal, gsSelecting, gsRowSizing, gsColSizing, gsRowMoving, gsColMoving };

enum : unsigned { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = unsigned;

enum TGridScrollBars { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TGridBorderStyle { bsNoBorder, bsSingleBorder };
enum TScrollBarKind { sbHorizontal, sbVertical };

// Scroll bar commands with the platform's codes.
enum : int {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
};

// Auto-scroll directions.
enum : unsigned { sdLeft = 1, sdRight = 2, sdUp = 4, sdDown = 8 };

// A size list: empty when absent; otherwise entry 0 holds the number N of
// sizes and entries 1..N the sizes of cells 0..N-1.
using TSizeList = std::vector<int32_t>;

// Lists of 134217726 entries or more are refused.
constexpr int MaxSizeListCount = 134217726;

void ChangeSizeList(TSizeList& list, int index, int amount, int defaultSize);
void ResizeSizeList(TSizeList& list, int count, int defaultSize);
void MoveSizeEntry(TSizeList& list, int fromPos, int toPos);
bool SameSizeLists(const TSizeList& a, const TSizeList& b);
inline int SizeListCount(const TSizeList& list) { return list.empty() ? 0 : list[0]; }

TGridRect NormalizedRange(TGridCoord a, TGridCoord b);
bool CellInRange(int col, int row, const TGridRect& range);

// Four rectangles covering the symmetric difference of r1 and r2.
void RectXor(const Types::TRect& r1, const Types::TRect& r2, Types::TRect out[4]);

struct TGridAxisLayout {
    int LineWidth = 0;
    int FixedEnd = 0;
    int CellsEnd = 0;
    int ClientExtent = 0;
    int LastWholeCell = 0;
    int WholeCellsEnd = 0;
    int FixedCount = 0;
    int FirstScrollCell = 0;
    int CellCount = 0;
    // Size lookup: the list's size, or the default outside it.
    const TSizeList* Sizes = nullptr;
    int DefaultSize = 0;

    int ExtentOf(int index) const
    {
        if (Sizes && index >= 0 && index < SizeListCount(*Sizes))
            return (*Sizes)[index + 1];
        return DefaultSize;
    }
};

struct TGridLayout {
    TGridAxisLayout Horz;
    TGridAxisLayout Vert;
};

class TCustomGrid : public TCustomControl {
public:
    explicit TCustomGrid(QWidget* parent = nullptr);
    ~TCustomGrid() override;

    // ---- geometry
    TGridCoord MouseCoord(int x, int y);
    void MouseToCell(int x, int y, int& col, int& row);
    Types::TRect CellRect(int col, int row);
    int ClientWidth() const;
    int ClientHeight() const;
    int GridWidth();
    int GridHeight();
    int VisibleColCount();
    int VisibleRowCount();

    // ---- counts and sizes
    int ColCount() const { return FColCount; }
    void SetColCount(int value);
    int RowCount() const { return FRowCount; }
    void SetRowCount(int value);
    int FixedCols() const { return FFixedCols; }
    void SetFixedCols(int value);
    int FixedRows() const { return FFixedRows; }
    void SetFixedRows(int value);
    int DefaultColWidth() const { return FDefaultColWidth; }
    void SetDefaultColWidth(int value);
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int value);
    int GetColWidths(int index) const;
    void SetColWidths(int index, int value);
    int GetRowHeights(int index) const;
    void SetRowHeights(int index, int value);
    bool GetTabStops(int index) const;
    void SetTabStops(int index, bool value);
    const TSizeList& ColWidthList() const { return FColWidths; }
    const TSizeList& RowHeightList() const { return FRowHeights; }
    const TSizeList& TabStopList() const { return FTabStops; }

    // ---- look
    TGridOptions Options() const { return FOptions; }
    void SetOptions(TGridOptions value);
    TColor FixedColor() const { return FFixedColor; }
    void SetFixedColor(TColor value);
    int GridLineWidth() const { return FGridLineWidth; }
    void SetGridLineWidth(int value);
    bool DefaultDrawing() const { return FDefaultDrawing; }
    void SetDefaultDrawing(bool value) { FDefaultDrawing = value; }
    TGridScrollBars ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TGridScrollBars value);
    TGridBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TGridBorderStyle value) { FBorderStyle = value; }
    // The font cells are drawn in.
    TFont& Font() { return FFont; }
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool value);
    bool ShowFixedCols() const { return FShowFixedCols; }
    void SetShowFixedCols(bool value);
    bool ShowFixedEdit() const { return FShowFixedEdit; }
    void SetShowFixedEdit(bool value);
    bool FirstHorzLine() const { return FFirstHorzLine; }
    void SetFirstHorzLine(bool value);
    int ShowGrayCols() const { return FShowGrayCols; }
    void SetShowGrayCols(int value);
    int ShowGrayRows() const { return FShowGrayRows; }
    void SetShowGrayRows(int value);
    bool FullRepaint() const { return FFullRepaint; }
    void SetFullRepaint(bool value) { FFullRepaint = value; }
    bool VirtualView = false;
    // Right-to-left is the widget's layout direction.
    bool UseRightToLeftAlignment() const { return layoutDirection() == Qt::RightToLeft; }

    // ---- current cell, selection, scrolling
    int Col() const { return FCurrent.X; }
    void SetCol(int value);
    int Row() const { return FCurrent.Y; }
    void SetRow(int value);
    int LeftCol() const { return FTopLeft.X; }
    void SetLeftCol(int value);
    int TopRow() const { return FTopLeft.Y; }
    void SetTopRow(int value);
    TGridRect Selection() const { return NormalizedRange(FCurrent, FAnchor); }
    TGridRect GetSelection() const { return Selection(); }
    void SetSelection(const TGridRect& value);
    TGridCoord Anchor() const { return FAnchor; }
    int ColOffset() const { return FColOffset; }
    bool EditorMode() const { return FEditorMode; }
    TGridState GridState() const { return FGridState; }

    // ---- repaint requests
    void InvalidateRange(const TGridRect& range);
    void RepaintCell(int col, int row);
    void RepaintAll() { Invalidate(); }

    // ---- structure
    void SetCounts(int newColCount, int newRowCount);
    virtual void InsertCells(int index, int amount, bool rows);
    void MoveColumn(int fromIndex, int toIndex);
    void MoveRow(int fromIndex, int toIndex);
    virtual void RemoveColumn(int col);
    virtual void RemoveRow(int row);

    // ---- events
    std::function<void(TCustomGrid* sender)> OnBeforePaint;
    std::function<void(TCustomGrid* sender)> OnAfterPaint;
    std::function<void(TCustomGrid* sender, int col, int row, Types::TRect& rect)> OnGetFocusRect;
    std::function<void(TCustomGrid* sender, TCanvas& canvas, int col, int row, Types::TRect& rect)> OnDrawFocusRect;

    // The grid or a widget inside it has the focus.
    bool OwnsFocus() const;
    // No form designer exists here.
    bool Designing() const { return false; }

    // ---- layout and cell geometry for the other grid operations and descendants
    void ComputeLayout(TGridLayout& layout, bool useFixedCols = true);
    void ComputeLayoutFor(TGridLayout& layout, int width, int height, bool useFixedCols = true);
    virtual TGridCoord CellAtPoint(int x, int y, const TGridLayout& layout);
    virtual void CellRangeToRect(const TGridRect& range, Types::TRect& rect, bool withLines);
    Types::TRect RangeRect(int left, int top, int right, int bottom);
    TGridCoord MaxTopLeftFor(TGridCoord coord, const TGridLayout& layout);
    void ScrollIntoView(TGridCoord coord);
    void ResetPosition();

    void SetCurrent(int col, int row, bool moveAnchor, bool show);
    void SetAnchor(TGridCoord newAnchor);
    virtual void GoToCell(int col, int row, bool moveAnchor);
    void SetTopLeft(int left, int top);
    void AfterTopLeftMove(TGridCoord oldTopLeft);
    void ScrollCells(int dx, int dy);
    void SyncScrollPositions();
    void SyncScrollRanges();
    void HandleScrollBar(TScrollBarKind bar, int code, int pos, bool useRightToLeft);
    void RepaintSelectionChange(const TGridRect& oldSel);
    void MirrorCanvas(bool on);
    bool CanvasMirrored() const { return FCanvasMirrored; }
    // The dotted XOR focus rectangle of r (in the canvas's coordinates).
    void DrawFocusMark(const Types::TRect& r);

    QScrollBar* HorzScrollBar() const { return FHorzBar; }
    QScrollBar* VertScrollBar() const { return FVertBar; }
    // Timer 1: auto-scroll while selecting or moving (60 ms).
    TTimer& AutoScrollTimer() { return *FScrollTimer; }

    static void AdjustIndexForMove(int& index, int fromIndex, int toIndex);

protected:
    // Draws one cell; rect is in the canvas's coordinates.
    virtual void PaintCell(int col, int row, const Types::TRect& rect, TGridDrawState state) = 0;
    virtual bool CanSelectCell(int col, int row);

    virtual void ColumnWasMoved(int fromIndex, int toIndex);
    virtual void RowWasMoved(int fromIndex, int toIndex);
    virtual void CountsChanged(int oldColCount, int oldRowCount);
    virtual void TopLeftWasChanged();
    virtual void AutoScrollStep(unsigned directions);
    virtual void ColWidthsWereChanged();
    virtual void RowHeightsWereChanged();

    // Edit mode: the editor belongs to the input layer; here edit mode is the flag.
    virtual void LeaveEditMode();
    virtual void SyncEditor();
    // Click handling: clears FJustEnter.
    virtual void Click();

    void Paint() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Runs one auto-scroll tick (timer 1).
    void AutoScrollTick();

    // ---- state (declared order of the grid)
    TGridCoord FAnchor;
    TGridBorderStyle FBorderStyle = bsSingleBorder;
    bool FCanEditModify = true;
    int FColCount = 5;
    TSizeList FColWidths;
    TSizeList FTabStops;
    TGridCoord FCurrent;
    int FDefaultColWidth = 64;
    int FDefaultRowHeight = 24;
    int FFixedCols = 1;
    int FFixedRows = 1;
    TColor FFixedColor = clBtnFace;
    int FGridLineWidth = 1;
    TGridOptions FOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
    int FRowCount = 5;
    TSizeList FRowHeights;
    TGridScrollBars FScrollBars = ssBoth;
    TGridCoord FTopLeft;
    int FSizingIndex = 0;
    int FSizingPos = 0;
    int FSizingOfs = 0;
    int FMoveIndex = 0;
    int FMovePos = 0;
    int FInplaceCol = -1;
    int FInplaceRow = -1;
    int FColOffset = 0;
    bool FDefaultDrawing = true;
    bool FEditorMode = false;
    TGridState FGridState = gsNormal;
    bool FSaveCellExtents = true;
    TGridOptions DesignOptionsBoost{goRowSizing, goColSizing};
    bool FShowFixedCols = true;
    bool FFirstHorzLine = true;
    bool FShowFixedEdit = false;
    int FShowGrayCols = 0;
    int FShowGrayRows = 1;
    bool FJustEnter = false;
    bool FFullRepaint = false;
    bool FDblClickEdit = false;
    bool FCtl3D = true;
    TFont FFont;

private:
    void UpdateScrollBars();
    void SetScrollRange(TScrollBarKind bar, int max);
    void SetThumb(TScrollBarKind bar, int value);
    void ScrollBarAction(TScrollBarKind bar, int action);
    void ScrollBarReleased(TScrollBarKind bar);
    void PixelScroll(int code, int pos, int factor, const TGridLayout& layout);
    bool BarAllowed(TScrollBarKind bar, TGridScrollBars style) const;
    int LinePos(const TGridAxisLayout& axis, int index) const;
    // Stores a setting of the fixed bands' look: the position starts over, all repaints.
    template <typename T>
    void ChangeLook(T& field, T value, void (TCustomGrid::*clamp)() = nullptr);
    template <typename T>
    void ChangeAndRepaint(T& field, T value);
    // Sets one entry of a width or height list (created when absent); true when it changed.
    bool StoreSize(TSizeList& list, int count, int def, int index, int value);
    void ClampShowGrayCols();
    void ClampShowGrayRows();
    void SetCountsBody(int cols, int rows, const TGridLayout* oldLayout);

    // Painting helpers.
    TColor LineColor() const;
    void DrawLines(const TGridLayout& l, const Types::TRect& area, int firstCol, int firstRow,
                   TGridOptions onFlags, TColor onColor, TColor offColor);
    void DrawStrokes(const TGridLayout& l, bool vertical, const Types::TRect& area, int first, int skip, TColor color);
    void PaintCells(const TGridLayout& l, int firstCol, int firstRow, int startX, int startY, int stopX,
                    int stopY, TColor color, TGridDrawState includeState);
    Types::TRect ToDevice(const Types::TRect& r) const;

    QScrollBar* FHorzBar = nullptr;
    QScrollBar* FVertBar = nullptr;
    std::unique_ptr<TTimer> FScrollTimer;
    bool FCanvasMirrored = false;
    bool FMovingBars = false;
    int FWheelDelta = 0;
    std::vector<QLine> FStrokes;
};
