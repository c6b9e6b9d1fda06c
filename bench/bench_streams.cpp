// Throughput of the record coding every stored format is built on.
#include "DataPacket.h"
#include "StreamUtils.h"

#include <benchmark/benchmark.h>

static void BM_WriteStrings(benchmark::State& state)
{
    const QString text = QStringLiteral("给水管道 DN100");
    for (auto _ : state) {
        TMemoryStream ms;
        for (int i = 0; i < 1000; ++i)
            WriteStreamString(ms, text);
        benchmark::DoNotOptimize(ms.Size());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WriteStrings);

static void BM_StringTable(benchmark::State& state)
{
    const QString text = QStringLiteral("给水管道 DN100");
    for (auto _ : state) {
        TMemoryStream ms;
        TWriteStream w(ms);
        for (int i = 0; i < 1000; ++i)
            WriteStreamString(w, text);
        benchmark::DoNotOptimize(ms.Size());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_StringTable);

static void BM_PacketRoundTrip(benchmark::State& state)
{
    TDataPacket p;
    p.SetID(5);
    p.UniqID();
    for (auto _ : state) {
        TMemoryStream ms;
        for (int i = 0; i < 1000; ++i)
            p.SaveToStream(ms);
        ms.SetPosition(0);
        TDataPacket q;
        for (int i = 0; i < 1000; ++i)
            q.LoadFromStream(ms);
        benchmark::DoNotOptimize(q.ID());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PacketRoundTrip);

BENCHMARK_MAIN();
