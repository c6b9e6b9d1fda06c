// The printer device's offsets on the sizes a printer reports, injected.
#include "PrinterDevice.h"
#include "TestEnv.h"

#include <QPrinterInfo>
#include <gtest/gtest.h>

namespace {

// A4 at 600 dpi: 4961 x 7016 pixels, a printable area of 4800 x 6800 at origin.
TPrinterGeometry A4(int left, int top, bool portrait = true)
{
    TPrinterGeometry g;
    g.HasPrinter = true;
    g.HasDeviceMode = true;
    g.Portrait = portrait;
    g.PaperWidth = 2100;
    g.PaperLength = 2970;
    g.PixelsPerInch = 600;
    const int w = portrait ? 4800 : 6800, h = portrait ? 6800 : 4800;
    g.PageRect = {left, top, left + w, top + h};
    return g;
}

}  // namespace

TEST(PrinterDevice, OffsetsFromTheReportedSizes)
{
    struct Case {
        const char* name;
        TPrinterGeometry g;
        int x, y, w, h;
    };
    TPrinterGeometry small = A4(80, 108);
    small.PaperWidth = 150;
    TPrinterGeometry none = A4(80, 108);
    none.HasPrinter = false;
    TPrinterGeometry noMode = A4(80, 108);
    noMode.HasDeviceMode = false;
    const Case cases[] = {
        // A centred area gives (4800 - 4961) div 2 and (6800 - 7016) div 2.
        {"centred", A4(80, 108), -80, -108, 4961, 7016},
        // Unequal margins: the real origin, not the middle of the sheet.
        {"unequal", A4(40, 60), -40, -60, 4961, 7016},
        {"landscape", A4(108, 80, false), -108, -80, 7016, 4961},
        {"below 20 mm", small, 0, 0, 4800, 6800},
        {"no printer", none, 0, 0, 4800, 6800},
        {"no device mode", noMode, 0, 0, 4800, 6800},
    };
    for (const Case& c : cases) {
        TPrinter printer;
        printer.SetGeometryOverride(c.g);
        TPrinterDevice device(&printer);
        EXPECT_EQ(device.OffsetX(), c.x) << c.name;
        EXPECT_EQ(device.OffsetY(), c.y) << c.name;
        EXPECT_EQ(device.GetPageWidth(), c.w) << c.name;
        EXPECT_EQ(device.GetPageHeight(), c.h) << c.name;
        EXPECT_EQ(device.GetPixelsPerInch(), 600) << c.name;
    }
}

TEST(PrinterDevice, OrientationAndPrinterChangesRecomputeTheOffsets)
{
    TPrinter printer;
    printer.SetGeometryOverride(A4(80, 108));
    TPrinterDevice device(&printer);
    // The override follows the orientation; the reported area is the driver's.
    TPrinterGeometry land = A4(108, 80, false);
    printer.SetGeometryOverride(land);
    device.SetOrientation(poLandscape);
    EXPECT_EQ(printer.Orientation(), poLandscape);
    EXPECT_EQ(device.OffsetX(), -108);
    EXPECT_EQ(device.GetPageWidth(), 7016);

    // During a document the orientation stays, the offsets are still recomputed.
    printer.SetGeometryOverride(A4(80, 108));
    device.SetFileName(TestEnv::Root() + QStringLiteral("/o.pdf"));
    device.BeginDoc();
    printer.SetGeometryOverride(A4(50, 70));
    device.SetOrientation(poLandscape);
    EXPECT_EQ(printer.Orientation(), poPortrait);
    EXPECT_EQ(device.OffsetX(), -50);
    EXPECT_EQ(device.OffsetY(), -70);
    device.EndDoc();
}

TEST(PrinterDevice, WithoutPrinterOrFileTheOffsetsAreZeroAndBeginDocFails)
{
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this machine has printers";
    TPrinter printer;
    TPrinterDevice device(&printer);
    EXPECT_EQ(device.OffsetX(), 0);
    EXPECT_EQ(device.OffsetY(), 0);
    EXPECT_EQ(device.GetPrinterIndex(), -1);
    try {
        device.BeginDoc();
        FAIL() << "BeginDoc without a printer";
    } catch (const EPrinter& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("没有安装打印机"));
    }
    // An output file is a printer to print on: real sizes of the PDF page.
    device.SetFileName(TestEnv::Root() + QStringLiteral("/x.pdf"));
    const TPrinterGeometry g = printer.Geometry();
    EXPECT_TRUE(g.HasPrinter);
    EXPECT_EQ(device.OffsetX(), -g.PageRect.Left);
    const double f = std::llround(g.PixelsPerInch * 1e8 / 25400) / 1e6;
    EXPECT_EQ(device.GetPageWidth(), int(std::nearbyint(f * 2100)));  // A4
    EXPECT_GE(device.GetPageWidth(), printer.PageWidth());
}

// A table lays its texts out to page before its document begins (no painter
// yet) and draws them on the printer's painter, which measures them alike:
// the layouts made to page are those drawn, not made again; a document
// after it starts afresh.
TEST(PrinterDevice, LayoutsMadeToPageAreDrawnAndForgottenAfterTheDocument)
{
    TPrinter printer;
    TPrinterDevice device(&printer);
    device.SetFileName(TestEnv::Root() + QStringLiteral("/kept-layouts.pdf"));
    const QString texts[] = {QString::fromUtf8("镀锌钢管DN150安装，沟槽连接；电力电缆YJV-0.6/1kV-4x185，沿桥架敷设"),
                             QString::fromUtf8("Schneider Modbus TCP/IP，或同等档次（业主认可）AVAVAV To fi"),
                             QString::fromUtf8("工程量$（计算$规则）")};
    const Types::TRect box{0, 0, 299, 249};
    TCanvas* c = device.GetCanvas();
    struct TPaged {
        TPrintDeviceBase::TTextFit Fit;
        int Width;
        std::vector<int> Chars;
    };
    std::vector<TPaged> paged;
    for (const char* face : {"宋体", "DejaVu Sans"})
        for (const int height : {-75, -33, 50})
            for (const QString& t : texts) {
                device.SetFont(QString::fromUtf8(face), 0, height);
                TPaged p{device.FitTextRect(t, box, ftLeft, ftCenter, true), c->TextWidth(t), {}};
                c->CharWidths(t, p.Chars);
                paged.push_back(p);
            }
    const int made = device.TextFitsMade();
    device.BeginDoc();
    ASSERT_TRUE(c->Painter());
    size_t k = 0;
    for (const char* face : {"宋体", "DejaVu Sans"})
        for (const int height : {-75, -33, 50})
            for (const QString& t : texts) {
                device.SetFont(QString::fromUtf8(face), 0, height);
                const TPaged& p = paged[k++];
                EXPECT_EQ(c->TextWidth(t), p.Width) << face << " " << height << " " << t.toStdString();
                std::vector<int> chars;
                c->CharWidths(t, chars);
                EXPECT_EQ(chars, p.Chars) << face << " " << height << " " << t.toStdString();
                const TPrintDeviceBase::TTextFit fit = device.FitTextRect(t, box, ftLeft, ftCenter, true);
                EXPECT_EQ(fit.Lines, p.Fit.Lines) << face << " " << height << " " << t.toStdString();
                EXPECT_EQ(fit.Height, p.Fit.Height) << face << " " << height << " " << t.toStdString();
            }
    EXPECT_EQ(device.TextFitsMade(), made);
    device.EndDoc();
    device.FitTextRect(texts[0], box, ftLeft, ftCenter, true);
    EXPECT_EQ(device.TextFitsMade(), made + 1);
}
