/*
 * Exercises the shared helper functions: rounding and number text, string handling, files and
 * versions, and system services such as ODBC, locking and message boxes. Most tests run a table of
 * inputs and expected results through one function, so a new case is one more row. Some system
 * tests change state of the whole process, such as environment variables and the Qt message
 * handler, and clear or restore it before they end. Prompts are answered by a scripted service or,
 * for the real box, by a timer that plays the user.
 */
#include "Prompt.h"
#include "SysFuns.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <thread>

// This test program's own file version, read back by GetFileVersion.
KV_FILE_VERSION_INFO("2.7.0.15")

namespace {

// Lets the tables hold plain UTF-8 literals, Chinese text included, and turns them into QString
// only at the call.
QString U(const char* s) { return QString::fromUtf8(s); }

// ---- numbers

TEST(SysFunsNumbers, RoundDecimalsHalfAwayFromZero)
{
    struct {
        double X;
        // The number of decimals. A negative value does not round to tens: 123.456 with -1 gives
        // 123, not 120.
        int N;
        double Expected;
    } cases[] = {
        {2.345, 2, 2.35}, {-2.345, 2, -2.35}, {2.344, 2, 2.34}, {0.5, 0, 1}, {-0.5, 0, -1}, {1.25, 1, 1.3},
        {0, 3, 0},       {123.456, -1, 123}, // no factor for N <= 0
        {1.0049999, 2, 1.0},
    };
    // This comparison allows a few units in the last place, since values such as 2.35 have no
    // exact binary form.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(RoundDecimals(c.X, c.N), c.Expected) << c.X << " " << c.N;
    EXPECT_DOUBLE_EQ(RoundDefault(0.2345678), 0.23457);
    EXPECT_DOUBLE_EQ(RoundDefault(-0.2345678), -0.23457);
}

// From 2^52 / 10^N on, every x * 10^N is a whole number: adding the 0.500001
// there moved it up one unit. Below, the old rule rounds halves away from zero.
TEST(SysFunsNumbers, RoundDecimalsAroundTwoToThe52)
{
    struct {
        double X;
        int N;
        const char* Text;  // FormatFloatRound (X, 20, N)
        // 2^52 is 4503599627370496, so the rows lie just below, on and above that number divided
        // by 10^N: for two decimals the limit is 45035996273704.96.
        bool Whole;        // X * 10^N >= 2^52: X comes back as it is
    } cases[] = {
        {4503599627370495.5, 0, "4503599627370496", false},
        {4503599627370496.0, 0, "4503599627370496", true},
        {4503599627370497.0, 0, "4503599627370497", true},
        {9007199254740991.0, 0, "9007199254740991", true},
        {-4503599627370497.0, 0, "-4503599627370497", true},
        {450359962737049.56, 1, "450359962737049.6", false},
        {450359962737049.6, 1, "450359962737049.6", true},
        {450359962737049.7, 1, "450359962737049.7", true},
        {900719925474099.1, 1, "900719925474099.1", true},
        {45035996273704.95, 2, "45035996273704.96", false},
        {45035996273704.96, 2, "45035996273704.96", true},
        {45035996273704.97, 2, "45035996273704.97", true},
        {45558518473680.0, 2, "45558518473680.00", true},
        {-45558518473680.0, 2, "-45558518473680.00", true},
        {90071992547409.9, 2, "90071992547409.91", true},
        {4503599627370.495, 3, "4503599627370.495", false},
        {4503599627370.496, 3, "4503599627370.496", true},
        {4503599627370.497, 3, "4503599627370.497", true},
        {450359962737.04956, 4, "450359962737.0496", false},
        {450359962737.0496, 4, "450359962737.0496", true},
        {450359962737.0499, 4, "450359962737.0499", true},
        {900719925474.0991, 4, "900719925474.0991", true},
    };
    for (const auto& c : cases) {
        // The text has to be right even where X itself comes back unchanged: the double nearest to
        // 90071992547409.9 is 90071992547409.90625, so two decimals print as .91.
        EXPECT_EQ(FormatFloatRound(c.X, 20, c.N).toStdString(), c.Text);
        // Compared exactly, because a tolerance of a few units in the last place would hide the
        // shift by one unit that this looks for.
        if (c.Whole)
            EXPECT_EQ(RoundDecimals(c.X, c.N), c.X) << c.Text;
    }
    // The same rule at the default factor (5 decimals).
    EXPECT_EQ(RoundDefault(45035996273.70497), 45035996273.70497);
    // Just below the limit: times 10^5 this is about 4503599627370495.6, so it is still rounded,
    // to ...496.
    EXPECT_EQ(RoundDefault(45035996273.704956), 45035996273.70496);
}

TEST(SysFunsNumbers, FloatComparisonsUseTheTolerance)
{
    EXPECT_TRUE(FloatEqual(1.0, 1.00009));
    EXPECT_FALSE(FloatEqual(1.0, 1.0002));
    EXPECT_TRUE(FloatEqual(1.0, 1.0001));  // the double difference lies just below 0.0001
    // FloatLess uses the tolerance too: these two values count as equal, so neither is less than
    // the other.
    EXPECT_FALSE(FloatLess(1.0, 1.00005));
    EXPECT_TRUE(FloatLess(1.0, 1.001));
    EXPECT_FALSE(FloatLess(1.001, 1.0));
    EXPECT_EQ(MaxFloat(1.5, -2), 1.5);
    EXPECT_EQ(MinFloat(1.5, -2), -2);
    EXPECT_EQ(MaxInteger(3, 7), 7);
    EXPECT_EQ(MinInteger(3, 7), 3);
    double a = 1, b = 2;
    SwapFloat(a, b);
    EXPECT_EQ(a, 2);
    int32_t i = 1, j = 2;
    SwapInteger(i, j);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 1);
}

TEST(SysFunsNumbers, SafeStrToFloatNeverFails)
{
    struct {
        // Text that is not wholly a number gives 0, so a caller can't tell "abc" from "0". Blanks
        // are accepted in front but not behind: "\t7" gives 7 and "1.5 " gives 0. An overflow such
        // as 1e400 also gives 0, not infinity.
        const char* Text;
        double Expected;
    } cases[] = {
        {"1.5", 1.5},   {"  -2.25", -2.25}, {"1e3", 1000}, {"+4", 4}, {"", 0},   {"abc", 0}, {"1.5x", 0},
        {"1,5", 0},     {"1.5 ", 0},        {"1e400", 0},  {"nan", 0}, {"inf", 0}, {"\t7", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeStrToFloat(U(c.Text)), c.Expected) << c.Text;
    // Halves go to the even neighbour here, unlike in RoundDecimals: 2.5 gives 2 and 3.5 gives 4.
    // A value too large for 32 bits is held at the limit, as 1e20 shows.
    EXPECT_EQ(StrToIntRound(U("2.5")), 2);
    EXPECT_EQ(StrToIntRound(U("3.5")), 4);
    EXPECT_EQ(StrToIntRound(U("-2.5")), -2);
    EXPECT_EQ(StrToIntRound(U("2.6")), 3);
    EXPECT_EQ(StrToIntRound(U("x")), 0);
    EXPECT_EQ(StrToIntRound(U("1e20")), INT32_MAX);
}

TEST(SysFunsNumbers, TrimmedNumberText)
{
    struct {
        // Trailing zeros and a bare point are dropped, and a value that rounds to nothing loses
        // its sign. Halves are not pushed away from zero as in RoundDecimals: 2.5 without decimals
        // gives "2". Negative N acts like 0.
        double X;
        int N;
        const char* Expected;
    } cases[] = {
        {12.5, 4, "12.5"},  {3.0, 2, "3"},       {3.0, 0, "3"},     {100, 2, "100"},  {-12.3456, 2, "-12.35"},
        {0.00001, 4, "0"},  {-0.00001, 4, "0"},  {2.5, 0, "2"},     {0.1, 20, "0.10000000000000000555"},
        {1e20, 0, "100000000000000000000"},      {-7.25, -1, "-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStrTrim(c.X, c.N), U(c.Expected)) << c.X << " " << c.N;
    EXPECT_EQ(FloatToStrTrimDef(1.23456), U("1.2346"));
    EXPECT_EQ(FloatToStrShort(10.0), U("10"));
    // The second argument does not pad the text: two decimals in a width of 10 still give four
    // characters.
    EXPECT_EQ(FormatFloatRound(2.345, 10, 2), U("2.35"));
    EXPECT_EQ(FormatFloatRound(-2.345, 10, 2), U("-2.35"));
    EXPECT_EQ(FormatFloatRound(3, 10, 3), U("3.000"));
    EXPECT_EQ(FormatFloatBlankZero(0, 10, 2), QString());
    // The double for 1.005 lies slightly below it, yet the result is 1.01, because the rounding
    // adds a little more than one half.
    EXPECT_EQ(FormatFloatBlankZero(1.005, 10, 2), U("1.01"));
}

TEST(SysFunsNumbers, FloatToStrMaxLenCutsLongText)
{
    // Zero gives empty text. Otherwise the number is written with the given decimals and then cut,
    // not rounded, to the length: 123456789012.5000 has 17 characters and loses two, while
    // 12345678901234.5000 has 19, loses its four decimals and keeps the point.
    EXPECT_EQ(FloatToStrMaxLen(0, 15, 4), QString());
    EXPECT_EQ(FloatToStrMaxLen(1.5, 15, 4), U("1.5000"));
    EXPECT_EQ(FloatToStrMaxLen(-0.25, 15, 4), U("-0.2500"));
    // Two characters too long: the excess is cut.
    EXPECT_EQ(FloatToStrMaxLen(123456789012.5, 15, 4), U("123456789012.50"));
    // Four or more too long: the last four characters are cut.
    EXPECT_EQ(FloatToStrMaxLen(12345678901234.5, 15, 4), U("12345678901234."));
}

TEST(SysFunsNumbers, ZeroPadAndHex)
{
    EXPECT_EQ(ZeroPadInt(42, 5), U("00042"));
    // The width cuts as well as pads: of 4567 only the last three digits stay. A width of 20 is
    // held at 16, as the next case shows.
    EXPECT_EQ(ZeroPadInt(4567, 3), U("567"));
    EXPECT_EQ(ZeroPadInt(7, 20), U("0000000000000007"));
    EXPECT_EQ(ZeroPadInt(7, 0), QString());
    // Reading stops at the first character that is no hex digit, so "1Ag" gives 0x1A, which is 26.
    // The result has 32 bits: FFFFFFFF becomes -1, and of nine digits the first one falls off the
    // top.
    struct {
        const char* Text;
        int32_t Expected;
    } hex[] = {{"ff", 255}, {"1Ag", 26}, {"", 0}, {"xyz", 0}, {"FFFFFFFF", -1}, {"123456789", 0x23456789}};
    for (const auto& c : hex)
        EXPECT_EQ(HexToInt(U(c.Text)), c.Expected) << c.Text;
}

TEST(SysFunsNumbers, MoneyToChinese)
{
    // A run of zeros inside the number is spoken once: 1001 has a single 零. The closing 整 appears
    // only when there are no fen, so 0.3 has it and 0.05 does not.
    struct {
        double Amount;
        const char* Expected;
    } cases[] = {
        {0, "零圆整"},
        {1.5, "壹圆伍角整"},
        {100, "壹佰圆整"},
        {-0.5, "负伍角整"},
        {0.05, "伍分"},
        {0.3, "叁角整"},
        {10.05, "壹拾圆零伍分"},
        {1001, "壹仟零壹圆整"},
        {12345.67, "壹万贰仟叁佰肆拾伍圆陆角柒分"},
        {100000000, "壹亿圆整"},
        {100010000, "壹亿零壹万圆整"},
        {1.005, "壹圆零壹分"},  // fen rounds up from 100.50001
        {-0.001, "零圆整"},     // rounds to nothing: no sign
        {9999999999999.99, "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖圆玖角玖分"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MoneyToChinese(c.Amount), U(c.Expected)) << c.Amount;
    // The largest row above has thirteen digits before the point. 1e13 has fourteen and must raise
    // with either sign, as there is no unit left for the extra digit.
    EXPECT_THROW(MoneyToChinese(1e13), EConvertError);
    EXPECT_THROW(MoneyToChinese(-1e13), EConvertError);
}

// ---- text

TEST(SysFunsText, TrimAndCut)
{
    // Tabs and line ends count as blanks, so the same text shows which end each function trims and
    // that RemoveBlanks also takes the one in the middle.
    const QString s = QStringLiteral("\t a b \r\n");
    EXPECT_EQ(TrimLeftStr(s), U("a b \r\n"));
    EXPECT_EQ(TrimStr(s), U("a b"));
    EXPECT_EQ(RemoveBlanks(s), U("ab"));
    EXPECT_EQ(StrLeft(U("abcdef"), 2), U("ab"));
    EXPECT_EQ(StrRight(U("abcdef"), 2), U("ef"));
    // Lengths beyond the text give all of it, and zero or less gives none, so callers need not
    // check the length first.
    EXPECT_EQ(StrLeft(U("ab"), 5), U("ab"));
    EXPECT_EQ(StrRight(U("ab"), 5), U("ab"));
    EXPECT_EQ(StrLeft(U("ab"), -1), QString());
    EXPECT_EQ(StrRight(U("ab"), 0), QString());

    QString t = U("a=b=c");
    // Returns the part before the separator and removes both from t, so repeated calls walk
    // through a list. When no separator is left, the rest is returned and t becomes empty, which
    // ends such a loop.
    EXPECT_EQ(FetchToken(t, QLatin1Char('=')), U("a"));
    EXPECT_EQ(t, U("b=c"));
    EXPECT_EQ(FetchToken(t, QLatin1Char(';')), U("b=c"));
    EXPECT_EQ(t, QString());
}

TEST(SysFunsText, SplitToStrings)
{
    // A separator closes an item instead of standing between two. So ",a,,b," gives no empty item
    // after its last comma, "a,," gives one, a lone "," gives one empty item, and empty text gives
    // no items.
    struct {
        const char* Text;
        QStringList Expected;
    } cases[] = {
        {",a,,b,", {"", "a", "", "b"}},
        {"a,b", {"a", "b"}},
        {"a", {"a"}},
        {"", {}},
        {",", {""}},
        {"a,,", {"a", ""}},
    };
    for (const auto& c : cases) {
        QStringList list{"old"};
        SplitToStrings(list, U(c.Text), QLatin1Char(','));
        EXPECT_EQ(list, c.Expected) << c.Text;
    }
}

TEST(SysFunsText, StripCharacters)
{
    // Tab, line feed and carriage return stay because they shape the text; 0x01 and 0x1F go.
    EXPECT_EQ(StripControlChars(U("a\x01\tb\n\r\x1f c")), U("a\tb\n\r c"));
    EXPECT_EQ(StripControlChars(U("plain")), U("plain"));
    // Notes in brackets and blanks are dropped, and the remaining lines are joined by "+". Two
    // breaks in a row give one "+", and a break at the end gives none.
    EXPECT_EQ(StripBracketsAndBlanks(U("a [x] b\n\nc\n")), U("ab+c"));
    EXPECT_EQ(StripBracketsAndBlanks(U("a\n \t\nb")), U("a+b"));
    // A line that holds only a note counts as blank, and an unclosed bracket takes the rest of the
    // text with it. A break at the very start still gives a "+", as the next case shows.
    EXPECT_EQ(StripBracketsAndBlanks(U("[note]a\n[x]\nb [open")), U("a+b"));
    EXPECT_EQ(StripBracketsAndBlanks(U("\na")), U("+a"));
}

TEST(SysFunsText, QuotesEscapeAndUnescape)
{
    // A double quote becomes \' and a backslash is doubled, so the result holds no double quote
    // and can itself stand between two.
    EXPECT_EQ(EscapeQuotes(U(R"(say "hi" c:\d)")), U(R"(say \'hi\' c:\\d)"));
    EXPECT_EQ(UnescapeQuotes(U(R"(say \'hi\' c:\\d)")), U(R"(say "hi" c:\d)"));
    // Unknown escapes such as \n, and a single backslash at the end, stay as they are.
    EXPECT_EQ(UnescapeQuotes(U(R"(a\nb\)")), U(R"(a\nb\)"));
    const QString odd = U(R"(\'"\\'\)");
    // The round trip depends on the doubled backslashes: without them an original \' would come
    // back as a double quote.
    EXPECT_EQ(UnescapeQuotes(EscapeQuotes(odd)), odd);
}

TEST(SysFunsText, CaseInsensitiveHelpers)
{
    EXPECT_EQ(ReplaceTextAll(U("Abc aBC abc"), U("abc"), U("x")), U("x x x"));
    // An empty search text fits at every position, so it has to be caught and the input returned
    // unchanged.
    EXPECT_EQ(ReplaceTextAll(U("abc"), QString(), U("x")), U("abc"));
    // The first argument is the prefix. Being longer than the text, as in the next case, makes it
    // fail.
    EXPECT_TRUE(SameTextPrefix(U("AB"), U("abc")));
    EXPECT_FALSE(SameTextPrefix(U("abcd"), U("abc")));
    EXPECT_EQ(BoolToTrueFalse(true), U("TRUE"));
    EXPECT_EQ(BoolToTrueFalse(false), U("FALSE"));
    EXPECT_EQ(BoolToYesNo(true), U("是"));
    EXPECT_EQ(BoolToYesNo(false), U("否"));
    for (const char* t : {"TRUE", "true", "T", "t", "是"})
        EXPECT_TRUE(StrToBoolEx(U(t))) << t;
    // There is no trimming and no error: " true" with its leading blank is false, and so are "yes"
    // and "1".
    for (const char* t : {"", "yes", "1", "F", " true", "否"})
        EXPECT_FALSE(StrToBoolEx(U(t))) << t;
}

TEST(SysFunsText, MatchLikePattern)
{
    struct {
        const char* Text;
        // A % stands for a run of characters, possibly none; the rest must fit in the same case
        // and up to the end of the text. An empty pattern sets no condition. After a % the first
        // fitting place is taken without a second try: in "abcbc" the pattern "a%bc" finds bc at
        // index 1, has "bc" left over and fails.
        const char* Pattern;
        bool Expected;
    } cases[] = {
        {"abcdef", "ab%ef", true}, {"xabc", "ab%", false}, {"abab", "%ab", false}, {"anything", "", true},
        {"", "", true},            {"", "%", true},        {"", "a", false},       {"abc", "abc", true},
        {"abc", "ABC", false},     {"abc", "ab", false},   {"abc", "abcd", false}, {"xabcx", "%abc%", true},
        {"ab", "ab%c", false},     {"abc", "%b%", true},   {"abc", "a%c", true},   {"abcbc", "a%bc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchLikePattern(U(c.Text), U(c.Pattern)), c.Expected) << c.Text << " / " << c.Pattern;
}

TEST(SysFunsText, MatchCodeRangeAndList)
{
    struct {
        // The pattern counts as upper case but the code is taken as it stands, so "ab" fits "AB1"
        // and not "ab1". Codes are compared as text by their leading characters: 205 is inside
        // 10~20 through its "20", while 3 sorts after "20". A range with one side missing matches
        // neither test code.
        const char* Pattern;
        const char* Code;
        bool Expected;
    } ranges[] = {
        {"a~c", "B123", true}, {"A~B", "B123", true}, {"A~B", "C", false}, {"b~c", "A", false},
        {"ab", "AB1", true},   {"ab", "ab1", false},  {"~c", "B", false},  {"a~", "B", false},
        {"A~C", "", false},    {"10~20", "3", false}, {"10~20", "205", true},
    };
    for (const auto& c : ranges)
        EXPECT_EQ(MatchCodeRange(U(c.Pattern), U(c.Code)), c.Expected) << c.Pattern << " " << c.Code;

    struct {
        // Items follow the range and prefix rules above, so the item X accepts X9. An empty list
        // or an empty code gives false.
        const char* List;
        const char* Code;
        bool Expected;
    } lists[] = {
        {"A~C|X", "B2", true}, {"10~20", "3", false}, {"10~20", "205", true}, {"A~C|X", "X9", true},
        {"A~C|X", "Y", false}, {"1,5,7", "7", true},  {"1,5,7", "8", false},  {"", "A", false},
        {"A", "", false},      {"1,5|Q", "5", false}, // cut at "|" while there is one: "1,5" is one item
    };
    for (const auto& c : lists)
        EXPECT_EQ(MatchCodeList(U(c.List), U(c.Code)), c.Expected) << c.List << " " << c.Code;

    // Only the first 501 items are looked at.
    QString many;
    // Here X is item 502 and out of reach. Dropping two characters below removes one "N|" and
    // brings X to place 501.
    for (int i = 0; i < 501; ++i)
        many += QStringLiteral("N|");
    EXPECT_FALSE(MatchCodeList(many + QStringLiteral("X"), U("X")));
    EXPECT_TRUE(MatchCodeList(many.mid(2) + QStringLiteral("X"), U("X")));
}

TEST(SysFunsText, GetParamValue)
{
    struct {
        // The name is found without regard to case, and the text behind its operator becomes the
        // value, with quotes taken off and escapes undone. The operator may be "=" or ">", but
        // ":=" is no match. Blanks around the parts don't matter, and a pair behind a leading
        // semicolon is not found.
        const char* Name;
        const char* Expression;
        bool Found;
        const char* Value;
    } cases[] = {
        {"A", "A=-5", true, "-5"},
        {"a", "x=1, A = 2", true, "2"},
        {"A", "A:=5", false, ""},
        {"A", "B=1", false, ""},
        {"A", "A=+7.5", true, "+7.5"},
        {"NAME", R"(name="x \'y\'")", true, R"(x "y")"},
        {"A", "A>3", true, "3"},
        {"A", "; A=1", false, ""},
        {"A", "A A=4", true, "4"},
    };
    for (const auto& c : cases) {
        QString value = QStringLiteral("unchanged");
        EXPECT_EQ(GetParamValue(U(c.Name), U(c.Expression), value), c.Found) << c.Expression;
        // The value is compared on success only, which leaves open what it holds after a failed
        // search.
        if (c.Found) {
            EXPECT_EQ(value, U(c.Value)) << c.Expression;
        }
    }
}

TEST(SysFunsText, SplitArgs)
{
    struct {
        // Only commas of the outermost list split, so f(2, 3) stays one item. Items come back in
        // upper case and without needless blanks, while quoted text keeps its case and its
        // escapes.
        const char* Text;
        bool Ok;
        QStringList Items;
    } cases[] = {
        {"(1, f(2, 3))", true, {"1", "F(2,3)"}},
        {R"((a, b(c,d), "s\'q"))", true, {"A", R"(B(C,D))", R"("s\'q")"}},
        {"(x[1], a and b)", true, {"X[1]", "A AND B"}},
        {"(1, 2", true, {"1"}},  // an unclosed list adds no last item
        {"()", true, {""}},
        {"(a, !)", false, {"A"}},
        {"(a, if)", false, {"A"}},
        {"(a ; b)", true, {}},
    };
    for (const auto& c : cases) {
        QStringList list{"old"};
        // A failure keeps the items read before it: "(a, !)" gives false with A in the list. True
        // does not promise a complete list either, as "(1, 2" shows.
        EXPECT_EQ(SplitArgs(U(c.Text), list), c.Ok) << c.Text;
        EXPECT_EQ(list, c.Items) << c.Text;
    }
}

TEST(SysFunsText, NewGuidStr)
{
    const QString a = NewGuidStr(true);
    const QString b = NewGuidStr(false);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$")).match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(b).hasMatch()) << b.toStdString();
    // Without its braces the first text has the same form as the new one; with them the two would
    // differ even if the generator repeated itself.
    EXPECT_NE(a.mid(1, 36), NewGuidStr(false));
}

TEST(SysFunsText, Base64InLinesOf76)
{
    QByteArray bytes;
    for (int i = 0; i < 200; ++i)
        bytes.append(char(i * 7));
    // 200 bytes make 67 groups of four characters, 268 in all: three lines of 76 and one of 40.
    // Lines are joined by CR LF, so splitting at LF leaves a CR on each line but the last.
    const QByteArray text = EncodeBase64Str(bytes);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 4);  // 268 characters
    EXPECT_EQ(lines[0], bytes.toBase64().left(76) + '\r');
    EXPECT_EQ(lines[1].size(), 77);
    EXPECT_EQ(lines[2].size(), 77);
    EXPECT_EQ(lines[3], bytes.toBase64().mid(228));
    EXPECT_EQ(DecodeBase64Str(text), bytes);
    EXPECT_EQ(EncodeBase64Str(QByteArray(57, 'x')).size(), 76);  // exactly one line, no break
    EXPECT_EQ(EncodeBase64Str("ab"), QByteArray("YWI="));
    EXPECT_EQ(EncodeBase64Str(QByteArray()), QByteArray());

    TMemoryStream ms;
    EXPECT_EQ(StreamToBase64(ms), QString());
    ms.WriteBuffer(bytes.constData(), bytes.size());  // position at the end: the whole content is coded anyway
    EXPECT_EQ(StreamToBase64(ms), QString::fromLatin1(text));
    TMemoryStream back;
    back.WriteBuffer("junk", 4);
    // The junk must be gone afterwards: the target is emptied before the decoded bytes go in, even
    // when the text is empty.
    Base64ToStream(QString::fromLatin1(text), back);
    EXPECT_EQ(back.ToBytes(), bytes);
    Base64ToStream(QString(), back);
    EXPECT_EQ(back.Size(), 0);
}

TEST(SysFunsText, StringBuilderAppendStr)
{
    TStringBuilderEx sb;
    EXPECT_EQ(&sb.AppendStr(u"ab中"), &sb);
    // A null pointer adds nothing and does not break the chain.
    sb.AppendStr(nullptr).Append(QStringLiteral("-")).AppendStr(u"");
    EXPECT_EQ(sb.ToString(), U("ab中-"));
    EXPECT_EQ(sb.Length(), 4);
}

// ---- files, versions and system

TEST(SysFunsFiles, PathHelpers)
{
    // An empty path has to stay empty, since a separator alone would name the root folder.
    EXPECT_EQ(AddBackslash(QString()), QString());
    EXPECT_EQ(AddBackslash(U("/a/b")), U("/a/b/"));
    EXPECT_EQ(AddBackslash(U("/a/b/")), U("/a/b/"));
    EXPECT_EQ(ExpandDirPath(QString()), QString());
    EXPECT_EQ(ExpandDirPath(U("/a/./b/../c")), U("/a/c/"));
    EXPECT_EQ(ExpandDirPath(U("rel")), QDir::currentPath() + U("/rel/"));
}

TEST(SysFunsFiles, ExpandDirPathFrom)
{
    // Only a path without a drive that begins with the separator goes below
    // the base, as it stands; everything else is expanded as ExpandDirPath does.
    const QString cwd = QDir::currentPath();
    const struct {
        // The base is joined as text with a separator of its own, so /data below /opt/prog gives
        // two slashes in the middle, whether or not the base ends in one. An empty base leaves
        // /var/x absolute, and //srv/share counts as having a drive.
        QString path, base, expect;
    } cases[] = {
        {QString(), U("/opt/prog/"), QString()},
        {QString(), QString(), QString()},
        {U("/data"), U("/opt/prog"), U("/opt/prog//data/")},
        {U("/data/./x/"), U("/opt/prog/"), U("/opt/prog//data/./x/")},
        {U("/var/x"), QString(), U("/var/x/")},
        {U("data"), U("/opt/prog"), cwd + U("/data/")},
        {U("a/../b"), U("/opt/prog"), cwd + U("/b/")},
        {U("C:/x"), U("/opt/prog"), ExpandDirPath(U("C:/x"))},
        {U("//srv/share"), U("/opt/prog"), ExpandDirPath(U("//srv/share"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandDirPathFrom(c.path, c.base), c.expect) << c.path.toStdString() << " from " << c.base.toStdString();
}

TEST(SysFunsFiles, FileListAndSize)
{
    const QString dir = TestEnv::Root() + U("/list/");
    // A folder whose name fits *.txt, to show that only files are listed.
    QDir().mkpath(dir + U("sub.txt"));
    for (const char* name : {"One.TXT", "two.txt", "three.dat", ".hidden.txt"}) {
        QFile f(dir + U(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file is as long as its own name, so the sizes below follow from the names:
        // three.dat has 9 bytes.
        f.write(QByteArray(int(strlen(name)), 'x'));
    }
    QStringList list{"old"};
    // The mask ignores case and hidden files are left out. Of the three flags, the first drops the
    // folder; the last two together drop the extension and give lower case.
    GetFileList(dir + U("*.txt"), list, false, false, false);
    // Sorted before the comparison, so that the test does not depend on the order in which files
    // are found.
    list.sort();
    EXPECT_EQ(list, (QStringList{dir + U("One.TXT"), dir + U("two.txt")}));
    GetFileList(dir + U("*.txt"), list, true, true, true);
    list.sort();
    EXPECT_EQ(list, (QStringList{U("one"), U("two")}));
    GetFileList(dir + U("*.*"), list, true, false, false);
    list.sort();
    EXPECT_EQ(list, (QStringList{U("One.TXT"), U("three.dat"), U("two.txt")}));
    GetFileList(dir + U("*.none"), list, true, false, false);
    EXPECT_TRUE(list.isEmpty());

    EXPECT_EQ(GetFileSizeByName(dir + U("three.dat")), 9);
    // A mask works here too, and a hidden file is found when named outright. A missing file and a
    // folder both give 0, just like an empty file.
    EXPECT_EQ(GetFileSizeByName(dir + U("thr*.dat")), 9);
    EXPECT_EQ(GetFileSizeByName(dir + U(".hidden.txt")), 11);
    EXPECT_EQ(GetFileSizeByName(dir + U("missing")), 0);
    EXPECT_EQ(GetFileSizeByName(dir + U("sub.txt")), 0);
}

TEST(SysFunsFiles, VersionPacking)
{
    // Starts at -1 to show that the call sets it even when the text has no fifth part. The first
    // four parts fill 16 bits each with the first on top, and an unreadable part such as the x in
    // "3.x" counts as 0.
    int32_t fifth = -1;
    EXPECT_EQ(VersionStrToInt64(U("1.2.3.4"), fifth), int64_t(0x0001000200030004));
    EXPECT_EQ(fifth, 0);
    EXPECT_EQ(VersionStrToInt64(U("1.2.3.4.55"), fifth), int64_t(0x0001000200030004));
    EXPECT_EQ(fifth, 55);
    EXPECT_EQ(VersionStrToInt64(U("3.x"), fifth), int64_t(0x0003000000000000));
    EXPECT_EQ(VersionStrToInt64(QString(), fifth), 0);
    EXPECT_EQ(VersionStrToInt64(U("65535.0.0.1"), fifth), int64_t(0xFFFF000000000001));

    struct {
        const char* A;
        const char* B;
        // Parts are compared as numbers, so 1.2 comes before 1.10. The fifth part decides when the
        // first four are equal, and a missing one counts as 0.
        int Expected;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4", 0}, {"1.2.3.5", "1.2.3.4", 1},   {"1.2", "1.10", -1},
        {"2.0.0.0", "1.99.99.99", 1}, {"1.2.3.4.7", "1.2.3.4.6", 1}, {"1.2.3.4", "1.2.3.4.1", -1},
        {"abc", "0.0.0.0", 0},     {"40000.0.0.0", "1.0.0.0", -1},  // signed: the top bit makes it negative
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersionStr(U(c.A), U(c.B)), c.Expected) << c.A << " " << c.B;
}

TEST(SysFunsFiles, FileVersionOfTheRunningProgramAndOthers)
{
    // An empty name stands for the running program, whose version is declared at the top of these
    // tests.
    EXPECT_EQ(GetFileVersionStr(QString()), U("2.7.0.15"));
    EXPECT_EQ(GetFileVersionStr(QCoreApplication::applicationFilePath()), U("2.7.0.15"));
    EXPECT_EQ(CompareFileVersion(QString(), U("2.7.0.14")), 1);
    // A file version has four parts, so the fifth is ignored here, although CompareVersionStr
    // would take it into account.
    EXPECT_EQ(CompareFileVersion(QString(), U("2.7.0.15.9")), 0);
    EXPECT_EQ(CompareFileVersion(QString(), U("2.8")), -1);

    const QString plain = TestEnv::Root() + U("/plain.bin");
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Bytes that resemble version data but hold no number must read as zeros. The length is given
    // because the literal contains a NUL, at which a C string would end: 1 + 14 + 1 + 16 = 32.
    f.write("\x01KVFILEVERSION:\0 no version here", 32);
    // Closed before the check so that the bytes are in the file and not still in Qt's buffer.
    f.close();
    // Starting at 9 shows that all four values are overwritten even when no version is found.
    int32_t a = 9, b = 9, c = 9, d = 9;
    GetFileVersion(a, b, c, d, plain);
    EXPECT_EQ(a + b + c + d, 0);
    EXPECT_EQ(GetFileVersionStr(TestEnv::Root() + U("/missing.exe")), U("0.0.0.0"));
}

TEST(SysFunsFiles, TempFilesAreUniqueAndCreated)
{
    const QString tmp = TestEnv::Root() + U("/tmp");
    QDir().mkpath(tmp);
    // The variable is read at each call, not once per process, as the second value set further
    // down takes effect too.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    EXPECT_EQ(GetSysTempPath(), tmp + U("/"));
    // The file is created along with its name. A name alone could be handed out again by the next
    // call or be taken by another program.
    const QString a = CreateTempFileName(U("kv"));
    const QString b = CreateTempFileName(U("kv"));
    EXPECT_NE(a, b);
    for (const QString& n : {a, b}) {
        const QFileInfo fi(n);
        EXPECT_TRUE(fi.isFile()) << n.toStdString();
        EXPECT_EQ(fi.size(), 0);
        EXPECT_EQ(fi.absolutePath(), tmp);
        EXPECT_TRUE(fi.fileName().startsWith(U("kv")));
    }

    qputenv("TMPDIR", QFile::encodeName(TestEnv::Root() + U("/no-such-folder")));
    try {
        CreateTempFileName(U("kv"));
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().startsWith(U("Error in GetTempFileName\r\n"))) << e.what();
        // The fixed first line with its CR LF is 26 characters long, so anything beyond that is
        // the system's reason.
        EXPECT_GT(e.Message().size(), 26);
    }
    try {
        GetSysTempPath();
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().startsWith(U("Error in GetSysTempPath\r\n"))) << e.what();
    }
    // Cleared so that later users of the temporary folder don't run into the missing one.
    qunsetenv("TMPDIR");
    EXPECT_TRUE(QFileInfo(GetWindowsDir()).isDir());
    EXPECT_TRUE(QFileInfo(GetSystemDir()).isDir());
}

// A Qt message handler is a plain function pointer and can't capture locals, so the text is
// collected in a global.
QString g_logged;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) { g_logged += msg + QLatin1Char('\n'); }

TEST(SysFunsSystem, AccessDataSourceIsRefusedAndLogged)
{
    g_logged.clear();
    const QtMessageHandler old = qInstallMessageHandler(captureLog);
    EXPECT_FALSE(CreateAccessDSN(U("Budget"), U("/data/budget.mdb"), U("admin"), U("s3cret-pw")));
    // Put back right after the call, so g_logged holds only what that call reported.
    qInstallMessageHandler(old);
    EXPECT_TRUE(g_logged.contains(U("Budget"))) << g_logged.toStdString();
    EXPECT_TRUE(g_logged.contains(U("Access"))) << g_logged.toStdString();
    // The log has to name the data source, but the password handed in must not appear in it.
    EXPECT_FALSE(g_logged.contains(U("s3cret-pw")));
    // Nothing was written to the user's ODBC settings.
    EXPECT_FALSE(QFile::exists(TestEnv::Home() + U("/.odbc.ini")));
}

// The installer loads a registered driver's setup library and hands it the attribute list.
TEST(SysFunsSystem, ConfigDataSourceGoesThroughTheInstaller)
{
    const QString etc = TestEnv::Root() + U("/odbc");
    QDir().mkpath(etc);
    QFile ini(etc + U("/odbcinst.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Korvane Test Driver]\nDescription=fixture\nDriver=" KV_ODBC_SETUP_FIXTURE "\nSetup=" KV_ODBC_SETUP_FIXTURE "\n");
    ini.close();
    const QString out = TestEnv::Root() + U("/odbc/out.txt");
    // This variable tells the unixODBC installer where odbcinst.ini lies, and the next one tells
    // the setup library where to write what it received. Both must be set before the first call.
    qputenv("ODBCSYSINI", QFile::encodeName(etc));
    qputenv("KV_ODBC_OUT", QFile::encodeName(out));
    // Reads what the setup library wrote; if it was never called, the missing file gives empty
    // text and the comparison fails.
    auto received = [&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    // The installer reads its driver list once per process, so the whole test uses this one.
    const QtMessageHandler old = qInstallMessageHandler(captureLog);
    g_logged.clear();
    EXPECT_FALSE(ConfigDataSource(nullptr, ODBC_REQUEST_ADD_DSN, U("No Such Driver"), U("X"), QString()));
    qInstallMessageHandler(old);
    EXPECT_TRUE(g_logged.contains(U("X"))) << g_logged.toStdString();
    // An unknown driver fails in the installer, so no setup library runs and no file appears.
    EXPECT_FALSE(QFile::exists(out));

    EXPECT_TRUE(ConfigDataSource(nullptr, ODBC_REQUEST_ADD_DSN, U("Korvane Test Driver"), U("Budget"),
                                 U("DBQ=/data/b.db") + QChar(0) + U("UID=u") + QChar(0)));
    // The leading number is the request, 1 for adding and 2 for changing. DSN comes first, and
    // each pair, ended by a NUL on the way in, is shown with a semicolon. The NULs were added as
    // QChar(0), because U() would stop at one inside a literal.
    EXPECT_EQ(received(), U("1|Korvane Test Driver|DSN=Budget;DBQ=/data/b.db;UID=u;"));
    // Removed so that the next result can't be a leftover of this one.
    QFile::remove(out);
    // No further attributes, and a last pair without its NUL.
    EXPECT_TRUE(ConfigDataSource(nullptr, ODBC_REQUEST_CONFIG_DSN, U("Korvane Test Driver"), U("B2"), QString()));
    EXPECT_EQ(received(), U("2|Korvane Test Driver|DSN=B2;"));
    EXPECT_TRUE(ConfigDataSource(nullptr, ODBC_REQUEST_ADD_DSN, U("Korvane Test Driver"), U("B3"), U("UID=v")));
    EXPECT_EQ(received(), U("1|Korvane Test Driver|DSN=B3;UID=v;"));
    qunsetenv("ODBCSYSINI");
    qunsetenv("KV_ODBC_OUT");
}

TEST(SysFunsSystem, ClockAndFormatSettings)
{
    const int32_t ms = MSecOfHour();
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 3600000);
    // The run under the German locale expects the same values, so they must be fixed and not taken
    // from the system.
    const TFormatSettings fs = CreateStdFormatSettings();
    EXPECT_EQ(fs.ShortDateFormat, U("yyyy-M-d"));
    EXPECT_EQ(fs.DateSeparator, QLatin1Char('-'));
    EXPECT_EQ(fs.ShortTimeFormat, U("hh:mm"));
    EXPECT_EQ(fs.LongTimeFormat, U("hh:mm:ss"));
    EXPECT_EQ(fs.TimeSeparator, QLatin1Char(':'));
    EXPECT_EQ(fs.TimeAMString, U("上午"));
    EXPECT_EQ(fs.TimePMString, U("下午"));
    EXPECT_EQ(fs.DecimalSeparator, QLatin1Char('.'));

    // One target is shorter and the next one longer than its source, so the copy has to adjust the
    // length both ways.
    std::vector<int32_t> ia{1, 2, 3}, ib{9};
    CopyIntArray(ia, ib);
    EXPECT_EQ(ib, ia);
    std::vector<double> da{1.5}, db{1, 2, 3};
    CopyDoubleArray(da, db);
    EXPECT_EQ(db, da);
}

TEST(SysFunsSystem, RunLockedSerialisesAndIsReentrant)
{
    int guarded = 0;
    int inside = 0;
    bool overlap = false;
    auto work = [&] {
        // The address of guarded selects the lock. The counters are plain variables, so a failing
        // lock could show up as a lost update: 3 threads with 2000 passes each must give 6000.
        for (int i = 0; i < 2000; ++i)
            RunLocked(&guarded, [&] {
                // The holder raises this to 1; a 2 would mean that a second thread got in.
                if (++inside != 1)
                    overlap = true;
                RunLocked(&guarded, [&] { ++guarded; });  // the holder may enter again
                --inside;
            });
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(guarded, 6000);

    // A failure leaves the lock free for others.
    EXPECT_THROW(RunLocked(&guarded, [] { throw EAbort(U("stop")); }), EAbort);
    std::atomic<bool> entered{false};
    // Another thread has to try, because the lock is re-entrant and this thread could enter even
    // while still holding it. If the exception had left it locked, the join would hang.
    std::thread([&] { RunLocked(&guarded, [&] { entered = true; }); }).join();
    EXPECT_TRUE(entered);
}

TEST(SysFunsSystem, MsgBoxGoesThroughThePromptService)
{
    // While this object lives, it takes the place of the real message box and records each call.
    TScopedPrompt prompt;
    MsgBox(U("保存完成"));
    const auto calls = prompt->Calls();
    // Stops the test here, since calls[0] may not be read from an empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, U("保存完成"));
    EXPECT_EQ(calls[0].Caption, U("提示"));
    EXPECT_EQ(calls[0].Flags, unsigned(MB_OK));
}

TEST(SysFunsSystem, ScriptedPromptAnswers)
{
    TScopedPrompt prompt;
    // A pushed answer serves one call. The next call gets the default button, here the third of
    // yes, no and cancel.
    prompt->PushAnswer(IDNO);
    EXPECT_EQ(PromptMessageBox(U("q"), U("c"), MB_YESNO), IDNO);
    EXPECT_EQ(PromptMessageBox(U("q"), U("c"), MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
    // With a Handler set, the answer can depend on what was asked.
    prompt->Handler = [](const TScriptedPrompt::TCall& c) { return c.Text == U("retry?") ? IDRETRY : IDABORT; };
    EXPECT_EQ(PromptMessageBox(U("retry?"), U("c"), MB_ABORTRETRYIGNORE), IDRETRY);
    EXPECT_EQ(prompt->Calls().size(), 3u);
    EXPECT_EQ(PromptEscapeButton(MB_OK), IDOK);
    // A box without a Cancel button still needs an answer for Escape: No here, and Abort in the
    // next case.
    EXPECT_EQ(PromptEscapeButton(MB_YESNO), IDNO);
    EXPECT_EQ(PromptEscapeButton(MB_ABORTRETRYIGNORE), IDABORT);
    EXPECT_EQ(PromptDefaultButton(MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    // A default number beyond the buttons on the box falls back to the first one.
    EXPECT_EQ(PromptDefaultButton(MB_OK | MB_DEFBUTTON3), IDOK);
}

// The default service shows a real QMessageBox; a timer plays the user and clicks a button.
TEST(SysFunsSystem, QtPromptShowsAMessageBox)
{
    // Widgets can't be created under a plain QCoreApplication, so such a run is skipped.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no widget application";
    QString seenText, seenTitle;
    int buttons = 0;
    // Queued before the box opens, because MessageBox doesn't return until a button is clicked.
    // The timer fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Leaves only the lambda, which is enough to keep a null box from being used below.
        ASSERT_NE(box, nullptr);
        seenText = box->text();
        seenTitle = box->windowTitle();
        buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(TQtPromptService().MessageBox(U("删除吗？"), U("提示"), MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(seenText, U("删除吗？"));
    EXPECT_EQ(seenTitle, U("提示"));
    EXPECT_EQ(buttons, 2);

    // From a worker thread the box is shown on the main thread.
    QTimer::singleShot(50, [&] {
        // The delay gives the worker time to bring its box up first.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Ok)->click();
    });
    int answer = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer = TQtPromptService().MessageBox(U("from a worker"), U("提示"), MB_OK);
        done = true;
    });
    // This thread has to show the box, so it must keep handling events. Joining at once would
    // leave both threads waiting for each other.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer, IDOK);
}

// ---- locale independence: the same program runs again under LC_ALL=de_DE.UTF-8 (see CMakeLists.txt)

TEST(SysFunsLocale, NumberTextIgnoresTheProcessLocale)
{
    const char* lcAll = std::getenv("LC_ALL");
    if (lcAll && QByteArray(lcAll).startsWith("de_DE")) {
        // The comma locale is really in force, so the checks below prove something.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "locale de_DE.UTF-8 is not installed";
    }
    EXPECT_EQ(FloatToStrTrim(1234.5, 2), U("1234.5"));
    EXPECT_EQ(FloatToStrTrimDef(-0.125), U("-0.125"));
    EXPECT_EQ(FormatFloatRound(2.345, 8, 2), U("2.35"));
    EXPECT_EQ(FloatToStrMaxLen(3.25, 15, 4), U("3.2500"));
    EXPECT_EQ(SafeStrToFloat(U("1.5")), 1.5);
    // The comma is refused even where the locale uses it as the decimal sign, so stored text means
    // the same on each machine.
    EXPECT_EQ(SafeStrToFloat(U("1,5")), 0);
    EXPECT_EQ(StrToIntRound(U("7.5")), 8);
    EXPECT_EQ(MoneyToChinese(1234.5), U("壹仟贰佰叁拾肆圆伍角整"));
    int32_t fifth;
    EXPECT_EQ(VersionStrToInt64(U("1.2.3.4.5"), fifth), int64_t(0x0001000200030004));
    EXPECT_EQ(fifth, 5);
    QStringList items;
    // The comma must keep separating arguments and the point must stay inside the number, which
    // gives two items.
    EXPECT_TRUE(SplitArgs(U("(1.5, 2.25)"), items));
    EXPECT_EQ(items, (QStringList{U("1.5"), U("2.25")}));
    QString value;
    EXPECT_TRUE(GetParamValue(U("A"), U("A=-0.5"), value));
    EXPECT_EQ(value, U("-0.5"));
}

} // namespace
