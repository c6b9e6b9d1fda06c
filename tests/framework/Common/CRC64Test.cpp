/*
 * Checks CRC-64 code from the inside out: raw kernels first, then the block, string and file
 * functions built around them. Each kernel in the table runs through the parameterised tests and
 * must agree with the bitwise reference on reproducible random bytes; kernels the processor lacks
 * are skipped. The remaining tests pin down one known value, then use CRC64Block as the yardstick
 * for strings and files. Continuation runs through them all: a returned CRC passed back in as the
 * start value must equal one pass over the joined data.
 */
#include "CRC64.h"

#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr uint64_t CheckValue = 0x995DC9BBDF1939FAull;

// The same seed gives the same bytes on each run, so a failing length or offset can be reproduced.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// The path is fixed, so a second call replaces the earlier content. The QFile is destroyed on
// return, which closes it and flushes the data before the caller reads it.
QString WriteFile(const QByteArray& content)
{
    const QString path = TestEnv::Root() + QStringLiteral("/data.bin");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

using Kernel = uint64_t (*)(uint64_t, const uint8_t*, size_t);
struct NamedKernel {
    const char* name;
    Kernel fn;
    bool (*available)();
};

bool Always() { return true; }

// GoogleTest finds this by argument-dependent lookup and prints the kernel's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const NamedKernel& k, std::ostream* os) { *os << k.name; }

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
const NamedKernel Kernels[] = {{"table", Crc64Kernel::Table, Always},
                               {"slicing8", Crc64Kernel::Slicing8, Always},
                               {"pclmul128", Crc64Kernel::Clmul, Crc64Kernel::ClmulAvailable},
                               {"vpclmul256", Crc64Kernel::YmmClmul, Crc64Kernel::YmmClmulAvailable},
                               {"vpclmul512", Crc64Kernel::WideClmul, Crc64Kernel::WideClmulAvailable}};

class CRC64Kernel : public ::testing::TestWithParam<NamedKernel> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so unsupported instructions are
        // never executed.
        if (!GetParam().available())
            GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " kernel";
    }
};

} // namespace

TEST(CRC64, CheckValueAndEmpty)
{
    EXPECT_EQ(CRC64Block(0, "123456789", 9), CheckValue);
    EXPECT_EQ(CRC64Block(0, nullptr, 0), 0u);
    // The length is signed, and a negative one counts as empty.
    EXPECT_EQ(CRC64Block(0, "x", -3), 0u);
    EXPECT_EQ(CRC64Update(0x1234, "abc", 0), 0x1234u);
    // Kernels work on the raw register: the caller passes in the inverted start value and inverts
    // the result, which CRC64Block does not ask of its callers.
    EXPECT_EQ(~Crc64Kernel::Bitwise(~0ull, reinterpret_cast<const uint8_t*>("123456789"), 9), CheckValue);
}

// The widest kernel the processor runs is the one CRC64Update takes.
TEST(CRC64, ChoosesWidestKernelTheProcessorRuns)
{
    using namespace Crc64Kernel;
    const char* want = WideClmulAvailable()  ? "vpclmulqdq-512"
                       : YmmClmulAvailable() ? "vpclmulqdq-256"
                       : ClmulAvailable()    ? "pclmulqdq"
                                             : "slicing-by-8";
    EXPECT_STREQ(ActiveName(), want);
    std::printf("CRC-64 kernel on this machine: %s\n", ActiveName());
}

// Every kernel must give the bits of the one-bit-at-a-time reference for
// every length up to 4 KiB (all the folding block sizes and their tails),
// from every start in a 64-byte line and with any start value.
TEST_P(CRC64Kernel, MatchesBitwiseReference)
{
    const NamedKernel& k = GetParam();
    // The extra 64 bytes leave room for the largest offset: 63 + 4096 = 4159 of 4160 bytes.
    const auto data = RandomBytes(4096 + 64, 7);
    std::mt19937_64 rng(11);
    for (size_t len = 0; len <= 4096; ++len) {
        // 7 and 64 share no factor, so any 64 consecutive lengths visit each offset once; length
        // 10 gives 70 % 64 = 6.
        const size_t off = (len * 7) % 64;
        const uint64_t start = (len % 3 == 0) ? ~0ull : rng();
        ASSERT_EQ(k.fn(start, data.data() + off, len), Crc64Kernel::Bitwise(start, data.data() + off, len))
            << k.name << " len " << len << " offset " << off;
    }
    // Each start offset on the lengths around the folding steps.
    for (size_t off = 0; off < 64; ++off)
        for (size_t len : {255u, 256u, 511u, 512u, 513u, 1023u, 2080u, 4096u}) {
            const uint64_t start = rng();
            ASSERT_EQ(k.fn(start, data.data() + off, len), Crc64Kernel::Bitwise(start, data.data() + off, len))
                << k.name << " len " << len << " offset " << off;
        }
}

TEST_P(CRC64Kernel, LargeBufferMatchesReference)
{
    // Static, so the slow bitwise reference is computed once and shared by the kernels. The odd 77
    // bytes leave a tail after the large blocks.
    static const auto data = RandomBytes((1u << 20) + 77, 3);
    static const uint64_t ref = Crc64Kernel::Bitwise(0x0123456789ABCDEFull, data.data(), data.size());
    EXPECT_EQ(GetParam().fn(0x0123456789ABCDEFull, data.data(), data.size()), ref);
}

INSTANTIATE_TEST_SUITE_P(EachKernel, CRC64Kernel, ::testing::ValuesIn(Kernels),
                         [](const ::testing::TestParamInfo<NamedKernel>& i) { return std::string(i.param.name); });

TEST(CRC64, BlockContinues)
{
    const auto data = RandomBytes(5000, 5);
    const uint64_t whole = CRC64Block(0, data.data(), 5000);
    // Cuts 0 and 5000 leave one side empty, which must not disturb the running value.
    for (int64_t cut : {0, 1, 7, 255, 256, 1000, 4999, 5000})
        EXPECT_EQ(CRC64Block(CRC64Block(0, data.data(), cut), data.data() + cut, 5000 - cut), whole) << cut;
}

TEST(CRC64, StringIsUtf16LittleEndian)
{
    EXPECT_EQ(CRC64String(0, QStringLiteral("A")), CRC64Block(0, "A\0", 2));
    EXPECT_EQ(CRC64String(0, QString()), 0u);
    // 造 is U+9020: bytes 20 90.
    EXPECT_EQ(CRC64String(0, QStringLiteral("造价")), CRC64Block(0, "\x20\x90\xF7\x4E", 4));
    EXPECT_EQ(CRC64String(CRC64String(0, QStringLiteral("ab")), QStringLiteral("cd")),
              CRC64String(0, QStringLiteral("abcd")));
}

TEST(CRC64, FileRanges)
{
    const auto bytes = RandomBytes(200000, 9);  // several 64 KiB reads
    const QByteArray content(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    const QString path = WriteFile(content);
    const int64_t size = content.size();
    const uint64_t whole = CRC64Block(0, content.constData(), size);

    uint64_t crc = 0;
    // Length 0 means up to the end of the file, and crc is both start value and result.
    ASSERT_TRUE(CRC64File(path, crc, 0, 0));
    EXPECT_EQ(crc, whole);

    // Offset = size, length 0: succeeds and changes nothing.
    crc = 0xABCDu;
    EXPECT_TRUE(CRC64File(path, crc, size, 0));
    EXPECT_EQ(crc, 0xABCDu);

    // One byte past the end fails and leaves crc alone.
    crc = 0x55u;
    // 10 + 199991 = 200001, against a size of 200000.
    EXPECT_FALSE(CRC64File(path, crc, 10, size - 9));
    // An offset beyond the end fails even with length 0, unlike an offset equal to the size.
    EXPECT_FALSE(CRC64File(path, crc, size + 1, 0));
    EXPECT_EQ(crc, 0x55u);

    // A range in the middle.
    crc = 0;
    EXPECT_TRUE(CRC64File(path, crc, 70000, 100000));
    EXPECT_EQ(crc, CRC64Block(0, content.constData() + 70000, 100000));

    // [0, n) then [n, size) on the same crc equals the whole file.
    for (int64_t n : {int64_t(1), int64_t(65536), int64_t(123457)}) {
        crc = 0;
        ASSERT_TRUE(CRC64File(path, crc, 0, n));
        ASSERT_TRUE(CRC64File(path, crc, n, 0));
        EXPECT_EQ(crc, whole) << n;
    }

    // A nonzero start shows that a failed open leaves crc untouched instead of resetting it.
    crc = 1;
    EXPECT_FALSE(CRC64File(path + QStringLiteral(".missing"), crc, 0, 0));
    EXPECT_FALSE(CRC64File(TestEnv::Root(), crc, 0, 0));  // a folder
    EXPECT_EQ(crc, 1u);
}
