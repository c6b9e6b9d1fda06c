#include "PrintPreview.h"

#include "PrintTableBase.h"
#include "PrinterDevice.h"

#include <QPrintPreviewDialog>
#include <QPrinter>

#include <memory>

QPrintPreviewDialog* CreatePrintPreview(TPrintTableBase* table, QWidget* parent)
{
    auto* printer = new QPrinter(QPrinter::HighResolution);
    auto* dlg = new QPrintPreviewDialog(printer, parent);
    // The printer goes with the dialog.
    QObject::connect(dlg, &QObject::destroyed, [printer] { delete printer; });
    dlg->setWindowTitle(table->title.isEmpty() ? QStringLiteral("Print preview") : table->title);
    QObject::connect(dlg, &QPrintPreviewDialog::paintRequested, dlg, [table](QPrinter* p) {
        TPrinterDevice device(p);
        table->PrintToDevice(&device, prAllPages, 0, 0, true);
    });
    return dlg;
}

int PreviewPrintTable(TPrintTableBase* table, QWidget* parent)
{
    std::unique_ptr<QPrintPreviewDialog> dlg(CreatePrintPreview(table, parent));
    return dlg->exec();
}
