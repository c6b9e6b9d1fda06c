/*
 * Turns .cur files into QCursor objects and hands them out under numeric ids. GetCursor looks in
 * its table first, then finds the file, has ReadCursorData decode it, registers the cursor with
 * Screen() and remembers the id. ReadCursorData takes the first directory entry and decodes its
 * image as PNG through Qt or as a bitmap through ReadDib. When the file is missing or does not
 * decode, GetCursor answers crArrow without remembering it, so the next request tries again.
 */
#include "ScreenCursors.h"

#include "Forms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>

std::shared_ptr<IScreenCursors> ScreenCursors;

namespace {

// Little-endian read without a range test: the caller makes sure that at + 1 lies inside the data.
// The cast to uchar keeps bytes from 0x80 up from being sign-extended; the bytes 34 12 give
// 0x1234.
quint16 U16(const QByteArray& d, qint64 at)
{
    return quint16(uchar(d[at])) | quint16(uchar(d[at + 1])) << 8;
}
quint32 U32(const QByteArray& d, qint64 at) { return quint32(U16(d, at)) | quint32(U16(d, at + 2)) << 16; }

// A DIB as stored in icon and cursor files: the header's height counts both
// masks. Bit counts 1, 4 and 8 use the palette; 24 and 32 are direct colours.
std::optional<QImage> ReadDib(const QByteArray& d)
{
    if (d.size() < 40)
        return std::nullopt;
    const quint32 headerSize = U32(d, 0);
    const qint32 width = qint32(U32(d, 4));
    const qint32 height2 = qint32(U32(d, 8));
    const int bits = U16(d, 14);
    const quint32 compression = U32(d, 16);
    quint32 colors = U32(d, 32);
    if (headerSize < 40 || headerSize > quint32(d.size()) || compression != 0 || width <= 0 || width > 1024 ||
        height2 <= 0 || height2 % 2 != 0 || height2 / 2 > 1024)
        return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return std::nullopt;
    const int height = height2 / 2;
    // A palette count of 0 or one too large is taken as the full table, 16 entries at 4 bits. The
    // count also decides where the pixel rows begin, as they follow the palette directly.
    if (bits <= 8 && (colors == 0 || colors > (1u << bits)))
        colors = 1u << bits;
    if (bits > 8)
        colors = 0;
    const qint64 paletteAt = headerSize;
    const qint64 xorAt = paletteAt + qint64(colors) * 4;
    // Rows are padded to whole 32-bit words: 33 pixels at 1 bit take (33 + 31) / 32 = 2 words, 8
    // bytes.
    const qint64 xorStride = ((qint64(width) * bits + 31) / 32) * 4;
    const qint64 andAt = xorAt + xorStride * height;
    const qint64 andStride = ((qint64(width) + 31) / 32) * 4;
    // A bitmap without a complete mask is still accepted; hasAnd is then false and no pixel
    // becomes transparent through a mask.
    const bool hasAnd = andAt + andStride * height <= d.size();
    if (andAt > d.size())
        return std::nullopt;  // the colour rows are cut short
    QImage img(width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const qint64 row = xorAt + xorStride * (height - 1 - y);  // bottom-up rows
        for (int x = 0; x < width; ++x) {
            QRgb c = 0;
            if (bits == 32) {
                const qint64 at = row + x * 4;
                c = qRgba(uchar(d[at + 2]), uchar(d[at + 1]), uchar(d[at]), uchar(d[at + 3]));
                anyAlpha |= qAlpha(c) != 0;
            } else if (bits == 24) {
                const qint64 at = row + x * 3;
                c = qRgb(uchar(d[at + 2]), uchar(d[at + 1]), uchar(d[at]));
            } else {
                const int perByte = 8 / bits;
                const uchar byte = uchar(d[row + x / perByte]);
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 is in byte 1 with
                // shift 4 and x = 3 in the same byte with shift 0.
                const int shift = 8 - bits * (x % perByte + 1);
                const int index = (byte >> shift) & ((1 << bits) - 1);
                const qint64 at = paletteAt + index * 4;
                c = qRgb(uchar(d[at + 2]), uchar(d[at + 1]), uchar(d[at]));
            }
            img.setPixel(x, y, c);
        }
    }
    // The AND mask marks the transparent pixels (unless 32-bit alpha says it).
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool transparent = false;
            if (hasAnd && !(bits == 32 && anyAlpha)) {
                const qint64 at = andAt + andStride * (height - 1 - y) + x / 8;
                transparent = (uchar(d[at]) >> (7 - x % 8)) & 1;
            }
            QRgb c = img.pixel(x, y);
            // A 32-bit image whose alpha bytes are all 0 counts as having no alpha, so its pixels
            // turn opaque except where the mask is set. With any non-zero alpha the stored values
            // stay as read.
            if (bits != 32 || !anyAlpha)
                c = transparent ? qRgba(0, 0, 0, 0) : (c | 0xFF000000u);
            img.setPixel(x, y, c);
        }
    return img;
}

} // namespace

std::optional<QCursor> ReadCursorData(const QByteArray& data)
{
    // Directory: reserved 0, type 2 (cursor), count; 16-byte entries whose
    // planes and bit-count fields hold the hot spot.
    if (data.size() < 6 + 16 || U16(data, 0) != 0 || U16(data, 2) != 2 || U16(data, 4) == 0)
        return std::nullopt;
    const int hx = U16(data, 6 + 4), hy = U16(data, 6 + 6);
    const quint32 size = U32(data, 6 + 8), offset = U32(data, 6 + 12);
    // offset is tested first so that the subtraction cannot wrap below zero; adding offset and
    // size instead could overflow 32 bits.
    if (offset > quint32(data.size()) || size > quint32(data.size()) - offset || size < 8)
        return std::nullopt;
    const QByteArray image = data.mid(offset, size);
    QImage img;
    if (image.startsWith("\x89PNG\r\n\x1a\n")) {
        if (!img.loadFromData(image, "PNG"))
            return std::nullopt;
    } else if (auto dib = ReadDib(image)) {
        img = *dib;
    } else {
        return std::nullopt;
    }
    if (img.isNull())
        return std::nullopt;
    // The hot spot is held inside the image: x = 40 in an image 32 wide becomes 31.
    return QCursor(QPixmap::fromImage(img), qMin(hx, img.width() - 1), qMin(hy, img.height() - 1));
}

TScreenCursors::TScreenCursors(const QString& root)
{
    if (!root.isEmpty()) {
        QString r = root;
        if (!r.endsWith(QLatin1Char('/')) && !r.endsWith(QLatin1Char('\\')))
            r += QLatin1Char('/');
        // cleanPath drops a trailing slash, so one is put back and GetCursor can append the key
        // directly.
        FRoot = QDir::cleanPath(QFileInfo(r).absoluteFilePath()) + QLatin1Char('/');
    }
}

namespace {
// The file of that name in the folder, its letter case ignored.
QString FindIgnoringCase(const QString& path)
{
    // An exact match is taken without listing the folder. Otherwise only the file name is compared
    // without case; the folder part is used as written.
    if (QFileInfo::exists(path))
        return path;
    const QFileInfo fi(path);
    const QDir dir = fi.absoluteDir();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& n : names)
        if (n.compare(fi.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(n);
    return {};
}
} // namespace

TCursor TScreenCursors::GetCursor(const QString& Key)
{
    const QString key = Key.toLower();
    if (auto it = FList.constFind(key); it != FList.constEnd())
        return *it;
    QString name = FRoot + Key;
    const QFileInfo fi(name);
    // An extension on the key is replaced: "hand.png" leads to "hand.cur". A key such as ".hand"
    // has nothing before its dot and becomes ".hand.cur".
    const QString suffix = fi.suffix();
    if (!suffix.isEmpty() && !fi.completeBaseName().isEmpty())
        name.chop(suffix.size() + 1);
    name += QStringLiteral(".cur");
    const QString file = FindIgnoringCase(name);
    if (file.isEmpty())
        return crArrow;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return crArrow;
    ++FFilesRead;
    // Cursor files are small; anything larger is no cursor of ours.
    const QByteArray data = f.read(4 << 20);
    const std::optional<QCursor> cursor = ReadCursorData(data);
    if (!cursor)
        return crArrow;
    // Entries are added only here and not removed, so the table size gives a fresh id: 1000 for
    // the first cursor, 1002 for the third.
    const TCursor id = TCursor(FBaseCursorId + FList.size());
    Screen().SetCursors(id, *cursor);
    FList.insert(key, id);
    return id;
}

void TScreenCursors::SetCursor(const QString& Key) { Screen().SetCursor(GetCursor(Key)); }
