/*
 * Builds the box that asks whether files deleted on the service should also go here, and hands the
 * choice to its owner through a callback. A button stores its answer in FAnswer and calls
 * accept(), which ends in done(); closing the box reaches done() with FAnswer still None. The box
 * deletes itself once closed, so its owner must not rely on a plain pointer to it.
 */
#include "MassDeleteDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TMassDeleteDlg::TMassDeleteDlg(int Files, const QStringList& Paths, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Halvoran造价云盘"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(460, 320);
    lblQuestion = new QLabel(QStringLiteral("云端删除了 %1 个文件，是否同步删除本机的这些文件？").arg(Files), this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    lblQuestion->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    auto* hint = new QLabel(QStringLiteral("删除：本机的这些文件移到回收站，可从回收站还原。\n"
                                           "保留：本机的文件不动，并重新上传到云端。"),
                            this);
    lstFiles = new QListWidget(this);
    lstFiles->setObjectName(QStringLiteral("lstFiles"));
    QStringList sorted = Paths;
    sorted.sort();
    lstFiles->addItems(sorted);
    btnDelete = new QPushButton(QStringLiteral("删除本机文件"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnKeep = new QPushButton(QStringLiteral("保留本机文件"), this);
    btnKeep->setObjectName(QStringLiteral("btnKeep"));
    // Enter keeps: removing is the answer that needs a deliberate click.
    btnKeep->setDefault(true);
    btnKeep->setAutoDefault(true);
    // Without auto-default, Enter still presses Keep even when the keyboard focus is on Delete.
    btnDelete->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnDelete);
    buttons->addWidget(btnKeep);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblQuestion);
    layout->addWidget(hint);
    layout->addWidget(lstFiles, 1);
    layout->addLayout(buttons);
    connect(btnDelete, &QPushButton::clicked, this, [this] {
        FAnswer = TMassDeleteAnswer::Delete;
        accept();
    });
    connect(btnKeep, &QPushButton::clicked, this, [this] {
        FAnswer = TMassDeleteAnswer::Keep;
        accept();
    });
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

// Accepting and rejecting both end here, which makes it the one place that reports. FAnswered is
// set before the callback runs, so a second call cannot deliver another answer. The box is closed
// first and is no longer in front of whatever the callback opens.
void TMassDeleteDlg::done(int r)
{
    QDialog::done(r);
    if (FAnswered)
        return;
    FAnswered = true;
    if (OnAnswer)
        OnAnswer(FAnswer);
}
