/*
 * Prints a paged table on a print device: it applies the stored page description, works out
 * margins, sheet grid and fonts, asks for the page count and draws page by page. PrintToDevice
 * runs that sequence, and ApplyPageSettings and SetCanvas fill the geometry fields that PageLeft,
 * PageTop, DrawTextBox and the head and foot code read. One logical page can spread over a grid of
 * sheets; SetSubPage then sets the offsets that shift the table under each sheet. Measuring and
 * drawing go through FDevice, so it has to be set first. The same layout state can be written to a
 * versioned stream or copied from another table.
 */
#include "PrintTableBase.h"

#include "IniFiles.h"
#include "LogUtils.h"
#include "PageInfo.h"
#include "Prompt.h"
#include "StreamUtils.h"
#include "SysIni.h"

#include <QApplication>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

KV_CLASS_IMPL(TPrintTableBase, TDataPageBase) {}

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

const QString PrintSection = QStringLiteral("System\\Print");

// The constructor reads its rates through this, so an Exception from the settings store gives the
// default instead of leaving the table unbuilt.
double ReadRegReal(const QString& ident, double def)
{
    try {
        return RegSysIni().ReadReal(PrintSection, ident, def);
    } catch (const Exception&) {
        return def;
    }
}

// The page-macro expander over the table's own translation table.
class TTableTrans : public TTransPrnStr {
public:
    // The table is an inherited member, so it is assigned in the body; an initializer list cannot
    // name it.
    explicit TTableTrans(const QStringList& table) { FTransTable = table; }
};

// A piece of a head or foot text: a text run or a picture file.
struct TPiece {
    // True makes Text a picture's file name, false makes it text still to be expanded by
    // TransPageText.
    bool Picture;
    QString Text;
};

// Cuts a text at its square brackets, which are dropped: "a[b]c" gives the text pieces a, b and c,
// and "[IMG=x.png]" gives one picture piece with the file x.png. Measuring and drawing both use
// this split, so their widths agree.
std::vector<TPiece> SplitPieces(const QString& text)
{
    std::vector<TPiece> pieces;
    QString run;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) != QLatin1Char('[')) {
            run += text.at(i++);
            continue;
        }
        // The first closing bracket ends the piece, so brackets do not nest: "[a[b]" gives "a[b".
        const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
        if (close < 0) {
            // A bracket that is not closed is ordinary text, kept together with all that follows
            // it.
            run += text.mid(i);
            break;
        }
        // Flushing the run before the bracket's piece keeps the pieces in reading order; an empty
        // run adds no piece.
        if (!run.isEmpty())
            pieces.push_back({false, run});
        run.clear();
        const QString inner = text.mid(i + 1, close - i - 1);
        if (inner.startsWith(QLatin1String("IMG=")))
            pieces.push_back({true, inner.mid(4)});
        else
            pieces.push_back({false, inner});
        i = close + 1;
    }
    if (!run.isEmpty())
        pieces.push_back({false, run});
    return pieces;
}

// A picture of a head, foot or watermark; null when the file is missing,
// an error when it is there but no picture this program reads.
std::shared_ptr<TGraphic> LoadPicture(const QString& file)
{
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return nullptr;
    auto g = std::make_shared<TGraphic>();
    // Throwing here ends the print run with an error message, while a missing file just leaves its
    // place empty.
    if (!g->LoadFromFile(file))
        throw Exception(S("不支持的图片格式"));
    return g;
}

// Pictures count as 150 pixels to the inch whatever the device: 300 pixels are 2 inches, so 1200
// device pixels at 600 ppi.
int Scaled(int pixels, int ppi) { return RoundEven(pixels * (ppi / 150.0)); }

}  // namespace

// ---------------------------------------------------------------- life

TPrintTableBase::TPrintTableBase()
    : FPageHead(std::make_unique<TPageHeadFoot>()), FPageFoot(std::make_unique<TPageHeadFoot>())
{
    // LoadFromStream expects the title label and the head, foot, top and bottom texts only in
    // versions above 1000, so this number has to stay above that as long as SaveToStream writes
    // them.
    SetVersion(1001);
    FOutExcelType = RegSysIni().ReadInteger(PrintSection, QStringLiteral("OutExcelType"), 1);
    // These percentages hold only until ApplyPageSettings replaces them with the page
    // description's own rates.
    FExcelXRate = ReadRegReal(QStringLiteral("ExcelXRate"), 100);
    FExcelYRate = ReadRegReal(QStringLiteral("ExcelYRate"), 100);
    FExcelPageRate = ReadRegReal(QStringLiteral("ExcelPageRate"), 100);
}

TPrintTableBase::~TPrintTableBase() = default;

// ---------------------------------------------------------------- slots

TPrintRunResult TPrintTableBase::Print(TPrintRange PrintRange, int FromPage, int ToPage, bool Quiet)
{
    // The printer device is created on first use, so a table can be built and laid out without
    // one.
    if (!DefaultPrinterDevice())
        CreateDefaultPrinterDevice();
    const IPrintDevicePtr device = DefaultPrinterDevice();
    return PrintToDevice(device.get(), PrintRange, FromPage, ToPage, Quiet);
}

void TPrintTableBase::PrintPage(int, int, int) {}
// The result becomes PageCount in PrintToDevice. With this body it is 0, so the page loop does not
// run and the document has no pages.
int TPrintTableBase::ScanTable() { return 0; }
// A table that cannot write itself into a workbook writes nothing.
TPrintRunResult TPrintTableBase::PrintExcel(TPrintRange, int, int, TOutToExcelBase*) { return prrFailed; }
void TPrintTableBase::PrintPageExcel(int, int, int) {}
void TPrintTableBase::SetDataTable(TDataPageBase* table) { FDataTable = table; }
// The number of sheets that one logical page takes: a grid of 2 rows and 3 columns gives 6.
// PrintToDevice calls PrintPage once for each of them.
int TPrintTableBase::GetPages(int) { return FEnMergePaper ? FRowCnt * FColCnt : 1; }
void TPrintTableBase::PageLayoutChanged() {}
void TPrintTableBase::SetBotDef1(const QString& text) { FBotDef1 = text; }
void TPrintTableBase::SetBotDef2(const QString& text) { FBotDef2 = text; }
void TPrintTableBase::SetTopDef1(const QString& text) { FTopDef1 = text; }
void TPrintTableBase::SetTopDef2(const QString& text) { FTopDef2 = text; }
void TPrintTableBase::SetExcelNoPaged(bool value) { FExcelNoPaged = value; }
TObjDebugMacro* TPrintTableBase::ObjMacro() { return nullptr; }

TPrintTableBase::TWidthOver TPrintTableBase::WidthOver() { return {}; }
QString TPrintTableBase::TotalsNote() { return {}; }

// Builds the message for a table wider than the paper: the columns cut or lost, then the ways to
// make it fit. It returns an empty text when nothing runs over, so callers can test for that.
QString TPrintTableBase::WidthOverText(const TWidthOver& w)
{
    if (!w.Over())
        return {};
    QStringList cols;
    for (const QString& c : w.Cut)
        cols << c + S("（部分）");
    for (const QString& c : w.Off)
        cols << c + S("（整列）");
    QStringList ways;
    // Turning the paper is offered only if the whole table then fits: with a table of 520 pt, a
    // landscape width of 700 pt qualifies and one of 500 pt does not.
    if (w.LandscapePt >= w.TablePt)
        ways << S("横向打印");
    if (w.FitRate > 0)
        ways << S("页面比例调到 %1% 或以下").arg(w.FitRate);
    // Narrowing the columns is offered in every case, so the list of ways is not empty when it is
    // joined below.
    ways << S("把列改窄 %1 pt").arg(w.TablePt - w.PrintablePt, 0, 'f', 1);
    // The last call passes both lists at once, so a percent sign with a digit in a column name is
    // not taken for a placeholder, as it could be if the lists were filled in one after the other.
    return S("表格宽 %1 pt，比可打印宽度 %2 pt 宽 %3 pt，打不下的列：%4；可%5。")
        .arg(w.TablePt, 0, 'f', 1)
        .arg(w.PrintablePt, 0, 'f', 1)
        .arg(w.TablePt - w.PrintablePt, 0, 'f', 1)
        .arg(cols.join(S("、")), ways.join(S("，或")));
}

// ---------------------------------------------------------------- the print run

TPrintRunResult TPrintTableBase::PrintToDevice(IPrintDevice* device, TPrintRange PrintRange, int FromPage,
                                               int ToPage, bool Quiet)
{
    // Without a device there is nothing to restore or close, so this case is reported and left
    // before any state is touched.
    if (!device) {
        const QString why = S("没有打印设备");
        TLogUtils::Error(QString(), QStringLiteral("TPrintTableBase.PrintToDevice"), why);
        PromptMessageBox(S("打印错：") + why, S("提示"), MB_OK | MB_ICONERROR);
        return prrFailed;
    }
    // Set this early because ReadPrintAdjust and the font and drawing methods use FDevice and not
    // the parameter.
    FDevice = device;
    device->SetTitle(title);
    // Remembered so that a failed run can put the printer choice back.
    const int oldIndex = device->GetPrinterIndex();
    std::unique_ptr<TRunPrintDlg> dlg;
    TPrintRunResult result = prrDone;
    QString error;
    try {
        // The paper of the page description goes to the printer before its
        // page size is read, so the first run on a new paper lays out on it.
        FApplyDevice = device;
        ApplyPageSettings();
        int top = 0, bottom = 0, left = 0, right = 0, rate = 100;
        bool landscape = false;
        // Only the orientation is needed from this first reading; SetCanvas reads the margins
        // again into the fields.
        GetPageRangeByType(device->GetCanvas(), top, bottom, left, right, rate, landscape, PageTypeNum);
        FPageOri = landscape ? poLandscape : poPortrait;
        // The orientation must be set before the page height and width are read in the next call,
        // since turning the paper changes both.
        device->SetOrientation(FPageOri);
        SetCanvas(device, device->GetPageHeight(), device->GetPageWidth());
        const int bottomAdj = ReadPrintAdjust(QStringLiteral("BOTTOMADJ"));
        const int rightAdj = ReadPrintAdjust(QStringLiteral("RIGHTADJ"));
        // This has to follow SetCanvas, which fills the margins and the rate passed here. The two
        // adjustments are taken off the right and bottom margins, so a positive one leaves more
        // room for the table.
        device->SetupPage(FPageOri == poLandscape, PageLeft(), FPageRight - rightAdj, PageTop(),
                          FPageBottom - bottomAdj, FPageRate);
        // Scanning comes after the layout, because how many rows fit on a page depends on the page
        // size and fonts set by SetCanvas.
        PageCount = ScanTable();
        // The progress window needs a widget application, so a program running with a bare
        // QCoreApplication prints without it, as a quiet run does.
        if (!Quiet && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            dlg = std::make_unique<TRunPrintDlg>();
            dlg->SetName(title);
            dlg->SetPageCount(PageCount);
            dlg->SetPageNum(1);
            dlg->show();
        }
        // FRunDlg only borrows the window, which dlg owns; it is cleared below before dlg goes
        // away.
        FRunDlg = dlg.get();
        FAborted = false;
        BeginPrintDoc();
        FIsPrintfirst = true;
        try {
            for (int i = 1; i <= PageCount; ++i) {
                if (dlg) {
                    // Handling events here lets the user close the window. A hidden window is read
                    // as a cancel, noticed between logical pages and not between the sheets of one
                    // page.
                    QCoreApplication::processEvents();
                    if (!dlg->isVisible()) {
                        device->Abort();
                        FAborted = true;
                        result = prrCancelled;
                        break;
                    }
                }
                // Skipped pages still count in the numbering: printing 3 to 4 of 9 keeps the page
                // numbers 3 and 4.
                if (PrintRange != prAllPages && (i < FromPage || i > ToPage))
                    continue;
                if (dlg)
                    dlg->SetPageNum(i);
                int n = GetPages(i);
                if (n <= 0)
                    n = 1;
                // Judged against the whole table and not the chosen range: printing pages 2 to 3
                // of 5 leaves this false throughout.
                IsPrintLast = i == PageCount;
                for (int j = 1; j <= n; ++j) {
                    // The new page is started before a sheet and not after it, so the document
                    // does not end with a blank one. The flag falls after the first sheet printed,
                    // which need not belong to page 1.
                    if (!FIsPrintfirst)
                        device->NewPage();
                    PageNum = i;
                    SubPageNum = j;
                    PrintPage(0, i, j);
                    FIsPrintfirst = false;
                }
            }
        } catch (...) {
            // The document is closed even after a failure, and an error from closing it is dropped
            // so that the first one is the one reported.
            try {
                EndPrintDoc();
            } catch (...) {
            }
            throw;
        }
        EndPrintDoc();
    } catch (const Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    FApplyDevice = nullptr;
    FRunDlg = nullptr;
    if (!error.isNull()) {
        // Restoring the printer may fail as well; that must not hide the error about to be shown.
        try {
            device->SetPrinterIndex(oldIndex);
        } catch (...) {
        }
        // The progress window is removed, and its closing processed, before the message box opens.
        dlg.reset();
        QCoreApplication::processEvents();
        TLogUtils::Error(QString(), QStringLiteral("TPrintTableBase.PrintToDevice"),
                         QStringLiteral("%1: %2").arg(title, error));
        PromptMessageBox(S("打印错：") + error, S("提示"), MB_OK | MB_ICONERROR);
        return prrFailed;
    }
    return result;
}

void TPrintTableBase::BeginPrintDoc()
{
    // A handler that sets done has started the document itself, and the device's own start is then
    // skipped.
    bool done = false;
    if (FOnBeginDoc)
        FOnBeginDoc(this, FDevice, done);
    if (!done)
        FDevice->BeginDoc();
}

void TPrintTableBase::EndPrintDoc()
{
    // The handler is called after a cancel too; only the device's EndDoc depends on FAborted.
    bool done = false;
    if (FOnEndDoc)
        FOnEndDoc(this, FDevice, done);
    // A document the user stopped stays stopped: ending it would make a cut
    // file look whole.
    if (!done && !FAborted)
        FDevice->EndDoc();
}

// Counts the pages by doing the same preparation as PrintToDevice, but starts no document. It
// gives 0 when there is no default device. The layout fields and FDevice are changed by it just as
// by a real run.
int TPrintTableBase::GetTotalPages()
{
    const IPrintDevicePtr device = DefaultPrinterDevice();
    if (!device)
        return 0;
    FApplyDevice = device.get();
    // Clears FApplyDevice on every way out, including an exception from the scan.
    struct TReset {
        IPrintDevice*& p;
        ~TReset() { p = nullptr; }
    } reset{FApplyDevice};
    ApplyPageSettings();
    int top = 0, bottom = 0, left = 0, right = 0, rate = 100;
    bool landscape = false;
    GetPageRangeByType(device->GetCanvas(), top, bottom, left, right, rate, landscape, PageTypeNum);
    device->SetOrientation(landscape ? poLandscape : poPortrait);
    SetCanvas(device.get(), device->GetPageHeight(), device->GetPageWidth());
    return ScanTable();
}

// Reads a margin correction in centimetres and returns device pixels: 0.5 at 600 ppi gives 118.
// The page type's section comes first, then the EXCEL section, then 0; a text that is no number
// falls back in the same order.
int TPrintTableBase::ReadPrintAdjust(const QString& key)
{
    TIniFile ini(PageSettingsFileName());
    const QString fallback = ini.ReadString(QStringLiteral("EXCEL"), key, QStringLiteral("0"));
    const QString text = ini.ReadString(PageSectionName(PageTypeNum), key, fallback);
    double cm = 0;
    if (!TryStrToFloat(text, cm) && !TryStrToFloat(fallback, cm))
        cm = 0;
    return RoundEven(cm * FDevice->GetCanvas()->Font().PixelsPerInch() / 2.54);
}

// ---------------------------------------------------------------- geometry

bool TPrintTableBase::ApplyPageSettings()
{
    // During preparation the device being set up goes before the one in use, since FDevice may
    // still be that of an earlier run.
    IPrintDevice* device = FApplyDevice ? FApplyDevice : FDevice;
    auto* printerDevice = dynamic_cast<TPrinterDevice*>(device);
    TPrinter* printer = printerDevice ? printerDevice->Printer() : nullptr;
    if (printer) {
        TCanvas* c = printer->Canvas();
        const QString sample = S("国");
        (void)c->TextHeight(sample);
        (void)c->TextWidth(sample);
    }
    TPageInfo info;
    info.LoadFromFile(PageTypeNum);
    // Paper and orientation are left alone once the printer has a document open. The paper size is
    // in centimetres, and times 100 it gives the tenths of a millimetre that SetPrinterPaper
    // expects: 21 becomes 2100.
    if (printer && !printer->Printing()) {
        SetPrinterPaper(*printer, RoundEven(info.PaperWidth() * 100), RoundEven(info.PaperHeight() * 100));
        printer->SetOrientation(info.IsPortrait() ? poPortrait : poLandscape);
    }
    // The offsets belong to the paper and orientation just set, so they are refreshed after them.
    if (printerDevice)
        printerDevice->UpdatePrinterOffsets();
    // Both the page description and the table must allow merging; otherwise the grid is a single
    // sheet. With a user-defined size, the row and column counts set here are worked out again by
    // SetCanvas.
    if (info.MergePage() && FEnMergePaper) {
        FMergeWidth = info.MergeWidth();
        SetRowCnt(info.RowCnt());
        SetColCnt(info.ColCnt());
        if (info.MergeUserDef()) {
            FVirtualPaperWidth = info.VPaperWidth();
            FVirtualPaperHeight = info.VPaperHeight();
            FAutoCalcSplitPage = true;
        } else {
            FVirtualPaperWidth = FVirtualPaperHeight = 0;
            FAutoCalcSplitPage = false;
        }
    } else {
        FRowCnt = FColCnt = 1;
        FVirtualPaperWidth = FVirtualPaperHeight = 0;
        FAutoCalcSplitPage = false;
    }
    // The base is one less than the first page number, so a start of 1 gives 0. A
    // FDefaultStartPage of 0 or more replaces it and is itself the base, without the subtraction.
    PageNumBase = FDefaultStartPage < 0 ? info.StartPageNum() - 1 : FDefaultStartPage;
    // This overwrites the head and foot on each call. Texts that must survive it belong in the
    // FHeaderDef and FFooterDef fields, which DrawHeadFoot applies later.
    FPageHead->AssignFrom(info.PageHead());
    FPageFoot->AssignFrom(info.PageFoot());
    FExcelXRate = info.ExcelXRate();
    FExcelYRate = info.ExcelYRate();
    FExcelPageRate = info.ExcelPageRate();
    return true;
}

void TPrintTableBase::SetCanvas(IPrintDevice* Device, int PageHeight, int PageWidth)
{
    // Saved and put back because PrintToDevice and GetTotalPages call this while FApplyDevice is
    // already set for their own use.
    IPrintDevice* const applying = FApplyDevice;
    FApplyDevice = Device;
    ApplyPageSettings();
    FApplyDevice = applying;
    FDevice = Device;
    bool landscape = false;
    GetPageRangeByType(Device->GetCanvas(), FPageTop, FPageBottom, FPageLeft, FPageRight, FPageRate, landscape,
                       PageTypeNum);
    FPageOri = landscape ? poLandscape : poPortrait;
    // This first call sees the new margins but still the former page width and height; the second
    // one below comes when those are settled too.
    PageLayoutChanged();
    const int ppi = Device->GetFont()->PixelsPerInch();
    // Pixels per centimetre, cut to four decimals: 600 ppi gives 236.2204. The 64-bit product is
    // needed, as 600 times 100000000 does not fit in 32 bits.
    const double p = double(int64_t(ppi) * 100000000 / 25400) / 10000;
    FMergeSpace = RoundEven(p * FMergeWidth);
    FPosLineLen = RoundEven(p / 2.54 * 0.2);
    const int vw = RoundEven(p * FVirtualPaperWidth);
    const int vh = RoundEven(p * FVirtualPaperHeight);
    if (FAutoCalcSplitPage) {
        const int spanW = PageWidth - 2 * FMergeSpace;
        const int spanH = PageHeight - 2 * FMergeSpace;
        // Adding 0.99 before cutting rounds up but forgives an excess of up to about one hundredth
        // of a sheet: a ratio of 2.005 gives 2 columns, 2.02 gives 3. A sheet with no room between
        // its joining strips counts as one.
        SetColCnt(spanW > 0 ? int(std::trunc(double(vw + FPageLeft + FPageRight - 2 * FMergeSpace) / spanW + 0.99))
                            : 1);
        SetRowCnt(spanH > 0 ? int(std::trunc(double(vh + FPageTop + FPageBottom - 2 * FMergeSpace) / spanH + 0.99))
                            : 1);
    } else {
        // Joining strips exist only with a user-defined virtual size; any other grid puts the
        // printable areas edge to edge.
        FMergeSpace = 0;
    }
    // FPaperWidth and FPaperHeight mean the full sheet when there are joining strips and only the
    // area inside the margins when there are none; SetSubPage relies on this. With two columns of
    // 1000, side margins of 50 and strips of 20, the page width is 2000 - 100 - 40 = 1860.
    if (FMergeSpace > 0) {
        FPaperHeight = PageHeight;
        FPaperWidth = PageWidth;
        FPageHeight = PageHeight * FRowCnt - FPageBottom - FPageTop - (FRowCnt - 1) * 2 * FMergeSpace;
        FPageWidth = PageWidth * FColCnt - FPageLeft - FPageRight - (FColCnt - 1) * 2 * FMergeSpace;
    } else {
        FPaperHeight = PageHeight - FPageBottom - FPageTop;
        FPaperWidth = PageWidth - FPageLeft - FPageRight;
        FPageHeight = FPaperHeight * FRowCnt;
        FPageWidth = FPaperWidth * FColCnt;
    }
    // A virtual size smaller than the grid limits the table to it; a larger one has no effect
    // here.
    if (vw > 0 && vw < FPageWidth)
        FPageWidth = vw;
    if (vh > 0 && vh < FPageHeight)
        FPageHeight = vh;
    PageLayoutChanged();
    // The base text size follows the resolution and the page rate: 600 ppi at 100 percent gives 80
    // pixels. LoadPrintFonts scales from it, so it has to be set first.
    TextWid = TextHi = ppi * double(FPageRate) / 18000 * 24;
    LoadPrintFonts();
}

// Chooses the sheet of the grid, counted from 1 along the rows: with 3 columns, sheet 5 is the
// second row's second column. It must run before a sheet is drawn, as PageLeft and PageTop use its
// offsets. FColCnt is the divisor and must not be 0.
bool TPrintTableBase::SetSubPage(int, int subpage)
{
    if (!FEnMergePaper)
        return false;
    FCurRow = (subpage - 1) / FColCnt;
    FCurCol = (subpage - 1) % FColCnt;
    if (FMergeSpace > 0) {
        YOftPaper = FCurRow == 0 ? 0
                                 : FPaperHeight + (FCurRow - 1) * (FPaperHeight - 2 * FMergeSpace) - FPageTop -
                                       FMergeSpace;
        // With sheets of 1000, a left margin of 50 and strips of 20, the second column's offset is
        // 1000 - 50 - 20 = 930. Table position 930 is then at 980 on the first sheet and at 20 on
        // the second, so the table goes on exactly where the strips meet.
        XOftPaper = FCurCol == 0
                        ? 0
                        : FPaperWidth + (FCurCol - 1) * (FPaperWidth - 2 * FMergeSpace) - FPageLeft - FMergeSpace;
    } else {
        XOftPaper = FCurCol * FPaperWidth;
        YOftPaper = FCurRow * FPaperHeight;
    }
    if (FDrawPosSign && FDevice) {
        FDevice->SetPenColor(clBlack);
        FDevice->SetPenStyle(psSolid);
        FDevice->SetPenWidth(1);
        // A corner gets its cross only if another sheet joins along one of its two sides, so a
        // single sheet shows none.
        const bool notFirstCol = FCurCol > 0, notFirstRow = FCurRow > 0;
        const bool notLastCol = FCurCol + 1 < FColCnt, notLastRow = FCurRow + 1 < FRowCnt;
        if (notFirstCol || notFirstRow)
            DrawCross(FMergeSpace, FMergeSpace);
        if (notFirstCol || notLastRow)
            DrawCross(FMergeSpace, FPaperHeight - FMergeSpace);
        if (notLastCol || notFirstRow)
            DrawCross(FPaperWidth - FMergeSpace, FMergeSpace);
        if (notLastCol || notLastRow)
            DrawCross(FPaperWidth - FMergeSpace, FPaperHeight - FMergeSpace);
    }
    return false;
}

void TPrintTableBase::DrawCross(int x, int y)
{
    FDevice->MoveTo(x - FPosLineLen, y);
    FDevice->LineTo(x + FPosLineLen, y);
    FDevice->MoveTo(x, y - FPosLineLen);
    FDevice->LineTo(x, y + FPosLineLen);
}

int TPrintTableBase::PageTop() const
{
    if (!FEnMergePaper)
        return FPageTop;
    // Where table position 0 lies on the current sheet; on later rows this is usually negative,
    // which moves the earlier part off the paper. A joined sheet starts at the strip and not at
    // the margin.
    return (FMergeSpace > 0 && FCurRow > 0 ? FMergeSpace : FPageTop) - YOftPaper;
}

int TPrintTableBase::PageLeft() const
{
    if (!FEnMergePaper)
        return FPageLeft;
    return (FMergeSpace > 0 && FCurCol > 0 ? FMergeSpace : FPageLeft) - XOftPaper;
}

int TPrintTableBase::TenthMMToPixels(double v)
{
    // Turns tenths of a millimetre into pixels: 100, which is 10 mm, gives 236 at 600 ppi.
    return RoundEven(FDevice->GetFont()->PixelsPerInch() / 254.1 * v);
}

void TPrintTableBase::DrawTextBox(IPrintDevice* device, const QString& text, int left, int top, int width,
                                  int height, TFieldAlign alignH, TFieldAlign alignV, bool wrap, bool defaultFmt)
{
    // The position counts from the table's corner. The right and bottom edges are the last pixels
    // inside the box, so a width of 100 from 0 ends at 99.
    const TRect r{PageLeft() + left, PageTop() + top, PageLeft() + left + width - 1, PageTop() + top + height - 1};
    device->TextRect(text, r, alignH, alignV, wrap, defaultFmt);
}

void TPrintTableBase::LoadPrintFonts()
{
    TIniFile ini(PageSettingsFileName());
    const QString sec = PageSectionName(PageTypeNum);
    // Reads one face and its size in percent. A size below 50 or one that is no number counts as
    // 100, and one above 200 is cut to 200: "30" gives 100, "250" gives 200.
    auto read = [&](const char* nameKey, const char* sizeKey, double factor, QString& name, int& height) {
        name = FDevice->TransFontName(ini.ReadString(sec, QLatin1String(nameKey), QString()));
        if (name.isEmpty())
            name = S("宋体");
        double size = 100;
        if (!TryStrToFloat(ini.ReadString(sec, QLatin1String(sizeKey), QStringLiteral("100")), size))
            size = 100;
        if (size < 50)
            size = 100;
        else if (size > 200)
            size = 200;
        // The height is negative, which in font terms asks for the character height without the
        // extra leading. With TextHi at 80, a title at 100 percent gets -160 through its factor of
        // 2.
        height = -RoundEven(TextHi * factor * size / 100);
    };
    read("TITLENAME", "TITLESIZE", 2, TitleFontName, FTitleSize);
    read("CONTENTNAME", "CONTENTSIZE", 1, FontName, FontSize);
    // The body's face with its size: rows are measured and drawn in it, not
    // in the face the column heads were drawn in last.
    FDevice->GetFont()->SetName(FontName);
    FDevice->GetFont()->SetHeight(FontSize);
    read("HEADNAME", "HEADSIZE", 1, HeadFontName, HeadSize);
}

// ---------------------------------------------------------------- page texts

void TPrintTableBase::UpdateTransTable(const QString& VName, const QString& Val)
{
    // The equals sign belongs to the prefix, so a name that merely begins like another does not
    // match its line.
    const QString prefix = VName + QLatin1Char('=');
    for (QString& line : FTransTable) {
        if (line.startsWith(prefix)) {
            line = prefix + Val;
            return;
        }
    }
    // An entry is added only when none was found, so names set through here stay unique.
    FTransTable.append(prefix + Val);
}

void TPrintTableBase::ReplacePageMacro(QString& text, const QString& name, const QString& value)
{
    const QString macro = QLatin1Char('%') + name + QLatin1Char('%');
    // Only the first occurrence is replaced; a text without the macro stays as it is.
    const qsizetype at = text.indexOf(macro);
    if (at >= 0)
        text.replace(at, macro.size(), value);
}

QString TPrintTableBase::TransPageText(const QString& text)
{
    if (text.isEmpty())
        return {};
    // A leading equals sign makes the rest an expression to evaluate; any other text goes through
    // the macro expander. The expander is built anew each time, so it sees the current page number
    // and table.
    if (text.startsWith(QLatin1Char('=')))
        return GetExpValue(text.mid(1)).ToString();
    TTableTrans trans(FTransTable);
    trans.SetPageNum(PageNum);
    trans.SetPageCount(PageCount);
    trans.SetPageNumBase(PageNumBase);
    trans.SetDefaultTotalPage(FDefaultTotalPage);
    return trans.TransStr(text);
}

// ---------------------------------------------------------------- head and foot

void TPrintTableBase::DrawHeadFoot()
{
    // The texts set on the table replace the page description's, each only if not empty. This is
    // done before the copies are taken, so these texts stay in the templates afterwards.
    if (!FHeaderDef1.isEmpty())
        FPageHead->SetLeft(FHeaderDef1);
    if (!FHeaderDef2.isEmpty())
        FPageHead->SetMid(FHeaderDef2);
    if (!FHeaderDef3.isEmpty())
        FPageHead->SetRight(FHeaderDef3);
    if (!FFooterDef1.isEmpty())
        FPageFoot->SetLeft(FFooterDef1);
    if (!FFooterDef2.isEmpty())
        FPageFoot->SetMid(FFooterDef2);
    if (!FFooterDef3.isEmpty())
        FPageFoot->SetRight(FFooterDef3);
    // The copies are declared before the objects that restore from them and therefore outlive
    // them. Without the restoring, the second page would find page 1's number already in place of
    // the macro.
    TPageHeadFoot head, foot;
    head.AssignFrom(FPageHead.get());
    foot.AssignFrom(FPageFoot.get());
    // The templates come back however the drawing ends.
    struct TRestore {
        TPageHeadFoot* target;
        TPageHeadFoot* copy;
        ~TRestore() { target->AssignFrom(copy); }
    } restoreHead{FPageHead.get(), &head}, restoreFoot{FPageFoot.get(), &foot};
    for (TPageHeadFoot* line : {FPageHead.get(), FPageFoot.get()}) {
        line->SetLeft(TransPageText(line->Left()));
        line->SetMid(TransPageText(line->Mid()));
        line->SetRight(TransPageText(line->Right()));
    }
    // A device that takes the head and foot itself returns true; for the others they are drawn
    // here as lines, pictures and text.
    if (!FDevice->SetHeadFoot(FPageHead.get(), FPageFoot.get())) {
        DrawHeadFootLine(FPageHead.get(), true);
        DrawHeadFootLine(FPageFoot.get(), false);
    }
}

// Measures in the font now set on the device, so the text's own font has to be chosen first.
// Missing pictures add no width, just as they take none when drawn.
int TPrintTableBase::MeasureHeadFootText(const QString& text)
{
    const int ppi = FDevice->GetFont()->PixelsPerInch();
    int w = 0;
    for (const TPiece& piece : SplitPieces(text)) {
        if (piece.Picture) {
            if (const auto g = LoadPicture(piece.Text))
                w += Scaled(g->Width(), ppi);
        } else {
            w += FDevice->TextWidth(TransPageText(piece.Text));
        }
    }
    return w;
}

void TPrintTableBase::DrawHeadFootLine(TPageHeadFootBase* line, bool head)
{
    // The position counts from the table's top edge. A head 10 mm down the sheet, 236 pixels at
    // 600 ppi, with a top margin of 300 has y = -64. A foot's distance is measured up from the
    // lower edge, to which the bottom margin is added back.
    int y = head ? TenthMMToPixels(line->Pos()) - FPageTop
                 : FPaperHeight + FPageBottom - TenthMMToPixels(line->Pos());
    const int left = PageLeft(), top = PageTop();
    // A line of the given width (0.1 mm) 0.2 mm below the position, the position then below it.
    const int offset = TenthMMToPixels(2);
    // The edges of the separator's lines: the head's texts keep clear above
    // the first, the foot's below the last.
    int firstTop = INT_MAX, lastBottom = INT_MIN;
    auto rule = [&](int width) {
        FDevice->SetPenWidth(width / 254.0 * 180);
        const int at = y + offset;
        FDevice->MoveTo(left, top + at);
        FDevice->LineTo(left + FPageWidth, top + at);
        // The width is read back from the pen because the device may have changed what was asked.
        // Half of it, rounded up, is how far the rule reaches to each side: a pen of 3 counts as
        // 2.
        const int pen = FDevice->GetPen()->Width;
        firstTop = std::min(firstTop, at - (pen + 1) / 2);
        lastBottom = std::max(lastBottom, at + (pen + 1) / 2);
        y = at + TenthMMToPixels(width);
    };
    FDevice->SetPenColor(clBlack);
    FDevice->SetPenStyle(psSolid);
    const int position = y;
    switch (line->LineType()) {
    case 1:
        rule(2);
        break;
    case 2:
        rule(4);
        break;
    case 3:
        // At 600 ppi the first rule lies 5 pixels below the position and the second 24 below it: 5
        // + 5 + 9 + 5.
        rule(2);
        y += TenthMMToPixels(4);
        rule(2);
        break;
    default:
        break;
    }
    // The head's texts stand above its position, the foot's below its separator.
    if (head)
        y = position;
    const QString texts[3] = {line->Left(), line->Mid(), line->Right()};
    if (texts[0].isEmpty() && texts[1].isEmpty() && texts[2].isEmpty())
        return;
    const TFontEx* fonts[3] = {line->FontLeft(), line->FontMid(), line->FontRight()};
    const int ppi = FDevice->GetFont()->PixelsPerInch();
    // Every text keeps clear of every rule: of the separator's lines, and a
    // head standing on the table's top edge of it.
    const int clear = TPrintDeviceBase::RuleClearance(ppi);
    // Measured on the texts' ink: a "/" or a "g" reaches below the em box.
    int above = 0, below = 0;
    // The three texts share one baseline position, so the largest reach of any of them is needed
    // before the first is drawn. The device's font is changed for this and put back. On other
    // devices both reaches stay 0.
    if (auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice)) {
        const QString face = FDevice->GetFont()->Name();
        const TFontStyles style = FDevice->GetFont()->Style();
        const int height = FDevice->GetFont()->Height();
        for (int k = 0; k < 3; ++k) {
            if (texts[k].isEmpty())
                continue;
            const int fh = int(std::lround(fonts[k]->Size() * double(ppi) / 72));
            FDevice->SetFont(FDevice->TransFontName(fonts[k]->Name()), fonts[k]->Style(), -fh);
            const TPrintDeviceBase::TInk ink = dev->InkBeyondEm(TransPageText(texts[k]));
            above = std::max(above, ink.AboveAt(fh));
            below = std::max(below, ink.BelowAt(fh));
        }
        FDevice->SetFont(face, style, height);
    }
    if (head) {
        // For a head, y is the bottom of the texts; it only moves up, until the ink under the em
        // box also clears the first rule.
        if (firstTop != INT_MAX)
            y = std::min(y, firstTop - clear - below);
        int tallest = 0;
        for (int k = 0; k < 3; ++k)
            if (!texts[k].isEmpty())
                tallest = std::max(tallest, int(std::lround(fonts[k]->Size() * double(ppi) / 72)));
        // Lifts the head only when its texts would touch the table's top edge at 0. With a
        // clearance of 5, ink 10 below and a height of 50, y = 0 becomes -15, but y = 60 stays, as
        // that text begins 10 below the edge.
        if (y > -clear - below && y - tallest < clear)
            y = -clear - below;
    } else if (lastBottom != INT_MIN) {
        // For a foot, y is the top of the texts; it only moves down, away from the last rule.
        y = std::max(y, lastBottom + clear + above);
    }
    for (int k = 0; k < 3; ++k) {
        if (texts[k].isEmpty())
            continue;
        FDevice->SetFont(FDevice->TransFontName(fonts[k]->Name()), fonts[k]->Style(),
                         -int(std::lround(fonts[k]->Size() * double(ppi) / 72)));
        const int fh = std::abs(FDevice->GetFontHeight());
        const int w = MeasureHeadFootText(texts[k]);
        // The outer texts keep a quarter of the font height from the page's sides. With a width of
        // 1000, a text of 200 and a height of 40, x is 10, 400 or 790.
        int x = k == 0 ? fh / 4 : k == 1 ? (FPageWidth - w) / 2 : FPageWidth - w - fh / 4;
        for (const TPiece& piece : SplitPieces(texts[k])) {
            if (piece.Picture) {
                const auto g = LoadPicture(piece.Text);
                if (!g)
                    continue;
                const int pw = Scaled(g->Width(), ppi), ph = Scaled(g->Height(), ppi);
                // A head's picture stands with its lower edge on y and a foot's hangs from it, in
                // line with the texts beside it.
                const int pt = head ? y - ph : y;
                FDevice->StretchDraw(TRect{left + x, top + pt, left + x + pw, top + pt + ph}, g.get());
                x += pw;
            } else {
                // TextOut's result is taken as the x where the text ended, which is where the next
                // piece starts.
                x = FDevice->TextOut(left + x, top + (head ? y - fh : y), TransPageText(piece.Text)) - left;
            }
        }
    }
}

// Admits only the listed file endings, compared without regard to case, before the content is
// tried. A missing file gives null before its ending is looked at, so only an existing file of
// another kind is an error.
std::shared_ptr<TGraphic> TPrintTableBase::LoadPrintPicture(const QString& file)
{
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return nullptr;
    static const QStringList known = {QStringLiteral("BMP"), QStringLiteral("JPG"), QStringLiteral("JPEG"),
                                      QStringLiteral("PNG"), QStringLiteral("EMF"), QStringLiteral("GIF")};
    if (!known.contains(QFileInfo(file).suffix().toUpper()))
        throw Exception(S("不支持的图片格式"));
    return LoadPicture(file);
}

void TPrintTableBase::DrawWatermark(int x, int y, const QString& file)
{
    const auto g = LoadPrintPicture(file);
    if (!g)
        return;
    const int ppi = FDevice->GetFont()->PixelsPerInch();
    // The position is in tenths of a millimetre from the table's corner. On a grid of sheets the
    // offsets are part of it, so each sheet shows its share of one picture.
    const int l = PageLeft() + TenthMMToPixels(x), t = PageTop() + TenthMMToPixels(y);
    FDevice->StretchDraw(TRect{l, t, l + Scaled(g->Width(), ppi), t + Scaled(g->Height(), ppi)}, g.get());
}

// ---------------------------------------------------------------- stream

void TPrintTableBase::SaveToStream(TStream& s)
{
    // The order and the widths of the fields are the format itself: LoadFromStream reads them back
    // in the same sequence, so a change here needs the same change there, under a version check if
    // older data must still load.
    TDataPageBase::SaveToStream(s);
    WriteStreamString(s, title);
    WriteStreamString(s, title2);
    WriteStreamInteger(s, PageTypeNum);
    WriteStreamString(s, FontName);
    WriteStreamString(s, TitleFontName);
    for (int32_t v : {FSize, FTitleSize, FLineHeight, FPageTop, FPageBottom, FPageLeft, FPageRight, FPageWidth,
                      FPageHeight, FPageRate})
        WriteStreamInteger(s, v);
    WriteStreamByte(s, FPageOri == poLandscape ? 1 : 0);
    WriteStreamBoolean(s, FEnMergePaper);
    for (int32_t v : {XOftPaper, YOftPaper, FRowCnt, FColCnt, FMergeSpace})
        WriteStreamInteger(s, v);
    WriteStreamDouble(s, FMergeWidth);
    WriteStreamBoolean(s, FDrawPosSign);
    WriteStreamInteger(s, FPosLineLen);
    WriteStreamDouble(s, FVirtualPaperWidth);
    WriteStreamDouble(s, FVirtualPaperHeight);
    WriteStreamBoolean(s, FAutoCalcSplitPage);
    FPageHead->SaveToStream(s);
    FPageFoot->SaveToStream(s);
    for (const QString* t : {&TitleLabel, &FHeaderDef1, &FHeaderDef2, &FHeaderDef3, &FFooterDef1, &FFooterDef2,
                             &FFooterDef3, &FTopDef1, &FTopDef2, &FBotDef1, &FBotDef2})
        WriteStreamString(s, *t);
}

void TPrintTableBase::LoadFromStream(TStream& s)
{
    try {
        TDataPageBase::LoadFromStream(s);
        // The checks below let older data load: up to version 200 it ends after the orientation,
        // and up to 1000 after the head and foot. Fields it does not contain keep the values they
        // have in this object.
        const int32_t v = LoadingVer();
        ReadStreamString(s, title);
        ReadStreamString(s, title2);
        ReadStreamInteger(s, PageTypeNum);
        ReadStreamString(s, FontName);
        ReadStreamString(s, TitleFontName);
        for (int32_t* p : {&FSize, &FTitleSize, &FLineHeight, &FPageTop, &FPageBottom, &FPageLeft, &FPageRight,
                           &FPageWidth, &FPageHeight, &FPageRate})
            ReadStreamInteger(s, *p);
        FPageOri = ReadStreamByte(s) ? poLandscape : poPortrait;
        if (v > 200) {
            ReadStreamBoolean(s, FEnMergePaper);
            for (int32_t* p : {&XOftPaper, &YOftPaper, &FRowCnt, &FColCnt, &FMergeSpace})
                ReadStreamInteger(s, *p);
            ReadStreamDouble(s, FMergeWidth);
            ReadStreamBoolean(s, FDrawPosSign);
            ReadStreamInteger(s, FPosLineLen);
            ReadStreamDouble(s, FVirtualPaperWidth);
            ReadStreamDouble(s, FVirtualPaperHeight);
            ReadStreamBoolean(s, FAutoCalcSplitPage);
            FPageHead->LoadFromStream(s);
            FPageFoot->LoadFromStream(s);
        }
        if (v > 1000) {
            for (QString* t : {&TitleLabel, &FHeaderDef1, &FHeaderDef2, &FHeaderDef3, &FFooterDef1, &FFooterDef2,
                               &FFooterDef3, &FTopDef1, &FTopDef2, &FBotDef1, &FBotDef2})
                ReadStreamString(s, *t);
        }
    } catch (const EReadError& e) {
        // The type of the error is kept, so callers can still catch it as a read error. The fields
        // read before the break have already been changed.
        throw EReadError(S("打印表数据不完整：") + e.Message());
    }
}

void TPrintTableBase::AssignFrom(TDataPageBase* source)
{
    // A source of another kind, or the table itself, skips the layout fields and goes straight to
    // the base class.
    if (auto* t = dynamic_cast<TPrintTableBase*>(source); t && t != this) {
        title = t->title;
        PageTypeNum = t->PageTypeNum;
        FontName = t->FontName;
        TitleFontName = t->TitleFontName;
        FSize = t->FSize;
        FTitleSize = t->FTitleSize;
        FLineHeight = t->FLineHeight;
        FPageTop = t->FPageTop;
        FPageBottom = t->FPageBottom;
        FPageLeft = t->FPageLeft;
        FPageRight = t->FPageRight;
        FPageWidth = t->FPageWidth;
        FPageHeight = t->FPageHeight;
        FPageRate = t->FPageRate;
        FPageOri = t->FPageOri;
        FEnMergePaper = t->FEnMergePaper;
        XOftPaper = t->XOftPaper;
        YOftPaper = t->YOftPaper;
        FRowCnt = t->FRowCnt;
        FColCnt = t->FColCnt;
        FMergeSpace = t->FMergeSpace;
        FMergeWidth = t->FMergeWidth;
        FDrawPosSign = t->FDrawPosSign;
        FPosLineLen = t->FPosLineLen;
        FVirtualPaperWidth = t->FVirtualPaperWidth;
        FVirtualPaperHeight = t->FVirtualPaperHeight;
        FAutoCalcSplitPage = t->FAutoCalcSplitPage;
        // The head and foot are copied into this table's own objects, so the two tables share
        // neither.
        FPageHead->AssignFrom(t->FPageHead.get());
        FPageFoot->AssignFrom(t->FPageFoot.get());
    }
    TDataPageBase::AssignFrom(source);
}

// ---------------------------------------------------------------- paper

void SetPrinterPaper(TPrinter& printer, int width, int length)
{
    // Keeps the size within 127 to 10000 in length and 76 to 5000 in width, in tenths of a
    // millimetre, before it is compared or sent.
    length = std::clamp(length, 127, 10000);
    width = std::clamp(width, 76, 5000);
    static const struct {
        int Code, Width, Length;
    } papers[] = {{8, 2970, 4200}, {9, 2100, 2970}, {11, 1480, 2100}, {12, 2570, 3680}, {13, 1840, 2570}};
    TPrinterPaper paper;
    // 256 stands for a size of its own here and stays unless both measures match an entry exactly:
    // 2100 by 2970 takes code 9, while 2970 by 2100 or 2101 by 2970 does not.
    paper.Code = 256;
    for (const auto& p : papers) {
        if (p.Width == width && p.Length == length)
            paper.Code = p.Code;
    }
    paper.Width = width;
    paper.Length = length;
    // The flags tell the printer which values count: a listed paper goes by its code alone, any
    // other needs its width and length as well.
    paper.Fields = paper.Code == 256 ? DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH : DM_PAPERSIZE;
    printer.SetPaper(paper);
}
