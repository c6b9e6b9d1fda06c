// Nimbra's start-up environment: the system version code, the installation
// and registration of the shell extension, the autostart entries, the
// default machine settings and the registration of the authorization client.
#pragma once

#include <QString>

#include <cstdint>

// The shell extension library as the program folder's "Varo" holds it and as
// it is copied into the hidden folder. SQLite is a system library here that
// the loader finds by itself, so the library travels alone.
inline QString ShellExtLibraryName() { return QStringLiteral("libshelvane.so"); }
// Present once the shell extension is registered (its preview handler of the
// cost-file extension, under HKEY_CLASSES_ROOT).
inline QString ShellExtMarkerKey()
{
    return QStringLiteral(".kwb\\shellex\\{8895B1C6-B41F-4C1C-A562-0D564250836F}");
}
// The machine-wide autostart key (HKEY_LOCAL_MACHINE).
inline QString AutoRunKey() { return QStringLiteral("SoftWare\\Microsoft\\Windows\\CurrentVersion\\Run"); }
// The desktop's autostart entry of the program.
QString AutoStartDesktopFile();
// The Exec line of the desktop entry: the program exe, unless the environment
// names the command that starts Nimbra with its service
// (KORVANE_AUTOSTART_EXEC, set by scripts/run, already quoted as Exec wants).
QString AutoStartCommand(const QString& exe);

// The system's version code; there is one platform here, the current one.
uint8_t GetWinVersionCode();
// True when the shell extension marker key is absent.
bool NeedRegisterShellExt();
// The hidden "QzDll" folder of the drive that holds Path (created); no final "/".
QString PrepareDllFolder(const QString& Path);
// Copies the shell extension from the program folder's "Varo" into the hidden
// folder (replacing an older copy) and starts the registration tool on it;
// true when a registration was started. When the tool ends with success (the
// program's event loop tells), the marker key is written.
bool RegisterShellExtension();
// The same with another program folder (ending with "/").
bool RegisterShellExtensionFrom(const QString& programDir);
// Creates the marker key; false when it cannot be written.
bool WriteShellExtMarker();
// The autostart value under AutoRunKey (nothing when the key cannot be
// written) and the desktop's autostart entry.
void RegisterAutoRun();
// Writes the registry setting only when its current text is empty.
void WriteRegIfEmpty(const QString& Section, const QString& Ident, const QString& Value);
void WriteDefaultSettings();
// The containers' cipher, the program's file log and the "Authorize" client.
void RegisterAuthorizeService();

// One argument of a command line as SplitCommandLine reads it back: in double
// quotes, with quotes and the backslashes before them escaped.
QString QuoteArgument(const QString& arg);
// The full path of a helper program beside the running one, else on PATH,
// else the bare name.
QString HelperProgram(const QString& name);
