/*
 * Wraps a libxml2 tree in light node handles and adds typed helpers that store values as child
 * elements, node text or attributes. Loading decodes bytes to a QString, which LoadXML parses as
 * UTF-8; saving walks the tree with serialize and encodes the text as its declaration asks.
 * TXMLDocument owns the tree while a TXMLNode only points into it, so a handle goes stale once its
 * node or document is freed. Writers leave out zero, false and empty scalars, and child readers
 * that go through TakeXMLText remove the child they read.
 */
#include "XMLUtils.h"

#include "CodePage.h"
#include "DataList.h"
#include "DataPacket.h"
#include "SysFuns.h"

#include <QDate>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

namespace {

// call_once lets several threads create or load documents at the same time and still run the
// parser setup a single time.
void initLibXml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Returns a new array. Keep it in a named variable for as long as a pointer obtained from it
// through xc is in use.
QByteArray utf8(const QString& s) { return s.toUtf8(); }
// Borrows the array's buffer, so the pointer dies with the array or with a change to it.
const xmlChar* xc(const QByteArray& b) { return reinterpret_cast<const xmlChar*>(b.constData()); }
// A null pointer becomes a null QString, which lets callers pass optional libxml2 fields such as
// content or href unchecked.
QString qs(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// Takes ownership of a string libxml2 allocated.
QString qsFree(xmlChar* s)
{
    // The copy has to be made before xmlFree releases the source buffer.
    QString r = qs(s);
    if (s)
        xmlFree(s);
    return r;
}

// libxml2 keeps a resolved prefix apart from the local name, so the two are joined again here:
// prefix "a" and name "b" give "a:b". Without a namespace the stored name is returned whole.
QString qualifiedName(const xmlNode* n)
{
    QString name = qs(n->name);
    if (n->ns && n->ns->prefix)
        return qs(n->ns->prefix) + QLatin1Char(':') + name;
    return name;
}

QString qualifiedAttrName(const xmlAttr* a)
{
    QString name = qs(a->name);
    if (a->ns && a->ns->prefix)
        return qs(a->ns->prefix) + QLatin1Char(':') + name;
    return name;
}

// Matches the full prefixed name with case. The element check comes first because the properties
// list belongs to element nodes; for other nodes and for null the answer is null.
xmlAttr* findAttr(xmlNode* n, const QString& name)
{
    if (!n || n->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttr* a = n->properties; a; a = a->next)
        if (qualifiedAttrName(a) == name)
            return a;
    return nullptr;
}

// A document node is its own document, and the cast works because xmlDoc begins with the same
// fields as xmlNode. A null node gives null.
xmlDoc* docOf(xmlNode* n)
{
    if (!n)
        return nullptr;
    if (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE)
        return reinterpret_cast<xmlDoc*>(n);
    return n->doc;
}

// Guards the operations that change or create nodes; plain queries return an empty result for a
// null handle instead of throwing.
void requireNode(const xmlNode* n)
{
    if (!n)
        throw EInvalidOperation(QStringLiteral("XML node is nil"));
}

// Names that would make the text unreadable are refused, as the DOM refuses them.
void checkName(const QByteArray& utf8Name, const QString& name)
{
    // xmlValidateQName returns 0 for a valid name, and its second argument of 0 forbids
    // surrounding blanks. "a:b" passes, while "1a" and "a b" are refused.
    if (utf8Name.isEmpty() || xmlValidateQName(xc(utf8Name), 0) != 0)
        throw EInvalidOperation(QStringLiteral("Invalid XML name \"%1\"").arg(name));
}

// Links child under parent before ref (appends when ref is nil). Done by hand
// so that adjacent text nodes are never merged behind the caller's back.
void linkChild(xmlNode* parent, xmlNode* child, xmlNode* ref)
{
    // The checks from here to the unlink run before anything is changed, so a refused insertion
    // leaves both trees as they were.
    requireNode(parent);
    requireNode(child);
    if (child->type == XML_ATTRIBUTE_NODE || child->type == XML_DOCUMENT_NODE)
        throw EInvalidOperation(QStringLiteral("This node cannot be inserted here"));
    // Climbs from the new parent to the root. Meeting child on the way means that linking would
    // close a loop, which would make every walk over the tree endless.
    for (xmlNode* p = parent; p; p = p->parent)
        if (p == child)
            throw EInvalidOperation(QStringLiteral("A node cannot be inserted under itself"));
    if (ref && ref->parent != parent)
        throw EInvalidOperation(QStringLiteral("The reference node is not a child of this node"));
    // Placing a node before itself changes nothing. This has to return before the unlink, which
    // would clear the very links that ref supplies below.
    if (ref == child)
        return;
    // Unlinking comes before parent->last is read. With children A and B, appending B again first
    // makes A the last child, and B is then linked after A rather than after itself.
    xmlUnlinkNode(child);
    xmlDoc* doc = docOf(parent);
    // A node from another document needs the doc pointer changed throughout its subtree, because
    // later calls find the document through that field.
    if (child->doc != doc)
        xmlSetTreeDoc(child, doc);
    child->parent = parent;
    // Both branches must keep four things in step: the neighbours' prev and next, and the parent's
    // children and last. An insertion before ref never changes last, since ref still follows the
    // new node.
    if (!ref) {
        child->prev = parent->last;
        child->next = nullptr;
        if (parent->last)
            parent->last->next = child;
        else
            parent->children = child;
        parent->last = child;
    } else {
        child->next = ref;
        child->prev = ref->prev;
        if (ref->prev)
            ref->prev->next = child;
        else
            parent->children = child;
        ref->prev = child;
    }
}

// Empties an element, or an attribute cast to xmlNode, whose value is kept as child nodes. Handles
// to the freed children must not be used afterwards.
void freeChildren(xmlNode* n)
{
    xmlNode* c = n->children;
    while (c) {
        // The successor is fetched first, as c can no longer be read once it is freed.
        xmlNode* next = c->next;
        xmlUnlinkNode(c);
        xmlFreeNode(c);
        c = next;
    }
}

// Counts just the four XML white space characters as blank, so a no-break space makes a text
// non-blank. An empty string is blank.
bool isBlank(const QString& s)
{
    for (QChar c : s)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            return false;
    return true;
}

// Escaping '>' as well keeps the sequence "]]>" out of plain text, where XML forbids it. "a\rb"
// becomes "a&#13;b", while an indentation text "\r\n\t" is written unchanged.
void escapeText(QString& out, const QString& text)
{
    // CR survives a round trip only as a reference; indentation stays plain.
    const bool keepCR = isBlank(text);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '\r':
            if (keepCR)
                out += c;
            else
                out += QLatin1String("&#13;");
            break;
        default: out += c;
        }
    }
}

// Tabs and line breaks are written as references because an XML parser turns them into spaces when
// they stand literally in an attribute value. The double quote is escaped because serialize
// delimits values with it.
void escapeAttr(QString& out, const QString& text)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += c;
        }
    }
}

// Appends the markup of n and its subtree to out. It calls itself for each level of children, so
// stack use grows with the depth of the tree.
void serialize(QString& out, xmlNode* n)
{
    switch (n->type) {
    case XML_ELEMENT_NODE: {
        const QString name = qualifiedName(n);
        out += QLatin1Char('<');
        out += name;
        // libxml2 keeps namespace declarations in nsDef and not among the attributes, so they need
        // a loop of their own. A null prefix is the default namespace, written as plain xmlns.
        for (xmlNs* ns = n->nsDef; ns; ns = ns->next) {
            out += QLatin1String(" xmlns");
            if (ns->prefix) {
                out += QLatin1Char(':');
                out += qs(ns->prefix);
            }
            out += QLatin1String("=\"");
            escapeAttr(out, qs(ns->href));
            out += QLatin1Char('"');
        }
        for (xmlAttr* a = n->properties; a; a = a->next) {
            out += QLatin1Char(' ');
            out += qualifiedAttrName(a);
            out += QLatin1String("=\"");
            // Collects the value from the attribute's child nodes into a newly allocated string,
            // which qsFree releases after copying.
            escapeAttr(out, qsFree(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a))));
            out += QLatin1Char('"');
        }
        // An element without children is written in the short form, such as <a/>. One that holds
        // an empty text node still gets a start and an end tag.
        if (!n->children) {
            out += QLatin1String("/>");
            return;
        }
        out += QLatin1Char('>');
        for (xmlNode* c = n->children; c; c = c->next)
            serialize(out, c);
        out += QLatin1String("</");
        out += name;
        out += QLatin1Char('>');
        return;
    }
    case XML_TEXT_NODE:
        escapeText(out, qs(n->content));
        return;
    // Section content is written unescaped, since references are not recognised inside CDATA.
    case XML_CDATA_SECTION_NODE:
        out += QLatin1String("<![CDATA[");
        out += qs(n->content);
        out += QLatin1String("]]>");
        return;
    case XML_COMMENT_NODE:
        out += QLatin1String("<!--");
        out += qs(n->content);
        out += QLatin1String("-->");
        return;
    case XML_PI_NODE:
        out += QLatin1String("<?");
        out += qs(n->name);
        // The separating space is written only when there is data, so a bare target gives <?t?>.
        if (n->content && *n->content) {
            out += QLatin1Char(' ');
            out += qs(n->content);
        }
        out += QLatin1String("?>");
        return;
    case XML_ENTITY_REF_NODE:
        out += QLatin1Char('&');
        out += qs(n->name);
        out += QLatin1Char(';');
        return;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        // Each top-level node, the last included, ends with a line break. XmlFormat relies on this
        // and adds no text at document level.
        for (xmlNode* c = n->children; c; c = c->next) {
            serialize(out, c);
            out += QLatin1String("\r\n");
        }
        return;
    default: {
        // Document type declarations and the like: libxml2's own form.
        xmlBuffer* buf = xmlBufferCreate();
        if (xmlNodeDump(buf, n->doc, n, 0, 0) >= 0)
            out += qs(xmlBufferContent(buf));
        xmlBufferFree(buf);
        return;
    }
    }
}

// xmlStrcasecmp folds only ASCII letters. For a node with a resolved prefix the whole
// "prefix:name" is compared, so looking for "b" does not find "a:b".
bool sameNameAscii(const xmlNode* n, const QByteArray& name)
{
    if (!n->name)
        return false;
    if (n->ns && n->ns->prefix) {
        QByteArray q = QByteArray(reinterpret_cast<const char*>(n->ns->prefix)) + ':' +
                       reinterpret_cast<const char*>(n->name);
        return xmlStrcasecmp(xc(q), xc(name)) == 0;
    }
    return xmlStrcasecmp(n->name, xc(name)) == 0;
}

// Upper and lower case ASCII letters lie 32 apart: 'a' is 97 and 'A' is 65. Other characters pass
// through, which keeps the result independent of Unicode case rules.
QChar asciiUpper(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c; }

QString asciiUpper(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        c = asciiUpper(c);
    return r;
}

// Scans the text of a declaration and accepts single or double quotes: version="1.0"
// encoding='gbk' gives gbk. A missing name, equals sign or closing quote gives an empty string,
// which callers treat as UTF-8.
QString encodingOfDeclaration(const QString& data)
{
    const int at = data.indexOf(QLatin1String("encoding"));
    if (at < 0)
        return {};
    int i = data.indexOf(QLatin1Char('='), at);
    if (i < 0)
        return {};
    ++i;
    while (i < data.size() && data[i].isSpace())
        ++i;
    if (i >= data.size() || (data[i] != QLatin1Char('"') && data[i] != QLatin1Char('\'')))
        return {};
    const QChar quote = data[i];
    const int end = data.indexOf(quote, i + 1);
    return end < 0 ? QString() : data.mid(i + 1, end - i - 1);
}

// "gb2312" and "gbk" are both code page 936 here, as on the system's home platform.
QString codecName(const QString& encoding)
{
    // Only the comparison uses the lower-case copy; a name that is not mapped is returned trimmed
    // but in its own spelling.
    const QString e = encoding.trimmed().toLower();
    if (e == QLatin1String("gb2312") || e == QLatin1String("gbk") || e == QLatin1String("cp936"))
        return QStringLiteral("GBK");
    return encoding.trimmed();
}

// Text that is not a number falls back to 0, which is also what the writers leave out, so a
// missing value and a zero read the same.
int64_t toInt64(const QString& text) { return StrToInt64Def(text, 0); }

double toFloat(const QString& text) { return StrToFloatDef(text, 0.0); }

QString stripped(const QString& text) { return StripControlChars(text); }

// Marked noreturn so that the parser below can go on after a failed check without a return of its
// own.
[[noreturn]] void badDate(const QString& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

// Day 0 of a TDateTime. Day 1 is 31 December 1899 and day 2 is 1 January 1900.
const QDate kDateEpoch(1899, 12, 30);

} // namespace

// ---------------------------------------------------------------- TXMLNode

TXMLNodeType TXMLNode::NodeType() const
{
    // A null handle reports ntOther, so callers may test the type without checking the handle
    // first.
    if (!FNode)
        return ntOther;
    switch (FNode->type) {
    case XML_ELEMENT_NODE: return ntElement;
    case XML_ATTRIBUTE_NODE: return ntAttribute;
    case XML_TEXT_NODE: return ntText;
    case XML_CDATA_SECTION_NODE: return ntCData;
    case XML_ENTITY_REF_NODE: return ntEntityRef;
    case XML_PI_NODE: return ntProcessingInstruction;
    case XML_COMMENT_NODE: return ntComment;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return ntDocument;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: return ntDocumentType;
    default: return ntOther;
    }
}

QString TXMLNode::NodeName() const
{
    if (!FNode)
        return {};
    // Kinds of node without a name of their own get the fixed DOM names. The rest, such as
    // processing instructions, report the stored name, which is the target.
    switch (FNode->type) {
    case XML_ELEMENT_NODE: return qualifiedName(FNode);
    case XML_ATTRIBUTE_NODE: return qualifiedAttrName(reinterpret_cast<xmlAttr*>(FNode));
    case XML_TEXT_NODE: return QStringLiteral("#text");
    case XML_CDATA_SECTION_NODE: return QStringLiteral("#cdata-section");
    case XML_COMMENT_NODE: return QStringLiteral("#comment");
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return QStringLiteral("#document");
    default: return qs(FNode->name);
    }
}

// For an element this joins the text of all its descendants: <a>x<b>y</b></a> gives "xy".
QString TXMLNode::Text() const
{
    if (!FNode)
        return {};
    return qsFree(xmlNodeGetContent(FNode));
}

// On an element or attribute every child is freed, nested elements included, and a single text
// node takes their place. An empty text leaves no child at all, so the element then serializes in
// its short form. Document nodes are refused.
void TXMLNode::SetText(const QString& text)
{
    requireNode(FNode);
    const QByteArray b = utf8(text);
    switch (FNode->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        freeChildren(FNode);
        if (!text.isEmpty()) {
            // The text node holds the characters as given; '&' and '<' are escaped only when
            // serialize writes them.
            xmlNode* t = xmlNewDocTextLen(FNode->doc, xc(b), b.size());
            linkChild(FNode, t, nullptr);
        }
        break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        xmlNodeSetContent(FNode, xc(b));
        break;
    default:
        throw EInvalidOperation(QStringLiteral("The text of this node cannot be set"));
    }
}

bool TXMLNode::HasAttribute(const QString& name) const { return findAttr(FNode, name) != nullptr; }

// A missing attribute and one with an empty value both give an empty string; HasAttribute tells
// them apart.
QString TXMLNode::Attribute(const QString& name) const
{
    xmlAttr* a = findAttr(FNode, name);
    return a ? qsFree(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a))) : QString();
}

void TXMLNode::SetAttribute(const QString& name, const QString& value)
{
    requireNode(FNode);
    if (FNode->type != XML_ELEMENT_NODE)
        throw EInvalidOperation(QStringLiteral("Only elements have attributes"));
    const QByteArray v = utf8(value);
    // An existing attribute keeps its place in the list and only its value nodes are replaced. Its
    // name was already accepted, so no check is needed on this path.
    if (xmlAttr* a = findAttr(FNode, name)) {
        auto* an = reinterpret_cast<xmlNode*>(a);
        freeChildren(an);
        xmlNode* t = xmlNewDocTextLen(FNode->doc, xc(v), v.size());
        linkChild(an, t, nullptr);
        return;
    }
    const QByteArray n = utf8(name);
    // A new name is checked here because it goes into the markup unescaped. A name with a colon is
    // stored whole, and findAttr will still find it under the same spelling.
    checkName(n, name);
    if (!xmlNewProp(FNode, xc(n), xc(v)))
        throw EInvalidOperation(QStringLiteral("Cannot create attribute %1").arg(name));
}

// xmlRemoveProp also frees the attribute. A null handle, a node that is not an element and an
// unknown name are all quietly ignored.
void TXMLNode::RemoveAttribute(const QString& name)
{
    if (xmlAttr* a = findAttr(FNode, name))
        xmlRemoveProp(a);
}

QStringList TXMLNode::AttributeNames() const
{
    QStringList r;
    if (FNode && FNode->type == XML_ELEMENT_NODE)
        for (xmlAttr* a = FNode->properties; a; a = a->next)
            r << qualifiedAttrName(a);
    return r;
}

// The parent of a top-level node is the document node; the document itself gives a null handle.
TXMLNode TXMLNode::ParentNode() const { return TXMLNode(FNode ? FNode->parent : nullptr); }
// Attributes are reported as childless although libxml2 stores their value as child text nodes, so
// a tree walk does not run into them.
TXMLNode TXMLNode::FirstChild() const
{
    return TXMLNode(FNode && FNode->type != XML_ATTRIBUTE_NODE ? FNode->children : nullptr);
}
TXMLNode TXMLNode::LastChild() const { return TXMLNode(FNode && FNode->type != XML_ATTRIBUTE_NODE ? FNode->last : nullptr); }
// The end of the list gives a null handle, which is what stops the loops written as "c; c =
// c.NextSibling()".
TXMLNode TXMLNode::NextSibling() const { return TXMLNode(FNode ? FNode->next : nullptr); }
TXMLNode TXMLNode::PreviousSibling() const { return TXMLNode(FNode ? FNode->prev : nullptr); }

// The handles are collected up front, so the caller may move or insert nodes while going through
// the vector. Handles to nodes freed meanwhile are stale.
std::vector<TXMLNode> TXMLNode::ChildNodes() const
{
    std::vector<TXMLNode> r;
    for (TXMLNode c = FirstChild(); c; c = c.NextSibling())
        r.push_back(c);
    return r;
}

// Leaves out text, comments and other nodes, so indentation between elements does not disturb the
// caller.
std::vector<TXMLNode> TXMLNode::ChildElements() const
{
    std::vector<TXMLNode> r;
    for (TXMLNode c = FirstChild(); c; c = c.NextSibling())
        if (c.IsElement())
            r.push_back(c);
    return r;
}

// Called on a document node, this returns that same node.
TXMLNode TXMLNode::ParentDocument() const { return TXMLNode(reinterpret_cast<xmlNode*>(docOf(FNode))); }

TXMLNode TXMLNode::DocumentElement() const
{
    xmlDoc* d = docOf(FNode);
    return TXMLNode(d ? xmlDocGetRootElement(d) : nullptr);
}

// The new element carries the document's pointer but hangs nowhere in its tree. Freeing the
// document reaches it only after AppendChild, InsertBefore or ReplaceChild has linked it.
TXMLNode TXMLNode::CreateElement(const QString& name) const
{
    requireNode(FNode);
    const QByteArray n = utf8(name);
    checkName(n, name);
    return TXMLNode(xmlNewDocNode(docOf(FNode), nullptr, xc(n), nullptr));
}

TXMLNode TXMLNode::CreateTextNode(const QString& text) const
{
    requireNode(FNode);
    const QByteArray b = utf8(text);
    return TXMLNode(xmlNewDocTextLen(docOf(FNode), xc(b), b.size()));
}

TXMLNode TXMLNode::CreateComment(const QString& text) const
{
    requireNode(FNode);
    const QByteArray b = utf8(text);
    return TXMLNode(xmlNewDocComment(docOf(FNode), xc(b)));
}

TXMLNode TXMLNode::CreateProcessingInstruction(const QString& target, const QString& data) const
{
    requireNode(FNode);
    const QByteArray t = utf8(target);
    const QByteArray d = utf8(data);
    // Null content instead of an empty string marks an instruction without data.
    return TXMLNode(xmlNewDocPI(docOf(FNode), xc(t), data.isEmpty() ? nullptr : xc(d)));
}

// Moves the node if it already has a parent, since linkChild unlinks it first. The same handle is
// returned, which lets AddXMLChild create, link and return in one step.
TXMLNode TXMLNode::AppendChild(TXMLNode newChild)
{
    linkChild(FNode, newChild.FNode, nullptr);
    return newChild;
}

// A null refChild appends. Callers use this to put a node first without asking whether the
// document is empty.
TXMLNode TXMLNode::InsertBefore(TXMLNode newChild, TXMLNode refChild)
{
    linkChild(FNode, newChild.FNode, refChild.FNode);
    return newChild;
}

void TXMLNode::ReplaceChild(TXMLNode newChild, TXMLNode oldChild)
{
    requireNode(oldChild.FNode);
    if (oldChild.FNode->parent != FNode)
        throw EInvalidOperation(QStringLiteral("The node to replace is not a child of this node"));
    // Without this return, linkChild would leave the node alone and the lines below would then
    // free it, although the caller still wants it in the tree.
    if (newChild == oldChild)
        return;
    // The new node is linked before the old one is freed. This also covers a newChild taken from
    // inside oldChild: it is moved out first and so survives the release of the old subtree.
    linkChild(FNode, newChild.FNode, oldChild.FNode);
    xmlUnlinkNode(oldChild.FNode);
    xmlFreeNode(oldChild.FNode);
}

// Frees the child with its whole subtree, so it cannot be inserted elsewhere later. To move a
// node, append or insert it at its new place directly.
void TXMLNode::RemoveChild(TXMLNode child)
{
    requireNode(child.FNode);
    if (!FNode || child.FNode->parent != FNode)
        throw EInvalidOperation(QStringLiteral("The node to remove is not a child of this node"));
    xmlUnlinkNode(child.FNode);
    xmlFreeNode(child.FNode);
}

// A null handle gives an empty string.
QString TXMLNode::XML() const
{
    QString out;
    if (FNode)
        serialize(out, FNode);
    return out;
}

// ---------------------------------------------------------------- TXMLDocument

TXMLDocument::TXMLDocument()
{
    initLibXml();
    FDoc = xmlNewDoc(BAD_CAST "1.0");
    if (!FDoc)
        throw EOutOfMemory(QStringLiteral("Cannot create an XML document"));
}

TXMLDocument::~TXMLDocument()
{
    if (FDoc)
        xmlFreeDoc(FDoc);
}

TXMLDocument::TXMLDocument(TXMLDocument&& o) noexcept : FDoc(o.FDoc), FParseError(std::move(o.FParseError))
{
    // Clearing the source pointer leaves the tree with a single owner. The moved-from object then
    // gives null handles until Reset or an assignment provides a document again.
    o.FDoc = nullptr;
}

TXMLDocument& TXMLDocument::operator=(TXMLDocument&& o) noexcept
{
    // In a self-move, freeing FDoc would destroy the very tree that is about to be taken over.
    if (this != &o) {
        if (FDoc)
            xmlFreeDoc(FDoc);
        FDoc = o.FDoc;
        o.FDoc = nullptr;
        FParseError = std::move(o.FParseError);
    }
    return *this;
}

// Takes ownership of doc and frees the former tree, which makes all handles into that tree stale.
// Passing null installs a new empty document.
void TXMLDocument::Reset(_xmlDoc* doc)
{
    if (FDoc)
        xmlFreeDoc(FDoc);
    FDoc = doc ? doc : xmlNewDoc(BAD_CAST "1.0");
}

// The document seen as a node, through the same shared leading fields that docOf relies on.
TXMLNode TXMLDocument::Node() const { return TXMLNode(reinterpret_cast<xmlNode*>(FDoc)); }

TXMLNode TXMLDocument::DocumentElement() const { return TXMLNode(FDoc ? xmlDocGetRootElement(FDoc) : nullptr); }

void TXMLDocument::SetDocumentElement(TXMLNode element)
{
    requireNode(element.Handle());
    if (!element.IsElement())
        throw EInvalidOperation(QStringLiteral("The document element must be an element"));
    // An existing root is replaced in place, so a declaration or comment before it stays there.
    // The old root is freed with its subtree.
    TXMLNode old = DocumentElement();
    if (old)
        Node().ReplaceChild(element, old);
    else
        Node().AppendChild(element);
}

// On failure it returns false, leaves an empty document and puts the parser's message with its
// line in FParseError. The previous content is gone in either case.
bool TXMLDocument::LoadXML(const QString& text)
{
    initLibXml();
    FParseError.clear();
    QString src = text;
    // A leading byte order mark is dropped so that the test for "<?xml" below sees the start of
    // the markup.
    if (src.startsWith(QChar(0xFEFF)))
        src.remove(0, 1);
    // The text is encoded anew as UTF-8, whatever the declaration says. That is why the parser is
    // told UTF-8 and XML_PARSE_IGNORE_ENC is set: a declared gb2312 would otherwise be applied to
    // bytes that are no longer gb2312.
    const QByteArray b = utf8(src);
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw EOutOfMemory(QStringLiteral("Cannot create an XML parser"));
    // No network, no external entities or DTDs; blank-only text between elements is dropped.
    // Short texts are kept inside their nodes: data of many small values parses and frees
    // with far fewer allocations.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, b.constData(), static_cast<int>(b.size()), nullptr, "UTF-8", options);
    if (!doc || !ctxt->wellFormed) {
        // The error record belongs to the parser context, so its message and line are copied
        // before the context is freed.
        const xmlError* err = xmlCtxtGetLastError(ctxt);
        FParseError = err && err->message ? QString::fromUtf8(err->message).trimmed() : QStringLiteral("XML parse error");
        if (err)
            FParseError += QStringLiteral(" (line %1)").arg(err->line);
        if (doc)
            xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        Reset(nullptr);
        return false;
    }
    xmlFreeParserCtxt(ctxt);
    Reset(doc);
    // The declaration stays visible as the first node, as DOM users expect.
    if (src.startsWith(QLatin1String("<?xml")) && src.size() > 5 && src[5].isSpace()) {
        // libxml2 gives the declaration no node, so one is built from its text. In <?xml
        // version="1.0"?> the end is at 19, and mid(5, 14) trimmed gives version="1.0". The space
        // demanded at index 5 keeps <?xml-stylesheet from being taken for a declaration.
        const int end = src.indexOf(QLatin1String("?>"));
        if (end > 0) {
            TXMLNode pi = Node().CreateProcessingInstruction(QStringLiteral("xml"), src.mid(5, end - 5).trimmed());
            Node().InsertBefore(pi, Node().FirstChild());
        }
    }
    return true;
}

// Picks the decoder in a fixed order: a UTF-8 mark, a UTF-16 mark, then the declared encoding, and
// UTF-8 if none of them decides. A byte order mark therefore outranks the declaration.
bool TXMLDocument::LoadFromBytes(const QByteArray& bytes)
{
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // The decoder learns the byte order from the mark at the start of the data.
        QStringDecoder dec(QStringConverter::Utf16, QStringConverter::Flag::Default);
        text = dec.decode(bytes);
    } else {
        QString enc;
        if (bytes.startsWith("<?xml")) {
            // Reading the bytes as Latin-1 cannot fail and keeps ASCII intact, which is enough to
            // find the encoding name before the real decoder is known.
            const int end = bytes.indexOf("?>");
            if (end > 0)
                enc = encodingOfDeclaration(QString::fromLatin1(bytes.left(end)));
        }
        if (enc.isEmpty() || enc.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0) {
            text = QString::fromUtf8(bytes);
        } else {
            QStringDecoder dec(codecName(enc).toUtf8().constData());
            if (!dec.isValid()) {
                // An unknown encoding ends like a parse failure: message set, empty document,
                // false returned.
                FParseError = QStringLiteral("Unsupported encoding: %1").arg(enc);
                Reset(nullptr);
                return false;
            }
            text = dec.decode(bytes);
        }
    }
    return LoadXML(text);
}

// A file that cannot be opened also discards the previous tree, so callers meet the same state
// after each kind of failure.
bool TXMLDocument::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        FParseError = QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString());
        Reset(nullptr);
        return false;
    }
    return LoadFromBytes(f.readAll());
}

QString TXMLDocument::XML() const { return Node().XML(); }

_xmlDoc* TXMLDocument::Detach()
{
    _xmlDoc* d = FDoc;
    // The pointer has to be cleared before Reset, which would otherwise free the tree being handed
    // out. The caller now owns that tree, and this object goes on with an empty one.
    FDoc = nullptr;
    Reset(nullptr);
    return d;
}

void TXMLDocument::SaveToFile(const QString& fileName) const { SaveXMLDocumentToFile(Node(), fileName); }

void SaveXMLDocumentToFile(TXMLNode node, const QString& fileName)
{
    requireNode(node.Handle());
    // Whatever node is passed, the whole document it belongs to is saved. A node without a
    // document is taken as the root itself.
    TXMLNode doc = node.ParentDocument();
    if (!doc)
        doc = node;
    QString enc;
    TXMLNode first = doc.FirstChild();
    // The encoding comes from the declaration node that LoadXML or SetXMLDeclaration placed first;
    // without one the file is written as UTF-8.
    if (first && first.NodeType() == ntProcessingInstruction && first.NodeName() == QLatin1String("xml"))
        enc = encodingOfDeclaration(first.Text());
    // Text is built and encoded before the file stream is opened, so an unsupported encoding
    // throws without touching the target file.
    const QString text = doc.XML();
    QByteArray bytes;
    if (enc.isEmpty() || enc.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0) {
        bytes = text.toUtf8();
    } else {
        QStringEncoder encoder(codecName(enc).toUtf8().constData());
        if (!encoder.isValid())
            throw Exception(QStringLiteral("不支持的格式: ") + enc);
        bytes = encoder.encode(text);
    }
    TFileStream fs(fileName, fmCreate);
    fs.WriteBuffer(bytes.constData(), bytes.size());
}

TXMLDocument CreateXMLDocument() { return TXMLDocument(); }

// ---------------------------------------------------------------- DOM helpers

TXMLNode SetXMLDeclaration(TXMLNode node, const QString& encoding)
{
    requireNode(node.Handle());
    TXMLNode doc = node.ParentDocument();
    if (!doc)
        doc = node;
    TXMLNode first = doc.FirstChild();
    const bool firstIsPI = first && first.NodeType() == ntProcessingInstruction;
    // These two names, in either case, produce a declaration; another value takes the branch that
    // removes a leading processing instruction. The caller's spelling of the name goes into the
    // declaration.
    if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ||
        encoding.compare(QLatin1String("gb2312"), Qt::CaseInsensitive) == 0) {
        TXMLNode pi = doc.CreateProcessingInstruction(
            QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"%1\"").arg(encoding));
        if (firstIsPI)
            doc.ReplaceChild(pi, first);
        else
            doc.InsertBefore(pi, first);
    } else if (firstIsPI) {
        doc.RemoveChild(first);
    }
    return doc;
}

namespace {
// Indents by inserting text nodes: <a><b/></a> becomes <a>, a line break and tab, <b/>, a line
// break, </a>. Elements that hold only text are left alone, so their values do not change. Text
// already present is kept, so a second run adds its breaks to those of the first.
void xmlTraverseNode(TXMLNode node, const QString& indent)
{
    // Text cannot stand beside the root at document level; only descend there.
    const bool atDocument = node.NodeType() == ntDocument;
    bool hadElement = false;
    TXMLNode child = node.FirstChild();
    while (child) {
        // Taken before the inserts and the recursion, so the loop steps through the original
        // siblings and not through the new text nodes.
        TXMLNode next = child.NextSibling();
        if (child.IsElement()) {
            if (!atDocument) {
                node.InsertBefore(node.CreateTextNode(QStringLiteral("\r\n") + indent + QLatin1Char('\t')), child);
                xmlTraverseNode(child, indent + QLatin1Char('\t'));
            } else {
                xmlTraverseNode(child, indent);
            }
            hadElement = true;
        }
        child = next;
    }
    // Puts the end tag on its own line at the element's own indentation. It is needed only if a
    // child element has broken the line before.
    if (node.IsElement() && hadElement)
        node.AppendChild(node.CreateTextNode(QStringLiteral("\r\n") + indent));
}
} // namespace

void XmlFormat(TXMLNode node)
{
    if (node)
        xmlTraverseNode(node, QString());
}

// Appends even if a child of that name exists already, so repeated calls produce repeated elements
// in call order.
TXMLNode AddXMLChild(TXMLNode node, const QString& Name)
{
    requireNode(node.Handle());
    return node.AppendChild(node.CreateElement(Name));
}

// Returns the first match in document order, ignoring ASCII case, and a null handle if there is
// none.
TXMLNode FindXMLChild(TXMLNode node, const QString& Name)
{
    if (!node)
        return {};
    const QByteArray n = utf8(Name);
    for (TXMLNode c = node.FirstChild(); c; c = c.NextSibling())
        if (c.Handle()->type != XML_TEXT_NODE && c.Handle()->type != XML_COMMENT_NODE && sameNameAscii(c.Handle(), n))
            return c;
    return {};
}

// Reading consumes the child. With two children of the same name, the first call gives the text of
// the first and the next call that of the second; after that the result is empty.
QString TakeXMLText(TXMLNode node, const QString& Name)
{
    TXMLNode c = FindXMLChild(node, Name);
    if (!c)
        return {};
    // The text is copied out first because RemoveChild frees the node.
    QString text = c.Text();
    node.RemoveChild(c);
    return text;
}

// An XML parser delivers line breaks as a bare LF, so they are turned back into CR LF here.
QString ReadXMLText(TXMLNode node, const QString& Name) { return NormalizeLineBreaks(TakeXMLText(node, Name)); }

void WriteXMLText(TXMLNode node, const QString& Name, const QString& text)
{
    // No element is written for an empty text; reading the missing child yields the same empty
    // text.
    if (text.isEmpty())
        return;
    AddXMLChild(node, Name).SetText(stripped(text));
}

void WriteXMLInteger(TXMLNode node, const QString& Name, int32_t v)
{
    if (v != 0)
        WriteXMLText(node, Name, QString::number(v));
}

int32_t ReadXMLInteger(TXMLNode node, const QString& Name)
{
    // Goes through 64 bits and then keeps the low 32, so both notations of a bit pattern are
    // understood: "-1" and "4294967295" each give -1.
    return static_cast<int32_t>(static_cast<uint32_t>(toInt64(TakeXMLText(node, Name))));
}

void WriteXMLByte(TXMLNode node, const QString& Name, uint8_t v)
{
    if (v != 0)
        WriteXMLText(node, Name, QString::number(v));
}

uint8_t ReadXMLByte(TXMLNode node, const QString& Name)
{
    // Keeps the low 8 bits, so a value out of range wraps: "300" gives 44.
    return static_cast<uint8_t>(static_cast<uint32_t>(StrToIntDef(TakeXMLText(node, Name), 0)));
}

void WriteXMLWord(TXMLNode node, const QString& Name, uint16_t v)
{
    if (v != 0)
        WriteXMLText(node, Name, QString::number(v));
}

uint16_t ReadXMLWord(TXMLNode node, const QString& Name)
{
    // Keeps the low 16 bits: "65537" gives 1.
    return static_cast<uint16_t>(static_cast<uint32_t>(StrToIntDef(TakeXMLText(node, Name), 0)));
}

void WriteXMLCardinal(TXMLNode node, const QString& Name, uint32_t v)
{
    if (v != 0)
        WriteXMLText(node, Name, QString::number(v));
}

uint32_t ReadXMLCardinal(TXMLNode node, const QString& Name)
{
    // Parsed as 64 bits because values above 2147483647 do not fit a signed 32-bit number.
    return static_cast<uint32_t>(toInt64(TakeXMLText(node, Name)));
}

void WriteXMLFloat(TXMLNode node, const QString& Name, double v)
{
    if (v != 0.0)
        WriteXMLText(node, Name, XMLFloatToStr(v));
}

double ReadXMLFloat(TXMLNode node, const QString& Name) { return toFloat(TakeXMLText(node, Name)); }

void WriteXMLBoolean(TXMLNode node, const QString& Name, bool v)
{
    // False is expressed by the absence of the element, which ReadXMLBoolean reads as false.
    if (v)
        WriteXMLText(node, Name, QStringLiteral("TRUE"));
}

bool ReadXMLBoolean(TXMLNode node, const QString& Name) { return XMLTextIsTrue(TakeXMLText(node, Name)); }

void WriteXMLDateTime(TXMLNode node, const QString& Name, TDateTime v)
{
    if (v != 0.0)
        WriteXMLText(node, Name, XMLDateTimeToStr(v));
}

void ReadXMLDateTime(TXMLNode node, const QString& Name, TDateTime& v)
{
    const QString text = TakeXMLText(node, Name);
    // v keeps its former value if the child is missing or empty. As a zero date is never written,
    // set v beforehand if it may hold something else.
    if (!text.isEmpty())
        v = XMLStrToDateTime(text);
}

void WriteXMLStrings(TXMLNode node, const QString& Name, const QStringList& list)
{
    QString text;
    // Every line gets its own break, the last included. A list of one empty line therefore becomes
    // "\r\n" and differs from an empty list, and SplitTextLines restores both.
    for (const QString& line : list) {
        text += line;
        text += QLatin1String("\r\n");
    }
    WriteXMLText(node, Name, QString::fromLatin1(EncodeBase64Str(ToAnsi(text))));
}

void ReadXMLStrings(TXMLNode node, const QString& Name, QStringList& list)
{
    const QString coded = TakeXMLText(node, Name);
    // Undoes the steps of WriteXMLStrings in reverse order and replaces the former contents of the
    // list.
    list = SplitTextLines(FromAnsi(DecodeBase64Str(coded.toLatin1())));
}

namespace {
template <class T, class Conv>
void readArray(TXMLNode node, const QString& Name, std::vector<T>& a, Conv conv)
{
    // The text is a count followed by the values, such as "3,10,20,30": first is "3" and rest is
    // "10,20,30". A missing child gives an empty text, hence count 0 and an empty array.
    const QString text = ReadXMLText(node, Name);
    const int comma = text.indexOf(QLatin1Char(','));
    const QString first = comma < 0 ? text : text.left(comma);
    QString rest = comma < 0 ? QString() : text.mid(comma + 1);
    const int64_t count = toInt64(first);
    // Every element takes at least one character and a comma, so a count the
    // text cannot hold is as malformed as a negative one (and must not allocate).
    if (count < 0 || count > text.size())
        throw EConvertError(QStringLiteral("数据格式错误\r\n") + rest);
    // The array gets its full size at once with zero values, so "3,10" yields 10, 0, 0.
    a.assign(static_cast<size_t>(count), T{});
    int64_t i = 0;
    // Stops at the count, so surplus values are ignored, or at the last comma, when the text runs
    // out first.
    while (i < count && comma >= 0 && !rest.isNull()) {
        const int next = rest.indexOf(QLatin1Char(','));
        a[static_cast<size_t>(i++)] = conv(next < 0 ? rest : rest.left(next));
        if (next < 0)
            break;
        rest = rest.mid(next + 1);
    }
}
} // namespace

void WriteXMLIntArray(TXMLNode node, const QString& Name, const TIntArray& a)
{
    // The leading count is written for an empty array too, which gives "0". The text is therefore
    // never empty and the element is always there.
    QString text = QString::number(a.size());
    for (int32_t v : a) {
        text += QLatin1Char(',');
        text += QString::number(v);
    }
    WriteXMLText(node, Name, text);
}

void ReadXMLIntArray(TXMLNode node, const QString& Name, TIntArray& a)
{
    readArray(node, Name, a, [](const QString& s) { return static_cast<int32_t>(static_cast<uint32_t>(toInt64(s))); });
}

void WriteXMLDoubleArray(TXMLNode node, const QString& Name, const TDoubleArray& a)
{
    QString text = QString::number(a.size());
    for (double v : a) {
        text += QLatin1Char(',');
        text += XMLFloatToStr(v);
    }
    WriteXMLText(node, Name, text);
}

void ReadXMLDoubleArray(TXMLNode node, const QString& Name, TDoubleArray& a)
{
    readArray(node, Name, a, [](const QString& s) { return toFloat(s); });
}

void WriteXMLPacket(TXMLNode node, const QString& Name, TDataPacket* packet)
{
    // The element is created even for a null packet. On reading, its presence leads to XMLDecode,
    // while its absence leads to Clear.
    TXMLNode child = AddXMLChild(node, Name);
    if (packet)
        packet->XMLEnCode(child);
}

void ReadXMLPacket(TXMLNode node, const QString& Name, TDataPacket* packet)
{
    if (!packet)
        return;
    // Unlike the scalar readers, this leaves the child in the tree.
    TXMLNode child = FindXMLChild(node, Name);
    if (child)
        packet->XMLDecode(child);
    else
        packet->Clear();
}

void WriteXMLObjList(TXMLNode node, const QString& Name, TObjList* list)
{
    if (!list || list->Count() == 0)
        return;
    TXMLNode listNode = AddXMLChild(node, Name);
    for (int i = 0; i < list->Count(); ++i) {
        // Items must be packets, because only those can encode themselves; anything else, a null
        // entry included, throws. Each item's element is named after its class.
        auto* item = dynamic_cast<TDataPacket*>(list->Items(i));
        if (!item)
            throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        item->XMLEnCode(AddXMLChild(listNode, item->ClassName()));
    }
}

void ReadXMLObjList(TXMLNode node, const QString& Name, TObjList* list, const TClassInfo* ItemClass)
{
    if (!list)
        return;
    list->Clear();
    TXMLNode listNode = FindXMLChild(node, Name);
    if (!listNode)
        return;
    // Every child element becomes one item of ItemClass in document order; the element names are
    // not looked at.
    for (TXMLNode child : listNode.ChildElements()) {
        // The unique_ptr frees the item if XMLDecode throws; release hands it to the list only
        // once it is filled.
        std::unique_ptr<TDataPacket> item(TDataPacket::CreatePacket(ItemClass));
        item->XMLDecode(child);
        list->Add(item.release());
    }
}

// ---------------------------------------------------------------- node text and attributes

void WriteXMLNodeText(TXMLNode node, const QString&, const QString& text) { WriteXMLNodeText(node, text); }

// An empty text leaves the node as it is and does not clear a text already there.
void WriteXMLNodeText(TXMLNode node, const QString& text)
{
    if (!text.isEmpty())
        node.SetText(stripped(text));
}

// The unnamed parameter is ignored; the value goes into the node itself and not into a child.
void WriteXMLNodeInteger(TXMLNode node, const QString&, int32_t v)
{
    if (v != 0)
        WriteXMLNodeText(node, QString::number(v));
}

void WriteXMLNodeFloat(TXMLNode node, const QString&, double v)
{
    if (v != 0.0)
        WriteXMLNodeText(node, XMLFloatToStr(v));
}

void WriteXMLNodeBoolean(TXMLNode node, const QString&, bool v)
{
    if (v)
        WriteXMLNodeText(node, QStringLiteral("TRUE"));
}

// Leaves the node in place, so it can be read repeatedly, unlike a child read through TakeXMLText.
QString ReadXMLNodeText(TXMLNode node, const QString&) { return NormalizeLineBreaks(node.Text()); }

int32_t ReadXMLNodeInteger(TXMLNode node, const QString&)
{
    return static_cast<int32_t>(static_cast<uint32_t>(toInt64(ReadXMLNodeText(node))));
}

double ReadXMLNodeFloat(TXMLNode node, const QString&) { return toFloat(ReadXMLNodeText(node)); }

bool ReadXMLNodeBoolean(TXMLNode node, const QString&) { return XMLTextIsTrue(ReadXMLNodeText(node)); }

void WriteXMLAttr(TXMLNode node, const QString& Name, const QString& text)
{
    // An empty text neither creates the attribute nor clears an existing one, and the zero and
    // false cases of the typed writers below behave likewise.
    if (!text.isEmpty())
        node.SetAttribute(Name, stripped(text));
}

void WriteXMLAttrInteger(TXMLNode node, const QString& Name, int32_t v)
{
    if (v != 0)
        WriteXMLAttr(node, Name, QString::number(v));
}

void WriteXMLAttrFloat(TXMLNode node, const QString& Name, double v)
{
    if (v != 0.0)
        WriteXMLAttr(node, Name, XMLFloatToStr(v));
}

void WriteXMLAttrBoolean(TXMLNode node, const QString& Name, bool v)
{
    if (v)
        WriteXMLAttr(node, Name, QStringLiteral("TRUE"));
}

void WriteXMLAttrDateTime(TXMLNode node, const QString& Name, TDateTime v)
{
    if (v != 0.0)
        WriteXMLAttr(node, Name, XMLDateTimeToStr(v));
}

// A missing attribute reads as an empty string, which the typed readers below turn into 0 or
// false.
QString ReadXMLAttr(TXMLNode node, const QString& Name) { return NormalizeLineBreaks(node.Attribute(Name)); }

int32_t ReadXMLAttrInteger(TXMLNode node, const QString& Name)
{
    return static_cast<int32_t>(static_cast<uint32_t>(toInt64(ReadXMLAttr(node, Name))));
}

double ReadXMLAttrFloat(TXMLNode node, const QString& Name) { return toFloat(ReadXMLAttr(node, Name)); }

bool ReadXMLAttrBoolean(TXMLNode node, const QString& Name) { return XMLTextIsTrue(ReadXMLAttr(node, Name)); }

void ReadXMLAttrDateTime(TXMLNode node, const QString& Name, TDateTime& v)
{
    const QString text = ReadXMLAttr(node, Name);
    // As with the child version, a missing or empty attribute leaves v unchanged.
    if (!text.isEmpty())
        v = XMLStrToDateTime(text);
}

// ---------------------------------------------------------------- text helpers

QString XMLFloatToStr(double v)
{
    const QString s = FloatToStr(v);
    double back;
    // The ordinary text is kept if it reads back to the identical value. Infinities and NaN also
    // leave here, as they have no digits to lay out below.
    if (!std::isfinite(v) || (TryStrToFloat(s, back) && back == v))
        return s;
    // Fifteen digits were not enough: the shortest digits that read back exactly,
    // laid out the same way (fixed while the exponent is in -5..14).
    char buf[64];
    // Without a precision argument to_chars yields the fewest digits that restore v, in the form
    // d.ddde+XX. The sum 0.1 + 0.2 gives 3.0000000000000004e-01.
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
    std::string t(buf, r.ptr);
    // The sign is set aside so that positions in the digit string count from the first digit; it
    // is put back at the end.
    const bool neg = t[0] == '-';
    if (neg)
        t.erase(0, 1);
    const size_t e = t.find('e');
    const int exp = std::stoi(t.substr(e + 1));
    std::string digits = t.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out;
    if (exp < 15 && exp >= -5) {
        std::string intPart, frac;
        if (exp >= 0) {
            // exp + 1 digits stand before the point: 1.2345678901234567e+09 has exp 9, so ten
            // digits go in front, giving 1234567890.1234567.
            const size_t n = static_cast<size_t>(exp) + 1;
            intPart = digits.size() >= n ? digits.substr(0, n) : digits + std::string(n - digits.size(), '0');
            frac = digits.size() > n ? digits.substr(n) : std::string();
        } else {
            intPart = "0";
            // -exp - 1 zeros follow the point. With exp -1 there are none, so the sum above
            // becomes 0.30000000000000004; exp -3 would put in two.
            frac = std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        }
        out = frac.empty() ? intPart : intPart + "." + frac;
    } else {
        out = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : std::string()) + "E" +
              std::to_string(exp);
    }
    return QString::fromLatin1((neg ? "-" : "") + out);
}

QString NormalizeLineBreaks(const QString& text)
{
    // Text without a break is returned at once, which spares the common case a
    // character-by-character copy.
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            out += QLatin1String("\r\n");
            // The LF of a CR LF pair is skipped so that the pair yields one break. "a\nb\rc\r\nd"
            // thus gets three breaks, and normalizing it again changes nothing.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts the three words below, with ASCII letters in either case. Blanks are not trimmed, and
// everything else, "1" and the empty string included, is false.
bool XMLTextIsTrue(const QString& text)
{
    const QString u = asciiUpper(text);
    return u == QLatin1String("TRUE") || u == QLatin1String("T") || u == QStringLiteral("是");
}

QString XMLDateTimeToStr(TDateTime v)
{
    const TFormatSettings fs = CreateStdFormatSettings();
    // The whole part counts days and the size of the fraction is the time of day, also for
    // negative values: -1.25 is day -1 at 06:00, not 18:00 of the day before.
    double days = std::trunc(v);
    int64_t ms = std::llround(std::fabs(v - days) * MSecsPerDay);
    // Rounding to milliseconds can fill the whole day. 1.999999999999 rounds to a full day, so it
    // becomes day 2 with no time left instead of an hour of 24.
    if (ms >= static_cast<int64_t>(MSecsPerDay)) {
        ms -= static_cast<int64_t>(MSecsPerDay);
        days += v < 0 ? -1 : 1;
    }
    const QDate d = kDateEpoch.addDays(static_cast<qint64>(days));
    // The year is padded to four digits, while month and day are written without leading zeros.
    // XMLStrToDateTime accepts one or two digits for both.
    QString text = QStringLiteral("%1%2%3%4%5")
                       .arg(d.year(), 4, 10, QLatin1Char('0'))
                       .arg(fs.DateSeparator)
                       .arg(d.month())
                       .arg(fs.DateSeparator)
                       .arg(d.day());
    // Midnight is written as a bare date. Otherwise the time is given in whole seconds: 3661
    // seconds become 01:01:01.
    if (ms != 0) {
        const int secs = static_cast<int>(ms / 1000);
        text += QStringLiteral(" %1%2%3%4%5")
                    .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                    .arg(fs.TimeSeparator)
                    .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(fs.TimeSeparator)
                    .arg(secs % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

// Accepts a date, a time, or a date followed by blanks and a time, with an optional AM or PM mark
// after the time. Text that does not fit throws EConvertError.
TDateTime XMLStrToDateTime(const QString& text)
{
    const TFormatSettings fs = CreateStdFormatSettings();
    const QString s = text.trimmed();
    int pos = 0;
    auto skipBlanks = [&] {
        while (pos < s.size() && s[pos] == QLatin1Char(' '))
            ++pos;
    };
    // Reads at most maxDigits digits from pos and reports whether there was one. The limit also
    // keeps v from overflowing and leaves surplus digits for the next check to reject.
    auto number = [&](int& out, int maxDigits) {
        const int start = pos;
        int v = 0;
        while (pos < s.size() && s[pos].isDigit() && pos - start < maxDigits)
            v = v * 10 + s[pos++].digitValue();
        out = v;
        return pos > start;
    };
    double days = 0;
    bool haveDate = false;
    {
        const int save = pos;
        int y, m, d;
        // Relies on short-circuit evaluation: pos moves past a separator only after it has
        // matched. If the pattern breaks off, as with "12:30", pos goes back to the start and the
        // text is tried as a time.
        if (number(y, 4) && pos < s.size() && s[pos] == fs.DateSeparator && (++pos, number(m, 2)) && pos < s.size() &&
            s[pos] == fs.DateSeparator && (++pos, number(d, 2))) {
            const QDate date(y, m, d);
            // Once the pattern matches it must be a real date, so 30 February throws here and is
            // not tried as a time. The day must be followed by a blank or the end.
            if (!date.isValid() || (pos < s.size() && s[pos] != QLatin1Char(' ')))
                badDate(text);
            days = static_cast<double>(kDateEpoch.daysTo(date));
            haveDate = true;
        } else {
            pos = save;
        }
    }
    skipBlanks();
    double frac = 0;
    if (pos < s.size()) {
        int h = 0, mi = 0, sec = 0, msec = 0;
        // Hours and minutes are required once there is text after the date; seconds and
        // milliseconds may be missing and count as 0.
        if (!number(h, 2) || pos >= s.size() || s[pos] != fs.TimeSeparator)
            badDate(text);
        ++pos;
        if (!number(mi, 2))
            badDate(text);
        if (pos < s.size() && s[pos] == fs.TimeSeparator) {
            ++pos;
            if (!number(sec, 2))
                badDate(text);
            if (pos < s.size() && s[pos] == QLatin1Char('.')) {
                ++pos;
                if (!number(msec, 3))
                    badDate(text);
            }
        }
        skipBlanks();
        if (pos < s.size()) {
            const QString tail = s.mid(pos);
            if (tail.compare(fs.TimeAMString, Qt::CaseInsensitive) == 0 || tail.compare(QLatin1String("AM"), Qt::CaseInsensitive) == 0) {
                // The 12-hour clock begins at 12: 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes
                // 13. Hours above 12 contradict the mark and throw.
                if (h > 12)
                    badDate(text);
                if (h == 12)
                    h = 0;
            } else if (tail.compare(fs.TimePMString, Qt::CaseInsensitive) == 0 || tail.compare(QLatin1String("PM"), Qt::CaseInsensitive) == 0) {
                if (h > 12)
                    badDate(text);
                if (h < 12)
                    h += 12;
            } else {
                badDate(text);
            }
        }
        // Checked after the AM or PM shift, so it applies to the final hour.
        if (h > 23 || mi > 59 || sec > 59)
            badDate(text);
        // Milliseconds since midnight as a part of the day: 06:00:00 is 21600000 ms, which gives
        // 0.25.
        frac = (((h * 60.0 + mi) * 60.0 + sec) * 1000.0 + msec) / MSecsPerDay;
    } else if (!haveDate) {
        badDate(text);
    }
    // Before day 0 the time is subtracted, matching the way XMLDateTimeToStr splits a value: day
    // -1 at 06:00 gives -1.25. A time without a date belongs to day 0.
    return days < 0 ? days - frac : days + frac;
}

// CR LF, CR and LF each end a line, and an empty line in between is kept: "a\n\nb" gives "a", ""
// and "b".
QStringList SplitTextLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Only text after the last break adds another line, so "a\r\n" gives one line and an empty
    // text gives none.
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}
