// The rows of the sample's trees as texts, kept out of the test's unit (the
// grid's and the print table's headers cannot meet in one unit).
#include "Doc.h"
#include "PrintManTree.h"
#include "SampleProject.h"

#include <QStringList>

namespace {
QStringList Rows(TPrintTreeTbl& t)
{
    QStringList out;
    for (int i = 0; i < t.RecCount(); ++i) {
        TPrintTreeTblRec* r = t.Rec(i);
        out << QString(r->deep, QLatin1Char('-')) + r->FReportName + (r->CheckBox ? QStringLiteral(" [x]") : QString()) +
                   (r->FDoc ? QStringLiteral(" @") + r->FDoc->Head.Name : QString());
    }
    return out;
}
}  // namespace

// "--name [x] @document" per row of the session's tree.
QStringList SampleTreeRows(TProjectPrintSession& s) { return Rows(*s.Tree()); }

// The rows the sample's INI of print definitions gives a document's tree.
QStringList SampleIniRows(TDoc* doc)
{
    TPrintTreeTbl t;
    t.FormDataListEx(doc, true);
    QStringList out;
    for (int i = 0; i < t.RecCount(); ++i) {
        TPrintTreeTblRec* r = t.Rec(i);
        out << QString(r->deep, QLatin1Char('-')) + r->FReportName +
                   (r->FPrintDef.isEmpty() ? QString() : QStringLiteral(" ") + r->FPrintDef + QLatin1Char(',') + r->FRefTable);
    }
    return out;
}
