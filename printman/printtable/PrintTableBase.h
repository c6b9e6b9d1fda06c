// The base of every printable table: the page description it prints with,
// the device it is bound to and the geometry of one logical page spread over
// a grid of sheets, the loop that prints all pages with a progress window,
// the page texts (page macros, head and foot lines with pictures, the
// watermark) and its own stream format. Pagination and page drawing belong
// to the descendants (ScanTable, PrintPage).
#pragma once

#include "DataPage.h"
#include "PrinterDevice.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TOutToExcelBase;
class TObjDebugMacro;
class TPrintTableBase;

enum TPrintRange { prAllPages, prSelection, prPageNums };

// How a print run ended: every page out, stopped by the user, or failed
// (the failure was shown and logged).
enum TPrintRunResult { prrDone, prrCancelled, prrFailed };

// Sender, device, done: setting done leaves out the device's own begin or end of document.
using TPrintDocEnvent = std::function<void(TPrintTableBase* Sender, IPrintDevice* prn, bool& done)>;

class TPrintTableBase : public TDataPageBase {
    KV_CLASS(TPrintTableBase)
public:
    TPrintTableBase();
    ~TPrintTableBase() override;

    // ---- added virtual operations, in slot order
    virtual TPrintRunResult PrintToDevice(IPrintDevice* device, TPrintRange PrintRange, int FromPage, int ToPage,
                                          bool Quiet);
    virtual TPrintRunResult Print(TPrintRange PrintRange, int FromPage, int ToPage, bool Quiet);
    virtual void PrintPage(int top, int page, int subpage);
    // PageHeight, PageWidth: the device's whole page in pixels.
    virtual void SetCanvas(IPrintDevice* Device, int PageHeight, int PageWidth);
    virtual int ScanTable();
    // Writes the table into a workbook: Excel's, or one saved to Head.Name. How the run ended.
    virtual TPrintRunResult PrintExcel(TPrintRange PrintRange, int FromPage, int ToPage, TOutToExcelBase* Excel);
    virtual void PrintPageExcel(int top, int page, int subpage);
    virtual void SetDataTable(TDataPageBase* table);
    virtual int GetPages(int n);
    virtual bool SetSubPage(int page, int subpage);
    virtual void PageLayoutChanged();
    virtual void DrawHeadFoot();
    virtual QString TransPageText(const QString& text);
    virtual void LoadPrintFonts();
    virtual void SetBotDef1(const QString& text);
    virtual void SetBotDef2(const QString& text);
    virtual void SetTopDef1(const QString& text);
    virtual void SetTopDef2(const QString& text);
    virtual void SetExcelNoPaged(bool value);
    virtual TObjDebugMacro* ObjMacro();

    // How far the table runs past the printable width of its page, in
    // points, and what would make it fit; all zero when it fits (or when the
    // kind of table does not know its width).
    struct TWidthOver {
        double TablePt = 0;
        double PrintablePt = 0;
        // The printable width on the paper turned to landscape; 0 when it is landscape already.
        double LandscapePt = 0;
        // The largest page scale (percent) at which it fits.
        int FitRate = 0;
        // Columns the edge of the printable width cuts, and those wholly beyond it.
        QStringList Cut, Off;
        bool Over() const { return TablePt > PrintablePt; }
    };
    // For the page layout the last SetCanvas made.
    virtual TWidthOver WidthOver();
    // The same said in the dialogs' words.
    static QString WidthOverText(const TWidthOver& w);
    // The amounts the totals could not read, in the dialogs' words; empty when
    // every total is known.
    virtual QString TotalsNote();

    // ---- data page
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPageBase* source) override;

    // ---- the rest of the interface
    // Page count for the program's current print device.
    int GetTotalPages();
    void UpdateTransTable(const QString& VName, const QString& Val);
    // Applies the page description of PageTypeNum to the printer of the
    // device being bound (paper, orientation) and to the table.
    bool ApplyPageSettings();
    void BeginPrintDoc();
    void EndPrintDoc();
    int TenthMMToPixels(double v);
    void DrawTextBox(IPrintDevice* device, const QString& text, int left, int top, int width, int height,
                     TFieldAlign alignH, TFieldAlign alignV, bool wrap = false, bool defaultFmt = true);
    static void ReplacePageMacro(QString& text, const QString& name, const QString& value);
    // A picture file of a print (bitmap, JPEG, PNG, metafile, GIF by its
    // extension); null when missing, "不支持的图片格式" for any other kind.
    static std::shared_ptr<TGraphic> LoadPrintPicture(const QString& file);
    // Draws the watermark picture of the current sheet (x, y in 0.1 mm from the page origin).
    void DrawWatermark(int x, int y, const QString& file);
    // Draws the head or foot line as the table does when the device leaves it to it.
    void DrawHeadFootLine(TPageHeadFootBase* line, bool head);
    // Width of a head or foot text: its expanded text runs and its existing pictures.
    int MeasureHeadFootText(const QString& text);

    // ---- properties
    bool EnMergePaper() const { return FEnMergePaper; }
    void SetEnMergePaper(bool v) { FEnMergePaper = v; }
    const QStringList& TransTable() const { return FTransTable; }
    TDataPageBase* DataTable() const { return FDataTable; }
    int RowCnt() const { return FRowCnt; }
    void SetRowCnt(int v) { FRowCnt = v >= 1 && v <= 9 ? v : 1; }
    int ColCnt() const { return FColCnt; }
    void SetColCnt(int v) { FColCnt = v >= 1 && v <= 9 ? v : 1; }
    double MergeWidth() const { return FMergeWidth; }
    void SetMergeWidth(double v) { FMergeWidth = v; }
    bool DrawPosSign() const { return FDrawPosSign; }
    void SetDrawPosSign(bool v) { FDrawPosSign = v; }
    bool AutoCalcSplitPage() const { return FAutoCalcSplitPage; }
    void SetAutoCalcSplitPage(bool v) { FAutoCalcSplitPage = v; }
    // The origin of the printable area on the current sheet.
    int PageTop() const;
    int PageLeft() const;
    int PageBottom() const { return FPageBottom; }
    int PageRight() const { return FPageRight; }
    int PageWidth() const { return FPageWidth; }
    int PageWid() const { return FPageWidth; }
    int PageHeight() const { return FPageHeight; }
    int PageHi() const { return FPageHeight; }
    TPrinterOrientation PageOri() const { return FPageOri; }
    int PageRate() const { return FPageRate; }
    void SetPageRate(int v) { FPageRate = v; }
    int Rate() const { return FPageRate; }
    double VirtualPaperWidth() const { return FVirtualPaperWidth; }
    void SetVirtualPaperWidth(double v) { FVirtualPaperWidth = v; }
    double VirtualPaperHeight() const { return FVirtualPaperHeight; }
    void SetVirtualPaperHeight(double v) { FVirtualPaperHeight = v; }
    int DefaultStartPage() const { return FDefaultStartPage; }
    void SetDefaultStartPage(int v) { FDefaultStartPage = v; }
    int DefaultTotalPage() const { return FDefaultTotalPage; }
    void SetDefaultTotalPage(int v) { FDefaultTotalPage = v; }
    double ExcelXRate() const { return FExcelXRate; }
    void SetExcelXRate(double v) { FExcelXRate = v; }
    double ExcelYRate() const { return FExcelYRate; }
    void SetExcelYRate(double v) { FExcelYRate = v; }
    double ExcelPageRate() const { return FExcelPageRate; }
    void SetExcelPageRate(double v) { FExcelPageRate = v; }
    int OutExcelType() const { return FOutExcelType; }
    void SetOutExcelType(int v) { FOutExcelType = v; }
    bool ExcelNoPaged() const { return FExcelNoPaged; }
    bool IsPrintfirst() const { return FIsPrintfirst; }
    const TPrintDocEnvent& OnBeginDoc() const { return FOnBeginDoc; }
    void SetOnBeginDoc(TPrintDocEnvent e) { FOnBeginDoc = std::move(e); }
    const TPrintDocEnvent& OnEndDoc() const { return FOnEndDoc; }
    void SetOnEndDoc(TPrintDocEnvent e) { FOnEndDoc = std::move(e); }
    QString TopDef1() const { return FTopDef1; }
    QString TopDef2() const { return FTopDef2; }
    QString BotDef1() const { return FBotDef1; }
    QString BotDef2() const { return FBotDef2; }
    QString HeaderDef1() const { return FHeaderDef1; }
    void SetHeaderDef1(const QString& v) { FHeaderDef1 = v; }
    QString HeaderDef2() const { return FHeaderDef2; }
    void SetHeaderDef2(const QString& v) { FHeaderDef2 = v; }
    QString HeaderDef3() const { return FHeaderDef3; }
    void SetHeaderDef3(const QString& v) { FHeaderDef3 = v; }
    QString FooterDef1() const { return FFooterDef1; }
    void SetFooterDef1(const QString& v) { FFooterDef1 = v; }
    QString FooterDef2() const { return FFooterDef2; }
    void SetFooterDef2(const QString& v) { FFooterDef2 = v; }
    QString FooterDef3() const { return FFooterDef3; }
    void SetFooterDef3(const QString& v) { FFooterDef3 = v; }
    TPageHeadFoot* PageHead() const { return FPageHead.get(); }
    TPageHeadFoot* PageFoot() const { return FPageFoot.get(); }
    IPrintDevice* Device() const { return FDevice; }
    int PaperWidth() const { return FPaperWidth; }
    int PaperHeight() const { return FPaperHeight; }
    int MergeSpace() const { return FMergeSpace; }
    int PosLineLen() const { return FPosLineLen; }
    int CurRow() const { return FCurRow; }
    int CurCol() const { return FCurCol; }
    int WaterMarkX() const { return FWaterMarkX; }
    int WaterMarkY() const { return FWaterMarkY; }
    QString WaterMarkFile() const { return FWaterMarkFile; }
    void SetWaterMark(int x, int y, const QString& file)
    {
        FWaterMarkX = x;
        FWaterMarkY = y;
        FWaterMarkFile = file;
    }

    // ---- public fields
    int PageNum = 0;
    int SubPageNum = 0;
    int PageCount = 0;
    int PageNumBase = 0;
    int XOftPaper = 0;
    int YOftPaper = 0;
    bool IsPrintLast = false;
    QString TitleLabel;
    QString title;
    QString title2;
    int PageTypeNum = 0;
    // The first failure of a print macro function run for this table ("FN:
    // the macro's message"), empty while none failed: a table built by a
    // failed function is not the report it stands for.
    QString PrintMacroError;
    QString FontName;
    int FontSize = 0;
    QString TitleFontName;
    QString HeadFontName;
    int HeadSize = 0;
    double TextHi = 0;
    double TextWid = 0;
    int Fpage = 1;
    int FSubPage = 1;
    double FRate = 1;
    QString FDataTableName;

protected:
    // The progress window of the current run, null when quiet (tests reach it).
    TRunPrintDlg* RunDialog() const { return FRunDlg; }

    IPrintDevice* FDevice = nullptr;
    QStringList FTransTable;
    TDataPageBase* FDataTable = nullptr;
    int FPageTop = 0;
    int FPageBottom = 0;
    int FPageLeft = 0;
    int FPageRight = 0;
    int FPageWidth = 0;
    int FPageHeight = 0;
    int FPageRate = 100;
    TPrinterOrientation FPageOri = poPortrait;
    int FPaperWidth = 0;
    int FPaperHeight = 0;
    bool FEnMergePaper = true;
    int FRowCnt = 1;
    int FColCnt = 1;
    int FMergeSpace = 0;
    double FMergeWidth = 1.0;
    bool FDrawPosSign = true;
    int FPosLineLen = 0;
    double FVirtualPaperWidth = 0;
    double FVirtualPaperHeight = 0;
    bool FAutoCalcSplitPage = false;
    double FExcelXRate = 100;
    double FExcelYRate = 100;
    double FExcelPageRate = 100;
    int FOutExcelType = 1;
    std::unique_ptr<TPageHeadFoot> FPageHead;
    std::unique_ptr<TPageHeadFoot> FPageFoot;
    int FCurRow = 0;
    int FCurCol = 0;
    int FDefaultStartPage = -1;
    int FDefaultTotalPage = -1;
    bool FExcelNoPaged = false;
    bool FIsPrintfirst = false;
    QString FHeaderDef3, FBotDef1, FHeaderDef1, FFooterDef3, FFooterDef2, FTopDef2, FFooterDef1, FTopDef1,
        FHeaderDef2, FBotDef2;
    int FWaterMarkX = 0;
    int FWaterMarkY = 0;
    QString FWaterMarkFile;
    int FSize = 0;
    int FTitleSize = 0;
    int FLineHeight = 0;
    TPrintDocEnvent FOnEndDoc;
    TPrintDocEnvent FOnBeginDoc;

private:
    void DrawCross(int x, int y);
    // Reads "BOTTOMADJ" or "RIGHTADJ" of the table's section, falling back to
    // section "EXCEL", in pixels of the device.
    int ReadPrintAdjust(const QString& key);
    // The device the page settings go to while SetCanvas binds one.
    IPrintDevice* FApplyDevice = nullptr;
    TRunPrintDlg* FRunDlg = nullptr;
    // The device's document was aborted: its EndDoc must not follow.
    bool FAborted = false;
};

// Paper of width × length (0.1 mm) for the printer: the paper code and field
// flags of its paper record, and the Qt page size. Nothing happens on a
// printer without a device mode.
void SetPrinterPaper(TPrinter& printer, int width, int length);
