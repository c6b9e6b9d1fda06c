// Printing pages through the printer device into PDF files, the progress
// window and its stop button, and the report of a failed print.
#include "PrinterDevice.h"
#include "Prompt.h"
#include "TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The literals hold Chinese text in UTF-8; a Latin-1 conversion would break it.
QString S(const char* t) { return QString::fromUtf8(t); }

// Returns what pdfinfo prints about the file, waiting up to 30 seconds for it. Without the tool
// the result is empty, and the tests that need it skip themselves first.
QString pdfInfo(const QString& file)
{
#ifdef PDFINFO
    QProcess p;
    p.start(QStringLiteral(PDFINFO), {file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
#else
    Q_UNUSED(file);
    return {};
#endif
}

void drawSample(IPrintDevice& d, int page)
{
    // All measures derive from the resolution, so the page looks alike on any device. A negative
    // height sets the size of the characters themselves: a sixth of an inch, or 12 points, is -100
    // at 600 dpi.
    d.SetFont(S("宋体"), 0, -d.GetPixelsPerInch() / 6);
    d.TextOut(d.GetPixelsPerInch(), d.GetPixelsPerInch(), S("第%1页 工程量 m2 ☑").arg(page));
    d.SetPenWidth(1);
    d.MoveTo(d.GetPixelsPerInch(), d.GetPixelsPerInch() * 2);
    d.LineTo(d.GetPageWidth() - d.GetPixelsPerInch(), d.GetPixelsPerInch() * 2);
}

}  // namespace

TEST(PrintPages, TwoPagesIntoAPdfFile)
{
#ifndef PDFINFO
    GTEST_SKIP() << "pdfinfo (poppler-utils) missing";
#endif
    // The device keeps a pointer to the printer, so the printer is declared first and destroyed
    // last.
    TPrinter printer;
    TPrinterDevice device(&printer);
    const QString file = TestEnv::Root() + QStringLiteral("/two.pdf");
    device.SetFileName(file);
    int drawn = 0;
    // The callback draws one page per call; true comes back only when the run was not stopped and
    // did not fail.
    EXPECT_TRUE(PrintPages(device, S("工程量表"), 2, [&](int page) {
        drawSample(device, page);
        ++drawn;
    }));
    EXPECT_EQ(drawn, 2);
    const QString info = pdfInfo(file);
    // The line break in the pattern keeps a count such as 20 from passing as 2.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    // The name given to PrintPages must arrive in the file's document information.
    EXPECT_TRUE(info.contains(S("工程量表"))) << info.toStdString();
}

TEST(PrintPages, OnAGivenPrinterLikeAPreviewDialogs)
{
#ifndef PDFINFO
    GTEST_SKIP() << "pdfinfo (poppler-utils) missing";
#endif
    QPrinter qprinter(QPrinter::HighResolution);
    const QString file = TestEnv::Root() + QStringLiteral("/given.pdf");
    qprinter.setOutputFileName(file);
    // File name and orientation are set on the QPrinter before it is wrapped; the device has to
    // take them over and not reset them.
    qprinter.setPageOrientation(QPageLayout::Landscape);
    TPrinterDevice device(&qprinter);
    EXPECT_EQ(device.GetPrinterIndex(), 0);
    EXPECT_GT(device.GetPageWidth(), device.GetPageHeight());
    EXPECT_EQ(device.GetPixelsPerInch(), qprinter.resolution());
    EXPECT_TRUE(PrintPages(device, S("预览"), 3, [&](int page) { drawSample(device, page); }));
    const QString info = pdfInfo(file);
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.toStdString();
    // A4 is 841.89 points long, so both 841 and 842 are accepted. The long side comes first
    // because the page is landscape.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+84[12](\\.\\d+)? x 595")))) << info.toStdString();
}

TEST(PrintPages, ProgressTextAndStopButtonEndTheLoop)
{
    TRunPrintDlg dlg;
    dlg.SetName(S("清单"));
    dlg.SetPageCount(5);
    dlg.SetPageNum(2);
    EXPECT_EQ(dlg.Label()->text(), S("正在打印 第 2 页, 共 5 页"));
    EXPECT_EQ(dlg.windowTitle(), S("打印 清单"));
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);

    TPrinter printer;
    TPrinterDevice device(&printer);
    const QString file = TestEnv::Root() + QStringLiteral("/stopped.pdf");
    device.SetFileName(file);
    int drawn = 0;
    bool shot = false;
    // The callback runs inside the print loop, so the click on page 2 happens while the job is
    // open. The loop notices it once the callback returns, and pages 3 to 5 are not drawn.
    const bool done = PrintPages(device, S("清单"), 5, [&](int page) {
        ++drawn;
        drawSample(device, page);
        if (page != 2)
            return;
        // The window on screen while page 2 prints; the user stops it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* run = qobject_cast<TRunPrintDlg*>(w); run && run->isVisible()) {
                // The text already names page 2 here, so the window is updated before a page is
                // drawn.
                EXPECT_EQ(run->Label()->text(), S("正在打印 第 2 页, 共 5 页"));
                TestEnv::SaveScreenshot(run, QStringLiteral("printman_run_print_dlg"));
                shot = true;
                QTest::mouseClick(run->StopButton(), Qt::LeftButton);
            }
    });
    // Shows that the window was found and the button clicked; without this the checks below could
    // not be traced to the button.
    EXPECT_TRUE(shot);
    EXPECT_FALSE(done);
    EXPECT_EQ(drawn, 2);
    EXPECT_FALSE(printer.Printing());
    EXPECT_TRUE(printer.Aborted());
    EXPECT_FALSE(QFile::exists(file)) << "an aborted file is removed";
}

TEST(PrintPages, AFailedBeginIsReportedAndThePrinterIndexKept)
{
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this machine has printers";
    // Collects the messages instead of showing them, so the test does not wait for a user and can
    // read the text.
    TScopedPrompt prompt;
    TPrinter printer;
    TPrinterDevice device(&printer);
    bool drawn = false;
    EXPECT_FALSE(PrintPages(device, S("表"), 1, [&](int) { drawn = true; }));
    EXPECT_FALSE(drawn);
    const auto calls = prompt->Calls();
    // Stops the test here if the count is wrong, as the next line reads the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, S("打印错：没有安装打印机"));
    EXPECT_EQ(device.GetPrinterIndex(), -1);
}

TEST(PrintPages, DefaultDeviceIsAPrinterDeviceAndCanBeReplaced)
{
    CreateDefaultPrinterDevice();
    // This reference keeps the original device alive while another one is the default.
    IPrintDevicePtr kept = DefaultPrinterDevice();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(dynamic_cast<TPrinterDevice*>(kept.get()));
    EXPECT_EQ(kept->GetDeviceName(), QString());
    QImage img(100, 100, QImage::Format_RGB32);
    TCanvas canvas(&img);
    auto other = std::make_shared<TCanvasDevice>(&canvas, 100, 100);
    // A weak pointer observes the device without owning it. Once the local reference is reset, the
    // default holder is the only owner, so expiry shows that the holder let go.
    std::weak_ptr<TCanvasDevice> watch = other;
    SetDefaultPrinterDevice(other);
    other.reset();
    EXPECT_EQ(DefaultPrinterDevice()->GetPageWidth(), 100);
    SetDefaultPrinterDevice(kept);
    EXPECT_TRUE(watch.expired()) << "putting the kept device back releases the other";
    // Leaves no default device behind for later tests.
    SetDefaultPrinterDevice(nullptr);
}
