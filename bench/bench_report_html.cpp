// HTML of a 1,000-page expanded report: TReportTransEngine::FormHtmlFile on the
// expanded sample report (sample_userdef's design over 45,000 materials),
// beside xsltproc writing the same table markup (a table per page, a row per
// report row, a cell per report cell with its span, alignment, borders and
// font) from that report's page-data XML, the file the report view's
// page-data export writes, both in GBK. Goal: FormHtml within 1.5x xsltproc's time.
// KORVANE_BENCH_SCALE=N divides the item count.
#include "PrnPage.h"
#include "ReportTransEngine.h"
#include "SampleMaterials.h"
#include "UserDefRpt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

double g_ours = 0, g_xslt = 0;
int g_pages = 0;
qint64 g_htmlBytes = 0, g_xsltBytes = 0;

int Items()
{
    const char* s = std::getenv("KORVANE_BENCH_SCALE");
    const int scale = s ? std::max(1, std::atoi(s)) : 1;
    return 45000 / scale;
}

QString TempDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

QString DataText()
{
    static const QString text = [] {
        QString xml = QString::fromUtf8("<QzDataPacket><Title>设备材料汇总表</Title><Project>示例大楼给排水工程</Project><Items>");
        const int n = Items();
        xml.reserve(n * 110);
        AppendSampleItems(xml, 1, n);
        return xml + QStringLiteral("</Items></QzDataPacket>");
    }();
    return text;
}

// The expanded sample over the data, paginated; its page-data XML written.
prnpage::TPrnTable* Expanded()
{
    static std::unique_ptr<prnpage::TPrnTable> table = [] {
        TUserDefReport r;
        if (!r.LoadFromAloneFile(QStringLiteral(SAMPLE_USERDEF_DIR "/sample.uRpt"))) {
            std::fprintf(stderr, "sample report missing: build the sample_userdef_report target\n");
            std::exit(1);
        }
        std::unique_ptr<prnpage::TPrnTable> t(r.CreatePrnTable(DataText(), true, false));
        t->FPages->SaveToXmlFileEx(TempDir() + QStringLiteral("/pages.xml"), true, QStringLiteral("utf-8"));
        return t;
    }();
    return table.get();
}

// Table markup from the page-data XML: what FormHtml writes for plain cells.
const char* const kStylesheet = R"XSL(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="GBK"/>
<xsl:template match="/">
<style type="text/css">.myTable,.myTable td {font-family:宋体;font-size:9pt;border-style:solid;border-width:1px 0 0 1px;}</style>
<xsl:for-each select="QzDataPacket/FDataList/TPrnPage">
<table cellspacing="0" cellpadding="0" border="0" class="myTable" style="border-width:0">
<xsl:for-each select="Rows/TCellRow">
<tr style="height:{@Height}pt">
<xsl:for-each select="Cells/TCell">
<xsl:if test="not(Style/@OftTop &gt; 0) and not(Style/@OftLeft &gt; 0)">
<td>
<xsl:if test="Style/@ExtCols &gt; 0"><xsl:attribute name="COLSPAN"><xsl:value-of select="Style/@ExtCols + 1"/></xsl:attribute></xsl:if>
<xsl:if test="Style/@ExtRows &gt; 0"><xsl:attribute name="ROWSPAN"><xsl:value-of select="Style/@ExtRows + 1"/></xsl:attribute></xsl:if>
<xsl:if test="Style/@Horz = 1"><xsl:attribute name="ALIGN">center</xsl:attribute></xsl:if>
<xsl:if test="Style/@Horz = 2"><xsl:attribute name="ALIGN">right</xsl:attribute></xsl:if>
<xsl:attribute name="STYLE">border-width:<xsl:value-of select="Style/@BTop"/>px <xsl:value-of select="Style/@BRight"/>px <xsl:value-of select="Style/@BBottom"/>px <xsl:value-of select="Style/@BLeft"/>px</xsl:attribute>
<font style="font-family:{@FontName};font-size:{@FontSize}pt;"><xsl:value-of select="@Value"/></font></td>
</xsl:if>
</xsl:for-each>
</tr>
</xsl:for-each>
</table>
<div style="page-break-after:always"></div>
</xsl:for-each>
</xsl:template>
</xsl:stylesheet>
)XSL";

void BM_FormHtml(benchmark::State& state)
{
    prnpage::TPrnTable* t = Expanded();
    const QString file = TempDir() + QStringLiteral("/formhtml.html");
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Written in the ANSI code page, as xsltproc writes GBK.
        TReportTransEngine engine;
        engine.FormHtmlFile(file, t->FPages.get(), QString(), true);
        g_ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_htmlBytes = QFileInfo(file).size();
        state.SetIterationTime(g_ours);
    }
    g_pages = t->FPages->Count();
    state.counters["pages"] = g_pages;
}

void BM_Xsltproc(benchmark::State& state)
{
    Expanded();
    const QString xsl = TempDir() + QStringLiteral("/pages.xsl"), out = TempDir() + QStringLiteral("/pages.html");
    QFile s(xsl);
    s.open(QIODevice::WriteOnly);
    s.write(kStylesheet);
    s.close();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QProcess p;
        p.start(QStringLiteral("xsltproc"), {QStringLiteral("-o"), out, xsl, TempDir() + QStringLiteral("/pages.xml")});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("xsltproc failed (is the xsltproc package installed?)");
            return;
        }
        g_xslt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(g_xslt);
    }
    g_xsltBytes = QFileInfo(out).size();
}

BENCHMARK(BM_Xsltproc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FormHtml)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Expanded();
    if (std::getenv("BENCH_DUMP")) {
        QFile f(TempDir() + QStringLiteral("/pages.xml"));
        f.open(QIODevice::ReadOnly);
        std::printf("%s\n", f.read(4000).constData());
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("report: %d pages; FormHtmlFile %lld bytes, xsltproc's %lld bytes\n", g_pages,
                static_cast<long long>(g_htmlBytes), static_cast<long long>(g_xsltBytes));
    if (g_ours > 0 && g_xslt > 0)
        std::printf("FormHtmlFile %.2f s, xsltproc %.2f s: %.2fx (goal <= 1.5x)\n", g_ours, g_xslt, g_ours / g_xslt);
    benchmark::Shutdown();
    return 0;
}
