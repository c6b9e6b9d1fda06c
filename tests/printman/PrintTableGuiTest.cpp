// A three-page print table printed through the printer object into PDF files
// on the paper of its page settings, read back with poppler's tools, and the
// progress window of a run the user stops.
#include "Prompt.h"
#include "TestPrintTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Runs a test table through a printer and device whose output goes to a PDF file, then judges the
// result from outside the program. Page settings are written first and the table's type number
// picks the section that applies, so a wrong order would print with other settings. The first test
// hands the finished PDF to pdfinfo, pdftotext and pdftoppm in turn, checking size, text and one
// pixel. The second interrupts a run from inside its sheet callback and checks the return value,
// the drawn sheets and the clean-up.
QString S(const char* t) { return QString::fromUtf8(t); }

// Returns standard output and ignores the exit code. A tool that fails to start gives an empty
// string, so the failure shows up in the caller's checks on the text.
QString RunTool(const char* tool, const QStringList& args)
{
    QProcess p;
    p.start(QString::fromLatin1(tool), args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Looks for pdftotext alone; pdfinfo and pdftoppm are taken to be installed along with it.
bool HavePoppler() { return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(); }

// Shows a picture in a window and saves its screenshot.
void ShowAndShoot(const QImage& img, const QString& name)
{
    QLabel label;
    label.setPixmap(QPixmap::fromImage(img));
    label.resize(img.size());
    label.show();
    // Handles the pending show and paint events, so the label is on screen before the capture.
    QCoreApplication::processEvents();
    TestEnv::SaveScreenshot(&label, name);
}

}  // namespace

TEST(PrintTablePdf, ThreePagesOnThePaperOfTheirSection)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    QImage logo(30, 15, QImage::Format_RGB32);
    logo.fill(QColor(40, 90, 200));
    const QString logoFile = TestEnv::Root() + QStringLiteral("/logo.png");
    ASSERT_TRUE(logo.save(logoFile));
    QImage mark(120, 60, QImage::Format_RGB32);
    mark.fill(QColor(220, 220, 220));
    const QString markFile = TestEnv::Root() + QStringLiteral("/mark.png");
    ASSERT_TRUE(mark.save(markFile));
    // The number in [PRINTERn] matches the PageTypeNum of the case below. Type 3 starts its page
    // numbers at 5, so its third page reads 第7页 while %页% still gives 3/3.
    WritePageSettings({
        S("[PRINTER3]"), S("PaperNum=2"), S("PaperWidth=14.8"), S("PaperHeight=21"), S("ORI=L"),
        S("StartPageNum=5"), S("PHeadLineType=1"), S("PHeadLeft=[IMG=") + logoFile + S("]公司"),
        S("PHeadMid=工程量表 第%页%页"), S("PFootLineType=3"), S("PFootRight=第%页码%页 共%总页数%页"),
        S("[PRINTER4]"), S("PaperNum=9"), S("PaperWidth=18.4"), S("PaperHeight=25.7"), S("ORI=P"),
        S("PHeadMid=竖版%原页码%"),
    });
    // The size is searched for as text in pdfinfo's output: a paper name, or points rounded to
    // whole numbers. For type 4, 18.4 cm / 2.54 * 72 = 521.6 and 25.7 cm / 2.54 * 72 = 728.5,
    // hence 522 x 729.
    struct Case {
        int type;
        const char* size;
        bool landscape;
        QStringList texts;
    } cases[] = {
        {3, "A5", true, {S("公司"), S("工程量表 第1/3页"), S("工程量表 第3/3页"), S("第5页 共3页"), S("第7页 共3页")}},
        {4, "522 x 729", false, {S("竖版1"), S("竖版3")}},
    };
    for (const Case& c : cases) {
        TPrinter printer;
        TPrinterDevice device(&printer);
        const QString pdf = TestEnv::Root() + QStringLiteral("/table%1.pdf").arg(c.type);
        device.SetFileName(pdf);
        TTestTable table;
        table.title = S("工程量表");
        table.PageTypeNum = c.type;
        table.SetWaterMark(300, 200, markFile);
        // A failed run ends the test here, because the checks below all read the PDF it should
        // have written.
        ASSERT_EQ(table.PrintToDevice(&device, prAllPages, 0, 0, true), prrDone) << c.type;

        const QString info = RunTool("pdfinfo", {pdf});
        // The line feed after the 3 keeps a count such as 30 from matching.
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.toStdString();
        EXPECT_TRUE(info.contains(QString::fromLatin1(c.size))) << info.toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)")).match(info);
        // Must hold before the captures are used: without a match both would convert to 0, and 0 >
        // 0 is false, which would pass for the portrait case.
        ASSERT_TRUE(m.hasMatch()) << info.toStdString();
        EXPECT_EQ(m.captured(1).toDouble() > m.captured(2).toDouble(), c.landscape) << info.toStdString();

        // Qt's PDF output maps some ideographs to the radicals sharing their
        // glyphs (工 to U+2F2F, 页 to U+2EDA); fold them back to read the page.
        const QString text = RunTool("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")})
                                 .normalized(QString::NormalizationForm_KC)
                                 .replace(QChar(0x2EDA), S("页"));
        for (const QString& t : c.texts)
            EXPECT_TRUE(text.contains(t)) << t.toStdString() << "\n" << text.toStdString();
        // A percent sign left on a page would mean that a placeholder was not filled in.
        EXPECT_FALSE(text.contains(QLatin1Char('%'))) << text.toStdString();

        const QString prefix = TestEnv::Root() + QStringLiteral("/page%1").arg(c.type);
        // Renders page 2 alone at 60 dpi, the resolution the pixel arithmetic below depends on.
        RunTool("pdftoppm", {QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-png"), QStringLiteral("-f"),
                         QStringLiteral("2"), QStringLiteral("-l"), QStringLiteral("2"), pdf, prefix});
        // pdftoppm appends the page number to the prefix, so the file is found by pattern; the
        // type in the prefix keeps the two cases apart.
        const QStringList pngs = QDir(TestEnv::Root()).entryList({QStringLiteral("page%1*.png").arg(c.type)});
        ASSERT_EQ(pngs.size(), 1) << pngs.join(' ').toStdString();
        const QImage page(TestEnv::Root() + QLatin1Char('/') + pngs.first());
        ASSERT_FALSE(page.isNull());
        // The watermark's grey stands 3 cm right and 2 cm down from the page origin.
        const double px = 60 / 2.54;
        // The origin is 1.5 cm in from the paper's edge, and another 0.5 cm moves the point off
        // the mark's corner. At 23.62 pixels per cm that gives x = 5 * 23.62 = 118 and y = 4 *
        // 23.62 = 94.
        const QPoint inMark(int((1.5 + 3 + 0.5) * px), int((1.5 + 2 + 0.5) * px));
        EXPECT_NEAR(qGray(page.pixel(inMark)), 220, 6) << inMark.x() << ',' << inMark.y();
        ShowAndShoot(page, QStringLiteral("printman_printtable_pdf_type%1").arg(c.type));
    }
}

TEST(PrintTablePdf, StoppedRunLeavesNoFinishedFile)
{
    WritePageSettings({S("[PRINTER0]"), S("PHeadMid=第%页%页")});
    TPrinter printer;
    TPrinterDevice device(&printer);
    const QString pdf = TestEnv::Root() + QStringLiteral("/stopped.pdf");
    device.SetFileName(pdf);
    TTestTable table;
    table.title = S("中断测试");
    table.Pages = 4;
    int ends = 0;
    table.SetOnEndDoc([&](TPrintTableBase*, IPrintDevice*, bool&) { ++ends; });
    // Runs inside PrintToDevice, so the stop arrives while the job is still open. The lambda
    // captures by reference, which is fine as the table and the counter outlive the call.
    table.AfterSheet = [&](int page, int) {
        if (page != 2)
            return;
        // Lets the progress window paint its text for page 2 before the screenshot.
        QCoreApplication::processEvents();
        TestEnv::SaveScreenshot(table.RunDialog(), QStringLiteral("printman_printtable_progress"));
        EXPECT_EQ(table.RunDialog()->Label()->text(), S("正在打印 第 2 页, 共 4 页"));
        // click() emits its signal at once, so the request is already made when the callback
        // returns to the printing loop.
        table.RunDialog()->StopButton()->click();
    };
    EXPECT_EQ(table.PrintToDevice(&device, prAllPages, 0, 0, false), prrCancelled);
    // Page 2 was drawn before the stop and stays in the list; pages 3 and 4 are never begun.
    EXPECT_EQ(table.Drawn, (QStringList{"1.1", "2.1"}));
    // The end handler runs exactly once for a cancelled job too.
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_FALSE(printer.Printing());
}
