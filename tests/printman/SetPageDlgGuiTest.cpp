// The page setup dialog on a hand-written settings file, driven through its
// real widgets, and the decimal spin edit's keys.
#include "SetPageDlg.h"
#include "TestEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Settings as a user might have left them: CRLF lines, GBK text and two sections. [PRINTER3] is
// the one under test and holds only four keys, so whatever else the dialog shows must come from
// defaults. [PRINTER1] has a different TOP, which would give away a read or a write in the wrong
// section.
const QByteArray Input = "[PRINTER1]\r\nTOP=9\r\n\r\n"
                         "[PRINTER3]\r\nTOP=2\r\nORI=L\r\n"
                         "PHeadMid=\xb5\xda%\xd2\xb3\xc2\xeb%\xd2\xb3\r\n"  // 第%页码%页 in GBK
                         "PHeadPos=250\r\n";

// Gives each test a fresh settings file and a visible, active dialog on it. The file name is set
// before the dialog is built, and the dialog is destroyed before the name is reset, so the dialog
// never outlives the path it was opened with.
class SetPageDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = TestEnv::Root() + QStringLiteral("/App_PD.ini");
        SetPageSettingsFileName(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Input);
        f.close();
        dlg = std::make_unique<TSetPageDlg>();
        // Picks the [PRINTER3] section: the tests expect its TOP of 2, not the 9 of [PRINTER1]. It
        // has to be set before the dialog is shown and read.
        dlg->PageType = 3;
        dlg->show();
        dlg->activateWindow();
        // Focus and key handling depend on an active window, so a window that is not active within
        // 60 s ends the set-up here instead of failing later in a less obvious place.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get(), 60000));
    }
    void TearDown() override
    {
        dlg.reset();
        SetPageSettingsFileName(QString());
    }
    // The file as it stands on disk, undecoded. A file that cannot be opened gives an empty array,
    // which matches neither expected content, so the comparison fails.
    QByteArray bytes()
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Sends real mouse clicks to one half of the spin button, one step per click, so limits are
    // tested through the widget and not by calling a setter.
    static void click(TSpinButton* b, bool up, int times)
    {
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(up ? b->UpButton() : b->DownButton(), Qt::LeftButton);
    }
    QString path;
    std::unique_ptr<TSetPageDlg> dlg;
};

}  // namespace

TEST_F(SetPageDialog, ShowsTheFileOnItsFourTabs)
{
    EXPECT_EQ(dlg->windowTitle(), S("页面设置"));
    ASSERT_EQ(dlg->Tabs->count(), 4);
    EXPECT_EQ(dlg->Tabs->tabText(0), S("页面参数"));
    EXPECT_EQ(dlg->Tabs->tabText(3), S("其他参数"));
    // The edits hold number and unit in one text, with two spaces between them. TOP comes from the
    // file; the left margin, rate and line height below are absent there and show the defaults
    // 1.5, 100 and 1.75.
    EXPECT_EQ(dlg->edTop->text(), S("2  cm"));
    EXPECT_EQ(dlg->edLeft->text(), S("1.5  cm"));
    EXPECT_EQ(dlg->edRate->text(), S("100"));
    EXPECT_EQ(dlg->edHg->text(), S("1.75  倍行高"));
    EXPECT_TRUE(dlg->rbLandscape->isChecked());
    EXPECT_FALSE(dlg->rbPortrait->isChecked());
    EXPECT_EQ(dlg->cbTitleFont->currentText(), S("宋体"));
    EXPECT_EQ(dlg->cbPaper->currentIndex(), 1);
    EXPECT_EQ(dlg->cbPaper->count(), 10);
    EXPECT_EQ(dlg->cbPaper->itemText(9), S("自定义纸张"));
    EXPECT_EQ(dlg->edHeadPos->text(), S("250"));
    EXPECT_EQ(dlg->mmHeadMid->toPlainText(), S("第%页码%页"));
    EXPECT_EQ(dlg->mmHeadMid->font().pointSize(), 9);
    EXPECT_FALSE(dlg->gbMerge->isVisible());
    EXPECT_FALSE(dlg->cbPaper->isVisible() && dlg->Tabs->currentIndex() == 1);
    const char* names[] = {"printman_setpage_page", "printman_setpage_paper", "printman_setpage_headfoot",
                           "printman_setpage_other"};
    for (int i = 0; i < 4; ++i) {
        dlg->Tabs->setCurrentIndex(i);
        if (i == 1) {
            // Paper list and merge group shown by their switches.
            dlg->cbUserPaper->setChecked(true);
            dlg->cbMergePage->setChecked(true);
            EXPECT_TRUE(dlg->cbPaper->isVisible());
            EXPECT_TRUE(dlg->gbMerge->isVisible());
            dlg->cbPaper->setCurrentIndex(4);
            // QComboBox emits activated only for a choice made by the user, not for
            // setCurrentIndex, so the signal is sent by hand to make the dialog fill in the width
            // and height of entry 4.
            emit dlg->cbPaper->activated(4);
            EXPECT_EQ(dlg->edPaperWidth->text(), S("18.4"));
            EXPECT_EQ(dlg->edPaperHeight->text(), S("25.7"));
        }
        QTest::qWait(50);
        TestEnv::SaveScreenshot(dlg.get(), QString::fromLatin1(names[i]));
    }
    dlg->cbUserPaper->setChecked(false);
    EXPECT_FALSE(dlg->cbPaper->isVisible());
}

TEST_F(SetPageDialog, SpinsStopAtTheirLimits)
{
    // 60 steps down from 100 would reach 40, but the rate stops at 51. From there 160 steps up
    // would reach 211 and stop at 200.
    click(dlg->spRate, false, 60);
    EXPECT_EQ(dlg->edRate->text(), S("51"));
    EXPECT_EQ(dlg->vRate, 51);
    click(dlg->spRate, true, 160);
    EXPECT_EQ(dlg->edRate->text(), S("200"));
    // Typing is free.
    dlg->edRate->setText(S("350"));
    EXPECT_EQ(dlg->vRate, 350);

    // A step is 0.25: 20 steps up from 1.75 would give 6.75 and stop at 5.00, and 20 down from
    // there would give 0 and stop at 0.75. A typed 1.3 goes to 1.55, so steps start from the typed
    // number and do not snap to multiples of 0.25.
    click(dlg->spHg, true, 20);
    EXPECT_EQ(dlg->edHg->text(), S("5.00  倍行高"));
    click(dlg->spHg, false, 20);
    EXPECT_EQ(dlg->edHg->text(), S("0.75  倍行高"));
    dlg->edHg->setText(S("1.3"));
    click(dlg->spHg, true, 1);
    EXPECT_EQ(dlg->edHg->text(), S("1.55  倍行高"));

    dlg->edLeft->setText(S("0.3  cm"));
    click(dlg->spLeft, false, 5);
    EXPECT_EQ(dlg->edLeft->text(), S("0.1  cm"));
    click(dlg->spLeft, true, 2);
    EXPECT_EQ(dlg->edLeft->text(), S("0.3  cm"));

    click(dlg->spHeadPos, false, 1);
    EXPECT_EQ(dlg->edHeadPos->text(), S("249"));
    EXPECT_EQ(dlg->PageInfo()->PageHead()->Pos(), 249);
    // The position is changed through the page data, not the edit. Three clicks down end at the
    // lower limit 1, where counting from the 249 shown before would give 246.
    dlg->PageInfo()->PageHead()->SetPos(2);
    click(dlg->spHeadPos, false, 3);
    EXPECT_EQ(dlg->edHeadPos->text(), S("1"));

    // Edits are read as their leading number.
    struct Case {
        const char* text;
        // Leading blanks are skipped and a comma ends the number, so "  2,5" reads as 2. Eleven
        // digits come back as the first ten, and "1.2.3" gives 0, not 1.2.
        double value;
    } cases[] = {{"1.5  cm", 1.5}, {"  2,5", 2}, {"cm", 0}, {"", 0}, {"12345678901", 1234567890}, {"1.2.3", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetVal(S(c.text)), c.value) << c.text;
}

TEST_F(SetPageDialog, MemoButtonsInsertAtTheCursorOfTheFocusedMemo)
{
    dlg->Tabs->setCurrentIndex(2);
    QTest::qWait(20);
    QPlainTextEdit* memo = dlg->mmFootLeft;
    memo->setPlainText(QStringLiteral("AB"));
    memo->setFocus();
    QTest::qWait(20);
    ASSERT_TRUE(memo->hasFocus());
    QTextCursor c = memo->textCursor();
    // The cursor goes between A and B, so an insertion at either end of the text would show. Each
    // later insertion lands after the one before it and still ahead of B, which also shows that
    // clicking a button does not lose the target memo.
    c.setPosition(1);
    memo->setTextCursor(c);
    QTest::mouseClick(dlg->btPageNum, Qt::LeftButton);
    EXPECT_EQ(memo->toPlainText(), S("A第%页码%页B"));
    QTest::mouseClick(dlg->btPageCount, Qt::LeftButton);
    QTest::mouseClick(dlg->btDate, Qt::LeftButton);
    QTest::mouseClick(dlg->btTime, Qt::LeftButton);
    EXPECT_EQ(memo->toPlainText(), S("A第%页码%页共%总页数%页%年%年%月%月%日%日%时间%B"));
    // The two callbacks supply the choice a user would make. The image path goes into the text as
    // an [IMG=...] mark, while the font callback changes the QFont it is handed and returns true
    // to have it applied to the memo itself.
    dlg->OnPickImageFile = [] { return QStringLiteral("/pics/logo.bmp"); };
    QTest::mouseClick(dlg->btImage, Qt::LeftButton);
    EXPECT_TRUE(memo->toPlainText().endsWith(S("%时间%[IMG=/pics/logo.bmp]B")));
    dlg->OnPickFont = [](QFont& f) {
        f.setFamily(S("黑体"));
        f.setPointSize(14);
        return true;
    };
    QTest::mouseClick(dlg->btFont, Qt::LeftButton);
    EXPECT_EQ(memo->font().family(), S("黑体"));
    TestEnv::SaveScreenshot(dlg.get(), QStringLiteral("printman_setpage_memo"));

    // With the focus outside the memos nothing is inserted anywhere.
    dlg->Tabs->setCurrentIndex(0);
    dlg->edTop->setFocus();
    QTest::qWait(20);
    const QString before = memo->toPlainText();
    QTest::mouseClick(dlg->btPageNum, Qt::LeftButton);
    EXPECT_EQ(memo->toPlainText(), before);
    EXPECT_EQ(dlg->mmHeadMid->toPlainText(), S("第%页码%页"));
}

TEST_F(SetPageDialog, ConfirmWritesTheSection)
{
    click(dlg->spTop, true, 1);
    click(dlg->spRate, false, 2);
    dlg->cbBgmy->setChecked(true);
    QTest::mouseClick(dlg->btOK, Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // Keys already in the section keep their place, with TOP rewritten from 2 to 2.1, and the
    // missing ones are appended in a fixed order, defaults included. Only RATE=98 and BGMY=1 among
    // the added lines come from the clicks above. [PRINTER1] must stay as it was.
    QByteArray want = "[PRINTER1]\r\nTOP=9\r\n\r\n"
                      "[PRINTER3]\r\nTOP=2.1\r\nORI=L\r\n"
                      "PHeadMid=\xb5\xda%\xd2\xb3\xc2\xeb%\xd2\xb3\r\n"
                      "PHeadPos=250\r\n"
                      "LEFT=1.5\r\nBOTTOM=1.5\r\nRIGHT=1.5\r\nRATE=98\r\nBGMY=1\r\nPaperNum=1\r\n"
                      "PaperWidth=21\r\nPaperHeight=29.7\r\nVPaperWidth=21\r\nVPaperHeight=29.7\r\n"
                      "RowCnt=1\r\nColCnt=1\r\nMergePage=0\r\nMergeUserDef=0\r\nMergeWidth=1\r\nUserPaper=0\r\n"
                      "StartPageNum=1\r\nLineHeight=1.75\r\n"
                      "TITLENAME=\xcb\xce\xcc\xe5\r\nTITLESIZE=100\r\nHEADNAME=\xcb\xce\xcc\xe5\r\nHEADSIZE=100\r\n"
                      "CONTENTNAME=\xcb\xce\xcc\xe5\r\nCONTENTSIZE=100\r\n";
    // Header and footer write the same keys, but PHeadPos and PHeadMid already stand in the file's
    // own lines and so are not appended again. The footer gets both, with its default position
    // 100.
    for (const char* prefix : {"PHead", "PFoot"}) {
        const QByteArray p(prefix);
        const bool head = p == "PHead";
        want += p + "Enabled=0\r\n";
        if (!head)
            want += p + "Pos=100\r\n";
        want += p + "LineType=0\r\n" + p + "Left=\r\n";
        if (!head)
            want += p + "Mid=\r\n";
        want += p + "Right=\r\n";
        for (const char* part : {"L", "M", "R"})
            want += p + "Font" + part + "Name=\xcb\xce\xcc\xe5\r\n" + p + "Font" + part + "Size=9\r\n";
        want += p + "ImageFileL=\r\n" + p + "ImageFileM=\r\n" + p + "ImageFileR=\r\n";
    }
    want += "ExcelXRate=100\r\nExcelYRate=100\r\nExcelPageRate=100\r\n";
    // Latin-1 maps each byte to one character, so this compares the GBK bytes exactly and still
    // prints readable text on a mismatch.
    EXPECT_EQ(QString::fromLatin1(bytes()).toStdString(), QString::fromLatin1(want).toStdString());
}

TEST_F(SetPageDialog, CancelWritesNothing)
{
    click(dlg->spTop, true, 3);
    // One edit by spin button and one in a memo, so that neither kind reaches the file before OK
    // is pressed.
    dlg->mmHeadLeft->setPlainText(QStringLiteral("changed"));
    QTest::mouseClick(dlg->btCancel, Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(bytes(), Input);
}

TEST(SpinEditEx, KeyFilterStepsAndClamping)
{
    QWidget host;
    auto* e = new TSpinEditEx(&host);
    // Somewhere for the focus to go: the range check further down runs when the spin edit loses
    // it.
    auto* other = new QLineEdit(&host);
    other->move(0, 40);
    e->resize(120, e->minimumHeight());
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 60000));
    int beeps = 0;
    QObject::connect(e, &TSpinEditEx::Beeped, [&] { ++beeps; });
    e->setFocus();
    // The filter judges single characters, not the number as a whole: "a" and "x" are refused with
    // a beep each, while the signs pass even at the end. Return beeps too, but the two Backspaces
    // that remove the signs do not.
    QTest::keyClicks(e, QStringLiteral("1a2.5x-+"));
    EXPECT_EQ(e->text(), QStringLiteral("12.5-+"));
    EXPECT_EQ(beeps, 2);
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("12.5"));
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(beeps, 3);

    // Up and Down step by the increment; an unreadable text counts as the minimum.
    e->SetIncrement(0.5);
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->Value(), 13);
    QTest::keyClick(e, Qt::Key_Down);
    QTest::keyClick(e, Qt::Key_Down);
    EXPECT_EQ(e->Value(), 12);
    QTest::mouseClick(e->Button()->UpButton(), Qt::LeftButton);
    EXPECT_EQ(e->text(), QStringLiteral("12.5"));

    // Range: a value outside is clamped on leaving the field.
    e->SetMinValue(1);
    e->SetMaxValue(10);
    e->setText(QStringLiteral("50"));
    other->setFocus();
    QTest::qWait(20);
    EXPECT_EQ(e->text(), QStringLiteral("10"));
    // setText bypasses the key filter, which is how an unreadable text gets in; Value() then
    // reports the minimum 1. SetValue, unlike setText, clamps at once.
    e->setText(QStringLiteral("abc"));
    EXPECT_EQ(e->Value(), 1);
    e->SetValue(-3);
    EXPECT_EQ(e->text(), QStringLiteral("1"));

    // Without the editor only control characters other than Backspace pass.
    e->setFocus();
    QTest::qWait(20);
    e->SetEditorEnabled(false);
    e->setText(QStringLiteral("5"));
    // Puts the cursor behind the 5 with nothing selected, so a Backspace that got through would
    // delete it and a digit would be added to it.
    e->end(false);
    beeps = 0;
    QTest::keyClicks(e, QStringLiteral("12"));
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("5"));
    EXPECT_EQ(beeps, 3);
    // Ctrl+V is refused with a beep as well; the text is still 5 when it is next checked.
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(beeps, 4);

    // Read-only: the steps only beep.
    e->SetEditorEnabled(true);
    e->setReadOnly(true);
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->text(), QStringLiteral("5"));
    EXPECT_EQ(beeps, 5);

    // The spin button sits at the right edge at the edit's height.
    EXPECT_EQ(e->Button()->geometry().right(), e->width() - 1);
    EXPECT_EQ(e->Button()->height(), e->height());
    EXPECT_EQ(e->Button()->width(), 15);
}
