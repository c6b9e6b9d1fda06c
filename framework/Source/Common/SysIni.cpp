/*
 * Keeps a program's settings in an ini file or under a registry key through one set of operations.
 * The typed reads and writes reduce to string or integer calls on a store, which withStore either
 * finds already open or opens for that one call, under the object's recursive lock. The two
 * concrete classes differ in the name they pass to the base and in the store that CreateStore
 * makes from it. Writes drop an EIniFileException, whereas reads let it reach the caller. The
 * machine-wide functions at the end bypass these classes and work on a TRegistry of their own.
 */
#include "SysIni.h"

#include "Paths.h"

QString AppExeName()
{
    static const QString name = ProgramFileName();
    return name;
}

QString ProgramRegKey(const QString& programName, const QString& section)
{
    // "C:\Apps\Report.exe" with section "Print" gives "\Software\Korvane\Report\Print"; without a
    // section the key ends at "Report", with no trailing backslash.
    QString key = QStringLiteral("\\Software\\Korvane\\") + ChangeFileExt(ExtractFileName(programName), QString());
    if (!section.isEmpty())
        key += QLatin1Char('\\') + section;
    return key;
}

// ---------------------------------------------------------------- TSysIniBase

TSysIniBase::~TSysIniBase() = default;

TCustomIniFile* TSysIniBase::Open() { return OpenFile(FIniFileName); }

// FIni keeps ownership of the returned store, so the pointer is dead after the next Open, OpenFile
// or Close. The lock covers the exchange, not what the caller later does with the pointer.
TCustomIniFile* TSysIniBase::OpenFile(const QString& fileName)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    // The old store goes before the new one is created. If CreateStore throws, FIni is therefore
    // null and later operations open the default store again.
    FIni.reset();
    FIni = CreateStore(fileName);
    return FIni.get();
}

void TSysIniBase::Close()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    FIni.reset();
}

template <class F>
auto TSysIniBase::withStore(F&& f)
{
    // The lock has to be recursive because Open and Close take it again while it is held here.
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FIni)
        return f(*FIni);
    Open();
    // The destructor closes the store both on return and when f throws. As closer is declared
    // after g, it runs before the lock is released, so no other thread can slip in between the
    // work and the closing.
    struct Closer {
        TSysIniBase* self;
        ~Closer() { self->Close(); }
    } closer{this};
    return f(*FIni);
}

template <class F>
void TSysIniBase::write(F&& f)
{
    // Opening the store happens inside the try as well, so an EIniFileException from there is
    // dropped too. Other exception types still reach the caller.
    try {
        withStore(std::forward<F>(f));
    } catch (const EIniFileException&) {
    }
}

void TSysIniBase::WriteString(const QString& section, const QString& ident, const QString& value)
{
    write([&](TCustomIniFile& s) { s.WriteString(section, ident, value); });
}

QString TSysIniBase::ReadString(const QString& section, const QString& ident, const QString& def)
{
    return withStore([&](TCustomIniFile& s) { return s.ReadString(section, ident, def); });
}

void TSysIniBase::WriteEnString(const QString& section, const QString& ident, const QString& value)
{
    WriteString(section, ident, value);
}

QString TSysIniBase::ReadEnString(const QString& section, const QString& ident, const QString& def)
{
    return ReadString(section, ident, def);
}

void TSysIniBase::WriteInteger(const QString& section, const QString& ident, int32_t value)
{
    write([&](TCustomIniFile& s) { s.WriteInteger(section, ident, value); });
}

int32_t TSysIniBase::ReadInteger(const QString& section, const QString& ident, int32_t def)
{
    return withStore([&](TCustomIniFile& s) { return s.ReadInteger(section, ident, def); });
}

void TSysIniBase::WriteReal(const QString& section, const QString& ident, double value)
{
    WriteString(section, ident, FloatToStr(value));
}

double TSysIniBase::ReadReal(const QString& section, const QString& ident, double def)
{
    // The default also travels through text, so a missing value yields def rounded to 15 digits:
    // 0.30000000000000004 comes back as 0.3.
    return StrToFloat(ReadString(section, ident, FloatToStr(def)));
}

void TSysIniBase::WriteBoolean(const QString& section, const QString& ident, bool value)
{
    WriteInteger(section, ident, value ? 1 : 0);
}

bool TSysIniBase::ReadBoolean(const QString& section, const QString& ident, bool def)
{
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

namespace {
const QString WinStatus = QStringLiteral("WINSTATUS");
}

void TSysIniBase::WriteWindowState(const QString& ident, TWindowState state)
{
    // Stored 1 for maximised and 2 for minimised, the other way round from the enumeration.
    WriteInteger(WinStatus, ident, state == wsMaximized ? 1 : state == wsMinimized ? 2 : 0);
}

TWindowState TSysIniBase::ReadWindowState(const QString& ident)
{
    // A missing value or an unknown number ends as wsNormal.
    switch (ReadInteger(WinStatus, ident, 0)) {
    case 1: return wsMaximized;
    case 2: return wsMinimized;
    default: return wsNormal;
    }
}

void TSysIniBase::EraseSection(const QString& section)
{
    write([&](TCustomIniFile& s) { s.EraseSection(section); });
}

void TSysIniBase::ReadSection(const QString& section, QStringList& strings)
{
    withStore([&](TCustomIniFile& s) { s.ReadSection(section, strings); });
}

void TSysIniBase::ReadSectionValues(const QString& section, QStringList& strings)
{
    withStore([&](TCustomIniFile& s) {
        // The list first receives the bare idents, and each is then replaced in place, so "Width"
        // holding 80 becomes "Width=80". Doing both steps in one withStore call keeps the lock and
        // the store across them.
        s.ReadSection(section, strings);
        for (QString& line : strings)
            line = line + QLatin1Char('=') + s.ReadString(section, line, QString());
    });
}

void TSysIniBase::ReadSections(QStringList& strings)
{
    withStore([&](TCustomIniFile& s) { s.ReadSections(strings); });
}

// ---------------------------------------------------------------- the two stores

KV_CLASS_IMPL(TSysIni, TObject) {}

TSysIni::TSysIni(const QString& exeName) : TSysIniBase(ChangeFileExt(exeName, QStringLiteral(".INI"))) {}

TSysIni::~TSysIni() { Close(); }

std::unique_ptr<TCustomIniFile> TSysIni::CreateStore(const QString& fileName)
{
    return std::make_unique<TIniFile>(fileName);
}

KV_CLASS_IMPL(TRegSysIni, TObject) {}

// The key path takes the place of the file name, so IniFileName() returns a registry path for this
// class.
TRegSysIni::TRegSysIni(const QString& exeName) : TSysIniBase(ProgramRegKey(exeName)) {}

TRegSysIni::~TRegSysIni() { Close(); }

std::unique_ptr<TCustomIniFile> TRegSysIni::CreateStore(const QString& fileName)
{
    return std::make_unique<TRegIniFile>(fileName, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
}

TSysIni& SysIni()
{
    static TSysIni ini;
    return ini;
}

TRegSysIni& RegSysIni()
{
    static TRegSysIni ini;
    return ini;
}

// ---------------------------------------------------------------- machine-wide values

QString ReadMachineRegString(const QString& programName, const QString& section, const QString& valueName,
                             const QString& def)
{
    // A registry exception gives def just as a missing key does, so the caller cannot tell these
    // cases apart.
    try {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly(ProgramRegKey(programName, section)))
            return def;
        const TRegDataType type = reg.GetDataType(valueName);
        if (!reg.ValueExists(valueName) || (type != rdString && type != rdExpandString))
            return def;
        return reg.ReadString(valueName);
    } catch (const Exception&) {
        return def;
    }
}

void WriteMachineRegString(const QString& programName, const QString& section, const QString& name,
                           const QString& value)
{
    // Unlike the read above, an exception raised by TRegistry leaves this function.
    TRegistry reg(KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(ProgramRegKey(programName, section), true))
        reg.WriteString(name, value);
}
