/*
 * Provides the print service and the print manager and registers both in the global service
 * container during static initialisation. The free functions at the end resolve a service from the
 * container on each call, and the printcalls functions pass the work on to it. Print-definition
 * files go through a replaceable loader function that is shared by all service instances.
 */
#include "PrintService.h"

#include "GenGridPrintTbl.h"
#include "LogUtils.h"
#include "PGridTable.h"
#include "Paths.h"
#include "PrintPreview.h"
#include "SuperMacro.h"
#include "SysDir.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace {

class TPrintService : public TObject, public virtual IPrint {
    KV_CLASS(TPrintService)
public:
    // The name and the data page are set before Initial, which runs only once the print function
    // has been found. Until the final release the unique_ptr owns the table, so the early return
    // frees it.
    TPrintTableBase* CreatePrintTable(const QString& PrintDef, TDataPageBase* Data, TObject*) override
    {
        auto table = std::make_unique<TGenGridPrintTbl>();
        table->FunName = PrintDef;
        if (Data)
            table->SetDataTable(Data);
        // No print function of that name, in the library or in the file a path names: no table.
        if (table->FindPrintFunction(PrintDef).isEmpty())
            return nullptr;
        table->Initial();
        return table.release();
    }

    TObject* LoadPrintTable(const QString& FileName, TDoc* Doc, TObject*, TObject*) override;

    void PreviewPrintTable(TPrintTableBase* Table, int) override
    {
        if (Table)
            ::PreviewPrintTable(Table);
    }
};

KV_CLASS_IMPL(TPrintService, TObject) { DefineInterface<TPrintService, IPrint>(ci); }

// A function-local static is built on first use, so SetPtbLoader also works from another unit's
// static initialisation, whichever runs first. The reference lets that function replace the stored
// loader.
TPtbLoader& PtbLoader()
{
    static TPtbLoader loader = LoadGridPrintTableFile;
    return loader;
}

TObject* TPrintService::LoadPrintTable(const QString& FileName, TDoc* Doc, TObject*, TObject*)
{
    // Only the last suffix counts, in any case: "a.ptb" is accepted, "a.ptb.bak" is not.
    if (QFileInfo(FileName).suffix().compare(QLatin1String("PTB"), Qt::CaseInsensitive) != 0)
        return nullptr;
    // SetPtbLoader can store an empty function, and calling one throws std::bad_function_call. It
    // is logged here and answered with nil.
    if (!PtbLoader()) {
        TLogUtils::Error(QString(), QStringLiteral("TPrintService.LoadPrintTable"),
                         QStringLiteral("no grid print table reader for %1").arg(FileName));
        return nullptr;
    }
    return PtbLoader()(FileName, Doc);
}

class TPrintManager : public TObject, public virtual IPrintManager {
    KV_CLASS(TPrintManager)
public:
    QString GetRootDir(int OwnerType) override
    {
        if (OwnerType == 1)
            return FSysDir;
        if (OwnerType == 2)
            return DriveRoot() + QStringLiteral("print/");
        // An unknown owner type has no root, and GetFileList then lists nothing.
        return {};
    }
    void SetSysDir(const QString& Folder, int) override
    {
        // The separator is added so that a file name can be appended directly. An empty folder
        // stays empty, because "/" would name the root of the file system.
        FSysDir = Folder;
        if (!FSysDir.isEmpty() && !FSysDir.endsWith(QLatin1Char('/')) && !FSysDir.endsWith(QLatin1Char('\\')))
            FSysDir += QLatin1Char('/');
    }
    int GetFileList(const QString& Ext, int OwnerType, TObjList& List) override
    {
        const QString root = GetRootDir(OwnerType);
        // The extension may come with or without its dot, since QFileInfo::suffix gives it without
        // one.
        const QString ext = Ext.startsWith(QLatin1Char('.')) ? Ext.mid(1) : Ext;
        if (root.isEmpty())
            return 0;
        QDir dir(root);
        // Subfolders are not searched. The files come sorted by name without regard to case, and
        // are added to what List already holds.
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& f : files) {
            if (f.suffix().compare(ext, Qt::CaseInsensitive) != 0)
                continue;
            auto* item = new TPrintFileItem;
            item->FileName = f.fileName();
            item->Folder = root;
            List.Add(item);
        }
        return 0;
    }

private:
    QString FSysDir = SysDir().System();
};

KV_CLASS_IMPL(TPrintManager, TObject) { DefineInterface<TPrintManager, IPrintManager>(ci); }

// Initialising this constant runs the registration before main normally starts.
const bool PrintServicesRegistered = (RegisterPrintServices(), true);

}  // namespace

void SetPtbLoader(TPtbLoader loader) { PtbLoader() = std::move(loader); }

void RegisterPrintServices()
{
    (void)PrintServicesRegistered;
    // Start-up and later callers may both arrive here, and call_once keeps the components from
    // being added twice.
    static std::once_flag once;
    std::call_once(once, [] {
        GlobalContainer()->AddComponent(IPrint::InterfaceInfo(), TPrintService::StaticClass(), lsTransient);
        // The manager must be a singleton because it remembers the folder given to SetSysDir,
        // which a fresh instance per lookup would lose. The print service has no fields of its
        // own, so it can be transient.
        GlobalContainer()->AddComponent(IPrintManager::InterfaceInfo(), TPrintManager::StaticClass(), lsSingleton);
    });
}

std::shared_ptr<IPrint> GetPrintIntf() { return GlobalContainer()->ResolveAs<IPrint>(); }

std::shared_ptr<IPrintManager> GetPrintManagerIntf() { return GlobalContainer()->ResolveAs<IPrintManager>(); }

TPrintTableBase* printcalls::CreatePrintTable(const QString& PrintDef, TDataPageBase* Data)
{
    // The shared pointer keeps a transient service alive until the call is over.
    const std::shared_ptr<IPrint> p = GetPrintIntf();
    return p ? p->CreatePrintTable(PrintDef, Data, nullptr) : nullptr;
}

TObject* printcalls::LoadPrintTable(const QString& FileName, TDoc* Doc)
{
    const std::shared_ptr<IPrint> p = GetPrintIntf();
    return p ? p->LoadPrintTable(FileName, Doc, nullptr, nullptr) : nullptr;
}

void printcalls::PreviewPrintTable(TPrintTableBase* Table)
{
    if (const std::shared_ptr<IPrint> p = GetPrintIntf())
        p->PreviewPrintTable(Table, 0);
}
// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_PrintService() {}
