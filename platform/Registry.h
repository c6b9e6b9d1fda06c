// The registry: keys and typed values under the roots HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT, one hive file per root.
//
// Hive files are REGEDIT4-style text (UTF-8) that a person can read:
//     [HKEY_CURRENT_USER\Software\Korvane\Nimbra\System]
//     "Current"="/home/ann/Korvane"
//     "LogLevel"=dword:00000003
// Key and value names compare without case and keep the spelling they were
// created with. Every change is a read-modify-write under a lock file beside
// the hive, written to a temporary file and renamed over the hive, so several
// processes may read and write one hive at once; hives are created 0600.
//
// Folders: HKEY_CURRENT_USER and HKEY_CLASSES_ROOT live in
// KORVANE_REGISTRY_DIR, else $XDG_CONFIG_HOME/korvane/registry;
// HKEY_LOCAL_MACHINE, HKEY_USERS and HKEY_CURRENT_CONFIG in
// KORVANE_MACHINE_REGISTRY_DIR, else /etc/korvane/registry, which an
// ordinary user can read but not write.
#pragma once

#include "IniFiles.h"
#include "SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

// Access rights, with the values of the Windows API.
constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Value types, with the values of the Windows API.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

KORVANE_EXCEPTION(ERegistryException, Exception)

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int DataSize = 0;
};

// "HKEY_CURRENT_USER" etc.; empty for an unknown root.
QString RootKeyName(HKEY root);
// Accepts the full names and HKCU, HKLM, HKCR, HKU, HKCC, without case; false otherwise.
bool RootKeyFromName(const QString& name, HKEY& root);
// The hive file of a root as the current environment names it.
QString HiveFileName(HKEY root);
// Name of a value type ("REG_SZ", ..., "REG_TYPE_<n>" for others), and back.
QString RegTypeName(uint32_t type);
bool RegTypeFromName(const QString& name, uint32_t& type);

// The run-time's registry object: one current key at a time, opened by path.
// Key paths use "\"; a path beginning with "\" starts at the root, any other
// path below the current key. Objects are cheap and hold no file open; use
// one per thread.
class TRegistry {
public:
    explicit TRegistry(uint32_t access = KEY_ALL_ACCESS);
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return FRootKey; }
    // Closes the current key.
    void SetRootKey(HKEY root);
    uint32_t Access() const { return FAccess; }
    void SetAccess(uint32_t access) { FAccess = access; }
    // Path of the current key below the root, without leading "\"; empty when none is open.
    QString CurrentPath() const;
    bool HasCurrentKey() const { return FOpen; }

    // Opens the key, creating it (with its parents) when missing and canCreate
    // is set. False when the key is missing, the path is not valid, or the
    // access asks for writing and the hive cannot be written.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    bool CreateKey(const QString& key);
    // Removes the key with all its sub-keys and values; false when missing.
    bool DeleteKey(const QString& key);
    bool KeyExists(const QString& key);
    bool HasSubKeys();
    // Names of the sub-keys and of the values of the current key, ordered by name.
    void GetKeyNames(QStringList& strings);
    void GetValueNames(QStringList& strings);
    QStringList GetKeyNames();
    QStringList GetValueNames();

    bool ValueExists(const QString& name);
    bool DeleteValue(const QString& name);
    TRegDataType GetDataType(const QString& name);
    // Size of the stored data in bytes; -1 when the value is absent.
    int GetDataSize(const QString& name);
    bool GetDataInfo(const QString& name, TRegDataInfo& info);

    // String values (REG_SZ and REG_EXPAND_SZ). An absent value reads as "";
    // a value of another type raises ERegistryException.
    QString ReadString(const QString& name);
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    // REG_DWORD values. Reading an absent value or one of another type raises.
    int32_t ReadInteger(const QString& name);
    void WriteInteger(const QString& name, int32_t value);
    bool ReadBool(const QString& name) { return ReadInteger(name) != 0; }
    void WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }
    // REG_BINARY values (and values of unknown type): copies the data into
    // buffer and returns its size; 0 when absent; raises when the value is of
    // another type or larger than bufSize.
    int ReadBinaryData(const QString& name, void* buffer, int bufSize);
    QByteArray ReadBinaryData(const QString& name);
    void WriteBinaryData(const QString& name, const void* buffer, int bufSize);
    void WriteBinaryData(const QString& name, const QByteArray& data);

    // Any type, as stored: false when the value is absent.
    bool ReadRawData(const QString& name, uint32_t& type, QByteArray& data);
    void WriteRawData(const QString& name, uint32_t type, const QByteArray& data);

private:
    bool resolve(const QString& key, QStringList& out) const;
    bool openPath(const QStringList& path, bool canCreate, uint32_t access);
    bool canWrite() const;
    void checkWrite(const QString& name) const;
    bool getValue(const QString& name, uint32_t& type, QByteArray& data);
    void putValue(const QString& name, uint32_t type, const QByteArray& data);

    HKEY FRootKey = HKEY_CURRENT_USER;
    uint32_t FAccess;
    uint32_t FOpenAccess = 0;
    bool FOpen = false;
    QStringList FPath;  // components of the current key below the root
};

// The registry seen as an ini file: sections are sub-keys of one key, idents
// are value names, texts are string values (integers and booleans too, as
// decimal text). A section whose key is missing reads as empty; reading a
// value of another type as text raises ERegistryException.
class TRegIniFile : public TCustomIniFile {
public:
    // Opens keyPath below root, creating it when missing.
    explicit TRegIniFile(const QString& keyPath, uint32_t access = KEY_ALL_ACCESS, HKEY root = HKEY_CURRENT_USER);

    HKEY RootKey() const { return FRoot; }

    QString ReadString(const QString& section, const QString& ident, const QString& def) override;
    void WriteString(const QString& section, const QString& ident, const QString& value) override;
    void ReadSection(const QString& section, QStringList& strings) override;
    void ReadSections(QStringList& strings) override;
    void EraseSection(const QString& section) override;
    void DeleteKey(const QString& section, const QString& ident) override;

private:
    QString sectionPath(const QString& section) const;

    uint32_t FAccess;
    HKEY FRoot;
};

// String data of REG_SZ / REG_EXPAND_SZ as stored: UTF-16LE with its terminating zero.
QByteArray RegStringData(const QString& value);
// The text of REG_SZ / REG_EXPAND_SZ data (up to the first zero).
QString RegDataString(const QByteArray& data);
// REG_MULTI_SZ data: each string with its zero, then one more zero.
QByteArray RegMultiStringData(const QStringList& values);
QStringList RegDataMultiString(const QByteArray& data);
