/*
 * Checks that full-width characters entered in an input box turn into their ASCII forms while
 * cursor, selection and undo survive. The first test sends input method events to boxes whose
 * change signals call the formatter, so the text is rewritten while it is being entered. The
 * second calls the formatter directly on a box with a selection.
 */
#include "AzInputBox.h"

#include "TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// What an input method does when the user picks full-width text.
void Commit(QWidget* w, const QString& text)
{
    QInputMethodEvent ev;
    ev.setCommitString(text);
    QApplication::sendEvent(w, &ev);
}

} // namespace

TEST(AzInputBox, TypedTextBecomesAscii)
{
    // Without a QApplication no widget can be created, so the test stops here.
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr) << "no display";
    QWidget w;
    auto* form = new QFormLayout(&w);
    auto* edit = new QLineEdit(&w);
    auto* combo = new QComboBox(&w);
    combo->setEditable(true);
    combo->addItems({QStringLiteral("DN100"), QStringLiteral("DN150")});
    auto* fixedCombo = new QComboBox(&w);
    fixedCombo->addItems({QStringLiteral("ＡＢ"), QStringLiteral("x")});
    form->addRow(QStringLiteral("规格"), edit);
    form->addRow(QStringLiteral("管径"), combo);
    form->addRow(QStringLiteral("类型"), fixedCombo);
    // The formatter runs inside the change signal of the very box it rewrites, so its own change
    // can come back through the same signal.
    QObject::connect(edit, &QLineEdit::textChanged, [edit] { TAzInputBox::FormatInputBoxText(edit); });
    QObject::connect(combo, &QComboBox::editTextChanged, [combo] { TAzInputBox::FormatInputBoxText(combo); });
    w.resize(360, 140);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));

    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    Commit(edit, QStringLiteral("ＤＮ１００，"));
    EXPECT_EQ(edit->text(), QStringLiteral("abDN100,"));
    // Each full-width character becomes one ASCII character: 2 typed and 6 committed put the
    // cursor at 8.
    EXPECT_EQ(edit->cursorPosition(), 8);
    // Typing in the middle keeps the cursor where the user is.
    edit->setCursorPosition(2);
    // An ideographic space and full stop, inserted at 2, become " ." and leave the cursor at 4.
    Commit(edit, QStringLiteral("　。"));
    EXPECT_EQ(edit->text(), QStringLiteral("ab .DN100,"));
    EXPECT_EQ(edit->cursorPosition(), 4);
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_EQ(edit->text(), QStringLiteral("ab .xDN100,"));
    // Undo still works on the edit box.
    EXPECT_TRUE(edit->isUndoAvailable());

    combo->setFocus();
    combo->lineEdit()->selectAll();
    Commit(combo->lineEdit(), QStringLiteral("ＤＮ２００"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("DN200"));

    // A non-editable combo box and any other sender are left alone.
    TAzInputBox::FormatInputBoxText(fixedCombo);
    // Its full-width item stays, as the user cannot type into this box.
    EXPECT_EQ(fixedCombo->currentText(), QStringLiteral("ＡＢ"));
    QLabel label(QStringLiteral("ＡＢ"));
    TAzInputBox::FormatInputBoxText(&label);
    TAzInputBox::FormatInputBoxText(nullptr);
    EXPECT_EQ(label.text(), QStringLiteral("ＡＢ"));

    TestEnv::SaveScreenshot(&w, QStringLiteral("azinput-box"));
}

TEST(AzInputBox, SelectionIsKept)
{
    QLineEdit edit;
    edit.setText(QStringLiteral("ＡＢＣＤ"));
    edit.setSelection(3, -2);  // "ＢＣ" selected backwards, cursor at 1
    TAzInputBox::FormatInputBoxText(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("ABCD"));
    EXPECT_EQ(edit.selectedText(), QStringLiteral("BC"));
    EXPECT_EQ(edit.cursorPosition(), 1);

    edit.setText(QStringLiteral("ＡＢＣＤ"));
    // Selected forwards this time, so the cursor belongs at the end, 3, and not at the start.
    edit.setSelection(0, 3);
    TAzInputBox::FormatInputBoxText(&edit);
    EXPECT_EQ(edit.selectedText(), QStringLiteral("ABC"));
    EXPECT_EQ(edit.cursorPosition(), 3);
}
