// "数据输入定义": the data binding of one report cell, its kind and its
// definition text (a binding description, or a chart description for chart
// cells), edited on the page of its kind.
#pragma once

#include <QDialog>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

enum TDataBindType : int { dbtEdit, dbtPickList, dbtDataTime, dbtCheck, dbtRadio, dbtDialog, dbtChart, dbtGraph, dbtLabel };

class TDataBindDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDataBindDlg(QWidget* parent = nullptr);

    // Modal; on OK def and kind get the dialog's result.
    static bool Run(QString& def, TDataBindType& dataBindType);

    void Load(const QString& def, TDataBindType dataBindType);
    QString GetResult(TDataBindType& dataBindType) const;
    TDataBindType Kind() const;
    void SetKind(TDataBindType t);
    // The page of the kind; the axis fields hidden for a pie, the legend places shown with the legend.
    void UpdateVisibility();

    QButtonGroup* InputType = nullptr;
    QTabWidget* Pages = nullptr;
    // Page "输入".
    QPlainTextEdit* EdSource = nullptr;
    QLineEdit *cbGroup = nullptr, *edValId = nullptr, *EdValidity = nullptr, *EdRight = nullptr, *edHint = nullptr;
    QComboBox* ValType = nullptr;
    QCheckBox* CbEnEmpty = nullptr;
    QPlainTextEdit* edUDef = nullptr;
    // Page "图表".
    QComboBox *cbChartType = nullptr, *cbDataSourceType = nullptr, *cbChartTitleX = nullptr, *cbChartLegendX = nullptr,
              *cbChartLegendY = nullptr, *cbChartXLableRoate = nullptr;
    QCheckBox *cbChartShowLb = nullptr, *cbChartShowlegend = nullptr;
    QLineEdit *edChartTitle = nullptr, *edChartNodeX = nullptr, *edChartNodeY = nullptr, *edChartTitleX = nullptr,
              *edChartTitleY = nullptr, *edSvrAds = nullptr;
    QLabel *lbChartTitleX = nullptr, *lbChartTitleY = nullptr, *lbRotate = nullptr, *lbLegendX = nullptr,
           *lbLegendY = nullptr;
    // Page "图像" and page "标签".
    QComboBox* cbGraphType = nullptr;
    QPlainTextEdit *edUDefG = nullptr, *edUDefL = nullptr;
    QPushButton *OKBtn = nullptr, *CancelBtn = nullptr;
};
