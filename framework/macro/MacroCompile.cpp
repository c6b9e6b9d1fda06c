/*
 * Compiles macro source text, one line at a time, into a flat list of instructions, and saves,
 * loads, copies and joins such lists. AnsysMacro drives the work: it gives each line to the shared
 * tokenizer WordPharser and calls CompileLine, whose helpers read on from the tokenizer's current
 * place and add instructions through Emit. Blocks leave the position of their opening instruction
 * on IPStack, and the line that closes or continues a block fills in the jump targets left at 0.
 * Compile steps return 0 or an error number that MacroErrorText turns into text, and the first
 * error ends the compilation. USES lines compile or load the library in a temporary TMacroFile
 * just to learn its function names and errors.
 */
#include "MacroCompile.h"

#include "CodePage.h"
#include "MacroVariant.h"
#include "StreamUtils.h"
#include "SysFuns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

const char* const MacroFileHeader = "Korvane Macro V1.0";

namespace {

// Keyword numbers of the tokenizer.
enum : uint16_t {
    // The order is part of the instruction format. Counting from 1 gives kwGlobe 19 and kwPrivate
    // 20, and CompileLine emits those two values directly as command numbers. The literal command
    // numbers follow the same count (7 for WHILE, 12 for PRINT, 25 for WITH), so a name inserted
    // in the middle would shift them apart and no longer match files already saved.
    kwAssign = 1, kwIf, kwThen, kwElse, kwEndIf, kwDo, kwWhile, kwEndDo, kwFor, kwTo, kwNext, kwPrint, kwDim,
    kwFunction, kwProcedure, kwReturn, kwBreak, kwLoop, kwGlobe, kwPrivate, kwParam, kwUses, kwPause, kwElseIf,
    kwWith, kwEndWith, kwDownTo,
};

// Operator numbers of the tokenizer used here.
enum : uint16_t { opOpen = 8, opClose = 9, opIndexOpen = 10, opIndexClose = 11, opComma = 12 };

// The smallest entry (empty name, int32) and instruction (three int32, two empty texts) a file can hold.
constexpr int64_t MinEntryBytes = 2 + 4;
// 12 + 4 = 16 bytes, matching the five fields SaveToStream writes per instruction; a field added
// there must be counted here too.
constexpr int64_t MinLineBytes = 3 * 4 + 2 + 2;

// CR, LF and CR LF each end one line, and a break at the very end adds no empty line: "a\r\n\nb\n"
// gives "a", "" and "b". Empty lines are kept because error positions are counted from this list.
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    int start = 0;
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

} // namespace

// ---- TStackN

void TStackN::Initial()
{
    FList.clear();
    FStatus = stsNormal;
}

// The status returns to normal even after a failed Check or Pop.
bool TStackN::Push(int32_t op, const QString& s)
{
    FList.emplace_back(op, s);
    FStatus = stsNormal;
    return true;
}

// Looks at the top entry without removing it. On an empty stack op and s stay untouched, so
// callers must test the result before they use either.
bool TStackN::Check(int32_t& op, QString& s)
{
    if (FList.empty()) {
        FStatus = stsOverFlow;
        return false;
    }
    FStatus = stsNormal;
    op = FList.back().first;
    s = FList.back().second;
    return true;
}

bool TStackN::Pop(int32_t& op, QString& s)
{
    if (!Check(op, s))
        return false;
    FList.pop_back();
    return true;
}

// ---- TMacroNameList

namespace {
// This must compare just as the equality tests in Add and IndexOf do; otherwise the binary search
// would miss names that are in the list.
bool NameLess(const std::pair<QString, int32_t>& item, const QString& name)
{
    return QString::compare(item.first, name, Qt::CaseInsensitive) < 0;
}
} // namespace

// Keeps the list sorted without regard to case, which IndexOf relies on. A name already present
// keeps its first value, so "Calc" after "CALC" changes nothing and returns false.
bool TMacroNameList::Add(const QString& name, int32_t value)
{
    auto it = std::lower_bound(FItems.begin(), FItems.end(), name, NameLess);
    if (it != FItems.end() && QString::compare(it->first, name, Qt::CaseInsensitive) == 0)
        return false;
    FItems.emplace(it, name, value);
    return true;
}

// The result is a place in sorted order, not in order of adding, so it holds only until the next
// successful Add.
int TMacroNameList::IndexOf(const QString& name) const
{
    auto it = std::lower_bound(FItems.begin(), FItems.end(), name, NameLess);
    if (it != FItems.end() && QString::compare(it->first, name, Qt::CaseInsensitive) == 0)
        return static_cast<int>(it - FItems.begin());
    return -1;
}

// ---- TMacroFile

TMacroFile::TMacroFile() = default;

TMacroFile::~TMacroFile() = default;

void TMacroFile::SetLibdir(const QString& dir) { FLibdir = AddBackslash(dir); }

// The library folder and the error fields are left alone, so a loader can clear the code and still
// report why it failed.
void TMacroFile::Clear()
{
    FMacro.clear();
    FFuncEnter.Clear();
    FFuncName.Clear();
    FFileName.clear();
    FPath.clear();
}

// Returns the position of the new instruction, counted from 1; the matching index in FMacro is one
// less. Callers keep this number for the block stack and for jumps. The line number comes from
// FLineNo, which AnsysMacro sets before each line, and only its low 16 bits are kept.
int32_t TMacroFile::Emit(int32_t cmd, int32_t int1, const QString& s1, const QString& s2)
{
    TMacroLine l;
    l.cmd = cmd;
    l.LineNum = FLineNo & 0xFFFF;
    l.Int1 = int1;
    l.Str1 = s1;
    l.Str2 = s2;
    FMacro.push_back(std::move(l));
    return static_cast<int32_t>(FMacro.size());
}

// Takes a word from the tokenizer, so a word that may still be needed has to be read before this
// call.
bool TMacroFile::EndOfLine()
{
    const TWordType t = WordPharser.GetWord();
    return t == wtNone || t == wtRem;
}

// The tokens up to the end of the line, a comment or a keyword (put back),
// written out again; false when an unknown character cut the text short.
bool TMacroFile::ReadExpr(QString& text)
{
    text.clear();
    for (;;) {
        switch (WordPharser.GetWord()) {
        case wtNone:
        case wtRem:
            return true;
        case wtKeyWord:
            // The callers check this keyword next: DO after WHILE, THEN after IF, TO or DOWNTO
            // after a FOR start value.
            WordPharser.ReWord();
            return true;
        case wtUnKnown:
            return false;
        case wtVarName:
        case wtFloat:
            // The blank keeps a name or number apart from whatever follows it when the text is
            // split into tokens again.
            text += WordPharser.AsString() + QLatin1Char(' ');
            break;
        case wtString:
            text += WordPharser.AsStringEx();
            break;
        default:
            text += WordPharser.AsString();
            break;
        }
    }
}

// Maps a block tag to its error number. FOR is matched by its beginning because its tag also
// carries the direction and the variable, as in "FOR<I".
int32_t TMacroFile::BlockError(const QString& tag) const
{
    if (tag == QLatin1String("IF") || tag == QLatin1String("ELSE") || tag == QLatin1String("ELSEIF"))
        return 6;
    if (tag == QLatin1String("WHILE") || tag.startsWith(QLatin1String("FOR")))
        return 7;
    if (tag == QLatin1String("WITH"))
        return 12;
    return 2;
}

// The error of the innermost open block; 0 when none is open.
int32_t TMacroFile::InnermostBlockError()
{
    int32_t op;
    QString tag;
    if (!IPStack.Check(op, tag))
        return 0;
    return BlockError(tag);
}

// Walks back from the closing jump (8) to the loop's own test (7) and gives each BREAK (17) of
// this loop its exit. With the test at 1, a BREAK at 2 and the jump at 3, depth becomes 1 at 3,
// the BREAK gets target 4, and depth returns to 0 at 1. Inner loops raise depth to 2, so their
// BREAKs are passed over; those were filled when the inner loop closed.
void TMacroFile::SetBreakTargets(int32_t loopEnd, int32_t target)
{
    int depth = 0;
    for (int32_t i = loopEnd; i >= 1; --i) {
        TMacroLine& l = FMacro[static_cast<size_t>(i - 1)];
        if (l.cmd == 8)
            ++depth;
        else if (l.cmd == 7) {
            if (--depth == 0)
                return;
        } else if (l.cmd == 17 && depth == 1 && l.Int1 == 0)
            l.Int1 = target;
    }
}

// Replaces the code with the compiled lines and returns the first error, or 0. FFileName is not
// reset: it names this file in the USES chain and has to be set beforehand.
int32_t TMacroFile::AnsysMacro(const QStringList& lines)
{
    FMacro.clear();
    FFuncEnter.Clear();
    FFuncName.Clear();
    FErrorNum = 0;
    FErrLineNum = 0;
    FErrorDetail.clear();
    FErrorSource.clear();
    FErrorSourceLine = 0;
    // No lines at all is not an error, whereas lines that yield no instruction give error 2
    // further down.
    if (lines.isEmpty())
        return 0;

    // Headers written with brackets are macro functions in assignments.
    for (const QString& line : lines) {
        // This pass runs before any line is compiled, so an assignment can call a function whose
        // header stands further down.
        WordPharser.SetBuf(line);
        if (WordPharser.GetWord() != wtKeyWord)
            continue;
        const uint16_t kw = WordPharser.AsWord();
        if ((kw == kwFunction || kw == kwProcedure) && WordPharser.GetWord() == wtFunName)
            FFuncName.Add(WordPharser.AsString(), 0);
    }

    // The stack may still hold open blocks from a compilation that stopped on an error.
    IPStack.Initial();
    QStringList ownChain;
    if (!FUsesChain) {
        // Only the outermost file owns the chain. A library gets its user's chain from CompileUses
        // before it compiles, so it does not start one here.
        FUsesChain = &ownChain;
        if (!FFileName.isEmpty())
            ownChain.append(FFileName.toUpper());
    }
    for (int i = 0; i < lines.size(); ++i) {
        FLineNo = i + 1;
        // The check moves the tokenizer through the line, so SetBuf has to come after it to start
        // the line afresh.
        if (UnreadableString(lines.at(i))) {
            FErrorNum = 2;
            FErrLineNum = FLineNo;
            FErrorDetail = QString::fromUtf8("字符串中有 %1 读不出的字节").arg(AnsiCodePage());
            break;
        }
        WordPharser.SetBuf(lines.at(i));
        const int32_t err = CompileLine(FLineNo);
        if (err != 0) {
            FErrorNum = err;
            FErrLineNum = FLineNo;
            break;
        }
    }
    // ownChain ends with this call, so the member must not go on pointing to it.
    if (FUsesChain == &ownChain)
        FUsesChain = nullptr;
    if (FErrorNum == 0) {
        if (FMacro.empty()) {
            FErrorNum = 2;
            FErrLineNum = static_cast<int32_t>(lines.size()) + 1;
        } else if (IPStack.Count() > 0) {
            int32_t op;
            QString tag;
            // Only the innermost open block is reported. Its op is the position of the instruction
            // it was pushed with, which carries the line number wanted here.
            IPStack.Check(op, tag);
            FErrorNum = BlockError(tag);
            // the line that opened the block
            FErrLineNum = FMacro[static_cast<size_t>(op - 1)].LineNum;
            // The error's text names two blocks; which one is open.
            static const char* const Ends[][2] = {
                {"IF", "IF 没有 ENDIF"}, {"ELSEIF", "ELSEIF 没有 ENDIF"}, {"ELSE", "ELSE 没有 ENDIF"},
                {"WHILE", "WHILE 没有 ENDDO"}, {"FOR", "FOR 没有 NEXT"}, {"WITH", "WITH 没有 ENDWITH"}};
            for (const auto& e : Ends) {
                const QLatin1String name(e[0]);
                if (tag == name || (name == QLatin1String("FOR") && tag.startsWith(name))) {
                    FErrorDetail = QString::fromUtf8(e[1]);
                    break;
                }
            }
        }
    }
    return FErrorNum;
}

bool TMacroFile::UnreadableString(const QString& line)
{
    // Bytes the decoder could not read come out as the replacement mark.
    if (!line.contains(QChar::ReplacementCharacter))
        return false;
    // Only string constants count. A replacement mark in a comment is let through, and at an
    // unknown character the check stops and leaves the verdict to CompileLine.
    WordPharser.SetBuf(line);
    for (;;) {
        switch (WordPharser.GetWord()) {
        case wtNone:
        case wtRem:
        case wtUnKnown:
            return false;
        case wtString:
            if (WordPharser.AsString().contains(QChar::ReplacementCharacter))
                return true;
            break;
        default:
            break;
        }
    }
}

// Expects the tokenizer to be set to the line already. The first word decides the statement; 0
// means the line was accepted, even when it produced no instruction.
int32_t TMacroFile::CompileLine(int /*lineNo*/)
{
    QString name, text;
    switch (WordPharser.GetWord()) {
    case wtNone:
    case wtRem:
        return 0;
    case wtFunName: {
        name = WordPharser.AsString();
        if (!ReadExpr(text))
            text.clear();
        Emit(6, 0, name, text);
        return EndOfLine() ? 0 : 2;
    }
    case wtAryName:
        return CompileElementAssign(WordPharser.AsString());
    case wtVarName:
        return CompileAssign(WordPharser.AsString());
    case wtKeyWord:
        break;
    default:
        return 2;
    }

    int32_t op;
    QString tag;
    switch (WordPharser.AsWord()) {
    case kwIf:
        return CompileIfTest("IF");
    case kwElse:
    case kwElseIf: {
        bool elseIf = WordPharser.AsWord() == kwElseIf;
        if (!elseIf) {
            // "ELSE IF" on one line is treated as ELSEIF and so needs no ENDIF of its own; any
            // other word is put back for the end-of-line check.
            if (WordPharser.GetWord() == wtKeyWord && WordPharser.AsWord() == kwIf)
                elseIf = true;
            else
                WordPharser.ReWord();
        }
        // Only IF or ELSEIF may be on top, so a second ELSE, or an ELSE inside a WHILE still open,
        // gives error 6.
        if (!IPStack.Check(op, tag) || (tag != QLatin1String("IF") && tag != QLatin1String("ELSEIF")))
            return 6;
        // The jump ends the branch before and gets its target at ENDIF. The failed test is sent to
        // the instruction just after it, where the ELSE body or the next test begins.
        const int32_t jump = Emit(4, 0);
        FMacro[static_cast<size_t>(op - 1)].Int1 = jump + 1;
        IPStack.Push(jump, QStringLiteral("ELSE"));
        if (elseIf)
            return CompileIfTest("ELSEIF");
        return EndOfLine() ? 0 : 2;
    }
    // Unwinds the whole chain down to its IF. Take an IF test at 1, an ELSEIF with jump 3 and test
    // 4, an ELSE with jump 6, and 8 as the next position. Jumps 6 and 3 get target 8, while tests
    // 4 and 1 keep the targets 7 and 4 that the later branches gave them. Without an ELSE, the
    // last test popped first still has no target and gets 8 as well.
    case kwEndIf: {
        bool elseClosed = false;
        for (;;) {
            if (!IPStack.Pop(op, tag))
                return 6;
            TMacroLine& l = FMacro[static_cast<size_t>(op - 1)];
            if (tag == QLatin1String("ELSE")) {
                l.Int1 = Next();
                elseClosed = true;
            } else if (tag == QLatin1String("ELSEIF")) {
                if (!elseClosed)
                    l.Int1 = Next();
            } else if (tag == QLatin1String("IF")) {
                if (!elseClosed)
                    l.Int1 = Next();
                break;
            } else
                return 6;
        }
        return EndOfLine() ? 0 : 2;
    }
    case kwWhile: {
        if (!ReadExpr(text) || text.isEmpty())
            return 2;
        if (WordPharser.GetWord() != wtKeyWord || WordPharser.AsWord() != kwDo || !EndOfLine())
            return 2;
        // The test is pushed with target 0, and ENDDO fills in the exit.
        IPStack.Push(Emit(7, 0, text), QStringLiteral("WHILE"));
        return 0;
    }
    case kwEndDo: {
        if (!IPStack.Check(op, tag) || tag != QLatin1String("WHILE"))
            return 7;
        IPStack.Pop(op, tag);
        // With the test at 1 and one body instruction at 2, the jump at 3 leads back to 1, and
        // both the test and the loop's BREAKs leave to 4.
        const int32_t back = Emit(8, op);
        FMacro[static_cast<size_t>(op - 1)].Int1 = Next();
        SetBreakTargets(back, Next());
        return EndOfLine() ? 0 : 2;
    }
    case kwFor:
        return CompileFor();
    case kwNext: {
        if (!IPStack.Check(op, tag) || !tag.startsWith(QLatin1String("FOR")))
            return 7;
        if (!EndOfLine())
            return 2;
        IPStack.Pop(op, tag);
        const QString var = tag.mid(4);
        Emit(1, 0, var, var + (tag.at(3) == QLatin1Char('<') ? QStringLiteral("+1") : QStringLiteral("-1")));
        // The jump leads to the test, not to the start assignment before it, so the variable is
        // not set back on each turn.
        const int32_t back = Emit(8, op);
        FMacro[static_cast<size_t>(op - 1)].Int1 = Next();
        SetBreakTargets(back, Next());
        return 0;
    }
    // DO also calls a function by its bare name, with no argument text. The same name alone on a
    // line is read as the start of an assignment and gives error 15.
    case kwDo: {
        const TWordType t = WordPharser.GetWord();
        if (t != wtVarName && t != wtFunName)
            return 2;
        name = WordPharser.AsString();
        if (t == wtFunName && !ReadExpr(text))
            text.clear();
        Emit(6, 0, name, text);
        return EndOfLine() ? 0 : 2;
    }
    case kwPrint:
        ReadExpr(text);  // an unknown character keeps what came before it
        Emit(12, 0, text);
        return EndOfLine() ? 0 : 2;
    case kwDim:
        return CompileDim();
    case kwFunction:
    case kwProcedure:
        return CompileFunction();
    case kwReturn: {
        if (!ReadExpr(text))
            text.clear();
        Emit(16, 0, text);
        if (EndOfLine())
            return 0;
        // A keyword left over after RETURN is blamed on the open block: "RETURN 1 ENDIF" inside an
        // IF gives error 6 rather than 2.
        const int32_t block = InnermostBlockError();
        return block ? block : 2;
    }
    case kwBreak:
        Emit(17, 0);
        return EndOfLine() ? 0 : 2;
    case kwGlobe:
    case kwPrivate: {
        const uint16_t kw = WordPharser.AsWord();
        if (!ReadExpr(text) || text.isEmpty())
            return 2;
        Emit(kw, 0, text);
        return EndOfLine() ? 0 : 2;
    }
    case kwUses:
        return CompileUses();
    case kwPause:
        Emit(23, 0);
        return EndOfLine() ? 0 : 2;
    case kwWith: {
        if (!ReadExpr(text) || text.isEmpty())
            return 2;
        if (WordPharser.GetWord() != wtKeyWord || WordPharser.AsWord() != kwDo || !EndOfLine())
            return 2;
        // WITH needs no jump target; it goes on the stack only so that ENDWITH can be matched with
        // it.
        IPStack.Push(Emit(25, 0, text), QStringLiteral("WITH"));
        return 0;
    }
    case kwEndWith:
        if (!IPStack.Check(op, tag) || tag != QLatin1String("WITH"))
            return 12;
        IPStack.Pop(op, tag);
        Emit(26, 0);
        return EndOfLine() ? 0 : 2;
    default:
        // ":=", THEN, TO, LOOP, PARAM, DOWNTO: the line is passed over.
        return 0;
    }
}

// IF or ELSEIF: the test with its condition, and the block opened on it.
int32_t TMacroFile::CompileIfTest(const char* tag)
{
    // Shared by IF and ELSEIF. The tag matters later, since ENDIF stops unwinding at "IF" but goes
    // on past "ELSEIF".
    QString cond;
    if (!ReadExpr(cond) || cond.isEmpty())
        return 2;
    if (WordPharser.GetWord() != wtKeyWord || WordPharser.AsWord() != kwThen || !EndOfLine())
        return 2;
    IPStack.Push(Emit(2, 0, cond), QLatin1String(tag));
    return 0;
}

int32_t TMacroFile::CompileAssign(const QString& name)
{
    // A name followed by no keyword is reported as an unknown command (15), a name followed by the
    // wrong keyword as a syntax error (2).
    if (WordPharser.GetWord() != wtKeyWord)
        return 15;
    if (WordPharser.AsWord() != kwAssign)
        return 2;
    QString text;
    // A known macro function at the start of the right side becomes two instructions, a call and
    // then an assignment from its result variable. X := F(1) gives command 6 for F with its
    // arguments and command 1 setting X from F_RESULT. Other function names go into the expression
    // text.
    if (WordPharser.GetWord() == wtFunName && FFuncName.Contains(WordPharser.AsString())) {
        const QString func = WordPharser.AsString();
        if (!ReadExpr(text))
            return 2;
        Emit(6, 0, func, text);
        Emit(1, 0, name, func + QStringLiteral("_RESULT"));
        return EndOfLine() ? 0 : 2;
    }
    // The word was read only to look for a macro function, so it goes back to become part of the
    // expression.
    WordPharser.ReWord();
    if (!ReadExpr(text) || text.isEmpty())
        return 2;
    Emit(1, 0, name, text);
    return EndOfLine() ? 0 : 2;
}

// Splits the indexes at commas outside inner brackets. A[F(1,2),3] := 5 gives the indexes "F(1,2)"
// and "3": the first comma is met at depth 1 and stays in the text, the second at depth 0 and
// splits.
int32_t TMacroFile::CompileElementAssign(const QString& name)
{
    if (WordPharser.GetWord() != wtOption || WordPharser.AsWord() != opIndexOpen)
        return 2;
    QStringList indexes;
    QString current;
    int depth = 0;
    for (bool done = false; !done;) {
        switch (WordPharser.GetWord()) {
        case wtOption: {
            const uint16_t op = WordPharser.AsWord();
            if (op == opOpen || op == opIndexOpen)
                ++depth;
            else if (op == opClose || op == opIndexClose) {
                if (depth == 0) {
                    if (op != opIndexClose)
                        return 2;
                    done = true;
                    break;
                }
                --depth;
            } else if (op == opComma && depth == 0) {
                indexes.append(current);
                current.clear();
                break;
            }
            current += WordPharser.AsString();
            break;
        }
        case wtString:
            current += WordPharser.AsStringEx();
            break;
        case wtVarName:
        case wtFloat:
        case wtFunName:
        case wtAryName:
            current += WordPharser.AsString();
            break;
        default:
            return 2;
        }
    }
    indexes.append(current);
    // At most two indexes are allowed, and none may be empty, so A[] and A[1,] are both syntax
    // errors.
    if (indexes.size() > 2 || std::any_of(indexes.begin(), indexes.end(), [](const QString& s) { return s.isEmpty(); }))
        return 2;
    if (WordPharser.GetWord() != wtKeyWord || WordPharser.AsWord() != kwAssign)
        return 2;
    QString text;
    if (!ReadExpr(text) || text.isEmpty())
        return 2;
    // Each index gets an instruction of its own, numbered from 1 in Int1, ahead of the 1001 that
    // carries the index count, the array name and the value text.
    for (int i = 0; i < indexes.size(); ++i)
        Emit(1002, i + 1, indexes.at(i));
    Emit(1001, static_cast<int32_t>(indexes.size()), name, text);
    return EndOfLine() ? 0 : 2;
}

int32_t TMacroFile::CompileFor()
{
    if (WordPharser.GetWord() != wtVarName)
        return 2;
    const QString var = WordPharser.AsString();
    if (WordPharser.GetWord() != wtKeyWord || WordPharser.AsWord() != kwAssign)
        return 2;
    QString start, end;
    if (!ReadExpr(start) || start.isEmpty())
        return 2;
    if (WordPharser.GetWord() != wtKeyWord || (WordPharser.AsWord() != kwTo && WordPharser.AsWord() != kwDownTo))
        return 2;
    const bool up = WordPharser.AsWord() == kwTo;
    if (!ReadExpr(end) || end.isEmpty())
        return 2;
    if (WordPharser.GetWord() != wtKeyWord || WordPharser.AsWord() != kwDo || !EndOfLine())
        return 2;
    Emit(1, 0, var, start);
    const int32_t test = Emit(7, 0, var + (up ? QStringLiteral("<=") : QStringLiteral(">=")) + end);
    IPStack.Push(test, QStringLiteral("FOR") + (up ? QLatin1Char('<') : QLatin1Char('>')) + var);
    return 0;
}

// A header inside an open block is refused with that block's error, so no block can reach from one
// function into the next.
int32_t TMacroFile::CompileFunction()
{
    if (const int32_t block = InnermostBlockError())
        return block;
    const TWordType t = WordPharser.GetWord();
    if (t != wtVarName && t != wtFunName)
        return 2;
    const QString name = WordPharser.AsString();
    // The entry is recorded before the parameter instructions are emitted, so it points at the
    // first of them. For a repeated name the first entry stands.
    FFuncEnter.Add(name, Next());
    if (t == wtFunName) {
        if (WordPharser.GetWord() != wtOption || WordPharser.AsWord() != opOpen)
            return 2;
        int32_t k = 0;
        for (;;) {
            const TWordType p = WordPharser.GetWord();
            // Empty brackets are accepted only before the first parameter; "(A,)" fails because a
            // name must follow the comma.
            if (k == 0 && p == wtOption && WordPharser.AsWord() == opClose)
                break;
            if (p != wtVarName)
                return 2;
            // Parameters are numbered from 1 and prefixed with the function's name: ADD(A,B) emits
            // 1 with ADD_A and 2 with ADD_B.
            Emit(21, ++k, name + QLatin1Char('_') + WordPharser.AsString());
            if (WordPharser.GetWord() != wtOption)
                return 2;
            if (WordPharser.AsWord() == opClose)
                break;
            if (WordPharser.AsWord() != opComma)
                return 2;
        }
    }
    return EndOfLine() ? 0 : 2;
}

// Emits one instruction per array. GLOBE may stand once, before the first array, and then applies
// to every array on the line. The size has to be a literal number because it is stored in the
// instruction at compile time.
int32_t TMacroFile::CompileDim()
{
    TWordType t = WordPharser.GetWord();
    bool global = false;
    if (t == wtKeyWord && WordPharser.AsWord() == kwGlobe) {
        global = true;
        t = WordPharser.GetWord();
    }
    for (;;) {
        if (t != wtAryName)
            return 2;
        const QString name = WordPharser.AsString();
        if (WordPharser.GetWord() != wtOption || WordPharser.AsWord() != opIndexOpen)
            return 2;
        if (WordPharser.GetWord() != wtFloat)
            return 2;
        const int32_t size = WordPharser.AsInteger();
        if (WordPharser.GetWord() != wtOption || WordPharser.AsWord() != opIndexClose)
            return 2;
        Emit(13, size, name, global ? QStringLiteral("G") : QString());
        t = WordPharser.GetWord();
        if (t == wtNone || t == wtRem)
            return 0;
        if (t != wtOption || WordPharser.AsWord() != opComma)
            return 2;
        t = WordPharser.GetWord();
    }
}

// A .MAC file is preferred to a .MAS source of the same name. The library's instructions are
// dropped with the temporary object; only an instruction naming the library is emitted.
int32_t TMacroFile::CompileUses()
{
    for (;;) {
        if (WordPharser.GetWord() != wtVarName)
            return 2;
        const QString name = WordPharser.AsString();
        // Only the library folder is searched, never the current one.
        QString path = MacroFindFile(FLibdir, name + QStringLiteral(".MAC"));
        const bool compiled = !path.isEmpty();
        if (!compiled)
            path = MacroFindFile(FLibdir, name + QStringLiteral(".MAS"));
        if (path.isEmpty())
            return EndOfLine() ? 10 : 2;

        TMacroFile lib;
        lib.SetLibdir(FLibdir);
        if (compiled) {
            if (!lib.LoadFromFile(path))
                return 10;
        } else if (!FUsesChain->contains(name.toUpper())) {
            // A library already being compiled up the chain is not compiled again.
            FUsesChain->append(name.toUpper());
            // Handing on the chain stops endless recursion: when A uses B and B uses A, the chain
            // holds A and B by then, so A is not compiled again.
            lib.FUsesChain = FUsesChain;
            const int32_t err = lib.LoadFromSourceFile(path);
            // The chain lists only the libraries now being compiled, so one library used by two
            // others is compiled for each of them.
            FUsesChain->removeLast();
            if (err != 0 && (lib.FErrLineNum > 0 || !lib.FErrorSource.isEmpty())) {
                // The place inside the library (or deeper, in one it uses).
                FErrorSource = lib.FErrorSource.isEmpty() ? path : lib.FErrorSource;
                FErrorSourceLine = lib.FErrorSource.isEmpty() ? lib.FErrLineNum : lib.FErrorSourceLine;
                FErrorDetail = lib.FErrorDetail;
            }
            if (err != 0)
                return err;
        }
        // These names make assignments on later lines compile as calls. For a library skipped as
        // already in the chain, the list is empty.
        for (int i = 0; i < lib.FuncEnter().Count(); ++i)
            FFuncName.Add(lib.FuncEnter().Name(i), 0);
        Emit(22, 0, name);

        const TWordType t = WordPharser.GetWord();
        if (t == wtNone || t == wtRem)
            return 0;
        if (t != wtOption || WordPharser.AsWord() != opComma)
            return 2;
    }
}

QString TMacroFile::ErrorPlace(const QString& fileName) const
{
    return QStringLiteral("%1(%2)").arg(ErrorFile(fileName)).arg(ErrorFileLine());
}

int32_t TMacroFile::LoadFromSourceFile(const QString& fileName)
{
    // The name is set before compiling because AnsysMacro starts the USES chain with it.
    FFileName = QFileInfo(fileName).completeBaseName();
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        FMacro.clear();
        FFuncEnter.Clear();
        FFuncName.Clear();
        FErrorNum = 10;
        FErrLineNum = 0;
        return FErrorNum;
    }
    return AnsysMacro(SplitLines(FromAnsi(f.readAll())));
}

// The order and width of the fields must match LoadFromStream exactly. The path, the error fields
// and FFuncName are not written.
void TMacroFile::SaveToStream(TStream& s) const
{
    WriteStreamString(s, QLatin1String(MacroFileHeader));
    WriteStreamString(s, FFileName);
    WriteStreamInteger(s, FFuncEnter.Count());
    for (int i = 0; i < FFuncEnter.Count(); ++i) {
        WriteStreamString(s, FFuncEnter.Name(i));
        WriteStreamInteger(s, FFuncEnter.Value(i));
    }
    WriteStreamInteger(s, static_cast<int32_t>(FMacro.size()));
    for (const TMacroLine& l : FMacro) {
        WriteStreamInteger(s, l.cmd);
        WriteStreamInteger(s, l.LineNum);
        WriteStreamInteger(s, l.Int1);
        WriteStreamString(s, l.Str1);
        WriteStreamString(s, l.Str2);
    }
}

// Reads everything into local variables and moves it into the object only at the end. On an
// exception the object is cleared, its former code included, and the exception goes on to the
// caller.
void TMacroFile::LoadFromStream(TStream& s)
{
    try {
        if (ReadStreamString(s) != QLatin1String(MacroFileHeader))
            throw EInOutError(QStringLiteral("宏文件类型错误"));
        QString name = ReadStreamString(s);
        TMacroNameList entries;
        const int32_t n = ReadStreamCount(s, MinEntryBytes);
        for (int32_t i = 0; i < n; ++i) {
            const QString func = ReadStreamString(s);
            // Going through Add restores the sorted order whatever the order in the stream.
            entries.Add(func, ReadStreamInteger(s));
        }
        const int32_t m = ReadStreamCount(s, MinLineBytes);
        TMacroLines lines;
        lines.reserve(static_cast<size_t>(m));
        for (int32_t i = 0; i < m; ++i) {
            TMacroLine l;
            l.cmd = ReadStreamInteger(s) & 0xFFFF;
            l.LineNum = ReadStreamInteger(s) & 0xFFFF;
            l.Int1 = ReadStreamInteger(s);
            ReadStreamString(s, l.Str1);
            ReadStreamString(s, l.Str2);
            lines.push_back(std::move(l));
        }
        FFileName = std::move(name);
        FFuncEnter = std::move(entries);
        FMacro = std::move(lines);
    } catch (...) {
        Clear();
        throw;
    }
}

bool TMacroFile::SaveToFile(const QString& fileName) const
{
    try {
        // The whole image is built in memory first, so a failure while building it does not touch
        // an existing file.
        TMemoryStream m;
        SaveToStream(m);
        TFileStream f(fileName, fmCreate);
        f.WriteBuffer(m.Memory(), m.Size());
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool TMacroFile::LoadFromFile(const QString& fileName)
{
    FLoadError.clear();
    if (!QFileInfo(fileName).isFile()) {
        Clear();
        FLoadError = QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(fileName);
        return false;
    }
    try {
        TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
        LoadFromStream(f);
    } catch (const Exception& e) {
        // LoadFromStream clears the object itself when it fails; this also covers a file that
        // could not be opened.
        Clear();
        FLoadError = e.Message();
        return false;
    }
    // The file's own name replaces the one stored in it, so a renamed file goes by its new name.
    FFileName = QFileInfo(fileName).completeBaseName();
    return true;
}

// Copies the code and its names only; the library folder, the error fields and FFuncName keep
// their values.
void TMacroFile::AssignFrom(const TMacroFile& other)
{
    FFileName = other.FFileName;
    FPath = other.FPath;
    FFuncEnter = other.FFuncEnter;
    FMacro = other.FMacro;
}

// Joins the other file's code after this one's. With 10 instructions here, its loop test at 1 with
// exit 4 lands at 11 with exit 14. Where both have a function of the same name, this file's entry
// is kept.
void TMacroFile::Append(const TMacroFile& other)
{
    const int32_t shift = static_cast<int32_t>(FMacro.size());
    for (int i = 0; i < other.FFuncEnter.Count(); ++i)
        FFuncEnter.Add(other.FFuncEnter.Name(i), other.FFuncEnter.Value(i) + shift);
    FMacro.reserve(FMacro.size() + other.FMacro.size());
    for (TMacroLine l : other.FMacro) {
        // 0 means "no target" (a BREAK outside any loop) and stays so.
        switch (l.cmd) {
        // These are the commands whose Int1 is a position. In others it is an array size, a
        // parameter number or an index number and must not be shifted; a new jump command has to
        // be added here.
        case 2: case 4: case 7: case 8: case 17:
            if (l.Int1 != 0)
                l.Int1 += shift;
            break;
        default:
            break;
        }
        FMacro.push_back(std::move(l));
    }
}

// 0 can stand for "not found" because positions start at 1.
int32_t TMacroFile::GetFuncEnter(const QString& name) const
{
    const int i = FFuncEnter.IndexOf(name);
    return i < 0 ? 0 : FFuncEnter.Value(i);
}

QString MacroErrorText(int32_t n)
{
    // The place in the table is the error number, so texts may only be added at the end, together
    // with the bound below. Number 16 gives "16: UnKnown".
    static const char* const Texts[] = {
        "None",       "未定义返回值", "语法错误", "运行时错误",       "子程序嵌套错", "子程序未找到",
        "IF/ELSE/ENDIF 不配套", "WHILE/ENDDO 不配套", "参数定义错", "未知错误", "文件不存在", "表达式错误",
        "WITH/ENDWITH 不配套", "宏运行重入", "数组不存在或超界", "未知命令",
    };
    if (n < 0 || n > 15)
        return QString::number(n) + QStringLiteral(": UnKnown");
    return QString::fromUtf8(Texts[n]);
}

QString MacroFindFile(const QString& folder, const QString& fileName)
{
    // An empty folder has to be turned away here, because QDir takes an empty path as the current
    // directory.
    if (folder.isEmpty() || fileName.isEmpty())
        return {};
    const QDir dir(folder);
    const QString exact = dir.filePath(fileName);
    if (QFileInfo(exact).isFile())
        return exact;
    // Where file names are case-sensitive, the exact test misses "util.mac" when "UTIL.MAC" is
    // asked for. Sorting by name makes the choice repeatable if several spellings exist, and the
    // path returned has the spelling found on disk.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& n : names)
        if (n.compare(fileName, Qt::CaseInsensitive) == 0)
            return dir.filePath(n);
    return {};
}
