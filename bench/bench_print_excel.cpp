// The print table of bench_print_table written into a workbook by PrintExcel
// (layout, writer, workbook and the .xlsx save), beside a plain libxlsxwriter
// program writing the same workbook from its data. Goal: at most twice its time.
// Our clock holds the whole job from the rows: building the print table,
// laying it out, writing the workbook and saving it; each of our runs starts
// on a fresh print device, with no text fits remembered. The plain program is a
// writer only, handed its data as a program that writes a workbook from data
// holds it (outside its clock, taken from our first workbook): numbers as
// numbers, texts in UTF-8, each cell's style among the sheet's few, the column
// widths, row heights, merges, page breaks and the page setup (orientation,
// paper, margins, print scale). Its clock holds making the formats, writing
// the cells, merges, sizes, breaks and page setup, and saving; it lays
// nothing out, so the ratio is our layout and writing over plain writing.
// It runs in libxlsxwriter's default mode and in its constant_memory mode
// (the cells row by row, as a program writing big sheets does), and ours is
// judged against the faster of the two.
// Before timing all three write once. Our workbook is read back with
// openpyxl (xlsx_summary.py --values) and held to the table's own rows, not
// to anything taken from it: every data row whole, in order and once, each
// page's subtotal and the total the sums of their rows (so a cell our side
// leaves out fails, though the plain program, handed our workbook, leaves
// it out too). Then the three saved workbooks are read back
// (xlsx_summary.py --styles): every cell's value, type, number format, font,
// borders, alignment, wrapping and shrinking, the widths, heights, merges,
// page breaks and the page setup must be the same. A difference stops the
// program with exit code 1; the checks are printed.
// The three run in rounds, their order turned by one each round, and the
// ratio of the median times is printed last with the load: on a shared
// machine single runs swing by half.
#include "ExcelDevice.h"
#include "NumberSetting.h"
#include "PrintBenchTable.h"
#include "PrinterDevice.h"

#include "SideBySide.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <map>
#include <tuple>

namespace {

using namespace PrintBench;

int g_pages = 0, g_cells = 0, g_merges = 0;
double g_ours = 0, g_plain = 0, g_constant = 0, g_layout = 0, g_writeOnly = 0, g_save = 0;
TExcelWorkbook::TSheet g_sheet;

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Prepare()
{
    Setup();
    if (!DefaultPrinterDevice())
        CreateDefaultPrinterDevice();
}

const int kRounds = sidebyside::Rounds(7);
std::vector<double> g_oursRuns, g_plainRuns, g_constantRuns, g_saveRuns;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One PrintExcel of a fresh table into its own file, with its own writer as
// without a given one; seconds, and of them the workbook's save.
double OursOnce(benchmark::State& state, double& save)
{
    std::unique_ptr<TPrintTable> t;
    FreshPrintDevice();
    const double s = Seconds([&] {
        t = MakeTable();
        TOutToExcelXLSRW2 w(TempDir() + QStringLiteral("/ours.xlsx"));
        if (t->PrintExcel(prAllPages, 0, 0, &w) != prrDone)
            state.SkipWithError("PrintExcel failed");
        save = Seconds([&] {
            if (!w.Finish().Ok)
                state.SkipWithError("saving the workbook failed");
        });
    });
    g_pages = t->PageCount;
    return s;
}

double PlainOnce(bool constantMemory);
std::string g_why;
void PreparePlain(const TExcelWorkbook::TSheet& s, const std::vector<QString>& faces, const std::vector<QString>& fmts);

QStringList Summary(const QString& xlsx)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(XLSX_SUMMARY), QStringLiteral("--styles"), xlsx});
    p.waitForFinished(600000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Our workbook against the table's own rows (not against what the workbook
// holds, which the plain program's input is made from): every row of data
// whole, in order and once, its numbers as numbers; each page's subtotal the
// sum of the page's rows, the total that of all. Empty when they agree,
// else what differs first.
std::string SourceDiffers(const QString& xlsx)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(XLSX_SUMMARY), QStringLiteral("--values"), xlsx});
    p.waitForFinished(600000);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (p.exitCode() != 0 || lines.isEmpty())
        return "the workbook's values could not be read";
    // Columns B to K of the sheet hold the table's ten.
    constexpr int kFirst = 2;
    int next = 0, subtotals = 0, totals = 0;
    double page[kCols] = {}, all[kCols] = {};
    const auto number = [](const QString& f, double& v) {
        bool ok = false;
        v = f.startsWith(QLatin1String("n:")) ? f.mid(2).toDouble(&ok) : 0;
        return ok;
    };
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char('\t'));
        const auto at = [&](int col) { return col < f.size() ? f[col] : QString(); };
        const std::string where = "row " + f[0].toStdString();
        double v = 0;
        if (at(kFirst + 3) == QLatin1String("s:m3") && number(at(kFirst), v)) {
            if (next >= kRows || v != next + 1)
                return where + ": data row " + std::to_string(int(v)) + " where row " + std::to_string(next + 1) +
                       " of the table comes next";
            const QStringList& src = Rows()[size_t(next)];
            for (int k = 0; k < kCols; ++k) {
                double want = 0;
                const bool isNumber = k != 0 && k < 4 ? false : (want = src[k].toDouble(), true);
                if (isNumber ? !(number(at(kFirst + k), v) && std::abs(v - want) < 1e-9)
                             : at(kFirst + k) != QLatin1String("s:") + src[k])
                    return where + ", column " + std::to_string(kFirst + k) + ": \"" + at(kFirst + k).toStdString() +
                           "\" where the table has \"" + src[k].toStdString() + "\"";
                if (k >= 4) {
                    page[k] += want;
                    all[k] += want;
                }
            }
            ++next;
        } else if (at(kFirst + 1) == QString::fromUtf8("s:本页小计") || at(kFirst + 1) == QString::fromUtf8("s:合计")) {
            const bool total = at(kFirst + 1) == QString::fromUtf8("s:合计");
            for (int k = 4; k < kCols; ++k)
                if (!number(at(kFirst + k), v) || std::abs(v - (total ? all[k] : page[k])) > 0.005)
                    return where + ", column " + std::to_string(kFirst + k) + ": a " + (total ? "total" : "subtotal") +
                           " of " + at(kFirst + k).toStdString() + " where its rows sum to " +
                           std::to_string(total ? all[k] : page[k]);
            if (total)
                ++totals;
            else {
                ++subtotals;
                std::fill(std::begin(page), std::end(page), 0.0);
            }
        }
    }
    if (next != kRows)
        return std::to_string(next) + " of the table's " + std::to_string(kRows) + " rows in the workbook";
    if (subtotals != g_pages || totals != 1)
        return std::to_string(subtotals) + " subtotals and " + std::to_string(totals) + " totals for " +
               std::to_string(g_pages) + " pages";
    return {};
}

// Ours once, which gives the plain program what it writes (and loads the
// fonts the layout measures with), then the plain program once in each of
// libxlsxwriter's modes; our workbook checked against the table's rows and
// the three workbooks compared. False when any differs.
bool FirstRunsAlike()
{
    {
        FreshPrintDevice();
        // The fault run leaves one number out of our table: only the check
        // against the table's rows can tell.
        auto first = MakeTable(kRows, sidebyside::InjectFault());
        TOutToExcelXLSRW2 w(TempDir() + QStringLiteral("/first.xlsx"));
        g_writeOnly = Seconds([&] { first->PrintExcel(prAllPages, 0, 0, &w); });
        g_pages = first->PageCount;
        g_save = Seconds([&] { (void)w.Finish(); });
        // As saved: the save makes each row as high as its lines.
        g_sheet = w.ExcelFile()->Sheet(0);
        PreparePlain(g_sheet, w.ExcelFile()->Faces(), w.ExcelFile()->NumFmts());
    }
    PlainOnce(false);
    PlainOnce(true);
    const std::string source = SourceDiffers(TempDir() + QStringLiteral("/first.xlsx"));
    std::printf("PrintExcel's workbook against the table's %d rows, each page's subtotal and the total: %s\n", kRows,
                source.empty() ? "every value there" : source.c_str());
    QStringList a = Summary(TempDir() + QStringLiteral("/first.xlsx"));
    const QStringList b = Summary(TempDir() + QStringLiteral("/plain.xlsx"));
    const QStringList c = Summary(TempDir() + QStringLiteral("/plain-cm.xlsx"));
    sidebyside::Alter(a);
    const bool alike = a == b && a == c && !a.isEmpty();
    // name, last row, merged ranges, page breaks, cells, digest, number cells, page setup
    std::printf("equal work: PrintExcel's workbook \"%s\", the plain program's \"%s\" and in constant memory \"%s\" "
                "(sheet, last row, merges, page breaks, cells with text or style, digest of every such cell's value, "
                "type, number format, font, borders, alignment, wrap and shrink and of the widths, heights, merges and "
                "breaks, number cells, page setup): %s\n",
                qPrintable(a.join(u';')), qPrintable(b.join(u';')), qPrintable(c.join(u';')),
                alike ? "the same" : "they differ");
    std::fflush(stdout);
    // KORVANE_BENCH_OUT=DIR keeps the workbooks for a look.
    if (const QString keep = qEnvironmentVariable("KORVANE_BENCH_OUT"); !keep.isEmpty())
        for (const char* name : {"first.xlsx", "plain.xlsx", "plain-cm.xlsx"}) {
            QFile::remove(keep + QLatin1Char('/') + QLatin1String(name));
            QFile::copy(TempDir() + QLatin1Char('/') + QLatin1String(name), keep + QLatin1Char('/') + QLatin1String(name));
        }
    if (!source.empty())
        g_why = "PrintExcel's workbook differs from the table: " + source;
    else if (!alike)
        g_why = "the workbooks differ";
    return source.empty() && alike;
}

void BM_PrintExcelBesidePlain(benchmark::State& state)
{
    Prepare();
    if (!FirstRunsAlike()) {
        sidebyside::Fail(state, g_why);
        return;
    }
    for (auto _ : state) {
        auto laid = MakeTable();
        FreshPrintDevice();
        g_layout = Seconds([&] { laid->GetTotalPages(); });
        // The three in an order turned by one each round.
        for (int k = 0; k < kRounds; ++k)
            for (int side = 0; side < 3; ++side)
                switch ((k + side) % 3) {
                case 0: {
                    double save = 0;
                    g_oursRuns.push_back(OursOnce(state, save));
                    g_saveRuns.push_back(save);
                    break;
                }
                case 1:
                    g_plainRuns.push_back(PlainOnce(false));
                    break;
                default:
                    g_constantRuns.push_back(PlainOnce(true));
                }
    }
    g_ours = Median(g_oursRuns);
    // Judged against the faster of libxlsxwriter's two modes.
    g_constant = Median(g_constantRuns);
    g_plain = Median(g_plainRuns);
    const bool constantFaster = g_constant < g_plain;
    const std::vector<double>& peer = constantFaster ? g_constantRuns : g_plainRuns;
    std::vector<double> ratios;
    for (size_t k = 0; k < g_oursRuns.size(); ++k)
        ratios.push_back(g_oursRuns[k] / peer[k]);
    sidebyside::Keep("print table into a workbook", "PrintExcel (table built, laid out, written, saved)",
                     constantFaster ? "plain libxlsxwriter in constant_memory mode (writing and saving)"
                                    : "plain libxlsxwriter in its default mode (writing and saving)",
                     {g_ours, Median(peer), sidebyside::Median(ratios), int(ratios.size())}, "<= 2x");
    g_cells = int(g_sheet.CellCount());
    g_merges = int(g_sheet.Merges.size());
    state.counters["pages"] = g_pages;
    state.counters["cells"] = g_cells;
    state.counters["ours_ms"] = g_ours * 1000;
    state.counters["plain_ms"] = g_plain * 1000;
}

// What the plain program is handed, as a program writing a workbook from
// its data holds it: values as numbers, texts in UTF-8, each cell's style
// among the sheet's few, the sizes, merges, breaks and page setup. Made
// from what PrintExcel put in its workbook, outside the plain clock.
struct TPlainStyle {
    std::string Face, NumFmt;
    double Size = 0;
    int8_t Border[4] = {-1, -1, -1, -1};
    uint8_t H = LXW_ALIGN_NONE, V = LXW_ALIGN_NONE;
    bool Bold = false, Wrap = false, Shrink = false;
    auto Key() const { return std::tie(Face, NumFmt, Size, Border[0], Border[1], Border[2], Border[3], H, V, Bold, Wrap, Shrink); }
    bool operator<(const TPlainStyle& o) const { return Key() < o.Key(); }
    bool Plain() const { return *this == TPlainStyle{}; }
    bool operator==(const TPlainStyle& o) const { return Key() == o.Key(); }
};
struct TPlainCell {
    lxw_row_t Row;
    lxw_col_t Col;
    enum { Blank, Number, Text } Kind;
    double Value;
    std::string Str;
    int Style;  // -1 none
};
struct TPlainMerge {
    lxw_row_t R1, R2;
    lxw_col_t C1, C2;
    std::string Str;
    int Style;
};
struct TPlainSheet {
    std::vector<TPlainStyle> Styles;
    std::vector<TPlainCell> Cells;
    std::vector<TPlainMerge> Merges;
    std::vector<std::pair<lxw_col_t, double>> Widths;
    std::vector<std::pair<lxw_row_t, double>> Heights;
    std::vector<lxw_row_t> Breaks;  // ends with 0
    bool Landscape = false;
    double Margins[4] = {-1, -1, -1, -1};  // inches
    uint8_t Paper = 0;
    uint16_t Scale = 100;
    std::string Header, Footer;
    double HeaderMargin = 0.3, FooterMargin = 0.3;
    // The same cells row by row, as a program writing in constant memory
    // holds them: each row's height and its cells in column order, a merged
    // range's first cell with its text and the rest of it blank in its style
    // (unless a cell of its own is written there).
    struct TRow {
        lxw_row_t Row;
        double Height = -1;
        std::vector<TPlainCell> Cells;
    };
    std::vector<TRow> ByRow;
} g_plain_in;

void PrepareByRow(TPlainSheet& p)
{
    std::map<lxw_row_t, std::map<lxw_col_t, TPlainCell>> cells;
    for (const TPlainMerge& m : p.Merges)
        for (lxw_row_t r = m.R1; r <= m.R2; ++r)
            for (lxw_col_t c = m.C1; c <= m.C2; ++c) {
                const bool first = r == m.R1 && c == m.C1 && !m.Str.empty();
                cells[r][c] = {r, c, first ? TPlainCell::Text : TPlainCell::Blank, 0, first ? m.Str : std::string(),
                               m.Style};
            }
    for (const TPlainCell& c : p.Cells)
        cells[c.Row][c.Col] = c;
    std::map<lxw_row_t, TPlainSheet::TRow> rows;
    for (const auto& [row, height] : p.Heights)
        rows[row] = {row, height, {}};
    for (auto& [row, byCol] : cells) {
        auto& r = rows.try_emplace(row, TPlainSheet::TRow{row, -1, {}}).first->second;
        for (auto& [col, c] : byCol)
            r.Cells.push_back(std::move(c));
    }
    p.ByRow.clear();
    for (auto& [row, r] : rows)
        p.ByRow.push_back(std::move(r));
}

uint8_t HAlignCode(int32_t c)
{
    return c == xlHAlignLeft ? LXW_ALIGN_LEFT : c == xlHAlignCenter ? LXW_ALIGN_CENTER : c == xlHAlignRight ? LXW_ALIGN_RIGHT : LXW_ALIGN_NONE;
}
uint8_t VAlignCode(int32_t c)
{
    return c == xlVAlignTop      ? LXW_ALIGN_VERTICAL_TOP
           : c == xlVAlignCenter ? LXW_ALIGN_VERTICAL_CENTER
           : c == xlVAlignBottom ? LXW_ALIGN_VERTICAL_BOTTOM
                                 : LXW_ALIGN_NONE;
}

// The sheet's data as its program would hold it: a number where the cell
// shows one (the unit of a quantity in its format), a rate or bracketed
// amount not wrapped, a number never wrapped but shrunk to its column.
void PreparePlain(const TExcelWorkbook::TSheet& s, const std::vector<QString>& faces, const std::vector<QString>& fmts)
{
    TPlainSheet& p = g_plain_in;
    p = TPlainSheet{};
    std::map<TPlainStyle, int> index;
    auto styleOf = [&](const TPlainStyle& st) {
        if (st.Plain())
            return -1;
        const auto [it, added] = index.emplace(st, int(p.Styles.size()));
        if (added)
            p.Styles.push_back(st);
        return it->second;
    };
    auto base = [&](const TExcelWorkbook::TCell& c, int32_t h, int32_t v, bool wrap) {
        TPlainStyle st;
        st.Face = faces[c.Face].toStdString();
        st.Size = c.Size;
        st.Bold = c.Bold;
        std::copy(std::begin(c.Border), std::end(c.Border), st.Border);
        st.H = HAlignCode(h);
        st.V = VAlignCode(v);
        st.Wrap = wrap;
        st.NumFmt = fmts[c.NumFmt].toStdString();
        return st;
    };
    for (const auto& [col, width] : s.ColWidths)
        p.Widths.emplace_back(lxw_col_t(col - 1), width);
    for (const auto& [row, height] : s.RowHeights)
        p.Heights.emplace_back(lxw_row_t(row - 1), height);
    for (const auto& m : s.Merges) {
        const TExcelWorkbook::TCell* found = s.FindCell(m[0], m[1]);
        const TExcelWorkbook::TCell first = found ? *found : TExcelWorkbook::TCell{};
        p.Merges.push_back({lxw_row_t(m[0] - 1), lxw_row_t(m[2] - 1), lxw_col_t(m[1] - 1), lxw_col_t(m[3] - 1),
                            first.Text.toStdString(), styleOf(base(first, first.HAlign, first.VAlign, first.Wrap))});
    }
    const auto textAt = std::find(fmts.begin() + 1, fmts.end(), QStringLiteral("@"));
    const int textFmt = textAt == fmts.end() ? -1 : int(textAt - fmts.begin());
    for (const auto& r : s.Rows) {
        const auto rv = s.RowVAligns.find(r.Row);
        const auto rw = s.RowWraps.find(r.Row);
        const int32_t rowV = rv == s.RowVAligns.end() ? 0 : rv->second;
        const bool rowWrap = rw != s.RowWraps.end() && rw->second;
        for (const auto& c : r.Cells) {
            const auto ca = s.ColAligns.find(c.Col);
            const int32_t h = c.HAlign ? c.HAlign : ca == s.ColAligns.end() ? 0 : ca->second;
            const int32_t v = c.VAlign ? c.VAlign : rowV;
            TPlainStyle st = base(c, h, v, c.Wrap || rowWrap);
            TPlainCell out{lxw_row_t(r.Row - 1), lxw_col_t(c.Col - 1), TPlainCell::Blank, 0, {}, -1};
            double value = 0;
            QString format;
            if (c.HasText && c.NumFmt != textFmt && TExcelWorkbook::CellNumber(c.Text, value, format)) {
                out.Kind = TPlainCell::Number;
                out.Value = value;
                if (!c.NumFmt)
                    st.NumFmt = format.toStdString();
                st.Wrap = false;
                st.Shrink = true;
            } else if (c.HasText) {
                out.Kind = TPlainCell::Text;
                out.Str = c.Text.toStdString();
                if (c.NumFmt != textFmt && !c.Text.isEmpty() && !c.Text.contains(QLatin1Char('\n')) &&
                    !c.Text.at(0).isSpace() && NumberSetting::Parse(c.Text)) {
                    st.Wrap = false;
                    st.Shrink = true;
                }
            }
            out.Style = styleOf(st);
            p.Cells.push_back(std::move(out));
        }
    }
    for (int row : s.Breaks)
        if (row > 1 && std::find(p.Breaks.begin(), p.Breaks.end(), lxw_row_t(row - 1)) == p.Breaks.end())
            p.Breaks.push_back(lxw_row_t(row - 1));
    if (p.Breaks.size() > size_t(TExcelWorkbook::MaxPageBreaks))
        p.Breaks.resize(size_t(TExcelWorkbook::MaxPageBreaks));
    p.Breaks.push_back(0);
    p.Landscape = s.Landscape;
    if (s.Margins[0] >= 0)
        for (int k = 0; k < 4; ++k)
            p.Margins[k] = s.Margins[k] / 72;
    p.Paper = uint8_t(s.Paper);
    p.Scale = uint16_t(s.PrintScale());
    p.Header = s.Header.toStdString();
    p.Footer = s.Footer.toStdString();
    p.HeaderMargin = s.HeaderMargin > 0 ? s.HeaderMargin : 0.3;
    p.FooterMargin = s.FooterMargin > 0 ? s.FooterMargin : 0.3;
    PrepareByRow(p);
}

// The plain program's workbook in libxlsxwriter's default mode (every cell
// kept until the save), or in its constant_memory mode (each row written out
// as the next begins, so the cells go row by row and the merged ranges are
// listed beside them: its merge call writes cells of rows to come).
double PlainOnce(bool constantMemory)
{
    const QByteArray file =
        QFile::encodeName(TempDir() + (constantMemory ? QStringLiteral("/plain-cm.xlsx") : QStringLiteral("/plain.xlsx")));
    const TPlainSheet& p = g_plain_in;
    return Seconds([&] {
        lxw_workbook_options options{};
        options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
        lxw_workbook* wb = workbook_new_opt(file.constData(), &options);
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        std::vector<lxw_format*> formats;
        formats.reserve(p.Styles.size());
        for (const TPlainStyle& st : p.Styles) {
            lxw_format* f = workbook_add_format(wb);
            if (!st.Face.empty())
                format_set_font_name(f, st.Face.c_str());
            if (st.Size > 0)
                format_set_font_size(f, st.Size);
            if (st.Bold)
                format_set_bold(f);
            if (st.H != LXW_ALIGN_NONE)
                format_set_align(f, st.H);
            if (st.V != LXW_ALIGN_NONE)
                format_set_align(f, st.V);
            if (st.Wrap)
                format_set_text_wrap(f);
            if (st.Shrink)
                format_set_shrink(f);
            if (!st.NumFmt.empty())
                format_set_num_format(f, st.NumFmt.c_str());
            auto line = [](int b) -> uint8_t { return b == 1 ? LXW_BORDER_MEDIUM : b == 2 ? LXW_BORDER_THIN : LXW_BORDER_NONE; };
            if (st.Border[0] >= 0)
                format_set_top(f, line(st.Border[0]));
            if (st.Border[1] >= 0)
                format_set_left(f, line(st.Border[1]));
            if (st.Border[2] >= 0)
                format_set_bottom(f, line(st.Border[2]));
            if (st.Border[3] >= 0)
                format_set_right(f, line(st.Border[3]));
            formats.push_back(f);
        }
        auto fmt = [&](int i) { return i < 0 ? nullptr : formats[size_t(i)]; };
        for (const auto& [col, width] : p.Widths)
            worksheet_set_column(ws, col, col, width, nullptr);
        const auto write = [&](const TPlainCell& c) {
            if (c.Kind == TPlainCell::Number)
                worksheet_write_number(ws, c.Row, c.Col, c.Value, fmt(c.Style));
            else if (c.Kind == TPlainCell::Text)
                worksheet_write_string(ws, c.Row, c.Col, c.Str.c_str(), fmt(c.Style));
            else
                worksheet_write_blank(ws, c.Row, c.Col, fmt(c.Style));
        };
        if (constantMemory) {
            for (const TPlainSheet::TRow& r : p.ByRow) {
                if (r.Height >= 0)
                    worksheet_set_row(ws, r.Row, r.Height, nullptr);
                for (const TPlainCell& c : r.Cells)
                    write(c);
            }
            for (const TPlainMerge& m : p.Merges) {
                auto* range = static_cast<lxw_merged_range*>(std::calloc(1, sizeof(lxw_merged_range)));
                *range = {m.R1, m.R2, m.C1, m.C2, {}};
                STAILQ_INSERT_TAIL(ws->merged_ranges, range, list_pointers);
                ++ws->merged_range_count;
            }
        } else {
            for (const auto& [row, height] : p.Heights)
                worksheet_set_row(ws, row, height, nullptr);
            for (const TPlainMerge& m : p.Merges)
                worksheet_merge_range(ws, m.R1, m.C1, m.R2, m.C2, m.Str.c_str(), fmt(m.Style));
            for (const TPlainCell& c : p.Cells)
                write(c);
        }
        if (p.Landscape)
            worksheet_set_landscape(ws);
        else
            worksheet_set_portrait(ws);
        if (p.Margins[0] >= 0)
            worksheet_set_margins(ws, p.Margins[0], p.Margins[1], p.Margins[2], p.Margins[3]);
        if (p.Paper)
            worksheet_set_paper(ws, p.Paper);
        worksheet_set_print_scale(ws, p.Scale);
        if (p.Breaks.size() > 1)
            worksheet_set_h_pagebreaks(ws, const_cast<lxw_row_t*>(p.Breaks.data()));
        lxw_header_footer_options hopt{};
        hopt.margin = p.HeaderMargin;
        if (!p.Header.empty())
            worksheet_set_header_opt(ws, p.Header.c_str(), &hopt);
        lxw_header_footer_options fopt{};
        fopt.margin = p.FooterMargin;
        if (!p.Footer.empty())
            worksheet_set_footer_opt(ws, p.Footer.c_str(), &fopt);
        workbook_close(wb);
    });
}

}  // namespace

BENCHMARK(BM_PrintExcelBesidePlain)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    sidebyside::RunAll();
    std::printf("rounds (PrintExcel, of it the save / plain default / plain constant_memory, s):");
    for (size_t k = 0; k < g_oursRuns.size(); ++k)
        std::printf(" %.3f,%.3f/%.3f/%.3f", g_oursRuns[k], g_saveRuns[k], g_plainRuns[k], g_constantRuns[k]);
    const double peer = std::min(g_plain, g_constant);
    std::printf("\nPrintExcel: %d pages, %d cells, %d merges, median %.3f s (laying the table out for the print "
                "device %.3f s; the first run: pages into the workbook %.3f s, its save %.3f s); plain libxlsxwriter "
                "median %.3f s in its default mode, %.3f s in constant_memory: %.2fx of the faster (goal <= 2x); the "
                "save alone median %.3f s = %.2fx\n",
                g_pages, g_cells, g_merges, g_ours, g_layout, g_writeOnly, g_save, g_plain, g_constant, g_ours / peer,
                Median(g_saveRuns), Median(g_saveRuns) / peer);
    sidebyside::PrintKept();
    return sidebyside::ExitCode();
}
