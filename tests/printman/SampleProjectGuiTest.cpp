// The sample project the build writes for the batch print dialog: written
// into a fresh folder, opened as a host opens a project (report folders,
// one row per document), its reports built over the documents' data tables
// and printed as one batch PDF read back with poppler and qpdf.
#include "Doc.h"
#include "PrintDef.h"
#include "PrintService.h"
#include "PrintManTree.h"
#include "ReportExport.h"
#include "SampleProject.h"
#include "SjDoc.h"
#include "SysDir.h"
#include "SysIni.h"
#include "TestPrintTable.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QStringList Rows(TPrintTreeTbl& t)
{
    QStringList out;
    for (int i = 0; i < t.RecCount(); ++i) {
        TPrintTreeTblRec* r = t.Rec(i);
        out << QString(r->deep, QLatin1Char('-')) + r->FReportName + (r->CheckBox ? QStringLiteral(" [x]") : QString()) +
                   (r->FDoc ? QStringLiteral(" @") + r->FDoc->Head.Name : QString());
    }
    return out;
}

// "--name [x] @document" per row of the session's tree.
QStringList SampleTreeRows(TProjectPrintSession& s) { return Rows(*s.Tree()); }

// The rows the sample's INI of print definitions gives a document's tree.
QStringList SampleIniRows(TDoc* doc)
{
    TPrintTreeTbl t;
    t.FormDataListEx(doc, true);
    QStringList out;
    for (int i = 0; i < t.RecCount(); ++i) {
        TPrintTreeTblRec* r = t.Rec(i);
        out << QString(r->deep, QLatin1Char('-')) + r->FReportName +
                   (r->FPrintDef.isEmpty() ? QString() : QStringLiteral(" ") + r->FPrintDef + QLatin1Char(',') + r->FRefTable);
    }
    return out;
}

// The sample in a folder of its own, the program's folders pointing at it.
class SampleProject : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = TestEnv::Root() + QStringLiteral("/sample/");
        QDir(Dir).removeRecursively();
        RegisterPrintServices();
        ASSERT_NO_THROW(Project = WriteSampleProject(Dir));
        SysDir().SetSystem(Dir);
        RegSysIni().WriteString(S("System"), S("RptDir"), Dir + S("报表/"));
        WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
    }
    QString Dir, Project;
};

}  // namespace

TEST_F(SampleProject, OpensAsTheTreeOfItsDocuments)
{
    EXPECT_EQ(QFileInfo(Project).fileName(), S("示例工程.iOqx"));
    TProjectPrintSession s;
    ASSERT_TRUE(s.Open(Project)) << s.Error().toStdString();
    EXPECT_EQ(s.ProjectName(), S("示例工程"));
    ASSERT_EQ(s.Project()->Count(), 2);
    EXPECT_EQ(s.FirstDoc()->Head.Name, S("办公楼"));
    EXPECT_EQ(s.Groups(), (QStringList{S("工程量清单"), S("计价表")}));
    // The whole project's summary report, then each document with its reports.
    EXPECT_EQ(SampleTreeRows(s), (QStringList{S("-汇总表格"), S("--示例工程 @示例工程"),
                                              S("---工程造价汇总表 [x] @示例工程"), S("-示例工程 @示例工程"),
                                              S("--办公楼 @办公楼"), S("---分部分项工程量清单 [x] @办公楼"),
                                              S("---措施项目清单 [x] @办公楼"), S("--宿舍楼 @宿舍楼"),
                                              S("---分部分项工程量清单 [x] @宿舍楼"), S("---措施项目清单 [x] @宿舍楼")}))
        << SampleTreeRows(s).join(u'\n').toStdString();
    const std::vector<TPrintTreeTblRec*> checked = PrintTreeCheckedReports(s.Tree());
    ASSERT_EQ(checked.size(), 5u);
    for (TPrintTreeTblRec* r : checked) {
        std::unique_ptr<TPrintTableBase> t(CreateRecPrintTable(r, s.FirstDoc()));
        ASSERT_NE(t, nullptr) << r->FReportName.toStdString();
        EXPECT_EQ(t->TitleLabel, r->FReportName);
    }

    // The other group: its report for each document, no summary.
    s.SelectGroup(1);
    EXPECT_EQ(s.GroupIndex(), 1);
    EXPECT_EQ(SampleTreeRows(s),
              (QStringList{S("-汇总表格"), S("--示例工程 @示例工程"), S("-示例工程 @示例工程"), S("--办公楼 @办公楼"),
                           S("---分部分项综合单价表 [x] @办公楼"), S("--宿舍楼 @宿舍楼"),
                           S("---分部分项综合单价表 [x] @宿舍楼")}))
        << SampleTreeRows(s).join(u'\n').toStdString();

    // The INI of print definitions lists the same functions.
    EXPECT_EQ(SampleIniRows(s.FirstDoc()),
              (QStringList{S("-系统表格"), S("--示例报表"), S("---分部分项工程量清单 SAMPLEBILL,分部分项"),
                           S("---措施项目清单 SAMPLEMEASURE,措施项目"), S("---工程造价汇总表 SAMPLESUMMARY,工程汇总"),
                           S("---分部分项综合单价表 SAMPLEPRICE,分部分项")}))
        << SampleIniRows(s.FirstDoc()).join(u'\n').toStdString();

    // A folder that is no project.
    TProjectPrintSession bad;
    EXPECT_FALSE(bad.Open(Dir + S("none.iOqx")));
    EXPECT_FALSE(bad.Error().isEmpty());
    EXPECT_EQ(bad.Tree(), nullptr);
}

TEST_F(SampleProject, WritingAgainKeepsTheLibraryAndGivesTheSameProject)
{
    const QByteArray project = [&] {
        QFile f(Project);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QFile lib(Dir + S("PRINT.MAS"));
    ASSERT_TRUE(lib.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lib.write("RETURN 0\r\nFUNCTION OWN\r\nRETURN 1\r\n");
    lib.close();
    ASSERT_EQ(WriteSampleProject(Dir), Project);
    ASSERT_TRUE(lib.open(QIODevice::ReadOnly));
    EXPECT_EQ(lib.readAll(), QByteArray("RETURN 0\r\nFUNCTION OWN\r\nRETURN 1\r\n"));
    QFile again(Project);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), project);
    // A folder that cannot be made.
    EXPECT_THROW(WriteSampleProject(Project + S("/below-a-file")), Exception);
}

TEST_F(SampleProject, ChecksReportsPrintIntoOneBatchPdf)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        GTEST_SKIP() << "poppler-utils or qpdf missing";
    Printer().SetOutputFileName(TestEnv::Root() + QStringLiteral("/printer.pdf"));
    TProjectPrintSession s;
    ASSERT_TRUE(s.Open(Project));
    TDoc* first = s.FirstDoc();
    TReportExporter e([first](TPrintTreeTblRec* r) { return CreateRecPrintTable(r, first); });
    const QString pdf = TestEnv::Root() + QStringLiteral("/sample-batch.pdf");
    QFile::remove(pdf);
    ASSERT_EQ(e.RunBatchOutput(PrintTreeCheckedReports(s.Tree()), pdf, bokPdf, false), prrDone);
    const int pages = RunTool(QStringLiteral("pdfinfo"), {pdf}).section(S("Pages:"), 1).section(u'\n', 0, 0).trimmed().toInt();
    // Five reports, the 70 bill rows of the first building over more than one page.
    EXPECT_GE(pages, 6);
    const QString total = S("共%1页").arg(pages);
    QStringList texts;
    for (int p = 1; p <= pages; ++p) {
        texts << PdfPageText(pdf, p);
        EXPECT_TRUE(texts.back().contains(total)) << p << texts.back().toStdString();
    }
    const QString all = texts.join(u'\n');
    for (const char* t : {"工程造价汇总表", "4862315.20", "分部分项工程量清单", "措施项目清单", "工程名称:办公楼",
                          "工程名称:宿舍楼", "挖基础土方"})
        EXPECT_TRUE(all.contains(S(t))) << t;
    // One top entry per document (the project's own first), each report below it.
    const QJsonArray top = QJsonDocument::fromJson(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--json"), pdf}).toUtf8())
                               .object()
                               .value(QStringLiteral("outlines"))
                               .toArray();
    QStringList titles;
    for (const QJsonValue& v : top) {
        QStringList kids;
        for (const QJsonValue& k : v.toObject().value(QStringLiteral("kids")).toArray())
            kids << k.toObject().value(QStringLiteral("title")).toString();
        titles << v.toObject().value(QStringLiteral("title")).toString() + QLatin1Char(':') + kids.join(u',');
    }
    EXPECT_EQ(titles, (QStringList{S("示例工程:工程造价汇总表"), S("办公楼:分部分项工程量清单,措施项目清单"),
                                   S("宿舍楼:分部分项工程量清单,措施项目清单")}));
}
