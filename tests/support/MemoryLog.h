// A log server that keeps its lines ("Action|Message") in memory, so tests
// can see what was logged.
#pragma once

#include "LogUtils.h"

#include <QStringList>
#include <mutex>

class TMemoryLog : public TLogServerBase {
public:
    TMemoryLog() : TLogServerBase(llAll) {}
    int Add(const QString&, const QString& Action, const QString& Msg) override
    {
        std::lock_guard<std::mutex> g(FLock);
        FLines << Action + QStringLiteral("|") + Msg;
        return 0;
    }
    QStringList Lines()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FLines;
    }
    int Count(const QString& line)
    {
        std::lock_guard<std::mutex> g(FLock);
        return static_cast<int>(FLines.count(line));
    }

private:
    std::mutex FLock;
    QStringList FLines;
};
