// A thumbnail of the sample drawing through the painter canvas: texts are
// SHX strokes, the Chinese ones from "hztxt". Saved as a PNG and probed.
#include "EntityUtils.h"
#include "SampleDrawing.h"
#include "ShxFontDrawManager.h"
#include "TestEnv.h"
#include "WindowsLogicCanvas.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace {

TEST(WindowsLogicCanvasThumb, SampleDrawingWithChineseText)
{
    RegisterTextDrawer();
    sample::RegisterSampleClasses();
    TDocument doc;
    sample::FillSampleDrawing(doc);
    // a text of our own in the default fonts, "txt" and "hztxt"
    auto* text = sample::MakeText(QStringLiteral("平面图"), TVec2(8000, 6500));
    text->SetTextStyleName(QString());
    text->SetColor(TByteColor(255, 0, 0, 255));
    doc.AddEntity(text);
    std::vector<TEntity*> ents;
    for (TObject* o : doc.Entities())
        ents.push_back(static_cast<TEntity*>(o));

    QImage bmp(900, 600, QImage::Format_RGB888);
    TEntityUtils::DrawEntitysBmp(bmp, ents, 10, clWhite, 0);
    QLabel label;
    label.setPixmap(QPixmap::fromImage(bmp));
    label.resize(bmp.size());
    EXPECT_FALSE(TestEnv::SaveScreenshot(&label, QStringLiteral("thumb-sample-drawing")).isEmpty());

    // the same mapping as the thumbnail's, to find the text
    QImage scratch(bmp.size(), QImage::Format_RGB888);
    QPainter p(&scratch);
    TWindowsLogicCanvas map(&p, 10, 10, bmp.width() - 20, bmp.height() - 20, 0);
    TARect r = TEntityUtils::GetEntitiesRange(ents);
    map.SetWindow(r.X1(), r.Y1(), r.X2() - r.X1(), r.Y2() - r.Y1());
    map.ReSizeMid();
    // red strokes inside the text's box (three characters 300 high), none above it
    int inside = 0, above = 0;
    const QRect box(QPoint(map.XToPixel(8000), map.YToPixel(6800)), QPoint(map.XToPixel(8900), map.YToPixel(6500)));
    for (int y = box.top() - 20; y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const bool red = bmp.pixelColor(x, y) == QColor(255, 0, 0);
            (y < box.top() - 2 ? above : inside) += red;
        }
    EXPECT_GT(inside, 30);
    EXPECT_EQ(above, 0);
}

}  // namespace
