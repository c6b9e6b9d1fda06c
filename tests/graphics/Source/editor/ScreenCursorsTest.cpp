// The cursor registry over .cur files the tests write: DIB cursors with
// their masks and PNG cursors, ids from 1000, the hot spot, the name's
// extension and letter case, missing, truncated and hostile files.
#include "Forms.h"
#include "ScreenCursors.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

namespace {

void Put16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}
void Put32(QByteArray& b, quint32 v)
{
    Put16(b, quint16(v & 0xFFFF));
    Put16(b, quint16(v >> 16));
}

// A 32x32 cursor: a 1-bit DIB whose left half is white and opaque and whose
// right half the AND mask makes transparent.
QByteArray MonoDib()
{
    QByteArray d;
    Put32(d, 40);
    Put32(d, 32);
    Put32(d, 64);  // both masks
    Put16(d, 1);
    Put16(d, 1);
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 2);
    Put32(d, 0);
    Put32(d, 0x00000000);  // palette: black, white
    Put32(d, 0x00FFFFFF);
    for (int y = 0; y < 32; ++y)  // XOR: left 16 pixels white
        Put32(d, qToBigEndian<quint32>(0xFFFF0000u));
    for (int y = 0; y < 32; ++y)  // AND: right 16 pixels transparent
        Put32(d, qToBigEndian<quint32>(0x0000FFFFu));
    return d;
}

QByteArray PngImage()
{
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(qRgba(255, 0, 0, 255));
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

QByteArray CurFile(const QByteArray& image, int hx, int hy, int w = 32, int h = 32)
{
    QByteArray f;
    Put16(f, 0);
    Put16(f, 2);
    Put16(f, 1);
    f.append(char(w));
    f.append(char(h));
    f.append(char(0));
    f.append(char(0));
    Put16(f, quint16(hx));
    Put16(f, quint16(hy));
    Put32(f, quint32(image.size()));
    Put32(f, 22);
    return f + image;
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class ScreenCursorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = TestEnv::Root() + "/Cursor";
        QDir().mkpath(Dir);
    }
    QString Dir;
};

TEST_F(ScreenCursorsTest, IdsFrom1000HotSpotKeptSecondAskReadsNothing)
{
    Write(Dir + "/pick.cur", CurFile(MonoDib(), 5, 7));
    Write(Dir + "/Pen.CUR", CurFile(PngImage(), 3, 20, 24, 24));
    TScreenCursors reg(Dir);
    EXPECT_TRUE(reg.Root().endsWith('/'));
    EXPECT_EQ(reg.GetCursor("pick"), 1000);
    EXPECT_EQ(reg.GetCursor("pen.cur"), 1001);  // the file's letter case ignored
    EXPECT_EQ(reg.FilesRead(), 2);
    QFile::remove(Dir + "/pick.cur");
    EXPECT_EQ(reg.GetCursor("pick"), 1000);
    EXPECT_EQ(reg.GetCursor("PICK"), 1000);
    EXPECT_EQ(reg.FilesRead(), 2);

    const QCursor mono = Screen().Cursors(1000);
    EXPECT_EQ(mono.hotSpot(), QPoint(5, 7));
    const QImage img = mono.pixmap().toImage();
    ASSERT_EQ(img.size(), QSize(32, 32));
    EXPECT_EQ(img.pixelColor(2, 2), QColor(255, 255, 255, 255));
    EXPECT_EQ(img.pixelColor(30, 2).alpha(), 0);
    const QCursor png = Screen().Cursors(1001);
    EXPECT_EQ(png.hotSpot(), QPoint(3, 20));
    EXPECT_EQ(png.pixmap().toImage().pixelColor(10, 10), QColor(255, 0, 0));
    reg.SetCursor("pen.cur");
    EXPECT_EQ(Screen().Cursor(), 1001);
    Screen().SetCursor(crDefault);
}

TEST_F(ScreenCursorsTest, OtherExtensionReadsTheCurFile)
{
    Write(Dir + "/x.cur", CurFile(MonoDib(), 1, 1));
    TScreenCursors reg(Dir);
    EXPECT_EQ(reg.GetCursor("x.ani"), 1000);
}

TEST_F(ScreenCursorsTest, MissingFileGivesArrowAndIsTriedAgain)
{
    TScreenCursors reg(Dir);
    EXPECT_EQ(reg.GetCursor("late"), crArrow);
    Write(Dir + "/late.cur", CurFile(MonoDib(), 0, 0));
    EXPECT_EQ(reg.GetCursor("late"), 1000);
}

TEST_F(ScreenCursorsTest, WithoutRootTheCurrentFolder)
{
    const QString saved = QDir::currentPath();
    QDir::setCurrent(Dir);
    Write(Dir + "/here.cur", CurFile(MonoDib(), 2, 2));
    TScreenCursors reg;
    EXPECT_EQ(reg.GetCursor("here"), 1000);
    QDir::setCurrent(saved);
}

TEST_F(ScreenCursorsTest, TruncatedOrHostileFilesGiveTheArrow)
{
    const QByteArray good = CurFile(MonoDib(), 5, 7);
    auto withDib = [&](int at, quint32 v) {
        QByteArray f = good;
        qToLittleEndian<quint32>(v, f.data() + 22 + at);
        return f;
    };
    auto withDir = [&](int at, quint32 v) {
        QByteArray f = good;
        qToLittleEndian<quint32>(v, f.data() + at);
        return f;
    };
    QByteArray iconType = good;
    iconType[2] = 1;
    const QByteArray cases[] = {
        QByteArray(),
        good.left(10),                   // cut inside the directory
        good.left(22 + 20),              // cut inside the DIB header
        good.left(22 + 48 + 64),         // cut inside the colour rows
        iconType,                        // an icon, not a cursor
        withDir(6 + 12, 0xFFFFFFF0u),    // image offset past the end
        withDir(6 + 8, 0x7FFFFFFFu),     // image size past the end
        withDib(4, 0x7FFFFFFFu),         // huge width
        withDib(8, 0xFFFFFFFEu),         // negative height
        withDib(14, 3),                  // no such bit count
        withDib(16, 1),                  // run-length compressed
        withDib(0, 0x7FFFFFFFu),         // header larger than the file
    };
    TScreenCursors reg(Dir);
    int i = 0;
    for (const QByteArray& bytes : cases) {
        const QString name = QStringLiteral("bad%1").arg(i++);
        Write(Dir + "/" + name + ".cur", bytes);
        EXPECT_EQ(reg.GetCursor(name), crArrow) << name.toStdString();
    }
    // a hostile file is not remembered: repaired, it loads
    Write(Dir + "/bad0.cur", good);
    EXPECT_EQ(reg.GetCursor("bad0"), 1000);
}

} // namespace
