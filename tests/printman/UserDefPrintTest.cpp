// The print table of a user-defined report on the PDF device: every data
// value of a report over 90 items and the page head on its second page are in
// the file; the table's stream gives a table that prints the same pages; and
// the paginated expanded report of CreatePrnTable.
#include "PdfDevice.h"
#include "PrnPage.h"
#include "TestEnv.h"
#include "UserDefPrintTable.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

QString RunTool(const char* tool, const QStringList& args)
{
    QProcess p;
    p.start(QString::fromLatin1(tool), args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Text of one page (all pages for 0); Qt's PDF may map 页 to the radical U+2EDA.
QString PdfText(const QString& pdf, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << pdf << QStringLiteral("-");
    return RunTool("pdftotext", args).normalized(QString::NormalizationForm_KC).replace(QChar(0x2EDA), S("页"));
}

const char* const kTemplate = R"(<QzDataPacket _AtrAlias="标题=Title"><Title/>
  <Items _ItemType="Item"><Item Price="" Name="" _AtrAlias="单价=Price,Name"/></Items></QzDataPacket>)";

QString Data(int n)
{
    QString d = S("<QzDataPacket><Title>材料月报</Title><Items>");
    for (int i = 1; i <= n; ++i)
        d += QStringLiteral("<Item Name=\"N%1\" Price=\"%2\"/>").arg(i, 3, 10, QLatin1Char('0')).arg(i * 1.5);
    return d + QStringLiteral("</Items></QzDataPacket>");
}

// A head row with the title, a column head row and a body row per item.
void MakeReport(TUserDefReportBase& r)
{
    TXMLDocument tpl;
    ASSERT_TRUE(tpl.LoadXML(S(kTemplate)));
    r.FDataSource->LoadFromXml(TUserDefReportBase::GetRootNode(tpl), QString(), 0);
    r.SetColCount(2);
    r.SetRowCount(3);
    r.SetColWidth(1, 160);
    r.SetColWidth(2, 160);
    r.RptRow(1)->FPageType = 2;
    r.SetValue(1, 1, S("[标题]"));
    r.RptRow(2)->FPageType = 2;
    r.SetValue(1, 2, S("名称"));
    r.SetValue(2, 2, S("单价"));
    r.RptRow(3)->FPageType = 3;
    r.RptRow(3)->FDataSource = QStringLiteral("Items.Item");
    r.RptRow(3)->FLevel = 1;
    r.SetValue(1, 3, QStringLiteral("[Name]"));
    r.SetValue(2, 3, S("[单价]"));
    r.GetCell(2, 3)->SetFormat(QStringLiteral("0.00"));
    r.FTitle = S("材料月报");
}

bool PrintToPdf(TUserDefPrintTable& t, const QString& pdf)
{
    TPrinter printer;
    TPdfEmfDevice device(pdf, &printer);
    if (t.PrintToDevice(&device, prAllPages, 0, 0, true) != prrDone)
        return false;
    return device.Finish().Ok;
}

TEST(UserDefPrint, PrintsEveryValueAndTheHeadOnThePdfDevice)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "poppler-utils missing";
    SetPageSettingsFileName(TestEnv::Root() + QStringLiteral("/Lumetra_PD.ini"));
    TUserDefReportBase r;
    MakeReport(r);
    // The report's paper under its page number, as the report view saves it.
    r.FPaper->PageHead()->SetEnabled(true);
    r.FPaper->PageHead()->SetMid(S("第%页码%页"));
    r.FPaper->SaveToFile(r.GetPageNum());

    TXMLDocument data;
    ASSERT_TRUE(data.LoadXML(Data(90)));
    std::unique_ptr<TUserDefPrintTable> t = TUserDefPrintTable::CreateTbl(TUserDefReportBase::GetRootNode(data), &r);
    EXPECT_EQ(t->PageTypeNum, r.GetPageNum());
    EXPECT_EQ(t->TableType(), 21600);
    // The template is a private copy.
    EXPECT_NE(t->TempTable(), &r);
    const QString pdf = qEnvironmentVariableIsSet("UDR_KEEP_PDF") ? qEnvironmentVariable("UDR_KEEP_PDF")
                                                                  : TestEnv::Root() + QStringLiteral("/report.pdf");
    ASSERT_TRUE(PrintToPdf(*t, pdf));
    const int pages = t->Context()->FPages->Count();
    ASSERT_GE(pages, 2);
    const QString all = PdfText(pdf);
    EXPECT_TRUE(all.contains(S("材料月报")));
    for (int i = 1; i <= 90; ++i) {
        EXPECT_TRUE(all.contains(QStringLiteral("N%1").arg(i, 3, 10, QLatin1Char('0')))) << i;
        EXPECT_TRUE(all.contains(QString::number(i * 1.5, 'f', 2))) << i;
    }
    // The head's pieces may come out on lines of their own.
    auto compact = [](QString t) { return t.remove(QRegularExpression(QStringLiteral("\\s"))); };
    EXPECT_TRUE(compact(PdfText(pdf, 2)).contains(S("第2页"))) << PdfText(pdf, 2).toStdString();
    EXPECT_TRUE(compact(PdfText(pdf, 1)).contains(S("第1页")));
    EXPECT_FALSE(compact(PdfText(pdf, 1)).contains(S("第2页")));

    // The stream gives a table that prints the same pages.
    TMemoryStream ms;
    t->SaveToStream(ms);
    TUserDefPrintTable back;
    ms.SetPosition(0);
    back.LoadFromStream(ms);
    TMemoryStream again;
    back.SaveToStream(again);
    EXPECT_EQ(again.ToBytes(), ms.ToBytes());
    const QString pdf2 = TestEnv::Root() + QStringLiteral("/again.pdf");
    ASSERT_TRUE(PrintToPdf(back, pdf2));
    EXPECT_EQ(back.Context()->FPages->Count(), pages);
    for (int p = 1; p <= pages; ++p)
        EXPECT_EQ(PdfText(pdf2, p), PdfText(pdf, p)) << p;
}

TEST(UserDefPrint, CreatePrnTablePaginatesOrAnswersNil)
{
    TUserDefReportBase r;
    MakeReport(r);
    EXPECT_EQ(r.CreatePrnTable(QStringLiteral("<not xml"), true, false), nullptr);
    EXPECT_EQ(r.CreatePrnTable(QStringLiteral("<Other/>"), true, false), nullptr);
    // External entities are not read.
    std::unique_ptr<prnpage::TPrnTable> ext(r.CreatePrnTable(
        QStringLiteral("<!DOCTYPE QzDataPacket [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                       "<QzDataPacket><Title>&x;</Title><Items/></QzDataPacket>"),
        true, false));
    if (ext) {
        for (int i = 0; i < ext->FPages->Count(); ++i)
            for (int row = 1; row <= ext->FPages->Page(i)->RowCount(); ++row)
                EXPECT_FALSE(ext->FPages->Page(i)->GetValue(1, row).contains(QStringLiteral("root:")));
    }
    // Nested internal entities (a thousand million characters) are refused, not expanded.
    QString dtd = QStringLiteral("<!DOCTYPE QzDataPacket [<!ENTITY a0 \"xxxxxxxxxx\">");
    for (int i = 1; i < 10; ++i)
        dtd += QStringLiteral("<!ENTITY a%1 \"%2\">").arg(i).arg(QStringLiteral("&a%1;").arg(i - 1).repeated(10));
    dtd += QStringLiteral("]>");
    EXPECT_EQ(r.CreatePrnTable(dtd + QStringLiteral("<QzDataPacket><Title>&a9;</Title><Items/></QzDataPacket>"), true,
                               false),
              nullptr);
    std::unique_ptr<prnpage::TPrnTable> paged(r.CreatePrnTable(Data(200), true, false));
    ASSERT_NE(paged, nullptr);
    EXPECT_GE(paged->FPages->Count(), 3);
    EXPECT_EQ(paged->BaseFontSize(), 32);
    std::unique_ptr<prnpage::TPrnTable> endless(r.CreatePrnTable(Data(200), false, true));
    ASSERT_NE(endless, nullptr);
    EXPECT_EQ(endless->FPages->Count(), 1);
}

}  // namespace
