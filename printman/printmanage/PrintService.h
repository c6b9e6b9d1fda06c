// The print service and the system print manager, which the report print
// management looks up in the service container: our own small providers,
// registered when printman starts (RegisterPrintServices).
//
// IPrint: operation 5 makes the print table of a print definition over a
// data page, 7 loads a print-definition file, 15 previews a table (modal).
// IPrintManager: operation 10 keeps the system folder, 2 answers the report
// root of an owner type (1 system: the system folder; 2 user: a "print"
// folder under the user's data folder), 11 lists the files of an extension
// there.
#pragma once

#include "DataList.h"
#include "WindsorContainer.h"

#include <QString>

#include <functional>
#include <memory>

class TDataPageBase;
class TDoc;
class TPrintTableBase;

class IPrint : public virtual IInterface {
    KV_INTERFACE(IPrint, IInterface, "{DC72F823-A49C-4EF5-9F23-FA2C799A9C29}")
public:
    // Operation 5: the caller owns the table; nil when no print function of that name exists.
    virtual TPrintTableBase* CreatePrintTable(const QString& PrintDef, TDataPageBase* Data, TObject* Reserved) = 0;
    // Operation 7: the object a print-definition file holds (a ".PTB" grid print table), or nil.
    virtual TObject* LoadPrintTable(const QString& FileName, TDoc* Doc, TObject* Reserved1, TObject* Reserved2) = 0;
    // Operation 15: the table in the print preview, modal.
    virtual void PreviewPrintTable(TPrintTableBase* Table, int Reserved) = 0;
};

// One print file of the manager's lists.
class TPrintFileItem : public TObject {
public:
    QString FileName;
    QString Folder;
};

class IPrintManager : public virtual IInterface {
    KV_INTERFACE(IPrintManager, IInterface, "{93E5B637-ADAC-4789-B7C0-A17C176E89E3}")
public:
    // Operation 2.
    virtual QString GetRootDir(int OwnerType) = 0;
    // Operation 10.
    virtual void SetSysDir(const QString& Folder, int Reserved) = 0;
    // Operation 11: 0 when listed; the caller's list gets one TPrintFileItem per file.
    virtual int GetFileList(const QString& Ext, int OwnerType, TObjList& List) = 0;
};

// The first IPrint of the service container; nil when none is registered.
std::shared_ptr<IPrint> GetPrintIntf();
// The first IPrintManager of the service container; nil when none is registered.
std::shared_ptr<IPrintManager> GetPrintManagerIntf();

// Loads a ".PTB" grid print table for operation 7; the unit of that table sets it.
using TPtbLoader = std::function<TObject*(const QString& FileName, TDoc* Doc)>;
void SetPtbLoader(TPtbLoader loader);

// Registers TPrintService (IPrint) and TPrintManager (IPrintManager), once.
void RegisterPrintServices();

// The three calls the print management makes of the print service, each
// looking it up anew; without a service they answer nil and show nothing.
namespace printcalls {
TPrintTableBase* CreatePrintTable(const QString& PrintDef, TDataPageBase* Data);
TObject* LoadPrintTable(const QString& FileName, TDoc* Doc);
void PreviewPrintTable(TPrintTableBase* Table);
}  // namespace printcalls
