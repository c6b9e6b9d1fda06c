// The user-defined report page without its window: registration, display
// and hint texts, number formats, the report-file dialogs' settings, a saved
// ".uRpt" read back equal, the page-data export (which must leave the report
// as designed) and the data the preview expands, from the template or from
// the macro function "GetPrintData" (a failing macro gives its error, no data).
#include "ColExpandReport.h"
#include "DataBindDlg.h"
#include "ObjManager.h"
#include "PageInfo.h"
#include "PrnPage.h"
#include "Prompt.h"
#include "SelectFileBox.h"
#include "StreamUtils.h"
#include "SysDir.h"
#include "TestEnv.h"
#include "UserDefPrintTable.h"
#include "UserDefRpt.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <gtest/gtest.h>

namespace {

using DCell = ReportTableAdv::TCell;

QString S(const char* t) { return QString::fromUtf8(t); }

QByteArray Bytes(TDataPageBase& page)
{
    TMemoryStream ms;
    page.SaveToStream(ms);
    return ms.ToBytes();
}

// The sample report the build writes, with its template.
const QString kSampleDir = QStringLiteral(SAMPLE_USERDEF_DIR);

const char* const kColData =
    R"(<QzDataPacket><Rows><Row N="甲" Amt1="1" Amt2="2" Amt3="3"/><Row N="乙" Amt1="4" Amt2="5" Amt3="66"/></Rows></QzDataPacket>)";

// Records the file dialogs asked for and answers from a list (empty: cancel).
struct TDialogs {
    struct TAsk {
        TFileDialogParams P;
        bool Save;
    };
    std::vector<TAsk> Asked;
    QStringList Answers;
    TRptFileDialog Keep = RptFileDialog();
    TDialogs()
    {
        RptFileDialog() = [this](const TFileDialogParams& p, bool save, QString& file) {
            Asked.push_back({p, save});
            const QString a = Answers.isEmpty() ? QString() : Answers.takeFirst();
            file = a;
            return !a.isEmpty();
        };
    }
    ~TDialogs() { RptFileDialog() = Keep; }
};

bool LibxmlReads(const QString& file, bool html)
{
    const QByteArray f = QFile::encodeName(file);
    if (html) {
        htmlDocPtr d = htmlReadFile(f.constData(), "GBK", HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
        const bool ok = d && xmlDocGetRootElement(d);
        xmlFreeDoc(d);
        return ok;
    }
    xmlDocPtr d = xmlReadFile(f.constData(), nullptr, XML_PARSE_NONET);
    const bool ok = d && xmlDocGetRootElement(d);
    xmlFreeDoc(d);
    return ok;
}

}  // namespace

TEST(UserDefRpt, RegisteredAsClass1003WithItsStatusNameAndDesignMode)
{
    EXPECT_EQ(ObjManager().GetByID(1003), TUserDefReport::StaticClass());
    bool status1 = false;
    for (int i = 0; i <= ObjManager().Count(); ++i)
        status1 = status1 || (ObjManager().GetID(i) == 1003 && ObjManager().GetStatus(i) == 1);
    EXPECT_TRUE(status1);
    TUserDefReport r;
    EXPECT_FALSE(r.Develope());
    EXPECT_TRUE(r.DesignMode());
    EXPECT_EQ(r.HintStyle(), THintStyle(1));
    EXPECT_EQ(r.StatusNames().last(), S("隐藏工具条"));
    EXPECT_EQ(r.TableTypeName(), S("用户定义报表"));
    EXPECT_EQ(r.GetToolBar(), nullptr);  // no view
}

TEST(UserDefRpt, FormatStringsAsATable)
{
    const struct {
        const char* Sou;
        int Dec;
        bool Thousands;
        const char* Zero;
        const char* Want;
    } cases[] = {
        {"0.00", 2, true, "", "#,##0.00"},
        {"", 2, false, "", "0.00"},
        {"(0.0)", 1, true, "", "#,##0.0_("},
        {"0%", 0, false, "", "0.%"},
        {"0.00", 2, true, "-", "#,##0.00;[-]"},
        {"(0)", 3, false, "零", "0.000_(;[零]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TUserDefReport::GetFormatStr(S(c.Sou), c.Dec, c.Thousands, S(c.Zero)), S(c.Want)) << c.Want;
}

TEST(UserDefRpt, CheckAndRadioCellsShowTheirKindAndBindingSourceAsHint)
{
    TUserDefReport r;
    r.SetColCount(3);
    r.SetRowCount(2);
    r.SetValue(1, 1, QStringLiteral("1"));
    r.SetValue(2, 1, QStringLiteral("1"));
    r.SetValue(3, 1, QStringLiteral("x"));
    r.GetCell(1, 1)->SetCellTypeSet(DCell::ctCheckBox, true);
    r.GetCell(2, 1)->SetCellTypeSet(DCell::ctRadio, true);
    EXPECT_EQ(r.GetDisplayData(1, 1), QStringLiteral("F,1"));
    EXPECT_EQ(r.GetDisplayData(1, 2), QStringLiteral("0,1"));
    EXPECT_EQ(r.GetDisplayData(1, 3), QStringLiteral("x"));

    DCell* c = r.GetCell(1, 2);
    c->SetCellTypeSet(DCell::ctDataBind, true);
    c->SetDataBindType(int(dbtCheck));
    TDataBindDef def;
    def.SetSource(S("合格=1"));
    c->SetDataSource(def.XMLText());
    EXPECT_EQ(r.OnGetHintsStr(2, 1), S("合格=1"));
    c->SetDataSource(QStringLiteral("<broken"));
    EXPECT_EQ(r.OnGetHintsStr(2, 1), QString());  // unreadable: an empty binding, the grid's own hint
}

TEST(UserDefRpt, SaveDialogOffersUserOrSystemReports)
{
    TUserDefReport r;
    r.FFileName = QStringLiteral("/data/reports/月报.GPT");
    TFileDialogParams p = r.SaveReportDialogParams();
    EXPECT_EQ(p.Filter, S("用户自定义报表(*.uRpt)|*.uRpt"));
    EXPECT_EQ(p.DefaultExt, QStringLiteral("uRpt"));
    EXPECT_EQ(p.FileName, S("/data/reports/月报.uRpt"));

    SysDir().SetMbDef(QStringLiteral("/opt/mb/"));
    r.SetDevelope(true);
    p = r.SaveReportDialogParams();
    EXPECT_EQ(p.Filter, S("系统报表(*.pRpt)|*.pRpt"));
    EXPECT_EQ(p.DefaultExt, QStringLiteral("pRpt"));
    EXPECT_EQ(p.InitialDir, QStringLiteral("/opt/mb/"));
    EXPECT_TRUE(p.FileName.isEmpty());
}

TEST(UserDefRpt, SavedReportReopensEqualAndABadFileSaysSo)
{
    TUserDefReport r;
    ASSERT_TRUE(r.LoadFromAloneFile(kSampleDir + QStringLiteral("/sample.uRpt")));
    r.FHzTable = true;
    r.FTitle = S("另存的报表");
    TDialogs dialogs;
    const QString out = TestEnv::Root() + QStringLiteral("/saved.uRpt");
    dialogs.Answers = {out};
    ASSERT_TRUE(r.SaveReportFileClick());
    ASSERT_EQ(dialogs.Asked.size(), 1u);
    EXPECT_TRUE(dialogs.Asked[0].Save);

    TUserDefReport back;
    ASSERT_TRUE(back.LoadFromAloneFile(out));
    EXPECT_EQ(Bytes(back), Bytes(r));
    EXPECT_EQ(back.FTitle, S("另存的报表"));
    EXPECT_TRUE(back.FHzTable);

    // Through the menu's load command: a cut file is refused with the message, the report kept.
    QFile cut(TestEnv::Root() + QStringLiteral("/cut.pRpt"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    QFile whole(out);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    cut.write(whole.readAll().left(300));
    cut.close();
    TScopedPrompt prompt;
    const QByteArray before = Bytes(back);
    dialogs.Answers = {cut.fileName()};
    back.LoadReportFileClick();
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, S("调入报表模板失败：") + cut.fileName());
    EXPECT_EQ(dialogs.Asked.back().P.Filter, S("报表模板(*.pRpt)|*.pRpt"));
    EXPECT_FALSE(dialogs.Asked.back().Save);
    EXPECT_EQ(Bytes(back), before);
    // A good one loads and marks the report changed.
    back.SetChanged(false);
    EXPECT_TRUE(back.LoadReportFile(kSampleDir + QStringLiteral("/sample.uRpt")));
    EXPECT_TRUE(back.Changed());
    EXPECT_EQ(prompt->Calls().size(), 1u);
}

// The export expands a copy: column expansion would otherwise insert columns
// and clear marks in the report the user goes on to save.
TEST(UserDefRpt, PageDataExportWritesXmlAndHtmlAndLeavesTheReportAsItWas)
{
    TUserDefReport r;
    MakeColExpandReport(r);
    const QByteArray before = Bytes(r);
    const QString xml = TestEnv::Root() + QStringLiteral("/pages.xml");
    ASSERT_TRUE(r.ExportPageData(xml, QString::fromUtf8(kColData)));
    EXPECT_EQ(r.GetColCount(), 2);
    EXPECT_TRUE(r.GetCell(2, 2)->IsColExtend());
    EXPECT_EQ(Bytes(r), before);

    ASSERT_TRUE(LibxmlReads(xml, false));
    TXMLDocument doc;
    ASSERT_TRUE(doc.LoadFromFile(xml));
    EXPECT_TRUE(doc.XML().contains(QStringLiteral("66")));
    QFile head(xml);
    ASSERT_TRUE(head.open(QIODevice::ReadOnly));
    QByteArray hx = head.readAll();
    if (hx.startsWith("\xEF\xBB\xBF"))
        hx.remove(0, 3);  // the framework's UTF-8 files carry a byte-order mark
    EXPECT_TRUE(hx.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << hx.left(200).toStdString();
    const QString html = TestEnv::Root() + QStringLiteral("/pages.html");
    ASSERT_TRUE(QFile::exists(html));
    EXPECT_TRUE(LibxmlReads(html, true));
    QFile hf(html);
    ASSERT_TRUE(hf.open(QIODevice::ReadOnly));
    const QByteArray hb = hf.readAll();
    EXPECT_TRUE(hb.contains(">66</td>"));
    EXPECT_TRUE(hb.contains(QByteArray("\xbc\xd7")));  // 甲 in GBK
    EXPECT_TRUE(hb.endsWith("\r\n"));

    // The same through the menu: the second dialog cancelled takes the template's data.
    TDialogs dialogs;
    const QString xml2 = TestEnv::Root() + QStringLiteral("/pages2.xml");
    dialogs.Answers = {xml2, QString()};
    r.SavePageDataClick();
    ASSERT_EQ(dialogs.Asked.size(), 2u);
    EXPECT_EQ(dialogs.Asked[1].P.Title, S("选择数据文件, \"放弃\" 则使用模板内数据"));
    EXPECT_EQ(dialogs.Asked[0].P.Filter, S("报表页面数据文件(*.xml)|*.xml"));
    EXPECT_TRUE(LibxmlReads(xml2, false));
    EXPECT_EQ(Bytes(r), before);

    // No data root: nothing written, the HTML step's error.
    TScopedPrompt prompt;
    const QString xml3 = TestEnv::Root() + QStringLiteral("/none.xml");
    EXPECT_THROW(r.ExportPageData(xml3, QStringLiteral("<x/>")), Exception);
    EXPECT_FALSE(QFile::exists(xml3));
}

TEST(UserDefRpt, PreviewDataComesFromTheMacroOrTheTemplate)
{
    TUserDefReport r;
    ASSERT_TRUE(r.LoadFromAloneFile(kSampleDir + QStringLiteral("/sample.uRpt")));
    QString error;
    // No macro: the template's data.
    EXPECT_EQ(r.PreviewData(error), r.FTemplateSource);
    EXPECT_TRUE(error.isEmpty());

    // "GetPrintData" answering false drops its element: the template's data.
    r.SetMacroList({QStringLiteral("RETURN 0"), QStringLiteral("FUNCTION GetPrintData(N, F)"),
                    QStringLiteral("RETURN 0")});
    EXPECT_EQ(r.PreviewData(error), r.FTemplateSource);
    EXPECT_TRUE(error.isEmpty());

    // Answering true keeps the (here empty) element.
    r.SetMacroList({QStringLiteral("RETURN 0"), QStringLiteral("FUNCTION GetPrintData(N, F)"),
                    QStringLiteral("RETURN F")});
    EXPECT_EQ(r.PreviewData(error), QStringLiteral("<QzDataPacket/>"));
    EXPECT_TRUE(error.isEmpty());
}

// A failing "GetPrintData" used to preview its empty element as if all went
// well; now its error is shown and nothing is previewed.
TEST(UserDefRpt, FailingMacroShowsItsErrorAndPreviewsNothing)
{
    SetPageSettingsFileName(TestEnv::Root() + QStringLiteral("/Lumetra_PD.ini"));
    TUserDefReport r;
    ASSERT_TRUE(r.LoadFromAloneFile(kSampleDir + QStringLiteral("/sample.uRpt")));
    r.SetMacroList({QStringLiteral("RETURN 0"), QStringLiteral("FUNCTION GetPrintData(N, F)"),
                    QStringLiteral("X := NOSUCHFUNCTION(1)"), QStringLiteral("RETURN 1")});
    QString error;
    EXPECT_EQ(r.PreviewData(error), QString());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(r.CreatePreviewTable(error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    // A preview that opens anyway is counted and closed.
    int previews = 0;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&previews] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++previews;
            d->reject();
        }
    });
    closer.start();
    TScopedPrompt prompt;
    EXPECT_FALSE(r.PreviewReport());
    EXPECT_EQ(previews, 0);
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, error);

    // Without the macro the template's data gives a table of the report's page number.
    r.SetMacroList({});
    std::unique_ptr<TUserDefPrintTable> t = r.CreatePreviewTable(error);
    ASSERT_TRUE(t);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(t->PageTypeNum, r.GetPageNum());
}
