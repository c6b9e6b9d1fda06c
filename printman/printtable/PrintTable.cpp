/*
 * Lays out and paginates a printed table: header cells over columns, record rows delivered by hook
 * methods, and added lines after them. Definition sizes, in quarters of a character, become device
 * units in SizeTitle, which has to run again after a change of widths or visibility. ScanTable
 * then walks the rows once; RecHeight measures them and keeps their texts and heights, and
 * openPage fills a set of page arrays sharing one index. Rows higher than a page are cut by
 * SplitRow into pieces that PageSpan later assigns to pages. The kept heights hold for one device
 * font, so SetCanvas and ScanTable drop them.
 */
#include "PrintTable.h"

#include "IniFiles.h"
#include "Doc.h"
#include "LogUtils.h"
#include "MacroCompile.h"
#include "MacroTrust.h"
#include "ObjDebugMacro.h"
#include "PageInfo.h"
#include "PrintDevice.h"
#include "PrintMacroCall.h"
#include "StreamUtils.h"
#include "SuperMacro.h"
#include "SysDir.h"
#include "SysIni.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

using namespace pcell;

KV_CLASS_IMPL(TPrintTable, TPrintTableBase) {}

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

}  // namespace

// ---------------------------------------------------------------- life

TPrintTable::TPrintTable() : FTotal(std::make_unique<TTableTotal>()), FBtDef(std::make_unique<TPageDef>())
{
    Filter = QStringLiteral("FN*.FMT");
    Head.FileID = QStringLiteral("TITLE");
    TableName = QStringLiteral("PRTBT");
    SetTableType(0);
    FontName = S("宋体");
    FLineHeight = 7;
    SysBtJz = RegSysIni().ReadString(QStringLiteral("System"), QStringLiteral("TableFooter"), S("Halvoran软件"));
    // The general setting serves as default for the print one: true under System with nothing
    // under System\Print turns automatic saving on, while a value under System\Print wins.
    const bool autoSave = RegSysIni().ReadBoolean(QStringLiteral("System"), QStringLiteral("AutoSaveTitle"), false);
    FAutoSaveTitle = RegSysIni().ReadBoolean(QStringLiteral("System\\Print"), QStringLiteral("AutoSaveTitle"), autoSave);
    Macro = std::make_unique<TSupperMacro>();
    FObjMacro = std::make_unique<TObjDebugMacro>();
    FObjMacro->SetMacro(Macro.get());
    LoadPrintMacro(SysDir().System());
}

TPrintTable::~TPrintTable()
{
    // The runner lets go of the interpreter before it goes.
    FObjMacro.reset();
    Macro.reset();
}

// The outcome stays in FMacroLoad. While it is false, RunPageMacro returns at once, so a table
// without its main macro still prints, just without page macros.
bool TPrintTable::LoadPrintMacro(const QString& libdir)
{
    Macro->SetLibdir(libdir);
    FMacroLoad = Macro->LoadMainMacro(QStringLiteral("PRINT"));
    return FMacroLoad;
}

TObjDebugMacro* TPrintTable::ObjMacro() { return FObjMacro.get(); }

// With PageTypeNum 3 the function called is PRINTDEF3. Its result is ignored, so a missing
// definition function does not stop the base class, and it runs first so that what it sets on the
// table is there when the base class initialises.
bool TPrintTable::Initial()
{
    RunPageMacro(QStringLiteral("PRINTDEF%1").arg(PageTypeNum), {});
    return TDataPageBase::Initial();
}

TPrintRunResult TPrintTable::Print(TPrintRange PrintRange, int FromPage, int ToPage, bool Quiet)
{
    Designing = false;
    return TPrintTableBase::Print(PrintRange, FromPage, ToPage, Quiet);
}

// Returns false when the main macro is not loaded, when the function is found neither before nor
// after loading its file, or when the call itself fails; only the last case reaches the error
// logging in CallPrintFunction.
bool TPrintTable::RunPageMacro(const QString& name, const TVarList& args)
{
    if (!FMacroLoad)
        return false;
    // A function may be named by the path of its macro file, in either separator.
    QString path = name;
    // With both separators made equal, a name such as own\HEAD or own/HEAD gives the function
    // HEAD, while the full path remains for LoadMacro. A name without a separator is both path and
    // function.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString fn = slash >= 0 ? path.mid(slash + 1) : path;
    if (Macro->GetFuncEnter(fn) <= 0) {
        // A macro file from elsewhere than the library folder is the table's
        // own code: it runs with the origin of the file the table came from.
        if (slash >= 0 && !Macro->Origin() && !IsLibraryMacro(fn)) {
            // The origin has to be in place before LoadMacro reads the file. The document's origin
            // is preferred, and without one the macro path itself becomes the origin. An origin
            // the interpreter already has is not replaced.
            std::shared_ptr<TMacroOrigin> origin = StoredOrigin();
            if (!origin)
                origin = std::make_shared<TMacroOrigin>(path, QString());
            Macro->SetOrigin(std::move(origin));
        }
        Macro->LoadMacro(path);
        if (Macro->GetFuncEnter(fn) <= 0)
            return false;
    }
    return CallPrintFunction(this, FObjMacro.get(), Macro.get(), fn, args, QStringLiteral("TPrintTable.RunPageMacro"));
}

bool TPrintTable::IsLibraryMacro(const QString& base) const
{
    for (const char* ext : {".MAC", ".MAS", ".BTN"})
        if (!MacroFindFile(Macro->Libdir(), base + QLatin1String(ext)).isEmpty())
            return true;
    return false;
}

// The table's own document is asked first, then that of its data table, because RunPageMacro needs
// the origin before CallPrintFunction has had a chance to hand the data table's document over.
// Null when neither has a document.
std::shared_ptr<TMacroOrigin> TPrintTable::StoredOrigin()
{
    TDoc* doc = ParentDoc();
    if (!doc && FDataTable)
        doc = FDataTable->ParentDoc();
    return doc ? doc->MacroOrigin() : nullptr;
}

// Returns the row height in quarters of the text height: a stored 1.75 becomes 7 and 2.5 becomes
// 10. The value is rounded to hundredths and held between 0.75 and 5, so the result runs from 3 to
// 20; text that is not a number counts as 1.75.
int TPrintTable::GetLineHeightSetting()
{
    TIniFile ini(PageSettingsFileName());
    double v = 1.75;
    if (!TryStrToFloat(ini.ReadString(PageSectionName(PageTypeNum), QStringLiteral("LINEHEIGHT"),
                                      QStringLiteral("1.75")),
                       v))
        v = 1.75;
    v = std::round(v * 100) / 100;
    v = std::clamp(v, 0.75, 5.0);
    return RoundEven(v * 4);
}

void TPrintTable::SetCanvas(IPrintDevice* Device, int PageHeight, int PageWidth)
{
    TPrintTableBase::SetCanvas(Device, PageHeight, PageWidth);
    FKeptHeights.clear();
    FWholePageWidth = PageWidth;
    FWholePageHeight = PageHeight;
    FLineHeight = GetLineHeightSetting();
    // Quarters become device units here: a setting of 7 with a text height of 16 gives rows of 28.
    // SizeTitle follows because the header cells and columns depend on the same text measures.
    LineHi = RoundEven(FLineHeight * TextHi / 4);
    MultiPage(1);
    SizeTitle();
}

// Columns are numbered from zero here. One the table has is named by its header, any other by its
// number counted from one, so column 12 of a ten-column table reads 13.
QString TPrintTable::TotalsNote()
{
    return FTotal->UnreadNote([this](int col) {
        return col >= 0 && size_t(col) < Fields.size() ? FieldTitle(size_t(col)) : QString::number(col + 1);
    });
}

// Describes how far the table runs over the page, in points. Without a device, without a page
// width, or when the table fits, the default result comes back.
TPrintTableBase::TWidthOver TPrintTable::WidthOver()
{
    TWidthOver w;
    if (!FDevice || FPageWidth <= 0 || Tablewidth <= FPageWidth)
        return w;
    // A point is 1/72 inch, so at 600 pixels per inch a width of 1200 device units becomes 144
    // points.
    const double k = 72.0 / std::max(1, FDevice->GetFont()->PixelsPerInch());
    w.TablePt = Tablewidth * k;
    w.PrintablePt = FPageWidth * k;
    // Turning the sheet helps only from portrait with a height above the width. The height then
    // takes the place of the width, less both side margins, times the number of page columns.
    if (FPageOri == poPortrait && FWholePageHeight > FWholePageWidth)
        w.LandscapePt = (FWholePageHeight - FPageLeft - FPageRight) * FColCnt * k;
    // The table's width follows the scale.
    w.FitRate = int(std::floor(double(FPageRate) * FPageWidth / Tablewidth));
    for (size_t i = 0; i < Fields.size(); ++i) {
        const TDataField* f = Fields[i].get();
        if (!f->Visible)
            continue;
        // A column that starts at or past the page edge is missing from the page; one that starts
        // before it and ends after it is printed in part. The two are listed apart.
        if (f->Left >= FPageWidth)
            w.Off << FieldTitle(i);
        else if (f->Left + f->Width > FPageWidth)
            w.Cut << FieldTitle(i);
    }
    return w;
}

// The name shown for a column is its header text without the "$" line marks, then the field name,
// and at last its position, "#3" for index 2. Comparing left and width exactly leaves out title
// cells that span several columns. Both are device units, so SizeTitle must have run.
QString TPrintTable::FieldTitle(size_t i) const
{
    const TDataField* f = Fields[i].get();
    // The lowest header cell standing exactly over the column.
    const TTableCell* best = nullptr;
    for (const auto& c : Cells) {
        if (c->Visible && c->left == f->Left && c->width == f->Width && (!best || c->top > best->top))
            best = c.get();
    }
    QString t = best ? best->ftext : QString();
    t.replace(QLatin1Char('$'), QString());
    t = t.trimmed();
    if (t.isEmpty())
        t = f->Name.trimmed();
    return t.isEmpty() ? QStringLiteral("#%1").arg(i + 1) : t;
}

void TPrintTable::LoadPrintFonts()
{
    TPrintTableBase::LoadPrintFonts();
    // Fonts may carry a negative height, as DrawHeaderCells sets one, while the measuring below
    // adds and halves this value and needs it positive.
    FontHeight = std::abs(FDevice->GetFont()->Height());
}

// Tells how many sheets the logical page n, counted from one, takes. With merged paper it is the
// whole grid of rows and columns; a page ScanTable has not recorded counts as one.
int TPrintTable::GetPages(int n)
{
    if (FEnMergePaper)
        return FRowCnt * FColCnt;
    return n >= 1 && n <= int(SubPageNums.size()) ? SubPageNums[size_t(n - 1)] : 1;
}

// Handles a page spread over several sheets by writing the sheet number into the page macros
// before the base class sees the text. Texts starting with "=" are expressions and go on
// unchanged.
QString TPrintTable::TransPageText(const QString& text)
{
    if (PageNum >= 1 && PageNum <= int(SubPageNums.size()) && SubPageNums[size_t(PageNum - 1)] > 1 &&
        !text.startsWith(QLatin1Char('='))) {
        const int total = FDefaultTotalPage >= 1 ? FDefaultTotalPage : PageCount;
        const QString sub = QStringLiteral("-%1").arg(SubPageNum);
        QString t = text;
        // Page 3, sheet 2, of 10 pages prints as 3-2/10. The total is FDefaultTotalPage when that
        // is at least 1, otherwise the page count found by ScanTable.
        ReplacePageMacro(t, S("页"), QString::number(PageNum) + sub + QLatin1Char('/') + QString::number(total));
        ReplacePageMacro(t, S("页码"), QString::number(PageNum + PageNumBase) + sub);
        ReplacePageMacro(t, S("原页码"), QString::number(PageNum) + sub);
        return TPrintTableBase::TransPageText(t);
    }
    return TPrintTableBase::TransPageText(text);
}

// ---------------------------------------------------------------- record hooks

int TPrintTable::MultiPage(int) { return 1; }
int TPrintTable::PrintLine(int top, int n) { return top + GetRecHeight(n, nullptr); }
int TPrintTable::GetLineHeight(int) { return LineHi; }
void TPrintTable::Next() {}
void TPrintTable::GotoNum(int) {}
bool TPrintTable::DrawsNothing() const
{
    return title.isEmpty() && title2.isEmpty() && Fields.empty() && Cells.empty() && FAddCells.empty() &&
           topb1.isEmpty() && topb2.isEmpty() && botb1.isEmpty() && botb2.isEmpty();
}

// Together these hooks describe a table of one record, one line high. Tables with real data answer
// with their own count, heights and texts.
int TPrintTable::GetRecCount() { return 1; }
int TPrintTable::GetRecHeight(int n, TTableTotal*) { return GetLineHeight(n); }
bool TPrintTable::CellEdited() { return true; }
void TPrintTable::DoNewPage() {}
// False means the record has no texts to measure. RecHeight then relies on GetRecHeight and keeps
// nothing, and a row without kept texts is not split over pages.
bool TPrintTable::GetRecStrings(int, TTableTotal*, QStringList&) { return false; }

// With OnlyBT set, just the header and columns go and the added lines stay. FAddLines, FAddStatus
// and FAddLinesCtrl share one index and must be emptied together.
void TPrintTable::ClearBT(bool OnlyBT)
{
    Cells.clear();
    Fields.clear();
    // The current field points into Fields, whose objects have just been destroyed.
    CurField = nullptr;
    fwidth = 0;
    if (!OnlyBT) {
        FAddLines.clear();
        FAddStatus.clear();
        FAddLinesCtrl.clear();
    }
}

// Takes over layout from another table of the same shape. Cells and columns are matched by index,
// so either list is copied only when both tables have the same number of them; otherwise that list
// stays as it is.
void TPrintTable::AssignDefFrom(TPrintTable* sou)
{
    fwidth = sou->fwidth;
    topb1 = sou->topb1;
    topb2 = sou->topb2;
    botb1 = sou->botb1;
    botb2 = sou->botb2;
    if (Cells.size() == sou->Cells.size()) {
        for (size_t i = 0; i < Cells.size(); ++i) {
            // The caption is saved before the copy and set again after it, so the cell takes the
            // other table's format but keeps its own wording.
            const QString own = Cells[i]->ftext;
            Cells[i]->AssignFrom(sou->Cells[i].get());
            Cells[i]->SetCaption(own);
        }
    }
    if (Fields.size() == sou->Fields.size()) {
        for (size_t i = 0; i < Fields.size(); ++i)
            Fields[i]->AssignFrom(sou->Fields[i].get());
    }
}

// ---------------------------------------------------------------- cells and columns

void TPrintTable::AddCell(TTableCell* cell)
{
    // The list takes ownership of the raw pointer: the caller must not delete the cell or add it a
    // second time. The same holds for columns in AddField.
    cell->rate = FPageRate;
    Cells.emplace_back(cell);
}

void TPrintTable::AddField(TDataField* rec) { Fields.emplace_back(rec); }

// Appends a column and the header cell above it at the running width fwidth: after columns of 10
// and 20 the next one starts at 30. The returned column belongs to Fields and is gone after
// ClearBT.
TDataField* TPrintTable::Add(int width, TFieldAlign align, int tp, const QString& name, const QString& title)
{
    auto* cell = new TTableCell;
    cell->fleft = fwidth;
    cell->ftop = 0;
    cell->fwidth = width;
    cell->fheight = 7;
    cell->SetCaption(title);
    // Kind 1 draws the double frame at the top and left, kind 2 at the top and right with a single
    // line on its left. Other kinds keep the borders a new cell starts with.
    if (tp == 1) {
        cell->bdtTop = btDouble;
        cell->bdtLeft = btDouble;
        cell->bdtBottom = cell->bdtRight = btNone;
    } else if (tp == 2) {
        cell->bdtTop = btDouble;
        cell->bdtLeft = btSingle;
        cell->bdtRight = btDouble;
        cell->bdtBottom = btNone;
    }
    AddCell(cell);
    auto* f = new TDataField;
    f->FLeft = fwidth;
    f->FWidth = width;
    f->Name = name;
    f->Align = align;
    AddField(f);
    fwidth += width;
    return f;
}

TDataField* TPrintTable::AddNum(int width, TFieldAlign align, int tp, int num, const QString& title)
{
    TDataField* f = Add(width, align, tp, QString(), title);
    f->FNum = num;
    return f;
}

int TPrintTable::AppendCell(int top, int left, int width, int height, const QString& s)
{
    TTableCell* c = TTableCell::CreateCell(left, top, width, height, s);
    c->Align = ftLeft;
    AddCell(c);
    return int(Cells.size()) - 1;
}

// Added cells live in a list of their own, and their ids start at 10000 so that CellById can tell
// them from the header cells.
int TPrintTable::AddExtraCell(int top, int left, int width, int height, const QString& s)
{
    TTableCell* c = TTableCell::CreateCell(left, top, width, height, s);
    c->Align = ftLeft;
    c->rate = FPageRate;
    FAddCells.emplace_back(c);
    return 10000 + int(FAddCells.size()) - 1;
}

// Id 4 is the fifth header cell and id 10002 the third added cell. Negative ids and ids past the
// end of either list give null, which callers must check.
TTableCell* TPrintTable::CellById(int id) const
{
    if (id < 0)
        return nullptr;
    if (id < 10000)
        return id < int(Cells.size()) ? Cells[size_t(id)].get() : nullptr;
    const int k = id - 10000;
    return k < int(FAddCells.size()) ? FAddCells[size_t(k)].get() : nullptr;
}

void TPrintTable::SetAlign(int n, TFieldAlign align)
{
    if (n >= 0 && n < FieldCount())
        Fields[size_t(n)]->Align = align;
}

// Returns true only when the visibility really changed. The layout is then computed again, because
// hiding a column moves the ones after it and narrows the header cells above.
bool TPrintTable::ShowField(int n, bool v)
{
    if (n < 0 || n >= FieldCount() || Fields[size_t(n)]->Visible == v)
        return false;
    Fields[size_t(n)]->Visible = v;
    SizeTitle();
    return true;
}

// Returns the former alignment as a letter so that a caller can restore it. A letter other than L,
// M or R changes nothing, which makes an empty text a plain query.
QString TPrintTable::SetFieldAlignText(int n, const QString& align)
{
    if (n < 0 || n >= FieldCount())
        return {};
    TDataField* f = Fields[size_t(n)].get();
    const QString old = f->Align == ftMid ? QStringLiteral("M") : f->Align == ftRight ? QStringLiteral("R")
                                                                                      : QStringLiteral("L");
    const QString a = align.toUpper();
    if (a == QLatin1String("L"))
        f->Align = ftLeft;
    else if (a == QLatin1String("M"))
        f->Align = ftMid;
    else if (a == QLatin1String("R"))
        f->Align = ftRight;
    return old;
}

// Returns the former width, or 0 when the column or the new width is refused. The width is in
// definition units and reaches the device with the next SizeTitle.
int TPrintTable::SetFieldWidth(int n, int w)
{
    if (n < 0 || n >= FieldCount() || w <= 0)
        return 0;
    const int old = Fields[size_t(n)]->FWidth;
    Fields[size_t(n)]->FWidth = w;
    return old;
}

// Puts a common title over two header cells. Here hi is the height the lower cells keep, unlike in
// joincellN: cells at top 0 and 14 high with hi 7 move to top 7, and the new cell covers 0 to 7
// over both widths. Added cells are refused with -1.
int TPrintTable::joincell(int a, int b, int hi, const QString& s)
{
    TTableCell* ca = CellById(a);
    TTableCell* cb = CellById(b);
    if (!ca || !cb || a >= 10000 || b >= 10000)
        return -1;
    auto* c = new TTableCell;
    c->AssignFrom(ca);
    c->bdtRight = cb->bdtRight;
    // The new cell needs the original top and height, and the next lines change both in the left
    // cell.
    const int oldTop = ca->ftop, oldHeight = ca->fheight;
    ca->ftop += ca->fheight - hi;
    ca->fheight = hi;
    ca->bdtTop = btSingle;
    ca->bdtBottom = ca->bdtRight = btNone;
    cb->ftop = ca->ftop;
    cb->fheight = ca->fheight;
    cb->bdtTop = btSingle;
    cb->bdtBottom = btNone;
    cb->bdtLeft = btSingle;
    c->ftop = oldTop;
    c->fheight = oldHeight - hi;
    c->fwidth = ca->fwidth + cb->fwidth;
    c->SetCaption(s);
    AddCell(c);
    return int(Cells.size()) - 1;
}

// Puts a title of height hi over a run of header cells: cells of width 10, 20 and 30, each 16
// high, with hi 8 get a cell 60 wide and 8 high above them and start 8 lower. They should stand
// side by side in the order given, as the left edge comes from the first and the right border from
// the last.
int TPrintTable::joincellN(const std::vector<int>& cells, int hi, const QString& s)
{
    if (cells.empty())
        return -1;
    // All indexes are checked before anything is altered, so a refused call leaves the header
    // untouched.
    for (int n : cells) {
        if (n < 0 || n >= CellCount())
            return -1;
    }
    TTableCell* first = Cells[size_t(cells.front())].get();
    auto* c = new TTableCell;
    c->AssignFrom(first);
    c->bdtRight = Cells[size_t(cells.back())]->bdtRight;
    c->ftop = first->ftop;
    c->fheight = hi;
    int width = 0;
    for (int n : cells) {
        TTableCell* x = Cells[size_t(n)].get();
        width += x->fwidth;
        x->ftop += hi;
        x->fheight -= hi;
        x->bdtTop = btSingle;
        x->bdtBottom = btNone;
    }
    c->fwidth = width;
    c->SetCaption(s);
    AddCell(c);
    return int(Cells.size()) - 1;
}

// Widens the first cell over the others and returns its index. The others are hidden and stay in
// the list, so indexes held elsewhere remain valid. FHide is not set on them, hence LayoutCells
// does not show them again.
int TPrintTable::CombineCellN(const std::vector<int>& cells)
{
    if (cells.empty())
        return -1;
    for (int n : cells) {
        if (n < 0 || n >= CellCount())
            return -1;
    }
    TTableCell* first = Cells[size_t(cells.front())].get();
    for (size_t i = 1; i < cells.size(); ++i) {
        TTableCell* x = Cells[size_t(cells[i])].get();
        x->Visible = false;
        first->fwidth += x->fwidth;
    }
    first->bdtRight = Cells[size_t(cells.back())]->bdtRight;
    return cells.front();
}

// Cuts a cell across: the new cell takes the upper hi units with text s, and the old one keeps its
// text and index in the lower part.
int TPrintTable::splitcell(int n, int hi, const QString& s)
{
    if (n < 0 || n >= CellCount())
        return -1;
    TTableCell* x = Cells[size_t(n)].get();
    auto* c = new TTableCell;
    c->AssignFrom(x);
    c->fheight = hi;
    c->SetCaption(s);
    x->ftop += hi;
    x->fheight -= hi;
    x->bdtTop = btSingle;
    x->bdtBottom = btNone;
    AddCell(c);
    return int(Cells.size()) - 1;
}

// Cuts a cell from top to bottom: the new cell takes the right wid units. A cell at left 0 and 30
// wide, cut with wid 10, keeps 0 to 20, and the new one covers 20 to 30 and draws the line between
// them.
int TPrintTable::VSplitcell(int n, int wid, const QString& s)
{
    if (n < 0 || n >= CellCount())
        return -1;
    TTableCell* x = Cells[size_t(n)].get();
    auto* c = new TTableCell;
    c->AssignFrom(x);
    c->fleft += c->fwidth - wid;
    c->fwidth = wid;
    c->bdtLeft = btSingle;
    c->SetCaption(s);
    x->fwidth -= wid;
    x->bdtRight = btNone;
    AddCell(c);
    return int(Cells.size()) - 1;
}

// Applies the user's header definitions in list order. "MT|Amount|2,3|1" joins cells 2 and 3 under
// the title Amount, and "FD|2,R,30" sets column 2 to right alignment and width 30. Since each join
// appends a cell, later lines can name cells made by earlier ones.
void TPrintTable::GenUserMerger()
{
    for (const QString& def : FTitleMList) {
        const QStringList parts = def.split(QLatin1Char('|'));
        const QString kind = parts.value(0).toUpper();
        if (kind == QLatin1String("MT")) {
            const QString text = parts.value(1);
            std::vector<int> cells;
            for (const QString& c : parts.value(2).split(QLatin1Char(','))) {
                bool ok = false;
                const int n = c.trimmed().toInt(&ok);
                cells.push_back(ok ? n : 0);
            }
            double count = 1;
            if (parts.size() > 3 && !TryStrToFloat(parts.at(3), count))
                count = 1;
            count = std::clamp(count, 0.5, 5.0);
            // A line naming a cell the table does not have would join outside the cells.
            const bool valid = std::all_of(cells.begin(), cells.end(), [this](int n) { return n >= 0 && n < CellCount(); });
            if (!valid) {
                TLogUtils::Error(QString(), QStringLiteral("TPrintTable.GenUserMerger"),
                                 S("合并定义的单元不存在：") + def);
                // A faulty definition is logged and passed over; the lines after it still apply.
                continue;
            }
            // One title line is 8 definition units, so a count of 1.5 gives 12. The added 0.01
            // lifts a result lying exactly on a half, such as 4.5 for a count of 0.5625, clear of
            // the tie so that it becomes 5.
            joincellN(cells, RoundEven(count * 16 / 2 + 0.01), text);
        } else if (kind == QLatin1String("FD")) {
            const QStringList f = parts.mid(1).join(QLatin1Char('|')).split(QLatin1Char(','));
            bool ok = false;
            int n = f.value(0).trimmed().toInt(&ok);
            if (!ok)
                n = -1;
            if (n < 0)
                continue;
            SetFieldAlignText(n, f.value(1).trimmed());
            if (f.size() > 2) {
                bool wok = false;
                const int w = f.at(2).trimmed().toInt(&wok);
                if (wok)
                    SetFieldWidth(n, w);
            }
        }
    }
}

void TPrintTable::SizeTitle()
{
    Tablewidth = RoundEven(TextWid * fwidth / 4);
    for (auto& f : Fields) {
        f->Left = RoundEven(TextWid * f->FLeft / 4);
        // The width is the distance between two rounded edges, so neighbouring columns meet
        // without a gap. Three columns of 1 unit at a text width of 9 end at 7 (6.75 rounded),
        // whereas widths rounded one by one would add up to 6.
        f->Width = RoundEven(TextWid * (f->FLeft + f->FWidth) / 4) - f->Left;
    }
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (Fields[i]->Visible)
            continue;
        // A hidden column gives its width up and pulls the later ones left, but keeps its own Left
        // and Width.
        Tablewidth -= Fields[i]->Width;
        for (size_t j = i + 1; j < Fields.size(); ++j)
            Fields[j]->Left -= Fields[i]->Width;
    }
    // The cells come after the columns, because LayoutCells takes out the hidden columns by the
    // positions just computed.
    LayoutCells(Cells);
    LayoutCells(FAddCells);
    GrowHeadCells();
}

void TPrintTable::LayoutCells(std::vector<std::unique_ptr<TTableCell>>& list)
{
    for (auto& c : list) {
        // A cell that an earlier layout hid is shown again first, since its column may be visible
        // now.
        if (c->FHide) {
            c->FHide = false;
            c->Visible = true;
        }
        c->left = RoundEven(TextWid * c->fleft / 4);
        // Negative tops count from the foot instead of the top and are stored as -t-1, so that an
        // offset of 0 can be told from top 0: -1 means 0 and -8 means 7.
        const int t = c->ftop >= 0 ? c->ftop : -c->ftop - 1;
        c->top = RoundEven(TextHi * t / 4);
        c->width = RoundEven(TextWid * (c->fleft + c->fwidth) / 4) - c->left;
        c->height = RoundEven(TextHi * (t + c->fheight) / 4) - c->top;
    }
    for (auto& f : Fields) {
        if (f->Visible)
            continue;
        // Take a hidden column from 100 to 150. A cell at 150 or beyond moves left by 50; one from
        // 0 to 120 is cut back to end at 100; one from 50 to 200 becomes 50 narrower; one standing
        // exactly over the column ends with width 0.
        const int fl = f->Left, fr = f->Left + f->Width;
        for (auto& c : list) {
            if (!c->Visible)
                continue;
            if (fl >= c->left + c->width)
                continue;
            if (c->left >= fr) {
                c->left -= f->Width;
                continue;
            }
            if (c->left + c->width <= fr)
                c->width = fl - c->left;
            else
                c->width -= f->Width;
            if (c->width <= 0) {
                // FHide marks a cell hidden by the layout, so that the next layout restores this
                // one but not the cells hidden by CombineCellN.
                c->Visible = false;
                c->FHide = true;
            }
        }
    }
}

// Breaks a text into lines no wider than width times factor, character by character and without
// regard to words. With a limit of 100 and characters 30 wide, seven characters become lines of 3,
// 3 and 1. A "$" or a line end in the text starts a new line.
QString TPrintTable::WrapCellText(IPrintDevice* device, const QString& text, int width, double factor)
{
    const int limit = int(std::trunc(width * factor));
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('$'), QLatin1Char('\n'));
    QStringList lines;
    for (const QString& para : t.split(QLatin1Char('\n'))) {
        if (device->TextWidth(para) <= limit) {
            lines << para;
            continue;
        }
        QString rest = para;
        while (!rest.isEmpty()) {
            int w = 0;
            qsizetype k = 0;
            while (k < rest.size()) {
                const int cw = device->TextWidth(rest.at(k));
                if (w + cw > limit)
                    break;
                w += cw;
                ++k;
            }
            // Not even one character fits, so the rest goes out as a single line; without this the
            // loop would never end.
            if (k == 0) {
                lines << rest;
                break;
            }
            lines << rest.left(k);
            rest = rest.mid(k);
        }
    }
    return lines.join(QLatin1String("\r\n"));
}

void TPrintTable::DrawHeaderCells(int top, std::vector<std::unique_ptr<TTableCell>>& list, bool relative,
                                  const QString& fontName, int size)
{
    TFont* font = FDevice->GetFont();
    // A negative height asks for the character height without the internal leading. The size is a
    // percentage of the text height, so 100 gives the normal header text.
    font->SetHeight(-RoundEven(TextHi * size / 100));
    if (!FontName.isEmpty())
        font->SetName(fontName.isEmpty() ? FontName : fontName);
    for (auto& c : list) {
        // Breaks the user set with "$" take precedence over automatic wrapping.
        if (AutoSplitStr && !c->ftext.contains(QLatin1Char('$')))
            c->text = WrapCellText(FDevice, c->text, c->width);
        // Cells that hang from the foot, and whole lists drawn as relative, are moved down by top;
        // the others keep their place from the top of the page.
        if (c->ftop < 0 || relative)
            c->Draw(FDevice, PageTop() + top, PageLeft(), Designing);
        else
            c->Draw(FDevice, PageTop(), PageLeft(), Designing);
    }
}

TDataField* TPrintTable::FieldAt(int x, int y)
{
    if (y - PageTop() >= TitleHi())
        return nullptr;
    for (auto& f : Fields) {
        if (f->Visible && std::abs(f->Left - (x - PageLeft())) < f->Width)
            return f.get();
    }
    return nullptr;
}

void TPrintTable::SetCurField(TDataField* field)
{
    if (!FDevice)
        return;
    TCanvas* c = FDevice->GetCanvas();
    const int th = TitleHi();
    // A focus rectangle drawn twice at the same place removes itself. The old column is therefore
    // toggled before CurField changes and the new one after it.
    auto toggle = [&](TDataField* f) {
        if (!f)
            return;
        const int l = PageLeft() + f->Left + 1, t = PageTop() + th + 1;
        c->DrawFocusRect(TRect{l, t, l + f->Width - 1, t + FPageHeight - th - 1});
    };
    toggle(CurField);
    CurField = field;
    toggle(CurField);
}

void TPrintTable::SetRate(int rate)
{
    FPageRate = rate;
    for (auto& c : Cells)
        c->SetRate(rate);
}

int TPrintTable::FormBtCells(int Top, std::vector<std::unique_ptr<TTableCell>>& cells)
{
    const int r = FBtDef->FormCells(Top, cells, true);
    const size_t n = std::min(cells.size(), Cells.size());
    // Captions starting with "=" are replaced by the value of their expression, in the passed list
    // only, so the formulas in the table's own cells remain for the next page.
    for (size_t i = 0; i < n; ++i) {
        if (cells[i]->ftext.startsWith(QLatin1Char('=')))
            cells[i]->SetCaption(GetExpValue(cells[i]->ftext.mid(1)).ToString());
    }
    return r;
}

// ---------------------------------------------------------------- lines

void TPrintTable::AddPrintLine(const QString& text, bool flag, int status, const QString& ctrl)
{
    QStringList pieces = text.split(QLatin1Char('|'));
    // A text line must not have more pieces than there are columns, because RecHeight takes a
    // longer line for a page break. Missing pieces are filled with empty ones and extra pieces
    // dropped.
    while (pieces.size() < FieldCount())
        pieces << QString();
    pieces = pieces.mid(0, FieldCount());
    // A line starting with "&&" is stored one piece shorter than the columns. That shortness is
    // its mark: RecHeight gives such a line the plain line height without measuring it.
    if (pieces.size() >= 2 && pieces.first().startsWith(QLatin1String("&&"))) {
        pieces.removeLast();
        pieces[0] = pieces[0].mid(2);
    }
    FAddLines.push_back(pieces);
    FAddLinesCtrl << ctrl.toUpper();
    // The flag sits in the lowest bit and the status above it: status 1 with the flag gives 3.
    // RecHeight tests the bit of value 2, so an odd status keeps the line out of the totals.
    FAddStatus.push_back(status * 2 + (flag ? 1 : 0));
}

// Like AddPrintLine, but a text too long for its column goes on in further lines of its own,
// broken by display width at the time of adding.
void TPrintTable::AddPrintLineWrapped(const QString& text, int status, const QString& ctrl)
{
    QStringList pieces = text.split(QLatin1Char('|'));
    while (pieces.size() < FieldCount())
        pieces << QString();
    pieces = pieces.mid(0, FieldCount());
    std::vector<int> limits;
    // With "&&" in front the first piece alone remains and may use the width of all columns
    // together.
    if (pieces.size() > 1 && pieces.first().startsWith(QLatin1String("&&"))) {
        pieces = QStringList{pieces.first().mid(2)};
        int sum = 0;
        for (auto& f : Fields)
            sum += f->FWidth;
        limits.push_back(int(std::trunc((sum - 2) * 0.99)));
    } else {
        // The limit leaves two units of margin and one percent of reserve: a column of width 42
        // takes 39, from 40 times 0.99.
        for (auto& f : Fields)
            limits.push_back(int(std::trunc((f->FWidth - 2) * 0.99)));
    }
    std::vector<QStringList> split(size_t(pieces.size()));
    int most = 0;
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        SplitToDisplayWidth(pieces.at(k), split[size_t(k)], limits[size_t(k)]);
        most = std::max(most, int(split[size_t(k)].size()));
    }
    if (most <= 1) {
        FAddLines.push_back(pieces);
        FAddLinesCtrl << ctrl.toUpper();
        FAddStatus.push_back(status * 2);
        return;
    }
    // Line j takes the j-th part of each column. A column with fewer parts gives an empty text, so
    // all lines keep the same number of pieces.
    for (int j = 0; j < most; ++j) {
        QStringList line;
        for (const QStringList& s : split)
            line << s.value(j);
        FAddLines.push_back(line);
        // Only the first line carries the caller's control letters; the lines continuing it get an
        // N for each column.
        FAddLinesCtrl << (j == 0 ? ctrl.toUpper() : QString(FieldCount(), QLatin1Char('N')));
        FAddStatus.push_back(status * 2);
    }
}

// Stores a page break as a line four pieces longer than the columns: empty column texts, then
// title, macro name, macro parameter and sheet name. RecHeight knows it by that length. The
// control and status lists get an entry too, to stay in step.
void TPrintTable::AddPageBreakLine(const QString& title, const QString& macname, const QString& macpar,
                                   const QString& sheetname)
{
    QStringList line;
    for (int i = 0; i < FieldCount(); ++i)
        line << QString();
    line << title << macname << macpar << sheetname;
    FAddLines.push_back(line);
    FAddLinesCtrl << QString();
    FAddStatus.push_back(0);
}

// ---------------------------------------------------------------- heights

TDataField TPrintTable::MergeField(int i, const QStringList& str)
{
    // Returns a copy of column i widened over the following columns that hold a merge mark: 100
    // with marked columns of 50 and 60 gives 210. The last mark decides the alignment. Hidden
    // columns are skipped without ending the run, and Merged is set on the covered columns as a
    // side effect.
    TDataField* f = Fields[size_t(i)].get();
    TDataField g;
    g.Visible = f->Visible;
    g.Align = f->Align;
    g.Width = f->Width;
    g.Left = f->Left;
    g.FCol = f->FCol;
    f->Merged = false;
    for (int j = i + 1; j < FieldCount(); ++j) {
        TDataField* x = Fields[size_t(j)].get();
        if (!x->Visible)
            continue;
        const QString t = str.value(j);
        if (!IsMergeMark(t))
            break;
        g.Width += x->Width;
        x->Merged = true;
        g.Align = MergeMarkAlign(t);
    }
    return g;
}

// A row is as high as its most demanding visible cell, and at least LineHi. Columns holding a
// merge mark are left out, since their width already counts for the text to their left.
int TPrintTable::LineHeightStr(const QStringList& str)
{
    int h = LineHi;
    auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice);
    for (int i = 0; i < FieldCount(); ++i) {
        TDataField* f = Fields[size_t(i)].get();
        const QString t = str.value(i);
        if (!f->Visible || t.isEmpty() || IsMergeMark(t))
            continue;
        const TDataField g = MergeField(i, str);
        // A text split by "$" prints its parts one under another, two in the
        // halves of a line that has room for two; more, or parts that need
        // more lines, make the line as high as they need: none is dropped.
        if (t.contains(QLatin1Char('$')) || t.contains(QLatin1Char('\n'))) {
            h = std::max(h, LineHi + FontHeight);
            const std::vector<int> bands = PartBands(BreakParts(t), g, 0);
            int need = 0;
            for (const int b : bands)
                need += b;
            h = std::max(h, need);
            continue;
        }
        // Half a character height of the width is kept as margin. Where the device can fit text,
        // its own test decides; other devices are asked for the plain width and get room for two
        // lines at most.
        if (!FDevice || (dev ? !dev->TextWiderThan(t, g.Width - FontHeight / 2)
                             : FDevice->TextWidth(t) <= g.Width - FontHeight / 2))
            continue;
        h = std::max(h, LineHi + FontHeight);
        if (dev)
            h = std::max(h, WholeTextHeight(dev, t, g.Width, g.Align, h));
    }
    return h;
}

// Returns the given height when the text fits it, and also when no height would make the text fit,
// so the result is never below the height passed in.
int TPrintTable::WholeTextHeight(TPrintDeviceBase* dev, const QString& text, int width, TFieldAlign align, int height)
{
    // A text that even at its smallest size does not fit the line's height
    // makes the line as high as its lines need: it prints whole.
    // A number with a character wider than the column still gets the
    // height of all its lines: only that character is cut.
    const bool number = TPrintDeviceBase::IsNumberForm(text);
    int floorLines = 0;
    // Besides answering whether a box of height hh holds the text, this records the highest
    // FloorLines seen, which the shortcut below takes as its first guess.
    auto fitsIn = [&](int hh) {
        const TPrintDeviceBase::TTextFit fit = dev->FitTextRect(text, Types::TRect{0, 0, width - 1, hh - 1}, align, ftCenter, true);
        floorLines = std::max(floorLines, fit.FloorLines);
        return !(number ? fit.Dropped : fit.Cut) && !fit.OutOfOrder;
    };
    if (width <= 1 || fitsIn(height))
        return height;
    const int h = std::abs(dev->GetFont()->Height());
    const int least = TPrintDeviceBase::MinFitSize(h);
    const int ppi = std::max(1, dev->GetFont()->PixelsPerInch());
    // The fewest lines are those at the smallest size: a box of that many
    // lines that holds it, where one line less does not, is the height
    // looked for below, found without the search.
    if (!number && floorLines > 2) {
        // The guess is accepted only when that many lines hold the text and one line less does
        // not, which is the same answer the search would reach. Otherwise the search decides.
        const int n = floorLines;
        const int at = TPrintDeviceBase::TextBlockHeight(n, least, ppi);
        if (at > height && TPrintDeviceBase::TextBlockHeight(n - 1, least, ppi) > height && fitsIn(at) &&
            !fitsIn(TPrintDeviceBase::TextBlockHeight(n - 1, least, ppi)))
            return at;
    }
    // The fewest lines at the smallest size whose height, above the line's,
    // holds it: a box that holds it holds it when higher, so the count is
    // searched by halves, up from 40 lines as far as a text of any length
    // needs (a row higher than a page goes on over the next pages).
    auto need = [&](int lines) { return TPrintDeviceBase::TextBlockHeight(lines, least, ppi); };
    int lo = 2, hi = 40;
    // Line counts not above the present height are skipped, since that height has already failed.
    while (lo <= hi && need(lo) <= height)
        ++lo;
    if (lo > hi)
        return height;
    // Every character a line of its own at most.
    const int most = std::max(hi, int(std::min<qsizetype>(text.size(), 1 << 20)));
    // A character wider than the column even at the smallest size makes no
    // height enough: a long text is not laid out at every height up to it.
    if (!number && !fitsIn(need(hi))) {
        // The widest character stands for the whole text. Each distinct character is measured
        // once, and surrogate halves are left out because they are no characters by themselves.
        QString widest;
        int widestWidth = -1;
        std::unordered_set<char16_t> seen;
        for (const QChar ch : text)
            if (!ch.isSurrogate() && seen.insert(ch.unicode()).second)
                if (const int w = dev->TextWidth(QString(ch)); w > widestWidth) {
                    widestWidth = w;
                    widest = QString(ch);
                }
        if (!widest.isEmpty() && dev->FitTextRect(widest, Types::TRect{0, 0, width - 1, need(2) - 1}, align, ftCenter, true).Cut)
            return height;
    }
    // The upper bound doubles, from 40 to 80 to 160, until it holds the text or reaches the limit.
    // The count that failed is ruled out by moving lo just past it.
    while (!fitsIn(need(hi))) {
        if (hi >= most)
            return height;
        lo = hi + 1;
        hi = std::min(most, hi * 2);
    }
    // Here need(hi) is known to hold the text. Halving keeps that true and ends on the smallest
    // sufficient count: if 50 lines are needed, the range 41 to 80 closes on 50.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (fitsIn(need(mid)))
            hi = mid;
        else
            lo = mid + 1;
    }
    return need(lo);
}

// Empty parts are kept, so "a$$b" gives "a", an empty part and "b", and an empty text gives one
// empty part. The result therefore has at least one entry.
QStringList TPrintTable::BreakParts(const QString& text)
{
    QStringList parts;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('\n')) {
            parts << text.mid(from, i - from);
            from = i + 1;
        }
    }
    parts << text.mid(from);
    return parts;
}

// With h 0 the bare needs come back, which is how LineHeightStr and CellChunks measure; with a
// real height the needs are spread over it. An empty part still takes its half line.
std::vector<int> TPrintTable::PartBands(const QStringList& parts, const TDataField& g, int h)
{
    const int n = int(parts.size());
    if (n == 0)
        return {};
    // Each part's least height: half a line of room for two (its own lines
    // when even at its smallest size it needs more).
    const int per = std::max(1, (LineHi + FontHeight) / 2);
    auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice);
    std::vector<int> need(size_t(n), per);
    if (dev)
        for (int k = 0; k < n; ++k)
            if (!parts.at(k).isEmpty())
                need[size_t(k)] = WholeTextHeight(dev, parts.at(k), g.Width, g.Align, per);
    return SpreadBands(std::move(need), h);
}

// Distributes a line's height over its parts. Without a height or without parts the needs are
// returned unchanged.
std::vector<int> TPrintTable::SpreadBands(std::vector<int> need, int h)
{
    const int n = int(need.size());
    if (h <= 0 || n == 0)
        return need;
    std::vector<int> bands(need.size(), 0);
    // Parts that fit equal shares of the line take them.
    bool even = true;
    // Shares are differences of running totals, so integer division loses nothing: 50 over three
    // parts gives 16, 17 and 17.
    for (int k = 0; k < n && even; ++k)
        even = need[size_t(k)] <= (k + 1) * h / n - k * h / n;
    // When equal shares are not enough, the parts get their need plus a share of what is left:
    // needs of 40 and 10 in 60 become 45 and 15. Needs above h leave nothing to share, and the
    // bands then run past h.
    int extra = h;
    for (const int v : need)
        extra -= v;
    for (int k = 0; k < n; ++k)
        bands[size_t(k)] = even ? (k + 1) * h / n - k * h / n
                                : need[size_t(k)] + std::max(extra, 0) * (k + 1) / n - std::max(extra, 0) * k / n;
    return bands;
}

// A chunk continuing the text above it costs only the step to the next line; the first one costs a
// full first line, even when it continues a text from the page before.
std::vector<int> TPrintTable::ChunkBands(const std::vector<TCellChunk>& chunks, int h)
{
    std::vector<int> need;
    for (size_t k = 0; k < chunks.size(); ++k)
        need.push_back(k > 0 && chunks[k].Joins ? chunks[k].Joined : chunks[k].First);
    return SpreadBands(std::move(need), h);
}

// Works in quarters of a text height: a text wider than the column less half a character gets one
// text height more, so 7 becomes 11.
int TPrintTable::LogStrHeight(const QString& s, int wid)
{
    if (!Fields.empty() && FDevice && FDevice->TextWidth(s) > wid - std::abs(FDevice->GetFont()->Height()) / 2)
        return FLineHeight + 4;
    return FLineHeight;
}

int TPrintTable::AddedLineNumber(int n, int k)
{
    if (FBreaksBefore.size() != FAddLines.size()) {
        FBreaksBefore.resize(FAddLines.size());
        int breaks = 0;
        for (size_t i = 0; i < FAddLines.size(); ++i) {
            FBreaksBefore[i] = breaks;
            breaks += FAddLines[i].size() > FieldCount() ? 1 : 0;
        }
    }
    return k >= 0 && size_t(k) < FBreaksBefore.size() ? n - FBreaksBefore[size_t(k)] : n;
}

int TPrintTable::RecHeight(int n, TTableTotal* total)
{
    const int own = TotalRecCount - int(FAddLines.size());
    const bool totals = total && FTotal->HaveTotal();
    if (n > own) {
        const int k = n - own - 1;
        const QStringList& line = FAddLines[size_t(k)];
        if (line.size() == FieldCount()) {
            const int h = LineHeightStr(line);
            KeepHeight(n, line, h);
            if (totals) {
                if (FAddStatus[size_t(k)] & 2)
                    total->ClearCurLine();
                else
                    total->SetCurLineStrings(line, AddedLineNumber(n, k));
            }
            return h;
        }
        if (line.size() < FieldCount())
            return LineHi;
        // The values for the next page wait in these fields until ScanTable opens it.
        TempTitle = line.value(FieldCount());
        TempMacName = line.value(FieldCount() + 1);
        TempMacPar = line.value(FieldCount() + 2);
        TempSheetName = line.value(FieldCount() + 3);
        return -1;
    }
    QStringList strs;
    if (GetRecStrings(n, total, strs)) {
        if (totals)
            total->SetCurLineStrings(strs, n);
        const int h = LineHeightStr(strs);
        KeepHeight(n, strs, h);
        return h;
    }
    return GetRecHeight(n, total);
}

// Stored under the record number itself, so slot 0 stays unused. The font height goes along
// because a height measured with another font must not be used again.
void TPrintTable::KeepHeight(int n, const QStringList& texts, int h)
{
    if (n < 1 || !FDevice)
        return;
    if (size_t(n) >= FKeptHeights.size())
        FKeptHeights.resize(size_t(n) + 1);
    FKeptHeights[size_t(n)] = TKeptHeight{texts, h, FDevice->GetFont()->Height()};
}

// Drawing takes the height ScanTable kept, provided the texts and the font height are still the
// same. Otherwise the line is measured anew.
int TPrintTable::DrawnLineHeight(const QStringList& str)
{
    if (FDrawingRec > 0 && size_t(FDrawingRec) < FKeptHeights.size() && FDevice) {
        const TKeptHeight& k = FKeptHeights[size_t(FDrawingRec)];
        if (k.Height > 0 && k.FontHeight == FDevice->GetFont()->Height() && k.Texts == str)
            return k.Height;
    }
    return LineHeightStr(str);
}

int TPrintTable::SplitTopTexts(QStringList& left, QStringList& right)
{
    const QString l = TransPageText(FTopDef1.isEmpty() ? topb1 : FTopDef1);
    const QString r = TransPageText(FTopDef2.isEmpty() ? topb2 : FTopDef2);
    int wl = MaxDisplayWidth(l), wr = MaxDisplayWidth(r);
    if (wl + wr >= Tablewidth) {
        // When the two texts do not fit side by side, a gap of at most 8 lies between them. In a
        // table 100 wide, texts of 80 and 30 get 62 and 30; if the right one needs more than half,
        // as with 60 and 60, both get 46.
        const int g = std::min(RoundEven(Tablewidth * 0.1), 8);
        if (Tablewidth < 2 * wr)
            wl = wr = (Tablewidth - g) / 2;
        else
            wl = Tablewidth - wr - g;
    }
    left.clear();
    right.clear();
    SplitToDisplayWidth(l, left, wl);
    SplitToDisplayWidth(r, right, wr);
    return int(std::max(left.size(), right.size()));
}

int TPrintTable::TitleHi0()
{
    if (title.isEmpty())
        return 0;
    QStringList l, r;
    const int n = SplitTopTexts(l, r);
    int th = 0, t2h = 0;
    TitleBands(th, t2h);
    // Titles too long for one line take the more room their bands grew by.
    const int grown = th - RoundEven(2.75 * TextHi) + (title2.isEmpty() ? 0 : t2h - RoundEven(1.75 * TextHi));
    // In text heights: 2.75 for the title, 1.75 for a second title and 1.25 for each line of top
    // text, counted as one at least. A title alone at a text height of 16 takes 64, plus what its
    // band grew by.
    return RoundEven((2.75 + (title2.isEmpty() ? 0 : 1.75) + std::max(n, 1) * 1.25) * TextHi) + grown;
}

int TPrintTable::TitleHi()
{
    int h = 0;
    for (auto& c : Cells)
        h = std::max(h, c->top + c->height);
    return h + TitleHi0();
}

int TPrintTable::FooterHi()
{
    // A foot line is a character height and a quarter. With a font height of 16 that is 20, and a
    // text with one "$" needs 4 + 40 = 44.
    const int lh = std::abs(FontHeight) + std::abs(FontHeight) / 4;
    // The foot's texts stand a fifth of a line below the table's bottom rule.
    auto textHeight = [&](const QString& t) { return t.isEmpty() ? 0 : lh / 5 + (1 + int(t.count(QLatin1Char('$')))) * lh; };
    // The page drawing puts the default right text in when there is none,
    // so pagination reserves its room as well.
    const QString right = FBotDef2.isEmpty() ? (botb2.isEmpty() ? SysBtJz : botb2) : FBotDef2;
    int h = std::max(textHeight(TransPageText(FBotDef1.isEmpty() ? botb1 : FBotDef1)), textHeight(TransPageText(right)));
    // Added cells below the foot's texts hang from their foot.
    const int texts = h;
    for (auto& c : FAddCells) {
        if (c->ftop < 0)
            h = std::max(h, texts + c->top + c->height);
    }
    return h;
}

// ---------------------------------------------------------------- pagination

void TPrintTable::EnsurePage(int k)
{
    // The page arrays are read by one common index, so they grow together. Index k counts from
    // zero, and existing entries are kept.
    if (k < int(PageStarts.size()))
        return;
    const size_t n = size_t(k) + 1;
    PageStarts.resize(n);
    SubPageNums.resize(n);
    PageTitles.resize(n);
    PageMacNames.resize(n);
    PageMacPars.resize(n);
    PageSheetNames.resize(n);
    PageMyLines.resize(n);
    PagePieces.resize(n);
}

// Assigns records to pages and returns the number of pages. Each row's height is known one step
// ahead in cur, because the decision to break after a row depends on the height of the next.
int TPrintTable::ScanTable()
{
    TempTitle.clear();
    TempMacName = DefTempMacName;
    TempMacPar = DefTempMacPar;
    PageCount = 0;
    TotalPages = 0;
    PageStarts.clear();
    SubPageNums.clear();
    PageTitles.clear();
    PageMacNames.clear();
    PageMacPars.clear();
    PageSheetNames.clear();
    PageMyLines.clear();
    PagePieces.clear();
    FRowPieces.clear();
    // A negative FSetRecCount means that none was set and the table is asked for its own count.
    TotalRecCount = (FSetRecCount < 0 ? GetRecCount() : FSetRecCount) + int(FAddLines.size());
    FKeptHeights.clear();
    int h = TitleHi();
    const bool totals = FTotal->HaveTotal();
    if (totals)
        FTotal->Initial();
    LineNumInPage = 1;
    GotoNum(0);
    if (FTotal->CurLine())
        FTotal->ClearCurLine();
    TTableTotal* total = FTotal.get();
    int cur = TotalRecCount > 0 ? RecHeight(1, total) : 0;
    bool newPage = true;
    int used = 0;
    // The room a page leaves its body, as the last page opened left it.
    int room = FPageHeight;
    auto myLines = [&](int page) { PageMyLines[size_t(page)] = LineHi > 0 ? std::max((FPageHeight - used) / LineHi, 0) : 0; };
    auto openPage = [&](int i, int piece) {
        if (PageCount > 0)
            myLines(PageCount - 1);
        // The page macro may change the header, so it runs before the page's room is worked out
        // and the title height is measured again after it.
        if (!TempMacName.isEmpty()) {
            RunPageMacro(TempMacName, {Variant(TempMacPar)});
            h = TitleHi();
        }
        // Header, subtotal lines and foot are charged to the page in advance; the rows then add up
        // towards the full page height.
        used = h + (FTotal->HaveSubTotal() ? LineHi : 0) + (FTotal->HaveSubTotal2() ? LineHi : 0) + FooterHi();
        room = FPageHeight - used;
        EnsurePage(PageCount);
        PageStarts[size_t(PageCount)] = i;
        PagePieces[size_t(PageCount)] = piece;
        SubPageNums[size_t(PageCount)] = MultiPage(PageCount + 1);
        TotalPages += SubPageNums[size_t(PageCount)];
        LineNumInPage = 0;
        PageTitles[size_t(PageCount)] = TempTitle;
        PageMacNames[size_t(PageCount)] = TempMacName;
        PageMacPars[size_t(PageCount)] = TempMacPar;
        PageSheetNames[size_t(PageCount)] = TempSheetName;
        if (totals)
            FTotal->NewPage();
    };
    bool fresh = false;
    for (int i = 1; i <= TotalRecCount; ++i) {
        // The room is known only once the page is open, after its macro has run. A row too high
        // for it is therefore planned here, unless it was already planned from the page before.
        if (newPage) {
            openPage(i, 0);
            if (cur > room && !RowPieces(i))
                PlanRowPieces(i, room, room, fresh);
        }
        ++LineNumInPage;
        const std::vector<TRowPiece>* pieces = RowPieces(i);
        used += pieces ? pieces->front().Height : cur;
        if (totals) {
            FTotal->AddLine();
            FTotal->ClearCurLine();
        }
        // The row's other pieces each open the next page; its items count on the first.
        for (size_t p = 1; pieces && p < pieces->size(); ++p) {
            ++PageCount;
            openPage(i, int(p));
            ++LineNumInPage;
            used += (*pieces)[p].Height;
        }
        Next();
        const int next = i < TotalRecCount ? RecHeight(i + 1, total) : 0;
        // Besides a lack of room, a current height of -1 ends the page: the break line is the last
        // record of its page, and the record after it opens the next one.
        newPage = used + next > FPageHeight || cur < 0;
        // A row higher than any page starts where it is and goes on over the
        // next pages; one that fits a page moves to the next whole.
        if (next > room && cur >= 0 && PlanRowPieces(i + 1, FPageHeight - used, room, fresh))
            newPage = fresh;
        if (newPage)
            ++PageCount;
        cur = next;
    }
    // When newPage is still set, the loop has already counted the last page; otherwise it is
    // counted here.
    if (TotalRecCount > 0 && !newPage) {
        ++PageCount;
        EnsurePage(PageCount - 1);
        myLines(PageCount - 1);
        // The grand total's line takes the running total's room on the last
        // page; without one, a page filled to its foot leaves it a page of its own.
        if (totals && !FTotal->HaveSubTotal2() && used + LineHi > FPageHeight) {
            openPage(TotalRecCount + 1, 0);
            ++PageCount;
            myLines(PageCount - 1);
        }
    }
    // One entry past the last page is written so that PageSpan can find the end of any page by
    // looking at the next start.
    EnsurePage(PageCount);
    PageStarts[size_t(PageCount)] = TotalRecCount + 1;
    PagePieces[size_t(PageCount)] = 0;
    // A table without records still prints one page. Its start and the next start are equal, so
    // the page's last record lies before its first and no row is drawn.
    if (PageCount == 0) {
        PageCount = 1;
        EnsurePage(1);
        SubPageNums[0] = 1;
        PageStarts[0] = PageStarts[1] = TotalRecCount + 1;
    }
    return PageCount;
}

// Cuts a row higher than a page's room and stores the pieces under its number. The rest of the
// current page is tried first; if nothing fits there, the row is cut for a fresh page and fresh
// tells the caller to open one. False means the row stays whole.
bool TPrintTable::PlanRowPieces(int n, int free, int room, bool& fresh)
{
    fresh = false;
    if (n < 1 || size_t(n) >= FKeptHeights.size() || FKeptHeights[size_t(n)].Height <= room)
        return false;
    const QStringList& texts = FKeptHeights[size_t(n)].Texts;
    std::vector<TRowPiece> pieces = SplitRow(texts, free, room);
    if (pieces.size() < 2 || pieces.front().Texts.isEmpty()) {
        pieces = SplitRow(texts, room, room);
        fresh = true;
    }
    if (pieces.size() < 2 || pieces.front().Texts.isEmpty())
        return false;
    FRowPieces[n] = std::move(pieces);
    return true;
}

const std::vector<TPrintTable::TRowPiece>* TPrintTable::RowPieces(int n) const
{
    const auto it = FRowPieces.find(n);
    return it == FRowPieces.end() ? nullptr : &it->second;
}

// Gives the records of a page, counted from one, and the pieces of its first and last. If page 2
// starts with piece 1 of record 5, page 1 ends with record 5 and toPiece 1, which is exclusive. A
// toPiece of -1 means the last record is drawn to its end.
void TPrintTable::PageSpan(int page, int& first, int& last, int& fromPiece, int& toPiece) const
{
    first = PageStarts[size_t(page - 1)];
    fromPiece = PagePieces[size_t(page - 1)];
    const int next = PagePieces[size_t(page)];
    last = next > 0 ? PageStarts[size_t(page)] : PageStarts[size_t(page)] - 1;
    toPiece = next > 0 ? next : -1;
}

std::vector<TPrintTable::TCellChunk> TPrintTable::CellChunks(const QString& text, const TDataField& g, int room)
{
    const QStringList parts = BreakParts(text);
    const std::vector<int> need = PartBands(parts, g, 0);
    auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice);
    std::vector<TCellChunk> chunks;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const QString& part = parts.at(k);
        const int n = need[size_t(k)];
        // A part is taken apart into lines only when it is higher than a whole page; shorter parts
        // stay one chunk and move as a unit.
        if (n > room && room > 0 && dev && g.Width > 1) {
            // Its lines as its band draws them, found again in the text: a
            // piece of them, cut where a line starts, is laid out in the
            // same lines at the same size.
            const TPrintDeviceBase::TTextFit fit =
                dev->FitTextRect(part, Types::TRect{0, 0, g.Width - 1, n - 1}, g.Align, ftCenter, true);
            std::vector<qsizetype> starts;
            qsizetype at = 0;
            for (const QString& line : fit.Lines) {
                // Each line is searched from where the previous one ended, so repeated words are
                // not matched twice. An empty or unfound line stops the search, and the part then
                // stays in one chunk.
                at = line.isEmpty() ? -1 : part.indexOf(line, at);
                if (at < 0)
                    break;
                starts.push_back(at);
                at += line.size();
            }
            if (!fit.Cut && starts.size() == size_t(fit.Lines.size()) && starts.size() > 1) {
                const int h = std::abs(fit.Height);
                const int ppi = std::max(1, dev->GetFont()->PixelsPerInch());
                const int first = TPrintDeviceBase::TextBlockHeight(1, h, ppi);
                const int step = h + TPrintDeviceBase::TextLineGap(h);
                // Starting at 0 and ending at the part's length makes the chunks cover the whole
                // part, including blanks between lines.
                starts.front() = 0;
                starts.push_back(part.size());
                for (size_t i = 0; i + 1 < starts.size(); ++i)
                    chunks.push_back(TCellChunk{part.mid(starts[i], starts[i + 1] - starts[i]), first, step, i > 0});
                continue;
            }
        }
        chunks.push_back(TCellChunk{part, n, n, false});
    }
    return chunks;
}

QString TPrintTable::JoinChunks(const std::vector<TCellChunk>& chunks, size_t from, size_t to, const QString& sep)
{
    QString text;
    // The separator goes between parts but not between lines of one part: chunks "a", "b"
    // continuing it, and "c" give "ab$c".
    for (size_t i = from; i < to && i < chunks.size(); ++i) {
        if (i > from && !chunks[i].Joins)
            text += sep;
        text += chunks[i].Text;
    }
    // Lines that the chunks after them go on from end without the blanks
    // their last line broke at.
    if (to > from && to < chunks.size() && chunks[to].Joins)
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
    return text;
}

// Fills piece after piece with as many chunks of each split cell as fit: the first piece has the
// height first, later ones a full page's room. Next is the first chunk of a cell not yet placed. A
// single piece means there was nothing to split or no room to begin.
std::vector<TPrintTable::TRowPiece> TPrintTable::SplitRow(const QStringList& texts, int first, int room)
{
    struct TSplitCell {
        int Field;
        std::vector<TCellChunk> Chunks;
        size_t Next = 0;
    };
    std::vector<TSplitCell> cells;
    for (int i = 0; i < FieldCount(); ++i) {
        const QString t = texts.value(i);
        if (!Fields[size_t(i)]->Visible || t.isEmpty() || IsMergeMark(t))
            continue;
        TSplitCell c{i, CellChunks(t, MergeField(i, texts), room)};
        if (c.Chunks.size() > 1)
            cells.push_back(std::move(c));
    }
    const int whole = LineHeightStr(texts);
    if (cells.empty())
        return {TRowPiece{texts, whole}};
    std::vector<TRowPiece> pieces;
    auto done = [&] {
        return std::all_of(cells.begin(), cells.end(), [](const TSplitCell& c) { return c.Next >= c.Chunks.size(); });
    };
    while (!done()) {
        const bool firstPiece = pieces.empty();
        const int limit = firstPiece ? first : room;
        // The cells that are not split stand in the first piece only.
        QStringList line = texts;
        while (line.size() < FieldCount())
            line << QString();
        // Later pieces keep the merge marks, because MergeField needs them to give the continued
        // text the same width as in the first piece.
        if (!firstPiece)
            for (int i = 0; i < line.size(); ++i)
                if (!IsMergeMark(line.at(i)))
                    line[i].clear();
        // take holds the end of each cell's run, exclusive, and Next moves there only once the
        // piece is settled.
        std::vector<size_t> take(cells.size());
        for (size_t k = 0; k < cells.size(); ++k) {
            const TSplitCell& c = cells[k];
            int sum = 0;
            size_t e = c.Next;
            while (e < c.Chunks.size()) {
                const TCellChunk& x = c.Chunks[e];
                const int cost = e > c.Next && x.Joins ? x.Joined : x.First;
                if (sum + cost > limit)
                    break;
                sum += cost;
                ++e;
            }
            take[k] = e;
        }
        auto fill = [&] {
            for (size_t k = 0; k < cells.size(); ++k) {
                const TSplitCell& c = cells[k];
                line[c.Field] = JoinChunks(c.Chunks, c.Next, take[k], QStringLiteral("$"));
            }
            return LineHeightStr(line);
        };
        int height = fill();
        // The line's own least height may still be above the limit: a chunk less.
        while (height > limit) {
            // The cell with the most chunks in this piece gives one back, and a cell is not
            // brought below one chunk. When none has more than one, trying further is useless.
            size_t most = cells.size();
            for (size_t k = 0; k < cells.size(); ++k)
                if (take[k] - cells[k].Next > 1 && (most == cells.size() || take[k] - cells[k].Next > take[most] - cells[most].Next))
                    most = k;
            if (most == cells.size())
                break;
            --take[most];
            height = fill();
        }
        bool any = false;
        for (size_t k = 0; k < cells.size(); ++k)
            any = any || take[k] > cells[k].Next;
        // An empty piece tells PlanRowPieces that the rest of the page is too small, and it then
        // plans for a fresh page. On a full page at least one chunk of each unfinished cell is
        // forced in, so that the loop advances and ends.
        if (height > limit || !any) {
            if (firstPiece && first < room)
                return {TRowPiece{}};
            // Not even one part fits a whole page: it goes alone, as high as it is.
            for (size_t k = 0; k < cells.size(); ++k)
                take[k] = std::max(take[k], std::min(cells[k].Next + 1, cells[k].Chunks.size()));
            height = fill();
        }
        for (size_t k = 0; k < cells.size(); ++k)
            cells[k].Next = take[k];
        pieces.push_back(TRowPiece{line, height});
    }
    return pieces;
}
