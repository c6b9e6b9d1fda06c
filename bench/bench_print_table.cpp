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
// timing, pdftotext reads both PDFs: every row's number must be in each, and
// every cell text of the rows, whole, as often as the rows hold it (ours may
// hold more: its page subtotals; QTextDocument's numbers its pages), and so
// must every character, or the program stops with exit code 1. Counting
// characters alone would miss dropped number cells: the subtotals add more
// digits than hundreds of cells hold. QTextDocument's text is read through
// its font: its text layer names 水, 火, 土 and 门 by the radicals whose
// glyphs they share, read back as the rows' characters, and leaves out the
// digits of "DN15" and "m3", which the font's localized Latin forms draw
// with glyphs no character maps to; so its PDF must also draw as many glyphs
// as it lays out for the title, each page's header row and number and every
// cell. Nothing falls back to another font and the peer drops no text.
// KORVANE_BENCH_INJECT_FAULT=1 leaves one number cell out of our table in
// the checked run.
#include "NullPaintDevice.h"
#include "PrintBenchTable.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QPageLayout>
#include <QPainter>
#include <QGlyphRun>
#include <QPdfWriter>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>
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

// a small run: 100 rows
const int kTableRows = sidebyside::Sized(1000, 100);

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

QFont DocFont()
{
    QFont font(QString::fromUtf8("Noto Serif CJK SC"));
    font.setPointSizeF(9.6);
    return font;
}

const QString kTitle = QString::fromUtf8("工程量清单");

QString Header(int c) { return QStringLiteral("列%1").arg(c + 1); }

double TextDocument()
{
    return Seconds([&] {
        QTextDocument doc;
        doc.setDefaultFont(DocFont());
        QTextCursor cur(&doc);
        cur.insertText(kTitle);
        QTextTableFormat fmt;
        fmt.setHeaderRowCount(1);
        fmt.setCellPadding(2);
        fmt.setBorder(0.5);
        fmt.setBorderCollapse(true);
        QTextTable* table = cur.insertTable(kTableRows + 1, kCols, fmt);
        for (int c = 0; c < kCols; ++c)
            table->cellAt(0, c).firstCursorPosition().insertText(Header(c));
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

QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The words of a PDF's text, counted.
QHash<QString, int> PdfWords(const QString& pdf)
{
    QHash<QString, int> n;
    for (const QString& w : Run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        ++n[w];
    return n;
}

// What QTextDocument's PDF can say of its text. Its text layer names each
// glyph by the font's character map read backwards, so (1) a glyph that
// several characters share is named by one of them: Noto CJK draws 水, 火,
// 土 and 门 with the glyphs of the radicals ⽔, ⽕, ⼟ and ⻔, which the text
// then holds; and (2) a glyph no character maps to is not named at all: in a
// Latin run ("DN15", "m3") the font's localized forms swap the digits for
// glyphs of their own, drawn but left out of the text. No glyph comes from a
// fallback font.
struct TDocText {
    QRawFont Font = QRawFont::fromFont(DocFont());

    quint32 Glyph(QChar c) const
    {
        const QList<quint32> g = Font.glyphIndexesForString(QString(c));
        return g.isEmpty() ? 0 : g.first();
    }

    // The glyphs the document draws for a cell's text.
    QList<quint32> Drawn(const QString& text) const
    {
        QTextLayout layout(text, DocFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QList<quint32> glyphs;
        for (const QGlyphRun& run : layout.glyphRuns())
            glyphs += run.glyphIndexes();
        return glyphs;
    }

    // The text's characters its PDF names: those drawn with the glyph the
    // character map gives them.
    QString Named(const QString& text) const
    {
        const QList<quint32> drawn = Drawn(text);
        QString named;
        for (QChar c : text)
            if (!c.isSpace() && drawn.contains(Glyph(c)))
                named += c;
        return named;
    }

    // A word of the PDF's text with each character that shares its glyph
    // with one of the rows' characters read as that one.
    QString Mended(const QString& word, const QSet<QChar>& known) const
    {
        QString out = word;
        for (QChar& c : out)
            if (!known.contains(c))
                for (QChar k : known)
                    if (Glyph(k) != 0 && Glyph(k) == Glyph(c)) {
                        c = k;
                        break;
                    }
        return out;
    }
};

// The glyphs a PDF of Qt's draws: each shown string's glyph codes (two bytes
// each, in hex), read from qpdf's uncompressed form.
qsizetype PdfGlyphs(const QString& pdf)
{
    const QString qdf = pdf + QStringLiteral(".qdf");
    Run(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, qdf});
    QFile f(qdf);
    f.open(QIODevice::ReadOnly);
    const QString text = QString::fromLatin1(f.readAll());
    f.remove();
    qsizetype n = 0;
    auto it = QRegularExpression(QStringLiteral("<([0-9A-Fa-f]*)>\\s*Tj")).globalMatch(text);
    while (it.hasNext())
        n += it.next().capturedLength(1) / 4;
    return n;
}

// Every cell of the rows is in both PDFs as often as the rows hold it, word
// by word and character by character, and every row number. For
// QTextDocument's PDF the words are read through the font (TDocText): the
// characters its text layer names, with shared glyphs read as the rows'
// characters; and the glyphs it draws must be as many as it lays out for the
// title, a header row and number a page and every cell, so the digits its
// text leaves out are drawn too.
bool CheckAlike()
{
    static int result = -1;
    if (result >= 0)
        return result;
    int pages = 0;
    Ours(pages, sidebyside::InjectFault());
    TextDocument();
    const int docPages = PdfPages(TempDir() + QStringLiteral("/textdoc.pdf"));
    std::printf("equal work: the same %d rows; ours %d pages (pdfinfo %d), QTextDocument's %d pages\n", kTableRows,
                pages, PdfPages(TempDir() + QStringLiteral("/table.pdf")), docPages);
    const TDocText docText;
    QHash<QString, int> want[2];
    QHash<QChar, int> wantChars[2];
    QSet<QChar> known;
    for (int i = 0; i < kTableRows; ++i)
        for (const QString& c : Rows()[size_t(i)]) {
            for (int side = 0; side < 2; ++side) {
                const QString text = side == 0 ? c : docText.Named(c);
                if (text.isEmpty())
                    continue;
                ++want[side][text];
                for (QChar ch : text)
                    ++wantChars[side][ch];
            }
            for (QChar ch : c)
                known.insert(ch);
        }
    result = 1;
    for (int side = 0; side < 2; ++side) {
        const QString pdf = side == 0 ? QStringLiteral("/table.pdf") : QStringLiteral("/textdoc.pdf");
        QHash<QString, int> got;
        const QHash<QString, int> read = PdfWords(TempDir() + pdf);
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            got[side == 0 ? it.key() : docText.Mended(it.key(), known)] += it.value();
        QHash<QChar, int> gotChars;
        for (auto it = got.cbegin(); it != got.cend(); ++it)
            for (QChar ch : it.key())
                gotChars[ch] += it.value();
        int short_ = 0, shortChars = 0;
        QString missed;
        for (auto it = want[side].cbegin(); it != want[side].cend(); ++it)
            if (got.value(it.key()) < it.value() && ++short_ <= 5)
                missed += QStringLiteral(" \"%1\" (%2 of %3)").arg(it.key()).arg(got.value(it.key())).arg(it.value());
        if (!missed.isEmpty())
            std::printf("%s cell texts short (the first five):%s\n", qPrintable(pdf), qPrintable(missed));
        QString which;
        for (auto it = wantChars[side].cbegin(); it != wantChars[side].cend(); ++it)
            if (gotChars.value(it.key()) < it.value()) {
                ++shortChars;
                which += QStringLiteral(" %1 (%2 of %3)").arg(it.key()).arg(gotChars.value(it.key())).arg(it.value());
            }
        if (!which.isEmpty())
            std::printf("%s short:%s\n", qPrintable(pdf), qPrintable(which));
        std::printf("%s: %d of %lld distinct cell texts not found as often as the rows hold them in pdftotext's "
                    "text; %d of %lld distinct characters short\n",
                    qPrintable(pdf), short_, static_cast<long long>(want[side].size()), shortChars,
                    static_cast<long long>(wantChars[side].size()));
        // Every row's number: the rows are all there.
        int rowsMissing = 0;
        for (int n = 1; n <= kTableRows; ++n)
            rowsMissing += !got.contains(QString::number(n));
        std::printf("%s: %d of %d row numbers missing\n", qPrintable(pdf), rowsMissing, kTableRows);
        if (rowsMissing > 0 || short_ > 0 || shortChars > 0)
            result = 0;
    }
    // The digits QTextDocument's text leaves out: drawn all the same.
    qsizetype laidOut = docText.Drawn(kTitle).size();
    for (int c = 0; c < kCols; ++c)
        laidOut += docText.Drawn(Header(c)).size() * docPages;
    for (int p = 1; p <= docPages; ++p)  // print() numbers the pages at their foot
        laidOut += docText.Drawn(QString::number(p)).size();
    for (int i = 0; i < kTableRows; ++i)
        for (const QString& c : Rows()[size_t(i)])
            laidOut += docText.Drawn(c).size();
    const qsizetype drawn = PdfGlyphs(TempDir() + QStringLiteral("/textdoc.pdf"));
    std::printf("/textdoc.pdf: %lld glyphs drawn, %lld laid out (title, a header row and number a page, every cell)\n",
                static_cast<long long>(drawn), static_cast<long long>(laidOut));
    if (drawn != laidOut)
        result = 0;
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
BENCHMARK(BM_PrintTableBesideTextDocument)->UseManualTime()->Iterations(sidebyside::Rounds(3))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    Setup();
    if (!CheckAlike())
        sidebyside::Stop("a PDF lacks texts of the rows: nothing timed");
    sidebyside::RunAll();
    std::printf("engine alone on the recording device: %.2f s for %d pages\n", g_recorded, g_pages);
    sidebyside::PrintKept();
    return sidebyside::ExitCode();
}
