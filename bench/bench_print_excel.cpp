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
// Before timing both write once and the two saved workbooks are read back
// with openpyxl (xlsx_summary.py --styles): every cell's value, type, number
// format, font, borders, alignment, wrapping and shrinking, the widths,
// heights, merges, page breaks and the page setup must be the same, or the
// program stops with exit code 1; the check is printed.
// Both run in alternating rounds and the ratio of the median times is
// printed last with the load: on a shared machine single runs swing by half.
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
#include <chrono>
#include <functional>
#include <map>
#include <tuple>

namespace {

using namespace PrintBench;

int g_pages = 0, g_cells = 0, g_merges = 0;
double g_ours = 0, g_plain = 0, g_layout = 0, g_writeOnly = 0, g_save = 0;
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
std::vector<double> g_oursRuns, g_plainRuns, g_saveRuns;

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

double PlainOnce();
void PreparePlain(const TExcelWorkbook::TSheet& s, const std::vector<QString>& faces, const std::vector<QString>& fmts);

QStringList Summary(const QString& xlsx)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(XLSX_SUMMARY), QStringLiteral("--styles"), xlsx});
    p.waitForFinished(600000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Ours once, which gives the plain program what it writes (and loads the
// fonts the layout measures with), then the plain program once; the two
// workbooks compared. False when they differ.
bool FirstRunsAlike()
{
    {
        FreshPrintDevice();
        auto first = MakeTable();
        TOutToExcelXLSRW2 w(TempDir() + QStringLiteral("/first.xlsx"));
        g_writeOnly = Seconds([&] { first->PrintExcel(prAllPages, 0, 0, &w); });
        g_save = Seconds([&] { (void)w.Finish(); });
        // As saved: the save makes each row as high as its lines.
        g_sheet = w.ExcelFile()->Sheet(0);
        PreparePlain(g_sheet, w.ExcelFile()->Faces(), w.ExcelFile()->NumFmts());
    }
    PlainOnce();
    QStringList a = Summary(TempDir() + QStringLiteral("/first.xlsx"));
    const QStringList b = Summary(TempDir() + QStringLiteral("/plain.xlsx"));
    sidebyside::Alter(a);
    // name, last row, merged ranges, page breaks, cells, digest, number cells, page setup
    std::printf("equal work: PrintExcel's workbook \"%s\", the plain program's \"%s\" (sheet, last row, merges, "
                "page breaks, cells with text or style, digest of their values, types, number formats, fonts, "
                "borders, alignments, wraps and shrinks and of the widths, heights, merges and breaks, number "
                "cells, page setup): %s\n",
                qPrintable(a.join(u';')), qPrintable(b.join(u';')), a == b && !a.isEmpty() ? "the same" : "they differ");
    std::fflush(stdout);
    // KORVANE_BENCH_OUT=DIR keeps both workbooks for a look.
    if (const QString keep = qEnvironmentVariable("KORVANE_BENCH_OUT"); !keep.isEmpty())
        for (const char* name : {"first.xlsx", "plain.xlsx"}) {
            QFile::remove(keep + QLatin1Char('/') + QLatin1String(name));
            QFile::copy(TempDir() + QLatin1Char('/') + QLatin1String(name), keep + QLatin1Char('/') + QLatin1String(name));
        }
    return a == b && !a.isEmpty();
}

void BM_PrintExcelBesidePlain(benchmark::State& state)
{
    Prepare();
    if (!FirstRunsAlike()) {
        sidebyside::Fail(state, "the two workbooks differ");
        return;
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        auto laid = MakeTable();
        FreshPrintDevice();
        g_layout = Seconds([&] { laid->GetTotalPages(); });
        for (int k = 0; k < kRounds; ++k) {
            double save = 0;
            g_oursRuns.push_back(OursOnce(state, save));
            g_saveRuns.push_back(save);
            g_plainRuns.push_back(PlainOnce());
            ratios.push_back(g_oursRuns.back() / g_plainRuns.back());
        }
    }
    g_ours = Median(g_oursRuns);
    g_plain = Median(g_plainRuns);
    sidebyside::Keep("print table into a workbook", "PrintExcel (table built, laid out, written, saved)",
                     "plain libxlsxwriter (writing and saving)",
                     {g_ours, g_plain, sidebyside::Median(ratios), int(ratios.size())}, "<= 2x");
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
} g_plain_in;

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
}

double PlainOnce()
{
    const QByteArray file = QFile::encodeName(TempDir() + QStringLiteral("/plain.xlsx"));
    const TPlainSheet& p = g_plain_in;
    return Seconds([&] {
        lxw_workbook* wb = workbook_new(file.constData());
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
        for (const auto& [row, height] : p.Heights)
            worksheet_set_row(ws, row, height, nullptr);
        for (const TPlainMerge& m : p.Merges)
            worksheet_merge_range(ws, m.R1, m.C1, m.R2, m.C2, m.Str.c_str(), fmt(m.Style));
        for (const TPlainCell& c : p.Cells) {
            if (c.Kind == TPlainCell::Number)
                worksheet_write_number(ws, c.Row, c.Col, c.Value, fmt(c.Style));
            else if (c.Kind == TPlainCell::Text)
                worksheet_write_string(ws, c.Row, c.Col, c.Str.c_str(), fmt(c.Style));
            else
                worksheet_write_blank(ws, c.Row, c.Col, fmt(c.Style));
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
    std::printf("rounds (PrintExcel, of it the save / plain, s):");
    for (size_t k = 0; k < g_oursRuns.size(); ++k)
        std::printf(" %.3f,%.3f/%.3f", g_oursRuns[k], g_saveRuns[k], g_plainRuns[k]);
    std::printf("\nPrintExcel: %d pages, %d cells, %d merges, median %.3f s (laying the table out for the print "
                "device %.3f s; the first run: pages into the workbook %.3f s, its save %.3f s); plain libxlsxwriter "
                "median %.3f s = %.2fx of the medians (goal <= 2x); the save alone median %.3f s = %.2fx\n",
                g_pages, g_cells, g_merges, g_ours, g_layout, g_writeOnly, g_save, g_plain, g_ours / g_plain,
                Median(g_saveRuns), Median(g_saveRuns) / g_plain);
    sidebyside::PrintKept();
    return sidebyside::ExitCode();
}
