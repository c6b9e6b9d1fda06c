// The print preview of a print table: a QPrintPreviewDialog whose pages the
// table prints on a printer device over the dialog's printer.
#pragma once

class QPrintPreviewDialog;
class QWidget;
class TPrintTableBase;

// Shows the preview modally; the dialog's print button prints the same way.
// The result is the dialog's.
int PreviewPrintTable(TPrintTableBase* table, QWidget* parent = nullptr);
// The dialog itself, not shown (tests drive it); the caller owns it.
QPrintPreviewDialog* CreatePrintPreview(TPrintTableBase* table, QWidget* parent = nullptr);
