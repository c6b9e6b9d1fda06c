/*
 * Checks how a library of area thumbnails is filled from PNG files in a cache folder. A test
 * writes preview files under a fingerprint and a one-based area number, adds areas to a
 * TDrawAttrib, then loads a TGraphicLibAreas and inspects the items through TAreaImage. The
 * fixture captures the log, because an area left out of the library shows up there as a line.
 * Files and areas have to exist before Load is called.
 */
#include "GraphicLibAreas.h"

#include "AreaThumbs.h"

#include <gtest/gtest.h>

using namespace AreaThumbs;

namespace {

// Thirty-two hex digits in both letter cases, so that a test can see the file name come out in
// upper case.
const QString kFp = QStringLiteral("0123456789abcdef0123456789ABCDEF");

class GraphicLibAreasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = std::make_shared<TCaptureLog>();
        SetDefaultLogServer(log);
        root = Root();
    }
    // The log server is process-wide, so it is reset here to keep later tests from writing into
    // this fixture's capture.
    void TearDown() override { SetDefaultLogServer(nullptr); }

    std::shared_ptr<TCaptureLog> log;
    QString root;
};

} // namespace

TEST_F(GraphicLibAreasTest, ShownAreasWithPreviewsBecomeThumbnails)
{
    TDrawAttrib attrib;
    attrib.Fingerprint = kFp;
    TModelArea* a1 = AddArea(attrib, QStringLiteral("一层"), false);
    TModelArea* a2 = AddArea(attrib, QStringLiteral("隐藏"));
    a2->SetDisDisplay(true);
    AddArea(attrib, QStringLiteral("无图"));
    TModelArea* a4 = AddArea(attrib, QStringLiteral("四层"), true);
    a4->SetNeedRefreshLock(true);
    // Area 2 has a file and is still left out, so its hidden state decides; area 3 is shown but
    // has no file, which produces the single log line.
    for (int n : {1, 2, 4})
        WriteFile(PreviewFile(root, kFp, n), Png(n, Qt::blue));

    TGraphicLibAreas lib(root.chopped(1), &attrib);  // the separator is added
    EXPECT_EQ(lib.Root(), root);
    lib.Load(true);
    ASSERT_EQ(lib.Count(), 2);
    auto t1 = std::dynamic_pointer_cast<TAreaImage>(lib.GetItems(0));
    auto t4 = std::dynamic_pointer_cast<TAreaImage>(lib.GetItems(1));
    ASSERT_TRUE(t1 && t4);
    EXPECT_EQ(t1->Area(), a1);
    EXPECT_EQ(t4->Area(), a4);  // file numbers count the hidden area too
    EXPECT_EQ(lib.ImageFileName(4), PreviewFile(root, kFp, 4));
    EXPECT_TRUE(lib.ImageFileName(4).endsWith(QStringLiteral("/0123456789ABCDEF0123456789ABCDEF_0004.png")));
    // The number is cut to four digits: 10004 names the same _0004 file as 4.
    EXPECT_EQ(lib.ImageFileName(10004), lib.ImageFileName(4));
    EXPECT_EQ(lib.GetItemById(a4->UniqIDStr()), lib.GetItems(1));
    // Compressed is read before Bitmap, since asking for the bitmap may decode the buffered bytes.
    EXPECT_TRUE(t1->Compressed());
    EXPECT_EQ(t1->Bitmap().size(), QSize(160, 120));
    ASSERT_EQ(log->Lines.size(), 1);
    EXPECT_TRUE(log->Lines[0].contains(QStringLiteral("area 3 has no image"))) << log->Lines[0].toStdString();

    // binding: caption, check state and the refresh mark
    EXPECT_EQ(t4->Caption(), QStringLiteral("四层"));
    EXPECT_EQ(t4->Hints(), QString());
    EXPECT_FALSE(t4->Selected());
    EXPECT_TRUE(t1->Selected());
    // The mark was set on a4 before loading and is clear afterwards; changing the selection sets
    // it again. Selected is the opposite of the area's Locked flag.
    EXPECT_FALSE(a4->NeedRefreshLock());
    t4->SetSelected(true);
    EXPECT_FALSE(a4->Locked);
    EXPECT_TRUE(a4->NeedRefreshLock());
    t1->SetSelected(false);
    EXPECT_TRUE(a1->Locked);
    t1->SetCaption(QStringLiteral("首层"));
    EXPECT_EQ(a1->Title, QStringLiteral("首层"));

    TAreaImage empty(a2);
    EXPECT_EQ(empty.Bitmap().size(), QSize(160, 120));
    EXPECT_EQ(empty.Id(), a2->UniqIDStr());
}

TEST_F(GraphicLibAreasTest, FingerprintsThatAreNoCacheKeysReadNothing)
{
    // a file where "../x" would lead, outside the cache folder
    WriteFile(root + QStringLiteral("x_0001.png"), Png(1, Qt::red));
    const QString fp33 = kFp + QStringLiteral("0");
    // The file for the 33-digit fingerprint really exists, so an empty library shows that the
    // length was refused and not that a file was missing.
    WriteFile(PreviewFile(root, fp33, 1), Png(1, Qt::red));
    const QString cases[] = {QStringLiteral("../x"), fp33, kFp.left(31), QStringLiteral("0123456789abcdef0123456789abcdeg"),
                             QString(), QStringLiteral("/etc/passwd")};
    for (const QString& fp : cases) {
        log->Lines.clear();
        TDrawAttrib attrib;
        attrib.Fingerprint = fp;
        AddArea(attrib, QStringLiteral("a"));
        TGraphicLibAreas lib(root, &attrib);
        lib.Load(false);
        EXPECT_EQ(lib.Count(), 0) << fp.toStdString();
        EXPECT_EQ(lib.ImageFileName(1), QString());
        ASSERT_EQ(log->Lines.size(), 1) << fp.toStdString();
        EXPECT_TRUE(log->Lines[0].contains(QStringLiteral("no cache key")));
    }
    EXPECT_TRUE(IsCacheFingerprint(kFp));
}

TEST_F(GraphicLibAreasTest, DuplicateIdSkipsOneAreaAndKeepsTheOthers)
{
    TDrawAttrib attrib;
    attrib.Fingerprint = kFp;
    TModelArea* a1 = AddArea(attrib, QStringLiteral("a"));
    TModelArea* a2 = AddArea(attrib, QStringLiteral("b"));
    TModelArea* a3 = AddArea(attrib, QStringLiteral("c"));
    // The second area takes the first one's id. Adding it fails, yet loading goes on to the third.
    a2->SetUniqID(a1->UniqID());
    for (int n : {1, 2, 3})
        WriteFile(PreviewFile(root, kFp, n), Png(n, Qt::darkGreen));
    TGraphicLibAreas lib(root, &attrib);
    lib.Load(false);
    ASSERT_EQ(lib.Count(), 2);
    EXPECT_EQ(std::dynamic_pointer_cast<TAreaImage>(lib.GetItems(0))->Area(), a1);
    EXPECT_EQ(std::dynamic_pointer_cast<TAreaImage>(lib.GetItems(1))->Area(), a3);
    ASSERT_EQ(log->Lines.size(), 1);
    EXPECT_TRUE(log->Lines[0].contains(QStringLiteral("图形ID重复")));
    // a reload starts from an empty library
    lib.Load(false);
    // Without clearing first, the reload would meet its own ids from the previous load.
    EXPECT_EQ(lib.Count(), 2);
}
