// The grid control: a rectangular array of cells with fixed columns at the
// left and fixed rows at the top, a current cell, a rectangular selection and
// scrolling by whole cells. TCustomGrid owns the state, the layout on which
// every pixel decision rests, painting, the current cell and scrolling, and
// changes of the number and order of columns and rows; descendants draw the
// cells (PaintCell).
#pragma once

#include "Controls.h"
#include "ExtCtrls.h"
#include "ShiftState.h"
#include "SysUtils.h"
#include "WindowMessages.h"

#include <QLine>
#include <QPlainTextEdit>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QScrollBar;
struct TDfmObject;
class QPlainTextEdit;
class TCustomGrid;
class TInplaceEdit;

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


// Key codes of the keyboard tables.
enum : int {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_ESCAPE = 27,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_F2 = 113,
};

// Private messages of the grid window: the column in the low and the row in
// the high 16 bits of WParam; the grid's window text carries the texts.
enum : uint32_t {
    GM_GETDISPLAYTEXT = 0xAF32,
    GM_SETCELLTEXT = 0xAF33,
    GM_GETEDITTEXT = 0xAF34,
    GM_SELECTCELL = 0xAF35,
    GM_GETCURRENT = 0xAF36,
    GM_GETSIZE = 0xAF37,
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
    bool SaveCellExtents() const { return FSaveCellExtents; }
    void SetSaveCellExtents(bool value) { FSaveCellExtents = value; }
    // The cell sizes among the control's stored properties: "ColWidths" and
    // "RowHeights" as integer lists. ancestor: the grid the stored form inherits from.
    void WriteCellExtents(TDfmObject& obj, const TCustomGrid* ancestor = nullptr) const;
    // Sets the sizes of the lists present; a value that is no integer list raises.
    void ReadCellExtents(const TDfmObject& obj);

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
    // The column (row) being sized while the state is gsColSizing (gsRowSizing).
    int SizingIndex() const { return FSizingIndex; }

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

    // ---- edit mode
    void SetEditorMode(bool value);
    void EnterEditMode();
    void EnterEditModeWithChar(QChar ch);
    class TInplaceEdit* InplaceEditor() const { return FInplaceEdit; }
    bool CanEditModify() const { return FCanEditModify; }
    void SetCanModify(bool value);
    bool DblClickEdit() const { return FDblClickEdit; }
    void SetDblClickEdit(bool value) { FDblClickEdit = value; }
    bool JustEntered() const { return FJustEnter; }
    // The window handle of the grid's private messages; its title is the window text.
    TWindowHandle& MessageWindow();
    QString WindowText() const;
    void SetWindowText(const QString& text);
    void CancelTracking();
    bool IsOnSizingLine(int x, int y);

    // ---- events of the platform control
    std::function<void(TCustomGrid* sender)> OnClick;
    std::function<void(TCustomGrid* sender)> OnDblClick;
    std::function<void(TCustomGrid* sender)> OnEnter;
    std::function<void(TCustomGrid* sender)> OnExit;
    std::function<void(TCustomGrid* sender, int& key, TShiftState shift)> OnKeyDown;
    std::function<void(TCustomGrid* sender, QChar& key)> OnKeyPress;
    std::function<void(TCustomGrid* sender, int& key, TShiftState shift)> OnKeyUp;
    std::function<void(TCustomGrid* sender, TMouseButton button, TShiftState shift, int x, int y)> OnMouseDown;
    std::function<void(TCustomGrid* sender, TShiftState shift, int x, int y)> OnMouseMove;
    std::function<void(TCustomGrid* sender, TMouseButton button, TShiftState shift, int x, int y)> OnMouseUp;
    std::function<void(TCustomGrid* sender, TShiftState shift, QPoint pos, bool& handled)> OnMouseWheelDown;
    std::function<void(TCustomGrid* sender, TShiftState shift, QPoint pos, bool& handled)> OnMouseWheelUp;
    std::function<void(TCustomGrid* sender)> OnMouseEnter;
    std::function<void(TCustomGrid* sender)> OnMouseLeave;

    // ---- events of the grid
    std::function<void(TCustomGrid* sender, TMouseButton button, TShiftState shift, int x, int y, bool& handle)>
        OnMouseLeftDown;
    std::function<void(TCustomGrid* sender, bool& canExit)> OnBeforeExit;
    std::function<void(TCustomGrid* sender, class TInplaceEdit* editor, const Types::TRect& rect)> OnShowEditor;
    std::function<void(TCustomGrid* sender)> OnHideEditor;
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
    // Mirrors the canvas for a right-to-left paint and takes the mirror off
    // again on every way out of it.
    class TMirrorScope {
    public:
        explicit TMirrorScope(TCustomGrid* grid) : FGrid(grid), FOn(grid->UseRightToLeftAlignment())
        {
            if (FOn)
                FGrid->MirrorCanvas(true);
        }
        ~TMirrorScope() { End(); }
        TMirrorScope(const TMirrorScope&) = delete;
        TMirrorScope& operator=(const TMirrorScope&) = delete;
        void End()
        {
            if (FOn)
                FGrid->MirrorCanvas(false);
            FOn = false;
        }

    private:
        TCustomGrid* FGrid;
        bool FOn;
    };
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

    // ---- editing
    virtual void BeforeEditorShow() {}
    virtual void HitTestSizing(int x, int y, TGridState& state, int& index, int& sizingPos, int& sizingOfs,
                               TGridLayout& layout);
    virtual TInplaceEdit* NewEditor();
    virtual bool EditorAllowed();
    virtual bool EditorAcceptsChar(QChar ch);
    virtual bool GridAcceptsKey(int key, TShiftState shift);
    virtual bool EditorMayModify();
    virtual QString CellEditText(int col, int row);
    virtual QString CellDisplayText(int col, int row);
    virtual void StoreEditText(int col, int row, const QString& value);
    virtual QString CellEditMask(int col, int row);
    virtual int EditLengthLimit();
    virtual bool ColumnDragStarting(int& origin, int& destination, QPoint mousePt);
    virtual bool RowDragStarting(int& origin, int& destination, QPoint mousePt);
    virtual bool ColumnDragOver(int& origin, int& destination, QPoint mousePt);
    virtual bool RowDragOver(int& origin, int& destination, QPoint mousePt);
    virtual bool ColumnDragEnding(int& origin, int& destination, QPoint mousePt);
    virtual bool RowDragEnding(int& origin, int& destination, QPoint mousePt);
    virtual void LeaveEditMode();
    void SyncEditor();
    void CloseEditor();
    void CommitEditorText();
    // Click handling: OnClick, then FJustEnter is cleared.
    virtual void Click();
    virtual void DblClick();

    // ---- input of the platform control
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void KeyDown(int& key, TShiftState shift);
    virtual void KeyPress(QChar& key);
    virtual void KeyUp(int& key, TShiftState shift);
    // The character message: opens the editor with the character when editing is allowed.
    void CharMessage(QChar ch);
    void DrawSizingGuide();
    void DrawMoveGuide();
    void TrackMove(int mouse, int cellHit, TGridLayout& layout, TGridAxisLayout& axis, TScrollBarKind bar,
                   QPoint mousePt);
    LRESULT GridMessage(uint32_t msg, WPARAM wParam, LPARAM lParam);

    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    friend class TInplaceEdit;

    // ---- painting for descendants
    TColor LineColor() const;
    // A rectangle of the canvas in device pixels (mirrored back in right-to-left mode).
    Types::TRect ToDevice(const Types::TRect& r) const;
    // Redraws a sizing or move guide shown across a paint, so the next XOR erases it.
    void RedrawGuide();
    // One cell: background, PaintCell, 3D frame, focus mark; state holds the area's state.
    void DrawCell(const TGridLayout& l, int col, int row, const Types::TRect& rect, TColor color,
                  TGridDrawState state);
    TColor FHighlightColor = clHighlight;
    TColor FHighlightTextColor = clHighlightText;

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
    bool FGuideShown = false;
    bool FFocusFromEditor = false;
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
    TInplaceEdit* FInplaceEdit = nullptr;  // a child window, freed first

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
    void DrawLines(const TGridLayout& l, const Types::TRect& area, int firstCol, int firstRow,
                   TGridOptions onFlags, TColor onColor, TColor offColor);
    void DrawStrokes(const TGridLayout& l, bool vertical, const Types::TRect& area, int first, int skip, TColor color);
    void PaintCells(const TGridLayout& l, int firstCol, int firstRow, int startX, int startY, int stopX,
                    int stopY, TColor color, TGridDrawState includeState);

    QScrollBar* FHorzBar = nullptr;
    QScrollBar* FVertBar = nullptr;
    std::unique_ptr<TTimer> FScrollTimer;
    bool FCanvasMirrored = false;
    bool FMovingBars = false;
    int FWheelDelta = 0;
    std::vector<QLine> FStrokes;
    std::unique_ptr<TWindowHandle> FMessageWindow;
    void ExitHandling();
    void XorGuide(int x1, int y1, int x2, int y2, int width);
    void UpdateSizingCursor(int x, int y);
};

// The in-place editor: a frameless multi-line edit window over the current
// cell, without tab stop. Its length limit: 0 none, -1 read-only.
class TInplaceEdit : public QPlainTextEdit {
public:
    explicit TInplaceEdit(QWidget* owner = nullptr);

    void AttachGrid(TCustomGrid* grid) { FGrid = grid; }
    TCustomGrid* Grid() const { return FGrid; }
    virtual void FitTextArea();
    virtual void LoadCellContents();
    virtual void Move(const Types::TRect& loc);
    void UpdateLoc(const Types::TRect& loc) { PlaceEditor(loc, false); }
    void PlaceEditor(const Types::TRect& loc, bool redraw);
    void Hide();
    void Invalidate();
    bool PosEqual(const Types::TRect& rect) const;
    void SetFocus();
    bool Visible() const { return isVisible(); }
    void Deselect();
    QString Text() const;
    void SetText(const QString& text);
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);
    // Kept for the cell; no page sets a mask and none is enforced.
    QString EditMask;
    int FClickTime = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool event(QEvent* event) override;

    TCustomGrid* FGrid = nullptr;

private:
    // Key down of the editor's table; true when the key was used up.
    bool EditKeyDown(int key, TShiftState shift);
    bool EditKeyPress(QChar& key);
    bool AtLineEdge(bool first) const;
    bool MayModify() const;
    int FMaxLength = 0;
    bool FLoading = false;
};

// The grid that other subsystems place: published properties and the grid's
// overridable operations turned into events.
class TDrawGrid : public TCustomGrid {
public:
    explicit TDrawGrid(QWidget* parent = nullptr) : TCustomGrid(parent) {}

    std::function<void(TDrawGrid* sender, int fromIndex, int toIndex)> OnColumnMoved;
    std::function<void(TDrawGrid* sender, int col, int row, const Types::TRect& rect, TGridDrawState state)>
        OnDrawCell;
    std::function<void(TDrawGrid* sender, int col, int row, QString& value)> OnGetEditMask;
    std::function<void(TDrawGrid* sender, int col, int row, QString& value)> OnGetEditText;
    std::function<void(TDrawGrid* sender, int col, int row, QString& value)> OnGetDisplayText;
    std::function<void(TDrawGrid* sender, int fromIndex, int toIndex)> OnRowMoved;
    std::function<void(TDrawGrid* sender, int col, int row, bool& canSelect)> OnSelectCell;
    std::function<void(TDrawGrid* sender, int col, int row, const QString& value)> OnSetEditText;
    std::function<void(TDrawGrid* sender)> OnTopLeftChanged;
    std::function<void(TDrawGrid* sender)> OnColSized;
    std::function<void(TDrawGrid* sender)> OnRowSized;

protected:
    void PaintCell(int col, int row, const Types::TRect& rect, TGridDrawState state) override;
    bool CanSelectCell(int col, int row) override;
    void ColumnWasMoved(int fromIndex, int toIndex) override;
    void RowWasMoved(int fromIndex, int toIndex) override;
    void TopLeftWasChanged() override;
    void ColWidthsWereChanged() override;
    void RowHeightsWereChanged() override;
    QString CellEditText(int col, int row) override;
    QString CellDisplayText(int col, int row) override;
    void StoreEditText(int col, int row, const QString& value) override;
    QString CellEditMask(int col, int row) override;
};
