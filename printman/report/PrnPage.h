// The expanded report: grids of cells (section pages of rows and cells with
// fonts, alignments, borders and merges) that the report-building commands
// fill, pagination cuts into printed pages and printing draws. Kept in its
// own namespace: the grid report designer has classes of the same names.
//
// Borders of cells are the grid's kinds (btNone 1, btSingle 4, btDouble 5,
// ...); operations taking the print-table engine's codes take them as plain
// integers: 0 none, 1 double, 2 single, 3 (and others) leave the edge.
#pragma once

#include "AdvDrawGrid.h"
#include "DataList.h"
#include "DataPage.h"
#include "PageInfoBase.h"
#include "PrnDefs.h"
#include "StreamUtils.h"

#include <memory>
#include <vector>

class TTableTotal;

namespace prnpage {

enum TPageRangeType : uint8_t {
    prtTitle,
    prtTop,
    prtHead,
    prtBody,
    prtPageBottom,
    prtBottom,
    prtNewPage,
    prtTotal,
    prtSubTotal,
    prtMy,
    prtAddBottom
};

// Print-table border code to the cell's border kind and back.
advdrawgrid::TBoundType BoundFromCode(int code);
int CodeFromBound(advdrawgrid::TBoundType kind);
// TFieldAlign codes (ftLeft 0 .. ftBottom 5) to the cell's alignments and back.
THorzAlign HorzFromField(int align);
TVertAlign VertFromField(int align);
int FieldFromHorz(THorzAlign a);
int FieldFromVert(TVertAlign a);
// Letter codes: "M" centre, "R" right, else left; "T" top, "B" bottom, else centre.
THorzAlign HorzFromLetter(const QString& s);
TVertAlign VertFromLetter(const QString& s);

class TCell : public TDataPacket {
    KV_CLASS(TCell)
public:
    TCell();
    // Value, format, colour, type, style, font: the expression, binding and
    // position are not stored.
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    const QString& Value() const { return FValue; }
    void SetValue(const QString& v) { FValue = v; }
    bool GetCellTypeSet(int n) const { return (FCellType >> n) & 1; }
    void SetCellTypeSet(int n, bool on);
    int DataBindType() const;
    void SetDataBindType(int v);
    bool IsWrap() const { return GetCellTypeSet(8); }
    // A bound chart (11), picture or code (12) or check box (2) cell draws
    // no text of its value: it is no item's amount either.
    bool DrawsText() const { return !GetCellTypeSet(1) || !(GetCellTypeSet(11) || GetCellTypeSet(12) || GetCellTypeSet(2)); }
    bool IsCombine() const { return FStyle.OftTop != 0 || FStyle.OftLeft != 0; }
    bool IsExtCell() const { return FStyle.ExtRows > 0 || FStyle.ExtCols > 0; }
    void SetAlignV(TVertAlign a) { FStyle.Vert = a; }
    void SetAlignH(THorzAlign a) { FStyle.Horz = a; }
    // Cell border kinds; btNoChange leaves the edge.
    void SetBound(advdrawgrid::TBoundType top, advdrawgrid::TBoundType bottom, advdrawgrid::TBoundType left, advdrawgrid::TBoundType right);
    // Print-table codes.
    void SetBoundByType(int top, int bottom, int left, int right);
    // Letters N, D, S for top, bottom, left, right; others leave the edge.
    void SetBoundS(const QString& s);
    // Everything but the position and height.
    void CopyContent(const TCell* c);

    QString FExpress;
    QString FValue;
    QString FDataSource;
    QString FFormat;
    int32_t FCellType = 0;
    TCellStyle FStyle;
    QString FFontName;
    int32_t FFontSize = 0;
    uint8_t FFontStyle = 0;
    TColor FFontColor = 0;
    TColor FColor = 0;
    int32_t Row = 0;
    int32_t Col = 0;
    int32_t Height = 0;
};

class TCellRow : public TDataPacket {
    KV_CLASS(TCellRow)
public:
    TCellRow();
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    // 1-based; nil outside.
    TCell* GetCell(int Col) const;
    int ColCount() const { return FColCount; }
    void SetColCount(int n);
    TCell* AppendNewCell();
    void DeleteCell(int index);
    void InsertCell(int index);
    int CellCount() const { return CellRow.Count(); }

    TObjList CellRow;
    int32_t FColCount = 0;
    int32_t FHeight = 0;
    TPageRangeType FPageType = prtTitle;
};

class TPrnPage : public TDataPacket {
    KV_CLASS(TPrnPage)
public:
    TPrnPage();
    // A stored page is outside input: rows, widths and merges that disagree
    // with the grid are refused with EReadError.
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;

    TCell* GetCell(int Col, int Row) const;
    TCellRow* GetRows(int Row) const;
    QString GetValue(int Col, int Row) const;
    void SetValue(int Col, int Row, const QString& text);
    int GetRowHeights(int Row) const { return GetRows(Row)->FHeight; }
    void SetRowHeights(int Row, int h) { GetRows(Row)->FHeight = h; }
    int GetColWidths(int Col) const { return FColWidths[size_t(Col - 1)]; }
    void SetColWidths(int Col, int w) { FColWidths[size_t(Col - 1)] = w; }
    int RowCount() const { return CellList.Count(); }
    void SetRowCount(int n);
    int ColCount() const { return FColCount; }
    void SetColCount(int n);
    int CurRow() const { return FCurRow; }
    void SetCurRow(int n);
    int AddNewLine();
    TPageRangeType PageType() const { return FPageType; }
    void SetPageType(TPageRangeType t) { FPageType = t; }
    int TotalHi() const;
    int TotalWid() const;
    void SetLineHeight(int Row, double LineHi, double BaseFontSize);
    int FontUnits(double x) const;
    bool IsEndHiCell(const TCell* cell) const;
    TCell* GetTopLeftCell(TCell* cell) const;
    int GetCellWidth(const TCell* cell) const;
    // Rows start..start+count-1 of source (to its last row when count <= 0),
    // typed as the source section; merges crossing the block's edges are cut.
    void AppendRange(TPrnPage* source, int start, int count);
    // Numbers the cells of rows from on (all by default) by their place.
    void ReIndex(int from = 1);
    const TIntArray& ColWidths() const { return FColWidths; }

    // ---- grid operations
    void PutStr(int Row, int Col, const QString& text, bool Wrap, int HAlign, int VAlign);
    void SetCellAlign(int Row, int Col, int HAlign, int VAlign);
    void SetCellFont(int Row, int Col, const QString& FontName, double Size, bool Bold, int HAlign, int VAlign);
    void SetCellBorder(int Row, int Col, int top, int left, int bottom, int right);
    void SetRangeBorder(int row1, int col1, int row2, int col2, int top, int left, int bottom, int right, int InHorz,
                        int InVert);
    // "不能合并已合并单元" through the prompt service when the rectangle holds a
    // merge and Force is off; True.
    bool MergerCells(int row, int col, int row2, int col2, int AlignH, int AlignV, bool Force);
    void InsertRow(int n);
    void DeleteRow(int n);
    void InsertCol(int n);
    void DeleteCol(int n);
    void PreProcessBound();

    TObjList CellList;
    int32_t FColCount = 0;
    int32_t FCurRow = 0;
    double FBaseFontSize = 9.0;
    TPageRangeType FPageType = prtTitle;
    TIntArray FColWidths;

private:
    TCellRow* NewRow();
    // Refuses merge fields that point outside the grid or at no head.
    void CheckMerges() const;
};

// The lines skip .. skip+count-1 of a cell text (lines start after each run
// of line feeds), without up to two trailing line ends.
QString ExtractLines(const QString& text, int skip, int count);
// Copies of rows a..b of source with merges reaching beyond them cut at a and b.
std::vector<std::unique_ptr<TCellRow>> CopyRowsSplitMerges(TPrnPage* source, int a, int b);

class TCellRange {
public:
    TPrnPage* Owner = nullptr;
    int Top = 0, Left = 0, Bottom = 0, Right = 0;
    int ColCount() const { return std::max(Right - Left + 1, 0); }
    int RowCount() const { return std::max(Bottom - Top + 1, 0); }
    QString GetValue(int c, int r) const { return Owner ? Owner->GetValue(Left + c, Top + r) : QString(); }
    void SetValue(int c, int r, const QString& v)
    {
        if (Owner)
            Owner->SetValue(Left + c, Top + r, v);
    }
    TCell* GetCell(int c, int r) const { return Owner ? Owner->GetCell(Left + c, Top + r) : nullptr; }
};

class TPrnPages : public TNorDataList {
    KV_CLASS(TPrnPages)
public:
    TPrnPages();
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void PreProcessBound();
    TPrnPage* Page(int i) const { return ItemAs<TPrnPage>(i); }
    TPageInfoBase* PageInfo() const { return FPageInfo.get(); }

    int32_t FBaseFontSize = 0;
    std::unique_ptr<TPageInfoBase> FPageInfo;
};

class TPrnCmd : public TDataPacket {
    KV_CLASS(TPrnCmd)
public:
    static TPrnCmd* CreateCmd(int Cmd, const QString& Para, int Option);
    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void AssignFrom(TDataPacket* sou) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    int32_t FCmd = 0;
    QString FPara;
    int32_t FOption = 0;
};

class TPrnCmdList : public TNorDataList {
    KV_CLASS(TPrnCmdList)
public:
    TPrnCmdList();
};

inline const QString NoDefine = QStringLiteral("_@_NoDefine_@_");


class TPrnTable : public TDataPageBase {
    KV_CLASS(TPrnTable)
public:
    TPrnTable();
    ~TPrnTable() override;

    void SaveToStream(TStream& s) override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(TXMLNode node) override;
    void XMLDecode(TXMLNode node) override;
    void AssignFrom(TDataPageBase* source) override;
    void ClearAll() override;

    int BaseFontSize() const { return FBaseFontSize; }
    void SetBaseFontSize(int v);
    int DefaultLineHi() const { return FDefaultLineHi; }
    bool GetOptionsSet(int n) const { return (FOptions >> n) & 1; }
    void SetOptionsSet(int n, bool on);
    QString Top1() const { return FDefTop1 != NoDefine ? FDefTop1 : FTop1; }
    QString Top2() const { return FDefTop2 != NoDefine ? FDefTop2 : FTop2; }
    QString Bottom1() const { return FDefBottom1 != NoDefine ? FDefBottom1 : FBottom1; }
    QString Bottom2() const { return FDefBottom2 != NoDefine ? FDefBottom2 : FBottom2; }

    // ---- row heights and line breaking
    // Width in logical units of a character of font size s.
    int CharWidth(int s) const;
    // The first line of rest within width; rest keeps the remainder.
    QString BreakLine(QString& rest, int width, int s, bool& overflow) const;
    int BreakText(const QString& text, QString& broken, int width, int fontSize) const;
    // Whether BreakText would leave the text one line (or none) as it is.
    bool OneLine(const QString& text, int width, int fontSize) const;
    void CalcCellHeight(TCell* cell, int width);
    // Column widths from the fields, then the row heights.
    void FinishSection(TPrnPage* page);
    int DoAutoSplitLine(int row);
    // Column j takes field j's width.
    void ApplyFieldWidths(TPrnPage* page);

    // ---- report-building commands
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    // "V1" = 1, "V2" = 2.
    bool ExpGetValue(const QString& name, Variant& value) override;
    // Sender: the calling macro, for its arrays.
    bool ExpGetFuncEx(TMacro* Sender, const QString& FunName, TVarList& Para, Variant& Value);
    TPrnPage* SetCurrentPage(TPageRangeType kind);
    void StartPrint(bool buildHeads);
    void EndPrint();
    void BuildHeadSections();
    void LayHeaderCells(TPrnPage* page);
    int AddTextLine(const QString& text, int flags);
    int AddDataLine(int flags, const QStringList& texts, advdrawgrid::TBoundType left, advdrawgrid::TBoundType right);
    void AddFieldCell(int num, int width, const QString& align, int kind, const QString& caption);
    void AddNewField(int width, int align, const QString& name);
    int JoinCells(const std::vector<int>& cells, int height, const QString& caption);
    // Raises a clear error for an MT entry naming a header cell the report lacks.
    void ApplyDefinitions();
    void SetAddBottom(const QString& text, int align, int rSpace);
    TPrnPage* CurPage() const { return FCurPage; }

    // ---- pagination
    // Cuts PageData into printed pages of Height logical units (2147483647:
    // unpaged); FillPages fills each page's end with filler rows. Width takes
    // no part: columns are never split. Answers the number of pages.
    int GetPages(int Width, int Height, bool FillPages);
    bool UseTotalFmtDef() const { return GetOptionsSet(0); }
    bool UseBodyMy() const { return GetOptionsSet(1); }

    // ---- fields and header cells of the commands
    TPrnDefs& Defs() const { return *FDefs; }
    int FieldCount() const { return PrnDefsFieldCount(*FDefs); }

    TPrnPage *FTitle, *FTop, *FHead, *FBody, *FPageBottom, *FBottom, *FPageTotal, *FPageSubTotal, *FAddBottom;
    std::unique_ptr<TPrnCmdList> FCmds;
    QString FTitle1, FTitle2, FTop1, FTop2, FBottom1, FBottom2;
    QString FDefTop1 = NoDefine, FDefTop2 = NoDefine, FDefBottom1 = NoDefine, FDefBottom2 = NoDefine;
    std::unique_ptr<TPrnDefs, TPrnDefsDeleter> FDefs;
    int32_t FWidth = 0;
    std::unique_ptr<TTableTotal> FTotal;
    TObjList FPageData;
    std::unique_ptr<TPrnPages> FPages;
    QStringList FTitleMList;
    TPrnPage* FCurPage = nullptr;
    int32_t FDefaultLineHi = 0;
    bool FNoPaged = false;
    bool FAutoSplitLine = false;
    bool FNoEndPagedLine = false;
    int32_t FBaseFontSize = 4;
    int32_t FOptions = 0;
    int32_t FBottomType = 0;

private:
    std::vector<std::unique_ptr<TPrnPage>> FSections;
    void TitleLine(TPrnPage* page, const QString& text, double fontFactor, double lineFactor);
    void TwoTextLine(TPrnPage* page, const QString& left, const QString& right);
    void ClearSection(TPrnPage* page);
};

}  // namespace prnpage
