// The login of a signed-in user, as the authorization service hands it out.
#pragma once

#include "DataPacket.h"

class TLoginInfo : public TDataPacket {
    KV_CLASS(TLoginInfo)
public:
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    // All values are attributes of the record's element.
    void XMLDecode(TXMLNode XMLNode) override;
    void XMLEnCode(TXMLNode XMLNode) override;

    QString Token;
    QString UserId;
    QString NickName;
    QString Name;
    // Lifetime of the token in seconds.
    int32_t Expire = 0;
    QString Secret;
};
