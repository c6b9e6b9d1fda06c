// Helpers of the table-group GUI tests: answering the modal dialogs the
// group menus open (table selection, name input) the way a user would.
#pragma once

#include "InNameDlg.h"
#include "SelectTableDlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace groupgui {

inline void SetText(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Runs steps once a modal dialog of type D is up and active; a dialog left open is rejected.
template <class D>
void OnDialog(std::function<void(D*)> steps)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, steps] {
        auto* dlg = dynamic_cast<D*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        (void)QTest::qWaitForWindowExposed(dlg, 60000);
        steps(dlg);
        if (dlg->isVisible())
            dlg->reject();
    });
    poll->start(20);
}

// Picks the kind shown as kindText in the table-selection dialog, names the table and presses OK.
inline void ChooseKind(const QString& kindText, const QString& name, const QString& label,
                       std::function<void(TSelectTableDlg*)> look = {})
{
    OnDialog<TSelectTableDlg>([=](TSelectTableDlg* dlg) {
        QTreeWidget* tree = dlg->TreeView1;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == kindText)
                tree->setCurrentItem(tree->topLevelItem(i));
        SetText(dlg->TableName, name);
        SetText(dlg->DspLabel, label);
        if (look)
            look(dlg);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
}

// Types text into the name dialog and presses OK.
inline void AnswerName(const QString& text, QString* prompt = nullptr)
{
    OnDialog<TInNameDlg>([=](TInNameDlg* dlg) {
        if (prompt)
            *prompt = dlg->Label1->text();
        SetText(dlg->Edit1, text);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
}

}  // namespace groupgui
