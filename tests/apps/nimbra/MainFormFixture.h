// The main window in the test's own process against one korvane-cloud for
// the whole program: a user of its own per test, its saved login, the
// settings pointing at the service and the cloud folder chosen already.
#pragma once

#include "AuthorizeClient.h"
#include "CloudProcess.h"
#include "CurrentLogin.h"
#include "LocalFileDb.h"
#include "MainForm.h"
#include "NimbraTestSupport.h"
#include "RFSTaskThread.h"
#include "SavedLogin.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// One service for the whole program: the authorization client is registered
// once per process, for one address.
inline CloudProcess& sharedCloud()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nimbra-cloud-XXXXXX"));
    static CloudProcess cloud(dir.path() + QStringLiteral("/data"));
    static bool started = [] {
        if (!cloud.Start())
            return false;
        RegisterAuthorizeClient(cloud.BaseUrl() + QStringLiteral("/Service/Authorize.assx"));
        return true;
    }();
    EXPECT_TRUE(started);
    return cloud;
}

inline int threadCount() { return static_cast<int>(QDir(QStringLiteral("/proc/self/task")).count()) - 2; }

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloudProcess& cloud = sharedCloud();
        // A user of its own for every test: the service outlives the tests.
        user = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        token = cloud.UserToken(user);
        SaveToken(token);
        SysIni().OpenFile(TestEnv::Root() + QStringLiteral("/nimbra.INI"));
        SysIni().WriteString(QStringLiteral("System"), QStringLiteral("RfsService"), cloud.RfsUrl());
        SysIni().WriteString(QStringLiteral("System"), QStringLiteral("metaUrl"), cloud.BaseUrl() + QStringLiteral("/meta"));
        SysIni().WriteInteger(QStringLiteral("System"), QStringLiteral("CheckUpdateTime"), 600000);
        root = TestEnv::Home() + QStringLiteral("/Cloud");
        QDir().mkpath(root);
    }

    void TearDown() override
    {
        form.reset();
        SetCurrentLogin(nullptr);
        SysIni().Close();
    }

    // The user's database with the cloud folder already chosen.
    void presetRoot()
    {
        std::unique_ptr<TLoginResult> login = ResolveAuthorize()->Login(user, QString(), QString());
        Q_UNUSED(login);
        TLocalFileDb db(userId());
        db.SetUserEnv(QStringLiteral("Rootdir"), root);
    }

    QString userId()
    {
        const QByteArray list = sharedCloud().Admin({QStringLiteral("user"), QStringLiteral("list")});
        for (const QByteArray& line : list.split('\n')) {
            const QList<QByteArray> cols = line.split('\t');
            if (cols.size() >= 2 && QString::fromUtf8(cols[1]) == user)
                return QString::fromUtf8(cols[0]);
        }
        return {};
    }

    void createForm()
    {
        presetRoot();
        form = std::make_unique<TMainForm>();
        form->TimerUpdate->SetManual(true);
        form->Timer2->SetManual(true);
        form->Timer1->SetManual(true);
        terminated = false;
        form->OnTerminate = [this] { terminated = true; };
    }

    bool waitOnline()
    {
        return WaitUntil([this] { return form->TaskThread() && form->TaskThread()->Online(); }, 10000);
    }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            form->Timer2->Fire();
    }

    int requests(const QString& method)
    {
        const QByteArray out = sharedCloud().Admin(
            {QStringLiteral("requests"), method, QStringLiteral("--limit"), QStringLiteral("100000")});
        return static_cast<int>(out.count('\n'));
    }

    int syncRuns() { return form->Memo1->toPlainText().count(QStringLiteral("SynchronizeFiles\n")) +
                            (form->Memo1->toPlainText().endsWith(QStringLiteral("SynchronizeFiles")) ? 1 : 0); }

    QString user, token, root;
    std::unique_ptr<TMainForm> form;
    bool terminated = false;
};

