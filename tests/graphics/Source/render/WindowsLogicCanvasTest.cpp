// The painter canvas: the window-to-pixel mapping, the replace colour and
// the rows of multi-line texts.
#include "WindowsLogicCanvas.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(WindowsLogicCanvas, MapsTheWindowIntoThePixelRectangle)
{
    QImage img(300, 200, QImage::Format_RGB888);
    QPainter p(&img);
    TWindowsLogicCanvas c(&p, 10, 10, 200, 100, 0);
    c.SetWindow(0, 0, 100, 100);
    EXPECT_EQ(c.XToPixel(0), 10);
    EXPECT_EQ(c.YToPixel(0), 110);
    EXPECT_EQ(c.ScaleLength(50), 50);
    c.ReSizeMid();
    EXPECT_EQ(c.XToPixel(0), 60);  // centred along x
    EXPECT_EQ(c.YToPixel(100), 10);
    c.SetWindow(0, 0, 0, 100);  // ignored: the mapping stays
    EXPECT_EQ(c.XToPixel(0), 60);
    EXPECT_EQ(c.GetLayerID(), 0);
    c.SetLayerDeep(5);
    EXPECT_EQ(c.GetLayerID(), 0);
}

TEST(WindowsLogicCanvas, ReplaceColourDrawsEveryPen)
{
    QImage img(100, 100, QImage::Format_RGB888);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        TWindowsLogicCanvas c(&p, 0, 0, 100, 100, 0x000080FF);
        c.DrawLine(1, 0, 50, 100, 50, TByteColor(0, 0, 255, 255), false);
        c.DrawCircle(1, 50, 50, 30, TByteColor(0, 255, 0, 255), false, true);
    }
    EXPECT_EQ(img.pixelColor(10, 50), QColor(255, 128, 0));
    EXPECT_EQ(img.pixelColor(80, 50), QColor(255, 128, 0));  // on the circle
    EXPECT_EQ(img.pixelColor(50, 40), QColor(Qt::white));    // a filled circle draws only its line
}

TEST(WindowsLogicCanvas, RowsOfMultiLineTexts)
{
    EXPECT_EQ(TWindowsLogicCanvas::SplitTextLines(QStringLiteral("abcdefgh"), 10, 25),
              QStringList({QStringLiteral("abcd"), QStringLiteral("efgh")}));
    EXPECT_EQ(TWindowsLogicCanvas::SplitTextLines(QStringLiteral("一二三"), 10, 25),
              QStringList({QStringLiteral("一二"), QStringLiteral("三")}));
    EXPECT_EQ(TWindowsLogicCanvas::SplitTextLines(QStringLiteral("ab \r\ncd"), 10, 25),
              QStringList({QStringLiteral("ab"), QStringLiteral("cd")}));
    EXPECT_EQ(TWindowsLogicCanvas::SplitTextLines(QStringLiteral("a\nb"), 30, 25), QStringList({QStringLiteral("a\nb")}));
}
