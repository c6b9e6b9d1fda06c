// qzprint pdf|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT.pdf]
// qzprint pdf|preview --report [--libdir DIR] [--doc FILE --table NAME] (--def FUNCTION | --type N) [OUT.pdf]
// qzprint pdf|preview FILE.PTB [--doc FILE] [OUT.pdf]
// Makes a print table of print type N over the table of a document, runs the
// type's print macro ("PRINTDEF" + N of the library "PRINT" in DIR, else the
// system folder) and prints it into a PDF file or shows its preview. With
// --report the print service makes an expanded report of the print function
// FUNCTION (or "PrintDef" + N); a .PTB file is loaded by the print service.
#include "DatapageEnv.h"
#include "Doc.h"
#include "PrintPreview.h"
#include "PrintService.h"
#include "PrintTable.h"
#include "SysDir.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: qzprint pdf|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT.pdf]\n"
                 "       qzprint pdf|preview --report [--libdir DIR] [--doc FILE --table NAME] "
                 "(--def FUNCTION | --type N) [OUT.pdf]\n"
                 "       qzprint pdf|preview FILE.PTB [--doc FILE] [OUT.pdf]\n");
    return 2;
}

int Fail(const QString& why)
{
    std::fprintf(stderr, "qzprint: %s\n", why.toLocal8Bit().constData());
    return 1;
}

// The table into the PDF file, or its preview through the print service.
int Output(const QString& mode, TPrintTableBase* table, const QString& out)
{
    if (mode == QLatin1String("preview")) {
        printcalls::PreviewPrintTable(table);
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
    return Output(mode, table.get(), out);
}

int PrintPtb(const QString& mode, const QString& file, TDoc* doc, const QString& out)
{
    std::unique_ptr<TObject> loaded(printcalls::LoadPrintTable(file, doc));
    auto* table = dynamic_cast<TPrintTableBase*>(loaded.get());
    if (!table)
        return Fail(QStringLiteral("cannot read the grid print table %1").arg(file));
    return Output(mode, table, out);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Usage();
    const QString mode = args.first();
    if (mode != QLatin1String("pdf") && mode != QLatin1String("preview"))
        return Usage();
    QString libdir = SysDir().System(), docFile, tableName, out, def, ptb;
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
        else if (a.endsWith(QLatin1String(".ptb"), Qt::CaseInsensitive) && ptb.isEmpty() && !a.startsWith(QLatin1String("--")))
            ptb = a;
        else if (a == QLatin1String("--type")) {
            bool ok = false;
            type = value().toInt(&ok);
            if (!ok)
                return Usage();
        } else if (a.startsWith(QLatin1String("--")) || !out.isEmpty())
            return Usage();
        else
            out = a;
    }
    if (mode == QLatin1String("pdf") && out.isEmpty())
        return Usage();
    if (!ptb.isEmpty()) {
        if (report || type >= 0 || !def.isEmpty() || !tableName.isEmpty())
            return Usage();
    } else if ((report ? (type < 0) == def.isEmpty() : (type < 0 || !def.isEmpty())) ||
               docFile.isEmpty() != tableName.isEmpty()) {
        return Usage();
    }
    InitDatapageUnit();
    RegisterPrintServices();

    std::unique_ptr<TDoc> doc;
    TDataPageBase* data = nullptr;
    if (!docFile.isEmpty()) {
        doc = std::make_unique<TDoc>();
        if (!doc->LoadFromAloneFile(docFile))
            return Fail(QStringLiteral("cannot read the document %1").arg(docFile));
        data = tableName.isEmpty() ? nullptr : doc->TableByName(tableName);
        if (!data && !tableName.isEmpty())
            return Fail(QStringLiteral("the document has no table %1").arg(tableName));
    }
    if (!ptb.isEmpty())
        return PrintPtb(mode, ptb, doc.get(), out);
    if (report)
        return PrintReport(mode, libdir, def, type, data, tableName, out);
    TPrintTable table;
    table.PageTypeNum = type;
    if (data) {
        table.SetDataTable(data);
        table.FDataTableName = tableName;
    }
    if (!table.LoadPrintMacro(libdir))
        return Fail(QStringLiteral("no print macro library PRINT in %1").arg(libdir));
    table.Initial();
    if (mode == QLatin1String("preview")) {
        PreviewPrintTable(&table);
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
