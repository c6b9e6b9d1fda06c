/*
 * Checks MD5 and HMAC results against published vectors and Qt's own hashing, then the joining of
 * URL paths and the probing of file locks. The digest tests send the same content through the
 * file, stream and text routines, which must agree in hex and in Base64. The text tests turn on
 * the code page, since it decides which bytes are hashed. The lock tests take real locks, through
 * a second descriptor, a forked child or a timed thread, and need the lock to be in place before
 * they probe.
 */
#include "DigestUtils.h"

#include "TestEnv.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

// The QFile is closed when the function returns, so the content is flushed before a test opens the
// path. An existing file of that name is replaced.
QString WriteFile(const QString& name, const QByteArray& content)
{
    const QString path = TestEnv::Root() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

// Lets a test list a digest once in hex and derive the Base64 form from the same bytes.
QString B64OfHex(const char* hex) { return QString::fromLatin1(QByteArray::fromHex(hex).toBase64()); }

} // namespace

TEST(DigestUtils, Md5OfEmptyFileAndStream)
{
    const QString path = WriteFile(QStringLiteral("empty"), QByteArray());
    EXPECT_EQ(FileMD5Hex(path), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(FileMD5Base64(path), QStringLiteral("1B2M2Y8AsgTpgAmY7PhCfg=="));
    TMemoryStream ms;
    EXPECT_EQ(StreamMD5Hex(ms), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(StrMD5HexEnc(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(DigestUtils, Md5OfLargeFileAndStreamFromStart)
{
    // 200000 is 3 * 65536 + 3392, so the last buffer is only partly filled and its stale tail must
    // stay out of the digest.
    QByteArray content(200000, '\0');  // crosses several 64 KiB buffers
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5);
    const QString path = WriteFile(QStringLiteral("big"), content);
    EXPECT_EQ(FileMD5Hex(path), QString::fromLatin1(md5.toHex()));
    EXPECT_EQ(FileMD5Base64(path), QString::fromLatin1(md5.toBase64()));

    TMemoryStream ms;
    ms.LoadFromBytes(content);
    ms.SetPosition(12345);  // the digest still starts at 0
    EXPECT_EQ(StreamMD5Base64(ms), QString::fromLatin1(md5.toBase64()));
    // Hashing leaves the stream at its end, so the next call only succeeds because it goes back to
    // the start by itself.
    EXPECT_EQ(ms.Position(), content.size());
    EXPECT_EQ(StreamMD5Hex(ms), QString::fromLatin1(md5.toHex()));

    EXPECT_THROW(FileMD5Hex(path + QStringLiteral(".missing")), EFOpenError);
    // The path is a directory, which must fail like a missing file instead of giving a digest.
    EXPECT_THROW(FileMD5Base64(TestEnv::Root()), EFOpenError);
}

// RFC 1321's test suite, and files large enough to be read ahead of the
// digest (their digests taken with md5sum), each through the file and the
// stream routines.
TEST(DigestUtils, Md5KnownVectorsThroughFilesAndStreams)
{
    struct Case {
        QByteArray content;
        const char* md5;
    };
    // Three bytes over 9 MiB, so the data does not end on a buffer boundary.
    QByteArray ramp(9 * 1024 * 1024 + 3, '\0');
    // The period 251 does not divide a power of two, so neighbouring buffers differ: 65536 % 251
    // is 25, and the second 64 KiB starts at 25 instead of 0. Buffers hashed in the wrong order
    // would change the digest.
    for (int i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<char>(i % 251);
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {QByteArray(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {QByteArray(4 << 20, 'a'), "bdbcf02ee0aa977795a79d25fcfdccb1"},
        {ramp, "039329bb77af16e6d9335bd0c3473ece"},
    };
    for (const Case& c : cases) {
        const QString path = WriteFile(QStringLiteral("vector"), c.content);
        EXPECT_EQ(FileMD5Hex(path), QLatin1String(c.md5)) << c.content.size();
        EXPECT_EQ(FileMD5Base64(path), B64OfHex(c.md5)) << c.content.size();
        TMemoryStream ms;
        ms.LoadFromBytes(c.content);
        EXPECT_EQ(StreamMD5Hex(ms), QLatin1String(c.md5)) << c.content.size();
    }
}

TEST(DigestUtils, Md5OfTexts)
{
    EXPECT_EQ(StrMD5HexEnc(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // StrMD5Hex gives upper-case digits, the variant that takes an encoding lower-case ones.
    EXPECT_EQ(StrMD5Hex(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(StrMD5Base64(QStringLiteral("abc")), B64OfHex("900150983cd24fb0d6963f7d28e17f72"));
    // StrMD5Hex codes in GBK, the others in UTF-8 unless told.
    const QString zh = QStringLiteral("造价");
    const auto hexOf = [](const QByteArray& b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
    };
    // The four bytes are the two characters in GBK, two bytes each.
    EXPECT_EQ(StrMD5Hex(zh), hexOf(QByteArray("\xD4\xEC\xBC\xDB")).toUpper());
    EXPECT_EQ(StrMD5HexEnc(zh), hexOf(zh.toUtf8()));
    EXPECT_EQ(StrMD5HexEnc(zh, QStringLiteral("GBK")), StrMD5Hex(zh).toLower());
    // Hashes the string's own 16-bit units, two bytes apiece, which equals UTF-16LE on a
    // little-endian machine.
    EXPECT_EQ(StrMD5HexEnc(zh, QStringLiteral("utf-16le")),
              hexOf(QByteArray(reinterpret_cast<const char*>(zh.utf16()), zh.size() * 2)));
    // An unknown code page raises; it does not fall back to UTF-8.
    EXPECT_THROW(StrMD5HexEnc(zh, QStringLiteral("no-such-codepage")), EArgumentException);
}

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256) cases whose key and data are text.
TEST(DigestUtils, HmacVectors)
{
    const QString hi = QStringLiteral("Hi There");
    const QString jefeData = QStringLiteral("what do ya want for nothing?");
    const QString jefe = QStringLiteral("Jefe");
    const QString trunc = QStringLiteral("Test With Truncation");
    struct Case {
        // The functions take data first and key second, the reverse of the fields below, so the
        // call in the loop has to swap them.
        QString (*fn)(const QString&, const QString&, const QString&);
        QString key, data;
        const char* hex;
    } cases[] = {
        {HMACMD5Base64, QString(16, QChar(0x0b)), hi, "9294727a3638bb1c13f48ef8158bfc9d"},
        {HMACMD5Base64, jefe, jefeData, "750c783e6ab0b503eaa86e310a5db738"},
        {HMACMD5Base64, QString(16, QChar(0x0c)), trunc, "56461ef2342edc00f9bab995690efd4c"},
        {HMACSHA1Base64, QString(20, QChar(0x0b)), hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {HMACSHA1Base64, jefe, jefeData, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {HMACSHA1Base64, QString(20, QChar(0x0c)), trunc, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {HMACSHA256Base64, QString(20, QChar(0x0b)), hi,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {HMACSHA256Base64, jefe, jefeData, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const auto& c : cases) {
        // Keys and data hold only characters below 0x80, which become the same single bytes under
        // these encodings, so one expected digest serves for them.
        for (const char* enc : {"", "utf-8", "ASCII", "us-ascii"})
            EXPECT_EQ(c.fn(c.data, c.key, QString::fromLatin1(enc)), B64OfHex(c.hex)) << c.hex << " " << enc;
    }
    // Base64 turns each started group of 3 bytes into 4 characters: 20 bytes give 7 * 4 = 28, 32
    // give 44 and 16 give 24.
    EXPECT_EQ(HMACSHA1Base64(hi, jefe).size(), 28);
    EXPECT_EQ(HMACSHA256Base64(hi, jefe).size(), 44);
    EXPECT_EQ(HMACMD5Base64(hi, jefe).size(), 24);
}

TEST(DigestUtils, HmacEncodings)
{
    // Both texts hold a character outside ASCII, so an encoding applied to the data but not to the
    // key would show up.
    const QString text = QStringLiteral("Hi 中+"), key = QStringLiteral("k€y");
    const auto sha1 = [](const QByteArray& t, const QByteArray& k) {
        return QString::fromLatin1(
            QMessageAuthenticationCode::hash(t, k, QCryptographicHash::Sha1).toBase64());
    };
    // Splits the units by shifting, so the result does not depend on the byte order of the
    // machine.
    const auto utf16 = [](const QString& s, bool be) {
        QByteArray out;
        for (QChar c : s) {
            const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
            out += be ? hi : lo;
            out += be ? lo : hi;
        }
        return out;
    };
    EXPECT_EQ(HMACSHA1Base64(text, key), sha1(text.toUtf8(), key.toUtf8()));
    // Plain "UTF-16" means little-endian, and no byte-order mark goes into the hash.
    EXPECT_EQ(HMACSHA1Base64(text, key, QStringLiteral("UTF-16")), sha1(utf16(text, false), utf16(key, false)));
    EXPECT_EQ(HMACSHA1Base64(text, key, QStringLiteral("utf-16le")), sha1(utf16(text, false), utf16(key, false)));
    EXPECT_EQ(HMACSHA1Base64(text, key, QStringLiteral("utf-16BE")), sha1(utf16(text, true), utf16(key, true)));
    // 7-bit ASCII turns what it cannot hold into "?".
    EXPECT_EQ(HMACSHA1Base64(text, key, QStringLiteral("ascii")), sha1("Hi ?+", "k?y"));
    // UTF-7: 中 (U+4E2D) as "+Ti0-", the plus sign as "+-", € (U+20AC) as "+IKw-".
    EXPECT_EQ(HMACSHA1Base64(text, key, QStringLiteral("utf-7")), sha1("Hi +Ti0-+-", "k+IKw-y"));
    // The HMAC functions accept a narrower set of encodings than StrMD5HexEnc, which takes GBK.
    EXPECT_THROW(HMACSHA1Base64(text, key, QStringLiteral("gbk")), EArgumentException);
    EXPECT_THROW(HMACMD5Base64(text, key, QStringLiteral("latin1")), EArgumentException);
}

// One slash at most is dropped from each side of the joint and one is put in, so "api//" and
// "/docs" give "api//docs". If either side is empty the left one comes back unchanged, which makes
// "" with "docs" an empty result.
TEST(DigestUtils, JoinUrlPath)
{
    struct {
        const char *left, *right, *expect;
    } cases[] = {
        {"api", "docs", "api/docs"},   {"api/", "/docs", "api/docs"}, {"api/", "docs", "api/docs"},
        {"api", "/docs", "api/docs"},  {"", "docs", ""},              {"api", "", "api"},
        {"api//", "/docs", "api//docs"}, {"api/", "//docs", "api//docs"}, {"/", "/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinUrlPath(QString::fromLatin1(c.left), QString::fromLatin1(c.right)),
                  QString::fromLatin1(c.expect))
            << c.left << " + " << c.right;
}

TEST(DigestUtils, FileCanOpenRWSeesLocks)
{
    const QString path = WriteFile(QStringLiteral("locked.txt"), "data");
    EXPECT_TRUE(FileCanOpenRW(path));
    EXPECT_FALSE(FileCanOpenRW(path + QStringLiteral(".missing")));
    // A directory exists but cannot be opened for writing, so the answer is false.
    EXPECT_FALSE(FileCanOpenRW(TestEnv::Root()));

    // A writer holding an flock.
    const QByteArray native = QFile::encodeName(path);
    // An flock belongs to the open file description, not to the process, so a lock taken through
    // this descriptor also blocks an attempt through another one in the same process.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Even a shared lock is enough to make the file count as in use.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_FALSE(FileCanOpenRW(path));
    ::close(fd);
    // Closing the only descriptor released the lock.
    EXPECT_TRUE(FileCanOpenRW(path));

    // Another process holding a POSIX record lock.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // A process does not conflict with its own POSIX record locks, so this one must be held by a
    // child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int cfd = ::open(native.constData(), O_RDWR);
        // Start and length stay zero, which with SEEK_SET covers the file from its beginning to
        // its end, however far it grows.
        struct flock lk = {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        // The result goes to the parent through the pipe, since a failed assertion in the child
        // would not reach the parent's test run.
        const char ok = (cfd >= 0 && ::fcntl(cfd, F_SETLK, &lk) == 0) ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        // Blocks until the parent writes, which keeps the child alive and its lock held. It then
        // leaves by _exit, so the test framework's exit handlers do not run a second time.
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    // Waits for the child's report; probing earlier could find the file not yet locked.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_FALSE(FileCanOpenRW(path));
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been reaped by now, and its lock went when it ended.
    EXPECT_TRUE(FileCanOpenRW(path));
    for (int p : {ready[0], ready[1], release[0], release[1]})
        ::close(p);
}

TEST(DigestUtils, WaitFileUnlocked)
{
    const QString path = WriteFile(QStringLiteral("wait.txt"), "data");
    EXPECT_TRUE(WaitFileUnlocked(path, 1000));

    // A missing file uses up the whole budget.
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(WaitFileUnlocked(path + QStringLiteral(".missing"), 200));
    // Slightly below the 200 ms budget, to allow for timer rounding.
    EXPECT_GE(t.elapsed(), 190);

    // A lock let go while waiting.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Captures the descriptor by value and closes it after 200 ms; that close is what frees the
    // lock.
    std::thread releaser([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(fd);
    });
    // The releaser may already be sleeping when the timer restarts, so the wait can measure a
    // little under 200 ms. The bound of 150 leaves room for that and still shows that the call did
    // wait.
    t.restart();
    EXPECT_TRUE(WaitFileUnlocked(path, 5000));
    EXPECT_GE(t.elapsed(), 150);
    // Needed before the thread object goes out of scope, as destroying a joinable std::thread ends
    // the program.
    releaser.join();

    // Still locked when the budget runs out.
    const int fd2 = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd2, LOCK_EX), 0);
    // The lock is held through the whole 100 ms, so the wait must give up and return false instead
    // of blocking on.
    EXPECT_FALSE(WaitFileUnlocked(path, 100));
    ::close(fd2);
}
