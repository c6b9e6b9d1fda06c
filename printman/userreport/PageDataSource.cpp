/*
 * Builds, searches, copies and stores the node tree behind a user-defined report. LoadFromXml and
 * ReadChildren call each other to turn a sample document into nodes: a list becomes a node in
 * FChildListAttribs, a value named by an alias entry a leaf in FChildAttribs. Plain elements that
 * are merely passed through survive as dotted prefixes in the names below them. The path methods
 * rest on FindPath, while assigning, stream loading and XML decoding share a per-thread depth
 * counter.
 */
#include "PageDataSource.h"

#include "StreamUtils.h"

KV_CLASS_IMPL(TNodeValueItem, TDataPacket) {}
KV_CLASS_IMPL(TNodeValueList, TNorDataList) {}

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Depth of nested tree reads on this thread: a hostile file cannot run the stack out.
thread_local int NestDepth = 0;
struct TNestGuard {
    TNestGuard()
    {
        // A constructor that throws never gets its destructor run, so the count is taken back by
        // hand. With 200 levels open, the next guard raises NestDepth to 201, restores 200 and
        // throws.
        if (++NestDepth > TNodeValueItem::kMaxNesting) {
            --NestDepth;
            throw EReadError(S("数据源树嵌套过深"));
        }
    }
    ~TNestGuard() { --NestDepth; }
    TNestGuard(const TNestGuard&) = delete;
    TNestGuard& operator=(const TNestGuard&) = delete;
};

QString Joined(const QString& prefix, const QString& name) { return prefix.isEmpty() ? name : prefix + u'.' + name; }

}  // namespace

TNodeValueList::TNodeValueList() { SetNewRecordClass(TNodeValueItem::StaticClass()); }

TNodeValueItem::TNodeValueItem()
    : FChildAttribs(std::make_unique<TNodeValueList>()), FChildListAttribs(std::make_unique<TNodeValueList>())
{
}

TNodeValueItem::~TNodeValueItem() = default;

TNodeValueItem* TNodeValueItem::Attrib(int i) const { return FChildAttribs->Item(i); }
TNodeValueItem* TNodeValueItem::ListNode(int i) const { return FChildListAttribs->Item(i); }

// Clears first, so a node can be loaded again. When the item element is missing, the exception
// leaves a node with just name, type and level set, without alias or children.
void TNodeValueItem::LoadFromXml(TXMLNode X, const QString& prefix, int Level)
{
    Clear();
    FName = Joined(prefix, X.NodeName());
    FLevel = Level;
    TXMLNode I;
    if (X.HasAttribute(QStringLiteral("_ItemType"))) {
        const QString t = X.Attribute(QStringLiteral("_ItemType"));
        FNodeType = ntList;
        // The item name joins the list's own name: element Orders with item type Order is one node
        // called "Orders.Order", not two.
        FName += u'.' + t;
        for (TXMLNode c = X.FirstChild(); c; c = c.NextSibling())
            if (c.NodeName().compare(t, Qt::CaseInsensitive) == 0) {
                I = c;
                break;
            }
        if (!I)
            throw Exception(S("模板定义错：列表子节点 ") + FName + S("不存在"));
    } else {
        FNodeType = ntElement;
        I = X;
    }
    FAlias = X.HasAttribute(QStringLiteral("_Alias")) ? X.Attribute(QStringLiteral("_Alias")) : FName;
    // The prefix starts empty again because names below are relative to this node; the path
    // methods join the full path from the chain of nodes.
    ReadChildren(I, QString(), Level + 1);
}

// Recurses through plain elements with a longer prefix but the same Level, so Level counts list
// nesting, not XML depth. A list Orders inside Body gets the name "Body.Orders.Order".
void TNodeValueItem::ReadChildren(TXMLNode I, const QString& prefix, int Level)
{
    if (I.HasAttribute(QStringLiteral("_AtrAlias"))) {
        const QStringList parts = I.Attribute(QStringLiteral("_AtrAlias")).split(u',');
        for (const QString& raw : parts) {
            const QString part = raw.trimmed();
            if (part.isEmpty())
                continue;
            // An entry without "=" is its own alias. "No=Code, Name" gives alias No for Code and
            // alias Name for Name, with the blanks dropped.
            QString alias = part, name = part;
            if (const int eq = part.indexOf(u'='); eq >= 0) {
                alias = part.left(eq).trimmed();
                name = part.mid(eq + 1).trimmed();
            }
            // The attribute and the child element are tested independently, so a name that fits
            // both gives two values with one alias. FindAttrib then returns the attribute, which
            // is added first.
            if (I.HasAttribute(name))
                AddAttrib(Joined(prefix, u'@' + name), alias, true, Level);
            for (TXMLNode c = I.FirstChild(); c; c = c.NextSibling())
                if (c.IsElement() && c.NodeName().compare(name, Qt::CaseInsensitive) == 0) {
                    AddAttrib(Joined(prefix, name), alias, false, Level);
                    break;
                }
        }
    }
    for (TXMLNode c = I.FirstChild(); c; c = c.NextSibling()) {
        if (!c.IsElement())
            continue;
        if (c.HasAttribute(QStringLiteral("_ItemType"))) {
            auto* n = new TNodeValueItem;
            // Handed to the list before loading, since LoadFromXml can throw and n is otherwise
            // held only by a raw pointer.
            FChildListAttribs->Add(n);
            n->LoadFromXml(c, prefix, Level);
        } else {
            ReadChildren(c, Joined(prefix, c.NodeName()), Level);
        }
    }
}

void TNodeValueItem::AddAttrib(const QString& name, const QString& alias, bool isAttrib, int Level)
{
    auto* n = new TNodeValueItem;
    n->FName = name;
    n->FAlias = alias;
    n->FNodeType = isAttrib ? ntAttrib : ntElement;
    n->FLevel = Level;
    FChildAttribs->Add(n);
}

// Strips its own name plus one separator and passes the rest down: "Report.Orders.Order" at root
// Report leaves "Orders.Order", which matches the list node in full. Value leaves in FChildAttribs
// are not searched.
TNodeValueItem* TNodeValueItem::GetNode(const QString& path)
{
    if (FName.compare(path, Qt::CaseInsensitive) == 0)
        return this;
    if (!path.startsWith(FName, Qt::CaseInsensitive))
        return nullptr;
    const QString rest = path.mid(FName.size() + 1);
    for (int i = 0; i < FChildListAttribs->Count(); ++i)
        if (TNodeValueItem* n = ListNode(i)->GetNode(rest))
            return n;
    return nullptr;
}

TNodeValueItem* TNodeValueItem::FindAttrib(const QString& alias) const
{
    for (int i = 0; i < FChildAttribs->Count(); ++i)
        if (TNodeValueItem* a = Attrib(i); a->FAlias.compare(alias, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

// Depth-first search that uses list as a stack: a node pushes itself and pops again when its
// branch fails, so success leaves just the route to node. Targets are compared by address, not by
// name.
bool TNodeValueItem::FindPath(std::vector<TNodeValueItem*>& list, TNodeValueItem* node)
{
    list.push_back(this);
    if (this == node)
        return true;
    for (int i = 0; i < FChildAttribs->Count(); ++i)
        if (Attrib(i) == node) {
            list.push_back(node);
            return true;
        }
    for (int i = 0; i < FChildListAttribs->Count(); ++i)
        if (ListNode(i)->FindPath(list, node))
            return true;
    list.pop_back();
    return false;
}

void TNodeValueItem::GetPathList(std::vector<TNodeValueItem*>& list, TNodeValueItem* node)
{
    list.clear();
    if (node && !FindPath(list, node))
        list.clear();
}

QString TNodeValueItem::GetNodePath(TNodeValueItem* node)
{
    std::vector<TNodeValueItem*> l;
    GetPathList(l, node);
    QStringList parts;
    for (TNodeValueItem* n : l)
        parts << n->FName;
    return parts.join(u'.');
}

QString TNodeValueItem::GetDefaultNodePath(TNodeValueItem* node)
{
    std::vector<TNodeValueItem*> l;
    GetPathList(l, node);
    QStringList parts;
    // A value @Code below a list gives "Report.Orders.Order[1].@Code"; the index follows the item
    // name because both stand in one FName.
    for (TNodeValueItem* n : l)
        parts << (n->FNodeType == ntList ? n->FName + QStringLiteral("[1]") : n->FName);
    return parts.join(u'.');
}

QString TNodeValueItem::GetAliasPath(TNodeValueItem* node)
{
    std::vector<TNodeValueItem*> l;
    GetPathList(l, node);
    QStringList parts;
    for (TNodeValueItem* n : l)
        parts << n->FAlias;
    return parts.join(u'/');
}

void TNodeValueItem::Clear()
{
    TDataPacket::Clear();
    FName.clear();
    FAlias.clear();
    FNodeType = 0;
    FLevel = 0;
    FChildAttribs->Clear();
    FChildListAttribs->Clear();
}

void TNodeValueItem::AssignFrom(TDataPacket* sou)
{
    // For a null source, another class or the node itself, the tree fields are skipped and only
    // the base class call runs.
    if (auto* s = dynamic_cast<TNodeValueItem*>(sou); s && s != this) {
        TNestGuard guard;
        FName = s->FName;
        FAlias = s->FAlias;
        FNodeType = s->FNodeType;
        FLevel = s->FLevel;
        FChildAttribs->AssignFrom(s->FChildAttribs.get());
        FChildListAttribs->AssignFrom(s->FChildListAttribs.get());
    }
    TDataPacket::AssignFrom(sou);
}

// The field order is the stream format: LoadFromStream must read the same fields in the same
// sequence.
void TNodeValueItem::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    WriteStreamString(stream, FName);
    WriteStreamString(stream, FAlias);
    WriteStreamInteger(stream, FNodeType);
    WriteStreamInteger(stream, FLevel);
    FChildAttribs->SaveToStream(stream);
    FChildListAttribs->SaveToStream(stream);
}

void TNodeValueItem::LoadFromStream(TStream& stream)
{
    TNestGuard guard;
    TDataPacket::LoadFromStream(stream);
    FName = ReadStreamString(stream);
    FAlias = ReadStreamString(stream);
    FNodeType = ReadStreamInteger(stream);
    FLevel = ReadStreamInteger(stream);
    FChildAttribs->LoadFromStream(stream);
    FChildListAttribs->LoadFromStream(stream);
}

void TNodeValueItem::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLAttr(node, QStringLiteral("Name"), FName);
    WriteXMLAttr(node, QStringLiteral("Alias"), FAlias);
    // "IsAttrib" carries the node type number, 2 for a list, and not a yes or no.
    WriteXMLAttrInteger(node, QStringLiteral("IsAttrib"), FNodeType);
    WriteXMLAttrInteger(node, QStringLiteral("Level"), FLevel);
    WriteXMLPacket(node, QStringLiteral("ChildAttribs"), FChildAttribs.get());
    WriteXMLPacket(node, QStringLiteral("ChildListAttribs"), FChildListAttribs.get());
}

void TNodeValueItem::XMLDecode(TXMLNode node)
{
    TNestGuard guard;
    TDataPacket::XMLDecode(node);
    FName = ReadXMLAttr(node, QStringLiteral("Name"));
    FAlias = ReadXMLAttr(node, QStringLiteral("Alias"));
    FNodeType = ReadXMLAttrInteger(node, QStringLiteral("IsAttrib"));
    FLevel = ReadXMLAttrInteger(node, QStringLiteral("Level"));
    ReadXMLPacket(node, QStringLiteral("ChildAttribs"), FChildAttribs.get());
    ReadXMLPacket(node, QStringLiteral("ChildListAttribs"), FChildListAttribs.get());
}
