// TRunMsgDlg: the progress dialog of a running macro, with a message line,
// a gauge and an interrupt button that hides it.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TRunMsgDlg : public QDialog {
    Q_OBJECT
public:
    explicit TRunMsgDlg(QWidget* parent = nullptr);

    void SetProgress(int v);
    void SetMax(int v);
    void SetName(const QString& caption) { setWindowTitle(caption); }
    // Sets the message line and lets the application serve what is pending.
    void SetMsg(const QString& text);

    QLabel* Label1;
    QProgressBar* Gauge1;
    QPushButton* CancelBtn;

    void CancelBtnClick();
};
