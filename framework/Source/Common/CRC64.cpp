#include "CRC64.h"

#include "Classes.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVANE_CRC64_X86 1
#endif

namespace {

// ECMA-182 polynomial, reflected (bit i stands for x^(63-i)); the normal form
// with the x^64 term implied is 0x42F0E1EBA9EA3693.
constexpr uint64_t PolyReflected = 0xC96C5795D7870F42ull;
constexpr uint64_t PolyNormal = 0x42F0E1EBA9EA3693ull;

using TableSet = std::array<std::array<uint64_t, 256>, 8>;

// tables[0] is the classic byte table; tables[k] advances a byte that lies k
// bytes further back, so eight bytes go through in one step.
constexpr TableSet MakeTables()
{
    TableSet t{};
    for (uint64_t i = 0; i < 256; ++i) {
        uint64_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ PolyReflected : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr TableSet Tables = MakeTables();

} // namespace

namespace Crc64Kernel {

uint64_t Bitwise(uint64_t crc, const uint8_t* data, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ PolyReflected : crc >> 1;
    }
    return crc;
}

uint64_t Table(uint64_t crc, const uint8_t* data, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ Tables[0][(crc ^ data[i]) & 0xFF];
    return crc;
}

uint64_t Slicing8(uint64_t crc, const uint8_t* data, size_t count)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slicing-by-8 reads words little-endian");
    while (count >= 8) {
        uint64_t v;
        std::memcpy(&v, data, 8);
        crc ^= v;
        crc = Tables[7][crc & 0xFF] ^ Tables[6][(crc >> 8) & 0xFF] ^ Tables[5][(crc >> 16) & 0xFF] ^
              Tables[4][(crc >> 24) & 0xFF] ^ Tables[3][(crc >> 32) & 0xFF] ^ Tables[2][(crc >> 40) & 0xFF] ^
              Tables[1][(crc >> 48) & 0xFF] ^ Tables[0][crc >> 56];
        data += 8;
        count -= 8;
    }
    return Table(crc, data, count);
}

} // namespace Crc64Kernel

#ifdef KORVANE_CRC64_X86
namespace {

// x^n mod P in the reflected form. A carry-less product of two reflected
// 64-bit values, read as a reflected 128-bit value, is x·A·B; the exponents
// below take that extra x into account.
constexpr uint64_t XPowModReflected(unsigned n)
{
    uint64_t r = 1;  // normal form: bit i stands for x^i
    for (unsigned i = 0; i < n; ++i)
        r = (r & (1ull << 63)) ? (r << 1) ^ PolyNormal : r << 1;
    uint64_t out = 0;
    for (int i = 0; i < 64; ++i)
        if (r & (1ull << i))
            out |= 1ull << (63 - i);
    return out;
}

// Folding a 128-bit block forward by `bits`: its low half (the earlier,
// higher-degree bytes) is multiplied by x^(bits+63), its high half by x^(bits-1).
struct FoldConst {
    uint64_t lo, hi;
};
constexpr FoldConst Fold(unsigned bits) { return {XPowModReflected(bits + 63), XPowModReflected(bits - 1)}; }

constexpr FoldConst Fold128 = Fold(128);
constexpr FoldConst Fold256 = Fold(256);
constexpr FoldConst Fold1024 = Fold(1024);
constexpr FoldConst Fold512 = Fold(512);
constexpr FoldConst Fold2048 = Fold(2048);

__attribute__((target("sse2,pclmul"))) inline __m128i FoldXmm(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("sse2,pclmul"))) inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the rest in 16-byte steps, then turns the 128-bit remainder into the
// CRC with the table (the remainder run through a zero CRC is R·x^64 mod P).
__attribute__((target("sse2,pclmul"))) uint64_t FinishXmm(__m128i x, const uint8_t* data, size_t count)
{
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(Fold128.hi), static_cast<long long>(Fold128.lo));
    while (count >= 16) {
        x = FoldXmm(x, k128, Load(data));
        data += 16;
        count -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return Crc64Kernel::Slicing8(Crc64Kernel::Slicing8(0, rest, 16), data, count);
}

} // namespace

#define KORVANE_YMM_TARGET __attribute__((target("sse2,pclmul,avx2,vpclmulqdq")))

// y·x^bits XOR next on both 128-bit lanes of a 256-bit register.
KORVANE_YMM_TARGET static inline __m256i FoldYmm(__m256i y, __m256i k, __m256i next)
{
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00), _mm256_clmulepi64_epi128(y, k, 0x11)),
                            next);
}

KORVANE_YMM_TARGET static inline __m256i LoadYmm(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KORVANE_YMM_TARGET static inline __m256i BroadcastYmm(FoldConst k)
{
    const auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
    return _mm256_set_epi64x(hi, lo, hi, lo);
}

#define KORVANE_WIDE_TARGET __attribute__((target("sse2,pclmul,avx512f,avx512vl,vpclmulqdq")))

KORVANE_WIDE_TARGET static inline __m512i load(const uint8_t* p) { return _mm512_loadu_si512(p); }

// z·x^bits XOR next on four lanes at once; 0x96 is the three-way XOR.
KORVANE_WIDE_TARGET static inline __m512i fold(__m512i z, __m512i k, __m512i next)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00), _mm512_clmulepi64_epi128(z, k, 0x11), next,
                                     0x96);
}

KORVANE_WIDE_TARGET static inline __m512i Broadcast(FoldConst k)
{
    const auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

namespace Crc64Kernel {

bool ClmulAvailable()
{
    static const bool ok = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return ok;
}

bool YmmClmulAvailable()
{
    static const bool ok = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2") &&
                           __builtin_cpu_supports("pclmul");
    return ok;
}

bool WideClmulAvailable()
{
    static const bool ok = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("pclmul");
    return ok;
}

// Eight independent 128-bit lanes keep the multiplier busy; 128 bytes a step.
// The lane loops are unrolled so the lanes stay in registers: left to -O2,
// GCC keeps them on the stack and every fold stores and reloads one.
__attribute__((target("sse2,pclmul"))) uint64_t Clmul(uint64_t crc, const uint8_t* data, size_t count)
{
    if (count < 256)
        return Slicing8(crc, data, count);
    const __m128i k1024 = _mm_set_epi64x(static_cast<long long>(Fold1024.hi), static_cast<long long>(Fold1024.lo));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(Fold128.hi), static_cast<long long>(Fold128.lo));
    __m128i x[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        x[i] = Load(data + 16 * i);
    // The running CRC joins the first eight bytes.
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi64_si128(static_cast<long long>(crc)));
    data += 128;
    count -= 128;
    while (count >= 128) {
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            x[i] = FoldXmm(x[i], k1024, Load(data + 16 * i));
        data += 128;
        count -= 128;
    }
    __m128i acc = x[0];
    #pragma GCC unroll 8
    for (int i = 1; i < 8; ++i)
        acc = FoldXmm(acc, k128, x[i]);
    return FinishXmm(acc, data, count);
}

// Takes the bytes before the next 64-byte line into crc: from a line's start
// no wide load straddles two lines, which costs a tenth on a large buffer.
inline void AlignToLine(uint64_t& crc, const uint8_t*& data, size_t& count)
{
    if (const size_t head = (64 - reinterpret_cast<uintptr_t>(data) % 64) % 64) {
        crc = Slicing8(crc, data, head);
        data += head;
        count -= head;
    }
}

// Eight 256-bit registers, each two 128-bit lanes: 256 bytes a step, sixteen
// folds in flight, enough to hide the multiplier's latency on every core
// that has it on 256 bits.
// Bytes ahead of the fold that are asked for; without the caches' keeping
// (the buffer is read once), which on Zen 3 reads 256 MiB a third faster
// than asking into every level or a shorter or longer reach.
constexpr size_t YmmPrefetchAhead = 2048;
KORVANE_YMM_TARGET uint64_t YmmClmul(uint64_t crc, const uint8_t* data, size_t count)
{
    if (count < 512)
        return Clmul(crc, data, count);
    AlignToLine(crc, data, count);
    const __m256i k2048 = BroadcastYmm(Fold2048);
    const __m256i k256 = BroadcastYmm(Fold256);
    __m256i y[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        y[i] = LoadYmm(data + 32 * i);
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi64_si128(static_cast<long long>(crc))));
    data += 256;
    count -= 256;
    while (count >= 256) {
        // Folding outruns the memory's own prefetch on a large buffer: the
        // lines eight steps ahead are asked for (past the end is harmless).
        #pragma GCC unroll 8
        for (int i = 0; i < 4; ++i)
            _mm_prefetch(reinterpret_cast<const char*>(data) + YmmPrefetchAhead + 64 * i, _MM_HINT_NTA);
        #pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            y[i] = FoldYmm(y[i], k2048, LoadYmm(data + 32 * i));
        data += 256;
        count -= 256;
    }
    __m256i acc = y[0];
    #pragma GCC unroll 8
    for (int i = 1; i < 8; ++i)
        acc = FoldYmm(acc, k256, y[i]);
    while (count >= 32) {
        acc = FoldYmm(acc, k256, LoadYmm(data));
        data += 32;
        count -= 32;
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(Fold128.hi), static_cast<long long>(Fold128.lo));
    const __m128i x = FoldXmm(_mm256_castsi256_si128(acc), k128, _mm256_extracti128_si256(acc, 1));
    return FinishXmm(x, data, count);
}

// Four 512-bit registers, each four 128-bit lanes: 256 bytes a step.
KORVANE_WIDE_TARGET uint64_t WideClmul(uint64_t crc, const uint8_t* data, size_t count)
{
    if (count < 512)
        return Clmul(crc, data, count);
    AlignToLine(crc, data, count);
    const __m512i k2048 = Broadcast(Fold2048);
    const __m512i k512 = Broadcast(Fold512);
    __m512i z[4];
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i)
        z[i] = load(data + 64 * i);
    z[0] = _mm512_xor_si512(z[0], _mm512_zextsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(crc))));
    data += 256;
    count -= 256;
    while (count >= 256) {
        #pragma GCC unroll 8
        for (int i = 0; i < 4; ++i)
            z[i] = fold(z[i], k2048, load(data + 64 * i));
        data += 256;
        count -= 256;
    }
    __m512i acc = fold(fold(fold(z[0], k512, z[1]), k512, z[2]), k512, z[3]);
    while (count >= 64) {
        acc = fold(acc, k512, load(data));
        data += 64;
        count -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(Fold128.hi), static_cast<long long>(Fold128.lo));
    alignas(64) uint8_t lanes[64];
    _mm512_store_si512(lanes, acc);
    __m128i x = Load(lanes);
    #pragma GCC unroll 8
    for (int i = 1; i < 4; ++i)
        x = FoldXmm(x, k128, Load(lanes + 16 * i));
    return FinishXmm(x, data, count);
}

} // namespace Crc64Kernel

#else

namespace Crc64Kernel {
bool ClmulAvailable() { return false; }
bool YmmClmulAvailable() { return false; }
bool WideClmulAvailable() { return false; }
uint64_t YmmClmul(uint64_t crc, const uint8_t* data, size_t count) { return Slicing8(crc, data, count); }
uint64_t Clmul(uint64_t crc, const uint8_t* data, size_t count) { return Slicing8(crc, data, count); }
uint64_t WideClmul(uint64_t crc, const uint8_t* data, size_t count) { return Slicing8(crc, data, count); }
} // namespace Crc64Kernel

#endif

namespace {

using KernelFn = uint64_t (*)(uint64_t, const uint8_t*, size_t);

struct ChosenKernel {
    KernelFn Fn;
    const char* Name;
};

ChosenKernel ChooseKernel()
{
    if (Crc64Kernel::WideClmulAvailable())
        return {Crc64Kernel::WideClmul, "vpclmulqdq-512"};
    if (Crc64Kernel::YmmClmulAvailable())
        return {Crc64Kernel::YmmClmul, "vpclmulqdq-256"};
    if (Crc64Kernel::ClmulAvailable())
        return {Crc64Kernel::Clmul, "pclmulqdq"};
    return {Crc64Kernel::Slicing8, "slicing-by-8"};
}

const ChosenKernel& Kernel()
{
    static const ChosenKernel k = ChooseKernel();
    return k;
}

} // namespace

const char* Crc64Kernel::ActiveName() { return Kernel().Name; }

uint64_t CRC64Update(uint64_t crc, const void* data, int64_t count)
{
    if (count <= 0 || data == nullptr)
        return crc;
    return Kernel().Fn(crc, static_cast<const uint8_t*>(data), static_cast<size_t>(count));
}

uint64_t CRC64Block(uint64_t crc, const void* data, int64_t count)
{
    return ~CRC64Update(~crc, data, count);
}

uint64_t CRC64String(uint64_t crc, const QString& text)
{
    static_assert(sizeof(QChar) == 2);
    // QString holds UTF-16 in machine order, which is little-endian here.
    return CRC64Block(crc, text.constData(), static_cast<int64_t>(text.size()) * 2);
}

bool CRC64File(const QString& fileName, uint64_t& crc, int64_t offset, int64_t length)
{
    try {
        TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
        const int64_t size = fs.Size();
        if (offset < 0 || size < offset + length)
            return false;
        if (length <= 0)
            length = size - offset;
        uint64_t c = ~crc;
        fs.Seek(offset, soBeginning);
        std::vector<uint8_t> buf(65536);
        while (length > 0) {
            const int64_t want = length < 65536 ? length : 65536;
            const int64_t got = fs.Read(buf.data(), want);
            if (got <= 0)
                return false;  // the file shrank under us: no partial checksum
            c = CRC64Update(c, buf.data(), got);
            length -= got;
        }
        crc = ~c;
        return true;
    } catch (const EFOpenError&) {
        return false;
    }
}
