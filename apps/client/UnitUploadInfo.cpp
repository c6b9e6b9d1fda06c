/*
 * Adds the service's verdict, the upload request and the version state to a TFileInfo and carries
 * them through stream, XML, copying and clearing. Each method leaves the file part to TFileInfo
 * and handles its own six fields. The stream is positional, so LoadFromStream must read in exactly
 * the order SaveToStream writes.
 */
#include "UnitUploadInfo.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TUploadInfo, TFileInfo) {}

void TUploadInfo::SaveToStream(TStream& stream)
{
    TFileInfo::SaveToStream(stream);
    WriteStreamInteger(stream, Code);
    WriteStreamString(stream, Msg);
    WriteStreamString(stream, ReqId);
    WriteStreamString(stream, Url);
    WriteStreamInteger(stream, DataVer);
    WriteStreamBoolean(stream, Finished);
}

void TUploadInfo::LoadFromStream(TStream& stream)
{
    TFileInfo::LoadFromStream(stream);
    ReadStreamInteger(stream, Code);
    ReadStreamString(stream, Msg);
    ReadStreamString(stream, ReqId);
    ReadStreamString(stream, Url);
    ReadStreamInteger(stream, DataVer);
    ReadStreamBoolean(stream, Finished);
}

void TUploadInfo::AssignFrom(TDataPacket* sou)
{
    // A plain TFileInfo fails this cast: these six fields then keep their values, while the source
    // is still passed on to the base.
    if (auto* s = dynamic_cast<TUploadInfo*>(sou)) {
        Code = s->Code;
        Msg = s->Msg;
        ReqId = s->ReqId;
        Url = s->Url;
        DataVer = s->DataVer;
        Finished = s->Finished;
    }
    TFileInfo::AssignFrom(sou);
}

void TUploadInfo::Clear()
{
    TFileInfo::Clear();
    Code = 0;
    Msg.clear();
    ReqId.clear();
    Url.clear();
    DataVer = 0;
    Finished = false;
}

void TUploadInfo::XMLEnCode(TXMLNode XMLNode)
{
    TFileInfo::XMLEnCode(XMLNode);
    // Code and Msg are written with the element writers here, whereas TLoginResult writes its own
    // as attributes, so the two answers are not read alike.
    WriteXMLInteger(XMLNode, QStringLiteral("Code"), Code);
    WriteXMLText(XMLNode, QStringLiteral("Msg"), Msg);
    WriteXMLText(XMLNode, QStringLiteral("ReqId"), ReqId);
    WriteXMLText(XMLNode, QStringLiteral("Url"), Url);
    WriteXMLInteger(XMLNode, QStringLiteral("DataVer"), DataVer);
    WriteXMLBoolean(XMLNode, QStringLiteral("Finished"), Finished);
}

void TUploadInfo::XMLDecode(TXMLNode XMLNode)
{
    TFileInfo::XMLDecode(XMLNode);
    // Each field is assigned from the reader's result, so none of the six keeps a value from an
    // earlier answer.
    Code = ReadXMLInteger(XMLNode, QStringLiteral("Code"));
    Msg = ReadXMLText(XMLNode, QStringLiteral("Msg"));
    ReqId = ReadXMLText(XMLNode, QStringLiteral("ReqId"));
    Url = ReadXMLText(XMLNode, QStringLiteral("Url"));
    DataVer = ReadXMLInteger(XMLNode, QStringLiteral("DataVer"));
    Finished = ReadXMLBoolean(XMLNode, QStringLiteral("Finished"));
}
