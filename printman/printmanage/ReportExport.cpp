/*
 * Writes a batch of reports to one PDF, to one workbook with a sheet per report, or to a folder
 * with a workbook per report. RunBatchOutput goes over the records in passes: collect them, count
 * their pages, print them and, for PDF, add the outline. The total must be known before the first
 * report is printed, so each table is built twice through FBuilder, once to count and once to
 * print. Output goes through the program's default print device, which is swapped for the run and
 * put back afterwards. The name lists are emptied at the start of a run and keep sheet and file
 * names apart within it.
 */
#include "ReportExport.h"

#include "BatchOutputDlgs.h"
#include "CodePage.h"
#include "Doc.h"
#include "ExcelDevice.h"
#include "LogUtils.h"
#include "PdfDevice.h"
#include "PrintDef.h"
#include "Prompt.h"
#include "SysFuns.h"
#include "SysIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#define S QStringLiteral

namespace {
const QString LogAction = S("TReportExporter.RunBatchOutput");

// A name of the batch in its outline: through the ANSI code page and back.
QString OutlineTitle(const QString& t) { return FromAnsi(ToAnsi(t)); }

QString DocName(TDoc* doc) { return doc ? doc->Head.Name : QString(); }
}  // namespace

TPrintTableBase* CreateRecPrintTable(TPrintTreeTblRec* Rec, TDoc* Doc)
{
    if (!Rec || Rec->FRefTable.isEmpty())
        return nullptr;
    TDataPageBase* data = nullptr;
    // The row's own document is asked first; Doc is only tried when that gave no data table.
    for (TDoc* d : {Rec->FDoc, Doc})
        if (d && !data)
            data = d->TableByNameEx(Rec->FRefTable);
    if (!data)
        return nullptr;
    TPrintTableBase* t = printcalls::CreatePrintTable(Rec->FPrintDef, data);
    // The title matters beyond the printed page: folder mode takes the file name and the sheet
    // name from it.
    if (t)
        t->TitleLabel = Rec->FReportName;
    return t;
}

TReportExporter::TReportExporter(TTableBuilder Builder) : FBuilder(std::move(Builder)) {}
TReportExporter::~TReportExporter() = default;

QString TReportExporter::CleanSheetName(const QString& Text)
{
    QString s;
    s.reserve(Text.size());
    for (QChar c : Text)
        if (!QStringView(u"*?\\/:[]").contains(c))
            s += c;
    if (s.size() > 30) {
        // With the default of 3, a name of 40 characters becomes its first 25, "~" and its last 3,
        // 29 in all. The clamp to 27 leaves at least one character for the head. A name of exactly
        // 30 characters stays whole.
        const int k = std::clamp(RegSysIni().ReadInteger(S("System\\Print"), S("SheetNameRightLen"), 3), 0, 27);
        s = s.left(28 - k) + QLatin1Char('~') + s.right(k);
    }
    return s;
}

QString TReportExporter::UniqueSheetName(TPrintTreeTblRec* Rec)
{
    QString base = Rec->FReportName;
    if (base.isEmpty())
        base = QLatin1Char('_') + DocName(Rec->FDoc);
    const QString name = CleanSheetName(base);
    auto used = [this](const QString& c) { return FSheetNames.contains(c, Qt::CaseInsensitive); };
    // Excel keeps at most 31 characters: the name gives way to its number.
    auto numbered = [&](int n) {
        // For number 12 the name is cut to 29 characters, so that the result has 31 at most.
        const QString tail = QString::number(n);
        return name.left(31 - tail.size()) + tail;
    };
    QString candidate = name;
    if (used(name)) {
        // With "A" and "A1" in use, a second "A" first becomes "A1", then meets "A1" in the list
        // and ends as "A2". This scan minds case, while used() does not, so "a" after "A" passes
        // it unchanged and is numbered by the loop below.
        int counter = 0;
        for (const QString& u : FSheetNames)
            if (u.contains(candidate)) {
                ++counter;
                candidate = numbered(counter);
            }
        // Names differing only in case, or cut to the same head, still clash.
        while (used(candidate))
            candidate = numbered(++counter);
    }
    FSheetNames.append(candidate);
    return candidate;
}

int TReportExporter::ReportPages(TPrintTreeTblRec* Rec)
{
    // The table lives only for the count; the output pass builds its own.
    const std::unique_ptr<TPrintTableBase> t(FBuilder(Rec));
    return t ? t->GetTotalPages() : 0;
}

QString TReportExporter::PrepareOutputDir(const QString& Folder)
{
    const QString dir = ExpandDirPath(Folder);
    QDir().mkpath(dir);
    return dir;
}

QString TReportExporter::ReportFileName(const QString& Folder, const QString& Title)
{
    QString name;
    // Codes up to 32 are the control characters and the blank, so "A B" gives "AB".
    for (QChar c : Title)
        if (c.unicode() > 32 && !QStringView(u"/\\:*?\"<>|").contains(c))
            name += c;
    // Leading dots go as well; a title of nothing but dots ends up with the default name below.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = S("报表");
    QString candidate = name;
    // The first holder keeps the plain name and the next gets "(2)". Case is ignored because some
    // file systems treat such names as the same file.
    for (int n = 2; FFileNames.contains(candidate, Qt::CaseInsensitive); ++n)
        candidate = S("%1(%2)").arg(name).arg(n);
    FFileNames.append(candidate);
    return AddBackslash(Folder) + candidate + S(".xlsx");
}

void TReportExporter::CreateExcelOutput(const QString& FileName)
{
    auto device = std::make_shared<TExcelDevice>(FileName, false);
    // "@" is Excel's text format, which keeps digits as they were written. The setting turns it on
    // unless the ini says otherwise.
    if (RegSysIni().ReadBoolean(S("System\\Print"), S("OutExcelNumString"), true))
        device->SetNumDefaultFmt(S("@"));
    FExcel = device;
    SetDefaultPrinterDevice(device);
}

bool TReportExporter::FinishExcel(QStringList& Failures)
{
    // No open workbook counts as success: the first report of folder mode comes here before one
    // exists.
    if (!FExcel)
        return true;
    // The move empties FExcel, so a workbook is not finished a second time, even when Finish
    // fails.
    const std::shared_ptr<TExcelDevice> device = std::move(FExcel);
    const TOutputStatus s = device->Finish();
    if (!s.Ok) {
        Failures << s.Reason;
        return false;
    }
    FWrittenFiles << device->GetFileName();
    return true;
}

TPrintRunResult TReportExporter::RunBatchOutput(const std::vector<TPrintTreeTblRec*>& Recs, const QString& Target,
                                                TBatchOutputKind Kind, bool OneWorkbook)
{
    FSheetNames.clear();
    FFileNames.clear();
    FWrittenFiles.clear();
    // This return comes before OnRunning(true), so the caller gets no unmatched start signal.
    if (Recs.empty()) {
        PromptMessageBox(S("请勾选相应的工程和报表!"), S("提示"), MB_OK | MB_ICONINFORMATION);
        return prrCancelled;
    }
    // Kept so that the program's device can be restored once the batch ends, fails or is stopped.
    const IPrintDevicePtr saved = DefaultPrinterDevice();
    Printer().SetOrientation(poPortrait);
    const bool pdfKind = Kind == bokPdf;
    const int n = int(Recs.size());
    if (OnRunning)
        OnRunning(true);

    FProgress = TProgressFrm::ShowProgress(nullptr, S("生成数据"), pdfKind ? S("生成PDF文件") : S("生成Excel文件"),
                                           S("正在处理数据, 请稍候..."), 100, true, false);
    TProgressFrm::SetProgressPos(FProgress, 1);
    // One step per report and pass: 5 reports make 20 steps for PDF and 15 for Excel, which has no
    // outline pass.
    TProgressFrm::ShowProgress(FProgress, QString(), QString(), QString(), pdfKind ? 4 * n : 3 * n, true, false);

    struct TEntry {
        QString Pages;
        TPrintTreeTblRec* Rec;
    };
    std::vector<TEntry> work;
    QStringList failures;
    std::shared_ptr<TPdfEmfDevice> pdf;
    bool stopped = false;
    int step = 1;
    auto before = [&](int pass, int i) {
        // Pending events are handled here, so that the progress window can react to the user
        // during the run.
        QCoreApplication::processEvents();
        TProgressFrm::SetProgressPos(FProgress, step);
        if (OnStep)
            OnStep(pass, i, FProgress);
    };
    // After a report: true when the user stopped the batch.
    auto after = [&](bool canStop) {
        ++step;
        // The output pass passes false, so a stop is not taken up between printed reports there,
        // only in the other passes.
        stopped = canStop && TProgressFrm::ProgressStopped(FProgress);
        return stopped;
    };

    QString error;
    try {
        for (int i = 0; i < n && !stopped; ++i) {
            before(1, i);
            work.push_back({S("0"), Recs[size_t(i)]});
            after(true);
        }
        if (!stopped) {
            // The PDF or the shared workbook becomes the default device before pages are counted.
            // In folder mode the devices are made one by one in the output pass, so counting still
            // runs on the previous device.
            if (pdfKind) {
                pdf = std::make_shared<TPdfEmfDevice>(Target);
                SetDefaultPrinterDevice(pdf);
            } else if (OneWorkbook) {
                CreateExcelOutput(Target);
            }
        }
        // Reports of 3, 2 and 4 pages give 9, which is put into every table as the batch total.
        int total = 0;
        for (int i = 0; i < n && !stopped; ++i) {
            before(2, i);
            work[size_t(i)].Pages = QString::number(ReportPages(work[size_t(i)].Rec));
            total += work[size_t(i)].Pages.toInt();
            after(true);
        }
        if (!stopped)
            TProgressFrm::SetProgressMsg(FProgress, S("正在打印数据,请稍候..."));
        int printed = 0;
        for (int i = 0; i < n && !stopped; ++i) {
            before(3, i);
            TPrintTreeTblRec* rec = work[size_t(i)].Rec;
            std::unique_ptr<TPrintTableBase> t(FBuilder(rec));
            // A report without a table is noted and the batch goes on. As printed is not raised,
            // the next report still takes the first page or first sheet.
            if (!t) {
                failures << S("报表“%1”没有可打印的数据").arg(rec->FReportName);
                after(false);
                continue;
            }
            t->SetExcelNoPaged(CBNoPageEx);
            t->UpdateTransTable(S("连续总页数"), QString::number(total));
            if (pdfKind) {
                // A page break goes between reports only, so the PDF does not start with an empty
                // page.
                if (printed > 0)
                    pdf->NewPage();
            } else if (OneWorkbook) {
                const QString sheet = UniqueSheetName(rec);
                TExcelWorkbook* book = FExcel->ExcelFile();
                // The first printed report renames the sheet at index 0; later ones add their own.
                if (printed == 0)
                    book->SetSheetName(0, sheet);
                else
                    book->AddSheet(sheet);
                book->SelectSheet(sheet);
            } else {
                const QString folder = PrepareOutputDir(Target);
                const QString file = ReportFileName(folder, t->TitleLabel);
                // The previous workbook must be finished before CreateExcelOutput replaces FExcel.
                // The last one is finished after the loop.
                FinishExcel(failures);
                CreateExcelOutput(file);
                if (const QString sheet = CleanSheetName(t->TitleLabel); !sheet.isEmpty())
                    FExcel->ExcelFile()->SetSheetName(0, sheet);
            }
            if (t->Print(prAllPages, 0, 0, true) != prrDone)
                failures << S("报表“%1”输出失败").arg(rec->FReportName);
            ++printed;
            after(false);
        }
        if (pdfKind && !stopped) {
            // Page numbers start at 1 here and are lowered by one for the outline: counts of 3, 2
            // and 4 give the indexes 0, 3 and 5. The limit to PageCount covers a report that
            // printed fewer pages than were counted.
            int start = 1;
            int top = -1;
            for (int i = 0; i < n && !stopped; ++i) {
                before(4, i);
                TPrintTreeTblRec* rec = work[size_t(i)].Rec;
                const int page = std::min(start, pdf->PageCount()) - 1;
                // Neighbouring reports of one document share a heading. A document that returns
                // later in the order gets a second one.
                if (i == 0 || rec->FDoc != work[size_t(i - 1)].Rec->FDoc)
                    // Reports of no document go to the top level.
                    top = rec->FDoc ? pdf->AddOutline(OutlineTitle(DocName(rec->FDoc)), page) : -1;
                pdf->AddOutline(OutlineTitle(rec->FReportName), page, top);
                start += work[size_t(i)].Pages.toInt();
                after(true);
            }
        }
    } catch (const Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }

    // Exceptions were caught above, so this line is reached after an error too. The pointers pdf
    // and FExcel still hold the devices that remain to be closed.
    SetDefaultPrinterDevice(saved);
    // A stopped or broken batch leaves no file that looks like output.
    const bool abandon = stopped || !error.isNull();
    if (pdf) {
        if (abandon) {
            pdf->Abort();
        } else if (const TOutputStatus s = pdf->Finish(); !s.Ok) {
            failures << s.Reason;
        }
    }
    if (FExcel) {
        if (abandon) {
            FExcel->Discard();
            FExcel.reset();
        } else {
            FinishExcel(failures);
        }
    }
    TProgressFrm::CloseProgress(FProgress);
    FProgress = nullptr;
    if (OnRunning)
        OnRunning(false);

    // The error that broke off the run is shown first, ahead of the reports that failed earlier.
    if (!error.isNull())
        failures.prepend(error);
    // Any single failure makes the whole result prrFailed, even if other reports were written.
    if (failures.isEmpty())
        return stopped ? prrCancelled : prrDone;
    for (const QString& f : failures)
        TLogUtils::Error(QString(), LogAction, Target + S(": ") + f);
    PromptMessageBox(S("保存文件: ") + Target + S(" 失败") + S("\n") + failures.join(QLatin1Char('\n')), S("提示"),
                     MB_OK | MB_ICONERROR);
    return prrFailed;
}
