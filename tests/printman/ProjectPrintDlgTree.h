// The project print trees of the batch print dialog's tests, shared by their
// units in one test program.
#pragma once

#include "Doc.h"
#include "PrintRptsTblRec.h"
#include "ProjectPrintSel.h"
#include "ReportSameSelDefs.h"
#include "TestEnv.h"
#include "Gridtbl.h"
#include "PrintManTree.h"

#include <QPoint>

#include <memory>

namespace dlgtree {
inline QString S(const char* t) { return QString::fromUtf8(t); }

struct TDlgReport {
    QString Name, Table, Def;
};

struct TDlgTree {
    TDoc host, unit;
    TProjectPrintTree tree{
        std::make_unique<TReportSameSelDefList>(TestEnv::Root() + QStringLiteral("/none/ReportSameSelDefs.cfg"))};
    TObjList prints, docs;
    // With tables the unit document holds a data table of each name, else it
    // only names them.
    TDlgTree(const std::vector<TDlgReport>& reports, const QStringList& tables)
    {
        host.AddTable(&tree);
        unit.Head.Name = S("单位工程");
        unit.SetUniqIDStr(QStringLiteral("U"));
        if (tables.isEmpty())
            unit.SetAttribStr(QStringLiteral("TableNames"), QStringLiteral("T1,"));
        for (const QString& name : tables) {
            auto* t = new TDataPageBase;
            t->TableName = name;
            unit.AddTable(t);
        }
        for (const TDlgReport& rep : reports) {
            auto* r = new TPrintTreeTblRec;
            r->FReportName = rep.Name;
            r->FPrintTblType = 1;
            r->CheckBox = true;
            r->rtype = dtData;
            r->deep = 3;
            r->FRefTable = rep.Table;
            r->FPrintDef = rep.Def;
            prints.Add(r);
        }
        auto* p = new TPrintRptsTblRec;
        p->FDocName = S("单位工程");
        p->deep = 2;  // a unit project of a project not chosen itself
        p->rtype = dtData;
        p->CheckBox = true;
        p->SetDoc(&unit);
        p->FDocGUID = QStringLiteral("U");
        docs.Add(p);
        tree.FormAllPrints(&prints, &docs, nullptr);
    }
    ~TDlgTree()
    {
        tree.FreeView();
        host.Tables().Extract(&tree);
    }
};

inline std::unique_ptr<TDlgTree> g;
}  // namespace dlgtree
using dlgtree::g;
using dlgtree::TDlgReport;
using dlgtree::TDlgTree;

// A unit project with two reports its document has and one it lacks.
inline TPrintTreeTbl* MakeDlgTree()
{
    g = std::make_unique<TDlgTree>(std::vector<TDlgReport>{{dlgtree::S("分部分项表"), QStringLiteral("T1"), {}},
                                                           {dlgtree::S("措施项目表"), QStringLiteral("T1"), {}},
                                                           {dlgtree::S("缺表的表"), QStringLiteral("NOPE"), {}}},
                                   QStringList());
    return &g->tree;
}
// A unit project whose data tables "清单" and "措施" are printed by the print
// library's functions LISTDEF ("分部分项清单") and SHORTDEF ("措施项目表"),
// and a report ("无定义的表") whose print function the library lacks.
inline TPrintTreeTbl* MakeDlgProject()
{
    g = std::make_unique<TDlgTree>(std::vector<TDlgReport>{{dlgtree::S("分部分项清单"), dlgtree::S("清单"), QStringLiteral("LISTDEF")},
                                                           {dlgtree::S("措施项目表"), dlgtree::S("措施"), QStringLiteral("SHORTDEF")},
                                                           {dlgtree::S("无定义的表"), dlgtree::S("措施"), QStringLiteral("NOSUCHDEF")}},
                                   QStringList{dlgtree::S("清单"), dlgtree::S("措施")});
    return &g->tree;
}
inline void FreeDlgTree() { g.reset(); }
inline int DlgTreeRows() { return g->tree.RecCount(); }
inline TPrintTreeTblRec* DlgTreeRow(int i) { return g->tree.Rec(i); }
// Where a tree's grid shows the first row of that name, right of its check box.
inline QPoint PrintTreeNameAt(TPrintTreeTbl* tree, const QString& name)
{
    TDrawGrid* grid = tree->ShowGrid();
    for (int r = 1; grid && r < grid->RowCount(); ++r)
        if (auto* rec = dynamic_cast<TPrintTreeTblRec*>(tree->GetRowRec(r)); rec && rec->FReportName == name) {
            const Types::TRect c = grid->CellRect(0, r);
            return QPoint(c.Left + rec->deep * 18 + 40, (c.Top + c.Bottom) / 2);
        }
    return QPoint(-1, -1);
}
inline QPoint DlgTreeNameAt(const QString& name) { return PrintTreeNameAt(&g->tree, name); }
// Where a tree's grid shows the check box of the report of that name in the document of that name.
inline QPoint PrintTreeCheckBoxAt(TPrintTreeTbl* tree, const QString& name, const QString& doc)
{
    TDrawGrid* grid = tree->ShowGrid();
    for (int r = 1; grid && r < grid->RowCount(); ++r)
        if (auto* rec = dynamic_cast<TPrintTreeTblRec*>(tree->GetRowRec(r));
            rec && rec->FReportName == name && rec->FDoc && rec->FDoc->Head.Name == doc) {
            const Types::TRect c = grid->CellRect(0, r);
            return QPoint(c.Left + rec->deep * 18 + 9, (c.Top + c.Bottom) / 2);
        }
    return QPoint(-1, -1);
}
inline void UncheckDlgTree()
{
    TNorDataList none;
    g->tree.ApplyFastSelectDef(none);
}
inline QString DlgRecName(TPrintTreeTblRec* rec) { return rec ? rec->FReportName : QString(); }
inline QString DlgRecDocName(TPrintTreeTblRec* rec) { return rec && rec->FDoc ? rec->FDoc->Head.Name : QString(); }

// Report rows (checked, of table T1) in a plain print tree, shown in its grid; the first one current.
inline TDrawGrid* FillPlainTree(TPrintTreeTbl* tree, const QStringList& names)
{
    for (const QString& name : names) {
        auto* r = new TPrintTreeTblRec;
        r->FReportName = name;
        r->rtype = dtData;
        r->deep = 1;
        r->CheckBox = true;
        r->FRefTable = QStringLiteral("T1");
        tree->recs().Add(r);
    }
    tree->ReSetLineNum();
    tree->ResetRowCache();
    tree->FormView();
    if (tree->RecCount() > 0)
        tree->GotoRecCell(tree->Rec(0), 0, 1);
    return tree->ShowGrid();
}
inline int PrintTreeRecCount(TPrintTreeTbl* tree) { return tree->RecCount(); }
inline int PrintTreeRowOf(TPrintTreeTbl* tree, int index) { return tree->GetRecRow(tree->Rec(index)); }
inline bool PrintTreeColors(TPrintTreeTbl* tree, int row, TColor& cf, TColor& cb) { return tree->GetDisplayColor(row, 1, cf, cb); }
