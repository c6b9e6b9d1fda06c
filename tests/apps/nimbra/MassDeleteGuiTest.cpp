// The main window under Xvfb against korvane-cloud when the service deletes
// most of the files in step at once: the question on the screen, driven by
// its buttons; keep sends the files back, no answer asks again later,
// delete moves them to the trash. And a delete no trash could take, said in
// the tray's hint.
#include "MainFormFixture.h"
#include "MassDeleteDlg.h"
#include "RFSServiceClient.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

class MassDeleteGui : public MainFormTest {
protected:
    bool inStep(const QStringList& files)
    {
        for (const QString& f : files) {
            auto row = form->Db()->GetFileIndex(f);
            if (!row || row->DataTag != 0 || row->DataVer <= 0)
                return false;
        }
        return form->Db()->TaskCount() == 0;
    }

    QStringList onService()
    {
        TRFSServiceClient rfs(sharedCloud().RfsUrl());
        auto list = rfs.GetFileList(token, QStringLiteral("/"), 0, 0);
        QStringList out;
        for (int i = 0; list && i < list->GetCount(); ++i)
            if (!list->Items(i)->IsDir())
                out << list->Items(i)->Path;
        out.sort();
        return out;
    }

    void deleteOnService(const QStringList& files)
    {
        TRFSServiceClient rfs(sharedCloud().RfsUrl());
        for (const QString& f : files)
            ASSERT_EQ(rfs.DeleteFile(token, f), 1) << f.toStdString();
    }

    // The question on the screen, once it is shown.
    TMassDeleteDlg* question()
    {
        WaitUntil([this] { return form->MassDeleteDlg() && form->MassDeleteDlg()->isVisible(); }, 5000);
        return form->MassDeleteDlg();
    }

    QStringList trashed()
    {
        return QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files"))
            .entryList(QDir::Files, QDir::Name);
    }

    QString memo() { return form->Memo1->toPlainText(); }
};

TEST_F(MassDeleteGui, MostFilesGoneOnTheServiceAreKeptOrTrashedByTheUsersWord)
{
    createForm();
    ASSERT_TRUE(waitOnline());
    const QStringList files{"/估算.txt", "/b.txt", "/c.txt", "/plan/d.txt"};
    for (const QString& f : files)
        WriteTestFile(root + f, "content of " + f.toUtf8());
    form->SynchronizeFiles();
    ASSERT_TRUE(WaitUntil([&] { return inStep(files); }, 15000)) << memo().toStdString();

    // The other device's delete of every file: the question, nothing removed.
    deleteOnService(files);
    form->SynchronizeFiles();
    TMassDeleteDlg* dlg = question();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->lblQuestion->text(), QStringLiteral("云端删除了 4 个文件，是否同步删除本机的这些文件？"));
    EXPECT_EQ(dlg->lstFiles->count(), 4);
    EXPECT_TRUE(dlg->btnKeep->isDefault());
    QTest::qWait(200);
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-mass-delete"));
    // Runs while it is open ask nothing more and remove nothing.
    form->SynchronizeFiles();
    EXPECT_EQ(form->MassDeleteDlg(), dlg);
    for (const QString& f : files)
        EXPECT_EQ(ReadTestFile(root + f), "content of " + f.toUtf8());
    EXPECT_EQ(trashed(), QStringList());

    // Keep: the files go back to the service.
    QTest::mouseClick(dlg->btnKeep, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return !form->MassDeleteDlg(); }, 3000));
    QStringList sorted = files;
    sorted.sort();
    EXPECT_TRUE(WaitUntil([&] { return onService() == sorted && inStep(files); }, 15000)) << memo().toStdString();
    EXPECT_TRUE(memo().contains(QStringLiteral("the user's answer on files deleted on the service: keep")));
    EXPECT_EQ(trashed(), QStringList());

    // Deleted again. Escape answers nothing: the files stay and a later run asks again.
    deleteOnService(files);
    form->SynchronizeFiles();
    dlg = question();
    ASSERT_TRUE(dlg);
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !form->MassDeleteDlg(); }, 3000));
    QTest::qWait(100);
    for (const QString& f : files)
        EXPECT_TRUE(QFileInfo::exists(root + f)) << f.toStdString();
    EXPECT_EQ(onService(), QStringList());
    form->SynchronizeFiles();
    dlg = question();
    ASSERT_TRUE(dlg);

    // Delete: into the trash, nothing left here or on the service.
    QTest::mouseClick(dlg->btnDelete, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return trashed().size() == 4; }, 5000)) << memo().toStdString();
    EXPECT_EQ(trashed(), (QStringList{"b.txt", "c.txt", "d.txt", "估算.txt"}));
    for (const QString& f : files) {
        EXPECT_FALSE(QFileInfo::exists(root + f)) << f.toStdString();
        EXPECT_FALSE(form->Db()->GetFileIndex(f)) << f.toStdString();
    }
    EXPECT_TRUE(memo().contains(QStringLiteral("SynchronizeFiles: moved to the trash: /估算.txt -> ")));
    form->SynchronizeFiles();
    EXPECT_FALSE(form->MassDeleteDlg());
    EXPECT_EQ(onService(), QStringList());
}

TEST_F(MassDeleteGui, ADeleteNoTrashTookIsSaidInTheTray)
{
    createForm();
    ASSERT_TRUE(waitOnline());
    const QStringList files{"/a.txt", "/b.txt", "/c.txt"};
    for (const QString& f : files)
        WriteTestFile(root + f, "kept");
    form->SynchronizeFiles();
    ASSERT_TRUE(WaitUntil([&] { return inStep(files); }, 15000)) << memo().toStdString();
    WriteTestFile(TestEnv::Root() + QStringLiteral("/a-file"), "x");
    ::setenv("XDG_DATA_HOME", QFile::encodeName(TestEnv::Root() + QStringLiteral("/a-file/share")).constData(), 1);
    deleteOnService({QStringLiteral("/a.txt")});
    form->SynchronizeFiles();
    form->Timer2->Fire();
    EXPECT_TRUE(form->TrayHint().contains(QStringLiteral("1 个云端已删除的文件未能移到回收站, 仍在原处")))
        << form->TrayHint().toStdString();
    EXPECT_EQ(ReadTestFile(root + QStringLiteral("/a.txt")), "kept");
    EXPECT_EQ(form->NotTrashedCount(), 1);
    EXPECT_TRUE(memo().contains(QStringLiteral("not moved to the trash, it stays in place: /a.txt (")));

    // A run without the service's list leaves the count as it was.
    sharedCloud().SetFault(QStringLiteral("GetFileList"), QStringLiteral("error"), QStringLiteral("-1 unavailable"), 1);
    form->SynchronizeFiles();
    form->Timer2->Fire();
    EXPECT_TRUE(form->TrayHint().contains(QStringLiteral("1 个云端已删除的文件未能移到回收站"))) << form->TrayHint().toStdString();
    // Once a trash can be made the next run moves it, and the hint is gone.
    ::setenv("XDG_DATA_HOME", QFile::encodeName(TestEnv::Root() + QStringLiteral("/new-home/share")).constData(), 1);
    form->SynchronizeFiles();
    form->Timer2->Fire();
    EXPECT_FALSE(form->TrayHint().contains(QStringLiteral("回收站"))) << form->TrayHint().toStdString();
    EXPECT_EQ(ReadTestFile(TestEnv::Root() + QStringLiteral("/new-home/share/Trash/files/a.txt")), "kept");
}

} // namespace
