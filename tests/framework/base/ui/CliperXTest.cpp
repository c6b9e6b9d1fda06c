// The object clipboard on the real X clipboard: this process copies, a
// second process pastes, and every field must arrive, memos included.
#include "ClipSample.h"
#include "Cliper.h"
#include "Clipbrd.h"
#include "MemoMan.h"
#include "StorageFileMan.h"
#include "TestEnv.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

struct TPeerResult {
    int ExitCode = -1;
    QString Out;
};

// Runs the peer while this process keeps serving the clipboard.
TPeerResult RunPeer()
{
    QProcess peer;
    peer.setProcessChannelMode(QProcess::SeparateChannels);
    QEventLoop loop;
    QObject::connect(&peer, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&peer, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    peer.start(QStringLiteral(CLIP_PEER), {});
    loop.exec();
    if (peer.state() != QProcess::NotRunning) {
        peer.kill();
        peer.waitForFinished();
        ADD_FAILURE() << "peer did not finish";
    }
    std::fprintf(stderr, "%s", peer.readAllStandardError().constData());
    return {peer.exitCode(), QString::fromUtf8(peer.readAllStandardOutput()).trimmed()};
}

class CliperX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        RegisterStorageServices();
        RegisterClipSamples();
    }
};

}  // namespace

TEST_F(CliperX, AnotherProcessPastesRecordsTableAndMemos)
{
    TMemoManagerCliper source;
    TClipperBoard board;
    FillClipSample(board, &source);
    board.CopyToSysCliperBoard(0u, &source);
    const QString want = DescribeClipboard(board);
    ASSERT_TRUE(want.contains(QStringLiteral("memos 0: memo=0/3/")));
    ASSERT_TRUE(want.contains(QStringLiteral("table: TClipTable head=系统表 name=SYS color=red extra=4242")));

    // The data is on the X clipboard under the format's private MIME type.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QString mime = QStringLiteral("application/x-korvane-clipboard-Korvane%20System%20Clipboard");
    ASSERT_TRUE(data->hasFormat(mime)) << data->formats().join(QLatin1Char(' ')).toStdString();
    const QByteArray block = data->data(mime);
    ASSERT_GE(block.size(), 6);
    EXPECT_EQ(qFromLittleEndian<int32_t>(block.constData()), block.size() - 4);
    EXPECT_EQ(static_cast<uint8_t>(block[4]), 0x78);  // a zlib stream
    EXPECT_EQ(static_cast<uint8_t>(block[5]), 0x01);  // at level 1

    const TPeerResult r = RunPeer();
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Out.toStdString(), (QStringLiteral("count=1 pasted=3\n") + want).toStdString());
}

TEST_F(CliperX, NothingOfTheFormatOnTheXClipboard)
{
    TClipperBoard board;
    FillClipSample(board, nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("只有文字"));
    EXPECT_EQ(board.GetObjCount(0u), 0);
    EXPECT_TRUE(board.GetObjs(TClipBase::StaticClass(), 0u).isEmpty());
    EXPECT_EQ(board.Count(), 0);  // the held records give way to the empty clipboard

    // A block shorter than 4 bytes, seen by another process.
    Clipboard().SetBuffer(SysClipboardFormat(), QByteArray("\x02\x00", 2));
    const TPeerResult r = RunPeer();
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Out.startsWith(QStringLiteral("count=1 pasted=0"))) << r.Out.toStdString();
    try {
        board.GetFromSysCliperBoard(0u);
        ADD_FAILURE() << "short block accepted";
    } catch (const EBinClipboardError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid data in Clipboard!"));
    }
}
