// Binary save and load of a drawing of a million entities: entities per
// second and the peak memory of each step (base: resident size before the
// step, peak: highest resident size during it). Load runs first, in a fresh
// process state, so that freed memory of the save does not hide its peak.
// Before timing, the saved drawing is loaded and saved again: the same bytes
// (a difference gives exit code 1).
#include "BasicFigures.h"
#include "Classes.h"
#include "Document.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

// A fault-injection run checks a small drawing (nothing is timed then), as
// a small run does.
const int Entities = sidebyside::InjectFault() || sidebyside::Small() ? 1000 : 1000000;

// A size line of /proc/self/status ("VmHWM:" the peak since the last reset,
// "VmRSS:" the current resident size), in MiB.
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

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Fill(TDocument& doc)
{
    std::mt19937_64 rng(20);
    std::uniform_real_distribution<double> pos(0, 1e6), len(-100, 100);
    doc.Layers().AddLayer(QStringLiteral("墙"));
    for (int i = 0; i < Entities; ++i) {
        const TVec2 a(pos(rng), pos(rng));
        auto* s = new TSegment(a, a + TVec2(len(rng), len(rng)));
        s->SetLayerName(QStringLiteral("墙"));
        doc.AddEntity(s);
    }
}

TMemoryStream& Saved()
{
    static TMemoryStream stream;
    if (stream.Size() == 0) {
        TDocument doc;
        Fill(doc);
        doc.SaveToStream(stream);
    }
    return stream;
}

void BM_SaveDocument(benchmark::State& state)
{
    RegisterFigureClasses();
    TDocument doc;
    Fill(doc);
    for (auto _ : state) {
        const double before = CurrentMiB();
        ResetPeak();
        TMemoryStream s;
        doc.SaveToStream(s);
        state.counters["bytes"] = static_cast<double>(s.Size());
        state.counters["base_MiB"] = before;
        state.counters["peak_MiB"] = PeakMiB();
    }
    state.SetItemsProcessed(state.iterations() * Entities);
}

void BM_LoadDocument(benchmark::State& state)
{
    RegisterFigureClasses();
    TMemoryStream& s = Saved();
    for (auto _ : state) {
        const double before = CurrentMiB();
        ResetPeak();
        TDocument doc;
        s.SetPosition(0);
        doc.LoadFromStream(s);
        state.counters["base_MiB"] = before;
        state.counters["peak_MiB"] = PeakMiB();
        state.counters["entities"] = doc.Entities().Count();
    }
    state.SetItemsProcessed(state.iterations() * Entities);
}

// The saved drawing loaded and saved again gives the same bytes; checked in
// a child process, so that this process's memory stays as the load found it.
void CheckRoundTrip()
{
    RegisterFigureClasses();
    TMemoryStream& s = Saved();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::exit(1);  // the child said why
        return;
    }
    TDocument doc;
    s.SetPosition(0);
    doc.LoadFromStream(s);
    TMemoryStream again;
    doc.SaveToStream(again);
    QByteArray a = again.ToBytes();
    sidebyside::Alter(a);
    if (a != s.ToBytes() || doc.Entities().Count() != Entities)
        sidebyside::Stop("the drawing loaded and saved again differs from the one saved");
    std::_Exit(0);
}

}  // namespace

BENCHMARK(BM_LoadDocument)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    CheckRoundTrip();
    return sidebyside::Main(argc, argv);
}
