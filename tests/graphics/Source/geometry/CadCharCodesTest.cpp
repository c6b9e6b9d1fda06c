// Characters stored as codes in a drawing's texts: "\U+XXXX" and the
// double-byte "\M+NXXXX" of the numbered code pages, decoded; anything else
// (the "%%" codes too, and codes cut short) is kept as written.
#include "CadCharCodes.h"
#include "MTextFormat.h"

#include <gtest/gtest.h>

TEST(CadCharCodes, CodesBecomeTheirCharactersAndTheRestIsKept)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"plain", "plain"},
        {"\\U+4E2D\\U+6587", "中文"},
        {"\\U+4e2d", "中"},                         // either case of hex digit
        {"a\\U+0041b", "aAb"},
        {"\\U+D83D\\U+DE00", "\xF0\x9F\x98\x80"},  // a surrogate pair, two codes
        {"%%c20\\U+5F84%%d", "%%c20径%%d"},         // "%%" codes left for the text drawer
        {"%%u\\U+4E0B%%u %%o %%p %%% %%130", "%%u下%%u %%o %%p %%% %%130"},
        {"\\M+5D6D0", "中"},                        // 5: Simplified Chinese (GBK)
        {"\\M+1829F", "ぁ"},                        // 1: Japanese (Shift-JIS)
        {"\\M+2A440", "一"},                        // 2: Traditional Chinese (Big5)
        {"\\M+3B0A1", "가"},                        // 3: Korean (Wansung)
        {"\\M+48861", "가"},                        // 4: Korean (Johab)
        {"x\\M+5D6D0\\U+6587y", "x中文y"},
        // not codes: kept as written
        {"\\U+4E2", "\\U+4E2"},
        {"\\U+4E2G", "\\U+4E2G"},
        {"\\U4E2D", "\\U4E2D"},
        {"\\u+4E2D", "\\u+4E2D"},
        {"\\U+0000", "\\U+0000"},
        {"\\M+9D6D0", "\\M+9D6D0"},                 // no such code page
        {"\\M+5D6", "\\M+5D6"},
        {"\\M+50041", "\\M+50041"},                 // not a double-byte character there
        {"end\\", "end\\"},
        {"\\\\U+4E2D", "\\中"},                      // a text is no multi-line text: no escapes
        {"C:\\Users\\x", "C:\\Users\\x"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf8(c.In);
        EXPECT_EQ(DecodeCadCharCodes(in).toStdString(), c.Out) << c.In;
        EXPECT_EQ(HasCadCharCodes(in), in.contains(QStringLiteral("\\U+")) || in.contains(QStringLiteral("\\M+"))) << c.In;
    }
}

// A multi-line text decodes the same codes with the same decoder, and there an
// escaped backslash before "U+" is a backslash and the rest plain characters.
TEST(CadCharCodes, MultiLineTextsDecodeTheSameCodes)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"\\U+4E2D\\M+5CEC4", "中文"},
        {"{\\C1;\\M+5D6D0}x", "中x"},
        {"\\\\U+4E2D", "\\U+4E2D"},
        {"\\M+9D6D0", "\\M+9D6D0"},
        {"\\U+4E2", "\\U+4E2"},
    };
    for (const auto& c : cases) {
        QString text;
        for (const TMTextParagraph& p : ParseMTextFormats(QString::fromUtf8(c.In)))
            for (const TMTextRun& r : p)
                text += r.Text;
        EXPECT_EQ(text.toStdString(), c.Out) << c.In;
    }
}
