// regsvr: registers or unregisters an in-process server library.
//
//   regsvr [/u] [/s] [/i[:CMDLINE]] [/n] LIBRARY
//
//   (none)  calls DllRegisterServer
//   /u      calls DllUnregisterServer (with /i: DllInstall(false, CMDLINE))
//   /i      also calls DllInstall(true, CMDLINE) after registering
//   /n      with /i: calls DllInstall only
//   /s      prints nothing on success
// Options may also begin with "-". Exit status: 0 done, 1 bad arguments,
// 3 the library cannot be loaded, 4 it lacks the export, 5 the export failed.
#include "Com.h"
#include "HelpOption.h"
#include "InputFile.h"

#include <QFile>
#include <QString>
#include <cstdio>

namespace {

enum { kOk = 0, kBadArgs = 1, kLoadFailed = 3, kNoEntry = 4, kCallFailed = 5 };

bool g_silent = false;

void say(const QString& s)
{
    if (!g_silent)
        std::fputs((s + QLatin1Char('\n')).toUtf8().constData(), stdout);
}
void err(const QString& s) { std::fputs((QStringLiteral("regsvr: ") + s + QLatin1Char('\n')).toUtf8().constData(), stderr); }

QString hex(HRESULT hr) { return QStringLiteral("0x%1").arg(static_cast<uint32_t>(hr), 8, 16, QLatin1Char('0')); }

constexpr char kUsage[] = "usage: regsvr [/u] [/s] [/i[:CMDLINE]] [/n] LIBRARY";

int usage()
{
    err(QLatin1String(kUsage));
    return kBadArgs;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerHelp(argc, argv, kUsage))
        return 0;
    bool unregister = false, install = false, noRegister = false;
    QString cmdLine, file;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // An option is "/" or "-" and a known letter; anything else names the library.
        const QString opt = arg.mid(1).toLower();
        const bool isOption = arg.size() >= 2 && (arg[0] == QLatin1Char('/') || arg[0] == QLatin1Char('-')) &&
                              (opt == QLatin1String("u") || opt == QLatin1String("s") || opt == QLatin1String("n") ||
                               opt == QLatin1String("i") || opt.startsWith(QLatin1String("i:")));
        if (isOption) {
            if (opt == QLatin1String("u"))
                unregister = true;
            else if (opt == QLatin1String("s"))
                g_silent = true;
            else if (opt == QLatin1String("n"))
                noRegister = true;
            else {
                install = true;
                cmdLine = arg.mid(3);
            }
        } else if (file.isEmpty()) {
            file = arg;
        } else {
            return usage();
        }
    }
    if (file.isEmpty() || (noRegister && !install))
        return usage();

    // A bare name is the loader's to find in its search path; a path must be there.
    if (file.contains(QLatin1Char('/')) && !CheckInputFile("regsvr", QFile::encodeName(file).toStdString()))
        return kLoadFailed;
    std::unique_ptr<TComLibrary> lib;
    try {
        lib = std::make_unique<TComLibrary>(file);
    } catch (const EComLibraryError& e) {
        err(QStringLiteral("cannot load %1: %2").arg(file, e.Message()));
        return kLoadFailed;
    }

    auto call = [&](const char* name, auto fn, auto&&... args) -> int {
        if (!fn) {
            err(QStringLiteral("%1 has no export %2").arg(file, QLatin1String(name)));
            return kNoEntry;
        }
        const HRESULT hr = fn(args...);
        if (FAILED(hr)) {
            err(QStringLiteral("%1 in %2 failed: %3").arg(QLatin1String(name), file, hex(hr)));
            return kCallFailed;
        }
        say(QStringLiteral("%1 in %2 succeeded.").arg(QLatin1String(name), file));
        return kOk;
    };
    const std::u16string wideCmd = cmdLine.toStdU16String();

    int rc = kOk;
    if (unregister) {
        if (install)
            rc = call("DllInstall", lib->Install, false, wideCmd.c_str());
        if (rc == kOk && !noRegister)
            rc = call("DllUnregisterServer", lib->UnregisterServer);
    } else {
        if (!noRegister)
            rc = call("DllRegisterServer", lib->RegisterServer);
        if (rc == kOk && install)
            rc = call("DllInstall", lib->Install, true, wideCmd.c_str());
    }
    return rc;
}
