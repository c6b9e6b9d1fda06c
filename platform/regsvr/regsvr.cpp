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
#include <QFileInfo>
#include <QRegularExpression>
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

// Why the loader refused the library, in the user's words; the loader's own
// text follows where it names something the user can look for.
QString loadFailure(const QString& why)
{
    static const QRegularExpression missingDep(QStringLiteral("^(.*): cannot open shared object file: No such file or directory$"));
    static const QRegularExpression undefined(QStringLiteral("undefined symbol: (\\S+)"));
    const QRegularExpressionMatch dep = missingDep.match(why);
    if (dep.hasMatch())
        return QStringLiteral("找不到它所依赖的库 %1").arg(QFileInfo(dep.captured(1)).fileName());
    const QRegularExpressionMatch sym = undefined.match(why);
    if (sym.hasMatch())
        return QStringLiteral("它用到的符号 %1 在已加载的库中没有（所依赖的库版本不符）").arg(sym.captured(1));
    if (why.contains(QLatin1String("invalid ELF header")) || why.contains(QLatin1String("file too short")) ||
        why.contains(QLatin1String("not an ELF")))
        return QStringLiteral("这不是可以加载的库文件");
    if (why.contains(QLatin1String("wrong ELF class")) || why.contains(QLatin1String("ELF file's class")))
        return QStringLiteral("库的位数（32 位/64 位）与本机不符");
    if (why.contains(QLatin1String("ELF file's machine")) || why.contains(QLatin1String("machine type")))
        return QStringLiteral("库是为其他处理器编译的");
    return QStringLiteral("加载失败（%1）").arg(why);
}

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

    // The name given is a file, a bare one in the current folder (never one the
    // loader would find elsewhere); the library is loaded by its full path,
    // which is also the path it registers.
    if (!CheckInputFile("regsvr", QFile::encodeName(file).toStdString()))
        return kLoadFailed;
    std::unique_ptr<TComLibrary> lib;
    try {
        lib = std::make_unique<TComLibrary>(QFileInfo(file).absoluteFilePath());
    } catch (const EComLibraryError& e) {
        err(QStringLiteral("无法加载模块“%1”：%2").arg(file, loadFailure(e.Message())));
        return kLoadFailed;
    }

    auto call = [&](const char* name, auto fn, auto&&... args) -> int {
        if (!fn) {
            err(QStringLiteral("模块“%1”已加载，但找不到入口点 %2").arg(file, QLatin1String(name)));
            return kNoEntry;
        }
        const HRESULT hr = fn(args...);
        if (FAILED(hr)) {
            err(QStringLiteral("模块“%1”已加载，但调用 %2 失败，错误代码 %3").arg(file, QLatin1String(name), hex(hr)));
            return kCallFailed;
        }
        say(QStringLiteral("%1 在“%2”中已成功。").arg(QLatin1String(name), file));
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
