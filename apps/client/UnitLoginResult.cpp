/*
 * Carries a login answer through the binary stream, XML attributes, copying and clearing:
 * TLoginInfo handles its part and this class adds Code and Msg. The stream holds no field names
 * here, so saving and loading must keep one order: base part, Code, Msg.
 */
#include "UnitLoginResult.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TLoginResult, TLoginInfo) {}

void TLoginResult::SaveToStream(TStream& stream)
{
    TLoginInfo::SaveToStream(stream);
    WriteStreamInteger(stream, Code);
    WriteStreamString(stream, Msg);
}

void TLoginResult::LoadFromStream(TStream& stream)
{
    TLoginInfo::LoadFromStream(stream);
    ReadStreamInteger(stream, Code);
    ReadStreamString(stream, Msg);
}

void TLoginResult::AssignFrom(TDataPacket* sou)
{
    // For a source of another type, or null, Code and Msg stay as they were.
    if (auto* s = dynamic_cast<TLoginResult*>(sou)) {
        Code = s->Code;
        Msg = s->Msg;
    }
    TLoginInfo::AssignFrom(sou);
}

void TLoginResult::Clear()
{
    Code = 0;
    Msg.clear();
    TLoginInfo::Clear();
}

void TLoginResult::XMLEnCode(TXMLNode XMLNode)
{
    TLoginInfo::XMLEnCode(XMLNode);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Code"), Code);
    WriteXMLAttr(XMLNode, QStringLiteral("Msg"), Msg);
}

void TLoginResult::XMLDecode(TXMLNode XMLNode)
{
    TLoginInfo::XMLDecode(XMLNode);
    Code = ReadXMLAttrInteger(XMLNode, QStringLiteral("Code"));
    Msg = ReadXMLAttr(XMLNode, QStringLiteral("Msg"));
}
