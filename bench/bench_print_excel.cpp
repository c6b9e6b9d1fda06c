// The print table of bench_print_table written into a workbook by PrintExcel
// (layout, writer, workbook and the .xlsx save), beside a plain libxlsxwriter
// program writing the same cells, merges, borders, row heights, column
// widths and page breaks (taken from what PrintExcel put in the workbook),
// with one format per distinct cell style (numbers written as numbers with
// their texts' decimals, as PrintExcel writes them). Goal: at most twice its time.
// Our clock holds the whole job from the rows: building the print table,
// laying it out, writing the workbook and saving it; each of our runs starts
// on a fresh print device, with no text fits remembered. The plain program is a
// writer only: its clock holds writing the cells, merges, formats, sizes and
// breaks it is handed (read before, from our first workbook) and saving; it
// lays nothing out, so the ratio is our layout and writing over plain
// writing. Before timing both write once and the two saved workbooks are
// read back with openpyxl (xlsx_summary.py): the last row, the merged
// ranges, the page breaks and every cell text at its row and column must be
// the same, or the program stops with exit code 1; the check is printed.
// Both run in alternating rounds and the ratio of the median times is
// printed last with the load: on a shared machine single runs swing by half.
#include "ExcelDevice.h"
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
std::vector<QString> g_faces;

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

QStringList Summary(const QString& xlsx)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(XLSX_SUMMARY), xlsx});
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
        g_sheet = w.ExcelFile()->Sheet(0);
        g_faces = w.ExcelFile()->Faces();
        g_save = Seconds([&] { (void)w.Finish(); });
    }
    PlainOnce();
    QStringList a = Summary(TempDir() + QStringLiteral("/first.xlsx"));
    const QStringList b = Summary(TempDir() + QStringLiteral("/plain.xlsx"));
    sidebyside::Alter(a);
    // name, last row, merged ranges, page breaks, cells with text, digest
    std::printf("equal work: PrintExcel's workbook \"%s\", the plain program's \"%s\" (sheet, last row, merges, "
                "page breaks, cells, digest): %s\n",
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

// The decimals of a plain decimal number text ("12", "-3.50"); -1 for any other text.
int Decimals(const QString& t)
{
    int i = t.startsWith(QLatin1Char('-')) ? 1 : 0, digits = 0, decimals = -1;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c.isDigit() && c.unicode() < 128) {
            ++digits;
            if (decimals >= 0)
                ++decimals;
        } else if (c == QLatin1Char('.') && decimals < 0 && digits > 0) {
            decimals = 0;
        } else {
            return -1;
        }
    }
    if (digits == 0 || decimals == 0)
        return -1;
    return decimals < 0 ? 0 : decimals;
}

// The formats made in one workbook, by what they set; one lives as long as
// its workbook's writing, so no format outlives the workbook that owns it.
struct TFormats {
    using TKey = std::tuple<int, int, int, int, int32_t, int32_t, bool, bool, double, QString, int>;
    lxw_workbook* Book = nullptr;
    std::map<TKey, lxw_format*> Made;
};

// decimals >= 0: the format of a number shown with that many decimals.
lxw_format* FormatOf(TFormats& formats, const TExcelWorkbook::TCell& c, int decimals = -1)
{
    using TKey = TFormats::TKey;
    lxw_workbook* wb = formats.Book;
    const QString& face = g_faces[c.Face];
    const TKey key{c.Border[0], c.Border[1], c.Border[2], c.Border[3], c.HAlign, c.VAlign, c.Wrap, c.Bold, c.Size, face,
                   decimals};
    auto it = formats.Made.find(key);
    if (it != formats.Made.end())
        return it->second;
    lxw_format* f = workbook_add_format(wb);
    auto line = [](int b) -> uint8_t { return b == 1 ? LXW_BORDER_MEDIUM : b == 2 ? LXW_BORDER_THIN : LXW_BORDER_NONE; };
    format_set_top(f, line(c.Border[0]));
    format_set_left(f, line(c.Border[1]));
    format_set_bottom(f, line(c.Border[2]));
    format_set_right(f, line(c.Border[3]));
    if (c.HAlign == xlHAlignLeft)
        format_set_align(f, LXW_ALIGN_LEFT);
    else if (c.HAlign == xlHAlignCenter)
        format_set_align(f, LXW_ALIGN_CENTER);
    else if (c.HAlign == xlHAlignRight)
        format_set_align(f, LXW_ALIGN_RIGHT);
    if (c.VAlign == xlVAlignCenter)
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    if (c.Wrap)
        format_set_text_wrap(f);
    if (c.Bold)
        format_set_bold(f);
    if (c.Size > 0)
        format_set_font_size(f, c.Size);
    if (!face.isEmpty())
        format_set_font_name(f, face.toUtf8().constData());
    if (decimals >= 0)
        format_set_num_format(f, decimals ? ("0." + std::string(size_t(decimals), '0')).c_str() : "0");
    formats.Made.emplace(key, f);
    return f;
}

double PlainOnce()
{
    const QByteArray file = QFile::encodeName(TempDir() + QStringLiteral("/plain.xlsx"));
    return Seconds([&] {
        lxw_workbook* wb = workbook_new(file.constData());
        TFormats formats{wb, {}};
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (const auto& [col, width] : g_sheet.ColWidths)
            worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr);
        for (const auto& [row, height] : g_sheet.RowHeights)
            worksheet_set_row(ws, lxw_row_t(row - 1), height, nullptr);
        for (const auto& m : g_sheet.Merges) {
            const TExcelWorkbook::TCell* found = g_sheet.FindCell(m[0], m[1]);
            const TExcelWorkbook::TCell first = found ? *found : TExcelWorkbook::TCell{};
            worksheet_merge_range(ws, lxw_row_t(m[0] - 1), lxw_col_t(m[1] - 1), lxw_row_t(m[2] - 1),
                                  lxw_col_t(m[3] - 1), first.Text.toUtf8().constData(), FormatOf(formats, first));
        }
        for (const auto& r : g_sheet.Rows)
            for (const auto& c : r.Cells) {
                const auto row = lxw_row_t(r.Row - 1);
                const auto col = lxw_col_t(c.Col - 1);
                // a number stays a number, shown with its text's decimals
                if (const int d = c.HasText ? Decimals(c.Text) : -1; d >= 0)
                    worksheet_write_number(ws, row, col, c.Text.toDouble(), FormatOf(formats, c, d));
                else if (c.HasText)
                    worksheet_write_string(ws, row, col, c.Text.toUtf8().constData(), FormatOf(formats, c));
                else
                    worksheet_write_blank(ws, row, col, FormatOf(formats, c));
            }
        std::vector<lxw_row_t> breaks;
        for (int row : g_sheet.Breaks)
            breaks.push_back(lxw_row_t(row - 1));
        breaks.push_back(0);
        worksheet_set_h_pagebreaks(ws, breaks.data());
        worksheet_set_margins(ws, 0.6, 0.6, 0.6, 0.6);
        worksheet_set_print_scale(ws, 75);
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
    benchmark::RunSpecifiedBenchmarks();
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
