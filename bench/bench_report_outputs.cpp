// Report outputs: 1,000 A4 pages of 40 × 10 ruled cells (CJK and numbers).
// The PDF device with its finishing pass beside plain QPdfWriter drawing the
// same texts and lines (goal <= 1.3x), and the Excel device beside
// libxlsxwriter writing the same workbook directly: the same rows, cells,
// cell types (numbers as numbers), borders and page breaks (goal <= 2x).
// Before timing, each side writes its file once and the two are compared:
// ours by every character of the cells (pdftotext), and the two page by page
// by the characters of their text (QPdfWriter's text layer gives some
// ideographs as the radicals that share their glyph, read back as their
// ideographs, and runs neighbouring cells together into other words), the
// workbooks by rows, merges, page breaks, cells and their types
// (xlsx_summary.py); both checks are made, and a difference gives exit code
// 1. With the fault switch the last page of both plain outputs lacks an
// amount, so each check is seen failing. Then each
// pair runs in turns (ours, then the plain program, a round an iteration),
// by the process's processor time (all its threads); the ratio of the median times is printed
// last with the load, and the peak resident size before it.
#include "ExcelDevice.h"
#include "PdfDevice.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <xlsxwriter.h>

#include "PdfWords.h"
#include "SideBySide.h"

#include <sys/resource.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <random>

namespace {

constexpr int kRows = 40, kCols = 10;
// A fault-injection run compares 20 pages (nothing is timed then), as a small run does.
const int kPages = sidebyside::InjectFault() || sidebyside::Small() ? 20 : 1000;
// Where the Excel device puts a page's first cell (row and column from 0).
constexpr int kFirstRow = 0, kFirstCol = 1;
constexpr int kLeft = 300, kTop = 400, kCellW = 430, kCellH = 150;  // 600 dpi
constexpr int kFontHeight = -75;

struct TCellText {
    QString Text;
    bool Number;
};

// The texts of one page, row by row (pages repeat them with their number).
const std::vector<TCellText>& PageTexts()
{
    static const std::vector<TCellText> texts = [] {
        const char* words[] = {"镀锌钢管", "喷头", "防火涂料", "混凝土", "给水管道", "合计", "阀门井", "桥架"};
        std::mt19937 rng(20261214);
        std::vector<TCellText> t;
        for (int i = 0; i < kRows * kCols; ++i) {
            if (i % kCols < 3)
                t.push_back({QString::fromUtf8(words[rng() % 8]) + QStringLiteral(" DN%1").arg(15 + rng() % 6 * 5), false});
            else
                t.push_back({QString::number(rng() % 1000000 / 100.0, 'f', 2), true});
        }
        return t;
    }();
    return texts;
}

Types::TRect CellRect(int r, int c)
{
    const int l = kLeft + c * kCellW, t = kTop + r * kCellH;
    return {l, t, l + kCellW - 1, t + kCellH - 1};
}

double g_pdfDevice = 0, g_pdfPlain = 0, g_xlsDevice = 0, g_xlsPlain = 0;
double g_pdfFinish = 0, g_xlsRecord = 0, g_xlsLayout = 0;

// Processor time of every thread of the process (a side's helper threads
// count); the machine's other load does not.
double CpuSeconds() { return sidebyside::ProcessSeconds(); }

QString TempDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

TPrinter& FilePrinter()
{
    static TPrinter* p = [] {
        auto* printer = new TPrinter;
        printer->SetOutputFileName(TempDir() + QStringLiteral("/printer.pdf"));
        return printer;
    }();
    return *p;
}

// The ruling of a page: one line under each row, one at each column edge.
template <class Line>
void Rule(Line line)
{
    for (int r = 0; r <= kRows; ++r)
        line(kLeft, kTop + r * kCellH, kLeft + kCols * kCellW, kTop + r * kCellH);
    for (int c = 0; c <= kCols; ++c)
        line(kLeft + c * kCellW, kTop, kLeft + c * kCellW, kTop + kRows * kCellH);
}

// Each side writes its file; false when it failed.
bool PdfDevice()
{
    {
        const double start = CpuSeconds();
        TPdfEmfDevice d(TempDir() + QStringLiteral("/device.pdf"), &FilePrinter());
        d.BeginDoc();
        d.SetFont(QString::fromUtf8("宋体"), 0, kFontHeight);
        d.SetPenWidth(1);
        for (int page = 0; page < kPages; ++page) {
            if (page > 0)
                d.NewPage();
            const auto& texts = PageTexts();
            for (int i = 0; i < kRows * kCols; ++i) {
                const Types::TRect r = CellRect(i / kCols, i % kCols);
                d.TextOut(r.Left + 20, r.Top + 30, texts[size_t(i)].Text);
            }
            Rule([&](int x1, int y1, int x2, int y2) {
                d.MoveTo(x1, y1);
                d.LineTo(x2, y2);
            });
        }
        const double drawn = CpuSeconds();
        if (!d.Finish().Ok)
            return false;
        g_pdfDevice = CpuSeconds() - start;
        g_pdfFinish = CpuSeconds() - drawn;
    }
    return true;
}

bool PlainPdfWriter()
{
    {
        const double start = CpuSeconds();
        QPdfWriter w(TempDir() + QStringLiteral("/plain.pdf"));
        w.setResolution(600);
        w.setPageSize(QPageSize(QPageSize::A4));
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&w);
        TFont font;
        font.SetName(QString::fromUtf8("宋体"));
        font.SetHeight(kFontHeight);
        QFont qf = font.Handle();
        // Shaped, the digits of "DN15" after ideographs become glyphs the
        // font's character map does not name, and QPdfWriter's text layer
        // leaves them out: unshaped, its text can be checked whole.
        qf.setStyleStrategy(QFont::PreferNoShaping);
        p.setFont(qf);
        p.setPen(QPen(Qt::black, 3));
        const int ascent = QFontMetrics(p.font(), &w).ascent();
        for (int page = 0; page < kPages; ++page) {
            if (page > 0)
                w.newPage();
            const auto& texts = PageTexts();
            for (int i = 0; i < kRows * kCols; ++i) {
                // under the fault switch the last page lacks its first amount
                // (the fourth cell: three texts open each row)
                if (sidebyside::InjectFault() && page == kPages - 1 && i == 3)
                    continue;
                const Types::TRect r = CellRect(i / kCols, i % kCols);
                p.drawText(QPoint(r.Left + 20, r.Top + 30 + ascent), texts[size_t(i)].Text);
            }
            Rule([&](int x1, int y1, int x2, int y2) { p.drawLine(x1, y1, x2, y2); });
        }
        p.end();
        g_pdfPlain = CpuSeconds() - start;
    }
    return true;
}

bool ExcelDevice()
{
    {
        const double start = CpuSeconds();
        TExcelDevice d(TempDir() + QStringLiteral("/device.xlsx"), false, &FilePrinter());
        d.BeginDoc();
        d.SetFont(QString::fromUtf8("宋体"), 0, kFontHeight);
        d.SetPenWidth(1);
        for (int page = 0; page < kPages; ++page) {
            if (page > 0)
                d.NewPage();
            const auto& texts = PageTexts();
            for (int i = 0; i < kRows * kCols; ++i) {
                const TCellText& t = texts[size_t(i)];
                d.TextRect(t.Text, CellRect(i / kCols, i % kCols), t.Number ? ftRight : ftLeft, ftCenter, false,
                           t.Number);
            }
            Rule([&](int x1, int y1, int x2, int y2) {
                d.MoveTo(x1, y1);
                d.LineTo(x2, y2);
            });
        }
        const double recorded = CpuSeconds();
        d.EndDoc();
        const double laid = CpuSeconds();
        if (!d.Finish().Ok)
            return false;
        g_xlsDevice = CpuSeconds() - start;
        g_xlsRecord = recorded - start;
        g_xlsLayout = laid - recorded;
    }
    return true;
}

bool PlainXlsxwriter()
{
    {
        const double start = CpuSeconds();
        const QByteArray file = QFile::encodeName(TempDir() + QStringLiteral("/plain.xlsx"));
        lxw_workbook* wb = workbook_new(file.constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        lxw_format* text = workbook_add_format(wb);
        format_set_font_name(text, "宋体");
        format_set_font_size(text, 9);
        format_set_border(text, LXW_BORDER_THIN);
        lxw_format* number = workbook_add_format(wb);
        format_set_font_name(number, "宋体");
        format_set_font_size(number, 9);
        format_set_border(number, LXW_BORDER_THIN);
        format_set_align(number, LXW_ALIGN_RIGHT);
        std::vector<lxw_row_t> breaks;
        for (int c = 0; c < kCols; ++c)
            worksheet_set_column(ws, lxw_col_t(c + kFirstCol), lxw_col_t(c + kFirstCol), kCellW * 0.125 * 96 / 600,
                                 nullptr);
        for (int page = 0; page < kPages; ++page) {
            const auto& texts = PageTexts();
            const lxw_row_t base = lxw_row_t(kFirstRow + page * kRows);
            for (int i = 0; i < kRows * kCols; ++i) {
                // under the fault switch the last page lacks its first amount, as in the PDF
                if (sidebyside::InjectFault() && page == kPages - 1 && i == 3)
                    continue;
                const TCellText& t = texts[size_t(i)];
                const lxw_row_t row = base + lxw_row_t(i / kCols);
                const lxw_col_t col = lxw_col_t(kFirstCol + i % kCols);
                if (t.Number) {
                    worksheet_write_number(ws, row, col, t.Text.toDouble(), number);
                } else {
                    const QByteArray utf8 = t.Text.toUtf8();
                    worksheet_write_string(ws, row, col, utf8.constData(), text);
                }
            }
            // a break after every page, the last too, as the device puts them
            if (breaks.size() < 1023)
                breaks.push_back(base + kRows);
        }
        breaks.push_back(0);
        worksheet_set_h_pagebreaks(ws, breaks.data());
        if (workbook_close(wb) != LXW_NO_ERROR)
            return false;
        g_xlsPlain = CpuSeconds() - start;
    }
    return true;
}

// Rounds of ours, then the plain program; each side's seconds are those its
// function leaves in ours and plain.
void Rounds(benchmark::State& state, bool (*mine)(), bool (*theirs)(), const double& ours, const double& plain,
            const char* what, const char* peer, const char* goal)
{
    std::vector<double> a, b;
    for (auto _ : state) {
        if (!mine() || !theirs()) {
            sidebyside::Fail(state, std::string(what) + ": a side did not finish its file");
            return;
        }
        a.push_back(ours);
        b.push_back(plain);
        state.SetIterationTime(ours);
    }
    const sidebyside::TResult t = sidebyside::FromRounds(a, b);
    state.counters["ratio"] = t.Ratio();
    sidebyside::Keep(std::to_string(kPages) + " pages " + what + ", processor time", "ours", peer, t, goal);
}

void BM_PdfBesidePlain(benchmark::State& state)
{
    Rounds(state, PdfDevice, PlainPdfWriter, g_pdfDevice, g_pdfPlain, "to PDF (with the finishing pass)",
           "QPdfWriter", "<= 1.3x");
}

void BM_ExcelBesidePlain(benchmark::State& state)
{
    Rounds(state, ExcelDevice, PlainXlsxwriter, g_xlsDevice, g_xlsPlain, "into a workbook", "libxlsxwriter",
           "<= 2x");
}

QString Output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

// A PDF as compared: its page count, then each character of its text (not
// white space: pdftotext runs neighbouring cells together differently) with
// how often it occurs, in order.
QStringList PdfSummary(const QString& pdf)
{
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(Output(QStringLiteral("pdfinfo"), {pdf}));
    std::map<char16_t, int> chars;
    for (const QChar c : Output(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}))
        if (!c.isSpace())
            ++chars[c.unicode()];
    QStringList out{QStringLiteral("pages %1").arg(m.hasMatch() ? m.captured(1) : QStringLiteral("?"))};
    for (const auto& [c, n] : chars)
        out << QString(QChar(c)) + QString::number(n);
    return out;
}

// The unified ideograph a radical stands for (Unicode's
// EquivalentUnifiedIdeograph.txt, Debian's unicode-data); other characters as
// they are.
QChar Ideograph(QChar c)
{
    static const std::map<char16_t, char16_t> map = [] {
        std::map<char16_t, char16_t> m;
        QFile f(QStringLiteral("/usr/share/unicode/EquivalentUnifiedIdeograph.txt"));
        if (!f.open(QIODevice::ReadOnly))
            sidebyside::Stop("no /usr/share/unicode/EquivalentUnifiedIdeograph.txt (unicode-data)");
        static const QRegularExpression row(QStringLiteral("^([0-9A-F]{4})\\s*;\\s*([0-9A-F]{4})\\b"));
        while (!f.atEnd()) {
            const auto r = row.match(QString::fromLatin1(f.readLine()));
            if (r.hasMatch())
                m[char16_t(r.captured(1).toUShort(nullptr, 16))] = char16_t(r.captured(2).toUShort(nullptr, 16));
        }
        return m;
    }();
    const auto it = map.find(c.unicode());
    return it == map.end() ? c : QChar(it->second);
}

// The radicals among a PDF summary's characters, each with its ideograph.
QStringList RadicalsIn(const QStringList& summary)
{
    QStringList out;
    for (const QString& s : summary)
        if (!s.isEmpty() && Ideograph(s[0]) != s[0])
            out << s.left(1) + QStringLiteral("=") + Ideograph(s[0]);
    return out;
}

// What both PDFs must hold: every character of the cells as often as the pages show it.
QStringList ExpectedPdf()
{
    std::map<char16_t, int> chars;
    for (const TCellText& t : PageTexts())
        for (const QChar c : t.Text)
            if (!c.isSpace())
                chars[c.unicode()] += kPages;
    QStringList out{QStringLiteral("pages %1").arg(kPages)};
    for (const auto& [c, n] : chars)
        out << QString(QChar(c)) + QString::number(n);
    return out;
}

// A check that found the sides' outputs unlike: said on stderr; the run
// stops once every check is made.
bool Unlike(const QString& what)
{
    std::fprintf(stderr, "check failed: %s\n", qPrintable(what));
    std::fflush(stderr);
    return false;
}

// The PDFs: ours holds every character of the cells; each page of
// QPdfWriter's holds the same characters as ours.
bool PdfsAlike()
{
    const QString ourPdf = TempDir() + QStringLiteral("/device.pdf"), plainPdf = TempDir() + QStringLiteral("/plain.pdf");
    const QStringList ours = PdfSummary(ourPdf), plain = PdfSummary(plainPdf);
    const QStringList want = ExpectedPdf();
    if (ours != want)
        return Unlike(QStringLiteral("our PDF (pages, then each character and its count): \"") +
                      ours.join(u' ').left(400) + QStringLiteral("\", the cells \"") + want.join(u' ').left(400) +
                      QStringLiteral("\""));
    // QPdfWriter's text layer gives some ideographs as the radicals that share
    // their glyph in the font (防火 as 防⽕) and runs neighbouring cells
    // together into other words: read as their ideographs, each of its pages
    // must hold the characters of ours as often.
    const int pages = pdfwords::PageCount(plainPdf);
    if (pages != kPages || !pdfwords::SameCharacters(ourPdf, plainPdf, kPages, "ours", "QPdfWriter's", Ideograph))
        return Unlike(QStringLiteral("the PDFs' texts differ (QPdfWriter's %1 pages)").arg(pages));
    std::printf("PDFs alike: %s each; ours holds every character as often as the cells (%lld distinct); each page "
                "of QPdfWriter's holds the same characters (its radicals read as ideographs: %s)\n",
                qPrintable(ours.first()), static_cast<long long>(ours.size() - 1),
                qPrintable(RadicalsIn(plain).join(u' ')));
    return true;
}

// The workbooks: rows, merges, page breaks, cells and their types.
bool WorkbooksAlike()
{
    auto summary = [](const QString& file) {
        return Output(QStringLiteral("/usr/bin/python3"), {QStringLiteral(XLSX_SUMMARY), QStringLiteral("--types"), file})
            .trimmed();
    };
    const QString a = summary(TempDir() + QStringLiteral("/device.xlsx"));
    const QString b = summary(TempDir() + QStringLiteral("/plain.xlsx"));
    if (a != b || a.isEmpty())
        return Unlike(QStringLiteral("workbooks (sheet, last row, merges, page breaks, cells, digest, numbers): ours \"") +
                      a + QStringLiteral("\", plain \"") + b + QStringLiteral("\""));
    std::printf("workbooks alike: %s\n", qPrintable(a));
    return true;
}

// Each side writes its file once, untimed, and both pairs are compared (the
// workbooks also when the PDFs differ, so each check is seen failing under
// the fault switch, which takes an amount off both plain outputs); a
// difference ends the program with exit code 1.
void CheckAlike()
{
    if (!PdfDevice() || !PlainPdfWriter() || !ExcelDevice() || !PlainXlsxwriter())
        sidebyside::Stop("a side did not finish its file");
    const bool pdfs = PdfsAlike();
    const bool books = WorkbooksAlike();
    std::fflush(stdout);
    if (!pdfs || !books)
        sidebyside::Stop("the outputs differ: nothing timed");
}

BENCHMARK(BM_PdfBesidePlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5));
BENCHMARK(BM_ExcelBesidePlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5));

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    CheckAlike();
    sidebyside::RunAll();
    std::printf("of ours in the last round: PDF finishing pass %.2f s; Excel recording %.2f s, grid %.2f s, saving "
                "%.2f s\n",
                g_pdfFinish, g_xlsRecord, g_xlsLayout, g_xlsDevice - g_xlsRecord - g_xlsLayout);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak resident size: %.1f MB\n", u.ru_maxrss / 1024.0);
    sidebyside::PrintKept();
    benchmark::Shutdown();
    return sidebyside::ExitCode();
}
