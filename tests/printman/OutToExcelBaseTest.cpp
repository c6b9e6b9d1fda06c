// The border requests a writer holds back and replays after a page's frame.
#include "OutToExcelBase.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace pcell;

namespace {

// Logs the frame and the range borders it is asked to draw, and whether a
// range border came from the replay.
class TLogWriter : public TOutToExcelBase {
public:
    // Entries stand in the order of the drawing calls, so comparing the whole list checks the
    // order as well as the contents.
    QStringList Log;
    // Makes a range border throw only during the replay; a request that is merely held back, or
    // drawn at once, still succeeds.
    bool FailOnReplay = false;
    // The overrides from here to SetCellBorder only satisfy the abstract interface. They log
    // nothing, so Log holds frames and range borders alone.
    double GetRowHeights(int) override { return 0; }
    void SetRowHeights(int, double) override {}
    double GetColWidths(int) override { return 0; }
    void SetColWidths(int, double) override {}
    uint32_t GetRowVAligns(int) override { return 0; }
    void SetRowVAligns(int, uint32_t) override {}
    bool GetRowWrapTexts(int) override { return false; }
    void SetRowWrapTexts(int, bool) override {}
    void SetColAlign(int, TFieldAlign) override {}
    void InitPageSetup(TPrinterOrientation, double, double, double, double, int) override {}
    void SetPageBreak(int, int) override {}
    void SetMergeCell(int, int, int, int) override {}
    void PutStr(int, int, const QString&, bool, uint32_t, uint32_t) override {}
    void SetCellAlign(int, int, uint32_t, uint32_t) override {}
    void SetCellFont(int, int, const QString&, double, bool, uint32_t, uint32_t) override {}
    void SetCellBorder(int, int, TBoundType, TBoundType, TBoundType, TBoundType) override {}
    // Reached through SetPageEndBorder. The expected frame entries have no " cached" suffix, which
    // means the frame must be drawn before the replay flag goes up.
    void DoSetPageEndBorder(int top, int row, int col, int endCol) override
    {
        Log << QStringLiteral("frame %1 %2 %3 %4%5").arg(top).arg(row).arg(col).arg(endCol).arg(flag());
    }
    // Of the six border types only top and bottom are logged, as enum numbers: btDouble on top and
    // btSingle at the bottom give "t1 b2", and btNone gives 0.
    void DoSetRangeBorder(int r1, int c1, int r2, int c2, TBoundType t, TBoundType, TBoundType b, TBoundType,
                          TBoundType, TBoundType) override
    {
        Log << QStringLiteral("range %1 %2 %3 %4 t%5 b%6%7").arg(r1).arg(c1).arg(r2).arg(c2).arg(t).arg(b).arg(flag());
        // Comes after the logging, so the entry that failed is still in Log.
        if (FailOnReplay && InApplayBorderCache())
            throw std::runtime_error("sheet gone");
    }

private:
    QString flag() { return InApplayBorderCache() ? QStringLiteral(" cached") : QString(); }
};

}  // namespace

TEST(OutToExcelBase, BorderRequestsAppliedOrHeldBackUntilTheFrame)
{
    // requests tells how many of the two fixed border requests below are issued before the frame,
    // and want is the complete log after it.
    struct Case {
        const char* name;
        bool cache;
        int requests;
        QStringList want;
    } cases[] = {
        {"off applies at once", false, 2,
         {"range 1 1 2 2 t1 b2", "range 3 1 3 4 t0 b1", "frame 10 1 1 4"}},
        {"on: frame, first, second", true, 2,
         {"frame 10 1 1 4", "range 1 1 2 2 t1 b2 cached", "range 3 1 3 4 t0 b1 cached"}},
        {"on, nothing stored: the frame alone", true, 0, {"frame 10 1 1 4"}},
    };
    for (const Case& c : cases) {
        // A fresh writer for each case, so neither the cache setting nor stored requests carry
        // over. Holding back is off until it is switched on.
        TLogWriter w;
        EXPECT_FALSE(w.CacheSetBoard());
        w.SetCacheSetBoard(c.cache);
        if (c.requests > 0)
            w.SetRangeBorder(1, 1, 2, 2, btDouble, btNone, btSingle, btNone, btNone, btNone);
        if (c.requests > 1)
            w.SetRangeBorder(3, 1, 3, 4, btNone, btNone, btDouble, btNone, btNone, btNone);
        // With the cache on, Log is still empty here; this call draws the frame and then replays
        // the requests in the order they were made. With it off, both ranges are already logged
        // and only the frame is added.
        w.SetPageEndBorder(10, 1, 1, 4);
        EXPECT_EQ(w.Log, c.want) << c.name;
        EXPECT_EQ(w.CachedBorderCount(), 0) << c.name;
        EXPECT_FALSE(w.InApplayBorderCache()) << c.name;
        // A second frame finds the store empty.
        w.Log.clear();
        // The cache setting is unchanged, so a store that was not emptied would show up here as
        // range entries behind "frame 20 11 1 4".
        w.SetPageEndBorder(20, 11, 1, 4);
        EXPECT_EQ(w.Log, QStringList{"frame 20 11 1 4"}) << c.name;
    }
}

TEST(OutToExcelBase, AFailedReplayStillEmptiesTheStoreAndDropsTheFlag)
{
    TLogWriter w;
    w.FailOnReplay = true;
    w.SetCacheSetBoard(true);
    w.SetRangeBorder(1, 1, 2, 2, btDouble, btNone, btSingle, btNone, btNone, btNone);
    w.SetRangeBorder(3, 1, 3, 4, btNone, btNone, btDouble, btNone, btNone, btNone);
    // The first replayed range throws and the exception reaches the caller. The flag must still
    // drop and the store must still be emptied, including the second request; otherwise the next
    // page would replay borders that belong to this one.
    EXPECT_THROW(w.SetPageEndBorder(10, 1, 1, 4), std::runtime_error);
    EXPECT_FALSE(w.InApplayBorderCache());
    EXPECT_EQ(w.CachedBorderCount(), 0);
    // Held-back requests of a writer never framed are dropped with it; the
    // sheet operations of the base change nothing.
    TLogWriter dropped;
    dropped.SetCacheSetBoard(true);
    dropped.SetRangeBorder(1, 1, 1, 1, btSingle, btSingle, btSingle, btSingle, btNone, btNone);
    // TLogWriter does not override these four calls, so the base class versions run.
    dropped.AddSheet(QStringLiteral("x"));
    dropped.SelectSheet(QStringLiteral("x"));
    dropped.SetSheetName(1, QStringLiteral("y"));
    dropped.PutRictText(1, 1, QStringLiteral("z"));
    EXPECT_TRUE(dropped.Log.isEmpty());
    // The request is still held: neither drawn, as the empty log shows, nor lost through the sheet
    // calls.
    EXPECT_EQ(dropped.CachedBorderCount(), 1);
}
