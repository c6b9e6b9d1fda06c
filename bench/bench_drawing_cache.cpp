// The drawing cache: opening a cached drawing of a million entities
// (LoadFile with the fingerprint memoised: read, inflate, load the document
// and its attributes) beside a plain load of the same document from an
// uncompressed stream file; and the fingerprint of a 200 MB file beside
// coreutils' md5sum. Peak memory as in bench_document_io (base: resident size
// before the step, peak: highest resident size during it).
#include "BasicFigures.h"
#include "Classes.h"
#include "OrgDrawCacheDb.h"
#include "Poly.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

// a small run: 10,000 entities and 4 MiB
const int Entities = sidebyside::Sized(1000000, 10000);
// Both sizes are whole numbers of the 1 MiB blocks that BigFile writes (200 or 4), so the file is
// exactly this long and the bytes per second are right. A size between two blocks would give a
// file longer than the one counted.
const qint64 HashBytes = sidebyside::Sized<qint64>(200LL << 20, 4LL << 20);

// Takes the first line that starts with key. std::stod skips the blanks after the key and stops at
// the unit, so "VmRSS:   2048 kB" gives 2048 / 1024 = 2.0. A missing file or key gives 0, which
// then stands in the counters as if measured.
double StatusMiB(const std::string& key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}
double PeakMiB() { return StatusMiB("VmHWM:"); }
double CurrentMiB() { return StatusMiB("VmRSS:"); }
// Linux sets the peak resident size back to the current one when 5 is written here. The temporary
// stream closes at the end of the statement, so the reset is done before the caller goes on. A
// failed write goes unnoticed.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A private drive root and registry, so the cache lives in a temporary folder.
struct TPlace {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/bench-drawcache-XXXXXX")};
    // Paths only: the constructor creates none of these files. Service writes drawing and plain,
    // BigFile writes big.
    QString drawing, plain, big;
    TPlace()
    {
        const QString root = dir.path();
        for (const char* sub : {"drive", "registry", "machine-registry"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        ::setenv("KORVANE_DRIVE_ROOT", (root + QStringLiteral("/drive")).toLocal8Bit().constData(), 1);
        ::setenv("KORVANE_REGISTRY_DIR", (root + QStringLiteral("/registry")).toLocal8Bit().constData(), 1);
        ::setenv("KORVANE_MACHINE_REGISTRY_DIR", (root + QStringLiteral("/machine-registry")).toLocal8Bit().constData(),
                 1);
        drawing = root + QStringLiteral("/million.qzdwg");
        plain = root + QStringLiteral("/million.stream");
        big = root + QStringLiteral("/big.bin");
    }
};

// Made at the first call and kept until the program ends, when the temporary folder is removed.
// Service calls it before making its cache object, so the variables are set by then and the folder
// outlives the cache.
TPlace& Place()
{
    static TPlace p;
    return p;
}

void Fill(TDocument& doc)
{
    // The fixed seed gives the same drawing at each call within one build. Strokes start in a
    // square of 1,000,000 by 1,000,000 and run at most 100 along each axis.
    std::mt19937_64 rng(20);
    std::uniform_real_distribution<double> pos(0, 1e6), len(-100, 100);
    doc.Layers().AddLayer(QStringLiteral("墙"));
    for (int i = 0; i < Entities; ++i) {
        const TVec2 a(pos(rng), pos(rng));
        auto* s = new TSegment(a, a + TVec2(len(rng), len(rng)));
        s->SetLayerName(QStringLiteral("墙"));
        s->SetColor(TByteColor(TColor(0xFFFFFF)));
        doc.AddEntity(s);
    }
}

// Writes the entry straight away: recognising sheets among a million random
// strokes is not what is measured here.
class TBenchCache : public TOrgDrawCacheDb {
public:
    using TOrgDrawCacheDb::SaveCacheFiles;
    using TOrgDrawCacheDb::SaveIndexRecord;
};

// The first call does the whole preparation: it writes the drawing, its cache entry, its index
// record and the plain stream file. Later calls return the same object, so callers make the first
// one outside their timed loop.
TOrgDrawCacheDb& Service()
{
    static std::unique_ptr<TBenchCache> svc = [] {
        Place();
        auto s = std::make_unique<TBenchCache>();
        TDocument doc;
        Fill(doc);
        doc.SaveToFile(Place().drawing);
        // The fingerprint is the digest of the file's bytes, so the drawing has to be on disk
        // first. The cache files and the index record below are both stored under this id.
        const QString id = s->GetFingerprint(Place().drawing);
        TDrawAttrib attr;
        attr.Fingerprint = id;
        attr.Url = Place().drawing;
        // Three areas 300,000 wide and 1,000,000 high, starting at x = 0, 400,000 and 800,000,
        // which leaves gaps of 100,000 between them. CheckAlike expects this count of 3 after the
        // cached load.
        for (int i = 0; i < 3; ++i) {
            TPoly p;
            const double x = i * 400000.0;
            // Each edge starts where the one before ended and the fourth returns to (x, 0), so the
            // outline is closed.
            p.Add(TVec2(x, 0), TVec2(x + 300000, 0), 0, false);
            p.Add(TVec2(x + 300000, 0), TVec2(x + 300000, 1e6), 0, false);
            p.Add(TVec2(x + 300000, 1e6), TVec2(x, 1e6), 0, false);
            p.Add(TVec2(x, 1e6), TVec2(x, 0), 0, false);
            TModelArea* a = attr.Areas()->AddArea(&p, true, false);
            a->Title = QStringLiteral("区域") + QString::number(i + 1);
            a->Range = p.Range();
        }
        s->SaveCacheFiles(id, &doc, &attr);
        s->SaveIndexRecord(Place().drawing, id, false);
        // the same document as the cache holds it, as a plain stream file
        TFileStream f(Place().plain, fmCreate);
        doc.SaveToStream(f);
        return s;
    }();
    return *svc;
}

void BM_CachedLoadFile(benchmark::State& state)
{
    TOrgDrawCacheDb& svc = Service();
    const QString fn = Place().drawing;
    svc.GetFingerprint(fn);  // memoised from here on
    for (auto _ : state) {
        // The clock stands still while the base is read and the peak reset. The document is built
        // and destroyed within the round, so freeing its entities is part of the time, here and in
        // BM_PlainStreamLoad alike.
        state.PauseTiming();
        const double before = CurrentMiB();
        ResetPeak();
        state.ResumeTiming();
        TDocument doc;
        TDrawAttrib attr;
        // SkipWithError does not leave the loop body: the counters below are still set in the
        // failing round.
        if (!svc.LoadFile(fn, &doc, &attr, true) || doc.Entities().Count() != Entities)
            state.SkipWithError("not loaded from the cache");
        // Each round overwrites the counters, so the report shows those of the last round.
        state.counters["base_MiB"] = before;
        state.counters["peak_MiB"] = PeakMiB();
        state.counters["areas"] = attr.Areas()->Count();
    }
    state.SetItemsProcessed(state.iterations() * Entities);
}

void BM_PlainStreamLoad(benchmark::State& state)
{
    // Called for the files it writes; the cache itself is not used here.
    Service();
    for (auto _ : state) {
        state.PauseTiming();
        const double before = CurrentMiB();
        ResetPeak();
        state.ResumeTiming();
        TDocument doc;
        TMemoryStream ms;
        // The stream stays in memory while the document is built, so the peak covers both.
        ms.LoadFromFile(Place().plain);
        ms.SetPosition(0);
        doc.LoadFromStream(ms);
        state.counters["base_MiB"] = before;
        state.counters["peak_MiB"] = PeakMiB();
    }
    state.SetItemsProcessed(state.iterations() * Entities);
}

const QString& BigFile()
{
    static const QString fn = [] {
        const QString f = Place().big;
        QFile out(f);
        out.open(QIODevice::WriteOnly);
        std::mt19937_64 rng(7);
        std::vector<uint64_t> block(1 << 17);
        // A block is 131,072 numbers of 8 bytes, 1 MiB, so the full size takes 200 writes. The
        // file is closed when the lambda returns, before a caller gets the path.
        for (qint64 done = 0; done < HashBytes; done += qint64(block.size() * 8)) {
            for (auto& v : block)
                v = rng();
            out.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * 8));
        }
        return f;
    }();
    return fn;
}

void BM_Fingerprint200MB(benchmark::State& state)
{
    // Called so that the environment variables are set before the loop makes services of its own.
    TOrgDrawCacheDb& svc0 = Service();
    (void)svc0;
    const QString fn = BigFile();
    for (auto _ : state) {
        state.PauseTiming();
        // a fresh service memoises nothing
        auto svc = std::make_unique<TOrgDrawCacheDb>();
        const double before = CurrentMiB();
        ResetPeak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(svc->GetFingerprint(fn));
        state.PauseTiming();
        state.counters["base_MiB"] = before;
        state.counters["peak_MiB"] = PeakMiB();
        svc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * HashBytes);
}

void BM_Md5sum200MB(benchmark::State& state)
{
    const QString fn = BigFile();
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("md5sum"), {fn});
        // No time limit. A program that cannot be started also makes waitForFinished return false,
        // so it ends as an error and not as a very fast round.
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(state.iterations() * HashBytes);
}

// Before timing: the cached open and the plain load give the same document
// (the same bytes saved again), and the fingerprint is md5sum's digest; a
// difference ends the program with exit code 1.
void CheckAlike()
{
    TOrgDrawCacheDb& svc = Service();
    TDocument cached, plain;
    TDrawAttrib attr;
    if (!svc.LoadFile(Place().drawing, &cached, &attr, true))
        sidebyside::Stop("not loaded from the cache");
    TMemoryStream ms;
    ms.LoadFromFile(Place().plain);
    ms.SetPosition(0);
    plain.LoadFromStream(ms);
    auto bytes = [](TDocument& d) {
        TMemoryStream out;
        d.SaveToStream(out);
        return out.ToBytes();
    };
    QByteArray a = bytes(cached);
    const QByteArray b = bytes(plain);
    // Just one side passes through Alter, so whatever it changes shows up as a difference below.
    sidebyside::Alter(a);
    if (a != b || cached.Entities().Count() != Entities || attr.Areas()->Count() != 3)
        sidebyside::Stop("the cached open and the plain load give different documents");
    std::printf("equal work: both loads give the same document of %d entities (%lld bytes saved)\n",
                int(cached.Entities().Count()), static_cast<long long>(a.size()));
    QProcess p;
    p.start(QStringLiteral("md5sum"), {BigFile()});
    p.waitForFinished(-1);
    // md5sum prints the digest in small letters, then blanks and the file name. The part before
    // the first blank, in capitals, has the form GetFingerprint returns.
    const QString theirs = QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toUpper();
    QString ours = TOrgDrawCacheDb().GetFingerprint(BigFile());
    sidebyside::Alter(ours);
    if (p.exitCode() != 0 || ours != theirs)
        sidebyside::Stop("the fingerprint " + ours.toStdString() + " is not md5sum's " + theirs.toStdString());
    std::printf("equal work: the fingerprint is md5sum's digest %s\n", qPrintable(theirs));
}

} // namespace

BENCHMARK(BM_CachedLoadFile)->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(3))->UseRealTime();
BENCHMARK(BM_PlainStreamLoad)->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(3))->UseRealTime();
BENCHMARK(BM_Fingerprint200MB)->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5))->UseRealTime();
// Real time is needed here: the digest is computed in another process, whose work the CPU time of
// this one would miss.
BENCHMARK(BM_Md5sum200MB)->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5))->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    // Also makes the service's files and the big file, so that none of this preparation falls into
    // a timed run.
    CheckAlike();
    sidebyside::RunAll();
    sidebyside::PrintLoad("at the end");
    benchmark::Shutdown();
    return 0;
}
