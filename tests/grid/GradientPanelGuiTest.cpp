// The gradient title panel under Xvfb: what it paints, pixel by pixel.
#include "GradientPanel.h"
#include "TestEnv.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Paints a gradient panel on a host widget of known colour and compares single pixels of the
// grabbed image. The fixture builds a 200 by 40 panel with a caption and no bevel lines, then
// waits until the host is exposed. A test changes properties, calls Picture and reads the result
// through Rgb or qRed. An image keeps the state at the time of the grab, so a later change needs
// another Picture call.
class GradientPanelGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.resize(260, 120);
        QPalette pal = host.palette();
        pal.setColor(QPalette::Window, QColor(0x10, 0x20, 0x30));
        host.setPalette(pal);
        host.setAutoFillBackground(true);
        panel = new TGradientPanel(&host);
        panel->setGeometry(10, 10, 200, 40);
        panel->SetCaption(QStringLiteral("标题"));
        panel->SetBevelEdges(0);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    }
    QImage Picture() { return panel->grab().toImage(); }
    // Masks off the alpha byte, so an opaque pixel compares equal to a plain constant such as
    // 0x102030.
    static QRgb Rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

    QWidget host;
    TGradientPanel* panel = nullptr;
};

}  // namespace

TEST_F(GradientPanelGui, TheEndSizeLeavesRowsUnpainted)
{
    // The panel is 40 rows high, so an end size of 2 leaves rows 38 and 39 bare and row 37 is the
    // last one painted.
    panel->SetGradientEndSize(2);
    const QImage img = Picture();
    const QRgb background = 0x102030;
    for (int y : {38, 39})
        EXPECT_EQ(Rgb(img, 150, y), background) << y;
    EXPECT_NE(Rgb(img, 150, 37), background);
    EXPECT_EQ(Rgb(img, 150, 0), 0xE3EEFBu);  // the start colour on top
    TestEnv::SaveScreenshot(&host, "gradient-panel-end-size");
}

TEST_F(GradientPanelGui, ToTheCentreRunsBothWays)
{
    panel->SetGradinetToCenter(true);
    panel->SetGradientStartColor(0x000000);
    panel->SetGradientEndColor(0xFFFFFF);
    QImage img = Picture();
    // Vertical: start on top, end at the middle, start again at the bottom.
    EXPECT_EQ(Rgb(img, 150, 0), 0x000000u);
    // Forty rows put the middle between 19 and 20, so both must be nearly white; the limits leave
    // slack for the gradient's steps.
    EXPECT_GT(qRed(img.pixel(150, 19)), 230);
    EXPECT_GT(qRed(img.pixel(150, 20)), 230);
    EXPECT_LT(qRed(img.pixel(150, 39)), 20);
    TestEnv::SaveScreenshot(&host, "gradient-panel-to-centre");
    panel->SetGradientDirection(gdHorizontal);
    img = Picture();
    EXPECT_LT(qRed(img.pixel(0, 30)), 20);
    EXPECT_GT(qRed(img.pixel(99, 30)), 230);
    EXPECT_LT(qRed(img.pixel(199, 30)), 20);
}

TEST_F(GradientPanelGui, WithoutGradientOnlyTheBorderLines)
{
    panel->SetGradient(false);
    panel->SetBevelEdges(beTop | beBottom);
    const QImage img = Picture();
    const QRgb border = 0x898C95, background = 0x102030;
    EXPECT_EQ(Rgb(img, 50, 0), border);
    EXPECT_EQ(Rgb(img, 50, 39), border);
    EXPECT_EQ(Rgb(img, 199, 0), background);  // the line ends before its last point
    EXPECT_EQ(Rgb(img, 0, 20), background);   // no left line
    EXPECT_EQ(Rgb(img, 50, 20), background);  // no gradient, no caption
}
