// The real Lumetra on files that are no drawing it can open (empty, random,
// cut short): the program tells why in a message box and, once the box is
// closed as a window manager closes it (WM_DELETE_WINDOW), ends by itself
// with a failing exit code. Every case runs many times over: whether the box
// opens before or after the show step starts waiting for the load is a race.
#include "TestEnv.h"
#include "ViewerTestSupport.h"
#include "XcbClose.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace {

bool IsMessageBox(const QString& title)
{
    return title == QStringLiteral("错误") || title == QStringLiteral("提示");
}

struct TExitRun {
    int Boxes = 0;              // message boxes seen and closed
    bool EndedByItself = false; // the program ended once its box was closed
    QProcess::ExitStatus Status = QProcess::CrashExit;
    int ExitCode = 0;
};

TExitRun RunClosingItsMessage(const QString& Drawing)
{
    TExitRun r;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(LUMETRA), {Drawing});
    if (!p.waitForStarted(30000))
        return r;
    QSet<uint32_t> boxes;
    QElapsedTimer t;
    t.start();
    // the box comes (a loaded machine can take long to start node) ...
    while (boxes.isEmpty() && p.state() == QProcess::Running && t.elapsed() < 120000) {
        for (uint32_t w : viewer_test::CloseWindows(p.processId(), IsMessageBox))
            boxes << w;
        if (boxes.isEmpty())
            QThread::msleep(10);
    }
    // ... and, closed, the program ends by itself; a second box is closed and counted
    QElapsedTimer end;
    end.start();
    while (!boxes.isEmpty() && p.state() == QProcess::Running && end.elapsed() < 120000) {
        if (p.waitForFinished(50))
            break;
        for (uint32_t w : viewer_test::CloseWindows(p.processId(), IsMessageBox))
            boxes << w;
    }
    r.Boxes = int(boxes.size());
    r.EndedByItself = p.state() == QProcess::NotRunning;
    if (!r.EndedByItself) {
        // the window left open is closed as the user would
        QElapsedTimer left;
        left.start();
        while (p.state() == QProcess::Running && left.elapsed() < 20000) {
            viewer_test::CloseWindows(p.processId(), [](const QString&) { return true; });
            p.waitForFinished(200);
        }
        if (p.state() == QProcess::Running) {
            p.kill();
            p.waitForFinished(10000);
            return r;
        }
    }
    r.Status = p.exitStatus();
    r.ExitCode = p.exitCode();
    return r;
}

TEST(ViewerExitCode, EveryUnopenableDrawingEndsWithAFailingCodeOnceItsMessageIsClosed)
{
    const QByteArray noise = viewer_test::randomBytes(64 * 1024, 113);
    struct TCase {
        QString Name;
        QByteArray Bytes;
    };
    std::vector<TCase> cases = {
        // refused by the kind check before any reader runs
        {QStringLiteral("empty.dxf"), QByteArray()},
        {QStringLiteral("empty.dwg"), QByteArray()},
        {QStringLiteral("random.dwg"), noise},
        {QStringLiteral("random.dxf"), noise.left(20000)},
    };
    // refused by the reader, which starts and ends quickly on it
    const QString r14 = viewer_test::fixtureDrawing(QStringLiteral("sample_AC1014.dwg"));
    if (!r14.isEmpty()) {
        QFile f(r14);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        cases.push_back({QStringLiteral("cut_r14.dwg"), all.left(all.size() / 10)});
    }
    const int runs = 20;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString file = viewer_test::writeTestFile(c.Name, c.Bytes);
        ASSERT_FALSE(file.isEmpty());
        for (int i = 0; i < runs; ++i) {
            const TExitRun r = RunClosingItsMessage(file);
            SCOPED_TRACE("run " + std::to_string(i + 1) + " of " + std::to_string(runs));
            ASSERT_EQ(r.Boxes, 1);
            ASSERT_TRUE(r.EndedByItself) << "the window stayed open after the message";
            ASSERT_EQ(r.Status, QProcess::NormalExit);
            ASSERT_NE(r.ExitCode, 0);
        }
    }
    KORVANE_SKIP_WITHOUT_FIXTURES(!r14.isEmpty()) << " for the cut R14 case; the others passed";
}

// A drawing read only in part opens saying so, every time and whatever the load:
// a 2018 DWG with 16 bytes flipped in its object data and a DXF cut short named
// .dwg, each opened three times with programs spinning on every core beside it.
// The box belongs to the drawing's window (WM_TRANSIENT_FOR), so that a window
// manager keeps it above that window, which comes up maximised and, on a loaded
// machine, after the box; one of its own could be put behind it and never seen.
TEST(ViewerExitCode, ADrawingReadInPartIsSaidAboveItsWindowEveryTimeUnderLoad)
{
    const QString dwgFixture = viewer_test::fixtureDrawing(QStringLiteral("sample_AC1032.dwg"));
    const QString dxfFixture = viewer_test::fixtureDrawing(QStringLiteral("sample_AC1015_ascii.dxf"));
    KORVANE_SKIP_WITHOUT_FIXTURES(!dwgFixture.isEmpty() && !dxfFixture.isEmpty());
    QFile dwgFile(dwgFixture), dxfFile(dxfFixture);
    ASSERT_TRUE(dwgFile.open(QIODevice::ReadOnly) && dxfFile.open(QIODevice::ReadOnly));
    QByteArray dwg = dwgFile.readAll();
    for (qsizetype i = dwg.size() * 3 / 10, n = 0; n < 16; ++i, ++n)
        dwg[i] = char(~uint8_t(dwg[i]));
    const QByteArray dxf = dxfFile.readAll();
    const struct {
        QString Name;
        QByteArray Bytes;
    } cases[] = {
        {QStringLiteral("翻了16字节.dwg"), dwg},
        {QStringLiteral("切了的dxf.dwg"), dxf.left(dxf.indexOf("ENTITIES") + 40000)},
    };
    std::vector<std::unique_ptr<QProcess>> spinners;
    for (int i = 0; i < QThread::idealThreadCount(); ++i) {
        spinners.push_back(std::make_unique<QProcess>());
        spinners.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const QString file = viewer_test::writeTestFile(c.Name, c.Bytes);
        ASSERT_FALSE(file.isEmpty());
        const QString title = QStringLiteral("图纸: ") + c.Name;
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QStringLiteral(LUMETRA), {file});
            ASSERT_TRUE(p.waitForStarted(30000));
            QList<viewer_test::TTopWindow> boxes, windows;
            QElapsedTimer t;
            t.start();
            while (boxes.isEmpty() && p.state() == QProcess::Running && t.elapsed() < 240000) {
                boxes = viewer_test::TopWindows(p.processId(), [](const QString& s) { return s == QStringLiteral("提示"); });
                QThread::msleep(20);
            }
            windows = viewer_test::TopWindows(p.processId(), [&](const QString& s) { return s == title; });
            EXPECT_EQ(boxes.size(), 1) << "no box said the drawing was read in part";
            EXPECT_EQ(windows.size(), 1);
            if (boxes.size() == 1 && windows.size() == 1)
                EXPECT_EQ(boxes[0].TransientFor, windows[0].Id) << "the box is not the drawing window's";
            // closed as the user would: the box, then the window
            QElapsedTimer left;
            left.start();
            while (p.state() == QProcess::Running && left.elapsed() < 30000) {
                viewer_test::CloseWindows(p.processId(), [](const QString& s) { return s == QStringLiteral("提示"); });
                viewer_test::CloseWindows(p.processId(), [&](const QString& s) { return s == title; });
                p.waitForFinished(200);
            }
            if (p.state() == QProcess::Running) {
                p.kill();
                p.waitForFinished(10000);
                ADD_FAILURE() << "the window did not close";
            }
            EXPECT_EQ(p.exitCode(), 0);
        }
    }
    for (auto& s : spinners) {
        s->kill();
        s->waitForFinished(5000);
    }
}

// A drawing naming an external reference that is not there asks whether to go on.
// Closed with its window's close button, the question goes on as Yes does: the
// drawing is shown and the program, its window closed, ends with exit code 0
// (No would leave nothing to show and end with a failing code).
TEST(ViewerExitCode, ClosingTheMissingReferenceQuestionShowsTheDrawing)
{
    const QByteArray dxf =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n"
        "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n5\n30\n8\n0\n2\nSITE\n70\n4\n10\n0\n20\n0\n30\n0\n3\nSITE\n"
        "1\nC:\\plans\\missing_site.dwg\n0\nENDBLK\n5\n31\n8\n0\n100\nAcDbBlockEnd\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n0\nLINE\n5\n40\n8\n0\n10\n0\n20\n0\n30\n0\n11\n100\n21\n50\n31\n0\n"
        "0\nENDSEC\n0\nEOF\n";
    const QString file = viewer_test::writeTestFile(QStringLiteral("with_reference.dxf"), dxf);
    ASSERT_FALSE(file.isEmpty());
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(LUMETRA), {file});
    ASSERT_TRUE(p.waitForStarted(30000));
    // The question is closed until it is gone: a close is sent again for as
    // long as the box stays on screen, so none depends on the moment it came.
    // The drawing's window carries its title from its first showing, before
    // the question, so the title alone says nothing of the question.
    const QString title = QStringLiteral("图纸: with_reference.dxf");
    QSet<uint32_t> questions;
    bool titled = false;
    QElapsedTimer shown;
    shown.start();
    while (p.state() == QProcess::Running && shown.elapsed() < 240000) {
        bool open = false;
        for (uint32_t w : viewer_test::CloseWindows(p.processId(), [&](const QString& t) {
                 titled = titled || t == title;
                 return t == QStringLiteral("警告");
             })) {
            questions << w;
            open = true;
        }
        if (titled && !questions.isEmpty() && !open)
            break;
        QThread::msleep(open ? 100 : 20);
    }
    EXPECT_EQ(questions.size(), 1) << "one question about the missing reference";
    // ... and the drawing stays open: nothing ends the program by itself
    EXPECT_FALSE(p.waitForFinished(1500)) << "ended by itself with exit code " << p.exitCode();
    ASSERT_TRUE(titled);
    QElapsedTimer left;
    left.start();
    int errors = 0;
    while (p.state() == QProcess::Running && left.elapsed() < 20000) {
        errors += int(viewer_test::CloseWindows(p.processId(), IsMessageBox).size());
        viewer_test::CloseWindows(p.processId(), [&](const QString& t) { return t == title; });
        p.waitForFinished(200);
    }
    if (p.state() == QProcess::Running) {
        p.kill();
        p.waitForFinished(10000);
        FAIL() << "the window did not close";
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

} // namespace
