// A user-defined report in the designer grid under Xvfb: the popup menu and
// its sizes in millimetres, fitting columns to the page, choosing data
// sources through the string choice, column 0 with labels and page-type
// captions, the colours and marks of ranges and expanding columns, the size
// label while a column is dragged, pick lists and data-bound cells.
#include "Doc.h"
#include "Prompt.h"
#include "SelectStrs.h"
#include "StdCtrls.h"
#include "TestEnv.h"
#include "UserDefReport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using ReportTableAdv::TCell;
using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

const char* const kTemplate = R"(<QzDataPacket _Alias="报表" _AtrAlias="标题=Title">
  <Title>t</Title>
  <Items _ItemType="Item" _Alias="明细">
    <Item Price="" Qty="" Name="" _AtrAlias="单价=Price,数量=Qty,名称=Name">
      <Detail><Lines _ItemType="Line" _Alias="行"><Line Code="" _AtrAlias="编码=Code"/></Lines></Detail>
    </Item>
  </Items>
</QzDataPacket>)";

// Records the proposal of every input question and answers from a queue (none left cancels).
class TInputPrompt : public IPromptService {
public:
    int MessageBox(const QString& text, const QString&, unsigned flags) override
    {
        Messages << text;
        return PromptDefaultButton(flags);
    }
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override
    {
        Asked << caption + u'|' + prompt + u'|' + value;
        if (Answers.isEmpty())
            return false;
        value = Answers.takeFirst();
        return true;
    }
    QStringList Answers, Asked, Messages;
};

class TPromptScope {
public:
    TPromptScope() : P(std::make_shared<TInputPrompt>()), FOld(SetPromptService(P)) {}
    ~TPromptScope() { SetPromptService(FOld); }
    std::shared_ptr<TInputPrompt> P;

private:
    std::shared_ptr<IPromptService> FOld;
};

// A window showing one report page of a scratch document.
class TReportWindow : public QWidget {
public:
    TReportWindow()
    {
        Report = new TUserDefReportBase;
        FDoc.AddTable(Report);
        TXMLDocument doc = CreateXMLDocument();
        EXPECT_TRUE(doc.LoadXML(QString::fromUtf8(kTemplate)));
        Report->FDataSource->LoadFromXml(TUserDefReportBase::GetRootNode(doc), QString(), 0);
        Report->SetRowCount(8);
        Report->SetColCount(5);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* site = new QWidget(this);
        layout->addWidget(site, 1);
        resize(900, 360);
        Report->DockToWindow(site, true);
    }
    ~TReportWindow() override { Report->FreeView(); }
    TDrawGrid* Grid() const { return Report->ShowGrid(); }
    TUserDefReportBase* Report = nullptr;  // owned by the document

private:
    TDoc FDoc;
};

QAction* MenuAction(TBaseTable* t, int tag)
{
    QMenu* m = t->PopupMenu();
    if (!m)
        return nullptr;
    for (QAction* a : m->actions())
        if (a->data().toInt() == tag)
            return a;
    return nullptr;
}

// Answers the string choice that opens next with the item of that text (empty text cancels).
void AnswerChoice(const QString& text, QStringList* shown)
{
    QTimer::singleShot(50, [text, shown] {
        auto* d = dynamic_cast<TSelectStringsDlg*>(QApplication::activeModalWidget());
        if (!d)
            return;
        if (shown) {
            shown->clear();
            *shown << d->windowTitle();
            for (int i = 0; i < d->ListBox1->count(); ++i)
                *shown << d->ListBox1->item(i)->text();
        }
        const auto found = d->ListBox1->findItems(text, Qt::MatchExactly);
        if (text.isEmpty() || found.isEmpty()) {
            d->reject();
            return;
        }
        d->ListBox1->setCurrentItem(found.first());
        d->accept();
    });
}

int CountPixels(const QImage& img, const QRect& r, const std::function<bool(QRgb)>& f)
{
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            n += f(img.pixel(x, y));
    return n;
}

bool IsRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
// The caption colour $6E1400 is a dark blue (red 0, green 20, blue 110).
bool IsCaptionBlue(QRgb c) { return qRed(c) < 60 && qGreen(c) < 70 && qBlue(c) > qRed(c) + 40; }
QRect Q(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

class UserDefDesign : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = std::make_unique<TReportWindow>();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 60000));
        r = w->Report;
    }
    void TearDown() override { w.reset(); }
    TPromptScope prompt;
    std::unique_ptr<TReportWindow> w;
    TUserDefReportBase* r = nullptr;
};

}  // namespace

TEST_F(UserDefDesign, MenuHasTheReportCommandsInOrder)
{
    QMenu* m = r->PopupMenu();
    ASSERT_NE(m, nullptr);
    QList<int> tags;
    for (QAction* a : m->actions())
        tags << a->data().toInt();
    EXPECT_EQ(tags, (QList<int>{8901, 8902, 8900, 8903, 8904, 8905, 8906, 8910, 8911, 8914, 8915, 8912, 8913, 8925,
                                8922, 8920, 8921, 8923}));
    EXPECT_EQ(MenuAction(r, 8914)->text(), S("均布选择列..."));
    EXPECT_TRUE(MenuAction(r, 8910)->isSeparator());
    // The range command is offered only on a cell inside a range.
    r->SetCurPos(2, 2);
    r->PopupMenuPopup(m);
    EXPECT_FALSE(MenuAction(r, 8923)->isEnabled());
    r->SetRange(2, 2, 3, 3);
    r->TogRangeSelect();
    r->SetCurPos(3, 3);
    r->PopupMenuPopup(m);
    EXPECT_TRUE(MenuAction(r, 8923)->isEnabled());
    // Insert through the menu keeps the row's page type.
    r->RptRow(3)->FPageType = 4;
    r->SetCurPos(3, 1);
    r->SetRange(1, 3, 1, 3);
    r->SetChanged(false);
    MenuAction(r, 8903)->trigger();
    EXPECT_EQ(r->GetRowCount(), 9);
    EXPECT_TRUE(r->Changed());
}

TEST_F(UserDefDesign, SizesInMillimetres)
{
    TInputPrompt& p = *prompt.P;
    r->SetRange(2, 1, 3, 1);
    p.Answers << S("25.4");
    MenuAction(r, TUserDefReportBase::tagColWidth)->trigger();
    EXPECT_EQ(p.Asked.value(0), S("输入列宽|列宽(mm)|21.4"));  // 80 pixels are 214 units
    for (int c : {2, 3}) {
        EXPECT_EQ(r->GetColSize(c), 96) << c;
        EXPECT_EQ(w->Grid()->GetColWidths(c), 96) << c;
    }
    EXPECT_EQ(r->GetColSize(1), 80);

    r->SetRange(1, 3, 5, 4);
    p.Answers << S("5");
    r->SetRowHeightClick();
    for (int row : {3, 4}) {
        EXPECT_EQ(r->GetRowSize(row), 18) << row;
        EXPECT_EQ(w->Grid()->GetRowHeights(row), 18) << row;
        EXPECT_EQ(r->RptRow(row)->Height(), 51) << row;
    }
    // The next question proposes what the 18 pixels measure.
    p.Answers << QString();
    r->SetRowHeightClick();
    EXPECT_EQ(p.Asked.last(), S("输入行高|行高(mm)|4.8"));

    // A cancelled question, no number, zero and a negative size change nothing.
    r->SetRange(4, 1, 4, 1);
    p.Answers << S("abc") << S("0") << S("-3");
    for (int i = 0; i < 4; ++i)
        r->SetColWidthClick();
    EXPECT_EQ(r->GetColSize(4), 80);
    EXPECT_EQ(p.Answers.size(), 0);

    r->SetRange(1, 3, 1, 3);
    r->AutoRowHeightClick();
    EXPECT_EQ(r->GetRowSize(3), 0);
    EXPECT_EQ(r->RptRow(3)->Height(), 0);
    EXPECT_EQ(r->GetRowSize(4), 18);
}

TEST_F(UserDefDesign, FittingColumnsToThePage)
{
    r->FPaper->SetPaperWidth(21);
    r->FPaper->SetIsPortrait(true);
    r->FPaper->SetLeft(2.5);
    r->FPaper->SetRight(2.5);
    ASSERT_EQ(r->GetPageClientWidth(), 1600);
    r->SetColCount(4);
    w->Report->SetViewTitle();
    // The two other columns measure 200 units each.
    r->SetColWidth(1, 75);
    r->SetColWidth(2, 75);
    ASSERT_EQ(TUserDefReportBase::GetLogicSize(75), 200);
    r->SetRange(3, 1, 4, 2);
    MenuAction(r, TUserDefReportBase::tagColsFitPage)->trigger();
    EXPECT_EQ(r->GetColSize(3), 226);
    EXPECT_EQ(r->GetColSize(4), 226);
    EXPECT_EQ(r->GetColSize(1), 75);

    // Proportional fitting: a page half as wide halves every column's share.
    r->FPaper->SetPaperWidth(13);  // 800 units
    r->SetColWidth(3, 75);
    r->SetColWidth(4, 150);  // 200 + 200 + 200 + 400 units
    MenuAction(r, TUserDefReportBase::tagFitPage)->trigger();
    EXPECT_EQ(r->GetColSize(1), 75 + TUserDefReportBase::GetScreenSize(-40));
    EXPECT_EQ(r->GetColSize(4), 150 + TUserDefReportBase::GetScreenSize(-80));
    // Columns without any width are left alone.
    for (int c = 1; c <= 4; ++c)
        r->SetColWidth(c, 0);
    r->SetFitPageClick();
    EXPECT_EQ(r->GetColSize(2), 0);
}

TEST_F(UserDefDesign, DataSourcesAreChosenFromThePathAndTheLists)
{
    QStringList shown;
    r->SetCurPos(2, 1);
    r->SetRange(1, 2, 5, 3);
    AnswerChoice(S("  明细"), &shown);
    MenuAction(r, TUserDefReportBase::tagDataSource)->trigger();
    EXPECT_EQ(shown, (QStringList{S("选择数据源"), S("报表"), S("  明细")}));
    for (int row : {2, 3}) {
        EXPECT_EQ(r->RptRow(row)->FDataSourceLabel, S("明细")) << row;
        EXPECT_EQ(r->RptRow(row)->FLevel, 1);
        EXPECT_EQ(r->RptRow(row)->FDataSourceType, int(TNodeValueItem::ntList));
    }
    TNodeValueItem* items = r->GetRowDataNode(2);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->Alias(), S("明细"));

    // Below a list row the choice offers the path to it and its own lists.
    r->SetCurPos(4, 1);
    r->SetRange(1, 4, 1, 4);
    AnswerChoice(S("    行"), &shown);
    r->SetDataSourceClick();
    EXPECT_EQ(shown, (QStringList{S("选择数据源"), S("报表"), S("  明细"), S("    行")}));
    EXPECT_EQ(r->RptRow(4)->FLevel, 2);
    EXPECT_EQ(r->GetDisplayData(4, 0), S("  行"));
    EXPECT_EQ(r->GetDisplayData(2, 0), S("明细"));
    EXPECT_EQ(r->GetDisplayData(0, 0), S("数据源"));

    // A cancelled choice changes nothing.
    r->SetChanged(false);
    AnswerChoice(QString(), nullptr);
    r->SetDataSourceClick();
    EXPECT_EQ(r->RptRow(4)->FDataSourceLabel, S("行"));

    // A range's data source: its path and its alias path.
    r->SetRange(2, 5, 4, 6);
    r->TogRangeSelect();
    r->SetCurPos(5, 3);
    AnswerChoice(S("  明细"), nullptr);
    MenuAction(r, TUserDefReportBase::tagRangeDataSource)->trigger();
    TCellRangeRpt* rg = r->FindRange(3, 5);
    ASSERT_NE(rg, nullptr);
    EXPECT_EQ(rg->FDataSource, r->FDataSource->GetNodePath(items));
    EXPECT_EQ(rg->FDataSourceLabel, S("报表/明细"));
    // Outside a range nothing is asked.
    r->SetCurPos(1, 1);
    r->SetRangeDataSourceClick();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UserDefDesign, PickListsAndDataBoundCells)
{
    r->RptRow(2)->FDataSource = r->FDataSource->ListNode(0)->Name();
    r->RptRow(2)->FDataSourceLabel = S("明细");
    r->RptRow(2)->FLevel = 1;
    EXPECT_EQ(r->PickWinType(2, 3), 1);
    QStringList items;
    EXPECT_EQ(r->GetPickItems(items, 2, 3), 3);
    EXPECT_EQ(items, (QStringList{S("单价"), S("数量"), S("名称")}));
    EXPECT_EQ(r->GetPickItems(items, 1, 3), 1);
    EXPECT_EQ(items, QStringList{S("标题")});
    r->SetChanged(false);
    EXPECT_TRUE(r->PickedItem(S("数量"), 1, 2, 3));
    EXPECT_EQ(r->GetExpress(3, 2), S("[数量]"));
    EXPECT_TRUE(r->Changed());
    QString ans;
    EXPECT_FALSE(r->PickDialogs(2, 3, ans));

    struct {
        const char* text;
        bool single;
    } cases[] = {{"[数量]", true},      {"[Qty]*[Price]", false}, {"[a b]", false}, {"[a(1)]", false},
                 {"[x^2]", false},      {"[a-b]", false},         {"[a/b]", false}, {"[a+b]", false},
                 {"数量", false},       {"[x", false},            {"[]", true},     {"[数量.单价]", true}};
    for (const auto& c : cases) {
        TCell cell(nullptr);
        cell.SetValue(S(c.text));
        EXPECT_EQ(TUserDefReportBase::IsSingleVar(&cell), c.single) << c.text;
    }

    // Typing an expression into a data-bound cell unbinds it; a single variable keeps it.
    r->GetCell(2, 3)->SetCellTypeSet(TCell::ctDataBind, true);
    r->GetCell(3, 3)->SetCellTypeSet(TCell::ctDataBind, true);
    EXPECT_TRUE(r->UpdataCell(3, 2, S("[Qty]*[Price]")));
    EXPECT_FALSE(r->GetCell(2, 3)->IsDataBind());
    // The typed text is the cell's own text now, and stays after the page is recalculated.
    EXPECT_EQ(r->GetExpress(2, 3), S("[Qty]*[Price]"));
    r->CalcAllCells();
    EXPECT_EQ(r->GetDisplayData(3, 2), S("[Qty]*[Price]"));
    EXPECT_TRUE(r->UpdataCell(3, 3, S("[数量]")));
    EXPECT_TRUE(r->GetCell(3, 3)->IsDataBind());

    // Binding is allowed on a bound first cell, or when every cell is a single variable.
    r->SetRange(3, 3, 4, 3);
    EXPECT_TRUE(r->EnableSetEdit());
    r->SetRange(2, 3, 4, 3);
    EXPECT_FALSE(r->EnableSetEdit());  // B3 holds an expression
    r->UpdataCell(3, 2, S("[单价]"));
    r->UpdataCell(3, 4, S("[名称]"));
    EXPECT_TRUE(r->EnableSetEdit());
}

TEST_F(UserDefDesign, ColumnZeroColoursAndMarksAreDrawn)
{
    struct {
        int row;
        int pageType;
        const char* label;
        int level;
    } rows[] = {{1, 2, "报表", 0}, {2, 2, "", 0}, {3, 3, "明细", 1}, {4, 3, "行", 2}, {5, 3, "", 2}, {6, 4, "", 0}};
    for (const auto& x : rows) {
        r->RptRow(x.row)->FPageType = x.pageType;
        r->RptRow(x.row)->FDataSourceLabel = S(x.label);
        r->RptRow(x.row)->FLevel = x.level;
    }
    r->SetValue(1, 1, S("工程名称"));
    r->SetValue(2, 3, S("[单价]"));
    r->GetCell(2, 3)->SetCellTypeSet(TCell::ctDataBind, true);
    r->GetCell(4, 2)->SetCellTypeSet(TCell::ctColExtend, true);
    r->SetRange(2, 4, 4, 5);
    r->TogRangeSelect();
    r->FindRange(2, 4)->FDataSourceLabel = S("Items/明细");
    r->SetRange(1, 7, 1, 7);
    r->FormView();
    QTest::qWait(80);
    TDrawGrid* g = w->Grid();
    EXPECT_EQ(g->GetColWidths(0), 180);
    EXPECT_EQ(g->Col(), 1);

    // Texts and colours the grid asks for.
    EXPECT_EQ(r->GetDisplayData(4, 0), S("  行"));
    TColor cf = 0, cb = 0;
    EXPECT_TRUE(r->GetDisplayColor(3, 2, cf, cb));
    EXPECT_EQ(cf, TColor(0x0000FF));
    EXPECT_EQ(cb, TUserDefReportBase::GetPageTypeColor(3));
    cb = 0;
    EXPECT_TRUE(r->GetDisplayColor(4, 3, cf, cb));
    EXPECT_EQ(cb, TColor(0xDFEFFF));

    const QImage shot = g->grab().toImage();
    // Range marks: red in the top-left corner of its first cell and the bottom-right corner of its last.
    const QRect first = Q(g->CellRect(2, 4)), last = Q(g->CellRect(4, 5));
    EXPECT_GE(CountPixels(shot, QRect(first.topLeft(), QSize(7, 7)), IsRed), 16);
    EXPECT_EQ(CountPixels(shot, QRect(first.bottomRight() - QPoint(6, 6), QSize(7, 7)), IsRed), 0);
    EXPECT_GE(CountPixels(shot, QRect(last.bottomRight() - QPoint(6, 6), QSize(7, 7)), IsRed), 16);
    // The last part of the range's label in grey in its last cell.
    EXPECT_GT(CountPixels(shot, last.adjusted(8, 2, -8, -2), [](QRgb c) {
                  return qAbs(qRed(c) - qGreen(c)) < 10 && qRed(c) > 90 && qRed(c) < 180;
              }), 5);
    // A column-expansion cell has marks in all four corners.
    const QRect ext = Q(g->CellRect(4, 2));
    for (QPoint corner : {ext.topLeft(), ext.topRight() - QPoint(6, 0), ext.bottomLeft() - QPoint(0, 6),
                          ext.bottomRight() - QPoint(6, 6)})
        EXPECT_GE(CountPixels(shot, QRect(corner, QSize(7, 7)), IsRed), 12) << corner.x() << "," << corner.y();
    // Page-type captions only on the first row of each run.
    auto captionInk = [&](int row) {
        const QRect c = Q(g->CellRect(0, row));
        return CountPixels(shot, QRect(c.right() - 60, c.top() + 1, 58, c.height() - 2), IsCaptionBlue);
    };
    EXPECT_GT(captionInk(1), 10);
    EXPECT_EQ(captionInk(2), 0);
    EXPECT_GT(captionInk(3), 10);
    EXPECT_EQ(captionInk(4), 0);
    EXPECT_EQ(captionInk(5), 0);
    EXPECT_GT(captionInk(6), 10);
    // Column 0 texts are drawn from the left edge.
    const QRect c3 = Q(g->CellRect(0, 3));
    EXPECT_GT(CountPixels(shot, QRect(c3.left() + 2, c3.top() + 2, 30, c3.height() - 4),
                          [](QRgb c) { return qGray(c) < 90; }), 5);
    TestEnv::SaveScreenshot(w.get(), "userdef-designer");
}

TEST_F(UserDefDesign, DraggingAColumnShowsItsSize)
{
    TDrawGrid* g = w->Grid();
    const TRect c1 = g->CellRect(1, 0);
    const QPoint press(c1.Right, (c1.Top + c1.Bottom) / 2);
    ASSERT_TRUE(g->IsOnSizingLine(press.x(), press.y()));
    QMouseEvent down(QEvent::MouseButtonPress, press, g->mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(g, &down);
    ASSERT_EQ(g->GridState(), gsColSizing);
    const QPoint to(press.x() + 40, press.y());
    QMouseEvent move(QEvent::MouseMove, to, g->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &move);
    QLabel* label = r->SizeLabel();
    ASSERT_NE(label, nullptr);
    const int size = to.x() - (180 + 1);
    EXPECT_EQ(label->text(), QString::asprintf(" %d像素, %.1f毫米 ", size, TUserDefReportBase::GetLogicSize(size) / 10.0));
    EXPECT_EQ(label->pos(), QPoint(to.x() + 10, 10));
    EXPECT_EQ(label->height(), 20);
    EXPECT_TRUE(label->isVisible());
    TestEnv::SaveScreenshot(w.get(), "userdef-size-label");
    QMouseEvent up(QEvent::MouseButtonRelease, to, g->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(g, &up);
    EXPECT_EQ(r->SizeLabel(), nullptr);
    EXPECT_NEAR(g->GetColWidths(1), size, 2);
}

TEST_F(UserDefDesign, TheSizeLabelMeasuresAScrolledColumnFromItsOwnEdge)
{
    r->SetColCount(30);
    r->SetViewTitle();
    TDrawGrid* g = w->Grid();
    g->SetLeftCol(6);
    QTest::qWait(30);
    ASSERT_EQ(g->LeftCol(), 6);
    const TRect c7 = g->CellRect(7, 0);
    const QPoint press(c7.Right, (c7.Top + c7.Bottom) / 2);
    ASSERT_TRUE(g->IsOnSizingLine(press.x(), press.y()));
    QMouseEvent down(QEvent::MouseButtonPress, press, g->mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(g, &down);
    ASSERT_EQ(g->GridState(), gsColSizing);
    QMouseEvent move(QEvent::MouseMove, press, g->mapToGlobal(press), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &move);
    ASSERT_NE(r->SizeLabel(), nullptr);
    // Not yet moved: the label shows the column's own width, not a sum over the columns scrolled away.
    EXPECT_TRUE(r->SizeLabel()->text().startsWith(QStringLiteral(" %1").arg(g->GetColWidths(7))))
        << r->SizeLabel()->text().toStdString();
    QMouseEvent up(QEvent::MouseButtonRelease, press, g->mapToGlobal(press), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(g, &up);
    EXPECT_EQ(r->SizeLabel(), nullptr);
}
