// An expanded user-defined report through the batch export into a workbook,
// read back with openpyxl: the report hands the Excel device its pages' cell
// grid, so every merged block becomes a merged range, the wrapping foot and
// the one-line title alike, and each text stands in its block's first cell.
// Apart from BatchExportGuiTest: the designer's headers and the Excel device's
// define border types of the same name.
#include "HandMadeReport.h"
#include "PrintDef.h"
#include "ReadBook.h"
#include "ReportExport.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// Title over all three columns on one line, a body row per item, a wrapping foot over all columns.
void MakeReport(TUserDefReportBase& r)
{
    ASSERT_TRUE(LoadReportTemplate(r, S("<QzDataPacket _AtrAlias=\"标题=Title\"><Title/><Items _ItemType=\"Item\">"
                                        "<Item Name=\"\" Qty=\"\" _AtrAlias=\"Name,Qty\"/></Items></QzDataPacket>")));
    r.SetColCount(3);
    r.SetRowCount(3);
    for (int c = 1; c <= 3; ++c)
        r.SetColWidth(c, 120);
    r.RptRow(1)->FPageType = 2;
    r.SetValue(1, 1, S("[标题]"));
    MergeReportRow(r, 1, 1, 3);
    r.GetCell(1, 1)->SetAlignH(halCenter);
    r.RptRow(2)->FPageType = 3;
    r.RptRow(2)->FDataSource = QStringLiteral("Items.Item");
    r.RptRow(2)->FLevel = 1;
    r.SetValue(1, 2, QStringLiteral("[Name]"));
    r.SetValue(2, 2, QStringLiteral("[Qty]"));
    r.SetValue(3, 2, QStringLiteral("x"));
    r.RptRow(3)->FPageType = 5;
    r.SetValue(1, 3, S("说明：数量按图纸计算"));
    MergeReportRow(r, 3, 1, 3);
    r.GetCell(1, 3)->SetCellTypeSet(ReportTableAdv::TCell::ctWrap, true);
}

}  // namespace

TEST(BatchExport, MergedBlocksOfAnExpandedReportAreMergedRanges)
{
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl missing";
    SetPageSettingsFileName(TestEnv::Root() + QStringLiteral("/Merges_PD.ini"));
    TUserDefReportBase report;
    MakeReport(report);
    TPrintTreeTblRec rec;
    rec.FReportName = S("材料表");
    TReportExporter e([&report](TPrintTreeTblRec*) {
        return ExpandReport(report, S("<QzDataPacket><Title>材料表</Title><Items><Item Name=\"钢管\" Qty=\"3\"/>"
                                      "<Item Name=\"闸阀\" Qty=\"5\"/></Items></QzDataPacket>"));
    });
    const QString file = TestEnv::Root() + QStringLiteral("/merges.xlsx");
    ASSERT_EQ(e.RunBatchOutput({&rec}, file, bokExcel, true), prrDone);
    const QJsonObject sheet = SheetOf(ReadBook(file));
    const QJsonArray merges = sheet.value(QStringLiteral("merges")).toArray();
    ASSERT_EQ(merges.size(), 2) << QJsonDocument(merges).toJson().toStdString();
    EXPECT_EQ(merges[0].toString(), QStringLiteral("B1:D1"));
    EXPECT_EQ(merges[1].toString(), QStringLiteral("B4:D4"));
    EXPECT_EQ(CellOf(sheet, "B4").value(QStringLiteral("v")).toString(), S("说明：数量按图纸计算"));
    EXPECT_TRUE(CellOf(sheet, "B4").value(QStringLiteral("wrap")).toBool());
    EXPECT_EQ(CellOf(sheet, "B1").value(QStringLiteral("v")).toString(), S("材料表"));
    EXPECT_EQ(CellOf(sheet, "B1").value(QStringLiteral("h")).toString(), QStringLiteral("center"));
    EXPECT_TRUE(CellOf(sheet, "C1").value(QStringLiteral("v")).toString().isEmpty());
    EXPECT_EQ(CellOf(sheet, "C2").value(QStringLiteral("v")).toString(), QStringLiteral("3"));
}
