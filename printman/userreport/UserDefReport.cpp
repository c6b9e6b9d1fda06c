/*
 * Holds the design of a report, its rows bound to data sources, cell ranges, paper and options,
 * with their copying, storage and editing. Streams are read strictly in the order written while
 * XML goes by name, so a new field belongs in both pairs and in AssignFrom and ClearAll.
 * InitialLevel ties each row to a node of the FDataSource tree, which GetRowDataNode finds from
 * the sources at and above the row. The commands on the selection change rows or ranges and then
 * repaint the view.
 */
#include "UserDefReport.h"

#include "DigestUtils.h"
#include "Grids.h"
#include "StreamUtils.h"

#include <QFile>

#include <cmath>

KV_CLASS_IMPL(TCellRowRpt, ReportTableAdv::TCellRow) {}
KV_CLASS_IMPL(TCellRangeRpt, TDataPacket) {}
KV_CLASS_IMPL(TCellRangeRpts, TNorDataList) {}
KV_CLASS_IMPL(TUserDefReportBase, TGenReportBase) {}

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }
// Nearest integer, halves to the even neighbour.
int RoundEven(double v) { return int(std::nearbyint(v)); }

}  // namespace

// ====================================================================== TCellRowRpt

TCellRowRpt::TCellRowRpt() { RaiseVersion(RowVersion); }

void TCellRowRpt::Clear()
{
    TCellRow::Clear();
    FDataSource.clear();
    FDataSourceLabel.clear();
    FDataSourceType = 0;
    FLevel = 0;
    FPageType = -1;
    FDataNode = nullptr;
}

void TCellRowRpt::AssignFrom(TDataPacket* sou)
{
    if (auto* r = dynamic_cast<TCellRowRpt*>(sou); r && r != this) {
        FDataSource = r->FDataSource;
        FDataSourceLabel = r->FDataSourceLabel;
        FDataSourceType = r->FDataSourceType;
        FLevel = r->FLevel;
        FPageType = r->FPageType;
        // The pointer refers to a node of the source row's report. InitialLevel has to run on the
        // receiving report before the node is used there, as it looks each row up in its own tree.
        FDataNode = r->FDataNode;
    }
    TCellRow::AssignFrom(sou);
}

void TCellRowRpt::SaveToStream(TStream& s)
{
    TCellRow::SaveToStream(s);
    WriteStreamInteger(s, FHeight);
    WriteStreamString(s, FDataSource);
    WriteStreamString(s, FDataSourceLabel);
    WriteStreamInteger(s, FDataSourceType);
    WriteStreamInteger(s, FLevel);
    WriteStreamInteger(s, FPageType);
}

void TCellRowRpt::LoadFromStream(TStream& s)
{
    TCellRow::LoadFromStream(s);
    // Rows of version 1000 and below were stored without a height. Reading one there would take
    // the first bytes of FDataSource for it and shift everything that follows.
    if (LoadVersion() > 1000)
        FHeight = ReadStreamInteger(s);
    FDataSource = ReadStreamString(s);
    FDataSourceLabel = ReadStreamString(s);
    FDataSourceType = ReadStreamInteger(s);
    FLevel = ReadStreamInteger(s);
    FPageType = ReadStreamInteger(s);
}

void TCellRowRpt::XMLEnCode(TXMLNode node)
{
    TCellRow::XMLEnCode(node);
    WriteXMLAttr(node, QStringLiteral("DataSource"), FDataSource);
    WriteXMLAttr(node, QStringLiteral("DataSourceLabel"), FDataSourceLabel);
    WriteXMLAttrInteger(node, QStringLiteral("DataSourceType"), FDataSourceType);
    WriteXMLAttrInteger(node, QStringLiteral("Level"), FLevel);
    WriteXMLAttrInteger(node, QStringLiteral("PageType"), FPageType);
}

void TCellRowRpt::XMLDecode(TXMLNode node)
{
    TCellRow::XMLDecode(node);
    FDataSource = ReadXMLAttr(node, QStringLiteral("DataSource"));
    FDataSourceLabel = ReadXMLAttr(node, QStringLiteral("DataSourceLabel"));
    FDataSourceType = ReadXMLAttrInteger(node, QStringLiteral("DataSourceType"));
    FLevel = ReadXMLAttrInteger(node, QStringLiteral("Level"));
    FPageType = ReadXMLAttrInteger(node, QStringLiteral("PageType"));
}

// ====================================================================== TCellRangeRpt

void TCellRangeRpt::Clear()
{
    TDataPacket::Clear();
    FRangeType = FTop = FLeft = FBottom = FRight = 0;
    FDataSource.clear();
    FDataSourceLabel.clear();
    FDataSourceType = 0;
}

void TCellRangeRpt::AssignFrom(TDataPacket* sou)
{
    if (auto* r = dynamic_cast<TCellRangeRpt*>(sou); r && r != this) {
        FRangeType = r->FRangeType;
        FTop = r->FTop, FLeft = r->FLeft, FBottom = r->FBottom, FRight = r->FRight;
        FDataSource = r->FDataSource;
        FDataSourceLabel = r->FDataSourceLabel;
        FDataSourceType = r->FDataSourceType;
    }
    TDataPacket::AssignFrom(sou);
}

void TCellRangeRpt::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    // The order has to match the pointer list in LoadFromStream, since the stream carries no field
    // names.
    for (int32_t v : {FRangeType, FTop, FLeft, FBottom, FRight})
        WriteStreamInteger(s, v);
    WriteStreamString(s, FDataSource);
    WriteStreamString(s, FDataSourceLabel);
    WriteStreamInteger(s, FDataSourceType);
}

void TCellRangeRpt::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    for (int32_t* v : {&FRangeType, &FTop, &FLeft, &FBottom, &FRight})
        *v = ReadStreamInteger(s);
    FDataSource = ReadStreamString(s);
    FDataSourceLabel = ReadStreamString(s);
    FDataSourceType = ReadStreamInteger(s);
}

void TCellRangeRpt::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLAttrInteger(node, QStringLiteral("RangeType"), FRangeType);
    WriteXMLAttrInteger(node, QStringLiteral("Top"), FTop);
    WriteXMLAttrInteger(node, QStringLiteral("Left"), FLeft);
    WriteXMLAttrInteger(node, QStringLiteral("Bottom"), FBottom);
    WriteXMLAttrInteger(node, QStringLiteral("Right"), FRight);
    WriteXMLAttr(node, QStringLiteral("DataSource"), FDataSource);
    WriteXMLAttr(node, QStringLiteral("DataSourceLabel"), FDataSourceLabel);
    WriteXMLAttrInteger(node, QStringLiteral("DataSourceType"), FDataSourceType);
}

void TCellRangeRpt::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FRangeType = ReadXMLAttrInteger(node, QStringLiteral("RangeType"));
    FTop = ReadXMLAttrInteger(node, QStringLiteral("Top"));
    FLeft = ReadXMLAttrInteger(node, QStringLiteral("Left"));
    FBottom = ReadXMLAttrInteger(node, QStringLiteral("Bottom"));
    FRight = ReadXMLAttrInteger(node, QStringLiteral("Right"));
    FDataSource = ReadXMLAttr(node, QStringLiteral("DataSource"));
    FDataSourceLabel = ReadXMLAttr(node, QStringLiteral("DataSourceLabel"));
    FDataSourceType = ReadXMLAttrInteger(node, QStringLiteral("DataSourceType"));
}

TCellRangeRpts::TCellRangeRpts() { SetNewRecordClass(TCellRangeRpt::StaticClass()); }

// Goes through the list in its order, so where ranges overlap the one nearest the front is
// returned. A cell in no range gives nullptr.
TCellRangeRpt* TCellRangeRpts::Find(int Col, int Row) const
{
    for (int i = 0; i < Count(); ++i)
        if (TCellRangeRpt* r = Item(i); r->InRange(Col, Row))
            return r;
    return nullptr;
}

// ====================================================================== TUserDefReportBase

TUserDefReportBase::TUserDefReportBase()
    : FDataSource(std::make_unique<TNodeValueItem>()),
      FPaper(std::make_unique<TPageInfo>()),
      FAttribItems(std::make_unique<TAttribItems>()),
      FRangeDefs(std::make_unique<TCellRangeRpts>())
{
    Head.FileID = QStringLiteral("UDRPT");
    Head.Version = 101;
    Head.Name = S("用户定义报表");
    TableName = QStringLiteral("UDRPT");
    SetTableType(TableTypeId);
    SetTableTypeSub(TableTypeId);
    FAutoSplitCell = true;
    FEnabledRangeEdit = true;
    FPaper->Initial();
    NormalizePaperFonts();
    FPaper->SetStartPageNum(1);
    // The rows made by the designer's constructor are of the designer's class.
    std::vector<std::unique_ptr<TCellRow>> rows;
    // Each row is replaced by one from CreateRow with the same contents and place. The new rows
    // are gathered apart because the loop still reads CellList.
    for (auto& r : CellList) {
        std::unique_ptr<TCellRow> n(CreateRow());
        n->owner = this;
        n->AssignFrom(r.get());
        rows.push_back(std::move(n));
    }
    CellList = std::move(rows);
    RenumberCells();
    SetVersion(ReportVersion);
}

TUserDefReportBase::~TUserDefReportBase()
{
    // These go before the base class and its rows are destroyed, so a row's destructor must not
    // follow FDataNode, which points into the data source tree.
    FDataSource.reset();
    FPaper.reset();
    FAttribItems.reset();
    FRangeDefs.reset();
}

// Passes the left, middle and right font names of head and foot through CheckHeadFootFontName. It
// has to follow each step that brings in new names: Initial, a stream or XML.
void TUserDefReportBase::NormalizePaperFonts()
{
    for (TPageHeadFootBase* hf : {FPaper->PageHead(), FPaper->PageFoot()})
        for (TFontEx* f : {hf->FontLeft(), hf->FontMid(), hf->FontRight()})
            f->SetName(CheckHeadFootFontName(f->Name()));
}

// Writes every field whatever the version, so LoadReport reads it back in full only under version
// 2008 or above. LoadFromStream relies on this for its backup.
void TUserDefReportBase::SaveToStream(TStream& s)
{
    TGenReportBase::SaveToStream(s);
    FDataSource->SaveToStream(s);
    WriteStreamString(s, FTemplateSource);
    WriteStreamString(s, FTitle);
    WriteStreamInteger(s, FWaterMarkX);
    WriteStreamInteger(s, FWaterMarkY);
    WriteStreamString(s, FWaterMarkFile);
    WriteStreamInteger(s, FOptions);
    FPaper->SaveToStream(s);
    WriteStreamBoolean(s, FHzTable);
    for (const QString* t : {&FFLName, &FXgTable, &FFunName, &FMemo})
        WriteStreamString(s, *t);
    WriteStreamBoolean(s, FSysSource);
    WriteStreamBoolean(s, FIsFxb);
    WriteStreamString(s, FPrintDef);
    WriteStreamBoolean(s, FSubHzTable);
    WriteStreamInteger(s, FBottomType);
    FAttribItems->SaveToStream(s);
    FRangeDefs->SaveToStream(s);
}

void TUserDefReportBase::LoadFromStream(TStream& s)
{
    // The present state is first written to memory. If the load fails halfway, it is read back
    // from there, so that the caller is not left with a half-loaded report.
    TMemoryStream keep;
    SaveToStream(keep);
    try {
        LoadReport(s);
    } catch (...) {
        try {
            keep.SetPosition(0);
            LoadReport(keep);
        } catch (...) {
        }
        // A failure while restoring is swallowed above, so the caller gets the first exception,
        // the one that tells why the load failed.
        throw;
    }
}

void TUserDefReportBase::LoadReport(TStream& s)
{
    TGenReportBase::LoadFromStream(s);
    // The version decides which later fields are in the stream. One of 2002 has the group from
    // FHzTable to FIsFxb but no options or paper; one of 2005 has all of these, the print
    // definition and FSubHzTable, but no FBottomType.
    const int v = LoadingVer();
    FDataSource->LoadFromStream(s);
    FTemplateSource = ReadStreamString(s);
    FTitle = ReadStreamString(s);
    FWaterMarkX = ReadStreamInteger(s);
    FWaterMarkY = ReadStreamInteger(s);
    FWaterMarkFile = ReadStreamString(s);
    if (v > 2002) {
        FOptions = ReadStreamInteger(s);
        FPaper->LoadFromStream(s);
        NormalizePaperFonts();
    }
    if (v > 2001) {
        FHzTable = ReadStreamBoolean(s);
        for (QString* t : {&FFLName, &FXgTable, &FFunName, &FMemo})
            *t = ReadStreamString(s);
        FSysSource = ReadStreamBoolean(s);
        FIsFxb = ReadStreamBoolean(s);
    }
    // Older streams have no print definition. Emptying it keeps the previous report's value out of
    // this one, and the ranges below are treated alike.
    if (v >= 2004)
        FPrintDef = ReadStreamString(s);
    else
        FPrintDef.clear();
    if (v > 2004)
        FSubHzTable = ReadStreamBoolean(s);
    if (v > 2005)
        FBottomType = ReadStreamInteger(s);
    if (v > 2006)
        FAttribItems->LoadFromStream(s);
    if (v >= 2008)
        FRangeDefs->LoadFromStream(s);
    else
        FRangeDefs->Clear();
}

void TUserDefReportBase::XMLEnCode(TXMLNode node)
{
    TGenReportBase::XMLEnCode(node);
    WriteXMLPacket(node, QStringLiteral("DataSource"), FDataSource.get());
    WriteXMLText(node, QStringLiteral("TemplateSource"), FTemplateSource);
    WriteXMLAttr(node, QStringLiteral("Title"), FTitle);
    WriteXMLAttrInteger(node, QStringLiteral("WaterMarkX"), FWaterMarkX);
    WriteXMLAttrInteger(node, QStringLiteral("WaterMarkY"), FWaterMarkY);
    WriteXMLAttr(node, QStringLiteral("WaterMarkFile"), FWaterMarkFile);
    WriteXMLAttrInteger(node, QStringLiteral("Options"), FOptions);
    WriteXMLAttrBoolean(node, QStringLiteral("HzTable"), FHzTable);
    WriteXMLAttr(node, QStringLiteral("FLName"), FFLName);
    WriteXMLAttr(node, QStringLiteral("XgTable"), FXgTable);
    WriteXMLAttr(node, QStringLiteral("FunName"), FFunName);
    WriteXMLAttr(node, QStringLiteral("PrintDef"), FPrintDef);
    WriteXMLAttr(node, QStringLiteral("Memo"), FMemo);
    WriteXMLAttrBoolean(node, QStringLiteral("SysSource"), FSysSource);
    WriteXMLAttrBoolean(node, QStringLiteral("IsFxb"), FIsFxb);
    WriteXMLPacket(node, QStringLiteral("Paper"), FPaper.get());
    WriteXMLAttrBoolean(node, QStringLiteral("SubHzTable"), FSubHzTable);
    WriteXMLAttrInteger(node, QStringLiteral("BottomType"), FBottomType);
    WriteXMLPacket(node, QStringLiteral("AttribItems"), FAttribItems.get());
    WriteXMLPacket(node, QStringLiteral("RangeDefs"), FRangeDefs.get());
}

void TUserDefReportBase::XMLDecode(TXMLNode node)
{
    TGenReportBase::XMLDecode(node);
    ReadXMLPacket(node, QStringLiteral("DataSource"), FDataSource.get());
    FTemplateSource = ReadXMLText(node, QStringLiteral("TemplateSource"));
    FTitle = ReadXMLAttr(node, QStringLiteral("Title"));
    FWaterMarkX = ReadXMLAttrInteger(node, QStringLiteral("WaterMarkX"));
    FWaterMarkY = ReadXMLAttrInteger(node, QStringLiteral("WaterMarkY"));
    FWaterMarkFile = ReadXMLAttr(node, QStringLiteral("WaterMarkFile"));
    FOptions = ReadXMLAttrInteger(node, QStringLiteral("Options"));
    FHzTable = ReadXMLAttrBoolean(node, QStringLiteral("HzTable"));
    FFLName = ReadXMLAttr(node, QStringLiteral("FLName"));
    FXgTable = ReadXMLAttr(node, QStringLiteral("XgTable"));
    FFunName = ReadXMLAttr(node, QStringLiteral("FunName"));
    FPrintDef = ReadXMLAttr(node, QStringLiteral("PrintDef"));
    FMemo = ReadXMLAttr(node, QStringLiteral("Memo"));
    FSysSource = ReadXMLAttrBoolean(node, QStringLiteral("SysSource"));
    FIsFxb = ReadXMLAttrBoolean(node, QStringLiteral("IsFxb"));
    ReadXMLPacket(node, QStringLiteral("Paper"), FPaper.get());
    NormalizePaperFonts();
    FSubHzTable = ReadXMLAttrBoolean(node, QStringLiteral("SubHzTable"));
    FBottomType = ReadXMLAttrInteger(node, QStringLiteral("BottomType"));
    ReadXMLPacket(node, QStringLiteral("AttribItems"), FAttribItems.get());
    ReadXMLPacket(node, QStringLiteral("RangeDefs"), FRangeDefs.get());
}

void TUserDefReportBase::AssignFrom(TDataPageBase* sou)
{
    // A source of another class, or the report itself, goes only through the base copy. The held
    // objects are filled from the source's, so each report keeps its own.
    if (auto* r = dynamic_cast<TUserDefReportBase*>(sou); r && r != this) {
        FTitle = r->FTitle;
        FTemplateSource = r->FTemplateSource;
        FDataSource->AssignFrom(r->FDataSource.get());
        FWaterMarkX = r->FWaterMarkX;
        FWaterMarkY = r->FWaterMarkY;
        FWaterMarkFile = r->FWaterMarkFile;
        FOptions = r->FOptions;
        FPaper->AssignFrom(r->FPaper.get());
        FHzTable = r->FHzTable;
        FSubHzTable = r->FSubHzTable;
        FFLName = r->FFLName;
        FXgTable = r->FXgTable;
        FFunName = r->FFunName;
        FPrintDef = r->FPrintDef;
        FMemo = r->FMemo;
        FSysSource = r->FSysSource;
        FIsFxb = r->FIsFxb;
        // The file name is not among the fields written to stream or XML here, but it is copied,
        // so a copy yields the same GetPageNum as its source.
        FFileName = r->FFileName;
        FBottomType = r->FBottomType;
        FAttribItems->AssignFrom(r->FAttribItems.get());
        FRangeDefs->AssignFrom(r->FRangeDefs.get());
    }
    TGenReportBase::AssignFrom(sou);
}

void TUserDefReportBase::ClearAll()
{
    TGenReportBase::ClearAll();
    FTitle.clear();
    FTemplateSource.clear();
    FDataSource->Clear();
    FWaterMarkX = FWaterMarkY = 0;
    FWaterMarkFile.clear();
    FOptions = 0;
    FHzTable = FSubHzTable = FSysSource = FIsFxb = false;
    for (QString* t : {&FFLName, &FXgTable, &FFunName, &FPrintDef, &FMemo})
        t->clear();
    FPaper->Clear();
    FBottomType = 0;
    FAttribItems->Clear();
    FRangeDefs->Clear();
}

void TUserDefReportBase::SaveReportToFile(const QString& fn)
{
    // The temporary is of exactly this class, so a derived report is written as a plain
    // TUserDefReportBase without its own additions.
    TUserDefReportBase copy;
    copy.AssignFrom(this);
    copy.SaveToAloneFile(fn);
}

// ---------------------------------------------------------------- rows

bool TUserDefReportBase::Insert()
{
    const int cur = FCurRow;
    const TCellRowRpt* before = RptRow(cur);
    // Taken before the base inserts, since afterwards row cur is the new one. Inserting at a row
    // of page type 3 gives another row of type 3; without a row there it is -1.
    const int pageType = before ? before->FPageType : -1;
    if (!TGenReportBase::Insert())
        return false;
    if (TCellRowRpt* r = RptRow(cur))
        r->FPageType = pageType;
    return true;
}

// Keeps the height twice, as given in the base grid and in logical units in FHeight: 24 pixels
// become 64 units.
void TUserDefReportBase::SetRowHeight(int Row, int Value)
{
    TGenReportBase::SetRowHeight(Row, Value);
    if (TCellRowRpt* r = RptRow(Row))
        r->FHeight = GetLogicSize(Value);
}

void TUserDefReportBase::SetRowHeightEx(int Row, double Value)
{
    if (TCellRowRpt* r = RptRow(Row))
        r->FHeight = GetLogicSize(Value);
}

// ---------------------------------------------------------------- the data template

TXMLNode TUserDefReportBase::GetRootNode(TXMLNode doc)
{
    // Only direct children of the document are looked at. A null document or one without such an
    // element gives a null node, at which LoadTemplate stops.
    for (TXMLNode n = doc ? doc.FirstChild() : TXMLNode(); n; n = n.NextSibling())
        if (n.NodeName() == QLatin1String("QzDataPacket"))
            return n;
    return {};
}

void TUserDefReportBase::LoadTemplate(const QString& fileName)
{
    TXMLDocument doc = CreateXMLDocument();
    // A file that does not load, or has no data root, leaves the data source and the template text
    // as they were.
    if (!doc.LoadFromFile(fileName))
        return;
    TXMLNode root = GetRootNode(doc);
    if (!root)
        return;
    FDataSource->LoadFromXml(root, QString(), 0);
    FTemplateSource = doc.XML();
}

// ---------------------------------------------------------------- units, numbers, options

int TUserDefReportBase::GetPageNum() const
{
    // The MD5 of the file name, or of the title when there is none, gives the same number on each
    // run. Its last eight hex digits are taken as 32 bits and may come out negative: fffffffe
    // gives -2.
    const QString hex = StrMD5Hex(FFileName.isEmpty() ? FTitle : FFileName);
    bool ok = false;
    const uint32_t v = hex.right(8).toUInt(&ok, 16);
    return int32_t(v);
}

int TUserDefReportBase::GetLogicSize(double x) { return RoundEven(x / 12 * 32 + 0.5); }

int TUserDefReportBase::GetScreenSize(int n) { return RoundEven(double(n) / 32 * 12 + 0.5); }

int TUserDefReportBase::GetPageClientWidth() const
{
    // Landscape swaps the sides, so the paper height is then the width. Each term is rounded by
    // itself: a width of 21 with margins of 1.5 gives 2100 - 150 - 150 = 1800.
    const double w = FPaper->IsPortrait() ? FPaper->PaperWidth() : FPaper->PaperHeight();
    return RoundEven(w * 100) - RoundEven(FPaper->Left() * 100) - RoundEven(FPaper->Right() * 100);
}

void TUserDefReportBase::SetOptionsSet(int n, bool v)
{
    // The remainder keeps the shift below 32, and unsigned arithmetic keeps bit 31 usable. Option
    // 3 is the mask 8, and 35 falls on the same bit.
    const uint32_t bit = 1u << (uint32_t(n) % 32);
    FOptions = int32_t(v ? uint32_t(FOptions) | bit : uint32_t(FOptions) & ~bit);
}

bool TUserDefReportBase::GetOptionsSet(int n) const { return (uint32_t(FOptions) >> (uint32_t(n) % 32)) & 1u; }

QString TUserDefReportBase::GetPageTypeCaption(int pageType)
{
    static const char* captions[] = {"表头", "表体", "页脚", "表底", "分页", "表合计", "表小计", "满页"};
    // Types count from 2, so type 2 takes entry 0 and type 9 entry 7. GetPageTypeColor has the
    // same limits and order, and the two have to change together.
    return pageType >= 2 && pageType <= 9 ? S(captions[pageType - 2]) : QString();
}

TColor TUserDefReportBase::GetPageTypeColor(int pageType)
{
    static const TColor colors[] = {0xFFFFEF, 0xFFEFEF, 0xEFEFFF, 0xEFFFFF, 0xFFCCFF, 0xFFEFCF, 0xFFEFDD, 0xEFEFEF};
    return pageType >= 2 && pageType <= 9 ? colors[pageType - 2] : TColor(0xFFFFFF);
}

// ---------------------------------------------------------------- rows, ranges and levels

TCellRangeRpt* TUserDefReportBase::FindRangeRow(int Row) const
{
    for (int c = 1; c <= FColCount; ++c)
        if (TCellRangeRpt* r = FindRange(c, Row))
            return r;
    return nullptr;
}

TCellRowRpt* TUserDefReportBase::GetDataSourceRow(int row) const
{
    // The row itself counts first, then those above it. Levels play no part here, unlike in
    // GetRowDataNode.
    for (int r = std::min(row, FRowCount); r >= 1; --r)
        if (TCellRowRpt* rr = RptRow(r); rr && !rr->FDataSource.isEmpty())
            return rr;
    return nullptr;
}

TNodeValueItem* TUserDefReportBase::GetRowDataNode(int row) const
{
    QStringList names;
    int level = 0;
    bool taken = false;
    // Collects the path from the inside out. The first source met sets the level, and after it
    // only a row exactly one level higher counts. With rows Data at level 0, Items and Other at
    // level 1 and Item at level 2, the walk from Item takes Other, skips Items and ends with
    // Data.Other.Item.
    for (int r = std::min(row, FRowCount); r >= 1; --r) {
        TCellRowRpt* rr = RptRow(r);
        if (!rr || rr->FDataSource.isEmpty())
            continue;
        if (!taken || rr->FLevel == level - 1) {
            names.prepend(rr->FDataSource);
            level = rr->FLevel;
            taken = true;
        }
    }
    if (!taken)
        return FDataSource.get();
    QString path = names.join(u'.');
    // A walk that ended below level 0 has met no row for the root, so the root's name is put in
    // front. At level 0 the path is used as collected.
    if (level > 0)
        path = FDataSource->Name() + u'.' + path;
    return FDataSource->GetNode(path);
}

void TUserDefReportBase::InitialLevel()
{
    // Rows without a source take the level of the nearest source above, and 0 before the first
    // one. Sources of level 1 in row 2 and level 2 in row 4 give five rows the levels 0, 1, 1, 2,
    // 2.
    int level = 0;
    for (int r = 1; r <= FRowCount; ++r) {
        TCellRowRpt* rr = RptRow(r);
        if (!rr)
            continue;
        if (!rr->FDataSource.isEmpty())
            level = rr->FLevel;
        else
            rr->FLevel = level;
    }
    for (int r = 1; r <= FRowCount; ++r) {
        TCellRowRpt* rr = RptRow(r);
        if (!rr)
            continue;
        rr->FDataNode = GetRowDataNode(r);
        // A path that leads nowhere stops the pass here. Rows before this one already have their
        // new nodes, so the report is then only partly bound.
        if (!rr->FDataNode)
            throw Exception(S("数据源定义错误:") + QString::number(r) + QStringLiteral(" : ") + rr->FDataSource);
    }
}

void TUserDefReportBase::SelectedRows(int& top, int& bottom)
{
    const TGridRect g = SelectRange();
    // The selection may reach into row 0 or past the end. One wholly in row 0 gives top 1 and
    // bottom 0, so the callers' loops do nothing.
    top = std::max(1, g.Top);
    bottom = std::min(FRowCount, g.Bottom);
}

void TUserDefReportBase::SetPageType(int pageType)
{
    SetChanged(true);
    int top, bottom;
    SelectedRows(top, bottom);
    for (int r = top; r <= bottom; ++r)
        if (TCellRowRpt* rr = RptRow(r))
            rr->FPageType = pageType;
    RepaintView();
}

void TUserDefReportBase::ToggleRowBit(int bit)
{
    int top, bottom;
    SelectedRows(top, bottom);
    // Every selected row takes the negation of the first one's bit.
    if (TCellRowRpt* first = RptRow(top); first && top <= bottom) {
        // One value for all makes a mixed selection uniform: on, off, off becomes off for all
        // three, and the next call turns all three on.
        const bool v = !first->GetStatusSet(bit);
        for (int r = top; r <= bottom; ++r)
            RptRow(r)->SetStatusSet(bit, v);
    }
    RepaintView();
}

void TUserDefReportBase::SetPageAutoSplit()
{
    SetChanged(true);
    ToggleRowBit(TCellRowRpt::rsAutoSplit);
}

void TUserDefReportBase::LineNotTotal() { ToggleRowBit(TCellRowRpt::rsNotTotal); }

void TUserDefReportBase::TogRangeSelect()
{
    const TGridRect g = SelectRange();
    // Table cells count from 1, so a selection touching row or column 0, or an empty one, does
    // nothing and adds no undo step.
    if (g.Left < 1 || g.Top < 1 || g.Right < g.Left || g.Bottom < g.Top)
        return;
    bool any = false;
    for (int r = g.Top; r <= g.Bottom && !any; ++r)
        for (int c = g.Left; c <= g.Right && !any; ++c)
            any = FindRange(c, r) != nullptr;
    // One shared cell is enough for removal. With a range over rows 4 to 6 and columns 3 to 5,
    // selecting rows 2 to 4 and columns 1 to 3 meets it only in row 4, column 3, yet the whole
    // range goes and no new one is made.
    if (any) {
        AddUndo(S("取消已定义范围"));
        // Runs from the end down, since deleting an item moves the later ones forward and an
        // upward loop would pass over the next.
        for (int i = FRangeDefs->Count() - 1; i >= 0; --i) {
            TCellRangeRpt* rg = FRangeDefs->Item(i);
            bool hit = false;
            for (int r = g.Top; r <= g.Bottom && !hit; ++r)
                for (int c = g.Left; c <= g.Right && !hit; ++c)
                    hit = rg->InRange(c, r);
            if (hit)
                FRangeDefs->Delete(i);
        }
    } else {
        AddUndo(S("定义范围"));
        // This branch is reached only when no selected cell lies in a range, so a range added here
        // overlaps none of those already defined.
        auto* rg = new TCellRangeRpt;
        rg->FTop = g.Top, rg->FLeft = g.Left, rg->FBottom = g.Bottom, rg->FRight = g.Right;
        FRangeDefs->Add(rg);
    }
    RepaintView();
    PlacePickWin();
    SetStatus();
}
