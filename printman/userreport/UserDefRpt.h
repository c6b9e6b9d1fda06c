// The user-defined report as an editable data page (class id 1003): the
// report in its own view (TUDefRptTblView, UDefRptView.h), its popup menu
// with saving and loading report files and the page-data export, and the
// preview over the data of its macro function "GetPrintData" or its template.
#pragma once

#include "UserDefReport.h"

#include <functional>
#include <memory>

struct TFileDialogParams;
class TUDefRptTblView;
class TUserDefPrintTable;

class TUserDefReport : public TUserDefReportBase {
    KV_CLASS(TUserDefReport)
public:
    static constexpr int32_t ClassId = 1003;
    // Registers the page kind with the object registry (also done at start-up).
    static void Register();

    // Popup menu tags of the report's own commands.
    enum : int { tagRptSeparator = 8930, tagSaveReport = 8931, tagLoadReport = 8932, tagSavePageData = 8933 };

    TUserDefReport();
    ~TUserDefReport() override;

    // Developer mode, set by the host: the system panel shows and saving writes a system report.
    bool Develope() const { return FDevelope; }
    void SetDevelope(bool v) { FDevelope = v; }
    bool ShowHightBtn = false;

    // ---- the page's view
    QWidget* CreateView(QWidget* Owner) override;
    void SetView(QWidget* View) override;
    QWidget* GetToolBar() override;
    void FormView() override;
    void DoCreatePickWindow(TDrawGrid* Grid, TListBox*& ctrl) override;
    QMenu* CreatePopMenu(QObject* Owner) override;
    void MenuPopup(QMenu* Menu) override;
    void PopMenuClick(QAction* Item) override;
    QString GetDisplayData(int Row, int Col) override;
    QString OnGetHintsStr(int Row, int col) override;
    TUDefRptTblView* RptView() const;

    // A number format: "#,##0." or "0.", one "0" per decimal, "_(" for a
    // source format in parentheses, "%" for one ending in "%", ";[zero]".
    static QString GetFormatStr(const QString& souFormat, int decimals, bool thousands, const QString& zeroText);

    // ---- report files
    // The save dialog's settings: ".pRpt" in the template folder in developer
    // mode, else ".uRpt" with the report's file name.
    TFileDialogParams SaveReportDialogParams() const;
    // True when a file was written.
    bool SaveReportFileClick();
    void LoadReportFileClick();
    // Loads a report file into this page; on failure "调入报表模板失败：" and the name.
    bool LoadReportFile(const QString& fileName);

    // ---- page-data export (menu 8933)
    void SavePageDataClick();
    // The report expanded over data (the template's data when empty), its pages
    // written to xmlFile and its HTML beside it; a copy is expanded so that the
    // report stays as designed. False when the data has no data root.
    bool ExportPageData(const QString& xmlFile, const QString& data);

    // ---- preview
    // The data the preview expands: "GetPrintData" fills a "QzDataPacket"
    // element when the macros define it, else the template's data. Empty with
    // error set when the macro fails; empty without error when there is none.
    QString PreviewData(QString& error);
    // The print table over the preview's data; nil (error set when the data
    // could not be had) when there is nothing to preview.
    std::unique_ptr<TUserDefPrintTable> CreatePreviewTable(QString& error);
    // Builds the print table and shows it through the print service; a failing
    // macro shows its error and previews nothing.
    bool PreviewReport();

private:
    bool FDevelope = false;
};

// The file dialogs of the report's commands; tests replace it. save tells a
// save dialog (which asks before overwriting) from an open dialog.
using TRptFileDialog = std::function<bool(const TFileDialogParams& p, bool save, QString& file)>;
TRptFileDialog& RptFileDialog();

// The page setup of the report's paper (the page form); true on OK.
bool ShowPageForm(TUserDefReportBase* report);
