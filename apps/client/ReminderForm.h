// The reminder shown after the shell extension has been registered.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

class TreminderForm : public QDialog {
public:
    explicit TreminderForm(QWidget* parent = nullptr);
    ~TreminderForm() override;

    // Shows the program's one reminder without waiting, creating it when there is none.
    static void RunRemindForm();
    // The reminder on screen; nil when none is open.
    static TreminderForm* Instance();

    QLabel* lblHint;
    QPushButton* btnRestart;
    QPushButton* btn1;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // Raises the question again over windows raised later, also where no
    // window manager keeps it above them.
    QTimer* FKeepOnTop;
};
