// Report cell texts on printer pages: 100,000 cell texts (CJK, digits, "m2",
// some wrapped) through the print device's TextRect on 600-dpi QImage pages,
// beside plain QPainter::drawText of the same characters (the raised
// exponents and shrunk wrapped cells as the device draws them) in the same
// face, size and place, a character a call. Before timing, every page is drawn by both and
// compared pixel for pixel (a difference gives exit code 1). The sides then
// run in turns, processor time of the process without page clearing; the
// goal is TextRect within 1.3 times the plain drawing (the ratio of the
// median times, printed last with the load).
#include "PrinterDevice.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <QDir>
#include <QRawFont>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

namespace {

// a small run: one page
const int kCells = sidebyside::Sized(100000, 360);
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

// A run of characters as the device hands it to the canvas: the plain
// program draws the same characters in the same face, size and colour at the
// same places on the same baseline.
struct TRun {
    int Page, Font, Baseline;
    QRgb Color;
    QString Text;
    std::vector<int> Xs;  // each character's left edge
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

// The faces the device drew in, in the order first used.
std::vector<QFont>& Fonts()
{
    static std::vector<QFont> fonts;
    return fonts;
}

// Draws as the canvas device does and keeps every run it draws with where and
// how (the device's own lift of the em box included).
class TRunRecorder : public TCanvasDevice {
public:
    TRunRecorder(TCanvas* c, std::vector<TRun>& out) : TCanvasDevice(c, kPageW, kPageH), FOut(out) {}
    int Page = 0;

protected:
    void DrawChars(TCanvas* c, int y, const QString& run, const std::vector<int>& xs) override
    {
        const QFont f = c->Font().Handle();
        const int ascent = QFontMetrics(f, c->Painter()->device()).ascent();
        const QRawFont raw = QRawFont::fromFont(f);
        auto& fonts = Fonts();
        int font = int(std::find(fonts.begin(), fonts.end(), f) - fonts.begin());
        if (font == int(fonts.size()))
            fonts.push_back(f);
        FOut.push_back(
            {Page, font, y + (raw.isValid() ? EmBaseline(raw) : ascent), ColorToQColor(c->Font().Color()).rgb(), run, xs});
        TCanvasDevice::DrawChars(c, y, run, xs);
    }

private:
    std::vector<TRun>& FOut;
};

const std::vector<TCell>& Cells()
{
    static const std::vector<TCell> cells = MakeCells();
    return cells;
}

int PageCount() { return Cells().back().Page + 1; }

// Processor time of every thread of the process (a side's helper threads
// count); the machine's other load does not.
double CpuSeconds() { return sidebyside::ProcessSeconds(); }

// Clears a page; the time it takes is left out of both figures.
double ClearPage(QImage& img)
{
    const double start = CpuSeconds();
    img.fill(Qt::white);
    return CpuSeconds() - start;
}

// The cells of every page through the device's TextRect; recorder, when
// given, draws instead of a plain device and keeps the runs. onPage is
// called after each page. Gives the seconds without page clearing.
double DrawOurs(QImage& img, std::vector<TRun>* recorded = nullptr, const std::function<void(int)>& onPage = {})
{
    const auto& cells = Cells();
    const double start = CpuSeconds();
    double clearing = 0;
    size_t i = 0;
    for (int page = 0; page < PageCount(); ++page) {
        clearing += ClearPage(img);
        {
            TCanvas canvas(&img);
            canvas.Font().SetPixelsPerInch(600);
            std::unique_ptr<TCanvasDevice> device;
            if (recorded) {
                auto r = std::make_unique<TRunRecorder>(&canvas, *recorded);
                r->Page = page;
                device = std::move(r);
            } else {
                device = std::make_unique<TCanvasDevice>(&canvas, kPageW, kPageH);
            }
            device->SetFont(QString::fromUtf8("宋体"), 0, kFontHeight);
            for (; i < cells.size() && cells[i].Page == page; ++i)
                device->TextRect(cells[i].Text, cells[i].Rect, cells[i].Align, ftCenter, cells[i].Wrap, false);
        }
        if (onPage)
            onPage(page);
    }
    return CpuSeconds() - start - clearing;
}

// The characters of a run, each at its place with QPainter::drawText (a
// character a call: Qt's own advances of a whole run differ from the
// device's by a pixel here and there).
void DrawRun(QPainter& p, const TRun& r)
{
    for (qsizetype i = 0; i < r.Text.size() && size_t(i) < r.Xs.size(); ++i) {
        const QChar c = r.Text.at(i);
        if (c.isLowSurrogate())
            continue;
        p.drawText(QPoint(r.Xs[size_t(i)], r.Baseline), c.isHighSurrogate() ? r.Text.mid(i, 2) : QString(c));
    }
}

// The runs of one page from runs[i] on, setting the font and the pen only
// where they change; gives the index past them.
size_t DrawRuns(QPainter& p, const std::vector<TRun>& runs, size_t i, int page)
{
    const auto& fonts = Fonts();
    int font = -1;
    QRgb color = 0;
    bool pen = false;
    for (; i < runs.size() && runs[i].Page == page; ++i) {
        const TRun& r = runs[i];
        if (r.Font != font) {
            p.setFont(fonts[size_t(r.Font)]);
            font = r.Font;
        }
        if (!pen || r.Color != color) {
            p.setPen(QColor::fromRgb(r.Color));
            color = r.Color;
            pen = true;
        }
        DrawRun(p, r);
    }
    return i;
}

// The runs of every page with plain QPainter::drawText; the seconds without
// page clearing. onPage as above.
double DrawPlain(QImage& img, const std::vector<TRun>& runs, const std::function<void(int)>& onPage = {})
{
    const double start = CpuSeconds();
    double clearing = 0;
    size_t i = 0;
    for (int page = 0; page < PageCount(); ++page) {
        clearing += ClearPage(img);
        {
            QPainter p(&img);
            i = DrawRuns(p, runs, i, page);
        }
        if (onPage)
            onPage(page);
    }
    return CpuSeconds() - start - clearing;
}

std::vector<TRun>& Runs()
{
    static std::vector<TRun> runs;
    return runs;
}

// Ours draws every page while its runs are kept; the plain program draws the
// same runs on its own page; the two pages must be equal pixel for pixel.
// A difference ends the program with exit code 1 before anything is timed.
void CheckSamePictures()
{
    QImage ours = NewPage(), plain = NewPage();
    std::vector<TRun>& runs = Runs();
    size_t drawnUpTo = 0;
    DrawOurs(ours, &runs, [&](int page) {
        ClearPage(plain);
        {
            QPainter p(&plain);
            drawnUpTo = DrawRuns(p, runs, drawnUpTo, page);
        }
        if (sidebyside::InjectFault())
            plain.setPixel(0, 0, plain.pixel(0, 0) ^ 0xffffff);
        if (ours != plain) {
            qsizetype differ = 0, inked = 0;
            for (int y = 0; y < kPageH; ++y) {
                const QRgb *a = reinterpret_cast<const QRgb*>(ours.constScanLine(y)),
                           *b = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
                for (int x = 0; x < kPageW; ++x) {
                    differ += a[x] != b[x];
                    inked += qGray(a[x]) < 255 || qGray(b[x]) < 255;
                }
            }
            ours.save(QDir::temp().filePath(QStringLiteral("bench_print_text-ours.png")));
            plain.save(QDir::temp().filePath(QStringLiteral("bench_print_text-plain.png")));
            sidebyside::Stop("page " + std::to_string(page + 1) + ": the two sides draw different pictures (" +
                             std::to_string(differ) + " of " + std::to_string(inked) +
                             " inked pixels differ; both pages saved in the temporary folder)");
        }
    });
    std::printf("both sides draw the same %d pages pixel for pixel: %zu runs in %zu faces\n", PageCount(),
                runs.size(), Fonts().size());
}

// Rounds of: every page through TextRect, then the same runs drawn plainly.
void BM_TextRectBesidePlainDrawText(benchmark::State& state)
{
    QImage img = NewPage();
    std::vector<double> a, b, r;
    for (auto _ : state) {
        a.push_back(DrawOurs(img));
        b.push_back(DrawPlain(img, Runs()));
        r.push_back(a.back() / b.back());
        state.SetIterationTime(a.back());
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["cells"] = double(Cells().size());
    state.counters["runs"] = double(Runs().size());
    state.counters["ratio"] = t.Ratio();
    sidebyside::Keep("100,000 cell texts, processor time without page clearing", "TextRect", "plain drawText", t,
                     "<= 1.3x");
}

BENCHMARK(BM_TextRectBesidePlainDrawText)
    ->UseManualTime()
    ->Iterations(sidebyside::Rounds(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    CheckSamePictures();
    return sidebyside::Main(argc, argv);
}
