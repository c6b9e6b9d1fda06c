/*
 * Cuts a text into words, one per GetWord call, and reports each through public fields: FType for
 * the kind, FPar for the text, OpType for the keyword or operator number, FChar for the first
 * character. GetWord clears the previous results, skips blanks and branches on the next character;
 * the As methods then read those fields, so they describe the latest word only. At yields 0 past
 * the end, which stops the scanning loops. ReWord and InsertMacro change what the next GetWord
 * sees.
 */
#include "Parser.h"

#include "SysFuns.h"
#include "SysUtils.h"

namespace {

// A keyword's number is its index plus one: := is 1, IF is 2, DOWNTO is 27. Inserting an entry in
// the middle renumbers those after it. Operators share the OpType field, so a number has a meaning
// only together with FType: 3 is THEN as wtKeyWord but + as wtOption.
const char* const KeyWords[] = {
    ":=", "IF", "THEN", "ELSE", "ENDIF", "DO", "WHILE", "ENDDO", "FOR", "TO", "NEXT", "PRINT", "DIM", "FUNCTION",
    "PROCEDURE", "RETURN", "BREAK", "LOOP", "GLOBE", "PRIVATE", "PARAM", "USES", "PAUSE", "ELSEIF", "WITH", "ENDWITH",
    "DOWNTO",
};
constexpr int KeyWordCount = sizeof(KeyWords) / sizeof(KeyWords[0]);

// Slot n holds operator n; slots 0 to 2 are unused.
const char* const Options[] = {
    "", "", "", "+", "-", "*", "/", "^", "(", ")", "[", "]", ",", "-", "+", "=", ">", ">=", "<", "<=", "<>",
    " AND ", " OR ", " XOR ", " NOT ", "&", " MOD ", ":",
};
// The highest valid slot, 27, not the number of slots, 28.
constexpr int OptionCount = sizeof(Options) / sizeof(Options[0]) - 1;

// 0 is left out because it marks the end of the text, where SkipBlanks has to stop.
bool IsBlank(char16_t c) { return c >= 1 && c <= 32; }

bool IsNameStart(char16_t c)
{
    // The test for c > 128 lets in letters beyond ASCII, and with them the no-break space (160),
    // which thus belongs to a name and is no blank.
    return c == u'#' || c == u'@' || (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z') || c == u'{' ||
           c == u'}' || c > 128;
}

bool IsNameChar(char16_t c) { return IsNameStart(c) || c == u'$' || (c >= u'0' && c <= u'9') || c == u'|' || c == u'~'; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsNumberChar(char16_t c) { return IsDigit(c) || c == u'.' || c == u'E' || c == u'e'; }

QString AsciiUpper(QString s)
{
    for (QChar& c : s)
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(c.unicode() - 32);
    return s;
}

} // namespace

void TParser::SetBuf(const QString& text)
{
    FBuffer = text;
    pWord = 0;
    pWordOld = 0;
}

void TParser::InsertMacro(const QString& s)
{
    // Text already read is dropped, so positions saved earlier no longer fit. No separator is
    // added: with B left unread, inserting X gives the single name XB, while X+ gives X, + and B.
    FBuffer = s + FBuffer.mid(pWord);
    pWord = 0;
    pWordOld = 0;
}

void TParser::SkipBlanks()
{
    while (IsBlank(At(pWord)))
        ++pWord;
}

TWordType TParser::GetWord()
{
    pWordOld = pWord;
    SkipBlanks();
    FType = wtUnKnown;
    FPar.clear();
    FBool = false;
    OpType = 0;

    const char16_t c = At(pWord);
    if (c == 0) {
        FChar = QChar();
        FType = wtNone;
        return FType;
    }
    FChar = QChar(c);
    ++pWord;

    auto option = [this](uint16_t op) {
        OpType = op;
        FType = wtOption;
    };

    switch (c) {
    case u'"': {
        for (;;) {
            const char16_t ch = At(pWord);
            if (ch == 0)
                break;  // unterminated: stays wtUnKnown
            if (ch == u'"') {
                ++pWord;
                FType = wtString;
                break;
            }
            // A doubled backslash gives one, and \' gives a double quote, so "a\'b" reads as a"b.
            // Other pairs keep their backslash: \n stays two characters.
            if (ch == u'\\') {
                const char16_t next = At(pWord + 1);
                if (next == u'\\') {
                    FPar += QLatin1Char('\\');
                    pWord += 2;
                } else if (next == u'\'') {
                    FPar += QLatin1Char('"');
                    pWord += 2;
                } else if (next == u'"' || next == 0) {
                    // The quote still closes the literal.
                    FPar += QLatin1Char('\\');
                    ++pWord;
                } else {
                    FPar += QLatin1Char('\\');
                    FPar += QChar(next);
                    pWord += 2;
                }
                continue;
            }
            FPar += QChar(ch);
            ++pWord;
        }
        break;
    }
    case u'+': option(3); break;
    case u'-': option(4); break;
    case u'*': option(5); break;
    case u'/': option(6); break;
    case u'^': option(7); break;
    case u'(': option(8); break;
    case u')': option(9); break;
    case u'[': option(10); break;
    case u']': option(11); break;
    case u',': option(12); break;
    case u'=': option(15); break;
    case u'&': option(25); break;
    case u':':
        // Blanks may stand between the two characters, so ": =" also reads as :=. FPar stays empty
        // for it; OpType 1 identifies the word.
        SkipBlanks();
        if (At(pWord) == u'=') {
            ++pWord;
            OpType = 1;
            FType = wtKeyWord;
        } else
            option(27);
        break;
    case u'<':
        SkipBlanks();
        if (At(pWord) == u'=') {
            ++pWord;
            option(19);
        } else if (At(pWord) == u'>') {
            ++pWord;
            option(20);
        } else
            option(18);
        break;
    case u'>':
        SkipBlanks();
        if (At(pWord) == u'=') {
            ++pWord;
            option(17);
        } else
            option(16);
        break;
    case u';':
        // The comment runs to the end of the whole text.
        while (At(pWord) != 0)
            ++pWord;
        FType = wtRem;
        break;
    default:
        if (IsDigit(c) || c == u'.') {
            bool dot = c == u'.';
            int start = pWord - 1;
            for (;;) {
                const char16_t ch = At(pWord);
                if (ch == u'.') {
                    if (dot)
                        break;
                    dot = true;
                } else if (ch == u'-') {
                    // A minus belongs to the number only right after E: 1E-5 is one word, 1-5 is
                    // three. A second dot ends the number as well, so 1.2.3 gives 1.2 and .3.
                    const char16_t prev = At(pWord - 1);
                    if (prev != u'E' && prev != u'e')
                        break;
                } else if (!IsNumberChar(ch))
                    break;
                ++pWord;
            }
            FPar = FBuffer.mid(start, pWord - start);
            FType = wtFloat;
        } else if (IsNameStart(c)) {
            int start = pWord - 1;
            for (;;) {
                // In A:=1 the colon is followed by =, which starts no name, so A ends there and :=
                // is read next.
                const char16_t ch = At(pWord);
                if (IsNameChar(ch))
                    ++pWord;
                else if (ch == u':' && IsNameStart(At(pWord + 1)))
                    ++pWord;  // a qualified name such as TABLE1:FIELD
                else
                    break;
            }
            FPar = AsciiUpper(FBuffer.mid(start, pWord - start));
            // Keywords and operator words are tested before the bracket look-ahead, so IF( is a
            // keyword and NOT( an operator, not function names. Slot 0 is skipped, as := cannot
            // come out of the name scan.
            for (int i = 1; i < KeyWordCount; ++i)
                if (FPar == QLatin1String(KeyWords[i])) {
                    OpType = static_cast<uint16_t>(i + 1);
                    FType = wtKeyWord;
                    return FType;
                }
            static const struct {
                const char* Name;
                uint16_t Op;
            } WordOps[] = {{"AND", 21}, {"OR", 22}, {"XOR", 23}, {"NOT", 24}, {"MOD", 26}};
            for (const auto& w : WordOps)
                if (FPar == QLatin1String(w.Name)) {
                    option(w.Op);
                    return FType;
                }
            // Looks ahead past blanks, so SUM ( is a function name too; the bracket itself stays
            // unread.
            SkipBlanks();
            if (At(pWord) == u'(')
                FType = wtFunName;
            else if (At(pWord) == u'[')
                FType = wtAryName;
            else
                FType = wtVarName;
        }
        // Any other character: wtUnKnown, consumed, held in FChar.
        break;
    }
    return FType;
}

QString TParser::AsString() const
{
    if (FType != wtOption)
        return FPar;
    switch (OpType) {
    case 21:
    case 22:
    case 23:
    case 24:
    case 26:
        return OptionName(OpType);
    case 17:
    case 19:
        // Rebuilt from the first character, so < = written with a blank comes back as <=.
        return QString(FChar) + QLatin1Char('=');
    case 20:
        return QString(FChar) + QLatin1Char('>');
    default:
        return QString(FChar);
    }
}

QString TParser::AsStringEx() const
{
    if (FType != wtString)
        return AsString();
    return QLatin1Char('"') + EscapeQuotes(FPar) + QLatin1Char('"');
}

double TParser::AsFloat() const { return StrToFloatDef(FPar, 0.0); }

int32_t TParser::AsInteger() const { return StrToIntDef(FPar, 0); }

// Goes by FPar alone, without FType or FBool: TRUE in any letter case counts, even as a string
// literal.
bool TParser::AsBoolean() const { return AsciiUpper(FPar) == QLatin1String("TRUE"); }

QString TParser::KeyName(int n)
{
    if (n < 0 || n > 25)
        return {};
    // The shift leaves out := in slot 0: n = 0 gives IF and n = 25 gives DOWNTO.
    return QLatin1String(KeyWords[n + 1]);
}

QString TParser::OptionName(int n)
{
    if (n < 1 || n > OptionCount)
        return {};
    return QLatin1String(Options[n]);
}
