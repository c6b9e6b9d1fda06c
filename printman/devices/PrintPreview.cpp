/*
 * Ties a table to Qt's preview dialog: each time the dialog wants its pages, the table prints them
 * all afresh through a temporary printer device. The handler keeps only the table's pointer, so
 * the table must outlive the dialog.
 */
#include "PrintPreview.h"

#include "PrintTableBase.h"
#include "PrinterDevice.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <memory>

QPrintPreviewDialog* CreatePrintPreview(TPrintTableBase* table, QWidget* parent)
{
    auto* printer = new QPrinter(QPrinter::HighResolution);
    // The dialog does not own a printer handed to it, and destroyed is emitted by the QObject base
    // destructor, after the dialog's own has run.
    auto* dlg = new QPrintPreviewDialog(printer, parent);
    // The printer goes with the dialog.
    QObject::connect(dlg, &QObject::destroyed, [printer] { delete printer; });
    dlg->setWindowTitle(table->title.isEmpty() ? QStringLiteral("打印预览") : table->title);
    // A table wider than its paper: said once, under the pages.
    auto* note = new QLabel(dlg);
    note->setObjectName(QStringLiteral("widthNote"));
    note->setWordWrap(true);
    note->hide();
    if (auto* box = qobject_cast<QBoxLayout*>(dlg->layout()))
        box->addWidget(note);
    QObject::connect(dlg, &QPrintPreviewDialog::paintRequested, dlg, [table, note](QPrinter* p) {
        TPrinterDevice device(p);
        table->PrintToDevice(&device, prAllPages, 0, 0, true);
        const QString text = TPrintTableBase::WidthOverText(table->WidthOver());
        // Set anew after each pass; an empty text hides the note again.
        note->setText(text);
        note->setVisible(!text.isEmpty());
    });
    return dlg;
}

int PreviewPrintTable(TPrintTableBase* table, QWidget* parent)
{
    std::unique_ptr<QPrintPreviewDialog> dlg(CreatePrintPreview(table, parent));
    return dlg->exec();
}
