// A device bound to a user.
#pragma once

#include "DataPacket.h"
#include "DateUtils.h"

class TDeviceInfo : public TDataPacket {
    KV_CLASS(TDeviceInfo)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    // Every value is an attribute of the record's element.
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    QString DevId, devType, Name, UnitId, Unit, IP;
    int32_t Port = 0;
    QString HostName, HostTag;
    TDateTime RegTime = 0;
    QString State;
    TDateTime ReportTime = 0;
    QString Memo;
};
