// qzprint pdf|xlsx|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT]
// qzprint pdf|preview --report [--libdir DIR] [--doc FILE --table NAME] (--def FUNCTION | --type N) [OUT.pdf]
// qzprint pdf|xlsx|preview FILE.PTB --doc FILE [--libdir DIR] [OUT]
// Makes a print table of print type N over the table of a document, runs the
// type's print macro ("PRINTDEF" + N of the library "PRINT" in DIR, else the
// system folder) and prints it into a PDF file, writes it into a workbook or
// shows its preview. A grid print table file (.PTB) prints the document's
// grid table it names instead. With --report the print service makes an
// expanded report of the print function FUNCTION (or "PrintDef" + N).
#include "QzprintRun.h"
#include "PGridTable.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "PrintPreview.h"
#include "PrintService.h"
#include "PrintTable.h"
#include "SuperMacro.h"
#include "SysDir.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qzprint pdf|xlsx|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT]\n"
                 "       qzprint pdf|preview --report [--libdir DIR] [--doc FILE --table NAME] "
                 "(--def FUNCTION | --type N) [OUT.pdf]\n"
                 "       qzprint pdf|xlsx|preview FILE.PTB --doc FILE [--libdir DIR] [OUT]\n");
    return 2;
}

int Fail(const QString& why)
{
    std::fprintf(stderr, "qzprint: %s\n", why.toLocal8Bit().constData());
    return 1;
}

// An expanded report made by the print service, into the PDF file or its preview.
int PrintReport(const QString& mode, const QString& libdir, const QString& def, int type, TDataPageBase* data,
                const QString& tableName, const QString& out)
{
    // The print service's tables read "PRINT" from the system folder.
    SysDir().SetSystem(libdir);
    const QString name = def.isEmpty() ? QStringLiteral("PrintDef%1").arg(type) : def;
    std::unique_ptr<TPrintTableBase> table(printcalls::CreatePrintTable(name, data));
    if (!table)
        return Fail(QStringLiteral("no print function %1 in %2").arg(name, libdir));
    if (type >= 0)
        table->PageTypeNum = type;
    table->FDataTableName = tableName;
    if (mode == QLatin1String("preview")) {
        printcalls::PreviewPrintTable(table.get());
        return 0;
    }
    TPrinter printer;
    TPrinterDevice device(&printer);
    device.SetFileName(QFileInfo(out).absoluteFilePath());
    if (table->PrintToDevice(&device, prAllPages, 0, 0, true) != prrDone)
        return Fail(QStringLiteral("printing failed"));
    std::printf("%d pages\n", table->PageCount);
    return 0;
}

}  // namespace

int QzprintRun(const QStringList& args)
{
    if (args.isEmpty())
        return Usage();
    const QString mode = args.first();
    if (mode != QLatin1String("pdf") && mode != QLatin1String("xlsx") && mode != QLatin1String("preview"))
        return Usage();
    QString libdir = SysDir().System(), docFile, tableName, out, ptb, def;
    int type = -1;
    bool report = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto value = [&]() { return i + 1 < args.size() ? args.at(++i) : QString(); };
        if (a == QLatin1String("--libdir"))
            libdir = value();
        else if (a == QLatin1String("--doc"))
            docFile = value();
        else if (a == QLatin1String("--table"))
            tableName = value();
        else if (a == QLatin1String("--report"))
            report = true;
        else if (a == QLatin1String("--def"))
            def = value();
        else if (a == QLatin1String("--type")) {
            bool ok = false;
            type = value().toInt(&ok);
            if (!ok)
                return Usage();
        } else if (a.startsWith(QLatin1String("--")))
            return Usage();
        else if (ptb.isEmpty() && out.isEmpty() && a.endsWith(QLatin1String(".PTB"), Qt::CaseInsensitive))
            ptb = a;
        else if (!out.isEmpty())
            return Usage();
        else
            out = a;
    }
    if (report) {
        if (!ptb.isEmpty() || mode == QLatin1String("xlsx") || (type < 0) == def.isEmpty() ||
            (mode != QLatin1String("preview") && out.isEmpty()) || docFile.isEmpty() != tableName.isEmpty())
            return Usage();
    } else if (!def.isEmpty()) {
        return Usage();
    } else if (!ptb.isEmpty()) {
        if (docFile.isEmpty() || !tableName.isEmpty() || type >= 0 || (mode != QLatin1String("preview") && out.isEmpty()))
            return Usage();
    } else if (type < 0 || (mode != QLatin1String("preview") && out.isEmpty()) || docFile.isEmpty() != tableName.isEmpty())
        return Usage();
    InitDatapageUnit();
    RegisterPrintServices();

    std::unique_ptr<TDoc> doc;
    TDataPageBase* data = nullptr;
    if (!docFile.isEmpty()) {
        doc = std::make_unique<TDoc>();
        if (!doc->LoadFromAloneFile(docFile))
            return Fail(QStringLiteral("cannot read the document %1").arg(docFile));
        if (ptb.isEmpty()) {
            data = doc->TableByName(tableName);
            if (!data)
                return Fail(QStringLiteral("the document has no table %1").arg(tableName));
        }
    }
    if (report)
        return PrintReport(mode, libdir, def, type, data, tableName, out);
    std::unique_ptr<TPrintTable> owned;
    if (!ptb.isEmpty()) {
        auto grid = std::make_unique<TP_GridTable>();
        try {
            grid->LoadFromPtbFile(ptb);
        } catch (const Exception& e) {
            return Fail(e.Message());
        }
        data = doc->TableByName(grid->PrintTable());
        if (!data)
            return Fail(QStringLiteral("the document has no table %1").arg(grid->PrintTable()));
        grid->SetDataTable(data);
        owned = std::move(grid);
    } else {
        owned = std::make_unique<TPrintTable>();
        owned->PageTypeNum = type;
        if (data) {
            owned->SetDataTable(data);
            owned->FDataTableName = tableName;
        }
    }
    TPrintTable& table = *owned;
    if (!table.LoadPrintMacro(libdir))
        return Fail(QStringLiteral("no print macro library PRINT in %1").arg(libdir));
    // A type without its print function would print an empty page.
    if (ptb.isEmpty()) {
        const QString fn = QStringLiteral("PRINTDEF%1").arg(type);
        if (table.PrintMacro()->GetFuncEnter(fn) <= 0)
            return Fail(QStringLiteral("no print function %1 in %2").arg(fn, libdir));
    }
    if (!table.Initial() && !ptb.isEmpty())
        return Fail(QStringLiteral("%1 names no grid table of the document").arg(ptb));
    if (mode == QLatin1String("preview")) {
        PreviewPrintTable(&table);
        return 0;
    }
    if (mode == QLatin1String("xlsx")) {
        // Laid out on the device `pdf` prints on (never started, so it writes
        // nothing), so the workbook's pages hold the rows the PDF's pages hold.
        TPrinter printer;
        const IPrintDevicePtr before = DefaultPrinterDevice();
        auto layout = std::make_shared<TPrinterDevice>(&printer);
        layout->SetFileName(QFileInfo(out).absoluteFilePath() + QStringLiteral(".pdf"));
        SetDefaultPrinterDevice(layout);
        struct TRestore {
            IPrintDevicePtr device;
            ~TRestore() { SetDefaultPrinterDevice(device); }
        } restore{before};
        table.Head.Name = QFileInfo(out).absoluteFilePath();
        if (table.PrintExcel(prAllPages, 0, 0, nullptr) != prrDone)
            return Fail(QStringLiteral("writing the workbook failed"));
        std::printf("%d pages\n", table.PageCount);
        return 0;
    }
    TPrinter printer;
    TPrinterDevice device(&printer);
    device.SetFileName(QFileInfo(out).absoluteFilePath());
    const TPrintRunResult r = table.PrintToDevice(&device, prAllPages, 0, 0, true);
    if (r != prrDone)
        return Fail(QStringLiteral("printing failed"));
    std::printf("%d pages\n", table.PageCount);
    return 0;
}
