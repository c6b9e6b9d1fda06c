/*
 * Passes font messages to the default log server, if there is one.
 */
#include "ShxFontLib.h"

#include "LogUtils.h"

void ShxFontLog(const QString& Action, const QString& Msg)
{
    if (const std::shared_ptr<ILogServer> log = DefaultLogServer())
        log->Add(QString(), Action, Msg);
}
