// The search dialog on a record table page under Xvfb, driven with QTest:
// walks by rows and by columns, forwards, backwards and over the whole table,
// case, value against formula, the message when nothing matches, and the
// history kept in the settings.
#include "RecPage.h"
#include "Prompt.h"
#include "Search.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

class SearchDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(420, 300);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
        page.Add(QStringLiteral("alpha"), QStringLiteral("Beta"));
        page.Add(QStringLiteral("gamma"), QStringLiteral("x"));
        page.Add(QStringLiteral("delta"), QStringLiteral("beta"));
        page.DockToWindow(host.get(), true);
        grid = page.ShowGrid();
        ASSERT_NE(grid, nullptr);
        grid->SetRowCount(page.GetRowCount() + 1);
        page.FormView();
        // The display columns of the two fields.
        for (int c = 0; c < grid->ColCount(); ++c) {
            if (page.GetDisplayData(1, c) == QStringLiteral("alpha"))
                a = c;
            if (page.GetDisplayData(1, c) == QStringLiteral("Beta"))
                b = c;
        }
        ASSERT_GE(a, 0);
        ASSERT_GT(b, a);
        dlg = std::make_unique<TSearchDlg>();
        dlg->FTable = &page;
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), 60000));
    }
    void TearDown() override
    {
        dlg.reset();
        page.FreeView();
    }
    void Go(int row, int col)
    {
        grid->SetRow(row);
        grid->SetCol(col);
        ASSERT_EQ(page.CurRow(), row);
        ASSERT_EQ(page.CurCol(), col);
    }
    std::pair<int, int> Find(const QString& text)
    {
        dlg->Edit1->setCurrentText(text);
        QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
        return {grid->Row(), grid->Col()};
    }
    TTextTable page;
    std::unique_ptr<QWidget> host;
    TDrawGrid* grid = nullptr;
    std::unique_ptr<TSearchDlg> dlg;
    int a = -1, b = -1;
};

using Cell = std::pair<int, int>;

} // namespace

TEST_F(SearchDlg, WalksByRowsAndColumnsBothWays)
{
    TScopedPrompt prompt;
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("搜索"));
    EXPECT_EQ(dlg->size(), QSize(413, 125));
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dlg->RBDown->isChecked());
    EXPECT_EQ(dlg->SchType->currentText(), QStringLiteral("按行"));
    EXPECT_EQ(dlg->CBContext->currentText(), QStringLiteral("值"));
    const int last = grid->ColCount() - 1;
    // An empty text matches every cell: the next cell to the right, then the next row's column 0.
    Go(1, a);
    EXPECT_EQ(Find(QString()), Cell(1, a + 1));
    Go(1, last);
    EXPECT_EQ(Find(QString()), Cell(2, 0));
    // Case: "beta" is row 3's text only, unless case is ignored.
    Go(1, a);
    EXPECT_EQ(Find(QStringLiteral("beta")), Cell(3, b));
    Go(1, a);
    QTest::mouseClick(dlg->CBCase, Qt::LeftButton);
    EXPECT_EQ(Find(QStringLiteral(" beta ")), Cell(1, b));  // trimmed too
    QTest::mouseClick(dlg->CBCase, Qt::LeftButton);
    // By columns from (2, b): row 3 of column a ("delta"), then row 3 of column b ("beta").
    dlg->SchType->setCurrentIndex(1);
    Go(2, b);
    EXPECT_EQ(Find(QStringLiteral("a")), Cell(3, a));
    Go(2, b);
    EXPECT_EQ(Find(QStringLiteral("eta")), Cell(3, b));
    // ... and from (1, b): column a from row 2 first.
    Go(1, b);
    EXPECT_EQ(Find(QStringLiteral("a")), Cell(2, a));
    // Backwards by columns from (2, a): column b above row 2, then column a above.
    QTest::mouseClick(dlg->RBUp, Qt::LeftButton);
    Go(2, a);
    EXPECT_EQ(Find(QStringLiteral("eta")), Cell(1, b));
    // Backwards by rows from (3, a): row 2 right to left, then row 1.
    dlg->SchType->setCurrentIndex(0);
    Go(3, a);
    EXPECT_EQ(Find(QStringLiteral("a")), Cell(2, a));
    EXPECT_TRUE(prompt->Calls().empty());
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("search-dialog"));
}

TEST_F(SearchDlg, WholeTableFormulasAndNoMatch)
{
    TScopedPrompt prompt;
    // "全部" starts after (1, 0): (1, 0) itself is never the answer.
    QTest::mouseClick(dlg->RadioButton1, Qt::LeftButton);
    Go(3, b);
    EXPECT_EQ(Find(QString()), Cell(1, 1));
    Go(3, b);
    EXPECT_EQ(Find(QStringLiteral("delta")), Cell(3, a));
    // The stored text "=delta" holds "=", the shown one not.
    Go(1, a);
    const Cell before(grid->Row(), grid->Col());
    EXPECT_EQ(Find(QStringLiteral("=de")), before);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("找不到匹配的文字"));
    EXPECT_EQ(page.CurRow(), 1);  // put back after the whole-table walk failed
    dlg->CBContext->setCurrentIndex(1);
    EXPECT_EQ(Find(QStringLiteral("=de")), Cell(3, a));
    EXPECT_EQ(prompt->Calls().size(), 1u);
}

TEST_F(SearchDlg, HistoryNewestFirstThirtyReadBack)
{
    TScopedPrompt prompt;
    Find(QStringLiteral("one"));
    Find(QStringLiteral("two"));
    Find(QStringLiteral("one"));
    ASSERT_EQ(dlg->Edit1->count(), 2);
    EXPECT_EQ(dlg->Edit1->itemText(0), QStringLiteral("one"));
    EXPECT_EQ(dlg->Edit1->itemText(1), QStringLiteral("two"));
    for (int i = 0; i < 29; ++i)
        dlg->Edit1->addItem(QStringLiteral("t%1").arg(i));
    dlg.reset();  // writes all 31
    const QString section = QStringLiteral("History\\Search");
    EXPECT_EQ(RegSysIni().ReadString(section, QStringLiteral("TJ0"), QString()), QStringLiteral("one"));
    EXPECT_EQ(RegSysIni().ReadString(section, QStringLiteral("TJ30"), QString()), QStringLiteral("t28"));
    TSearchDlg again;
    ASSERT_EQ(again.Edit1->count(), 30);
    EXPECT_EQ(again.Edit1->itemText(0), QStringLiteral("one"));
    EXPECT_EQ(again.Edit1->itemText(29), QStringLiteral("t27"));
}
