/*
 * Drives the debugger window as a user would, with keys, mouse and buttons, and checks its editor,
 * output, tabs and interpreter. The fixture shows a form whose first unit holds a short program.
 * Tests that pause a run queue their steps in a TGuiScript, since the key that starts a run does
 * not return before the run ends; each step waits for a paused line and then resumes or stops the
 * run. Results are read once the script is done and the interpreter idle. Other tests cover
 * compiling, saving, tabs, editing and attaching another interpreter.
 */
#include "AdvMacro.h"
#include "EValModDlg.h"
#include "GuiScript.h"
#include "Prompt.h"
#include "SourceDebug.h"
#include "TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// The tests depend on these line numbers and values: total starts at 10, x becomes 11, ADD(2)
// raises total to 12, and y is 11 * 2 + 12 = 34. GLOBE makes total the same variable inside ADD.
const char* const Program = "GLOBE total\n"
                            "total := 10\n"
                            "x := total + 1\n"
                            "DO ADD(2)\n"
                            "y := x * 2 + total\n"
                            "RETURN y\n"
                            "FUNCTION ADD(n)\n"
                            "total := total + n\n"
                            "RETURN";

// The background of a line as the editor paints it; invalid when plain.
QColor LineColour(TSynEdit* e, int line)
{
    // Block numbers start at 0 and lines at 1. If several selections cover a line, the first in
    // the list gives the colour.
    for (const QTextEdit::ExtraSelection& s : e->extraSelections())
        if (s.cursor.blockNumber() + 1 == line)
            return s.format.background().color();
    // A default QColor is invalid, which callers test with isValid() to mean a plain line.
    return {};
}

// The viewport point over a column (1-based) of a line.
QPoint At(TSynEdit* e, int line, int col)
{
    const QRect r = e->LineRect(line);
    // Every column is taken to be as wide as an M, so this holds for a fixed-width font and a view
    // not scrolled sideways. Half a width more puts the point in the middle of the character:
    // column 7 is the margin plus six and a half widths.
    const int cw = e->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    return QPoint(static_cast<int>(e->document()->documentMargin()) + (col - 1) * cw + cw / 2, r.center().y());
}

// Sends the help event straight to the viewport instead of waiting for a resting mouse. A null
// string means that no tip is showing.
QString ToolTipAt(TSynEdit* e, const QPoint& p)
{
    QToolTip::hideText();
    QHelpEvent ev(QEvent::ToolTip, p, e->viewport()->mapToGlobal(p));
    QApplication::sendEvent(e->viewport(), &ev);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// The click is delivered before this returns, so a key that starts a run comes back only when that
// run has ended. Steps therefore send it as their last action.
void Key(TDebugForm& f, int key) { QTest::keyClick(f.CurrentEditor(), static_cast<Qt::Key>(key)); }

class Debugger : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a full QApplication; a plain core application would stop the fixture here.
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        form = std::make_unique<TDebugForm>();
        form->CurrentEditor()->setPlainText(QString::fromUtf8(Program));
        form->show();
        // Line rectangles, clicks and tips need a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 60000));
        QApplication::setActiveWindow(form.get());
    }
    void TearDown() override
    {
        // Clears the mark left by edits, so the current editor goes away with nothing waiting to
        // be saved.
        form->CurrentEditor()->document()->setModified(false);
        form.reset();
    }
    TMacro* M() { return form->Macro(); }
    // A pause happens within a run, so both flags are asked for. The line tells one stop from the
    // next; without it a step could fire while the previous stop is still in force.
    bool PausedAt(int line) { return M()->Runing() && M()->Pausing() && form->CurrentLineNum() == line; }
    std::unique_ptr<TDebugForm> form;
};

} // namespace

// Steps through the program line by line. A stop at a line comes before that line is executed, so
// the hints show the values left by the lines above it.
TEST_F(Debugger, StepsHintsAndStepsOverAFunction)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("RureDidiz"));
    TGuiScript s;
    // Hints are collected during the pauses and compared together after the run.
    QStringList seen;
    // With nothing running, F7 starts the program and stops at its first line.
    s.Then([] { return true; }, [&] { Key(*form, Qt::Key_F7); });
    s.Then([&] { return PausedAt(1); }, [&] {
        TSynEdit* e = form->CurrentEditor();
        EXPECT_EQ(LineColour(e, 1), QColor(0, 0, 255));
        EXPECT_FALSE(LineColour(e, 2).isValid());
        EXPECT_FALSE(form->RunBtn->isEnabled() && form->PauseBtn->isEnabled());
        EXPECT_TRUE(form->StopBtn->isEnabled());
        EXPECT_EQ(form->StatusPanels[0]->text(), QStringLiteral("1:1"));
        TestEnv::SaveScreenshot(form.get(), QStringLiteral("debugger-first-line"));
        Key(*form, Qt::Key_F7);
    });
    s.Then([&] { return PausedAt(2); }, [&] { Key(*form, Qt::Key_F7); });
    s.Then([&] { return PausedAt(3); }, [&] { Key(*form, Qt::Key_F7); });
    s.Then([&] { return PausedAt(4); }, [&] {
        TSynEdit* e = form->CurrentEditor();
        // Line 3 reads "x := total + 1": over total its value, over "+" nothing.
        seen.append(ToolTipAt(e, At(e, 3, 7)));
        // Column 12 is the plus sign: "x := " takes columns 1 to 5, total 6 to 10 and a blank 11.
        // HintAt is asked directly and answers with an empty text.
        seen.append(form->HintAt(At(e, 3, 12).x(), At(e, 3, 12).y()));
        seen.append(ToolTipAt(e, At(e, 3, 1)));
        TestEnv::SaveScreenshot(form.get(), QStringLiteral("debugger-hint"));
        QToolTip::hideText();
        Key(*form, Qt::Key_F8);  // over the call
    });
    // No step waits for a line inside ADD, so a stop there would leave the script hanging until
    // the timeout. The hint total=12 proves that the function ran all the same.
    s.Then([&] { return PausedAt(5); }, [&] {
        seen.append(form->HintAt(At(form->CurrentEditor(), 2, 1).x(), At(form->CurrentEditor(), 2, 1).y()));
        Key(*form, Qt::Key_F9);
    });
    s.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.Done() && !M()->Runing(); }, 20000));
    EXPECT_EQ(seen, QStringList({QStringLiteral("total=10"), QString(), QStringLiteral("x=11"), QStringLiteral("total=12")}));
    // The value returned by the program is the last line of the output.
    EXPECT_EQ(form->Memo1->toPlainText().split(QLatin1Char('\n')).last(), QStringLiteral("34"));
    EXPECT_EQ(form->CurrentLineNum(), 0);
    EXPECT_FALSE(LineColour(form->CurrentEditor(), 5).isValid());
    EXPECT_TRUE(form->RunBtn->isEnabled());
    EXPECT_FALSE(form->StopBtn->isEnabled());
}

TEST_F(Debugger, GutterBreakpointStopsARun)
{
    TSynEdit* e = form->CurrentEditor();
    // LineRect counts from the viewport, while the click goes to the gutter, so the top of the
    // contents area is added.
    const int y = e->LineRect(5).center().y() + e->contentsRect().top();
    // Outside the mark area nothing happens; inside, a red line.
    QTest::mouseClick(e->Gutter(), Qt::LeftButton, {}, QPoint(e->GutterWidth() - 2, y));
    // The click lands 2 pixels from the gutter's right edge and adds nothing: the list still holds
    // its single RunImage mark.
    EXPECT_TRUE(e->Marks.size() == 1 && e->Marks[0].ImageIndex == RunImage);
    QTest::mouseClick(e->Gutter(), Qt::LeftButton, {}, QPoint(6, y));
    EXPECT_EQ(LineColour(e, 5), QColor(255, 0, 0));
    QTest::mouseClick(e->Gutter(), Qt::LeftButton, {}, QPoint(6, e->LineRect(3).center().y()));
    QTest::mouseClick(e->Gutter(), Qt::LeftButton, {}, QPoint(6, e->LineRect(3).center().y()));
    EXPECT_FALSE(LineColour(e, 3).isValid());  // toggled twice: gone

    TGuiScript s;
    // F9 does not stop at the first line as F7 does; it goes on to the breakpoint.
    s.Then([] { return true; }, [&] { Key(*form, Qt::Key_F9); });
    s.Then([&] { return PausedAt(5); }, [&] {
        EXPECT_EQ(LineColour(form->CurrentEditor(), 5), QColor(0, 0, 255));  // the run line wins
        EXPECT_FALSE(M()->IsBreak(QStringLiteral("UNIT1"), 3));
        EXPECT_TRUE(M()->IsBreak(QStringLiteral("UNIT1"), 5));
        TestEnv::SaveScreenshot(form.get(), QStringLiteral("debugger-breakpoint"));
        Key(*form, Qt::Key_F9);
    });
    s.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.Done() && !M()->Runing(); }, 20000));
    EXPECT_EQ(form->Memo1->toPlainText().split(QLatin1Char('\n')).last(), QStringLiteral("34"));
    EXPECT_EQ(LineColour(e, 5), QColor(255, 0, 0));

    // Stop ends a paused run at its next step.
    TGuiScript stop;
    stop.Then([] { return true; }, [&] { Key(*form, Qt::Key_F9); });
    stop.Then([&] { return PausedAt(5); }, [&] { form->StopBtn->click(); });
    stop.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stop.Done() && !M()->Runing(); }, 20000));
    // The output still holds the first run's 34, so a count of 1 means the stopped run never
    // reached its RETURN.
    EXPECT_EQ(form->Memo1->toPlainText().split(QLatin1Char('\n')).count(QStringLiteral("34")), 1);  // no second result
    EXPECT_EQ(form->CurrentLineNum(), 0);
}

TEST_F(Debugger, CompileErrorsGoToTheOutput)
{
    // The IF has no ENDIF, so the program cannot compile.
    form->CurrentEditor()->setPlainText(QStringLiteral("x := 1\nIF x THEN\nRETURN 1"));
    form->CompileBtn->click();
    EXPECT_TRUE(form->Memo1->toPlainText().startsWith(QStringLiteral("UNIT1 Error("))) << form->Memo1->toPlainText().toStdString();
    // Emptied so that the next check sees what the run button writes, not the result of compiling.
    form->Memo1->clear();
    // Running compiles first; on failure it writes the message and starts nothing.
    form->RunBtn->click();
    EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("编译失败")));
    EXPECT_FALSE(M()->Runing());
}

TEST_F(Debugger, SavingAsSourceCompiledOrHtml)
{
    const QString dir = QDir(TestEnv::Root()).canonicalPath();
    // Planted beforehand to show, after the HTML export, that saving leaves the clipboard alone.
    QApplication::clipboard()->setText(QStringLiteral("the user's clipboard"));
    // One save writes two files, the source and its compiled form. Their extensions are in upper
    // case although "btn" was typed in lower case.
    form->SaveFile(dir + QStringLiteral("/x.btn"));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/x.MAS")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/x.BTN")));
    // Three views of one name: the tab shows it as typed, CurrentFileName gives it in upper case,
    // and GetFileName gives the full path of the source.
    EXPECT_EQ(form->TabControl1->tabText(0), QStringLiteral("x"));
    EXPECT_EQ(form->CurrentFileName(), QStringLiteral("X"));
    EXPECT_EQ(form->GetFileName(0), dir + QStringLiteral("/x.MAS"));
    // A fresh interpreter loads the result, so the saved files do not depend on the form that
    // wrote them.
    TMacro loaded;
    loaded.SetLibdir(dir);
    ASSERT_TRUE(loaded.LoadMainMacro(QStringLiteral("x")));
    EXPECT_EQ(loaded.CurMacroFile()->FileName(), QStringLiteral("x"));
    EXPECT_EQ(form->StatusPanels[1]->text(), QString());

    // A source that does not compile is still saved. Just the compiled file is left out, and the
    // error in the output carries the new unit name Y.
    form->CurrentEditor()->setPlainText(QStringLiteral("IF 1 THEN\nRETURN 1"));
    form->SaveFile(dir + QStringLiteral("/y.mac"));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/y.MAS")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/y.MAC")));
    EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("Y Error(")));

    // The note holds <, > and &, and the text literal holds quotes, so the export has to escape
    // each of them besides marking comments, keywords and strings.
    form->CurrentEditor()->setPlainText(QStringLiteral("; a <note> & more\nprint \"s\"\nreturn 0"));
    form->SaveFile(dir + QStringLiteral("/z.htm"));
    QFile f(dir + QStringLiteral("/z.htm"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE HTML")));
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Untitled</title>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<span class=\"c\">; a &lt;note&gt; &amp; more</span>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<span class=\"k\">print</span> <span class=\"s\">&quot;s&quot;</span>")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</html>\r\n")));  // no stray ">" after it
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("the user's clipboard"));

    // Through the save dialog: the filter entry chosen gives the extension.
    TScopedPrompt prompt;
    bool shown = false;
    QTimer poll;
    poll.setInterval(20);
    // The click on Save As blocks in the dialog's own event loop. The timer keeps firing in that
    // loop and is what fills in and closes the dialog.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Early ticks may come before the dialog is up; they leave the timer running for another
        // try.
        if (!d || !d->isVisible())
            return;
        poll.stop();
        shown = true;
        // Index 2 is the third filter entry. The name "w" is typed without an extension, so the
        // files w.MAS and w.BTN get theirs from this choice.
        d->selectNameFilter(d->nameFilters().at(2));
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("w"));
        // accept is protected in QFileDialog, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(d, "accept");
    });
    poll.start();
    form->CurrentEditor()->setPlainText(QStringLiteral("return 1"));
    form->SaveAsBtn->click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/w.MAS"))) << QDir(dir).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/w.BTN")));
}

TEST_F(Debugger, FilesTabsAndEditing)
{
    const QString lib = QDir(TestEnv::Root()).canonicalPath() + QStringLiteral("/lib");
    QDir().mkpath(lib);
    // The two names differ in case on purpose: they are opened below as "abc" and "other", on a
    // file system that may tell case apart.
    for (const char* n : {"/ABC.MAS", "/Other.mas"}) {
        QFile f(lib + QLatin1String(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("return 1\r\n");
    }
    M()->SetLibdir(lib);
    EXPECT_EQ(form->AppendFile(QStringLiteral("abc")), 1);  // from the library folder
    EXPECT_EQ(form->AppendFile(QStringLiteral("ABC")), 1);  // already open
    EXPECT_EQ(form->AppendFile(lib + QStringLiteral("/other")), 2);
    // A file that is not found gives -1 and opens no tab, so the count stays at the first unit
    // plus two files.
    EXPECT_EQ(form->AppendFile(QStringLiteral("none")), -1);
    EXPECT_EQ(form->TabControl1->count(), 3);
    EXPECT_EQ(form->TabControl1->tabText(1), QStringLiteral("ABC"));
    EXPECT_EQ(form->GetFileName(1), lib + QStringLiteral("/ABC.MAS"));
    // An index beyond the last tab gives an empty name.
    EXPECT_EQ(form->GetFileName(7), QString());
    // The new unit goes behind the open files as tab 3 and becomes the current one.
    form->NewBtn->click();
    EXPECT_EQ(form->TabControl1->tabText(3), QStringLiteral("Unit2"));
    EXPECT_EQ(form->CurrentEditor(), form->Editor(3));

    // A modified file asks before it closes; Cancel keeps it.
    TScopedPrompt prompt;
    form->SetCurrentTab(1);
    form->CurrentEditor()->appendPlainText(QStringLiteral("; more"));
    // The answer must be queued before the trigger, because the question is asked and answered
    // within that call.
    prompt->PushAnswer(IDCANCEL);
    form->CloseFileItem->trigger();
    EXPECT_EQ(form->EditorCount(), 4);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("文件 ") + lib + QStringLiteral("/ABC.MAS 已改变，是否保存？"));
    // No closes the file without saving, and the file that followed moves up to index 1 and
    // becomes current.
    prompt->PushAnswer(IDNO);
    form->CloseFileItem->trigger();
    EXPECT_EQ(form->EditorCount(), 3);
    EXPECT_EQ(form->TabControl1->tabText(1), QStringLiteral("Other"));
    EXPECT_EQ(form->CurrentEditor(), form->Editor(1));
    // The last file stays open.
    form->CloseFileItem->trigger();
    form->CloseFileItem->trigger();
    form->CloseFileItem->trigger();
    // Three files were open and three closes asked for: two went through and the third was
    // refused.
    EXPECT_EQ(form->EditorCount(), 1);

    // Ctrl+K Ctrl+L indents the selected lines, Ctrl+K Ctrl+J takes it back; Ctrl+/ comments.
    TSynEdit* e = form->CurrentEditor();
    e->setPlainText(QStringLiteral("a := 1\n  ; b\n\nc := 2"));
    e->selectAll();
    // The commands are two-key chords: Ctrl+K must come first, and the second key picks the
    // command.
    QTest::keyClick(e, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_L, Qt::ControlModifier);
    // Each line moves by two blanks, the empty one included.
    EXPECT_EQ(e->toPlainText(), QStringLiteral("  a := 1\n    ; b\n  \n  c := 2"));
    QTest::keyClick(e, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(e->toPlainText(), QStringLiteral("a := 1\n  ; b\n\nc := 2"));
    QTest::keyClick(e, Qt::Key_Slash, Qt::ControlModifier);
    // The toggle works line by line: plain lines gain a ";", the commented one loses its own and
    // keeps its blanks, and the empty line stays as it is.
    EXPECT_EQ(e->toPlainText(), QStringLiteral(";a := 1\n   b\n\n;c := 2"));
    EXPECT_EQ(form->StatusPanels[1]->text(), QStringLiteral("已更改"));

    // Find and replace.
    e->setPlainText(QStringLiteral("total := 1\nTotal := total + 1"));
    // Puts the caret at the top, so the search meets the first line before the second.
    e->moveCursor(QTextCursor::Start);
    form->btnSearch->click();
    EXPECT_TRUE(form->btnSearchNext->isEnabled());
    form->FindDialog1->FindText->setText(QStringLiteral("Total"));
    // Matching case makes the search pass over "total" in the first line and stop at "Total" in
    // the second.
    form->FindDialog1->MatchCase->setChecked(true);
    form->btnSearchNext->click();
    EXPECT_EQ(e->textCursor().blockNumber(), 1);
    EXPECT_EQ(e->textCursor().selectedText(), QStringLiteral("Total"));
    // Case is not matched here, so "Total" is replaced along with both lower-case ones.
    form->ReplaceDialog1->FindText->setText(QStringLiteral("total"));
    form->ReplaceDialog1->ReplaceText->setText(QStringLiteral("sum"));
    form->ReplaceDialog1->ReplaceAll->setChecked(true);
    form->ReplaceDialog1->OnReplace();
    EXPECT_EQ(e->toPlainText(), QStringLiteral("sum := 1\nsum := sum + 1"));
    form->FindDialog1->hide();
    form->ReplaceDialog1->hide();
}

TEST_F(Debugger, AttachingAnInterpreterTakesOverItsEventsUntilDetached)
{
    TAdvMacro other;
    int runs = 0;
    struct TOut : TMacroOutWindow {
        void AddLine(const QString&) override {}
    } out;
    other.SetOutWindow(&out);
    // Set before attaching, so the form finds a handler already in place and has to go on calling
    // it.
    other.OnRuning = [&](TMacro*, int32_t) { ++runs; };
    form->SetMacro(&other);
    EXPECT_EQ(other.OutWindow(), form.get());
    EXPECT_TRUE(other.Debug());
    // Nothing here sets OnRunInv: attaching makes it 1, and detaching leaves it at 10.
    EXPECT_EQ(other.OnRunInv(), 1);
    // Runs the program in the form's editor on the attached interpreter.
    form->RunBtn->click();
    EXPECT_GT(runs, 0);  // the previous owner still hears every step
    // The interpreter is local to this test while the form lives until TearDown, so it must be
    // detached before the test ends.
    form->SetMacro(nullptr);
    EXPECT_EQ(other.OutWindow(), &out);
    EXPECT_FALSE(other.Debug());
    EXPECT_EQ(other.OnRunInv(), 10);
    EXPECT_FALSE(other.OnPause);
}
