// TEValModDlg: evaluates an expression with the debugger's interpreter (the
// variables of a paused macro are visible) and gives a macro variable a new
// value. The expressions typed are kept as a history of up to 10 entries.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class TMacro;

class TEValModDlg : public QDialog {
    Q_OBJECT
public:
    explicit TEValModDlg(TMacro* macro, QWidget* parent = nullptr);
    ~TEValModDlg() override;

    QComboBox* Exp;
    QPlainTextEdit* Memo1;
    QComboBox* NewVal;
    QToolButton* CalBtn;
    QToolButton* ModifyBtn;
    QToolButton* HelpBtn;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;

    void CalBtnClick();
    void ModifyBtnClick();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void UpdateButtons();

    int ErrorNum = 0;
    TMacro* FMacro;
};

// The dialog on the interpreter, modal; freed when it closes.
void ShowEValModDlg(TMacro* macro);

// The text of a value as the debugger shows it: Null, True/False, an 8-bit
// or 16-bit string in double quotes, an object as nil or its kind, anything else as text.
class Variant;
QString DebugValueText(const Variant& v);
// Evaluates text on the interpreter with its error event held back and the
// evaluator's error state reset afterwards; false on an evaluation error.
bool DebugEvaluate(TMacro* macro, const QString& text, Variant& value);
