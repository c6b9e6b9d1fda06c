// InputMulStr: asks the user for a text of several lines in a small dialog.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

class TInMulStrsDlg : public QDialog {
public:
    explicit TInMulStrsDlg(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // Cancel
};

// A non-empty caption replaces the dialog's; on OK the text becomes the
// memo's lines joined by CR LF and the answer is true; otherwise the text stays.
bool InputMulStr(const QString& caption, QString& text);
