// The versioned attributes of a file or folder on the remote file service.
#pragma once

#include "DataPacket.h"
#include "DateUtils.h"

class TFileAttribRec : public TDataPacket {
    KV_CLASS(TFileAttribRec)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // Data version of the entry on the service.
    int32_t DataVer = 0;
    // The client's synchronisation state of the file, or a task's action.
    int32_t DataTag = 0;
    QString LastModi;
    QString LastLock;
    TDateTime ModiDate = 0;
    int32_t RightMask = 0;

protected:
    // The six fields in their binary form; TFileIndex writes them a second time.
    void SaveAttribs(TStream& stream);
    void LoadAttribs(TStream& stream);
};
