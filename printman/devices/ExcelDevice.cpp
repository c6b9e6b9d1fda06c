/*
 * Records texts, lines and pictures in printer pixels and turns them into spreadsheet cells when a
 * sheet or document ends. TextRect, LineTo and DrawPicture append to the last page in FPages;
 * WritePages then gathers one column axis for the whole sheet, and WritePage a row axis for each
 * page. Elements are placed by looking up their edges in these sorted axes, within FPosEpsilon.
 * BeginDoc discards what was recorded, so it comes before drawing, and Finish saves the book.
 * TOutToExcelXLSRW2 skips the recording and hands its calls straight to its own FXLS.
 */
#include "ExcelDevice.h"

#include "LogUtils.h"
#include "Prompt.h"
#include "PageInfoBase.h"
#include "SysIni.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

using namespace pcell;

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

int32_t HCode(TFieldAlign a) { return a == ftLeft ? xlHAlignLeft : a == ftMid ? xlHAlignCenter : xlHAlignRight; }
int32_t VCode(TFieldAlign a) { return a == ftTop ? xlVAlignTop : a == ftCenter ? xlVAlignCenter : xlVAlignBottom; }

// Adds p unless a position within eps is there already.
void AddAxis(std::vector<int>& axis, int p, int eps)
{
    // The position added first wins: with eps 5, after 100 a 104 is dropped and a 106 is added.
    // The axis is still unsorted here, so it is searched from end to end.
    for (int q : axis)
        if (std::abs(q - p) <= eps)
            return;
    axis.push_back(p);
}

// The interval an element from lo to hi (inclusive) starts in and ends in;
// false when it starts before the axis. lastByDefault: hi took the last index.
bool FindRange(const std::vector<int>& axis, int lo, int hi, int eps, int& i1, int& i2, bool& lastByDefault)
{
    const int n = int(axis.size());
    if (n < 2)
        return false;
    i1 = -1;
    // Takes the last interval that starts at or before lo, give or take eps. With axis 0, 100, 200
    // and eps 5, an element from 98 to 199 starts in interval 1, as 95 <= 98, and also ends there,
    // as 205 >= 200.
    for (int i = n - 2; i >= 0; --i) {
        if (axis[size_t(i)] - eps <= lo) {
            i1 = i;
            break;
        }
    }
    if (i1 < 0)
        return false;
    // An element reaching beyond the last edge gets index n - 1, one past the last interval.
    // lastByDefault tells the caller that no interval lies behind that index.
    i2 = n - 1;
    lastByDefault = true;
    for (int i = 0; i + 1 < n; ++i) {
        if (axis[size_t(i + 1)] + eps >= hi + 1) {
            i2 = i;
            lastByDefault = false;
            break;
        }
    }
    return true;
}

// How far edge lies inside interval i, in rounded thousandths of its width: for an interval from
// 100 to 300, edge 150 gives 250. An edge before the start, which the tolerance of FindRange
// allows, gives 0.
int Thousandths(const std::vector<int>& axis, int i, int edge, bool lastByDefault)
{
    if (lastByDefault || i + 1 >= int(axis.size()))
        return 0;
    const int span = axis[size_t(i + 1)] - axis[size_t(i)];
    const int inside = edge - axis[size_t(i)];
    if (span <= 0 || inside <= 0)
        return 0;
    return std::clamp(int(std::floor(double(inside) / span * 1000 + 0.5)), 0, 1000);
}

// Packs cell and fraction into one negative number: cell 3 and 250 thousandths give -(3072 + 250)
// = -3322. The fraction is at most 1000, so it cannot spill into the cell's part.
int Anchor(int cell, int thousandths) { return -(cell * 1024 + thousandths); }

}  // namespace

QString HeadFootText(TPageHeadFootBase* Line)
{
    QString out;
    const struct {
        const char* Code;
        QString Text;
        TFontEx* Font;
    } parts[] = {{"&L", Line->Left(), Line->FontLeft()},
                 {"&C", Line->Mid(), Line->FontMid()},
                 {"&R", Line->Right(), Line->FontRight()}};
    for (const auto& p : parts) {
        if (p.Text.isEmpty())
            continue;
        QString text = p.Text;
        // Each part is written on one line; an empty part above leaves out its section code too.
        text.remove(QStringLiteral("\r\n"));
        TTransPrnStr trans;
        trans.ReplaceMacro(text, S("页码"), QStringLiteral("&P"));
        trans.ReplaceMacro(text, S("总页数"), QStringLiteral("&N"));
        // The space ends the font size. Without it a text "12" in size 9 would be read as size
        // 912.
        out += QLatin1String(p.Code) + QStringLiteral("&\"") + p.Font->Name() + QStringLiteral("\"&") +
               QString::number(p.Font->Size()) + QLatin1Char(' ') + text;
    }
    return out;
}

// ---------------------------------------------------------------- the device

TExcelDevice::TExcelDevice(const QString& FileName, bool NoPaged, TPrinter* printer)
    : FBitmap(8, 8, QImage::Format_RGB32), FCanvas(&FBitmap), FExcelNoPaged(NoPaged)
{
    FFileName = FileName;
    TPrinter& p = printer ? *printer : ::Printer();
    const int ppi = TPdfEmfDevice::Resolution;
    if (p.Geometry().HasPrinter) {
        // Laid out on the page a PDF output has, so that a sheet's pages hold the PDF's rows.
        TPdfEmfDevice::SheetPixels(p, FPageWidth, FPageHeight);
        FOrientation = p.Orientation();
        // The sheet's size is turned here, so that width and height already fit the printer's
        // orientation.
        if (FOrientation == poLandscape)
            std::swap(FPageWidth, FPageHeight);
    } else {
        FPageWidth = 4961;
        FPageHeight = 7016;
    }
    // The canvas font carries the resolution of the coordinates, and SetupPage reads it back to
    // convert margins and paper.
    FCanvas.Font().SetPixelsPerInch(ppi);
    FExcelXRate = FExcelYRate = 96.0 / ppi;
    // At a resolution of 600, a font height of 100 becomes 12 points.
    FFontRate = 72.0 / ppi;
    FPosEpsilon = RegSysIni().ReadInteger(QStringLiteral("System"), QStringLiteral("PrintPosEpsilon"), 5);
    FDefaultExcelRate = RegSysIni().ReadInteger(QStringLiteral("System"), QStringLiteral("DefaultExcelRate"), 98);
    // Comes after the sizes, which StartPage copies. From here on FPages is never empty, which the
    // drawing methods need for FPages.back().
    StartPage();
}

TExcelDevice::~TExcelDevice()
{
    if (FFinished)
        return;
    // Released without Finish: a failure reaches the user as one of Finish would.
    const TOutputStatus s = Finish();
    if (!s.Ok) {
        TLogUtils::Error(QString(), QStringLiteral("TExcelDevice"), s.Reason);
        PromptMessageBox(FFileName + QStringLiteral(": ") + s.Reason, QStringLiteral("提示"), MB_OK | MB_ICONERROR);
    }
}

TOutputStatus TExcelDevice::Finish()
{
    // Set before saving, so that the destructor does not save again after a failed Finish.
    FFinished = true;
    return FXLS.Finish(FFileName);
}

void TExcelDevice::StartPage()
{
    TOrgPage page;
    page.Orientation = FOrientation;
    page.PageWidth = FPageWidth;
    page.PageHeight = FPageHeight;
    FPages.push_back(std::move(page));
}

void TExcelDevice::ClearPages()
{
    FPages.clear();
    FAixeList_X.clear();
    FAixeList_Y.clear();
    // A named picture is therefore added anew on the next sheet instead of being placed by an old
    // index.
    FXlsPicIndex.clear();
    StartPage();
}

void TExcelDevice::TextRect(const QString& Text, const TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV, bool Wrap,
                            bool DefaultFmt)
{
    TOrgDrawCell c;
    // DrawType tells WritePage how to read the record: 0 is a text, 1 a line, and 2 to 5 are
    // pictures by kind.
    c.DrawType = 0;
    c.Position = Rect;
    c.Value = Text;
    // A wrapped text takes the size it is printed in, so that its lines fit
    // the row as on the page; the cell keeps the whole text.
    c.FontSize = std::abs(Wrap ? FitTextRect(Text, Rect, AlignH, AlignV, Wrap).Height : FCanvas.Font().Height());
    c.FontName = FCanvas.Font().Name();
    c.FontStyles = FCanvas.Font().Style();
    c.AlignH = AlignH;
    c.AlignV = AlignV;
    c.Wrap = Wrap;
    c.DefaultFmt = DefaultFmt;
    FPages.back().FCells.push_back(std::move(c));
}

void TExcelDevice::MoveTo(int X, int Y)
{
    FPenX = X;
    FPenY = Y;
}

void TExcelDevice::LineTo(int X, int Y)
{
    TOrgDrawCell c;
    c.DrawType = 1;
    c.LineWidth = FCanvas.Pen().Width;
    int x1 = FPenX, y1 = FPenY, x2 = X, y2 = Y;
    // Vertical lines top end first, horizontal ones left end first.
    if ((x1 == x2 && y1 > y2) || (y1 == y2 && x1 > x2)) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    c.Position = TRect{x1, y1, x2, y2};
    FPages.back().FCells.push_back(std::move(c));
    // The pen goes to the end the caller gave, not the swapped one, so that a following LineTo
    // continues from there.
    FPenX = X;
    FPenY = Y;
}

// Applies to the page being recorded and replaces a grid set for it before; each new page needs
// its own call.
void TExcelDevice::SetPageGrid(std::vector<int> ColEdges, std::vector<int> RowEdges, std::vector<TRect> Merged)
{
    TOrgPage& page = FPages.back();
    page.HasGrid = true;
    page.GridX = std::move(ColEdges);
    page.GridY = std::move(RowEdges);
    page.Merged = std::move(Merged);
}

void TExcelDevice::StretchDraw(const TRect& Rect, const TGraphic* Graphic) { DrawPicture(QString(), Rect, Graphic); }

void TExcelDevice::DrawPicture(const QString& Name, const TRect& Rect, const TGraphic* Graphic)
{
    if (!Graphic || Graphic->Empty())
        return;
    TOrgDrawCell c;
    switch (Graphic->Kind()) {
    case gkMetafile:
        c.DrawType = 3;
        break;
    case gkPng:
        c.DrawType = 4;
        break;
    case gkJpeg:
        c.DrawType = 5;
        break;
    default:
        c.DrawType = 2;
        break;
    }
    c.Position = Rect;
    // The record has one text field for its content, so the bytes travel as Base64 and
    // WritePicture decodes them.
    c.Value = QString::fromLatin1(Graphic->Bytes().toBase64());
    // For a picture this field holds its name, the key by which WritePicture reuses it.
    // StretchDraw passes none, so its pictures are added each time.
    c.FontName = Name;
    c.AlignH = ftMid;
    c.AlignV = ftCenter;
    FPages.back().FCells.push_back(std::move(c));
}

void TExcelDevice::SetupPage(bool Landscape, int Left, int Right, int Top, int Bottom, int)
{
    // First, because it may swap FPageWidth and FPageHeight, which SetPaper uses below.
    SetOrientation(Landscape ? poLandscape : poPortrait);
    // Margins come in printer pixels: 300 at 600 per inch are 36 points.
    const double pt = 72.0 / FCanvas.Font().PixelsPerInch();
    FXLS.InitPageSetup(Landscape ? 1 : 0, Left * pt, Right * pt, Top * pt, Bottom * pt, FDefaultExcelRate);
    // The paper the pages were laid out on, so that the sheet prints them as the PDF does.
    const double mm = 25.4 / FCanvas.Font().PixelsPerInch();
    FXLS.SetPaper(FPageWidth * mm, FPageHeight * mm);
}

bool TExcelDevice::SetHeadFoot(TPageHeadFootBase* Head, TPageHeadFootBase* Foot)
{
    FXLS.SetHeader(HeadFootText(Head));
    FXLS.SetFooter(HeadFootText(Foot));
    FXLS.SetHeaderMargin(Head->Pos() / 254.1);
    FXLS.SetFooterMargin(Foot->Pos() / 254.1);
    return true;
}

void TExcelDevice::BeginDoc()
{
    ClearPages();
    // Marks that no sheet was begun, so that the first BeginSheet renames sheet 0 instead of
    // adding one.
    FCurSheetIndex = -1;
}

void TExcelDevice::EndDoc() { WritePages(); }

void TExcelDevice::BeginSheet(const QString& Name)
{
    if (FCurSheetIndex == -1) {
        FXLS.SetSheetName(0, Name);
        FCurSheetIndex = 0;
        return;
    }
    if (!FXLS.SheetExists(Name))
        FXLS.AddSheet(Name);
    FXLS.SelectSheet(Name);
    FCurSheetIndex = 1;
}

void TExcelDevice::EndSheet()
{
    // The records exist only in FPages, so they must be written before ClearPages drops them.
    WritePages();
    ClearPages();
}

void TExcelDevice::NewPage() { StartPage(); }

void TExcelDevice::SetOrientation(TPrinterOrientation Orientation)
{
    // Swaps on a real change only, so a repeated call leaves the size alone. Pages already started
    // keep the size they copied.
    if (Orientation != FOrientation)
        std::swap(FPageWidth, FPageHeight);
    FOrientation = Orientation;
}

void TExcelDevice::WritePages()
{
    // Column widths hold for the whole sheet, so the edges of all its pages are merged into one
    // axis. A page's grid edges go in before its text edges and win over those within the
    // tolerance. Lines and pictures add no edges.
    for (const TOrgPage& page : FPages) {
        for (int x : page.GridX)
            AddAxis(FAixeList_X, x, FPosEpsilon);
        for (const TOrgDrawCell& c : page.FCells)
            if (c.DrawType == 0) {
                AddAxis(FAixeList_X, c.Position.Left, FPosEpsilon);
                AddAxis(FAixeList_X, c.Position.Right + 1, FPosEpsilon);
            }
    }
    std::sort(FAixeList_X.begin(), FAixeList_X.end());
    const int n = int(FAixeList_X.size());
    FXLS.SetColWidth(ExcelCol - 1, 1.0);
    // The n edges bound n - 1 columns from ExcelCol on. At 600 pixels per inch, a distance of 1000
    // is 160 pixels at 96 per inch and gives a width of 20.
    for (int i = 1; i < n; ++i)
        FXLS.SetColWidth(ExcelCol + i - 1,
                         (FAixeList_X[size_t(i)] - FAixeList_X[size_t(i - 1)]) * 0.125 * FExcelXRate);
    // The column right after the last edge, narrow like the one before ExcelCol.
    FXLS.SetColWidth(ExcelCol + std::max(n, 1) - 1, 1.0);
    int row = ExcelRow;
    for (const TOrgPage& page : FPages) {
        // WritePage returns the first row after the page, which is where the next page starts and
        // the break is set.
        row = WritePage(page, row);
        if (!FExcelNoPaged)
            FXLS.SetPageBreak(row, ExcelCol);
        QCoreApplication::processEvents();
    }
}

int TExcelDevice::WritePage(const TOrgPage& page, int a)
{
    // Row edges belong to one page, as its rows lie below those of the page before.
    FAixeList_Y.clear();
    for (int y : page.GridY)
        AddAxis(FAixeList_Y, y, FPosEpsilon);
    for (const TOrgDrawCell& c : page.FCells)
        if (c.DrawType == 0) {
            AddAxis(FAixeList_Y, c.Position.Top, FPosEpsilon);
            AddAxis(FAixeList_Y, c.Position.Bottom + 1, FPosEpsilon);
        }
    std::sort(FAixeList_Y.begin(), FAixeList_Y.end());
    // Pixels at 96 per inch times 0.75 are points: at 600 per inch, a distance of 100 is 16
    // pixels, or 12 points.
    for (size_t i = 1; i < FAixeList_Y.size(); ++i)
        FXLS.SetRowHeight(a + int(i) - 1, (FAixeList_Y[i] - FAixeList_Y[i - 1]) * 0.75 * FExcelYRate);
    for (const TRect& m : page.Merged) {
        int c1, c2, r1, r2;
        bool lastX, lastY;
        if (FindRange(FAixeList_X, m.Left, m.Right, FPosEpsilon, c1, c2, lastX) &&
            FindRange(FAixeList_Y, m.Top, m.Bottom, FPosEpsilon, r1, r2, lastY))
            FXLS.SetMergeCell(a + r1, ExcelCol + c1, a + r2, ExcelCol + c2);
    }
    for (const TOrgDrawCell& c : page.FCells) {
        if (c.DrawType == 0)
            WriteText(c, a, page.HasGrid);
        else if (c.DrawType == 1)
            WriteLine(c, a);
        else
            WritePicture(c, a);
    }
    // With a = 10 and five edges the page fills rows 10 to 13 and the next begins at 14. A page
    // without grid and texts takes no rows.
    return a + std::max(0, int(FAixeList_Y.size()) - 1);
}

void TExcelDevice::WriteText(const TOrgDrawCell& c, int a, bool grid)
{
    // An empty text writes no cell, but its edges have already shaped the columns and rows.
    if (c.Value.isEmpty())
        return;
    int c1, c2, r1, r2;
    bool lastX, lastY;
    if (!FindRange(FAixeList_X, c.Position.Left, c.Position.Right, FPosEpsilon, c1, c2, lastX) ||
        !FindRange(FAixeList_Y, c.Position.Top, c.Position.Bottom, FPosEpsilon, r1, r2, lastY))
        return;
    int col1 = ExcelCol + c1;
    const int col2 = ExcelCol + c2;
    const int row1 = a + r1, row2 = a + r2;
    // On a page of a given grid the text's cell or merged block is there already.
    if (!grid) {
        // A right-aligned text that does not wrap goes into its last column, because Excel lets it
        // run over to the left, across the columns it spans.
        if (c.AlignH == ftRight && !c.Wrap)
            col1 = col2;
        if (c.Wrap && (row1 != row2 || col1 != col2))
            FXLS.SetMergeCell(row1, col1, row2, col2);
    }
    const int32_t h = HCode(c.AlignH), v = VCode(c.AlignV);
    FXLS.SetCellFont(row1, col1, c.FontName, c.FontSize * FFontRate, (c.FontStyles & fsBold) != 0, h, v);
    QString text = c.Value;
    // A "$" in the text stands for a line break.
    if (text.contains(QLatin1Char('$')))
        text.replace(QLatin1Char('$'), QStringLiteral("\r\n"));
    FXLS.PutStr(row1, col1, text, c.Wrap, h, v);
    // The device's own number format takes precedence; DefaultFmt counts only when there is none.
    if (!FNumDefaultFmt.isEmpty()) {
        FXLS.PutText(row1, col1, text);
        FXLS.SetNumberFormat(row1, col1, FNumDefaultFmt);
    } else if (c.DefaultFmt) {
        FXLS.SetNumberFormat(row1, col1, QString());
    }
}

void TExcelDevice::WriteLine(const TOrgDrawCell& c, int a)
{
    // The walk from the first position: b the last index near lo, stopping at
    // the first index e near hi. The axis is sorted, so both are searched.
    auto walk = [this](const std::vector<int>& axis, int lo, int hi, int& b, int& e) {
        b = e = -1;
        const int eps = FPosEpsilon;
        auto firstFrom = [&](int v) { return int(std::lower_bound(axis.begin(), axis.end(), v) - axis.begin()); };
        const int n = int(axis.size());
        if (n == 0 || eps < 0)
            return;
        const int i = firstFrom(hi - eps);
        if (i < n && axis[size_t(i)] <= hi + eps)
            e = i;
        // Positions near lo: indexes first to last.
        const int first = firstFrom(lo - eps);
        // Capped at e, so that b never passes it. On axis 0, 100, 200 with eps 5, a line from 0 to
        // 200 gives b = 0 and e = 2, thus columns 0 and 1.
        const int last = std::min(firstFrom(lo + eps + 1) - 1, e >= 0 ? e : n - 1);
        if (last >= first)
            b = last;
    };
    const TRect& p = c.Position;
    int b, e, t, u;
    walk(FAixeList_X, std::min(p.Left, p.Right), std::max(p.Left, p.Right), b, e);
    walk(FAixeList_Y, std::min(p.Top, p.Bottom), std::max(p.Top, p.Bottom), t, u);
    // A line with an end near no edge has no cell border to become and is left out.
    if (b < 0 || e < 0 || t < 0 || u < 0)
        return;
    const int w = c.LineWidth > 1 ? 1 : 2;
    const int keep = 3;
    // A vertical line covers the rows between its two edges, hence u - 1 as the last one.
    if (p.Left == p.Right) {
        if (u > t)
            FXLS.SetRangeBorder(a + t, ExcelCol + b, a + u - 1, ExcelCol + b, keep, w, keep, keep, keep, keep, true);
    } else if (e > b) {
        // A line in the upper half of the page is drawn on the row that starts at it, one in the
        // lower half on the row that ends at it. With five edges, edges 0 and 1 go to rows 0 and
        // 1, and edge 4 to row 3, so the bottom line stays on the page's last row.
        if (a + t < a + int(FAixeList_Y.size()) / 2)
            FXLS.SetRangeBorder(a + t, ExcelCol + b, a + u, ExcelCol + e - 1, w, keep, keep, keep, keep, keep, true);
        else
            FXLS.SetRangeBorder(a + t - 1, ExcelCol + b, a + u - 1, ExcelCol + e - 1, keep, keep, w, keep, keep, keep,
                                true);
    }
}

void TExcelDevice::WritePicture(const TOrgDrawCell& c, int a)
{
    int c1, c2, r1, r2;
    bool lastX, lastY;
    const TRect& p = c.Position;
    if (!FindRange(FAixeList_X, p.Left, p.Right, FPosEpsilon, c1, c2, lastX) ||
        !FindRange(FAixeList_Y, p.Top, p.Bottom, FPosEpsilon, r1, r2, lastY))
        return;
    const int top = Anchor(a + r1, Thousandths(FAixeList_Y, r1, p.Top, false));
    const int left = Anchor(ExcelCol + c1, Thousandths(FAixeList_X, c1, p.Left, false));
    // When the picture reaches beyond the last edge, r2 is that edge's index and the fraction 0,
    // so the picture ends exactly there.
    const int bottom = Anchor(a + r2, Thousandths(FAixeList_Y, r2, p.Bottom, lastY));
    const int right = Anchor(ExcelCol + c2, Thousandths(FAixeList_X, c2, p.Right, lastX));
    if (!c.FontName.isEmpty()) {
        const auto it = FXlsPicIndex.constFind(c.FontName);
        if (it != FXlsPicIndex.constEnd()) {
            // A name already seen on this sheet is placed again by index; the bytes of the new
            // record are not looked at.
            FXLS.PlacePicture(top, left, bottom, right, it.value());
            return;
        }
    }
    const int index = FXLS.AddPicture(top, left, bottom, right, c.DrawType, QByteArray::fromBase64(c.Value.toLatin1()));
    if (!c.FontName.isEmpty())
        FXlsPicIndex.insert(c.FontName, index);
}

// ---------------------------------------------------------------- the writer

TOutToExcelXLSRW2::TOutToExcelXLSRW2(const QString& FileName) { FFileName = FileName; }

TOutToExcelXLSRW2::~TOutToExcelXLSRW2()
{
    if (FFinished)
        return;
    // Released without Finish: a failure reaches the user as one of Finish would.
    const TOutputStatus s = Finish();
    if (!s.Ok) {
        TLogUtils::Error(QString(), QStringLiteral("TOutToExcelXLSRW2"), s.Reason);
        PromptMessageBox(FFileName + QStringLiteral(": ") + s.Reason, QStringLiteral("提示"), MB_OK | MB_ICONERROR);
    }
}

TOutputStatus TOutToExcelXLSRW2::Finish()
{
    // Set first for the same reason as in TExcelDevice: the destructor must not save a second
    // time.
    FFinished = true;
    return FXLS.Finish(FFileName);
}

void TOutToExcelXLSRW2::SetColAlign(int col, TFieldAlign align) { FXLS.SetColAlign(col, HCode(align), 0); }

void TOutToExcelXLSRW2::InitPageSetup(TPrinterOrientation PageOri, double PageLeft, double PageRight, double PageTop,
                                      double PageBottom, int RZoom)
{
    // The margins go on as they are, while TExcelDevice::SetupPage hands the same call points, so
    // they have to come in points.
    FXLS.InitPageSetup(PageOri == poLandscape ? 1 : 0, PageLeft, PageRight, PageTop, PageBottom, RZoom);
}

void TOutToExcelXLSRW2::DoSetPageEndBorder(int top, int ExcelRow, int ExcelCol, int FEndCol)
{
    // With ExcelRow 5 and top 20 the border goes around rows 5 to 19. With both at 5 no row lies
    // before top, and row 5 itself gets the reduced set.
    if (ExcelRow < top)
        DoSetRangeBorder(ExcelRow, ExcelCol, top - 1, FEndCol, btSingle, btDouble, btDouble, btDouble, btSingle,
                         btSingle);
    else
        DoSetRangeBorder(ExcelRow, ExcelCol, top, FEndCol, btDouble, btNone, btNone, btNone, btSingle, btNone);
}
