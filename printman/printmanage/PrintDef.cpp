/*
 * Implements one row of the print tree: its cells, its visibility, its copying and storage, and
 * the kind of report it stands for. The stream form is positional, so saving and loading must keep
 * the same order, while the XML form finds values by name. Visibility depends on the global
 * CurPrintGroupIndex as well as on the row itself. The report kind is not stored but worked out
 * from the name, file path and reference table at each call.
 */
#include "PrintDef.h"

#include "StreamUtils.h"
#include "XMLUtils.h"

#include <QFileInfo>

// Shared by all rows: changing it changes which grouped rows ShowRows lets through.
int CurPrintGroupIndex = 0;

KV_CLASS_IMPL(TPrintTreeTblRec, TAdvStrRec) {}

TPrintTreeTblRec::TPrintTreeTblRec() { RaiseVersion(RecVersion); }

QString TPrintTreeTblRec::GetValue(int Col)
{
    if (Col == 0)
        return QString::number(row);
    if (Col == 1)
        return FReportName;
    return {};
}

QString TPrintTreeTblRec::GetDspValue(int Col) { return GetValue(Col); }

// Column 0 is computed from the row number, so writes to it, as to other columns, are ignored.
void TPrintTreeTblRec::SetValue(int Col, const QString& v)
{
    if (Col == 1)
        FReportName = v;
}

// Clear sets the group type to 1, so a cleared row's name cannot be edited until the type is 2
// again.
bool TPrintTreeTblRec::EnableEdit(int col) { return col == 1 && FGroupType == 2; }

int TPrintTreeTblRec::ShowRows()
{
    // A negative group index means the row is in no group. With current group 0, rows of index -1
    // and 0 get the base class's answer, and a row of index 1 takes no space.
    if (FIsGroup || (FGroupIndex >= 0 && FGroupIndex != CurPrintGroupIndex))
        return 0;
    return TAdvStrRec::ShowRows();
}

void TPrintTreeTblRec::Clear()
{
    TAdvStrRec::Clear();
    FReportName.clear();
    FFileName.clear();
    FUsedTag = false;
    FIsGroup = false;
    FGroupIndex = -1;
    FGroupType = 1;
    FSelNum = 0;
}

void TPrintTreeTblRec::AssignFrom(TDataPacket* sou)
{
    // A source of another type, or the row itself, skips these fields but still reaches the base
    // class.
    if (auto* s = dynamic_cast<TPrintTreeTblRec*>(sou); s && s != this) {
        FReportName = s->FReportName;
        FPrintDef = s->FPrintDef;
        FPrintDefEx = s->FPrintDefEx;
        FRefTable = s->FRefTable;
        FDefaultSel = s->FDefaultSel;
        FPrintTblType = s->FPrintTblType;
        FEnabled = s->FEnabled;
        FSplitter = s->FSplitter;
        FDocGUID = s->FDocGUID;
        FUsedTag = s->FUsedTag;
        FDoc = s->FDoc;
        FIsMenu = s->FIsMenu;
        FIsGroup = s->FIsGroup;
        FFileName = s->FFileName;
        FRootDir = s->FRootDir;
    }
    TAdvStrRec::AssignFrom(sou);
}

void TPrintTreeTblRec::SaveToStream(TStream& stream)
{
    // The values carry no tags, so their order is the format. A new field belongs at the end, with
    // a version test in LoadFromStream.
    TAdvStrRec::SaveToStream(stream);
    WriteStreamString(stream, FReportName);
    WriteStreamString(stream, FPrintDef);
    WriteStreamString(stream, FRefTable);
    WriteStreamByte(stream, FDefaultSel ? 1 : 0);
    WriteStreamInteger(stream, FPrintTblType);
    WriteStreamByte(stream, FEnabled ? 1 : 0);
    WriteStreamByte(stream, FSplitter ? 1 : 0);
    WriteStreamString(stream, FDocGUID);
    WriteStreamByte(stream, FIsMenu ? 1 : 0);
    WriteStreamString(stream, FPrintDefEx);
    WriteStreamString(stream, FFileName);
    WriteStreamString(stream, FRootDir);
}

void TPrintTreeTblRec::LoadFromStream(TStream& stream)
{
    TAdvStrRec::LoadFromStream(stream);
    FReportName = ReadStreamString(stream);
    FPrintDef = ReadStreamString(stream);
    FRefTable = ReadStreamString(stream);
    FDefaultSel = ReadStreamByte(stream) != 0;
    ReadStreamInteger(stream, FPrintTblType);
    FEnabled = ReadStreamByte(stream) != 0;
    FSplitter = ReadStreamByte(stream) != 0;
    FDocGUID = ReadStreamString(stream);
    FIsMenu = ReadStreamByte(stream) != 0;
    // Older records end earlier; what they lack keeps its value.
    const int32_t v = LoadVersion();
    // The tests build on each other: version 301 adds only FPrintDefEx, 302 also FFileName, and
    // 1003 also FRootDir. Reading a value that an older record lacks would consume the bytes that
    // follow it.
    if (v > 300)
        FPrintDefEx = ReadStreamString(stream);
    if (v > 301)
        FFileName = ReadStreamString(stream);
    if (v > 1002)
        FRootDir = ReadStreamString(stream);
}

void TPrintTreeTblRec::XMLEnCode(TXMLNode node)
{
    TAdvStrRec::XMLEnCode(node);
    // XMLDecode looks up these same names, so a name must change in both places.
    WriteXMLText(node, QStringLiteral("ReportName"), FReportName);
    WriteXMLText(node, QStringLiteral("PrintDef"), FPrintDef);
    WriteXMLText(node, QStringLiteral("PrintDefEx"), FPrintDefEx);
    WriteXMLText(node, QStringLiteral("RefTable"), FRefTable);
    WriteXMLBoolean(node, QStringLiteral("DefaultSel"), FDefaultSel);
    WriteXMLInteger(node, QStringLiteral("PrintTblType"), FPrintTblType);
    WriteXMLBoolean(node, QStringLiteral("Enabled"), FEnabled);
    WriteXMLBoolean(node, QStringLiteral("Splitter"), FSplitter);
    WriteXMLText(node, QStringLiteral("DocGUID"), FDocGUID);
    WriteXMLBoolean(node, QStringLiteral("IsMenu"), FIsMenu);
    WriteXMLText(node, QStringLiteral("FileName"), FFileName);
    WriteXMLText(node, QStringLiteral("RootDir"), FRootDir);
}

void TPrintTreeTblRec::XMLDecode(TXMLNode node)
{
    TAdvStrRec::XMLDecode(node);
    FReportName = ReadXMLText(node, QStringLiteral("ReportName"));
    FPrintDef = ReadXMLText(node, QStringLiteral("PrintDef"));
    FPrintDefEx = ReadXMLText(node, QStringLiteral("PrintDefEx"));
    FRefTable = ReadXMLText(node, QStringLiteral("RefTable"));
    FDefaultSel = ReadXMLBoolean(node, QStringLiteral("DefaultSel"));
    FPrintTblType = ReadXMLInteger(node, QStringLiteral("PrintTblType"));
    FEnabled = ReadXMLBoolean(node, QStringLiteral("Enabled"));
    FSplitter = ReadXMLBoolean(node, QStringLiteral("Splitter"));
    FDocGUID = ReadXMLText(node, QStringLiteral("DocGUID"));
    FIsMenu = ReadXMLBoolean(node, QStringLiteral("IsMenu"));
    FFileName = ReadXMLText(node, QStringLiteral("FileName"));
    FRootDir = ReadXMLText(node, QStringLiteral("RootDir"));
}

QString TPrintTreeTblRec::FileNameEx()
{
    // The parts are joined without a separator, so FRootDir must bring its own: "Rpt/" and
    // "a.uRpt" give "Rpt/a.uRpt".
    FFileNameEx = FRootDir + FFileName;
    return FFileNameEx;
}

TReportDataType TPrintTreeTblRec::ReportDataType() const
{
    // The first match decides, so the order of the tests matters; a row named "-" is a separator
    // whatever else it holds.
    if (FReportName == QLatin1String("-"))
        return rptSplit;
    const QString file = FRootDir + FFileName;
    // The extension outranks the reference table: "A.PRPT" with a table is still rptDesign.
    if (file.endsWith(QLatin1String(".pRpt"), Qt::CaseInsensitive))
        return rptDesign;
    if (file.endsWith(QLatin1String(".uRpt"), Qt::CaseInsensitive))
        return rptUserDesign;
    if (!FRefTable.isEmpty())
        return rptFunc;
    // Reached only without a known extension or a reference table; a file name alone, with no root
    // folder, ends as rptNone.
    if (!FRootDir.isEmpty())
        return rptMenu;
    return rptNone;
}
