/*
 * Runs small macro programs on TAdvMacro and compares what they print with the expected lines.
 * Nearly every check goes through RunP, which collects the printed lines in a window of its own,
 * compiles the source, runs it and turns a failure into a final entry such as "error 3". Effects
 * outside the interpreter, such as files, registry keys and consent questions, are then verified
 * from C++ directly. Values that are awkward to write inside a program are handed in as globals,
 * with AutoClearGlobe switched off before they are added.
 */
#include "AdvMacro.h"
#include "IniFiles.h"
#include "Prompt.h"
#include "Registry.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Trimming drops the padding in front of the first value; Row trims in the same way, so that the
// two can be compared.
struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

// Runs a program on the interpreter; its PRINT lines, then "error N" when it failed.
QStringList RunP(TMacro& m, const QString& source)
{
    TLines out;
    m.SetOutWindow(&out);
    m.SetMacros(source.split(QLatin1Char('\n')));
    // A program that does not compile is never run. Its distinct prefix keeps it from being
    // mistaken for a failure at run time.
    if (m.ErrorNum() != 0)
        return {QStringLiteral("compile error %1").arg(m.ErrorNum())};
    // Lines printed before the failure stay in the result, ahead of the error entry.
    if (!m.Run())
        out.Lines.append(QStringLiteral("error %1").arg(m.ErrorNum()));
    m.SetOutWindow(nullptr);
    return out.Lines;
}

QStringList L(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* i : items)
        out.append(QString::fromUtf8(i));
    return out;
}

// Exposes the function lookup, for names whose result a call statement drops.
struct TProbe : TAdvMacro {
    using TAdvMacro::GetFuncValue;
};

// A PRINT line of short values, as the test's window keeps it (trimmed).
QString Row(std::initializer_list<const char*> values)
{
    // Each value is right-aligned in 20 columns and the whole line is then trimmed. For "2" and
    // "One" this gives 2, then 17 spaces, then One.
    QString line;
    for (const char* v : values) {
        const QString s = QString::fromUtf8(v);
        line += QString(20 - s.size(), QLatin1Char(' ')) + s;
    }
    return line.trimmed();
}

} // namespace

TEST(AdvMacro, IniFunctions)
{
    const QString file = TestEnv::Root() + QStringLiteral("/m.ini");
    TAdvMacro m;
    // The programs read F as a global, so it has to outlast the clearing that would otherwise
    // apply.
    m.AutoClearGlobe = false;
    m.AddGloabVar(QStringLiteral("F"), Variant(file));
    // Closed: neutral answers, no error.
    EXPECT_EQ(RunP(m, QStringLiteral("DIM A[0]\nPRINT INIREAD(\"S\", \"K\", \"d\") + \"|\", INIWRITE(\"S\", \"K\", \"v\"), "
                                    "INIERASESECT(\"S\"), INIREADSECTS(\"A\")\nRETURN")),
              QStringList{Row({"|", "False", "False", "False"})});
    // Sections and keys are found whatever their case: "one" and "k" reach 甲, stored under One and
    // K, while a missing key gives the default. The arrays are passed by name, start at size 0 and
    // are filled by the call from index 1. After INICLOSE a read answers with an empty text again.
    EXPECT_EQ(RunP(m, QStringLiteral("DIM A[0]\nDIM B[0]\nPRINT INIOPEN(F)\n"
                                    "DO INIWRITE(\"One\", \"K\", \"甲\")\nDO INIWRITE(\"Two\", \"X\", \"1\")\n"
                                    "DO INIWRITE(\"Two\", \"Y\", \"2\")\nPRINT INIREAD(\"one\", \"k\", \"d\"), INIREAD(\"one\", \"none\", \"d\")\n"
                                    "DO INIREADSECTS(\"A\")\nDO INIREADSECTVALS(\"Two\", \"B\")\n"
                                    "PRINT ARRAYSIZE(\"A\"), A[1], A[2], B[1], B[2]\n"
                                    "DO INIERASESECT(\"One\")\nPRINT INIREAD(\"One\", \"K\", \"gone\"), INICLOSE(), INIREAD(\"Two\", \"X\", \"\") + \"|\"\nRETURN")),
              QStringList({QStringLiteral("True"), QStringLiteral("甲                   d"), Row({"2", "One", "Two", "X=1", "Y=2"}),
                 Row({"gone", "True", "|"})}));
    // Opened without text translation, so the comparison also covers the CR LF line ends and the
    // absence of the erased section.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Two]\r\nX=1\r\nY=2\r\n"));
}

TEST(AdvMacro, RegistryFunctions)
{
    TAdvMacro m;
    // The default key is the program's; "HK_LM" makes the sections keys of the machine hive itself.
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT REGFILENAME()\nPRINT REGOPEN(\"\", \"HK_LM\")\n"
                                    "DO REGWRITE(\"Sect\", \"A\", \"x\")\nDO REGWRITEINT(\"Sect\", \"N\", 7)\n"
                                    "PRINT REGREAD(\"Sect\", \"A\", \"d\"), REGREADINT(\"Sect\", \"N\", 0), REGREADINT(\"Sect\", \"A\", -1)\nRETURN")),
              L({"test_macro", "True", "x                   7                  -1"}));
    // Reads back through a separate registry object, so the result does not rest on the
    // interpreter's own reading functions.
    TRegistry lm(KEY_READ);
    lm.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(lm.OpenKeyReadOnly(QStringLiteral("\\Sect")));
    EXPECT_EQ(lm.ReadString(QStringLiteral("A")), QStringLiteral("x"));
    EXPECT_EQ(lm.ReadInteger(QStringLiteral("N")), 7);
    TRegistry cu(KEY_READ);
    // Opening created the program's default key under the current user, but the section must not
    // have been written there.
    EXPECT_TRUE(cu.KeyExists(QStringLiteral("\\Software\\Korvane\\test_macro")));
    EXPECT_FALSE(cu.KeyExists(QStringLiteral("\\Software\\Korvane\\test_macro\\Sect")));

    // One name is in lower case because the root names are matched regardless of case.
    struct {
        const char* Root;
        HKEY Hive;
    } const roots[] = {{"HK_CU", HKEY_CURRENT_USER}, {"hk_cr", HKEY_CLASSES_ROOT}, {"HK_CC", HKEY_CURRENT_CONFIG},
                       {"HK_US", HKEY_USERS}};
    for (const auto& r : roots) {
        // Both places of %1 receive the root name, so it is also the value written. A write that
        // landed in the wrong hive would show up as the wrong text.
        RunP(m, QStringLiteral("DO REGOPEN(\"\\K\", \"%1\")\nDO REGWRITE(\"S\", \"V\", \"%1\")\nRETURN").arg(QLatin1String(r.Root)));
        TRegistry reg(KEY_READ);
        reg.SetRootKey(r.Hive);
        // The path given to REGOPEN counts only for the current user, where section S becomes
        // \K\S. For the other hives the sections lie directly at the root, hence \S.
        const QString key = r.Hive == HKEY_CURRENT_USER ? QStringLiteral("\\K\\S") : QStringLiteral("\\S");
        ASSERT_TRUE(reg.OpenKeyReadOnly(key)) << r.Root;
        EXPECT_EQ(reg.ReadString(QStringLiteral("V")), QLatin1String(r.Root));
    }

    // Sections, their values, deletion; a closed object answers neutrally.
    EXPECT_EQ(RunP(m, QStringLiteral("DIM A[0]\nDIM B[0]\nDO REGOPEN(\"\\Software\\T\")\n"
                                    "DO REGWRITE(\"P\", \"a\", \"1\")\nDO REGWRITE(\"P\", \"b\", \"2\")\nDO REGWRITE(\"Q\", \"c\", \"3\")\n"
                                    "DO REGREADSECTS(\"A\")\nDO REGREADSECTVALS(\"P\", \"B\")\nPRINT A[1], A[2], B[1], B[2]\n"
                                    "DO REGDELETEKEY(\"P\", \"a\")\nDO REGERASESECT(\"Q\")\nDO REGREADSECTS(\"A\")\n"
                                    "PRINT ARRAYSIZE(\"A\"), REGREAD(\"P\", \"a\", \"none\"), REGCLOSE()\n"
                                    "PRINT REGREAD(\"P\", \"b\", \"d\") + \"|\", REGREADINT(\"P\", \"b\", 5), REGWRITE(\"P\", \"b\", \"x\")\nRETURN")),
              QStringList({Row({"P", "Q", "a=1", "b=2"}), Row({"1", "none", "True"}), Row({"|", "0", "False"})}));
}

TEST(AdvMacro, WordProcessorIsNotAvailable)
{
    TAdvMacro m;
    // A call statement reports the failure as error 3, while the same function inside an
    // expression, below, ends in error 11. Both messages must name the server that could not be
    // reached.
    EXPECT_EQ(RunP(m, QStringLiteral("DO WORDOPEN()\nRETURN")), L({"error 3"}));
    EXPECT_TRUE(m.ErrorMessage().contains(QStringLiteral("Word.Application"))) << m.ErrorMessage().toStdString();
    EXPECT_EQ(RunP(m, QStringLiteral("X := WORDOPEN()\nRETURN")), L({"error 11"}));
    EXPECT_TRUE(m.ErrorMessage().contains(QStringLiteral("Word.Application")));
    EXPECT_EQ(m.FWordIntf, nullptr);
    // Closing without an open server is harmless and answers True, but using it, as WORDVISIBLE
    // does, is an error.
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT WORDCLOSE()\nRETURN")), L({"True"}));
    EXPECT_EQ(RunP(m, QStringLiteral("DO WORDVISIBLE(1)\nRETURN")), L({"error 5"}));
}

TEST(AdvMacro, NamesAndCounts)
{
    TProbe m;
    // In a call statement VALUEFROMSTR is (name, text); in an expression the evaluator's (text, name).
    TVarList args{Variant(QStringLiteral("b")), Variant(QStringLiteral("A=1, B=\"x\\'y\\z\""))};
    // Inside the quoted value \' stands for a double quote, and a backslash before another
    // character stays as it is. The value x\'y\z therefore comes out as x"y\z, without its outer
    // quotes.
    EXPECT_EQ(m.GetFuncValue(QStringLiteral("VALUEFROMSTR"), args).ToString(), QStringLiteral("x\"y\\z"));
    // A name that does not occur in the text gives an empty result, not an error.
    args[0] = Variant(QStringLiteral("C"));
    EXPECT_EQ(m.GetFuncValue(QStringLiteral("VALUEFROMSTR"), args).ToString(), QString());
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT VALUEFROMSTR(\"A=1, B=2\", \"B\")\nRETURN")), L({"2"}));
    // A listed name with another count is passed on: RUNMSG with two arguments is no one's.
    EXPECT_EQ(RunP(m, QStringLiteral("DO RUNMSG(\"a\", 1)\nRETURN")), L({"error 5"}));
    // Without a dialog the RUNMSG functions answer 0 and RUNMSGBREAK True.
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT RUNMSG(\"a\"), RUNMSGPOS(3), RUNMSGMAX(9), RUNMSGBREAK()\nRETURN")),
              QStringList{Row({"0", "0", "0", "True"})});
}

TEST(AdvMacro, SleepServesTheUserInterfaceEveryTenMilliseconds)
{
    TAdvMacro m;
    int ticks = 0;
    QTimer t;
    // An interval of 0 fires whenever the event loop is served, so ticks shows whether and roughly
    // how often SLEEP let events through.
    t.setInterval(0);
    QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
    t.start();
    // 5 ms is shorter than one step of 10 ms, so no events may be handled at all.
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT SLEEP(5)\nRETURN")), L({"True"}));
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(RunP(m, QStringLiteral("DO SLEEP(25)\nRETURN")), QStringList());
    // 25 ms contain two full steps, which gives the lower bound. The upper bound catches a SLEEP
    // that serves events in a tight loop.
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 2 * 4);
}

TEST(AdvMacro, WinExecuteWaitWaitsForTheProgram)
{
    TAdvMacro m;
    const QString out = TestEnv::Root() + QStringLiteral("/ran.txt");
    m.AutoClearGlobe = false;
    // The pause makes the file appear late, so a call that did not wait would fail the check for
    // it. The file name is relative, so finding it under Root also proves that D was used as the
    // working directory.
    m.AddGloabVar(QStringLiteral("P"), Variant(QStringLiteral("-c \"sleep 0.2; echo done > ran.txt\"")));
    m.AddGloabVar(QStringLiteral("D"), Variant(TestEnv::Root()));
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT WINEXECUTEWAIT(\"/bin/sh\", P, D)\nRETURN")), L({"True"}));
    EXPECT_TRUE(QFile::exists(out));
    // A program that cannot be started gives False and lets the macro go on, rather than raising
    // an error.
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT WINEXECUTEWAIT(\"/no/such/program\")\nRETURN")), L({"False"}));
    // WINEXECUTE hands the file to the shell: its code, above 32 on success.
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT WINEXECUTE(\"/no/such/program\") <= 32\nRETURN")), L({"True"}));
}

TEST(AdvMacro, DocumentMacrosAskBeforeStartingProgramsOrWriting)
{
    const QString doc = TestEnv::Root() + QStringLiteral("/doc");
    // The folder must exist before the INI file is written into it near the end of the test.
    QDir().mkpath(doc);
    const QString marker = TestEnv::Root() + QStringLiteral("/started.txt");
    // Answers the consent questions in place of a user: replies are queued with PushAnswer before
    // the run, and every question asked is recorded in Calls.
    TScopedPrompt prompt;
    TAdvMacro m;
    m.SetOrigin(std::make_shared<TMacroOrigin>(QStringLiteral("demo.prj"), doc));
    m.AutoClearGlobe = false;
    m.AddGloabVar(QStringLiteral("P"), Variant(QStringLiteral("-c \"echo x > ") + marker + QStringLiteral("\"")));
    // Function is the name that the question must contain. In the registry and INI cases the
    // program opens first and then writes or erases; since exactly one question naming the second
    // call is expected, opening alone must not ask.
    const struct {
        const char* Name;
        QString Program;
        const char* Function;
    } cases[] = {
        {"start and wait", QStringLiteral("DO WINEXECUTEWAIT(\"/bin/sh\", P)\nRETURN"), "WINEXECUTEWAIT"},
        {"start", QStringLiteral("DO WINEXECUTE(\"/bin/sh\", P)\nRETURN"), "WINEXECUTE"},
        {"registry", QStringLiteral("DO REGOPEN(\"\\Software\\Doc\")\nDO REGWRITE(\"S\", \"V\", \"1\")\nRETURN"), "REGWRITE"},
        {"registry integer", QStringLiteral("DO REGOPEN(\"\\Software\\Doc\")\nDO REGWRITEINT(\"S\", \"V\", 1)\nRETURN"), "REGWRITEINT"},
        {"registry erase", QStringLiteral("DO REGOPEN(\"\\Software\\Doc\")\nDO REGERASESECT(\"S\")\nRETURN"), "REGERASESECT"},
        {"registry delete", QStringLiteral("DO REGOPEN(\"\\Software\\Doc\")\nDO REGDELETEKEY(\"S\", \"V\")\nRETURN"), "REGDELETEKEY"},
        {"ini outside", QStringLiteral("DO INIOPEN(\"") + TestEnv::Root() + QStringLiteral("/x.ini\")\nDO INIWRITE(\"S\", \"K\", \"V\")\nRETURN"), "INIWRITE"},
        {"ini erase", QStringLiteral("DO INIOPEN(\"") + TestEnv::Root() + QStringLiteral("/x.ini\")\nDO INIERASESECT(\"S\")\nRETURN"), "INIERASESECT"},
    };
    for (const auto& c : cases) {
        // A fresh origin each time, so each function is asked about.
        m.SetOrigin(std::make_shared<TMacroOrigin>(QStringLiteral("demo.prj"), doc));
        const size_t before = prompt->Calls().size();
        // Queued beforehand because the question comes up in the middle of RunP. A refusal stops
        // the program with error 3.
        prompt->PushAnswer(IDNO);
        EXPECT_EQ(RunP(m, c.Program), L({"error 3"})) << c.Name;
        // Asserted rather than expected, because back() below needs at least one recorded call.
        ASSERT_EQ(prompt->Calls().size(), before + 1) << c.Name;
        EXPECT_TRUE(prompt->Calls().back().Text.contains(QLatin1String(c.Function))) << c.Name;
    }
    // Each refusal must have come before the effect: no program ran, no INI file was created and
    // no section key was written.
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(QFile::exists(TestEnv::Root() + QStringLiteral("/x.ini")));
    TRegistry cu(KEY_READ);
    EXPECT_FALSE(cu.KeyExists(QStringLiteral("\\Software\\Doc\\S")));
    // An INI file in the document's folder needs no consent; reading never does.
    const size_t before = prompt->Calls().size();
    // The origin set in the last round of the loop still applies, with the same folder. No answer
    // is queued here, and the unchanged number of calls shows that none was needed.
    EXPECT_EQ(RunP(m, QStringLiteral("DO INIOPEN(\"") + doc + QStringLiteral("/d.ini\")\nDO INIWRITE(\"S\", \"K\", \"V\")\nPRINT INIREAD(\"S\", \"K\", \"\")\nRETURN")),
              L({"V"}));
    EXPECT_EQ(prompt->Calls().size(), before);
    // Yes lets the program start.
    prompt->PushAnswer(IDYES);
    // The marker was checked to be absent above, so it can only come from this run; and since the
    // call waits, it can be looked for at once.
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT WINEXECUTEWAIT(\"/bin/sh\", P)\nRETURN")), L({"True"}));
    EXPECT_TRUE(QFile::exists(marker));
}
