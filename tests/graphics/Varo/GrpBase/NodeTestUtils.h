// Small networks and a log that keeps its records, for the node model tests.
#pragma once

#include "LogUtils.h"
#include "NodeModel.h"

#include <QStringList>
#include <memory>

// Keeps "<user>|<action>|<message>" of every record.
class TKeptLog : public TLogServerBase {
public:
    TKeptLog() : TLogServerBase(llAll) {}
    int Add(const QString& UserID, const QString& Action, const QString& Msg) override
    {
        Records << UserID + QLatin1Char('|') + Action + QLatin1Char('|') + Msg;
        return 0;
    }
    QStringList Records;
};

// Installs a kept log for the life of the object.
struct TLogCapture {
    std::shared_ptr<TKeptLog> Log = std::make_shared<TKeptLog>();
    std::shared_ptr<ILogServer> Old = DefaultLogServer();
    TLogCapture() { SetDefaultLogServer(Log); }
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
