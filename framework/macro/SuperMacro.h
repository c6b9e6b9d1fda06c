// TSupperMacro: the interpreter with the extended library and the super
// macro library after it: automation objects, XML documents and the rest of
// the 82 names. It answers only what TAdvMacro's chain leaves unanswered.
#pragma once

#include "AdvMacro.h"
#include "Com.h"

#include <functional>
#include <memory>

class IXmlManager;
class TXMLNode;

// Codes a project, or one document of a project's storage file, into a data
// node for GETSJDOCTREE and GETDOCTABLES. The document model sits above the
// macro language and fills these in when its unit starts.
struct TProjectXmlCoder {
    // False, with the reason in error, when the file does not load.
    std::function<bool(const QString& file, TXMLNode& node, QString& error)> Project;
    std::function<bool(const QString& file, const QString& docId, int32_t classId, TXMLNode& node, QString& error)>
        Document;
    // Raises when classId names no document class.
    std::function<void(int32_t classId)> CheckDocClass;
};
TProjectXmlCoder& ProjectXmlCoder();

class TSupperMacro : public TAdvMacro {
public:
    TSupperMacro();
    ~TSupperMacro() override;

    // Shows an automation error through the interpreter's message operation
    // with an empty caption; the run goes on.
    virtual void ShowError(const QString& text);

    // Built for each automation call and released after it.
    DISPPARAMS DispParams{};
    EXCEPINFO ExcepInfo{};
    // The program-wide XML document manager; empty when none is registered.
    std::shared_ptr<IXmlManager> XmlMan;

    // The JSON writer: JsonString escapes a text for a JSON string (names too);
    // JsonValEx appends a value's JSON text, with chkAry an existing macro
    // array's name standing for that array.
    static QString JsonString(const QString& txt);
    void JsonValEx(QString& ans, const QString& name, const Variant& val, bool chkAry);
    QString JsonVal(const QString& name, const Variant& val);

    // Archives: the files under their bare names or, with keepPaths, relative
    // to baseFolder; the archive is replaced. Extraction refuses an archive
    // with a name leaving the folder, a link or sizes beyond these caps.
    void ZipFiles(const QString& archive, const QStringList& files, bool keepPaths, const QString& baseFolder);
    void UnzipFile(const QString& archive, const QString& folder);
    // The last HTTPGET or HTTPPOST of the run that got no answer and was not
    // looked at after it (ISNULL, JSONISNULL, GETLASTERROR): the function, the
    // address and why; empty when none. Kept until the run's end (OnRunEnd),
    // so that a command-line runner can say it and fail.
    QString UnansweredFetch() const { return FUnansweredFetch; }
    int64_t UnzipMaxEntrySize = int64_t(4) << 30;
    int64_t UnzipMaxTotalSize = int64_t(16) << 30;

protected:
    Variant GetFuncValue(const QString& Name, TVarList& Para) override;
    // Also drops every variable that holds an automation object.
    void FreeRunResources() override;

private:
    bool SuperFunction(const QString& name, TVarList& p, Variant& r);
    Variant LateBoundCall(TVarList& p, WORD kind);
    Variant XmlFunction(int id, TVarList& p);
    // GETSJDOCTREE (document false) and GETDOCTABLES through the registered coder.
    Variant ProjectXml(bool document, TVarList& p);
    // The web, JSON, digest and coding groups (SuperMacroExt.cpp).
    bool ExtFunction(const QString& name, TVarList& p, Variant& r);
    QString FUnansweredFetch;
};
