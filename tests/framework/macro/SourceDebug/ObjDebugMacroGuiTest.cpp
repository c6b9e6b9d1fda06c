/*
 * Exercises TObjDebugMacro, which ties a macro interpreter to a host table, document and project,
 * and the debugger window it can open on that interpreter. The fixture builds documents whose
 * probe tables answer with their own tag, so the text a macro prints shows which table a name
 * reached. Some tests compile and run short sources and compare the printed lines, others call the
 * lookup methods directly. Library tests write a .MAS file, point the interpreter's folder at it
 * and load it before they run its functions. The debugger test queues its steps in a TGuiScript,
 * because RunMacro returns only once the paused run has gone on to its end.
 */
#include "SuperMacro.h"
#include "AllDoc.h"
#include "Doc.h"
#include "GuiScript.h"
#include "ObjDebugMacro.h"
#include "Prompt.h"
#include "SourceDebug.h"
#include "SysDir.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A table that answers the variable X and the function WHO with its tag.
class TProbeTable : public TDataPageBase {
public:
    // The tag is kept apart from the table name so that two tables of the same name can be told
    // apart: T1 answers "d-t1" in document D and "e-t1" in E.
    explicit TProbeTable(const QString& name, const QString& tag) : Tag(tag) { TableName = name; }
    QString Tag;
    bool ExpGetValue(const QString& name, Variant& value) override
    {
        // The comparison is case-sensitive: an upper-case X is answered here, any other name falls
        // through to the base table.
        if (name != QLatin1String("X"))
            return TDataPageBase::ExpGetValue(name, value);
        value = Variant(Tag);
        return true;
    }
    bool ExpGetFunc(const QString& name, TVarList& args, Variant& result) override
    {
        // The arguments are not looked at, so WHO answers with any number of them.
        if (name != QLatin1String("WHO"))
            return TDataPageBase::ExpGetFunc(name, args, result);
        result = Variant(Tag);
        return true;
    }
};

// Trimming removes the blanks at both ends of a line; those between several printed values stay,
// which is why some expectations also call simplified().
struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

// The document comes back as a raw pointer. The fixture hands each one to the project with AddDoc
// or SetSysDoc and deletes none itself.
TDoc* NewDoc(const QString& name, std::initializer_list<std::pair<const char*, const char*>> tables)
{
    auto* d = new TDoc;
    d->Head.Name = name;
    for (const auto& [t, tag] : tables)
        d->AddTable(new TProbeTable(QLatin1String(t), QLatin1String(tag)));
    return d;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        D = NewDoc(QStringLiteral("D"), {{"T1", "d-t1"}, {"T2", "d-t2"}});
        project.AddDoc(D);
        project.AddDoc(NewDoc(QStringLiteral("E"), {{"T1", "e-t1"}}));
        // Macros reach this document as {_@sysdoc_}, not by the name given here.
        project.SetSysDoc(NewDoc(QStringLiteral("系统"), {{"S", "sys-s"}}));
        runner.SetMacro(&macro);
        macro.SetOutWindow(&out);
        // The runner gets just the table; the tests expect it to find document D and the project
        // from there, and D has already joined the project at this point.
        ASSERT_TRUE(runner.SetObject(D->TableByName(QStringLiteral("T1"))));
    }
    // There are three outcomes: a source that does not compile gives one "compile error N" line
    // and never runs, a failing run keeps the lines printed so far and adds "error N", and a good
    // run gives its printed lines alone.
    QStringList Run(const QString& source)
    {
        // The collector is shared by every call within a test, so lines of an earlier run would
        // otherwise be compared again.
        out.Lines.clear();
        macro.SetMacros(source.split(QLatin1Char('\n')));
        if (macro.ErrorNum() != 0)
            return {QStringLiteral("compile error %1").arg(macro.ErrorNum())};
        if (!macro.Run())
            out.Lines.append(QStringLiteral("error %1").arg(macro.ErrorNum()));
        return out.Lines;
    }
    // Declaration order matters for the end of a test: members go in reverse, so the runner is
    // destroyed before the interpreter and the project it was given.
    TAllDoc project;
    TDoc* D = nullptr;
    TAdvMacro macro;
    TObjDebugMacro runner;
    TLines out;
};

} // namespace

// A name has the form [project]{document}table$variable. The four parts are joined with "|", so an
// empty slot shows which part was absent: "{D}T$X" gives "|D|T|X".
TEST(ObjDebugMacro, QualifiedNames)
{
    // One runner parses all the cases, so each call must also clear the parts left by the one
    // before.
    TObjDebugMacro r;
    // The flag decides what a bare word is: "X" without it is a variable, "T" with it is a table.
    // An unclosed "[P" is no project and stays whole as the variable. The first "$" alone splits,
    // so "T$A$B" leaves the variable "A$B".
    const struct {
        const char* Name;
        bool With;
        const char* Parts;
    } cases[] = {
        {"[P]{D}T$X", false, "P|D|T|X"}, {"{D}T$X", false, "|D|T|X"}, {"T$X", false, "||T|X"},
        {"X", false, "|||X"},            {"T", true, "||T|"},        {"[P]{_@sysdoc_}", true, "P|_@sysdoc_||"},
        {"[P", false, "|||[P"},           {"T$A$B", false, "||T|A$B"},
    };
    for (const auto& c : cases) {
        r.ParseName(QString::fromUtf8(c.Name), c.With);
        EXPECT_EQ(QStringList({r.AllDocName(), r.DocName(), r.TableName(), r.VarName()}).join(QLatin1Char('|')),
                  QString::fromUtf8(c.Parts))
            << c.Name;
    }
}

TEST_F(Runner, NamesReachTablesDocumentsAndProjects)
{
    EXPECT_EQ(runner.OriTable(), D->TableByName(QStringLiteral("T1")));
    EXPECT_EQ(runner.OriDoc(), D);
    EXPECT_EQ(runner.OriAllDoc(), &project);
    // "[P]{D}T$X": P is not among the further projects, so the host project.
    EXPECT_EQ(runner.TableByName(QStringLiteral("[P]{E}T1$X")), project.DocByName(QStringLiteral("E"))->TableByName(QStringLiteral("T1")));
    // The lookup leaves its parsed parts behind, so the variable can be read after the table was
    // found.
    EXPECT_EQ(runner.VarName(), QStringLiteral("X"));
    // Once a document is named, a missing or unknown table gives null; there is no falling back to
    // the host's table.
    EXPECT_EQ(runner.TableByName(QStringLiteral("{E}$X")), nullptr);
    EXPECT_EQ(runner.TableByName(QStringLiteral("{E}NONE$X")), nullptr);
    // Each WITH redirects bare names until its ENDWITH. The one on "[Q]{NONE}" finds neither
    // project nor document, yet it does not fail: X, CURRENTTABLE and CURRENTGC still answer for
    // the host with d-t1, T1 and D. The last PRINT shows the host's table again.
    EXPECT_EQ(Run(QStringLiteral("PRINT X, T2$X, {E}T1$X\n"
                                 "WITH \"{E}T1\" DO\nPRINT X, WHO()\nENDWITH\n"
                                 "WITH \"{_@sysdoc_}S\" DO\nPRINT X\nENDWITH\n"
                                 "WITH \"T2\" DO\nPRINT X\nENDWITH\n"
                                 "WITH \"[Q]{NONE}\" DO\nPRINT X, CURRENTTABLE(), CURRENTGC()\nENDWITH\n"
                                 "PRINT X\nRETURN 0"))
                  .join(QLatin1Char('|'))
                  .simplified(),
              QStringLiteral("d-t1 d-t2 e-t1|e-t1 e-t1|sys-s|d-t2|d-t1 T1 D|d-t1"));
    // The stacks are back to the host.
    EXPECT_EQ(runner.CurTable(), runner.OriTable());
    EXPECT_EQ(runner.CurDoc(), D);

    // A WITH without a project part that finds nothing fails and pushes nothing.
    TScopedPrompt prompt;
    // The text is "error 3" without "compile", so the unknown table is noticed when WITH executes.
    // The message box raised by the failure is recorded by the scoped prompt.
    EXPECT_EQ(Run(QStringLiteral("WITH \"NOSUCH\" DO\nENDWITH\nRETURN 0")), QStringList{QStringLiteral("error 3")});
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Caption, QStringLiteral("错误"));
    EXPECT_TRUE(prompt->Calls()[0].Text.startsWith(QStringLiteral("运行错误:")));
    // The host document does have a T1, but the unknown document in front must not be ignored.
    EXPECT_EQ(Run(QStringLiteral("WITH \"{NONE}T1\" DO\nENDWITH\nRETURN 0")), QStringList{QStringLiteral("error 3")});

    // Aliases come before the document's tables; names no one knows go to OnGetFunc.
    runner.AddAlias(QStringLiteral("T2"), project.DocByName(QStringLiteral("E"))->TableByName(QStringLiteral("T1")));
    // A null alias is accepted. Nothing below looks NIL up, so it merely must not disturb the
    // alias for T2.
    runner.AddAlias(QStringLiteral("NIL"), nullptr);
    QStringList asked;
    runner.OnGetFunc = [&](TExpress* s, const QString& name, TVarList&, Variant& v, bool& found) {
        EXPECT_EQ(s, &macro);
        asked.append(name);
        // The flag tells the runner whether the hook has answered; for other names it comes back
        // false.
        found = name == QLatin1String("OUTSIDE");
        v = Variant(QStringLiteral("o"));
    };
    // T2$X printed d-t2 in the first program; with the alias in front it now reaches E's T1.
    EXPECT_EQ(Run(QStringLiteral("PRINT T2$X, OUTSIDE()\nRETURN 0")).join(QLatin1Char('|')).simplified(), QStringLiteral("e-t1 o"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("OUTSIDE")});
}

// Asks for the built-in functions directly, without a running macro. Both the name and the number
// of arguments select the answer, and the name may be in any case: "currentgc" works like
// CURRENTGC.
TEST_F(Runner, BuiltinNames)
{
    Variant v;
    TVarList none;
    ASSERT_TRUE(runner.GetFuncValue(&macro, QStringLiteral("currentgc"), none, v));
    EXPECT_EQ(v.ToString(), QStringLiteral("D"));
    TVarList one{Variant(false)};
    ASSERT_TRUE(runner.GetFuncValue(&macro, QStringLiteral("CURRENTGC"), one, v));
    EXPECT_EQ(v.ToString(), project.DocNameID(D, false));
    ASSERT_TRUE(runner.GetFuncValue(&macro, QStringLiteral("SYSDIR"), none, v));
    EXPECT_FALSE(v.ToString().isEmpty());
    EXPECT_FALSE(runner.GetFuncValue(&macro, QStringLiteral("SYSDIR"), one, v));  // another count: no one's
    ASSERT_TRUE(runner.GetFuncValue(&macro, QStringLiteral("CURRENTDOC"), none, v));
    EXPECT_EQ(v.ToString(), project.GetFileName());

    // A document without a project: CURRENTGC with a parameter gives the document's name.
    TDoc alone;
    alone.Head.Name = QStringLiteral("单独");
    ASSERT_TRUE(runner.SetObject(&alone));
    ASSERT_TRUE(runner.GetFuncValue(&macro, QStringLiteral("CURRENTGC"), one, v));
    EXPECT_EQ(v.ToString(), QStringLiteral("单独"));
    ASSERT_TRUE(runner.GetFuncValue(&macro, QStringLiteral("CURRENTTABLE"), none, v));
    // With just a document as host there is no current table. The function is still found and
    // answers with an empty text.
    EXPECT_EQ(v.ToString(), QString());
    ASSERT_TRUE(runner.SetObject(&project));
    ASSERT_TRUE(runner.GetFuncValue(&macro, QStringLiteral("CURRENTGC"), none, v));
    EXPECT_EQ(v.ToString(), QString());

    // A runner without an interpreter of its own makes the default one on the system folder.
    TObjDebugMacro other;
    other.CreateDefaultMacro();
    ASSERT_NE(dynamic_cast<TSupperMacro*>(other.Macro()), nullptr);
    EXPECT_EQ(other.Macro()->Libdir(), SysDir().System());
    // The test assigns no handler itself, so this one was put there while the default interpreter
    // was made.
    EXPECT_TRUE(static_cast<bool>(other.Macro()->OnWith));
}

TEST_F(Runner, LibrariesRunMacroAndSetObjectWhileRunning)
{
    const QString lib = QDir(TestEnv::Root()).canonicalPath();
    QFile f(lib + QStringLiteral("/HOST.MAS"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The functions differ in what they return, since that is what RunMacro judges. Initial sets a
    // global, so that its having run can be seen from outside.
    f.write("RETURN 0\r\nFUNCTION Initial\r\nGLOBE ready\r\nready := 5\r\nRETURN 1\r\n"
            "FUNCTION ZERO\r\nRETURN 0\r\nFUNCTION ONE\r\nRETURN 1\r\nFUNCTION TEXT\r\nRETURN \"x\"\r\n"
            "FUNCTION SETOBJ\r\nRETURN SETOBJECT()\r\n");
    f.close();
    macro.SetLibdir(lib);
    // Keeps the globals after a run, so READY can still be read once loading is over.
    macro.AutoClearGlobe = false;
    ASSERT_TRUE(runner.SetLibary(QStringLiteral("host")));
    // Nothing called Initial explicitly: the value 5 shows that loading the library ran it.
    EXPECT_EQ(macro.GetGloabVar(QStringLiteral("READY")).ToString(), QStringLiteral("5"));
    EXPECT_TRUE(runner.RunMacro(QStringLiteral("zero")));
    EXPECT_FALSE(runner.RunMacro(QStringLiteral("one")));  // it ran, but did not answer 0
    EXPECT_EQ(macro.ErrorNum(), 0);
    // A text is not 0 either, so the answer is false as for ONE.
    EXPECT_FALSE(runner.RunMacro(QStringLiteral("text")));
    EXPECT_FALSE(runner.SetLibary(QStringLiteral("none")));

    // SetObject during a run is refused and changes nothing.
    bool refused = false;
    runner.OnGetFunc = [&](TExpress*, const QString& name, TVarList&, Variant& v, bool& found) {
        if (name != QLatin1String("SETOBJECT"))
            return;
        refused = !runner.SetObject(&project);
        v = Variant(int32_t(0));
        found = true;
    };
    ASSERT_TRUE(runner.SetLibary(QStringLiteral("host")));
    // True means the function returned 0, the value the hook supplied, so the hook did run inside
    // the macro.
    EXPECT_TRUE(runner.RunMacro(QStringLiteral("SETOBJ")));
    EXPECT_TRUE(refused);
    EXPECT_EQ(runner.OriDoc(), D);
    Variant ans;
    // CallFunc reports whether the call worked and hands the value out apart, so ONE succeeds here
    // although RunMacro gave false for it.
    EXPECT_TRUE(runner.CallFunc(QStringLiteral("ONE"), {}, ans));
    EXPECT_EQ(ans.ToString(), QStringLiteral("1"));
}

TEST_F(Runner, DebuggerOnTheRunnersInterpreter)
{
    TGuiScript s;
    runner.ActiveSourceDebug();
    TDebugForm* form = runner.ActiveDebugForm();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Macro(), &macro);
    // A breakpoint set in the window stops RunMacro; the window shows itself there.
    const QString lib = QDir(TestEnv::Root()).canonicalPath();
    QFile f(lib + QStringLiteral("/DBG.MAS"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RETURN 0\r\nFUNCTION STEP\r\ny := 1\r\ny := y + X\r\nRETURN 0\r\n");
    f.close();
    macro.SetLibdir(lib);
    ASSERT_TRUE(runner.SetLibary(QStringLiteral("dbg")));
    // Tab 0 is the editor the form starts with, so the first file opened gets index 1.
    ASSERT_EQ(form->AppendFile(QStringLiteral("dbg")), 1);
    form->SetCurrentTab(1);
    form->CurrentEditor()->GotoLine(4);
    form->ToggleBreakAtCaret();
    bool ok = false;
    // This assignment completes only after the next step has resumed the run and the run has
    // ended.
    s.Then([] { return true; }, [&] { ok = runner.RunMacro(QStringLiteral("STEP")); });
    s.Then([&] { return macro.Pausing() && form->isVisible(); }, [&] {
        EXPECT_EQ(form->CurrentLineNum(), 4);
        EXPECT_EQ(form->CurrentFileName().toUpper(), QStringLiteral("DBG"));
        EXPECT_EQ(form->HintAt(form->CurrentEditor()->LineRect(3).left() + 4, form->CurrentEditor()->LineRect(3).center().y()),
                  QStringLiteral("y=1"));
        runner.CloseSourceDebug();  // refused while running
        EXPECT_NE(runner.ActiveDebugForm(), nullptr);
        TestEnv::SaveScreenshot(form, QStringLiteral("runner-debugger"));
        form->RunBtn->click();
    });
    s.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.Done() && !macro.Runing(); }, 20000));
    EXPECT_FALSE(ok);  // X is a text here: "1 + d-t1" is no number
    EXPECT_TRUE(form->isVisible());  // the error keeps the window up
    // named by the library's file as loaded
    EXPECT_TRUE(form->Memo1->toPlainText().contains(lib + QStringLiteral("/DBG.MAS Error(4)")))
        << form->Memo1->toPlainText().toStdString();
    // The same call that was refused during the pause works now that the run is over.
    runner.CloseSourceDebug();
    EXPECT_EQ(runner.ActiveDebugForm(), nullptr);
    EXPECT_TRUE(static_cast<bool>(macro.OnMacError));  // the runner's own handler is back
}
