// The macro-driven print table: header cells, columns, a title block, body
// lines added by the print macro ("PRINT", functions "PRINTDEF" + type), page
// breaks, totals and the foot of the table; paginated for the page and drawn
// sheet by sheet on the bound device.
#pragma once

#include "PageDef.h"
#include "PrintCells.h"
#include "PrintTableBase.h"
#include "TableTotal.h"

#include <QHash>

#include <memory>
#include <map>
#include <vector>

class TMacroOrigin;
class TPrintDeviceBase;
class TSupperMacro;

class TPrintTable : public TPrintTableBase {
    KV_CLASS(TPrintTable)
public:
    TPrintTable();
    ~TPrintTable() override;

    // ---- added virtual operations, in slot order
    virtual int MultiPage(int page);
    virtual void SizeTitle();
    virtual int DrawStrings(int top, const QStringList& str, bool DrawBottom);
    virtual int DrawStringsEx(int top, const QStringList& str, bool DrawBottom, const QString& ctrl);
    virtual int DrawEnd(int top, const QString& s, const QString& s1);
    virtual int LineHeightStr(const QStringList& str);
    virtual int LogStrHeight(const QString& s, int wid);
    virtual int PrintHeader(int top);
    virtual int PrintLine(int top, int n);
    virtual int GetLineHeight(int n);
    virtual void Next();
    virtual void GotoNum(int n);
    virtual int GetRecCount();
    virtual void AssignDefFrom(TPrintTable* sou);
    virtual void ClearBT(bool OnlyBT);
    virtual int PrintRec(int top, int n);
    virtual int GetRecHeight(int n, TTableTotal* total);
    virtual int DrawFieldText(TDataField* field, int height, int top, const QString& text);
    virtual bool CellEdited();
    virtual void DoNewPage();
    // The column texts of own record n, or false when it has none.
    virtual bool GetRecStrings(int n, TTableTotal* total, QStringList& strings);
    virtual int FormBtCells(int Top, std::vector<std::unique_ptr<TTableCell>>& cells);
    virtual void DrawFieldTextSplit(IPrintDevice* device, TDataField* field, int top, int height, const QString& text);

    // ---- overrides
    bool Initial() override;
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override;
    TPrintRunResult Print(TPrintRange PrintRange, int FromPage, int ToPage, bool Quiet) override;
    void PrintPage(int top, int page, int subpage) override;
    TPrintRunResult PrintExcel(TPrintRange PrintRange, int FromPage, int ToPage, TOutToExcelBase* Excel) override;
    void PrintPageExcel(int top, int page, int subpage) override;
    void SetCanvas(IPrintDevice* Device, int PageHeight, int PageWidth) override;
    int ScanTable() override;
    int GetPages(int n) override;
    QString TransPageText(const QString& text) override;
    void LoadPrintFonts() override;
    TObjDebugMacro* ObjMacro() override;
    TWidthOver WidthOver() override;
    QString TotalsNote() override;
    // The title of column i as its header cell shows it (its name, or "#" and its number, without one).
    QString FieldTitle(size_t i) const;

    // ---- the print macro
    bool RunPageMacro(const QString& name, const TVarList& args);
    // Loads "PRINT" from another folder (the system folder at creation).
    bool LoadPrintMacro(const QString& libdir);
    TSupperMacro* PrintMacro() const { return Macro.get(); }
    bool MacroLoad() const { return FMacroLoad; }
    int GetLineHeightSetting();

    // ---- cells and columns
    void AddCell(TTableCell* cell);
    void AddField(TDataField* rec);
    TDataField* Add(int width, TFieldAlign align, int tp, const QString& name, const QString& title);
    TDataField* AddNum(int width, TFieldAlign align, int tp, int num, const QString& title);
    int AppendCell(int top, int left, int width, int height, const QString& s);
    int AddExtraCell(int top, int left, int width, int height, const QString& s);
    TTableCell* CellById(int id) const;
    void SetAlign(int n, TFieldAlign align);
    bool ShowField(int n, bool v);
    QString SetFieldAlignText(int n, const QString& align);
    int SetFieldWidth(int n, int w);
    int joincell(int a, int b, int hi, const QString& s);
    int joincellN(const std::vector<int>& cells, int hi, const QString& s);
    int CombineCellN(const std::vector<int>& cells);
    int splitcell(int n, int hi, const QString& s);
    int VSplitcell(int n, int wid, const QString& s);
    void GenUserMerger();
    void LayoutCells(std::vector<std::unique_ptr<TTableCell>>& list);
    // The head band grown where a header cell's text needs more height than
    // its cell has: the rows of the band at and below that cell's bottom edge
    // move down, the cells reaching that edge growing, as body rows grow.
    void GrowHeadCells();
    void DrawHeaderCells(int top, std::vector<std::unique_ptr<TTableCell>>& list, bool relative,
                         const QString& fontName, int size);
    // Lines joined by CR LF, each within width × factor pixels.
    QString WrapCellText(IPrintDevice* device, const QString& text, int width, double factor = 0.9);
    TDataField* FieldAt(int x, int y);
    void SetCurField(TDataField* field);
    void SetRate(int rate);
    void ClearAddCells() { FAddCells.clear(); }

    // ---- lines
    void AddPrintLine(const QString& text, bool flag, int status, const QString& ctrl);
    void AddPrintLineWrapped(const QString& text, int status, const QString& ctrl);
    void AddPageBreakLine(const QString& title, const QString& macname, const QString& macpar,
                          const QString& sheetname);
    int AddLineCount() const { return int(FAddLines.size()); }
    const QStringList& AddLine(int k) const { return FAddLines[size_t(k)]; }
    int AddStatus(int k) const { return FAddStatus[size_t(k)]; }
    QString AddLineCtrl(int k) const { return FAddLinesCtrl.at(k); }

    // ---- heights
    int RecHeight(int n, TTableTotal* total);
    int TitleHi();
    int TitleHi0();
    // How high a line must be for text in a column width wide to print whole
    // (at least height).
    int WholeTextHeight(TPrintDeviceBase* dev, const QString& text, int width, TFieldAlign align, int height);
    // A body text's parts, split at every "$" and line feed; one part without them.
    static QStringList BreakParts(const QString& text);
    // The bands a cell of several parts gives them in a line h high, top to
    // bottom: halves for two parts that fit them (thirds for three...), else
    // each part as high as its lines need and the room left shared.
    std::vector<int> PartBands(const QStringList& parts, const TDataField& g, int h);
    // A row too high for any page goes on over as many pages as it needs:
    // each piece holds the row's texts with the parts (at "$" and line feeds)
    // of its split cells that go on one page; its other cells stand in the
    // first piece.
    struct TRowPiece {
        QStringList Texts;
        int Height = 0;
    };
    // The pieces of a row of texts: the first no higher than first pixels
    // (none when not even a part of each split cell fits there), the others
    // no higher than room; a single piece when nothing can be split.
    std::vector<TRowPiece> SplitRow(const QStringList& texts, int first, int room);
    // What a cell's text is split into where its row is: its parts (at "$"
    // and line feeds), and a part higher than room in the lines it is drawn
    // in, each line a chunk that joins the one before it (no rule between).
    // First: how high a chunk stands at the top of a band; Joined: how much
    // higher it makes the band it joins.
    struct TCellChunk {
        QString Text;
        int First = 0;
        int Joined = 0;
        bool Joins = false;
    };
    std::vector<TCellChunk> CellChunks(const QString& text, const TDataField& g, int room);
    // The text of chunks [from, to): joined chunks run on, the others are
    // parts apart, put together with sep.
    static QString JoinChunks(const std::vector<TCellChunk>& chunks, size_t from, size_t to, const QString& sep);
    // The bands of a cell's chunks in a line h high, as PartBands gives parts theirs.
    static std::vector<int> ChunkBands(const std::vector<TCellChunk>& chunks, int h);
    // Each band's least height need, spread over a line h high (h <= 0: as they are).
    static std::vector<int> SpreadBands(std::vector<int> need, int h);
    // The pieces record n was split into by the paging; null when it is whole.
    const std::vector<TRowPiece>* RowPieces(int n) const;
    // The heights of the title's and the second title's bands on the page.
    // sizes, when given: the em heights the two titles are drawn at.
    // sizes below 0: the title does not fit two lines even at that size, its floor.
    void TitleBands(int& th, int& t2h, int* sizes = nullptr);
    // The width the titles are laid out and centred in.
    int TitleWidth() const;
    // A title cut to the two lines that fit the table's width at em height
    // size, the second ending in "…", the lines joined by "$".
    QString TitleTwoLines(const QString& text, int size);
    int FooterHi();
    // The left and right top texts cut to the table's width; the line count.
    int SplitTopTexts(QStringList& left, QStringList& right);
    // Field i with the widths of the merge-marked fields on its right.
    TDataField MergeField(int i, const QStringList& str);
    void DrawRowFrame(int top, int h, bool topLine);
    int DrawTitle(int top);

    // ---- Excel output (rows and columns of the sheet, 1-based)
    int DrawTitleExcel(int top, const QString& ts, const QString& ts1);
    // Column alignments, widths and page setup of the sheet being written.
    void SetupExcelSheet();
    // Moves to the sheet the page names, if any.
    void BeginExcelSheet(int page);
    int DrawCellsExcel(int top, std::vector<std::unique_ptr<TTableCell>>& CellList);
    void DrawCellExcel(const std::vector<int>& XList, const std::vector<int>& YList, int top, TTableCell* cell);
    // (col1, row1, col2, row2) of the cell's sheet range, all -1 when it lies off the edges.
    Types::TRect GetCellRange(const std::vector<int>& XList, const std::vector<int>& YList, int top,
                              TTableCell* cell);
    int DrawStringsExcel(int top, const QStringList& str, bool DrawBottom);
    // An added line with fewer pieces than fields: its text merged across the table.
    int DrawTextAcrossExcel(int row, const QString& text);
    int DrawEndExcel(int top, const QString& s, const QString& s1);
    int GetFieldColRange(TDataField* Field, int& Col1, int& Col2);
    double ExcelWidth(int Width) const;
    double ExcelHeight(int Height) const;
    // The font size (points) a title of that size takes in the sheet so that
    // it is no wider than the table's columns.
    double FitSheetWidth(const QString& text, double size);
    // A title as the sheet shows it, as on the page: one line, smaller where
    // wider than the table, down to 60 % of size; else two lines at the
    // largest size not under that; else the two lines that fit at 60 %, the
    // second ending in "…".
    struct TSheetTitle {
        double Size = 0;
        QString Text;
        int Lines = 1;
        bool Cut = false;
    };
    TSheetTitle SheetTitle(const QString& text, double size);
    // The font size (points) of a wrapped field text in column col of a row
    // rowPt high: smaller until its lines fit, down to 60 %; needPt grows to
    // the height its lines then take. A number is sized to the column's width.
    // (A cell merged over span more columns is as wide as they together.)
    double FitSheetCell(const QString& text, int col, double rowPt, double& needPt, int span = 0);
    double SheetCellPoints(int col, int span);
    // A number's text in column col, set as the page sets one (NumberSetting)
    // in the face, sizes and column width a spreadsheet shows it in: as it
    // is where it fits on one line at some size down to 60 % (a number cell
    // where it is a number), else its fewest lines, a text of CR LF lines;
    // alone (the cell's only line) a number the workbook holds as one stays
    // whole at 60 %, shrunk further by the reader;
    // with the size (points) to show it in (0: not a number): smaller, down
    // to 60 %, until its lines fit a row rowPt high; needPt grown to the
    // height they take.
    QString SheetNumberText(const QString& text, int col, int span, double rowPt, double& size, double& needPt,
                            bool alone = true);
    // The lines of a cell of several (its parts, or a tall row's chunks),
    // a number among them held as SheetNumberText holds one alone, CR LF
    // between; cap the largest size at which every number's lines fit (a
    // smaller size than the cell's others, which a spreadsheet may wrap).
    QString SheetPartsText(const QStringList& lines, int col, int span, double& cap);
    // Column positions of the header block written first in this run.
    const std::vector<int>& SavedXAixeList() const { return SaveXAixeList; }

    // ---- texts
    static QString TransFeatureText(const QString& text, int flags);

    // ---- per page, after ScanTable
    int PageStart(int k) const { return PageStarts[size_t(k)]; }
    int SubPageCount(int k) const { return SubPageNums[size_t(k)]; }
    QString PageTitle(int k) const { return PageTitles[size_t(k)]; }
    QString PageMacName(int k) const { return PageMacNames[size_t(k)]; }
    QString PageMacPar(int k) const { return PageMacPars[size_t(k)]; }
    QString PageSheetName(int k) const { return PageSheetNames[size_t(k)]; }
    int PageMyLine(int k) const { return PageMyLines[size_t(k)]; }
    // The piece of page k's first record that the page starts with (0: its first).
    int PagePiece(int k) const { return PagePieces[size_t(k)]; }
    // Records first..last of page (1-based), from piece fromPiece of the
    // first record to piece toPiece of the last, not included (-1: its end).
    void PageSpan(int page, int& first, int& last, int& fromPiece, int& toPiece) const;

    TTableTotal* Total() const { return FTotal.get(); }
    TPageDef* BtDef() const { return FBtDef.get(); }
    int FieldCount() const { return int(Fields.size()); }
    int CellCount() const { return int(Cells.size()); }
    // The print function gave nothing to draw: no title, no column, no header
    // or added cell and no top or bottom text (its lines have no column to go in).
    bool DrawsNothing() const;
    int SetRecCount() const { return FSetRecCount; }
    void SetSetRecCount(int n) { FSetRecCount = n; }
    const QStringList& TitleMList() const { return FTitleMList; }

    // ---- public fields
    std::vector<std::unique_ptr<TTableCell>> Cells;
    std::vector<std::unique_ptr<TDataField>> Fields;
    int fwidth = 0;
    QString topb1, topb2, botb1, botb2;
    TOutToExcelBase* FOutExcel = nullptr;
    int ExcelRow = 1;
    int ExcelCol = 2;
    int FFieldCnt = 0;
    int FEndCol = 0;
    bool FAutoSaveTitle = false;
    int TitleEndRow = -1;
    bool DrawBgMyBottom = true;
    int TotalPages = 0;
    QString SysBtJz;
    int FHeaderAddHeight = 0;
    int FontHeight = 0;
    int LineHi = 0;
    bool AutoMy = true;
    int LineNumInPage = 0;
    bool AutoSplitStr = false;
    bool DrawEage = true;
    std::vector<std::unique_ptr<TTableCell>> FAddCells;
    int TotalRecCount = 0;
    double FTitleLineCnt = 2.0;
    int PageRealHi = 0;
    bool Designing = false;
    // Where the last page drawing put the header cells, below its title block.
    int HeaderCellsTop = 0;
    Types::TRect Titlerect[5]{};
    int Tablewidth = 0;
    TDataField* CurField = nullptr;
    bool FPageType = false;
    QString TempTitle, TempMacName, TempMacPar, TempSheetName;
    QString DefTempMacName, DefTempMacPar;

protected:
    // The origin of the document or file the table was stored in; null when none.
    virtual std::shared_ptr<TMacroOrigin> StoredOrigin();
    // A macro file of that name lies in the library folder.
    bool IsLibraryMacro(const QString& base) const;
    // Grows the per-page store so that index k exists.
    void EnsurePage(int k);

    std::vector<QStringList> FAddLines;
    std::vector<int> FAddStatus;
    QStringList FAddLinesCtrl;
    // The page breaks among the added lines before each of them, taken
    // again when the lines change in number: lines are named without them.
    std::vector<int> FBreaksBefore;
    int AddedLineNumber(int n, int k);
    int FSetRecCount = -1;
    QStringList FTitleMList;
    std::unique_ptr<TTableTotal> FTotal;
    std::unique_ptr<TPageDef> FBtDef;
    std::unique_ptr<TSupperMacro> Macro;
    std::unique_ptr<TObjDebugMacro> FObjMacro;
    bool FMacroLoad = false;
    // The per-page store, grown as pages come.
    std::vector<int> PageStarts;
    std::vector<int> SubPageNums;
    std::vector<QString> PageTitles;
    std::vector<QString> PageMacNames;
    std::vector<QString> PageMacPars;
    std::vector<QString> PageSheetNames;
    std::vector<int> PageMyLines;
    std::vector<int> PagePieces;
    // Column positions of the header block being written, null otherwise.
    const std::vector<int>* FXAixeList = nullptr;
    std::vector<int> SaveXAixeList;
    // The sheet being written and the next row of every sheet of the run.
    QString FExcelSheet;
    std::map<QString, int> FExcelSheetRows;

private:
    // Row heights as the paging worked them out, by record number, with the
    // texts and the font they were measured for: drawing the row (on the
    // page or into the sheet) takes its height from here instead of laying
    // its texts out again.
    struct TKeptHeight {
        QStringList Texts;
        int Height = 0;
        int FontHeight = 0;
    };
    std::vector<TKeptHeight> FKeptHeights;
    // The titles' bands as last laid out, and what they were laid out for:
    // every page asks again, and fitting a long title tries many sizes.
    struct TTitleBandsMemo {
        QString Key;
        int Th = 0, T2h = 0, Sizes[2] = {0, 0};
    };
    TTitleBandsMemo FTitleBands;
    // The record PrintRec draws; 0 outside. The pieces of it the page
    // holds, when the paging split it.
    int FDrawingRec = 0;
    int FPieceFrom = 0;
    int FPieceTo = -1;
    bool FDrawingPiece = false;
    std::map<int, std::vector<TRowPiece>> FRowPieces;
    // Splits record n of height h when it is higher than a page's body room:
    // from the free place on the page when its first piece fits there, else
    // from a fresh page (fresh then true); false when it is kept whole.
    bool PlanRowPieces(int n, int free, int room, bool& fresh);
    // A line of texts of the record being drawn: the pieces of it the page
    // holds when the paging split it, else the line as it is.
    int DrawRecLine(int top, const QStringList& str, bool DrawBottom, const QString& ctrl);
    // A line too high for one sheet row: its split cells' parts (and the
    // lines of a part too high for a row) over as many rows as keep each
    // within a row's limit; the next row, or top when no cell splits.
    int DrawStringsExcelRows(int top, const QStringList& str, bool DrawBottom, int h);
    // How many visible fields after field i hold merge marks in str; align
    // becomes the last mark's alignment.
    int MergeMarksAfter(int i, const QStringList& str, TFieldAlign& align) const;
    // Where the texts of a line go in the sheet: each visible field that is
    // no merge mark, its first column, the merge marks after it and their
    // alignment.
    struct TSheetField {
        int Field = 0;
        int Col = 0;
        int Count = 0;
        TFieldAlign Align = ftLeft;
    };
    std::vector<TSheetField> SheetFields(const QStringList& str);
    // Writes a field's lines (its parts, or one text) into the sheet cell at
    // row (merged over its columns and down more rows), sized as
    // SheetNumberText and FitSheetCell size it to a row rowPt high; needPt
    // grows to the height they need.
    void PutSheetCell(int row, const TSheetField& s, const QStringList& lines, int down, double rowPt, uint32_t v,
                      double& needPt);
    // The device's whole page as the last SetCanvas was given it.
    int FWholePageWidth = 0;
    int FWholePageHeight = 0;
    void KeepHeight(int n, const QStringList& texts, int h);
    // The height of a line of texts: the one the paging kept for the record
    // being drawn when it is for these texts, else measured.
    int DrawnLineHeight(const QStringList& str);
    // The page's title and page macro around PrintHeader; its result.
    int PrintPageHeader(int top, int page);
    // The subtotal, running subtotal and grand-total lines of a page.
    int PrintPageTotals(int y, int page);
    bool FuncCells(const QString& name, TVarList& p, Variant& r);
    bool FuncTexts(const QString& name, TVarList& p, Variant& r);
    bool FuncLines(const QString& name, TVarList& p, Variant& r);
    bool FuncTotalsAndBottom(const QString& name, TVarList& p, Variant& r);
    int PagePen();
    void Line(int x1, int y1, int x2, int y2);
};
