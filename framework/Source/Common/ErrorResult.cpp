/*
 * Carries an error's code and message through binary streams, XML and copies between packets. Each
 * override also runs its TDataPacket counterpart, so the inherited part travels along.
 */
#include "ErrorResult.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TError_Result, TDataPacket) {}

void TError_Result::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, Code);
    WriteStreamString(stream, Msg);
}

void TError_Result::LoadFromStream(TStream& stream)
{
    // Must read in the order SaveToStream writes: base part, Code, then Msg.
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, Code);
    ReadStreamString(stream, Msg);
}

void TError_Result::AssignFrom(TDataPacket* sou)
{
    // For null or another packet type, Code and Msg keep their values.
    if (auto* s = dynamic_cast<TError_Result*>(sou)) {
        Code = s->Code;
        Msg = s->Msg;
    }
    TDataPacket::AssignFrom(sou);
}

void TError_Result::Clear()
{
    TDataPacket::Clear();
    Code.clear();
    Msg.clear();
}

void TError_Result::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLAttr(XMLNode, QStringLiteral("Code"), Code);
    WriteXMLText(XMLNode, QStringLiteral("Msg"), Msg);
}

void TError_Result::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    Code = ReadXMLAttr(XMLNode, QStringLiteral("Code"));
    Msg = ReadXMLText(XMLNode, QStringLiteral("Msg"));
}
