// The page setup dialog of one print type's section of the page settings
// file, and the decimal spin edit it uses.
#pragma once

#include "PageInfo.h"

#include <QDialog>
#include <QLineEdit>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;

// Two small arrow buttons, up over down.
class TSpinButton : public QWidget {
    Q_OBJECT
public:
    explicit TSpinButton(QWidget* parent = nullptr);
    QToolButton* UpButton() const { return FUp; }
    QToolButton* DownButton() const { return FDown; }

signals:
    void UpClick();
    void DownClick();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QToolButton* FUp;
    QToolButton* FDown;
};

// A single-line edit of a decimal number with a spin button at its right edge.
class TSpinEditEx : public QLineEdit {
    Q_OBJECT
public:
    explicit TSpinEditEx(QWidget* parent = nullptr);

    // The text as a number; MinValue when it is none.
    double Value() const;
    // Clamped to MinValue ... MaxValue unless the two are equal.
    void SetValue(double v);
    double MinValue() const { return FMinValue; }
    double MaxValue() const { return FMaxValue; }
    void SetMinValue(double v) { FMinValue = v; }
    void SetMaxValue(double v) { FMaxValue = v; }
    double Increment() const { return FIncrement; }
    void SetIncrement(double v) { FIncrement = v; }
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool v) { FEditorEnabled = v; }
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool v) { FAutoSelect = v; }
    TSpinButton* Button() const { return FButton; }

    void UpClick();
    void DownClick();

signals:
    // A key or click refused.
    void Beeped();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void Beep();
    double Clamped(double v) const;

    double FMinValue = 0;
    double FMaxValue = 0;
    double FIncrement = 1.0;
    TSpinButton* FButton;
    bool FEditorEnabled = true;
    bool FAutoSelect = true;
};

// The number at the start of an edit's text: trimmed on the left, cut to 10
// characters, its leading run of digits and "."; 0 when that is no number.
double GetVal(const QString& text);

class TSetPageDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSetPageDlg(QWidget* parent = nullptr);
    ~TSetPageDlg() override;

    // The print type edited; set before the dialog is shown.
    int PageType = 0;
    TPageInfo* PageInfo() const { return FPageInfo.get(); }

    // Opens the dialog for a print type modally; true when "确认" saved it.
    static bool Execute(int pageType, QWidget* parent = nullptr);

    // Asks for a picture file ("图片"); the default shows the file dialog.
    std::function<QString()> OnPickImageFile;
    // Edits a font ("字体"); false when cancelled. The default shows the font dialog.
    std::function<bool(QFont&)> OnPickFont;

    // Fills the controls from the settings file (also done when shown).
    void LoadPage();
    // "确认": the controls into the description and the file.
    void SavePage();

    // The working values.
    double vtop = 0, vBottom = 0, vLeft = 0, vRight = 0, vRate = 0, vHg = 0;

    // Controls, by tab.
    QTabWidget* Tabs = nullptr;
    QLineEdit* edTop = nullptr;
    QLineEdit* edBottom = nullptr;
    QLineEdit* edLeft = nullptr;
    QLineEdit* edRight = nullptr;
    QLineEdit* edRate = nullptr;
    QLineEdit* edHg = nullptr;
    TSpinButton* spTop = nullptr;
    TSpinButton* spBottom = nullptr;
    TSpinButton* spLeft = nullptr;
    TSpinButton* spRight = nullptr;
    TSpinButton* spRate = nullptr;
    TSpinButton* spHg = nullptr;
    QRadioButton* rbPortrait = nullptr;
    QRadioButton* rbLandscape = nullptr;
    QCheckBox* cbBgmy = nullptr;
    QComboBox* cbTitleFont = nullptr;
    QComboBox* cbFont = nullptr;
    QComboBox* cbHeadFont = nullptr;
    TSpinEditEx* seTitleRate = nullptr;
    TSpinEditEx* seFontRate = nullptr;
    TSpinEditEx* seHeadRate = nullptr;

    QCheckBox* cbUserPaper = nullptr;
    QLabel* lbPaper = nullptr;
    QComboBox* cbPaper = nullptr;
    QLabel* lbPaperWidth = nullptr;
    QLabel* lbPaperHeight = nullptr;
    QLineEdit* edPaperWidth = nullptr;
    QLineEdit* edPaperHeight = nullptr;
    QCheckBox* cbMergePage = nullptr;
    QGroupBox* gbMerge = nullptr;
    QRadioButton* rbMergeUserDef = nullptr;
    QRadioButton* rbMergeRowCol = nullptr;
    QLineEdit* edVPaperWidth = nullptr;
    QLineEdit* edVPaperHeight = nullptr;
    TSpinEditEx* seRowCnt = nullptr;
    TSpinEditEx* seColCnt = nullptr;
    QLineEdit* edMergeWidth = nullptr;

    QComboBox* cbHeadLine = nullptr;
    QComboBox* cbFootLine = nullptr;
    QLineEdit* edHeadPos = nullptr;
    QLineEdit* edFootPos = nullptr;
    TSpinButton* spHeadPos = nullptr;
    TSpinButton* spFootPos = nullptr;
    QPlainTextEdit* mmHeadLeft = nullptr;
    QPlainTextEdit* mmHeadMid = nullptr;
    QPlainTextEdit* mmHeadRight = nullptr;
    QPlainTextEdit* mmFootLeft = nullptr;
    QPlainTextEdit* mmFootMid = nullptr;
    QPlainTextEdit* mmFootRight = nullptr;
    QPushButton* btPageNum = nullptr;
    QPushButton* btPageCount = nullptr;
    QPushButton* btDate = nullptr;
    QPushButton* btTime = nullptr;
    QPushButton* btImage = nullptr;
    QPushButton* btFont = nullptr;

    TSpinEditEx* seStartPage = nullptr;
    TSpinEditEx* seExcelPageRate = nullptr;
    TSpinEditEx* seExcelXRate = nullptr;
    TSpinEditEx* seExcelYRate = nullptr;

    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btHelp = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* BuildPageTab();
    QWidget* BuildPaperTab();
    QWidget* BuildHeadFootTab();
    QWidget* BuildOtherTab();
    // The memo of the head and foot texts that has the focus, or null.
    QPlainTextEdit* FocusedMemo() const;
    void InsertText(const QString& text);
    void ShowMargin(QLineEdit* ed, double v);
    // The paper list, its labels and the paper size: shown for a user paper.
    void ShowPaperControls(bool on);
    void ShowHg();

    std::unique_ptr<TPageInfo> FPageInfo;
    bool FLoaded = false;
};

// An edit and its spin button side by side.
QWidget* EditWithSpin(QLineEdit* edit, TSpinButton* spin);
// The font dialog on f; false when cancelled.
bool PickFontByDialog(QWidget* parent, QFont& f);
// The group of one head or foot line: line type, position with its spin
// buttons (stepping lineOf's position at once, down only while above 1) and
// the three text memos; captionCombo adds the caption as an idle list beside them.
QGroupBox* BuildHeadFootLine(const QString& caption, QObject* ctx, const std::function<TPageHeadFootBase*()>& lineOf,
                             bool captionCombo, QComboBox*& type, QLineEdit*& pos, TSpinButton*& spin,
                             QPlainTextEdit*& l, QPlainTextEdit*& m, QPlainTextEdit*& r);
// A line into its controls and back; faces pass through faceOf (an empty face leaves the memo's).
void ShowHeadFootLine(TPageHeadFootBase* line, const std::function<QString(const QString&)>& faceOf, QComboBox* type,
                      QLineEdit* pos, QPlainTextEdit* l, QPlainTextEdit* m, QPlainTextEdit* r);
void StoreHeadFootLine(TPageHeadFootBase* line, const std::function<QString(const QString&)>& faceOf, QComboBox* type,
                       QLineEdit* pos, QPlainTextEdit* l, QPlainTextEdit* m, QPlainTextEdit* r);

// The faces the font lists offer: the Chinese report faces, then the system's.
QStringList ReportFontNames();
