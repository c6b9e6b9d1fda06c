// A user-defined report over 20,000 data items in three nested lists (groups,
// sections, items), ten alias cells an item row, expanded over the XML data
// and paginated (CreatePrnTable), beside xsltproc turning the same XML into
// an HTML table of the same values with the same XPath lookups. Goal: at most
// 2x xsltproc's time.
// Both clocks hold the same job, from the same data file to an HTML file
// written: ours reads the file, expands and paginates the report and writes
// its pages' HTML (TReportTransEngine::FormHtmlFile, the report view's HTML
// export); xsltproc's holds its process: its start, reading the stylesheet
// and the data, the transformation and writing. The markup differs (ours
// keeps the page layout), the rows are the same: before timing the body rows
// of our pages (cell values, trailing empty cells left off, page heads and
// empty filler rows left out) must be xsltproc's table rows, in order, or the
// program stops with exit code 1; the check and both files' sizes are
// printed. The sides then run in turns, a round an iteration; the ratio of
// the median times is printed last. Peak resident sizes: ours is this
// program's, xsltproc's that of a run of its own started by a small python
// process (a child's peak counts from its parent's size when forked, about
// 10 MB there).
#include "PrnPage.h"
#include "ReportTransEngine.h"
#include "UserDefReport.h"
#include "XMLUtils.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "HtmlText.h"
#include "SideBySide.h"

#include <QRegularExpression>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

// a small run: one group in ten
const int kGroups = sidebyside::Sized(20, 2);
constexpr int kSections = 10, kItems = 100, kAttrs = 10;

int g_pages = 0, g_rows = 0;

QString TempDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

const QString& DataText()
{
    static const QString text = [] {
        QString d;
        d.reserve(kGroups * kSections * kItems * 160);
        d += QStringLiteral("<QzDataPacket><Groups>");
        for (int g = 0; g < kGroups; ++g) {
            d += QStringLiteral("<Group GName=\"G%1\"><Sections>").arg(g);
            for (int s = 0; s < kSections; ++s) {
                d += QStringLiteral("<Section SName=\"S%1-%2\"><Items>").arg(g).arg(s);
                for (int i = 0; i < kItems; ++i) {
                    d += QStringLiteral("<Item");
                    for (int a = 0; a < kAttrs; ++a)
                        d += QStringLiteral(" a%1=\"%2\"").arg(a).arg((g * 7 + s * 13 + i * 17 + a * 31) % 100000);
                    d += QStringLiteral("/>");
                }
                d += QStringLiteral("</Items></Section>");
            }
            d += QStringLiteral("</Sections></Group>");
        }
        return d + QStringLiteral("</Groups></QzDataPacket>");
    }();
    return text;
}

// The report: a head row, a group row, a section row and an item row of ten aliases.
TUserDefReportBase& Report()
{
    static TUserDefReportBase r;
    static bool made = [] {
        QString tpl = QStringLiteral("<QzDataPacket><Groups _ItemType=\"Group\"><Group GName=\"\" _AtrAlias=\"GName\">"
                                     "<Sections _ItemType=\"Section\"><Section SName=\"\" _AtrAlias=\"SName\">"
                                     "<Items _ItemType=\"Item\"><Item");
        QStringList aliases;
        for (int a = 0; a < kAttrs; ++a) {
            tpl += QStringLiteral(" a%1=\"\"").arg(a);
            aliases << QStringLiteral("A%1=a%1").arg(a);
        }
        tpl += QStringLiteral(" _AtrAlias=\"") + aliases.join(u',') +
               QStringLiteral("\"/></Items></Section></Sections></Group></Groups></QzDataPacket>");
        TXMLDocument doc;
        doc.LoadXML(tpl);
        r.FDataSource->LoadFromXml(TUserDefReportBase::GetRootNode(doc), QString(), 0);
        r.SetColCount(kAttrs);
        r.SetRowCount(4);
        r.RptRow(1)->FPageType = 2;
        for (int a = 0; a < kAttrs; ++a)
            r.SetValue(a + 1, 1, QStringLiteral("A%1").arg(a));
        const struct {
            const char* ds;
            int level;
            const char* text;
        } rows[] = {{"Groups.Group", 1, "[GName]"}, {"Sections.Section", 2, "[SName]"}, {"Items.Item", 3, nullptr}};
        for (int k = 0; k < 3; ++k) {
            TCellRowRpt* row = r.RptRow(k + 2);
            row->FPageType = 3;
            row->FDataSource = QString::fromLatin1(rows[k].ds);
            row->FLevel = rows[k].level;
            if (rows[k].text)
                r.SetValue(1, k + 2, QString::fromLatin1(rows[k].text));
        }
        for (int a = 0; a < kAttrs; ++a)
            r.SetValue(a + 1, 4, QStringLiteral("[A%1]").arg(a));
        return true;
    }();
    (void)made;
    return r;
}

QString XslFile()
{
    return TempDir() + QStringLiteral("/report.xsl");
}
QString DataFile()
{
    return TempDir() + QStringLiteral("/data.xml");
}
QString OutFile()
{
    return TempDir() + QStringLiteral("/report.html");
}

void WriteXsltInputs()
{
    QFile f(DataFile());
    f.open(QIODevice::WriteOnly);
    f.write(DataText().toUtf8());
    f.close();
    QString cells;
    for (int a = 0; a < kAttrs; ++a)
        cells += QStringLiteral("<td><xsl:value-of select=\"@a%1\"/></td>").arg(a);
    QFile s(XslFile());
    s.open(QIODevice::WriteOnly);
    s.write((QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                            "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><body><table>"
                            "<xsl:for-each select=\"QzDataPacket/Groups/Group\"><tr><td><xsl:value-of select=\"@GName\"/></td></tr>"
                            "<xsl:for-each select=\"Sections/Section\"><tr><td><xsl:value-of select=\"@SName\"/></td></tr>"
                            "<xsl:for-each select=\"Items/Item\"><tr>") +
             cells + QStringLiteral("</tr></xsl:for-each></xsl:for-each></xsl:for-each></table></body></html>"
                                    "</xsl:template></xsl:stylesheet>"))
                .toUtf8());
    s.close();
}

QString OurHtmlFile()
{
    return TempDir() + QStringLiteral("/ours.html");
}

// Our job from the data file to the HTML file; the table stays for the check.
double Ours(std::unique_ptr<prnpage::TPrnTable>& t)
{
    TUserDefReportBase& r = Report();
    return sidebyside::Seconds([&] {
        QFile f(DataFile());
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QString text = QString::fromUtf8(f.readAll());
        t.reset(r.CreatePrnTable(text, false, false));
        if (t) {
            TReportTransEngine engine;
            engine.FormHtmlFile(OurHtmlFile(), t->FPages.get(), QString(), true);
        }
    });
}

long g_xsltPeakKB = 0;

// xsltproc's run; negative when it failed.
double Xsltproc()
{
    const QByteArray out = QFile::encodeName(OutFile()), xsl = QFile::encodeName(XslFile()),
                     data = QFile::encodeName(DataFile());
    char* args[] = {const_cast<char*>("xsltproc"), const_cast<char*>("-o"), const_cast<char*>(out.constData()),
                    const_cast<char*>(xsl.constData()), const_cast<char*>(data.constData()), nullptr};
    int status = 0;
    pid_t pid = -1;
    const double s = sidebyside::Seconds([&] {
        if (posix_spawnp(&pid, "xsltproc", nullptr, nullptr, args, environ) != 0) {
            pid = -1;
            return;
        }
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return s;
}

// xsltproc's own peak resident size in KB, from a run of its own started by a
// small python process: a child's peak counts from what its parent held when
// it was forked, so a child of this program would start at this program's size.
long XsltprocPeakKB()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import resource, subprocess, sys\n"
                            "subprocess.run(sys.argv[1:], check=True)\n"
                            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"),
             QStringLiteral("xsltproc"), QStringLiteral("-o"), OutFile(), XslFile(), DataFile()});
    p.waitForFinished(600000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toLong();
}

// Row texts: cells joined by tabs, trailing empty cells left off.
QString RowText(QStringList cells)
{
    while (!cells.isEmpty() && cells.back().isEmpty())
        cells.pop_back();
    return cells.join(QLatin1Char('\t'));
}

QStringList OurRows(prnpage::TPrnTable* t)
{
    QStringList rows;
    for (int i = 0; i < t->FPages->Count(); ++i) {
        prnpage::TPrnPage* page = t->FPages->Page(i);
        for (int r = 1; r <= page->RowCount(); ++r) {
            if (page->GetRows(r)->FPageType != prnpage::prtBody)
                continue;
            QStringList cells;
            for (int c = 1; c <= page->ColCount(); ++c) {
                prnpage::TCell* cell = page->GetCell(c, r);
                cells << (cell ? cell->FValue : QString());
            }
            const QString row = RowText(cells);
            if (!row.isEmpty())
                rows << row;
        }
    }
    return rows;
}

QStringList XsltRows()
{
    QFile f(OutFile());
    f.open(QIODevice::ReadOnly);
    const QString html = QString::fromUtf8(f.readAll());
    QStringList rows;
    static const QRegularExpression tr(QStringLiteral("<tr>(.*?)</tr>"), QRegularExpression::DotMatchesEverythingOption),
        td(QStringLiteral("<td>(.*?)</td>"), QRegularExpression::DotMatchesEverythingOption);
    for (auto m = tr.globalMatch(html); m.hasNext();) {
        QStringList cells;
        const QString inner = m.next().captured(1);
        for (auto c = td.globalMatch(inner); c.hasNext();)
            cells << HtmlText(c.next().captured(1));
        rows << RowText(cells);
    }
    return rows;
}

// Exits unless both sides give the same rows.
void CheckAlike()
{
    std::unique_ptr<prnpage::TPrnTable> t;
    Ours(t);
    if (Xsltproc() < 0) {
        std::fprintf(stderr, "xsltproc failed (is the xsltproc package installed?)\n");
        std::exit(1);
    }
    QStringList ours = OurRows(t.get());
    const QStringList theirs = XsltRows();
    sidebyside::Alter(ours);
    if (ours != theirs) {
        qsizetype k = 0;
        while (k < ours.size() && k < theirs.size() && ours[k] == theirs[k])
            ++k;
        sidebyside::Stop(QStringLiteral("rows differ at %1 (ours %2, xsltproc's %3): \"%4\" against \"%5\"")
                             .arg(k)
                             .arg(ours.size())
                             .arg(theirs.size())
                             .arg(ours.value(k), theirs.value(k))
                             .toStdString());
    }
    std::printf("equal work: both give the same %lld rows from %lld bytes of data; our HTML %lld bytes, xsltproc's "
                "%lld bytes\n",
                static_cast<long long>(ours.size()), static_cast<long long>(QFileInfo(DataFile()).size()),
                static_cast<long long>(QFileInfo(OurHtmlFile()).size()),
                static_cast<long long>(QFileInfo(OutFile()).size()));
}

// Rounds of: our expansion and pagination, then xsltproc.
void BM_UserDefReportBesideXsltproc(benchmark::State& state)
{
    std::vector<double> a, b, r;
    for (auto _ : state) {
        std::unique_ptr<prnpage::TPrnTable> t;
        const double ours = Ours(t);
        g_pages = t ? t->FPages->Count() : 0;
        g_rows = 0;
        for (int i = 0; t && i < t->FPages->Count(); ++i)
            g_rows += t->FPages->Page(i)->RowCount();
        t.reset();
        const double xslt = Xsltproc();
        if (xslt <= 0) {
            sidebyside::Fail(state, "xsltproc failed");
            return;
        }
        a.push_back(ours);
        b.push_back(xslt);
        r.push_back(ours / xslt);
        state.SetIterationTime(ours);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["pages"] = g_pages;
    state.counters["xsltproc_ms"] = t.B * 1000;
    sidebyside::Keep("user-defined report expanded and paginated", "ours", "xsltproc", t, "<= 2x");
}

BENCHMARK(BM_UserDefReportBesideXsltproc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5));

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    DataText();
    Report();
    WriteXsltInputs();
    CheckAlike();
    sidebyside::RunAll();
    std::printf("report: %d printed pages, %d rows\n", g_pages, g_rows);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    g_xsltPeakKB = XsltprocPeakKB();
    std::printf("peak resident size: this program %.1f MB, xsltproc %.1f MB (a run of its own)\n", self.ru_maxrss / 1024.0,
                g_xsltPeakKB / 1024.0);
    sidebyside::PrintKept();
    benchmark::Shutdown();
    return sidebyside::ExitCode();
}
