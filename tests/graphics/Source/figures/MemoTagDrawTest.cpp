// A note drawn by the raster logical canvas into a PNG for a person to look at.
#include "MemoTag.h"
#include "WindowsLogicCanvas.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

// Draws two notes, one with the default frame and one with an elliptical outline, and counts
// pixels by colour before saving the picture, so an empty drawing fails without anyone looking.
TEST(MemoTagDraw, NoteOnTheRasterCanvas)
{
    QImage img(480, 240, QImage::Format_RGB888);
    img.fill(Qt::white);
    TPiZhu note;
    note.SetText(QStringLiteral("Check this corner"));
    note.SetTextHeight(2);
    note.SetActualHeight(2.4);
    note.SetActualWidth(40);
    note.SetNoteHeight(12);
    note.SetTagArea(TARect(100, -13.6, 120, 6.4));
    TPiZhu round;
    round.AssignFrom(&note);
    // Moves the box and the tag area together, which puts the second frame at y -43.6 to -23.6,
    // clear of the first.
    round.Move(TVec2(0, -30));
    round.SetCircleFrame(true);
    round.SetDrawFrame(true);
    {
        // The painter must be gone before the image is read and saved, hence the inner scope.
        QPainter painter(&img);
        TWindowsLogicCanvas canvas(&painter, 0, 0, 480, 240, 0);
        canvas.SetWindow(-10, -50, 140, 70);
        canvas.ReSizeMid();
        canvas.Clear(0x00FFFFFF);
        note.Draw(canvas);
        round.Draw(canvas);
    }
    // the box's light blue and the frame's red are on the image
    int blue = 0, red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            blue += c.red() == 0xA6 && c.green() == 0xCA && c.blue() == 0xF0;
            // Loose limits admit blended red: alpha 150 over white gives (255, 105, 105).
            red += c.red() > 200 && c.green() < 120 && c.blue() < 120;
        }
    EXPECT_GT(blue, 100);
    EXPECT_GT(red, 100);
    const QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR", QStringLiteral(KORVANE_SCREENSHOT_DEFAULT));
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/figures_note.png");
    ASSERT_TRUE(img.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
}
