// The Excel outputs: a print device that records the texts, lines and
// pictures of each page and turns their positions into a sheet grid when the
// document or a sheet ends, and the cell-addressed writer of print tables;
// both write into the workbook component and save it as .xlsx.
#pragma once

#include "ExcelWorkbook.h"
#include "OutToExcelBase.h"

#include <QHash>
#include <QImage>

#include <deque>

// One recorded drawing element.
struct TOrgDrawCell {
    // 0 text, 1 line, 2 bitmap, 3 metafile, 4 PNG, 5 JPEG.
    int DrawType = 0;
    Types::TRect Position;
    int LineWidth = 0;
    // The text; for a picture the Base64 of its bytes.
    QString Value;
    int FontSize = 0;
    // The font face; for a picture its name.
    QString FontName;
    TFieldAlign AlignH = ftLeft;
    TFieldAlign AlignV = ftTop;
    bool Wrap = false;
    bool DefaultFmt = false;
    TFontStyles FontStyles = 0;
};

class TOrgPage {
public:
    std::deque<TOrgDrawCell> FCells;
    TPrinterOrientation Orientation = poPortrait;
    int PageHeight = 0;
    int PageWidth = 0;
    QString PageSheet;
    // The cell grid the page was drawn on, when the table gave it (HasGrid):
    // column and row edges, and merged blocks from edge to edge.
    bool HasGrid = false;
    std::vector<int> GridX;
    std::vector<int> GridY;
    std::vector<Types::TRect> Merged;
};

class TExcelDevice : public TPrintDeviceBase {
public:
    // printer: whose sheet (the page a PDF output has) and orientation it
    // takes, at 600 dpi; null is the program's printer object. A4 without a printer.
    TExcelDevice(const QString& FileName, bool NoPaged, TPrinter* printer = nullptr);
    // Saves a workbook nobody finished (a failure is logged), never throws.
    ~TExcelDevice() override;

    void TextRect(const QString& Text, const Types::TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV, bool Wrap,
                  bool DefaultFmt) override;
    void LineTo(int X, int Y) override;
    void MoveTo(int X, int Y) override;
    void StretchDraw(const Types::TRect& Rect, const TGraphic* Graphic) override;
    void DrawPicture(const QString& Name, const Types::TRect& Rect, const TGraphic* Graphic) override;
    QString GetDeviceName() override { return QStringLiteral("Excel"); }
    void SetupPage(bool Landscape, int Left, int Right, int Top, int Bottom, int Rate) override;
    bool SetHeadFoot(TPageHeadFootBase* Head, TPageHeadFootBase* Foot) override;
    void BeginDoc() override;
    void EndDoc() override;
    void BeginSheet(const QString& Name) override;
    void EndSheet() override;
    void NewPage() override;
    void SetOrientation(TPrinterOrientation Orientation) override;
    TCanvas* GetCanvas() override { return &FCanvas; }
    int GetPageWidth() override { return FPageWidth; }
    int GetPageHeight() override { return FPageHeight; }
    void SetFileName(const QString&) override {}
    QString GetFileName() override { return FFileName; }

    // The cell grid of the page being drawn, in device pixels: column and row
    // edges and the merged blocks (edge to edge). The page's sheet rows are
    // then its grid rows, empty ones too, each merged block is merged, and
    // every text stands in the cell or block it was drawn in.
    void SetPageGrid(std::vector<int> ColEdges, std::vector<int> RowEdges, std::vector<Types::TRect> Merged);
    void SetNumDefaultFmt(const QString& Format) { FNumDefaultFmt = Format; }
    TExcelWorkbook* ExcelFile() { return &FXLS; }
    // Saves the workbook; the status.
    TOutputStatus Finish();
    // Drops the workbook unsaved: a stopped batch leaves no file.
    void Discard() { FFinished = true; }

    int PosEpsilon() const { return FPosEpsilon; }
    const std::vector<int>& ColumnAxis() const { return FAixeList_X; }

    int ExcelCol = 2;
    int ExcelRow = 1;

private:
    void StartPage();
    void ClearPages();
    void WritePages();
    int WritePage(const TOrgPage& page, int a);
    void WriteText(const TOrgDrawCell& c, int a, bool grid);
    void WriteLine(const TOrgDrawCell& c, int a);
    void WritePicture(const TOrgDrawCell& c, int a);

    TExcelWorkbook FXLS;
    QImage FBitmap;
    TCanvas FCanvas;
    int FPageWidth = 0;
    int FPageHeight = 0;
    TPrinterOrientation FOrientation = poPortrait;
    std::deque<TOrgPage> FPages;
    int FPenX = 0;
    int FPenY = 0;
    std::vector<int> FAixeList_X;
    std::vector<int> FAixeList_Y;
    double FExcelXRate = 1;
    double FExcelYRate = 1;
    int FPosEpsilon = 5;
    int FDefaultExcelRate = 98;
    bool FExcelNoPaged = false;
    int FCurSheetIndex = 0;
    QHash<QString, int> FXlsPicIndex;
    double FFontRate = 1;
    QString FNumDefaultFmt;
    bool FFinished = false;
};

// The print table's writer over the workbook component.
class TOutToExcelXLSRW2 : public TOutToExcelBase {
public:
    explicit TOutToExcelXLSRW2(const QString& FileName);
    // Saves a workbook nobody finished (a failure is logged), never throws.
    ~TOutToExcelXLSRW2() override;

    double GetRowHeights(int row) override { return FXLS.GetRowHeight(row); }
    void SetRowHeights(int row, double hi) override { FXLS.SetRowHeight(row, hi); }
    double GetColWidths(int col) override { return FXLS.GetColWidth(col); }
    void SetColWidths(int col, double wid) override { FXLS.SetColWidth(col, wid); }
    uint32_t GetRowVAligns(int row) override { return uint32_t(FXLS.GetRowVAlign(row)); }
    void SetRowVAligns(int row, uint32_t align) override { FXLS.SetRowVAlign(row, int32_t(align)); }
    bool GetRowWrapTexts(int row) override { return FXLS.GetRowWrapText(row); }
    void SetRowWrapTexts(int row, bool v) override { FXLS.SetRowWrapText(row, v); }
    void SetColAlign(int col, TFieldAlign align) override;
    void InitPageSetup(TPrinterOrientation PageOri, double PageLeft, double PageRight, double PageTop,
                       double PageBottom, int RZoom) override;
    void SetPaper(double WidthMM, double HeightMM) override { FXLS.SetPaper(WidthMM, HeightMM); }
    void SetPageBreak(int Row, int Col) override { FXLS.SetPageBreak(Row, Col); }
    void SetMergeCell(int srow1, int scol1, int srow2, int scol2) override
    {
        FXLS.SetMergeCell(srow1, scol1, srow2, scol2);
    }
    void PutStr(int row, int col, const QString& txt, bool Wrap, uint32_t HAlign, uint32_t VAlign) override
    {
        FXLS.PutStr(row, col, txt, Wrap, int32_t(HAlign), int32_t(VAlign));
    }
    void SetCellAlign(int row, int col, uint32_t HAlign, uint32_t VAlign) override
    {
        FXLS.SetCellAlign(row, col, int32_t(HAlign), int32_t(VAlign));
    }
    void SetCellFont(int row, int col, const QString& FName, double Size, bool Blod, uint32_t align,
                     uint32_t VAlign) override
    {
        FXLS.SetCellFont(row, col, FName, Size * 12, Blod, int32_t(align), int32_t(VAlign));
    }
    void DoSetPageEndBorder(int top, int ExcelRow, int ExcelCol, int FEndCol) override;
    void SetCellBorder(int row, int col, pcell::TBoundType bdtTop, pcell::TBoundType bdtLeft, pcell::TBoundType bdtBottom,
                       pcell::TBoundType bdtRight) override
    {
        FXLS.SetCellBorder(row, col, bdtTop, bdtLeft, bdtBottom, bdtRight, FInApplayBorderCache);
    }
    void DoSetRangeBorder(int row1, int col1, int row2, int col2, pcell::TBoundType bdtTop, pcell::TBoundType bdtLeft,
                          pcell::TBoundType bdtBottom, pcell::TBoundType bdtRight, pcell::TBoundType InHorz, pcell::TBoundType InVert) override
    {
        FXLS.SetRangeBorder(row1, col1, row2, col2, bdtTop, bdtLeft, bdtBottom, bdtRight, InHorz, InVert,
                            FInApplayBorderCache);
    }
    void AddSheet(const QString& Name) override { FXLS.AddSheet(Name); }
    void SelectSheet(const QString& Name) override { FXLS.SelectSheet(Name); }
    void SetSheetName(int n, const QString& Name) override { FXLS.SetSheetName(n, Name); }
    void PutRictText(int row, int col, const QString& txt) override { FXLS.PutRichText(row, col, txt); }

    TExcelWorkbook* ExcelFile() { return &FXLS; }
    TOutputStatus Finish();

private:
    TExcelWorkbook FXLS;
    bool FFinished = false;
};

// The head or foot line as a spreadsheet header text: "&L", "&C", "&R"
// sections with their font codes, "%页码%" as "&P" and "%总页数%" as "&N".
QString HeadFootText(TPageHeadFootBase* Line);
