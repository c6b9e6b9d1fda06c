// nimbra through sync storms against korvane-cloud: files saved here and on a
// second device of the same account at once, many small ones, a few large
// ones, with the database refusing to end tasks for a while, with the service
// down for a while. After each storm the Task table empties; settled, only the
// periodic attribute refresh of "/" passes through it, never two waiting,
// each gone within a pass of the task thread.
#include "ClientTestFiles.h"
#include "CloudProcess.h"
#include "LocalFileDb.h"
#include "NimbraProgram.h"
#include "NimbraTestSupport.h"
#include "RFSServiceClient.h"
#include "TaskTableFaults.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace ClientTest;

QByteArray randomContent(QRandomGenerator& rng, int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i + 4 <= size; i += 4) {
        const quint32 v = rng.generate();
        std::memcpy(b.data() + i, &v, 4);
    }
    return b;
}

struct Storm {
    const char* Name;
    int Files;
    int MaxSize;
    enum Trouble { None, RefusedEnds, ServiceDown } Trouble;
};

// Path and MD5 of every file below root, by cloud path.
QMap<QString, QString> localFiles(const QString& root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out.insert(file.mid(root.size()), md5Hex(ReadTestFile(file)));
    }
    return out;
}

QMap<QString, QString> remoteFiles(IRFSService& rfs, const QString& token)
{
    QMap<QString, QString> out;
    std::unique_ptr<TFileIndexList> list = rfs.GetFileList(token, QStringLiteral("/"), 0, 0);
    for (int i = 0; list && i < list->Count(); ++i)
        if (!list->Items(i)->IsDir())
            out.insert(list->Items(i)->Path, list->Items(i)->FileId.toLower());
    return out;
}

bool onlyOneRefreshWaits(const QList<TaskRow>& rows)
{
    int waiting = 0;
    for (const TaskRow& r : rows)
        waiting += r.Action == 6 && r.State == 0;
    return waiting <= 1;
}

} // namespace

TEST(NimbraStorm, EveryStormLeavesTheTaskTableEmpty)
{
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("storm")));
    const QString token = QString::fromUtf8(
        run.Cloud.Admin({QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("storm")}).trimmed());
    TaskTable table(TLocalFileDb::UserDbFolder(run.UserId) + QStringLiteral("FileIndexs.db"));
    const int port = run.Cloud.Port();
    const int stormMs = 6000;

    const Storm storms[] = {
        {"many small files", 60, 4000, Storm::None},
        {"a few large files", 6, 3000000, Storm::None},
        {"the database refusing to end tasks", 30, 60000, Storm::RefusedEnds},
        {"the service down", 30, 60000, Storm::ServiceDown},
    };
    int round = 0;
    for (const Storm& storm : storms) {
        SCOPED_TRACE(storm.Name);
        ++round;
        std::atomic<bool> stop{false}, serviceUp{true};
        auto pathOf = [&](int i) { return QStringLiteral("/s%1/d%2/f%3.txt").arg(round).arg(i % 3).arg(i); };
        std::thread local([&] {
            QRandomGenerator rng(static_cast<quint32>(round));
            while (!stop) {
                const int i = static_cast<int>(rng.bounded(storm.Files));
                WriteTestFile(run.Root + pathOf(i), randomContent(rng, static_cast<int>(rng.bounded(storm.MaxSize))));
                QThread::msleep(rng.bounded(20, 100));
            }
        });
        // The second device saves the same files and files of its own.
        std::thread remote([&] {
            QRandomGenerator rng(static_cast<quint32>(100 + round));
            TRFSServiceClient rfs(run.Cloud.RfsUrl());
            const QString scratch = TestEnv::Root() + QStringLiteral("/other.bin");
            while (!stop) {
                if (serviceUp) {
                    const int i = static_cast<int>(rng.bounded(storm.Files + storm.Files / 2));
                    try {
                        PutRemoteFile(rfs, token, pathOf(i),
                                      randomContent(rng, static_cast<int>(rng.bounded(storm.MaxSize))), scratch);
                    } catch (const std::exception&) {
                    }
                }
                QThread::msleep(rng.bounded(30, 150));
            }
        });
        QElapsedTimer t;
        t.start();
        bool troubled = false;
        bool pileUp = false;
        WaitUntil(
            [&] {
                const QList<TaskRow> rows = table.Rows();
                pileUp = pileUp || (storm.Trouble == Storm::None && !onlyOneRefreshWaits(rows));
                if (!troubled && t.elapsed() > 2000) {
                    bool running = false;
                    for (const TaskRow& r : rows)
                        running = running || (r.State == 1 && r.Action != 6);
                    if (storm.Trouble == Storm::RefusedEnds && running) {
                        // Tasks end meanwhile, and none of them can.
                        troubled = true;
                        const TaskEndsRefused refused(table, TaskEndsRefused::EndAndFailure);
                        WaitUntil([] { return false; }, 2500);
                    } else if (storm.Trouble == Storm::ServiceDown) {
                        troubled = true;
                        serviceUp = false;
                        run.Cloud.Stop();
                        WaitUntil([] { return false; }, 4000);
                        run.Cloud.SetServeOptions({QStringLiteral("--port"), QString::number(port)});
                        EXPECT_TRUE(run.Cloud.Start());
                        serviceUp = true;
                    }
                }
                return t.elapsed() > stormMs;
            },
            stormMs + 30000);
        stop = true;
        local.join();
        remote.join();
        EXPECT_TRUE(storm.Trouble == Storm::None || troubled);
        EXPECT_FALSE(pileUp) << "refreshes of the tree piled up";
        // Both sides hold the same files and nothing is left to do.
        TRFSServiceClient rfs(run.Cloud.RfsUrl());
        QList<TaskRow> rows;
        EXPECT_TRUE(WaitUntil(
            [&] {
                WaitUntil([] { return false; }, 300);
                return (rows = table.Rows()).isEmpty() && localFiles(run.Root) == remoteFiles(rfs, token);
            },
            60000))
            << describe(rows).toStdString();
    }

    // Settled: over two periods of the refresh only it passes, never two
    // waiting, and each leaves within a pass.
    QHash<qint64, qint64> firstSeen;
    QElapsedTimer t;
    t.start();
    qint64 longest = 0;
    WaitUntil(
        [&] {
            const QList<TaskRow> rows = table.Rows();
            EXPECT_TRUE(onlyOneRefreshWaits(rows)) << describe(rows).toStdString();
            for (const TaskRow& r : rows) {
                EXPECT_TRUE(r.Action == 6 && r.Path == QStringLiteral("/")) << describe(rows).toStdString();
                firstSeen.insert(r.Key, firstSeen.value(r.Key, t.elapsed()));
                longest = std::max(longest, t.elapsed() - firstSeen.value(r.Key));
            }
            return false;
        },
        7000);
    EXPECT_GE(firstSeen.size(), 1);
    EXPECT_LT(longest, 5000);
    EXPECT_TRUE(CloseNimbra(run.Nimbra));
}
