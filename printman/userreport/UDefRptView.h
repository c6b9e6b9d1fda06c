// The window of a user-defined report ("报表视图"): the report grid under a
// centimetre ruler, a tool bar of formatting, page-type, range and binding
// commands, and an option panel behind a splitter whose button folds it.
#pragma once

#include "Out.h"
#include "ReportTableAdv.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class TAdvDrawGrid;
class TColorButton;
class TMyComboBox;
class TSplitterEx;
class TSplitterExHost;
class TUserDefReport;

// The ruler's track cursor: a dotted vertical line at its x position. It is
// painted over the ruler by the ruler's own paint (no XOR), so showing and
// hiding it only asks the ruler to repaint.
class TAixeCursor : public TTrackCursor {
public:
    explicit TAixeCursor(QWidget* surface) : TTrackCursor(nullptr), FSurface(surface) {}
    void ShowAt(double x);
    void HideCursor();
    bool Shown() const { return FShown; }
    double X() const { return FX; }
    // Draws the line on out when shown: black dots over a white brush.
    void Paint(TOut* out, double top, double bottom) const;

private:
    QWidget* FSurface;
    bool FShown = false;
    double FX = 0;
};

// The paint box of the ruler.
class TRulerBox : public QWidget {
public:
    explicit TRulerBox(QWidget* parent) : QWidget(parent) {}
    std::function<void(QPainter&)> OnPaint;

protected:
    void paintEvent(QPaintEvent* e) override;
};

class TUDefRptTblView : public QWidget {
    Q_OBJECT
public:
    explicit TUDefRptTblView(QWidget* parent = nullptr);
    ~TUDefRptTblView() override;

    // A window of its own on a report file (".uRpt" or ".pRpt"), owning its
    // report; nil after the message "调入报表模板失败：" when it does not load.
    static TUDefRptTblView* OpenReportWindow(const QString& fileName, bool develope);
    // A window of its own on an empty report over an XML data template; nil
    // after the same message when the template has no data root or is wrong.
    static TUDefRptTblView* NewReportWindow(const QString& templateFile, bool develope);

    void SetTable(TUserDefReport* table);
    TUserDefReport* Table() const { return FTable; }
    // A report file was loaded into the table: options, ruler and title again.
    void ReportLoaded();
    void UpdateCaption();

    // ---- commands
    void SetShowHightTool(bool show);
    void edTitleChange(QObject* sender);
    void OnUpdateCellStatus(TObject* Sender, ReportTableAdv::TCell* cell);
    void BtnPickListClick();
    void BtnMacroClick();
    void PageBtnClick();
    void BtnPreViewClick();
    void SplitterEx1SizeBtnClick();
    void BtnClearBoundClick();
    void BtnFitPageClick();
    void edFormatChange() {}

    // ---- the ruler
    // Draws the ruler on out over a paint box of width x height pixels.
    void DrawRuler(TOut* out, int height);
    void PBTitlePaint(QPainter& painter);
    // The x of the paper's printable width in ruler units (tenths of a millimetre).
    int PrintableWidthUnits() const;
    // The width of the columns scrolled out on the left, in ruler units: where the ruler's origin moved.
    double ScrolledUnits() const;

    // The report grid and the controls, by their names.
    TAdvDrawGrid* FGrid = nullptr;
    QWidget* FontTooBar = nullptr;
    QWidget* ClientPanel = nullptr;
    TRulerBox* PBTitle = nullptr;
    TSplitterExHost* Splitter = nullptr;
    TSplitterEx* SplitterEx1 = nullptr;
    QScrollArea* OpPanel = nullptr;
    QWidget* UserPanel = nullptr;
    QWidget* SystemPanel = nullptr;

    TMyComboBox* CBFontName = nullptr;
    QComboBox* CBFontSize = nullptr;
    QToolButton *BtnFontBold = nullptr, *BtnFontItalic = nullptr, *BtnFontUnder = nullptr;
    TColorButton *BtnBrushColor = nullptr, *btnColor = nullptr;
    QToolButton *BtnTextLeft = nullptr, *BtnTextMid = nullptr, *BtnTextRight = nullptr;
    QToolButton *BtnTextTop = nullptr, *BtnTextCenter = nullptr, *BtnTextBottom = nullptr;
    QToolButton* BtnBoundLine = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QToolButton *BtnCombine = nullptr, *BtnWrap = nullptr, *AddDecBtn = nullptr, *DecDecBtn = nullptr;
    QComboBox* CBFormat = nullptr;
    QToolButton *BtnHead = nullptr, *BtnBody = nullptr, *BtnFoot = nullptr, *BtnPageBottom = nullptr;
    QToolButton *BtnNewPage = nullptr, *BtnPageTotal = nullptr, *BtnTotal = nullptr, *BtnPageMy = nullptr;
    QToolButton *BtnAutoSplit = nullptr, *BtnNoTotal = nullptr, *BtnColRange = nullptr;
    QToolButton *BtnRowExt = nullptr, *BtnDisRowExt = nullptr, *BtnColExt = nullptr;
    QToolButton *BtnEnModify = nullptr, *BtnPickList = nullptr, *BtnMacro = nullptr;
    QToolButton *PageBtn = nullptr, *BtnPreView = nullptr;
    QWidget *Spt2 = nullptr, *Spt3 = nullptr;

    QCheckBox* CbTotal2 = nullptr;
    QComboBox* cbBomType = nullptr;
    QCheckBox* ChShowToolHi = nullptr;
    QCheckBox* CbColor = nullptr;
    QLineEdit* edTitle = nullptr;
    QComboBox* cbFL = nullptr;
    QComboBox* cbXgTable = nullptr;
    QLineEdit* edFunName = nullptr;
    QLineEdit* edPrintDef = nullptr;
    QCheckBox *HzTable = nullptr, *SubHzTable = nullptr, *SysSource = nullptr, *IsFxTab = nullptr;
    QCheckBox *cbTotalFmt = nullptr, *cbBodyMy = nullptr;

    std::unique_ptr<TAixeCursor> FAixeCursor;
    std::unique_ptr<TOut> FTitleWin;
    bool NeedSetWin = true;
    int OpPanelWid = 180;
    bool InUpdateForm = false;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void FormCreate();
    void BuildToolBar();
    void BuildOptionPanel();
    void FillOptions();
    QToolButton* AddButton(QWidget* bar, const QString& name, const QString& caption, const QString& hint,
                           bool checkable, std::function<void()> onClick);

    static TUDefRptTblView* ShowOwned(std::unique_ptr<TUserDefReport> report);

    TUserDefReport* FTable = nullptr;
    std::unique_ptr<TUserDefReport> FOwnedTable;
    TCanvas FTitleCanvas;
};
