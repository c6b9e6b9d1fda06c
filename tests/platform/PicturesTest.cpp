// Pictures of every kind reports carry, read from their bytes and drawn.
#include "Graphics.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstring>

namespace {

QByteArray encoded(const char* format)
{
    // The left half is black: 100 of 200 pixels, or about 10,000 once the picture is stretched to
    // 200 x 100.
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    // The temporary painter is destroyed at the end of this statement, so the drawing is finished
    // before the image is saved.
    QPainter(&img).fillRect(QRect(0, 0, 10, 10), Qt::black);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&b, format)) << format;
    return bytes;
}

// Copies the value in the machine's own byte order, so the result is little-endian only on a
// little-endian machine.
void le32(QByteArray& b, int32_t v)
{
    char raw[4];
    std::memcpy(raw, &v, 4);
    b += QByteArray(raw, 4);
}

// A hand-made enhanced metafile: header, one rectangle, end of file.
QByteArray metafile()
{
    QByteArray b;
    // The record sizes must add up to the total given here: 88 for the header, 24 for the
    // rectangle and 20 for the end make 132 bytes in 3 records. A record added or resized means
    // changing these fields too.
    for (int32_t v : {1, 88, 0, 0, 99, 49, 0, 0, 2645, 1322, 0x464D4520, 0x10000, 132, 3})
        le32(b, v);
    b += QByteArray("\x01\x00\x00\x00", 4);  // one handle, reserved
    for (int32_t v : {0, 0, 0, 1024, 768, 320, 240})
        le32(b, v);
    for (int32_t v : {43, 24, 10, 10, 90, 40})  // EMR_RECTANGLE
        le32(b, v);
    for (int32_t v : {14, 20, 0, 16, 20})  // EMR_EOF
        le32(b, v);
    return b;
}

// Counts pixels in the darker half of the grey range, so black that JPEG has altered slightly
// still counts.
int darkPixels(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qGray(img.pixel(x, y)) < 128;
    return n;
}

}  // namespace

TEST(Graphic, EveryKindKeepsItsKindAndBytesAndDraws)
{
    // The smallest GIF: one pixel.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
                         "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                         43);
    struct Case {
        const char* name;
        QByteArray bytes;
        TGraphicKind kind;
        // Zero means that no exact width is expected, only one above zero.
        int width;
    } cases[] = {
        {"bmp", encoded("BMP"), gkBitmap, 20}, {"png", encoded("PNG"), gkPng, 20}, {"jpeg", encoded("JPG"), gkJpeg, 20},
        {"gif", gif, gkGif, 1},                {"emf", metafile(), gkMetafile, 0},
    };
    for (const Case& c : cases) {
        TGraphic g;
        ASSERT_TRUE(g.LoadFromBytes(c.bytes)) << c.name << ": " << g.Error().toStdString();
        EXPECT_EQ(g.Kind(), c.kind) << c.name;
        EXPECT_EQ(g.Bytes(), c.bytes) << c.name;
        if (c.width) {
            EXPECT_EQ(g.Width(), c.width) << c.name;
        } else {
            EXPECT_GT(g.Width(), 0) << c.name;
        }
        // A metafile is kept as drawing records, so it is the one kind without a pixel image.
        EXPECT_EQ(g.Image() == nullptr, c.kind == gkMetafile) << c.name;

        QImage page(200, 100, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            // The inner block ends the canvas, and with it the painting, before the page's pixels
            // are read.
            TCanvas canvas(&page);
            canvas.StretchDraw(Types::TRect{0, 0, 200, 100}, g);
        }
        // The single GIF pixel need not come out dark. The metafile's outline, stretched to about
        // 160 x 60, has some 440 pixels, so 200 leaves room for differences in drawing.
        if (c.kind != gkGif)
            EXPECT_GT(darkPixels(page), 200) << c.name;
    }
}

TEST(Graphic, UnknownAndHostileBytesAreRefused)
{
    TGraphic g;
    EXPECT_FALSE(g.LoadFromBytes(QByteArray("not a picture")));
    EXPECT_TRUE(g.Empty());
    EXPECT_FALSE(g.Error().isEmpty());
    QByteArray png = encoded("PNG");
    // The first 30 bytes end inside the PNG header chunk, which runs up to byte 33, so even the
    // size cannot be confirmed.
    EXPECT_FALSE(g.LoadFromBytes(png.left(30)));
    EXPECT_TRUE(g.Empty());

    // A bitmap header claiming 20000 x 20000 pixels: refused by the
    // allocation limit instead of allocating 1.6 GB.
    QByteArray bmp("BM", 2);
    // The pixel data starts at byte 54, after 14 bytes of file header and 40 of bitmap header. No
    // pixels follow, and at 4 bytes each the claimed size would need 1.6 GB.
    le32(bmp, 54);
    le32(bmp, 0);
    le32(bmp, 54);
    for (int32_t v : {40, 20000, 20000})
        le32(bmp, v);
    bmp += QByteArray("\x01\x00\x20\x00", 4);
    for (int i = 0; i < 6; ++i)
        le32(bmp, 0);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(g.LoadFromBytes(bmp));
    EXPECT_LT(t.elapsed(), 2000);

    // A metafile header with nothing sensible behind it.
    QByteArray emf = metafile().left(88);
    // Byte 48 holds the metafile's total size, the thirteenth 4-byte field. It now claims
    // 2147483647 bytes where 88 are present.
    emf.replace(48, 4, QByteArray("\xff\xff\xff\x7f", 4));
    TGraphic m;
    m.LoadFromBytes(emf);  // refused or drawn empty, but never a crash
}
