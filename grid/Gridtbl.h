// TGridTable: a table page shown and edited in the cell-style draw grid. It
// owns the column descriptions (TTableField), maps display columns to fields,
// stores them in the binary and XML forms, binds a grid and wires its events,
// posts edits, selects and drags rows, draws the cells, zooms, shows a bottom
// line and merges title cells. It holds no cell data: the record tables
// derived from it supply rows and cells through the abstract operations.
#pragma once

#include "AdvDrawGrid.h"
#include "GridtblTypes.h"
#include "DataTable.h"
#include "ExtCtrls.h"
#include "Guid.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QToolButton;
class TListBox;
class QIcon;
class TSysIniBase;
class TDataList;
class THintExtend;

// One column of a grid table page.
class TTableField : public TObject {
public:
    TTableField() = default;
    ~TTableField() override = default;

    // dsHide reads as dsNormal while bit 0 of Status suspends the hiding.
    TDataShow GetShow() const { return FShow == dsHide && (Status & 1) ? dsNormal : FShow; }
    TDataShow RawShow() const { return FShow; }
    void SetShow(TDataShow show) { FShow = show; }
    bool Visible() const { return GetShow() == dsNormal; }
    bool Hidden() const { return GetShow() == dsHide; }

    // The label is the name when lb is empty.
    TTableField* SetValue(const QString& na, const QString& lb, TDataAlign ag, int32_t Wid);
    virtual void AssignFrom(TTableField* sou);

    int32_t ID = 0;
    QString name;
    QString Displaylabel;
    TDisplayType DisplayType = dstNormal;
    TDataAlign Align = tdaLeft;
    int16_t DecNum = 2;
    TDataEdit Edit = deNone;
    int32_t Width = 0;  // pixels at view rate 100; 0 keeps the grid's width
    TColor FrontColor = 0;
    TColor BackColor = 0;
    uint8_t Status = 0;
    uint8_t DataType = 0;

private:
    TDataShow FShow = dsNormal;
};

// One merged block of title cells, in logical columns (field IDs) and rows.
class TMergeTitleInfos {
public:
    // 1 outside the block, 2 at its origin, 3 elsewhere inside.
    int InMergeCell(int ACol, int ARow) const;

    int32_t FLeft = 0;
    int32_t FTop = 0;
    int32_t FExpandCols = 0;
    int32_t FExpandRows = 0;
    QString FTitle;
    THorzAlign FHorAlign = halCenter;
    TVertAlign FVertAlign = valCenter;
};

// Conversions of the zoom: the nearest integer, halves to the even neighbour.
int RoundHalfEven(double v);
// Lines of a text as cell drawing and row heights count them: a line ends at
// CR, LF, CR LF or the end; a final break adds no line; empty text has none.
QStringList CellTextLines(const QString& text);

// Check-box and radio-group cells (the report grids draw with them too).
// A value is checked when it is "T", "TT", "TRUE" or "是"; "TT" ticks grey.
bool CheckBoxValueChecked(const QString& value);
void DrawCheckBox(TObject* page, TCanvas& canvas, const Types::TRect& Rect, const QString& value);
void DrawCheckBoxCell(TObject* page, TCanvas& canvas, const Types::TRect& Rect, const QString& value,
                      const QString& caption, TDataAlign Align);
void DrawRadioGroupCell(TObject* page, TCanvas& canvas, const Types::TRect& Rect, const QString& value,
                        const QString& items, TDataAlign Align);

// A frame drawn in XOR mode on a canvas: drawing it twice erases it, so it
// must be hidden before the canvas is painted over and shown again after.
class TDrawCursor {
public:
    explicit TDrawCursor(TCanvas* OutCanvas) : Canvas(OutCanvas) {}
    virtual ~TDrawCursor() = default;
    void Show(int x1, int y1, int x2, int y2);
    void hide();
    virtual void Draw(int x1, int y1, int x2, int y2);
    virtual void SetPen(TPen& Pen);
    virtual void DrawShape(int x1, int y1, int x2, int y2);
    // Three parallel lines, offset -1, 0 and +1 across their direction.
    void HorzThick(int x1, int y1, int x2, int y2);
    void VertThick(int x1, int y1, int x2, int y2);

    bool disp = false;
    int ox = 0, oy = 0, ox1 = 0, oy1 = 0;
    TColor FColor = clBlue;
    TCanvas* Canvas = nullptr;  // not owned
};

// The block's frame: thick lines and a fill handle square at the bottom right.
class TRectCursor : public TDrawCursor {
public:
    using TDrawCursor::TDrawCursor;
    void DrawShape(int x1, int y1, int x2, int y2) override;
};

// The target of a drag: three dotted rectangles.
class TExtendCursor : public TDrawCursor {
public:
    using TDrawCursor::TDrawCursor;
    void DrawShape(int x1, int y1, int x2, int y2) override;
};

// A table of cells read from clipboard text: rows end at CR LF or a lone CR,
// cells are TAB-separated, a cell starting with a double quote may hold TABs
// and line ends and has its doubled quotes unescaped.
class TExcelTable {
public:
    void Clear();
    // Replaces the content with the rows and cells of txt.
    void FormTable(const QString& txt);
    // The cell trimmed of blanks and control characters; empty outside the table or the row.
    QString GetCells(int Col, int Row) const;
    int MaxCol() const { return FMaxCol; }
    int MaxRow() const { return FMaxRow; }

private:
    std::vector<QStringList> FTable;
    int FMaxCol = 0;
    int FMaxRow = 0;
};

class TGridTable : public TBaseTable {
    KV_CLASS(TGridTable)
public:
    // Milliseconds of a monotonic clock; tests inject their own.
    using TClock = std::function<int64_t()>;
    static int64_t MonotonicMs();

    TGridTable();
    ~TGridTable() override;

    // ---- fields
    virtual TTableField* NewField();
    TTableField* AddField(int32_t Wid, const QString& na, const QString& lb, TDataAlign ag);
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TTableField* Field(int index) const { return FFields[static_cast<size_t>(index)].get(); }
    int GetFields(std::vector<TTableField*>& List, bool Hide) const;
    int CountFields(bool Hide) const;
    int GetFieldIndex(int n, bool Hide) const;
    TTableField* GetFieldByNum(int col) const;
    void ClearFields() { FFields.clear(); }

    virtual int TransDisplayCol(int col);
    virtual int GetDisplayNum(int n);
    virtual TDataAlign GetFieldAlign(int row, int col);
    virtual void GetFieldStyle(int row, int col, TDataAlign& Align, TDisplayType& DisplayType);
    virtual QString GetDisplayData(int row, int col);

    bool HideField(int col);
    bool ShowHideField(int col);
    bool HideOrgField(int col);
    bool ShowOrgField(int col);
    bool DisHideOrgField(int col);
    bool EnHideOrgField(int col);
    void MoveField(int col, int col1);
    bool MoveLogicField(int col, int col1);

    int32_t SetFieldWidth(int id, int32_t w);
    int32_t SetFieldDecNum(int id, int32_t n);
    TDataAlign SetFieldAlign(int id, TDataAlign a);
    TDataAlign SetFieldAlignText(int id, const QString& text);
    QString SetFieldLabel(int id, const QString& text);
    QString GetFieldLabel(int id);
    void SaveColSize();

    // ---- the record tables' part
    virtual bool SetCurPos(int row, int col) = 0;
    virtual bool EnableEdit(int row, int col) = 0;
    virtual bool UpdataCell(int row, int col, const QString& v) = 0;
    virtual QString GetOrgData(int row, int col) = 0;
    virtual TDataPacket* GetDataPacket(int row, int col) { (void)row; (void)col; return nullptr; }
    virtual TDataPacket* GetCellPacket(int row, int col, int& index) { (void)row; index = col; return nullptr; }
    // The number of the last grid row (title rows count from 0).
    virtual int GetRowCount() { return 0; }
    virtual int GetColCount() { return CountFields(false); }
    virtual void SetRowCount(int v) { (void)v; }
    virtual void SetColCount(int v) { (void)v; }
    int RowCount() { return GetRowCount(); }
    int ColCount() { return GetColCount(); }

    // ---- view binding
    QWidget* CreateView(QWidget* Owner) override;
    void SetView(QWidget* View) override;
    TDrawGrid* ShowGrid() const { return FShowGrid; }
    virtual void SetShowGrid(TDrawGrid* Value);
    void SetViewTitle() override;
    int TitleRows() const { return FTitleRows; }
    virtual void SetTitleRows(int count);
    int AddTitleRows() const { return FAddTitleRows; }
    void SetAddTitleRows(int count) { FAddTitleRows = count; }
    // The previous FixedCols; -1 without a grid. n outside 0..ColCount-1 of the grid changes nothing.
    int SetFixCols(int n, int ShowFixedCols, bool FixedEdit);
    void FormView() override;
    void DoFormView();
    virtual void RefreshRange(int row1, int col1, int row2, int col2);
    virtual void RefreshRow(int row);
    void DownFromView() override;
    bool BtnEnabled(uint8_t Button) override;
    void SetVisible(bool Flag) override;
    void FreeViewEnvent() override;
    void FreeView() override;
    void DisabledPickList();
    virtual void ShowTimerDone() {}
    virtual void OnColumnMoved(TDrawGrid* Sender, int FromIndex, int ToIndex);
    virtual void OnTopLeftChanged(TDrawGrid* Sender);
    virtual void OnColSized(TDrawGrid* Sender);
    virtual void OnRowSized(TDrawGrid* Sender) { (void)Sender; }
    virtual void GridEnter(TCustomGrid* Sender);
    virtual void GridExit(TCustomGrid* Sender);
    void OnShowTimer();
    TTimer* ShowTimer() const { return FShowTimer.get(); }
    TTimer* Timer() const { return FTimer; }
    QToolButton* PickButton() const { return FSeleBtn; }
    THintExtend* HintExt() const { return FHintExt; }
    void SetHintStyle(THintStyle Style) override;

    // ---- cell interaction
    virtual void OnGetEditText(TDrawGrid* Sender, int ACol, int ARow, QString& Value);
    virtual void OnSetEditText(TDrawGrid* Sender, int ACol, int ARow, const QString& Value);
    virtual void OnGetDisplayText(TDrawGrid* Sender, int ACol, int ARow, QString& Value);
    void EditCell() override { EditCell(QString()); }
    void EditCell(const QString& txt);
    void PostCell() override;
    virtual void PostEditText();
    virtual void AfterPostCell(int row, int col, const QString& Value, const QString& OldValue);
    virtual void DataChanged(int row, int col);
    void SetRepeatCalc() { repeatcalc = true; }
    bool RepeatCalc() const { return repeatcalc; }
    void ClearRepeatCalc() { repeatcalc = false; }
    virtual void CellChange(int row, int col) { (void)row; (void)col; }
    virtual void MouseClick(int row, int col, TShiftState Shift) { (void)row; (void)col; (void)Shift; }
    virtual void SetStatus() {}
    virtual void OnClick(TCustomGrid* Sender);
    virtual void GridKeyDown(TCustomGrid* Sender, int& Key, TShiftState Shift);
    virtual void GridKeyPress(TCustomGrid* Sender, QChar& Key) { (void)Sender; (void)Key; }
    virtual void GridKeyUp(TCustomGrid* Sender, int& Key, TShiftState Shift) { (void)Sender; (void)Key; (void)Shift; }
    bool IsRangeCol(int col);
    virtual bool CanSelect(int row, int col) { (void)row; (void)col; return false; }
    virtual void SetSelected(int row, int col) { (void)row; (void)col; }
    virtual bool GetSelected(int row, int col) { (void)row; (void)col; return false; }
    // The number of rows unselected, respectively selected.
    virtual int UnSelectRows() { return 0; }
    int SelectRows();
    bool UnSelectAll() override { return UnSelectRows() > 0; }
    bool SelectAll() override { return SelectRows() > 0; }
    void ReSetCurPos();
    virtual void OnMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void OnMouseMove(TCustomGrid* Sender, TShiftState Shift, int X, int Y);
    virtual void OnMouseUp(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void SelectClick(int row, int col, TShiftState Shift);
    virtual bool OnDblClick(TCustomGrid* Sender);
    virtual bool DoubleClick(int row, int col);
    virtual void AddDragRows(std::vector<int>& List) { List.push_back(FCurRow); }
    virtual void OnDragOver(QWidget* Sender, QWidget* Source, int X, int Y, TDragState State, bool& Accept);
    virtual void OnDragDrop(QWidget* Sender, QWidget* Source, int X, int Y);
    virtual void OnEndDrag(QWidget* Sender, QWidget* Target, int X, int Y);
    virtual void OnDragTimer(TTimer* Sender);
    // ---- the block of cells (range editing) and its clipboard
    // The block's text on the clipboard: cells quoted, TAB between cells, CR LF between rows.
    virtual void CopyRangeClick();
    // Clipboard text written into the cells from the block's top-left cell on.
    virtual void PasteRangeClick();
    virtual void CutRangeClick();
    virtual void EraseRange();
    // Empty for an empty text, else the text in double quotes with its quotes doubled.
    static QString QuoteCellText(const QString& text);
    // The one way range operations change a cell: targets outside the grid's
    // rows and columns and cells the page refuses are left alone.
    void WriteCell(int row, int col, const QString& text);
    virtual void CopyCell(int SrcCol, int SrcRow, int DstCol, int DstRow);
    bool InMouseRange(int ACol, int ARow) const;
    void SetRangeCell(int ACol, int ARow);
    void SetRangeToCell(int ACol, int ARow);
    void SetRange(int c1, int r1, int c2, int r2);
    // Left = Col1, Top = Row1, Right = Col2, Bottom = Row2; Top -1 without a block.
    virtual Types::TRect GetMouseRange1();
    Types::TRect MouseRange1() { return GetMouseRange1(); }
    void SetRefCell(int ACol, int ARow) { FRefCellCol = ACol, FRefCellRow = ARow; }
    bool ExtendRangeIncSou() const { return FExtendRangeIncSou; }
    void SetExtendRangeIncSou(bool v) { FExtendRangeIncSou = v; }
    bool DisRangeMove() const { return FDisRangeMove; }
    void SetDisRangeMove(bool v) { FDisRangeMove = v; }
    // What a left press at a client point would do: the fill handle (the
    // block's bottom-right corner within 2 px), the frame (an edge within
    // 2 px: a move), inside the block (selecting), or nothing.
    TMouseCurType RangeHitTest(int X, int Y);
    // The block a fill drag released at (X, Y) produces: it grows along the
    // axis with the larger overshoot, horizontally on a tie.
    void GetExtendTarget(int X, int Y, int& c1, int& r1, int& c2, int& r2);
    // The block shifted by the distance from the pressed cell to the cell at (X, Y).
    void GetMoveTarget(int X, int Y, int& c1, int& r1, int& c2, int& r2);
    // A descendant fills the cells itself and answers true.
    virtual bool DoExtendRange(const Types::TRect& OldRange, const Types::TRect& NewRange);
    virtual void CheckExtendCell(TShiftState Shift, int X, int Y);
    virtual void CheckMoveCell(TShiftState Shift, int X, int Y);
    // Average, count and total of the block's numbers as message 1901 to the
    // forms of the page; lParam points to the QString (in-process only).
    void ShowRangeSums();
    enum : uint32_t { WM_RANGESUMS = 1901 };
    virtual void GridMouseLeftDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y,
                                   bool& Handle);
    // Cursors of range editing: inside a block, over its fill handle, over its frame.
    enum : TCursor { crSelectCell = 900, crExtendCell = 901, crMoveCell = 902 };
    // Draws the three cursors and registers them with the screen (once).
    static void RegisterRangeCursors();
    void SetRangeCursor(TMouseCurType t);
    virtual void GridBeforePaint(TCustomGrid* Sender);
    virtual void GridAfterPaint(TCustomGrid* Sender);
    void GridDrawFocusRect(TCustomGrid* Sender, TCanvas& Canvas, int ACol, int ARow, Types::TRect& Rect);
    // The first or last visible column (row) when c lies outside the shown part.
    int ClampVisibleCol(int c);
    int ClampVisibleRow(int r);
    Types::TRect RangeToRect(int c1, int r1, int c2, int r2);
    void ShowSelectCursor(int c1, int r1, int c2, int r2);
    void ShowExtendCursor(int c1, int r1, int c2, int r2);
    // The extend cursor on the target of a fill (move) drag at (X, Y).
    void TrackRangeExtend(int X, int Y);
    void TrackRangeMove(int X, int Y);
    // The cell at (X, Y) lies past the grey bands and inside the grid's rows and columns.
    bool InRangeDataArea(int X, int Y);
    TDrawCursor* SelectCursor() const { return FSelectCursor.get(); }
    TDrawCursor* ExtendCursor() const { return FExtendCursor.get(); }
    TMouseCurType MouseType() const { return FMouseType; }
    void SetMouseType(TMouseCurType t) { FMouseType = t; }
    virtual void GridMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void GridMouseMove(TCustomGrid* Sender, TShiftState Shift, int X, int Y);
    // The current cell changed: current title cells repainted, OnResetCell, the partner told.
    void DoResetCell() override;
    void SetLastPos(int row, int col) { FLastRow = row, FLastCol = col; }

    // ---- drawing
    virtual void OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State);
    virtual bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb)
    {
        (void)row, (void)col, (void)cf, (void)cb;
        return false;
    }
    virtual bool GetDisplayColorEx(int row, int col, TColor& cf, TColor& cb);
    // The cell's record carries an entry in the memo store, respectively change-log entries.
    virtual bool CellHasMemo(int row, int col);
    virtual int CellModifyCount(int row, int col);
    QStringList& ColorDef() { return FColorList; }
    std::vector<TColor>& ColorValues() { return FColorValues; }
    // On the program's settings file, or on another settings store.
    void LoadColorDef();
    void LoadColorDef(TSysIniBase& ini);
    void SaveColorDef();
    void SaveColorDef(TSysIniBase& ini);

    // ---- zoom, row heights, bottom line
    virtual int ScreenToColWidth(int px);
    virtual int ColWidthToScreen(int w);
    virtual int ScreenToRowHeight(int px);
    virtual int RowHeightToScreen(int h);
    void SetViewRate(int Value) override;
    bool GetInView() override { return FInView; }
    void SetRowHeight(int row, int height);
    void AdjustRowHeights();
    int RowNeededHeight(int row);
    int CellNeededHeight(int row, int col);
    bool IsBottomLineRow(int row);
    QString GetBottomText(int index);
    void SetBottomText(int index, const QString& text);
    QString GetCellShowText(int row, int col);
    bool GetBottomLineColors(TColor& FontColor, TColor& BrushColor);
    virtual bool CanEditCell(int row, int col);

    // ---- merged titles
    void MergeTitleCell(int ALeft, int ATop, int ExpandCols, int ExpandRows, const QString& Title,
                        THorzAlign HorAlign, TVertAlign VertAlign);
    TMergeTitleInfos* GetMergeInfos(int ALogicCol, int ALogicRow);
    bool GetMergeColRows(int ALogicCol, int ALogicRow, int& extCol, int& extRow);
    void GetMergeCellStyle(int ALogicCol, int ALogicRow, TCellStyle& Style);
    void GridGetCellStyle(TAdvDrawGrid* Sender, int ACol, int ARow, TCellStyle& Style);
    virtual int GetMultTitleRows();
    virtual void ClearMergeTitles();
    virtual int MergeTitleQuery() { return 0; }
    virtual void AutoMergeTitles();
    virtual bool SetMergeTitle(int ALogicCol, int ALogicRow, const QString& Title);
    int MergeTitleCount() const { return static_cast<int>(FMergeTitleList.size()); }
    TMergeTitleInfos* MergeTitle(int i) const { return FMergeTitleList[static_cast<size_t>(i)].get(); }

    // ---- stored forms, copying, start
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void AssignFrom(TDataPageBase* source) override;
    void AssignStyle(TDataPageBase* source) override;
    bool Initial() override;

    // ---- pick windows: kinds 1 list, 2 month calendar, 3 macro dialog
    virtual int PickWinType(int Row, int Col);
    virtual bool EnabledPickList(int Row, int Col);
    virtual int GetPickItems(QStringList& Items, int Row, int Col);
    virtual bool PickedItem(const QString& Item, int num, int Row, int Col);
    virtual bool PickDialogs(int Row, int Col, QString& ans);
    virtual void CreatePickWin(TDrawGrid* Grid, QWidget*& PickWin);
    virtual void DoCreatePickWindow(TDrawGrid* Grid, TListBox*& ctrl);
    // The pick button for a pressed cell (grid coordinates).
    void UpdatePickButton(int row, int col);
    void PickBtnClick();
    void ListPickClick();
    void CalendarPick();
    void PostPick(const std::function<bool(QString& Text, int& Index)>& Choice);
    void PickWinExit();
    void PlacePickWin();
    int CurPickWinType() const { return FCurPickWinType; }
    QWidget* PickWin() const { return FPickWin; }
    // The glyphs "DRAGDOWN" and "DETAILBTN", drawn here.
    static QIcon PickGlyph(const QString& name);

    // ---- hints
    virtual QString OnGetHintsStr(int Row, int col);
    virtual void OnHintCheck(QWidget* Source, int X, int Y, QString& HintStr, int32_t& ShowID);

    // ---- partner pages and document messages
    int32_t DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg) override;
    void OnEnter() override;
    int EnSynGridCnt() const { return FEnSynGridCnt; }

    // ---- the change log of cells (in amendment mode)
    void AddAmendment(int row, int col, const QString& Value, const QString& OldValue, bool First);
    void AddAmendmentEx(TDataPacket* packet, int index, const QString& Value, const QString& OldValue, bool First);
    // 0 read, -4 nothing logged, -5 no store or no record behind the cell.
    int GetAmendments(int row, int col, TDataList& List);
    int GetAmendmentCount(int row, int col);
    QString GetAmendmentText(int row, int col);

    // ---- cell memos: a table page per cell in the memo store
    // Results: 0 done, -4 no record or no entry, -5 no identity or no store, -6 bad expression, -9 cancelled.
    int GetMemoKey(int row, int col, GUID& id, int& index);
    int GetMemoTableText(TDataPageBase* table, const QString& expr, QString& text);
    int LoadMemoText(TDataPacket* packet, int index, const QString& expr, QString& text);
    int GetMemoValue(int row, int col, QString& text);
    int GetMemoText(int row, int col, QString& text);
    int GetMemoExp(int row, int col, const QString& expr, QString& text);
    int EditCellMemo(int row, int col, const TClassInfo* TableClass, bool NewWithClass);
    int DeleteCellMemo(int row, int col);
    int DeleteCellModify(int row, int col);
    void BeforeMenuPopup(QMenu* Menu) override;
    void RemoveMemoMenu(QMenu* Menu);
    void PopMenuClick(QAction* Item) override;
    enum : int { tagMemoSep = 98788, tagEditMemo = 98789, tagAddMemo = 98800, tagDeleteMemo = 98801,
                 tagDeleteModify = 98802 };

    // ---- cell attributes: a text and two numbers per cell (font and background colour)
    int GetAttribKey(int row, int col, GUID& id, int& index);
    int ReadAttrib(TDataPacket* packet, int index, QString& Memo, int32_t& IVal1, int32_t& IVal2);
    int GetAttribMemo(int row, int col, QString& Memo);
    int GetCellAttrib(int row, int col, QString& Memo, int32_t& IVal1, int32_t& IVal2);
    int SetAttribMemo(int row, int col, const QString& Memo);
    int SetAttribValues(int row, int col, int32_t IVal1, int32_t IVal2);
    int SetCellAttrib(int row, int col, const QString& Memo, int32_t IVal1, int32_t IVal2);
    int ClearCellAttrib(int row, int col);

    // ---- macro methods
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;

    // ---- exports
    void CopyToClipboard() override;
    // Opens the search dialog on this page (also Ctrl+F in the grid).
    void SearchClick() override;
    QString SelectionText();
    void Contents2CSV(TStream& stream, QChar csv);
    // Written through a file that replaces the old one only when complete; false on failure.
    bool ExportToCSV(const QString& fn, QChar csv);
    virtual void Contents2HTML(TStream& stream);
    virtual bool ExportToHTML(const QString& fn);
    static void WriteAnsiText(TStream& stream, const QString& text);

    // ---- drag hooks: a drop asks these
    bool AcceptDrag(QObject* Source, int X, int Y) override;

    // ---- properties
    bool AutoSplitCell() const { return FAutoSplitCell; }
    void SetAutoSplitCell(bool v) { FAutoSplitCell = v; }
    bool AutoRowHeight() const { return FAutoRowHeight; }
    void SetAutoRowHeight(bool v) { FAutoRowHeight = v; }
    TColor UnFocusedColor() const { return FUnFocusedColor; }
    void SetUnFocusedColor(TColor c) { FUnFocusedColor = c; }
    TColor CurrentCellColor() const { return FCurrentCellColor; }
    void SetCurrentCellColor(TColor c) { FCurrentCellColor = c; }
    bool IdCurFixedCell() const { return FIdCurFixedCell; }
    void SetIdCurFixedCell(bool v) { FIdCurFixedCell = v; }
    TColor CurFixedColor() const { return FCurFixedColor; }
    void SetCurFixedColor(TColor c) { FCurFixedColor = c; }
    bool ShowCurrentRow() const { return FShowCurrentRow; }
    void SetShowCurrentRow(bool v) { FShowCurrentRow = v; }
    bool AttribForDspColor() const { return GetStateSet(5); }
    void SetAttribForDspColor(bool v) { SetStateSet(5, v); }
    bool InAmendment() const { return GetStateSet(4); }
    void SetInAmendment(bool v) { SetStateSet(4, v); }
    bool EnabledBottomLine() const { return FEnabledBottomLine; }
    void SetEnabledBottomLine(bool v) { FEnabledBottomLine = v; }
    bool InBatchUpdate() const { return FInBatchUpdate; }
    void SetInBatchUpdate(bool v) { FInBatchUpdate = v; }
    int ClickSelectCol() const { return FClickSelectCol; }
    void SetClickSelectCol(int v) { FClickSelectCol = v; }
    bool EnMultiSelect() const { return FEnMultiSelect; }
    void SetEnMultiSelect(bool v) { FEnMultiSelect = v; }
    bool BeforeBeginDrag() const { return FBeforeBeginDrag; }
    void SetBeforeBeginDrag(bool v) { FBeforeBeginDrag = v; }
    bool EnabledRangeEdit() const { return FEnabledRangeEdit; }
    void SetEnabledRangeEdit(bool v) { FEnabledRangeEdit = v; }
    int DragCols() const { return FDragCols; }
    void SetDragCols(int v) { FDragCols = v; }
    TBaseTable* SynTable() const { return FSynTable; }
    void SetSynTable(TBaseTable* t) { FSynTable = t; }
    int CurRow() const { return FCurRow; }
    int CurCol() const { return FCurCol; }
    bool Editing() const { return FEditing; }
    const QString& EditText() const { return FEditText; }
    bool SelectRangeStarted() const { return SelectRange; }
    int AutoScrollDir() const { return FAutoScrollDir; }
    void SetAutoScrollDir(int d) { FAutoScrollDir = d; }
    bool ScrollingUp() const { return GridScrollUp; }

    TClock Clock;

    // Process-wide defaults of new pages, read once from the settings.
    static bool DefaultAutoSplitCell();
    static bool DefaultAutoRowHeight();

protected:
    // The row and column of the grid under a point; -1 each outside the cells.
    void CellUnder(int X, int Y, int& row, int& col);
    // Sends a message to the partner while one is set and echoes are allowed.
    bool SendToSyn(TDocMessage& m);
    void UnbindGrid();
    void CopyFieldsFrom(TDataPageBase* source);

    bool FAutoSplitCell = false;
    TColor FUnFocusedColor = 0;
    TColor FCurrentCellColor = 0xFFA000;
    bool FIdCurFixedCell = true;
    TColor FCurFixedColor = 0x6FC0FF;
    int32_t FClickSelectCol = 0;
    QPointer<TDrawGrid> FShowGrid;
    int32_t FCurRow = 0;
    int32_t FCurCol = 0;
    int32_t FMouseRow = 0;
    int32_t FMouseCol = 0;
    QStringList FColorList;
    std::vector<TColor> FColorValues;  // the colour of each entry of FColorList
    int32_t FLastSelectRow = 0;
    TShiftState FMouseShift = 0;
    bool FEnabledSaveColSize = false;
    bool FEnMultiSelect = true;
    std::unique_ptr<TTimer> FDragTimer;
    std::unique_ptr<TTimer> FShowTimer;
    int32_t FTitleRows = 1;
    TBaseTable* FSynTable = nullptr;
    int32_t FEnSynGridCnt = 1;
    bool FShowCurrentRow = false;
    int32_t FLastRow = 0;
    int32_t FLastCol = 0;
    bool FAutoRowHeight = false;
    bool FEnabledBottomLine = false;
    QStringList FBottomLine;
    int32_t FAddTitleRows = 0;
    std::vector<std::unique_ptr<TMergeTitleInfos>> FMergeTitleList;
    std::vector<std::unique_ptr<TTableField>> FFields;
    int32_t FEditRow = 0;
    int32_t FEditCol = 0;
    QString FEditText;
    QString FEditOldText;
    bool FEditing = false;
    bool InPostCell = false;
    bool repeatcalc = false;
    TTimer* FTimer = nullptr;
    bool GridScrollUp = false;
    int64_t MouseDownTime = 0;
    bool SelectRange = false;
    int32_t LastMouseCol = 0;
    int32_t LastMouseRow = 0;
    int32_t MouseX = 0;
    int32_t MouseY = 0;
    QToolButton* FSeleBtn = nullptr;  // owned by the grid; cleared when freed
    QWidget* FPickWin = nullptr;      // owned by the grid; cleared when freed
    int32_t FPickListMinWidth = 100;
    int32_t FPickRow = -1;
    int32_t FPickCol = -1;
    int32_t FCurPickWinType = 0;
    bool FInBatchUpdate = false;
    THintExtend* FHintExt = nullptr;  // owned by the grid; cleared when freed
    int32_t FAutoScrollDir = 0;
    TMouseCurType FMouseType = mcrDefault;
    int32_t FRangeRow1 = -1;
    int32_t FRangeCol1 = 0;
    int32_t FRangeCol2 = 0;
    int32_t FRangeRow2 = 0;
    int32_t FRefCellCol = 0;
    std::unique_ptr<TRectCursor> FSelectCursor;
    std::unique_ptr<TExtendCursor> FExtendCursor;
    int32_t FRangeAtCol = -1;  // the current cell the block last followed
    int32_t FRangeAtRow = -1;
    int32_t FRefCellRow = 0;
    bool FEnabledRangeEdit = false;
    bool FExtendRangeIncSou = false;
    bool FInView = false;
    bool FBeforeBeginDrag = false;
    bool FDisRangeMove = false;
    int32_t FDragCols = 0;
};
