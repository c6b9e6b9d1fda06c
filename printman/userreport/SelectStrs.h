// A modal choice of one string from a list ("选择字段").
#pragma once

#include <QDialog>
#include <QStringList>

class QPushButton;
class TListBox;

class TSelectStringsDlg : public QDialog {
public:
    explicit TSelectStringsDlg(QWidget* parent = nullptr);

    // OK is enabled exactly while a line is selected.
    void ListBox1Click();

    TListBox* ListBox1 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "确认"
    QPushButton* BitBtn2 = nullptr;  // "放弃"
};

// The chosen line, or empty when the dialog was cancelled; an empty caption keeps "选择字段".
QString SelectString(const QString& caption, const QStringList& list);
