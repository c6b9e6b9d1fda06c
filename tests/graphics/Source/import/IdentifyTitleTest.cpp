/*
 * Checks how a sheet's title is picked from its texts, and the grouping and extraction helpers
 * tested beside it. Texts are scored by their wording, fragments are joined in reading order, and
 * the best candidate inside the sheet rectangle becomes the title, without its scale. The tests
 * build texts and lines in memory and call the static functions directly. Positions sit close to
 * the tolerances on purpose, so moving one can change what a case proves.
 */
#include "CADBlock.h"
#include "CADPolyLine.h"
#include "CADText.h"
#include "Document.h"
#include "ExtractCADTool.h"
#include "IdentifyTitle.h"
#include "Segment.h"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The caller owns the text until it is added to a document or block; tests that do neither hold it
// in a unique_ptr. The default layer is not 0, whose texts are ignored.
TText* Txt(const QString& s, TVec2 at, const QString& layer = QStringLiteral("TITLE"), TVec2 dir = {1, 0})
{
    auto* t = new TText();
    t->SetText(s);
    t->SetStartPoint(at);
    t->SetVector(dir);
    t->SetHeight(350);
    t->SetWidth(350);
    t->SetLayerName(layer);
    return t;
}

const TARect Sheet(0, 0, 84100, 59400);

} // namespace

TEST(IdentifyTitle, ScoresAndScale)
{
    // Sums are left written out to show the parts of a score. 目录 alone loses 100, while the longer
    // 图纸目录 keeps its 22. The dot in 说明.图纸 also costs 100, but the one between digits in 3.5 costs
    // nothing.
    struct Case {
        const char* text;
        int score;
    } cases[] = {
        {"一层平面图 1:100", 16}, {"图纸目录", 22}, {"目录", 12 - 100}, {"3.5厚板配筋图", 10 + 3 + 2 + 1},
        {"说明.图纸", 10 - 100}, {"结构设计总说明", 8 + 3}, {"1-1剖面图", 10 + 3 + 1},
    };
    for (auto c : cases)
        EXPECT_EQ(TIdentifyTitle::ScoreOf(QString::fromUtf8(c.text)), c.score) << c.text;
    EXPECT_LT(TIdentifyTitle::ScoreOf(QString(37, QChar(0x56FE))), 0);
    // The space before the scale stays in the title, so callers get it too.
    EXPECT_EQ(TIdentifyTitle::ExtractTitleStr(QStringLiteral("一层平面图 1:100")), QStringLiteral("一层平面图 "));
    EXPECT_EQ(TIdentifyTitle::ExtractTitleStr(QStringLiteral("平面图1:1000")), QStringLiteral("平面图0"));
    EXPECT_EQ(TIdentifyTitle::ExtractTitleStr(QStringLiteral("平面图1：50")), QStringLiteral("平面图"));
    EXPECT_EQ(TIdentifyTitle::ExtractTitleStr(QStringLiteral("平面图")), QStringLiteral("平面图"));
}

TEST(IdentifyTitle, SheetTitles)
{
    struct Case {
        const char* name;
        std::function<void(TDocument&)> build;
        const char* title;
    } cases[] = {
        {"scale removed", [](TDocument& d) { d.AddEntity(Txt(QStringLiteral("一层平面图 1:100"), {60000, 5000})); }, "一层平面图 "},
        {"catalogue alone too short", [](TDocument& d) { d.AddEntity(Txt(QStringLiteral("目录"), {60000, 5000})); }, ""},
        {"lower of equal wins",
         [](TDocument& d) {
             d.AddEntity(Txt(QStringLiteral("一层平面图"), {10000, 9000}));
             d.AddEntity(Txt(QStringLiteral("二层平面图"), {10000, 3000}));
         },
         "二层平面图"},
        {"layer 0 ignored", [](TDocument& d) { d.AddEntity(Txt(QStringLiteral("一层平面图"), {10000, 9000}, "0")); }, ""},
        {"three fragments joined",
         [](TDocument& d) {
             // Added out of order on purpose: the joined title must follow X, not the order in the
             // document.
             d.AddEntity(Txt(QStringLiteral("图"), {11800, 9000}));
             d.AddEntity(Txt(QStringLiteral("一层"), {10000, 9000}));
             d.AddEntity(Txt(QStringLiteral("平面"), {11000, 9000}));
         },
         "一层平面图"},
        {"vertical top down",
         [](TDocument& d) {
             // The direction points down, so the text with the larger Y is read first.
             d.AddEntity(Txt(QStringLiteral("平面图"), {10000, 4000}, "TITLE", {0, -1}));
             d.AddEntity(Txt(QStringLiteral("一层"), {10000, 5000}, "TITLE", {0, -1}));
         },
         "一层平面图"},
        {"inside a block",
         [](TDocument& d) {
             auto* b = new TBlockReference();
             b->AddEntity(Txt(QStringLiteral("屋顶平面图"), {20000, 3000}));
             d.AddEntity(b);
         },
         "屋顶平面图"},
        {"block sticking out",
         [](TDocument& d) {
             // The second text, at x = 90000, lies past the sheet's edge at 84100. That rules out
             // the whole block, even though the title in it lies inside.
             auto* b = new TBlockReference();
             b->AddEntity(Txt(QStringLiteral("屋顶平面图"), {20000, 3000}));
             b->AddEntity(Txt(QStringLiteral("x"), {90000, 3000}));
             d.AddEntity(b);
         },
         ""},
        {"outside the sheet", [](TDocument& d) { d.AddEntity(Txt(QStringLiteral("一层平面图"), {90000, 9000})); }, ""},
    };
    for (auto& c : cases) {
        TDocument d;
        c.build(d);
        EXPECT_EQ(TIdentifyTitle::DoAutoIdentifyTitle(d, Sheet), QString::fromUtf8(c.title)) << c.name;
    }
}

TEST(IdentifyTitle, ListKeepsTheScale)
{
    // The overload for a list keeps the scale that the sheet overload strips. The list holds bare
    // pointers, so own must outlive the call.
    std::vector<std::unique_ptr<TEntity>> own;
    own.emplace_back(Txt(QStringLiteral("一层平面图 1:100"), {0, 0}));
    std::vector<TEntity*> l{own[0].get()};
    EXPECT_EQ(TIdentifyTitle::DoAutoIdentifyTitle(l), QStringLiteral("一层平面图 1:100"));
}

TEST(IdentifyTitle, MultiLineTextBecomesItsBox)
{
    TMText m;
    m.SetText(QStringLiteral("平面图"));
    // The insertion point serves as the middle of a box 2000 by 500. Its lower left corner,
    // (-1000, -250) from there, turns by 90 degrees into (250, -1000), which puts the start at
    // (1250, 0).
    m.SetInsertPoint({1000, 1000});
    m.SetWidth(2000);
    m.SetTextHeight(500);
    m.SetRotation(90);
    std::unique_ptr<TText> t(TStrHelpherEx::TransMtextToText(&m));
    EXPECT_NEAR(t->StartPoint().X, 1250, 1e-9);
    EXPECT_NEAR(t->StartPoint().Y, 0, 1e-9);
    EXPECT_NEAR(t->Vector().X, 0, 1e-12);
    EXPECT_NEAR(t->Vector().Y, 1, 1e-12);
    EXPECT_EQ(t->Height(), 500);
    EXPECT_EQ(t->Width(), 500);
    TVec2 p{7, 7};
    TSegment s({0, 0}, {1, 1});
    // On an entity that is not a text the call returns false and leaves p as it was.
    EXPECT_FALSE(TStrHelpherEx::GetTextLeftCenter(&s, p));
    EXPECT_EQ(p.X, 7);
    std::unique_ptr<TText> h(Txt(QStringLiteral("AB"), {0, 0}));
    ASSERT_TRUE(TStrHelpherEx::GetTextTopCenter(h.get(), p));
    EXPECT_NEAR(p.X, 0.67 * 350, 1e-9);
    EXPECT_NEAR(p.Y, 0.75 * 350, 1e-9);
}

TEST(Grouper, ChainAtThousandAndReadingOrder)
{
    TDocument d;
    auto* a = d.AddEntity(new TSegment({0, 0}, {100, 0}));
    auto* b = d.AddEntity(new TSegment({1000, 0}, {1100, 0}));
    auto* c = d.AddEntity(new TSegment({2000, 0}, {2100, 0}));
    auto* far = d.AddEntity(new TSegment({5000, 0}, {5100, 0}));
    std::vector<std::unique_ptr<TGroup>> g;
    // Neighbours are 900 apart, so a reaches c only through b, and 899 splits all three. The
    // second a in the list is not counted again.
    TGrouper::DoGroup({a, b, c, far, a}, g, 1000);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0]->Entities().size(), 3u);
    EXPECT_EQ(g[1]->Entities(), std::vector<TEntity*>{far});
    g.clear();
    TGrouper::DoGroup({a, b, c}, g, 899);
    EXPECT_EQ(g.size(), 3u);

    std::vector<std::unique_ptr<TText>> t;
    // Rows are told apart by the text height of 350: 1340 and 1200 differ by 140 and are ordered
    // by X, while 1200 and 800 differ by 400.
    for (auto [x, y] : {std::pair{500.0, 800.0}, {0.0, 1200.0}, {900.0, 1340.0}, {0.0, 0.0}})
        t.emplace_back(Txt(QStringLiteral("x"), {x, y}));
    std::vector<TText*> order{t[0].get(), t[1].get(), t[2].get(), t[3].get()};
    TCompareStrByPos cmp;
    std::stable_sort(order.begin(), order.end(), [&](TText* l, TText* r) { return cmp.Less(l, r); });
    // 1340 and 1200 are one line (within the height), 800 is the next
    EXPECT_EQ(order, (std::vector<TText*>{t[1].get(), t[2].get(), t[0].get(), t[3].get()}));
}

TEST(Grouper, MergeLinesJoinsContinuingPieces)
{
    std::vector<std::unique_ptr<TEntity>> l;
    l.emplace_back(new TSegment({0, 0}, {100, 0}));
    l.emplace_back(new TSegment({100, 0}, {300, 0}));
    l.emplace_back(new TSegment({0, 50}, {100, 50}));
    TGrouper::MergeLines(l, 1);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_DOUBLE_EQ(l[0]->AixeLen(), 300);
}

TEST(ExtractCADTool, RectBorderToleranceAndTypes)
{
    TDocument d;
    // Ends 0.05 past the rectangle and is still taken; the next line, 0.2 past, is not.
    auto* in = d.AddEntity(new TSegment({0, 0}, {100.05, 0}));
    d.AddEntity(new TSegment({0, 10}, {100.2, 10}));
    auto* pl = new TCADPolyLine();
    pl->AddEntity(new TSegment({10, 20}, {50, 20}));
    pl->AddEntity(new TSegment({50, 20}, {50, 60}));
    d.AddEntity(pl);
    auto* off = new TSegment({10, 70}, {20, 70});
    off->SetLightOff(true);
    d.AddEntity(off);
    std::vector<TEntity*> r;
    TExtractCADTool::ExtractRectFigures(d, TARect(0, -1, 100, 100), r, {1});
    EXPECT_EQ(r, std::vector<TEntity*>{in});
    r.clear();
    // Without a type filter the polyline counts as one entity beside the line. The segment with
    // its light off is left out, though it lies inside.
    TExtractCADTool::ExtractRectFigures(d, TARect(0, -1, 100, 100), r);
    EXPECT_EQ(r.size(), 2u);
    std::vector<TEntity*> m;
    // Here the polyline is opened up: its two segments and the single line make three.
    TExtractCADTool::ExtractModel(r, m, {1});
    EXPECT_EQ(m.size(), 3u);
    m.clear();
    TExtractCADTool::ExtractText(r, m);
    EXPECT_TRUE(m.empty());
}

TEST(IdentifyTitle, BusyCursorOnlyOnTheGuiThread)
{
    TDocument d;
    d.AddEntity(Txt(QStringLiteral("一层平面图"), {10000, 9000}));
    QString onLoadThread;
    // Override cursors belong to Qt's GUI thread, so the title must be found from another thread
    // without one. The join comes before the result is read and before d is used again.
    std::thread t([&] { onLoadThread = TIdentifyTitle::DoAutoIdentifyTitle(d, Sheet); });
    t.join();
    EXPECT_EQ(onLoadThread, QStringLiteral("一层平面图"));
    EXPECT_EQ(TIdentifyTitle::DoAutoIdentifyTitle(d, Sheet), QStringLiteral("一层平面图"));
    // the cursor set for the call is restored
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
