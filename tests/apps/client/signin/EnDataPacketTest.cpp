/*
 * Checks the layers of the encrypted data forms from the inside out: the Blowfish cipher, the
 * MIMEEx text coding, the container that uses both, and the encrypted file. A container writes an
 * 8-byte head and then its payload, compressed if asked for, then enciphered in whole blocks; the
 * text form codes all of that as MIMEEx characters, and loading goes the other way. The published
 * vectors come first because later tests build their expected bytes with the same cipher through
 * blowfishEcb. The file tests share one directory and write each file before reading it.
 */
#include "Blowfish.h"
#include "EnDataPacket.h"
#include "MIMEExCoder.h"
#include "StreamUtils.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <set>

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Our halves are little-endian, the published vectors big-endian: reverse each half.
QByteArray swapHalves(QByteArray b)
{
    // Works on whole 8-byte blocks and leaves a shorter rest alone. The block 4EF997456198DD78
    // becomes 4597F94E78DD9861; doing it twice gives the first form back.
    for (int i = 0; i + 8 <= b.size(); i += 8) {
        std::reverse(b.begin() + i, b.begin() + i + 4);
        std::reverse(b.begin() + i + 4, b.begin() + i + 8);
    }
    return b;
}

// data is taken by value and enciphered in place, so the caller's bytes stay as they were. A last
// part shorter than 8 bytes comes back as plain text.
QByteArray blowfishEcb(const QByteArray& key, QByteArray data)
{
    TBlowfish bf;
    bf.InitKey(key);
    bf.EnCodeBuffer(data.data(), data.size());
    return data;
}

// The compact form behind a container text.
QByteArray compactBytes(const QString& text) { return TIdDecoderMIMEEx::DecodeString(text); }

// The same name gives the same path every time, so tests and loop passes that reuse a name also
// reuse the file.
QString tempFile(const QString& name) { return TestEnv::Root() + QLatin1Char('/') + name; }

QByteArray readAll(const QString& file)
{
    TMemoryStream ms;
    ms.LoadFromFile(file);
    return ms.ToBytes();
}

void writeAll(const QString& file, const QByteArray& bytes)
{
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    ms.SaveToFile(file);
}

} // namespace

TEST(Blowfish, PublishedVectorsWithLittleEndianHalves)
{
    struct Case {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    };
    // Eric Young's test vectors, and the variable-key-length series.
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
        {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233445566", "FEDCBA9876543210", "80C7D7D45A5479AD"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key);
        // Only the data blocks have their halves reversed; the key bytes go in exactly as
        // published.
        const QByteArray key = hex(c.Key);
        const QByteArray plain = swapHalves(hex(c.Plain));
        const QByteArray cipher = swapHalves(hex(c.Cipher));
        EXPECT_EQ(blowfishEcb(key, plain).toHex(), cipher.toHex());
        // Deciphering uses a new object, so it depends on the key alone and not on anything left
        // from enciphering.
        TBlowfish bf;
        bf.InitKey(key);
        QByteArray back = cipher;
        bf.DeCodeBuffer(back.data(), back.size());
        EXPECT_EQ(back.toHex(), plain.toHex());
    }
}

TEST(Blowfish, InitialTableFromPi)
{
    const TBlowfishBoxes& b = TBlowfish::InitialBoxes();
    // The first 32 fraction bits of pi are 243F6A88. The table runs on from P into S, so these
    // four values are the first and last of each part, and a table shifted by one entry would
    // fail.
    EXPECT_EQ(b.P[0], 0x243F6A88u);
    EXPECT_EQ(b.P[17], 0x8979FB1Bu);
    EXPECT_EQ(b.S[0][0], 0xD1310BA6u);
    EXPECT_EQ(b.S[3][255], 0x3AC372E6u);
    TBlowfish bf;
    EXPECT_EQ(bf.TypeID(), 2);
    EXPECT_EQ(bf.BufSize(), 8);
    EXPECT_EQ(bf.Rounds, 16);
}

TEST(Blowfish, BufferCodesWholeBlocksOnly)
{
    const QByteArray key("secret key");
    // 13 bytes are one block and 5 bytes over. The block is enciphered, and the rest, 89abc, must
    // come out unchanged.
    const QByteArray data("0123456789abc");  // 13 bytes
    const QByteArray out = blowfishEcb(key, data);
    EXPECT_EQ(out.left(8), blowfishEcb(key, data.left(8)));
    EXPECT_NE(out.left(8), data.left(8));
    EXPECT_EQ(out.mid(8), QByteArray("9abc").prepend('8'));
}

TEST(Blowfish, TextIsPaddedWithBlanks)
{
    TBlowfish bf;
    bf.SetKey("k");
    const QByteArray enc = bf.EnCodeStr("abc");
    ASSERT_EQ(enc.size(), 8);
    EXPECT_EQ(enc, blowfishEcb("k", "abc     "));
    // The blanks stay after deciphering, because nothing in the result tells padding from text. A
    // caller that needs the exact length has to keep it elsewhere, as the container does with its
    // string length.
    EXPECT_EQ(bf.DeCodeStr(enc), QByteArray("abc     "));
}

TEST(Blowfish, SameKeyIsSetUpOnce)
{
    // SetKey has to go through the virtual InitKey for the count to work. The second SetKey with
    // the same key still returns true, but does not repeat the costly key setup.
    class TCounting : public TBlowfish {
    public:
        bool InitKey(const QByteArray& key) override
        {
            ++Calls;
            return TBlowfish::InitKey(key);
        }
        int Calls = 0;
    } bf;
    EXPECT_TRUE(bf.SetKey("one"));
    EXPECT_TRUE(bf.SetKey("one"));
    EXPECT_EQ(bf.Calls, 1);
    bf.SetKey("two");
    EXPECT_EQ(bf.Calls, 2);
    EXPECT_EQ(bf.LastKey(), QByteArray("two"));
}

TEST(Blowfish, KeyLengthCountsInEightBits)
{
    TBlowfish bf;
    EXPECT_THROW(bf.InitKey(QByteArray()), EArgumentException);
    // The length is taken modulo 256, so 256 bytes count as 0 and are refused just like an empty
    // key.
    EXPECT_THROW(bf.InitKey(QByteArray(256, 'x')), EArgumentException);
    // 300 bytes count as 44: only the first 44 key the cipher.
    QByteArray longKey(300, '\0');
    // The bytes have to vary. Blowfish repeats the key over its table, so a key of equal bytes
    // would give the same cipher at any length and the comparison would prove nothing.
    for (int i = 0; i < longKey.size(); ++i)
        longKey[i] = char(i * 7 + 1);
    EXPECT_EQ(blowfishEcb(longKey, "12345678"), blowfishEcb(longKey.left(44), "12345678"));
}

TEST(Blowfish, ChainingContinuesAcrossCalls)
{
    TBlowfish bf;
    bf.InitKey("chain");
    const QByteArray data(40, 'A');  // five equal blocks
    QByteArray whole = data;
    // l and r hold the chaining value. They are passed by reference and updated by each call, so a
    // later call goes on where the last one ended; starting over needs the first values, 1 and 2,
    // again.
    uint32_t l = 1, r = 2;
    bf.CBCEncrypt(whole.data(), whole.size(), l, r);
    QByteArray parts = data;
    uint32_t l2 = 1, r2 = 2;
    // 16 and 24 bytes are two and three whole blocks; a cut inside a block would not chain the
    // same way.
    bf.CBCEncrypt(parts.data(), 16, l2, r2);
    bf.CBCEncrypt(parts.data() + 16, 24, l2, r2);
    EXPECT_EQ(parts, whole);
    EXPECT_EQ(l, l2);
    // Equal plain blocks give different cipher blocks, unlike ECB.
    EXPECT_NE(whole.mid(0, 8), whole.mid(8, 8));
    uint32_t dl = 1, dr = 2;
    // Deciphering is cut at 24 bytes, not at 16 as above, so the two sides need not split the data
    // alike.
    bf.CBCDecrypt(whole.data(), 24, dl, dr);
    bf.CBCDecrypt(whole.data() + 24, 16, dl, dr);
    EXPECT_EQ(whole, data);
}

TEST(MIMEEx, AlphabetAndRoundTrip)
{
    const std::string alphabet = MIMEExAlphabet;
    std::set<char> distinct(alphabet.begin(), alphabet.end());
    EXPECT_EQ(distinct.size(), 64u);
    for (char c : alphabet) {
        EXPECT_GT(c, ' ');
        EXPECT_LT(c, 127);
        // The equals sign is the padding mark, so it must not also stand for a value.
        EXPECT_NE(c, '=');
    }
    // Three bytes to four characters over the own alphabet: 0x000000 is four
    // times the first character, 0xFFFFFF four times the last.
    EXPECT_EQ(TIdEncoderMIMEEx::EncodeBytes(hex("000000")), QString(4, QChar(alphabet[0])));
    EXPECT_EQ(TIdEncoderMIMEEx::EncodeBytes(hex("FFFFFF")), QString(4, QChar(alphabet[63])));
    // 0xFF gives the six bits 111111, value 63, and the remaining 11 filled up to 110000, value
    // 48. Two padding signs complete the group of four.
    EXPECT_EQ(TIdEncoderMIMEEx::EncodeBytes(hex("FF")), QString::fromStdString(alphabet.substr(63, 1) + alphabet.substr(48, 1) + "=="));
    for (int n = 0; n < 10; ++n) {
        QByteArray b;
        // The bytes run from 0x80 up to 0xE8, all with the top bit set, so a coder that treats
        // char as signed would be caught.
        for (int i = 0; i < n; ++i)
            b += char(0x80 + i * 13);
        const QString t = TIdEncoderMIMEEx::EncodeBytes(b);
        // The division comes first and rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8
        // characters, and 0 bytes give none.
        EXPECT_EQ(t.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(TIdDecoderMIMEEx::DecodeString(t), b);
    }
    // Among the cases are a length that is not a multiple of four, a character after a padding
    // sign, padding before the last group, and characters outside ASCII.
    for (const char* bad : {"abc", "ab=c", "A+/0", "pk==pkpk", "一二三四"})
        EXPECT_THROW(TIdDecoderMIMEEx::DecodeString(QString::fromUtf8(bad)), EConvertError) << bad;
}

TEST(EnDataContainer, EmptyTextsStayEmpty)
{
    // Empty data gives no head at all, even with a key, and an empty text is read back as empty
    // data without an error.
    EXPECT_EQ(EnCodeStrByKey(QStringLiteral("key"), QByteArray(), true), QString());
    EXPECT_EQ(DeCodeStrByKey(QStringLiteral("key"), QString()), QByteArray());
}

TEST(EnDataContainer, PlainFormWithoutKey)
{
    const QString text = EnCodeStrByKey(QString(), "abc", true);
    // Head: EnCodeType 0, CompressType 0, DataSize 0; then the ANSI string
    // (16-bit length, the bytes, a terminating zero).
    EXPECT_EQ(compactBytes(text).toHex(), QByteArray("0000000000000000") + "0300" + QByteArray("abc").toHex() + "00");
    // The head says the payload is not enciphered, so the key given here is not applied.
    EXPECT_EQ(DeCodeStrByKey(QStringLiteral("any key"), text), QByteArray("abc"));
}

TEST(EnDataContainer, KeyedFormEnciphersWholeBlocksAfterTheHead)
{
    const QString key = QStringLiteral("钥匙key");
    const QByteArray data("abcdefghijk");  // 2 + 11 + 1 bytes of payload
    const QByteArray bytes = compactBytes(EnCodeStrByKey(key, data, true));
    // The 14 payload bytes are one block, which is enciphered, and 6 bytes that are not; nothing
    // is padded, so the size does not grow.
    ASSERT_EQ(bytes.size(), 8 + 14);
    // The head itself is never enciphered here: its first word, 1, tells the reader that the
    // payload is.
    EXPECT_EQ(bytes.left(8).toHex(), QByteArray("0100000000000000"));
    // The length is passed explicitly because the second byte is zero and would end a C string.
    // 0x0B is the 11 bytes of data.
    const QByteArray plainPayload = QByteArray("\x0b\x00", 2) + data + QByteArray(1, '\0');
    // The key goes to the cipher in the ANSI code page (GBK).
    const QByteArray ansiKey = QByteArray("\xd4\xbf\xb3\xd7key");
    EXPECT_EQ(bytes.mid(8, 8), blowfishEcb(ansiKey, plainPayload.left(8)));
    // The container leaves a final part shorter than a block as it is.
    EXPECT_EQ(bytes.mid(16), plainPayload.mid(8));
    EXPECT_EQ(DeCodeStrByKey(key, EnCodeStrByKey(key, data, true)), data);
}

TEST(EnDataContainer, RoundTripsEveryLength)
{
    const QString key = QStringLiteral("{5F1C9E2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B}");
    // The payload is n + 3 bytes, so 40 lengths cover every remainder modulo 8, from exactly one
    // block at n = 5 to seven bytes over.
    for (int n = 1; n <= 40; ++n) {
        QByteArray data;
        for (int i = 0; i < n; ++i)
            data += char(i * 31 + n);
        const QString text = EnCodeStrByKey(key, data, true);
        EXPECT_EQ(DeCodeStrByKey(key, text), data) << n;
    }
    const QByteArray big(70000, 'q');  // a long ANSI string prefix, compressed
    EXPECT_EQ(DeCodeStrByKey(key, EnCodeStrByKey(key, big, true)), big);
    EXPECT_EQ(DeCodeStrByKey(key, EnCodeStrByKey(key, big, false)), big);
}

TEST(EnDataContainer, CompressesOnlyAbove1024Bytes)
{
    const QByteArray at(1024, 'a');
    // The limit counts the data alone: 1024 bytes stay uncompressed although length and terminator
    // bring the payload to 1027.
    const QByteArray above(1025, 'a');
    const QByteArray b1 = compactBytes(EnCodeStrByKey(QString(), at, true));
    EXPECT_EQ(b1.left(8).toHex(), QByteArray("0000000000000000"));
    EXPECT_EQ(b1.size(), 8 + 2 + 1024 + 1);
    const QByteArray b2 = compactBytes(EnCodeStrByKey(QString(), above, true));
    // The second word of the head is the compression type, now 1. DataSize stays 0 in the text
    // form, whereas the stream form below fills it in.
    EXPECT_EQ(b2.left(8).toHex(), QByteArray("0000010000000000"));
    // A zlib stream at the fastest level.
    EXPECT_EQ(b2.mid(8, 2).toHex(), QByteArray("7801"));
    EXPECT_LT(b2.size(), 100);
    EXPECT_EQ(DeCodeStrByKey(QString(), TIdEncoderMIMEEx::EncodeBytes(b2)), above);
    // Not allowed: stored as it is.
    EXPECT_EQ(compactBytes(EnCodeStrByKey(QString(), above, false)).size(), 8 + 2 + 1025 + 1);
}

TEST(EnDataContainer, BrokenTextRaises)
{
    const QString key = QStringLiteral("k1");
    // 3000 bytes are above the limit, so the payload is compressed and damage shows up on
    // unpacking. The cut text below is rounded down to a multiple of four characters, so that its
    // length is still valid for the decoder.
    const QString text = EnCodeStrByKey(key, QByteArray(3000, 'z'), true);
    // Not in the alphabet.
    EXPECT_THROW(DeCodeStrByKey(key, QStringLiteral("!!!!")), Exception);
    // Too short for a head or a string.
    EXPECT_THROW(DeCodeStrByKey(key, TIdEncoderMIMEEx::EncodeBytes(hex("0000"))), Exception);
    // A full head of eight zero bytes, then a string length of 5 with no bytes behind it.
    EXPECT_THROW(DeCodeStrByKey(key, TIdEncoderMIMEEx::EncodeBytes(hex("00000000000000000500"))), Exception);
    // A compressed payload cut short, or deciphered with the wrong key.
    EXPECT_THROW(DeCodeStrByKey(key, text.left(text.size() / 2 / 4 * 4)), Exception);
    EXPECT_THROW(DeCodeStrByKey(QStringLiteral("k2"), text), Exception);
}

TEST(EnDataContainer, StreamFormWritesTheSize)
{
    for (bool useXML : {false, true}) {
        for (uint16_t compress : {0, 1}) {
            // The trace number shows both loop values: 10 means XML without compression, 1 means
            // compression without XML.
            SCOPED_TRACE(useXML * 10 + compress);
            TEnDataContainer c;
            c.SetEnCodeKey(QStringLiteral("stream key"));
            c.SetEnCodeType(1);
            c.SetCompressType(compress);
            c.DataStr = QByteArray(2000, 'x') + "tail";
            TMemoryStream ms;
            WriteStreamInteger(ms, 77);  // the form starts anywhere in a stream
            c.SaveToStreamEnCode(ms, useXML);
            ms.SetPosition(4);
            EXPECT_EQ(ReadStreamWord(ms), 1);
            EXPECT_EQ(ReadStreamWord(ms), compress);
            // 12 is the 4 bytes of the integer written first plus the 8 bytes of the head, so
            // DataSize counts only the payload.
            EXPECT_EQ(ReadStreamInteger(ms), ms.Size() - 12);
            EXPECT_EQ(c.Head().DataSize, ms.Size() - 12);

            TEnDataContainer d;
            d.SetEnCodeKey(QStringLiteral("stream key"));
            ms.SetPosition(4);
            d.LoadFromStreamEnCode(ms, useXML);
            EXPECT_EQ(d.DataStr, c.DataStr);
            // Loading has to stop exactly at the end of the payload, or whatever follows it in a
            // longer stream would be read from the wrong place.
            EXPECT_EQ(ms.Position(), ms.Size());
        }
    }
}

TEST(EnDataContainer, StreamFormChecksTheCompressedSize)
{
    TEnDataContainer c;
    c.SetCompressType(1);
    c.DataStr = QByteArray(3000, 'y');
    TMemoryStream ms;
    c.SaveToStreamEnCode(ms, false);
    QByteArray bytes = ms.ToBytes();
    // The three cases are a size one too small, a size that takes in one byte after the zlib
    // stream, and a size far beyond the end of the data.
    for (int32_t delta : {-1, 1, 100000}) {
        QByteArray changed = bytes;
        if (delta == 1)
            changed += 'x';  // one byte more than the zlib stream, announced in the head
        const int32_t size = delta == 1 ? bytes.size() - 8 + 1 : bytes.size() - 8 + delta;
        // DataSize is the last four bytes of the head, at offset 4. Writing through data()
        // detaches changed, so bytes stays intact for the next pass.
        std::memcpy(changed.data() + 4, &size, 4);
        TBytesReadStream in(changed);
        TEnDataContainer d;
        try {
            d.LoadFromStreamEnCode(in, false);
            ADD_FAILURE() << delta;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Decompress Size Error")) << delta;
        }
    }
}

TEST(EnDataContainer, CarriesAPacket)
{
    TEnDataContainer c;
    c.SetDataClass(TDataPacket::StaticClass());
    c.Data()->SetID(4711);
    c.SetEnCodeKey(QStringLiteral("p"));
    c.SetEnCodeType(1);
    const QString text = c.EnCodeStr();
    TEnDataContainer d;
    // The class is set before the text is loaded, so that there is a packet for the content to be
    // read into.
    d.SetDataClass(TDataPacket::StaticClass());
    d.SetEnCodeKey(QStringLiteral("p"));
    d.SetEnCodeStr(text);
    EXPECT_EQ(d.Data()->ID(), 4711);
    // The compact form is the head and the packet's own binary form.
    TMemoryStream own;
    c.Data()->SaveToStream(own);
    // Enciphering in place adds no padding, so the size is exactly the 8-byte head plus the
    // packet.
    EXPECT_EQ(compactBytes(text).size(), 8 + own.Size());
}

TEST(EnDataContainer, DefaultCliperIsUsed)
{
    TEnDataContainer c;
    c.SetEnCodeKey(QStringLiteral("abc"));
    // Creating the cipher also switches EnCodeType to 1; this test never sets it itself.
    c.CreateDefaultCliper();
    ASSERT_NE(c.Cliper(), nullptr);
    EXPECT_EQ(c.EnCodeType(), 1);
    c.DataStr = "0123456789";
    const QString text = c.EnCodeStr();
    EXPECT_EQ(DeCodeStrByKey(QStringLiteral("abc"), text), QByteArray("0123456789"));
    // A new key reaches the cipher.
    c.SetEnCodeKey(QStringLiteral("xyz"));
    // The cipher object exists already, so the new key has to be handed on to it; otherwise the
    // next text would still be enciphered with abc.
    EXPECT_EQ(c.Cliper()->LastKey(), QByteArray("xyz"));
    EXPECT_EQ(DeCodeStrByKey(QStringLiteral("xyz"), c.EnCodeStr()), QByteArray("0123456789"));
}

TEST(EncryptFile, RoundTripAndHead)
{
    TBlowfish bf;
    bf.InitKey("file key");
    // The sizes cover a file with no data blocks, one ending in a part block, and one three bytes
    // longer than 64 KiB.
    for (int size : {0, 13, 65536 + 3}) {
        SCOPED_TRACE(size);
        QByteArray content(size, '\0');
        for (int i = 0; i < size; ++i)
            content[i] = char(i % 251);
        const QString plain = tempFile(QStringLiteral("plain.bin"));
        const QString enc = tempFile(QStringLiteral("enc.bin"));
        const QString back = tempFile(QStringLiteral("back.bin"));
        writeAll(plain, content);
        bf.EnCodeFile(plain, enc);
        const QByteArray e = readAll(enc);
        EXPECT_EQ(e.left(8), QByteArray("QZWZECDF"));
        QByteArray head(8, '\0');
        // After the 8-byte tag comes the cipher type, 2, the value TypeID() gives for Blowfish,
        // and at offset 4 of this part the plain size.
        head[0] = 2;
        std::memcpy(head.data() + 4, &size, 4);
        EXPECT_EQ(e.mid(8, 8).toHex(), head.toHex());
        // The content is rounded up to whole blocks: 13 bytes take 16, so the file has 32, and an
        // empty file is the 16-byte head alone.
        EXPECT_EQ(e.size(), 16 + (size + 7) / 8 * 8);
        if (size >= 8) {
            EXPECT_EQ(e.mid(16, 8), blowfishEcb("file key", content.left(8)));
        }
        bf.DeCodeFile(enc, back);
        // The padding is gone again because the head keeps the true size, here for example 13.
        EXPECT_EQ(readAll(back), content);
    }
}

TEST(EncryptFile, WrongFilesAreRefused)
{
    TBlowfish bf;
    bf.InitKey("file key");
    const QString plain = tempFile(QStringLiteral("p.bin"));
    const QString enc = tempFile(QStringLiteral("e.bin"));
    writeAll(plain, QByteArray(20, 'a'));
    bf.EnCodeFile(plain, enc);
    const QByteArray good = readAll(enc);
    struct Case {
        const char* Name;
        int Offset;
        char Value;
    };
    // Each case changes one byte of a good file. At offset 15 it is the top byte of the
    // little-endian size, so 20 becomes 0x7F000014, far more than the file holds.
    const Case cases[] = {{"tag", 0, 'X'}, {"cipher type", 8, 3}, {"compression", 10, 1}, {"size", 15, 0x7F}};
    for (const Case& c : cases) {
        QByteArray bad = good;
        bad[c.Offset] = c.Value;
        const QString badFile = tempFile(QStringLiteral("bad.bin"));
        writeAll(badFile, bad);
        const QString target = tempFile(QStringLiteral("target.bin"));
        // The target exists beforehand with known content. It must survive a refused file, so the
        // head has to be checked before the target is opened for writing.
        writeAll(target, "keep me");
        try {
            bf.DeCodeFile(badFile, target);
            ADD_FAILURE() << c.Name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("错误的加密文件")) << c.Name;
        }
        EXPECT_EQ(readAll(target), QByteArray("keep me")) << c.Name;
    }
}
