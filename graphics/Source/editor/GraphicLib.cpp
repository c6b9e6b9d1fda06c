/*
 * Holds thumbnail pictures in one of two forms, bitmap or PNG bytes, and gathers them in a library
 * reached by position or by id. A picture made from PNG data stays as bytes until Bitmap is
 * called, which Draw does; SetCompressed(true) leads back to bytes. Whether FBitmap is set tells
 * which form counts, so a step that fills one form empties the other. The library keeps a list for
 * the order and a hash for look-up, and both have to change together.
 */
#include "GraphicLib.h"

#include "Guid.h"

#include <QBuffer>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------- TGraphicItemBase

QString TGraphicItemBase::Id()
{
    if (FId.isEmpty())
        FId = GUIDToString(CreateGUID());
    return FId;
}

// ---------------------------------------------------------------- TGraphicItemBmp

TGraphicItemBmp::TGraphicItemBmp(const QImage* Grp, int Width, int Height, const QString& Caption,
                                 const QString& Hints)
{
    FCaption = Caption;
    FHints = Hints;
    // Negative sizes become 0, which makes a null image; the painter below is opened only for
    // sizes above 1.
    QImage bmp(std::max(Width, 0), std::max(Height, 0), QImage::Format_RGB888);
    bmp.fill(Qt::white);
    if (Grp && !Grp->isNull() && Width > 1 && Height > 1) {
        QPainter p(&bmp);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The last column and row stay white: at 160 x 120 the picture fills 159 x 119 pixels.
        p.drawImage(QRect(0, 0, Width - 1, Height - 1), *Grp);
    }
    FBitmap = std::move(bmp);
}

std::shared_ptr<TGraphicItemBmp> TGraphicItemBmp::CreatePng(TStream& pngStream, const QString& Caption,
                                                            const QString& Hints)
{
    std::shared_ptr<TGraphicItemBmp> item(new TGraphicItemBmp());
    item->FCaption = Caption;
    item->FHints = Hints;
    item->SetPng(pngStream);
    return item;
}

void TGraphicItemBmp::SetPng(TStream& pngStream)
{
    // Reads from the start whatever the stream's position was. The bytes are not checked here; a
    // bad picture shows only when Bitmap decodes it.
    pngStream.SetPosition(0);
    const int64_t n = pngStream.Size();
    QByteArray bytes(static_cast<qsizetype>(n), Qt::Uninitialized);
    pngStream.ReadBuffer(bytes.data(), n);
    FBufStream = std::move(bytes);
    FBitmap.reset();
}

QImage& TGraphicItemBmp::Bitmap()
{
    if (!FBitmap) {
        QImage img;
        // A buffer that does not decode gives an empty picture rather than a crash at paint time.
        if (img.loadFromData(FBufStream, "PNG"))
            img = img.convertToFormat(QImage::Format_RGB888);
        // Set even when decoding failed, so the null image marks the item as decoded and Draw
        // skips it without trying again.
        FBitmap = std::move(img);
        FBufStream.clear();
    }
    return *FBitmap;
}

void TGraphicItemBmp::SetCompressed(bool v)
{
    // Passing false does not decode anything; that is left to Bitmap.
    if (!v || !FBitmap)
        return;
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    FBitmap->save(&buf, "PNG");
    FBufStream = std::move(bytes);
    FBitmap.reset();
}

void TGraphicItemBmp::Draw(QPainter& Canvas, const Types::TRect& Rect)
{
    const QImage& bmp = Bitmap();
    if (bmp.isNull())
        return;
    // Shrinking by picking pixels drops whole rows: a one-pixel frame line of
    // an area picture vanished from its thumbnail.
    Canvas.save();
    Canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    Canvas.drawImage(Rect.ToQRect(), bmp);
    Canvas.restore();
}

// Copies one image chunk by chunk without decoding it, and leaves the stream just behind it, so
// more data may follow. A chunk is a 4-byte big-endian length, a 4-byte type, the data and a
// 4-byte CRC. The closing IEND has length 0, so it adds 8 + 4 = 12 bytes.
QByteArray ReadPngBytes(TStream& stream)
{
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    QByteArray out(8, Qt::Uninitialized);
    stream.ReadBuffer(out.data(), 8);
    if (memcmp(out.constData(), kSignature, 8) != 0)
        throw EReadError(QStringLiteral("Invalid PNG image"));
    for (;;) {
        char head[8];
        stream.ReadBuffer(head, 8);
        const uint32_t len = qFromBigEndian<uint32_t>(head);
        // data and CRC must be there before anything is allocated
        if (int64_t(len) + 4 > stream.Remaining())
            throw EReadError(QStringLiteral("Stream read error"));
        out.append(head, 8);
        const qsizetype at = out.size();
        out.resize(at + len + 4);
        stream.ReadBuffer(out.data() + at, int64_t(len) + 4);
        if (memcmp(head + 4, "IEND", 4) == 0)
            return out;
    }
}

void TGraphicItemBmp::LoadFromStream(TStream& stream)
{
    // Both steps that can throw come before any member changes, so a failed load leaves the old
    // picture in place.
    const QByteArray bytes = ReadPngBytes(stream);
    QImage img;
    if (!img.loadFromData(bytes, "PNG"))
        throw EReadError(QStringLiteral("Invalid PNG image"));
    FBufStream.clear();
    FBitmap = img.convertToFormat(QImage::Format_RGB888);
}

void TGraphicItemBmp::SaveToStream(TStream& stream)
{
    if (FBitmap) {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        FBitmap->save(&buf, "PNG");
        stream.WriteBuffer(bytes.constData(), bytes.size());
    } else {
        // Held bytes go out as they are, without decoding. No length is written, since
        // ReadPngBytes finds the end of the image by itself.
        stream.WriteBuffer(FBufStream.constData(), FBufStream.size());
    }
}

// ---------------------------------------------------------------- TGraphicLibBase

void TGraphicLibBase::Add(const IGraphicItemPtr& Item)
{
    // The id is checked before either container is touched, so a refused item leaves the library
    // as it was.
    const QString id = Item->Id();
    if (FGrpIndex.contains(id))
        throw EGraphicLibError(QStringLiteral("图形ID重复"));
    FGrpList.push_back(Item);
    FGrpIndex.insert(id, Item);
}

void TGraphicLibBase::Clear()
{
    FGrpList.clear();
    FGrpIndex.clear();
}

IGraphicItemPtr TGraphicLibBase::GetItemById(const QString& Id) { return FGrpIndex.value(Id); }

IGraphicItemPtr TGraphicLibBase::GetItems(int index)
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FGrpList[static_cast<size_t>(index)];
}
