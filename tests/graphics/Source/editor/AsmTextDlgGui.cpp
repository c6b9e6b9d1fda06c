// The text search dialog and the history combo box under Xvfb.
#include "AsmTextDlg.h"

#include "CADText.h"
#include "DataPage.h"
#include "EditComboBox.h"
#include "Graphics.h"
#include "Prompt.h"
#include "Registry.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The dialog keeps its position and last settings in this section. The tests share it, so values
// written by one test are still there for the next unless it sets its own.
const QString kSection = QStringLiteral("User\\Search");

// A page that answers the dialog's messages: it lists its texts that contain
// the key and reports the match after the current one (or the same one when
// there is only one).
class TSearchPage : public TDataPageBase {
public:
    // The page holds three single-line texts and one multi-line text. Positions are counted from
    // 1, so the key "甲" matches 1, 2 and 4, and "丙" matches just 3.
    TSearchPage()
    {
        const QStringList texts = {QStringLiteral("甲一"), QStringLiteral("乙甲"), QStringLiteral("丙")};
        for (int i = 0; i < texts.size(); ++i) {
            auto* t = new TText();
            t->SetText(texts[i]);
            entities.emplace_back(t);
        }
        auto* m = new TMText();
        m->SetText(QStringLiteral("甲多行"));
        entities.emplace_back(m);
    }

    int32_t DispatchMsg(TDataPageBase* sender, TDocMessage& m) override
    {
        msgs.push_back(m.msg);
        if (m.msg == DOCMSG_TXSEARCH) {
            // p1 has two uses: on the way in it carries the address of the search parameters, and
            // on the way back the number of matches. The parameters must therefore be read before
            // p1 is overwritten below.
            auto* para = reinterpret_cast<TTxSearchPara*>(m.p1);
            keys << para->Key;
            auto* list = dynamic_cast<TSearchEntityList*>(m.obj);
            std::vector<int> hits;
            for (size_t i = 0; i < entities.size(); ++i) {
                QString s;
                if (auto* t = dynamic_cast<TText*>(entities[i].get()))
                    s = t->Text();
                else if (auto* mt = dynamic_cast<TMText*>(entities[i].get()))
                    s = mt->Text();
                if (s.contains(para->Key)) {
                    list->Items.push_back(entities[i].get());
                    hits.push_back(static_cast<int>(i) + 1);
                }
            }
            // Takes the first match after the current position. With matches 1, 2 and 4, a CurPos
            // of 0 gives 1 and a CurPos of 2 gives 4. Past the last match RetPos keeps the value
            // it came with.
            for (int h : hits)
                if (h > para->CurPos) {
                    para->RetPos = h;
                    break;
                }
            // A single match is reported even when it is the current one. The dialog then gets
            // back the position it already had, which is how the repeated search in the test below
            // comes to its message.
            if (hits.size() == 1)
                para->RetPos = hits[0];
            m.p1 = static_cast<intptr_t>(hits.size());
            return 0;
        }
        // Recorded and then still passed on to the base class, unlike the search message, which is
        // answered here.
        if (m.msg == DOCMSG_TXSHOW)
            shown.push_back(m.obj);
        return TDataPageBase::DispatchMsg(sender, m);
    }

    // The dialog's result list gets raw pointers to these entities, so the page must outlive the
    // dialog. The tests close the dialog and flush before the page goes out of scope.
    std::vector<std::unique_ptr<TEntity>> entities;
    std::vector<int32_t> msgs;
    std::vector<TObject*> shown;
    QStringList keys;
};

// Widgets released with deleteLater are not destroyed by processEvents alone when no event loop is
// running, so the deferred deletes are sent explicitly. The first pass lets pending close events
// post their deletes, and the last one handles what the destruction caused.
void flushDeletes()
{
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

} // namespace

TEST(AsmTextDlg, PositionIsKeptOnTheDesktop)
{
    const QRect desk(0, 0, 1280, 1000);
    const QSize size(279, 274);
    struct Case {
        QPoint in, out;
    };
    // A window of 279 by 274 on this desktop fits up to X 1280 - 279 = 1001 and Y 1000 - 274 =
    // 726. The last two cases mark the limit: a top of 1000 is kept as it is, and 1001 is moved to
    // 726.
    const Case cases[] = {
        {{100, 100}, {100, 100}},    {{-50, -20}, {0, 0}},         {{2000, 1200}, {1001, 726}},
        {{1001, 1000}, {1001, 1000}}, {{1002, 1001}, {1001, 726}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepOnDesktop(c.in, size, desk), c.out) << c.in.x() << "," << c.in.y();

    // a stored position far off the screen comes back onto it
    RegSysIni().WriteInteger(kSection, QStringLiteral("Left"), -4000);
    RegSysIni().WriteInteger(kSection, QStringLiteral("Top"), 9000);
    TWindowHandle host([](uint32_t, WPARAM, LPARAM) -> LRESULT { return 0; });
    TAsmTextDlg* dlg = TAsmTextDlg::RunSearchDlg(host.Handle());
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(dlg->x(), avail.left());
    EXPECT_GE(dlg->y(), avail.top());
    // Checks the top edge alone, since KeepOnDesktop accepts a top as low as the desktop's bottom.
    EXPECT_LE(dlg->y(), avail.bottom());
    TAsmTextDlg::Hide();
    flushDeletes();
    // Current is cleared once the dialog has really been destroyed, hence the flush before this
    // check.
    EXPECT_EQ(TAsmTextDlg::Current(), nullptr);
}

TEST(AsmTextDlg, HistoryKeepsTheTenNewestAndSkipsPlusEntries)
{
    QWidget w;
    auto* combo = new TEditComboBox(&w);
    combo->setObjectName(QStringLiteral("Hist"));
    combo->SetHistoryRoot(QStringLiteral("User\\History\\Search"));
    auto* other = new QLineEdit(&w);
    other->move(0, 40);
    w.show();
    // History is loaded and saved on focus changes, and those need a window that is shown and
    // active. Without the two waits the test would depend on the speed of the window manager.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));
    // Plays one visit to the box: focus in, type, focus out to the other field. Leaving is what
    // stores the entry. A null text skips the typing.
    const auto enterAndLeave = [&](const QString& text) {
        combo->setFocus();
        QApplication::processEvents();
        if (!text.isNull())
            combo->setEditText(text);
        other->setFocus();
        QApplication::processEvents();
    };
    for (int i = 1; i <= 11; ++i)
        enterAndLeave(QStringLiteral("entry %1").arg(i));
    TRegIniFile ini(ProgramRegKey(AppExeName()));
    QStringList names;
    ini.ReadSection(QStringLiteral("User\\History\\Search"), names);
    // Eleven entries were made, so the oldest one dropped out: TJ0 holds the newest, "entry 11",
    // and TJ9 holds "entry 2".
    EXPECT_EQ(names.size(), 10);
    EXPECT_EQ(ini.ReadString(QStringLiteral("User\\History\\Search"), QStringLiteral("TJ0"), QString()),
              QStringLiteral("entry 11"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("User\\History\\Search"), QStringLiteral("TJ9"), QString()),
              QStringLiteral("entry 2"));
    // an entry ending in "[+]" never goes in; an old entry moves to the top
    enterAndLeave(QStringLiteral("more[+]"));
    // The blanks around the text are cut off, so it matches the stored "entry 5" and moves that
    // one up without adding another.
    enterAndLeave(QStringLiteral("  entry 5 "));
    EXPECT_EQ(ini.ReadString(QStringLiteral("User\\History\\Search"), QStringLiteral("TJ0"), QString()),
              QStringLiteral("entry 5"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("User\\History\\Search"), QStringLiteral("TJ1"), QString()),
              QStringLiteral("entry 11"));
    // The names were read before the last two visits but still apply, because the list was already
    // full with ten values.
    for (const QString& n : names)
        EXPECT_FALSE(ini.ReadString(QStringLiteral("User\\History\\Search"), n, QString()).endsWith(QStringLiteral("[+]")));

    // a new box entering shows the saved entries
    auto* again = new TEditComboBox(&w);
    again->SetHistoryRoot(QStringLiteral("User\\History\\Search"));
    again->move(0, 80);
    again->show();
    // Getting the focus is what fills the list, so the count is checked after this.
    again->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(again->count(), 10);
    EXPECT_EQ(again->itemText(0), QStringLiteral("entry 5"));
    EXPECT_EQ(again->itemText(1), QStringLiteral("entry 11"));

    // a value of another type in the section is passed over
    {
        // The inner scope closes the key before the combo box reads the section.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(ProgramRegKey(AppExeName(), QStringLiteral("User\\History\\Odd")), true));
        reg.WriteString(QStringLiteral("TJ0"), QStringLiteral("kept"));
        reg.WriteInteger(QStringLiteral("TJ1"), 7);
    }
    auto* odd = new TEditComboBox(&w);
    odd->SetHistoryRoot(QStringLiteral("User\\History\\Odd"));
    // Loads directly, without a visit by focus.
    odd->LoadHistory();
    ASSERT_EQ(odd->count(), 1);
    EXPECT_EQ(odd->itemText(0), QStringLiteral("kept"));

    // colour: a changed text shows the change colour
    combo->SetInitText(QStringLiteral("abc"));
    // SetInitText sets the text that later edits are compared with, so right after it the
    // background is still white.
    EXPECT_EQ(combo->lineEdit()->palette().color(QPalette::Base), QColor(Qt::white));
    combo->setEditText(QStringLiteral("abd"));
    EXPECT_EQ(QColorToColor(combo->lineEdit()->palette().color(QPalette::Base)), 12766718);
}

TEST(AsmTextDlg, HostPageFillsTheListAndGetsItsMessages)
{
    // Collects the dialog's messages so that the test can count them, with no message box waiting
    // for an answer. It has to exist before the first search.
    TScopedPrompt prompt;
    TSearchPage page;
    TAsmTextDlg* dlg = TAsmTextDlg::RunSearchDlg(&page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg, 60000));
    EXPECT_EQ(TAsmTextDlg::RunSearchDlg(&page), dlg);  // one at a time
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("搜索"));
    EXPECT_FALSE(dlg->FindResult->isVisible());

    dlg->Edit1->setEditText(QStringLiteral("   "));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(page.msgs.empty());  // an empty key does nothing

    dlg->Edit1->setEditText(QStringLiteral(" 甲 "));
    dlg->SchTypeGroup->button(1)->setChecked(true);
    dlg->rbDirectGroup->button(1)->setChecked(true);
    dlg->CBCase->setChecked(false);
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    // The key reaches the page without its blanks. The list has one entry, so the earlier click
    // with blanks sent nothing.
    ASSERT_EQ(page.keys, QStringList({QStringLiteral("甲")}));
    EXPECT_EQ(dlg->FindResult->text(), QStringLiteral("查到：3 项"));
    EXPECT_TRUE(dlg->FindResult->isVisible());
    ASSERT_EQ(dlg->SchList->count(), 3);
    EXPECT_TRUE(dlg->SchList->isVisible());
    // The page reported 1, the first match after the starting position 0, and the dialog took it
    // over as its current position.
    EXPECT_EQ(dlg->CurPos(), 1);
    EXPECT_EQ(dlg->SearchPara().FsType, 1);
    EXPECT_TRUE(dlg->SearchPara().Down);
    EXPECT_FALSE(dlg->SearchPara().IngCase);
    QStringList lines;
    for (int i = 0; i < 3; ++i)
        lines << dlg->SchList->item(i)->text();
    // Looks for the text anywhere in the list, so the test does not depend on the order of the
    // lines.
    EXPECT_TRUE(lines.contains(QStringLiteral("甲多行")));
    EXPECT_TRUE(prompt->Calls().empty());
    TestEnv::SaveScreenshot(dlg, QStringLiteral("asm-text-dlg"));
    EXPECT_EQ(dlg->grab().toImage().pixelColor(3, 262), QColor(0xA6, 0xCA, 0xF0));  // sky blue

    // a line of the list shows its entity
    QListWidgetItem* line = dlg->SchList->findItems(QStringLiteral("乙甲"), Qt::MatchExactly).value(0);
    ASSERT_TRUE(line);
    const QRect r = dlg->SchList->visualItemRect(line);
    // The click goes to the viewport because visualItemRect is given in viewport coordinates.
    QTest::mouseClick(dlg->SchList->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(page.shown.size(), 1u);
    EXPECT_EQ(page.shown[0], page.entities[1].get());

    // a key with one match, searched twice: the second time there is nothing new
    dlg->Edit1->setEditText(QStringLiteral("丙"));
    // The page answers 3 to both clicks. The first time that is a new position; the second time it
    // equals CurPos, and the dialog says that nothing was found although the label still shows one
    // match.
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(dlg->CurPos(), 3);
    EXPECT_TRUE(prompt->Calls().empty());
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("找不到匹配的图形"));
    EXPECT_EQ(prompt->Calls()[0].Caption, QStringLiteral("提示"));
    EXPECT_EQ(dlg->FindResult->text(), QStringLiteral("查到：1 项"));

    // no match empties and hides the list
    dlg->Edit1->setEditText(QStringLiteral("无"));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(dlg->SchList->isVisible());
    // The second message: with no match at all the same prompt appears again.
    EXPECT_EQ(prompt->Calls().size(), 2u);

    // Gives the dialog a known position, so the stored Left checked below must be 123.
    dlg->move(123, 145);
    QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
    flushDeletes();
    // The end of the search is the last thing the page hears, after the searches and the shown
    // entity.
    EXPECT_EQ(page.msgs.back(), DOCMSG_TXSEARCHEND);
    EXPECT_EQ(TAsmTextDlg::Current(), nullptr);
    TRegSysIni& ini = RegSysIni();
    EXPECT_EQ(ini.ReadString(kSection, QStringLiteral("Key"), QString()), QStringLiteral("无"));
    EXPECT_EQ(ini.ReadInteger(kSection, QStringLiteral("SchType"), -1), 1);
    EXPECT_EQ(ini.ReadInteger(kSection, QStringLiteral("SchDir"), -1), 1);
    EXPECT_FALSE(ini.ReadBoolean(kSection, QStringLiteral("IngCase"), true));
    EXPECT_EQ(ini.ReadInteger(kSection, QStringLiteral("Left"), -1), 123);

    // the next dialog starts from the stored settings
    TSearchPage page2;
    TAsmTextDlg* next = TAsmTextDlg::RunSearchDlg(&page2);
    EXPECT_EQ(next->Edit1->currentText(), QStringLiteral("无"));
    EXPECT_EQ(next->SchTypeGroup->checkedId(), 1);
    EXPECT_FALSE(next->CBCase->isChecked());
    // The key and options come back from the settings, but the position does not: a new dialog
    // searches from the beginning.
    EXPECT_EQ(next->CurPos(), 0);
    TAsmTextDlg::Hide();
    flushDeletes();
}

TEST(AsmTextDlg, HostWindowGetsTheWindowMessages)
{
    TScopedPrompt prompt;
    std::vector<uint32_t> msgs;
    QString key;
    // A host given by window handle gets the parameters through lParam and answers by changing
    // them in place; the return value is 0 and wParam is unused. There is no entity list on this
    // path.
    TWindowHandle host([&](uint32_t msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        msgs.push_back(msg);
        if (msg == WM_TXSEARCH) {
            EXPECT_EQ(wParam, 0u);
            auto* para = reinterpret_cast<TTxSearchPara*>(lParam);
            key = para->Key;
            // The position starts at 0, so the answer is 10. It differs from CurPos, which the
            // dialog takes as a match, and no message appears.
            para->RetPos = para->CurPos + 10;
        }
        return 0;
    });
    TAsmTextDlg* dlg = TAsmTextDlg::RunSearchDlg(host.Handle());
    dlg->Edit1->setEditText(QStringLiteral("key"));
    QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(key, QStringLiteral("key"));
    EXPECT_EQ(dlg->CurPos(), 10);
    EXPECT_TRUE(prompt->Calls().empty());
    dlg->close();
    flushDeletes();
    // The whole sequence is compared, so an extra or repeated message would fail here too.
    EXPECT_EQ(msgs, (std::vector<uint32_t>{WM_TXSEARCH, WM_TXSEARCHEND}));
}

TEST(AsmTextDlg, ModalRunReturnsItsParameters)
{
    // RunSearchPara does not return until the dialog is closed, so the test has to act from
    // inside. The hook starts a zero timer that fires once the modal loop runs. With dlg as its
    // context, the timer is dropped if the dialog is gone by then.
    TAsmTextDlg::OnModalShown = [](TAsmTextDlg* dlg) {
        QTimer::singleShot(0, dlg, [dlg] {
            dlg->Edit1->setEditText(QStringLiteral(" 风管 "));
            dlg->SchTypeGroup->button(3)->setChecked(true);
            dlg->rbDirectGroup->button(0)->setChecked(true);
            dlg->CBCase->setChecked(true);
            QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
        });
    };
    TTxSearchPara para;
    EXPECT_TRUE(TAsmTextDlg::RunSearchPara(para));
    // Each field comes from a control set in the timer: the trimmed key, the ID of the checked
    // search type, and direction button 0 as not down. In the earlier test button 1 meant down.
    EXPECT_EQ(para.Key, QStringLiteral("风管"));
    EXPECT_EQ(para.FsType, 3);
    EXPECT_FALSE(para.Down);
    EXPECT_TRUE(para.IngCase);
    EXPECT_EQ(para.NrType, 0);

    // Replaces the hook for the second run, where the other button closes the dialog and the
    // result is false.
    TAsmTextDlg::OnModalShown = [](TAsmTextDlg* dlg) {
        QTimer::singleShot(0, dlg, [dlg] { QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton); });
    };
    EXPECT_FALSE(TAsmTextDlg::RunSearchPara(para));
    // The hook is static and would otherwise stay in force for later modal runs in the same
    // program.
    TAsmTextDlg::OnModalShown = nullptr;
    EXPECT_EQ(TAsmTextDlg::Current(), nullptr);
    // Trimmed before comparing, so the check holds whether the key was stored with its blanks or
    // without.
    EXPECT_EQ(RegSysIni().ReadString(kSection, QStringLiteral("Key"), QString()).trimmed(), QStringLiteral("风管"));
}
