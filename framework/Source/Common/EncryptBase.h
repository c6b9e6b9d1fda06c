// Block ciphers behind one base: keys, whole-text coding padded with blanks,
// and the enciphered file format ("QZWZECDF", a packet head, then the
// enciphered content in whole blocks).
#pragma once

#include "InterfaceBase.h"
#include "SysUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// The head in front of an enciphered payload: little-endian, 8 bytes.
struct TPacketHead {
    uint16_t EnCodeType = 0;
    uint16_t CompressType = 0;
    int32_t DataSize = 0;
};
static_assert(sizeof(TPacketHead) == 8);

// Tag of the enciphered file format.
inline constexpr char EncryptFileTag[] = "QZWZECDF";

class TEncryptBase : public TObject {
    KV_CLASS(TEncryptBase)
public:
    ~TEncryptBase() override = default;

    // A cipher of the class set up with key; nullptr when cls is no cipher class.
    static std::unique_ptr<TEncryptBase> CreateKey(const TClassInfo* cls, const QByteArray& key);

    // The text padded with blanks to whole blocks, enciphered; the blanks stay.
    virtual QByteArray EnCodeStr(const QByteArray& s);
    virtual QByteArray DeCodeStr(const QByteArray& s);
    // Sets the cipher up again only when the key changed; the result of the set-up.
    virtual bool SetKey(const QByteArray& key);

    virtual int32_t TypeID() const = 0;
    // Whole blocks of count; a shorter rest stays as it is.
    virtual void EnCodeBuffer(void* buffer, int64_t count) = 0;
    virtual void DeCodeBuffer(void* buffer, int64_t count) = 0;
    virtual int32_t GetBufSize() const = 0;
    virtual bool InitKey(const QByteArray& key) = 0;

    // Raise EFOpenError / EFCreateError; DeCodeFile raises "错误的加密文件" for a
    // file that is not ours or not of this cipher, and leaves tag untouched then.
    void EnCodeFile(const QString& sou, const QString& tag);
    void DeCodeFile(const QString& sou, const QString& tag);

    const QByteArray& LastKey() const { return FLastKey; }
    int32_t BufSize() const { return FBufSize; }
    bool InitSucessed() const { return FInitSucessed; }

protected:
    explicit TEncryptBase(int32_t bufSize) : FBufSize(bufSize) {}

    QByteArray FLastKey;
    int32_t FBufSize;
    bool FInitSucessed = false;
};

using TEncryptClass = const TClassInfo*;

// The program-wide cipher class of enciphered data packets (EnCodeType 1).
// Blowfish unless the program sets another.
TEncryptClass DefaultCipherClass();
void SetDefaultCipherClass(TEncryptClass cls);
