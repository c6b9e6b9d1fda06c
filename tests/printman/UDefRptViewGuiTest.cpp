// The user-defined report view under Xvfb, driven by QTest on the sample
// report the build writes: the tool bar changing the model (page types,
// ranges, expansion flags), the option panel's exclusive boxes, the ruler with
// its track cursor, the preview of the expanded sample whose print button
// writes a PDF holding the data, and the window that asks before it drops
// changes; a bad template is refused with its message.
#include "AdvDrawGrid.h"
#include "ColorButton.h"
#include "MyComboBox.h"
#include "SelectFileBox.h"
#include "PageInfo.h"
#include "Prompt.h"
#include "PrintService.h"
#include "SplitterEx.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UDefRptView.h"
#include "UserDefRpt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using DCell = ReportTableAdv::TCell;
using Types::TRect;

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

const QString kSample = QStringLiteral(SAMPLE_USERDEF_DIR "/sample.uRpt");
const QString kTemplate = QStringLiteral(SAMPLE_USERDEF_DIR "/sample_template.xml");

void Settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// A block of cells selected as a user drags over it.
void Select(TDrawGrid* g, int c1, int r1, int c2, int r2)
{
    auto centre = [g](int c, int r) {
        const TRect t = g->CellRect(c, r);
        return QPoint((t.Left + t.Right) / 2, (t.Top + t.Bottom) / 2);
    };
    const QPoint a = centre(c1, r1), b = centre(c2, r2);
    QTest::mousePress(g, Qt::LeftButton, Qt::NoModifier, a);
    QMouseEvent move(QEvent::MouseMove, b, g->mapToGlobal(b), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g, &move);
    QTest::mouseRelease(g, Qt::LeftButton, Qt::NoModifier, b);
    Settle();
}

struct TWindow {
    QPointer<TUDefRptTblView> V;
    explicit TWindow(bool develope, bool advanced = true)
    {
        RegSysIni().WriteBoolean(QStringLiteral("System"), QStringLiteral("ShowHightReportBtn"), advanced);
        V = TUDefRptTblView::OpenReportWindow(kSample, develope);
        EXPECT_TRUE(V);
        if (V) {
            V->resize(1100, 620);
            Settle();
        }
    }
    ~TWindow()
    {
        if (V) {
            V->Table()->SetChanged(false);
            V->close();
        }
    }
    TUserDefReport* R() const { return V->Table(); }
};

int CountTicks(const QImage& img, int y)
{
    int n = 0;
    bool in = false;
    for (int x = 0; x < img.width(); ++x) {
        const bool dark = qGray(img.pixel(x, y)) < 80;
        n += dark && !in;
        in = dark;
    }
    return n;
}

}  // namespace

TEST(UDefRptView, ToolBarChangesTheModel)
{
    TWindow w(true);
    ASSERT_TRUE(w.V);
    TUDefRptTblView* v = w.V;
    TUserDefReport* r = w.R();
    EXPECT_EQ(r->View(), v);
    EXPECT_EQ(r->GetToolBar(), v->FontTooBar);
    EXPECT_TRUE(v->BtnHead->isVisible());
    // The colour buttons stand in the bar, beside and not over their neighbours.
    EXPECT_TRUE(v->BtnBrushColor->isVisible());
    auto left = [v](QWidget* w) { return w->mapTo(v, QPoint(0, 0)).x(); };
    EXPECT_GE(left(v->btnColor), left(v->BtnBrushColor) + v->BtnBrushColor->width());
    EXPECT_GE(left(v->BtnTextLeft), left(v->btnColor) + v->btnColor->width());

    // Page types of the selected rows, each button its own.
    const struct {
        QToolButton* TUDefRptTblView::*Button;
        int Type;
    } types[] = {{&TUDefRptTblView::BtnHead, 2},     {&TUDefRptTblView::BtnBody, 3},
                 {&TUDefRptTblView::BtnPageBottom, 4}, {&TUDefRptTblView::BtnFoot, 5},
                 {&TUDefRptTblView::BtnNewPage, 6},  {&TUDefRptTblView::BtnTotal, 7},
                 {&TUDefRptTblView::BtnPageTotal, 8}, {&TUDefRptTblView::BtnPageMy, 9}};
    Select(v->FGrid, 2, 5, 3, 6);
    for (const auto& t : types) {
        QTest::mouseClick(v->*t.Button, Qt::LeftButton);
        EXPECT_EQ(r->RptRow(5)->FPageType, t.Type) << (v->*t.Button)->text().toStdString();
        EXPECT_EQ(r->RptRow(6)->FPageType, t.Type);
        EXPECT_EQ(r->RptRow(4)->FPageType, 3);
    }
    // Row flags: cell splitting and "not totalled".
    QTest::mouseClick(v->BtnAutoSplit, Qt::LeftButton);
    EXPECT_TRUE(r->RptRow(5)->GetStatusSet(TCellRowRpt::rsAutoSplit));
    EXPECT_TRUE(v->BtnAutoSplit->isChecked());
    QTest::mouseClick(v->BtnNoTotal, Qt::LeftButton);
    EXPECT_TRUE(r->RptRow(6)->GetStatusSet(TCellRowRpt::rsNotTotal));

    // A range over the selection, and off again.
    QTest::mouseClick(v->BtnColRange, Qt::LeftButton);
    ASSERT_EQ(r->FRangeDefs->Count(), 1);
    EXPECT_EQ(r->FRangeDefs->Item(0)->FLeft, 2);
    EXPECT_EQ(r->FRangeDefs->Item(0)->FBottom, 6);
    EXPECT_TRUE(v->BtnColRange->isChecked());
    TestEnv::SaveScreenshot(v, QStringLiteral("printman_udefrpt_range"));
    QTest::mouseClick(v->BtnColRange, Qt::LeftButton);
    EXPECT_EQ(r->FRangeDefs->Count(), 0);

    // Expansion flags of the body cells.
    Select(v->FGrid, 2, 4, 3, 4);
    QTest::mouseClick(v->BtnRowExt, Qt::LeftButton);
    EXPECT_TRUE(r->GetCell(2, 4)->IsRowExtend());
    EXPECT_TRUE(r->GetCell(3, 4)->IsRowExtend());
    EXPECT_TRUE(v->BtnRowExt->isChecked());
    QTest::mouseClick(v->BtnColExt, Qt::LeftButton);
    EXPECT_TRUE(r->GetCell(2, 4)->IsColExtend());
    QTest::mouseClick(v->BtnDisRowExt, Qt::LeftButton);
    EXPECT_TRUE(r->GetCell(3, 4)->IsDisRowExtend());
    QTest::mouseClick(v->BtnColExt, Qt::LeftButton);
    EXPECT_FALSE(r->GetCell(2, 4)->IsColExtend());
    EXPECT_FALSE(v->BtnColExt->isChecked());

    // Formatting: bold, centred, two decimals, a border kind from the menu.
    QTest::mouseClick(v->BtnFontBold, Qt::LeftButton);
    EXPECT_TRUE(r->GetCell(2, 4)->Font().Style() & fsBold);
    QTest::mouseClick(v->BtnTextMid, Qt::LeftButton);
    EXPECT_EQ(r->GetCell(3, 4)->AlignH(), halCenter);
    EXPECT_TRUE(v->BtnTextMid->isChecked());
    EXPECT_FALSE(v->BtnTextLeft->isChecked());
    v->CBFormat->activated(3);
    EXPECT_EQ(r->GetCell(2, 4)->Format(), QStringLiteral(".00"));
    QAction* thick = nullptr;
    for (QAction* a : v->PopupMenu1->actions())
        if (a->data().toInt() == 8)
            thick = a;
    ASSERT_TRUE(thick);
    thick->trigger();
    EXPECT_EQ(v->BtnBoundLine->property("Tag").toInt(), 8);
    EXPECT_TRUE(r->Changed());
    TestEnv::SaveScreenshot(v, QStringLiteral("printman_udefrpt_toolbar"));
}

TEST(UDefRptView, OptionPanelBoxesExcludeAndImplyEachOther)
{
    TWindow w(true);
    ASSERT_TRUE(w.V);
    TUDefRptTblView* v = w.V;
    TUserDefReport* r = w.R();
    EXPECT_TRUE(v->SystemPanel->isVisible());
    r->SetChanged(false);

    v->HzTable->click();
    EXPECT_TRUE(r->FHzTable);
    EXPECT_TRUE(r->Changed());
    v->SubHzTable->click();
    EXPECT_TRUE(r->FSubHzTable);
    EXPECT_FALSE(r->FHzTable);
    EXPECT_FALSE(v->HzTable->isChecked());
    v->HzTable->click();
    EXPECT_TRUE(r->FHzTable);
    EXPECT_FALSE(r->FSubHzTable);
    EXPECT_FALSE(v->SubHzTable->isChecked());

    EXPECT_FALSE(r->FSysSource);
    v->IsFxTab->click();
    EXPECT_TRUE(r->FIsFxb);
    EXPECT_TRUE(r->FSysSource);
    EXPECT_TRUE(v->SysSource->isChecked());

    v->cbTotalFmt->click();
    EXPECT_TRUE(r->GetOptionsSet(2));
    v->CbTotal2->click();
    EXPECT_TRUE(r->GetOptionsSet(0));
    v->cbBodyMy->click();
    EXPECT_TRUE(r->GetOptionsSet(3));
    v->cbBomType->setCurrentIndex(6);
    EXPECT_EQ(r->FBottomType, 6);
    QTest::keyClicks(v->edFunName, QStringLiteral("PrnFun"));
    EXPECT_EQ(r->FFunName, QStringLiteral("PrnFun"));
    v->edTitle->setText(S("新标题"));  // as the input method commits it
    EXPECT_EQ(r->FTitle, S("新标题"));
    EXPECT_EQ(v->edTitle->toolTip(), S("新标题"));
    TestEnv::SaveScreenshot(v, QStringLiteral("printman_udefrpt_options"));

    // Advanced tools off: the page-type buttons go, the report follows the box.
    v->ChShowToolHi->click();
    EXPECT_FALSE(v->BtnHead->isVisible());
    EXPECT_FALSE(v->BtnPreView->isVisible());
    EXPECT_FALSE(r->ShowHightBtn);
    EXPECT_TRUE(v->CBFontName->isVisible());

    // Outside developer mode the system panel is hidden and the option panel folded.
    TWindow user(false);
    ASSERT_TRUE(user.V);
    EXPECT_FALSE(user.V->SystemPanel->isVisible());
    EXPECT_EQ(user.V->Splitter->sizes().value(1), 0);
    EXPECT_FALSE(user.V->SplitterEx1->BtnStatus());
    user.V->SplitterEx1->SetBtnStatus(true);
    user.V->SplitterEx1SizeBtnClick();
    EXPECT_EQ(user.V->Splitter->sizes().value(1), 180);
}

TEST(UDefRptView, RulerTicksAndTrackCursor)
{
    TWindow w(true);
    ASSERT_TRUE(w.V);
    TUDefRptTblView* v = w.V;
    // The printable width of A4 portrait with 1.5 cm margins: 18 cm.
    EXPECT_EQ(v->PrintableWidthUnits(), 1800);

    // At screen scale 100 units are 37.5 pixels: a tick every millimetre.
    const int H = 22;
    auto ticks = [v, H](double unitsPerPixel) {
        QImage img(600, H, QImage::Format_RGB32);
        TCanvas canvas(&img);
        TOut out(&canvas, 0, 0, img.width(), H);
        out.SetLockXyRate(false);
        out.SetScreenAixe(true);
        const double width = img.width() * unitsPerPixel;
        out.SetWindow(-200, 0, width, H);
        out.SetWindowMax(-200, 0, -200 + width, H);
        v->DrawRuler(&out, H);
        canvas.Release();
        return CountTicks(img, H - 3);  // above the base line, below the numbers
    };
    const int fine = ticks(32.0 / 12);        // 37.5 px per 100 units
    const int coarse35 = ticks(100.0 / 35);    // 35 px per 100 units
    const int fine36 = ticks(100.0 / 36);
    // 600 px: about 16 cm of ruler from -2 cm; every 10 units, or only every 50.
    EXPECT_GT(fine, 140);
    EXPECT_LT(coarse35, fine / 4);
    EXPECT_GT(coarse35, 25);
    EXPECT_GT(fine36, 140);

    // The cursor follows the mouse over the grid, drawn over the ruler.
    QImage before = v->PBTitle->grab().toImage();
    const QPoint at(400, 40);
    QMouseEvent move(QEvent::MouseMove, at, v->FGrid->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(v->FGrid, &move);
    Settle();
    EXPECT_TRUE(v->FAixeCursor->Shown());
    const int x = v->PBTitle->mapFrom(v, v->FGrid->mapTo(v, at)).x();
    EXPECT_NEAR(v->FTitleWin->ToSysX(v->FAixeCursor->X()), x, 1);
    QImage after = v->PBTitle->grab().toImage();
    int changed = 0;
    for (int y = 0; y < after.height(); ++y)
        changed += after.pixel(x, y) != before.pixel(x, y);
    EXPECT_GT(changed, 3);
    TestEnv::SaveScreenshot(v->PBTitle, QStringLiteral("printman_udefrpt_ruler"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(v->FGrid, &leave);
    EXPECT_FALSE(v->FAixeCursor->Shown());
}

// Scrolled sideways, the ruler moves with the grid: its origin goes left by
// the width of the columns scrolled out, and comes back with them.
TEST(UDefRptView, RulerFollowsTheGridScrolledSideways)
{
    TWindow w(true);
    ASSERT_TRUE(w.V);
    TUDefRptTblView* v = w.V;
    TAdvDrawGrid* g = v->FGrid;
    // The ruler takes its place when it is painted: on a busy machine the
    // window shows, and the scroll reaches the ruler, some events later.
    // What a user sees is the ruler once it is painted: wait for that, as
    // long as the machine takes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v->window(), 60000));
    auto origin = [v] {
        v->PBTitle->repaint();
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        v->FTitleWin->GetWindowMax(x0, y0, x1, y1);
        return x0;
    };
    auto shown = [&](double want) {
        QTest::qWaitFor([&] { return origin() == want; }, 60000);
        return origin();
    };
    const double start = -(TUserDefReportBase::GetLogicSize(g->GetColWidths(0)) + 1);
    EXPECT_EQ(shown(start), start);
    const int first = g->FixedCols();
    ASSERT_GT(g->ColCount(), first + 3);

    g->SetLeftCol(first + 2);
    Settle();
    ASSERT_EQ(g->LeftCol(), first + 2);
    const double moved = TUserDefReportBase::GetLogicSize(g->GetColWidths(first)) +
                         TUserDefReportBase::GetLogicSize(g->GetColWidths(first + 1));
    EXPECT_EQ(shown(start + moved), start + moved);
    // The ruler's value at the left edge of the first column shown is that column's place in the report.
    const Types::TRect cell = g->CellRect(first + 2, 1);
    const int edge = v->PBTitle->mapFrom(v, g->mapTo(v, QPoint(cell.Left, 0))).x();
    EXPECT_NEAR(v->FTitleWin->ToUserX(edge), moved, 4);
    TestEnv::SaveScreenshot(v, QStringLiteral("printman_udefrpt_ruler_scrolled"));

    g->SetLeftCol(first);
    Settle();
    EXPECT_EQ(shown(start), start);

    // A wider fixed column moves the ruler's zero right with the first report column.
    g->SetColWidths(0, g->GetColWidths(0) + 30);
    Settle();
    const double wider = -(TUserDefReportBase::GetLogicSize(g->GetColWidths(0)) + 1);
    EXPECT_EQ(shown(wider), wider);
}

TEST(UDefRptView, PreviewShowsTheExpandedSampleAndPrintsAPdf)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils missing";
    RegisterPrintServices();
    SetPageSettingsFileName(TestEnv::Root() + QStringLiteral("/Lumetra_PD.ini"));
    TWindow w(true);
    ASSERT_TRUE(w.V);
    TUDefRptTblView* v = w.V;
    const QString pdf = TestEnv::Root() + QStringLiteral("/preview.pdf");
    int pages = -1;
    bool printed = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        dlg->resize(900, 1000);
        auto* view = dlg->findChild<QPrintPreviewWidget*>();
        if (view) {
            view->updatePreview();
            Settle();
            pages = view->pageCount();
            view->setZoomMode(QPrintPreviewWidget::FitToWidth);
            Settle();
        }
        TestEnv::SaveScreenshot(dlg, QStringLiteral("printman_udefrpt_preview"));
        // The print button: the print dialog prints to the PDF file the printer names.
        dlg->printer()->setOutputFormat(QPrinter::PdfFormat);
        dlg->printer()->setOutputFileName(pdf);
        QTimer::singleShot(0, [&] {
            if (auto* pd = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
                printed = true;
                pd->accept();
            }
        });
        QAction* print = nullptr;
        for (QAction* a : dlg->findChildren<QAction*>())
            if (a->text() == QLatin1String("Print"))
                print = a;
        if (print)
            print->trigger();
        else
            dlg->reject();
    });
    QTest::mouseClick(v->BtnPreView, Qt::LeftButton);
    EXPECT_GE(pages, 2);
    EXPECT_TRUE(printed);
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    const QString text = QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
    EXPECT_TRUE(text.contains(S("设备材料汇总表"))) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains(S("示例大楼给排水工程")));
    EXPECT_TRUE(text.contains(QStringLiteral("DN20")));
    EXPECT_TRUE(text.contains(QStringLiteral("174.00")));  // item 1: 8 x 21.75
    // The paper went to the settings file under the report's page number.
    TPageInfo back;
    back.LoadFromFile(w.R()->GetPageNum());
    EXPECT_DOUBLE_EQ(back.PaperWidth(), w.R()->FPaper->PaperWidth());
}

TEST(UDefRptView, WindowAsksBeforeDroppingChangesAndBadTemplatesAreRefused)
{
    TScopedPrompt prompt;
    {
        QPointer<TUDefRptTblView> v = TUDefRptTblView::OpenReportWindow(kSample, false);
        ASSERT_TRUE(v);
        Settle();
        EXPECT_FALSE(v->Table()->Changed());
        v->Table()->SetPageType(4);
        ASSERT_TRUE(v->Table()->Changed());
        prompt->PushAnswer(IDCANCEL);
        EXPECT_FALSE(v->close());
        ASSERT_TRUE(v);
        ASSERT_EQ(prompt->Calls().size(), 1u);
        EXPECT_EQ(prompt->Calls()[0].Flags & MB_TYPEMASK, unsigned(MB_YESNOCANCEL));
        // Yes saves through the save dialog: a cancelled dialog keeps the window.
        TRptFileDialog keep = RptFileDialog();
        QString saveTo = TestEnv::Root() + QStringLiteral("/closing.uRpt");
        int asked = 0;
        RptFileDialog() = [&](const TFileDialogParams& p, bool save, QString& file) {
            ++asked;
            EXPECT_TRUE(save);
            EXPECT_TRUE(p.FileName.endsWith(QStringLiteral("sample.uRpt")));
            file = saveTo;
            return !saveTo.isEmpty();
        };
        prompt->PushAnswer(IDYES);
        saveTo.clear();
        EXPECT_FALSE(v->close());
        ASSERT_TRUE(v);
        saveTo = TestEnv::Root() + QStringLiteral("/closing.uRpt");
        prompt->PushAnswer(IDYES);
        EXPECT_TRUE(v->close());
        Settle();
        RptFileDialog() = keep;
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(QFile::exists(saveTo));
        TUserDefReport back;
        ASSERT_TRUE(back.LoadFromAloneFile(saveTo));
        EXPECT_EQ(back.RptRow(back.CurRow() > 0 ? back.CurRow() : 1) != nullptr, true);
    }
    // A template without a data root, and a missing report file.
    const QString bad = TestEnv::Root() + QStringLiteral("/bad.xml");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<Other><x/></Other>");
    f.close();
    const size_t before = prompt->Calls().size();
    EXPECT_EQ(TUDefRptTblView::NewReportWindow(bad, false), nullptr);
    ASSERT_EQ(prompt->Calls().size(), before + 1);
    EXPECT_EQ(prompt->Calls().back().Text, S("调入报表模板失败：") + bad);
    EXPECT_EQ(TUDefRptTblView::OpenReportWindow(bad + QStringLiteral(".uRpt"), false), nullptr);
    EXPECT_EQ(prompt->Calls().back().Text, S("调入报表模板失败：") + bad + QStringLiteral(".uRpt"));

    // An empty report on the sample's template: its data tree is there.
    QPointer<TUDefRptTblView> v = TUDefRptTblView::NewReportWindow(kTemplate, true);
    ASSERT_TRUE(v);
    EXPECT_GT(v->Table()->DataSource()->ChildListAttribs()->Count(), 0);
    TestEnv::SaveScreenshot(v, QStringLiteral("printman_udefrpt_new"));
    v->Table()->SetChanged(false);
    v->close();
}
