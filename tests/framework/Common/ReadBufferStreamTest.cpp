/*
 * Checks a buffered reader laid over a memory stream. One Read call returns at most what one
 * refill of the buffer holds, so callers must expect short counts, while ReadBuffer keeps
 * refilling until the whole count is there or raises EReadError.
 */
#include "ReadBufferStream.h"

#include <gtest/gtest.h>

TEST(ReadBufferStream, ReadsNeverSpanTwoRefills)
{
    TMemoryStream src;
    QByteArray data(100000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    src.LoadFromBytes(data);
    TReadBufferStream rb(src);
    std::vector<char> buf(70000);
    // The default buffer takes 65536 bytes, so 100000 bytes arrive as 65536, then 34464, then 0.
    EXPECT_EQ(rb.Read(buf.data(), 70000), 65536);
    EXPECT_EQ(QByteArray(buf.data(), 65536), data.left(65536));
    EXPECT_EQ(rb.Read(buf.data(), 70000), 34464);
    EXPECT_EQ(QByteArray(buf.data(), 34464), data.mid(65536));
    EXPECT_EQ(rb.Read(buf.data(), 70000), 0);
    EXPECT_EQ(rb.Size(), 100000);
}

TEST(ReadBufferStream, SizeArgumentAndSeek)
{
    TMemoryStream src;
    src.LoadFromBytes(QByteArray(70000, 'a') + "b");
    // Zero and negative sizes fall back to the default size, seen from the short count.
    for (int size : {0, -5}) {
        src.SetPosition(0);
        TReadBufferStream rb(src, size);
        std::vector<char> buf(70001);
        EXPECT_EQ(rb.Read(buf.data(), 70001), 65536) << size;
    }
    TReadBufferStream small(src, 4);
    small.Seek(0, soBeginning);
    char c[8];
    EXPECT_EQ(small.Read(c, 8), 4);
    // Position reports the underlying stream, ahead by what is buffered.
    EXPECT_EQ(small.Seek(0, soCurrent), 4);
    EXPECT_EQ(small.Seek(70000, soBeginning), 70000);
    // The seek must drop the old buffer; offset 70000 holds the last byte.
    EXPECT_EQ(small.Read(c, 8), 1);
    EXPECT_EQ(c[0], 'b');
    small.Seek(0, soBeginning);
    EXPECT_EQ(small.Read(c, 1), 1);
    EXPECT_EQ(c[0], 'a');
    try {
        small.Write(c, 1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("不支持Write."));
    }
}

TEST(ReadBufferStream, ReadBufferAcrossRefills)
{
    TMemoryStream src;
    src.LoadFromBytes(QByteArray("0123456789"));
    TReadBufferStream rb(src, 3);
    char buf[10];
    // Ten bytes through a three-byte buffer need four refills: 3 + 3 + 3 + 1.
    rb.ReadBuffer(buf, 10);
    EXPECT_EQ(QByteArray(buf, 10), QByteArray("0123456789"));
    EXPECT_THROW(rb.ReadBuffer(buf, 1), EReadError);
}
