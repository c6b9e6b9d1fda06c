// The error answer of the makers' services, as the client and the macro
// library decode it.
#pragma once

#include "DataPacket.h"

#include <QString>

// The error answer of a service: Code as an attribute, Msg as a child element.
class TError_Result : public TDataPacket {
    KV_CLASS(TError_Result)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    QString Code;
    QString Msg;
};
