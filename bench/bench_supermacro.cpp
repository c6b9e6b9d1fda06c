// The super macro library's cost: a name it answers (ISNULL) is asked of the
// earlier libraries first, so a loop of ISNULL calls is timed beside the same
// loop of the base library's LEN (goal: at most 1.5x per call). Then opening
// a generated 50 MB data-packet file and counting its records (XMLOPENDOC and
// XMLGETCHILDNODECOUNT) beside `xmllint --noout --xpath "count(...)"` on the
// same file (goal: at most 1.2x; the best of three alternating runs each).
#include "SuperMacro.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

double seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the source once; the global variables stay for the caller to read.
void runMacro(TSupperMacro& m, const QString& source)
{
    m.SetMacros(source.split(QLatin1Char('\n')));
    if (m.ErrorNum() != 0 || !m.Run()) {
        std::fprintf(stderr, "macro failed: %s\n", qPrintable(m.ErrorMessage()));
        std::exit(1);
    }
}

const int Calls = sidebyside::Sized(1000000, 10000);  // a small run: 10,000

void BM_IsNullBesideLen(benchmark::State& state)
{
    TSupperMacro m;
    const QString loop = QStringLiteral("FOR I := 1 TO %1 DO\nX := %2(I)\nNEXT\nRETURN").arg(Calls);
    double isnull = 0, len = 0;
    for (auto _ : state) {
        isnull = seconds([&] { runMacro(m, loop.arg(QStringLiteral("ISNULL"))); });
        len = seconds([&] { runMacro(m, loop.arg(QStringLiteral("LEN"))); });
    }
    state.counters["isnull_ns_per_call"] = isnull * 1e9 / Calls;
    state.counters["len_ns_per_call"] = len * 1e9 / Calls;
    state.counters["ratio"] = isnull / len;
}

// About 50 MB of records, each with a few typed fields.
QString dataPacketFile(const QTemporaryDir& dir, int& records)
{
    const QString path = dir.path() + QStringLiteral("/big.xml");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(1);
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QzDataPacket><Records>");
    records = 0;
    QByteArray chunk;
    while (f.size() < sidebyside::Sized(50, 1) * 1024 * 1024) {  // a small run: about 1 MB
        chunk.clear();
        for (int i = 0; i < 1000; ++i, ++records)
            chunk += QStringLiteral("<R id=\"%1\"><Name>record %1</Name><Value>%2</Value><Flag>TRUE</Flag></R>")
                         .arg(records)
                         .arg(records * 0.25)
                         .toUtf8();
        f.write(chunk);
    }
    f.write("</Records></QzDataPacket>\n");
    return path;
}

// Both sides as fresh processes (qzmacro running the macro, and xmllint), so
// neither finds a heap already grown by an earlier run; the best of three
// alternating runs each. In-process repeats are shown beside them.
void BM_OpenAndCountBesideXmllint(benchmark::State& state)
{
    QTemporaryDir dir;
    int records = 0;
    const QString file = dataPacketFile(dir, records);
    const QString macro = dir.path() + QStringLiteral("/count.mas");
    {
        QFile f(macro);
        if (!f.open(QIODevice::WriteOnly))
            std::exit(1);
        f.write(QStringLiteral("PRINT XMLGETCHILDNODECOUNT(XMLOPENDOC(\"%1\"), \"QzDataPacket\\Records\\R\")\nRETURN\n")
                    .arg(file)
                    .toUtf8());
    }
    auto run = [](const QString& program, const QStringList& args, QByteArray& out) {
        return seconds([&] {
            QProcess p;
            p.start(program, args);
            p.waitForFinished(-1);
            out = p.readAllStandardOutput().trimmed();
        });
    };
    double ours = 1e300, lint = 1e300, warm = 1e300;
    QByteArray oursOut, lintOut;
    TSupperMacro m;
    m.AutoClearGlobe = false;
    m.AddGloabVar(QStringLiteral("F"), Variant(file));
    const QString count = QStringLiteral("N := XMLGETCHILDNODECOUNT(XMLOPENDOC(F), \"QzDataPacket\\\\Records\\\\R\")\nRETURN");
    // The counts of every side compared before timing.
    run(QStringLiteral(QZMACRO_BIN), {QStringLiteral("run"), macro}, oursOut);
    run(QStringLiteral("xmllint"),
        {QStringLiteral("--noout"), QStringLiteral("--xpath"), QStringLiteral("count(/QzDataPacket/Records/R)"), file},
        lintOut);
    runMacro(m, count);
    sidebyside::Alter(oursOut);
    const int counted = m.GetGloabVar(QStringLiteral("$MAIN$_N")).ToInteger();
    if (oursOut.toInt() != records || lintOut.toInt() != records || counted != records) {
        sidebyside::Fail(state, "counts differ: qzmacro " + oursOut.toStdString() + ", xmllint " + lintOut.toStdString() +
                                    ", in-process " + std::to_string(counted) + ", written " + std::to_string(records));
        return;
    }
    for (auto _ : state) {
        ours = std::min(ours, run(QStringLiteral(QZMACRO_BIN), {QStringLiteral("run"), macro}, oursOut));
        lint = std::min(lint, run(QStringLiteral("xmllint"),
                                  {QStringLiteral("--noout"), QStringLiteral("--xpath"),
                                   QStringLiteral("count(/QzDataPacket/Records/R)"), file},
                                  lintOut));
        warm = std::min(warm, seconds([&] { runMacro(m, count); }));
    }
    state.counters["records"] = records;
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["xmllint_ms"] = lint * 1e3;
    state.counters["in_process_repeat_ms"] = warm * 1e3;
    state.counters["ratio"] = ours / lint;
}
// The compared benchmark first: a difference stops the program before anything is timed.
BENCHMARK(BM_OpenAndCountBesideXmllint)->Iterations(sidebyside::Rounds(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsNullBesideLen)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
