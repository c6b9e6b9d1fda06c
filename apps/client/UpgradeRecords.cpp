/*
 * Gives the upgrade records and lists their stream, XML, copy and clear behaviour. Each record
 * passes the shared part to TDataPacket and then handles its own fields: the stream goes by order,
 * XML by element name. 64-bit sizes have their own helpers for both forms. The lists build on
 * TNorDataList and name their record class in the constructor. A download record refers to
 * TUpgradeFileRec items, and refreshing the download list sums their progress into each record.
 */
#include "UpgradeRecords.h"

#include "Classes.h"
#include "RecordTextFields.h"
#include "StreamUtils.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <QtEndian>

namespace {

// Writes eight bytes, lowest first whatever the machine's byte order, so streams can be exchanged
// between machines: 258 goes out as 02 01 and six zero bytes.
void writeInt64(TStream& s, int64_t v)
{
    const int64_t le = qToLittleEndian(v);
    s.WriteBuffer(&le, sizeof le);
}

void readInt64(TStream& s, int64_t& v)
{
    // The bytes go into a local first, so v keeps its old value if ReadBuffer throws.
    int64_t le = 0;
    s.ReadBuffer(&le, sizeof le);
    v = qFromLittleEndian(le);
}

// Left out when 0, as the other number elements are.
void writeXMLInt64(TXMLNode node, const QString& name, int64_t v)
{
    // A missing element stands for 0, which fits readXMLInt64: it falls back to 0 when there is no
    // number to read.
    if (v != 0)
        WriteXMLText(node, name, QString::number(v));
}

int64_t readXMLInt64(TXMLNode node, const QString& name)
{
    // Blanks around the number are dropped, and text that is no number gives 0: " 42 " reads as
    // 42, "abc" as 0.
    return StrToInt64Def(ReadXMLText(node, name).trimmed(), 0);
}

// One table serves all six methods of TUpgradeFilePara. The order of the rows is the stream
// layout, so moving or inserting a row makes older streams unreadable; the names matter for XML
// only.
const TTextField<TUpgradeFilePara> ParaFields[] = {
    {"UserName", &TUpgradeFilePara::UserName},         {"RelativePath", &TUpgradeFilePara::RelativePath},
    {"SoftClassify", &TUpgradeFilePara::SoftClassify}, {"SoftName", &TUpgradeFilePara::SoftName},
    {"SoftVersion", &TUpgradeFilePara::SoftVersion},   {"FileName", &TUpgradeFilePara::FileName},
    {"UserIp", &TUpgradeFilePara::UserIp},             {"UserKey", &TUpgradeFilePara::UserKey},
};

} // namespace

// ---------------------------------------------------------------- TUpgradeFileRec

KV_CLASS_IMPL(TUpgradeFileRec, TDataPacket) {}

// The layout is positional and ends with ReceiveSize. SoftVersion is not part of it; that field
// travels by XML and AssignFrom.
void TUpgradeFileRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FileName);
    WriteStreamString(stream, FileVersion);
    writeInt64(stream, FileSize);
    WriteStreamString(stream, FileHash);
    WriteStreamString(stream, RelativePath);
    WriteStreamString(stream, SoftClassify);
    writeInt64(stream, ReceiveSize);
}

void TUpgradeFileRec::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, FileName);
    ReadStreamString(stream, FileVersion);
    readInt64(stream, FileSize);
    ReadStreamString(stream, FileHash);
    ReadStreamString(stream, RelativePath);
    ReadStreamString(stream, SoftClassify);
    readInt64(stream, ReceiveSize);
}

void TUpgradeFileRec::AssignFrom(TDataPacket* sou)
{
    // The fields are copied only from another TUpgradeFileRec; any other source, or null, goes to
    // the base call alone.
    if (auto* s = dynamic_cast<TUpgradeFileRec*>(sou)) {
        FileName = s->FileName;
        FileVersion = s->FileVersion;
        FileSize = s->FileSize;
        FileHash = s->FileHash;
        RelativePath = s->RelativePath;
        SoftClassify = s->SoftClassify;
        ReceiveSize = s->ReceiveSize;
        SoftVersion = s->SoftVersion;
    }
    TDataPacket::AssignFrom(sou);
}

void TUpgradeFileRec::Clear()
{
    TDataPacket::Clear();
    FileName.clear();
    FileVersion.clear();
    FileSize = 0;
    FileHash.clear();
    RelativePath.clear();
    SoftClassify.clear();
    ReceiveSize = 0;
    SoftVersion.clear();
}

void TUpgradeFileRec::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("FileName"), FileName);
    WriteXMLText(XMLNode, QStringLiteral("FileVersion"), FileVersion);
    // Sizes are written as decimal text from the full 64 bits, so a file of 5000000000 bytes keeps
    // its size.
    writeXMLInt64(XMLNode, QStringLiteral("FileSize"), FileSize);
    WriteXMLText(XMLNode, QStringLiteral("FileHash"), FileHash);
    WriteXMLText(XMLNode, QStringLiteral("RelativePath"), RelativePath);
    WriteXMLText(XMLNode, QStringLiteral("SoftClassify"), SoftClassify);
    writeXMLInt64(XMLNode, QStringLiteral("ReceiveSize"), ReceiveSize);
    // SoftVersion is optional: when it is empty, no element is added.
    if (!SoftVersion.isEmpty())
        WriteXMLText(XMLNode, QStringLiteral("SoftVersion"), SoftVersion);
}

void TUpgradeFileRec::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FileName = ReadXMLText(XMLNode, QStringLiteral("FileName"));
    FileVersion = ReadXMLText(XMLNode, QStringLiteral("FileVersion"));
    FileSize = readXMLInt64(XMLNode, QStringLiteral("FileSize"));
    FileHash = ReadXMLText(XMLNode, QStringLiteral("FileHash"));
    RelativePath = ReadXMLText(XMLNode, QStringLiteral("RelativePath"));
    SoftClassify = ReadXMLText(XMLNode, QStringLiteral("SoftClassify"));
    ReceiveSize = readXMLInt64(XMLNode, QStringLiteral("ReceiveSize"));
    SoftVersion = ReadXMLText(XMLNode, QStringLiteral("SoftVersion"));
}

// ---------------------------------------------------------------- TDownLoadFileRec

KV_CLASS_IMPL(TDownLoadFileRec, TDataPacket) {}

// Sums the items afresh instead of adding to the old total, so repeated calls give the same
// result: items with 100 and 250 received give 350 each time. Without items the total becomes 0.
int64_t TDownLoadFileRec::ReGetFileReceiveSize()
{
    int64_t sum = 0;
    // The pointers are followed unchecked, so each item must be non-null and still exist.
    for (TUpgradeFileRec* r : Items)
        sum += r->ReceiveSize;
    ReceiveSize = sum;
    return sum;
}

// Stores the totals and the position but not Items. A record loaded into a new object thus has its
// ReceiveSize and no items, and calling ReGetFileReceiveSize before items are added would replace
// that figure with 0.
void TDownLoadFileRec::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FileName);
    writeInt64(stream, FileSize);
    writeInt64(stream, ReceiveSize);
    WriteStreamInteger(stream, ItemIndex);
    WriteStreamString(stream, ErrorMsg);
    WriteStreamString(stream, SoftClassify);
}

// Must mirror SaveToStream field by field; the two sizes take eight bytes each, so reading one
// with ReadStreamInteger would put the rest out of step.
void TDownLoadFileRec::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    ReadStreamString(stream, FileName);
    readInt64(stream, FileSize);
    readInt64(stream, ReceiveSize);
    ReadStreamInteger(stream, ItemIndex);
    ReadStreamString(stream, ErrorMsg);
    ReadStreamString(stream, SoftClassify);
}

void TDownLoadFileRec::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TDownLoadFileRec*>(sou)) {
        FileName = s->FileName;
        FileSize = s->FileSize;
        ReceiveSize = s->ReceiveSize;
        ItemIndex = s->ItemIndex;
        ErrorMsg = s->ErrorMsg;
        SoftClassify = s->SoftClassify;
        // Items belongs to a copy, although neither the stream nor the XML carries it.
        Items = s->Items;
    }
    TDataPacket::AssignFrom(sou);
}

void TDownLoadFileRec::Clear()
{
    TDataPacket::Clear();
    Items.clear();
}

// Items is left out here as in the stream, and a FileSize or ReceiveSize of 0 adds no element.
void TDownLoadFileRec::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    WriteXMLText(XMLNode, QStringLiteral("FileName"), FileName);
    writeXMLInt64(XMLNode, QStringLiteral("FileSize"), FileSize);
    writeXMLInt64(XMLNode, QStringLiteral("ReceiveSize"), ReceiveSize);
    WriteXMLInteger(XMLNode, QStringLiteral("ItemIndex"), ItemIndex);
    WriteXMLText(XMLNode, QStringLiteral("ErrorMsg"), ErrorMsg);
    WriteXMLText(XMLNode, QStringLiteral("SoftClassify"), SoftClassify);
}

void TDownLoadFileRec::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    FileName = ReadXMLText(XMLNode, QStringLiteral("FileName"));
    FileSize = readXMLInt64(XMLNode, QStringLiteral("FileSize"));
    ReceiveSize = readXMLInt64(XMLNode, QStringLiteral("ReceiveSize"));
    ItemIndex = ReadXMLInteger(XMLNode, QStringLiteral("ItemIndex"));
    ErrorMsg = ReadXMLText(XMLNode, QStringLiteral("ErrorMsg"));
    SoftClassify = ReadXMLText(XMLNode, QStringLiteral("SoftClassify"));
}

// ---------------------------------------------------------------- TUpgradeFilePara

KV_CLASS_IMPL(TUpgradeFilePara, TDataPacket) {}

void TUpgradeFilePara::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    // The lambda gets each member by reference in table order and has no use for the name.
    EachTextField(*this, ParaFields, [&](const QString&, QString& v) { WriteStreamString(stream, v); });
}

void TUpgradeFilePara::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    // Runs over the same table as SaveToStream, so a new row changes writing and reading together
    // and the two stay in step.
    EachTextField(*this, ParaFields, [&](const QString&, QString& v) { ReadStreamString(stream, v); });
}

void TUpgradeFilePara::AssignFrom(TDataPacket* sou)
{
    // Without a TUpgradeFilePara as source nothing is copied here, and the fields keep their
    // values.
    if (auto* s = dynamic_cast<TUpgradeFilePara*>(sou))
        CopyTextFields(*this, *s, ParaFields);
    TDataPacket::AssignFrom(sou);
}

void TUpgradeFilePara::Clear()
{
    TDataPacket::Clear();
    EachTextField(*this, ParaFields, [](const QString&, QString& v) { v.clear(); });
}

void TUpgradeFilePara::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    // The first column of the table becomes the element name, so renaming a row must be agreed
    // with the side that reads the XML.
    EachTextField(*this, ParaFields, [&](const QString& n, QString& v) { WriteXMLText(XMLNode, n, v); });
}

void TUpgradeFilePara::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    EachTextField(*this, ParaFields, [&](const QString& n, QString& v) { v = ReadXMLText(XMLNode, n); });
}

// ---------------------------------------------------------------- lists

KV_CLASS_IMPL(TUpgradeFileList, TNorDataList) {}

// Set in the constructor, so the list knows its record class before any record is loaded or added.
TUpgradeFileList::TUpgradeFileList() { SetNewRecordClass(TUpgradeFileRec::StaticClass()); }

void TUpgradeFileList::AssignFrom(TDataPacket* sou)
{
    // Signature and Expires belong to the list as a whole, not to a record. They are taken only
    // from another TUpgradeFileList; the base call gets the source in either case.
    if (auto* s = dynamic_cast<TUpgradeFileList*>(sou)) {
        Signature = s->Signature;
        Expires = s->Expires;
    }
    TNorDataList::AssignFrom(sou);
}

void TUpgradeFileList::Clear()
{
    TNorDataList::Clear();
    Signature.clear();
    Expires = 0;
}

void TUpgradeFileList::XMLEnCode(TXMLNode XMLNode)
{
    TNorDataList::XMLEnCode(XMLNode);
    if (Expires != 0)
        writeXMLInt64(XMLNode, QStringLiteral("Expires"), Expires);
    // Signature is passed on even when it is empty, while an Expires of 0 adds no element.
    WriteXMLText(XMLNode, QStringLiteral("Signature"), Signature);
}

void TUpgradeFileList::XMLDecode(TXMLNode XMLNode)
{
    TNorDataList::XMLDecode(XMLNode);
    // Trimmed because line breaks or indentation around the text in the XML would otherwise become
    // part of the signature and spoil a comparison.
    Signature = ReadXMLText(XMLNode, QStringLiteral("Signature")).trimmed();
    Expires = readXMLInt64(XMLNode, QStringLiteral("Expires"));
}

KV_CLASS_IMPL(TUpgradeFileParaList, TNorDataList) {}

// Names TUpgradeFilePara as the record class; this is the list that GetUpgradeListByParaList sends
// as XML.
TUpgradeFileParaList::TUpgradeFileParaList() { SetNewRecordClass(TUpgradeFilePara::StaticClass()); }

KV_CLASS_IMPL(TDownLoadFileList, TNorDataList) {}

TDownLoadFileList::TDownLoadFileList() { SetNewRecordClass(TDownLoadFileRec::StaticClass()); }

// Brings the ReceiveSize of each download up to date. Call it after the progress of items has
// changed, because the totals do not follow by themselves. An empty list is left as it is.
void TDownLoadFileList::Refresh()
{
    // Items(i) is the list's accessor for a download record, not the Items field inside that
    // record, which ReGetFileReceiveSize goes through.
    for (int i = 0; i < GetCount(); ++i)
        Items(i)->ReGetFileReceiveSize();
}
