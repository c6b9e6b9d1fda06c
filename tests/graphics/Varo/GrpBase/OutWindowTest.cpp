// A real window drawing through the legacy output while a track cursor
// follows the mouse across it.
#include "ColorDefs.h"
#include "ExtCtrls.h"
#include "Out.h"

#include "GrpBaseTestUtils.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

void DrawScene(TOut& o)
{
    TCanvas& c = *o.Canvas();
    o.Clear(DefBackGroundColor());
    c.Pen().Width = 1;
    c.Pen().Color = clGray;
    for (int x = 0; x <= 320; x += 40)
        o.VertLine(x);
    for (int y = 0; y <= 240; y += 40)
        o.HorzLine(y);
    c.Pen().Color = clWhite;
    o.Rectangle(10, 10, 310, 230);
    o.CrossLine(160, 120);
    // Arcs counter-clockwise from the first point: the upper half on the left, the rest below it.
    c.Pen().Color = clYellow;
    o.Arc(100, 180, 20, 180, 40);
    c.Pen().Color = clAqua;
    o.ArcBig(100, 180, 20, 180, 40);
    c.Pen().Color = clLime;
    o.Circle(260, 180, 30);
    o.FillCircle(260, 180, 10);
    c.Pen().Color = clRed;
    o.FillArc(140, 200, 200, 200, 30);
    c.Pen().Color = clFuchsia;
    o.WLine(20, 60, 140, 60, 6);
    o.WArc(300, 60, 220, 60, 40, 5);
    c.Pen().Color = clBlue;
    o.FillPolay({{150, 20}, {190, 20}, {170, 50}}, 3);
    c.Pen().Color = clWhite;
    o.Rectangle(200, 100, 240, 130);
    c.Brush().Color = clTeal;
    o.FloodFill(220, 115, clWhite, fsBorder);
    // Dashed lines from the shipped catalogue, one per entry.
    c.Pen().Color = clWhite;
    for (int i = 0; i < LineTypeManager->Count(); ++i)
        o.DrawLine(*LineTypeManager->GetLineItems(i), 20, 80 + i * 6, 140, 80 + i * 6);
    // Rotated Chinese text along a line and level text.
    c.Brush().Style = bsClear;
    c.Font().SetColor(clWhite);
    c.Font().SetSize(12);
    o.OutTextLine(30, 120, 130, 150, 2, QStringLiteral("管线走向"));
    c.Font().SetSize(12);
    c.Font().SetColor(clYellow);
    o.OutTextLine(180, 140, 300, 140, 2, QStringLiteral("宋体水平文字"));
    c.Brush().Style = bsSolid;
}

TEST(OutWindow, DrawsAndTracksWithoutTrail)
{
    InitGrpBase(QStringLiteral(KORVANE_GRPBASE_SYS));
    ASSERT_EQ(LineTypeManager->Count(), 5);

    QWidget window;
    window.setWindowTitle(QStringLiteral("TOut"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new TPaintBox(&window);
    box->setFixedSize(640, 480);
    box->setMouseTracking(true);
    layout->addWidget(box);

    TOut out(&box->Canvas(), 0, 0, 640, 480);
    out.SetWindow(0, 0, 320, 240);
    out.SetWindowMax(0, 0, 320, 240);
    box->OnPaint = [&](TPaintBox*) { DrawScene(out); };

    TTrackCursor track(&out);
    track.SetTrackColor(DefTrackColor());
    int moves = 0;
    struct Filter : QObject {
        std::function<void(QPoint)> onMove;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseMove)
                onMove(static_cast<QMouseEvent*>(e)->position().toPoint());
            return false;
        }
    } filter;
    filter.onMove = [&](QPoint p) {
        track.Show(160, 120, out.ToUserX(p.x()), out.ToUserY(p.y()));
        ++moves;
    };
    box->installEventFilter(&filter);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    QTest::qWait(100);
    const QImage before = box->Picture().copy();

    // Moves are delivered straight to the box: the X server merges pointer
    // warps under load, which made the count depend on the machine.
    for (int i = 0; i <= 20; ++i) {
        const QPointF at(40 + i * 27, 40 + i * 19);
        QMouseEvent move(QEvent::MouseMove, at, box->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(box, &move);
        QTest::qWait(2);
    }
    QTest::qWait(50);
    EXPECT_EQ(moves, 21);
    EXPECT_TRUE(track.Display());
    EXPECT_NE(box->Picture(), before);
    TestEnv::SaveScreenshot(&window, QStringLiteral("grpbase-out-tracking"));

    track.hide();
    QTest::qWait(50);
    EXPECT_EQ(box->Picture(), before);  // no trail
    TestEnv::SaveScreenshot(&window, QStringLiteral("grpbase-out-scene"));
    DoneGrpBase();
}

} // namespace
