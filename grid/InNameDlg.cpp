/*
 * Builds three small fixed-size modal dialogs and runs them for callers who want a line of text, a
 * table name or a message shown. The constructors share helpers for the form, the buttons and the
 * prompt label, then place their own controls at pixel positions. Each function creates its dialog
 * on the stack, fills in the texts after construction and calls exec. The input functions read the
 * control afterwards, while the dialog still exists.
 */
#include "InNameDlg.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// Fixed size, the forms' font, centred on the screen.
void SetUpForm(QDialog* dlg, const QString& caption, int w, int h)
{
    dlg->setWindowTitle(caption);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    dlg->setFont(font);
    dlg->setFixedSize(w, h);
    // The size must be fixed before this, since half of it is subtracted from the screen's centre.
    // On a free area of 1920 x 1080 a 382 x 106 form goes to (959 - 190, 539 - 52) = (769, 487).
    // Without a primary screen the position is left to the system.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dlg->move(screen->availableGeometry().center() - dlg->rect().center());
}

QPushButton* Button(QDialog* dlg, const char* name, const QString& text, const QRect& r)
{
    auto* b = new QPushButton(text, dlg);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(r);
    return b;
}

// OK and Cancel close the dialog; Help has nothing to show.
void WireButtons(QDialog* dlg, QPushButton* ok, QPushButton* cancel, QPushButton* help)
{
    // OK ends exec with Accepted, the value the input functions test; cancel is null for the
    // message dialog, which has no such button.
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    if (cancel)
        QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    ok->setDefault(true);
    help->hide();
}

QLabel* RightLabel(QDialog* dlg, const QRect& r)
{
    auto* l = new QLabel(QStringLiteral("名称"), dlg);
    l->setObjectName(QStringLiteral("Label1"));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setGeometry(r);
    return l;
}

} // namespace

TInNameDlg::TInNameDlg(QWidget* parent) : QDialog(parent)
{
    SetUpForm(this, QStringLiteral("输入费用表名称"), 382, 106);
    Label1 = RightLabel(this, QRect(8, 20, 72, 21));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(88, 20, 281, 21);
    OKBtn = Button(this, "OKBtn", QStringLiteral("确认"), QRect(112, 64, 75, 25));
    CancelBtn = Button(this, "CancelBtn", QStringLiteral("放弃"), QRect(200, 64, 75, 25));
    HelpBtn = Button(this, "HelpBtn", QStringLiteral("帮助"), QRect(288, 64, 75, 25));
    WireButtons(this, OKBtn, CancelBtn, HelpBtn);
    Edit1->setFocus();
}

TInNameDlgExt::TInNameDlgExt(QWidget* parent) : QDialog(parent)
{
    SetUpForm(this, QStringLiteral("输入表格名称"), 420, 109);
    Label1 = RightLabel(this, QRect(8, 20, 72, 21));
    CBox1 = new QComboBox(this);
    CBox1->setObjectName(QStringLiteral("CBox1"));
    CBox1->setEditable(true);
    CBox1->setCompleter(nullptr);  // no automatic completion
    CBox1->setInsertPolicy(QComboBox::NoInsert);
    CBox1->setGeometry(88, 20, 313, 22);
    OKBtn = Button(this, "OKBtn", QStringLiteral("确认"), QRect(150, 66, 75, 25));
    CancelBtn = Button(this, "CancelBtn", QStringLiteral("放弃"), QRect(238, 66, 75, 25));
    HelpBtn = Button(this, "HelpBtn", QStringLiteral("帮助"), QRect(326, 66, 75, 25));
    WireButtons(this, OKBtn, CancelBtn, HelpBtn);
    CBox1->setFocus();
}

TShowMsgDlg::TShowMsgDlg(QWidget* parent) : QDialog(parent)
{
    SetUpForm(this, QStringLiteral("警告"), 321, 103);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(16, 24);
    OKBtn = Button(this, "OKBtn", QStringLiteral("确认"), QRect(123, 64, 75, 25));
    HelpBtn = Button(this, "HelpBtn", QStringLiteral("帮助"), QRect(232, 64, 75, 25));
    WireButtons(this, OKBtn, nullptr, HelpBtn);
    OKBtn->setFocus();
}

// The text arrives after construction, so the label is measured when the dialog is shown or
// activated. A label 101 wide in the 321 wide form moves to x = (321 - 101) / 2 = 110; its y
// stays.
bool TShowMsgDlg::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) {
        Label1->adjustSize();
        Label1->move((width() - Label1->width()) / 2, Label1->y());
    }
    return QDialog::event(e);
}

bool InputNameDlg(const QString& Caption, const QString& Prompt, const QString& Initial, QString& Text,
                  int HelpContext)
{
    (void)HelpContext;
    TInNameDlg dlg;
    if (!Caption.isEmpty())
        dlg.setWindowTitle(Caption);
    dlg.Label1->setText(Prompt.isEmpty() ? QStringLiteral("系数") : Prompt);
    dlg.Edit1->setText(Initial);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    Text = dlg.Edit1->text();
    return true;
}

// An empty answer can mean cancelled or confirmed with an empty line; callers who must tell these
// apart need InputNameDlg.
QString InputName(const QString& Caption, const QString& Prompt, const QString& Initial, int HelpContext)
{
    QString text;
    return InputNameDlg(Caption, Prompt, Initial, text, HelpContext) ? text : QString();
}

QString InputTableName(const QString& Caption, const QString& Prompt, const QString& Initial,
                       const QStringList* Items, int HelpContext)
{
    (void)HelpContext;
    TInNameDlgExt dlg;
    if (!Caption.isEmpty())
        dlg.setWindowTitle(Caption);
    if (!Prompt.isEmpty())
        dlg.Label1->setText(Prompt);
    if (Items)
        dlg.CBox1->addItems(*Items);
    // Set after the list is filled, because adding items to an empty combo box selects the first
    // one. Initial need not be in the list, as the box is editable.
    dlg.CBox1->setCurrentText(Initial);
    return dlg.exec() == QDialog::Accepted ? dlg.CBox1->currentText() : QString();
}

int ShowMsgDlg(const QString& Text, int HelpContext)
{
    (void)HelpContext;
    TShowMsgDlg dlg;
    dlg.Label1->setText(Text);
    dlg.exec();
    return 0;
}
