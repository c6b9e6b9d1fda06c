#include "DigestUtils.h"

#include <QFile>
#include <QStringEncoder>
#include <QThread>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

QByteArray Md5Bytes(const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &len, EVP_md5(), nullptr) != 1)
        throw Exception(QStringLiteral("MD5 digest failed"));
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

// The reads of a digest, in pieces the size of the buffered reader's.
constexpr int64_t Md5Piece = 65536;

// MD5 from position 0 to the end, in 64 KiB reads. Each piece is digested
// where it was read to: a second copy through a buffer of its own costs a
// sixth of the digest's time.
QByteArray StreamMd5Bytes(TStream& stream)
{
    TMd5Digest md5;
    stream.SetPosition(0);
    std::vector<char> buf(Md5Piece);
    for (int64_t n; (n = stream.Read(buf.data(), Md5Piece)) > 0;)
        md5.Add(buf.data(), static_cast<size_t>(n));
    return md5.Final();
}

// Files from this size on are read ahead on a thread of their own while
// the digest runs: the reading then costs no time of the digest's, and a
// smaller file is done before the thread would have started.
constexpr int64_t Md5ReadAheadFrom = 4 << 20;
constexpr int Md5PiecesAhead = 4;

// A file's MD5 with its pieces read ahead by a second thread into a ring
// of buffers, the digest taking each in turn. Where the reader has not yet
// begun the piece the digest needs (on a busy machine it may wait long for
// a processor), the digest reads it itself: never slower than reading in
// turn. A read that fails or comes short ends the digest there, as reading
// in turn would.
QByteArray ReadAheadMd5Bytes(TFileStream& fs)
{
    struct Piece {
        std::vector<char> Bytes = std::vector<char>(Md5Piece);
        int64_t Count = -1;  // not read yet
    };
    std::array<Piece, Md5PiecesAhead> ring;
    std::mutex lock;
    std::condition_variable changed;
    int64_t begun = 0, taken = 0;  // pieces whose read has begun, pieces digested
    bool stop = false;
    const int fd = fs.Handle();
    const auto read = [&](int64_t k) {
        Piece& p = ring[static_cast<size_t>(k % Md5PiecesAhead)];
        int64_t n;
        do
            n = ::pread(fd, p.Bytes.data(), Md5Piece, static_cast<off_t>(k * Md5Piece));
        while (n < 0 && errno == EINTR);
        std::lock_guard<std::mutex> g(lock);
        p.Count = std::max<int64_t>(n, 0);
        changed.notify_all();
    };
    TMd5Digest md5;
    std::thread reader;
    try {
        reader = std::thread([&] {
            for (;;) {
                int64_t k;
                {
                    std::unique_lock<std::mutex> g(lock);
                    changed.wait(g, [&] { return stop || begun - taken < Md5PiecesAhead; });
                    if (stop)
                        return;
                    k = begun++;
                }
                read(k);
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the digest reads every piece itself.
    }
    for (;;) {
        Piece& p = ring[static_cast<size_t>(taken % Md5PiecesAhead)];
        {
            std::unique_lock<std::mutex> g(lock);
            if (p.Count < 0 && begun == taken) {
                begun = taken + 1;
                g.unlock();
                read(taken);
                g.lock();
            }
            changed.wait(g, [&] { return p.Count >= 0; });
        }
        const int64_t n = p.Count;
        md5.Add(p.Bytes.data(), static_cast<size_t>(n));
        std::lock_guard<std::mutex> g(lock);
        p.Count = -1;
        ++taken;
        changed.notify_all();
        if (n < Md5Piece) {
            stop = true;
            break;
        }
    }
    if (reader.joinable())
        reader.join();
    // As a read in turn leaves it.
    fs.Seek(0, soEnd);
    return md5.Final();
}

QByteArray FileMd5Bytes(const QString& fileName)
{
    TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
    return fs.Size() >= Md5ReadAheadFrom ? ReadAheadMd5Bytes(fs) : StreamMd5Bytes(fs);
}

} // namespace

TMd5Digest::TMd5Digest() : FCtx(EVP_MD_CTX_new())
{
    if (!FCtx || EVP_DigestInit_ex(FCtx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(FCtx);
        throw Exception(QStringLiteral("MD5 digest failed"));
    }
}

TMd5Digest::~TMd5Digest() { EVP_MD_CTX_free(FCtx); }

void TMd5Digest::Add(const void* data, size_t count) { EVP_DigestUpdate(FCtx, data, count); }

QByteArray TMd5Digest::Final()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(FCtx, out, &len);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len));
}

namespace {

QString Hex(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }
QString Base64(const QByteArray& digest) { return QString::fromLatin1(digest.toBase64()); }

QByteArray EncodeCodePage(const QString& text, const QString& encodingName)
{
    const QString name = encodingName.isEmpty() ? QStringLiteral("UTF-8") : encodingName;
    QStringEncoder enc(name.toLatin1().constData());
    if (!enc.isValid())
        throw EArgumentException(QStringLiteral("Unsupported encoding: %1").arg(name));
    return enc(text);
}

// UTF-7 (RFC 2152): the safe characters and white space as they are, "+-" for
// "+", everything else as modified Base64 of its UTF-16 units, each run closed by "-".
QByteArray EncodeUtf7(const QString& text)
{
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto direct = [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"'(),-./:? \t\r\n").contains(QChar(c));
    };
    QByteArray out;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (direct(c)) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == u'+') {
            out += "+-";
            ++i;
        } else {
            out += '+';
            uint32_t bits = 0;
            int nbits = 0;
            while (i < text.size() && !direct(text.at(i).unicode()) && text.at(i).unicode() != u'+') {
                bits = (bits << 16) | text.at(i).unicode();
                nbits += 16;
                while (nbits >= 6) {
                    nbits -= 6;
                    out += b64[(bits >> nbits) & 0x3F];
                }
                ++i;
            }
            if (nbits > 0)
                out += b64[(bits << (6 - nbits)) & 0x3F];
            out += '-';
        }
    }
    return out;
}

QByteArray EncodeForHmac(const QString& text, const QString& encodingName)
{
    const QString name = encodingName.trimmed().toLower();
    if (name.isEmpty() || name == QLatin1String("utf-8"))
        return text.toUtf8();
    if (name == QLatin1String("ascii") || name == QLatin1String("us-ascii")) {
        QByteArray out;
        out.reserve(text.size());
        for (QChar c : text)
            out += c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?';
        return out;
    }
    if (name == QLatin1String("utf-16") || name == QLatin1String("utf-16le") || name == QLatin1String("utf-16be")) {
        const bool be = name == QLatin1String("utf-16be");
        QByteArray out;
        out.reserve(text.size() * 2);
        for (QChar c : text) {
            const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
            out += be ? hi : lo;
            out += be ? lo : hi;
        }
        return out;
    }
    if (name == QLatin1String("utf-7"))
        return EncodeUtf7(text);
    throw EArgumentException(QStringLiteral("Unsupported encoding: %1").arg(encodingName));
}

QString Hmac(const EVP_MD* md, const QString& text, const QString& key, const QString& encodingName)
{
    const QByteArray k = EncodeForHmac(key, encodingName);
    const QByteArray t = EncodeForHmac(text, encodingName);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(md, k.constData(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(t.constData()),
              static_cast<size_t>(t.size()), out, &len))
        throw Exception(QStringLiteral("HMAC failed"));
    return Base64(QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len)));
}

} // namespace

QString FileMD5Hex(const QString& fileName) { return Hex(FileMd5Bytes(fileName)); }
QString FileMD5Base64(const QString& fileName) { return Base64(FileMd5Bytes(fileName)); }
QString StreamMD5Hex(TStream& stream) { return Hex(StreamMd5Bytes(stream)); }
QString StreamMD5Base64(TStream& stream) { return Base64(StreamMd5Bytes(stream)); }

QString StrMD5HexEnc(const QString& text, const QString& encodingName)
{
    return Hex(Md5Bytes(EncodeCodePage(text, encodingName)));
}

QString StrMD5Base64(const QString& text, const QString& encodingName)
{
    return Base64(Md5Bytes(EncodeCodePage(text, encodingName)));
}

QString StrMD5Hex(const QString& text) { return Hex(Md5Bytes(EncodeCodePage(text, QStringLiteral("GBK")))).toUpper(); }

QString HMACSHA1Base64(const QString& text, const QString& key, const QString& encodingName)
{
    return Hmac(EVP_sha1(), text, key, encodingName);
}

QString HMACSHA256Base64(const QString& text, const QString& key, const QString& encodingName)
{
    return Hmac(EVP_sha256(), text, key, encodingName);
}

QString HMACMD5Base64(const QString& text, const QString& key, const QString& encodingName)
{
    return Hmac(EVP_md5(), text, key, encodingName);
}

bool FileCanOpenRW(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (ok) {
        // Programs that lock with fcntl (SQLite, office suites) do not show up in flock.
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        ok = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
    }
    ::close(fd);
    return ok;
}

bool WaitFileUnlocked(const QString& fileName, int timeoutMs)
{
    int budget = timeoutMs > 0 ? timeoutMs : 10000;
    for (;;) {
        if (FileCanOpenRW(fileName))
            return true;
        QThread::msleep(50);
        budget -= 50;
        if (budget <= 0)
            return false;
    }
}

QString JoinUrlPath(const QString& left, const QString& right)
{
    if (left.isEmpty() || right.isEmpty())
        return left;
    const bool leftSlash = left.endsWith(QLatin1Char('/'));
    const bool rightSlash = right.startsWith(QLatin1Char('/'));
    if (leftSlash && rightSlash)
        return left + right.mid(1);
    if (leftSlash || rightSlash)
        return left + right;
    return left + QLatin1Char('/') + right;
}
