// A login answer: the login, and whether the service accepted it.
#pragma once

#include "UnitLoginInfo.h"

class TLoginResult : public TLoginInfo {
    KV_CLASS(TLoginResult)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    // 0: accepted; otherwise Msg says why not.
    int32_t Code = 0;
    QString Msg;
};
