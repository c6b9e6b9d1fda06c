// The service's information about one stored file.
#pragma once

#include "DataPacket.h"

class TFileInfo : public TDataPacket {
    KV_CLASS(TFileInfo)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    QString FileId;
    // 64 bits in memory and in the XML text; the binary form keeps its 32 bits.
    int64_t Size = 0;
    QString FileType;
    int32_t State = 0;
    QString Related;
    QString Attribs;
};
