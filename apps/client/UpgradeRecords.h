// The records of the online upgrade: one file of an upgrade (the service's
// answer), a group of files of one module class as the thread downloads them,
// one installed module as the service is asked about it, and their lists.
#pragma once

#include "DataList.h"

#include <QString>

#include <cstdint>
#include <vector>

class TUpgradeFileRec : public TDataPacket {
    KV_CLASS(TUpgradeFileRec)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // Name of the file in the work folder.
    QString FileName;
    // Version text of the file; shown as the group name.
    QString FileVersion;
    // Files of size 0 or less are skipped.
    int64_t FileSize = 0;
    // MD5 of the content in hex, compared without regard to case.
    QString FileHash;
    // Path below the download base, "\" or "/" separated.
    QString RelativePath;
    // Module class; files are grouped by it.
    QString SoftClassify;
    // Bytes received so far.
    int64_t ReceiveSize = 0;
    // The installed version the request named; signed with the list and kept
    // in its XML form only (child "SoftVersion").
    QString SoftVersion;
};

// The files of one module class. The children are references into the
// upgrade list; they are neither owned, stored nor coded.
class TDownLoadFileRec : public TDataPacket {
    KV_CLASS(TDownLoadFileRec)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // ReceiveSize := the children's sum, returned.
    int64_t ReGetFileReceiveSize();

    // The highest FileVersion of the children.
    QString FileName;
    // Sum of the children's sizes.
    int64_t FileSize = 0;
    int64_t ReceiveSize = 0;
    // Position of the first child in the upgrade list.
    int32_t ItemIndex = 0;
    // Last error of one of the children.
    QString ErrorMsg;
    QString SoftClassify;
    std::vector<TUpgradeFileRec*> Items;
};

// One installed module as the service is asked about it.
class TUpgradeFilePara : public TDataPacket {
    KV_CLASS(TUpgradeFilePara)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    QString UserName;
    QString RelativePath;
    QString SoftClassify;
    QString SoftName;
    QString SoftVersion;
    QString FileName;
    QString UserIp;
    QString UserKey;
};

// The service's answer. Signature travels only in the XML form, as the child
// element "Signature" (Base64 of an Ed25519 signature over UpgradeSignedText):
// a client that does not know it skips it.
class TUpgradeFileList : public TNorDataList {
    KV_CLASS(TUpgradeFileList)
public:
    TUpgradeFileList();
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    TUpgradeFileRec* Items(int Index) const { return static_cast<TUpgradeFileRec*>(GetItems(Index)); }

    QString Signature;
    // Unix time after which the list is void; signed, XML form only (child "Expires").
    int64_t Expires = 0;
};

class TUpgradeFileParaList : public TNorDataList {
    KV_CLASS(TUpgradeFileParaList)
public:
    TUpgradeFileParaList();
    TUpgradeFilePara* Items(int Index) const { return static_cast<TUpgradeFilePara*>(GetItems(Index)); }
};

class TDownLoadFileList : public TNorDataList {
    KV_CLASS(TDownLoadFileList)
public:
    TDownLoadFileList();
    TDownLoadFileRec* Items(int Index) const { return static_cast<TDownLoadFileRec*>(GetItems(Index)); }
    // ReGetFileReceiveSize on every item.
    void Refresh();
};
