// The number format dialog of a designer cell ("单元格格式") and the grammar
// of its format strings: "[RMB]" prefix, "#,##0." or "0." base, one "0" per
// decimal, the last character "#" to drop trailing zeros, "_(" for negative
// numbers in brackets, "%" for percent and ";[text]" for what a zero shows.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TListBox;

struct TCellFormatParts {
    QString Rest;
    int Decimals = 0;
    QString ZeroText;
    bool Thousands = false;
    bool Percent = false;
    bool Brackets = false;
    bool TrailingZero = false;
    bool RMB = false;
};

TCellFormatParts ParseCellFormat(QString fmt);

class TCellFormat : public QDialog {
public:
    explicit TCellFormat(QWidget* parent = nullptr);

    void SetData(const QString& sou);
    QString GetFormatText() const;
    void lbFLClick();
    void SpDecChange();

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QLabel* Label1 = nullptr;
    TListBox* lbFL = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edFormat = nullptr;
    QLabel* Label4 = nullptr;
    QSpinBox* SpDec = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* cbZero = nullptr;
    QCheckBox* cbSplit = nullptr;
    QCheckBox* cbKh = nullptr;
    QCheckBox* cbLastZero = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    bool FFilling = false;
};
