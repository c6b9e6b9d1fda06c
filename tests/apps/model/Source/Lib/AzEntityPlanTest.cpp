// The plan symbols of the element kinds painted through the painter canvas,
// saved as a picture to look at, and checked by their colours.
#include "ModelTestUtil.h"

#include "BasicFigures.h"
#include "ShxFontDrawManager.h"
#include "WindowsLogicCanvas.h"

#include <QDir>
#include <QImage>
#include <QPainter>

using namespace modeltest;

// Puts one of each symbol on a plan of 8000 x 4000 units, paints it into a picture of 800 x 400
// pixels and looks for each expected colour in a small rectangle around the symbol's place. The
// thresholds are low, so they prove that a symbol is there in its colour, not its exact shape.
TEST(ElementPlan, SymbolsPaintInTheirColours)
{
    Register();
    // texts draw through the program's text drawer
    RegisterTextDrawer();
    std::vector<std::unique_ptr<TModelElement>> plan;
    auto pipe = std::make_unique<TElmPipe>(500, 1500, 7500, 1500);
    pipe->SetGj(QStringLiteral("DN100"));
    plan.push_back(std::move(pipe));
    auto riser = std::make_unique<TElmVertPipe>(1000, 3000);
    riser->SetColor(TByteColor(0, 200, 255, 255));
    riser->SetGj(QStringLiteral("DN50"));
    riser->SetEndHi(3000);
    plan.push_back(std::move(riser));
    plan.push_back(std::make_unique<TElmAutoVertPipe>(2200, 3000));
    auto spk = std::make_unique<TElmSprinkler>(3500, 3000);
    spk->SetColor(TByteColor(0, 255, 0, 255));
    spk->SetBS(3);
    plan.push_back(std::move(spk));
    auto pair = std::make_unique<TElmSXSprinkler>();
    pair->SetPosition(TVec2(4800, 3000));
    pair->SetColor(TByteColor(0, 255, 0, 255));
    plan.push_back(std::move(pair));
    auto inlet = std::make_unique<TElmIndicator>(6000, 2500);
    inlet->SetColor(TByteColor(255, 255, 255, 255));
    inlet->SetSysBh(QStringLiteral("jl1"));
    inlet->SetMaterial(QStringLiteral("PPR"));
    plan.push_back(std::move(inlet));
    auto dot = std::make_unique<TElmCountDot>(7500, 3500);
    dot->SetColor(TByteColor(255, 0, 255, 255));
    plan.push_back(std::move(dot));

    QImage img(800, 400, QImage::Format_RGB888);
    // On black ground each colour counted below can come only from a symbol.
    img.fill(Qt::black);
    {
        // The painter lives in its own block, so it is destroyed, and painting has ended, before
        // the picture is saved and its pixels are read.
        QPainter p(&img);
        // 10 units a pixel, the origin at the lower-left corner
        TWindowsLogicCanvas canvas(&p, 0, 0, img.width(), img.height(), 0);
        canvas.SetWindow(0, 0, 8000, 4000);
        for (auto& e : plan)
            e->Draw2D(canvas);
    }
    // The environment variable overrides the folder compiled in as the default. mkpath creates
    // missing parent folders as well, so that save does not fail for want of a folder.
    const QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR", QStringLiteral(KORVANE_SCREENSHOT_DEFAULT));
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/model_plan_symbols.png");
    ASSERT_TRUE(img.save(file));
    std::printf("screenshot: %s\n", qPrintable(file));

    // Counts exact matches only, so a pixel blended with the black ground is left out.
    auto count = [&](QColor c, QRect r) {
        int n = 0;
        // QRect's bottom() and right() name the last row and column inside the rectangle, hence
        // the <= in both loops.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += img.pixelColor(x, y) == c ? 1 : 0;
        return n;
    };
    // pixel (x / 10, 400 - y / 10) of model point (x, y)
    EXPECT_GT(count(QColor(128, 192, 255), QRect(60, 245, 680, 10)), 100);  // the light blue pipe ($FFC080)
    EXPECT_GT(count(QColor(0, 255, 0), QRect(335, 85, 30, 30)), 20);        // the sprinkler circle
    // The text starts at (3620, 3120), which is pixel (362, 88), and is 80 units or 8 pixels high.
    EXPECT_GT(count(QColor(255, 255, 0), QRect(360, 75, 20, 16)), 3);       // its head count "3"
    EXPECT_GT(count(QColor(255, 128, 64), QRect(585, 135, 30, 30)), 30);    // the inlet diamond
    // The label stands above the leader's end at (6300, 2800), pixel (630, 120), so the rectangle
    // ends just over that row.
    EXPECT_GT(count(QColor(255, 255, 255), QRect(630, 70, 80, 50)), 20);    // the inlet label
    EXPECT_GT(count(QColor(255, 0, 255), QRect(735, 35, 30, 30)), 20);      // the count dot's cross
}

// Works like the test above, with the same scale and the same conversion to pixels, but matches
// colours with a tolerance.
TEST(ElementPlan, RunsRisersAreasAndFittingsPaint)
{
    Register();
    RegisterTextDrawer();
    std::vector<std::unique_ptr<TModelElement>> plan;
    auto tray = std::make_unique<TElmBridge>(500, 3000, 4000, 3000, 300);
    tray->SetGg(QStringLiteral("300*100"));
    tray->SetColor(TByteColor(0, 160, 255, 255));
    plan.push_back(std::move(tray));
    auto square = std::make_unique<TElmVertBridge>(5000, 3000, false);
    square->SetColor(TByteColor(0, 160, 255, 255));
    square->SetConnectPdx(true);
    plan.push_back(std::move(square));
    auto hex = std::make_unique<TElmVertBridge>(6500, 3000, true);
    hex->SetColor(TByteColor(0, 160, 255, 255));
    plan.push_back(std::move(hex));
    auto duct = std::make_unique<TElmFg>(500, 1800, 4000, 1800, 40);
    duct->SetGg(QStringLiteral("400*300"));
    duct->SetColor(TByteColor(255, 255, 255, 255));
    plan.push_back(std::move(duct));
    auto cap = std::make_unique<TElmFgFt>(4400, 1800);
    plan.push_back(std::move(cap));
    auto round = std::make_unique<TElmVertFg>(5000, 1800, false);
    round->SetGg(QStringLiteral("Φ500"));
    round->SetColor(TByteColor(255, 255, 255, 255));
    plan.push_back(std::move(round));
    auto fitting = std::make_unique<TElmAcc>(6500, 1800);
    fitting->SetSize(150);
    plan.push_back(std::move(fitting));
    // Each edge starts where the one before it ended, and the last returns to (500, 300), so the
    // outline is closed. The third edge is a half circle of radius 1250 about (1750, 1000).
    TPoly poly;
    poly.Add(TVec2(500, 300), TVec2(3000, 300), 0, false);
    poly.Add(TVec2(3000, 300), TVec2(3000, 1000), 0, false);
    poly.Add(TVec2(3000, 1000), TVec2(500, 1000), TVec2(1750, 1000), 180, 0);
    poly.Add(TVec2(500, 1000), TVec2(500, 300), 0, false);
    auto area = std::make_unique<TElmArea>(&poly);
    area->SetColor(TByteColor(255, 255, 0, 255));
    plan.push_back(std::move(area));

    QImage img(800, 400, QImage::Format_RGB888);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        TWindowsLogicCanvas canvas(&p, 0, 0, img.width(), img.height(), 0);
        canvas.SetWindow(0, 0, 8000, 4000);
        for (auto& e : plan)
            e->Draw2D(canvas);
    }
    const QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR", QStringLiteral(KORVANE_SCREENSHOT_DEFAULT));
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/model_plan_runs.png");
    ASSERT_TRUE(img.save(file));
    std::printf("screenshot: %s\n", qPrintable(file));

    // Adds up the differences of the three channels and accepts a sum below 40. For the tray
    // colour (0, 160, 255) a pixel of (0, 150, 240) differs by 10 + 15 = 25 and counts.
    auto countNear = [&](QColor c, QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor q = img.pixelColor(x, y);
                n += std::abs(q.red() - c.red()) + std::abs(q.green() - c.green()) + std::abs(q.blue() - c.blue()) < 40;
            }
        return n;
    };
    // The tray is 300 wide about y = 3000, which makes pixel rows 85 to 115, and the rectangle
    // leaves a few rows on either side.
    EXPECT_GT(countNear(QColor(0, 160, 255), QRect(60, 80, 330, 40)), 100);   // the tray band
    EXPECT_GT(countNear(QColor(0, 160, 255), QRect(480, 80, 40, 40)), 20);    // the square riser
    EXPECT_GT(countNear(QColor(255, 255, 255), QRect(60, 215, 330, 10)), 100);  // the duct line
    // The cap and the fitting get no colour in this test, so the green and the orange are their
    // own.
    EXPECT_GT(countNear(QColor(0, 128, 0), QRect(420, 200, 40, 40)), 10);     // the end cap
    EXPECT_GT(countNear(QColor(255, 128, 64), QRect(630, 200, 40, 40)), 10);  // the fitting dot
    // The rectangle starts at row 230, below the duct on row 220. It holds the straight edges and
    // the lower part of the arc, whose crown at 1000 + 1250 = 2250 lies higher up.
    EXPECT_GT(countNear(QColor(255, 255, 0), QRect(40, 230, 280, 150)), 100);  // the area's outline
}
