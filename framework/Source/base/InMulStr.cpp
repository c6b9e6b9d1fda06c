/*
 * Runs a modal dialog with a memo and hands the edited text back to the caller. The caller's text
 * uses CR LF between lines, the memo uses LF, and InputMulStr converts in both directions around
 * exec().
 */
#include "InMulStr.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

TInMulStrsDlg::TInMulStrsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("输入文字"));
    setFixedSize(444, 269);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(16, 24, 409, 185);
    BitBtn1 = new QPushButton(QStringLiteral("确认"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(248, 224, 81, 27);
    BitBtn2 = new QPushButton(QStringLiteral("放弃"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(344, 224, 81, 27);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // rect().center() is half the dialog's size, so subtracting it puts the dialog's middle on the
    // middle of the work area.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool InputMulStr(const QString& caption, QString& text)
{
    TInMulStrsDlg dlg;
    if (!caption.isEmpty())
        dlg.setWindowTitle(caption);
    dlg.Memo1->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // "a\nb" comes back as "a\r\nb"; a final line break survives as an empty last part.
    text = dlg.Memo1->toPlainText().split(QLatin1Char('\n')).join(QStringLiteral("\r\n"));
    return true;
}
