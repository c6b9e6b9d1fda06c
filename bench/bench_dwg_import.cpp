// Opening the fixture drawings: the whole open (helper process, records,
// raw document, rewriting) beside the reader alone (node with libredwg-web,
// writing no records), in MB/s of the drawing file. Before timing, each
// drawing's whole open must succeed and the reader alone must read it to its
// end record (a failure gives exit code 1).
#include "CADConverter.h"
#include "ImportTestUtil.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <QDir>
#include <QFileInfo>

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

void CheckOpens(const QString& path)
{
    RegisterCADConverter();
    TDocument doc;
    TCADConverter conv;
    conv.Setup = SourceSetup();
    bool opened = true;
    try {
        conv.TransFromDWG(path, &doc, false, false);
    } catch (...) {
        opened = false;
    }
    const TCadReadSetup s = SourceSetup();
    const TCadReadResult r = RunCadReader(
        s.Node, {s.HelperDir + QStringLiteral("/cadread.mjs"), path, QStringLiteral("--no-output")}, {}, 120000);
    sidebyside::Alter(opened);
    if (!opened || r.End.isEmpty())
        sidebyside::Stop(QStringLiteral("%1: %2")
                             .arg(QFileInfo(path).fileName(), !opened ? QStringLiteral("the whole open failed")
                                                                      : QStringLiteral("the reader did not reach its end"))
                             .toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    if (!HelperReady()) {
        std::fprintf(stderr, "needs the reader helper (scripts/install-deps)\n");
        return 77;
    }
    const QString dir = FixtureDir();
    if (!dir.isEmpty())
        for (const QString& f : QDir(dir).entryList({QStringLiteral("*.dwg")}, QDir::Files, QDir::Name)) {
            const QString path = dir + QLatin1Char('/') + f;
            CheckOpens(path);
            benchmark::RegisterBenchmark(("WholeOpen/" + f).toStdString().c_str(), WholeOpen, path)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
            benchmark::RegisterBenchmark(("ReaderAlone/" + f).toStdString().c_str(), ReaderAlone, path)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
