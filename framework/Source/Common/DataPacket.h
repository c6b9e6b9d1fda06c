// TDataPacket: the base of every stored record. A 32-bit id and status, an
// optional GUID, the version it writes and the version it last read, binary
// coding, copying and cloning.
#pragma once

#include "Classes.h"
#include "Guid.h"
#include "InterfaceBase.h"

#include <QByteArray>
#include <memory>

// Memo stores of tables and documents: data kept outside a record under its GUID.
class IMemoManagerBuffer {
public:
    static constexpr const char* IIDText = "{5204E3BC-158A-47D5-81B9-8CC4D4D64628}";
    virtual ~IMemoManagerBuffer() = default;
    // Writes everything kept under owner into stream.
    virtual void ExportMemos(const GUID& owner, TStream& stream) = 0;
    // Stores the stream's content under owner.
    virtual void ImportMemos(const GUID& owner, TStream& stream) = 0;
    virtual void ExportAll(TStream& stream) = 0;
    virtual void ImportAll(TStream& stream) = 0;
};

class TDataPacket;
class TXMLNode;  // XMLUtils.h
using TDataPacketClass = const TClassInfo*;

class TDataPacket : public TInterfaceBase {
    KV_CLASS(TDataPacket)
public:
    TDataPacket();
    ~TDataPacket() override;
    TDataPacket(const TDataPacket&) = delete;
    TDataPacket& operator=(const TDataPacket&) = delete;

    virtual void SaveToStream(TStream& stream);
    virtual void LoadFromStream(TStream& stream);
    virtual void AssignFrom(TDataPacket* sou);
    virtual void Clear();
    virtual int Compare(TDataPacket* rec);
    virtual int CopyMemoBuffer(IMemoManagerBuffer* des, IMemoManagerBuffer* sou, bool GenNewId);
    virtual TDataPacket* Clone();
    virtual void CloneFrom(TDataPacket* sou);

    // XML coding: one child element per field under XMLNode, base class first.
    virtual void XMLDecode(TXMLNode XMLNode);
    virtual void XMLEnCode(TXMLNode XMLNode);
    // Name of the root element of XMLText ("QzDataPacket" in the base).
    virtual QString GetXMLTagName() const;
    // The packet as an XML document: declaration (gb2312) and root element.
    virtual QString GetXMLText();
    // Clears the packet, then decodes the top-level element named GetXMLTagName()
    // (letter case counts); text that does not parse leaves the packet cleared.
    virtual void SetXMLText(const QString& Value);
    QString XMLText() { return GetXMLText(); }

    // XMLText in the ANSI code page, CR LF after each line, no byte-order mark.
    void SaveToXMLFile(const QString& FileName);
    // Text lines (UTF-8 or UTF-16 by byte-order mark, else ANSI) into XMLText.
    void LoadFromXMLFile(const QString& FileName);
    // Root "QzDataPacket" whatever GetXMLTagName says; optionally indented.
    // encoding "utf-8" (with byte-order mark), "gbk"/"gb2312"/empty (code page
    // 936); anything else raises "不支持的格式: " + encoding and writes nothing.
    void SaveToXmlFileEx(const QString& FileName, bool format, const QString& encoding);
    // int32 byte length, then XMLText in the ANSI code page.
    void SaveToStreamXML(TStream& stream);
    void LoadFromStreamXML(TStream& stream);
    // The whole stream from position 0 as ANSI text into XMLText.
    void LoadFromXmlFile(TStream& stream);
    QString ToString() const override { return {}; }

    void SaveToFile(const QString& FileName);
    void LoadFromFile(const QString& FileName);
    QByteArray SaveToSafeArray();
    void LoadFromSafeArray(const QByteArray& ary);

    // A new instance of the own class with this packet's data, without GUIDs; the caller owns it.
    TDataPacket* NewCopy();

    // Never lowers the version.
    void RaiseVersion(int32_t v);

    bool GetStatusSet(int n) const;
    void SetStatusSet(int n, bool v);

    int32_t LoadVersion() const { return FLoadVersion; }
    int32_t Version() const { return FVersion; }
    int32_t ID() const { return FID; }
    void SetID(int32_t v) { FID = v; }
    int32_t RID() const { return FID; }
    void SetRID(int32_t v) { FID = v; }
    int32_t DataStatus() const { return FStatus; }
    void SetDataStatus(int32_t v) { FStatus = v; }
    bool NeedUpdate() const { return FChanged; }
    void SetNeedUpdate(bool v) { FChanged = v; }

    const GUID* PUniqID() const { return FPUniqID.get(); }
    void SetPUniqID(const GUID* g);
    bool HasUniqID() const { return FPUniqID != nullptr; }
    // Creates a GUID when the packet has none.
    GUID UniqID();
    void SetUniqID(const GUID& g);
    QString UniqIDStr();
    void SetUniqIDStr(const QString& s);

    // Creates an instance of a packet class; raises when the class is not a packet.
    static TDataPacket* CreatePacket(TDataPacketClass cls);

    // Depth of nested CloneFrom calls on this thread.
    static int CloneDepth();

protected:
    int32_t FLoadVersion = 0;
    int32_t FVersion = 1000;
    int32_t FID = 0;
    int32_t FStatus = 0;
    std::unique_ptr<GUID> FPUniqID;
    bool FChanged = false;
};

// Memory stream whose capacity grows in steps of twice its size (64 KiB to 32 MiB).
class TMyMemoryStream : public TMemoryStream {
protected:
    int64_t CalcCapacity(int64_t newCapacity) override;
};
