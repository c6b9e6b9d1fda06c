// GETSJDOCTREE and GETDOCTABLES of the super macro library: the macro
// language asks, the document model loads and codes.
#include "AllDoc.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "ObjManager.h"
#include "SjDoc.h"
#include "SuperMacro.h"
#include "XMLUtils.h"

#include <memory>

// Fills the shared coder's callbacks, so it has to run before anything uses them. The lambdas
// capture nothing and can outlive this call.
void RegisterProjectXmlCoder()
{
    TProjectXmlCoder& c = ProjectXmlCoder();
    c.Project = [](const QString& file, TXMLNode& node, QString& error) {
        TSjDoc project;
        if (!project.LoadFromAloneFilePwdEx(file, QString(), error))
            return false;
        // The project's structure only, without table contents.
        project.SetUseStorage(true);
        project.SetIncludeTables(false);
        project.XMLEnCode(node);
        return true;
    };
    // Returns normally for a document class and throws otherwise, with separate texts for an
    // unknown id and for a registered class that is not a document.
    c.CheckDocClass = [](int32_t classId) {
        const TClassInfo* ci = ObjManager().GetByID(classId);
        if (!ci)
            throw Exception(QStringLiteral("类标识 %1 未注册").arg(classId));
        if (!ci->InheritsFrom(TDoc::StaticClass()))
            throw Exception(QStringLiteral("类标识 %1 (%2) 不是文档类").arg(classId).arg(ci->ClassName));
    };
    c.Document = [](const QString& file, const QString& docId, int32_t classId, TXMLNode& node, QString&) {
        std::unique_ptr<TObject> obj(ObjManager().CreateObject(classId));
        auto* doc = dynamic_cast<TDoc*>(obj.get());
        if (!doc)
            throw Exception(QStringLiteral("类标识 %1 不是文档类").arg(classId));
        // The id is set before loading because the loader gets only the document and the file.
        // Text that is not a whole number becomes 0. A failed load returns false without an error
        // text.
        doc->SetID(docId.toInt());
        if (!LoadDocFromStgFile(doc, file))
            return false;
        doc->XMLEnCode(node);
        return true;
    };
}
