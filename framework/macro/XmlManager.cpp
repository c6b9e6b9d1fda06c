/*
 * Parses XML files and text into libxml2 trees, hands their nodes out as late-bound automation
 * objects, and runs XPath queries and XSLT transformations on them. A holder owns each tree, and
 * every node object shares that holder, so a tree lives as long as one object still points into
 * it. The manager at the end caches opened files by name: a cache miss loads the file, wraps the
 * document or its data node, and stores the wrapper. File loading streams UTF-8 directly and
 * leaves other encodings to TXMLDocument. The manager's component is registered during static
 * initialisation.
 */
#include "XmlManager.h"

#include "WindsorContainer.h"

#include <QFile>

#include <cctype>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xpath.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

// The interface identifiers of the DOM's node and document.
const IID IID_IXMLDOMNode = GuidOf("{2933BF80-7B36-11D2-B20E-00C04F983E60}");
const IID IID_IXMLDOMDocument = GuidOf("{2933BF81-7B36-11D2-B20E-00C04F983E60}");

namespace {

QByteArray utf8(const QString& s) { return s.toUtf8(); }

// Nothing outside the text itself is ever read while a macro's XML is parsed
// or transformed.
xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The loader is one per process: the first scope in installs the refusal, the
// last one out puts the previous loader back.
class TNoExternalScope {
public:
    TNoExternalScope()
    {
        // The lock covers only the counter and the switch, not the parse, so scopes may nest or
        // overlap between threads. With two scopes open the depth goes 0, 1, 2: only the step from
        // 0 installs the refusal, and only the step back to 0 restores the saved loader.
        std::lock_guard<std::mutex> g(Lock());
        if (Depth()++ == 0) {
            Previous() = xmlGetExternalEntityLoader();
            xmlSetExternalEntityLoader(refuseExternal);
        }
    }
    ~TNoExternalScope()
    {
        std::lock_guard<std::mutex> g(Lock());
        if (--Depth() == 0)
            xmlSetExternalEntityLoader(Previous());
    }

private:
    // The shared state sits in function-local statics, so it is constructed on first use and does
    // not depend on the order in which units initialise.
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static int& Depth()
    {
        static int d = 0;
        return d;
    }
    static xmlExternalEntityLoader& Previous()
    {
        static xmlExternalEntityLoader p = nullptr;
        return p;
    }
};

// Swallows libxslt's messages, which would otherwise go to stderr; callers learn of a failure from
// the exception instead.
void quiet(void*, const char*, ...) {}

std::shared_ptr<TXmlDocHolder> adopt(TXMLDocument& d) { return std::make_shared<TXmlDocHolder>(d.Detach()); }

} // namespace

// ---- TXmlDocHolder

TXmlDocHolder::TXmlDocHolder(_xmlDoc* doc) : FDoc(doc) {}

TXmlDocHolder::~TXmlDocHolder()
{
    for (xmlNode* n : FDetached)
        if (!n->parent)
            xmlFreeNode(n);
    // The document goes after the detached nodes, because xmlFreeNode reaches through the node to
    // its document's string dictionary.
    if (FDoc)
        xmlFreeDoc(FDoc);
}

// Takes a node out of the tree without freeing it. Node objects hold raw pointers, so the memory
// must stay valid until the holder itself goes. A document node has no parent to leave and is
// released by xmlFreeDoc.
void TXmlDocHolder::Unlink(_xmlNode* node)
{
    if (!node || node->type == XML_DOCUMENT_NODE)
        return;
    xmlUnlinkNode(node);
    FDetached.push_back(node);
}

void TXmlDocHolder::UnlinkChildren(_xmlNode* node)
{
    // An attribute's children are the text of its value; they are left in place.
    if (!node || node->type == XML_ATTRIBUTE_NODE)
        return;
    // Each Unlink moves node->children on to the next sibling, so the loop ends when none is left.
    // A child is never null or a document node, the two cases Unlink would ignore.
    while (xmlNode* c = node->children)
        Unlink(c);
}

// ---- TXmlNodeObject

namespace {
// The values must stay consecutive, from 1 to 4: Invoke takes the range idNodeName to idXml as the
// test for a known member.
enum : DISPID { idNodeName = 1, idNodeType, idText, idXml };
}

TXmlNodeObject::TXmlNodeObject(std::shared_ptr<TXmlDocHolder> doc, _xmlNode* node) : FDoc(std::move(doc)), FNode(node) {}

bool TXmlNodeObject::IsDocument() const { return FNode && FNode->type == XML_DOCUMENT_NODE; }

HRESULT TXmlNodeObject::QueryInterface(REFIID riid, void** ppvObject)
{
    // The DOM identifiers are answered with the plain IDispatch pointer, not with a DOM method
    // table, so a caller may only work through GetIDsOfNames and Invoke. The document identifier
    // is answered only when the node is a document.
    if (ppvObject && (riid == IID_IXMLDOMNode || (riid == IID_IXMLDOMDocument && IsDocument()))) {
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return TDispatchObject::QueryInterface(riid, ppvObject);
}

HRESULT TXmlNodeObject::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (!rgszNames || !rgDispId || cNames == 0)
        return E_INVALIDARG;
    static const struct {
        const char* name;
        DISPID id;
    } names[] = {{"nodeName", idNodeName}, {"nodeType", idNodeType}, {"text", idText}, {"xml", idXml}};
    const QString n = QString::fromUtf16(rgszNames[0]);
    // Only the first name is a member; further ones would be named arguments, and none exist here.
    // Asking for "TEXT" gives 3 and S_OK, while "text" with a second name gives 3 and
    // DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME as the result.
    for (UINT i = 0; i < cNames; ++i)
        rgDispId[i] = DISPID_UNKNOWN;
    for (const auto& e : names)
        if (n.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) {
            rgDispId[0] = e.id;
            return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TXmlNodeObject::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO*, UINT*)
{
    const TXMLNode n(FNode);
    const UINT argc = pDispParams ? pDispParams->cArgs : 0;
    // Whatever is not a put is treated as a read, including a call with the method flag.
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // Only the text can be written. Writing nodeName, nodeType or xml fails with E_FAIL; an id
        // outside 1 to 4 is reported as no member at all.
        if (dispIdMember != idText)
            return dispIdMember >= idNodeName && dispIdMember <= idXml ? E_FAIL : DISP_E_MEMBERNOTFOUND;
        if (argc != 1)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT& a = pDispParams->rgvarg[0];
        // No conversion is tried: a number or a by-reference string is a type mismatch, and the
        // node stays unchanged.
        if (a.vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        // The old children are moved to the holder first, so that SetText finds none to free while
        // other node objects may still point at them.
        FDoc->UnlinkChildren(FNode);
        TXMLNode(FNode).SetText(BstrToQString(a.bstrVal));
        return S_OK;
    }
    if (argc != 0)
        return DISP_E_BADPARAMCOUNT;
    VARIANT r;
    VariantInit(&r);
    switch (dispIdMember) {
    case idNodeName:
        r.vt = VT_BSTR;
        r.bstrVal = SysAllocQString(n.NodeName());
        break;
    case idNodeType:
        r.vt = VT_I4;
        r.lVal = n.NodeType();
        break;
    case idText:
        r.vt = VT_BSTR;
        r.bstrVal = SysAllocQString(n.Text());
        break;
    case idXml:
        r.vt = VT_BSTR;
        r.bstrVal = SysAllocQString(n.XML());
        break;
    default: return DISP_E_MEMBERNOTFOUND;
    }
    // The string in r passes to the caller without a copy. The caller's variant must be
    // initialised, since VariantClear releases what it holds. When no result is wanted, r is
    // cleared here or its string would leak.
    if (pVarResult) {
        VariantClear(pVarResult);
        *pVarResult = r;
    } else {
        VariantClear(&r);
    }
    return S_OK;
}

TComPtr<IDispatch> XmlNodeObject(const std::shared_ptr<TXmlDocHolder>& doc, _xmlNode* node)
{
    // A missing node gives a null object, not an error; Open relies on this for a file without a
    // data node.
    if (!node || !doc)
        return {};
    auto* o = new TXmlNodeObject(doc, node);
    o->AddRef();
    return TComPtr<IDispatch>::Attach(o);
}

TXmlNodeObject* XmlNodeOf(IDispatch* disp, bool document)
{
    if (!disp)
        return nullptr;
    // Only our own node objects: another server's answer to the DOM's
    // interface identifiers is not one of them.
    auto* node = dynamic_cast<TXmlNodeObject*>(disp);
    // With document set, only a wrapper of a whole document passes. The returned pointer is
    // borrowed: no reference is added.
    if (!node || (document && !node->IsDocument()))
        return nullptr;
    return node;
}

// ---- parsing

std::shared_ptr<TXmlDocHolder> NewXmlDocument()
{
    TXMLDocument d;
    return adopt(d);
}

namespace {

// The encoding that the head of a file declares: empty for UTF-8 (by mark,
// declaration or default), else the declared name or "UTF-16".
QByteArray declaredEncoding(const QByteArray& head, QByteArray& declaration, int& bom)
{
    bom = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return "UTF-16";
    // The character after "<?xml" must be a blank, otherwise a leading "<?xml-stylesheet" would be
    // taken for the declaration.
    if (head.mid(bom, 5) != "<?xml" || head.size() <= bom + 5 || !std::isspace(uchar(head[bom + 5])))
        return {};
    const int end = head.indexOf("?>", bom);
    if (end < 0)
        return "?";  // a declaration longer than the head: the slow path decides
    // From <?xml version="1.0" encoding="GBK"?> this keeps version="1.0" encoding="GBK", and the
    // function returns GBK.
    declaration = head.mid(bom + 5, end - bom - 5).trimmed();
    const int at = declaration.indexOf("encoding");
    if (at < 0)
        return {};
    QByteArray enc = declaration.mid(at + 8).trimmed();
    if (enc.startsWith('='))
        enc = enc.mid(1).trimmed();
    // The name may stand in single or double quotes, so the first character decides which one
    // closes it. An unquoted GBK finds no second G and becomes "?", which is not empty and so
    // sends the file down the slow path.
    const char quote = enc.isEmpty() ? 0 : enc[0];
    const int close = quote ? enc.indexOf(quote, 1) : -1;
    enc = close > 0 ? enc.mid(1, close - 1) : QByteArray("?");
    if (enc.compare("UTF-8", Qt::CaseInsensitive) == 0 || enc.compare("UTF8", Qt::CaseInsensitive) == 0)
        return {};
    return enc;
}

// Read callback for libxml2: the byte count, 0 at the end of the file, -1 on an error. The count
// never exceeds len, so the cast loses nothing.
int readChunk(void* file, char* buffer, int len)
{
    const qint64 n = static_cast<QFile*>(file)->read(buffer, len);
    return n < 0 ? -1 : static_cast<int>(n);
}

// The file belongs to LoadXmlDocument, so the parser's close callback must leave it open.
int closeNothing(void*) { return 0; }

// A UTF-8 file streamed into the parser (the usual form, and the fast path for
// large files); null when the file declares another encoding.
std::shared_ptr<TXmlDocHolder> parseUtf8File(QFile& f)
{
    QByteArray declaration;
    int bom = 0;
    // Peeking leaves the read position at the start, so that the caller can still read the whole
    // file when null is returned.
    if (!declaredEncoding(f.peek(4096), declaration, bom).isEmpty())
        return {};
    f.read(bom);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw EOutOfMemory(QStringLiteral("Cannot create an XML parser"));
    // As the framework's documents parse: no network, no external entities or
    // DTDs, blank-only text between elements dropped.
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;
    // The mark has been skipped and the declared encoding is ignored, so the "UTF-8" passed here
    // is what counts.
    xmlDocPtr doc = xmlCtxtReadIO(ctxt, readChunk, closeNothing, &f, nullptr, "UTF-8", options);
    const bool ok = doc && ctxt->wellFormed;
    xmlFreeParserCtxt(ctxt);
    // A malformed file yields an empty document, not null: null tells LoadXmlDocument that the
    // encoding is a different one, and it would then parse again.
    if (!ok) {
        if (doc)
            xmlFreeDoc(doc);
        doc = xmlNewDoc(BAD_CAST "1.0");
    } else if (!declaration.isEmpty()) {
        // The declaration stays visible as the first node, as DOM users expect.
        xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", reinterpret_cast<const xmlChar*>(declaration.constData()));
        if (doc->children)
            xmlAddPrevSibling(doc->children, pi);
        else
            xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi);
    }
    return std::make_shared<TXmlDocHolder>(doc);
}

} // namespace

// Does not return null: a missing, unreadable or malformed file gives an empty document. Callers
// that must tell these cases apart have to check for themselves.
std::shared_ptr<TXmlDocHolder> LoadXmlDocument(const QString& fileName)
{
    TNoExternalScope guard;
    QFile f(fileName);
    if (f.open(QIODevice::ReadOnly)) {
        if (auto doc = parseUtf8File(f))
            return doc;
        TXMLDocument d;
        d.LoadFromBytes(f.readAll());  // a failed load leaves the document empty
        return adopt(d);
    }
    return NewXmlDocument();
}

std::shared_ptr<TXmlDocHolder> ParseXmlDocument(const QString& text)
{
    TNoExternalScope guard;
    TXMLDocument d;
    // Unlike loading a file, text that fails to parse gives null.
    if (!d.LoadXML(text))
        return {};
    return adopt(d);
}

_xmlNode* XmlDataNodeOf(_xmlDoc* doc)
{
    // Looks only at the top level. The type check matters because a <!DOCTYPE QzDataPacket> node
    // carries the same name and comes before the element.
    for (xmlNode* n = doc ? doc->children : nullptr; n; n = n->next)
        if (n->name && std::strcmp(reinterpret_cast<const char*>(n->name), "QzDataPacket") == 0 &&
            n->type == XML_ELEMENT_NODE)
            return n;
    return nullptr;
}

std::vector<_xmlNode*> XmlSelectNodes(_xmlNode* node, const QString& expr)
{
    std::vector<_xmlNode*> out;
    if (!node)
        return out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(node->doc);
    if (!ctx)
        throw EOutOfMemory(QStringLiteral("Cannot create an XPath context"));
    // Relative expressions start at this node, while a leading "/" starts at the root of its
    // document.
    ctx->node = node;
    xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
    const QByteArray e = utf8(expr);
    xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(e.constData()), ctx);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlXPathFreeContext(ctx);
    if (!r)
        throw Exception(QStringLiteral("表达式错误: ") + expr);
    // An expression that matches nothing is still a node set, so it gives an empty list and no
    // exception.
    if (r->type == XPATH_NODESET && r->nodesetval)
        for (int i = 0; i < r->nodesetval->nodeNr; ++i)
            out.push_back(r->nodesetval->nodeTab[i]);
    const bool isSet = r->type == XPATH_NODESET;
    xmlXPathFreeObject(r);
    // A valid expression of another type, such as count(//a), which is a number, ends here. The
    // type was noted earlier because r is already freed.
    if (!isSet)
        throw Exception(QStringLiteral("表达式不是节点集: ") + expr);
    return out;
}

QString XmlTransform(_xmlDoc* doc, _xmlDoc* styleSheet)
{
    if (!doc || !styleSheet)
        throw Exception(QStringLiteral("转换需要两个文档"));
    TNoExternalScope guard;
    static xsltSecurityPrefsPtr prefs = [] {
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        for (xsltSecurityOption o : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                     XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(p, o, xsltSecurityForbid);
        // Imports and includes are read while the style sheet is compiled.
        xsltSetDefaultSecurityPrefs(p);
        return p;
    }();
    // The compiled style sheet owns the document it is made from.
    xmlDocPtr copy = xmlCopyDoc(styleSheet, 1);
    if (!copy)
        throw EOutOfMemory(QStringLiteral("Cannot copy the style sheet"));
    xsltSetGenericErrorFunc(nullptr, quiet);
    xsltStylesheetPtr style = xsltParseStylesheetDoc(copy);
    // After a failed compile the copy still belongs to this function and must be freed here; after
    // a successful one xsltFreeStylesheet frees it.
    if (!style) {
        xmlFreeDoc(copy);
        xsltSetGenericErrorFunc(nullptr, nullptr);
        throw Exception(QStringLiteral("样式表错误"));
    }
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, doc);
    xsltSetCtxtSecurityPrefs(prefs, ctxt);
    xmlDocPtr res = xsltApplyStylesheetUser(style, doc, nullptr, nullptr, nullptr, ctxt);
    // A result tree alone does not mean success: a style sheet that stops itself with a
    // terminating message can leave a partial one.
    const bool failed = !res || ctxt->state != XSLT_STATE_OK;
    QString text;
    if (res && !failed) {
        xmlChar* buf = nullptr;
        int len = 0;
        if (xsltSaveResultToString(&buf, &len, res, style) == 0 && buf)
            text = QString::fromUtf8(reinterpret_cast<const char*>(buf), len);
        xmlFree(buf);
    }
    if (res)
        xmlFreeDoc(res);
    // The context refers to the style sheet, so it is freed first. The exception for a failure
    // waits until everything is released and the error function is reset.
    xsltFreeTransformContext(ctxt);
    xsltFreeStylesheet(style);
    xsltSetGenericErrorFunc(nullptr, nullptr);
    if (failed)
        throw Exception(QStringLiteral("转换失败"));
    return text;
}

// ---- TXmlManager

KV_CLASS_IMPL(TXmlManager, TObject) { DefineInterface<TXmlManager, IXmlManager>(ci); }

TComPtr<IDispatch> TXmlManager::Open(const QString& XmlFile, bool dataNode)
{
    // Held during the load too, so two threads asking for the same file get the same object and
    // parse it once.
    std::lock_guard<std::recursive_mutex> g(FLock);
    // "a.xml" becomes "A.XML,DOC" or "A.XML,DNODE". The two are loaded as separate trees, so a
    // change made through one does not show in the other. Paths are not normalised: another
    // spelling of the same path is another entry.
    const QString key = XmlFile.toUpper() + (dataNode ? QStringLiteral(",DNODE") : QStringLiteral(",DOC"));
    if (auto it = FDocs.find(key); it != FDocs.end())
        return it->second;
    auto doc = LoadXmlDocument(XmlFile);
    TComPtr<IDispatch> r = XmlNodeObject(doc, dataNode ? XmlDataNodeOf(doc->Doc()) : reinterpret_cast<xmlNode*>(doc->Doc()));
    // A missing data node is not cached, so the next call reads the file again. An empty document
    // from a missing file is cached, and stays the answer until it is released.
    if (r)
        FDocs[key] = r;
    return r;
}

TComPtr<IDispatch> TXmlManager::OpenDoc(const QString& XmlFile) { return Open(XmlFile, false); }

TComPtr<IDispatch> TXmlManager::OpenDataNode(const QString& XmlFile) { return Open(XmlFile, true); }

void TXmlManager::ReleaseDoc(IDispatch* XmlFile)
{
    if (!XmlFile)
        return;
    std::lock_guard<std::recursive_mutex> g(FLock);
    TXmlNodeObject* target = XmlNodeOf(XmlFile);
    // Matches the cached object itself or another wrapper of the same node. Only the cache's
    // reference is dropped; objects still held elsewhere keep the tree alive.
    for (auto it = FDocs.begin(); it != FDocs.end(); ++it) {
        TXmlNodeObject* held = XmlNodeOf(it->second.Get());
        if (it->second.Get() == XmlFile || (target && held && held->Node() == target->Node())) {
            FDocs.erase(it);
            return;
        }
    }
}

void TXmlManager::ReleaseAll()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    FDocs.clear();
}

int TXmlManager::Count()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Counts entries, not files: one file opened both as document and as data node counts twice.
    return static_cast<int>(FDocs.size());
}

void RegisterXmlManager()
{
    static std::once_flag once;
    // Start-up already calls this, so a later explicit call does nothing. That first call runs
    // during static initialisation, so the container and the class information must be usable by
    // then.
    std::call_once(once, [] {
        GlobalContainer()->AddComponent(IXmlManager::InterfaceInfo(), TXmlManager::StaticClass(), lsSingleton);
    });
}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_XmlManager() {}

namespace {
// At program start, as the unit's initialisation does.
const bool g_registered = (RegisterXmlManager(), true);
}
