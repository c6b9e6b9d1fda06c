// qzprint pdf|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT.pdf]
// Makes a print table of print type N over the table of a document, runs the
// type's print macro ("PRINTDEF" + N of the library "PRINT" in DIR, else the
// system folder) and prints it into a PDF file or shows its preview.
#include "DatapageEnv.h"
#include "Doc.h"
#include "PrintPreview.h"
#include "PrintTable.h"
#include "SysDir.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qzprint pdf|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT.pdf]\n");
    return 2;
}

int Fail(const QString& why)
{
    std::fprintf(stderr, "qzprint: %s\n", why.toLocal8Bit().constData());
    return 1;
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
    QString libdir = SysDir().System(), docFile, tableName, out;
    int type = -1;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto value = [&]() { return i + 1 < args.size() ? args.at(++i) : QString(); };
        if (a == QLatin1String("--libdir"))
            libdir = value();
        else if (a == QLatin1String("--doc"))
            docFile = value();
        else if (a == QLatin1String("--table"))
            tableName = value();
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
    if (type < 0 || (mode == QLatin1String("pdf") && out.isEmpty()) || docFile.isEmpty() != tableName.isEmpty())
        return Usage();
    InitDatapageUnit();

    std::unique_ptr<TDoc> doc;
    TDataPageBase* data = nullptr;
    if (!docFile.isEmpty()) {
        doc = std::make_unique<TDoc>();
        if (!doc->LoadFromAloneFile(docFile))
            return Fail(QStringLiteral("cannot read the document %1").arg(docFile));
        data = doc->TableByName(tableName);
        if (!data)
            return Fail(QStringLiteral("the document has no table %1").arg(tableName));
    }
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
