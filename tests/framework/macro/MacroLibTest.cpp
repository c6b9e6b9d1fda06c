/*
 * Tests the built-in functions of the macro language from outside, through a TMacro object. Single
 * expressions go through Cal and are checked by their value or the expression error number; whole
 * programs go through RunProgram, which compiles the source, runs it and gives the printed lines.
 * Message and input boxes are met by a scoped prompt that hands out queued answers in order and
 * records the calls it got. Test files go below TestEnv::Root(), and programs learn their folder
 * from a global variable, which lasts over several runs because AutoClearGlobe is switched off
 * first. The MacroTrust_ fixture adds folders and a link to check when a macro that has an origin
 * must ask before writing.
 */
#include "CodePage.h"
#include "Macro.h"
#include "Prompt.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Keeps each printed line with its outer spaces cut off. PRINT pads values into columns, so the
// padding before the first value and an empty last value vanish here, while the gaps between
// values stay and are compared.
struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

// Runs a program and gives its PRINT lines, or "error N" at the end.
QStringList RunProgram(TMacro& m, const char* source)
{
    TLines out;
    m.SetOutWindow(&out);
    // SetMacros takes the program as separate lines and compiles it, so an error number found
    // right after it belongs to the source, and Run is not tried. The text is read as UTF-8
    // because some programs hold Chinese words.
    m.SetMacros(QString::fromUtf8(source).split(QLatin1Char('\n')));
    if (m.ErrorNum() != 0)
        return {QStringLiteral("compile error %1").arg(m.ErrorNum())};
    // A failed run keeps the lines printed before the failure and adds the error as the last
    // entry, so one comparison shows both how far the program got and why it stopped.
    if (!m.Run())
        out.Lines.append(QStringLiteral("error %1").arg(m.ErrorNum()));
    m.SetOutWindow(nullptr);
    return out.Lines;
}

// A PRINT line of short values, as the test's window keeps it (trimmed).
QString Row(const QStringList& values)
{
    QString line;
    // Each value is set right in 20 characters: Row({"1", "2"}) first gives 19 spaces, "1", 19
    // spaces and "2", and trimming then drops the leading 19. A value longer than 20 gets no
    // padding, since QString makes an empty text from a negative count.
    for (const QString& v : values)
        line += QString(20 - v.size(), QLatin1Char(' ')) + v;
    return line.trimmed();
}

QString Read(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from one that is there but empty. The
    // bytes are decoded with FromAnsi, so the Chinese text written by a macro has to survive that
    // code page.
    return f.open(QIODevice::ReadOnly) ? FromAnsi(f.readAll()) : QStringLiteral("<missing>");
}

TEST(MacroLib, ValuesAndTexts)
{
    // One macro evaluates all the rows in order, so a row can see state left by the ones before
    // it. GETLASTERROR, for instance, expects an empty text after the rows above it.
    TMacro m;
    m.SetAppVersion(QStringLiteral("2.5"));
    // Some results need working out. RGB puts red lowest, so (1, 2, 3) is 1 + 2*256 + 3*65536 =
    // 197121, and the 256 in the first row is cut to its low byte, 0. STRVALUE splits at the first
    // character of its separator, which is why "A:=1" with ":=" leaves "=1". The backslashes pass
    // through C++ first: the macro sees DECODESTR("a\\'b"). 2024-3-3 is a Sunday, so days of the
    // week count from Sunday as 1.
    struct {
        const char* Expr;
        const char* Want;
    } const cases[] = {
        {"RGB(255, 0, 256)", "255"},
        {"RGB(1, 2, 3)", "197121"},
        {"STRVALUE(\"A=1\")", "1"},
        {"STRNAME(\"A=1\")", "A"},
        {"STRVALUE(\"A1\")", ""},
        {"STRNAME(\"A1\")", "A1"},
        {"STRVALUE(\"A:=1\", \":=\")", "=1"},
        {"MACROVERSION()", "1.1.0"},
        {"VERSION()", "2.5"},
        {"CODESTR(\"a\\'b\")", "a\\'b"},
        {"DECODESTR(\"a\\\\'b\")", "a\"b"},
        {"BELONG(\"0102\", \"01|03\")", "True"},
        {"EXTRACTFILENAME(\"/a/b/c.txt\")", "c.txt"},
        {"EXTRACTFILEPATH(\"/a/b/c.txt\")", "/a/b/"},
        {"EXTRACTFILEEXT(\"/a.d/c.txt\")", ".txt"},
        {"EXTRACTFILEEXT(\"/a.d/c\")", ""},
        {"CHANGEFILEEXT(\"/a/c.txt\", \".mas\")", "/a/c.mas"},
        {"MAKEPATH(\"/a\")", "/a/"},
        {"DATETOSTR(STRTODATE(\"2024-3-5\"))", "2024-3-5"},
        {"DATETIMETOSTR(STRTODATE(\"2024-3-5 6:07:08\"))", "2024-3-5 06:07:08"},
        {"FORMATDATETIME(\"yyyy-mm-dd hh:nn\", STRTODATE(\"2024-3-5 6:07\"))", "2024-03-05 06:07"},
        {"YEAROF(STRTODATE(\"2024-3-5\")) + MONTHOF(STRTODATE(\"2024-3-5\"))", "2027"},
        {"DAYOFWEEK(STRTODATE(\"2024-3-3\"))", "1"},
        {"GETLASTERROR()", ""},
        {"FILEEXISTS(\"/no/such/file\")", "False"},
        {"FILEGETATTRIB(\"/no/such/file\")", "-1"},
        {"ARRAYSIZE(\"NOPE\")", "-1"},
        {"FILEOPEN(\"/no/such/file\", \"R\")", "-1"},
        {"FILEREAD(7)", ""},
        {"FILEEOF(7)", "True"},
        {"DBCREATEACCESSDSN(\"x\", \"y.mdb\", \"\", \"\")", "False"},
    };
    for (const auto& c : cases) {
        const Variant v = m.Cal(QString::fromUtf8(c.Expr));
        // The qualified call reads the error of the expression evaluator, which is where Cal
        // reports. RunProgram instead asks the macro itself for its compile and run errors.
        EXPECT_EQ(m.TExpress::ErrorNum(), 0) << c.Expr << ": " << m.TExpress::ErrorMessage().toStdString();
        EXPECT_EQ(v.ToString(), QString::fromUtf8(c.Want)) << c.Expr;
    }
    // Other argument counts pass the name on as unknown.
    for (const char* expr : {"RGB(1, 2)", "DBXMLOPEN(\"a\", 1, 2)", "STRTODATE(\"no date\")", "FILEREADALLTEXT(\"/no/such\")"}) {
        // The last two calls have a fitting argument count but a value that fails, a text that is
        // no date and a missing file. They end in the same 11, so this number alone does not tell
        // an unknown name from a failed call.
        m.Cal(QString::fromUtf8(expr));
        EXPECT_EQ(m.TExpress::ErrorNum(), 11) << expr;
    }
}

TEST(MacroLib, MessageBoxes)
{
    TScopedPrompt prompt;
    // Answers are used up in the order they are pushed: IDYES serves the yes/no box and comes back
    // as "Y", IDOK serves the plain box and comes back as "O".
    prompt->PushAnswer(IDYES);
    prompt->PushAnswer(IDOK);
    TMacro m;
    EXPECT_EQ(m.Cal(QStringLiteral("MESSAGE(\"Go on?\", \"yn\", \"Title\")")).ToString(), QStringLiteral("Y"));
    // Stored after the macro was made and after the titled box, so the box without a title has to
    // look the company name up later than this to show "ACME".
    RegSysIni().WriteString(QStringLiteral("System\\Company"), QStringLiteral("Name"), QStringLiteral("ACME"));
    EXPECT_EQ(m.Cal(QStringLiteral("MESSAGE(\"Hello\")")).ToString(), QStringLiteral("O"));
    const auto calls = prompt->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The mask leaves just the button set, so an icon or default button bit in the flags does not
    // disturb the comparison.
    EXPECT_EQ(calls[0].Flags & MB_TYPEMASK, unsigned(MB_YESNO));
    EXPECT_EQ(calls[0].Caption, QStringLiteral("Title"));
    EXPECT_EQ(calls[1].Flags & MB_TYPEMASK, unsigned(MB_OK));
    EXPECT_EQ(calls[1].Caption, QStringLiteral("ACME"));
    // A host may answer first.
    m.OnMessage = [](TMacro*, const QString&, const QString& buttons, const QString&, int, bool& done, QString& ret) {
        // Setting done makes ret the value of the call and keeps the built-in box from opening.
        // The buttons text arrives as written, "OC", so the result is "OC!" and the prompt's count
        // stays at 2.
        done = true;
        ret = buttons + QStringLiteral("!");
    };
    EXPECT_EQ(m.Cal(QStringLiteral("MESSAGE(\"x\", \"OC\")")).ToString(), QStringLiteral("OC!"));
    EXPECT_EQ(prompt->Calls().size(), 2u);
}

TEST(MacroLib, TextFilesAndArrays)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/files");
    QDir().mkpath(dir);
    TMacro m;
    m.AddGloabVar(QStringLiteral("D"), Variant(dir));
    // Must be off before the first run, or D would not be there for the later programs of this
    // test.
    m.AutoClearGlobe = false;
    // The file is closed and opened again within one run, and the second handle is 2, since a
    // closed place is not given out again. FILEOPEN without a mode reads. The array starts empty,
    // and ARRAYADD gives its new size, so three additions print 1, 2, 3.
    const QStringList out = RunProgram(m, "H := FILEOPEN(D + \"/a.txt\", \"w\")\n"
                                          "DO FILEWRITE(H, \"一行\")\n"
                                          "DO FILEWRITE(H, \"two\")\n"
                                          "DO FILECLOSE(H)\n"
                                          "H := FILEOPEN(D + \"/a.txt\")\n"
                                          "PRINT H\n"
                                          "WHILE NOT FILEEOF(H) DO\n"
                                          "PRINT FILEREAD(H)\n"
                                          "ENDDO\n"
                                          "PRINT FILECLOSE(2), FILECLOSE(2), FILEREAD(2)\n"
                                          "DIM A[0]\n"
                                          "PRINT ARRAYADD(\"A\", 3), ARRAYADD(\"A\", 1), ARRAYADD(\"A\", 2)\n"
                                          "DO SORTARRAY(\"A\")\n"
                                          "PRINT A[1], A[2], A[3], ARRAYSIZE(\"A\")\n"
                                          "DO SORTARRAY(\"A\", FALSE)\n"
                                          "PRINT A[1], SETARRAYSIZE(\"A\", 1), ARRAYSIZE(\"A\")\n"
                                          "PRINT GETFILELIST(\"A\", D + \"/*.txt\", TRUE), A[1]\n"
                                          "RETURN");
    // PRINT works its values out from left to right: the first FILECLOSE(2) succeeds, the second
    // fails, and reading the closed handle gives an empty text that trimming removes. In the same
    // way the descending sort shows 3 before the array is cut to one element. The file list holds
    // "a" for a.txt, without the extension.
    EXPECT_EQ(out, (QStringList{QStringLiteral("2"), QStringLiteral("一行"), QStringLiteral("two"),
                                QStringLiteral("True               False"), QStringLiteral("1                   2                   3"),
                                QStringLiteral("1                   2                   3                   3"),
                                QStringLiteral("3                True                   1"),
                                QStringLiteral("1                   a")}));
    // FILEWRITE ends each line with a carriage return and a line feed, whatever the platform.
    EXPECT_EQ(Read(dir + QStringLiteral("/a.txt")), QStringLiteral("一行\r\ntwo\r\n"));
    // Handles do not outlive the run, and a closed place is not reused.
    EXPECT_EQ(RunProgram(m, "H := FILEOPEN(D + \"/a.txt\")\nDO FILECLOSE(H)\nPRINT FILEOPEN(D + \"/a.txt\")\nRETURN"),
              QStringList{QStringLiteral("2")});
    // A call statement reports by its own numbers: 5 for an unknown function and also for
    // SORTARRAY on an unknown array, 3 for a call that fails while working. The missing file that
    // gives 3 here gives 11 when read through Cal.
    EXPECT_EQ(RunProgram(m, "DO NOSUCHFUNC(1)\nRETURN"), QStringList{QStringLiteral("error 5")});
    EXPECT_EQ(RunProgram(m, "DO SORTARRAY(\"NOPE\")\nRETURN"), QStringList{QStringLiteral("error 5")});
    EXPECT_EQ(RunProgram(m, "DO FILEREADALLTEXT(\"/no/such\")\nRETURN"), QStringList{QStringLiteral("error 3")});
}

// Its name differs from the plain MacroTrust suite below because GoogleTest does not allow TEST
// and TEST_F to share one suite name.
class MacroTrust_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        FRoot = TestEnv::Root() + QStringLiteral("/trust");
        FDoc = FRoot + QStringLiteral("/project");
        FOut = FRoot + QStringLiteral("/elsewhere");
        QDir().mkpath(FDoc);
        QDir().mkpath(FOut);
        // The link lies inside the document folder but leads to its sibling, so a path that looks
        // local ends up outside. Folders or a link left by an earlier test do no harm: mkpath
        // accepts existing folders, and link does not overwrite and its result is not used.
        QFile::link(FOut, FDoc + QStringLiteral("/link"));
    }
    // A document macro writing one file; gives the program's outcome.
    QStringList Write(TMacro& m, const QString& target)
    {
        m.AutoClearGlobe = false;
        // Adding T again replaces its value, so one macro can be sent to several targets in turn.
        // T also stays set for programs run later on the same macro.
        m.AddGloabVar(QStringLiteral("T"), Variant(target));
        // The assignment matters for the outcome: a write that works prints 0, while a refused one
        // stops the program with error 11 before PRINT. The same refusal in a DO statement gives
        // error 3.
        return RunProgram(m, "R := FILEWRITEALLTEXT(T, \"x\")\nPRINT R\nRETURN");
    }
    QString FRoot, FDoc, FOut;
};

TEST_F(MacroTrust_, DocumentMacrosAskBeforeWritingOutsideTheirFolder)
{
    TScopedPrompt prompt;
    TMacro m;
    // The origin carries the name shown in the question and the folder in which the macro may
    // write without one.
    m.SetOrigin(std::make_shared<TMacroOrigin>(QStringLiteral("demo.prj"), FDoc));
    // Inside its own folder: no question.
    EXPECT_EQ(Write(m, FDoc + QStringLiteral("/in.txt")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(Read(FDoc + QStringLiteral("/in.txt")), QStringLiteral("x"));
    EXPECT_TRUE(prompt->Calls().empty());

    // Outside, by "..", through a link, or by the current folder: asked once, No refuses them all.
    prompt->PushAnswer(IDNO);
    // One answer is queued for three targets. The first climbs out with "..", the second goes
    // through the link and the third names the outer folder directly; the first question decides
    // for all of them.
    for (const QString& t : {FDoc + QStringLiteral("/../elsewhere/a.txt"), FDoc + QStringLiteral("/link/b.txt"),
                             FOut + QStringLiteral("/c.txt")}) {
        EXPECT_EQ(Write(m, t), QStringList{QStringLiteral("error 11")}) << t.toStdString();
        EXPECT_FALSE(QFile::exists(t));
    }
    // Checked as a hard condition because the lines below index the first call.
    ASSERT_EQ(prompt->Calls().size(), 1u);
    // MB_DEFBUTTON2 makes No the default, so a hasty Enter refuses the write.
    EXPECT_EQ(prompt->Calls()[0].Flags, unsigned(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
    EXPECT_TRUE(prompt->Calls()[0].Text.contains(QStringLiteral("demo.prj")));
    EXPECT_TRUE(prompt->Calls()[0].Text.contains(QStringLiteral("FILEWRITEALLTEXT")));
    EXPECT_TRUE(prompt->Calls()[0].Text.contains(QStringLiteral("elsewhere/a.txt")));
    // As a call statement the refusal is error 3.
    m.AddGloabVar(QStringLiteral("T"), Variant(FOut + QStringLiteral("/d.txt")));
    EXPECT_EQ(RunProgram(m, "DO FILEWRITEALLTEXT(T, \"x\")\nRETURN"), QStringList{QStringLiteral("error 3")});
    EXPECT_EQ(RunProgram(m, "DO FILEOPEN(T, \"W\")\nRETURN"), QStringList{QStringLiteral("error 3")});
    const QString cwd = QDir::currentPath();
    // With the document folder as current folder, "../elsewhere" means the outer folder, and the
    // bare name e.txt would land there. The current folder belongs to the whole process, so it is
    // saved and put back for the tests that follow.
    QDir::setCurrent(FDoc);
    EXPECT_EQ(RunProgram(m, "DO CHDIR(\"../elsewhere\")\nDO FILEWRITEALLTEXT(\"e.txt\", \"x\")\nRETURN"),
              QStringList{QStringLiteral("error 3")});
    QDir::setCurrent(cwd);
    EXPECT_FALSE(QFile::exists(FOut + QStringLiteral("/e.txt")));
    // The remembered No also covers FILEOPEN for writing and the relative path, so still no second
    // question has come up.
    EXPECT_EQ(prompt->Calls().size(), 1u);

    // Another document is asked afresh; Yes lets later writes through unasked.
    TMacro other;
    other.SetOrigin(std::make_shared<TMacroOrigin>(QStringLiteral("other.prj"), FDoc));
    prompt->PushAnswer(IDYES);
    // The first write asks and gets Yes, the second goes through on that answer. This brings the
    // prompt to two calls in all, one for each macro.
    EXPECT_EQ(Write(other, FOut + QStringLiteral("/f.txt")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(Write(other, FOut + QStringLiteral("/g.txt")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(prompt->Calls().size(), 2u);
    EXPECT_EQ(Read(FOut + QStringLiteral("/g.txt")), QStringLiteral("x"));
}

TEST_F(MacroTrust_, TrustedMacrosAreNeverAsked)
{
    TScopedPrompt prompt;
    TMacro m;
    // No origin is set on this macro, so the same outer folder is written to without a question.
    // No answer is queued either.
    EXPECT_EQ(Write(m, FOut + QStringLiteral("/t.txt")), QStringList{QStringLiteral("0")});
    EXPECT_TRUE(prompt->Calls().empty());
}

TEST(MacroTrust, ResolvedPaths)
{
    // The expected paths are built from this root, so it must be free of links itself; otherwise a
    // resolved path would differ from them wherever the test folder is reached through a link.
    const QString root = QDir(TestEnv::Root()).canonicalPath();
    QDir().mkpath(root + QStringLiteral("/r/a"));
    QFile::link(root + QStringLiteral("/r/a"), root + QStringLiteral("/r/l"));
    // Neither b nor new exists. Resolving must still work for them, since a file about to be
    // written is often not there yet: the existing part is followed and the rest is kept as given.
    EXPECT_EQ(ResolveMacroPath(root + QStringLiteral("/r/a/../b/c")), root + QStringLiteral("/r/b/c"));
    EXPECT_EQ(ResolveMacroPath(root + QStringLiteral("/r/l/new/x")), root + QStringLiteral("/r/a/new/x"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(root + QStringLiteral("/r"));
    // A relative path starts at the current folder. Here l leads to r/a, whose parent is r, so z
    // ends up directly in r.
    EXPECT_EQ(ResolveMacroPath(QStringLiteral("l/../z")), root + QStringLiteral("/r/z"));
    QDir::setCurrent(cwd);
}

} // namespace

namespace {

TEST(MacroLib, InputBox)
{
    TScopedPrompt prompt;
    // Just one input is queued. The second box finds none left and counts as cancelled, which is
    // how the default comes back.
    prompt->PushInput(QStringLiteral("typed"));
    TMacro m;
    EXPECT_EQ(m.Cal(QStringLiteral("INPUTBOX(\"Cap\", \"Name?\", \"def\")")).ToString(), QStringLiteral("typed"));
    // Cancelled: the default.
    EXPECT_EQ(m.Cal(QStringLiteral("INPUTBOX(\"Cap\", \"Name?\", \"def\")")).ToString(), QStringLiteral("def"));
    // A single argument serves as both caption and question, and the default is then empty.
    EXPECT_EQ(m.Cal(QStringLiteral("INPUTBOX(\"Both\")")).ToString(), QString());
    const auto calls = prompt->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Caption, QStringLiteral("Cap"));
    EXPECT_EQ(calls[0].Text, QStringLiteral("Name?"));
    EXPECT_EQ(calls[2].Caption, QStringLiteral("Both"));
    EXPECT_EQ(calls[2].Text, QStringLiteral("Both"));
    m.Cal(QStringLiteral("INPUTBOX()"));
    EXPECT_EQ(m.TExpress::ErrorNum(), 11);
}

// A record set written by one run and read back by the next.
TEST(MacroLib, RecordSets)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/db");
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/items.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\" standalone=\"yes\"?>\n"
            "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
            "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>"
            "<FIELD attrname=\"QTY\" fieldtype=\"i4\"/>"
            "<FIELD attrname=\"PRICE\" fieldtype=\"r8\"/>"
            "</FIELDS><PARAMS/></METADATA><ROWDATA>"
            "<ROW NAME=\"pipe\" QTY=\"3\" PRICE=\"1.5\"/>"
            "<ROW NAME=\"valve\" QTY=\"1\"/>"
            "</ROWDATA></DATAPACKET>");
    // Closing flushes the buffered text, so the macro finds the whole document when it opens the
    // file.
    f.close();
    TMacro m;
    m.AutoClearGlobe = false;
    m.AddGloabVar(QStringLiteral("D"), Variant(dir));
    // The appended record is filled with DBXMLWRITENP and stored by DBXMLPOST, while DBXMLWRITE
    // changes QTY of the first record without a post of its own. Locating "valve" moves the
    // position there, so the delete removes that record, and pipe and the new one are saved.
    // Adding "|" makes the missing price visible, as an empty last value would be trimmed. After
    // the first close, the handle answers False, True and 0 without stopping the program.
    EXPECT_EQ(RunProgram(m, "H := DBXMLOPEN(D + \"/items.xml\")\n"
                            "PRINT H, DBXMLRECCOUNT(H), DBXMLREAD(H, \"NAME\"), DBXMLREAD(H, \"QTY\") + \"!\"\n"
                            "DO DBXMLAPPEND(H)\n"
                            "DO DBXMLWRITENP(H, \"NAME\", \"弯头\")\n"
                            "DO DBXMLWRITENP(H, \"PRICE\", 2.25)\n"
                            "DO DBXMLPOST(H)\n"
                            "DO DBXMLFIRST(H)\n"
                            "DO DBXMLWRITE(H, \"QTY\", 7)\n"
                            "PRINT DBXMLLOCATE(H, \"NAME\", \"valve\"), DBXMLREAD(H, \"PRICE\") + \"|\"\n"
                            "DO DBXMLDELETE(H)\n"
                            "PRINT DBXMLSAVE(H, D + \"/saved.xml\"), DBXMLCLOSE(H), DBXMLCLOSE(H), DBXMLEOF(H), DBXMLRECCOUNT(H)\n"
                            "RETURN"),
              (QStringList{Row({"1", "2", "pipe", "3!"}), Row({"True", "|"}), Row({"True", "True", "False", "True", "0"})}));
    // Reads what the first run saved, so the order of the two runs matters. DBXMLFINDKEY names no
    // field and searches the one set by DBXMLINDEXFIELD. The new record has no QTY, and its
    // expected row shows that the unset value takes up no column. With TRUE as second argument the
    // set opens but cannot be edited, which gives the closing error 3.
    EXPECT_EQ(RunProgram(m, "H := DBXMLOPEN(D + \"/saved.xml\", TRUE)\n"
                            "PRINT DBXMLINDEXFIELD(H, \"NAME\") + \"-\", DBXMLRECCOUNT(H)\n"
                            "WHILE NOT DBXMLEOF(H) DO\n"
                            "PRINT DBXMLREAD(H, \"NAME\"), DBXMLREAD(H, \"QTY\"), DBXMLREAD(H, \"PRICE\")\n"
                            "DO DBXMLNEXT(H)\n"
                            "ENDDO\n"
                            "PRINT DBXMLFINDKEY(H, \"pipe\"), DBXMLREAD(H, \"QTY\"), DBXMLFINDKEY(H, \"none\")\n"
                            "DO DBXMLEDIT(H)\n"
                            "RETURN"),
              (QStringList{Row({"-", "2"}), Row({"pipe", "7", "1.5"}), Row({"弯头", "2.25"}), Row({"True", "7", "False"}),
                           QStringLiteral("error 3")}));
    const QString saved = Read(dir + QStringLiteral("/saved.xml"));
    EXPECT_TRUE(saved.contains(QStringLiteral("PRICE=\"2.25\""))) << saved.toStdString();
    // A file that is not there gives handle -1, and an unknown handle reads as empty and refuses
    // the write; none of this stops the program.
    EXPECT_EQ(RunProgram(m, "PRINT DBXMLOPEN(D + \"/nothing.xml\"), DBXMLREAD(5, \"X\") + \"|\", DBXMLWRITE(5, \"X\", 1)\nRETURN"),
              QStringList{Row({"-1", "|", "False"})});
}

} // namespace

namespace {

// Every name of the library is its own with a fitting argument count: the host hook never hears of it.
TEST(MacroLib, AllNinetyFourNamesAreAnswered)
{
    // The arguments are chosen for their count, not their effect: handle 9 was not opened, and
    // many paths do not exist. Results are not compared.
    const char* const calls[] = {
        "MESSAGE(\"m\")", "INPUTBOX(\"c\")",
        "DBXMLOPEN(\"/no\")", "DBXMLSAVE(9, \"/tmp/x\")", "DBXMLEMPTY(9)", "DBXMLCLOSE(9)", "DBXMLREAD(9, \"F\")",
        "DBXMLWRITE(9, \"F\", 1)", "DBXMLWRITENP(9, \"F\", 1)", "DBXMLAPPENDBLANK(9)", "DBXMLAPPEND(9)", "DBXMLEDIT(9)",
        "DBXMLPOST(9)", "DBXMLLOCATE(9, \"F\", 1)", "DBXMLINDEXFIELD(9, \"F\")", "DBXMLFINDKEY(9, 1)", "DBXMLFIRST(9)",
        "DBXMLLAST(9)", "DBXMLNEXT(9)", "DBXMLPRIOR(9)", "DBXMLDELETE(9)", "DBXMLEOF(9)", "DBXMLBOF(9)", "DBXMLRECCOUNT(9)",
        "FILEEXISTS(\"/no\")", "FILEOPEN(\"/no\")", "FILECLOSE(9)", "FILEWRITE(9, \"x\")", "FILEREAD(9)", "FILEEOF(9)",
        "FILEREADALLTEXT(\"/no\")", "FILEWRITEALLTEXT(\"/no/x\", \"x\")",
        "COPYFILE(\"/no\", \"/no2\")", "DELETEFILE(\"/no\")", "RENAMEFILE(\"/no\", \"/no2\")", "FILESETATTRIB(\"/no\", 1)",
        "FILEGETATTRIB(\"/no\")", "EXTRACTFILENAME(\"a\")", "EXTRACTFILEPATH(\"a\")", "EXTRACTFILEEXT(\"a\")",
        "CHANGEFILEEXT(\"a\", \".b\")", "MAKEPATH(\"a\")", "GETFILELIST(\"NOARRAY\", \"/no/*\", 1)", "MKDIR(\"/no/x\")",
        "CHDIR(\"/no/x\")", "RMDIR(\"/no/x\")", "GETDIR()", "FORCEDIR(\"/proc/no\")", "GETWINDOWSPATH()", "GETSYSTEMPATH()",
        "GETTEMPPATH()", "WORKDIR()", "SYSDIR()",
        "NOW()", "DATE()", "TIME()", "SNOW()", "SDATE()", "STIME()", "YEAR()", "MONTH()", "DAY()", "WEEK()",
        "DATETOSTR(1)", "DATETIMETOSTR(1)", "TIMETOSTR(1)", "FORMATDATETIME(\"yyyy\", 1)", "STRTODATE(\"2020-1-1\")",
        "YEAROF(1)", "MONTHOF(1)", "DAYOF(1)", "DAYOFWEEK(1)",
        "ARRAYSIZE(\"A\")", "SETARRAYSIZE(\"A\", 1)", "SORTARRAY(\"A\")", "ARRAYADD(\"A\", 1)",
        "MACROVERSION()", "VERSION()", "BUILDVERSION()", "COMPAREBUILD(\"1.0.0.0\")", "COMPAREBUILDEX(\"1\", \"2\")",
        "CODESTR(\"a\")", "DECODESTR(\"a\")", "MAKESTR(\"a\")", "RGB(1, 2, 3)", "STRVALUE(\"a=b\")", "STRNAME(\"a=b\")",
        "BELONG(\"a\", \"a\")", "DBCREATEDSN(1, \"NoSuchDriver\", \"kv_test_dsn\", \"\")",
        "DBCREATEACCESSDSN(\"n\", \"f\", \"u\", \"p\")", "DELETEVAR(\"X\")", "CREATEGUID()", "GETLASTERROR()",
        "SETLASTERROR(\"e\")",
    };
    // Guards the list itself, so a row lost or added by mistake does not pass unnoticed.
    EXPECT_EQ(sizeof(calls) / sizeof(calls[0]), 94u);
    TScopedPrompt prompt;
    TMacro m;
    // Gives the array calls in the list an existing A to work on.
    m.AddArray(QStringLiteral("A"), 0);
    QStringList heard;
    // The hook notes a name that the library passes on and leaves it unanswered. A wrong argument
    // count would also bring a name here, so a new row needs a fitting one.
    m.OnGetFunc = [&](TExpress*, const QString& name, TVarList&, Variant&, bool&) { heard.append(name); };
    for (const char* c : calls)
        m.Cal(QString::fromUtf8(c));
    EXPECT_TRUE(heard.isEmpty()) << heard.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(m.Cal(QStringLiteral("MAKESTR(\"a\\\\'b\")")).ToString(), QStringLiteral("a\"b"));
    const QString dir = TestEnv::Root() + QStringLiteral("/rm");
    QDir().mkpath(dir);
    // Passing the folder as a variable keeps the path out of the macro text, where a backslash or
    // quote would need escaping.
    m.AddGloabVar(QStringLiteral("D"), Variant(dir));
    // RMDIR reports success as 0, like FILEWRITEALLTEXT and unlike FILECLOSE, which gives True.
    EXPECT_EQ(m.Cal(QStringLiteral("RMDIR(D)")).ToString(), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(dir));
}

} // namespace
