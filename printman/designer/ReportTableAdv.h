// The grid report designer page (TGenReportBase, class id 4023, ".GPT"): a
// free grid of cells designed one by one like a small spreadsheet. Every cell
// holds a constant or a formula, a number format, font, colours, borders,
// alignment, merge offsets and flags for data binding and expansion. Formulas
// name cells as A1, AB7; a change invalidates the cells that name it.
//
// The cell classes live in namespace ReportTableAdv: the expanded report has
// classes of the same names.
#pragma once

#include "Gridtbl.h"
#include "DataPacket.h"
#include "StreamUtils.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class TGenReportBase;
class QMenu;
class QAction;
class QIcon;

namespace ReportTableAdv {

// One designer cell.
class TCell : public TObject {
public:
    explicit TCell(TGridTable* table);

    // Cell type bits.
    enum : int { ctProtected = 0, ctDataBind = 1, ctCheckBox = 2, ctDateTime = 3, ctPickList = 4, ctRadio = 5,
                 ctDialog = 6, ctWrap = 8, ctRowExtend = 9, ctForcedInput = 10, ctChart = 11, ctGraph = 12,
                 ctLabel = 13, ctDisRowExtend = 14, ctColExtend = 15, ctDisColExtend = 16 };

    void Clear();
    void AssignFrom(const TCell* sou);
    // The CellHandles write: texts, status, flags, style, font, colour and owner; not the format.
    void CopyFrom(const TCell* sou);
    // Another cell named na changed: a valid formula naming it becomes invalid and passes it on.
    void CellChange(const QString& na);
    void CalcValue();

    // The cached value, computed first when not valid.
    QString Value();
    // Value and Express share the setter.
    void SetValue(const QString& v);
    QString Express() const { return FExpress; }
    void SetExpress(const QString& v) { SetValue(v); }
    QString DataSource() const { return IsDataBind() ? FExpress : QString(); }
    void SetDataSource(const QString& v)
    {
        if (IsDataBind())
            FExpress = v;
    }

    bool IsCombine() const { return FStyle.OftTop != 0 || FStyle.OftLeft != 0; }
    bool IsExtCell() const { return FStyle.ExtRows > 0 || FStyle.ExtCols > 0; }

    bool GetCellTypeSet(int n) const { return (uint32_t(FCellType) >> n) & 1u; }
    void SetCellTypeSet(int n, bool v)
    {
        if (v)
            FCellType = int32_t(uint32_t(FCellType) | (1u << n));
        else
            FCellType = int32_t(uint32_t(FCellType) & ~(1u << n));
    }
    bool IsProtected() const { return GetCellTypeSet(ctProtected); }
    bool IsDataBind() const { return GetCellTypeSet(ctDataBind); }
    bool IsCheckBox() const { return GetCellTypeSet(ctCheckBox); }
    bool IsDateTime() const { return GetCellTypeSet(ctDateTime); }
    bool IsPickList() const { return GetCellTypeSet(ctPickList); }
    bool IsRadio() const { return GetCellTypeSet(ctRadio); }
    bool IsDialog() const { return GetCellTypeSet(ctDialog); }
    bool IsWrap() const { return GetCellTypeSet(ctWrap); }
    bool IsRowExtend() const { return GetCellTypeSet(ctRowExtend); }
    bool IsForcedInput() const { return GetCellTypeSet(ctForcedInput); }
    bool IsChart() const { return GetCellTypeSet(ctChart); }
    bool IsGraph() const { return GetCellTypeSet(ctGraph); }
    bool IsLabel() const { return GetCellTypeSet(ctLabel); }
    bool IsDisRowExtend() const { return GetCellTypeSet(ctDisRowExtend); }
    bool IsColExtend() const { return GetCellTypeSet(ctColExtend); }
    bool IsDisColExtend() const { return GetCellTypeSet(ctDisColExtend); }

    // The first binding kind set (1 pick list .. 8 label), 0 for none.
    int DataBindType() const;
    void SetDataBindType(int kind);

    int32_t Status() const { return FStatus; }
    void SetStatus(int32_t s) { FStatus = s; }
    int32_t CellType() const { return FCellType; }
    void SetCellType(int32_t t) { FCellType = t; }
    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& f) { FFont = f; }
    TColor Color() const { return FColor; }
    void SetColor(TColor c) { FColor = c; }
    QString Format() const { return FFormat; }
    void SetFormat(const QString& f) { FFormat = f; }
    TVertAlign AlignV() const { return FStyle.Vert; }
    void SetAlignV(TVertAlign v) { FStyle.Vert = v; }
    THorzAlign AlignH() const { return FStyle.Horz; }
    void SetAlignH(THorzAlign h) { FStyle.Horz = h; }
    TCellStyle& Style() { return FStyle; }
    const TCellStyle& Style() const { return FStyle; }

    // Stream and XML records of one cell.
    void SaveToStream(TStream& s) const;
    void LoadFromStream(TStream& s);
    void XMLEnCode(TXMLNode node) const;
    void XMLDecode(TXMLNode node);

    QString FExpress;
    QString FValue;
    QString FFormat;
    int32_t FCellType = 0;
    TCellStyle FStyle;
    TFont FFont;
    TColor FColor = 0;
    TGridTable* Owner = nullptr;  // not owned
    int32_t FStatus = 0;
    int32_t Row = 0;
    int32_t Col = 0;
    int32_t Height = 0;
    QString BindExpress;
};

// One row of the page.
class TCellRow : public TDataPacket {
    KV_CLASS(TCellRow)
public:
    TCellRow() = default;
    ~TCellRow() override;

    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;
    // Packet header, cell count, cells.
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    // Cell count and cells only (streams below version 230).
    virtual void SaveCells(TStream& s);
    virtual void LoadCells(TStream& s);
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    int ColCount() const { return FColCount; }
    void SetColCount(int n);
    TGridTable* OwnerTbl() const { return owner; }
    int Height() const { return FHeight; }
    void SetHeight(int h) { FHeight = h; }
    // 1-based; nil outside.
    TCell* GetCell(int Col) const;
    void SetCell(int Col, const TCell* c);
    TCell* CellHandles(int Col) const { return GetCell(Col); }
    int CellNumber() const { return int(CellRow.size()); }

    std::vector<std::unique_ptr<TCell>> CellRow;
    TGridTable* owner = nullptr;
    int32_t FColCount = 0;
    int32_t FHeight = 0;
};

// A rectangle of the page; cells addressed by 0-based offsets from its top-left.
class TCellRange : public TObject {
public:
    explicit TCellRange(TGenReportBase* owner = nullptr) : Owner(owner) {}
    int ColCount() const { return std::max(0, Right - Left + 1); }
    int RowCount() const { return std::max(0, Bottom - Top + 1); }
    TCell* CellHandles(int Col, int Row) const;
    void SetCellHandles(int Col, int Row, const TCell* c);
    QString Cells(int Col, int Row) const;
    void SetCells(int Col, int Row, const QString& v);
    QString CellExpress(int Col, int Row) const;
    void AssignFrom(const TCellRange* sou);

    TGenReportBase* Owner = nullptr;
    int32_t Top = 0;
    int32_t Left = 0;
    int32_t Bottom = 0;
    int32_t Right = 0;
};

// The designer's warning box ("警告") and name question, through the prompt
// service so that every question the designer asks can be answered in place.
void ShowMsgDlg(const QString& text, int helpContext);
// A name typed by the user; empty when cancelled.
QString InputName(const QString& caption, const QString& prompt, const QString& defaultText, int helpContext);

}  // namespace ReportTableAdv

// ColTitle: 1..26 A..Z, 27 AA, 52 AZ, 53 BA (bijective base 26); empty below 1.
QString ColTitle(int n);
// A cell text as a formula operand: a number when it scans as one (0 when it
// does not convert), otherwise the text.
Variant TextToVariant(const QString& text);
// Digits, "-" and "." only (and not empty).
bool IsNumericText(const QString& text);

class TGenReportBase : public TGridTable {
    KV_CLASS(TGenReportBase)
public:
    using TCell = ReportTableAdv::TCell;
    using TCellRow = ReportTableAdv::TCellRow;
    using TCellRange = ReportTableAdv::TCellRange;
    using TBeforeDrawCellEnvent = std::function<void(TObject* Sender, TCell* Cell, int Col, int Row,
                                                     const Types::TRect& Rect, TGridDrawState State, QString& Text,
                                                     bool& DefaulDraw)>;
    using TUpdateCellStatusEnvent = std::function<void(TObject* Sender, TFont* Font, THorzAlign Align)>;
    using TUpdateCellStatusExEnvent = std::function<void(TObject* Sender, TCell* Cell)>;
    using TCellSelectedEnvent = std::function<void(TObject* Sender, int Row, int Col)>;

    static constexpr int32_t ClassId = 4023;
    static constexpr int32_t PageVersion = 230;
    // Registers the page kind with the object registry (also done at start-up).
    static void Register();

    TGenReportBase();
    ~TGenReportBase() override;
    QString TableTypeName() const override { return QStringLiteral("基本报表"); }

    // ---- cells
    TCell* GetCell(int Col, int Row) const;
    void SetCell(int Col, int Row, const TCell* c);
    TCellRow* GetRows(int Row) const;
    QString GetValue(int Col, int Row) const;
    void SetValue(int Col, int Row, const QString& v);
    QString GetExpress(int Col, int Row) const;
    virtual void AfterSetValue(TCell* cell, const QString& v) { (void)cell; (void)v; }
    virtual TFont* GetCellFont(int row, int col);
    TColor GetCellFontColor(int Row, int Col) const;
    TColor GetCellBrushColor(int Row, int Col) const;
    QString Cells(int Col, int Row) const { return GetValue(Col, Row); }
    TCell* CellHandles(int Col, int Row) const { return GetCell(Col, Row); }

    // ---- rows
    virtual const TClassInfo* GetRowClass() const { return TCellRow::StaticClass(); }
    virtual TCellRow* CreateRow();
    TCellRow* NewRow();  // a row of ColCount cells owned by this page

    // ---- the table page's part
    bool SetCurPos(int row, int col) override;
    bool EnableEdit(int row, int col) override;
    bool UpdataCell(int row, int col, const QString& v) override;
    QString GetOrgData(int row, int col) override { return GetExpress(col, row); }
    TDataPacket* GetCellPacket(int row, int col, int& index) override;
    void SetStatus() override;
    bool GetAnsText(QString& text) override;
    bool GetSouText(QString& text) override { (void)text; return false; }

    // ---- counts and sizes
    int GetRowCount() override { return FRowCount; }
    int GetColCount() override { return FColCount; }
    void SetRowCount(int n) override;
    void SetColCount(int n) override;
    int RowSizeCount() const { return int(FRowSize.size()); }
    int ColSizeCount() const { return int(FColSize.size()); }
    void SetRowSizeCount(int n) { FRowSize.resize(size_t(std::max(0, n))); }
    void SetColSizeCount(int n) { FColSize.resize(size_t(std::max(0, n))); }
    int GetRowSize(int num) const;
    int GetColSize(int num) const;
    void SetRowSize(int num, int value);
    void SetColSize(int num, int value);
    int GetRowHeight(int num);
    int GetColWidth(int num);
    virtual void SetRowHeight(int Row, int Value);
    virtual void SetColWidth(int num, int value);
    void SaveRowColSize();
    virtual int ExportToExcel() { return -1; }
    void RenumberCells();
    void ClipMerges();
    bool GridOn() const { return FGridOn; }

    // ---- values
    void CellChange(int row, int col) override;
    bool ExpGetValue(const QString& VarName, Variant& Value) override;
    void CalcAllCells();
    void ReCalcTable() override;
    void ClearAll() override;
    void DataChanged(int row, int col) override;
    int32_t DispatchMsg(TDataPageBase* sou, TDocMessage& msg) override;

    // ---- stored forms
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void AssignFrom(TDataPageBase* sou) override;
    void AfterUndoRedo() override;

    // ---- selection and formatting commands
    TGridRect SelectRange();
    Types::TRect GetMouseRange1() override;
    TCellRange* GetCellRange();
    TCellRange* GetCellRangeExt();
    void ExtendRectToMerges(TGridRect& rect);
    virtual void FontNameChange(const QString& NewName);
    virtual void FontSizeChange(int NewSize);
    virtual void FontBoldClick(bool down);
    virtual void FontItalicClick(bool down);
    virtual void FontUnderClick(bool down);
    virtual void FontColorClick(TColor Color);
    virtual void TextLeftClick(bool down);
    virtual void BtnTextMidClick(bool down);
    virtual void TextRightClick(bool down);
    virtual void BtnBoundClick(int BoundType);
    virtual void FontBackGroundClick(TColor Color);
    virtual void AddDecClick();
    virtual void DecDecClick();
    virtual void CheckBoxClick();
    virtual void PickListClick();
    virtual void DateTimeClick();
    virtual void ProtectedClick();
    virtual void TextWrapClick();
    virtual void DataBindClick();
    virtual void SetDataBindClick(bool Value);
    void TextTopClick(bool down);
    void TextCenterClick(bool down);
    void TextBottomClick(bool down);
    void TextFormatClick(const QString& fmt);
    void RowExtendClick(bool down);
    void DisRowExtendClick(bool down);
    void ColExtendClick(bool down);
    void SetRangeCellBounds(advdrawgrid::TBoundType left, advdrawgrid::TBoundType top, advdrawgrid::TBoundType right, advdrawgrid::TBoundType bottom);
    void SetRangeOutline(advdrawgrid::TBoundType left, advdrawgrid::TBoundType top, advdrawgrid::TBoundType right, advdrawgrid::TBoundType bottom);
    void ClearRangeBound();
    void CombineClick();
    void UnCombineClick();
    bool IsRangeCombine();
    void Combine(TCellRange* r, bool Force);
    void UnCombine(TCellRange* r);
    bool RangeHasMerge(TCellRange* r);

    // ---- rows and columns
    bool Insert() override;
    bool Delete() override;
    void InsertRowAt(int i);
    void DeleteRowAt(int i);
    void AppendRow();
    void ChangRowsClick();
    void ChangeColsClick();
    bool InsertColumn();
    bool DeleteColumn();
    bool InsertColClick();
    bool DeleteColClick();
    void InsertColumnAt(int num);
    void DeleteColumnAt(int a);
    void SetInsertedIndex(int n) { insNum = n, delNum = 0; }
    void SetDeletedIndex(int n) { insNum = 0, delNum = n; }
    void AdjustAllFormulas();
    QString AdjustFormula(const QString& text);
    QString AdjustReference(const QString& name);
    void SetChgRlType(int t) { FChgRlType = t; }
    int ChgRlType() const { return FChgRlType; }
    void SetCellTypeRange(int row1, int col1, int row2, int col2, int type);
    void SetCellAlignRange(int row1, int col1, int row2, int col2, int align, const QString& fmt);
    QString GetCellRegion(int row, int col) const;
    bool GetCellReadOnly(int row, int col) const;

    // ---- range commands, menu, keys, macro methods
    void CutRangeClick() override;
    void PasteRangeClick() override;
    void EraseRange() override;
    void CheckExtendCell(TShiftState Shift, int X, int Y) override;
    void CheckMoveCell(TShiftState Shift, int X, int Y) override;
    QMenu* CreatePopMenu(QObject* AOwner) override;
    void PopMenuClick(QAction* Item) override;
    void OnKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift) override;
    void GridKeyDown(TCustomGrid* Sender, int& Key, TShiftState Shift) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;

    // ---- view
    QWidget* CreateView(QWidget* AOwner) override;
    void SetShowGrid(TDrawGrid* Value) override;
    void SetViewTitle() override;
    void FormView() override;
    void OnEnter() override;
    void OnRowSized(TDrawGrid* Sender) override;
    void OnColSized(TDrawGrid* Sender) override;
    void GridGetCellFont(TAdvDrawGrid* Sender, int ACol, int ARow, TFont& Font);
    void GridGetCellStyle(TAdvDrawGrid* Sender, int ACol, int ARow, TCellStyle& Style);
    QString GetDisplayData(int Row, int Col) override;
    bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb) override;
    virtual void DoBeforeDrawCell(TObject* Sender, TCell* Cell, int Col, int Row, const Types::TRect& Rect,
                                  TGridDrawState State, QString& Text, bool& DefaulDraw);
    void OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State) override;
    void DrawCellText(TCanvas& canvas, const Types::TRect& rect, QString text, THorzAlign horz, TVertAlign vert,
                      bool wrap);
    QString WrapText(TCanvas& canvas, const QString& text, int maxw);
    void MouseClick(int row, int col, TShiftState Shift) override;
    virtual QString ToggleCheckValue(const QString& text);
    void OnMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void OnMouseMove(TCustomGrid* Sender, TShiftState Shift, int X, int Y) override;

    // ---- properties
    bool DesignMode() const { return FDesignMode; }
    void SetDesignMode(bool v) { FDesignMode = v; }
    int SelRlType() const { return FSelRlType; }
    int SelRow() const { return FSelRow; }
    int SelCol() const { return FSelCol; }
    bool InMacro() const { return FInMacro; }
    TCellRange* Range() const { return FRange.get(); }
    const std::vector<QIcon>* MenuImageList() const { return FMenuImageList.get(); }
    int InsNum() const { return insNum; }
    int DelNum() const { return delNum; }
    int RowListSize() const { return int(CellList.size()); }

    TBeforeDrawCellEnvent OnBeforeDrawCell;
    TUpdateCellStatusEnvent OnUpdateCellStatus;
    TUpdateCellStatusExEnvent OnUpdateCellStatusEx;
    TCellSelectedEnvent OnCellSelected;

    // Menu tags.
    enum : int { tagChangeRows = 8901, tagChangeCols = 8902, tagInsertRow = 8903, tagDeleteRow = 8904,
                 tagInsertCol = 8905, tagDeleteCol = 8906, tagErase = 8907, tagCut = 8908, tagCopy = 8909,
                 tagPaste = 8910 };

protected:
    // A row or column head: frame, gradient and text (left-aligned in body rows when leftAligned,
    // else by the field's alignment); false when there is no painter.
    bool DrawFixedCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, bool leftAligned);
    // Common start of the formatting commands: the range, the undo step, Changed.
    TCellRange* BeginCommand(const QString& undoText);
    void ForEachCell(TCellRange* r, const std::function<void(TCell*)>& f);
    void RepaintView();
    void ToggleBit(const QString& undoText, int bit, bool skipCovered, bool status);
    // Border side 0 left, 1 top, 2 right, 3 bottom of the cell at (col, row); btNoChange and no cell leave it.
    void SetBorder(int col, int row, int side, advdrawgrid::TBoundType kind);
    void ApplyCapacity();
    void LoadPage(TStream& s);
    void DecodePage(TXMLNode node);
    // Runs load; when it raises, the page is restored from a copy taken before and the error passed on.
    void ReplaceKeepingOnFailure(const std::function<void()>& load);
    void CommitRows(std::vector<std::unique_ptr<TCellRow>> rows, int32_t colCount);
    void AfterRowInserted(int r);
    void BeforeRowDeleted(int r);
    void AfterColumnInserted(int c);

    std::vector<std::unique_ptr<TCellRow>> CellList;
    int32_t FRowCount = 0;
    int32_t FColCount = 0;
    TIntArray FRowSize;
    TIntArray FColSize;
    bool FGridOn = true;
    bool FInSizing = false;
    std::unique_ptr<TCellRange> FRange;
    bool FInMacro = false;
    std::unique_ptr<std::vector<QIcon>> FMenuImageList;
    int32_t insNum = 0;
    int32_t delNum = 0;
    int32_t FSelRlType = 0;
    int32_t FSelRow = 0;
    int32_t FSelCol = 0;
    int32_t FChgRlType = 0;
    bool FDesignMode = false;
    bool FInCut = false;
};
