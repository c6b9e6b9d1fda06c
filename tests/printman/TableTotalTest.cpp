// Page subtotals, running subtotals and grand totals while lines are added
// page by page, and the texts of the total lines.
#include "TableTotal.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Pages of the given line counts; line k (from 1 on) holds k and 10 k.
void Paginate(TTableTotal& t, const std::vector<int>& pages, int clearAfterPage = 0)
{
    t.Initial();
    int k = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        t.NewPage();
        for (int i = 0; i < pages[p]; ++i) {
            ++k;
            t.SetCurLineStrings({QString::number(k), QString::number(10 * k), S("文字")});
            t.AddLine();
            t.ClearCurLine();
        }
        if (int(p) + 1 == clearAfterPage)
            t.ClearSecTotal();
    }
}

}  // namespace

TEST(TableTotal, PageRunningAndGrandTotals)
{
    struct Case {
        const char* name;
        int clearAfter;
        int page;
        bool sub;
        QStringList want;
    } cases[] = {
        // Lines 1..2, 3..5, 6.
        {"page 2 sum", 0, 2, false, {"12", "120", ""}},
        {"running to page 2", 0, 2, true, {"15", "150", ""}},
        {"grand", 0, 0, false, {"21", "210", ""}},
        {"running after clear", 1, 2, true, {"12", "120", ""}},
        {"grand after clear", 1, 0, false, {"21", "210", ""}},
        {"page 0", 0, -1, false, {"", "", ""}},
        {"beyond the pages", 0, 4, true, {"", "", ""}},
    };
    for (const Case& c : cases) {
        TTableTotal t;
        t.AddTotal(0, 0);
        t.AddTotal(1, 0);
        Paginate(t, {2, 3, 1}, c.clearAfter);
        QStringList ss{"x", "x", "x"};
        if (c.page == 0)
            t.GetTotalStrings(ss);
        else
            t.GetSubTotalStrings(c.page < 0 ? 0 : c.page, ss, c.sub);
        EXPECT_EQ(ss, c.want) << c.name;
    }
}

TEST(TableTotal, NumbersTextsAndSpreadCaptions)
{
    TTableTotal t;
    t.AddTotal(1, 2);
    t.AddTotalText(0, S("合计||"), S("本页小计"), S("累计|x|"));
    t.Initial();
    t.NewPage();
    t.SetCurLineData(1, 2.5);
    t.AddLine();
    t.ClearCurLine();
    t.AddLine();  // a line whose values were cleared adds nothing
    QStringList ss{"a", "b"};
    t.GetTotalStrings(ss);
    // The caption spreads: column 0 gets it, column 1 keeps the number.
    EXPECT_EQ(ss, (QStringList{S("合计"), "2.50"}));
    t.GetSubTotalStrings(1, ss, false);
    EXPECT_EQ(ss, (QStringList{S("本页小计"), "2.50"}));
    t.GetSubTotalStrings(1, ss, true);
    EXPECT_EQ(ss, (QStringList{S("累计"), "x"}));
    // Wrong separator count: the text stays whole in its own column.
    QStringList three{"", "", ""};
    t.GetTotalStrings(three);
    EXPECT_EQ(three, (QStringList{S("合计||"), "2.50", ""}));
}

TEST(TableTotal, ZeroTextColumnsAndColumnsOutsideTheLine)
{
    TTableTotal t;
    t.AddTotal(0, 1);
    t.AddTotalText(1, S("文"), S("文"), S("文"));
    t.AddTotal(5, 0);  // outside a line of two strings
    t.Initial();
    t.NewPage();
    // A text column takes no number; the first numeric column on it is none.
    t.SetCurLineData(1, 7);
    t.SetCurLineStrings({"0", "9"});
    t.AddLine();
    QStringList ss{"x", "x"};
    t.GetTotalStrings(ss);
    EXPECT_EQ(ss, (QStringList{"", S("文")}));  // exact 0 prints empty
    // The column outside the line reads 0 and writes nothing.
    t.SetCurLineStrings({"1", "2"});
    t.AddLine();
    t.GetTotalStrings(ss);
    EXPECT_EQ(ss, (QStringList{"1.0", S("文")}));
    EXPECT_EQ(t.GetTotalCols(2)->val, 0);
    EXPECT_EQ(t.GetTotalCols(3), nullptr);
    EXPECT_EQ(t.GetTotalCols(-1), nullptr);
}

TEST(TableTotal, LinesNeedAPageAndClearResets)
{
    TTableTotal t;
    t.AddTotal(0, 0);
    t.Initial();
    try {
        t.AddLine();
        ADD_FAILURE() << "a line without a page was added";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Can not add line on empty page"));
    }
    t.SetHaveSubTotal(true);
    t.SetHaveSubTotal2(true);
    EXPECT_TRUE(t.HaveTotal());
    t.Clear();
    EXPECT_FALSE(t.HaveTotal());
    EXPECT_FALSE(t.HaveSubTotal());
    EXPECT_FALSE(t.HaveSubTotal2());
    EXPECT_EQ(t.CurLine(), nullptr);
}
