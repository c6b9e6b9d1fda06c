// Where the system's folders live on this platform: the "<drive>\" root, the
// program folder, loaded modules, local <-> cloud paths, and the one helper
// that spells names other programs look up.
#pragma once

#include <QString>

// The root of the program's drive, ending with "/": KORVANE_DRIVE_ROOT when
// set, else $XDG_DATA_HOME/korvane. The system's own folders ("QzDll", ...)
// go below it under their usual names.
QString DriveRoot();

// Full path of the running executable, and its folder ending with "/".
QString ProgramFileName();
QString ProgramDir();

// Full path of the loaded module (executable or shared library) that holds
// the given code address; empty when none does.
QString ModuleFileNameOf(const void* address);
// Full path of a loaded shared library named name (file name with or
// without folder and extension, "shelvane" also finds "libshelvane.so"),
// compared without case; empty when no such library is loaded.
QString LoadedModuleFileName(const QString& name);

// A private folder of the user's runtime folder ($XDG_RUNTIME_DIR, else
// "korvane-<uid>" below the temporary folder when it is this user's own and
// closed to others, else "korvane-runtime" in the user's cache folder), made
// when missing.
QString UserRuntimeFolder(const QString& name);

// $XDG_STATE_HOME (else ~/.local/state) and $XDG_CONFIG_HOME (else ~/.config), no trailing "/".
QString XdgStateHome();
QString XdgConfigHome();

// Cloud paths begin with "/" and use "/"; a folder's path ends with "/".
// The local path is the cloud root followed by the cloud path.
QString CloudToLocalPath(const QString& cloudRoot, const QString& cloudPath);
// The cloud path of a local file below cloudRoot; empty when it is not below it.
QString LocalToCloudPath(const QString& cloudRoot, const QString& localPath);

// The spelling of a file name that one program writes and another finds by
// name (cache files, metadata files), one for names that Windows takes as
// equal: the drawing cache's as the system names them ("QzDwgViewer",
// "Cache", a fingerprint in capitals, ".Pvg", ".Qzcd", ".Qzca"), anything
// else in lower case. Each "/"-separated piece of name is spelled so.
// Returns folder + "/" + name.
QString SharedFileName(const QString& folder, const QString& name);

// The run-time's file-name pieces; "/" and "\" both separate folders.
// The folder part including its final separator:
QString ExtractFilePath(const QString& fileName);
// The name without its folder:
QString ExtractFileName(const QString& fileName);
// The name with its extension (from the last "." of the name part) replaced by ext:
QString ChangeFileExt(const QString& fileName, const QString& ext);
