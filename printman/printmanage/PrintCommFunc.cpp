/*
 * Reads sections of a print-definition INI file into parallel lists, and frees memory in long
 * print runs by committing finished documents. CheckMemCommitDoc first asks one of two limit
 * checks, both resolved by OverLimit against the size from OwnMemoryKB, and only then looks for
 * the related document and commits. That size comes from a process-wide probe when one is set,
 * otherwise from the proc status file.
 */
#include "PrintCommFunc.h"

#include "AllDoc.h"
#include "Doc.h"
#include "SysIni.h"

#include <QFile>

void ReadPrnDefSection(const QString& fileName, const QString& section, QStringList& keys, QStringList& values,
                       bool skipSubMenu)
{
    keys.clear();
    values.clear();
    const QString sect = section.isEmpty() ? QStringLiteral("PRINTDEF") : section;
    TSysIni ini;
    ini.OpenFile(fileName);
    try {
        QStringList names;
        ini.ReadSection(sect, names);
        for (const QString& key : names) {
            const QString value = ini.ReadString(sect, key, QString());
            if (skipSubMenu) {
                // Both prefixes are seven characters long, so one upper-cased head serves for
                // both: "SubMenu12" gives "SUBMENU" and is left out.
                const QString head = key.left(7).toUpper();
                if (head == QLatin1String("SUBMENU") || head == QLatin1String("ENDSUBM"))
                    continue;
            }
            keys.append(key);
            values.append(value);
        }
    } catch (...) {
        // Closes the file on failure too; the lists then keep the pairs read so far.
        ini.Close();
        throw;
    }
    ini.Close();
}

int GetProcessMemoryKB(const QString& statusFile)
{
    QFile f(statusFile);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A proc file tells no size: read it whole.
    const QByteArray all = f.readAll();
    for (const QByteArray& line : all.split('\n')) {
        if (!line.startsWith("VmRSS:"))
            continue;
        // "VmRSS:    123456 kB"
        const QList<QByteArray> parts = line.mid(6).simplified().split(' ');
        bool ok = false;
        const long long kb = parts.isEmpty() ? 0 : parts.first().toLongLong(&ok);
        return ok && kb >= 0 && kb <= INT32_MAX ? int(kb) : -1;
    }
    return -1;
}

namespace {

std::function<int()>& Probe()
{
    static std::function<int()> probe;
    return probe;
}

int OwnMemoryKB() { return Probe() ? Probe()() : GetProcessMemoryKB(); }

bool OverLimit(int limit, int defLimit, const QString& ident)
{
    // Only the default value gives way to the setting; a caller passing 800 is measured against
    // 800 MB.
    if (limit == defLimit)
        limit = RegSysIni().ReadInteger(QStringLiteral("SYSTEM\\MemoryMgr"), ident, defLimit);
    // Tested after the setting is read, so a configured 500 also switches the check off, while 501
    // is compared as 513024 KB.
    if (limit <= 500)
        return false;
    // An unknown size counts as below the limit.
    return int64_t(OwnMemoryKB()) >= int64_t(limit) * 1024;
}

}  // namespace

void SetProcessMemoryProbe(std::function<int()> probe) { Probe() = std::move(probe); }

bool IsOverMemLimit(int limitMB) { return OverLimit(limitMB, 1000, QStringLiteral("MaxMrySize")); }

bool IsOverPrnMemLimit(int limitMB) { return OverLimit(limitMB, 900, QStringLiteral("PrnMaxMrySize")); }

TDoc* FindRelatedDoc(const QString& guid, TAllDoc* project)
{
    if (!project)
        return nullptr;
    for (int i = project->Count() - 1; i >= 0; --i) {
        TDoc* d = project->DocByNum(i);
        if (d && d->GetAttribStr(QStringLiteral("RELATEDOCGUID")) == guid)
            return d;
    }
    return nullptr;
}

void CheckMemCommitDoc(TAllDoc* project, TDoc* doc, TDoc* next, int mode)
{
    const bool over = mode == 1 ? IsOverPrnMemLimit(900) : IsOverMemLimit(1000);
    if (!over || !project || !doc || !next || next == doc)
        return;
    const QString id = doc->UniqIDStr();
    if (next->GetAttribStr(QStringLiteral("RELATEDOCGUID")) == id)
        return;
    // The related document goes first; if its commit throws, doc is not committed.
    if (TDoc* related = FindRelatedDoc(id, project))
        project->CommitDoc(related);
    project->CommitDoc(doc);
}
