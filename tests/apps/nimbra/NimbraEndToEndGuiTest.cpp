// nimbra as a user runs it, under Xvfb with a system tray, against
// korvane-cloud in another process: sign-in by a scan code read off the
// screen and confirmed from the admin command line, the cloud folder kept in
// step both ways, the tray hint while files wait, one instance only, and
// the program ending on the close message.
#include "ClientStartup.h"
#include "CloudProcess.h"
#include "LocalFileDb.h"
#include "NimbraProgram.h"
#include "NimbraTestSupport.h"
#include "RFSServiceClient.h"
#include "TestEnv.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(NimbraEndToEnd, SignsInKeepsTheFolderInStepAndEnds)
{
    TNimbraRun run;
    ASSERT_TRUE(run.Start(QStringLiteral("erin"), QStringLiteral("nimbra-login")));
    CloudProcess& cloud = run.Cloud;
    QProcess& nimbra = run.Nimbra;
    const QString& root = run.Root;
    const QString& prog = run.ProgramDir;

    // A file saved in the folder reaches the service, its row in step. The
    // first upload is held back a while so that the tray shows it waiting.
    const QString token = QString::fromUtf8(
        cloud.Admin({QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("erin")}).trimmed());
    cloud.SetFault(QStringLiteral("PUT"), QStringLiteral("delay"), QStringLiteral("1500"), 1);
    WaitUntil([] { return false; }, 1500);  // the work tick has found the service online
    WriteTestFile(root + QStringLiteral("/estimate.txt"), "first estimate");
    TLocalFileDb db(run.UserId);
    auto inStep = [&](const QString& path, const QByteArray& content) {
        auto row = db.GetFileIndex(path);
        return row && row->DataTag == 0 && row->DataVer > 0 && ReadTestFile(root + path) == content;
    };
    EXPECT_TRUE(WaitUntil([&] { return inStep(QStringLiteral("/estimate.txt"), "first estimate"); }, 10000));
    EXPECT_TRUE(cloud.Admin({QStringLiteral("files"), QStringLiteral("erin")}).contains("/estimate.txt\t"));
    // The upload and the queued attribute refresh may wait together.
    EXPECT_TRUE(ProgramLog(prog).contains(QRegularExpression(QStringLiteral("Tray, 正在同步 [12] 个文件"))))
        << ProgramLog(prog).toStdString();
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-tray"));

    // Another device changes the file on the service: the change arrives here.
    TRFSServiceClient rfs(cloud.RfsUrl());
    ASSERT_GT(PutRemoteFile(rfs, token, QStringLiteral("/estimate.txt"), "revised on the road",
                            TestEnv::Root() + QStringLiteral("/other.bin")),
              0);
    EXPECT_TRUE(WaitUntil([&] { return inStep(QStringLiteral("/estimate.txt"), "revised on the road"); }, 15000));

    // The shell extension was installed into the hidden folder and registered.
    EXPECT_TRUE(QFileInfo::exists(TestEnv::DriveRoot() + QStringLiteral("/QzDll/libshelvane.so")));

    // A second start leaves at once and the first runs on.
    QProcess second;
    second.setProcessEnvironment(NimbraEnvironment());
    second.start(prog + QStringLiteral("nimbra"), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(nimbra.state(), QProcess::Running);

    // The close message (as the updater sends it) ends the program.
    EXPECT_TRUE(CloseNimbra(nimbra));

    // The registration succeeded, logged as news rather than as an error, and
    // left its marker: the next start neither registers again nor asks to restart.
    const QString log = ProgramLog(prog);
    const qsizetype at = log.indexOf(QStringLiteral("注册 Shelvane.dll 成功！"));
    ASSERT_GE(at, 0) << log.toStdString();
    const QString line = log.mid(log.lastIndexOf(QLatin1Char('\n'), at) + 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(line.contains(QStringLiteral("Info"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("Error"))) << line.toStdString();
    EXPECT_FALSE(NeedRegisterShellExt());
}
