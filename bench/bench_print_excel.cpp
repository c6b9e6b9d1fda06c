// The print table of bench_print_table written into a workbook by PrintExcel
// (layout, writer, workbook and the .xlsx save), beside a plain libxlsxwriter
// program writing the same cells, merges, borders, row heights, column
// widths and page breaks (taken from what PrintExcel put in the workbook),
// with one format per distinct cell style. Goal: at most twice its time.
// Both run in alternating rounds and their medians are compared: on a shared
// machine single runs swing by half.
#include "ExcelDevice.h"
#include "PrintBenchTable.h"
#include "PrinterDevice.h"

#include <QApplication>
#include <QFile>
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

constexpr int kRounds = 5;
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
    auto t = MakeTable();
    const double s = Seconds([&] {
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

void BM_PrintExcelBesidePlain(benchmark::State& state)
{
    Prepare();
    for (auto _ : state) {
        // What it writes, for the plain program; this first run also loads the
        // fonts its layout measures with (the plain program measures nothing).
        {
            auto first = MakeTable();
            TOutToExcelXLSRW2 w(TempDir() + QStringLiteral("/first.xlsx"));
            g_writeOnly = Seconds([&] { first->PrintExcel(prAllPages, 0, 0, &w); });
            g_sheet = w.ExcelFile()->Sheet(0);
            g_faces = w.ExcelFile()->Faces();
            g_save = Seconds([&] { (void)w.Finish(); });
        }
        auto laid = MakeTable();
        g_layout = Seconds([&] { laid->GetTotalPages(); });
        for (int k = 0; k < kRounds; ++k) {
            double save = 0;
            g_oursRuns.push_back(OursOnce(state, save));
            g_saveRuns.push_back(save);
            g_plainRuns.push_back(PlainOnce());
        }
    }
    g_ours = Median(g_oursRuns);
    g_plain = Median(g_plainRuns);
    g_cells = int(g_sheet.CellCount());
    g_merges = int(g_sheet.Merges.size());
    state.counters["pages"] = g_pages;
    state.counters["cells"] = g_cells;
    state.counters["ours_ms"] = g_ours * 1000;
    state.counters["plain_ms"] = g_plain * 1000;
}

lxw_format* FormatOf(lxw_workbook* wb, const TExcelWorkbook::TCell& c)
{
    using TKey = std::tuple<int, int, int, int, int32_t, int32_t, bool, bool, double, QString>;
    static std::map<TKey, lxw_format*> formats;
    static lxw_workbook* owner = nullptr;
    if (owner != wb) {
        formats.clear();
        owner = wb;
    }
    const QString& face = g_faces[c.Face];
    const TKey key{c.Border[0], c.Border[1], c.Border[2], c.Border[3], c.HAlign, c.VAlign, c.Wrap, c.Bold, c.Size, face};
    auto it = formats.find(key);
    if (it != formats.end())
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
    formats.emplace(key, f);
    return f;
}

double PlainOnce()
{
    const QByteArray file = QFile::encodeName(TempDir() + QStringLiteral("/plain.xlsx"));
    return Seconds([&] {
        lxw_workbook* wb = workbook_new(file.constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (const auto& [col, width] : g_sheet.ColWidths)
            worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), width, nullptr);
        for (const auto& [row, height] : g_sheet.RowHeights)
            worksheet_set_row(ws, lxw_row_t(row - 1), height, nullptr);
        for (const auto& m : g_sheet.Merges) {
            const TExcelWorkbook::TCell* found = g_sheet.FindCell(m[0], m[1]);
            const TExcelWorkbook::TCell first = found ? *found : TExcelWorkbook::TCell{};
            worksheet_merge_range(ws, lxw_row_t(m[0] - 1), lxw_col_t(m[1] - 1), lxw_row_t(m[2] - 1),
                                  lxw_col_t(m[3] - 1), first.Text.toUtf8().constData(), FormatOf(wb, first));
        }
        for (const auto& r : g_sheet.Rows)
            for (const auto& c : r.Cells) {
                const auto row = lxw_row_t(r.Row - 1);
                const auto col = lxw_col_t(c.Col - 1);
                if (c.HasText)
                    worksheet_write_string(ws, row, col, c.Text.toUtf8().constData(), FormatOf(wb, c));
                else
                    worksheet_write_blank(ws, row, col, FormatOf(wb, c));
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
    benchmark::RunSpecifiedBenchmarks();
    std::printf("rounds (PrintExcel, of it the save / plain, s):");
    for (size_t k = 0; k < g_oursRuns.size(); ++k)
        std::printf(" %.3f,%.3f/%.3f", g_oursRuns[k], g_saveRuns[k], g_plainRuns[k]);
    std::printf("\nPrintExcel: %d pages, %d cells, %d merges, median %.3f s (laying the table out for the print "
                "device %.3f s; the first run: pages into the workbook %.3f s, its save %.3f s); plain libxlsxwriter "
                "median %.3f s = %.2fx (goal <= 2x); the save alone median %.3f s = %.2fx\n",
                g_pages, g_cells, g_merges, g_ours, g_layout, g_writeOnly, g_save, g_plain, g_ours / g_plain,
                Median(g_saveRuns), Median(g_saveRuns) / g_plain);
    return 0;
}
