// The project print tree of the dialog test, kept out of the dialog's unit
// (the grid's and the print table's headers cannot meet in one unit).
#include "Doc.h"
#include "PrintRptsTblRec.h"
#include "ProjectPrintSel.h"
#include "ReportSameSelDefs.h"
#include "TestEnv.h"
#include "Gridtbl.h"

#include <QPoint>

#include <memory>

namespace {
QString S(const char* t) { return QString::fromUtf8(t); }

struct TDlgTree {
    TDoc host, unit;
    TProjectPrintTree tree{
        std::make_unique<TReportSameSelDefList>(TestEnv::Root() + QStringLiteral("/none/ReportSameSelDefs.cfg"))};
    TObjList prints, docs;
    TDlgTree()
    {
        host.AddTable(&tree);
        unit.Head.Name = S("单位工程");
        unit.SetUniqIDStr(QStringLiteral("U"));
        unit.SetAttribStr(QStringLiteral("TableNames"), QStringLiteral("T1,"));
        for (const char* name : {"分部分项表", "措施项目表", "缺表的表"}) {
            auto* r = new TPrintTreeTblRec;
            r->FReportName = S(name);
            r->FPrintTblType = 1;
            r->CheckBox = true;
            r->rtype = dtData;
            r->deep = 3;
            r->FRefTable = S(name) == S("缺表的表") ? QStringLiteral("NOPE") : QStringLiteral("T1");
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

std::unique_ptr<TDlgTree> g;
}  // namespace

// A unit project with two reports its document has and one it lacks.
TPrintTreeTbl* MakeDlgTree()
{
    g = std::make_unique<TDlgTree>();
    return &g->tree;
}
void FreeDlgTree() { g.reset(); }
int DlgTreeRows() { return g->tree.RecCount(); }
TPrintTreeTblRec* DlgTreeRow(int i) { return g->tree.Rec(i); }
// Where the grid shows a row's name, right of its check box.
QPoint DlgTreeNameAt(const QString& name)
{
    TDrawGrid* grid = g->tree.ShowGrid();
    for (int r = 1; grid && r < grid->RowCount(); ++r)
        if (auto* rec = dynamic_cast<TPrintTreeTblRec*>(g->tree.GetRowRec(r)); rec && rec->FReportName == name) {
            const Types::TRect c = grid->CellRect(0, r);
            return QPoint(c.Left + rec->deep * 18 + 40, (c.Top + c.Bottom) / 2);
        }
    return QPoint(-1, -1);
}
void UncheckDlgTree()
{
    TNorDataList none;
    g->tree.ApplyFastSelectDef(none);
}
