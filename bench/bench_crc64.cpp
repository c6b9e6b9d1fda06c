// CRC-64 of downloads and MD5 file ids against the reference implementations
// on this machine: liblzma's lzma_crc64 (the same CRC) on one shared 256 MiB
// buffer, and OpenSSL's MD5 (libcrypto, the code of the `openssl md5`
// command, read in the command's 8 KiB pieces, in this process so that
// starting a program is not timed) on one shared 256 MiB file. The digests
// are compared before any timing, MD5 also against the `openssl md5` command
// (a difference gives exit code 1); each pair then runs in turns and the
// ratio of the median times (ours over the peer's; CRC-64 by the process's
// processor time, every thread of it, MD5 by the wall clock, both reading
// the file) is printed last with the load. Goals: twice liblzma's speed
// where the processor has VPCLMULQDQ; at least 0.95 of libcrypto's MD5 speed.
#include "CRC64.h"
#include "DigestUtils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <openssl/evp.h>

#include "SideBySide.h"

#include <cstdio>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVANE_BENCH_X86 1
#endif
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

// 8 MiB in a small run
const size_t BufSize = sidebyside::Sized<size_t>(256u << 20, 8u << 20);

const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(BufSize);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < BufSize; i += 8) {
            const uint64_t v = rng();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return buf;
}

// fn's digest of the buffer against liblzma's, before any timing.
void CheckCrc(benchmark::State& state, uint64_t (*fn)(const uint8_t*, size_t))
{
    const auto& buf = Buffer();
    uint64_t ours = fn(buf.data(), buf.size());
    const uint64_t lzma = lzma_crc64(buf.data(), buf.size(), 0);
    sidebyside::Alter(ours);
    if (ours != lzma) {
        char why[96];
        std::snprintf(why, sizeof why, "CRC-64 differs from liblzma: %016llx vs %016llx",
                      static_cast<unsigned long long>(ours), static_cast<unsigned long long>(lzma));
        sidebyside::Fail(state, why);
    }
}

void Crc64Bench(benchmark::State& state, uint64_t (*fn)(const uint8_t*, size_t))
{
    const auto& buf = Buffer();
    CheckCrc(state, fn);
    if (sidebyside::Failed())
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

} // namespace

static uint64_t Ours(const uint8_t* p, size_t n) { return CRC64Block(0, p, static_cast<int64_t>(n)); }

#ifdef KORVANE_BENCH_X86
// What bounds a kernel on this buffer: the same bytes read 32 at a time and
// nothing else done with them (one core's memory speed, its prefetch unaided).
__attribute__((target("avx2"))) static uint64_t ReadOnly(const uint8_t* p, size_t n)
{
    __m256i acc[4] = {};
    for (size_t i = 0; i + 128 <= n; i += 128)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            acc[j] = _mm256_xor_si256(acc[j], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32 * j)));
    const __m256i all = _mm256_xor_si256(_mm256_xor_si256(acc[0], acc[1]), _mm256_xor_si256(acc[2], acc[3]));
    return static_cast<uint64_t>(_mm256_extract_epi64(all, 0));
}
static bool CanReadAlone() { return __builtin_cpu_supports("avx2"); }
#else
static uint64_t ReadOnly(const uint8_t*, size_t) { return 0; }
static bool CanReadAlone() { return false; }
#endif

// Ours and liblzma's in turns, a round an iteration (the iteration's time ours).
// Arg 0: the whole buffer from memory. Arg N: its first N bytes again and
// again, as many times as make the buffer's size, as CRC64File hands a
// file's pieces from its read buffer (in cache: the kernels' own speed).
static void BM_CRC64_BesideLzma(benchmark::State& state)
{
    state.SetLabel(Crc64Kernel::ActiveName());
    const auto& buf = Buffer();
    const size_t piece = state.range(0) > 0 ? static_cast<size_t>(state.range(0)) : buf.size();
    const size_t pieces = buf.size() / piece;
    CheckCrc(state, Ours);
    if (sidebyside::Failed())
        return;
    std::vector<double> a, b, r;
    uint64_t sink = 0;
    // Processor time of the process (work handed to another thread counts),
    // each side twice a round in the order A B B A: the machine's other work
    // neither stalls one side alone nor drifts between them.
    auto cpu = [](auto&& fn) {
        const double t0 = sidebyside::ProcessSeconds();
        fn();
        return sidebyside::ProcessSeconds() - t0;
    };
    auto ours = [&] {
        uint64_t crc = 0;
        for (size_t i = 0; i < pieces; ++i)
            crc = CRC64Block(crc, buf.data(), static_cast<int64_t>(piece));
        sink ^= crc;
    };
    auto lzma = [&] {
        uint64_t crc = 0;
        for (size_t i = 0; i < pieces; ++i)
            crc = lzma_crc64(buf.data(), piece, crc);
        sink ^= crc;
    };
    // The same chain of pieces gives the same CRC on both sides.
    ours();
    uint64_t oursCrc = sink;
    sidebyside::Alter(oursCrc);
    sink = 0;
    lzma();
    if (sink != oursCrc) {
        char why[112];
        std::snprintf(why, sizeof why, "CRC-64 of the pieces differs from liblzma: %016llx vs %016llx",
                      static_cast<unsigned long long>(oursCrc), static_cast<unsigned long long>(sink));
        sidebyside::Fail(state, why);
        return;
    }
    // The buffer read alone in the same rounds: no kernel can beat it, and it
    // moves by a fifth from one process's pages to another's.
    const bool canRead = pieces == 1 && CanReadAlone();
    auto read = [&] { sink ^= ReadOnly(buf.data(), buf.size()); };
    std::vector<double> c;
    for (auto _ : state) {
        const double a1 = cpu(ours), b1 = cpu(lzma), b2 = cpu(lzma), a2 = cpu(ours);
        if (canRead)
            c.push_back(cpu(read));
        a.push_back((a1 + a2) / 2);
        b.push_back((b1 + b2) / 2);
        r.push_back(a.back() / b.back());
        state.SetIterationTime(a.back());
    }
    benchmark::DoNotOptimize(sink);
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["ours_GB/s"] = double(piece * pieces) / t.A / 1e9;
    state.counters["lzma_GB/s"] = double(piece * pieces) / t.B / 1e9;
    state.counters["ratio"] = t.Ratio();
    if (canRead)
        std::printf("the buffer read alone, 32 bytes at a time: %.4g s, %.2fx lzma_crc64's time (the bound of any kernel here)\n",
                    sidebyside::Median(c), sidebyside::Median(c) / t.B);
    const std::string how = pieces == 1 ? "" : " in " + std::to_string(piece >> 10) + " KiB pieces from cache";
    sidebyside::Keep("CRC-64 of " + std::to_string(BufSize >> 20) + " MiB" + how + " (" + std::string(Crc64Kernel::ActiveName()) + "), processor time", "ours", "lzma_crc64", t,
                     Crc64Kernel::YmmClmulAvailable() ? "<= 0.5x: twice liblzma's speed with VPCLMULQDQ" : "speed, none set without VPCLMULQDQ");
}
BENCHMARK(BM_CRC64_BesideLzma)->Arg(0)->Arg(65536)->UseManualTime()->Iterations(sidebyside::Rounds(51))->Unit(benchmark::kMillisecond);

static void BM_CRC64_Vpclmul256(benchmark::State& state)
{
    if (!Crc64Kernel::YmmClmulAvailable()) {
        state.SkipWithError("no VPCLMULQDQ with AVX2 on this CPU");
        return;
    }
    Crc64Bench(state, [](const uint8_t* p, size_t n) { return ~Crc64Kernel::YmmClmul(~0ull, p, n); });
}
BENCHMARK(BM_CRC64_Vpclmul256)->Unit(benchmark::kMillisecond);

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

static void BM_ReadOnly(benchmark::State& state)
{
    if (!CanReadAlone()) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    const auto& buf = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadOnly(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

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

// What the command does once started: the file read in its 8 KiB pieces
// into libcrypto's MD5.
QString LibcryptoMd5(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    char piece[8192];
    for (qint64 n; (n = f.read(piece, sizeof piece)) > 0;)
        EVP_DigestUpdate(ctx, piece, static_cast<size_t>(n));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
}

} // namespace

// Ours and libcrypto's in turns, a round an iteration (the iteration's time
// ours), after the three digests are compared.
static void BM_MD5_BesideOpenSsl(benchmark::State& state)
{
    const QString& path = Md5File();
    QString ours = FileMD5Hex(path);
    const QString theirs = OpenSslMd5(path), peer = LibcryptoMd5(path);
    sidebyside::Alter(ours);
    if (theirs.isEmpty() || ours != theirs || peer != theirs) {
        sidebyside::Fail(state, "MD5 differs from openssl md5: " + ours.toStdString() + " and libcrypto's " +
                                    peer.toStdString() + " against " + theirs.toStdString());
        return;
    }
    std::vector<double> a, b, r;
    for (auto _ : state) {
        a.push_back(sidebyside::Seconds([&] { benchmark::DoNotOptimize(FileMD5Hex(path)); }));
        b.push_back(sidebyside::Seconds([&] {
            if (LibcryptoMd5(path).isEmpty())
                sidebyside::Stop("libcrypto's md5 failed");
        }));
        r.push_back(a.back() / b.back());
        state.SetIterationTime(a.back());
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["ours_MB/s"] = double(BufSize) / t.A / 1e6;
    state.counters["libcrypto_MB/s"] = double(BufSize) / t.B / 1e6;
    sidebyside::Keep("MD5 of a " + std::to_string(BufSize >> 20) + " MiB file", "ours", "libcrypto md5", t, "<= 1.05x: at least 0.95 of libcrypto's speed");
}
BENCHMARK(BM_MD5_BesideOpenSsl)->UseManualTime()->Iterations(sidebyside::Rounds(11))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
