// The batch print dialog "报表打印": the reports of a project as a check-box
// tree on the left, a page preview of the current report on the right, and
// the commands that print or export the current or all checked reports.
#pragma once

#include "PrintTableBase.h"
#include "ReportExport.h"
#include "PrintManTree.h"
#include "WindowMessages.h"

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QScrollArea;
class QSplitter;
class QToolButton;
class TCanvasDevice;
class TDoc;
class TPrintManTable;
class TPrintTreeTbl;
class TPrintTreeTblRec;

constexpr uint32_t WM_PRINTTREECHANGED = 2048;
constexpr uint32_t WM_PREVIEWZOOM = 2097;

// One preview page: numbered by its tag from 0, painted by the dialog.
class TPreviewBox : public QWidget {
public:
    TPreviewBox(QWidget* parent, int tag);
    ~TPreviewBox() override;
    int Tag;
    std::function<void(TPreviewBox*)> OnPaint;
    std::function<void()> OnClick;
    // The zoomed resolution of the box's canvas font.
    int PixelsPerInch = 96;
    // The canvas and device of the current paint (the table keeps the device until rebound).
    std::unique_ptr<TCanvas> Canvas;
    std::unique_ptr<TCanvasDevice> Device;
    // What the canvas measures on between paints.
    QImage Scratch{8, 8, QImage::Format_RGB32};

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class TPringRptDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPringRptDlg(QWidget* parent = nullptr);
    ~TPringRptDlg() override;

    // The window messages the tree and the zoom command send.
    HWND Handle() const { return FHandle->Handle(); }

    // The print table of a row, or null.
    TPrintTableBase* CreateRecPrintTable(TPrintTreeTblRec* rec);
    // Shows a table (owned from here) in the preview; null empties it.
    void SetPreviewTable(TPrintTableBase* table);
    void LayoutPreview();
    void ShowPreviewPage(int n);
    void UpdateDialogButtons();
    void ToggleZoom();
    std::vector<TPrintTreeTblRec*> GetCheckedRecs() const;
    bool HasCheckedRecs() const;
    TPrintRunResult RunBatchOutput(const QString& target, TBatchOutputKind kind, bool oneWorkbook);
    // Follows the tree's current row (message 2048).
    void TreeChanged();

    void PrintSelBtnClick();
    void PrintBtnClick();
    void SaveExcelClick();
    void SaveCurExcelClick();
    void btnSavePDFClick();
    void BtnSaveCurPDFClick();
    void SetupBtnClick();
    void QuitBtnClick() { reject(); }
    void CBRateClick();
    void BtnFullClick();
    void ZoomBtnClick();
    void FirstPageClick();
    void PrvPageClick();
    void NextPageClick();
    void LastPageClick();
    void PreViewBtnClick();

    // The rows the tree shows: its current row and its checked rows in tree
    // order; the host sets these when it docks the tree.
    std::function<TPrintTreeTblRec*()> OnCurrentRec;
    std::function<std::vector<TPrintTreeTblRec*>()> OnCheckedRecs;
    // The tree's control, disabled while a batch runs.
    QWidget* TreeControl = nullptr;
    // Docks a print tree (which outlives the dialog's use of it) into the left
    // panel in place of the one docked, and sets the three above from it; null undocks.
    void DockTree(TPrintTreeTbl* tree);
    // The dialog's own tree, docked from the start; empty until a caller fills it.
    TPrintTreeTbl* PrintTreeTbl() const { return FPrintTreeTbl.get(); }

    TPrintManTable* FTable = nullptr;
    TDoc* FDoc = nullptr;
    // The project's name (the file's base name).
    QString ProjectName;
    TPrintTableBase* printtbl() const { return FPrintTbl.get(); }
    double prate = 1;
    int wid = 0, hi = 0;
    int PageCount = 0;
    bool FInPrinting = false;
    int FOutExcelType = 3;
    bool CBGcIDEx = true, CBNoPageEx = false;
    int FShowRowCnt = 1, FShowColCnt = 1;
    const std::vector<TPreviewBox*>& PaintList() const { return FPaintList; }
    TReportExporter& Exporter() { return *FExporter; }

    QWidget* LeftPanel;
    QSplitter* Splitter1;
    QToolButton *PrintSelBtn, *PrintBtn, *SaveExcel, *SaveCurExcel, *btnSavePDF, *BtnSaveCurPDF, *SetupBtn,
        *SaveDefBtn, *DesignBtn, *QuitBtn, *HelpBtn;
    QComboBox* CBRate;
    QToolButton *BtnFull, *ZoomBtn, *FirstPage, *PrvPage, *NextPage, *LastPage;
    QScrollArea* ScrollBox1;
    QWidget* Panel2;
    TPreviewBox* PaintBox1;
    QLabel* Status;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void PaintBox1Paint(TPreviewBox* box);
    void ScrollBox1Resize();
    void RefreshPages();
    int ScreenPixelsPerInch() const;
    // The save dialog of an output; empty when cancelled.
    QString AskSaveFile(const QString& name, const QString& ext, const QString& filter);
    // Where save dialogs open: the folder last saved in, else the documents folder.
    static QString SaveStartFolder();
    // Tells where a finished output went.
    static void TellOutput(const QString& where);
    void SetRunning(bool running);
    void ExportShown(bool excel);

    std::unique_ptr<TWindowHandle> FHandle;
    TPrintTreePtr FPrintTreeTbl;
    TPrintTreeTbl* FDockedTree = nullptr;
    std::unique_ptr<TPrintTableBase> FPrintTbl;
    std::vector<TPreviewBox*> FPaintList;
    std::unique_ptr<TReportExporter> FExporter;
    QList<QWidget*> FCommands;
};

