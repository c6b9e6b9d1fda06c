/*
 * Checks the sorted tables for raw values and for objects, and the two text scanners. Search
 * reports the position where a missing key belongs, and Insert takes that position, so calling one
 * after the other keeps a table in order. Two global counters record destroyed objects and cleared
 * items; tests that use them reset them first and then check who releases what.
 */
#include "GeoMath.h"
#include "InterfaceBase.h"
#include "MeshTestUtil.h"
#include "Scanf.h"
#include "SearchTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Compares with < and > because a difference of two far-apart 32-bit values could overflow.
int CompareInt(const void* a, const void* b)
{
    const int x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Stored objects carry their key; the key given to Search is a bare integer.
int ClearCount = 0;
// Raised by each TKeyed destructor, whether the table or the test destroys the object.
int FreedCount = 0;

class TKeyed : public TObject {
public:
    explicit TKeyed(int32_t k) : Key(k) {}
    ~TKeyed() override { ++FreedCount; }
    int32_t Key;
};

// The two arguments differ in kind: the first is a bare integer key, the second a stored object.
// It is read as a TObject first and then narrowed to TKeyed.
int CompareKeyToObject(const void* key, const void* obj)
{
    const int32_t k = static_cast<const TKeyed*>(static_cast<const TObject*>(obj))->Key;
    return CompareInt(key, &k);
}

void CountClear(void*)
{
    ++ClearCount;
}

using meshtest::AssertText;

TEST(SearchTable, SearchAnswersTheEqualItemOrTheSortedPlace)
{
    struct Case {
        std::vector<int32_t> table;
        int32_t key;
        bool found;
        int pos;
    };
    const Case cases[] = {
        {{}, 10, false, 0},         {{10, 20, 30}, 20, true, 1},  {{10, 20, 30}, 25, false, 2},
        {{10, 20, 30}, 35, false, 3}, {{10, 20, 30}, 5, false, 0}, {{10, 20, 30}, 10, true, 0},
        {{10}, 10, true, 0},        {{10}, 11, false, 1},
    };
    for (const Case& c : cases) {
        TLinearStructTable t(sizeof(int32_t), 4, CompareInt, nullptr);
        TLinearObjectTable o(4, CompareKeyToObject);
        // Values are appended in the order given, so each case must list its table sorted, or
        // Search has no meaning.
        for (int32_t v : c.table) {
            t.Insert(&v, t.Count());
            o.Insert(new TKeyed(v), o.Count());
        }
        for (bool objects : {false, true}) {
            // Starts at a value no case expects, to show that the position is written for missing
            // keys too: 25 in 10, 20, 30 belongs at 2.
            int pos = -7;
            const bool found = objects ? o.Search(&c.key, pos) : t.Search(&c.key, pos);
            EXPECT_EQ(found, c.found) << c.key << " objects " << objects;
            EXPECT_EQ(pos, c.pos) << c.key << " objects " << objects;
        }
    }
}

TEST(SearchTable, InsertKeepsOrderAndGrowsAndRefusesPositionsPastTheEnd)
{
    // A size of 1 makes the table grow repeatedly while the seven values arrive out of order.
    TLinearStructTable t(sizeof(int32_t), 1, CompareInt, nullptr);
    for (int32_t v : {50, 10, 40, 20, 30, 60, 0}) {
        int pos;
        ASSERT_FALSE(t.Search(&v, pos));
        t.Insert(&v, pos);
    }
    ASSERT_EQ(t.Count(), 7);
    EXPECT_GE(t.Redundancy(), 1);
    for (int i = 0; i < t.Count(); ++i)
        EXPECT_EQ(*static_cast<int32_t*>(t.GetItem(i)), i * 10);
    const int32_t v = 99;
    // Count() itself is a valid place to insert, as it appends; one past it is refused. AssignFrom
    // overwrites an item, so there Count() is already too far.
    EXPECT_EQ(AssertText([&] { t.Insert(&v, t.Count() + 1); }), QStringLiteral("Assertion failure (SearchTable)"));
    EXPECT_EQ(AssertText([&] { t.Insert(&v, -1); }), QStringLiteral("Assertion failure (SearchTable)"));
    EXPECT_EQ(AssertText([&] { t.AssignFrom(t.Count(), &v); }), QStringLiteral("Assertion failure (SearchTable)"));
    EXPECT_EQ(t.Count(), 7);

    // An item taken from the table itself survives the growth that moves it.
    TLinearStructTable self(sizeof(int32_t), 1, CompareInt, nullptr);
    self.Insert(&v, 0);
    self.Insert(self.GetItem(0), 1);
    EXPECT_EQ(*static_cast<int32_t*>(self.GetItem(1)), 99);

    t.AjustMemory();
    // Trimming leaves room for four more items: 7 + 4 = 11.
    EXPECT_EQ(t.Capacity(), t.Count() + 4);
    int32_t out = 0;
    t.Delete(0);
    t.CopyValue(&out, 0);
    EXPECT_EQ(out, 10);
    EXPECT_EQ(*static_cast<int32_t*>(t.Get(&out)), 10);
    const int32_t missing = 15;
    EXPECT_EQ(t.Get(&missing), nullptr);
}

TEST(SearchTable, ObjectInsertPastTheEndFailsInsteadOfWritingOutside)
{
    FreedCount = 0;
    {
        TLinearObjectTable o(2, CompareKeyToObject);
        o.Insert(new TKeyed(1), 0);
        auto* stray = new TKeyed(5);
        EXPECT_EQ(AssertText([&] { o.Insert(stray, o.Count() + 1); }),
                  QStringLiteral("Assertion failure (SearchTable)"));
        // A refused Insert does not take over the object, so the test still has to delete it; this
        // is the first of the counted destructions.
        delete stray;
        EXPECT_EQ(o.Count(), 1);
        o.Insert(new TKeyed(2), 1);
        o.Insert(new TKeyed(3), 2);
        o.Delete(0);
        EXPECT_EQ(FreedCount, 2);
        EXPECT_EQ(static_cast<TKeyed*>(o.GetItem(0))->Key, 2);
        // Clear destroys the two objects left, taking the count from 2 to 4, and its argument
        // becomes the new capacity.
        o.Clear(8);
        EXPECT_EQ(FreedCount, 4);
        EXPECT_EQ(o.Count(), 0);
        EXPECT_EQ(o.Capacity(), 8);
        o.Insert(new TKeyed(9), 0);
    }
    EXPECT_EQ(FreedCount, 5);  // the table frees what it holds
}

TEST(SearchTable, ClearCallsTheClearProcedureOncePerItem)
{
    ClearCount = 0;
    {
        TLinearStructTable t(sizeof(int32_t), 2, CompareInt, CountClear);
        for (int32_t v : {1, 2, 3, 4, 5})
            t.Insert(&v, t.Count());
        // Delete removes the item without the clear procedure, so Clear below counts 4 and not 5.
        t.Delete(0);  // not cleared
        t.Clear();
        EXPECT_EQ(ClearCount, 4);
        EXPECT_EQ(t.Count(), 0);
        // Without an argument, Clear goes back to the capacity given at construction.
        EXPECT_EQ(t.Capacity(), 2);
        const int32_t v = 1;
        t.Insert(&v, 0);
    }
    EXPECT_EQ(ClearCount, 5);  // and once more on destruction
}

TEST(Scanf, ScanNumbersTakesDigitRunsOnly)
{
    struct Step {
        const char* before;
        bool answer;
        int32_t value;
        const char* after;
    };
    // Signs and points are skipped like other text: "-3.5 x" gives 3 and leaves ".5 x", so the
    // next call would read 5. Without digits neither the text nor the value changes.
    const Step steps[] = {
        {"ab12cd", true, 12, "cd"}, {"-3.5 x", true, 3, ".5 x"}, {".5 x", true, 5, " x"},
        {"12", true, 12, ""},       {"abc", false, 77, "abc"},
    };
    for (const Step& s : steps) {
        QString text = QString::fromUtf8(s.before);
        int32_t value = 77;
        EXPECT_EQ(ScanNumbers(text, 0, &value), s.answer) << s.before;
        EXPECT_EQ(value, s.value) << s.before;
        EXPECT_EQ(text, QString::fromUtf8(s.after)) << s.before;
    }
    QString text = QStringLiteral("x 2.5");
    double d = 0;
    // The second argument picks the target type, 0 for int32_t and 1 for double; a double still
    // gets only the digits before the point.
    EXPECT_TRUE(ScanNumbers(text, 1, &d));
    EXPECT_EQ(d, 2.0);
    text = QStringLiteral("a99999999999 b");
    int32_t i = 0;
    // 99999999999 is above the largest int32_t, 2147483647.
    EXPECT_THROW(ScanNumbers(text, 0, &i), EConvertError);
    EXPECT_EQ(text, QStringLiteral(" b"));  // consumed before the conversion failed
}

TEST(Scanf, ScanDecimalReadsSignsFractionsAndExponents)
{
    struct Step {
        const char* before;
        int kind;
        bool answer;
        double value;
        const char* after;
    };
    // Text before the number is skipped, and a sign counts only directly before it, so "- . 7"
    // gives 7. An e without digits stays in the text, and kind 0 stops at the point. A lone sign
    // is no number and is not consumed.
    const Step steps[] = {
        {"-1.5 2", 1, true, -1.5, " 2"},   {"x -3e-7,", 1, true, -3e-7, ","}, {"1E20 ", 1, true, 1e20, " "},
        {".25", 1, true, 0.25, ""},         {"- . 7", 1, true, 7, ""},         {"5e", 1, true, 5, "e"},
        {"+4.", 1, true, 4, ""},            {"-12 1", 0, true, -12, " 1"},      {"1.5", 0, true, 1, ".5"},
        {"abc", 1, false, 42, "abc"},       {"-", 0, false, 42, "-"},
    };
    for (const Step& s : steps) {
        QString text = QString::fromUtf8(s.before);
        double d = 42;
        int32_t i = 42;
        const bool r = ScanDecimal(text, s.kind, s.kind == 0 ? static_cast<void*>(&i) : &d);
        EXPECT_EQ(r, s.answer) << s.before;
        EXPECT_EQ(s.kind == 0 ? i : d, s.value) << s.before;
        EXPECT_EQ(text, QString::fromUtf8(s.after)) << s.before;
    }
}

}  // namespace
