// The batch export of the print dialog: 50 user-defined reports (the sample
// report of sample_userdef over 900 materials each, about 20 pages) expanded
// from their XML data twice (counting, then output, as the batch does) and
// written by TReportExporter into one PDF file with outlines and into one
// workbook of a sheet per report, beside reportlab and openpyxl writing the
// same texts, lines and cells from a list made beforehand by one print onto
// a recording device (report_batch_peer.py, Debian's python3). The canvas
// draws a character at a time; the list joins the characters of a baseline
// drawn one after the other in one font and colour into one run, so
// reportlab gets a drawString a string as its users write it. "宋体" is
// mapped to WenQuanYi Zen Hei, which both PDF writers embed. Goals: at most
// 1.5x reportlab's time and 0.7x openpyxl's. The PDF batch's peak resident
// size is shown at 10, 25 and 50 reports, each run in a process of its own:
// the printing's is flat, the finishing pass's grows with the pages.
// Each of our clocks holds the batch from the data documents (made before)
// to the written file: expanding every report twice and writing the PDF or
// the workbook. Each peer's clock holds its writing from the list (read
// before its clock starts; making the list is not timed) to the saved file.
// Neither clock holds start-up: our process loads its fonts in the check
// run before the rounds; the peers run in one interpreter kept between rounds
// (bench/KeptPeer.h), its imports and reportlab's TTC loaded by the check run.
// Before timing, every side runs once and the outputs are compared: the PDF
// page counts (ours, reportlab's and the list's) and each page's words
// (pdftotext, bench/PdfWords.h), and per sheet of the two
// workbooks the last row, the merged ranges, the page breaks and every cell
// text at its row and column (xlsx_summary.py). The comparison
// is printed, both checks always made (with the fault switch each peer's
// list loses an amount, so each is seen failing); a difference stops the
// program with exit code 1. Then each
// pair runs in turns (ours, then the peer, a round an iteration) and the
// ratio of the median times is printed last with the load.
#include "Doc.h"
#include "GenGridPrintTbl.h"
#include "PageInfo.h"
#include "PrintDef.h"
#include "PrinterDevice.h"
#include "PrnPage.h"
#include "ReportExport.h"
#include "UserDefPrintTable.h"
#include "UserDefRpt.h"
#include "XMLUtils.h"

#include "NullPaintDevice.h"
#include "PeakMemory.h"
#include "SampleMaterials.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <benchmark/benchmark.h>

#include "KeptPeer.h"
#include "PdfWords.h"
#include "SideBySide.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace advdrawgrid;

using namespace prnpage;

namespace {

constexpr int kItems = 900;
// A fault-injection run compares two reports (nothing is timed then), as a
// small run does.
const int kReports = sidebyside::InjectFault() || sidebyside::Small() ? 2 : 50;

QString TempDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

void Setup()
{
    static const bool done = [] {
        // One A4 page description for every report.
        const QString ini = TempDir() + QStringLiteral("/bench_PD.ini");
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        f.write("[PRINTER0]\r\nPaperNum=9\r\nPaperWidth=21\r\nPaperHeight=29.7\r\nORI=P\r\n");
        f.close();
        SetPageSettingsFileName(ini);
        QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("WenQuanYi Zen Hei"));
        Printer().SetOutputFileName(TempDir() + QStringLiteral("/printer.pdf"));
        if (!DefaultPrinterDevice())
            CreateDefaultPrinterDevice();
        return true;
    }();
    (void)done;
}

// Report n's data: the sample's materials from item n * kItems on.
QString MakeDataText(int n)
{
    QString xml = QString::fromUtf8("<QzDataPacket><Title>设备材料汇总表</Title><Project>示例大楼给排水工程 %1</Project><Items>")
                      .arg(n + 1);
    xml.reserve(kItems * 110);
    AppendSampleItems(xml, n * kItems + 1, kItems);
    return xml + QStringLiteral("</Items></QzDataPacket>");
}

// The data documents exist before an export starts (the peers' lists are
// read before their clocks start too): the timed runs make them beforehand
// (PrepareData); the peak runs make each when it is read, holding none.
std::vector<QString> g_texts;

void PrepareData()
{
    while (g_texts.size() < size_t(kReports))
        g_texts.push_back(MakeDataText(int(g_texts.size())));
}

QString DataText(int n) { return size_t(n) < g_texts.size() ? g_texts[size_t(n)] : MakeDataText(n); }

TUserDefReport& Template()
{
    static TUserDefReport r;
    static const bool loaded = r.LoadFromAloneFile(QStringLiteral(SAMPLE_USERDEF_DIR "/sample.uRpt"));
    if (!loaded) {
        std::fprintf(stderr, "sample report missing: build the sample_userdef_report target\n");
        std::exit(1);
    }
    return r;
}

// Which report's data a row stands for.
QHash<const TPrintTreeTblRec*, int> g_index;

// The report rows of the batch: two documents, the first half in the first.
struct TBatch {
    TDoc Docs[2];
    std::vector<std::unique_ptr<TPrintTreeTblRec>> Rows;
    explicit TBatch(int reports)
    {
        Docs[0].Head.Name = QStringLiteral("一号楼");
        Docs[1].Head.Name = QStringLiteral("二号楼");
        for (int i = 0; i < reports; ++i) {
            auto r = std::make_unique<TPrintTreeTblRec>();
            r->FReportName = QStringLiteral("材料表%1").arg(i + 1);
            r->FDoc = &Docs[i * 2 / reports];
            g_index.insert(r.get(), i);
            Rows.push_back(std::move(r));
        }
    }
    std::vector<TPrintTreeTblRec*> All() const
    {
        std::vector<TPrintTreeTblRec*> v;
        for (const auto& r : Rows)
            v.push_back(r.get());
        return v;
    }
};

// Expands the report of a row from its XML data.
TPrintTableBase* BuildTable(TPrintTreeTblRec* r)
{
    TXMLDocument doc;
    doc.LoadXML(DataText(g_index.value(r)));
    std::unique_ptr<TUserDefPrintTable> t = TUserDefPrintTable::CreateTbl(TUserDefReportBase::GetRootNode(doc), &Template());
    t->TitleLabel = r->FReportName;
    return t.release();
}

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TPrintRunResult RunBatch(int reports, TBatchOutputKind kind, const QString& target)
{
    Setup();
    TBatch b(reports);
    TReportExporter e(BuildTable);
    return e.RunBatchOutput(b.All(), target, kind, true);
}

// ---------------------------------------------------------------- the list the peers write

// An amount as the reports print it: digits with a decimal point.
bool IsAmount(const QString& text)
{
    static const QRegularExpression amount(QStringLiteral("^[0-9][0-9,]*\\.[0-9]+$"));
    return text.size() >= 4 && amount.match(text).hasMatch();
}

// Keeps the texts and lines drawn on it, in points from the page's top left.
// The canvas draws a text a character at a time; the characters of one
// baseline in one font and colour, each drawn where the one before ends, are
// kept as one run, as a reportlab user hands drawString a whole string.
class TRecordEngine : public QPaintEngine {
public:
    TRecordEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override
    {
        EndRun();
        return true;
    }
    void updateState(const QPaintEngineState& s) override
    {
        if (s.state() & QPaintEngine::DirtyTransform)
            FTransform = s.transform();
        if (s.state() & QPaintEngine::DirtyPen)
            FColor = s.pen().color();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTextItem(const QPointF& p, const QTextItem& ti) override
    {
        const QPointF at = FTransform.map(p);
        const QFont f = ti.font();
        const QString t = ti.text();
        ++Glyphs;
        // the canvas places each character at the whole-pixel advance of the one before
        const bool joins = !FRun.Text.isEmpty() && FTransform.type() <= QTransform::TxScale && f == FRun.Font &&
                           FColor == FRun.Color && std::abs(at.y() - FRun.Y) < 0.5 &&
                           std::abs(at.x() - FRun.End) <= 1.5;
        if (joins)
            FRun.Text += t;
        else {
            EndRun();
            FRun = {at.x(), at.y(), 0, f, FColor, t};
        }
        FRun.End = at.x() + QFontMetrics(f, paintDevice()).horizontalAdvance(t) * FTransform.m11();
    }
    // Writes the run gathered so far. Under the fault switch the peer's list
    // loses the first amount, so its PDF lacks that word on one page.
    void EndRun()
    {
        if (FRun.Text.isEmpty())
            return;
        if (FDrop && IsAmount(FRun.Text)) {
            std::printf("fault: the amount %s left out of the peer's PDF list\n", qPrintable(FRun.Text));
            FDrop = false;
        } else {
            const QFont& f = FRun.Font;
            const double size = f.pixelSize() > 0 ? f.pixelSize() * kPt : f.pointSizeF();
            *Out << QStringLiteral("T\t%1\t%2\t%3\t%4\n")
                        .arg(FRun.X * kPt, 0, 'f', 2)
                        .arg(FRun.Y * kPt, 0, 'f', 2)
                        .arg(size, 0, 'f', 2)
                        .arg(FRun.Text);
            ++Runs;
            Singles += FRun.Text.size() == 1;
        }
        FRun.Text.clear();
    }
    void drawLines(const QLineF* lines, int n) override
    {
        for (int i = 0; i < n; ++i) {
            const QLineF l = FTransform.map(lines[i]);
            *Out << QStringLiteral("L\t%1\t%2\t%3\t%4\n").arg(l.x1() * kPt, 0, 'f', 2).arg(l.y1() * kPt, 0, 'f', 2).arg(l.x2() * kPt, 0, 'f', 2).arg(l.y2() * kPt, 0, 'f', 2);
        }
    }
    void drawLines(const QLine* lines, int n) override
    {
        for (int i = 0; i < n; ++i) {
            const QLineF l(lines[i]);
            drawLines(&l, 1);
        }
    }
    void drawRects(const QRectF* rects, int n) override
    {
        for (int i = 0; i < n; ++i) {
            const QRectF& r = rects[i];
            const QLineF sides[] = {{r.topLeft(), r.topRight()}, {r.topRight(), r.bottomRight()},
                                    {r.bottomRight(), r.bottomLeft()}, {r.bottomLeft(), r.topLeft()}};
            drawLines(sides, 4);
        }
    }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

    static constexpr double kPt = 72.0 / 1200;
    QTextStream* Out = nullptr;
    // texts drawn on the canvas; runs written, and those of one character
    inline static qint64 Glyphs = 0, Runs = 0, Singles = 0;

private:
    struct TRun {
        double X = 0, Y = 0, End = 0;
        QFont Font;
        QColor Color;
        QString Text;
    };
    QTransform FTransform;
    QColor FColor;
    TRun FRun;
    inline static bool FDrop = sidebyside::InjectFault();  // one amount in the whole list
};

class TRecordDevice : public TA4PaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &Engine; }
    mutable TRecordEngine Engine;
};

// A canvas device that marks where each page starts (after the last run of
// the page before).
class TPageMarkDevice : public TCanvasDevice {
public:
    TPageMarkDevice(TCanvas* c, TRecordEngine& engine) : TCanvasDevice(c, 9921, 14031), FEngine(engine) {}
    void BeginDoc() override { Mark(); }
    void NewPage() override { Mark(); }

private:
    void Mark()
    {
        FEngine.EndRun();
        *FEngine.Out << QStringLiteral("P\n");
    }
    TRecordEngine& FEngine;
};

// One line per text, line and page for the PDF peer; one per cell for the
// workbook peer ("C row col rows cols bordered value", a report's pages one
// below the other, "B row" after the last row of each page), "R name
// document" before each report. As in our workbooks, a sheet's cells start in
// column B (A is a narrow margin) and a break follows every page, the last too.
void WriteLists(const QString& pdfList, const QString& cellList, int& pages)
{
    Setup();
    QFile pf(pdfList), cf(cellList);
    pf.open(QIODevice::WriteOnly);
    cf.open(QIODevice::WriteOnly);
    QTextStream po(&pf), co(&cf);
    TBatch b(kReports);
    pages = 0;
    bool dropCell = sidebyside::InjectFault();
    for (TPrintTreeTblRec* r : b.All()) {
        std::unique_ptr<TPrintTableBase> t(BuildTable(r));
        po << QStringLiteral("R\t%1\t%2\n").arg(r->FReportName, r->FDoc->Head.Name);
        co << QStringLiteral("R\t%1\n").arg(r->FReportName);
        TRecordDevice dev;
        dev.Engine.Out = &po;
        QPainter painter(&dev);
        TCanvas canvas(&painter);
        canvas.Font().SetPixelsPerInch(1200);
        TPageMarkDevice device(&canvas, dev.Engine);
        t->PrintToDevice(&device, prAllPages, 0, 0, true);
        painter.end();
        pages += t->PageCount;
        auto* g = dynamic_cast<TGenGridPrintTbl*>(t.get());
        int base = 0;
        for (int p = 0; g && p < g->Context()->FPages->Count(); ++p) {
            auto* page = static_cast<TPrnPage*>(g->Context()->FPages->Items(p));
            for (int row = 1; row <= page->RowCount(); ++row)
                for (int col = 1; col <= page->ColCount(); ++col) {
                    TCell* c = page->GetCell(col, row);
                    if (!c || c->IsCombine())
                        continue;
                    const bool bordered = c->FStyle.BTop != btNodef || c->FStyle.BLeft != btNodef;
                    if (c->Value().isEmpty() && !bordered && !c->IsExtCell())
                        continue;
                    QString value = QString(c->Value()).replace(u'\t', u' ').replace(u'\n', u' ');
                    // Under the fault switch the peer's workbook loses the first amount (its cell kept empty).
                    if (dropCell && IsAmount(value)) {
                        std::printf("fault: the amount %s left out of the peer's cell list\n", qPrintable(value));
                        value.clear();
                        dropCell = false;
                    }
                    co << QStringLiteral("C\t%1\t%2\t%3\t%4\t%5\t%6\n")
                              .arg(base + row)
                              .arg(col + 1)
                              .arg(c->FStyle.ExtRows + 1)
                              .arg(c->FStyle.ExtCols + 1)
                              .arg(bordered ? 1 : 0)
                              .arg(value);
                }
            base += page->RowCount();
            co << QStringLiteral("B\t%1\n").arg(base);
        }
    }
}

// ---------------------------------------------------------------- the runs

struct TFigures {
    double Pdf = 0, Excel = 0, Reportlab = 0, Openpyxl = 0;
    double PdfMB = 0, PdfPeakMB = 0;
    qint64 PdfBytes = 0, XlsxBytes = 0, PeerPdfBytes = 0, PeerXlsxBytes = 0;
    int Pages = 0;
} g_fig;

// The peer's seconds; 0 when it failed (its error in why). One interpreter
// serves every round, as our side is one process.
double RunPeer(const QString& kind, const QString& list, const QString& out, QByteArray& why)
{
    static sidebyside::TKeptPeer peer{QStringLiteral(PEER_SCRIPT)};
    return peer.Run({kind, list, out}, &why);
}

QString PdfList() { return TempDir() + QStringLiteral("/pdf-list.tsv"); }
QString CellList() { return TempDir() + QStringLiteral("/cell-list.tsv"); }

// Rounds of: our batch of kind, then the peer writing the same from its list.
void Rounds(benchmark::State& state, TBatchOutputKind kind)
{
    const bool pdf = kind == bokPdf;
    const QString out = TempDir() + (pdf ? QStringLiteral("/batch.pdf") : QStringLiteral("/batch.xlsx")),
                  peerOut = TempDir() + (pdf ? QStringLiteral("/peer.pdf") : QStringLiteral("/peer.xlsx"));
    std::vector<double> a, b, r;
    for (auto _ : state) {
        TPrintRunResult result = prrDone;
        a.push_back(Seconds([&] { result = RunBatch(kReports, kind, out); }));
        if (result != prrDone) {
            sidebyside::Fail(state, pdf ? "the PDF batch failed" : "the Excel batch failed");
            return;
        }
        QByteArray why;
        b.push_back(RunPeer(pdf ? QStringLiteral("pdf") : QStringLiteral("xlsx"), pdf ? PdfList() : CellList(), peerOut,
                            why));
        if (b.back() <= 0) {
            sidebyside::Fail(state, why.toStdString());
            return;
        }
        r.push_back(a.back() / b.back());
        state.SetIterationTime(a.back());
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["ratio"] = t.Ratio();
    if (pdf) {
        g_fig.Pdf = t.A;
        g_fig.Reportlab = t.B;
        g_fig.PdfBytes = QFileInfo(out).size();
        g_fig.PeerPdfBytes = QFileInfo(peerOut).size();
        sidebyside::Keep(std::to_string(kReports) + " reports to one PDF", "ours", "reportlab", t, "<= 1.5x");
    } else {
        g_fig.Excel = t.A;
        g_fig.Openpyxl = t.B;
        g_fig.XlsxBytes = QFileInfo(out).size();
        g_fig.PeerXlsxBytes = QFileInfo(peerOut).size();
        sidebyside::Keep(std::to_string(kReports) + " reports to one workbook", "ours", "openpyxl", t, "<= 0.7x");
    }
}

void BM_PdfBesideReportlab(benchmark::State& state) { Rounds(state, bokPdf); }
void BM_ExcelBesideOpenpyxl(benchmark::State& state) { Rounds(state, bokExcel); }

// A line per sheet: "name rows merges breaks cells digest".
QStringList Summary(const QString& xlsx)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(XLSX_SUMMARY), xlsx});
    p.waitForFinished(600000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every side once, untimed, and their outputs compared; false when they differ.
bool CheckAlike()
{
    PrepareData();
    WriteLists(PdfList(), CellList(), g_fig.Pages);
    const QString pdf = TempDir() + QStringLiteral("/batch.pdf"), xlsx = TempDir() + QStringLiteral("/batch.xlsx"),
                  peerPdf = TempDir() + QStringLiteral("/peer.pdf"), peerXlsx = TempDir() + QStringLiteral("/peer.xlsx");
    if (RunBatch(kReports, bokPdf, pdf) != prrDone || RunBatch(kReports, bokExcel, xlsx) != prrDone) {
        std::fprintf(stderr, "our batch failed\n");
        return false;
    }
    QByteArray why;
    if (RunPeer(QStringLiteral("pdf"), PdfList(), peerPdf, why) <= 0 ||
        RunPeer(QStringLiteral("xlsx"), CellList(), peerXlsx, why) <= 0) {
        std::fprintf(stderr, "%s\n", why.constData());
        return false;
    }
    std::printf("the PDF list: %lld texts drawn on the canvas handed to reportlab as %lld runs (%lld of one "
                "character)\n",
                static_cast<long long>(TRecordEngine::Glyphs), static_cast<long long>(TRecordEngine::Runs),
                static_cast<long long>(TRecordEngine::Singles));
    const int ours = pdfwords::PageCount(pdf), theirs = pdfwords::PageCount(peerPdf);
    std::printf("equal work: PDF pages: ours %d, reportlab's %d, the list's %d\n", ours, theirs, g_fig.Pages);
    std::fflush(stdout);
    const bool pdfAlike = ours == theirs && ours == g_fig.Pages && ours > 0 &&
                          pdfwords::SameWords(pdf, peerPdf, ours, "ours", "reportlab's");
    if (pdfAlike)
        std::printf("equal work: every page of the two PDFs holds the same words\n");
    else
        std::fprintf(stderr, "check failed: the PDFs differ (pages or words)\n");
    std::fflush(stdout);
    std::fflush(stderr);
    // The workbooks are compared whatever the PDFs gave, so each check is seen to fail on its own.
    const QStringList a = Summary(xlsx), b = Summary(peerXlsx);
    int differ = 0;
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i)
        if (a.value(i) != b.value(i)) {
            // name, last row, merges, page breaks, cells, digest
            if (differ++ < 5)
                std::printf("  sheet %lld differs: ours \"%s\", openpyxl's \"%s\"\n", static_cast<long long>(i + 1),
                            qPrintable(a.value(i)), qPrintable(b.value(i)));
        }
    std::printf("equal work: workbooks: %lld sheets ours, %lld openpyxl's; %d sheets differ in last row, merged "
                "ranges, page breaks or cell texts\n",
                static_cast<long long>(a.size()), static_cast<long long>(b.size()), differ);
    std::fflush(stdout);
    const bool booksAlike = differ == 0 && !a.isEmpty();
    if (!booksAlike)
        std::fprintf(stderr, "check failed: the workbooks differ (%d sheets)\n", differ);
    std::fflush(stderr);
    return pdfAlike && booksAlike;
}

// The PDF batch of n reports in a process of its own: its peak resident size.
double PeakOfBatch(int n)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak"), QString::number(n)});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble();
}

// KORVANE_BENCH_OUT=DIR keeps the outputs and lists for a look.
void KeepOutputs()
{
    if (const QString keep = qEnvironmentVariable("KORVANE_BENCH_OUT"); !keep.isEmpty())
        for (const char* name : {"batch.pdf", "batch.xlsx", "peer.pdf", "peer.xlsx", "pdf-list.tsv", "cell-list.tsv"}) {
            QFile::remove(keep + QLatin1Char('/') + QLatin1String(name));
            QFile::copy(TempDir() + QLatin1Char('/') + QLatin1String(name), keep + QLatin1Char('/') + QLatin1String(name));
        }
}

}  // namespace

BENCHMARK(BM_PdfBesideReportlab)->UseManualTime()->Iterations(sidebyside::Rounds(7))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExcelBesideOpenpyxl)->UseManualTime()->Iterations(sidebyside::Rounds(7))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--peak") {
        const int n = std::atoi(argv[2]);
        Template();
        const TPrintRunResult r = RunBatch(n, bokPdf, TempDir() + QStringLiteral("/peak.pdf"));
        std::printf("%.1f\n", r == prrDone ? peakMB() : -1.0);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    if (!CheckAlike()) {
        KeepOutputs();
        sidebyside::Stop("the outputs differ: nothing timed");
    }
    sidebyside::RunAll();
    const TFigures& f = g_fig;
    std::printf("%d reports, %d pages (list made by one print onto a recording device)\n", kReports, f.Pages);
    if (f.Pdf > 0 && f.Reportlab > 0)
        std::printf("PDF batch %.2f s (%.1f MB file), reportlab %.2f s (%.1f MB), medians\n", f.Pdf,
                    f.PdfBytes / 1e6, f.Reportlab, f.PeerPdfBytes / 1e6);
    if (f.Excel > 0 && f.Openpyxl > 0)
        std::printf("Workbook batch %.2f s (%.1f MB file), openpyxl %.2f s (%.1f MB), medians\n", f.Excel,
                    f.XlsxBytes / 1e6, f.Openpyxl, f.PeerXlsxBytes / 1e6);
    std::printf("PDF batch peak resident size:");
    for (int n : sidebyside::Small() ? std::vector<int>{1, 2} : std::vector<int>{10, 25, 50})
        std::printf(" %d reports %.1f MB;", n, PeakOfBatch(n));
    // The printing keeps nothing from one report to the next; the finishing
    // pass holds the document's objects and maps the file, so the peak grows
    // with the pages.
    std::printf(" (the printing flat; the finishing pass grows with the pages)\n");
    sidebyside::PrintKept();
    KeepOutputs();
    return sidebyside::ExitCode();
}
