// The user agreement shown before the first start of the client.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;
class QTextBrowser;

// The page korvane-cloud serves when the ini names no other.
QString DefaultAgreementUrl();

class TUserAgreementDlg : public QDialog {
public:
    explicit TUserAgreementDlg(QWidget* parent = nullptr);

    // True at once when the agreement was accepted before; otherwise shows it
    // and returns whether the user accepted it now (then it is not shown again).
    static bool RunAGreementDlg();

    QTextBrowser* wbAgreement;
    QCheckBox* chkAgree;
    QPushButton* btnOK1;

private:
    // Fetches the page off the main thread; the browser shows it when it arrives.
    void Navigate(const QString& url);
};
