/*
 * Builds and maintains the tree of reports to print for a set of projects. FormAllPrints empties
 * the tree and fills it from two flat lists, the report rows and the project rows, putting copies
 * of the chosen reports below each checked project and then restoring an earlier order and
 * selection. The other methods mostly work on the rows already in the tree, finding them by
 * document GUID, report name, print definition or file name. Depth and position together express
 * the tree, so rows must be appended parent first. FReportSameSelDefs supplies the rules by which
 * a project gets its own choice of reports.
 */
#include "ProjectPrintSel.h"

#include "AllDoc.h"
#include "Doc.h"
#include "PrintCommFunc.h"
#include "PrintRptsTblRec.h"
#include "StdCtrls.h"
#include "SysFuns.h"

#include <QApplication>
#include <QFileInfo>

KV_CLASS_IMPL(TProjectPrintTree, TPrintTreeTbl) {}

#define S QStringLiteral

namespace {

// A copy of a print record with the fields a copy leaves behind.
TPrintTreeTblRec* CopyOf(TPrintTreeTblRec* r)
{
    auto* c = new TPrintTreeTblRec;
    c->AssignFrom(r);
    c->FGroupIndex = r->FGroupIndex;
    c->FGroupType = r->FGroupType;
    return c;
}

// All the asked bits must be set, and further bits do no harm: type 3 passes for 1, type 2 does
// not. This differs from AssignByType, which refuses types with extra bits.
bool HasAllBits(int32_t value, int bits) { return (value & bits) == bits; }

// The placeholder text, meaning "default", counts as no definition, just like an empty string.
bool IsEmptyDef(const QString& def) { return def.isEmpty() || def == QStringLiteral("(缺省)"); }

// Qt stacks override cursors, so each one set needs exactly one restore, and the destructor gives
// it on every way out. Without a QApplication, as in a console program, there is no cursor to
// change and both steps are skipped.
struct TWaitCursor {
    TWaitCursor()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TWaitCursor()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
    }
};

}  // namespace

TProjectPrintTree::TProjectPrintTree() : FReportSameSelDefs(std::make_unique<TReportSameSelDefList>()) {}

// A null list is replaced by an empty one, because the methods use FReportSameSelDefs without
// testing it.
TProjectPrintTree::TProjectPrintTree(std::unique_ptr<TReportSameSelDefList> defs)
    : FReportSameSelDefs(defs ? std::move(defs) : std::make_unique<TReportSameSelDefList>())
{
}

TProjectPrintTree::~TProjectPrintTree() = default;

void TProjectPrintTree::AppendRow(TPrintTreeTblRec* rec) { recs().Add(rec); }

void TProjectPrintTree::Redraw()
{
    ResetRowCache();
    FormView();
}

// A missing document and a failed call of the function both give 0, so callers cannot tell these
// from a real type 0.
int TProjectPrintTree::GetDocCostType(TDoc* Doc)
{
    if (!Doc)
        return 0;
    TVarList none;
    Variant v;
    if (!Doc->ExpGetFunc(S("JJBX$GETCOSTTYPE"), none, v))
        return 0;
    return int(v.ToInteger());
}

// Appends a summary block: an optional heading at depth 1, the project's name at depth 2 and its
// reports at depth 3. Only checked reports with type bit 2 are taken, so type 3 is included and
// type 1 is not.
void TProjectPrintTree::AddTotalRpts(TDoc* RefDoc, TObjList* PrintRecs, bool AddHzNode)
{
    if (AddHzNode) {
        auto* hz = new TPrintTreeTblRec;
        hz->FReportName = S("汇总表格");
        hz->deep = 1;
        hz->rtype = dtTotal;
        hz->FUsedTag = true;
        AppendRow(hz);
    }
    auto* name = new TPrintTreeTblRec;
    name->FReportName = RefDoc ? RefDoc->Head.Name : QString();
    name->deep = 2;
    name->rtype = dtTotal;
    name->FDoc = RefDoc;
    name->FUsedTag = true;
    AppendRow(name);
    for (int i = 0; PrintRecs && i < PrintRecs->Count(); ++i) {
        auto* r = PrintRecs->ItemAs<TPrintTreeTblRec>(i);
        if (!r || !r->CheckBox || !(r->FPrintTblType & 2))
            continue;
        TPrintTreeTblRec* c = CopyOf(r);
        c->deep = 3;
        c->FDoc = RefDoc;
        // A report whose table the document lacks is still shown here, but disabled. The project's
        // own reports are left out in that case.
        c->FEnabled = DocHasTableName(RefDoc, r->FRefTable);
        c->FDocGUID = RefDoc ? RefDoc->GetAttribStr(S("DOCGUID")) : QString();
        c->FGroupIndex = -1;
        c->HideCnt = 0;
        AppendRow(c);
    }
}

// SouList must already be filtered by type and selection, as only the table is tested here. Copies
// are appended, so the same list can serve project after project and may be freed afterwards.
void TProjectPrintTree::AddSelPrintTblToGCEx(TDoc* RefDoc, int StartLevel, TObjList& SouList)
{
    for (int i = 0; i < SouList.Count(); ++i) {
        auto* r = SouList.ItemAs<TPrintTreeTblRec>(i);
        if (!r || !DocHasTableName(RefDoc, r->FRefTable))
            continue;
        TPrintTreeTblRec* c = CopyOf(r);
        c->FDocGUID = RefDoc ? RefDoc->UniqIDStr() : QString();
        c->FDoc = RefDoc;
        c->deep = StartLevel + 1;
        c->FEnabled = true;
        c->HideCnt = 0;
        AppendRow(c);
    }
}

// Does the filtering by selection and type itself, unlike AddSelPrintTblToGCEx, and adds nothing
// without a document.
void TProjectPrintTree::AddSelPrintTblToGC(TDoc* RefDoc, TObjList* PrintRecs, int StartLevel, int PrType)
{
    for (int i = 0; PrintRecs && i < PrintRecs->Count(); ++i) {
        auto* r = PrintRecs->ItemAs<TPrintTreeTblRec>(i);
        if (!r || !r->CheckBox || !HasAllBits(r->FPrintTblType, PrType) || !RefDoc ||
            !RefDoc->TableByName(r->FRefTable))
            continue;
        TPrintTreeTblRec* c = CopyOf(r);
        c->FDocGUID = RefDoc->UniqIDStr();
        c->FDoc = RefDoc;
        c->deep = StartLevel + 1;
        c->FEnabled = true;
        AppendRow(c);
    }
}

// The result holds copies, so changing them leaves PrintRecs untouched. The list itself belongs to
// the caller and is empty, not null, when nothing fits.
std::unique_ptr<TObjList> TProjectPrintTree::GetPrintSelectList(TObjList* PrintRecs, int PrType)
{
    auto list = std::make_unique<TObjList>();
    for (int i = 0; PrintRecs && i < PrintRecs->Count(); ++i)
        if (auto* r = PrintRecs->ItemAs<TPrintTreeTblRec>(i); r && r->CheckBox && HasAllBits(r->FPrintTblType, PrType))
            list->Add(CopyOf(r));
    return list;
}

// Walks the flat report list once, remembering from the heading rows whether the reports that
// follow lie in the folder which D names. That makes the result depend on headings standing before
// their reports. Without a definition the list is empty.
std::unique_ptr<TObjList> TProjectPrintTree::GetPrintSelectListBySelDef(TObjList* PrintRecs,
                                                                        TReportSameSelDefRec* D)
{
    auto list = std::make_unique<TObjList>();
    if (!D)
        return list;
    QString level1, level2;
    // Starts true, so reports standing before any heading are not shut out.
    bool scope = true;
    for (int i = 0; PrintRecs && i < PrintRecs->Count(); ++i) {
        auto* r = PrintRecs->ItemAs<TPrintTreeTblRec>(i);
        if (!r)
            continue;
        // The type must be exactly 1 here, not merely contain that bit. Rows of any other type are
        // treated as headings.
        const bool perProject = r->FPrintTblType == 1;
        if (r->FGroupType == 1 && !perProject) {
            // In group type 1 a depth 1 heading of D's own group opens or closes the scope by its
            // name. If D names no child folder, headings leave the scope alone.
            if (r->deep == 1 && D->FReportGroupIndex == r->FGroupIndex && !D->FReportChildDirectory.isEmpty())
                scope = r->FReportName == D->FReportChildDirectory;
        } else if (r->FGroupType == 2) {
            if (!perProject) {
                if (r->deep == 1)
                    level1 = r->FReportName;
                else if (r->deep == 2 && !D->FReportChildDirectory.isEmpty())
                    level2 = r->FReportName;
                else if (r->deep < 1) {
                    // A row above depth 1 begins a new branch, so the remembered folder names no
                    // longer hold.
                    level1.clear();
                    level2.clear();
                    scope = true;
                }
            } else if (r->deep == 1) {
                scope = true;
            } else if (r->deep == 2) {
                // A report at depth 2 has only one folder above it, so only that one is compared.
                scope = level1 == D->FReportDirectory;
            } else {
                // With D naming folder "A" and child "B", a report at depth 3 below headings "A"
                // and "B" is in scope, while the same report below "A" and "C" is not. If D names
                // no child, level2 is never filled and the two empty names match.
                scope = level1 == D->FReportDirectory && level2 == D->FReportChildDirectory;
            }
        }
        // Group type 2 passes without a matching group index, because its folder names have
        // already decided the scope.
        if (!TReportSameSelDefList::CheckReportIsDiff(D, r->FReportName) && r->CheckBox && perProject &&
            (D->FReportGroupIndex == r->FGroupIndex || r->FGroupType == 2) && scope)
            list->Add(CopyOf(r));
    }
    return list;
}

void TProjectPrintTree::FormAllPrints(TObjList* PrintRecs, TObjList* DocRecs, TObjList* PreDefRecs)
{
    TWaitCursor wait;
    recs().ClearItems();
    if (DocRecs && DocRecs->Count() > 0) {
        // The summary blocks of all checked top-level projects are made in a pass of their own, so
        // they stand above every project node.
        for (int i = 0; i < DocRecs->Count(); ++i)
            if (auto* p = DocRecs->ItemAs<TPrintRptsTblRec>(i); p && p->deep == 1 && p->CheckBox)
                AddTotalRpts(p->Doc(), PrintRecs, true);
        // Both lists are the same for all projects, so they are made once before the loop.
        const std::unique_ptr<TObjList> perProject = GetPrintSelectList(PrintRecs, 1);
        const std::unique_ptr<TObjList> subSummary = GetPrintSelectList(PrintRecs, 8);
        for (int i = 0; i < DocRecs->Count(); ++i) {
            auto* p = DocRecs->ItemAs<TPrintRptsTblRec>(i);
            if (!p || !p->CheckBox)
                continue;
            TDoc* doc = p->Doc();
            auto* node = new TPrintTreeTblRec;
            node->FReportName = p->FDocName;
            node->deep = p->deep;
            node->rtype = dtTotal;
            node->FDoc = doc;
            node->FDocGUID = p->FDocGUID;
            node->FGroupIndex = -1;
            // Found again by a restore, so that reports are put back in order
            // below their own project instead of at the top of the tree.
            node->FUsedTag = true;
            AppendRow(node);
            // Only data rows get single-project reports. A definition found for the project's
            // template, category attribute and cost type replaces the general selection, and
            // without one the general list is used.
            if (p->rtype == dtData) {
                const int cost = GetDocCostType(doc);
                TReportSameSelDefRec* def =
                    doc ? FReportSameSelDefs->FindSameSelDefRec(doc->GetAttribStr(S("_SYSTEMPLATEID")),
                                                                doc->GetAttribStr(S("DWMBFL")), cost)
                        : nullptr;
                if (def) {
                    const std::unique_ptr<TObjList> own = GetPrintSelectListBySelDef(PrintRecs, def);
                    AddSelPrintTblToGCEx(doc, p->deep, *own);
                } else {
                    AddSelPrintTblToGCEx(doc, p->deep, *perProject);
                }
            } else if (p->deep > 1 && i + 1 < DocRecs->Count()) {
                // A non-data row below the top level gets the sub-summary reports only if the next
                // row is at least as deep. At depth 2, a following row of depth 2 or 3 qualifies,
                // one of depth 1 does not.
                auto* next = DocRecs->ItemAs<TPrintRptsTblRec>(i + 1);
                if (next && next->deep >= p->deep)
                    AddSelPrintTblToGCEx(doc, p->deep, *subSummary);
            }
            if (doc)
                CheckMemCommitDoc(dynamic_cast<TAllDoc*>(doc->Parent()), doc, FCurrentDoc, 1);
        }
    }
    // Puts the earlier order and check marks back, unless a new sort is wanted. The tree must be
    // complete by now, since entries are matched against its rows.
    if (!FNeedReSort && PreDefRecs) {
        PrunePreDefRecs(PreDefRecs);
        // Holds the place of the last row handled. If a project node stands at 4, its first two
        // saved reports move to 5 and 6, and the next node sets the position anew.
        int pos = 0;
        for (int i = 0; i < PreDefRecs->Count(); ++i) {
            auto* pre = PreDefRecs->ItemAs<TPrintTreeTblRec>(i);
            TPrintTreeTblRec* row = pre ? GetRecByGUID(pre->FDocGUID, pre->FReportName, pre->FPrintDef) : nullptr;
            if (!row)
                continue;
            row->CheckBox = pre->CheckBox;
            if (pre->rtype == dtData && (!pre->FRefTable.isEmpty() || !pre->FFileName.isEmpty())) {
                ++pos;
                if (pos < RecCount())
                    MoveRec(IndexOfRec(row), pos);
            } else {
                // Headings and project nodes stay where they are and only serve as the starting
                // point for the reports saved after them.
                pos = IndexOfRec(row);
            }
        }
    }
    // Rows were added and moved directly in the list, so the cache, the line numbers and the
    // selection count are all out of date.
    ResetRowCache();
    ReSetLineNum();
    GetSelectCnt();
}

// Removes from the caller's own list every entry that no longer has a row in the tree, so the tree
// must be built first. It runs backwards because deleting shifts the later entries.
void TProjectPrintTree::PrunePreDefRecs(TObjList* PreDefRecs)
{
    for (int i = PreDefRecs->Count() - 1; i >= 0; --i) {
        auto* r = PreDefRecs->ItemAs<TPrintTreeTblRec>(i);
        if (!r || !GetRecByGUID(r->FDocGUID, r->FReportName, r->FPrintDef))
            PreDefRecs->Delete(i);
    }
}

// A row that comes from a file is identified by that file, any other by its name and print
// definition. rec must not be null.
TPrintTreeTblRec* TProjectPrintTree::MatchingRow(TPrintTreeTblRec* rec)
{
    return rec->FFileName.isEmpty() ? FindRecByMcFun(rec->FReportName, rec->FPrintDef) : FindRecByFileName(rec);
}

// Replaces the whole selection: every row is unchecked first, then the rows named in List are
// checked. An entry counts if it is checked or carries a print definition of its own, and its row
// is checked in both cases.
void TProjectPrintTree::ApplyFastSelectDef(TNorDataList& List)
{
    for (int i = 0; i < RecCount(); ++i)
        if (TPrintTreeTblRec* r = Rec(i))
            r->CheckBox = false;
    for (int i = 0; i < List.Count(); ++i) {
        auto* rec = List.ItemAs<TPrintTreeTblRec>(i);
        if (!rec || (!rec->CheckBox && IsEmptyDef(rec->FPrintDefEx)))
            continue;
        if (TPrintTreeTblRec* row = MatchingRow(rec)) {
            row->CheckBox = true;
            row->FPrintDefEx = rec->FPrintDefEx;
        }
    }
    if (List.Count() > 0) {
        TDocMessage m;
        m.msg = 2031;
        // This is the number of entries given, not of rows found in the tree.
        m.p1 = List.Count();
        m.p2 = 1;
        if (ParentDoc())
            ParentDoc()->SendMsgTo(this, 21012, m);
    }
    Redraw();
}

// Unlike ApplyFastSelectDef this leaves rows alone that no entry names, and takes over the check
// mark as saved. An unchecked entry with its own definition thus unchecks its row, while one
// without is skipped. The view is not refreshed, which ApplyUserDef adds.
void TProjectPrintTree::InitPrintDefsBy(TObjList* DefRecs)
{
    for (int i = 0; DefRecs && i < DefRecs->Count(); ++i) {
        auto* rec = DefRecs->ItemAs<TPrintTreeTblRec>(i);
        if (!rec || (!rec->CheckBox && IsEmptyDef(rec->FPrintDefEx)))
            continue;
        if (TPrintTreeTblRec* row = MatchingRow(rec)) {
            row->CheckBox = rec->CheckBox;
            row->FPrintDefEx = rec->FPrintDefEx;
        }
    }
}

void TProjectPrintTree::ApplyUserDef(TObjList* DefRecs)
{
    InitPrintDefsBy(DefRecs);
    Redraw();
}

bool TProjectPrintTree::GetHaveChanged(TObjList* PreDefRecs)
{
    for (int i = 0; PreDefRecs && i < PreDefRecs->Count(); ++i) {
        auto* rec = PreDefRecs->ItemAs<TPrintTreeTblRec>(i);
        if (!rec)
            continue;
        TPrintTreeTblRec* row = nullptr;
        // The file name may be relative to the entry's root folder or complete in itself. If
        // neither file exists, the entry is looked up by name and print definition instead.
        if (!rec->FFileName.isEmpty() &&
            (QFileInfo::exists(rec->FRootDir + rec->FFileName) || QFileInfo::exists(rec->FFileName)))
            row = FindRecByFileName(rec);
        else if (!rec->FPrintDef.isEmpty())
            row = FindRecByMcFun(rec->FReportName, rec->FPrintDef);
        // A missing row counts as unchecked, so it is a change only if the saved entry was
        // checked.
        if (row ? row->CheckBox != rec->CheckBox : rec->CheckBox)
            return true;
    }
    return false;
}

// Carries the check marks of one project's reports over to the reports of the same name in the
// checked projects of DestDocs.
void TProjectPrintTree::SynDwgcSelPrints(const QString& RefDocGUID, TObjList* DestDocs)
{
    QStringList chosen;
    for (int i = 0; DestDocs && i < DestDocs->Count(); ++i)
        if (auto* p = DestDocs->ItemAs<TPrintRptsTblRec>(i); p && p->CheckBox)
            chosen << p->FDocGUID;
    int start = -1;
    // The first row with the GUID is taken as the project's node, and its reports are sought after
    // it. If there is none, start stays -1 and nothing is copied.
    for (int i = 0; i < RecCount() && start < 0; ++i)
        if (Rec(i) && Rec(i)->FDocGUID == RefDocGUID)
            start = i + 1;
    for (int i = std::max(start, 0); start >= 0 && i < RecCount(); ++i) {
        TPrintTreeTblRec* src = Rec(i);
        if (!src || src->rtype != dtData || src->FDocGUID != RefDocGUID)
            continue;
        for (int j = 0; j < RecCount(); ++j)
            if (TPrintTreeTblRec* d = Rec(j);
                d && d != src && d->FReportName == src->FReportName && chosen.contains(d->FDocGUID))
                d->CheckBox = src->CheckBox;
    }
    Redraw();
}

// Replaces the tree with copies of the given rows. The view is not redrawn here.
void TProjectPrintTree::InitZtViewRecs(TObjList* DefRecs)
{
    recs().ClearItems();
    for (int i = 0; DefRecs && i < DefRecs->Count(); ++i)
        if (auto* r = DefRecs->ItemAs<TPrintTreeTblRec>(i))
            AppendRow(CopyOf(r));
    ResetRowCache();
}

// Points the rows at the open documents, and so has to run after the rows are in place. The id
// compared is the one AddSelPrintTblToGCEx stores in FDocGUID. Rows without a matching document
// keep the pointer they had.
void TProjectPrintTree::InitZtViewDocOfRecs(TAllDoc* FRefAllDoc)
{
    if (!FRefAllDoc)
        return;
    for (int d = 0; d < FRefAllDoc->Count(); ++d) {
        TDoc* doc = FRefAllDoc->DocByNum(d);
        if (!doc)
            continue;
        const QString id = doc->UniqIDStr();
        for (int i = 0; i < RecCount(); ++i)
            if (TPrintTreeTblRec* r = Rec(i); r && r->FDocGUID == id)
                r->FDoc = doc;
    }
}

// The position in the list box is handed on as the group index, counted from 0, so the third entry
// gives 2. Reordering the box therefore calls for running this again.
void TProjectPrintTree::SetReportSameSelGroupIndex(TListBox* ListBox)
{
    for (int i = 0; ListBox && i < ListBox->count(); ++i)
        FReportSameSelDefs->SetSameSelGroupIndex(ListBox->item(i)->text(), i);
}
