// Picture files made by our own code for the tests: an encoded raster
// picture and a hand-made enhanced metafile.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstring>

// A w x h picture, black all over, in the given format ("PNG", "BMP", "JPG").
inline QByteArray Encoded(const char* format, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::black);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return bytes;
}

inline void Le32(QByteArray& b, int32_t v)
{
    char raw[4];
    std::memcpy(raw, &v, 4);
    b += QByteArray(raw, 4);
}

// A small enhanced metafile: header, one rectangle (filled with the stock
// black brush when filled), end of file.
inline QByteArray Metafile(bool filled = false)
{
    QByteArray b;
    for (int32_t v : {1, 88, 0, 0, 99, 49, 0, 0, 2645, 1322, 0x464D4520, 0x10000, 132, 3})
        Le32(b, v);
    b += QByteArray("\x01\x00\x00\x00", 4);
    for (int32_t v : {0, 0, 0, 1024, 768, 320, 240})
        Le32(b, v);
    if (filled)
        for (int32_t v : {37, 12, int32_t(0x80000004)})  // EMR_SELECTOBJECT of BLACK_BRUSH
            Le32(b, v);
    for (int32_t v : {43, 24, 10, 10, 90, 40})  // EMR_RECTANGLE
        Le32(b, v);
    for (int32_t v : {14, 20, 0, 16, 20})  // EMR_EOF
        Le32(b, v);
    return b;
}
