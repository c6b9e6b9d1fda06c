/*
 * Shows a single modeless reminder with two buttons and keeps it above other windows while it is
 * visible. A call to RunRemindForm creates the dialog or brings the existing one forward; both
 * buttons close it, closing deletes it, and the destructor clears the shared pointer so that a
 * later call builds a new one. The show and hide events run the timer that raises it. As with all
 * Qt widgets, this belongs on the GUI thread, and the pointer has no lock.
 */
#include "ReminderForm.h"

#include "LogUtils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {
TreminderForm* reminderForm = nullptr;
}

TreminderForm::TreminderForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("提示"));
    // Closing frees the object, so an instance must be created with new, never on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    // The question stays above other windows until it is answered.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    FKeepOnTop = new QTimer(this);
    FKeepOnTop->setInterval(250);
    connect(FKeepOnTop, &QTimer::timeout, this, [this] { raise(); });
    resize(337, 130);
    const QString pad(6, u' ');
    lblHint = new QLabel(pad + QStringLiteral("\r\n") + pad + QStringLiteral("您已成功安装Halvoran造价云盘\r\n\r\n") + pad +
                             QStringLiteral("启用新功能需要重启电脑，是否立即重启？"),
                         this);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    lblHint->setStyleSheet(QStringLiteral("QLabel { color: green; font-weight: bold; }"));
    btnRestart = new QPushButton(QStringLiteral("立即重启"), this);
    btnRestart->setObjectName(QStringLiteral("btnRestart"));
    btnRestart->setStyleSheet(QStringLiteral("QPushButton { color: red; font-weight: bold; }"));
    btn1 = new QPushButton(QStringLiteral("稍后再说"), this);
    btn1->setObjectName(QStringLiteral("btn1"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnRestart);
    buttons->addWidget(btn1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblHint, 1);
    layout->addLayout(buttons);
    // The file manager here loads the extension without a new session, so
    // "restart now" only closes the reminder.
    connect(btnRestart, &QPushButton::clicked, this, [this] {
        TLogUtils::Info(QString(), QStringLiteral("RemindForm"), QStringLiteral("restart not needed on this system"));
        close();
    });
    connect(btn1, &QPushButton::clicked, this, &QWidget::close);
    // Subtracting half the dialog's size turns the screen's centre into a top-left corner: at 337
    // x 130, a centre of (959, 519) gives (791, 455).
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void TreminderForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    FKeepOnTop->start();
}

void TreminderForm::hideEvent(QHideEvent* e)
{
    // Without this, a hidden dialog would go on calling raise() four times a second.
    FKeepOnTop->stop();
    QDialog::hideEvent(e);
}

TreminderForm::~TreminderForm()
{
    // The constructor is public, so a dialog made outside RunRemindForm must not clear the pointer
    // to the shared one.
    if (reminderForm == this)
        reminderForm = nullptr;
}

TreminderForm* TreminderForm::Instance() { return reminderForm; }

void TreminderForm::RunRemindForm()
{
    if (!reminderForm)
        reminderForm = new TreminderForm;
    reminderForm->show();
    reminderForm->raise();
    reminderForm->activateWindow();
}
