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
