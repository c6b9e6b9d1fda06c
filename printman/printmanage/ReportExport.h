// The batch export of checked reports: pages counted once for the batch
// total "连续总页数", then every report written to one PDF file with
// outlines, one workbook or one workbook per report, on the output device
// that stands in for the program's current print device for the run.
#pragma once

#include "PrintTableBase.h"

#include <QStringList>

#include <functional>
#include <vector>

class TPrintTreeTblRec;
class TProgressFrm;
class TExcelDevice;

class TDoc;

enum TBatchOutputKind { bokPdf, bokExcel };

// The print table of a report row: its data table (RefTable, "table@child")
// is looked up in the row's document, else in Doc; the print service makes
// the table of the row's PrintDef over it, titled with the report's name.
// Null when there is no row, data table or table; the caller owns it.
TPrintTableBase* CreateRecPrintTable(TPrintTreeTblRec* Rec, TDoc* Doc);

class TReportExporter {
public:
    // Builds a report's print table (the caller's lookup of data tables); the exporter owns it.
    using TTableBuilder = std::function<TPrintTableBase*(TPrintTreeTblRec* Rec)>;

    explicit TReportExporter(TTableBuilder Builder);
    ~TReportExporter();

    // All checked reports to Target: a PDF file, a workbook (OneWorkbook) or
    // a folder of workbooks. Done, stopped, or failed (failures were shown
    // and logged, the reports named).
    TPrintRunResult RunBatchOutput(const std::vector<TPrintTreeTblRec*>& Recs, const QString& Target,
                                   TBatchOutputKind Kind, bool OneWorkbook);

    // Sheet names: "*", "?", "\", "/", ":", "[" and "]" dropped; over 30
    // characters the head, "~" and the last "SheetNameRightLen" characters.
    static QString CleanSheetName(const QString& Text);
    // The record's sheet name, numbered when already used in this batch; at most 31 characters.
    QString UniqueSheetName(TPrintTreeTblRec* Rec);
    // The pages a report prints: its print table built and paginated; 0 without a table.
    int ReportPages(TPrintTreeTblRec* Rec);
    // The full folder with a trailing "/", created with its parents.
    static QString PrepareOutputDir(const QString& Folder);
    // A report's workbook in Folder: its title without blanks, control
    // characters and characters no file name may hold, numbered when the
    // batch already wrote that name.
    QString ReportFileName(const QString& Folder, const QString& Title);

    // Options of the Excel output dialog.
    bool CBNoPageEx = false;
    bool CBGcIDEx = true;
    QStringList FSheetNames;

    // Called with true before a run and false after it (the dialog disables its commands).
    std::function<void(bool Running)> OnRunning;
    // Tests: called before each report of each pass (1 counting, 2 collecting, 3 output, 4 outline).
    std::function<void(int Pass, int Index, TProgressFrm* Progress)> OnStep;
    // The progress window of the running batch, null otherwise.
    TProgressFrm* Progress() const { return FProgress; }
    // The per-report files written by the last run, in order.
    const QStringList& WrittenFiles() const { return FWrittenFiles; }

private:
    void CreateExcelOutput(const QString& FileName);
    bool FinishExcel(QStringList& Failures);

    TTableBuilder FBuilder;
    TProgressFrm* FProgress = nullptr;
    std::shared_ptr<TExcelDevice> FExcel;
    QStringList FFileNames;
    QStringList FWrittenFiles;
};
