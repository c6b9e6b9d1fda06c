/*
 * Keeps a picture as its undecoded file bytes plus four corners, and decodes a raster only when it
 * is first drawn or asked for. Hit tests and distances go through a polygon rebuilt from the
 * corners on each call, while moving, turning and scaling change the corners alone and leave bytes
 * and cached image as they are. Loading, assigning and a change of kind drop the cached image, so
 * the next GetBitmap decodes afresh. A metafile is never decoded and is drawn as a frame.
 */
#include "CADPicture.h"

#include "StreamUtils.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <cmath>

KV_CLASS_IMPL(TPictureEntity, TEntity) {}

namespace {

// The reader format of a raster kind; empty for the others.
QByteArray formatOf(int32_t imgType)
{
    switch (imgType) {
    case TPictureEntity::itBitmap:
        return "BMP";
    case TPictureEntity::itPNG:
        return "PNG";
    case TPictureEntity::itJPEG:
        return "JPEG";
    case TPictureEntity::itGIF:
        return "GIF";
    default:
        return {};
    }
}

// Expects upper-case text, as the comparison is case-sensitive; CreatePicture converts the suffix
// first and treats 0 as an unsupported format.
int32_t imgTypeOfExtension(const QString& ext)
{
    if (ext == QLatin1String("BMP"))
        return TPictureEntity::itBitmap;
    if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG"))
        return TPictureEntity::itJPEG;
    if (ext == QLatin1String("PNG"))
        return TPictureEntity::itPNG;
    if (ext == QLatin1String("EMF"))
        return TPictureEntity::itMetafile;
    if (ext == QLatin1String("GIF"))
        return TPictureEntity::itGIF;
    return 0;
}

// Size in pixels of an enhanced metafile: its frame (hundredths of a
// millimetre in the header) at 96 pixels per inch. False when the bytes do
// not begin with a metafile header.
bool metafileSize(const QByteArray& bytes, int& w, int& h)
{
    constexpr qsizetype kHeaderSize = 88;
    constexpr quint32 kSignature = 0x464D4520;  // " EMF"
    // Checked before any field is read: the reads below reach up to byte 43, so a shorter buffer
    // would be overrun.
    if (bytes.size() < kHeaderSize)
        return false;
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    if (qFromLittleEndian<quint32>(raw) != 1 || qFromLittleEndian<quint32>(raw + 40) != kSignature)
        return false;
    // Widened to double so that subtracting two extreme 32-bit edges cannot overflow.
    const auto at = [raw](int offset) { return static_cast<double>(qFromLittleEndian<qint32>(raw + offset)); };
    // 2540 hundredths of a millimetre make one inch, so a frame from 0 to 21000 gives 21000 * 96 /
    // 2540 = 793.7, rounded to 794 pixels.
    w = static_cast<int>(std::lround((at(32) - at(24)) * 96 / 2540));
    h = static_cast<int>(std::lround((at(36) - at(28)) * 96 / 2540));
    // A frame with swapped edges gives a negative size and is refused; an empty one passes with
    // size 0.
    return w >= 0 && h >= 0;
}

// A failed read gives a null image, which both callers test for and turn into an exception. The
// data is set before the buffer is opened, because QBuffer ignores setData while open.
QImage decode(const QByteArray& bytes, const QByteArray& format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

}  // namespace

TPictureEntity::TPictureEntity() : FPoly(std::make_unique<TPoly>()) {}

TPictureEntity::~TPictureEntity() = default;

// Gives nullptr when there is no such file, but raises for an unsupported suffix or unreadable
// contents. The caller owns the result. The image decoded here serves only to measure the picture
// and is then discarded.
TPictureEntity* TPictureEntity::CreatePicture(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile())
        return nullptr;
    const int32_t imgType = imgTypeOfExtension(info.suffix().toUpper());
    if (imgType == 0)
        throw Exception(QStringLiteral("不支持的图片格式"));

    TMemoryStream file;
    file.LoadFromFile(fileName);
    const QByteArray bytes = file.ToBytes();
    int w = 0, h = 0;
    if (imgType == itMetafile) {
        if (!metafileSize(bytes, w, h))
            throw Exception(QStringLiteral("图片文件无法读取: ") + fileName);
    } else {
        const QImage image = decode(bytes, formatOf(imgType));
        if (image.isNull())
            throw Exception(QStringLiteral("图片文件无法读取: ") + fileName);
        w = image.width();
        h = image.height();
    }

    auto pic = std::make_unique<TPictureEntity>();
    pic->FImgType = imgType;
    // the file's own bytes: the stored picture is the file as it was read
    pic->FData.LoadFromBytes(bytes);
    // Ten drawing units per pixel with the bottom left at the origin: an 800 by 600 image spans
    // 8000 by 6000.
    pic->SetCorners(TVec2(0, 0), TVec2(10.0 * w, 0), TVec2(10.0 * w, 10.0 * h), TVec2(0, 10.0 * h));
    return pic.release();
}

// The entity keeps ownership of the image, and the pointer is good only until DropBitmap runs. A
// metafile gives nullptr, so it must be handled before formatOf, whose empty answer here means an
// unknown kind and raises.
const QImage* TPictureEntity::GetBitmap()
{
    if (FBitmap)
        return FBitmap.get();
    if (FImgType == itMetafile)
        return nullptr;
    const QByteArray format = formatOf(FImgType);
    if (format.isEmpty())
        throw Exception(QStringLiteral("未知图片类型！"));
    FData.SetPosition(0);
    QImage image = decode(FData.ToBytes(), format);
    if (image.isNull())
        throw Exception(QStringLiteral("图片数据无法解码"));
    // RGB888 has no alpha channel, so transparency in a PNG or GIF is not kept in the cached
    // image; a BMP stays in the format it was decoded to.
    if (FImgType != itBitmap)
        image = image.convertToFormat(QImage::Format_RGB888);
    // Stored only once decoding and conversion are done; after an exception nothing is cached and
    // the next call tries again.
    FBitmap = std::make_unique<QImage>(std::move(image));
    return FBitmap.get();
}

void TPictureEntity::DropBitmap()
{
    FBitmap.reset();
}

void TPictureEntity::SetImgType(int32_t v)
{
    // The cached image was decoded by the old kind's format; setting the same kind again keeps it.
    if (v != FImgType)
        DropBitmap();
    FImgType = v;
}

void TPictureEntity::SetCorners(const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                                const TVec2& TopLeft)
{
    FBottomLeft = BottomLeft;
    FBottomRight = BottomRight;
    FTopRight = TopRight;
    FTopLeft = TopLeft;
    SetChanged(true);
}

// Refills one shared polygon from the current corners, so its contents last until the next call
// and edits to it never reach the picture. The fourth edge returns to the first corner and closes
// the ring.
TPoly* TPictureEntity::Poly()
{
    FPoly->ClearPoly();
    FPoly->Add(FBottomLeft, FBottomRight, 0, false);
    FPoly->Add(FBottomRight, FTopRight, 0, false);
    FPoly->Add(FTopRight, FTopLeft, 0, false);
    FPoly->Add(FTopLeft, FBottomLeft, 0, false);
    FPoly->SetFilled(true);
    return FPoly.get();
}

void TPictureEntity::Clear()
{
    TEntity::Clear();
    FImgType = 0;
    FBottomLeft = FBottomRight = FTopRight = FTopLeft = TVec2(0, 0);
    FData.Clear();
}

void TPictureEntity::AssignFrom(TDataPacket* sou)
{
    // The bytes are copied but not the decoded image, which is made again on demand. The base part
    // below runs for a source of another class too.
    if (auto* s = dynamic_cast<TPictureEntity*>(sou); s && s != this) {
        FImgType = s->FImgType;
        FBottomLeft = s->FBottomLeft;
        FBottomRight = s->FBottomRight;
        FTopRight = s->FTopRight;
        FTopLeft = s->FTopLeft;
        FData.LoadFromBytes(s->FData.ToBytes());
        DropBitmap();
    }
    TEntity::AssignFrom(sou);
}

// The order of the fields and the 32-bit length before the bytes must match LoadFromStream; an
// empty picture writes length 0 and nothing after it.
void TPictureEntity::SaveToStream(TStream& stream)
{
    TEntity::SaveToStream(stream);
    WriteStreamInteger(stream, FImgType);
    StreamWriteVec2(stream, FBottomLeft);
    StreamWriteVec2(stream, FBottomRight);
    StreamWriteVec2(stream, FTopRight);
    StreamWriteVec2(stream, FTopLeft);
    WriteStreamInteger(stream, static_cast<int32_t>(FData.Size()));
    if (FData.Size() > 0)
        stream.WriteBuffer(FData.Memory(), FData.Size());
}

void TPictureEntity::LoadFromStream(TStream& stream)
{
    TEntity::LoadFromStream(stream);
    ReadStreamInteger(stream, FImgType);
    StreamReadVec2(stream, FBottomLeft);
    StreamReadVec2(stream, FBottomRight);
    StreamReadVec2(stream, FTopRight);
    StreamReadVec2(stream, FTopLeft);
    const int32_t n = ReadStreamCount(stream, 1);
    // Cleared first, so a record of length 0 does not leave the former picture's bytes behind.
    FData.Clear();
    if (n > 0)
        FData.LoadFromBytes(stream.ReadBytes(n));
    // The kind was read straight into its field, past SetImgType, and the bytes are new as well,
    // so the cache is dropped here.
    DropBitmap();
    SetChanged(true);
}

void TPictureEntity::XMLEnCode(TXMLNode XMLNode)
{
    TEntity::XMLEnCode(XMLNode);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("ImgType"), FImgType);
    XMLWriteVec2Node(XMLNode, QStringLiteral("BottomLeft"), FBottomLeft);
    XMLWriteVec2Node(XMLNode, QStringLiteral("BottomRight"), FBottomRight);
    XMLWriteVec2Node(XMLNode, QStringLiteral("TopRight"), FTopRight);
    XMLWriteVec2Node(XMLNode, QStringLiteral("TopLeft"), FTopLeft);
}

void TPictureEntity::XMLDecode(TXMLNode XMLNode)
{
    TEntity::XMLDecode(XMLNode);
    // Goes through the setter so that a changed kind also drops the cached image.
    SetImgType(ReadXMLAttrInteger(XMLNode, QStringLiteral("ImgType")));
    XMLReadVec2Node(XMLNode, QStringLiteral("BottomLeft"), FBottomLeft);
    XMLReadVec2Node(XMLNode, QStringLiteral("BottomRight"), FBottomRight);
    XMLReadVec2Node(XMLNode, QStringLiteral("TopRight"), FTopRight);
    XMLReadVec2Node(XMLNode, QStringLiteral("TopLeft"), FTopLeft);
    SetChanged(true);
}

// Asks only that there are bytes, not that they can be decoded; damaged data comes to light when
// GetBitmap raises.
bool TPictureEntity::CheckValid()
{
    return Poly()->CheckValid() && FData.Size() > 0;
}

void TPictureEntity::CheckRange(TARect& r)
{
    r.ExpandTo(FBottomLeft);
    r.ExpandTo(FBottomRight);
    r.ExpandTo(FTopRight);
    r.ExpandTo(FTopLeft);
}

void TPictureEntity::GetVertex(TPoint2DArray& points)
{
    points.insert(points.end(), {FBottomLeft, FBottomRight, FTopRight, FTopLeft});
}

bool TPictureEntity::InDot(const TVec2& v, double eps)
{
    return Poly()->InDot(v, eps);
}

bool TPictureEntity::AtGrp(const TVec2& v, double eps)
{
    return Poly()->AtGrp(v, eps);
}

bool TPictureEntity::AtLeft(const TVec2& v)
{
    return Poly()->AtLeft(v);
}

double TPictureEntity::DistenTo(const TVec2& v)
{
    return Poly()->DistenTo(v);
}

bool TPictureEntity::IsOverCrossBox(const TARect& r)
{
    return Poly()->PartInBox(r);
}

// Applies T to each corner separately and keeps its role. The names follow the image, not the
// position in the drawing: after a half turn FBottomLeft lies at the upper right.
template <class F>
void TPictureEntity::MapCorners(F T)
{
    FBottomLeft = T(FBottomLeft);
    FBottomRight = T(FBottomRight);
    FTopRight = T(FTopRight);
    FTopLeft = T(FTopLeft);
    SetChanged(true);
}

void TPictureEntity::DoMove(const TVec2& v)
{
    MapCorners([&](const TVec2& p) { return MovePoint(p, v); });
}

void TPictureEntity::DoRotate(const TVec2& center, double angle)
{
    MapCorners([&](const TVec2& p) { return RotatePoint(p, center, angle); });
}

void TPictureEntity::DoTranslateOriginalTo(const TVec2& newOrig)
{
    MapCorners([&](const TVec2& p) { return TranslatePoint(p, newOrig); });
}

void TPictureEntity::DoScale(double rate)
{
    // Scales about the origin: at rate 2 a corner at (100, 50) goes to (200, 100), so a picture
    // away from the origin moves as well as grows.
    MapCorners([&](const TVec2& p) { return p * rate; });
}

void TPictureEntity::DoDraw(ILogicalCanvas& canvas)
{
    // Tested before GetBitmap is called, since that returns nullptr for this kind.
    if (FImgType == itMetafile) {
        // no metafile decoder here: the frame shows where the picture lies
        canvas.DrawPolygon(GetDrawID(), {FBottomLeft, FBottomRight, FTopRight, FTopLeft}, FColor, false);
        return;
    }
    // The first draw decodes the picture, so an unknown kind or undecodable bytes raise from here.
    canvas.DrawTexQuad(GetDrawID(), FBottomLeft, FBottomRight, FTopRight, FTopLeft, GetBitmap(), FColor.A);
}
