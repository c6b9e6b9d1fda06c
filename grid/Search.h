// TSearchDlg: finds the next cell of a grid table page whose shown (or
// stored) text contains the search text, walking by rows or by columns,
// forwards, backwards or over the whole table, and moves the grid there.
// The last search texts are kept in the settings and offered in a list.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TBaseTable;
class TGridTable;

class TSearchDlg : public QDialog {
public:
    explicit TSearchDlg(QWidget* parent = nullptr);
    ~TSearchDlg() override;

    // One search step: the history, the walk, the grid moved or the message shown.
    void BitBtn1Click();
    bool CellMatches(int row, int col);
    bool SearchForward();
    bool SearchBackward();

    QLabel* Label1;
    QComboBox* Edit1;
    QLabel* Label2;
    QComboBox* SchType;
    QLabel* Label3;
    QComboBox* CBContext;
    QCheckBox* CBCase;
    QRadioButton* RBUp;
    QRadioButton* RBDown;
    QRadioButton* RadioButton1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

    TGridTable* FTable = nullptr;

    static constexpr int kHistoryRead = 30;

private:
    bool Walk(bool forward);

    // The state of one step.
    int R = 0, C = 0;
    bool FValueMode = true;
    bool FCaseSensitive = true;
    QString FPattern;
    int FFoundRow = 1, FFoundCol = 0;
};

// Shows the search dialog on Table when it is a grid table page.
void ShowSearchDlg(TBaseTable* Table);
