// Opening the fixture drawings: the whole open (helper process, records,
// raw document, rewriting) beside the reader alone (node with libredwg-web,
// writing no records), in MB/s of the drawing file. Before timing, each
// drawing's whole open and the reader alone must succeed and count the same
// blocks and layouts (a failure gives exit code 1).
#include "CADConverter.h"
#include "FixtureDrawing.h"
#include "ImportTestUtil.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

void WholeOpen(benchmark::State& state, QString path)
{
    RegisterCADConverter();
    const int64_t size = QFileInfo(path).size();
    for (auto _ : state) {
        TDocument doc;
        TCADConverter conv;
        conv.Setup = SourceSetup();
        conv.TransFromDWG(path, &doc, false, false);
        benchmark::DoNotOptimize(doc.Entities().Count());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void ReaderAlone(benchmark::State& state, QString path)
{
    const TCadReadSetup s = SourceSetup();
    const int64_t size = QFileInfo(path).size();
    for (auto _ : state) {
        TCadReadResult r = RunCadReader(
            s.Node, {s.HelperDir + QStringLiteral("/cadread.mjs"), path, QStringLiteral("--no-output")}, {}, 120000);
        benchmark::DoNotOptimize(r.End);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The whole open must hold the blocks and the paper layouts the reader alone
// counts in its end record (its layouts less the model's, which is the
// document's model space); a failing open or reader ends the program (exit
// 1). Entities are not compared: the rewriting explodes insertions and
// dimensions (1080 model space entities from the reader's 169 in
// sample_AC1032.dwg).
void CheckOpens(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    RegisterCADConverter();
    TDocument doc;
    TCADConverter conv;
    conv.Setup = SourceSetup();
    qint64 blocks = 0, layouts = 0;
    try {
        conv.TransFromDWG(path, &doc, false, false);
        blocks = doc.Blocks().Count();
        layouts = doc.Layouts().Count();
    } catch (const ECadReadError& e) {
        sidebyside::Stop(QStringLiteral("%1: the whole open failed: %2").arg(name, e.Message).toStdString());
    } catch (const std::exception& e) {
        sidebyside::Stop(name.toStdString() + ": the whole open failed: " + e.what());
    }
    QJsonObject counts;
    try {
        const TCadReadSetup s = SourceSetup();
        counts = RunCadReader(s.Node, {s.HelperDir + QStringLiteral("/cadread.mjs"), path, QStringLiteral("--no-output")},
                              {}, 120000)
                     .End.value(QLatin1String("counts"))
                     .toObject();
    } catch (const ECadReadError& e) {
        sidebyside::Stop(QStringLiteral("%1: the reader alone failed: %2").arg(name, e.Message).toStdString());
    } catch (const std::exception& e) {
        sidebyside::Stop(name.toStdString() + ": the reader alone failed: " + e.what());
    }
    const qint64 theirBlocks = counts.value(QLatin1String("blocks")).toInteger(-1),
                 theirLayouts = counts.value(QLatin1String("layouts")).toInteger(0) - 1;
    sidebyside::Alter(blocks);
    std::printf("equal work, %s: blocks %lld in the open, %lld by the reader; paper layouts %lld and %lld\n",
                qPrintable(name), static_cast<long long>(blocks), static_cast<long long>(theirBlocks),
                static_cast<long long>(layouts), static_cast<long long>(theirLayouts));
    if (blocks != theirBlocks || layouts != theirLayouts)
        sidebyside::Stop(name.toStdString() + ": the open and the reader alone count other blocks or layouts");
}

} // namespace

int main(int argc, char** argv)
{
    if (!HelperReady()) {
        std::fprintf(stderr, "needs the reader helper (scripts/install-deps)\n");
        return 77;
    }
    const QString dir = FixtureDir();
    QStringList files;
    if (!dir.isEmpty())
        files = QDir(dir).entryList({QStringLiteral("*.dwg")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "%s\n", test_fixtures::NoFixtures);
        return 77;
    }
    // a small run: the two smallest drawings
    if (sidebyside::Small()) {
        std::sort(files.begin(), files.end(), [&](const QString& a, const QString& b) {
            return QFileInfo(dir + QLatin1Char('/') + a).size() < QFileInfo(dir + QLatin1Char('/') + b).size();
        });
        files = files.mid(0, 2);
    }
    for (const QString& f : files) {
        const QString path = dir + QLatin1Char('/') + f;
        CheckOpens(path);
        benchmark::RegisterBenchmark(("WholeOpen/" + f).toStdString().c_str(), WholeOpen, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(sidebyside::Rounds(3));
        benchmark::RegisterBenchmark(("ReaderAlone/" + f).toStdString().c_str(), ReaderAlone, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(sidebyside::Rounds(3));
    }
    benchmark::Initialize(&argc, argv);
    sidebyside::RunAll();
    benchmark::Shutdown();
    return 0;
}
