/*
 * Wraps a data packet in a head and a payload that may be compressed and encrypted, as a stream or
 * as MIMEEx text. Saving serialises, compresses and then encrypts; loading reads the head first
 * and undoes the steps it names in reverse. The key is not part of the head, so a reader of
 * encrypted data has to set it before loading. TEnDataContainer fills the payload from an inner
 * packet or, without one, from DataStr, and EnCodeStrByKey and DeCodeStrByKey use it for single
 * byte strings.
 */
#include "EnDataPacket.h"

#include "Blowfish.h"
#include "CodePage.h"
#include "MIMEExCoder.h"
#include "StreamUtils.h"
#include "XMLUtils.h"
#include "ZLibCoder.h"

#include <atomic>

namespace {


// Shared by the check of the announced size before reading and the check of the consumed size
// after inflating.
QString decompressSizeError() { return QStringLiteral("Decompress Size Error"); }

// Writes field by field, so struct padding stays out of the stream. readHead has to keep the same
// order and widths.
void writeHead(TStream& s, const TPacketHead& h)
{
    WriteStreamWord(s, h.EnCodeType);
    WriteStreamWord(s, h.CompressType);
    WriteStreamInteger(s, h.DataSize);
}

void readHead(TStream& s, TPacketHead& h)
{
    ReadStreamWord(s, h.EnCodeType);
    ReadStreamWord(s, h.CompressType);
    ReadStreamInteger(s, h.DataSize);
}

} // namespace

// ---- TEnDataPacketBase

KV_CLASS_IMPL(TEnDataPacketBase, TDataPacket) {}

TEnDataPacketBase::TEnDataPacketBase() { ClearAll(); }
TEnDataPacketBase::~TEnDataPacketBase() = default;

// Drops the content and the stream from EnCodeStream, but keeps key, tag and head; ClearAll resets
// those as well.
void TEnDataPacketBase::Clear()
{
    TDataPacket::Clear();
    FStream.reset();
}

void TEnDataPacketBase::ClearAll()
{
    Clear();
    UTag.clear();
    FEnCodeKey.clear();
    FHead = TPacketHead();
}

// Tag, key and head come along only when the source is an encoded packet too; any other source
// goes just through the base assignment. The cipher object is not copied: this packet's own one is
// given the new key.
void TEnDataPacketBase::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TEnDataPacketBase*>(sou)) {
        UTag = s->UTag;
        SetEnCodeKey(s->FEnCodeKey);
        FHead = s->FHead;
    }
    TDataPacket::AssignFrom(sou);
}

void TEnDataPacketBase::SetEnCodeKey(const QString& key)
{
    FEnCodeKey = key;
    // An existing cipher is keyed again at once, since CodeData uses it as it stands and does not
    // look at its key.
    if (FCliper)
        FCliper->SetKey(ToAnsi(key));
}

TEncryptClass TEnDataPacketBase::CipherClassOf(int32_t encodeType) const
{
    // Encode type 1 is the one with a cipher, the program's default class; other types get none.
    return encodeType == 1 ? DefaultCipherClass() : nullptr;
}

void TEnDataPacketBase::CreateDefaultCliper(TEncryptClass cls)
{
    // FCliper may point at the object that the reset below deletes, so it is cleared first to
    // leave no dangling pointer.
    if (FCliper == FDefaultCliper.get())
        FCliper = nullptr;
    FDefaultCliper.reset();
    FHead.EnCodeType = 1;
    FDefaultCliper = TEncryptBase::CreateKey(cls ? cls : CipherClassOf(1), ToAnsi(FEnCodeKey));
    FCliper = FDefaultCliper.get();
}

void TEnDataPacketBase::EnCodeData(void* buffer, int64_t count) { CodeData(buffer, count, false); }

void TEnDataPacketBase::DeCodeData(void* buffer, int64_t count) { CodeData(buffer, count, true); }

// Works in place on the buffer. FCliper is used when set; otherwise a cipher is made for this one
// call from the head's encode type and the key. With an empty key the buffer stays unchanged,
// whatever the head says.
void TEnDataPacketBase::CodeData(void* buffer, int64_t count, bool decode)
{
    if (FEnCodeKey.isEmpty())
        return;
    std::unique_ptr<TEncryptBase> own;
    TEncryptBase* cipher = FCliper;
    if (!cipher) {
        own = TEncryptBase::CreateKey(CipherClassOf(FHead.EnCodeType), ToAnsi(FEnCodeKey));
        cipher = own.get();
    }
    // Without a cipher class the buffer stays as it is.
    if (!cipher)
        return;
    if (decode)
        cipher->DeCodeBuffer(buffer, count);
    else
        cipher->EnCodeBuffer(buffer, count);
}

// Compression has to come before encryption, because encrypted bytes hardly shrink. The head is
// not written here; callers add it in front, and LoadPayload relies on the same order of steps.
QByteArray TEnDataPacketBase::BuildPayload(bool useXML)
{
    TMemoryStream form;
    if (useXML)
        SaveToStreamXML(form);
    else
        SaveToStream(form);
    QByteArray payload = form.ToBytes();
    if (FHead.CompressType == 1) {
        const std::string z = ZCompressFastest(payload.constData(), static_cast<size_t>(payload.size()));
        payload = QByteArray(z.data(), static_cast<qsizetype>(z.size()));
    }
    if (EnCoded())
        EnCodeData(payload.data(), payload.size());
    return payload;
}

void TEnDataPacketBase::LoadPayload(QByteArray payload, bool useXML, bool exactSize)
{
    // Decrypting comes first because the compressed data lies inside the encrypted data. The
    // payload is taken by value, so the caller's bytes stay as they were.
    if (EnCoded())
        DeCodeData(payload.data(), payload.size());
    if (FHead.CompressType == 1) {
        std::string plain;
        size_t consumed = 0;
        const TZInflateResult r =
            ZDecompress(payload.constData(), static_cast<size_t>(payload.size()), plain, consumed);
        // With exactSize the compressed data must fill the payload to its last byte: 100 bytes of
        // which 98 are consumed raise an error. Without it, bytes left over at the end are
        // accepted.
        if (r != TZInflateResult::Ok || (exactSize && consumed != static_cast<size_t>(payload.size())))
            throw Exception(exactSize ? decompressSizeError() : QStringLiteral("Decompress Error"));
        payload = QByteArray(plain.data(), static_cast<qsizetype>(plain.size()));
    }
    TBytesReadStream form(payload);
    if (useXML)
        LoadFromStreamXML(form);
    else
        LoadFromStream(form);
}

void TEnDataPacketBase::SaveToStreamEnCode(TStream& stream, bool useXML)
{
    const QByteArray payload = BuildPayload(useXML);
    // The copy is taken before FHead gets the new size. A plain packet with size 0 in its head and
    // a 40-byte payload therefore writes 0, while FHead holds 40 afterwards.
    TPacketHead written = FHead;
    FHead.DataSize = static_cast<int32_t>(payload.size());
    // A plain packet keeps the size its head held before; readers do not use it.
    if (EnCoded() || FHead.CompressType != 0)
        written.DataSize = FHead.DataSize;
    writeHead(stream, written);
    stream.WriteBuffer(payload.constData(), payload.size());
}

void TEnDataPacketBase::LoadFromStreamEnCode(TStream& stream, bool useXML)
{
    readHead(stream, FHead);
    if (EnCoded() || FHead.CompressType == 1) {
        // The size comes from the stream, so for compressed data it is checked against what is
        // left before that many bytes are read.
        if (FHead.CompressType == 1 && (FHead.DataSize < 0 || FHead.DataSize > stream.Remaining()))
            throw Exception(decompressSizeError());
        LoadPayload(stream.ReadBytes(FHead.DataSize), useXML, true);
        return;
    }
    // A plain packet is read straight from the stream and its own format decides where it ends;
    // DataSize plays no part.
    if (useXML)
        LoadFromStreamXML(stream);
    else
        LoadFromStream(stream);
}

QString TEnDataPacketBase::EnCodeStrXML()
{
    TMemoryStream ms;
    SaveToStreamEnCode(ms, true);
    return TIdEncoderMIMEEx::EncodeBytes(ms.ToBytes());
}

void TEnDataPacketBase::SetEnCodeStrXML(const QString& text)
{
    TBytesReadStream ms(TIdDecoderMIMEEx::DecodeString(text));
    LoadFromStreamEnCode(ms, true);
}

// The packet owns the returned stream: it is valid until the next EnCodeStream, Clear or the
// packet's end. The head goes out as it stands, without an updated DataSize, which suits
// SetEnCodeStream because that reads to the end.
TStream& TEnDataPacketBase::EnCodeStream()
{
    const QByteArray payload = BuildPayload(false);
    FStream = std::make_unique<TMemoryStream>();
    writeHead(*FStream, FHead);
    FStream->WriteBuffer(payload.constData(), payload.size());
    // Rewound because EnCodeStr reads from the current position to the end.
    FStream->SetPosition(0);
    return *FStream;
}

void TEnDataPacketBase::SetEnCodeStream(TStream& stream)
{
    readHead(stream, FHead);
    // Takes everything after the head as payload, so nothing else may follow the packet in the
    // stream. Bytes after the compressed data are tolerated, hence exactSize is false.
    LoadPayload(stream.ReadBytes(stream.Remaining()), false, false);
}

QString TEnDataPacketBase::EnCodeStr() { return TIdEncoderMIMEEx::EncodeStream(EnCodeStream()); }

void TEnDataPacketBase::SetEnCodeStr(const QString& text)
{
    TBytesReadStream ms(TIdDecoderMIMEEx::DecodeString(text));
    SetEnCodeStream(ms);
}

// ---- TEnDataContainer

KV_CLASS_IMPL(TEnDataContainer, TEnDataPacketBase) {}

// A call from a constructor does not reach an override in a derived class, so such a class has to
// set its data class itself.
TEnDataContainer::TEnDataContainer() { SetDataClass(NewDataClass()); }
TEnDataContainer::~TEnDataContainer() = default;

// Replaces the inner packet and discards its content. A null class leaves none, and the container
// then carries DataStr instead.
void TEnDataContainer::SetDataClass(TDataPacketClass cls)
{
    FData.reset();
    FDataClass = cls;
    if (cls)
        FData.reset(TDataPacket::CreatePacket(cls));
}

void TEnDataContainer::SaveToStream(TStream& stream)
{
    // The inner packet takes precedence: while there is one, DataStr is neither written nor read.
    // Saving and loading must therefore use the same data class.
    if (FData)
        FData->SaveToStream(stream);
    else
        WriteStreamAnsiString(stream, DataStr);
}

void TEnDataContainer::LoadFromStream(TStream& stream)
{
    if (FData)
        FData->LoadFromStream(stream);
    else
        ReadStreamAnsiString(stream, DataStr);
}

void TEnDataContainer::XMLEnCode(TXMLNode XMLNode)
{
    // The XML form makes the same choice; DataStr is stored as text, so its bytes pass through the
    // ANSI conversion both ways.
    if (FData)
        FData->XMLEnCode(XMLNode);
    else
        WriteXMLText(XMLNode, QStringLiteral("DataStr"), FromAnsi(DataStr));
}

void TEnDataContainer::XMLDecode(TXMLNode XMLNode)
{
    if (FData)
        FData->XMLDecode(XMLNode);
    else
        DataStr = ToAnsi(ReadXMLText(XMLNode, QStringLiteral("DataStr")));
}

void TEnDataContainer::Clear()
{
    TEnDataPacketBase::Clear();
    if (FData)
        FData->Clear();
}

void TEnDataContainer::AssignFrom(TDataPacket* sou)
{
    TEnDataPacketBase::AssignFrom(sou);
    auto* s = dynamic_cast<TEnDataContainer*>(sou);
    if (FData) {
        // From another container the inner packet is taken, and nothing is copied if it has none.
        // Any other packet is itself assigned to the inner one.
        TDataPacket* from = s ? s->FData.get() : sou;
        if (from)
            FData->AssignFrom(from);
    } else if (s) {
        DataStr = s->DataStr;
    }
}

// ---- text coder

QString TIdEncoderMIMEEx::EncodeBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(MIMEExEncode(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QString TIdEncoderMIMEEx::EncodeStream(TStream& stream) { return EncodeBytes(stream.ReadBytes(stream.Remaining())); }

QByteArray TIdDecoderMIMEEx::DecodeString(const QString& text)
{
    std::string out;
    // A character beyond Latin-1 turns into "?", which is not in the alphabet either.
    const QByteArray ascii = text.toLatin1();
    if (!MIMEExDecode(std::string_view(ascii.constData(), static_cast<size_t>(ascii.size())), out))
        throw EConvertError(QStringLiteral("无效的编码文本"));
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

void TIdDecoderMIMEEx::DecodeToStream(const QString& text, TStream& stream)
{
    // The whole text is decoded before anything is written, so invalid text raises and leaves the
    // target stream untouched.
    const QByteArray bytes = DecodeString(text);
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

// ---- functions

QString EnCodeStrByKey(const QString& key, const QByteArray& data, bool allowCompress)
{
    // Empty data gives empty text without a head, and DeCodeStrByKey maps empty text back to empty
    // data.
    if (data.isEmpty())
        return {};
    TEnDataContainer c;
    // Compression starts above 1024 bytes: 1024 stay uncompressed, 1025 are compressed when the
    // caller allows it. The head records the choice, so the reader needs no flag.
    c.SetCompressType(allowCompress && data.size() > 1024 ? 1 : 0);
    c.SetEnCodeType(key.isEmpty() ? 0 : 1);
    c.SetEnCodeKey(key);
    c.DataStr = data;
    return c.EnCodeStr();
}

QByteArray DeCodeStrByKey(const QString& key, const QString& text)
{
    if (text.isEmpty())
        return {};
    TEnDataContainer c;
    // The key has to be set before the text, because SetEnCodeStr decrypts right away. Compress
    // and encode type come from the head in the text.
    c.SetEnCodeKey(key);
    c.SetEnCodeStr(text);
    return c.DataStr;
}

QString EncodeStreamMIMEEx(TStream& stream) { return TIdEncoderMIMEEx::EncodeStream(stream); }

void DecodeStringMIMEEx(const QString& text, TStream& stream) { TIdDecoderMIMEEx::DecodeToStream(text, stream); }
