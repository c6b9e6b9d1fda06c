// The drawing page docked on a real view form under Xvfb: the tools driven by
// QTest clicks and queued values, the chains with their keys, copy and paste
// through the X clipboard (also from a second process), the search dialog,
// a modify tool and an in-place text editor registered by the test.
#include "EditorTestUtil.h"

#include "Arc.h"
#include "AsmTextDlg.h"
#include "CADBlock.h"
#include "CADPolyLine.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Cliper.h"
#include "DocumentEx.h"
#include "GrpEditor.h"
#include "InsertRect.h"
#include "Prompt.h"
#include "PropertyEditor.h"
#include "StorageFileMan.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "UniCanvas.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QtTest/QTest>

#include <cmath>

namespace {

// A fixed size keeps the scale between pixels and millimetres the same from test to test.
class Host : public QWidget {
public:
    Host() { resize(800, 600); }
};

// Drawing in millimetres, about 0..10000 x 0..6000.
class GrpEditorGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStorageServices();  // the clipboard keeps its memos in a storage file
        G = new TGrpEditor;
        // These two lines give ZoomAll an extent of 10000 by 6000. They also mean that every test
        // starts with two entities, so the first drawn one makes the count 3.
        AddLine(*G->ActiveDocument(), 0, 0, 10000, 0);
        AddLine(*G->ActiveDocument(), 0, 6000, 10000, 6000);
        G->DockToWindow(&H, false);
        H.show();
        H.activateWindow();
        // The view must really be on screen before it is zoomed and clicked, hence the long
        // timeout for a slow display server.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&H, 60000));
        G->FormView();
        G->ZoomAll();
        QTest::qWait(30);
        // Registered after the page is set up, so the recorded messages begin with the test's own
        // commands.
        Obs = std::make_shared<TRecObserver>();
        G->RegisterObserver(Obs);
    }
    // The page is docked on H, a member that is destroyed after TearDown, so the page goes while
    // its host window still exists.
    void TearDown() override { delete G; }
    TUGForm* View() const { return G->UGForm(); }
    // Screen coordinates are whole pixels, so the point returned is only near the wanted one.
    // Tests therefore compare results with World(Px(...)) and not with the numbers they passed in.
    QPoint Px(double x, double y) const
    {
        int sx, sy;
        View()->WorldToScreen2D(x, y, sx, sy);
        return {sx, sy};
    }
    // Maps a pixel back and cuts off the fraction, which gives the whole millimetres that a click
    // on that pixel is expected to yield.
    TVec2 World(QPoint p) const
    {
        double x, y;
        View()->ScreenToWorld2D(p.x(), p.y(), x, y);
        return {std::trunc(x), std::trunc(y)};
    }
    void Click(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseClick(View(), b, {}, p); }
    // Steps run one after another, each a little later, while a command waits.
    void Script(std::vector<std::function<void()>> steps)
    {
        // Call this before the command: the command waits for input in an event loop, and the
        // timers fire inside it at 60, 120, 180 ms and so on. Whatever a step captures by
        // reference must live until the command returns. The view is the timers' context, so they
        // do not fire once it is gone.
        int at = 60;
        for (auto& s : steps) {
            QTimer::singleShot(at, View(), std::move(s));
            at += 60;
        }
    }
    void Key(int key, TShiftState shift = 0)
    {
        // A key is first offered to DoCheckKey and goes on to DoKeyDown if it was not handled
        // there, so shortcuts take precedence over the tools.
        bool handled = false;
        G->DoCheckKey(key, shift, handled);
        if (!handled)
            G->DoKeyDown(View(), key, shift);
    }
    int Count() { return G->ActiveDocument()->Entities().Count(); }
    // Needs at least one entity; the two lines from SetUp guarantee that unless a test removes
    // them.
    TEntity* Last() { return static_cast<TEntity*>(G->ActiveDocument()->Entities().Items(Count() - 1)); }
    QString Shot(const QString& name)
    {
        // The wait lets the requested repaint happen before the frame is read. SaveScreenshot
        // supplies the path, and the frame taken from the view itself is then written there.
        View()->update();
        QTest::qWait(100);
        const QImage frame = View()->grabFramebuffer();
        const QString path = TestEnv::SaveScreenshot(nullptr, name);
        EXPECT_FALSE(path.isEmpty());
        EXPECT_TRUE(frame.save(path));
        return path;
    }

    Host H;
    TGrpEditor* G = nullptr;
    std::shared_ptr<TRecObserver> Obs;
    TScopedPrompt Prompt;
};

TEST_F(GrpEditorGL, LineByTwoClicksAndCircleByDiameter)
{
    // The pixels are worked out before the script runs and reused in the checks, so both sides go
    // through the same rounding.
    const QPoint a = Px(1000, 1000), b = Px(4000, 2000);
    Script({[&] { Click(a); }, [&] { Click(b); }});
    G->DrawLine();
    ASSERT_EQ(Count(), 3);
    auto* s = dynamic_cast<TSegment*>(Last());
    ASSERT_NE(s, nullptr);
    // The drawn point equals the rounded position of the click, which may differ from 1000 by part
    // of a pixel.
    EXPECT_EQ(s->startPoint().X, World(a).X);
    EXPECT_EQ(s->EndPoint().Y, World(b).Y);
    EXPECT_TRUE(Obs->OfKind(1).contains(QStringLiteral("请指定终点(x,y):")));

    Script({[&] { Click(Px(5000, 3000)); }, [&] { Click(Px(7000, 3000)); }});
    G->DrawCircle();  // by diameter
    auto* c = dynamic_cast<TCircle*>(Last());
    ASSERT_NE(c, nullptr);
    // The two clicks are the ends of the diameter, so the radius is half their distance.
    EXPECT_NEAR(c->Radius(), (World(Px(7000, 3000)).X - World(Px(5000, 3000)).X) / 2, 1e-9);

    // A command that draws nothing adds no entity and leaves the page at its idle prompt.
    G->RunDrawTool(QStringLiteral("_showall"));
    EXPECT_EQ(Obs->OfKind(1).last(), QStringLiteral("请选择或输入操作命令:"));
    EXPECT_EQ(Count(), 4);
}

TEST_F(GrpEditorGL, TypedValuesEndTheInputs)
{
    // The second box is not there for every input, hence the test. It has to be filled before
    // Return, because Return ends the input with whatever both boxes hold.
    auto type = [this](const QString& a, const QString& b) {
        View()->InputBox->setText(a);
        if (View()->InputBoxEx)
            View()->InputBoxEx->setText(b);
        QTest::keyClick(View()->InputBox, Qt::Key_Return);
    };
    const QPoint o = Px(3000, 3000);
    Script({[&] { Click(o); }, [&] { type(QStringLiteral("500"), QString()); }});
    G->RunDrawTool(QStringLiteral("_CIRCLE"));
    auto* c = dynamic_cast<TCircle*>(Last());
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->Radius(), 500);
    // a line's end typed as length and angle from its start
    Script({[&] { type(QStringLiteral("1000"), QStringLiteral("2000")); },
            [&] { type(QStringLiteral("1500"), QStringLiteral("90")); }});
    // The first pair is read as x and y. The second is a length of 1500 at 90 degrees from (1000,
    // 2000), which ends at (1000, 3500).
    G->DrawLine();
    auto* s = dynamic_cast<TSegment*>(Last());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->startPoint().X, 1000);
    EXPECT_EQ(s->startPoint().Y, 2000);
    EXPECT_NEAR(s->EndPoint().X, 1000, 1e-6);
    EXPECT_NEAR(s->EndPoint().Y, 3500, 1e-6);
}

TEST_F(GrpEditorGL, EveryToolByClicksAndQueuedValuesScreenshot)
{
    // One row of the table: the clicks and queued values for a tool, and the class it must
    // produce. With a null class just the entity count is checked.
    struct Step {
        const char* name;
        std::vector<TVec2> clicks;
        std::vector<double> values;  // queued before the first click
        const TClassInfo* made;
    };
    const std::vector<Step> steps = {
        {"_LINE", {{500, 500}, {2500, 1500}}, {}, TSegment::StaticClass()},
        {"_CIRCLE", {{4000, 1000}}, {600}, TCircle::StaticClass()},
        {"_DCIRCLE", {{5500, 1000}, {6500, 1000}}, {}, TCircle::StaticClass()},
        {"_RECT", {{7000, 500}, {9000, 1500}}, {}, TRect::StaticClass()},
        {"_DRECT", {{500, 2500}}, {30}, nullptr},
        {"_ARC", {{3000, 2500}}, {900}, nullptr},
        {"_DARC", {{5000, 2500}, {6000, 3300}, {7000, 2500}}, {}, TArc::StaticClass()},
        {"_SARC", {{8500, 2500}, {8000, 2500}}, {180}, TArc::StaticClass()},
        {"_CARC", {{1500, 4500}, {2300, 4500}}, {90}, TArc::StaticClass()},
        {"_AARC", {{3500, 4000}}, {700}, nullptr},
        {"_BARC", {{5000, 4000}}, {500}, nullptr},
        {"_ABARC", {{7000, 4000}}, {500}, nullptr},
        {"_POINT", {{9500, 5000}}, {}, TPointFigure::StaticClass()},
    };
    for (const Step& st : steps) {
        const QString name = QString::fromLatin1(st.name);
        TDrawToolBase* tool = G->DrawTool(name);
        ASSERT_NE(tool, nullptr);
        const int before = Count();
        // The steps are collected here and run later inside RunDrawTool, so each copies its point
        // instead of referring to the loop variable.
        std::vector<std::function<void()>> script;
        for (const TVec2& p : st.clicks)
            script.push_back([this, p] { Click(Px(p.X, p.Y)); });
        if (name == QStringLiteral("_DRECT")) {
            // The angle waits in the queue while both corners come from clicks: the first from the
            // table, the opposite one added below.
            tool->QueueValue(30);
            script.push_back([this] { Click(Px(2500, 3500)); });
        } else if (name.endsWith(QStringLiteral("ARC")) && st.clicks.size() == 1) {
            // two-point arcs: first point clicked, radius queued, second point queued
            const TVec2 p0 = World(Px(st.clicks[0].X, st.clicks[0].Y));
            // The second point lies 1.5 radii away, less than the diameter, so an arc exists: with
            // radius 900 the chord is 1350, under 1800. It is measured from the rounded click,
            // because that is where the arc really starts. Tools such as _DARC end in ARC as well
            // but have more than one click, so they take the last branch.
            tool->QueueValue(st.values[0]);
            tool->QueuePoint(p0 + TVec2(st.values[0] * 1.5, 0));
        } else {
            // A queued value is used when the tool asks for one. For _CIRCLE the click gives the
            // centre and the waiting 600 then ends the radius input.
            for (double v : st.values)
                tool->QueueValue(v);
        }
        Script(script);
        G->RunDrawTool(name);
        // Checked for each tool, so a tool that silently added nothing is named in the failure.
        ASSERT_EQ(Count(), before + 1) << st.name;
        if (st.made)
            EXPECT_EQ(Last()->ClassType(), st.made) << st.name;
        Last()->SetColor(TByteColor{255, 255, 255, 255});
        G->ReDrawEntity(Last());
    }
    // A refused drawing shows a message, so an empty list means that no tool complained.
    EXPECT_TRUE(Prompt->Calls().empty());
    Shot(QStringLiteral("grpeditor_every_tool"));
}

TEST_F(GrpEditorGL, PolylineOfTwoPiecesEachStartingAtThePreviousEnd)
{
    const QPoint a = Px(1000, 1000), b = Px(3000, 1000), c = Px(3000, 3000);
    bool yellowSeen = false;
    // Three clicks make two pieces, since each piece starts where the one before it ended. The
    // mouse is then moved so that the next piece is shown following it.
    Script({[&] { Click(a); }, [&] { Click(b); }, [&] { Click(c); }, [&] { QTest::mouseMove(View(), Px(5000, 4000)); },
            [&] {
                EXPECT_EQ(G->Chain()->ChainCount(), 2);
                // Pieces of a chain still being drawn are yellow.
                yellowSeen = G->Chain()->Pieces().front()->Color().Color == TByteColor{255, 255, 0, 255}.Color;
                // The right click ends the chain. It is set for 200 ms because Shot runs the event
                // loop for 100 ms first, and the chain must still be open when the frame is read.
                QTimer::singleShot(200, View(), [&] { Click(Px(5000, 4000), Qt::RightButton); });
                Shot(QStringLiteral("grpeditor_chain_in_progress"));
            }});
    G->DrawMultiLine();
    EXPECT_TRUE(yellowSeen);
    // The two pieces become one polyline, so the count rises by one.
    ASSERT_EQ(Count(), 3);
    auto* pl = dynamic_cast<TPolyLine*>(Last());
    ASSERT_NE(pl, nullptr);
    ASSERT_EQ(pl->GetEntityCount(), 2);
    EXPECT_EQ(static_cast<TSegment*>(pl->GetEntity(1))->startPoint().X, World(b).X);
    EXPECT_TRUE(Obs->OfKind(1).contains(QStringLiteral("请指定终点(x,y),R或Ctr+Z返回上一点:")));
    EXPECT_FALSE(G->InDrawChain());
    EXPECT_TRUE(G->GetCanUndo());
}

TEST_F(GrpEditorGL, EscapeDuringAChainLeavesNothingAndNoUndoStep)
{
    // One piece is already placed when Escape comes. It is thrown away with the chain, and no undo
    // step remains.
    Script({[&] { Click(Px(1000, 1000)); }, [&] { Click(Px(3000, 1000)); }, [&] { Key(Qt::Key_Escape); }});
    G->DrawMultiLine();
    EXPECT_EQ(Count(), 2);
    EXPECT_FALSE(G->GetCanUndo());
}

TEST_F(GrpEditorGL, RAndCtrlZRemoveTheLastPieceAndCtrlZWithNoneUndoes)
{
    // This line is finished before the chain starts, so there is a step for the last Ctrl+Z to
    // undo.
    Script({[&] { Click(Px(1000, 1000)); }, [&] { Click(Px(3000, 1000)); }});
    G->DrawLine();
    ASSERT_EQ(Count(), 3);
    int afterR = -1, afterZ = -1;
    // Three clicks give two pieces. R takes the count to 1 and Ctrl+Z to 0; the next Ctrl+Z finds
    // no piece and undoes the earlier line, from 3 entities back to 2. Escape then ends the chain,
    // which would otherwise keep waiting.
    Script({[&] { Click(Px(1000, 2000)); }, [&] { Click(Px(3000, 2000)); }, [&] { Click(Px(3000, 4000)); },
            [&] {
                Key(Qt::Key_R);
                afterR = G->Chain()->ChainCount();
            },
            [&] {
                Key(Qt::Key_Z, ssCtrl);
                afterZ = G->Chain()->ChainCount();
            },
            [&] { Key(Qt::Key_Z, ssCtrl); },  // nothing drawn: the line is undone
            [&] { Key(Qt::Key_Escape); }});
    G->DrawMultiLine();
    EXPECT_EQ(afterR, 1);
    EXPECT_EQ(afterZ, 0);
    EXPECT_EQ(Count(), 2);
}

TEST_F(GrpEditorGL, PolygonOfOneArcBecomesTwoHalfArcsAndTheChord)
{
    const QPoint a = Px(2000, 2000);
    // The chain's segment tool is reached from inside the running command. Radius and second point
    // are queued before the click, so once the click gives the first point the arc completes by
    // itself. The chord of 1500 fits a radius of 1000, whose diameter is 2000.
    Script({[&] {
                TDrawToolBase* seg = G->Chain()->SegmentTool();
                seg->QueueValue(1000);
                seg->QueuePoint(World(a) + TVec2(1500, 0));
                Click(a);
            },
            [&] { Click(Px(5000, 5000), Qt::RightButton); }});
    G->RunDrawTool(QStringLiteral("_POLY"), QStringLiteral("_ARC"));
    ASSERT_EQ(Count(), 3);
    auto* p = dynamic_cast<TPoly*>(Last());
    ASSERT_NE(p, nullptr);
    // The arc is stored as two equal halves, and the straight third segment closes the outline.
    ASSERT_EQ(p->SegCnt(), 3);
    EXPECT_TRUE(p->GetSeg(0).IsArc());
    EXPECT_TRUE(p->GetSeg(1).IsArc());
    EXPECT_FALSE(p->GetSeg(2).IsArc());
    EXPECT_NEAR(std::fabs(p->GetSeg(0).SweepAngle), std::fabs(p->GetSeg(1).SweepAngle), 1e-9);
    EXPECT_TRUE(p->Filled());
}

TEST_F(GrpEditorGL, PolygonEndingOnItsStartGetsNoClosingSide)
{
    const QPoint a = Px(1000, 1000), b = Px(4000, 1000), c = Px(4000, 4000);
    // The fourth click returns to the first point, so the three sides are already closed; a
    // closing side would make the count 4.
    Script({[&] { Click(a); }, [&] { Click(b); }, [&] { Click(c); }, [&] { Click(a); },
            [&] { Click(Px(6000, 5000), Qt::RightButton); }});
    G->RunDrawTool(QStringLiteral("_POLY"));
    auto* p = dynamic_cast<TPoly*>(Last());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->SegCnt(), 3);
}

TEST_F(GrpEditorGL, CopyAndPasteThroughTheSystemClipboard)
{
    TSegment* s = AddLine(*G->ActiveDocument(), 100, 100, 900, 900);
    G->AddSelected(s);
    G->CopyClick();
    // Emptying the internal board forces the paste to read from the system clipboard.
    CliperBoard().Clear();
    EXPECT_TRUE(G->GetCanPaste());
    G->PasteClick();
    // Two lines from SetUp, the copied one and the pasted one.
    ASSERT_EQ(Count(), 4);
    auto* pasted = dynamic_cast<TSegment*>(Last());
    ASSERT_NE(pasted, nullptr);
    // The paste makes a new entity with the same coordinates and does not reuse the copied one.
    EXPECT_NE(pasted, s);
    EXPECT_EQ(pasted->EndPoint().X, 900);
    EXPECT_EQ(G->GetUndoMessage().contains(QStringLiteral("粘贴")), true);

    // a second process pastes what this one copied
    QProcess child;
    // The child inherits this environment, so it reaches the same display, and finds the path for
    // its answer in the added variable.
    QStringList env = QProcess::systemEnvironment();
    const QString out = TestEnv::Root() + QStringLiteral("/child.txt");
    env << QStringLiteral("KV_GRP_CLIP_CHILD=") + out;
    child.setEnvironment(env);
    // The test program starts itself with a filter for one test. That test is disabled, so the
    // second switch is needed for it to run.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=GrpEditorClipChild.DISABLED_PastesWhatAnotherProcessCopied")});
    ASSERT_TRUE(child.waitForStarted());
    // An X client serves its clipboard from its event loop. This wait keeps the loop running while
    // the child asks for the data; a blocking waitForFinished would leave the child without an
    // answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The child writes the class name and the X of the end point.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("TSegment 900"));
}

TEST_F(GrpEditorGL, BasePointPasteCancelledByEscapeChangesNothing)
{
    TSegment* s = AddLine(*G->ActiveDocument(), 100, 100, 900, 900);
    G->AddSelected(s);
    // The click answers the question for the base point, which CopyPointClick waits for.
    Script({[&] { Click(Px(500, 500)); }});
    G->CopyPointClick();
    // The copy is put on the board as one block whose origin is the base point.
    ASSERT_EQ(CliperBoard().Count(), 1);
    auto* blk = dynamic_cast<TBlock*>(CliperBoard().Items(0));
    ASSERT_NE(blk, nullptr);
    const TVec2 origin = blk->Origin();  // the click, snapped onto the line
    // Compared with the state before the paste, so the check does not depend on whether there was
    // something to undo.
    const bool couldUndo = G->GetCanUndo();
    Script({[&] { Key(Qt::Key_Escape); }});
    G->PasteClick();
    // The two lines from SetUp and the copied one; the cancelled paste leaves nothing behind.
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(G->GetCanUndo(), couldUndo);

    // and placed with a click it lands moved from the base point
    const QPoint at = Px(5000, 3000);
    Script({[&] { Click(at); }});
    G->PasteClick();
    ASSERT_EQ(Count(), 4);
    auto* p = dynamic_cast<TSegment*>(Last());
    ASSERT_NE(p, nullptr);
    // The shift is the placing click minus the base point. With a base X of 500 and a click at
    // 5000, the start moves from 100 to 4600.
    EXPECT_EQ(p->startPoint().X, 100 + World(at).X - origin.X);
}

TEST_F(GrpEditorGL, SearchClickOpensTheSearchDialogOnThePage)
{
    G->SearchClick();
    TAsmTextDlg* dlg = TAsmTextDlg::Current();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->HostTable(), G);
    // The dialog is reached through a static function and refers to this page, so it is hidden
    // before the fixture deletes the page.
    TAsmTextDlg::Hide();
}

// ---------------------------------------------------------------- the modify tool

QStringList ToolCalls;

// Writes the number of each call into a shared list, because the page gets its tool from the
// container and the test holds no pointer to it. The numbers follow the order of declaration. The
// reserved methods record nothing.
class TRecModifyTool : public TObject, public IModifyTool {
    KV_CLASS(TRecModifyTool)
public:
    void Detach() override { ToolCalls << QStringLiteral("1"); }
    void ClearDrawToolState() override { ToolCalls << QStringLiteral("2"); }
    void MouseMove(QObject*, TShiftState, const TVec2&, bool&) override { ToolCalls << QStringLiteral("3"); }
    void MouseDown(QObject*, TMouseButton, TShiftState, const TVec2&, bool& Handled) override
    {
        ToolCalls << QStringLiteral("4");
        // Tells the page that the click is used up, so the page makes no selection of its own.
        Handled = true;
    }
    void MouseUp(QObject*, TMouseButton, TShiftState, const TVec2&, bool&) override { ToolCalls << QStringLiteral("5"); }
    void MenuCreated(QMenu*) override { ToolCalls << QStringLiteral("6"); }
    void MenuPopup(QMenu*) override { ToolCalls << QStringLiteral("7"); }
    bool MenuClick(QAction*) override
    {
        ToolCalls << QStringLiteral("8");
        // Reports the menu command as carried out; the page is expected to be marked as changed
        // afterwards.
        return true;
    }
    void Reserved9() override {}
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void SetPage(TGrpEditor*) override { ToolCalls << QStringLiteral("14"); }
};
// Makes the class known under the interface, so that the container can hand it out as an
// IModifyTool.
KV_CLASS_IMPL(TRecModifyTool, TObject) { DefineInterface<TRecModifyTool, IModifyTool>(ci); }

TEST_F(GrpEditorGL, ModifyToolSeesTheMouseAndMenusAndMayTakeAClick)
{
    // Registered before OnEnter, which is when the page fetches its tool. The page's own service
    // name is ModifyTool.TGrpEditor, yet it also finds a tool under this name.
    GlobalContainer()->AddComponent(QStringLiteral("ModifyTool.Basic"), IModifyTool::InterfaceInfo(),
                                    TRecModifyTool::StaticClass(), lsTransient);
    ToolCalls.clear();
    G->OnEnter();
    ASSERT_TRUE(G->ModifyTool());
    // Entering hands the page to the tool and makes no other call.
    EXPECT_EQ(ToolCalls, QStringList{QStringLiteral("14")});
    ToolCalls.clear();
    QTest::mouseMove(View(), Px(500, 0));
    // Mouse moves arrive through the event loop, so the test waits for the call instead of
    // expecting it at once.
    EXPECT_TRUE(QTest::qWaitFor([] { return ToolCalls.contains(QStringLiteral("3")); }, 2000));
    Click(Px(500, 0));  // on the bottom line: the tool takes it, nothing is selected
    // Without the tool this click would hit the line at y = 0; the tool handled it, so nothing is
    // selected.
    EXPECT_EQ(G->SelectedCount(), 0);
    EXPECT_TRUE(ToolCalls.contains(QStringLiteral("3")));
    EXPECT_TRUE(ToolCalls.contains(QStringLiteral("4")));
    EXPECT_TRUE(ToolCalls.contains(QStringLiteral("5")));
    ToolCalls.clear();
    QMenu menu;
    G->MenuPopup(&menu);
    // Cleared first, so that the later check shows the menu click setting it.
    G->SetChanged(false);
    QAction act(QStringLiteral("x"));
    G->PopMenuClick(&act);
    G->ClearDrawToolState();
    // Opening one menu gives two calls, first 6 and then 7. The list is compared as a whole, so an
    // extra or reordered call fails as well.
    EXPECT_EQ(ToolCalls, (QStringList{QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
                                      QStringLiteral("2")}));
    EXPECT_TRUE(G->Changed());
    // Lets waiting mouse events arrive before the list is cleared, so that the exit is seen alone.
    QTest::qWait(50);
    ToolCalls.clear();
    G->OnExit();
    EXPECT_EQ(ToolCalls, QStringList{QStringLiteral("1")});
    EXPECT_FALSE(G->ModifyTool());
}

// ---------------------------------------------------------------- the in-place text editor

class TMTextLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The page talks to its editor widget through two events: one fills the box from the entity,
    // the other writes the box back. Returning true marks them as handled. The casts rely on this
    // widget being registered for TMText alone.
    bool event(QEvent* e) override
    {
        if (e->type() == TEntityTextEvent::LoadText) {
            setText(static_cast<TMText*>(static_cast<TEntityTextEvent*>(e)->Entity)->Text());
            return true;
        }
        if (e->type() == TEntityTextEvent::SaveText) {
            static_cast<TMText*>(static_cast<TEntityTextEvent*>(e)->Entity)->SetText(text());
            return true;
        }
        return QLineEdit::event(e);
    }
};

class TMTextEditor : public TPropertyEditor {
    KV_CLASS(TMTextEditor)
public:
    // Gives the page a function that creates the widget; the widget belongs to the owner passed
    // in.
    TControlClass ControlClass() override
    {
        return [](QWidget* owner) -> QWidget* { return new TMTextLine(owner); };
    }
};
KV_CLASS_IMPL(TMTextEditor, TPropertyEditor) {}

TEST_F(GrpEditorGL, InPlaceEditorLoadsTheTextAndWritesItBackOnEnter)
{
    auto* mt = new TMText;
    mt->SetText(QStringLiteral("旧"));
    G->ActiveDocument()->AddEntity(mt);
    // This call must come before the registration below, because the manager is shared and keeps
    // the editor from then on.
    G->PopModiyMemo(mt);  // nobody registered an editor yet: nothing opens
    EXPECT_EQ(G->BzEditorWin(), nullptr);
    PropertyEditorManager()->RegisterEditor(TMText::StaticClass(), TMTextEditor::StaticClass());
    G->PopModiyMemo(mt);
    auto* line = dynamic_cast<QLineEdit*>(G->BzEditorWin());
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("旧"));
    EXPECT_EQ(G->CurEditBianZhu(), mt);
    line->setText(QStringLiteral("新文本"));
    // Return saves the text to the entity, hides the box and ends the editing, so no entity is
    // current any more.
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(mt->Text(), QStringLiteral("新文本"));
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(G->CurEditBianZhu(), nullptr);
}

// Run by CopyAndPasteThroughTheSystemClipboard in a second process (disabled,
// so that a run of the program as a whole does not count it as skipped).
TEST(GrpEditorClipChild, DISABLED_PastesWhatAnotherProcessCopied)
{
    const QByteArray out = qgetenv("KV_GRP_CLIP_CHILD");
    if (out.isEmpty())
        GTEST_SKIP() << "run by the clipboard test";
    // The clipboard needs the storage services in this process too, as in the fixture's SetUp.
    RegisterStorageServices();
    // The page has no window here; pasting works on the document alone.
    TGrpEditor g;
    g.PasteClick();
    // Stays empty unless exactly one entity arrived, and -1 stands for an entity that is no
    // segment. Either way the text differs from what the parent expects.
    QString got;
    if (g.ActiveDocument()->Entities().Count() == 1) {
        auto* e = static_cast<TEntity*>(g.ActiveDocument()->Entities().Items(0));
        auto* s = dynamic_cast<TSegment*>(e);
        got = e->ClassName() + QStringLiteral(" ") + QString::number(s ? s->EndPoint().X : -1);
    }
    QFile f(QString::fromLocal8Bit(out));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(got.toUtf8());
}

} // namespace
