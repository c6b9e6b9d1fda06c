// Lumetra's window on a drawing: from creating the main window with the file
// to the first frame its view swaps after the show message, beside loading
// the same document alone through the drawing cache's LoadFile. Both run with
// the cache emptied (cold: conversion and cache files) and with it made
// (warm), on the largest fixture drawing the conversion reads and on a
// generated drawing of a million entities.
// Counters of the window: ratio (window time over the load alone, measured
// just before), after_load_s (the first frame after the load thread logged
// the document loaded), the show step's marks ("Show 0" ... "Show 5", ms
// from the window's creation), main_cpu_s (CPU time of the main thread from
// the window's creation to that frame: steadier than the time on a busy
// machine), main_faults and faults (minor page faults of the main thread
// and of the process over the same span), first_s and first_load_s (the
// first window's first frame and load) and peak_MB (the process's peak
// resident size so far). Run under Xvfb with a GL screen:
//   xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" build/bin/bench_viewer_show
#include "FormViewDwg.h"

#include "CADConverter.h"
#include "Document.h"
#include "InitialEnv.h"
#include "LogUtils.h"
#include "MillionDrawing.h"
#include "PeakMemory.h"
#include "UGForm.h"
#include "WindsorContainer.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <map>
#include <memory>

namespace {

QElapsedTimer Clock;

// Minor page faults so far: of the calling thread, or of the whole process.
// On a virtual machine each first touch of a page costs tens of microseconds.
double minorFaults(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_minflt);
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Logs nothing; keeps when the load thread said the document is loaded.
class TTimingLog : public TLogServerBase {
public:
    TTimingLog() : TLogServerBase(llAll) {}
    int Add(const QString&, const QString& Action, const QString&) override
    {
        if (Watch.isEmpty())
            return 0;
        if (Action == Watch)
            LoadedAt = Clock.nsecsElapsed();
        else if (Action == QLatin1String("Load Start"))
            StartedAt = Clock.nsecsElapsed();
        else if (Action.startsWith(QLatin1String("Show ")) && Action.size() == 6) {
            const int k = Action[5].digitValue();
            if (k >= 0 && k < int(std::size(ShowAt)))
                ShowAt[k] = Clock.nsecsElapsed();
        }
        return 0;
    }
    QString Watch;
    std::atomic<qint64> LoadedAt{-1};
    std::atomic<qint64> StartedAt{-1};
    std::atomic<qint64> ShowAt[6] = {-1, -1, -1, -1, -1, -1};  // main thread only
};

std::shared_ptr<TTimingLog> Timing;

// While the fixtures are tried: why a drawing is passed over.
class TStderrLog : public TLogServerBase {
public:
    TStderrLog() : TLogServerBase(llError) {}
    int Add(const QString&, const QString& Action, const QString& Msg) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(Action), qPrintable(Msg));
        return 0;
    }
};

// A private drive root and registry, so the cache lives in a temporary folder.
struct TPlace {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/bench-viewer-XXXXXX")};
    QString million;
    TPlace()
    {
        const QString root = dir.path();
        for (const char* sub : {"drive", "registry", "machine-registry", "state"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        ::setenv("KORVANE_DRIVE_ROOT", (root + QStringLiteral("/drive")).toLocal8Bit().constData(), 1);
        ::setenv("KORVANE_REGISTRY_DIR", (root + QStringLiteral("/registry")).toLocal8Bit().constData(), 1);
        ::setenv("KORVANE_MACHINE_REGISTRY_DIR", (root + QStringLiteral("/machine-registry")).toLocal8Bit().constData(),
                 1);
        ::setenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toLocal8Bit().constData(), 1);
        million = root + QStringLiteral("/million.qzdwg");
    }
};

TPlace* Place = nullptr;

std::shared_ptr<IOrgDrawCache> Cache() { return GlobalContainer()->ResolveAs<IOrgDrawCache>(); }

// Cold: a new service (nothing memoised) over an empty cache folder.
void EmptyCache()
{
    const QString path = Cache()->GetCachePath();
    GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    QDir(path).removeRecursively();
}

void PrepareCache(const QString& file, bool warm)
{
    if (!warm)
        EmptyCache();
    else if (!Cache()->IsCached(file)) {
        TDocument doc;
        doc.SetAutoAppendIndex(false);
        TDrawAttrib attr;
        Cache()->LoadFile(file, &doc, &attr, true);
    }
    // Lumetra shows one file per process: each run starts from a trimmed
    // heap, so what the run before freed (a document, a scene) goes back to
    // the system and the load touches its pages afresh, as a new process
    // does, instead of reusing them or sorting millions of freed chunks.
    malloc_trim(0);
}

// The mean seconds of the load alone, by drawing and cache state.
std::map<std::string, double> LoadSeconds;

void LoadAlone(benchmark::State& state, QString file, bool warm, std::string key)
{
    double sum = 0;
    int entities = 0;
    for (auto _ : state) {
        PrepareCache(file, warm);
        auto doc = std::make_unique<TDocument>();
        doc->SetAutoAppendIndex(false);
        TDrawAttrib attr;
        // the window resolves the service on creation: so does this
        QElapsedTimer t;
        t.start();
        const bool ok = Cache()->LoadFile(file, doc.get(), &attr, true);
        const double s = t.nsecsElapsed() / 1e9;
        state.SetIterationTime(s);
        sum += s;
        entities = doc->Entities().Count();
        if (!ok)
            state.SkipWithError("not loaded");
    }
    LoadSeconds[key] = sum / double(state.iterations());
    state.counters["entities"] = entities;
    state.counters["peak_MB"] = peakMB();
}

void Window(benchmark::State& state, QString file, bool warm, std::string key)
{
    double sum = 0, afterLoad = 0, load = 0, mainCpu = 0, first = -1, firstLoad = -1, mainFaults = 0, faults = 0;
    double marks[6] = {0, 0, 0, 0, 0, 0};
    int drawn = 0;
    for (auto _ : state) {
        PrepareCache(file, warm);
        Timing->Watch = QStringLiteral("Load ") + file;
        Timing->LoadedAt = -1;
        for (auto& m : Timing->ShowAt)
            m = -1;
        Clock.restart();
        const double cpu0 = threadCpuSeconds();
        const double mainFaults0 = minorFaults(RUSAGE_THREAD), faults0 = minorFaults(RUSAGE_SELF);
        double cpuAt = 0, mainFaultsAt = 0, faultsAt = 0;
        auto* w = new TFormViewDwg(file);
        qint64 frameAt = -1;
        QObject::connect(w->UGForm(), &QOpenGLWidget::frameSwapped, w, [&] {
            if (frameAt < 0 && w->Shown()) {
                frameAt = Clock.nsecsElapsed();
                cpuAt = threadCpuSeconds();
                mainFaultsAt = minorFaults(RUSAGE_THREAD);
                faultsAt = minorFaults(RUSAGE_SELF);
            }
        });
        w->show();
        while (frameAt < 0 && Clock.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (frameAt < 0 || Timing->LoadedAt < 0) {
            state.SkipWithError("no frame after the show message, or the load failed");
            delete w;
            break;
        }
        const double s = frameAt / 1e9;
        state.SetIterationTime(s);
        sum += s;
        if (first < 0) {
            first = s;
            firstLoad = (Timing->LoadedAt - Timing->StartedAt) / 1e9;
        }
        afterLoad += (frameAt - Timing->LoadedAt) / 1e9;
        mainCpu += cpuAt - cpu0;
        mainFaults += mainFaultsAt - mainFaults0;
        faults += faultsAt - faults0;
        load += (Timing->LoadedAt - Timing->StartedAt) / 1e9;
        for (int k = 0; k < 6; ++k)
            marks[k] += Timing->ShowAt[k] / 1e6;
        drawn = w->Editor()->DrawnCount();
        w->close();
        delete w;
        QCoreApplication::processEvents();
    }
    Timing->Watch.clear();
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["drawn"] = drawn;
    state.counters["after_load_s"] = afterLoad / n;
    state.counters["load_s"] = load / n;
    state.counters["main_cpu_s"] = mainCpu / n;
    state.counters["main_faults"] = mainFaults / n;
    state.counters["faults"] = faults / n;
    // the first window of this drawing in the process, as a user opens it
    state.counters["first_s"] = first;
    state.counters["first_load_s"] = firstLoad;
    for (int k = 0; k < 6; ++k)
        state.counters["show" + std::to_string(k) + "_ms"] = marks[k] / n;
    state.counters["peak_MB"] = peakMB();
    if (LoadSeconds.count(key))
        state.counters["ratio"] = sum / n / LoadSeconds[key];
}

// The largest drawing under shared/fixtures/cad that the conversion reads.
QString LargestFixture()
{
    QString dir = qEnvironmentVariable("KORVANE_CAD_FIXTURE_ROOT");
    if (dir.isEmpty()) {
        QDir d(QStringLiteral(KORVANE_SOURCE_DIR));
        for (int i = 0; i < 4 && dir.isEmpty(); ++i) {
            if (QFileInfo::exists(d.absoluteFilePath(QStringLiteral("shared/fixtures/cad"))))
                dir = d.absoluteFilePath(QStringLiteral("shared/fixtures/cad"));
            if (!d.cdUp())
                break;
        }
    }
    if (dir.isEmpty())
        return QString();
    QFileInfoList files;
    QDirIterator it(dir, {QStringLiteral("*.dwg"), QStringLiteral("*.dxf"), QStringLiteral("*.dwt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QFileInfo(it.next());
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.size() > b.size(); });
    for (const QFileInfo& f : files) {
        try {
            TDocument doc;
            TCADConverter conv;
            conv.TransFromDWG(f.absoluteFilePath(), &doc, false, false);
            if (doc.Entities().Count() > 0)
                return f.absoluteFilePath();
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(f.fileName()), qPrintable(e.Message()));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(f.fileName()), e.what());
        }
    }
    return QString();
}

// Before timing: the window, opened on the same file, draws as many entities
// as the load alone gives; a difference ends the program with exit code 1.
// (The window's document is made for showing, not the loaded one: its own
// entity count differs, so what it drew is counted.)
void CheckBothShow(const QString& file)
{
    PrepareCache(file, false);
    auto doc = std::make_unique<TDocument>();
    TDrawAttrib attr;
    const bool loaded = Cache()->LoadFile(file, doc.get(), &attr, true);
    const int alone = doc->Entities().Count();
    doc.reset();
    Timing->Watch = QStringLiteral("Load ") + file;
    Timing->LoadedAt = -1;
    Clock.restart();
    auto* w = new TFormViewDwg(file);
    w->show();
    while ((Timing->LoadedAt < 0 || !w->Shown()) && Clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 100 && w->Editor()->DrawnCount() == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const bool shown = Timing->LoadedAt >= 0 && w->Shown();
    int drawn = w->Editor()->DrawnCount();
    w->close();
    delete w;
    QCoreApplication::processEvents();
    Timing->Watch.clear();
    sidebyside::Alter(drawn);
    if (!loaded || alone <= 0 || !shown || drawn != alone)
        sidebyside::Stop(QStringLiteral("%1: the load alone %2 %3 entities; the window %4 and drew %5")
                             .arg(QFileInfo(file).fileName(), loaded ? QStringLiteral("gives") : QStringLiteral("failed:"))
                             .arg(alone)
                             .arg(shown ? QStringLiteral("was shown") : QStringLiteral("was not shown"))
                             .arg(drawn)
                             .toStdString());
    std::printf("both open %s: the load alone %d entities, the window drew %d\n", qPrintable(QFileInfo(file).fileName()),
                alone, drawn);
}

void Register(const QString& name, const QString& file, int coldIterations, int warmIterations)
{
    for (bool warm : {false, true}) {
        const std::string key = (name + (warm ? QStringLiteral("/warm") : QStringLiteral("/cold"))).toStdString();
        const int its = sidebyside::Rounds(warm ? warmIterations : coldIterations);
        benchmark::RegisterBenchmark(("LoadFileAlone/" + key).c_str(), LoadAlone, file, warm, key)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(its);
        benchmark::RegisterBenchmark(("WindowFirstFrame/" + key).c_str(), Window, file, warm, key)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(its);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // the heap as lumetra's main sets it up for a large file, before the temporary folder
    UseHugePageHeap(argv);
    TPlace place;
    Place = &place;
    // one malloc arena, as lumetra's main sets before any thread starts
    mallopt(M_ARENA_MAX, 1);
    QApplication app(argc, argv);
    InitialEnvironment();
    SetDefaultLogServer(std::make_shared<TStderrLog>());
    const QString fixture = LargestFixture();
    Timing = std::make_shared<TTimingLog>();
    SetDefaultLogServer(Timing);
    Clock.start();

    if (!fixture.isEmpty()) {
        CheckBothShow(fixture);
        Register(QFileInfo(fixture).fileName(), fixture, 3, 5);
    }
    ViewerTestData::WriteGeneratedDrawing(Place->million, sidebyside::Sized(1000000, 10000));  // a small run: 10,000
    CheckBothShow(Place->million);
    Register(QStringLiteral("million.qzdwg"), Place->million, 2, 3);

    benchmark::Initialize(&argc, argv);
    sidebyside::RunAll();
    benchmark::Shutdown();
    SetDefaultLogServer(nullptr);
    return 0;
}
