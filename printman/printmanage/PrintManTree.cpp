/*
 * Shows printable reports as a tree of rows with check boxes and manages their order, groups and
 * selection. The rows come from print definition INI files (FormDataListEx) or from the report
 * folders (FormReportList) and lie in one flat list in display order; a row's deep alone tells
 * which row above is its parent. Moving, dragging and grouping therefore rearrange that list, then
 * renumber the lines and rebuild the view. Selection counts are gathered bottom up over the same
 * list and painted as badges. CurPrintGroupIndex ties the visible rows to the list box of groups.
 */
#include "PrintManTree.h"

#include "DesignReport.h"
#include "Doc.h"
#include "Grids.h"
#include "LogUtils.h"
#include "Macro.h"
#include "PGridTable.h"
#include "DatapageEnv.h"
#include "ObjManager.h"
#include "PrintCommFunc.h"
#include "PrintRptsTblRec.h"
#include "PrintService.h"
#include "Prompt.h"
#include "ReportDef.h"
#include "SelectFileBox.h"
#include "StdCtrls.h"
#include "SysDir.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <array>
#include <mutex>

namespace {

// Red sits in the lowest byte, so Rgb(102, 170, 244) is 0xF4AA66; ToQColor takes the bytes apart
// in the same order.
constexpr TColor Rgb(int r, int g, int b) { return TColor(r | (g << 8) | (b << 16)); }
QColor ToQColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

const QString kTreeName = QStringLiteral("PrintTreeTbl");
const QString kDefaultDef = QStringLiteral("(缺省)");

// Accepts null, so the result of a failed cast can be passed straight in.
bool IsSeparator(const TPrintTreeTblRec* r) { return r && r->FReportName == QLatin1String("-"); }

bool SameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Searches depth first, testing an action before its submenu, so the first match in menu order
// wins. An action without data reads as tag 0, so 0 cannot identify an item.
QAction* FindTagged(QMenu* menu, int tag)
{
    if (!menu)
        return nullptr;
    for (QAction* a : menu->actions()) {
        if (a->data().toInt() == tag)
            return a;
        if (QAction* b = FindTagged(a->menu(), tag))
            return b;
    }
    return nullptr;
}

// Visits an action before the actions of its submenu; the null test ends the recursion at actions
// that have no submenu.
void ForEachAction(QMenu* menu, const std::function<void(QAction*)>& f)
{
    if (!menu)
        return;
    for (QAction* a : menu->actions()) {
        f(a);
        ForEachAction(a->menu(), f);
    }
}

// A real folder path, symbolic links resolved, with a trailing "/"; empty when it does not exist.
QString RealFolder(const QString& p)
{
    const QString c = QFileInfo(p).canonicalFilePath();
    // The trailing "/" makes a later prefix test compare whole folder names: "/rpt/" is no prefix
    // of "/rpt2/".
    return c.isEmpty() ? c : (c.endsWith(QLatin1Char('/')) ? c : c + QLatin1Char('/'));
}

}  // namespace

KV_CLASS_IMPL(TPrintTreeTbl, TAdvStrtbl) {}

void TPrintTreeTbl::Register()
{
    static std::once_flag once;
    // Runs once even though both the start-up initializer and other callers may come here.
    std::call_once(once, [] { ObjManager().RegisterObj(ClassId, StaticClass(), 0); });
}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_PrintManTree() {}

namespace {
const bool PrintTreeRegistered = (TPrintTreeTbl::Register(), true);
}

// Returns the chooser by reference, so assigning to it replaces the file dialog for all trees. The
// function fills the list and returns false on cancel; if it is empty, AppendLine gives up.
std::function<bool(QStringList&)>& TPrintTreeTbl::ChooseDefFiles()
{
    static std::function<bool(QStringList&)> choose = [](QStringList& files) {
        TFileDialogParams p;
        p.Filter = QStringLiteral("表格打印定义文件(*.ptb)|*.ptb");
        p.InitialDir = SysDir().MbDef();
        p.MultiSelect = true;
        int index = 0;
        return ExecOpenFileDialog(p, files, &index);
    };
    return choose;
}

TPrintTreeTbl::TPrintTreeTbl()
{
    (void)PrintTreeRegistered;
    Head.FileID = kTreeName;
    Head.Version = 101;
    Head.Name = QStringLiteral("打印管理树");
    TableName = kTreeName;
    SetTableType(ClassId);
    SetTableTypeSub(ClassId);
    DefaultExt = QStringLiteral(".PrintTreeTbl");
    Filter = QStringLiteral("打印管理树数据文件[*.PrintTreeTbl]|*.PrintTreeTbl");
    AddField(6, QStringLiteral("序号"), QStringLiteral("序号"), tdaMid);
    AddField(100, QStringLiteral("报表名称"), QStringLiteral("报表名称"), tdaLeft);
    LoadColorDef();
    SetVirtualLine(false);
    SetExpandCol(1);
    SetHasCheckBox(true);
    SetStatusSet(0, true);
    SetHintStyle(THintStyle(1));
    // With the line number hidden, the report name in column 1 remains, which is also the expand
    // column that OnDrawCell paints.
    if (TTableField* f = Field(0))
        f->SetShow(dsHide);
    // The table's own node images are all switched off; PaintTreeCell draws each row's ImageIndex
    // and the style's branch mark instead.
    SetExpandIndex(-1);
    SetCloseIndex(-1);
    SetNoChildIndex(-1);
    CurOpenIndex = CurDataIndex = CurCloseIndex = -1;
    for (int i = 0; i < kLevels; ++i) {
        SetExpandIndexs(i, -1);
        SetCloseIndexs(i, -1);
        SetNoChildIndexs(i, -1);
    }
    // May be null; FormDataListEx and SaveUserGrpToXml test for that and log a warning.
    FPrintManager = GetPrintManagerIntf();
}

// The connected lambda captures this while its context object is the list box, so without the
// disconnect it could run after the tree is gone.
TPrintTreeTbl::~TPrintTreeTbl() { QObject::disconnect(FListBoxLink); }

// Null when the page's current record is of another class; SetData and DragDrop use that to tell
// whether the tree shows a project's reports.
TPrintRptsTblRec* TPrintTreeTbl::ProjectData() { return dynamic_cast<TPrintRptsTblRec*>(Data()); }

// ---------------------------------------------------------------- filling

void TPrintTreeTbl::AddSectionRows(const QStringList& keys, const QStringList& values, int StartLevel, TDoc* Doc,
                                   bool NoPrintEnable)
{
    // level is the depth of the next row: a SUBMENU key adds a row and raises it, ENDSUBM lowers
    // it without adding one. From StartLevel 2, the keys "SUBMENUTax", "A", "ENDSUBMENU", "B" give
    // Tax at 2, A at 3 and B at 2.
    int level = StartLevel;
    for (int i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i];
        if (key == QLatin1String("-"))
            continue;
        QString rest = i < values.size() ? values[i] : QString();
        // Cuts the next comma field off rest, giving empty strings once the text runs out. The
        // four calls below must keep their order, because what is left afterwards is the menu
        // flag: "a.ptb,T1,1,0,1" yields a.ptb, T1, 1, 0 and the flag 1.
        auto field = [&rest]() {
            const int p = rest.indexOf(QLatin1Char(','));
            const QString f = p < 0 ? rest : rest.left(p);
            rest = p < 0 ? QString() : rest.mid(p + 1);
            return f;
        };
        const QString printDef = field(), refTable = field(), selected = field(), type = field();
        const QString menu = rest;
        const bool isMenu = menu == QLatin1String("1");
        // A menu row starts again at StartLevel, even if an earlier submenu was not closed; the
        // rows after it go one level deeper.
        if (isMenu)
            level = StartLevel;
        const QString head = key.left(7).toUpper();
        const bool sub = head == QLatin1String("SUBMENU");
        if (head == QLatin1String("ENDSUBM")) {
            // A surplus end mark cannot push the depth below zero.
            if (level > 0)
                --level;
            continue;
        }
        auto* r = new TPrintTreeTblRec;
        r->FReportName = sub ? key.mid(7).left(200) : key;
        r->deep = level;
        if (sub)
            ++level;
        if (isMenu)
            ++level;
        r->FDoc = Doc;
        r->FPrintDef = printDef;
        r->FRefTable = refTable;
        r->CheckBox = selected == QLatin1String("1");
        bool ok = false;
        const int t = type.trimmed().toInt(&ok);
        // The stored type counts from 0 and the record's from 1: "1" becomes 2, while blank or
        // non-numeric text becomes 1.
        r->FPrintTblType = (ok ? t : 0) + 1;
        // With NoPrintEnable set, report rows keep FEnabled false; otherwise a row is enabled if
        // the parent document has its table.
        if (!NoPrintEnable)
            r->FEnabled = ParentDoc() && ParentDoc()->TableByName(refTable);
        r->FSplitter = isMenu;
        // Headings have no table to look for, so type and enabled state are overridden here, after
        // the report rules above.
        if (sub || isMenu) {
            r->FPrintTblType = 4;
            r->FEnabled = true;
        }
        r->ImageIndex = sub ? 0 : -1;
        recs().Add(r);
    }
}

void TPrintTreeTbl::FormDataListEx(TDoc* Doc, bool NoPrintEnable)
{
    QString sect = QStringLiteral("PRINTDEF");
    // A global macro may choose the section by document name. If it is not loaded, lacks the
    // function or the call fails, PRINTDEF stays in force.
    if (GlobalMacroLoaded() && GlobalMacro() && GlobalMacro()->GetFuncEnter(QStringLiteral("GetPrnDefSectName")) > 0) {
        Variant result;
        const TVarList args{Variant(Doc ? Doc->DocNameID() : QString())};
        if (GlobalMacro()->CallFunc(QStringLiteral("GetPrnDefSectName"), args, result))
            sect = result.ToString();
    }
    recs().ClearItems();
    if (!FPrintManager) {
        // Without the system print manager there are no print files to list.
        TLogUtils::Warn(QString(), QStringLiteral("TPrintTreeTbl.FormDataListEx"), QStringLiteral("no print manager"));
    } else {
        FPrintManager->SetSysDir(SysDir().System(), 0);
        const std::pair<int, QString> owners[] = {{1, QStringLiteral("系统表格")}, {2, QStringLiteral("个人表格")}};
        for (const auto& [owner, title] : owners) {
            TObjList files;
            // A failed listing skips this owner alone; the other one is still tried.
            if (FPrintManager->GetFileList(QStringLiteral(".INI"), owner, files) != 0)
                continue;
            bool header = false;
            for (int i = 0; i < files.Count(); ++i) {
                auto* item = dynamic_cast<TPrintFileItem*>(files.Items(i));
                if (!item)
                    continue;
                QString folder = item->Folder;
                if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
                    folder += QLatin1Char('/');
                const QString path = folder + item->FileName;
                if (!QFileInfo::exists(path))
                    continue;
                QStringList keys, values;
                ReadPrnDefSection(path, sect, keys, values, false);
                // The owner's heading waits for the first file that has keys, so an owner without
                // definitions gets no empty heading, and one with several files gets a single
                // heading. It lies at level 1, its reports from level 2 on.
                if (!header && !keys.isEmpty()) {
                    header = true;
                    auto* h = new TPrintTreeTblRec;
                    h->deep = 1;
                    h->FReportName = title;
                    h->FEnabled = true;
                    h->FDoc = Doc;
                    recs().Add(h);
                }
                AddSectionRows(keys, values, 2, Doc, NoPrintEnable);
            }
        }
    }
    ReSetLineNum();
}

// Picks the image from the row's kind, type and file extension. A separator gets none, and a row
// with neither table nor file gets 0. For example, type 8 with "x.uRpt" gives 16, type 8 with
// another file 15, and type 1 with another file 2.
int TPrintTreeTbl::ReportImageIndex(TPrintTreeTblRec* r)
{
    if (IsSeparator(r))
        return -1;
    if (r->FRefTable.isEmpty() && r->FFileName.isEmpty())
        return 0;
    const bool user = (r->FRootDir + r->FFileName).endsWith(QLatin1String(".uRpt"), Qt::CaseInsensitive);
    if (r->FPrintTblType == 2)
        return user ? 12 : 1;
    if (r->FPrintTblType == 8)
        return user ? 16 : 15;
    return user ? 11 : 2;
}

// Looks the name up in the document attribute "TableNames", a list such as "A,B,". The tables are
// walked just when that attribute is absent; the result is then stored in the document, so later
// calls use the stored list.
bool TPrintTreeTbl::DocHasTableName(TDoc* doc, const QString& name)
{
    if (!doc)
        return false;
    const QString key = QStringLiteral("TableNames");
    bool present = false;
    // Testing for the "=" too keeps a longer key with the same beginning from counting. An
    // attribute with an empty value still counts as present.
    for (const QString& line : doc->AttribsList())
        if (line.startsWith(key + QLatin1Char('='), Qt::CaseInsensitive)) {
            present = true;
            break;
        }
    if (!present) {
        QString names;
        for (int i = 0, n = doc->GetTableCount(); i < n; ++i)
            if (TDataPageBase* t = doc->GetTables(i))
                names += t->TableName + QLatin1Char(',');
        doc->SetAttribStr(key, names);
    }
    // Commas on both sides force whole names to match: ",A,B," contains ",B," but not ",AB,". The
    // comparison is case-sensitive.
    return (QLatin1Char(',') + doc->GetAttribStr(key)).contains(QLatin1Char(',') + name + QLatin1Char(','));
}

void TPrintTreeTbl::FormReportList(TDoc* Doc, TListBox* ListBox)
{
    recs().ClearItems();
    FUserGroups.clear();
    if (ListBox) {
        // The link is cut before clear(), which changes the current row and would otherwise run
        // the handler in the middle of the rebuild.
        QObject::disconnect(FListBoxLink);
        ListBox->clear();
    }
    // Groups are numbered through both owners: with two system groups at 0 and 1, the first user
    // group is 2. These numbers must equal the rows of the list box, because its handler stores
    // the row as CurPrintGroupIndex.
    int group = -1;
    const std::shared_ptr<IDesignReport> dr = GetDesignReport();
    for (int owner = 1; owner <= 2 && dr; ++owner) {
        const QString root = dr->GetRootPath(owner, Doc);
        const QList<TPrintTreeTblRec*>& list = dr->GetDsgReports(root, owner);
        for (TPrintTreeTblRec* e : list) {
            // Works on copies, because the document, enabled state, image and group set below
            // belong to this tree and not to the service's list.
            auto* r = new TPrintTreeTblRec;
            r->AssignFrom(e);
            r->deep = e->deep;
            if (e->deep == 0) {
                if (owner == 2)
                    FUserGroups.append(r->FReportName);
                if (ListBox) {
                    auto* item = new QListWidgetItem(r->FReportName, ListBox);
                    // The item carries a bare pointer to its header row, so it is valid just as
                    // long as that row exists.
                    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(r)));
                }
                // Raised before FGroupIndex is set below, so a header row belongs to the group it
                // opens.
                ++group;
                r->FIsGroup = true;
            }
            r->FDoc = Doc;
            r->FEnabled = DocHasTableName(ParentDoc(), r->FRefTable);
            r->ImageIndex = ReportImageIndex(r);
            r->FGroupIndex = group;
            r->FGroupType = owner;
            recs().Add(r);
        }
    }
    const int groups = group + 1;
    // A remembered index that no longer fits falls back to the first group: 4 becomes 0 when three
    // groups are left.
    const int index = CurPrintGroupIndex >= 0 && CurPrintGroupIndex < groups ? CurPrintGroupIndex : 0;
    if (ListBox) {
        const int h = ListBox->ItemHeight() > 0 ? ListBox->ItemHeight() : ListBox->fontMetrics().height() + 2;
        // The box may grow to its number of entries but at least to ten, and shrink to four: with
        // 18-pixel items and six groups that is 180 and 72 pixels.
        ListBox->setMaximumHeight(std::max(ListBox->count(), 10) * h);
        ListBox->setMinimumHeight(4 * h);
        // Chosen before the handler is connected, so that filling the box does not trigger a view
        // rebuild.
        ListBox->SetItemIndex(index);
        CurPrintGroupIndex = ListBox->ItemIndex();
        // Choosing another group shows its rows.
        FListBoxLink = QObject::connect(ListBox, &QListWidget::currentRowChanged, ListBox, [this](int row) {
            if (row < 0)
                return;
            CurPrintGroupIndex = row;
            // Which rows show depends on CurPrintGroupIndex, so the cached rows must go before
            // FormView builds the view.
            ResetRowCache();
            FormView();
        });
    } else {
        CurPrintGroupIndex = index;
    }
    ReSetLineNum();
    // Folds the level-1 folders of each group except the first one: of the open folders A, B and C
    // in one group, A stays as it is while B and C are closed. Each header row sets the flag again
    // for its own group.
    bool firstAfterGroup = false;
    for (int i = 0; i < RecCount(); ++i) {
        TPrintTreeTblRec* r = Rec(i);
        if (r->FIsGroup) {
            firstAfterGroup = true;
            continue;
        }
        if (r->deep == 1 && r->rtype == dtTotal) {
            if (firstAfterGroup)
                firstAfterGroup = false;
            else if (r->status == dsExpand)
                ToggleExpand(r);
        }
    }
    ResetRowCache();
}

// ---------------------------------------------------------------- saving

void TPrintTreeTbl::SaveReportListAndOrder()
{
    // Order lists are written only into folders of the two report trees: a
    // stored tree may name any folder.
    QStringList roots;
    // A root that does not exist on disk drops out; with neither present, no order list is
    // written.
    for (int owner : {1, 2})
        if (const QString r = RealFolder(DesignOwnerRoot(owner)); !r.isEmpty())
            roots << r;
    // Both sides are resolved to real paths before comparing, so a link or ".." in the stored
    // folder does not count as being inside. The root folder itself passes.
    auto inRoots = [&roots](const QString& dir) {
        const QString real = RealFolder(dir);
        if (real.isEmpty())
            return false;
        for (const QString& r : roots)
            if (real.startsWith(r))
                return true;
        return false;
    };

    // lists[L] gathers the direct children of the folder at level L that the upward walk has yet
    // to reach. Walking from the bottom and inserting at the front restores display order. For
    // folder F at level 0 with A and B at level 1, B goes into lists[0], A in front of it, and F
    // then writes A, B.
    std::array<TReportItems, 10> lists;
    auto itemFor = [](TPrintTreeTblRec* r) {
        auto* it = new TReportItem;
        it->FCaption = r->FReportName;
        it->FReportFile = QFileInfo(r->FFileName).fileName();
        // Function reports carry their definition and table in the order list; for the others,
        // caption and file name are enough.
        if (r->ReportDataType() == rptFunc) {
            it->FPrintDef = r->FPrintDef;
            it->FPrintDefEx = r->FPrintDefEx;
            it->FXgTable = r->FRefTable;
            it->FHzTable = r->FPrintTblType == 2;
            it->FSubHzTable = r->FPrintTblType == 8;
        }
        return it;
    };
    for (int i = RecCount() - 1; i >= 0; --i) {
        TPrintTreeTblRec* r = Rec(i);
        if (!r)
            continue;
        const int L = r->deep;
        if (r->rtype == dtTotal && L >= 0 && L < 10) {
            if (QFileInfo(r->FRootDir).isDir()) {
                const QString file = r->FRootDir + QString::fromLatin1(TDesignReport::OrderFileName);
                if (inRoots(r->FRootDir))
                    lists[size_t(L)].SaveToXMLFile(file);
                else
                    TLogUtils::Error(QString(), QStringLiteral("SaveReportListAndOrder"),
                                     QStringLiteral("outside the report folders, not written: %1").arg(file));
            }
            // Emptied even when nothing was written, or these rows would turn up in the next
            // folder above at the same level. The folder itself then becomes an entry of its
            // parent's list.
            lists[size_t(L)].ClearItems();
            if (L > 0)
                lists[size_t(L - 1)].Insert(0, itemFor(r));
        } else if (r->rtype == dtData && L > 0 && L < 10) {
            // Data rows at level 0 have no folder above them and rows from level 10 on have no
            // list, so both are passed over.
            lists[size_t(L - 1)].Insert(0, itemFor(r));
        }
    }
}

void TPrintTreeTbl::SaveUserGrpToXml()
{
    if (!FPrintManager) {
        TLogUtils::Warn(QString(), QStringLiteral("TPrintTreeTbl.SaveUserGrpToXml"), QStringLiteral("no print manager"));
        return;
    }
    TPrintReportDef def;
    TReportGroup* cur = nullptr;
    for (int i = 0; i < RecCount(); ++i) {
        TPrintTreeTblRec* r = Rec(i);
        if (r->FIsGroup) {
            // cur is set while the walk is inside a user group. A system header resets it, so the
            // rows after that header are skipped until the next user header; rows before the first
            // header are skipped as well.
            if (r->FGroupType == 2) {
                cur = new TReportGroup;
                cur->FCaption = r->FReportName;
                def.Add(cur);
            } else {
                cur = nullptr;
            }
            continue;
        }
        if (!cur)
            continue;
        auto* it = new TReportItem;
        it->FCaption = r->FReportName;
        // The items lie flat in the group, so the level is stored with each one to keep the
        // nesting.
        it->FDeep = r->deep;
        it->FPrintDef = r->FPrintDef;
        it->FPrintDefEx = r->FPrintDefEx;
        it->FXgTable = r->FRefTable;
        it->FHzTable = r->FPrintTblType == 2;
        it->FSubHzTable = r->FPrintTblType == 8;
        cur->Items().Add(it);
    }
    FPrintManager->SetSysDir(SysDir().System(), 0);
    QString root = FPrintManager->GetRootDir(2);
    // Without a user folder nothing is written; otherwise the folder is created first if it is
    // missing.
    if (root.isEmpty())
        return;
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    QDir().mkpath(root);
    def.SaveToXMLFile(root + QString::fromLatin1(TDesignReport::OrderFileName));
}

// ---------------------------------------------------------------- queries

int TPrintTreeTbl::GetSelectCnt()
{
    // counters[n] holds the checked reports found so far below a level-n row still to come,
    // running those of the whole group. For a header at 0, a folder at 1 and two checked reports
    // at 2, counters[1] reaches 2, the folder takes it and passes it to counters[0], and the
    // header takes 2 from running.
    std::array<int, kBadgeLevels> counters{};
    int running = 0, result = 0;
    // Folders may nest deeper than there are counters: the deepest levels share the last one.
    auto slot = [](int level) { return size_t(std::clamp(level, 0, kBadgeLevels - 1)); };
    for (int i = RecCount() - 1; i >= 0; --i) {
        TPrintTreeTblRec* r = Rec(i);
        if (!r)
            continue;
        const int level = r->deep;
        // A header takes every checked row below it, whatever the depth, and the returned total is
        // summed at headers.
        if (r->FIsGroup) {
            r->FSelNum = running;
            result += r->FSelNum;
            running = 0;
        } else if (r->rtype == dtTotal) {
            r->FSelNum = counters[slot(level)];
            // Clears this level and the deeper ones, so the next folder further up starts from
            // zero, then hands the count on to the level above.
            std::fill(counters.begin() + long(slot(level)), counters.end(), 0);
            if (level > 0)
                counters[slot(level - 1)] += r->FSelNum;
        } else if (r->rtype == dtData && r->CheckBox) {
            if (level > 0)
                ++counters[slot(level - 1)];
            ++running;
        }
    }
    if (FShowGrid)
        FShowGrid->update();
    return result;
}

// Walks upward to the nearest row of exactly that level. A level not above the row's own, or a row
// that is not in the list, gives null.
TPrintTreeTblRec* TPrintTreeTbl::FindParentRec(TStrRec* rec, int Deep)
{
    for (int i = IndexOfRec(rec) - 1; i >= 0; --i) {
        TStrRec* r = RecAt(i);
        if (r->deep == Deep && r->deep < rec->deep)
            return dynamic_cast<TPrintTreeTblRec*>(r);
    }
    return nullptr;
}

// Children follow their parent directly, so looking at the next row is enough.
bool TPrintTreeTbl::TestHaveChild(TStrRec* Rec)
{
    const int i = IndexOfRec(Rec);
    return i >= 0 && i + 1 < RecCount() && RecAt(i + 1)->deep > Rec->deep;
}

int TPrintTreeTbl::FindInsPos(TStrRec* RefRec)
{
    const int start = IndexOfRec(RefRec);
    int last = -1;
    for (int i = start + 1; i < RecCount(); ++i)
        if (RecAt(i)->deep != RefRec->deep)
            last = i;
    return last < 0 ? RecCount() - 1 : last - 1;
}

TPrintTreeTblRec* TPrintTreeTbl::FindRecByMcFun(const QString& RptName, const QString& FunName)
{
    for (int i = 0; i < RecCount(); ++i)
        if (TPrintTreeTblRec* r = Rec(i); SameText(r->FReportName, RptName) && SameText(r->FPrintDef, FunName))
            return r;
    return nullptr;
}

// Compares the relative file name without the root folder and ignores case; the first match wins.
// The null test sits in the loop condition.
TPrintTreeTblRec* TPrintTreeTbl::FindRecByFileName(TPrintTreeTblRec* SouRec)
{
    for (int i = 0; SouRec && i < RecCount(); ++i)
        if (TPrintTreeTblRec* r = Rec(i); SameText(r->FFileName, SouRec->FFileName))
            return r;
    return nullptr;
}

TPrintTreeTblRec* TPrintTreeTbl::GetRecByGUID(const QString& DocGUID, const QString& RptName, const QString& FunName)
{
    for (int i = 0; i < RecCount(); ++i) {
        TPrintTreeTblRec* r = Rec(i);
        if (r->FUsedTag && r->FDocGUID == DocGUID && SameText(r->FReportName, RptName) &&
            SameText(r->FPrintDef, FunName)) {
            r->FUsedTag = true;
            return r;
        }
    }
    return nullptr;
}

void TPrintTreeTbl::SetRecEnabledStatus(TDoc* RefDoc)
{
    // Rows of type 2 are enabled without asking for a table. The others need their table in
    // RefDoc, so a null document disables them.
    for (int i = 0; i < RecCount(); ++i)
        if (TPrintTreeTblRec* r = Rec(i))
            r->FEnabled = r->FPrintTblType == 2 || DocHasTableName(RefDoc, r->FRefTable);
    if (FShowGrid)
        FShowGrid->update();
}

// ---------------------------------------------------------------- editing

bool TPrintTreeTbl::AppendLine()
{
    QStringList files;
    if (!ChooseDefFiles() || !ChooseDefFiles()(files))
        return false;
    for (const QString& f : files) {
        // The file is loaded to check its class and read its PrintTable name; the object is freed
        // at the end of each turn.
        std::unique_ptr<TObject> loaded(printcalls::LoadPrintTable(f, ParentDoc()));
        const QString name = QFileInfo(f).fileName();
        // Builds a definition in the field order of the INI values: file, table, selected flag. A
        // file of another class is reported and the loop goes on with the next.
        if (auto* grid = dynamic_cast<TP_GridTable*>(loaded.get()))
            AddPrntItem(FPrintSect, name + QLatin1Char(',') + grid->PrintTable() + QStringLiteral(",0"),
                        QFileInfo(f).completeBaseName());
        else
            PromptMessageBox(QStringLiteral("定义文件错: ") + name, QStringLiteral("警告"), MB_OK | MB_ICONWARNING);
    }
    ReSetLineNum();
    // True means that files were chosen, not that each of them gave a row.
    return true;
}

bool TPrintTreeTbl::Delete()
{
    TPrintTreeTblRec* cur = CurPrintRec();
    if (!cur)
        return false;
    if (PromptMessageBox(QStringLiteral("确定需要删除“") + cur->FReportName + QStringLiteral("” 吗？"),
                         QStringLiteral("提示"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return false;
    // The base class removes the row; the user reports count as changed just when it succeeded.
    const bool done = TAdvStrtbl::Delete();
    if (done)
        FUserRptChanged = true;
    return done;
}

bool TPrintTreeTbl::InsertFB()
{
    TPrintTreeTblRec* cur = CurPrintRec();
    const int at = IndexOfRec(cur);
    if (!cur || at < 0)
        return false;
    // The new category takes the current row's place and level, and the rows after it become its
    // children. With A, B and C at level 1 and the cursor on B, the result is A at 1, the category
    // at 1, and B and C at 2.
    auto* r = new TPrintTreeTblRec;
    r->FReportName = QStringLiteral("我的分类");
    r->deep = cur->deep;
    r->ImageIndex = 0;
    r->FPrintTblType = 1;
    r->FGroupType = 2;
    r->FGroupIndex = cur->FGroupIndex;
    r->FIsGroup = false;
    recs().Insert(at, r);
    for (int i = at + 1; i < RecCount(); ++i) {
        TPrintTreeTblRec* x = Rec(i);
        // Stops at the next group header or at a shallower row, so rows of another parent keep
        // their level.
        if (x->FIsGroup || x->deep < r->deep)
            break;
        x->deep = r->deep + 1;
    }
    FUserRptChanged = true;
    ReSetLineNum();
    return true;
}

// Gives the index just past the row's last descendant, or index + 1 for a row without children.
// With levels 1, 2, 3, 2, 1, index 0 gives 4 and index 1 gives 3.
int TPrintTreeTbl::SubtreeEnd(int index)
{
    const int d = RecAt(index)->deep;
    int j = index + 1;
    while (j < RecCount() && RecAt(j)->deep > d)
        ++j;
    return j;
}

// Takes the row and its descendants out as one block and puts them back next to the target. Levels
// are not changed, so the new place alone decides the parent. False means that nothing was
// touched; renumbering is done here, while rebuilding the view is left to the callers.
bool TPrintTreeTbl::MoveRecWithChildren(TPrintTreeTblRec* rec, TPrintTreeTblRec* target)
{
    if (!rec || !target || rec == target)
        return false;
    const int i = IndexOfRec(rec), ti = IndexOfRec(target);
    if (i < 0 || ti < 0)
        return false;
    const int end = SubtreeEnd(i);
    // A row cannot go inside its own subtree.
    if (ti > i && ti < end)
        return false;
    TDataList& list = recs();
    // All pointers are collected before the first Extract, because each extraction shifts the
    // indexes behind it.
    std::vector<TDataPacket*> block;
    for (int k = i; k < end; ++k)
        block.push_back(list.Items(k));
    for (TDataPacket* p : block)
        list.Extract(p);
    ResetRowCache();
    // Looked up again, since removing a block above the target has moved the target up.
    int at = list.IndexOf(target);
    // Moving up puts the block in front of the target, moving down behind it. With A, B and C at
    // one level, A onto C gives B, C, A and C onto A gives C, A, B.
    if (target->deep < rec->deep)
        at += 1;  // the row becomes the target's first child
    else if (ti > i)
        at = SubtreeEnd(at);  // after the target with its own rows, which keep their parent
    for (size_t k = 0; k < block.size(); ++k)
        list.Insert(at + int(k), block[k]);
    ResetRowCache();
    ReSetLineNum();
    return true;
}

// Without FSynGroupDragDrop this is a plain move. With it, the move is repeated below the same
// level-1 row wherever both reports occur, matched by name and definition instead of by pointer,
// so that sibling groups keep the same order.
bool TPrintTreeTbl::DragDropSynGroup(TPrintTreeTblRec* SouRec, TPrintTreeTblRec* DestRec)
{
    bool result = false;
    if (!FSynGroupDragDrop) {
        result = MoveRecWithChildren(SouRec, DestRec);
    } else if (SouRec && DestRec) {
        const QString souName = SouRec->FReportName, souDef = SouRec->FPrintDef;
        const QString dstName = DestRec->FReportName, dstDef = DestRec->FPrintDef;
        // The scan covers the rows below the source's level-1 ancestor, or starts at the top of
        // the list if there is none.
        TPrintTreeTblRec* top = FindParentRec(SouRec, 1);
        int j = top ? IndexOfRec(top) + 1 : 0;
        const int first = j;
        TPrintTreeTblRec* src = nullptr;
        TPrintTreeTblRec* dst = nullptr;
        for (; j < RecCount(); ++j) {
            TPrintTreeTblRec* r = Rec(j);
            // A row at level 1 or above ends the scan, since the next branch starts there. Without
            // an ancestor, the very first row may be such a row and is passed over.
            if (r->deep <= 1) {
                if (j > first || top)
                    break;
                continue;
            }
            if (SameText(r->FReportName, souName) && SameText(r->FPrintDef, souDef))
                src = r;
            else if (SameText(r->FReportName, dstName) && SameText(r->FPrintDef, dstDef))
                dst = r;
            if (src && dst) {
                result = MoveRecWithChildren(src, dst);
                // Go on after whichever of the two now lies further down.
                j = std::max(SubtreeEnd(IndexOfRec(src)) - 1, IndexOfRec(dst));
                // Both are cleared so that the next move needs a fresh pair and does not mix rows
                // of two groups.
                src = dst = nullptr;
            }
        }
    }
    if (result)
        FDragSort = true;
    return result;
}

bool TPrintTreeTbl::EnableMoveUp()
{
    const int i = IndexOfRec(CurRec);
    // The index is tested first, so CurRec is dereferenced just when it was found. Both rows must
    // be data rows, which keeps the command from stepping over a folder.
    return i > 0 && CurRec->rtype == dtData && RecAt(i - 1)->rtype == dtData;
}

bool TPrintTreeTbl::EnableMoveDown()
{
    const int i = IndexOfRec(CurRec);
    return i >= 0 && i + 1 < RecCount() && CurRec->rtype == dtData && RecAt(i + 1)->rtype == dtData;
}

// Puts the cursor back by record, because the row number has changed with the move.
void TPrintTreeTbl::RefreshAfterMove(TStrRec* rec)
{
    ReSetLineNum();
    FormView();
    SetCurRec(rec);
}

void TPrintTreeTbl::MoveCurUp()
{
    TPrintTreeTblRec* cur = CurPrintRec();
    const int i = IndexOfRec(cur);
    if (i <= 0)
        return;
    // The target is the row directly above in the list, whatever its level; a shallower one makes
    // the row its first child. MoveCurUp1 looks for a sibling instead.
    DragDropSynGroup(cur, Rec(i - 1));
    RefreshAfterMove(cur);
}

void TPrintTreeTbl::MoveCurDown()
{
    TPrintTreeTblRec* cur = CurPrintRec();
    const int i = IndexOfRec(cur);
    if (i < 0 || i + 1 >= RecCount())
        return;
    // For a row with children the next row is its own child, and MoveRecWithChildren refuses that
    // target. MoveCurDown1 starts past the subtree instead.
    DragDropSynGroup(cur, Rec(i + 1));
    RefreshAfterMove(cur);
}

void TPrintTreeTbl::MoveCurUp1()
{
    TPrintTreeTblRec* cur = CurPrintRec();
    const int i = IndexOfRec(cur);
    TPrintTreeTblRec* target = nullptr;
    // Skips deeper rows on the way to the previous sibling. A shallower row is the parent and ends
    // the search, so the first child stays where it is.
    for (int j = i - 1; i >= 0 && j >= 0; --j) {
        TPrintTreeTblRec* r = Rec(j);
        if (r->deep < cur->deep)
            break;
        if (r->deep == cur->deep) {
            target = r;
            break;
        }
    }
    if (target && MoveRecWithChildren(cur, target))
        RefreshAfterMove(cur);
}

void TPrintTreeTbl::MoveCurDown1()
{
    TPrintTreeTblRec* cur = CurPrintRec();
    const int i = IndexOfRec(cur);
    TPrintTreeTblRec* target = nullptr;
    // Starts behind the row's own subtree. With no current row in the list, the start is
    // RecCount() and the loop does not run.
    for (int j = i < 0 ? RecCount() : SubtreeEnd(i); j < RecCount(); ++j) {
        TPrintTreeTblRec* r = Rec(j);
        if (r->deep < cur->deep)
            break;
        if (r->deep == cur->deep && r->rtype == dtData) {
            target = r;
            break;
        }
    }
    if (target && MoveRecWithChildren(cur, target))
        RefreshAfterMove(cur);
}

TPrintTreeTblRec* TPrintTreeTbl::FindUserGroup(const QString& name)
{
    // A user group is its header row: the level-0 group of user reports of that name.
    for (int i = RecCount() - 1; i >= 0; --i) {
        TPrintTreeTblRec* r = Rec(i);
        if (r->FGroupType == 2 && r->FIsGroup && r->deep == 0 && SameText(r->FReportName, name))
            return r;
    }
    return nullptr;
}

bool TPrintTreeTbl::AddToUserGroup(TPrintTreeTblRec* rec, TPrintTreeTblRec* group)
{
    // For a group that is not in the list the sum is 0, which the next test turns away.
    int i = IndexOfRec(group) + 1;
    if (!rec || i <= 0)
        return false;
    // Serves two purposes: it refuses a report whose name and table are already in the group,
    // ignoring case, and it leaves i at the next header or at the end of the list, where the copy
    // goes in as the group's last row.
    for (; i < RecCount(); ++i) {
        TPrintTreeTblRec* r = Rec(i);
        if (r->FIsGroup)
            break;
        if (r->rtype == dtData && SameText(r->FReportName, rec->FReportName) && SameText(r->FRefTable, rec->FRefTable))
            return false;
    }
    // The copy lies directly below the header at level 1, however deep the source was, and starts
    // unchecked, so it does not add to the selection count.
    auto* copy = new TPrintTreeTblRec;
    copy->AssignFrom(rec);
    copy->CheckBox = false;
    copy->FGroupType = 2;
    copy->deep = 1;
    copy->FIsGroup = false;
    copy->FGroupIndex = group->FGroupIndex;
    copy->ImageIndex = rec->ImageIndex;
    recs().Insert(i, copy);
    ReSetLineNum();
    return true;
}

void TPrintTreeTbl::AddCurrentToGroup(const QString& name)
{
    TPrintTreeTblRec* group = FindUserGroup(name);
    TPrintTreeTblRec* cur = CurPrintRec();
    if (!group || !cur)
        return;
    // With both rows found in the list, false means that the report is already in the group, which
    // is what the message says.
    if (AddToUserGroup(cur, group))
        FUserRptChanged = true;
    else
        PromptMessageBox(QStringLiteral("报表 “") + cur->FReportName + QStringLiteral("” 在【") + name +
                             QStringLiteral("】中已经存在！"),
                         QStringLiteral("提示"), MB_OK | MB_ICONWARNING);
}

void TPrintTreeTbl::AddCheckedToGroup(const QString& name)
{
    TPrintTreeTblRec* group = FindUserGroup(name);
    if (!group)
        return;  // no such group: nothing to add to
    // The rows are picked before any is added: inserting shifts the indexes, and the target group
    // may be the one being scanned.
    std::vector<TPrintTreeTblRec*> picked;
    int i = 0;
    // FormReportList numbers the groups in list order, so a group's rows lie together: skip to the
    // first one, then go on until the index changes.
    while (i < RecCount() && Rec(i)->FGroupIndex != CurPrintGroupIndex)
        ++i;
    for (; i < RecCount() && Rec(i)->FGroupIndex == CurPrintGroupIndex; ++i)
        if (TPrintTreeTblRec* r = Rec(i); r->rtype == dtData && r->CheckBox)
            picked.push_back(r);
    int added = 0;
    QString refused;
    for (TPrintTreeTblRec* r : picked) {
        if (AddToUserGroup(r, group))
            ++added;
        else
            refused += r->FReportName + QStringLiteral("\r\n");
    }
    if (added > 0)
        FUserRptChanged = true;
    QString text;
    if (!refused.isEmpty())
        text = QStringLiteral("报表 “") + refused + QStringLiteral("” 在【") + name + QStringLiteral("】中已经存在！") +
               QStringLiteral("\r\n\r\n");
    text += QStringLiteral("共完成“%1张”报表的添加。").arg(added);
    PromptMessageBox(text, QStringLiteral("提示"), MB_OK | MB_ICONWARNING);
}

// ---------------------------------------------------------------- menu

void TPrintTreeTbl::MenuPopup(QMenu* Menu)
{
    // A tree under another table name offers none of these commands, so the whole menu is hidden,
    // submenus included.
    if (!SameText(TableName, kTreeName)) {
        ForEachAction(Menu, [](QAction* a) { a->setVisible(false); });
        return;
    }
    // Both submenus list the same user groups; the tag on their entries lets PopMenuClick tell
    // adding the current report from adding the checked ones.
    for (const auto& [holder, tag] : {std::pair{int(tagAddToGroup), int(tagGroupItem)},
                                      std::pair{int(tagAddCheckedToGroup), int(tagGroupItemChecked)}}) {
        QAction* item = FindTagged(Menu, holder);
        if (!item)
            continue;
        QMenu* sub = item->menu();
        // The submenu is created once and belongs to Menu; its entries are rebuilt at each popup,
        // because the groups may have changed.
        if (!sub) {
            sub = new QMenu(Menu);
            item->setMenu(sub);
        }
        sub->clear();
        for (const QString& name : FUserGroups) {
            QAction* a = sub->addAction(name);
            a->setData(tag);
            a->setToolTip(name);
            // PopMenuClick takes the group name from the status tip, so this must be the exact
            // name that FindUserGroup looks for.
            a->setStatusTip(name);
            a->setProperty("ImageIndex", 3);
            BindMenuItem(a);
        }
        item->setEnabled(!FUserGroups.isEmpty());
    }
    // Appending, deleting and inserting a category are offered on user report rows; with no
    // current row they are disabled.
    const bool user = CurPrintRec() && CurPrintRec()->FGroupType == 2;
    for (int tag : {int(tagAppendDef), int(tagDeleteRow), int(tagInsertCategory)})
        if (QAction* a = FindTagged(Menu, tag))
            a->setEnabled(user);
}

void TPrintTreeTbl::PopMenuClick(QAction* Item)
{
    SetChanged(true);
    // A null Item reads as tag 0. The group cases dereference Item, so their tags must not be 0.
    const int tag = Item ? Item->data().toInt() : 0;
    switch (tag) {
    case tagAppendDef:
        if (AppendLine())
            FormView();
        break;
    case tagDeleteRow:
        if (Delete())
            FormView();
        break;
    case tagInsertCategory:
        if (InsertFB())
            FormView();
        break;
    case tagGroupItem:
        AddCurrentToGroup(Item->statusTip());
        FormView();
        break;
    case tagGroupItemChecked:
        AddCheckedToGroup(Item->statusTip());
        FormView();
        break;
    default: TStrTable::PopMenuClick(Item); break;
    }
}

// ---------------------------------------------------------------- drag and drop

bool TPrintTreeTbl::EnableDrag()
{
    if (!CurRec)
        return false;
    // Of a project's rows, just those with FDocID -2 can be dragged.
    if (auto* p = dynamic_cast<TPrintRptsTblRec*>(CurRec))
        return p->FDocID == -2;
    if (auto* r = dynamic_cast<TPrintTreeTblRec*>(CurRec))
        return !SameText(TableName, kTreeName) || r->FGroupType == 2;
    return false;
}

bool TPrintTreeTbl::AcceptDrag(QObject* Source, int X, int Y)
{
    // Takes drags that began in this tree's own grid; rows of another grid are refused.
    if (!Source || Source != FShowGrid.data())
        return false;
    int row = 0, col = 0;
    CellUnder(X, Y, row, col);
    if (row <= 0)
        return false;
    TStrRec* target = GetRowRec(row);
    if (!target || target == CurRec || !CurRec)
        return false;
    // Both rows must have the same parent. Rows at level 0 have none, and two nulls count as
    // equal.
    return FindParentRec(target, target->deep - 1) == FindParentRec(CurRec, CurRec->deep - 1);
}

bool TPrintTreeTbl::DragDrop(QObject* Source, int X, int Y, Qt::KeyboardModifiers)
{
    if (!Source || Source != FShowGrid.data())
        return false;
    // The undo step is recorded before any row moves.
    AddUndo(QStringLiteral("拖动"));
    int row = 0, col = 0;
    CellUnder(X, Y, row, col);
    auto* target = dynamic_cast<TPrintTreeTblRec*>(GetRowRec(row));
    if (!target)
        return false;
    bool moved = false;
    TStrRec* movedRec = CurRec;
    // Row numbers change with each move, so the dragged rows are turned into pointers first.
    std::vector<TPrintTreeTblRec*> dragged;
    for (int r : DragRowsState().Rows)
        if (auto* rec = dynamic_cast<TPrintTreeTblRec*>(GetRowRec(r)))
            dragged.push_back(rec);
    if (!dragged.empty()) {
        // The move stands before "|| moved" on purpose: the other way round, the first success
        // would short-circuit the remaining moves.
        for (TPrintTreeTblRec* rec : dragged)
            moved = MoveRecWithChildren(rec, target) || moved;
        movedRec = dragged.front();
    } else {
        // Without a list of dragged rows the current row moves, and this way may repeat the move
        // in the sibling groups.
        moved = DragDropSynGroup(CurPrintRec(), target);
    }
    if (!moved)
        return false;
    // Set when the tree shows a project's reports: the project notes the changed order and the
    // form is told.
    if (TPrintRptsTblRec* p = ProjectData()) {
        p->FDragSort = true;
        PostMessageToForm(2049, 0, 1);
    }
    ReSetLineNum();
    const int keepCol = FCurCol;
    FormView();
    if (movedRec)
        SetCurPos(GetRecRow(movedRec), keepCol);
    DataChanged(0, 0);
    FormView();
    return true;
}

// ---------------------------------------------------------------- the page

int32_t TPrintTreeTbl::DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg)
{
    // Returning 0 here ends the handling; a message that breaks out of the switch goes on to the
    // base class.
    switch (Msg.msg) {
    // Hands the sender a pointer to this tree through the message.
    case 1:
        Msg.obj = this;
        return 0;
    // sp1 decides what obj points to: a TDoc for the tree's own name, a TObjList for the name with
    // "_zt". The second is cast without a check, so the sender must keep to this pairing.
    case 2030:
        if (SameText(Msg.sp1, kTreeName)) {
            if (auto* doc = dynamic_cast<TDoc*>(Msg.obj))
                SetRecEnabledStatus(doc);
            PostMessageToForm(2068, WPARAM(FPrintType), 0);
            return 0;
        }
        if (SameText(Msg.sp1, kTreeName + QStringLiteral("_zt"))) {
            FormAllPrints(FPrintRecs, reinterpret_cast<TObjList*>(Msg.obj), FRefFxDefs);
            FormView();
            return 0;
        }
        break;
    // Gives the current row another definition, provided that this page is the current one. The
    // entry for the default leaves the row as it is.
    case 2093:
        if (FIsCurTable)
            if (TPrintTreeTblRec* r = CurPrintRec(); r && Msg.sp1 != kDefaultDef)
                r->FPrintDefEx = Msg.sp1;
        return 0;
    default: break;
    }
    return TAdvStrtbl::DispatchMsg(Sender, Msg);
}

void TPrintTreeTbl::SetData(TDataPacket* Record)
{
    TAdvStrtbl::SetData(Record);
    TPrintRptsTblRec* p = ProjectData();
    // The tree shows the record's own report list, so edits go straight into that record. A record
    // of another class leaves the tree without a list.
    SetRecsList(p ? &p->RptRecs() : nullptr);
    FormView();
}

bool TPrintTreeTbl::SetCurPos(int row, int col)
{
    TStrRec* before = CurRec;
    const bool r = TAdvStrtbl::SetCurPos(row, col);
    // Compares records, not positions, so moving to another column of the same row sends no
    // message.
    if (CurRec != before) {
        PostMessageToForm(2068, WPARAM(FPrintType), 0);
        PostMessageToForm(2048, WPARAM(FPrintType), 0);
    }
    return r;
}

bool TPrintTreeTbl::UpdataCell(int row, int col, const QString& v)
{
    const bool r = TAdvStrtbl::UpdataCell(row, col, v);
    if (r)
        FUserRptChanged = true;
    return r;
}

QString TPrintTreeTbl::GetDisplayData(int row, int col)
{
    // The "-" of a separator row is a mark, not a name; OnDrawCell draws a line in its place.
    if (IsSeparator(dynamic_cast<TPrintTreeTblRec*>(GetRowRec(row))))
        return {};
    return TAdvStrtbl::GetDisplayData(row, col);
}

QString TPrintTreeTbl::OnGetHintsStr(int Row, int col)
{
    (void)col;
    auto* r = dynamic_cast<TPrintTreeTblRec*>(GetRowRec(Row));
    return r ? r->FReportName : QString();
}

bool TPrintTreeTbl::EnDrawCheckBox(TStrRec* rec)
{
    auto* r = dynamic_cast<TPrintTreeTblRec*>(rec);
    // Folders and rows with neither table nor file have nothing to print, so they get no box.
    // PrintTreeCheckedReports applies the same condition.
    return r && r->rtype == dtData && (!r->FRefTable.isEmpty() || !r->FFileName.isEmpty());
}

void TPrintTreeTbl::AfterTogCheckBoxStatus(TStrRec* rec)
{
    auto* r = dynamic_cast<TPrintTreeTblRec*>(rec);
    TDocMessage m;
    m.msg = 2031;
    // Besides giving the total, this call brings the FSelNum badges of the folders up to date. p2
    // tells whether the toggled row is now checked.
    m.p1 = GetSelectCnt();
    m.p2 = r && r->CheckBox ? 1 : 0;
    m.obj = rec;
    if (ParentDoc())
        ParentDoc()->SendMsgTo(this, 21012, m);
    PostMessageToForm(2048, WPARAM(FPrintType), 0);
}

bool TPrintTreeTbl::GetDisplayColor(int row, int col, TColor& cf, TColor& cb)
{
    auto* r = dynamic_cast<TPrintTreeTblRec*>(GetRowRec(row));
    // The current row's colours override all others; grey text still tells that its report is
    // disabled.
    if (r && row == FCurRow) {
        cf = r->rtype == dtData && !r->FEnabled ? Rgb(192, 192, 192) : Rgb(255, 255, 255);
        cb = Rgb(102, 170, 244);
        return true;
    }
    if (!r)
        return TStrTable::GetDisplayColor(row, col, cf, cb);
    // Blue text for a disabled report and a green background for a checked one can apply together.
    // With neither, the result is false, though black on white has been set.
    cf = Rgb(0, 0, 0);
    cb = Rgb(255, 255, 255);
    bool chosen = false;
    if (r->rtype == dtData && !r->FEnabled) {
        cf = Rgb(51, 153, 255);
        chosen = true;
    }
    if (r->CheckBox) {
        cb = Rgb(210, 255, 210);
        chosen = true;
    }
    return chosen;
}

bool TPrintTreeTbl::OnTreePart(TStrRec* rec, int col, int row, int X)
{
    if (!FShowGrid || !rec)
        return false;
    const Types::TRect cell = FShowGrid->CellRect(col, row);
    // Width of the indent, image and check box at the left of the cell. It has to follow the
    // layout in PaintTreeCell, or clicks on the box would be taken for clicks on the name.
    int w = rec->deep * kSlice + 4;
    if (auto* adv = dynamic_cast<TAdvStrRec*>(rec); adv && adv->ImageIndex >= 0 && ImageList())
        w += ImageWidth();
    if (GetHasCheckBox())
        w += kCheckWidth;
    return X >= cell.Left && X < cell.Left + w;
}

void TPrintTreeTbl::SetViewTitle()
{
    TAdvStrtbl::SetViewTitle();
    TDrawGrid* g = FShowGrid;
    if (!g)
        return;
    g->SetDefaultRowHeight(18);
    g->SetRowHeights(0, -1);
    // The wheel moves one row per step while the grid has the focus. Downward it stops at the last
    // row, 9 for a grid of 10 rows; upward it stops below the fixed rows.
    g->OnMouseWheelDown = [this](TCustomGrid*, TShiftState, QPoint, bool& handled) {
        if (FShowGrid && FShowGrid->hasFocus()) {
            FShowGrid->SetTopRow(std::min(FShowGrid->TopRow() + 1, std::max(FShowGrid->RowCount() - 1, 1)));
            handled = true;
        }
    };
    g->OnMouseWheelUp = [this](TCustomGrid*, TShiftState, QPoint, bool& handled) {
        if (FShowGrid && FShowGrid->hasFocus()) {
            FShowGrid->SetTopRow(std::max(FShowGrid->TopRow() - 1, FShowGrid->FixedRows()));
            handled = true;
        }
    };
    TGridOptions o = g->Options();
    o -= goRangeSelect;
    g->SetOptions(o);
    // Refuses separators, and also a mouse press on the branch mark, image or check box, so that
    // toggling a row does not move the cursor to it.
    g->OnSelectCell = [this](TDrawGrid*, int col, int row, bool& canSelect) {
        auto* r = dynamic_cast<TPrintTreeTblRec*>(GetRowRec(row));
        if (!r)
            return;
        canSelect = !IsSeparator(r) && !(FPressing && OnTreePart(r, col, row, FPressX));
    };
    g->SetFixedCols(0);
}

void TPrintTreeTbl::FormView()
{
    // The grid gets at least one row below the title, even for an empty list: with one title row
    // that makes two.
    if (TDrawGrid* g = FShowGrid) {
        const int rows = RecCount() > 0 ? GetRowCount() + 1 : TitleRows() + 1;
        g->SetRowCount(std::max(rows, TitleRows() + 1));
    }
    TAdvStrtbl::FormView();
}

void TPrintTreeTbl::SynFieldWidth()
{
    TDrawGrid* g = FShowGrid;
    if (!g || g->ColCount() != 1)
        return;
    // Stretches the single column over the grid, less two pixels and the width of a visible scroll
    // bar.
    int w = g->ClientWidth() - 2;
    if (g->VertScrollBar() && g->VertScrollBar()->isVisible())
        w -= QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Runs after each paint, so the width is set just when it differs; setting it each time could
    // cause one repaint after another.
    if (w > 0 && g->GetColWidths(0) != w)
        g->SetColWidths(0, w);
}

void TPrintTreeTbl::GridMouseLeftDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y,
                                      bool& Handle)
{
    // Set before the base call, so that a cell selection made during it already sees the press and
    // its position in OnSelectCell.
    FPressing = true;
    FPressX = X;
    TAdvStrtbl::GridMouseLeftDown(Sender, Button, Shift, X, Y, Handle);
}

void TPrintTreeTbl::GridMouseDown(TCustomGrid* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Ends the press, so that a later selection, by keyboard for instance, is not measured against
    // an old mouse position.
    FPressing = false;
    TAdvStrtbl::GridMouseDown(Sender, Button, Shift, X, Y);
}

void TPrintTreeTbl::GridAfterPaint(TCustomGrid* Sender)
{
    TAdvStrtbl::GridAfterPaint(Sender);
    SynFieldWidth();
}

void TPrintTreeTbl::PaintTreeCell(TCanvas& Canvas, const Types::TRect& R, TPrintTreeTblRec* rec, const QString& text,
                                  TColor cf, TColor cb)
{
    // Paints from left to right: branch mark, image, check box, text. x moves on past each part
    // that is present, and the text gets what is left of the width.
    QPainter* p = Canvas.Painter();
    if (!p)
        return;
    p->save();
    const QRect cell(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top);
    const int cy = cell.top() + cell.height() / 2;
    QStyle* style = QApplication::style();
    const int level = rec->deep;
    p->fillRect(cell, ToQColor(cb));
    // Level 1 starts 4 pixels from the edge, and each further level kSlice pixels more.
    const int gx = cell.left() + (level - 1) * kSlice + 4;
    if (rec->status == dsClose || rec->status == dsExpand) {
        QStyleOption opt;
        opt.rect = QRect(gx, cy - 4, 9, 9);
        opt.state = QStyle::State_Children | QStyle::State_Item | QStyle::State_Enabled;
        if (rec->status == dsExpand)
            opt.state |= QStyle::State_Open;
        opt.palette = QApplication::palette();
        if (style)
            style->drawPrimitive(QStyle::PE_IndicatorBranch, &opt, p);
    }
    // The space of the branch mark is kept for rows without one, so names at one level line up.
    int x = gx + 9 + 5;
    const std::vector<QPixmap>* images = ImageList();
    // An index outside the image list draws nothing and takes no space.
    if (images && rec->ImageIndex >= 0 && rec->ImageIndex < int(images->size())) {
        const QPixmap& pm = (*images)[size_t(rec->ImageIndex)];
        p->drawPixmap(x, cy - pm.height() / 2, pm);
        x += pm.width();
    }
    if (GetHasCheckBox() && EnDrawCheckBox(rec)) {
        const QRect box(x + (kCheckWidth - 13) / 2, cy - 6, 13, 13);
        // Without a style, a grey box with a hand-drawn tick stands in for the check box.
        if (style) {
            QStyleOptionButton opt;
            opt.rect = box;
            opt.state = QStyle::State_Enabled | (rec->CheckBox ? QStyle::State_On : QStyle::State_Off);
            opt.palette = QApplication::palette();
            style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, p);
        } else {
            p->fillRect(box, QColor(192, 192, 192));
            if (rec->CheckBox) {
                p->setPen(QPen(Qt::black, 2));
                p->drawPolyline(QPolygon({QPoint(box.left() + 3, cy), QPoint(box.left() + 5, cy + 3),
                                          QPoint(box.right() - 3, cy - 3)}));
            }
        }
        x += kCheckWidth;
    }
    x += 3;
    // In a very narrow column the width stays at 0 instead of turning negative, and a name too
    // long for its space is cut with an ellipsis.
    const QRect textRect(x, cell.top(), std::max(0, cell.right() - x), cell.height());
    p->setPen(ToQColor(cf));
    p->setFont(FShowGrid ? FShowGrid->font() : QApplication::font());
    const QString shown = p->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    p->restore();
}

void TPrintTreeTbl::OnDrawCell(TDrawGrid* Sender, int Col, int Row, const Types::TRect& Rect, TGridDrawState State)
{
    auto* rec = Row >= TitleRows() ? dynamic_cast<TPrintTreeTblRec*>(GetRowRec(Row)) : nullptr;
    if (rec && Sender) {
        // Row heights follow the kind of row and are set while drawing, just when they differ: 3
        // for a separator, 20 for a group header, the default for the others.
        const int h = IsSeparator(rec) ? 3 : rec->FIsGroup ? 20 : Sender->DefaultRowHeight();
        if (Sender->GetRowHeights(Row) != h)
            Sender->SetRowHeights(Row, h);
    }
    // The table draws the cell first; in the expand column the tree cell, badge or separator line
    // is then painted over it.
    TStrTable::OnDrawCell(Sender, Col, Row, Rect, State);
    if (rec && Sender && TransDisplayCol(Col) == ExpandCol()) {
        try {
            Types::TRect r = Rect;
            r.Bottom += 1;
            TCanvas& canvas = Sender->Canvas();
            QPainter* p = canvas.Painter();
            if (!IsSeparator(rec)) {
                TColor cf = Rgb(0, 0, 0), cb = Rgb(255, 255, 255);
                GetDisplayColor(Row, ExpandCol(), cf, cb);
                PaintTreeCell(canvas, r, rec, GetDisplayData(Row, ExpandCol()), cf, cb);
            }
            // The number of checked reports below a folder, as counted by GetSelectCnt. The white
            // box covers the end of a long name, so the number stays readable.
            if (p && rec->rtype == dtTotal && rec->FSelNum > 0) {
                const QString badge = QStringLiteral("[%1]").arg(rec->FSelNum);
                p->save();
                p->setFont(Sender->font());
                const int w = p->fontMetrics().horizontalAdvance(badge);
                const QRect b(r.Right - w - 4, r.Top, w + 4, r.Bottom - r.Top);
                p->fillRect(b, Qt::white);
                p->setPen(Qt::red);
                p->drawText(b, Qt::AlignLeft | Qt::AlignVCenter, badge);
                p->restore();
            }
            if (p && IsSeparator(rec)) {
                p->save();
                p->setPen(QColor(128, 128, 128));
                // A separator row is 3 pixels high, so Top + 1 is its middle.
                const int y = r.Top + 1;
                p->drawLine(r.Left + rec->deep * kSlice + 36, y, r.Right - 2, y);
                p->restore();
            }
        } catch (...) {
            // A failed decoration leaves the cell as the table drew it.
        }
    }
    FEndRow = Row;
}

// This and the helpers below use tree without testing it, so callers must pass an existing one.
QWidget* DockPrintTree(TPrintTreeTbl* tree, QWidget* host, HWND forms)
{
    tree->DockToWindow(host, true);
    // Its current-row message (2048) reaches the dialog.
    tree->AddFormView(forms);
    return tree->ShowGrid();
}

TPrintTreeTblRec* PrintTreeCurrentRec(TPrintTreeTbl* tree) { return tree->CurPrintRec(); }

// Leaves out checked rows that are disabled, so there may be fewer than GetSelectCnt counts. The
// pointers still belong to the tree and become invalid when its rows are rebuilt.
std::vector<TPrintTreeTblRec*> PrintTreeCheckedReports(TPrintTreeTbl* tree)
{
    std::vector<TPrintTreeTblRec*> out;
    for (int i = 0; i < tree->RecCount(); ++i)
        if (TPrintTreeTblRec* r = tree->Rec(i); r && r->rtype == dtData && r->CheckBox && r->FEnabled &&
                                                (!r->FRefTable.isEmpty() || !r->FFileName.isEmpty()))
            out.push_back(r);
    return out;
}

namespace {
// Colours just the current row, white on the same blue as the print tree. The other rows go
// straight to TStrTable, so the blue text of disabled reports and the green of checked ones do not
// appear here.
class TDialogPrintTree : public TPrintTreeTbl {
public:
    bool GetDisplayColor(int row, int col, TColor& cf, TColor& cb) override
    {
        if (row == FCurRow && GetRowRec(row)) {
            cf = 0xFFFFFF;
            cb = 0xF4AA66;
            return true;
        }
        return TStrTable::GetDisplayColor(row, col, cf, cb);
    }
};
}  // namespace

// Deleting needs the complete class, which is known here. A TDialogPrintTree is also deleted
// through this base pointer, so the destructor has to stay virtual.
void TPrintTreeDeleter::operator()(TPrintTreeTbl* tree) const { delete tree; }

TPrintTreePtr NewDialogPrintTree() { return TPrintTreePtr(new TDialogPrintTree); }

void FreePrintTreeView(TPrintTreeTbl* tree) { tree->FreeView(); }
