/*
 * Checks window messages sent by handle, named mutexes, command-line splitting and program starts,
 * both inside this process and against a second one started from WINDOW_PEER. A peer reports on
 * its standard output: runPeer collects the output of one that ends by itself, while TServedWindow
 * keeps one alive for a scope and takes the window handle from its first line. Messages that a
 * peer or another thread sends to a window here are handled on this thread by its event loop, so
 * the tests must keep that loop running until the answer is out. Several tests reuse the same
 * names, so each must let go of its windows and mutexes before the next.
 */
#include "NamedMutex.h"
#include "ShellExecute.h"
#include "WindowMessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs the peer and lets this process's event loop run meanwhile, so that the
// peer can reach our windows.
QString runPeer(const QStringList& args)
{
    QProcess peer;
    peer.start(QStringLiteral(WINDOW_PEER), args);
    EXPECT_TRUE(peer.waitForStarted());
    QEventLoop loop;
    // The connection is made before the state is tested. A peer that ends later quits the loop,
    // and one that has already ended skips it; without the test, exec would wait for a signal that
    // has already passed.
    QObject::connect(&peer, &QProcess::finished, &loop, &QEventLoop::quit);
    if (peer.state() != QProcess::NotRunning)
        loop.exec();
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

// A peer that serves a window titled title; its handle is read from its output.
struct TServedWindow {
    QProcess Peer;
    // Stays 0 when the peer prints nothing within five seconds, so tests check it before use.
    HWND Handle = 0;

    explicit TServedWindow(const QString& title)
    {
        // The peer prints the handle after its window exists, so once the line has been read the
        // window can be found and sent to.
        Peer.start(QStringLiteral(WINDOW_PEER), {QStringLiteral("serve"), title});
        if (Peer.waitForReadyRead(5000))
            Handle = Peer.readLine().trimmed().toULongLong();
    }
    ~TServedWindow()
    {
        if (Peer.state() != QProcess::NotRunning) {
            // Killing gives the peer no chance to tidy up, which KilledProcessLeavesNoWindow
            // relies on. The wait makes sure the process is gone before the destructor returns.
            Peer.kill();
            Peer.waitForFinished();
        }
    }
};

}  // namespace

TEST(SplitCommandLineTest, WindowsRules)
{
    struct TCase {
        const char* line;
        QStringList args;
    };
    // Backslashes are special just before a quote: each pair gives one backslash, and an odd one
    // left over makes the quote literal. So a\\"b c" becomes a\b c, with the quote opening a
    // quoted part, while a\\\"b becomes a\"b. A doubled quote inside quotes gives one quote, and
    // an empty pair is an argument of its own. In the Program Files case the backslash escapes the
    // closing quote, so everything up to the end of the line stays in one argument.
    const TCase cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"("" x)", {"", "x"}},
        {R"("a" " " "120")", {"a", " ", "120"}},
        {R"(a\b\\c)", {R"(a\b\\c)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("say ""hi""")", {R"(say "hi")"}},
        {R"("C:\Program Files\" x)", {R"(C:\Program Files" x)"}},
        {R"(ab"cd ef"gh)", {"abcd efgh"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf8(c.line)), c.args) << c.line;
}

TEST(ShellExecuteTest, StartsProgramWithSplitArguments)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("args.txt"));
    const QString params = QStringLiteral("args \"%1\" \"a b\" \" \" 120").arg(out);
    // A result above 32 means success, as in the Windows function; error codes lie at or below it.
    // The peer takes the first argument after its mode as the file, so the file lists the other
    // three.
    EXPECT_GT(ShellExecute(QString(), QStringLiteral(WINDOW_PEER), params, QString(), SW_SHOW), 32);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile(out).size() > 0; }, 5000));
    // A size above zero shows merely that writing has begun; the pause gives the peer time to
    // finish its lines.
    QTest::qWait(100);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("a b\n \n120\n"));
}

TEST(ShellExecuteTest, Failures)
{
    // A full path and a bare name that cannot be found give the same code. An existing program
    // with a verb it does not support gives a different one.
    EXPECT_EQ(ShellExecute(QString(), QStringLiteral("/no/such/program"), QString()), SE_ERR_FNF);
    EXPECT_EQ(ShellExecute(QString(), QStringLiteral("no-such-program-here"), QString()), SE_ERR_FNF);
    EXPECT_EQ(ShellExecute(QStringLiteral("print"), QStringLiteral(WINDOW_PEER), QString()), SE_ERR_NOASSOC);
    // runas has no elevation here and starts like the default verb
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("runas.txt"));
    EXPECT_GT(ShellExecute(QStringLiteral("runas"), QStringLiteral(WINDOW_PEER),
                           QStringLiteral("args \"%1\" x").arg(out)),
              32);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile(out).size() > 0; }, 5000));
}

TEST(NamedMutexTest, OneHolderPerName)
{
    {
        TNamedMutex first(QStringLiteral("nimbra"));
        EXPECT_TRUE(first.Valid());
        EXPECT_FALSE(first.AlreadyExists());
        TNamedMutex second(QStringLiteral("nimbra"));
        // The name counts as taken even when the holder is in the same process, and another name
        // is unaffected.
        EXPECT_TRUE(second.AlreadyExists());
        TNamedMutex other(QStringLiteral("other"));
        EXPECT_FALSE(other.AlreadyExists());

        // another process sees the name taken
        QProcess peer;
        peer.start(QStringLiteral(WINDOW_PEER), {QStringLiteral("mutex"), QStringLiteral("nimbra")});
        ASSERT_TRUE(peer.waitForReadyRead(5000));
        EXPECT_EQ(peer.readLine().trimmed(), "1");
        // The peer holds the mutex while it waits for a line on its input; closing that channel
        // ends the wait and lets it exit by itself.
        peer.closeWriteChannel();
        peer.waitForFinished();
    }
    // released with its holder; a name with separators stays one file
    TNamedMutex again(QStringLiteral("nimbra"));
    EXPECT_FALSE(again.AlreadyExists());
    TNamedMutex odd(QStringLiteral("../a/b"));
    EXPECT_TRUE(odd.Valid());
    EXPECT_FALSE(odd.AlreadyExists());
}

TEST(NamedMutexTest, HolderProcessBlocksUntilItEnds)
{
    QProcess peer;
    peer.start(QStringLiteral(WINDOW_PEER), {QStringLiteral("mutex"), QStringLiteral("client")});
    ASSERT_TRUE(peer.waitForReadyRead(5000));
    // A 0 says that the peer got the name. It goes on holding it because its input stays open
    // here.
    EXPECT_EQ(peer.readLine().trimmed(), "0");
    // The temporary mutex is gone at the end of the statement, so it cannot be what holds the name
    // in the last check.
    EXPECT_TRUE(TNamedMutex(QStringLiteral("client")).AlreadyExists());
    peer.kill();  // a crashed holder leaves no lock behind
    peer.waitForFinished();
    EXPECT_FALSE(TNamedMutex(QStringLiteral("client")).AlreadyExists());
}

TEST(WindowMessagesTest, SameProcess)
{
    std::atomic<int> calls{0};
    Qt::HANDLE handlerThread = nullptr;
    auto window = std::make_unique<TWindowHandle>(
        [&](uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
            ++calls;
            handlerThread = QThread::currentThreadId();
            // The result carries all three parameters, so a lost or swapped one shows: 7, 2 and 3
            // give 7 * 1000 + 2 + 3 = 7005.
            return static_cast<LRESULT>(msg) * 1000 + static_cast<LRESULT>(w) + l;
        },
        QStringLiteral("Halvoran"));
    const HWND hWnd = window->Handle();
    EXPECT_TRUE(IsWindow(hWnd));
    // Titles are compared without regard to case.
    EXPECT_EQ(FindWindow(QStringLiteral("halvoran")), hWnd);

    // on the handle's thread the handler runs at once
    EXPECT_EQ(SendMessage(hWnd, 7, 2, 3), 7005);

    // from another thread it runs on the handle's thread, the sender waiting
    LRESULT fromThread = 0;
    std::thread sender([&] { fromThread = SendMessage(hWnd, 0x082B, 1, 1); });
    // qWaitFor runs the event loop that delivers the other thread's call. Joining first would
    // block this thread while the sender waits for it, and neither would go on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls.load() == 2; }, 5000));
    sender.join();
    EXPECT_EQ(fromThread, 0x082B * 1000 + 2);
    EXPECT_EQ(handlerThread, QThread::currentThreadId());

    // posting returns before the handler runs
    EXPECT_TRUE(PostMessage(hWnd, 1, 0, 0));
    // Still 2, because the posted message waits in the queue until the loop below runs.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls.load() == 3; }, 5000));

    // a sender waiting while the window closes gets 0 instead of hanging
    std::atomic<bool> done{false};
    // Starts at -1 so that the 0 checked below must have come from SendMessage.
    LRESULT late = -1;
    std::thread waiting([&] {
        late = SendMessage(hWnd, 9, 0, 0);
        done = true;
    });
    QThread::msleep(50);  // the call is queued; the loop does not run
    // The loop does not run between here and the join, so destroying the window must itself
    // release the waiting sender. The handler is not called for that message, and the count stays
    // at 3.
    window.reset();
    waiting.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(late, 0);
    EXPECT_EQ(calls.load(), 3);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_FALSE(PostMessage(hWnd, 1, 0, 0));
    EXPECT_EQ(SendMessage(hWnd, 1, 0, 0), 0);
    EXPECT_EQ(FindWindow(QStringLiteral("Halvoran")), 0u);
    // Lets anything still queued run while the locals captured by the handler are alive.
    QCoreApplication::processEvents();
}

TEST(WindowMessagesTest, OtherProcess)
{
    TServedWindow served(QStringLiteral("OffLineUpdate"));
    ASSERT_NE(served.Handle, 0u);
    EXPECT_EQ(FindWindow(QStringLiteral("offlineupdate")), served.Handle);
    EXPECT_EQ(FindWindow(QStringLiteral("OffLineUpdate2")), 0u);
    EXPECT_TRUE(IsWindow(served.Handle));
    // The served window adds the three numbers in its own process: 100 + 20 + 3 = 123.
    EXPECT_EQ(SendMessage(served.Handle, 100, 20, 3), 123);

    // the other process reaches a window of ours, the loop running meanwhile
    std::vector<std::tuple<uint32_t, WPARAM, LPARAM>> received;
    TWindowHandle client(
        [&](uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
            received.emplace_back(msg, w, l);
            return 77;
        },
        QStringLiteral("Child"), false);
    // The handle travels to the peer as decimal text. The 77 returned by the handler comes back
    // the same way, through the peer's output.
    const QString handle = QString::number(client.Handle());
    EXPECT_EQ(runPeer({QStringLiteral("send"), handle, QStringLiteral("4125"), QStringLiteral("5"),
                       QStringLiteral("-6")}),
              QStringLiteral("77"));
    EXPECT_EQ(runPeer({QStringLiteral("post"), handle, QStringLiteral("4125"), QStringLiteral("0"),
                       QStringLiteral("0")}),
              QStringLiteral("1"));
    // The peer's 1 says that the message was posted, not that it was handled, so the loop runs
    // until the second entry arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 5000));
    // 4125 is 0x101D, and the negative LPARAM crosses the process border with its sign.
    EXPECT_EQ(received[0], std::make_tuple(uint32_t(0x101D), WPARAM(5), LPARAM(-6)));
    // a handle that is not top-level is not found by title
    EXPECT_EQ(runPeer({QStringLiteral("find"), QStringLiteral("Child")}), QStringLiteral("0"));

    // WM_CLOSE ends the peer; its window is gone afterwards
    EXPECT_TRUE(PostMessage(served.Handle, WM_CLOSE, 0, 0));
    // The peer leaves its event loop on WM_CLOSE and exits, so the destructor of served finds
    // nothing left to kill.
    ASSERT_TRUE(served.Peer.waitForFinished(5000));
    EXPECT_FALSE(IsWindow(served.Handle));
    EXPECT_EQ(FindWindow(QStringLiteral("OffLineUpdate")), 0u);
    EXPECT_EQ(SendMessage(served.Handle, 1, 0, 0), 0);
}

TEST(WindowMessagesTest, KilledProcessLeavesNoWindow)
{
    // Declared outside the block so that the handle can still be tried after its process is dead.
    HWND handle = 0;
    {
        TServedWindow served(QStringLiteral("OffLineUpdate"));
        handle = served.Handle;
        ASSERT_NE(handle, 0u);
    }  // killed: its socket and title files stay behind
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(FindWindow(QStringLiteral("OffLineUpdate")), 0u);
    EXPECT_FALSE(PostMessage(handle, WM_CLOSE, 0, 0));
    // QDir::System makes the listing include sockets. The folder must be empty, so what the killed
    // peer left has been removed by the time the calls above are done.
    EXPECT_TRUE(QDir(WindowHandleFolder()).entryList(QDir::Files | QDir::System).isEmpty());
}
