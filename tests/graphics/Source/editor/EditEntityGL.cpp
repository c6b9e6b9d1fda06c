// The edit controller docked on a real view form under Xvfb. Timers post
// QTest mouse events into the modal waits, as a user would click while a
// command waits; selection, press-and-hold, view control, the redraw and the
// end of the window during a wait are driven the same way.
#include "EditorTestUtil.h"

#include "LogUtils.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <cmath>

namespace {

// The window the page docks into; its close hands the editor back.
class Host : public QWidget {
public:
    Host() { resize(800, 600); }
    std::function<void()> OnClose;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (OnClose)
            OnClose();
        QWidget::closeEvent(e);
    }
};

// An editor that says when it is freed.
class TProbeEditor : public TEditEntity {
public:
    ~TProbeEditor() override
    {
        if (Freed)
            *Freed = true;
    }
    bool* Freed = nullptr;
};

// A line that fails to draw.
class TBadLine : public TSegment {
public:
    using TSegment::TSegment;
    void DoDraw(ILogicalCanvas&) override { throw Exception(QStringLiteral("坏图元")); }
};

class TRecLog : public TLogServerBase {
public:
    TRecLog() : TLogServerBase(0) {}
    int Add(const QString&, const QString& Action, const QString& Msg) override
    {
        Lines << Action + "|" + Msg;
        return 0;
    }
    QStringList Lines;
};

// Drawing (millimetres): a frame of lines about 0..10000 x 0..6000.
class EditEntityGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        E = new TProbeEditor;
        E->Freed = &Freed;
        E->SetFigureManager(&Doc);
        A = AddLine(Doc, 1000, 1000, 3000, 1000);   // bottom left
        B = AddLine(Doc, 1000, 5000, 3000, 5000);   // top left
        C = AddLine(Doc, 6000, 3000, 9000, 3000);   // right
        D = AddLine(Doc, 4000, 500, 4000, 5500);    // the tall one in the middle
        ASSERT_TRUE(ShowEditorView(E, H, Obs));
    }
    void TearDown() override
    {
        if (!Freed)
            delete E;
    }
    TUGForm* View() const { return E->UGForm(); }
    QPoint Px(double x, double y) const
    {
        int sx, sy;
        View()->WorldToScreen2D(x, y, sx, sy);
        return {sx, sy};
    }
    // The drawing point the controller sees for a pixel.
    TVec2 World(QPoint p) const
    {
        double x, y;
        View()->ScreenToWorld2D(p.x(), p.y(), x, y);
        return {std::trunc(x), std::trunc(y)};
    }
    void Click(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        QTest::mouseClick(View(), b, m, p);
    }
    void Later(int ms, std::function<void()> fn) { QTimer::singleShot(ms, View(), std::move(fn)); }

    Host H;
    TDocument Doc;
    TProbeEditor* E = nullptr;
    bool Freed = false;
    TSegment *A, *B, *C, *D;
    std::shared_ptr<TRecObserver> Obs;
};

TEST_F(EditEntityGL, GetPointGivesTheTruncatedPointOfTheClick)
{
    const QPoint at(333, 222);
    Later(40, [&] { Click(at); });
    TVec2 p;
    E->NotifyHelp(QStringLiteral("请输入插入点:"));
    ASSERT_TRUE(E->GetPoint(p, CaptureBit(cmAny)));
    const TVec2 want = World(at);
    EXPECT_EQ(p.X, want.X);
    EXPECT_EQ(p.Y, want.Y);
    EXPECT_EQ(p.X, std::trunc(p.X));
    EXPECT_EQ(E->CurrentCmd(), CMD_Done);
    EXPECT_EQ(Obs->OfKind(1), QStringList{QStringLiteral("请输入插入点:")});
    EXPECT_EQ(Obs->OfKind(3), QStringList{QStringLiteral("%1,%2").arg(qint64(want.X)).arg(qint64(want.Y))});
    EXPECT_EQ(View()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(EditEntityGL, WhileWaitingTheCrossCursorAndMousePositions)
{
    Qt::CursorShape during = Qt::BlankCursor;
    Later(30, [&] {
        during = View()->cursor().shape();
        QTest::mouseMove(View(), QPoint(100, 100));
        QTest::mouseMove(View(), QPoint(120, 100));
    });
    Later(120, [&] { Click(QPoint(120, 100)); });
    TVec2 p;
    ASSERT_TRUE(E->GetPoint(p, CaptureBit(cmAny)));
    EXPECT_EQ(during, Qt::CrossCursor);
    const TVec2 w = World(QPoint(120, 100));
    EXPECT_TRUE(Obs->OfKind(2).contains(QStringLiteral("%1,%2").arg(qint64(w.X)).arg(qint64(w.Y))));
}

TEST_F(EditEntityGL, ClickWithoutSnapIsIgnoredAndTheWaitGoesOn)
{
    // Only the vertex snap asked for: this controller answers cmAny alone.
    Later(30, [&] { Click(QPoint(50, 50)); });
    Later(100, [&] {
        EXPECT_EQ(E->CurrentCmd(), CMD_GetPoint);
        E->CommitPoint(TVec2(1, 2));
    });
    TVec2 p;
    EXPECT_TRUE(E->GetPoint(p, CaptureBit(cmVertex)));
    EXPECT_EQ(p.X, 1);
}

TEST_F(EditEntityGL, DistanceAngleAndValueByClick)
{
    auto echo = [](double v) {
        QString t = QString::number(v, 'f', 1);
        if (t.endsWith(QLatin1String(".0")))
            t.chop(2);
        return t;
    };
    const QPoint at(500, 200);
    const TVec2 w = World(at);
    const TVec2 ref(1000, 1000);
    double d = 0;
    Later(40, [&] { Click(at); });
    ASSERT_TRUE(E->GetDist(ref, d, CaptureBit(cmAny)));
    EXPECT_NEAR(d, (w - ref).Length(), 1e-9);
    EXPECT_EQ(Obs->OfKind(3).last(), echo(d));

    double a = 0;
    Later(40, [&] { Click(at); });
    ASSERT_TRUE(E->GetAngle(ref, 100, 30, a, CaptureBit(cmAny)));
    double want = std::atan2(w.Y - ref.Y, w.X - ref.X) * 180 / M_PI - 30;
    if (want > 180)
        want -= 360;
    EXPECT_NEAR(a, want, 1e-9);
    EXPECT_EQ(Obs->OfKind(3).last(), echo(a));

    // the value comes from the first input box, rounded to an integer
    double v = 0;
    Later(40, [&] {
        E->EnableInputBox(QPoint(10, 10), QStringLiteral("长度"));
        E->SetInputBoxValue(QStringLiteral("42.5"));
        Click(at);
    });
    // the boxes show only with cmInput in the set
    ASSERT_TRUE(E->GetValue(v, CaptureBit(cmAny) | CaptureBit(cmInput)));
    EXPECT_EQ(v, 42);
    EXPECT_EQ(Obs->OfKind(3).last(), QStringLiteral("42"));
    EXPECT_FALSE(View()->InputBox->isVisible());  // the commit hides the boxes
}

TEST_F(EditEntityGL, RightClickGivesFalseAndClearsTheSelection)
{
    E->AddSelected(A);
    Later(40, [&] { Click(QPoint(400, 300), Qt::RightButton); });
    TVec2 p;
    EXPECT_FALSE(E->GetPoint(p));
    EXPECT_EQ(E->SelectedCount(), 0);
    EXPECT_EQ(E->CurrentCmd(), CMD_Accept);
    EXPECT_EQ(Obs->OfKind(1).last(), QStringLiteral("请选择或输入操作命令:"));
}

TEST_F(EditEntityGL, WaitSelectZeroWithNothingSelectedGivesTrueEmptyDone)
{
    std::vector<TEntity*> sel{A};
    Later(40, [&] { Click(QPoint(400, 580), Qt::RightButton); });
    EXPECT_TRUE(E->WaitSelect(0, sel));
    EXPECT_TRUE(sel.empty());
    EXPECT_EQ(E->CurrentCmd(), CMD_Done);
}

TEST_F(EditEntityGL, WaitSelectTwoReturnsAtTheSecondPick)
{
    bool third = false;
    Later(40, [&] { Click(Px(2000, 1000)); });
    // the mark is set well after the second pick is handled: were the wait to
    // go on for more, it would see it (counted from the pick, not from the
    // start, so a loaded machine's late timers do not set it first)
    Later(80, [&] {
        Click(Px(7500, 3000), Qt::LeftButton, Qt::ShiftModifier);
        Later(2000, [&] { third = true; });
    });
    std::vector<TEntity*> sel;
    ASSERT_TRUE(E->WaitSelect(2, sel));
    EXPECT_FALSE(third);
    EXPECT_EQ(sel, (std::vector<TEntity*>{A, C}));
    EXPECT_FALSE(E->InModalWait());
    // prompts are not sent while a WaitSelect runs
    EXPECT_TRUE(Obs->OfKind(1).isEmpty());
}

TEST_F(EditEntityGL, WaitSelectCancelledByEscape)
{
    Later(40, [&] {
        int key = Qt::Key_Escape;
        E->DoKeyDown(View(), key, 0);
    });
    std::vector<TEntity*> sel;
    EXPECT_FALSE(E->WaitSelect(1, sel));
}

// Window selection: two clicks on empty space.
TEST_F(EditEntityGL, WindowAndCrossingSelection)
{
    struct Case {
        const char* name;
        TVec2 from, to;
        Qt::KeyboardModifiers mods;
        std::vector<TEntity*> preselected, expected;
    };
    // The window 500..5000 x 700..5600 holds A and B wholly, D partly? D runs 500..5500 in y:
    // from y 700 it is crossed, not inside.
    const std::vector<Case> cases = {
        {"left to right takes what lies inside", {500, 700}, {5000, 5600}, {}, {}, {A, B}},
        {"right to left also what it crosses", {5000, 5600}, {500, 700}, {}, {}, {A, B, D}},
        {"left to right from top to bottom", {500, 5600}, {5000, 700}, {}, {}, {A, B}},
        {"shift adds to the selection", {500, 700}, {5000, 5600}, Qt::ShiftModifier, {C}, {C, A, B}},
        {"without shift the window replaces", {500, 700}, {5000, 5600}, {}, {C}, {A, B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E->UnSelectAll();
        for (TEntity* e : c.preselected)
            E->AddSelected(e);
        Click(Px(c.from.X, c.from.Y), Qt::LeftButton, c.mods);
        EXPECT_EQ(E->CurrentCmd(), CMD_Select);
        // (a move to where the pointer already is makes no event)
        QTest::mouseMove(View(), Px(c.from.X, c.from.Y) + QPoint(3, 3));
        QTest::mouseMove(View(), Px((c.from.X + c.to.X) / 2, (c.from.Y + c.to.Y) / 2));
        // The moves arrive through the window system, late under load.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !View()->CADCanvas()->ShapesOf(-9998).empty(); }, 3000))
            << "the rubber window";
        Click(Px(c.to.X, c.to.Y), Qt::LeftButton, c.mods);
        EXPECT_EQ(E->CurrentCmd(), CMD_Done);
        auto sorted = [](std::vector<TEntity*> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(E->Selected()), sorted(c.expected));
        EXPECT_TRUE(View()->CADCanvas()->ShapesOf(-9998).empty());
    }
}

TEST_F(EditEntityGL, ClickTogglesAndHoldStartsAMove)
{
    TFakeClock clock;
    struct Case {
        const char* name;
        uint32_t hold;
        bool selectedAfter;
        TCommandMode mode;
    };
    const Case cases[] = {
        {"a quick click deselects", 100, false, CMD_Done},
        {"just over the space time starts a move", 501, true, CMD_Move},
        {"a 4.9 s press starts a move", 4900, true, CMD_Move},
        {"5 s or more deselects", 5000, false, CMD_Done},
    };
    const QPoint at = Px(2000, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        E->CancelCommand(true);
        E->ClearCommand();
        E->AddSelected(A);
        QTest::mousePress(View(), Qt::LeftButton, {}, at);
        clock.Now += c.hold;
        QTest::mouseRelease(View(), Qt::LeftButton, {}, at);
        EXPECT_EQ(E->IsInSelected(A), c.selectedAfter);
        EXPECT_EQ(E->CurrentCmd(), c.mode);
        if (c.mode == CMD_Move)
            EXPECT_EQ(View()->cursor().shape(), Qt::DragMoveCursor);
    }
    // an unselected line is taken by a click
    E->CancelCommand(true);
    QTest::mousePress(View(), Qt::LeftButton, {}, at);
    clock.Now += 50;
    QTest::mouseRelease(View(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(E->IsInSelected(A));
    EXPECT_EQ(Obs->OfKind(1).last(), QStringLiteral("请在选中构件位置按下鼠标左键拖动,ESC取消选择:"));
}

TEST_F(EditEntityGL, GripsOnlyUpToOneHundredSelected)
{
    std::vector<TSegment*> many;
    for (int i = 0; i < 101; ++i)
        many.push_back(AddLine(Doc, 100 + i * 10, 5800, 105 + i * 10, 5800));
    for (int i = 0; i < 100; ++i)
        E->AddSelected(many[i]);
    E->DrawEditPoints();
    EXPECT_FALSE(View()->CADCanvas()->ShapesOf(-9996).empty());
    E->AddSelected(many[100]);
    E->DrawEditPoints();
    EXPECT_TRUE(View()->CADCanvas()->ShapesOf(-9996).empty());
}

TEST_F(EditEntityGL, ZoomAllOnAnEmptyDrawingFramesTheDefaultSheet)
{
    TDocument empty;
    E->SetFigureManager(&empty);
    E->FormView();
    E->ZoomAll();
    const QPoint lo = Px(0, 0), hi = Px(150000, 100000), mid = Px(75000, 50000);
    const QRect client = View()->rect();
    EXPECT_TRUE(client.contains(lo)) << lo.x() << "," << lo.y();
    EXPECT_TRUE(client.contains(hi)) << hi.x() << "," << hi.y();
    EXPECT_NEAR(mid.x(), client.center().x(), 2);
    EXPECT_NEAR(mid.y(), client.center().y(), 2);
    // the sheet fills the view in one direction
    EXPECT_GT(std::max(double(hi.x() - lo.x()) / client.width(), double(lo.y() - hi.y()) / client.height()), 0.8);
}

TEST_F(EditEntityGL, SetViewWindowInsideWithoutAlwaysChangesNothing)
{
    const TViewPosition2D before = E->GetCurViewPosition();
    E->SetViewWindow(TARect(3000, 3000, 2000, 2000), 1.2, false, true);  // corners swapped on purpose
    const TViewPosition2D same = E->GetCurViewPosition();
    EXPECT_DOUBLE_EQ(same.OriginX, before.OriginX);
    EXPECT_DOUBLE_EQ(same.OriginY, before.OriginY);
    EXPECT_DOUBLE_EQ(same.ViewSize, before.ViewSize);
    E->SetViewWindow(TARect(2000, 2000, 3000, 3000), 1.2, true, false);
    const TViewPosition2D moved = E->GetCurViewPosition();
    EXPECT_NEAR(moved.OriginX, 2500, 1);
    EXPECT_NEAR(moved.OriginY, 2500, 1);
    EXPECT_NEAR(moved.ViewSize, before.ViewSize, before.ViewSize * 0.01);  // re-centred only
    E->SetViewWindow(TARect(2000, 2000, 3000, 3000), 2, true, true);
    EXPECT_NEAR(E->GetCurViewPosition().ViewSize, 2000, 20);
}

TEST_F(EditEntityGL, RedrawYieldsEveryThousandAndSkipsAFailingEntity)
{
    auto log = std::make_shared<TRecLog>();
    SetDefaultLogServer(log);
    Doc.ClearFigure();
    auto* bad = new TBadLine(TVec2(0, 0), TVec2(10, 0));
    Doc.AddEntity(bad);
    TSegment* after = AddLine(Doc, 0, 10, 10, 10);
    for (int i = 0; i < 2498; ++i)
        AddLine(Doc, i, 20, i + 1, 20);
    E->FEnableFormViewTimer = false;
    E->FormView();
    SetDefaultLogServer(nullptr);
    EXPECT_EQ(E->FDrawYields, 2);
    EXPECT_EQ(log->Lines, QStringList{QStringLiteral("TEditEntity.DoDrawFigures|坏图元")});
    EXPECT_TRUE(View()->CADCanvas()->ShapesOf(bad->DrawID()).empty());
    EXPECT_FALSE(View()->CADCanvas()->ShapesOf(after->DrawID()).empty());
}

TEST_F(EditEntityGL, FormViewThroughTheTimerCoalesces)
{
    E->FEnableFormViewTimer = true;
    View()->CADCanvas()->Clear();
    E->FormView();
    E->FormView();
    EXPECT_TRUE(View()->CADCanvas()->ShapesOf(A->DrawID()).empty());
    QTest::qWait(80);
    EXPECT_FALSE(View()->CADCanvas()->ShapesOf(A->DrawID()).empty());
}

TEST_F(EditEntityGL, RightClickInIdleOpensThePageMenu)
{
    E->AddUndo(QStringLiteral("画线"));
    E->AddEntity(new TSegment(TVec2(0, 0), TVec2(5, 5)));
    Click(QPoint(400, 590), Qt::RightButton);
    QMenu* menu = E->PopupMenu();
    ASSERT_NE(menu, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 2000);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("撤消[&U] 画线"));
    menu->close();
}

TEST_F(EditEntityGL, ClosingTheWindowWhileGetPointWaits)
{
    H.OnClose = [&] {
        E->FreeView();  // the page lets go of its view, as its window closes
        E->Release();
    };
    bool aliveAfterReturn = false;
    Later(40, [&] { H.close(); });
    TVec2 p;
    EXPECT_FALSE(E->GetPoint(p));
    aliveAfterReturn = !Freed;
    EXPECT_TRUE(aliveAfterReturn);  // never inside the wait
    QTRY_VERIFY_WITH_TIMEOUT(Freed, 2000);
}

TEST_F(EditEntityGL, TheViewDestroyedUnderAWaitEndsIt)
{
    Later(40, [&] { delete View(); });
    TVec2 p;
    EXPECT_FALSE(E->GetPoint(p));
    EXPECT_EQ(E->UGForm(), nullptr);
    EXPECT_EQ(E->CurrentCmd(), CMD_Cancel);
}

TEST_F(EditEntityGL, ReleasingTheViewEndsTheWaitWithCancel)
{
    Later(40, [&] { E->SetView(nullptr); });
    double v = 0;
    EXPECT_FALSE(E->GetValue(v));
    EXPECT_EQ(E->CurrentCmd(), CMD_Cancel);
}

TEST_F(EditEntityGL, KeysWhileTheMouseIsInTheView)
{
    QTest::mouseMove(View(), QPoint(700, 580));
    QTRY_VERIFY_WITH_TIMEOUT(E->MouseInForm(), 2000);
    View()->setFocus();
    E->AddSelected(A);
    QTest::keyClick(View(), Qt::Key_Delete);
    EXPECT_EQ(Doc.FigureCount(), 3);
    EXPECT_EQ(E->UndoMessage(), QStringLiteral("删除"));
    QTest::keyClick(View(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Doc.FigureCount(), 4);
    QTest::keyClick(View(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Doc.FigureCount(), 3);
    QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(E->SelectedCount(), 3);
    EXPECT_TRUE(E->BtnEnabled(4));  // something selected and the view focused
    QTest::keyClick(View(), Qt::Key_Escape);
    EXPECT_EQ(E->SelectedCount(), 0);
    EXPECT_EQ(E->CurrentCmd(), CMD_Cancel);
    // the host's pre-filter: Esc and Delete taken, other keys left alone
    int key = Qt::Key_Escape;
    bool handled = false;
    E->DoCheckKey(key, 0, handled);
    EXPECT_TRUE(handled);
    key = Qt::Key_F5;
    handled = false;
    E->DoCheckKey(key, 0, handled);
    EXPECT_FALSE(handled);
}

TEST_F(EditEntityGL, WheelSuppressesTheNextMoveAndLeavingOntoTheViewKeepsMouseInForm)
{
    QTest::mouseMove(View(), QPoint(400, 300));
    QTRY_VERIFY_WITH_TIMEOUT(E->MouseInForm(), 2000);
    QTest::qWait(50);
    const QPointF pos(400, 300);
    QWheelEvent wheel(pos, View()->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    const TViewPosition2D before = E->GetCurViewPosition();
    QApplication::sendEvent(View(), &wheel);
    QTest::qWait(100);  // the zoom runs on the view's timer
    EXPECT_LT(E->GetCurViewPosition().ViewSize, before.ViewSize);
    // Moves sent straight to the view, so that no late window-system move interferes.
    auto move = [&](QPointF at) {
        QMouseEvent ev(QEvent::MouseMove, at, View()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(View(), &ev);
    };
    QApplication::sendEvent(View(), &wheel);
    Obs->Texts.clear();
    move(QPointF(410, 300));
    EXPECT_TRUE(Obs->OfKind(2).isEmpty());  // the first move after the wheel is skipped
    move(QPointF(420, 300));
    EXPECT_EQ(Obs->OfKind(2).size(), 1);

    // A leave while the pointer is still over the view (an input box) is ignored.
    QCursor::setPos(View()->mapToGlobal(QPoint(100, 100)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(View(), &leave);
    EXPECT_TRUE(E->MouseInForm());
    QCursor::setPos(View()->mapToGlobal(QPoint(100, 5)));  // above the boxes' band
    QApplication::sendEvent(View(), &leave);
    EXPECT_FALSE(E->MouseInForm());
}

TEST_F(EditEntityGL, GripsHighlightAndHoverScreenshot)
{
    E->AddSelected(A);
    E->DrawEditPoints();
    E->AddHighLight(C);
    QTest::mouseMove(View(), Px(4000, 4000));
    QTest::mouseMove(View(), Px(4000, 4200));
    EXPECT_FALSE(View()->CADCanvas()->ShapesOf(-9996).empty());
    View()->update();
    QTest::qWait(100);
    const QImage frame = View()->grabFramebuffer();
    const QString path = TestEnv::SaveScreenshot(nullptr, QStringLiteral("editor_grips_highlight_hover"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(frame.save(path));
    // the grip at A's left end is drawn in the grip colour (dark cyan)
    const QPoint g = Px(1000, 1000);
    int grip = 0;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const QColor c = frame.pixelColor(g + QPoint(dx, dy));
            grip += c.red() < 60 && c.green() > 60 && c.blue() > 60;
        }
    EXPECT_GT(grip, 10);
}

} // namespace
