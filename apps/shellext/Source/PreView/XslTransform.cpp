/*
 * Transforms one XML text by one XSL stylesheet and returns the serialised page, or throws with
 * the messages the libraries reported. A guard object swaps the error sinks, the entity loader and
 * the default security preferences of libxml2 and libxslt for the length of a call and restores
 * them on each way out. The sinks gather text in a per-thread string, which becomes the
 * exception's message. Parsing, compiling, applying and saving follow in that order, and each step
 * throws before the next can use a missing result.
 */
#include "XslTransform.h"

#include "SysUtils.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {

// The messages libxml2 and libxslt report during one transformation.
thread_local QString t_errors;

// The sink for printf-style messages. One message is cut to 1023 bytes by the buffer. The 4096
// limit is tested before appending, so text at 4095 characters still takes one more message and
// then stops growing.
void collectError(void*, const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (t_errors.size() < 4096)
        t_errors += QString::fromUtf8(buf);
}

void collectStructured(void*, const xmlError* error)
{
    if (error && error->message && t_errors.size() < 4096)
        t_errors += QString::fromUtf8(error->message);
}

// Returning null makes the load fail inside the parser; the refusal is noted so that it can show
// up in the exception.
xmlParserInputPtr refuseEntity(const char* URL, const char*, xmlParserCtxtPtr ctxt)
{
    if (ctxt)
        collectError(nullptr, "external resource refused: %s\n", URL ? URL : "");
    return nullptr;
}

int refuseAccess(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value)
{
    // In a libxslt security check 0 means forbidden, so the operation is denied after its target
    // is noted.
    collectError(nullptr, "access refused: %s\n", value ? value : "");
    return 0;
}

// Installs the error sinks and the entity loader for one call, and puts
// back what the host process had.
class TXmlCallGuard {
public:
    // The initialisers read the host's handlers before the body replaces them; the destructor
    // depends on that order.
    TXmlCallGuard()
        : FLoader(xmlGetExternalEntityLoader()), FGeneric(xmlGenericError), FGenericCtx(xmlGenericErrorContext),
          FStructured(xmlStructuredError), FStructuredCtx(xmlStructuredErrorContext), FXslt(xsltGenericError),
          FXsltCtx(xsltGenericErrorContext), FSec(xsltGetDefaultSecurityPrefs())
    {
        t_errors.clear();
        xmlSetExternalEntityLoader(refuseEntity);
        xmlSetGenericErrorFunc(nullptr, collectError);
        // The cast bridges libxml2 headers that differ in whether the callback's error parameter
        // is const.
        xmlSetStructuredErrorFunc(nullptr, reinterpret_cast<xmlStructuredErrorFunc>(collectStructured));
        xsltSetGenericErrorFunc(nullptr, collectError);
        FPrefs = xsltNewSecurityPrefs();
        for (xsltSecurityOption o : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                     XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(FPrefs, o, refuseAccess);
        // xsl:import and xsl:include consult the default preferences.
        xsltSetDefaultSecurityPrefs(FPrefs);
    }
    ~TXmlCallGuard()
    {
        // The host's preferences go back before FPrefs is freed; otherwise the library default
        // would point at freed memory.
        xsltSetDefaultSecurityPrefs(FSec);
        xsltFreeSecurityPrefs(FPrefs);
        xsltSetGenericErrorFunc(FXsltCtx, FXslt);
        xmlSetStructuredErrorFunc(FStructuredCtx, FStructured);
        xmlSetGenericErrorFunc(FGenericCtx, FGeneric);
        xmlSetExternalEntityLoader(FLoader);
    }
    // A copy would restore the handlers and free FPrefs a second time.
    TXmlCallGuard(const TXmlCallGuard&) = delete;
    TXmlCallGuard& operator=(const TXmlCallGuard&) = delete;
    xsltSecurityPrefsPtr Prefs() const { return FPrefs; }

private:
    xmlExternalEntityLoader FLoader;
    xmlGenericErrorFunc FGeneric;
    void* FGenericCtx;
    xmlStructuredErrorFunc FStructured;
    void* FStructuredCtx;
    xmlGenericErrorFunc FXslt;
    void* FXsltCtx;
    xsltSecurityPrefsPtr FSec;
    xsltSecurityPrefsPtr FPrefs = nullptr;
};

struct TDocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct TStyleFree {
    void operator()(xsltStylesheetPtr s) const { xsltFreeStylesheet(s); }
};
struct TCtxtFree {
    void operator()(xsltTransformContextPtr c) const { xsltFreeTransformContext(c); }
};
using TDoc = std::unique_ptr<xmlDoc, TDocFree>;

// Entities are left as references (no substitution), DTDs are not loaded,
// and nothing comes from the network.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING;

TDoc parse(const QString& text)
{
    // The text is re-encoded here, so the encoding passed to the parser must override whatever the
    // XML declaration names, such as GB2312.
    const QByteArray utf8 = text.toUtf8();
    return TDoc(xmlReadMemory(utf8.constData(), static_cast<int>(utf8.size()), nullptr, "UTF-8", ParseOptions));
}

[[noreturn]] void fail(const char* what)
{
    // The collected messages win over the caller's text, which is used only when nothing but
    // blanks was reported.
    QString msg = t_errors.trimmed();
    throw Exception(msg.isEmpty() ? QString::fromLatin1(what) : msg);
}

} // namespace

QString TransformXml(const QString& XmlText, const QString& XslText)
{
    // Declared first and so destroyed last: the documents, the stylesheet and the context are
    // freed while the guard's preferences still exist.
    TXmlCallGuard guard;
    TDoc xml = parse(XmlText);
    if (!xml)
        fail("XML 数据无法解析");
    TDoc xsl = parse(XslText);
    if (!xsl)
        fail("XSL 模板无法解析");
    std::unique_ptr<xsltStylesheet, TStyleFree> style(xsltParseStylesheetDoc(xsl.get()));
    if (!style)
        fail("XSL 模板无效");
    // Released only after the null check: when compiling fails, the document still belongs to xsl
    // and is freed there.
    xsl.release();  // the stylesheet owns its document now
    if (style->errors > 0)
        fail("XSL 模板无效");
    // The context refers to both style and xml; being declared after them, it is freed before
    // them.
    std::unique_ptr<xsltTransformContext, TCtxtFree> ctxt(xsltNewTransformContext(style.get(), xml.get()));
    if (!ctxt || xsltSetCtxtSecurityPrefs(guard.Prefs(), ctxt.get()) != 0)
        fail("XSL 转换无法开始");
    TDoc result(xsltApplyStylesheetUser(style.get(), xml.get(), nullptr, nullptr, nullptr, ctxt.get()));
    // A result document alone does not prove success: the state also tells of an error or a stop
    // during the run.
    if (!result || ctxt->state != XSLT_STATE_OK)
        fail("XSL 转换失败");
    // The page is kept and saved as UTF-8: serialise it so, and say so in its head.
    if (style->encoding)
        xmlFree(style->encoding);
    // The stylesheet frees this string with itself, so it must be a copy from libxml2's allocator,
    // not the literal.
    style->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    xmlChar* out = nullptr;
    int len = 0;
    if (xsltSaveResultToString(&out, &len, result.get(), style.get()) != 0)
        fail("XSL 转换结果无法输出");
    // An empty result leaves out null and len 0, which gives an empty string; xmlFree accepts the
    // null.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(out), len);
    xmlFree(out);
    return text;
}
