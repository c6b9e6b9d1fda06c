// The ZIP storage file beside Info-ZIP's zip and unzip on one set of 2,000
// files (200 MB, half text, half binary): storing them all as elements and
// committing, reading them all back, and replacing one 1 KiB element.
// Goal: each at most 1.25 times the tool's time.
// Each benchmark runs its two sides in turns (ours, then the tool's, a round
// an iteration) and prints the ratio of the median times at the end.
// Before timing, the archives are checked alike: unzip tests ours and lists
// the same names as zip's, and after a replacement both hold the new bytes.
// Replacing an element writes the archive anew and fsyncs it and its folder
// before the rename counts as done, so a crash never loses the old archive;
// zip's side is given the same flush (sync on the archive and its folder)
// inside its clock.
// Ours deflates new elements on up to 4 threads, zip on one: storing is also
// timed with both sides held to one processor (ours' threads share it), and
// that ratio is printed beside the other, judged by the same goal.
#include "StorageFileMan.h"
#include "ZipStorage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <cstdlib>
#include <sched.h>
#include <functional>
#include <vector>

namespace {
// A fault-injection run checks 20 files (nothing is timed then), as a small run does.
const int kFiles = sidebyside::InjectFault() || sidebyside::Small() ? 20 : 2000;
constexpr int kBytes = 100 * 1000;  // 2,000 x 100 kB = 200 MB

struct TFixture {
    QTemporaryDir Root;
    QString Files, Ours, Theirs;
    std::vector<QString> Names;

    TFixture()
    {
        Files = Root.path() + QStringLiteral("/files");
        Ours = Root.path() + QStringLiteral("/ours.zip");
        Theirs = Root.path() + QStringLiteral("/theirs.zip");
        QDir().mkpath(Files);
        QRandomGenerator rnd(81);
        const QByteArray words[] = {"pipe ", "duct ", "floor ", "axis ", "riser ", "工程 ", "\r\n", "1200 ", "DN100 "};
        for (int i = 0; i < kFiles; ++i) {
            QByteArray data;
            data.reserve(kBytes);
            if (i % 2 == 0) {
                while (data.size() < kBytes)
                    data += words[rnd.bounded(int(std::size(words)))];
            } else {
                data.resize(kBytes);
                for (int k = 0; k < kBytes; k += 4) {
                    const quint32 v = rnd.generate();
                    std::memcpy(data.data() + k, &v, 4);
                }
            }
            data.resize(kBytes);
            const QString name = QStringLiteral("f%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(i % 2 ? "bin" : "txt");
            QFile f(Files + QLatin1Char('/') + name);
            f.open(QIODevice::WriteOnly);
            f.write(data);
            Names.push_back(name);
        }
        RegisterStorageServices();
    }
    QString File(const QString& name) const { return Files + QLatin1Char('/') + name; }
};

TFixture& fixture()
{
    static TFixture f;
    return f;
}

void run(const QString& command)
{
    if (std::system(command.toLocal8Bit().constData()) != 0)
        std::abort();
}

double StoreOurs(TFixture& fx)
{
    QFile::remove(fx.Ours);
    return sidebyside::Seconds([&] {
        auto f = std::make_shared<TZipFile>();
        f->Open(fx.Ours, stgModeCreate);
        for (const QString& name : fx.Names) {
            QFile in(fx.File(name));
            in.open(QIODevice::ReadOnly);
            const QByteArray data = in.readAll();
            auto s = f->CreateStream(name);
            s->WriteBuffer(data.constData(), data.size());
        }
        f->Close();
    });
}

double StoreTheirs(TFixture& fx)
{
    QFile::remove(fx.Theirs);
    return sidebyside::Seconds([&] { run(QStringLiteral("cd '%1' && zip -q '%2' *").arg(fx.Files, fx.Theirs)); });
}

double ReadOurs(TFixture& fx)
{
    int64_t bytes = 0;
    const double t = sidebyside::Seconds([&] {
        auto f = std::make_shared<TZipFile>();
        f->Open(fx.Ours, stgModeRead);
        for (const QString& name : fx.Names) {
            auto s = f->OpenStream(name, stgModeRead);
            bytes += s->Size();
        }
        f->Close();
    });
    // the files as they are now: the replacement rounds rewrite one of them
    int64_t want = 0;
    for (const QString& name : fx.Names)
        want += QFileInfo(fx.File(name)).size();
    if (bytes != want)
        sidebyside::Stop("read " + std::to_string(bytes) + " bytes of " + std::to_string(want));
    return t;
}

double ReadTheirs(TFixture& fx)
{
    return sidebyside::Seconds([&] { run(QStringLiteral("unzip -p '%1' > /dev/null").arg(fx.Theirs)); });
}

QByteArray kib(int round)
{
    QByteArray b(1024, 'r');
    b.replace(0, 8, QByteArray::number(round).rightJustified(8, '0'));
    return b;
}

double ReplaceOurs(TFixture& fx, int round)
{
    const QByteArray b = kib(round);
    return sidebyside::Seconds([&] {
        auto f = std::make_shared<TZipFile>();
        f->Open(fx.Ours, stgModeReadWrite);
        {
            auto s = f->CreateStream(fx.Names[size_t(kFiles / 2)]);
            s->WriteBuffer(b.constData(), b.size());
        }
        f->Close();
    });
}

double ReplaceTheirs(TFixture& fx, int round)
{
    QFile out(fx.File(fx.Names[size_t(kFiles / 2)]));
    out.open(QIODevice::WriteOnly);
    out.write(kib(round));
    out.close();
    return sidebyside::Seconds([&] {
        run(QStringLiteral("cd '%1' && zip -q '%2' '%3' && sync '%2' '%4'")
                .arg(fx.Files, fx.Theirs, fx.Names[size_t(kFiles / 2)], fx.Root.path()));
    });
}

QByteArray Shell(const QString& command)
{
    QByteArray out;
    if (FILE* p = ::popen(command.toLocal8Bit().constData(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, qsizetype(n));
        if (::pclose(p) != 0)
            return "failed";
    }
    return out;
}

// Both archives hold the same names, and unzip finds ours sound.
void CheckAlike(TFixture& fx)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    StoreOurs(fx);
    StoreTheirs(fx);
    const QByteArray ours = Shell(QStringLiteral("unzip -Z1 '%1' | sort").arg(fx.Ours)),
                     theirs = Shell(QStringLiteral("unzip -Z1 '%1' | sort").arg(fx.Theirs));
    QByteArray listed = ours;
    sidebyside::Alter(listed);
    if (listed != theirs || ours.count('\n') != kFiles || Shell(QStringLiteral("unzip -tqq '%1'").arg(fx.Ours)) == "failed")
        sidebyside::Stop("the two archives differ");
    ReplaceOurs(fx, 1);
    ReplaceTheirs(fx, 1);
    const QString name = fx.Names[size_t(kFiles / 2)];
    if (Shell(QStringLiteral("unzip -p '%1' '%2'").arg(fx.Ours, name)) != kib(1) ||
        Shell(QStringLiteral("unzip -p '%1' '%2'").arg(fx.Theirs, name)) != kib(1))
        sidebyside::Stop("the replaced element differs");
}

// Holds this thread, and the threads and processes it starts, to the
// processor it runs on until the end of the scope; a no-op when not asked.
class TOneProcessor {
public:
    explicit TOneProcessor(bool on) : FOn(on)
    {
        if (!FOn)
            return;
        sched_getaffinity(0, sizeof FWas, &FWas);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~TOneProcessor()
    {
        if (FOn)
            sched_setaffinity(0, sizeof FWas, &FWas);
    }

private:
    bool FOn;
    cpu_set_t FWas;
};

// One round an iteration: ours, then the tool's (both on one processor when
// oneProcessor).
void Rounds(benchmark::State& state, const char* what, const std::function<double(TFixture&, int)>& ours,
            const std::function<double(TFixture&, int)>& theirs, bool oneProcessor = false)
{
    auto& fx = fixture();
    CheckAlike(fx);
    std::vector<double> a, b, r;
    int round = 1;
    for (auto _ : state) {
        ++round;
        TOneProcessor pinned(oneProcessor);
        a.push_back(ours(fx, round));
        b.push_back(theirs(fx, round));
        r.push_back(a.back() / b.back());
        state.SetIterationTime(a.back());
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["tool_ms"] = t.B * 1000;
    state.counters["ratio"] = t.Ratio();
    sidebyside::Keep(what, "ours", "the tool's", t, "<= 1.25x");
}

void BM_StoreAll(benchmark::State& state)
{
    Rounds(state, "store all beside zip", [](TFixture& fx, int) { return StoreOurs(fx); },
           [](TFixture& fx, int) { return StoreTheirs(fx); });
}

void BM_StoreAllOneProcessor(benchmark::State& state)
{
    Rounds(
        state, "store all beside zip, both on one processor", [](TFixture& fx, int) { return StoreOurs(fx); },
        [](TFixture& fx, int) { return StoreTheirs(fx); }, true);
}

void BM_ReadAll(benchmark::State& state)
{
    Rounds(state, "read all beside unzip", [](TFixture& fx, int) { return ReadOurs(fx); },
           [](TFixture& fx, int) { return ReadTheirs(fx); });
}

void BM_ReplaceOne(benchmark::State& state)
{
    Rounds(state, "replace one beside zip (both flushed)", ReplaceOurs, ReplaceTheirs);
}
}  // namespace

BENCHMARK(BM_StoreAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(3));
BENCHMARK(BM_StoreAllOneProcessor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(3));
BENCHMARK(BM_ReadAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(3));
BENCHMARK(BM_ReplaceOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(9));

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
