/*
 * Turns the entries of a report folder's order list, and the named groups holding such entries,
 * into a binary stream and into XML, and back. Each class supplies the same set of operations: a
 * save and load pair for the stream, an encode and decode pair for XML, a reset and a copy. A
 * group saves its own fields and then hands over to its item list, which in turn holds the single
 * entries. The stream is read by position and the XML by attribute name, so the two forms have
 * different rules for change.
 */
#include "ReportDef.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

KV_CLASS_IMPL(TReportItem, TDataPacket) {}
KV_CLASS_IMPL(TReportItems, TNorDataList) {}
KV_CLASS_IMPL(TReportGroup, TDataPacket) {}
KV_CLASS_IMPL(TPrintReportDef, TNorDataList) {}

// The fields go out without names or tags, so LoadFromStream must read them in this order and with
// these types. A field added to one side only shifts every later value. FFileName and FReportFile
// are kept in the XML form alone.
void TReportItem::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FCaption);
    WriteStreamInteger(stream, FDeep);
    WriteStreamString(stream, FPrintDef);
    WriteStreamString(stream, FPrintDefEx);
    WriteStreamString(stream, FXgTable);
    WriteStreamByte(stream, FHzTable ? 1 : 0);
    WriteStreamString(stream, FEnableFun);
    WriteStreamString(stream, FMemo);
    WriteStreamByte(stream, FSubHzTable ? 1 : 0);
}

void TReportItem::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    FCaption = ReadStreamString(stream);
    ReadStreamInteger(stream, FDeep);
    FPrintDef = ReadStreamString(stream);
    FPrintDefEx = ReadStreamString(stream);
    FXgTable = ReadStreamString(stream);
    // The flags are stored as one byte each; a value other than 0 reads as true.
    FHzTable = ReadStreamByte(stream) != 0;
    FEnableFun = ReadStreamString(stream);
    FMemo = ReadStreamString(stream);
    FSubHzTable = ReadStreamByte(stream) != 0;
}

void TReportItem::XMLEnCode(TXMLNode node)
{
    // Empty strings get no attribute at all, which keeps the XML short. Depth 0 and false flags
    // are left out below in the same way.
    auto text = [&node](const char* name, const QString& v) {
        if (!v.isEmpty())
            WriteXMLAttr(node, QString::fromLatin1(name), v);
    };
    text("Caption", FCaption);
    if (FDeep != 0)
        WriteXMLAttrInteger(node, QStringLiteral("Deep"), FDeep);
    text("PrintDef", FPrintDef);
    text("PrintDefEx", FPrintDefEx);
    text("XgTable", FXgTable);
    if (FHzTable)
        WriteXMLAttr(node, QStringLiteral("HzTable"), QStringLiteral("TRUE"));
    text("EnableFun", FEnableFun);
    text("Memo", FMemo);
    if (FSubHzTable)
        WriteXMLAttr(node, QStringLiteral("SubHzTable"), QStringLiteral("TRUE"));
    text("FileName", FFileName);
    text("ReportFile", FReportFile);
}

void TReportItem::XMLDecode(TXMLNode node)
{
    FCaption = ReadXMLAttr(node, QStringLiteral("Caption"));
    FDeep = ReadXMLAttrInteger(node, QStringLiteral("Deep"));
    FPrintDef = ReadXMLAttr(node, QStringLiteral("PrintDef"));
    FPrintDefEx = ReadXMLAttr(node, QStringLiteral("PrintDefEx"));
    FXgTable = ReadXMLAttr(node, QStringLiteral("XgTable"));
    FHzTable = ReadXMLAttrBoolean(node, QStringLiteral("HzTable"));
    FEnableFun = ReadXMLAttr(node, QStringLiteral("EnableFun"));
    FMemo = ReadXMLAttr(node, QStringLiteral("Memo"));
    FSubHzTable = ReadXMLAttrBoolean(node, QStringLiteral("SubHzTable"));
    FFileName = ReadXMLAttr(node, QStringLiteral("FileName"));
    FReportFile = ReadXMLAttr(node, QStringLiteral("ReportFile"));
}

void TReportItem::Clear()
{
    TDataPacket::Clear();
    // A new string field has to join this list, or a cleared item keeps its old text.
    for (QString* t : {&FCaption, &FPrintDef, &FPrintDefEx, &FXgTable, &FEnableFun, &FMemo, &FFileName, &FReportFile})
        t->clear();
    FDeep = 0;
    FHzTable = FSubHzTable = false;
}

void TReportItem::AssignFrom(TDataPacket* sou)
{
    // A source of another class, or the item itself, skips the field copy, but the base class
    // still gets its call.
    if (auto* s = dynamic_cast<TReportItem*>(sou); s && s != this) {
        FCaption = s->FCaption;
        FDeep = s->FDeep;
        FPrintDef = s->FPrintDef;
        FPrintDefEx = s->FPrintDefEx;
        FXgTable = s->FXgTable;
        FHzTable = s->FHzTable;
        FSubHzTable = s->FSubHzTable;
        FEnableFun = s->FEnableFun;
        FMemo = s->FMemo;
        FFileName = s->FFileName;
        FReportFile = s->FReportFile;
    }
    TDataPacket::AssignFrom(sou);
}

void TReportGroup::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FCaption);
    WriteStreamString(stream, FDocVer);
    // The items come last, after the group's own two strings, and are read back at the same place.
    FItems.SaveToStream(stream);
}

void TReportGroup::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    FCaption = ReadStreamString(stream);
    FDocVer = ReadStreamString(stream);
    FItems.LoadFromStream(stream);
}

void TReportGroup::XMLEnCode(TXMLNode node)
{
    if (!FCaption.isEmpty())
        WriteXMLAttr(node, QStringLiteral("Caption"), FCaption);
    if (!FDocVer.isEmpty())
        WriteXMLAttr(node, QStringLiteral("DocVer"), FDocVer);
    // The Items node is added even for a group without entries, unlike the two attributes above.
    FItems.XMLEnCode(AddXMLChild(node, QStringLiteral("Items")));
}

void TReportGroup::XMLDecode(TXMLNode node)
{
    FCaption = ReadXMLAttr(node, QStringLiteral("Caption"));
    FDocVer = ReadXMLAttr(node, QStringLiteral("DocVer"));
    ReadXMLPacket(node, QStringLiteral("Items"), &FItems);
}

void TReportGroup::Clear()
{
    TDataPacket::Clear();
    FCaption.clear();
    FDocVer.clear();
    FItems.ClearItems();
}

void TReportGroup::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TReportGroup*>(sou); s && s != this) {
        FCaption = s->FCaption;
        FDocVer = s->FDocVer;
        FItems.AssignFrom(&s->FItems);
    }
    TDataPacket::AssignFrom(sou);
}
