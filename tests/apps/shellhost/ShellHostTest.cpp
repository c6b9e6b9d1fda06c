// shellhost on a cloud folder: registered overlays drawn on the files, and
// changes of state shown after a change notice.
#include "FileIndexFixture.h"
#include "ShellHostForm.h"
#include "ShelvaneInstall.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kNor = QStringLiteral("{BD485CC7-3BCF-4E74-B3E0-4AF97614B790}");
const QString kSyn = QStringLiteral("{B961B853-B709-43B9-A4DF-BD8FA95A8F79}");
const QString kTrs = QStringLiteral("{240E5E76-F20D-4F28-902B-44779C513DCD}");
const QString kIgn = QStringLiteral("{A0ABE398-45F1-43F6-9319-8E732FF64C18}");
const QString kCft = QStringLiteral("{F85C40FF-7B44-4A82-9D74-2F257CD1E975}");

std::atomic<uint32_t> g_now{300000};
uint32_t fakeTicks() { return g_now.load(); }

class ShellHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib = InstallShelvaneCopy();
        ASSERT_FALSE(lib.isEmpty());
        ASSERT_EQ(RunRegsvr({QStringLiteral("/s")}, lib), 0);
        db = std::make_unique<TFileIndexFixture>(TestEnv::Root());
    }
    void TearDown() override
    {
        if (setTicks)
            setTicks(nullptr);
    }

    // The clock of the library instance the host loaded.
    void useFakeClock()
    {
        library = std::make_unique<TComLibrary>(lib);
        setTicks = reinterpret_cast<void (*)(uint32_t (*)())>(library->Symbol("ShelvaneSetTickSource"));
        ASSERT_TRUE(setTicks);
        setTicks(&fakeTicks);
    }

    void addFile(const QString& cloudPath, int state, const char* meta = nullptr)
    {
        db->LocalPath(cloudPath, true);
        db->SetRow(cloudPath, state, meta);
    }
    // The client queues an upload: the row takes the action as its state.
    void queueUpload(const QString& cloudPath)
    {
        const auto index = db->Db().GetFileIndex(cloudPath);
        ASSERT_TRUE(index);
        db->Db().AddTask(1, *index, true);
    }
    // The task thread finishes the upload: the row is in step with the new version.
    void completeUpload()
    {
        const auto task = db->Db().GetNextTask();
        ASSERT_TRUE(task);
        task->DataVer += 1;
        task->Attribs = QStringLiteral("{}");
        db->Db().CompleteTask(*task, 0, true);
    }

    QString lib;
    std::unique_ptr<TFileIndexFixture> db;
    std::unique_ptr<TComLibrary> library;
    void (*setTicks)(uint32_t (*)()) = nullptr;
};

} // namespace

TEST_F(ShellHostTest, OverlaysOnTheCloudFolderFollowTheStates)
{
    useFakeClock();
    addFile(QStringLiteral("/Budget.kwb"), 0, "{}");
    addFile(QStringLiteral("/Plan.dwg"), 0, "{}");
    queueUpload(QStringLiteral("/Plan.dwg"));
    addFile(QStringLiteral("/Model.tmdl"), 0, "{\"Id\":\"m1\"}");
    addFile(QStringLiteral("/Old.kwb"), 11);
    addFile(QStringLiteral("/Refused.kwb"), 12);
    db->LocalPath(QStringLiteral("/Notes.txt"), true);  // not in the index
    QDir().mkpath(db->Root() + QStringLiteral("/Drawings"));
    db->SetRow(QStringLiteral("/Drawings/"), 0);

    TShellHostForm form(db->Root());
    form.SetSettleInterval(200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));

    ASSERT_EQ(form.Overlays().size(), 5u);
    EXPECT_EQ(form.Overlays()[0].Name, QStringLiteral("      QzFileManager01"));
    EXPECT_EQ(form.FileList()->count(), 7);
    EXPECT_EQ(form.FileList()->item(0)->text(), QStringLiteral("Drawings"));  // folders first
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Budget.kwb")), kNor);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Plan.dwg")), kSyn);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Model.tmdl")), kTrs);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Old.kwb")), kIgn);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Refused.kwb")), kCft);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Notes.txt")), QString());
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Drawings")), QString());  // a folder's row ends with "/"
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-overlays"));

    // The upload completes: the client stores state 0 and sends a notice for
    // the file. With the cache due for a reload the picture changes at once.
    completeUpload();
    g_now += 5001;
    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATH, db->LocalPath(QStringLiteral("/Plan.dwg")));
    QTRY_COMPARE_WITH_TIMEOUT(form.OverlayOf(QStringLiteral("Plan.dwg")), kNor, 2000);

    // A notice that comes while the cache is fresh: the host asks again once
    // the cache has had time to reload.
    queueUpload(QStringLiteral("/Budget.kwb"));
    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATH, db->LocalPath(QStringLiteral("/Budget.kwb")));
    QTest::qWait(100);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("Budget.kwb")), kNor);
    g_now += 5001;
    QTRY_COMPARE_WITH_TIMEOUT(form.OverlayOf(QStringLiteral("Budget.kwb")), kSyn, 2000);
    TestEnv::SaveScreenshot(&form, QStringLiteral("shellhost-after-sync"));
}

TEST_F(ShellHostTest, NewFilesAndUnregisteredOverlays)
{
    useFakeClock();
    addFile(QStringLiteral("/a.kwb"), 0);
    TShellHostForm form(db->Root());
    form.show();
    EXPECT_EQ(form.OverlayOf(QStringLiteral("a.kwb")), kNor);

    // A file the client downloads appears in the listing.
    addFile(QStringLiteral("/b.kwb"), 2);
    g_now += 5001;
    QTRY_VERIFY_WITH_TIMEOUT(form.ItemOf(QStringLiteral("b.kwb")) != nullptr, 3000);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("b.kwb")), kSyn);

    // Unregistering tells the host that associations changed: no overlays remain.
    ASSERT_EQ(RunRegsvr({QStringLiteral("/u"), QStringLiteral("/s")}, lib), 0);
    QTRY_COMPARE_WITH_TIMEOUT(form.Overlays().size(), size_t(0), 3000);
    EXPECT_EQ(form.OverlayOf(QStringLiteral("a.kwb")), QString());
}

// A folder that is missing, a file, or unreadable shows an empty list with the
// reason above it; a folder that opens shows no such line, also after one that did not.
TEST(ShellHostFolder, SaysWhyAFolderShowsNothing)
{
    const QString base = TestEnv::Root() + QStringLiteral("/folders");
    QDir().mkpath(base + QStringLiteral("/ok"));
    QDir().mkpath(base + QStringLiteral("/closed"));
    QFile file(base + QStringLiteral("/plain.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QFile::setPermissions(base + QStringLiteral("/closed"), QFileDevice::Permissions());
    const bool unreadable = !QDir(base + QStringLiteral("/closed")).isReadable();  // root reads all
    struct TCase {
        QString Folder, Problem;
    };
    std::vector<TCase> cases = {
        {base + QStringLiteral("/gone"), QStringLiteral("文件夹不存在：") + base + QStringLiteral("/gone")},
        {base + QStringLiteral("/plain.txt"), QStringLiteral("不是文件夹：") + base + QStringLiteral("/plain.txt")},
        {base + QStringLiteral("/ok"), QString()},
    };
    if (unreadable)
        cases.push_back({base + QStringLiteral("/closed"),
                         QStringLiteral("无法读取文件夹：") + base + QStringLiteral("/closed")});
    TShellHostForm form(base + QStringLiteral("/gone"));
    form.show();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Folder.toStdString());
        form.OpenFolder(c.Folder);
        EXPECT_EQ(form.FolderProblem(), c.Problem);
        EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("FolderProblem"))->isVisible(), !c.Problem.isEmpty());
        EXPECT_EQ(form.FileList()->count(), 0);
    }
    QFile::setPermissions(base + QStringLiteral("/closed"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
