// The batch output windows driven with QTest (options, folder chooser,
// progress with Stop), and batch exports of report rows to one PDF file with
// outlines and the batch page total, to one workbook and to one workbook per
// report, read back with qpdf, poppler and openpyxl.
#include "BatchOutputDlgs.h"
#include "Doc.h"
#include "ExcelDevice.h"
#include "GradientPanel.h"
#include "HistFileBox.h"
#include "PrintDef.h"
#include "Prompt.h"
#include "ReadBook.h"
#include "ReportExport.h"
#include "SysIni.h"
#include "TestPrintTable.h"

#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <map>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

bool HaveTools()
{
    // Both programs are needed to read a PDF back; the PDF test is skipped when either is missing.
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty();
}

// Runs Run with the batch dialog hook working the shown dialog.
template <class T, class R>
R WithDialog(const std::function<void(T&)>& work, const std::function<R()>& run)
{
    // The hook refers to work, which stays valid because run() shows the dialog and returns within
    // this call. The clicks made by work close the dialog, and run's result is passed on.
    SetBatchDialogHook([&](QDialog& d) {
        // A dialog of another class fails the test, but the assertion leaves just the hook, so
        // run() still continues.
        T* dlg = dynamic_cast<T*>(&d);
        ASSERT_NE(dlg, nullptr);
        work(*dlg);
    });
    R r = run();
    // Taken out again because the hook refers to parameters that end with this call; a later
    // dialog must not reach them.
    SetBatchDialogHook(nullptr);
    return r;
}

// A report of a set page count whose pages write their title and the batch total.
class TTotalTable : public TTestTable {
public:
    void PrintPage(int top, int page, int sub) override
    {
        TTestTable::PrintPage(top, page, sub);
        // A sixth of an inch is 12 points. Taking it from the device resolution, 100 pixels at 600
        // per inch, keeps the text the same size on each device.
        FDevice->SetFont(S("宋体"), 0, -FDevice->GetPixelsPerInch() / 6);
        const int ppi = FDevice->GetPixelsPerInch();
        DrawTextBox(FDevice, TitleLabel + S(" 第%1页").arg(page), ppi, ppi, ppi * 4, ppi / 3, ftLeft, ftTop);
        // The placeholder %连续总页数% is replaced by the page total of the whole batch, not of this
        // report: reports of 3 and 2 pages both print 共5页. The box is placed an inch below the
        // title line, so the two do not overlap.
        DrawTextBox(FDevice, TransPageText(S("共%连续总页数%页")), ppi, ppi * 2, ppi * 4, ppi / 3, ftLeft, ftTop);
    }
};

// Report rows of documents, and the tables they build.
struct TBatch {
    // Documents and rows are held through pointers, so the raw pointers given out by Doc and Row
    // stay valid when these vectors grow.
    std::vector<std::unique_ptr<TDoc>> Docs;
    std::vector<std::unique_ptr<TPrintTreeTblRec>> Rows;
    // Page count for each row, set by Row and looked up by the builder; a negative count makes the
    // builder return null.
    std::map<TPrintTreeTblRec*, int> Pages;
    // Counts the calls of the builder, including those that return null, which shows how many
    // passes an export makes.
    int Built = 0;

    TBatch()
    {
        // Page settings and the printer's output file are fixed before any table is built, with
        // the output kept under the test folder.
        WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
        Printer().SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
    }
    TDoc* Doc(const QString& name)
    {
        Docs.push_back(std::make_unique<TDoc>());
        Docs.back()->Head.Name = name;
        return Docs.back().get();
    }
    // pages < 0: the row's table cannot be built.
    TPrintTreeTblRec* Row(TDoc* doc, const QString& name, int pages)
    {
        Rows.push_back(std::make_unique<TPrintTreeTblRec>());
        TPrintTreeTblRec* r = Rows.back().get();
        r->FReportName = name;
        r->FDoc = doc;
        Pages[r] = pages;
        return r;
    }
    std::vector<TPrintTreeTblRec*> All() const
    {
        // The rows come in the order they were added, which is also the order of the exported
        // pages and sheets.
        std::vector<TPrintTreeTblRec*> v;
        for (const auto& r : Rows)
            v.push_back(r.get());
        return v;
    }
    TReportExporter::TTableBuilder Builder()
    {
        // The function keeps a pointer to this batch, so the batch must outlive the exporter that
        // uses it. The tests declare it first for that reason.
        return [this](TPrintTreeTblRec* r) -> TPrintTableBase* {
            ++Built;
            if (Pages[r] < 0)
                return nullptr;
            // A new table is made on each call and given away as a raw pointer; the batch keeps no
            // reference to it.
            auto* t = new TTotalTable;
            t->Pages = Pages[r];
            t->TitleLabel = r->FReportName;
            t->title = r->FReportName;
            return t;
        };
    }
};

QJsonArray Outlines(const QString& pdf)
{
    const QString json = RunTool(QStringLiteral("qpdf"), {QStringLiteral("--json"), pdf});
    // Broken output or a missing key gives an empty array, so callers assert the number of entries
    // before they index into it.
    return QJsonDocument::fromJson(json.toUtf8()).object().value(QStringLiteral("outlines")).toArray();
}

QString Title(const QJsonValue& v) { return v.toObject().value(QStringLiteral("title")).toString(); }
// Positions count from 1, so 0 means that the entry has no page.
int Page(const QJsonValue& v) { return v.toObject().value(QStringLiteral("destpageposfrom1")).toInt(); }
QJsonArray Kids(const QJsonValue& v) { return v.toObject().value(QStringLiteral("kids")).toArray(); }

QStringList SheetNames(const QJsonObject& book)
{
    // The names keep the order of the sheets in the workbook, so a comparison checks the order as
    // well.
    QStringList names;
    for (const QJsonValue& s : book.value(QStringLiteral("sheets")).toArray())
        names << s.toObject().value(QStringLiteral("name")).toString();
    return names;
}

}  // namespace

// ---------------------------------------------------------------- the three windows

TEST(BatchOutputDlgs, ExcelOptionsDialog)
{
    // The cases run in order and share the stored setting, so each one opens with what the case
    // before it left behind.
    const QString section = QStringLiteral("System\\Print");
    struct Case {
        const char* name;
        bool noPageIn;
        std::function<void(TOutFileForm&)> work;
        int want;
        bool noPageOut;
        const char* stored;  // "OutExcelNumString" afterwards, null when never written
    } cases[] = {
        {"first entry, number format kept", false,
         [](TOutFileForm& d) {
             EXPECT_EQ(d.windowTitle(), S("整体输出Excel "));
             EXPECT_TRUE(d.OutExcelNum->isChecked());
             EXPECT_TRUE(d.CBGcID->isChecked());
             EXPECT_FALSE(d.CBGcID->isEnabled());
             ASSERT_EQ(d.CmdList->count(), 2);
             EXPECT_EQ(d.CmdList->item(0)->text(), S("合并为一个文件"));
             EXPECT_EQ(d.CmdList->FileItem(1)->HintText,
                       S("并自动按工程构形结构创建目录，每张报表生成独立的Excel文件。"));
             EXPECT_EQ(d.CmdList->FileItem(0)->ImageIndex, 1);
             EXPECT_EQ(d.CmdList->FileItem(1)->ImageIndex, 0);
             TestEnv::SaveScreenshot(&d, QStringLiteral("printman_batch_excel_options"));
             // A click on an entry closes the dialog at once, and the index of the entry is the
             // result.
             QTest::mouseClick(d.CmdList->viewport(), Qt::LeftButton, {},
                               d.CmdList->visualItemRect(d.CmdList->item(0)).center());
         },
         0, false, "0"},
        {"second entry, unpaged, numbers as texts", true,
         [](TOutFileForm& d) {
             EXPECT_TRUE(d.CBNoPage->isChecked());
             EXPECT_TRUE(d.OutExcelNum->isChecked());
             // The click goes to the box at the left edge. The widget may be wider than its text,
             // and a click in the middle could then miss the part that reacts.
             QTest::mouseClick(d.CBNoPage, Qt::LeftButton, {}, QPoint(6, d.CBNoPage->height() / 2));
             QTest::mouseClick(d.OutExcelNum, Qt::LeftButton, {}, QPoint(6, d.OutExcelNum->height() / 2));
             QTest::mouseClick(d.CmdList->viewport(), Qt::LeftButton, {},
                               d.CmdList->visualItemRect(d.CmdList->item(1)).center());
         },
         1, false, "1"},
        {"Escape in the list", false,
         [](TOutFileForm& d) {
             // Unchecked because the case before stored "1", numbers as texts. The box is ticked
             // here and the dialog left with Escape, so the setting must still be "1" afterwards.
             EXPECT_FALSE(d.OutExcelNum->isChecked());
             QTest::mouseClick(d.OutExcelNum, Qt::LeftButton, {}, QPoint(6, d.OutExcelNum->height() / 2));
             QTest::keyClick(d.CmdList, Qt::Key_Escape);
         },
         -1, false, "1"},
    };
    // Clears what earlier runs stored, so that the first case sees the default with the number
    // format kept.
    RegSysIni().EraseSection(section);
    for (const Case& c : cases) {
        bool noPage = c.noPageIn, gcId = true;
        const int got = WithDialog<TOutFileForm, int>(c.work, [&] { return TOutFileForm::RunDlg(noPage, gcId); });
        EXPECT_EQ(got, c.want) << c.name;
        // A cancelled dialog returns -1 and must leave the caller's flag as it was; otherwise the
        // flag takes the state of the box.
        EXPECT_EQ(noPage, c.want < 0 ? c.noPageIn : c.noPageOut) << c.name;
        EXPECT_EQ(RegSysIni().ReadString(section, QStringLiteral("OutExcelNumString"), QStringLiteral("-")),
                  S(c.stored))
            << c.name;
    }
}

TEST(BatchOutputDlgs, FolderChooser)
{
    const QString home = QDir::homePath();
    // The folders chosen below must exist, since the first case shows that a missing one is not
    // selected.
    QDir().mkpath(home + QStringLiteral("/报表/旧"));
    QDir().mkpath(home + QStringLiteral("/work"));
    // Points to a folder that does not exist, so the first case must fall back to the folder
    // passed in.
    RegSysIni().WriteString(QStringLiteral("History"), QStringLiteral("SaveExceDir"), home + QStringLiteral("/gone"));
    struct Case {
        const char* name;
        QString first;
        std::function<void(TSelectSavePathDlg&)> work;
        QString want;
    } cases[] = {
        {"a saved folder that is gone: the first folder, project sub-folder",
         home + QStringLiteral("/work"),
         [&](TSelectSavePathDlg& d) {
             EXPECT_EQ(d.windowTitle(), S("选择保存文件夹"));
             EXPECT_EQ(d.SelectedFolder(), home + QStringLiteral("/work"));
             EXPECT_TRUE(d.CheckBox1->isChecked());
             EXPECT_EQ(d.edGcmc->text(), S("工程一"));
             EXPECT_TRUE(d.FModel->filter().testFlag(QDir::Dirs));
             EXPECT_FALSE(d.FModel->filter().testFlag(QDir::Files));
             // The tree is rooted at the home folder and lists folders without files.
             EXPECT_EQ(d.FModel->filePath(d.ShellTreeView1->rootIndex()), home);
             TestEnv::SaveScreenshot(&d, QStringLiteral("printman_batch_folder_chooser"));
             QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
         },
         home + S("/work/工程一/")},
        {"the saved folder, an empty project name",
         home + QStringLiteral("/work"),
         [&](TSelectSavePathDlg& d) {
             EXPECT_EQ(d.SelectedFolder(), home + QStringLiteral("/work"));
             d.SelectFolder(home + S("/报表/旧"));
             // The box stays ticked, but with an empty name no sub-folder is added, and the result
             // is the chosen folder with a closing slash.
             d.edGcmc->clear();
             QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
         },
         home + S("/报表/旧/")},
        {"no project folder: the edit is disabled",
         home,
         [&](TSelectSavePathDlg& d) {
             // The caller passes the home folder here, so this selection can come only from the
             // folder saved by the case before. A saved folder that exists wins over the one
             // passed in.
             EXPECT_EQ(d.SelectedFolder(), home + S("/报表/旧"));
             QTest::mouseClick(d.CheckBox1, Qt::LeftButton, {}, QPoint(6, d.CheckBox1->height() / 2));
             EXPECT_FALSE(d.edGcmc->isEnabled());
             QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
         },
         home + S("/报表/旧/")},
        {"cancel", home,
         [&](TSelectSavePathDlg& d) {
             // The new selection is dropped by Cancel: the result is empty, and the saved folder
             // read after the loop is still the one from the case before.
             d.SelectFolder(home + QStringLiteral("/work"));
             QTest::mouseClick(d.BitBtn2, Qt::LeftButton);
         },
         QString()},
    };
    for (const Case& c : cases) {
        const QString got = WithDialog<TSelectSavePathDlg, QString>(
            c.work, [&] { return TSelectSavePathDlg::RunSaveDlg(c.first, S("工程一")); });
        EXPECT_EQ(got, c.want) << c.name;
    }
    // The folder is remembered without the project sub-folder, and not made.
    EXPECT_EQ(RegSysIni().ReadString(QStringLiteral("History"), QStringLiteral("SaveExceDir"), QString()),
              home + S("/报表/旧"));
    EXPECT_FALSE(QDir(home + S("/work/工程一")).exists());
}

TEST(BatchOutputDlgs, ProgressWindowAndStop)
{
    // The static calls accept a null window, report it as not stopped and otherwise do nothing, so
    // code without a progress window can make the same calls.
    EXPECT_FALSE(TProgressFrm::ProgressStopped(nullptr));
    TProgressFrm::SetProgressMsg(nullptr, QStringLiteral("x"));
    TProgressFrm::SetProgressPos(nullptr, 3);
    TProgressFrm::CloseProgress(nullptr);

    // A null first argument creates the window. Passing an existing one, as further down, uses it
    // again.
    TProgressFrm* f = TProgressFrm::ShowProgress(nullptr, S("生成数据"), S("生成PDF文件"), S("正在处理数据, 请稍候..."), 8);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(f->windowTitle(), S("生成数据"));
    EXPECT_EQ(f->TitleLabel->text(), S("生成PDF文件"));
    EXPECT_EQ(f->Label1->text(), S("正在处理数据, 请稍候..."));
    EXPECT_EQ(f->ProgressBar1->maximum(), 8);
    TProgressFrm::SetProgressPos(f, 5);
    TProgressFrm::SetProgressMsg(f, S("正在打印数据,请稍候..."));
    EXPECT_EQ(f->ProgressBar1->value(), 5);
    TestEnv::SaveScreenshot(f, QStringLiteral("printman_batch_progress"));
    // Shown again: the bar starts over with the new maximum, the texts stay.
    TProgressFrm::ShowProgress(f, QString(), QString(), QString(), 20);
    // The bar stood at 5 of 8 and now stands at 1 of 20, so a restart begins at 1, not 0.
    EXPECT_EQ(f->ProgressBar1->value(), 1);
    EXPECT_EQ(f->ProgressBar1->maximum(), 20);
    EXPECT_EQ(f->TitleLabel->text(), S("生成PDF文件"));
    EXPECT_FALSE(TProgressFrm::ProgressStopped(f));
    QTest::mouseClick(f->btnStop, Qt::LeftButton);
    EXPECT_TRUE(TProgressFrm::ProgressStopped(f));
    // Using the window again does not clear the stop, so work that shows it for a further pass
    // still finds out that the user gave up.
    TProgressFrm::ShowProgress(f, QString(), QString(), QString(), 4);
    EXPECT_TRUE(TProgressFrm::ProgressStopped(f)) << "for the rest of the window's life";
    TProgressFrm::CloseProgress(f);

    // Closing the window stops too; without Stop the window is lower.
    TProgressFrm* g = TProgressFrm::ShowProgress(nullptr, QString(), QString(), QString(), 3);
    const int high = g->height();
    TProgressFrm* h = TProgressFrm::ShowProgress(nullptr, QString(), QString(), QString(), 3, true, true);
    EXPECT_FALSE(h->btnStop->isVisible());
    EXPECT_LT(h->height(), high);
    // In a new window an empty title gives the default text 输出到, whereas in the reused window
    // above it left the old title in place.
    EXPECT_EQ(h->TitleLabel->text(), S("输出到"));
    g->close();
    // The window object must survive being closed by the user, since its state is still read here;
    // CloseProgress is what ends it.
    EXPECT_TRUE(TProgressFrm::ProgressStopped(g));
    TProgressFrm::CloseProgress(g);
    TProgressFrm::CloseProgress(h);
}

// ---------------------------------------------------------------- batch PDF

TEST(BatchExport, PdfWithOutlinesAndTheBatchTotal)
{
    if (!HaveTools())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    TBatch b;
    TDoc* first = b.Doc(S("一号楼"));
    TDoc* second = b.Doc(S("二号楼"));
    b.Row(first, S("分部分项"), 3);
    b.Row(second, S("措施项目"), 2);
    // Remembered because the export prints through a device of its own and has to restore this one
    // at the end.
    const IPrintDevicePtr kept = DefaultPrinterDevice();
    TReportExporter e(b.Builder());
    std::vector<bool> running;
    e.OnRunning = [&](bool on) { running.push_back(on); };
    const QString pdf = TestEnv::Root() + S("/批量.pdf");
    ASSERT_EQ(e.RunBatchOutput(b.All(), pdf, bokPdf, false), prrDone);
    EXPECT_EQ(DefaultPrinterDevice(), kept) << "the device is put back";
    // OnRunning reports the start and the end once each, not once per report.
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
    // The total of 5 is already printed on page 1, so the pages must be counted before the first
    // one is written. Two rows in two passes make 4 builds.
    EXPECT_EQ(b.Built, 4) << "each table built twice";

    const QJsonArray top = Outlines(pdf);
    // Each document has a top entry with its reports below it. The first report takes pages 1 to
    // 3, so the second document starts on page 4, the same page as its first report.
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(Title(top[0]), S("一号楼"));
    EXPECT_EQ(Page(top[0]), 1);
    EXPECT_EQ(Title(Kids(top[0])[0]), S("分部分项"));
    EXPECT_EQ(Title(top[1]), S("二号楼"));
    EXPECT_EQ(Page(top[1]), 4);
    EXPECT_EQ(Page(Kids(top[1])[0]), 4);
    for (int page = 1; page <= 5; ++page)
        EXPECT_TRUE(PdfPageText(pdf, page).contains(S("共5页"))) << page;
    EXPECT_TRUE(PdfPageText(pdf, 4).contains(S("措施项目 第1页")));
    // The file is encrypted, yet pdfinfo reads it here without being given a password.
    EXPECT_TRUE(RunTool(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression(QStringLiteral("Encrypted: +yes"))));

    // The first document's reports again after the second's: a third top entry.
    b.Row(first, S("规费税金"), 1);
    // Exports to the same path again, so the outlines read below show that the earlier file was
    // replaced.
    ASSERT_EQ(e.RunBatchOutput(b.All(), pdf, bokPdf, false), prrDone);
    const QJsonArray again = Outlines(pdf);
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(Title(again[2]), S("一号楼"));
    EXPECT_EQ(Page(again[2]), 6);
    EXPECT_EQ(Title(Kids(again[2])[0]), S("规费税金"));
    EXPECT_TRUE(PdfPageText(pdf, 6).contains(S("共6页")));
}

TEST(BatchExport, StopWhileCountingLeavesNoFile)
{
    TBatch b;
    TDoc* doc = b.Doc(S("一号楼"));
    b.Row(doc, S("甲"), 2);
    b.Row(doc, S("乙"), 2);
    // Both formats go through the same steps and must leave equally little behind.
    for (const bool pdf : {true, false}) {
        TReportExporter e(b.Builder());
        // OnStep hands over the progress window during the export. Stop is clicked there at the
        // first row of pass 2, as a user would do it, and the export has to notice and return
        // prrCancelled.
        e.OnStep = [](int pass, int index, TProgressFrm* p) {
            if (pass == 2 && index == 0)
                QTest::mouseClick(p->btnStop, Qt::LeftButton);
        };
        const QString target = TestEnv::Root() + (pdf ? S("/停止.pdf") : S("/停止.xlsx"));
        EXPECT_EQ(e.RunBatchOutput(b.All(), target, pdf ? bokPdf : bokExcel, true), prrCancelled);
        EXPECT_FALSE(QFileInfo::exists(target)) << pdf;
        // The pattern also finds hidden files and names with something added before or after, so a
        // leftover temporary file would fail the test too.
        EXPECT_TRUE(QDir(TestEnv::Root()).entryList({QStringLiteral("*停止*")}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(BatchExport, FailuresAreReportedNeverSilent)
{
    TBatch b;
    TDoc* doc = b.Doc(S("一号楼"));
    b.Row(doc, S("好表"), 1);
    b.Row(doc, S("坏表"), -1);
    // Records the messages for the whole test. The list is shared by the three blocks below, which
    // is why the expected count grows from 1 to 3.
    TScopedPrompt prompt;
    {
        // A report without a table is named; the others are still written.
        TReportExporter e(b.Builder());
        const QString pdf = TestEnv::Root() + S("/部分.pdf");
        // The builder returns null for the second row. The result is prrFailed although the file
        // exists with the other report in it, so a caller must not take a failure to mean that
        // there is no file.
        EXPECT_EQ(e.RunBatchOutput(b.All(), pdf, bokPdf, false), prrFailed);
        ASSERT_EQ(prompt->Calls().size(), 1u);
        EXPECT_TRUE(prompt->Calls()[0].Text.startsWith(S("保存文件: ") + pdf + S(" 失败")));
        EXPECT_TRUE(prompt->Calls()[0].Text.contains(S("坏表")));
        EXPECT_TRUE(QFileInfo::exists(pdf));
    }
    {
        // A file that cannot be finished.
        TReportExporter e(b.Builder());
        // The parent folder does not exist and is not created for a single workbook, so the export
        // fails and names the file in its message.
        const QString book = TestEnv::Root() + S("/没有的文件夹/簿.xlsx");
        EXPECT_EQ(e.RunBatchOutput({b.Rows[0].get()}, book, bokExcel, true), prrFailed);
        ASSERT_EQ(prompt->Calls().size(), 2u);
        EXPECT_TRUE(prompt->Calls()[1].Text.startsWith(S("保存文件: ") + book + S(" 失败")));
    }
    {
        TReportExporter e(b.Builder());
        // An empty list counts as cancelled, not failed, but the user is still asked to tick
        // projects and reports.
        EXPECT_EQ(e.RunBatchOutput({}, TestEnv::Root() + S("/无.pdf"), bokPdf, false), prrCancelled);
        ASSERT_EQ(prompt->Calls().size(), 3u);
        EXPECT_EQ(prompt->Calls()[2].Text, S("请勾选相应的工程和报表!"));
    }
}

// ---------------------------------------------------------------- batch Excel

TEST(BatchExport, OneWorkbookWithUniqueSheetNames)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    TBatch b;
    TDoc* doc = b.Doc(S("一号楼"));
    // 10 + 30 = 40 characters, more than the 31 that Excel allows for a sheet name.
    const QString forty = S("一二三四五六七八九十") + QStringLiteral("abcdefghij0123456789ABCDEFGHIJ");
    b.Row(doc, QStringLiteral("n"), 1);
    b.Row(doc, QStringLiteral("n"), 2);
    b.Row(doc, QStringLiteral("n"), 1);
    b.Row(doc, forty, 1);
    // A report without a name gets a sheet named after its document, with an underscore in front:
    // _一号楼.
    b.Row(doc, QString(), 1);
    TReportExporter e(b.Builder());
    const QString file = TestEnv::Root() + S("/合并.xlsx");
    ASSERT_EQ(e.RunBatchOutput(b.All(), file, bokExcel, true), prrDone);
    const QJsonObject book = ReadBook(file);
    // Repeated names get a number, so three sheets called n become n, n1 and n2. The long name
    // keeps its first 25 and last 3 characters around a tilde, 29 in all, so both its start and
    // its end can still be recognised.
    EXPECT_EQ(SheetNames(book), (QStringList{QStringLiteral("n"), QStringLiteral("n1"), QStringLiteral("n2"),
                                             forty.left(25) + QStringLiteral("~") + forty.right(3), S("_一号楼")}));
}

TEST(BatchExport, OneWorkbookPerReportInTheProjectFolder)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    TBatch b;
    TDoc* doc = b.Doc(S("一号楼"));
    // The two names differ just in a slash and a space. Both are dropped for the file name, so the
    // two reports would end up in the same file.
    b.Row(doc, S("材料/设备 表"), 1);
    b.Row(doc, S("材料设备表"), 2);
    const QString home = QDir::homePath();
    QDir().mkpath(home + QStringLiteral("/out"));
    const QString folder = WithDialog<TSelectSavePathDlg, QString>(
        [&](TSelectSavePathDlg& d) {
            d.SelectFolder(home + QStringLiteral("/out"));
            QTest::mouseClick(d.BitBtn1, Qt::LeftButton);
        },
        [&] { return TSelectSavePathDlg::RunSaveDlg(home, S("示例工程")); });
    // The project name is added as a sub-folder and the path ends with a slash. The dialog does
    // not create that folder.
    ASSERT_EQ(folder, home + S("/out/示例工程/"));
    TReportExporter e(b.Builder());
    // The target is a folder and the last argument is false, so each report gets a workbook of its
    // own. The export creates the project folder by itself.
    ASSERT_EQ(e.RunBatchOutput(b.All(), folder, bokExcel, false), prrDone);
    // The second file gets (2) instead of overwriting the first. This list follows the order of
    // the rows, while the folder listing below is sorted by name and so puts (2) first.
    EXPECT_EQ(e.WrittenFiles(), (QStringList{folder + S("材料设备表.xlsx"), folder + S("材料设备表(2).xlsx")}));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{S("材料设备表(2).xlsx"), S("材料设备表.xlsx")}));
    // The slash in the report name must not be taken as a path, which would put the file into a
    // folder called 材料.
    EXPECT_FALSE(QDir(folder + S("材料")).exists());
    // The sheet name loses the slash but keeps the space, unlike the file name. The second
    // workbook needs no number on its sheet, since names have to be unique just within one
    // workbook.
    EXPECT_EQ(SheetNames(ReadBook(folder + S("材料设备表.xlsx"))), QStringList{S("材料设备 表")});
    EXPECT_EQ(SheetNames(ReadBook(folder + S("材料设备表(2).xlsx"))), QStringList{S("材料设备表")});
}
