/*
 * Draws cells on an in-memory canvas and judges the result by its pixels. A table gives each
 * simple kind a place, a colour and two probe points; the text kinds and a polygon are added in
 * code. The tests then check that every cell appears where it should, that status changes the
 * drawing, and that drawing twice with ShowXor restores the image. They share the cell builders,
 * but each drawing test makes its own Surface, so no pixels carry over.
 */
#include "GrpCell.h"
#include "Polay.h"

#include "GrpBaseTestUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using GrpBaseTest::Surface;

// Probe points are in user units, and LitNear accepts one pixel of error around them. Dark points
// sit where a wrong shape would show: the kind 5 arc omits the quarter from 0 to 90 degrees about
// (100,80), so its dark point lies at 45 degrees on the circle, 100 + 20 cos 45 = 114.14.
struct Spec {
    int atype;
    double ax, ay, ax1, ay1, aval;
    TColor color;
    // A point the drawing must light, and one it must leave dark.
    double litX, litY, darkX, darkY;
};

// One cell of every drawn kind, each in its own place of a 200 × 200 window.
const Spec kCells[] = {
    {1, 0, 0, 0, 0, 190, clWhite, 190, 100, 192, 100},
    {2, 0, 0, 0, 0, 190, clWhite, 100, 190, 100, 192},
    {3, 10, 10, 60, 10, 0, clRed, 35, 10, 35, 14},
    {10, 10, 20, 60, 20, 0, clLime, 35, 20, 35, 24},
    {4, 120, 30, 80, 30, 20, clYellow, 100, 50, 100, 14},
    {5, 120, 80, 100, 100, 20, clAqua, 80, 80, 114.14, 94.14},
    {6, 40, 60, 0, 0, 10, clFuchsia, 50, 60, 40, 60},
    {7, 80, 140, 120, 140, 20, clYellow, 100, 160, 100, 124},
    {8, 10, 100, 40, 120, 0, clWhite, 10, 110, 25, 110},
    {11, 150, 20, 0, 0, 4, clRed, 150, 20, 150, 28},
    {15, 150, 130, 0, 0, 5, clLime, 145, 130, 150, 130},
    {16, 160, 150, 180, 170, 0, clBlue, 170, 160, 170, 175},
};

std::unique_ptr<TGrpCell> Make(const Spec& s)
{
    auto c = std::make_unique<TGrpCell>();
    c->atype = uint8_t(s.atype);
    c->ax = s.ax, c->ay = s.ay, c->ax1 = s.ax1, c->ay1 = s.ay1, c->aval = s.aval;
    c->SetColor(s.color);
    return c;
}

std::vector<std::unique_ptr<TGrpCell>> AllCells()
{
    std::vector<std::unique_ptr<TGrpCell>> v;
    for (const Spec& s : kCells)
        v.push_back(Make(s));
    auto text = [&](int t, double x, double y, double x1, double y1, const char* s) {
        auto c = std::make_unique<TGrpCell>();
        c->atype = uint8_t(t);
        c->ax = x, c->ay = y, c->ax1 = x1, c->ay1 = y1;
        // Kind 13 draws its name and the other text kinds their text, so the string goes into a
        // different field.
        c->SetFontSize(10);
        (t == 13 ? c->SetName(s) : c->SetText(s));
        c->SetColor(clWhite);
        v.push_back(std::move(c));
    };
    text(12, 130, 40, 0, 0, "Ab");
    text(13, 130, 60, 0, 0, "NN");
    text(14, 130, 90, 170, 100, "Hi");
    auto p = std::make_unique<TPolay>();
    // The fifth entry repeats the first, so that i + 1 closes the square on the fourth side.
    const double px[5] = {10, 40, 40, 10, 10}, py[5] = {150, 150, 180, 180, 150};
    for (int i = 0; i < 4; ++i) {
        auto* c = new TGrpCell;
        c->atype = 3;
        c->ax = px[i], c->ay = py[i], c->ax1 = px[i + 1], c->ay1 = py[i + 1];
        p->Add(c);
    }
    p->SetColor(clAqua);
    v.push_back(std::move(p));
    return v;
}

TEST(GrpCellShow, EveryKindDrawsInItsPlace)
{
    Surface s;
    auto cells = AllCells();
    for (auto& c : cells)
        c->Show(&s.out, true);
    const QImage shot = s.Shot();
    shot.save(TestEnv::Root() + QStringLiteral("/cells.png"));
    if (const char* dir = std::getenv("KORVANE_SHOT_DIR"))
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/cells.png"));
    for (const Spec& k : kCells) {
        EXPECT_TRUE(s.LitNear(k.litX, k.litY)) << "kind " << k.atype;
        EXPECT_FALSE(s.LitNear(k.darkX, k.darkY)) << "kind " << k.atype;
    }
    // The polygon's sides, the labelled text's frame (left edge at ax - 1), text ink.
    EXPECT_TRUE(s.LitNear(25, 150));
    EXPECT_TRUE(s.LitNear(40, 165));
    EXPECT_TRUE(s.LitNear(129, 65));
    int ink = 0;
    // On this surface a larger y maps to a smaller pixel row, so the scan starts at 50 and ends at
    // 40. Swapping them would leave the loop empty and the ink at zero.
    for (int y = s.out.ToSysY(50); y <= s.out.ToSysY(40); ++y)
        for (int x = s.out.ToSysX(130); x <= s.out.ToSysX(142); ++x)
            ink += shot.pixel(x, y) != GrpBaseTest::kBack;
    EXPECT_GT(ink, 5);
    // The text kinds leave the pen as they found it.
    EXPECT_EQ(s.canvas.Pen().Color, clWhite);
    EXPECT_EQ(s.canvas.Pen().Mode, pmCopy);
}

TEST(GrpCellShow, SelectedIsDottedAndDeletedIsBackground)
{
    // A fresh Surface for each status keeps the counts independent. The sample, kCells[2], is the
    // 50-unit horizontal line, hence at least 50 lit pixels when normal; reordering the table
    // changes the sample.
    auto lit = [](TGrpStatus st) {
        Surface s;
        auto c = Make(kCells[2]);
        c->SetStatus(st);
        c->Show(&s.out, true);
        return s.LitCount();
    };
    const int normal = lit(gsNormal), selected = lit(gsSelect), deleted = lit(gsDelete);
    EXPECT_GE(normal, 50);
    EXPECT_GT(selected, 10);
    EXPECT_LT(selected, normal);
    EXPECT_EQ(deleted, 0);
}

TEST(GrpCellShow, ShowXorTwiceRestoresTheImage)
{
    Surface s;
    auto cells = AllCells();
    for (auto& c : cells)
        c->Show(&s.out, true);
    const QImage before = s.Shot();
    for (auto& c : cells) {
        // ShowXor may change the colour, width and pen while drawing but must put them back, or
        // later Show calls would draw differently.
        const TColor color = c->Color();
        const double width = c->Width();
        c->ShowXor(&s.out, 1);
        EXPECT_EQ(c->Color(), color);
        EXPECT_EQ(c->Width(), width);
        EXPECT_EQ(s.canvas.Pen().Mode, pmCopy);
        EXPECT_EQ(s.canvas.Pen().Style, psSolid);
    }
    const QImage drawn = s.Shot();
    // Without this check a ShowXor that draws nothing would pass the restore test below.
    EXPECT_NE(drawn, before);
    if (const char* dir = std::getenv("KORVANE_SHOT_DIR"))
        drawn.save(QString::fromLocal8Bit(dir) + QStringLiteral("/cells-xor.png"));
    // Inverting the same pixels twice gives the old value back, since p ^ c ^ c = p, even where
    // cells overlap.
    for (auto& c : cells)
        c->ShowXor(&s.out, 1);
    EXPECT_EQ(s.Shot(), before);
}

} // namespace
