/*
 * Checks the text helper on small hand-built entities: joining fragments on one line, grouping
 * stacked lines into paragraphs, and rewriting symbol codes. Each test fills a Texts holder
 * through Txt, passes its raw pointer list to the helper, and compares the strings and positions
 * that come back. The holder must outlive those calls, because the list does not own what it
 * points to.
 */
#include "CADText.h"
#include "StrHelpher.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The caller takes ownership of the returned pointer; handing it to Texts::add passes it on to a
// unique_ptr.
TText* Txt(const QString& s, TVec2 at, TVec2 dir = {1, 0}, double h = 350)
{
    auto* t = new TText();
    t->SetText(s);
    t->SetStartPoint(at);
    t->SetVector(dir);
    t->SetHeight(h);
    t->SetWidth(h);
    return t;
}

// Dropping a pointer from list leaves its entity alive in own until the holder is destroyed.
struct Texts {
    std::vector<std::unique_ptr<TEntity>> own;
    std::vector<TEntity*> list;
    TText* add(TText* t)
    {
        own.emplace_back(t);
        list.push_back(t);
        return t;
    }
};

} // namespace

TEST(StrHelpher, HorizontalFragments)
{
    struct Case {
        const char* name;
        bool otherColour;
        bool before;
        const char* text;
        size_t count;
    } cases[] = {{"continues", false, false, "板厚120", 1}, {"other colour", true, false, "板", 2}, {"precedes", false, true, "板厚120", 1}};
    for (auto& c : cases) {
        Texts t;
        TText* a;
        TText* b;
        if (!c.before) {
            a = t.add(Txt(QStringLiteral("板"), {0, 0}));
            b = t.add(Txt(QStringLiteral("厚120"), {350, 0}));
        } else {
            // Same geometry with the list order reversed: the merged text must still read from
            // left to right and start at X 0.
            b = t.add(Txt(QStringLiteral("厚120"), {350, 0}));
            a = t.add(Txt(QStringLiteral("板"), {0, 0}));
        }
        if (c.otherColour)
            b->SetColor(TByteColor{255, 0, 0, 255});
        std::vector<std::unique_ptr<TEntity>> merged;
        TStrHelpher::DoMergeHorzStr(t.list, merged);
        // Must stop the test on a mismatch, since merged[0] is read next.
        ASSERT_EQ(merged.size(), c.count) << c.name;
        auto* m = static_cast<TText*>(merged[0].get());
        if (c.count == 1) {
            EXPECT_EQ(m->Text(), QString::fromUtf8(c.text)) << c.name;
            EXPECT_NEAR(m->StartPoint().X, 0, 1e-9) << c.name;
        }
    }
}

TEST(StrHelpher, Paragraphs)
{
    {
        // three left-aligned lines
        Texts t;
        // Added as top, bottom, middle, so the expected order shows sorting by Y (1050, 525, 0),
        // not by insertion.
        t.add(Txt(QStringLiteral("保护层"), {0, 1050}));
        t.add(Txt(QStringLiteral("板厚120"), {0, 0}));
        t.add(Txt(QStringLiteral("混凝土C30强度等级"), {0, 525}));
        std::vector<std::unique_ptr<TVerticalStrGroup>> g;
        TStrHelpher::DoMergeVerticalStr(t.list, g, true);
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0]->AlignPattern(), apLeft);
        EXPECT_EQ(g[0]->Strs(), (QStringList{QStringLiteral("保护层"), QStringLiteral("混凝土C30强度等级"), QStringLiteral("板厚120")}));
    }
    {
        // stacked but aligned neither way: merged, the split keeps nothing
        Texts t;
        t.add(Txt(QStringLiteral("ABCDEFGHIJKL"), {0, 525}));
        t.add(Txt(QStringLiteral("XY"), {450, 0}));
        std::vector<std::unique_ptr<TVerticalStrGroup>> g;
        TStrHelpher::DoMergeVerticalStr(t.list, g, true);
        EXPECT_TRUE(g.empty());
        // An empty g alone could also mean the lines never merged; calling Merge directly rules
        // that out.
        TVerticalStrGroup a(t.list[0]), b(t.list[1]);
        EXPECT_TRUE(a.Merge(&b));
    }
    // The angles straddle the 0.02 tolerance: 1 - cos 11° is about 0.018, giving side 1, and 1 -
    // cos 12° about 0.022, giving 2.
    for (double deg : {11.0, 12.0}) {
        Texts t;
        t.add(Txt(QStringLiteral("ABCDEFGH"), {0, 525}));
        double r = deg * M_PI / 180;
        t.add(Txt(QStringLiteral("ABCDEFGH"), {0, 0}, {std::cos(r), std::sin(r)}));
        TVerticalStrGroup a(t.list[0]), b(t.list[1]);
        EXPECT_EQ(a.GetStackSide(&b), std::fabs(std::cos(r) - 1) > 0.02 ? 2 : 1) << deg;
    }
}

TEST(StrHelpher, SymbolCodes)
{
    // A code may come as "%%" plus decimal digits or as the raw character: %%130 is 0x82, %%140 is
    // 0x8C, %%141 is 0x8D.
    struct Case {
        QString in, out;
    } cases[] = {
        {"%%132", "C"}, {"%%c", "A"}, {"#", "Z"}, {"_", "C"}, {"%%130%%140D%%141%%140%%141", "X"},
        {"%%130%%140R%%141", "Z"}, {QString(QChar(0x82)) + QChar(0x8C) + "T" + QChar(0x8D), "L"},
        {"%%130" + QString(QChar(0x8C)) + "D" + QChar(0x8D) + QChar(0x8C) + QChar(0x8D), "X"},
        {"!$[]{}", "ABABCZ"}, {QString(QChar(0x85)) + "12@200", "Z12@200"},
    };
    for (auto& c : cases)
        EXPECT_EQ(TStrHelpher::ReplaceSpecialStr(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(TStrHelpher::DelChineseChar(QStringLiteral("板厚120")), QStringLiteral("120"));

    Texts t;
    t.add(Txt(QStringLiteral("板厚"), {0, 0}));
    t.add(Txt(QStringLiteral("ab%%c"), {0, 0}));
    TStrHelpher::ReplaceChineseAsSpace(t.list);
    TStrHelpher::ReplaceStrAsSpace(QStringLiteral("B"), t.list);
    // Runs last, as the first text only becomes removable once its ideographs are replaced. In the
    // second, "B" also takes out the lowercase b, while "%%c" stays.
    TStrHelpher::DeleteNullString(t.list);
    ASSERT_EQ(t.list.size(), 1u);
    EXPECT_EQ(static_cast<TText*>(t.list[0])->Text(), QStringLiteral("a%%c"));
}
