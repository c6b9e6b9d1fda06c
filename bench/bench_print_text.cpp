// Report cell texts on printer pages: 100,000 cell texts (CJK, digits, "m2",
// some wrapped) through the print device's TextRect on 600-dpi QImage pages,
// beside plain QPainter::drawText of the same lines at the same places. The
// goal is TextRect within 1.3 times the plain drawing; the ratio is printed.
#include "PrinterDevice.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <random>

namespace {

constexpr int kCells = 100000;
constexpr int kPageW = 4961, kPageH = 7016;  // A4 at 600 dpi
constexpr int kCellW = 600, kCellH = 150;
constexpr int kCols = 8, kRows = 45;
constexpr int kFontHeight = -75;  // 9 pt at 600 dpi

struct TCell {
    QString Text;
    Types::TRect Rect;
    int Page;
    TFieldAlign Align;
    bool Wrap;
};

// A line as TextRect places it: where the plain program draws it too.
struct TLine {
    int Page, X, Y;
    QString Text;
};

std::vector<TCell> MakeCells()
{
    const char* words[] = {"镀锌钢管", "喷头", "防火涂料", "混凝土", "给水管道", "合计", "阀门井", "桥架"};
    const char* units[] = {"m", "m2", "m3", "个", "套"};
    std::mt19937 rng(20240601);
    std::vector<TCell> cells;
    cells.reserve(kCells);
    for (int i = 0; i < kCells; ++i) {
        const int onPage = i % (kCols * kRows);
        const int col = onPage % kCols, row = onPage / kCols;
        const int left = 200 + col * kCellW, top = 200 + row * kCellH;
        TCell c;
        c.Page = i / (kCols * kRows);
        c.Rect = {left, top, left + kCellW - 1, top + kCellH - 1};
        c.Wrap = false;
        c.Align = ftLeft;
        switch (rng() % 5) {
        case 0:
            c.Text = QString::fromUtf8(words[rng() % 8]);
            break;
        case 1:
            c.Text = QString::number(rng() % 100000 / 100.0, 'f', 2);
            c.Align = ftRight;
            break;
        case 2:
            c.Text = QString::number(rng() % 1000) + QString::fromUtf8(units[rng() % 5]);
            c.Align = ftMid;
            break;
        case 3:
            c.Text = QString::fromUtf8(words[rng() % 8]) + QStringLiteral(" DN") + QString::number(15 + rng() % 6 * 5);
            break;
        default:
            // Long enough to wrap in the cell.
            c.Text = QString::fromUtf8("按设计要求施工，") + QString::fromUtf8(words[rng() % 8]) +
                     QString::fromUtf8("面积约") + QString::number(rng() % 500) + QStringLiteral("m2。");
            c.Wrap = true;
        }
        cells.push_back(c);
    }
    return cells;
}

QImage NewPage()
{
    QImage img(kPageW, kPageH, QImage::Format_RGB32);
    img.setDotsPerMeterX(23622);
    img.setDotsPerMeterY(23622);
    return img;
}

// Records the lines TextRect hands to TextOut instead of drawing them.
class TLineRecorder : public TCanvasDevice {
public:
    TLineRecorder(TCanvas* c, std::vector<TLine>& out) : TCanvasDevice(c, kPageW, kPageH), FOut(out) {}
    int Page = 0;
    int TextOut(int X, int Y, const QString& Text) override
    {
        FOut.push_back({Page, X, Y, Text});
        return X;
    }

private:
    std::vector<TLine>& FOut;
};

const std::vector<TCell>& Cells()
{
    static const std::vector<TCell> cells = MakeCells();
    return cells;
}

const std::vector<TLine>& Lines()
{
    static const std::vector<TLine> lines = [] {
        std::vector<TLine> out;
        QImage img = NewPage();
        TCanvas canvas(&img);
        canvas.Font().SetPixelsPerInch(600);
        TLineRecorder rec(&canvas, out);
        rec.SetFont(QString::fromUtf8("宋体"), 0, kFontHeight);
        for (const TCell& c : Cells()) {
            rec.Page = c.Page;
            rec.TextRect(c.Text, c.Rect, c.Align, ftCenter, c.Wrap, false);
        }
        return out;
    }();
    return lines;
}

double g_deviceSeconds = 0, g_plainSeconds = 0;

// Processor time of this thread: the machine's other load does not count.
double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Clears a page; the time it takes is left out of both figures.
double ClearPage(QImage& img)
{
    const double start = ThreadSeconds();
    img.fill(Qt::white);
    return ThreadSeconds() - start;
}

void BM_DeviceTextRect(benchmark::State& state)
{
    const auto& cells = Cells();
    QImage img = NewPage();
    for (auto _ : state) {
        const double start = ThreadSeconds();
        double clearing = 0;
        int page = -1;
        std::unique_ptr<TCanvas> canvas;
        std::unique_ptr<TCanvasDevice> device;
        for (const TCell& c : cells) {
            if (c.Page != page) {
                device.reset();
                canvas.reset();
                clearing += ClearPage(img);
                canvas = std::make_unique<TCanvas>(&img);
                canvas->Font().SetPixelsPerInch(600);
                device = std::make_unique<TCanvasDevice>(canvas.get(), kPageW, kPageH);
                device->SetFont(QString::fromUtf8("宋体"), 0, kFontHeight);
                page = c.Page;
            }
            device->TextRect(c.Text, c.Rect, c.Align, ftCenter, c.Wrap, false);
        }
        device.reset();
        canvas.reset();
        g_deviceSeconds = ThreadSeconds() - start - clearing;
    }
    state.counters["cells"] = double(cells.size());
}

void BM_PlainDrawText(benchmark::State& state)
{
    const auto& lines = Lines();
    QImage img = NewPage();
    TFont font;
    font.SetName(QString::fromUtf8("宋体"));
    font.SetHeight(kFontHeight);
    const QFont qf = font.Handle();
    for (auto _ : state) {
        const double start = ThreadSeconds();
        double clearing = 0;
        int page = -1;
        std::unique_ptr<QPainter> p;
        int ascent = 0;
        for (const TLine& l : lines) {
            if (l.Page != page) {
                p.reset();
                clearing += ClearPage(img);
                p = std::make_unique<QPainter>(&img);
                p->setFont(qf);
                p->setPen(Qt::black);
                ascent = QFontMetrics(qf, &img).ascent();
                page = l.Page;
            }
            p->drawText(QPoint(l.X, l.Y + ascent), l.Text);
        }
        p.reset();
        g_plainSeconds = ThreadSeconds() - start - clearing;
    }
    state.counters["lines"] = double(lines.size());
}

BENCHMARK(BM_PlainDrawText)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();
BENCHMARK(BM_DeviceTextRect)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Lines();
    benchmark::RunSpecifiedBenchmarks();
    if (g_plainSeconds > 0 && g_deviceSeconds > 0)
        std::printf("processor time without page clearing: TextRect %.2f s, plain drawText %.2f s: %.2fx "
                    "(goal <= 1.3x)\n",
                    g_deviceSeconds, g_plainSeconds,
                    g_deviceSeconds / g_plainSeconds);
    benchmark::Shutdown();
    return 0;
}
