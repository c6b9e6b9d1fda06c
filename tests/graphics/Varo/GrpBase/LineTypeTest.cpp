/*
 * Feeds small line type texts to TLineTypeManager through a temporary file and checks which
 * entries and values come out. The table-driven test covers where loading stops and what it keeps;
 * another checks entry fields, index limits and repeated loads into the same manager. The last one
 * compares the catalogue under KORVANE_GRPBASE_SYS with literal lists.
 */
#include "LineType.h"

#include "CodePage.h"
#include "GrpBaseTestUtils.h"

#include <QLocale>
#include <clocale>
#include <gtest/gtest.h>

namespace {

// One input text and the entries expected from it. names and counts run in parallel: index i of
// both describes the same entry.
struct ReaderCase {
    const char* name;
    QByteArray text;
    std::vector<QString> names;      // entries in file order
    std::vector<int> counts;         // their value counts
};

// Builds a data line with the values 1 to n, so Values(3) is "A,1,2,3" and the item at index k
// equals k + 1.
QByteArray Values(int n)
{
    QByteArray s("A");
    for (int i = 0; i < n; ++i)
        s += "," + QByteArray::number(i + 1);
    return s;
}

TEST(LineTypeManager, ReaderCases)
{
    // The reader must not depend on the process's decimal point.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German));
    // A following *B entry shows whether loading went on. After a bad value it stops and keeps
    // what was read before: "A,1,,2" leaves A with one value and no B. A stray data line after a
    // finished entry is only passed over, so *C still loads.
    const std::vector<ReaderCase> cases = {
        {"two entries around comments", "; first\n*A,one\nA,1,-2\nrem between\n\n*B,two\nB,0\n; end\n", {"A", "B"}, {2, 1}},
        {"empty lines between header and data", "*DASH2,two short dashes\n\n\nA,5,-2.5\n", {"DASH2"}, {2}},
        {"CR LF lines", "*A,x\r\nA,5,-2.5\r\n*B,y\r\nB,1\r\n", {"A", "B"}, {2, 1}},
        {"header last", "*A,x\nA,1\n*B,y", {"A"}, {1}},
        {"header after header", "*A,x\n*B,y\nA,1\n*C,z\nC,1\n", {"A"}, {0}},
        {"101 values stop the load", "*A,x\n" + Values(101) + "\n*B,y\nB,1\n", {"A"}, {100}},
        {"100 values load", "*A,x\n" + Values(100) + "\n*B,y\nB,1\n", {"A", "B"}, {100, 1}},
        {"empty value", "*A,x\nA,1,,2\n*B,y\nB,1\n", {"A"}, {1}},
        {"trailing comma", "*A,x\nA,1,2,\n*B,y\nB,1\n", {"A"}, {2}},
        {"no comma in data", "*A,x\nA\n*B,y\nB,1\n", {"A"}, {0}},
        {"blank letter", "*A,x\n  ,1\n*B,y\nB,1\n", {"A"}, {0}},
        {"header without comma", "*NONAME\nA,3\n", {""}, {1}},
        {"stray data line skipped", "*A,x\nA,1\nB,2,5\n*C,y\nC,2,5\n", {"A", "C"}, {1, 2}},
        {"no header at all", "A,1\nB,2\n", {}, {}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fn = GrpBaseTest::WriteFile(QStringLiteral("lt.txt"), c.text);
        // A new manager for each case, because loading appends to the entries already held.
        TLineTypeManager m;
        m.LoadFromFile(fn);
        // Has to stop the test on a mismatch, since the loop below indexes names and counts by the
        // manager's own count.
        ASSERT_EQ(m.Count(), static_cast<int>(c.names.size()));
        for (int i = 0; i < m.Count(); ++i) {
            EXPECT_EQ(m.GetLineItems(i)->Name(), c.names[static_cast<size_t>(i)]);
            EXPECT_EQ(m.GetLineItems(i)->Count(), c.counts[static_cast<size_t>(i)]);
        }
    }
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

TEST(LineTypeManager, EntryFieldsAndBounds)
{
    const QString fn = GrpBaseTest::WriteFile(QStringLiteral("lt.txt"),
                                              ToAnsi(QStringLiteral("*点划,说明\n   Q,5,-2.5\n")) + "*L,x\n" + Values(100));
    TLineTypeManager m;
    m.LoadFromFile(fn);
    ASSERT_EQ(m.Count(), 2);
    const TLineType* t = m.GetLineItems(0);
    EXPECT_EQ(t->Name(), QStringLiteral("点划"));
    EXPECT_EQ(t->LineType(), QStringLiteral("Q"));
    EXPECT_EQ(t->GetItems(0), 5);
    EXPECT_EQ(t->GetItems(1), -2.5);
    // The entry has two values, yet indexes 2 to 99 give 0 and not -1: the limit is 100 slots, not
    // Count().
    EXPECT_EQ(t->GetItems(2), 0);
    EXPECT_EQ(t->GetItems(99), 0);
    EXPECT_EQ(t->GetItems(100), -1);
    EXPECT_EQ(t->GetItems(-1), -1);
    EXPECT_EQ(m.GetLineItems(1)->GetItems(99), 100);
    EXPECT_EQ(m.GetLineItems(m.Count()), nullptr);
    EXPECT_EQ(m.GetLineItems(-1), nullptr);

    // Loading appends; a missing file changes nothing.
    m.LoadFromFile(fn);
    EXPECT_EQ(m.Count(), 4);
    m.LoadFromFile(fn + QStringLiteral(".missing"));
    EXPECT_EQ(m.Count(), 4);
}

TEST(LineTypeManager, ShippedCatalogueLoadsWhole)
{
    const QString fn = QStringLiteral(KORVANE_GRPBASE_SYS "LineType.txt");
    // The raw bytes let the headers be counted without the reader. A header on the very first line
    // would not match "\n*".
    const QByteArray bytes = GrpBaseTest::ReadFile(fn);
    ASSERT_FALSE(bytes.isEmpty());
    // Every data line is counted: the catalogue holds one entry per header.
    EXPECT_EQ(bytes.count("\n*"), 5);
    TLineTypeManager m;
    m.LoadFromFile(fn);
    const QStringList names = {"DASH", "DOT", "DASHDOT", "LONGDASH", "DASH2DOT"};
    const std::vector<std::vector<double>> values = {{6, -3}, {0, -2}, {8, -2, 0, -2}, {16, -4}, {10, -2, 0, -2, 0, -2}};
    ASSERT_EQ(m.Count(), names.size());
    for (int i = 0; i < m.Count(); ++i) {
        const TLineType* t = m.GetLineItems(i);
        EXPECT_EQ(t->Name(), names[i]);
        EXPECT_EQ(t->LineType(), QStringLiteral("A"));
        // Compared before the values, because GetItems gives 0 for an unused slot and would not
        // reveal a short entry clearly.
        ASSERT_EQ(t->Count(), static_cast<int>(values[static_cast<size_t>(i)].size()));
        for (int k = 0; k < t->Count(); ++k)
            EXPECT_EQ(t->GetItems(k), values[static_cast<size_t>(i)][static_cast<size_t>(k)]);
    }
    // The descriptions are GBK text.
    EXPECT_TRUE(FromAnsi(bytes).contains(QStringLiteral("双点划线")));
}

} // namespace
