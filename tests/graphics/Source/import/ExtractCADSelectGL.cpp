// The recognition's picking on a real view form under Xvfb: timers post
// QTest clicks and keys into the controller's modal waits, as a user would.
#include "../editor/EditorTestUtil.h"

#include "CADText.h"
#include "ExtractCADTool.h"
#include "IdentifyTitle.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>

namespace {

// The text runs along +x from (x, y). The default layer keeps these texts apart from the WALL and
// AXIS lines when figures are matched by layer.
TText* AddText(TDocument& doc, const QString& s, double x, double y, const QString& layer = QStringLiteral("TEXT"))
{
    auto* t = new TText();
    t->SetText(s);
    t->SetStartPoint(TVec2(x, y));
    t->SetVector(TVec2(1, 0));
    t->SetHeight(300);
    t->SetWidth(300);
    t->SetLayerName(layer);
    t->SetColor(TByteColor{255, 255, 255, 255});
    doc.AddEntity(t);
    return t;
}

TSegment* AddOn(TDocument& doc, const QString& layer, double x1, double y1, double x2, double y2)
{
    TSegment* s = AddLine(doc, x1, y1, x2, y2);
    s->SetLayerName(layer);
    return s;
}

// Orders by address, so two lists compare as sets. Duplicates stay, so a figure returned twice
// still fails the comparison.
std::vector<TEntity*> Sorted(std::vector<TEntity*> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Walls, axes, a wall text, three pieces of a title out of reading order and,
// apart, a whole title line.
class ExtractCADSelectGL : public ::testing::Test {
protected:
    // E exists before the assertion, which ends the set-up if the view can't be shown; gtest then
    // skips the test body but still runs TearDown.
    void SetUp() override
    {
        E = new TEditEntity;
        E->SetFigureManager(&Doc);
        W1 = AddOn(Doc, QStringLiteral("WALL"), 1000, 1000, 3000, 1000);
        W2 = AddOn(Doc, QStringLiteral("WALL"), 1000, 2000, 3000, 2000);
        W3 = AddOn(Doc, QStringLiteral("WALL"), 6000, 1500, 6000, 4000);
        X1 = AddOn(Doc, QStringLiteral("AXIS"), 4500, 500, 4500, 5500);
        X2 = AddOn(Doc, QStringLiteral("AXIS"), 500, 5000, 9000, 5000);
        AddOn(Doc, QStringLiteral("OTHER"), 7000, 4300, 8800, 4300);  // stays unlit
        // Shares the walls' layer but isn't a line, so only the filter on kinds can keep it out of
        // a match by layer.
        WallText = AddText(Doc, QStringLiteral("墙"), 7000, 2500, QStringLiteral("WALL"));
        // The three pieces are added out of reading order. Those at y 3650 and 3600 are 50 apart,
        // far less than the height of 300, and read as one row from left to right; this one, 600
        // lower, comes last.
        AddText(Doc, QStringLiteral("%%c100"), 1000, 3000);
        AddText(Doc, QStringLiteral("平面图"), 2000, 3650);
        AddText(Doc, QStringLiteral("二层"), 1000, 3600);
        AddText(Doc, QStringLiteral("一层平面图 1:100"), 6300, 300);
        H.resize(900, 650);
        ASSERT_TRUE(ShowEditorView(E, H, Obs));
    }
    // Runs before the members are destroyed, so the editor is gone before the document it points
    // to.
    void TearDown() override { delete E; }
    TUGForm* View() const { return E->UGForm(); }
    // Converted when the step runs, not when the script is written, so a click follows the view as
    // it is then.
    QPoint Px(double x, double y) const
    {
        int sx, sy;
        View()->WorldToScreen2D(x, y, sx, sy);
        return {sx, sy};
    }
    void Click(double x, double y, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        QTest::mouseClick(View(), b, m, Px(x, y));
    }
    // The spot is clear of the figures, so that only the button counts.
    void RightClick() { QTest::mouseClick(View(), Qt::RightButton, {}, Px(8500, 3500)); }
    void Escape()
    {
        int key = Qt::Key_Escape;
        E->DoKeyDown(View(), key, 0);
    }
    // A window round the three title pieces, left to right.
    void PickTitlePieces()
    {
        // The first click meets no figure and sets one corner, the second the opposite one. The
        // window covers x 700 to 3900 and y 2700 to 4400, clear of the walls up to y 2000 and the
        // axis at x 4500.
        Click(700, 4400);
        Click(3900, 2700);
    }
    // Runs the steps one after another, each a while after the last has
    // run: timers set up front fire back to back on a busy machine, before the
    // view has taken the previous click in.
    void Script(std::vector<std::function<void()>> steps)
    {
        // Kept in a member because the timers fire after Script has returned. The last script must
        // have run out by then, as a timer still pending would go on in the new list at its old
        // index.
        Steps = std::move(steps);
        RunStep(0, 60);
    }
    // The next timer starts only when step i has returned: the first step runs after 60 ms, the
    // second 80 ms after the first is done. With the view as context, a timer is dropped if the
    // view is destroyed.
    void RunStep(size_t i, int after)
    {
        if (i >= Steps.size())
            return;
        QTimer::singleShot(after, View(), [this, i] {
            Steps[i]();
            RunStep(i + 1, 80);
        });
    }

    std::vector<std::function<void()>> Steps;
    QWidget H;
    TDocument Doc;
    TEditEntity* E = nullptr;
    TSegment *W1, *W2, *W3, *X1, *X2;
    TText* WallText;
    // Collects the messages of the editor; the tests look for their hints and prompts among those
    // of kind 1.
    std::shared_ptr<TRecObserver> Obs;
};

TEST_F(ExtractCADSelectGL, SameFiguresLightUpLookAlikesOfEachSampleOnce)
{
    TCADSelectedInfoBase info;
    int lit = -1;
    QString shot;
    Script({[&] { Click(2000, 1000); },  // a wall
            [&] { Click(2000, 1000); },  // the same wall again
            [&] { Click(4500, 3000); },  // an axis
            [&] {
                // Read while the command still waits, since the highlighting is gone once it ends.
                lit = E->HighLightedCount();
                View()->update();
                // Lets the event loop handle the repaint before the frame is grabbed.
                QTest::qWait(60);
                const QImage frame = View()->grabFramebuffer();
                shot = TestEnv::SaveScreenshot(nullptr, QStringLiteral("import_select_same_figures"));
                if (!shot.isEmpty())
                    frame.save(shot);
            },
            [&] { RightClick(); }});
    // Starts with a figure that must not come back, to show that the result replaces the old
    // content.
    std::vector<TEntity*> got{WallText};
    const QString hint = QStringLiteral("请选择样本图元");
    ASSERT_TRUE(TExtractCADTool::SelectSameFigures(*E, MatchAttrBit(maLayer), {1}, &info, hint, got));
    // walls and axes; the wall text is of a kind the filter keeps out
    EXPECT_EQ(lit, 5);
    EXPECT_EQ(Sorted(got), Sorted({W1, W2, W3, X1, X2}));
    ASSERT_EQ(info.SelectedAttribute().size(), 2u);
    EXPECT_EQ(info.SelectedAttribute()[0]->FigureAttribute()->LayerName(), QStringLiteral("WALL"));
    EXPECT_EQ(info.SelectedAttribute()[0]->Count(), 1);  // picked twice, counted once
    EXPECT_EQ(info.SelectedAttribute()[1]->FigureAttribute()->LayerName(), QStringLiteral("AXIS"));
    EXPECT_EQ(E->HighLightedCount(), 0);
    EXPECT_EQ(E->SelectedCount(), 0);
    EXPECT_EQ(E->CurrentCmd(), CMD_Done);
    EXPECT_TRUE(Obs->OfKind(1).contains(hint));
    EXPECT_FALSE(shot.isEmpty());
}

TEST_F(ExtractCADSelectGL, EscapeClearsTheLookAlikesSoFar)
{
    // The click after the escape lands on X2, and X1 joins it as a look-alike on the same layer.
    // The walls lit by the first click must not return.
    Script({[&] { Click(2000, 1000); }, [&] { Escape(); }, [&] { Click(7000, 5000); }, [&] { RightClick(); }});
    std::vector<TEntity*> got;
    ASSERT_TRUE(TExtractCADTool::SelectSameFigures(*E, 0, {}, nullptr, QString(), got));
    EXPECT_EQ(Sorted(got), Sorted({X1, X2}));
}

TEST_F(ExtractCADSelectGL, DisabledEditorEndsTheSampleLoopWithFalse)
{
    // No right click follows, so the cleared flag has to end the loop.
    Script({[&] { Click(2000, 1000); },
            [&] {
                Escape();  // (ending a command enables the editor again)
                E->FEnabled = false;
            }});
    std::vector<TEntity*> got;
    EXPECT_FALSE(TExtractCADTool::SelectSameFigures(*E, MatchAttrBit(maLayer), {}, nullptr, QString(), got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(E->HighLightedCount(), 0);
    EXPECT_FALSE(E->FEnabled);  // the state noted before the command ended
}

TEST_F(ExtractCADSelectGL, SelectFiguresKeepsTheAdmittedKindsOfTheAcceptedSelection)
{
    // an escape starts the selection over; the hint is shown again
    Script({[&] { Click(2000, 1000); },
            [&] { Escape(); },
            [&] { Click(2000, 2000); },
            [&] { Click(7100, 2600, Qt::LeftButton, Qt::ShiftModifier); },
            [&] { Click(4500, 3000, Qt::LeftButton, Qt::ShiftModifier); },
            [&] { RightClick(); }});
    // W3 is left over from before and must be replaced by the new selection.
    std::vector<TEntity*> got{W3};
    const QString hint = QStringLiteral("请选择墙线");
    ASSERT_TRUE(TExtractCADTool::SelectFigures(*E, {1}, hint, got));
    // Compared unsorted: the figures come in the order they were picked, without the wall text
    // picked between them.
    EXPECT_EQ(got, (std::vector<TEntity*>{W2, X1}));
    EXPECT_EQ(Obs->OfKind(1).count(hint), 2);
    EXPECT_EQ(E->SelectedCount(), 0);
}

// The finished window ends the pick without a right click. The pieces are joined with spaces,
// "%%c" becomes "A", and an escape gives an empty string.
TEST_F(ExtractCADSelectGL, PickedTextsJoinInReadingOrder)
{
    Script({[&] { PickTitlePieces(); }});
    EXPECT_EQ(TExtractCADTool::SelectText(*E), QStringLiteral("二层 平面图 A100"));
    EXPECT_EQ(E->SelectedCount(), 0);

    Script({[&] { PickTitlePieces(); }});
    QStringList strs{QStringLiteral("旧")};
    TExtractCADTool::SelectTexts(*E, strs);
    EXPECT_EQ(strs, (QStringList{QStringLiteral("二层"), QStringLiteral("平面图"), QStringLiteral("A100")}));

    Script({[&] { Escape(); }});
    EXPECT_EQ(TExtractCADTool::SelectText(*E), QString());
}

TEST_F(ExtractCADSelectGL, TitleFoundOrPickedOrSkipped)
{
    const QString prompt = QStringLiteral("请选择标题,右键或ESC跳过");
    struct Case {
        const char* name;
        TARect rect;
        bool force;
        // Stays empty where no prompt is expected, as nothing then has to be answered.
        std::vector<std::function<void()>> user;
        QString title;
        bool prompted;
    };
    // The first box holds the start of the whole title line at (6300, 300), the second no text at
    // all.
    const TARect titleBox(6000, 0, 9800, 900), empty(7000, 6000, 8000, 7000);
    // Removing the scale leaves the space before it, so the first title ends in a blank. When
    // forced, the user is asked although the box holds a title.
    const std::vector<Case> cases = {
        {"found in the rectangle, scale removed", titleBox, false, {}, QStringLiteral("一层平面图 "), false},
        {"forced: the picked texts as they are", titleBox, true, {[&] { PickTitlePieces(); }},
         QStringLiteral("二层 平面图 A100"), true},
        {"nothing found: picked", empty, false, {[&] { PickTitlePieces(); }}, QStringLiteral("二层 平面图 A100"), true},
        {"nothing found: escape skips", empty, false, {[&] { Escape(); }}, QString(), true},
        {"nothing found: right click skips", empty, false, {[&] { RightClick(); }}, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The observer serves all the cases, so a prompt left from an earlier one would count for
        // the next.
        Obs->Texts.clear();
        Script(c.user);
        EXPECT_EQ(TIdentifyTitle::DoIdentifyTitle(*E, c.rect, c.force), c.title);
        EXPECT_EQ(Obs->OfKind(1).contains(prompt), c.prompted);
        EXPECT_FALSE(E->InModalWait());
    }
}

} // namespace
