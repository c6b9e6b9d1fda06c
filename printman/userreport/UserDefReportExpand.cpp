// Expansion of a user-defined report over an XML data document: rows bound to
// list nodes are emitted once per data element, nested lists inside; ranges
// lay a list's items across their slot columns; cell texts beginning with "["
// are evaluated over the elements being visited; vertical merges grow over
// the rows emitted after them. The result is an expanded report's section
// pages (and, through FormPages, its printed pages).
#include "UserDefExpand.h"
#include "UserDefReport.h"

#include "PrnPage.h"
#include "SetCellFormat.h"
#include "SysFuns.h"
#include "TextHash.h"
#include "TableTotal.h"
#include "UITypes.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xmlerror.h>

#include <cmath>
#include <unordered_map>

using prnpage::TPrnPage;
using prnpage::TPrnTable;
using DCell = ReportTableAdv::TCell;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }
xmlNodePtr H(TXMLNode n) { return n.Handle(); }


// An element or attribute name XPath reads as itself: a letter or "_" first,
// then letters, digits, "_", "-" and ".".
bool PlainName(QStringView s)
{
    // The empty step that a leading "/" or a "//" leaves after splitting fails here, as do ".",
    // ".." and "*", so such paths are left to XPath.
    if (s.isEmpty() || !(s[0].isLetter() || s[0] == u'_'))
        return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'))
            return false;
    return true;
}

// Returns markup for an element that opens with a child element, and plain text for other nodes.
// Only the first child decides this, so an element that begins with text gives the joined text of
// its content.
QString NodeValue(xmlNodePtr n)
{
    // An attribute of one text, as xmlNodeGetContent would copy it.
    if (n->type == XML_ATTRIBUTE_NODE && n->children && !n->children->next && n->children->type == XML_TEXT_NODE)
        return QString::fromUtf8(reinterpret_cast<const char*>(n->children->content));
    if (n->type == XML_ELEMENT_NODE && n->children && n->children->type == XML_ELEMENT_NODE) {
        xmlBufferPtr buf = xmlBufferCreate();
        xmlNodeDump(buf, n->doc, n, 0, 0);
        const QString s = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buf)));
        xmlBufferFree(buf);
        return s;
    }
    // xmlNodeGetContent hands back a copy that the caller owns, so it is converted first and then
    // released with xmlFree.
    xmlChar* c = xmlNodeGetContent(n);
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(c));
    xmlFree(c);
    return s;
}

}  // namespace

// A path of plain steps (names, a last "@name"), walked without XPath.
struct TPlainPath {
    struct TStep {
        bool Attr = false;
        QByteArray Name;
    };
    // Check this before calling First: with no steps First would return the start node itself, not
    // null.
    bool Plain = false;
    std::vector<TStep> Steps;

    // Splits the path at "/" and gives up on the first step that is not a plain name. "a/b/@id"
    // becomes three steps, the last marked Attr. "@id/x" is not plain, because "@" is stripped
    // from the last step only. An empty path leaves Plain false.
    explicit TPlainPath(const QString& path)
    {
        if (path.isEmpty())
            return;
        const QList<QStringView> steps = QStringView(path).split(u'/');
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QStringView st = steps[i];
            const bool attr = st.startsWith(u'@') && i == steps.size() - 1;
            if (attr)
                st = st.mid(1);
            if (!PlainName(st)) {
                Steps.clear();
                return;
            }
            Steps.push_back({attr, st.toUtf8()});
        }
        Plain = true;
    }

    // The same node XPath would select.
    xmlNodePtr First(xmlNodePtr cur) const
    {
        for (const TStep& st : Steps) {
            if (!cur)
                break;
            const auto* name = reinterpret_cast<const xmlChar*>(st.Name.constData());
            if (st.Attr) {
                xmlAttrPtr a = cur->type == XML_ELEMENT_NODE ? cur->properties : nullptr;
                // Attributes and elements in a namespace are passed over, since an unprefixed name
                // in XPath matches only names that have no namespace.
                for (; a; a = a->next)
                    if (!a->ns && xmlStrEqual(a->name, name))
                        break;
                cur = reinterpret_cast<xmlNodePtr>(a);
            } else {
                xmlNodePtr c =
                    cur->type == XML_ELEMENT_NODE || cur->type == XML_DOCUMENT_NODE ? cur->children : nullptr;
                for (; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && !c->ns && xmlStrEqual(c->name, name))
                        break;
                cur = c;
            }
        }
        return cur;
    }
};

// Compiled path expressions of one expansion and the context they run in.
struct TXPathCache {
    ~TXPathCache()
    {
        for (xmlXPathCompExprPtr e : Compiled)
            if (e)
                xmlXPathFreeCompExpr(e);
        if (Ctx)
            xmlXPathFreeContext(Ctx);
    }
    // Keyed by the path text. A path that does not compile is kept as null, so it is tried once
    // and then answers null at once.
    QHash<QString, xmlXPathCompExprPtr> Compiled;
    xmlXPathContextPtr Ctx = nullptr;
    // The document Ctx was made for. Evaluate builds a new context when a node of another document
    // comes in.
    xmlDocPtr Doc = nullptr;

    xmlNodePtr First(xmlNodePtr node, const QString& path)
    {
        if (!node || path.isEmpty())
            return nullptr;
        if (const TPlainPath plain(path); plain.Plain)
            return plain.First(node);
        return Evaluate(node, path);
    }

    // The full XPath route, which needs a non-null node. Lookup calls it directly for paths
    // already known not to be plain, which spares parsing them again.
    xmlNodePtr Evaluate(xmlNodePtr node, const QString& path)
    {
        auto it = Compiled.find(path);
        if (it == Compiled.end()) {
            // The empty handler keeps libxml2 from printing a malformed path's errors. It is taken
            // off again right after the call, here and around the evaluation below.
            xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
            const QByteArray e = path.toUtf8();
            xmlXPathCompExprPtr c = xmlXPathCompile(reinterpret_cast<const xmlChar*>(e.constData()));
            xmlSetStructuredErrorFunc(nullptr, nullptr);
            it = Compiled.insert(path, c);
        }
        if (!*it)
            return nullptr;
        if (!Ctx || Doc != node->doc) {
            if (Ctx)
                xmlXPathFreeContext(Ctx);
            Ctx = xmlXPathNewContext(node->doc);
            Doc = node->doc;
            if (!Ctx)
                throw EOutOfMemory(QStringLiteral("Cannot create an XPath context"));
        }
        // The context is shared by all expressions, so its node must be set before each
        // evaluation. Relative paths start from it.
        Ctx->node = node;
        xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
        xmlXPathObjectPtr r = xmlXPathCompiledEval(*it, Ctx);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        xmlNodePtr out = nullptr;
        // An expression that yields a number, string or boolean, or an empty node set, counts as
        // finding nothing.
        if (r && r->type == XPATH_NODESET && r->nodesetval && r->nodesetval->nodeNr > 0)
            out = r->nodesetval->nodeTab[0];
        // Freeing the result releases the set but not the elements and attributes in it. Those
        // belong to the document, so the returned node stays usable.
        if (r)
            xmlXPathFreeObject(r);
        return out;
    }
};

// An alias as one data-source node knows it: its value's path below that
// node's elements, ready to walk. Every cell of every row asks again.
struct TAliasPath {
    // Null when the data-source node does not know the alias. That answer is cached too, so a miss
    // costs one search.
    TNodeValueItem* Attr = nullptr;
    QString Path;
    TPlainPath Plain;
};

// Entries are keyed by the definition's address and never refreshed, so the definitions must stay
// alive and unchanged while the cache is in use.
struct TAliasCache {
    std::unordered_map<const TNodeValueItem*, std::unordered_map<QString, std::unique_ptr<TAliasPath>, TTextHash>> Of;

    const TAliasPath& Get(const TNodeValueItem* def, const QString& name)
    {
        auto& names = Of[def];
        auto it = names.find(name);
        if (it == names.end()) {
            TNodeValueItem* a = def->FindAttrib(name);
            // An attribute named "a.b" becomes the path "a/b", relative to the element its
            // definition describes.
            QString p = a ? a->Name() : QString();
            p.replace(u'.', u'/');
            it = names.emplace(name, std::make_unique<TAliasPath>(TAliasPath{a, p, TPlainPath(p)})).first;
        }
        return *it->second;
    }
};

// ====================================================================== TNodeStack

TNodeStack::TNodeStack() : FXPath(std::make_unique<TXPathCache>()), FAliases(std::make_unique<TAliasCache>()) {}
// Defined here because the unique_ptr members need the complete cache types to delete them.
TNodeStack::~TNodeStack() = default;

void TNodeStack::Pop()
{
    if (FArray.empty())
        throw Exception(S("空栈"));
    FArray.pop_back();
}

TXMLNode TNodeStack::SelectFirst(TXMLNode node, const QString& path) { return TXMLNode(FXPath->First(H(node), path)); }

// Searches from the innermost element outwards. A frame whose definition lacks the alias is
// skipped, and so is one whose element has no such node, so an outer element may supply the value.
// The returned pointer refers into FArray and holds only until the next Push or Pop.
const TOutSourceItem* TNodeStack::Lookup(const QString& name, TXMLNode& found, QString& attrPath)
{
    for (auto it = FArray.rbegin(); it != FArray.rend(); ++it) {
        if (!it->DefNode)
            continue;
        const TAliasPath& a = FAliases->Get(it->DefNode, name);
        if (!a.Attr)
            continue;
        xmlNodePtr e = H(it->XmlNode);
        xmlNodePtr n = !e || a.Path.isEmpty() ? nullptr : a.Plain.Plain ? a.Plain.First(e) : FXPath->Evaluate(e, a.Path);
        if (n) {
            found = TXMLNode(n);
            attrPath = a.Path;
            return &*it;
        }
    }
    return nullptr;
}

bool TNodeStack::GetVarValue(const QString& name, QString& value)
{
    TXMLNode n;
    QString p;
    if (!Lookup(name, n, p))
        return false;
    value = NodeValue(H(n));
    return true;
}

bool TNodeStack::GetVarPath(const QString& name, QString& path)
{
    TXMLNode n;
    QString p;
    const TOutSourceItem* item = Lookup(name, n, p);
    if (!item)
        return false;
    // A frame's XPath is empty or ends with "/", so plain joining is enough: "Orders/Order[2]/"
    // and "Name" give "Orders/Order[2]/Name".
    path = item->XPath + p;
    return true;
}

// ====================================================================== TPageExpress

QString TPageExpress::GenXh(const QString& id, const QString& pre, int len)
{
    // Serial numbers are counted separately for each id, without regard to case, and start at 1.
    // The counters live in this object, so a new expansion run starts them afresh.
    const QString key = id.toUpper();
    const int n = FXhs.value(key, 0) + 1;
    FXhs.insert(key, n);
    QString result = QString::number(n);
    // Pads with leading zeros: number 7 with len 3 becomes "007". The prefix is added afterwards
    // and does not count towards len.
    if (len > 0)
        result = (QStringLiteral("000000000000") + result).right(len);
    if (!pre.isEmpty())
        result = pre + result;
    return result;
}

bool TPageExpress::GetVarValue(const QString& Name, Variant& Value)
{
    QString v;
    if (!FValueStack || !FValueStack->GetVarValue(Name, v))
        return false;
    Value = Variant(v);
    return true;
}

Variant TPageExpress::GetFuncValue(const QString& Name, TVarList& Para)
{
    // The arguments are the counter id, a prefix and a length. Those left out count as empty,
    // empty and 0. A call with more than three falls through to the base class.
    if (Name.compare(QLatin1String("GENXH"), Qt::CaseInsensitive) == 0 && Para.size() <= 3) {
        const QString id = Para.size() > 0 ? Para[0].ToString() : QString();
        const QString pre = Para.size() > 1 ? Para[1].ToString() : QString();
        const int len = Para.size() > 2 ? Para[2].ToInteger() : 0;
        return Variant(GenXh(id, pre, len));
    }
    return TExpress::GetFuncValue(Name, Para);
}

// ====================================================================== the expansion run

namespace {

// One range item's result for one template row. The path and data source are stored with the value
// because the item's stack frame is gone by the time the row is emitted.
struct TCellValue {
    QString Value, Express, DataSource;
};

// Pairs a merge head in the template with its printed cell. Prn is written to again as later lines
// are added, so it must stay valid for as long as the entry is in Merges.
struct TMergerCellItem {
    DCell* Def = nullptr;
    prnpage::TCell* Prn = nullptr;
};

// Texts that are only "-", "." and digits (the empty text too) take the cell's number format.
bool NumberLike(const QString& s)
{
    for (QChar c : s)
        if (!(c == u'-' || c == u'.' || (c >= u'0' && c <= u'9')))
            return false;
    return true;
}

// Carries out one expansion into one table. ExpandBlock walks the template rows and recurses into
// lists, EmitRowOrRange turns a row or range into rows to print, EmitRowWithMerges keeps open
// merges growing, and EmitRow writes the line. They share Stack, which decides what the cell texts
// see, and Merges and CurPage, which tie each new line to those before it.
class TExpandRun {
public:
    TExpandRun(TUserDefReportBase* rpt, TPrnTable* table, TXMLNode root, bool autoSplit)
        : R(rpt), T(table), Root(root), AutoSplit(autoSplit), Expr(&Stack)
    {
    }

    void ExpandBlock(TXMLNode E, TNodeValueItem* D, int s, int L, const QString& P);
    void MoveRememberedPagesToFront();

private:
    int EmitRowOrRange(int r);
    // The outer index is the list item, the inner one the row counted from the range's top.
    std::vector<std::vector<TCellValue>> CollectRangeValues(TCellRangeRpt* range);
    void EmitRowWithMerges(int t, TCellRowRpt* W);
    int EmitRow(TCellRowRpt* W);
    QString EvalCellText(const QString& text);
    QString GetCellVarPath(const QString& text);
    void EvalBindValues(prnpage::TCell* C);
    TXMLNode SelectListContainer(TXMLNode E, const QString& dataSource);
    int LevelOf(int r) const { return R->RptRow(r)->FLevel; }

    TUserDefReportBase* R;
    TPrnTable* T;
    TXMLNode Root;
    bool AutoSplit;
    // Must be declared before Expr, which is built with its address. For the same reason a run
    // must not be copied or moved.
    TNodeStack Stack;
    TPageExpress Expr;
    std::vector<TMergerCellItem> Merges;
    // Starts at -1, which no emitted row has, since EmitRowWithMerges drops negative types. The
    // first row therefore sets CurPage.
    int CurPageType = -1;
    TPrnPage* CurPage = nullptr;
    // The first section pages of the kinds 8, 7, 5 and 9, in that order.
    TPrnPage* First[4] = {nullptr, nullptr, nullptr, nullptr};
    bool TotalDone = false;
    bool SubTotalDone = false;
};

TXMLNode TExpandRun::SelectListContainer(TXMLNode E, const QString& dataSource)
{
    // The last segment stands for the repeated element, so it is cut off to reach the parent:
    // "Orders.Order" gives the path "Orders". Callers then walk the parent's children. A source
    // without a dot gives an empty path and so no container.
    const int dot = dataSource.lastIndexOf(u'.');
    QString p = dot >= 0 ? dataSource.left(dot) : QString();
    p.replace(u'.', u'/');
    return Stack.SelectFirst(E, p);
}

// Emits the rows from s that belong to definition D at level L, once, for the single element E.
// The caller repeats the call for each element of a list. P is the path prefix of E that ends up
// in the printed cells' FExpress.
void TExpandRun::ExpandBlock(TXMLNode E, TNodeValueItem* D, int s, int L, const QString& P)
{
    Stack.Push({E, D, P});
    const int n = R->GetRowCount();
    int r = s;
    while (r <= n) {
        TCellRowRpt* row = R->RptRow(r);
        // Total and subtotal rows ignore level and data node: the first of each kind that is
        // reached is emitted, and later meetings, including those in repeated list blocks, are
        // stepped over. After emitting, r is unchanged, so the next pass finds the flag set and
        // moves on.
        if (row->FPageType == prnpage::prtTotal || row->FPageType == prnpage::prtSubTotal) {
            bool& done = row->FPageType == prnpage::prtTotal ? TotalDone : SubTotalDone;
            if (done) {
                ++r;
            } else {
                done = true;
                EmitRowOrRange(r);
            }
            continue;
        }
        const int l = row->FLevel;
        TNodeValueItem* N = row->FDataNode;
        // A shallower row, or one of the same level bound to another node, belongs to an enclosing
        // block, so this one ends here.
        if (l < L || (l == L && N != D))
            break;
        if (l == L) {
            r += EmitRowOrRange(r);
        } else if (l == L + 1) {
            if (TXMLNode container = SelectListContainer(E, row->FDataSource)) {
                QString path = row->FDataSource;
                path.replace(u'.', u'/');
                int k = 0;
                for (TXMLNode c = container.FirstChild(); c; c = c.NextSibling()) {
                    // Counts child nodes of every type, as CollectRangeValues does, so both give
                    // an element the same index. The second child for "Orders.Order" gets the
                    // prefix "Orders/Order[2]/", and lists inside it extend that prefix.
                    ++k;
                    if (c.IsElement())
                        ExpandBlock(c, N, r, l, P + path + u'[' + QString::number(k) + QStringLiteral("]/"));
                }
            }
            // The recursive calls do not report where they stopped, so the end of the nested block
            // is found again here. This also steps over the block when the list is missing or has
            // no elements.
            int q = r + 1;
            while (q <= n && !(LevelOf(q) <= L || (LevelOf(q) == L + 1 && R->RptRow(q)->FDataNode != N)))
                ++q;
            r = q;
        } else {
            // A row more than one level deeper has no list row leading to it in this block, so it
            // is passed over.
            ++r;
        }
    }
    Stack.Pop();
}

// Returns how many template rows were used up, which ExpandBlock adds to its row index.
int TExpandRun::EmitRowOrRange(int r)
{
    TCellRangeRpt* range = R->FindRangeRow(r);
    if (!range) {
        EmitRowWithMerges(r, R->RptRow(r));
        return 1;
    }
    const int consumed = std::max(0, range->FBottom - range->FTop + 1);
    std::vector<int> slotCols;
    for (int k = range->FLeft; k <= range->FRight; ++k)
        if (DCell* c = R->GetCell(k, r); c && !c->IsCombine())
            slotCols.push_back(k);
    // A range row with no slot column has nowhere to lay its items.
    if (slotCols.empty())
        return consumed;
    const auto values = CollectRangeValues(range);
    const int n = int(values.size()), c = int(slotCols.size());
    // The number of groups is n / c rounded up: 5 items in 2 slots give floor(4.5 / 2) + 1 = 3,
    // and 4 items give floor(3.5 / 2) + 1 = 2. An empty list still gives one group, with blank
    // slots.
    const int g = n > 0 ? int(std::floor((n - 0.5) / c)) + 1 : 1;
    for (int j = 0; j < g; ++j)
        for (int t = range->FTop; t <= range->FBottom; ++t) {
            TCellRowRpt* src = R->RptRow(t);
            if (!src)
                continue;
            // The values go into a copy so that the template stays intact for the next group. The
            // copy may die after each pass because EmitRowWithMerges records merge heads from the
            // template, not from the row it is given.
            TCellRowRpt clone;
            clone.owner = R;
            clone.AssignFrom(src);
            const DCell* left = R->GetCell(range->FLeft, t);
            for (int p = 0; p < c; ++p) {
                DCell* cell = clone.GetCell(slotCols[size_t(p)]);
                if (!cell)
                    continue;
                // The leftmost column is the pattern for the whole range: its texts are what gets
                // evaluated, so the other slots take its type flags as well.
                if (left)
                    cell->FCellType = left->FCellType;
                // Items run across the slots first and then on to the next group: with 3 slots,
                // group 1 and slot 2 hold index 5, the sixth item.
                const int i = j * c + p;
                if (i < n) {
                    const TCellValue& v = values[size_t(i)][size_t(t - range->FTop)];
                    // EmitRow prefers this stored path. Looking the alias up at that point would
                    // search the enclosing elements, as the item's own frame has been popped.
                    cell->BindExpress = v.Express;
                    cell->SetDataSource(v.DataSource);
                    cell->FValue = v.Value;
                    if (!cell->IsDataBind())
                        cell->FExpress = v.Value;
                } else {
                    // Slots left over in the last group lose their binding too, so that EmitRow
                    // records no path or data source for them.
                    cell->SetCellTypeSet(DCell::ctDataBind, false);
                    cell->BindExpress.clear();
                    cell->FValue.clear();
                    cell->FExpress.clear();
                }
                cell->FStatus = 1;
            }
            EmitRowWithMerges(t, &clone);
        }
    return consumed;
}

std::vector<std::vector<TCellValue>> TExpandRun::CollectRangeValues(TCellRangeRpt* range)
{
    std::vector<std::vector<TCellValue>> out;
    QStringList texts;
    for (int t = range->FTop; t <= range->FBottom; ++t) {
        DCell* c = R->GetCell(range->FLeft, t);
        texts << (c ? c->Value() : QString());
    }
    // Drops the first segment, because the search starts at the root element: "Data.Orders.Order"
    // becomes "Orders.Order". GetNode below still needs the full name.
    QString path = range->FDataSource.section(u'.', 1);
    // The list is always looked up from Root, even when the range lies inside a nested block.
    // Enclosing elements stay on the stack, so cell texts can still use their aliases.
    TXMLNode container = SelectListContainer(Root, path);
    if (!container)
        return out;
    TNodeValueItem* D = R->DataSource()->GetNode(range->FDataSource);
    path.replace(u'.', u'/');
    int i = 0;
    for (TXMLNode child = container.FirstChild(); child; child = child.NextSibling(), ++i) {
        if (!child.IsElement())
            continue;
        Stack.Push({child, D, path + u'[' + QString::number(i + 1) + QStringLiteral("]/")});
        std::vector<TCellValue> item;
        for (int t = range->FTop; t <= range->FBottom; ++t) {
            TCellValue v;
            v.Value = EvalCellText(texts[t - range->FTop]);
            DCell* c = R->GetCell(range->FLeft, t);
            if (c && c->IsDataBind() && !c->IsCombine()) {
                // Has to be read while the item's frame is on the stack, otherwise the index of
                // this item would be missing from the path.
                v.Express = GetCellVarPath(c->Value());
                v.DataSource = c->DataSource();
            }
            item.push_back(v);
        }
        out.push_back(std::move(item));
        Stack.Pop();
    }
    return out;
}

void TExpandRun::EmitRowWithMerges(int t, TCellRowRpt* W)
{
    if (W->FPageType < 0)
        return;
    // Runs backwards so that erasing an entry does not shift those still to be checked.
    for (int i = int(Merges.size()) - 1; i >= 0; --i) {
        const DCell* def = Merges[size_t(i)].Def;
        // A merge ends once the template row lies below its span: a head in row 3 with ExtRows 1
        // is dropped at row 5. If row 3 comes round again for the next element the merge stays
        // open and grows, unless the cell forbids extending, in which case each repeat starts its
        // own.
        if (def->Row + def->FStyle.ExtRows < t || (def->Row == t && def->IsDisRowExtend()))
            Merges.erase(Merges.begin() + i);
    }
    const int m = EmitRow(W);
    for (const TMergerCellItem& mi : Merges) {
        prnpage::TCell* O = mi.Prn;
        O->FStyle.ExtRows = m - O->Row;
        for (int k = O->Col; k <= O->Col + O->FStyle.ExtCols; ++k)
            if (prnpage::TCell* c = CurPage->GetCell(k, m))
                c->FStyle.OftTop = O->Row - m;
    }
    for (int k = 1; k <= W->ColCount(); ++k) {
        DCell* S = R->GetCell(k, t);
        prnpage::TCell* C = CurPage->GetCell(k, m);
        // A cell a growing merge already covers starts no merge of its own.
        if (!S || !C || C->IsCombine())
            continue;
        // A merge that is only horizontal needs no entry, as the style copied from the template
        // already describes it.
        if (S->IsExtCell() && (S->IsRowExtend() || S->FStyle.ExtRows > 0)) {
            C->Row = m;
            Merges.push_back({S, C});
        }
    }
}

int TExpandRun::EmitRow(TCellRowRpt* W)
{
    if (W->FPageType != CurPageType) {
        // Open merges are continued through CurPage, so none may be left when the page changes.
        // Those whose span has ended were already removed by EmitRowWithMerges.
        if (!Merges.empty())
            throw Exception(S("合并单元不能跨类别"));
        const auto kind = prnpage::TPageRangeType(W->FPageType);
        CurPage = T->SetCurrentPage(kind);
        CurPageType = W->FPageType;
        // The slot numbers set the order in which MoveRememberedPagesToFront handles the pages, so
        // the two must be changed together.
        const int slot = kind == prnpage::prtSubTotal ? 0 : kind == prnpage::prtTotal ? 1
                       : kind == prnpage::prtBottom   ? 2 : kind == prnpage::prtMy    ? 3 : -1;
        if (slot >= 0 && !First[slot])
            First[slot] = CurPage;
    }
    const int m = CurPage->AddNewLine();
    // The type bits a printed cell takes from its template cell.
    static constexpr int32_t copiedBits = [] {
        int32_t m = 0;
        for (int b : {8, 1, 0, 2, 3, 4, 5, 6, 11, 12, 13})
            m |= 1 << b;
        return m;
    }();
    for (int k = 1; k <= W->ColCount(); ++k) {
        DCell* S = W->GetCell(k);
        prnpage::TCell* C = CurPage->GetCell(k, m);
        if (!S || !C)
            continue;
        const QString sv = S->Value();
        C->FValue = EvalCellText(sv);
        if (S->IsDataBind() && !S->IsCombine()) {
            C->FExpress = !S->BindExpress.isEmpty() ? S->BindExpress : GetCellVarPath(sv);
            C->FDataSource = S->DataSource();
        }
        C->FStyle = S->FStyle;
        // Bits outside the mask keep the value the new line gave them.
        C->FCellType = (C->FCellType & ~copiedBits) | (S->FCellType & copiedBits);
        C->FFontName = S->FFont.Name();
        C->FFontSize = S->FFont.Size();
        C->FFontStyle = uint8_t(S->FFont.Style());
        if (S->FFont.Color() != clWindowText)
            C->FFontColor = S->FFont.Color();
        C->FColor = S->FColor;
        // The format applies after evaluation and only to number-like results, so a text value
        // passes through unchanged. The literal compared here is the name of the general format,
        // which means no formatting.
        if (!S->FFormat.isEmpty() && S->FFormat != QString::fromUtf8("常规") && NumberLike(C->FValue))
            C->FValue = TUserDefReportBase::TransRealFormat(C->FValue, S->FFormat);
        // All three bits are among copiedBits, so this test reads the template's settings and must
        // come after the copy. The call also needs FDataSource, set above.
        if (!C->GetCellTypeSet(0) && C->GetCellTypeSet(1) && !C->GetCellTypeSet(11))
            EvalBindValues(C);
    }
    const int base = R->BaseFontSize > 0 ? R->BaseFontSize : 32;
    // The height is passed as a multiple of the base size: an FHeight of 48 with base 32 gives
    // 1.5.
    CurPage->SetLineHeight(m, double(W->FHeight) / base, base);
    prnpage::TCellRow* row = CurPage->GetRows(m);
    row->SetDataStatus(W->DataStatus());
    // A row's own rsAutoSplit flag always wins. The run's default applies only to rows that do not
    // opt out.
    if (W->GetStatusSet(TCellRowRpt::rsAutoSplit) || (AutoSplit && !W->GetStatusSet(TCellRowRpt::rsNoAutoSplit)))
        T->DoAutoSplitLine(m);
    return m;
}

QString TExpandRun::EvalCellText(const QString& text)
{
    if (!text.startsWith(u'['))
        return text;
    const Variant v = Expr.Cal(text);
    // A failed expression prints as an empty cell and does not stop the expansion.
    return Expr.ErrorNum() != 0 ? QString() : v.ToString();
}

QString TExpandRun::GetCellVarPath(const QString& text)
{
    if (!text.startsWith(u'['))
        return {};
    QString path;
    // Strips the outer brackets, so "[Name]" is looked up as "Name". If the rest is not an alias
    // that is found, the path stays empty.
    return Stack.GetVarPath(text.mid(1, text.size() - 2), path) ? path : QString();
}

// Replaces bracketed values in the "name=value" lines of the cell's binding attributes with their
// results. It changes the printed cell's copy, so the template can be evaluated again for the next
// element.
void TExpandRun::EvalBindValues(prnpage::TCell* C)
{
    TDataBindDef def;
    try {
        def.SetXMLText(C->FDataSource);
    } catch (const std::exception&) {
        def.Clear();
    }
    if (def.UserAttribs().trimmed().isEmpty())
        return;
    QStringList lines = SplitTextLines(def.UserAttribs());
    bool changed = false;
    for (QString& line : lines) {
        const int eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString value = line.mid(eq + 1).trimmed();
        if (!value.startsWith(u'['))
            continue;
        // With Name holding Box, the line title=[Name] becomes title="Box".
        line = line.left(eq + 1) + u'"' + EvalCellText(value) + u'"';
        changed = true;
    }
    // The XML is written back only after a replacement, so an unaffected definition keeps its
    // exact text.
    if (changed) {
        def.SetUserAttribs(lines.join(QStringLiteral("\r\n")));
        C->FDataSource = def.GetXMLText();
    }
}

void TExpandRun::MoveRememberedPagesToFront()
{
    // Each page goes to index 0 in turn, so the last one moved ends up first: prtMy, prtBottom,
    // prtTotal, prtSubTotal. A page already in front, or no longer in the list, is left alone.
    for (TPrnPage* p : First)
        if (p)
            if (const int i = T->FPageData.IndexOf(p); i > 0)
                T->FPageData.Move(i, 0);
}

}  // namespace

// ====================================================================== TUserDefReportBase

TPrnTable* TUserDefReportBase::CreatePrnTable(const QString& xml, bool preProcessBound, bool noPaged)
{
    // Outside data: no network, no external entities; text that does not parse has no data root.
    TXMLDocument doc = CreateXMLDocument();
    doc.LoadXML(xml);
    TXMLNode root = GetRootNode(doc);
    if (!root)
        return nullptr;
    // Held by a unique_ptr so that an exception from FormPages frees the table. On success the
    // caller takes ownership.
    auto table = std::make_unique<TPrnTable>();
    table->FNoPaged = noPaged;
    FormPages(root, table.get(), preProcessBound);
    return table.release();
}

void TUserDefReportBase::FormPages(TXMLNode root, TPrnTable* table, bool preProcessBound)
{
    // Must be set before CreatePages, because EmitRow derives the line heights from it.
    BaseFontSize = 32;
    table->FPages->PageInfo()->AssignFrom(FPaper.get());
    table->SetBaseFontSize(32);
    table->FDefaultLineHi = int(std::nearbyint(32 * FPaper->LineHeight()));
    CreatePages(root, table, false);
    // Converts centimetres to layout units at 32 units per 0.3175 cm: 21 cm gives 2116.54, rounded
    // to 2117.
    auto units = [](double cm) { return int(std::nearbyint(cm / 0.3175 * 32)); };
    int width = units(FPaper->PaperWidth()), height = units(FPaper->PaperHeight());
    // Width and height are swapped before the margins come off, so the margins apply to the page
    // as it is turned.
    if (!FPaper->IsPortrait())
        std::swap(width, height);
    width -= units(FPaper->Left() + FPaper->Right());
    height -= units(FPaper->Top() + FPaper->Bottom());
    if (table->FNoPaged)
        table->GetPages(width, INT32_MAX, false);
    else
        table->GetPages(width, height, FPaper->Bgmy());
    if (preProcessBound)
        table->FPages->PreProcessBound();
}

void TUserDefReportBase::CreatePages(TXMLNode root, TPrnTable* table, bool AutoSplitLine)
{
    // Comes first because the steps below read the columns and rows of the template, which this
    // call may expand.
    PreProcessColExpand(root);
    table->ClearAll();
    table->FPages->PageInfo()->AssignFrom(FPaper.get());
    table->FNoEndPagedLine = true;
    table->FBottomType = FBottomType;
    table->SetOptionsSet(1, GetOptionsSet(3));
    for (int k = 1; k <= FColCount; ++k)
        table->AddNewField(GetLogicSize(GetColWidth(k)), 0, QString());
    InitialLevel();
    TExpandRun run(this, table, root, AutoSplitLine);
    // Starts at row 1 and level 0 with an empty path prefix. A level 0 row bound to a node other
    // than the data source's root would end the walk.
    run.ExpandBlock(root, FDataSource.get(), 1, 0, QString());
    table->EndPrint();
    // The run holds plain pointers to the table's pages, so this has to happen while those pages
    // still exist.
    run.MoveRememberedPagesToFront();
    AnsysTotal(table);
}

QString TUserDefReportBase::TransRealFormat(const QString& text, const QString& format)
{
    const TCellFormatParts f = ParseCellFormat(format);
    double x = SafeStrToFloat(text);
    // The Chinese money wording returns at once, so percent, grouping and brackets do not apply to
    // it.
    if (f.RMB)
        return MoneyToChinese(RoundDecimals(x, f.Decimals));
    if (f.Percent)
        x *= 100;
    QString r;
    // Tests the value before rounding, so a tiny non-zero number is formatted as a number and does
    // not take the zero text.
    if (x == 0)
        r = f.ZeroText;
    else if (f.TrailingZero)
        r = FloatToStrTrim(x, f.Decimals);
    else
        r = FormatFloatRound(x, 15, f.Decimals);
    // The zero text is returned as it stands, without a percent sign or grouping.
    if (r.isEmpty() || r == f.ZeroText)
        return r;
    const QChar c0 = r[0];
    if (!(c0 == u'-' || c0 == u'.' || (c0 >= u'0' && c0 <= u'9')))
        return r;
    if (f.Percent)
        r += u'%';
    if (f.Thousands) {
        // The digits before the point, grouped; a sign stays in front of them.
        const int sign = r.startsWith(u'-') ? 1 : 0;
        int dot = r.indexOf(u'.');
        // Without a decimal point the integer digits end at the percent sign, if there is one, or
        // at the end of the text.
        if (dot < 0)
            dot = r.indexOf(u'%') >= 0 ? r.indexOf(u'%') : r.size();
        QString digits = r.mid(sign, dot - sign);
        // Works from the right: "1234567" becomes "1234,567" at i = 4 and "1,234,567" at i = 1.
        for (int i = digits.size() - 3; i > 0; i -= 3)
            digits.insert(i, u',');
        r = r.left(sign) + digits + r.mid(dot);
    }
    // The brackets replace the minus sign, so "-1,234" becomes "(1,234)" and a percent sign stays
    // inside them.
    if (x < 0 && f.Brackets)
        r = u'(' + r.mid(1) + u')';
    return r;
}

// Passes the template's total and subtotal rows to the table's totals. A bracketed text in the
// total row marks a column to sum, and the remaining texts become the captions.
void TUserDefReportBase::AnsysTotal(TPrnTable* table)
{
    struct TotalColDef {
        int Col, Dec;
        THorzAlign Align;
    };
    std::vector<TotalColDef> cols;
    QString totalText, subText;
    bool haveSub = false;
    // The row's texts joined by "|": "@" for a covered cell, "@" before a merge head's text.
    auto rowText = [&](TCellRowRpt* row, bool total) {
        QString text;
        for (int k = 1; k <= row->ColCount(); ++k) {
            DCell* c = row->GetCell(k);
            QString v = c->Value();
            if (total && v.startsWith(u'[')) {
                bool ok = false;
                // The number in brackets is the count of decimals: "[2]" sums with 2, and a text
                // that is not an integer sums with 0.
                const int dec = v.mid(1, v.size() - 2).toInt(&ok);
                cols.push_back({k, ok ? dec : 0, c->AlignH()});
                v.clear();
            } else if (!total && std::any_of(cols.begin(), cols.end(), [k](const TotalColDef& d) { return d.Col == k; })) {
                v.clear();
            }
            if (c->IsCombine())
                text += u'@';
            else if (c->IsExtCell())
                text += u'@' + v;
            else
                text += v;
            text += u'|';
        }
        return text;
    };
    for (int r = 1; r <= FRowCount; ++r)
        if (TCellRowRpt* row = RptRow(r); row && row->FPageType == prnpage::prtTotal) {
            // With several total rows the last one counts, so the columns gathered from an earlier
            // one are dropped.
            cols.clear();
            totalText = rowText(row, true);
        }
    // A separate pass after the total rows, because rowText blanks the subtotal texts in the
    // columns that cols lists.
    for (int r = 1; r <= FRowCount; ++r)
        if (TCellRowRpt* row = RptRow(r); row && row->FPageType == prnpage::prtSubTotal) {
            subText = rowText(row, false);
            haveSub = true;
        }
    table->FTotal->Clear();
    if (cols.empty())
        return;
    // Looks for the first column that is not summed, to hold the caption. The columns are in
    // ascending order, so a gap shows when the k-th one lies beyond k: columns 1, 2 and 5 give 3,
    // and columns 3 and 4 give 1.
    int textCol = 0;
    for (size_t k = 1; k <= cols.size(); ++k) {
        textCol = int(k);
        if (cols[k - 1].Col > int(k))
            break;
    }
    for (const TotalColDef& d : cols) {
        // Template columns count from 1 and the table's fields from 0, hence the - 1 here and in
        // the calls below.
        SetPrnDefsFieldAlign(table->Defs(), d.Col - 1,
                             d.Align == halCenter ? QStringLiteral("M") : d.Align == halRight ? QStringLiteral("R")
                                                                                              : QStringLiteral("L"));
        table->FTotal->AddTotal(d.Col - 1, d.Dec);
    }
    table->FTotal->AddTotalText(textCol - 1, totalText, subText, totalText);
    table->FTotal->SetHaveSubTotal(haveSub);
    table->FTotal->SetHaveSubTotal2(GetOptionsSet(0));
    table->SetOptionsSet(0, GetOptionsSet(2));
    table->SetOptionsSet(1, GetOptionsSet(3));
}
