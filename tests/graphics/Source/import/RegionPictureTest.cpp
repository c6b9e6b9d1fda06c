// A generated three-sheet drawing drawn to PNG with the regions and titles found on it.
#include "CADText.h"
#include "Document.h"
#include "IdDrawRegen.h"
#include "IdentifyTitle.h"
#include "Segment.h"
#include "TestEnv.h"
#include "WindowsLogicCanvas.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

void AddLine(TDocument& d, TVec2 a, TVec2 b, const QString& layer)
{
    auto* s = new TSegment(a, b);
    s->SetLayerName(layer);
    d.AddEntity(s);
}

// The height h also serves as the width, and the direction {1, 0} runs the text along the x axis.
void AddText(TDocument& d, const QString& s, TVec2 at, double h)
{
    auto* t = new TText();
    t->SetText(s);
    t->SetStartPoint(at);
    t->SetVector({1, 0});
    t->SetHeight(h);
    t->SetWidth(h);
    t->SetLayerName(QStringLiteral("TEXT"));
    d.AddEntity(t);
}

} // namespace

TEST(RegionPicture, ThreeSheetsWithRegionsAndTitles)
{
    TDocument d;
    const QString titles[3] = {QStringLiteral("一层平面图"), QStringLiteral("二层给排水平面图"), QStringLiteral("屋顶平面图")};
    for (int i = 0; i < 3; ++i) {
        // Sheets start 90000 apart and are 84100 wide, so a gap of 5900 keeps neighbouring frames
        // from touching: the first ends at 84100, the second starts at 90000.
        const double x = i * 90000.0;
        // Corners go round in order, so (k + 1) % 4 closes the frame: k = 3 joins the last corner
        // back to the first.
        TVec2 p[4] = {{x, 0}, {x + 84100, 0}, {x + 84100, 59400}, {x, 59400}};
        for (int k = 0; k < 4; ++k)
            AddLine(d, p[k], p[(k + 1) % 4], QStringLiteral("FRAME"));
        // an axis grid that must not count as a frame
        for (int k = 1; k < 6; ++k)
            AddLine(d, {x + k * 14000.0, -3000}, {x + k * 14000.0, 62400}, QStringLiteral("AXIS"));
        // walls
        for (int k = 0; k < 30; ++k)
            AddLine(d, {x + 8000 + k * 2000.0, 12000 + (k % 7) * 5000.0}, {x + 9500 + k * 2000.0, 12000 + (k % 7) * 5000.0},
                    QStringLiteral("WALL"));
        AddText(d, titles[i] + QStringLiteral(" 1:100"), {x + 52000, 3000}, 1000);
        // A second, smaller text inside the frame, which must not be picked as the sheet's title.
        AddText(d, QStringLiteral("说明"), {x + 5000, 50000}, 500);
    }
    auto regs = TIdDrawRegen::IdRegens(d);
    ASSERT_EQ(regs.size(), 3u);
    std::vector<QString> found;
    for (auto& r : regs)
        found.push_back(TIdentifyTitle::DoAutoIdentifyTitle(d, r));
    // Both lists are sorted before comparing, so the order in which the regions come back does not
    // matter.
    std::sort(found.begin(), found.end());
    std::vector<QString> want;
    // Only the scale is cut from the title: the space before "1:100" stays and has to be expected
    // here.
    for (auto& t : titles)
        want.push_back(t + QLatin1Char(' '));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);

    QImage img(1600, 400, QImage::Format_RGB888);
    img.fill(Qt::white);
    {
        // The painter lives in this inner block so that it has finished with the image before the
        // image is turned into a pixmap.
        QPainter p(&img);
        TWindowsLogicCanvas c(&p, 10, 10, 1580, 380, 0);
        // The drawing spans x 0 to 264100 and, with the axis lines, y -3000 to 62400.
        c.SetWindow(-2000, -4000, 268000, 68000);
        c.ReSizeMid();
        for (auto* e : d.Figures())
            e->Draw(c);
        const TByteColor red{220, 0, 0, 255};
        for (auto& r : regs) {
            // Pushed out by 500 on each side so the red outline does not hide the frame lines.
            TPoint2DArray pts{{r.X1() - 500, r.Y1() - 500}, {r.X2() + 500, r.Y1() - 500}, {r.X2() + 500, r.Y2() + 500}, {r.X1() - 500, r.Y2() + 500}};
            c.DrawPolygon(0, pts, red, false);
            c.DrawText(0, r.X1() + 2000, r.Y2() - 6000, 1, 0, TIdentifyTitle::DoAutoIdentifyTitle(d, r), nullptr, 3500, 3500, red);
        }
    }
    QLabel label;
    label.setPixmap(QPixmap::fromImage(img));
    label.resize(img.size());
    EXPECT_FALSE(TestEnv::SaveScreenshot(&label, QStringLiteral("import_three_sheets")).isEmpty());
}
