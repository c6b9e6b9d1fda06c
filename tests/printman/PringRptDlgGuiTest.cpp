// The batch print dialog under Xvfb on a project whose reports are printed by
// the print library: the docked tree previews the clicked report; zoom, the
// multi-page view and page navigation; page setup followed by the preview;
// printing the shown report through the print dialog and exporting a page
// range; the batch commands' refusals and the dialog held still during a batch;
// the sample project's tree and preview, its checked reports printed where
// no printer is installed, and no report cache left when the dialog closes.
#include "PringRptDlg.h"

#include "BatchOutputDlgs.h"
#include "DesignReport.h"
#include "HistFileBox.h"
#include "PdfDevice.h"
#include "PrintService.h"
#include "PrinterDevice.h"
#include "ProjectPrintDlgTree.h"
#include "Prompt.h"
#include "SampleProject.h"
#include "SetPageDlg.h"
#include "SysDir.h"
#include "SysIni.h"
#include "TestPrintTable.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>


namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// The print library of the project's reports: a list of 250 numbered lines
// and a one-line table.
void WritePrintLibrary(const QString& dir)
{
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/PRINT.MAS"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ToAnsi(S("RETURN 0\r\n"
                     "FUNCTION LISTDEF\r\n"
                     "X := ADDFIELD(0, 16, \"M\", 0, \"序号\")\r\n"
                     "X := ADDFIELD(1, 60, \"L\", 0, \"名称\")\r\n"
                     "FOR I := 1 TO 250 DO\r\n"
                     "  X := ADDLINE(TRIM(STR(I)) + \"|项目\" + TRIM(STR(I)))\r\n"
                     "NEXT\r\n"
                     "RETURN 1\r\n"
                     "FUNCTION SHORTDEF\r\n"
                     "X := ADDFIELD(0, 60, \"L\", 0, \"名称\")\r\n"
                     "X := ADDLINE(\"安全文明施工\")\r\n"
                     "RETURN 1\r\n")));
}

bool HavePoppler()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

int PdfPages(const QString& pdf)
{
    const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Pixels of a preview box inside its frame that are not the window colour.
int InkInside(TPreviewBox* box, const QColor& base)
{
    const QImage img = box->grab().toImage();
    int ink = 0;
    for (int y = 3; y < img.height() - 4; ++y)
        for (int x = 3; x < img.width() - 4; ++x)
            if (img.pixelColor(x, y) != base)
                ++ink;
    return ink;
}

void Pump()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The dialog on the project, its tree docked, a printer writing PDF files.
class PringRptDlgGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterPrintServices();
        WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
        FSystem = SysDir().System();
        WritePrintLibrary(TestEnv::Root() + QStringLiteral("/printlib"));
        SysDir().SetSystem(TestEnv::Root() + QStringLiteral("/printlib"));
        Printer().SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
        CreateDefaultPrinterDevice();
        Tree = MakeDlgProject();
        Dlg = std::make_unique<TPringRptDlg>();
        Dlg->resize(1200, 800);
        Dlg->ProjectName = S("示例工程");
        Dlg->DockTree(Tree);
        Dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Dlg.get(), 60000));
    }
    void TearDown() override
    {
        SetBatchDialogHook(nullptr);
        SetPrintToPDFDlgHook(nullptr);
        Dlg.reset();
        FreeDlgTree();
        SetDefaultPrinterDevice(nullptr);
        SysDir().SetSystem(FSystem);
        RegSysIni().EraseSection(QStringLiteral("System\\Print"));
    }
    void Click(const char* report)
    {
        const QPoint at = DlgTreeNameAt(S(report));
        ASSERT_GE(at.y(), 0) << report;
        QTest::mouseClick(Dlg->TreeControl, Qt::LeftButton, Qt::NoModifier, at);
        Pump();
    }
    // The list report shown, page 1.
    void ShowList()
    {
        Click("分部分项清单");
        ASSERT_NE(Dlg->printtbl(), nullptr);
        ASSERT_GE(Dlg->PageCount, 4) << "the list needs several pages";
    }
    void SetZoom(const QString& text)
    {
        Dlg->CBRate->setCurrentText(text);
        QTest::keyClick(Dlg->CBRate->lineEdit(), Qt::Key_Return);
        Pump();
    }
    QColor Base() const { return Dlg->palette().color(QPalette::Base); }

    TPrintTreeTbl* Tree = nullptr;
    std::unique_ptr<TPringRptDlg> Dlg;

private:
    QString FSystem;
};

}  // namespace

TEST_F(PringRptDlgGui, TreeClickPreviewsAndNavigationStopsAtBothEnds)
{
    EXPECT_EQ(Dlg->printtbl(), nullptr);
    EXPECT_FALSE(Dlg->FirstPage->isEnabled());
    ShowList();
    const int pages = Dlg->PageCount;
    EXPECT_EQ(DlgRecName(Dlg->OnCurrentRec()), S("分部分项清单"));
    EXPECT_TRUE(Dlg->PaintBox1->isVisible());
    EXPECT_GT(InkInside(Dlg->PaintBox1, Base()), 500) << "the page is drawn";
    EXPECT_EQ(Dlg->Status->text(), S("    打印预览第 1 页, 共 %1 页").arg(pages));
    TestEnv::SaveScreenshot(Dlg.get(), QStringLiteral("pringrptdlg-preview"));

    struct Step {
        const char* name;
        QToolButton* TPringRptDlg::*button;
        int page;
        bool back, forward;  // 首页/上页 and 下页/末页 enabled
    } steps[] = {
        {"next", &TPringRptDlg::NextPage, 2, true, true},
        {"previous", &TPringRptDlg::PrvPage, 1, false, true},
        {"last", &TPringRptDlg::LastPage, pages, true, false},
        {"previous from the last", &TPringRptDlg::PrvPage, pages - 1, true, true},
        {"next to the last", &TPringRptDlg::NextPage, pages, true, false},
        {"first", &TPringRptDlg::FirstPage, 1, false, true},
    };
    for (const Step& s : steps) {
        QToolButton* b = (*Dlg).*(s.button);
        b->click();
        Pump();
        EXPECT_EQ(Dlg->printtbl()->Fpage, s.page) << s.name;
        EXPECT_EQ(Dlg->FirstPage->isEnabled(), s.back) << s.name;
        EXPECT_EQ(Dlg->PrvPage->isEnabled(), s.back) << s.name;
        EXPECT_EQ(Dlg->NextPage->isEnabled(), s.forward) << s.name;
        EXPECT_EQ(Dlg->LastPage->isEnabled(), Dlg->NextPage->isEnabled()) << s.name;
        EXPECT_EQ(Dlg->Status->text(), S("    打印预览第 %1 页, 共 %2 页").arg(s.page).arg(pages)) << s.name;
    }
    // The commands at an end do nothing (they are disabled; called anyway).
    Dlg->PrvPageClick();
    EXPECT_EQ(Dlg->printtbl()->Fpage, 1);
    Dlg->LastPageClick();
    Dlg->NextPageClick();
    EXPECT_EQ(Dlg->printtbl()->Fpage, pages);

    // Another report replaces the shown one: a one-page table, nowhere to go.
    Click("措施项目表");
    ASSERT_NE(Dlg->printtbl(), nullptr);
    EXPECT_EQ(Dlg->PageCount, 1);
    for (QToolButton* b : {Dlg->FirstPage, Dlg->PrvPage, Dlg->NextPage, Dlg->LastPage})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();

    // A report whose print table cannot be built: an empty preview, no pages to go to.
    ShowList();
    EXPECT_TRUE(Dlg->NextPage->isEnabled());
    Click("无定义的表");
    EXPECT_EQ(DlgRecName(Dlg->OnCurrentRec()), S("无定义的表"));
    EXPECT_EQ(Dlg->printtbl(), nullptr);
    EXPECT_EQ(Dlg->PageCount, 0);
    for (QToolButton* b : {Dlg->FirstPage, Dlg->PrvPage, Dlg->NextPage, Dlg->LastPage})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_EQ(InkInside(Dlg->PaintBox1, Base()), 0);
    EXPECT_EQ(Dlg->Status->text(), QString());
    Dlg->NextPageClick();
    Dlg->LastPageClick();
    EXPECT_EQ(Dlg->printtbl(), nullptr);
}

TEST_F(PringRptDlgGui, ZoomTextsFullPageAndTheMultiPageView)
{
    ShowList();
    const QSize at100 = Dlg->PaintBox1->size();
    struct Case {
        const char* text;
        double prate;
    } cases[] = {{"x", 4}, {"500", 0.5}, {"10", 4}, {"75", 100.0 / 75}, {"100", 1}};
    for (const Case& c : cases) {
        SetZoom(S(c.text));
        EXPECT_DOUBLE_EQ(Dlg->prate, c.prate) << c.text;
        if (Dlg->PaintList().empty())
            EXPECT_NEAR(Dlg->PaintBox1->width(), at100.width() / c.prate, 2) << c.text;
    }

    // Full page: the page fits the scroll area's client less its borders, one page shown.
    Dlg->BtnFull->click();
    Pump();
    const QSize client = Dlg->ScrollBox1->viewport()->size();
    const double fit = std::max(double(Dlg->PaintBox1->width()) / (client.width() - 100),
                                double(Dlg->PaintBox1->height()) / (client.height() - 50));
    EXPECT_GT(fit, 0.97);
    EXPECT_LT(fit, 1.02);
    EXPECT_TRUE(Dlg->PaintList().empty());
    EXPECT_EQ(Dlg->CBRate->currentText().toInt(), int(std::lround(100 / Dlg->prate)));
    TestEnv::SaveScreenshot(Dlg.get(), QStringLiteral("pringrptdlg-fullpage"));

    // A click on the page toggles 50 % and 100 % through the posted zoom message.
    SetZoom(QStringLiteral("100"));
    QTest::mouseClick(Dlg->PaintBox1, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(Dlg->prate, 1) << "posted, not yet handled";
    Pump();
    EXPECT_DOUBLE_EQ(Dlg->prate, 2);
    EXPECT_EQ(Dlg->CBRate->currentText(), QStringLiteral("50"));
    EXPECT_DOUBLE_EQ(Dlg->printtbl()->FRate, 0.5);
    Dlg->ZoomBtn->click();
    Pump();
    EXPECT_DOUBLE_EQ(Dlg->prate, 1);
    EXPECT_EQ(Dlg->CBRate->currentText(), QStringLiteral("100"));

    // 25 % lays the pages out side by side from the second page on; boxes past
    // the last page show only their frame.
    Dlg->NextPage->click();
    SetZoom(QStringLiteral("25"));
    const auto& boxes = Dlg->PaintList();
    ASSERT_GE(boxes.size(), 4u);
    EXPECT_EQ(int(boxes.size()), Dlg->FShowColCnt * Dlg->FShowRowCnt);
    EXPECT_GE(Dlg->FShowColCnt, 2);
    EXPECT_GE(Dlg->FShowRowCnt, 2);
    EXPECT_FALSE(Dlg->PaintBox1->isVisible());
    const int shown = Dlg->PageCount - 1;  // pages 2 .. last
    ASSERT_LT(shown, int(boxes.size())) << "some boxes must lie past the last page";
    EXPECT_EQ(boxes[1]->x() - boxes[0]->x(), std::lround(boxes[0]->width() * 1.1));
    for (int i = 0; i < int(boxes.size()); ++i) {
        if (i < shown)
            EXPECT_GT(InkInside(boxes[size_t(i)], Base()), 100) << "box " << i;
        else
            EXPECT_EQ(InkInside(boxes[size_t(i)], Base()), 0) << "box " << i;
    }
    EXPECT_NE(boxes[0]->grab().toImage(), boxes[1]->grab().toImage()) << "different pages";
    EXPECT_EQ(Dlg->printtbl()->Fpage, 2);
    TestEnv::SaveScreenshot(Dlg.get(), QStringLiteral("pringrptdlg-multipage"));

    // A small window shows one page again.
    Dlg->resize(500, 400);
    SetZoom(QStringLiteral("100"));
    EXPECT_TRUE(Dlg->PaintList().empty());
    EXPECT_TRUE(Dlg->PaintBox1->isVisible());
}

TEST_F(PringRptDlgGui, PageSetupMarginsReachThePreview)
{
    ShowList();
    const int before = Dlg->PageCount;
    Dlg->NextPage->click();
    Pump();
    int shown = 0;
    SetBatchDialogHook([&](QDialog& d) {
        auto* dlg = dynamic_cast<TSetPageDlg*>(&d);
        ASSERT_NE(dlg, nullptr);
        ++shown;
        EXPECT_EQ(dlg->PageType, 0);
        dlg->edTop->setText(QStringLiteral("8"));
        dlg->edBottom->setText(QStringLiteral("8"));
        TestEnv::SaveScreenshot(dlg, QStringLiteral("pringrptdlg-pagesetup"));
        QTest::mouseClick(dlg->btOK, Qt::LeftButton);
    });
    Dlg->SetupBtn->click();
    SetBatchDialogHook(nullptr);
    Pump();
    ASSERT_EQ(shown, 1);
    const int after = Dlg->PageCount;
    EXPECT_GT(after, before) << "wider margins take more pages";
    EXPECT_EQ(Dlg->printtbl()->Fpage, 2) << "the page shown is kept";
    EXPECT_EQ(Dlg->Status->text(), S("    打印预览第 2 页, 共 %1 页").arg(after));
    TestEnv::SaveScreenshot(Dlg.get(), QStringLiteral("pringrptdlg-after-pagesetup"));

    // The same count as the report built afresh.
    Click("措施项目表");
    Click("分部分项清单");
    EXPECT_EQ(Dlg->PageCount, after);

    // Cancel changes nothing.
    SetBatchDialogHook([](QDialog& d) {
        auto* dlg = dynamic_cast<TSetPageDlg*>(&d);
        ASSERT_NE(dlg, nullptr);
        dlg->edTop->setText(QStringLiteral("1"));
        QTest::mouseClick(dlg->btCancel, Qt::LeftButton);
    });
    Dlg->SetupBtn->click();
    Pump();
    EXPECT_EQ(Dlg->PageCount, after);
}

TEST_F(PringRptDlgGui, PrintCurrentToAFileChosenInThePrintDialog)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    ShowList();
    const QString pdf = TestEnv::Root() + S("/打印当前.pdf");
    int shown = 0;
    SetBatchDialogHook([&](QDialog& d) {
        auto* dlg = qobject_cast<QPrintDialog*>(&d);
        ASSERT_NE(dlg, nullptr);
        ++shown;
        // The print dialog's own widgets: the printer list's file entry and the file name.
        auto* printers = dlg->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dlg->findChild<QLineEdit*>(QStringLiteral("filename"));
        ASSERT_NE(printers, nullptr);
        ASSERT_NE(file, nullptr);
        printers->setCurrentIndex(printers->count() - 1);
        file->setText(pdf);
        TestEnv::SaveScreenshot(dlg, QStringLiteral("pringrptdlg-printdialog"));
        auto* buttons = dlg->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Dlg->PrintBtn->click();
    SetBatchDialogHook(nullptr);
    Pump();
    ASSERT_EQ(shown, 1);
    ASSERT_TRUE(QFileInfo::exists(pdf));
    EXPECT_EQ(PdfPages(pdf), Dlg->PageCount);
    EXPECT_TRUE(PdfPageText(pdf, 1).contains(S("项目1")));
    EXPECT_TRUE(PdfPageText(pdf, Dlg->PageCount).contains(S("项目250")));
    EXPECT_NE(Dlg->printtbl(), nullptr) << "the preview stays";
}

TEST_F(PringRptDlgGui, ExportShownPdfOfPagesTwoToThree)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    ShowList();
    const int pages = Dlg->PageCount;
    // The whole report, then pages 2 to 3: the second file holds the first's pages 2 and 3.
    struct Run {
        QString File;
        bool All;
    } runs[] = {{TestEnv::Root() + S("/全部.pdf"), true}, {TestEnv::Root() + S("/当前报表.pdf"), false}};
    QStringList proposed, opened;
    // A user who never saved is offered the documents folder, never the program folder.
    RegSysIni().WriteString(S("History"), S("SaveExceDir"), QString());
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(docs);
    TScopedPrompt prompt;
    for (const Run& r : runs) {
        SetBatchDialogHook([&](QDialog& d) {
            auto* dlg = qobject_cast<QFileDialog*>(&d);
            ASSERT_NE(dlg, nullptr);
            opened << dlg->directory().absolutePath();
            proposed << dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            dlg->selectFile(r.File);
            d.accept();
        });
        SetPrintToPDFDlgHook([&](TPrintToPDFDlg& d) {
            (r.All ? d.AllButton() : d.RangeButton())->setChecked(true);
            d.FromEdit()->setText(QStringLiteral("2"));
            d.ToEdit()->setText(QStringLiteral("3"));
            d.accept();
        });
        Dlg->BtnSaveCurPDF->click();
        Pump();
        ASSERT_TRUE(QFileInfo::exists(r.File));
    }
    // The project's name and the table's title (none here) name the file.
    EXPECT_EQ(proposed, QStringList(2, S("示例工程_")));
    // The second save opens where the first one saved; each run says where its file went.
    EXPECT_EQ(opened, (QStringList{QDir(docs).absolutePath(), QDir(TestEnv::Root()).absolutePath()}));
    const auto told = prompt->Calls();
    ASSERT_EQ(told.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(told[i].Text.startsWith(S("输出完成")) && told[i].Text.contains(runs[i].File)) << told[i].Text.toStdString();
    ASSERT_EQ(PdfPages(runs[0].File), pages);
    EXPECT_EQ(PdfPages(runs[1].File), 2);
    for (int page : {2, 3}) {
        const QString text = PdfPageText(runs[1].File, page - 1);
        EXPECT_EQ(text, PdfPageText(runs[0].File, page)) << page;
        EXPECT_TRUE(text.contains(S("项目"))) << text.toStdString();
    }
    EXPECT_EQ(DefaultPrinterDevice()->GetDeviceName(), QString()) << "the printer is put back";
    EXPECT_EQ(Dlg->PageCount, pages) << "the preview is laid out on the printer again";
}

TEST_F(PringRptDlgGui, BatchCommandsWithNothingCheckedOrExcelOutputOff)
{
    int dialogs = 0;
    QStringList kinds;
    SetBatchDialogHook([&](QDialog& d) {
        ++dialogs;
        if (auto* form = dynamic_cast<TOutFileForm*>(&d)) {
            kinds << QStringLiteral("options");
            QTest::mouseClick(form->CmdList->viewport(), Qt::LeftButton, {},
                              form->CmdList->visualItemRect(form->CmdList->item(0)).center());
        } else {
            kinds << QString::fromLatin1(d.metaObject()->className());
            d.reject();
        }
    });
    struct Case {
        const char* name;
        int outExcelType;
        QStringList want;
    } cases[] = {
        {"Excel output off: the options, then nothing", 0, {QStringLiteral("options")}},
        {"Excel output on: the options, then the file", 3, {QStringLiteral("options"), QStringLiteral("QFileDialog")}},
    };
    for (const Case& c : cases) {
        kinds.clear();
        RegSysIni().WriteInteger(QStringLiteral("System\\Print"), QStringLiteral("OutExcelType"), c.outExcelType);
        Dlg->SaveExcel->click();
        Pump();
        EXPECT_EQ(kinds, c.want) << c.name;
        EXPECT_EQ(Dlg->FOutExcelType, c.outExcelType) << c.name;
    }
    EXPECT_TRUE(QDir(SysDir().Work()).entryList({QStringLiteral("*.xls*")}, QDir::Files).isEmpty());

    // Nothing checked: both batch exports say so and ask nothing.
    UncheckDlgTree();
    Dlg->UpdateDialogButtons();
    dialogs = 0;
    TScopedPrompt prompt;
    for (QToolButton* b : {Dlg->SaveExcel, Dlg->btnSavePDF}) {
        EXPECT_TRUE(b->isEnabled());
        b->click();
        Pump();
    }
    EXPECT_EQ(dialogs, 0);
    const auto calls = prompt->Calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls)
        EXPECT_EQ(call.Text, S("请勾选需要输出的报表！"));
    EXPECT_FALSE(Dlg->PrintSelBtn->isEnabled());
}

TEST_F(PringRptDlgGui, ABatchHoldsTheDialogStillButStop)
{
    ShowList();
    TPrintTableBase* shownTable = Dlg->printtbl();
    const QString pdf = TestEnv::Root() + S("/批量.pdf");
    int fileDialogs = 0;
    SetBatchDialogHook([&](QDialog& d) {
        auto* dlg = qobject_cast<QFileDialog*>(&d);
        ASSERT_NE(dlg, nullptr);
        ++fileDialogs;
        dlg->selectFile(pdf);
        static_cast<QDialog*>(dlg)->accept();
    });
    int checkedSteps = 0;
    Dlg->Exporter().OnStep = [&](int pass, int index, TProgressFrm* progress) {
        if (pass != 3 || index != 0)
            return;
        ++checkedSteps;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 Dlg->PrintSelBtn, Dlg->PrintBtn, Dlg->SaveExcel, Dlg->SaveCurExcel, Dlg->btnSavePDF,
                 Dlg->BtnSaveCurPDF, Dlg->SetupBtn, Dlg->QuitBtn, Dlg->CBRate, Dlg->BtnFull, Dlg->ZoomBtn,
                 Dlg->FirstPage, Dlg->PrvPage, Dlg->NextPage, Dlg->LastPage})
            EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className() << " "
                                         << (qobject_cast<QToolButton*>(w) ? qobject_cast<QToolButton*>(w)->text()
                                                                           : QString())
                                                .toStdString();
        EXPECT_FALSE(Dlg->TreeControl->isEnabled());
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(progress->btnStop->isEnabled());
        TestEnv::SaveScreenshot(nullptr, QStringLiteral("pringrptdlg-batch-running"));
        // A second export and a tree click while the batch runs change nothing.
        QTest::mouseClick(Dlg->btnSavePDF, Qt::LeftButton);
        Click("措施项目表");
        Pump();
        EXPECT_EQ(fileDialogs, 1);
        EXPECT_EQ(Dlg->printtbl(), shownTable);
        EXPECT_EQ(DlgRecName(Dlg->OnCurrentRec()), S("分部分项清单"));
    };
    TScopedPrompt prompt;
    Dlg->btnSavePDF->click();
    Pump();
    SetBatchDialogHook(nullptr);
    EXPECT_EQ(checkedSteps, 1);
    // The checked report without a print table is named, the others written.
    const auto calls = prompt->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].Text.startsWith(S("保存文件: ") + pdf + S(" 失败"))) << calls[0].Text.toStdString();
    EXPECT_TRUE(calls[0].Text.contains(S("无定义的表")));
    EXPECT_EQ(fileDialogs, 1);
    ASSERT_TRUE(QFileInfo::exists(pdf));
    if (HavePoppler())
        EXPECT_EQ(PdfPages(pdf), Dlg->PageCount + 1);
    // Afterwards the dialog answers again.
    EXPECT_TRUE(Dlg->TreeControl->isEnabled());
    EXPECT_TRUE(Dlg->btnSavePDF->isEnabled());
    EXPECT_TRUE(Dlg->PrintBtn->isEnabled());
    EXPECT_FALSE(Dlg->FirstPage->isEnabled()) << "page 1 shown";
    EXPECT_TRUE(Dlg->NextPage->isEnabled());
    Click("措施项目表");
    EXPECT_EQ(DlgRecName(Dlg->OnCurrentRec()), S("措施项目表"));
}

// Printing the shown report pumps events page by page: a tree click or a
// second command arriving then must not free or reprint the table.
TEST_F(PringRptDlgGui, PrintingTheShownReportHoldsTheDialogStill)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    ShowList();
    const int pages = Dlg->PageCount;
    // Clicks queued to arrive while the pages are being printed.
    auto queueClicks = [this](QToolButton* again) {
        const QPoint at = DlgTreeNameAt(S("措施项目表"));
        for (QWidget* w : {static_cast<QWidget*>(Dlg->TreeControl), static_cast<QWidget*>(again)}) {
            const QPoint p = w == again ? again->rect().center() : at;
            const QPointF global = w->mapToGlobal(QPointF(p));
            QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, QPointF(p), global,
                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(p), global,
                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        }
    };
    struct Case {
        const char* name;
        QToolButton* TPringRptDlg::*command;
        QString file;
    } cases[] = {
        {"导出PDF", &TPringRptDlg::BtnSaveCurPDF, TestEnv::Root() + S("/导出中.pdf")},
        {"打印当前", &TPringRptDlg::PrintBtn, TestEnv::Root() + S("/打印中.pdf")},
    };
    for (const Case& c : cases) {
        QToolButton* command = (*Dlg).*(c.command);
        int asked = 0;
        SetBatchDialogHook([&](QDialog& d) {
            ++asked;
            if (auto* save = qobject_cast<QFileDialog*>(&d)) {
                save->selectFile(c.file);
                d.accept();
            } else if (auto* print = qobject_cast<QPrintDialog*>(&d)) {
                auto* printers = print->findChild<QComboBox*>(QStringLiteral("printers"));
                ASSERT_NE(printers, nullptr);
                printers->setCurrentIndex(printers->count() - 1);
                print->findChild<QLineEdit*>(QStringLiteral("filename"))->setText(c.file);
                queueClicks(command);
                QTest::mouseClick(print->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            } else {
                d.reject();
            }
        });
        SetPrintToPDFDlgHook([&](TPrintToPDFDlg& d) {
            queueClicks(command);
            d.accept();
        });
        command->click();
        Pump();
        SetBatchDialogHook(nullptr);
        SetPrintToPDFDlgHook(nullptr);
        EXPECT_EQ(asked, 1) << c.name << ": the command was not run again";
        EXPECT_EQ(DlgRecName(Dlg->OnCurrentRec()), S("分部分项清单")) << c.name;
        ASSERT_NE(Dlg->printtbl(), nullptr) << c.name;
        EXPECT_EQ(Dlg->PageCount, pages) << c.name;
        EXPECT_EQ(PdfPages(c.file), pages) << c.name;
        EXPECT_TRUE(Dlg->TreeControl->isEnabled()) << c.name;
        EXPECT_TRUE(command->isEnabled()) << c.name;
    }
}

// ---------------------------------------------------------------- the sample project

namespace {

// The sample project written into dir, the program's folders pointing at it
// for the scope; the system folder put back afterwards.
class TSampleSetup {
public:
    explicit TSampleSetup(const QString& dir) : System(SysDir().System())
    {
        RegisterPrintServices();
        Project = WriteSampleProject(dir);
        SysDir().SetSystem(dir);
        RegSysIni().WriteString(S("System"), S("RptDir"), dir + S("报表/"));
        WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
    }
    ~TSampleSetup()
    {
        SetDefaultPrinterDevice(nullptr);
        SysDir().SetSystem(System);
    }
    QString Project;

private:
    QString System;
};

// The dialog on the opened project's print tree, shown at a size that lays
// the tree and the preview out side by side.
void ShowOnSession(TPringRptDlg& dlg, TProjectPrintSession& session)
{
    dlg.FDoc = session.FirstDoc();
    dlg.ProjectName = session.ProjectName();
    dlg.DockTree(session.Tree());
    dlg.resize(1200, 800);
    dlg.show();
}

}  // namespace

TEST(PringRptDlgSample, TheSampleProjectsTreeFillsAndAClickPreviews)
{
    TSampleSetup sample(TestEnv::Root() + QStringLiteral("/sample/"));
    Printer().SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
    CreateDefaultPrinterDevice();
    {
        TProjectPrintSession session;
        ASSERT_TRUE(session.Open(sample.Project)) << session.Error().toStdString();
        TPringRptDlg dlg;
        ShowOnSession(dlg, session);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
        // The tree fills with the project's reports, all checked.
        EXPECT_EQ(dlg.GetCheckedRecs().size(), 5u);
        EXPECT_TRUE(dlg.PrintSelBtn->isEnabled());
        EXPECT_EQ(dlg.printtbl(), nullptr);

        // A click on the first building's bill previews it.
        const QPoint at = PrintTreeNameAt(session.Tree(), S("分部分项工程量清单"));
        ASSERT_GE(at.y(), 0);
        QTest::mouseClick(dlg.TreeControl, Qt::LeftButton, Qt::NoModifier, at);
        Pump();
        EXPECT_EQ(DlgRecName(dlg.OnCurrentRec()), S("分部分项工程量清单"));
        EXPECT_EQ(DlgRecDocName(dlg.OnCurrentRec()), S("办公楼"));
        ASSERT_NE(dlg.printtbl(), nullptr);
        EXPECT_GE(dlg.PageCount, 1);
        EXPECT_GT(InkInside(dlg.PaintBox1, dlg.palette().color(QPalette::Base)), 500);
        EXPECT_EQ(dlg.Status->text(), S("    打印预览第 1 页, 共 %1 页").arg(dlg.PageCount));
        // Alone in the preview, the report's own pages are the batch's ("共%连续总页数%页").
        EXPECT_TRUE(dlg.printtbl()->TransTable().contains(S("连续总页数=%1").arg(dlg.PageCount)))
            << dlg.printtbl()->TransTable().join(u' ').toStdString();
        EXPECT_TRUE(dlg.BtnSaveCurPDF->isEnabled());
        TestEnv::SaveScreenshot(&dlg, QStringLiteral("pringrptdlg-sample"));
        dlg.BtnFull->click();
        Pump();
        TestEnv::SaveScreenshot(&dlg, QStringLiteral("pringrptdlg-sample-fullpage"));
        dlg.DockTree(nullptr);
    }
}

// "打印选中" where no printer is installed: the printer writes a file per
// document, so each checked report gets a file of its own beside it (two
// reports of one name numbered); a PDF device holds one document, so the
// reports go into it one after another. Either way the dialog says where.
TEST(PringRptDlgSample, PrintCheckedWithoutAPrinterKeepsEveryReport)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    TSampleSetup sample(TestEnv::Root() + QStringLiteral("/sample-print/"));
    // What each checked report's pages show, in tree order.
    const QStringList shows{S("工程造价汇总表"), S("工程名称:办公楼"), S("工程名称:宿舍楼")};
    const struct {
        const char* Name;
        bool PdfDevice;
        QStringList Files;  // in the output folder, for the reports in order
    } cases[] = {
        {"printer writing a file", false,
         {S("打印_工程造价汇总表.pdf"), S("打印_分部分项工程量清单.pdf"), S("打印_分部分项工程量清单(2).pdf")}},
        {"PDF device", true, {S("全部.pdf")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString dir = TestEnv::Root() + QStringLiteral("/printed-") + QString::number(&c - cases);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString printerFile = dir + S("/打印.pdf");
        Printer().SetOutputFileName(printerFile);
        CreateDefaultPrinterDevice();
        std::shared_ptr<TPdfEmfDevice> pdf;
        if (c.PdfDevice) {
            pdf = std::make_shared<TPdfEmfDevice>(dir + QLatin1Char('/') + c.Files.first());
            SetDefaultPrinterDevice(pdf);
        }
        TScopedPrompt prompt;
        {
            TProjectPrintSession session;
            ASSERT_TRUE(session.Open(sample.Project)) << session.Error().toStdString();
            TPringRptDlg dlg;
            ShowOnSession(dlg, session);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
            // Three of the five reports stay checked: the summary and both bills.
            for (const char* doc : {"办公楼", "宿舍楼"}) {
                const QPoint box = PrintTreeCheckBoxAt(session.Tree(), S("措施项目清单"), S(doc));
                ASSERT_GE(box.y(), 0) << doc;
                QTest::mouseClick(dlg.TreeControl, Qt::LeftButton, Qt::NoModifier, box);
                Pump();
            }
            ASSERT_EQ(dlg.GetCheckedRecs().size(), 3u);
            ASSERT_TRUE(dlg.PrintSelBtn->isEnabled());
            QTest::mouseClick(dlg.PrintSelBtn, Qt::LeftButton);
            Pump();
            dlg.DockTree(nullptr);
        }
        if (pdf) {
            SetDefaultPrinterDevice(nullptr);
            ASSERT_TRUE(pdf->Finish().Ok);
        }
        EXPECT_EQ(Printer().OutputFileName(), printerFile) << "the printer's file is put back";
        QStringList files;
        for (const QString& f : c.Files)
            files << dir + QLatin1Char('/') + f;
        QStringList want = c.Files;
        want.sort();
        EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name), want)
            << QDir(dir).entryList(QDir::Files).join(u' ').toStdString();
        const auto calls = prompt->Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Text, S("输出完成，文件保存在：\n") + files.join(u'\n'));
        // Each report's pages, read back: in its own file, or one after another in the one file.
        int total = 0;
        QStringList texts;
        std::vector<QStringList> pageTexts;
        for (const QString& f : files) {
            const int pages = PdfPages(f);
            EXPECT_GE(pages, 1) << f.toStdString();
            total += std::max(pages, 0);
            QString text;
            pageTexts.emplace_back();
            for (int p = 1; p <= pages; ++p) {
                pageTexts.back() << PdfPageText(f, p);
                text += pageTexts.back().last();
            }
            texts << text;
        }
        // Every page of the bills says how many pages all three printed; no
        // page macro is left unfilled.
        int saying = 0;
        for (const QStringList& pages : pageTexts)
            for (const QString& page : pages) {
                QString flat = page;
                flat.remove(QRegularExpression(QStringLiteral("\\s")));
                EXPECT_FALSE(flat.contains(QLatin1Char('%'))) << flat.left(300).toStdString();
                if (flat.contains(S("共%1页").arg(total)))
                    ++saying;
            }
        EXPECT_EQ(saying, total) << "pages saying 共" << total << "页";
        for (int i = 0; i < shows.size(); ++i) {
            const QString text = texts.value(c.PdfDevice ? 0 : i);
            EXPECT_TRUE(text.contains(shows[i])) << shows[i].toStdString() << "\n" << text.left(400).toStdString();
            if (!c.PdfDevice)
                for (int j = 0; j < shows.size(); ++j)
                    if (j != i)
                        EXPECT_FALSE(text.contains(shows[j])) << "report " << i << " holds " << shows[j].toStdString();
        }
        // The bills take more than a page: every report is whole, none printed over another.
        EXPECT_GE(total, 4);
        if (c.PdfDevice) {
            const QString all = texts.value(0);
            EXPECT_LT(all.indexOf(shows[0]), all.indexOf(shows[1]));
            EXPECT_LT(all.indexOf(shows[1]), all.indexOf(shows[2]));
        }
    }
}

// The report records the tree was filled from are cached in
// "ReportCache.tmp" of the temporary folder for the run; when the dialog
// closes the file goes and is not written again.
TEST(PringRptDlgSample, ClosingTheDialogLeavesNoReportCache)
{
    TSampleSetup sample(TestEnv::Root() + QStringLiteral("/sample-cache/"));
    Printer().SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
    CreateDefaultPrinterDevice();
    // A service of its own, as a program starts with (earlier dialogs of this run dropped the file).
    GlobalContainer()->ReleaseService(QStringLiteral("DesignReport"));
    auto* service = dynamic_cast<TDesignReport*>(GetDesignReport().get());
    ASSERT_NE(service, nullptr);
    const QString cache = service->CacheFile();
    EXPECT_EQ(QFileInfo(cache).fileName(), S("ReportCache.tmp"));
    {
        TProjectPrintSession session;
        ASSERT_TRUE(session.Open(sample.Project)) << session.Error().toStdString();
        auto dlg = std::make_unique<TPringRptDlg>();
        dlg->FDoc = session.FirstDoc();
        dlg->DockTree(session.Tree());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), 60000));
        // As a run of the program that was here before left it.
        service->SaveCache();
        ASSERT_TRUE(QFileInfo::exists(cache));
        QTest::mouseClick(dlg->QuitBtn, Qt::LeftButton);
        Pump();
        EXPECT_FALSE(dlg->isVisible());
        dlg->DockTree(nullptr);
        dlg.reset();
    }
    EXPECT_FALSE(QFileInfo::exists(cache));
    // Nor does the service write it again, now or when it ends with the program.
    service->SaveCache();
    EXPECT_FALSE(QFileInfo::exists(cache));
    EXPECT_TRUE(GlobalContainer()->ReleaseService(QStringLiteral("DesignReport")));
    EXPECT_FALSE(QFileInfo::exists(cache));
}
