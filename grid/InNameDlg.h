// Small modal dialogs around table pages: a line of text (TInNameDlg), the
// same with a list to choose from (TInNameDlgExt) and a one-line message
// (TShowMsgDlg), with the functions that show them. There is no help system:
// the help buttons stay hidden and help contexts are taken and ignored.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TInNameDlg : public QDialog {
public:
    explicit TInNameDlg(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;
};

class TInNameDlgExt : public QDialog {
public:
    explicit TInNameDlgExt(QWidget* parent = nullptr);

    QLabel* Label1;
    QComboBox* CBox1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;
};

class TShowMsgDlg : public QDialog {
public:
    explicit TShowMsgDlg(QWidget* parent = nullptr);

    QLabel* Label1;
    QPushButton* OKBtn;
    QPushButton* HelpBtn;

protected:
    bool event(QEvent* e) override;
};

// Asks for a line of text. An empty Prompt shows "系数". On OK Text takes the
// edit's text and the answer is true; otherwise Text stays.
bool InputNameDlg(const QString& Caption, const QString& Prompt, const QString& Initial, QString& Text,
                  int HelpContext = 0);
// The entered text, or empty text when cancelled.
QString InputName(const QString& Caption, const QString& Prompt, const QString& Initial, int HelpContext = 0);
// The combo variant; Items (when given) becomes the list. Empty text when cancelled.
QString InputTableName(const QString& Caption, const QString& Prompt, const QString& Initial,
                       const QStringList* Items = nullptr, int HelpContext = 0);
// Shows Text with an OK button; answers 0.
int ShowMsgDlg(const QString& Text, int HelpContext = 0);
