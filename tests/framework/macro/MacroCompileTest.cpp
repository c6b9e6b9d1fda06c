/*
 * Checks the macro compiler and its compiled file format against results written out by hand.
 * Helper functions assemble the expected bytes field by field. The tests then compile a source
 * text, save it to memory and compare the two byte arrays, or walk the instruction list and
 * compare opcode, line, number and texts one by one. Jump targets and function entries count
 * instructions from 1, and a target one past the last instruction means the end of the macro,
 * while the list returned by Macro() is indexed from 0. Tests that touch files work below
 * TestEnv::Root(), and the library tests also switch the working folder and put it back.
 */
#include "Classes.h"
#include "CodePage.h"
#include "MacroCompile.h"
#include "MacroVariant.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Splits at line feeds only and keeps empty parts, so the list index plus one is the line number
// the tests expect. An empty text still gives one empty line.
QStringList Lines(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// ---- the compiled file assembled by hand from its format table

QByteArray I32(int32_t v)
{
    // The low byte goes first, so 8 becomes 08 00 00 00. The shift works on the unsigned value,
    // which makes -1 come out as FF FF FF FF without relying on how a negative number is shifted.
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return b;
}

// A text: 16-bit length, the GBK bytes and a zero byte when not empty.
QByteArray Txt(const char* utf8)
{
    // The length counts encoded bytes, not characters. The text A +"一" has six characters but a
    // length of 7, because the Chinese one takes two bytes.
    const QByteArray bytes = ToAnsi(QString::fromUtf8(utf8));
    QByteArray b;
    // Only the short form of a length is written here. Longer texts use a marker and a 32-bit
    // length, which LongTextsAndWideFieldsRoundTrip puts together itself.
    b.append(static_cast<char>(bytes.size() & 0xFF));
    b.append(static_cast<char>((bytes.size() >> 8) & 0xFF));
    // The closing zero byte is not part of the length: "S" gives 01 00 53 00. An empty text is
    // just its two zero length bytes, with nothing after them.
    if (!bytes.isEmpty())
        b += bytes + QByteArray(1, '\0');
    return b;
}

// One instruction record: three 32-bit fields, twelve bytes in all, then the two texts. With both
// texts empty it is 16 bytes long, the smallest a record can be.
QByteArray Line(int32_t cmd, int32_t line, int32_t int1, const char* s1, const char* s2)
{
    return I32(cmd) + I32(line) + I32(int1) + Txt(s1) + Txt(s2);
}

const char* const WorkedExample = "S := 0\n"
                                  "FOR I := 1 TO 10 DO\n"
                                  "IF I > 5 THEN\n"
                                  "BREAK\n"
                                  "ENDIF\n"
                                  "S := S + I\n"
                                  "NEXT";

QByteArray WorkedExampleGolden()
{
    return Txt("Korvane Macro V1.0") + Txt("DEMO") + I32(0) + I32(8) +  //
           Line(1, 1, 0, "S", "0 ") +                                  //
           Line(1, 2, 0, "I", "1 ") +                                  //
           Line(7, 2, 9, "I<=10 ", "") +                               //
           Line(2, 3, 6, "I >5 ", "") +                                //
           Line(17, 4, 9, "", "") +                                    //
           Line(1, 6, 0, "S", "S +I ") +                               //
           Line(1, 7, 0, "I", "I+1") +                                 //
           Line(8, 7, 3, "", "");
}

// A function with a parameter and a Chinese text, and a second entry.
const char* const FunctionSource = "FUNCTION F(A)\n"
                                   "RETURN A + \"一\"\n"
                                   "PROCEDURE P\n"
                                   "RETURN";

QByteArray FunctionGolden()
{
    return Txt("Korvane Macro V1.0") + Txt("LIB") + I32(2) + Txt("F") + I32(1) + Txt("P") + I32(3) + I32(3) +
           Line(21, 1, 1, "F_A", "") + Line(16, 2, 0, "A +\"一\"", "") + Line(16, 4, 0, "", "");
}

// Comparing saved bytes covers the name, the entries and the instructions in one go, so the tests
// also use it to tell whether two macros are equal.
QByteArray Save(const TMacroFile& m)
{
    TMemoryStream s;
    m.SaveToStream(s);
    return s.ToBytes();
}

// Returns the path so that a call can stand inside a load call. The QFile closes when the function
// ends, which puts the bytes on disk before the caller opens the path. EXPECT is used because
// ASSERT cannot stand in a function that returns a value.
QString WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

TEST(MacroFile, WorkedExampleCompilesToEightInstructions)
{
    TMacroFile m;
    ASSERT_EQ(m.AnsysMacro(Lines(WorkedExample)), 0);
    // The name is stored in the file right after the header text, so it has to be set before
    // saving for the bytes to match.
    m.SetFileName(QStringLiteral("DEMO"));
    ASSERT_EQ(Save(m), WorkedExampleGolden());
}

TEST(MacroFile, GoldenFilesLoadAndRoundTripByteExact)
{
    for (const auto& [source, golden, name] :
         {std::tuple{WorkedExample, WorkedExampleGolden(), "DEMO"}, std::tuple{FunctionSource, FunctionGolden(), "LIB"}}) {
        TMacroFile compiled;
        ASSERT_EQ(compiled.AnsysMacro(Lines(source)), 0);
        compiled.SetFileName(QLatin1String(name));
        // The compiler output and the loaded file are both held against the same golden bytes, so
        // a change to the format shows up in the writer and in the reader separately.
        EXPECT_EQ(Save(compiled), golden);

        // Loaded from a file, the name comes from the file name.
        const QString path = WriteFile(TestEnv::Root() + QStringLiteral("/") + name + QStringLiteral(".MAC"), golden);
        TMacroFile loaded;
        ASSERT_TRUE(loaded.LoadFromFile(path)) << loaded.LoadError().toStdString();
        EXPECT_EQ(loaded.FileName(), QLatin1String(name));
        EXPECT_EQ(Save(loaded), golden);
        EXPECT_EQ(loaded.Macro().size(), compiled.Macro().size());
    }
    TMacroFile f;
    TBytesReadStream in(FunctionGolden());
    f.LoadFromStream(in);
    // Lookup ignores case, so "f" finds F. Entries count from 1, which leaves 0 free to mean that
    // there is no such function, as for Q.
    EXPECT_EQ(f.GetFuncEnter(QStringLiteral("f")), 1);
    EXPECT_EQ(f.GetFuncEnter(QStringLiteral("P")), 3);
    EXPECT_EQ(f.GetFuncEnter(QStringLiteral("Q")), 0);
    // Index 1 is instruction 2. The text was stored in the ANSI code page and must come back as
    // the same Unicode characters.
    EXPECT_EQ(f.Macro()[1].Str1, QStringLiteral("A +\"一\""));
}

TEST(MacroFile, LongTextsAndWideFieldsRoundTrip)
{
    TMacroFile m;
    m.SetFileName(QStringLiteral("X"));
    TMacroLine l;
    l.cmd = 12;
    l.LineNum = 3;
    // 70000 does not fit in 16 bits, so this text forces the long form of the length.
    l.Str1 = QString(70000, QLatin1Char('a'));
    m.Macro().push_back(l);
    const QByteArray bytes = Save(m);
    // Offset of the first text's length: 21 bytes for the header text, 4 for the name, 8 for the
    // two counts and 12 for the fixed fields of the instruction, 45 in all. There the marker FF FF
    // must stand, followed by the length as 32 bits.
    const int at = Txt("Korvane Macro V1.0").size() + Txt("X").size() + 8 + 12;
    EXPECT_EQ(bytes.mid(at, 6), QByteArray("\xFF\xFF", 2) + I32(70000));
    TMacroFile back;
    TBytesReadStream in(bytes);
    back.LoadFromStream(in);
    EXPECT_EQ(back.Macro()[0].Str1, l.Str1);

    // Opcode and line are read as 16-bit values.
    const QByteArray wide = Txt("Korvane Macro V1.0") + Txt("W") + I32(0) + I32(1) + Line(0x10001, 0x20005, 7, "", "");
    TBytesReadStream win(wide);
    back.LoadFromStream(win);
    // 0x10001 keeps its low 16 bits, 1, and 0x20005 keeps 5. All four bytes of each field are
    // still consumed, otherwise the 7 that follows would not be read correctly.
    EXPECT_EQ(back.Macro()[0].cmd, 1);
    EXPECT_EQ(back.Macro()[0].LineNum, 5);
    EXPECT_EQ(back.Macro()[0].Int1, 7);
}

TEST(MacroFile, WrongHeaderIsRefused)
{
    // The wrong header is exactly as long as the right one, so the file can only be refused for
    // the header's content and not for a misplaced field.
    const QByteArray bad = Txt("Korvane Macro V2.0") + Txt("DEMO") + I32(0) + I32(0);
    TMacroFile m;
    TBytesReadStream in(bad);
    try {
        m.LoadFromStream(in);
        FAIL() << "loaded a file with a wrong header";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("宏文件类型错误"));
    }
    // The macro is filled first so that the empty list at the end proves that the failed load
    // cleared it. LoadFromStream throws, while LoadFromFile turns the same failure into false and
    // keeps the message in LoadError.
    ASSERT_EQ(m.AnsysMacro(Lines(WorkedExample)), 0);
    EXPECT_FALSE(m.LoadFromFile(WriteFile(TestEnv::Root() + QStringLiteral("/bad.mac"), bad)));
    EXPECT_EQ(m.LoadError(), QStringLiteral("宏文件类型错误"));
    EXPECT_TRUE(m.Macro().empty());
}

// Every cut of a good file, and counts and lengths that promise more than the file holds.
TEST(MacroFile, DamagedFilesLeaveItEmptyAndSaySo)
{
    const QByteArray good = FunctionGolden();
    const QString path = TestEnv::Root() + QStringLiteral("/cut.mac");
    // Runs from the empty file up to one byte short of the full one, so every field boundary and
    // every place inside a field is cut once. No prefix may count as a complete file.
    for (int n = 0; n < good.size(); ++n) {
        TMacroFile m;
        ASSERT_EQ(m.AnsysMacro(Lines(WorkedExample)), 0);
        // Lines and a name are put in beforehand, so that finding both gone shows the load removed
        // them and that no half-read content or old state stays behind.
        m.SetFileName(QStringLiteral("OLD"));
        EXPECT_FALSE(m.LoadFromFile(WriteFile(path, good.left(n)))) << "cut at " << n;
        EXPECT_TRUE(m.Macro().empty()) << n;
        EXPECT_EQ(m.FuncEnter().Count(), 0) << n;
        EXPECT_TRUE(m.FileName().isEmpty()) << n;
        EXPECT_FALSE(m.LoadError().isEmpty()) << n;
    }
    const QByteArray head = Txt("Korvane Macro V1.0") + Txt("H");
    // A count or length must be refused by comparing it with the bytes left, before memory is set
    // aside for it. The fourth case shows the scale: 0x10000000 instructions of at least 16 bytes
    // would need 4 GiB, but the file holds one record.
    const QByteArray hostile[] = {
        head + I32(0x7FFFFFFF),                                  // entry count
        head + I32(-1),                                          // negative entry count
        head + I32(0) + I32(0x7FFFFFFF),                         // instruction count
        head + I32(0) + I32(0x10000000) + Line(1, 1, 0, "", ""), // far more instructions than bytes
        head + I32(1) + QByteArray("\xFF\xFF", 2) + I32(0x7FFFFFF0) + QByteArray(16, 'x'),  // long text length
        head + I32(1) + QByteArray("\xFF\xFF", 2) + I32(-5),     // negative long length
        QByteArray("\xF0\xFF", 2) + QByteArray(40, 'x'),         // a 16-bit length in the reserved range
    };
    for (const QByteArray& bytes : hostile) {
        TMacroFile m;
        ASSERT_EQ(m.AnsysMacro(Lines(WorkedExample)), 0);
        EXPECT_FALSE(m.LoadFromFile(WriteFile(path, bytes)));
        EXPECT_TRUE(m.Macro().empty());
        EXPECT_EQ(m.FuncEnter().Count(), 0);
    }
    TMacroFile m;
    EXPECT_FALSE(m.LoadFromFile(TestEnv::Root() + QStringLiteral("/missing.mac")));
}

TEST(MacroFile, SaveToFileReportsFailure)
{
    TMacroFile m;
    ASSERT_EQ(m.AnsysMacro(Lines(WorkedExample)), 0);
    EXPECT_TRUE(m.SaveToFile(TestEnv::Root() + QStringLiteral("/ok.mac")));
    // The parent folders do not exist and saving does not create them, so the call must report
    // false.
    EXPECT_FALSE(m.SaveToFile(TestEnv::Root() + QStringLiteral("/no/such/folder/x.mac")));
}

// Error 0 means the source compiles, and its Line is then 0 as well. Otherwise Line counts from 1
// in the source of the same row.
struct TCompileCase {
    const char* Source;
    int32_t Error;
    int32_t Line;
};

const TCompileCase CompileCases[] = {
    {"; only a comment\n\n   ", 2, 4},
    {"IF X THEN PRINT X", 2, 1},
    {"ELSE", 6, 1},
    {"ENDIF", 6, 1},
    {"ENDDO", 7, 1},
    {"NEXT", 7, 1},
    {"ENDWITH", 12, 1},
    {"X := 1\nIF X THEN", 6, 2},
    {"WHILE X DO\nX := 1", 7, 1},
    {"IF X THEN\nELSE", 6, 2},
    {"WITH X DO", 12, 1},
    {"FOR I := 1 TO 3 DO", 7, 1},
    {"FOR I := 1 TO 3 DO\nNEXT I", 2, 2},
    {"X = 1", 15, 1},
    {"X", 15, 1},
    {"X IF", 2, 1},
    {"X :=", 2, 1},
    {"X := 1 !", 2, 1},
    {"S := 1\n5 + 1", 2, 2},
    {"\"text\"", 2, 1},
    {"A[1, 2, 3] := 1", 2, 1},
    {"A[] := 1", 2, 1},
    {"A[1] = 1", 2, 1},
    {"A[1] :=", 2, 1},
    {"DIM A", 2, 1},
    {"DIM A[3] B[2]", 2, 1},
    {"FUNCTION", 2, 1},
    {"FUNCTION F(A,)", 2, 1},
    {"FUNCTION F(A) X", 2, 1},
    {"IF X THEN\nFUNCTION F", 6, 2},
    {"WHILE X DO\nPROCEDURE P", 7, 2},
    {"RETURN X ENDIF", 2, 1},
    {"WHILE X DO\nRETURN X ENDIF", 7, 2},
    {"USES NOSUCHLIB", 10, 1},
    {"USES NOSUCHLIB X", 2, 1},
    {"USES 5", 2, 1},
    {"GLOBE", 2, 1},
    {"DO 5", 2, 1},
    {"WHILE X", 2, 1},
    {"FOR I := 1 DO", 2, 1},
    {"BREAK X", 2, 1},
    {"WHILE X DO\nENDIF", 6, 2},
    {"IF X THEN\nENDDO", 7, 2},
    {"THEN anything at all !\nX := 1", 0, 0},
    {"X := 1 ; a comment", 0, 0},
    {"", 2, 2},
};

class CompileCases_ : public ::testing::TestWithParam<TCompileCase> {};

TEST_P(CompileCases_, ErrorAndLine)
{
    const TCompileCase& c = GetParam();
    TMacroFile m;
    // The number is checked twice because callers may use the return value or ask ErrorNum later,
    // and both must agree.
    EXPECT_EQ(m.AnsysMacro(Lines(c.Source)), c.Error) << c.Source;
    EXPECT_EQ(m.ErrorNum(), c.Error);
    EXPECT_EQ(m.ErrorLineNum(), c.Line) << c.Source;
}

INSTANTIATE_TEST_SUITE_P(Table, CompileCases_, ::testing::ValuesIn(CompileCases));

// The expected form of one instruction, in the field order of the file record, with the texts in
// UTF-8.
struct TInstr {
    int32_t cmd, line, int1;
    const char* s1;
    const char* s2;
};

void ExpectInstructions(const TMacroFile& m, std::initializer_list<TInstr> want)
{
    // The sizes must agree before the loop indexes the list by the expected entries. ASSERT leaves
    // only this helper, so the calling test goes on after a mismatch.
    ASSERT_EQ(m.Macro().size(), want.size());
    int i = 0;
    for (const TInstr& w : want) {
        // The index is raised here, before the checks below use it in their messages, so the
        // printed instruction numbers count from 1 like the jump targets.
        const TMacroLine& l = m.Macro()[static_cast<size_t>(i++)];
        EXPECT_EQ(l.cmd, w.cmd) << "instruction " << i;
        EXPECT_EQ(l.LineNum, w.line) << "instruction " << i;
        EXPECT_EQ(l.Int1, w.int1) << "instruction " << i;
        EXPECT_EQ(l.Str1, QString::fromUtf8(w.s1)) << "instruction " << i;
        EXPECT_EQ(l.Str2, QString::fromUtf8(w.s2)) << "instruction " << i;
    }
}

TEST(MacroCompile, IfElseIfElseChain)
{
    TMacroFile m;
    ASSERT_EQ(m.AnsysMacro(Lines("IF A = 1 THEN\nX := 1\nELSEIF A = 2 THEN\nX := 2\nELSE\nX := 3\nENDIF")), 0);
    // The first test goes to 4 when it fails, which is the second test, and that one goes to 7,
    // the ELSE branch. A branch that has run ends in a jump to 8, past the end. Those jumps carry
    // the line of the ELSEIF or ELSE that closes the branch, here 3 and 5.
    ExpectInstructions(m, {{2, 1, 4, "A =1 ", ""},
                           {1, 2, 0, "X", "1 "},
                           {4, 3, 8, "", ""},
                           {2, 3, 7, "A =2 ", ""},
                           {1, 4, 0, "X", "2 "},
                           {4, 5, 8, "", ""},
                           {1, 6, 0, "X", "3 "}});
    // ELSE IF reads as ELSEIF; without ELSE the last test leaves the chain.
    TMacroFile a, b;
    ASSERT_EQ(a.AnsysMacro(Lines("IF A THEN\nX := 1\nELSE IF B THEN\nX := 2\nENDIF")), 0);
    ASSERT_EQ(b.AnsysMacro(Lines("IF A THEN\nX := 1\nELSEIF B THEN\nX := 2\nENDIF")), 0);
    EXPECT_EQ(Save(a), Save(b));
    // There are five instructions, so both the jump after the first branch and the failed second
    // test point to 6, the end.
    ExpectInstructions(b, {{2, 1, 4, "A ", ""}, {1, 2, 0, "X", "1 "}, {4, 3, 6, "", ""}, {2, 3, 6, "B ", ""}, {1, 4, 0, "X", "2 "}});
}

TEST(MacroCompile, LoopsAndBreaks)
{
    TMacroFile m;
    ASSERT_EQ(m.AnsysMacro(Lines("WHILE A < 3 DO\n"
                                 "FOR I := 5 DOWNTO 1 DO\n"
                                 "BREAK\n"
                                 "NEXT\n"
                                 "BREAK\n"
                                 "ENDDO\n"
                                 "BREAK")),
              0);
    // Each BREAK takes the end of its innermost loop: instruction 4 goes to 7, just behind the
    // inner jump back, and instruction 7 goes to 9, behind the outer one. DOWNTO turns the test
    // into I>=1 and the step into I-1. The last BREAK stands outside both loops and gets target 0.
    ExpectInstructions(m, {{7, 1, 9, "A <3 ", ""},
                           {1, 2, 0, "I", "5 "},
                           {7, 2, 7, "I>=1 ", ""},
                           {17, 3, 7, "", ""},
                           {1, 4, 0, "I", "I-1"},
                           {8, 4, 3, "", ""},
                           {17, 5, 9, "", ""},
                           {8, 6, 1, "", ""},
                           {17, 7, 0, "", ""}});
}

TEST(MacroCompile, StatementTexts)
{
    TMacroFile m;
    ASSERT_EQ(m.AnsysMacro(Lines("FUNCTION F(A, B)\n"
                                 "RETURN A AND NOT B\n"
                                 "FUNCTION F\n"
                                 "G(1, \"a\\\\b\")\n"
                                 "DO G\n"
                                 "DO H(X)\n"
                                 "Y := F(1) + 1\n"
                                 "Z := G(1)\n"
                                 "A[I + 1, B[2]] := \"x\\'y\"\n"
                                 "DIM A[10], B[2.5]\n"
                                 "DIM GLOBE C[3]\n"
                                 "PRINT X, \"s\" ; note\n"
                                 "GLOBE X, Y\n"
                                 "PRIVATE Z\n"
                                 "USES\n"
                                 "PAUSE\n"
                                 "WITH OBJ DO\n"
                                 "ENDWITH\n"
                                 "LOOP whatever\n"
                                 "RETURN")),
              2);  // USES without a name
    EXPECT_EQ(m.ErrorLineNum(), 15);
    // A call to a function declared in the source is taken out of the expression: Y := F(1) + 1
    // becomes a call of F and an assignment from F_RESULT. G is not declared, so G(1) stays in the
    // expression text. Each array index gets its own instruction, numbered in Int1, ahead of the
    // assignment that carries the index count 2. Escapes inside quotes are kept as written, and
    // the size 2.5, not being a whole number, gives 0.
    ExpectInstructions(m, {{21, 1, 1, "F_A", ""},
                           {21, 1, 2, "F_B", ""},
                           {16, 2, 0, "A  AND  NOT B ", ""},
                           {6, 4, 0, "G", "(1 ,\"a\\\\b\")"},
                           {6, 5, 0, "G", ""},
                           {6, 6, 0, "H", "(X )"},
                           {6, 7, 0, "F", "(1 )+1 "},
                           {1, 7, 0, "Y", "F_RESULT"},
                           {1, 8, 0, "Z", "G(1 )"},
                           {1002, 9, 1, "I+1", ""},
                           {1002, 9, 2, "B[2]", ""},
                           {1001, 9, 2, "A", "\"x\\'y\""},
                           {13, 10, 10, "A", ""},
                           {13, 10, 0, "B", ""},
                           {13, 11, 3, "C", "G"},
                           {12, 12, 0, "X ,\"s\"", ""},
                           {19, 13, 0, "X ,Y ", ""},
                           {20, 14, 0, "Z ", ""}});
    EXPECT_EQ(m.GetFuncEnter(QStringLiteral("F")), 1);  // the second header keeps the first entry
    EXPECT_TRUE(m.FuncName().Contains(QStringLiteral("F")));
    EXPECT_FALSE(m.FuncName().Contains(QStringLiteral("G")));

    ASSERT_EQ(m.AnsysMacro(Lines("GLOBE X, Y\nPRIVATE Z\nPAUSE\nWITH OBJ DO\nENDWITH\nLOOP whatever\nRETURN")), 0);
    ExpectInstructions(m, {{19, 1, 0, "X ,Y ", ""},
                           {20, 2, 0, "Z ", ""},
                           {23, 3, 0, "", ""},
                           {25, 4, 0, "OBJ ", ""},
                           {26, 5, 0, "", ""},
                           {16, 7, 0, "", ""}});
}

TEST(MacroCompile, LineNumbersWrapAt65536)
{
    QStringList lines(65537, QString());
    lines[65536] = QStringLiteral("X := 1");
    TMacroFile m;
    ASSERT_EQ(m.AnsysMacro(lines), 0);
    EXPECT_EQ(m.Macro()[0].LineNum, 1);
}

TEST(MacroCompile, AppendShiftsTargetsAndEntries)
{
    TMacroFile a, b;
    ASSERT_EQ(a.AnsysMacro(Lines("FUNCTION F\nX := 1\nRETURN")), 0);
    ASSERT_EQ(b.AnsysMacro(Lines("FUNCTION F\nRETURN\nFUNCTION G\nIF X THEN\nBREAK\nELSE\nY := 1\nENDIF\n"
                                 "WHILE X DO\nBREAK\nENDDO\nDO F\nRETURN")),
              0);
    const TMacroLines before = b.Macro();
    a.Append(b);
    // The shift is the number of instructions a already holds: the assignment and the RETURN.
    const int32_t shift = 2;
    ASSERT_EQ(a.Macro().size(), 2 + before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const TMacroLine& l = a.Macro()[i + shift];
        const bool jump = l.cmd == 2 || l.cmd == 4 || l.cmd == 7 || l.cmd == 8 || l.cmd == 17;
        // Only jump opcodes are moved, and only when they have a target: the test of the WHILE
        // loop points to 9 in b and to 11 after appending. In other opcodes Int1 is a count, a
        // size or an index number, so shifting it would change the program.
        const int32_t want = jump && before[i].Int1 != 0 ? before[i].Int1 + shift : before[i].Int1;
        EXPECT_EQ(l.Int1, want) << "instruction " << i + 1 << " opcode " << l.cmd;
        EXPECT_EQ(l.Str1, before[i].Str1);
    }
    // A BREAK outside any loop keeps "no target".
    EXPECT_EQ(before[2].cmd, 17);
    EXPECT_EQ(before[2].Int1, 0);
    EXPECT_EQ(a.Macro()[2 + 2].Int1, 0);
    EXPECT_EQ(a.GetFuncEnter(QStringLiteral("F")), 1);  // the first entry stays
    EXPECT_EQ(a.GetFuncEnter(QStringLiteral("G")), b.GetFuncEnter(QStringLiteral("G")) + shift);

    TMacroFile c;
    c.AssignFrom(a);
    EXPECT_EQ(Save(c), Save(a));
}

TEST(MacroCompile, ErrorTexts)
{
    EXPECT_EQ(MacroErrorText(0), QStringLiteral("None"));
    EXPECT_EQ(MacroErrorText(6), QStringLiteral("IF/ELSE/ENDIF 不配套"));
    EXPECT_EQ(MacroErrorText(11), QStringLiteral("表达式错误"));
    EXPECT_EQ(MacroErrorText(15), QStringLiteral("未知命令"));
    // A number without a text of its own falls back to the number itself, above the known range as
    // well as below zero.
    EXPECT_EQ(MacroErrorText(16), QStringLiteral("16: UnKnown"));
    EXPECT_EQ(MacroErrorText(-1), QStringLiteral("-1: UnKnown"));
}

TEST(MacroCompile, StackN)
{
    TStackN s;
    int32_t op = 0;
    QString t;
    // A read from the empty stack returns false and raises OverFlow. The flag is down again after
    // the next push.
    EXPECT_FALSE(s.Check(op, t));
    EXPECT_TRUE(s.OverFlow());
    s.Push(1, QStringLiteral("a"));
    EXPECT_FALSE(s.OverFlow());
    s.Push(2, QStringLiteral("b"));
    EXPECT_TRUE(s.Pop(op, t));
    EXPECT_EQ(op, 2);
    EXPECT_EQ(t, QStringLiteral("b"));
    EXPECT_TRUE(s.Check(op, t));
    EXPECT_EQ(op, 1);
    s.Initial();
    EXPECT_EQ(s.Count(), 0);
}

// Libraries named by USES come from the library folder, never the working folder.
class MacroUses : public ::testing::Test {
protected:
    // The working folder belongs to the whole process, so it is remembered here and put back in
    // TearDown for the tests that run afterwards. Keeping the library folder and the working
    // folder apart lets a test tell which of them a library came from.
    void SetUp() override
    {
        FOldDir = QDir::currentPath();
        FLib = TestEnv::Root() + QStringLiteral("/lib");
        FWork = TestEnv::Root() + QStringLiteral("/work");
        QDir().mkpath(FLib);
        QDir().mkpath(FWork);
        QDir::setCurrent(FWork);
    }
    void TearDown() override { QDir::setCurrent(FOldDir); }
    // Source files are read in the ANSI code page, so the UTF-8 literal is converted before it is
    // written.
    void Source(const QString& path, const char* text) { WriteFile(path, ToAnsi(QString::fromUtf8(text))); }
    void Compiled(const QString& path, const char* text)
    {
        TMacroFile m;
        ASSERT_EQ(m.AnsysMacro(Lines(text)), 0);
        ASSERT_TRUE(m.SaveToFile(path));
    }

    QString FOldDir, FLib, FWork;
};

TEST_F(MacroUses, FoundInLibdirNotInTheWorkingFolder)
{
    // Bait in the working folder: if EVIL ever becomes a known function, the library was taken
    // from the wrong place.
    Compiled(FWork + QStringLiteral("/MYLIB.MAC"), "FUNCTION EVIL(X)\nRETURN X");
    TMacroFile m;
    // Without a library folder nothing is found, though the working folder holds the name.
    EXPECT_EQ(m.AnsysMacro(Lines("USES MYLIB")), 10);

    // The file name is in lower case while the macro asks for MYLIB, so the lookup in the folder
    // must ignore case.
    Source(FLib + QStringLiteral("/mylib.mas"), "FUNCTION TWICE(X)\nRETURN X * 2");
    m.SetLibdir(FLib);
    ASSERT_EQ(m.AnsysMacro(Lines("USES MYLIB\nY := TWICE(1)\nZ := EVIL(1)")), 0);
    EXPECT_TRUE(m.FuncName().Contains(QStringLiteral("TWICE")));
    EXPECT_FALSE(m.FuncName().Contains(QStringLiteral("EVIL")));
    // TWICE came in with the library, so its call is taken out of the expression. EVIL is unknown
    // and stays as plain text in the assignment.
    ExpectInstructions(m, {{22, 1, 0, "MYLIB", ""},
                           {6, 2, 0, "TWICE", "(1 )"},
                           {1, 2, 0, "Y", "TWICE_RESULT"},
                           {1, 3, 0, "Z", "EVIL(1 )"}});

    // A compiled library in the folder comes before the source.
    Compiled(FLib + QStringLiteral("/MYLIB.MAC"), "FUNCTION THRICE(X)\nRETURN X * 3");
    ASSERT_EQ(m.AnsysMacro(Lines("USES MYLIB")), 0);
    EXPECT_TRUE(m.FuncName().Contains(QStringLiteral("THRICE")));
    EXPECT_FALSE(m.FuncName().Contains(QStringLiteral("TWICE")));

    // A damaged compiled library is not found.
    WriteFile(FLib + QStringLiteral("/MYLIB.MAC"), QByteArray("garbage"));
    // The source mylib.mas is still in the folder, yet it does not stand in for the compiled file:
    // the result is "not found" and not a successful compile.
    EXPECT_EQ(m.AnsysMacro(Lines("USES MYLIB")), 10);
}

TEST_F(MacroUses, SourceLibraryErrorsAndCycles)
{
    Source(FLib + QStringLiteral("/BAD.MAS"), "X := 1\nENDIF");
    Source(FLib + QStringLiteral("/A.MAS"), "USES B\nFUNCTION FA\nRETURN 1");
    Source(FLib + QStringLiteral("/B.MAS"), "USES A\nFUNCTION FB\nRETURN 2");
    TMacroFile m;
    m.SetLibdir(FLib);
    EXPECT_EQ(m.AnsysMacro(Lines("X := 1\nUSES BAD")), 6);
    // This is the line of the USES statement in the macro, not a line of the library. ErrorPlace
    // gives the place inside the library.
    EXPECT_EQ(m.ErrorLineNum(), 2);
    // Two sources naming each other compile once each.
    ASSERT_EQ(m.AnsysMacro(Lines("USES A, B")), 0);
    EXPECT_TRUE(m.FuncName().Contains(QStringLiteral("FA")));
    EXPECT_TRUE(m.FuncName().Contains(QStringLiteral("FB")));
    // Started from A.MAS itself, the circle runs from A to B and back to A, and it must end there
    // as well.
    EXPECT_EQ(m.LoadFromSourceFile(FLib + QStringLiteral("/A.MAS")), 0);
    EXPECT_EQ(m.FileName(), QStringLiteral("A"));
    EXPECT_EQ(m.LoadFromSourceFile(FLib + QStringLiteral("/NONE.MAS")), 10);
}

// An error inside a library lies at the library's file and line, also when
// the library is reached through another; one in the macro's own lines at its own.
TEST_F(MacroUses, ALibraryErrorIsPlacedInTheLibrary)
{
    Source(FLib + QStringLiteral("/badlib.mas"), "FUNCTION F\nRETURN 1\nX = 1");
    Source(FLib + QStringLiteral("/NEST.MAS"), "FUNCTION N\nRETURN 2\nUSES BADLIB");
    TMacroFile m;
    m.SetLibdir(FLib);
    const QString bad = FLib + QStringLiteral("/badlib.mas");
    struct Case {
        const char* Source;
        int32_t Error, Line;
        QString Place;
    } cases[] = {
        {"USES BADLIB", 15, 1, bad + QStringLiteral("(3)")},
        {"X := 1\nUSES NEST", 15, 2, bad + QStringLiteral("(3)")},
        {"USES NEST\nX = 1", 15, 1, bad + QStringLiteral("(3)")},
        {"X := 1\nX = 1", 15, 2, QStringLiteral("main.mas(2)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Source);
        EXPECT_EQ(m.AnsysMacro(Lines(c.Source)), c.Error);
        EXPECT_EQ(m.ErrorLineNum(), c.Line);
        EXPECT_EQ(m.ErrorPlace(QStringLiteral("main.mas")), c.Place);
    }
    // Compiled alone, the library names the same place.
    EXPECT_EQ(m.LoadFromSourceFile(bad), 15);
    EXPECT_EQ(m.ErrorPlace(bad), bad + QStringLiteral("(3)"));
}

TEST(MacroCompile, SourceFilesAreReadInTheAnsiCodePage)
{
    const QString path = TestEnv::Root() + QStringLiteral("/zh.mas");
    WriteFile(path, ToAnsi(QStringLiteral("PRINT \"一二\"\r\nPRINT 1\rPRINT 2\n")));
    TMacroFile m;
    ASSERT_EQ(m.LoadFromSourceFile(path), 0);
    ExpectInstructions(m, {{12, 1, 0, "\"一二\"", ""}, {12, 2, 0, "1 ", ""}, {12, 3, 0, "2 ", ""}});
}

} // namespace
