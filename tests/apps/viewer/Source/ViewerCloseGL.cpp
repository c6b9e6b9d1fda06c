// Closing Lumetra on a drawing of a million entities, while it loads and while
// it draws: the real program, linked with the leak checker, is asked to close
// as a window manager asks (WM_DELETE_WINDOW) and must end by itself, soon,
// with code 0, no leak report and no warning of a thread or timer left behind.
#include "LogUtils.h"
#include "MillionDrawing.h"
#include "TestEnv.h"
#include "XcbClose.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>


namespace {

// How many times over the machine is loaded now: the run queue of the last
// minute per core, at least 1. Ending "at once" is bounded by a quiet
// machine's time times this.
double LoadFactor()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    const double load = f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toDouble() : 0;
    return std::max(1.0, load / std::max(1, QThread::idealThreadCount()));
}

// Asks every viewable top-level window of process Pid to close; returns how
// many were asked.
int RequestClose(qint64 Pid)
{
    return int(viewer_test::CloseWindows(Pid, [](const QString&) { return true; }).size());
}

// The day's log of a program, as its file log names it.
QString ProgramLog(const QString& exe)
{
    return TFileLogServer(LogFileNameOfModule(exe), llAll).DayFileName(QDate::currentDate());
}

struct TCloseRun {
    bool SawStep = false;    // the step to close at was logged
    bool Asked = false;      // the window got the close request
    bool Finished = false;   // the process ended by itself
    QProcess::ExitStatus Status = QProcess::CrashExit;
    int ExitCode = -1;
    double SecondsToEnd = 0; // from the close request to the end
    QString Err;
    QString Log;             // what the run added to the program's log
};

// Starts Lumetra on Drawing, asks its window to close once the log holds
// Step (the screen saved as Shot just before), and waits for the process to end.
TCloseRun RunAndClose(const QString& Drawing, const QString& Step, const QString& Shot)
{
    TCloseRun r;
    const QString exe = QStringLiteral(LUMETRA_LEAKCHECK);
    const QString log = ProgramLog(exe);
    const qint64 from = QFileInfo(log).size();
    auto readLog = [&] {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.seek(from);
        return QString::fromLocal8Bit(f.readAll());
    };
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // frames as module+offset; the verdict is read from the report below
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("symbolize=0:exitcode=0"));
    p.setProcessEnvironment(env);
    p.start(exe, {Drawing});
    if (!p.waitForStarted(10000))
        return r;
    const QString marker = QStringLiteral(", ") + Step + QStringLiteral(", ");
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300000 && p.state() == QProcess::Running && !r.SawStep) {
        r.SawStep = readLog().contains(marker);
        if (!r.SawStep)
            QThread::msleep(10);
    }
    if (r.SawStep)
        TestEnv::SaveScreenshot(nullptr, Shot);
    // the load starts before the window is mapped: ask until it is there
    while (r.SawStep && !r.Asked && p.state() == QProcess::Running && t.elapsed() < 300000) {
        r.Asked = RequestClose(p.processId()) > 0;
        if (!r.Asked)
            QThread::msleep(10);
    }
    QElapsedTimer end;
    end.start();
    r.Finished = p.waitForFinished(180000);
    r.SecondsToEnd = end.elapsed() / 1000.0;
    if (!r.Finished) {
        p.kill();
        p.waitForFinished(10000);
    }
    r.Status = p.exitStatus();
    r.ExitCode = p.exitCode();
    r.Err = QString::fromLocal8Bit(p.readAllStandardError());
    r.Log = readLog();
    return r;
}

// The leak checker's reports with a frame in the program itself; the
// libraries under it (D-Bus, Xlib of the GL integration) keep a few blocks
// to the end, which are theirs.
QStringList OwnLeaks(const QString& err)
{
    const QString self = QFileInfo(QStringLiteral(LUMETRA_LEAKCHECK)).fileName() + QStringLiteral("+0x");
    QStringList out;
    for (const QString& block : err.split(QStringLiteral("\n\n")))
        if (block.contains(QLatin1String("leak of")) && block.contains(self))
            out << block;
    return out;
}

// The actions of the log lines ("time, level, user, action, message"), in order.
QStringList Actions(const QString& log)
{
    QStringList out;
    for (const QString& l : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        out << l.section(QStringLiteral(", "), 3, 3);
    return out;
}

TEST(ViewerClose, ClosingWhileAMillionEntitiesLoadOrDrawIsClean)
{
    const QString drawing = TestEnv::Root() + QStringLiteral("/million.qzdwg");
    ASSERT_EQ(ViewerTestData::WriteGeneratedDrawing(drawing), 1000000);
    struct TCase {
        const char* Name;
        const char* Shot;
        const char* Step;     // closed once the log holds this step
        bool Drawn;           // the show message runs before the end
    };
    // the first run is closed while it loads: the load is dropped; the
    // second loads again and is closed while the view draws
    const TCase cases[] = {
        {"while loading", "lumetra_million_close_loading", "Load Start", false},
        {"while drawing", "lumetra_million_close_drawing", "Show 4", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCloseRun r = RunAndClose(drawing, QString::fromLatin1(c.Step), QString::fromLatin1(c.Shot));
        ASSERT_TRUE(r.SawStep) << r.Err.toStdString() << r.Log.toStdString();
        ASSERT_TRUE(r.Asked);
        ASSERT_TRUE(r.Finished) << "still running 180 s after the close";
        EXPECT_EQ(r.Status, QProcess::NormalExit) << r.Err.toStdString();
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        EXPECT_EQ(OwnLeaks(r.Err), QStringList()) << r.Err.toStdString();
        EXPECT_FALSE(r.Err.contains(QLatin1String("LeakSanitizer has encountered a fatal error")));
        for (const char* bad : {"QThread: Destroyed", "Timers cannot be stopped", "QObject::"})
            EXPECT_FALSE(r.Err.contains(QLatin1String(bad))) << r.Err.toStdString();
        const QStringList steps = Actions(r.Log);
        EXPECT_TRUE(steps.contains(QStringLiteral("Load Start")));
        // closing ends the program at once, also while the drawing still
        // loads (the load is not wanted any more); a drawing being drawn
        // stops at the next entity (the margin is for freeing and the leak
        // checker's scan of a large heap)
        const int loaded = steps.indexOf(QStringLiteral("Load ") + drawing);
        const double loadSeconds =
            loaded < 0 ? 0
                       : r.Log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)[loaded]
                                 .section(QStringLiteral(", "), 4, 4)
                                 .toDouble() /
                             1000;
        EXPECT_LT(r.SecondsToEnd, c.Drawn ? 30 : 15) << loadSeconds;
        EXPECT_EQ(steps.contains(QStringLiteral("Show 3")), c.Drawn) << steps.join(QLatin1Char(' ')).toStdString();
        std::printf("%s: ended %.2f s after the close (load %.2f s)\n", c.Name, r.SecondsToEnd, loadSeconds);
    }
}

// The pids of the process groups that Pid started and leads (the reader helpers).
QList<qint64> HelperGroups(qint64 Pid)
{
    QList<qint64> out;
    for (const QString& d : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = d.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[1].toLongLong() == Pid && fields[2].toLongLong() == pid)
            out << pid;
    }
    return out;
}

// A DXF of the 2000 format with Lines texts: texts are read by the reader
// helper itself. Plain lines (AsLines) are read in process, the helper
// reading only the rest.
QString WriteLargeDxf(const QString& path, int Lines, bool AsLines = false)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QByteArray b = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < Lines; ++i) {
        const QByteArray x = QByteArray::number((i % 500) * 10), y = QByteArray::number((i / 500) * 10);
        if (AsLines)
            b += "0\nLINE\n5\n" + QByteArray::number(i + 100, 16) + "\n8\n0\n10\n" + x + "\n20\n" + y +
                 "\n30\n0\n11\n" + x + "\n21\n" + QByteArray::number((i / 500) * 10 + 8) + "\n31\n0\n";
        else
            b += "0\nTEXT\n5\n" + QByteArray::number(i + 100, 16) + "\n8\n0\n10\n" + x + "\n20\n" + y +
                 "\n30\n0\n40\n2.5\n1\nT" + QByteArray::number(i) + "\n";
    }
    b += "0\nENDSEC\n0\nEOF\n";
    f.write(b);
    return path;
}

TEST(ViewerClose, ClosingWhileADrawingConvertsStopsTheReaderAtOnce)
{
    const QString drawing = WriteLargeDxf(TestEnv::Root() + QStringLiteral("/large.dxf"), 200000);
    ASSERT_FALSE(drawing.isEmpty());
    // the program as shipped: the leak checker's scan at the end is no part of closing
    QProcess p;
    p.start(QStringLiteral(LUMETRA), {drawing});
    ASSERT_TRUE(p.waitForStarted(10000));
    // the window is up and the reader runs
    QList<qint64> helpers;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && p.state() == QProcess::Running && helpers.isEmpty()) {
        helpers = HelperGroups(p.processId());
        QThread::msleep(20);
    }
    ASSERT_FALSE(helpers.isEmpty()) << "no reader seen";
    // the window maps while the reader works; a second later it still works
    QThread::msleep(1000);
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(helpers.front())))
        << "the reader ended before the close: the drawing is too small to test";
    bool asked = false;
    while (!asked && p.state() == QProcess::Running && t.elapsed() < 60000) {
        asked = RequestClose(p.processId()) > 0;
        if (!asked)
            QThread::msleep(10);
    }
    ASSERT_TRUE(asked);
    const double loadAtClose = LoadFactor();
    QElapsedTimer end;
    end.start();
    const bool finished = p.waitForFinished(60000);
    const double seconds = end.elapsed() / 1000.0;
    if (!finished) {
        p.kill();
        p.waitForFinished(10000);
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // at once: well within a second on a quiet machine, where the reader would
    // go on for many (2 s at a load of 18 on 8 cores): 1.5 s a load per core
    const double load = std::max(loadAtClose, LoadFactor());
    EXPECT_LT(seconds, 1.5 * load) << "load per core " << load;
    // no reader outlives the program
    QThread::msleep(200);
    for (const qint64 h : helpers)
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(h))) << h;
    std::printf("closed while converting: ended %.2f s after the close (load per core %.2f)\n", seconds, load);
}

// Lines are read in this process while the helper reads the rest: closing
// then must not wait for the reading and conversion to run their course.
TEST(ViewerClose, ClosingWhileLinesAreReadInProcessEndsAtOnce)
{
    const QString drawing =
        WriteLargeDxf(TestEnv::Root() + QStringLiteral("/large-lines.dxf"), 1000000, true);
    ASSERT_FALSE(drawing.isEmpty());
    const QString log = ProgramLog(QStringLiteral(LUMETRA));
    const qint64 from = QFileInfo(log).size();
    auto readLog = [&] {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.seek(from);
        return QString::fromLocal8Bit(f.readAll());
    };
    QProcess p;
    p.start(QStringLiteral(LUMETRA), {drawing});
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && p.state() == QProcess::Running && !readLog().contains(QLatin1String("Load Start")))
        QThread::msleep(10);
    const qint64 pid = p.processId();
    QList<qint64> helpers;
    bool asked = false;
    while (!asked && p.state() == QProcess::Running && t.elapsed() < 60000) {
        helpers += HelperGroups(pid);
        asked = RequestClose(pid) > 0;
        if (!asked)
            QThread::msleep(10);
    }
    ASSERT_TRUE(asked);
    const bool loadedBeforeClose = readLog().contains(QStringLiteral("Load ") + drawing);
    const double loadAtClose = LoadFactor();
    QElapsedTimer end;
    end.start();
    const bool finished = p.waitForFinished(60000);
    const double seconds = end.elapsed() / 1000.0;
    if (!finished) {
        p.kill();
        p.waitForFinished(10000);
    }
    ASSERT_TRUE(finished);
    ASSERT_FALSE(loadedBeforeClose) << "the load ended before the close: the drawing is too small to test";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // at once: well within a second on a quiet machine, the whole load takes
    // many: 2 s a load per core
    const double load = std::max(loadAtClose, LoadFactor());
    EXPECT_LT(seconds, 2.0 * load) << "load per core " << load;
    const QStringList steps = Actions(readLog());
    EXPECT_TRUE(steps.contains(QStringLiteral("Close"))) << steps.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(steps.contains(QStringLiteral("Load ") + drawing)) << steps.join(QLatin1Char(' ')).toStdString();
    // no reader outlives the program
    QThread::msleep(200);
    for (const qint64 h : helpers)
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(h))) << h;
    std::printf("closed while lines were read in process: ended %.2f s after the close (load per core %.2f)\n", seconds,
                load);
}

} // namespace
