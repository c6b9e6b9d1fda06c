/*
 * Drives the dialogs a macro can open as a user would: forms loaded from a dialog file, the
 * progress window and the file dialogs. A modal dialog blocks the call that opens it, so each test
 * installs its helper first, either a polling timer or an event filter, and then starts the
 * blocking call. The helper runs inside the dialog's own event loop, checks the controls, clicks
 * or types, and must close the dialog for the call to return. Afterwards the test compares the
 * returned text or the lines the macro printed. Messages that would open a box of their own are
 * caught by TScopedPrompt and counted.
 */
#include "AdvMacro.h"
#include "CustomDlg.h"
#include "MsgDlg.h"
#include "Prompt.h"
#include "SelectFileBox.h"
#include "TestEnv.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace {

// Collects what PRINT writes. The outer blanks are cut so that expected lines need no padding, but
// blanks between several printed values stay.
struct TLines : TMacroOutWindow {
    QStringList Lines;
    void AddLine(const QString& line) override { Lines.append(line.trimmed()); }
};

// A source that does not compile gives a single line with the error number in place of any output.
// A failure while running is added after the lines already printed, so a test sees how far the
// macro came.
QStringList RunP(TMacro& m, const QString& source)
{
    TLines out;
    m.SetOutWindow(&out);
    m.SetMacros(source.split(QLatin1Char('\n')));
    if (m.ErrorNum() != 0)
        return {QStringLiteral("compile error %1").arg(m.ErrorNum())};
    if (!m.Run())
        out.Lines.append(QStringLiteral("error %1").arg(m.ErrorNum()));
    m.SetOutWindow(nullptr);
    return out.Lines;
}

// Calls f with the modal window as soon as one shows (once).
void WhenModal(std::function<void(QWidget*)> f)
{
    // Call this before the statement that opens the dialog: that statement blocks, and the timer
    // then fires inside the dialog's event loop. The callbacks in this file capture locals of the
    // test by reference, so the dialog has to come up while those are alive.
    auto* t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, f] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        // Stopped before f runs, because f may process events itself, for instance while taking a
        // screenshot, and another tick would call it a second time. The timer is inside its own
        // signal here, so it is deleted later and not at once.
        t->stop();
        t->deleteLater();
        f(w);
    });
    t->start();
}

template <class T>
T* Find(QWidget* form, const char* name)
{
    // Searches all levels, so a control inside a panel or group box is found from the form. When
    // nothing matches, the name is reported but null is still returned.
    T* w = form->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QByteArray BitmapData(bool withClass)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    QByteArray bmp;
    QBuffer buf(&bmp);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "BMP");
    QByteArray out;
    // Picture data begins with its class name, stored as one length byte, 7, and the letters
    // TBitmap. Glyph data leaves this out and starts with the size.
    if (withClass)
        out += QByteArray(1, 7) + "TBitmap";
    // The size of the bitmap goes in front as four bytes, in the byte order of the machine running
    // the test.
    const uint32_t n = static_cast<uint32_t>(bmp.size());
    out += QByteArray(reinterpret_cast<const char*>(&n), 4) + bmp;
    return out;
}

// Returns the object it was given, so that further properties can be chained onto the call.
TDfmObject& Place(TDfmObject& o, int left, int top, int width, int height)
{
    return o.Set(QStringLiteral("Left"), TDfmValue::Integer(left))
        .Set(QStringLiteral("Top"), TDfmValue::Integer(top))
        .Set(QStringLiteral("Width"), TDfmValue::Integer(width))
        .Set(QStringLiteral("Height"), TDfmValue::Integer(height));
}

// A form with every control class a dialog file may hold.
TDfmObject SampleDialog()
{
    // The order of the Add calls matters. The text returned by Run lists the values in this order,
    // with Combo1, two containers deep, in the place of Panel1. Moving a control therefore changes
    // the expected texts below.
    TDfmObject f;
    f.ClassName = QStringLiteral("TMyDialog");
    f.Name = QStringLiteral("MyDialog");
    f.Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("管道参数")));
    f.Set(QStringLiteral("ClientWidth"), TDfmValue::Integer(520));
    f.Set(QStringLiteral("ClientHeight"), TDfmValue::Integer(330));
    f.Set(QStringLiteral("Font.Height"), TDfmValue::Integer(-12));
    f.Set(QStringLiteral("Font.Name"), TDfmValue::String(QStringLiteral("宋体")));
    Place(f.Add(QStringLiteral("TLabel"), QStringLiteral("Label1")), 10, 10, 200, 16)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("名称")));
    Place(f.Add(QStringLiteral("TEdit"), QStringLiteral("Edit1")), 10, 30, 200, 22)
        .Set(QStringLiteral("Text"), TDfmValue::String(QStringLiteral("designed")));
    Place(f.Add(QStringLiteral("TMemo"), QStringLiteral("Memo1")), 10, 58, 200, 50)
        .Set(QStringLiteral("Lines.Strings"), TDfmValue::StrList({QStringLiteral("m")}));
    Place(f.Add(QStringLiteral("TCheckBox"), QStringLiteral("Check1")), 10, 114, 200, 20)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("Check")));
    // Radio1 is on by design, so turning on Radio2 through the parameters must turn it off.
    Place(f.Add(QStringLiteral("TRadioButton"), QStringLiteral("Radio1")), 10, 136, 90, 20)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("左")))
        .Set(QStringLiteral("Checked"), TDfmValue::Bool(true));
    Place(f.Add(QStringLiteral("TRadioButton"), QStringLiteral("Radio2")), 110, 136, 90, 20)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("右")));
    f.Add(QStringLiteral("TOpenDialog"), QStringLiteral("OpenDialog1"))
        .Set(QStringLiteral("Filter"), TDfmValue::String(QStringLiteral("*.txt|*.txt")));
    f.Add(QStringLiteral("TSaveDialog"), QStringLiteral("SaveDialog1"));
    TDfmObject& panel = Place(f.Add(QStringLiteral("TPanel"), QStringLiteral("Panel1")), 10, 160, 200, 80);
    TDfmObject& group = Place(panel.Add(QStringLiteral("TGroupBox"), QStringLiteral("Group1")), 4, 4, 190, 70);
    group.Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("规格")));
    Place(group.Add(QStringLiteral("TComboBox"), QStringLiteral("Combo1")), 10, 30, 170, 22)
        .Set(QStringLiteral("Items.Strings"), TDfmValue::StrList({QStringLiteral("DN15")}));
    Place(f.Add(QStringLiteral("TOpenFileBox"), QStringLiteral("OpenBox1")), 10, 250, 200, 22);
    Place(f.Add(QStringLiteral("TSaveFileBox"), QStringLiteral("SaveBox1")), 10, 276, 200, 22)
        .Set(QStringLiteral("FileName"), TDfmValue::String(QStringLiteral("/tmp/out.txt")));
    Place(f.Add(QStringLiteral("TListBox"), QStringLiteral("List1")), 230, 10, 130, 90);
    Place(f.Add(QStringLiteral("TCheckListBox"), QStringLiteral("CheckList1")), 370, 10, 130, 90);
    Place(f.Add(QStringLiteral("TImage"), QStringLiteral("Image1")), 230, 110, 32, 32)
        .Set(QStringLiteral("Stretch"), TDfmValue::Bool(true))
        .Set(QStringLiteral("Picture.Data"), TDfmValue::Bin(BitmapData(true)));
    // This button and BitBtn1 have no ModalResult, so a click is noted in BtnName but leaves the
    // form open.
    Place(f.Add(QStringLiteral("TSpeedButton"), QStringLiteral("SpeedButton1")), 270, 110, 60, 24)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("计算")))
        .Set(QStringLiteral("Flat"), TDfmValue::Bool(true));
    Place(f.Add(QStringLiteral("TBitBtn"), QStringLiteral("BitBtn1")), 340, 110, 90, 26)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("帮助")))
        .Set(QStringLiteral("Glyph.Data"), TDfmValue::Bin(BitmapData(false)));
    // A button with a ModalResult closes the form. With 1 the values are returned, with 2 the
    // result is empty.
    Place(f.Add(QStringLiteral("TButton"), QStringLiteral("OkBtn")), 330, 290, 80, 26)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("确定")))
        .Set(QStringLiteral("ModalResult"), TDfmValue::Integer(1));
    Place(f.Add(QStringLiteral("TButton"), QStringLiteral("CancelBtn")), 420, 290, 80, 26)
        .Set(QStringLiteral("Caption"), TDfmValue::String(QStringLiteral("取消")))
        .Set(QStringLiteral("ModalResult"), TDfmValue::Integer(2));
    return f;
}

const QString CrLf = QStringLiteral("\r\n");

QString SampleParams()
{
    // NAME="value" pairs set a control's value, and a suffix picks something else: _L its list
    // items, _C its caption, _F its file filter. List items are parted by CR LF. A quote inside a
    // value is written as a backslash and an apostrophe. LIST1="2" counts from 1 and selects the
    // second row. NOSUCH names no control and must be ignored.
    return QStringLiteral("LABEL1=\"c:\\\\dir\", EDIT1=\"a\\'b\", MEMO1=\"l1") + CrLf + QStringLiteral("l2\", CHECK1=\"1\", ") +
           QStringLiteral("CHECK1_C=\"选中\", RADIO2=\"1\", COMBO1_L=\"甲") + CrLf + QStringLiteral("乙\", COMBO1=\"乙\", ") +
           QStringLiteral("LIST1_L=\"a") + CrLf + QStringLiteral("b") + CrLf + QStringLiteral("c\", LIST1=\"2\", ") +
           QStringLiteral("CHECKLIST1_L=\"p") + CrLf + QStringLiteral("q\", OPENBOX1=\"/tmp/in.txt\", OPENBOX1_F=\"文本|*.txt\", ") +
           QStringLiteral("NOSUCH=\"1\"");
}

class MacroDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication, not just a core application, so the test stops here if the
        // runner made the wrong kind.
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        Dlg = TestEnv::Root() + QStringLiteral("/pipe.Dlg");
        // Written again before each test, so a test may read or derive damaged copies from it
        // without affecting the next one.
        WriteCustomDlgFile(Dlg, SampleDialog());
    }
    QString Dlg;
};

} // namespace

TEST_F(MacroDialogs, DialogFileFillsItsControlsAndGivesTheirValues)
{
    // Catches message boxes. Without it an unexpected message would open another modal window, and
    // at the end the call list proves there was none.
    TScopedPrompt prompt;
    TMyCustomForm runner;
    // Shows that the callback really ran. If no dialog came up, none of the checks inside it would
    // run and none could fail.
    bool checked = false;
    WhenModal([&](QWidget* form) {
        checked = true;
        EXPECT_EQ(form->windowTitle(), QStringLiteral("管道参数"));
        EXPECT_EQ(Find<QLabel>(form, "Label1")->text(), QStringLiteral("c:\\dir"));  // read by the tokenizer only
        EXPECT_EQ(Find<QLineEdit>(form, "Edit1")->text(), QStringLiteral("a\"b"));
        // The parameter holds CR LF between the two lines, but the edit keeps a plain line feed.
        // The result must bring the CR LF back.
        EXPECT_EQ(Find<QPlainTextEdit>(form, "Memo1")->toPlainText(), QStringLiteral("l1\nl2"));
        EXPECT_TRUE(Find<QCheckBox>(form, "Check1")->isChecked());
        EXPECT_EQ(Find<QCheckBox>(form, "Check1")->text(), QStringLiteral("选中"));
        EXPECT_TRUE(Find<QRadioButton>(form, "Radio2")->isChecked());
        EXPECT_FALSE(Find<QRadioButton>(form, "Radio1")->isChecked());  // one group: the form
        auto* combo = Find<QComboBox>(form, "Combo1");
        EXPECT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->currentText(), QStringLiteral("乙"));
        auto* list = Find<QListWidget>(form, "List1");
        EXPECT_EQ(list->count(), 3);
        EXPECT_EQ(list->currentRow(), 1);
        auto* checks = Find<QListWidget>(form, "CheckList1");
        EXPECT_EQ(checks->count(), 2);
        // Filling the items of a check list selects nothing, as no value was given for CHECKLIST1
        // itself.
        EXPECT_EQ(checks->currentRow(), -1);
        auto* openBox = Find<TOpenFileBox>(form, "OpenBox1");
        EXPECT_EQ(openBox->FileName(), QStringLiteral("/tmp/in.txt"));
        EXPECT_EQ(openBox->Filter, QStringLiteral("文本|*.txt"));
        // The file box takes the height of its edit field and keeps its button square, whatever
        // height the dialog file gives.
        EXPECT_EQ(openBox->height(), openBox->FEdit1->height());
        EXPECT_EQ(openBox->FButton1->width(), openBox->FEdit1->height());
        EXPECT_EQ(Find<TSaveFileBox>(form, "SaveBox1")->FileName(), QStringLiteral("/tmp/out.txt"));
        EXPECT_FALSE(Find<QLabel>(form, "Image1")->pixmap().isNull());
        EXPECT_NE(Find<QObject>(form, "OpenDialog1"), nullptr);
        TestEnv::SaveScreenshot(form, QStringLiteral("macro-custom-dialog"));

        // The user edits, ticks, picks and clicks.
        auto* edit = Find<QLineEdit>(form, "Edit1");
        edit->setFocus();
        // Puts the cursor behind the last character, so the typed X is appended and neither goes
        // to the front nor replaces a selection.
        edit->end(false);
        QTest::keyClicks(edit, QStringLiteral("X"));
        // The position is near the left edge, where the tick box is drawn. The parameters had
        // ticked the box, so this click turns it off.
        QTest::mouseClick(Find<QCheckBox>(form, "Check1"), Qt::LeftButton, {}, QPoint(8, 10));
        // Item views take mouse events on their viewport. The rectangle of row 2 is in viewport
        // coordinates, so its centre can be passed on directly.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
        // Ticking an item does not select it, so the value of CHECKLIST1 stays 0 while its tick
        // string changes.
        checks->item(1)->setCheckState(Qt::Checked);
        Find<TSaveFileBox>(form, "SaveBox1")->FEdit1->clear();
        // Clicked before OkBtn to show that BtnName ends up with the last button clicked, not the
        // first.
        QTest::mouseClick(Find<QToolButton>(form, "SpeedButton1"), Qt::LeftButton);
        QTest::mouseClick(Find<QPushButton>(form, "OkBtn"), Qt::LeftButton);
    });
    const QString result = runner.Run(Dlg, SampleParams());
    EXPECT_TRUE(checked);
    EXPECT_EQ(runner.BtnName, QStringLiteral("OkBtn"));
    // The clicked button comes first, in capitals. The quote in EDIT1 is escaped again, and CHECK1
    // is 0 after the click. Selections count from 1, so row 2 gives LIST1="3" and no selection
    // gives 0. The _S strings hold one digit per row: 001 for the selected third item, 01 for the
    // ticked second one. The emptied SAVEBOX1 is still listed, with an empty value.
    EXPECT_EQ(result.toStdString(), QStringLiteral("OKBTN=\"1\",EDIT1=\"a\\'bX\",MEMO1=\"l1\r\nl2\",CHECK1=\"0\",RADIO1=\"0\",RADIO2=\"1\","
                                     "COMBO1=\"乙\",OPENBOX1=\"/tmp/in.txt\",SAVEBOX1=\"\",LIST1=\"3\",LIST1_S=\"001\","
                                     "CHECKLIST1=\"0\",CHECKLIST1_S=\"01\"").toStdString());
    EXPECT_TRUE(prompt->Calls().empty());
}

TEST_F(MacroDialogs, CancelAndCloseGiveNothing)
{
    // Two ways to give up the dialog. Both return an empty text, but BtnName differs: the Cancel
    // button records itself, while closing the window is no button click and leaves the
    // SpeedButton1 clicked before.
    for (int how = 0; how < 2; ++how) {
        TMyCustomForm runner;
        WhenModal([&](QWidget* form) {
            QTest::mouseClick(Find<QToolButton>(form, "SpeedButton1"), Qt::LeftButton);
            if (how == 0)
                QTest::mouseClick(Find<QPushButton>(form, "CancelBtn"), Qt::LeftButton);
            else
                form->close();  // the window's close button
        });
        EXPECT_EQ(runner.Run(Dlg, QString()), QString()) << how;
        EXPECT_EQ(runner.BtnName, how == 0 ? QStringLiteral("CancelBtn") : QStringLiteral("SpeedButton1"));
    }
    // A dialog with nothing clicked gives its designed values, without BTNNAME.
    TMyCustomForm runner;
    // Ends the dialog with the same result as OkBtn's ModalResult, but without a click, so no
    // button pair stands at the front of the text.
    WhenModal([&](QWidget* form) { static_cast<QDialog*>(form)->done(1); });
    const QString r = runner.Run(Dlg, QString());
    EXPECT_TRUE(r.startsWith(QStringLiteral("EDIT1=\"designed\",MEMO1=\"m\",CHECK1=\"0\",RADIO1=\"1\""))) << r.toStdString();
    EXPECT_TRUE(r.endsWith(QStringLiteral("LIST1=\"0\",LIST1_S=\"\",CHECKLIST1=\"0\",CHECKLIST1_S=\"\""))) << r.toStdString();
}

TEST_F(MacroDialogs, DamagedFilesAreReportedAndGiveNothing)
{
    QFile good(Dlg);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    good.close();
    const QString wrong = TestEnv::Root() + QStringLiteral("/wrong.Dlg");
    QByteArray fixed = bytes;
    // Both spellings are seven bytes long, so every later field stays in its place and the file
    // can only be refused for the header text.
    fixed.replace("Korvnae", "Korvane");  // the header spelled the other way
    const QString cut = TestEnv::Root() + QStringLiteral("/cut.Dlg");
    // Three kinds of damage: a header that differs in spelling, a file that loses its last 40
    // bytes, and one that ends after the first 10 bytes.
    for (const auto& [name, data] : {std::pair{wrong, fixed}, std::pair{cut, bytes.left(bytes.size() - 40)},
                                     std::pair{TestEnv::Root() + QStringLiteral("/short.Dlg"), bytes.left(10)}}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        // A new prompt for each file, so the count of one message applies to that file alone.
        TScopedPrompt prompt;
        TMyCustomForm runner;
        EXPECT_EQ(runner.Run(name, QString()), QString());
        ASSERT_EQ(prompt->Calls().size(), 1u) << name.toStdString();
        EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("打开文件: ") + name + QStringLiteral(" 失败"));
        EXPECT_EQ(QApplication::topLevelWidgets().count(), QApplication::topLevelWidgets().count());
    }
    // A file that is missing: the same report.
    TScopedPrompt prompt;
    TMyCustomForm runner;
    EXPECT_EQ(runner.Run(TestEnv::Root() + QStringLiteral("/none.Dlg"), QString()), QString());
    EXPECT_EQ(prompt->Calls().size(), 1u);
}

TEST_F(MacroDialogs, RunCustomDlgFromAMacro)
{
    TAdvMacro m;
    m.AutoClearGlobe = false;
    // The macro passes a name ending in .mas, while the dialog was saved as pipe.Dlg. The function
    // has to replace the extension to find it.
    m.AddGloabVar(QStringLiteral("F"), Variant(TestEnv::Root() + QStringLiteral("/pipe.mas")));
    WhenModal([&](QWidget* form) {
        Find<QLineEdit>(form, "Edit1")->setText(QStringLiteral("v"));
        QTest::mouseClick(Find<QPushButton>(form, "OkBtn"), Qt::LeftButton);
    });
    // After C++ has read the literal, the macro text holds EDIT1=\'w\', where each backslash and
    // apostrophe stand for a quote, so the parameter arrives as EDIT1="w". The callback then
    // overwrites w with v. VALUEFROMSTR is asked for "edit1" in lower case and must still find
    // EDIT1.
    const QStringList out = RunP(m, QStringLiteral("R := RUNCUSTOMDLG(F, \"EDIT1=\\'w\\'\")\nPRINT VALUEFROMSTR(R, \"edit1\"), VALUEFROMSTR(R, \"OKBTN\")\nRETURN"));
    ASSERT_EQ(out.size(), 1);
    // Both values are printed on one line with padding between them, so the start and the end are
    // checked instead of the whole line.
    EXPECT_TRUE(out[0].startsWith(QStringLiteral("v"))) << out[0].toStdString();
    EXPECT_TRUE(out[0].endsWith(QStringLiteral("1"))) << out[0].toStdString();
}

TEST(MacroProgress, ShownOnlyWithAMaximumAndInterruptedByItsButton)
{
    TAdvMacro m;
    QStringList seen;
    // Adds a function PROBE to the macro language, so the test can look at the progress window
    // while the macro is running. For other names exists is left alone.
    m.OnGetFunc = [&](TExpress*, const QString& name, TVarList& args, Variant& v, bool& exists) {
        if (name != QLatin1String("PROBE"))
            return;
        exists = true;
        v = Variant(true);
        // May be null, so the visibility check below tests the pointer first.
        TRunMsgDlg* d = m.RunMsgDlg.get();
        const int step = args[0].ToInteger();
        seen.append(QStringLiteral("%1:%2").arg(step).arg(d && d->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden")));
        if (step == 2) {
            // The window was opened from a running macro, so it has to be given time to appear on
            // screen before the screenshot.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d, 60000));
            EXPECT_EQ(d->windowTitle(), QStringLiteral("进度"));
            EXPECT_EQ(d->Label1->text(), QStringLiteral("第一步"));
            EXPECT_EQ(d->Gauge1->maximum(), 10);
            EXPECT_EQ(d->Gauge1->value(), 4);
            EXPECT_EQ(d->CancelBtn->text(), QStringLiteral("中断"));
            TestEnv::SaveScreenshot(d, QStringLiteral("macro-progress"));
        }
        // The state was recorded above before this click, so step 3 still reads as shown. The
        // click only leaves a request: the macro goes on and learns of it by calling RUNMSGBREAK.
        if (step == 3)
            QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
    };
    // Opening the window and setting its text do not show it, so step 1 finds it hidden.
    // RUNMSGMAX(10) does, and steps 2 and 3 find it shown. The three printed values are taken
    // before the click, after it, and after the window was closed, where the answer is still True.
    EXPECT_EQ(RunP(m, QStringLiteral("DO RUNMSGOPEN(\"进度\")\nDO RUNMSG(\"第一步\")\nDO PROBE(1)\nDO RUNMSGMAX(10)\n"
                                     "DO RUNMSGPOS(4)\nDO PROBE(2)\nPRINT RUNMSGBREAK()\nDO PROBE(3)\nPRINT RUNMSGBREAK()\n"
                                     "DO RUNMSGCLOSE()\nPRINT RUNMSGBREAK()\nRETURN")),
              QStringList({QStringLiteral("False"), QStringLiteral("True"), QStringLiteral("True")}));
    EXPECT_EQ(seen, QStringList({QStringLiteral("1:hidden"), QStringLiteral("2:shown"), QStringLiteral("3:shown")}));
    EXPECT_EQ(m.RunMsgDlg, nullptr);  // freed at the end of the run
}

// Answers the file dialogs that show, in turn, as a user does: once one is
// ready for typing it picks the step's filter entry, types the name into the
// focused name field and presses Enter, or cancels for an empty name. Ready
// means active with the name field focused and its folder listed: before that
// the dialog may still write its preset name over the typed one, or keep the
// preset file selected, which outranks the typed name.
class TFileDialogUser : public QObject {
public:
    // Filter is an index into the dialog's filter entries, counted from 0. An empty Name cancels,
    // and Filter is then unused.
    struct TStep {
        int Filter;
        QString Name;
    };

    TFileDialogUser(std::vector<TStep> steps, std::function<void(QFileDialog*)> onFirst = {})
        : FSteps(std::move(steps)), FOnFirst(std::move(onFirst))
    {
        FPoll.setInterval(10);
        connect(&FPoll, &QTimer::timeout, this, &TFileDialogUser::Check);
        // The dialogs are created inside the macro call, where the test has no pointer to them.
        // Watching the whole application catches each one when it is shown.
        qApp->installEventFilter(this);
    }
    // The object is a local of the test, while the application lives on and must not keep it as a
    // filter.
    ~TFileDialogUser() override { qApp->removeEventFilter(this); }

    // Counts the dialogs answered. It is raised once a dialog is ready, not when it first appears.
    int Shown = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Only watches: each path returns false, so the event goes on to the dialog. FDialog turns
        // null when its dialog is deleted, so the next dialog counts as new even if it has the
        // same address.
        auto* d = e->type() == QEvent::Show ? qobject_cast<QFileDialog*>(o) : nullptr;
        if (!d || d == FDialog)
            return false;
        // Queued from the lister thread, so nothing of it has arrived yet.
        FDialog = d;
        // Everything about readiness starts afresh for the new dialog, or the listing of the
        // previous one would count for it.
        FListed = false;
        // Canonical paths are compared because the dialog and the model may spell the same folder
        // differently, for instance through a symbolic link. Once set, FListed stays set when
        // other folders are loaded.
        FDir = QDir(d->directory()).canonicalPath();
        connect(d->findChild<QFileSystemModel*>(), &QFileSystemModel::directoryLoaded, this,
                [this](const QString& path) { FListed = FListed || QDir(path).canonicalPath() == FDir; });
        FWaited.start();
        FPoll.start();
        return false;
    }

private:
    void Check()
    {
        // The dialog was closed in some other way, so there is nothing left to wait for.
        if (!FDialog) {
            FPoll.stop();
            return;
        }
        QFileDialog* d = FDialog;
        // This is the object name of the name field in Qt's own file dialog. A native dialog has
        // no such child.
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!(FListed && d->isActiveWindow() && edit->hasFocus())) {
            // After ten seconds the dialog is given up. Rejecting it ends its modal loop, so the
            // test fails with the reason instead of hanging.
            if (FWaited.elapsed() > 10000) {
                FPoll.stop();
                ADD_FAILURE() << "file dialog not ready for typing: listed " << FListed << ", active "
                              << d->isActiveWindow() << ", name field focused " << edit->hasFocus();
                d->reject();
            }
            return;
        }
        // Stopped before anything is done to the dialog, since the steps below can process events
        // and a new tick would answer it twice.
        FPoll.stop();
        // Compared before it is raised: the first dialog sees 0 and then has number 1, which is
        // why its step is taken at Shown - 1.
        if (Shown++ == 0 && FOnFirst)
            FOnFirst(d);
        // Rejected so that the macro can end. Leaving the dialog open would block the test for
        // good.
        if (Shown > static_cast<int>(FSteps.size())) {
            ADD_FAILURE() << "file dialog shown once more than expected";
            d->reject();
            return;
        }
        const TStep& step = FSteps[Shown - 1];
        if (step.Name.isEmpty()) {
            d->reject();
            return;
        }
        d->selectNameFilter(d->nameFilters().at(step.Filter));
        // The preset name is selected so that the first typed character replaces it.
        edit->selectAll();
        QTest::keyClicks(edit, step.Name);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    std::vector<TStep> FSteps;
    std::function<void(QFileDialog*)> FOnFirst;
    QPointer<QFileDialog> FDialog;
    QString FDir;
    bool FListed = false;
    QElapsedTimer FWaited;
    QTimer FPoll;
};

TEST(MacroFileDialogs, SaveAppendsTheChosenFiltersExtensionAndAsksBeforeOverwriting)
{
    // Canonical because the paths returned by the dialog are compared as text further down.
    const QString dir = QDir(TestEnv::Root()).canonicalPath() + QStringLiteral("/save");
    QDir().mkpath(dir);
    QFile old(dir + QStringLiteral("/old.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    using S = TFileDialogUser::TStep;
    // Answers holds one entry for each question expected. In the second row "old" becomes old.txt,
    // which exists, so the user is asked once and says No. The dialog returns, "new" becomes
    // new.txt, which does not exist, and no second question follows: two steps, one answer. A name
    // with an extension of its own, like notes.md, is not extended.
    const struct {
        const char* What;
        std::vector<S> Steps;  // filter entry 0 is "*.txt", 1 "*.*"
        std::vector<int> Answers;
        QString Result;  // in dir, "" when cancelled
    } cases[] = {
        {"an existing name is asked about, No shows the dialog again", {{0, "old.txt"}, {0, "report"}}, {IDNO}, "report.txt"},
        {"the entry's extension is added before asking", {{0, "old"}, {0, "new"}}, {IDNO}, "new.txt"},
        {"Yes takes the existing file", {{0, "old"}}, {IDYES}, "old.txt"},
        {"a name's own extension stays", {{0, "notes.md"}}, {}, "notes.md"},
        {"the all-files entry adds nothing", {{1, "plain"}}, {}, "plain"},
        {"a cancel after No gives nothing", {{0, "old.txt"}, {0, ""}}, {IDNO}, ""},
        {"a cancel gives nothing", {{0, ""}}, {}, ""},
    };
    // Shared by all rows, so the screenshot is taken in the first dialog of the whole test only.
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TScopedPrompt prompt;
        for (int a : c.Answers)
            prompt->PushAnswer(a);
        TAdvMacro m;
        m.AutoClearGlobe = false;
        // The one name sets both the folder and the preset file name. start.txt itself is not
        // created.
        m.AddGloabVar(QStringLiteral("F"), Variant(dir + QStringLiteral("/start.txt")));
        TFileDialogUser user(c.Steps, [&](QFileDialog* d) {
            EXPECT_EQ(QDir(d->directory()).canonicalPath(), dir);
            EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("start.txt"));
            // The filter text has four parts separated by bars, which make two pairs of label and
            // pattern.
            EXPECT_EQ(d->nameFilters().size(), 2);
            if (std::exchange(first, false))
                TestEnv::SaveScreenshot(d, QStringLiteral("macro-save-dialog"));
        });
        // The bar behind the result keeps a cancelled dialog visible: it prints "|", while an
        // empty line would look like no result at all.
        const QStringList out = RunP(m, QStringLiteral("PRINT SELECTSAVEFILE(\"文本文件(*.txt)|*.txt|全部文件|*.*\", F) + \"|\"\nRETURN"));
        EXPECT_EQ(out.join(QLatin1Char('\n')).toStdString(),
                  ((c.Result.isEmpty() ? QString() : dir + QLatin1Char('/') + c.Result) + QLatin1Char('|')).toStdString());
        EXPECT_EQ(user.Shown, static_cast<int>(c.Steps.size()));
        EXPECT_EQ(prompt->Calls().size(), c.Answers.size());
        // The question must name the file with its extension, also where the user typed only
        // "old".
        for (const auto& call : prompt->Calls())
            EXPECT_TRUE(call.Text.contains(QStringLiteral("old.txt"))) << call.Text.toStdString();
    }
    WhenModal([&](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    TAdvMacro m;
    EXPECT_EQ(RunP(m, QStringLiteral("PRINT SELECTFILE(\"\", \"\") + \"|\"\nRETURN")), QStringList{QStringLiteral("|")});
}

TEST(MacroFileDialogs, OpenSeveralFilesIntoAnArray)
{
    const QString dir = QDir(TestEnv::Root()).canonicalPath() + QStringLiteral("/open");
    QDir().mkpath(dir);
    // The files must exist, because the dialog accepts only existing ones in this mode.
    for (const char* n : {"a.txt", "b.txt"}) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TAdvMacro m;
    // D has to outlast the first run, as the second RunP below uses it again without adding it
    // anew.
    m.AutoClearGlobe = false;
    m.AddGloabVar(QStringLiteral("D"), Variant(dir));
    WhenModal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        EXPECT_EQ(QDir(d->directory()).canonicalPath(), dir);
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
        // Several names go into the field each in quotes and separated by blanks, which is how
        // Qt's dialog reads a multiple selection.
        d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("\"a.txt\" \"b.txt\""));
        // Called by name because accept is protected in QFileDialog.
        QMetaObject::invokeMethod(d, "accept");
    });
    // The array is passed by its name and declared with size 0, so the function has to enlarge it.
    // Its entries count from 1, and the return value is their number. Simplifying the line removes
    // the padding between the printed values.
    EXPECT_EQ(RunP(m, QStringLiteral("DIM A[0]\nN := SELECTFILELIST(\"A\", \"\", D)\nPRINT N, EXTRACTFILENAME(A[1]), EXTRACTFILENAME(A[2])\nRETURN")).join(QLatin1Char('|')).simplified(),
              QStringLiteral("2 a.txt b.txt"));
    WhenModal([&](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    // A cancel gives -1, which keeps it apart from a count.
    EXPECT_EQ(RunP(m, QStringLiteral("DIM A[0]\nPRINT SELECTFILELIST(\"A\", \"\", D)\nRETURN")), QStringList{QStringLiteral("-1")});
}

TEST(MacroFileDialogs, FileBoxStartsInTheFolderOfItsName)
{
    TOpenFileBox box;
    box.InitialDir = QStringLiteral("/init");
    // With the slash at the end the whole text is a folder and the file part is empty.
    box.SetFileName(QStringLiteral("/data/dir/"));
    int changes = 0;
    box.OnTextChange = [&](QObject*) { ++changes; };
    EXPECT_EQ(box.DialogParams().InitialDir, QStringLiteral("/init"));  // UseFileDir off and a folder of its own
    box.UseFileDir = true;
    const TFileDialogParams p = box.DialogParams();
    EXPECT_EQ(p.InitialDir, QStringLiteral("/data/dir/"));
    EXPECT_EQ(p.FileName, QString());  // a folder name presets nothing
    // The handler is attached by now, so this call also shows that setting the name from code does
    // not report a change. Only typing does, as the two counts below confirm.
    box.SetFileName(QStringLiteral("/data/x.txt"));
    EXPECT_EQ(box.DialogParams().FileName, QStringLiteral("x.txt"));
    EXPECT_EQ(changes, 0);
    QTest::keyClicks(box.FEdit1, QStringLiteral("y"));
    EXPECT_EQ(changes, 1);
    // An empty filter still has to offer something, so it becomes a single entry for all files.
    EXPECT_EQ(FileFilterToQt(QString()), QStringList{QStringLiteral("全部文件(*.*) (*)")});
    // A macro filter separates patterns with semicolons, Qt with blanks inside brackets after the
    // label.
    EXPECT_EQ(FileFilterToQt(QStringLiteral("图|*.bmp;*.png")), QStringList{QStringLiteral("图 (*.bmp *.png)")});
}
