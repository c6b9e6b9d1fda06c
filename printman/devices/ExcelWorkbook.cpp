#include "ExcelWorkbook.h"

#include "NumberText.h"

#include "LogUtils.h"
#include "NumberSetting.h"
#include "SheetRows.h"
#include "SysUtils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QVarLengthArray>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

const char* Module = "TExcelWorkbook";

void Warn(const QString& what) { TLogUtils::Warn(QString(), QLatin1String(Module), what); }

// The workbook library prints its own notes on the error output, in English
// and with the names of temporary files; while it works they go to the log
// instead (the failure itself reaches the user in the program's words).
// Whatever else the process writes to the error output meanwhile goes there too.
class TLibraryNotesToLog {
public:
    TLibraryNotesToLog()
    {
        std::fflush(stderr);
        FNotes = ::memfd_create("xlsxwriter-notes", MFD_CLOEXEC);
        FSaved = FNotes >= 0 ? ::dup(STDERR_FILENO) : -1;
        if (FSaved < 0 || ::dup2(FNotes, STDERR_FILENO) < 0) {
            if (FSaved >= 0)
                ::close(FSaved);
            FSaved = -1;
        }
    }
    ~TLibraryNotesToLog()
    {
        if (FSaved >= 0) {
            std::fflush(stderr);
            ::dup2(FSaved, STDERR_FILENO);
            ::close(FSaved);
            QByteArray notes;
            char buffer[4096];
            for (ssize_t n; (n = ::pread(FNotes, buffer, sizeof buffer, off_t(notes.size()))) > 0 && notes.size() < 65536;)
                notes.append(buffer, qsizetype(n));
            if (!notes.trimmed().isEmpty())
                TLogUtils::Info(QString(), QLatin1String(Module), QString::fromLocal8Bit(notes.trimmed()));
        }
        if (FNotes >= 0)
            ::close(FNotes);
    }
    TLibraryNotesToLog(const TLibraryNotesToLog&) = delete;
    TLibraryNotesToLog& operator=(const TLibraryNotesToLog&) = delete;

private:
    int FNotes = -1;
    int FSaved = -1;
};

std::string Utf8(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

uint8_t HAlignOf(int32_t code)
{
    switch (code) {
    case -4131:
        return LXW_ALIGN_LEFT;
    case -4108:
        return LXW_ALIGN_CENTER;
    case -4152:
        return LXW_ALIGN_RIGHT;
    default:
        return LXW_ALIGN_NONE;
    }
}

uint8_t VAlignOf(int32_t code)
{
    switch (code) {
    case -4160:
        return LXW_ALIGN_VERTICAL_TOP;
    case -4108:
        return LXW_ALIGN_VERTICAL_CENTER;
    case -4107:
        return LXW_ALIGN_VERTICAL_BOTTOM;
    default:
        return LXW_ALIGN_NONE;
    }
}

uint8_t BorderOf(int code) { return code == 1 ? LXW_BORDER_MEDIUM : code == 2 ? LXW_BORDER_THIN : LXW_BORDER_NONE; }

// Column width units and row points to pixels at 96 dpi, as the spreadsheet
// shows them with its default font.
double ColPixels(double width) { return width < 1 ? width * 12 : std::trunc(width * 7 + 5); }
double RowPixels(double points) { return points * 96 / 72; }

// Whether a text starts as the amounts the cells hold do: most texts are
// told from them by their first character.
bool MayBeNumber(QStringView t)
{
    if (t.isEmpty())
        return false;
    const char16_t c = t[0].unicode();
    return (c >= '0' && c <= '9') || c == '(' || c == '-' || c == '+' || c == '.' || c == 0x00A5 || c == 0xFFE5;
}

// Lines a reader wraps a cell's line into at size points in room points.
// LibreOffice breaks at blanks and between two ideographs, but where an
// ideograph meets a Latin word or number or a mark it may keep them
// together ("详见http://…", "2002）详" stay one word), or the whole run of
// them between two blanks: the more lines of those two ways, so that a
// row is never lower than its lines. A word alone wider than the room is
// broken after a hyphen where one fits, else between characters.
int ReaderLines(QStringView line, double size, double room, bool runs);

int ReaderLines(QStringView line, double size, double room)
{
    // The two ways differ only where a run holds both ideographs and Latin.
    bool latin = false, wide = false;
    for (const QChar c : line) {
        latin = latin || (c.unicode() < 0x80 && c.isLetterOrNumber());
        wide = wide || c.unicode() >= 0x2E80;
    }
    const int lines = ReaderLines(line, size, room, false);
    return latin && wide ? std::max(lines, ReaderLines(line, size, room, true)) : lines;
}

int ReaderLines(QStringView line, double size, double room, bool runs)
{
    int n = 1;
    double x = 0;
    auto wide = [](QChar c) { return c.unicode() >= 0x2E80; };
    auto opening = [](QChar c) { return QStringView(u"（「『〔〖【《").contains(c); };
    auto mark = [&](QChar c) { return opening(c) || QStringView(u"，。、；：？！）」』〕〗】》％").contains(c); };
    // Between two ideographs, or from one to an opening mark.
    auto breakBefore = [&](qsizetype j) {
        return wide(line[j - 1]) && wide(line[j]) && !mark(line[j - 1]) && (!mark(line[j]) || opening(line[j]));
    };
    auto latin = [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); };
    for (qsizetype i = 0; i < line.size();) {
        qsizetype j = i + 1;
        if (!line[i].isSpace()) {
            qsizetype end = j;
            while (end < line.size() && !line[end].isSpace())
                ++end;
            if (runs && std::any_of(line.begin() + i, line.begin() + end, latin))
                j = end;
            else
                while (j < line.size() && !line[j].isSpace() && !breakBefore(j))
                    ++j;
        }
        const QStringView token = line.mid(i, j - i);
        const double w = TExcelWorkbook::ReaderEms(token) * size;
        if (x + w <= room) {
            x += w;
        } else if (token[0].isSpace()) {
            // A blank at a line's end is not set.
            ++n;
            x = 0;
        } else {
            if (x > 0) {
                ++n;
                x = 0;
            }
            if (w <= room) {
                x = w;
            } else {
                // Where the line could end after a hyphen: the width up to it.
                double hyphen = -1;
                for (const QChar c : token) {
                    const double cw = TExcelWorkbook::ReaderEms(QStringView(&c, 1)) * size;
                    if (x > 0 && x + cw > room) {
                        ++n;
                        x = hyphen > 0 ? x - hyphen : 0;
                        hyphen = -1;
                    }
                    x += cw;
                    if (c == QLatin1Char('-'))
                        hyphen = x;
                }
            }
        }
        i = j;
    }
    return n;
}

// A spreadsheet program lays columns out in widths of the digit "0" of the
// workbook's default font (the writer's Calibri of 11 points): 7 pixels at
// 96 dpi in Excel, which ColPixels counts. A reader without that face takes
// the one the machine's font matching puts in its place (LibreOffice here:
// DejaVu Sans, 9.33 pixels), so its columns are wider by as much. The print
// scale is made for the wider of the two. Without a GUI application there
// are no fonts to ask, and Excel's stands.
QFont ReaderFont()
{
    QFont f(QStringLiteral("Calibri"));
    f.setPixelSize(2048);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

bool HaveFonts() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// An anchor's row or column and its thousandths inside it.
std::pair<int, int> SplitAnchor(int anchor)
{
    const int a = -anchor;
    return {a / 1024, a % 1024};
}

// UTF-8 of a text in a buffer kept for the next one.
class TUtf8Buffer {
public:
    const char* operator()(const QString& s)
    {
        const size_t need = size_t(s.size()) * 3 + 1;
        if (FBuf.size() < need)
            FBuf.resize(need);
        char* end = FEncoder.appendToBuffer(FBuf.data(), s);
        *end = 0;
        return FBuf.data();
    }

private:
    QStringEncoder FEncoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::vector<char> FBuf;
};

}  // namespace

namespace {

// Whether a spreadsheet shows every digit of the amount read: it shows 15
// significant digits of a number, the rest as zeros, so one with more would
// show other digits than were printed and stays the printed text, as a
// spreadsheet keeps such an entry itself. Longer runs before the point are
// identities or codes, and so is a leading zero before more digits ("0101").
bool ShowsEveryDigit(const NumberText::TNumber& n)
{
    if (n.Digits.isEmpty() || (n.Digits.startsWith(QLatin1Char('0')) && n.Digits.size() > 1))
        return false;
    // The significant digits: from the first to the last that is not 0.
    const qsizetype whole = n.Digits.size(), count = whole + n.Decimals.size();
    auto digit = [&](qsizetype i) { return i < whole ? n.Digits.at(i) : n.Decimals.at(i - whole); };
    qsizetype first = 0, last = count;
    while (first < count && digit(first) == QLatin1Char('0'))
        ++first;
    while (last > first && digit(last - 1) == QLatin1Char('0'))
        --last;
    if (whole > 15 || last - first > 15)
        return false;
    // Digits below the smallest double are no value either.
    return last == first || n.Value() != 0;
}

QString Quoted(QStringView s) { return s.isEmpty() ? QString() : QLatin1Char('"') + s.toString() + QLatin1Char('"'); }

}  // namespace

bool TExcelWorkbook::NumberShape(QStringView text, double* value, bool& grouped, int& decimals)
{
    // Written as a number would be shown: an optional minus, digits grouped by
    // thousands or not, decimals; read as the totals read it.
    NumberText::TNumber n;
    if (!NumberText::Read(text, &n) || n.Paren || n.Sign == QLatin1Char('+') || !n.Suffix.isEmpty() ||
        !n.Currency.isNull() || !ShowsEveryDigit(n))
        return false;
    // A zero with a minus ("-0.00") a spreadsheet shows without it.
    if (n.Negative() && n.Zero())
        return false;
    grouped = n.Grouped;
    decimals = int(n.Decimals.size());
    if (value)
        *value = n.Value();
    return true;
}

double TExcelWorkbook::ReaderDigitPixels()
{
    static const double px = [] {
        if (!HaveFonts())
            return 7.0;
        return std::max(7.0, QFontMetricsF(ReaderFont()).horizontalAdvance(QLatin1Char('0')) / 2048 * 11 * 96 / 72);
    }();
    return px;
}

double TExcelWorkbook::ReaderEms(QStringView text)
{
    // The advances of the characters numbers are written with, kept once;
    // others kept as they are asked for (rows are measured more than once).
    static const std::optional<QFontMetricsF> metrics =
        HaveFonts() ? std::optional<QFontMetricsF>(QFontMetricsF(ReaderFont())) : std::nullopt;
    static const std::array<double, 128> ascii = [] {
        std::array<double, 128> a{};
        for (int c = 0; c < 128; ++c)
            a[size_t(c)] = metrics ? metrics->horizontalAdvance(QChar(c)) / 2048 : 0.64;
        return a;
    }();
    thread_local std::unordered_map<char16_t, double> others;
    double e = 0;
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            e += ascii[c.unicode()];
            continue;
        }
        auto it = others.find(c.unicode());
        if (it == others.end())
            it = others.emplace(c.unicode(), metrics ? metrics->horizontalAdvance(c) / 2048 : 1.0).first;
        e += it->second;
    }
    return e;
}

bool TExcelWorkbook::NumberOfText(const QString& text, double& value, QString& format)
{
    bool grouped = false;
    int decimals = 0;
    if (!NumberShape(text, &value, grouped, decimals))
        return false;
    format = NumberFormatOf(grouped, decimals);
    return true;
}

QString TExcelWorkbook::NumberFormatOf(bool grouped, int decimals)
{
    QString format = grouped ? QStringLiteral("#,##0") : QStringLiteral("0");
    if (decimals > 0)
        format += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
    return format;
}

bool TExcelWorkbook::CellNumber(QStringView text, double& value, QString& format)
{
    bool grouped = false;
    int decimals = 0;
    if (NumberShape(text, &value, grouped, decimals)) {
        format = NumberFormatOf(grouped, decimals);
        return true;
    }
    NumberText::TNumber n;
    if (!NumberText::Read(text, &n) || !ShowsEveryDigit(n))
        return false;
    // What stands before the digits ("(", "+", "-", "¥", "-¥") and after the
    // suffix (")") is written into the format as the text has it; a percent
    // is the spreadsheet's own (the value a hundredth), a unit or "‰" a text
    // after the digits.
    const bool percent = n.Suffix == QLatin1String("%");
    QString body = NumberFormatOf(n.Grouped, int(n.Decimals.size()));
    if (percent)
        body += QLatin1Char('%');
    if (n.Zero()) {
        value = 0;
    } else if (percent) {
        std::string plain = n.Negative() ? "-" : "";
        for (const QString* part : {&n.Digits, &n.Decimals})
            for (const QChar c : *part)
                plain += char(c.unicode());
        plain += "e-" + std::to_string(n.Decimals.size() + 2);
        std::from_chars(plain.data(), plain.data() + plain.size(), value);
    } else {
        value = n.Value();
    }
    const QStringView before = text.left(n.First);
    const QString unit = percent ? QString() : n.Suffix.toString();
    QString currency;
    if (!n.Currency.isNull())
        currency = n.Currency;
    if (value < 0 && before == QString(QLatin1Char('-') + currency) && n.End == text.size())
        format = Quoted(currency) + body + Quoted(unit);  // the spreadsheet writes the minus first itself
    else if (value < 0)
        format = Quoted(currency) + body + Quoted(unit) + QLatin1Char(';') + Quoted(before) + body +
                 Quoted(unit + text.mid(n.End).toString());
    else
        format = Quoted(before) + body + Quoted(unit + text.mid(n.End).toString());
    return true;
}

// What a cell's format holds, compared and hashed as plain bytes.
struct TExcelWorkbook::TFormatKey {
    double Size = 0;
    int32_t H = 0, V = 0;
    uint16_t Face = 0, NumFmt = 0;
    int8_t Border[4] = {-1, -1, -1, -1};
    uint8_t Bold = 0, Wrap = 0, Shrink = 0;
    uint8_t Pad[5] = {};
    TFormatKey() = default;
    TFormatKey(const TCell& c, uint16_t numFmt, int32_t h, int32_t v, bool wrap, bool shrink = false)
        : Size(c.Size), H(h), V(v), Face(c.Face), NumFmt(numFmt), Bold(c.Bold), Wrap(wrap), Shrink(shrink)
    {
        std::memcpy(Border, c.Border, sizeof Border);
    }
    bool operator==(const TFormatKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
static_assert(sizeof(TExcelWorkbook::TFormatKey) == 32, "no padding left unset");

size_t TExcelWorkbook::TFormatKeyHash::operator()(const TFormatKey& k) const
{
    uint64_t w[4];
    std::memcpy(w, &k, sizeof w);
    uint64_t h = 1469598103934665603ull;
    for (uint64_t x : w)
        h = (h ^ x) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
}

bool IsValidSheetName(const QString& name, QString* why)
{
    QString reason;
    if (name.isEmpty())
        reason = S("工作表名称为空");
    else if (name.size() > 31)
        reason = S("工作表名称超过31个字符: ") + name;
    else
        for (QChar c : QStringLiteral("[]:*?/\\"))
            if (name.contains(c))
                reason = S("工作表名称含有不允许的字符 ") + c + S(": ") + name;
    if (why)
        *why = reason;
    return reason.isEmpty();
}

TExcelWorkbook::TExcelWorkbook()
{
    FSheets.push_back(std::make_unique<TSheet>());
    FSheets.back()->Name = QStringLiteral("Sheet1");
}

TExcelWorkbook::~TExcelWorkbook() = default;

TExcelWorkbook::TCell& TExcelWorkbook::Cell(int row, int col)
{
    // Callers set a cell's font, text and format one after another.
    if (FLastCell && FLastSheet == FCurrent && FLastRow == row && FLastCol == col)
        return *FLastCell;
    std::vector<TRow>& rows = Cur().Rows;
    // Mostly the row last reached or the one after it.
    size_t ri = FLastRowIndex;
    if (ri < rows.size() && rows[ri].Row != row && ri + 1 < rows.size() && rows[ri + 1].Row == row)
        ++ri;
    if (ri >= rows.size() || rows[ri].Row != row) {
        auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const TRow& r, int v) { return r.Row < v; });
        if (it == rows.end() || it->Row != row) {
            it = rows.insert(it, TRow{});
            it->Row = row;
        }
        ri = size_t(it - rows.begin());
    }
    std::vector<TCell>& cells = rows[ri].Cells;
    auto ct = cells.end();
    if (!cells.empty() && cells.back().Col >= col)
        ct = std::lower_bound(cells.begin(), cells.end(), col, [](const TCell& c, int v) { return c.Col < v; });
    if (ct == cells.end() || ct->Col != col) {
        ct = cells.insert(ct, TCell{});
        ct->Col = col;
    }
    FLastRowIndex = ri;
    FLastCell = &*ct;
    FLastSheet = FCurrent;
    FLastRow = row;
    FLastCol = col;
    return *FLastCell;
}

uint16_t TExcelWorkbook::Intern(std::vector<QString>& list, const QString& text, uint16_t& last)
{
    if (text.isEmpty())
        return 0;
    if (list[last] == text)
        return last;
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i] == text)
            return last = uint16_t(i);
    if (list.size() > 0xFFFF)
        throw Exception(S("字体或数字格式过多"));
    list.push_back(text);
    return last = uint16_t(list.size() - 1);
}

const TExcelWorkbook::TCell* TExcelWorkbook::TSheet::FindCell(int row, int col) const
{
    const auto r = std::lower_bound(Rows.begin(), Rows.end(), row, [](const TRow& x, int v) { return x.Row < v; });
    if (r == Rows.end() || r->Row != row)
        return nullptr;
    const auto c =
        std::lower_bound(r->Cells.begin(), r->Cells.end(), col, [](const TCell& x, int v) { return x.Col < v; });
    return c == r->Cells.end() || c->Col != col ? nullptr : &*c;
}

int TExcelWorkbook::TSheet::PrintScale() const
{
    if (Paper == 0 || PaperMM[0] <= 0)
        return Zoom;
    const double mmPt = 72 / 25.4;
    double paperW = PaperMM[0] * mmPt, paperH = PaperMM[1] * mmPt;
    if (Landscape)
        std::swap(paperW, paperH);
    // The file format's default margins where none were set.
    const double left = Margins[0] >= 0 ? Margins[0] : 0.7 * 72, right = Margins[1] >= 0 ? Margins[1] : 0.7 * 72;
    const double top = Margins[2] >= 0 ? Margins[2] : 0.75 * 72, bottom = Margins[3] >= 0 ? Margins[3] : 0.75 * 72;
    const double roomW = paperW - left - right, roomH = paperH - top - bottom;
    if (roomW <= 0 || roomH <= 0)
        return Zoom;
    int lastRow = Rows.empty() ? 0 : Rows.back().Row, lastCol = 0;
    for (const TRow& r : Rows)
        if (!r.Cells.empty())
            lastCol = std::max(lastCol, r.Cells.back().Col);
    if (!RowHeights.empty())
        lastRow = std::max(lastRow, RowHeights.rbegin()->first);
    for (const auto& m : Merges) {
        lastRow = std::max(lastRow, m[2]);
        lastCol = std::max(lastCol, m[3]);
    }
    if (!ColWidths.empty())
        lastCol = std::max(lastCol, ColWidths.rbegin()->first);
    // Widths as the spreadsheet shows them (pixels at 96 dpi), in points, in
    // the wider digit of the readers.
    const double digit = TExcelWorkbook::ReaderDigitPixels() / 7;
    double width = 0;
    for (int c = 1; c <= lastCol; ++c) {
        const auto it = ColWidths.find(c);
        width += ColPixels(it == ColWidths.end() ? 8.43 : it->second) * 0.75 * digit;
    }
    std::vector<int> starts{1};
    for (int b : Breaks)
        if (b > 1)
            starts.push_back(b);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    double tallest = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] - 1 : lastRow;
        double h = 0;
        for (int r = starts[i]; r <= end; ++r) {
            const auto it = RowHeights.find(r);
            h += it == RowHeights.end() ? 15 : it->second;
        }
        tallest = std::max(tallest, h);
    }
    // A little room for how a reader rounds sizes.
    const double slack = 0.97;
    double scale = Zoom;
    if (width > 0)
        scale = std::min(scale, std::floor(100 * roomW * slack / width));
    if (tallest > 0)
        scale = std::min(scale, std::floor(100 * roomH * slack / tallest));
    return std::clamp(int(scale), 10, 400);
}

size_t TExcelWorkbook::TSheet::CellCount() const
{
    size_t n = 0;
    for (const TRow& r : Rows)
        n += r.Cells.size();
    return n;
}

int TExcelWorkbook::FindSheet(const QString& name) const
{
    for (size_t i = 0; i < FSheets.size(); ++i)
        if (FSheets[i]->Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QString TExcelWorkbook::CurrentSheetName() const { return FSheets[size_t(FCurrent)]->Name; }

void TExcelWorkbook::SetColAlign(int col, int32_t hAlign, int32_t) { Cur().ColAligns[col] = hAlign; }

void TExcelWorkbook::InitPageSetup(int orientation, double left, double right, double top, double bottom, int zoom)
{
    TSheet& s = Cur();
    s.Landscape = orientation == 1;
    s.Margins[0] = left;
    s.Margins[1] = right;
    s.Margins[2] = top;
    s.Margins[3] = bottom;
    s.Zoom = std::clamp(zoom, 10, 400);
}

void TExcelWorkbook::SetPageBreak(int row, int) { Cur().Breaks.push_back(row); }

namespace {

// Standard papers, portrait, in millimetres, with their spreadsheet codes.
struct TPaperKind {
    int Code;
    double Width, Height;
};
const TPaperKind PaperKinds[] = {
    {11, 148, 210},      // A5
    {13, 182, 257},      // B5 (JIS)
    {1, 215.9, 279.4},   // Letter
    {9, 210, 297},       // A4
    {5, 215.9, 355.6},   // Legal
    {12, 257, 364},      // B4 (JIS)
    {8, 297, 420},       // A3
    {66, 420, 594},      // A2
};

}  // namespace

int TExcelWorkbook::PaperCodeOf(double widthMM, double heightMM)
{
    const double w = std::min(widthMM, heightMM), h = std::max(widthMM, heightMM);
    // A printable area is a little smaller than its paper: the smallest that holds it.
    const TPaperKind* best = nullptr;
    for (const TPaperKind& k : PaperKinds)
        if (k.Width + 1 >= w && k.Height + 1 >= h && (!best || k.Width * k.Height < best->Width * best->Height))
            best = &k;
    return best ? best->Code : 0;
}

void TExcelWorkbook::SetPaper(double widthMM, double heightMM)
{
    TSheet& s = Cur();
    s.Paper = PaperCodeOf(widthMM, heightMM);
    s.PaperMM[0] = s.PaperMM[1] = 0;
    for (const TPaperKind& k : PaperKinds)
        if (k.Code == s.Paper) {
            s.PaperMM[0] = k.Width;
            s.PaperMM[1] = k.Height;
        }
}

void TExcelWorkbook::SetMergeCell(int row1, int col1, int row2, int col2)
{
    if (row1 == row2 && col1 == col2)
        return;
    Cur().Merges.push_back({row1, col1, row2, col2});
}

void TExcelWorkbook::PutStr(int row, int col, const QString& text, bool wrap, int32_t hAlign, int32_t vAlign)
{
    TCell& c = Cell(row, col);
    // Lines end one way in a workbook: a line feed (what a spreadsheet writes
    // and shows), whatever the caller joined them with.
    c.Text = text;
    if (c.Text.contains(QLatin1Char('\r')))
        c.Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    c.HasText = true;
    c.Wrap = wrap;
    if (hAlign)
        c.HAlign = hAlign;
    if (vAlign)
        c.VAlign = vAlign;
}

void TExcelWorkbook::SetCellAlign(int row, int col, int32_t hAlign, int32_t vAlign)
{
    TCell& c = Cell(row, col);
    c.HAlign = hAlign;
    c.VAlign = vAlign;
}

void TExcelWorkbook::SetCellFont(int row, int col, const QString& face, double size, bool bold, int32_t hAlign,
                                 int32_t vAlign)
{
    const uint16_t f = Intern(FFaces, face, FLastFace);
    TCell& c = Cell(row, col);
    c.Face = f;
    c.Size = size;
    c.Bold = bold;
    c.HAlign = hAlign;
    c.VAlign = vAlign;
}

void TExcelWorkbook::SetCellBorder(int row, int col, int top, int left, int bottom, int right, bool)
{
    TCell& c = Cell(row, col);
    const int sides[4] = {top, left, bottom, right};
    for (int k = 0; k < 4; ++k)
        if (sides[k] >= 0 && sides[k] <= 2)
            c.Border[k] = int8_t(sides[k]);
}

void TExcelWorkbook::SetRangeBorder(int row1, int col1, int row2, int col2, int top, int left, int bottom, int right,
                                    int innerHorz, int innerVert, bool cache)
{
    if (row2 < row1 || col2 < col1)
        return;
    for (int r = row1; r <= row2; ++r) {
        for (int c = col1; c <= col2; ++c) {
            SetCellBorder(r, c, r == row1 ? top : innerHorz, c == col1 ? left : innerVert,
                          r == row2 ? bottom : innerHorz, c == col2 ? right : innerVert, cache);
        }
    }
}

void TExcelWorkbook::AddSheet(const QString& name)
{
    QString why;
    if (!IsValidSheetName(name, &why))
        throw Exception(why);
    if (FindSheet(name) >= 0)
        throw Exception(S("工作表已存在: ") + name);
    FSheets.push_back(std::make_unique<TSheet>());
    FSheets.back()->Name = name;
    FCurrent = int(FSheets.size()) - 1;
}

void TExcelWorkbook::SelectSheet(const QString& name)
{
    const int i = FindSheet(name);
    if (i < 0)
        throw Exception(S("工作表不存在: ") + name);
    FCurrent = i;
}

bool TExcelWorkbook::SheetExists(const QString& name) { return FindSheet(name) >= 0; }

void TExcelWorkbook::SetSheetName(int index, const QString& name)
{
    QString why;
    if (!IsValidSheetName(name, &why))
        throw Exception(why);
    if (index < 0 || index >= int(FSheets.size()))
        throw Exception(S("工作表不存在: ") + QString::number(index));
    const int other = FindSheet(name);
    if (other >= 0 && other != index)
        throw Exception(S("工作表已存在: ") + name);
    FSheets[size_t(index)]->Name = name;
}

double TExcelWorkbook::GetRowHeight(int row) { return Cur().RowHeights.count(row) ? Cur().RowHeights[row] : 15; }
void TExcelWorkbook::SetRowHeight(int row, double points) { Cur().RowHeights[row] = points; }
int32_t TExcelWorkbook::GetRowVAlign(int row) { return Cur().RowVAligns.count(row) ? Cur().RowVAligns[row] : 0; }
void TExcelWorkbook::SetRowVAlign(int row, int32_t vAlign) { Cur().RowVAligns[row] = vAlign; }
bool TExcelWorkbook::GetRowWrapText(int row) { return Cur().RowWraps.count(row) && Cur().RowWraps[row]; }
void TExcelWorkbook::SetRowWrapText(int row, bool wrap) { Cur().RowWraps[row] = wrap; }
double TExcelWorkbook::GetColWidth(int col) { return Cur().ColWidths.count(col) ? Cur().ColWidths[col] : 8.43; }
void TExcelWorkbook::SetColWidth(int col, double width) { Cur().ColWidths[col] = width; }

void TExcelWorkbook::PutRichText(int row, int col, const QString& text) { PutText(row, col, text); }

void TExcelWorkbook::SetNumberFormat(int row, int col, const QString& format)
{
    const uint16_t f = Intern(FNumFmts, format, FLastNumFmt);
    Cell(row, col).NumFmt = f;
}

void TExcelWorkbook::PutText(int row, int col, const QString& text)
{
    TCell& c = Cell(row, col);
    // Lines end one way in a workbook: a line feed (what a spreadsheet writes
    // and shows), whatever the caller joined them with.
    c.Text = text;
    if (c.Text.contains(QLatin1Char('\r')))
        c.Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    c.HasText = true;
}

void TExcelWorkbook::SetHeader(const QString& text) { Cur().Header = text; }
void TExcelWorkbook::SetFooter(const QString& text) { Cur().Footer = text; }
void TExcelWorkbook::SetHeaderMargin(double inches) { Cur().HeaderMargin = inches; }
void TExcelWorkbook::SetFooterMargin(double inches) { Cur().FooterMargin = inches; }

int TExcelWorkbook::AddPicture(int top, int left, int bottom, int right, int kind, const QByteArray& bytes)
{
    TGraphic g;
    if (!g.LoadFromBytes(bytes))
        throw Exception(S("不支持的图片格式"));
    // Every picture goes in as PNG: a metafile rendered, the rest decoded once.
    const int w = std::max(1, g.Width()), h = std::max(1, g.Height());
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        g.Draw(&p, QRectF(0, 0, w, h));
    }
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    FPictures.push_back({kind, png, w, h});
    const int index = int(FPictures.size()) - 1;
    PlacePicture(top, left, bottom, right, index);
    return index;
}

void TExcelWorkbook::PlacePicture(int top, int left, int bottom, int right, int index)
{
    if (index < 0 || index >= int(FPictures.size()))
        throw Exception(S("图片不存在: ") + QString::number(index));
    Cur().Pictures.push_back({top, left, bottom, right, index});
}

void TExcelWorkbook::SaveToFile(const QString& fileName)
{
    const TOutputStatus s = Finish(fileName);
    FSaveError = s.Ok ? 0 : 1;
    FSaveErrorText = s.Reason;
}

TOutputStatus TExcelWorkbook::Finish(const QString& fileName)
{
    const QFileInfo target(fileName);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return {false, S("保存文件: ") + fileName + S(" 失败")};
    temp.close();
    try {
        try {
            Write(temp.fileName());
        } catch (const Exception& e) {
            // The library and the archive say a full disk in their own words:
            // asked while the partial file still takes its room.
            if (const QString why = WriteFailureReason(target.absolutePath()); !why.isEmpty()) {
                TLogUtils::Error(QString(), QLatin1String(Module), fileName + QStringLiteral(": ") + e.Message());
                return {false, QStringLiteral("无法写入 %1：%2").arg(fileName, why)};
            }
            throw;
        }
        if (const TOutputStatus s = ReplaceOutput(temp.fileName(), fileName); !s.Ok)
            throw Exception(s.Reason);
        temp.setAutoRemove(false);
    } catch (const Exception& e) {
        TLogUtils::Error(QString(), QLatin1String(Module), fileName + QStringLiteral(": ") + e.Message());
        return {false, S("保存文件: ") + fileName + S(" 失败") + QStringLiteral(" (") + e.Message() + QLatin1Char(')')};
    }
    return {};
}

void TExcelWorkbook::HoldLines(TSheet& s) const
{
    // Lines about 1.45 em apart (the CJK faces readers fall back to), a few
    // points of a column kept as the cell's margins, as the table's rows
    // are sized; a row is never made lower.
    constexpr double LineStep = 1.45, CellMargin = 4, DefaultSize = 11, RowLimit = 409;
    const auto at = std::find(FNumFmts.begin() + 1, FNumFmts.end(), QStringLiteral("@"));
    const int textFmt = at == FNumFmts.end() ? -1 : int(at - FNumFmts.begin());
    std::unordered_map<uint64_t, std::array<int, 4>> mergeAt;
    auto at2 = [](int row, int col) { return uint64_t(uint32_t(row)) << 32 | uint32_t(col); };
    for (const auto& m : s.Merges)
        mergeAt.emplace(at2(m[0], m[1]), m);
    const double digit = ReaderDigitPixels() / 7;
    auto colPt = [&](int col) {
        const auto it = s.ColWidths.find(col);
        return ColPixels(it == s.ColWidths.end() ? 8.43 : it->second) * 0.75 * digit;
    };
    auto rowPt = [&](int row) {
        const auto it = s.RowHeights.find(row);
        return it == s.RowHeights.end() ? 15.0 : it->second;
    };
    for (const TRow& r : s.Rows) {
        const auto rw = s.RowWraps.find(r.Row);
        const bool rowWrap = rw != s.RowWraps.end() && rw->second;
        for (const TCell& c : r.Cells) {
            if (!c.HasText || c.Text.isEmpty() || !(c.Wrap || rowWrap))
                continue;
            int row2 = r.Row, col2 = c.Col;
            if (const auto m = mergeAt.empty() ? mergeAt.end() : mergeAt.find(at2(r.Row, c.Col)); m != mergeAt.end()) {
                row2 = m->second[2];
                col2 = m->second[3];
            }
            double room = -CellMargin;
            for (int k = c.Col; k <= col2; ++k)
                room += colPt(k);
            const double size = c.Size > 0 ? c.Size : DefaultSize;
            double have = 0;
            for (int k = r.Row; k <= row2; ++k)
                have += rowPt(k);
            // Most cells hold one short line: no character is wider than an em.
            const bool oneLine = !c.Text.contains(QLatin1Char('\n')) && c.Text.size() * size <= room;
            if (oneLine && size * LineStep <= have + 0.01)
                continue;
            int lines = 0;
            for (const QStringView line : QStringView(c.Text).split(QLatin1Char('\n')))
                lines += ReaderLines(line, size, room);
            const double need = lines * size * LineStep;
            double value = 0;
            QString format;
            if (need > have + 0.01 && c.NumFmt != textFmt &&
                (CellNumber(c.Text, value, format) || NumberSetting::Parse(c.Text)))
                continue;
            if (need > have + 0.01)
                s.RowHeights[row2] = std::min(RowLimit, rowPt(row2) + need - have);
        }
    }
}

bool TExcelWorkbook::IsNumberCell(const TCell& c, int textFmt) const
{
    if (!c.HasText || !MayBeNumber(c.Text) || c.NumFmt == textFmt)
        return false;
    bool grouped = false;
    int decimals = 0;
    double value = 0;
    QString format;
    return NumberShape(c.Text, nullptr, grouped, decimals) || (!c.NumFmt && CellNumber(c.Text, value, format));
}

void TExcelWorkbook::HoldNumbers(TSheet& s) const
{
    // As HoldLines measures a cell: its columns less a few points of
    // margins, the reader's face; a little more room for how it rounds.
    constexpr double CellMargin = 4, DefaultSize = 11, Slack = 1.04;
    const auto at = std::find(FNumFmts.begin() + 1, FNumFmts.end(), QStringLiteral("@"));
    const int textFmt = at == FNumFmts.end() ? -1 : int(at - FNumFmts.begin());
    std::unordered_map<uint64_t, int> mergeEnd;
    auto at2 = [](int row, int col) { return uint64_t(uint32_t(row)) << 32 | uint32_t(col); };
    for (const auto& m : s.Merges)
        mergeEnd.emplace(at2(m[0], m[1]), m[3]);
    struct TNumber {
        TCell* Cell;
        int Col2;
        double Ems;  // of its widest line
    };
    // A number cell, a number a spreadsheet would not show as one (a code
    // "030101001001", 16 or more digits) kept as its text, or a number held
    // as its lines: each line a piece of it.
    auto numberLines = [](const QString& t) {
        bool digit = false;
        for (const QChar c : t) {
            const char16_t u = c.unicode();
            if (u >= '0' && u <= '9')
                digit = true;
            else if (!(u == '\n' || u == ',' || u == '.' || u == '%' || u == '(' || u == ')' || u == '-' ||
                       u == '+' || u == 0x2030 || u == 0x00A5 || u == 0xFFE5 || (u >= 'a' && u <= 'z') ||
                       (u >= 'A' && u <= 'Z')))
                return false;
        }
        return digit && t.contains(QLatin1Char('\n'));
    };
    std::vector<TNumber> numbers;
    for (TRow& r : s.Rows)
        for (TCell& c : r.Cells) {
            const bool text = c.HasText && c.NumFmt != textFmt &&
                               ((MayBeNumber(c.Text) && NumberSetting::Parse(c.Text)) || numberLines(c.Text));
            if (!text && !IsNumberCell(c, textFmt))
                continue;
            double ems = 0;
            for (const QStringView line : QStringView(c.Text).split(QLatin1Char('\n')))
                ems = std::max(ems, ReaderEms(line));
            const auto m = mergeEnd.empty() ? mergeEnd.end() : mergeEnd.find(at2(r.Row, c.Col));
            numbers.push_back({&c, m == mergeEnd.end() ? c.Col : m->second, ems});
        }
    if (numbers.empty())
        return;
    const double digit = ReaderDigitPixels() / 7;
    auto colPt = [&](int col) {
        const auto it = s.ColWidths.find(col);
        return ColPixels(it == s.ColWidths.end() ? 8.43 : it->second) * 0.75 * digit;
    };
    // A widened column lowers the scale a wide sheet prints at: again
    // until every number holds at the scale the sheet then has (a number
    // may then be set larger than the sheet's texts, never past twice
    // their size, where amounts take nearly all of the paper's width).
    for (int pass = 0; pass < 40; ++pass) {
        const double scale = s.PrintScale() / 100.0;
        // (A twentieth of a point more: the reader rounds the size it prints.)
        const double least = std::min(2 * DefaultSize, (MinPrinted + 0.05) / scale);
        bool wider = false;
        for (const TNumber& n : numbers) {
            TCell& c = *n.Cell;
            const double size = c.Size > 0 ? c.Size : DefaultSize;
            double room = -CellMargin;
            for (int k = c.Col; k <= n.Col2; ++k)
                room += colPt(k);
            const double fits = n.Ems > 0 ? room / (n.Ems * Slack) : size;
            if (std::min(size, fits) >= least - 1e-9)
                continue;
            // The least size that prints large enough, in room for it.
            c.Size = std::floor(least * 10 + 0.999) / 10;
            const double need = n.Ems * c.Size * Slack + CellMargin;
            if (need <= room + CellMargin + 1e-9)
                continue;
            const double others = room + CellMargin - colPt(n.Col2);
            const double px = std::ceil((need - others) / (0.75 * digit));
            s.ColWidths[n.Col2] = std::max(1.0, (px - 5 + 0.5) / 7);
            wider = true;
        }
        if (!wider)
            break;
    }
}

void TExcelWorkbook::Write(const QString& fileName)
{
    for (const auto& sp : FSheets) {
        // Rows grown for lines may lower the scale the numbers were held at.
        for (int pass = 0; pass < 4; ++pass) {
            const int scale = sp->PrintScale();
            HoldNumbers(*sp);
            HoldLines(*sp);
            if (sp->PrintScale() == scale)
                break;
        }
    }
    // The writer leaves out, without a word, what stands below a sheet's
    // last row: no file rather than one missing rows.
    for (const auto& sp : FSheets) {
        const TSheet& s = *sp;
        int last = s.Rows.empty() ? 0 : s.Rows.back().Row;
        if (!s.RowHeights.empty())
            last = std::max(last, s.RowHeights.rbegin()->first);
        for (const auto& m : s.Merges)
            last = std::max(last, m[2]);
        if (last > int(LXW_ROW_MAX))
            throw Exception(QStringLiteral("工作表“%1”有 %2 行，超过工作表最多的 %3 行").arg(s.Name).arg(last).arg(LXW_ROW_MAX));
    }
    const TLibraryNotesToLog quiet;
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(QFile::encodeName(fileName).constData(), &options);
    if (!wb)
        throw Exception(S("无法创建工作簿"));
    struct TClose {
        lxw_workbook*& wb;
        ~TClose()
        {
            if (wb)
                workbook_close(wb);
        }
    } closer{wb};
    // Formats by what they hold, so equal cells share one.
    std::unordered_map<TFormatKey, lxw_format*, TFormatKeyHash> formats;
    TFormatKey lastKey;
    lxw_format* lastFormat = nullptr;
    auto formatOf = [&](const TCell& c, uint16_t numFmt, int32_t rowV, bool rowWrap, int32_t colH,
                        bool number = false) -> lxw_format* {
        // A number is never wrapped: it is made smaller where its column is
        // too narrow for it, as a reader shows it.
        const TFormatKey key(c, numFmt, c.HAlign ? c.HAlign : colH, c.VAlign ? c.VAlign : rowV,
                             !number && (c.Wrap || rowWrap), number);
        if (key == TFormatKey())
            return nullptr;
        // Neighbouring cells mostly share their format.
        if (lastFormat && key == lastKey)
            return lastFormat;
        auto it = formats.find(key);
        if (it != formats.end()) {
            lastKey = key;
            lastFormat = it->second;
            return it->second;
        }
        lxw_format* f = workbook_add_format(wb);
        if (key.Face)
            format_set_font_name(f, Utf8(FFaces[key.Face]).c_str());
        if (key.Size > 0)
            format_set_font_size(f, key.Size);
        if (key.Bold)
            format_set_bold(f);
        if (HAlignOf(key.H) != LXW_ALIGN_NONE)
            format_set_align(f, HAlignOf(key.H));
        if (VAlignOf(key.V) != LXW_ALIGN_NONE)
            format_set_align(f, VAlignOf(key.V));
        if (key.Wrap)
            format_set_text_wrap(f);
        if (key.Shrink)
            format_set_shrink(f);
        if (key.NumFmt)
            format_set_num_format(f, Utf8(FNumFmts[key.NumFmt]).c_str());
        if (key.Border[0] >= 0)
            format_set_top(f, BorderOf(key.Border[0]));
        if (key.Border[1] >= 0)
            format_set_left(f, BorderOf(key.Border[1]));
        if (key.Border[2] >= 0)
            format_set_bottom(f, BorderOf(key.Border[2]));
        if (key.Border[3] >= 0)
            format_set_right(f, BorderOf(key.Border[3]));
        formats.emplace(key, f);
        return f;
    };
    TUtf8Buffer utf8;
    // The number formats of number texts by their shape (decimals × 2 + grouped); 0 not yet known.
    std::vector<uint16_t> shapeFmts;
    // Cells formatted as text keep number texts as texts.
    const auto at = std::find(FNumFmts.begin() + 1, FNumFmts.end(), QStringLiteral("@"));
    const int textFmt = at == FNumFmts.end() ? -1 : int(at - FNumFmts.begin());
    std::vector<std::string> sheetRows;
    QString unitFormat;
    // A text's place in the shared strings, counted as the writer counts each use.
    auto shared = [&](const char* text) {
        const sst_element* e = lxw_get_sst_index(wb->sst, text, LXW_FALSE);
        if (!e)
            throw Exception(S("无法添加单元格文字"));
        return int32_t(e->index);
    };
    for (const auto& sp : FSheets) {
        const TSheet& s = *sp;
        TSheetRows cells;
        QString why;
        if (!IsValidSheetName(s.Name, &why))
            throw Exception(why);
        lxw_worksheet* ws = workbook_add_worksheet(wb, Utf8(s.Name).c_str());
        if (!ws)
            throw Exception(S("无法添加工作表: ") + s.Name);
        for (const auto& [col, width] : s.ColWidths)
            worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr);
        for (const auto& [row, height] : s.RowHeights)
            worksheet_set_row(ws, lxw_row_t(row - 1), height, nullptr);
        for (const auto& m : s.Merges) {
            // The first cell's text and format over the range; cells written after it keep their own.
            const TCell* found = s.FindCell(m[0], m[1]);
            const TCell first = found ? *found : TCell{};
            lxw_format* f = formatOf(first, first.NumFmt, 0, false, 0);
            // The writer keeps the range; its cells are put with the others.
            if (worksheet_merge_range(ws, lxw_row_t(m[0] - 1), lxw_col_t(m[1] - 1), lxw_row_t(m[2] - 1),
                                      lxw_col_t(m[3] - 1), "", f) == LXW_NO_ERROR) {
                const char* text = utf8(first.Text);
                cells.Merge(m[0] - 1, m[1] - 1, m[2] - 1, m[3] - 1,
                            !*text                            ? TSheetRows::NoText
                            : lxw_utf8_strlen(text) > size_t(MaxCellText) ? TSheetRows::TooLong
                                                                 : shared(text),
                            f);
            }
        }
        size_t count = 0;
        for (const TRow& r : s.Rows)
            count += r.Cells.size();
        cells.Reserve(count);
        // Row by row, as the writer keeps its rows.
        for (const TRow& r : s.Rows) {
            const int row = r.Row;
            const auto rv = s.RowVAligns.find(row);
            const auto rw = s.RowWraps.find(row);
            const int32_t rowV = rv == s.RowVAligns.end() ? 0 : rv->second;
            const bool rowWrap = rw != s.RowWraps.end() && rw->second;
            for (const TCell& c : r.Cells) {
                const int col = c.Col;
                int32_t colH = 0;
                if (!s.ColAligns.empty()) {
                    const auto ca = s.ColAligns.find(col);
                    colH = ca == s.ColAligns.end() ? 0 : ca->second;
                }
                // Every cell's own format first, numbers too: the formats come
                // into being in the order they always did.
                lxw_format* f = formatOf(c, c.NumFmt, rowV, rowWrap, colH);
                if (!c.HasText) {
                    cells.Blank(row - 1, col - 1, f);
                    continue;
                }
                // A number stays a number, shown as its text was, unless the cell is
                // formatted as text ("@").
                double number = 0;
                bool grouped = false;
                int decimals = 0;
                if (c.NumFmt != textFmt && NumberShape(c.Text, &number, grouped, decimals)) {
                    uint16_t numFmt = c.NumFmt;
                    if (!numFmt) {
                        // The shape's format text, interned once per shape.
                        const size_t k = size_t(decimals) * 2 + (grouped ? 1 : 0);
                        if (k >= shapeFmts.size())
                            shapeFmts.resize(k + 1, 0);
                        if (!shapeFmts[k])
                            shapeFmts[k] = Intern(FNumFmts, NumberFormatOf(grouped, decimals), FLastNumFmt);
                        numFmt = shapeFmts[k];
                    }
                    cells.Number(row - 1, col - 1, number, formatOf(c, numFmt, rowV, rowWrap, colH, true));
                    continue;
                }
                // Every other amount the totals read ("0.5m2", "(1,234.56)",
                // "¥1,234.56", "12.50%", "-0.00"): the number, shown as printed by its format.
                if (c.NumFmt != textFmt && !c.NumFmt && MayBeNumber(c.Text) && CellNumber(c.Text, number, unitFormat)) {
                    cells.Number(row - 1, col - 1, number,
                                 formatOf(c, Intern(FNumFmts, unitFormat, FLastNumFmt), rowV, rowWrap, colH, true));
                    continue;
                }
                const char* text;
                if (c.Text.size() > MaxCellText || c.Text.contains(QLatin1Char('\r'))) {
                    QString t = c.Text;
                    if (t.size() > MaxCellText) {
                        Warn(QStringLiteral("%1!R%2C%3: text of %4 characters cut to %5")
                                 .arg(s.Name)
                                 .arg(row)
                                 .arg(col)
                                 .arg(t.size())
                                 .arg(MaxCellText));
                        t.truncate(MaxCellText);
                    }
                    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                    text = utf8(t);
                } else {
                    text = utf8(c.Text);
                }
                // A rate or a bracketed amount ("13%", "(1,200.00)") is not
                // broken into lines either.
                if (c.NumFmt != textFmt && !c.Text.isEmpty() && !c.Text.contains(QLatin1Char('\n')) &&
                    !c.Text.at(0).isSpace() && NumberSetting::Parse(c.Text))
                    f = formatOf(c, c.NumFmt, rowV, rowWrap, colH, true);
                if (*text && TSheetRows::Within(row - 1, col - 1))
                    cells.Text(row - 1, col - 1, shared(text), f);
                else
                    cells.Blank(row - 1, col - 1, f);
            }
        }
        sheetRows.push_back(cells.Xml(ws, s.RowHeights));
        if (s.Landscape)
            worksheet_set_landscape(ws);
        else
            worksheet_set_portrait(ws);
        if (s.Margins[0] >= 0)
            worksheet_set_margins(ws, s.Margins[0] / 72, s.Margins[1] / 72, s.Margins[2] / 72, s.Margins[3] / 72);
        if (s.Paper)
            worksheet_set_paper(ws, uint8_t(s.Paper));
        worksheet_set_print_scale(ws, uint16_t(s.PrintScale()));
        std::vector<lxw_row_t> breaks;
        for (int row : s.Breaks) {
            if (row > 1 && std::find(breaks.begin(), breaks.end(), lxw_row_t(row - 1)) == breaks.end())
                breaks.push_back(lxw_row_t(row - 1));
        }
        if (breaks.size() > size_t(MaxPageBreaks)) {
            Warn(QStringLiteral("%1: %2 page breaks, those after the first %3 dropped")
                     .arg(s.Name)
                     .arg(breaks.size())
                     .arg(MaxPageBreaks));
            breaks.resize(size_t(MaxPageBreaks));
        }
        if (!breaks.empty()) {
            breaks.push_back(0);
            worksheet_set_h_pagebreaks(ws, breaks.data());
        }
        lxw_header_footer_options hopt{};
        hopt.margin = s.HeaderMargin > 0 ? s.HeaderMargin : 0.3;
        if (!s.Header.isEmpty() && worksheet_set_header_opt(ws, Utf8(s.Header).c_str(), &hopt) != LXW_NO_ERROR)
            Warn(s.Name + QStringLiteral(": header too long, left out"));
        lxw_header_footer_options fopt{};
        fopt.margin = s.FooterMargin > 0 ? s.FooterMargin : 0.3;
        if (!s.Footer.isEmpty() && worksheet_set_footer_opt(ws, Utf8(s.Footer).c_str(), &fopt) != LXW_NO_ERROR)
            Warn(s.Name + QStringLiteral(": footer too long, left out"));
        auto colPx = [&](int col) {
            const auto it = s.ColWidths.find(col);
            return ColPixels(it == s.ColWidths.end() ? 8.43 : it->second);
        };
        auto rowPx = [&](int row) {
            const auto it = s.RowHeights.find(row);
            return RowPixels(it == s.RowHeights.end() ? 15 : it->second);
        };
        // An anchor in pixels from the sheet's corner.
        auto colPos = [&](int anchor) {
            const auto [col, th] = SplitAnchor(anchor);
            double x = 0;
            for (int c = 1; c < col; ++c)
                x += colPx(c);
            return x + colPx(col) * th / 1000.0;
        };
        auto rowPos = [&](int anchor) {
            const auto [row, th] = SplitAnchor(anchor);
            double y = 0;
            for (int r = 1; r < row; ++r)
                y += rowPx(r);
            return y + rowPx(row) * th / 1000.0;
        };
        for (const TPicture& p : s.Pictures) {
            const TPictureData& d = FPictures[size_t(p.Index)];
            const auto [row, rowTh] = SplitAnchor(p.Top);
            const auto [col, colTh] = SplitAnchor(p.Left);
            lxw_image_options io{};
            io.x_offset = int32_t(std::lround(colPx(col) * colTh / 1000.0));
            io.y_offset = int32_t(std::lround(rowPx(row) * rowTh / 1000.0));
            const double w = colPos(p.Right) - colPos(p.Left), h = rowPos(p.Bottom) - rowPos(p.Top);
            io.x_scale = w > 0 ? w / d.Width : 1;
            io.y_scale = h > 0 ? h / d.Height : 1;
            worksheet_insert_image_buffer_opt(ws, lxw_row_t(std::max(row, 1) - 1), lxw_col_t(std::max(col, 1) - 1),
                                              reinterpret_cast<const unsigned char*>(d.Png.constData()),
                                              size_t(d.Png.size()), &io);
        }
    }
    const lxw_error err = workbook_close(wb);
    wb = nullptr;
    if (err != LXW_NO_ERROR)
        throw Exception(QString::fromUtf8(lxw_strerror(err)));
    PutSheetData(fileName, sheetRows);
}
