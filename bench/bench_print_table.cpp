// The print table: 4,000 rows of 10 columns (CJK names, numbers, "m3"),
// joined header cells and page totals printed to PDF through the printer
// object, beside QTextDocument::print of the same rows (a QTextTable with a
// repeated header row, same font, paper and margins) on QPdfWriter. Goal: at
// least 5x QTextDocument's pages per second. A run on a recording device
// (a paint device whose engine keeps nothing) gives the engine's own share.
// One run each.
#include "NullPaintDevice.h"
#include "PrintBenchTable.h"

#include <QApplication>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPaintEngine>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using namespace PrintBench;

int PdfPages(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(60000);
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

int g_pages = 0;
double g_engine = 0, g_recorded = 0, g_textdoc = 0;
int g_docPages = 0;

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PrintTableToPdf(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        auto t = MakeTable();
        TPrinter printer;
        TPrinterDevice device(&printer);
        device.SetFileName(TempDir() + QStringLiteral("/table.pdf"));
        g_engine = Seconds([&] { t->PrintToDevice(&device, prAllPages, 0, 0, true); });
        g_pages = t->PageCount;
    }
    state.counters["pages"] = g_pages;
    state.counters["pages_per_s"] = g_pages / g_engine;
}

void BM_PrintTableRecorded(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        auto t = MakeTable();
        TNullDevice sink;
        QPainter painter(&sink);
        TCanvas canvas(&painter);
        canvas.Font().SetPixelsPerInch(1200);
        TCanvasDevice device(&canvas, 9921, 14031);  // A4 at 1200 dpi
        g_recorded = Seconds([&] { t->PrintToDevice(&device, prAllPages, 0, 0, true); });
        painter.end();
    }
    state.counters["pages_per_s"] = g_pages / g_recorded;
}

void BM_QTextDocumentToPdf(benchmark::State& state)
{
    for (auto _ : state) {
        g_textdoc = Seconds([&] {
            QTextDocument doc;
            QFont font(QString::fromUtf8("Noto Serif CJK SC"));
            font.setPointSizeF(9.6);
            doc.setDefaultFont(font);
            QTextCursor cur(&doc);
            cur.insertText(QString::fromUtf8("工程量清单"));
            QTextTableFormat fmt;
            fmt.setHeaderRowCount(1);
            fmt.setCellPadding(2);
            fmt.setBorder(0.5);
            fmt.setBorderCollapse(true);
            QTextTable* table = cur.insertTable(kRows + 1, kCols, fmt);
            for (int c = 0; c < kCols; ++c)
                table->cellAt(0, c).firstCursorPosition().insertText(QStringLiteral("列%1").arg(c + 1));
            for (int r = 0; r < kRows; ++r) {
                const QStringList& row = Rows()[size_t(r)];
                for (int c = 0; c < kCols; ++c)
                    table->cellAt(r + 1, c).firstCursorPosition().insertText(row.at(c));
            }
            QPdfWriter writer(TempDir() + QStringLiteral("/textdoc.pdf"));
            writer.setPageSize(QPageSize(QPageSize::A4));
            writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
            doc.print(&writer);
        });
        g_docPages = PdfPages(TempDir() + QStringLiteral("/textdoc.pdf"));
    }
    state.counters["pages"] = g_docPages;
    state.counters["pages_per_s"] = g_docPages / g_textdoc;
}

}  // namespace

BENCHMARK(BM_PrintTableToPdf)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintTableRecorded)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTextDocumentToPdf)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double ours = g_pages / g_engine, theirs = g_docPages / g_textdoc;
    std::printf("print table: %d pages in %.2f s (engine on the recording device %.2f s); QTextDocument: %d pages "
                "in %.2f s; pages per second %.1f vs %.1f = %.1fx (goal >= 5x)\n",
                g_pages, g_engine, g_recorded, g_docPages, g_textdoc, ours, theirs, ours / theirs);
    return 0;
}
