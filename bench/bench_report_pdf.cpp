// The expanded report to PDF: a report built by the building commands (40
// rows x 10 columns a page, CJK names and numbers, a vertical merge every 10
// rows, page subtotals, a bottom printed by BottomType 7, filler rows, a QR
// cell a page), 100 and 1,000 pages, paginated and printed through the printer
// object into a PDF file, beside reportlab's Platypus making the same pages
// (report_pdf_peer.py, AR PL UMing embedded as a subset, QrCodeWidget) in the
// same run. Pagination (GetPages) and a recording device (a paint device
// whose engine keeps nothing) are reported apart. Goal: at least reportlab's
// pages per second.
#include "GenGridPrintTbl.h"
#include "PageInfo.h"
#include "NullPaintDevice.h"
#include "PageInfoBase.h"

#include <QApplication>
#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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
    std::vector<int> qrRows;
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            Call(c, "NEWPAGE", {});
        for (int r = 0; r < kRows; ++r) {
            QStringList l;
            l << QString::number(p * kRows + r + 1) << QString::fromUtf8(names[rng() % 8])
              << QStringLiteral("DN%1").arg(15 + rng() % 6 * 5);
            for (int k = 3; k < kCols; ++k)
                l << QString::number(rng() % 1000000 / 100.0, 'f', 2);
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
    double Pdf = 0, Paginate = 0, Recorded = 0, Peer = 0;
};
TFigures g_fig[2];

TFigures& Fig(int pages) { return g_fig[pages >= 1000 ? 1 : 0]; }

void BM_ReportToPdf(benchmark::State& state)
{
    Setup();
    const int pages = int(state.range(0));
    for (auto _ : state) {
        auto t = MakeReport(pages);
        TPrinter printer;
        TPrinterDevice device(&printer);
        device.SetFileName(TempDir() + QStringLiteral("/report.pdf"));
        Fig(pages).Pdf = Seconds([&] { t->PrintToDevice(&device, prAllPages, 0, 0, true); });
        Fig(pages).Pages = t->PageCount;
        // Pagination alone, on the same report and page.
        t->Context()->FPages->ClearItems();
        Fig(pages).Paginate = Seconds([&] { t->ScanTable(); });
    }
    state.counters["pages"] = Fig(pages).Pages;
    state.counters["pages_per_s"] = Fig(pages).Pages / Fig(pages).Pdf;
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

void BM_Reportlab(benchmark::State& state)
{
    const int pages = int(state.range(0));
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(PEER_SCRIPT), QString::number(pages), TempDir() + QStringLiteral("/peer.pdf")});
        p.waitForFinished(-1);
        bool ok = false;
        Fig(pages).Peer = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ok || p.exitCode() != 0)
            state.SkipWithError("reportlab peer failed (python3-reportlab, fonts-arphic-uming)");
    }
    state.counters["pages_per_s"] = Fig(pages).Peer > 0 ? pages / Fig(pages).Peer : 0;
}

}  // namespace

BENCHMARK(BM_ReportToPdf)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportRecorded)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reportlab)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const int pages : {100, 1000}) {
        const TFigures& f = Fig(pages);
        if (f.Pdf <= 0)
            continue;
        const double ours = f.Pages / f.Pdf, theirs = f.Peer > 0 ? pages / f.Peer : 0;
        std::printf("%d pages: report to PDF %.2f s (GetPages %.3f s, recording device %.2f s), reportlab %.2f s; "
                    "pages per second %.1f vs %.1f = %.2fx (goal >= 1x)\n",
                    f.Pages, f.Pdf, f.Paginate, f.Recorded, f.Peer, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
    }
    return 0;
}
