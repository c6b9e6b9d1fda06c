// The report design-file scan over a generated tree of 2,000 report files in
// 200 folders (20 groups of one folder and nine sub-folders, ten reports each,
// every folder with an order list naming half its reports, a separator and a
// function report), beside GNU find listing the same tree with sizes and
// times (`find -printf`). Cold: no ReportCache.tmp, every report is loaded.
// Warm: a new service reading the cache file the cold run wrote (as the next
// run of the program does), and a second scan by the same service. Goals:
// warm at most 3x find; cold at least 10x warm. Medians of five runs (cold:
// three), each on a fresh service.
#include "DesignReport.h"
#include "PrintDef.h"
#include "ReportDef.h"
#include "UserDefReport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// a small run: one group (100 report files)
const int kGroups = sidebyside::Sized(20, 1);
constexpr int kSubFolders = 9, kReports = 10;

QString Root()
{
    static QTemporaryDir dir;
    return dir.path() + QStringLiteral("/reports/");
}

QString CacheFile() { return Root() + QStringLiteral("../ReportCache.tmp"); }

void WriteFolder(const QString& folder, int seed)
{
    QDir().mkpath(folder);
    TReportItems order;
    for (int i = 0; i < kReports; ++i) {
        const QString name = QStringLiteral("第%1号报表%2").arg(QString::number(seed), QString::number(i));
        TUserDefReportBase r;
        r.FXgTable = QStringLiteral("T%1").arg(i);
        r.FPrintDef = QStringLiteral("D%1").arg(i);
        r.FHzTable = i % 3 == 0;
        r.SaveReportToFile(folder + name + (i % 2 ? QStringLiteral(".uRpt") : QStringLiteral(".pRpt")));
        if (i % 2 == 0) {
            auto* it = new TReportItem;
            it->FCaption = name;
            order.Add(it);
        }
    }
    auto* sep = new TReportItem;
    sep->FCaption = QStringLiteral("-");
    order.Insert(2, sep);
    auto* fn = new TReportItem;
    fn->FCaption = QStringLiteral("汇总%1").arg(seed);
    fn->FPrintDef = QStringLiteral("PF%1").arg(seed);
    fn->FXgTable = QStringLiteral("TF");
    order.Add(fn);
    order.SaveToXMLFile(folder + QStringLiteral("PrintReportsDef.xml"));
}

void MakeTree()
{
    int seed = 0;
    for (int g = 0; g < kGroups; ++g) {
        const QString group = Root() + QStringLiteral("分组%1/").arg(g);
        WriteFolder(group, seed++);
        for (int s = 0; s < kSubFolders; ++s)
            WriteFolder(group + QStringLiteral("目录%1/").arg(s), seed++);
    }
}

double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double g_cold = 0, g_warm = 0, g_warmSame = 0, g_find = 0;
int g_records = 0, g_loads = 0, g_findLines = 0;

void BM_ScanCold(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> t;
        for (int k = 0; k < 3; ++k) {
            QFile::remove(CacheFile());
            TDesignReport dr(CacheFile());
            t.push_back(Seconds([&] { g_records = int(dr.GetDsgReports(Root(), 1).size()); }));
            g_loads = dr.LoadCount();
            dr.SaveCache();
        }
        g_cold = Median(t);
        state.SetIterationTime(g_cold);
    }
}

void BM_ScanWarm(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> t, same;
        for (int k = 0; k < 5; ++k) {
            // A new run of the program: the service reads ReportCache.tmp, then scans.
            t.push_back(Seconds([&] {
                TDesignReport dr(CacheFile());
                dr.GetDsgReports(Root(), 1);
                if (dr.LoadCount() != 0)
                    std::printf("warm scan loaded %d reports\n", dr.LoadCount());
            }));
        }
        TDesignReport dr(CacheFile());
        dr.GetDsgReports(Root(), 1);
        for (int k = 0; k < 5; ++k)
            same.push_back(Seconds([&] { dr.GetDsgReports(Root(), 1); }));
        g_warm = Median(t);
        g_warmSame = Median(same);
        state.SetIterationTime(g_warm);
    }
}

void BM_GnuFind(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> t;
        for (int k = 0; k < 5; ++k)
            t.push_back(Seconds([&] {
                QProcess p;
                p.start(QStringLiteral("find"), {Root(), QStringLiteral("-printf"), QStringLiteral("%p %s %TY-%Tm-%Td %TT\\n")});
                p.waitForFinished(-1);
                g_findLines = int(p.readAllStandardOutput().count('\n'));
            }));
        g_find = Median(t);
        state.SetIterationTime(g_find);
    }
}

// Before timing: the cold scan loads every report file find lists, and the
// warm scan (from the cache file) gives the same records loading none; a
// difference ends the program with exit code 1.
void CheckAlike()
{
    QFile::remove(CacheFile());
    QStringList cold;
    int loads = 0;
    {
        TDesignReport dr(CacheFile());
        for (TPrintTreeTblRec* r : dr.GetDsgReports(Root(), 1))
            cold << r->GetDspValue(0);
        loads = dr.LoadCount();
        dr.SaveCache();
    }
    QStringList warm;
    TDesignReport dr(CacheFile());
    for (TPrintTreeTblRec* r : dr.GetDsgReports(Root(), 1))
        warm << r->GetDspValue(0);
    QProcess p;
    p.start(QStringLiteral("find"), {Root(), QStringLiteral("-name"), QStringLiteral("*Rpt")});
    p.waitForFinished(-1);
    const int files = int(p.readAllStandardOutput().count('\n'));
    sidebyside::Alter(loads);
    if (loads != files || files != kGroups * (kSubFolders + 1) * kReports || cold != warm || cold.isEmpty() ||
        dr.LoadCount() != 0)
        sidebyside::Stop(QStringLiteral("cold scan: %1 records, %2 loads; warm: %3 records, %4 loads; find: %5 report files")
                             .arg(cold.size())
                             .arg(loads)
                             .arg(warm.size())
                             .arg(dr.LoadCount())
                             .arg(files)
                             .toStdString());
    std::printf("equal work: the cold scan loads the %d report files find lists; the warm scan gives the same %lld "
                "records\n",
                files, static_cast<long long>(cold.size()));
}

BENCHMARK(BM_ScanCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GnuFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    MakeTree();
    sidebyside::PrintLoad("at the start");
    CheckAlike();
    sidebyside::RunAll();
    std::printf("tree: %d records (%d report files loaded cold), find listed %d entries\n", g_records, g_loads,
                g_findLines);
    if (g_find > 0 && g_warm > 0 && g_cold > 0) {
        std::printf("warm (new service, cache file) %.1f ms = %.2fx find %.1f ms (goal <= 3x)\n", g_warm * 1e3,
                    g_warm / g_find, g_find * 1e3);
        std::printf("warm (same service) %.1f ms = %.2fx find\n", g_warmSame * 1e3, g_warmSame / g_find);
        std::printf("cold %.1f ms = %.1fx warm (goal >= 10x)\n", g_cold * 1e3, g_cold / g_warm);
    }
    benchmark::Shutdown();
    return 0;
}
