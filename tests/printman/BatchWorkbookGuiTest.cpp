// A batch of the sample project's print-table reports and of expanded
// user-defined reports, each over more than one page, into one PDF file and
// into one workbook; the workbook read with openpyxl and printed by
// LibreOffice, and both compared with the PDF page by page
// (data/check_batch_workbook.py).
#include "HandMadeReport.h"
#include "PrintDef.h"
#include "PrintManTree.h"
#include "PrintService.h"
#include "ReportExport.h"
#include "SampleProject.h"
#include "SysDir.h"
#include "SysIni.h"
#include "TestPrintTable.h"

#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <map>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// A merged one-line title, ruled column heads repeated on every page, a
// ruled body row per item, a wrapping foot merged over the columns.
void MakeReport(TUserDefReportBase& r)
{
    // A fatal assertion in a void helper leaves MakeReport alone, and the calling test would go on
    // with a half-built report. The template's alias lets cells write [标题] for the Title node,
    // while the data itself keeps the name Title.
    ASSERT_TRUE(LoadReportTemplate(r, S("<QzDataPacket _AtrAlias=\"标题=Title\"><Title/><Items _ItemType=\"Item\">"
                                        "<Item No=\"\" Name=\"\" Qty=\"\" _AtrAlias=\"No,Name,Qty\"/>"
                                        "</Items></QzDataPacket>")));
    r.SetColCount(3);
    r.SetRowCount(4);
    const int widths[] = {50, 160, 80};
    for (int c = 1; c <= 3; ++c)
        r.SetColWidth(c, widths[c - 1]);
    r.RptRow(1)->FPageType = 2;
    r.SetValue(1, 1, S("[标题]"));
    // The row comes first here, then the first and last column; SetValue and GetCell take the
    // column first.
    MergeReportRow(r, 1, 1, 3);
    r.GetCell(1, 1)->SetAlignH(halCenter);
    r.GetCell(1, 1)->Font().SetSize(16);
    r.RptRow(2)->FPageType = 2;
    r.RptRow(3)->FPageType = 3;
    r.RptRow(3)->FDataSource = QStringLiteral("Items.Item");
    r.RptRow(3)->FLevel = 1;
    const char* heads[] = {"序号", "名称", "数量"};
    const char* fields[] = {"[No]", "[Name]", "[Qty]"};
    for (int c = 1; c <= 3; ++c) {
        r.SetValue(c, 2, S(heads[c - 1]));
        r.SetValue(c, 3, QString::fromLatin1(fields[c - 1]));
        for (int row = 2; row <= 3; ++row) {
            TCellStyle& st = r.GetCell(c, row)->Style();
            st.BLeft = st.BTop = st.BRight = st.BBottom = advdrawgrid::btSingle;
        }
    }
    r.RptRow(4)->FPageType = 5;
    r.SetValue(1, 4, S("说明：数量按图纸计算，损耗另计"));
    MergeReportRow(r, 4, 1, 3);
    r.GetCell(1, 4)->SetCellTypeSet(ReportTableAdv::TCell::ctWrap, true);
}

// Data in the shape of MakeReport's template. Names go round by i % 4 and quantities stay within 1
// to 17: item 1 is 闸阀 with 4, item 4 is 镀锌钢管 with 13, item 6 is 截止阀 with 2 (18 % 17 + 1). The
// title goes in unescaped, so it must hold no markup characters.
QString ItemsXml(const QString& title, int items)
{
    static const char* const names[] = {"镀锌钢管", "闸阀", "截止阀", "压力表"};
    QString xml = S("<QzDataPacket><Title>%1</Title><Items>").arg(title);
    for (int i = 1; i <= items; ++i)
        xml += S("<Item No=\"%1\" Name=\"%2\" Qty=\"%3\"/>").arg(i).arg(S(names[i % 4])).arg(i * 3 % 17 + 1);
    return xml + QStringLiteral("</Items></QzDataPacket>");
}

bool HaveTools()
{
    for (const char* tool : {"soffice", "pdftotext", "pdftoppm", "pdfinfo"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return false;
    // The modules are tried in the same interpreter that later runs the check script. A failed
    // start, a timeout or a failed import counts as a missing tool, so the test is skipped and
    // does not fail.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import openpyxl, numpy")});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

}  // namespace

TEST(BatchWorkbook, PrintsOnThePagesOfTheBatchPdfWithItsMerges)
{
    if (!HaveTools())
        GTEST_SKIP() << "LibreOffice, poppler-utils or python3-openpyxl missing";
    const QString dir = TestEnv::Root() + QStringLiteral("/batch-book/");
    // Output left by an earlier run would satisfy the existence check on the printed file even if
    // the conversion wrote nothing.
    QDir(dir).removeRecursively();
    RegisterPrintServices();
    QString project;
    ASSERT_NO_THROW(project = WriteSampleProject(dir + QStringLiteral("sample")));
    SysDir().SetSystem(dir + QStringLiteral("sample/"));
    RegSysIni().WriteString(S("System"), S("RptDir"), dir + S("sample/报表/"));
    WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
    Printer().SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));

    TProjectPrintSession s;
    ASSERT_TRUE(s.Open(project)) << s.Error().toStdString();
    std::vector<TPrintTreeTblRec*> rows = PrintTreeCheckedReports(s.Tree());
    // Two expanded reports after the print tables, over three and two pages.
    TUserDefReportBase report;
    MakeReport(report);
    // Item count by record address. Being in this map is also what marks a record as an expanded
    // report for the builder below.
    std::map<TPrintTreeTblRec*, int> items;
    TPrintTreeTblRec materials, valves;
    materials.FReportName = S("一号楼给排水工程主要材料表");
    valves.FReportName = S("一号楼给排水工程阀门统计表");
    items[&materials] = 110;
    items[&valves] = 60;
    rows.push_back(&materials);
    rows.push_back(&valves);
    TDoc* first = s.FirstDoc();
    // Gives the exporter a table for a record: a record found in items expands the shared report
    // with its own name as title and its count of rows, another goes through CreateRecPrintTable.
    // The captures are references, so report, items and first must outlive the exporter.
    auto build = [&](TPrintTreeTblRec* r) -> TPrintTableBase* {
        const auto it = items.find(r);
        return it == items.end() ? CreateRecPrintTable(r, first)
                                 : ExpandReport(report, ItemsXml(r->FReportName, it->second));
    };

    const QString pdf = dir + QStringLiteral("batch.pdf"), book = dir + QStringLiteral("batch.xlsx");
    TReportExporter e(build);
    // Both runs take the same rows and the same builder, so the PDF can serve as the measure for
    // the workbook.
    ASSERT_EQ(e.RunBatchOutput(rows, pdf, bokPdf, false), prrDone);
    ASSERT_EQ(e.RunBatchOutput(rows, book, bokExcel, true), prrDone);

    // The workbook printed as a spreadsheet program prints it.
    QProcess office;
    // A profile of its own keeps the conversion apart from a LibreOffice already running for the
    // user.
    office.start(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + dir + QStringLiteral("profile"),
                                             QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                             QStringLiteral("pdf"), QStringLiteral("--outdir"), dir + QStringLiteral("sheet"),
                                             book});
    ASSERT_TRUE(office.waitForFinished(180000));
    // The converter names its result after the input, so batch.xlsx becomes batch.pdf. The
    // separate sheet folder keeps it from overwriting the exporter's batch.pdf.
    const QString printed = dir + QStringLiteral("sheet/batch.pdf");
    ASSERT_TRUE(QFileInfo::exists(printed)) << office.readAllStandardError().toStdString();

    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KORVANE_PRINTMAN_TESTDATA "/check_batch_workbook.py"),
                                                     pdf, book, printed, dir});
    ASSERT_TRUE(check.waitForFinished(180000));
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    // The script's report is printed on success too; its exit code decides the test.
    std::printf("%s", qPrintable(out));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
}
