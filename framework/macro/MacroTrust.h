// Who a macro's code came from, and the one check of what it may do. Macros
// that arrive inside a document (tables, documents, projects, templates,
// clipboard data) run by themselves, so without the user's consent they may
// not start programs, write outside the document's folder, write the registry
// or create data sources.
#pragma once

#include "SysUtils.h"

#include <QString>
#include <QStringList>
#include <map>
#include <memory>

KORVANE_EXCEPTION(EMacroRefused, Exception)

enum class TMacroPrivilege { StartProcess, WriteFile, WriteRegistry, CreateDataSource };

// The origin of an interpreter's code. An interpreter without one is trusted
// (the library folder, the debugger, "FuncLib"); the document model gives its
// table interpreters the document's origin, shared while the document is open,
// so consent lasts until the document is closed and is never stored.
class TMacroOrigin {
public:
    TMacroOrigin(const QString& documentName, const QString& documentFolder);
    const QString& DocumentName() const { return FName; }
    const QString& DocumentFolder() const { return FFolder; }

private:
    friend void CheckMacroPrivilege(TMacroOrigin*, TMacroPrivilege, const QString&, const QStringList&);
    QString FName;
    QString FFolder;  // resolved
    std::map<TMacroPrivilege, bool> FAnswers;  // the user's answer per kind of action
};

// The path made absolute against the current folder, with "." and ".." and
// every symbolic link of its existing part resolved.
QString ResolveMacroPath(const QString& path);

// Raises EMacroRefused when a document macro may not do this; asks the user
// (Yes/No) the first time a kind of action is needed. File targets inside the
// document's folder need no consent. Every privileged call is logged.
void CheckMacroPrivilege(TMacroOrigin* origin, TMacroPrivilege kind, const QString& function,
                         const QStringList& targets);
