/*
 * Pins down the regex helpers, which can be reached as methods of TRegexUtils and as free
 * functions such as RegexGetMatch. Plain text is escaped and joined into patterns, which are then
 * matched with two switches: one picks the last group instead of the whole match, the other
 * ignores case. The second switch also decides whether empty matches count. A bad pattern or
 * replacement raises ERegularExpressionError and is never reported as a plain "no match".
 */
#include "RegexUtils.h"

#include <gtest/gtest.h>

TEST(RegexUtils, EscapeRegex)
{
    TRegexUtils r;
    EXPECT_EQ(r.EscapeRegex(QStringLiteral("a.b(c)")), QStringLiteral("a\\.b\\(c\\)"));
    // Only the opening bracket needs a backslash; once it is literal, the closing one is literal
    // too.
    EXPECT_EQ(r.EscapeRegex(QStringLiteral("[x]")), QStringLiteral("\\[x]"));
    EXPECT_EQ(r.EscapeRegex(QStringLiteral("{1}")), QStringLiteral("\\{1}"));
    EXPECT_EQ(r.EscapeRegex(QStringLiteral("$()*+./?[\\^{|")), QStringLiteral("\\$\\(\\)\\*\\+\\.\\/\\?\\[\\\\\\^\\{\\|"));
    // The hyphen is left alone, so escaped text must not be placed inside a character class, where
    // it could form a range.
    EXPECT_EQ(r.EscapeRegex(QStringLiteral("造价-#~ ")), QStringLiteral("造价-#~ "));
    // Escaped text matches itself literally.
    const QString lit = QStringLiteral("1+1=2? (yes) [a] {b} ^$ \\ | / .");
    EXPECT_EQ(r.GetMatch(r.EscapeRegex(lit), QStringLiteral("xx ") + lit + QStringLiteral(" yy"), false, false), lit);
}

TEST(RegexUtils, BuildBetweenPattern)
{
    TRegexUtils r;
    const QString p = r.BuildBetweenPattern(QStringLiteral("图名"), QStringLiteral("比例:"), QStringLiteral("mm"));
    // Group 1 is the lazy filler between the two prefixes and may cross lines; group 2 is the
    // wanted text. The lookahead keeps the suffix out of the match.
    EXPECT_EQ(p, QStringLiteral("(?:图名(.|\\n)*?比例:)(.*)(?=mm)"));
    const QString text = QStringLiteral("图名 一层平面\r\n说明\n比例:1:100mm\n比例:1:50mm");
    // The last group: the longest text after the prefix, on its line, before "mm".
    EXPECT_EQ(r.GetMatch(p, text, true, false), QStringLiteral("1:100"));
    const QString p2 = r.BuildBetweenPattern(QStringLiteral("a.b"), QStringLiteral("("), QStringLiteral(")"));
    // With the dot unescaped the match would begin at "axb" and, as (.*) is greedy, return "no)
    // a.b (yes".
    EXPECT_EQ(r.GetMatch(p2, QStringLiteral("axb (no) a.b (yes)"), true, false), QStringLiteral("yes"));
}

TEST(RegexUtils, MobileNumberCheck)
{
    // The anchors make the whole input count, so a twelfth digit fails instead of being left over.
    const QString p = QStringLiteral("^1\\d{10}$");
    EXPECT_TRUE(RegexIsMatch(p, QStringLiteral("13812345678")));
    EXPECT_FALSE(RegexIsMatch(p, QStringLiteral("138123456789")));
    EXPECT_FALSE(RegexIsMatch(p, QStringLiteral("23812345678")));
    EXPECT_FALSE(RegexIsMatch(p, QString()));
}

TEST(RegexUtils, GetMatchAndGroups)
{
    struct {
        const char16_t *pattern, *input;
        // lastGroup means the highest-numbered group of the first match, not the last match: "x
        // 12-34 56-78" gives 34, not 78.
        bool lastGroup, ignoreCase;
        const char16_t* expect;
    } cases[] = {
        {u"b+", u"abbbc", false, false, u"bbb"},
        {u"z", u"abc", false, false, u""},                       // no match: empty, no error
        {u"(\\d+)-(\\d+)", u"x 12-34 56-78", true, false, u"34"},  // last group
        {u"(\\d+)-(\\d+)", u"x 12-34", false, false, u"12-34"},
        {u"\\d+", u"x 12", true, false, u"12"},                  // no group: the whole match
        {u"(a)|(b)", u"b", true, false, u"b"},
        {u"(a)|(b)", u"a", true, false, u""},                     // last group took no part
        {u"ABC", u"xabcx", false, true, u"abc"},
        {u"ABC", u"xabcx", false, false, u""},
        {u"造(.)", u"工程造价表", true, false, u"价"},
        {u"x*", u"abc", false, false, u""},                       // only empty matches: none counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegexGetMatch(QString::fromUtf16(c.pattern), QString::fromUtf16(c.input), c.lastGroup, c.ignoreCase),
                  QString::fromUtf16(c.expect))
            << QString::fromUtf16(c.pattern).toStdString();
}

TEST(RegexUtils, GetMatchesReplacesList)
{
    TRegexUtils r;
    // The old entry would survive if GetMatches appended to the list instead of replacing it.
    QStringList list{QStringLiteral("old")};
    r.GetMatches(list, QStringLiteral("(\\w)(\\d)"), QStringLiteral("a1 b2 c3"), true, false);
    EXPECT_EQ(list, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    r.GetMatches(list, QStringLiteral("(\\w)(\\d)"), QStringLiteral("a1 b2 c3"), false, false);
    EXPECT_EQ(list, (QStringList{QStringLiteral("a1"), QStringLiteral("b2"), QStringLiteral("c3")}));
    r.GetMatches(list, QStringLiteral("q"), QStringLiteral("abc"), false, false);
    EXPECT_TRUE(list.isEmpty());
    // Characters outside the BMP stay whole.
    r.GetMatches(list, QStringLiteral("."), QStringLiteral("a😀b"), false, false);
    // The emoji takes two UTF-16 units, so matching unit by unit would give four items.
    EXPECT_EQ(list, (QStringList{QStringLiteral("a"), QStringLiteral("😀"), QStringLiteral("b")}));
}

// Without IgnoreCase an empty match does not count; with it, it does.
TEST(RegexUtils, EmptyMatchesFollowIgnoreCase)
{
    TRegexUtils r;
    const QString p = QStringLiteral("x*"), in = QStringLiteral("abxxc");
    EXPECT_TRUE(r.IsMatch(p, in, false));  // "xx" is non-empty
    EXPECT_FALSE(r.IsMatch(p, QStringLiteral("abc"), false));
    EXPECT_TRUE(r.IsMatch(p, QStringLiteral("abc"), true));
    QStringList list;
    r.GetMatches(list, p, in, false, false);
    EXPECT_EQ(list, QStringList{QStringLiteral("xx")});
    r.GetMatches(list, p, in, false, true);
    // Scanning "abxxc" finds an empty match at a and at b, then "xx", then an empty one at c and
    // at the end: five items.
    EXPECT_EQ(list, (QStringList{QString(), QString(), QStringLiteral("xx"), QString(), QString()}));
    EXPECT_EQ(r.Replace(p, QStringLiteral("abc"), QStringLiteral("-"), false), QStringLiteral("abc"));
    // Each counted empty match gets a dash: one before every letter and one at the end.
    EXPECT_EQ(r.Replace(p, QStringLiteral("abc"), QStringLiteral("-"), true), QStringLiteral("-a-b-c-"));
}

TEST(RegexUtils, Replace)
{
    EXPECT_EQ(RegexReplace(QStringLiteral("(\\d+)"), QStringLiteral("a1 b22"), QStringLiteral("<$1>")),
              QStringLiteral("a<1> b<22>"));
    // The replacement expands to the named group twice, a literal $ from $$, and the whole match
    // from $0: 5, 5, $, 5.
    EXPECT_EQ(RegexReplace(QStringLiteral("(?<n>\\d)"), QStringLiteral("x5"), QStringLiteral("${n}${n}$$$0")),
              QStringLiteral("x55$5"));
    EXPECT_EQ(RegexReplace(QStringLiteral("AB"), QStringLiteral("ab Ab"), QStringLiteral("c"), true),
              QStringLiteral("c c"));
    EXPECT_EQ(RegexReplace(QStringLiteral("，"), QStringLiteral("甲，乙，丙"), QStringLiteral(",")),
              QStringLiteral("甲,乙,丙"));
    // Long output grows the buffer.
    EXPECT_EQ(RegexReplace(QStringLiteral("a"), QString(1000, QLatin1Char('a')), QStringLiteral("bbbb")),
              QString(4000, QLatin1Char('b')));
}

// Errors have to surface as exceptions, since a quiet false would look like text that simply does
// not match.
TEST(RegexUtils, InvalidPatternRaises)
{
    EXPECT_THROW(RegexIsMatch(QStringLiteral("(abc"), QStringLiteral("abc")), ERegularExpressionError);
    EXPECT_THROW(RegexGetMatch(QStringLiteral("[z-a]"), QStringLiteral("abc")), ERegularExpressionError);
    // The pattern is valid here; the replacement asks for group 9, which the pattern does not
    // have.
    EXPECT_THROW(RegexReplace(QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("$9")),
                 ERegularExpressionError);
    try {
        RegexIsMatch(QStringLiteral("a)"), QStringLiteral("a"));
        FAIL();
    } catch (const ERegularExpressionError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("offset 1"))) << e.what();
    }
}

TEST(RegexUtils, ProgramWideInstance)
{
    // The shared instance must exist without a setup call, and CreateRegexUtils must hand out a
    // working one as well.
    ASSERT_TRUE(RegexUtils);
    EXPECT_NE(dynamic_cast<TRegexUtils*>(RegexUtils.get()), nullptr);
    EXPECT_TRUE(CreateRegexUtils()->IsMatch(QStringLiteral("b"), QStringLiteral("abc"), false));
}
