#include "AzInputBox.h"

#include <QComboBox>
#include <QLineEdit>

void TAzInputBox::FormatInputBoxText(QObject* sender)
{
    QLineEdit* edit = qobject_cast<QLineEdit*>(sender);
    if (!edit) {
        if (auto* combo = qobject_cast<QComboBox*>(sender))
            edit = combo->lineEdit();  // null for a non-editable combo box
    }
    if (!edit)
        return;
    const QString text = edit->text();
    const QString formatted = GetFormatText(text);
    // Setting the same text again would only re-enter this handler.
    if (formatted == text)
        return;
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = selStart >= 0 ? static_cast<int>(edit->selectedText().size()) : 0;
    // One character stays one character, so the old positions still fit.
    edit->setText(formatted);
    if (selLength > 0) {
        if (cursor == selStart)  // selected backwards: the cursor stays at the start
            edit->setSelection(selStart + selLength, -selLength);
        else
            edit->setSelection(selStart, selLength);
    } else {
        edit->setCursorPosition(cursor);
    }
}
