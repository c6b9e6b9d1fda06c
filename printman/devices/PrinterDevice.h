// The concrete devices on the printer object and on any canvas, the head and
// foot line print tables make, the progress window of printing, the print
// loop over pages, and the program's current print device.
#pragma once

#include "PageInfoBase.h"
#include "PrintDevice.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

// Prints on the printer object: the program's, or one over a given QPrinter
// (a preview dialog's). Its offsets put drawing coordinate (0, 0) at the
// corner of the paper instead of the corner of the printable area.
class TPrinterDevice : public TPrintDeviceBase {
public:
    // printer: not owned; null is the program's printer object.
    explicit TPrinterDevice(TPrinter* printer = nullptr, const TFontInstalledQuery& query = {});
    // A device over its own printer object on qprinter (not owned).
    explicit TPrinterDevice(QPrinter* qprinter, const TFontInstalledQuery& query = {});
    ~TPrinterDevice() override;

    void NewPage() override;
    void Abort() override;
    void BeginDoc() override;
    void EndDoc() override;
    QString GetTitle() override;
    void SetTitle(const QString& Title) override;
    int GetPageWidth() override;
    int GetPageHeight() override;
    void SetOrientation(TPrinterOrientation Orientation) override;
    TCanvas* GetCanvas() override;
    int GetPrinterIndex() override;
    void SetPrinterIndex(int Index) override;
    // The output file: a PDF file instead of the printer while it is set.
    QString GetFileName() override;
    void SetFileName(const QString& FileName) override;

    TPrinter* Printer() const { return FPrinter; }
    // Recomputes the offsets and page size from what the printer reports.
    void UpdatePrinterOffsets();

    struct TOffsets {
        int X = 0;
        int Y = 0;
        // The page: the whole paper, or the printable area when the paper is unknown.
        int PageWidth = 0;
        int PageHeight = 0;
    };
    // The arithmetic of the offsets on the sizes a printer reports.
    static TOffsets ComputeOffsets(const TPrinterGeometry& g);

protected:
    void DrawChars(TCanvas* c, int y, const QString& run, const std::vector<int>& xs) override;

private:
    std::unique_ptr<TPrinter> FOwnPrinter;
    TPrinter* FPrinter;
    int FPageWidth = 0;
    int FPageHeight = 0;
};

// Draws exactly where it is told on the one canvas it was given.
class TCanvasDevice : public TPrintDeviceBase {
public:
    TCanvasDevice(TCanvas* Canvas, int Width, int Height, const TFontInstalledQuery& query = {});
    TCanvas* GetCanvas() override { return FCanvas; }
    int GetPageWidth() override { return FPageWidth; }
    int GetPageHeight() override { return FPageHeight; }

private:
    TCanvas* FCanvas;
    int FPageWidth;
    int FPageHeight;
};

// The head or foot line of print tables: 1 cm from the paper edge when new.
class TPageHeadFoot : public TPageHeadFootBase {
    KV_CLASS(TPageHeadFoot)
public:
    TPageHeadFoot();
};

// The small window shown while pages go to the printer; hidden by "中断".
class TRunPrintDlg : public QDialog {
    Q_OBJECT
public:
    explicit TRunPrintDlg(QWidget* parent = nullptr);
    void SetPageCount(int n) { FPageCount = n; }
    void SetPageNum(int k);
    void SetName(const QString& name);
    QLabel* Label() const { return FLabel; }
    QPushButton* StopButton() const { return FStop; }

private:
    int FPageCount = 0;
    QLabel* FLabel;
    QPushButton* FStop;
};

// Prints pageCount pages on device, drawPage(k) drawing page k, with the
// progress window shown; the user's "中断" aborts the document. A failure
// aborts too, puts the printer index back and reports "打印错：" and why.
// True when every page was printed.
bool PrintPages(IPrintDevice& device, const QString& title, int pageCount, const std::function<void(int)>& drawPage);

// The program's current print device: a printer device from program start;
// outputs to other devices put theirs in for their duration.
IPrintDevicePtr DefaultPrinterDevice();
void SetDefaultPrinterDevice(IPrintDevicePtr device);
// Made at the start of the programs that carry the report engine.
void CreateDefaultPrinterDevice();
// The current print device forgets the text layouts it made, so that the
// next table is laid out from a cold start (as a new device would be).
void ClearDefaultPrinterTextFits();
