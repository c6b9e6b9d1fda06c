// The edit controller without a view: identity, entity editing with and
// without a figure manager, the undo history, picking preference, the
// selection bookkeeping, the modal wait's capture restore and the page menu.
#include "EditorTestUtil.h"

#include "DrawTables.h"
#include "ObjManager.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>

namespace {

// Drives a TEditEntity directly, with no view docked, and checks the outcome through the document,
// the controller's own state and the notifications a recording observer keeps. SetUp joins the
// controller to the document, so an edit made through E shows up in Doc. AddUndo opens a named
// step and the edits after it collect there, which is why the tests open a step before the edits
// they mean to take back. Input waits block their caller, so a timer armed beforehand has to end
// them.
class EditEntityTest : public ::testing::Test {
protected:
    void SetUp() override { E.SetFigureManager(&Doc); }
    // Searches by draw id, not by pointer, because undo and redo can put a figure back as a
    // different object carrying the same id.
    bool Has(int32_t drawId) const
    {
        for (TEntity* e : Doc.Figures())
            if (e->DrawID() == drawId)
                return true;
        return false;
    }
    // Declared before E on purpose: members are destroyed in reverse order, so the controller goes
    // while the document it points to still exists.
    TDocument Doc;
    TEditEntity E;
};

TEST(EditEntityIdentity, PageKindAndRegistration)
{
    TEditEntity e;
    EXPECT_EQ(e.TableType(), 900);
    EXPECT_EQ(e.Head.FileID, QStringLiteral(".Edit"));
    EXPECT_EQ(e.Head.Version, 101);
    EXPECT_EQ(e.Head.Name, QStringLiteral("图形编辑器"));
    EXPECT_EQ(e.TableName, QStringLiteral("EditEntity"));
    EXPECT_EQ(e.Filter, QStringLiteral("图形编辑器[*.Edit]|*.Edit"));
    EXPECT_EQ(e.CurrentCmd(), CMD_Done);
    EXPECT_TRUE(e.InCmdIdle());
    // The factory hands back a base pointer that the test owns; the cast gives null unless type
    // 900 is registered with this very class or one derived from it.
    std::unique_ptr<TObject> made(ObjManager().CreateObject(900));
    EXPECT_NE(dynamic_cast<TEditEntity*>(made.get()), nullptr);
}

TEST(EditEntityIdentity, EditingWithoutFigureManagerRaises)
{
    TEditEntity e;
    TSegment s(TVec2(0, 0), TVec2(10, 0)), t(TVec2(0, 0), TVec2(20, 0));
    TLayer layer;
    QString err;
    const QString noManager = QStringLiteral("无数据管理器,不能添加数据");
    const QString noContainer = QStringLiteral("无数据容器，不能修改数据!");
    // Returns the text of the raised Exception, or an empty string when nothing is raised, so a
    // call that wrongly succeeds fails the comparison instead of passing unnoticed.
    auto message = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const Exception& ex) {
            return ex.Message();
        }
        return QString();
    };
    // An open step gives the failing edits somewhere to leave a record. RemoveUndo drops a step
    // only while it is empty, so CanUndo being false afterwards shows that none of the four calls
    // recorded anything.
    e.AddUndo(QStringLiteral("step"));
    EXPECT_EQ(message([&] { e.AddEntity(&s); }), noManager);
    EXPECT_EQ(message([&] { e.UpdateEntity(&s, &t, err); }), noContainer);
    EXPECT_EQ(message([&] { e.UpdateStatusEntity(&s, esHide); }), noContainer);
    EXPECT_EQ(message([&] { e.UpdateStatusLayer(&layer, true); }), noContainer);
    // nothing was recorded and nothing changed
    e.RemoveUndo();
    EXPECT_FALSE(e.CanUndo());
    EXPECT_EQ(s.Status(), esNormal);
    EXPECT_FALSE(layer.Frozen());
    // Queries behave differently from edits here: without a figure manager they report nothing
    // found and do not raise.
    EXPECT_EQ(e.SelectAll(), false);
    EXPECT_EQ(e.FindEntity(TVec2(0, 0)), nullptr);
}

TEST_F(EditEntityTest, ThreeAddsInOneStepGoAndReturnWithTheirDrawIds)
{
    E.AddUndo(QStringLiteral("画线"));
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i) {
        auto* s = new TSegment(TVec2(0, i * 10), TVec2(100, i * 10));
        E.AddEntity(s);
        // Ids are kept in place of the pointers, which cannot identify the figures once undo has
        // removed them and redo has added copies.
        ids.push_back(s->DrawID());
    }
    EXPECT_EQ(Doc.FigureCount(), 3);
    EXPECT_EQ(E.UndoMessage(), QStringLiteral("画线"));
    E.Undo();
    EXPECT_EQ(Doc.FigureCount(), 0);
    EXPECT_FALSE(E.CanUndo());
    EXPECT_TRUE(E.CanRedo());
    EXPECT_EQ(E.RedoMessage(), QStringLiteral("画线"));
    E.ReDo();
    ASSERT_EQ(Doc.FigureCount(), 3);
    for (int32_t id : ids)
        EXPECT_TRUE(Has(id)) << id;
    // and once more: the records still find the re-added copies
    E.Undo();
    EXPECT_EQ(Doc.FigureCount(), 0);
}

TEST_F(EditEntityTest, UpdateUndoRedoKeepsTheDrawId)
{
    TSegment* s = AddLine(Doc, 0, 0, 100, 0);
    const int32_t id = s->DrawID();
    E.AddUndo(QStringLiteral("修改"));
    TSegment changed(TVec2(0, 0), TVec2(300, 50));
    QString err;
    // The new geometry is taken over into s itself, so changed can live on the stack. The right
    // edge goes 100 to 300 here, back to 100 on undo and to 300 again on redo.
    ASSERT_TRUE(E.UpdateEntity(s, &changed, err));
    EXPECT_DOUBLE_EQ(s->Range().X2(), 300);
    E.Undo();
    ASSERT_EQ(Doc.FigureCount(), 1);
    // Undoing an update restores the same object in place, unlike undoing a delete or redoing an
    // add, so a pointer to s stays usable throughout.
    EXPECT_EQ(Doc.Figures()[0], s);
    EXPECT_EQ(s->DrawID(), id);
    EXPECT_DOUBLE_EQ(s->Range().X2(), 100);
    E.ReDo();
    EXPECT_EQ(s->DrawID(), id);
    EXPECT_DOUBLE_EQ(s->Range().X2(), 300);
    EXPECT_DOUBLE_EQ(s->Range().Y2(), 50);
}

TEST_F(EditEntityTest, DeleteStatusAndLayerStepsReplay)
{
    TSegment* a = AddLine(Doc, 0, 0, 100, 0);
    TSegment* b = AddLine(Doc, 0, 50, 100, 50);
    const int32_t idA = a->DrawID();
    TLayer* layer = new TLayer;
    layer->Name = QStringLiteral("墙");
    Doc.AddLayer(layer);

    E.AddUndo(QStringLiteral("删除"));
    E.DeleteEntity(a);
    EXPECT_FALSE(Has(idA));
    // A second AddUndo closes the delete step; the status change and the layer freeze that follow
    // share this one.
    E.AddUndo(QStringLiteral("隐藏"));
    E.UpdateStatusEntity(b, esHide);
    E.UpdateStatusLayer(layer, true);
    EXPECT_EQ(b->Status(), esHide);
    EXPECT_TRUE(layer->Frozen());

    // Steps are undone newest first: this call reverts both the hiding and the freezing, and the
    // next one brings the deleted line back. Redo then replays them oldest first, delete before
    // hide.
    E.Undo();
    EXPECT_EQ(b->Status(), esNormal);
    EXPECT_FALSE(layer->Frozen());
    E.Undo();
    EXPECT_TRUE(Has(idA));
    E.ReDo();
    EXPECT_FALSE(Has(idA));
    E.ReDo();
    EXPECT_EQ(b->Status(), esHide);
    EXPECT_TRUE(layer->Frozen());
}

TEST_F(EditEntityTest, EmptyStepDroppedNewEditClearsRedoDisabledRecordsNothing)
{
    E.AddUndo(QStringLiteral("画线"));
    E.AddEntity(new TSegment(TVec2(0, 0), TVec2(10, 0)));
    E.AddUndo(QStringLiteral("拖动"));  // a drag that changed nothing
    // The drag step holds no records, so it is discarded and the caption on top is that of the
    // earlier drawing step again.
    E.RemoveUndo();
    EXPECT_EQ(E.UndoMessage(), QStringLiteral("画线"));

    E.Undo();
    ASSERT_TRUE(E.CanRedo());
    E.AddUndo(QStringLiteral("再画"));
    E.AddEntity(new TSegment(TVec2(0, 5), TVec2(10, 5)));
    // Recording a new edit after an undo discards the undone step, so it can no longer be redone.
    EXPECT_FALSE(E.CanRedo());

    // The history is emptied first, so that CanUndo being false below can only mean the disabled
    // edit was not recorded.
    E.ClearUndo();
    E.SetDisableUndoRedo(true);
    E.AddUndo(QStringLiteral("不记"));
    E.AddEntity(new TSegment(TVec2(0, 9), TVec2(10, 9)));
    EXPECT_FALSE(E.CanUndo());
    // The first line was undone, the second stayed, and the third was added although recording was
    // off: 1 - 1 + 1 + 1 = 2.
    EXPECT_EQ(Doc.FigureCount(), 2);
}

TEST_F(EditEntityTest, UndoClearsTheSelectionFirst)
{
    TSegment* a = AddLine(Doc, 0, 0, 100, 0);
    E.AddUndo(QStringLiteral("画线"));
    E.AddEntity(new TSegment(TVec2(0, 9), TVec2(10, 9)));
    // The selected line is not part of the step being undone, so an empty selection afterwards
    // shows that Undo clears all of it, not just the figures it removes.
    E.AddSelected(a);
    E.Undo();
    EXPECT_EQ(E.SelectedCount(), 0);
}

TEST_F(EditEntityTest, ChangeWithoutOpenStepGoesIntoThePreviousOne)
{
    E.AddEntity(new TSegment(TVec2(0, 0), TVec2(10, 0)));  // no step yet: not recorded
    E.AddUndo(QStringLiteral("一"));
    E.AddEntity(new TSegment(TVec2(0, 1), TVec2(10, 1)));
    E.AddEntity(new TSegment(TVec2(0, 2), TVec2(10, 2)));
    E.Undo();
    // Both later adds belong to the one open step and go together, while the unrecorded first line
    // is out of undo's reach: 3 - 2 = 1.
    EXPECT_EQ(Doc.FigureCount(), 1);
}

// A click near a selected line (within twice the aperture) takes it even
// when an unselected line lies nearer; polygons come after lines.
TEST_F(EditEntityTest, PickPrefersSelectedThenLinesThenPolygons)
{
    // Without a view the aperture is 8 drawing units.
    const double LS = 8;
    TSegment* diag = AddLine(Doc, 0, 0, 100, 100);
    // The vertical offset is 12 * sqrt(2), about 16.97, which gives p = (60, 43.03). Its distance
    // from the line y = x is 16.97 / sqrt(2) = 12, beyond the aperture of 8 but within the doubled
    // reach of 16.
    const TVec2 p(60, 60 - 1.5 * LS * std::sqrt(2.0));  // 1.5 LS from the diagonal
    // Runs 4 units below p, so it is the nearer line in both picks; only the selection of diag
    // changes the answer.
    TSegment* near = AddLine(Doc, 0, p.Y - 0.5 * LS, 100, p.Y - 0.5 * LS);
    EXPECT_EQ(E.FindEntity(p), near);
    E.AddSelected(diag);
    EXPECT_EQ(E.FindEntity(p), diag);
    E.UnSelectAll();
    // A polygon edge nearer than a line loses to the line.
    TDocument doc2;
    E.SetFigureManager(&doc2);
    TPoly* sq = AddSquare(doc2, 0, 0, 100);
    TSegment* line = AddLine(doc2, 0, 50 + 6, 100, 50 + 6);
    (void)sq;
    EXPECT_EQ(E.FindEntity(TVec2(50, 50 + 2)), line);
    // This point is 1 unit from the square's lower edge and 55 from the line, so no line is in
    // reach and the polygon is taken.
    EXPECT_EQ(E.FindEntity(TVec2(50, 1)), sq);
}

TEST_F(EditEntityTest, SelectionBookkeeping)
{
    TSegment* a = AddLine(Doc, 0, 0, 100, 0);
    TSegment* b = AddLine(Doc, 0, 50, 100, 50);
    TSegment* locked = AddLine(Doc, 0, 90, 100, 90);
    locked->SetLocked(true);
    auto obs = std::make_shared<TRecObserver>();
    E.RegisterObserver(obs);
    E.AddSelected(a);
    EXPECT_TRUE(a->Selected());
    EXPECT_EQ(obs->OfKind(1).last(), QStringLiteral("请在选中构件位置按下鼠标左键拖动,ESC取消选择:"));
    EXPECT_EQ(E.SelectAll(), true);
    // Of three lines the locked one is skipped, and a, selected before SelectAll, is not counted
    // twice.
    EXPECT_EQ(E.SelectedCount(), 2);  // the locked line is not selectable
    EXPECT_EQ(E.FirstSelect(), a);
    // RemoveSelected resets the entity's own flag as well. UnSelectAll below does not, so
    // SelectedCount and Selected() can disagree after it.
    E.RemoveSelected(a);
    EXPECT_FALSE(a->Selected());
    E.UnSelectAll();
    EXPECT_EQ(E.SelectedCount(), 0);
    // UnSelectAll leaves data-status bit 0 set
    EXPECT_TRUE(b->Selected());
    EXPECT_EQ(obs->OfKind(1).last(), QStringLiteral("请选择或输入操作命令:"));
    // highlight set is its own
    E.AddHighLight(a);
    // Adding the same entity again has no effect, so the count stays at 1.
    E.AddHighLight(a);
    EXPECT_EQ(E.HighLightedCount(), 1);
    E.ClearHighLight();
    EXPECT_EQ(E.HighLightedCount(), 0);
}

TEST_F(EditEntityTest, DeleteSelectionIsOneUndoStep)
{
    TSegment* a = AddLine(Doc, 0, 0, 100, 0);
    TSegment* b = AddLine(Doc, 0, 50, 100, 50);
    const int32_t ia = a->DrawID(), ib = b->DrawID();
    // With nothing selected Delete reports false.
    EXPECT_FALSE(E.Delete());
    E.AddSelected(a);
    E.AddSelected(b);
    // Delete opens its own undo step, captioned as checked below, so the caller needs no AddUndo
    // and a single Undo returns both lines.
    EXPECT_TRUE(E.Delete());
    EXPECT_EQ(Doc.FigureCount(), 0);
    EXPECT_EQ(E.SelectedCount(), 0);
    EXPECT_EQ(E.UndoMessage(), QStringLiteral("删除"));
    E.Undo();
    EXPECT_TRUE(Has(ia));
    EXPECT_TRUE(Has(ib));
}

TEST_F(EditEntityTest, CommitPointAndDoubleByMode)
{
    // Each wait is ended from a timer by the typed-input path.
    TVec2 pt;
    double v = 0;
    // The timer must be armed before GetPoint is called, since that call returns only once the
    // wait has ended; the lambda runs inside the wait.
    QTimer::singleShot(30, [&] { EXPECT_TRUE(E.CommitPoint(TVec2(3, 4))); });
    EXPECT_TRUE(E.GetPoint(pt));
    EXPECT_TRUE(pt.X == 3 && pt.Y == 4);
    EXPECT_EQ(E.CurrentCmd(), CMD_Done);
    QTimer::singleShot(30, [&] {
        // A refused value leaves the wait running, which is why the CommitPoint after it can still
        // finish the line.
        EXPECT_FALSE(E.CommitDouble(1));  // not a value mode
        EXPECT_TRUE(E.CommitPoint(TVec2(7, 8)));
    });
    EXPECT_TRUE(E.GetLine(TVec2(1, 1), pt));
    EXPECT_TRUE(pt.X == 7 && pt.Y == 8);
    EXPECT_TRUE(E.RefPoint().X == 1 && E.RefPoint().Y == 1);
    // Modes 0, 1 and 2 wait for a distance, an angle and a plain value. Each refuses a point and
    // goes on waiting until the number arrives.
    for (int mode = 0; mode < 3; ++mode) {
        QTimer::singleShot(30, [&] {
            EXPECT_FALSE(E.CommitPoint(TVec2(1, 1)));
            EXPECT_TRUE(E.CommitDouble(12.5));
        });
        const bool ok = mode == 0 ? E.GetDist(TVec2(0, 0), v) : mode == 1 ? E.GetAngle(TVec2(0, 0), 5, 0, v) : E.GetValue(v);
        EXPECT_TRUE(ok);
        EXPECT_DOUBLE_EQ(v, 12.5);
    }
    // ChangeCommand ends a wait with False, the result written all the same
    QTimer::singleShot(30, [&] { E.ChangeCommand(); });
    EXPECT_FALSE(E.GetPoint(pt));
    // A wait ended this way leaves CMD_Change as the current command, where a committed one leaves
    // CMD_Done.
    EXPECT_EQ(E.CurrentCmd(), CMD_Change);
}

TEST_F(EditEntityTest, CaptureSetRestoredAlsoOnException)
{
    E.ClearCaptureMode();
    E.AddCaptureMode(cmVertex);
    E.AddCaptureMode(TCaptureMode(16));  // ignored
    EXPECT_EQ(E.GetCaptureMode(), CaptureBit(cmVertex));
    TVec2 pt;
    QTimer::singleShot(20, [&] {
        // While the wait runs, the set passed to GetPoint stands in for the controller's own.
        EXPECT_EQ(E.GetCaptureMode(), CaptureBit(cmAny) | CaptureBit(cmMid));
        throw Exception(QStringLiteral("boom"));
    });
    EXPECT_THROW(E.GetPoint(pt, CaptureBit(cmAny) | CaptureBit(cmMid)), Exception);
    // The controller's own set is back and the wait is marked as over even though GetPoint was
    // left by an exception; otherwise the temporary set would leak into later input.
    EXPECT_EQ(E.GetCaptureMode(), CaptureBit(cmVertex));
    EXPECT_FALSE(E.InModalWait());
    E.FCaptureModeOn = false;
    // With capturing switched off the getter reports cmAny alone, whatever modes were added.
    EXPECT_EQ(E.GetCaptureMode(), CaptureBit(cmAny));
}

TEST_F(EditEntityTest, ObserversInOrderDuplicatesAllowed)
{
    auto a = std::make_shared<TRecObserver>(), b = std::make_shared<TRecObserver>();
    E.RegisterObserver(a);
    E.RegisterObserver(b);
    E.RegisterObserver(a);
    E.NotifyHelp(QStringLiteral("请输入起点:"));
    E.NotifyStatus(QStringLiteral("就绪"));
    E.NotifyMousePos(TVec2(-2.5, 0.000001));
    E.NotifyMousePos(TVec2(1234.5, -7.49));
    // Being registered twice, a hears each of the four notifications twice, 8 entries in all.
    // Coordinates are rounded to whole numbers with halves going away from zero: -2.5 gives -3,
    // 1234.5 gives 1235 and -7.49 gives -7.
    EXPECT_EQ(a->Texts, (QStringList{"1:请输入起点:", "1:请输入起点:", "6:就绪", "6:就绪", "2:-3,0", "2:-3,0",
                                     "2:1235,-7", "2:1235,-7"}));
    // Takes away one registration of a, not both. The next message therefore brings a from 8 to 9
    // entries and b from 4 to 5.
    E.RemoveObserver(a);
    E.NotifyHelp(QStringLiteral("x"));
    EXPECT_EQ(a->Texts.size(), 9);
    EXPECT_EQ(b->Texts.size(), 5);
}

TEST_F(EditEntityTest, PageMenuCaptionsAndEnabling)
{
    std::unique_ptr<QMenu> menu(E.CreatePopMenu(nullptr));
    QStringList tags;
    for (QAction* a : menu->actions())
        tags << QString::number(a->data().toInt()) + (a->isVisible() ? "" : "h");
    EXPECT_EQ(tags.join(','), QStringLiteral("10001,10002,10003,10018,10019,10020,10008,10004,10005,10016,10006,10007,"
                                             "10017,10009,10003,10015,10008,10018,10010h,10011h,10012h,10013h,10014h"));
    // Returns the first action with the tag; 10003, 10008 and 10018 occur twice in the menu, so
    // their second items are not reached this way.
    auto item = [&](int tag) {
        for (QAction* a : menu->actions())
            if (a->data().toInt() == tag)
                return a;
        return static_cast<QAction*>(nullptr);
    };
    E.MenuPopup(menu.get());
    EXPECT_EQ(item(10001)->text(), QStringLiteral("撤消[&U] "));
    EXPECT_FALSE(item(10001)->isEnabled());
    EXPECT_FALSE(item(10007)->isEnabled());
    EXPECT_FALSE(item(10009)->isEnabled());
    E.AddUndo(QStringLiteral("画线"));
    TSegment* s = new TSegment(TVec2(0, 0), TVec2(10, 0));
    E.AddEntity(s);
    E.AddSelected(s);
    // Captions and enabling are brought up to date by MenuPopup, so it has to run again after the
    // edit and the selection before the items are checked.
    E.MenuPopup(menu.get());
    EXPECT_EQ(item(10001)->text(), QStringLiteral("撤消[&U] 画线"));
    EXPECT_TRUE(item(10001)->isEnabled());
    EXPECT_EQ(item(10002)->text(), QStringLiteral("重做[&R] "));
    EXPECT_FALSE(item(10002)->isEnabled());
    EXPECT_TRUE(item(10007)->isEnabled());
    EXPECT_TRUE(item(10009)->isEnabled());
    EXPECT_FALSE(item(10019)->isEnabled());  // the entity has no owner object
    // the delete command through the menu
    E.PopMenuClick(item(10007));
    EXPECT_EQ(Doc.FigureCount(), 0);
    EXPECT_TRUE(E.Changed());
    // without a focused view the page buttons 0, 1, 4, 9 are off
    EXPECT_FALSE(E.BtnEnabled(4));
}

} // namespace
