// First open of a 200,000-line DXF (written by ezdxf, cadcorpus.py "lines"),
// step by step (reader alone, reader with its records, reader keeping the
// simple entities compact as the converter does, raw document, the
// converter's rewriting, the whole TransFromDWG), beside python3-ezdxf reading
// the same file (ezdxf.readfile and iterating model space, timed inside python)
// in the same run. The counter "x_ezdxf" of WholeOpen is its time over ezdxf's.
// Needs Debian's python3-ezdxf; KORVANE_BENCH_LINES changes the line count.
#include "CADConverter.h"
#include "CadRecordAdapter.h"
#include "ImportTestUtil.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString Python() { return QStringLiteral("/usr/bin/python3"); }

QString gFile;
double gEzdxfSeconds = 0;

void Manual(benchmark::State& state, const std::function<void()>& step)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        step();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void Ezdxf(benchmark::State& state)
{
    double sum = 0;
    for (auto _ : state) {
        QProcess p;
        p.start(Python(), {QStringLiteral("-c"),
                           QStringLiteral("import sys, time, ezdxf\n"
                                          "t = time.perf_counter()\n"
                                          "doc = ezdxf.readfile(sys.argv[1])\n"
                                          "n = sum(1 for e in doc.modelspace())\n"
                                          "print(time.perf_counter() - t, n)\n"),
                           gFile});
        p.waitForFinished(600000);
        const double s = p.readAllStandardOutput().split(' ').value(0).toDouble();
        state.SetIterationTime(s > 0 ? s : 1e9);
        sum += s;
    }
    gEzdxfSeconds = sum / std::max<int64_t>(1, state.iterations());
}

void ReaderAlone(benchmark::State& state)
{
    const TCadReadSetup s = SourceSetup();
    Manual(state, [&] {
        benchmark::DoNotOptimize(RunCadReader(
            s.Node, {s.HelperDir + QStringLiteral("/cadread.mjs"), gFile, QStringLiteral("--no-output")}, {}, 600000));
    });
}

// The setup the converter reads with: simple entities stay in their compact form.
TCadReadSetup ConverterSetup()
{
    TCadReadSetup s = SourceSetup();
    s.CompactSimpleDxf = true;
    return s;
}

void ReaderWithRecords(benchmark::State& state)
{
    Manual(state, [&] { benchmark::DoNotOptimize(ReadCadFile(gFile, SourceSetup(), {}).Records.size()); });
}

void ReaderCompact(benchmark::State& state)
{
    Manual(state, [&] { benchmark::DoNotOptimize(ReadCadFile(gFile, ConverterSetup(), {}).Records.size()); });
}

void RawDocument(benchmark::State& state)
{
    const TCadReadResult r = ReadCadFile(gFile, ConverterSetup(), {});
    Manual(state, [&] {
        TDocument doc;
        BuildRawDocument(r, &doc);
    });
}

void Rewrite(benchmark::State& state)
{
    RegisterCADConverter();
    const TCadReadResult r = ReadCadFile(gFile, ConverterSetup(), {});
    for (auto _ : state) {
        TDocument doc;
        BuildRawDocument(r, &doc);
        QElapsedTimer t;
        t.start();
        TCADConverter conv;
        conv.Rewrite(&doc);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void WholeOpen(benchmark::State& state)
{
    RegisterCADConverter();
    double sum = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        TDocument doc;
        TCADConverter conv;
        conv.Setup = SourceSetup();
        conv.TransFromDWG(gFile, &doc, false, false);
        benchmark::DoNotOptimize(doc.Entities().Count());
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        sum += s;
    }
    if (gEzdxfSeconds > 0)
        state.counters["x_ezdxf"] = sum / std::max<int64_t>(1, state.iterations()) / gEzdxfSeconds;
}

// Before timing: the whole open holds as many entities as ezdxf finds in
// model space; a difference ends the program with exit code 1.
void CheckAlike()
{
    QProcess p;
    p.start(Python(), {QStringLiteral("-c"),
                       QStringLiteral("import sys, ezdxf\n"
                                      "print(sum(1 for e in ezdxf.readfile(sys.argv[1]).modelspace()))\n"),
                       gFile});
    p.waitForFinished(600000);
    const qint64 theirs = p.readAllStandardOutput().trimmed().toLongLong();
    RegisterCADConverter();
    TDocument doc;
    TCADConverter conv;
    conv.Setup = SourceSetup();
    conv.TransFromDWG(gFile, &doc, false, false);
    qint64 ours = doc.Entities().Count();
    sidebyside::Alter(ours);
    if (ours != theirs || theirs <= 0)
        sidebyside::Stop("the open holds " + std::to_string(ours) + " entities, ezdxf finds " + std::to_string(theirs));
    std::printf("equal work: both find %lld entities\n", static_cast<long long>(theirs));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    // a fault-injection run compares a small drawing (nothing is timed then), as a small run does
    const QByteArray lines = !qgetenv("KORVANE_BENCH_LINES").isEmpty() ? qgetenv("KORVANE_BENCH_LINES")
                             : sidebyside::InjectFault() || sidebyside::Small() ? QByteArray("2000")
                                                                         : QByteArray("200000");
    QProcess gen;
    gen.start(Python(), {QStringLiteral(KORVANE_SOURCE_DIR "/tests/graphics/Source/import/cadcorpus.py"), dir.path(),
                         QStringLiteral("lines:") + QString::fromLatin1(lines)});
    gen.waitForFinished(600000);
    gFile = dir.path() + QStringLiteral("/lines_2018.dxf");
    if (gen.exitCode() != 0 || !QFileInfo::exists(gFile) || !HelperReady()) {
        std::fprintf(stderr, "needs python3-ezdxf and the reader helper (scripts/install-deps)\n");
        return 77;
    }
    for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"Ezdxf/readfile+modelspace", Ezdxf},
             {"ReaderAlone", ReaderAlone},
             {"ReaderWithRecords", ReaderWithRecords},
             {"ReaderCompact", ReaderCompact},
             {"RawDocument", RawDocument},
             {"Rewrite", Rewrite},
             {"WholeOpen", WholeOpen}})
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(sidebyside::Rounds(3));
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    CheckAlike();
    sidebyside::RunAll();
    sidebyside::PrintLoad("at the end");
    benchmark::Shutdown();
    return 0;
}
