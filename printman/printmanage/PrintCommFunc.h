// Small services of the print management: one section of a print-definition
// INI file as parallel key and value lists, the program's own resident size,
// and committing finished documents back to the project's storage while a
// long print run has grown past the memory limit.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TAllDoc;
class TDoc;

// Section "" reads "PRINTDEF"; skipSubMenu leaves out the SUBMENU.../ENDSUBM... keys.
void ReadPrnDefSection(const QString& fileName, const QString& section, QStringList& keys, QStringList& values,
                       bool skipSubMenu);

// Resident size in KB from a proc status file (VmRSS); -1 when it cannot be read.
int GetProcessMemoryKB(const QString& statusFile = QStringLiteral("/proc/self/status"));
// Tests replace how the program's own size is measured; an empty function restores it.
void SetProcessMemoryProbe(std::function<int()> probe);

// limit 1000: the setting "MaxMrySize" of "SYSTEM\MemoryMgr" (default 1000), in MB; 500 or less never.
bool IsOverMemLimit(int limitMB);
// The same with 900 and "PrnMaxMrySize".
bool IsOverPrnMemLimit(int limitMB);

// The last document of the project whose "RELATEDOCGUID" is guid; nil when none.
TDoc* FindRelatedDoc(const QString& guid, TAllDoc* project);
// mode 1: the print limit. Over it, doc (after its related document) is
// written to the project's storage and unloaded, unless next is doc or
// belongs to it. CommitDoc's errors reach the caller.
void CheckMemCommitDoc(TAllDoc* project, TDoc* doc, TDoc* next, int mode);
