// The output device that writes a PDF file: pages are drawn through
// QPdfWriter (600 dpi, Flate) into a temporary file beside the target; Finish
// runs a finishing pass (viewer settings, document information, outlines,
// text extraction maps, encryption with the owner password of the settings)
// and puts the file in place of the target. The page range dialog of PDF and
// Excel outputs and the routine that prints a table through it.
#pragma once

#include "OutputFile.h"
#include "PrintDevice.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QRawFont>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPainter;
class QPdfWriter;
class QRadioButton;
class TPrintTableBase;

class TPdfEmfDevice : public TPrintDeviceBase {
public:
    static constexpr int Resolution = 600;

    // printer: whose printable area and orientation the pages take; null is
    // the program's printer object.
    explicit TPdfEmfDevice(const QString& pdfFileName, TPrinter* printer = nullptr);
    // Finishes a file nobody finished (a failure is logged), never throws.
    ~TPdfEmfDevice() override;

    QString GetDeviceName() override { return QStringLiteral("PDF"); }
    void NewPage() override;
    void Abort() override;
    // The document begins with the first BeginDoc and ends in Finish.
    void BeginDoc() override;
    void EndDoc() override {}
    QString GetTitle() override { return FTitle; }
    void SetTitle(const QString& Title) override { FTitle = Title; }
    int GetPageWidth() override;
    int GetPageHeight() override;
    void SetOrientation(TPrinterOrientation Orientation) override;
    TCanvas* GetCanvas() override { return &FCanvas; }

    // The sheet a page is, as the portrait sheet in pixels at Resolution:
    // the printer's paper, its printable area when the paper is unknown.
    static void SheetPixels(TPrinter& printer, int& Width, int& Height);
    // An outline entry going to a page (from 0), at top level (parent -1) or
    // under another entry; its id.
    int AddOutline(const QString& Title, int PageIndex, int Parent = -1);
    // Pages begun so far.
    int PageCount() const { return FPageCount; }
    TPrinterOrientation Orientation() const { return FOrientation; }

    // Ends the document, runs the finishing pass and replaces the target;
    // the target is left as it was when anything fails.
    TOutputStatus Finish();
    bool Finished() const { return FFinished; }

    // Tests: called right before the finished file replaces the target.
    std::function<void()> OnBeforeReplace;

    struct TOutline {
        QString Title;
        int PageIndex;
        int Parent;
    };

protected:
    // One glyph run per text run: the PDF gets one text object, not one per character.
    void DrawChars(TCanvas* c, int y, const QString& run, const std::vector<int>& xs) override;

private:
    void ApplyPageLayout();
    void EndPainting();

    QString FTarget;
    QString FTempFile;
    std::unique_ptr<QPdfWriter> FWriter;
    std::unique_ptr<QPainter> FPainter;
    QImage FScratch;
    TCanvas FCanvas;
    TPrinterOrientation FOrientation = poPortrait;
    int FPageWidth = 0;
    int FPageHeight = 0;
    int FPageCount = 0;
    bool FBegun = false;
    bool FAborted = false;
    bool FFinished = false;
    QDateTime FCreated;
    std::vector<TOutline> FOutlines;
};

// The finishing pass over a PDF file written by Qt: page mode and layout,
// information, outlines, ToUnicode maps that name each glyph by the
// character it was drawn for (else radicals and control codes turned into
// the ideographs and spaces they stand for), and AES-256
// encryption with an empty user password (printing and copying allowed).
struct TPdfFinishOptions {
    QString Title;
    QString Creator;
    QDateTime Created;
    QString OwnerPassword;
    std::vector<TPdfEmfDevice::TOutline> Outlines;
    // The characters each glyph was drawn for.
    TPdfGlyphTexts Glyphs;
};
void FinishPdfFile(const QString& source, const QString& target, const TPdfFinishOptions& options);

// Mends the ToUnicode maps of a PDF file Qt wrote (a printer's output file)
// in place, as the finishing pass does; throws on a file it cannot rewrite
// (Exception naming the file and the reason when the disk is full).
void MendPdfTextFile(const QString& file, const TPdfGlyphTexts& drawn = {});

// The ideograph a radical's code point stands for; the code point itself
// when it is none.
char32_t EquivalentUnifiedIdeograph(char32_t c);

// The owner password of PDF files: setting "System\Print" "PdfOwnerPassword".
QString PdfOwnerPassword();

// Page range and page-break choice of an output.
class TPrintToPDFDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPrintToPDFDlg(QWidget* parent = nullptr);
    QRadioButton* AllButton() const { return FAll; }
    QRadioButton* RangeButton() const { return FRange; }
    QLineEdit* FromEdit() const { return FFrom; }
    QLineEdit* ToEdit() const { return FTo; }
    QCheckBox* NoPagedBox() const { return FNoPaged; }
    QCheckBox* KeepNumberBox() const { return FKeepNumber; }

private:
    QRadioButton* FAll;
    QRadioButton* FRange;
    QLineEdit* FFrom;
    QLineEdit* FTo;
    QCheckBox* FNoPaged;
    QCheckBox* FKeepNumber;
};

// Shows the dialog modally; on OK the choices (a page text that is no number
// gives 1 and 1000000), on Cancel false and nothing set. Tests set a hook
// that works the shown dialog and closes it.
bool ExecPrintToPDFDlg(const QString& Caption, bool& AllPages, bool& NoPaged, int& FromPage, int& ToPage);
void SetPrintToPDFDlgHook(std::function<void(TPrintToPDFDlg&)> hook);

// Asks the range and prints the table on the current print device; how the
// run ended (cancelled when the dialog was).
int PrintTableByDlg(TPrintTableBase* Table);
