// The memo dialog: shows a cell's memo page docked in a panel, with the
// buttons "确认" and "放弃"; its size is kept in the user's settings.
#pragma once

#include <QDialog>

class QPushButton;
class TBaseTable;
class TDoc;
struct TClassInfo;

class TModiMemoDlg : public QDialog {
public:
    explicit TModiMemoDlg(QWidget* AOwner = nullptr);
    ~TModiMemoDlg() override;

    // Docks the page's view into the panel (which initialises the page).
    void Load(TBaseTable* Table);
    TBaseTable* Table() const { return FTable; }

    QWidget* PanelMemo = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "确认"
    QPushButton* BitBtn2 = nullptr;  // "放弃"

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int r) override;

private:
    void LayoutControls();
    void BitBtn1Click();
    TBaseTable* FTable = nullptr;
};

// Shows Table (a new page of TableClass for Doc when Table is null) in the
// memo dialog; true when confirmed. A page made here and cancelled is freed
// and Table is null again; without Table and TableClass the answer is false.
bool EditMemoTable(TBaseTable*& Table, TDoc* Doc, const TClassInfo* TableClass);
// Frees the dialog kept from the last EditMemoTable.
void FreeMemoDlg();
// The dialog of the edit in progress (tests drive it), or null.
TModiMemoDlg* CurrentMemoDlg();
