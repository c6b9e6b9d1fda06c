// The expanded report to PDF: a report built by the building commands (40
// rows x 10 columns a page, CJK names and numbers, a vertical merge every 10
// rows, page subtotals, a bottom printed by BottomType 7, filler rows, a QR
// cell a page), 100 and 1,000 pages, paginated and printed through the printer
// object into a PDF file, beside reportlab's Platypus making the same pages
// (report_pdf_peer.py, AR PL UMing embedded as a subset, QrCodeWidget) in the
// same run. Pagination (GetPages) and a recording device (a paint device
// whose engine keeps nothing) are reported apart. Goal: at least reportlab's
// pages per second.
// Each side's clock holds the whole job: our report built by the commands,
// paginated and printed; reportlab's story built and written (its own clock).
// Neither clock holds start-up: our process loads its fonts in the check run
// before the rounds, and reportlab runs in one interpreter kept between
// rounds, its imports and TTC loaded by the check run too; each of our runs
// starts on a fresh print device, with no text fits remembered. The sides run in turns, a round an
// iteration, and the ratio of the median rates is printed last. Before
// timing both PDFs are checked alike: the same page count (pdfinfo), each
// page's words the same (pdftotext: title, header, every cell, the subtotal of
// each amount column, the last page's totals, the bottom texts), and one QR
// code a page on each side (ours an image, reportlab's drawn as vectors). The
// peer makes its rows with the same generator, so the texts match word for
// word; it draws its QR codes as vectors where ours embeds an image.
#include "GenGridPrintTbl.h"
#include "PageInfo.h"
#include "NullPaintDevice.h"
#include "PageInfoBase.h"

#include <QApplication>
#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "KeptPeer.h"
#include "PdfWords.h"
#include "SideBySide.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

using namespace prnpage;

namespace {

constexpr int kRows = 40, kCols = 10;

QString TempDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

void Setup()
{
    static const bool done = [] {
        const QString ini = TempDir() + QStringLiteral("/bench_PD.ini");
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        f.write("[PRINTER3]\r\nPaperNum=9\r\nPaperWidth=21\r\nPaperHeight=29.7\r\nORI=P\r\nBGMY=1\r\n");
        f.close();
        SetPageSettingsFileName(ini);
        return true;
    }();
    (void)done;
}

void Call(TPrnTable& t, const char* name, TVarList p)
{
    Variant r;
    t.ExpGetFunc(QString::fromLatin1(name), p, r);
}

std::unique_ptr<TGenGridPrintTbl> MakeReport(int pages)
{
    auto t = std::make_unique<TGenGridPrintTbl>();
    t->PageTypeNum = 3;
    TPrnTable& c = *t->Context();
    Call(c, "SETTITLE", {Variant(QString::fromUtf8("工程量清单"))});
    Call(c, "SETBOTTOM", {Variant(QString::fromUtf8("审核：李四")), Variant(QString::fromUtf8("复核：王五"))});
    for (int k = 0; k < kCols; ++k)
        Call(c, "ADDFIELD", {Variant(int32_t(k)), Variant(int32_t(k == 1 ? 26 : 20)), Variant(QStringLiteral("L")),
                             Variant(int32_t(0)), Variant(QString::fromUtf8("列%1").arg(k + 1))});
    for (int k = 3; k < kCols; ++k)
        Call(c, "ADDTOTALCOL", {Variant(int32_t(k)), Variant(int32_t(2))});
    Call(c, "ADDTOTALTEXT", {Variant(int32_t(0)), Variant(QString::fromUtf8("合计")), Variant(QString::fromUtf8("本页小计"))});
    Call(c, "SETPAGETOTAL", {Variant(true)});
    Call(c, "STARTPRINT", {Variant(true)});
    c.FBottomType = 7;
    const char* names[] = {"镀锌钢管", "喷头", "防火涂料", "混凝土", "给水管道", "阀门井", "桥架", "保温层"};
    std::mt19937 rng(20261214);
    TDataBindDef qr;
    qr.SetSource(QStringLiteral("qrcode"));
    const QString qrBind = qr.XMLText();
    // Under the fault switch one amount of the last page goes missing.
    const bool drop = sidebyside::InjectFault();
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            Call(c, "NEWPAGE", {});
        for (int r = 0; r < kRows; ++r) {
            QStringList l;
            l << QString::number(p * kRows + r + 1) << QString::fromUtf8(names[rng() % 8])
              << QStringLiteral("DN%1").arg(15 + rng() % 6 * 5);
            for (int k = 3; k < kCols; ++k)
                l << QString::number(rng() % 1000000 / 100.0, 'f', 2);
            if (drop && p == pages - 1 && r == kRows / 2)
                l[5].clear();
            Call(c, "ADDLINE", {Variant(l.join(QLatin1Char('|')))});
            TPrnPage* page = c.CurPage();
            const int row = page->CurRow();
            if (r == 0) {
                TCell* cell = page->GetCell(kCols, row);
                cell->FValue = QStringLiteral("page %1 of the report").arg(p + 1);
                cell->SetCellTypeSet(1, true);
                cell->SetCellTypeSet(12, true);
                cell->FDataSource = qrBind;
            }
            if (r % 10 == 9)
                page->MergerCells(row - 1, 2, row, 2, 0, 4, true);
        }
    }
    c.EndPrint();
    // The QR rows are taller; sections are made, so set their heights now.
    for (int k = 0; k < c.FPageData.Count(); ++k) {
        auto* page = static_cast<TPrnPage*>(c.FPageData.Items(k));
        if (page->PageType() == prtBody && page->RowCount() > 0)
            page->SetRowHeights(1, 22);
    }
    return t;
}

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct TFigures {
    int Pages = 0;
    double Paginate = 0, Recorded = 0;
};
TFigures g_fig[2];

// The two page counts (a small run: 5 and 10).
const int kFewPages = sidebyside::Sized(100, 5), kManyPages = sidebyside::Sized(1000, 10);

TFigures& Fig(int pages) { return g_fig[pages >= kManyPages ? 1 : 0]; }

// The report built and printed to PDF; gives the seconds.
double Ours(int pages, const QString& file)
{
    return Seconds([&] {
        auto t = MakeReport(pages);
        TPrinter printer;
        TPrinterDevice device(&printer);
        device.SetFileName(file);
        t->PrintToDevice(&device, prAllPages, 0, 0, true);
        Fig(pages).Pages = t->PageCount;
    });
}

// reportlab's own clock; 0 when the peer failed. One interpreter serves every
// round, its imports and font loaded once, as our side's are.
double Peer(int pages, const QString& file)
{
    static sidebyside::TKeptPeer peer{QStringLiteral(PEER_SCRIPT)};
    QByteArray why;
    const double s = peer.Run({QString::number(pages), file}, &why);
    if (s <= 0)
        std::fprintf(stderr, "%s\n", why.constData());
    return s;
}

QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(300000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The QR codes of each page. Ours are images (pdfimages); reportlab draws
// each as vectors, whose widget opens with an unpainted bounding rectangle
// ("0 0 w h re n") in the page's content (qpdf's uncompressed form).
QList<int> OurQrCodes(const QString& pdf, int pages)
{
    QList<int> n(pages, 0);
    const QRegularExpression row(QStringLiteral("^\\s*(\\d+)\\s+\\d+\\s+image\\s"));
    for (const QString& line : Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'))) {
        const auto m = row.match(line);
        if (m.hasMatch() && m.captured(1).toInt() >= 1 && m.captured(1).toInt() <= pages)
            ++n[m.captured(1).toInt() - 1];
    }
    return n;
}

QList<int> PeerQrCodes(const QString& pdf, int pages)
{
    const QString qdf = pdf + QStringLiteral(".qdf");
    Run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, qdf});
    QFile f(qdf);
    f.open(QIODevice::ReadOnly);
    const QString text = QString::fromLatin1(f.readAll());
    QList<int> n(pages, 0);
    const QRegularExpression page(QStringLiteral("^%% Contents for page (\\d+)$"), QRegularExpression::MultilineOption);
    const QRegularExpression widget(QStringLiteral("^n 0 0 [\\d.]+ [\\d.]+ re n$"), QRegularExpression::MultilineOption);
    auto it = page.globalMatch(text);
    QList<QRegularExpressionMatch> starts;
    while (it.hasNext())
        starts << it.next();
    for (int k = 0; k < starts.size(); ++k) {
        const int p = starts[k].captured(1).toInt();
        const qsizetype from = starts[k].capturedEnd(), to = k + 1 < starts.size() ? starts[k + 1].capturedStart() : text.size();
        if (p >= 1 && p <= pages)
            n[p - 1] = int(text.mid(from, to - from).count(widget));
    }
    QFile::remove(qdf);
    return n;
}

// The same pages, each with the same words (every cell, subtotal, total,
// title and bottom text) and one QR code.
bool CheckAlike(int pages, const QString& ours, const QString& peer)
{
    const int a = pdfwords::PageCount(ours), b = pdfwords::PageCount(peer);
    if (a != b || a != pages) {
        std::fprintf(stderr, "pages: ours %d, reportlab's %d, asked %d\n", a, b, pages);
        return false;
    }
    if (!pdfwords::SameWords(ours, peer, pages, "ours", "reportlab's"))
        return false;
    const QList<int> qa = OurQrCodes(ours, pages), qb = PeerQrCodes(peer, pages);
    for (int p = 0; p < pages; ++p)
        if (qa[p] != 1 || qb[p] != 1) {
            std::fprintf(stderr, "page %d: QR codes ours %d, reportlab's %d\n", p + 1, qa[p], qb[p]);
            return false;
        }
    return true;
}

// Rounds of: our report made and printed, then reportlab's.
void BM_ReportToPdf(benchmark::State& state)
{
    Setup();
    const int pages = int(state.range(0));
    const QString ours = TempDir() + QStringLiteral("/report.pdf"), peer = TempDir() + QStringLiteral("/peer.pdf");
    Ours(pages, ours);
    if (Peer(pages, peer) <= 0) {
        sidebyside::Fail(state, "reportlab peer failed (python3-reportlab, fonts-arphic-uming)");
        return;
    }
    if (!CheckAlike(pages, ours, peer)) {
        sidebyside::Fail(state, "the two PDFs differ");
        return;
    }
    {
        // Pagination alone, on a report made and printed once.
        auto t = MakeReport(pages);
        t->Context()->FPages->ClearItems();
        Fig(pages).Paginate = Seconds([&] { t->ScanTable(); });
    }
    std::vector<double> a, b, r;
    for (auto _ : state) {
        const double mine = Ours(pages, ours), theirs = Peer(pages, peer);
        if (theirs <= 0) {
            sidebyside::Fail(state, "reportlab peer failed");
            return;
        }
        // pages per second, ours over reportlab's
        a.push_back(Fig(pages).Pages / mine);
        b.push_back(pages / theirs);
        r.push_back(a.back() / b.back());
        state.SetIterationTime(mine);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["pages"] = Fig(pages).Pages;
    state.counters["pages_per_s"] = t.A;
    state.counters["reportlab_pages_per_s"] = t.B;
    sidebyside::Keep(std::to_string(pages) + " pages to PDF, pages per second", "ours", "reportlab", t, ">= 1x",
                     "pages/s");
}

void BM_ReportRecorded(benchmark::State& state)
{
    Setup();
    const int pages = int(state.range(0));
    for (auto _ : state) {
        auto t = MakeReport(pages);
        TNullDevice sink;
        QPainter painter(&sink);
        TCanvas canvas(&painter);
        canvas.Font().SetPixelsPerInch(1200);
        TCanvasDevice device(&canvas, 9921, 14031);  // A4 at 1200 dpi
        Fig(pages).Recorded = Seconds([&] { t->PrintToDevice(&device, prAllPages, 0, 0, true); });
        painter.end();
    }
}

}  // namespace

// The compared runs first: a difference stops the program before anything else is timed.
BENCHMARK(BM_ReportToPdf)->Arg(kFewPages)->UseManualTime()->Iterations(sidebyside::Rounds(11))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportToPdf)->Arg(kManyPages)->UseManualTime()->Iterations(sidebyside::Rounds(9))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportRecorded)->Arg(kFewPages)->Arg(kManyPages)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    sidebyside::RunAll();
    for (const int pages : {kFewPages, kManyPages})
        std::printf("%d pages: GetPages %.3f s, engine alone on the recording device %.2f s\n", pages,
                    Fig(pages).Paginate, Fig(pages).Recorded);
    sidebyside::PrintKept();
    return sidebyside::ExitCode();
}
