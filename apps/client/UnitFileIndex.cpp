/*
 * Carries one entry of the cloud listing through the binary stream and XML, and copies or clears
 * it. The base record handles the general file attributes, and this class adds the path, content
 * id, size, upload id and attribute text. The stream is read strictly in the order it was written,
 * whereas XML finds the values by name. Decoding XML can also mark the entry as having lost its
 * content at the service.
 */
#include "UnitFileIndex.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

#include <QtEndian>

KV_CLASS_IMPL(TFileIndex, TFileAttribRec) {}

void TFileIndex::SaveToStream(TStream& stream)
{
    TFileAttribRec::SaveToStream(stream);
    // The attribute fields travel twice; readers take this second copy.
    SaveAttribs(stream);
    WriteStreamString(stream, Path);
    WriteStreamString(stream, FileId);
    // Fixed at eight bytes, lowest first, whatever the machine: a size of 258 is written as 02 01
    // followed by six zero bytes.
    const qint64 size = qToLittleEndian<qint64>(Size);
    stream.WriteBuffer(&size, 8);
    WriteStreamString(stream, UploadId);
    WriteStreamString(stream, Attribs);
}

void TFileIndex::LoadFromStream(TStream& stream)
{
    TFileAttribRec::LoadFromStream(stream);
    // Reads the second copy of the attribute fields. Without this step its bytes would be taken
    // for Path.
    LoadAttribs(stream);
    ReadStreamString(stream, Path);
    ReadStreamString(stream, FileId);
    qint64 size = 0;
    stream.ReadBuffer(&size, 8);
    Size = qFromLittleEndian<qint64>(size);
    ReadStreamString(stream, UploadId);
    ReadStreamString(stream, Attribs);
}

void TFileIndex::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TFileIndex*>(sou)) {
        Path = s->Path;
        FileId = s->FileId;
        Size = s->Size;
        UploadId = s->UploadId;
        Attribs = s->Attribs;
    }
    TFileAttribRec::AssignFrom(sou);
}

void TFileIndex::Clear()
{
    TFileAttribRec::Clear();
    Path.clear();
    FileId.clear();
    Size = 0;
    UploadId.clear();
    Attribs.clear();
}

void TFileIndex::XMLEnCode(TXMLNode XMLNode)
{
    TFileAttribRec::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("Path"), Path);
    WriteXMLText(XMLNode, QStringLiteral("FileId"), FileId);
    // A size of 0 is not written; XMLDecode turns a blank or unreadable number back into 0.
    if (Size != 0)
        WriteXMLText(XMLNode, QStringLiteral("Size"), QString::number(Size));
    WriteXMLText(XMLNode, QStringLiteral("UploadId"), UploadId);
    WriteXMLText(XMLNode, QStringLiteral("Attribs"), Attribs);
}

void TFileIndex::XMLDecode(TXMLNode XMLNode)
{
    TFileAttribRec::XMLDecode(XMLNode);
    Path = ReadXMLText(XMLNode, QStringLiteral("Path"));
    FileId = ReadXMLText(XMLNode, QStringLiteral("FileId"));
    Size = StrToInt64Def(TakeXMLText(XMLNode, QStringLiteral("Size")).trimmed(), 0);
    UploadId = ReadXMLText(XMLNode, QStringLiteral("UploadId"));
    Attribs = ReadXMLText(XMLNode, QStringLiteral("Attribs"));
    // "true" in any letter case counts, with blanks around it dropped. Other text leaves DataTag
    // as it is. XMLEnCode writes no "Missing", so the mark does not return through this element.
    if (TakeXMLText(XMLNode, QStringLiteral("Missing")).trimmed().compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        DataTag = RemoteContentLost;
}
