// Small networks and a log that keeps its records, for the node model tests.
#pragma once

#include "MemoryLog.h"
#include "NodeModel.h"

#include <memory>

// Installs a memory log for the life of the object; with errorsOnly, records
// below the Error level are not written.
struct TLogCapture {
    struct TLevelLog : TMemoryLog {
        explicit TLevelLog(int32_t level) { FLogLevel = level; }
    };
    std::shared_ptr<TLevelLog> Log;
    std::shared_ptr<ILogServer> Old = DefaultLogServer();
    explicit TLogCapture(bool errorsOnly = false) : Log(std::make_shared<TLevelLog>(errorsOnly ? llError : llAll))
    {
        SetDefaultLogServer(Log);
    }
    ~TLogCapture() { SetDefaultLogServer(Old); }
};

// A line in both directions, as builders enter it without GenBackConnect.
inline void Link(TConectNodeList& list, const TVec2& a, const TVec2& b, double value = 0, double radius = 0)
{
    TConectNode* na = list.AddStartPoint(a, 0, 0, 0);
    TConectNode* nb = list.AddStartPoint(b, 0, 0, 0);
    na->AddEndPoint(nb, radius, value, 0);
    nb->AddEndPoint(na, -radius, value, 1);
}
