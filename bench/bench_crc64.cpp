// CRC-64 of downloads and MD5 file ids against the reference implementations
// on this machine: liblzma's lzma_crc64 (the same CRC) on one shared 256 MiB
// buffer, and the `openssl md5` command on one shared 256 MiB file.
#include "CRC64.h"
#include "DigestUtils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr size_t BufSize = 256u << 20;

const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(BufSize);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < BufSize; i += 8) {
            const uint64_t v = rng();
            std::memcpy(b.data() + i, &v, 8);
        }
        const uint64_t ours = CRC64Block(0, b.data(), static_cast<int64_t>(b.size()));
        const uint64_t lzma = lzma_crc64(b.data(), b.size(), 0);
        if (ours != lzma) {
            std::fprintf(stderr, "CRC-64 differs from liblzma: %016llx vs %016llx\n",
                         static_cast<unsigned long long>(ours), static_cast<unsigned long long>(lzma));
            std::abort();
        }
        return b;
    }();
    return buf;
}

void Crc64Bench(benchmark::State& state, uint64_t (*fn)(const uint8_t*, size_t))
{
    const auto& buf = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

} // namespace

static void BM_CRC64_Korvane(benchmark::State& state)
{
    state.SetLabel(Crc64Kernel::ActiveName());
    Crc64Bench(state, [](const uint8_t* p, size_t n) { return CRC64Block(0, p, static_cast<int64_t>(n)); });
}
BENCHMARK(BM_CRC64_Korvane)->Unit(benchmark::kMillisecond);

static void BM_CRC64_LzmaCrc64(benchmark::State& state)
{
    Crc64Bench(state, [](const uint8_t* p, size_t n) { return lzma_crc64(p, n, 0); });
}
BENCHMARK(BM_CRC64_LzmaCrc64)->Unit(benchmark::kMillisecond);

static void BM_CRC64_Pclmul128(benchmark::State& state)
{
    if (!Crc64Kernel::ClmulAvailable()) {
        state.SkipWithError("no PCLMULQDQ on this CPU");
        return;
    }
    Crc64Bench(state, [](const uint8_t* p, size_t n) { return ~Crc64Kernel::Clmul(~0ull, p, n); });
}
BENCHMARK(BM_CRC64_Pclmul128)->Unit(benchmark::kMillisecond);

static void BM_CRC64_Slicing8(benchmark::State& state)
{
    Crc64Bench(state, [](const uint8_t* p, size_t n) { return ~Crc64Kernel::Slicing8(~0ull, p, n); });
}
BENCHMARK(BM_CRC64_Slicing8)->Unit(benchmark::kMillisecond);

namespace {

// One 256 MiB file for both MD5 runs, written once (it stays in the page cache).
const QString& Md5File()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/korvane-bench-XXXXXX"));
    static const QString path = [] {
        const QString p = dir.path() + QStringLiteral("/md5.bin");
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        const auto& buf = Buffer();
        f.write(reinterpret_cast<const char*>(buf.data()), static_cast<qint64>(buf.size()));
        return p;
    }();
    return path;
}

QString OpenSslMd5(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("md5"), QStringLiteral("-r"), path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

} // namespace

static void BM_MD5_FileMD5Hex(benchmark::State& state)
{
    const QString& path = Md5File();
    const QString expect = OpenSslMd5(path);
    QString got;
    for (auto _ : state)
        got = FileMD5Hex(path);
    if (got != expect)
        state.SkipWithError("MD5 differs from openssl md5");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BufSize));
}
BENCHMARK(BM_MD5_FileMD5Hex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

static void BM_MD5_OpenSslCommand(benchmark::State& state)
{
    const QString& path = Md5File();
    for (auto _ : state)
        if (OpenSslMd5(path).isEmpty())
            state.SkipWithError("openssl md5 failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BufSize));
}
BENCHMARK(BM_MD5_OpenSslCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

BENCHMARK_MAIN();
