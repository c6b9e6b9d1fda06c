// Page subtotals, running subtotals and grand totals while lines are added
// page by page, and the texts of the total lines.
#include "TableTotal.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

struct TTotalCase {
    const char* name;
    int clearAfter;
    int page;  // 0: the grand total
    bool sub;
    QStringList want;
};

// Each case's line over pages of the given line counts.
void CheckTotals(const std::vector<TTotalCase>& cases, const std::vector<int>& pages)
{
    for (const TTotalCase& c : cases) {
        TTableTotal t;
        t.AddTotal(0, 0);
        t.AddTotal(1, 0);
        Paginate(t, pages, c.clearAfter);
        QStringList ss{"x", "x", "x"};
        if (c.page == 0)
            t.GetTotalStrings(ss);
        else
            t.GetSubTotalStrings(c.page < 0 ? 0 : c.page, ss, c.sub);
        EXPECT_EQ(ss, c.want) << c.name;
    }
}

}  // namespace

TEST(TableTotal, PageRunningAndGrandTotals)
{
    CheckTotals({
        // Lines 1..2, 3..5, 6.
        {"page 2 sum", 0, 2, false, {"12", "120", ""}},
        {"running to page 2", 0, 2, true, {"15", "150", ""}},
        {"grand", 0, 0, false, {"21", "210", ""}},
        {"running after clear", 1, 2, true, {"12", "120", ""}},
        {"grand after clear", 1, 0, false, {"21", "210", ""}},
        {"page 0", 0, -1, false, {"", "", ""}},
        {"beyond the pages", 0, 4, true, {"", "", ""}},
    }, {2, 3, 1});
}

// A page that a row from the page before goes on over adds no line of its
// own: its page sum is empty, its running total the one that stands.
TEST(TableTotal, PageWithoutLinesOfItsOwn)
{
    CheckTotals({
        // Lines 1..2, none, 3..5, 6.
        {"its page sum", 0, 2, false, {"", "", ""}},
        {"its running total", 0, 2, true, {"3", "30", ""}},
        {"the next page's running total", 0, 3, true, {"15", "150", ""}},
        {"after a clear", 1, 2, true, {"", "", ""}},
        {"grand", 0, 0, false, {"21", "210", ""}},
    }, {2, 0, 3, 1});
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

namespace {

// Integer cents as the total lines print them ("-12.05").
QString CentsText(long long cents)
{
    const long long a = cents < 0 ? -cents : cents;
    return QString::asprintf("%s%lld.%02lld", cents < 0 ? "-" : "", a / 100, a % 100);
}

}  // namespace

// The amounts of a large bill (up to 10^11 each, totals past 2^53 cents)
// summed in doubles lose cents; the totals print the exact sums of the texts.
TEST(TableTotal, LargeBillTotalsAreExactSums)
{
    TTableTotal t;
    t.AddTotal(0, 2);
    t.SetHaveSubTotal(true);
    t.SetHaveSubTotal2(true);
    t.Initial();
    const int perPage = 24, lines = 2000;
    std::vector<long long> page, running;
    long long pageSum = 0, sum = 0;
    for (int i = 1; i <= lines; ++i) {
        if ((i - 1) % perPage == 0)
            t.NewPage();
        // As the bill's amounts: m × 9999999.99 + 0.37 in cents.
        const long long m = (i * 7919LL) % 10000;
        const long long cents = m * 999999999LL + 37 - (i % 3 == 0 ? 2 * (m * 999999999LL + 37) : 0);
        t.SetCurLineStrings({CentsText(cents)});
        t.AddLine();
        t.ClearCurLine();
        pageSum += cents;
        sum += cents;
        if (i % perPage == 0 || i == lines) {
            page.push_back(pageSum);
            running.push_back(sum);
            pageSum = 0;
        }
    }
    int wrong = 0;
    for (size_t p = 0; p < page.size(); ++p) {
        QStringList ss{QString()};
        t.GetSubTotalStrings(int(p) + 1, ss, false);
        wrong += ss.at(0) != CentsText(page[p]);
        EXPECT_EQ(ss.at(0), CentsText(page[p])) << "page " << p + 1;
        t.GetSubTotalStrings(int(p) + 1, ss, true);
        wrong += ss.at(0) != CentsText(running[p]);
        EXPECT_EQ(ss.at(0), CentsText(running[p])) << "running to page " << p + 1;
    }
    QStringList ss{QString()};
    t.GetTotalStrings(ss);
    EXPECT_EQ(ss.at(0), CentsText(sum));
    EXPECT_EQ(wrong, 0);

    // Ordinary values round as they always did: a sum with more decimals than
    // printed goes through the rounding of its double.
    TTableTotal small;
    small.AddTotal(0, 2);
    small.Initial();
    small.NewPage();
    for (const char* v : {"1.001", "1.004", "0.1", "0.2"}) {
        small.SetCurLineStrings({S(v)});
        small.AddLine();
    }
    small.GetTotalStrings(ss);
    EXPECT_EQ(ss.at(0), S("2.31"));
    small.Initial();
    small.NewPage();
    for (const char* v : {"0.1", "0.2", "-0.3"}) {
        small.SetCurLineStrings({S(v)});
        small.AddLine();
    }
    small.GetTotalStrings(ss);
    EXPECT_EQ(ss.at(0), QString()) << "an exact 0 prints empty";
}

namespace {

// A value of `scale` decimals in units of 10^-scale as its column prints it.
QString UnitsText(__int128 u, int scale)
{
    const bool neg = u < 0;
    if (neg)
        u = -u;
    std::string d;
    do {
        d.insert(d.begin(), char('0' + int(u % 10)));
        u /= 10;
    } while (u > 0 || int(d.size()) <= scale);
    if (scale > 0)
        d.insert(d.end() - scale, '.');
    return QString::fromStdString((neg ? "-" : "") + d);
}

}  // namespace

// Items of 16 to 20 significant digits are no doubles: the totals are the
// sums of the items as printed, at any length, and a text that is not a plain
// decimal still counts through its double.
TEST(TableTotal, TotalsOfLongItemsAreTheSumsOfThePrintedTexts)
{
    struct TCase {
        const char* what;
        long long whole;  // the integer part's scale
        int scale;        // decimals printed
    };
    const TCase cases[] = {
        {"16 digits, 4 decimals", 100000000000LL, 4},
        {"17 digits, 4 decimals", 1000000000000LL, 4},
        {"18 digits, 2 decimals", 10000000000000000LL, 2},
        {"20 digits, 4 decimals", 10000000000000000LL, 4},
        {"19 digits, 9 decimals", 1000000000LL, 9},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTableTotal t;
        t.AddTotal(0, c.scale);
        t.AddTotal(1, c.scale);
        t.SetHaveSubTotal(true);
        t.SetHaveSubTotal2(true);
        t.Initial();
        __int128 one = 1;
        for (int k = 0; k < c.scale; ++k)
            one *= 10;
        std::vector<__int128> page, running;
        __int128 pageSum = 0, sum = 0, other = 0;
        const int perPage = 17, lines = 300;
        for (int i = 1; i <= lines; ++i) {
            if ((i - 1) % perPage == 0)
                t.NewPage();
            const long long m = (i * 7919LL) % 10000;
            __int128 u = (__int128(m) * c.whole + i) * one + (i * 3571LL) % one;
            if (i % 5 == 0)
                u = -u;
            // Column 1 is given by value, with its text, as the expanded report does.
            t.SetCurLineStrings({UnitsText(u, c.scale), QString()});
            t.SetCurLineData(1, UnitsText(u, c.scale).toDouble(), UnitsText(u, c.scale));
            t.AddLine();
            t.ClearCurLine();
            pageSum += u;
            sum += u;
            other += u;
            if (i % perPage == 0 || i == lines) {
                page.push_back(pageSum);
                running.push_back(sum);
                pageSum = 0;
            }
        }
        for (size_t p = 0; p < page.size(); ++p) {
            QStringList ss{QString(), QString()};
            t.GetSubTotalStrings(int(p) + 1, ss, false);
            EXPECT_EQ(ss, QStringList({UnitsText(page[p], c.scale), UnitsText(page[p], c.scale)})) << "page " << p + 1;
            t.GetSubTotalStrings(int(p) + 1, ss, true);
            EXPECT_EQ(ss.at(0), UnitsText(running[p], c.scale)) << "running to page " << p + 1;
        }
        QStringList ss{QString(), QString()};
        t.GetTotalStrings(ss);
        EXPECT_EQ(ss.at(0), UnitsText(sum, c.scale));
        EXPECT_EQ(ss.at(1), UnitsText(other, c.scale));
    }

    // Spellings no bill prints an amount in are no amounts: nothing of them
    // is added as a guess, and the total says it is not known.
    TTableTotal t;
    t.AddTotal(0, 2);
    t.Initial();
    t.NewPage();
    int item = 0;
    for (const char* v : {"1.5e3", "12.25", "abc", "3"}) {
        t.SetCurLineStrings({S(v)}, ++item);
        t.AddLine();
    }
    QStringList ss{QString()};
    t.GetTotalStrings(ss);
    EXPECT_EQ(ss.at(0), TTableTotal::UnknownText());
    ASSERT_EQ(t.Unread().size(), 2u);
    EXPECT_EQ(t.Unread()[0].Item, 1);
    EXPECT_EQ(t.Unread()[1].Text, S("abc"));
}

// Amounts as cost programs write them add up as a reader of the bill adds
// them, and the total is written the way the column writes its amounts.
TEST(TableTotal, AmountsAreReadAsTheBillWritesThem)
{
    struct TCase {
        const char* name;
        std::vector<const char*> items;
        int dec;
        const char* want;  // the grand total's text
        int unread;        // items named as no amount
        const char* named = "";  // the first of them
    };
    const std::vector<TCase> cases = {
        {"groups", {"1,000.00", "2,500.50", "3.00"}, 2, "3,503.50", 0},
        {"groups of a large bill", {"9,493,378.12", "2,498,738,676,576.86", "0.02"}, 2, "2,498,748,169,955.00", 0},
        {"parentheses for negatives", {"(1,200.50)", "300.25"}, 2, "(900.25)", 0},
        {"a sign either way", {"+300.25", "-0.25", "-1"}, 2, "299.00", 0},
        {"minus zero and blanks", {"-0.00", "", "  ", "5"}, 2, "5.00", 0},
        {"all zero prints empty", {"-0.00", "0.00"}, 2, "", 0},
        {"one unit", {"0.5m2", "1.25m2", "2"}, 2, "3.75m2", 0},
        {"per cent", {"9%", "13%"}, 0, "22%", 0},
        {"two units do not add", {"0.5m2", "3kg"}, 2, "无法合计", 1},
        {"groups out of place", {"1,000.00", "9013,919.37", "12,34"}, 2, "无法合计", 2},
        {"a word", {"1,000.00", "约1000", "暂估"}, 2, "无法合计", 2},
        {"blanks inside", {"1 000.00"}, 2, "无法合计", 1},
        // One kind of amount a total: a rate among plain amounts is named,
        // whichever comes first; a unit goes with plain amounts.
        {"a percent among amounts", {"1,000.00", "12.50%", "2.00"}, 2, "无法合计", 1, "12.50%"},
        {"a percent first", {"12.50%", "1,000.00", "2.00"}, 2, "无法合计", 1, "12.50%"},
        {"per mille among amounts", {"1,000.00", "3‰", "2.00"}, 2, "无法合计", 1, "3‰"},
        {"amounts among rates", {"9%", "1,000.00", "13%"}, 0, "无法合计", 1, "1,000.00"},
        {"a unit among amounts", {"1,000.00", "0.5m2", "2.00"}, 2, "1,002.50m2", 0},
        {"per mille alone", {"3‰", "2.5‰"}, 1, "5.5‰", 0},
        // A dash alone is nothing.
        {"dashes", {"1,000.00", "-", "—", " － ", "2.00"}, 2, "1,002.00", 0},
        {"dashes only", {"-", "—"}, 2, "", 0},
        {"a dash and a digit", {"1,000.00", "--", "—2"}, 2, "无法合计", 2, "--"},
        // A currency sign is read; the total keeps it where every item has it.
        {"a sign among amounts", {"1,000.00", "¥1,234.56", "2.00"}, 2, "2,236.56", 0},
        {"full-width sign", {"1,000.00", "￥1,234.56", "2.00"}, 2, "2,236.56", 0},
        {"every item signed", {"¥1,000.00", "-", "¥2.00"}, 2, "¥1,002.00", 0},
        {"two signs", {"¥1,000.00", "￥2.00"}, 2, "1,002.00", 0},
        {"signed negatives", {"(¥1,200.50)", "-¥300.25", "¥-0.25", "¥2.00"}, 2, "(¥1,499.00)", 0},
        {"a sign and a rate", {"¥5%"}, 2, "无法合计", 1, "¥5%"},
        // What a reader could guess at stays named.
        {"full-width digits", {"1,000.00", "１２３", "2.00"}, 2, "无法合计", 1, "１２３"},
        {"ten thousands", {"1,000.00", "1.2万", "2.00"}, 2, "无法合计", 1, "1.2万"},
        {"yuan", {"1,000.00", "5.00元", "2.00"}, 2, "无法合计", 1, "5.00元"},
        {"blanks in groups", {"1,000.00", "1 234.56", "2.00"}, 2, "无法合计", 1, "1 234.56"},
    };
    for (const TCase& c : cases) {
        TTableTotal t;
        t.AddTotalText(0, S("合计"), S("本页小计"), S("累计"));
        t.AddTotal(1, c.dec);
        t.Initial();
        t.NewPage();
        int item = 0;
        for (const char* v : c.items) {
            t.SetCurLineStrings({QString(), S(v)}, ++item);
            t.AddLine();
            t.ClearCurLine();
        }
        QStringList ss{QString(), QString()};
        t.GetTotalStrings(ss);
        EXPECT_EQ(ss.at(1), S(c.want)) << c.name;
        t.GetSubTotalStrings(1, ss, false);
        EXPECT_EQ(ss.at(1), S(c.want)) << c.name << ": page subtotal";
        EXPECT_EQ(int(t.Unread().size()), c.unread) << c.name;
        EXPECT_EQ(t.UnreadNote([](int) { return S("合价"); }).isEmpty(), c.unread == 0) << c.name;
        if (*c.named)
            EXPECT_EQ(t.Unread().at(0).Text, S(c.named).trimmed()) << c.name;
    }
}

// A page with an unreadable item has its own totals unknown; the pages
// before it keep theirs, the running total is known again after it starts over.
TEST(TableTotal, AnUnreadableItemSpoilsOnlyTheTotalsItGoesInto)
{
    TTableTotal t;
    t.AddTotal(0, 2);
    t.Initial();
    const std::vector<std::vector<const char*>> pages = {{"1,000.00", "2.00"}, {"3.00", "约1000"}, {"4.00"}};
    int item = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        t.NewPage();
        for (const char* v : pages[p]) {
            t.SetCurLineStrings({S(v)}, ++item);
            t.AddLine();
            t.ClearCurLine();
        }
        if (p == 1)
            t.ClearSecTotal();
    }
    const QString unknown = TTableTotal::UnknownText();
    QStringList ss{QString()};
    const std::vector<std::pair<int, QString>> pageWant = {{1, S("1,002.00")}, {2, unknown}, {3, S("4.00")}};
    for (const auto& [page, want] : pageWant) {
        t.GetSubTotalStrings(page, ss, false);
        EXPECT_EQ(ss.at(0), want) << "page " << page;
    }
    t.GetSubTotalStrings(2, ss, true);
    EXPECT_EQ(ss.at(0), unknown);
    t.GetSubTotalStrings(3, ss, true);
    EXPECT_EQ(ss.at(0), S("4.00"));
    t.GetTotalStrings(ss);
    EXPECT_EQ(ss.at(0), unknown);
    EXPECT_EQ(t.UnreadNote([](int) { return S("合价"); }),
              S("第 4 行“合价”列的“约1000”不是本列能相加的数，它所在的小计和合计印为“无法合计”"));
}

// Each total judges the kinds of its own items: a page of plain amounts
// keeps its subtotal beside a page with a rate, the grand total over both
// is not known, and the rate is named once however often its line is read.
TEST(TableTotal, EachTotalAddsOneKindOfAmount)
{
    TTableTotal t;
    t.AddTotal(0, 2);
    t.Initial();
    const std::vector<std::vector<const char*>> pages = {{"1,000.00", "2.00"}, {"12.50%", "—"}, {"3.00"}};
    int item = 0;
    for (const auto& page : pages) {
        t.NewPage();
        for (const char* v : page) {
            ++item;
            // Pagination may read a line twice before it keeps it.
            t.SetCurLineStrings({S(v)}, item);
            t.SetCurLineStrings({S(v)}, item);
            t.AddLine();
            t.ClearCurLine();
        }
    }
    const QString unknown = TTableTotal::UnknownText();
    QStringList ss{QString()};
    const std::vector<std::pair<int, QString>> pageWant = {{1, S("1,002.00")}, {2, S("12.50%")}, {3, S("3.00")}};
    for (const auto& [page, want] : pageWant) {
        t.GetSubTotalStrings(page, ss, false);
        EXPECT_EQ(ss.at(0), want) << "page " << page;
    }
    t.GetSubTotalStrings(2, ss, true);
    EXPECT_EQ(ss.at(0), unknown);
    t.GetTotalStrings(ss);
    EXPECT_EQ(ss.at(0), unknown);
    EXPECT_EQ(t.UnreadNote([](int) { return S("合价"); }),
              S("第 3 行“合价”列的“12.50%”不是本列能相加的数，它所在的小计和合计印为“无法合计”"));
}
