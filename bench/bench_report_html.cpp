// HTML of a 1,000-page expanded report (sample_userdef's design over 45,000
// materials), beside xsltproc. Both sides start from the same file, the
// report's page-data XML as the report view's page-data export writes it,
// and write the same HTML file in GBK: ours reads the pages
// (TPrnPages::LoadFromXMLFile) and writes them with
// TReportTransEngine::FormHtmlFile; xsltproc runs report_html_pages.xsl,
// which writes that export's markup byte for byte. Before timing, the two
// files are checked byte-equal (and equal to the HTML of the pages before
// they were saved); a difference is shown with its place and gives exit code
// 1 (KORVANE_BENCH_INJECT_FAULT=1 alters our file as read). The sides run
// in turns, a round an iteration, and the ratio of the median times is
// printed last. Goal: our time within 1.5x xsltproc's. FormHtmlFile's own
// share of our time is printed beside it. KORVANE_BENCH_SCALE=N divides the
// item count.
//
// Memory: each side's peak resident size while it runs, printed with a
// ratio (goal: ours within 1.5x xsltproc's). Ours is the process's peak from
// just before the read to the written file (the kernel's high-water mark,
// reset first), so it holds what the program held before as well (printed);
// xsltproc's is its own, from a run of its own under GNU time.
#include "PrnPage.h"
#include "ReportTransEngine.h"
#include "SampleMaterials.h"
#include "UserDefRpt.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "PeakMemory.h"
#include "SideBySide.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>

namespace {

int Items()
{
    const char* s = std::getenv("KORVANE_BENCH_SCALE");
    // a small run: a hundredth
    const int scale = s ? std::max(1, std::atoi(s)) : sidebyside::Small() ? 100 : 1;
    return 45000 / scale;
}

QString TempDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

QString File(const char* name)
{
    return TempDir() + QLatin1Char('/') + QLatin1String(name);
}

QString DataText()
{
    QString xml = QString::fromUtf8("<QzDataPacket><Title>设备材料汇总表</Title><Project>示例大楼给排水工程</Project><Items>");
    const int n = Items();
    xml.reserve(n * 110);
    AppendSampleItems(xml, 1, n);
    return xml + QStringLiteral("</Items></QzDataPacket>");
}

QByteArray Read(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The expanded sample paginated, its page-data XML written; the HTML of
// those pages kept in "memory.html". Gives the page count.
int Prepare()
{
    TUserDefReport r;
    if (!r.LoadFromAloneFile(QStringLiteral(SAMPLE_USERDEF_DIR "/sample.uRpt"))) {
        std::fprintf(stderr, "sample report missing: build the sample_userdef_report target\n");
        std::exit(1);
    }
    std::unique_ptr<prnpage::TPrnTable> t(r.CreatePrnTable(DataText(), true, false));
    t->FPages->SaveToXmlFileEx(File("pages.xml"), true, QStringLiteral("utf-8"));
    TReportTransEngine engine;
    engine.FormHtmlFile(File("memory.html"), t->FPages.get(), QString(), true);
    QFile::remove(File("pages.xsl"));
    if (!QFile::copy(QStringLiteral(REPORT_HTML_XSL), File("pages.xsl"))) {
        std::fprintf(stderr, "cannot copy %s\n", REPORT_HTML_XSL);
        std::exit(1);
    }
    return t->FPages->Count();
}

// Sets the kernel's high-water mark of this process to what it holds now,
// the heap's free tops given back first; false where the kernel cannot.
bool ResetPeak()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// xsltproc's own peak, MB, from one run under GNU time (which forks it from
// its own small process: a child forked from this one would count what this
// process held at the fork); 0 when time is missing.
double XsltprocPeakMB()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/time"), {QStringLiteral("-f"), QStringLiteral("peak %M"), QStringLiteral("xsltproc"),
                                              QStringLiteral("-o"), File("xslt.html"), File("pages.xsl"), File("pages.xml")});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return 0;
    for (const QByteArray& l : p.readAllStandardError().split('\n'))
        if (l.startsWith("peak "))
            return l.mid(5).trimmed().toDouble() / 1024;
    return 0;
}

// Ours: the page data read, the HTML written. Sets the seconds of
// FormHtmlFile alone, the peak memory of the run and what the process held
// as it began (MB; 0 where the kernel cannot tell).
double Ours(double& formHtml, double& peak, double& before)
{
    const bool reset = ResetPeak();
    before = statusMB("VmRSS:");
    const double t = sidebyside::Seconds([&] {
        prnpage::TPrnPages pages;
        pages.LoadFromXMLFile(File("pages.xml"));
        formHtml = sidebyside::Seconds([&] {
            TReportTransEngine engine;
            engine.FormHtmlFile(File("ours.html"), &pages, QString(), true);
        });
    });
    peak = reset ? peakMB() : 0;
    return t;
}

double Xsltproc()
{
    return sidebyside::Seconds([] {
        QProcess p;
        p.start(QStringLiteral("xsltproc"), {QStringLiteral("-o"), File("xslt.html"), File("pages.xsl"), File("pages.xml")});
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "xsltproc failed (is the xsltproc package installed?): %s\n",
                         p.readAllStandardError().constData());
            std::exit(1);
        }
    });
}

// Where two files first differ, with some text of each around it.
bool SameBytes(const char* what, const QString& a, const QString& b)
{
    QByteArray x = Read(a);
    const QByteArray y = Read(b);
    sidebyside::Alter(x);
    if (x == y)
        return true;
    qsizetype at = 0;
    while (at < x.size() && at < y.size() && x[at] == y[at])
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 200);
    std::printf("%s differ at byte %lld (sizes %lld and %lld):\n--- %s\n%s\n--- %s\n%s\n", what,
                static_cast<long long>(at), static_cast<long long>(x.size()), static_cast<long long>(y.size()),
                qPrintable(a), x.mid(from, 400).constData(), qPrintable(b), y.mid(from, 400).constData());
    return false;
}

// Rounds of: ours, then xsltproc; the files checked equal first.
void BM_PageDataToHtml(benchmark::State& state)
{
    const int pages = Prepare();
    double formHtml = 0, peak = 0, before = 0;
    Ours(formHtml, peak, before);
    Xsltproc();
    if (!SameBytes("our HTML and xsltproc's", File("ours.html"), File("xslt.html")) ||
        !SameBytes("the HTML of the read pages and of the pages before saving", File("ours.html"), File("memory.html"))) {
        sidebyside::Fail(state, "the two HTML files differ");
        return;
    }
    std::printf("report: %d pages; both HTML files equal, %lld bytes\n", pages,
                static_cast<long long>(Read(File("ours.html")).size()));
    std::vector<double> ta, tb, r, own, peaks;
    for (auto _ : state) {
        const double ours = Ours(formHtml, peak, before), xslt = Xsltproc();
        peaks.push_back(peak);
        ta.push_back(ours);
        tb.push_back(xslt);
        r.push_back(ours / xslt);
        own.push_back(formHtml);
        state.SetIterationTime(ours);
    }
    const sidebyside::TResult t{sidebyside::Median(ta), sidebyside::Median(tb), sidebyside::Median(r), int(r.size())};
    state.counters["pages"] = pages;
    state.counters["xsltproc_ms"] = t.B * 1000;
    state.counters["formhtml_ms"] = sidebyside::Median(own) * 1000;
    std::printf("FormHtmlFile alone (the pages already read): %.4f s (median of the rounds)\n", sidebyside::Median(own));
    sidebyside::Keep("page data to HTML", "ours (read and FormHtmlFile)", "xsltproc", t, "<= 1.5x");
    const double ourPeak = *std::max_element(peaks.begin(), peaks.end()), xsltPeak = XsltprocPeakMB();
    std::printf("our process held %.0f MB as the last round began\n", before);
    state.counters["peak_MB"] = ourPeak;
    state.counters["xsltproc_peak_MB"] = xsltPeak;
    if (ourPeak > 0 && xsltPeak > 0)
        std::printf("peak memory: ours %.0f MB (the largest of %d rounds), xsltproc %.0f MB; ratio %.2fx (goal <= "
                    "1.5x); load %s\n",
                    ourPeak, int(peaks.size()), xsltPeak, ourPeak / xsltPeak, sidebyside::Load().c_str());
    else
        std::printf("peak memory: not told (ours %.0f MB, xsltproc %.0f MB; /proc or GNU time missing)\n", ourPeak,
                    xsltPeak);
}

BENCHMARK(BM_PageDataToHtml)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5));

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return sidebyside::Main(argc, argv);
}
