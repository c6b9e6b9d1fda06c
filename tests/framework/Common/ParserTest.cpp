/*
 * Fixes how the parser splits formula and script text into words, and what it leaves in its public
 * fields after each one. Most splitting rules are covered by a table of texts that are read to the
 * end and compared word by word. The remaining tests step through GetWord by hand to check string
 * escapes, value conversions, going back a word, inserted text and the read position. GetWord
 * moves the position and overwrites the current word, so values have to be read before the next
 * call.
 */
#include "Parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Snapshot of one word, taken because the parser's own fields are overwritten by the next read.
struct Word {
    TWordType Type;
    QString Text;  // AsString
    int Op;

    bool operator==(const Word& o) const { return Type == o.Type && Text == o.Text && Op == o.Op; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Word; failed comparisons then print readable words.
void PrintTo(const Word& w, std::ostream* os) { *os << "{" << w.Type << ", \"" << w.Text.toStdString() << "\", " << w.Op << "}"; }

std::vector<Word> words(const QString& text)
{
    TParser p(text);
    std::vector<Word> out;
    // The bound ends the loop even if the parser stopped moving forward; the surplus words would
    // then fail the comparison.
    for (int guard = 0; guard < 100; ++guard) {
        const TWordType t = p.GetWord();
        // The returned type and the field FType must agree for each word, including the final
        // wtNone.
        EXPECT_EQ(t, p.FType);
        if (t == wtNone)
            break;
        out.push_back({t, p.AsString(), p.AsWord()});
    }
    return out;
}

// The number defaults to 0, which is what AsWord gives for names, numbers and other words that are
// neither keyword nor operator.
Word W(TWordType t, const char* text, int op = 0) { return {t, QString::fromUtf8(text), op}; }

struct TokenCase {
    const char* Text;
    std::vector<Word> Expected;
};

class ParserTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ParserTokens, SplitsAsTheLanguageReadsIt)
{
    EXPECT_EQ(words(QString::fromUtf8(GetParam().Text)), GetParam().Expected) << GetParam().Text;
}

// Names come out in upper case, though "é" stays as it is. A colon joins "a:b" into one name but
// is operator 27 when a blank follows. The blank inside ": =" or "< >" does not split the
// operator. In numbers a minus after "e" belongs to the word, as in "1.5e-3", while a plus ends
// it: "1e+3" becomes "1e", "+", "3". Cases are named by index because the texts hold characters
// that test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParserTokens,
    ::testing::Values(
        TokenCase{"a := b", {W(wtVarName, "A"), W(wtKeyWord, "", 1), W(wtVarName, "B")}},
        TokenCase{"a : = b", {W(wtVarName, "A"), W(wtKeyWord, "", 1), W(wtVarName, "B")}},
        TokenCase{"a:b c: d", {W(wtVarName, "A:B"), W(wtVarName, "C"), W(wtOption, ":", 27), W(wtVarName, "D")}},
        TokenCase{"if x<>1 then",
                  {W(wtKeyWord, "IF", 2), W(wtVarName, "X"), W(wtOption, "<>", 20), W(wtFloat, "1"),
                   W(wtKeyWord, "THEN", 3)}},
        TokenCase{"x < > 1 < = 2 > = 3 < 4 > 5",
                  {W(wtVarName, "X"), W(wtOption, "<>", 20), W(wtFloat, "1"), W(wtOption, "<=", 19),
                   W(wtFloat, "2"), W(wtOption, ">=", 17), W(wtFloat, "3"), W(wtOption, "<", 18), W(wtFloat, "4"),
                   W(wtOption, ">", 16), W(wtFloat, "5")}},
        TokenCase{"sum(a,b)",
                  {W(wtFunName, "SUM"), W(wtOption, "(", 8), W(wtVarName, "A"), W(wtOption, ",", 12),
                   W(wtVarName, "B"), W(wtOption, ")", 9)}},
        TokenCase{"t [1]", {W(wtAryName, "T"), W(wtOption, "[", 10), W(wtFloat, "1"), W(wtOption, "]", 11)}},
        TokenCase{"1.5e-3", {W(wtFloat, "1.5e-3")}},
        TokenCase{"1.2.3", {W(wtFloat, "1.2"), W(wtFloat, ".3")}},
        TokenCase{"2+3", {W(wtFloat, "2"), W(wtOption, "+", 3), W(wtFloat, "3")}},
        TokenCase{"2-3", {W(wtFloat, "2"), W(wtOption, "-", 4), W(wtFloat, "3")}},
        TokenCase{"1e+3", {W(wtFloat, "1e"), W(wtOption, "+", 3), W(wtFloat, "3")}},
        TokenCase{"x ; note := 1", {W(wtVarName, "X"), W(wtRem, "")}},
        TokenCase{"a*b/c^d&e=f",
                  {W(wtVarName, "A"), W(wtOption, "*", 5), W(wtVarName, "B"), W(wtOption, "/", 6),
                   W(wtVarName, "C"), W(wtOption, "^", 7), W(wtVarName, "D"), W(wtOption, "&", 25),
                   W(wtVarName, "E"), W(wtOption, "=", 15), W(wtVarName, "F")}},
        TokenCase{"a and b or not c xor d mod e",
                  {W(wtVarName, "A"), W(wtOption, " AND ", 21), W(wtVarName, "B"), W(wtOption, " OR ", 22),
                   W(wtOption, " NOT ", 24), W(wtVarName, "C"), W(wtOption, " XOR ", 23), W(wtVarName, "D"),
                   W(wtOption, " MOD ", 26), W(wtVarName, "E")}},
        TokenCase{"Table1:Field + x: y",
                  {W(wtVarName, "TABLE1:FIELD"), W(wtOption, "+", 3), W(wtVarName, "X"), W(wtOption, ":", 27),
                   W(wtVarName, "Y")}},
        TokenCase{"#a$1|b~c @x _y {z}", {W(wtVarName, "#A$1|B~C"), W(wtVarName, "@X"), W(wtVarName, "_Y"),
                                         W(wtVarName, "{Z}")}},
        TokenCase{"合计x1 é", {W(wtVarName, "合计X1"), W(wtVarName, "é")}},
        TokenCase{"while i<=n do endDo downto elseif",
                  {W(wtKeyWord, "WHILE", 7), W(wtVarName, "I"), W(wtOption, "<=", 19), W(wtVarName, "N"),
                   W(wtKeyWord, "DO", 6), W(wtKeyWord, "ENDDO", 8), W(wtKeyWord, "DOWNTO", 27),
                   W(wtKeyWord, "ELSEIF", 24)}},
        TokenCase{"9abc", {W(wtFloat, "9"), W(wtVarName, "ABC")}},
        TokenCase{"!", {W(wtUnKnown, "")}},
        TokenCase{"", {}},
        TokenCase{"  \t\r\n ", {}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::to_string(info.index); });

TEST(Parser, KeywordsAreNumberedByTablePosition)
{
    const char* table[] = {"IF", "THEN", "ELSE", "ENDIF", "DO", "WHILE", "ENDDO", "FOR", "TO", "NEXT",
                           "PRINT", "DIM", "FUNCTION", "PROCEDURE", "RETURN", "BREAK", "LOOP", "GLOBE", "PRIVATE",
                           "PARAM", "USES", "PAUSE", "ELSEIF", "WITH", "ENDWITH", "DOWNTO"};
    // KeyName counts from 0 while AsWord gives n + 2, since 1 is taken by ":=". IF is therefore 2
    // and DOWNTO 27. The lower-case input shows that keywords ignore case.
    for (int n = 0; n < 26; ++n) {
        EXPECT_EQ(TParser::KeyName(n), QLatin1String(table[n]));
        TParser p(QString::fromLatin1(table[n]).toLower());
        EXPECT_EQ(p.GetWord(), wtKeyWord);
        EXPECT_EQ(p.AsWord(), n + 2) << table[n];
    }
    EXPECT_EQ(TParser::KeyName(26), QString());
    EXPECT_EQ(TParser::KeyName(-1), QString());
}

TEST(Parser, OperatorTableTexts)
{
    const char* expected[] = {"", "", "+", "-", "*", "/", "^", "(", ")", "[", "]", ",", "-", "+",
                              "=", ">", ">=", "<", "<=", "<>", " AND ", " OR ", " XOR ", " NOT ", "&", " MOD ", ":"};
    // Operator numbers start at 1, hence the n - 1. Plus and minus appear twice, at 3 and 4 and
    // again at 14 and 13; the binary signs in the token cases read as 3 and 4. Word operators
    // carry a blank on each side.
    for (int n = 1; n <= 27; ++n)
        EXPECT_EQ(TParser::OptionName(n), QLatin1String(expected[n - 1])) << n;
    EXPECT_EQ(TParser::OptionName(0), QString());
    EXPECT_EQ(TParser::OptionName(28), QString());
}

TEST(Parser, StringLiteralEscapes)
{
    struct Case {
        const char* Source;
        TWordType Type;
        const char* Text;
        const char* SourceForm;  // AsStringEx
    } cases[] = {
        {R"("abc")", wtString, "abc", R"("abc")"},
        {R"("say \'hi\'")", wtString, R"(say "hi")", R"("say \'hi\'")"},
        {R"("a\\b")", wtString, R"(a\b)", R"("a\\b")"},
        {R"("c:\dir\")", wtString, R"(c:\dir\)", R"("c:\\dir\\")"},  // the last backslash stays
        {R"("\n")", wtString, R"(\n)", R"("\\n")"},
        {R"("中文")", wtString, "中文", R"("中文")"},
        {R"("")", wtString, "", R"("")"},
        {R"("open)", wtUnKnown, "open", "open"},
        {R"("open\)", wtUnKnown, R"(open\)", R"(open\)"},
    };
    for (const Case& c : cases) {
        TParser p(QString::fromUtf8(c.Source));
        EXPECT_EQ(p.GetWord(), c.Type) << c.Source;
        EXPECT_EQ(p.FPar, QString::fromUtf8(c.Text)) << c.Source;
        EXPECT_EQ(p.AsString(), QString::fromUtf8(c.Text)) << c.Source;
        EXPECT_EQ(p.AsStringEx(), QString::fromUtf8(c.SourceForm)) << c.Source;
        EXPECT_EQ(p.FChar, QLatin1Char('"'));
        // An unclosed literal takes the rest of the text, so here too nothing is left to read.
        EXPECT_EQ(p.GetWord(), wtNone) << c.Source;
    }
    // The literal ends at its closing quote; what follows is read next.
    TParser p(QStringLiteral("\"a\"+1"));
    EXPECT_EQ(p.GetWord(), wtString);
    EXPECT_EQ(p.GetWord(), wtOption);
    // The plus was read as an operator of its own and is not a sign of the number.
    EXPECT_EQ(p.GetWord(), wtFloat);
}

TEST(Parser, UnknownCharacterIsHeldAndConsumed)
{
    TParser p(QStringLiteral("! ?x"));
    EXPECT_EQ(p.GetWord(), wtUnKnown);
    EXPECT_EQ(p.FChar, QLatin1Char('!'));
    EXPECT_EQ(p.FPar, QString());
    // The unknown character was consumed by the first call; otherwise this one would report "!"
    // again and a reading loop would never end.
    EXPECT_EQ(p.GetWord(), wtUnKnown);
    EXPECT_EQ(p.FChar, QLatin1Char('?'));
    EXPECT_EQ(p.GetWord(), wtVarName);
    EXPECT_EQ(p.FPar, QStringLiteral("X"));
}

TEST(Parser, ReWordReadsTheSameWordAgain)
{
    TParser p(QStringLiteral("a b"));
    ASSERT_EQ(p.GetWord(), wtVarName);
    ASSERT_EQ(p.FPar, QStringLiteral("A"));
    // Puts the position back to where the current word began, so the next GetWord repeats it.
    p.ReWord();
    EXPECT_EQ(p.GetWord(), wtVarName);
    EXPECT_EQ(p.FPar, QStringLiteral("A"));
    EXPECT_EQ(p.GetWord(), wtVarName);
    EXPECT_EQ(p.FPar, QStringLiteral("B"));
    // A name's reading stops after the blanks that follow it, so B's word starts at 2.
    p.ReWord();
    EXPECT_EQ(p.Position(), 2);
}

TEST(Parser, NameLeavesPositionBeforeTheBracket)
{
    TParser p(QStringLiteral("f  (1)"));
    EXPECT_EQ(p.GetWord(), wtFunName);
    // To tell a function from a variable the parser looks past the blanks for "(". It stops at the
    // bracket, index 3, so that it is still read as operator 8.
    EXPECT_EQ(p.Position(), 3);
    EXPECT_EQ(p.GetWord(), wtOption);
    EXPECT_EQ(p.AsWord(), 8);
}

TEST(Parser, CommentMovesToTheEnd)
{
    TParser p(QStringLiteral("x ; note\nnext line"));
    EXPECT_EQ(p.GetWord(), wtVarName);
    EXPECT_EQ(p.GetWord(), wtRem);
    EXPECT_EQ(p.FPar, QString());
    // The comment runs to the end of the whole text and not just of its line: 8 characters, the
    // line break and 9 more make 18.
    EXPECT_EQ(p.Position(), 18);
    EXPECT_EQ(p.GetWord(), wtNone);
    // Reading on after the end is allowed and keeps answering wtNone.
    EXPECT_EQ(p.GetWord(), wtNone);
}

TEST(Parser, ValueConversions)
{
    TParser p(QStringLiteral("1.5e-3 42 . 12abc true \"True\" 7.5"));
    p.GetWord();
    EXPECT_DOUBLE_EQ(p.AsFloat(), 0.0015);
    p.GetWord();
    EXPECT_DOUBLE_EQ(p.AsFloat(), 42);
    EXPECT_EQ(p.AsInteger(), 42);
    p.GetWord();  // a lone "." is a number word that is no number
    EXPECT_EQ(p.FType, wtFloat);
    EXPECT_EQ(p.AsFloat(), 0);
    p.GetWord();
    EXPECT_EQ(p.FPar, QStringLiteral("12"));
    p.GetWord();
    EXPECT_EQ(p.FPar, QStringLiteral("ABC"));
    p.GetWord();
    // The name true and the string "True" both convert to true, so neither the kind of word nor
    // its case matters.
    EXPECT_TRUE(p.AsBoolean());
    p.GetWord();
    EXPECT_TRUE(p.AsBoolean());
    p.GetWord();
    // "7.5" is not a whole number, so AsInteger gives 0 and does not cut it down to 7.
    EXPECT_EQ(p.AsInteger(), 0);
    EXPECT_DOUBLE_EQ(p.AsFloat(), 7.5);
}

TEST(Parser, WordStateIsResetForEveryWord)
{
    TParser p(QStringLiteral("if x"));
    p.GetWord();
    EXPECT_EQ(p.OpType, 2);
    // Set by hand so that the check below can tell a reset from a value that was false all along.
    p.FBool = true;
    p.GetWord();
    EXPECT_EQ(p.OpType, 0);
    EXPECT_FALSE(p.FBool);
    // FChar keeps the character as it stands in the source, whereas the name itself is turned to
    // upper case.
    EXPECT_EQ(p.FChar, QLatin1Char('x'));
}

TEST(Parser, InsertMacroIsReadBeforeTheRest)
{
    TParser p(QStringLiteral("a b c"));
    p.GetWord();
    p.InsertMacro(QStringLiteral("x+"));
    // What has been read is cut off and the macro text takes its place, so positions noted before
    // the call no longer fit the buffer.
    EXPECT_EQ(p.FBuffer, QStringLiteral("x+b c"));  // the blanks after A were read with it
    EXPECT_EQ(p.Position(), 0);
    std::vector<QString> rest;
    while (p.GetWord() != wtNone)
        rest.push_back(p.AsString());
    EXPECT_EQ(rest, (std::vector<QString>{"X", "+", "B", "C"}));
}

TEST(Parser, EmbeddedNulEndsTheText)
{
    // The NUL ends the text although the string is longer; "b" is never read.
    TParser p(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    EXPECT_EQ(p.GetWord(), wtVarName);
    EXPECT_EQ(p.GetWord(), wtNone);
}

TEST(Parser, PositionCanBeSet)
{
    TParser p(QStringLiteral("abc def"));
    // Positions count from 0, so 4 is the "d" of "def".
    p.SetPosition(4);
    EXPECT_EQ(p.GetWord(), wtVarName);
    EXPECT_EQ(p.FPar, QStringLiteral("DEF"));
}

} // namespace
