// A user-defined report over 20,000 data items in three nested lists (groups,
// sections, items), ten alias cells an item row, expanded over the XML text
// and paginated (CreatePrnTable), beside xsltproc turning the same XML into
// an HTML table of the same values with the same XPath lookups. Goal: at most
// 2x xsltproc's time. Peak resident sizes of both are printed. One run each.
#include "PrnPage.h"
#include "UserDefReport.h"
#include "XMLUtils.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kGroups = 20, kSections = 10, kItems = 100, kAttrs = 10;

double g_ours = 0, g_xslt = 0;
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

void BM_UserDefReport(benchmark::State& state)
{
    TUserDefReportBase& r = Report();
    const QString& text = DataText();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<prnpage::TPrnTable> t(r.CreatePrnTable(text, false, false));
        g_ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_pages = t ? t->FPages->Count() : 0;
        g_rows = 0;
        for (int i = 0; t && i < t->FPages->Count(); ++i)
            g_rows += t->FPages->Page(i)->RowCount();
        state.SetIterationTime(g_ours);
    }
    state.counters["pages"] = g_pages;
}

void BM_Xsltproc(benchmark::State& state)
{
    const QString data = TempDir() + QStringLiteral("/data.xml"), xsl = TempDir() + QStringLiteral("/report.xsl"),
                  out = TempDir() + QStringLiteral("/report.html");
    QFile f(data);
    f.open(QIODevice::WriteOnly);
    f.write(DataText().toUtf8());
    f.close();
    QString cells;
    for (int a = 0; a < kAttrs; ++a)
        cells += QStringLiteral("<td><xsl:value-of select=\"@a%1\"/></td>").arg(a);
    QFile s(xsl);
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
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QProcess p;
        p.start(QStringLiteral("xsltproc"), {QStringLiteral("-o"), out, xsl, data});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("xsltproc failed (is the xsltproc package installed?)");
            return;
        }
        g_xslt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(g_xslt);
    }
}

BENCHMARK(BM_Xsltproc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UserDefReport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    DataText();
    Report();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("report: %d printed pages, %d rows\n", g_pages, g_rows);
    if (g_ours > 0 && g_xslt > 0)
        std::printf("expanded and paginated %.2f s, xsltproc %.2f s: %.2fx (goal <= 2x)\n", g_ours, g_xslt,
                    g_ours / g_xslt);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak resident size: this program %.1f MB, xsltproc %.1f MB\n", self.ru_maxrss / 1024.0,
                children.ru_maxrss / 1024.0);
    benchmark::Shutdown();
    return 0;
}
