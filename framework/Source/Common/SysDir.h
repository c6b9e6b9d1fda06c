// The program's named folders: work, system, data, templates, temporary and
// a few more, computed once from the program's folder and the overrides in
// section "System" of the settings (registry first, then the ini file).
// Every folder is a full path ending with "/".
#pragma once

#include "InterfaceBase.h"
#include "SysIni.h"

#include <QString>

class TSysDir : public TObject {
    KV_CLASS(TSysDir)
public:
    // fn: a file in the root folder (the executable for the program-wide
    // object). regIni and ini default to the program-wide settings.
    explicit TSysDir(const QString& fn = AppExeName(), TSysIniBase* regIni = nullptr, TSysIniBase* ini = nullptr);

    const QString& RootPath() const { return FRootPath; }
    // Recomputes every folder.
    void SetRootPath(const QString& value);

    const QString& Work() const { return sWork; }
    void SetWork(const QString& v) { sWork = v; }
    const QString& System() const { return sSYS; }
    void SetSystem(const QString& v) { sSYS = v; }
    const QString& SysDBF() const { return sDBF; }
    void SetSysDBF(const QString& v) { sDBF = v; }
    const QString& MbDef() const { return sMB; }
    void SetMbDef(const QString& v) { sMB = v; }
    const QString& Jgb() const { return sJGB; }
    // The temporary folder, created with its parents when missing.
    QString Tmp() const;
    const QString& SysGj() const { return sGj; }
    const QString& SysAns() const { return sAns; }

private:
    QString setting(const QString& ident, bool registryOnly) const;

    TSysIniBase* FRegIni;
    TSysIniBase* FIni;
    QString FRootPath, sWork, sSYS, sDBF, sMB, sJGB, sTmp, sGj, sAns;
};

// The program-wide folders, from the executable's path.
TSysDir& SysDir();
