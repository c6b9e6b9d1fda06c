// The expanded report on paper: the sample's PrintDef2 through qzprint and the
// print service's preview, code cells printed into a PDF file, rendered by
// poppler and read back by a decoder, and image cells a designer binds in a
// user-defined report printed from its stored form.
#include "DataBindDlg.h"
#include "GenGridPrintTbl.h"
#include "PageInfoBase.h"
#include "PrintService.h"
#include "SysDir.h"
#include "TestPrintTable.h"
#include "UserDefPrintTable.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace prnpage;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QString PageText(const QString& pdf, int page) { return PdfPageText(pdf, page); }

// Both tools are looked up on the search path, pdftotext for the page texts and pdftoppm for the
// rendering. If either is absent, the tests that ask here are skipped instead of failing.
bool HavePoppler()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

// Every symbol of the format on the picture, as raw bytes.
std::vector<std::string> DecodeAll(const QImage& img, ZXing::BarcodeFormat format)
{
    // One byte per pixel, which is what ImageFormat::Lum below describes. QImage pads its scan
    // lines, so bytesPerLine is passed along: a row 1654 pixels wide takes 1656 bytes, and without
    // the stride each row would be read shifted against the one before.
    const QImage gray = img.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    // Restricting the reader to one format lets the caller count QR codes and bar codes on the
    // same page separately.
    hints.setFormats(format);
    hints.setTryHarder(true);
    std::vector<std::string> out;
    for (const auto& r : ZXing::ReadBarcodes(
             {gray.bits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine())}, hints)) {
        // Bytes instead of text, since the deflated payload is binary and would not survive a
        // conversion to characters.
        if (r.isValid())
            out.emplace_back(r.bytes().begin(), r.bytes().end());
    }
    return out;
}

// Page N of the PDF file rendered at 200 dpi.
QImage RenderPage(const QString& pdf, int page)
{
    // The name depends on the page number alone, so rendering the same page of another PDF
    // overwrites the picture. That does no harm, because the image is loaded before the function
    // returns.
    const QString prefix = TestEnv::Root() + QStringLiteral("/render%1").arg(page);
    const QString n = QString::number(page);
    // First and last page are both n, and -singlefile keeps pdftoppm from adding a page number to
    // the prefix, so the result is exactly prefix plus ".png".
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                         QStringLiteral("-f"), n, QStringLiteral("-l"), n, QStringLiteral("-singlefile"),
                                         pdf, prefix});
    // A rendering that failed to leave a readable file gives a null image, which ExpectCodeCells
    // checks first.
    return QImage(prefix + QStringLiteral(".png"));
}

// The page holds a "qrcode" symbol of 'a b&c=ü', a "cpqrcode" one of
// deflated, and a "bar" symbol of 'ab-12'.
void ExpectCodeCells(const QImage& page, const QString& deflated)
{
    ASSERT_FALSE(page.isNull());
    const std::vector<std::string> qr = DecodeAll(page, ZXing::BarcodeFormat::QRCode);
    // Exactly the plain and the deflated symbol. The reader promises no order, so the loop tells
    // them apart by content.
    ASSERT_EQ(qr.size(), 2u);
    bool plain = false, packed = false;
    for (const std::string& data : qr) {
        // The plain symbol carries its value percent-encoded: the space becomes %20 and ü, in
        // UTF-8 the bytes C3 BC, becomes %C3%BC, while & and = stay as they are.
        if (data == "a%20b&c=%C3%BC") {
            plain = true;
            continue;
        }
        // Anything but the plain text must be the deflated symbol; the length is asserted before
        // its first two bytes are read.
        ASSERT_GE(data.size(), 2u);
        // 78 9C is the usual header of a zlib stream with a 32K window and default compression.
        EXPECT_EQ(uint8_t(data[0]), 0x78);
        EXPECT_EQ(uint8_t(data[1]), 0x9C);
        QByteArray out(1024, '\0');
        // In and out parameter: uncompress takes the room in the buffer and leaves the length
        // written. Contents above 1024 bytes would give Z_BUF_ERROR and fail the assertion.
        uLongf n = uLongf(out.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                             reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())),
                  Z_OK);
        EXPECT_EQ(QString::fromUtf8(out.left(int(n))), deflated);
        packed = true;
    }
    // Two symbols of the same kind would pass the count above but leave one of these flags false.
    EXPECT_TRUE(plain);
    EXPECT_TRUE(packed);
    // The comparison also demands that there is just one bar code. Its expected bytes keep the
    // length of 'ab-12', with a blank in place of each lower-case letter.
    EXPECT_EQ(DecodeAll(page, ZXing::BarcodeFormat::Code128), std::vector<std::string>{"  -12"});
}

}  // namespace

TEST(GenGridPrintSample, QzprintWritesPrintDef2)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    const QString pdf = TestEnv::Root() + QStringLiteral("/pd2.pdf");
    // The same report chosen by type number and by definition name. Both rounds write the same PDF
    // and must pass the same checks.
    for (const QStringList& how : {QStringList{QStringLiteral("--type"), QStringLiteral("2")},
                                   QStringList{QStringLiteral("--def"), QStringLiteral("PrintDef2")}}) {
        int rc = -1;
        const QString out = RunTool(QStringLiteral(QZPRINT), QStringList{QStringLiteral("pdf"), QStringLiteral("--report"),
                                                                       QStringLiteral("--libdir"),
                                                                       QStringLiteral(SAMPLE_PRINT_DIR)} +
                                                               how + QStringList{pdf},
                                    &rc);
        ASSERT_EQ(rc, 0) << out.toStdString();
        // If the output doesn't match, the capture is empty and toInt gives 0, so the next
        // assertion reports the tool's output.
        const int pages = QRegularExpression(S("^共 (\\d+) 页$")).match(out.trimmed()).captured(1).toInt();
        // At least two pages, so that the odd and the even bottom row are both seen.
        ASSERT_GE(pages, 2) << out.toStdString();
        QString all;
        for (int p = 1; p <= pages; ++p) {
            const QString text = PageText(pdf, p);
            all += text;
            // Bottom type 5: the first bottom row on odd pages, the second on even ones.
            EXPECT_EQ(text.contains(S("验收:张三")), p % 2 == 1) << p << text.toStdString();
            EXPECT_EQ(text.contains(S("第二行底栏")), p % 2 == 0) << p;
            EXPECT_TRUE(text.contains(S("本页小计"))) << p;
            EXPECT_TRUE(text.contains(S("检查结果"))) << p;
            // Under every page the line of the picture and the three code cells.
            EXPECT_TRUE(text.contains(S("压缩二维码"))) << p;
            // Failures inside ExpectCodeCells point at the helper's lines; the trace adds the page
            // they belong to.
            SCOPED_TRACE(p);
            ExpectCodeCells(RenderPage(pdf, p), S("PD-2 设备验收记录"));
        }
        // The picture cell: the sample's 360 x 180 picture once a page.
        const QStringList images = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                       .filter(QRegularExpression(QStringLiteral("^\\s*\\d+\\s+\\d+\\s+image\\s+360\\s+180\\s")));
        EXPECT_EQ(images.size(), pages);
        // These texts may stand on any page, so they are sought in the collected text, whereas the
        // grand total must be on the last page.
        EXPECT_TRUE(all.contains(S("☑合格")));
        EXPECT_TRUE(all.contains(S("□返修")));
        EXPECT_TRUE(all.contains(S("机组 9-10")));
        EXPECT_TRUE(PageText(pdf, pages).contains(S("合计")));
    }
    int rc = -1;
    RunTool(QStringLiteral(QZPRINT), {QStringLiteral("pdf"), QStringLiteral("--report"), QStringLiteral("--libdir"),
                                      QStringLiteral(SAMPLE_PRINT_DIR), QStringLiteral("--def"), QStringLiteral("NoSuch"), pdf},
            &rc);
    // An unknown definition name ends with 1, a command line without library directory and
    // definition with 2.
    EXPECT_EQ(rc, 1);
    RunTool(QStringLiteral(QZPRINT), {QStringLiteral("pdf"), QStringLiteral("--report"), pdf}, &rc);
    EXPECT_EQ(rc, 2);
}

TEST(GenGridPrintSample, PreviewThroughThePrintService)
{
    RegisterPrintServices();
    WritePageSettings({S("[PRINTER2]"), S("PaperNum=9")});
    // The system directory is shared by the whole process. It is switched only while the table is
    // created and put back before the assertion, which could leave the test early.
    const QString system = SysDir().System();
    SysDir().SetSystem(QStringLiteral(SAMPLE_PRINT_DIR));
    std::unique_ptr<TPrintTableBase> table(printcalls::CreatePrintTable(QStringLiteral("PrintDef2"), nullptr));
    SysDir().SetSystem(system);
    ASSERT_TRUE(table);
    table->PageTypeNum = 2;
    // Stays -1 if no preview is found, which fails the check at the end.
    int shown = -1;
    // Queued before the preview call, which blocks in the dialog; the timer fires from the
    // dialog's own event loop. The captured local is still alive then.
    QTimer::singleShot(0, [&shown] {
        auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dlg) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QPrintPreviewDialog*>(w))
                    dlg = d;
            }
        }
        if (!dlg)
            return;
        dlg->resize(900, 1000);
        auto* view = dlg->findChild<QPrintPreviewWidget*>();
        if (view) {
            // The pages are laid out anew and pending events handled before the count is read.
            view->updatePreview();
            QCoreApplication::processEvents();
            shown = view->pageCount();
            view->setZoomMode(QPrintPreviewWidget::FitInView);
            QCoreApplication::processEvents();
        }
        TestEnv::SaveScreenshot(dlg, QStringLiteral("printman_genreport_preview"));
        // Closes the dialog so that PreviewPrintTable returns.
        dlg->reject();
    });
    printcalls::PreviewPrintTable(table.get());
    EXPECT_GE(shown, 2);
    EXPECT_EQ(shown, table->PageCount);
}

TEST(GenGridPrintSample, CodeCellsReadBackFromThePdf)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    WritePageSettings({S("[PRINTER7]"), S("PaperNum=9")});
    TGenGridPrintTbl t;
    t.PageTypeNum = 7;
    TPrnTable& c = *t.Context();
    c.AddNewField(60, 0, QStringLiteral("a"));
    c.AddNewField(60, 0, QStringLiteral("b"));
    auto* p = new TPrnPage;
    p->SetColCount(2);
    p->SetPageType(prtBody);
    const struct {
        const char* Source;
        QString Value;
    } cells[] = {{"qrcode", S("a b&c=ü")}, {"cpqrcode", S("压缩的内容 zlib")}, {"bar", QStringLiteral("ab-12")}};
    for (const auto& cell : cells) {
        // One row per code, with the source's name in column 1 and the code cell in column 2; the
        // row number returned here addresses all that follows.
        const int r = p->AddNewLine();
        p->SetRowHeights(r, 60);
        p->SetValue(1, r, QString::fromLatin1(cell.Source));
        p->SetValue(2, r, cell.Value);
        TCell* x = p->GetCell(2, r);
        x->SetCellTypeSet(1, true);
        x->SetCellTypeSet(12, true);
        TDataBindDef d;
        d.SetSource(QString::fromLatin1(cell.Source));
        x->FDataSource = d.XMLText();
    }
    c.FPageData.Add(p);
    const QString pdf = TestEnv::Root() + QStringLiteral("/codes.pdf");
    TPrinter printer;
    TPrinterDevice device(&printer);
    device.SetFileName(pdf);
    ASSERT_EQ(t.PrintToDevice(&device, prAllPages, 0, 0, true), prrDone);
    ExpectCodeCells(RenderPage(pdf, 1), S("压缩的内容 zlib"));
}

// How a report designer makes image cells: the binding dialog's definition
// on data-bound designer cells of a user-defined report, kept by the report's
// stored form, expanded over data and printed.
TEST(GenGridPrintSample, DesignedImageCellsPrintFromTheStoredReport)
{
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils missing";
    TXMLDocument tpl;
    ASSERT_TRUE(tpl.LoadXML(S(R"(<QzDataPacket><Items _ItemType="Item">)"
                              R"(<Item Code="" Name="" _AtrAlias="编码=Code,名称=Name"/></Items></QzDataPacket>)")));
    TUserDefReportBase designed;
    // The template supplies the fields and their aliases, which the bracketed texts below refer
    // to.
    designed.FDataSource->LoadFromXml(TUserDefReportBase::GetRootNode(tpl), QString(), 0);
    designed.SetColCount(3);
    designed.SetRowCount(1);
    for (int c = 1; c <= 3; ++c)
        designed.SetColWidth(c, 200);
    designed.SetRowHeight(1, 110);
    TCellRowRpt* row = designed.RptRow(1);
    row->FPageType = prtBody;
    row->FDataSource = QStringLiteral("Items.Item");
    row->FLevel = 1;
    // Dialog index 1 gives the plain QR code, 3 the deflated one and 2 the bar code, as the final
    // check shows. Bracketed texts are filled from the data; "ab-12" is printed as it stands.
    const struct {
        int Kind;  // of the dialog's image kinds
        const char* Text;
    } cells[] = {{1, "[编码]"}, {3, "[名称]"}, {2, "ab-12"}};
    QStringList defs;
    for (int c = 1; c <= 3; ++c) {
        TDataBindDlg dlg;
        dlg.Load(QString(), dbtGraph);
        dlg.cbGraphType->setCurrentIndex(cells[c - 1].Kind);
        // Starts as another type, so the assertion proves that GetResult set it.
        TDataBindType kind = dbtEdit;
        defs << dlg.GetResult(kind);
        ASSERT_EQ(kind, dbtGraph);
        ReportTableAdv::TCell* cell = designed.GetCell(c, 1);
        cell->SetCellTypeSet(ReportTableAdv::TCell::ctDataBind, true);
        cell->SetDataBindType(kind);
        cell->SetDataSource(defs.last());
        designed.SetValue(c, 1, S(cells[c - 1].Text));
    }
    // Through the stored form.
    TMemoryStream ms;
    designed.SaveToStream(ms);
    // Saving leaves the position at the end; without the rewind there would be nothing to load.
    ms.SetPosition(0);
    TUserDefReportBase stored;
    stored.LoadFromStream(ms);
    for (int c = 1; c <= 3; ++c) {
        EXPECT_TRUE(stored.GetCell(c, 1)->IsGraph()) << c;
        EXPECT_EQ(stored.GetCell(c, 1)->DataSource(), defs[c - 1]) << c;
    }
    TXMLDocument data;
    ASSERT_TRUE(data.LoadXML(S(R"(<QzDataPacket><Items><Item Code="a b&amp;c=ü" Name="设计器的压缩码"/>)"
                               R"(</Items></QzDataPacket>)")));
    // The table gets the address of the stored report, which is declared earlier and so outlives
    // it. One Item in the data gives one body row with all three codes.
    std::unique_ptr<TUserDefPrintTable> t = TUserDefPrintTable::CreateTbl(TUserDefReportBase::GetRootNode(data), &stored);
    const QString pdf = TestEnv::Root() + QStringLiteral("/designed.pdf");
    TPrinter printer;
    TPrinterDevice device(&printer);
    device.SetFileName(pdf);
    ASSERT_EQ(t->PrintToDevice(&device, prAllPages, 0, 0, true), prrDone);
    ExpectCodeCells(RenderPage(pdf, 1), S("设计器的压缩码"));
}
