/*
 * Builds a fixed-size modal dialog with one list and two buttons, and wraps it in a function that
 * returns the picked text. The confirm button starts disabled and follows the list's selection, so
 * both ways of accepting, button and double click, need a selected line. Cancelling gives an empty
 * string, the same result as accepting without a usable line.
 */
#include "SelectStrs.h"

#include "StdCtrls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

TSelectStringsDlg::TSelectStringsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选择字段"));
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(374, 237);
    ListBox1 = new TListBox(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->SetItemHeight(12);
    ListBox1->setGeometry(8, 8, 358, 185);
    BitBtn1 = new QPushButton(QStringLiteral("确认"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(196, 202, 80, 26);
    BitBtn1->setEnabled(false);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("放弃"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(286, 202, 80, 26);
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { ListBox1Click(); });
    // A double click accepts like the button, so it obeys the same enabled state.
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] {
        if (BitBtn1->isEnabled())
            accept();
    });
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TSelectStringsDlg::ListBox1Click() { BitBtn1->setEnabled(!ListBox1->selectedItems().isEmpty()); }

QString SelectString(const QString& caption, const QStringList& list)
{
    TSelectStringsDlg dlg(QApplication::activeWindow());
    if (!caption.isEmpty())
        dlg.setWindowTitle(caption);
    dlg.ListBox1->SetItems(list);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    const int i = dlg.ListBox1->ItemIndex();
    // A list widget can keep a current row after its selection is cleared, so both are tested
    // before the item is read.
    return i >= 0 && !dlg.ListBox1->selectedItems().isEmpty() ? dlg.ListBox1->item(i)->text() : QString();
}
