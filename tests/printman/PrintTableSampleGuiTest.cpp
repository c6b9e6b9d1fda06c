// The sample print library printed by the qzprint command into a PDF file and
// read back per page with poppler, and its preview on the preview dialog.
#include "PrintPreview.h"
#include "Doc.h"
#include "PrintTable.h"
#include "TestPrintTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives the print library from both ends: as a separate command whose exit code, output and PDF
// are checked, and in process through the preview dialog. The command tests pass a macro library
// directory and a type number, then look for expected texts page by page. One of them builds its
// own small library and document on disk, which must be complete before the command starts.
// Failing calls are told apart by exit code: 2 for missing arguments, 1 for a library or table
// that cannot be found.
QString S(const char* t) { return QString::fromUtf8(t); }

QString PageText(const QString& pdf, int page) { return PdfPageText(pdf, page); }

}  // namespace

TEST(PrintTableSample, QzprintWritesTheSampleToPdf)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils missing";
    const QString pdf = TestEnv::Root() + QStringLiteral("/sample.pdf");
    // Starts at a value no check expects, so the 0 below has to come from the command's run.
    int rc = -1;
    const QString out = RunTool(QStringLiteral(QZPRINT),
                            {QStringLiteral("pdf"), QStringLiteral("--libdir"), QStringLiteral(SAMPLE_PRINT_DIR),
                             QStringLiteral("--type"), QStringLiteral("1"), pdf},
                            &rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    EXPECT_EQ(out.trimmed(), S("共 3 页"));
    // Each entry lists texts that must occur somewhere on that page; their order and position are
    // not checked here.
    const struct {
        int Page;
        QStringList Texts;
    } pages[] = {
        {1, {S("工程量清单"), S("给排水工程"), S("工程：示例大楼"), S("部分：清单"), S("第1/3页"), S("工程量与金额"),
             S("镀锌钢管"), S("本页小计"), S("累计"), S("18900.00"), S("审核：李四"), S("复核：王五"), S("Halvoran软件")}},
        {2, {S("第2/3页"), S("阀门"), S("截止阀"), S("管道保温"), S("以上为管道部分"), S("55950.00")}},
        {3, {S("设备汇总"), S("第二部分"), S("部分：汇总"), S("第3/3页"), S("水泵"), S("合计"), S("1879.50"),
             S("76950.00")}},
    };
    for (const auto& p : pages) {
        const QString text = PageText(pdf, p.Page);
        // The expected text is put into NFKC form, which turns the full-width colon of 工程：示例大楼
        // into a plain one. This relies on PageText giving its text in the same form.
        for (const QString& t : p.Texts)
            EXPECT_TRUE(text.contains(t.normalized(QString::NormalizationForm_KC))) << p.Page << ": " << t.toStdString() << "\n" << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('%'))) << text.toStdString();
    }
    // The grand total only on the last page, the running subtotal not there.
    EXPECT_FALSE(PageText(pdf, 2).contains(S("合计")));
    EXPECT_FALSE(PageText(pdf, 3).contains(S("累计")));
    // "管道保温" right-aligned over three columns stands right of where the name column ends.
    const QString page2 = PageText(pdf, 2);
    // value(0) yields an empty string when no line holds the text. indexOf then gives -1 on both
    // sides, and -1 > 11 fails the check below instead of reading past the list.
    const QString row = page2.split(QLatin1Char('\n')).filter(S("管道保温")).value(0);
    // Positions are character indexes in the extracted line, so the comparison depends on the
    // extraction keeping the columns' spacing.
    EXPECT_GT(row.indexOf(S("管道保温")), row.indexOf(QStringLiteral("62")) + 12) << row.toStdString();

    const QString prefix = TestEnv::Root() + QStringLiteral("/sample");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("70"), QStringLiteral("-png"),
                                     QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"),
                                     QStringLiteral("2"), pdf, prefix});
    const QStringList pngs = QDir(TestEnv::Root()).entryList({QStringLiteral("sample*.png")});
    // Guards the first() call below, which needs a non-empty list. The pattern's .png ending keeps
    // sample.pdf out of it.
    ASSERT_EQ(pngs.size(), 1);
    QLabel label;
    label.setPixmap(QPixmap::fromImage(QImage(TestEnv::Root() + QLatin1Char('/') + pngs.first())));
    label.adjustSize();
    label.show();
    QCoreApplication::processEvents();
    TestEnv::SaveScreenshot(&label, QStringLiteral("printman_printtable_sample_page2"));

    // Bad arguments and a missing library are refused.
    RunTool(QStringLiteral(QZPRINT), {QStringLiteral("pdf"), QStringLiteral("--type"), QStringLiteral("1")}, &rc);
    EXPECT_EQ(rc, 2);
    // The arguments are complete this time, but the test root itself holds no print library, so
    // the run fails with 1 rather than 2.
    RunTool(QStringLiteral(QZPRINT), {QStringLiteral("pdf"), QStringLiteral("--libdir"), TestEnv::Root(),
                                  QStringLiteral("--type"), QStringLiteral("1"), pdf},
        &rc);
    EXPECT_EQ(rc, 1);
}

TEST(PrintTableSample, PreviewShowsTheSamplePages)
{
    WritePageSettings({S("[PRINTER1]"), S("PaperNum=9")});
    TPrintTable table;
    // The type has to be set before Initial(), which runs the library's PRINTDEF function of that
    // number, here PRINTDEF1.
    table.PageTypeNum = 1;
    ASSERT_TRUE(table.LoadPrintMacro(QStringLiteral(SAMPLE_PRINT_DIR)));
    table.Initial();
    // Declared after the table, so the dialog is destroyed first and does not outlive the table it
    // previews.
    std::unique_ptr<QPrintPreviewDialog> dlg(CreatePrintPreview(&table));
    dlg->resize(900, 1000);
    dlg->show();
    // Handling one event can post others, such as layout followed by painting, so several rounds
    // are run. The fixed count keeps the test from waiting endlessly.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    auto* view = dlg->findChild<QPrintPreviewWidget*>();
    ASSERT_TRUE(view);
    // Asks for the pages to be painted again, so that the count below belongs to a finished
    // preview.
    view->updatePreview();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->pageCount(), 3);
    view->setZoomMode(QPrintPreviewWidget::FitToWidth);
    // The new zoom mode changes the layout again, which needs its own rounds before the
    // screenshot.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    TestEnv::SaveScreenshot(dlg.get(), QStringLiteral("printman_printtable_preview"));
    // The table's own count must agree with the number of pages the widget received.
    EXPECT_EQ(table.PageCount, 3);
}

TEST(PrintTableSample, QzprintPrintsOverADocumentsTable)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils missing";
    const QString lib = TestEnv::Root() + QStringLiteral("/doclib");
    QDir().mkpath(lib);
    QFile f(lib + QStringLiteral("/PRINT.MAS"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The function's number matches the --type 2 passed below. PRINTTABLENAME() supplies the name
    // of the document's table, so the title becomes 清单 + 汇总表. The source is converted with ToAnsi
    // instead of being written as UTF-8.
    f.write(ToAnsi(S("RETURN 0\r\nFUNCTION PRINTDEF2\r\nX := SETTITLE(PRINTTABLENAME() + \"汇总表\")\r\n"
                     "X := ADDFIELD(0, 30, \"L\", 0, \"名称\")\r\nX := ADDLINE(\"数据行\")\r\nRETURN 1\r\n")));
    // Closing flushes the source to disk; the command reads it from another process.
    f.close();
    TDoc doc;
    auto* t = new TDataPageBase;
    // The name is the key that --table looks up below.
    t->TableName = S("清单");
    doc.AddTable(t);
    const QString docFile = TestEnv::Root() + QStringLiteral("/project.fgc");
    ASSERT_TRUE(doc.SaveToAloneFile(docFile));
    const QString pdf = TestEnv::Root() + QStringLiteral("/doc.pdf");
    int rc = -1;
    const QString out = RunTool(QStringLiteral(QZPRINT), {QStringLiteral("pdf"), QStringLiteral("--libdir"), lib,
                                                          QStringLiteral("--doc"), docFile, QStringLiteral("--table"),
                                                          S("清单"), QStringLiteral("--type"), QStringLiteral("2"), pdf},
                                &rc);
    ASSERT_EQ(rc, 0) << out.toStdString();
    const QString text = PageText(pdf, 1);
    // Too wide for the one column's table even at 60 %: the title takes two lines, whole.
    QString flat = text;
    // Dropping all white space joins the title's two lines again, so 清单汇总表 is found wherever the
    // break fell.
    flat.remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(flat.contains(S("清单汇总表"))) << text.toStdString();
    EXPECT_TRUE(text.contains(S("数据行"))) << text.toStdString();
    // No table of this name is in the document. The PDF of the first run still exists at the same
    // path, so the exit code, not the file, shows the refusal.
    RunTool(QStringLiteral(QZPRINT), {QStringLiteral("pdf"), QStringLiteral("--libdir"), lib, QStringLiteral("--doc"),
                                      docFile, QStringLiteral("--table"), S("无"), QStringLiteral("--type"),
                                      QStringLiteral("2"), pdf},
            &rc);
    EXPECT_EQ(rc, 1);
}
