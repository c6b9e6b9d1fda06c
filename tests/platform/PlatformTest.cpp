/*
 * Checks the basic conversions the program rests on: text to and from the ANSI code page, GUIDs,
 * date numbers, streams and numbers as text. The code page is one setting for the whole process,
 * seen by all threads, so a test that changes it has to set GBK again for those that expect the
 * default. The C locale is shared in the same way and is put back by the test that switches it.
 */
#include "Classes.h"
#include "CodePage.h"
#include "DateUtils.h"
#include "Guid.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <thread>

TEST(CodePage, GbkIsTheDefaultAndRoundTrips)
{
    EXPECT_EQ(AnsiCodePage(), QStringLiteral("GBK"));
    EXPECT_EQ(ToAnsi(QStringLiteral("一")), QByteArray("\xD2\xBB"));
    EXPECT_EQ(FromAnsi(QByteArray("\xD2\xBB")), QStringLiteral("一"));
    const QString mixed = QStringLiteral("造价 Cost 123");
    EXPECT_EQ(FromAnsi(ToAnsi(mixed)), mixed);
    EXPECT_TRUE(ToAnsi(QString()).isEmpty());
}

TEST(CodePage, EachTextDecodesOnItsOwn)
{
    // a lead byte cut off at the end of one text must not join the next
    EXPECT_EQ(FromAnsi(QByteArray("a\xD2")), QStringLiteral("a"));
    // If the decoder kept the D2 left over from the call before, this byte would complete it to D2
    // BB and give the character.
    EXPECT_NE(FromAnsi(QByteArray("\xBB")), QStringLiteral("一"));
    EXPECT_EQ(FromAnsi(QByteArray("\xD2")), QString());
    EXPECT_EQ(FromAnsi(QByteArray("\xD2\xBB")), QStringLiteral("一"));
    // another code page is taken up at once, in this thread and in others
    ASSERT_TRUE(SetAnsiCodePage(QStringLiteral("Big5")));
    EXPECT_EQ(FromAnsi(QByteArray("\xA4\x40")), QStringLiteral("一"));
    QString other;
    // The new thread has never converted anything, so it shows that the page is not a setting of
    // the calling thread alone. join() must come before other is read.
    std::thread([&] { other = FromAnsi(QByteArray("\xA4\x40")); }).join();
    EXPECT_EQ(other, QStringLiteral("一"));
    ASSERT_TRUE(SetAnsiCodePage(QStringLiteral("GBK")));
    EXPECT_EQ(FromAnsi(QByteArray("\xD2\xBB")), QStringLiteral("一"));
}

TEST(CodePage, UnencodableCharactersAreReplacedAndUnknownPagesRefused)
{
    // The emoji has no GBK form. It must leave at least one byte behind, hence a size of 3 or
    // more, and must not swallow its neighbours.
    const QByteArray b = ToAnsi(QStringLiteral("a\U0001F600b"));
    ASSERT_GE(b.size(), 3);
    EXPECT_EQ(b.front(), 'a');
    EXPECT_EQ(b.back(), 'b');
    EXPECT_NE(FromAnsi(b), QStringLiteral("a\U0001F600b"));
    EXPECT_FALSE(SetAnsiCodePage(QStringLiteral("no-such-codepage")));
    // The refused name leaves the page that was set before in force.
    EXPECT_EQ(AnsiCodePage(), QStringLiteral("GBK"));
}

// ToAnsi gives what one encoder given the whole text gives, in every kind of
// code page: ASCII-keeping multi-byte and single-byte ones, shifting ones and
// UTF-16, texts with ASCII runs, broken and whole surrogate pairs.
TEST(CodePage, TextsEncodeAsOneEncoderWould)
{
    // Copying ASCII runs byte for byte is right for most of these pages but not for UTF-16LE,
    // where each takes two bytes. ISO-2022-JP also needs an escape sequence when the text changes
    // between Japanese and ASCII.
    const char* const pages[] = {"GBK", "GB18030", "Big5", "Shift_JIS", "EUC-KR", "windows-1252", "ISO-2022-JP", "UTF-16LE"};
    const QString texts[] = {
        QStringLiteral("plain <td>\r\n"),
        QStringLiteral("中文"),
        QStringLiteral("a中b文c"),
        QStringLiteral("中a"),
        QStringLiteral("a中"),
        QStringLiteral("é\u0080\u20AC x"),
        QStringLiteral("x\U0001F600y中"),
        QString(QChar(0xD83D)) + QStringLiteral("a中"),
        QStringLiteral("中") + QChar(0xDE00) + QStringLiteral("b"),
        QStringLiteral("m² 中\r\n<td>宋体</td>"),
    };
    for (const char* page : pages) {
        ASSERT_TRUE(SetAnsiCodePage(QString::fromLatin1(page))) << page;
        for (const QString& t : texts) {
            // An encoder carries state from one call to the next, such as half a surrogate pair,
            // so each text gets a new one.
            QStringEncoder whole(page);
            EXPECT_EQ(ToAnsi(t), whole.encode(t)) << page << " " << t.toStdString();
        }
    }
    ASSERT_TRUE(SetAnsiCodePage(QStringLiteral("GBK")));
}

TEST(Guid, TextFormParsesAndPrints)
{
    const QString text = QStringLiteral("{5204E3BC-158A-47D5-81B9-8CC4D4D64628}");
    const GUID g = StringToGUID(text);
    EXPECT_EQ(g.Data1, 0x5204E3BCu);
    EXPECT_EQ(g.Data2, 0x158A);
    EXPECT_EQ(g.Data3, 0x47D5);
    // Data4 takes the last two groups byte by byte in the order written: 81 B9, then 8C C4 D4 D6
    // 46 28.
    EXPECT_EQ(g.Data4[0], 0x81);
    EXPECT_EQ(g.Data4[7], 0x28);
    EXPECT_EQ(GUIDToString(g), text);
    EXPECT_EQ(GUIDToString(StringToGUID(text.toLower())), text);
}

TEST(Guid, MalformedTextRaisesAndNewGuidsDiffer)
{
    // In turn: empty, no braces, a letter that is not hexadecimal, a wrong separator, and one
    // digit too many.
    for (const char* bad : {"", "5204E3BC-158A-47D5-81B9-8CC4D4D64628", "{5204E3BC-158A-47D5-81B9-8CC4D4D6462G}",
                            "{5204E3BC_158A-47D5-81B9-8CC4D4D64628}", "{5204E3BC-158A-47D5-81B9-8CC4D4D646281}"})
        EXPECT_THROW(StringToGUID(QString::fromLatin1(bad)), EConvertError) << bad;
    const GUID a = CreateGUID(), b = CreateGUID();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsNull());
    // 32 digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(GUIDToString(a).size(), 38);
}

TEST(DateTime, DelphiEpochAndFractions)
{
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    // January 1, 1900 is two days after day 0, and noon adds half a day.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2026, 1, 5, 6), 46027.25);
    const QDateTime back = QDateTimeFromDateTime(46027.25);
    EXPECT_EQ(back.date(), QDate(2026, 1, 5));
    EXPECT_EQ(back.time(), QTime(6, 0));
    // Before the epoch the time is a positive fraction of a negative day.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);
    EXPECT_EQ(QDateTimeFromDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_FALSE(QDateTimeFromDateTime(std::nan("")).isValid());
}

TEST(Streams, ReadBufferRaisesOnShortInputAndFilesReportErrors)
{
    TMemoryStream ms;
    const char data[] = "abc";
    ms.WriteBuffer(data, 3);
    EXPECT_EQ(ms.Size(), 3);
    ms.SetPosition(1);
    char buf[4] = {};
    // Two bytes are left after position 1, so asking for three must raise and not return a short
    // read.
    EXPECT_THROW(ms.ReadBuffer(buf, 3), EReadError);
    ms.SetPosition(0);
    // The failed read must leave the position at 0, since the next line reads all three bytes
    // without setting it again.
    EXPECT_THROW(ms.ReadBytes(4), EReadError);
    EXPECT_EQ(ms.ReadBytes(3), QByteArray("abc"));

    const QString missing = TestEnv::Root() + QStringLiteral("/missing.bin");
    try {
        TFileStream fs(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \"") + missing));
    }
    EXPECT_THROW(TFileStream(TestEnv::Root() + QStringLiteral("/no/dir/x"), fmCreate), EFCreateError);
}

TEST(Streams, FileStreamRoundTripAndCopy)
{
    const QString path = TestEnv::Root() + QStringLiteral("/f.bin");
    {
        // The block closes the file stream before the file is loaded again below.
        TFileStream fs(path, fmCreate);
        TMemoryStream src;
        QByteArray big(200000, 'x');
        big[199999] = 'z';
        src.LoadFromBytes(big);
        // A count of 0 stands for the whole source, not for nothing. The different last byte shows
        // that the end of the data arrived too.
        EXPECT_EQ(fs.CopyFrom(src, 0), 200000);
    }
    TMemoryStream back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.Size(), 200000);
    EXPECT_EQ(back.Memory()[199999], 'z');
    EXPECT_EQ(back.Position(), 0);
}

TEST(NumberText, FloatToStrAndBackIgnoreTheLocale)
{
    // Numbers are written with at most 15 significant digits; 1e15 would need 16 and changes to
    // exponent form. The way back is compared as text, because 0.333333333333333 is no longer
    // exactly 1/3.
    struct Case {
        double v;
        const char* text;
    } cases[] = {{0, "0"}, {12.5, "12.5"}, {-0.25, "-0.25"}, {1.0 / 3, "0.333333333333333"}, {1e20, "1E20"},
                 {1.5e-7, "1.5E-7"}, {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {0.0001, "0.0001"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToStr(c.v), QString::fromLatin1(c.text));
        EXPECT_EQ(FloatToStr(StrToFloat(QString::fromLatin1(c.text))), QString::fromLatin1(c.text));
    }
    double d;
    EXPECT_FALSE(TryStrToFloat(QStringLiteral("1,5"), d));
    EXPECT_FALSE(TryStrToFloat(QStringLiteral("abc"), d));
    EXPECT_TRUE(TryStrToFloat(QStringLiteral(" 2.5 "), d));
    EXPECT_EQ(d, 2.5);
    EXPECT_THROW(StrToFloat(QStringLiteral("x")), EConvertError);
}

TEST(NumberText, Integers)
{
    EXPECT_EQ(StrToIntDef(QStringLiteral("42"), 0), 42);
    EXPECT_EQ(StrToIntDef(QStringLiteral("-7"), 0), -7);
    EXPECT_EQ(StrToIntDef(QStringLiteral("$FF"), 0), 255);
    EXPECT_EQ(StrToIntDef(QStringLiteral("0x10"), 0), 16);
    // 4294967296 is 2 to the power 32, one more than 32 bits can hold. It must give the default
    // and not wrap round to 0.
    EXPECT_EQ(StrToIntDef(QStringLiteral("4294967296"), -1), -1);
    EXPECT_EQ(StrToIntDef(QStringLiteral("1.5"), -1), -1);
    EXPECT_EQ(StrToInt64Def(QStringLiteral("4294967296"), 0), 4294967296LL);
    EXPECT_THROW(StrToInt(QStringLiteral("")), EConvertError);
}

TEST(NumberText, CommaLocaleChangesNothing)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The text behind the returned pointer may be overwritten by the next setlocale call, so it is
    // copied first.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 locale not generated";
    // These checks are EXPECT and not ASSERT, so a failure still reaches the line that restores
    // the locale.
    EXPECT_EQ(FloatToStr(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(FloatToStr(1.5e-7), QStringLiteral("1.5E-7"));
    EXPECT_EQ(StrToFloat(QStringLiteral("0.25")), 0.25);
    std::setlocale(LC_ALL, saved.c_str());
}
