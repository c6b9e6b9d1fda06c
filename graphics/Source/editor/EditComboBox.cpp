/*
 * Keeps an editable combo box coloured by whether its text still equals the initial one, and keeps
 * its list in the registry. Entering the box rebuilds the list from the registry section and
 * leaving it writes the list back, so boxes that share a section see each other's entries. The
 * list is changed with signals blocked, and the typed text is put back afterwards.
 */
#include "EditComboBox.h"

#include "Graphics.h"
#include "Registry.h"
#include "SysIni.h"

#include <QFocusEvent>
#include <QLineEdit>

#include <algorithm>

TEditComboBox::TEditComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& t) { TextChanged(t); });
}

void TEditComboBox::SetInitText(const QString& v)
{
    FInitText = v;
    setEditText(v);
    TextChanged(v);
}

void TEditComboBox::SetChangeColor(TColor v)
{
    FChangeColor = v;
    TextChanged(currentText());
}

void TEditComboBox::TextChanged(const QString& text)
{
    const QColor c = text.trimmed() != FInitText ? ColorToQColor(FChangeColor) : QColor(Qt::white);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, c);
    setPalette(pal);
    if (lineEdit())
        lineEdit()->setPalette(pal);
}

QString TEditComboBox::HistorySection() const
{
    if (!FHistoryRoot.isEmpty())
        return FHistoryRoot;
    // Without a root of its own the section depends on the window's class name and objectName(),
    // so renaming either starts a new history.
    if (const QWidget* owner = parentWidget())
        return QStringLiteral("Users\\") + QString::fromLatin1(owner->window()->metaObject()->className()) +
               QLatin1Char('\\') + objectName();
    return QStringLiteral("Users\\EditHistory\\") + objectName();
}

void TEditComboBox::LoadHistory()
{
    const QString text = currentText();
    TRegIniFile ini(ProgramRegKey(AppExeName()));
    const QString section = HistorySection();
    QStringList names;
    ini.ReadSection(section, names);
    // clear() would empty the edit line and report it as a change; the text is saved above and
    // restored after unblocking.
    blockSignals(true);
    clear();
    for (const QString& name : names) {
        // a value of another type, put there by hand, is no entry
        try {
            addItem(ini.ReadString(section, name, QString()));
        } catch (const Exception&) {
        }
    }
    setCurrentIndex(-1);
    blockSignals(false);
    setEditText(text);
}

void TEditComboBox::SaveHistory()
{
    const QString text = currentText().trimmed();
    if (!text.isEmpty() && !text.endsWith(QStringLiteral("[+]"))) {
        const int at = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        blockSignals(true);
        if (at < 0) {
            insertItem(0, text);
        } else if (at > 0) {
            // An entry used again moves to the top instead of appearing twice.
            removeItem(at);
            insertItem(0, text);
        }
        setCurrentIndex(-1);
        blockSignals(false);
        setEditText(text);
    }
    TRegIniFile ini(ProgramRegKey(AppExeName()));
    const QString section = HistorySection();
    // Only TJ0 to TJ9 are written; with 12 items the last two are not.
    for (int i = 0; i < std::min(count(), MaxHistory); ++i)
        ini.WriteString(section, QStringLiteral("TJ") + QString::number(i), itemText(i));
}

void TEditComboBox::focusInEvent(QFocusEvent* e)
{
    // Opening the drop-down list also moves the focus, hence the popup test.
    QComboBox::focusInEvent(e);
    if (FAutoHistory && e->reason() != Qt::PopupFocusReason)
        LoadHistory();
}

void TEditComboBox::focusOutEvent(QFocusEvent* e)
{
    QComboBox::focusOutEvent(e);
    if (FAutoHistory && e->reason() != Qt::PopupFocusReason)
        SaveHistory();
}
