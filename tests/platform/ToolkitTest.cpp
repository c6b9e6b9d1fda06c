// Timers fired by hand, the clipboard's formats and code page, screen cursors
// and cursor files.
#include "Clipbrd.h"
#include "CodePage.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QTimer>
#include <gtest/gtest.h>

// Tick is called directly, so no event loop runs and the count is exact. The counter has to stay
// at 1 through three states that must not call the handler: disabled, interval 0, and no handler
// set.
TEST(Timer, TickRunsOnTimerOnceUnlessDisabledOrIdle)
{
    TTimer t;
    int ticks = 0;
    TTimer* sender = nullptr;
    t.OnTimer = [&](TTimer* s) {
        ++ticks;
        sender = s;
    };
    t.Tick();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(sender, &t);

    t.SetEnabled(false);
    t.Tick();
    EXPECT_EQ(ticks, 1);

    t.SetEnabled(true);
    t.SetInterval(0);
    t.Tick();
    EXPECT_EQ(ticks, 1);

    t.SetInterval(50);
    t.OnTimer = nullptr;
    t.Tick();  // nothing to call
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, EnabledAndIntervalStartAndStopTheQtTimer)
{
    // A new timer is enabled with an interval of 1000 ms. The inner QTimer is found as a child
    // object, so the checks see whether it really runs: that takes both Enabled and an interval
    // above zero.
    TTimer t;
    auto* q = t.findChild<QTimer*>();
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->isActive());
    EXPECT_EQ(q->interval(), 1000);
    t.SetInterval(60);
    EXPECT_TRUE(q->isActive());
    EXPECT_EQ(q->interval(), 60);
    t.SetEnabled(false);
    EXPECT_FALSE(q->isActive());
    // A new interval must not restart a disabled timer. The value 20 takes effect once the timer
    // is enabled again below.
    t.SetInterval(20);
    EXPECT_FALSE(q->isActive());
    t.SetEnabled(true);
    EXPECT_TRUE(q->isActive());
    t.SetInterval(0);
    EXPECT_FALSE(q->isActive());
}

TEST(Clipboard, RegisteredFormatsKeepTheirIdByName)
{
    const unsigned sys = RegisterClipboardFormat(QStringLiteral("Korvane System Clipboard"));
    const unsigned doc = RegisterClipboardFormat(QStringLiteral("Korvane Doc Clipboard"));
    // Registered ids lie at 0xC000 or above, the range Windows keeps for them, clear of predefined
    // formats such as CF_TEXT.
    EXPECT_GE(sys, 0xC000u);
    EXPECT_NE(sys, doc);
    // The lookup ignores case, so another spelling yields the same id instead of a new format.
    EXPECT_EQ(RegisterClipboardFormat(QStringLiteral("korvane system clipboard")), sys);
    EXPECT_EQ(ClipboardFormatName(doc), QStringLiteral("Korvane Doc Clipboard"));
    // An empty name registers nothing and gives 0. A predefined format has no registered name, so
    // its name comes back empty.
    EXPECT_EQ(RegisterClipboardFormat(QString()), 0u);
    EXPECT_TRUE(ClipboardFormatName(CF_TEXT).isEmpty());
}

// Runs offscreen and, in the GUI test program, on the X display.
TEST(Clipboard, RegisteredFormatAndGbkTextRoundTrip)
{
    const unsigned fmt = RegisterClipboardFormat(QStringLiteral("Korvane System Clipboard"));
    // The length is passed because the second byte is zero; without it the array would end after
    // one byte. The zeros and the 0xFF show that the block is not treated as text.
    const QByteArray block("\x05\x00\x00\x00\x78\x01\x00\xFF\x01", 9);
    const QByteArray gbk("\xD2\xBB\xB6\xFE\xC8\xFD", 6);  // 一二三
    // The byte values expected below hold for GBK alone, so the test stops here under another code
    // page.
    ASSERT_EQ(AnsiCodePage(), QStringLiteral("GBK"));

    TClipboard& c = Clipboard();
    // Open and Close group the two writes, so that the second does not throw away the first.
    c.Open();
    c.SetBuffer(fmt, block);
    // CF_TEXT ends at its first zero byte. Of the 11 bytes written, the 6 before it come back from
    // GetBuffer.
    c.SetBuffer(CF_TEXT, gbk + QByteArray("\0junk", 5));
    c.Close();

    EXPECT_TRUE(c.HasFormat(fmt));
    EXPECT_EQ(c.GetBuffer(fmt), block);
    EXPECT_TRUE(c.HasFormat(CF_TEXT));
    EXPECT_EQ(c.AsText(), QString::fromUtf8("一二三"));
    EXPECT_EQ(c.GetBuffer(CF_TEXT), gbk);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("一二三"));
    const QString unicode = QString::fromUtf8("一二三");
    // Three characters of two bytes each in UTF-16 make 6 bytes, in the machine's byte order and
    // without a closing zero.
    EXPECT_EQ(c.GetBuffer(CF_UNICODETEXT), QByteArray(reinterpret_cast<const char*>(unicode.utf16()), 6));

    // A write outside Open replaces everything the clipboard held.
    c.SetAsText(QStringLiteral("plain"));
    EXPECT_FALSE(c.HasFormat(fmt));
    EXPECT_TRUE(c.GetBuffer(fmt).isEmpty());
    EXPECT_EQ(c.GetBuffer(CF_TEXT), QByteArray("plain"));

    c.Clear();
    EXPECT_FALSE(c.HasFormat(CF_TEXT));
    EXPECT_TRUE(c.AsText().isEmpty());
}

namespace {

// A cursor file made here: the icon writer's output turned into a cursor
// (type 2) with a hot spot in the directory entry.
QByteArray MakeCursorFile(int hotX, int hotY, quint16 type = 2)
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int i = 0; i < 32; ++i)
        img.setPixel(i, i, qRgba(0, 0, 0, 255));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "ico");
    EXPECT_TRUE(writer.write(img));
    // After the 6-byte header comes the first directory entry. Its bytes 4 to 7 hold the hot spot
    // in a cursor but planes and bit depth in an icon, so the high bytes are cleared as well. One
    // byte per coordinate limits the hot spot to 255.
    bytes[2] = char(type);
    bytes[6 + 4] = char(hotX);
    bytes[6 + 5] = 0;
    bytes[6 + 6] = char(hotY);
    bytes[6 + 7] = 0;
    return bytes;
}

QString WriteFile(const QString& name, const QByteArray& data)
{
    const QString path = TestEnv::Root() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    // The file is closed when f goes out of scope, so its data is written out before the caller
    // loads the path.
    return path;
}

}  // namespace

TEST(Cursors, CursorFilesLoadWithTheirHotSpot)
{
    const auto cur = LoadCursorFromFile(WriteFile(QStringLiteral("SelectCell.cur"), MakeCursorFile(5, 7)));
    ASSERT_TRUE(cur.has_value());
    EXPECT_EQ(cur->hotSpot(), QPoint(5, 7));
    EXPECT_EQ(cur->pixmap().size(), QSize(32, 32));

    // Type 1 marks an icon, which is refused in spite of the .cur name. In the next case 20 bytes
    // are too few for the 6-byte header and one 16-byte entry.
    EXPECT_FALSE(LoadCursorFromFile(WriteFile(QStringLiteral("icon.cur"), MakeCursorFile(5, 7, 1))));
    EXPECT_FALSE(LoadCursorFromFile(WriteFile(QStringLiteral("short.cur"), MakeCursorFile(5, 7).left(20))));
    QByteArray badOffset = MakeCursorFile(1, 1);
    // The offset is stored low byte first in bytes 12 to 15 of the entry, so this sets its highest
    // byte and makes it at least 0x7F000000.
    badOffset[6 + 15] = char(0x7F);  // image offset far past the end
    EXPECT_FALSE(LoadCursorFromFile(WriteFile(QStringLiteral("offset.cur"), badOffset)));
    EXPECT_FALSE(LoadCursorFromFile(TestEnv::Root() + QStringLiteral("/missing.cur")));
}

TEST(Cursors, ScreenTableHoldsBuiltInAndAddedCursors)
{
    struct TCase {
        TCursor Id;
        Qt::CursorShape Shape;
    };
    for (const TCase& tc : {TCase{crDefault, Qt::ArrowCursor}, TCase{crArrow, Qt::ArrowCursor},
                            TCase{crDrag, Qt::DragMoveCursor}, TCase{crMultiDrag, Qt::DragCopyCursor},
                            TCase{crNoDrop, Qt::ForbiddenCursor}, TCase{crHourGlass, Qt::WaitCursor},
                            TCase{crHSplit, Qt::SplitHCursor}, TCase{crVSplit, Qt::SplitVCursor},
                            TCase{crSizeNWSE, Qt::SizeFDiagCursor}, TCase{crSizeAll, Qt::SizeAllCursor},
                            TCase{crCross, Qt::CrossCursor}, TCase{crHandPoint, Qt::PointingHandCursor},
                            TCase{crSizeWE, Qt::SizeHorCursor}, TCase{crSizeNS, Qt::SizeVerCursor},
                            TCase{crIBeam, Qt::IBeamCursor}})
        EXPECT_EQ(Screen().Cursors(tc.Id).shape(), tc.Shape) << tc.Id;

    // Ids added at run time, as the cursor files are registered.
    const auto cur = LoadCursorFromFile(WriteFile(QStringLiteral("MoveCell.cur"), MakeCursorFile(3, 4)));
    ASSERT_TRUE(cur.has_value());
    // An added cursor keeps its own pixmap and hot spot under its id, next to the built-in shapes.
    Screen().SetCursors(1000, *cur);
    EXPECT_EQ(Screen().Cursors(1000).shape(), Qt::BitmapCursor);
    EXPECT_EQ(Screen().Cursors(1000).hotSpot(), QPoint(3, 4));

    Screen().SetCursor(crHourGlass);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Screen().SetCursor(1000);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BitmapCursor);
    // A single crDefault removes the override although two cursors were set before it. Each
    // SetCursor therefore has to replace the override; if they were stacked, the wait cursor would
    // show again here.
    Screen().SetCursor(crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
