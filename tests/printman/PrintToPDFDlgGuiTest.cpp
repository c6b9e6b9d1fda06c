// The page range dialog of PDF and Excel outputs driven with QTest, and a
// table printed through it on a PDF device put in as the current device.
#include "PdfDevice.h"
#include "TestPrintTable.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Matches the visible caption exactly, so a changed caption in the dialog gives nullptr here.
QPushButton* Button(QDialog& dlg, const char* text)
{
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == S(text))
            return b;
    return nullptr;
}

// Field order matters: the cases fill it as {ok, all, noPaged, from, to}. The start value -7 is
// none of the numbers the dialog writes in these cases, so a -7 in the result shows that the field
// was left alone.
struct TChoice {
    bool ok = false;
    bool all = false, noPaged = false;
    int from = -7, to = -7;
};

// ExecPrintToPDFDlg() calls the hook with the dialog it opens, and the work function plays the
// user and has to end with a click on 确认 or 放弃. The hook is cleared afterwards so that a later
// dialog does not run the same steps.
TChoice RunDialog(const std::function<void(TPrintToPDFDlg&)>& work)
{
    SetPrintToPDFDlgHook(work);
    TChoice c;
    c.ok = ExecPrintToPDFDlg(S("输出到PDF文件"), c.all, c.noPaged, c.from, c.to);
    SetPrintToPDFDlgHook(nullptr);
    return c;
}

}  // namespace

TEST(PrintToPDFDlg, RangesFromTheEdits)
{
    struct Case {
        const char* name;
        std::function<void(TPrintToPDFDlg&)> work;
        TChoice want;
    } cases[] = {
        {"all at start",
         [](TPrintToPDFDlg& d) {
             EXPECT_TRUE(d.AllButton()->isChecked());
             EXPECT_FALSE(d.FromEdit()->isEnabled());
             EXPECT_FALSE(d.KeepNumberBox()->isVisible());
             QTest::mouseClick(Button(d, "确认"), Qt::LeftButton);
         },
         {true, true, false, 0, 0}},
        {"typing selects the range",
         [](TPrintToPDFDlg& d) {
             // With all pages chosen this edit is disabled, and a disabled widget takes no typed
             // keys. Enabling it by hand makes the text change itself the thing that selects the
             // range button.
             d.FromEdit()->setEnabled(true);
             d.FromEdit()->selectAll();
             QTest::keyClicks(d.FromEdit(), QStringLiteral("3"));
             EXPECT_TRUE(d.RangeButton()->isChecked());
             EXPECT_TRUE(d.ToEdit()->isEnabled());
             d.ToEdit()->selectAll();
             QTest::keyClicks(d.ToEdit(), QStringLiteral("8"));
             // The point lies 6 pixels from the left edge at half height, on the indicator. The
             // default click point is the widget's centre, which can fall on blank space that does
             // not toggle a wide check box.
             QTest::mouseClick(d.NoPagedBox(), Qt::LeftButton, {}, QPoint(6, d.NoPagedBox()->height() / 2));
             TestEnv::SaveScreenshot(&d, QStringLiteral("printman_pdf_range_dialog"));
             QTest::mouseClick(Button(d, "确认"), Qt::LeftButton);
         },
         {true, false, true, 3, 8}},
        {"empty edits: first to last",
         [](TPrintToPDFDlg& d) {
             QTest::mouseClick(d.RangeButton(), Qt::LeftButton);
             EXPECT_TRUE(d.FromEdit()->isEnabled());
             // An empty first edit reads as 1 and an empty second one as 1000000, unlike the
             // untouched start texts in the next case, which read as 0 and 0.
             d.FromEdit()->clear();
             d.ToEdit()->clear();
             QTest::mouseClick(Button(d, "确认"), Qt::LeftButton);
         },
         {true, false, false, 1, 1000000}},
        {"range of the start texts",
         [](TPrintToPDFDlg& d) {
             QTest::mouseClick(d.RangeButton(), Qt::LeftButton);
             QTest::mouseClick(Button(d, "确认"), Qt::LeftButton);
         },
         {true, false, false, 0, 0}},
        {"cancel sets nothing",
         [](TPrintToPDFDlg& d) {
             // The range button is already chosen when the dialog is left, yet from and to keep
             // -7: 放弃 copies nothing out.
             QTest::mouseClick(d.RangeButton(), Qt::LeftButton);
             QTest::mouseClick(Button(d, "放弃"), Qt::LeftButton);
         },
         {false, false, false, -7, -7}},
    };
    for (const Case& c : cases) {
        const TChoice got = RunDialog(c.work);
        EXPECT_EQ(got.ok, c.want.ok) << c.name;
        EXPECT_EQ(got.all, c.want.all) << c.name;
        EXPECT_EQ(got.noPaged, c.want.noPaged) << c.name;
        EXPECT_EQ(got.from, c.want.from) << c.name;
        EXPECT_EQ(got.to, c.want.to) << c.name;
    }
}

TEST(PrintToPDFDlg, PrintsTheTableOnTheCurrentDevice)
{
    // pdfinfo counts the pages of the finished file below. Without it the whole test is skipped,
    // including the cases that draw nothing.
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "poppler-utils missing";
    WritePageSettings({S("[PRINTER0]"), S("PHeadMid=第%页%页")});
    struct Case {
        const char* name;
        std::function<void(TPrintToPDFDlg&)> work;
        QStringList drawn;
        bool noPaged;
    } cases[] = {
        {"all, no page breaks",
         [](TPrintToPDFDlg& d) {
             QTest::mouseClick(d.NoPagedBox(), Qt::LeftButton, {}, QPoint(6, d.NoPagedBox()->height() / 2));
             QTest::mouseClick(Button(d, "确认"), Qt::LeftButton);
         },
         {"1.1", "2.1", "3.1"}, true},
        {"\"0\" to \"0\" prints nothing",
         [](TPrintToPDFDlg& d) {
             // This dialog is confirmed, so it is the range 0 to 0, and not a cancel, that leaves
             // nothing drawn.
             QTest::mouseClick(d.RangeButton(), Qt::LeftButton);
             QTest::mouseClick(Button(d, "确认"), Qt::LeftButton);
         },
         {}, false},
        {"cancel", [](TPrintToPDFDlg& d) { QTest::mouseClick(Button(d, "放弃"), Qt::LeftButton); }, {}, false},
    };
    for (const Case& c : cases) {
        TPrinter printer;
        printer.SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
        const QString pdf = TestEnv::Root() + QStringLiteral("/bydlg.pdf");
        // Each case writes to the same path. A file left by an earlier case could otherwise be
        // counted as this one's output.
        QFile::remove(pdf);
        auto device = std::make_shared<TPdfEmfDevice>(pdf, &printer);
        // The current device is shared by the whole program. It is put back straight after
        // printing and before the checks, while the local shared pointer keeps the PDF device
        // alive for Finish().
        const IPrintDevicePtr saved = DefaultPrinterDevice();
        SetDefaultPrinterDevice(device);
        TTestTable table;
        SetPrintToPDFDlgHook(c.work);
        PrintTableByDlg(&table);
        SetPrintToPDFDlgHook(nullptr);
        SetDefaultPrinterDevice(saved);
        EXPECT_EQ(table.Drawn, c.drawn) << c.name;
        EXPECT_EQ(table.ExcelNoPaged(), c.noPaged) << c.name;
        const TOutputStatus finished = device->Finish();
        EXPECT_TRUE(finished.Ok) << c.name << ": " << finished.Reason.toStdString();
        if (!c.drawn.isEmpty()) {
            QProcess p;
            p.start(QStringLiteral("pdfinfo"), {pdf});
            p.waitForFinished(30000);
            const QString info = QString::fromUtf8(p.readAllStandardOutput());
            // pdfinfo pads the number with spaces, and the line break after the 3 keeps 30 or 31
            // from matching. If pdfinfo fails or runs past 30 seconds, the text lacks the line and
            // the check fails.
            EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages: +3\\n")))) << info.toStdString();
        }
    }
}
