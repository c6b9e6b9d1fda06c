// Records copied in a second program reach a record table through the X
// clipboard: a table that keeps pasted records appends its copies; the
// base table keeps none, yet the paste is an undo step all the same.
#include "DatapageEnv.h"
#include "RecPage.h"
#include "StorageFileMan.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A record table on the tree records that leaves pasted records to the base (which keeps none).
class TBaseKeepsNone : public TStrTable {
public:
    TStrRec* NewRecord() override { return new TTreeTextRec(); }
    void AddUndo(const QString& hint) override { Undos << hint; }
    QStringList Undos;
};

class RecClipPeer {
public:
    explicit RecClipPeer(const QStringList& args)
    {
        FPeer.start(QStringLiteral(REC_CLIP_PEER), args);
        EXPECT_TRUE(FPeer.waitForStarted());
        QByteArray got;
        QElapsedTimer waited;
        waited.start();
        while (!got.contains("owner\n") && FPeer.state() == QProcess::Running && waited.elapsed() < 20000) {
            FPeer.waitForReadyRead(50);
            got += FPeer.readAllStandardOutput();
        }
        EXPECT_EQ(got, "owner\n") << FPeer.readAllStandardError().toStdString();
    }
    ~RecClipPeer()
    {
        FPeer.closeWriteChannel();
        EXPECT_TRUE(FPeer.waitForFinished(10000));
    }

private:
    QProcess FPeer;
};

} // namespace

TEST(StrTableClip, RecordsFromASecondProgramPasteThroughTheXClipboard)
{
    RegisterStorageServices();
    InitDatapageUnit();
    TTreeTestPage::Register();
    RecClipPeer peer({QStringLiteral("甲"), QStringLiteral("1"), QStringLiteral("乙"), QStringLiteral("2")});

    TTreeTestPage keeps;
    keeps.Add(QStringLiteral("已有"), 1);
    keeps.ReSetLineNum();
    keeps.PasteClick();
    ASSERT_EQ(keeps.RecCount(), 3);
    EXPECT_EQ(keeps.Rec(1)->Texts[1], QStringLiteral("甲"));
    EXPECT_EQ(keeps.Rec(2)->Texts[1], QStringLiteral("乙"));
    EXPECT_EQ(keeps.Rec(2)->deep, 2);
    EXPECT_TRUE(keeps.Undos.contains(QStringLiteral("粘贴")));
    EXPECT_EQ(keeps.GetRowCount(), 3);

    TBaseKeepsNone none;
    none.PasteClick();
    EXPECT_EQ(none.RecCount(), 0);
    EXPECT_EQ(none.Undos, QStringList{QStringLiteral("粘贴")});
}
