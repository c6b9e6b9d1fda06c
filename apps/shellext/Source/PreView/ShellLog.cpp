#include "ShellLog.h"

#include "LogUtils.h"
#include "Paths.h"

#include <mutex>

namespace {
std::mutex g_startLock;
}

void ShellLog(const QString& Action, const QString& Msg)
{
    if (!DefaultLogServer()) {
        // Explorer threads may write their first lines at once; one starts the log.
        std::lock_guard<std::mutex> g(g_startLock);
        if (!DefaultLogServer()) {
            // The log of "Shelvane.dll": beside this very library, also when a
            // host has loaded a second copy of it from elsewhere.
            SetDefaultLogServer(std::make_shared<TFileLogServer>(
                LogFileNameOfModule(ModuleFileNameOf(reinterpret_cast<const void*>(&ShellLog))), llDebug));
            TLogUtils::Debug(QString(), QStringLiteral("Create SysLog"), QString());
        }
    }
    TLogUtils::Debug(QString(), Action, Msg);
}
