/*
 * Carries the result of a login, the token with the user's id, names, expiry and secret, through a
 * binary stream and XML attributes, and copies or clears it. The base packet comes first when
 * saving and loading. A new field has to be added to all six methods, at the same place in both
 * stream methods.
 */
#include "UnitLoginInfo.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TLoginInfo, TDataPacket) {}

void TLoginInfo::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // Four strings follow one another here, so a changed order would load without an error and put
    // the values in the wrong fields.
    WriteStreamString(stream, Token);
    WriteStreamString(stream, UserId);
    WriteStreamString(stream, NickName);
    WriteStreamString(stream, Name);
    WriteStreamInteger(stream, Expire);
    WriteStreamString(stream, Secret);
}

void TLoginInfo::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, Token);
    ReadStreamString(stream, UserId);
    ReadStreamString(stream, NickName);
    ReadStreamString(stream, Name);
    ReadStreamInteger(stream, Expire);
    ReadStreamString(stream, Secret);
}

void TLoginInfo::AssignFrom(TDataPacket* sou)
{
    // Only another TLoginInfo supplies these fields; for a different packet or null they keep
    // their values, and the base class still gets the source.
    if (auto* s = dynamic_cast<TLoginInfo*>(sou)) {
        Token = s->Token;
        UserId = s->UserId;
        NickName = s->NickName;
        Name = s->Name;
        Expire = s->Expire;
        Secret = s->Secret;
    }
    TDataPacket::AssignFrom(sou);
}

void TLoginInfo::Clear()
{
    Token.clear();
    UserId.clear();
    NickName.clear();
    Name.clear();
    Expire = 0;
    Secret.clear();
    TDataPacket::Clear();
}

void TLoginInfo::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("Token"), Token);
    WriteXMLAttr(XMLNode, QStringLiteral("UserId"), UserId);
    WriteXMLAttr(XMLNode, QStringLiteral("NickName"), NickName);
    WriteXMLAttr(XMLNode, QStringLiteral("Name"), Name);
    // Expire is passed on as a bare number; nothing in this class checks whether the login has run
    // out.
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Expire"), Expire);
    WriteXMLAttr(XMLNode, QStringLiteral("Secret"), Secret);
}

void TLoginInfo::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    // Each field is overwritten with what the reader returns, so a reused object keeps no token or
    // secret of the previous user.
    Token = ReadXMLAttr(XMLNode, QStringLiteral("Token"));
    UserId = ReadXMLAttr(XMLNode, QStringLiteral("UserId"));
    NickName = ReadXMLAttr(XMLNode, QStringLiteral("NickName"));
    Name = ReadXMLAttr(XMLNode, QStringLiteral("Name"));
    Expire = ReadXMLAttrInteger(XMLNode, QStringLiteral("Expire"));
    Secret = ReadXMLAttr(XMLNode, QStringLiteral("Secret"));
}
