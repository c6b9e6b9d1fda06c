// The file search on a real folder tree: the mask without case, hidden
// entries passed over, names lower-cased or not, sub-folders, a link back to
// a parent that must not be entered, and the ways a search is stopped.
#include "SearchFile.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <stdexcept>
#include <unistd.h>

namespace {

class SearchFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QDir(TestEnv::Root()).filePath(QStringLiteral("模板"));
        for (const char* f : {"A.MBT", "b.mbt", "c.txt", ".hidden.mbt", "Sub/D.Mbt", "Sub/.hid/e.mbt", "Sub/Deep/f.mbt"})
            Touch(QString::fromLatin1(f));
        // A link back to the top and a link to a folder elsewhere: neither is entered.
        ASSERT_EQ(::symlink("..", QFile::encodeName(root + QStringLiteral("/Sub/loop")).constData()), 0);
        Touch(QStringLiteral("../elsewhere/g.mbt"));
        ASSERT_EQ(::symlink("../elsewhere", QFile::encodeName(root + QStringLiteral("/linked")).constData()), 0);
    }
    void Touch(const QString& rel)
    {
        const QString path = QDir(root).filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList Run(TSearchFile& s)
    {
        QStringList found;
        s.OnFindFile = [&found](TSearchFile*, const QString& name) { found << name; };
        s.StartSearch();
        return found;
    }
    QString root;
};

} // namespace

TEST_F(SearchFile, MaskWithoutCaseHiddenLeftOutNamesLowered)
{
    TSearchFile s;
    s.FileName = QStringLiteral("*.MBT");
    s.FilePath = root;
    int ended = 0;
    s.OnEndSearch = [&ended](TSearchFile*) { ++ended; };
    EXPECT_EQ(Run(s), QStringList({root + QStringLiteral("/a.mbt"), root + QStringLiteral("/b.mbt")}));
    EXPECT_EQ(ended, 1);
    // With the trailing separator the reported paths are the same.
    s.FilePath = root + u'/';
    EXPECT_EQ(Run(s), QStringList({root + QStringLiteral("/a.mbt"), root + QStringLiteral("/b.mbt")}));
    s.CaseSensi = true;
    EXPECT_EQ(Run(s), QStringList({root + QStringLiteral("/A.MBT"), root + QStringLiteral("/b.mbt")}));
}

TEST_F(SearchFile, SubFoldersButNoLinkedFolders)
{
    TSearchFile s;
    s.FileName = QStringLiteral("*.mbt");
    s.FilePath = root;
    s.IncludeSub = true;
    // The folder part keeps its case; the walk ends although Sub/loop leads back to the top.
    EXPECT_EQ(Run(s), QStringList({root + QStringLiteral("/a.mbt"), root + QStringLiteral("/b.mbt"),
                                   root + QStringLiteral("/Sub/d.mbt"), root + QStringLiteral("/Sub/Deep/f.mbt")}));
}

TEST_F(SearchFile, StopWrittenOrAFailingHandlerEndsTheSearch)
{
    TSearchFile s;
    s.FileName = QStringLiteral("*.mbt");
    s.FilePath = root;
    s.IncludeSub = true;
    QStringList found;
    int ended = 0;
    s.OnEndSearch = [&ended](TSearchFile*) { ++ended; };
    // Writing False stops it too.
    s.OnFindFile = [&found](TSearchFile* sender, const QString& name) {
        found << name;
        sender->SetStop(false);
    };
    s.StartSearch();
    EXPECT_EQ(found.size(), 1);
    EXPECT_TRUE(s.Stop());
    EXPECT_EQ(ended, 1);
    // A new search clears Stop; a handler that throws ends it quietly.
    found.clear();
    s.OnFindFile = [&found](TSearchFile*, const QString& name) {
        found << name;
        if (found.size() == 2)
            throw std::runtime_error("handler failed");
    };
    EXPECT_NO_THROW(s.StartSearch());
    EXPECT_EQ(found.size(), 2);
    EXPECT_TRUE(s.Stop());
    EXPECT_EQ(ended, 2);
}
