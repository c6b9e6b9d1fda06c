/*
 * Compiles small macro programs from string literals, runs them on a real TMacro and compares
 * printed lines, results, error numbers, error lines and messages. A TRun ties a macro to a window
 * that collects its output and to a counter of reported errors; a test compiles into it, may set a
 * name, debug mode or callbacks, and then runs it. Pauses and stops are driven from callbacks and
 * timers, because Run keeps the calling thread until the program ends. The library tests write a
 * folder under the test root, point SetLibdir at it before the macro compiles or loads, and remove
 * it at the end.
 */
#include "CodePage.h"
#include "Macro.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line); }
};

QStringList Src(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// The constructor gives the macro a pointer to Out and a callback that captures this, so a TRun
// has to stay where it was built; a copy would still report into the first object.
struct TRun {
    TMacro M;
    TLines Out;
    int MacErrors = 0;
    TRun()
    {
        M.SetOutWindow(&Out);
        M.OnMacError = [this](TMacro*) { ++MacErrors; };
    }
    // Replaces the program in the same macro and tells whether it compiled without an error.
    // Out.Lines and MacErrors are not reset, so a test that compiles twice sees the sum of both
    // runs in them.
    bool Compile(const char* source)
    {
        M.SetMacros(Src(source));
        return M.ErrorNum() == 0;
    }
};

// Right-aligns a text in 20 columns, as PRINT does with numbers: "2" becomes 19 blanks and the
// digit. A text of 20 characters or more gets no blanks, since the count is then zero or negative.
QString Col(const QString& s) { return QString(20 - s.size(), QLatin1Char(' ')) + s; }

// One program and what its run must leave behind. Error 0 stands for a run that succeeds, and Line
// is then 0 too; otherwise Line is the source line the error is reported on, which need not be the
// line of the call.
struct TProgram {
    const char* Name;
    const char* Source;
    int32_t Error;
    int32_t Line;
    QStringList Output;
};

// The errors in this table arise at run time: a program must first compile cleanly, even one that
// calls a function that does not exist or leaves a RETURN out. A new case needs only a row here.
TEST(MacroRun, Programs)
{
    const TProgram programs[] = {
        {"main variables are private to the main part", "X := 1\nDO F\nRETURN\nFUNCTION F\nY := X\nRETURN", 11, 5, {}},
        {"GLOBE shares a variable", "GLOBE X\nX := 1\nDO F\nPRINT X\nRETURN\nFUNCTION F\nX := X + 1\nRETURN", 0, 0,
         {Col("2")}},
        {"PRIVATE sets False", "DO F\nRETURN\nFUNCTION F\nPRIVATE Y\nPRINT Y\nRETURN", 0, 0, {Col("False")}},
        {"no RETURN", "X := 1", 4, 1, {}},
        {"a missing argument", "DO F(1)\nRETURN\nFUNCTION F(A, B)\nRETURN", 8, 3, {}},
        {"extra arguments are ignored", "DO F(1, 2)\nRETURN\nFUNCTION F(A)\nPRINT A\nRETURN", 0, 0, {Col("1")}},
        {"a macro function inside an expression", "Y := 2 * F(1)\nRETURN\nFUNCTION F(A)\nRETURN A", 11, 1, {}},
        {"the call must end the line", "Y := F(1) + 1\nRETURN\nFUNCTION F(A)\nRETURN A", 2, 1, {}},
        {"a function result", "Y := F(2)\nPRINT Y\nRETURN\nFUNCTION F(A)\nRETURN A * 10", 0, 0, {Col("20")}},
        {"an array through a parameter",
         "DIM A[3]\nA[2] := 5\nDO F(A)\nPRINT A[2]\nRETURN\nFUNCTION F(P)\nP[2] := P[2] + 1\nRETURN", 0, 0,
         {Col("6")}},
        {"reading past the end", "DIM A[3]\nA[1] := 1\nX := A[4]\nRETURN", 11, 3, {}},
        {"reading an element never set", "DIM A[3]\nX := A[2]\nRETURN", 11, 2, {}},
        {"storing past the end", "DIM A[3]\nA[4] := 1\nRETURN", 14, 2, {}},
        {"two indexes store nothing", "DIM A[3]\nA[1] := 7\nA[1, 2] := 5\nPRINT A[1]\nRETURN", 0, 0, {Col("7")}},
        {"a BREAK outside a loop", "BREAK\nRETURN", 3, 1, {}},
        {"a condition that is no truth value", "IF \"maybe\" THEN\nENDIF\nRETURN", 11, 1, {}},
        {"a loop", "S := 0\nFOR I := 1 TO 10 DO\nIF I > 5 THEN\nBREAK\nENDIF\nS := S + I\nNEXT\nPRINT S, I\nRETURN", 0,
         0, {Col("15") + Col("6")}},
        {"PRINT columns", "PRINT \"abc\", LEFT(\"xy\", 1), NULL, \"\", \"123456789012345678901\"\nRETURN", 0, 0,
         {Col("abc") + QStringLiteral("  x") + Col("Null") + QStringLiteral("  123456789012345678901")}},
        {"a bad PRINT list", "PRINT 1 +\nRETURN", 8, 1, {}},
        {"an unknown function", "DO NOSUCH(1)\nRETURN", 5, 1, {}},
        {"a GLOBE list with junk", "GLOBE X Y\nRETURN", 2, 1, {}},
    };
    for (const TProgram& p : programs) {
        // A new macro for each program, so that variables, printed lines and the error count of
        // one case cannot reach the next.
        TRun r;
        // ASSERT ends the whole test at a compile error, so the rows after it are not run; the
        // EXPECT checks below let the table go on.
        ASSERT_TRUE(r.Compile(p.Source)) << p.Name << ": compile error " << r.M.ErrorNum();
        const bool ok = r.M.Run();
        EXPECT_EQ(ok, p.Error == 0) << p.Name;
        EXPECT_EQ(r.M.ErrorNum(), p.Error) << p.Name;
        EXPECT_EQ(r.M.ErrorLineNum(), p.Line) << p.Name;
        // The error callback must come exactly once for a failed run and not at all for a good
        // one.
        EXPECT_EQ(r.MacErrors, p.Error ? 1 : 0) << p.Name;
        EXPECT_EQ(r.Out.Lines, p.Output) << p.Name << ": " << r.Out.Lines.join(QLatin1Char('|')).toStdString();
    }
}

// RunFunc runs the main part and hands back the value of its RETURN; CallFunc runs one function by
// name, in any letter case, with arguments from the host. Both need a value: a bare RETURN makes
// them fail with error 1, and an unknown function gives error 5.
TEST(MacroRun, RunFuncAndCallFunc)
{
    TRun r;
    ASSERT_TRUE(r.Compile("RETURN 5\nFUNCTION TWICE(X)\nRETURN X * 2\nFUNCTION NOTHING\nRETURN"));
    Variant v;
    ASSERT_TRUE(r.M.RunFunc(v));
    EXPECT_EQ(v.ToString(), QStringLiteral("5"));
    // The real 21.0 doubled comes back as "42", without a decimal part.
    ASSERT_TRUE(r.M.CallFunc(QStringLiteral("twice"), {Variant(21.0)}, v));
    EXPECT_EQ(v.ToString(), QStringLiteral("42"));
    EXPECT_FALSE(r.M.CallFunc(QStringLiteral("NOTHING"), {}, v));
    EXPECT_EQ(r.M.ErrorNum(), 1);
    EXPECT_FALSE(r.M.CallFunc(QStringLiteral("NONE"), {}, v));
    EXPECT_EQ(r.M.ErrorNum(), 5);

    // The same macro takes a new program. Its RETURN has no value, so RunFunc fails, and as no
    // statement went wrong the error line is 0.
    ASSERT_TRUE(r.Compile("X := 1\nRETURN"));
    EXPECT_FALSE(r.M.RunFunc(v));
    EXPECT_EQ(r.M.ErrorNum(), 1);
    EXPECT_EQ(r.M.ErrorLineNum(), 0);
}

// Checks the full text of an error message, with the macro name in capitals, the line and the
// detail after a line break, and then that a macro already running refuses to be run again.
TEST(MacroRun, ErrorMessageAndRunInsideARun)
{
    TRun r;
    ASSERT_TRUE(r.Compile("X := 1\nY := 1 / 0\nRETURN"));
    r.M.SetMacroName(QStringLiteral("demo"));
    EXPECT_FALSE(r.M.Run());
    EXPECT_EQ(r.M.ErrorMessage(), QStringLiteral("DEMO Error(2): 表达式错误\r\n浮点运算错误：除数为零或结果溢出"));
    EXPECT_EQ(r.M.ErrorLine(), 2);
    // Empty because the failing division stands in the macro's own text and not in a library.
    EXPECT_TRUE(r.M.ErrorLibraryFile().isEmpty());

    // The nested Run must fail with error 13 and leave the outer run unharmed, which still ends
    // with success.
    ASSERT_TRUE(r.Compile("X := 1\nX := 2\nRETURN"));
    int inner = -1;
    r.M.SetOnRunInv(1);
    r.M.OnRuning = [&](TMacro* m, int32_t) {
        // Only the first callback tries the nested run: inner starts at -1 and holds the error
        // number 13 afterwards.
        if (inner < 0) {
            EXPECT_FALSE(m->Run());
            inner = m->ErrorNum();
        }
    };
    EXPECT_TRUE(r.M.Run());
    EXPECT_EQ(inner, 13);
}

// A run ended by SetRuning(false) returns false with error 4 and calls OnStop once, whether the
// program was busy in a loop or waiting in a pause.
TEST(MacroRun, StopFromOutside)
{
    TRun r;
    ASSERT_TRUE(r.Compile("WHILE TRUE DO\nX := 1\nENDDO\nRETURN"));
    int steps = 0, stops = 0;
    // An interval of 0 is raised to 1.
    r.M.SetOnRunInv(0);
    EXPECT_EQ(r.M.OnRunInv(), 1);
    r.M.OnRuning = [&](TMacro* m, int32_t) {
        // The loop has no end of its own, so this fiftieth callback is what lets the test finish.
        if (++steps == 50)
            m->SetRuning(false);
    };
    r.M.OnStop = [&](TMacro*, int32_t) { ++stops; };
    EXPECT_FALSE(r.M.Run());
    EXPECT_EQ(r.M.ErrorNum(), 4);
    EXPECT_EQ(stops, 1);

    // A PAUSE statement waits in the message loop until a stop arrives.
    ASSERT_TRUE(r.Compile("PAUSE\nX := 1\nRETURN"));
    // Dropped so that the timer below is what ends the second run. OnStop stays connected, which
    // is why stops is expected to reach 2.
    r.M.OnRuning = nullptr;
    int pauses = 0;
    r.M.OnPause = [&](TMacro* m, int32_t) {
        ++pauses;
        // The stop arrives only if the pause keeps handling events, as the timer needs them to
        // fire. The macro pointer is captured by value because the callback has returned by then.
        QTimer::singleShot(20, [m] { m->SetRuning(false); });
    };
    EXPECT_FALSE(r.M.Run());
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(r.M.ErrorNum(), 4);
    // The assignment after PAUSE must not have run. A variable of the main part is stored under
    // its name with $MAIN$_ in front, and that is how a host reads it.
    EXPECT_TRUE(r.M.GetGloabVar(QStringLiteral("$MAIN$_X")).IsEmpty());
}

// The debugger's road: every pause is answered by a timer inside the pause loop.
TEST(MacroDebug, StepsAndRunTo)
{
    TRun r;
    ASSERT_TRUE(r.Compile("X := 1\nY := F()\nZ := 3\nRETURN\nFUNCTION F()\nW := 1\nRETURN 7"));
    r.M.SetMacroName(QStringLiteral("main"));
    r.M.SetDebug(true);
    QStringList seen;
    std::vector<std::function<void(TMacro*)>> answers = {
        [](TMacro* m) { m->TraceInto(); },
        [](TMacro* m) { m->TraceOver(); },
        [](TMacro* m) { m->Resume(); },
    };
    size_t n = 0;
    r.M.OnPause = [&](TMacro* m, int32_t) {
        // Notes the line and the values of X, Y and W at the moment of the pause. The line number
        // is in the low 16 bits of RunLineNum, so the rest is masked off.
        seen.append(QStringLiteral("%1:%2,%3,%4")
                        .arg(m->RunLineNum() & 0xFFFF)
                        .arg(m->GetGloabVar(QStringLiteral("$MAIN$_X")).ToString(),
                             m->GetGloabVar(QStringLiteral("$MAIN$_Y")).ToString(),
                             m->GetGloabVar(QStringLiteral("F_W")).ToString()));
        // Keeps n inside the list. It leaves this callback, not the test, if a fourth pause comes.
        ASSERT_LT(n, answers.size());
        // Copied, and captured by value, because the timer calls it after this callback has
        // returned.
        auto answer = answers[n++];
        QTimer::singleShot(0, [m, answer] { answer(m); });
    };
    // Asked for before Run, this pauses ahead of the first line: the first note shows X still
    // empty. In the third note W is 1, although F was stepped over and has returned, because
    // private variables outlast the call.
    r.M.Pause();
    ASSERT_TRUE(r.M.Run());
    // Paused before instruction 1; one line; over the call and its result assignment.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1:,,"), QStringLiteral("2:1,,"), QStringLiteral("3:1,7,1")}));
    EXPECT_EQ(r.M.GetGloabVar(QStringLiteral("$MAIN$_Z")).ToString(), QStringLiteral("3"));
}

TEST(MacroDebug, BreakpointOnElseIfStopsOnBothRoads)
{
    for (double a : {1.0, 2.0}) {
        TRun r;
        ASSERT_TRUE(r.Compile("IF A = 1 THEN\nX := 1\nELSEIF A = 2 THEN\nX := 2\nENDIF\nRETURN"));
        r.M.SetMacroName(QStringLiteral("main"));
        r.M.SetDebug(true);
        // A is set by the host before Run, so the automatic clearing of global variables must be
        // off for the program to find it.
        r.M.AutoClearGlobe = false;
        r.M.AddGloabVar(QStringLiteral("A"), Variant(a));
        // A breakpoint is refused for a file name the macro does not have and for a line past the
        // end, here 99 in a program of six lines. Names match in any letter case.
        EXPECT_FALSE(r.M.ToggleBreak(QStringLiteral("other"), 3));
        EXPECT_FALSE(r.M.ToggleBreak(QStringLiteral("MAIN"), 99));
        ASSERT_TRUE(r.M.ToggleBreak(QStringLiteral("MAIN"), 3));
        EXPECT_TRUE(r.M.IsBreak(QStringLiteral("main"), 3));
        QList<int> lines;
        r.M.OnPause = [&](TMacro* m, int32_t) {
            lines.append(m->RunLineNum() & 0xFFFF);
            QTimer::singleShot(0, [m] { m->Resume(); });
        };
        ASSERT_TRUE(r.M.Run());
        EXPECT_EQ(lines, QList<int>{3}) << "A = " << a;
        EXPECT_EQ(r.M.GetGloabVar(QStringLiteral("$MAIN$_X")).ToDouble(), a);
    }
}

TEST(MacroDebug, RunToAndFileNames)
{
    TRun r;
    ASSERT_TRUE(r.Compile("X := 1\nX := 2\nX := 3\nRETURN"));
    r.M.SetMacroName(QStringLiteral("main"));
    EXPECT_FALSE(r.M.SetRunTo(QStringLiteral("nothere"), 2));
    EXPECT_FALSE(r.M.SetRunTo(QStringLiteral("main"), 0));
    r.M.SetDebug(true);
    ASSERT_TRUE(r.M.SetRunTo(QStringLiteral("Main"), 3));
    QList<int> lines;
    r.M.OnPause = [&](TMacro* m, int32_t) {
        lines.append(m->RunLineNum() & 0xFFFF);
        // The name set as "main" is reported in capitals.
        EXPECT_EQ(m->RunFileName(), QStringLiteral("MAIN"));
        QTimer::singleShot(0, [m] { m->Resume(); });
    };
    ASSERT_TRUE(r.M.Run());
    EXPECT_EQ(lines, QList<int>{3});
}

// Libraries: found by name without letter case; a compiled one that cannot be
// loaded is an error named with its reason: gone, cut short or not a macro file.
TEST(MacroRun, Libraries)
{
    const QString lib = TestEnv::Root() + QStringLiteral("/lib");
    QDir().mkpath(lib);
    TMacroFile f;
    // Compiles the library source in memory; 0 means no error. Saving it then gives the compiled
    // file that USES TOOLS finds as tools.mac.
    ASSERT_EQ(f.AnsysMacro(Src("FUNCTION TWICE(X)\nRETURN X * 2")), 0);
    ASSERT_TRUE(f.SaveToFile(lib + QStringLiteral("/tools.mac")));
    TRun r;
    r.M.SetLibdir(lib);
    ASSERT_TRUE(r.Compile("USES TOOLS\nY := TWICE(4)\nPRINT Y\nRETURN"));
    ASSERT_TRUE(r.M.Run()) << r.M.ErrorNum();
    EXPECT_EQ(r.Out.Lines, QStringList{Col("8")});
    EXPECT_TRUE(r.M.LoadMacro(QStringLiteral("Tools")));  // already loaded

    QFile good(lib + QStringLiteral("/tools.mac"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    good.close();
    // The file is closed when the lambda returns, so its bytes are on disk before a macro tries to
    // load it. The ASSERT inside leaves the lambda, not the test.
    auto write = [&](const char* name, const QByteArray& data) {
        QFile out(lib + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
    };
    write("broken.mac", "not a macro file");
    write("cut.mac", bytes.left(bytes.size() - 3));
    // A readable header text that is not this system's.
    QByteArray other = bytes;
    // Changing one byte keeps the length right, so the load fails on the header text and not on a
    // short read. The copy leaves bytes itself as it was.
    other[2] = 'Q';
    write("other.mac", other);
    // A name in the folder whose file is gone (a dangling link).
    ASSERT_TRUE(QFile::link(lib + QStringLiteral("/nowhere.mac"), lib + QStringLiteral("/gone.mac")));

    // The reason is the part of LoadError after the file path and the colon.
    const struct {
        const char* name;
        QString reason;
    } cases[] = {
        {"BROKEN", QStringLiteral("Stream read error")},
        {"CUT", QStringLiteral("Stream read error")},
        {"OTHER", QStringLiteral("宏文件类型错误")},
        {"GONE", QStringLiteral("Cannot open file \"%1/gone.mac\". No such file or directory").arg(lib)},
    };
    for (const auto& c : cases) {
        TMacro m;
        m.SetLibdir(lib);
        EXPECT_FALSE(m.LoadMacro(QLatin1String(c.name))) << c.name;
        EXPECT_EQ(m.ErrorNum(), 10) << c.name;
        // The macro asks in capitals, but the message gives the path as the file is named on disk,
        // in lower case here.
        EXPECT_EQ(m.LoadError().toStdString(),
                  QStringLiteral("%1/%2.mac: %3").arg(lib, QString::fromLatin1(c.name).toLower(), c.reason).toStdString());
        // The library that failed to load must not be counted among the macro's files.
        EXPECT_EQ(m.MacroFileCount(), 1) << c.name;
    }
    // The link has to go too: QFile::link does not replace an existing name, so a leftover folder
    // would make the next run in the same root fail.
    QDir(lib).removeRecursively();
}

// A run error inside a USES library lies in that library's file: the message
// names the file as found and its line there, whether the library is a source
// or compiled, and when one library's function calls another's; an error in
// the file run keeps that file's name, also right after a library's function
// returned.
TEST(MacroRun, RunErrorsInsideALibraryNameItsFileAndLine)
{
    const QString lib = TestEnv::Root() + QStringLiteral("/runlib");
    QDir().mkpath(lib);
    auto write = [&](const QString& name, const char* text) {
        QFile out(lib + QLatin1Char('/') + name);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    };
    write(QStringLiteral("badlib.mas"), "FUNCTION F(X)\r\nY := 1\r\nRETURN X / 0\r\n");
    // G passes its argument on to F in the other library, so an error there lies two calls deep.
    write(QStringLiteral("outer.mas"), "USES BADLIB\r\nFUNCTION G(X)\r\nZ := F(X)\r\nRETURN Z\r\n");
    write(QStringLiteral("oklib.mas"), "FUNCTION H(X)\r\nRETURN X + 1\r\n");
    // The same source saved in compiled form, under a name in capitals, shows that line numbers
    // survive compiling and that the message keeps the file name's own letters.
    TMacroFile compiled;
    compiled.SetLibdir(lib);
    ASSERT_EQ(compiled.LoadFromSourceFile(lib + QStringLiteral("/badlib.mas")), 0);
    ASSERT_TRUE(compiled.SaveToFile(lib + QStringLiteral("/CLIB.MAC")));
    const QString detail = QStringLiteral("表达式错误\r\n浮点运算错误：除数为零或结果溢出");
    const struct {
        const char* Main;
        QString File;
        int Line;
    } cases[] = {
        {"USES BADLIB\nA := F(2)\nRETURN", lib + QStringLiteral("/badlib.mas"), 3},
        {"USES CLIB\nA := F(2)\nRETURN", lib + QStringLiteral("/CLIB.MAC"), 3},
        {"USES BADLIB\nA := 1 / 0\nRETURN", QString(), 2},
        {"USES OUTER\nUSES BADLIB\nA := G(2)\nRETURN", lib + QStringLiteral("/badlib.mas"), 3},
        {"USES OKLIB\nA := H(2)\nB := A / 0\nRETURN", QString(), 3},
    };
    for (const auto& c : cases) {
        TRun r;
        r.M.SetLibdir(lib);
        ASSERT_TRUE(r.Compile(c.Main)) << c.Main;
        r.M.SetMacroName(QStringLiteral("main"));
        EXPECT_FALSE(r.M.Run()) << c.Main;
        EXPECT_EQ(r.M.ErrorLibraryFile().toStdString(), c.File.toStdString()) << c.Main;
        EXPECT_EQ(r.M.ErrorLine(), c.Line) << c.Main;
        // The message begins with the library's full path, or with the macro name in capitals if
        // the error is in the main part.
        EXPECT_EQ(r.M.ErrorMessage(), QStringLiteral("%1 Error(%2): %3")
                                          .arg(c.File.isEmpty() ? QStringLiteral("MAIN") : c.File)
                                          .arg(c.Line)
                                          .arg(detail))
            << c.Main;
    }
    QDir(lib).removeRecursively();
}

// A source library that does not compile is named with its file, line and
// error; the error says which block was left open, and a string holding a
// byte the code page cannot read (a lone lead byte) is an error of its line.
TEST(MacroRun, SourceLibraryErrorsNameTheirLineAndCause)
{
    const QString lib = TestEnv::Root() + QStringLiteral("/srclib");
    QDir().mkpath(lib);
    const QByteArray lone("\xBA");
    const struct {
        const char* name;
        QByteArray source;
        int line;
        QString error;
    } cases[] = {
        {"cutfor", ToAnsi(QString::fromUtf8("FUNCTION F\r\nFOR I := 1 TO 3 DO\r\nX := I\r\n")), 2,
         QString::fromUtf8("WHILE/ENDDO 不配套（FOR 没有 NEXT）")},
        {"cutwhile", "FUNCTION F\r\nX := 1\r\nWHILE X < 3 DO\r\nX := X + 1\r\n", 3,
         QString::fromUtf8("WHILE/ENDDO 不配套（WHILE 没有 ENDDO）")},
        {"cutif", "FUNCTION F\r\nIF 1 > 0 THEN\r\nX := 1\r\nELSE\r\n", 4,
         QString::fromUtf8("IF/ELSE/ENDIF 不配套（ELSE 没有 ENDIF）")},
        {"lonebyte",
         "FUNCTION F\r\nX := \"" + ToAnsi(QString::fromUtf8("大型综")) + lone + ToAnsi(QString::fromUtf8("合楼工程")) +
             "\"\r\nRETURN X\r\n",
         2, QString::fromUtf8("语法错误（字符串中有 GBK 读不出的字节）")},
    };
    for (const auto& c : cases) {
        QFile out(lib + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".mas"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.source);
        // Closed by hand because out is still in scope when LoadMacro reads the file; otherwise
        // the bytes might not be written yet.
        out.close();
        TMacro m;
        m.SetLibdir(lib);
        EXPECT_FALSE(m.LoadMacro(QString::fromLatin1(c.name).toUpper())) << c.name;
        EXPECT_EQ(m.LoadError().toStdString(), QStringLiteral("%1/%2.mas Error(%3): %4")
                                                   .arg(lib, QLatin1String(c.name))
                                                   .arg(c.line)
                                                   .arg(c.error)
                                                   .toStdString());
    }
    QDir(lib).removeRecursively();
}

} // namespace

namespace {

// The host's side of the variable table: picking items through a macro function, private names
// after a return, and variables and arrays set from outside.
TEST(MacroRun, HostVariablesArraysAndPickItems)
{
    TRun r;
    ASSERT_TRUE(r.Compile("RETURN 1\n"
                          "FUNCTION ITEMS(A)\n"
                          "DO ARRAYADD(A, \"one\")\n"
                          "DO ARRAYADD(A, \"two\")\n"
                          "RETURN 1\n"
                          "FUNCTION KEEP\n"
                          "PRIVATE P\n"
                          "DIM T[2]\n"
                          "RETURN 2"));
    QStringList items;
    // GetItems calls the function with an array and returns how many elements it added: 2,
    // although the function itself returns 1. An unknown function gives 0.
    EXPECT_EQ(r.M.GetItems(items, QStringLiteral("items")), 2);
    EXPECT_EQ(items, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(r.M.GetItems(items, QStringLiteral("NOSUCH")), 0);

    // Private names survive a return unless AutoClearPrivate drops them.
    Variant v;
    ASSERT_TRUE(r.M.CallFunc(QStringLiteral("KEEP"), {}, v));
    EXPECT_FALSE(r.M.GetGloabVar(QStringLiteral("KEEP_P")).IsEmpty());
    EXPECT_NE(r.M.FindArray(QStringLiteral("KEEP_T")), nullptr);
    r.M.AutoClearPrivate = true;
    // Clears what the first call left behind; without it the checks below would find the old
    // KEEP_P and KEEP_T.
    r.M.ClearVarTable();
    ASSERT_TRUE(r.M.CallFunc(QStringLiteral("KEEP"), {}, v));
    EXPECT_TRUE(r.M.GetGloabVar(QStringLiteral("KEEP_P")).IsEmpty());
    EXPECT_EQ(r.M.FindArray(QStringLiteral("KEEP_T")), nullptr);
    // The result is kept under the function's name with _RESULT, even when the private names are
    // dropped.
    EXPECT_EQ(r.M.GetGloabVar(QStringLiteral("KEEP_RESULT")).ToString(), QStringLiteral("2"));

    // Hosts set and read variables and arrays.
    r.M.AddGloabVar(QStringLiteral("g"), Variant(5.0));
    EXPECT_EQ(r.M.GetGloabVar(QStringLiteral("G")).ToString(), QStringLiteral("5"));
    EXPECT_TRUE(r.M.GetPrivateVar(QStringLiteral("G")).IsEmpty());  // not running
    EXPECT_TRUE(r.M.AddArray(QStringLiteral("list"), 1));
    // Both calls return the new number of elements, so the array grows from 2 to 3; -1 tells that
    // there is no array of that name.
    EXPECT_EQ(r.M.SetArrayList(QStringLiteral("LIST"), QStringList{QStringLiteral("a"), QStringLiteral("b")}), 2);
    EXPECT_EQ(r.M.ArrayAddVaule(QStringLiteral("list"), Variant(QStringLiteral("c"))), 3);
    EXPECT_EQ(r.M.ArrayAddVaule(QStringLiteral("none"), Variant()), -1);
    QStringList back;
    EXPECT_EQ(r.M.GetArrayList(QStringLiteral("list"), back), 3);
    EXPECT_EQ(back.join(QString()), QStringLiteral("abc"));
    EXPECT_EQ(r.M.SetArrayList(QStringLiteral("none"), QStringList{}), -1);
}

// The text after WITH is an expression, evaluated before the host sees it: "obj" + "1" arrives as
// obj1. The host answers through ok, and false from OnEndWith ends the run with error 3 on the
// ENDWITH line.
TEST(MacroRun, WithAndEndWithEvents)
{
    TRun r;
    ASSERT_TRUE(r.Compile("WITH \"obj\" + \"1\" DO\nENDWITH\nRETURN"));
    QStringList seen;
    r.M.OnWith = [&](TMacro*, const QString& name, bool& ok) {
        seen.append(name);
        ok = true;
    };
    r.M.OnEndWith = [&](TMacro*, bool& ok) {
        seen.append(QStringLiteral("end"));
        ok = false;
    };
    EXPECT_FALSE(r.M.Run());
    EXPECT_EQ(r.M.ErrorNum(), 3);
    EXPECT_EQ(r.M.ErrorLineNum(), 2);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("obj1"), QStringLiteral("end")}));
}

} // namespace
