// The attribute table in a real window under Xvfb: made by its type id, shown
// as the modal form of the table page, driven with QTest, looked at in
// screenshots; and an edit saved into a model file.
#include "AttribTestClasses.h"

#include "DataTable.h"
#include "AttribModelFile.h"
#include "Grids.h"
#include "HistFileBox.h"
#include "ObjManager.h"
#include "Prompt.h"
#include "TestEnv.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

using namespace attribtest;

namespace {

class AttribTableGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterModelElementClasses();
        RegisterAttribTable();
        page.reset(ObjManager().CreateTable(TAttribTblBase::ClassId, nullptr));
        table = dynamic_cast<TAttribTblBase*>(page.get());
        ASSERT_TRUE(table);
    }

    void Show(TObject* obj)
    {
        TDocMessage m;
        m.msg = amShowData;
        m.obj = obj;
        table->DispatchMsg(nullptr, m);
    }

    // Runs steps inside the modal form, then closes it.
    void RunInForm(const std::function<void(QDialog*)>& steps)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!form)
                return;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form, 60000));
            grid = table->ShowGrid();
            if (grid) {
                steps(form);
                ran = true;
            }
            form->accept();
        });
        table->ShowViewAsForm(QStringLiteral("属性"), 380, 240);
        EXPECT_TRUE(ran);
        grid = nullptr;
    }

    QPoint Cell(int col, int row) const
    {
        const Types::TRect r = grid->CellRect(col, row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }

    void Click(int col, int row)
    {
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, Cell(col, row));
        QApplication::processEvents();
    }

    void TypeAndEnter(const QString& text)
    {
        QTest::keyClicks(grid, text);
        QApplication::processEvents();
        ASSERT_TRUE(grid->EditorMode());
        QTest::keyClick(grid->InplaceEditor(), Qt::Key_Return);
        QApplication::processEvents();
    }

    std::unique_ptr<TDataPageBase> page;
    TAttribTblBase* table = nullptr;
    TDrawGrid* grid = nullptr;
};

}  // namespace

TEST_F(AttribTableGui, PipeRowsTypingPickingAndEnter)
{
    TSpyOwner owner;
    TElmPipe pipe(0, 0, 3000, 0);
    pipe.SetGj(QStringLiteral("25"));
    pipe.SetOwner(&owner);
    Show(&pipe);
    RunInForm([&](QDialog* form) {
        ASSERT_GE(grid->RowCount(), 4);
        EXPECT_EQ(grid->FixedCols(), 1);
        const QStringList names{"不计量", "管径", "高差(m)"}, values{"否", "25", "0"};
        for (int r = 1; r <= 3; ++r) {
            EXPECT_EQ(table->GetDisplayData(r, 0), names[r - 1]);
            EXPECT_EQ(table->GetDisplayData(r, 1), values[r - 1]);
            TColor cf = 0, cb = 0;
            EXPECT_TRUE(table->GetDisplayColor(r, 1, cf, cb));
            EXPECT_EQ(cf, TColor(0x0000FF)) << r;  // private and editable: red
        }
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-pipe"));

        // typing a size sets the pipe, its owner hears 201 and the table 1010; Enter goes down
        Click(1, 2);
        EXPECT_EQ(table->PickWinType(2, 2), 1);
        TypeAndEnter(QStringLiteral("DN32"));
        EXPECT_EQ(pipe.Size(), 32);
        EXPECT_EQ(pipe.Gj(), QStringLiteral("32"));
        EXPECT_NE(std::find(owner.Codes.begin(), owner.Codes.end(), int(elmnPipeSize)), owner.Codes.end());
        EXPECT_NE(std::find(owner.Codes.begin(), owner.Codes.end(), int(anWritten)), owner.Codes.end());
        EXPECT_EQ(grid->Row(), 3);
        EXPECT_EQ(table->GetDisplayData(2, 1), QStringLiteral("32"));

        // the read-only Boolean row still offers exactly 是 and 否; 是 dashes the pipe
        Click(1, 1);
        QToolButton* btn = table->PickButton();
        ASSERT_TRUE(btn);
        ASSERT_TRUE(btn->isVisible());
        QTest::mouseClick(btn, Qt::LeftButton);
        QApplication::processEvents();
        auto* list = dynamic_cast<THistFileBox*>(table->PickWin());
        ASSERT_TRUE(list);
        ASSERT_TRUE(list->isVisible());
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("是"));
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("否"));
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-pick"));
        const QRect itemRect = list->visualItemRect(list->item(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, itemRect.center());
        QApplication::processEvents();
        EXPECT_TRUE(pipe.NoGcl());
        EXPECT_TRUE(pipe.InnerEntity()->IsDash());
        EXPECT_EQ(table->GetDisplayData(1, 1), QStringLiteral("是"));
        // typing into it is refused
        EXPECT_FALSE(table->EnableEdit(1, 1));
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-picked"));
    });
}

TEST_F(AttribTableGui, SprinklerFormulaZeroAndEnterOnTheLastRow)
{
    TElmSprinkler s(0, 0);
    s.SetBS(2);
    Show(&s);
    RunInForm([&](QDialog* form) {
        // shown rows: 喷头名称, 类型, 立管高(m), 倍数 (下立管高 hidden)
        ASSERT_EQ(table->GetDisplayData(4, 0), QStringLiteral("倍数"));
        Click(1, 4);
        TypeAndEnter(QStringLiteral("2*3"));
        EXPECT_EQ(s.BS(), 6);
        EXPECT_EQ(grid->Row(), 4);  // the last row: the position stays
        EXPECT_EQ(table->GetDisplayData(4, 1), QStringLiteral("6"));
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-sprinkler"));
        TypeAndEnter(QStringLiteral("0"));
        TAttribRec* bs = table->RowAt(4);
        ASSERT_TRUE(bs);
        EXPECT_TRUE(bs->Val().isEmpty());
        EXPECT_EQ(grid->Row(), 4);
    });
}

namespace {

// The page that owns the attribute table: it hears where the table was left.
class TOwnerPage : public TBaseTable {
public:
    int32_t DispatchMsg(TDataPageBase*, TDocMessage& m) override
    {
        if (m.msg == amMouseLeave) {
            ++Leaves;
            TopRow = int(m.p1);
            Status = m.obj;
        }
        return 0;
    }
    int Leaves = 0;
    int TopRow = -1;
    TObject* Status = nullptr;
};

}  // namespace

TEST_F(AttribTableGui, DateAndDetailRowsOfATestClass)
{
    TKinds k;
    TAttribStatusList memory;
    memory.Add(QStringLiteral("明细"))->FStatus = dsExpand;
    table->SetAttribStatus(&memory);
    TOwnerPage owner;
    table->SetOwnerTable(&owner);
    Show(&k);
    RunInForm([&](QDialog* form) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(grid, &leave);
        EXPECT_EQ(owner.Leaves, 1);
        EXPECT_EQ(owner.TopRow, grid->TopRow());
        EXPECT_EQ(owner.Status, &memory);
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-kinds"));
        TAttribRec* day = FindRow(*table, QStringLiteral("日期"));
        ASSERT_TRUE(day);
        const int row = table->GetRecRow(day);
        Click(1, row);
        EXPECT_EQ(table->PickWinType(row, 2), 2);
        QTest::keyClicks(grid, QStringLiteral("2"));
        QApplication::processEvents();
        EXPECT_FALSE(grid->EditorMode());  // a date is chosen, not typed
        QTest::mouseClick(table->PickButton(), Qt::LeftButton);
        QApplication::processEvents();
        auto* cal = qobject_cast<QCalendarWidget*>(table->PickWin());
        ASSERT_TRUE(cal);
        EXPECT_EQ(cal->selectedDate(), QDate(2024, 3, 5));  // the row's date, not today
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-calendar"));
    });
}

// The tree column is a fixed column painted with gradients; its expand boxes
// and level lines are drawn over them, and a click on a box folds the detail.
TEST_F(AttribTableGui, TreeColumnDrawsExpandBoxes)
{
    TKinds k;
    TAttribStatusList memory;
    memory.Add(QStringLiteral("明细"))->FStatus = dsExpand;
    table->SetAttribStatus(&memory);
    Show(&k);
    RunInForm([&](QDialog* form) {
        TAttribRec* detail = FindRow(*table, QStringLiteral("明细"));
        ASSERT_TRUE(detail);
        const int row = table->GetRecRow(detail);
        // ink: the grey and black of the glyphs, darker than any fixed cell's gradient
        auto dark = [&](int x, int y) {
            grid->PaintPending();
            return qGray(grid->Picture().pixel(x, y)) < 160;
        };
        // the box of the detail's level: a minus bar, no upright while expanded
        const Types::TRect cell = grid->CellRect(0, row);
        const int left = cell.Left + (detail->deep - 1) * TAdvStrtbl::kSlice;
        const int top = cell.Top + (cell.Bottom - cell.Top - 17) / 2;
        EXPECT_TRUE(dark(left + 8, top + 8));
        EXPECT_TRUE(dark(left + 4, top + 8));  // the box's side
        EXPECT_FALSE(dark(left + 8, top + 6));
        EXPECT_EQ(table->GetDisplayData(row + 1, 0), QStringLiteral("文本"));
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-tree-expanded"));

        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(left + 8, top + 8));
        QApplication::processEvents();
        ASSERT_EQ(table->GetRecRow(detail), row);
        EXPECT_NE(table->GetDisplayData(row + 1, 0), QStringLiteral("文本"));
        EXPECT_TRUE(dark(left + 8, top + 6));  // a plus now
        EXPECT_TRUE(dark(left + 8, top + 8));
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-tree-folded"));
    });
}


// A pipe read from a model file shows the size it was saved with.
TEST_F(AttribTableGui, PipeReadFromAModelFileShowsItsStoredSize)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pipe.TMDL"));
    TOnePipeModel(QStringLiteral("DN65")).Save(file);
    const TReadModel read(file);
    TElmPipe* pipe = read.FirstPipe();
    ASSERT_TRUE(pipe);
    Show(pipe);
    RunInForm([&](QDialog* form) {
        EXPECT_EQ(table->GetDisplayData(2, 0), QStringLiteral("管径"));
        EXPECT_EQ(table->GetDisplayData(2, 1), QStringLiteral("65"));
        EXPECT_EQ(table->GetDisplayData(3, 1), QStringLiteral("2.8"));
        TestEnv::SaveScreenshot(form, QStringLiteral("attrib-table-read-pipe"));
    });
    EXPECT_EQ(pipe->Size(), 65);
}

// The size typed into the table is saved with the model and drawn by the
// viewer's floor view. "--save FILE" keeps the edited model there.
TEST_F(AttribTableGui, EditSavedIntoTheModelIsDrawnWithTheNewSize)
{
    TScopedPrompt prompts;
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.TMDL"));
    QString after = dir.filePath(QStringLiteral("after.TMDL"));
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--save")); at >= 0 && at + 1 < args.size())
        after = args[at + 1];

    TOnePipeModel model(QStringLiteral("25"));
    TElmPipe* pipe = model.Pipe;
    model.Save(before);

    Show(pipe);
    RunInForm([&](QDialog*) {
        Click(1, 2);  // 管径
        TypeAndEnter(QStringLiteral("200"));
    });
    ASSERT_EQ(pipe->Size(), 200);
    model.Save(after);
    EXPECT_EQ(SavedPipeSize(after), QStringLiteral("200"));  // read back the way the viewer reads it

    const double thin = FloorViewInk(before, QStringLiteral("attrib-saved-before"));
    const double thick = FloorViewInk(after, QStringLiteral("attrib-saved-after"));
    EXPECT_GT(thin, 0);
    EXPECT_GT(thick, thin * 1.5) << thin << " " << thick;
}
