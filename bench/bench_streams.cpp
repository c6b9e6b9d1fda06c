// Throughput of the record coding every stored format is built on. Before
// timing, what each benchmark writes is read back and compared with what was
// written (a difference gives exit code 1).
#include "DataPacket.h"
#include "StreamUtils.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

// A fresh stream on every iteration keeps one iteration's bytes from piling onto the next;
// building and destroying it is part of the measured time.
static void BM_WriteStrings(benchmark::State& state)
{
    const QString text = QStringLiteral("给水管道 DN100");
    for (auto _ : state) {
        TMemoryStream ms;
        for (int i = 0; i < 1000; ++i)
            WriteStreamString(ms, text);
        // Using the size as a result keeps the compiler from treating the writes as dead work.
        benchmark::DoNotOptimize(ms.Size());
    }
    // One iteration writes 1000 strings, so the rate is per string: 50 iterations count as 50,000
    // items.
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
    // Set up once outside the loop, so the timing covers saving and loading, not filling the
    // packet.
    TDataPacket p;
    p.SetID(5);
    p.UniqID();
    for (auto _ : state) {
        TMemoryStream ms;
        for (int i = 0; i < 1000; ++i)
            p.SaveToStream(ms);
        // Saving leaves the position at the end; without going back to 0 the loads would not start
        // at the first packet.
        ms.SetPosition(0);
        TDataPacket q;
        for (int i = 0; i < 1000; ++i)
            q.LoadFromStream(ms);
        benchmark::DoNotOptimize(q.ID());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PacketRoundTrip);

// Each coding read back: the same strings, plainly and through a string
// table, and the same packet.
static void CheckRoundTrips()
{
    const QString text = QStringLiteral("给水管道 DN100");
    std::vector<QString> plain, table;
    {
        TMemoryStream ms;
        for (int i = 0; i < 1000; ++i)
            WriteStreamString(ms, text);
        ms.SetPosition(0);
        for (int i = 0; i < 1000; ++i)
            plain.push_back(ReadStreamString(ms));
    }
    {
        TMemoryStream ms;
        {
            TWriteStream w(ms);
            for (int i = 0; i < 1000; ++i)
                w.WriteString(text);
        }
        ms.SetPosition(0);
        TReadStream r(ms);
        for (int i = 0; i < 1000; ++i) {
            // A new string each time, so a read that sets nothing cannot pass by leaving the
            // previous, equal text behind.
            QString s;
            r.ReadString(s);
            table.push_back(s);
        }
    }
    // Stands between reading and comparing, so a change made here has to surface as a difference
    // below.
    sidebyside::Alter(plain);
    // All 1000 entries are compared, because a string table could get the first string right and
    // fail only on its repeats.
    const std::vector<QString> want(1000, text);
    if (plain != want || table != want)
        sidebyside::Stop("strings read back differ from those written");
    TDataPacket p;
    p.SetID(5);
    p.UniqID();
    TMemoryStream ms;
    p.SaveToStream(ms);
    ms.SetPosition(0);
    TDataPacket q;
    q.LoadFromStream(ms);
    if (q.ID() != p.ID())
        sidebyside::Stop("the packet read back differs");
}

int main(int argc, char** argv)
{
    CheckRoundTrips();
    return sidebyside::Main(argc, argv);
}
