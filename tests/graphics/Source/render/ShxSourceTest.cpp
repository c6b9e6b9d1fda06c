/*
 * Checks the way from readable font source to finished font: text is parsed into shapes, Hershey
 * glyphs can be added to them, and WriteShx turns the result into one of three binary layouts,
 * which TShxFontLib::Parse must read back unchanged. The first tests work on small sources given
 * in the code. The later ones need the built fonts, and the comparison with their sources also
 * needs the source texts and the Hershey data on disk. The last two interpret character by
 * character to find missing strokes, wrong advances and logged errors.
 */
#include "ShxFontManager.h"
#include "ShxTestFonts.h"
#include "SysDir.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace ShxTest;

namespace {

// A file that cannot be opened gives an empty array, just like an empty file, so a caller has to
// check for content where that matters.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The closing slash is needed because callers append the file name directly.
QString FontsDir() { return SysDir().System() + QStringLiteral("Fonts/"); }

// The folder of the font sources in the source tree.
QString SourcesDir() { return QStringLiteral(KORVANE_SHX_SOURCES); }

} // namespace

TEST(ShxSource, ParsesTheReadableForm)
{
    // Byte values are decimal unless they begin with 0, which makes them hexadecimal: 014 is 0x14
    // and 0A2 is 0xA2. Shape numbers and escape ranges are hexadecimal without a prefix. Brackets
    // only group values, and a definition may run over several lines.
    const TShxSource s = ParseShxSource(QByteArrayLiteral("# comment\n"
                                                          "kind bigfont\n"
                                                          "escape 81 fe\n"
                                                          "*0000,Info\n"
                                                          "8,2,0,0\n"
                                                          "*D6D0,\n"
                                                          "2,8,(-3,5),1,014,0x1F,\n"
                                                          "  10,(200,0A2),255,-128,0\n"));
    EXPECT_EQ(s.Kind, QStringLiteral("bigfont"));
    ASSERT_EQ(s.Escapes.size(), 1u);
    EXPECT_EQ(s.Escapes[0], (std::pair<uint16_t, uint16_t>(0x81, 0xFE)));
    ASSERT_EQ(s.Shapes.size(), 2u);
    EXPECT_EQ(s.Shapes[0].Name, QByteArrayLiteral("Info"));
    EXPECT_EQ(s.Shapes[1].Number, 0xD6D0);
    EXPECT_TRUE(s.Shapes[1].Name.isEmpty());
    // A value may be written signed or unsigned, so -128 and 255 are the outermost ones accepted;
    // 300 and -129 are refused below.
    EXPECT_EQ(s.Shapes[1].Bytes, Bytes({2, 8, -3, 5, 1, 0x14, 0x1F, 10, 200, 0xA2, 255, -128, 0}));
    // Definition puts the name and its closing zero in front of the bytes. The name is empty here,
    // so the first byte is 0.
    EXPECT_EQ(s.Shapes[1].Definition(), Bytes({0, 2, 8, -3, 5, 1, 0x14, 0x1F, 10, 200, 0xA2, 255, -128, 0}));

    const struct {
        const char* text;
        const char* why;
    } bad[] = {{"kind vector\n", "line 1"},
               {"*41,A\n0\n", "four hexadecimal"},
               {"*0041,A\n2,300\n", "bad byte '300'"},
               {"*0041,A\n2,-129\n", "bad byte"},
               {"\n\n*0041,A\n2,x\n", "line 4"}};
    for (const auto& b : bad) {
        try {
            ParseShxSource(b.text);
            ADD_FAILURE() << b.text;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(b.why))) << e.Message().toStdString();
        }
    }
}

// The three kinds, byte for byte.
TEST(ShxSource, WritesTheThreeKindsByteExact)
{
    TShxSource s;
    // The numbers are out of order: index and definitions keep the order of the source, while the
    // last number in the shape header is the greatest one, 0x41, not the final 0x30.
    s.Shapes = {{0, QByteArrayLiteral("F"), Bytes({6, 2, 0, 0})}, {0x41, QByteArray(), Bytes({0x14, 0})},
                {0x30, QByteArrayLiteral("z"), Bytes({0})}};

    s.Kind = QStringLiteral("shape");
    EXPECT_EQ(WriteShx(s), QByteArrayLiteral("Korvane shapes 1.0\r\n\x1a") +
                               Bytes({0x00, 0x00, 0x41, 0x00, 0x03, 0x00,              // first, last, count
                                      0x00, 0x00, 0x06, 0x00, 0x41, 0x00, 0x03, 0x00,  // index
                                      0x30, 0x00, 0x03, 0x00,                          //
                                      'F', 0, 6, 2, 0, 0, 0, 0x14, 0, 'z', 0, 0}));

    s.Kind = QStringLiteral("bigfont");
    s.Escapes = {{0xA1, 0xFE}};
    // Header 22 bytes, then 6 + 4 + 3 * 8 = 34 bytes before the definitions at 56.
    EXPECT_EQ(WriteShx(s), QByteArrayLiteral("Korvane bigfont 1.0\r\n\x1a") +
                               Bytes({0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0xA1, 0x00, 0xFE, 0x00,  //
                                      0x00, 0x00, 0x06, 0x00, 56, 0x00, 0x00, 0x00,              //
                                      0x41, 0x00, 0x03, 0x00, 62, 0x00, 0x00, 0x00,              //
                                      0x30, 0x00, 0x03, 0x00, 65, 0x00, 0x00, 0x00,              //
                                      'F', 0, 6, 2, 0, 0, 0, 0x14, 0, 'z', 0, 0}));

    // The escape range set for the big font is still there and must leave no trace in this layout.
    s.Kind = QStringLiteral("unifont");
    EXPECT_EQ(WriteShx(s), QByteArrayLiteral("Korvane unifont 1.0\r\n\x1a") +
                               Bytes({0x03, 0x00, 0x00, 0x00, 0x06, 0x00, 'F', 0, 6, 2, 0, 0,  //
                                      0x41, 0x00, 0x03, 0x00, 0, 0x14, 0,                    //
                                      0x30, 0x00, 0x03, 0x00, 'z', 0, 0}));

    // What cannot be stored is refused.
    TShxSource noInfo;
    // The information record has a fixed place right after the count, so a Unicode font without
    // shape 0000 cannot be laid out.
    noInfo.Kind = QStringLiteral("unifont");
    noInfo.Shapes = {{0x41, QByteArray(), Bytes({0})}};
    EXPECT_THROW(WriteShx(noInfo), Exception);
    TShxSource tooLong;
    // Sizes are 16-bit fields with 65535 as their greatest value, so 70000 bytes do not fit.
    tooLong.Shapes = {{0x41, QByteArray(), QByteArray(70000, '\x10')}};
    EXPECT_THROW(WriteShx(tooLong), Exception);
}

// Each written kind reads back into the definitions it was written from.
TEST(ShxSource, WrittenFontsReadBack)
{
    for (const QString& kind : {QStringLiteral("shape"), QStringLiteral("bigfont"), QStringLiteral("unifont")}) {
        // Two shapes are given and three are read back, as the helper adds the information record
        // with 12 above and 3 below.
        TShxSource s = Source(kind, 12, 3, {{0x41, Bytes({0x14, 0})}, {0xD6D0, Bytes({2, 8, 1, 1, 0})}});
        auto f = TShxFontLib::Parse(WriteShx(s), QStringLiteral("rt.shx"));
        EXPECT_EQ(f->FontType(), kind);
        EXPECT_EQ(f->FontCount(), 3);
        EXPECT_EQ(f->TopHeight(), 12);
        EXPECT_EQ(f->BottomHeight(), 3);
        for (const TShxShape& sh : s.Shapes)
            EXPECT_EQ(f->GetFontDefine(ShxCode(sh.Number)), sh.Definition()) << kind.toStdString();
    }
}

TEST(ShxSource, HersheyGlyphsBecomePenMoves)
{
    // Two glyphs: a blank 16 wide, and two strokes of an L, bounds -9 to 3.
    const QByteArray jhf = "  699  1JZ\n"
                           "  502  6IUNFN[ RN[V[\n";
    TShxSource s;
    AddHersheyGlyphs(s, jhf, 32, 33);
    ASSERT_EQ(s.Shapes.size(), 2u);
    EXPECT_EQ(s.Shapes[0].Number, 32);
    EXPECT_EQ(s.Shapes[0].Bytes, Bytes({2, 8, 16, 0, 0}));
    EXPECT_EQ(s.Shapes[1].Name, QByteArrayLiteral("!"));
    // Up, to (5,21), down, to (5,0), up; then down at (5,0) again, to (13,0); up, advance 12.
    EXPECT_EQ(s.Shapes[1].Bytes, Bytes({2, 8, 5, 21, 1, 9, 0, -21, 0, 0, 2, 1, 9, 8, 0, 0, 0, 2, 8, -1, 0, 0}));
    // Three pairs are announced but one is given.
    EXPECT_THROW(AddHersheyGlyphs(s, "  699  3JZ", 32, 32), Exception);
}

// The fonts shxgen wrote at build time are what their sources say.
TEST(ShxSource, BuiltFontsReadBackIntoTheirSources)
{
    const struct {
        const char* name;
        bool hershey;
    } fonts[] = {{"unitest", false}, {"txt", true}};
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.name);
        TShxSource src = ParseShxSource(ReadFile(SourcesDir() + QLatin1String(f.name) + QStringLiteral(".shxsrc")));
        // The Hershey glyphs are not part of the source text and have to be added here. WriteShx
        // keeps the order of the shapes, so adding them in another order than the build did would
        // fail the byte comparison.
        if (f.hershey) {
            const QByteArray jhf = ReadFile(QStringLiteral("/usr/share/hershey-fonts/rowmans.jhf"));
            AddHersheyGlyphs(src, jhf, 32, 126);
            AddLatin1Glyphs(src, jhf);
        }
        const QByteArray file = ReadFile(FontsDir() + QLatin1String(f.name) + QStringLiteral(".shx"));
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(file, WriteShx(src));
        auto lib = TShxFontLib::Parse(file, QLatin1String(f.name));
        // This holds only if no code occurs twice in the source, since a repeated one is counted
        // once.
        EXPECT_EQ(lib->FontCount(), static_cast<int>(src.Shapes.size()));
        for (const TShxShape& sh : src.Shapes)
            EXPECT_EQ(lib->GetFontDefine(ShxCode(sh.Number)), sh.Definition());
    }
    EXPECT_TRUE(QFile::exists(FontsDir() + QStringLiteral("txt-LICENSE.txt")));
    EXPECT_TRUE(QFile::exists(FontsDir() + QStringLiteral("hztxt-LICENSE.txt")));
}

TEST(ShxSource, EveryAsciiCharacterOfTxtHasStrokes)
{
    TLogScope log;
    TShxFontManager m;
    TShxFontLib* txt = m.GetFontLib(QStringLiteral("txt"));
    ASSERT_TRUE(txt);
    EXPECT_EQ(txt->FontType(), QStringLiteral("shape"));
    EXPECT_EQ(txt->TopHeight(), 21);
    EXPECT_EQ(txt->BottomHeight(), 7);
    for (int c = 32; c <= 0x81; ++c) {
        if (c == 127)
            continue;  // 007F is the degree sign, drawn below
        TDraw* d = txt->GetBuffer(ShxCode(c));
        ASSERT_TRUE(d) << c;
        EXPECT_GT(d->EndPointF.X, 0) << c;
        // The pen has to return to the base line, or the characters placed after this one would be
        // shifted up or down.
        EXPECT_NEAR(d->EndPointF.Y, 0, 1e-4) << c;
        if (c != 32) {
            EXPECT_FALSE(d->DrawStyle.empty()) << c;
        }
    }
    for (const char* code : {"007F", "0080", "0081"}) {
        TDraw* d = txt->GetBuffer(QLatin1String(code));
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->DrawStyle.empty());
        EXPECT_NEAR(d->EndPointF.Y, 0, 1e-4) << code;
    }
    // The Latin-1 signs and letters, each with strokes inside the font's
    // lines (a turned "¡" and "¿", "µ" and the cedillas reach below the base line).
    for (int c = 0xA1; c <= 0xFF; ++c) {
        TDraw* d = txt->GetBuffer(ShxCode(c));
        ASSERT_TRUE(d) << c;
        EXPECT_GT(d->EndPointF.X, 0) << c;
        EXPECT_NEAR(d->EndPointF.Y, 0, 1e-4) << c;
        ASSERT_FALSE(d->DrawStyle.empty()) << c;
        // These arrays hold the ends of lines. Arcs have arrays of their own and are not covered
        // by the limits below.
        for (const auto* pts : {&d->BeginPoint, &d->EndPoint})
            for (const TVec2& p : *pts) {
                // The cache draws 21 font units as 100, so 7.5 units come to about 35.7: the
                // font's 7 below the base line and half a unit to spare. Upwards, 28.5 units leave
                // room for accents over the capitals.
                EXPECT_GE(p.Y, -7.5 * 100 / 21) << c;
                EXPECT_LE(p.Y, 28.5 * 100 / 21) << c;
                EXPECT_GE(p.X, -1.5 * 100 / 21) << c;
                EXPECT_LE(p.X, d->EndPointF.X + 1.5 * 100 / 21) << c;
            }
    }
    // This code lies just before the range of the loop and has to exist, but no strokes are asked
    // of it.
    EXPECT_NE(txt->GetBuffer(QStringLiteral("00A0")), nullptr);
    // "²" is a raised "2" at 0.6 of its size: its strokes lie over the top
    // half of the capitals' height.
    {
        TDraw* two = txt->GetBuffer(QStringLiteral("00B2"));
        TDraw* full = txt->GetBuffer(QStringLiteral("0032"));
        ASSERT_TRUE(two && full);
        EXPECT_NEAR(two->EndPointF.X, 0.6 * full->EndPointF.X, 1e-3);
        for (const TVec2& p : two->BeginPoint)
            EXPECT_GT(p.Y, 8.0 * 100 / 21);
    }
    // The degree sign is one octant arc, the diameter two bulges and lines.
    EXPECT_EQ(txt->GetBuffer(QStringLiteral("007F"))->DrawStyle, std::vector<int32_t>{1});
    EXPECT_EQ(txt->GetBuffer(QStringLiteral("0081"))->DrawStyle, (std::vector<int32_t>{1, 1, 0}));
    // A character that is cut short leaves a log line, so an empty log shows that the ones above
    // were interpreted to their end.
    EXPECT_TRUE(log.Log->Lines().isEmpty()) << log.Log->Lines().join(QLatin1Char('\n')).toStdString();
}

TEST(ShxSource, EveryGB2312CharacterOfHztxtHasStrokes)
{
    TLogScope log;
    TShxFontManager m;
    TShxFontLib* hz = m.GetFontLib(QStringLiteral("hztxt"));
    ASSERT_TRUE(hz);
    EXPECT_EQ(hz->FontType(), QStringLiteral("bigfont"));
    EXPECT_EQ(hz->TopHeight() + hz->BottomHeight(), 100);
    EXPECT_EQ(hz->FontCount(), 7446);  // 682 symbols, 6763 hanzi and the information record
    int count = 0;
    // The 87 lead bytes and 94 trail bytes make 8178 places, of which 7445 are filled, so the gaps
    // have to be passed over.
    for (int lead = 0xA1; lead <= 0xF7; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const QString code = ShxCode(lead << 8 | trail);
            if (!hz->HasCode(code))
                continue;
            ++count;
            TDraw* d = hz->GetBuffer(code);
            ASSERT_TRUE(d) << code.toStdString();
            // The 88 units above the base line are drawn as 100, so an advance of 100 units
            // becomes 100 / 0.88, about 113.64.
            EXPECT_NEAR(d->EndPointF.X, 100.0 / 0.88, 1e-4) << code.toStdString();  // full width: the em box, 88 above
            if (code != QLatin1String("A1A1")) {  // the ideographic space
                EXPECT_FALSE(d->DrawStyle.empty()) << code.toStdString();
            }
        }
    // One less than FontCount, which includes the information record, so no character lies outside
    // the range scanned here.
    EXPECT_EQ(count, 7445);
    // 中 (D6D0) and 啊 (B0A1), the first hanzi, are there.
    EXPECT_TRUE(hz->HasCode(QStringLiteral("d6d0")));
    EXPECT_TRUE(hz->HasCode(QStringLiteral("B0A1")));
    EXPECT_TRUE(log.Log->Lines().isEmpty());
}
