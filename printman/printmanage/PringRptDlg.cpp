/*
 * Runs the report print dialog: a tree of reports on the left, a page preview on the right, and
 * commands that print or export. A change in the tree leads to a print table for the current
 * record; LayoutPreview counts its pages by the printer's measures and sizes the preview boxes,
 * which draw when Qt paints them. The shown table has one canvas at a time: the printer's, an
 * export device's or a box's. Runs lock the controls through SetRunning, and those that use the
 * shown table lay the preview out again afterwards.
 */
#include "PringRptDlg.h"

#include "BatchOutputDlgs.h"
#include "CutTextsNote.h"
#include "DesignReport.h"
#include "ExcelDevice.h"
#include "PageInfo.h"
#include "PdfDevice.h"
#include "PrintDef.h"
#include "PrintManTable.h"
#include "PrintManTree.h"
#include "PrintService.h"
#include "Prompt.h"
#include "SetPageDlg.h"
#include "SysDir.h"
#include "SysIni.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QStandardPaths>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#define S QStringLiteral

namespace {
QToolButton* Button(QWidget* parent, QLayout* layout, const QString& caption, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setText(caption);
    b->setToolTip(hint);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    layout->addWidget(b);
    return b;
}

// The name of a report's own print file: the printer file's base name, "_"
// and the report's name without characters no file name may hold; numbered
// when the run already used it.
QString ReportPrintName(const QString& base, const QString& report, QStringList& used)
{
    QString name;
    // Spaces and control characters, the codes up to 32, are dropped as well: "A/B 1" becomes
    // "AB1".
    for (QChar c : report)
        if (c.unicode() > 32 && !QStringView(u"/\\:*?\"<>|").contains(c))
            name += c;
    name = base + QLatin1Char('_') + (name.isEmpty() ? S("报表") : name);
    QString candidate = name;
    // The comparison ignores case because some file systems take "a.pdf" and "A.pdf" for one file.
    // With base "out", a second report "表1" becomes "out_表1(2)".
    for (int n = 2; used.contains(candidate, Qt::CaseInsensitive); ++n)
        candidate = S("%1(%2)").arg(name).arg(n);
    used << candidate;
    return candidate;
}

// The printer's resolution: the pixels per inch of its canvas font.
int DevicePixelsPerInch(IPrintDevice* d)
{
    // The fallback keeps the divisions by this value in LayoutPreview and BtnFullClick away from
    // zero when the device has no canvas or reports no resolution.
    const int ppi = d && d->GetCanvas() ? d->GetCanvas()->Font().PixelsPerInch() : 0;
    return ppi > 0 ? ppi : 600;
}
}  // namespace

// ---------------------------------------------------------------- TPreviewBox

TPreviewBox::TPreviewBox(QWidget* parent, int tag) : QWidget(parent), Tag(tag) {}
TPreviewBox::~TPreviewBox() = default;

void TPreviewBox::paintEvent(QPaintEvent*)
{
    if (OnPaint)
        OnPaint(this);
}

void TPreviewBox::mouseReleaseEvent(QMouseEvent*)
{
    if (OnClick)
        OnClick();
}

// ---------------------------------------------------------------- TPringRptDlg

TPringRptDlg::TPringRptDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(S("报表打印"));
    // Messages posted to this handle are handled from the event loop, after the handler that
    // posted them has returned. DockTree passes the handle to the tree view, and ZoomBtnClick
    // posts to it.
    FHandle = std::make_unique<TWindowHandle>(
        [this](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_PRINTTREECHANGED)
                TreeChanged();
            else if (msg == WM_PREVIEWZOOM)
                ToggleZoom();
            return 0;
        },
        QString(), false);
    // prate divides the screen resolution: 1 shows full size, 2 half size. The negated test also
    // catches a value that is not a number, which a plain "prate <= 0" would let through.
    prate = RegSysIni().ReadReal(S("System"), S("PrintManger"), 1);
    if (!(prate > 0))
        prate = 1;

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(Splitter1);

    LeftPanel = new QWidget(Splitter1);
    LeftPanel->setMinimumWidth(50);
    LeftPanel->setMaximumWidth(600);
    new QVBoxLayout(LeftPanel);
    LeftPanel->layout()->setContentsMargins(0, 0, 0, 0);

    auto* right = new QWidget(Splitter1);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    auto* toolbar = new QWidget(right);
    auto* tb = new QHBoxLayout(toolbar);
    tb->setContentsMargins(2, 2, 2, 2);
    PrintSelBtn = Button(toolbar, tb, S("打印选中"), S("打印选中的所有报表"));
    PrintBtn = Button(toolbar, tb, S("打印当前"), S("打印当前选择报表"));
    SaveExcel = Button(toolbar, tb, S("导出选中"), S("将选中的所有报表导出为Excel格式"));
    SaveCurExcel = Button(toolbar, tb, S("导出Excel"), S("将当前预览的报表导出为Excel格式"));
    btnSavePDF = Button(toolbar, tb, S("导出选中"), S("将选中的所有报表导出为PDF格式"));
    BtnSaveCurPDF = Button(toolbar, tb, S("导出PDF"), S("将当前预览的报表导出为PDF格式"));
    // Text buttons alone would show "导出选中" twice: the bar has one, exporting
    // to Excel as its hint says, whose menu also offers the PDF export.
    SaveExcel->setPopupMode(QToolButton::MenuButtonPopup);
    // The menu entries click the buttons instead of calling the handlers. click() does nothing on
    // a disabled button, so the entries stay blocked while SetRunning has the buttons disabled,
    // the hidden PDF button included.
    auto* exportSelected = new QMenu(SaveExcel);
    exportSelected->addAction(S("导出为Excel格式"), this, [this] { SaveExcel->click(); })->setToolTip(SaveExcel->toolTip());
    exportSelected->addAction(S("导出为PDF格式"), this, [this] { btnSavePDF->click(); })->setToolTip(btnSavePDF->toolTip());
    SaveExcel->setMenu(exportSelected);
    btnSavePDF->hide();
    SetupBtn = Button(toolbar, tb, S("页面设置"), S("设置当前报表的页面比例等信息。"));
    SaveDefBtn = Button(toolbar, tb, S("保存表格"), QString());
    SaveDefBtn->hide();
    DesignBtn = Button(toolbar, tb, S("设计工具"), QString());
    DesignBtn->setCheckable(true);
    DesignBtn->hide();
    QuitBtn = Button(toolbar, tb, S("退出[&X]"), S("退出当前页面"));
    HelpBtn = Button(toolbar, tb, S("帮助[&H]"), QString());
    HelpBtn->hide();
    tb->addStretch();
    rightLayout->addWidget(toolbar);

    ScrollBox1 = new QScrollArea(right);
    ScrollBox1->setWidgetResizable(false);
    Panel2 = new QWidget;
    // A plain child widget lets its parent show through; the grey of the palette appears only with
    // this flag set.
    Panel2->setAutoFillBackground(true);
    QPalette grey = Panel2->palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    Panel2->setPalette(grey);
    PaintBox1 = new TPreviewBox(Panel2, 0);
    PaintBox1->OnPaint = [this](TPreviewBox* b) { PaintBox1Paint(b); };
    PaintBox1->OnClick = [this] { ZoomBtnClick(); };
    ScrollBox1->setWidget(Panel2);
    // Wheel events reach the viewport, not the scroll area itself, so the filter has to sit there
    // to replace the normal scrolling.
    ScrollBox1->viewport()->installEventFilter(this);
    rightLayout->addWidget(ScrollBox1, 1);

    auto* statusBar = new QWidget(right);
    auto* sb = new QHBoxLayout(statusBar);
    sb->setContentsMargins(2, 2, 2, 2);
    Status = new QLabel(statusBar);
    sb->addWidget(Status, 1);
    CBRate = new QComboBox(statusBar);
    CBRate->setEditable(true);
    CBRate->addItems({S("150"), S("125"), S("100"), S("75"), S("50"), S("25")});
    CBRate->setCurrentText(S("100"));
    CBRate->setToolTip(S("页面比例"));
    CBRate->lineEdit()->installEventFilter(this);
    sb->addWidget(CBRate);
    BtnFull = Button(statusBar, sb, S("全屏[&A]"), S("缩放到整个页面"));
    ZoomBtn = Button(statusBar, sb, S("缩放[&Z]"), S("缩放页面"));
    FirstPage = Button(statusBar, sb, S("首页[&F]"), S("第一页"));
    PrvPage = Button(statusBar, sb, S("上页[&P]"), S("前一页"));
    NextPage = Button(statusBar, sb, S("下页[&N]"), S("后一页"));
    LastPage = Button(statusBar, sb, S("末页[&E]"), S("最后一页"));
    rightLayout->addWidget(statusBar);

    connect(PrintSelBtn, &QToolButton::clicked, this, [this] { PrintSelBtnClick(); });
    connect(PrintBtn, &QToolButton::clicked, this, [this] { PrintBtnClick(); });
    connect(SaveExcel, &QToolButton::clicked, this, [this] { SaveExcelClick(); });
    connect(SaveCurExcel, &QToolButton::clicked, this, [this] { SaveCurExcelClick(); });
    connect(btnSavePDF, &QToolButton::clicked, this, [this] { btnSavePDFClick(); });
    connect(BtnSaveCurPDF, &QToolButton::clicked, this, [this] { BtnSaveCurPDFClick(); });
    connect(SetupBtn, &QToolButton::clicked, this, [this] { SetupBtnClick(); });
    connect(QuitBtn, &QToolButton::clicked, this, [this] { QuitBtnClick(); });
    // activated comes only from a choice by the user. The setCurrentText calls in ToggleZoom and
    // BtnFullClick do not raise it, so those methods start the new layout themselves.
    connect(CBRate, &QComboBox::activated, this, [this] { CBRateClick(); });
    connect(BtnFull, &QToolButton::clicked, this, [this] { BtnFullClick(); });
    connect(ZoomBtn, &QToolButton::clicked, this, [this] { ZoomBtnClick(); });
    connect(FirstPage, &QToolButton::clicked, this, [this] { FirstPageClick(); });
    connect(PrvPage, &QToolButton::clicked, this, [this] { PrvPageClick(); });
    connect(NextPage, &QToolButton::clicked, this, [this] { NextPageClick(); });
    connect(LastPage, &QToolButton::clicked, this, [this] { LastPageClick(); });

    // A batch disables these (Stop stays in the progress window).
    FCommands = {PrintSelBtn, PrintBtn, SaveExcel, SaveCurExcel, btnSavePDF, BtnSaveCurPDF, SetupBtn, QuitBtn,
                 CBRate,      BtnFull,  ZoomBtn,   FirstPage,    PrvPage,    NextPage,      LastPage};

    // The saved width is held between 200 and 600, the upper bound being the panel's own maximum
    // width.
    const int leftWidth =
        std::max(200, RegSysIni().ReadInteger(S("System\\PRINT"), S("PRINTDLGWID"), 200));
    Splitter1->setSizes({std::min(leftWidth, 600), 800});
    // The exporter gets its tables from this dialog, so that batch output is built with the same
    // document as the preview, and it reports the start and end of a run so that the controls are
    // locked meanwhile.
    FExporter = std::make_unique<TReportExporter>([this](TPrintTreeTblRec* r) { return CreateRecPrintTable(r); });
    FExporter->OnRunning = [this](bool on) { SetRunning(on); };
    // The tree is made without a document and docked in the left panel.
    FPrintTreeTbl = NewDialogPrintTree();
    // Docking ends in UpdateDialogButtons, so the command buttons must exist by now. The layout
    // that follows finds no table yet and turns the page buttons off.
    DockTree(FPrintTreeTbl.get());
    LayoutPreview();
}

TPringRptDlg::~TPringRptDlg()
{
    // The view is released while the tree it shows still exists, since FPrintTreeTbl goes only
    // with the members. This also clears the callbacks that hold a bare pointer to the tree.
    DockTree(nullptr);
    RegSysIni().WriteInteger(S("System\\PRINT"), S("PRINTDLGWID"), LeftPanel->width());
    // The boxes are children of Panel2. Deleting a child takes it off its parent's list, so Qt
    // does not delete it again later.
    for (TPreviewBox* b : FPaintList)
        delete b;
    FPaintList.clear();
    FPrintTbl.reset();
    // The tree's report records are cached for this run only.
    DropDesignReportCacheFile();
}

int TPringRptDlg::ScreenPixelsPerInch() const { return std::max(1, logicalDpiY()); }

TPrintTableBase* TPringRptDlg::CreateRecPrintTable(TPrintTreeTblRec* rec) { return ::CreateRecPrintTable(rec, FDoc); }

void TPringRptDlg::TreeChanged()
{
    // Without a current record the preview keeps what it shows.
    TPrintTreeTblRec* rec = OnCurrentRec ? OnCurrentRec() : nullptr;
    if (!rec)
        return;
    // Override cursors are stacked, so each set needs one restore. The exception path restores
    // too, or the wait cursor would stay over the whole application.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        SetPreviewTable(CreateRecPrintTable(rec));
        UpdateDialogButtons();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
}

void TPringRptDlg::DockTree(TPrintTreeTbl* tree)
{
    // Docking the tree that is already docked must not free its view first; only a different tree,
    // or none, releases the old one.
    if (FDockedTree && FDockedTree != tree)
        FreePrintTreeView(FDockedTree);
    FDockedTree = tree;
    if (!tree) {
        OnCurrentRec = nullptr;
        OnCheckedRecs = nullptr;
        TreeControl = nullptr;
    } else {
        TreeControl = DockPrintTree(tree, LeftPanel, Handle());
        // The callbacks capture the bare tree pointer. They are valid only while that tree is
        // docked, which is why undocking sets them to null.
        OnCurrentRec = [tree] { return PrintTreeCurrentRec(tree); };
        OnCheckedRecs = [tree] { return PrintTreeCheckedReports(tree); };
    }
    UpdateDialogButtons();
}

void TPringRptDlg::UpdateDialogButtons()
{
    TPrintTreeTblRec* rec = OnCurrentRec ? OnCurrentRec() : nullptr;
    // Menu and group records, and records without a table name in FRefTable, have nothing to print
    // alone. The button for checked reports depends on the ticks and not on the current record.
    const bool report = rec && rec->ReportDataType() != rptMenu && !rec->FIsGroup && !rec->FRefTable.isEmpty();
    PrintBtn->setEnabled(report);
    SaveCurExcel->setEnabled(report);
    BtnSaveCurPDF->setEnabled(report);
    PrintSelBtn->setEnabled(HasCheckedRecs());
}

std::vector<TPrintTreeTblRec*> TPringRptDlg::GetCheckedRecs() const
{
    return OnCheckedRecs ? OnCheckedRecs() : std::vector<TPrintTreeTblRec*>{};
}

bool TPringRptDlg::HasCheckedRecs() const { return !GetCheckedRecs().empty(); }

void TPringRptDlg::SetPreviewTable(TPrintTableBase* table)
{
    // The dialog takes ownership and the previous table is destroyed here. A null table is allowed
    // and leaves an empty preview.
    FPrintTbl.reset(table);
    if (FPrintTbl) {
        FPrintTbl->Fpage = 1;
        FPrintTbl->FSubPage = 1;
        // One report alone: the pages of the batch are its own.
        if (DefaultPrinterDevice())
            FPrintTbl->UpdateTransTable(S("连续总页数"), QString::number(FPrintTbl->GetTotalPages()));
    }
    LayoutPreview();
    PaintBox1->update();
}

void TPringRptDlg::LayoutPreview()
{
    // The resolution of the preview: a 96 dpi screen with prate 2 gives 48 pixels per inch.
    const int zoomed = RoundEven(ScreenPixelsPerInch() / prate);
    const IPrintDevicePtr printer = DefaultPrinterDevice();
    TPrintTableBase* t = FPrintTbl.get();
    if (printer) {
        int top = 0, bottom = 0, left = 0, right = 0, rate = 100;
        bool landscape = false;
        // The orientation of the table's page type has to be on the device before the page height
        // and width are read below, as turning the paper swaps them.
        GetPageRangeByType(printer->GetCanvas(), top, bottom, left, right, rate, landscape, t ? t->PageTypeNum : 0);
        printer->SetOrientation(landscape ? poLandscape : poPortrait);
        if (t) {
            t->SetCanvas(printer.get(), printer->GetPageHeight(), printer->GetPageWidth());
            // Pages are counted while the table is bound to the printer, so the preview breaks
            // pages where the printout does. The screen canvas is set only further down.
            PageCount = t->ScanTable();
            ShowPreviewPage(t->Fpage);
        }
        // Converts printer pixels to preview pixels. At 96 against 600 pixels per inch the scale
        // is 0.16, and a page 4960 pixels wide becomes 794.
        const double scale = double(zoomed) / DevicePixelsPerInch(printer.get());
        wid = RoundEven(scale * printer->GetPageWidth());
        hi = RoundEven(scale * printer->GetPageHeight());
    }
    if (!t) {
        // Nothing shown (or a report without a table): nowhere to go.
        PageCount = 0;
        ShowPreviewPage(0);
    }
    // Both sizes are divisors below, so they may not be zero, even when no printer has supplied a
    // page size.
    wid = std::max(wid, 1);
    hi = std::max(hi, 1);
    for (TPreviewBox* b : FPaintList)
        delete b;
    FPaintList.clear();

    const QSize client = ScrollBox1->viewport()->size();
    // Whole pages that fit, less the outer margins; the tenth of a page makes up for the gap the
    // last column does not need. A viewport of 1000 with pages of 400 gives 940 / 400, rounded to
    // 2 columns, placed at 50 and 490.
    FShowColCnt = RoundEven((client.width() - 100 + 0.1 * wid) / wid);
    FShowRowCnt = RoundEven((client.height() - 50 + 0.1 * hi) / hi);
    // Without a printer there is no page size: one box, never a page grid of 1-pixel pages.
    if (!printer || FShowColCnt < 2 || FShowRowCnt < 2) {
        FShowColCnt = FShowRowCnt = 1;
        PaintBox1->show();
    } else {
        int tag = 0;
        for (int row = 1; row <= FShowRowCnt; ++row)
            for (int col = 1; col <= FShowColCnt; ++col) {
                // The tag counts row by row from 0 and tells PaintBox1Paint how many pages after
                // the current one the box shows.
                auto* box = new TPreviewBox(Panel2, tag++);
                box->setGeometry(RoundEven((col - 1) * wid * 1.1 + 50), RoundEven((row - 1) * hi * 1.1 + 25), wid, hi);
                box->OnPaint = [this](TPreviewBox* b) { PaintBox1Paint(b); };
                box->OnClick = [this] { ZoomBtnClick(); };
                box->PixelsPerInch = zoomed;
                box->show();
                FPaintList.push_back(box);
            }
        PaintBox1->hide();
    }
    PaintBox1->PixelsPerInch = zoomed;
    PaintBox1->resize(wid, hi);
    if (t) {
        // Between paints the table needs a live canvas that is not the printer's. It gets one over
        // the box's Scratch, with the preview's size and resolution, even when PaintBox1 is hidden
        // behind a page grid.
        PaintBox1->Canvas = std::make_unique<TCanvas>(&PaintBox1->Scratch);
        PaintBox1->Canvas->Font().SetPixelsPerInch(zoomed);
        PaintBox1->Device = std::make_unique<TCanvasDevice>(PaintBox1->Canvas.get(), wid, hi);
        t->SetCanvas(PaintBox1->Device.get(), hi, wid);
        // The screen font is set to 95 percent after SetCanvas, as PaintBox1Paint does, so that
        // measuring and drawing use the same size.
        t->FontSize = RoundEven(t->FontSize * 0.95);
    }
    ScrollBox1Resize();
    Panel2->update();
}

void TPringRptDlg::ScrollBox1Resize()
{
    const QSize client = ScrollBox1->viewport()->size();
    // The panel never gets smaller than the viewport, so the grey fills it. The additions leave 40
    // pixels at each side of the single page and 20 above and below.
    int w = std::max(PaintBox1->width() + 80, client.width());
    int h = std::max(PaintBox1->height() + 40, client.height());
    if (!FPaintList.empty()) {
        // The page grid decides the panel's size in the multi-page view.
        const QRect last = FPaintList.back()->geometry();
        w = std::max(w, last.right() + 50);
        h = std::max(h, last.bottom() + 25);
    }
    Panel2->resize(w, h);
    PaintBox1->move((w - PaintBox1->width()) / 2, (h - PaintBox1->height()) / 2);
}

void TPringRptDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // A new window size only moves and sizes the panel. The number of grid columns and rows stays
    // until the next LayoutPreview.
    ScrollBox1Resize();
}

bool TPringRptDlg::eventFilter(QObject* o, QEvent* e)
{
    if (o == CBRate->lineEdit() && e->type() == QEvent::KeyPress &&
        (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return || static_cast<QKeyEvent*>(e)->key() == Qt::Key_Enter)) {
        // Returning true consumes the key; passed on, Enter could also press a default button of
        // the dialog.
        CBRateClick();
        return true;
    }
    if (o == ScrollBox1->viewport() && e->type() == QEvent::Wheel) {
        // One line a notch.
        QScrollBar* bar = ScrollBox1->verticalScrollBar();
        bar->setValue(bar->value() + (static_cast<QWheelEvent*>(e)->angleDelta().y() < 0 ? 1 : -1) * bar->singleStep());
        return true;
    }
    return QDialog::eventFilter(o, e);
}

void TPringRptDlg::PaintBox1Paint(TPreviewBox* box)
{
    // During ExportShown the table is bound to the export device. Painting now would switch its
    // canvas to the screen in the middle of the output.
    if (FInPrinting)
        return;
    QPainter p(box);
    p.fillRect(box->rect(), palette().color(QPalette::Base));
    TPrintTableBase* t = FPrintTbl.get();
    if (t) {
        int page = t->Fpage, sub = t->FSubPage;
        bool past = page > PageCount;
        // Steps from the current position to this box's page, through the sub-pages first. With
        // two sub-pages on page 1, the box with tag 2 goes from 1/1 over 1/2 to 2/1. Past the last
        // page a box shows empty paper.
        for (int step = 0; step < box->Tag && !past; ++step) {
            if (sub < t->GetPages(page)) {
                ++sub;
            } else {
                sub = 1;
                ++page;
                past = page > PageCount;
            }
        }
        if (!past) {
            box->Canvas = std::make_unique<TCanvas>(&p);
            box->Canvas->Font().SetPixelsPerInch(box->PixelsPerInch);
            box->Device = std::make_unique<TCanvasDevice>(box->Canvas.get(), box->width(), box->height());
            t->SetCanvas(box->Device.get(), box->height(), box->width());
            t->FontSize = RoundEven(t->FontSize * 0.95);
            // The position is put back after drawing because it is the starting point for the
            // other boxes and for the page buttons.
            const int keepPage = t->Fpage, keepSub = t->FSubPage;
            t->PrintPage(0, page, sub);
            t->Fpage = keepPage;
            t->FSubPage = keepSub;
            // The painter ends with this method, but the table keeps the box's device. The canvas
            // is therefore moved to Scratch, or later measuring would use a dead painter.
            box->Canvas->SetImage(&box->Scratch);
        }
    }
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, box->width() - 2, box->height() - 2);
    p.drawLine(2, box->height() - 1, box->width() - 1, box->height() - 1);
    p.drawLine(box->width() - 1, box->height() - 1, box->width() - 1, 2);
    Status->setText(t ? S("    打印预览第 %1 页, 共 %2 页").arg(t->Fpage).arg(PageCount) : QString());
    ScrollBox1->setFocus();
}

void TPringRptDlg::ShowPreviewPage(int n)
{
    // Callers set FSubPage before the call, since the button states depend on it. A page out of
    // range changes nothing, except that all four buttons go off when there is no table or no
    // page.
    TPrintTableBase* t = FPrintTbl.get();
    if (!t || n < 1 || n > PageCount) {
        if (!t || PageCount == 0)
            for (QToolButton* b : {FirstPage, PrvPage, NextPage, LastPage})
                b->setEnabled(false);
        return;
    }
    PrvPage->setEnabled(n > 1 || t->FSubPage > 1);
    NextPage->setEnabled(n < PageCount || t->FSubPage < t->GetPages(n));
    FirstPage->setEnabled(PrvPage->isEnabled());
    LastPage->setEnabled(NextPage->isEnabled());
    t->Fpage = n;
}

void TPringRptDlg::RefreshPages()
{
    Panel2->update();
    for (TPreviewBox* b : FPaintList)
        b->update();
    PaintBox1->update();
}

void TPringRptDlg::FirstPageClick()
{
    if (!FPrintTbl)
        return;
    FPrintTbl->FSubPage = 1;
    ShowPreviewPage(1);
    RefreshPages();
}

void TPringRptDlg::LastPageClick()
{
    if (!FPrintTbl)
        return;
    // The last position is the last sub-page of the last page, and it must be set before
    // ShowPreviewPage judges whether there is a next one.
    FPrintTbl->FSubPage = FPrintTbl->GetPages(PageCount);
    ShowPreviewPage(PageCount);
    RefreshPages();
}

void TPringRptDlg::NextPageClick()
{
    TPrintTableBase* t = FPrintTbl.get();
    if (!t)
        return;
    // The sub-pages of a page come before the next page, which then starts at its first. At the
    // very end the position stays and the pages are just repainted.
    if (t->FSubPage < t->GetPages(t->Fpage)) {
        ++t->FSubPage;
        ShowPreviewPage(t->Fpage);
    } else if (t->Fpage < PageCount) {
        t->FSubPage = 1;
        ShowPreviewPage(t->Fpage + 1);
    }
    RefreshPages();
}

void TPringRptDlg::PrvPageClick()
{
    TPrintTableBase* t = FPrintTbl.get();
    if (!t)
        return;
    // Going back from the first sub-page leads to the last sub-page of the page before, the
    // reverse of NextPageClick.
    if (t->FSubPage < 2) {
        if (t->Fpage > 1) {
            t->FSubPage = t->GetPages(t->Fpage - 1);
            ShowPreviewPage(t->Fpage - 1);
        }
    } else {
        --t->FSubPage;
        ShowPreviewPage(t->Fpage);
    }
    RefreshPages();
}

void TPringRptDlg::CBRateClick()
{
    bool ok = false;
    int percent = CBRate->currentText().trimmed().toInt(&ok);
    // Text that is no whole number counts as 25, and numbers are held between 25 and 200. The
    // result is a divisor: 50 gives prate 2, 200 gives 0.5.
    if (!ok)
        percent = 25;
    percent = std::clamp(percent, 25, 200);
    prate = 100.0 / percent;
    LayoutPreview();
    ScrollBox1->setFocus();
}

void TPringRptDlg::BtnFullClick()
{
    const IPrintDevicePtr printer = DefaultPrinterDevice();
    if (!printer)
        return;
    // The same outer margins as in LayoutPreview are taken off, so that the page fits inside them.
    const QSize client = ScrollBox1->viewport()->size();
    const double w = client.width() - 100, h = client.height() - 50;
    const double r = double(ScreenPixelsPerInch()) / DevicePixelsPerInch(printer.get());
    // The smaller ratio wins, so neither side overflows. With 800 by 800 pixels free and a page of
    // 794 by 1123 at full size, the height decides and gives 71 percent. CBRateClick then applies
    // its limits.
    const int percent = RoundEven(std::min(w / (printer->GetPageWidth() * r), h / (printer->GetPageHeight() * r)) * 100);
    CBRate->setCurrentText(QString::number(percent));
    CBRateClick();
}

// Posted, not called: the click may come from a box of the page grid, and ToggleZoom leads to
// LayoutPreview, which deletes those boxes while their mouse handler would still be running.
void TPringRptDlg::ZoomBtnClick() { PostMessage(Handle(), WM_PREVIEWZOOM, 0, 0); }

void TPringRptDlg::ToggleZoom()
{
    if (!FPrintTbl)
        return;
    // Only exact full size goes to half size; any other zoom, such as 75 percent, returns to full
    // size first.
    if (prate == 1) {
        CBRate->setCurrentText(S("50"));
        prate = 2;
        FPrintTbl->FRate = 0.5;
    } else {
        CBRate->setCurrentText(S("100"));
        prate = 1;
        FPrintTbl->FRate = 1;
    }
    LayoutPreview();
}

void TPringRptDlg::SetupBtnClick()
{
    TSetPageDlg dlg(this);
    dlg.PageType = FPrintTbl ? FPrintTbl->PageTypeNum : 0;
    if (ExecBatchDialog(dlg) != QDialog::Accepted)
        return;
    // A table keeps the pages it laid out: the shown report is built anew
    // so that preview and print take the new margins.
    if (TPrintTreeTblRec* rec = OnCurrentRec ? OnCurrentRec() : nullptr; rec && FPrintTbl) {
        // The place and rate are carried over to the new table. When none can be built, the old
        // one stays in use.
        const int page = FPrintTbl->Fpage, sub = FPrintTbl->FSubPage;
        const double rate = FPrintTbl->FRate;
        if (TPrintTableBase* fresh = CreateRecPrintTable(rec)) {
            FPrintTbl.reset(fresh);
            FPrintTbl->Fpage = page;
            FPrintTbl->FSubPage = sub;
            FPrintTbl->FRate = rate;
        }
    }
    LayoutPreview();
    // The new margins may leave fewer pages than before. This can be tested only after
    // LayoutPreview has counted them; the preview then starts again at page 1.
    if (FPrintTbl && FPrintTbl->Fpage > PageCount) {
        FPrintTbl->Fpage = 1;
        FPrintTbl->FSubPage = 1;
        ShowPreviewPage(1);
    }
    Panel2->update();
    PaintBox1->update();
}

void TPringRptDlg::PreViewBtnClick()
{
    if (!FPrintTbl)
        return;
    printcalls::PreviewPrintTable(FPrintTbl.get());
    // Takes the table back to this dialog's own canvas and page size after the other preview has
    // used it.
    LayoutPreview();
}

void TPringRptDlg::PrintSelBtnClick()
{
    if (!DefaultPrinterDevice())
        CreateDefaultPrinterDevice();
    const IPrintDevicePtr device = DefaultPrinterDevice();
    // A printer writing a file (no printer installed) makes one file per
    // document: each report gets a file of its own beside that file, named
    // after it. A PDF device keeps one document for its life: each report
    // after the first starts on a new page of it.
    const QString file = device->GetFileName();
    const bool ownFiles = device->GetDeviceName().isEmpty() && !file.isEmpty();
    const bool oneFile = device->GetDeviceName() == QLatin1String("PDF");
    const QFileInfo base(file);
    QStringList names, written, wide;
    // Only devices of this class collect shortened texts; for others the pointer is null and no
    // such note is made. The list is cleared so that the note covers this run alone.
    auto* textDevice = dynamic_cast<TPrintDeviceBase*>(device.get());
    if (textDevice)
        textDevice->ClearCutTexts();
    SetRunning(true);
    try {
        // The pages of all checked reports first, for "连续总页数" on each page,
        // as the batch outputs count them.
        const std::vector<TPrintTreeTblRec*> recs = GetCheckedRecs();
        int total = 0;
        for (TPrintTreeTblRec* rec : recs)
            total += FExporter->ReportPages(rec);
        for (TPrintTreeTblRec* rec : recs) {
            // Each report is printed through a table of its own that lives for one turn of the
            // loop, so the table in the preview is not touched.
            std::unique_ptr<TPrintTableBase> t(CreateRecPrintTable(rec));
            if (!t)
                continue;
            t->UpdateTransTable(S("连续总页数"), QString::number(total));
            QString own;
            if (ownFiles) {
                // With the printer file "prints.pdf" a report "表1" goes to "prints_表1.pdf" in the
                // same folder. A file name without a suffix gets "pdf".
                own = base.absolutePath() + QLatin1Char('/') +
                      ReportPrintName(base.completeBaseName(), rec->FReportName, names) + QLatin1Char('.') +
                      (base.suffix().isEmpty() ? S("pdf") : base.suffix());
                device->SetFileName(own);
            } else if (oneFile && !written.isEmpty()) {
                // The page break waits until a report has been printed to the end, so the document
                // does not open with an empty page.
                device->NewPage();
            }
            // Files are listed only for finished reports. With own files the file must also exist;
            // with a PDF device the common file is added once per report, which is why duplicates
            // are removed below. A real printer adds nothing.
            if (t->Print(prAllPages, 0, 0, false) == prrDone && (ownFiles ? QFileInfo::exists(own) : oneFile))
                written << (ownFiles ? own : file);
            if (const QString w = TPrintTableBase::WidthOverText(t->WidthOver()); !w.isEmpty())
                wide << rec->FReportName + S("：") + w;
            if (const QString w = t->TotalsNote(); !w.isEmpty())
                wide << rec->FReportName + S("：") + w;
        }
    } catch (...) {
        // The device is the shared default printer, so its file name must go back to the old one
        // on both ways out, or the next job would write into the last report's file.
        if (ownFiles)
            device->SetFileName(file);
        SetRunning(false);
        throw;
    }
    if (ownFiles)
        device->SetFileName(file);
    SetRunning(false);
    written.removeDuplicates();
    QString note;
    // Texts shortened with "…" even at their smallest size, said once.
    if (textDevice && textDevice->CutTexts().Count > 0)
        note = QLatin1String("\n\n") + CutTextsNote(textDevice->CutTexts());
    // Tables wider than their paper print cut at its edge, said once each.
    if (!wide.isEmpty())
        note += QLatin1String("\n\n") + wide.join(QLatin1Char('\n'));
    if (!written.isEmpty())
        TellOutput(written.join(QLatin1Char('\n')) + note);
}

void TPringRptDlg::PrintBtnClick()
{
    if (!FPrintTbl)
        return;
    QPrintDialog dlg(Printer().Handle(), this);
    dlg.setMinMax(1, 1000);
    // Added to the defaults: replacing them drops printing to a file, the only
    // way out where no printer is installed.
    dlg.setOption(QAbstractPrintDialog::PrintPageRange);
    dlg.setOption(QAbstractPrintDialog::PrintSelection);
    if (ExecBatchDialog(dlg) != QDialog::Accepted)
        return;
    // The page numbers of the dialog are passed on in each case, while the range tells which kind
    // of printing was chosen.
    TPrintRange range = prAllPages;
    if (dlg.printRange() == QAbstractPrintDialog::Selection)
        range = prSelection;
    else if (dlg.printRange() == QAbstractPrintDialog::PageRange)
        range = prPageNums;
    SetRunning(true);
    try {
        FPrintTbl->Print(range, dlg.fromPage(), dlg.toPage(), false);
    } catch (...) {
        SetRunning(false);
        throw;
    }
    SetRunning(false);
    // Printing bound the shown table to the printer; this gives it a screen canvas again.
    LayoutPreview();
}

QString TPringRptDlg::SaveStartFolder()
{
    // Where the user last saved an export, else the user's documents: the
    // program folder is no place for the user's files.
    const QString last = RegSysIni().ReadString(S("History"), S("SaveExceDir"), QString());
    // A remembered folder that has since been removed or renamed is passed over.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(docs).isDir() ? docs : QDir::homePath();
}

void TPringRptDlg::TellOutput(const QString& where)
{
    PromptMessageBox(S("输出完成，文件保存在：\n") + QDir::toNativeSeparators(where), S("提示"),
                     MB_OK | MB_ICONINFORMATION);
}

QString TPringRptDlg::AskSaveFile(const QString& name, const QString& ext, const QString& filter)
{
    QFileDialog dlg(this, QString(), SaveStartFolder());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(ext.mid(1));
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // The filter text alternates label and pattern. Only the labels are kept, since Qt reads the
    // pattern from the brackets: "PDF文件(*.pdf)|*.pdf" becomes "PDF文件(*.pdf)".
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i];
    dlg.setNameFilters(filters);
    dlg.selectFile(name);
    if (ExecBatchDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    QString file = dlg.selectedFiles().first();
    // The folder is stored only after the user accepted, and SaveStartFolder offers it the next
    // time. A cancelled dialog returns an empty name, which callers take as the end of the
    // command.
    RegSysIni().WriteString(S("History"), S("SaveExceDir"), QFileInfo(file).absolutePath());
    // Workbooks are written as .xlsx.
    if (file.endsWith(S(".xls"), Qt::CaseInsensitive))
        file += QLatin1Char('x');
    return file;
}

void TPringRptDlg::ExportShown(bool excel)
{
    if (!FPrintTbl)
        return;
    const QString ext = excel ? S(".xls") : S(".pdf");
    const QString filter = excel ? S("Excel电子表格文件(*.xls)|*.xls") : S("PDF文件(*.pdf)|*.pdf");
    const QString name = ProjectName + QLatin1Char('_') + QFileInfo(FPrintTbl->title).completeBaseName();
    const QString file = AskSaveFile(name, ext, filter);
    if (!file.isEmpty()) {
        // Lets waiting paint events run before FInPrinting makes the preview skip its painting.
        QCoreApplication::processEvents();
        FInPrinting = true;
        SetRunning(true);
        // The export works by making its own device the default printer for the run. The previous
        // one is kept here and restored on success and in the handler below.
        const IPrintDevicePtr saved = DefaultPrinterDevice();
        QString failure;
        try {
            FPrintTbl->Head.Name = file;
            // These pointers keep the device alive after the default printer has been switched
            // back, so that it can still be finished or thrown away.
            std::shared_ptr<TExcelDevice> book;
            std::shared_ptr<TPdfEmfDevice> pdf;
            if (excel)
                SetDefaultPrinterDevice(book = std::make_shared<TExcelDevice>(file, false));
            else
                SetDefaultPrinterDevice(pdf = std::make_shared<TPdfEmfDevice>(file));
            const int result = PrintTableByDlg(FPrintTbl.get());
            SetDefaultPrinterDevice(saved);
            // A run that did not finish leaves no file that looks like output.
            if (result != prrDone) {
                if (book)
                    book->Discard();
                if (pdf)
                    pdf->Abort();
            } else {
                // Finishing can fail although all pages were printed; the reason is then shown in
                // place of the success message.
                const TOutputStatus s = book ? book->Finish() : pdf->Finish();
                if (!s.Ok)
                    failure = s.Reason;
            }
        } catch (const Exception& e) {
            SetDefaultPrinterDevice(saved);
            failure = e.Message();
        }
        FInPrinting = false;
        SetRunning(false);
        // A failure is shown as an error, and success is told only when the file is really there.
        // A cancelled run therefore ends without a message.
        if (!failure.isEmpty())
            PromptMessageBox(failure, S("提示"), MB_OK | MB_ICONERROR);
        else if (QFileInfo::exists(file))
            TellOutput(file);
    }
    // The table still points at the export device, so it must be bound to the screen before the
    // next paint or page count.
    LayoutPreview();
    PaintBox1->update();
}

void TPringRptDlg::SaveCurExcelClick() { ExportShown(true); }
void TPringRptDlg::BtnSaveCurPDFClick() { ExportShown(false); }

void TPringRptDlg::SaveExcelClick()
{
    // The export button stays enabled without ticked reports, so the check is made here and the
    // user is told what to do.
    if (!HasCheckedRecs()) {
        PromptMessageBox(S("请勾选需要输出的报表！"), S("提示"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    FOutExcelType = RegSysIni().ReadInteger(S("System\\Print"), S("OutExcelType"), 3);
    // This option starts as true at each export, while CBNoPageEx enters the dialog as it last
    // stood.
    CBGcIDEx = true;
    const int choice = TOutFileForm::RunDlg(CBNoPageEx, CBGcIDEx);
    if (choice < 0 || FOutExcelType == 0)
        return;
    // Choice 1 asks for a folder and does not join the reports; other choices of zero or more ask
    // for one file and put the reports into one workbook.
    if (choice == 1) {
        const QString folder = TSelectSavePathDlg::RunSaveDlg(SaveStartFolder(), ProjectName);
        if (!folder.isEmpty())
            RunBatchOutput(folder, bokExcel, false);
        return;
    }
    const QString file = AskSaveFile(ProjectName, S(".xls"),
                                     S("Excel电子表格文件(*.xls)|*.xls|Excel2007电子表格文件(*.xlsx)|*.xlsx"));
    if (!file.isEmpty())
        RunBatchOutput(file, bokExcel, true);
}

void TPringRptDlg::btnSavePDFClick()
{
    if (!HasCheckedRecs()) {
        PromptMessageBox(S("请勾选需要输出的报表！"), S("提示"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    const QString file = AskSaveFile(ProjectName, S(".pdf"), S("PDF文件(*.pdf)|*.pdf"));
    if (!file.isEmpty())
        RunBatchOutput(file, bokPdf, false);
}

TPrintRunResult TPringRptDlg::RunBatchOutput(const QString& target, TBatchOutputKind kind, bool oneWorkbook)
{
    // The exporter keeps its own copies of the two options, so they are handed over before each
    // run.
    FExporter->CBNoPageEx = CBNoPageEx;
    FExporter->CBGcIDEx = CBGcIDEx;
    const TPrintRunResult r = FExporter->RunBatchOutput(GetCheckedRecs(), target, kind, oneWorkbook);
    if (r == prrDone)
        TellOutput(target);
    // Done whatever the result, as this sets the printer's orientation and the canvas for the
    // shown table again after the batch.
    LayoutPreview();
    PaintBox1->update();
    return r;
}

void TPringRptDlg::SetRunning(bool running)
{
    // Printing pumps events page by page: nothing may free or replace the
    // table being printed, nor start another run meanwhile.
    for (QWidget* w : FCommands)
        w->setEnabled(!running);
    if (TreeControl)
        TreeControl->setEnabled(!running);
    // The loop has enabled everything without regard to state. The two calls then turn off what
    // does not apply, such as printing without a report or going back from page 1, so they must
    // come after it.
    if (!running) {
        UpdateDialogButtons();
        ShowPreviewPage(FPrintTbl ? FPrintTbl->Fpage : 0);
    }
}
