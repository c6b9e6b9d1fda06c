// The program's small settings, either in the ini file named after the
// program (TSysIni) or under the program's key of the current user's
// registry (TRegSysIni), with one and the same set of operations; and the
// machine-wide string values of any of the makers' programs.
//
// Each object serialises its operations with a re-entrant lock of its own.
// Unless a store was opened with Open/OpenFile, every operation opens the
// default store, does its work and closes it again.
#pragma once

#include "IniFiles.h"
#include "InterfaceBase.h"
#include "Registry.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

enum TWindowState { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// Full path of the running executable, taken once.
QString AppExeName();

// "\Software\Korvane\<program>" and, when section is not empty, "\<section>"
// below it; <program> is programName without folder and extension.
QString ProgramRegKey(const QString& programName, const QString& section = QString());

// The operations both settings stores share.
class TSysIniBase : public TObject {
public:
    ~TSysIniBase() override;

    // Replaces an open store by the default one / the given one and keeps it open.
    TCustomIniFile* Open();
    TCustomIniFile* OpenFile(const QString& fileName);
    void Close();
    // The open store, or null.
    TCustomIniFile* ini() const { return FIni.get(); }
    const QString& IniFileName() const { return FIniFileName; }

    void WriteString(const QString& section, const QString& ident, const QString& value);
    QString ReadString(const QString& section, const QString& ident, const QString& def);
    void WriteEnString(const QString& section, const QString& ident, const QString& value);
    QString ReadEnString(const QString& section, const QString& ident, const QString& def);
    void WriteInteger(const QString& section, const QString& ident, int32_t value);
    int32_t ReadInteger(const QString& section, const QString& ident, int32_t def);
    // General format, 15 significant digits; a stored text that is no number raises EConvertError.
    void WriteReal(const QString& section, const QString& ident, double value);
    double ReadReal(const QString& section, const QString& ident, double def);
    void WriteBoolean(const QString& section, const QString& ident, bool value);
    bool ReadBoolean(const QString& section, const QString& ident, bool def);
    // Section "WINSTATUS": 0 normal, 1 maximised, 2 minimised.
    void WriteWindowState(const QString& ident, TWindowState state);
    TWindowState ReadWindowState(const QString& ident);
    void EraseSection(const QString& section);
    void ReadSection(const QString& section, QStringList& strings);
    // "ident=value" for each ident of the section.
    void ReadSectionValues(const QString& section, QStringList& strings);
    void ReadSections(QStringList& strings);

protected:
    explicit TSysIniBase(const QString& iniFileName) : FIniFileName(iniFileName) {}
    virtual std::unique_ptr<TCustomIniFile> CreateStore(const QString& fileName) = 0;

private:
    template <class F>
    auto withStore(F&& f);
    // Writes of the ini variant that fail are not reported, as the profile functions do not.
    template <class F>
    void write(F&& f);

    std::recursive_mutex FLock;
    std::unique_ptr<TCustomIniFile> FIni;
    QString FIniFileName;
};

// Settings in "<program folder>/<program name>.INI".
class TSysIni : public TSysIniBase {
    KV_CLASS(TSysIni)
public:
    // exeName: the program's executable path.
    explicit TSysIni(const QString& exeName = AppExeName());
    ~TSysIni() override;

protected:
    std::unique_ptr<TCustomIniFile> CreateStore(const QString& fileName) override;
};

// Settings under HKEY_CURRENT_USER "\Software\Korvane\<program name>":
// sections are sub-keys, idents value names, all values string values.
class TRegSysIni : public TSysIniBase {
    KV_CLASS(TRegSysIni)
public:
    explicit TRegSysIni(const QString& exeName = AppExeName());
    ~TRegSysIni() override;

protected:
    std::unique_ptr<TCustomIniFile> CreateStore(const QString& fileName) override;
};

// The program-wide settings objects.
TSysIni& SysIni();
TRegSysIni& RegSysIni();

// A string value of HKEY_LOCAL_MACHINE "\Software\Korvane\<program>\<section>";
// def when the key or value is missing or the value is not a string.
QString ReadMachineRegString(const QString& programName, const QString& section, const QString& valueName,
                             const QString& def);
// Writes it, creating the key; nothing happens when the key cannot be opened for writing.
void WriteMachineRegString(const QString& programName, const QString& section, const QString& name,
                           const QString& value);
