// Pagination of the expanded report: exact rows per printed page for each
// bottom kind with its reserve, fillers, the last body row below them, totals,
// the end line, the stretch, unpaged output, merges cut at page edges, the
// stall rule and a page that gets no row at all.
#include "PrnPage.h"
#include "TableTotal.h"

#include <gtest/gtest.h>

#include <climits>

using namespace advdrawgrid;

using namespace prnpage;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// A report of two fields of 20 units; sections added to PageData by hand.
struct TReport {
    TPrnTable t;
    explicit TReport(int base = 4)
    {
        t.AddNewField(20, 0, QStringLiteral("a"));
        t.AddNewField(20, 0, QStringLiteral("b"));
        t.SetBaseFontSize(base);
    }
    // Rows named prefix1, prefix2, ... in column 1, each of the given height.
    TPrnPage* Add(TPageRangeType kind, int rows, int height, const QString& prefix)
    {
        auto* p = new TPrnPage;
        p->SetColCount(2);
        p->SetPageType(kind);
        for (int r = 1; r <= rows; ++r) {
            const int row = p->AddNewLine();
            p->SetValue(1, row, prefix + QString::number(r));
            p->SetRowHeights(row, height);
            p->GetCell(1, row)->FStyle.BTop = btSingle;
        }
        t.FPageData.Add(p);
        return p;
    }
    void Marker()
    {
        auto* p = new TPrnPage;
        p->SetPageType(prtNewPage);
        t.FPageData.Add(p);
    }
    // Column 1 of each printed page, "_" for an empty cell, pages split by " | ".
    QString Layout() const
    {
        QStringList pages;
        for (int i = 0; i < t.FPages->Count(); ++i) {
            const TPrnPage* p = t.FPages->Page(i);
            QStringList rows;
            for (int r = 1; r <= p->RowCount(); ++r) {
                const QString v = p->GetValue(1, r);
                rows << (v.isEmpty() ? QStringLiteral("_") : v);
            }
            pages << rows.join(QLatin1Char(' '));
        }
        return pages.join(QStringLiteral(" | "));
    }
};

}  // namespace

TEST(PrnPagination, BottomKindsAndTheirReserves)
{
    // Head 10, bottom B1 B2 of 10 each (half after B1), ten body rows of 10, pages of 60.
    const struct {
        int Type;
        int Body;
        const char* Pages;
    } cases[] = {
        {0, 10, "H1 b1 b2 b3 B1 B2 | H1 b4 b5 b6 B1 B2 | H1 b7 b8 b9 B1 B2 | H1 b10 B1 B2"},
        {1, 10, "H1 b1 b2 b3 B1 B2 | H1 b4 b5 b6 b7 b8 | H1 b9 b10"},
        {2, 10, "H1 b1 b2 b3 b4 b5 | H1 b6 b7 b8 b9 b10 B1 B2"},
        {2, 12, "H1 b1 b2 b3 b4 b5 | H1 b6 b7 b8 b9 b10 | H1 b11 b12 B1 B2"},
        {3, 10, "H1 b1 b2 b3 B1 B2 | H1 b4 b5 b6 b7 b8 | H1 b9 b10 B1 B2"},
        {4, 10, "H1 b1 b2 b3 b4 b5 | H1 b6 b7 b8 B1 B2 | H1 b9 b10"},
        {5, 10, "H1 b1 b2 b3 b4 B1 | H1 b5 b6 b7 b8 B2 | H1 b9 b10 B1"},
        {6, 10, "H1 b1 b2 b3 b4 B1 | H1 b5 b6 b7 b8 B2 | H1 b9 b10 B2"},
        {7, 10, "H1 b1 b2 b3 b4 B1 | H1 b5 b6 b7 b8 B1 | H1 b9 b10 B2"},
        {7, 3, "H1 b1 b2 b3 B2"},
        {0, 1, "H1 b1 B1 B2"},
        {9, 3, "H1 b1 b2 b3 B1 B2"},
        {0, 17, "H1 b1 b2 b3 B1 B2 | H1 b4 b5 b6 B1 B2 | H1 b7 b8 b9 B1 B2 | H1 b10 b11 b12 B1 B2 | H1 b13 b14 b15 B1 B2 "
                "| H1 b16 b17 B1 B2"},
    };
    for (const auto& c : cases) {
        TReport r;
        r.t.FBottomType = c.Type;
        r.Add(prtHead, 1, 10, QStringLiteral("H"));
        TPrnPage* bottom = r.Add(prtBottom, 2, 10, QStringLiteral("B"));
        bottom->GetCell(1, 1)->FStyle.BTop = btDouble;
        r.Add(prtBody, c.Body, 10, QStringLiteral("b"));
        const int n = r.t.GetPages(40, 60, false);
        EXPECT_EQ(r.Layout(), QString::fromLatin1(c.Pages)) << "BottomType " << c.Type << " body " << c.Body;
        EXPECT_EQ(n, r.t.FPages->Count());
        // Where nothing or only the second half follows the body, the body's
        // last row takes the bottom's top edge; under the whole or first half the end line stays.
        for (int i = 0; i < n; ++i) {
            const TPrnPage* p = r.t.FPages->Page(i);
            for (int row = 1; row <= p->RowCount(); ++row) {
                if (p->GetValue(1, row).startsWith('b') && !p->GetValue(1, row + 1).startsWith('b'))
                    EXPECT_EQ(p->GetCell(2, row)->FStyle.BBottom, btDouble) << c.Type << " page " << i + 1;
            }
        }
    }
}

TEST(PrnPagination, ASecondHalfOrNothingTakesTheBottomsTopEdge)
{
    TReport r;
    r.t.FBottomType = 4;
    r.Add(prtHead, 1, 10, QStringLiteral("H"));
    TPrnPage* bottom = r.Add(prtBottom, 2, 10, QStringLiteral("B"));
    bottom->GetCell(1, 1)->FStyle.BTop = btSingle;
    r.Add(prtBody, 7, 10, QStringLiteral("b"));
    r.t.GetPages(40, 60, false);
    ASSERT_EQ(r.Layout(), QStringLiteral("H1 b1 b2 b3 b4 b5 | H1 b6 b7 B1 B2"));
    // Page 1 (odd, no bottom): the end line is replaced by the bottom's top edge.
    EXPECT_EQ(r.t.FPages->Page(0)->GetCell(1, 6)->FStyle.BBottom, btSingle);
    EXPECT_EQ(r.t.FPages->Page(0)->GetCell(2, 6)->FStyle.BBottom, btSingle);

    // Without any end line: no double edge anywhere.
    TReport q;
    q.t.FNoEndPagedLine = true;
    q.Add(prtBody, 3, 10, QStringLiteral("b"));
    q.t.GetPages(40, 60, false);
    EXPECT_NE(q.t.FPages->Page(0)->GetCell(1, 3)->FStyle.BBottom, btDouble);
}

TEST(PrnPagination, AOneRowBottomOnOddPagesOnly)
{
    TReport r;
    r.t.FBottomType = 5;
    r.Add(prtHead, 1, 10, QStringLiteral("H"));
    r.Add(prtBottom, 1, 10, QStringLiteral("B"));
    r.Add(prtBody, 10, 10, QStringLiteral("b"));
    r.t.GetPages(40, 60, false);
    // Even pages neither print nor reserve a row.
    EXPECT_EQ(r.Layout(), QStringLiteral("H1 b1 b2 b3 b4 B1 | H1 b5 b6 b7 b8 b9 | H1 b10 B1"));
}

TEST(PrnPagination, FillerKinds)
{
    // Six filler rows of the default line height (6) fill 40 of free height.
    {
        TReport r;
        r.Add(prtMy, 1, 3, QStringLiteral("m"));
        r.Add(prtBody, 2, 10, QStringLiteral("b"));
        r.t.GetPages(40, 60, true);
        EXPECT_EQ(r.Layout(), QStringLiteral("b1 b2 m1 m1 m1 m1 m1 m1"));
        EXPECT_EQ(r.t.FPages->Page(0)->GetRowHeights(3), 6);
    }
    {
        TReport r;
        r.Add(prtBody, 2, 10, QStringLiteral("b"));
        r.t.GetPages(40, 60, true);
        const TPrnPage* p = r.t.FPages->Page(0);
        EXPECT_EQ(r.Layout(), QStringLiteral("b1 b2 _ _ _ _ _ _"));
        // Copies of the last body row: its edges, none of its text.
        EXPECT_EQ(p->GetCell(1, 5)->FStyle.BTop, btSingle);
        EXPECT_EQ(p->GetRows(5)->FPageType, prtBody);
        // The end line goes under the last filler.
        EXPECT_EQ(p->GetCell(1, 8)->FStyle.BBottom, btDouble);
        EXPECT_NE(p->GetCell(1, 2)->FStyle.BBottom, btDouble);
    }
    {
        // A last row holding a vertical merge: fresh empty lines with single outer edges.
        TReport r;
        TPrnPage* b = r.Add(prtBody, 2, 10, QStringLiteral("b"));
        b->MergerCells(1, 2, 2, 2, 1, 4, true);
        r.t.GetPages(40, 60, true);
        const TPrnPage* p = r.t.FPages->Page(0);
        EXPECT_EQ(r.Layout(), QStringLiteral("b1 b2 _ _ _ _ _ _"));
        EXPECT_EQ(p->GetCell(1, 3)->FStyle.BLeft, btSingle);
        EXPECT_EQ(p->GetCell(2, 3)->FStyle.BRight, btSingle);
        EXPECT_EQ(p->GetCell(2, 3)->FStyle.BTop, btSingle);
        EXPECT_EQ(p->GetRowHeights(3), 6);
    }
    {
        // The last body row below the fillers.
        TReport r;
        r.t.SetOptionsSet(1, true);
        r.Add(prtBody, 3, 10, QStringLiteral("b"));
        r.t.GetPages(40, 60, true);
        EXPECT_EQ(r.Layout(), QStringLiteral("b1 b2 _ _ _ _ _ b3"));
    }
}

TEST(PrnPagination, StretchOfTheLastRows)
{
    // Base 8: default line 12. Eight rows of 7 on a page of 67 leave 11.
    TReport r(8);
    ASSERT_EQ(r.t.DefaultLineHi(), 12);
    r.Add(prtBody, 8, 7, QStringLiteral("b"));
    r.t.GetPages(40, 67, false);
    const TPrnPage* p = r.t.FPages->Page(0);
    QList<int> hs;
    for (int row = 1; row <= p->RowCount(); ++row)
        hs << p->GetRowHeights(row);
    EXPECT_EQ(hs, (QList<int>{7, 9, 9, 9, 9, 9, 8, 7}));
    EXPECT_EQ(p->TotalHi(), 67);

    // Six rows are left as they are; so is a gap of a whole line.
    for (const auto& [rows, height] : {std::pair{6, 7 * 6 + 5}, std::pair{8, 56 + 12}}) {
        TReport q(8);
        q.Add(prtBody, rows, 7, QStringLiteral("b"));
        q.t.GetPages(40, height, false);
        EXPECT_EQ(q.t.FPages->Page(0)->TotalHi(), rows * 7) << rows;
    }
}

TEST(PrnPagination, UnpagedOutputPageByMarkers)
{
    TReport r;
    r.t.FBottomType = 7;
    r.Add(prtHead, 1, 10, QStringLiteral("H"));
    r.Add(prtBottom, 2, 10, QStringLiteral("B"));
    r.Add(prtBody, 3, 10, QStringLiteral("b"));
    r.Marker();
    r.Marker();
    r.Add(prtBody, 2, 10, QStringLiteral("c"));
    EXPECT_EQ(r.t.GetPages(40, INT_MAX, false), 2);
    EXPECT_EQ(r.Layout(), QStringLiteral("H1 b1 b2 b3 B1 | H1 c1 c2 B2"));
    // Nothing stretched.
    EXPECT_EQ(r.t.FPages->Page(0)->GetRowHeights(4), 10);

    // Without markers: one page, the first and the last.
    TReport one;
    one.t.FBottomType = 6;
    one.Add(prtBottom, 2, 10, QStringLiteral("B"));
    one.Add(prtBody, 50, 10, QStringLiteral("b"));
    EXPECT_EQ(one.t.GetPages(40, INT_MAX, false), 1);
    EXPECT_TRUE(one.Layout().endsWith(QStringLiteral("b50 B1")));
}

TEST(PrnPagination, AMarkerAfterAFullPageAddsNoPage)
{
    TReport r;
    r.Add(prtBody, 3, 20, QStringLiteral("b"));  // exactly the page
    r.Marker();
    r.Add(prtBody, 1, 20, QStringLiteral("c"));
    EXPECT_EQ(r.t.GetPages(40, 60, true), 2);
    EXPECT_EQ(r.Layout(), QStringLiteral("b1 b2 b3 | c1 _ _ _ _ _ _"));
}

TEST(PrnPagination, MergeCutAtThePageEdge)
{
    TReport r;
    TPrnPage* b = r.Add(prtBody, 4, 10, QStringLiteral("r"));
    b->MergerCells(2, 2, 4, 2, 1, 4, true);
    b->SetValue(2, 2, QStringLiteral("x\r\ny\r\nz"));
    b->GetCell(2, 2)->FFontSize = 11;
    b->GetCell(2, 2)->FStyle.BLeft = btDouble;
    r.t.FNoEndPagedLine = true;
    ASSERT_EQ(r.t.GetPages(40, 30, false), 2);
    const TPrnPage* p1 = r.t.FPages->Page(0);
    const TPrnPage* p2 = r.t.FPages->Page(1);
    EXPECT_EQ(p1->GetCell(2, 2)->FStyle.ExtRows, 1);
    EXPECT_EQ(p1->GetValue(2, 2), QStringLiteral("x\r\ny"));
    EXPECT_EQ(p1->GetCell(2, 3)->FStyle.OftTop, -1);
    const TCell* head = p2->GetCell(2, 1);
    EXPECT_FALSE(head->IsCombine());
    EXPECT_EQ(head->FStyle.ExtRows, 0);
    EXPECT_EQ(head->FValue, QStringLiteral("z"));
    EXPECT_EQ(head->FFontSize, 11);
    EXPECT_EQ(head->FStyle.BLeft, btDouble);

    // Cut at both edges: a block of five rows whose middle three make a page.
    TReport m;
    TPrnPage* e = m.Add(prtBody, 5, 10, QStringLiteral("r"));
    e->MergerCells(1, 2, 5, 2, 1, 4, true);
    e->SetValue(2, 1, QStringLiteral("1\n2\n3\n4\n5"));
    TPrnPage page;
    page.SetColCount(2);
    page.AppendRange(e, 2, 3);
    EXPECT_EQ(page.GetCell(2, 1)->FStyle.ExtRows, 2);
    EXPECT_EQ(page.GetValue(2, 1), QStringLiteral("2\n3\n4"));
    EXPECT_EQ(page.GetCell(2, 3)->FStyle.OftTop, -2);
    EXPECT_EQ(page.GetRows(1)->FPageType, prtBody);
}

TEST(PrnPagination, ExtractLinesTable)
{
    const struct {
        const char* Text;
        int Skip, Count;
        const char* Want;
    } cases[] = {
        {"a\r\nb\r\nc", 0, 1, "a"}, {"a\r\nb\r\nc", 1, 2, "b\r\nc"}, {"a\n\n\nb", 1, 1, "b"},
        {"a\r\nb", 2, 1, ""},       {"a\r\n", 0, 5, "a"},          {"", 0, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractLines(QString::fromLatin1(c.Text), c.Skip, c.Count), QString::fromLatin1(c.Want)) << c.Text;
}

TEST(PrnPagination, StallRuleAndARowLessPage)
{
    // The 100-unit row fits no page: two empty attempts drop the rest of its entry.
    TReport r;
    r.t.FTotal->AddTotal(1, 0);
    r.t.FTotal->SetHaveSubTotal(true);
    r.Add(prtBottom, 1, 2, QStringLiteral("B"));
    TPrnPage* b = r.Add(prtBody, 3, 10, QStringLiteral("b"));
    b->SetRowHeights(2, 100);
    r.Add(prtBody, 1, 10, QStringLiteral("c"));
    EXPECT_EQ(r.t.GetPages(40, 30, true), 4);
    EXPECT_EQ(r.Layout().split(QStringLiteral(" | ")).size(), 4);
    EXPECT_TRUE(r.Layout().startsWith(QStringLiteral("b1 _ B1 | B1 | B1 | c1")));
}

TEST(PrnPagination, TotalsOnEveryPageAndAtTheEnd)
{
    TReport r;
    r.t.FTotal->AddTotalText(0, S("合计"), S("小计"), S("累计"));
    r.t.FTotal->AddTotal(1, 0);
    r.t.FTotal->SetHaveSubTotal(true);
    r.t.FTotal->SetHaveSubTotal2(true);
    TPrnPage* b = r.Add(prtBody, 6, 10, QStringLiteral("b"));
    for (int row = 1; row <= 6; ++row)
        b->SetValue(2, row, QStringLiteral(" %1 ").arg(row));
    b->GetRows(6)->SetDataStatus(4);  // left out of the totals
    // 60 less two reserved subtotal lines of 6: four rows a page.
    ASSERT_EQ(r.t.GetPages(40, 60, false), 2);
    EXPECT_EQ(r.Layout(), S("b1 b2 b3 b4 小计 累计 | b5 b6 小计 合计"));
    const TPrnPage* p1 = r.t.FPages->Page(0);
    const TPrnPage* p2 = r.t.FPages->Page(1);
    EXPECT_EQ(p1->GetValue(2, 5), QStringLiteral("10"));
    EXPECT_EQ(p1->GetValue(2, 6), QStringLiteral("10"));
    EXPECT_EQ(p2->GetValue(2, 3), QStringLiteral("5"));
    EXPECT_EQ(p2->GetValue(2, 4), QStringLiteral("15"));
    EXPECT_EQ(p2->GetRowHeights(4), r.t.DefaultLineHi());
    // The end line under the last line of each page.
    EXPECT_EQ(p2->GetCell(1, 4)->FStyle.BBottom, btDouble);

    // Formats from the total sections.
    TReport f;
    f.t.SetOptionsSet(0, true);
    f.t.FTotal->AddTotal(1, 0);
    TPrnPage* fmt = f.Add(prtTotal, 1, 15, QStringLiteral("fmt"));
    fmt->GetCell(2, 1)->FFontSize = 14;
    f.Add(prtBody, 2, 10, QStringLiteral("b"))->SetValue(2, 1, QStringLiteral("7"));
    f.t.GetPages(40, 60, false);
    const TPrnPage* fp = f.t.FPages->Page(0);
    ASSERT_EQ(fp->RowCount(), 3);
    EXPECT_EQ(fp->GetValue(2, 3), QStringLiteral("7"));
    EXPECT_EQ(fp->GetValue(1, 3), QString());
    EXPECT_EQ(fp->GetCell(2, 3)->FFontSize, 14);
    EXPECT_EQ(fp->GetRowHeights(3), 15);
}

TEST(PrnPagination, PageBottomEntriesAndARerunRebuildsThePages)
{
    TReport r;
    r.Add(prtBody, 2, 10, QStringLiteral("b"));
    r.Add(prtPageBottom, 1, 10, QStringLiteral("p"));
    EXPECT_EQ(r.t.GetPages(40, 60, false), 1);
    const TPrnPage* p = r.t.FPages->Page(0);
    EXPECT_EQ(r.Layout(), QStringLiteral("b1 b2 p1"));
    // The end line goes under the body, not under the page-bottom rows.
    EXPECT_EQ(p->GetCell(1, 2)->FStyle.BBottom, btDouble);
    EXPECT_NE(p->GetCell(1, 3)->FStyle.BBottom, btDouble);
    EXPECT_EQ(p->GetRows(3)->FPageType, prtPageBottom);
    EXPECT_EQ(r.t.GetPages(40, 60, false), 1);
    EXPECT_EQ(r.t.CurPage(), r.t.FPages->Page(0));
}

TEST(PrnPagination, ALineHeightOfNothingAddsNoFillers)
{
    // Base size 0 gives a default line of 0: filling would never end.
    TReport r(0);
    ASSERT_EQ(r.t.DefaultLineHi(), 0);
    r.Add(prtBody, 2, 10, QStringLiteral("b"));
    EXPECT_EQ(r.t.GetPages(40, 60, true), 1);
    EXPECT_EQ(r.Layout(), QStringLiteral("b1 b2"));
}
