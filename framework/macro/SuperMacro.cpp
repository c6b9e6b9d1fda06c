/*
 * Answers the macro functions that the base class leaves unanswered: automation objects, XML
 * documents and nodes, service answers and project XML. GetFuncValue asks TAdvMacro first and, on
 * an Empty result, SuperFunction, which picks a g_functions entry by name and argument count and
 * passes the call to LateBoundCall, ProjectXml, xmlValue or XmlFunction; a call without an entry
 * goes to ExtFunction. XML nodes travel through macros as dispatch values built by nodeValue,
 * which ties each node to the shared holder of its document, so helpers pass holder and node on
 * together. Object variables live until FreeRunResources drops them from the variable table.
 */
#include "SuperMacro.h"

#include "ErrorResult.h"
#include "LogUtils.h"
#include "MacroOle.h"
#include "NetUtils.h"
#include "WindsorContainer.h"
#include "XmlManager.h"

#include <QFileInfo>
#include <QHash>

#include <libxml/tree.h>
#include <libxml/valid.h>

#include <cmath>

namespace {

// The names this library answers, in the order they are tested, with their
// argument counts (Max -1: no upper bound; Min -1: any count).
enum TFunc : int {
    fISOBJ,
    fCREATEOBJ,
    fGETACTIVEOBJ,
    fGETOBJPROPERTY,
    fSETOBJPROPERTY,
    fDOOBJMETHOD,
    fXMLCREATEDOC,
    fXMLCREATEDATANODE,
    fXMLOPENDOC,
    fXMLOPENDATANODE,
    fXMLOPENDOCEX,
    fXMLOPENDATANODEEX,
    fXMLRELEASEDOC,
    fXMLRELEASEDOCALL,
    fXMLSETDATANODE,
    fXMLGETTEXT,
    fXMLFORMAT,
    fXMLSAVETOFILE,
    fXMLGETNODE,
    fXMLGETCHILDNODE,
    fXMLNEWCHILDNODE,
    fXMLREMOVECHILDNODE,
    fXMLWRITE,
    fXMLREAD,
    fXMLWRITEATTR,
    fXMLREADATTR,
    fXMLWRITENODE,
    fXMLREADNODE,
    fXMLGETCHILDCOUNT,
    fXMLGETCHILD,
    fXMLGETCHILDNODECOUNT,
    fXMLGETNODENAME,
    fXMLTRANSFORM,
    fISNULL,
    fGETXMLVALUE,
    fGETSJDOCTREE,
    fGETDOCTABLES,
};

// One accepted signature. The handlers index the argument list without testing its size, so Min
// must cover each argument a handler reads unconditionally.
struct TFuncEntry {
    const char* Name;
    TFunc Id;
    int Min;
    int Max;
};

// A name may have several rows: XMLGETCHILDNODE is listed for two and for three arguments under
// one id, and its handler tells them apart by the count. A new function needs an enumerator, a row
// and a case; an id that SuperFunction does not name itself goes on to XmlFunction.
const TFuncEntry g_functions[] = {
    {"ISOBJ", fISOBJ, 1, 1},
    {"CREATEOBJ", fCREATEOBJ, 1, 1},
    {"GETACTIVEOBJ", fGETACTIVEOBJ, 1, 1},
    {"GETOBJPROPERTY", fGETOBJPROPERTY, 2, -1},
    {"SETOBJPROPERTY", fSETOBJPROPERTY, 3, -1},
    {"DOOBJMETHOD", fDOOBJMETHOD, 2, -1},
    {"XMLCREATEDOC", fXMLCREATEDOC, 0, 0},
    {"XMLCREATEDATANODE", fXMLCREATEDATANODE, 0, 0},
    {"XMLOPENDOC", fXMLOPENDOC, 1, 1},
    {"XMLOPENDATANODE", fXMLOPENDATANODE, 1, 1},
    {"XMLOPENDOCEX", fXMLOPENDOCEX, 1, 1},
    {"XMLOPENDATANODEEX", fXMLOPENDATANODEEX, 1, 1},
    {"XMLRELEASEDOC", fXMLRELEASEDOC, 1, 1},
    {"XMLRELEASEDOCALL", fXMLRELEASEDOCALL, 0, 0},
    {"XMLSETDATANODE", fXMLSETDATANODE, 1, 1},
    {"XMLGETTEXT", fXMLGETTEXT, 1, 1},
    {"XMLFORMAT", fXMLFORMAT, 1, 1},
    {"XMLSAVETOFILE", fXMLSAVETOFILE, 2, 3},
    {"XMLGETNODE", fXMLGETNODE, 2, 2},
    {"XMLGETCHILDNODE", fXMLGETCHILDNODE, 2, 2},
    {"XMLNEWCHILDNODE", fXMLNEWCHILDNODE, 2, 2},
    {"XMLREMOVECHILDNODE", fXMLREMOVECHILDNODE, 2, 2},
    {"XMLWRITE", fXMLWRITE, 3, 4},
    {"XMLREAD", fXMLREAD, 2, 3},
    {"XMLWRITEATTR", fXMLWRITEATTR, 3, 4},
    {"XMLREADATTR", fXMLREADATTR, 2, 3},
    {"XMLWRITENODE", fXMLWRITENODE, 2, 3},
    {"XMLREADNODE", fXMLREADNODE, 1, 2},
    {"XMLGETCHILDCOUNT", fXMLGETCHILDCOUNT, 1, 1},
    {"XMLGETCHILD", fXMLGETCHILD, 2, 2},
    {"XMLGETCHILDNODECOUNT", fXMLGETCHILDNODECOUNT, 2, 2},
    {"XMLGETCHILDNODE", fXMLGETCHILDNODE, 3, 3},
    {"XMLGETNODENAME", fXMLGETNODENAME, 1, 1},
    {"XMLTRANSFORM", fXMLTRANSFORM, 2, 2},
    {"ISNULL", fISNULL, 1, 1},
    {"GETXMLVALUE", fGETXMLVALUE, 1, 1},
    {"GETSJDOCTREE", fGETSJDOCTREE, 1, 1},
    {"GETDOCTABLES", fGETDOCTABLES, 2, 3},
};

// Name -> the table's entries of that name, in table order.
const QHash<QString, std::vector<const TFuncEntry*>>& functionIndex()
{
    // Built once, on the first call. The stored pointers stay valid because g_functions is a
    // static array.
    static const auto index = [] {
        QHash<QString, std::vector<const TFuncEntry*>> h;
        for (const TFuncEntry& e : g_functions)
            h[QLatin1String(e.Name)].push_back(&e);
        return h;
    }();
    return index;
}

// The name must match the table's upper-case spelling exactly. An argument count outside the
// ranges gives null just as an unknown name does: XMLWRITE accepts 3 or 4 arguments, so a call
// with 5 ends up at ExtFunction.
const TFuncEntry* findFunction(const QString& name, int argc)
{
    const auto& index = functionIndex();
    const auto it = index.constFind(name);
    if (it == index.constEnd())
        return nullptr;
    for (const TFuncEntry* e : *it)
        if (argc >= e->Min && (e->Max < 0 || argc <= e->Max))
            return e;
    return nullptr;
}

// ---- XML helpers

[[noreturn]] void intfCastError() { throw EVariantTypeCastError(QStringLiteral("Interface not supported")); }

// The XML node of an argument: nil stays null; another object or a value
// that is no object raises the run time's conversion error.
TXmlNodeObject* nodeArg(const Variant& v, bool document = false)
{
    IDispatch* d = VarToDispatch(v);
    if (!d)
        return nullptr;
    // XMLTRANSFORM is the one caller that passes document as true.
    TXmlNodeObject* n = XmlNodeOf(d, document);
    if (!n)
        intfCastError();
    return n;
}

// Turns the null that nodeArg lets through into a macro error. Handlers that accept nil, such as
// XMLREAD and XMLGETCHILDNODECOUNT, test the pointer themselves instead.
TXmlNodeObject* requireNode(TXmlNodeObject* n)
{
    if (!n)
        throw Exception(QStringLiteral("XML节点为空"));
    return n;
}

// The holder goes in with the node so that the value shares the tree it points into. Callers also
// pass a null node when a lookup found nothing.
Variant nodeValue(const std::shared_ptr<TXmlDocHolder>& doc, xmlNode* node)
{
    return DispatchValue(XmlNodeObject(doc, node));
}

// The cast works because libxml2 lays out the leading fields of xmlDoc and xmlNode alike, so type,
// children and doc can be read through either.
xmlNode* docNode(const std::shared_ptr<TXmlDocHolder>& doc) { return reinterpret_cast<xmlNode*>(doc->Doc()); }

// The owner document's node (the node itself when it is a document).
xmlNode* ownerDocument(xmlNode* n) { return n->type == XML_DOCUMENT_NODE ? n : reinterpret_cast<xmlNode*>(n->doc); }

// Cuts the first "\"-separated part off rest, blanks removed.
QString takePathPart(QString& rest)
{
    // Blanks inside the part go too: "item[@a = 1]" becomes "item[@a=1]". For "list\item" the
    // first call returns "list" and leaves "item" in rest.
    const int cut = rest.indexOf(QLatin1Char('\\'));
    QString part = cut < 0 ? rest : rest.left(cut);
    // Emptying rest after the last part is what ends the loops of findPath and countPath.
    rest = cut < 0 ? QString() : rest.mid(cut + 1);
    part.remove(QLatin1Char(' '));
    return part;
}

// Path lookup: parts separated by "\", each an XPath expression under the
// current node; with index > 0 the last part takes the index-th match.
xmlNode* findPath(xmlNode* node, const QString& path, int index)
{
    // With "list\item" and index 2, the first "list" becomes the current node and then the second
    // "item" under it is returned. An empty path returns the start node itself.
    xmlNode* current = node;
    QString rest = path.trimmed();
    while (!rest.isEmpty() && current) {
        const QString part = takePathPart(rest);
        const std::vector<xmlNode*> found = XmlSelectNodes(current, part);
        // Parts before the last take their first match whatever the index, and there is no going
        // back: if the first "list" has no "item", a later "list" is not tried. An index beyond
        // the matches gives null.
        if (!rest.isEmpty() || index <= 0)
            current = found.empty() ? nullptr : found.front();
        else
            current = index <= static_cast<int>(found.size()) ? found[static_cast<size_t>(index - 1)] : nullptr;
    }
    return current;
}

// Walks like findPath but returns how many nodes the last part matches under the first match of
// the parts before it. An empty path or a missed part gives 0.
int countPath(xmlNode* node, const QString& path)
{
    xmlNode* current = node;
    QString rest = path.trimmed();
    while (!rest.isEmpty() && current) {
        const QString part = takePathPart(rest);
        const std::vector<xmlNode*> found = XmlSelectNodes(current, part);
        if (rest.isEmpty())
            return static_cast<int>(found.size());
        current = found.empty() ? nullptr : found.front();
    }
    return 0;
}

// The type code a negative write type stands for, chosen by the value.
int writeTypeOf(const Variant& v)
{
    // The codes are 1 for floating point, 2 for integers, 3 for dates, 4 for booleans and 0 for
    // text, the same ones typedRead takes.
    switch (v.Kind()) {
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::LongWord:
    case TVarKind::Integer:
    case TVarKind::Int64: return 2;
    case TVarKind::Double:
    case TVarKind::Currency: return 1;
    case TVarKind::Date: return 3;
    case TVarKind::Boolean: return 4;
    default: return 0;
    }
}

// What the framework's writers make of a value: false when they write nothing.
bool writes(int type, const Variant& v)
{
    // Has to follow the same codes and conversions as typedWrite, because XMLWRITENODE uses the
    // answer to decide whether the old children are taken out first. Zero, False and empty text
    // give false; a date gives true whatever its value.
    switch (type) {
    case 1: return v.ToDouble() != 0;
    case 2: return v.ToInteger() != 0;
    case 4: return v.ToBool();
    case 3: return true;
    default: return !v.ToString().isEmpty();
    }
}

// Where typedWrite puts the value: in a child element of the given name, in an attribute, or in
// the node itself, where the name is not used.
enum class TWriteTarget { Child, Attribute, Node };

// Converts the value by type code and hands it to the framework writer for the target. An Integer
// 5 with type -1 resolves to code 2 and goes to the integer writer; with type 0 it is written as
// text.
void typedWrite(TWriteTarget target, TXMLNode node, const QString& name, const Variant& v, int type)
{
    if (type < 0)
        type = writeTypeOf(v);
    switch (type) {
    case 1: {
        const double d = v.ToDouble();
        target == TWriteTarget::Child       ? WriteXMLFloat(node, name, d)
        : target == TWriteTarget::Attribute ? WriteXMLAttrFloat(node, name, d)
                                            : WriteXMLNodeFloat(node, name, d);
        break;
    }
    case 2: {
        const int32_t i = v.ToInteger();
        target == TWriteTarget::Child       ? WriteXMLInteger(node, name, i)
        : target == TWriteTarget::Attribute ? WriteXMLAttrInteger(node, name, i)
                                            : WriteXMLNodeInteger(node, name, i);
        break;
    }
    case 4: {
        const bool b = v.ToBool();
        target == TWriteTarget::Child       ? WriteXMLBoolean(node, name, b)
        : target == TWriteTarget::Attribute ? WriteXMLAttrBoolean(node, name, b)
                                            : WriteXMLNodeBoolean(node, name, b);
        break;
    }
    // Takes dates, text and codes not listed above; only code 3 is formatted as a date and time
    // first.
    default: {
        const QString s = type == 3 ? DateTimeToStr(v.ToDouble()) : v.ToString();
        target == TWriteTarget::Child       ? WriteXMLText(node, name, s)
        : target == TWriteTarget::Attribute ? WriteXMLAttr(node, name, s)
                                            : WriteXMLNodeText(node, name, s);
        break;
    }
    }
}

// Reads a node's own text (Attribute: one of its attributes) as the type asks.
Variant typedRead(TXMLNode node, const QString* attribute, int type)
{
    // A null node gives the zero of the requested type (0.0, 0, date 0, False or empty text), so a
    // macro gets the kind it asked for even when the lookup missed. Unlisted codes read as text.
    switch (type) {
    case 1: return Variant(!node ? 0.0 : attribute ? ReadXMLAttrFloat(node, *attribute) : ReadXMLNodeFloat(node));
    case 2: return Variant(!node ? int32_t(0) : attribute ? ReadXMLAttrInteger(node, *attribute) : ReadXMLNodeInteger(node));
    case 3: {
        if (!node)
            return Variant::Date(0);
        return Variant::Date(XMLStrToDateTime(attribute ? ReadXMLAttr(node, *attribute) : ReadXMLNodeText(node)));
    }
    case 4: return Variant(!node ? false : attribute ? ReadXMLAttrBoolean(node, *attribute) : ReadXMLNodeBoolean(node));
    default: return Variant(!node ? QString() : attribute ? ReadXMLAttr(node, *attribute) : ReadXMLNodeText(node));
    }
}

// GETXMLVALUE's reading of a service answer.
Variant xmlValue(const QString& text, TMacro* macro)
{
    // Null is the result for a failure, a text without an element and a service error; in the
    // first and last case the reason is left as the macro's last error. Otherwise the element's
    // name chooses the type of the result, and an unknown name returns the element itself as a
    // node.
    Variant r = Variant::Null();
    try {
        auto doc = ParseXmlDocument(text);
        // The answer's element: the declaration the services put before it is a node of its own.
        xmlNode* first = doc ? doc->Doc()->children : nullptr;
        while (first && first->type != XML_ELEMENT_NODE)
            first = first->next;
        if (!first)
            return r;
        TXMLNode node(first);
        const QString name = node.NodeName();
        // The service reported an error: code and message become the last error, on two lines, and
        // the macro sees Null.
        if (name == QLatin1String("Error_Result")) {
            TError_Result err;
            err.XMLDecode(node);
            macro->SetLastError(QStringLiteral("%1\r\n%2").arg(err.Code, err.Msg));
            return r;
        }
        const QString t = node.Text();
        int64_t i = 0;
        // The number is parsed as 64 bits and cut to the low 32, so "4294967295" arrives as -1.
        // Text that does not parse gives 0.
        if (name == QLatin1String("int"))
            r = Variant(static_cast<int32_t>(static_cast<uint32_t>(TryStrToInt64(t, i) ? i : 0)));
        else if (name == QLatin1String("int64"))
            r = Variant(static_cast<int64_t>(TryStrToInt64(t, i) ? i : 0));
        else if (name == QLatin1String("word"))
            r = Variant::Word(static_cast<uint16_t>(TryStrToInt64(t, i) ? i : 0));
        else if (name == QLatin1String("double"))
            r = Variant(StrToFloat(t));
        else if (name == QLatin1String("date"))
            r = Variant::Date(XMLStrToDateTime(t));
        else if (name == QLatin1String("boolean"))
            r = Variant(XMLTextIsTrue(t));
        else if (name == QLatin1String("string"))
            r = Variant(t);
        else
            r = nodeValue(doc, first);
    } catch (const Exception& e) {
        macro->SetLastError(e.Message());
        r = Variant::Null();
    }
    return r;
}

} // namespace

// ---- TSupperMacro

TSupperMacro::TSupperMacro()
{
    // Registration comes first so that the container can resolve the interface. The users of
    // XmlMan still test it for null.
    RegisterXmlManager();
    XmlMan = GlobalContainer()->ResolveAs<IXmlManager>();
}

// The qualified name shows which version runs: during this destructor the overrides of a derived
// class are no longer reachable.
TSupperMacro::~TSupperMacro() { TSupperMacro::FreeRunResources(); }

void TSupperMacro::ShowError(const QString& text) { ShowMacroMessage(text, QString()); }

Variant TSupperMacro::GetFuncValue(const QString& Name, TVarList& Para)
{
    // A macro that tests for Null or reads the error handles the fetch's failure itself.
    for (const char* seen : {"ISNULL", "JSONISNULL", "GETLASTERROR"})
        if (Name.compare(QLatin1String(seen), Qt::CaseInsensitive) == 0)
            FUnansweredFetch.clear();
    // The base class has precedence, so a name it answers never reaches this library. Empty is its
    // sign for "not answered"; a result of Null, False or 0 counts as an answer.
    Variant r = TAdvMacro::GetFuncValue(Name, Para);
    if (!r.IsEmpty())
        return r;
    SuperFunction(Name, Para, r);
    return r;
}

void TSupperMacro::FreeRunResources()
{
    TAdvMacro::FreeRunResources();
    TNetUtils::ClearNetLastError();
    FUnansweredFetch.clear();
    auto& vars = MutableVarTable();
    // Runs from the end so that an erase shifts only entries already visited: with objects at 1
    // and 3 of four variables, 3 goes first and 1 keeps its place. Variables without an object
    // stay in the table.
    for (size_t i = vars.size(); i-- > 0;)
        if (vars[i].v.IsDispatch()) {
            // Clears the value before the erase, so the object reference is dropped while the
            // table still has its entry.
            vars[i].v = Variant();
            vars.erase(vars.begin() + static_cast<std::ptrdiff_t>(i));
        }
}

// Returns true once an entry of this library has handled the call; otherwise the answer is
// ExtFunction's. The argument count is already checked against the table here, so the cases may
// index p up to their Min.
bool TSupperMacro::SuperFunction(const QString& name, TVarList& p, Variant& r)
{
    const int argc = static_cast<int>(p.size());
    const TFuncEntry* f = findFunction(name, argc);
    if (!f)
        return ExtFunction(name, p, r);
    switch (f->Id) {
    // A nil object is of the dispatch kind but does not count as an object; ISNULL treats it as
    // null instead.
    case fISOBJ: r = Variant(p[0].IsDispatch() && VarToDispatch(p[0]) != nullptr); break;
    case fISNULL: r = Variant(p[0].IsNull() || (p[0].IsDispatch() && VarToDispatch(p[0]) == nullptr)); break;
    case fCREATEOBJ:
    case fGETACTIVEOBJ: {
        const QString progID = p[0].ToString();
        // Stands outside the try block, so an exception from the privilege check reaches the macro
        // and is not turned into False like a failed creation.
        CheckPrivilege(TMacroPrivilege::StartProcess, name, {progID});
        try {
            r = DispatchValue(f->Id == fCREATEOBJ ? CreateOleObject(progID) : GetActiveOleObject(progID));
        } catch (const Exception&) {
            r = Variant();
        }
        // Creation failed or gave no object: the macro gets False, which it can test directly.
        if (!r.IsDispatch())
            r = Variant(false);
        break;
    }
    case fGETOBJPROPERTY: r = LateBoundCall(p, DISPATCH_PROPERTYGET); break;
    case fSETOBJPROPERTY: r = LateBoundCall(p, DISPATCH_PROPERTYPUT); break;
    case fDOOBJMETHOD: r = LateBoundCall(p, DISPATCH_METHOD); break;
    case fGETXMLVALUE: r = xmlValue(p[0].ToString(), this); break;
    case fGETSJDOCTREE:
    case fGETDOCTABLES: r = ProjectXml(f->Id == fGETDOCTABLES, p); break;
    default: r = XmlFunction(f->Id, p); break;
    }
    return true;
}

// The one coder shared by the program, created on first use. It is returned by reference so that
// its callbacks can be set from elsewhere; ProjectXml tests that they are set before calling them.
TProjectXmlCoder& ProjectXmlCoder()
{
    static TProjectXmlCoder coder;
    return coder;
}

Variant TSupperMacro::ProjectXml(bool document, TVarList& p)
{
    const QString file = p[0].ToString();
    // GETDOCTABLES may leave out its third argument, and class id 8000 then applies.
    const int32_t classId = document && p.size() > 2 ? p[2].ToInteger() : 8000;
    const TProjectXmlCoder& coder = ProjectXmlCoder();
    // Tested before the file, so an unset callback raises an error even when the file does not
    // exist, whereas a missing file alone quietly gives nil.
    if (!(document ? bool(coder.Document) : bool(coder.Project)))
        throw Exception(QStringLiteral("%1: 项目文档不可用").arg(document ? QStringLiteral("GETDOCTABLES") : QStringLiteral("GETSJDOCTREE")));
    if (!QFileInfo::exists(file))
        return NilDispatch();
    // A class id that names no document class is the macro's error, not a load failure.
    if (document && coder.CheckDocClass)
        coder.CheckDocClass(classId);
    // The coder fills a fresh packet whose root already holds a comment as its first child.
    auto doc = NewXmlDocument();
    TXMLNode d(docNode(doc));
    TXMLNode root = d.AppendChild(d.CreateElement(QStringLiteral("QzDataPacket")));
    root.AppendChild(d.CreateComment(QStringLiteral("Define by Korvane")));
    const QString action = QStringLiteral("Load Failed : ") + file;
    // A false result and an exception end the same way: the reason goes to the debug log, the
    // macro gets nil, and the partly filled document is dropped with doc.
    try {
        QString error;
        const bool loaded = document ? coder.Document(file, p[1].ToString(), classId, root, error)
                                     : coder.Project(file, root, error);
        if (loaded)
            return nodeValue(doc, root.Handle());
        TLogUtils::Debug(QString(), action, error);
    } catch (const Exception& e) {
        TLogUtils::Debug(QString(), action, e.Message());
    }
    return NilDispatch();
}

// Calls a member of an automation object by name: p[0] is the object, p[1] the member name and the
// rest are the arguments. The kind tells property read, property write and method apart.
Variant TSupperMacro::LateBoundCall(TVarList& p, WORD kind)
{
    IDispatch* disp = VarToDispatch(p[0]);
    const QString member = p[1].ToString();
    if (!disp)
        throw Exception(QStringLiteral("Variant is nil"));
    // Attach takes the pointer without counting it, and the AddRef below supplies the reference
    // that hold gives back. The object thus outlives the call even if the call clears the macro
    // variable it came from.
    TComPtr<IDispatch> hold = TComPtr<IDispatch>::Attach(disp);
    disp->AddRef();

    // GetIDsOfNames takes a pointer to non-const text, so the name is copied into a writable
    // buffer.
    std::u16string nameText(reinterpret_cast<const char16_t*>(member.utf16()), static_cast<size_t>(member.size()));
    LPOLESTR names[1] = {nameText.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) {
        ShowError(QStringLiteral("指定属性/方法不存在") + member);
        // The object then answers the call with "member not found".
        id = DISPID_UNKNOWN;
    }

    // For an object, "Item", 1 and "x", argc is 2; the loop below puts p[3], "x", into args[0] and
    // p[2], 1, into args[1].
    const size_t argc = p.size() > 2 ? p.size() - 2 : 0;
    std::vector<VARIANT> args(argc);
    // All slots are initialised before the first is filled, so release can clear every one of them
    // even if a conversion throws halfway.
    for (VARIANT& a : args)
        VariantInit(&a);
    DISPID namedPut = DISPID_PROPERTYPUT;
    DispParams = DISPPARAMS{};
    ExcepInfo = EXCEPINFO{};
    VARIANT result;
    VariantInit(&result);
    // Frees the converted arguments and resets DispParams, a member that would otherwise keep
    // pointers to args and namedPut after they are gone. It runs on both the normal and the
    // exception path.
    auto release = [&] {
        for (VARIANT& a : args)
            VariantClear(&a);
        DispParams = DISPPARAMS{};
    };
    HRESULT hr;
    try {
        // The last macro argument first, as automation calls expect.
        for (size_t i = 0; i < argc; ++i)
            VariantToOle(p[p.size() - 1 - i], args[i]);
        DispParams.rgvarg = argc ? args.data() : nullptr;
        DispParams.cArgs = static_cast<UINT>(argc);
        // Automation requires the new value of a property write to be named DISPID_PROPERTYPUT.
        // That name belongs to args[0], the last macro argument; any arguments before it are the
        // property's indexes.
        if (kind == DISPATCH_PROPERTYPUT) {
            DispParams.rgdispidNamedArgs = &namedPut;
            DispParams.cNamedArgs = 1;
        }
        hr = disp->Invoke(id, IID_NULL, 0, kind, &DispParams, &result, &ExcepInfo, nullptr);
    } catch (...) {
        release();
        VariantClear(&result);
        throw;
    }
    release();
    // The text is copied before the strings are freed. The called object allocates them and the
    // caller must release them; SysFreeString accepts null for those left unset.
    const QString description = BstrToQString(ExcepInfo.bstrDescription);
    SysFreeString(ExcepInfo.bstrSource);
    SysFreeString(ExcepInfo.bstrDescription);
    SysFreeString(ExcepInfo.bstrHelpFile);
    ExcepInfo = EXCEPINFO{};
    // The error is shown but does not stop the macro: the function goes on and returns whatever
    // the result holds. Only a property read adds the object's own description.
    if (hr != S_OK) {
        QString msg = QStringLiteral("Error:") + QString::number(hr);
        if (kind == DISPATCH_PROPERTYGET)
            msg += QStringLiteral("\r\n") + description;
        ShowError(msg);
    }
    Variant r = OleToVariant(result);
    VariantClear(&result);
    // A method or property write without a result returns a Byte 0 instead of Empty; a property
    // read may return Empty.
    if (kind != DISPATCH_PROPERTYGET && r.IsEmpty())
        r = Variant::Byte(0);
    return r;
}

Variant TSupperMacro::XmlFunction(int id, TVarList& p)
{
    const int argc = static_cast<int>(p.size());
    // Shorthands for argument i as text, integer and node. They rely on the table's argument
    // counts; only type tests whether the argument is there and otherwise uses its default.
    auto S = [&](int i) { return p[static_cast<size_t>(i)].ToString(); };
    auto I = [&](int i) { return p[static_cast<size_t>(i)].ToInteger(); };
    auto N = [&](int i) { return nodeArg(p[static_cast<size_t>(i)]); };
    auto type = [&](int i, int def) { return argc > i ? I(i) : def; };

    switch (id) {
    case fXMLCREATEDOC: {
        auto doc = NewXmlDocument();
        return nodeValue(doc, docNode(doc));
    }
    case fXMLCREATEDATANODE: {
        auto doc = NewXmlDocument();
        TXMLNode d(docNode(doc));
        TXMLNode root = d.AppendChild(d.CreateElement(QStringLiteral("QzDataPacket")));
        root.AppendChild(d.CreateComment(QStringLiteral("Define by Korvane")));
        return nodeValue(doc, root.Handle());
    }
    case fXMLOPENDOC:
    case fXMLOPENDATANODE: {
        std::shared_ptr<TXmlDocHolder> doc;
        try {
            // A document that cannot be loaded gives the macro nil, not an error.
            doc = LoadXmlDocument(S(0));
        } catch (const Exception&) {
            return NilDispatch();
        }
        return nodeValue(doc, id == fXMLOPENDOC ? docNode(doc) : XmlDataNodeOf(doc->Doc()));
    }
    case fXMLOPENDOCEX: return DispatchValue(XmlMan ? XmlMan->OpenDoc(S(0)) : TComPtr<IDispatch>());
    case fXMLOPENDATANODEEX: return DispatchValue(XmlMan ? XmlMan->OpenDataNode(S(0)) : TComPtr<IDispatch>());
    // Answers True whether or not there is a manager to release the document.
    case fXMLRELEASEDOC:
        if (XmlMan)
            XmlMan->ReleaseDoc(VarToDispatch(p[0]));
        return Variant(true);
    case fXMLRELEASEDOCALL:
        if (XmlMan)
            XmlMan->ReleaseAll();
        return Variant(true);
    case fXMLSETDATANODE: {
        std::shared_ptr<TXmlDocHolder> doc;
        try {
            // A parse error leaves doc null, which becomes nil below.
            doc = ParseXmlDocument(S(0));
        } catch (const Exception&) {
        }
        return doc ? nodeValue(doc, XmlDataNodeOf(doc->Doc())) : NilDispatch();
    }
    case fXMLGETTEXT: return Variant(requireNode(N(0))->Handle().XML());
    case fXMLFORMAT:
        XmlFormat(requireNode(N(0))->Handle());
        return Variant(true);
    case fXMLSAVETOFILE: {
        const QString file = S(1);
        // The privilege check comes before the try block so that its exception is not reported as
        // a plain False. Failures inside the block, a nil node among them, do give False.
        CheckPrivilege(TMacroPrivilege::WriteFile, QStringLiteral("XMLSAVETOFILE"), {file});
        try {
            TXmlNodeObject* n = requireNode(N(0));
            // Whichever node is passed, its whole document is saved. The declaration names gb2312
            // unless a third argument gives another encoding.
            xmlNode* doc = ownerDocument(n->Node());
            // The declaration is replaced; a value holding the old one keeps it.
            if (doc->children && doc->children->type == XML_PI_NODE)
                n->Holder()->Unlink(doc->children);
            SetXMLDeclaration(TXMLNode(doc), argc > 2 ? S(2) : QStringLiteral("gb2312"));
            SaveXMLDocumentToFile(TXMLNode(doc), file);
            return Variant(true);
        } catch (const Exception&) {
            return Variant(false);
        }
    }
    case fXMLGETNODE: {
        TXmlNodeObject* n = requireNode(N(0));
        const QByteArray ident = S(1).toUtf8();
        // xmlGetID knows only attributes that libxml2 has registered as IDs, and it returns the
        // attribute; its parent is the element wanted.
        xmlAttr* a = xmlGetID(n->Node()->doc, reinterpret_cast<const xmlChar*>(ident.constData()));
        return nodeValue(n->Holder(), a ? a->parent : nullptr);
    }
    case fXMLGETCHILDNODE: {
        TXmlNodeObject* n = N(0);
        if (!n)
            return NilDispatch();
        // The optional third argument is a 1-based index among the matches of the last path part;
        // without it the first match is taken.
        return nodeValue(n->Holder(), findPath(n->Node(), S(1), argc > 2 ? I(2) : 0));
    }
    case fXMLNEWCHILDNODE: {
        TXmlNodeObject* n = requireNode(N(0));
        // The element is created by the document that owns the parent, so it belongs to the same
        // tree before it is appended.
        TXMLNode owner(ownerDocument(n->Node()));
        TXMLNode e = n->Handle().AppendChild(owner.CreateElement(S(1)));
        return nodeValue(n->Holder(), e.Handle());
    }
    case fXMLREMOVECHILDNODE: {
        TXmlNodeObject* n = requireNode(N(0));
        // The second argument is either a path or a node value. A path that finds nothing, or a
        // nil node, gives nil.
        xmlNode* child = p[1].IsText() ? findPath(n->Node(), S(1), 0) : (N(1) ? N(1)->Node() : nullptr);
        if (!child)
            return NilDispatch();
        // Only a direct child may be removed: a path such as "a\b" finds a grandchild and raises
        // this error.
        if (child->parent != n->Node())
            throw Exception(QStringLiteral("要删除的节点不是此节点的子节点"));
        n->Holder()->Unlink(child);
        return nodeValue(n->Holder(), child);
    }
    case fXMLWRITE: {
        TXmlNodeObject* n = requireNode(N(0));
        const QString name = S(1);
        typedWrite(TWriteTarget::Child, n->Handle(), name, p[2], type(3, -1));
        // The first node matching the name is looked up after the write and returned. If nothing
        // was written and no such child existed, the null is passed on.
        const std::vector<xmlNode*> found = XmlSelectNodes(n->Node(), name);
        return nodeValue(n->Holder(), found.empty() ? nullptr : found.front());
    }
    case fXMLREAD: {
        TXmlNodeObject* n = N(0);
        xmlNode* found = n ? findPath(n->Node(), S(1), 0) : nullptr;
        return typedRead(TXMLNode(found), nullptr, type(2, 0));
    }
    case fXMLWRITEATTR: {
        TXmlNodeObject* n = requireNode(N(0));
        // In libxml2 only elements carry attributes, so a document or text node is turned away
        // before the writer gets it.
        if (n->Node()->type != XML_ELEMENT_NODE)
            throw Exception(QStringLiteral("属性只能写在元素上"));
        typedWrite(TWriteTarget::Attribute, n->Handle(), S(1), p[2], type(3, -1));
        return Variant(true);
    }
    case fXMLREADATTR: {
        TXmlNodeObject* n = requireNode(N(0));
        const QString attr = S(1);
        return typedRead(n->Handle(), &attr, type(2, 0));
    }
    case fXMLWRITENODE: {
        TXmlNodeObject* n = requireNode(N(0));
        // A negative type is resolved here only to ask writes; typedWrite gets t unchanged and
        // resolves it again by the same rule. A value that writes nothing, such as 0, leaves the
        // old children in place.
        const int t = type(2, -1);
        // The writer replaces the content; values that hold the old children keep them.
        if (writes(t < 0 ? writeTypeOf(p[1]) : t, p[1]))
            n->Holder()->UnlinkChildren(n->Node());
        typedWrite(TWriteTarget::Node, n->Handle(), QString(), p[1], t);
        return Variant(true);
    }
    case fXMLREADNODE: {
        TXmlNodeObject* n = N(0);
        return typedRead(TXMLNode(n ? n->Node() : nullptr), nullptr, type(1, 0));
    }
    case fXMLGETCHILDCOUNT: {
        int32_t count = 0;
        // Counts children of every kind, so text and comment nodes are included. XMLGETCHILD walks
        // the same list, which makes this count its highest valid position.
        for (xmlNode* c = requireNode(N(0))->Node()->children; c; c = c->next)
            ++count;
        return Variant(count);
    }
    case fXMLGETCHILD: {
        TXmlNodeObject* n = requireNode(N(0));
        int pos = I(1);
        // Positions start at 1: for 3 the counter reaches 0 at the third child. Zero and negative
        // positions skip the loop and give nil, as does one past the end.
        if (pos >= 1)
            for (xmlNode* c = n->Node()->children; c; c = c->next)
                if (--pos == 0)
                    return nodeValue(n->Holder(), c);
        return NilDispatch();
    }
    case fXMLGETCHILDNODECOUNT: {
        TXmlNodeObject* n = N(0);
        return Variant(int32_t(n ? countPath(n->Node(), S(1)) : 0));
    }
    case fXMLGETNODENAME: return Variant(requireNode(N(0))->Handle().NodeName());
    case fXMLTRANSFORM: {
        // Both arguments may be any node accepted by nodeArg; the transformation works on the
        // whole documents they belong to and returns its result as a value, not as a node of
        // either.
        TXmlNodeObject* doc = requireNode(nodeArg(p[0], true));
        TXmlNodeObject* style = requireNode(nodeArg(p[1], true));
        return Variant(XmlTransform(doc->Node()->doc, style->Node()->doc));
    }
    default: return Variant();
    }
}
