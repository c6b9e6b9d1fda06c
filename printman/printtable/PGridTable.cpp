/*
 * Prints the rows of a grid as records of a print table. Initial finds the grid, lets a page macro
 * or the grid's own shown columns define the layout unless one was loaded from a stream, then maps
 * fields to grid columns and sums the totals. Measuring and drawing both go through FormatRow,
 * which fills the shared string list slist for one record, so Initial has to succeed first. Macros
 * reach the current row through ExpGetValue and register totals through ExpGetFunc.
 */
#include "PGridTable.h"

#include "PGridTableGrid.h"
#include "Doc.h"
#include "LogUtils.h"
#include "MacroTrust.h"
#include "StreamUtils.h"
#include "SysFuns.h"

#include <QFileInfo>

#include <cmath>

KV_CLASS_IMPL(TP_GridTable, TDrawTable) {}

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Used by both the constructor and Initial, so the default and the rebuilt page text stay the
// same.
const char* const TopText2 = "%年% 年 %月% 月 %日% 日      第 %页% 页";

}  // namespace

TP_GridTable::TP_GridTable()
{
    Filter = S("打印表格定义文件[*.PTB]|*.PTB");
    DefaultExt = QStringLiteral(".PTB");
    Head.FileID = QStringLiteral("PGRID");
    Head.Version = 101;
    Head.Name = S("通用打印表");
    TableName = QStringLiteral("PGRID");
    SetTableType(1000);
    title = S("通用表格");
    topb1 = S("工程名称:%工程名称%(%子项名称%)");
    topb2 = S(TopText2);
    botb1 = S("编制单位:%用户名称%");
    botb2.clear();
    Add(100, ftLeft, 1, QString(), S("项目"));
    Add(100, ftLeft, 2, QString(), S("备注"));
}

TP_GridTable::~TP_GridTable() = default;

int32_t TP_GridTable::GetPageTypeNum() { return tbl ? PGridTable::TypeNum(tbl) : 0; }

// An origin set by loading a file, or copied from such a table, takes precedence over the base
// class's answer.
std::shared_ptr<TMacroOrigin> TP_GridTable::StoredOrigin()
{
    if (FOrigin)
        return FOrigin;
    return TDrawTable::StoredOrigin();
}

// ---------------------------------------------------------------- stream

void TP_GridTable::SaveToStream(TStream& s)
{
    // The base part goes first, then the two names; LoadFromStream reads in exactly this order, so
    // a change here needs the same change there.
    TDrawTable::SaveToStream(s);
    WriteStreamString(s, FTableName);
    WriteStreamString(s, FFunName);
}

void TP_GridTable::LoadFromStream(TStream& s)
{
    TDrawTable::LoadFromStream(s);
    FTableName = ReadStreamString(s);
    FFunName = ReadStreamString(s);
    // Tells Initial to keep the layout just read instead of rebuilding texts and columns from the
    // grid.
    FLoaded = true;
}

void TP_GridTable::AssignFrom(TDataPageBase* source)
{
    // A source of another type, or the table itself, skips the grid names but still goes through
    // the base assignment.
    if (auto* t = dynamic_cast<TP_GridTable*>(source); t && t != this) {
        FTableName = t->FTableName;
        FFunName = t->FFunName;
        // The macros it names stay code of the file it came from.
        FOrigin = t->FOrigin;
    }
    TDrawTable::AssignFrom(source);
}

void TP_GridTable::LoadFromPtbFile(const QString& fileName)
{
    const QString why = S("打印表格定义文件无法读取：%1（%2）");
    if (!QFileInfo(fileName).isFile())
        throw EReadError(why.arg(fileName, S("文件不存在")));
    try {
        TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
        LoadFromStream(fs);
        // Bytes left over after a full read mean the file does not match the format. The error is
        // thrown inside the try, so the handler below adds the file name to it.
        if (fs.Position() != fs.Size())
            throw EReadError(S("文件末尾有多余的数据"));
    } catch (const Exception& e) {
        throw EReadError(why.arg(fileName, e.Message()));
    } catch (const std::exception& e) {
        throw EReadError(why.arg(fileName, QString::fromLocal8Bit(e.what())));
    }
    const QFileInfo fi(fileName);
    // Reached only after a complete load, so a failed read leaves the former origin in place.
    FOrigin = std::make_shared<TMacroOrigin>(fi.fileName(), fi.absolutePath());
}

// Returns a table the caller owns, or nullptr after logging when the file cannot be read. With no
// doc, or no table of the stored name in it, the result comes back without a data table bound
// here.
TObject* LoadGridPrintTableFile(const QString& fileName, TDoc* doc)
{
    auto table = std::make_unique<TP_GridTable>();
    try {
        table->LoadFromPtbFile(fileName);
    } catch (const Exception& e) {
        TLogUtils::Error(QString(), QStringLiteral("LoadGridPrintTableFile"), e.Message());
        return nullptr;
    }
    if (doc) {
        if (TDataPageBase* data = doc->TableByName(table->PrintTable()))
            table->SetDataTable(data);
    }
    return table.release();
}

// ---------------------------------------------------------------- preparing

bool TP_GridTable::Initial()
{
    // The bound data table is tried first; only if it is no grid is the stored name looked up in
    // the parent document, and a grid found that way becomes the data table.
    tbl = PGridTable::AsGridTable(FDataTable);
    if (!tbl && !FTableName.isEmpty() && ParentDoc()) {
        tbl = PGridTable::AsGridTable(ParentDoc()->TableByName(FTableName));
        if (tbl)
            SetDataTable(PGridTable::AsDataPage(tbl));
    }
    if (!tbl)
        return false;
    FRowCount = PGridTable::RowCount(tbl);
    PGridTable::ReCalc(tbl);
    if (!FLoaded) {
        topb1 = S("工程名称:%工程名称%");
        topb2 = S(TopText2);
        botb1 = S("编制单位:%用户名称%");
        botb2.clear();
        PageTypeNum = GetPageTypeNum();
        if (FFunName.isEmpty())
            FFunName = QStringLiteral("PrintDef") + FTableName;
        // The macro named by FFunName, by default "PrintDef" plus the table name, may define the
        // columns; when it does not run successfully, they are taken from the grid.
        if (!RunPageMacro(FFunName, {}))
            BuildFromGrid();
    }
    const bool result = TDrawTable::Initial();
    slist.clear();
    for (auto& f : Fields) {
        // FNum identifies the column, while FCol is its present display position, which cell reads
        // need; it is worked out again on each call.
        f->FCol = PGridTable::DisplayNum(tbl, f->FNum);
        slist << QString();
    }
    if (result) {
        for (auto& t : FTotal) {
            // A total whose field no longer exists gets column -1 and is left out of the summing.
            // Resetting val keeps a repeated Initial from adding the same rows twice.
            t->col = t->sou >= 0 && t->sou < FieldCount() ? Fields[size_t(t->sou)]->FCol : -1;
            t->val = 0;
        }
        if (!FTotal.empty()) {
            for (int row = 1; row <= FRowCount; ++row) {
                for (auto& t : FTotal) {
                    // Records count from 1 and grid rows from 0 with the title rows first: with 2
                    // title rows, record 1 is grid row 2.
                    if (t->tp == PGridTable::tttDouble && t->col >= 0)
                        t->val += SafeStrToFloat(PGridTable::CellText(tbl, row + PGridTable::TitleRows(tbl) - 1, t->col));
                }
            }
        }
    }
    return result;
}

void TP_GridTable::BuildFromGrid()
{
    ClearBT(false);
    if (!tbl)
        return;
    title = PGridTable::HeaderName(tbl);
    const std::vector<PGridTable::TGridColumn> shown = PGridTable::ShownColumns(tbl);
    for (size_t k = 0; k < shown.size(); ++k) {
        const PGridTable::TGridColumn& c = shown[k];
        const TFieldAlign align = c.Align == 2 ? ftRight : c.Align == 1 ? ftMid : ftLeft;
        // The first column gets kind 1, the last 2 and those between 0; a single column counts as
        // first.
        const int kind = k == 0 ? 1 : k + 1 == shown.size() ? 2 : 0;
        // Scales the grid width by 4/14, so a width of 70 becomes 20.
        AddNum(RoundEven(c.Width / 14.0 * 4), align, kind, c.ID, c.Label);
    }
}

// ---------------------------------------------------------------- records

int TP_GridTable::GetRecCount() { return FRowCount + (FTotal.empty() ? 0 : 2); }

// Fills slist for record n, counted from 1. With 10 data rows and totals present, record 11 is
// blank and record 12 carries the totals, matching the two extra records of GetRecCount.
void TP_GridTable::FormatRow(int n)
{
    const int cols = FieldCount();
    while (slist.size() < cols)
        slist << QString();
    if (n > FRowCount) {
        for (QString& t : slist)
            t.clear();
        if (n != FRowCount + 2)
            return;
        for (auto& t : FTotal) {
            if (t->sou < 0 || t->sou >= slist.size())
                continue;
            // Totals sit under their own field; if two share a field, the later one replaces the
            // earlier.
            slist[t->sou] = t->tp == PGridTable::tttDouble ? FormatFloatBlankZero(t->val, 15, t->dec) : t->txt;
        }
        return;
    }
    // Must be set before the loop, since expressions in "=" fields read COL and ROW values through
    // FCurRow.
    FCurRow = n;
    for (int i = 0; i < cols; ++i) {
        TDataField* f = Fields[size_t(i)].get();
        if (f->Name.startsWith(QLatin1Char('=')))
            slist[i] = GetExpValue(f->Name.mid(1)).ToString();
        else if (tbl)
            slist[i] = PGridTable::CellText(tbl, n + PGridTable::TitleRows(tbl) - 1, f->FCol);
        else
            slist[i].clear();
    }
}

int TP_GridTable::PrintLine(int top, int n)
{
    FormatRow(n);
    return DrawStrings(top, slist, true);
}

int TP_GridTable::GetLineHeight(int n)
{
    FormatRow(n);
    return LineHeightStr(slist);
}

int TP_GridTable::GetRecHeight(int n, TTableTotal* total)
{
    FormatRow(n);
    // The total receives the formatted texts of this record, so FormatRow has to run before it.
    if (total)
        total->SetCurLineStrings(slist, n);
    return LineHeightStr(slist);
}

// ---------------------------------------------------------------- macro names

bool TP_GridTable::ExpGetValue(const QString& name, Variant& value)
{
    // COL3 gives the current row's text in the column numbered 3, translated to its display
    // position; a suffix that is not a number is passed on as -1.
    if (tbl && name.left(3).compare(QLatin1String("COL"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        int n = name.mid(3).toInt(&ok);
        if (!ok)
            n = -1;
        value = Variant(PGridTable::CellText(tbl, FCurRow + PGridTable::TitleRows(tbl) - 1, PGridTable::DisplayNum(tbl, n)));
        return true;
    }
    if (name.compare(QLatin1String("ROW"), Qt::CaseInsensitive) == 0) {
        value = Variant(FCurRow);
        return true;
    }
    return TDrawTable::ExpGetValue(name, value);
}

bool TP_GridTable::ExpGetFunc(const QString& name, TVarList& p, Variant& r)
{
    const QString n = name.toUpper();
    if ((n == QLatin1String("ADDTOTAL") || n == QLatin1String("TOTALTEXT")) && p.size() == 2) {
        // The first argument is a field position from 0, checked against the fields defined so
        // far, so a macro must add its columns before their totals.
        const int col = p[0].ToInteger();
        if (col < 0 || col >= FieldCount())
            return false;
        auto t = std::make_unique<PGridTable::TTotalRec>();
        t->sou = col;
        if (n == QLatin1String("ADDTOTAL")) {
            t->tp = PGridTable::tttDouble;
            t->dec = p[1].ToInteger();
        } else {
            t->tp = PGridTable::tttText;
            t->txt = p[1].ToString();
        }
        FTotal.push_back(std::move(t));
        r = Variant(0);
        return true;
    }
    if (n == QLatin1String("CLEARTOTAL") && p.empty()) {
        FTotal.clear();
        r = Variant(true);
        return true;
    }
    return TDrawTable::ExpGetFunc(name, p, r);
}
