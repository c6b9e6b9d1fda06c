/*
 * Codes texts and files in whole blocks on top of the buffer methods that each concrete cipher
 * supplies. An enciphered file is the tag, a head with the cipher's type number and the plain
 * length, then the content padded to a block boundary; decoding checks all of that before it
 * creates the target and uses the length to drop the padding. The key has to be set up before any
 * coding. The class used by default is kept in one program-wide variable.
 */
#include "EncryptBase.h"

#include "Blowfish.h"
#include "Classes.h"
#include "StreamUtils.h"

#include <QFile>

#include <atomic>

#include <cstring>
#include <vector>

namespace {

// Must stay a multiple of every cipher's block size: the buffers are exactly this long, and only
// the last piece of a file may need padding.
constexpr int64_t FilePiece = 65536;

// With blocks of 8, 13 becomes 16, while 16 and 0 stay as they are.
int64_t roundUp(int64_t count, int64_t block) { return (count + block - 1) / block * block; }

void writeHead(TStream& s, const TPacketHead& h)
{
    WriteStreamWord(s, h.EnCodeType);
    WriteStreamWord(s, h.CompressType);
    WriteStreamInteger(s, h.DataSize);
}

// Reads the fields in the order writeHead writes them; the two must change together.
TPacketHead readHead(TStream& s)
{
    TPacketHead h;
    ReadStreamWord(s, h.EnCodeType);
    ReadStreamWord(s, h.CompressType);
    ReadStreamInteger(s, h.DataSize);
    return h;
}

QString wrongFileText() { return QStringLiteral("错误的加密文件"); }

} // namespace

KV_CLASS_IMPL(TEncryptBase, TObject) {}

std::unique_ptr<TEncryptBase> TEncryptBase::CreateKey(const TClassInfo* cls, const QByteArray& key)
{
    if (!cls || !cls->InheritsFrom(TEncryptBase::StaticClass()))
        return nullptr;
    std::unique_ptr<TObject> obj(cls->Create());
    auto* cipher = dynamic_cast<TEncryptBase*>(obj.get());
    if (!cipher)
        return nullptr;
    // Ownership moves only once the cast has succeeded; until then obj frees the instance on the
    // early return.
    obj.release();
    std::unique_ptr<TEncryptBase> result(cipher);
    // A failed set-up still returns the object, so the caller has to ask InitSucessed().
    result->FInitSucessed = result->InitKey(key);
    return result;
}

QByteArray TEncryptBase::EnCodeStr(const QByteArray& s)
{
    QByteArray buf = s;
    // Adds nothing to a text that already fills its blocks, so an empty text stays empty.
    buf.append(roundUp(buf.size(), FBufSize) - buf.size(), ' ');
    EnCodeBuffer(buf.data(), buf.size());
    return buf;
}

QByteArray TEncryptBase::DeCodeStr(const QByteArray& s)
{
    QByteArray buf = s;
    buf.append(roundUp(buf.size(), FBufSize) - buf.size(), ' ');
    DeCodeBuffer(buf.data(), buf.size());
    return buf;
}

bool TEncryptBase::SetKey(const QByteArray& key)
{
    if (key == FLastKey)
        return true;
    FLastKey = key;
    FInitSucessed = InitKey(key);
    return FInitSucessed;
}

void TEncryptBase::EnCodeFile(const QString& sou, const QString& tag)
{
    TFileStream in(sou, fmOpenRead | fmShareDenyWrite);
    const int64_t size = in.Size();
    // The head holds the length as a signed 32-bit number. Testing before the target is created
    // keeps an existing file there intact.
    if (size > INT32_MAX)
        throw EArgumentException(QStringLiteral("文件太大, 无法加密: ") + sou);
    TFileStream out(tag, fmCreate);
    out.WriteBuffer(EncryptFileTag, 8);
    TPacketHead head;
    head.EnCodeType = static_cast<uint16_t>(TypeID());
    // The length without padding, from which DeCodeFile knows where the content ends.
    head.DataSize = static_cast<int32_t>(size);
    writeHead(out, head);
    std::vector<char> buf(FilePiece);
    int64_t remaining = size;
    while (remaining > 0) {
        const int64_t n = std::min(remaining, FilePiece);
        in.ReadBuffer(buf.data(), n);
        // With blocks of 8, a file of 70001 bytes goes out as 65536 and then 4465 bytes padded to
        // 4472.
        const int64_t whole = roundUp(n, FBufSize);
        // The bytes up to the block boundary are not part of the content.
        std::memset(buf.data() + n, 0, static_cast<size_t>(whole - n));
        EnCodeBuffer(buf.data(), whole);
        out.WriteBuffer(buf.data(), whole);
        remaining -= n;
    }
}

void TEncryptBase::DeCodeFile(const QString& sou, const QString& tag)
{
    TFileStream in(sou, fmOpenRead | fmShareDenyWrite);
    char fileTag[8] = {};
    if (in.Read(fileTag, 8) != 8 || std::memcmp(fileTag, EncryptFileTag, 8) != 0 || in.Remaining() < 8)
        throw Exception(wrongFileText());
    const TPacketHead head = readHead(in);
    // The length is rounded up because the file holds whole blocks; surplus bytes after them are
    // accepted and ignored.
    if (head.EnCodeType != TypeID() || head.CompressType != 0 || head.DataSize < 0 ||
        in.Remaining() < roundUp(head.DataSize, FBufSize))
        throw Exception(wrongFileText());
    TFileStream out(tag, fmCreate);
    std::vector<char> buf(FilePiece);
    int64_t remaining = head.DataSize;
    while (remaining > 0) {
        const int64_t n = std::min(remaining, FilePiece);
        const int64_t whole = roundUp(n, FBufSize);
        in.ReadBuffer(buf.data(), whole);
        DeCodeBuffer(buf.data(), whole);
        // Whole blocks are read and deciphered, but only the n content bytes are written, which
        // cuts the padding off the last piece.
        out.WriteBuffer(buf.data(), n);
        remaining -= n;
    }
}

namespace {
// Null stands for no choice made. Atomic, so that one thread may set it while others read it.
std::atomic<TEncryptClass> g_defaultCipher{nullptr};
}

TEncryptClass DefaultCipherClass()
{
    TEncryptClass cls = g_defaultCipher.load();
    return cls ? cls : TBlowfish::StaticClass();
}

// Affects later calls of DefaultCipherClass only; passing null brings Blowfish back.
void SetDefaultCipherClass(TEncryptClass cls) { g_defaultCipher.store(cls); }
