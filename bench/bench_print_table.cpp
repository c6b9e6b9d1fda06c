// The print table: the first 1,000 of the shared 4,000 rows of 10 columns
// (CJK names, numbers, "m3"), joined header cells and page totals printed to
// PDF through the printer object, beside QTextDocument::print of the same
// rows (a QTextTable with a repeated header row, same font, paper and
// margins) on QPdfWriter. 1,000 rows, not 4,000: QTextDocument lays a table
// out in time that grows faster than its rows, about 100 s a run for 4,000
// under load. The two sides break the same rows into pages of their own
// (ours with its page subtotals, so the page counts differ by a page or so):
// the work compared is the whole document, and the figure is the time per
// document, ours over QTextDocument's. Goal: at most 0.2x (the "5x" of
// pages per second, taken on whole documents). A run on a recording device
// (a paint device whose engine keeps nothing) gives the engine's own share.
// Each side's clock holds the whole job: building its table from the rows
// and printing it into its PDF file. The sides run in turns, a round an
// iteration, and the ratio of the median times is printed last. Each of our
// runs starts on fresh print devices, with no text fits remembered. Before
// timing, pdftotext reads both PDFs: every row's number must be in both, and
// every cell text of the rows must be in ours, whole, as often as the rows
// hold it (it may hold more: its page subtotals), and so must every
// character, or the program stops with exit code 1. Counting characters
// alone would miss dropped number cells: the subtotals add more digits than
// hundreds of cells hold. QTextDocument's shortfalls are printed (its text
// layer leaves the glyphs of fallback fonts unmapped), and so are both page
// counts. KORVANE_BENCH_INJECT_FAULT=1 leaves one number cell out of our
// table in the checked run.
#include "NullPaintDevice.h"
#include "PrintBenchTable.h"

#include <QApplication>
#include <QFile>
#include <QHash>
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

#include "SideBySide.h"

#include <chrono>
#include <random>

namespace {

using namespace PrintBench;

constexpr int kTableRows = 1000;

int PdfPages(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(60000);
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

int g_pages = 0;
double g_recorded = 0;

double Seconds(const std::function<void()>& f)
{
    return sidebyside::Seconds(f);
}

// The table built and printed to PDF; gives the seconds and sets pages.
// dropOneCell leaves a number cell out (the fault the check must see).
double Ours(int& pages, bool dropOneCell = false)
{
    FreshPrintDevice();
    return Seconds([&] {
        auto t = MakeTable(kTableRows, dropOneCell);
        TPrinter printer;
        TPrinterDevice device(&printer);
        device.SetFileName(TempDir() + QStringLiteral("/table.pdf"));
        t->PrintToDevice(&device, prAllPages, 0, 0, true);
        pages = t->PageCount;
    });
}

double TextDocument()
{
    return Seconds([&] {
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
        QTextTable* table = cur.insertTable(kTableRows + 1, kCols, fmt);
        for (int c = 0; c < kCols; ++c)
            table->cellAt(0, c).firstCursorPosition().insertText(QStringLiteral("列%1").arg(c + 1));
        for (int r = 0; r < kTableRows; ++r) {
            const QStringList& row = Rows()[size_t(r)];
            for (int c = 0; c < kCols; ++c)
                table->cellAt(r + 1, c).firstCursorPosition().insertText(row.at(c));
        }
        QPdfWriter writer(TempDir() + QStringLiteral("/textdoc.pdf"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        doc.print(&writer);
    });
}

// The words of a PDF's text, counted.
QHash<QString, int> PdfWords(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    p.waitForFinished(120000);
    QHash<QString, int> n;
    for (const QString& w : QString::fromUtf8(p.readAllStandardOutput()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        ++n[w];
    return n;
}

// Every cell of the rows is in both PDFs as often as the rows hold it,
// word by word and character by character (the gates for ours; printed for
// QTextDocument's); every row number in both (the gate for either).
bool CheckAlike()
{
    static int result = -1;
    if (result >= 0)
        return result;
    int pages = 0;
    Ours(pages, sidebyside::InjectFault());
    TextDocument();
    std::printf("equal work: the same %d rows; ours %d pages (pdfinfo %d), QTextDocument's %d pages\n", kTableRows,
                pages, PdfPages(TempDir() + QStringLiteral("/table.pdf")),
                PdfPages(TempDir() + QStringLiteral("/textdoc.pdf")));
    QHash<QString, int> want;
    QHash<QChar, int> wantChars;
    for (int i = 0; i < kTableRows; ++i)
        for (const QString& c : Rows()[size_t(i)]) {
            ++want[c];
            for (QChar ch : c)
                ++wantChars[ch];
        }
    result = 1;
    for (const QString& pdf : {QStringLiteral("/table.pdf"), QStringLiteral("/textdoc.pdf")}) {
        const QHash<QString, int> got = PdfWords(TempDir() + pdf);
        QHash<QChar, int> gotChars;
        for (auto it = got.cbegin(); it != got.cend(); ++it)
            for (QChar ch : it.key())
                gotChars[ch] += it.value();
        int short_ = 0, shortChars = 0;
        QString missed;
        for (auto it = want.cbegin(); it != want.cend(); ++it)
            if (got.value(it.key()) < it.value() && ++short_ <= 5)
                missed += QStringLiteral(" \"%1\" (%2 of %3)").arg(it.key()).arg(got.value(it.key())).arg(it.value());
        if (!missed.isEmpty())
            std::printf("%s cell texts short (the first five):%s\n", qPrintable(pdf), qPrintable(missed));
        QString which;
        for (auto it = wantChars.cbegin(); it != wantChars.cend(); ++it)
            if (gotChars.value(it.key()) < it.value()) {
                ++shortChars;
                which += QStringLiteral(" %1 (%2 of %3)").arg(it.key()).arg(gotChars.value(it.key())).arg(it.value());
            }
        if (!which.isEmpty())
            std::printf("%s short:%s\n", qPrintable(pdf), qPrintable(which));
        std::printf("%s: %d of %lld distinct cell texts not found as often as the rows hold them in pdftotext's "
                    "text; %d of %lld distinct characters short\n",
                    qPrintable(pdf), short_, static_cast<long long>(want.size()), shortChars,
                    static_cast<long long>(wantChars.size()));
        // Every row's number, in both: the rows are all there.
        int rowsMissing = 0;
        for (int n = 1; n <= kTableRows; ++n)
            rowsMissing += !got.contains(QString::number(n));
        std::printf("%s: %d of %d row numbers missing\n", qPrintable(pdf), rowsMissing, kTableRows);
        if (rowsMissing > 0)
            result = 0;
        // QTextDocument's text layer loses the glyphs of its fallback fonts
        // (some CJK names and digits come out unmapped): its shortfalls are
        // printed, not fatal.
        if (pdf == QStringLiteral("/table.pdf") && (short_ > 0 || shortChars > 0))
            result = 0;
    }
    return result;
}

// Rounds of: our table built and printed, then QTextDocument's.
void BM_PrintTableBesideTextDocument(benchmark::State& state)
{
    Setup();
    if (!CheckAlike()) {
        sidebyside::Fail(state, "a PDF lacks texts of the rows");
        return;
    }
    std::vector<double> a, b, r;
    int docPages = 0;
    for (auto _ : state) {
        int pages = 0;
        const double ours = Ours(pages);
        const double doc = TextDocument();
        g_pages = pages;
        a.push_back(ours);
        b.push_back(doc);
        r.push_back(ours / doc);
        state.SetIterationTime(ours);
    }
    docPages = PdfPages(TempDir() + QStringLiteral("/textdoc.pdf"));
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["pages"] = g_pages;
    state.counters["textdoc_pages"] = docPages;
    state.counters["pages_per_s"] = g_pages / t.A;
    state.counters["textdoc_pages_per_s"] = docPages / t.B;
    sidebyside::Keep("print table of " + std::to_string(kTableRows) + " rows, the whole document (ours " +
                         std::to_string(g_pages) + " pages, QTextDocument's " + std::to_string(docPages) + ")",
                     "ours", "QTextDocument", t, "<= 0.2x");
}

void BM_PrintTableRecorded(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        auto t = MakeTable(kTableRows);
        TNullDevice sink;
        QPainter painter(&sink);
        TCanvas canvas(&painter);
        canvas.Font().SetPixelsPerInch(1200);
        TCanvasDevice device(&canvas, 9921, 14031);  // A4 at 1200 dpi
        g_recorded = Seconds([&] { t->PrintToDevice(&device, prAllPages, 0, 0, true); });
        g_pages = t->PageCount;
        painter.end();
    }
    state.counters["pages_per_s"] = g_pages / g_recorded;
}

}  // namespace

BENCHMARK(BM_PrintTableRecorded)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintTableBesideTextDocument)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    Setup();
    if (!CheckAlike())
        sidebyside::Stop("a PDF lacks texts of the rows: nothing timed");
    benchmark::RunSpecifiedBenchmarks();
    std::printf("engine alone on the recording device: %.2f s for %d pages\n", g_recorded, g_pages);
    sidebyside::PrintKept();
    return sidebyside::ExitCode();
}
