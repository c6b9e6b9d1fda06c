// The page setup window of user-defined reports: paper, orientation, margins,
// scale, row height, start page, page head and foot, and the report's
// watermark picture with its position. It edits a copy of the page
// description and gives it back only on OK; the page settings file is not
// touched (the description is the one stored with the report).
#pragma once

#include "PageInfo.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TSpinButton;
class TSpinEditEx;
class TUserDefReportBase;

class TPageForm : public QDialog {
    Q_OBJECT
public:
    explicit TPageForm(QWidget* parent = nullptr);
    ~TPageForm() override;

    // The report's paper with its watermark: true when OK gave both back.
    static bool Run(TPageInfo* paper, TUserDefReportBase* DsgTbl);
    // A page description alone: no watermark, head and foot, scale, row height or "表格满页".
    static bool Run(TPageInfo* paper);
    // Called with every form Run shows, once it is on screen (tests drive the form through it).
    static std::function<void(TPageForm*)> OnShown;

    // Fills the controls from paper (copied) and, when given, the report's watermark.
    void Setup(TPageInfo* paper, TUserDefReportBase* DsgTbl);
    // The controls into the copy (what OK does before the copy is given back).
    void StoreControls();
    TPageInfo* Paper() const { return FPaper.get(); }

    // Printable width and height in 0.1 mm from the current edit texts.
    void GetPrintSize(int& W, int& H) const;
    // The watermark picture's size in 0.1 mm (60 x 60 without an existing
    // file); false, after "不支持的图片格式" or the reading error, when the file
    // cannot be taken.
    bool GetPictureSize(const QString& fileName, int& w, int& h);
    // One of the seven position buttons, 0 "左上" .. 6 "中心".
    void PlaceWaterMark(int where);
    // A chosen picture file, as the "…" button takes it.
    void ChooseWaterFile(const QString& fileName);

    // The pickers; the defaults show the file and font dialogs.
    std::function<QString()> OnPickWaterFile;
    std::function<QString()> OnPickImageFile;
    std::function<bool(QFont&)> OnPickFont;

    int WaterX = 0;
    int WaterY = 0;
    // Pixels kept between the preview frame and the picture in it.
    int Offset = 3;

    QTabWidget* Tabs = nullptr;
    QWidget* tsPage = nullptr;
    QWidget* tsWater = nullptr;
    QWidget* tsHeadFoot = nullptr;
    QComboBox* cbPaper = nullptr;
    QLineEdit* edPaperWidth = nullptr;
    QLineEdit* edPaperHeight = nullptr;
    QRadioButton* rbPortrait = nullptr;
    QRadioButton* rbLandscape = nullptr;
    QLineEdit* edTop = nullptr;
    QLineEdit* edBottom = nullptr;
    QLineEdit* edLeft = nullptr;
    QLineEdit* edRight = nullptr;
    TSpinButton* spTop = nullptr;
    TSpinButton* spBottom = nullptr;
    TSpinButton* spLeft = nullptr;
    TSpinButton* spRight = nullptr;
    QLabel* lbRate = nullptr;
    QLineEdit* edRate = nullptr;
    TSpinButton* spRate = nullptr;
    QLabel* lbHg = nullptr;
    QLineEdit* edHg = nullptr;
    TSpinButton* spHg = nullptr;
    QCheckBox* cbBgmy = nullptr;
    TSpinEditEx* seStartPage = nullptr;

    QLineEdit* edWaterFile = nullptr;
    QPushButton* btWaterFile = nullptr;
    QFrame* pnPreview = nullptr;
    QLabel* imgWater = nullptr;
    QPushButton* btWaterPos[7] = {};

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
    QPushButton* btFont = nullptr;
    QPushButton* btPageNum = nullptr;
    QPushButton* btPageCount = nullptr;
    QPushButton* btDate = nullptr;
    QPushButton* btTime = nullptr;
    QPushButton* btImage = nullptr;

    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* BuildPageTab();
    QWidget* BuildWaterTab();
    QWidget* BuildHeadFootTab();
    void ApplyPaperChoice(int index);
    void LeaveRate();
    void LeaveHg();
    void LeaveMargin(QLineEdit* ed);
    QPlainTextEdit* FocusedMemo() const;
    // Appends a page macro: with a blank before it unless the text is empty or ends with one.
    void AddMacroText(const QString& text, bool blankIntoEmpty);
    // Shows the picture file in the preview at the given picture size (0.1 mm).
    void ShowPicture(const QString& fileName, int w, int h);
    void MovePreview(int hPos, int vPos);
    void PlacePreviewFromPosition();

    std::unique_ptr<TPageInfo> FPaper;
    bool FWithReport = false;
    bool FPreviewPlaced = false;
};
