// The functions a print macro calls on its print table.
#include "PrintTable.h"

#include "FeatureText.h"
#include "SuperMacro.h"

#include <cmath>

namespace {

// The test ignores case, and whatever is neither R nor M, an empty string included, ends up left
// aligned.
TFieldAlign AddFieldAlign(const QString& a)
{
    const QString u = a.toUpper();
    if (u == QLatin1String("R"))
        return ftRight;
    if (u == QLatin1String("M"))
        return ftMid;
    return ftLeft;
}

// Shared result for calls that have nothing to report, so the macro still gets a number back and
// not an unset value.
const Variant Zero{int32_t(0)};

}  // namespace

// The leading :: selects the free function below; without it the name would resolve to this member
// and call itself without end.
QString TPrintTable::TransFeatureText(const QString& text, int flags) { return ::TransFeatureText(text, flags); }

// Filters text line by line under control of bits in flags. Bit 2 drops lines with nothing after a
// colon, or with no colon; 4 and 8 keep just what follows the first colon, and 8 also drops lines
// that have none; 1 joins the kept lines without breaks. For "A:1", "B:" and "C" on separate
// lines, flags 5 gives "1C", while flags 9 gives "1".
QString TransFeatureText(const QString& text, int flags)
{
    QString result;
    QString all = text;
    // Must come before the split: a carriage return left at the end of "B:" would make the part
    // after the colon look filled, and the line would survive bit 2.
    all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QString line : all.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (flags & 2) {
            if (colon < 0 || line.mid(colon + 1).isEmpty())
                continue;
        }
        if (flags & (4 | 8)) {
            if (colon >= 0)
                line = line.mid(colon + 1);
            else if (flags & 8)
                continue;
        }
        // Tested after the cut, so "B:" also disappears under bit 4 or 8 alone, and blank lines
        // are dropped whatever the flags.
        if (line.isEmpty())
            continue;
        // The break goes in front of every kept line, the first one too, so without bit 1 a
        // non-empty result starts with a line break.
        if (!(flags & 1))
            result += QLatin1String("\r\n");
        result += line;
    }
    return result;
}

// Offers the call to each group in turn and stops at the first that returns true; the base class
// gets what is left. False therefore means "not handled here", and a known name with the wrong
// number of parameters travels on in the same way.
bool TPrintTable::ExpGetFunc(const QString& name, TVarList& p, Variant& r)
{
    if (FuncCells(name, p, r) || FuncTexts(name, p, r) || FuncLines(name, p, r) || FuncTotalsAndBottom(name, p, r))
        return true;
    return TPrintTableBase::ExpGetFunc(name, p, r);
}

// Handles calls that build and change cells. The parameter count is tested along with the name,
// which is what makes the indexes used in a branch valid. A cell number out of range returns false
// before r is touched, so the call moves on to the next group.
bool TPrintTable::FuncCells(const QString& name, TVarList& p, Variant& r)
{
    const size_t n = p.size();
    auto i = [&p](size_t k) { return int(p[k].ToInteger()); };
    auto s = [&p](size_t k) { return p[k].ToString(); };
    // Cell numbers of header cells; false when one lies outside them.
    auto cellList = [this](const std::vector<int>& cells) {
        for (int c : cells) {
            if (c < 0 || c >= CellCount())
                return false;
        }
        // An empty list is refused as well. That matters for JOINCELLARRAY, whose array may hold
        // nothing but empty items; the other two callers always pass at least two cells.
        return !cells.empty();
    };
    if (name == QLatin1String("ADDFIELD") && n == 5) {
        // The macro's parameter order differs from that of AddNum: the first macro parameter
        // becomes the fourth argument.
        AddNum(i(1), AddFieldAlign(s(2)), i(3), i(0), s(4));
        r = Zero;
    } else if ((name == QLatin1String("CLEAR") || name == QLatin1String("CLEARBT")) && n == 0) {
        ClearBT(name == QLatin1String("CLEARBT"));
        r = Zero;
    } else if (name == QLatin1String("CLEARADDS") && n == 0) {
        ClearAddCells();
        r = Zero;
    } else if (name == QLatin1String("JOINCELL") && n >= 4) {
        std::vector<int> cells;
        // Cell numbers start at the third parameter; the first two are handed to joincellN after
        // the list.
        for (size_t k = 2; k < n; ++k)
            cells.push_back(i(k));
        if (!cellList(cells))
            return false;
        r = Variant(int32_t(joincellN(cells, i(0), s(1))));
    } else if (name == QLatin1String("JOINCELLARRAY") && n == 3) {
        const QString arrayName = s(2).toUpper();
        // The table's own macro is searched first, so its array wins over one of the same name in
        // the macro being calculated.
        TVarList* items = Macro->FindArray(arrayName);
        if (!items && FCalculatingMacro)
            items = FCalculatingMacro->FindArray(arrayName);
        if (!items) {
            // An array found in neither place counts as a handled call with result -1, unlike a
            // bad cell number, which returns false.
            r = Variant(int32_t(-1));
            return true;
        }
        std::vector<int> cells;
        for (const Variant& v : *items) {
            // Empty items are skipped and not read as cell 0: an array of 3, empty, 5 joins cells
            // 3 and 5.
            if (!v.IsEmpty())
                cells.push_back(int(v.ToInteger()));
        }
        if (!cellList(cells))
            return false;
        r = Variant(int32_t(joincellN(cells, i(0), s(1))));
    } else if (name == QLatin1String("COMBINECELL") && n >= 2) {
        std::vector<int> cells;
        for (size_t k = 0; k < n; ++k)
            cells.push_back(i(k));
        if (!cellList(cells))
            return false;
        r = Variant(int32_t(CombineCellN(cells)));
    } else if ((name == QLatin1String("SPLITCELL") || name == QLatin1String("VSPLITCELL")) && n == 3) {
        if (i(0) < 0 || i(0) >= CellCount())
            return false;
        r = Variant(int32_t(name == QLatin1String("SPLITCELL") ? splitcell(i(0), i(1), s(2)) : VSplitcell(i(0), i(1), s(2))));
    } else if ((name == QLatin1String("SETCELL") || name == QLatin1String("SETCELLBOUND")) && n == 2) {
        TTableCell* c = CellById(i(0));
        if (!c)
            return false;
        if (name == QLatin1String("SETCELL"))
            c->SetCaption(s(1));
        else
            c->SetBoundS(s(1));
        r = Zero;
    } else if (name == QLatin1String("SETCELLSTYLE") && n >= 2 && n <= 4) {
        TTableCell* c = CellById(i(0));
        if (!c)
            return false;
        const QString a = s(1).toUpper();
        // The fallback here is ftMid, not left as in AddFieldAlign, so an empty or unknown letter
        // gives middle alignment.
        c->Align = a == QLatin1String("L") ? ftLeft : a == QLatin1String("R") ? ftRight : ftMid;
        // An empty font name keeps the current font, which lets a macro pass a size as fourth
        // parameter without changing the name.
        if (n >= 3 && !s(2).isEmpty())
            c->FontName = s(2);
        if (n >= 4)
            c->FontSize = i(3);
        r = Zero;
    } else if ((name == QLatin1String("APPENDCELL") || name == QLatin1String("ADDCELL")) && n == 5) {
        const int id = name == QLatin1String("APPENDCELL") ? AppendCell(i(0), i(1), i(2), i(3), s(4))
                                                           : AddExtraCell(i(0), i(1), i(2), i(3), s(4));
        r = Variant(int32_t(id));
    } else if (name == QLatin1String("SETHEIGHT") && n == 1) {
        // Reaches just the cells present now; cells added later do not get this height from here.
        for (auto& c : Cells)
            c->fheight = i(0);
        r = Zero;
    } else if (name == QLatin1String("SETFIELDALIGN") && n == 2) {
        r = Variant(SetFieldAlignText(i(0), s(1)));
    } else if (name == QLatin1String("SETFIELDWIDTH") && n == 2) {
        r = Variant(int32_t(SetFieldWidth(i(0), i(1))));
    } else if (name == QLatin1String("ADDMERGERDEF") && (n == 2 || n == 3)) {
        // Definitions are stored as text, here "MT|a|b" with an optional third part. The result is
        // the line's index in a list shared with ADDFIELDDEF, so the numbers run on across both: a
        // first call here gives 0 and an ADDFIELDDEF after it gives 1.
        QString line = QStringLiteral("MT|") + s(0) + QLatin1Char('|') + s(1);
        if (n == 3)
            line += QLatin1Char('|') + s(2);
        FTitleMList << line;
        r = Variant(int32_t(FTitleMList.size() - 1));
    } else if (name == QLatin1String("ADDFIELDDEF") && (n == 2 || n == 3)) {
        // Same list as the merger definitions, but with the prefix FD and commas between the
        // parts.
        QString line = QStringLiteral("FD|") + s(0) + QLatin1Char(',') + s(1);
        if (n == 3)
            line += QLatin1Char(',') + s(2);
        FTitleMList << line;
        r = Variant(int32_t(FTitleMList.size() - 1));
    } else if (name == QLatin1String("CLEARMERGERDEF") && n == 0) {
        // Drops both kinds of definition, so indexes returned earlier no longer apply and counting
        // restarts at 0.
        FTitleMList.clear();
        r = Variant(true);
    } else if (name == QLatin1String("GENUSERMERGER") && n == 0) {
        GenUserMerger();
        r = Variant(true);
    } else if (name == QLatin1String("SIZETITLE") && n == 0) {
        SizeTitle();
        r = Variant(true);
    } else {
        return false;
    }
    return true;
}

// Handles page texts and settings, mostly by storing parameters in fields. Several setters return
// the previous value so that a macro can put it back later.
bool TPrintTable::FuncTexts(const QString& name, TVarList& p, Variant& r)
{
    const size_t n = p.size();
    auto s = [&p](size_t k) { return p[k].ToString(); };
    auto b = [&p](size_t k) { return p[k].ToBool(); };
    auto swapBool = [&r, &b](bool& field) {
        // The old value has to be taken before the field is overwritten, or the macro would get
        // its own new value back.
        r = Variant(field);
        field = b(0);
    };
    if ((name == QLatin1String("SETTYPENUM") || name == QLatin1String("SETID")) && n == 1) {
        PageTypeNum = int(p[0].ToInteger());
        r = Zero;
    } else if (name == QLatin1String("SETTITLE") && (n == 1 || n == 2)) {
        title = s(0);
        // With a single parameter, title2 keeps what it had.
        if (n == 2)
            title2 = s(1);
        r = Zero;
    } else if (name == QLatin1String("SETTOP") && n == 2) {
        topb1 = s(0);
        topb2 = s(1);
        r = Zero;
    } else if (name == QLatin1String("SETBOTTOM") && n == 2) {
        botb1 = s(0);
        botb2 = s(1);
        r = Zero;
    } else if (name == QLatin1String("SETTOPDEF") && n == 2) {
        SetTopDef1(s(0));
        SetTopDef2(s(1));
        r = Zero;
    } else if (name == QLatin1String("SETBOTTOMDEF") && n == 3) {
        SetBotDef1(s(0));
        SetBotDef2(s(1));
        r = Zero;
    } else if (name == QLatin1String("SETHEADERDEF") && n == 3) {
        SetHeaderDef1(s(0));
        SetHeaderDef2(s(1));
        SetHeaderDef3(s(2));
        r = Zero;
    } else if (name == QLatin1String("SETFOOTERDEF") && n == 3) {
        SetFooterDef1(s(0));
        SetFooterDef2(s(1));
        SetFooterDef3(s(2));
        r = Zero;
    } else if (name == QLatin1String("SETPAGETYPE") && n == 1) {
        swapBool(FPageType);
    } else if (name == QLatin1String("SETAUTOSAVETITLE") && n == 1) {
        swapBool(FAutoSaveTitle);
    } else if (name == QLatin1String("SETAUTOSPLITSTR") && n == 1) {
        swapBool(AutoSplitStr);
    } else if (name == QLatin1String("SETBGMYBOTTOM") && n == 1) {
        swapBool(DrawBgMyBottom);
    } else if (name == QLatin1String("SETTITLELINECNT") && n == 1) {
        r = Variant(FTitleLineCnt);
        FTitleLineCnt = p[0].ToDouble();
    } else if (name == QLatin1String("SETTITLETOP") && n == 1) {
        r = Variant(int32_t(FHeaderAddHeight));
        FHeaderAddHeight = int(p[0].ToInteger());
    } else if (name.compare(QLatin1String("AddWatermark"), Qt::CaseInsensitive) == 0 && n == 3) {
        // This name is matched without regard to case, while the other names in these functions
        // must match exactly.
        SetWaterMark(int(p[0].ToInteger()), int(p[1].ToInteger()), s(2));
        r = Variant(true);
    } else if ((name == QLatin1String("PAGEWIDTH") || name == QLatin1String("PAGEHEIGHT")) && n == 0) {
        const int v = name == QLatin1String("PAGEWIDTH") ? FPageWidth : FPageHeight;
        // Gives the page size in quarters of TextHi: a width of 1000 with TextHi 50 gives 80. A
        // TextHi of zero or less yields 0, which avoids a division by zero.
        r = Variant(int32_t(TextHi > 0 ? RoundEven(v * 4 / TextHi) : 0));
    } else if (name == QLatin1String("PRINTTABLENAME") && n == 0) {
        r = Variant(FDataTableName);
    } else if (name == QLatin1String("TRANSQDTZ") && n == 2) {
        r = Variant(TransFeatureText(s(0), int(p[1].ToInteger())));
    } else {
        return false;
    }
    return true;
}

// Handles print lines and page breaks. Optional parameters left out by the macro become 0, false
// or an empty string, except in ADDNEWPAGE, which has stored defaults.
bool TPrintTable::FuncLines(const QString& name, TVarList& p, Variant& r)
{
    const size_t n = p.size();
    auto s = [&p](size_t k) { return p[k].ToString(); };
    auto i = [&p](size_t k) { return int(p[k].ToInteger()); };
    if ((name == QLatin1String("ADDLINE") || name == QLatin1String("ADDLINEEX")) && n >= 1 && n <= 3) {
        // The macro gives the control text before the status, whereas the methods called below
        // take the status first.
        const QString ctrl = n >= 2 ? s(1) : QString();
        const int status = n >= 3 ? i(2) : 0;
        if (name == QLatin1String("ADDLINE"))
            AddPrintLine(s(0), false, status, ctrl);
        else
            AddPrintLineWrapped(s(0), status, ctrl);
        r = Zero;
    } else if (name == QLatin1String("ADDLINE_O") && n >= 1 && n <= 4) {
        // Parameter order differs from ADDLINE: a flag comes second, then status, then control
        // text. ADDLINE always passes false for that flag.
        AddPrintLine(s(0), n >= 2 && i(1) != 0, n >= 3 ? i(2) : 0, n >= 4 ? s(3) : QString());
        r = Zero;
    } else if (name == QLatin1String("ADDNEWPAGE") && (n == 1 || n == 3 || n == 4)) {
        // The short form uses the macro name and parameter stored by SETPAGEMACRO, so that call
        // has to come earlier; changing them afterwards affects later short calls.
        if (n == 1)
            AddPageBreakLine(s(0), DefTempMacName, DefTempMacPar, QString());
        else
            AddPageBreakLine(s(0), s(1), s(2), n == 4 ? s(3) : QString());
        r = Zero;
    } else if (name == QLatin1String("SETPAGEMACRO") && n == 2) {
        DefTempMacName = s(0);
        DefTempMacPar = s(1);
        r = Variant(QString());
    } else if (name == QLatin1String("SETLINECNT") && n == 1) {
        FSetRecCount = i(0);
        r = Zero;
    } else if (name == QLatin1String("NEWPAGE") && n == 0) {
        DoNewPage();
        r = Zero;
    } else {
        return false;
    }
    return true;
}

// Last group before the base class; works on the totals in FTotal and the bottom definitions in
// FBtDef.
bool TPrintTable::FuncTotalsAndBottom(const QString& name, TVarList& p, Variant& r)
{
    const size_t n = p.size();
    auto s = [&p](size_t k) { return p[k].ToString(); };
    auto i = [&p](size_t k) { return int(p[k].ToInteger()); };
    if (name == QLatin1String("ADDTOTALCOL") && n == 2) {
        FTotal->AddTotal(i(0), i(1));
        r = Zero;
    } else if (name == QLatin1String("ADDTOTALTEXT") && n >= 2 && n <= 4) {
        // Missing texts fall back to the one before: "Sum" alone is used three times, while "Sum",
        // "Page" gives "Sum", "Page", "Page".
        const QString pg = n >= 3 ? s(2) : s(1);
        const QString pg2 = n >= 4 ? s(3) : pg;
        FTotal->AddTotalText(i(0), s(1), pg, pg2);
        r = Zero;
    } else if ((name == QLatin1String("CLEARTOTAL") || name == QLatin1String("CLEARTOTALDEF")) && n == 0) {
        FTotal->Clear();
        r = Variant(true);
    } else if (name == QLatin1String("SETPAGETOTAL") && n == 1) {
        FTotal->SetHaveSubTotal(p[0].ToBool());
        r = Variant(true);
    } else if (name == QLatin1String("SETSUBTOTAL") && n == 1) {
        FTotal->SetHaveSubTotal2(p[0].ToBool());
        r = Variant(true);
    } else if (name == QLatin1String("CLEARSUBTOTAL") && n == 0) {
        FTotal->ClearSecTotal();
        r = Variant(true);
    } else if (name == QLatin1String("CLEARBTDEF") && n == 0) {
        FBtDef->Clear();
        r = Variant(true);
    } else if (name == QLatin1String("ADDBTDEF") && n == 2) {
        // The short form fills the first two arguments of the four-parameter form with 0 and -1.
        r = Variant(int32_t(FBtDef->AddDef(0, -1, i(0), s(1), 0)));
    } else if (name == QLatin1String("ADDBTDEF") && n == 4) {
        r = Variant(int32_t(FBtDef->AddDef(i(0), i(1), i(2), s(3), 0)));
    } else if (name == QLatin1String("FORMBTCELLS") && n <= 1) {
        // Without definitions the call still counts as handled; it reports false and leaves the
        // cells as they are.
        if (FBtDef->Count() == 0) {
            r = Variant(false);
            return true;
        }
        FormBtCells(n == 1 ? i(0) : 20, Cells);
        // Runs after FormBtCells so that any cells it put into the list get the page rate too.
        for (auto& c : Cells)
            c->rate = FPageRate;
        r = Variant(true);
    } else if (name == QLatin1String("STRHEIGHT") && n == 2) {
        r = Variant(int32_t(TPageDef::LogStrHeight(s(0), i(1))));
    } else if (name == QLatin1String("BTDEFHEIGHT") && n == 0) {
        r = Variant(int32_t(FBtDef->Height()));
    } else if (name == QLatin1String("BTDEFWIDTH") && n == 0) {
        r = Variant(int32_t(FBtDef->Width()));
    } else {
        return false;
    }
    return true;
}
