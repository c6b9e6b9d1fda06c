/*
 * Checks the picture items and the library that holds them, without a window. Small pictures are
 * encoded to PNG in memory and wrapped in TGraphicItemBmp, which keeps the bytes until the bitmap
 * is asked for and can turn the bitmap back into bytes. The tests follow an item through decoding,
 * compressing, drawing and streaming, then check that damaged input raises or draws nothing. The
 * last test covers adding, finding and clearing items by id.
 */
#include "GraphicLib.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The black pixels run down a repeating diagonal, so a shifted, flipped or wrongly scaled copy
// differs from the original. With w = 20 and h = 10, column 13 is black in row 3.
QImage picture(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    for (int x = 0; x < w; ++x)
        img.setPixelColor(x, x % h, Qt::black);
    return img;
}

QByteArray png(const QImage& img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

std::shared_ptr<TGraphicItemBmp> pngItem(const QByteArray& bytes, const QString& caption = QString())
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SetPosition(ms.Size());  // copied from its start whatever the position
    return TGraphicItemBmp::CreatePng(ms, caption, QStringLiteral("hint"));
}

} // namespace

TEST(GraphicLib, ItemIdIsAGuidMadeOnce)
{
    auto item = pngItem(png(picture(4, 4, Qt::red)));
    const QString id = item->Id();
    // A GUID in text form has 32 hex digits, 4 hyphens and 2 braces, which makes 38 characters.
    EXPECT_TRUE(id.startsWith(QLatin1Char('{')) && id.endsWith(QLatin1Char('}')) && id.size() == 38) << id.toStdString();
    EXPECT_EQ(item->Id(), id);
    EXPECT_EQ(item->Hints(), QStringLiteral("hint"));
    item->SetState(5);
    EXPECT_EQ(item->State(), 5);
}

TEST(GraphicLib, PngItemDecodesOnDemandAndCompressesLosslessly)
{
    const QImage src = picture(20, 10, QColor(10, 200, 30));
    const QByteArray bytes = png(src);
    auto item = pngItem(bytes);
    EXPECT_TRUE(item->Compressed());
    EXPECT_EQ(item->BufStream(), bytes);
    {
        TMemoryStream out;
        item->SaveToStream(out);  // the buffered bytes as they are
        EXPECT_EQ(out.ToBytes(), bytes);
    }
    // The first request decodes the PNG and drops the buffered bytes, so an item holds either the
    // bytes or the bitmap.
    const QImage& bmp = item->Bitmap();
    EXPECT_FALSE(item->Compressed());
    EXPECT_TRUE(item->BufStream().isEmpty());
    EXPECT_EQ(bmp.format(), QImage::Format_RGB888);
    EXPECT_EQ(bmp, src);
    item->SetCompressed(true);
    EXPECT_TRUE(item->Compressed());
    EXPECT_FALSE(item->BufStream().isEmpty());
    // Reading the bitmap has decoded the item again, so the following SetCompressed(false) finds
    // nothing to do.
    EXPECT_EQ(item->Bitmap(), src);
    item->SetCompressed(false);  // nothing
    EXPECT_FALSE(item->Compressed());

    // Drawing stretches the picture into the rectangle.
    QImage canvas(40, 20, QImage::Format_RGB888);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    item->Draw(p, Types::Rect(0, 0, 40, 20));
    p.end();
    // At twice the size, pixel (39, 1) comes from source pixel (19, 0). Row 0 is black at columns
    // 0 and 10, so the fill colour is expected here.
    EXPECT_EQ(canvas.pixelColor(39, 1), QColor(10, 200, 30));
}

TEST(GraphicLib, ThinLinesSurviveTheShrinkToTheThumbnailCell)
{
    // An area picture is 200x150; its cell shows it at 159x119. A frame line one
    // pixel wide must stay visible wherever it falls.
    QImage src(200, 150, QImage::Format_RGB888);
    src.fill(Qt::white);
    for (int row = 130; row < 150; ++row) {
        QImage img = src;
        for (int x = 0; x < 200; ++x)
            img.setPixelColor(x, row, Qt::red);
        auto item = pngItem(png(img));
        QImage canvas(159, 119, QImage::Format_RGB888);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        item->Draw(p, Types::Rect(0, 0, 159, 119));
        p.end();
        // Row 130 lands at 130 * 119 / 150 = 103 and row 149 at 118, the last canvas row. The
        // search looks two rows to either side and is clamped to the canvas.
        const int at = row * 119 / 150;
        int reddest = 255;
        for (int y = std::max(0, at - 2); y <= std::min(118, at + 2); ++y)
            reddest = std::min(reddest, canvas.pixelColor(80, y).green());
        // White has a green value of 255 and red has 0, so a value below 200 means a clear trace
        // of the line is left after blending.
        EXPECT_LT(reddest, 200) << "row " << row << " lost";
    }
}

TEST(GraphicLib, NewBitmapItemStretchesItsGraphic)
{
    const QImage src = picture(8, 8, Qt::blue);
    TGraphicItemBmp item(&src, 16, 12, QStringLiteral("c"), QString());
    EXPECT_FALSE(item.Compressed());
    EXPECT_EQ(item.Bitmap().size(), QSize(16, 12));
    // Stretched from 8x8 to 16x12, pixel (14, 2) comes from source pixel (7, 1), which is off the
    // black diagonal.
    EXPECT_EQ(item.Bitmap().pixelColor(14, 2), QColor(Qt::blue));
    TGraphicItemBmp blank(nullptr, 160, 120, QString(), QString());
    EXPECT_EQ(blank.Bitmap().size(), QSize(160, 120));
}

TEST(GraphicLib, StreamReadsOnePngAndStopsAtItsEnd)
{
    const QImage src = picture(6, 6, Qt::yellow);
    const QByteArray bytes = png(src);
    TMemoryStream ms;
    ms.LoadFromBytes(bytes + QByteArray("tail"));
    ms.SetPosition(0);
    auto item = pngItem(png(picture(2, 2, Qt::red)));
    item->LoadFromStream(ms);
    // The reader stops right behind the PNG, so data stored after the picture in the same stream
    // can still be read.
    EXPECT_EQ(ms.Position(), bytes.size());
    EXPECT_FALSE(item->Compressed());
    EXPECT_EQ(item->Bitmap(), src);
    TMemoryStream out;
    item->SaveToStream(out);
    QImage again;
    ASSERT_TRUE(again.loadFromData(out.ToBytes(), "PNG"));
    EXPECT_EQ(again.convertToFormat(QImage::Format_RGB888), src);
}

TEST(GraphicLib, HostileStreamsRaise)
{
    const QByteArray bytes = png(picture(6, 6, Qt::yellow));
    // A valid 8-byte signature followed by a chunk that claims 2147483647 bytes and has none.
    QByteArray longChunk = bytes.left(8) + QByteArray::fromHex("7fffffff") + QByteArray("IHDR");
    // Cutting three bytes breaks the checksum of the closing chunk, so a picture that is almost
    // whole must raise too.
    const QByteArray cases[] = {bytes.left(bytes.size() - 3), QByteArray("not a png at all"), longChunk};
    for (const QByteArray& b : cases) {
        TMemoryStream ms;
        ms.LoadFromBytes(b);
        ms.SetPosition(0);
        auto item = pngItem(bytes);
        EXPECT_THROW(item->LoadFromStream(ms), EReadError);
    }
    // Bytes that are no picture draw nothing instead of failing at paint time.
    auto broken = pngItem(QByteArray("garbage"));
    EXPECT_TRUE(broken->Bitmap().isNull());
    QImage canvas(4, 4, QImage::Format_RGB888);
    QPainter p(&canvas);
    broken->Draw(p, Types::Rect(0, 0, 4, 4));
}

TEST(GraphicLib, LibraryRefusesDuplicateIds)
{
    TGraphicLibBase lib;
    auto a = pngItem(png(picture(2, 2, Qt::red)), QStringLiteral("a"));
    auto b = pngItem(png(picture(2, 2, Qt::red)), QStringLiteral("b"));
    lib.Add(a);
    lib.Add(b);
    EXPECT_EQ(lib.Count(), 2);
    EXPECT_EQ(lib.GetItems(1), b);
    EXPECT_EQ(lib.GetItemById(a->Id()), a);
    EXPECT_EQ(lib.GetItemById(QStringLiteral("{none}")), nullptr);
    try {
        lib.Add(a);
        FAIL() << "no exception";
    } catch (const EGraphicLibError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("图形ID重复"));
    }
    // The refused add leaves the library as it was.
    EXPECT_EQ(lib.Count(), 2);
    lib.SetFilter(QStringLiteral("x"));
    // The base library ignores a filter and keeps reporting an empty one.
    EXPECT_EQ(lib.Filter(), QString());
    lib.Clear();
    EXPECT_EQ(lib.Count(), 0);
    EXPECT_EQ(lib.GetItemById(a->Id()), nullptr);
}
