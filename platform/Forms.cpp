/*
 * Maps cursor ids to Qt cursors, keeps the application-wide cursor and reads cursor files. A
 * cursor registered with SetCursors wins over the built-in shape of the same id, for widgets that
 * get theirs through CursorOf as well. SetCursor keeps at most one entry of its own on Qt's stack
 * of override cursors.
 */
#include "Forms.h"

#include "Graphics.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace {

Qt::CursorShape ShapeOf(TCursor id)
{
    switch (id) {
    case crNone:
        return Qt::BlankCursor;
    case crCross:
        return Qt::CrossCursor;
    case crIBeam:
        return Qt::IBeamCursor;
    case crSizeNESW:
        return Qt::SizeBDiagCursor;
    case crSizeNS:
        return Qt::SizeVerCursor;
    case crSizeNWSE:
        return Qt::SizeFDiagCursor;
    case crSizeWE:
        return Qt::SizeHorCursor;
    case crUpArrow:
        return Qt::UpArrowCursor;
    case crHourGlass:
    case crSQLWait:
        return Qt::WaitCursor;
    case crDrag:
        return Qt::DragMoveCursor;
    case crMultiDrag:
        return Qt::DragCopyCursor;
    case crNoDrop:
    case crNo:
        return Qt::ForbiddenCursor;
    case crHSplit:
        return Qt::SplitHCursor;
    case crVSplit:
        return Qt::SplitVCursor;
    case crAppStart:
        return Qt::BusyCursor;
    case crHelp:
        return Qt::WhatsThisCursor;
    case crHandPoint:
        return Qt::PointingHandCursor;
    case crSizeAll:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// Low byte first: the bytes 20 01 (hex) give 0x0120, which is 288. The caller must have checked
// that the bytes exist.
quint16 U16(const QByteArray& b, int at) { return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8); }
quint32 U32(const QByteArray& b, int at) { return quint32(U16(b, at)) | quint32(U16(b, at + 2)) << 16; }

}  // namespace

QCursor TScreen::Cursors(TCursor id) const
{
    const auto it = FCursors.find(id);
    return it != FCursors.end() ? it->second : QCursor(ShapeOf(id));
}

void TScreen::SetCursors(TCursor id, const QCursor& cursor) { FCursors[id] = cursor; }

void TScreen::SetCursor(TCursor id)
{
    if (id == FCursor)
        return;
    const TCursor old = FCursor;
    FCursor = id;
    // Without a GUI application only the id is kept.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // Going from crDefault to crHourGlass pushes an override, on to crSQLWait changes it, and back
    // to crDefault pops it, so each push gets one pop.
    if (id == crDefault)
        QGuiApplication::restoreOverrideCursor();
    else if (old == crDefault)
        QGuiApplication::setOverrideCursor(Cursors(id));
    else
        QGuiApplication::changeOverrideCursor(Cursors(id));
}

int TScreen::PixelsPerInch() const { return ScreenPixelsPerInch(); }

TScreen& Screen()
{
    static TScreen screen;
    return screen;
}

std::optional<QCursor> LoadCursorFromFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = f.readAll();
    // Header: reserved 0, type 2 (cursor), count; then 16-byte entries whose
    // planes and bit-count fields hold the hot spot.
    if (data.size() < 6 + 16 || U16(data, 0) != 0 || U16(data, 2) != 2 || U16(data, 4) == 0)
        return std::nullopt;
    // Taken from the first entry, at bytes 10 and 12 of the file.
    const int hx = U16(data, 6 + 4), hy = U16(data, 6 + 6);
    const quint32 size = U32(data, 6 + 8), offset = U32(data, 6 + 12);
    // Subtracting, instead of adding offset and size, avoids a 32-bit overflow; the first test
    // keeps the subtraction from going below zero.
    if (offset > quint32(data.size()) || size > quint32(data.size()) - offset)
        return std::nullopt;
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "cur");
    // Reads the first image, to go with the hot spot of the first entry.
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return QCursor(QPixmap::fromImage(image), hx, hy);
}
