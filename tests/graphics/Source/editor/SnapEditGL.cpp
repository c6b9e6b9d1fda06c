// Snap marks, grip editing, typed input and rubber bands, notes and hover
// hints of the edit controller on a real view form under Xvfb, driven by
// QTest as a user would drive them.
#include "EditorTestUtil.h"

#include "CADCursor.h"
#include "GLCADGraph.h"
#include "InMulStr.h"
#include "MemoTag.h"
#include "OpenGLLogicalCanvas.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>

#include <cmath>

namespace {

// Drives the edit controller through a real view: a document with three lines and a square is
// shown in a host window, and mouse and key events are sent to it. Calls such as GetPoint, GetLine
// and GetDist return only once the user has answered or cancelled, so the tests queue those
// actions with Later first and then make the call, whose waiting lets the timers fire. Grip and
// edge drags need no such call and are driven directly by clicks. Results are read from the
// entities, the input boxes, the undo message, the recording observer and the scripted prompt. The
// shapes under id -9998 are the rubber band, those under -9999 the snap mark.
class Host : public QWidget {
public:
    Host() { resize(800, 600); }
};

// Drawing (millimetres) about 0..10000 x 0..6000.
class SnapEditGL : public ::testing::Test {
protected:
    // The scripted prompt goes in before the controller exists, so that messages are recorded
    // instead of waiting for an answer. The entities are added and coloured before the view is
    // shown; anything added later has to be drawn by hand.
    void SetUp() override
    {
        Prompt0 = SetPromptService(Scripted);
        E = new TEditEntity;
        E->SetFigureManager(&Doc);
        A = AddLine(Doc, 1000, 1000, 3000, 1000);
        B = AddLine(Doc, 1000, 5000, 3000, 5000);
        D = AddLine(Doc, 4000, 500, 4000, 5500);
        Sq = AddSquare(Doc, 6000, 1000, 2000);
        for (TEntity* e : Doc.Figures())
            e->SetColor({255, 255, 255, 255});  // seen on the black view
        ASSERT_TRUE(ShowEditorView(E, H, Obs));
    }
    // The controller is deleted here, while the document and the host window, which are members,
    // still exist. The former prompt service comes back last.
    void TearDown() override
    {
        delete E;
        SetPromptService(Prompt0);
    }
    TUGForm* View() const { return E->UGForm(); }
    QPoint Px(double x, double y) const { return ViewPixel(View(), x, y); }
    TVec2 World(QPoint p) const { return ViewPoint(View(), p); }
    // A move event straight to the view: QTest's moves through the window
    // system merge or drop moves to where the pointer already is.
    void Move(QPoint p, Qt::KeyboardModifiers m = {})
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(View()->mapToGlobal(p)), Qt::NoButton, Qt::NoButton, m);
        QApplication::sendEvent(View(), &e);
    }
    void Click(QPoint p, Qt::KeyboardModifiers m = {}) { QTest::mouseClick(View(), Qt::LeftButton, m, p); }
    // The view is the timer's context, so a step still pending when the view is destroyed is
    // dropped instead of running on a dead form.
    void Later(int ms, std::function<void()> fn) { QTimer::singleShot(ms, View(), std::move(fn)); }
    void Shot(const QString& name)
    {
        View()->update();
        // The wait runs the event loop, which lets the requested repaint happen before the picture
        // is taken. Other queued steps can fire during it too.
        QTest::qWait(60);
        TestEnv::SaveScreenshot(&H, name);
    }
    // Dash styles of the rubber band's shapes.
    std::vector<uint16_t> RubberDashes() const
    {
        // Shapes whose owner is not a line canvas are skipped, so an empty result does not mean
        // that there is no rubber band.
        std::vector<uint16_t> r;
        for (TCADShape* s : View()->CADCanvas()->ShapesOf(-9998))
            if (auto* l = dynamic_cast<TCADLineCanvas*>(s->Owner()))
                r.push_back(l->DashStyle);
        return r;
    }

    std::shared_ptr<TScriptedPrompt> Scripted = std::make_shared<TScriptedPrompt>();
    std::shared_ptr<IPromptService> Prompt0;
    Host H;
    TDocument Doc;
    TEditEntity* E = nullptr;
    TSegment *A, *B, *D;
    TPoly* Sq;
    std::shared_ptr<TRecObserver> Obs;
};

TEST_F(SnapEditGL, SnapMarkFollowsTheSnappedPointWhileAPointIsAwaited)
{
    TVec2 p;
    TSegment* cross = AddLine(Doc, 3500, 3000, 4500, 3000);  // crosses D at (4000, 3000)
    cross->SetColor({255, 255, 255, 255});
    // The view is already up, so the late line has to be drawn explicitly.
    E->DrawEntity(cross);
    // All delays count from here, not from the step before. The shot in the step at 120 runs the
    // event loop for 60 ms, so the last step waits until 260 in order not to start inside it.
    Later(40, [&] { Move(Px(3000, 1000) + QPoint(3, -2)); });
    Later(120, [&] {
        EXPECT_EQ(E->CurCapturePoint().DotMode, cmVertex);
        EXPECT_EQ(View()->CADCanvas()->ShapesOf(-9999).empty(), false);
        Shot(QStringLiteral("editor-snap-vertex"));
        Move(Px(4000, 3000) + QPoint(2, 3));
    });
    Later(260, [&] {
        EXPECT_EQ(E->CurCapturePoint().DotMode, cmCross);
        Shot(QStringLiteral("editor-snap-cross"));
        Move(Px(4000, 3000) + QPoint(2, 3));
        Click(Px(4000, 3000) + QPoint(2, 3));
    });
    // Blocks until the queued click. The click lands a few pixels off, yet the point is exactly
    // the crossing because the snapped point is returned, not the mouse point.
    ASSERT_TRUE(E->GetPoint(p, Set({cmCross, cmVertex, cmNearest})));
    EXPECT_EQ(p.X, 4000);
    EXPECT_EQ(p.Y, 3000);
    // the mark goes with the command
    EXPECT_TRUE(View()->CADCanvas()->ShapesOf(-9999).empty());
}

TEST_F(SnapEditGL, GrabbingALinesEndDragsItWithTheOffsetInTheBoxes)
{
    E->FCaptureModeSet = Set({cmInput, cmAny});
    E->AddSelected(A);
    Click(Px(3000, 1000));
    ASSERT_EQ(E->CurrentCmd(), CMD_EditVertex);
    // Grabbing one end makes the opposite end, (1000, 1000), the reference from which the boxes
    // measure.
    EXPECT_EQ(E->RefPoint().X, 1000);
    EXPECT_EQ(E->RefPoint().Y, 1000);
    const QPoint to = Px(3500, 2000);
    Move(to);
    // A pixel seldom falls on a round coordinate, so the expected values come from the pixel
    // converted back, not from 3500 and 2000.
    const TVec2 w = World(to);
    ASSERT_TRUE(View()->InputBox->isVisible());
    EXPECT_EQ(View()->InputBox->LabelCaption, QStringLiteral("X"));
    // The boxes show the offset from the reference cut to a whole number, while the committed end
    // below takes the full mouse point.
    EXPECT_EQ(View()->InputBox->text(), QString::number(qint64(w.X - 1000)));
    EXPECT_EQ(View()->InputBoxEx->LabelCaption, QStringLiteral("Y"));
    EXPECT_EQ(View()->InputBoxEx->text(), QString::number(qint64(w.Y - 1000)));
    EXPECT_FALSE(View()->CADCanvas()->ShapesOf(-9998).empty());
    Shot(QStringLiteral("editor-vertex-drag"));
    Click(to);
    EXPECT_EQ(E->CurrentCmd(), CMD_Done);
    EXPECT_EQ(A->startPoint().X, 1000);
    EXPECT_EQ(A->EndPoint().X, w.X);
    EXPECT_EQ(A->EndPoint().Y, w.Y);
    // Committing the drag also clears the selection.
    EXPECT_EQ(E->SelectedCount(), 0);
    EXPECT_EQ(E->GetUndoMessage(), QStringLiteral("拖动顶点"));
}

TEST_F(SnapEditGL, CtrlAtTheLastClickOfAVertexDragAddsACopy)
{
    E->FCaptureModeSet = Set({cmAny});
    E->AddSelected(A);
    Click(Px(3000, 1000));
    ASSERT_EQ(E->CurrentCmd(), CMD_EditVertex);
    const int before = Doc.FigureCount();
    Move(Px(3500, 2000));
    Click(Px(3500, 2000), Qt::ControlModifier);
    // With Ctrl the original keeps its end at x 3000 and the changed line is appended as a new
    // entity, which is why it is looked up at the back of the list.
    EXPECT_EQ(Doc.FigureCount(), before + 1);
    EXPECT_EQ(A->EndPoint().X, 3000);
    auto* copy = dynamic_cast<TSegment*>(Doc.Figures().back());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->startPoint().X, 1000);
    EXPECT_NE(copy->EndPoint().X, 3000);
}

TEST_F(SnapEditGL, TwoSelectedStartNoGripDrag)
{
    E->FCaptureModeSet = Set({cmAny});
    E->AddSelected(A);
    E->AddSelected(B);
    // The same click on the same end starts a vertex drag when A alone is selected.
    Click(Px(3000, 1000));
    EXPECT_NE(E->CurrentCmd(), CMD_EditVertex);
    EXPECT_NE(E->CurrentCmd(), CMD_EditEdge);
}

TEST_F(SnapEditGL, InvalidVertexDragIsReportedThroughThePrompt)
{
    E->AddSelected(A);
    // The end is dragged onto the line's own start, which would leave a segment of no length. The
    // change is refused, with one message and the line untouched.
    E->DragSelectedVertex({3000, 1000}, {1000, 1000}, false);
    ASSERT_EQ(Scripted->Calls().size(), 1u);
    EXPECT_EQ(Scripted->Calls()[0].Text, QStringLiteral("顶点拖动错误"));
    EXPECT_EQ(Scripted->Calls()[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(A->EndPoint().X, 3000);
    EXPECT_FALSE(E->GetCanUndo());  // the empty step is gone
}

TEST_F(SnapEditGL, MoveOfTheSelectionByHoldAndClick)
{
    E->FCaptureModeSet = Set({cmAny});
    E->AddSelected(D);
    E->FRefPoint = {4000, 3000};
    // The move command is set up by hand: reference point, mode and shadow are what the following
    // mouse move needs to draw the rubber band.
    E->FCurrentCmdMode = CMD_Move;
    E->MakeShadow(D);
    Move(Px(4500, 3000));
    // several or non-note entities: the shadow and a dashed line
    ASSERT_FALSE(RubberDashes().empty());
    EXPECT_EQ(RubberDashes().front(), TOpenGLLogicalCanvas::DashedStyle);
    const TVec2 w = World(Px(4500, 3000));
    Click(Px(4500, 3000));
    // The sum is written as start plus displacement, so that it rounds in the same way as the move
    // and can be compared exactly.
    EXPECT_EQ(D->startPoint().X, 4000 + (w.X - 4000));
    EXPECT_EQ(E->GetUndoMessage(), QStringLiteral("平移"));
}

TEST_F(SnapEditGL, MouseTraceOfTenStepsSpansTheLastFive)
{
    QPoint p = Px(2000, 3000);
    Move(p);
    // The starting position counts as a trace point, so ten steps give eleven.
    std::vector<TVec2> pts{World(p)};
    for (int i = 0; i < 10; ++i) {
        p += QPoint(4, 0);
        Move(p);
        pts.push_back(World(p));
    }
    ASSERT_EQ(E->MouseTrace().size(), 11u);
    double five = 0;
    // Adds up the steps ending at points 6 to 10. A trace of that length reaches back to point 5,
    // which is pts[size - 6].
    for (size_t k = pts.size() - 5; k < pts.size(); ++k)
        five += (pts[k] - pts[k - 1]).Length();
    std::unique_ptr<TEntity> t(E->CreateMouseTrace(five, true));
    auto* s = dynamic_cast<TSegment*>(t.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->startPoint().X, pts[pts.size() - 6].X);
    EXPECT_EQ(s->EndPoint().X, pts.back().X);
    // With true the trace is one straight segment from its first to its last point; with false it
    // is a chain with one entity per step, five here. The caller owns the result either way.
    std::unique_ptr<TEntity> poly(E->CreateMouseTrace(five, false));
    auto* pl = dynamic_cast<TEntityCollectionBase*>(poly.get());
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->EntityCount(), 5);
}

// ---------------------------------------------------------------- typed input

TEST_F(SnapEditGL, GetLineTypedLengthAndAngleCommitStraightUp)
{
    TVec2 p;
    Later(40, [&] { Move(Px(2500, 2500)); });
    Later(100, [&] {
        ASSERT_TRUE(View()->InputBox->isVisible());
        EXPECT_EQ(View()->InputBox->LabelCaption, QStringLiteral("距离"));
        EXPECT_EQ(View()->InputBoxEx->LabelCaption, QStringLiteral("角度"));
        View()->InputBox->clear();
        QTest::keyClicks(View()->InputBox, QStringLiteral("1000"));
        // Typing takes the boxes away from the mouse: FEnabled is false until the input is
        // committed or dropped.
        EXPECT_FALSE(E->FEnabled);
        View()->InputBoxEx->clear();
        QTest::keyClicks(View()->InputBoxEx, QStringLiteral("90"));
        // Return in one box commits both: length 1000 at 90 degrees from (1000, 1000) gives (1000,
        // 2000).
        QTest::keyClick(View()->InputBox, Qt::Key_Return);
    });
    ASSERT_TRUE(E->GetLine({1000, 1000}, p, Set({cmInput, cmAny})));
    EXPECT_NEAR(p.X, 1000, 1e-9);
    EXPECT_NEAR(p.Y, 2000, 1e-9);
    EXPECT_TRUE(E->FEnabled);
    EXPECT_FALSE(View()->InputBox->isVisible());
    EXPECT_EQ(Obs->OfKind(3).last(), QStringLiteral("1000,2000"));
}

struct TypedCase {
    const char* Text;
    double Want;
};

TEST_F(SnapEditGL, GetDistEvaluatesAndTruncates)
{
    // A product is evaluated to 1000 and 12.7 loses its fraction. The broken expression counts as
    // 0 and still ends the call with success.
    for (const TypedCase& c : {TypedCase{"500*2", 1000}, TypedCase{"12.7", 12}, TypedCase{"1/0+", 0}}) {
        SCOPED_TRACE(c.Text);
        // Starts at a value no case expects, so the 0 of the last case must have been written by
        // the call.
        double d = -1;
        Later(40, [&] { Move(Px(2500, 2500)); });
        Later(100, [&] {
            View()->InputBox->clear();
            QTest::keyClicks(View()->InputBox, QString::fromLatin1(c.Text));
            QTest::keyClick(View()->InputBox, Qt::Key_Return);
        });
        ASSERT_TRUE(E->GetDist({1000, 1000}, d, Set({cmInput, cmAny})));
        EXPECT_EQ(d, c.Want);
    }
}

TEST_F(SnapEditGL, GetAngleBringsTypedTurnsBack)
{
    // Whole turns are taken off: 725 - 720 is 5 and -400 + 360 is -40. Exactly -360 is kept as it
    // is, where a plain remainder would give 0.
    for (const TypedCase& c : {TypedCase{"725", 5}, TypedCase{"-400", -40}, TypedCase{"-360", -360}}) {
        SCOPED_TRACE(c.Text);
        double a = 0;
        Later(40, [&] { Move(Px(2500, 2500)); });
        Later(100, [&] {
            EXPECT_EQ(View()->InputBox->LabelCaption, QStringLiteral("角度"));
            View()->InputBox->clear();
            QTest::keyClicks(View()->InputBox, QString::fromLatin1(c.Text));
            QTest::keyClick(View()->InputBox, Qt::Key_Return);
        });
        ASSERT_TRUE(E->GetAngle({1000, 1000}, 0, 0, a, Set({cmInput, cmAny})));
        EXPECT_EQ(a, c.Want);
    }
}

TEST_F(SnapEditGL, ADigitFreezesTheBoxesAndEscFreesThem)
{
    TVec2 p;
    Later(40, [&] { Move(Px(2500, 2500)); });
    Later(100, [&] {
        View()->InputBox->clear();
        QTest::keyClick(View()->InputBox, Qt::Key_5);
        EXPECT_FALSE(E->FEnabled);
        Move(Px(2000, 2000));
        // While the boxes are frozen a mouse move must not overwrite what was typed.
        EXPECT_EQ(View()->InputBox->text(), QStringLiteral("5"));
        QTest::keyClick(View()->InputBox, Qt::Key_Escape);
        EXPECT_TRUE(E->FEnabled);
        // One pixel further on, so that the view sees a new position and refills the box. Without
        // a reference point the box shows the drawing coordinate itself, cut to a whole number.
        Move(Px(2000, 2000) + QPoint(1, 1));
        EXPECT_EQ(View()->InputBox->text(), QString::number(qint64(World(Px(2000, 2000) + QPoint(1, 1)).X)));
        // keys that change nothing leave the boxes following
        QTest::keyClick(View()->InputBox, Qt::Key_Backspace);
        EXPECT_TRUE(E->FEnabled);
        QTest::keyClick(View()->InputBox, Qt::Key_Minus);
        EXPECT_FALSE(E->FEnabled);
        // Esc only gives the boxes back to the mouse, as above; the pending GetPoint is ended by
        // CancelCommand, which makes it return false.
        QTest::keyClick(View()->InputBox, Qt::Key_Escape);
        E->CancelCommand(true);
    });
    EXPECT_FALSE(E->GetPoint(p, Set({cmInput, cmAny})));
}

TEST_F(SnapEditGL, BoxesStayInsideTheView)
{
    TVec2 p;
    // The right edge, the bottom right corner and the top left corner: near the first two, boxes
    // placed beside the pointer would run out of the view unless they are shifted.
    for (QPoint at : {QPoint(View()->width() - 3, 100), QPoint(View()->width() - 3, View()->height() - 3),
                      QPoint(2, 2)}) {
        Later(40, [&] { Move(at); });
        Later(100, [&] {
            for (QLineEdit* b : {static_cast<QLineEdit*>(View()->InputBox), static_cast<QLineEdit*>(View()->InputBoxEx)}) {
                EXPECT_TRUE(b->isVisible());
                EXPECT_GE(b->x(), 0);
                EXPECT_LE(b->x() + b->width(), View()->width());
                EXPECT_GE(b->y(), 0);
                EXPECT_LE(b->y() + b->height(), View()->height());
            }
            E->CancelCommand(true);
        });
        EXPECT_FALSE(E->GetPoint(p, Set({cmInput, cmAny})));
    }
}

TEST_F(SnapEditGL, WithoutInputNoBoxShowsYetEnterInTheViewMoves)
{
    TVec2 p;
    Later(40, [&] {
        Move(Px(2500, 2500));
        EXPECT_FALSE(View()->InputBox->isVisible());
        EXPECT_FALSE(View()->InputBoxEx->isVisible());
        View()->setFocus();
        // Emptied so that the entry of kind 2 checked below can only come from the Return key, not
        // from the earlier mouse move.
        Obs->Texts.clear();
        QTest::keyClick(View(), Qt::Key_Return);
        EXPECT_FALSE(Obs->OfKind(2).isEmpty());
        EXPECT_FALSE(View()->InputBox->isVisible());
        E->CancelCommand(true);
    });
    EXPECT_FALSE(E->GetPoint(p, Set({cmAny})));
}

TEST_F(SnapEditGL, RectangleRubberBandIsDashedFromRightToLeft)
{
    TVec2 p;
    Later(40, [&] {
        // The fixed corner is (2000, 2000). Going to x 3000 runs left to right and gives solid
        // lines; going to x 1000 runs the other way and gives dashed ones.
        Move(Px(3000, 3000));
        auto dashes = RubberDashes();
        ASSERT_FALSE(dashes.empty());
        for (uint16_t d : dashes)
            EXPECT_EQ(d, TOpenGLLogicalCanvas::SolidStyle);
        Move(Px(1000, 1000));
        dashes = RubberDashes();
        ASSERT_FALSE(dashes.empty());
        for (uint16_t d : dashes)
            EXPECT_EQ(d, TOpenGLLogicalCanvas::DashedStyle);
        Shot(QStringLiteral("editor-rect-crossing"));
        E->CancelCommand(true);
    });
    EXPECT_FALSE(E->GetRect({2000, 2000}, p, Set({cmAny})));
}

TEST_F(SnapEditGL, TraceDrawsTheCallersRubberBandAndMark)
{
    int calls = 0;
    TVec2 p;
    E->Trace(
        [&](TUniCanvas*, TVec2&, TVec2&, double&, double&, const TVec2&, bool& handle) {
            ++calls;
            // Reports the drawing as done by the caller, in place of the controller's own rubber
            // band.
            handle = true;
        },
        [](TUGForm* f) -> TCADCursor* { return new TXCursor2D(f); },
        [&] {
            // Queued inside the traced action, because GetLine blocks there and the hooks are set
            // only while Trace runs.
            Later(40, [&] { Move(Px(2500, 2500)); });
            Later(100, [&] { Click(Px(2500, 2500)); });
            EXPECT_TRUE(E->GetLine({1000, 1000}, p, Set({cmAny})));
        });
    EXPECT_GE(calls, 1);
    // The caller's cursor and drawing hook last no longer than Trace; leftovers would take effect
    // in the next command.
    EXPECT_EQ(E->FCurCursor, nullptr);
    EXPECT_FALSE(E->FCurDrawMouseTrackProc);
}

// ---------------------------------------------------------------- edge drags

TEST_F(SnapEditGL, EdgeDraggedOutwardOffsetsByTheNumberInTheDistanceBox)
{
    E->FCaptureModeSet = Set({cmInput, cmAny});
    E->AddSelected(Sq);
    // The middle of the square's bottom side, 1000 units from either corner, so the click takes
    // the edge and not a vertex.
    Click(Px(7000, 1000));
    ASSERT_EQ(E->CurrentCmd(), CMD_EditEdge);
    const QPoint to = Px(7000, 900);
    Move(to);
    ASSERT_TRUE(View()->InputBox->isVisible());
    EXPECT_EQ(View()->InputBox->LabelCaption, QStringLiteral("距离"));
    bool ok = false;
    const int shown = View()->InputBox->text().toInt(&ok);
    ASSERT_TRUE(ok);
    // The pointer is only about 100 units outside, since the pixel is rounded and the box shows
    // whole numbers.
    EXPECT_NEAR(shown, 100, 15);
    Shot(QStringLiteral("editor-edge-drag"));
    Click(to);
    EXPECT_EQ(E->CurrentCmd(), CMD_Done);
    // The side moves by the whole number shown in the box, not by the exact mouse distance, and
    // the top side stays at y 3000.
    EXPECT_NEAR(Sq->Range().BottomLeft.Y, 1000 - shown, 1e-6);
    EXPECT_NEAR(Sq->Range().TopRight.Y, 3000, 1e-6);
    EXPECT_EQ(E->GetUndoMessage(), QStringLiteral("拖动边"));
}

TEST_F(SnapEditGL, TypedEdgeOffsetAndAnInvalidOne)
{
    E->FCaptureModeSet = Set({cmInput, cmAny});
    E->AddSelected(Sq);
    Click(Px(7000, 1000));
    ASSERT_EQ(E->CurrentCmd(), CMD_EditEdge);
    Move(Px(7000, 950));
    View()->InputBox->clear();
    QTest::keyClicks(View()->InputBox, QStringLiteral("250"));
    QTest::keyClick(View()->InputBox, Qt::Key_Return);
    // The typed 250 counts, not the 50 units the mouse had moved: 1000 - 250 is 750. A positive
    // number goes outward.
    EXPECT_NEAR(Sq->Range().BottomLeft.Y, 750, 1e-6);
    // the bottom side onto the top one leaves no polygon
    E->AddSelected(Sq);
    TSeg2D seg;
    Sq->CheckClockWise();
    const int index = Sq->GetSegByPoint({7000, 750}, 1, seg);
    ASSERT_GE(index, 0);
    // Negative offsets go inward: from y 750, 2250 units up is y 3000, where the top side lies.
    E->OffsetSelectedEdge(index, -2250, false);
    ASSERT_EQ(Scripted->Calls().size(), 1u);
    EXPECT_EQ(Scripted->Calls()[0].Text, QStringLiteral("边拖动错误"));
    EXPECT_NEAR(Sq->Range().BottomLeft.Y, 750, 1e-6);
}

// ---------------------------------------------------------------- notes and hints

TEST_F(SnapEditGL, AddNoteCreateNoteTagAndDeleteNote)
{
    TPiZhu* n = E->AddNote(ARectOfCoords(0, 0, 2000, 1000), QStringLiteral("k1"), QStringLiteral("看这里"), 250);
    EXPECT_EQ(n->TextHeight(), 250);
    // The actual height is 1.2 times the text height: 250 gives 300.
    EXPECT_EQ(n->ActualHeight(), 300);
    EXPECT_EQ(n->Location().X, 3000);
    EXPECT_EQ(n->Location().Y, 1700);
    EXPECT_FALSE(n->CircleFrame());
    EXPECT_TRUE(n->DrawFrame());
    EXPECT_EQ(n->RefData(), QStringLiteral("k1"));
    EXPECT_EQ(n->Text(), QStringLiteral("看这里"));
    EXPECT_EQ(E->GetUndoMessage(), QString());  // recorded only inside an open step
    // The tag is only created, not put into the document, so it belongs to the caller. It has a
    // circle frame, where AddNote makes a note without one.
    std::unique_ptr<TPiZhu> tag(E->CreateNoteTag({0, 0}, {100, 200}, 100));
    EXPECT_TRUE(tag->CircleFrame());
    EXPECT_EQ(tag->InsertPoint().X, tag->Location().X);
    // a shared id deletes only the first note
    TPiZhu* n2 = E->AddNote(ARectOfCoords(0, 2000, 500, 2500), QStringLiteral("k1"), QStringLiteral("二"), 250);
    const int before = Doc.FigureCount();
    E->DeleteNote(QStringLiteral("k1"));
    EXPECT_EQ(Doc.FigureCount(), before - 1);
    // The second note with the same id must survive, so it is looked up by its address.
    EXPECT_NE(std::find(Doc.Figures().begin(), Doc.Figures().end(), n2), Doc.Figures().end());
    // An id that no note has changes nothing.
    E->DeleteNote(QStringLiteral("none"));
    EXPECT_EQ(Doc.FigureCount(), before - 1);
}

// The point of a note that picks it.
TVec2 NotePickPoint(TEditEntity* e, TPiZhu* n)
{
    // Not every point of the tag area has to pick the note, so the lower left corner, the middle
    // of the left side and the text location are tried in turn. If none picks it the corner comes
    // back all the same, so a caller that depends on the pick has to check it.
    const TARect r = n->TagArea();
    for (TVec2 p : {r.BottomLeft, TVec2(r.BottomLeft.X, (r.BottomLeft.Y + r.TopRight.Y) / 2), n->Location()})
        if (e->FindEntity(p) == n)
            return p;
    return r.BottomLeft;
}

TEST_F(SnapEditGL, DoubleClickOnANoteEditsItsText)
{
    TPiZhu* n = E->AddNote(ARectOfCoords(500, 2000, 2500, 3000), QStringLiteral("k"), QStringLiteral("旧"), 250);
    const TVec2 at = NotePickPoint(E, n);
    ASSERT_EQ(E->FindEntity(at), n);
    QString title;
    auto answer = [&](bool ok, const QString& text) {
        // The answer is queued before the double click, because the modal dialog keeps that call
        // from returning. ok and text are copied, as the parameters are gone when the timer fires;
        // the title is written by reference to a variable of the test.
        Later(80, [&, ok, text] {
            auto* dlg = dynamic_cast<TInMulStrsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            title = dlg->windowTitle();
            dlg->Memo1->setPlainText(text);
            QTest::mouseClick(ok ? dlg->BitBtn1 : dlg->BitBtn2, Qt::LeftButton);
        });
    };
    auto dblClick = [&] {
        const QPoint px = Px(at.X, at.Y);
        // A real double click begins with an ordinary click, so that is sent before the double
        // click event.
        Click(px);
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(px), QPointF(View()->mapToGlobal(px)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(View(), &e);
    };
    answer(false, QStringLiteral("不要"));
    dblClick();
    EXPECT_EQ(title, QStringLiteral("输入批注"));
    // Cancelling leaves both the text and the changed flag alone, although the memo already held
    // other words.
    EXPECT_FALSE(E->NoteChanged());
    EXPECT_EQ(n->Text(), QStringLiteral("旧"));
    answer(true, QStringLiteral("新\n第二行"));
    dblClick();
    EXPECT_TRUE(E->NoteChanged());
    // The memo's line break is stored in the note as carriage return plus line feed.
    EXPECT_EQ(n->Text(), QStringLiteral("新\r\n第二行"));
    EXPECT_EQ(E->SelectedCount(), 0);
}

TEST_F(SnapEditGL, HoverOverANoteShowsItsTextInATooltip)
{
    TPiZhu* n = E->AddNote(ARectOfCoords(500, 2000, 2500, 3000), QStringLiteral("k"), QStringLiteral("批注文字"), 250);
    auto tip = [&](QPoint at) {
        // A tip left from the call before would be mistaken for a new one, so it is hidden and
        // given time to go.
        QToolTip::hideText();
        QTest::qWait(400);  // the tip fades out on a timer
        Move(at);
        // The help event is sent directly, so the test does not depend on how long the pointer has
        // to rest.
        QHelpEvent e(QEvent::ToolTip, at, View()->mapToGlobal(at));
        QApplication::sendEvent(View(), &e);
        QTest::qWait(50);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const TVec2 on = NotePickPoint(E, n);
    EXPECT_EQ(tip(Px(on.X, on.Y)), QStringLiteral("批注文字"));
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("editor-note-hint"));
    EXPECT_EQ(tip(Px(4000, 4000)), QString());  // a plain line
    // The note's tooltip appears in the default style only; the same point gives none under the
    // two other styles and works again once the default is back.
    E->SetHintStyle(hsRow);
    EXPECT_EQ(tip(Px(on.X, on.Y)), QString());
    E->SetHintStyle(hsDisable);
    EXPECT_EQ(tip(Px(on.X, on.Y)), QString());
    E->SetHintStyle(hsDefault);
    EXPECT_EQ(tip(Px(on.X, on.Y)), QStringLiteral("批注文字"));
}

// A hint service that takes over the notes' hints.
struct THintService : IHintToolManager {
    void HideHint() override {}
    // Claims the hints of notes only, and only while Own is set, so one object can serve both
    // cases of the test below.
    bool ShowsHintFor(const QString& className) override { return className == QLatin1String("TPiZhu") && Own; }
    bool Own = false;
};

TEST_F(SnapEditGL, WithAHintServiceSeveralNotesShowTheirTextsTogether)
{
    THintService service;
    E->FHintMan = &service;
    TPiZhu* a = E->AddNote(ARectOfCoords(500, 2000, 2500, 3000), QStringLiteral("a"), QStringLiteral(" 甲 "), 250);
    // Both notes get the same rectangle, so that one point hits both.
    E->AddNote(ARectOfCoords(500, 2000, 2500, 3000), QStringLiteral("b"), QStringLiteral("乙"), 250);
    const TVec2 on = NotePickPoint(E, a);
    const QPoint px = Px(on.X, on.Y);
    QString hint;
    int32_t id = 0;
    E->DoHintCheck(View(), px.x(), px.y(), hint, id);
    EXPECT_NE(id, 0);
    // The texts are joined first and trimmed afterwards: the leading blank of the first note is
    // gone, but the one before the line break stays.
    EXPECT_EQ(hint, QStringLiteral("甲 \r\n乙"));
    service.Own = true;
    hint.clear();
    id = 0;
    E->DoHintCheck(View(), px.x(), px.y(), hint, id);
    // Once the service claims the notes, the controller gives neither a text nor an id of its own.
    EXPECT_EQ(id, 0);
    EXPECT_EQ(hint, QString());
    // a hint already up: only the identity comes back
    id = 7;
    // The service still claims the notes here, yet a non-zero id passed in is answered with
    // another non-zero id.
    E->DoHintCheck(View(), px.x(), px.y(), hint, id);
    EXPECT_NE(id, 7);
    EXPECT_NE(id, 0);
    // The service lives on this test's stack, and the controller is deleted only later in
    // TearDown, so the pointer is cleared first.
    E->FHintMan = nullptr;
}

TEST_F(SnapEditGL, MovingOneNotePreviewsTheNoteSeveralShowTheShadow)
{
    TPiZhu* n = E->AddNote(ARectOfCoords(500, 2000, 2500, 3000), QStringLiteral("k"), QStringLiteral("移动"), 250);
    E->FCaptureModeSet = Set({cmAny});
    E->AddSelected(n);
    E->FRefPoint = n->Location();
    E->FCurrentCmdMode = CMD_Move;
    Move(Px(n->Location().X + 1000, n->Location().Y));
    const size_t noteShapes = View()->CADCanvas()->ShapesOf(-9998).size();
    // A single selected note is previewed with its own shapes, so there is more than the one
    // connecting line.
    EXPECT_GT(noteShapes, 1u);
    Shot(QStringLiteral("editor-note-move"));
    E->AddSelected(D);
    Move(Px(n->Location().X + 1200, n->Location().Y));
    // With a second entity selected the note's preview is gone, and one dashed line is the only
    // line canvas in the rubber band.
    EXPECT_EQ(RubberDashes(), std::vector<uint16_t>{TOpenGLLogicalCanvas::DashedStyle});
    const TARect tag = n->TagArea();
    const TVec2 loc = n->Location();
    E->MoveSelected({100, 0}, false);
    // the note travels without its tag area
    EXPECT_EQ(n->Location().X, loc.X + 100);
    EXPECT_EQ(n->TagArea().BottomLeft.X, tag.BottomLeft.X);
}

} // namespace
