#include "PrinterDevice.h"

#include "PdfDevice.h"

#include "Prompt.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

KV_CLASS_IMPL(TPageHeadFoot, TPageHeadFootBase) {}

// ---------------------------------------------------------------- TPrinterDevice

TPrinterDevice::TPrinterDevice(TPrinter* printer, const TFontInstalledQuery& query)
    : TPrintDeviceBase(query), FPrinter(printer ? printer : &::Printer())
{
    UpdatePrinterOffsets();
}

TPrinterDevice::TPrinterDevice(QPrinter* qprinter, const TFontInstalledQuery& query)
    : TPrintDeviceBase(query), FOwnPrinter(std::make_unique<TPrinter>(qprinter)), FPrinter(FOwnPrinter.get())
{
    UpdatePrinterOffsets();
}

TPrinterDevice::~TPrinterDevice() = default;

TPrinterDevice::TOffsets TPrinterDevice::ComputeOffsets(const TPrinterGeometry& g)
{
    TOffsets o;
    o.PageWidth = g.PageRect.Width();
    o.PageHeight = g.PageRect.Height();
    if (!g.HasPrinter || !g.HasDeviceMode)
        return o;
    const int paperH = g.Portrait ? g.PaperLength : g.PaperWidth;
    const int paperW = g.Portrait ? g.PaperWidth : g.PaperLength;
    if (paperH < 200 || paperW < 200)
        return o;
    // Pixels per 0.1 mm with six decimals.
    const double f = double(std::llround(double(int64_t(g.PixelsPerInch) * 100000000) / 25400)) / 1000000;
    const int w = RoundEven(f * paperW);
    const int h = RoundEven(f * paperH);
    // The printable area starts where the driver says, not necessarily in the
    // middle of the sheet: printers with unequal margins would print shifted.
    o.X = -g.PageRect.Left;
    o.Y = -g.PageRect.Top;
    o.PageWidth = w;
    o.PageHeight = h;
    return o;
}

void TPrinterDevice::UpdatePrinterOffsets()
{
    FOffsetX = FOffsetY = 0;
    FPageWidth = FPageHeight = 0;
    try {
        // Measuring first makes the canvas carry the printer's resolution.
        TCanvas* c = FPrinter->Canvas();
        const QString sample = QString::fromUtf8("国");
        (void)c->TextHeight(sample);
        (void)c->TextWidth(sample);
        const TOffsets o = ComputeOffsets(FPrinter->Geometry());
        FOffsetX = o.X;
        FOffsetY = o.Y;
        FPageWidth = o.PageWidth;
        FPageHeight = o.PageHeight;
    } catch (...) {
        FOffsetX = FOffsetY = 0;
    }
}

void TPrinterDevice::NewPage()
{
    try {
        FPrinter->NewPage();
    } catch (const EPrinter&) {
        // A file the printer writes: Qt says only that the page failed.
        const QString file = FPrinter->OutputFileName();
        if (file.isEmpty())
            throw;
        const QString why = WriteFailureReason(QFileInfo(file).absolutePath());
        if (why.isEmpty())
            throw;
        throw EPrinter(QStringLiteral("无法写入 %1：%2").arg(file, why));
    }
}
// A document's layouts last while it does: those made while its table
// paged (with no painter yet) hold on its printer's painter, which measures
// alike; a document after it starts afresh, whatever fonts it finds.
void TPrinterDevice::Abort()
{
    FPrinter->Abort();
    ClearTextFits();
}
void TPrinterDevice::BeginDoc()
{
    // The printer writes its file in place: a read-only one is kept.
    const QString file = FPrinter->OutputFileName();
    if (!file.isEmpty())
        if (const QString why = OutputRefusal(file); !why.isEmpty())
            throw EPrinter(QString::fromUtf8("打印机无法开始打印: ") + file + QString::fromUtf8("：") + why);
    // A PDF file's text layer says what each glyph was drawn for.
    FNoteGlyphs = !file.isEmpty();
    FDrawnGlyphs.Clear();
    FPrinter->BeginDoc();
}
void TPrinterDevice::EndDoc()
{
    ClearTextFits();
    const QString file = FPrinter->Printing() ? FPrinter->OutputFileName() : QString();
    FPrinter->EndDoc();
    // A preview draws on its own engine and leaves no file of this document.
    QFile pdf(file);
    if (file.isEmpty())
        return;
    if (!pdf.open(QIODevice::ReadOnly) || pdf.read(5) != "%PDF-") {
        // A file begun and left without its head: a full disk (a preview makes no file).
        if (pdf.exists())
            if (const QString why = WriteFailureReason(QFileInfo(file).absolutePath()); !why.isEmpty())
                throw EPrinter(QStringLiteral("无法写入 %1：%2").arg(file, why));
        return;
    }
    pdf.close();
    // Qt names some ideographs by the radicals that share their glyph: the
    // file's text layer gets the characters that were drawn.
    try {
        MendPdfTextFile(file, FDrawnGlyphs.Texts());
    } catch (const Exception& e) {
        throw EPrinter(e.Message());
    } catch (const std::exception& e) {
        throw EPrinter(QString::fromUtf8("打印机无法结束打印: ") + QString::fromLocal8Bit(e.what()));
    }
}
// Into a PDF file, a run of characters is drawn as glyph runs.
void TPrinterDevice::DrawChars(TCanvas* c, int y, const QString& run, const std::vector<int>& xs)
{
    if (!FNoteGlyphs || !DrawGlyphRuns(c, y, run, xs))
        TPrintDeviceBase::DrawChars(c, y, run, xs);
}
QString TPrinterDevice::GetTitle() { return FPrinter->Title(); }
void TPrinterDevice::SetTitle(const QString& Title) { FPrinter->SetTitle(Title); }
int TPrinterDevice::GetPageWidth() { return FPageWidth; }
int TPrinterDevice::GetPageHeight() { return FPageHeight; }

void TPrinterDevice::SetOrientation(TPrinterOrientation Orientation)
{
    if (!FPrinter->Printing())
        FPrinter->SetOrientation(Orientation);
    UpdatePrinterOffsets();
}

TCanvas* TPrinterDevice::GetCanvas() { return FPrinter->Canvas(); }
int TPrinterDevice::GetPrinterIndex() { return FPrinter->PrinterIndex(); }

void TPrinterDevice::SetPrinterIndex(int Index)
{
    FPrinter->SetPrinterIndex(Index);
    UpdatePrinterOffsets();
}

QString TPrinterDevice::GetFileName() { return FPrinter->OutputFileName(); }

void TPrinterDevice::SetFileName(const QString& FileName)
{
    TPrintDeviceBase::SetFileName(FileName);
    FPrinter->SetOutputFileName(FileName);
    UpdatePrinterOffsets();
}

// ---------------------------------------------------------------- TCanvasDevice

TCanvasDevice::TCanvasDevice(TCanvas* Canvas, int Width, int Height, const TFontInstalledQuery& query)
    : TPrintDeviceBase(query), FCanvas(Canvas), FPageWidth(Width), FPageHeight(Height)
{
}

// ---------------------------------------------------------------- TPageHeadFoot

TPageHeadFoot::TPageHeadFoot() { FPos = 100; }

// ---------------------------------------------------------------- TRunPrintDlg

TRunPrintDlg::TRunPrintDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
{
    setWindowTitle(QString::fromUtf8("打印"));
    setModal(false);
    FLabel = new QLabel(this);
    FLabel->setMinimumWidth(260);
    FLabel->setAlignment(Qt::AlignCenter);
    FStop = new QPushButton(QString::fromUtf8("中断"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FStop);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FLabel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(FStop, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Rejected);
        hide();
    });
    adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TRunPrintDlg::SetPageNum(int k)
{
    FLabel->setText(QString::fromUtf8("正在打印 第 %1 页, 共 %2 页").arg(k).arg(FPageCount));
    repaint();
}

void TRunPrintDlg::SetName(const QString& name) { setWindowTitle(QString::fromUtf8("打印 ") + name); }

// ---------------------------------------------------------------- the print loop

bool PrintPages(IPrintDevice& device, const QString& title, int pageCount, const std::function<void(int)>& drawPage)
{
    TRunPrintDlg dlg;
    dlg.SetName(title);
    dlg.SetPageCount(pageCount);
    dlg.show();
    const int oldIndex = device.GetPrinterIndex();
    try {
        device.SetTitle(title);
        device.BeginDoc();
        for (int page = 1; page <= pageCount; ++page) {
            dlg.SetPageNum(page);
            QCoreApplication::processEvents();
            if (!dlg.isVisible()) {
                device.Abort();
                return false;
            }
            if (page > 1)
                device.NewPage();
            drawPage(page);
        }
        device.EndDoc();
        return true;
    } catch (const Exception& e) {
        try {
            device.Abort();
        } catch (const Exception&) {
        }
        device.SetPrinterIndex(oldIndex);
        dlg.hide();
        PromptMessageBox(QString::fromUtf8("打印错：") + e.Message(), QString::fromUtf8("提示"), MB_OK | MB_ICONERROR);
        return false;
    }
}

// ---------------------------------------------------------------- the current device

namespace {
QMutex g_deviceLock;
IPrintDevicePtr g_device;
}  // namespace

IPrintDevicePtr DefaultPrinterDevice()
{
    QMutexLocker lock(&g_deviceLock);
    return g_device;
}

void SetDefaultPrinterDevice(IPrintDevicePtr device)
{
    QMutexLocker lock(&g_deviceLock);
    g_device = std::move(device);
}

void CreateDefaultPrinterDevice() { SetDefaultPrinterDevice(std::make_shared<TPrinterDevice>()); }

void ClearDefaultPrinterTextFits()
{
    if (auto* d = dynamic_cast<TPrintDeviceBase*>(DefaultPrinterDevice().get()))
        d->ClearTextFits();
}
