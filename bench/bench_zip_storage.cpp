// The ZIP storage file beside Info-ZIP's zip and unzip on one set of 2,000
// files (200 MB, half text, half binary): storing them all as elements and
// committing, reading them all back, and replacing one 1 KiB element.
// Goal: each at most 1.25 times the tool's time.
#include "StorageFileMan.h"
#include "ZipStorage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {
constexpr int kFiles = 2000;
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

void BM_StorageStoreAll(benchmark::State& state)
{
    auto& fx = fixture();
    for (auto _ : state) {
        QFile::remove(fx.Ours);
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
    }
}

void BM_ZipStoreAll(benchmark::State& state)
{
    auto& fx = fixture();
    for (auto _ : state) {
        QFile::remove(fx.Theirs);
        run(QStringLiteral("cd '%1' && zip -q '%2' *").arg(fx.Files, fx.Theirs));
    }
}

void BM_StorageReadAll(benchmark::State& state)
{
    auto& fx = fixture();
    if (!QFile::exists(fx.Ours))
        BM_StorageStoreAll(state);
    int64_t bytes = 0;
    for (auto _ : state) {
        auto f = std::make_shared<TZipFile>();
        f->Open(fx.Ours, stgModeRead);
        for (const QString& name : fx.Names) {
            auto s = f->OpenStream(name, stgModeRead);
            bytes += s->Size();
        }
        f->Close();
    }
    benchmark::DoNotOptimize(bytes);
}

void BM_UnzipReadAll(benchmark::State& state)
{
    auto& fx = fixture();
    for (auto _ : state)
        run(QStringLiteral("unzip -p '%1' > /dev/null").arg(fx.Theirs));
}

QByteArray kib(int round)
{
    QByteArray b(1024, 'r');
    b.replace(0, 8, QByteArray::number(round).rightJustified(8, '0'));
    return b;
}

void BM_StorageReplaceOne(benchmark::State& state)
{
    auto& fx = fixture();
    int round = 0;
    for (auto _ : state) {
        auto f = std::make_shared<TZipFile>();
        f->Open(fx.Ours, stgModeReadWrite);
        const QByteArray b = kib(++round);
        {
            auto s = f->CreateStream(fx.Names[1000]);
            s->WriteBuffer(b.constData(), b.size());
        }
        f->Close();
    }
}

void BM_ZipReplaceOne(benchmark::State& state)
{
    auto& fx = fixture();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile out(fx.File(fx.Names[1000]));
        out.open(QIODevice::WriteOnly);
        out.write(kib(++round));
        out.close();
        state.ResumeTiming();
        run(QStringLiteral("cd '%1' && zip -q '%2' '%3'").arg(fx.Files, fx.Theirs, fx.Names[1000]));
    }
}
}  // namespace

BENCHMARK(BM_StorageStoreAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZipStoreAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StorageReadAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnzipReadAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StorageReplaceOne)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZipReplaceOne)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
