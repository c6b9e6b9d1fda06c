// qzprint pdf|xlsx|preview [--libdir DIR] [--doc FILE --table NAME] --type N [OUT]
// qzprint pdf|preview --report [--libdir DIR] [--doc FILE --table NAME] (--def FUNCTION | --type N) [OUT.pdf]
// qzprint pdf|xlsx|preview FILE.PTB --doc FILE [--libdir DIR] [OUT]
// Makes a print table of print type N over the table of a document, runs the
// type's print macro ("PRINTDEF" + N of the library "PRINT" in DIR, else the
// system folder) and prints it into a PDF file, writes it into a workbook or
// shows its preview. A grid print table file (.PTB) prints the document's
// grid table it names instead. With --report the print service makes an
// expanded report of the print function FUNCTION (or "PrintDef" + N).
// A print function that fails, or a table without pages, ends with exit
// code 1 and writes nothing.
#include "QzprintRun.h"
#include "PGridTable.h"
#include "CutTextsNote.h"
#include "DatapageEnv.h"
#include "Doc.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "OutputPath.h"
#include "PrintPreview.h"
#include "PrintService.h"
#include "Prompt.h"
#include "PrintTable.h"
#include "QtTranslations.h"
#include "SuperMacro.h"
#include "SysDir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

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

// A file or folder argument that cannot be read, said as InputFile.h words it.
int FailInput(const std::string& problem) { return Fail(QString::fromStdString(problem)); }

// The print macro library did not load: one that is there but does not
// compile is named with its file and line, else the caller's reason stands.
int FailLibrary(const TMacro& library, const QString& otherwise)
{
    if (!library.LoadError().isEmpty())
        return Fail(QStringLiteral("打印宏库编译出错：%1").arg(library.LoadError()));
    return Fail(otherwise);
}

// The output is written under a free name beside the target and renamed over
// it only when the whole table printed: a failed run leaves an earlier file
// of that name as it was and no partial one.
class TOutputFile {
public:
    // suffix: what the writer wants the name to end with.
    TOutputFile(const QString& target, const QString& suffix) : FTarget(QFileInfo(target).absoluteFilePath())
    {
        // Said before the table is printed, and again when it is put in place.
        FError = QString::fromStdString(OutputPathReason(QFile::encodeName(target).toStdString()));
        if (FError.isEmpty())
            FError = OutputRefusal(FTarget);
        if (!FError.isEmpty())
            return;
        const QFileInfo t(FTarget);
        for (int i = 0; i < 100 && FTemp.isEmpty(); ++i) {
            const QString name = t.absolutePath() + QStringLiteral("/.") + t.fileName() +
                                 QStringLiteral(".~%1").arg(QRandomGenerator::global()->bounded(1000000)) + suffix;
            const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                FTemp = name;
            } else if (errno != EEXIST) {
                FError = NewFileRefusal(errno, QDir::toNativeSeparators(t.absolutePath()));
                break;
            }
        }
        if (FTemp.isEmpty() && FError.isEmpty())
            FError = QString::fromStdString(OutputErrorReason(EEXIST));
    }
    ~TOutputFile()
    {
        if (!FTemp.isEmpty())
            QFile::remove(FTemp);
    }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Empty when no file could be made (Error says why).
    const QString& Temp() const { return FTemp; }
    const QString& Error() const { return FError; }
    // Puts the written file in place of the target (OutputFile.h's rule);
    // false (Error says why) when it fails.
    bool Commit()
    {
        const TOutputStatus s = ReplaceOutput(FTemp, FTarget);
        if (!s.Ok) {
            FError = s.Reason;
            return false;
        }
        FTemp.clear();
        return true;
    }

private:
    QString FTarget, FTemp, FError;
};

// While the table prints, its messages name the output as it was given,
// never the temporary file it is written under.
class TOutputNamePrompt : public IPromptService {
public:
    TOutputNamePrompt(std::shared_ptr<IPromptService> inner, const QString& temp, const QString& shown)
        : FInner(std::move(inner)), FTemp(temp), FShown(shown)
    {
    }
    int MessageBox(const QString& text, const QString& caption, unsigned flags) override
    {
        return FInner->MessageBox(Named(text), caption, flags);
    }
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override
    {
        return FInner->InputQuery(caption, Named(prompt), value);
    }

private:
    QString Named(QString text) const { return FTemp.isEmpty() ? text : text.replace(FTemp, FShown); }
    std::shared_ptr<IPromptService> FInner;
    QString FTemp, FShown;
};

struct TNameOutput {
    std::shared_ptr<IPromptService> Before;
    TNameOutput(const QString& temp, const QString& shown)
        : Before(SetPromptService(std::make_shared<TOutputNamePrompt>(Prompt(), temp, shown)))
    {
    }
    ~TNameOutput() { SetPromptService(Before); }
    TNameOutput(const TNameOutput&) = delete;
    TNameOutput& operator=(const TNameOutput&) = delete;
};

// What the printout's pages could not hold, said once each on the error
// output in the dialogs' words; the printout stands.
void TellOverflows(TPrintTableBase& table, const TPrintDeviceBase* device)
{
    for (const QString& note : {TPrintTableBase::WidthOverText(table.WidthOver()), table.TotalsNote(),
                                device ? CutTextsNote(device->CutTexts()) : QString()})
        if (!note.isEmpty())
            std::fprintf(stderr, "qzprint: %s\n", note.toLocal8Bit().constData());
}

// The count of pages written, on standard output.
void TellPages(int count) { std::printf("%s\n", QStringLiteral("共 %1 页").arg(count).toLocal8Bit().constData()); }

// The table's pages into a PDF file on a printer device writing to the file.
int WritePdf(TPrintTableBase& table, const QString& out)
{
    TOutputFile file(out, QStringLiteral(".pdf"));
    if (file.Temp().isEmpty())
        return Fail(QStringLiteral("无法写入 %1：%2").arg(out, file.Error()));
    TPrinter printer;
    TPrinterDevice device(&printer);
    device.SetFileName(file.Temp());
    const TNameOutput named(file.Temp(), out);
    const TPrintRunResult run = table.PrintToDevice(&device, prAllPages, 0, 0, true);
    // A failed run has said why.
    if (run == prrFailed)
        return 1;
    if (run != prrDone)
        return Fail(QStringLiteral("打印失败"));
    if (!table.PrintMacroError.isEmpty())
        return Fail(QStringLiteral("打印函数出错：%1").arg(table.PrintMacroError));
    if (table.PageCount <= 0)
        return Fail(QStringLiteral("报表没有页，未写入任何文件"));
    if (!file.Commit())
        return Fail(QStringLiteral("无法写入 %1：%2").arg(out, file.Error()));
    TellPages(table.PageCount);
    TellOverflows(table, &device);
    return 0;
}

// An expanded report made by the print service, into the PDF file or its preview.
int PrintReport(const QString& mode, const QString& libdir, const QString& def, int type, TDataPageBase* data,
                const QString& tableName, const QString& out)
{
    // The print service's tables read "PRINT" from the system folder.
    SysDir().SetSystem(libdir);
    const QString name = def.isEmpty() ? QStringLiteral("PrintDef%1").arg(type) : def;
    std::unique_ptr<TPrintTableBase> table(printcalls::CreatePrintTable(name, data));
    if (!table) {
        TMacro library;
        library.SetLibdir(libdir);
        library.LoadMainMacro(QStringLiteral("PRINT"));
        return FailLibrary(library, QStringLiteral("%1 中没有打印函数 %2").arg(libdir, name));
    }
    if (!table->PrintMacroError.isEmpty())
        return Fail(QStringLiteral("打印函数出错：%1").arg(table->PrintMacroError));
    if (type >= 0)
        table->PageTypeNum = type;
    table->FDataTableName = tableName;
    if (mode == QLatin1String("preview")) {
        printcalls::PreviewPrintTable(table.get());
        return 0;
    }
    return WritePdf(*table, out);
}

}  // namespace

int QzprintRun(const QStringList& args)
{
    if (args.isEmpty())
        return Usage();
    const QString mode = args.first();
    if (mode != QLatin1String("pdf") && mode != QLatin1String("xlsx") && mode != QLatin1String("preview"))
        return Usage();
    // The preview is a window: Qt's own dialogs of it (printing, page setup) speak the program's language.
    if (mode == QLatin1String("preview"))
        InstallQtTranslations();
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
    // Every file named is looked at before any work, so that what cannot be
    // read is said with its true reason.
    if (const std::string p = InputFolderProblem(QFile::encodeName(libdir).toStdString()); !p.empty())
        return FailInput(p);
    if (!ptb.isEmpty())
        if (const std::string p = InputFileProblem(QFile::encodeName(ptb).toStdString()); !p.empty())
            return FailInput(p);
    if (!docFile.isEmpty())
        if (const std::string p = InputFileProblem(QFile::encodeName(docFile).toStdString()); !p.empty())
            return FailInput(p);
    InitDatapageUnit();
    RegisterPrintServices();

    std::unique_ptr<TDoc> doc;
    TDataPageBase* data = nullptr;
    if (!docFile.isEmpty()) {
        doc = std::make_unique<TDoc>();
        QString why;
        if (!doc->LoadFromAloneFile(docFile, &why))
            return Fail(QStringLiteral("无法读取文档 %1：%2").arg(docFile, why));
        if (ptb.isEmpty()) {
            data = doc->TableByName(tableName);
            if (!data)
                return Fail(QStringLiteral("文档中没有表 %1").arg(tableName));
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
            return Fail(QStringLiteral("文档中没有表 %1").arg(grid->PrintTable()));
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
        return FailLibrary(*table.PrintMacro(), QStringLiteral("%1 中没有打印宏库 PRINT").arg(libdir));
    // A type without its print function would print an empty page.
    if (ptb.isEmpty()) {
        const QString fn = QStringLiteral("PRINTDEF%1").arg(type);
        if (table.PrintMacro()->GetFuncEnter(fn) <= 0)
            return Fail(QStringLiteral("%1 中没有打印函数 %2").arg(libdir, fn));
    }
    if (!table.Initial() && !ptb.isEmpty())
        return Fail(QStringLiteral("%1 所指的网格表不在文档中").arg(ptb));
    if (!table.PrintMacroError.isEmpty())
        return Fail(QStringLiteral("打印函数出错：%1").arg(table.PrintMacroError));
    // A function that defines nothing would print one blank page; a table with
    // columns and no rows is an empty bill and prints its head.
    if (ptb.isEmpty() && mode != QLatin1String("preview") && table.DrawsNothing())
        return Fail(QStringLiteral("报表没有页，未写入任何文件"));
    if (mode == QLatin1String("preview")) {
        PreviewPrintTable(&table);
        return 0;
    }
    if (mode == QLatin1String("xlsx")) {
        // Laid out on the device `pdf` prints on (never started, so it writes
        // nothing), so the workbook's pages hold the rows the PDF's pages hold.
        // The writer makes workbooks of the newer form only.
        const QString book = out.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive) ? out + QLatin1Char('x') : out;
        TOutputFile file(book, QStringLiteral(".xlsx"));
        if (file.Temp().isEmpty())
            return Fail(QStringLiteral("无法写入 %1：%2").arg(book, file.Error()));
        TPrinter printer;
        const IPrintDevicePtr before = DefaultPrinterDevice();
        auto layout = std::make_shared<TPrinterDevice>(&printer);
        layout->SetFileName(QFileInfo(out).absoluteFilePath() + QStringLiteral(".pdf"));
        SetDefaultPrinterDevice(layout);
        struct TRestore {
            IPrintDevicePtr device;
            ~TRestore() { SetDefaultPrinterDevice(device); }
        } restore{before};
        table.Head.Name = file.Temp();
        const TNameOutput named(file.Temp(), book);
        const TPrintRunResult run = table.PrintExcel(prAllPages, 0, 0, nullptr);
        // A failed run has said why.
        if (run == prrFailed)
            return 1;
        if (run != prrDone)
            return Fail(QStringLiteral("写入工作簿失败"));
        if (!table.PrintMacroError.isEmpty())
            return Fail(QStringLiteral("打印函数出错：%1").arg(table.PrintMacroError));
        if (table.PageCount <= 0)
            return Fail(QStringLiteral("报表没有页，未写入任何文件"));
        if (!file.Commit())
            return Fail(QStringLiteral("无法写入 %1：%2").arg(book, file.Error()));
        TellPages(table.PageCount);
        // The workbook's titles are cut on the layout's device, as the PDF's are.
        TellOverflows(table, layout.get());
        return 0;
    }
    return WritePdf(table, out);
}
