// Under Xvfb: the window canvas drawn on inside and outside paint events, the
// test sheet of every canvas operation, the drag manager driven by QTest, and
// (with the toolkit tests) the clipboard on a real X display.
#include "Controls.h"
#include "ExtCtrls.h"
#include "QtTranslations.h"
#include "Shell.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTreeView>
#include <QMessageBox>
#include <QPushButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <new>
#include <vector>

using namespace Types;


namespace {

QImage ScreenPixels(QWidget* w)
{
    // Lets pending paints reach the display before the picture is taken.
    QApplication::processEvents();
    // The top-level window is what gets grabbed, so the control's corner has to be given in that
    // window's coordinates.
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return w->window()->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool SamePixels(const QImage& a, const QImage& b)
{
    // Pictures of different sizes are never the same, and the loops below may then use one size
    // for both.
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return false;
    return true;
}

// Every canvas operation in a cell of its own, with its name above it.
void DrawSheet(TCanvas& c)
{
    c.Brush().Color = clWhite;
    // The white ground also matters to the surface fill below, which spreads over white.
    c.FillRect(c.ClipRect());
    int cell = 0;
    // Opens the next cell of 180 by 130 pixels, four to a row, and returns the point where its
    // drawing starts, 20 pixels below the title. Cell 5 has column 1 and row 1: the title is at
    // (190, 136) and the drawing starts at (190, 156). Pen, brush and font are renewed, so that no
    // cell inherits the settings of the one before.
    auto next = [&](const QString& title) {
        const int x = (cell % 4) * 180 + 10, y = (cell / 4) * 130 + 6;
        ++cell;
        c.Pen() = TPen();
        c.Brush() = TBrush();
        c.Font() = TFont();
        // The title is drawn without a background; the brush is solid again afterwards, so shapes
        // are filled unless a cell says otherwise.
        c.Brush().Style = bsClear;
        c.TextOut(x, y, title);
        c.Brush().Style = bsSolid;
        return Point(x, y + 20);
    };

    Types::TPoint o = next(QStringLiteral("LineTo: 实线 虚线 点线 3px"));
    const TPenStyle styles[] = {psSolid, psDash, psDot, psDashDot, psDashDotDot};
    for (int i = 0; i < 5; ++i) {
        c.Pen().Style = styles[i];
        c.MoveTo(o.X, o.Y + i * 12);
        c.LineTo(o.X + 150, o.Y + i * 12);
    }
    c.Pen().Style = psSolid;
    c.Pen().Width = 3;
    c.Pen().Color = clBlue;
    c.MoveTo(o.X, o.Y + 70);
    c.LineTo(o.X + 150, o.Y + 90);

    o = next(QStringLiteral("Rectangle, RoundRect"));
    c.Pen().Color = clRed;
    c.Brush().Color = clYellow;
    c.Rectangle(o.X, o.Y, o.X + 70, o.Y + 90);
    c.Brush().Color = clMoneyGreen;
    c.RoundRect(o.X + 80, o.Y, o.X + 160, o.Y + 90, 20, 20);

    o = next(QStringLiteral("FillRect, FrameRect"));
    c.Brush().Color = clSkyBlue;
    c.FillRect(Rect(o.X, o.Y, o.X + 70, o.Y + 90));
    c.Brush().Color = clNavy;
    c.FrameRect(Rect(o.X + 80, o.Y, o.X + 160, o.Y + 90));

    o = next(QStringLiteral("Ellipse"));
    c.Pen().Color = clPurple;
    c.Brush().Color = clCream;
    c.Ellipse(o.X, o.Y, o.X + 160, o.Y + 90);

    o = next(QStringLiteral("Arc: 3 → 12 o'clock"));
    c.Pen().Color = clSilver;
    c.Brush().Style = bsClear;
    c.Ellipse(o.X, o.Y, o.X + 90, o.Y + 90);
    c.Pen().Color = clRed;
    c.Pen().Width = 2;
    // The last two points only give directions from the centre (45, 45): right and up. The arc
    // runs counterclockwise between them, a quarter of the silver circle drawn beneath it.
    c.Arc(o.X, o.Y, o.X + 90, o.Y + 90, o.X + 90, o.Y + 45, o.X + 45, o.Y);

    o = next(QStringLiteral("Chord"));
    c.Pen().Color = clMaroon;
    c.Brush().Color = clAqua;
    // The end direction points up and to the left, so the arc is longer than a quarter; a straight
    // line joins its ends.
    c.Chord(o.X, o.Y, o.X + 90, o.Y + 90, o.X + 90, o.Y + 45, o.X, o.Y + 20);

    o = next(QStringLiteral("Pie"));
    c.Pen().Color = clGreen;
    c.Brush().Color = clLime;
    c.Pie(o.X, o.Y, o.X + 90, o.Y + 90, o.X + 90, o.Y + 45, o.X + 45, o.Y);

    o = next(QStringLiteral("AngleArc 0° +270°"));
    c.Pen().Color = clTeal;
    // AngleArc first draws a line from the pen's position to the start of the arc and leaves the
    // pen at its end, from where LineTo goes on. So the position has to be set here.
    c.MoveTo(o.X, o.Y + 90);
    c.AngleArc(o.X + 80, o.Y + 45, 40, 0, 270);
    c.LineTo(o.X + 160, o.Y + 90);

    o = next(QStringLiteral("Polygon, Polyline"));
    c.Pen().Color = clOlive;
    c.Brush().Color = clFuchsia;
    // The edges cross one another, so the cell also shows how overlapping parts are filled.
    // Polygon closes its outline; the Polyline below stays open.
    c.Polygon({{o.X, o.Y + 90}, {o.X + 35, o.Y}, {o.X + 70, o.Y + 90}, {o.X, o.Y + 30}, {o.X + 70, o.Y + 30}});
    c.Polyline({{o.X + 90, o.Y + 90}, {o.X + 110, o.Y}, {o.X + 130, o.Y + 90}, {o.X + 150, o.Y}});

    o = next(QStringLiteral("FloodFill 边界 / 表面"));
    // Outlines only, so that the areas to be filled are still white. The renewed pen draws them in
    // black, the border colour the first fill looks for.
    c.Brush().Style = bsClear;
    c.Ellipse(o.X, o.Y, o.X + 70, o.Y + 90);
    c.Rectangle(o.X + 85, o.Y, o.X + 160, o.Y + 90);
    c.Brush().Style = bsSolid;
    c.Brush().Color = clRed;
    c.FillRect(Rect(o.X + 110, o.Y + 20, o.X + 130, o.Y + 70));
    c.Brush().Color = clYellow;
    // Spreads from the ellipse's centre over whatever colour it meets until it reaches black.
    c.FloodFill(o.X + 35, o.Y + 45, clBlack, fsBorder);
    c.Brush().Color = clBlue;
    // Spreads over white only, so it flows around the red bar and stops at the outline. It starts
    // between the outline at 85 and the bar at 110.
    c.FloodFill(o.X + 95, o.Y + 45, clWhite, fsSurface);

    o = next(QStringLiteral("XOR, DrawFocusRect"));
    c.Brush().Color = clNavy;
    c.FillRect(Rect(o.X, o.Y, o.X + 160, o.Y + 90));
    // Yellow XOR navy gives a light yellow, (255, 255, 128). Where the line and the rectangle
    // cross, the second XOR brings the navy back.
    c.Pen().Mode = pmXor;
    c.Pen().Color = clYellow;
    c.MoveTo(o.X, o.Y);
    c.LineTo(o.X + 160, o.Y + 90);
    c.Brush().Style = bsClear;
    c.Rectangle(o.X + 20, o.Y + 20, o.X + 140, o.Y + 70);
    c.Pen().Mode = pmCopy;
    c.DrawFocusRect(Rect(o.X + 40, o.Y + 30, o.X + 120, o.Y + 60));

    o = next(QStringLiteral("DrawEdge 凸起 / 凹下"));
    Types::TRect e1 = Rect(o.X, o.Y, o.X + 70, o.Y + 40);
    c.DrawEdge(e1, EDGE_RAISED, BF_RECT | BF_MIDDLE);
    Types::TRect e2 = Rect(o.X + 85, o.Y, o.X + 160, o.Y + 40);
    c.DrawEdge(e2, EDGE_SUNKEN, BF_RECT | BF_MIDDLE);
    Types::TRect e3 = Rect(o.X, o.Y + 50, o.X + 160, o.Y + 90);
    // Without BF_MIDDLE only the edge is drawn and the inside keeps its ground.
    c.DrawEdge(e3, BDR_RAISEDINNER, BF_RECT);

    o = next(QStringLiteral("TextOut"));
    c.Brush().Color = clHighlight;
    c.Font().SetColor(clHighlightText);
    // The solid brush fills the ground behind the text; with the clear brush below, only the
    // letters are drawn.
    c.TextOut(o.X, o.Y, QStringLiteral("不透明 opaque"));
    c.Brush().Style = bsClear;
    c.Font().SetColor(clBlack);
    c.Font().SetSize(14);
    c.TextOut(o.X, o.Y + 25, QString::fromUtf8("宋体 文字"));
    c.Font().SetName(QString::fromUtf8("黑体"));
    c.Font().SetStyle(fsBold | fsUnderline);
    c.TextOut(o.X, o.Y + 55, QString::fromUtf8("黑体 粗体"));

    o = next(QStringLiteral("TextRect (clipped)"));
    c.Brush().Color = clInfoBk;
    c.Font().SetColor(clInfoText);
    c.Font().SetHeight(-16);
    c.TextRect(Rect(o.X, o.Y, o.X + 100, o.Y + 40), o.X + 4, o.Y + 10, QStringLiteral("A text too long for its box"));
    c.Brush().Style = bsClear;
    c.Pen().Color = clRed;
    // The frame lies one pixel outside the text's box, so text that escaped the clipping would run
    // across it.
    c.Rectangle(o.X - 1, o.Y - 1, o.X + 101, o.Y + 41);

    o = next(QStringLiteral("Escapement 900 / 450"));
    c.Brush().Style = bsClear;
    c.Font().SetHeight(-14);
    // Escapement is in tenths of a degree, counterclockwise: 900 runs straight up, which is why
    // the text starts near the bottom of the cell.
    c.Font().SetEscapement(900);
    c.TextOut(o.X + 10, o.Y + 95, QStringLiteral("Upward 向上"));
    c.Font().SetEscapement(450);
    c.TextOut(o.X + 50, o.Y + 95, QStringLiteral("45 度 text"));

    o = next(QStringLiteral("Draw, StretchDraw"));
    QImage pic(4, 4, QImage::Format_RGB32);
    // A checkerboard, so that the enlarged picture shows how its pixels are stretched: 4 by 4
    // become 140 by 90, or 35 by 22.5 for each.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            pic.setPixel(x, y, (x + y) % 2 ? qRgb(230, 120, 0) : qRgb(20, 60, 160));
    c.Draw(o.X, o.Y, pic);
    c.StretchDraw(Rect(o.X + 20, o.Y, o.X + 160, o.Y + 90), pic);
}

// A control that starts a drag when pressed.
class TSourceBox : public QWidget {
public:
    bool Immediate = false;
    // With -1 the distance is left to the drag manager; a value from 0 up is the number of pixels
    // to move before the drag starts.
    int Threshold = -1;

protected:
    void mousePressEvent(QMouseEvent*) override { BeginDrag(this, Immediate, Threshold); }
};

struct TOver {
    TDragState State;
    QPoint At;
    QWidget* Source;
};

// A window with a drag source and two targets; the events they heard.
struct TDragScene {
    QWidget Window;
    TSourceBox* Source;
    QWidget* Target;
    QWidget* Refuser;
    std::vector<TOver> Overs;
    std::vector<TOver> RefuserOvers;
    std::vector<QPoint> Drops;
    std::vector<QWidget*> DropSources;
    int Starts = 0;
    int Ends = 0;
    // Starts as an address no widget has, so that null later proves OnEndDrag was called and named
    // no target.
    QWidget* EndTarget = reinterpret_cast<QWidget*>(1);
    QPoint EndAt;

    TDragScene()
    {
        // The boxes are made without a parent; adding them to this layout gives them to Window,
        // which deletes them.
        auto* row = new QHBoxLayout(&Window);
        Source = new TSourceBox;
        Target = new QWidget;
        Refuser = new QWidget;
        for (QWidget* w : {static_cast<QWidget*>(Source), Target, Refuser}) {
            // A fixed size keeps the points used by the tests inside the boxes.
            w->setFixedSize(120, 100);
            w->setAutoFillBackground(true);
            row->addWidget(w);
        }
        TDragEvents* s = DragEvents(Source);
        s->OnStartDrag = [this](QWidget*) { ++Starts; };
        s->OnEndDrag = [this](QWidget*, QWidget* target, int x, int y) {
            ++Ends;
            EndTarget = target;
            EndAt = QPoint(x, y);
        };
        TDragEvents* t = DragEvents(Target);
        t->OnDragOver = [this](QWidget*, QWidget* source, int x, int y, TDragState state, bool& accept) {
            Overs.push_back({state, QPoint(x, y), source});
            // Accepts only the box of this scene.
            accept = source == Source;
        };
        t->OnDragDrop = [this](QWidget*, QWidget* source, int x, int y) {
            Drops.push_back(QPoint(x, y));
            DropSources.push_back(source);
        };
        TDragEvents* r = DragEvents(Refuser);
        r->OnDragOver = [this](QWidget*, QWidget* source, int x, int y, TDragState state, bool& accept) {
            RefuserOvers.push_back({state, QPoint(x, y), source});
            accept = false;
        };
        // Writes to the same list as the target, so a drop wrongly given to the refusing box also
        // shows up in Drops.
        r->OnDragDrop = [this](QWidget*, QWidget*, int x, int y) { Drops.push_back(QPoint(x, y)); };
        Window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window, 60000));
    }
};

Qt::CursorShape ShownCursor()
{
    // With no override cursor set the answer is the blank shape, which no test here expects.
    const QCursor* c = QGuiApplication::overrideCursor();
    return c ? c->shape() : Qt::BlankCursor;
}

}  // namespace

TEST(WindowCanvas, DrawingOutsidePaintShowsAtOnceAndInvalidateRepaints)
{
    QWidget window;
    auto* box = new TPaintBox(&window);
    box->setGeometry(0, 0, 200, 150);
    window.resize(200, 150);
    int paints = 0;
    box->OnPaint = [&](TPaintBox* sender) {
        ++paints;
        EXPECT_EQ(sender, box);
        sender->Canvas().Brush().Color = clWhite;
        sender->Canvas().FillRect(Rect(0, 0, 200, 150));
        sender->Canvas().Pen().Color = clBlue;
        sender->Canvas().Rectangle(20, 20, 180, 130);
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    QApplication::processEvents();
    ASSERT_GE(paints, 1);
    // The window system may ask for more than one paint at the start, so later checks compare with
    // this count and not with a fixed number.
    const int painted = paints;
    const QImage before = ScreenPixels(box);
    EXPECT_TRUE(SamePixels(before, box->Picture()));
    // The corner of the rectangle, where its blue outline runs.
    EXPECT_EQ(before.pixel(20, 20) & 0xFFFFFF, 0x0000FFu);

    // A track line in XOR, drawn outside a paint event, as the cells' track cursor does.
    auto track = [&] {
        TCanvas& c = box->Canvas();
        c.Pen().Mode = pmXor;
        c.Pen().Style = psDot;
        c.Pen().Color = clWhite;
        c.MoveTo(10, 75);
        c.LineTo(190, 75);
        // OnPaint sets colours but neither mode nor style, so without this the next paint would be
        // drawn in XOR with dots.
        c.Pen().Mode = pmCopy;
        c.Pen().Style = psSolid;
    };
    track();
    const QImage shown = ScreenPixels(box);
    EXPECT_FALSE(SamePixels(shown, before));
    // This point lies left of the rectangle, on the white ground, and is the first of the dotted
    // line.
    EXPECT_EQ(shown.pixel(10, 75) & 0xFFFFFF, 0x000000u);  // white XOR white
    EXPECT_EQ(paints, painted);  // shown without a paint of the control
    track();
    // XOR with the same line a second time restores every pixel, so no repaint is needed to remove
    // it.
    EXPECT_TRUE(SamePixels(ScreenPixels(box), before));

    // Invalidate paints again: what was drawn outside a paint is gone.
    track();
    // The line is on the picture once more, and now it is OnPaint, which fills the whole box
    // first, that removes it.
    box->Invalidate();
    const QImage after = ScreenPixels(box);
    EXPECT_GT(paints, painted);
    EXPECT_TRUE(SamePixels(after, before));

    box->SetCursor(crHSplit);
    EXPECT_EQ(box->cursor().shape(), Qt::SplitHCursor);
    box->SetCursor(crDefault);
    // The default cursor means having none of its own, so that the parent's shows; merely setting
    // an arrow would leave this attribute on.
    EXPECT_FALSE(box->testAttribute(Qt::WA_SetCursor));
}

TEST(WindowCanvas, TestSheetOfEveryOperation)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Canvas test sheet"));
    auto* box = new TPaintBox(&window);
    // Room for the sheet's 16 cells: four columns of 180 and four rows of 130.
    box->setGeometry(0, 0, 720, 520);
    window.resize(720, 520);
    box->OnPaint = [](TPaintBox* sender) { DrawSheet(sender->Canvas()); };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    const QImage screen = ScreenPixels(box);
    EXPECT_TRUE(SamePixels(screen, box->Picture()));
    // The flood fills reached their areas (cell 10: yellow inside the ellipse, blue around the red bar).
    EXPECT_EQ(box->Picture().pixel(10 + 35 + 180, 6 + 20 + 45 + 260) & 0xFFFFFF, 0xFFFF00u);
    // The flood fill cell has index 9, so column 1 and row 2, and its drawing starts at (190,
    // 286). The sample (285, 331) is that plus (95, 45), where the surface fill began.
    EXPECT_EQ(box->Picture().pixel(10 + 95 + 180, 6 + 20 + 45 + 260) & 0xFFFFFF, 0x0000FFu);
    EXPECT_FALSE(TestEnv::SaveScreenshot(&window, QStringLiteral("platform-canvas-sheet")).isEmpty());
}

TEST(DragManager, DragOverDropAndEndDragFromOneControlToAnother)
{
    TDragScene s;
    QTest::mousePress(s.Source, Qt::LeftButton, {}, QPoint(10, 10));
    // The press already names the source and reports the start, though Dragging stays false until
    // the pointer has moved far enough.
    EXPECT_EQ(DragSource(), s.Source);
    EXPECT_EQ(s.Starts, 1);
    QTest::mouseMove(s.Source, QPoint(13, 12));  // inside the threshold
    EXPECT_FALSE(Dragging());
    EXPECT_TRUE(s.Overs.empty());

    // The test sends the move straight to the target, with the point in the target's own
    // coordinates.
    QTest::mouseMove(s.Target, QPoint(20, 30));
    EXPECT_TRUE(Dragging());
    ASSERT_EQ(s.Overs.size(), 1u);
    EXPECT_EQ(s.Overs[0].State, dsDragEnter);
    EXPECT_EQ(s.Overs[0].At, QPoint(20, 30));
    EXPECT_EQ(s.Overs[0].Source, s.Source);
    EXPECT_EQ(ShownCursor(), Qt::DragMoveCursor);

    QTest::mouseMove(s.Target, QPoint(25, 33));
    ASSERT_EQ(s.Overs.size(), 2u);
    EXPECT_EQ(s.Overs[1].State, dsDragMove);
    EXPECT_EQ(s.Overs[1].At, QPoint(25, 33));

    // A release over an accepting target gives it a leave as well as the drop, and the source
    // hears the end with the same target and point.
    QTest::mouseRelease(s.Target, Qt::LeftButton, {}, QPoint(25, 33));
    ASSERT_EQ(s.Overs.size(), 3u);
    EXPECT_EQ(s.Overs[2].State, dsDragLeave);
    ASSERT_EQ(s.Drops.size(), 1u);
    EXPECT_EQ(s.Drops[0], QPoint(25, 33));
    EXPECT_EQ(s.DropSources[0], s.Source);
    EXPECT_EQ(s.Ends, 1);
    EXPECT_EQ(s.EndTarget, s.Target);
    EXPECT_EQ(s.EndAt, QPoint(25, 33));
    // Nothing of the drag may remain, neither source nor cursor, or the next one would start from
    // a false state.
    EXPECT_EQ(DragSource(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(DragManager, EscapeCancelsWithNoTargetAndNoDrop)
{
    TDragScene s;
    QTest::mousePress(s.Source, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(s.Target, QPoint(40, 40));
    ASSERT_TRUE(Dragging());
    QTest::keyClick(s.Target, Qt::Key_Escape);
    EXPECT_FALSE(Dragging());
    ASSERT_EQ(s.Overs.size(), 2u);
    EXPECT_EQ(s.Overs[1].State, dsDragLeave);
    EXPECT_EQ(s.Ends, 1);
    // A cancelled drag ends with a null target and the point (0, 0), wherever the pointer was.
    EXPECT_EQ(s.EndTarget, nullptr);
    EXPECT_EQ(s.EndAt, QPoint(0, 0));
    // The button is still down after Escape; letting it go may neither drop nor report a second
    // end.
    QTest::mouseRelease(s.Target, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_TRUE(s.Drops.empty());
    EXPECT_EQ(s.Ends, 1);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(DragManager, RefusingTargetShowsNoDropAndGetsNoDrop)
{
    TDragScene s;
    QTest::mousePress(s.Source, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(s.Target, QPoint(10, 10));
    EXPECT_EQ(ShownCursor(), Qt::DragMoveCursor);
    // Over to the refusing control: the first hears it leave, the second enter.
    QTest::mouseMove(s.Refuser, QPoint(15, 15));
    ASSERT_EQ(s.Overs.size(), 2u);
    EXPECT_EQ(s.Overs[1].State, dsDragLeave);
    ASSERT_EQ(s.RefuserOvers.size(), 1u);
    EXPECT_EQ(s.RefuserOvers[0].State, dsDragEnter);
    EXPECT_EQ(s.RefuserOvers[0].At, QPoint(15, 15));
    // The cursor follows the answer of the control under the pointer, and this one sets accept to
    // false.
    EXPECT_EQ(ShownCursor(), Qt::ForbiddenCursor);
    QTest::mouseRelease(s.Refuser, Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_TRUE(s.Drops.empty());
    // To the source, a release over a refusing control looks like a cancelled drag: it hears an
    // end without a target.
    EXPECT_EQ(s.EndTarget, nullptr);
}

TEST(DragManager, ImmediateDragAndAReleaseBeforeTheThreshold)
{
    {
        TDragScene s;
        s.Source->Immediate = true;
        QTest::mousePress(s.Source, Qt::LeftButton, {}, QPoint(10, 10));
        // No move is needed: the press alone starts the drag.
        EXPECT_TRUE(Dragging());
        EXPECT_EQ(ShownCursor(), Qt::ForbiddenCursor);  // over the source, which takes no drops
        QTest::mouseMove(s.Target, QPoint(5, 5));
        QTest::mouseRelease(s.Target, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(s.Drops.size(), 1u);
        EXPECT_EQ(s.EndTarget, s.Target);
    }
    {
        TDragScene s;
        s.Source->Threshold = 3;
        QTest::mousePress(s.Source, Qt::LeftButton, {}, QPoint(10, 10));
        // Two pixels each way stay below the threshold of three.
        QTest::mouseMove(s.Source, QPoint(12, 12));
        EXPECT_FALSE(Dragging());
        QTest::mouseRelease(s.Source, Qt::LeftButton, {}, QPoint(12, 12));
        EXPECT_EQ(DragSource(), nullptr);
        // The start was reported at the press, so the end is reported as well, although no drag
        // came about.
        EXPECT_EQ(s.Ends, 1);
        EXPECT_EQ(s.EndTarget, nullptr);
        EXPECT_TRUE(s.Overs.empty());
        // Three pixels start it.
        QTest::mousePress(s.Source, Qt::LeftButton, {}, QPoint(10, 10));
        // Moving exactly the threshold is enough; it need not be exceeded.
        QTest::mouseMove(s.Source, QPoint(13, 10));
        EXPECT_TRUE(Dragging());
        // Ends the drag before the scene and its widgets are destroyed.
        CancelDrag();
        EXPECT_EQ(s.Ends, 2);
    }
}

// Qt's own dialogs speak the programs' language once the catalogue is in.
TEST(QtTranslations, QtsOwnDialogsSpeakChinese)
{
    // Installed before the dialog is built, so that its texts are translated from the beginning.
    ASSERT_TRUE(InstallQtTranslations());
    QFileDialog dialog(nullptr, QStringLiteral("导出数据"));
    // A native dialog would not contain the Qt widgets that findChild looks for below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(box);
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(list && list->model());
    struct TCase {
        // Printed when a comparison fails, to tell which text was wrong.
        const char* What;
        QString Shown, Expected;
    } cases[] = {
        {"cancel button", box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消")},
        {"save button", box->button(QDialogButtonBox::Save)->text(), QStringLiteral("保存(&S)")},
        {"look in", dialog.labelText(QFileDialog::LookIn), QStringLiteral("查找范围：")},
        {"message box", QMessageBox(QMessageBox::Question, QString(), QString(), QMessageBox::No).button(QMessageBox::No)->text(),
         QStringLiteral("否(&N)")},
        {"size column", QFileSystemModel().headerData(1, Qt::Horizontal).toString(), QStringLiteral("大小")},
        {"size column of the dialog's list",
         list->model()->headerData(1, Qt::Horizontal).toString(),
         QStringLiteral("大小")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Shown, c.Expected) << c.What;
}

namespace {

// A one-byte file dated when.
::testing::AssertionResult writeDated(const QString& file, const QDateTime& when)
{
    QFile f(file);
    // Flushed before the time is set, because a buffered write reaching the file later would give
    // it the current time again.
    if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1 || !f.flush() ||
        !f.setFileTime(when, QFileDevice::FileModificationTime))
        return ::testing::AssertionFailure() << "cannot write " << file.toStdString();
    return ::testing::AssertionSuccess();
}

// The detail view of a dialog shown, and the date column's text of the file
// named there once it is listed (empty when it never is).
QString dateShown(QFileDialog& dialog, QTreeView*& view, const QString& name)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    // Handed back to the caller too, for measuring the columns; it stays null if the dialog has no
    // such view.
    view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!QTest::qWaitForWindowExposed(&dialog, 60000) || !view)
        return QString();
    QString shown;
    // The model lists the folder in the background, so the rows are searched again until the file
    // appears, for at most ten seconds. Column 0 holds the name and column 3 the date.
    const bool listed = QTest::qWaitFor(
        [&] {
            QAbstractItemModel* m = view->model();
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < m->rowCount(root); ++r)
                if (m->index(r, 0, root).data().toString() == name)
                    shown = m->index(r, 3, root).data().toString();
            // A row whose date is still empty does not count as listed.
            return !shown.isEmpty();
        },
        10000);
    return listed ? shown : QString();
}

} // namespace

// The file dialog's dates are in the programs' locale too, not in the
// session's (English month names under "C").
TEST(QtTranslations, FileDialogDatesSpeakChinese)
{
    ASSERT_TRUE(InstallQtTranslations());
    const QString dir = TestEnv::Root() + QStringLiteral("/dated");
    QDir().mkpath(dir);
    // A date in March, so that an English month name would show up as "Mar" in the check below.
    const QDateTime when(QDate(2021, 3, 5), QTime(10, 20));
    ASSERT_TRUE(writeDated(dir + QStringLiteral("/三月.txt"), when));
    QFileDialog dialog(nullptr, QStringLiteral("导出数据"), dir);
    QTreeView* view = nullptr;
    const QString shown = dateShown(dialog, view, QStringLiteral("三月.txt"));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown, QLocale(QLocale::Chinese, QLocale::China).toString(when, QLocale::ShortFormat));
    EXPECT_FALSE(shown.contains(QStringLiteral("Mar"))) << shown.toStdString();
    TestEnv::SaveScreenshot(&dialog, QStringLiteral("file-dialog-dates"));
}

// The date column shows whole dates, not "2026/1...": at the dialog's first
// size and maximised, for a date of two-digit month, day and hour.
TEST(QtTranslations, FileDialogDatesAreShownWhole)
{
    ASSERT_TRUE(InstallQtTranslations());
    const QString dir = TestEnv::Root() + QStringLiteral("/widedate");
    QDir().mkpath(dir);
    // A long name, which competes with the date column for the width of the view.
    const QString name = QStringLiteral("造价汇总表_给水排水工程_第二版.pdf");
    const QDateTime when(QDate(2026, 12, 17), QTime(18, 55));
    ASSERT_TRUE(writeDated(dir + QLatin1Char('/') + name, when));
    QFileDialog dialog(nullptr, QStringLiteral("导出为PDF格式"), dir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QTreeView* view = nullptr;
    const QString shown = dateShown(dialog, view, name);
    ASSERT_EQ(shown, QLocale(QLocale::Chinese, QLocale::China).toString(when, QLocale::ShortFormat));
    // What the item delegate draws in the cell: the text elided to the cell less its margins.
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    // One dialog serves both rounds, so the first size has to be measured before it is maximised.
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "first size");
        if (maximised) {
            dialog.showMaximized();
            // Gives the new size and the new layout of the columns time to take effect before the
            // cell is measured.
            QTest::qWait(300);
        }
        // Row 0 is the file written above, the one this test puts in the folder.
        const QRect cell = view->visualRect(view->model()->index(0, 3, view->rootIndex()));
        // Text that fits comes back unchanged, so equality below means nothing was cut off.
        const QString drawn = view->fontMetrics().elidedText(shown, Qt::ElideRight, cell.width() - margins);
        EXPECT_EQ(drawn.toStdString(), shown.toStdString()) << "cell " << cell.width() << " px";
        TestEnv::SaveScreenshot(&dialog, maximised ? QStringLiteral("file-dialog-date-maximised")
                                                   : QStringLiteral("file-dialog-date-width"));
    }
}

// A preview pane's handle names its widget only while that widget lives: not
// once it is destroyed, not another widget made later at the same address,
// and no number that was never handed out (a plain address, a message
// window's number, another process's handle).
TEST(PreviewWindow, AHandleNamesOnlyTheLivingWidgetItWasMadeFor)
{
    EXPECT_EQ(PreviewWindowOf(nullptr), HWND(0));
    EXPECT_EQ(PreviewWidgetOf(0), nullptr);
    // Storage of its own lets the test build a second widget at exactly the address of the first,
    // which two ordinary allocations would not guarantee.
    alignas(QWidget) unsigned char place[sizeof(QWidget)];
    auto* first = new (place) QWidget;
    const HWND handle = PreviewWindowOf(first);
    EXPECT_EQ(PreviewWindowOf(first), handle);  // the same while it lives
    EXPECT_EQ(PreviewWidgetOf(handle), first);
    // Asking for a handle must not turn the widget into a native window, as winId would.
    EXPECT_FALSE(first->testAttribute(Qt::WA_NativeWindow));
    QWidget other;
    const HWND otherHandle = PreviewWindowOf(&other);
    EXPECT_NE(otherHandle, handle);
    EXPECT_EQ(PreviewWidgetOf(otherHandle), &other);
    for (const HWND never : {HWND(reinterpret_cast<quintptr>(first)), HWND(other.winId()),
                             (HWND(QCoreApplication::applicationPid()) << 32) | 1, handle + 16})
        EXPECT_EQ(PreviewWidgetOf(never), nullptr) << never;
    // Ends the widget but keeps its storage, so the address can be used again.
    first->~QWidget();
    EXPECT_EQ(PreviewWidgetOf(handle), nullptr) << "a destroyed widget";
    auto* second = new (place) QWidget;
    EXPECT_EQ(PreviewWidgetOf(handle), nullptr) << "a widget made later at the same address";
    // The same address gives the same number again, so it is the new call that makes the handle
    // valid, not the number itself.
    EXPECT_EQ(PreviewWindowOf(second), handle);  // handed out again, it is found again
    EXPECT_EQ(PreviewWidgetOf(handle), second);
    // Widgets built in place are not destroyed with the storage, so this has to be done by hand.
    second->~QWidget();
    // The other widget's handle has to survive the end of both neighbours.
    EXPECT_EQ(PreviewWidgetOf(otherHandle), &other);
}
