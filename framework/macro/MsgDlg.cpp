/*
 * Builds the fixed-size progress window of a running macro and feeds its message line and gauge;
 * pressing the interrupt button stops nothing itself, it only leaves a rejected result and a
 * hidden window behind.
 */
#include "MsgDlg.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

TRunMsgDlg::TRunMsgDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("正在运行"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(347, 106);
    Label1 = new QLabel(QStringLiteral("已经完成"), this);
    Label1->move(16, 16);
    Label1->resize(317, 16);
    Gauge1 = new QProgressBar(this);
    Gauge1->setGeometry(16, 36, 317, 21);
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    CancelBtn = new QPushButton(QStringLiteral("中断"), this);
    CancelBtn->setGeometry(140, 72, 70, 24);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    if (QScreen* s = QApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

// Clamped because QProgressBar ignores a value outside its range: with 0..100, 130 shows as 100.
void TRunMsgDlg::SetProgress(int v) { Gauge1->setValue(std::clamp(v, Gauge1->minimum(), Gauge1->maximum())); }

// A negative maximum becomes 0, and a 0..0 range makes QProgressBar show a busy indicator.
void TRunMsgDlg::SetMax(int v) { Gauge1->setMaximum(std::max(v, 0)); }

void TRunMsgDlg::SetMsg(const QString& text)
{
    Label1->setText(text);
    // Lets a click on the interrupt button arrive while the macro holds the thread, so
    // CancelBtnClick can run inside this call.
    QApplication::processEvents();
}

void TRunMsgDlg::CancelBtnClick()
{
    setResult(QDialog::Rejected);
    hide();
}
