// The data-binding dialog under Xvfb: each kind's definition read into its
// page and written back, texts trimmed, a definition of another kind read as
// empty, the chart fields that follow the chart kind and the legend, and Run.
#include "ChartInfo.h"
#include "DataBindDlg.h"
#include "PageInfoBase.h"
#include "TestEnv.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QString Binding(const QString& source, const QString& group, int chk)
{
    TDataBindDef d;
    d.SetSource(source);
    d.SetGroup(group);
    d.SetValId(QStringLiteral("v1"));
    d.SetChkType(chk);
    d.SetChkExpr(QStringLiteral("^[0-9]+$"));
    d.SetHint(S("只填数字"));
    d.SetRight(QStringLiteral("admin"));
    d.SetEnEmpty(true);
    d.SetUserAttribs(QStringLiteral("style=\"x\""));
    return d.XMLText();
}

// A pie with a title, its legend at the bottom and labels turned 45 degrees.
void PieChart(TChartInfo& c)
{
    c.SetChartType(QStringLiteral("pie"));
    c.SetTitle(S("产值"));
    c.SetLegendY(QStringLiteral("BOTTOM"));
    c.SetShowlegend(true);
    c.SetRotate(45);
}

}  // namespace

TEST(DataBindDlg, EachKindReadsAndWritesItsDescription)
{
    TDataBindDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
    EXPECT_EQ(dlg.windowTitle(), S("数据输入定义"));

    // Input kinds: every field round-trips; the tab bar does not switch pages.
    const QString radio = Binding(S("(\"甲\", \"乙\")"), QStringLiteral("G1"), 1);
    dlg.Load(radio, dbtRadio);
    EXPECT_EQ(dlg.Pages->currentIndex(), 0);
    EXPECT_FALSE(dlg.Pages->tabBar()->isEnabled());
    EXPECT_EQ(dlg.ValType->currentIndex(), 1);
    EXPECT_EQ(dlg.cbGroup->text(), QStringLiteral("G1"));
    TDataBindType t = dbtEdit;
    EXPECT_EQ(dlg.GetResult(t), radio);
    EXPECT_EQ(t, dbtRadio);
    TestEnv::SaveScreenshot(&dlg, QStringLiteral("printman_databind_input"));

    // Texts are trimmed on the way out.
    dlg.edHint->setText(QStringLiteral("  h  "));
    dlg.EdSource->setPlainText(QStringLiteral("\n (a,b) \n"));
    TDataBindDef back;
    back.SetXMLText(dlg.GetResult(t));
    EXPECT_EQ(back.Hint(), QStringLiteral("h"));
    EXPECT_EQ(back.Source(), QStringLiteral("(a,b)"));

    // Image and label kinds write only what they hold.
    dlg.Load(Binding(QStringLiteral("BAR"), QString(), 0), dbtGraph);
    EXPECT_EQ(dlg.Pages->currentIndex(), 2);
    EXPECT_EQ(dlg.cbGraphType->currentIndex(), 2);
    TDataBindDef g;
    g.SetSource(QStringLiteral("bar"));
    g.SetUserAttribs(QStringLiteral("style=\"x\""));
    EXPECT_EQ(dlg.GetResult(t), g.XMLText());
    EXPECT_EQ(t, dbtGraph);
    dlg.Load(Binding(QStringLiteral("x"), QString(), 0), dbtLabel);
    TDataBindDef l;
    l.SetUserAttribs(QStringLiteral("style=\"x\""));
    EXPECT_EQ(dlg.GetResult(t), l.XMLText());

    // A chart description read as kind 0 is an empty binding.
    TChartInfo c;
    PieChart(c);
    dlg.Load(c.XMLText(), dbtEdit);
    EXPECT_EQ(dlg.EdSource->toPlainText(), QString());
    EXPECT_EQ(dlg.edHint->text(), QString());
    EXPECT_EQ(dlg.GetResult(t), TDataBindDef().XMLText());
}

TEST(DataBindDlg, ChartPageFollowsKindAndLegend)
{
    TDataBindDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
    TChartInfo c;
    PieChart(c);
    c.SetXnode(QStringLiteral("Items.Item"));
    dlg.Load(c.XMLText(), dbtChart);
    EXPECT_EQ(dlg.Pages->currentIndex(), 1);
    EXPECT_EQ(dlg.cbChartType->currentIndex(), 2);
    EXPECT_EQ(dlg.cbChartLegendY->currentIndex(), 2);
    // A pie has no axes; the legend places show with the legend.
    EXPECT_TRUE(dlg.edChartTitleX->isHidden());
    EXPECT_TRUE(dlg.cbChartXLableRoate->isHidden());
    EXPECT_FALSE(dlg.cbChartLegendX->isHidden());
    TestEnv::SaveScreenshot(&dlg, QStringLiteral("printman_databind_pie"));
    dlg.cbChartShowlegend->click();
    EXPECT_TRUE(dlg.cbChartLegendX->isHidden());
    dlg.cbChartType->setCurrentIndex(1);
    EXPECT_FALSE(dlg.edChartTitleX->isHidden());

    TDataBindType t = dbtEdit;
    TChartInfo out;
    out.SetXMLText(dlg.GetResult(t));
    EXPECT_EQ(t, dbtChart);
    EXPECT_EQ(out.ChartType(), QStringLiteral("Bar"));
    EXPECT_EQ(out.Title(), S("产值"));
    EXPECT_EQ(out.LegendY(), QStringLiteral("bottom"));
    EXPECT_EQ(out.TitleX(), QStringLiteral("left"));
    EXPECT_EQ(out.Rotate(), 45);
    EXPECT_FALSE(out.Showlegend());
    EXPECT_EQ(out.Xnode(), QStringLiteral("Items.Item"));
    dlg.cbChartXLableRoate->setCurrentText(QStringLiteral("abc"));
    out.SetXMLText(dlg.GetResult(t));
    EXPECT_EQ(out.Rotate(), 0);

    // Choosing another kind by its button shows its page.
    QTest::mouseClick(dlg.InputType->button(dbtLabel), Qt::LeftButton);
    EXPECT_EQ(dlg.Pages->currentIndex(), 3);
}

TEST(DataBindDlg, RunReplacesTheDefinitionOnlyOnOk)
{
    auto answer = [](bool ok) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, ok] {
            TDataBindDlg* dlg = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<TDataBindDlg*>(w); d && d->isVisible())
                    dlg = d;
            if (!dlg)
                return;
            timer->stop();
            timer->deleteLater();
            QTest::mouseClick(dlg->InputType->button(dbtCheck), Qt::LeftButton);
            dlg->EdSource->setPlainText(S("同意"));
            QTest::mouseClick(ok ? dlg->OKBtn : dlg->CancelBtn, Qt::LeftButton);
        });
        timer->start(10);
    };
    QString def = QStringLiteral("<not xml");
    TDataBindType t = dbtEdit;
    answer(false);
    EXPECT_FALSE(TDataBindDlg::Run(def, t));
    EXPECT_EQ(def, QStringLiteral("<not xml"));
    EXPECT_EQ(t, dbtEdit);
    answer(true);
    EXPECT_TRUE(TDataBindDlg::Run(def, t));
    EXPECT_EQ(t, dbtCheck);
    TDataBindDef d;
    d.SetXMLText(def);
    EXPECT_EQ(d.Source(), S("同意"));
}
