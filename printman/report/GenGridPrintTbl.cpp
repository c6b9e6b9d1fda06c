/*
 * Lays a table report out in pages and draws it on a print device. Initial() runs the report's
 * print function, whose calls ExpGetFunc() answers, mainly from FContext. ScanTable() has FContext
 * break the table into pages for the canvas given to SetCanvas(), and PrintPage() turns row
 * heights and column widths into device edges and draws the cells. DrawCell() draws borders and
 * hands the content to the text, check box or picture method; the helpers at the top make QR and
 * bar code pictures. Layout sizes are relative to the base font size and become device units
 * through TextWid and TextHi.
 */
#include "GenGridPrintTbl.h"

#include "ChartInfo.h"
#include "CodePage.h"
#include "ExcelDevice.h"
#include "IniFiles.h"
#include "LogUtils.h"
#include "MacroCompile.h"
#include "MacroTrust.h"
#include "ObjDebugMacro.h"
#include "PageInfo.h"
#include "PrintMacroCall.h"
#include "SuperMacro.h"
#include "SysDir.h"
#include "SysFuns.h"
#include "SysIni.h"
#include "ReportTableAdv.h"
#include "TableTotal.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <qrencode.h>
#include <zlib.h>

#include <cmath>

using namespace advdrawgrid;

KV_CLASS_IMPL(TGenGridPrintTbl, TPrintTableBase) {}

using namespace prnpage;
using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// ISO/IEC 15417 symbol patterns: bar, space, bar, ... widths in modules.
constexpr const char* Code128Patterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

constexpr int QrModulePixels = 8;
constexpr int QrQuietZone = 4;
constexpr int BarModule = 4;
constexpr int BarHeight = 200;
constexpr int BarQuietModules = 10;
constexpr int BarTextHeight = 72;

// Gives a null image when no code can be made; DrawImageCell() then draws nothing inside the cell.
QImage QrImage(const QByteArray& data)
{
    // Version 0 lets the library pick the smallest size that fits, and level L, the lowest error
    // correction, leaves the most room for data.
    QRcode* code = QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0,
                                     QR_ECLEVEL_L);
    if (!code) {
        TLogUtils::Error(QString(), QStringLiteral("TGenGridPrintTbl.DrawImageCell"),
                         QStringLiteral("QR code of %1 bytes not made: too long for any version").arg(data.size()));
        return {};
    }
    const int n = code->width;
    // The quiet zone counts on both sides: a code of 21 modules gives (21 + 8) * 8 = 232 pixels.
    const int side = (n + 2 * QrQuietZone) * QrModulePixels;
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // libqrencode keeps one byte per module, row by row, with the lowest bit set for a
            // black one.
            if (!(code->data[y * n + x] & 1))
                continue;
            const int px = (x + QrQuietZone) * QrModulePixels, py = (y + QrQuietZone) * QrModulePixels;
            for (int dy = 0; dy < QrModulePixels; ++dy) {
                auto* line = reinterpret_cast<QRgb*>(img.scanLine(py + dy));
                for (int dx = 0; dx < QrModulePixels; ++dx)
                    line[px + dx] = qRgb(0, 0, 0);
            }
        }
    }
    QRcode_free(code);
    // Black and white only: one bit a pixel keeps the picture and the PDF small.
    return img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

// compressBound() gives the room needed at worst; compress2() then writes the real length into
// size, and the buffer is cut to it. An error gives an empty array, which MakeCodeImage() turns
// into a null image.
QByteArray Deflate(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(int(size));
    return out;
}

// Goes through the symbols twice, first to add up the modules for the width, then to draw. "AB"
// makes five symbols, four of 11 modules and the stop of 13; these 57 and 20 for the quiet zones,
// times 4, are 308 pixels.
QImage BarImage(const QString& value)
{
    const std::vector<int> symbols = Code128AValues(value);
    int modules = 0;
    for (int v : symbols) {
        for (const char* p = Code128Patterns[v]; *p; ++p)
            modules += *p - '0';
    }
    const int width = (modules + 2 * BarQuietModules) * BarModule;
    const int height = BarHeight + BarTextHeight + BarTextHeight / 4;
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    int x = BarQuietModules * BarModule;
    for (int v : symbols) {
        // Each symbol starts with a bar. Six widths end on a space, and the seven of the stop
        // symbol close the code with a bar.
        bool bar = true;
        for (const char* w = Code128Patterns[v]; *w; ++w) {
            const int px = (*w - '0') * BarModule;
            if (bar)
                p.fillRect(x, 0, px, BarHeight, Qt::black);
            x += px;
            bar = !bar;
        }
    }
    QFont font(S("宋体"));
    font.setPixelSize(BarTextHeight);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, BarHeight, width, height - BarHeight), Qt::AlignHCenter | Qt::AlignTop, value);
    p.end();
    return img;
}

std::shared_ptr<TGraphic> PngGraphic(const QImage& img)
{
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return TGraphic::FromBytes(png);
}

// Expects upper case, which DrawCheckBox() provides. Other texts, the empty one included, count as
// not checked.
bool IsCheckedState(const QString& s)
{
    return s == QLatin1String("T") || s == QLatin1String("TT") || s == QLatin1String("TRUE") || s == S("是");
}

}  // namespace

// ---------------------------------------------------------------- codes

QString prnpage::PercentEncodeQuery(const QString& value)
{
    // The characters listed here are escaped, along with codes up to 32 and from 128 on. Others
    // such as "&", "=", "/" and "?" pass unchanged.
    static const QString kept = QStringLiteral("*<>#%\"{}|\\^[]`+");
    QString out;
    const QList<uint> codes = value.toUcs4();
    for (uint c : codes) {
        const bool escape = c <= 32 || c >= 128 || kept.contains(QChar(char16_t(c)));
        if (!escape) {
            out += QChar(char16_t(c));
            continue;
        }
        const char32_t one[1] = {char32_t(c)};
        // Each UTF-8 byte becomes "%" and two upper-case hex digits: U+4E2D gives "%E4%B8%AD" and
        // a blank "%20".
        for (unsigned char b : QString::fromUcs4(one, 1).toUtf8())
            out += QStringLiteral("%%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// Builds start, data, check and stop as indices into Code128Patterns. For "AB" the data is 33 and
// 34, the sum 103 + 33 * 1 + 34 * 2 = 204 and the check 204 % 103 = 101, so the result is 103, 33,
// 34, 101, 106.
std::vector<int> prnpage::Code128AValues(const QString& value)
{
    std::vector<int> v{103};
    for (char ch : ToAnsi(value)) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes outside 32..95, lower-case letters among them, become 0, the blank, which keeps
        // the index inside the table.
        v.push_back(c >= 32 && c <= 95 ? c - 32 : 0);
    }
    int sum = v[0];
    for (size_t i = 1; i < v.size(); ++i)
        sum += v[i] * int(i);
    v.push_back(sum % 103);
    v.push_back(106);
    return v;
}

// Both QR kinds end in QrImage() but hold different data: "qrcode" the percent-encoded text,
// "cpqrcode" the zlib-packed UTF-8 bytes. An unknown source gives a null image.
QImage prnpage::MakeCodeImage(const QString& source, const QString& value)
{
    const QString kind = source.toLower();
    if (kind == QLatin1String("qrcode"))
        return QrImage(PercentEncodeQuery(value).toUtf8());
    if (kind == QLatin1String("cpqrcode")) {
        const QByteArray z = Deflate(value.toUtf8());
        return z.isEmpty() ? QImage() : QrImage(z);
    }
    if (kind == QLatin1String("bar"))
        return BarImage(value);
    return {};
}

// ---------------------------------------------------------------- life

TGenGridPrintTbl::TGenGridPrintTbl() : FContext(std::make_unique<TPrnTable>())
{
    const int B = DefaultBaseFontSize();
    FContext->SetBaseFontSize(B);
    // FObjMacro is given a plain pointer to this macro, so the macro is made first and the
    // destructor frees it last.
    Macro = std::make_unique<TSupperMacro>();
    FObjMacro = std::make_unique<TObjDebugMacro>();
    FObjMacro->SetMacro(Macro.get());
    LoadPrintMacro(SysDir().System());
    FOutExcelType = 3;
    // The machine's setting, by default the work folder, is the fallback for the one in
    // RegSysIni().
    const QString machine = ReadMachineRegString(QStringLiteral("QzReport"), QStringLiteral("System"),
                                                 QStringLiteral("ImageRoot"), SysDir().Work());
    SetImageRoot(RegSysIni().ReadString(QStringLiteral("System"), QStringLiteral("ImageRoot"), machine));
}

TGenGridPrintTbl::~TGenGridPrintTbl()
{
    FObjMacro.reset();
    Macro.reset();
}

// Ends the root with a slash unless it has one, as DrawImageCell() puts the file name straight
// after it.
void TGenGridPrintTbl::SetImageRoot(const QString& root)
{
    FImageRoot = root;
    if (!FImageRoot.endsWith(QLatin1Char('/')) && !FImageRoot.endsWith(QLatin1Char('\\')))
        FImageRoot += QLatin1Char('/');
}

// The library folder is set before the main macro is loaded by its bare name. A failure stays in
// FMacroLoad and makes FindPrintFunction() return an empty name at once.
bool TGenGridPrintTbl::LoadPrintMacro(const QString& libdir)
{
    Macro->SetLibdir(libdir);
    FMacroLoad = Macro->LoadMainMacro(QStringLiteral("PRINT"));
    return FMacroLoad;
}

TObjDebugMacro* TGenGridPrintTbl::ObjMacro() { return FObjMacro.get(); }

// ---------------------------------------------------------------- stream

void TGenGridPrintTbl::SaveToStream(TStream& stream)
{
    // The base part goes first and the context after it; LoadFromStream() has to read in the same
    // order.
    TPrintTableBase::SaveToStream(stream);
    FContext->SaveToStream(stream);
}

void TGenGridPrintTbl::LoadFromStream(TStream& stream)
{
    TPrintTableBase::LoadFromStream(stream);
    FContext->LoadFromStream(stream);
}

void TGenGridPrintTbl::AssignFrom(TDataPageBase* source)
{
    // A source of another class has no such context, so just the base part is copied. Assigning an
    // object to itself leaves the context alone.
    if (auto* t = dynamic_cast<TGenGridPrintTbl*>(source); t && t != this)
        FContext->AssignFrom(t->FContext.get());
    TPrintTableBase::AssignFrom(source);
}

// The four texts and the no-paging flag are kept both in the base class and in FContext, so change
// them through these setters to keep the two equal.
void TGenGridPrintTbl::SetTopDef1(const QString& text)
{
    TPrintTableBase::SetTopDef1(text);
    FContext->FDefTop1 = text;
}

void TGenGridPrintTbl::SetTopDef2(const QString& text)
{
    TPrintTableBase::SetTopDef2(text);
    FContext->FDefTop2 = text;
}

void TGenGridPrintTbl::SetBotDef1(const QString& text)
{
    TPrintTableBase::SetBotDef1(text);
    FContext->FDefBottom1 = text;
}

void TGenGridPrintTbl::SetBotDef2(const QString& text)
{
    TPrintTableBase::SetBotDef2(text);
    FContext->FDefBottom2 = text;
}

void TGenGridPrintTbl::SetExcelNoPaged(bool value)
{
    TPrintTableBase::SetExcelNoPaged(value);
    FContext->FNoPaged = value;
}

void TGenGridPrintTbl::SetAddBottom(const QString& text, int align, int rSpace)
{
    FContext->SetAddBottom(text, align, rSpace);
}

// ---------------------------------------------------------------- the print macro

QString TGenGridPrintTbl::FindPrintFunction(const QString& name)
{
    if (!FMacroLoad)
        return {};
    // The name may carry a folder; the function is looked up by the part after the last slash. One
    // the macro already knows is used without loading a file.
    const QString path = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString fn = slash >= 0 ? path.mid(slash + 1) : path;
    if (Macro->GetFuncEnter(fn) > 0)
        return fn;
    if (slash >= 0) {
        // A definition from a stored report or print tree may name a macro
        // file anywhere: one outside the library folder runs as that file's code.
        bool inLibrary = false;
        for (const char* ext : {".MAC", ".MAS", ".BTN"}) {
            if (!MacroFindFile(Macro->Libdir(), fn + QLatin1String(ext)).isEmpty())
                inLibrary = true;
        }
        const QString lib = ResolveMacroPath(Macro->Libdir());
        const QString own = ResolveMacroPath(QFileInfo(path).path());
        // The slash added to lib keeps a sibling such as "lib2" from passing as a folder inside
        // "lib".
        if (!inLibrary && own != lib && !own.startsWith(lib + QLatin1Char('/')))
            Macro->SetOrigin(std::make_shared<TMacroOrigin>(QFileInfo(path).fileName(), own));
    }
    Macro->LoadMacro(path);
    // Asked again, because loading a file does not mean that it defines the function; the empty
    // name tells the caller so.
    return Macro->GetFuncEnter(fn) > 0 ? fn : QString();
}

bool TGenGridPrintTbl::RunPrintFunction(const QString& name)
{
    const QString fn = FindPrintFunction(name);
    if (fn.isEmpty())
        return false;
    return CallPrintFunction(this, FObjMacro.get(), Macro.get(), fn, {},
                             QStringLiteral("TGenGridPrintTbl.RunPrintFunction"));
}

// Without a name of its own the report goes by its page type: number 3 gives "PrintDef3".
QString TGenGridPrintTbl::PrintFunctionName() const
{
    return FunName.isEmpty() ? QStringLiteral("PrintDef%1").arg(PageTypeNum) : FunName;
}

QString TGenGridPrintTbl::TotalsNote()
{
    // Columns named as the designer shows them: A, B, ...
    return FContext && FContext->FTotal ? FContext->FTotal->UnreadNote([](int col) { return ColTitle(col + 1); })
                                        : QString();
}

bool TGenGridPrintTbl::Initial()
{
    // Goes first, as the function may fill the context and change PageTypeNum through SETTYPENUM.
    // Its result is not looked at, so a report without such a function goes on as well.
    RunPrintFunction(PrintFunctionName());
    const bool r = TDataPageBase::Initial();
    FContext->EndPrint();
    return r;
}

// The context is asked first, then the names handled here, then the base class. A name given with
// another number of arguments falls through to TDataPageBase.
bool TGenGridPrintTbl::ExpGetFunc(const QString& name, TVarList& args, Variant& result)
{
    if (FContext->ExpGetFuncEx(Macro.get(), name, args, result))
        return true;
    const int n = int(args.size());
    if (name.compare(QLatin1String("AddWatermark"), Qt::CaseInsensitive) == 0 && n == 3) {
        SetWaterMark(int(args[0].ToInteger()), int(args[1].ToInteger()), args[2].ToString());
        result = Variant(true);
        return true;
    }
    if (name == QLatin1String("PRINTTABLENAME") && n == 0) {
        result = Variant(FDataTableName);
        return true;
    }
    if (name == QLatin1String("SETTYPENUM") && n == 1) {
        PageTypeNum = int(args[0].ToInteger());
        result = Variant(int32_t(0));
        return true;
    }
    return TDataPageBase::ExpGetFunc(name, args, result);
}

// ---------------------------------------------------------------- geometry and pages

int TGenGridPrintTbl::PrinterLineHeight()
{
    // Also the value used when the setting is no number. Numbers are rounded and held to 0.75..5
    // further down: "1.756" becomes 1.76 and "9" becomes 5.
    double v = 1.75;
    {
        TIniFile ini(PageSettingsFileName());
        if (!TryStrToFloat(ini.ReadString(PageSectionName(PageTypeNum), QStringLiteral("LINEHEIGHT"),
                                          QStringLiteral("1.75")),
                           v))
            v = 1.75;
    }
    v = std::round(v * 100) / 100;  // half away from zero, two decimals
    v = std::clamp(v, 0.75, 5.0);
    return RoundEven(DefaultBaseFontSize() * v);
}

void TGenGridPrintTbl::SetCanvas(IPrintDevice* Device, int PageHeight, int PageWidth)
{
    const int B = DefaultBaseFontSize();
    TPrintTableBase::SetCanvas(Device, PageHeight, PageWidth);
    Device->SetLineHeight(FContext->FPages->PageInfo()->LineHeight());
    FLineHeight = PrinterLineHeight();
    TextWid = Device->GetFont()->PixelsPerInch();
    // Nine points at PageRate() percent, in device pixels: 7200 is the 72 points of an inch times
    // the 100 of the percentage.
    TextWid = TextWid * PageRate() / 7200 * 9;
    TextHi = TextWid;
    // FLineHeight is relative to the base font size B, so dividing by B and multiplying by TextWid
    // brings it to device units.
    LineHi = RoundEven(FLineHeight * TextWid / B);
}

int TGenGridPrintTbl::ScanTable()
{
    const int B = DefaultBaseFontSize();
    // The page size in layout units, the reverse of the scaling in PrintPage(). A TextWid of 0
    // gives width 0 instead of a division by zero.
    const int w = TextWid > 0 ? RoundEven(FPageWidth / TextWid * B) : 0;
    const int h = TextHi > 0 ? RoundEven(FPageHeight / TextHi * B) : 0;
    bool fill = false;
    {
        TIniFile ini(PageSettingsFileName());
        fill = ini.ReadString(PageSectionName(PageTypeNum), QStringLiteral("BGMY"), QString()) == QLatin1String("1");
    }
    PageCount = FContext->FPages->Count();
    // Pages already laid out are kept; GetPages() runs only when there are none. Without paging
    // the height passed is the largest int, so the page height sets no practical limit.
    if (PageCount == 0)
        PageCount = ExcelNoPaged() ? FContext->GetPages(w, INT32_MAX, false) : FContext->GetPages(w, h, fill);
    return PageCount;
}

TPrintRunResult TGenGridPrintTbl::PrintToDevice(IPrintDevice* device, TPrintRange PrintRange, int FromPage,
                                                int ToPage, bool Quiet)
{
    return TPrintTableBase::PrintToDevice(device, PrintRange, FromPage, ToPage, Quiet);
}

void TGenGridPrintTbl::PrintPage(int top, int page, int subpage)
{
    const int B = DefaultBaseFontSize();
    PageNum = page;
    SubPageNum = subpage;
    // page counts from 1 here and from 0 in FPages->Page(). PageCount is a stored number, so the
    // pages really held are checked too.
    if (page < 1 || page > PageCount || page > FContext->FPages->Count())
        return;
    SetSubPage(page, subpage);
    DrawHeadFoot();
    DrawWatermark(FWaterMarkX, FWaterMarkY, FWaterMarkFile);
    TPrnPage* P = FContext->FPages->Page(page - 1);
    const int rows = P->RowCount(), cols = P->ColCount();
    // One entry more than rows or columns: cell (i, j) lies between y[i - 1] and y[i] and between
    // x[j - 1] and x[j]. Adding up rounded sizes gives neighbours one common edge, without gaps.
    std::vector<int> y(size_t(rows) + 1), x(size_t(cols) + 1);
    y[0] = PageTop() + top;
    for (int i = 1; i <= rows; ++i)
        y[size_t(i)] = y[size_t(i - 1)] + RoundEven(P->GetRowHeights(i) * TextHi / B);
    x[0] = PageLeft();
    for (int j = 1; j <= cols; ++j)
        x[size_t(j)] = x[size_t(j - 1)] + RoundEven(P->GetColWidths(j) * TextWid / B);
    if (auto* book = dynamic_cast<TExcelDevice*>(FDevice)) {
        // A workbook gets the page's rows, columns and merged blocks as they are, not as seen in the drawing.
        std::vector<TRect> merged;
        for (int i = 1; i <= rows; ++i) {
            const TCellRow* row = P->GetRows(i);
            for (int j = 1; j <= cols && j <= row->CellRow.Count(); ++j) {
                const TCell* cell = row->GetCell(j);
                if (cell->IsCombine() || !cell->IsExtCell())
                    continue;
                // The stored extent may reach past the page; clamping keeps i + er and j + ec
                // within y and x.
                const int er = std::clamp(cell->FStyle.ExtRows, 0, rows - i);
                const int ec = std::clamp(cell->FStyle.ExtCols, 0, cols - j);
                if (er > 0 || ec > 0)
                    merged.push_back(TRect{x[size_t(j - 1)], y[size_t(i - 1)], x[size_t(j + ec)], y[size_t(i + er)]});
            }
        }
        book->SetPageGrid(x, y, std::move(merged));
    }
    TFont* font = FDevice->GetFont();
    for (int i = 1; i <= rows; ++i) {
        TCellRow* row = P->GetRows(i);
        // The row type picks the font for cells without one of their own; DrawTextCell() restores
        // it after a cell that has one.
        switch (row->FPageType) {
        case prtTitle:
            font->SetName(TitleFontName);
            font->SetHeight(FTitleSize);
            break;
        case prtHead:
            font->SetName(HeadFontName);
            font->SetHeight(HeadSize);
            break;
        default:
            font->SetName(FontName);
            font->SetHeight(FontSize);
            break;
        }
        // Bit 9 makes DrawTextCell() pass the text through TransPageText(). It is written for all
        // cells of a row at each print, so title and body rows get it cleared.
        const bool trans = row->FPageType == prtTop || row->FPageType == prtHead || row->FPageType == prtBottom;
        for (int j = 1; j <= row->CellRow.Count(); ++j)
            row->GetCell(j)->SetCellTypeSet(9, trans);
        for (int j = 1; j <= cols && j <= row->CellRow.Count(); ++j) {
            TCell* cell = row->GetCell(j);
            if (cell->IsCombine())
                continue;
            // A copy, because the edges of a merged block are put into it below and the page's own
            // cell must stay as it is for the next print.
            TCellStyle style = cell->FStyle;
            const int er = std::clamp(style.ExtRows, 0, rows - i), ec = std::clamp(style.ExtCols, 0, cols - j);
            if (cell->IsExtCell()) {
                // A merged block takes its right and bottom edges from its bottom-right cell.
                if (const TCell* br = P->GetCell(j + ec, i + er)) {
                    style.BRight = br->FStyle.BRight;
                    style.BBottom = br->FStyle.BBottom;
                }
            }
            // With i = 2, j = 3, er = 1 and ec = 2 the block runs from x[2], y[1] to x[5], y[3],
            // which covers rows 2 and 3 and columns 3 to 5.
            const TRect r{x[size_t(j - 1)], y[size_t(i - 1)], x[size_t(j + ec)], y[size_t(i + er)]};
            DrawCell(FDevice, cell, style, r);
        }
    }
}

// ---------------------------------------------------------------- cells

void TGenGridPrintTbl::DrawCell(IPrintDevice* device, TCell* cell, const TCellStyle& style, const TRect& rect)
{
    const int ppi = device->GetFont()->PixelsPerInch();
    TPen* pen = device->GetPen();
    // At 600 pixels an inch this is 3.54 + 0.5, rounded to 4; at 96 it is 0.57 + 0.5, rounded to
    // 1. The added half keeps the line from vanishing at low resolutions.
    pen->Width = RoundEven(0.15 / 25.41 * ppi + 0.5);
    pen->Color = clBlack;
    pen->Style = psSolid;
    // Single and double borders are both drawn as one line; other kinds draw nothing here.
    auto drawn = [](uint8_t kind) { return kind == btSingle || kind == btDouble; };
    if (drawn(style.BLeft)) {
        device->MoveTo(rect.Left, rect.Top);
        device->LineTo(rect.Left, rect.Bottom);
    }
    if (drawn(style.BRight)) {
        device->MoveTo(rect.Right, rect.Top);
        device->LineTo(rect.Right, rect.Bottom);
    }
    if (drawn(style.BTop)) {
        device->MoveTo(rect.Left, rect.Top);
        device->LineTo(rect.Right, rect.Top);
    }
    if (drawn(style.BBottom)) {
        device->MoveTo(rect.Left, rect.Bottom);
        device->LineTo(rect.Right, rect.Bottom);
    }
    // Bits 11, 12 and 2 count only together with bit 1 and are tried in this order; a cell with
    // none of them is drawn as text.
    const bool bound = cell->GetCellTypeSet(1);
    if (bound && cell->GetCellTypeSet(11)) {
        // A chart cell draws nothing; its definition is only read.
        TChartInfo chart;
        try {
            chart.SetXMLText(cell->FDataSource);
        } catch (const Exception&) {
        }
        return;
    }
    if (bound && cell->GetCellTypeSet(12))
        DrawImageCell(device, cell, rect);
    else if (bound && cell->GetCellTypeSet(2))
        DrawCheckBox(device, cell, rect);
    else
        DrawTextCell(device, cell, rect);
}

// Uses the cell's own font where it has one and puts height and name back for the next cells of
// the row. The style is not restored, since it is set anew for each cell drawn here.
void TGenGridPrintTbl::DrawTextCell(IPrintDevice* device, TCell* cell, const TRect& rect)
{
    TFont* font = device->GetFont();
    const int height = font->Height();
    const QString name = font->Name();
    if (cell->FFontSize > 0)
        font->SetSize(cell->FFontSize);
    if (!cell->FFontName.isEmpty())
        font->SetName(device->TransFontName(cell->FFontName));
    font->SetStyle(TFontStyles(cell->FFontStyle));
    QString text = cell->FValue;
    if (cell->GetCellTypeSet(9)) {
        // Taking the line feeds out first and then extending the carriage returns gives one break
        // for "\r" as well as for "\r\n"; a line feed alone disappears.
        text.remove(QLatin1Char('\n'));
        text.replace(QLatin1Char('\r'), QLatin1String("\r\n"));
        text = TransPageText(text);
    }
    if (cell->IsWrap()) {
        QString kept;
        // Drops line feeds that do not follow a carriage return: "a\nb\r\nc" becomes "ab\r\nc".
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r')))
                continue;
            kept += text.at(i);
        }
        text = kept;
    }
    const TFieldAlign h = TFieldAlign(FieldFromHorz(THorzAlign(cell->FStyle.Horz)));
    const TFieldAlign v = TFieldAlign(FieldFromVert(TVertAlign(cell->FStyle.Vert)));
    device->TextRect(text, rect, h, v, cell->IsWrap(), false);
    font->SetHeight(height);
    if (!cell->FFontName.isEmpty())
        font->SetName(name);
}

// The value is a state and, after the first comma, a label: "t,Paid" is drawn as a ticked box
// followed by "Paid". Without a comma the whole value is the state.
void TGenGridPrintTbl::DrawCheckBox(IPrintDevice* device, TCell* cell, const TRect& rect)
{
    const QString v = cell->FValue;
    const qsizetype comma = v.indexOf(QLatin1Char(','));
    const QString state = (comma >= 0 ? v.left(comma) : v).toUpper();
    const QString label = comma >= 0 ? v.mid(comma + 1) : QString();
    TCell copy;
    copy.CopyContent(cell);
    copy.FValue = (IsCheckedState(state) ? S("☑") : S("□")) + label;
    DrawTextCell(device, &copy, rect);
}

void TGenGridPrintTbl::DrawImageCell(IPrintDevice* device, TCell* cell, const TRect& rect)
{
    TDataBindDef bind;
    try {
        // A definition that raises an Exception is cleared, so one bad cell does not stop the
        // page.
        bind.SetXMLText(cell->FDataSource);
    } catch (const Exception&) {
        bind.Clear();
    }
    const QString source = bind.Source().toLower();
    std::shared_ptr<TGraphic> picture;
    if (source == QLatin1String("uri")) {
        QString file = cell->FValue;
        const bool drive = file.size() >= 2 && file.at(1) == QLatin1Char(':') && file.at(0).isLetter();
        // A drive letter or a leading slash of either kind marks a full path; other values are
        // taken from the image root. With root "/img/" the value "a\b.png" becomes "/img/a/b.png".
        if (!drive && !file.startsWith(QLatin1Char('\\')) && !file.startsWith(QLatin1Char('/')))
            file = FImageRoot + file;
        file.replace(QLatin1Char('\\'), QLatin1Char('/'));
        picture = LoadPrintPicture(file);
    } else {
        const QImage img = MakeCodeImage(source, cell->FValue);
        if (img.isNull())
            return;
        picture = PngGraphic(img);
    }
    // A null or empty picture leaves the cell with just its borders.
    if (picture && !picture->Empty())
        FitPicture(device, rect, picture.get(), THorzAlign(cell->FStyle.Horz), TVertAlign(cell->FStyle.Vert));
}

// Takes two units off each side of the cell and then trims the direction with room to spare, so
// the picture keeps its proportions.
TRect TGenGridPrintTbl::FitRect(const TRect& rect, int picWidth, int picHeight, THorzAlign horz, TVertAlign vert)
{
    TRect r{rect.Left + 2, rect.Top + 2, rect.Right - 2, rect.Bottom - 2};
    const int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
    // Without a picture size the scales below would divide by zero, so the plain inner area is
    // returned.
    if (picWidth <= 0 || picHeight <= 0 || w <= 0 || h <= 0)
        return r;
    const double sx = double(w) / picWidth, sy = double(h) / picHeight;
    if (sy < sx) {
        // A cell of 0, 0, 103, 53 leaves 100 by 50. For a picture of 50 by 50 sx is 2 and sy is 1,
        // so m is 25: centred it runs from 27 to 76, aligned left from 2 to 51, both 50 wide.
        const int m = RoundEven(w * (1 - sy / sx) / 2);
        if (horz == halLeft)
            r.Right -= 2 * m;
        else if (horz == halRight)
            r.Left += 2 * m;
        else {
            r.Left += m;
            r.Right -= m;
        }
    } else {
        // The same for the height. Equal scales come here too, with m 0, and fill the whole area.
        const int m = RoundEven(h * (1 - sx / sy) / 2);
        if (vert == valTop)
            r.Bottom -= 2 * m;
        else if (vert == valBottom)
            r.Top += 2 * m;
        else {
            r.Top += m;
            r.Bottom -= m;
        }
    }
    return r;
}

void TGenGridPrintTbl::FitPicture(IPrintDevice* device, const TRect& rect, const TGraphic* picture, THorzAlign horz,
                                  TVertAlign vert)
{
    device->StretchDraw(FitRect(rect, picture->Width(), picture->Height(), horz, vert), picture);
}
