// qzprint pdf|xlsx|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT]
// Makes a print table of print type N over the table of a document, runs the
// type's print macro ("PRINTDEF" + N of the library "PRINT" in DIR, else the
// system folder) and prints it into a PDF file, writes it into a workbook or
// shows its preview.
#include "DatapageEnv.h"
#include "Doc.h"
#include "PrintPreview.h"
#include "PrintTable.h"
#include "Prompt.h"
#include "SysDir.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qzprint pdf|xlsx|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT]\n");
    return 2;
}

int Fail(const QString& why)
{
    std::fprintf(stderr, "qzprint: %s\n", why.toLocal8Bit().constData());
    return 1;
}

// A command line answers no box: messages go to standard error.
class TStderrPrompt : public IPromptService {
public:
    int MessageBox(const QString& text, const QString&, unsigned flags) override
    {
        std::fprintf(stderr, "qzprint: %s\n", text.toLocal8Bit().constData());
        return PromptEscapeButton(flags);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Usage();
    const QString mode = args.first();
    if (mode != QLatin1String("pdf") && mode != QLatin1String("xlsx") && mode != QLatin1String("preview"))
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
    if (type < 0 || (mode != QLatin1String("preview") && out.isEmpty()) || docFile.isEmpty() != tableName.isEmpty())
        return Usage();
    InitDatapageUnit();
    SetPromptService(std::make_shared<TStderrPrompt>());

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
    if (mode == QLatin1String("xlsx")) {
        // Laid out for the program's print device, as a workbook of the program is.
        if (!DefaultPrinterDevice())
            CreateDefaultPrinterDevice();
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
