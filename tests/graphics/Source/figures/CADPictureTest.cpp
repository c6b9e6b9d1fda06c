/*
 * Checks the picture figure from image file to drawing and storage. The fixture writes small
 * images into a temporary directory, and CreatePicture loads them by file extension into an object
 * that holds the raw file bytes, a type number and four corners. GetBitmap decodes those bytes on
 * demand and keeps the result, so anything that replaces the bytes must also drop the kept image.
 * Metafiles follow a separate path: they have no bitmap and are drawn as a plain frame.
 */
#include "CADPicture.h"
#include "FigureTestUtil.h"
#include "RecordingCanvas.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <vector>

using namespace figtest;

namespace {

// A w x h GIF, red with a blue first pixel. Qt reads GIF but cannot write it:
// the image data is LZW with a clear code before every two pixels, so the
// codes stay three bits wide.
QByteArray gifBytes(int w, int h)
{
    Bytes b;
    b.b = "GIF89a";
    b.put<uint16_t>(w).put<uint16_t>(h).u8(0x80).u8(0).u8(0);  // screen, 2-colour table
    // Colour 0 is the red and colour 1 the blue, matching the codes pushed for the pixels below.
    b.u8(200).u8(30).u8(40).u8(0).u8(0).u8(255);
    b.u8(0x2C).put<uint16_t>(0).put<uint16_t>(0).put<uint16_t>(w).put<uint16_t>(h).u8(0);
    b.u8(2);  // minimum code size
    // Both values follow from the minimum code size of 2: the clear code is 1 << 2 and the end
    // code comes right after it, so codes start at three bits.
    constexpr int kClear = 4, kEnd = 5;
    std::vector<int> codes;
    // After a clear code the first pixel adds no table entry and the second adds one, so the table
    // never grows to where codes need four bits. With an odd pixel count the last clear is
    // followed by a single pixel.
    for (int i = 0; i < w * h; ++i) {
        if (i % 2 == 0)
            codes.push_back(kClear);
        codes.push_back(i == 0 ? 1 : 0);
    }
    codes.push_back(kEnd);
    QByteArray packed;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
        // Codes are packed from the low bit up. The first three, 4, 1 and 0, make nine bits: the
        // byte 0x0C goes out and one bit is carried over to the next code.
        acc |= static_cast<uint32_t>(c) << bits;
        bits += 3;
        while (bits >= 8) {
            packed.append(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    // The last code rarely ends on a byte boundary, and without this step the leftover bits, part
    // of the end code, would be lost.
    if (bits > 0)
        packed.append(static_cast<char>(acc & 0xFF));
    // The length of a data block is one byte, so longer data is cut into blocks of at most 255.
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        b.u8(static_cast<uint8_t>(block.size()));
        b.b.append(block);
    }
    // A block of length zero ends the image data, and the byte after it ends the file.
    b.u8(0).u8(0x3B);
    return b.b;
}

class CADPictureTest : public FigureTest {
protected:
    // The directory goes away with the fixture, so the files last for one test.
    QTemporaryDir dir;

    // A w x h image in the given format, saved under name.
    QString imageFile(const QString& name, int w, int h, const char* format)
    {
        if (qstrcmp(format, "GIF") == 0)
            return writeFile(name, gifBytes(w, h));
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(200, 30, 40));
        // One odd pixel in the corner makes a flipped or shifted image visible; the drawing test
        // reads it back from a PNG, which is lossless.
        img.setPixelColor(0, 0, QColor(0, 0, 255));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, format)) << name.toStdString();
        return path;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        // The file is closed when this object goes out of scope, so the bytes are on disk before a
        // caller opens the returned path.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

// The header record of an enhanced metafile whose frame is w x h hundredths of a millimetre.
QByteArray metafileHeader(int32_t w, int32_t h)
{
    // The fields add up to exactly 88 bytes, the size that the header itself states. A field added
    // or widened here must be matched in both places that give 88.
    Bytes b;
    b.put<uint32_t>(1).put<uint32_t>(88);                  // record type, size
    b.i32(0).i32(0).i32(99).i32(49);                       // bounds in pixels
    b.i32(0).i32(0).i32(w).i32(h);                         // frame
    b.put<uint32_t>(0x464D4520).put<uint32_t>(0x10000);    // signature, version
    b.put<uint32_t>(88).put<uint32_t>(1);                  // bytes, records
    b.put<uint16_t>(1).put<uint16_t>(0);                   // handles, reserved
    b.put<uint32_t>(0).put<uint32_t>(0).put<uint32_t>(0);  // description, palette
    // 1920 pixels over 508 mm is 96 pixels per inch, in step with the scale used for the expected
    // corners.
    b.i32(1920).i32(1080).i32(508).i32(286);               // device in pixels and millimetres
    return b.b;
}

// The corners run anticlockwise from the bottom left, the same order in which they are stored and
// drawn.
QString corners(TPictureEntity& p)
{
    return pt(p.BottomLeft()) + pt(p.BottomRight()) + pt(p.TopRight()) + pt(p.TopLeft());
}

}  // namespace

TEST_F(CADPictureTest, CreatePictureByExtension)
{
    // Mixed upper and lower case shows that the extension is matched without regard to case.
    struct Case {
        QString name;
        const char* format;
        int32_t type;
    } cases[] = {
        {QStringLiteral("a.png"), "PNG", 4},  {QStringLiteral("b.PNG"), "PNG", 4},
        {QStringLiteral("c.bmp"), "BMP", 2},  {QStringLiteral("d.jpg"), "JPEG", 5},
        {QStringLiteral("e.Jpeg"), "JPEG", 5}, {QStringLiteral("f.gif"), "GIF", 6},
    };
    for (const Case& c : cases) {
        const QString path = imageFile(c.name, 200, 100, c.format);
        std::unique_ptr<TPictureEntity> pic(TPictureEntity::CreatePicture(path));
        ASSERT_TRUE(pic) << c.name.toStdString();
        EXPECT_EQ(pic->ImgType(), c.type) << c.name.toStdString();
        // One pixel is 10 drawing units, so 200 x 100 pixels give 2000 x 1000, with the bottom
        // left corner at the origin.
        EXPECT_EQ(corners(*pic), QStringLiteral("(0,0)(2000,0)(2000,1000)(0,1000)")) << c.name.toStdString();
        // the file's bytes, as read
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(pic->Data().ToBytes(), f.readAll());
        EXPECT_TRUE(pic->CheckValid());
        const QImage* img = pic->GetBitmap();
        ASSERT_TRUE(img) << c.name.toStdString();
        EXPECT_EQ(img->size(), QSize(200, 100));
        // The other formats are expected as 24-bit RGB once decoded; for a bitmap the test leaves
        // the pixel format open.
        if (c.type != TPictureEntity::itBitmap) {
            EXPECT_EQ(img->format(), QImage::Format_RGB888);
        }
        EXPECT_EQ(pic->GetBitmap(), img);  // kept
    }

    // A missing file and a directory give null, while a file that exists but has an unsupported
    // extension or unreadable content throws. Callers have to handle both.
    EXPECT_EQ(TPictureEntity::CreatePicture(dir.filePath(QStringLiteral("missing.png"))), nullptr);
    EXPECT_EQ(TPictureEntity::CreatePicture(dir.path()), nullptr);
    for (const QString& name : {QStringLiteral("g.tif"), QStringLiteral("noext")}) {
        const QString other = writeFile(name, "x");
        // The delete frees the picture should the call return one instead of throwing.
        EXPECT_EQ(messageOf([&] { delete TPictureEntity::CreatePicture(other); }), QStringLiteral("不支持的图片格式"));
    }
    // a file its kind cannot read
    const QString notPng = writeFile(QStringLiteral("h.png"), "not an image");
    EXPECT_THROW(delete TPictureEntity::CreatePicture(notPng), Exception);
}

TEST_F(CADPictureTest, MetafileKeepsItsBytesAndDrawsItsFrame)
{
    // The frame height of 1323 is 13.23 mm, or 50 pixels, which makes 500 units.
    const QByteArray header = metafileHeader(2646, 1323);
    const QString path = writeFile(QStringLiteral("m.emf"), header);
    std::unique_ptr<TPictureEntity> pic(TPictureEntity::CreatePicture(path));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->ImgType(), TPictureEntity::itMetafile);
    // 2646 hundredths of a millimetre at 96 pixels per inch: 100 pixels
    EXPECT_EQ(corners(*pic), QStringLiteral("(0,0)(1000,0)(1000,500)(0,500)"));
    EXPECT_EQ(pic->Data().ToBytes(), header);
    // Null is the normal answer for a metafile and not an error, so callers must check before they
    // use the image.
    EXPECT_EQ(pic->GetBitmap(), nullptr);

    pic->SetDrawID(3);
    TRecordingCanvas canvas;
    pic->Draw(canvas);
    EXPECT_EQ(canvas.Log,
              QStringList{QStringLiteral("DrawPolygon 3 (0,0)(1000,0)(1000,500)(0,500) 0,0,0,255 filled=0")});
    expectRoundTrips(*pic);

    // Forty bytes end right after the frame, before the signature, so the header is incomplete.
    // The upper case extension still leads to the metafile reader.
    const QString broken = writeFile(QStringLiteral("n.EMF"), header.left(40));
    EXPECT_THROW(delete TPictureEntity::CreatePicture(broken), Exception);
}

TEST_F(CADPictureTest, DrawsATexturedQuad)
{
    std::unique_ptr<TPictureEntity> pic(TPictureEntity::CreatePicture(imageFile(QStringLiteral("p.png"), 4, 2, "PNG")));
    ASSERT_TRUE(pic);
    // The alpha of the figure's colour sets how opaque the picture is drawn, as the 128 in the log
    // shows.
    pic->SetColor(TByteColor(1, 2, 3, 128));
    pic->SetDrawID(5);
    TRecordingCanvas canvas;
    pic->Draw(canvas);
    EXPECT_EQ(canvas.Log, QStringList{QStringLiteral("DrawTexQuad 5 (0,0)(40,0)(40,20)(0,20) bitmap=1 alpha=128")});
    EXPECT_EQ(pic->GetBitmap()->pixelColor(0, 0), QColor(0, 0, 255));

    // no bytes: invalid, so not drawn
    TPictureEntity empty;
    empty.SetImgType(TPictureEntity::itPNG);
    empty.SetCorners(TVec2(0, 0), TVec2(1, 0), TVec2(1, 1), TVec2(0, 1));
    EXPECT_FALSE(empty.CheckValid());
    canvas.Log.clear();
    empty.Draw(canvas);
    EXPECT_TRUE(canvas.Log.isEmpty());

    // The bytes are copied along so that the picture is not skipped as empty; the type 7 then
    // makes Draw throw.
    TPictureEntity unknown;
    unknown.AssignFrom(pic.get());
    unknown.SetImgType(7);
    EXPECT_EQ(messageOf([&] { unknown.Draw(canvas); }), QStringLiteral("未知图片类型！"));
}

TEST_F(CADPictureTest, CornerTransformsAndHits)
{
    std::unique_ptr<TPictureEntity> pic(TPictureEntity::CreatePicture(imageFile(QStringLiteral("t.bmp"), 2, 1, "BMP")));
    ASSERT_TRUE(pic);
    EXPECT_EQ(corners(*pic), QStringLiteral("(0,0)(20,0)(20,10)(0,10)"));
    // A picture is hit anywhere inside its outline, and the distance from an inner point is 0.
    // Outside, the distance is to the nearest edge: from x = 25 to the edge at 20 it is 5.
    EXPECT_TRUE(pic->InDot(TVec2(10, 5), 1e-5));
    EXPECT_FALSE(pic->InDot(TVec2(30, 5), 1e-5));
    EXPECT_TRUE(pic->AtGrp(TVec2(20, 5), 1e-5));
    EXPECT_EQ(pic->DistenTo(TVec2(10, 5)), 0);
    EXPECT_NEAR(pic->DistenTo(TVec2(25, 5)), 5, 1e-9);
    EXPECT_TRUE(pic->PartInBox(TARect{-1, -1, 30, 30}));
    // The box begins at x = 25, past the right edge at 20, although its height range overlaps the
    // picture.
    EXPECT_FALSE(pic->PartInBox(TARect{25, 2, 30, 8}));
    const TARect r = pic->Range();
    EXPECT_EQ(r.TopRight.X, 20);
    EXPECT_EQ(r.TopRight.Y, 10);
    TPoint2DArray pts;
    pic->GetVertex(pts);
    EXPECT_EQ(TRecordingCanvas::Pts(pts), QStringLiteral("(0,0)(20,0)(20,10)(0,10)"));

    TPictureEntity offset, scaled;
    offset.AssignFrom(pic.get());
    scaled.AssignFrom(pic.get());
    // For a picture SelfOffset acts as a scale factor about the origin, not as a distance: 2
    // doubles the corners, just like SelfScale.
    offset.SelfOffset(2);
    scaled.SelfScale(2);
    EXPECT_EQ(corners(offset), QStringLiteral("(0,0)(40,0)(40,20)(0,20)"));
    EXPECT_EQ(corners(offset), corners(scaled));

    pic->Move(TVec2(1, 1));
    EXPECT_EQ(corners(*pic), QStringLiteral("(1,1)(21,1)(21,11)(1,11)"));
    // The bottom right corner lies (20, 0) from the pivot, which turns into (0, 20) and gives (1,
    // 21). The top right goes from (20, 10) to (-10, 20), hence (-9, 21).
    pic->Rotate(TVec2(1, 1), 90);
    EXPECT_VEC(pic->BottomRight(), TVec2(1, 21), 1e-9);
    EXPECT_VEC(pic->TopRight(), TVec2(-9, 21), 1e-9);
    // The given point becomes the new origin, so its coordinates are subtracted from the corners.
    pic->TranslateOriginalTo(TVec2(1, 1));
    EXPECT_VEC(pic->BottomLeft(), TVec2(0, 0), 1e-9);
    // mirroring and reversing leave a picture as it is
    const QString before = corners(*pic);
    pic->SelfMirror(ALineOfPoints(TVec2(0, 0), TVec2(1, 0)));
    pic->BackGrp();
    EXPECT_EQ(corners(*pic), before);
    // Pictures never count as equal here, not even one compared with itself.
    EXPECT_FALSE(pic->SameWith(pic.get(), 1));
}

TEST_F(CADPictureTest, StoredForms)
{
    std::unique_ptr<TPictureEntity> pic(TPictureEntity::CreatePicture(imageFile(QStringLiteral("s.png"), 3, 2, "PNG")));
    ASSERT_TRUE(pic);
    pic->SetLayerName(QStringLiteral("图片"));
    expectRoundTrips(*pic);
    TMemoryStream ms;
    WritePacketWithID(ms, pic.get());
    // The packet starts with a two-byte class number, from which a reader can tell what to create;
    // changing it would make stored pictures unreadable.
    EXPECT_EQ(ms.ToBytes().left(2), Bytes().put<uint16_t>(16023).b);

    // type, four corners, byte count and the bytes after the entity's own form
    const QByteArray data = pic->Data().ToBytes();
    // A plain entity with the same common values is saved to get the expected first part of the
    // stream, so the test need not spell those bytes out.
    TEntity head;
    head.AssignFrom(pic.get());
    Bytes tail;
    tail.i32(4).vec(TVec2(0, 0)).vec(TVec2(30, 0)).vec(TVec2(30, 20)).vec(TVec2(0, 20)).i32(data.size());
    EXPECT_EQ(save(*pic).toHex(), (save(head) + tail.b + data).toHex());

    // a count beyond the stream or below 0 is refused before anything is read
    for (int32_t bad : {static_cast<int32_t>(data.size() + 1), -1}) {
        QByteArray bytes = save(*pic);
        // The image bytes come last and their count takes the four bytes before them, which gives
        // the place to overwrite.
        std::memcpy(bytes.data() + bytes.size() - data.size() - 4, &bad, 4);
        TPictureEntity back;
        TMemoryStream in;
        in.LoadFromBytes(bytes);
        EXPECT_THROW(back.LoadFromStream(in), EReadError) << bad;
        // The failed load leaves the object without image bytes, so no partial picture remains.
        EXPECT_EQ(back.Data().Size(), 0);
    }

    // XML: the type as an attribute, corners as elements, no image bytes
    const QString xml = xmlOf(*pic);
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<E ImgType=\"4\">"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<BottomLeft>,</BottomLeft><BottomRight>30,</BottomRight>"
                                            "<TopRight>30,20</TopRight><TopLeft>,20</TopLeft>")))
        << xml.toStdString();
    TPictureEntity fromXmlPic;
    fromXml(fromXmlPic, xml);
    EXPECT_EQ(fromXmlPic.ImgType(), 4);
    EXPECT_EQ(corners(fromXmlPic), corners(*pic));
    EXPECT_EQ(fromXmlPic.Data().Size(), 0);
    // The image bytes do not travel through XML, so a picture read this way has its type and
    // corners but stays invalid until it is given data.
    EXPECT_FALSE(fromXmlPic.CheckValid());

    TPictureEntity cleared;
    cleared.AssignFrom(pic.get());
    cleared.Clear();
    EXPECT_EQ(cleared.ImgType(), 0);
    EXPECT_EQ(cleared.Data().Size(), 0);
    EXPECT_EQ(corners(cleared), QStringLiteral("(0,0)(0,0)(0,0)(0,0)"));
    // Type 0 is the cleared state, and the attribute is then left out of the XML.
    EXPECT_FALSE(xmlOf(cleared).contains(QStringLiteral("ImgType")));
}

// An object read again from other bytes shows the new picture, not the one it kept.
TEST_F(CADPictureTest, ReadingNewBytesDropsTheKeptImage)
{
    std::unique_ptr<TPictureEntity> small(TPictureEntity::CreatePicture(imageFile(QStringLiteral("1.png"), 3, 2, "PNG")));
    std::unique_ptr<TPictureEntity> large(TPictureEntity::CreatePicture(imageFile(QStringLiteral("2.gif"), 7, 5, "GIF")));
    ASSERT_TRUE(small && large);
    // Asking for the bitmap first is essential: it makes the object keep a decoded 3 x 2 image,
    // which the read below has to discard.
    ASSERT_EQ(small->GetBitmap()->size(), QSize(3, 2));

    TMemoryStream ms;
    WritePacketWithID(ms, large.get());
    // Writing leaves the position at the end, so the stream is rewound before reading.
    ms.SetPosition(0);
    // The existing object is passed in, and since its class fits the packet it is filled again
    // instead of being replaced. That is how an old image could survive.
    TDataPacket* target = small.get();
    ReadPacketWithID(ms, target);
    ASSERT_EQ(target, small.get());  // the same object, reused
    EXPECT_EQ(small->GetBitmap()->size(), QSize(7, 5));

    TPictureEntity copy;
    copy.AssignFrom(small.get());
    // The same rule is checked for AssignFrom: this call makes the copy keep a 7 x 5 image before
    // other bytes are assigned over it.
    ASSERT_EQ(copy.GetBitmap()->size(), QSize(7, 5));
    std::unique_ptr<TPictureEntity> other(TPictureEntity::CreatePicture(imageFile(QStringLiteral("3.jpg"), 9, 4, "JPEG")));
    copy.AssignFrom(other.get());
    EXPECT_EQ(copy.GetBitmap()->size(), QSize(9, 4));
}
