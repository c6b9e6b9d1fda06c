// Column expansion of a user-defined report: a cell marked "列扩展" whose
// alias names an attribute (or child element) is repeated once for every
// attribute of the first data item whose name begins with it (Amt1, Amt2 ...),
// each copy of its column group bound to its own alias; and deleting columns.
#include "UserDefExpand.h"
#include "UserDefReport.h"

#include <algorithm>

using DCell = ReportTableAdv::TCell;

namespace {

// The cell's text as the designer keeps it: the value of a bound cell, the expression of another.
void SetCellText(DCell* c, const QString& text)
{
    c->FValue = text;
    if (!c->IsDataBind())
        c->FExpress = text;
    c->FStatus = 1;
}

}  // namespace

namespace {

// The suffixes of marked cell X at row r over the data root.
QStringList ColSuffixes(TUserDefReportBase* R, DCell* X, int r, TXMLNode root, TNodeStack& sel)
{
    QStringList out;
    TNodeValueItem* N = R->GetRowDataNode(r);
    if (!N)
        return out;
    TXMLNode E;
    if (N == R->DataSource()) {
        // A row bound to the root: the root is its first item.
        E = root;
    } else {
        QString p = R->DataSource()->GetDefaultNodePath(N).section(u'.', 1);
        p.replace(u'.', u'/');
        E = sel.SelectFirst(root, p);
    }
    if (!E)
        return out;
    const QString text = X->Value();
    if (!text.startsWith(u'['))
        return out;
    TNodeValueItem* A = N->FindAttrib(text.mid(1, text.size() - 2));
    if (!A)
        return out;
    QString p = A->Name();
    TXMLNode P = E;
    if (const int dot = p.lastIndexOf(u'.'); dot >= 0) {
        QString parent = p.left(dot);
        parent.replace(u'.', u'/');
        P = sel.SelectFirst(E, parent);
        p = p.mid(dot + 1);
    }
    if (!P)
        return out;
    if (p.startsWith(u'@')) {
        for (const QString& a : P.AttributeNames())
            if ((u'@' + a).startsWith(p, Qt::CaseInsensitive))
                out << (u'@' + a).mid(p.size());
    } else {
        for (TXMLNode c = P.FirstChild(); c; c = c.NextSibling())
            if (c.NodeName().startsWith(p, Qt::CaseInsensitive))
                out << c.NodeName().mid(p.size());
    }
    return out;
}

void RenameAlias(DCell* C, const QString& s, TNodeValueItem* N)
{
    if (!C || C->IsCombine())
        return;
    const QString text = C->Value();
    if (!text.startsWith(u'['))
        return;
    const QString name = text.mid(1, text.size() - 2);
    TNodeValueItem* A = N->FindAttrib(name);
    if (!A)
        return;
    if (!N->FindAttrib(name + s)) {
        auto* copy = new TNodeValueItem;
        copy->AssignFrom(A);
        copy->SetAlias(A->Alias() + s);
        copy->SetName(A->Name() + s);
        N->ChildAttribs()->Add(copy);
    }
    SetCellText(C, u'[' + name + s + u']');
}

}  // namespace

bool TUserDefReportBase::PreProcessColExpand(TXMLNode root)
{
    bool result = false;
    TNodeStack sel;
    for (int i = 1; i <= FRowCount; ++i) {
        const int cols = FColCount;
        for (int k = cols; k >= 1; --k) {
            DCell* X = GetCell(k, i);
            if (!X || X->IsCombine() || !X->IsColExtend())
                continue;
            const QStringList s = ColSuffixes(this, X, i, root, sel);
            if (s.size() <= 1)
                continue;
            result = true;
            X->SetCellTypeSet(DCell::ctColExtend, false);
            const int w = X->FStyle.ExtCols + 1, n = int(s.size());
            for (int copy = 0; copy < n - 1; ++copy) {
                FCurCol = k;
                for (int j = 0; j < w; ++j)
                    InsertColClick();
                for (int j = 0; j < w; ++j)
                    SetColWidth(k + j, GetColWidth(k + j + w));
                for (int r = 1; r <= FRowCount; ++r)
                    for (int j = 0; j < w; ++j) {
                        DCell* T = GetCell(k + j, r);
                        DCell* S = GetCell(k + j + w, r);
                        if (!T || !S)
                            continue;
                        const TCellStyle keep = T->FStyle;
                        const int row = T->Row, col = T->Col;
                        T->AssignFrom(S);
                        T->FStyle = keep;
                        T->Row = row, T->Col = col;
                        if (j == 0 && !S->IsCombine() && S->FStyle.ExtCols >= w) {
                            // A heading wider than the group grows over the copy.
                            T->FStyle = S->FStyle;
                            T->FStyle.ExtCols += w;
                            for (int rr = r; rr <= r + T->FStyle.ExtRows; ++rr)
                                for (int cc = k; cc <= k + T->FStyle.ExtCols; ++cc) {
                                    if (rr == r && cc == k)
                                        continue;
                                    if (DCell* u = GetCell(cc, rr)) {
                                        u->FStyle.OftTop = -(rr - r);
                                        u->FStyle.OftLeft = -(cc - k);
                                    }
                                }
                        } else if (!T->IsCombine()) {
                            T->FStyle = S->FStyle;
                        }
                    }
            }
            for (int r = i; r <= FRowCount; ++r) {
                TNodeValueItem* N = GetRowDataNode(r);
                if (!N)
                    continue;
                for (int c = 0; c < n; ++c) {
                    if (s[c].isEmpty())
                        continue;
                    for (int j = 0; j < w; ++j)
                        RenameAlias(GetCell(k + w * c + j, r), s[c], N);
                }
            }
        }
    }
    return result;
}

bool TUserDefReportBase::PreProcessDelCols(std::vector<int> cols)
{
    if (cols.empty())
        return false;
    // Each named column once: a number named twice must not take its right neighbour too.
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    for (auto it = cols.rbegin(); it != cols.rend(); ++it) {
        FCurCol = *it;
        DeleteColClick();
    }
    return true;
}
