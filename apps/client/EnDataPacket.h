// Enciphered data packets: an 8-byte head, then the packet's binary (or XML)
// form, compressed with zlib at the fastest level when CompressType is 1 and
// enciphered in place when a key and a cipher type are set. The container
// carries a packet or a plain ANSI text; its printable form is the MIMEEx text.
#pragma once

#include "DataPacket.h"
#include "EncryptBase.h"

#include <QByteArray>
#include <QString>

#include <memory>


class TEnDataPacketBase : public TDataPacket {
    KV_CLASS(TEnDataPacketBase)
public:
    TEnDataPacketBase();
    ~TEnDataPacketBase() override;

    void Clear() override;
    // Clear, and the tag, the key and the head emptied.
    void ClearAll();
    void AssignFrom(TDataPacket* sou) override;

    // EnCodeType 1 gives the default cipher class, anything else none.
    virtual TEncryptClass CipherClassOf(int32_t encodeType) const;
    virtual void DeCodeData(void* buffer, int64_t count);
    virtual void EnCodeData(void* buffer, int64_t count);

    // EnCodeType 1 and an own cipher of cls (the default class when nullptr)
    // keyed with EnCodeKey, used from then on.
    void CreateDefaultCliper(TEncryptClass cls = nullptr);

    // Head with DataSize, then the packet (XML form when useXML).
    void SaveToStreamEnCode(TStream& stream, bool useXML);
    // Raises "Decompress Size Error" when the compressed length is not DataSize.
    void LoadFromStreamEnCode(TStream& stream, bool useXML);

    QString EnCodeStrXML();
    void SetEnCodeStrXML(const QString& text);
    // The compact form (head as it stands, then the payload), at position 0.
    TStream& EnCodeStream();
    // Loads from the compact form at the stream's position.
    void SetEnCodeStream(TStream& stream);
    QString EnCodeStr();
    // Raises EConvertError for text that is not MIMEEx text.
    void SetEnCodeStr(const QString& text);

    QString EnCodeKey() const { return FEnCodeKey; }
    void SetEnCodeKey(const QString& key);
    uint16_t EnCodeType() const { return FHead.EnCodeType; }
    void SetEnCodeType(uint16_t v) { FHead.EnCodeType = v; }
    uint16_t CompressType() const { return FHead.CompressType; }
    void SetCompressType(uint16_t v) { FHead.CompressType = v; }
    const TPacketHead& Head() const { return FHead; }
    bool EnCoded() const { return !FEnCodeKey.isEmpty() && FHead.EnCodeType != 0; }
    TEncryptBase* Cliper() const { return FCliper; }
    void SetCliper(TEncryptBase* cipher) { FCliper = cipher; }

    QString UTag;

private:
    // With the cipher in use, or one made for the key and freed again.
    void CodeData(void* buffer, int64_t count, bool decode);
    // The packet's form, compressed and enciphered as the head says.
    QByteArray BuildPayload(bool useXML);
    // Deciphers, decompresses and loads a payload; exactSize: the compressed
    // data must fill the payload to its last byte.
    void LoadPayload(QByteArray payload, bool useXML, bool exactSize);

    QString FEnCodeKey;
    std::unique_ptr<TMemoryStream> FStream;
    TPacketHead FHead;
    TEncryptBase* FCliper = nullptr;
    std::unique_ptr<TEncryptBase> FDefaultCliper;
};

class TEnDataContainer : public TEnDataPacketBase {
    KV_CLASS(TEnDataContainer)
public:
    // A descendant that carries a packet calls SetDataClass(NewDataClass())
    // in its own constructor.
    TEnDataContainer();
    ~TEnDataContainer() override;

    virtual TDataPacketClass NewDataClass() const { return nullptr; }

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    void Clear() override;
    void AssignFrom(TDataPacket* sou) override;

    TDataPacketClass DataClass() const { return FDataClass; }
    // Frees the carried packet and makes a new one of cls (none for nullptr).
    void SetDataClass(TDataPacketClass cls);
    TDataPacket* Data() const { return FData.get(); }

    // Carried when there is no Data; bytes in the ANSI code page.
    QByteArray DataStr;

private:
    TDataPacketClass FDataClass = nullptr;
    std::unique_ptr<TDataPacket> FData;
};

// Base64 layout over the system's own alphabet.
class TIdEncoderMIMEEx {
public:
    static QString EncodeBytes(const QByteArray& bytes);
    // From the stream's position to its end.
    static QString EncodeStream(TStream& stream);
};

class TIdDecoderMIMEEx {
public:
    // Raises EConvertError for text outside the alphabet or of a wrong length.
    static QByteArray DecodeString(const QString& text);
    static void DecodeToStream(const QString& text, TStream& stream);
};

// The container text of data: enciphered when key is not empty, compressed
// when allowed and data is longer than 1024 bytes. Empty data gives "".
QString EnCodeStrByKey(const QString& key, const QByteArray& data, bool allowCompress);
// Raises what decoding raises (bad text, bad compressed data, short data).
QByteArray DeCodeStrByKey(const QString& key, const QString& text);

QString EncodeStreamMIMEEx(TStream& stream);
void DecodeStringMIMEEx(const QString& text, TStream& stream);
