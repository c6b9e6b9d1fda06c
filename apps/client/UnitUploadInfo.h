// The answer of StartUpload and CompleteUpload.
#pragma once

#include "UnitFileInfo.h"

class TUploadInfo : public TFileInfo {
    KV_CLASS(TUploadInfo)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // Non-zero: the service refused, Msg tells why.
    int32_t Code = 0;
    QString Msg;
    // The upload request to complete, and the object-store address to put the content to.
    QString ReqId;
    QString Url;
    int32_t DataVer = 0;
    // The service holds the content; DataVer is the file's version.
    bool Finished = false;
};
