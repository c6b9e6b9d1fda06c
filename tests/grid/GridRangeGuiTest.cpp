// The block of cells of a grid table page under Xvfb: copy, cut, erase and
// paste through the real X clipboard, also to and from a second program, and
// targets clipped to the columns the grid shows.
#include "Prompt.h"
#include "TestEnv.h"
#include "TestPage.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class GridRange : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(520, 260);
        host->move(60, 60);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    void TearDown() override { page.FreeView(); }
    // Rows "a<i>", "b<i>", "c<i>", "d<i>", shown with range editing on.
    void Show(int rows, const std::function<void()>& before = {})
    {
        for (int i = 0; i < rows; ++i) {
            const QString n = QString::number(i + 1);
            page.AddRow(u'a' + n, u'b' + n, u'c' + n, u'd' + n);
        }
        page.SetEnabledRangeEdit(true);
        if (before)
            before();
        page.DockToWindow(host.get(), true);
        page.Refresh();
        grid = page.ShowGrid();
        ASSERT_NE(grid, nullptr);
        grid->setFocus();
        QTest::qWait(30);
    }
    QString Cell(int row, int id) const
    {
        TRowPacket* r = page.RowAt(row);
        return r ? r->Texts[size_t(id - 1)] : QString();
    }
    void Key(int key)
    {
        grid->setFocus();
        QTest::keyClick(grid, key, Qt::ControlModifier);
        QTest::qWait(20);
    }
    void Settle()
    {
        QTest::qWait(60);
        QApplication::processEvents();
        grid->PaintPending();
    }
    static QString ClipText() { return QApplication::clipboard()->text(); }

    TScopedPrompt prompt;
    std::unique_ptr<QWidget> host;
    TTestRowsPage page;
    TDrawGrid* grid = nullptr;
};

}  // namespace

TEST_F(GridRange, TheCurrentCellBecomesTheBlock)
{
    Show(3);
    grid->SetCol(2);
    grid->SetRow(2);
    QTest::qWait(20);
    const Types::TRect r = page.MouseRange1();
    EXPECT_EQ(r, (Types::TRect{2, 2, 2, 2}));
    page.SetRefCell(1, 1);
    page.SetRangeToCell(3, 3);
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{1, 1, 3, 3}));
    page.SetRangeToCell(0, 0);
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{0, 0, 1, 1}));
    EXPECT_TRUE(page.InMouseRange(1, 0));
    EXPECT_FALSE(page.InMouseRange(2, 0));
}

TEST_F(GridRange, CopyQuotesCellsAndKeysCutAndPaste)
{
    Show(3);
    page.Rows[1]->Texts[1] = QString();              // an empty cell in the middle
    page.Rows[0]->Texts[0] = QStringLiteral("x\"y");  // a quote to double
    page.SetRange(1, 1, 3, 2);
    Key(Qt::Key_C);
    EXPECT_EQ(ClipText(), QStringLiteral("\"x\"\"y\"\t\"b1\"\t\"c1\"\r\n\"a2\"\t\t\"c2\""));

    // Paste at row 3, column 2: the block's shape lands there, the short
    // row's missing cells are emptied up to the table's width.
    QApplication::clipboard()->setText(QStringLiteral("p\tq\r\nr\r\n"));
    page.SetRangeCell(2, 3);
    Key(Qt::Key_V);
    EXPECT_EQ(Cell(3, 2), QStringLiteral("p"));
    EXPECT_EQ(Cell(3, 3), QStringLiteral("q"));
    // Row 4 is the empty new row: pasting there adds a row.
    ASSERT_EQ(page.Rows.size(), 4u);
    EXPECT_EQ(Cell(4, 2), QStringLiteral("r"));
    EXPECT_EQ(Cell(4, 3), QString());
    EXPECT_FALSE(page.InBatchUpdate());

    // Cut copies, then empties; the numbering column refuses and stays.
    Settle();
    page.SetRange(0, 1, 1, 2);
    Key(Qt::Key_X);
    EXPECT_EQ(ClipText(), QStringLiteral("\"1\"\t\"x\"\"y\"\r\n\"2\"\t\"a2\""));
    EXPECT_EQ(Cell(1, 1), QString());
    EXPECT_EQ(Cell(2, 1), QString());
    EXPECT_EQ(page.GetDisplayData(1, 0), QStringLiteral("1"));
    Settle();
    TestEnv::SaveScreenshot(host.get(), "grid-range-pasted");
}

TEST_F(GridRange, AReadOnlyPageTakesNoPasteNorCut)
{
    Show(2, [&] { page.ReadOnlyPage = true; });
    page.SetRange(1, 1, 2, 1);
    Key(Qt::Key_C);
    EXPECT_EQ(ClipText(), QStringLiteral("\"a1\"\t\"b1\""));
    QApplication::clipboard()->setText(QStringLiteral("z"));
    Key(Qt::Key_V);
    Key(Qt::Key_X);
    EXPECT_EQ(Cell(1, 1), QStringLiteral("a1"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("b1"));
}

// A block wider than the grid: the display columns past the last one must not
// reach the hidden field they would map to.
TEST_F(GridRange, AWideBlockWritesNoHiddenField)
{
    Show(2, [&] { ASSERT_TRUE(page.HideField(4)); });
    ASSERT_EQ(grid->ColCount(), 4);
    QApplication::clipboard()->setText(QStringLiteral("1\t2\t3\t4\r\n5\t6\t7\t8\r\n"));
    page.SetRangeCell(2, 1);
    page.PasteRangeClick();
    EXPECT_EQ(Cell(1, 2), QStringLiteral("1"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("2"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("d1"));  // hidden, untouched
    EXPECT_EQ(Cell(2, 4), QStringLiteral("d2"));
    // Rows below the grid's last row are clipped as well.
    page.SetRangeCell(1, 50);
    page.PasteRangeClick();
    EXPECT_EQ(page.Rows.size(), 2u);
    // Erasing a block reaching past the grid leaves the hidden field too.
    page.SetRange(3, 1, 6, 2);
    page.EraseRange();
    EXPECT_EQ(Cell(1, 3), QString());
    EXPECT_EQ(Cell(1, 4), QStringLiteral("d1"));
}

// As a user: copy a block to another program, which reads it, puts its own
// text on the clipboard, and that is pasted back.
TEST_F(GridRange, CopyToAndPasteFromASecondProgram)
{
    Show(3);
    page.SetRange(1, 1, 2, 2);
    Key(Qt::Key_C);
    QProcess peer;
    peer.start(QStringLiteral(CLIP_TEXT_PEER), {QStringLiteral("甲\t\"乙\"\"丙\"\r\n丁\r\n")});
    ASSERT_TRUE(peer.waitForStarted());
    // The peer asks this process for the text: keep serving the X selection meanwhile.
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    while (!got.contains("owner\n") && peer.state() == QProcess::Running && waited.elapsed() < 10000) {
        QTest::qWait(20);
        got += peer.readAllStandardOutput();
    }
    const QString expected = QStringLiteral("\"a1\"\t\"b1\"\r\n\"a2\"\t\"b2\"");
    const QByteArray hex =
        QByteArray(reinterpret_cast<const char*>(expected.utf16()), expected.size() * 2).toHex();
    EXPECT_EQ(got, "text=" + hex + "\nowner\n");

    Settle();
    const QImage before = grid->Picture().copy();
    page.SetRangeCell(2, 2);
    Key(Qt::Key_V);
    Settle();
    EXPECT_NE(grid->Picture(), before);  // the pasted cells are redrawn
    peer.closeWriteChannel();
    EXPECT_TRUE(peer.waitForFinished(10000));
    EXPECT_EQ(Cell(2, 2), QStringLiteral("甲"));
    EXPECT_EQ(Cell(2, 3), QStringLiteral("乙\"丙"));
    EXPECT_EQ(Cell(3, 2), QStringLiteral("丁"));
    EXPECT_EQ(Cell(3, 3), QString());
    TestEnv::SaveScreenshot(host.get(), "grid-range-pasted-from-peer");
}
