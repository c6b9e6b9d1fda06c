// The super library's web, JSON, digest and coding groups: URL and form
// coding, the JSON writer and JSON objects, MD5/HMAC digests, CRC-64, Base64,
// text splitting into arrays and the wait for a file that another holds.
#include "SuperMacro.h"

#include "CRC64.h"
#include "ClientLog.h"
#include "DateUtils.h"
#include "DigestUtils.h"
#include "HttpFileTransfer.h"
#include "HttpRequest.h"
#include "NetUtils.h"
#include "SysFuns.h"

#include <QFile>
#include <QHash>
#include <QMessageAuthenticationCode>

#include <nlohmann/json.hpp>

namespace {

using TJson = nlohmann::ordered_json;

// A JSON object held in a macro value: the shared document and where in it
// this object stands, so members handed out edit the document they came from.
class TJsonObject : public TVarObject {
public:
    // The default path is the empty pointer, which names the whole document, so a freshly parsed
    // text needs no path.
    TJsonObject(std::shared_ptr<TJson> root, TJson::json_pointer path = {}) : Root(std::move(root)), Path(std::move(path)) {}
    QString ClassName() const override { return QStringLiteral("ISuperObject"); }
    // Looked up again on each call, because another handle on the same document may have deleted
    // or replaced what stood at Path; the answer is then null. The path goes by position: after
    // element 0 of an array is deleted, a handle at index 1 shows what used to be element 2. Don't
    // keep the raw pointer across an edit of the document.
    TJson* Node() const { return Root->contains(Path) ? &Root->at(Path) : nullptr; }

    // Shared by the handles taken from one document, so a member handed to a script keeps the
    // document alive after the script drops the outer object.
    std::shared_ptr<TJson> Root;
    // Counted from Root, not from the handle this one was taken from.
    TJson::json_pointer Path;
};

Variant jsonValue(std::shared_ptr<TJson> root, TJson::json_pointer path = {})
{
    return Variant(std::static_pointer_cast<TVarObject>(std::make_shared<TJsonObject>(std::move(root), std::move(path))));
}

// An object value holding no object. It is not the same as Variant::Null(): JsonValEx writes it as
// null through its object branch, and JSONMERGE ignores it as a second argument instead of parsing
// its text.
Variant nilValue() { return Variant(std::shared_ptr<TVarObject>()); }

// The JSON node a macro value holds; null for nil, Null or any other value.
TJson* jsonNode(const Variant& v)
{
    if (v.Kind() != TVarKind::Object)
        return nullptr;
    // The cast gives null both for nil and for an object of another class, so one test covers
    // both. The returned node belongs to the document, not to the caller.
    const auto* o = dynamic_cast<const TJsonObject*>(v.ToObject().get());
    return o ? o->Node() : nullptr;
}

// Unlike jsonNode, this also gives a handle whose path no longer exists. It serves callers that
// need Root and Path themselves and make their own check that the node is there.
const TJsonObject* jsonObject(const Variant& v)
{
    return v.Kind() == TVarKind::Object ? dynamic_cast<const TJsonObject*>(v.ToObject().get()) : nullptr;
}

// Lenient JSON to strict JSON: single-quoted strings, unquoted member names,
// comments and trailing commas are accepted. Anything else is left for the
// strict parser to refuse.
std::string strictJson(const QString& text)
{
    // The scan works on UTF-8 bytes. The quotes, brackets and signs it looks for are ASCII, and no
    // byte of a multi-byte character equals one of them, so other text passes through whole.
    const std::string in = text.toStdString();
    std::string out;
    out.reserve(in.size() + 16);
    const size_t n = in.size();
    // Index of the next character that is neither blank nor inside a comment.
    auto skipBlank = [&](size_t i) {
        while (i < n) {
            if (isspace(static_cast<unsigned char>(in[i]))) {
                ++i;
            } else if (in[i] == '/' && i + 1 < n && in[i + 1] == '/') {
                while (i < n && in[i] != '\n')
                    ++i;
            } else if (in[i] == '/' && i + 1 < n && in[i + 1] == '*') {
                // A block comment that is not closed swallows the rest of the text.
                const size_t end = in.find("*/", i + 2);
                i = end == std::string::npos ? n : end + 2;
            } else {
                break;
            }
        }
        return i;
    };
    size_t i = 0;
    while (i < n) {
        const char c = in[i];
        if (c == '"' || c == '\'') {
            out += '"';
            // Only the quote that opened the string ends it, so "it's" stays one string.
            for (++i; i < n && in[i] != c; ++i) {
                if (in[i] == '\\' && i + 1 < n) {
                    // \' is no legal JSON escape, so the backslash is dropped. Other escapes are
                    // copied as a pair, which keeps an escaped quote from ending the string here.
                    if (in[i + 1] == '\'') {
                        out += '\'';
                    } else {
                        out += in[i];
                        out += in[i + 1];
                    }
                    ++i;
                } else if (in[i] == '"') {
                    // Reached only inside single quotes, where a double quote is plain text: 'a"b'
                    // becomes "a\"b".
                    out += "\\\"";
                } else {
                    out += in[i];
                }
            }
            out += '"';
            ++i;
        } else if (c == '/' && i + 1 < n && (in[i + 1] == '/' || in[i + 1] == '*')) {
            i = skipBlank(i);
            out += ' ';
        } else if (c == ',') {
            const size_t next = skipBlank(i + 1);
            if (next >= n || (in[next] != '}' && in[next] != ']'))
                out += ',';
            i = next;
        } else if (isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            // A word counts as a member name only when a colon follows, blanks and comments aside:
            // {a:true} becomes {"a":true}, with true left bare. The exponent of 1e5 also comes
            // through here and leaves unchanged, as no colon follows it.
            size_t j = i;
            while (j < n && (isalnum(static_cast<unsigned char>(in[j])) || in[j] == '_' || in[j] == '$'))
                ++j;
            const std::string word = in.substr(i, j - i);
            const size_t next = skipBlank(j);
            if (next < n && in[next] == ':')
                out += '"' + word + '"';
            else
                out += word;
            // Goes on from the end of the word, not from next, so that the main loop deals with
            // the blanks or comments in between.
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// nil when the text is no JSON.
Variant parseJson(const QString& text)
{
    // The last argument turns parser exceptions off, so bad text comes back as a discarded value.
    // The top level may be of any JSON kind: a bare 5 also becomes a JSON object value, with data
    // type 4.
    TJson j = TJson::parse(strictJson(text), nullptr, false);
    if (j.is_discarded())
        return nilValue();
    return jsonValue(std::make_shared<TJson>(std::move(j)));
}

// "a.b[1]" to a pointer; false when a part is malformed.
bool memberPath(const QString& path, TJson::json_pointer& out)
{
    // Empty parts are skipped, so "a..b" means "a.b" and an empty path names the object itself.
    // When the result is false, out may already hold the parts before the bad one.
    const QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const int bracket = part.indexOf(QLatin1Char('['));
        // A part may start with its bracket, as in "[2]", which indexes the current node without
        // naming a member.
        const QString name = bracket < 0 ? part : part.left(bracket);
        if (!name.isEmpty())
            out /= name.toStdString();
        QString rest = bracket < 0 ? QString() : part.mid(bracket);
        while (!rest.isEmpty()) {
            // Takes one index per round: "a[1][2]" gives a, 1, 2. At least one character must
            // stand between the brackets and the rest must begin with "[", so "a[]", "a[x]",
            // "a[-1]" and "a[1]b" are refused.
            const int close = rest.indexOf(QLatin1Char(']'));
            bool ok = false;
            const int index = close > 1 && rest.startsWith(QLatin1Char('[')) ? rest.mid(1, close - 1).toInt(&ok) : 0;
            if (!ok || index < 0)
                return false;
            out /= static_cast<size_t>(index);
            rest = rest.mid(close + 1);
        }
    }
    return true;
}

// Where the member at path stands, when there is one.
bool findMember(const TJsonObject& o, const QString& path, TJson::json_pointer& at)
{
    TJson::json_pointer rel;
    if (!o.Node() || !memberPath(path, rel))
        return false;
    // rel starts at this object, while at counts from the document root, ready for use with
    // o.Root. It is also filled in when nothing stands there, so use it only after a true result.
    at = o.Path / rel;
    // contains can throw instead of answering when a token does not suit an array, such as a
    // member name used on one. To the callers that is simply a missing member.
    try {
        return o.Root->contains(at);
    } catch (const TJson::exception&) {
        return false;
    }
}

// Same kinds merge (members by name, arrays by position); otherwise replace.
void mergeJson(TJson& dst, const TJson& src)
{
    // Works in place and recursively. Members of dst that src lacks stay, and new ones go to the
    // end: {"a":1,"b":{"x":1}} merged with {"b":{"y":2},"a":3} gives {"a":3,"b":{"x":1,"y":2}}.
    // src must not lie inside dst, since adding members may move or change it during the walk.
    if (dst.is_object() && src.is_object()) {
        for (auto it = src.begin(); it != src.end(); ++it) {
            if (dst.contains(it.key()))
                mergeJson(dst[it.key()], it.value());
            else
                dst[it.key()] = it.value();
        }
    } else if (dst.is_array() && src.is_array()) {
        // Elements pair up by position and a longer dst keeps its tail: [1,2] merged with [9]
        // gives [9,2], and [1] with [9,8] gives [9,8].
        for (size_t i = 0; i < src.size(); ++i) {
            if (i < dst.size())
                mergeJson(dst[i], src[i]);
            else
                dst.push_back(src[i]);
        }
    } else {
        dst = src;
    }
}

// JSONDATATYPE hands these numbers to scripts, and JSONISNULL, JSONISOBJ and JSONISARRAY compare
// with 0, 5 and 6, so they must change together. A missing node and a JSON null both give 0; 3 is
// not used.
int jsonType(const TJson* j)
{
    if (!j)
        return 0;
    switch (j->type()) {
    case TJson::value_t::boolean: return 1;
    case TJson::value_t::number_float: return 2;
    case TJson::value_t::number_integer:
    case TJson::value_t::number_unsigned: return 4;
    case TJson::value_t::object: return 5;
    case TJson::value_t::array: return 6;
    case TJson::value_t::string: return 7;
    default: return 0;
    }
}

// A JSON value as a macro value: objects (and arrays when index < 0) stay
// JSON objects; an array with index >= 0 gives that element.
Variant toMacroValue(const std::shared_ptr<TJson>& root, const TJson::json_pointer& path, int index)
{
    // A path that leads nowhere and a JSON null both end as Null, so a script cannot tell them
    // apart by the value.
    if (!root->contains(path))
        return Variant::Null();
    const TJson& j = root->at(path);
    switch (j.type()) {
    case TJson::value_t::boolean: return Variant(j.get<bool>());
    case TJson::value_t::number_float: return Variant(j.get<double>());
    case TJson::value_t::number_integer: return Variant(j.get<int64_t>());
    // The parser stores whole numbers without a minus sign as unsigned, so an ordinary 5 arrives
    // here and not in the case above.
    case TJson::value_t::number_unsigned: return Variant(static_cast<int64_t>(j.get<uint64_t>()));
    case TJson::value_t::string: return Variant(QString::fromStdString(j.get<std::string>()));
    // The handle shares the root, so a merge or delete made through it shows in the document it
    // came from.
    case TJson::value_t::object: return jsonValue(root, path);
    case TJson::value_t::array:
        if (index < 0)
            return jsonValue(root, path);
        if (static_cast<size_t>(index) >= j.size())
            return Variant::Null();
        // The index is used up by this step; with -1 below it, element 0 of [[1,2]] comes back as
        // the array [1,2] and is not indexed again.
        return toMacroValue(root, path / static_cast<size_t>(index), -1);
    default: return Variant::Null();
    }
}

// A value that is no JSON object gives Null. The index matters only when the node is an array; for
// other kinds the value itself is returned.
Variant convertJson(const Variant& v, int index)
{
    const TJsonObject* o = jsonObject(v);
    return o ? toMacroValue(o->Root, o->Path, index) : Variant::Null();
}

// Qt takes the message first and the key second. Both are turned into bytes with the same
// encoding, and the Base64 is made from the raw digest bytes, not from their hex text.
QString hmacBase64(QCryptographicHash::Algorithm alg, const QString& text, const QString& key, const QString& encoding)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(TNetUtils::EncodeText(text, encoding), TNetUtils::EncodeText(key, encoding), alg)
            .toBase64());
}

// Lets the calls below read optional arguments without checking the count; a missing one reads as
// an empty text.
QString optText(const TVarList& p, size_t i) { return i < p.size() ? p[i].ToString() : QString(); }

// A new function needs an id here, a row in g_ext and a case in ExtFunction.
enum TExtFunc : int {
    fJSON, fJSONVAL, fTOJSON, fTOJSONARRAY, fJSONARRAY, fJSONOBJECT, fJSONMERGE, fJSONDELETE, fJSONOBJVALUE,
    fJSONVALUE, fJSONARRAYSIZE, fJSONARRAYVALUE, fJSONISNULL, fJSONISOBJ, fJSONISARRAY, fJSONDATATYPE,
    fENCODINGREQUEST, fPARAMSENCODE, fURLENCODE, fURLDECODE, fCONTACTURL, fGETURLPARAM, fDATETIMETOGMT,
    fGETMIMETYPE, fSPLITSTR, fMD5, fMD5FILE, fHMACMD5FILE, fHMACMD5, fHMACSHA1, fHMACSHA256, fCRC64, fFILECRC64,
    fENCODEBASE64, fDECODEBASE64, fWAITFILE, fZIPFILE, fZIPFILEARY, fUNZIPFILE, fHTTPGET, fHTTPPOST, fHTTPHEAD,
    fDOWNLOADFILE, fDOWNLOADFILEEX, fHTTPPUTFILE,
};

// Min and Max are inclusive argument counts.
struct TExtEntry {
    const char* Name;
    TExtFunc Id;
    int Min;
    int Max;  // -1: no upper bound
};

// ExtFunction reads arguments below Min straight from p with no check of its own, so lowering a
// Min means guarding those reads. HTTPPOST, for one, relies on 2 for p[0] and p[1]. Names must be
// unique, since a later row would replace an earlier one in the index.
const TExtEntry g_ext[] = {
    {"JSON", fJSON, 1, 1},
    {"JSONVAL", fJSONVAL, 2, 2},
    {"TOJSON", fTOJSON, 0, -1},
    {"TOJSONARRAY", fTOJSONARRAY, 0, -1},
    {"JSONARRAY", fJSONARRAY, 0, -1},
    {"JSONOBJECT", fJSONOBJECT, 1, -1},
    {"JSONMERGE", fJSONMERGE, 2, 2},
    {"JSONDELETE", fJSONDELETE, 2, 2},
    {"JSONOBJVALUE", fJSONOBJVALUE, 2, 3},
    {"JSONVALUE", fJSONVALUE, 1, 1},
    {"JSONARRAYSIZE", fJSONARRAYSIZE, 1, 1},
    {"JSONARRAYVALUE", fJSONARRAYVALUE, 2, 2},
    {"JSONISNULL", fJSONISNULL, 1, 1},
    {"JSONISOBJ", fJSONISOBJ, 1, 1},
    {"JSONISARRAY", fJSONISARRAY, 1, 1},
    {"JSONDATATYPE", fJSONDATATYPE, 1, 1},
    {"ENCODINGREQUEST", fENCODINGREQUEST, 1, 2},
    {"PARAMSENCODE", fPARAMSENCODE, 1, 1},
    {"URLENCODE", fURLENCODE, 1, 1},
    {"URLDECODE", fURLDECODE, 1, 1},
    {"CONTACTURL", fCONTACTURL, 2, 2},
    {"GETURLPARAM", fGETURLPARAM, 2, 2},
    {"DATETIMETOGMT", fDATETIMETOGMT, 1, 1},
    {"GETMIMETYPE", fGETMIMETYPE, 1, 1},
    {"SPLITSTR", fSPLITSTR, 2, 3},
    {"MD5", fMD5, 1, 2},
    {"MD5FILE", fMD5FILE, 1, 2},
    {"HMACMD5FILE", fHMACMD5FILE, 1, 2},
    {"HMACMD5", fHMACMD5, 2, 3},
    {"HMACSHA1", fHMACSHA1, 2, 3},
    {"HMACSHA256", fHMACSHA256, 2, 3},
    {"CRC64", fCRC64, 1, 1},
    {"FILECRC64", fFILECRC64, 1, 1},
    {"ENCODEBASE64", fENCODEBASE64, 1, 2},
    {"DECODEBASE64", fDECODEBASE64, 1, 2},
    {"WAITFILE", fWAITFILE, 2, 2},
    {"ZIPFILE", fZIPFILE, 3, 4},
    {"ZIPFILEARY", fZIPFILEARY, 3, 4},
    {"UNZIPFILE", fUNZIPFILE, 2, 2},
    {"HTTPGET", fHTTPGET, 1, 4},
    {"HTTPPOST", fHTTPPOST, 2, 4},
    {"HTTPHEAD", fHTTPHEAD, 1, 4},
    {"DOWNLOADFILE", fDOWNLOADFILE, 2, 2},
    {"DOWNLOADFILEEX", fDOWNLOADFILEEX, 2, 4},
    {"HTTPPUTFILE", fHTTPPUTFILE, 2, 5},
};

// The lookup is case-sensitive, so the name must arrive in upper case. A wrong argument count
// gives the same null as an unknown name, and ExtFunction then reports the call as not its own.
const TExtEntry* findExt(const QString& name, int argc)
{
    // Built once, on the first call. The entries point into the static table, so they stay valid
    // for the whole run of the program.
    static const auto index = [] {
        QHash<QString, const TExtEntry*> h;
        for (const TExtEntry& e : g_ext)
            h.insert(QLatin1String(e.Name), &e);
        return h;
    }();
    const TExtEntry* e = index.value(name);
    return e && argc >= e->Min && (e->Max < 0 || argc <= e->Max) ? e : nullptr;
}

bool isHex(const TVarList& p, size_t i) { return optText(p, i).compare(QLatin1String("Hex"), Qt::CaseInsensitive) == 0; }

} // namespace

QString TSupperMacro::JsonString(const QString& txt)
{
    QString out;
    out.reserve(txt.size() + 8);
    for (const QChar ch : txt) {
        switch (ch.unicode()) {
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default:
            // A raw control character makes the text no JSON at all.
            if (ch.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    return out;
}

void TSupperMacro::JsonValEx(QString& ans, const QString& name, const Variant& val, bool chkAry)
{
    // An empty name writes the bare value, which is how array elements and the JSON function use
    // this method.
    if (!name.isEmpty())
        ans += QLatin1Char('"') + JsonString(name) + QLatin1String("\":");
    // The number kinds are written without quotes. Kinds not listed here go on to the text
    // handling after the switch and come out quoted.
    switch (val.Kind()) {
    case TVarKind::Byte:
    case TVarKind::Word:
    case TVarKind::LongWord:
    case TVarKind::Integer:
    case TVarKind::Int64:
    case TVarKind::Double:
    case TVarKind::Currency: ans += val.ToString(); return;
    case TVarKind::Date: {
        // Written to the whole second, for instance "2024-03-05T14:07:09Z"; fractions are dropped.
        const QDateTime t = QDateTimeFromDateTime(val.RawDouble());
        ans += QLatin1Char('"') + t.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T')
            + t.time().toString(QStringLiteral("HH:mm:ss")) + QLatin1String("Z\"");
        return;
    }
    case TVarKind::Object: {
        // Three outcomes: nil is null, a JSON handle is dumped from its own node down, and an
        // object of another class, or a handle whose node is gone, becomes {}.
        const auto& o = val.ToObject();
        if (!o)
            ans += QLatin1String("null");
        else if (const TJson* j = jsonNode(val))
            ans += QString::fromStdString(j->dump());
        else
            ans += QLatin1String("{}");
        return;
    }
    default: break;
    }
    const QString text = val.ToString();
    // The value's text is tried as an array name first: with an array A holding 1 and "x", the
    // text A gives [1,"x"]. Elements are written with chkAry false, so an element that happens to
    // spell an array's name stays text, and an array that contains its own name cannot recurse
    // without end.
    if (chkAry) {
        if (const TVarList* ary = FindArray(text)) {
            ans += QLatin1Char('[');
            for (size_t i = 0; i < ary->size(); ++i) {
                if (i)
                    ans += QLatin1Char(',');
                JsonValEx(ans, QString(), (*ary)[i], false);
            }
            ans += QLatin1Char(']');
            return;
        }
    }
    ans += QLatin1Char('"') + JsonString(text) + QLatin1Char('"');
}

QString TSupperMacro::JsonVal(const QString& name, const Variant& val)
{
    QString ans;
    JsonValEx(ans, name, val, true);
    return ans;
}

// False means that the name or its argument count is not handled here and r is untouched. Errors
// inside a function leave as exceptions or as its own result value.
bool TSupperMacro::ExtFunction(const QString& name, TVarList& p, Variant& r)
{
    const TExtEntry* f = findExt(name, static_cast<int>(p.size()));
    if (!f)
        return false;
    // Arguments are taken as name and value pairs, so an odd count raises. 'a', 1, 'b', 'x' gives
    // {"a":1, "b":"x"}, and no arguments give {}.
    const auto toJson = [&] {
        if (p.size() % 2)
            throw Exception(QStringLiteral("参数个数错，必须是双数（name,val）"));
        QString ans = QStringLiteral("{");
        for (size_t i = 0; i < p.size(); i += 2) {
            if (i)
                ans += QLatin1String(", ");
            JsonValEx(ans, p[i].ToString(), p[i + 1], true);
        }
        return ans + QLatin1Char('}');
    };
    const auto toJsonArray = [&] {
        QString ans = QStringLiteral("[");
        for (size_t i = 0; i < p.size(); ++i) {
            if (i)
                ans += QLatin1String(", ");
            JsonValEx(ans, QString(), p[i], true);
        }
        return ans + QLatin1Char(']');
    };
    switch (f->Id) {
    case fJSON: r = JsonVal(QString(), p[0]); break;
    case fJSONVAL: r = JsonVal(p[0].ToString(), p[1]); break;
    case fTOJSON: r = toJson(); break;
    case fTOJSONARRAY: r = toJsonArray(); break;
    // Goes through text, so the result is a new document: JSON objects passed as arguments are
    // copied into it, and later edits of them do not show here.
    case fJSONARRAY: r = parseJson(toJsonArray()); break;
    // A single argument is parsed as JSON text; with more, they are pairs as in TOJSON, and an odd
    // count raises.
    case fJSONOBJECT: r = parseJson(p.size() == 1 ? p[0].ToString() : toJson()); break;
    case fJSONMERGE: {
        // The result is the first argument's own handle, merged in place. When it holds no JSON
        // node it comes back unchanged.
        r = p[0];
        TJson* dst = jsonNode(p[0]);
        if (!dst)
            break;
        if (const TJson* src = jsonNode(p[1])) {
            const TJson copy = *src;  // the other may be a part of this one
            mergeJson(*dst, copy);
        } else if (p[1].Kind() != TVarKind::Object) {
            // A second argument that is no object is read as lenient JSON text. Text that does not
            // parse leaves the target as it was.
            const TJson parsed = TJson::parse(strictJson(p[1].ToString()), nullptr, false);
            if (!parsed.is_discarded())
                mergeJson(*dst, parsed);
        }
        break;
    }
    case fJSONDELETE: {
        r = nilValue();
        const TJsonObject* o = jsonObject(p[0]);
        TJson::json_pointer at;
        // An empty pointer means the path named the document root, which has no parent to be
        // erased from. As with a missing member, the result is nil.
        if (!o || !findMember(*o, p[1].ToString(), at) || at.empty())
            break;
        TJson& parent = o->Root->at(at.parent_pointer());
        // Copied before the erase destroys it. The copy becomes a document of its own, so the
        // script can go on using what it removed.
        auto removed = std::make_shared<TJson>(o->Root->at(at));
        // The last token of the pointer is a member name under an object, but a decimal index
        // under an array, where the later elements then move up by one.
        if (parent.is_object())
            parent.erase(at.back());
        else
            parent.erase(static_cast<size_t>(std::stoul(at.back())));
        r = jsonValue(std::move(removed));
        break;
    }
    case fJSONOBJVALUE: {
        const TJsonObject* o = jsonObject(p[0]);
        TJson::json_pointer at;
        // With a as [5,6], the path 'a[1]' and the path 'a' with third argument 1 both give 6.
        // Without a third argument an array comes back as a JSON object value.
        r = o && findMember(*o, p[1].ToString(), at) ? toMacroValue(o->Root, at, p.size() > 2 ? p[2].ToInteger() : -1)
                                                      : Variant::Null();
        break;
    }
    case fJSONVALUE: r = convertJson(p[0], -1); break;
    case fJSONARRAYVALUE: r = convertJson(p[0], p[1].ToInteger()); break;
    case fJSONARRAYSIZE: {
        const TJson* j = jsonNode(p[0]);
        // -1 sets a value that is no array apart from an empty array, which gives 0.
        r = Variant(j && j->is_array() ? static_cast<int32_t>(j->size()) : -1);
        break;
    }
    // Also true for an argument that is no JSON object at all, such as a plain text, because
    // jsonNode gives null for it.
    case fJSONISNULL: r = Variant(jsonType(jsonNode(p[0])) == 0); break;
    case fJSONISOBJ: r = Variant(jsonType(jsonNode(p[0])) == 5); break;
    case fJSONISARRAY: r = Variant(jsonType(jsonNode(p[0])) == 6); break;
    case fJSONDATATYPE: r = Variant::Byte(static_cast<uint8_t>(jsonType(jsonNode(p[0])))); break;
    case fENCODINGREQUEST: r = TNetUtils::EnCodingRequest(p[0].ToString(), optText(p, 1)); break;
    case fPARAMSENCODE: r = TNetUtils::ParamsEncode(p[0].ToString()); break;
    case fURLENCODE: r = TNetUtils::UrlEncode(p[0].ToString()); break;
    case fURLDECODE: r = TNetUtils::UrlDecode(p[0].ToString()); break;
    case fCONTACTURL: r = JoinUrlPath(p[0].ToString(), p[1].ToString()); break;
    case fGETURLPARAM: r = TNetUtils::GetUrlParam(p[0].ToString(), p[1].ToString()); break;
    case fDATETIMETOGMT: r = TNetUtils::DateTimeToGmt(p[0].ToDouble()); break;
    case fGETMIMETYPE: r = GetMIMETypeFromFile(p[0].ToString()); break;
    case fSPLITSTR: {
        QChar sep = QLatin1Char(',');
        if (p.size() > 2) {
            // Only the first character counts, so "; " splits at the semicolon alone. An empty
            // text or a first character above code 255 raises.
            const QString s = p[2].ToString();
            if (s.isEmpty() || s[0].unicode() > 255)
                throw Exception(QStringLiteral("SPLITSTR的分隔符必须是一个单字节字符"));
            sep = s[0];
        }
        QStringList pieces;
        SplitToStrings(pieces, p[1].ToString(), sep);
        const QString arrayName = p[0].ToString();
        // The array must already exist; otherwise the pieces are dropped, but their count is still
        // returned.
        if (FindArray(arrayName))
            SetArrayList(arrayName, pieces);
        r = Variant(static_cast<int32_t>(pieces.size()));
        break;
    }
    case fMD5: r = isHex(p, 1) ? StrMD5HexEnc(p[0].ToString()) : StrMD5Base64(p[0].ToString()); break;
    case fMD5FILE:
    case fHMACMD5FILE: r = isHex(p, 1) ? FileMD5Hex(p[0].ToString()) : FileMD5Base64(p[0].ToString()); break;
    case fHMACMD5: r = hmacBase64(QCryptographicHash::Md5, p[0].ToString(), p[1].ToString(), optText(p, 2)); break;
    case fHMACSHA1: r = hmacBase64(QCryptographicHash::Sha1, p[0].ToString(), p[1].ToString(), optText(p, 2)); break;
    case fHMACSHA256:
        r = hmacBase64(QCryptographicHash::Sha256, p[0].ToString(), p[1].ToString(), optText(p, 2));
        break;
    // Given as decimal text, because the upper half of the unsigned 64-bit range does not fit a
    // signed integer.
    case fCRC64: r = QString::number(CRC64String(0, p[0].ToString())); break;
    case fFILECRC64: {
        uint64_t crc = 0;
        // An empty text reports failure, which keeps it apart from a checksum of zero, written as
        // "0".
        r = CRC64File(p[0].ToString(), crc, 0, 0) ? QString::number(crc) : QString();
        break;
    }
    case fENCODEBASE64: r = TNetUtils::EnCodeBase64(p[0].ToString(), optText(p, 1)); break;
    case fDECODEBASE64: r = TNetUtils::DeCodeBase64(p[0].ToString(), optText(p, 1)); break;
    case fWAITFILE: r = Variant(WaitFileUnlocked(p[0].ToString(), p[1].ToInteger())); break;
    case fZIPFILE:
    case fZIPFILEARY: {
        const QString archive = p[0].ToString();
        // Must stay ahead of ZipFiles, which replaces the archive.
        CheckPrivilege(TMacroPrivilege::WriteFile, name, {archive});
        QStringList files;
        // Names may be parted by commas or line breaks and empty ones are skipped. A file name
        // that itself holds a comma can only be passed through ZIPFILEARY, which takes the names
        // from a macro array.
        if (f->Id == fZIPFILE)
            files = p[1].ToString().replace(QLatin1Char(','), QLatin1Char('\n')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        else
            GetArrayList(p[1].ToString(), files);
        ZipFiles(archive, files, p[2].ToBool(), optText(p, 3));
        r = Variant(true);
        break;
    }
    case fHTTPGET: {
        const QString url = p[0].ToString();
        // The argument order depends on the count. With four, the second goes to the request's
        // last parameter, the third is the number and the fourth its third parameter. With fewer,
        // the number comes second and that third parameter last.
        if (p.size() == 4)
            r = TNetUtils::HttpRequest(url, QString(), p[3].ToString(), p[2].ToInteger(), p[1].ToString());
        else
            r = TNetUtils::HttpRequest(url, QString(), optText(p, 2), p.size() > 1 ? p[1].ToInteger() : 0, QString());
        SetLastError(TNetUtils::NetLastError());
        // Null means no answer came; an empty answer is not Null and leaves no note. A later
        // failure overwrites the note of an earlier one.
        if (r.IsNull())
            FUnansweredFetch = QStringLiteral("HTTPGET 没有得到回答 (%1)").arg(TNetUtils::NoAnswerReason());
        break;
    }
    case fHTTPPOST:
        // The number is the third argument here and the text after it the fourth, unlike in
        // HTTPGET's shorter form.
        r = TNetUtils::HttpRequest(p[0].ToString(), p[1].ToString(), optText(p, 3), p.size() > 2 ? p[2].ToInteger() : 0,
                                   QString());
        SetLastError(TNetUtils::NetLastError());
        if (r.IsNull())
            FUnansweredFetch = QStringLiteral("HTTPPOST 没有得到回答 (%1)").arg(TNetUtils::NoAnswerReason());
        break;
    case fHTTPHEAD: {
        TSecretAnswerScope secret(true);  // error answers stay out of the log
        QString headers;
        const bool ok = DoHttpHead(p[0].ToString(), optText(p, 1), p.size() > 2 ? p[2].ToInteger() : 0, headers,
                                   optText(p, 3));
        r = ok ? Variant(headers) : Variant::Null();
        SetLastError(LastHttpError());
        break;
    }
    case fDOWNLOADFILE:
    case fDOWNLOADFILEEX: {
        // Lives until the end of this case, so it covers the whole transfer.
        TSecretAnswerScope secret(true);
        const QString file = p[1].ToString();
        CheckPrivilege(TMacroPrivilege::WriteFile, name, {file});
        // DOWNLOADFILE is a plain GET; the transfer routine writes to a
        // partial file and installs only a whole, checked object.
        const bool resume = f->Id == fDOWNLOADFILEEX && (p.size() < 3 || p[2].ToBool());
        // Only DOWNLOADFILEEX can bring a value here, since the table holds DOWNLOADFILE to two
        // arguments. Resume is on for DOWNLOADFILEEX unless its third argument turns it off.
        const int timeout = p.size() > 3 ? p[3].ToInteger() : 0;
        bool ok = false;
        if (f->Id == fDOWNLOADFILEEX) {
            ok = DownloadFileEx(p[0].ToString(), file, resume, nullptr, timeout);
        } else {
            // Into a file beside the target, renamed only when whole.
            const QString temp = file + QStringLiteral(".download");
            try {
                // Clears what an earlier interrupted run may have left, so the download starts
                // from nothing.
                QFile::remove(temp);
                ok = DownloadFileEx(p[0].ToString(), temp, false, nullptr, 0);
                // The order matters: the old target is removed only after the download succeeded,
                // and it must be gone before the rename, because QFile::rename does not overwrite
                // an existing file.
                ok = ok && (!QFile::exists(file) || QFile::remove(file)) && QFile::rename(temp, file);
            } catch (const Exception&) {
                // DOWNLOADFILE reports a failed transfer as false, while an exception from the
                // DOWNLOADFILEEX branch goes on to the caller.
                ok = false;
            }
            // Removes the leftover of a failed attempt; after a successful rename there is nothing
            // under this name.
            QFile::remove(temp);
        }
        r = Variant(ok);
        if (f->Id == fDOWNLOADFILEEX)
            SetLastError(LastHttpError());
        break;
    }
    case fHTTPPUTFILE: {
        TSecretAnswerScope secret(true);
        // The last two arguments change places: the script's fifth is passed before its fourth.
        r = Variant(HttpPutFile(p[0].ToString(), p[1].ToString(), p.size() > 2 ? p[2].ToInteger() : 0, nullptr,
                                optText(p, 4), optText(p, 3)));
        SetLastError(LastHttpError());
        break;
    }
    case fUNZIPFILE:
        // The privilege is asked for the target folder, since that is where extraction writes.
        CheckPrivilege(TMacroPrivilege::WriteFile, name, {p[1].ToString()});
        UnzipFile(p[0].ToString(), p[1].ToString());
        r = Variant(true);
        break;
    }
    // The function was handled, even when its result is Null, nil or false.
    return true;
}
