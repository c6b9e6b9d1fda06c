#include "ShellLog.h"

#include "LogUtils.h"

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
            InitFileLog(QStringLiteral("Shelvane.dll"), llDebug);
            TLogUtils::Debug(QString(), QStringLiteral("Create SysLog"), QString());
        }
    }
    TLogUtils::Debug(QString(), Action, Msg);
}
